// CCopiesCollateHandler: the number of copies and collation between the
// DEVMODE (dmCopies, dmCollate, the copy mode and the job block's collate
// byte) and the ticket; the capabilities and validation follow the
// administrator's copies lock.
#pragma once

#include "printschema/featurehandler.h"

class CCopiesCollateHandler : public CXDFeatureHandlerT<PTCopiesCollateSettings> {
 public:
  explicit CCopiesCollateHandler(LPCWSTR makerNamespace) : CXDFeatureHandlerT(makerNamespace) {}

  HRESULT AddCapabilities(HANDLE printer, IXMLDOMDocument2* ticket, IXMLDOMDocument2* capabilities) override;
  // Drops JobCollateAllDocuments; under the copies lock forces 1 copy.
  HRESULT ValidateTicket(HANDLE printer, IXMLDOMDocument2* ticket) override;
  HRESULT DevModeToSettings(HANDLE printer, DEVMODEW* devmode, ULONG dmSize, PRIVDEVMODE* priv, ULONG dmDriverExtra,
                            PTCopiesCollateSettings* settings) override;
  HRESULT TicketToSettings(IXMLDOMDocument2* ticket, PTCopiesCollateSettings* settings) override;
  HRESULT SettingsToDevMode(HANDLE printer, PTCopiesCollateSettings* settings, DEVMODEW* devmode, ULONG dmSize,
                            PRIVDEVMODE* priv, ULONG dmDriverExtra) override;
  HRESULT SettingsToTicket(PTCopiesCollateSettings* settings, IXMLDOMDocument2* ticket) override;
};
