/*
 * Checks paper size and orientation on every path: DEVMODE to ticket and back, the settings object
 * by itself, the ticket reader, validation and capabilities. Small builders put together ticket
 * fragments, which the tests join into whole or partly filled tickets. Lengths are in micrometres
 * in tickets, settings and the size table, but in tenths of a millimetre in the DEVMODE, so 210000
 * there is 2100 here. The round-trip tests overwrite the DEVMODE between writing and reading,
 * since otherwise old values could pass for converted ones.
 */
#include <algorithm>

#include "handler_test.h"
#include "printschema/mediasize_handler.h"

namespace {

using namespace handlertest;

// The scored text goes inside the option, where the sizes belong; without it the option is known
// by its name alone.
std::u16string Size(const std::u16string& option, const std::u16string& scored = u"") {
  return u"<{f}:Feature name=\"{k}:PageMediaSize\"><{f}:Option name=\"" + option + u"\">" + scored +
         u"</{f}:Option></{f}:Feature>";
}

// The value is text, not a number, so that a test can pass one too large for an integer.
std::u16string Scored(const char16_t* name, const std::u16string& value) {
  return std::u16string(u"<{f}:ScoredProperty name=\"{k}:") + name + u"\"><{f}:Value {i}:type=\"{d}:integer\">" +
         value + u"</{f}:Value></{f}:ScoredProperty>";
}

std::u16string Orientation(const char16_t* option) {
  return std::u16string(u"<{f}:Feature name=\"{k}:PageOrientation\"><{f}:Option name=\"{k}:") + option +
         u"\"/></{f}:Feature>";
}

std::u16string Unit(const char16_t* unit) {
  return std::u16string(u"<{f}:Property name=\"{m}:PageMediaSizeData\"><{f}:Property name=\"{m}:CustomUnitType\">"
                        u"<{f}:Value {i}:type=\"{d}:string\">") +
         unit + u"</{f}:Value></{f}:Property></{f}:Property>";
}

// Goes at the top level of the ticket. A custom size option does not hold its numbers but refers
// to such a parameter by name.
std::u16string Init(const char16_t* name, const char16_t* value) {
  return std::u16string(u"<{f}:ParameterInit name=\"{k}:") + name + u"\"><{f}:Value {i}:type=\"{d}:integer\">" + value +
         u"</{f}:Value></{f}:ParameterInit>";
}

// Searches the code table backwards, from row to paper code. The table ends at code 0, which is
// also the answer for a row without a code; if several codes share a row, the first one wins.
WORD CodeOfRow(LONG row) {
  for (const MediaSizeCodeEntry* p = kMediaSizeCodes; p->paperCode != 0; ++p)
    if (p->row == row) return p->paperCode;
  return 0;
}

class MediaSizeTest : public HandlerTest {
 protected:
  // Calls the ticket reader without the handler. The result code leaves through a pointer because
  // the tests check it together with the settings, and a missing part is reported there.
  PTMediaSizeSettings Read(IXMLDOMDocument2* ticket, HRESULT* hr) {
    PTMediaSizeSettings s;
    CXDPrintTicket t(kMakerKeywordsNamespace, ticket);
    *hr = t.GetPageMediaSize(&s);
    return s;
  }
  CComPtr<IXMLDOMDocument2> FromDevMode() {
    auto ticket = Ticket();
    // EXPECT rather than ASSERT, because a fatal Google Test assertion can only be used in a
    // function that returns void.
    EXPECT_EQ(ToTicket(handler, ticket), S_OK);
    return ticket;
  }
  CPageMediaSizeHandler handler{kMakerKeywordsNamespace};
};

TEST_F(MediaSizeTest, EveryOfferedRowAndOrientationSurvivesTheRoundTrip) {
  for (LONG row = 0; row < kMediaSizeRows; ++row) {
    const MediaSizeEntry& e = kMediaSizeTable[row];
    // Rows that are not offered would come back as the default size, so they cannot take part in
    // the round trip.
    if (!e.offered) continue;
    for (SHORT orientation : {DMORIENT_PORTRAIT, DMORIENT_LANDSCAPE}) {
      dm.dm.dmPaperSize = static_cast<SHORT>(CodeOfRow(row));
      dm.dm.dmOrientation = orientation;
      auto ticket = FromDevMode();
      // 999 and the opposite orientation make sure that both values checked below come from the
      // ticket.
      dm.dm.dmPaperSize = 999;
      dm.dm.dmOrientation = orientation == DMORIENT_PORTRAIT ? DMORIENT_LANDSCAPE : DMORIENT_PORTRAIT;
      ASSERT_EQ(ToDevMode(handler, ticket), S_OK) << row;
      EXPECT_EQ(dm.dm.dmPaperSize, CodeOfRow(row)) << row;
      EXPECT_EQ(dm.dm.dmOrientation, orientation) << row;
      // The expected width is the same for both orientations: landscape turns the page but does
      // not swap the paper sizes in the DEVMODE.
      EXPECT_EQ(dm.dm.dmPaperWidth, e.width / 100) << row;
      EXPECT_EQ(dm.dm.dmPaperLength, e.height / 100) << row;
    }
  }
}

TEST_F(MediaSizeTest, CustomSizesRoundTripWithinRangeAndAreLimitedOutside) {
  // The limits are 699 to 2159 for the width and 1160 to 4064 for the length, each applied
  // separately. A width of 3000 becomes 2159 while its length of 3000 stays, and 100 by 5000
  // becomes 699 by 4064.
  struct Case {
    SHORT paper;
    WORD width, length;  // 0.1 mm in the DEVMODE
    WORD wantWidth, wantLength;
  } cases[] = {
      {256, 2000, 3000, 2000, 3000}, {256, 699, 1160, 699, 1160}, {256, 2159, 4064, 2159, 4064},
      {256, 3000, 3000, 2159, 3000}, {256, 100, 5000, 699, 4064},
      {500, 1500, 2500, 1500, 2500},  // a code outside the table is a custom size too
  };
  for (const Case& c : cases) {
    dm.dm.dmPaperSize = c.paper;
    dm.priv.UserPaperWidth = c.width;
    dm.priv.UserPaperLength = c.length;
    dm.priv.UserPaperUnit = 1;
    auto ticket = FromDevMode();
    // Size and unit are cleared and the paper set to A4, so the custom code 256, both lengths and
    // unit 1 must all have travelled through the ticket.
    dm.priv.UserPaperWidth = dm.priv.UserPaperLength = dm.priv.UserPaperUnit = 0;
    dm.dm.dmPaperSize = DMPAPER_A4;
    ASSERT_EQ(ToDevMode(handler, ticket), S_OK);
    EXPECT_EQ(dm.dm.dmPaperSize, 256);
    EXPECT_EQ(dm.priv.UserPaperWidth, c.wantWidth) << c.width;
    EXPECT_EQ(dm.priv.UserPaperLength, c.wantLength) << c.length;
    // The custom size must reach the public field too, not only the private one.
    EXPECT_EQ(dm.dm.dmPaperWidth, static_cast<SHORT>(c.wantWidth));
    EXPECT_EQ(dm.priv.UserPaperUnit, 1);
  }
  // JISB6 (88) is in the table but not offered: the default Letter.
  dm.dm.dmPaperSize = 88;
  // The inner call writes its ticket from dm before the outer call changes it, because arguments
  // are evaluated first.
  ASSERT_EQ(ToDevMode(handler, FromDevMode()), S_OK);
  EXPECT_EQ(dm.dm.dmPaperSize, DMPAPER_LETTER);
}

TEST_F(MediaSizeTest, ImageableAreaFollowsSizeAndOrientation) {
  PTMediaSizeSettings s;
  ASSERT_EQ(s.Select(0), S_OK);  // ISOA4
  ASSERT_EQ(s.SetOrientation(kOrientationLandscape), S_OK);
  // Landscape swaps the sides before the margins are taken off. For ISOA4 the margins cost 297000
  // - 288533 = 8467, one more than twice the origin of 4233. The custom size below loses exactly
  // 8466, so the two expectations do not follow one formula.
  EXPECT_EQ((std::vector<LONG>{s.orientedWidth, s.orientedHeight, s.originX, s.originY, s.imageableWidth,
                               s.imageableHeight}),
            (std::vector<LONG>{297000, 210000, 4233, 4233, 288533, 201533}));
  EXPECT_EQ(s.SetCustomSize(200000, 300000), S_OK);
  EXPECT_EQ(s.SetOrientation(kOrientationReversePortrait), S_OK);
  // Reverse portrait keeps the sides as they are, like portrait: 200000 stays the width.
  EXPECT_EQ((std::vector<LONG>{s.orientedWidth, s.imageableWidth, s.imageableHeight}),
            (std::vector<LONG>{200000, 191534, 291534}));
  // Out of range is not a failure: the size is limited and the call reports a resolved conflict. A
  // width of -1 ends at the upper limit of 215900, not at the lower one.
  EXPECT_EQ(s.SetCustomSize(-1, 500000), S_PT_CONFLICT_RESOLVED);
  EXPECT_EQ((std::vector<LONG>{s.mediaWidth, s.mediaHeight}), (std::vector<LONG>{215900, 406400}));
  EXPECT_EQ(s.Select(26), E_FAIL);  // JISB6 is not offered
  EXPECT_EQ(s.SelectByName(u"isoa4"), E_FAIL);
  // Neither failed selection has touched the settings: the custom size chosen earlier is still
  // current.
  EXPECT_EQ(s.sizeIndex, kCustomMediaSizeIndex);
}

TEST_F(MediaSizeTest, TheTicketCarriesSizeOrientationAndUnit) {
  dm.dm.dmPaperSize = 256;
  dm.priv.UserPaperWidth = 2000;
  dm.priv.UserPaperLength = 3000;
  auto ticket = FromDevMode();
  // The comparison fixes the order of the top-level elements as well. The two parameters appear
  // only because the size is custom.
  EXPECT_EQ(Select(ticket, u"/psf:PrintTicket/*"),
            (std::vector<std::u16string>{u"psk:PageMediaSize", u"psk:PageMediaSizeMediaSizeWidth",
                                         u"psk:PageMediaSizeMediaSizeHeight", u"psk:PageOrientation",
                                         u"qnpsk:PageMediaSizeData"}));
  // 2000 and 3000 tenths of a millimetre, times 100.
  EXPECT_EQ(Select(ticket, u"//psf:ParameterInit/psf:Value"), (std::vector<std::u16string>{u"=200000", u"=300000"}));
  EXPECT_EQ(Select(ticket, u"//psf:Option"), (std::vector<std::u16string>{u"psk:CustomMediaSize", u"psk:Portrait"}));
  EXPECT_EQ(One(ticket, u"//psf:Property[@name='qnpsk:CustomUnitType']/psf:Value"), u"=mm");

  // A maker row carries the maker's option name; writing again replaces the group.
  dm.dm.dmPaperSize = 264;
  // Writes into the ticket that still holds the custom size, so the list below also proves that
  // the two parameters are taken out again.
  ASSERT_EQ(ToTicket(handler, ticket), S_OK);
  EXPECT_EQ(Select(ticket, u"/psf:PrintTicket/*"),
            (std::vector<std::u16string>{u"psk:PageMediaSize", u"psk:PageOrientation", u"qnpsk:PageMediaSizeData"}));
  EXPECT_EQ(One(ticket, u"//psf:Feature[@name='psk:PageMediaSize']/psf:Option"), u"qnpsk:ISOB6");
}

TEST_F(MediaSizeTest, TicketsConvertToTheDevMode) {
  // The DEVMODE knows just two orientations, so the reverse forms fold into 2 and 1. An option
  // name that is not recognised but has both sizes becomes custom paper 256: 100000 by 200000 is
  // stored as 1000 by 2000.
  struct Case {
    std::u16string body;
    SHORT paper, orientation;
    WORD userWidth, userLength;
  } cases[] = {
      {Size(u"{k}:ISOA4") + Orientation(u"Landscape"), 9, 2, 0, 0},
      {Size(u"{k}:ISOA4") + Orientation(u"ReverseLandscape"), 9, 2, 0, 0},
      {Size(u"{k}:ISOA4") + Orientation(u"ReversePortrait"), 9, 1, 0, 0},
      {Size(u"{k}:Postcard8", Scored(u"MediaSizeWidth", u"100000") + Scored(u"MediaSizeHeight", u"200000")), 256, 1,
       1000, 2000},
      // A known name in the other namespace is read by its sizes.
      {Size(u"{k}:ISOB6", Scored(u"MediaSizeWidth", u"125000") + Scored(u"MediaSizeHeight", u"176000")), 256, 1, 1250,
       1760},
      // Only a width: the size stays as it was (no half size), and that is no error.
      {Size(u"{k}:Unknown", Scored(u"MediaSizeWidth", u"100000")), 7, 1, 0, 0},
      {Orientation(u"Landscape"), 7, 2, 0, 0},
  };
  for (const Case& c : cases) {
    // A fresh DEVMODE for each case, because a custom size left by an earlier one would break the
    // zeros expected later. Paper 7 is none of the sizes named in the tickets, so a 7 afterwards
    // means that the size was kept.
    dm = NewDevMode();
    dm.dm.dmPaperSize = 7;
    std::string what(c.body.begin(), c.body.end());
    ASSERT_EQ(ToDevMode(handler, Ticket(c.body)), S_OK) << what;
    EXPECT_EQ(dm.dm.dmPaperSize, c.paper) << what;
    EXPECT_EQ(dm.dm.dmOrientation, c.orientation) << what;
    EXPECT_EQ(dm.priv.UserPaperWidth, c.userWidth) << what;
    EXPECT_EQ(dm.priv.UserPaperLength, c.userLength) << what;
  }
  // Depends on the last case, which names no size: paper 7 was kept, and its width was still
  // filled in. A case added after it can change this value.
  EXPECT_EQ(dm.dm.dmPaperWidth, 1841);  // Executive's, from the DEVMODE
}

TEST_F(MediaSizeTest, ABadValueFailsTheConversionAndLeavesTheDevMode) {
  dm.dm.dmPaperSize = 7;
  // 99999999999 is beyond the 2147483647 that a 32-bit integer can hold. Unlike an unknown name,
  // this fails the whole conversion, and the paper stays 7.
  auto overflow = Ticket(
      Size(u"{k}:Unknown", Scored(u"MediaSizeWidth", u"99999999999") + Scored(u"MediaSizeHeight", u"1")));
  EXPECT_EQ(ToDevMode(handler, overflow), XD_E_NUMBER_OVERFLOW);
  EXPECT_EQ(dm.dm.dmPaperSize, 7);
  EXPECT_EQ(ToDevMode(handler, nullptr), E_POINTER);
  // 219 is one byte less than a DEVMODEW, so the call is refused for the size passed in, not for
  // the contents.
  EXPECT_EQ(handler.TicketToDevMode(nullptr, Ticket(), 219, &dm.dm, kPrivDevModeSize, &dm.priv), E_INVALIDARG);
}

TEST_F(MediaSizeTest, TheReaderMarksWhatIsMissingAndReadsTheUnitAnywhere) {
  HRESULT hr;
  PTMediaSizeSettings s = Read(Ticket(Size(u"{k}:ISOA5") + Orientation(u"Portrait") + Unit(u"inch")), &hr);
  EXPECT_EQ(hr, S_OK);
  EXPECT_EQ(s.sizeIndex, 4);
  EXPECT_EQ(s.customUnit, 1);
  // CustomUnitType outside PageMediaSizeData is still read when one exists.
  s = Read(Ticket(Size(u"{k}:ISOA5") + Orientation(u"Portrait") + u"<{f}:Property name=\"{m}:PageMediaSizeData\"/>"
                  u"<{f}:Property name=\"{m}:CustomUnitType\"><{f}:Value {i}:type=\"{d}:string\">inch</{f}:Value>"
                  u"</{f}:Property>"),
           &hr);
  EXPECT_EQ(hr, S_OK);
  EXPECT_EQ(s.customUnit, 1);
  // Each ticket lacks one thing: the size, the orientation, the unit's group, or the unit inside
  // an existing group. The reader still succeeds, and the different success code tells the caller
  // that something had to be filled in.
  for (const std::u16string& partial :
       {Orientation(u"Portrait") + Unit(u"mm"), Size(u"{k}:ISOA5") + Unit(u"mm"),
        Size(u"{k}:ISOA5") + Orientation(u"Portrait"),
        Size(u"{k}:ISOA5") + Orientation(u"Portrait") + u"<{f}:Property name=\"{m}:PageMediaSizeData\"/>"}) {
    Read(Ticket(partial), &hr);
    EXPECT_EQ(hr, S_PT_CONFLICT_RESOLVED) << std::string(partial.begin(), partial.end());
  }
}

TEST_F(MediaSizeTest, ValidationRewritesWhatItHadToResolve) {
  EXPECT_EQ(handler.ValidateTicket(nullptr, Ticket(Size(u"{k}:ISOA4") + Orientation(u"Portrait") + Unit(u"mm"))),
            S_PT_NO_CONFLICT);
  EXPECT_EQ(handler.ValidateTicket(nullptr, nullptr), E_POINTER);

  // The option refers to its sizes by parameter name, so a corrected size must be written to the
  // parameter. The height of 500000 exceeds the limit and becomes 406400, while the width of
  // 100000 is within range and stays.
  auto tall = Ticket(Size(u"{k}:CustomMediaSize",
                          u"<{f}:ScoredProperty name=\"{k}:MediaSizeWidth\"><{f}:ParameterRef "
                          u"name=\"{k}:PageMediaSizeMediaSizeWidth\"/></{f}:ScoredProperty>"
                          u"<{f}:ScoredProperty name=\"{k}:MediaSizeHeight\"><{f}:ParameterRef "
                          u"name=\"{k}:PageMediaSizeMediaSizeHeight\"/></{f}:ScoredProperty>") +
                     Init(u"PageMediaSizeMediaSizeWidth", u"100000") +
                     Init(u"PageMediaSizeMediaSizeHeight", u"500000") + Orientation(u"Portrait") + Unit(u"mm"));
  EXPECT_EQ(handler.ValidateTicket(nullptr, tall), S_PT_CONFLICT_RESOLVED);
  EXPECT_EQ(Select(tall, u"//psf:ParameterInit/psf:Value"), (std::vector<std::u16string>{u"=100000", u"=406400"}));

  // Complete except for the unit, which validation adds as mm.
  auto standard = Ticket(Size(u"{k}:ISOA4") + Orientation(u"Portrait"));
  EXPECT_EQ(handler.ValidateTicket(nullptr, standard), S_PT_CONFLICT_RESOLVED);
  EXPECT_EQ(One(standard, u"//psf:Property[@name='qnpsk:CustomUnitType']/psf:Value"), u"=mm");
  // Validating the result again finds nothing to do. A validator that kept reporting conflicts for
  // its own output would fail here.
  EXPECT_EQ(handler.ValidateTicket(nullptr, standard), S_PT_NO_CONFLICT);
}

TEST_F(MediaSizeTest, CapabilitiesOfferTheRowsWithTextsAndTheTicketsImageableArea) {
  auto caps = Capabilities();
  ASSERT_EQ(handler.AddCapabilities(nullptr, nullptr, caps), S_OK);
  auto options = Select(caps, u"//psf:Feature[@name='psk:PageMediaSize']/psf:Option");
  ASSERT_EQ(options.size(), 28u);  // the 27 offered rows and the custom size
  EXPECT_EQ(options.front(), u"psk:ISOA4");
  EXPECT_EQ(options[7], u"qnpsk:ISOB6");
  EXPECT_EQ(options.back(), u"psk:CustomMediaSize");
  EXPECT_EQ(std::count(options.begin(), options.end(), u"psk:JISB6"), 0);
  // Width first, then height, in micrometres.
  EXPECT_EQ(Select(caps, u"//psf:Option[@name='psk:ISOA4']/psf:ScoredProperty/psf:Value"),
            (std::vector<std::u16string>{u"=210000", u"=297000"}));
  // No imageable area is listed, since that needs a ticket to say which size and orientation
  // apply.
  EXPECT_EQ(Select(caps, u"/psf:PrintCapabilities/*"),
            (std::vector<std::u16string>{u"psk:PageMediaSize", u"psk:PageMediaSizeMediaSizeWidth",
                                         u"psk:PageMediaSizeMediaSizeHeight", u"psk:PageOrientation"}));
  // Only these two are offered, although the reverse orientations are understood when a ticket
  // brings them.
  EXPECT_EQ(Select(caps, u"//psf:Feature[@name='psk:PageOrientation']/psf:Option"),
            (std::vector<std::u16string>{u"psk:Landscape", u"psk:Portrait"}));

  auto withTicket = Capabilities();
  ASSERT_EQ(handler.AddCapabilities(nullptr, Ticket(Size(u"{k}:ISOA4") + Orientation(u"Landscape")), withTicket), S_OK);
  // Three pairs: the origin, the printable extent and the sides of the turned page, with the same
  // landscape ISOA4 numbers as in the settings test above.
  EXPECT_EQ(Select(withTicket, u"//psf:Property[@name='psk:PageImageableSize']//psf:Value"),
            (std::vector<std::u16string>{u"=4233", u"=4233", u"=288533", u"=201533", u"=297000", u"=210000"}));

  // Without display texts only the custom size is left.
  XDSetResourceModule(nullptr);
  // Comes last because the resource module stays unset for whatever follows in the test. The
  // custom size does not depend on a text and so remains.
  auto bare = Capabilities();
  ASSERT_EQ(handler.AddCapabilities(nullptr, nullptr, bare), S_OK);
  EXPECT_EQ(Select(bare, u"//psf:Feature[@name='psk:PageMediaSize']/psf:Option"),
            (std::vector<std::u16string>{u"psk:CustomMediaSize"}));
}

}  // namespace
