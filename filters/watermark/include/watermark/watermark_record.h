// The settings records a decoration copies: the watermark feature's, and
// the fields of the header/footer and job-spooling records that the line is
// made of.
#pragma once

#include "com/atlbase.h"
#include "printschema/watermark_settings.h"
#include "win32/base.h"

// The rows of the watermark's Transparent and OutlineTxt switches.
enum : DWORD { kWatermarkSwitchOn = 0, kWatermarkSwitchOff = 1 };

// The header/footer settings a decoration copies: the fields of the
// header/footer feature's settings record that the line is made of.
enum : DWORD { kDateNone = 7, kTimeNone = 8 };
enum : DWORD { kIdUserName = 0, kIdCustom = 1, kIdNone = 2 };
enum : DWORD { kPlaceLeft = 0, kPlaceCenter = 1, kPlaceRight = 2 };
enum : DWORD { kPlaceTop = 0, kPlaceBottom = 1 };

struct XDHeaderFooterSettings {
  DWORD pageHeaderFooter = 0;  // 0 Off, 1 On
  DWORD dateType = kDateNone;  // 0-6 Type1-Type7, 7 None
  DWORD timeType = kTimeNone;  // 0-7 Type1-Type8, 8 None
  DWORD idPrint = kIdNone;
  DWORD positionX = kPlaceRight;
  DWORD positionY = kPlaceBottom;
  DWORD background = 0;  // 0 Transparent, 1 Opaque
  CComBSTR dateStringFormat, dateDataFormat, timeStringFormat, timeDataFormat;
  DWORD italic = 0, bold = 0, underline = 0, strikeOut = 0;
  DWORD fontSize = 11;  // points
  DWORD fontColor = 0;  // 0xRRGGBB
  DWORD backgroundColor = 0xFFFFFF;
  CComBSTR customName;
  CComBSTR fontName{u"Arial"};
  BYTE charSet = 1;
};

// The job-spooling settings the header/footer reads: the user name the
// ticket gives.
struct XDJobSpoolingSettings {
  CComBSTR defaultUserName;
};
