// CWatermarkHandler: the watermark between the private DEVMODE (its switches,
// its title and the job block's copy of its drawing parameters) and the
// ticket, which carries the title and every parameter; the capabilities
// offer the watermarks of the watermark INI, and validation keeps a ticket's
// watermark in step with its INI section.
#pragma once

#include "printschema/featurehandler.h"

class CWatermarkHandler : public CXDFeatureHandlerT<PTWatermarkSettings> {
 public:
  explicit CWatermarkHandler(LPCWSTR makerNamespace) : CXDFeatureHandlerT(makerNamespace) {}

  HRESULT AddCapabilities(HANDLE printer, IXMLDOMDocument2* ticket, IXMLDOMDocument2* capabilities) override;
  // Brings an On watermark's data back to its INI section (unless SkipValid).
  HRESULT ValidateTicket(HANDLE printer, IXMLDOMDocument2* ticket) override;
  HRESULT DevModeToSettings(HANDLE printer, DEVMODEW* devmode, ULONG dmSize, PRIVDEVMODE* priv, ULONG dmDriverExtra,
                            PTWatermarkSettings* settings) override;
  HRESULT TicketToSettings(IXMLDOMDocument2* ticket, PTWatermarkSettings* settings) override;
  HRESULT SettingsToDevMode(HANDLE printer, PTWatermarkSettings* settings, DEVMODEW* devmode, ULONG dmSize,
                            PRIVDEVMODE* priv, ULONG dmDriverExtra) override;
  HRESULT SettingsToTicket(PTWatermarkSettings* settings, IXMLDOMDocument2* ticket) override;

  // The watermark INI's section of the title (when it is not empty) and the
  // printer's per-page list into the record: S_PT_CONFLICT_RESOLVED when a
  // field but CustomPrint changed, else S_OK; E_POINTER for a null argument.
  static HRESULT LoadIniWatermark(LPCWSTR printerName, LPCWSTR title, PTWatermarkSettings* settings);
};
