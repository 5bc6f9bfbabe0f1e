// CSpecialOutputModeHandler: the special output mode of the private DEVMODE
// between the DEVMODE and the ticket; nothing in the capabilities.
#pragma once

#include "printschema/featurehandler.h"

class CSpecialOutputModeHandler : public CXDFeatureHandlerT<LONG> {
 public:
  explicit CSpecialOutputModeHandler(LPCWSTR makerNamespace) : CXDFeatureHandlerT(makerNamespace) {}

  HRESULT AddCapabilities(HANDLE printer, IXMLDOMDocument2* ticket, IXMLDOMDocument2* capabilities) override;
  HRESULT DevModeToSettings(HANDLE printer, DEVMODEW* devmode, ULONG dmSize, PRIVDEVMODE* priv, ULONG dmDriverExtra,
                            LONG* mode) override;
  HRESULT TicketToSettings(IXMLDOMDocument2* ticket, LONG* mode) override;
  HRESULT SettingsToDevMode(HANDLE printer, LONG* mode, DEVMODEW* devmode, ULONG dmSize, PRIVDEVMODE* priv,
                            ULONG dmDriverExtra) override;
  HRESULT SettingsToTicket(LONG* mode, IXMLDOMDocument2* ticket) override;
};
