/*
 * Drives the N-up and the poster handler through both conversions, ticket validation and the
 * capabilities, and reads the results back by XPath. The two features share one DEVMODE field: a
 * positive MultiPage counts pages per sheet, a negative one the sheets of a poster, and NupCopy
 * repeats it as a WORD. A conversion test loads dm with start values, runs a table of rows through
 * the handler and compares the written side. Value elements read back with a leading "=", options
 * by their qualified name, and a missing node as an empty string. The later tests add the
 * printer's default DEVMODE and the layout lock, which decide what the capabilities leave free.
 */
#include "handler_test.h"
#include "printschema/nup_handler.h"
#include "printschema/poster_handler.h"

namespace {

using namespace handlertest;

// The leading // finds the feature at any depth, so the same path serves tickets and capabilities
// documents.
const char16_t kNUp[] = u"//psf:Feature[@name='psk:JobNUpAllDocumentsContiguously']";
const char16_t kPoster[] = u"//psf:Feature[@name='psk:PagePoster']";

// Builds the body of a ticket, with the namespace prefixes left as placeholders such as {f} and
// {k}. Direction and border are nested features that follow the Option inside the N-up feature; an
// empty string leaves that nested feature out. The page count goes in as raw text, so a test can
// pass one that is out of range.
std::u16string NUpTicket(const std::u16string& pages, const std::u16string& direction, const std::u16string& border) {
  std::u16string body = u"<{f}:Feature name=\"{k}:JobNUpAllDocumentsContiguously\"><{f}:Option>"
                        u"<{f}:ScoredProperty name=\"{k}:PagesPerSheet\"><{f}:Value {i}:type=\"{d}:integer\">" +
                        pages + u"</{f}:Value></{f}:ScoredProperty></{f}:Option>";
  if (!direction.empty())
    body += u"<{f}:Feature name=\"{k}:PresentationDirection\"><{f}:Option name=\"{k}:" + direction +
            u"\"/></{f}:Feature>";
  if (!border.empty())
    body += u"<{f}:Feature name=\"{m}:BorderLine\"><{f}:Option name=\"{m}:" + border + u"\"/></{f}:Feature>";
  return body + u"</{f}:Feature>";
}

class NUpTest : public HandlerTest {
 protected:
  CNUpHandler handler{kMakerKeywordsNamespace};
};

TEST_F(NUpTest, DevModeToTicket) {
  struct Row {
    LONG multiPage;
    BYTE order, line;
    const char16_t* pages;  // "" for no N-up feature
    const char16_t* direction;
    const char16_t* border;
  } rows[] = {
      {4, 1, 2, u"=4", u"psk:BottomRight", u"qnpsk:BreakLine"},
      {3, 0, 0, u"=1", u"psk:RightBottom", u"qnpsk:None"},  // 3 is no N-up of the map
      {25, 9, 7, u"=25", u"psk:RightBottom", u"qnpsk:SolidLine"},  // unlisted codes
      {0, 1, 1, u"", u"", u""},
      {-4, 1, 1, u"", u"", u""},  // a poster
  };
  for (const Row& r : rows) {
    dm.priv.MultiPage = r.multiPage;
    dm.priv.JobBlock.PageOrder = r.order;
    dm.priv.JobBlock.MultiLine = r.line;
    // The ticket starts with an N-up of other values, so a handler that writes nothing fails the
    // rows. For MultiPage 0 and -4 the old feature has to be gone, not just left unchanged.
    auto ticket = Ticket(NUpTicket(u"2", u"LeftBottom", u"None"));  // replaced or removed
    ASSERT_EQ(ToTicket(handler, ticket), S_OK);
    SCOPED_TRACE(r.multiPage);
    EXPECT_EQ(One(ticket, std::u16string(kNUp) + u"/psf:Option/psf:ScoredProperty[@name='psk:PagesPerSheet']/psf:Value"),
              r.pages);
    EXPECT_EQ(One(ticket, std::u16string(kNUp) + u"/psf:Feature[@name='psk:PresentationDirection']/psf:Option"),
              r.direction);
    EXPECT_EQ(One(ticket, std::u16string(kNUp) + u"/psf:Feature[@name='qnpsk:BorderLine']/psf:Option"), r.border);
  }
}

TEST_F(NUpTest, TicketToDevMode) {
  // Read in this direction, BottomLeft is 3, LeftBottom 2 and SolidLine 1. The row with 0 pages
  // names BottomRight but still expects order 0, not 1.
  struct Row {
    std::u16string body;
    LONG multiPage;
    BYTE order, line;
  } rows[] = {
      {NUpTicket(u"16", u"BottomLeft", u"SolidLine"), 16, 3, 1},
      {u"", 1, 0, 0},                                   // no N-up: 1-up, no border
      {NUpTicket(u"0", u"BottomRight", u"None"), 1, 0, 0},  // pages 0 reads as 1
      {NUpTicket(u"4", u"LeftBottom", u""), 4, 2, 0},     // no BorderLine
      {NUpTicket(u"3", u"Sideways", u"Dotted"), 1, 0, 0},   // unknown names keep the start values
  };
  for (const Row& r : rows) {
    // None of these start values is a result that a row expects, so a field the handler leaves
    // alone shows up. Unknown names therefore end at 0 and not at the 1 and 2 set here.
    dm.priv.MultiPage = 9;
    dm.priv.NupCopy = 9;
    dm.priv.JobBlock.PageOrder = 1;
    dm.priv.JobBlock.MultiLine = 2;
    SCOPED_TRACE(std::string(r.body.begin(), r.body.end()));
    ASSERT_EQ(ToDevMode(handler, Ticket(r.body)), S_OK);
    EXPECT_EQ(dm.priv.MultiPage, r.multiPage);
    // NupCopy has to follow MultiPage, also when the count falls back to 1.
    EXPECT_EQ(dm.priv.NupCopy, r.multiPage);
    EXPECT_EQ(dm.priv.JobBlock.PageOrder, r.order);
    EXPECT_EQ(dm.priv.JobBlock.MultiLine, r.line);
  }
}

TEST_F(NUpTest, UnreadablePagesFailTheConversion) {
  dm.priv.MultiPage = 4;
  // 99999999999 does not fit a 32-bit integer. The conversion reports that instead of falling back
  // to 1, as it does for 0 or 3 pages, and leaves MultiPage at its old 4.
  EXPECT_EQ(ToDevMode(handler, Ticket(NUpTicket(u"99999999999", u"RightBottom", u"None"))), XD_E_NUMBER_OVERFLOW);
  EXPECT_EQ(dm.priv.MultiPage, 4);
}

TEST_F(NUpTest, ValidationDropsTheDocumentNUpOnlyBesideACompleteJobNUp) {
  const std::u16string documentNUp =
      u"<{f}:Feature name=\"{k}:DocumentNUp\"><{f}:Option><{f}:ScoredProperty name=\"{k}:PagesPerSheet\">"
      u"<{f}:Value {i}:type=\"{d}:integer\">2</{f}:Value></{f}:ScoredProperty></{f}:Option></{f}:Feature>";
  auto complete = Ticket(NUpTicket(u"4", u"RightBottom", u"None") + documentNUp);
  // Both results are success codes, so the test compares the exact value; a plain success check
  // could not tell a resolved conflict from none.
  EXPECT_EQ(handler.ValidateTicket(printer, complete), S_PT_CONFLICT_RESOLVED);
  EXPECT_EQ(Count(complete, u"//psf:Feature[@name='psk:DocumentNUp']"), 0u);
  EXPECT_EQ(Count(complete, kNUp), 1u);

  // Without the border the job's N-up is incomplete, so there is no conflict and the document's
  // N-up stays.
  auto noBorder = Ticket(NUpTicket(u"4", u"RightBottom", u"") + documentNUp);
  EXPECT_EQ(handler.ValidateTicket(printer, noBorder), S_PT_NO_CONFLICT);
  EXPECT_EQ(Count(noBorder, u"//psf:Feature[@name='psk:DocumentNUp']"), 1u);
  EXPECT_EQ(handler.ValidateTicket(printer, nullptr), E_POINTER);
}

TEST_F(NUpTest, CapabilitiesWithoutLock) {
  auto caps = Capabilities();
  ASSERT_EQ(handler.AddCapabilities(printer, nullptr, caps), S_OK);
  // The path is anchored at the root, so the feature must be a direct child of PrintCapabilities.
  std::u16string f = std::u16string(u"/psf:PrintCapabilities/psf:Feature[@name='psk:JobNUpAllDocumentsContiguously']");
  EXPECT_EQ(One(caps, f + u"/psf:Property[@name='psk:DisplayName']/psf:Value"), u"=Multiple Page");
  EXPECT_EQ(Select(caps, f + u"/psf:Option/psf:Property[@name='psk:DisplayName']/psf:Value"),
            (std::vector<std::u16string>{u"=Normal", u"=2 in 1", u"=4 in 1", u"=9 in 1", u"=16 in 1", u"=25 in 1"}));
  EXPECT_EQ(Select(caps, f + u"/psf:Option/psf:ScoredProperty[@name='psk:PagesPerSheet']/psf:Value"),
            (std::vector<std::u16string>{u"=1", u"=2", u"=4", u"=9", u"=16", u"=25"}));
  // The inner // also reaches the options of the nested direction and border features. In XPath
  // this comparison is false for an option without the attribute, so such an option is not
  // counted.
  EXPECT_EQ(Count(caps, f + u"//psf:Option[@constrained!='psk:None']"), 0u);
  // Select is compared as an ordered list: the options stand in the order of their DEVMODE codes,
  // 0 to 3 for the direction and 0 to 2 for the border below.
  EXPECT_EQ(Select(caps, f + u"/psf:Feature[@name='psk:PresentationDirection']/psf:Option"),
            (std::vector<std::u16string>{u"psk:RightBottom", u"psk:BottomRight", u"psk:LeftBottom", u"psk:BottomLeft"}));
  EXPECT_EQ(Select(caps, f + u"/psf:Feature[@name='qnpsk:BorderLine']/psf:Option"),
            (std::vector<std::u16string>{u"qnpsk:None", u"qnpsk:SolidLine", u"qnpsk:BreakLine"}));
  EXPECT_EQ(One(caps, f + u"/psf:Feature[@name='qnpsk:BorderLine']/psf:Property[@name='psk:DisplayName']/psf:Value"),
            u"=Border Line");
  EXPECT_EQ(handler.AddCapabilities(printer, nullptr, nullptr), E_POINTER);
}

class PosterTest : public HandlerTest {
 protected:
  CPagePosterHandler handler{kMakerKeywordsNamespace};
};

std::u16string PosterTicket(const std::u16string& sheets) {
  return u"<{f}:Feature name=\"{k}:PagePoster\"><{f}:Option><{f}:ScoredProperty name=\"{k}:SheetsPerPage\">"
         u"<{f}:Value {i}:type=\"{d}:integer\">" +
         sheets + u"</{f}:Value></{f}:ScoredProperty></{f}:Option></{f}:Feature>";
}

TEST_F(PosterTest, DevModeToTicket) {
  // The sign is dropped on the way: -9 gives 9 sheets. A positive count, 0 and -5, which is no
  // square of the table, have to remove the 16-sheet poster that the ticket starts with.
  const struct {
    LONG multiPage;
    const char16_t* sheets;
  } rows[] = {{-9, u"=9"}, {-25, u"=25"}, {4, u""}, {-5, u""}, {0, u""}};
  for (const auto& r : rows) {
    dm.priv.MultiPage = r.multiPage;
    auto ticket = Ticket(PosterTicket(u"16"));
    ASSERT_EQ(ToTicket(handler, ticket), S_OK);
    EXPECT_EQ(One(ticket, std::u16string(kPoster) + u"//psf:ScoredProperty[@name='psk:SheetsPerPage']/psf:Value"),
              r.sheets)
        << r.multiPage;
  }
}

TEST_F(PosterTest, TicketToDevMode) {
  // NupCopy keeps the low 16 bits of the negative count: -16 becomes 65536 - 16 = 65520, or
  // 0xFFF0.
  const struct {
    std::u16string body;
    LONG multiPage;
    WORD nupCopy;
  } rows[] = {
      {PosterTicket(u"16"), -16, 0xFFF0},
      {PosterTicket(u"1"), 4, 4},   // no poster: the N-up handler's value stays
      {u"", 4, 4},
      {PosterTicket(u"-9"), 4, 4},
      {PosterTicket(u"2"), 1, 1},   // no square of the table: neither poster nor N-up
  };
  for (const auto& r : rows) {
    // Stands for what the N-up handler left behind. The poster handler works on top of that value,
    // so it must not reset it when the ticket has no poster.
    dm.priv.MultiPage = 4;
    dm.priv.NupCopy = 4;
    ASSERT_EQ(ToDevMode(handler, Ticket(r.body)), S_OK);
    EXPECT_EQ(dm.priv.MultiPage, r.multiPage);
    EXPECT_EQ(dm.priv.NupCopy, r.nupCopy);
  }
}

TEST_F(PosterTest, CapabilitiesWithoutLock) {
  auto caps = Capabilities();
  ASSERT_EQ(handler.AddCapabilities(printer, nullptr, caps), S_OK);
  std::u16string f = u"/psf:PrintCapabilities/psf:Feature[@name='psk:PagePoster']";
  EXPECT_EQ(Select(caps, f + u"/psf:Option/psf:Property[@name='psk:DisplayName']/psf:Value"),
            (std::vector<std::u16string>{u"=Normal", u"=1 in 2x2 pages", u"=1 in 3x3 pages", u"=1 in 4x4 pages",
                                         u"=1 in 5x5 pages"}));
  EXPECT_EQ(Select(caps, f + u"/psf:Option/psf:ScoredProperty/psf:Value"),
            (std::vector<std::u16string>{u"=1", u"=4", u"=9", u"=16", u"=25"}));
  // One match for each of the five sizes: unlike a test for "not constrained", this needs the
  // attribute to be present.
  EXPECT_EQ(Count(caps, f + u"/psf:Option[@constrained='psk:None']"), 5u);
}

}  // namespace

namespace {

// The printer's default DEVMODE counts only when it is the driver's own
// (4004 bytes, "PRIV", reserved word 0); otherwise the poster is 1.
TEST_F(PosterTest, PrinterDefaultMustBeComplete) {
  DRVDEVMODE def = NewDevMode();
  def.priv.MultiPage = -4;
  AddPrinter(&def);
  EXPECT_EQ(handler.ReadPrinterDefault(printer), 4);
  // A positive 2 is an N-up and -7 no square, so both read as 1. The last three rows keep -9 and
  // change just the reserved word and the signature; the final one restores both and reads 9, so
  // the default is read anew on each call.
  const struct {
    LONG multiPage;
    WORD reserved;
    char signature;
    LONG poster;
  } rows[] = {{2, 0, 'P', 1}, {-7, 0, 'P', 1}, {-9, 1, 'P', 1}, {-9, 0, 'X', 1}, {-9, 0, 'P', 9}};
  for (const auto& r : rows) {
    def.priv.MultiPage = r.multiPage;
    def.priv.PrivReserved = r.reserved;
    def.priv.PrivSignature[0] = r.signature;
    // Level 8 of SetPrinter replaces the printer's global default DEVMODE.
    PRINTER_INFO_8W info{&def.dm};
    ASSERT_TRUE(SetPrinterW(printer, 8, reinterpret_cast<LPBYTE>(&info), 0));
    EXPECT_EQ(handler.ReadPrinterDefault(printer), r.poster) << r.multiPage << " " << r.reserved;
  }
}

// Under the layout lock only the printer default's choice stays free.
TEST_F(PosterTest, LockedCapabilities) {
  const struct {
    LONG printerDefault;
    const char16_t* free;
  } rows[] = {{4, u"=4"}, {1, u"=1"}};
  for (const auto& r : rows) {
    auto caps = Capabilities();
    CXDPrintCapabilities accessor(kMakerKeywordsNamespace, caps);
    // Calls the accessor directly with the lock on, so neither the administrator's record nor the
    // printer's default takes part. One of the five options stays free and the other four are
    // AdminSettings.
    ASSERT_EQ(accessor.AddPagePoster(TRUE, r.printerDefault), S_OK);
    std::u16string f = kPoster;
    EXPECT_EQ(Select(caps, f + u"/psf:Option[@constrained='psk:None']/psf:ScoredProperty/psf:Value"),
              std::vector<std::u16string>{r.free});
    EXPECT_EQ(Count(caps, f + u"/psf:Option[@constrained='psk:AdminSettings']"), 4u);
  }
}

// Through the administrator's record: a printer default of 2-up leaves only
// "2 in 1" free, for N-up and (as no poster) "Normal" for the poster.
TEST_F(NUpTest, CapabilitiesUnderTheLayoutLock) {
  DRVDEVMODE def = NewDevMode();
  def.priv.MultiPage = 2;
  AddPrinter(&def);
  LockLayout();
  auto caps = Capabilities();
  ASSERT_EQ(handler.AddCapabilities(printer, nullptr, caps), S_OK);
  // Both handlers write into the same capabilities document, as features side by side.
  CPagePosterHandler poster(kMakerKeywordsNamespace);
  ASSERT_EQ(poster.AddCapabilities(printer, nullptr, caps), S_OK);
  std::u16string free = u"/psf:Option[@constrained='psk:None']/psf:ScoredProperty/psf:Value";
  EXPECT_EQ(Select(caps, std::u16string(kNUp) + free), std::vector<std::u16string>{u"=2"});
  EXPECT_EQ(Select(caps, std::u16string(kPoster) + free), std::vector<std::u16string>{u"=1"});
}

TEST_F(NUpTest, LockedCapabilities) {
  auto caps = Capabilities();
  CXDPrintCapabilities accessor(kMakerKeywordsNamespace, caps);
  // The border is not set here; the test relies on the struct's initial value meaning no border
  // line, which is the border option expected to stay free.
  PTNUpSettings s;
  s.pagesPerSheet = 2;
  s.direction = 1;
  ASSERT_EQ(accessor.AddNUp(TRUE, &s), S_OK);
  std::u16string f = kNUp;
  EXPECT_EQ(Select(caps, f + u"/psf:Option[@constrained='psk:None']/psf:ScoredProperty/psf:Value"),
            std::vector<std::u16string>{u"=2"});
  // Counts the direct options only, 6 sizes less the free one. The nested direction and border
  // options are checked below, where one of each stays free.
  EXPECT_EQ(Count(caps, f + u"/psf:Option[@constrained='psk:AdminSettings']"), 5u);
  EXPECT_EQ(Select(caps, f + u"/psf:Feature/psf:Option[@constrained='psk:None']"),
            (std::vector<std::u16string>{u"psk:BottomRight", u"qnpsk:None"}));
}

}  // namespace
