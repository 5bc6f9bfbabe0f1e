// The default DRVDEVMODE, the merge of callers' DEVMODEs into it, and the
// size and version helpers.
#include "core/devmode_defaults.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/module.h"
#include "core/settings_ini.h"
#include "settings_fixture.h"
#include "win32/modules.h"

namespace {

// Checks how the default DRVDEVMODE is put together, how a caller's DEVMODE is merged into it, and
// how the size and version helpers treat odd buffers. Defaults() builds from the printer's current
// data and files, so a test changes one source and builds again to see its effect. The helper
// tests need no printer and work on byte buffers made by Blank(). MergeTest keeps one set of
// defaults, damages a copy of it and merges that into another copy.
class DevModeDefaultsTest : public SettingsTest {
 protected:
  // The structure is handed over uninitialised, so what a test reads from it must have been
  // written by BuildDefaultDevMode. AddModelPrinter() has to run first, since the build reads that
  // printer.
  DRVDEVMODE Defaults(BOOL metric = TRUE) {
    DRVDEVMODE d;
    PROCESSORINFO pi{};
    EXPECT_TRUE(BuildDefaultDevMode(&d, kPrinterName, Desc(), metric, printer_, &pi));
    return d;
  }
  static bool Valid(const DRVDEVMODE& d) {
    return IsValidPrivateDevMode(&d.dm, sizeof d) != FALSE;
  }
};

TEST_F(DevModeDefaultsTest, MetricAndLetterCountries) {
  AddModelPrinter();
  struct Case { BOOL metric; SHORT paper; SHORT width; SHORT length; const char16_t* form; WORD unit; BYTE bind; };
  // Paper sizes are in tenths of a millimetre: A4 is 2100 by 2970, and Letter, 8.5 by 11 inches,
  // is 2159 by 2794. The metric flag alone switches the paper, form name, unit and binding value
  // together.
  for (const Case& c : {Case{TRUE, 9, 2100, 2970, u"A4", 0, 0}, Case{FALSE, 1, 2159, 2794, u"Letter", 1, 1}}) {
    const DRVDEVMODE d = Defaults(c.metric);
    SCOPED_TRACE(c.metric ? "metric" : "letter");
    EXPECT_TRUE(Valid(d));
    EXPECT_EQ(d.dm.dmPaperSize, c.paper);
    EXPECT_EQ(d.dm.dmPaperWidth, c.width);
    EXPECT_EQ(d.dm.dmPaperLength, c.length);
    EXPECT_EQ(std::u16string(d.dm.dmFormName), c.form);
    EXPECT_EQ(d.priv.UserPaperUnit, c.unit);
    EXPECT_EQ(d.priv.MBind, c.bind);
    // The private part repeats the paper code in two fields, and in the defaults both must agree
    // with dmPaperSize.
    EXPECT_EQ(d.priv.paper_NT, c.paper);
    EXPECT_EQ(d.priv.FitPaperSize_NT, c.paper);
    EXPECT_EQ(std::u16string(d.dm.dmDeviceName), kPrinterName);
    EXPECT_EQ(d.dm.dmSpecVersion, 0x401);
    EXPECT_EQ(d.dm.dmDriverVersion, 0x103);
    // 0x10B0F is orientation, paper size, length and width (0xF), copies, source and color (0xB00)
    // and form name (0x10000). DM_PRINTQUALITY is not among them, although dmPrintQuality is
    // filled in.
    EXPECT_EQ(d.dm.dmFields, 0x10B0Fu | DM_DUPLEX | DM_COLLATE);
    EXPECT_EQ(d.dm.dmDefaultSource, DMBIN_AUTO);
    EXPECT_EQ(d.dm.dmPrintQuality, 600);
    EXPECT_EQ(d.dm.dmColor, DMCOLOR_COLOR);
    EXPECT_EQ(d.dm.dmICMIntent, 3u);
    // The job block is the last 1168 bytes of the structure: 4004 - 1168 = 2836.
    EXPECT_EQ(d.priv.JobBlockOffset, 2836);
    EXPECT_EQ(d.priv.SleepTime, 15);
    EXPECT_EQ(d.priv.CAPT, 129);
    EXPECT_EQ(d.priv.pgprotect, 255);
    EXPECT_EQ(d.priv.CompressionMode, 3);
    EXPECT_EQ(d.priv.PrinterCapsCopy, 0x8000);
    EXPECT_EQ(d.priv.PrivFlags, 0x2080u | 0x8000u);
    EXPECT_EQ(d.priv.ColorModeSetting, 2);
    EXPECT_EQ(d.priv.MultiPage, 1);
    EXPECT_EQ(d.priv.ScalingOffsetX, 4233);
    EXPECT_STREQ(d.priv.NickName, "KR-7300ZE series");
    EXPECT_EQ(std::u16string(d.priv.DtWmarkFont_NT.lfFaceName), u"Arial");
    EXPECT_EQ(d.priv.DtWmarkFont_NT.lfHeight, -11);
    EXPECT_EQ(d.priv.MopyPin, -1);
    EXPECT_EQ(d.priv.JobBlock.JobBlockVersion, 9);
    EXPECT_EQ(d.priv.JobBlock.Reserved2704, 270);
    EXPECT_EQ(std::u16string(d.priv.JobBlock.StatusMonitorProgram), u"qvstatus.EXE");
    EXPECT_EQ(d.priv.CalibDataK[10], 144);
    EXPECT_EQ(d.priv.RenderingIntent, 256);
  }
}

TEST_F(DevModeDefaultsTest, JobSpoolingWordFollowsDeviceType) {
  AddModelPrinter();
  // Without a readable "DeviceType" the word stays 0 (the algorithm's rule).
  EXPECT_EQ(Defaults().priv.Mopy, 0);
  SetDword(u"DeviceType", 1);
  EXPECT_EQ(Defaults().priv.Mopy, 0);
  SetDword(u"DeviceType", 2);
  EXPECT_EQ(Defaults().priv.Mopy, 0x100);
  // The number is the same 2 that gave 0x100 just before. Only the registry type differs, so the
  // type has to be checked and not just the bytes.
  SetDword(u"DeviceType", 2, REG_BINARY);  // not a REG_DWORD
  EXPECT_EQ(Defaults().priv.Mopy, 0);
}

TEST_F(DevModeDefaultsTest, QuickSetupAndStatusMonitorFromInitFile) {
  AddModelPrinter();
  const std::u16string init = u"C:\\Windows\\System32\\qvdat73d.DAT";
  // No Init file: QPS 0 (the missing-key default 2), status monitor off.
  DRVDEVMODE d = Defaults();
  EXPECT_EQ(d.priv.QPS, 0);
  EXPECT_EQ(d.priv.StatusMonitor, 0);
  WriteRootFile(init, "[Default Setting]\nQPS=1\nVxDPrinterStatus=2\n");
  d = Defaults();
  EXPECT_EQ(d.priv.QPS, 1);
  // The file's 2 comes out as 1: a non-zero status becomes a plain on. The 5 and 7 used further
  // down end as 1 in the same way.
  EXPECT_EQ(d.priv.StatusMonitor, 1);
  // Printer data wins.
  SetDword(u"DEFQPS", 0x100);
  SetDword(u"DEFSTSMON", 0);
  d = Defaults();
  // The 0x100 stored as DEFQPS ends as 0, yet it still keeps the file's QPS=1 from being used.
  EXPECT_EQ(d.priv.QPS, 0);
  EXPECT_EQ(d.priv.StatusMonitor, 0);

  // "Init" names a file in the system folder; a path is not taken.
  WriteRootFile(u"C:\\Windows\\System32\\other.DAT", "[Default Setting]\nVxDPrinterStatus=5\n");
  // This file says 0 while the fallback file will say 7. If one of the refused names below were
  // followed after all, StatusMonitor would come out as 0 instead of 1.
  WriteRootFile(u"C:\\Windows\\evil.DAT", "[Default Setting]\nVxDPrinterStatus=0\n");
  // Printer data outranks the Init file, so DEFSTSMON must be gone before a value from a file can
  // show.
  ASSERT_EQ(DeletePrinterDataW(printer_, u"DEFSTSMON"), static_cast<DWORD>(ERROR_SUCCESS));
  SetString(u"Init", u"other.DAT");
  EXPECT_EQ(Defaults().priv.StatusMonitor, 1);
  WriteRootFile(init, "[Default Setting]\nVxDPrinterStatus=7\n");
  // The names cover a step to the parent folder, a full path, the bare parent folder and a
  // drive-relative name. GetInitFilePath is asked as well, so that the chosen path is checked
  // directly and not only through the value read from it.
  for (const char16_t* bad : {u"..\\evil.DAT", u"C:\\Windows\\evil.DAT", u"..", u"C:evil.DAT"}) {
    SetString(u"Init", bad);
    EXPECT_EQ(Defaults().priv.StatusMonitor, 1) << "falls back to qvdat73d.DAT";
    WCHAR path[MAX_PATH];
    ASSERT_TRUE(GetInitFilePath(printer_, path));
    EXPECT_EQ(std::u16string(path), init);
  }
}

TEST_F(DevModeDefaultsTest, DuplexUnitFromPrinterDataOrModelData) {
  AddModelPrinter();
  DRVDEVMODE d = Defaults();
  EXPECT_EQ(d.priv.UnitDuplex & 1, 0);  // no model data file
  EXPECT_EQ(d.priv.MDuplex, 0);
  // The model's data file in the driver folder is enough to report the duplex unit: it sets bit 0
  // of UnitDuplex and 0x200 in MDuplex with no printer data present.
  WriteRootFile(std::u16string(kDriverDir) + u"QV7300ZE.DAT", InstallFile("QV7300ZE.DAT"));
  d = Defaults();
  EXPECT_EQ(d.priv.UnitDuplex & 1, 1);
  EXPECT_EQ(d.priv.MDuplex, 0x200);
  SetDword(u"UnitDuplex", 0);  // printer data wins
  EXPECT_EQ(Defaults().priv.UnitDuplex & 1, 0);
}

TEST_F(DevModeDefaultsTest, StringsOfTheResourceLibrary) {
  AddModelPrinter();
  HMODULE saved = g_hResourceModule;
  g_hResourceModule = LoadBuiltResourceLibrary();
  ASSERT_NE(g_hResourceModule, nullptr);
  const DRVDEVMODE d = Defaults();
  // The expected texts are read from the library by number instead of being written out here, so
  // the test does not depend on their wording. LoadStringW copies them into local arrays, which
  // stay valid after FreeLibrary.
  WCHAR face[LF_FACESIZE] = {};
  LoadStringW(g_hResourceModule, 20008, face, LF_FACESIZE);
  WCHAR language[16] = {};
  LoadStringW(g_hResourceModule, 391, language, 16);
  FreeLibrary(g_hResourceModule);
  g_hResourceModule = saved;
  EXPECT_EQ(std::u16string(d.priv.DtWmarkFont_NT.lfFaceName), face);
  // The language is stored in the library as decimal text, while the DEVMODE holds the parsed
  // number.
  EXPECT_EQ(d.priv.ResourceLanguage, ParseIniDecimal(language));
}

// ---- Version and size helpers ----------------------------------------------------

std::vector<BYTE> Blank(WORD size, WORD extra, WORD version, size_t buffer = 0) {
  // A buffer of 0 means exactly size + extra bytes. Another value makes the real length differ
  // from what the header claims, which the bounds tests need.
  std::vector<BYTE> b(buffer ? buffer : size_t(size) + extra, 0);
  // The header words lie at fixed offsets: specification version at 64, dmSize at 68 and
  // dmDriverExtra at 70. They end at byte 72, so a shorter buffer is left all zero instead of
  // being written past its end.
  if (b.size() >= 72) {
    std::memcpy(&b[64], &version, 2);
    std::memcpy(&b[68], &size, 2);
    std::memcpy(&b[70], &extra, 2);
  }
  return b;
}

// The pointer looks into the vector and holds only until the vector is resized or destroyed.
const DEVMODEW* Dm(const std::vector<BYTE>& b) { return reinterpret_cast<const DEVMODEW*>(b.data()); }

// A known public size decides the version and overrides the stored word: 220 bytes with 0x300
// stored gives 0x401. At another size the stored word counts, so 200 bytes with 0x300 stays 0x300.
// The answer 0 means that the form is unknown or does not fit the buffer.
TEST(DevModeVersions, SpecVersionBySize) {
  struct Case { WORD size; WORD stored; size_t buffer; WORD version; };
  const Case cases[] = {
      {188, 0, 0, 0x320}, {212, 0, 0, 0x400}, {220, 0x300, 0, 0x401}, {200, 0x300, 0, 0x300}, {150, 0, 0, 0},
      {220, 0x401, 219, 0},  // the public part runs past the buffer
      {40, 0x401, 0, 0},     // too small for its own size words
      {220, 0x401, 60, 0},   // the size words themselves do not fit
  };
  for (const Case& c : cases) {
    // A buffer of 0 in the table gives 400 bytes, ample for the public sizes listed. Otherwise the
    // vector is exactly as long as stated, so the 219 case ends one byte short of its 220-byte
    // public part.
    auto b = Blank(c.size, 0, c.stored, c.buffer ? c.buffer : 400);
    EXPECT_EQ(GetDevModeSpecVersion(Dm(b), c.buffer ? DWORD(c.buffer) : DWORD(b.size())), c.version) << c.size;
  }
  EXPECT_EQ(GetDevModeSpecVersion(nullptr, 4004), 0);
}

TEST(DevModeVersions, CopyTakesWhatBothBuffersHold) {
  auto source = Blank(220, 3784, 0x401);
  // Each byte holds the low byte of its own offset, for example 44 at offset 300, so data copied
  // to a shifted place would not compare equal.
  for (size_t i = 72; i < source.size(); ++i) source[i] = static_cast<BYTE>(i);
  DRVDEVMODE target{};
  // The target's own size words must be set before the call, because they tell CopyDevModeParts
  // how much room each part has. Its driver version is kept as well: 0x103 survives although the
  // source holds 0.
  target.dm.dmSize = 220;
  target.dm.dmDriverExtra = 3784;
  target.dm.dmDriverVersion = 0x103;
  EXPECT_EQ(CopyDevModeParts(Dm(source), 4004, &target.dm, sizeof target), 4004);
  EXPECT_EQ(target.dm.dmSpecVersion, 0x401);
  EXPECT_EQ(target.dm.dmDriverVersion, 0x103);
  EXPECT_EQ(0, std::memcmp(reinterpret_cast<BYTE*>(&target) + 72, source.data() + 72, 4004 - 72));

  // The private part lies past the caller's buffer: only the public part.
  DRVDEVMODE other{};
  other.dm.dmSize = 220;
  other.dm.dmDriverExtra = 3784;
  // The source claims 220 + 3784 = 4004 bytes but only 2000 are offered. The private part is left
  // out whole, not cut, and the result counts just the 220 public bytes.
  EXPECT_EQ(CopyDevModeParts(Dm(source), 2000, &other.dm, sizeof other), 220);
  EXPECT_EQ(other.priv.PrivFlags, 0u);
  // A 188-byte source, and a source without a version.
  auto old = Blank(188, 0, 0x320);
  EXPECT_EQ(CopyDevModeParts(Dm(old), 188, &other.dm, sizeof other), 188);
  auto unknown = Blank(150, 0, 0);
  // An unknown form returns -1, which a caller can tell apart from a count of copied bytes.
  EXPECT_EQ(CopyDevModeParts(Dm(unknown), 150, &other.dm, sizeof other), -1);
}

TEST(DevModeVersions, MergeDevModesCutsToTheSmallerSizes) {
  auto first = Blank(220, 3784, 0x401);
  // Bytes 66 and 67 are the driver version, low byte first, so the first DEVMODE carries 0x103.
  // The output must show the second one's 0x22 instead.
  first[66] = 0x03;
  first[67] = 0x01;
  for (size_t i = 72; i < first.size(); ++i) first[i] = 0xAB;
  auto second = Blank(188, 100, 0x320);
  second[66] = 0x22;
  std::vector<BYTE> out(4004, 0);
  // The data comes from the first DEVMODE and the form from the smaller sizes: 188 public bytes
  // and 100 private ones. The output's private part therefore starts at 188 and its last byte is
  // 287, which is why byte 288 must still be 0.
  ASSERT_TRUE(MergeDevModes(Dm(first), 4004, Dm(second), 288, reinterpret_cast<DEVMODEW*>(out.data()), 4004));
  const DEVMODEW* o = Dm(out);
  EXPECT_EQ(o->dmSize, 188);
  EXPECT_EQ(o->dmDriverExtra, 100);
  EXPECT_EQ(o->dmSpecVersion, 0x320);
  EXPECT_EQ(o->dmDriverVersion, 0x22);
  EXPECT_EQ(out[187], 0xAB);
  EXPECT_EQ(out[188 + 99], 0xAB);
  EXPECT_EQ(out[188 + 100], 0);

  // Without a second DEVMODE the first is copied whole; a short output fails.
  std::vector<BYTE> whole(4004, 0);
  ASSERT_TRUE(MergeDevModes(Dm(first), 4004, nullptr, 0, reinterpret_cast<DEVMODEW*>(whole.data()), 4004));
  EXPECT_EQ(whole, first);
  EXPECT_FALSE(MergeDevModes(Dm(first), 4004, nullptr, 0, reinterpret_cast<DEVMODEW*>(whole.data()), 4000));
  EXPECT_FALSE(MergeDevModes(Dm(first), 4004, Dm(second), 288, reinterpret_cast<DEVMODEW*>(out.data()), 200));
}

// ---- Merge ------------------------------------------------------------------------

class MergeTest : public DevModeDefaultsTest {
 protected:
  // The printer must exist before Defaults() runs, so the order of these calls matters.
  void SetUp() override {
    DevModeDefaultsTest::SetUp();
    AddModelPrinter();
    defaults_ = Defaults();
  }
  // Merges the bytes into a copy of the defaults.
  BOOL Merge(const std::vector<BYTE>& incoming, DRVDEVMODE* out, DWORD cb = 0) {
    *out = defaults_;
    PROCESSORINFO pi{};
    // With cb 0 the whole vector is offered. A smaller cb makes the header promise more than the
    // caller's buffer holds, without changing the bytes.
    return MergeAndValidateDevMode(out, Dm(incoming), cb ? cb : DWORD(incoming.size()), Desc(), printer_, &pi);
  }
  // A byte copy of the valid defaults. Tests spoil one thing in it, so a changed result can be
  // traced to that one change.
  std::vector<BYTE> Current() const {
    std::vector<BYTE> b(sizeof defaults_);
    std::memcpy(b.data(), &defaults_, sizeof defaults_);
    return b;
  }
  // Writes through this reference change the vector itself. The vector must hold a full DRVDEVMODE
  // when private fields are used.
  static DRVDEVMODE& As(std::vector<BYTE>& b) { return *reinterpret_cast<DRVDEVMODE*>(b.data()); }

  DRVDEVMODE defaults_{};
};

TEST_F(MergeTest, SizeAndFormTable) {
  enum Private { kTaken, kIgnored };
  struct Case {
    const char* what;
    std::vector<BYTE> bytes;
    DWORD cb;  // 0: the whole vector
    BOOL result;
    bool publicTaken;
    Private priv;
  };
  auto current = Current();
  // The defaults hold 1 in both fields. After a merge, 5 copies show that the public part was
  // taken and a MultiPage of 4 that the private part was, so the two can be judged separately.
  As(current).dm.dmCopies = 5;
  As(current).priv.MultiPage = 4;

  auto old = Blank(188, 0, 0x320);  // the old public form, no private part
  std::memcpy(old.data(), current.data(), 64);
  Dm(old);
  reinterpret_cast<DEVMODEW*>(old.data())->dmFields = DM_COPIES;
  reinterpret_cast<DEVMODEW*>(old.data())->dmCopies = 5;

  auto at212 = Blank(212, 3784, 0x400);  // a valid private part, but at 212
  // The public bytes are copied from offset 72 so that the header made by Blank() stays. The
  // private part then follows at 212 instead of 220, and the merge must not take it from there.
  std::memcpy(at212.data() + 72, current.data() + 72, 212 - 72);
  std::memcpy(at212.data() + 212, current.data() + 220, 3784);

  auto foreign = Blank(220, 100, 0x401);  // another driver's private part
  std::memcpy(foreign.data() + 72, current.data() + 72, 220 - 72);
  std::memset(foreign.data() + 220, 0x5A, 100);

  auto reserved = current;
  As(reserved).priv.PrivReserved = 1;
  auto unterminated = current;
  std::fill(std::begin(As(unterminated).priv.MopyJob), std::end(As(unterminated).priv.MopyJob), u'j');
  auto noEnd = current;
  As(noEnd).priv.JobBlock.EndMarker[3] = 'X';
  auto longer = current;
  longer.resize(4004 + 16);
  // The header and the vector agree on the 16 extra bytes, yet the private part is still ignored.
  // The merge is stricter here than IsValidPrivateDevMode, which accepts a larger dmDriverExtra.
  As(longer).dm.dmDriverExtra = 3784 + 16;
  auto unknown = Blank(150, 0, 0);

  const Case cases[] = {
      {"current form", current, 0, TRUE, true, kTaken},
      {"188-byte old form", old, 0, TRUE, true, kIgnored},
      {"private part at 212", at212, 0, TRUE, true, kIgnored},
      {"foreign driver", foreign, 0, TRUE, true, kIgnored},
      {"larger private part", longer, 0, TRUE, true, kIgnored},
      {"reserved word set", reserved, 0, TRUE, true, kIgnored},
      {"unterminated MopyJob", unterminated, 0, TRUE, true, kIgnored},
      {"broken end marker", noEnd, 0, TRUE, true, kIgnored},
      {"private part past the buffer", current, 3000, TRUE, true, kIgnored},
      {"public part past the buffer", current, 200, FALSE, false, kIgnored},
      {"size words past the buffer", current, 70, FALSE, false, kIgnored},
      {"unknown size form", unknown, 0, FALSE, false, kIgnored},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DRVDEVMODE out;
    EXPECT_EQ(Merge(c.bytes, &out, c.cb), c.result);
    // The target has to be a valid DEVMODE even when the merge returns FALSE. It then still holds
    // the defaults it was given.
    EXPECT_TRUE(Valid(out));
    EXPECT_EQ(out.dm.dmCopies, c.publicTaken ? 5 : 1);
    EXPECT_EQ(out.priv.MultiPage, c.priv == kTaken ? 4 : 1);
    EXPECT_EQ(out.dm.dmSize, 220);
    EXPECT_EQ(out.dm.dmDriverExtra, 3784);
  }

  DRVDEVMODE out = defaults_;
  PROCESSORINFO pi{};
  // Having no DEVMODE to merge is not an error. The call still finishes the target, including its
  // job block.
  EXPECT_TRUE(MergeAndValidateDevMode(&out, nullptr, 0, Desc(), printer_, &pi));
  EXPECT_TRUE(Valid(out));
  EXPECT_EQ(out.priv.JobBlock.JobBlockBuilt, 1);
}

TEST_F(MergeTest, PublicFieldsAreCheckedAgainstTheDescription) {
  struct Case {
    const char* what;
    // The lambdas capture nothing, so they convert to plain function pointers. One spoils a single
    // field of valid defaults and the other reads the merged result.
    void (*change)(DEVMODEW&);
    void (*check)(const DRVDEVMODE&);
  };
  // Whether a field's dmFields bit matters differs: copies are dropped without DM_COPIES, while a
  // print quality of 300 is taken although the defaults do not set DM_PRINTQUALITY.
  const Case cases[] = {
      {"bad orientation", [](DEVMODEW& d) { d.dmOrientation = 5; },
       [](const DRVDEVMODE& o) { EXPECT_EQ(o.dm.dmOrientation, 1); }},
      {"landscape", [](DEVMODEW& d) { d.dmOrientation = 2; },
       [](const DRVDEVMODE& o) { EXPECT_EQ(o.dm.dmOrientation, 2); }},
      {"bin of the description", [](DEVMODEW& d) { d.dmDefaultSource = 258; },
       [](const DRVDEVMODE& o) { EXPECT_EQ(o.dm.dmDefaultSource, 258); }},
      {"bin it lacks", [](DEVMODEW& d) { d.dmDefaultSource = 15; },
       [](const DRVDEVMODE& o) { EXPECT_EQ(o.dm.dmDefaultSource, 7); }},
      {"resolution it lacks", [](DEVMODEW& d) { d.dmPrintQuality = 1200; },
       [](const DRVDEVMODE& o) { EXPECT_EQ(o.dm.dmPrintQuality, 600); }},
      {"resolution it has", [](DEVMODEW& d) { d.dmPrintQuality = 300; },
       [](const DRVDEVMODE& o) { EXPECT_EQ(o.dm.dmPrintQuality, 300); }},
      {"bad duplex", [](DEVMODEW& d) { d.dmDuplex = 7; },
       [](const DRVDEVMODE& o) { EXPECT_EQ(o.dm.dmDuplex, 1); }},
      {"paper of the description", [](DEVMODEW& d) { d.dmPaperSize = DMPAPER_LETTER; },
       [](const DRVDEVMODE& o) {
         // The incoming DEVMODE still carries the A4 width and length. The merge takes the Letter
         // measures and form name from the description by paper code.
         EXPECT_EQ(o.dm.dmPaperWidth, 2159);
         EXPECT_EQ(o.dm.dmPaperLength, 2794);
         EXPECT_EQ(std::u16string(o.dm.dmFormName), u"Letter");
       }},
      {"paper it lacks", [](DEVMODEW& d) { d.dmPaperSize = DMPAPER_STATEMENT; },
       [](const DRVDEVMODE& o) {
         EXPECT_EQ(o.dm.dmPaperSize, DMPAPER_STATEMENT);
         EXPECT_EQ(o.dm.dmPaperWidth, 2100);  // sizes stay
       }},
      {"copies without DM_COPIES", [](DEVMODEW& d) { d.dmCopies = 7; d.dmFields &= ~DM_COPIES; },
       [](const DRVDEVMODE& o) { EXPECT_EQ(o.dm.dmCopies, 1); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto bytes = Current();
    c.change(As(bytes).dm);
    DRVDEVMODE out;
    ASSERT_TRUE(Merge(bytes, &out));
    c.check(out);
  }
}

TEST_F(MergeTest, CopiesLimitFollowsThePrinterCapabilities) {
  struct Case { WORD caps; SHORT copies; SHORT result; };
  // A count out of range becomes 1 and is not cut to the limit. With 0x8002 the limit is 99, so
  // 100 gives 1; with 0x8000 it is 999, so 100 passes and 1000 gives 1. The capabilities are those
  // in the incoming private part.
  const Case cases[] = {{0x8002, 100, 1}, {0x8002, 99, 99}, {0x8000, 100, 100}, {0x8000, 999, 999},
                        {0x8000, 1000, 1}, {0x0000, 100, 1},  {0x8000, 0, 1}};
  for (const Case& c : cases) {
    auto bytes = Current();
    As(bytes).priv.PrinterCapsCopy = c.caps;
    As(bytes).dm.dmCopies = c.copies;
    DRVDEVMODE out;
    ASSERT_TRUE(Merge(bytes, &out));
    EXPECT_EQ(out.dm.dmCopies, c.result) << std::hex << c.caps << std::dec << " " << c.copies;
  }
}

TEST_F(MergeTest, CustomSizeTurnsLandscape) {
  struct Case { SHORT width; SHORT length; SHORT outWidth; SHORT outLength; SHORT orientation; };
  // A width of 2970 and a length of 2100 are swapped and the page becomes landscape. 4100 by 2100
  // is also wider than long, but it is kept as it is and stays portrait.
  const Case cases[] = {{2970, 2100, 2100, 2970, 2}, {4100, 2100, 4100, 2100, 1}, {1000, 1500, 1000, 1500, 1}};
  for (const Case& c : cases) {
    auto bytes = Current();
    DEVMODEW& d = As(bytes).dm;
    d.dmFields |= DM_PAPERSIZE | DM_PAPERWIDTH | DM_PAPERLENGTH;
    d.dmPaperSize = DMPAPER_USER;
    d.dmPaperWidth = c.width;
    d.dmPaperLength = c.length;
    d.dmOrientation = 1;
    DRVDEVMODE out;
    ASSERT_TRUE(Merge(bytes, &out));
    EXPECT_EQ(out.dm.dmPaperSize, DMPAPER_USER);
    EXPECT_EQ(out.dm.dmPaperWidth, c.outWidth) << c.width;
    EXPECT_EQ(out.dm.dmPaperLength, c.outLength) << c.width;
    EXPECT_EQ(out.dm.dmOrientation, c.orientation) << c.width;
    EXPECT_EQ(out.priv.UserPaperWidth, c.outWidth);
    EXPECT_EQ(out.priv.UserPaperLength, c.outLength);
    // The defaults set DM_FORMNAME, so the merge has to clear it once a custom size replaces the
    // named form.
    EXPECT_EQ(out.dm.dmFields & DM_FORMNAME, 0u);
  }
}

TEST_F(MergeTest, SaveAsMacroForcesAPlainPage) {
  auto bytes = Current();
  DRVDEVMODE& in = As(bytes);
  // This flag is what forces the reset. The settings below are moved away from plain values first,
  // so that finding plain values afterwards proves the merge put them back.
  in.priv.MacroFlags = 0x2;
  in.priv.MultiPage = 4;
  in.priv.Scaling = 2;
  in.priv.ScalingSize = 250;
  in.priv.Booklet = 1;
  in.priv.bImageProcess = 3;
  in.dm.dmScale = 50;
  in.dm.dmDuplex = DMDUP_HORIZONTAL;
  DRVDEVMODE out;
  ASSERT_TRUE(Merge(bytes, &out));
  EXPECT_EQ(out.priv.MultiPage, 1);
  EXPECT_EQ(out.priv.Scaling, 0);
  EXPECT_EQ(out.priv.ScalingSize, 100);
  EXPECT_EQ(out.priv.Booklet, 0);
  EXPECT_EQ(out.priv.bImageProcess, 0);
  EXPECT_EQ(out.dm.dmScale, 100);
  EXPECT_EQ(out.dm.dmDuplex, DMDUP_SIMPLEX);
  EXPECT_EQ(out.dm.dmFields & DM_DUPLEX, 0u);
}

TEST_F(MergeTest, PrivatePartIsBroughtBackInRange) {
  auto bytes = Current();
  DRVDEVMODE& in = As(bytes);
  // The changed CRC marks the selections as made for another description. They are then replaced
  // by the description's own, not checked one by one.
  in.priv.DescriptionCrc ^= 0x1234;
  std::memset(in.priv.DocSelections, 9, sizeof in.priv.DocSelections);
  in.priv.DeviceWord2 = 0;
  in.priv.ScalingSize = 0;
  in.priv.ColorTableIndex = 99;
  in.priv.AdminLockFlags = 0x80 | 0x01 | 0x04;
  in.dm.dmCopies = 9;
  in.dm.dmDuplex = DMDUP_VERTICAL;
  // The expected bytes come from the same description function. The comparison covers all 64 of
  // them, including those behind the selections in use.
  BYTE fresh[64];
  std::memset(fresh, 0xFF, sizeof fresh);
  DescStoreDocumentSelections(Desc(), fresh);
  DRVDEVMODE out;
  ASSERT_TRUE(Merge(bytes, &out));
  EXPECT_EQ(out.priv.DescriptionCrc, Desc()->textCrc);
  EXPECT_EQ(0, std::memcmp(out.priv.DocSelections, fresh, 64));
  EXPECT_EQ(out.priv.DocSelectionCount, Desc()->documentFeatureCount);
  EXPECT_EQ(out.priv.DeviceWord2, 22);
  EXPECT_EQ(out.priv.ScalingSize, 100);
  EXPECT_EQ(out.priv.ColorTableIndex, 0 + 6);
  // The lock bits the DEVMODE claims are not trusted: without a record in the
  // printer's stores nothing is locked.
  EXPECT_EQ(out.priv.AdminLockFlags, 0);
  EXPECT_EQ(out.dm.dmCopies, 9);
  EXPECT_EQ(out.priv.MDuplex & 0x100, 0x100);  // duplex asked for

  // A selection count the record cannot hold is treated like another CRC.
  bytes = Current();
  // The CRC is correct this time, so only the count of 200, more than the 64 bytes of
  // DocSelections, can cause the reset.
  As(bytes).priv.DescriptionCrc = Desc()->textCrc;
  As(bytes).priv.DocSelectionCount = 200;
  std::memset(As(bytes).priv.DocSelections, 9, 64);
  ASSERT_TRUE(Merge(bytes, &out));
  EXPECT_EQ(out.priv.DocSelectionCount, Desc()->documentFeatureCount);
  EXPECT_EQ(0, std::memcmp(out.priv.DocSelections, fresh, 64));
}

}  // namespace
