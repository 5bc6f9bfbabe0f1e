// CColorManagementHandler: the colour-processing settings between the
// private DEVMODE (colour mode, rendering intent, colour adjustments,
// calibration data, the WCS mask) and the ticket; removes WCS from tickets
// on a printer that does not allow it.
#pragma once

#include "printschema/featurehandler.h"

// Printer data "WCS" is a 4-byte REG_DWORD 1 and the system is version 6 or
// later.
BOOL IsWcsEnabled(HANDLE printer);

class CColorManagementHandler : public CXDFeatureHandlerT<PTColorSettings> {
 public:
  explicit CColorManagementHandler(LPCWSTR makerNamespace) : CXDFeatureHandlerT(makerNamespace) {}

  HRESULT AddCapabilities(HANDLE printer, IXMLDOMDocument2* ticket, IXMLDOMDocument2* capabilities) override;
  // Without WCS, a ticket asking for it gets the normal mode and the
  // internal colour-management module.
  HRESULT ValidateTicket(HANDLE printer, IXMLDOMDocument2* ticket) override;
  HRESULT DevModeToSettings(HANDLE printer, DEVMODEW* devmode, ULONG dmSize, PRIVDEVMODE* priv, ULONG dmDriverExtra,
                            PTColorSettings* settings) override;
  HRESULT TicketToSettings(IXMLDOMDocument2* ticket, PTColorSettings* settings) override;
  HRESULT SettingsToDevMode(HANDLE printer, PTColorSettings* settings, DEVMODEW* devmode, ULONG dmSize,
                            PRIVDEVMODE* priv, ULONG dmDriverExtra) override;
  HRESULT SettingsToTicket(PTColorSettings* settings, IXMLDOMDocument2* ticket) override;
};
