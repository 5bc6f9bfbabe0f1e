// A tiny in-process server for the tests: one class whose objects are
// streams that count their references.
#include "com/com.h"
#include "test_object.h"

namespace {

constexpr CLSID kServerClass = QvGuid("{5E1F0C3A-9B27-4C84-A1D6-2F7E3B9C0D11}");

qvcom_test::CountedObjectFactory g_factory;

}  // namespace

QV_EXPORT HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  if (rclsid != kServerClass) {
    *ppv = nullptr;
    return CLASS_E_CLASSNOTAVAILABLE;
  }
  return g_factory.QueryInterface(riid, ppv);
}
