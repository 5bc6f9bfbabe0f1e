// The driver event (removal of the driver) and the printer upgrade: what the
// driver left beside its files goes, and a printer's records and forms are
// brought up to the present driver.
#include <string_view>

#include "core/desc.h"
#include "core/events.h"
#include "core/forms.h"
#include "core/module.h"
#include "core/printerdata.h"
#include "core/uicontext.h"
#include "spooler/winspool.h"
#include "win32/files.h"
#include "win32/memory.h"
#include "win32/modules.h"
#include "win32/registry.h"

namespace {

// Cleans up after a removed driver and brings a printer forward to the present one. DrvDriverEvent
// acts on deletion alone: it removes the description cache and has the color library drop its
// images. DrvUpgradePrinter opens the printer, gets its description and then, under the module
// lock, refreshes first the forms, next the data record and last the tray table. The two entry
// points do not depend on each other.
constexpr WCHAR kFormsValue[] = u"Forms?";

// The compiled description's cache beside the driver's data file, deleted
// when it can be opened for reading.
void DeleteDescriptionCache(LPCWSTR dataFile) {
  WCHAR cache[MAX_PATH];
  if (dataFile == nullptr || !GetDescriptionCachePath(dataFile, cache)) return;
  // The open only tests that the file can be reached. The handle is closed before the delete,
  // since Windows keeps a deleted file until its last handle is gone.
  HANDLE file = CreateFileW(cache, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  CloseHandle(file);
  DeleteFileW(cache);
}

}  // namespace

void ReleaseColorLibraryImages(HMODULE hColorLibrary) {
  if (hColorLibrary == nullptr) return;
  using InitFn = int(WINAPI*)(LPCSTR maker, LPCSTR model, LPCSTR series, DWORD* handle);
  using DeleteFn = int(WINAPI*)(DWORD handle, int kind);
  using ExitFn = int(WINAPI*)(DWORD handle);
  auto init = reinterpret_cast<InitFn>(GetProcAddress(hColorLibrary, "pmsInitPMSMan"));
  if (init == nullptr) return;
  DWORD handle = 0;
  // A negative result counts as failure and ends the work. Otherwise the handle filled in here is
  // passed to both later calls, and the exit call has to come last.
  if (init("Quendel", "KR-7300ZE", "QZ07", &handle) < 0) return;
  if (auto drop = reinterpret_cast<DeleteFn>(GetProcAddress(hColorLibrary, "pmsDeleteBmp"))) drop(handle, 4);
  if (auto exit = reinterpret_cast<ExitFn>(GetProcAddress(hColorLibrary, "pmsExitPMSMan"))) exit(handle);
}

void RefreshFormsOnUpgrade(HANDLE hPrinter, const DEVICEDESC* pDesc) {
  DWORD state = 0;
  // A failed read counts as zero, and zero keeps the loop below from deleting any form.
  if (!ReadPrinterDataDword(hPrinter, kFormsValue, &state, FALSE)) state = 0;
  const DESCFEATURE* pageSize = DescPredefinedFeature(pDesc, DESC_PAGESIZE);
  if (pageSize == nullptr) return;
  DWORD count = 0;
  LPBYTE block = FetchForms(hPrinter, &count);
  if (block == nullptr) return;
  const auto* forms = reinterpret_cast<const FORM_INFO_1W*>(block);
  bool userForms = false;
  for (DWORD i = 0; i < count; ++i) userForms = userForms || forms[i].Flags == FORM_USER;

  bool deleted = false;
  if (state != 0 && userForms) {
    for (const DESCOPTION* o = DescFirstOption(pDesc, pageSize); o != nullptr; o = DescNextOption(pDesc, o)) {
      WCHAR name[32];
      DescriptionFormName(pDesc, o, name);
      for (DWORD i = 0; i < count; ++i) {
        // The flags must be exactly FORM_USER, so a built-in or printer form of the same name
        // stays. The name comparison is exact, including case.
        if (forms[i].Flags != FORM_USER || forms[i].pName == nullptr || std::u16string_view(forms[i].pName) != name)
          continue;
        if (DeleteFormW(hPrinter, forms[i].pName)) {
          deleted = true;
          state = 0;
        }
      }
    }
  }
  // State is already 0 here, because each successful deletion clears it. The description's forms
  // are added only now, when the user forms that held their names are gone.
  if (deleted) {
    SetPrinterDataW(hPrinter, kFormsValue, REG_DWORD, reinterpret_cast<const BYTE*>(&state), sizeof state);
    AddDescriptionForms(hPrinter, pDesc);
  }
  // The form names compared above point into this block, so it is freed last.
  GlobalFree(block);
}

BOOL WINAPI DrvDriverEvent(DWORD dwDriverEvent, DWORD dwLevel, LPBYTE pDriverInfo, LPARAM) {
  if (dwDriverEvent != DRIVER_EVENT_DELETE || (dwLevel != 2 && dwLevel != 3) || pDriverInfo == nullptr) return 1;
  // Levels 2 and 3 start alike: the data file stands at the same place.
  DeleteDescriptionCache(reinterpret_cast<const DRIVER_INFO_2W*>(pDriverInfo)->pDataFile);
  ReleaseColorLibraryImages(g_hFontModule);
  return 1;
}

BOOL WINAPI DrvUpgradePrinter(DWORD dwLevel, LPBYTE pDriverUpgradeInfo) {
  const auto* info = reinterpret_cast<const DRIVER_UPGRADE_INFO_1*>(pDriverUpgradeInfo);
  PRINTER_DEFAULTSW full{nullptr, nullptr, PRINTER_ALL_ACCESS};
  HANDLE printer = nullptr;
  // The level and the pointers are tested before the open uses them. A failed open is reported
  // with the same error code as a bad argument.
  if (dwLevel != 1 || info == nullptr || info->pPrinterName == nullptr ||
      !OpenPrinterW(info->pPrinterName, &printer, &full)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  DEVICEDESC* desc = GetDeviceDescription(printer, FALSE);  // a stale cache is compiled again
  if (desc == nullptr) {
    ClosePrinter(printer);
    return FALSE;
  }
  EnterModuleLock();
  RefreshFormsOnUpgrade(printer, desc);
  // The tray table is upgraded only when the record refresh returned 1, and success needs both.
  const BOOL upgraded = RefreshPrinterDataRecord(printer, desc) == 1 && UpgradeTrayFormTable(printer) == 1;
  LeaveModuleLock();
  ReleaseDeviceDescription(desc);
  ClosePrinter(printer);
  return upgraded;
}
