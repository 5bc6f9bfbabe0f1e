// CJobSpoolingHandler: the printer's job spooling (kept for reprinting or
// held for a secure-print password) between the private DEVMODE and the
// ticket; a printer whose "DeviceType" is 1 has no last-job reprint.
#pragma once

#include "printschema/featurehandler.h"

class CJobSpoolingHandler : public CXDFeatureHandlerT<PTJobSpoolingSettings> {
 public:
  explicit CJobSpoolingHandler(LPCWSTR makerNamespace) : CXDFeatureHandlerT(makerNamespace) {}

  HRESULT AddCapabilities(HANDLE printer, IXMLDOMDocument2* ticket, IXMLDOMDocument2* capabilities) override;
  HRESULT DevModeToSettings(HANDLE printer, DEVMODEW* devmode, ULONG dmSize, PRIVDEVMODE* priv, ULONG dmDriverExtra,
                            PTJobSpoolingSettings* settings) override;
  HRESULT TicketToSettings(IXMLDOMDocument2* ticket, PTJobSpoolingSettings* settings) override;
  HRESULT SettingsToDevMode(HANDLE printer, PTJobSpoolingSettings* settings, DEVMODEW* devmode, ULONG dmSize,
                            PRIVDEVMODE* priv, ULONG dmDriverExtra) override;
  HRESULT SettingsToTicket(PTJobSpoolingSettings* settings, IXMLDOMDocument2* ticket) override;
};
