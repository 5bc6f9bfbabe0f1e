/*
 * Checks page scaling in its three forms: DEVMODE fields, print ticket XML and capabilities XML.
 * Table-driven tests fill the fixture's dm and convert it to a ticket, or convert a ticket into
 * it, so dm has to be set before each conversion. Other tests hand PTScalingSettings straight to
 * the ticket and capabilities accessors, to reach out-of-range and locked states. The last ones go
 * through a printer, whose default DEVMODE supplies the values for a locked layout.
 */
#include "handler_test.h"
#include "printschema/scaling_handler.h"

namespace {

using namespace handlertest;

// The leading // finds the feature at any depth, so the same path serves tickets and capabilities,
// whose root elements differ.
const char16_t kScaling[] = u"//psf:Feature[@name='psk:PageScaling']";
const char16_t kFit[] = u"//psf:Feature[@name='psk:PageScaling']/psf:Feature[@name='qnpsk:FitMediaSize']/psf:Option";

// Parameters hang from the ticket's root, not from the feature. Param(u"Scale") looks for
// psk:PageScalingScale.
std::u16string Param(const std::u16string& name) {
  return u"/psf:PrintTicket/psf:ParameterInit[@name='psk:PageScaling" + name + u"']/psf:Value";
}

// Holds the number directly in the property, without a ParameterRef to a ParameterInit. The {k}
// prefix is fixed, so the width and height inside the maker's FitMediaSize feature are still psk
// names.
std::u16string Integer(const std::u16string& name, const std::u16string& value) {
  return u"<{f}:ScoredProperty name=\"{k}:" + name + u"\"><{f}:Value {i}:type=\"{d}:integer\">" + value +
         u"</{f}:Value></{f}:ScoredProperty>";
}

// A PageScaling feature: the option (with its prefix), what the option holds
// and what follows it inside the feature.
std::u16string ScalingTicket(const std::u16string& option, const std::u16string& inOption = u"",
                             const std::u16string& inFeature = u"") {
  return u"<{f}:Feature name=\"{k}:PageScaling\"><{f}:Option name=\"" + option + u"\">" + inOption +
         u"</{f}:Option>" + inFeature + u"</{f}:Feature>";
}
// An empty option leaves the name attribute out altogether, which is how a custom size appears in
// a ticket; the width and height then decide.
std::u16string FitMediaSize(const std::u16string& option, const std::u16string& width, const std::u16string& height) {
  std::u16string named = option.empty() ? u"" : u" name=\"" + option + u"\"";
  return u"<{f}:Feature name=\"{m}:FitMediaSize\"><{f}:Option" + named + u">" + Integer(u"FitMediaSizeWidth", width) +
         Integer(u"FitMediaSizeHeight", height) + u"</{f}:Option></{f}:Feature>";
}

class ScalingTest : public HandlerTest {
 protected:
  CPageScalingHandler handler{kMakerKeywordsNamespace};
};

// Values out of range must still give a valid ticket. A ScalingSize of 10 becomes 25 and 1000
// becomes 400. Scaling 9 and fit type 4 become None, alignment 12 becomes Center, and paper 88
// becomes Letter. The offsets 20000000 and -20000000 are cut to 3556000 and -14224000, so the
// limit is not the same on both sides in these rows.
TEST_F(ScalingTest, DevModeToTicket) {
  struct Row {
    BYTE scaling, fitType, alignment;
    WORD size;
    LONG offsetX;
    SHORT fitPaper;
    WORD fitWidth;
    const char16_t* option;
    const char16_t* scale;   // the ParameterInit, "" for none
    const char16_t* offset;
    const char16_t* fit;     // the FitMediaSize option, "" for an unnamed one
    // Expected width in microns. A named paper gives its own, 215900 for Letter, whatever fitWidth
    // says. Paper 256 takes the DEVMODE's tenths of a millimetre, so 1500 becomes 150000.
    const char16_t* fitWidth_;
    const char16_t* align;
  } rows[] = {
      {3, 2, 3, 100, 0, 1, 0, u"psk:FitApplicationMediaSizeToPageImageableSize", u"", u"", u"psk:NorthAmericaLetter",
       u"=215900", u"psk:Center"},
      {3, 4, 3, 100, 0, 1, 0, u"psk:None", u"", u"", u"psk:NorthAmericaLetter", u"=215900", u"psk:Center"},
      {2, 0, 7, 10, 20000000, 1, 0, u"psk:CustomSquare", u"=25", u"=3556000", u"psk:NorthAmericaLetter", u"=215900",
       u"psk:TopLeft"},
      {2, 0, 12, 1000, -20000000, 1, 0, u"psk:CustomSquare", u"=400", u"=-14224000", u"psk:NorthAmericaLetter",
       u"=215900", u"psk:Center"},
      {1, 0, 3, 100, 0, 9, 0, u"qnpsk:FitToPaper", u"", u"", u"psk:ISOA4", u"=210000", u"psk:Center"},
      {1, 0, 3, 100, 0, 264, 0, u"qnpsk:FitToPaper", u"", u"", u"qnpsk:ISOB6", u"=125000", u"psk:Center"},
      {1, 0, 3, 100, 0, 256, 1500, u"qnpsk:FitToPaper", u"", u"", u"", u"=150000", u"psk:Center"},
      {1, 0, 3, 100, 0, 88, 0, u"qnpsk:FitToPaper", u"", u"", u"psk:NorthAmericaLetter", u"=215900",
       u"psk:Center"},  // JISB6 is not offered
      {9, 0, 3, 100, 0, 1, 0, u"psk:None", u"", u"", u"psk:NorthAmericaLetter", u"=215900", u"psk:Center"},
  };
  for (const Row& r : rows) {
    dm = NewDevMode();
    dm.priv.Scaling = r.scaling;
    dm.priv.ScalingFitType = r.fitType;
    dm.priv.ScalingAlignment = r.alignment;
    dm.priv.ScalingSize = r.size;
    dm.priv.ScalingOffsetX = r.offsetX;
    dm.priv.FitPaperSize_NT = r.fitPaper;
    dm.priv.FitCustomWidth = r.fitWidth;
    dm.priv.FitCustomLength = 2500;
    // The ticket starts with a CustomSquare at scale 50 and its parameter. The handler must
    // replace the feature and also drop the old ParameterInit, or the rows without custom scaling
    // would keep a stray one.
    auto ticket = Ticket(ScalingTicket(u"{k}:CustomSquare", u"<{f}:ScoredProperty name=\"{k}:Scale\">"
                                                            u"<{f}:ParameterRef name=\"{k}:PageScalingScale\"/>"
                                                            u"</{f}:ScoredProperty>") +
                         u"<{f}:ParameterInit name=\"{k}:PageScalingScale\"><{f}:Value {i}:type=\"{d}:integer\">50"
                         u"</{f}:Value></{f}:ParameterInit>");
    // ASSERT, since the paths below say nothing useful about a ticket that was not written.
    ASSERT_EQ(ToTicket(handler, ticket), S_OK);
    SCOPED_TRACE(testing::Message() << int(r.scaling) << " " << int(r.fitType) << " " << r.fitPaper);
    EXPECT_EQ(One(ticket, std::u16string(kScaling) + u"/psf:Option"), r.option);
    EXPECT_EQ(One(ticket, Param(u"Scale")), r.scale);
    EXPECT_EQ(One(ticket, Param(u"OffsetWidth")), r.offset);
    // Custom scaling writes scale, offset width and offset height, hence 3; every other mode must
    // leave none, not even the one the ticket came with.
    EXPECT_EQ(Count(ticket, u"/psf:PrintTicket/psf:ParameterInit"), *r.scale ? 3u : 0u);
    // A custom size has an Option without a name, so there is no name to compare and the unnamed
    // option is counted instead.
    if (*r.fit)
      EXPECT_EQ(Select(ticket, kFit), std::vector<std::u16string>{r.fit});
    else
      EXPECT_EQ(Count(ticket, std::u16string(kFit) + u"[not(@name)]"), 1u);
    EXPECT_EQ(One(ticket, std::u16string(kFit) + u"/psf:ScoredProperty[@name='psk:FitMediaSizeWidth']/psf:Value"),
              r.fitWidth_);
    EXPECT_EQ(One(ticket, std::u16string(kScaling) + u"/psf:Feature[@name='psk:ScaleOffsetAlignment']/psf:Option"),
              r.align);
  }
}

// A scale of 1000 is limited to 400 and 5 to 25, but 99999999999 is too large for a 32-bit integer
// and gives the default of 100. The offset -20000000 arrives unchanged, as its limits are applied
// when a ticket is written. A recognised size name wins over the numbers beside it: ISOB6 with
// width 1 is still paper 264. Without one, 160000 microns become 1600, and 100 is raised to the
// minimum of 699.
TEST_F(ScalingTest, TicketToDevMode) {
  struct Row {
    std::u16string body;
    BYTE scaling, fitType, alignment;
    WORD size;
    LONG offsetX;
    SHORT fitPaper;
    WORD fitWidth;
  } rows[] = {
      // No PageScaling: every scaling value back to its default.
      {u"", 0, 1, 3, 100, 3000, 1, 7},
      {ScalingTicket(u"{k}:CustomSquare", Integer(u"Scale", u"1000") + Integer(u"OffsetWidth", u"-20000000")), 2, 1,
       3, 400, -20000000, 1, 7},
      {ScalingTicket(u"{k}:CustomSquare", Integer(u"Scale", u"5")), 2, 1, 3, 25, 3000, 1, 7},
      {ScalingTicket(u"{k}:CustomSquare", Integer(u"Scale", u"99999999999")), 2, 1, 3, 100, 3000, 1, 7},
      {ScalingTicket(u"{k}:FitApplicationMediaSizeToPageMediaSize"), 3, 3, 3, 100, 3000, 1, 7},
      {ScalingTicket(u"{m}:FitToPaper", u"",
                     u"<{f}:Feature name=\"{k}:ScaleOffsetAlignment\"><{f}:Option name=\"{k}:TopRight\"/>"
                     u"</{f}:Feature>" +
                         FitMediaSize(u"{m}:ISOB6", u"1", u"1")),
       1, 1, 8, 100, 3000, 264, 7},
      // A known size in the other namespace: the size its values give.
      {ScalingTicket(u"{m}:FitToPaper", u"", FitMediaSize(u"{k}:ISOB6", u"160000", u"220000")), 1, 1, 3, 100, 3000,
       256, 1600},
      {ScalingTicket(u"{m}:FitToPaper", u"", FitMediaSize(u"", u"100", u"220000")), 1, 1, 3, 100, 3000, 256, 699},
      // An unknown mode reads nothing: the defaults, as without PageScaling.
      {ScalingTicket(u"{k}:Stretch", Integer(u"Scale", u"300")), 0, 1, 3, 100, 3000, 1, 7},
  };
  for (const Row& r : rows) {
    dm = NewDevMode();
    // The starting values differ from the defaults where a reset has to show: alignment 5 must
    // become 3 and offset -4 must become 3000. The width 7 is a marker that must survive unless
    // the ticket gives a custom size.
    dm.priv.Scaling = 2;
    dm.priv.ScalingFitType = 1;
    dm.priv.ScalingAlignment = 5;
    dm.priv.ScalingSize = 150;
    dm.priv.ScalingOffsetX = -4;
    dm.priv.FitPaperSize_NT = 9;
    dm.priv.FitCustomWidth = 7;
    // Narrowing each character is enough here because the ticket texts are plain ASCII.
    SCOPED_TRACE(std::string(r.body.begin(), r.body.end()));
    ASSERT_EQ(ToDevMode(handler, Ticket(r.body)), S_OK);
    EXPECT_EQ(dm.priv.Scaling, r.scaling);
    EXPECT_EQ(dm.priv.ScalingFitType, r.fitType);
    EXPECT_EQ(dm.priv.ScalingAlignment, r.alignment);
    EXPECT_EQ(dm.priv.ScalingSize, r.size);
    EXPECT_EQ(dm.priv.ScalingOffsetX, r.offsetX);
    EXPECT_EQ(dm.priv.FitPaperSize_NT, r.fitPaper);
    EXPECT_EQ(dm.priv.FitCustomWidth, r.fitWidth);
  }
}

TEST_F(ScalingTest, OutOfRangeRecords) {
  auto doc = Ticket(ScalingTicket(u"{k}:None"));
  CXDPrintTicket ticket(kMakerKeywordsNamespace, doc);
  PTScalingSettings s;
  // This bad mode is meant to stay in s through the next two calls: the setter must refuse it, and
  // reading a ticket without scaling must not pass it off as a result.
  s.mode = 7;
  EXPECT_EQ(ticket.SetPageScaling(&s), E_INVALIDARG);
  CXDPrintTicket empty(kMakerKeywordsNamespace, Ticket());
  EXPECT_EQ(empty.GetPageScaling(&s), E_FAIL);  // nothing read brings the mode into range
  // A ticket that does hold the feature overwrites the bad mode, which leaves s valid for the
  // alignment check.
  EXPECT_EQ(ticket.GetPageScaling(&s), S_OK);
  EXPECT_EQ(s.mode, kScalingNone);
  // The nine alignments run from 0 to 8, so 9 is the first value outside.
  s.alignment = 9;
  EXPECT_EQ(ticket.SetPageScaling(&s), E_INVALIDARG);
  // The refused calls must leave the ticket's own PageScaling in place, neither removed nor
  // doubled.
  EXPECT_EQ(Count(doc, kScaling), 1u);
}

TEST_F(ScalingTest, Capabilities) {
  AddPrinter();
  auto caps = Capabilities();
  ASSERT_EQ(handler.AddCapabilities(printer, nullptr, caps), S_OK);
  std::u16string f = u"/psf:PrintCapabilities/psf:Feature[@name='psk:PageScaling']";
  EXPECT_EQ(One(caps, f + u"/psf:Property[@name='psk:DisplayName']/psf:Value"), u"=Scaling");
  // Compares the order as well as the names, so a new mode has to be added at its place in this
  // list.
  EXPECT_EQ(Select(caps, f + u"/psf:Option"),
            (std::vector<std::u16string>{u"psk:None", u"qnpsk:FitToPaper", u"psk:CustomSquare",
                                         u"psk:FitApplicationBleedSizeToPageImageableSize",
                                         u"psk:FitApplicationContentSizeToPageImageableSize",
                                         u"psk:FitApplicationMediaSizeToPageImageableSize",
                                         u"psk:FitApplicationMediaSizeToPageMediaSize"}));
  // Only the maker's own option carries a display name; the psk options have none.
  EXPECT_EQ(Select(caps, f + u"/psf:Option/psf:Property[@name='psk:DisplayName']/psf:Value"),
            std::vector<std::u16string>{u"=Fit to Paper Size"});
  EXPECT_EQ(Select(caps, f + u"/psf:Option[@name='psk:CustomSquare']/psf:ScoredProperty/psf:ParameterRef"),
            (std::vector<std::u16string>{u"psk:PageScalingOffsetWidth", u"psk:PageScalingOffsetHeight",
                                         u"psk:PageScalingScale"}));
  // In XPath != needs the attribute to exist, so this counts options constrained by something
  // other than None and passes over those with no constrained attribute.
  EXPECT_EQ(Count(caps, f + u"//psf:Option[@constrained!='psk:None']"), 0u);
  EXPECT_EQ(Count(caps, f + u"/psf:Feature[@name='psk:ScaleOffsetAlignment']/psf:Option"), 9u);
  // Only sizes printed as they are can be fitted to (not A3, JIS B4, Tabloid
  // nor the unoffered JIS B6), then the custom size.
  std::u16string fit = f + u"/psf:Feature[@name='qnpsk:FitMediaSize']/psf:Option";
  auto sizes = Select(caps, fit);
  // ASSERT guards front() and back() below, which are undefined on an empty vector.
  ASSERT_EQ(sizes.size(), 25u);
  EXPECT_EQ(sizes.front(), u"psk:ISOA4");
  EXPECT_EQ(sizes.back(), u"psk:CustomMediaSize");
  EXPECT_EQ(Count(caps, fit + u"[@name='psk:ISOA3']"), 0u);
  EXPECT_EQ(Select(caps, fit + u"[@name='psk:CustomMediaSize']/psf:ScoredProperty/psf:ParameterRef"),
            (std::vector<std::u16string>{u"qnpsk:PageScalingFitMediaSizeWidth",
                                         u"qnpsk:PageScalingFitMediaSizeHeight"}));
  // The definitions stand at the root, and each ParameterRef checked above must have its match
  // here.
  EXPECT_EQ(Select(caps, u"/psf:PrintCapabilities/psf:ParameterDef"),
            (std::vector<std::u16string>{u"psk:PageScalingOffsetWidth", u"psk:PageScalingOffsetHeight",
                                         u"psk:PageScalingScale", u"qnpsk:PageScalingFitMediaSizeWidth",
                                         u"qnpsk:PageScalingFitMediaSizeHeight"}));
  EXPECT_EQ(One(caps, u"//psf:ParameterDef[@name='psk:PageScalingScale']/psf:Property[@name='psf:DefaultValue']/"
                      u"psf:Value"),
            u"=100");
}

// Under the layout lock every choice but the record's is the administrator's
// and each parameter is fixed at the record's value.
TEST_F(ScalingTest, LockedCapabilities) {
  auto caps = Capabilities();
  CXDPrintCapabilities accessor(kMakerKeywordsNamespace, caps);
  // The settings go straight to the accessor, so no printer or lock record is involved. The TRUE
  // passed below is the lock, and s is the record whose choices stay open.
  PTScalingSettings s;
  s.mode = kScalingCustomSquare;
  s.scale = 150;
  s.alignment = 0;
  ASSERT_EQ(s.fitMediaSize.SelectByName(u"ISOA5"), S_OK);
  ASSERT_EQ(accessor.AddPageScaling(TRUE, &s), S_OK);
  std::u16string f = u"/psf:PrintCapabilities/psf:Feature[@name='psk:PageScaling']";
  EXPECT_EQ(Select(caps, f + u"/psf:Option[@constrained='psk:None']"),
            std::vector<std::u16string>{u"psk:CustomSquare"});
  // With // the nested features count too: one open option each for scaling, alignment and paper.
  // Alignment 0 is BottomCenter.
  EXPECT_EQ(Select(caps, f + u"//psf:Option[@constrained='psk:None']"),
            (std::vector<std::u16string>{u"psk:CustomSquare", u"psk:BottomCenter", u"psk:ISOA5"}));
  std::u16string scale = u"//psf:ParameterDef[@name='psk:PageScalingScale']/psf:Property[@name='psf:";
  // Default, minimum and maximum all equal 150, so the range holds that single value.
  for (const char16_t* p : {u"DefaultValue", u"MinValue", u"MaxValue"})
    EXPECT_EQ(One(caps, scale + p + u"']/psf:Value"), u"=150");
  // The custom size's parameters are pinned as well, at the measures of the chosen paper: A5 is
  // 210 mm high, so 210000 microns.
  EXPECT_EQ(One(caps, u"//psf:ParameterDef[@name='qnpsk:PageScalingFitMediaSizeHeight']/"
                      u"psf:Property[@name='psf:MaxValue']/psf:Value"),
            u"=210000");
}

// The same lock, reached through the handler: mode 2 and size 150 have to come from the printer's
// default DEVMODE, since no settings are passed in.
TEST_F(ScalingTest, CapabilitiesUnderTheLayoutLock) {
  DRVDEVMODE def = NewDevMode();
  def.priv.Scaling = 2;
  def.priv.ScalingSize = 150;
  AddPrinter(&def);
  LockLayout();
  auto caps = Capabilities();
  ASSERT_EQ(handler.AddCapabilities(printer, nullptr, caps), S_OK);
  EXPECT_EQ(Select(caps, std::u16string(kScaling) + u"/psf:Option[@constrained='psk:None']"),
            std::vector<std::u16string>{u"psk:CustomSquare"});
  EXPECT_EQ(One(caps, u"//psf:ParameterDef[@name='psk:PageScalingScale']/psf:Property[@name='psf:MinValue']/"
                      u"psf:Value"),
            u"=150");
}

// The printer's default DEVMODE counts only when it is the driver's own.
TEST_F(ScalingTest, PrinterDefaultMustBeComplete) {
  DRVDEVMODE def = NewDevMode();
  def.priv.Scaling = 2;
  def.priv.ScalingSize = 200;
  AddPrinter(&def);
  PTScalingSettings s;
  handler.ReadPrinterDefault(printer, &s);
  EXPECT_EQ(s.mode, kScalingCustomSquare);
  EXPECT_EQ(s.scale, 200);

  // A nonzero PrivReserved is enough to disqualify the whole DEVMODE: mode 2 and scale 200 are
  // still in it, yet the read below must give None and 100.
  def.priv.PrivReserved = 1;
  PRINTER_INFO_8W info{&def.dm};
  // Level 8 replaces the printer's global default DEVMODE. If this failed, the earlier default
  // would still be read, so the test stops here.
  ASSERT_TRUE(SetPrinterW(printer, 8, reinterpret_cast<LPBYTE>(&info), 0));
  // A new record, so that values from the first read cannot be mistaken for results of the second.
  PTScalingSettings t;
  handler.ReadPrinterDefault(printer, &t);
  EXPECT_EQ(t.mode, kScalingNone);
  EXPECT_EQ(t.scale, 100);
}

}  // namespace
