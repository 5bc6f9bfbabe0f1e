// CPagePosterHandler: poster printing between the private DEVMODE (negative
// MultiPage values, NupCopy) and the ticket, offered under the
// administrator's layout lock.
#pragma once

#include "printschema/featurehandler.h"
#include "printschema/handler_maps.h"

class CPagePosterHandler : public CXDFeatureHandlerT<LONG> {
 public:
  explicit CPagePosterHandler(LPCWSTR makerNamespace);

  HRESULT AddCapabilities(HANDLE printer, IXMLDOMDocument2* ticket, IXMLDOMDocument2* capabilities) override;
  HRESULT DevModeToSettings(HANDLE printer, DEVMODEW* devmode, ULONG dmSize, PRIVDEVMODE* priv, ULONG dmDriverExtra,
                            LONG* sheets) override;
  HRESULT TicketToSettings(IXMLDOMDocument2* ticket, LONG* sheets) override;
  HRESULT SettingsToDevMode(HANDLE printer, LONG* sheets, DEVMODEW* devmode, ULONG dmSize, PRIVDEVMODE* priv,
                            ULONG dmDriverExtra) override;
  HRESULT SettingsToTicket(LONG* sheets, IXMLDOMDocument2* ticket) override;

  // The sheets per page of the printer's default DEVMODE; 1 when it is no
  // poster or there is no default DEVMODE of the driver's own.
  LONG ReadPrinterDefault(HANDLE printer);

 private:
  CXDCodeMap m_sheetsMap;  // {sheets, MultiPage code}
};
