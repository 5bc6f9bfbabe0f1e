// The output block and the other derived fields.
#include "core/outputblock.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "settings_fixture.h"

namespace {

// A DRVDEVMODE with the fields the output block reads at their defaults.
DRVDEVMODE Plain() {
  DRVDEVMODE d{};
  d.dm.dmSize = kPublicDevModeSize;
  d.dm.dmDriverExtra = kPrivDevModeSize;
  d.dm.dmOrientation = DMORIENT_PORTRAIT;
  d.dm.dmCopies = 1;
  d.dm.dmDefaultSource = DMBIN_UPPER;
  // Two-sided is the starting value so that a test can see it reset to DMDUP_SIMPLEX when the
  // driver does the duplexing itself.
  d.dm.dmDuplex = DMDUP_VERTICAL;
  d.priv.MultiPage = 1;
  // With UnitDuplex at 0, UpdateDuplexFromLayout strips the 0x200 bit from MDuplex, so unit duplex
  // cases need this set.
  d.priv.UnitDuplex = 1;
  return d;
}

// A processor record as GetProcessorInfo leaves it for the back-end path.
PROCESSORINFO BackEnd(DWORD preference = kStepAll) {
  PROCESSORINFO pi{};
  // The record counts as filled already, which lets the tests pass a null printer handle to
  // BuildOutputBlock.
  pi.dwFilled = 1;
  pi.dwBackEndPath = 1;
  pi.dwCapabilityMask = kStepAll;
  // Capability says what the back end can do, preference what it should be given. Tests narrow
  // only the preference to see which other steps follow.
  pi.dwPreferenceMask = preference;
  return pi;
}

TEST(OutputBlock, BookletDropsNupAndPoster) {
  DRVDEVMODE d = Plain();
  d.priv.MultiPage = 4;
  // Bit 0x100 asks for duplex and 0x200 for the duplex unit; 0x100 without 0x200 means manual
  // duplex.
  d.priv.MDuplex = 0x100 | 0x200;
  d.priv.Booklet = 1;
  d.priv.WMark = 1;
  PROCESSORINFO pi = BackEnd();
  BuildOutputBlock(&d.dm, &d.priv, nullptr, &pi);
  EXPECT_EQ(pi.dwStepsBackEnd, kStepBooklet | kStepWatermark);
  EXPECT_EQ(pi.dwStepsLeft, 0u);
  // The four pages per sheet asked for above fall back to 1 because the booklet does its own page
  // arrangement.
  EXPECT_EQ(d.priv.JobBlock.JobPagesPerSheet, 1);
  EXPECT_EQ(d.priv.JobBlock.JobBookletMode, 1u);
  EXPECT_EQ(d.priv.JobBlock.JobDuplexUnit, 1u);
  EXPECT_EQ(d.priv.JobBlock.JobWatermark, 1u);
  EXPECT_EQ(d.dm.dmDuplex, DMDUP_VERTICAL);  // duplex by the unit is the printer's
  EXPECT_EQ(std::u16string(d.priv.JobBlock.StatusMonitorProgram), u"qvstatus.EXE");
  EXPECT_STREQ(d.priv.JobBlock.LanguageLibrary, "qvuilang.DLL");
}

TEST(OutputBlock, BookletModeFollowsOrientationAndDuplexType) {
  struct Case { SHORT orientation; WORD type; DWORD mode; };
  // Columns are orientation, the low bits of MDuplex and the expected mode. Landscape adds 2 and
  // type 3 adds 1 to a base of 1, so landscape with type 3 gives 1 + 2 + 1 = 4.
  const Case cases[] = {{1, 0, 1}, {2, 1, 3}, {1, 3, 2}, {2, 3, 4}};
  for (const Case& c : cases) {
    DRVDEVMODE d = Plain();
    d.dm.dmOrientation = c.orientation;
    d.priv.MDuplex = static_cast<WORD>(0x100 | c.type);  // manual duplex
    d.priv.Booklet = 1;
    d.priv.MBind = 2;
    d.priv.MEdge = 50;
    PROCESSORINFO pi = BackEnd();
    BuildOutputBlock(&d.dm, &d.priv, nullptr, &pi);
    EXPECT_EQ(d.priv.JobBlock.JobBookletMode, c.mode) << c.orientation << "/" << c.type;
    EXPECT_EQ(d.priv.JobBlock.JobBookletOffset, 50u);
    EXPECT_EQ(d.priv.JobBlock.JobDuplexUnit, 0u);
    EXPECT_EQ(d.priv.JobBlock.JobDuplex, 0x100 | c.type);
    EXPECT_EQ(d.dm.dmDuplex, DMDUP_SIMPLEX);  // manual duplex is the driver's
  }
}

TEST(OutputBlock, PreferredStepsPullTheirCompanions) {
  // Manual duplex given to the back end takes N-up, collation and a
  // watermark that is not on every page; N-up then takes the header/footer.
  DRVDEVMODE d = Plain();
  d.priv.MDuplex = 0x100;
  d.priv.MultiPage = 2;
  d.priv.WMark = 1;
  d.priv.JobBlock.WatermarkPages = 1;
  d.priv.DtWmarkFlag = 0x80;
  d.dm.dmFields = DM_COLLATE;
  d.dm.dmCollate = 1;
  // Collation becomes a step only with more than one copy, so the field bit, dmCollate and the
  // count are all set.
  d.dm.dmCopies = 3;
  PROCESSORINFO pi = BackEnd(kStepManualDuplex);
  BuildOutputBlock(&d.dm, &d.priv, nullptr, &pi);
  // The preference names manual duplex alone; the other steps in this mask arrive as its
  // companions, directly or through N-up.
  EXPECT_EQ(pi.dwStepsBackEnd, kStepAll & ~(kStepBooklet | kStepPoster));
  EXPECT_EQ(d.priv.JobBlock.JobPagesPerSheet, 2);
  EXPECT_EQ(d.priv.JobBlock.JobCollateByBackEnd, 1);
  EXPECT_EQ(d.priv.JobBlock.JobHeaderFooter, 0x80u);

  // A poster for the back end brings manual duplex along.
  d = Plain();
  // A negative MultiPage asks for a poster, a positive one above 1 for N-up; the sign is kept in
  // JobPagesPerSheet.
  d.priv.MultiPage = -4;
  d.priv.MDuplex = 0x100;
  pi = BackEnd(kStepPoster);
  BuildOutputBlock(&d.dm, &d.priv, nullptr, &pi);
  EXPECT_EQ(pi.dwStepsBackEnd, kStepPoster | kStepManualDuplex);
  EXPECT_EQ(d.priv.JobBlock.JobPagesPerSheet, -4);

  // A watermark on every page stays with the driver under manual duplex.
  d = Plain();
  d.priv.MDuplex = 0x100;
  d.priv.WMark = 1;
  pi = BackEnd(kStepManualDuplex);
  BuildOutputBlock(&d.dm, &d.priv, nullptr, &pi);
  EXPECT_EQ(pi.dwStepsBackEnd, kStepManualDuplex);
  EXPECT_EQ(pi.dwStepsLeft, kStepWatermark);
  // Bit 0 tells the back end to draw the watermark. It stays clear when the driver keeps that
  // step, or the mark would be drawn twice.
  EXPECT_EQ(d.priv.JobBlock.JobWatermark & 1, 0u);
}

TEST(OutputBlock, CollationLeftToTheStorage) {
  DRVDEVMODE d = Plain();
  d.dm.dmFields = DM_COLLATE;
  d.dm.dmCollate = 1;
  d.dm.dmCopies = 5;
  d.priv.StorageFlags = 1;
  // A preference of 0 gives the back end nothing although it is capable of each step, so the
  // collation has to be left over.
  PROCESSORINFO pi = BackEnd(0);
  BuildOutputBlock(&d.dm, &d.priv, nullptr, &pi);
  EXPECT_EQ(pi.dwStepsLeft, kStepCollate);
  EXPECT_EQ(d.priv.JobBlock.JobCollate, 1);
  EXPECT_EQ(d.priv.JobBlock.JobCollateByBackEnd, 0);
  // Bit 0x80 is added to the storage bit already set (0x01 + 0x80 = 0x81), and the copy count goes
  // along in StorageCopies.
  EXPECT_EQ(d.priv.StorageFlags, 0x81);
  EXPECT_EQ(d.priv.StorageCopies, 5);
  // Not live: no step for the back end, and the preference has no collation.
  EXPECT_EQ(d.priv.JobBlock.StatusMonitorProgram[0], 0);

  d.dm.dmCopies = 1;  // nothing to collate
  d.priv.JobBlock.JobCollate = 0;
  BuildOutputBlock(&d.dm, &d.priv, nullptr, &pi);
  // The second call starts from 0x81, so this checks that a stale collation bit is removed while
  // the storage bit stays.
  EXPECT_EQ(d.priv.StorageFlags, 0x01);
}

TEST(OutputBlock, BinsAndRotation) {
  struct Case { SHORT bin; WORD jobBin; bool feeder; };
  // Automatic, user and manual sources all become job bin 4, but the user source does not raise
  // the feeder flag 0x40. Source 258 passes through unchanged and does raise it.
  const Case cases[] = {{DMBIN_AUTO, 4, true}, {DMBIN_USER, 4, false}, {DMBIN_MANUAL, 4, true},
                        {258, 258, true},      {DMBIN_UPPER, 1, false}};
  for (const Case& c : cases) {
    DRVDEVMODE d = Plain();
    d.dm.dmDefaultSource = c.bin;
    d.priv.bImageProcess = 2;
    // An unrelated flag is set beforehand to show that the feeder bit is merged into JobFlags and
    // does not replace it.
    d.priv.JobBlock.JobFlags = 0x80;
    PROCESSORINFO pi = BackEnd();
    BuildOutputBlock(&d.dm, &d.priv, nullptr, &pi);
    EXPECT_EQ(d.priv.JobBlock.JobBin, c.jobBin) << c.bin;
    EXPECT_EQ((d.priv.JobBlock.JobFlags & 0x40) != 0, c.feeder) << c.bin;
    EXPECT_EQ(d.priv.JobBlock.JobFlags & 0x80, 0x80);
    EXPECT_EQ(d.priv.JobBlock.JobRotateAngle, 180u);
  }
}

TEST(OutputBlock, DerivedSettingTables) {
  struct Color { WORD setting; BYTE mode; WORD capt; LONG table; };
  // With setting 2 the mode picks the table, and an unlisted mode such as 7 gives 0. The last two
  // rows use mode 2, which normally gives 1: setting 1 turns it into 5, and CAPT bit 0x80 into 7.
  const Color colors[] = {{2, 1, 0, 2},   {2, 6, 0, 2},   {2, 2, 0, 1},    {2, 5, 0, 3},
                          {2, 255, 0, 4}, {2, 7, 0, 0},   {1, 2, 0, 5},    {2, 2, 0x80, 7}};
  for (const Color& c : colors) {
    DRVDEVMODE d = Plain();
    d.priv.ColorModeSetting = c.setting;
    d.priv.ColorMode = c.mode;
    d.priv.CAPT = c.capt;
    EXPECT_EQ(GetColorTableIndex(&d.dm, &d.priv), c.table) << c.setting << "/" << int(c.mode);
  }

  struct Mono { int value; WORD setting; WORD selection; int back; };
  // Each row starts from selection 0x8012. Value 2 clears 0x8000 and leaves 0x0012; value 4 keeps
  // 0x8000 but replaces the low bits, giving 0x8004; 255 leaves just 0x4000. The unknown value 9
  // is treated like 1 and so reads back as 1.
  const Mono monos[] = {{2, 2, 0x0012, 2}, {4, 2, 0x8004, 4}, {255, 2, 0x4000, 255}, {1, 1, 0x0012, 1},
                        {9, 1, 0x0012, 1}};
  for (const Mono& m : monos) {
    DRVDEVMODE d = Plain();
    d.priv.ColorSelection = 0x8012;
    SetColorMonoSetting(m.value, &d.priv);
    EXPECT_EQ(d.priv.ColorModeSetting, m.setting) << m.value;
    EXPECT_EQ(d.priv.ColorSelection, m.selection) << m.value;
    EXPECT_EQ(GetColorMonoSetting(&d.priv), m.back) << m.value;
  }

  DRVDEVMODE d = Plain();
  // The function returns the address of a field. Comparing addresses matters because all three
  // media fields are zero here and their values would not tell them apart.
  EXPECT_EQ(MediaTypeFieldForPaper(DMPAPER_JAPANESE_POSTCARD, &d.priv), &d.priv.MediaTypePost);
  for (int env : {20, 27, 28, 37, 73, 91, 263}) EXPECT_EQ(MediaTypeFieldForPaper(env, &d.priv), &d.priv.MediaTypeEnv);
  EXPECT_EQ(MediaTypeFieldForPaper(DMPAPER_A4, &d.priv), &d.priv.MediaType);

  // With unit duplex on, only certain papers pass: A5 is refused now and accepted once MDuplex is
  // 0. Papers 3, 8 and 12 are refused even then.
  d.priv.MDuplex = 0x200;
  for (int paper : {9, 1, 5, 14, 262}) EXPECT_TRUE(IsPaperAllowedForDuplex(paper, &d.priv)) << paper;
  EXPECT_FALSE(IsPaperAllowedForDuplex(DMPAPER_A5, &d.priv));
  d.priv.MDuplex = 0;
  EXPECT_TRUE(IsPaperAllowedForDuplex(DMPAPER_A5, &d.priv));
  for (int paper : {3, 8, 12}) EXPECT_FALSE(IsPaperAllowedForDuplex(paper, &d.priv)) << paper;
}

TEST(OutputBlock, DuplexFromLayout) {
  struct Case { WORD mduplex; SHORT orientation; LONG pages; SHORT duplex; };
  // Columns are MDuplex, orientation, pages per sheet and the expected dmDuplex (1 simplex, 2
  // vertical, 3 horizontal). For types 2 and 5 two pages per sheet swap the binding edge, as in
  // 0x302 going from 2 to 3. Type 6 gives simplex, and so does 0x201, which lacks the duplex bit
  // 0x100.
  const Case cases[] = {
      {0x301, 1, 1, 3}, {0x304, 1, 1, 3}, {0x300, 2, 1, 2}, {0x303, 1, 1, 2},
      {0x302, 1, 1, 2}, {0x302, 1, 2, 3}, {0x305, 2, 1, 3}, {0x305, 2, 2, 2},
      {0x306, 1, 1, 1}, {0x201, 1, 1, 1},
  };
  for (const Case& c : cases) {
    DRVDEVMODE d = Plain();
    d.priv.MDuplex = c.mduplex;
    d.dm.dmOrientation = c.orientation;
    d.priv.MultiPage = c.pages;
    UpdateDuplexFromLayout(&d.dm, &d.priv);
    EXPECT_EQ(d.dm.dmDuplex, c.duplex) << std::hex << c.mduplex << " " << c.orientation << " " << c.pages;
  }
  DRVDEVMODE d = Plain();
  d.priv.UnitDuplex = 0;
  d.priv.MDuplex = 0x301;
  UpdateDuplexFromLayout(&d.dm, &d.priv);
  // Without a duplex unit 0x301 loses 0x200 and becomes 0x101. That is manual duplex, so the
  // printer itself is told simplex.
  EXPECT_EQ(d.priv.MDuplex, 0x101);
  EXPECT_EQ(d.dm.dmDuplex, DMDUP_SIMPLEX);
}

TEST(OutputBlock, CollateRule) {
  DRVDEVMODE d = Plain();
  DEVMODEW incoming{};
  incoming.dmFields = DM_COLLATE;
  incoming.dmCollate = 1;
  PROCESSORINFO pi = BackEnd();
  struct Case { DWORD mode; BYTE storage; bool collates; };
  // The incoming device mode asks for collation each time. Mode 1 accepts it, mode 2 accepts it
  // only with the storage bit set, and mode 0 refuses it even then.
  for (const Case& c : {Case{1, 0, true}, Case{2, 0, false}, Case{2, 1, true}, Case{0, 1, false}}) {
    d.priv.CollateMode = c.mode;
    d.priv.StorageFlags = c.storage;
    // The device mode is shared by the passes, so the result of the previous one is cleared first.
    d.dm.dmFields = 0;
    d.dm.dmCollate = 0;
    // A scaling of 1001 is out of range and must come back as 100, whether or not the pass
    // collates.
    d.priv.ScalingSize = 1001;
    ApplyCollateRule(&d.dm, &d.priv, nullptr, &pi, &incoming);
    EXPECT_EQ((d.dm.dmFields & DM_COLLATE) != 0, c.collates) << c.mode;
    EXPECT_EQ(d.dm.dmCollate, c.collates ? 1 : 0);
    EXPECT_EQ(d.priv.ScalingSize, 100);
  }
}

// These tests need a printer with stored settings, which the SettingsTest fixture supplies; the
// tests above work on hand-made records alone.
class ProcessorInfoTest : public SettingsTest {};

TEST_F(ProcessorInfoTest, FilePortGivesTheBackEndNothing) {
  AddModelPrinter(u"FILE:");
  DRVDEVMODE d = Plain();
  d.priv.MultiPage = 4;
  d.priv.WMark = 1;
  // The record starts empty, so BuildOutputBlock has to fill it from the printer; dwFilled shows
  // that it did.
  PROCESSORINFO pi{};
  BuildOutputBlock(&d.dm, &d.priv, printer_, &pi);
  EXPECT_EQ(pi.dwFilled, 1u);
  EXPECT_EQ(pi.dwCapabilityMask, 0u);
  EXPECT_EQ(pi.dwStepsBackEnd, 0u);
  EXPECT_EQ(pi.dwStepsLeft, kStepNup | kStepWatermark);
  EXPECT_EQ(d.priv.JobBlock.StatusMonitorProgram[0], 0);
  // N-up stays with the driver, so the back end is told one page per sheet although four were
  // asked for.
  EXPECT_EQ(d.priv.JobBlock.JobPagesPerSheet, 1);
}

TEST_F(ProcessorInfoTest, PortProcessorAndPreference) {
  AddModelPrinter(u"LPT1:");
  SetDword(u"PreferProcessor", 0x1F0);
  SetString(u"Spooler32", u"qvfastmon-with-a-rather-long-file-name.EXE");
  PROCESSORINFO pi{};
  GetProcessorInfo(printer_, &pi, nullptr);
  EXPECT_EQ(pi.dwBackEndPath, 1u);
  EXPECT_EQ(pi.dwCapabilityMask, kStepAll);
  // The stored 0x1F0 is masked to the step bits: 0x1F0 loses 0x180 and leaves 0x70.
  EXPECT_EQ(pi.dwPreferenceMask, 0x70u);

  DRVDEVMODE d = Plain();
  d.priv.MultiPage = 2;
  BuildOutputBlock(&d.dm, &d.priv, printer_, &pi);
  EXPECT_EQ(pi.dwStepsBackEnd, kStepNup);
  // The name is cut to 31 characters, which leaves room for the terminator in a field of 32.
  EXPECT_EQ(std::u16string(d.priv.JobBlock.StatusMonitorProgram), u"qvfastmon-with-a-rather-long-fi");

  // The processor "QnPrint" and the port "file" (any case) keep the steps.
  std::u16string port = u"file", proc = u"QNPRINT";
  PRINTER_INFO_2W info{};
  info.pPortName = port.data();
  PROCESSORINFO other{};
  GetProcessorInfo(printer_, &other, &info);
  EXPECT_EQ(other.dwCapabilityMask, 0u);
  std::u16string lpt = u"LPT1:";
  // The port goes back to LPT1:, which allowed all steps above, before the processor name is
  // tried.
  info.pPortName = lpt.data();
  info.pPrintProcessor = proc.data();
  GetProcessorInfo(printer_, &other, &info);
  EXPECT_EQ(other.dwCapabilityMask, 0u);
}

TEST_F(ProcessorInfoTest, InstalledOptionsAreReadOnce) {
  AddModelPrinter();
  SetDword(u"ACC", 0x8);
  // Only the low word reaches RAMDISKSIZE: 0x00010040 gives 0x40.
  SetDword(u"RAMDISK", 0x00010040);
  SetDword(u"RAM", 512);
  PROCESSORINFO pi{};
  DRVDEVMODE d = Plain();
  ApplyInstalledOptions(printer_, &pi, &d.priv);
  EXPECT_EQ(pi.wOptionFlags, kOptionsRead | kOptionsAcc | kOptionsRamDisk | kOptionsRam);
  EXPECT_EQ(d.priv.Accessories, 0x8u);
  EXPECT_EQ(d.priv.OptionalAccessories, 1);
  EXPECT_EQ(d.priv.RAMDISKSIZE, 0x40);
  EXPECT_EQ(d.priv.PrinterMemory, 512);
  EXPECT_EQ(d.priv.StorageFlags, 1);

  SetDword(u"ACC", 0);  // the cache keeps the first reading
  // The field is cleared so that the 0x8 found after the call must have been written again from
  // the cache in pi.
  d.priv.Accessories = 0;
  ApplyInstalledOptions(printer_, &pi, &d.priv);
  EXPECT_EQ(d.priv.Accessories, 0x8u);

  // An empty record has no kOptionsRead flag, so the stored values are read again and the changed
  // ACC takes effect.
  PROCESSORINFO fresh{};
  ApplyInstalledOptions(printer_, &fresh, &d.priv);
  EXPECT_EQ(d.priv.Accessories, 0u);
  EXPECT_EQ(d.priv.StorageFlags, 0x41);  // only the RAM disk is left
}

}  // namespace
