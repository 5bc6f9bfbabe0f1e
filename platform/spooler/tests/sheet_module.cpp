// A configuration module with property sheets for the tests: a document
// sheet and a device sheet of one page each, a no-UI answer, and a
// PrinterProperties of its own that the spooler's must never reach. What it
// saw is kept in process memory (the module runs in the caller's process),
// read through QvSheetModuleLog.
#include "compstui/compstui.h"
#include "spooler/winddiui.h"
#include "spooler/winspool.h"
#include "sheet_module.h"
#include "user/dlgbuild.h"

namespace {

SheetModuleLog g_log;

struct Sheet {
  PFNCOMPROPSHEET service = nullptr;
  HANDLE handle = nullptr, page = nullptr;
  QvDialogBuilder page1{u"Page", 0, 0, 120, 60, WS_CHILD | DS_SETFONT};
  PROPSHEETPAGEW record{};
};
Sheet* g_sheet = nullptr;

INT_PTR CALLBACK PageProc(HWND page, UINT msg, WPARAM, LPARAM lp) {
  if (msg == WM_INITDIALOG) return TRUE;
  if (msg != WM_NOTIFY || reinterpret_cast<PSHNOTIFY*>(lp)->hdr.code != PSN_APPLY) return FALSE;
  g_sheet->service(g_sheet->page, CPSFUNC_SET_RESULT, reinterpret_cast<LPARAM>(g_sheet->page), CPSUI_OK);
  SetWindowLongPtrW(page, DWLP_MSGRESULT, PSNRET_NOERROR);
  return TRUE;
}

// The reasons both sheets share; `apply` runs on SET_RESULT.
template <typename Apply>
LONG RunSheet(PROPSHEETUI_INFO* info, LPARAM lParam, LPWSTR title, Apply apply) {
  switch (info->Reason) {
    case PROPSHEETUI_REASON_INIT: {
      g_sheet = new Sheet;
      g_sheet->service = info->pfnComPropSheet;
      g_sheet->handle = info->hComPropSheet;
      PROPSHEETPAGEW& r = g_sheet->record;
      r.dwSize = PROPSHEETPAGEW_SIZE;
      r.dwFlags = PSP_DLGINDIRECT | PSP_USETITLE;
      r.pResource = g_sheet->page1.Template();
      r.pszTitle = u"Page";
      r.pfnDlgProc = PageProc;
      g_sheet->page = reinterpret_cast<HANDLE>(
          g_sheet->service(g_sheet->handle, CPSFUNC_ADD_PROPSHEETPAGEW, reinterpret_cast<LPARAM>(&r), 0));
      info->UserData = reinterpret_cast<ULONG_PTR>(g_sheet);
      return g_sheet->page ? 1 : -1;
    }
    case PROPSHEETUI_REASON_GET_INFO_HEADER:
      reinterpret_cast<PROPSHEETUI_INFO_HEADER*>(lParam)->pTitle = title;
      return 1;
    case PROPSHEETUI_REASON_SET_RESULT:
      ++g_log.setResults;
      info->Result = reinterpret_cast<SETRESULT_INFO*>(lParam)->Result;
      if (info->Result == CPSUI_OK) apply();
      return 1;
    case PROPSHEETUI_REASON_DESTROY:
      delete g_sheet;
      g_sheet = nullptr;
      return 1;
  }
  return -1;
}

}  // namespace

QV_EXPORT SheetModuleLog* QvSheetModuleLog() { return &g_log; }

QV_EXPORT LONG DrvDocumentPropertySheets(PROPSHEETUI_INFO* info, LPARAM lParam) {
  auto* header = reinterpret_cast<DOCUMENTPROPERTYHEADER*>(info ? info->lParamInit : lParam);
  if (!header) return -1;
  g_log.document = *header;
  if (!info) {
    ++g_log.noUiCalls;
    if (header->fMode == 0 || !header->pdmOut) return 4004;
    if (header->fMode & DM_COPY) header->pdmOut->dmCopies = 3;
    return 1;
  }
  return RunSheet(info, lParam, header->pszPrinterName, [header] {
    if (header->pdmOut && (header->fMode & (DM_COPY | DM_UPDATE))) header->pdmOut->dmCopies = 7;
  });
}

QV_EXPORT LONG DrvDevicePropertySheets(PROPSHEETUI_INFO* info, LPARAM lParam) {
  auto* header = info ? reinterpret_cast<DEVICEPROPERTYHEADER*>(info->lParamInit) : nullptr;
  if (!header) return -1;
  g_log.deviceFlags = header->Flags;
  return RunSheet(info, lParam, header->pszPrinterName, [] {});
}

// The module's own export of the name the spooler also has.
QV_EXPORT BOOL PrinterProperties(HWND, HANDLE) {
  ++g_log.ownPrinterProperties;
  return FALSE;
}
