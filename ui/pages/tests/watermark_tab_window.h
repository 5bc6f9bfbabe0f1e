// Test support for the watermark tab: template 102 in a window of its own
// with only the watermark group showing, its procedure setting the group up
// and passing its commands and the preview's drawing on as the Advanced page
// does; and the DEVMODE that the document sheet hands back on OK.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "compstui/compstui.h"
#include "core/uicontext.h"
#include "pages/controls.h"
#include "pages/sheet.h"
#include "pages/toolkit.h"
#include "pages/watermark.h"
#include "spooler/winddiui.h"
#include "user/dlgbuild.h"
#include "user/testing.h"

class WatermarkTabWindow {
 public:
  WatermarkTabWindow() {
    static char anchor;
    RegisterFrameClass(reinterpret_cast<HMODULE>(&anchor));
  }
  ~WatermarkTabWindow() { Close(); }
  WatermarkTabWindow(const WatermarkTabWindow&) = delete;
  WatermarkTabWindow& operator=(const WatermarkTabWindow&) = delete;

  // Shows the tab over the context; its window.
  HWND Open(UiContext* c) {
    Close();
    QvDialogBuilder b(u"Advanced", 0, 0, 350, 261, WS_POPUP | WS_CAPTION | DS_SETFONT);
    host_ = CreateDialogIndirectParamW(nullptr, b.Template(), nullptr, HostProc, 0);
    EXPECT_NE(host_, nullptr);
    tab_ = CreateDialogParamW(g_hCurrentResLib, MAKEINTRESOURCEW(102), host_, TabProc, reinterpret_cast<LPARAM>(c));
    EXPECT_NE(tab_, nullptr);
    ShowWindow(tab_, SW_SHOW);
    ShowWindow(host_, SW_SHOW);
    QvUiPump();
    return tab_;
  }
  void Close() {
    if (tab_ != nullptr) DestroyWindow(tab_);
    if (host_ != nullptr) DestroyWindow(host_);
    tab_ = host_ = nullptr;
  }
  HWND Host() const { return host_; }

  // The DEVMODE the document sheet writes on OK (SET_RESULT with CPSUI_OK).
  static std::vector<BYTE> SheetResult(UiContext* c, HANDLE printer, const char16_t* printerName) {
    std::vector<BYTE> out(kDocumentPropertiesSize);
    std::u16string name = printerName;
    DOCUMENTPROPERTYHEADER h{};
    h.cbSize = sizeof h;
    h.hPrinter = printer;
    h.pszPrinterName = name.data();
    h.pdmOut = reinterpret_cast<DEVMODEW*>(out.data());
    h.cbOut = static_cast<DWORD>(out.size());
    h.fMode = DM_UPDATE | DM_COPY;
    PROPSHEETUI_INFO info{};
    info.cbSize = sizeof info;
    info.Reason = PROPSHEETUI_REASON_SET_RESULT;
    info.lParamInit = reinterpret_cast<LPARAM>(&h);
    info.UserData = reinterpret_cast<ULONG_PTR>(c);
    SETRESULT_INFO result{};
    result.cbSize = sizeof result;
    result.Result = CPSUI_OK;
    EXPECT_EQ(DrvDocumentPropertySheets(&info, reinterpret_cast<LPARAM>(&result)), 1);
    return out;
  }

 private:
  static INT_PTR CALLBACK HostProc(HWND, UINT msg, WPARAM, LPARAM) { return msg == WM_INITDIALOG; }
  // Only the tab buttons and the watermark group show, as when its tab is
  // chosen.
  static BOOL CALLBACK ShowGroupOnly(HWND child, LPARAM tab) {
    if (GetParent(child) != reinterpret_cast<HWND>(tab)) return TRUE;
    const int id = GetDlgCtrlID(child);
    const bool shown = (id >= 2000 && id <= 2007) || (id >= kIdWmFrame && id <= kIdWmDefault);
    ShowWindow(child, shown ? SW_SHOW : SW_HIDE);
    return TRUE;
  }
  static INT_PTR CALLBACK TabProc(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
    auto* c = reinterpret_cast<UiContext*>(GetWindowLongPtrW(w, DWLP_USER));
    switch (msg) {
      case WM_INITDIALOG:
        c = reinterpret_cast<UiContext*>(lp);
        SetWindowLongPtrW(w, DWLP_USER, lp);
        EnumChildWindows(w, ShowGroupOnly, reinterpret_cast<LPARAM>(w));
        InitWatermarkPanel(w, c);
        FillWatermarkPagesCombo(w);
        ShowWatermarkTab(w, c);
        FillCustomPageList(w, c);
        LayoutPreviewControls(w, c, kIdWmPreview);
        EnableWatermarkControls(w, c);
        return TRUE;
      case WM_COMMAND: return c != nullptr && WatermarkTabCommand(w, c, wp, lp);
      case WM_DRAWITEM: {
        const auto* item = reinterpret_cast<const DRAWITEMSTRUCT*>(lp);
        if (c == nullptr || item->CtlID != static_cast<UINT>(kIdWmPreview)) return FALSE;
        DrawWatermarkPreview(item, w, c, &c->DevMode.dm, &c->DevMode.priv);
        return TRUE;
      }
      default: return FALSE;
    }
  }

  HWND host_ = nullptr;
  HWND tab_ = nullptr;
};
