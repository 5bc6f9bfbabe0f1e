// CInputBinHandler: the paper source of the first page and of the other
// pages between the DEVMODE (dmDefaultSource, the private tray fields and
// TraySeparateMode) and the ticket; Tray2 is offered by printer data.
#pragma once

#include "printschema/featurehandler.h"

class CInputBinHandler : public CXDFeatureHandlerT<PTInputBinSettings> {
 public:
  explicit CInputBinHandler(LPCWSTR makerNamespace) : CXDFeatureHandlerT(makerNamespace) {}

  HRESULT AddCapabilities(HANDLE printer, IXMLDOMDocument2* ticket, IXMLDOMDocument2* capabilities) override;
  HRESULT DevModeToSettings(HANDLE printer, DEVMODEW* devmode, ULONG dmSize, PRIVDEVMODE* priv, ULONG dmDriverExtra,
                            PTInputBinSettings* settings) override;
  HRESULT TicketToSettings(IXMLDOMDocument2* ticket, PTInputBinSettings* settings) override;
  HRESULT SettingsToDevMode(HANDLE printer, PTInputBinSettings* settings, DEVMODEW* devmode, ULONG dmSize,
                            PRIVDEVMODE* priv, ULONG dmDriverExtra) override;
  HRESULT SettingsToTicket(PTInputBinSettings* settings, IXMLDOMDocument2* ticket) override;
};
