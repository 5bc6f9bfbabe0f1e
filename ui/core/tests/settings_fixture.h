// Test support for the settings code: a fresh system root with the model's
// driver installed (its description text as the driver's data file) and one
// printer, the model's compiled description, and small helpers for printer
// data and files.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/desc.h"
#include "core/devmode.h"
#include "description/tests/desc_test_util.h"
#include "spooler/winspool.h"
#include "testsupport/system_root.h"
#include "win32/files.h"
#include "win32/modules.h"
#include "win32/registry.h"
#include "win32/settings.h"
#include "win32/strings.h"

class SettingsTest : public QvSystemRootTest {
 protected:
  static constexpr const char16_t* kDriverDir = u"C:\\Windows\\System32\\spool\\drivers\\W32X86\\3\\";
  static constexpr const char16_t* kDataFile = u"C:\\Windows\\System32\\spool\\drivers\\W32X86\\3\\QV7300ZE.PPD";
  static constexpr const char16_t* kPrinterName = u"KR-7300ZE series";

  void SetUp() override {
    QvSystemRootTest::SetUp();
    QvSetSetting("QV_COUNTRY", "49");
    desc_ = CompileText(ModelDescriptionText(), kDataFile);
    ASSERT_NE(desc_, nullptr);
  }
  void TearDown() override {
    if (printer_ != nullptr) ClosePrinter(printer_);
    QvSetSetting("QV_COUNTRY", nullptr);
    QvSetSetting("QV_MODULE_PATH", nullptr);
    QvSystemRootTest::TearDown();
  }

  const DEVICEDESC* Desc() const { return desc_.get(); }

  // Installs the driver with the model's description text as its data file
  // (and a stand-in configuration module that the spooler cannot load) and
  // adds a printer on the given port. Returns the printer with full access.
  HANDLE AddModelPrinter(const char16_t* port = u"LPT1:", const char16_t* processor = u"WinPrint") {
    const std::u16string dir = kDriverDir;
    WriteRootFile(dir + u"qvui.so", "not a module");
    WriteRootFile(dir + u"QV7300ZE.PPD", ModelDescriptionText());
    std::u16string config = dir + u"qvui.so", data = kDataFile, name = kPrinterName, env = u"Windows NT x86";
    std::u16string deps(1, u'\0');
    DRIVER_INFO_3W info{};
    info.cVersion = 3;
    info.pName = name.data();
    info.pEnvironment = env.data();
    info.pDriverPath = config.data();
    info.pConfigFile = config.data();
    info.pDataFile = data.data();
    info.pDependentFiles = deps.data();
    EXPECT_TRUE(AddPrinterDriverW(nullptr, 3, reinterpret_cast<LPBYTE>(&info))) << GetLastError();
    std::u16string p = port, proc = processor;
    PRINTER_INFO_2W pi{};
    pi.pPrinterName = name.data();
    pi.pDriverName = name.data();
    pi.pPortName = p.data();
    pi.pPrintProcessor = proc.data();
    HANDLE added = AddPrinterW(nullptr, 2, reinterpret_cast<LPBYTE>(&pi));
    EXPECT_NE(added, nullptr) << GetLastError();
    if (added != nullptr) ClosePrinter(added);
    PRINTER_DEFAULTSW defaults{nullptr, nullptr, PRINTER_ALL_ACCESS};
    EXPECT_TRUE(OpenPrinterW(kPrinterName, &printer_, &defaults));
    return printer_;
  }

  void SetDword(const char16_t* name, DWORD value, DWORD type = REG_DWORD) {
    ASSERT_EQ(SetPrinterDataW(printer_, name, type, reinterpret_cast<const BYTE*>(&value), sizeof value),
              static_cast<DWORD>(ERROR_SUCCESS));
  }
  void SetString(const char16_t* name, const std::u16string& value) {
    ASSERT_EQ(SetPrinterDataW(printer_, name, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                              static_cast<DWORD>((value.size() + 1) * sizeof(char16_t))),
              static_cast<DWORD>(ERROR_SUCCESS));
  }
  void SetBinary(const char16_t* name, const std::vector<BYTE>& bytes) {
    ASSERT_EQ(SetPrinterDataW(printer_, name, REG_BINARY, bytes.data(), static_cast<DWORD>(bytes.size())),
              static_cast<DWORD>(ERROR_SUCCESS));
  }
  std::vector<BYTE> GetValue(const char16_t* name) {
    DWORD type = 0, need = 0;
    GetPrinterDataW(printer_, name, &type, nullptr, 0, &need);
    std::vector<BYTE> bytes(need);
    if (need != 0 && GetPrinterDataW(printer_, name, &type, bytes.data(), need, &need) != ERROR_SUCCESS) return {};
    return bytes;
  }

  // Points the configuration module's own path (the folder of the settings
  // INI) at the driver folder.
  void PlaceModuleInDriverFolder() {
    QvSetSetting("QV_MODULE_PATH", QvUtf16ToUtf8(std::u16string(kDriverDir) + u"qvui.so"));
  }

  // The built resource library, copied into the root and loaded as data.
  HMODULE LoadBuiltResourceLibrary() {
    const char* build = std::getenv("QV_BUILD_DIR");
    if (build == nullptr) return nullptr;
    std::ifstream in(std::string(build) + "/modules/qvuires.DLL", std::ios::binary);
    if (!in.good()) return nullptr;
    WriteRootFile(u"C:\\drv\\qvuires.DLL", std::string(std::istreambuf_iterator<char>(in), {}));
    return LoadLibraryW(u"C:\\drv\\qvuires.DLL");
  }

  // A file of the driver package in the source tree.
  static std::string InstallFile(const char* name) {
    std::ifstream in(SourceDir() + "/install/" + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  DescImage desc_;
  HANDLE printer_ = nullptr;
};
