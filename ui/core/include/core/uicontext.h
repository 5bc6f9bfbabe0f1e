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

  // ---- The user interface's fields (the property sheets and their pages) ----
  // The common property sheet: its function and the sheet's handle.
  LONG_PTR(CALLBACK* pfnComPropSheet)(HANDLE hComPropSheet, UINT function, LPARAM lParam1, LPARAM lParam2);
  HANDLE hComPropSheet;
  // The option tree of BuildOptionTree (the sheet never shows it).
  COMPROPSHEETUI* pOptionTree;
  // Further lists of the pages: compression values and the sleep-time rows
  // (minimum, maximum, default minutes), each a global handle and a pointer.
  HGLOBAL hCompression;
  LPLONG pCompression;
  DWORD cCompression;
  HGLOBAL hSleepTimes;
  LPLONG pSleepTimes;
  // Modules: the resource library (strings and dialogs), the bitmap library
  // (printer data "BmpDLL", else qvui itself) and the colour-settings library.
  HMODULE hResStrings;
  HMODULE hResDialogs;
  HMODULE hBitmapModule;
  HMODULE hFontModule;
  DWORD hColorSettings;         // the colour-settings library's handle, 0 = none
  // The combo fillers' list buffers (each freed with FreeLockedGlobal) and
  // one further buffer.
  HGLOBAL ListBuffers[20];
  HGLOBAL hExtraBuffer;
  // The preview-layout block (192 bytes) and the layout preview's page
  // quadrilaterals.
  HGLOBAL hPreviewLayout;
  POINT PagePoints[4][4];
  DWORD bPermission;            // the sheet may change settings (not bPrinterDataWritable)
  DWORD bUserDefault;           // the sheet edits the user's default settings
  BYTE SaveSetting;             // settings INI [Default Setting] "SaveSetting"
  BYTE bStartDeskApp;           // a page asked for qvdeskapp at OK
  WCHAR ModelDataFile[260];     // the model data file (the description's DAT)
  // The pages: Basic, Advanced, Accessories, Support, and the device sheet's.
  HANDLE hPages[4];
  HANDLE hDevicePage;
  // The Advanced page's tabs: the group each shows, the current one, the count.
  BYTE TabKinds[7];
  BYTE CurrentTab;
  BYTE TabCount;
  // Device functions of the Advanced page (printer data "DeviceList32"):
  // every loop runs over at most 32 entries.
  DWORD DeviceList[32];
  DWORD CurrentDevice;
  DWORD cDeviceList;
  BYTE DeviceListMarker;        // 255 once an entry was removed
  DWORD PageChangeFlags;        // what another page must refresh
  WORD ReadbackState;           // 0 idle, 2 macro, 3 option or calibration
  WORD ReadbackTicks;
  BYTE bReadbackCapture;
  BYTE bLockIconCapture;
  BYTE bCalibrationTool;
  BYTE bStatusMonitorAvailable;
  BYTE bReadbackTools;
  BYTE WebUpdateState;          // 0, 1, 2
  HANDLE hSupportFont;
  WCHAR SerialNo[16];
  DWORD ChangedGroups;          // Accessories: bit 0 trays, 2 duplex unit, 3 storage, 4 option 32
  LONG Dialog123Unit;
  HGLOBAL hCustomPapers;
  LPVOID pCustomPapers;
  DWORD MacroListFlags;         // bit 0 IDs found, bit 4 names found
  // The watermark editor (its current watermark is WatermarkSelection,
  // -1 = none).
  HANDLE hWatermarkBitmap;
  HGLOBAL hWatermarkBitmapPath; // 260 wide characters
  DWORD WatermarkBitmapColors;
  HWND hWatermarkTab;
  BYTE bWatermarkBitmapStyle;
  RECT WatermarkLastRect;
  BYTE bWatermarkDragging;
  BYTE bWatermarkCentred;
  HGLOBAL hWatermarkBitmapCopy; // 260 wide characters
  HGLOBAL WatermarkBuffers[3];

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
// The sheet's option tree over BuildOptionLists: a 64-byte COMPROPSHEETUI
// in the context's heap (selector 0 the document sheet, 3 the printer's);
// for selector 3 the bare header, otherwise after the callback (a zero
// result: none) with six items, item 0 the paper size. None on failure.
COMPROPSHEETUI* BuildOptionTree(UiContext* pContext, DWORD dwSelector, LONG(CALLBACK* pfnCallback)(void*));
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
