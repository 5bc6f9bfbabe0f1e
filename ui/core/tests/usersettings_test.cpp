// The per-user settings folder and key, the quick-monitor INI and the
// readback INI's macro lists.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/devmode_defaults.h"
#include "core/outputblock.h"
#include "core/settings_ini.h"
#include "core/usersettings.h"
#include "settings_fixture.h"
#include "win32/profile.h"
#include "win32/version.h"

namespace {

TEST(UserSettingsVersions, CompareVersionStrings) {
  struct Case {
    const char16_t* required;
    const char16_t* present;
    BOOL atLeast;
  } cases[] = {
      {u"1.10", u"1.9", 0}, {u"3.1", u"3.1", 1}, {u"3.1", u"4", 1}, {u"1.9", u"1.10", 1},
      {u"3.1", u"3.0", 0},  {u"2", u"1.99", 0},  {u"1.0", u"", 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(CompareVersionStrings(c.required, c.present), c.atLeast)
        << QvUtf16ToUtf8(c.required) << " vs " << QvUtf16ToUtf8(c.present);
}

class UserSettingsTest : public SettingsTest {
 protected:
  static constexpr const char16_t* kFastMon = u"C:\\Windows\\qvfastmon.ini";
  static constexpr const char16_t* kModelIni = u"C:\\Windows\\System32\\spool\\drivers\\W32X86\\3\\QV7300ZE.INI";

  void SetUp() override {
    SettingsTest::SetUp();
    AddModelPrinter();
    PROCESSORINFO info{};
    ASSERT_TRUE(BuildDefaultDevMode(&dm_, kPrinterName, Desc(), TRUE, printer_, &info));
    dm_.priv.QPS = 1;
  }

  std::u16string Ini(const char16_t* section, const char16_t* key, const char16_t* file = kFastMon) {
    WCHAR buffer[256] = {};
    GetPrivateProfileStringW(section, key, u"", buffer, 256, file);
    return buffer;
  }
  void Put(const char16_t* key, const std::u16string& value, const char16_t* section = kPrinterName) {
    ASSERT_TRUE(WritePrivateProfileStringW(section, key, value.c_str(), kFastMon));
  }
  void Apply() {
    std::u16string name = kPrinterName;
    PRINTER_INFO_2W info{};
    info.pPrinterName = name.data();
    ApplyFastMonitorSettings(printer_, &dm_, &info, Desc());
  }

  DRVDEVMODE dm_{};
};

TEST_F(UserSettingsTest, TheKeyRecordsTheFolderAndTheProgramsVersions) {
  // Without the key the programs' own files are asked; the auxiliary monitor
  // never is.
  WriteRootFile(u"C:\\Windows\\System32\\qvtool.EXE", "x");
  ASSERT_TRUE(QvSetFileProductVersion(u"C:\\Windows\\System32\\qvtool.EXE", u"1.12"));
  EXPECT_TRUE(IsToolVersionAtLeast(u"ViZidu", u"1.10"));
  EXPECT_FALSE(IsToolVersionAtLeast(u"QvAuxmon", u"0.1"));

  RegisterUserSettingsKey();
  WCHAR folder[MAX_PATH];
  ASSERT_TRUE(GetUserSettingsFolder(folder));
  EXPECT_EQ(GetFileAttributesW(folder) & FILE_ATTRIBUTE_DIRECTORY, DWORD(FILE_ATTRIBUTE_DIRECTORY));
  BYTE path[MAX_PATH] = {};
  DWORD type = 0, size = sizeof path;
  ASSERT_EQ(RegGetValueW(HKEY_CURRENT_USER, kUserSettingsKey, u"Path", RRF_RT_ANY, &type, path, &size), ERROR_SUCCESS);
  EXPECT_EQ(type, DWORD(REG_BINARY));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(path), size), QvUtf16ToAnsi(folder) + '\0');
  WCHAR version[32] = {};
  size = sizeof version;
  ASSERT_EQ(RegGetValueW(HKEY_CURRENT_USER, kUserSettingsKey, u"ViZidu", RRF_RT_REG_SZ, &type, version, &size),
            ERROR_SUCCESS);
  EXPECT_EQ(std::u16string(version), u"1.12");
  // With the key, its values answer: no "QvFastmon" value, no current monitor.
  EXPECT_TRUE(IsToolVersionAtLeast(u"ViZidu", u"1.10"));
  EXPECT_FALSE(IsToolVersionAtLeast(u"QvFastmon", u"3.1"));
  // The readback INI then lies in the settings folder, under a bare name only.
  SetString(u"Readback", u"..\\..\\evil.INI");
  WCHAR readback[MAX_PATH];
  EXPECT_TRUE(GetReadbackIniPath(printer_, readback));
  EXPECT_EQ(std::u16string(readback), std::u16string(folder) + u"\\qvopt73.INI");
}

TEST_F(UserSettingsTest, SyncWritesTheSectionFromTheDevModeOnlyWithQps) {
  dm_.priv.QPS = 0;
  SyncFastMonitorIni(printer_, &dm_);
  EXPECT_EQ(GetFileAttributesW(kFastMon), INVALID_FILE_ATTRIBUTES);

  dm_.priv.QPS = 1;
  WriteRootFile(kModelIni, "[ENG]\r\nSet=1,2,10\r\n");
  dm_.priv.MultiPage = 4;
  SyncFastMonitorIni(printer_, &dm_);
  EXPECT_EQ(Ini(u"QVFASTMON", u"Printer"), kPrinterName);
  EXPECT_EQ(Ini(kPrinterName, u"Model"), u"QV7300ZE.INI");
  EXPECT_EQ(Ini(kPrinterName, u"Lang"), u"ENG");
  EXPECT_EQ(Ini(kPrinterName, u"Set"), u"1,2,10");
  EXPECT_EQ(Ini(kPrinterName, u"Bits"), u"0x103");
  EXPECT_EQ(Ini(kPrinterName, u"1C"), u"1L1");  // no lower tray unit
  EXPECT_EQ(Ini(kPrinterName, u"New"), u"1");
  EXPECT_EQ(Ini(kPrinterName, u"10"), u"4");
  EXPECT_EQ(Ini(kPrinterName, u"12"), u"");  // toner save is not offered
}

TEST_F(UserSettingsTest, ImportTakesOnlyValidValues) {
  Put(u"Printer", kPrinterName, u"QVFASTMON");
  Put(u"Bits", u"0x707");
  const LONG multiPage = dm_.priv.MultiPage;
  const WORD media = dm_.priv.MediaType;
  const SHORT source = dm_.dm.dmDefaultSource;
  const WORD duplex = dm_.priv.MDuplex;
  // Out of every field's valid set: each field keeps its value.
  Put(u"10", u"3");
  Put(u"2", u"99");
  Put(u"11", u"7");
  Put(u"1", QvFormatStringW(u"%d", 0x1000 | 300));
  Put(u"12", u"abc");
  Apply();
  EXPECT_EQ(dm_.priv.MultiPage, multiPage);
  EXPECT_EQ(dm_.priv.MediaType, media);
  EXPECT_EQ(dm_.priv.MDuplex, duplex);
  EXPECT_EQ(dm_.dm.dmDefaultSource, source);
  EXPECT_EQ(dm_.priv.tray, source);  // the tray follows the source even so

  // Valid values are taken; a poster size counts as pages per sheet.
  Put(u"10", u"-9");
  Put(u"2", u"5");
  Put(u"11", QvFormatStringW(u"%d", 0x100 | 2));  // code 2: type 1, by the orientation
  Put(u"1", QvFormatStringW(u"%d", 0x1000 | DMBIN_LOWER));
  Apply();
  EXPECT_EQ(dm_.priv.MultiPage, -9);
  EXPECT_EQ(dm_.priv.NupCopy, WORD(-9));
  EXPECT_EQ(*MediaTypeFieldForPaper(dm_.dm.dmPaperSize, &dm_.priv), 5);
  EXPECT_EQ(dm_.priv.MDuplex & 0x1FF, 0x100 | 1);
  EXPECT_EQ(dm_.dm.dmDuplex, DMDUP_VERTICAL);  // portrait
  // The lower tray without its unit becomes the automatic choice.
  EXPECT_EQ(dm_.dm.dmDefaultSource, DMBIN_AUTO);

  // A value without the monitor's marker bits leaves the source as it is.
  Put(u"1", QvFormatStringW(u"%d", DMBIN_UPPER));
  dm_.dm.dmDefaultSource = DMBIN_MANUAL;
  Apply();
  EXPECT_EQ(dm_.dm.dmDefaultSource, DMBIN_MANUAL);
  EXPECT_EQ(dm_.priv.tray, DMBIN_MANUAL);
}

TEST_F(UserSettingsTest, LocksKeepTheirGroupsFromTheImport) {
  Put(u"Printer", kPrinterName, u"QVFASTMON");
  Put(u"Bits", u"0x104");
  Put(u"10", u"2");
  Put(u"3", QvFormatStringW(u"%d", 0x1000 | 1));
  dm_.priv.MultiPage = 1;
  SetColorMonoSetting(2, &dm_.priv);
  dm_.priv.AdminLockFlags = kLockValid | kLockLayout | kLockColor;
  Apply();
  EXPECT_EQ(dm_.priv.MultiPage, 1);
  EXPECT_EQ(GetColorMonoSetting(&dm_.priv), 2);
  dm_.priv.AdminLockFlags = 0;
  Apply();
  EXPECT_EQ(dm_.priv.MultiPage, 2);
  EXPECT_EQ(GetColorMonoSetting(&dm_.priv), 1);
}

TEST_F(UserSettingsTest, FlagsComeFromTheSectionOrTheModelIniInTheSystemFolder) {
  Put(u"Model", u"QV7300ZE.INI");
  Put(u"Lang", u"ENG");
  WriteRootFile(u"C:\\Windows\\System32\\QV7300ZE.INI", "[ENG]\r\nSet=3,11\r\n");
  EXPECT_EQ(GetFastMonitorFlags(printer_, nullptr), 0x204u);  // the colour code counts here
  EXPECT_EQ(Ini(kPrinterName, u"Set"), u"3,11");

  SetFastMonitorFlags(printer_, nullptr, 0x401);
  EXPECT_EQ(Ini(kPrinterName, u"Set"), u"12,1");
  EXPECT_EQ(Ini(kPrinterName, u"Bits"), u"0x401");
  EXPECT_EQ(Ini(kPrinterName, u"New"), u"1");
  EXPECT_EQ(GetFastMonitorFlags(printer_, nullptr), 0x401u);

  // A model name that is not a bare file name is not followed.
  Put(u"Set", u"");
  Put(u"Bits", u"");
  Put(u"Model", u"..\\QV7300ZE.INI");
  EXPECT_EQ(GetFastMonitorFlags(printer_, nullptr), 0x707u);  // no "Bits": every setting
}

TEST_F(UserSettingsTest, MacroListsAreSortedTenPerKeyAndBounded) {
  const char16_t* kReadback = u"C:\\Windows\\qvopt73.INI";
  std::vector<DWORD> ids(kMaxMacroIds + 5);
  std::vector<WCHAR> text(1000);
  for (DWORD id = 110; id > 100; --id) {
    DWORD n = ReadMacroIdList(printer_, ids.data(), text.data());
    ASSERT_TRUE(UpdateMacroList(printer_, ids.data(), text.data(), n, id));
  }
  DWORD n = ReadMacroIdList(printer_, ids.data(), text.data());
  EXPECT_EQ(n, 10u);
  EXPECT_FALSE(UpdateMacroList(printer_, ids.data(), text.data(), n, 105));  // listed: nothing written
  EXPECT_TRUE(UpdateMacroList(printer_, ids.data(), text.data(), n, 7));
  EXPECT_EQ(Ini(u"XLMACROS", u"IDLIST0", kReadback), u"7,101,102,103,104,105,106,107,108,109");
  EXPECT_EQ(Ini(u"XLMACROS", u"IDLIST1", kReadback), u"110");

  // A comma run separates ids; any other character ends the value.
  WritePrivateProfileStringW(u"XLMACROS", u"IDLIST0", u"12,,13", kReadback);
  WritePrivateProfileStringW(u"XLMACROS", u"IDLIST1", u"14 15", kReadback);
  n = ReadMacroIdList(printer_, ids.data(), text.data());
  ASSERT_EQ(n, 3u);
  EXPECT_EQ(ids[0], 12u);
  EXPECT_EQ(ids[1], 13u);
  EXPECT_EQ(ids[2], 14u);

  // At most kMaxMacroIds ids are read, however many keys the file lists.
  std::u16string ten = u"1,2,3,4,5,6,7,8,9,10";
  for (int key = 0; key < 102; ++key)
    WritePrivateProfileStringW(u"XLMACROS", QvFormatStringW(u"IDLIST%d", key).c_str(), ten.c_str(), kReadback);
  EXPECT_EQ(ReadMacroIdList(printer_, ids.data(), text.data()), kMaxMacroIds);

  // The document event's entry: the macro saved under its id.
  WritePrivateProfileStringW(u"XLMACROS", nullptr, nullptr, kReadback);
  dm_.priv.MacroId = 42;
  dm_.priv.MacroFlags = 0x2;
  std::memcpy(dm_.priv.MacroName, u"Letters", 8 * sizeof(WCHAR));
  WriteMacroConfig(printer_, &dm_.priv);
  EXPECT_EQ(Ini(u"XLMACROS", u"IDLIST0", kReadback), u"42");
  EXPECT_EQ(Ini(u"MACROCONFIG", u"42", kReadback), u"Letters");
}

}  // namespace
