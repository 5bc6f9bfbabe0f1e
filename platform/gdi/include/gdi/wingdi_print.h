// Printer device contexts: CreateDCA("WINSPOOL", printer, NULL, DEVMODEA)
// makes a context of the printer's sheet at its resolution, with the form's
// imageable area as the surface whose corner is the origin. A document
// (StartDocA) is a spooler job; each page (StartPage ... EndPage) goes to it
// as one 8-bit sRGB PWG Raster page of the whole sheet, white outside what
// was painted, through WritePrinter; EndDoc ends the job. Pages land where
// the printer's raw jobs land.
//
// GetDeviceCaps of a printer context: LOGPIXELSX and LOGPIXELSY from
// dmPrintQuality and dmYResolution (300 when not positive), PHYSICALWIDTH
// and PHYSICALHEIGHT the form's sheet (dmFormName, else dmPaperSize; Letter
// when neither names one), PHYSICALOFFSETX and PHYSICALOFFSETY its imageable
// left and top, HORZRES and VERTRES the imageable size, RASTERCAPS
// RC_BITBLT | RC_BITMAP64 | RC_STRETCHBLT.
#pragma once

#include "gdi/wingdi.h"
#include "spooler/winspool_ansi.h"

#pragma GCC visibility push(default)

#define PHYSICALWIDTH 110
#define PHYSICALHEIGHT 111
#define PHYSICALOFFSETX 112
#define PHYSICALOFFSETY 113
#define DT_RASPRINTER 2
#define DI_APPBANDING 0x00000001
#define SP_ERROR (-1)

struct DOCINFOA {
  int cbSize;
  LPCSTR lpszDocName;
  LPCSTR lpszOutput;
  LPCSTR lpszDatatype;
  DWORD fwType;
};
using LPDOCINFOA = DOCINFOA*;
// The size a 32-bit caller puts in cbSize; taken as well as the native one.
inline constexpr int kDocInfoA32Size = 20;

extern "C" {
// "WINSPOOL" and an installed printer; the DEVMODE, when given, instead of
// the printer's. Null with ERROR_INVALID_PRINTER_NAME for another printer,
// ERROR_INVALID_PARAMETER for another driver.
HDC WINAPI CreateDCA(LPCSTR driver, LPCSTR device, LPCSTR port, const DEVMODEA* devMode);
// The job's id, or a value of 0 or less (no job).
int WINAPI StartDocA(HDC dc, const DOCINFOA* info);
int WINAPI StartPage(HDC dc);
int WINAPI EndPage(HDC dc);
int WINAPI EndDoc(HDC dc);
int WINAPI AbortDoc(HDC dc);
int WINAPI GetObjectA(HGDIOBJ object, int size, LPVOID buffer);
}

#pragma GCC visibility pop
