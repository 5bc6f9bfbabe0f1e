// CPageScalingHandler: page scaling between the private DEVMODE (Scaling,
// ScalingFitType, ScalingSize, ScalingAlignment, the offsets and the fit-to
// paper) and the ticket, offered under the administrator's layout lock.
#pragma once

#include "printschema/featurehandler.h"

class CPageScalingHandler : public CXDFeatureHandlerT<PTScalingSettings> {
 public:
  explicit CPageScalingHandler(LPCWSTR makerNamespace) : CXDFeatureHandlerT(makerNamespace) {}

  HRESULT AddCapabilities(HANDLE printer, IXMLDOMDocument2* ticket, IXMLDOMDocument2* capabilities) override;
  HRESULT DevModeToSettings(HANDLE printer, DEVMODEW* devmode, ULONG dmSize, PRIVDEVMODE* priv, ULONG dmDriverExtra,
                            PTScalingSettings* settings) override;
  HRESULT TicketToSettings(IXMLDOMDocument2* ticket, PTScalingSettings* settings) override;
  HRESULT SettingsToDevMode(HANDLE printer, PTScalingSettings* settings, DEVMODEW* devmode, ULONG dmSize,
                            PRIVDEVMODE* priv, ULONG dmDriverExtra) override;
  HRESULT SettingsToTicket(PTScalingSettings* settings, IXMLDOMDocument2* ticket) override;

  // The record from the printer's default DEVMODE, read as a DEVMODE is;
  // unchanged when there is none that is the driver's own.
  void ReadPrinterDefault(HANDLE printer, PTScalingSettings* settings);
};
