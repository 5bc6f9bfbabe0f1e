// CJobSleepTimeHandler: the printer's sleep time (mode and minutes of the
// private DEVMODE) between the DEVMODE and the ticket; nothing on a printer
// whose "DeviceType" is 1.
#pragma once

#include "printschema/featurehandler.h"

class CJobSleepTimeHandler : public CXDFeatureHandlerT<PTSleepTimeSettings> {
 public:
  explicit CJobSleepTimeHandler(LPCWSTR makerNamespace) : CXDFeatureHandlerT(makerNamespace) {}

  HRESULT AddCapabilities(HANDLE printer, IXMLDOMDocument2* ticket, IXMLDOMDocument2* capabilities) override;
  HRESULT DevModeToSettings(HANDLE printer, DEVMODEW* devmode, ULONG dmSize, PRIVDEVMODE* priv, ULONG dmDriverExtra,
                            PTSleepTimeSettings* settings) override;
  HRESULT TicketToSettings(IXMLDOMDocument2* ticket, PTSleepTimeSettings* settings) override;
  HRESULT SettingsToDevMode(HANDLE printer, PTSleepTimeSettings* settings, DEVMODEW* devmode, ULONG dmSize,
                            PRIVDEVMODE* priv, ULONG dmDriverExtra) override;
  HRESULT SettingsToTicket(PTSleepTimeSettings* settings, IXMLDOMDocument2* ticket) override;
};
