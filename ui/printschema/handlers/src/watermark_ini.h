// The watermark INI as the watermark handler reads it: "qvwmark.INI" by its
// bare name through the profile functions (so in the Windows folder), each
// section in one read. Nothing here writes it.
#pragma once

#include <string>

#include "core/watermarklist.h"

// A watermark's section with the defaults of the watermark feature; the
// limits and other defaults of the user interface's store are its own.
struct WatermarkIniSection {
  std::u16string text;             // "Strings"
  std::u16string font = u"Arial";  // "Font"
  UINT size = 72;                  // "Size"
  UINT style = 0;                  // "Style": bit 0 italic, bit 1 bold
  bool hasRgb = false;             // "RGB" has a value
  UINT rgb = 0xC0C0C0;             // "RGB", a COLORREF
  UINT color = 32;                 // "Color", grey density 0-100
  UINT angle = 45;                 // "Angle"
  UINT autoCenter = 0;             // "AutoCenter"
  UINT x = 0, y = 0;               // "x", "y"
  UINT scale = 100;                // "Scale"
  UINT subData = 100;              // "SubData"
  std::u16string file, tmpFile;    // "File", "TmpFile"

  // The COLORREF: "RGB" when it has a value, else the grey of "Color".
  UINT ColorRef() const;
};

// The section of the title; texts with room for `room` characters.
WatermarkIniSection ReadWatermarkSection(LPCWSTR title, size_t room = 10000);
// The list section and the printer's section (named by the printer), in
// file order.
IniLines ReadWatermarkListSection();
IniLines ReadWatermarkPrinterSection(LPCWSTR printerName);
// A list title as the handler takes it: room for 127 characters.
std::u16string WatermarkTitle(const std::u16string& title);
