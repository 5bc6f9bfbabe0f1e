// CTonerSaveHandler: the improve-gray, enhance-black and toner-save switches
// of the private DEVMODE between the DEVMODE and the ticket.
#pragma once

#include "printschema/featurehandler.h"

// Moves the three switches as one PTTonerSaveSettings record, in which each value is a row of the
// shared Off/On table. A ToSettings method fills the record from one side and a SettingsTo method
// writes it to the other. Ticket validation is left to the base class, as no override is declared.
class CTonerSaveHandler : public CXDFeatureHandlerT<PTTonerSaveSettings> {
 public:
  explicit CTonerSaveHandler(LPCWSTR makerNamespace) : CXDFeatureHandlerT(makerNamespace) {}

  HRESULT AddCapabilities(HANDLE printer, IXMLDOMDocument2* ticket, IXMLDOMDocument2* capabilities) override;
  HRESULT DevModeToSettings(HANDLE printer, DEVMODEW* devmode, ULONG dmSize, PRIVDEVMODE* priv, ULONG dmDriverExtra,
                            PTTonerSaveSettings* settings) override;
  HRESULT TicketToSettings(IXMLDOMDocument2* ticket, PTTonerSaveSettings* settings) override;
  HRESULT SettingsToDevMode(HANDLE printer, PTTonerSaveSettings* settings, DEVMODEW* devmode, ULONG dmSize,
                            PRIVDEVMODE* priv, ULONG dmDriverExtra) override;
  HRESULT SettingsToTicket(PTTonerSaveSettings* settings, IXMLDOMDocument2* ticket) override;
};
