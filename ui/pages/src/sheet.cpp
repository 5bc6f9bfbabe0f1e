// The property-sheet framework: the document sheet, the device sheet and the
// document properties without a user interface, over one UiContext per
// sheet.
#include "pages/sheet.h"

#include <cstring>

#include "core/desc.h"
#include "core/devmode_defaults.h"
#include "core/entrypoints.h"
#include "core/forms.h"
#include "core/module.h"
#include "core/outputblock.h"
#include "core/printerdata.h"
#include "core/usersettings.h"
#include "pages/toolkit.h"
#include "spooler/winddiui.h"
#include "spooler/winspool.h"
#include "win32/memory.h"
#include "win32/modules.h"
#include "win32/process.h"
#include "win32/profile.h"
#include "win32/registry.h"
#include "win32/strings.h"
#include "win32/system.h"

namespace {

// Serves the print system's calls for the document and device sheets. Each sheet call carries a
// reason: INIT builds a UiContext, adds the pages and stores the context in UserData; later calls
// get it back from there to fill the title header, handle the result or free everything. For a
// document result the working DEVMODE passes through paper size, calibration, watermark, collation
// and output block before it is merged into the caller's buffer, while the device sheet writes
// printer data. Without DM_PROMPT a shorter path merges with no sheet. Helpers read the device
// list and calibration, mark conflicting papers and start the desktop program.
constexpr ULONG_PTR kSheetIconId = 64062;
constexpr WORD kHeaderFlags = PSUIHDRF_NOAPPLYNOW | PSUIHDRF_PROPTITLE;
constexpr DWORD kPageFlags = PSP_USETITLE | PSP_HASHELP;
constexpr int kTitleChars = 80;
// What a WatermarkSelection of -1 becomes once cut to 16 bits: no watermark waits to be taken.
constexpr WORD kNoWatermark = 0xFFFF;
constexpr int kWatermarkNameChars = 128;
// A size in bytes: 32 of them make the 16 characters of the name buffer in LoadBitmapModule.
constexpr DWORD kBmpDllBytes = 32;

// Both ids belong to the resource module. A row's position in the table is also its index in
// hPages.
struct PageRow {
  UINT titleId;
  WORD templateId;
  DLGPROC proc;
};
// The document sheet's pages in order; the Accessories page only with
// SaveSetting.
const PageRow kDocumentPages[4] = {
    {10204, 101, BasicPageDlgProc},
    {10205, 102, AdvancedPageDlgProc},
    {10206, 103, AccessoriesPageDlgProc},
    {10207, 104, SupportPageDlgProc},
};
// Must stay the Accessories row's position in kDocumentPages: the document sheet skips a page by
// it and the device sheet takes its single page by it.
constexpr int kAccessoriesPage = 2;

// True on Windows 2000 (5.0); a failed version query counts as false. On that system bUserDefault
// is set whatever fMode says.
bool IsWindows50() {
  OSVERSIONINFOW version{};
  version.dwOSVersionInfoSize = sizeof version;
  return GetVersionExW(&version) && version.dwMajorVersion == 5 && version.dwMinorVersion == 0;
}

// Both self pointers are read through c, so a pointer that is not null must lead to readable
// memory.
bool IsValidContext(const UiContext* c) { return c != nullptr && c->pSelf == c && c->pSelfEnd == c; }

// The context's description released and its heap (the record with it)
// destroyed.
void FreeContext(UiContext* c) {
  // The record lives in the heap it names, so pDesc has to be read and released before
  // HeapDestroy; c is dangling afterwards.
  ReleaseDeviceDescription(c->pDesc);
  HeapDestroy(c->hHeap);
}

void FreeBitmapModule(UiContext* c) {
  // LoadBitmapModule falls back to g_hModule without loading it again, so that handle is not this
  // code's to free. Clearing the field makes a second call do nothing.
  if (c->hBitmapModule != nullptr && c->hBitmapModule != g_hModule) FreeLibrary(c->hBitmapModule);
  c->hBitmapModule = nullptr;
}

void FreeGlobal(HGLOBAL* h) {
  if (*h != nullptr) GlobalFree(*h);
  *h = nullptr;
}

// A file name without a folder, drive or parent step: what "BmpDLL" may
// name beside qvui.
bool IsBareFileName(LPCWSTR name) {
  if (name == nullptr || name[0] == 0) return false;
  for (LPCWSTR p = name; *p != 0; ++p)
    if (*p == u'\\' || *p == u'/' || *p == u':') return false;
  // A double dot is refused anywhere in the name, so "a..b.dll" fails along with "..".
  return lstrcmpW(name, u".") != 0 && std::u16string_view(name).find(u"..") == std::u16string_view::npos;
}

// The bitmap library: printer data "BmpDLL", a bare file name in qvui's own
// folder, opened as data (no code of it runs); else qvui itself.
HMODULE LoadBitmapModule(HANDLE hPrinter) {
  WCHAR name[kBmpDllBytes / sizeof(WCHAR)] = {};
  if (!ReadPrinterDataString(hPrinter, u"BmpDLL", name, kBmpDllBytes / sizeof(WCHAR)) || !IsBareFileName(name))
    return g_hModule;
  WCHAR path[MAX_PATH] = {};
  const DWORD n = GetModuleFileNameW(g_hModule, path, MAX_PATH);
  // A return of MAX_PATH means the path was cut, and a cut path could name another folder.
  if (n == 0 || n >= MAX_PATH) return g_hModule;
  LPWSTR slash = nullptr;
  for (LPWSTR p = path; *p != 0; ++p)
    if (*p == u'\\') slash = p;
  // Room is needed for folder, backslash, name and terminator: in "C:\d\qvui.dll" the last
  // backslash is at 4, so "b.dll" makes 4 + 1 + 5 = 10 characters and takes 11 places.
  if (slash == nullptr || (slash - path) + 1 + lstrlenW(name) >= MAX_PATH) return g_hModule;
  lstrcpyW(slash + 1, name);
  HMODULE module = LoadLibraryExW(path, nullptr, LOAD_LIBRARY_AS_DATAFILE);
  // A library that cannot be opened is no error; the sheet goes on with qvui's own resources.
  return module != nullptr ? module : g_hModule;
}

// A page record of the resource library's template, titled from its
// strings (the title copied into the context's heap).
bool FillPageRecord(UiContext* c, const PageRow& row, PROPSHEETPAGEW* page) {
  WCHAR title[kTitleChars + 1] = {};
  LoadStringW(g_hResourceModule, row.titleId, title, kTitleChars + 1);
  // The page record keeps a pointer to the title, while the array here dies on return; the copy
  // lasts until FreeContext destroys the heap.
  LPWSTR copy = HeapDupString(title, c->hHeap);
  if (copy == nullptr) return false;
  *page = PROPSHEETPAGEW{};
  page->dwSize = PROPSHEETPAGEW_SIZE;
  page->dwFlags = kPageFlags;
  page->hInstance = g_hResourceModule;
  // An integer resource id carried in a pointer, the form MAKEINTRESOURCE gives.
  page->pszTemplate = reinterpret_cast<LPCWSTR>(static_cast<ULONG_PTR>(row.templateId));
  page->pszTitle = copy;
  page->pfnDlgProc = row.proc;
  // Hands the page's dialog procedure the context of its sheet.
  page->lParam = reinterpret_cast<LPARAM>(c);
  return true;
}

// Starts each of the seven entries as its own index, 0 to 6.
void SetTabKinds(UiContext* c) {
  for (BYTE i = 0; i < 7; ++i) c->TabKinds[i] = i;
}

LONG CALLBACK OptionTreeInitCallback(void*) { return 1; }

void FillInfoHeader(LPARAM lParam, LPWSTR pTitle, const UiContext* c) {
  auto* header = reinterpret_cast<PROPSHEETUI_INFO_HEADER*>(lParam);
  if (header == nullptr) return;
  header->Flags = kHeaderFlags;
  // The header borrows the string, the caller's printer name when given and else the context's, so
  // neither may go away while the header is in use.
  header->pTitle = pTitle != nullptr ? pTitle : c->pPrinterName;
  header->hInst = g_hModule;
  header->IconID = kSheetIconId;
}

// ---- The document sheet ----------------------------------------------------------------------------
LONG DocumentSheetInit(PROPSHEETUI_INFO* info, const DOCUMENTPROPERTYHEADER* h, UiContext* c) {
  c->pfnComPropSheet = info->pfnComPropSheet;
  c->hComPropSheet = info->hComPropSheet;
  SetTabKinds(c);
  ReadDeviceList(c);
  c->CurrentTab = 0;
  c->CurrentDevice = 0;
  c->SaveSetting = IsSaveSettingEnabled(c->hPrinter) ? 1 : 0;

  for (int index = 0; index < 4; ++index) {
    // Skipping a row leaves its hPages slot untouched and does not shift the next one: the Support
    // page is stored at 3 with or without Accessories.
    if (index == kAccessoriesPage && c->SaveSetting == 0) continue;
    PROPSHEETPAGEW page;
    HANDLE handle = nullptr;
    if (FillPageRecord(c, kDocumentPages[index], &page)) {
      INSERTPSUIPAGE_INFO insert{INSERTPSUIPAGE_INFO_SIZE, PSUIPAGEINSERT_PROPSHEETPAGE, INSPSUIPAGE_MODE_INDEX,
                                 reinterpret_cast<ULONG_PTR>(&page), 0, 0};
      handle = reinterpret_cast<HANDLE>(info->pfnComPropSheet(info->hComPropSheet, CPSFUNC_INSERT_PSUIPAGEW, index,
                                                              reinterpret_cast<LPARAM>(&insert)));
    }
    // One page that fails ends the whole INIT. UserData is not set yet, so the context must be
    // freed here; the bitmap module is opened further down and needs no release at this point.
    if (handle == nullptr) {
      FreeContext(c);
      return -1;
    }
    c->hPages[index] = handle;
  }

  c->bPermission = (h->fMode & DM_NOPERMISSION) == 0;
  // Decides later whether ClearStoredPin runs. Unlike the default flag computed in the export, it
  // does not depend on DM_NOPERMISSION.
  c->bUserDefault = IsWindows50() || (h->fMode & DM_USER_DEFAULT) != 0;
  c->hResStrings = g_hResourceModule;
  c->hResDialogs = g_hResourceModule;
  c->hFontModule = g_hFontModule;
  c->hBitmapModule = LoadBitmapModule(c->hPrinter);

  c->pOptionTree = BuildOptionTree(c, 0, OptionTreeInitCallback);
  // A missing tree is tolerated here, whereas the device sheet gives up without one. The DEVMODE
  // is turned into feature selections first, because the marking tests papers against
  // DocSelections.
  if (c->pOptionTree != nullptr) {
    DevModeToFeatureSelections(&c->DevMode.dm, c->DevMode.dm.dmFields, c->pDesc);
    MarkOptItemConflicts(c, c->pOptionTree);
  }
  info->Result = 0;
  // SheetContext reads this back for each later reason, and DESTROY frees what it points to.
  info->UserData = reinterpret_cast<ULONG_PTR>(c);
  return 1;
}

// The output DEVMODE's paper size in 0.1 mm: the user paper's, or the
// description's (points in 24.8 fixed point, truncated twice).
void SetPaperDimensions(UiContext* c) {
  DEVMODEW& dm = c->DevMode.dm;
  if (dm.dmPaperSize == DMPAPER_USER) {
    dm.dmPaperWidth = static_cast<short>(c->DevMode.priv.UserPaperWidth);
    dm.dmPaperLength = static_cast<short>(c->DevMode.priv.UserPaperLength);
    return;
  }
  PAPERFORM form{};
  // For a size from another source, width and length stay as they were.
  if (GetPaperSizeInfo(c->hPrinter, &dm, &form, c->pDesc) != kPaperOfDescription) return;
  // A width of 595 points, held as 152320, is 209902 microns and so 2099 tenths of a millimetre,
  // one less than the nominal 2100 of A4.
  dm.dmPaperWidth = static_cast<short>(FixedPointToMicrons(form.dwWidth) / 100);
  dm.dmPaperLength = static_cast<short>(FixedPointToMicrons(form.dwLength) / 100);
}

void TakePendingWatermark(UiContext* c) {
  const WORD pending = static_cast<WORD>(c->WatermarkSelection);
  if (pending == kNoWatermark) return;
  PRIVDEVMODE& priv = c->DevMode.priv;
  priv.WatermarkNumber = pending;
  // Reset so that a later call does not take the same choice again; when bWatermarkIniWritable is
  // off the choice stays pending.
  if (c->bWatermarkIniWritable) c->WatermarkSelection = -1;
  WCHAR ini[MAX_PATH] = {};
  GetWatermarkIniPath(ini);
  WCHAR key[16];
  wsprintfW(key, u"%d", int(pending));
  // The number itself is the key, so choice 3 reads key "3". A missing key leaves the name empty,
  // and a long name is cut to 127 characters and the terminator.
  GetPrivateProfileStringW(u":qnwatermark:", key, u"", priv.WatermarkName, kWatermarkNameChars, ini);
}

// A stored default never keeps a Secure Print PIN: the PIN travels only in
// a job's own DEVMODE.
void ClearStoredPin(DEVMODEW* pdmOut) {
  constexpr size_t kPinEnd = offsetof(PRIVDEVMODE, MopyPin) + sizeof(SHORT);
  // MergeCallerDevMode can give a caller back its own shorter private part; one that ends before
  // the PIN has nothing to clear.
  if (pdmOut->dmDriverExtra < kPinEnd) return;
  auto* priv = reinterpret_cast<PRIVDEVMODE*>(reinterpret_cast<BYTE*>(pdmOut) + pdmOut->dmSize);
  // Private data begins dmSize bytes in, and its layout is known by this signature; without it
  // nothing is written.
  if (std::memcmp(priv->PrivSignature, "PRIV", 4) != 0) return;
  const SHORT none = -1;
  std::memcpy(reinterpret_cast<BYTE*>(priv) + offsetof(PRIVDEVMODE, MopyPin), &none, sizeof none);
}

// Finishes the working DEVMODE and copies it out if the sheet closed with OK, the mode asks for
// output and there is a buffer; otherwise it returns -1 and leaves info->Result alone. The steps
// that change dm and priv come before MergeCallerDevMode, as later changes would not reach the
// caller.
LONG DocumentSheetSetResult(PROPSHEETUI_INFO* info, const DOCUMENTPROPERTYHEADER* h, UiContext* c, LPARAM lParam) {
  const auto* r = reinterpret_cast<const SETRESULT_INFO*>(lParam);
  if (r == nullptr || r->Result != CPSUI_OK || (h->fMode & (DM_UPDATE | DM_COPY)) == 0 || h->pdmOut == nullptr)
    return -1;
  DEVMODEW& dm = c->DevMode.dm;
  PRIVDEVMODE& priv = c->DevMode.priv;
  SetPaperDimensions(c);
  ReadMonitorCalibration(&priv);
  TakePendingWatermark(c);
  // dmCollate is refreshed from the job block before ApplyCollateRule gets both records.
  dm.dmCollate = priv.JobBlock.JobCollate;
  ApplyCollateRule(&dm, &priv, c->hPrinter, &c->ProcessorInfo, nullptr);
  BuildOutputBlock(&dm, &priv, c->hPrinter, &c->ProcessorInfo);
  MergeCallerDevMode(&c->DevMode, h->pdmIn, h->pdmOut);
  // Works on the caller's copy after the merge, so the working record keeps its PIN while the
  // stored default loses it.
  if (c->bUserDefault) ClearStoredPin(h->pdmOut);
  SyncFastMonitorIni(c->hPrinter, &c->DevMode);
  if (c->bStartDeskApp) {
    // Cleared before the start, so one request starts the program at most once.
    c->bStartDeskApp = 0;
    StartDeskAppForPrinter(c->hPrinter, &priv);
  }
  info->Result = static_cast<ULONG_PTR>(r->Result);
  return 1;
}

LONG DocumentSheetDestroy(UiContext* c) {
  FreeWatermarkBuffers(c);
  for (HGLOBAL& buffer : c->ListBuffers) FreeLockedGlobal(&buffer);
  FreeLockedGlobal(&c->hExtraBuffer);
  FreeLockedGlobal(&c->hCompression);
  FreeLockedGlobal(&c->hSleepTimes);
  FreeGlobal(&c->hPreviewLayout);
  FreeBitmapModule(c);
  // Has to come last: the handles freed above are fields of the record that goes away here.
  FreeContext(c);
  return 1;
}

// ---- The device sheet ----------------------------------------------------------------------------
void ReadTrayWord(HANDLE hPrinter, LPCWSTR name, SHORT* field) {
  DWORD value = 0;
  // A missing value leaves the field as the context had it. The low 16 bits go into the SHORT, so
  // a stored 65535 comes back as -1, matching how DeviceSheetSetResult writes it.
  if (ReadPrinterDataDword(hPrinter, name, &value, TRUE)) *field = static_cast<SHORT>(value & 0xFFFF);
}

// Builds the device sheet with its single page. The tray papers are read from printer data into
// the private DEVMODE, from which DeviceSheetSetResult writes them back.
LONG DeviceSheetInit(PROPSHEETUI_INFO* info, const DEVICEPROPERTYHEADER* h, UiContext* c) {
  c->bPermission = (h->Flags & DPS_NOPERMISSION) == 0;
  c->pOptionTree = BuildOptionTree(c, 3, OptionTreeInitCallback);
  c->pfnComPropSheet = info->pfnComPropSheet;
  c->hComPropSheet = info->hComPropSheet;
  SetTabKinds(c);
  ReadDeviceList(c);
  c->CurrentTab = 0;
  c->CurrentDevice = 0;
  PRIVDEVMODE& priv = c->DevMode.priv;
  ReadTrayWord(c->hPrinter, u"Tray1", &priv.TraysPaper1);
  ReadTrayWord(c->hPrinter, u"Tray2", &priv.TraysPaper2);
  ReadTrayWord(c->hPrinter, u"MPTray", &priv.TraysPaper3);
  PROPSHEETPAGEW page;
  // Without a tree FillPageRecord does not run and page stays uninitialized, so page may be used
  // only when filled is true.
  const bool filled = c->pOptionTree != nullptr && FillPageRecord(c, kDocumentPages[kAccessoriesPage], &page);
  c->hBitmapModule = LoadBitmapModule(c->hPrinter);
  if (filled)
    c->hDevicePage = reinterpret_cast<HANDLE>(
        info->pfnComPropSheet(info->hComPropSheet, CPSFUNC_ADD_PROPSHEETPAGEW, reinterpret_cast<LPARAM>(&page), 0));
  // The bitmap module is already open here, so it is released before the context whose field holds
  // it.
  if (!filled || c->hDevicePage == nullptr) {
    FreeBitmapModule(c);
    FreeContext(c);
    return -1;
  }
  c->hResStrings = g_hResourceModule;
  c->hResDialogs = g_hResourceModule;
  c->hFontModule = g_hFontModule;
  info->Result = 0;
  info->UserData = reinterpret_cast<ULONG_PTR>(c);
  ApplyAdminLockToPrinterDefault(c->hPrinter);
  return 1;
}

void WriteDword(HANDLE hPrinter, LPCWSTR name, DWORD value) {
  SetPrinterDataW(hPrinter, name, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
}

LONG DeviceSheetSetResult(PROPSHEETUI_INFO* info, const DEVICEPROPERTYHEADER* h, UiContext* c, LPARAM lParam) {
  const auto* r = reinterpret_cast<const SETRESULT_INFO*>(lParam);
  if (r == nullptr) return -1;
  // Set before the tests below, so a cancelled or read-only sheet still reports how it was closed.
  info->Result = static_cast<ULONG_PTR>(r->Result);
  if (r->Result != CPSUI_OK || (h->Flags & DPS_NOPERMISSION) != 0) return 1;
  const PRIVDEVMODE& priv = c->DevMode.priv;
  const HANDLE printer = c->hPrinter;
  WriteDword(printer, u"ACC", priv.Accessories);
  // Two values share one DWORD: accessories 2 and size 8 give 0x00020008. The WORD cast keeps a
  // negative size from spreading its sign into the upper half.
  WriteDword(printer, u"RAMDISK", (DWORD(priv.OptionalAccessories) << 16) + WORD(priv.RAMDISKSIZE));
  WriteDword(printer, u"RAM", priv.PrinterMemory);
  // Through WORD a -1 is stored as 0x0000FFFF, not 0xFFFFFFFF.
  WriteDword(printer, u"Tray1", WORD(priv.TraysPaper1));
  WriteDword(printer, u"Tray2", WORD(priv.TraysPaper2));
  WriteDword(printer, u"MPTray", WORD(priv.TraysPaper3));
  // A fresh context brings the printer's default DEVMODE and administrator
  // record up to date with what was written.
  LPBYTE info2 = FetchPrinterInfo2(printer);
  // The block is freed unread; the fetch just has to succeed before a fresh context is made.
  if (info2 != nullptr) {
    GlobalFree(info2);
    UiContext* fresh = CreateUiContext(printer, nullptr, FALSE);
    // Separate from c, which the sheet still uses and DESTROY frees.
    if (fresh != nullptr) FreeContext(fresh);
  }
  return 1;
}

// A sheet's context: made on INIT, else the one INIT kept; none when it is
// missing or its self pointers are not its own address.
UiContext* SheetContext(const PROPSHEETUI_INFO* info, HANDLE hPrinter, const DEVMODEW* pdmIn, BOOL bGlobalDefault) {
  UiContext* c = nullptr;
  // hPrinter, pdmIn and bGlobalDefault count on INIT; for other reasons they are ignored.
  if (info->Reason == PROPSHEETUI_REASON_INIT) {
    RegisterUserSettingsKey();
    c = CreateUiContext(hPrinter, pdmIn, bGlobalDefault);
  } else {
    c = reinterpret_cast<UiContext*>(info->UserData);
  }
  return IsValidContext(c) ? c : nullptr;
}

LONG DeviceSheetDestroy(UiContext* c) {
  FreeGlobal(&c->hPreviewLayout);
  FreeBitmapModule(c);
  FreeContext(c);
  return 1;
}

}  // namespace

// ---- Exports ------------------------------------------------------------------------------------------
LONG WINAPI DrvDocumentPropertySheets(PROPSHEETUI_INFO* pPSUIInfo, LPARAM lParam) {
  // Without an info record no sheet is wanted and lParam itself is the document header. With one,
  // the header comes in lParamInit and the meaning of lParam depends on the reason.
  if (pPSUIInfo == nullptr) {
    auto* header = reinterpret_cast<DOCUMENTPROPERTYHEADER*>(lParam);
    return header != nullptr ? DocumentPropertiesNoUi(header) : -1;
  }
  auto* h = reinterpret_cast<DOCUMENTPROPERTYHEADER*>(pPSUIInfo->lParamInit);
  if (h == nullptr) return -1;
  // Computed on each call but used on INIT alone. It needs permission and a mode that names the
  // user default; on version 5.0 permission is enough.
  const BOOL globalDefault =
      (h->fMode & DM_NOPERMISSION) == 0 && (IsWindows50() || (h->fMode & DM_USER_DEFAULT) != 0);
  UiContext* c = SheetContext(pPSUIInfo, h->hPrinter, h->pdmIn, globalDefault);
  if (c == nullptr) return -1;
  switch (pPSUIInfo->Reason) {
    case PROPSHEETUI_REASON_INIT: return DocumentSheetInit(pPSUIInfo, h, c);
    case PROPSHEETUI_REASON_GET_INFO_HEADER: FillInfoHeader(lParam, h->pszPrinterName, c); return 1;
    case PROPSHEETUI_REASON_SET_RESULT: return DocumentSheetSetResult(pPSUIInfo, h, c, lParam);
    case PROPSHEETUI_REASON_DESTROY: return DocumentSheetDestroy(c);
    // Other reasons get -1 and leave the context alone, to be freed at DESTROY.
    default: return -1;
  }
}

LONG WINAPI DrvDevicePropertySheets(PROPSHEETUI_INFO* pPSUIInfo, LPARAM lParam) {
  if (pPSUIInfo == nullptr) return -1;
  auto* h = reinterpret_cast<DEVICEPROPERTYHEADER*>(pPSUIInfo->lParamInit);
  if (h == nullptr) return -1;
  // The device header brings no DEVMODE, so null is passed for it, and permission alone asks for
  // the global default.
  UiContext* c = SheetContext(pPSUIInfo, h->hPrinter, nullptr, (h->Flags & DPS_NOPERMISSION) == 0);
  if (c == nullptr) return -1;
  switch (pPSUIInfo->Reason) {
    case PROPSHEETUI_REASON_INIT: return DeviceSheetInit(pPSUIInfo, h, c);
    case PROPSHEETUI_REASON_GET_INFO_HEADER: FillInfoHeader(lParam, h->pszPrinterName, c); return 1;
    case PROPSHEETUI_REASON_SET_RESULT: return DeviceSheetSetResult(pPSUIInfo, h, c, lParam);
    case PROPSHEETUI_REASON_DESTROY: return DeviceSheetDestroy(c);
    default: return -1;
  }
}

LONG WINAPI DrvDocumentProperties(HWND hWnd, HANDLE hPrinter, LPWSTR pDeviceName, PDEVMODEW pdmOutput,
                                  PDEVMODEW pdmInput, DWORD fMode) {
  // Without a mode or an output buffer the call is a question about the size needed.
  if (fMode == 0 || pdmOutput == nullptr) return kDocumentPropertiesSize;
  const LONG result = DoDocumentProperties(hWnd, hPrinter, pDeviceName, pdmOutput, pdmInput, fMode);
  // A positive result becomes IDOK and 0, a cancelled sheet, becomes IDCANCEL; a negative error
  // passes through unchanged.
  if (result > 0) return IDOK;
  if (result == 0) return IDCANCEL;
  return result;
}

// Adds the prompt and the copy to the mode itself, and folds cancel and error together into 0.
LONG WINAPI DrvAdvancedDocumentProperties(HWND hWnd, HANDLE hPrinter, LPWSTR pDeviceName, PDEVMODEW pdmOutput,
                                          PDEVMODEW pdmInput) {
  if (pdmOutput == nullptr) return kDocumentPropertiesSize;
  return DoDocumentProperties(hWnd, hPrinter, pDeviceName, pdmOutput, pdmInput, DM_ADVANCED | DM_PROMPT | DM_COPY) > 0
             ? 1
             : 0;
}

BOOL RunPrinterProperties(HWND hWnd, HANDLE hPrinter) {
  DEVICEPROPERTYHEADER header{DEVICEPROPERTYHEADER_SIZE, 0, hPrinter, nullptr};
  const DWORD one = 1;
  // Writing the value is itself the permission test. If it fails, the sheet opens with
  // DPS_NOPERMISSION and DeviceSheetSetResult writes nothing.
  if (SetPrinterDataW(hPrinter, u"Permission", REG_DWORD, reinterpret_cast<const BYTE*>(&one), sizeof one) !=
      ERROR_SUCCESS)
    header.Flags |= DPS_NOPERMISSION;
  DWORD result = 0;
  CallCommonPropertySheetUI(hWnd, reinterpret_cast<PFNPROPSHEETUI>(DrvDevicePropertySheets),
                            reinterpret_cast<LPARAM>(&header), &result);
  // DeviceSheetSetResult stores how the sheet was closed: CPSUI_OK is 1 and gives TRUE,
  // CPSUI_CANCEL is 0 and gives FALSE.
  return result != 0 ? TRUE : FALSE;
}

// ---- Services ---------------------------------------------------------------------------------------
LONG DoDocumentProperties(HWND hWnd, HANDLE hPrinter, LPWSTR pDeviceName, PDEVMODEW pdmOutput, PDEVMODEW pdmInput,
                          DWORD fMode) {
  // The sheet function gets this local back through lParamInit on each call; it stays valid
  // because CallCommonPropertySheetUI returns after the sheet has closed.
  DOCUMENTPROPERTYHEADER header{DOCUMENTPROPERTYHEADER_SIZE, 0, hPrinter, pDeviceName, pdmInput, pdmOutput, 0, fMode};
  if ((fMode & DM_PROMPT) == 0) return DocumentPropertiesNoUi(&header);
  DWORD result = 0;
  const LONG ran = CallCommonPropertySheetUI(hWnd, reinterpret_cast<PFNPROPSHEETUI>(DrvDocumentPropertySheets),
                                             reinterpret_cast<LPARAM>(&header), &result);
  // DocumentSheetInit sets the result to 0 and a later step changes it on OK alone, so closing the
  // sheet in another way reads as cancel.
  return ran < 0 ? -1 : static_cast<LONG>(result);
}

// Returns 1 when done, -1 without a context, and the size needed when mode or buffer is missing.
// With neither DM_UPDATE nor DM_COPY the context is still made and freed, but pdmOut is not
// touched.
LONG DocumentPropertiesNoUi(DOCUMENTPROPERTYHEADER* h) {
  h->cbOut = kDocumentPropertiesSize;
  if (h->fMode == 0 || h->pdmOut == nullptr) return kDocumentPropertiesSize;
  UiContext* c = CreateUiContext(h->hPrinter, h->pdmIn, FALSE);
  if (c == nullptr) return -1;
  if ((h->fMode & (DM_UPDATE | DM_COPY)) != 0) {
    ReadMonitorCalibration(&c->DevMode.priv);
    MergeCallerDevMode(&c->DevMode, h->pdmIn, h->pdmOut);
  }
  FreeContext(c);
  return 1;
}

// pdmOut must have room for a whole DRVDEVMODE, the size given to MergeDevModes. A caller whose
// private part is shorter than the driver's gets its own version, extra size and private bytes
// back: with 100 extra bytes in, the output again claims 100.
BOOL MergeCallerDevMode(const DRVDEVMODE* pWorking, const DEVMODEW* pdmIn, DEVMODEW* pdmOut) {
  const DWORD cbIn = pdmIn != nullptr ? DWORD(pdmIn->dmSize) + pdmIn->dmDriverExtra : 0;
  const BOOL merged = MergeDevModes(&pWorking->dm, sizeof(DRVDEVMODE), pdmIn, cbIn, pdmOut, sizeof(DRVDEVMODE));
  if (merged == TRUE && pdmIn != nullptr && pdmIn->dmDriverExtra < pWorking->dm.dmDriverExtra) {
    pdmOut->dmDriverVersion = pdmIn->dmDriverVersion;
    pdmOut->dmDriverExtra = pdmIn->dmDriverExtra;
    std::memmove(reinterpret_cast<BYTE*>(pdmOut) + pdmOut->dmSize,
                 reinterpret_cast<const BYTE*>(pdmIn) + pdmIn->dmSize, pdmIn->dmDriverExtra);
  }
  return merged;
}

// Picks decimal numbers out of the text, with other characters as separators, until a null, the
// end of cbText or a full array: "0,3;12" gives 0, 3 and 12. A null text gives an empty list.
void ParseDeviceList(UiContext* c, LPCWSTR pText, DWORD cbText) {
  if (c == nullptr) return;
  constexpr DWORD kMax = sizeof c->DeviceList / sizeof c->DeviceList[0];
  DWORD count = 0;
  const DWORD chars = pText != nullptr ? cbText / sizeof(WCHAR) : 0;
  DWORD pos = 0;
  while (pos < chars && pText[pos] != 0 && count < kMax) {
    if (pText[pos] < u'0' || pText[pos] > u'9') {
      ++pos;
      continue;
    }
    uint64_t value = 0;
    bool fits = true;
    for (; pos < chars && pText[pos] >= u'0' && pText[pos] <= u'9'; ++pos) {
      if (fits) value = value * 10 + DWORD(pText[pos] - u'0');
      // Past 32 bits the digits are still skipped but no longer added, so value cannot overflow
      // and the number is dropped whole: "4294967296" gives no entry, not a 0.
      if (value > 0xFFFFFFFFull) fits = false;
    }
    if (fits) c->DeviceList[count++] = static_cast<DWORD>(value);
  }
  c->cDeviceList = count;
}

// The default list serves when the value is missing, is not REG_SZ or does not fit the buffer, as
// GetPrinterDataW then fails. A stored string without digits gives an empty list, not the default.
void ReadDeviceList(UiContext* c) {
  static constexpr DWORD kDefault[] = {0, 1, 3, 4, 11, 12};
  WCHAR text[80] = {};
  DWORD type = 0, needed = 0;
  if (GetPrinterDataW(c->hPrinter, u"DeviceList32", &type, reinterpret_cast<LPBYTE>(text), sizeof text, &needed) ==
          ERROR_SUCCESS &&
      type == REG_SZ) {
    ParseDeviceList(c, text, needed < sizeof text ? needed : sizeof text);
    return;
  }
  std::memcpy(c->DeviceList, kDefault, sizeof kDefault);
  c->cDeviceList = sizeof kDefault / sizeof kDefault[0];
}

void ReadMonitorCalibration(PRIVDEVMODE* pPriv) {
  if (pPriv == nullptr) return;
  // Set first, so each early return below leaves the calibration marked missing; the last line
  // clears it once all values are in.
  pPriv->MonitorCalibMissing = 1;
  WCHAR path[MAX_PATH] = {};
  const UINT n = GetWindowsDirectoryW(path, MAX_PATH);
  // The appended text has 20 characters, so n may be 239 at most: 259 characters and the
  // terminator fill MAX_PATH.
  if (n == 0 || n + 20 >= MAX_PATH) return;
  lstrcatW(path, u"\\system\\qvmoncal.dat");
  HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  BYTE data[28] = {};
  DWORD read = 0;
  const BOOL ok = ReadFile(file, data, sizeof data, &read, nullptr);
  CloseHandle(file);
  // A short file or one with another mark is refused before a value is stored, so the fields are
  // not left half filled.
  if (!ok || read != sizeof data || std::memcmp(data, "QNMC", 4) != 0) return;
  for (int i = 0; i < 4; ++i) {
    // After the 4-byte mark come four words at bytes 4 to 11 and four 32-bit floats at 12 to 27,
    // low byte first: bytes 34 12 make 0x1234.
    pPriv->MonitorCalibValues[i] = WORD(data[4 + 2 * i] | data[5 + 2 * i] << 8);
    uint32_t bits = uint32_t(data[12 + 4 * i]) | uint32_t(data[13 + 4 * i]) << 8 | uint32_t(data[14 + 4 * i]) << 16 |
                    uint32_t(data[15 + 4 * i]) << 24;
    // Moves the bit pattern; an assignment would convert the integer's value instead.
    std::memcpy(&pPriv->MonitorCalibFloats[i], &bits, sizeof bits);
  }
  pPriv->MonitorCalibMissing = 0;
}

// Walks the first item's paper choices beside the description's papers and hides those in conflict
// with the current selections. If the selected choice is among them, the first free one takes its
// place and the DEVMODE follows. With no free choice the flags are set but the selection stays.
void MarkOptItemConflicts(UiContext* c, COMPROPSHEETUI* pTree) {
  if (c == nullptr || pTree == nullptr || pTree->pOptItem == nullptr || pTree->cOptItem == 0) return;
  OPTITEM& item = pTree->pOptItem[0];
  if (item.pOptType == nullptr || item.pOptType->pOptParam == nullptr) return;
  const DEVICEDESC* desc = c->pDesc;
  const DESCFEATURE* pageSize = DescPredefinedFeature(desc, DESC_PAGESIZE);
  const DESCFEATURE* papers = DescPredefinedFeature(desc, DESC_PAPER);
  if (pageSize == nullptr || papers == nullptr) return;
  DRVDEVMODE& w = c->DevMode;
  OPTPARAM* params = item.pOptType->pOptParam;
  const WORD count = item.pOptType->Count;
  int firstFree = -1;
  const char* freeKeyword = nullptr;
  // The choices follow the description's papers in order.
  const DESCOPTION* paper = DescFirstOption(desc, papers);
  for (WORD i = 0; i < count && paper != nullptr; ++i, paper = DescNextOption(desc, paper)) {
    const char* keyword = DescText(desc, paper->keyword);
    int option = -1;
    // A paper without a matching page size option cannot be tested; it is neither hidden nor taken
    // as the new selection.
    if (keyword == nullptr || DescFindOption(desc, DescFirstOption(desc, pageSize), keyword, &option) == nullptr)
      continue;
    const uint32_t conflict =
        DescFindConflict(desc, c->PrinterData.Selections, w.priv.DocSelections, pageSize->classIndex, option);
    if (conflict != 0) {
      params[i].Flags |= OPTPF_OVERLAY_WARNING_ICON | OPTPF_HIDE;
      params[i].lParam = static_cast<LPARAM>(conflict);
    } else if (firstFree < 0) {
      firstFree = i;
      freeKeyword = keyword;
    }
  }
  if (item.Sel < 0 || item.Sel >= count || (params[item.Sel].Flags & OPTPF_HIDE) == 0 || firstFree < 0) return;
  item.Sel = firstFree;
  // The paper is now named by number and form, so the flags for an explicit length and width go;
  // left set, they would still claim the old dimensions.
  w.dm.dmFields = (w.dm.dmFields | DM_PAPERSIZE | DM_FORMNAME) & ~DWORD(DM_PAPERLENGTH | DM_PAPERWIDTH);
  w.dm.dmPaperSize = static_cast<short>(params[firstFree].dwReserved[0]);
  w.priv.paper_NT = w.dm.dmPaperSize;
  // The form name field holds 31 characters and the terminator.
  constexpr size_t kFormChars = sizeof w.dm.dmFormName / sizeof(WCHAR);
  std::memset(w.dm.dmFormName, 0, sizeof w.dm.dmFormName);
  // Stops after 31 characters, and the cleared field supplies the terminator. The cast through
  // unsigned char keeps bytes above 127 from turning into large negative-based codes.
  for (size_t k = 0; k + 1 < kFormChars && freeKeyword[k] != 0; ++k)
    w.dm.dmFormName[k] = static_cast<WCHAR>(static_cast<unsigned char>(freeKeyword[k]));
  // The selections still describe the paper just replaced, so they are worked out again from the
  // form name.
  DevModeToFeatureSelections(&w.dm, DM_FORMNAME, desc);
}

// ---- The desktop program ------------------------------------------------------------------------
BOOL GetDeskAppDir(LPWSTR pDir, DWORD cbDir) {
  if (pDir == nullptr || cbDir < sizeof(WCHAR)) return FALSE;
  // From here on a failure leaves pDir empty, so the caller holds a full path or nothing.
  pDir[0] = 0;
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\qvdeskapp.exe", 0,
                    KEY_READ, &key) != ERROR_SUCCESS)
    return FALSE;
  DWORD type = 0, size = cbDir;
  const LSTATUS status = RegQueryValueExW(key, u"Path", nullptr, &type, reinterpret_cast<LPBYTE>(pDir), &size);
  RegCloseKey(key);
  const DWORD chars = cbDir / sizeof(WCHAR);
  // A value cut by the buffer names another folder: nothing of it is used.
  if (status != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ) || size / sizeof(WCHAR) > chars ||
      (size / sizeof(WCHAR) == chars && pDir[chars - 1] != 0)) {
    pDir[0] = 0;
    return FALSE;
  }
  // A registry string need not end in a null, so one is set: a 20-byte value gets it at index 10.
  pDir[size / sizeof(WCHAR) < chars ? size / sizeof(WCHAR) : chars - 1] = 0;
  // Accepts a drive path such as "C:\" or a network path with two leading backslashes. Expandable
  // strings are taken as they are, so one that starts with "%" fails here.
  const bool absolute = (pDir[0] != 0 && pDir[1] == u':' && pDir[2] == u'\\') || (pDir[0] == u'\\' && pDir[1] == u'\\');
  if (!absolute) {
    pDir[0] = 0;
    return FALSE;
  }
  return TRUE;
}

BOOL StartDeskApp(LPCWSTR pPrinterName, LPCWSTR pPortName, const PRIVDEVMODE*, LPCWSTR pFlag) {
  WCHAR dir[128] = {};
  if (!GetDeskAppDir(dir, sizeof dir)) return FALSE;
  // Trailing backslashes go, but a drive root keeps its three characters: "C:\App\" becomes
  // "C:\App", while "C:\" stays and gets no second backslash.
  int n = lstrlenW(dir);
  while (n > 3 && dir[n - 1] == u'\\') dir[--n] = 0;
  std::u16string program = std::u16string(dir) + (dir[n - 1] == u'\\' ? u"" : u"\\") + u"qvdeskapp.exe";
  std::u16string line = u"\"" + program + u"\" ";
  // For printer "P" on port "LPT1:" the arguments are "-P on LPT1:" with flag "-" and "P on LPT1:"
  // with another flag.
  if (pFlag != nullptr && lstrcmpW(pFlag, u"-") == 0) line += u"-";
  line += std::u16string(pPrinterName != nullptr ? pPrinterName : u"") + u" on " +
          (pPortName != nullptr ? pPortName : u"");
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESHOWWINDOW;
  startup.wShowWindow = SW_SHOWNORMAL;
  PROCESS_INFORMATION process{};
  // The program by its full path as the application name: no search.
  if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
    return FALSE;
  // Gives the program up to two seconds to become ready for input; the start counts as done
  // whatever the wait returns.
  WaitForInputIdle(process.hProcess, 2000);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return TRUE;
}

void StartDeskAppForPrinter(HANDLE hPrinter, const PRIVDEVMODE* pPriv) {
  DWORD needed = 0;
  // The call without a buffer is expected to fail and just reports the size.
  GetPrinterW(hPrinter, 2, nullptr, 0, &needed);
  if (needed == 0) return;
  auto* block = static_cast<LPBYTE>(GlobalAlloc(GPTR, needed));
  if (block == nullptr) {
    // Lack of memory is the one failure shown to the user here; the others end silently.
    WCHAR text[kMessageChars] = {}, caption[kMessageChars] = {};
    LoadStringW(g_hResourceModule, 20005, text, kMessageChars);
    LoadStringW(g_hResourceModule, 10300, caption, kMessageChars);
    MessageBoxW(nullptr, text, caption, MB_OK);
    return;
  }
  if (GetPrinterW(hPrinter, 2, block, needed, &needed)) {
    const auto* info = reinterpret_cast<const PRINTER_INFO_2W*>(block);
    // The name strings lie inside block, so it must not be freed before this call returns.
    StartDeskApp(info->pPrinterName, info->pPortName, pPriv,
                 pPriv != nullptr && pPriv->StatusMonitor != 0 ? u"+" : u"-");
  }
  GlobalFree(block);
}
