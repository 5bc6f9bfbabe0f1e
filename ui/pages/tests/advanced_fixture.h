// Test support for the Advanced page: a context of the model's printer and
// the page of template 102 inside a host window that counts PSM_CHANGED,
// with notifications sent as the sheet sends them.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "advanced_internal.h"
#include "compstui/compstui.h"
#include "pages/sheet.h"
#include "spooler/winddiui.h"
#include "user/dlgbuild.h"
#include "watermark_fixture.h"

class AdvancedPageTest : public WatermarkTest {
 protected:
  void TearDown() override {
    if (host_ != nullptr) DestroyWindow(host_);
    host_ = page_ = nullptr;
    WatermarkTest::TearDown();
  }

  // A context as the document sheet makes it: permission, the resource
  // library, the five tabs and the given device list.
  UiContext* NewContext(std::initializer_list<DWORD> devices = {0, 1, 3, 4, 11, 12}) {
    UiContext* c = Context();
    if (c == nullptr) return nullptr;
    c->hResStrings = c->hResDialogs = g_hResourceModule;
    for (BYTE i = 0; i < 7; ++i) c->TabKinds[i] = i;
    c->TabCount = 5;
    c->cDeviceList = 0;
    for (DWORD d : devices) c->DeviceList[c->cDeviceList++] = d;
    c->SaveSetting = 1;
    c->ProcessorInfo.dwCapabilityMask = kStepAll;
    return c;
  }

  // The page of the template (the Advanced page's by default) in the host.
  HWND Open(UiContext* c, int templateId = 102, DLGPROC proc = AdvancedPageDlgProc,
            const char16_t* caption = u"Advanced") {
    QvDialogBuilder b(caption, 0, 0, 356, 266, WS_POPUP | WS_CAPTION | DS_SETFONT);
    host_ = CreateDialogIndirectParamW(nullptr, b.Template(), nullptr, HostProc, 0);
    EXPECT_NE(host_, nullptr);
    psp_ = PROPSHEETPAGEW{};
    psp_.dwSize = sizeof psp_;
    psp_.lParam = reinterpret_cast<LPARAM>(c);
    page_ = CreateDialogParamW(g_hResourceModule, MAKEINTRESOURCEW(templateId), host_, proc,
                               reinterpret_cast<LPARAM>(&psp_));
    EXPECT_NE(page_, nullptr);
    ShowWindow(host_, SW_SHOW);
    ShowWindow(page_, SW_SHOW);
    Notify(PSN_SETACTIVE);
    QvUiPump();
    changed_ = 0;
    return page_;
  }

  // The document sheet run to its end by the registered scripts: the
  // caller's DEVMODE it gave back (the test fails unless it ended with OK).
  std::vector<BYTE> DocumentPropertiesThroughOk() {
    std::vector<BYTE> out(kDocumentPropertiesSize);
    std::u16string name = kPrinterName;
    EXPECT_EQ(DrvDocumentProperties(nullptr, printer_, name.data(), reinterpret_cast<DEVMODEW*>(out.data()), nullptr,
                                    DM_IN_PROMPT | DM_OUT_BUFFER),
              IDOK);
    return out;
  }

  // The notification's return value; the page's DWLP_MSGRESULT in *result.
  INT_PTR Notify(UINT code, LONG_PTR* result = nullptr) {
    SetWindowLongPtrW(page_, DWLP_MSGRESULT, 0);
    NMHDR n{host_, 0, code};
    const INT_PTR r = SendMessageW(page_, WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&n));
    if (result != nullptr) *result = GetWindowLongPtrW(page_, DWLP_MSGRESULT);
    return r;
  }

  HWND Item(int id) const { return GetDlgItem(page_, id); }
  bool Visible(int id) const { return Item(id) != nullptr && IsWindowVisible(Item(id)); }
  bool Enabled(int id) const { return Item(id) != nullptr && IsWindowEnabled(Item(id)); }
  std::u16string Text(int id) const {
    WCHAR text[512] = {};
    GetWindowTextW(Item(id), text, 512);
    return text;
  }
  void Click(int id) {
    ASSERT_NE(Item(id), nullptr) << id;
    QvUiClick(Item(id));
  }
  // A tab by its button, as a user clicks it.
  void Tab(int tab) { Click(kIdTabFirst + tab); }

  // A PNG of the host when QV_SCREENSHOTS names a folder.
  void Screenshot(const std::string& name, HWND window = nullptr) {
    const char* dir = std::getenv("QV_SCREENSHOTS");
    if (dir == nullptr || *dir == 0) return;
    std::filesystem::create_directories(dir);
    EXPECT_TRUE(QvUiScreenshot(window != nullptr ? window : host_, std::string(dir) + "/" + name + ".png"));
  }

  static INT_PTR CALLBACK HostProc(HWND, UINT msg, WPARAM, LPARAM) {
    if (msg == PSM_CHANGED) ++changed_;
    return msg == WM_INITDIALOG;
  }

  static inline int changed_ = 0;
  HWND host_ = nullptr, page_ = nullptr;
  PROPSHEETPAGEW psp_{};
};
