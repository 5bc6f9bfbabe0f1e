// The class-object lookup of the PrintTicket provider.
#pragma once

#include "com/unknwn.h"

QV_CLASS_ID(PrintTicketProvider, "{46AC151B-8490-4531-96CC-55BF2BF19E11}");

// Called by DllGetClassObject with its arguments unchanged. E_POINTER for a
// null out pointer; otherwise *ppv is cleared first, and a class other than
// the provider's gives CLASS_E_CLASSNOTAVAILABLE.
HRESULT GetProviderClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv);
