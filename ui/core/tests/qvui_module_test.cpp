// The deliverable qvui.so: what it exports and how its COM entry points answer.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "provider/class_object.h"
#include "testsupport/system_root.h"
#include "win32/windows.h"

namespace {

std::string ModulesDir() {
  const char* dir = std::getenv("QV_BUILD_DIR");
  return std::string(dir != nullptr ? dir : ".") + "/modules/";
}
std::string QvuiPath() { return ModulesDir() + "qvui.so"; }

std::string ReadBuilt(const std::string& name) {
  std::ifstream in(ModulesDir() + name, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

constexpr CLSID kOtherClass = QvGuid("{12345678-1234-1234-0102-030405060708}");

TEST(QvuiModule, ExportsOnlyTheEntryPoints) {
  std::string cmd = "nm -D --defined-only --format=posix '" + QvuiPath() + "'";
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::set<std::string> code;
  char line[512];
  while (std::fgets(line, sizeof line, p) != nullptr) {
    char name[400], type[8];
    // The address sanitizer's own marks of exported data are left out.
    if (std::sscanf(line, "%399s %7s", name, type) == 2 && std::string(name).rfind("__odr_asan", 0) != 0 &&
        (type[0] == 'T' || type[0] == 'D' || type[0] == 'B' || type[0] == 'R' || type[0] == 'W' ||
         type[0] == 'V')) {
      code.insert(name);
    }
  }
  ASSERT_EQ(pclose(p), 0);
  EXPECT_EQ(code, (std::set<std::string>{
                      "DllCanUnloadNow", "DllGetClassObject", "DevQueryPrintEx", "DllMain", "DrvConvertDevMode",
                      "DrvDeviceCapabilities", "DrvDocumentEvent", "DrvDriverEvent", "DrvPrinterEvent",
                      "DrvUpgradePrinter", "DrvDocumentPropertySheets", "DrvDevicePropertySheets",
                      "DrvDocumentProperties", "DrvAdvancedDocumentProperties", "PrinterProperties",
                      // The custom controls' window procedures and the subclassing facility.
                      "MicroScrollWndProc", "FrameWndProc", "SubClassChildWndProc", "NewButton", "NewComboBox",
                      "NewEdit", "NewListBox", "NewScrollBar", "NewMuScroll",
                      // The Custom Setting dialog's procedure, also ordinal 1.
                      "CustomSetting", "QvOrdinals"}));
}

TEST(QvuiModule, CustomSettingIsOrdinalOne) {
  void* h = dlopen(QvuiPath().c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(h, nullptr) << dlerror();
  const auto* table = static_cast<const QvOrdinalEntry*>(dlsym(h, "QvOrdinals"));
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(table[0].ordinal, 1);
  EXPECT_STREQ(table[0].name, "CustomSetting");
  EXPECT_EQ(table[1].name, nullptr);
  EXPECT_NE(dlsym(h, "CustomSetting"), nullptr);
  dlclose(h);
}

TEST(QvuiModule, ClassObjectAndUnloadAnswers) {
  void* h = dlopen(QvuiPath().c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(h, nullptr) << dlerror();
  using GetClassObjectFn = HRESULT (*)(REFCLSID, REFIID, LPVOID*);
  using CanUnloadFn = HRESULT (*)();
  auto getClassObject = reinterpret_cast<GetClassObjectFn>(dlsym(h, "DllGetClassObject"));
  auto canUnload = reinterpret_cast<CanUnloadFn>(dlsym(h, "DllCanUnloadNow"));
  ASSERT_NE(getClassObject, nullptr);
  ASSERT_NE(canUnload, nullptr);

  EXPECT_EQ(getClassObject(CLSID_PrintTicketProvider, IID_IClassFactory, nullptr), E_POINTER);
  LPVOID pv = &pv;  // any non-null value: it must be cleared
  EXPECT_EQ(getClassObject(kOtherClass, IID_IClassFactory, &pv), QV_HR(0x80040111));
  EXPECT_EQ(pv, nullptr);
  EXPECT_EQ(canUnload(), S_OK);
  // The provider's class factory keeps the module loaded while it lives.
  ASSERT_EQ(getClassObject(CLSID_PrintTicketProvider, IID_IClassFactory, &pv), S_OK);
  ASSERT_NE(pv, nullptr);
  EXPECT_EQ(canUnload(), S_FALSE);
  static_cast<IUnknown*>(pv)->Release();
  EXPECT_EQ(canUnload(), S_OK);
  dlclose(h);
}

// Loaded as the spooler loads it, from a folder under the system root: its
// entry binds the libraries beside it and frees them when it is unloaded.
class QvuiLoaded : public QvSystemRootTest {};

TEST_F(QvuiLoaded, BindsTheLibrariesBesideIt) {
  const std::string qvui = ReadBuilt("qvui.so");
  const std::string res = ReadBuilt("qvuires.DLL");
  ASSERT_FALSE(qvui.empty());
  ASSERT_FALSE(res.empty());
  WriteRootFile(u"C:\\Drivers\\qvui.dll", qvui);
  WriteRootFile(u"C:\\Drivers\\qvuires.DLL", res);
  WriteRootFile(u"C:\\Drivers\\qvuifont.DLL", res);  // any data module serves here

  HMODULE h = LoadLibraryW(u"C:\\Drivers\\qvui.dll");
  ASSERT_NE(h, nullptr);
  EXPECT_NE(GetModuleHandleW(u"C:\\Drivers\\qvuires.DLL"), nullptr);
  EXPECT_NE(GetModuleHandleW(u"C:\\Drivers\\qvuifont.DLL"), nullptr);
  EXPECT_TRUE(FreeLibrary(h));
  EXPECT_EQ(GetModuleHandleW(u"C:\\Drivers\\qvuires.DLL"), nullptr);
  EXPECT_EQ(GetModuleHandleW(u"C:\\Drivers\\qvuifont.DLL"), nullptr);

  // Without them it loads all the same and serves its entry points.
  WriteRootFile(u"C:\\Alone\\qvui.dll", qvui);
  h = LoadLibraryW(u"C:\\Alone\\qvui.dll");
  ASSERT_NE(h, nullptr);
  auto canUnload = reinterpret_cast<HRESULT (*)()>(
      reinterpret_cast<void (*)()>(GetProcAddress(h, "DllCanUnloadNow")));
  ASSERT_NE(canUnload, nullptr);
  EXPECT_EQ(canUnload(), S_OK);
  EXPECT_TRUE(FreeLibrary(h));
}

}  // namespace
