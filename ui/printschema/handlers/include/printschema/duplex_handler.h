// CDuplexHandler: two-sided printing and the suspension of tray separation on
// the first paper between the private DEVMODE (dmDuplex, MDuplex,
// TraySeparateMode, DeviceFunctionFlags) and the ticket; the two-sided
// options are offered only with the duplex unit.
#pragma once

#include "printschema/featurehandler.h"

class CDuplexHandler : public CXDFeatureHandlerT<PTDuplexSettings> {
 public:
  explicit CDuplexHandler(LPCWSTR makerNamespace) : CXDFeatureHandlerT(makerNamespace) {}

  HRESULT AddCapabilities(HANDLE printer, IXMLDOMDocument2* ticket, IXMLDOMDocument2* capabilities) override;
  // Drops a document-level duplex beside the job-level one.
  HRESULT ValidateTicket(HANDLE printer, IXMLDOMDocument2* ticket) override;
  HRESULT DevModeToSettings(HANDLE printer, DEVMODEW* devmode, ULONG dmSize, PRIVDEVMODE* priv, ULONG dmDriverExtra,
                            PTDuplexSettings* settings) override;
  HRESULT TicketToSettings(IXMLDOMDocument2* ticket, PTDuplexSettings* settings) override;
  HRESULT SettingsToDevMode(HANDLE printer, PTDuplexSettings* settings, DEVMODEW* devmode, ULONG dmSize,
                            PRIVDEVMODE* priv, ULONG dmDriverExtra) override;
  HRESULT SettingsToTicket(PTDuplexSettings* settings, IXMLDOMDocument2* ticket) override;
};
