// COutputColorHandler: colour or monochrome printing between the private
// DEVMODE (the colour mode word and the colour selection word) and the
// ticket; under the administrator's colour lock only monochrome is allowed.
#pragma once

#include "printschema/featurehandler.h"

class COutputColorHandler : public CXDFeatureHandlerT<PTOutputColorSettings> {
 public:
  explicit COutputColorHandler(LPCWSTR makerNamespace) : CXDFeatureHandlerT(makerNamespace) {}

  HRESULT AddCapabilities(HANDLE printer, IXMLDOMDocument2* ticket, IXMLDOMDocument2* capabilities) override;
  // Completes a ticket without an offered PageOutputColor; forces
  // Monochrome under the colour lock.
  HRESULT ValidateTicket(HANDLE printer, IXMLDOMDocument2* ticket) override;
  HRESULT DevModeToSettings(HANDLE printer, DEVMODEW* devmode, ULONG dmSize, PRIVDEVMODE* priv, ULONG dmDriverExtra,
                            PTOutputColorSettings* settings) override;
  HRESULT TicketToSettings(IXMLDOMDocument2* ticket, PTOutputColorSettings* settings) override;
  HRESULT SettingsToDevMode(HANDLE printer, PTOutputColorSettings* settings, DEVMODEW* devmode, ULONG dmSize,
                            PRIVDEVMODE* priv, ULONG dmDriverExtra) override;
  HRESULT SettingsToTicket(PTOutputColorSettings* settings, IXMLDOMDocument2* ticket) override;
};
