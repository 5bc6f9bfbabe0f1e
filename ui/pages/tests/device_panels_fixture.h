// Test support for the device-function panels: the Advanced page opened on
// its device tab with one panel shown, the readback INI, the panels' own
// string library and the status monitor's files.
#pragma once

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "advanced_fixture.h"
#include "core/usersettings.h"
#include "device_panels.h"
#include "user/testing.h"
#include "win32/profile.h"
#include "win32/registry.h"

class DevicePanelsTest : public AdvancedPageTest {
 protected:
  // The page on its device tab with the panel of `number` selected.
  HWND OpenPanel(UiContext* c, DWORD number) {
    Open(c);
    // Straight to the device tab: a tab click would run the job-spooling check.
    c->CurrentTab = 4;
    SelectAdvancedTab(page_, kTabDevice, c);
    for (DWORD i = 0; i < c->cDeviceList; ++i)
      if (c->DeviceList[i] == number) c->CurrentDevice = i;
    SelectFunctionPanel(page_, number, c);
    return page_;
  }
  UiContext* PanelContext(DWORD number) { return NewContext({0, 1, 2, 3, 4, 5, 8, 9, 10, 11, 12, number}); }

  // A module of the build's modules folder copied into the root.
  HMODULE LoadBuiltModule(const char* name, const std::u16string& as) {
    const char* build = std::getenv("QV_BUILD_DIR");
    if (build == nullptr) return nullptr;
    std::ifstream in(std::string(build) + "/modules/" + name, std::ios::binary);
    WriteRootFile(as, std::string(std::istreambuf_iterator<char>(in), {}));
    return LoadLibraryW(as.c_str());
  }
  // The library without string 10651.
  HMODULE TestStrings() {
    if (strings_ == nullptr) strings_ = LoadBuiltModule("qvpaneltest.DLL", u"C:\\drv\\qvpaneltest.DLL");
    return strings_;
  }
  void TearDown() override {
    if (strings_ != nullptr) FreeLibrary(strings_);
    strings_ = nullptr;
    AdvancedPageTest::TearDown();
  }

  // The readback INI in the user's settings folder (the tool's version
  // recorded as 1.10).
  std::u16string ReadbackIni() {
    HKEY key = nullptr;
    RegCreateKeyExW(HKEY_CURRENT_USER, kUserSettingsKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
    static constexpr WCHAR kVersion[] = u"1.10";
    RegSetValueExW(key, u"ViZidu", 0, REG_SZ, reinterpret_cast<const BYTE*>(kVersion), sizeof kVersion);
    RegCloseKey(key);
    WCHAR path[MAX_PATH] = {};
    GetReadbackIniPath(printer_, path);
    return path;
  }
  void WriteReadbackIni(const std::string& text) { WriteRootFile(ReadbackIni(), text); }
  std::u16string ReadbackValue(const char16_t* section, const char16_t* key) {
    return Ini(section, key, ReadbackIni().c_str());
  }

  // The status monitor installed for all users: App Paths folder with both
  // files and the Common Startup shortcut named by string 76.
  void InstallStatusMonitor(bool exe = true, bool dll = true, bool shortcut = true) {
    const std::u16string dir = u"C:\\Program Files\\Quendel\\DeskApp";
    HKEY key = nullptr;
    RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\qvdeskapp.exe", 0,
                    nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
    RegSetValueExW(key, u"Path", 0, REG_SZ, reinterpret_cast<const BYTE*>(dir.c_str()),
                   static_cast<DWORD>((dir.size() + 1) * sizeof(WCHAR)));
    RegCloseKey(key);
    if (exe) WriteRootFile(dir + u"\\qvdeskapp.exe", "program");
    if (dll) FreeLibrary(LoadBuiltModule("qvpaneltest.DLL", dir + u"\\qvdeskapp.dll"));
    if (shortcut) WriteRootFile(u"C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\Startup\\Quendel Status.lnk", "link");
  }

  // A modeless dialog of the resource library with the context.
  HWND OpenDialog(UiContext* c, int id, DLGPROC proc) {
    SetCurrentResourceLibrary(c->hResStrings);
    QvDialogBuilder b(u"Owner", 0, 0, 300, 220, WS_POPUP | WS_CAPTION | DS_SETFONT);
    host_ = CreateDialogIndirectParamW(nullptr, b.Template(), nullptr, HostProc, 0);
    dialog_ = CreateDialogParamW(g_hResourceModule, MAKEINTRESOURCEW(id), host_, proc, reinterpret_cast<LPARAM>(c));
    EXPECT_NE(dialog_, nullptr);
    ShowWindow(dialog_, SW_SHOW);
    QvUiPump();
    return dialog_;
  }
  HWND DlgItem(int id) const { return GetDlgItem(dialog_, id); }
  std::u16string DlgText(int id) const {
    WCHAR text[512] = {};
    GetWindowTextW(DlgItem(id), text, 512);
    return text;
  }

  HMODULE strings_ = nullptr;
  HWND dialog_ = nullptr;
};
