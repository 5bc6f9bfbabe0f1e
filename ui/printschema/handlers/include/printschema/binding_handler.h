// CBindingHandler: the binding side, the booklet choice and the binding
// offset between the private DEVMODE (the flip type of MDuplex, MBind, MEdge,
// Booklet, JobBookletMode) and the ticket; offered only with the duplex unit.
// The DEVMODE keeps the side as a flip type, so a ticket's side is turned
// into one with the ticket's duplex, orientation and N-up.
#pragma once

#include "printschema/featurehandler.h"
#include "printschema/handler_maps.h"

class CBindingHandler : public CXDFeatureHandlerT<PTBindingSettings> {
 public:
  explicit CBindingHandler(LPCWSTR makerNamespace);

  HRESULT AddCapabilities(HANDLE printer, IXMLDOMDocument2* ticket, IXMLDOMDocument2* capabilities) override;
  // Drops a document-level binding beside the job-level one.
  HRESULT ValidateTicket(HANDLE printer, IXMLDOMDocument2* ticket) override;
  HRESULT DevModeToSettings(HANDLE printer, DEVMODEW* devmode, ULONG dmSize, PRIVDEVMODE* priv, ULONG dmDriverExtra,
                            PTBindingSettings* settings) override;
  HRESULT TicketToSettings(IXMLDOMDocument2* ticket, PTBindingSettings* settings) override;
  HRESULT SettingsToDevMode(HANDLE printer, PTBindingSettings* settings, DEVMODEW* devmode, ULONG dmSize,
                            PRIVDEVMODE* priv, ULONG dmDriverExtra) override;
  HRESULT SettingsToTicket(PTBindingSettings* settings, IXMLDOMDocument2* ticket) override;

 private:
  // {binding option, flip type} on a portrait and on a landscape sheet.
  CXDCodeMap m_portraitMap;
  CXDCodeMap m_landscapeMap;
};
