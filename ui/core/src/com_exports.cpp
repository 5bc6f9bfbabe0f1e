// The COM exports of qvui and the two counts that decide whether it may be
// unloaded.
#include "core/module.h"
#include "provider/class_object.h"

volatile LONG g_cServerLocks = 0;
volatile LONG g_cLiveObjects = 0;

HRESULT STDMETHODCALLTYPE DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv) {
  return GetProviderClassObject(rclsid, riid, ppv);
}

// The counts are read without a lock, as the COM library expects.
HRESULT STDMETHODCALLTYPE DllCanUnloadNow() {
  return (g_cServerLocks == 0 && g_cLiveObjects == 0) ? S_OK : S_FALSE;
}
