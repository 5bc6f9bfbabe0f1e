// Document and printer properties: the printer's configuration module,
// loaded in the calling process for the handle, runs its property sheets
// through the common property-sheet service, or answers without a user
// interface.
//
// The module exports a PrinterProperties of its own; the one here never
// calls it, and the module's entries are reached only by GetProcAddress.
#include "compstui/compstui.h"
#include "internal.h"
#include "spooler/winddiui.h"

using namespace qvspl;

namespace {

// The printer's name for the sheet's title when the caller names none.
std::u16string NameFor(const PrinterHandle& p, LPCWSTR given) { return given && *given ? given : p.name; }

}  // namespace

extern "C" {

LONG WINAPI DocumentPropertiesW(HWND hWnd, HANDLE hPrinter, LPWSTR pDeviceName, PDEVMODEW pDevModeOutput,
                                PDEVMODEW pDevModeInput, DWORD fMode) {
  PrinterHandle* p = LookupLive(hPrinter);
  if (!p) return -1;
  auto sheets = reinterpret_cast<PFNPROPSHEETUI>(CallerModuleEntry(p, "DrvDocumentPropertySheets"));
  if (!sheets) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return -1;
  }
  std::u16string name = NameFor(*p, pDeviceName);
  DOCUMENTPROPERTYHEADER header{};
  header.cbSize = DOCUMENTPROPERTYHEADER_SIZE;
  header.hPrinter = hPrinter;
  header.pszPrinterName = name.data();
  header.pdmIn = pDevModeInput;
  header.pdmOut = pDevModeOutput;
  header.cbOut = 0;
  header.fMode = fMode;
  if (!(fMode & DM_IN_PROMPT)) return sheets(nullptr, reinterpret_cast<LPARAM>(&header));
  DWORD result = 0;
  LONG ran = CommonPropertySheetUIW(hWnd, sheets, reinterpret_cast<LPARAM>(&header), &result);
  if (ran < 0) return -1;
  return ran == CPSUI_OK ? IDOK : IDCANCEL;
}

BOOL WINAPI PrinterProperties(HWND hWnd, HANDLE hPrinter) {
  PrinterHandle* p = LookupLive(hPrinter);
  if (!p) return FALSE;
  auto sheets = reinterpret_cast<PFNPROPSHEETUI>(CallerModuleEntry(p, "DrvDevicePropertySheets"));
  if (!sheets) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  std::u16string name = p->name;
  DEVICEPROPERTYHEADER header{};
  header.cbSize = DEVICEPROPERTYHEADER_SIZE;
  header.Flags = HasAdminAccess(*p) ? 0 : DPS_NOPERMISSION;
  header.hPrinter = hPrinter;
  header.pszPrinterName = name.data();
  DWORD result = 0;
  LONG ran = CommonPropertySheetUIW(hWnd, sheets, reinterpret_cast<LPARAM>(&header), &result);
  if (ran < 0) {
    if (GetLastError() == ERROR_SUCCESS) SetLastError(ERROR_GEN_FAILURE);
    return FALSE;
  }
  if (ran != CPSUI_OK) {
    SetLastError(ERROR_CANCELLED);
    return FALSE;
  }
  return TRUE;
}

}  // extern "C"
