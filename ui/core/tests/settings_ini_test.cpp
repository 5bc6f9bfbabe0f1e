// The default-settings INI: value forms, section copies, the groups and the
// export and import of a whole DEVMODE.
#include "core/settings_ini.h"

#include <gtest/gtest.h>

#include <string>

#include "core/devmode_defaults.h"
#include "core/outputblock.h"
#include "core/textconv.h"
#include "settings_fixture.h"
#include "win32/profile.h"

namespace {

constexpr const char16_t* kIni = u"C:\\drv\\settings.DAT";
// No call below passes this path, so it has to match the name the watermark code opens by itself.
constexpr const char16_t* kWatermarkIni = u"C:\\Windows\\qvwmark.INI";

// A typical case puts text at kIni with Ini, runs a reader or writer of the settings code on a
// DRVDEVMODE from Defaults, and checks the outcome in the structure's fields or, through Value and
// Setting, in the file.
class SettingsIniTest : public SettingsTest {
 protected:
  void Ini(const std::string& text) { WriteRootFile(kIni, text); }
  // A failed read gives the marker "<absent>" and not an empty string, so an expectation can tell
  // a missing key from one whose value is empty.
  std::u16string Value(const char16_t* section, const char16_t* key, const char16_t* file = kIni) {
    std::u16string v;
    return ReadIniValueString(section, key, &v, file) ? v : u"<absent>";
  }
  std::u16string Setting(const char16_t* key) { return Value(kIniDefaultSetting, key); }

  // A DRVDEVMODE as the defaults leave it for the model (no printer).
  DRVDEVMODE Defaults(BOOL metric = TRUE) {
    // Later cases compare two of these byte by byte, so the builder has to leave the same bytes on
    // every call with the same arguments, gaps between fields included.
    DRVDEVMODE d;
    PROCESSORINFO pi{};
    BuildDefaultDevMode(&d, nullptr, Desc(), metric, nullptr, &pi);
    return d;
  }
};

TEST_F(SettingsIniTest, ValueForms) {
  struct Dec { const char16_t* text; int value; };
  // Leading blanks are skipped, one sign is taken and reading stops at the first character that is
  // no digit, so "  -7x" gives -7. Text without digits gives 0.
  for (const Dec& c : {Dec{u"12", 12}, Dec{u"  -7x", -7}, Dec{u"+3", 3}, Dec{u"abc", 0}, Dec{u"", 0}}) {
    EXPECT_EQ(ParseIniDecimal(c.text), c.value);
  }
  struct Hex { const char16_t* text; DWORD value; };
  // Unlike the decimal reader, this one does not stop at a foreign character: it counts as a digit
  // of value 0. "1g2" is read as 1, 0, 2 and gives 0x102, and a leading x changes nothing.
  for (const Hex& c : {Hex{u"x0301", 0x301}, Hex{u"x00ffFFff", 0xFFFFFF}, Hex{u"1g2", 0x102}, Hex{u"", 0}}) {
    EXPECT_EQ(ParseIniHex(c.text), c.value);
  }
  // List fields: a missing field repeats the last.
  EXPECT_EQ(GetIniListDecimal(u"5,10,15", 1), 10);
  EXPECT_EQ(GetIniListDecimal(u"5,10,15", 7), 15);
  EXPECT_EQ(GetIniListDecimal(u"5", 3), 5);
  EXPECT_EQ(GetIniListHex(u"x0015,7", 0), 0x15u);
  // The size passed counts the terminator, so four units hold three characters and "bcdef" comes
  // back as "bcd".
  WCHAR field[4];
  GetIniListField(u"a,bcdef", 1, field, 4);
  EXPECT_EQ(std::u16string(field), u"bcd");

  Ini("[S]\nkey=value\nempty=\n");
  WCHAR value[4];
  EXPECT_TRUE(ReadIniValue(u"S", u"key", value, 4, kIni));
  EXPECT_EQ(std::u16string(value), u"val");
  // A key without a value still counts as found. Only a missing key, or an empty file path as in
  // the last of these reads, gives FALSE.
  EXPECT_TRUE(ReadIniValue(u"S", u"empty", value, 4, kIni));
  EXPECT_FALSE(ReadIniValue(u"S", u"missing", value, 4, kIni));
  EXPECT_FALSE(ReadIniValue(u"S", u"key", value, 4, u""));
  WriteIniHex(u"S", u"h", 0x2a, kIni);
  WriteIniDecimal(u"S", u"d", -5, kIni);
  // Hex values are written as x and at least four lower-case digits, the form the hex reader takes
  // back.
  EXPECT_EQ(Value(u"S", u"h"), u"x002a");
  EXPECT_EQ(Value(u"S", u"d"), u"-5");
}

TEST_F(SettingsIniTest, LongValuesAndSectionsAreNeverCut) {
  // Values and key lists far beyond the old fixed buffers.
  const std::string longValue(5000, 'v');
  std::string text = "[Big]\nfirst=" + longValue + "\n";
  // The key names alone come to 7,090 characters: 21 for the common part of each of the 300, plus
  // 790 digits.
  for (int i = 0; i < 300; ++i) text += "key_with_a_long_name_" + std::to_string(i) + "=" + std::to_string(i) + "\n";
  text += "[Other]\na=1\n";
  Ini(text);
  const std::u16string target = u"C:\\drv\\target.DAT";
  WriteRootFile(target, "[Big]\nold=1\n[Copy]\nkept=1\n");

  // The last argument decides about keys the target section already has. TRUE adds to them, so
  // "kept" survives; FALSE, used in the next copy, drops them. The section may also change its
  // name on the way, here from Big to Copy.
  ASSERT_TRUE(CopyIniSection(u"Big", kIni, u"Copy", target.c_str(), TRUE));
  EXPECT_EQ(Value(u"Copy", u"first", target.c_str()).size(), 5000u);
  EXPECT_EQ(Value(u"Copy", u"key_with_a_long_name_299", target.c_str()), u"299");
  EXPECT_EQ(Value(u"Copy", u"kept", target.c_str()), u"1");

  ASSERT_TRUE(CopyIniSection(u"Big", kIni, u"Big", target.c_str(), FALSE));
  EXPECT_EQ(Value(u"Big", u"old", target.c_str()), u"<absent>");  // replaced whole
  EXPECT_EQ(Value(u"Big", u"first", target.c_str()).size(), 5000u);
  EXPECT_EQ(Value(u"Big", u"key_with_a_long_name_299", target.c_str()), u"299");

  // A missing source section leaves the target alone.
  EXPECT_FALSE(CopyIniSection(u"Missing", kIni, u"Copy", target.c_str(), FALSE));
  // The call asked for replacement, so this shows that nothing is dropped from the target until
  // the source section has been found.
  EXPECT_EQ(Value(u"Copy", u"kept", target.c_str()), u"1");

  const std::u16string all = u"C:\\drv\\all.DAT";
  // The target file does not exist yet, so this copy also has to create it.
  ASSERT_TRUE(CopyIniSections(kIni, all.c_str(), TRUE));
  EXPECT_EQ(Value(u"Other", u"a", all.c_str()), u"1");
  EXPECT_EQ(Value(u"Big", u"key_with_a_long_name_150", all.c_str()), u"150");
}

TEST_F(SettingsIniTest, PathBesideTheModule) {
  AddModelPrinter();
  WCHAR path[MAX_PATH];
  EXPECT_FALSE(GetSettingsIniPath(printer_, path)) << "the module's path is unknown";
  // The buffer was never initialised, so the empty string proves that a failing call clears it.
  // Callers may pass it on and it reads as "no file".
  EXPECT_EQ(path[0], 0);
  PlaceModuleInDriverFolder();
  ASSERT_TRUE(GetSettingsIniPath(printer_, path));
  EXPECT_EQ(std::u16string(path), std::u16string(kDriverDir) + u"qvdat73e.DAT");
  // Printer data may name another file, but only its name: the folder stays that of the module.
  SetString(u"ExInit", u"custom.DAT");
  ASSERT_TRUE(GetSettingsIniPath(printer_, path));
  EXPECT_EQ(std::u16string(path), std::u16string(kDriverDir) + u"custom.DAT");
  // A name with a folder, a drive or dots in it, or one over 63 characters (the last has 66), is
  // ignored. The call still succeeds with the standard name, so printer data cannot lead the path
  // out of the driver folder.
  for (const char16_t* bad : {u"..\\..\\evil.DAT", u"C:\\evil.DAT", u"sub/evil.DAT", u"..",
                              u"a-name-that-is-longer-than-sixty-three-characters-in-all-of-it.DAT"}) {
    SetString(u"ExInit", bad);
    ASSERT_TRUE(GetSettingsIniPath(printer_, path));
    EXPECT_EQ(std::u16string(path), std::u16string(kDriverDir) + u"qvdat73e.DAT");
  }
  // A module folder so deep that folder and name do not fit 260 units: no
  // settings INI at all.
  const std::u16string deep = u"C:\\" + std::u16string(250, u'd') + u"\\q.so";
  // The folder takes 3 + 250 + 1 = 254 units and the standard name 12 more, 266 in all. The path
  // is refused, not cut, since a cut path would name some other file.
  QvSetSetting("QV_MODULE_PATH", QvUtf16ToUtf8(deep));
  EXPECT_FALSE(GetSettingsIniPath(printer_, path));
  EXPECT_EQ(path[0], 0);
  DRVDEVMODE d;
  PROCESSORINFO pi{};
  ASSERT_TRUE(BuildDefaultDevMode(&d, nullptr, Desc(), TRUE, printer_, &pi));  // defaults stand
  EXPECT_FALSE(WriteIniDefaults(&d.dm, &d.priv, u"P", u""));
}

TEST_F(SettingsIniTest, PaperGroup) {
  DRVDEVMODE d = Defaults();
  Ini("[Default Setting]\npaper_NT=256\nUserName=Card\nMultiPage=4\nMultiLine=7\norient=x0002\ncopies=3\n"
      "Collate=5\nColorMono=1\ntray=2\nTray Separate Mode=9\nMDuplex=x0301\nBooklet=0\n"
      "[Default Paper]\nCard=1000,1500,1\n");
  // With the unit present, the simplex result below can only come from the way this group reads
  // MDuplex, not from missing hardware.
  d.priv.UnitDuplex = 1;
  ReadIniPaper(&d.dm, &d.priv, TRUE, kIni);
  EXPECT_EQ(d.dm.dmPaperSize, DMPAPER_USER);
  EXPECT_EQ(d.priv.paper_NT, DMPAPER_USER);
  EXPECT_EQ(std::u16string(d.priv.UserPaperName), u"Card");
  // The size comes by way of the name: UserName=Card selects the entry "Card=1000,1500,1" of the
  // section "Default Paper", which holds width, length and unit.
  EXPECT_EQ(d.priv.UserPaperWidth, 1000);
  EXPECT_EQ(d.priv.UserPaperLength, 1500);
  EXPECT_EQ(d.priv.UserPaperUnit, 1);
  EXPECT_EQ(d.priv.MultiPage, 4);
  // The 7 is outside the range and falls back to 1; the round trip further down shows that a 2 is
  // kept.
  EXPECT_EQ(d.priv.JobBlock.MultiLine, 1);
  EXPECT_EQ(d.dm.dmOrientation, 2);
  EXPECT_EQ(d.dm.dmCopies, 3);
  EXPECT_EQ(d.dm.dmCollate, 1);
  EXPECT_EQ(d.priv.JobBlock.JobCollate, 1);
  EXPECT_EQ(d.priv.ColorModeSetting, 1);
  EXPECT_EQ(d.priv.tray, 2);
  // One key feeds both the public and the private field. They have to agree, as do dmCollate and
  // JobCollate above.
  EXPECT_EQ(d.dm.dmDefaultSource, 2);
  EXPECT_EQ(d.priv.TraySeparateMode, 1);
  EXPECT_EQ(d.priv.MDuplex, 0x100);  // only the on bit of the paper group's MDuplex
  EXPECT_EQ(d.dm.dmDuplex, DMDUP_SIMPLEX);  // without the unit bit
  EXPECT_EQ(d.priv.Scaling, 3);  // 4-up is not scaled to fit
}

TEST_F(SettingsIniTest, LocksKeepTheirSettings) {
  Ini("[Default Setting]\ncopies=5\nCollate=1\nMultiPage=4\nColorMono=1\norient=x0002\nScaling=x0002\n"
      "WMark=x0081\n");
  DRVDEVMODE d = Defaults();
  // These four locks hold back six of the seven keys in the file; only orient gets through. Each
  // locked field keeps its default, for example copies 1 and not 5, and the copies lock covers
  // Collate too.
  d.priv.AdminLockFlags = kLockValid | kLockCopies | kLockLayout | kLockColor | kLockWatermark;
  ReadIniPaper(&d.dm, &d.priv, TRUE, kIni);
  ReadIniScaling(&d.dm, &d.priv, kIni);
  // The TRUE says nothing about the lock: the flags were not taken, as WMark shows below.
  EXPECT_TRUE(ReadIniWatermark(&d.priv, u"P", kIni));
  EXPECT_EQ(d.dm.dmCopies, 1);
  EXPECT_EQ(d.dm.dmCollate, 0);
  EXPECT_EQ(d.priv.MultiPage, 1);
  EXPECT_EQ(d.priv.ColorModeSetting, 2);
  EXPECT_EQ(d.priv.Scaling, 3);
  EXPECT_EQ(d.priv.WMark, 0u);
  EXPECT_EQ(d.dm.dmOrientation, 2) << "not locked";
  // Without bit 7 the lock bits count for nothing.
  d = Defaults();
  d.priv.AdminLockFlags = kLockCopies;
  ReadIniPaper(&d.dm, &d.priv, TRUE, kIni);
  EXPECT_EQ(d.dm.dmCopies, 5);
}

TEST_F(SettingsIniTest, DuplexGroupAndBooklet) {
  struct Case {
    const char* what;
    WORD unit;
    BYTE lock;
    const char* keys;
    WORD mduplex;
    SHORT duplex;
    BYTE booklet;
    LONG pages;
  };
  // In MDuplex the bit 0x200 stands for the unit and the low byte for the edge. With a unit, x0301
  // gives dmDuplex 3 (DMDUP_HORIZONTAL) and x0300 gives 2 (DMDUP_VERTICAL). Without one, 0x200 is
  // dropped, so x0301 becomes 0x101 and dmDuplex 1, simplex.
  const Case cases[] = {
      {"unit installed", 1, 0, "MDuplex=x0301\n", 0x301, 3, 0, 1},
      {"no unit", 0, 0, "MDuplex=x0301\n", 0x101, 1, 0, 1},
      {"long edge", 1, 0, "MDuplex=x0300\n", 0x300, 2, 0, 1},
      {"booklet takes 2-up", 1, 0, "MDuplex=x0300\nBooklet=1\n", 0x300, 2, 1, 2},
      {"booklet under the layout lock", 1, kLockValid | kLockLayout, "MDuplex=x0300\nBooklet=1\nMultiPage=4\n",
       0x300, 2, 0, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Ini(std::string("[Default Setting]\n") + c.keys);
    DRVDEVMODE d = Defaults();
    d.priv.UnitDuplex = c.unit;
    d.priv.AdminLockFlags = c.lock;
    // Set by hand because this group does not read the MultiPage key. A booklet taken in spite of
    // the lock would show as 2 pages where 4 are expected.
    if (c.lock) d.priv.MultiPage = 4;
    ReadIniDuplex(&d.dm, &d.priv, kIni);
    EXPECT_EQ(d.priv.MDuplex, c.mduplex);
    EXPECT_EQ(d.dm.dmDuplex, c.duplex);
    EXPECT_EQ(d.priv.Booklet, c.booklet);
    EXPECT_EQ(d.priv.MultiPage, c.pages);
  }
  // Booklet on a paper duplex cannot take: the paper becomes Letter.
  Ini("[Default Setting]\nMDuplex=x0300\nBooklet=1\n");
  DRVDEVMODE d = Defaults();
  d.priv.UnitDuplex = 1;
  d.dm.dmPaperSize = DMPAPER_A5;
  ReadIniDuplex(&d.dm, &d.priv, kIni);
  // The paper is held in two fields, and a rule that changes one has to change the other.
  EXPECT_EQ(d.dm.dmPaperSize, DMPAPER_LETTER);
  EXPECT_EQ(d.priv.paper_NT, DMPAPER_LETTER);
}

TEST_F(SettingsIniTest, ColourRowsAndDeviceOptions) {
  Ini("[Default Color]\n3=5,-7\n11=1,2,3,4,5,6\n"
      "[Default Setting]\nMopy=x0103,1234\nMacro=x0015,7,2,ABC\nSleep=30,x0004\nttraster=2\nUseTTFonts=0\n"
      "EnhanceLine=1\nPosterAutoRes=0\nUseCalibData=65537\nCalibDataY=1,2,3\nDtWmarkFlag=x00ff\n"
      "[Default QPS]\nBits=x0707\n");
  DRVDEVMODE d = Defaults();
  // With -1 no single row is asked for, and both rows of the file are read.
  ReadIniColorTable(&d.priv, -1, kIni);
  // Row 3 names two of its six fields, and the list rule repeats the last one: 5, then -7 five
  // times. Row 0 is not in the file and keeps its 0.
  EXPECT_EQ(std::vector<SHORT>(d.priv.ColorAdjustRows[3], d.priv.ColorAdjustRows[3] + 6),
            (std::vector<SHORT>{5, -7, -7, -7, -7, -7}));
  EXPECT_EQ(d.priv.ColorAdjustRows[11][5], 6);
  EXPECT_EQ(d.priv.ColorAdjustRows[0][0], 0);

  // The return value is the Bits word of "Default QPS". The narrower call further down, which does
  // not ask for that sub-group, returns 0.
  EXPECT_EQ(ReadIniDeviceOptions(&d.dm, &d.priv, 0xFFFFFFFF, kIni), 0x707);
  EXPECT_EQ(d.priv.Mopy, 0x103);
  EXPECT_EQ(d.priv.MopyPin, 1234);
  // The first Macro field is split on reading: x0015 leaves 0x11 in MacroFlags, and its bit 0x04
  // becomes MacroAtTop. The writer joins them again, so the file gets x0015 back.
  EXPECT_EQ(d.priv.MacroFlags, 0x11);
  EXPECT_EQ(d.priv.MacroAtTop, 1);
  EXPECT_EQ(d.priv.MacroId, 7u);
  EXPECT_EQ(d.priv.MacroPage, 2);
  EXPECT_EQ(std::u16string(d.priv.MacroName), u"ABC");
  EXPECT_EQ(d.priv.SleepTime, 30);
  EXPECT_EQ(d.priv.SleepMode, 4u);
  EXPECT_EQ(d.priv.PrivFlags & (0x8000 | 0x10000 | 0x80 | 0x200000), 0x10000u | 0x200000u);
  EXPECT_EQ(d.priv.DeviceFunctionFlags & 4, 0u);
  EXPECT_EQ(d.priv.UseCalibData, 1u);
  // The list has three fields, so entry 10 repeats the last, 3. CalibDataK has no key in the file
  // and keeps its default 144.
  EXPECT_EQ(d.priv.CalibDataY[10], 3);
  EXPECT_EQ(d.priv.CalibDataK[10], 144);
  // The 6 is what the defaults hold; of x00ff only 0x80 is taken over.
  EXPECT_EQ(d.priv.DtWmarkFlag, 6u | 0x80u);  // only bit 7 from this group

  // Only the asked sub-groups.
  DRVDEVMODE e = Defaults();
  EXPECT_EQ(ReadIniDeviceOptions(&e.dm, &e.priv, 0x010, kIni), 0);
  EXPECT_EQ(e.priv.Mopy, 0);
  EXPECT_EQ(e.priv.MacroId, 7u);

  // The writer: the PIN never goes into the file, nor the spooling kind.
  WriteIniDeviceOptions(&d.dm, &d.priv, 0x011, kIni);
  EXPECT_EQ(Setting(u"Mopy"), u"x0100,-1");
  EXPECT_EQ(Setting(u"Macro"), u"x0015,7,2,ABC");
}

TEST_F(SettingsIniTest, WatermarkFlags) {
  // x0089 is made of 0x01, the watermark switch, 0x08, which selects the raster operation SRCAND
  // (0x8800C6), and 0x80, which gives the pages value 16.
  Ini("[Default Setting]\nWMark=x0089\n");
  DRVDEVMODE d = Defaults();
  // A value other than 0, so that the clearing checked below can be seen.
  d.priv.JobBlock.JobWatermark = 5;
  // A null printer name means no selections are imported and the answer is FALSE, yet the flags
  // are still read into the structure.
  EXPECT_FALSE(ReadIniWatermark(&d.priv, nullptr, kIni));
  EXPECT_EQ(d.priv.WMark, 1u);
  EXPECT_EQ(d.priv.JobBlock.WatermarkRop, 0x8800C6u);
  EXPECT_EQ(d.priv.JobBlock.WatermarkOutline, 0);
  EXPECT_EQ(d.priv.JobBlock.WatermarkPages, 16u);
  EXPECT_EQ(d.priv.JobBlock.JobWatermark, 0u);
  WriteIniWatermark(&d.priv, u"P", kIni);
  EXPECT_EQ(Setting(u"WMark"), u"x0089");

  struct Case { const char* flags; DWORD pages; BYTE outline; DWORD rop; };
  // Without 0x08 the raster operation is SRCCOPY (0xCC0020). x0040 gives the pages value 4 and
  // x0020 gives 0, while x0006 carries both the outline and the pages value 1.
  for (const Case& c : {Case{"x0006", 1, 1, 0xCC0020}, Case{"x0040", 4, 0, 0xCC0020}, Case{"x0020", 0, 0, 0xCC0020}}) {
    Ini(std::string("[Default Setting]\nWMark=") + c.flags + "\n");
    ReadIniWatermark(&d.priv, nullptr, kIni);
    EXPECT_EQ(d.priv.JobBlock.WatermarkPages, c.pages) << c.flags;
    EXPECT_EQ(d.priv.JobBlock.WatermarkOutline, c.outline) << c.flags;
    EXPECT_EQ(d.priv.JobBlock.WatermarkRop, c.rop) << c.flags;
  }
}

TEST_F(SettingsIniTest, WatermarkDefinitionsAndSelections) {
  // The settings INI's watermarks: "Draft" the watermark INI knows under
  // another number, "Secret" it lacks.
  Ini("[Default WMark]\nCurrent=1\nOther=-1\nPage2=0\nPage9=5\n"
      "[:qnwatermark:]\n0=Draft\n1=Secret\n"
      "[Draft]\nStrings=DRAFT\nSize=72\n[Secret]\nStrings=SECRET\nAngle=45\n");
  // Numbers differ between the two files, so selections are carried over by name. Current=1 means
  // Secret, which is new here and gets the next number, 2. Page2=0 means Draft, which is already
  // number 1 here, so Page2 becomes 1. -1 names no watermark and passes unchanged.
  WriteRootFile(kWatermarkIni, "[:qnwatermark:]\n0=Urgent\n1=Draft\n[Urgent]\nStrings=URGENT\n[Draft]\nStrings=old\n");
  // A null structure is allowed: the flags are skipped, and definitions and selections are still
  // imported.
  EXPECT_TRUE(ReadIniWatermark(nullptr, u"Office", kIni));
  EXPECT_EQ(Value(u":qnwatermark:", u"2", kWatermarkIni), u"Secret");
  EXPECT_EQ(Value(u":qnwatermark:", u"3", kWatermarkIni), u"<absent>");
  EXPECT_EQ(Value(u"Draft", u"Strings", kWatermarkIni), u"DRAFT");  // replaced whole
  EXPECT_EQ(Value(u"Secret", u"Angle", kWatermarkIni), u"45");
  EXPECT_EQ(Value(u"Office", u"Current", kWatermarkIni), u"2");
  EXPECT_EQ(Value(u"Office", u"Page2", kWatermarkIni), u"1");
  EXPECT_EQ(Value(u"Office", u"Other", kWatermarkIni), u"-1");
  EXPECT_EQ(Value(u"Office", u"Page9", kWatermarkIni), u"<absent>");  // names no entry

  // Without "Current" or a printer name nothing is imported.
  EXPECT_FALSE(ReadIniWatermark(nullptr, u"", kIni));

  // The export mirrors the watermark INI into the settings INI.
  const std::u16string out = u"C:\\drv\\out.DAT";
  WriteRootFile(out, "[Default WMark]\nStale=3\n");
  DRVDEVMODE d = Defaults();
  // The numbers need no change in this direction, because the list is copied along with the
  // selections: 2 is Secret in both files. The printer's section becomes "Default WMark" and
  // replaces the old one, so Stale goes.
  WriteIniWatermark(&d.priv, u"Office", out.c_str());
  EXPECT_EQ(Value(u":qnwatermark:", u"2", out.c_str()), u"Secret");
  EXPECT_EQ(Value(u"Default WMark", u"Current", out.c_str()), u"2");
  EXPECT_EQ(Value(u"Default WMark", u"Stale", out.c_str()), u"<absent>");
  EXPECT_EQ(Value(u"Urgent", u"Strings", out.c_str()), u"URGENT");
  // The defaults written as flags: 0x20 for the pages value 0 and 0x08 for SRCAND.
  EXPECT_EQ(Value(u"Default Setting", u"WMark", out.c_str()), u"x0028");
}

TEST_F(SettingsIniTest, AccessoriesGroup) {
  Ini("[Default Setting]\nAccessories=x0008,x0001\nOptionalAccessories=x0001\nRAMDISKSIZE=64\nPrinterMemory=512\n");
  DRVDEVMODE d = Defaults();
  d.priv.TraysPaper2 = -2;
  d.dm.dmDefaultSource = 2;
  d.priv.AnotherTray = 2;
  d.priv.MDuplex = 0x300;
  ReadIniAccessories(&d.dm, &d.priv, kIni);
  // The key holds two words, the low one first: x0008,x0001 gives 0x0001 << 16 | 0x0008 = 0x10008.
  // The writer splits it the same way.
  EXPECT_EQ(d.priv.Accessories, 0x10008u);
  EXPECT_EQ(d.priv.OptionalAccessories, 1);
  EXPECT_EQ(d.priv.RAMDISKSIZE, 64);
  EXPECT_EQ(d.priv.PrinterMemory, 512);
  EXPECT_EQ(d.priv.StorageFlags & 0x41, 0x01);  // a storage option, not the RAM disk
  // Source 2 does not stand once this group is read: the public field and both private tray fields
  // end at 7, DMBIN_AUTO.
  EXPECT_EQ(d.dm.dmDefaultSource, 7);
  EXPECT_EQ(d.priv.tray, 7);
  EXPECT_EQ(d.priv.AnotherTray, 7);
  EXPECT_EQ(d.priv.MDuplex, 0x100);  // no duplex unit
  WriteIniAccessories(&d.dm, &d.priv, kIni);
  EXPECT_EQ(Setting(u"Accessories"), u"x0008,x0001");
  EXPECT_EQ(Setting(u"TraysPaper_NT"), u"-2,-2,-1,-1,-2,-2,-1,-1,-2,-2");
}

TEST_F(SettingsIniTest, ExportOnlyWhileTheSwitchIsSet) {
  DRVDEVMODE d = Defaults();
  // A switch set to 0 and a missing one both refuse the export, and a refused export writes no
  // key.
  for (const char* text : {"[Default Setting]\nSaveSetting=0\n", "[Default Setting]\n"}) {
    Ini(text);
    EXPECT_FALSE(WriteIniDefaults(&d.dm, &d.priv, u"P", kIni));
    EXPECT_EQ(Setting(u"copies"), u"<absent>");
  }
  Ini("[Default Setting]\nSaveSetting=1\n");
  EXPECT_TRUE(WriteIniDefaults(&d.dm, &d.priv, u"P", kIni));
  // The export puts the switch back to 0 itself, which is why the same call fails at the end.
  EXPECT_EQ(Setting(u"SaveSetting"), u"0");
  EXPECT_EQ(Setting(u"copies"), u"1");
  EXPECT_FALSE(WriteIniDefaults(&d.dm, &d.priv, u"P", kIni));  // one export per setting
}

TEST_F(SettingsIniTest, ExportAndImportGiveTheSameSettings) {
  DRVDEVMODE d = Defaults();
  // Both names refer to parts of d, so every value set here is also in the copy of d that the
  // comparison starts from.
  DEVMODEW& dm = d.dm;
  PRIVDEVMODE& p = d.priv;
  p.UnitDuplex = 1;
  dm.dmPaperSize = DMPAPER_LEGAL;
  dm.dmOrientation = 2;
  dm.dmCopies = 4;
  dm.dmCollate = 1;
  dm.dmPrintQuality = 300;
  dm.dmDefaultSource = 258;
  p.tray = 258;
  p.AnotherTray = 1;
  p.TraySeparateMode = 1;
  p.MultiPage = 2;
  p.JobBlock.PageOrder = 1;
  p.JobBlock.MultiLine = 2;
  p.MediaType = 5;
  p.MediaTypePost = 11;
  p.MediaTypeEnv = 7;
  SetColorMonoSetting(4, &p);
  p.CAPT = 1;
  p.ColorMode = 5;
  p.ImproveGray = 1;
  p.ColorAdjustRows[2][3] = -12;
  p.MDuplex = 0x301;
  p.BookletType = 2;
  p.BkMultiPage = 2;
  p.MBind = 3;
  p.MEdge = 120;
  p.WMark = 1;
  p.JobBlock.WatermarkPages = 4;
  p.Scaling = 2;
  p.ScalingSize = 150;
  p.FitPaperSize_NT = DMPAPER_LETTER;
  p.bImageProcess = 1;
  p.Mopy = 0x103;
  p.MopyPin = 4321;
  CopyWideZeroFill(p.MopyUser, u"Ann", 256);
  CopyWideZeroFill(p.MopyJob, u"Report", 256);
  p.Economy = 1;
  p.QPS = 1;
  p.SleepTime = 60;
  p.SleepMode = 3;
  p.MacroFlags = 0x11;
  p.MacroAtTop = 1;
  p.MacroId = 77;
  p.MacroPage = 3;
  CopyWideZeroFill(p.MacroName, u"Form", 24);
  p.CompressionMode = 9;
  p.ttraster = 2;
  // Both bits are cleared first, so that 0x10000 ends up set without 0x8000 whatever the defaults
  // held.
  p.PrivFlags = (p.PrivFlags & ~0x18000u) | 0x10000 | 0x200000;
  p.RET = 3;
  p.pgprotect = 2;
  // This comes to 0x60C5: 0x80 and 0x45 make 0xC5, and 3 << 13 is 0x6000.
  p.DtWmarkFlag = 0x80 | 0x45 | (3 << 13);
  p.JobBlock.IDWMark = 2;
  CopyWideZeroFill(p.JobBlock.IDWMarkName, u"Confidential", 64);
  p.DtWmarkFont_NT.lfHeight = -14;
  p.DtWmarkFont_NT.lfWeight = 700;
  p.DtWmarkFont_NT.lfItalic = 1;
  p.DtWmarkFont_NT.lfPitchAndFamily = 0x22;
  CopyWideZeroFill(p.DtWmarkFont_NT.lfFaceName, u"Courier New", 32);
  p.DtWmarkTextColor = 0x112233;
  p.DtWmarkBackColor = 0xFFEEDD;
  p.DeviceFunctionFlags &= ~4u;
  p.UseCalibData = 1;
  p.CalibDataM[4] = 99;
  p.Accessories = 0x5;
  p.OptionalAccessories = 0;
  p.RAMDISKSIZE = -1;
  p.PrinterMemory = 640;
  p.TraysPaper2 = 9;

  Ini("[Default Setting]\nSaveSetting=1\n");
  ASSERT_TRUE(WriteIniDefaults(&dm, &p, u"Office", kIni));

  DRVDEVMODE back = Defaults();
  // Has to be set before the read. Without a unit the duplex group would drop 0x200, and MDuplex
  // would come back as 0x101 and not 0x301.
  back.priv.UnitDuplex = 1;
  back.priv.TraysPaper2 = 9;  // written only
  ReadIniDefaults(&back.dm, &back.priv, TRUE, nullptr, kIni);

  // What the file does not carry, or carries in another form:
  DRVDEVMODE expected = d;
  expected.priv.paper_NT = DMPAPER_LEGAL;        // "paper_NT" is written from dmPaperSize
  expected.priv.MopyPin = -1;                    // the PIN is written as -1
  expected.priv.Mopy = 0x100;                    // and the spooling kind cleared
  expected.priv.JobBlock.WatermarkRop = back.priv.JobBlock.WatermarkRop;  // both transparent
  expected.priv.JobBlock.JobWatermark = 0;       // reading WMark clears the job's copy
  expected.dm.dmDuplex = 3;                      // derived from MDuplex type 1
  expected.priv.JobBlock.JobCollate = 1;         // "Collate" sets both
  // Taken from the result itself, so the byte comparison cannot judge this field; the next line
  // checks its bit 0 separately.
  expected.priv.StorageFlags = back.priv.StorageFlags;
  EXPECT_EQ(back.priv.StorageFlags & 1, 0);
  // Comparing bytes also covers fields that no line here names. The private part starts at 220, so
  // a difference at byte 300 is reported as private 80.
  for (size_t i = 0; i < sizeof(DRVDEVMODE); ++i) {
    const BYTE a = reinterpret_cast<const BYTE*>(&expected)[i];
    const BYTE b = reinterpret_cast<const BYTE*>(&back)[i];
    EXPECT_EQ(a, b) << "byte " << i << (i >= 220 ? " (private " + std::to_string(i - 220) + ")" : "");
  }

  // The rules of the paper and scaling groups change what comes back.
  d.dm.dmPaperSize = DMPAPER_A3;
  p.Scaling = 0;
  // An export uses up the switch, so it is set again before the next one.
  Ini("[Default Setting]\nSaveSetting=1\n");
  ASSERT_TRUE(WriteIniDefaults(&d.dm, &p, u"Office", kIni));
  back = Defaults();
  ReadIniDefaults(&back.dm, &back.priv, FALSE, nullptr, kIni);
  // The paper group fits the large sheet onto Letter, one page per sheet;
  // the scaling group then leaves fit-to-paper and puts the fitted paper back.
  EXPECT_EQ(back.priv.MultiPage, 1);
  EXPECT_EQ(back.priv.Scaling, 0);
  EXPECT_EQ(back.dm.dmPaperSize, DMPAPER_LETTER);
  EXPECT_EQ(back.priv.paper_NT, DMPAPER_LETTER);

  // Texts are cut to their fields.
  Ini("[Default Setting]\nSaveSetting=1\nMacro=x0000,1,1,a-macro-name-that-is-far-too-long\n");
  back = Defaults();
  ReadIniDeviceOptions(&back.dm, &back.priv, 0x010, kIni);
  // The field has 24 units, which leaves 23 characters and the terminator.
  EXPECT_EQ(std::u16string(back.priv.MacroName), u"a-macro-name-that-is-fa");
}

TEST_F(SettingsIniTest, InstalledFileLeavesTheDescriptionsDefaults) {
  // The shipped INI holds the description's values: reading it over a
  // default DEVMODE built without it changes nothing but what printer data
  // and the country decide anyway.
  Ini(InstallFile("qvdat73e.DAT"));
  // The file is installed with the switch off, so no export overwrites it until the switch is set.
  EXPECT_EQ(Setting(u"SaveSetting"), u"0");
  // The defaults are built for a measuring system, and the one shipped file has to agree with
  // both.
  for (BOOL metric : {TRUE, FALSE}) {
    DRVDEVMODE d = Defaults(metric);
    DRVDEVMODE read = d;
    ReadIniDefaults(&read.dm, &read.priv, metric, nullptr, kIni);
    for (size_t i = 0; i < sizeof(DRVDEVMODE); ++i) {
      EXPECT_EQ(reinterpret_cast<const BYTE*>(&d)[i], reinterpret_cast<const BYTE*>(&read)[i])
          << (metric ? "metric" : "letter") << " byte " << i;
    }
  }
  // A settings INI without "Default Setting" changes nothing either.
  Ini("[Other]\nx=1\n");
  DRVDEVMODE d = Defaults();
  DRVDEVMODE read = d;
  ReadIniDefaults(&read.dm, &read.priv, TRUE, nullptr, kIni);
  EXPECT_EQ(0, std::memcmp(&d, &read, sizeof d));
}

}  // namespace
