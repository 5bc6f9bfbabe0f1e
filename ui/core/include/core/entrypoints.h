// The spooler's and the applications' entry points of qvui that the driver
// core answers: DEVMODE conversion, device capabilities and the job check,
// with the lists and lookups they share with the option tree.
#pragma once

#include "win32/base.h"
#include "win32/wingdi_devmode.h"

struct DEVICEDESC;
struct FORM_INFO_1W;
struct PRIVDEVMODE;
struct DEVQUERYPRINT_INFO;
struct DRVDEVMODE;

// The two forms of the DEVMODE that DrvConvertDevMode knows (four u16).
struct DEVMODESIZES {
  WORD wDriverVersion;     // 0x103
  WORD wPrivateSize;       // 3784
  WORD wOldDriverVersion;  // 848
  WORD wOldPrivateSize;    // 36
};

// 1 done, 0 failed (last error set), 2 for the caller to finish (the driver
// default) or a mode this driver does not handle.
int ConvertDevModeCore(LPCWSTR pPrinterName, const DEVMODEW* pIn, DEVMODEW* pOut, LONG* pcbSize, DWORD fMode,
                       const DEVMODESIZES* pSizes);

// ---- Capability lists -------------------------------------------------------------
int OptionKeywordToStringId(const char* keyword);
int PaperKeywordToStringId(const char* keyword);
// 1 with (width, length) in 0.1 mm, or 0.
BOOL PaperKeywordToSize(const char* keyword, LONG* pSize);
// The number of papers; names of 64 characters, WORD numbers, pairs of 32-bit
// sizes in 0.1 mm (sizes need the private part).
DWORD GetPaperList(const DEVICEDESC* pDesc, LPWSTR pNames, LPWORD pNumbers, LPLONG pSizes, const PRIVDEVMODE* pPriv);
// DC_MINEXTENT (4) or DC_MAXEXTENT (5) over the forms that are papers.
DWORD GetPaperExtent(LPVOID pOutput, const DEVICEDESC* pDesc, const FORM_INFO_1W* pForms, DWORD cForms, int index);
// Pairs (n, n) of the numeric Resolution options, at least one.
DWORD GetResolutionList(LPLONG pPairs, const DEVICEDESC* pDesc);
// Bins of the InputSlot feature; the lower tray only with option bit 0.
DWORD GetBinNames(LPWSTR pNames, const DEVICEDESC* pDesc, DWORD dwOptions);
DWORD GetBinList(LPWORD pBins, const DEVICEDESC* pDesc, DWORD dwOptions);
// The values of the options of a predefined feature that have a keyword:
// each option's value text as a decimal number (0 without one).
DWORD GetDescriptionIntList(LPLONG pValues, const DEVICEDESC* pDesc, unsigned feature);

// ---- Job check ---------------------------------------------------------------------
// The job's paper (from the job's own DEVMODE, never written) against the
// description, and the merged DEVMODE's bin against the printer's default
// or the tray-form table. 0 with the message written.
int CheckPaperAndTray(DEVQUERYPRINT_INFO* pInfo, const DEVICEDESC* pDesc, const DRVDEVMODE* pMerged);
// 1 when no document-sticky selection of the merged DEVMODE conflicts with
// the printer's selections.
int CheckFeatureConflicts(DEVQUERYPRINT_INFO* pInfo, const DEVICEDESC* pDesc, DRVDEVMODE* pMerged);
// Copies the format into the buffer: "%!" a display string of the library by
// id, "%s" a wide string (none: a blank), "%c", "%d" "%u" "%x" "%X"; "%"
// with any other character that character. Returns the characters written;
// *pcchNeeded the full length with the terminator.
int FormatQueryError(HMODULE hLibrary, LPWSTR pBuffer, DWORD cchBuffer, LPDWORD pcchNeeded, LPCWSTR pFormat, ...);
// Stores the DocSelections of the public fields named in dwFields (Collate,
// Duplex, Resolution, PageSize, InputSlot); the last feature index looked at,
// 0xFFFF when none.
int DevModeToFeatureSelections(DEVMODEW* pDevMode, DWORD dwFields, const DEVICEDESC* pDesc);

// ---- Exports -----------------------------------------------------------------------
extern "C" {
QV_EXPORT BOOL WINAPI DrvConvertDevMode(LPWSTR pPrinterName, DEVMODEW* pdmIn, DEVMODEW* pdmOut, LONG* pcbNeeded,
                                        DWORD fMode);
QV_EXPORT DWORD WINAPI DrvDeviceCapabilities(HANDLE hPrinter, LPWSTR pDeviceName, WORD wCapability, LPVOID pOutput,
                                             DEVMODEW* pDevMode);
QV_EXPORT BOOL WINAPI DevQueryPrintEx(DEVQUERYPRINT_INFO* pInfo);
}
