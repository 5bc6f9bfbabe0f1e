// UiContext creation: the per-sheet record with the printer, its description,
// the working DEVMODE and the printer-wide settings; the pages' option lists
// and small lookups; the description's papers as printer forms.
#include "core/uicontext.h"

#include <cstring>
#include <string>
#include <vector>

#include "core/adminstores.h"
#include "core/desc.h"
#include "core/devmode_defaults.h"
#include "core/entrypoints.h"
#include "core/forms.h"
#include "core/module.h"
#include "core/settings_ini.h"
#include "core/textconv.h"
#include "core/usersettings.h"
#include "spooler/winspool.h"
#include "win32/memory.h"
#include "win32/modules.h"
#include "win32/profile.h"
#include "win32/registry.h"
#include "win32/strings.h"
#include "win32/system.h"

namespace {

constexpr WCHAR kFormsValue[] = u"Forms?";

// Null text becomes an empty string, so a null result means that the allocation failed.
LPWSTR HeapCopy(HANDLE heap, LPCWSTR text) {
  const size_t n = std::char_traits<char16_t>::length(text != nullptr ? text : u"") + 1;
  auto* copy = static_cast<LPWSTR>(HeapAlloc(heap, HEAP_ZERO_MEMORY, n * sizeof(WCHAR)));
  if (copy != nullptr && text != nullptr) std::memcpy(copy, text, n * sizeof(WCHAR));
  return copy;
}

// A count of zero still allocates one element, so callers can treat null as a failed allocation.
template <class T>
T* HeapArray(HANDLE heap, DWORD count) {
  return static_cast<T*>(HeapAlloc(heap, HEAP_ZERO_MEMORY, (count != 0 ? count : 1) * sizeof(T)));
}

DWORD DwordOr(HANDLE printer, LPCWSTR name, DWORD missing, BOOL dwordType = FALSE) {
  DWORD value = 0;
  return ReadPrinterDataDword(printer, name, &value, dwordType) ? value : missing;
}

// Leaves dmSize unchecked; callers that cast to DRVDEVMODE compare it as well.
bool IsCurrentDrvDevMode(const DEVMODEW* dm, WORD driverExtra) {
  return dm != nullptr && dm->dmSpecVersion == kDrvSpecVersion && dm->dmDriverExtra == driverExtra;
}

// A printer default is read by every user: it never keeps a Secure Print PIN.
void DropStoredPin(DRVDEVMODE* d) { d->priv.MopyPin = -1; }

// The length handed on comes from the header of dm, so dmSize and dmDriverExtra must describe
// memory that is really there. A null dm leaves the working DEVMODE as it is.
void Merge(UiContext* c, const DEVMODEW* dm) {
  if (dm == nullptr) return;
  MergeAndValidateDevMode(&c->DevMode, dm, DWORD(dm->dmSize) + dm->dmDriverExtra, c->pDesc, c->hPrinter,
                          &c->ProcessorInfo);
}

// The context lives in its own heap, so the handle is copied out first. Destroying the heap frees
// the context with its strings and lists; the description is held outside it and needs its own
// release, which must come before c is gone.
void Destroy(UiContext* c) {
  HANDLE heap = c->hHeap;
  if (c->pDesc != nullptr) ReleaseDeviceDescription(c->pDesc);
  HeapDestroy(heap);
}

// The values of one feature's options in the context's heap.
bool IntList(UiContext* c, unsigned feature, DWORD* count, LPLONG* values) {
  *count = GetDescriptionIntList(nullptr, c->pDesc, feature);
  *values = nullptr;
  // No options counts as success, with a null list; false is kept for a failed allocation.
  if (*count == 0) return true;
  *values = HeapArray<LONG>(c->hHeap, *count);
  if (*values == nullptr) return false;
  GetDescriptionIntList(*values, c->pDesc, feature);
  return true;
}

// Windows NT 6.0 or later: the colour system exists.
bool IsWindows6OrLaterSystem() {
  OSVERSIONINFOW version{};
  version.dwOSVersionInfoSize = sizeof version;
  return GetVersionExW(&version) && version.dwMajorVersion > 5;
}

}  // namespace

// Returns null when the heap, the description, the printer information or the printer data record
// cannot be had. The working DEVMODE is built in layers: the driver defaults, then the printer's
// default, then pDevMode. hPrinter is stored as given and must stay open while the context uses
// it.
UiContext* CreateUiContext(HANDLE hPrinter, const DEVMODEW* pDevMode, BOOL bRefresh) {
  // A maximum size of 0 lets the heap grow as the lists are added.
  HANDLE heap = HeapCreate(0, 8192, 0);
  if (heap == nullptr) return nullptr;
  auto* c = static_cast<UiContext*>(HeapAlloc(heap, HEAP_ZERO_MEMORY, sizeof(UiContext)));
  if (c == nullptr) {
    HeapDestroy(heap);
    return nullptr;
  }
  c->pSelf = c->pSelfEnd = c;
  c->hHeap = heap;
  c->hPrinter = hPrinter;

  const DWORD one = 1;
  // A trial write finds out whether this handle may change printer data; SyncAdminRecord below
  // runs only if it succeeded.
  c->bPrinterDataWritable =
      SetPrinterDataW(hPrinter, u"SAVE", REG_DWORD, reinterpret_cast<const BYTE*>(&one), sizeof one) == ERROR_SUCCESS;

  c->pDesc = GetDeviceDescription(hPrinter, TRUE);
  if (c->pDesc == nullptr) {
    HeapDestroy(heap);
    return nullptr;
  }
  LPBYTE infoBlock = FetchPrinterInfo(hPrinter, 2);
  // info points into infoBlock, so whatever must outlast the block is copied, and every use of
  // info has to come before GlobalFree below.
  const auto* info = reinterpret_cast<const PRINTER_INFO_2W*>(infoBlock);
  if (info == nullptr || (c->pDriverName = HeapCopy(heap, info->pDriverName)) == nullptr ||
      (c->pPrinterName = HeapCopy(heap, info->pPrinterName)) == nullptr) {
    if (infoBlock != nullptr) GlobalFree(infoBlock);
    Destroy(c);
    return nullptr;
  }
  CopyWideZeroFill(c->PortName, info->pPortName != nullptr ? info->pPortName : u"", kPortNameChars);

  c->DeviceType = static_cast<BYTE>(DwordOr(hPrinter, u"DeviceType", 0));
  c->PageFeatureMask = c->DeviceType == 1 ? 0x9C00 : 0x1C00;
  c->OptionTray = DwordOr(hPrinter, u"OptionTray", 1);
  c->bRemotePrinter = IsRemotePrinter(info);
  WCHAR separator[2] = {};
  // Room for one character and the terminator; 0 marks a separator that could not be loaded.
  c->DecimalSeparator = LoadStringW(g_hResourceModule, 20072, separator, 2) > 0 ? separator[0] : 0;
  c->pHelpFile = GetDriverHelpFile(hPrinter, heap);
  GetProcessorInfo(hPrinter, &c->ProcessorInfo, info);

  BuildDefaultDevMode(&c->DevMode, c->pDriverName, c->pDesc, IsMetricLocale(), hPrinter, &c->ProcessorInfo);
  // At this point the working DEVMODE holds just the built defaults, and these are what gets
  // stored as the new printer default. After a replacement info->pDevMode still shows the old
  // default, so it is not merged.
  const bool replaced =
      bRefresh && !c->bRemotePrinter && RefreshGlobalDefaultDevMode(hPrinter, c->pDesc, &c->DevMode.dm, info);
  if (!replaced) Merge(c, info->pDevMode);
  Merge(c, pDevMode);

  ApplyFastMonitorSettings(hPrinter, &c->DevMode, info, c->pDesc);
  // Runs after both merges, because they can change QPS and the other settings it works from.
  if (c->DevMode.priv.QPS) BuildOutputBlock(&c->DevMode.dm, &c->DevMode.priv, hPrinter, &c->ProcessorInfo);
  GlobalFree(infoBlock);
  info = nullptr;

  PAPERFORM form{};
  GetPaperSizeInfo(hPrinter, &c->DevMode.dm, &form, c->pDesc);
  AddDescriptionForms(hPrinter, c->pDesc);

  PRIVDEVMODE& p = c->DevMode.priv;
  WCHAR name[64] = {};
  DWORD size = 33;
  if (GetComputerNameW(name, &size)) CopyWideZeroFill(p.MopyComputer, name, 33);
  // GetComputerNameW changed size to the name's length, so it is set again. A user name that does
  // not fit in 64 characters makes the call fail, and the field keeps its merged value.
  size = 64;
  if (GetUserNameW(name, &size)) CopyWideZeroFill(p.JobBlock.DefaultUserName, name, 64);

  WCHAR watermarkIni[MAX_PATH];
  GetWatermarkIniPath(watermarkIni);
  // Another trial write: it shows whether the watermark INI can be changed. If it can, the
  // selection starts at -1; otherwise the number from the DEVMODE is used.
  c->bWatermarkIniWritable = WritePrivateProfileStringW(u"SAVE", u"SAVE", u"1", watermarkIni) ? 1 : 0;
  c->WatermarkSelection = c->bWatermarkIniWritable ? SHORT(-1) : SHORT(p.WatermarkNumber);
  c->bReserved = 0;

  WCHAR settingsIni[MAX_PATH];
  c->ModelFeatures =
      GetSettingsIniPath(hPrinter, settingsIni) ? GetPrivateProfileIntW(u"MultiModelSect", u"ModelFeatures", 0, settingsIni)
                                                : 0;

  if (c->bPrinterDataWritable) SyncAdminRecord(hPrinter);
  LoadAdminLock(c);

  // Set after the merges, so the printer's own state replaces what a stored or passed DEVMODE
  // carried. For UnitDuplex that holds in one direction: bit 0 is switched on here but not
  // cleared.
  p.Accessories = DwordOr(hPrinter, u"ACC", 0);
  p.MopyCodePage = GetACP();
  if (DwordOr(hPrinter, u"UnitDuplex", 0, TRUE) != 0) p.UnitDuplex |= 1;

  PPRINTERDATA record = ReadPrinterDataRecord(hPrinter, c->pDesc);
  if (record == nullptr) {
    Destroy(c);
    return nullptr;
  }
  std::memcpy(&c->PrinterData, record, sizeof(PRINTERDATA));
  // Version and size are set after the copy, so the context's record carries these values whatever
  // the stored one held.
  c->PrinterData.wVersion = 0x103;
  c->PrinterData.wSize = sizeof(PRINTERDATA);
  GlobalFree(record);

  c->bColorSystem = DwordOr(hPrinter, u"WCS", 0, TRUE) == 1 && IsWindows6OrLaterSystem();
  return c;
}

// Fills the lists in the context's heap. On FALSE some may already be filled; they are freed with
// the context.
BOOL BuildOptionLists(UiContext* c) {
  if (c == nullptr || c->pDesc == nullptr) return FALSE;
  DWORD cForms = 0;
  LPBYTE forms = FetchForms(c->hPrinter, &cForms);
  if (forms == nullptr) return FALSE;
  // The forms themselves are not used; the call checks that the printer reports at least one.
  GlobalFree(forms);
  if (cForms == 0) return FALSE;

  const DEVICEDESC* desc = c->pDesc;
  HANDLE heap = c->hHeap;
  // Each list is asked for twice: without buffers to get the count, then again to fill arrays of
  // that size.
  c->cPapers = GetPaperList(desc, nullptr, nullptr, nullptr, nullptr);
  c->pPaperNames = HeapArray<WCHAR>(heap, c->cPapers * kPaperNameChars);
  c->pPaperNumbers = HeapArray<WORD>(heap, c->cPapers);
  c->pPaperPairs = HeapArray<BYTE>(heap, c->cPapers * 2);
  if (c->pPaperNames == nullptr || c->pPaperNumbers == nullptr || c->pPaperPairs == nullptr) return FALSE;
  GetPaperList(desc, c->pPaperNames, c->pPaperNumbers, nullptr, &c->DevMode.priv);

  // Read once, so that counting and filling the bin names work from the same accessories and the
  // array fits.
  const DWORD accessories = DwordOr(c->hPrinter, u"ACC", 0);
  c->cBins = GetBinNames(nullptr, desc, accessories);
  c->pBinNames = HeapArray<WCHAR>(heap, c->cBins * kBinNameChars);
  c->cResolutions = GetResolutionList(nullptr, desc);
  c->pResolutions = HeapArray<LONG>(heap, c->cResolutions * 2);
  if (c->pBinNames == nullptr || c->pResolutions == nullptr) return FALSE;
  GetBinNames(c->pBinNames, desc, accessories);
  GetResolutionList(c->pResolutions, desc);

  // Stops at the first list whose allocation fails.
  return IntList(c, DESC_MEDIATYPE, &c->cMediaType, &c->pMediaType) &&
                 IntList(c, DESC_MULTIPLEPAGE, &c->cMultiPage, &c->pMultiPage) &&
                 IntList(c, DESC_TONERSAVEMODE, &c->cTonerSave, &c->pTonerSave) &&
                 IntList(c, DESC_PAGEPROTECT, &c->cPageProtect, &c->pPageProtect) &&
                 IntList(c, DESC_HRC, &c->cHrc, &c->pHrc)
             ? TRUE
             : FALSE;
}

// Replaces the printer's global default when its spec version or private size differs from the
// current ones. A missing or current default is left alone, and 1 is returned only after a
// successful write.
BOOL RefreshGlobalDefaultDevMode(HANDLE hPrinter, const DEVICEDESC*, const DEVMODEW* pDevMode,
                                 const PRINTER_INFO_2W* pInfo) {
  if (pDevMode == nullptr || pInfo == nullptr || pInfo->pPrinterName == nullptr) return 0;
  LPBYTE block = FetchPrinterInfo(hPrinter, 8);
  if (block == nullptr) return 0;
  const DEVMODEW* global = reinterpret_cast<const PRINTER_INFO_8W*>(block)->pDevMode;
  // Decided before the block is freed, because global points into it.
  const bool stale = global != nullptr && !IsCurrentDrvDevMode(global, pDevMode->dmDriverExtra);
  GlobalFree(block);
  if (!stale) return 0;
  PRINTER_DEFAULTSW defaults{nullptr, nullptr, PRINTER_ALL_ACCESS};
  HANDLE full = nullptr;
  // Opens its own handle with full access, since the caller's may have fewer rights. A user
  // without them gets 0 here and nothing changes.
  if (!OpenPrinterW(pInfo->pPrinterName, &full, &defaults)) return 0;
  // The DEVMODE as given, without a PIN where it is the driver's own.
  std::vector<BYTE> copy(DWORD(pDevMode->dmSize) + pDevMode->dmDriverExtra);
  std::memcpy(copy.data(), pDevMode, copy.size());
  auto* written = reinterpret_cast<DEVMODEW*>(copy.data());
  // Both sizes must match before the cast, or MopyPin would lie at the wrong place.
  if (IsCurrentDrvDevMode(written, kPrivDevModeSize) && written->dmSize == kPublicDevModeSize)
    DropStoredPin(reinterpret_cast<DRVDEVMODE*>(written));
  PRINTER_INFO_8W info8{written};
  BOOL stored = SetPrinterW(full, 8, reinterpret_cast<LPBYTE>(&info8), 0);
  // The copy holds a user's settings, so it is wiped before the vector gives its memory back.
  SecureZeroMemory(copy.data(), copy.size());
  ClosePrinter(full);
  return stored ? 1 : 0;
}

// Writes the admin lock's settings into the default of a local printer. A DEVMODE with another
// version or size is left alone, since it cannot be copied as a DRVDEVMODE.
void ApplyAdminLockToPrinterDefault(HANDLE hPrinter) {
  LPBYTE block = FetchPrinterInfo(hPrinter, 2);
  if (block == nullptr) return;
  auto* info = reinterpret_cast<PRINTER_INFO_2W*>(block);
  if (!IsRemotePrinter(info) && IsCurrentDrvDevMode(info->pDevMode, kPrivDevModeSize) &&
      info->pDevMode->dmSize == kPublicDevModeSize) {
    // A temporary context for LoadAdminLock: apart from the printer handle and the DEVMODE, its
    // fields are zero.
    auto* work = static_cast<UiContext*>(GlobalAlloc(GPTR, sizeof(UiContext)));
    if (work != nullptr) {
      work->hPrinter = hPrinter;
      std::memcpy(&work->DevMode, info->pDevMode, sizeof(DRVDEVMODE));
      if (LoadAdminLock(work)) {
        DropStoredPin(&work->DevMode);
        // Copied back into the fetched block, so that the level 2 write sends the other printer
        // fields back as they were read.
        std::memcpy(info->pDevMode, &work->DevMode, sizeof(DRVDEVMODE));
        // Level 2 needs the right to administer the printer. If it is refused, level 9 stores the
        // DEVMODE as the current user's default instead.
        if (!SetPrinterW(hPrinter, 2, block, 0)) {
          PRINTER_INFO_9W info9{info->pDevMode};
          SetPrinterW(hPrinter, 9, reinterpret_cast<LPBYTE>(&info9), 0);
        }
      }
      GlobalFree(work);
    }
  }
  GlobalFree(block);
}

BOOL IsSaveSettingEnabled(HANDLE hPrinter) {
  WCHAR path[MAX_PATH];
  if (!GetSettingsIniPath(hPrinter, path)) return 0;
  return GetPrivateProfileIntW(kIniDefaultSetting, u"SaveSetting", 0, path) != 0 ? 1 : 0;
}

// Maps an option name, in any letter case, to its printer data value. Example: "qps" reads
// "DEFQPS" and gives 2 if that is absent. A null argument or an unknown name gives 0xFFFFFFFF.
DWORD GetInstallOption(const UiContext* pContext, LPCWSTR pKey) {
  if (pContext == nullptr || pKey == nullptr) return 0xFFFFFFFFu;
  static constexpr struct {
    const char16_t* key;
    const char16_t* value;
    DWORD missing;
  } kOptions[] = {
      {u"WebUpdate", u"WU", 3},         {u"SolutionCenter", u"QSC", 3}, {u"VxDPrinterStatus", u"DEFSTSMON", 1},
      {u"QPS", u"DEFQPS", 2},           {u"PrinterMemory", u"DEFRAM", 0}, {u"Accessories", u"DEFACC", 0},
  };
  for (const auto& o : kOptions)
    if (lstrcmpiW(o.key, pKey) == 0) return DwordOr(pContext->hPrinter, o.value, o.missing);
  return 0xFFFFFFFFu;
}

// Prefers a non-empty translation, then the keyword, then an empty string. AnsiToWide cuts the
// name to 31 characters and a terminator.
void DescriptionFormName(const DEVICEDESC* pDesc, const DESCOPTION* pOption, WCHAR name[32]) {
  const char* translation = DescText(pDesc, pOption->translation);
  const char* text = translation != nullptr && *translation != 0 ? translation : DescText(pDesc, pOption->keyword);
  AnsiToWide(name, text != nullptr ? text : "", 32);
}

// The result is 1 on every path, so it does not tell whether forms were added. A non-zero "Forms?"
// value skips the work on later calls.
BOOL AddDescriptionForms(HANDLE hPrinter, const DEVICEDESC* pDesc) {
  DWORD state = 0;
  if (ReadPrinterDataDword(hPrinter, kFormsValue, &state, FALSE) && state != 0) return 1;
  const DESCFEATURE* pageSize = DescPredefinedFeature(pDesc, DESC_PAGESIZE);
  if (pageSize == nullptr) return 1;
  bool all = true;
  // Shorter options do not hold a full DESCPAGESIZE and must not be read as one. The loop is then
  // skipped and "Forms?" is still written.
  if (pageSize->optionSize >= sizeof(DESCPAGESIZE)) {
    for (const DESCOPTION* o = DescFirstOption(pDesc, pageSize); o != nullptr; o = DescNextOption(pDesc, o)) {
      const auto* size = reinterpret_cast<const DESCPAGESIZE*>(o);
      // An option without a fixed size cannot become a form.
      if (size->width == 0 || size->height == 0) continue;
      WCHAR name[32];
      DescriptionFormName(pDesc, o, name);
      FORM_INFO_1W form{};
      form.Flags = FORM_PRINTER;
      form.pName = name;
      // Form sizes are in thousandths of a millimetre, and the imageable area below covers the
      // whole sheet.
      form.Size.cx = FixedPointToMicrons(size->width);
      form.Size.cy = FixedPointToMicrons(size->height);
      form.ImageableArea = {0, 0, form.Size.cx, form.Size.cy};
      // A form of that name is there already; any other refusal (no right to
      // add forms) leaves "Forms?" unwritten, so that a later call tries again.
      if (!AddFormW(hPrinter, 1, reinterpret_cast<LPBYTE>(&form)) && GetLastError() != ERROR_FILE_EXISTS) all = false;
    }
  }
  if (!all) return 1;
  const DWORD added = 2;
  SetPrinterDataW(hPrinter, kFormsValue, REG_DWORD, reinterpret_cast<const BYTE*>(&added), sizeof added);
  return 1;
}
