/*
 * Checks the page header and footer handler, which passes everything through
 * PTHeaderFooterSettings: DEVMODE to settings to ticket, and back. The tests call the single steps
 * as well as the full conversions on the shared dm. Date and time formats come in two families,
 * one from the resource module's strings and one built in; UseResourceFormats selects which is
 * available, and the flag word DtWmarkFlag records which one was used. Other tests cover fonts,
 * colours, names too long for their fields, ticket options that are to be ignored, and the formats
 * offered as capabilities.
 */
#include <cstring>

#include "handler_test.h"
#include "printschema/headerfooter_handler.h"
#include "win32/modules.h"

namespace {

using namespace handlertest;

const char16_t kFeature[] = u"//psf:Feature[@name='qnpsk:PageHeaderFooter']";

// A null BSTR stands for an empty string, and building a std::u16string from a null pointer is
// undefined.
std::u16string Str(BSTR s) { return s != nullptr ? std::u16string(s) : u""; }
// Looks only at features directly below PageHeaderFooter, unlike Init, which finds a parameter
// anywhere in the ticket.
std::u16string Sub(IXMLDOMDocument2* ticket, const std::u16string& feature) {
  return One(ticket, std::u16string(kFeature) + u"/psf:Feature[@name='qnpsk:" + feature + u"']/psf:Option");
}
std::u16string Init(IXMLDOMDocument2* ticket, const std::u16string& name) {
  return One(ticket, u"//psf:ParameterInit[@name='qnpsk:" + name + u"']/psf:Value");
}

// The feature with a date option and the scored properties given.
std::u16string DateTicket(const std::u16string& option, const std::u16string& scored) {
  // The option is passed with its prefix, so rows can try a name in the wrong namespace. The outer
  // option is On, whatever the date part holds.
  return u"<{f}:Feature name=\"{m}:PageHeaderFooter\"><{f}:Option name=\"{m}:On\"/>"
         u"<{f}:Feature name=\"{m}:DateFormat\"><{f}:Option name=\"" +
         option + u"\">" + scored + u"</{f}:Option></{f}:Feature></{f}:Feature>";
}
std::u16string Scored(const std::u16string& name, const std::u16string& text) {
  return u"<{f}:ScoredProperty name=\"{m}:" + name + u"\"><{f}:Value {i}:type=\"{d}:string\">" + text +
         u"</{f}:Value></{f}:ScoredProperty>";
}

class HeaderFooterTest : public HandlerTest {
 protected:
  // With (the tests' resource module holds qvuires' strings) or without the
  // resource formats.
  void UseResourceFormats(bool use) { XDSetResourceModule(use ? GetModuleHandleW(nullptr) : nullptr); }
  CHeaderFooterHandler handler{kMakerKeywordsNamespace};
};

// Flag word 6 has no family bit, yet it must read the same with and without the resource module.
// The feature is Off, but its sub-features are still written with their values.
TEST_F(HeaderFooterTest, TheDefaultFlagWordReadsWithEitherFamily) {
  for (bool resource : {true, false}) {
    UseResourceFormats(resource);
    dm.priv.DtWmarkFlag = 6;
    auto ticket = Ticket();
    ASSERT_EQ(ToTicket(handler, ticket), S_OK);
    SCOPED_TRACE(resource);
    EXPECT_EQ(One(ticket, std::u16string(kFeature) + u"/psf:Option"), u"qnpsk:Off");
    EXPECT_EQ(Sub(ticket, u"DateFormat"), u"qnpsk:Type1");
    // The data format names the arguments of the string format in order: "%s,%ld %s %ld" with
    // "wdMy" takes weekday, day, month and year, as in "Mon,16 Apr 2001".
    EXPECT_EQ(Select(ticket, std::u16string(kFeature) + u"/psf:Feature[@name='qnpsk:DateFormat']//psf:Value"),
              (std::vector<std::u16string>{u"=%s,%ld %s %ld", u"=wdMy"}));
    EXPECT_EQ(Sub(ticket, u"TimeFormat"), u"qnpsk:Type1");
    EXPECT_EQ(Sub(ticket, u"PositionX"), u"qnpsk:Right");
    EXPECT_EQ(Sub(ticket, u"PositionY"), u"qnpsk:Bottom");
    EXPECT_EQ(Sub(ticket, u"Background"), u"qnpsk:Transparent");
    EXPECT_EQ(Sub(ticket, u"IDPrint"), u"qnpsk:None");
  }
}

// Writing picks the family by whether the resource module is set and marks it with bit 0x40;
// reading then has to interpret the codes by that mark.
TEST_F(HeaderFooterTest, FormatsFollowTheFamilyTheyWereWrittenIn) {
  for (bool resource : {true, false}) {
    UseResourceFormats(resource);
    // Types count from 0, so 4 is Type5. The time is one higher than the date to catch a mix-up of
    // the two codes.
    for (DWORD type : {1u, 3u, 4u, 6u, 7u}) {
      PTHeaderFooterSettings s;
      s.DateType = type;
      s.TimeType = type + 1;
      ASSERT_EQ(handler.SettingsToDevMode(printer, &s, &dm.dm, sizeof(DEVMODEW), &dm.priv, kPrivDevModeSize), S_OK);
      EXPECT_EQ((dm.priv.DtWmarkFlag & 0x40) != 0, resource);
      PTHeaderFooterSettings back;
      ASSERT_EQ(handler.DevModeToSettings(printer, &dm.dm, sizeof(DEVMODEW), &dm.priv, kPrivDevModeSize, &back),
                S_OK);
      SCOPED_TRACE(std::to_string(type) + (resource ? " resource" : " built-in"));
      // Without the resource formats Type5 to Type7 (and Type5 to Type8) have no code.
      DWORD date = resource || type <= 3 || type == 7 ? type : 0;
      // For example, type 3 without resources keeps date 3, but time 4 is Type5, has no code and
      // reads back as 0.
      DWORD time = resource || type + 1 <= 3 || type + 1 == 8 ? type + 1 : 0;
      EXPECT_EQ(back.DateType, date);
      EXPECT_EQ(back.TimeType, time);
      // Only None leaves the string format empty; a type that fell back to 0 still has one.
      EXPECT_EQ(back.DateStringFormat.Length() == 0, date == kDateTypeNone);
    }
  }
  // The resource family's texts come from its strings.
  UseResourceFormats(true);
  // The word holds one code from bit 8 and another from bit 13: 0x40 + 0xA000 + 0x600 = 0xA640.
  dm.priv.DtWmarkFlag = 0x40 | (5u << 13) | (6u << 8);
  PTHeaderFooterSettings s;
  ASSERT_EQ(handler.DevModeToSettings(printer, &dm.dm, sizeof(DEVMODEW), &dm.priv, kPrivDevModeSize, &s), S_OK);
  EXPECT_EQ((std::vector<std::u16string>{Str(s.DateStringFormat), Str(s.DateDataFormat), Str(s.TimeStringFormat),
                                         Str(s.TimeDataFormat)}),
            (std::vector<std::u16string>{u"%ld/%02ld/%02ld", u"ymd", u"%02ld.%02ld.%02ld", u"hms"}));
  // A code above Type8 is None, and so is a resource string the module lacks.
  dm.priv.DtWmarkFlag = 0x40 | (2u << 13) | (20u << 8);
  // The word still carries the resource bit while the module is gone, so even the valid code 2
  // finds no string and becomes None.
  UseResourceFormats(false);
  ASSERT_EQ(handler.DevModeToSettings(printer, &dm.dm, sizeof(DEVMODEW), &dm.priv, kPrivDevModeSize, &s), S_OK);
  EXPECT_EQ((std::vector<DWORD>{s.DateType, s.TimeType}), (std::vector<DWORD>{kDateTypeNone, kTimeTypeNone}));
}

TEST_F(HeaderFooterTest, FontColoursAndIdentification) {
  const std::u16string face = u"Courier New", custom = u"Accounts";
  const struct {
    LONG height;
    DWORD size;
  } heights[] = {{-12, 12}, {12, 12}};
  // lfHeight may have either sign; the font size is its magnitude.
  for (const auto& h : heights) {
    dm.priv.DtWmarkFont_NT.lfHeight = h.height;
    PTHeaderFooterSettings s;
    ASSERT_EQ(handler.DevModeToSettings(printer, &dm.dm, sizeof(DEVMODEW), &dm.priv, kPrivDevModeSize, &s), S_OK);
    EXPECT_EQ(s.FontSize, h.size);
  }
  PTHeaderFooterSettings s;
  s.FontSize = 12;
  s.FontBold = 1;
  s.FontUnderline = 1;
  // Settings and ticket hold red in the high byte, and 0x123456 is written in decimal as 1193046.
  // The DEVMODE holds a COLORREF with red in the low byte, hence 0x563412 further down.
  s.FontColor = 0x123456;
  s.BackgroundColor = 0xABCDEF;
  s.IDPrint = kIDPrintCustom;
  s.FontName = face.c_str();
  s.CustomName = custom.c_str();
  s.FontCharSet = 128;
  auto ticket = Ticket();
  ASSERT_EQ(handler.SettingsToTicket(&s, ticket), S_OK);
  EXPECT_EQ(Init(ticket, u"PageHeaderFooterFontColor"), u"=1193046");
  EXPECT_EQ(Init(ticket, u"PageHeaderFooterCustomName"), u"=Accounts");
  EXPECT_EQ(One(ticket, u"//psf:Property[@name='qnpsk:PageHeaderFooterFontName']/psf:Value"), u"=Courier New");
  ASSERT_EQ(ToDevMode(handler, ticket), S_OK);
  // A reference, so the later checks see what the later conversions write.
  const PRIVDEVMODE& p = dm.priv;
  // Size 12 is stored as height -12 and bold as weight 700; the custom identification becomes 2 in
  // IDWMark.
  EXPECT_EQ((std::vector<LONG>{p.DtWmarkFont_NT.lfHeight, p.DtWmarkFont_NT.lfWeight, p.DtWmarkFont_NT.lfUnderline,
                               p.DtWmarkFont_NT.lfItalic, p.DtWmarkFont_NT.lfCharSet, p.JobBlock.IDWMark}),
            (std::vector<LONG>{-12, 700, 1, 0, 128, 2}));
  EXPECT_EQ(p.DtWmarkTextColor, 0x563412u);
  EXPECT_EQ(p.DtWmarkBackColor, 0xEFCDABu);
  EXPECT_EQ(std::u16string(p.DtWmarkFont_NT.lfFaceName), face);
  EXPECT_EQ(std::u16string(p.JobBlock.IDWMarkName), custom);
  PTHeaderFooterSettings back;
  ASSERT_EQ(handler.DevModeToSettings(printer, &dm.dm, sizeof(DEVMODEW), &dm.priv, kPrivDevModeSize, &back), S_OK);
  EXPECT_EQ((std::vector<DWORD>{back.FontColor, back.BackgroundColor, back.IDPrint}),
            (std::vector<DWORD>{0x123456, 0xABCDEF, kIDPrintCustom}));
  EXPECT_EQ(Str(back.CustomName), custom);

  // Names longer than their fields are stored cut and fail the conversion.
  const std::u16string longName(64, u'n'), longFace(32, u'f');
  // 64 characters do not fit with the terminator, so 63 are stored. The error is returned although
  // the cut name has been written.
  s.CustomName = longName.c_str();
  EXPECT_EQ(handler.SettingsToDevMode(printer, &s, &dm.dm, sizeof(DEVMODEW), &dm.priv, kPrivDevModeSize),
            STRSAFE_E_INSUFFICIENT_BUFFER);
  EXPECT_EQ(std::u16string(p.JobBlock.IDWMarkName), longName.substr(0, 63));
  // The face name field holds 31 characters and a terminator, so 32 are too many. The font name is
  // stored before the custom name, and its failure ends the conversion there.
  s.FontName = longFace.c_str();
  s.CustomName = u"kept";
  EXPECT_EQ(handler.SettingsToDevMode(printer, &s, &dm.dm, sizeof(DEVMODEW), &dm.priv, kPrivDevModeSize),
            STRSAFE_E_INSUFFICIENT_BUFFER);
  EXPECT_EQ(std::u16string(p.JobBlock.IDWMarkName), longName.substr(0, 63));  // not reached
}

// A known type without its data format becomes None and loses its string, whereas an option with a
// foreign prefix or an unknown number leaves the earlier settings untouched.
TEST_F(HeaderFooterTest, TicketReading) {
  const struct {
    std::u16string body;
    DWORD date;
    const char16_t* stringFormat;
  } rows[] = {
      {DateTicket(u"{m}:Type3", Scored(u"StringFormat", u"%ld %s %ld") + Scored(u"DataFormat", u"dMy")), 2,
       u"%ld %s %ld"},
      {DateTicket(u"{m}:Type3", Scored(u"StringFormat", u"%ld %s %ld")), kDateTypeNone, u""},  // no DataFormat
      {DateTicket(u"{k}:Type3", Scored(u"StringFormat", u"x") + Scored(u"DataFormat", u"y")), 0, u"%s"},  // keywords prefix
      {DateTicket(u"{m}:Type9", Scored(u"StringFormat", u"x") + Scored(u"DataFormat", u"y")), 0, u"%s"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(std::string(r.body.begin(), r.body.end()));
    PTHeaderFooterSettings s;
    // Starting values that show whether an ignored option really changed nothing. Type3 must turn
    // the 0 into 2.
    s.DateType = 0;
    s.DateStringFormat = u"%s";
    ASSERT_EQ(handler.TicketToSettings(Ticket(r.body), &s), S_OK);
    EXPECT_EQ(s.DateType, r.date);
    EXPECT_EQ(Str(s.DateStringFormat), r.stringFormat);
    EXPECT_EQ(s.PageHeaderFooter, 1u);
  }
  // A keywords-prefixed PageHeaderFooter option is ignored.
  PTHeaderFooterSettings s;
  // Starts at 1, so wrongly accepting the Off option would show as 0.
  s.PageHeaderFooter = 1;
  ASSERT_EQ(handler.TicketToSettings(
                Ticket(u"<{f}:Feature name=\"{m}:PageHeaderFooter\"><{f}:Option name=\"{k}:Off\"/></{f}:Feature>"), &s),
            S_OK);
  EXPECT_EQ(s.PageHeaderFooter, 1u);
}

// The counts include None: seven dates and eight times with the resource strings, four of each
// without. Only the resource family has a sample text to display, so firstDate is empty for the
// built-in one.
TEST_F(HeaderFooterTest, CapabilitiesOfferTheFamilysFormats) {
  const struct {
    bool resource;
    size_t dates, times;
    const char16_t* firstDate;
  } rows[] = {{true, 8, 9, u"=Mon,16 Apr 2001"}, {false, 5, 5, u""}};
  for (const auto& r : rows) {
    UseResourceFormats(r.resource);
    auto caps = Capabilities();
    ASSERT_EQ(handler.AddCapabilities(printer, nullptr, caps), S_OK);
    SCOPED_TRACE(r.resource);
    auto dates = Select(caps, std::u16string(kFeature) + u"/psf:Feature[@name='qnpsk:DateFormat']/psf:Option");
    auto times = Select(caps, std::u16string(kFeature) + u"/psf:Feature[@name='qnpsk:TimeFormat']/psf:Option");
    EXPECT_EQ(dates.size(), r.dates);
    EXPECT_EQ(times.size(), r.times);
    EXPECT_EQ(dates.back(), u"qnpsk:None");
    EXPECT_EQ(times.back(), u"qnpsk:None");
    // Matches a plain Property only, so the format strings, which are scored properties, do not
    // turn up here.
    EXPECT_EQ(One(caps, std::u16string(kFeature) +
                            u"/psf:Feature[@name='qnpsk:DateFormat']/psf:Option[@name='qnpsk:Type1']/psf:Property/psf:Value"),
              r.firstDate);
    // Collects the values at any depth, so the sample text comes first, followed by the string and
    // data formats that both families share for Type3.
    EXPECT_EQ(Select(caps, std::u16string(kFeature) +
                               u"/psf:Feature[@name='qnpsk:TimeFormat']/psf:Option[@name='qnpsk:Type3']//psf:Value"),
              r.resource ? (std::vector<std::u16string>{u"=7:49:43 PM", u"=%ld:%02ld:%02ld %s", u"=Hmsa"})
                         : (std::vector<std::u16string>{u"=%ld:%02ld:%02ld %s", u"=Hmsa"}));
    // The parameter definitions sit directly below the root, and their number does not depend on
    // the family.
    EXPECT_EQ(Count(caps, u"/psf:PrintCapabilities/psf:ParameterDef"), 8u);
  }
}

}  // namespace
