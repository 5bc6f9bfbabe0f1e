// DrvConvertDevMode on the installed model.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "core/adminrecord.h"
#include "core/devmode_defaults.h"
#include "core/entrypoints.h"
#include "core/module.h"
#include "settings_fixture.h"
#include "win32/modules.h"

namespace {

// Checks DrvConvertDevMode, and the default and merge functions beside it, for a model printer
// with the built resource library loaded. SetUp adds the printer, copies the library into the
// driver folder and puts its handle in g_hResourceModule. That handle is shared by the whole
// process, so the old one waits in saved_ until TearDown puts it back. The tests begin with
// Default(), then convert the result, build it again after a change to the registry, or merge it
// into fresh defaults.
class EntryPointTest : public SettingsTest {
 protected:
  void SetUp() override {
    SettingsTest::SetUp();
    AddModelPrinter();
    const char* build = std::getenv("QV_BUILD_DIR");
    ASSERT_NE(build, nullptr);
    std::ifstream in(std::string(build) + "/modules/qvuires.DLL", std::ios::binary);
    ASSERT_TRUE(in.good());
    WriteRootFile(u"C:\\drv\\qvuires.DLL", std::string(std::istreambuf_iterator<char>(in), {}));
    saved_ = g_hResourceModule;
    g_hResourceModule = LoadLibraryW(u"C:\\drv\\qvuires.DLL");
    ASSERT_NE(g_hResourceModule, nullptr);
  }
  void TearDown() override {
    if (g_hResourceModule != saved_) FreeLibrary(g_hResourceModule);
    g_hResourceModule = saved_;
    SettingsTest::TearDown();
  }
  DRVDEVMODE Default() {
    DRVDEVMODE d{};
    LONG size = sizeof d;
    // No input DEVMODE is needed, because CDM_DRIVER_DEFAULT builds from the printer name. The
    // size goes in as 4004, the full DRVDEVMODE. EXPECT is used because ASSERT cannot return from
    // a function that yields a value.
    EXPECT_TRUE(DrvConvertDevMode(const_cast<LPWSTR>(kPrinterName), nullptr, &d.dm, &size, CDM_DRIVER_DEFAULT));
    return d;
  }
  HMODULE saved_ = nullptr;
};

TEST_F(EntryPointTest, ConversionSizesAndForms) {
  DRVDEVMODE current = Default();
  // The converted form takes 188 + 36 = 224 bytes. A size of 223 is refused and raised to 224,
  // although the vector itself is long enough: the caller's size decides.
  LONG size = 223;
  std::vector<BYTE> old(224);
  EXPECT_FALSE(DrvConvertDevMode(nullptr, &current.dm, reinterpret_cast<DEVMODEW*>(old.data()), &size, CDM_CONVERT351));
  EXPECT_EQ(size, 224);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
  size = 224;
  ASSERT_TRUE(DrvConvertDevMode(nullptr, &current.dm, reinterpret_cast<DEVMODEW*>(old.data()), &size, CDM_CONVERT351));
  auto* o = reinterpret_cast<DEVMODEW*>(old.data());
  EXPECT_EQ(o->dmSpecVersion, 0x320);
  EXPECT_EQ(o->dmSize, 188);
  EXPECT_EQ(o->dmDriverVersion, 848);
  EXPECT_EQ(o->dmDriverExtra, 36);
  EXPECT_EQ(std::memcmp(old.data() + 188, &current.priv, 36), 0);

  // CDM_CONVERT into a buffer whose header names the old form.
  std::vector<BYTE> into(224);
  auto* i = reinterpret_cast<DEVMODEW*>(into.data());
  // With CDM_CONVERT the header already in the output picks the target form, so these four words
  // must be set before the call.
  i->dmSpecVersion = 0x320;
  i->dmSize = 188;
  i->dmDriverVersion = 848;
  i->dmDriverExtra = 36;
  size = 224;
  ASSERT_TRUE(DrvConvertDevMode(nullptr, &current.dm, i, &size, CDM_CONVERT));
  EXPECT_EQ(size, 224);
  EXPECT_EQ(i->dmDriverVersion, 848);
  EXPECT_EQ(i->dmCopies, current.dm.dmCopies);
  EXPECT_EQ(std::memcmp(into.data() + 188, &current.priv, 36), 0);

  // An unknown mode leaves the size alone, whereas the short size of 100 below is raised to the
  // required 4004.
  size = 5000;
  EXPECT_FALSE(DrvConvertDevMode(nullptr, &current.dm, i, &size, 8));
  EXPECT_EQ(size, 5000);
  size = 100;
  EXPECT_FALSE(DrvConvertDevMode(const_cast<LPWSTR>(kPrinterName), nullptr, i, &size, CDM_DRIVER_DEFAULT));
  EXPECT_EQ(size, 4004);
  EXPECT_FALSE(DrvConvertDevMode(nullptr, nullptr, i, nullptr, CDM_CONVERT));
}

TEST_F(EntryPointTest, TheDriverDefaultCarriesTheDriversNameAndThePrintersLock) {
  DRVDEVMODE d = Default();
  EXPECT_EQ(std::u16string(d.dm.dmDeviceName), kPrinterName);
  EXPECT_EQ(d.priv.AdminLockFlags, 0);  // no record: no lock
  EXPECT_EQ(d.priv.AdminRecordLoaded, 0);

  // The printer's "Admin" value names the record, and the registry key below carries the same name
  // without its extension. Byte 4 of the record comes back as AdminLockFlags.
  SetString(u"Admin", u"qvadm73.dat");
  BYTE r[kAdminRecordSize] = {};
  r[4] = 0x81;
  std::memcpy(r + kAdminPasswordOffset, "$Q1$xxxxxxxxxxx$xxxxxxxxxxxxxxxxxxxxxx", 39);
  SealAdminRecord(r);
  ASSERT_EQ(RegSetKeyValueW(HKEY_LOCAL_MACHINE, u"Software\\Quendel\\PrinterDriver\\qvadm73", kAdminValueName,
                            REG_BINARY, r, sizeof r),
            ERROR_SUCCESS);
  d = Default();
  EXPECT_EQ(d.priv.AdminLockFlags, 0x81);
  EXPECT_EQ(d.priv.AdminRecordLoaded, 1);
  EXPECT_EQ(d.dm.dmCopies, 1);
}

TEST_F(EntryPointTest, TheMergeTakesTheLockFromTheStoresNotFromTheDevMode) {
  DRVDEVMODE incoming = Default();
  incoming.dm.dmFields |= DM_COPIES;
  incoming.dm.dmCopies = 5;
  incoming.priv.AdminLockFlags = 0x8F;  // claimed by the caller
  incoming.priv.AdminRecordLoaded = 1;
  // Builds fresh defaults and merges on each call, so a later change to the registry or to
  // incoming, which is captured by reference, shows in the next result.
  auto merge = [&] {
    DRVDEVMODE target{};
    PROCESSORINFO info{};
    EXPECT_TRUE(BuildDefaultDevMode(&target, kPrinterName, Desc(), TRUE, printer_, &info));
    EXPECT_TRUE(MergeAndValidateDevMode(&target, &incoming.dm, sizeof incoming, Desc(), printer_, &info));
    return target;
  };
  DRVDEVMODE merged = merge();
  EXPECT_EQ(merged.priv.AdminLockFlags, 0);
  EXPECT_EQ(merged.priv.AdminRecordLoaded, 0);
  EXPECT_EQ(merged.dm.dmCopies, 5);

  SetString(u"Admin", u"qvadm73.dat");
  BYTE r[kAdminRecordSize] = {};
  r[4] = 0x84;
  std::memcpy(r + kAdminPasswordOffset, "$Q1$xxxxxxxxxxx$xxxxxxxxxxxxxxxxxxxxxx", 39);
  SealAdminRecord(r);
  ASSERT_EQ(RegSetKeyValueW(HKEY_LOCAL_MACHINE, u"Software\\Quendel\\PrinterDriver\\qvadm73", kAdminValueName,
                            REG_BINARY, r, sizeof r),
            ERROR_SUCCESS);
  // The claim is now turned round: the DEVMODE says unlocked while the stored record says 0x84,
  // and the record has to win again.
  incoming.priv.AdminLockFlags = 0;
  merged = merge();
  EXPECT_EQ(merged.priv.AdminLockFlags, 0x84);
  EXPECT_EQ(merged.priv.AdminRecordLoaded, 1);
  EXPECT_EQ(merged.dm.dmCopies, 5);
  EXPECT_EQ(merged.priv.ColorModeSetting, 1);
}

}  // namespace
