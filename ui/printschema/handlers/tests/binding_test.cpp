/*
 * Checks how the binding handler carries a job's binding side, gutter and booklet between the
 * DEVMODE and a print ticket, and how it validates tickets and lists capabilities. Small builder
 * functions return pieces of ticket XML, which the tests join and pass through Ticket(). The
 * fixture holds the handler and a printer with a duplex unit; results are read back by XPath or
 * from the shared dm. As the expectations show, {k} names come back as psk and {m} names as qnpsk,
 * and a value carries a leading "=" while a name does not.
 */
#include "handler_test.h"
#include "printschema/binding_handler.h"

namespace {

using namespace handlertest;

// The path matches at any depth, so a count of zero means that the feature is gone from the whole
// ticket. Tests append "/psf:Option" to reach the direct option only, not those of the features
// nested in the binding.
const char16_t kBind[] = u"//psf:Feature[@name='psk:JobBindAllDocuments']";

// A binding feature as the provider writes it; empty texts leave items out.
std::u16string BindingTicket(const std::u16string& option, const std::u16string& gutter = u"0",
                             const std::u16string& depend = u"True", const std::u16string& control = u"On") {
  // The option holds no gutter number itself: BindingGutter only refers to the ParameterInit
  // written further down. The option text brings its own prefix marker, so a test can pass
  // {m}:BookletReverseFlip as well as the {k} options.
  std::u16string body = u"<{f}:Feature name=\"{k}:JobBindAllDocuments\"><{f}:Option name=\"" + option + u"\">"
                        u"<{f}:ScoredProperty name=\"{k}:BindingGutter\">"
                        u"<{f}:ParameterRef name=\"{k}:JobBindAllDocumentsGutter\"/></{f}:ScoredProperty>";
  if (!depend.empty())
    body += u"<{f}:ScoredProperty name=\"{m}:DependOnDuplex\"><{f}:Value {i}:type=\"{d}:string\">" + depend +
            u"</{f}:Value></{f}:ScoredProperty>";
  body += u"</{f}:Option>";
  if (!control.empty())
    body += u"<{f}:Property name=\"{m}:BindingOptionControl\"><{f}:Value {i}:type=\"{d}:string\">" + control +
            u"</{f}:Value></{f}:Property>";
  body += u"</{f}:Feature>";
  // The value is a sibling of the feature, not a child. With an empty gutter the reference above
  // stays but has nothing to point at, a case that the reader and gutter tests use.
  if (!gutter.empty())
    body += u"<{f}:ParameterInit name=\"{k}:JobBindAllDocumentsGutter\"><{f}:Value {i}:type=\"{d}:integer\">" +
            gutter + u"</{f}:Value></{f}:ParameterInit>";
  return body;
}

std::u16string Orientation(const std::u16string& option) {
  return u"<{f}:Feature name=\"{k}:PageOrientation\"><{f}:Option name=\"{k}:" + option + u"\"/></{f}:Feature>";
}
std::u16string Duplex(const std::u16string& option) {
  return u"<{f}:Feature name=\"{k}:JobDuplexAllDocumentsContiguously\"><{f}:Option name=\"{k}:" + option +
         u"\"/></{f}:Feature>";
}
// Two pages per sheet turn the sheet: portrait pages lie on a landscape sheet, landscape pages on
// a portrait one. The option has no name and carries only the number.
std::u16string TwoUp() {
  return u"<{f}:Feature name=\"{k}:JobNUpAllDocumentsContiguously\"><{f}:Option>"
         u"<{f}:ScoredProperty name=\"{k}:PagesPerSheet\"><{f}:Value {i}:type=\"{d}:integer\">2</{f}:Value>"
         u"</{f}:ScoredProperty></{f}:Option></{f}:Feature>";
}

class BindingTest : public HandlerTest {
 protected:
  void SetUp() override {
    HandlerTest::SetUp();
    AddPrinter();
    // With UnitDuplex at 0 the handler drops the binding altogether, so the tests need it at 1
    // unless they test its absence.
    SetPrinterDword(u"UnitDuplex", 1);
  }
  CBindingHandler handler{kMakerKeywordsNamespace};
};

// The low byte of MDuplex picks the side, and its meaning depends on the sheet: 4 is BindBottom on
// a portrait sheet but BindLeft on a landscape one. BindingOptionControl follows the high byte, so
// 0x0104 gives On and 0x0003 gives Off. A booklet, set by either of its two fields, goes before
// the side.
TEST_F(BindingTest, DevModeToTicket) {
  struct Row {
    SHORT orientation;
    LONG multiPage;
    WORD mduplex;
    BYTE booklet;
    DWORD jobBooklet;
    // MEdge counts in steps of 100 microns: 100 becomes a gutter of 10000. The largest accepted
    // value is 2032, or 203200 microns; 2033 gives 0 and not the maximum.
    WORD edge;
    // A value of 3 has both low bits set and gives gutter control On and the unit inches; 0 gives
    // Off and microns.
    BYTE bind;
    const char16_t* option;
    const char16_t* gutter;
    const char16_t* control;
    const char16_t* gutterControl;
    const char16_t* unit;
  } rows[] = {
      {1, 1, 0x0301, 0, 0, 100, 0, u"psk:BindTop", u"=10000", u"=On", u"qnpsk:Off", u"qnpsk:microns"},
      {1, 1, 0x0000, 0, 0, 0, 3, u"psk:BindLeft", u"=0", u"=Off", u"qnpsk:On", u"qnpsk:inches"},
      {1, 1, 0x0104, 0, 0, 2032, 0, u"psk:BindBottom", u"=203200", u"=On", u"qnpsk:Off", u"qnpsk:microns"},
      {1, 1, 0x0003, 0, 0, 2033, 0, u"psk:BindRight", u"=0", u"=Off", u"qnpsk:Off", u"qnpsk:microns"},
      {2, 1, 0x0304, 0, 0, 0, 0, u"psk:BindLeft", u"=0", u"=On", u"qnpsk:Off", u"qnpsk:microns"},   // landscape sheet
      {1, 2, 0x0301, 0, 0, 0, 0, u"psk:BindRight", u"=0", u"=On", u"qnpsk:Off", u"qnpsk:microns"},  // 2-up portrait
      {2, 2, 0x0301, 0, 0, 0, 0, u"psk:BindTop", u"=0", u"=On", u"qnpsk:Off", u"qnpsk:microns"},    // 2-up landscape
      {1, 1, 0x0309, 0, 0, 0, 0, u"psk:BindLeft", u"=0", u"=On", u"qnpsk:Off", u"qnpsk:microns"},   // unlisted flip
      {1, 1, 0x0300, 1, 0, 0, 0, u"psk:Booklet", u"=0", u"=On", u"qnpsk:Off", u"qnpsk:microns"},
      {1, 1, 0x0302, 1, 0, 0, 0, u"qnpsk:BookletReverseFlip", u"=0", u"=On", u"qnpsk:Off", u"qnpsk:microns"},
      {1, 1, 0x0300, 0, 1, 0, 0, u"psk:Booklet", u"=0", u"=On", u"qnpsk:Off", u"qnpsk:microns"},
  };
  for (const Row& r : rows) {
    // All seven inputs are set in each pass, because dm lives on from row to row and a booklet
    // left over would hide the side.
    dm.dm.dmOrientation = r.orientation;
    dm.priv.MultiPage = r.multiPage;
    dm.priv.MDuplex = r.mduplex;
    dm.priv.Booklet = r.booklet;
    dm.priv.JobBlock.JobBookletMode = r.jobBooklet;
    dm.priv.MEdge = r.edge;
    dm.priv.MBind = r.bind;
    // The ticket already holds a binding with a gutter of 5, which no row expects, so old items
    // left in place would make the row fail.
    auto ticket = Ticket(BindingTicket(u"{k}:BindRight", u"5"));
    ASSERT_EQ(ToTicket(handler, ticket), S_OK);
    SCOPED_TRACE(testing::Message() << r.mduplex << " " << r.orientation << " " << r.multiPage);
    EXPECT_EQ(One(ticket, std::u16string(kBind) + u"/psf:Option"), r.option);
    EXPECT_EQ(One(ticket, u"/psf:PrintTicket/psf:ParameterInit[@name='psk:JobBindAllDocumentsGutter']/psf:Value"),
              r.gutter);
    EXPECT_EQ(One(ticket, std::u16string(kBind) + u"/psf:Option/psf:ScoredProperty[@name='psk:BindingGutter']/"
                                                  u"psf:ParameterRef"),
              u"psk:JobBindAllDocumentsGutter");
    EXPECT_EQ(One(ticket, std::u16string(kBind) + u"/psf:Option/psf:ScoredProperty[@name='qnpsk:DependOnDuplex']/"
                                                  u"psf:Value"),
              u"=True");
    EXPECT_EQ(One(ticket, std::u16string(kBind) + u"/psf:Property[@name='qnpsk:BindingOptionControl']/psf:Value"),
              r.control);
    EXPECT_EQ(One(ticket, std::u16string(kBind) + u"/psf:Feature[@name='qnpsk:BindingGutterControl']/psf:Option"),
              r.gutterControl);
    EXPECT_EQ(One(ticket, std::u16string(kBind) + u"/psf:Feature[@name='qnpsk:BindingUnit']/psf:Option"), r.unit);
  }
}

TEST_F(BindingTest, NoBindingWithoutTheDuplexUnit) {
  // MDuplex and MEdge describe a binding that would be written if the unit were there, and the
  // ticket holds both a job and a document binding. Writing must clear all of it, the gutter's
  // ParameterInit included.
  SetPrinterDword(u"UnitDuplex", 0);
  dm.priv.MDuplex = 0x0301;
  dm.priv.MEdge = 100;
  auto ticket = Ticket(BindingTicket(u"{k}:BindTop", u"10000") +
                       u"<{f}:Feature name=\"{k}:DocumentBinding\"><{f}:Option name=\"{k}:BindTop\"/></{f}:Feature>");
  ASSERT_EQ(ToTicket(handler, ticket), S_OK);
  EXPECT_EQ(Count(ticket, u"//psf:Feature"), 0u);
  EXPECT_EQ(Count(ticket, u"//psf:ParameterInit"), 0u);
}

// The flip code combines side, duplex edge and sheet. On a portrait sheet the top is a short edge,
// so BindTop gives 1 with short-edge duplex and 2 with long-edge duplex. On a landscape sheet the
// top is a long edge, so there short-edge duplex gives 2. BindBottom gives 5 in both cases where
// its edge and the duplex edge differ.
TEST_F(BindingTest, TicketToDevMode) {
  struct Row {
    std::u16string body;
    // BindLeft becomes 0 on a portrait sheet and 4 on a landscape one, which matches how
    // DevModeToTicket reads a 4 on a landscape sheet.
    BYTE flip;
    BYTE booklet;
  } rows[] = {
      {BindingTicket(u"{k}:BindTop") + Duplex(u"TwoSidedLongEdge"), 2, 0},
      {BindingTicket(u"{k}:BindBottom") + Duplex(u"TwoSidedLongEdge"), 5, 0},
      {BindingTicket(u"{k}:BindLeft") + Duplex(u"TwoSidedLongEdge"), 0, 0},
      {BindingTicket(u"{k}:BindTop") + Duplex(u"TwoSidedShortEdge"), 1, 0},
      {BindingTicket(u"{k}:BindTop"), 1, 0},  // no duplex feature: one-sided
      {BindingTicket(u"{k}:BindTop") + Duplex(u"TwoSidedShortEdge") + Orientation(u"Landscape"), 2, 0},
      {BindingTicket(u"{k}:BindBottom") + Duplex(u"TwoSidedShortEdge") + Orientation(u"ReverseLandscape"), 5, 0},
      {BindingTicket(u"{k}:BindLeft") + Orientation(u"Landscape"), 4, 0},
      {BindingTicket(u"{k}:BindLeft") + TwoUp(), 4, 0},                               // a landscape sheet
      {BindingTicket(u"{k}:BindLeft") + TwoUp() + Orientation(u"Landscape"), 0, 0},  // a portrait sheet
      {BindingTicket(u"{k}:Booklet") + Duplex(u"TwoSidedShortEdge"), 0, 1},
      {BindingTicket(u"{m}:BookletReverseFlip"), 3, 1},
      {BindingTicket(u"{k}:Sideways"), 0, 0},  // unknown: BindLeft
      // No binding at all: the side follows the duplex edge.
      {Duplex(u"TwoSidedShortEdge"), 1, 0},
      {Duplex(u"TwoSidedLongEdge"), 0, 0},
      {Duplex(u"TwoSidedLongEdge") + Orientation(u"Landscape"), 0, 0},
      {Duplex(u"TwoSidedShortEdge") + Orientation(u"Landscape"), 4, 0},
      {u"", 0, 0},
  };
  for (const Row& r : rows) {
    // Flip 4 and a booklet are set beforehand, so a row that expects 0 for either passes only if
    // the handler really writes the field.
    dm = NewDevMode();
    dm.priv.MDuplex = 0x0304;
    dm.priv.Booklet = 1;
    SCOPED_TRACE(std::string(r.body.begin(), r.body.end()));
    ASSERT_EQ(ToDevMode(handler, Ticket(r.body)), S_OK);
    EXPECT_EQ(dm.priv.MDuplex, 0x0300 | r.flip);  // the duplex bits stay as they were
    EXPECT_EQ(dm.priv.Booklet, r.booklet);
  }
}

// The gutter is divided by 100 without rounding, so 12399 gives 123. A gutter above 203200, below
// zero or without a value sets MEdge to 0, not to the nearest limit.
TEST_F(BindingTest, GutterUnitAndControlIntoTheDevMode) {
  struct Row {
    const char16_t* gutter;
    WORD edge;
  } rows[] = {{u"10000", 100}, {u"12399", 123}, {u"203200", 2032}, {u"203300", 0}, {u"-500", 0}, {u"", 0}};
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.gutter, r.gutter + std::char_traits<char16_t>::length(r.gutter)));
    // Neither start value is an expected result: 7 shows that a 0 is written too, and 0xF0 would
    // reveal a handler that overwrites the whole byte.
    dm.priv.MEdge = 7;
    dm.priv.MBind = 0xF0;
    std::u16string body = BindingTicket(u"{k}:BindLeft", r.gutter);
    // find() meets the first closing Feature tag, which is the binding's own because the builder
    // nests no feature in it. Inserting before that tag makes the two maker features children of
    // the binding.
    body.insert(body.find(u"</{f}:Feature>"),
                u"<{f}:Feature name=\"{m}:BindingGutterControl\"><{f}:Option name=\"{m}:On\"/></{f}:Feature>"
                u"<{f}:Feature name=\"{m}:BindingUnit\"><{f}:Option name=\"{m}:inches\"/></{f}:Feature>");
    ASSERT_EQ(ToDevMode(handler, Ticket(body)), S_OK);
    EXPECT_EQ(dm.priv.MEdge, r.edge);
    EXPECT_EQ(dm.priv.MBind, 0xF3);  // only bits 0 and 1 change
  }
}

// A booklet is turned off by any ticket whose binding is no booklet, also by
// one without a binding: the job block's booklet mode goes with it.
TEST_F(BindingTest, BookletCanBeTurnedOff) {
  // Both fields are set again in each pass, since the pass before has cleared them.
  for (const std::u16string& body : {BindingTicket(u"{k}:BindLeft"), std::u16string()}) {
    dm.priv.Booklet = 1;
    dm.priv.JobBlock.JobBookletMode = 1;
    ASSERT_EQ(ToDevMode(handler, Ticket(body)), S_OK);
    EXPECT_EQ(dm.priv.Booklet, 0);
    EXPECT_EQ(dm.priv.JobBlock.JobBookletMode, 0u);
  }
  // Booklet is 0 after the loop, so the 1 expected below must come from the ticket. The job
  // block's mode starts at 1, and a booklet ticket must not clear it.
  dm.priv.JobBlock.JobBookletMode = 1;
  ASSERT_EQ(ToDevMode(handler, Ticket(BindingTicket(u"{k}:Booklet"))), S_OK);
  EXPECT_EQ(dm.priv.Booklet, 1);
  EXPECT_EQ(dm.priv.JobBlock.JobBookletMode, 1u);
}

// Goes through CXDPrintTicket without the handler and so sees the settings before they are mapped
// to the DEVMODE. The gutter is still in microns here: 4000, not the 40 that MEdge would hold.
TEST_F(BindingTest, ReaderTakesTheMakersItems) {
  CXDPrintTicket ticket(kMakerKeywordsNamespace, Ticket(BindingTicket(u"{k}:BindRight", u"4000", u"False", u"Off")));
  PTBindingSettings s;
  ASSERT_EQ(ticket.GetBinding(&s), S_OK);
  EXPECT_EQ(s.scope, 0);
  EXPECT_EQ(s.option, kBindRight);
  EXPECT_EQ(s.gutter, 4000);
  EXPECT_EQ(s.dependOnDuplex, 0);
  EXPECT_EQ(s.optionControl, 0);

  // Without the gutter's value DependOnDuplex is not read.
  CXDPrintTicket noGutter(kMakerKeywordsNamespace, Ticket(BindingTicket(u"{k}:BindRight", u"", u"False")));
  PTBindingSettings t;
  ASSERT_EQ(noGutter.GetBinding(&t), S_OK);
  EXPECT_EQ(t.dependOnDuplex, 1);

  // The unit goes back to 0 before the option is set to 6, so the second refusal can only come
  // from the option.
  PTBindingSettings bad;
  bad.unit = 2;
  EXPECT_EQ(ticket.SetBinding(&bad), E_INVALIDARG);
  bad.unit = 0;
  bad.option = 6;
  EXPECT_EQ(ticket.SetBinding(&bad), E_INVALIDARG);
}

// The wrapper edits the document it was given, so the result is read from doc. Writing in document
// scope also removes the job's feature and its gutter of 300; otherwise both scopes would stand
// side by side.
TEST_F(BindingTest, DocumentScopeWritesDocumentBinding) {
  auto doc = Ticket(BindingTicket(u"{k}:BindTop", u"300"));
  CXDPrintTicket ticket(kMakerKeywordsNamespace, doc);
  PTBindingSettings s;
  // The option stays at its default, which is why BindLeft is expected although the ticket held
  // BindTop.
  s.scope = 1;
  s.gutter = 800;
  ASSERT_EQ(ticket.SetBinding(&s), S_OK);
  EXPECT_EQ(Count(doc, kBind), 0u);
  EXPECT_EQ(One(doc, u"//psf:Feature[@name='psk:DocumentBinding']/psf:Option"), u"psk:BindLeft");
  EXPECT_EQ(Select(doc, u"/psf:PrintTicket/psf:ParameterInit"),
            std::vector<std::u16string>{u"psk:DocumentBindingGutter"});
}

// When both bindings are present the job's wins, and the return code reports the changed ticket. A
// document binding alone conflicts with nothing and stays.
TEST_F(BindingTest, ValidationDropsTheDocumentBinding) {
  const std::u16string documentBinding =
      u"<{f}:Feature name=\"{k}:DocumentBinding\"><{f}:Option name=\"{k}:BindTop\"/></{f}:Feature>";
  auto both = Ticket(BindingTicket(u"{k}:BindLeft") + documentBinding);
  EXPECT_EQ(handler.ValidateTicket(printer, both), S_PT_CONFLICT_RESOLVED);
  EXPECT_EQ(Count(both, u"//psf:Feature[@name='psk:DocumentBinding']"), 0u);
  EXPECT_EQ(Count(both, kBind), 1u);
  auto documentOnly = Ticket(documentBinding);
  EXPECT_EQ(handler.ValidateTicket(printer, documentOnly), S_PT_NO_CONFLICT);
  EXPECT_EQ(Count(documentOnly, u"//psf:Feature[@name='psk:DocumentBinding']"), 1u);
}

TEST_F(BindingTest, Capabilities) {
  std::u16string f = u"/psf:PrintCapabilities/psf:Feature[@name='psk:JobBindAllDocuments']";
  auto caps = Capabilities();
  ASSERT_EQ(handler.AddCapabilities(printer, nullptr, caps), S_OK);
  EXPECT_EQ(Select(caps, f + u"/psf:Option"),
            (std::vector<std::u16string>{u"psk:BindBottom", u"psk:BindLeft", u"psk:BindRight", u"psk:BindTop",
                                         u"psk:Booklet", u"qnpsk:BookletReverseFlip"}));
  EXPECT_EQ(Count(caps, f + u"/psf:Option[@constrained='psk:None']"), 6u);
  EXPECT_EQ(Count(caps, f + u"/psf:Option/psf:ScoredProperty[@name='psk:BindingGutter']/"
                            u"psf:ParameterRef[@name='psk:JobBindAllDocumentsGutter']"),
            6u);
  EXPECT_EQ(Select(caps, f + u"/psf:Option/psf:ScoredProperty[@name='qnpsk:DependOnDuplex']/psf:Value"),
            std::vector<std::u16string>(6, u"=True"));
  EXPECT_EQ(Select(caps, f + u"/psf:Feature[@name='qnpsk:BindingGutterControl']/psf:Option"),
            (std::vector<std::u16string>{u"qnpsk:Off", u"qnpsk:On"}));
  EXPECT_EQ(Select(caps, f + u"/psf:Feature[@name='qnpsk:BindingUnit']/psf:Option"),
            (std::vector<std::u16string>{u"qnpsk:microns", u"qnpsk:inches"}));
  std::u16string def = u"/psf:PrintCapabilities/psf:ParameterDef[@name='psk:JobBindAllDocumentsGutter']";
  // The same limit as in the DEVMODE conversion, where it appears as 2032 in MEdge.
  EXPECT_EQ(One(caps, def + u"/psf:Property[@name='psf:MaxValue']/psf:Value"), u"=203200");

  // Long-edge duplex rules out the booklets.
  auto longEdge = Capabilities();
  ASSERT_EQ(handler.AddCapabilities(printer, Ticket(Duplex(u"TwoSidedLongEdge")), longEdge), S_OK);
  EXPECT_EQ(Select(longEdge, f + u"/psf:Option[@constrained='psk:PrintTicketSettings']"),
            (std::vector<std::u16string>{u"psk:Booklet", u"qnpsk:BookletReverseFlip"}));
  auto shortEdge = Capabilities();
  // Short-edge duplex is the counterpart: it leaves the booklets free, so the constraint depends
  // on the edge and not just on duplex being on.
  ASSERT_EQ(handler.AddCapabilities(printer, Ticket(Duplex(u"TwoSidedShortEdge")), shortEdge), S_OK);
  EXPECT_EQ(Count(shortEdge, f + u"/psf:Option[@constrained='psk:PrintTicketSettings']"), 0u);

  // Without the unit the call still succeeds but adds nothing. The gutter's ParameterDef has to
  // stay out as well, since no option would refer to it.
  SetPrinterDword(u"UnitDuplex", 0);
  auto none = Capabilities();
  ASSERT_EQ(handler.AddCapabilities(printer, nullptr, none), S_OK);
  EXPECT_EQ(Count(none, u"//psf:Feature"), 0u);
  EXPECT_EQ(Count(none, u"//psf:ParameterDef"), 0u);
}

}  // namespace
