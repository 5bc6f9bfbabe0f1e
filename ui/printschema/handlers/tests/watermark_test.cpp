/*
 * These tests follow a watermark between the INI file, the DEVMODE and the PrintTicket, with
 * PTWatermarkSettings as the record in the middle. LoadIniWatermark fills the record from the INI,
 * SettingsToDevMode and DevModeToSettings move it to and from the job block, and GetWatermark and
 * SetWatermark read and write it in a ticket. Validation and capabilities are then checked on top
 * of these steps. The title links them all, so a test has to write the INI and set WatermarkName
 * before it calls a conversion that looks up a section.
 */
#include <cstring>

#include "core/adminrecord.h"
#include "handler_test.h"
#include "printschema/devmode_text.h"
#include "printschema/watermark_handler.h"
#include "win32/settings.h"

namespace {

using namespace handlertest;

// The option must be a direct child of the feature, which keeps the options of the nested features
// out of the match.
const char16_t kOption[] = u"//psf:Feature[@name='psk:PageWatermark']/psf:Option";
const char16_t kData[] = u"//psf:Property[@name='qnpsk:PageWatermarkData']";

// Texts come back with a leading equals sign. A property with an empty value thus reads as "=",
// while a missing property reads as an empty string.
std::u16string Data(IXMLDOMDocument2* ticket, const std::u16string& name) {
  return One(ticket, std::u16string(kData) + u"/psf:Property[@name='qnpsk:" + name + u"']/psf:Value");
}
// A null BSTR and an empty one both give an empty string, so checks made through this helper
// cannot tell them apart.
std::u16string Str(BSTR s) { return s != nullptr ? std::u16string(s) : u""; }

// Two watermarks and the test printer's page list.
const char kIni[] =
    "[:qnwatermark:]\r\n0=Draft\r\n1=Secret\r\n2=Red\r\n"
    "[draft]\r\nStrings=DRAFT\r\nFont=@Courier New\r\nSize=48\r\nStyle=3\r\nColor=40\r\nAngle=30\r\nx=10\r\ny=-20\r\n"
    "Scale=150\r\nSubData=0x3122\r\nFile=C:\\pics\\logo.bmp\r\nTmpFile=C:\\temp\\qn1.tmp\r\n"
    "[Secret]\r\nStrings=SECRET\r\nAutoCenter=1\r\nx=40\r\ny=40\r\n"
    "[Red]\r\nStrings=RED\r\nRGB=255\r\nColor=90\r\n"
    "[KR Test]\r\n1=2\r\nCurrent=\r\nOther=0\r\n";

// A watermark ticket: the option, and the data properties given.
std::u16string WatermarkTicket(const std::u16string& option, const std::u16string& data = u"",
                               const std::u16string& nested = u"") {
  std::u16string body = u"<{f}:Feature name=\"{k}:PageWatermark\"><{f}:Option name=\"" + option + u"\"/>" + nested +
                        u"</{f}:Feature>";
  // Without data the property is left out altogether, which is a different case from an empty one.
  // The data sits beside the feature, while the nested features go inside it.
  if (!data.empty()) body += u"<{f}:Property name=\"{m}:PageWatermarkData\">" + data + u"</{f}:Property>";
  return body;
}
std::u16string Text(const std::u16string& name, const std::u16string& value) {
  return u"<{f}:Property name=\"{m}:" + name + u"\"><{f}:Value {i}:type=\"{d}:string\">" + value +
         u"</{f}:Value></{f}:Property>";
}
// The number is given as text so that a test can pass one that is too large for a LONG.
std::u16string Int(const std::u16string& name, const std::u16string& value) {
  return u"<{f}:Property name=\"{m}:" + name + u"\"><{f}:Value {i}:type=\"{d}:integer\">" + value +
         u"</{f}:Value></{f}:Property>";
}

class WatermarkTest : public HandlerTest {
 protected:
  void SetUp() override {
    HandlerTest::SetUp();
    AddPrinter();
  }
  void WriteIni(const std::string& text) { WriteRootFile(u"C:\\Windows\\qvwmark.INI", text); }
  // The whole field is cleared first, so no tail of a longer name remains and the title needs no
  // terminator of its own. The title must be shorter than the field, because the copy checks no
  // length.
  void SetName(const std::u16string& title) {
    std::memset(dm.priv.WatermarkName, 0, sizeof dm.priv.WatermarkName);
    std::memcpy(dm.priv.WatermarkName, title.data(), title.size() * sizeof(char16_t));
  }
  CWatermarkHandler handler{kMakerKeywordsNamespace};
};

TEST_F(WatermarkTest, LoadIniWatermarkReadsTheSectionAndThePrinterList) {
  WriteIni(kIni);
  // The record starts with its default values, so the first load changes it and returns
  // S_PT_CONFLICT_RESOLVED. S_OK means that the load found nothing to change.
  PTWatermarkSettings s;
  EXPECT_EQ(CWatermarkHandler::LoadIniWatermark(u"KR Test", u"Draft", &s), S_PT_CONFLICT_RESOLVED);
  EXPECT_EQ(Str(s.Title), u"Draft");
  EXPECT_EQ(Str(s.Text), u"DRAFT");
  EXPECT_EQ(Str(s.FontName), u"Courier New");  // the vertical font's at sign dropped
  // Style=3 sets both the italic and the bold flag, and SubData is read as hexadecimal because of
  // its 0x prefix.
  EXPECT_EQ((std::vector<LONG>{s.FontSize, LONG(s.FontItalicStyle), LONG(s.FontBoldStyle), s.Angle, s.PostionX,
                               s.PostionY, s.Scaling, LONG(s.SubData)}),
            (std::vector<LONG>{48, 1, 1, 30, 10, -20, 150, 0x3122}));
  EXPECT_EQ(s.FontColor, 0x999999u);  // 255 - 40 * 255 / 100 = 153
  EXPECT_EQ(Str(s.Filename), u"C:\\pics\\logo.bmp");
  EXPECT_EQ(Str(s.FilenameBk), u"C:\\temp\\qn1.tmp");
  // Key 1 shows list entry 2, key Other entry 0; the empty Current none.
  EXPECT_EQ(Str(s.CustomPrint), u"[1,Red][Other,Draft]");
  // The same again: only the list could change, and it does not count.
  EXPECT_EQ(CWatermarkHandler::LoadIniWatermark(u"KR Test", u"Draft", &s), S_OK);
  s.CustomPrint = u"[9,X]";
  EXPECT_EQ(CWatermarkHandler::LoadIniWatermark(u"KR Test", u"Draft", &s), S_OK);
  EXPECT_EQ(Str(s.CustomPrint), u"[1,Red][Other,Draft]");

  // For Red the RGB key wins over Color=90. Its 255 is a COLORREF with red in the low byte,
  // whereas the record keeps red in the high byte, hence 0xFF0000. A title without a colour of its
  // own gets the grey 0xAEAEAE.
  const struct {
    const char16_t* title;
    DWORD color;
    LONG x, y;
  } rows[] = {{u"Red", 0xFF0000, 0, 0}, {u"SECRET", 0xAEAEAE, 0, 0}, {u"Nowhere", 0xAEAEAE, 0, 0}};
  for (const auto& r : rows) {
    PTWatermarkSettings t;
    EXPECT_EQ(CWatermarkHandler::LoadIniWatermark(u"KR Test", r.title, &t), S_PT_CONFLICT_RESOLVED);
    EXPECT_EQ(t.FontColor, r.color) << std::string(r.title, r.title + 3);
    EXPECT_EQ(t.PostionX, r.x);
  }
  // A section that is not there gives the defaults.
  PTWatermarkSettings missing;
  // Neither the printer nor the title has a section here, so the fields take their defaults and
  // the page list is empty.
  CWatermarkHandler::LoadIniWatermark(u"Other Printer", u"Nowhere", &missing);
  EXPECT_EQ((std::vector<LONG>{missing.FontSize, missing.Angle, missing.Scaling, LONG(missing.SubData)}),
            (std::vector<LONG>{72, 45, 100, 100}));
  EXPECT_EQ(Str(missing.CustomPrint), u"");
  EXPECT_EQ(CWatermarkHandler::LoadIniWatermark(nullptr, u"Red", &missing), E_POINTER);
}

TEST_F(WatermarkTest, SettingsToDevModeWritesTheListedSection) {
  WriteIni(kIni);
  PTWatermarkSettings s;
  // Only the switches and the title are set in the record. The text, font and position expected
  // below can therefore come only from the INI section that the title names.
  s.PageWatermark = 1;
  s.Transparent = 1;
  s.PrintWatermark = 3;
  s.OutlineTxt = 0;
  s.Title = u"Draft";
  ASSERT_EQ(handler.SettingsToDevMode(printer, &s, &dm.dm, sizeof(DEVMODEW), &dm.priv, kPrivDevModeSize), S_OK);
  // This is a reference into dm, so it shows the result of each later conversion without being
  // fetched again.
  const JOBBLOCK& j = dm.priv.JobBlock;
  // The switches are translated on the way: PrintWatermark 3 becomes the page value 16, and
  // OutlineTxt 0 becomes WatermarkOutline 1, so the outline flag is stored inverted.
  EXPECT_EQ((std::vector<DWORD>{dm.priv.WMark, j.JobWatermark, j.WatermarkRop, j.WatermarkOutline, j.WatermarkPages}),
            (std::vector<DWORD>{1, 1, 0xCC0020, 1, 16}));
  EXPECT_STREQ(j.WatermarkText, "DRAFT");
  // The job block keeps the at sign of the vertical font, although the record drops it.
  EXPECT_EQ(std::u16string(j.WatermarkFont.lfFaceName), u"@Courier New");
  // The angle is stored in tenths of a degree, so 30 becomes 300, and bold becomes weight 700.
  // SubData 0x3122 is split in two: the low byte 0x22 is the character set and the high byte 0x31
  // the pitch and family.
  EXPECT_EQ((std::vector<LONG>{j.WatermarkFont.lfHeight, j.WatermarkFont.lfItalic, j.WatermarkFont.lfWeight,
                               j.WatermarkFont.lfEscapement, j.WatermarkFont.lfOrientation, j.WatermarkX,
                               j.WatermarkY, j.WatermarkScale, j.WatermarkFont.lfCharSet,
                               j.WatermarkFont.lfPitchAndFamily}),
            (std::vector<LONG>{48, 1, 700, 300, 300, 10, -20, 150, 0x22, 0x31}));
  EXPECT_EQ(j.WatermarkColor, 0x999999u);
  // And back: the DEVMODE's copy gives the same record.
  SetName(u"Draft");
  PTWatermarkSettings back;
  ASSERT_EQ(handler.DevModeToSettings(printer, &dm.dm, sizeof(DEVMODEW), &dm.priv, kPrivDevModeSize, &back), S_OK);
  // The two bytes are joined again: 0x31 as the high byte and 0x22 as the low byte give 0x3122.
  EXPECT_EQ(back.SubData, 0x3122u);
  EXPECT_EQ(Str(back.FontName), u"Courier New");
  EXPECT_EQ(back.FontColor, 0x999999u);
  EXPECT_EQ((std::vector<DWORD>{back.PageWatermark, back.Transparent, back.PrintWatermark, back.OutlineTxt}),
            (std::vector<DWORD>{1, 1, 3, 0}));

  // "RGB" is stored unchanged as the COLORREF; "AutoCenter" centres.
  s.Title = u"Red";
  ASSERT_EQ(handler.SettingsToDevMode(printer, &s, &dm.dm, sizeof(DEVMODEW), &dm.priv, kPrivDevModeSize), S_OK);
  EXPECT_EQ(j.WatermarkColor, 255u);
  // The default SubData of 100 fits in the low byte, so the character set becomes 100 and the
  // pitch and family 0.
  EXPECT_EQ((std::vector<LONG>{j.WatermarkFont.lfHeight, j.WatermarkFont.lfWeight, j.WatermarkX, j.WatermarkY,
                               j.WatermarkFont.lfCharSet, j.WatermarkFont.lfPitchAndFamily}),
            (std::vector<LONG>{72, 400, 0, 0, 100, 0}));  // missing keys give their defaults

  // A title the list does not hold exactly (or no file): only the switches.
  for (bool file : {true, false}) {
    if (!file) WriteIni("");
    // The copy is taken before the call, and the comparison covers the whole structure. It fails
    // if anything but the raster operation changes. The title differs from the list's Secret only
    // in case, which is enough for it not to be found.
    DRVDEVMODE before = dm;
    s.Title = u"secret";
    s.Transparent = 0;
    ASSERT_EQ(handler.SettingsToDevMode(printer, &s, &dm.dm, sizeof(DEVMODEW), &dm.priv, kPrivDevModeSize), S_OK);
    EXPECT_EQ(j.WatermarkRop, 0x8800C6u);
    before.priv.JobBlock.WatermarkRop = 0x8800C6;
    EXPECT_EQ(std::memcmp(&before, &dm, sizeof dm), 0);
  }
}

TEST_F(WatermarkTest, TheDevModeCopyOverridesTheIni) {
  WriteIni(kIni);
  dm.priv.WMark = 1;
  SetName(u"Draft");
  // Each value set here differs from the INI's Draft section, so every check below tells which of
  // the two sources was used.
  JOBBLOCK& j = dm.priv.JobBlock;
  std::strcpy(j.WatermarkText, "MINE");
  const std::u16string face = u"@Arial";
  // The extra character copies the terminating zero as well; the factor 2 is the size of a
  // char16_t.
  std::memcpy(j.WatermarkFont.lfFaceName, face.c_str(), (face.size() + 1) * 2);
  j.WatermarkFont.lfHeight = 20;
  j.WatermarkFont.lfWeight = 400;
  j.WatermarkFont.lfEscapement = 450;
  j.WatermarkColor = 255;
  j.WatermarkRop = 0x8800C6;
  auto ticket = Ticket();
  ASSERT_EQ(ToTicket(handler, ticket), S_OK);
  EXPECT_EQ(One(ticket, kOption), u"qnpsk:On");
  EXPECT_EQ(Data(ticket, u"Title"), u"=Draft");
  EXPECT_EQ(Data(ticket, u"Text"), u"=MINE");
  EXPECT_EQ(Data(ticket, u"FontName"), u"=Arial");
  // The COLORREF 255 is pure red with red in the low byte. The ticket holds red in the high byte,
  // so it gets 0xFF0000, which is 16711680.
  EXPECT_EQ(Data(ticket, u"FontColor"), u"=16711680");
  // The escapement of 450 tenths of a degree is written as 45.
  EXPECT_EQ(Data(ticket, u"Angle"), u"=45");
  EXPECT_EQ(Data(ticket, u"FontBoldStyle"), u"=0");
  // Only the bitmap files and the page list come from the INI on this road.
  EXPECT_EQ(Data(ticket, u"Filename"), u"=C:\\pics\\logo.bmp");
  EXPECT_EQ(Data(ticket, u"CustomPrint"), u"=[1,Red][Other,Draft]");
  // The empty result, with no equals sign, means that the property is not written at all.
  EXPECT_EQ(Data(ticket, u"SkipValid"), u"");
  EXPECT_EQ(Select(ticket, u"//psf:Feature[@name='psk:PageWatermark']/psf:Feature/psf:Option"),
            (std::vector<std::u16string>{u"qnpsk:On", u"qnpsk:AllPages", u"qnpsk:Off"}));

  // A text with a tab is no text; a long title is read whole.
  std::strcpy(j.WatermarkText, "A\tB");
  const std::u16string longTitle(127, u'T');
  SetName(longTitle);
  auto again = Ticket();
  ASSERT_EQ(ToTicket(handler, again), S_OK);
  // The property is still written, but with an empty value.
  EXPECT_EQ(Data(again, u"Text"), u"=");
  EXPECT_EQ(Data(again, u"Title"), u"=" + longTitle);
}

TEST_F(WatermarkTest, LongTitlesMatchTheirSectionAndListEntriesStayWhole) {
  // The 100 characters serve both as list entry and as section name, so shortening either one
  // while reading would break the lookup of the file.
  const std::string title(100, 'L');
  WriteIni("[:qnwatermark:]\r\n0=" + title + "\r\n[" + title + "]\r\nStrings=LONG\r\nFile=C:\\b.bmp\r\n[KR Test]\r\n1=0\r\n2=0\r\n");
  SetName(std::u16string(title.begin(), title.end()));
  dm.priv.WMark = 1;
  PTWatermarkSettings s;
  ASSERT_EQ(handler.DevModeToSettings(printer, &dm.dm, sizeof(DEVMODEW), &dm.priv, kPrivDevModeSize, &s), S_OK);
  EXPECT_EQ(Str(s.Filename), u"C:\\b.bmp");
  // Each entry is 104 characters long, so the list needs 208. Both keys point at list entry 0, and
  // a title used twice is listed twice.
  const std::u16string entry = u"[1," + std::u16string(title.begin(), title.end()) + u"]";
  EXPECT_EQ(Str(s.CustomPrint), entry + u"[2," + std::u16string(title.begin(), title.end()) + u"]");
  // With the text cleared, LONG can only come from the INI section, found through the title that
  // DevModeToSettings put into the record.
  dm.priv.JobBlock.WatermarkText[0] = 0;
  ASSERT_EQ(handler.SettingsToDevMode(printer, &s, &dm.dm, sizeof(DEVMODEW), &dm.priv, kPrivDevModeSize), S_OK);
  EXPECT_STREQ(dm.priv.JobBlock.WatermarkText, "LONG");
}

TEST_F(WatermarkTest, TheTextIsCutBetweenCharacters) {
  // Code page 65001 is UTF-8. It has to be set before the conversion, because it decides where one
  // character of the text ends and the next begins.
  QvSetSetting("QV_ANSI_CODEPAGE", "65001");
  // 15 two-byte characters and a three-byte one: 33 bytes, of which 31 fit
  // only without the last character.
  std::string text;
  for (int i = 0; i < 15; ++i) text += "\xC3\xA9";
  text += "\xE2\x82\xAC";
  WriteIni("[:qnwatermark:]\r\n0=Cut\r\n[Cut]\r\nStrings=" + text + "\r\n");
  PTWatermarkSettings s;
  s.Title = u"Cut";
  ASSERT_EQ(handler.SettingsToDevMode(printer, &s, &dm.dm, sizeof(DEVMODEW), &dm.priv, kPrivDevModeSize), S_OK);
  // A plain cut at 31 bytes would keep the first byte of the last character. The text must end
  // after 15 times 2, that is 30 bytes.
  EXPECT_EQ(std::string(dm.priv.JobBlock.WatermarkText), text.substr(0, 30));
  CComBSTR read;
  EXPECT_EQ(ReadDevModeTextA(&read.m_str, dm.priv.JobBlock.WatermarkText, 32), S_OK);
  // The length counts UTF-16 units, and each of the two-byte characters becomes one unit.
  EXPECT_EQ(read.Length(), 15u);
}

TEST_F(WatermarkTest, DevModeTexts) {
  CComBSTR out(u"old");
  EXPECT_EQ(ReadDevModeTextW(&out.m_str, nullptr, 4), E_FAIL);
  const char16_t cut[] = u"abcdef";
  // The count includes room for the terminator. With no zero among the first four characters,
  // three are kept and the rest is dropped.
  EXPECT_EQ(ReadDevModeTextW(&out.m_str, cut, 4), S_OK);
  EXPECT_EQ(Str(out), u"abc");
  // A surrogate without its partner or a control character makes the whole text empty, yet the
  // call still returns S_OK. A proper pair is kept. The count of 8 is larger than these arrays, so
  // the reader has to stop at the zero.
  const char16_t lone[] = {u'a', 0xD800, u'b', 0};
  const char16_t pair[] = {u'a', 0xD83D, 0xDE00, 0};
  const char16_t control[] = {u'a', 0x85, 0};
  EXPECT_EQ(ReadDevModeTextW(&out.m_str, lone, 8), S_OK);
  EXPECT_EQ(Str(out), u"");
  EXPECT_EQ(ReadDevModeTextW(&out.m_str, pair, 8), S_OK);
  EXPECT_EQ(Str(out), std::u16string(pair));
  EXPECT_EQ(ReadDevModeTextW(&out.m_str, control, 8), S_OK);
  EXPECT_EQ(Str(out), u"");
  // A well-formed sequence must use the shortest form, must not encode a surrogate, must stay
  // within U+10FFFF and must be complete. The refused rows break one of these rules each.
  const struct {
    const char* bytes;
    bool wellFormed;
  } utf8[] = {{"a\xC3\xA9", true}, {"\xC0\xAF", false}, {"\xE0\x9F\x80", false}, {"\xED\xA0\x80", false},
              {"\xF0\x90\x80\x80", true}, {"\xF4\x90\x80\x80", false}, {"\xE2\x82", false}};
  for (const auto& u : utf8) EXPECT_EQ(IsWellFormedUtf8(u.bytes), u.wellFormed) << u.bytes;
}

TEST_F(WatermarkTest, TicketReadingAndWriting) {
  // Either prefix is read; only On writes the data.
  const struct {
    std::u16string option;
    DWORD on;
  } rows[] = {{u"{k}:On", 1}, {u"{m}:On", 1}, {u"{m}:None", 0}, {u"{k}:None", 0}, {u"{k}:Maybe", 1}};
  for (const auto& r : rows) {
    PTWatermarkSettings s;
    // Starting from 1 makes the None rows prove that the value is cleared, and the unknown option
    // Maybe prove that it is left alone.
    s.PageWatermark = 1;
    CXDPrintTicket t(kMakerKeywordsNamespace, Ticket(WatermarkTicket(r.option)));
    EXPECT_EQ(t.GetWatermark(&s), S_OK);
    EXPECT_EQ(s.PageWatermark, r.on) << std::string(r.option.begin(), r.option.end());
  }
  // Only the low 16 bits of the angle are kept: 65581 is 65536 + 45, so 45 is read. The negative
  // position survives, and the nested option is accepted with the standard prefix.
  auto ticket = Ticket(WatermarkTicket(
      u"{m}:On",
      Text(u"Title", u"Draft") + Int(u"PostionX", u"-7") + Int(u"Angle", u"65581") + Text(u"CustomPrint", u"[1,A]") +
          Int(u"SkipValid", u"1"),
      u"<{f}:Feature name=\"{m}:PrintWatermark\"><{f}:Option name=\"{k}:FromSecondPage\"/></{f}:Feature>"));
  PTWatermarkSettings s;
  CXDPrintTicket t(kMakerKeywordsNamespace, ticket);
  ASSERT_EQ(t.GetWatermark(&s), S_OK);
  EXPECT_EQ((std::vector<LONG>{LONG(s.PageWatermark), s.PostionX, s.Angle, LONG(s.SkipValid), LONG(s.PrintWatermark)}),
            (std::vector<LONG>{1, -7, 45, 1, 2}));
  EXPECT_EQ(Str(s.CustomPrint), u"[1,A]");
  // The number does not fit in 32 bits, so reading fails with an error instead of wrapping. The
  // title in the record must survive this failed call, since the write below expects Draft.
  auto big = Ticket(WatermarkTicket(u"{m}:On", Int(u"FontSize", u"99999999999")));
  EXPECT_EQ(CXDPrintTicket(kMakerKeywordsNamespace, big).GetWatermark(&s), XD_E_NUMBER_OVERFLOW);

  auto written = Ticket(WatermarkTicket(u"{m}:On", Text(u"Title", u"Gone")));
  ASSERT_EQ(t.SetWatermark(&s), S_OK);
  ASSERT_EQ(CXDPrintTicket(kMakerKeywordsNamespace, written).SetWatermark(&s), S_OK);
  // The old data is replaced, not added to: Gone disappears, and the 16 properties include
  // SkipValid, which is set in the record.
  EXPECT_EQ(Count(written, u"//psf:Property[@name='qnpsk:PageWatermarkData']/psf:Property"), 16u);
  EXPECT_EQ(Data(written, u"Title"), u"=Draft");
  // Switching the watermark off removes the data property, but the three nested features stay in
  // the ticket.
  s.PageWatermark = 0;
  s.SkipValid = 0;
  ASSERT_EQ(CXDPrintTicket(kMakerKeywordsNamespace, written).SetWatermark(&s), S_OK);
  EXPECT_EQ(One(written, kOption), u"psk:None");
  EXPECT_EQ(Count(written, kData), 0u);
  EXPECT_EQ(Count(written, u"//psf:Feature[@name='psk:PageWatermark']/psf:Feature"), 3u);
  // The page choice is checked even while the watermark is off; 4 is refused.
  s.PrintWatermark = 4;
  EXPECT_EQ(CXDPrintTicket(kMakerKeywordsNamespace, written).SetWatermark(&s), E_INVALIDARG);
}

TEST_F(WatermarkTest, ValidationBringsTheIniBack) {
  WriteIni(kIni);
  // The ticket of the DEVMODE as the INI defines it validates unchanged.
  dm.priv.WMark = 1;
  SetName(u"Secret");
  PTWatermarkSettings s;
  s.PageWatermark = 1;
  // The record takes its values from the INI and is then stored in the DEVMODE. The ticket made
  // from it agrees with the INI, and validation has nothing to change.
  CWatermarkHandler::LoadIniWatermark(u"KR Test", u"Secret", &s);
  ASSERT_EQ(handler.SettingsToDevMode(printer, &s, &dm.dm, sizeof(DEVMODEW), &dm.priv, kPrivDevModeSize), S_OK);
  auto same = Ticket();
  ASSERT_EQ(ToTicket(handler, same), S_OK);
  EXPECT_EQ(handler.ValidateTicket(printer, same), S_OK);

  // Just the title and a differing text are given. Validation looks up the section by title, puts
  // the INI's text back and also fills in the page list.
  auto other = Ticket(WatermarkTicket(u"{m}:On", Text(u"Title", u"Secret") + Text(u"Text", u"CHANGED")));
  EXPECT_EQ(handler.ValidateTicket(printer, other), S_PT_CONFLICT_RESOLVED);
  EXPECT_EQ(Data(other, u"Text"), u"=SECRET");
  EXPECT_EQ(Data(other, u"CustomPrint"), u"=[1,Red][Other,Draft]");

  // SkipValid keeps the caller's text even though the title names a section with another one. The
  // next ticket shows the same for a watermark that is off.
  auto skipped = Ticket(WatermarkTicket(u"{m}:On", Text(u"Title", u"Secret") + Text(u"Text", u"CHANGED") +
                                                       Int(u"SkipValid", u"1")));
  EXPECT_EQ(handler.ValidateTicket(printer, skipped), S_OK);
  EXPECT_EQ(Data(skipped, u"Text"), u"=CHANGED");
  auto off = Ticket(WatermarkTicket(u"{k}:None", Text(u"Text", u"CHANGED")));
  EXPECT_EQ(handler.ValidateTicket(printer, off), S_OK);
  EXPECT_EQ(Data(off, u"Text"), u"=CHANGED");
}

TEST_F(WatermarkTest, CapabilitiesOfferEveryIniWatermark) {
  WriteIni(kIni);
  const char16_t kOptions[] = u"/psf:PrintCapabilities/psf:Feature[@name='psk:PageWatermark']/psf:Option";
  auto caps = Capabilities();
  ASSERT_EQ(handler.AddCapabilities(printer, nullptr, caps), S_OK);
  // None comes first, followed by one On for each INI watermark in list order. The On options
  // share a name and are told apart by their Title, which None does not have.
  EXPECT_EQ(Select(caps, kOptions),
            (std::vector<std::u16string>{u"qnpsk:None", u"qnpsk:On", u"qnpsk:On", u"qnpsk:On"}));
  EXPECT_EQ(Select(caps, std::u16string(kOptions) + u"/psf:ScoredProperty[@name='qnpsk:Title']/psf:Value"),
            (std::vector<std::u16string>{u"=Draft", u"=Secret", u"=Red"}));
  EXPECT_EQ(Select(caps, std::u16string(kOptions) + u"/psf:Property[@name='psk:DisplayName']/psf:Value"),
            (std::vector<std::u16string>{u"=Off", u"=Draft", u"=Secret", u"=Red"}));
  EXPECT_EQ(Select(caps, u"//psf:Feature[@name='psk:PageWatermark']/psf:Feature"),
            (std::vector<std::u16string>{u"qnpsk:Transparent", u"qnpsk:PrintWatermark", u"qnpsk:OutlineTxt"}));
  EXPECT_EQ(Count(caps, u"//psf:Option[@constrained='psk:AdminSettings']"), 0u);

  // Under the lock the choices follow the printer default's watermark; a
  // printer default that is not the driver's own leaves the start values.
  Lock(kAdminLockWatermark);
  DRVDEVMODE printerDefault = NewDevMode();
  printerDefault.priv.WMark = 1;
  const std::u16string secret = u"Secret";
  std::memcpy(printerDefault.priv.WatermarkName, secret.c_str(), (secret.size() + 1) * 2);
  // The page value 1 selects the second PrintWatermark option, so it differs from the first one,
  // which is left free when the printer default is ignored.
  printerDefault.priv.JobBlock.WatermarkPages = 1;
  for (bool own : {true, false}) {
    // One changed signature byte is enough for the handler to ignore the whole DEVMODE.
    if (!own) printerDefault.priv.PrivSignature[0] = 'X';
    PRINTER_INFO_2W info{};
    DWORD needed = 0;
    // The first call only asks for the size; the second fills the buffer.
    GetPrinterW(printer, 2, nullptr, 0, &needed);
    std::vector<BYTE> buffer(needed);
    ASSERT_TRUE(GetPrinterW(printer, 2, buffer.data(), needed, &needed));
    // The structure is copied, but its string pointers still point into the buffer, which
    // therefore has to live until SetPrinterW has returned.
    info = *reinterpret_cast<PRINTER_INFO_2W*>(buffer.data());
    info.pDevMode = &printerDefault.dm;
    ASSERT_TRUE(SetPrinterW(printer, 2, reinterpret_cast<LPBYTE>(&info), 0));
    auto locked = Capabilities();
    ASSERT_EQ(handler.AddCapabilities(printer, nullptr, locked), S_OK);
    SCOPED_TRACE(own);
    using Texts = std::vector<std::u16string>;
    const std::u16string admin = u"=psk:AdminSettings", free = u"=psk:None";
    // Exactly one option stays free under the lock. Secret is the third after None and Draft; with
    // a foreign DEVMODE the free one is None.
    EXPECT_EQ(Select(locked, std::u16string(kOptions) + u"/@constrained"),
              (own ? Texts{admin, admin, free, admin} : Texts{free, admin, admin, admin}));
    EXPECT_EQ(Select(locked, u"//psf:Feature[@name='qnpsk:PrintWatermark']/psf:Option/@constrained"),
              (own ? Texts{admin, free, admin, admin} : Texts{free, admin, admin, admin}));
  }
}

}  // namespace
