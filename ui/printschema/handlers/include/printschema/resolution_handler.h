// CResolutionQualityHandler: the print resolution (dmPrintQuality) and the
// output quality (the fine-mode bit of the private word at +116) between the
// DEVMODE and the ticket.
#pragma once

#include "printschema/featurehandler.h"

class CResolutionQualityHandler : public CXDFeatureHandlerT<PTResolutionSettings> {
 public:
  explicit CResolutionQualityHandler(LPCWSTR makerNamespace) : CXDFeatureHandlerT(makerNamespace) {}

  HRESULT AddCapabilities(HANDLE printer, IXMLDOMDocument2* ticket, IXMLDOMDocument2* capabilities) override;
  // Completes a ticket that lacks either feature.
  HRESULT ValidateTicket(HANDLE printer, IXMLDOMDocument2* ticket) override;
  HRESULT DevModeToSettings(HANDLE printer, DEVMODEW* devmode, ULONG dmSize, PRIVDEVMODE* priv, ULONG dmDriverExtra,
                            PTResolutionSettings* settings) override;
  HRESULT TicketToSettings(IXMLDOMDocument2* ticket, PTResolutionSettings* settings) override;
  HRESULT SettingsToDevMode(HANDLE printer, PTResolutionSettings* settings, DEVMODEW* devmode, ULONG dmSize,
                            PRIVDEVMODE* priv, ULONG dmDriverExtra) override;
  HRESULT SettingsToTicket(PTResolutionSettings* settings, IXMLDOMDocument2* ticket) override;
};
