// Forms and papers: the spooler's forms, the lookup of a DEVMODE's paper in
// the device description, the test whether a spooler form is a paper of the
// description, and the path of the watermark INI.
#pragma once

#include "win32/base.h"
#include "win32/wingdi_devmode.h"

struct DEVICEDESC;
struct FORM_INFO_1W;

// The paper record GetPaperSizeInfo fills: the shape of the spooler's
// FORM_INFO_1 with sizes in 24.8 points (1/72 inch) instead of microns. An
// in-memory record (never stored).
struct PAPERFORM {
  DWORD dwKind;            // 0 user-defined size, 2 a paper of the description
  LPWSTR pName;            // always szName of this record
  DWORD dwWidth;           // 24.8 points
  DWORD dwLength;          // 24.8 points
  DWORD dwImageable[4];    // left, top, right, bottom (user-defined sizes only)
  WCHAR szName[32];        // the paper's keyword
};
using PPAPERFORM = PAPERFORM*;

enum : DWORD { kPaperFormUser = 0, kPaperFormDescription = 2 };
enum : int { kPaperOfDescription = 0, kPaperUserDefined = 1, kPaperNotFound = 2 };

// The spooler's forms (level 1) in one global-memory block (GlobalFree) and
// their number, or none (also when the printer has no forms).
LPBYTE FetchForms(HANDLE hPrinter, LPDWORD pcForms);
// The printer's information at level 2 in one global-memory block, or none.
LPBYTE FetchPrinterInfo2(HANDLE hPrinter);

// Looks the DEVMODE's paper up in the description: 0 a paper of the
// description (its PageSize width and length), 1 a user-defined size (the
// private part's user size), 2 not found. The paper's keyword goes to the
// record's name and to the DEVMODE's dmFormName when one is found. pDevMode
// must be a whole DRVDEVMODE for a user-defined size (its private part is
// read at dmSize).
int GetPaperSizeInfo(HANDLE hPrinter, DEVMODEW* pDevMode, PPAPERFORM pForm, const DEVICEDESC* pDesc);

// 1 when the form is a built-in or printer form whose name names a PageSize
// option of the description, else 0.
BOOL MatchFormToPaper(const DEVICEDESC* pDesc, const FORM_INFO_1W* pForm);

// "<Windows folder>\qvwmark.INI" into a buffer of MAX_PATH characters.
void GetWatermarkIniPath(LPWSTR pPath);
