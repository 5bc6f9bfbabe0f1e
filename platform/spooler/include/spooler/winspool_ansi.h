// The spooler's ANSI calls that a program of single-byte text makes: opening
// a printer, its level-2 information (with its DEVMODE in the ANSI form) and
// the default printer. Texts go through the ANSI code page.
#pragma once

#include <vector>

#include "spooler/winspool.h"

#pragma GCC visibility push(default)

// The ANSI DEVMODE: the wide form with single-byte names; the driver's own
// bytes (dmDriverExtra) follow the public part, as in the wide form.
struct DEVMODEA {
  BYTE dmDeviceName[CCHDEVICENAME];
  WORD dmSpecVersion;
  WORD dmDriverVersion;
  WORD dmSize;
  WORD dmDriverExtra;
  DWORD dmFields;
  SHORT dmOrientation;
  SHORT dmPaperSize;
  SHORT dmPaperLength;
  SHORT dmPaperWidth;
  SHORT dmScale;
  SHORT dmCopies;
  SHORT dmDefaultSource;
  SHORT dmPrintQuality;
  SHORT dmColor;
  SHORT dmDuplex;
  SHORT dmYResolution;
  SHORT dmTTOption;
  SHORT dmCollate;
  BYTE dmFormName[CCHFORMNAME];
  WORD dmLogPixels;
  DWORD dmBitsPerPel;
  DWORD dmPelsWidth;
  DWORD dmPelsHeight;
  DWORD dmDisplayFlags;
  DWORD dmDisplayFrequency;
  DWORD dmICMMethod;
  DWORD dmICMIntent;
  DWORD dmMediaType;
  DWORD dmDitherType;
  DWORD dmReserved1;
  DWORD dmReserved2;
  DWORD dmPanningWidth;
  DWORD dmPanningHeight;
};
using PDEVMODEA = DEVMODEA*;
using LPDEVMODEA = DEVMODEA*;
static_assert(sizeof(DEVMODEA) == 156);
static_assert(offsetof(DEVMODEA, dmSize) == 36);
static_assert(offsetof(DEVMODEA, dmFormName) == 70);

struct PRINTER_DEFAULTSA {
  LPSTR pDatatype;
  DEVMODEA* pDevMode;
  ACCESS_MASK DesiredAccess;
};
using PPRINTER_DEFAULTSA = PRINTER_DEFAULTSA*;
using LPPRINTER_DEFAULTSA = PRINTER_DEFAULTSA*;

struct PRINTER_INFO_2A {
  LPSTR pServerName;
  LPSTR pPrinterName;
  LPSTR pShareName;
  LPSTR pPortName;
  LPSTR pDriverName;
  LPSTR pComment;
  LPSTR pLocation;
  DEVMODEA* pDevMode;
  LPSTR pSepFile;
  LPSTR pPrintProcessor;
  LPSTR pDatatype;
  LPSTR pParameters;
  void* pSecurityDescriptor;
  DWORD Attributes;
  DWORD Priority;
  DWORD DefaultPriority;
  DWORD StartTime;
  DWORD UntilTime;
  DWORD Status;
  DWORD cJobs;
  DWORD AveragePPM;
};
using PPRINTER_INFO_2A = PRINTER_INFO_2A*;
using LPPRINTER_INFO_2A = PRINTER_INFO_2A*;

extern "C" {
// OpenPrinterW with the texts and the DEVMODE converted.
BOOL WINAPI OpenPrinterA(LPCSTR pPrinterName, LPHANDLE phPrinter, LPPRINTER_DEFAULTSA pDefault);
// Level 2 only (ERROR_INVALID_LEVEL otherwise), packed as GetPrinterW packs.
BOOL WINAPI GetPrinterA(HANDLE hPrinter, DWORD Level, LPBYTE pPrinter, DWORD cbBuf, LPDWORD pcbNeeded);
// The default printer: the text before the first comma of the user's
// "Device" value of the key "Software\Microsoft\Windows NT\CurrentVersion\Windows"
// of HKEY_CURRENT_USER. *pcchBuffer is the buffer's size in characters and receives the
// length with the terminator; ERROR_FILE_NOT_FOUND without a default
// printer, ERROR_INSUFFICIENT_BUFFER for a buffer too small. Also exported
// by the built-in "winspool.drv".
BOOL WINAPI GetDefaultPrinterA(LPSTR pszBuffer, LPDWORD pcchBuffer);
// Makes an installed printer the user's default ("<name>,winspool,<port>");
// ERROR_INVALID_PRINTER_NAME for one that is not installed.
BOOL WINAPI SetDefaultPrinterW(LPCWSTR pszPrinter);
}

// DEVMODE conversions, the driver's bytes copied: the converted DEVMODE, or
// nothing for a null one or one whose sizes are not sane.
std::vector<BYTE> QvDevModeAToW(const DEVMODEA* dm);
std::vector<BYTE> QvDevModeWToA(const DEVMODEW* dm);

#pragma GCC visibility pop
