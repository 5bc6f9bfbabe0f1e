// The thin pages of the sheets (the Advanced page is advanced_page.cpp): each keeps
// its UiContext, exports the settings INI's defaults and reports OK to the
// sheet on apply, and answers help.
#include <cstring>

#include "core/printerdata.h"
#include "core/settings_ini.h"
#include "pages/sheet.h"
#include "pages/toolkit.h"
#include "spooler/winspool.h"
#include "user/htmlhelp.h"
#include "win32/registry.h"
#include "win32/strings.h"

namespace {

enum class Page { kBasic, kAdvanced, kAccessories, kSupport };

UiContext* PageContext(HWND hDlg) { return reinterpret_cast<UiContext*>(GetWindowLongPtrW(hDlg, DWLP_USER)); }

// The help window a page opened (one page of each kind exists at a time);
// the page closes every help window when it goes.
HWND g_hPageHelp[4];

void KeepHelp(Page page, HWND help) {
  if (help != nullptr) g_hPageHelp[static_cast<int>(page)] = help;
}

// The page's handle in the sheet: the Accessories page is the device
// sheet's only page there.
HANDLE PageHandle(const UiContext* c, Page page) {
  if (page == Page::kAccessories && c->hDevicePage != nullptr) return c->hDevicePage;
  return c->hPages[static_cast<int>(page)];
}

DWORD PageHelpContext(const UiContext* c, Page page) {
  switch (page) {
    case Page::kBasic: return 0x1000;
    case Page::kAdvanced: return 0x2000;  // advanced_page.cpp answers its own help
    case Page::kAccessories: return 0x3000;
    case Page::kSupport: return 0x4000;
  }
  return 0;
}

// The settings INI's defaults, written while [Default Setting]
// "SaveSetting" allows it.
void ExportIniDefaults(const UiContext* c, HWND hDlg) {
  WCHAR ini[MAX_PATH] = {};
  if (!GetSettingsIniPath(c->hPrinter, ini)) return;
  WCHAR section[MAX_PATH] = {};
  GetPrinterSectionName(c, section, MAX_PATH);
  WriteIniDefaults(&c->DevMode.dm, &c->DevMode.priv, section, ini);
}

void Apply(UiContext* c, HWND hDlg, Page page) {
  ExportIniDefaults(c, hDlg);
  if (page != Page::kSupport && c->pfnComPropSheet != nullptr) {
    HANDLE handle = PageHandle(c, page);
    c->pfnComPropSheet(handle, CPSFUNC_SET_RESULT, reinterpret_cast<LPARAM>(handle), CPSUI_OK);
  }
}

INT_PTR PageProc(Page page, HWND hDlg, UINT uMsg, WPARAM wParam, LPARAM lParam) {
  if (uMsg == WM_INITDIALOG) {
    const auto* record = reinterpret_cast<const PROPSHEETPAGEW*>(lParam);
    auto* c = record != nullptr ? reinterpret_cast<UiContext*>(record->lParam) : nullptr;
    SetWindowLongPtrW(hDlg, DWLP_USER, reinterpret_cast<LONG_PTR>(c));
    if (c != nullptr) SetCurrentResourceLibrary(c->hResStrings);
    return TRUE;
  }
  UiContext* c = PageContext(hDlg);
  if (c == nullptr) return FALSE;
  switch (uMsg) {
    case WM_NOTIFY: {
      const auto* notify = reinterpret_cast<const NMHDR*>(lParam);
      if (notify == nullptr) return FALSE;
      if (notify->code == PSN_APPLY) {
        Apply(c, hDlg, page);
        SetWindowLongPtrW(hDlg, DWLP_MSGRESULT, PSNRET_NOERROR);
        return TRUE;
      }
      if (notify->code == PSN_HELP) {
        KeepHelp(page, ShowPageHelp(hDlg, c, PageHelpContext(c, page)));
        return TRUE;
      }
      if (notify->code == PSN_SETACTIVE) SetCurrentResourceLibrary(c->hResStrings);
      return FALSE;
    }
    case WM_HELP: {
      const auto* info = reinterpret_cast<const HELPINFO*>(lParam);
      if (info == nullptr) return FALSE;
      KeepHelp(page, ShowContextHelpMenu(hDlg, static_cast<HWND>(info->hItemHandle), c, g_ControlHelpTable,
                                         c->pHelpFile, info->iCtrlId));
      return TRUE;
    }
    case WM_CONTEXTMENU:
      KeepHelp(page, ShowContextHelpMenu(hDlg, reinterpret_cast<HWND>(wParam), c, g_ControlHelpTable, c->pHelpFile, 0));
      return TRUE;
    case WM_DESTROY:
      if (g_hPageHelp[static_cast<int>(page)] != nullptr) {
        g_hPageHelp[static_cast<int>(page)] = nullptr;
        CallHtmlHelp(nullptr, nullptr, HH_CLOSE_ALL, 0);
      }
      return FALSE;
    default: return FALSE;
  }
}

}  // namespace

INT_PTR CALLBACK BasicPageDlgProc(HWND hDlg, UINT uMsg, WPARAM wParam, LPARAM lParam) {
  return PageProc(Page::kBasic, hDlg, uMsg, wParam, lParam);
}
