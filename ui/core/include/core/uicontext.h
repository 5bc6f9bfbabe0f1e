// UiContext: the per-sheet record that the property sheets of the user
// interface share. The driver core creates and fills it (CreateUiContext);
// the user interface adds its own fields and destroys it by destroying its
// heap and releasing its description.
//
// An in-memory record: never stored or exchanged.
#pragma once

#include "core/adminrecord.h"
#include "core/devmode.h"
#include "core/outputblock.h"
#include "core/printerdata.h"
#include "win32/base.h"

struct DEVICEDESC;
struct DESCOPTION;
struct COMPROPSHEETUI;
struct PRINTER_INFO_2W;

inline constexpr DWORD kPaperNameChars = 64;
inline constexpr DWORD kBinNameChars = 24;
inline constexpr DWORD kPortNameChars = 366;  // 365 characters and the terminator

struct UiContext {
  UiContext* pSelf;             // the record's own address
  HANDLE hPrinter;
  DEVICEDESC* pDesc;            // the shared description, taken with reuse
  HANDLE hHeap;                 // the context's private heap: the record and its lists
  LPWSTR pHelpFile;
  PROCESSORINFO ProcessorInfo;
  LPWSTR pDriverName;
  PRINTERDATA PrinterData;      // version 0x103 and size 108 forced
  DRVDEVMODE DevMode;           // the working DEVMODE

  // Option lists (BuildOptionTree).
  DWORD cPapers;
  LPWSTR pPaperNames;           // kPaperNameChars each
  LPWORD pPaperNumbers;
  LPBYTE pPaperPairs;           // two bytes per paper, kept for the pages
  DWORD cBins;
  LPWSTR pBinNames;             // kBinNameChars each
  DWORD cResolutions;
  LPLONG pResolutions;          // pairs
  DWORD cMultiPage;
  LPLONG pMultiPage;
  DWORD cTonerSave;
  LPLONG pTonerSave;
  DWORD cMediaType;
  LPLONG pMediaType;
  DWORD cPageProtect;
  LPLONG pPageProtect;
  DWORD cHrc;
  LPLONG pHrc;

  SHORT WatermarkSelection;     // -1 when the watermark INI can be written
  BYTE bWatermarkIniWritable;
  DWORD bPrinterDataWritable;
  BYTE bReserved;
  DWORD ModelFeatures;          // settings INI "MultiModelSect" "ModelFeatures"
  WCHAR PortName[kPortNameChars];
  LPWSTR pPrinterName;

  // Administrator lock (LoadAdminLock): the plain record's bytes 0 to 47 and
  // the sum word the user interface fills when it stores a changed record.
  BYTE AdminRecord[kAdminRecordSize];
  BYTE bAdminRecordApplies;
  BYTE AdminLockFlags;

  BYTE DeviceType;              // printer data "DeviceType", 0 when missing
  DWORD OptionTray;             // printer data "OptionTray", 1 when missing
  WORD PageFeatureMask;         // 0x9C00 for DeviceType 1, else 0x1C00
  DWORD dwReserved;
  DWORD bRemotePrinter;
  WCHAR DecimalSeparator;       // first character of string 20072, or 0
  DWORD bColorSystem;           // "WCS" is 1 and the system is 6.0 or later

  // Fields of the user interface go here.

  UiContext* pSelfEnd;          // the record's own address again
};
using PUiContext = UiContext*;

// ---- Creation and lookups ---------------------------------------------------------------
// A new context for the printer with the caller's DEVMODE merged over the
// printer's; none when the heap, the description, the printer's information,
// the driver name or the PRINTERDATA record cannot be had. bRefresh: the
// user's default preferences, or printer properties opened with the right
// to change them.
UiContext* CreateUiContext(HANDLE hPrinter, const DEVMODEW* pDevMode, BOOL bRefresh);
// The option lists of the pages (papers, bins, resolutions and the value
// lists of MultiplePage, TonerSaveMode, MediaType, PageProtect and HRC) in
// the context's heap. FALSE without forms or memory.
BOOL BuildOptionLists(UiContext* pContext);
// Replaces a global default DEVMODE of another form by the given one. 1 when
// it was replaced.
BOOL RefreshGlobalDefaultDevMode(HANDLE hPrinter, const DEVICEDESC* pDesc, const DEVMODEW* pDevMode,
                                 const PRINTER_INFO_2W* pInfo);
void ApplyAdminLockToPrinterDefault(HANDLE hPrinter);
BOOL IsSaveSettingEnabled(HANDLE hPrinter);
// Installation values by key word (without regard to case); 0xFFFFFFFF for
// an unknown key word.
DWORD GetInstallOption(const UiContext* pContext, LPCWSTR pKey);
// Adds the description's papers as printer forms once: "Forms?" = 2 when
// every paper with a size was added or had a form of its name already, so
// that a refused add is tried again.
BOOL AddDescriptionForms(HANDLE hPrinter, const DEVICEDESC* pDesc);
// The spooler form name of a PageSize option: its translation, or its
// keyword when it has none or an empty one, at most 31 characters.
void DescriptionFormName(const DEVICEDESC* pDesc, const DESCOPTION* pOption, WCHAR name[32]);
