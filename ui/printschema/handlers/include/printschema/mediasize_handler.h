// CPageMediaSizeHandler: the paper size and orientation between the DEVMODE
// (dmPaperSize, dmPaperWidth, dmPaperLength, dmOrientation; the private
// UserPaperUnit, UserPaperWidth, UserPaperLength) and the ticket, with the
// sizes, the custom size, the orientations and the ticket's imageable area in
// the PrintCapabilities.
#pragma once

#include "printschema/featurehandler.h"

class CPageMediaSizeHandler : public CXDFeatureHandlerT<PTMediaSizeSettings> {
 public:
  explicit CPageMediaSizeHandler(LPCWSTR makerNamespace) : CXDFeatureHandlerT(makerNamespace) {}

  HRESULT AddCapabilities(HANDLE printer, IXMLDOMDocument2* ticket, IXMLDOMDocument2* capabilities) override;
  // Rewrites the group when the ticket lacks an item of it or a custom size
  // had to be limited.
  HRESULT ValidateTicket(HANDLE printer, IXMLDOMDocument2* ticket) override;
  HRESULT DevModeToSettings(HANDLE printer, DEVMODEW* devmode, ULONG dmSize, PRIVDEVMODE* priv, ULONG dmDriverExtra,
                            PTMediaSizeSettings* settings) override;
  HRESULT TicketToSettings(IXMLDOMDocument2* ticket, PTMediaSizeSettings* settings) override;
  HRESULT SettingsToDevMode(HANDLE printer, PTMediaSizeSettings* settings, DEVMODEW* devmode, ULONG dmSize,
                            PRIVDEVMODE* priv, ULONG dmDriverExtra) override;
  HRESULT SettingsToTicket(PTMediaSizeSettings* settings, IXMLDOMDocument2* ticket) override;
};
