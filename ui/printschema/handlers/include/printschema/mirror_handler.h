// CMirrorImageHandler: mirror and reverse print between the private
// DEVMODE's bImageProcess bits and the ticket.
#pragma once

#include "printschema/featurehandler.h"

// Carries both switches across in a PTMirrorSettings record, so neither side needs to know the
// other's format. DevModeToSettings or TicketToSettings fills the record, and SettingsToDevMode or
// SettingsToTicket writes it out again. No ValidateTicket is declared here, so the base class's
// version applies to this feature.
class CMirrorImageHandler : public CXDFeatureHandlerT<PTMirrorSettings> {
 public:
  explicit CMirrorImageHandler(LPCWSTR makerNamespace) : CXDFeatureHandlerT(makerNamespace) {}

  HRESULT AddCapabilities(HANDLE printer, IXMLDOMDocument2* ticket, IXMLDOMDocument2* capabilities) override;
  HRESULT DevModeToSettings(HANDLE printer, DEVMODEW* devmode, ULONG dmSize, PRIVDEVMODE* priv, ULONG dmDriverExtra,
                            PTMirrorSettings* settings) override;
  HRESULT TicketToSettings(IXMLDOMDocument2* ticket, PTMirrorSettings* settings) override;
  HRESULT SettingsToDevMode(HANDLE printer, PTMirrorSettings* settings, DEVMODEW* devmode, ULONG dmSize,
                            PRIVDEVMODE* priv, ULONG dmDriverExtra) override;
  HRESULT SettingsToTicket(PTMirrorSettings* settings, IXMLDOMDocument2* ticket) override;
};
