// The header/footer line on the installed printer: its date and time texts
// from the language library that printer data name, its identification, and
// the line's markup.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "spooler/winspool.h"
#include "support.h"
#include "testsupport/shell.h"
#include "testsupport/system_root.h"
#include "win32/registry.h"
#include "win32/settings.h"
#include "win32/system.h"

namespace {

// Runs the header/footer decoration from a settings struct to its text and on to page markup. The
// fixture installs a printer into a scratch root and fixes the clock at Monday, 16 April 2001,
// 19:49:43. Line() turns one set of settings into text; the language tests change the printer's
// LangDLL data before calling it. Markup() goes further and returns the XML for a one-page
// package. The placement tests measure the same settings with CXDFontResource, so expected origins
// follow the font in use instead of fixed numbers.
const char16_t kPrinter[] = u"KR-7300ZE series";

class HeaderFooterTest : public QvSystemRootTest {
 protected:
  // The base class comes first because the install needs Root(). The clock settings must be in
  // place before GetLocalTime, which fills the time that Line() passes by default; the zero offset
  // makes local time equal to the clock.
  void SetUp() override {
    QvSystemRootTest::SetUp();
    printer_ = InstallTestPrinter(Root());
    QvSetSetting("QV_CLOCK", "2001-04-16 19:49:43");
    QvSetSetting("QV_UTC_OFFSET", "0");
    GetLocalTime(&time_);
  }
  void TearDown() override {
    ClosePrinter(printer_);
    QvSystemRootTest::TearDown();
  }
  void SetText(const char16_t* name, const std::u16string& value) {
    // The size is in bytes and counts the terminating zero: mark.DLL, 8 characters, gives 18.
    ASSERT_EQ(SetPrinterDataW(printer_, name, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                              static_cast<DWORD>((value.size() + 1) * sizeof(char16_t))),
              static_cast<DWORD>(ERROR_SUCCESS));
  }
  // The line of these settings, and the result of making it.
  std::string Line(const PTHeaderFooterSettings& h, HRESULT* result = nullptr, const SYSTEMTIME* time = nullptr,
                   HANDLE token = nullptr, const char16_t* ticketUser = u"") {
    PTJobSpoolingSettings spooling;
    spooling.DefaultUserName = ticketUser;
    CXDDecorationSettings s(printer_, token, time ? time : &time_, h, PTScalingSettings(), spooling);
    CComBSTR text;
    HRESULT hr = s.GetText(&text);
    // A caller that passes result judges the HRESULT itself; without one, anything but S_OK fails
    // the test. The text is returned either way.
    if (result)
      *result = hr;
    else
      EXPECT_EQ(hr, S_OK);
    return Utf8(text);
  }
  HANDLE printer_ = nullptr;
  SYSTEMTIME time_{};
};

// Each letter of fields supplies one argument to the pattern, in order: wmdy feeds %s,%ld/%ld/%ld
// with Mon, 4, 16 and 2001.
PTHeaderFooterSettings Date(const char16_t* pattern, const char16_t* fields) {
  PTHeaderFooterSettings h;
  h.PageHeaderFooter = 1;
  h.DateType = 0;
  h.DateStringFormat = pattern;
  h.DateDataFormat = fields;
  return h;
}

PTHeaderFooterSettings Time(const char16_t* pattern, const char16_t* fields) {
  PTHeaderFooterSettings h;
  h.PageHeaderFooter = 1;
  h.TimeType = 0;
  h.TimeStringFormat = pattern;
  h.TimeDataFormat = fields;
  return h;
}

TEST_F(HeaderFooterTest, DatesAndTimesOfTheBuiltInTypes) {
  // A number after y is added to the year: y-1988 gives 2001 - 1988 = 13 and y12 gives 2013. h is
  // the hour of 24 and H that of 12, so 19:49 shows as 19 or 7.
  struct Case {
    PTHeaderFooterSettings settings;
    const char* line;
  } cases[] = {
      {Date(u"%s,%ld %s %ld", u"wdMy"), "Mon,16 Apr 2001"},
      {Date(u"%s,%ld/%ld/%ld", u"wmdy"), "Mon,4/16/2001"},
      {Date(u"%ld %s %ld", u"dMy"), "16 Apr 2001"},
      {Date(u"%ld/%ld/%ld", u"mdy"), "4/16/2001"},
      {Date(u"%s, %ld", u"Wd"), "Monday, 16"},  // the long names
      {Date(u"%ld", u"y-1988"), "13"},
      {Date(u"%ld", u"y12"), "2013"},
      {Time(u"%ld:%02ld:%02ld", u"hms"), "19:49:43"},
      {Time(u"%ld:%02ld", u"hm"), "19:49"},
      {Time(u"%ld:%02ld:%02ld %s", u"Hmsa"), "7:49:43 PM"},
      {Time(u"%ld:%02ld %s", u"Hma"), "7:49 PM"},
  };
  for (const Case& c : cases) EXPECT_EQ(Line(c.settings), c.line);
  // Both, and the identification after them, one blank apart; the
  // identification alone has none before it.
  PTHeaderFooterSettings all = Date(u"%ld/%ld/%ld", u"mdy");
  all.TimeType = 1;
  all.TimeStringFormat = u"%ld:%02ld";
  all.TimeDataFormat = u"hm";
  all.IDPrint = kIDPrintCustom;
  all.CustomName = u"Draft";
  EXPECT_EQ(Line(all), "4/16/2001 19:49 Draft");
  PTHeaderFooterSettings id;
  id.PageHeaderFooter = 1;
  id.IDPrint = kIDPrintCustom;
  id.CustomName = u"Draft";
  EXPECT_EQ(Line(id), "Draft");
}

TEST_F(HeaderFooterTest, TheHoursAroundMidnightAndNoon) {
  PTHeaderFooterSettings h = Time(u"%ld|%ld|%s", u"Hha");
  SYSTEMTIME t = time_;
  // On the 12-hour clock hours 0 and 12 both show as 12, so only the designator tells midnight
  // from noon. Taking hour % 12 alone would print 0.
  t.wHour = 0;
  EXPECT_EQ(Line(h, nullptr, &t), "12|0|AM");
  t.wHour = 12;
  EXPECT_EQ(Line(h, nullptr, &t), "12|12|PM");
}

TEST_F(HeaderFooterTest, DesignatorsComeFromTheFourthAndFifthIds) {
  // A language library with the texts of 10747-10750.
  std::ifstream module(QV_TEST_LANGUAGE_MODULE, std::ios::binary);
  WriteRootFile(u"C:\\Windows\\System32\\spool\\drivers\\W32X86\\3\\wmlang.DLL",
                std::string(std::istreambuf_iterator<char>(module), {}));
  // Replaces the library name that InstallTestPrinter set. The DateTimeIDs stay and end in 10747
  // and 10749; each begins a pair, one text for the morning and one for the afternoon.
  SetText(u"LangDLL", u"wmlang.DLL");
  EXPECT_EQ(Line(Time(u"%s %s", u"aA")), "pm (a) PM (A)");
  SYSTEMTIME t = time_;
  t.wHour = 9;
  EXPECT_EQ(Line(Time(u"%s %s", u"aA"), nullptr, &t), "am (a) AM (A)");
}

TEST_F(HeaderFooterTest, PatternsOfTheWrongKindGiveNoText) {
  // The fields d, m and y supply three numbers, while these patterns ask for strings, %n, a huge
  // width, a width from the arguments, numbered arguments or five values. Formatting five values
  // from three would read arguments that are not there.
  for (const char16_t* pattern : {u"%s%s%s%s%n", u"%999999d", u"%*d", u"%1$s", u"%s", u"%ld %ld %ld %ld %ld"}) {
    PTHeaderFooterSettings h = Date(pattern, u"dmy");
    h.IDPrint = kIDPrintCustom;
    h.CustomName = u"id";
    // The date is dropped as a whole, with no blank left before the identification, and Line()
    // still demands S_OK.
    EXPECT_EQ(Line(h), "id") << QvUtf16ToUtf8(pattern);
  }
}

TEST_F(HeaderFooterTest, OnlyABareLibraryNameIsLoadedAndOnlyAsData) {
  // Libraries with other texts where the refused names point.
  std::ifstream module(QV_TEST_LANGUAGE_MODULE, std::ios::binary);
  std::string bytes(std::istreambuf_iterator<char>(module), {});
  // The refused names that point at a file have a real one waiting: ..\x.DLL under W32X86, a/x.DLL
  // under 3\a. If such a path were followed, the line would read "monday (w)" instead of "Mon".
  WriteRootFile(u"C:\\x.DLL", bytes);
  WriteRootFile(u"C:\\Windows\\System32\\spool\\drivers\\W32X86\\x.DLL", bytes);
  WriteRootFile(u"C:\\Windows\\System32\\spool\\drivers\\W32X86\\3\\a\\x.DLL", bytes);
  PTHeaderFooterSettings h = Date(u"%s", u"w");
  for (const char16_t* name : {u"..\\x.DLL", u"C:\\x.DLL", u"a/x.DLL", u"."}) {
    SetText(u"LangDLL", name);
    EXPECT_EQ(Line(h), "Mon") << QvUtf16ToUtf8(name);  // the configuration module's own table
  }
  // The driver directory with its last backslash takes 43 characters and this name 244, together
  // 287, above the 260 of MAX_PATH.
  SetText(u"LangDLL", std::u16string(240, u'x') + u".DLL");  // a path that does not fit
  EXPECT_EQ(Line(h), "Mon");
  // The test module's entry point leaves a mark when it runs; as data it
  // does not, and its strings are read.
  WriteRootFile(u"C:\\Windows\\System32\\spool\\drivers\\W32X86\\3\\mark.DLL", bytes);
  SetText(u"LangDLL", u"mark.DLL");
  QvSetSetting("QV_TEST_MARK", (Root() + "/mark").c_str());
  // This text comes from the library, so the missing mark below means that DllMain did not run,
  // not that the file was never opened.
  EXPECT_EQ(Line(h), "monday (w)");
  EXPECT_FALSE(std::filesystem::exists(Root() + "/mark"));
}

TEST_F(HeaderFooterTest, TheUserNameIsTheJobsOwn) {
  HANDLE alice = QvCreateUserToken(u"alice");
  PTHeaderFooterSettings h;
  h.PageHeaderFooter = 1;
  h.IDPrint = kIDPrintUserName;
  EXPECT_EQ(Line(h, nullptr, nullptr, alice, u"mallory"), "alice");
  WCHAR name[32];
  DWORD size = 32;
  ASSERT_TRUE(GetUserNameW(name, &size));
  // The thread must be back to its own user once the line is made; a leftover impersonation would
  // show alice here.
  EXPECT_EQ(std::u16string(name), u"User");  // reverted
  // Without a usable token, the ticket's name.
  EXPECT_EQ(Line(h, nullptr, nullptr, nullptr, u"mallory"), "mallory");
  EXPECT_EQ(Line(h, nullptr, nullptr, reinterpret_cast<HANDLE>(0x7777), u"mallory"), "mallory");
  CloseHandle(alice);
}

TEST_F(HeaderFooterTest, ALineIsMadeOnlyWhenThereIsSomethingToPrint) {
  struct Case {
    // on is the master switch: with 0 the kind is 0 even though a date, a time and the user name
    // are all asked for.
    DWORD on, date, time, id;
    const char16_t* custom;
    bool printer;
    LONG kind;
  } cases[] = {
      {1, kDateTypeNone, kTimeTypeNone, kIDPrintCustom, u"", true, 0},  // an empty custom name is none
      {1, kDateTypeNone, kTimeTypeNone, kIDPrintCustom, u"x", true, 1},
      {1, 0, kTimeTypeNone, kIDPrintNone, u"", true, 1},
      {1, 0, 0, kIDPrintNone, u"", false, 0},  // without a printer, no date or time
      {0, 0, 0, kIDPrintUserName, u"", true, 0},
  };
  for (const Case& c : cases) {
    PTHeaderFooterSettings h;
    h.PageHeaderFooter = c.on;
    h.DateType = c.date;
    h.TimeType = c.time;
    h.IDPrint = c.id;
    h.CustomName = c.custom;
    // Starts at a value that no case expects, so a GetKind that leaves it unset is noticed.
    LONG kind = -1;
    CXDDecorationSettings(c.printer ? printer_ : nullptr, nullptr, &time_, h, PTScalingSettings(),
                          PTJobSpoolingSettings())
        .GetKind(&kind);
    EXPECT_EQ(kind, c.kind) << c.on << c.date << c.time << c.id;
  }
  // No printer and an identification to print: the line fails.
  PTHeaderFooterSettings h;
  h.PageHeaderFooter = 1;
  h.IDPrint = kIDPrintCustom;
  h.CustomName = u"x";
  CComBSTR text;
  EXPECT_TRUE(FAILED(CXDDecorationSettings(nullptr, nullptr, &time_, h, PTScalingSettings(), PTJobSpoolingSettings())
                         .GetText(&text)));
}

// The header/footer's markup on an 816 x 1056 page whose imageable area is
// (48, 48, 720, 960).
std::string Markup(HANDLE printer, const PTHeaderFooterSettings& h, LONG scaling, const std::string& dir,
                   CXDHeaderFooter** out = nullptr) {
  PageFixture fixture(dir + "/page.xps");
  PTScalingSettings s;
  s.mode = scaling;
  CXDHeaderFooter line(CXDDecorationSettings(printer, nullptr, nullptr, h, s, PTJobSpoolingSettings()));
  EXPECT_EQ(line.WriteResources(&fixture.writer, fixture.page, &fixture.map), S_OK);
  // XPS units are 1/96 inch, so this is a Letter page, 8.5 by 11 inches, with half-inch margins:
  // the area ends at 48 + 720 = 768 and 48 + 960 = 1008.
  EXPECT_EQ(line.BuildMarkup(816, 1056, 48, 48, 720, 960), S_OK);
  CComBSTR markup;
  EXPECT_EQ(line.GetMarkup(&markup, 0), S_OK);
  return Utf8(markup);
}

PTHeaderFooterSettings Custom(const char16_t* name, DWORD x, DWORD y) {
  PTHeaderFooterSettings h;
  h.PageHeaderFooter = 1;
  h.IDPrint = kIDPrintCustom;
  h.CustomName = name;
  h.PositionX = x;
  h.PositionY = y;
  return h;
}

double FirstOrigin(const std::string& markup, const char* which) {
  size_t at = markup.find(std::string(which) + "=\"");
  // Skips the attribute's name, the equals sign and the opening quote; stod then stops at the
  // closing quote. The attribute must be present in the markup.
  return std::stod(markup.substr(at + std::strlen(which) + 2));
}

TEST_F(HeaderFooterTest, TheLineFollowsTheAreaUnlessThePageIsScaled) {
  const std::string dir = RealPath(u"C:\\");
  // Left and right: the imageable area's edges without scaling, the page's
  // with it; the centre is the page's either way.
  struct Case {
    DWORD x, y;
    LONG scaling;
    double originX, originY;  // < 0: not checked
  } cases[] = {
      {kPlaceLeft, kPlaceTop, kScalingNone, 48, -1},
      {kPlaceLeft, kPlaceTop, kScalingFitToPaper, 0, -1},
  };
  for (const Case& c : cases) {
    std::string m = Markup(printer_, Custom(u"Draft", c.x, c.y), c.scaling, dir);
    EXPECT_DOUBLE_EQ(FirstOrigin(m, "OriginX"), c.originX) << m;
  }
  PTHeaderFooterSettings centre = Custom(u"Draft", kPlaceCenter, kPlaceBottom);
  CXDFontResource font(CXDDecorationSettings(printer_, nullptr, nullptr, centre, PTScalingSettings(),
                                             PTJobSpoolingSettings()));
  LONG width = 0, height = 0;
  font.GetTextExtent(&width, &height);
  TEXTMETRICW tm{};
  font.GetTextMetrics(&tm);
  EXPECT_DOUBLE_EQ(FirstOrigin(Markup(printer_, centre, kScalingNone, dir), "OriginX"), (816 - width) * 0.5);
  // OriginY is the baseline. The descent must still fit above the bottom edge, so the baseline is
  // 1008 - descent within the area and 1056 - descent on the scaled page.
  EXPECT_DOUBLE_EQ(FirstOrigin(Markup(printer_, centre, kScalingNone, dir), "OriginY"), 48 + 960 - tm.tmDescent);
  EXPECT_DOUBLE_EQ(FirstOrigin(Markup(printer_, centre, kScalingFitToPaper, dir), "OriginY"), 1056 - tm.tmDescent);
  PTHeaderFooterSettings right = Custom(u"Draft", kPlaceRight, kPlaceTop);
  EXPECT_DOUBLE_EQ(FirstOrigin(Markup(printer_, right, kScalingNone, dir), "OriginX"), 48 + 720 - width);
  EXPECT_DOUBLE_EQ(FirstOrigin(Markup(printer_, right, kScalingNone, dir), "OriginY"), 48 + tm.tmAscent);
  // Italic at 11 points (em 15): 7 wider, so the right-aligned line starts
  // 7 further left.
  right.FontItalic = 1;
  CXDFontResource slanted(CXDDecorationSettings(printer_, nullptr, nullptr, right, PTScalingSettings(),
                                                PTJobSpoolingSettings()));
  LONG italicWidth = 0;
  slanted.GetTextExtent(&italicWidth, &height);
  // The measured width leaves out the slant's overhang, so 7 comes off as well: the line starts at
  // 768 - italicWidth - 7.
  EXPECT_DOUBLE_EQ(FirstOrigin(Markup(printer_, right, kScalingNone, dir), "OriginX"), 48 + 720 - italicWidth - 7);
}

TEST_F(HeaderFooterTest, BackgroundUnderlineStrikeOutAndCharacters) {
  const std::string dir = RealPath(u"C:\\");
  PTHeaderFooterSettings h = Custom(u"ab", kPlaceLeft, kPlaceTop);
  h.Background = 1;
  // Red is the high byte, unlike in a COLORREF: 0x102030 is written as #102030.
  h.BackgroundColor = 0x102030;
  h.FontColor = 0xFF0000;
  h.FontUnderline = 1;
  h.FontStrikeOut = 1;
  std::string m = Markup(printer_, h, kScalingNone, dir);
  // One path each for the background, the underline and the strikeout.
  EXPECT_EQ(Count(m, "<Path "), 3u);
  // XPS paints in document order, so a background written later would cover the text and its
  // lines.
  EXPECT_NE(m.find("Fill=\"#102030\"/><Path"), std::string::npos) << m;  // the background first
  EXPECT_EQ(Count(m, "<Glyphs "), 2u);
  EXPECT_NE(m.find("UnicodeString=\"a\"/><Glyphs"), std::string::npos);
  EXPECT_NE(m.find("UnicodeString=\"b\"/></Canvas>"), std::string::npos);
  // A surrogate outside a pair is one character, U+FFFD.
  h = Custom(u"a", kPlaceLeft, kPlaceTop);
  // 0xD83D opens a surrogate pair, but b does not complete it. The bytes EF BF BD expected below
  // are U+FFFD in UTF-8.
  h.CustomName = (std::u16string(u"a") + char16_t(0xD83D) + u"b").c_str();
  m = Markup(printer_, h, kScalingNone, dir);
  EXPECT_EQ(Count(m, "<Glyphs "), 3u);
  EXPECT_EQ(Count(m, "UnicodeString=\"\xEF\xBF\xBD\""), 1u) << m;
  // A character beyond the basic plane: one run of both units, with its
  // glyph from the font's map.
  h = Custom(u"x\U0001F600", kPlaceLeft, kPlaceTop);
  h.FontName = u"DejaVu Sans";
  m = Markup(printer_, h, kScalingNone, dir);
  EXPECT_EQ(Count(m, "<Glyphs "), 2u);
  size_t run = m.find("UnicodeString=\"\xF0\x9F\x98\x80\"");
  ASSERT_NE(run, std::string::npos) << m;
  // Indices count UTF-16 units, and U+1F600 takes two (D83D DE00). The cluster (2:1) maps both to
  // one glyph, whose index follows.
  EXPECT_NE(m.find("Indices=\"(2:1)", run), std::string::npos) << m;
}

}  // namespace
