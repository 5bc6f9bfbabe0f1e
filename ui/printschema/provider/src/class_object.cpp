// Class-object lookup of the PrintTicket provider and its class factory.
#include "provider/class_object.h"

#include <new>

#include "core/module.h"
#include "provider/provider.h"

HRESULT GetProviderClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv) {
  if (ppv == nullptr) return E_POINTER;
  *ppv = nullptr;
  if (rclsid != CLSID_PrintTicketProvider) return CLASS_E_CLASSNOTAVAILABLE;
  CPrintTicketProviderFactory* factory = nullptr;
  try {
    factory = new CPrintTicketProviderFactory;
  } catch (const CXDException& e) {
    return e.GetHResult();
  } catch (...) {
    return E_OUTOFMEMORY;
  }
  // The new factory holds one reference of its own and a successful QueryInterface adds the
  // caller's. Release then drops the first, so a refused riid deletes the factory here and *ppv
  // stays null.
  HRESULT hr = factory->QueryInterface(riid, ppv);
  factory->Release();
  return hr;
}

CPrintTicketProviderFactory::CPrintTicketProviderFactory() : CXDUnknown(IID_IClassFactory) {
  // Paired with the decrement in the destructor, so a factory counts as live until its last
  // Release.
  InterlockedIncrement(&g_cLiveObjects);
}

CPrintTicketProviderFactory::~CPrintTicketProviderFactory() { InterlockedDecrement(&g_cLiveObjects); }

STDMETHODIMP CPrintTicketProviderFactory::CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppvObject) {
  if (ppvObject == nullptr) return E_POINTER;
  *ppvObject = nullptr;
  if (pUnkOuter != nullptr) return CLASS_E_NOAGGREGATION;
  CPrintTicketProvider* provider = nullptr;
  try {
    // The constructor also creates the feature handlers, so a failure among them arrives here as a
    // CXDException and its code is returned.
    provider = new CPrintTicketProvider;
  } catch (const CXDException& e) {
    return e.GetHResult();
  } catch (...) {
    return E_OUTOFMEMORY;
  }
  HRESULT hr = provider->QueryInterface(riid, ppvObject);
  provider->Release();
  return hr;
}

// Locks have a counter separate from live objects, and each TRUE call must be matched by one FALSE
// call.
STDMETHODIMP CPrintTicketProviderFactory::LockServer(BOOL fLock) {
  if (fLock)
    InterlockedIncrement(&g_cServerLocks);
  else
    InterlockedDecrement(&g_cServerLocks);
  return S_OK;
}
