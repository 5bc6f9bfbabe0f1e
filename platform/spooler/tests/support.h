// Test support: a fresh system root per test and a driver installed from one
// of the test modules.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "spooler/winddiui.h"
#include "spooler/winspool.h"
#include "testsupport/system_root.h"
#include "win32/windows.h"

class SpoolerTest : public QvSystemRootTest {
 protected:
  // Copies a host file into the root under a Windows path.
  static void Place(const std::string& host, const std::u16string& windowsPath) {
    std::string dest = QvWindowsToLinuxPath(windowsPath);
    ASSERT_FALSE(dest.empty());
    std::filesystem::create_directories(std::filesystem::path(dest).parent_path());
    std::filesystem::copy_file(host, dest, std::filesystem::copy_options::overwrite_existing);
  }
  void Write(const std::u16string& windowsPath, const std::string& text) const { WriteRootFile(windowsPath, text); }
  std::string Read(const std::u16string& windowsPath) const { return ReadRootFile(windowsPath); }

  static constexpr const char16_t* kDir = u"C:\\Windows\\System32\\spool\\drivers\\W32X86\\3\\";

  // Installs the driver "QV Test Driver" with `module` as its configuration
  // module, a data file and two dependent files.
  void InstallDriver(const char* module = QV_TEST_EVENT_MODULE, const char16_t* name = u"QV Test Driver") {
    std::u16string dir = kDir;
    Place(module, dir + u"qvtest.so");
    Write(dir + u"qvtest.qpd", "*data");
    Write(dir + u"qvtest.hlp", "help");
    Write(dir + u"one.DAT", "1");
    Write(dir + u"two.DAT", "2");
    std::u16string config = dir + u"qvtest.so", data = dir + u"qvtest.qpd", help = dir + u"qvtest.hlp";
    std::u16string deps = dir + u"one.DAT" + u'\0' + dir + u"two.DAT" + u'\0' + u'\0';
    std::u16string n = name, env = u"Windows NT x86";
    DRIVER_INFO_3W info{};
    info.cVersion = 3;
    info.pName = n.data();
    info.pEnvironment = env.data();
    info.pDriverPath = config.data();
    info.pConfigFile = config.data();
    info.pDataFile = data.data();
    info.pHelpFile = help.data();
    info.pDependentFiles = deps.data();
    ASSERT_TRUE(AddPrinterDriverW(nullptr, 3, reinterpret_cast<LPBYTE>(&info))) << GetLastError();
  }

  // Adds a printer on port FILE: with the test driver; returns its handle.
  static HANDLE AddPrinter(const char16_t* name, const char16_t* driver = u"QV Test Driver") {
    std::u16string n = name, d = driver, port = u"FILE:";
    PRINTER_INFO_2W p{};
    p.pPrinterName = n.data();
    p.pDriverName = d.data();
    p.pPortName = port.data();
    return AddPrinterW(nullptr, 2, reinterpret_cast<LPBYTE>(&p));
  }

  static HANDLE Open(const char16_t* name, ACCESS_MASK access) {
    PRINTER_DEFAULTSW defaults{nullptr, nullptr, access};
    HANDLE h = nullptr;
    if (!OpenPrinterW(name, &h, &defaults)) return nullptr;
    return h;
  }

  // A value that the test module recorded.
  static DWORD Recorded(const char16_t* name) {
    DWORD v = 0, size = 4;
    if (RegGetValueW(HKEY_LOCAL_MACHINE, u"Software\\QvSpoolerTest", name, RRF_RT_REG_DWORD, nullptr, &v, &size) !=
        ERROR_SUCCESS)
      return 0;
    return v;
  }

  // A variable-size answer fetched the usual way (size first).
  template <typename Call>
  static std::vector<uint64_t> Fetch(Call call) {
    DWORD need = 0;
    EXPECT_FALSE(call(nullptr, 0, &need));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    std::vector<uint64_t> buf((need + 7) / 8);
    EXPECT_TRUE(call(reinterpret_cast<LPBYTE>(buf.data()), need, &need));
    return buf;
  }
};
