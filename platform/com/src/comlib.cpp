// Apartments, class objects, instances and task memory.
#include <cstdlib>
#include <mutex>
#include <vector>

#include "com/objbase.h"
#include "internal.h"
#include "win32/clock.h"

namespace {

// ---- apartments ---------------------------------------------------------------
struct Apartment {
  unsigned count = 0;  // successful CoInitializeEx calls not yet undone
  // Means something only while count is above 0; the next first call overwrites it.
  DWORD model = 0;
};
thread_local Apartment t_apartment;

// ---- built-in classes -----------------------------------------------------------
struct BuiltinClass {
  CLSID clsid;
  LPFNGETCLASSOBJECT getClassObject;
};

// The static inside the function is built on first use, so a class can be registered even while
// statics of other files are still being initialised.
std::mutex& BuiltinLock() {
  static std::mutex m;
  return m;
}
std::vector<BuiltinClass>& Builtins() {
  static std::vector<BuiltinClass> list;
  return list;
}

// Hands back a copy of the pointer, so the lock is already released when CoGetClassObject calls it
// and that entry may itself register or revoke classes.
LPFNGETCLASSOBJECT FindBuiltin(REFCLSID clsid) {
  std::lock_guard<std::mutex> lock(BuiltinLock());
  for (const BuiltinClass& c : Builtins())
    if (c.clsid == clsid) return c.getClassObject;
  return nullptr;
}

}  // namespace

extern "C" HRESULT CoInitializeEx(LPVOID pvReserved, DWORD dwCoInit) {
  if (pvReserved != nullptr) return E_INVALIDARG;
  const DWORD model = dwCoInit & COINIT_APARTMENTTHREADED;
  Apartment& a = t_apartment;
  if (a.count > 0) {
    // A refused call leaves count alone: after CoInitialize, CoInitializeEx(nullptr, 0) on the
    // same thread fails here and needs no CoUninitialize, while a second CoInitialize gives
    // S_FALSE and does need one.
    if (a.model != model) return RPC_E_CHANGED_MODE;
    ++a.count;
    return S_FALSE;
  }
  a.model = model;
  a.count = 1;
  return S_OK;
}

extern "C" HRESULT CoInitialize(LPVOID pvReserved) { return CoInitializeEx(pvReserved, COINIT_APARTMENTTHREADED); }

extern "C" void CoUninitialize() {
  Apartment& a = t_apartment;
  // A surplus call is ignored; without the test the unsigned count would wrap and the thread would
  // look initialised.
  if (a.count > 0) --a.count;
}

extern "C" HRESULT QvRegisterBuiltinClass(REFCLSID rclsid, LPFNGETCLASSOBJECT getClassObject) {
  if (getClassObject == nullptr) return E_INVALIDARG;
  std::lock_guard<std::mutex> lock(BuiltinLock());
  // Replacing in place keeps each id in the list once, which lets QvRevokeBuiltinClass stop at its
  // first match.
  for (BuiltinClass& c : Builtins()) {
    if (c.clsid == rclsid) {
      c.getClassObject = getClassObject;
      return S_OK;
    }
  }
  Builtins().push_back({rclsid, getClassObject});
  return S_OK;
}

extern "C" HRESULT QvRevokeBuiltinClass(REFCLSID rclsid) {
  std::lock_guard<std::mutex> lock(BuiltinLock());
  auto& list = Builtins();
  for (auto it = list.begin(); it != list.end(); ++it) {
    if (it->clsid == rclsid) {
      list.erase(it);
      return S_OK;
    }
  }
  return S_FALSE;
}

extern "C" HRESULT CoGetClassObject(REFCLSID rclsid, DWORD dwClsContext, COSERVERINFO* pServerInfo, REFIID riid,
                                    LPVOID* ppv) {
  if (ppv == nullptr) return E_INVALIDARG;
  *ppv = nullptr;
  if (pServerInfo != nullptr && pServerInfo->pwszName != nullptr) return E_NOTIMPL;  // no other machines
  if ((dwClsContext & CLSCTX_ALL) == 0) return E_INVALIDARG;
  if (dwClsContext & (CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER)) {
    // A built-in class wins over a registered library, and its result is final even when it fails.
    if (LPFNGETCLASSOBJECT builtin = FindBuiltin(rclsid)) return builtin(rclsid, riid, ppv);
    HRESULT hr = qvcom::GetInprocServerClassObject(rclsid, riid, ppv);
    // Only a class without an InprocServer32 entry goes on to the local server; a library that is
    // registered but fails to load is reported as such.
    if (hr != REGDB_E_CLASSNOTREG) return hr;
  }
  if (dwClsContext & CLSCTX_LOCAL_SERVER) return qvcom::GetLocalServerClassObject(rclsid, riid, ppv);
  return REGDB_E_CLASSNOTREG;
}

extern "C" HRESULT CoCreateInstance(REFCLSID rclsid, LPUNKNOWN pUnkOuter, DWORD dwClsContext, REFIID riid,
                                    LPVOID* ppv) {
  if (ppv == nullptr) return E_POINTER;
  *ppv = nullptr;
  IClassFactory* factory = nullptr;
  HRESULT hr = CoGetClassObject(rclsid, dwClsContext, nullptr, IID_IClassFactory, reinterpret_cast<void**>(&factory));
  if (FAILED(hr)) return hr;
  if (factory == nullptr) return E_UNEXPECTED;
  hr = factory->CreateInstance(pUnkOuter, riid, ppv);
  factory->Release();
  // The caller sees null after a failure, whatever the factory left there.
  if (FAILED(hr)) *ppv = nullptr;
  return hr;
}

// At least one byte is requested, so a null result means out of memory and not an empty block.
extern "C" LPVOID CoTaskMemAlloc(SIZE_T cb) { return std::malloc(cb == 0 ? 1 : cb); }

extern "C" LPVOID CoTaskMemRealloc(LPVOID pv, SIZE_T cb) {
  if (cb == 0 && pv != nullptr) {  // shrinking to nothing frees the block
    std::free(pv);
    return nullptr;
  }
  return std::realloc(pv, cb == 0 ? 1 : cb);
}

extern "C" void CoTaskMemFree(LPVOID pv) { std::free(pv); }

extern "C" HRESULT CoFileTimeNow(FILETIME* lpFileTime) {
  if (lpFileTime == nullptr) return E_INVALIDARG;
  GetSystemTimeAsFileTime(lpFileTime);
  return S_OK;
}
