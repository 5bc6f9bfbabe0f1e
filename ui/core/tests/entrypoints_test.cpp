// The spooler's entry points on the installed model: DEVMODE conversion,
// device capabilities and the job check.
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
#include "core/printerdata.h"
#include "spooler/winddiui.h"
#include "win32/wingdi_caps.h"
#include "resource_fixture.h"
#include "win32/modules.h"

namespace {

// Drives the spooler's entry points against the installed model and checks their answers. Tests
// take a driver-default DEVMODE from Default(), change single fields, and pass it to conversion,
// merge, capability or job-check calls. Printer values and registry records written along the way
// change what later calls in the same test answer, so the order of the steps matters.
class EntryPointTest : public ResourceLibraryTest {
 protected:
  // Builds the default through DrvConvertDevMode, so a fault there shows up in the tests that
  // start from it. The check is EXPECT_TRUE because gtest's ASSERT macros cannot be used in a
  // function that returns a value.
  DRVDEVMODE Default() {
    DRVDEVMODE d{};
    LONG size = sizeof d;
    EXPECT_TRUE(DrvConvertDevMode(const_cast<LPWSTR>(kPrinterName), nullptr, &d.dm, &size, CDM_DRIVER_DEFAULT));
    return d;
  }
};

TEST_F(EntryPointTest, ConversionSizesAndForms) {
  DRVDEVMODE current = Default();
  // One byte short of the old form, which takes 188 public plus 36 private bytes, 224 in all. The
  // call must fail and put the needed size into the same variable.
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
  // The old private part is the first 36 bytes of the current one, so the front of the private
  // structure has to keep its layout for old-form DEVMODEs to stay readable.
  EXPECT_EQ(std::memcmp(old.data() + 188, &current.priv, 36), 0);

  // CDM_CONVERT into a buffer whose header names the old form.
  std::vector<BYTE> into(224);
  auto* i = reinterpret_cast<DEVMODEW*>(into.data());
  i->dmSpecVersion = 0x320;
  i->dmSize = 188;
  i->dmDriverVersion = 848;
  i->dmDriverExtra = 36;
  // The size goes in as the room available and comes back as the bytes of the form written, 224
  // here and not the current 4004.
  size = 224;
  ASSERT_TRUE(DrvConvertDevMode(nullptr, &current.dm, i, &size, CDM_CONVERT));
  EXPECT_EQ(size, 224);
  EXPECT_EQ(i->dmDriverVersion, 848);
  EXPECT_EQ(i->dmCopies, current.dm.dmCopies);
  EXPECT_EQ(std::memcmp(into.data() + 188, &current.priv, 36), 0);

  // 8 is none of the CDM modes. The call fails and leaves the size alone, unlike the short-buffer
  // failure below, which replaces 100 with the size needed.
  size = 5000;
  EXPECT_FALSE(DrvConvertDevMode(nullptr, &current.dm, i, &size, 8));
  EXPECT_EQ(size, 5000);
  size = 100;
  EXPECT_FALSE(DrvConvertDevMode(const_cast<LPWSTR>(kPrinterName), nullptr, i, &size, CDM_DRIVER_DEFAULT));
  // The full current form: 220 public bytes plus 3784 private ones, the same numbers that DC_SIZE
  // and DC_EXTRA answer.
  EXPECT_EQ(size, 4004);
  // With neither a source DEVMODE nor a size pointer the call has to return FALSE without reading
  // through either.
  EXPECT_FALSE(DrvConvertDevMode(nullptr, nullptr, i, nullptr, CDM_CONVERT));
}

TEST_F(EntryPointTest, TheDriverDefaultCarriesTheDriversNameAndThePrintersLock) {
  DRVDEVMODE d = Default();
  EXPECT_EQ(std::u16string(d.dm.dmDeviceName), kPrinterName);
  EXPECT_EQ(d.priv.AdminLockFlags, 0);  // no record: no lock
  EXPECT_EQ(d.priv.AdminRecordLoaded, 0);

  // The printer's "Admin" value names the record, and the registry key below ends in that name
  // without its extension. Both must be present for this test's lock to be found.
  SetString(u"Admin", u"qvadm73.dat");
  BYTE r[kAdminRecordSize] = {};
  // Byte 4 holds the lock flags; the same 0x81 is expected in AdminLockFlags further down.
  r[4] = 0x81;
  std::memcpy(r + kAdminPasswordOffset, "$Q1$xxxxxxxxxxx$xxxxxxxxxxxxxxxxxxxxxx", 39);
  SealAdminRecord(r);
  ASSERT_EQ(RegSetKeyValueW(HKEY_LOCAL_MACHINE, u"Software\\Quendel\\PrinterDriver\\qvadm73", kAdminValueName,
                            REG_BINARY, r, sizeof r),
            ERROR_SUCCESS);
  d = Default();
  EXPECT_EQ(d.priv.AdminLockFlags, 0x81);
  EXPECT_EQ(d.priv.AdminRecordLoaded, 1);
  // Loading the lock leaves an ordinary default such as the copy count as it was.
  EXPECT_EQ(d.dm.dmCopies, 1);
}

TEST_F(EntryPointTest, TheMergeTakesTheLockFromTheStoresNotFromTheDevMode) {
  DRVDEVMODE incoming = Default();
  incoming.dm.dmFields |= DM_COPIES;
  incoming.dm.dmCopies = 5;
  incoming.priv.AdminLockFlags = 0x8F;  // claimed by the caller
  incoming.priv.AdminRecordLoaded = 1;
  // Runs the two steps in the order they depend on: the defaults are built first, then the
  // incoming DEVMODE is merged over them. Both share one PROCESSORINFO, and a fresh target for
  // each run keeps the first result out of the second.
  auto merge = [&] {
    DRVDEVMODE target{};
    PROCESSORINFO info{};
    EXPECT_TRUE(BuildDefaultDevMode(&target, kPrinterName, Desc(), TRUE, printer_, &info));
    EXPECT_TRUE(MergeAndValidateDevMode(&target, &incoming.dm, sizeof incoming, Desc(), printer_, &info));
    return target;
  };
  DRVDEVMODE merged = merge();
  // The claimed 0x8F is dropped because no record exists, while the 5 copies from the same DEVMODE
  // are taken over. The merge therefore treats the lock fields apart from the user's settings.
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
  // Now the opposite claim: the caller says there is no lock, but the record says 0x84 and must
  // win.
  incoming.priv.AdminLockFlags = 0;
  merged = merge();
  EXPECT_EQ(merged.priv.AdminLockFlags, 0x84);
  EXPECT_EQ(merged.priv.AdminRecordLoaded, 1);
  EXPECT_EQ(merged.dm.dmCopies, 5);
  EXPECT_EQ(merged.priv.ColorModeSetting, 1);
}

// ---- Device capabilities ------------------------------------------------------------

TEST_F(EntryPointTest, CapabilityAnswersOfTheInstalledModel) {
  const DRVDEVMODE d = Default();
  // Without an output buffer the list queries return their entry count, and without a DEVMODE the
  // answer rests on the printer's own settings.
  auto caps = [&](WORD index, LPVOID out = nullptr, DEVMODEW* dm = nullptr) {
    return DrvDeviceCapabilities(printer_, const_cast<LPWSTR>(kPrinterName), index, out, dm);
  };
  // DeviceCapabilities reports failure or an unsupported index as -1, which is this value when
  // held in a DWORD.
  const DWORD kNone = 0xFFFFFFFFu;
  struct Case {
    WORD index;
    DWORD answer;
  } cases[] = {
      {DC_FIELDS, d.dm.dmFields},  {DC_PAPERS, 28},          {DC_PAPERNAMES, 28},     {DC_MEDIAREADY, 28},
      {DC_BINS, 4},                {DC_DUPLEX, 1},           {DC_SIZE, 220},          {DC_EXTRA, 3784},
      {DC_VERSION, 0x401},         {DC_DRIVER, 0x103},       {DC_BINNAMES, 4},        {DC_FILEDEPENDENCIES, 0},
      {DC_ORIENTATION, 90},        {DC_BINADJUST, 257},      {DC_COLLATE, (d.dm.dmFields & DM_COLLATE) ? 1u : 0u},
      {DC_PRINTRATE, 20},          {DC_PRINTRATEPPM, 20},    {DC_PRINTRATEUNIT, 1},   {DC_STAPLE, 0},
      {DC_COLORDEVICE, (d.dm.dmFields & DM_COLOR) ? 1u : 0u},
      // Left unanswered.
      {0, kNone}, {DC_ENUMRESOLUTIONS, kNone}, {DC_EMF_COMPLIANT, kNone}, {DC_DATATYPE_PRODUCED, kNone},
      {DC_MANUFACTURER, kNone}, {DC_MODEL, kNone}, {DC_PERSONALITY, kNone}, {DC_PRINTERMEM, kNone},
      {DC_NUP, kNone}, {100, kNone},
  };
  for (const Case& c : cases) EXPECT_EQ(caps(c.index), c.answer) << "index " << c.index;
  const WORD copiesCaps = d.priv.PrinterCapsCopy;
  // The expected answer follows two capability bits: 0x8000 clear gives 0, 0x8002 gives 99, and
  // 0x8000 alone gives 999.
  EXPECT_EQ(caps(DC_COPIES), !(copiesCaps & 0x8000) ? 0u : ((copiesCaps & 2) ? 99u : 999u));

  // The lists: in the description's order, A4 first.
  std::vector<WORD> papers(28);
  ASSERT_EQ(caps(DC_PAPERS, papers.data()), 28u);
  EXPECT_EQ(papers[0], DMPAPER_A4);
  EXPECT_EQ(papers[27], 256);  // the user-defined paper
  // Paper names sit in fixed slots of 64 characters, so the second name starts at offset 64
  // however short the first one is.
  std::vector<WCHAR> names(28 * 64);
  ASSERT_EQ(caps(DC_PAPERNAMES, names.data()), 28u);
  EXPECT_EQ(std::u16string(names.data()), u"A4");
  EXPECT_EQ(std::u16string(names.data() + 64), u"Letter");
  // The user-defined paper reports the DEVMODE's own size.
  DRVDEVMODE user = d;
  // The width and length count only with their field bits set. They are in tenths of a millimetre,
  // so 1500 by 2000 is 150 by 200 mm.
  user.dm.dmFields |= DM_PAPERSIZE | DM_PAPERWIDTH | DM_PAPERLENGTH;
  user.dm.dmPaperSize = 256;
  user.dm.dmPaperWidth = 1500;
  user.dm.dmPaperLength = 2000;
  // Two LONGs per paper, width then length: paper 27, the user-defined one, lands at 54 and 55.
  std::vector<LONG> sizes(56);
  ASSERT_EQ(caps(DC_PAPERSIZE, sizes.data(), &user.dm), 28u);
  EXPECT_EQ(sizes[0], 2100);
  EXPECT_EQ(sizes[1], 2970);
  EXPECT_EQ(sizes[54], 1500);
  EXPECT_EQ(sizes[55], 2000);
  // The large sheets (printed only scaled) are listed with their own sizes.
  EXPECT_EQ(std::vector<WORD>(papers.begin() + 24, papers.begin() + 27),
            (std::vector<WORD>{DMPAPER_A3, DMPAPER_B4, DMPAPER_TABLOID}));
  // Papers 24 to 26 take the pairs at 48 to 53, so this also shows that the size list runs in the
  // same order as the paper list.
  EXPECT_EQ(std::vector<LONG>(sizes.begin() + 48, sizes.begin() + 54),
            (std::vector<LONG>{2970, 4200, 2570, 3640, 2794, 4318}));
  // An extent packs the width into the low word and the length into the high word. The halves are
  // compared separately, since comparing whole DWORDs would let the length decide first.
  const DWORD minimum = caps(DC_MINEXTENT), maximum = caps(DC_MAXEXTENT);
  EXPECT_NE(minimum, 0x7FFF7FFFu);
  EXPECT_LE(minimum & 0xFFFF, maximum & 0xFFFF);
  EXPECT_LE(minimum >> 16, maximum >> 16);

  // The lower tray counts only while its unit is installed.
  std::vector<WORD> bins(5);
  std::vector<WCHAR> binNames(5 * 24);
  ASSERT_EQ(caps(DC_BINS, bins.data()), 4u);
  EXPECT_EQ(std::vector<WORD>(bins.begin(), bins.begin() + 4), (std::vector<WORD>{7, 1, 258, 4}));
  SetDword(u"ACC", 1);
  ASSERT_EQ(caps(DC_BINS, bins.data()), 5u);
  // The new bin 2 appears in third place rather than at the end, so positions after it shift. The
  // name list must shift alike, which the "Tray2" check in slot 2 confirms.
  EXPECT_EQ(bins, (std::vector<WORD>{7, 1, 2, 258, 4}));
  ASSERT_EQ(caps(DC_BINNAMES, binNames.data()), 5u);
  EXPECT_EQ(std::u16string(binNames.data() + 2 * 24), u"Tray2");

  // A stored print rate takes the place of the 20 answered above.
  SetDword(u"PrintRateA4", 31);
  EXPECT_EQ(caps(DC_PRINTRATE), 31u);

  // A DEVMODE the merge rejects answers nothing.
  DRVDEVMODE bad = d;
  bad.dm.dmSize = 10;
  for (WORD index : {WORD(DC_FIELDS), WORD(DC_SIZE), WORD(DC_PAPERS), WORD(DC_BINS)})
    EXPECT_EQ(caps(index, nullptr, &bad.dm), kNone) << index;
}

// Calls GetPaperExtent with a single form, so the result depends on that form alone. One whose
// name matches no paper leaves the starting values: 0x7FFF7FFF for the minimum and 0 for the
// maximum.
TEST_F(EntryPointTest, ExtentsWithoutAMatchingForm) {
  FORM_INFO_1W form{};
  form.Flags = FORM_BUILTIN;
  form.pName = const_cast<LPWSTR>(u"Not a paper");
  form.Size = {100000, 200000};
  EXPECT_EQ(GetPaperExtent(nullptr, Desc(), &form, 1, DC_MINEXTENT), 0x7FFF7FFFu);
  EXPECT_EQ(GetPaperExtent(nullptr, Desc(), &form, 1, DC_MAXEXTENT), 0u);
  form.pName = const_cast<LPWSTR>(u"A4");
  // Form sizes are in thousandths of a millimetre and extents in tenths, so 210000 becomes 2100.
  form.Size = {210000, 297000};
  EXPECT_EQ(GetPaperExtent(nullptr, Desc(), &form, 1, DC_MINEXTENT), DWORD(2970 << 16 | 2100));
  // The maximum rounds up: 210001 / 100 gives 2101, and 297001 / 100 gives 2971.
  form.Size = {210001, 297001};
  EXPECT_EQ(GetPaperExtent(nullptr, Desc(), &form, 1, DC_MAXEXTENT), DWORD(2971 << 16 | 2101));
}

// ---- Job check -------------------------------------------------------------------------

class JobCheckTest : public EntryPointTest {
 protected:
  // The check's answer and message for the job's DEVMODE, which must come
  // back unchanged.
  BOOL Check(DRVDEVMODE* job, std::u16string* message, DWORD capacity = 256) {
    const DRVDEVMODE before = *job;
    std::vector<WCHAR> buffer(capacity + 1, u'#');
    DEVQUERYPRINT_INFO info{};
    info.cbSize = sizeof info;
    info.Level = 1;
    info.hPrinter = printer_;
    info.pDevMode = &job->dm;
    info.pszErrorStr = buffer.data();
    info.cchErrorStr = capacity;
    BOOL ok = DevQueryPrintEx(&info);
    // Compares the public and private parts byte for byte. Bytes a caller keeps behind the
    // DRVDEVMODE lie outside this comparison.
    EXPECT_EQ(std::memcmp(&before, job, sizeof before), 0) << "the job's DEVMODE changed";
    needed_ = info.cchNeeded;
    *message = ok ? u"" : std::u16string(buffer.data());
    return ok;
  }
  // Selects the paper by its code alone; DM_FORMNAME is cleared so that the default's form name
  // cannot compete with it. A bin of 0 means the job names no bin, so that field bit is cleared
  // too.
  DRVDEVMODE Job(short paper, short bin = 0) {
    DRVDEVMODE d = Default();
    d.dm.dmFields |= DM_PAPERSIZE;
    d.dm.dmFields &= ~DWORD(DM_FORMNAME);
    d.dm.dmPaperSize = paper;
    if (bin != 0) {
      d.dm.dmFields |= DM_DEFAULTSOURCE;
      d.dm.dmDefaultSource = bin;
    } else {
      d.dm.dmFields &= ~DWORD(DM_DEFAULTSOURCE);
    }
    return d;
  }
  void SetPrinterDefault(const DRVDEVMODE& dm) {
    DWORD need = 0;
    // The first call passes no buffer and serves to learn the size, so its result is not checked.
    GetPrinterW(printer_, 2, nullptr, 0, &need);
    std::vector<BYTE> buf(need);
    ASSERT_TRUE(GetPrinterW(printer_, 2, buf.data(), need, &need));
    auto* info = reinterpret_cast<PRINTER_INFO_2W*>(buf.data());
    // The block from GetPrinterW stays as it is except for pDevMode, which points to a local copy
    // that must live until SetPrinterW returns.
    DRVDEVMODE copy = dm;
    info->pDevMode = &copy.dm;
    ASSERT_TRUE(SetPrinterW(printer_, 2, buf.data(), 0)) << GetLastError();
  }
  // A tray-form table with one tray holding the form.
  void SetTrayForm(const std::u16string& form) {
    // The table is a WORD with its total size in bytes, itself included, followed by
    // zero-terminated UTF-16 strings. For "Letter" the body has 16 characters, so the size is 2 +
    // 32 = 34.
    std::u16string body = u"Tray1";
    body += u'\0';
    body += form;
    body += u'\0';
    body += u'\0';               // printer form, empty
    body += u'\0';               // flag
    body += u'\0';               // end of the table
    std::vector<BYTE> table(2 + body.size() * 2);
    const WORD size = static_cast<WORD>(table.size());
    std::memcpy(table.data(), &size, 2);
    std::memcpy(table.data() + 2, body.data(), body.size() * 2);
    ASSERT_TRUE(WriteTrayFormTable(printer_, table.data(), size));
  }
  // The character count reported by the last Check(), kept here because the return value already
  // carries the answer.
  DWORD needed_ = 0;
};

TEST_F(JobCheckTest, AJobWithoutADevModeOrOnAnAcceptedPaperPasses) {
  // pDevMode stays null, so there is no paper or bin to judge and the job passes.
  DEVQUERYPRINT_INFO info{};
  info.hPrinter = printer_;
  EXPECT_TRUE(DevQueryPrintEx(&info));
  std::u16string message;
  DRVDEVMODE job = Job(DMPAPER_A4);
  EXPECT_TRUE(Check(&job, &message)) << QvUtf16ToUtf8(message);
}

TEST_F(JobCheckTest, EachFailureWritesItsMessage) {
  std::u16string message;
  // The capability query lists this same 1500 by 2000 size as given, but the job check refuses it.
  DRVDEVMODE job = Job(256);
  job.dm.dmFields |= DM_PAPERWIDTH | DM_PAPERLENGTH;
  job.dm.dmPaperWidth = 1500;
  job.dm.dmPaperLength = 2000;
  EXPECT_FALSE(Check(&job, &message));
  EXPECT_EQ(message, u"Invalid custom paper size");

  job = Job(DMPAPER_STATEMENT);  // not a paper of the description
  EXPECT_FALSE(Check(&job, &message));
  EXPECT_EQ(message, u"The paper size of this document is not available on this printer.");

  // Tray 2 on Legal while the printer's default says Letter.
  SetPrinterDefault(Job(DMPAPER_LETTER));
  job = Job(DMPAPER_LEGAL, DMBIN_LOWER);
  EXPECT_FALSE(Check(&job, &message));
  EXPECT_EQ(message, u"Legal not loaded in tray ");
  job = Job(DMPAPER_LETTER, DMBIN_LOWER);
  EXPECT_TRUE(Check(&job, &message)) << QvUtf16ToUtf8(message);

  // A bin numbered from 256 selects its input slot by position: 258 is the
  // third, the lower tray, which conflicts with the missing tray unit.
  job = Job(DMPAPER_LETTER, 258);
  // The paper is the Letter that passed just above, so the refusal comes from the bin.
  EXPECT_FALSE(Check(&job, &message));
  EXPECT_EQ(message, u"Conflicting printer feature selection");
}

TEST_F(JobCheckTest, WithoutABinThePaperMustStandInTheTrayFormTable) {
  DRVDEVMODE merged = Default();
  merged.dm.dmFields &= ~DWORD(DM_DEFAULTSOURCE);
  WCHAR buffer[64];
  DRVDEVMODE job = Job(DMPAPER_LEGAL);
  DEVQUERYPRINT_INFO info{};
  info.hPrinter = printer_;
  // Points at the job variable itself, so assigning a new job below changes what the next call
  // sees without filling the structure again.
  info.pDevMode = &job.dm;
  info.pszErrorStr = buffer;
  info.cchErrorStr = 64;
  EXPECT_EQ(CheckPaperAndTray(&info, Desc(), &merged), 1);  // no table
  SetTrayForm(u"Letter");
  // The answer is 1 for a pass and 0 for a refusal. The merged DEVMODE stays the same from here to
  // the Letter case, so it is the job's own paper that is looked up in the table.
  EXPECT_EQ(CheckPaperAndTray(&info, Desc(), &merged), 0);
  EXPECT_EQ(std::u16string(buffer), u"Legal not loaded in tray ");
  job = Job(DMPAPER_LETTER);
  EXPECT_EQ(CheckPaperAndTray(&info, Desc(), &merged), 1);
  merged.dm.dmFields |= DM_DEFAULTSOURCE;
  merged.dm.dmDefaultSource = DMBIN_FORMSOURCE;  // the form source counts as no bin
  job = Job(DMPAPER_LEGAL);
  EXPECT_EQ(CheckPaperAndTray(&info, Desc(), &merged), 0);
}

TEST_F(JobCheckTest, TheNeededCountIsReportedForASmallBuffer) {
  std::u16string message;
  DRVDEVMODE job = Job(256);
  job.dm.dmFields |= DM_PAPERWIDTH | DM_PAPERLENGTH;
  job.dm.dmPaperWidth = 1500;
  job.dm.dmPaperLength = 2000;
  // Eight characters hold "Invalid" and its terminator. The needed count still covers the whole
  // message, 25 characters plus the terminator, so a caller can retry with 26.
  EXPECT_FALSE(Check(&job, &message, 8));
  EXPECT_EQ(message, u"Invalid");
  EXPECT_EQ(needed_, std::u16string(u"Invalid custom paper size").size() + 1);

  WCHAR buffer[8];
  DWORD needed = 0;
  // The return value is the 7 characters that fitted. Formatting goes on counting past the cut: %%
  // gives one percent sign and a null string prints as one space, making 12 characters and a
  // needed count of 13.
  EXPECT_EQ(FormatQueryError(nullptr, buffer, 8, &needed, u"%d-%x-%c%%%s|%s", -5, 255u, u'Z', nullptr, u"ab"), 7);
  EXPECT_EQ(std::u16string(buffer), u"-5-ff-Z");
  EXPECT_EQ(needed, std::u16string(u"-5-ff-Z% |ab").size() + 1);
}

TEST_F(JobCheckTest, ABrokenPrivatePartIsNotTakenAndNeverWritten) {
  std::u16string message;
  DRVDEVMODE job = Job(256);
  job.dm.dmFields |= DM_PAPERWIDTH | DM_PAPERLENGTH;
  job.dm.dmPaperWidth = 1500;
  job.dm.dmPaperLength = 2000;
  job.priv.PrivReserved = 1;  // fails the private part's checks
  // The message matches the one for an intact private part, so the public paper fields are still
  // judged. Check() also proves that the bad value is left in the job and not repaired.
  EXPECT_FALSE(Check(&job, &message));
  EXPECT_EQ(message, u"Invalid custom paper size");
}

}  // namespace

// The merge takes a job's private part only in the current form: a job whose
// private area is larger than this driver's keeps its own selections out of
// the check, while the same selections in the current form conflict.
TEST_F(JobCheckTest, OnlyACurrentFormPrivatePartReachesTheConflictCheck) {
  const DEVICEDESC* d = Desc();
  // Looks up a feature and one of its options and returns both indexes. If either is missing the
  // option index stays -1, which the last check reports by name.
  auto position = [&](const char* feature, const char* option) {
    int f = -1, o = -1;
    const DESCFEATURE* node = DescFindNode(d, DescFirstFeature(d), feature, &f);
    EXPECT_NE(node, nullptr) << feature;
    if (node != nullptr) DescFindNode(d, DescFirstOption(d, node), option, &o);
    EXPECT_GE(o, 0) << feature << " " << option;
    return std::pair<int, int>(f, o);
  };
  const auto color = position("COLOR", "Mono");
  const auto doctype = position("DOCTYPE", "VividText");
  // The feature indexes are used as positions in DocSelections, so both must lie within the
  // document features.
  ASSERT_LT(color.first, int(d->documentFeatureCount));
  ASSERT_LT(doctype.first, int(d->documentFeatureCount));

  // The 16 bytes behind the DEVMODE are real memory, so the larger dmDriverExtra set later
  // describes an area that exists.
  struct Larger {
    DRVDEVMODE d;
    BYTE extra[16];
  } job{};
  job.d = Job(DMPAPER_A4);
  // Selections made against this description are kept by the merge.
  job.d.priv.DescriptionCrc = d->textCrc;
  job.d.priv.DocSelectionCount = d->documentFeatureCount;
  // Fills the selections from the description first, then puts the two test choices over them. In
  // the other order the call could overwrite those choices.
  DescStoreDocumentSelections(d, job.d.priv.DocSelections);
  job.d.priv.DocSelections[color.first] = BYTE(color.second);
  job.d.priv.DocSelections[doctype.first] = BYTE(doctype.second);
  std::u16string message;
  // Mono together with VividText is the conflict. This run shows that the selections do reach the
  // check, without which the pass below would prove nothing.
  EXPECT_FALSE(Check(&job.d, &message));
  EXPECT_EQ(message, u"Conflicting printer feature selection");

  // The private size is the one thing changed between the two checks, so the pass comes from the
  // merge leaving the private part out.
  job.d.dm.dmDriverExtra = kPrivDevModeSize + 16;
  EXPECT_TRUE(Check(&job.d, &message)) << QvUtf16ToUtf8(message);
}
