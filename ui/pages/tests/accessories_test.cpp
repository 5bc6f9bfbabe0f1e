// The Accessories page: the readers of the option readback's results and
// the page's own edits (Add, Remove, Default, Apply).
#include <gtest/gtest.h>

#include "accessories_fixture.h"

namespace {

using Accessories = AccessoriesTest;

// Drives detection from the results INI through to the option bits in the DEVMODE, first with the
// tray entry alone, then with storage codes from the second file, and finally under two different
// "OptionTray" masks.
TEST_F(Accessories, ADetectedUnitIsInstalledOnceAndOnlyWhenOffered) {
  UiContext* c = NewContext();
  ASSERT_NE(c, nullptr);
  // Two fields find no second slot of that name.
  WriteResults("[INTRAY]\r\nRX-357QZ=1,2\r\n");
  EXPECT_EQ(ReadDetectedOptions(c, Files(), u"RX-357QZ", 0), 1u);
  c->DevMode.priv.Accessories = 0;
  LoadInstalledOptions(c, Files());
  EXPECT_EQ(c->DevMode.priv.Accessories, 1u);

  // The second file's codes: exactly four hex digits naming one bit; the
  // STORAGE alias "FC"; then only what "OptionTray" offers stays.
  WriteResults("[STORAGE]\r\nHD=1\r\nFC=1\r\nSD=1\r\nXX=1\r\n[INTRAY]\r\nRX-357QZ=1\r\n");
  // HD_1 has four digits and the single bit 0x20. SD_big sets two bits (0x10 and 0x20) and XX_a
  // has three digits, so neither names an option. The expected 0x221 is therefore 1 for RX-357QZ,
  // 0x20 for HD and 0x200 for the FC alias.
  WriteRootFile(kCodes, "[STORAGE]\r\nHD_1=0x0020\r\nSD_big=0x0030\r\nXX_a=0x040\r\n");
  SetDword(u"OptionTray", 0x221);
  LoadInstalledOptions(c, Files());
  EXPECT_EQ(c->DevMode.priv.Accessories, 0x221u);
  EXPECT_EQ(c->DevMode.priv.StorageFlags & (kStorageAvailable | kStorageRamDiskOnly), kStorageAvailable);
  // The INI files are unchanged; only the mask shrinks, and 0x221 & 1 leaves the tray. The storage
  // flag must go together with the storage options, or the driver would offer storage that is not
  // installed.
  SetDword(u"OptionTray", 1);
  LoadInstalledOptions(c, Files());
  EXPECT_EQ(c->DevMode.priv.Accessories, 1u);
  EXPECT_EQ(c->DevMode.priv.StorageFlags & kStorageAvailable, 0);
}

// The second field is divided by 1024 and rounded up, and the result must fit a SHORT: 1536 gives
// 2, 33553408 is exactly 32767 * 1024, and one more rounds up to 32768 and is refused.
TEST_F(Accessories, RamDiskSizesAreBounded) {
  UiContext* c = NewContext();
  ASSERT_NE(c, nullptr);
  const struct {
    const char* value;  // nullptr: no RAMDISK key
    SHORT size;
    bool inUse;
  } cases[] = {
      {"1,1536", 2, true},
      {"1,33553408", 32767, true},
      {"1,33553409", -1, false},                     // 32768 MB
      {"1,99999999999999999999999", -1, false},      // far beyond 64 bits
      {"1,4294967296", -1, false},                   // would wrap a 32-bit count to 0
      {nullptr, -1, false},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.value != nullptr ? k.value : "missing");
    // The size and the in-use bit start as if a RAM disk were present, so a refused value passes
    // only if the reader clears them. StorageFlags starts at 0, so an accepted one must set both
    // flags.
    c->DevMode.priv.OptionalAccessories = kRamDiskInUse;
    c->DevMode.priv.RAMDISKSIZE = 5;
    c->DevMode.priv.StorageFlags = 0;
    WriteResults(k.value != nullptr ? std::string("[STORAGECONFIG]\r\nRAMDISK=") + k.value + "\r\n" : "");
    EXPECT_EQ(ReadRamdiskResult(c, Files()), k.inUse ? TRUE : FALSE);
    EXPECT_EQ(c->DevMode.priv.RAMDISKSIZE, k.size);
    EXPECT_EQ((c->DevMode.priv.OptionalAccessories & kRamDiskInUse) != 0, k.inUse);
    EXPECT_EQ(c->DevMode.priv.StorageFlags, k.inUse ? kStorageAvailable | kStorageRamDiskOnly : 0);
  }
}

// The paper is the second field and counts only when a third follows, so "1,LETTER" gives -1.
// Keywords are case-sensitive, and ANY has its own value, -4, distinct from the -1 of an unknown
// word.
TEST_F(Accessories, TrayPapersNeedTwoFieldsAndAKnownKeyword) {
  UiContext* c = NewContext();
  ASSERT_NE(c, nullptr);
  const struct {
    const char* value;
    SHORT paper;
  } cases[] = {
      {"1,LETTER,500", 1}, {"1,LETTER", -1}, {"1,letter,500", -1}, {"2,A4Long,5", 262},
      {"2,3*5,5", 261},    {"2,ANY,5", -4},  {"2,A3,5", -1},       {"2,,A4", -1},
  };
  c->DevMode.priv.Accessories = kOptLowerTray;
  for (const auto& k : cases) {
    WriteResults(std::string("[INTRAYCONFIG]\r\nTray1=1,A4,250\r\nTray2=") + k.value + "\r\n");
    ReadTrayPapers(c, Files());
    EXPECT_EQ(c->DevMode.priv.TraysPaper2, k.paper) << k.value;
    // Tray1 is the same valid entry in each case, so a bad Tray2 value must not disturb its
    // neighbour. The third field has no entry in the INI and reads -1.
    EXPECT_EQ(c->DevMode.priv.TraysPaper1, 9);
    EXPECT_EQ(c->DevMode.priv.TraysPaper3, -1);
  }
  // Without the lower tray its field stays "absent".
  c->DevMode.priv.Accessories = 0;
  ReadTrayPapers(c, Files());
  EXPECT_EQ(c->DevMode.priv.TraysPaper2, kTrayAbsent);
}

// An overlong number is cut to 15 characters, which leaves room for the terminator in a
// 16-character buffer, but one control character rejects the whole value in favour of the dashes.
// The literal with \x01 is split because the hex escape would otherwise take in the digits 23.
TEST_F(Accessories, SerialNumbersArePrintableAndAtMostFifteen) {
  UiContext* c = NewContext();
  ASSERT_NE(c, nullptr);
  const struct {
    const char* value;
    const char16_t* shown;
  } cases[] = {
      {"QZ123", u"QZ123"},
      {"ABCDEFGHIJKLMNOPQRST", u"ABCDEFGHIJKLMNO"},
      {"", u"---------"},
      {"QZ\x01" "23", u"---------"},
  };
  for (const auto& k : cases) {
    WriteResults(std::string("[Model]\r\nSerialNo=") + k.value + "\r\n");
    ReadSerialNo(c, Files());
    EXPECT_EQ(std::u16string(c->SerialNo), k.shown) << k.value;
  }
}

TEST_F(Accessories, ListFieldsEndAtControlsAndAtFieldsThatStartWithNoLetterOrDigit) {
  EXPECT_EQ(CountListFields(u"a,,b,"), 2);
  EXPECT_EQ(CountListFields(u""), 1);
  WCHAR field[4] = {};
  // A buffer of 4 holds three characters and the terminator. The cut affects only the copy: the
  // returned pointer still skips the rest of the field and its comma.
  LPCWSTR next = NextListField(u"abcdef,x", field, 4, u',');
  EXPECT_EQ(std::u16string(field), u"abc");
  EXPECT_EQ(std::u16string(next), u"x");
  EXPECT_EQ(NextListField(u"a, b", field, 4, u','), nullptr);
  EXPECT_EQ(NextListField(u"a\tb,c", field, 4, u','), nullptr);
}

TEST_F(Accessories, PaperSourceListNamesEachTraysPaper) {
  UiContext* c = NewContext();
  ASSERT_NE(c, nullptr);
  c->DevMode.priv.Accessories = kOptLowerTray;
  c->DevMode.priv.TraysPaper1 = 9;
  c->DevMode.priv.TraysPaper2 = 999;
  c->DevMode.priv.TraysPaper3 = -4;
  Open(c);
  EXPECT_EQ(Rows(kIdAccSources), (std::vector<std::u16string>{u"Tray1\tA4", u"Tray2\tunknown", u"MP Tray\tundefined"}));
  EXPECT_EQ(Rows(kIdAccInstalled), (std::vector<std::u16string>{u"RX-357QZ (Tray2)"}));
  EXPECT_TRUE(Rows(kIdAccAvailable).empty());
  EXPECT_FALSE(Enabled(kIdAccAdd));
  EXPECT_TRUE(Enabled(kIdAccRemove));
  Screenshot("accessories-installed");
}

TEST_F(Accessories, AddAndRemoveKeepTheTraysRules) {
  UiContext* c = NewContext();
  ASSERT_NE(c, nullptr);
  // All four units are offered, so what the Available list lacks later is due to the page's own
  // rules and not to this mask.
  c->OptionTray = kOptLowerTray | kOptSecondTray | kOptStorageA | kOptStorageB;
  PRIVDEVMODE& p = c->DevMode.priv;
  p.Accessories = 0;
  p.TraysPaper2 = kTrayAbsent;
  c->DevMode.dm.dmDefaultSource = 2;
  p.tray = 2;
  p.AnotherTray = 1;
  Open(c);
  ASSERT_EQ(Rows(kIdAccAvailable).size(), 4u);

  // The second tray asked for first installs the lower one.
  ASSERT_TRUE(QvUiSelectData(Item(kIdAccAvailable), kOptSecondTray));
  Click(kIdAccAdd);
  EXPECT_EQ(p.Accessories, kOptLowerTray);
  // An installed tray whose paper has not been read back is "not known", which differs from the
  // "absent" of a missing tray.
  EXPECT_EQ(p.TraysPaper2, kPaperNotKnown);
  EXPECT_EQ(c->ChangedGroups & 1, 1u);
  EXPECT_EQ(Rows(kIdAccSources).size(), 3u);
  ASSERT_TRUE(QvUiSelectData(Item(kIdAccAvailable), kOptSecondTray));
  Click(kIdAccAdd);
  EXPECT_EQ(p.Accessories, kOptLowerTray | kOptSecondTray);

  // Storage options 8 and 16 exclude each other in the lists.
  ASSERT_TRUE(QvUiSelectData(Item(kIdAccAvailable), kOptStorageA));
  Click(kIdAccAdd);
  EXPECT_EQ(Rows(kIdAccAvailable).size(), 0u);
  EXPECT_EQ(p.StorageFlags & (kStorageAvailable | kStorageRamDiskOnly), kStorageAvailable);
  EXPECT_EQ(c->ChangedGroups & 8, 8u);
  EXPECT_FALSE(Enabled(kIdAccAdd));
  // Add has just been disabled, and a disabled window gets no keyboard input, so the focus has to
  // move on.
  EXPECT_EQ(GetFocus(), Item(kIdAccRemove));

  // Removing the lower tray while the second is installed removes the second.
  ASSERT_TRUE(QvUiSelectData(Item(kIdAccInstalled), kOptLowerTray));
  Click(kIdAccRemove);
  EXPECT_EQ(p.Accessories, kOptLowerTray | kOptStorageA);
  // The lower tray is still there, so a source of 2 remains valid and must be kept.
  EXPECT_EQ(c->DevMode.dm.dmDefaultSource, 2);
  // Removing the lower tray itself moves the sources off it.
  ASSERT_TRUE(QvUiSelectData(Item(kIdAccInstalled), kOptLowerTray));
  Click(kIdAccRemove);
  EXPECT_EQ(p.Accessories, kOptStorageA);
  EXPECT_EQ(p.TraysPaper2, kTrayAbsent);
  EXPECT_EQ(c->DevMode.dm.dmDefaultSource, 7);
  EXPECT_EQ(p.tray, 7);
  // This field held 1, not 2, yet it moves to 7 with the other two.
  EXPECT_EQ(p.AnotherTray, 7);
  EXPECT_EQ(Rows(kIdAccSources).size(), 2u);
  EXPECT_GT(changed_, 0);
}

TEST_F(Accessories, DefaultRestoresTheInstallationAndApplyStoresTheSerialNumber) {
  UiContext* c = NewContext();
  ASSERT_NE(c, nullptr);
  SetString(u"SerialNo", u"OLD123");
  PRIVDEVMODE& p = c->DevMode.priv;
  p.Accessories = kOptLowerTray;
  p.RAMDISKSIZE = 4;
  p.OptionalAccessories = kRamDiskInUse;
  p.PrinterMemory = 1024;
  Open(c);
  EXPECT_EQ(Text(kIdAccSerial), u"OLD123");
  Click(kIdAccDefault);
  const DWORD defaults = GetInstallOption(c, u"Accessories");
  // 0xFFFFFFFF from GetInstallOption means no stored value; taken as a mask it would install every
  // option, so it counts as 0.
  EXPECT_EQ(p.Accessories, defaults == 0xFFFFFFFF ? 0 : defaults);
  EXPECT_EQ(p.RAMDISKSIZE, -1);
  EXPECT_EQ(p.OptionalAccessories, 0);
  EXPECT_EQ(p.PrinterMemory, 384);
  EXPECT_EQ(Text(kIdAccSerial), u"");
  EXPECT_EQ(changed_, 1);

  lstrcpynW(c->SerialNo, u"QZ42", 16);
  // PSNRET_NOERROR is 0, so the result is preset to -1 to show that the page really sets it.
  SetWindowLongPtrW(page_, DWLP_MSGRESULT, -1);
  NMHDR n{host_, 0, PSN_APPLY};
  SendMessageW(page_, WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&n));
  EXPECT_EQ(GetWindowLongPtrW(page_, DWLP_MSGRESULT), PSNRET_NOERROR);
  WCHAR stored[16] = {};
  ASSERT_TRUE(ReadPrinterDataString(printer_, u"SerialNo", stored, 16));
  EXPECT_EQ(std::u16string(stored), u"QZ42");
}

}  // namespace
