// Class-object lookup of the PrintTicket provider.
#include "provider/class_object.h"

HRESULT GetProviderClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv) {
  if (ppv == nullptr) return E_POINTER;
  *ppv = nullptr;
  if (rclsid != CLSID_PrintTicketProvider) return CLASS_E_CLASSNOTAVAILABLE;
  // The provider's class factory is not offered yet.
  return CLASS_E_CLASSNOTAVAILABLE;
}
