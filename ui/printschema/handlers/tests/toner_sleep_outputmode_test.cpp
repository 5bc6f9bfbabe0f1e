/*
 * These tests drive three handlers that carry printer settings between the private DEVMODE part
 * and a PrintTicket: toner save, sleep time and special output mode. A case seeds dm.priv and lets
 * ToTicket rewrite a ticket, or builds a ticket and lets ToDevMode store it, then checks the
 * result by XPath or by field. The helpers build ticket bodies from placeholders such as {m} and
 * {k}, which show up in the results as the prefixes qnpsk and psk. Table rows share one dm, so the
 * loops set the fields again on each pass.
 */
#include "handler_test.h"
#include "printschema/sleeptime_handler.h"
#include "printschema/outputmode_handler.h"
#include "printschema/tonersave_handler.h"

namespace {

using namespace handlertest;

// The feature name gets the maker's prefix here, while the option brings its own, so a row can
// choose between {m}:On and {k}:On to test which prefix the handler accepts.
std::u16string Feature(const std::u16string& name, const std::u16string& option) {
  return u"<{f}:Feature name=\"{m}:" + name + u"\"><{f}:Option name=\"" + option + u"\"/></{f}:Feature>";
}
// The feature is matched at any depth, but the option must be its direct child. The result is the
// option's qualified name, for example qnpsk:Off.
std::u16string Option(IXMLDOMDocument2* ticket, const std::u16string& feature) {
  return One(ticket, u"//psf:Feature[@name='qnpsk:" + feature + u"']/psf:Option");
}

// ---- toner save -------------------------------------------------------------------------------

class TonerSaveTest : public HandlerTest {
 protected:
  CTonerSaveHandler handler{kMakerKeywordsNamespace};
};

TEST_F(TonerSaveTest, Conversions) {
  dm.priv.ImproveGray = 2;  // neither 0 nor 1: Off
  dm.priv.EnhanceBlack = 1;
  dm.priv.Economy = 1;
  // The ticket starts with On for the grey switch and without the other two features, so the
  // checks show both an option being replaced and features being added.
  auto ticket = Ticket(Feature(u"PageImproveGrayColor", u"{m}:On"));
  ASSERT_EQ(ToTicket(handler, ticket), S_OK);
  EXPECT_EQ(Option(ticket, u"PageImproveGrayColor"), u"qnpsk:Off");
  EXPECT_EQ(Option(ticket, u"PageEnhanceBlackPrinting"), u"qnpsk:On");
  EXPECT_EQ(Option(ticket, u"JobTonerSaveMode"), u"qnpsk:On");

  // A feature in the ticket wins over the DEVMODE, and one that is absent falls back to the
  // DEVMODE's value after it is normalised. With the start values 2, 1 and 0x0100 an empty ticket
  // therefore stores 0, 1 and 0, since only 1 counts as On.
  const struct {
    std::u16string body;
    BYTE gray, black;
    WORD economy;  // from 2, 1 and 0x0100
  } rows[] = {
      {u"", 0, 1, 0},  // the DEVMODE's switches; an out-of-range one becomes Off
      {Feature(u"JobTonerSaveMode", u"{m}:On") + Feature(u"PageImproveGrayColor", u"{m}:On"), 1, 1, 1},
      {Feature(u"JobTonerSaveMode", u"{k}:On"), 0, 1, 0},  // the standard prefix does not count
      {Feature(u"PageEnhanceBlackPrinting", u"{m}:Off"), 0, 0, 0},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(std::string(r.body.begin(), r.body.end()));
    // The previous row's conversion has already stored its results in dm, so the start values must
    // be put back before each call.
    dm.priv.ImproveGray = 2;
    dm.priv.EnhanceBlack = 1;
    dm.priv.Economy = 0x0100;
    ASSERT_EQ(ToDevMode(handler, Ticket(r.body)), S_OK);
    EXPECT_EQ(dm.priv.ImproveGray, r.gray);
    EXPECT_EQ(dm.priv.EnhanceBlack, r.black);
    EXPECT_EQ(dm.priv.Economy, r.economy);
  }
}

TEST_F(TonerSaveTest, CapabilitiesAndValidation) {
  auto caps = Capabilities();
  ASSERT_EQ(handler.AddCapabilities(printer, nullptr, caps), S_OK);
  EXPECT_EQ(Select(caps, u"/psf:PrintCapabilities/psf:Feature"),
            (std::vector<std::u16string>{u"qnpsk:PageImproveGrayColor", u"qnpsk:PageEnhanceBlackPrinting",
                                         u"qnpsk:JobTonerSaveMode"}));
  EXPECT_EQ(Select(caps, u"//psf:Feature[@name='qnpsk:JobTonerSaveMode']//psf:Property[@name='psk:DisplayName']/psf:Value"),
            (std::vector<std::u16string>{u"=Toner Save Mode", u"=OFF", u"=on"}));
  // An option the handler does not know is no conflict: validation leaves it in the ticket as it
  // was.
  auto ticket = Ticket(Feature(u"JobTonerSaveMode", u"{k}:Maybe"));
  EXPECT_EQ(handler.ValidateTicket(printer, ticket), S_PT_NO_CONFLICT);
  EXPECT_EQ(Option(ticket, u"JobTonerSaveMode"), u"psk:Maybe");
}

// ---- sleep time -------------------------------------------------------------------------------

std::u16string Minutes(const std::u16string& value) {
  // The value is passed as text, so a row can also give numbers that do not fit the DEVMODE's
  // WORD, such as 70000 or -3.
  return u"<{f}:ParameterInit name=\"{m}:JobSleepTimeManualTime\"><{f}:Value {i}:type=\"{d}:integer\">" + value +
         u"</{f}:Value></{f}:ParameterInit>";
}
const char16_t kMinutes[] = u"//psf:ParameterInit[@name='qnpsk:JobSleepTimeManualTime']/psf:Value";

class SleepTimeTest : public HandlerTest {
 protected:
  void SetUp() override {
    HandlerTest::SetUp();
    AddPrinter();
  }
  CJobSleepTimeHandler handler{kMakerKeywordsNamespace};
};

TEST_F(SleepTimeTest, DevModeToTicket) {
  // The low four bits of SleepMode choose the option: 0x30 gives Auto, 0x31 PrinterDefault, 0x02
  // Off and 0x03 Manual, while the unknown 5 reads as PrinterDefault. A time of 300 comes out as
  // 5, whereas 240, 7 and 0 are written as they are.
  const struct {
    DWORD sleepMode;
    WORD time;
    const char16_t* option;
    const char16_t* minutes;
  } rows[] = {{0x30, 10, u"qnpsk:Auto", u"=10"},      {0x31, 240, u"qnpsk:PrinterDefault", u"=240"},
              {0x02, 0, u"qnpsk:Off", u"=0"},         {0x03, 300, u"qnpsk:Manual", u"=5"},
              {0x05, 7, u"qnpsk:PrinterDefault", u"=7"}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.sleepMode);
    dm.priv.SleepMode = r.sleepMode;
    dm.priv.SleepTime = r.time;
    // The ticket already holds Off and 99 minutes, so a handler that only added missing elements
    // would fail the rows.
    auto ticket = Ticket(Feature(u"JobSleepTime", u"{m}:Off") + Minutes(u"99"));
    ASSERT_EQ(ToTicket(handler, ticket), S_OK);
    EXPECT_EQ(Option(ticket, u"JobSleepTime"), r.option);
    EXPECT_EQ(One(ticket, kMinutes), r.minutes);
  }
}

TEST_F(SleepTimeTest, TicketToDevMode) {
  // Only the low four bits of SleepMode are replaced: from 0xA5, Manual gives 0xA3 and keeps the
  // 0xA0. Without minutes in the ticket the time stays 7. Minutes outside a WORD are clamped, so
  // 70000 becomes 65535 and -3 becomes 0.
  const struct {
    std::u16string body;
    DWORD sleepMode;  // from 0xA5
    WORD time;        // from 7
  } rows[] = {
      {u"", 0xA1, 7},  // low bits 5 read as PrinterDefault, written as 1
      {Feature(u"JobSleepTime", u"{m}:Manual") + Minutes(u"300"), 0xA3, 300},  // no range check on this road
      {Feature(u"JobSleepTime", u"{m}:Off"), 0xA2, 7},
      {Feature(u"JobSleepTime", u"{k}:Auto"), 0xA1, 7},  // only the maker's option counts
      {Minutes(u"70000"), 0xA1, 65535},
      {Minutes(u"-3"), 0xA1, 0},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(std::string(r.body.begin(), r.body.end()));
    dm.priv.SleepMode = 0xA5;
    dm.priv.SleepTime = 7;
    ASSERT_EQ(ToDevMode(handler, Ticket(r.body)), S_OK);
    EXPECT_EQ(dm.priv.SleepMode, r.sleepMode);
    EXPECT_EQ(dm.priv.SleepTime, r.time);
  }
}

TEST_F(SleepTimeTest, NoSleepTimeOnDeviceTypeOne) {
  auto caps = Capabilities();
  ASSERT_EQ(handler.AddCapabilities(printer, nullptr, caps), S_OK);
  EXPECT_EQ(Select(caps, u"//psf:Feature[@name='qnpsk:JobSleepTime']/psf:Option"),
            (std::vector<std::u16string>{u"qnpsk:Auto", u"qnpsk:PrinterDefault", u"qnpsk:Manual", u"qnpsk:Off"}));
  EXPECT_EQ(Select(caps, u"//psf:ParameterDef[@name='qnpsk:JobSleepTimeManualTime']/psf:Property/psf:Value"),
            (std::vector<std::u16string>{u"=xsd:integer", u"=5", u"=240", u"=0", u"=psk:Conditional", u"=minutes",
                                         u"=1"}));

  // The same handler object is used before and after this change, so the device type has to be
  // looked up at each call and not kept from the first one.
  SetPrinterDword(u"DeviceType", 1);
  auto none = Capabilities();
  ASSERT_EQ(handler.AddCapabilities(printer, nullptr, none), S_OK);
  EXPECT_EQ(Count(none, u"/psf:PrintCapabilities/*"), 0u);
  // The ticket comes in with both elements, so the count of zero proves that ToTicket removes them
  // and does not merely skip writing.
  auto ticket = Ticket(Feature(u"JobSleepTime", u"{m}:Off") + Minutes(u"9"));
  ASSERT_EQ(ToTicket(handler, ticket), S_OK);
  EXPECT_EQ(Count(ticket, u"/psf:PrintTicket/*"), 0u);
  // A ticket that carries one still sets the DEVMODE.
  ASSERT_EQ(ToDevMode(handler, Ticket(Feature(u"JobSleepTime", u"{m}:Manual") + Minutes(u"30"))), S_OK);
  // The mask picks out the option bits; this test never sets the upper bits and so makes no claim
  // about them.
  EXPECT_EQ(dm.priv.SleepMode & 0xF, 3u);
  EXPECT_EQ(dm.priv.SleepTime, 30);
}

// ---- special output mode ----------------------------------------------------------------------

std::u16string ModeData(const std::u16string& inner) {
  return u"<{f}:Property name=\"{m}:SpecialOutputModeData\">" + inner + u"</{f}:Property>";
}
std::u16string Mode(const std::u16string& name) {
  return u"<{f}:Property name=\"{m}:SpecialOutputMode\"><{f}:Value {i}:type=\"{d}:string\">" + name +
         u"</{f}:Value></{f}:Property>";
}

class SpecialOutputTest : public HandlerTest {
 protected:
  CSpecialOutputModeHandler handler{kMakerKeywordsNamespace};
};

TEST_F(SpecialOutputTest, Conversions) {
  // Modes 0 and 5 have no name. Because the ticket starts with QueryModel, the empty result shows
  // that the old value is gone as well.
  const struct {
    BYTE mode;
    const char16_t* written;
  } out[] = {{1, u"=PrintSettings"}, {4, u"=QueryCalibration"}, {0, u""}, {5, u""}};
  for (const auto& r : out) {
    dm.priv.SpecialOutputMode = r.mode;
    auto ticket = Ticket(ModeData(Mode(u"QueryModel")));
    ASSERT_EQ(ToTicket(handler, ticket), S_OK);
    EXPECT_EQ(One(ticket, u"//psf:Property[@name='qnpsk:SpecialOutputModeData']/psf:Property/psf:Value"), r.written)
        << int(r.mode);
  }

  // The container decides what a missing mode means. Without it the mode is reset to 0; with it,
  // an absent or unknown name keeps the 3 that was there. Names are case-sensitive, so querymodel
  // counts as unknown.
  const struct {
    std::u16string body;
    BYTE mode;  // from 3
  } in[] = {
      {u"", 0},  // no SpecialOutputModeData: mode 0
      {ModeData(Mode(u"QueryModel")), 2},
      {ModeData(u""), 3},
      {ModeData(Mode(u"querymodel")), 3},
      {ModeData(u"") + Mode(u"PrintSettings"), 1},  // found anywhere
  };
  for (const auto& r : in) {
    SCOPED_TRACE(std::string(r.body.begin(), r.body.end()));
    dm.priv.SpecialOutputMode = 3;
    ASSERT_EQ(ToDevMode(handler, Ticket(r.body)), S_OK);
    EXPECT_EQ(dm.priv.SpecialOutputMode, r.mode);
  }

  // This setting is not advertised: the call succeeds and adds nothing below the root.
  auto caps = Capabilities();
  ASSERT_EQ(handler.AddCapabilities(printer, nullptr, caps), S_OK);
  EXPECT_EQ(Count(caps, u"/psf:PrintCapabilities/*"), 0u);
}

}  // namespace
