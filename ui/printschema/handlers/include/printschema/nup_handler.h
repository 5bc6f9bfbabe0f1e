// CNUpHandler: several pages per sheet between the private DEVMODE
// (MultiPage, NupCopy, PageOrder, MultiLine) and the ticket, offered under
// the administrator's layout lock.
#pragma once

#include "printschema/featurehandler.h"
#include "printschema/handler_maps.h"

class CNUpHandler : public CXDFeatureHandlerT<PTNUpSettings> {
 public:
  explicit CNUpHandler(LPCWSTR makerNamespace);

  HRESULT AddCapabilities(HANDLE printer, IXMLDOMDocument2* ticket, IXMLDOMDocument2* capabilities) override;
  // Drops a document-level N-up that competes with the job-level one.
  HRESULT ValidateTicket(HANDLE printer, IXMLDOMDocument2* ticket) override;
  HRESULT DevModeToSettings(HANDLE printer, DEVMODEW* devmode, ULONG dmSize, PRIVDEVMODE* priv, ULONG dmDriverExtra,
                            PTNUpSettings* settings) override;
  HRESULT TicketToSettings(IXMLDOMDocument2* ticket, PTNUpSettings* settings) override;
  HRESULT SettingsToDevMode(HANDLE printer, PTNUpSettings* settings, DEVMODEW* devmode, ULONG dmSize,
                            PRIVDEVMODE* priv, ULONG dmDriverExtra) override;
  HRESULT SettingsToTicket(PTNUpSettings* settings, IXMLDOMDocument2* ticket) override;

  // The record from the printer's default DEVMODE (unchanged when there is
  // none that is the driver's own); the scope is not set.
  void ReadPrinterDefault(HANDLE printer, PTNUpSettings* settings);

 private:
  CXDCodeMap m_borderMap;
  CXDCodeMap m_directionMap;
  CXDCodeMap m_pagesMap;
};
