// CMediaTypeHandler: the media type between the DEVMODE (dmMediaType and the
// private media-type field that the paper size chooses: envelope, postcard
// or any other paper) and the ticket's PageMediaType.
#pragma once

#include "printschema/featurehandler.h"

class CMediaTypeHandler : public CXDFeatureHandlerT<PTMediaTypeSizeSettings> {
 public:
  explicit CMediaTypeHandler(LPCWSTR makerNamespace) : CXDFeatureHandlerT(makerNamespace) {}

  HRESULT AddCapabilities(HANDLE printer, IXMLDOMDocument2* ticket, IXMLDOMDocument2* capabilities) override;
  // Completes a ticket without a media type (or with one in the wrong
  // namespace) with Plain.
  HRESULT ValidateTicket(HANDLE printer, IXMLDOMDocument2* ticket) override;
  HRESULT DevModeToSettings(HANDLE printer, DEVMODEW* devmode, ULONG dmSize, PRIVDEVMODE* priv, ULONG dmDriverExtra,
                            PTMediaTypeSizeSettings* settings) override;
  HRESULT TicketToSettings(IXMLDOMDocument2* ticket, PTMediaTypeSizeSettings* settings) override;
  HRESULT SettingsToDevMode(HANDLE printer, PTMediaTypeSizeSettings* settings, DEVMODEW* devmode, ULONG dmSize,
                            PRIVDEVMODE* priv, ULONG dmDriverExtra) override;
  HRESULT SettingsToTicket(PTMediaTypeSizeSettings* settings, IXMLDOMDocument2* ticket) override;
};
