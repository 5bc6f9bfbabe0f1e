// The version and date lines, the guarded number formatter, and the Check
// Setting summary of a fixed DEVMODE.
#include <gtest/gtest.h>

#include <string>

#include "core/outputblock.h"
#include "support_fixture.h"
#include "user/winuser_controls.h"

namespace {

// The text depends on the library last given to SetCurrentResourceLibrary, so a test selects one
// before it calls this. The buffer starts zeroed, which makes an unwritten result compare as an
// empty string.
std::u16string Lines(bool version) {
  WCHAR text[256] = {};
  if (version) BuildVersionLine(text, 256);
  else BuildDateLine(text, 256);
  return text;
}

// The builder leaves its text in a process-heap block that the caller owns, so the text is copied
// out before HeapFree. A null pText becomes an empty string, and the calling test goes on because
// EXPECT_TRUE does not stop it.
std::u16string Summary(const UiContext* c) {
  CheckSettingText text{};
  EXPECT_TRUE(BuildCheckSettingText(nullptr, c, &c->DevMode.dm, &c->DevMode.priv, &text));
  std::u16string out = text.pText != nullptr ? text.pText : u"";
  if (text.pText != nullptr) HeapFree(GetProcessHeap(), 0, text.pText);
  return out;
}

// The value of a line of the summary (up to its line end), the label
// included.
std::u16string LineOf(const std::u16string& summary, const std::u16string& label, size_t lines = 1) {
  // A label is normally followed by a tab. A heading such as "Paper Source" has no value and ends
  // its line at once, hence the second search. Including the tab or line end keeps a label from
  // matching a longer one that starts the same way.
  size_t at = summary.find(label + u"\t");
  if (at == std::u16string::npos) at = summary.find(label + u"\r\n");
  if (at == std::u16string::npos) return u"(missing)";
  size_t end = at;
  // Each round moves end just past the next line end, so the summary must hold at least that many
  // after the label. With lines = 2 the result spans two lines, keeps the line end between them
  // and drops the last one.
  for (size_t i = 0; i < lines; ++i) end = summary.find(u"\r\n", end) + 2;
  return summary.substr(at, end - 2 - at);
}

class SupportVersion : public SupportTest {};

TEST_F(SupportVersion, LinesFromTemplatesTheStoredTextOrNoStringsAtAll) {
  // The library's templates: tokens longest first, each replaced once.
  SetCurrentResourceLibrary(TestLibrary());
  EXPECT_EQ(Lines(true), u"Windows 2000/XP Driver Ver.1.03 [1.03]");
  EXPECT_EQ(Lines(false), u"Date: 3/4/2009 (Apr 03, 09) 909 *3*");
  // No templates: the version label and the stored date with the month name.
  SetCurrentResourceLibrary(g_hResourceModule);
  EXPECT_EQ(Lines(true), u"Version 1.03");
  EXPECT_EQ(Lines(false), u"03 Apr 2009");
  // No strings at all.
  SetCurrentResourceLibrary(nullptr);
  // Without a library the version label is still there, but the date turns to digits with the
  // month first: the "03 Apr 2009" above becomes "04 / 03 / 2009".
  EXPECT_EQ(Lines(true), u"Version 1.03");
  EXPECT_EQ(Lines(false), u"04 / 03 / 2009");
}

TEST_F(SupportVersion, AboutShowsTheDriverNameAndBothLines) {
  // The handler is registered before the dialog opens because DialogBoxFromTemplateId does not
  // return until the dialog has closed. The Enter key at the end closes it and produces the IDOK
  // checked below.
  QvUiOnModal(QvModalKind::kDialog, u"#129", [&](HWND dlg) {
    WCHAR text[256] = {};
    GetWindowTextW(dlg, text, 256);
    EXPECT_EQ(std::u16string(text), c_->pDriverName);
    GetDlgItemTextW(dlg, kIdAboutName, text, 256);
    EXPECT_EQ(std::u16string(text), c_->pDriverName);
    GetDlgItemTextW(dlg, kIdAboutVersion, text, 256);
    EXPECT_EQ(std::u16string(text), u"Version 1.03");
    GetDlgItemTextW(dlg, kIdAboutDate, text, 256);
    EXPECT_EQ(std::u16string(text), u"03 Apr 2009");
    EXPECT_TRUE(QvUiScreenshot(dlg, ScreenshotFolder() + "/about.png"));
    QvUiKeys("Enter");
  });
  EXPECT_EQ(DialogBoxFromTemplateId(nullptr, kAboutDialog, AboutDlgProc, c_), IDOK);
}

// qvui's own resources, used when the resource library cannot be loaded,
// hold the same dialogs and strings.
TEST_F(SupportVersion, QvuiCarriesTheDialogsAsItsFallback) {
  const char* build = std::getenv("QV_BUILD_DIR");
  ASSERT_NE(build, nullptr);
  std::ifstream in(std::string(build) + "/modules/qvui.so", std::ios::binary);
  WriteRootFile(u"C:\\drv\\qvui.so", std::string(std::istreambuf_iterator<char>(in), {}));
  // Loading as a data file gives access to the resources without running the module's code.
  HMODULE qvui = LoadLibraryExW(u"C:\\drv\\qvui.so", nullptr, LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_NE(qvui, nullptr);
  // A missing dialog yields an empty string. Two missing dialogs would compare equal, so the loop
  // also requires the module's own copy to be non-empty.
  auto bytes = [](HMODULE m, ULONG_PTR name) {
    HRSRC r = FindResourceW(m, reinterpret_cast<LPCWSTR>(name), RT_DIALOG);
    if (r == nullptr) return std::string();
    return std::string(static_cast<const char*>(LockResource(LoadResource(m, r))), SizeofResource(m, r));
  };
  for (ULONG_PTR id : {128, 129}) {
    EXPECT_FALSE(bytes(qvui, id).empty()) << id;
    EXPECT_EQ(bytes(qvui, id), bytes(g_hResourceModule, id)) << id;
  }
  for (UINT id : {10510u, 10512u, 10560u, 10430u, 10448u, 20045u, 20053u}) {
    WCHAR own[128] = {}, library[128] = {};
    // The length check does the same job for strings: if neither module had the id, both zeroed
    // buffers would match.
    EXPECT_GT(LoadStringW(qvui, id, own, 128), 0) << id;
    LoadStringW(g_hResourceModule, id, library, 128);
    EXPECT_EQ(std::u16string(own), std::u16string(library)) << id;
  }
  FreeLibrary(qvui);
}

TEST(SupportFormat, ResourceStringsTakeOnlyTheirNumberConversions) {
  // Every case passes two values, so "%d in 1" also shows that a surplus value is ignored. The
  // refused formats include a width, five conversions for two values, and a lone percent sign at
  // the end.
  struct Case {
    const char16_t* format;
    int values[2];
    const char16_t* expected;
  } cases[] = {
      {u"%d in 1", {4, 4}, u"4 in 1"},
      {u"1 in %dx%d pages", {3, 3}, u"1 in 3x3 pages"},
      {u"%d%%", {150, 150}, u"150%"},
      {u"no number", {7, 7}, u"no number"},
      // Anything else shows the number alone.
      {u"%s in 1", {4, 4}, u"4"},
      {u"%n%d", {4, 4}, u"4"},
      {u"%5d pages", {4, 4}, u"4"},
      {u"%d%d%d%d%d", {4, 4}, u"4"},
      {u"%d %", {4, 4}, u"4"},
  };
  for (const Case& k : cases) {
    WCHAR out[64] = {};
    FormatResourceNumbers(out, 64, k.format, k.values, 2);
    EXPECT_EQ(std::u16string(out), k.expected) << std::string(k.format, k.format + std::char_traits<char16_t>::length(k.format));
  }
  // Four units hold three characters and the terminator, so "12345 in 1" is cut to "123". The
  // return value is the count written, 3, not the length the whole text would need.
  WCHAR small[4] = {};
  const int one[1] = {12345};
  EXPECT_EQ(FormatResourceNumbers(small, 4, u"%d in 1", one, 1), 3);
  EXPECT_EQ(std::u16string(small), u"123");
}

// Sets the fields directly, so that the expected summary does not rest on the printer's defaults
// for them. The tests below start from these values and change only what they examine.
class CheckSetting : public SupportTest {
 protected:
  void SetUp() override {
    SupportTest::SetUp();
    DEVMODEW& dm = c_->DevMode.dm;
    PRIVDEVMODE& p = c_->DevMode.priv;
    dm.dmPaperSize = 9;
    dm.dmOrientation = 2;
    dm.dmCopies = 3;
    dm.dmDefaultSource = 2;
    p.JobBlock.JobCollate = 1;
    p.MediaType = 9;
    SetColorMonoSetting(2, &p);
    p.AnotherTray = 7;
    p.CAPT |= 0x80;
    p.ColorMode = 5;
    p.ImproveGray = 1;
    p.EnhanceBlack = 0;
    p.UnitDuplex = 1;
    p.MDuplex = 0x300;
    p.Booklet = 0;
    p.WMark = 1;
    // This one value feeds two lines of the summary: with 2, Mirror Print is Off and Reverse Print
    // is On.
    p.bImageProcess = 2;
    c_->DeviceType = 0;
    p.Mopy = 0x102;
    p.Economy = 1;
    // The Sleep Time and Status Monitor lines appear only while the device list has its entries; a
    // later test sets the count to 0 and both go.
    c_->cDeviceList = 2;
    c_->DeviceList[0] = 3;
    c_->DeviceList[1] = 4;
    p.SleepMode = 3;
    p.SleepTime = 15;
    p.StatusMonitor = 0;
    p.DtWmarkFlag = 0x86;
    p.UseCalibData = 0;
    p.Scaling = 2;
    p.ScalingSize = 150;
  }
};

// The whole text is compared, so the order of the lines, the five-space indent of the sub-lines
// and the final line end are all fixed here.
TEST_F(CheckSetting, SummaryOfAFixedDevMode) {
  EXPECT_EQ(Summary(c_),
            u"Paper Size\tA4\r\n"
            u"Multiple Page\t1 in 1\r\n"
            u"     Scaling\t150%\r\n"
            u"Orientation\tLandscape\r\n"
            u"Copies\t3\r\n"
            u"Collate\tOn\r\n"
            u"Media Type\tRecycled Paper\r\n"
            u"Color/Mono\tColor\r\n"
            u"Paper Source\r\n"
            u"     First Page\tTray2\r\n"
            u"     Other Pages\tSame as First page\r\n"
            u"Print Quality\tFine\r\n"
            u"Color Mode\tVivid\r\n"
            u"Improve Gray Color\tOn\r\n"
            u"Improve Black Graphics\tOff\r\n"
            u"Duplex/Booklet\tDuplex\r\n"
            u"Watermark\tOn\r\n"
            u"Mirror Print\tOff\r\n"
            u"Reverse Print\tOn\r\n"
            u"Job Spooling\tPublic\r\n"
            u"Toner Save Mode\tOn\r\n"
            u"Sleep Time\t15\r\n"
            u"Status Monitor\tOff\r\n"
            u"Header-Footer Print\tOn\r\n"
            u"Use calibration data\tOff\r\n");
}

TEST_F(CheckSetting, LinesThatDependOnTheSettings) {
  PRIVDEVMODE& p = c_->DevMode.priv;
  // SetUp's 150% scaling has to go first, because with a scaling set the line reads "1 in 1"
  // whatever MultiPage says.
  p.Scaling = 0;
  struct Case {
    LONG multiPage;
    const char16_t* expected;
  } pages[] = {{-9, u"1 in 3x3 pages"}, {-25, u"1 in 5x5 pages"}, {-7, u"1 in 1x1 pages"}, {1, u"Normal"}, {4, u"4 in 1"}};
  // Negative values are posters: -9 gives 3x3 and -25 gives 5x5, while -7, which is no square,
  // falls back to 1x1.
  for (const Case& k : pages) {
    p.MultiPage = k.multiPage;
    EXPECT_EQ(LineOf(Summary(c_), u"Multiple Page"), std::u16string(u"Multiple Page\t") + k.expected) << k.multiPage;
  }
  // MultiPage is still 4 from the last case, yet the line reads "1 in 1": fitting to a paper size
  // takes precedence. Paper 1 is Letter.
  p.Scaling = 1;
  p.FitPaperSize_NT = 1;
  EXPECT_EQ(LineOf(Summary(c_), u"Multiple Page", 2), u"Multiple Page\t1 in 1\r\n     Fit to Paper Size\tLetter");

  // Booklet and manual duplex; without a unit or option tray no duplex line.
  p.Booklet = 1;
  EXPECT_EQ(LineOf(Summary(c_), u"Duplex/Booklet"), u"Duplex/Booklet\tBooklet");
  p.Booklet = 0;
  p.MDuplex = 0x100;
  EXPECT_EQ(LineOf(Summary(c_), u"Duplex/Booklet"), u"Duplex/Booklet\tManual Duplex");
  p.UnitDuplex = 0;
  c_->OptionTray = 1;
  EXPECT_EQ(Summary(c_).find(u"Duplex/Booklet"), std::u16string::npos);

  // Secure print for device type 1; other spooling modes; sleep modes; the
  // unlisted device functions leave their lines out.
  c_->DeviceType = 1;
  p.Mopy = 0x100;
  EXPECT_EQ(LineOf(Summary(c_), u"Secure Print"), u"Secure Print\tOn");
  c_->DeviceType = 0;
  p.Mopy = 0x3;
  EXPECT_EQ(LineOf(Summary(c_), u"Job Spooling"), u"Job Spooling\tOff");
  // SleepTime is still 15, but mode 0 shows the automatic text instead of the minutes.
  p.SleepMode = 0;
  EXPECT_EQ(LineOf(Summary(c_), u"Sleep Time"), u"Sleep Time\tAuto (Intelligent Sleep Mode)");
  // The entries stay in the array; the count alone decides.
  c_->cDeviceList = 0;
  const std::u16string summary = Summary(c_);
  EXPECT_EQ(summary.find(u"Sleep Time"), std::u16string::npos);
  EXPECT_EQ(summary.find(u"Status Monitor"), std::u16string::npos);

  // Colour modes, cut before " (".
  p.ColorMode = 0xFF;
  EXPECT_EQ(LineOf(Summary(c_), u"Color Mode"), u"Color Mode\tNone");
  p.ColorMode = 0;
  EXPECT_EQ(LineOf(Summary(c_), u"Color Mode"), u"Color Mode\tNormal");
  p.ColorMode = 7;
  EXPECT_EQ(LineOf(Summary(c_), u"Color Mode"), GetOsStringId() == 10616 ? u"Color Mode\tWindows Color System"
                                                                          : u"Color Mode\tImage Color Management");
}

TEST(CheckSettingText, GrowsPastItsFirstBuffer) {
  CheckSettingText text{};
  // Label id 0 leaves just the number on each line. The numbers 0 to 999 have 2890 digits, and
  // with 2000 units of line ends the text reaches 4890. Checking both the first and the last lines
  // shows that growing keeps what was already written.
  for (int i = 0; i < 1000; ++i) AppendCheckSettingLine(&text, 0, FALSE, TRUE, i, kCheckEndLine);
  ASSERT_NE(text.pText, nullptr);
  EXPECT_FALSE(text.bFailed);
  const std::u16string s = text.pText;
  EXPECT_GT(s.size(), 2048u);
  EXPECT_EQ(s.substr(0, 6), u"0\r\n1\r\n");
  EXPECT_EQ(s.substr(s.size() - 5), u"999\r\n");
  HeapFree(GetProcessHeap(), 0, text.pText);
}

TEST_F(CheckSetting, DialogShowsTheSummary) {
  QvUiOnModal(QvModalKind::kDialog, u"#128", [&](HWND dlg) {
    WCHAR title[64] = {};
    GetWindowTextW(dlg, title, 64);
    EXPECT_EQ(std::u16string(title), u"Check Setting");
    HWND edit = GetDlgItem(dlg, kIdCheckSettingText);
    EXPECT_EQ(GetWindowLongW(edit, GWL_STYLE) & (ES_MULTILINE | ES_READONLY), ES_MULTILINE | ES_READONLY);
    // The buffer is filled with zeros to 4096 units and then cut to the returned length; otherwise
    // the padding would make the comparison fail.
    std::u16string shown(4096, u'\0');
    shown.resize(size_t(GetWindowTextW(edit, shown.data(), 4096)));
    EXPECT_EQ(shown, Summary(c_));
    EXPECT_TRUE(QvUiScreenshot(dlg, ScreenshotFolder() + "/check_setting.png"));
    QvUiClick(GetDlgItem(dlg, IDCANCEL));
  });
  EXPECT_EQ(DialogBoxFromTemplateId(nullptr, kCheckSettingDialog, CheckSettingDlgProc, c_), IDCANCEL);
}

}  // namespace
