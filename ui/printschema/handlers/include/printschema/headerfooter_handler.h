// CHeaderFooterHandler: the header/footer line between the private DEVMODE
// (its flag word, font and colours, the identification of the job block)
// and the ticket. The date and time formats follow the resource module's
// three-part strings when it has them, else the built-in table; the flag
// word's bit 6 records which family a DEVMODE was written with.
#pragma once

#include "printschema/featurehandler.h"

class CHeaderFooterHandler : public CXDFeatureHandlerT<PTHeaderFooterSettings> {
 public:
  explicit CHeaderFooterHandler(LPCWSTR makerNamespace) : CXDFeatureHandlerT(makerNamespace) {}

  HRESULT AddCapabilities(HANDLE printer, IXMLDOMDocument2* ticket, IXMLDOMDocument2* capabilities) override;
  HRESULT DevModeToSettings(HANDLE printer, DEVMODEW* devmode, ULONG dmSize, PRIVDEVMODE* priv, ULONG dmDriverExtra,
                            PTHeaderFooterSettings* settings) override;
  HRESULT TicketToSettings(IXMLDOMDocument2* ticket, PTHeaderFooterSettings* settings) override;
  HRESULT SettingsToDevMode(HANDLE printer, PTHeaderFooterSettings* settings, DEVMODEW* devmode, ULONG dmSize,
                            PRIVDEVMODE* priv, ULONG dmDriverExtra) override;
  HRESULT SettingsToTicket(PTHeaderFooterSettings* settings, IXMLDOMDocument2* ticket) override;
};
