// The watermark settings a decoration copies: the fields of the watermark
// feature's settings record that the filter draws from.
#pragma once

#include "com/atlbase.h"
#include "win32/base.h"

enum : DWORD { kWatermarkOff = 0, kWatermarkOn = 1 };
enum : DWORD { kWatermarkAllPages = 0, kWatermarkFirstPageOnly, kWatermarkFromSecondPage, kWatermarkCustom };
enum : DWORD { kWatermarkSwitchOn = 0, kWatermarkSwitchOff = 1 };  // Transparent and OutlineTxt rows

struct XDWatermarkSettings {
  CComBSTR title;
  CComBSTR text;
  CComBSTR fontName{u"Arial"};
  CComBSTR filename;
  CComBSTR filenameBk;
  CComBSTR customPrint;
  DWORD pageWatermark = kWatermarkOff;
  LONG postionX = 0;
  LONG postionY = 0;
  DWORD fontColor = 0xC0C0C0;
  LONG fontSize = 72;
  WORD angle = 45;
  DWORD fontBoldStyle = 0;
  DWORD fontItalicStyle = 0;
  WORD scaling = 100;
  DWORD subData = 0;
  DWORD transparent = kWatermarkSwitchOn;
  DWORD printWatermark = kWatermarkAllPages;
  DWORD outlineTxt = kWatermarkSwitchOff;
  DWORD skipValid = 0;
};
