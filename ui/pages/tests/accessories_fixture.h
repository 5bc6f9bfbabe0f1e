// Test support for the Accessories page and the readback exchange: the
// model's printer, the readback tool installed as `qvspool install-tools`
// installs it (the built qvtool.EXE with its versions and data files, the
// simulated printer's file), and the page of template 103 in a host window
// that counts PSM_CHANGED.
#pragma once

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "accessories_internal.h"
#include "qvtool/default_printer.h"
#include "readback.h"
#include "advanced_fixture.h"
#include "win32/mapping.h"
#include "win32/process.h"
#include "win32/shell.h"
#include "win32/version.h"

class AccessoriesTest : public AdvancedPageTest {
 protected:
  static constexpr const char16_t* kTool = u"C:\\Windows\\System32\\qvtool.EXE";
  static constexpr const char16_t* kPrinterFile = u"C:\\ProgramData\\Quendel\\ZidUzi\\qvtool\\KR-7300ZE series.ini";
  static constexpr const char16_t* kIni = u"C:\\Users\\User\\AppData\\Roaming\\Quendel\\ZidUzi\\qvopt73.INI";
  static constexpr const char16_t* kCodes = u"C:\\Users\\User\\AppData\\Roaming\\Quendel\\ZidUzi\\qvcol73.INI";

  void SetUp() override {
    AdvancedPageTest::SetUp();
    QvShellExecuteClearCalls();
  }
  void TearDown() override {
    for (ATOM a = GlobalFindAtomW(kReadbackAtomName); a != 0; a = GlobalFindAtomW(kReadbackAtomName))
      if (GlobalDeleteAtom(a) != 0) break;
    AdvancedPageTest::TearDown();
  }

  // The readback tool and its files in the system folder, and the
  // simulated printer's file.
  void InstallTools() {
    const std::string real = RealPath(kTool);
    std::filesystem::create_directories(std::filesystem::path(real).parent_path());
    std::filesystem::copy_file(QVTOOL_BIN, real, std::filesystem::copy_options::overwrite_existing);
    ASSERT_TRUE(QvSetFileFixedVersion(kTool, 0x00000001, 0x00040000, 0x00010000, 0x000A0000));
    ASSERT_TRUE(QvSetFileProductVersion(kTool, u"1.10"));
    for (const char16_t* dll : {u"qvtcpcon.DLL", u"qvnetlm.DLL", u"qvsnmp.DLL"})
      WriteRootFile(std::u16string(u"C:\\Windows\\System32\\") + dll, "data");
    WriteRootFile(kPrinterFile, qvtool::kDefaultPrinterIni);
  }
  void SetPrinterFile(LPCWSTR section, LPCWSTR key, LPCWSTR value) {
    WritePrivateProfileStringW(section, key, value, kPrinterFile);
  }

  UiContext* NewContext() {
    UiContext* c = Context();
    if (c == nullptr) return nullptr;
    c->hResStrings = c->hResDialogs = g_hResourceModule;
    return c;
  }

  // The page of template 103 in the host, as Open does for 102.
  HWND Open(UiContext* c) {
    QvDialogBuilder b(u"Accessories", 0, 0, 356, 250, WS_POPUP | WS_CAPTION | DS_SETFONT);
    host_ = CreateDialogIndirectParamW(nullptr, b.Template(), nullptr, HostProc, 0);
    EXPECT_NE(host_, nullptr);
    psp_ = PROPSHEETPAGEW{};
    psp_.dwSize = sizeof psp_;
    psp_.lParam = reinterpret_cast<LPARAM>(c);
    page_ = CreateDialogParamW(g_hResourceModule, MAKEINTRESOURCEW(103), host_, AccessoriesPageDlgProc,
                               reinterpret_cast<LPARAM>(&psp_));
    EXPECT_NE(page_, nullptr);
    ShowWindow(host_, SW_SHOW);
    ShowWindow(page_, SW_SHOW);
    QvUiPump();
    changed_ = 0;
    return page_;
  }

  std::vector<std::u16string> Rows(int id) const {
    std::vector<std::u16string> rows;
    const LRESULT n = SendMessageW(Item(id), LB_GETCOUNT, 0, 0);
    for (LRESULT i = 0; i < n; ++i) {
      WCHAR text[256] = {};
      SendMessageW(Item(id), LB_GETTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(text));
      rows.push_back(text);
    }
    return rows;
  }
  // One tick of the readback timer.
  void Tick(int n = 1) {
    for (int i = 0; i < n; ++i) QvUiAdvanceClock(kReadbackIntervalMs);
  }
  // Waits (real time) for the last started program to end.
  void WaitForTool() {
    const auto calls = QvShellExecuteCalls();
    ASSERT_FALSE(calls.empty());
    ASSERT_GT(calls.back().result, 32);
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, calls.back().processId);
    if (process != nullptr) {
      EXPECT_EQ(WaitForSingleObject(process, 20000), static_cast<DWORD>(WAIT_OBJECT_0));
      CloseHandle(process);
    }
  }

  std::u16string Ini(LPCWSTR section, LPCWSTR key, LPCWSTR file = kIni) {
    WCHAR text[256] = {};
    GetPrivateProfileStringW(section, key, u"<none>", text, 256, file);
    return text;
  }
  ReadbackFiles Files() const { return ReadbackFiles{kIni, kCodes}; }
  // A readback INI of the given text, as the tool leaves it.
  void WriteResults(const std::string& text) { WriteRootFile(kIni, text); }
};
