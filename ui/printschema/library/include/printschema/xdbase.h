// The conventions of the PrintSchema library and of the filters that compile
// it in: the one exception type, the reference-counted COM root, and BSTR
// allocation that throws.
//
// Every operation that is called from outside the library (COM methods,
// handler slots, filter entry points) catches CXDException and returns its
// HRESULT, and turns any other exception that reaches it into E_FAIL
// (XDCatchToHResult does both). E_NOT_FOUND (0x80070490) from a reader means
// the item is absent: the caller keeps its default.
#pragma once

#include <new>

#include "com/com.h"
#include "win32/sync.h"

// The exception of the library: one HRESULT. Thrown by value, caught by
// reference.
class CXDException {
 public:
  explicit CXDException(HRESULT hr) : m_hr(hr) {}
  HRESULT GetHResult() const { return m_hr; }

 private:
  HRESULT m_hr;
};

// Runs f (which returns an HRESULT) and turns what it throws into an HRESULT:
// a CXDException into its own, an allocation failure into E_OUTOFMEMORY, any
// other exception into E_FAIL.
template <class F>
HRESULT XDCatchToHResult(F&& f) noexcept {
  try {
    return f();
  } catch (const CXDException& e) {
    return e.GetHResult();
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (...) {
    return E_FAIL;
  }
}

// SysAllocString of the text; throws CXDException(E_OUTOFMEMORY) when that
// gives null (a null text counts as the empty text). The caller frees it.
BSTR AllocBStrOrThrow(LPCWSTR text);

// The reference-counted root of the COM objects of the library and the
// filters: it grants IUnknown and the one interface whose id it was given.
// An object is born with one reference, which its creator hands on through
// QueryInterface and then drops with Release; the last Release deletes it
// through the virtual destructor.
template <class Interface>
class CXDUnknown : public Interface {
 public:
  explicit CXDUnknown(REFIID iid) : m_cRef(1), m_iid(iid) {}
  virtual ~CXDUnknown() = default;
  CXDUnknown(const CXDUnknown&) = delete;
  CXDUnknown& operator=(const CXDUnknown&) = delete;

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (ppv == nullptr) return E_POINTER;
    if (riid == IID_IUnknown || riid == m_iid) {
      *ppv = static_cast<Interface*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&m_cRef)); }
  STDMETHODIMP_(ULONG) Release() override {
    LONG n = InterlockedDecrement(&m_cRef);
    if (n == 0) delete this;
    return static_cast<ULONG>(n);
  }

 protected:
  volatile LONG m_cRef;
  IID m_iid;
};
