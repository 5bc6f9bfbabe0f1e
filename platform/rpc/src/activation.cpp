// Local servers: starting the registered program, and registering class
// objects in it.
#include "internal.h"

extern "C" HRESULT CoRegisterClassObject(REFCLSID rclsid, IUnknown* pUnk, DWORD dwClsContext, DWORD flags,
                                         LPDWORD lpdwRegister) {
  return E_NOTIMPL;
}

extern "C" HRESULT CoRevokeClassObject(DWORD dwRegister) { return CO_E_OBJNOTREG; }
