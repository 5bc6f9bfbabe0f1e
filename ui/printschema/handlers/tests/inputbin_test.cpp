/*
 * Checks how the paper source moves between the DEVMODE and a print ticket, and which trays the
 * printer's capabilities list. Each conversion test walks a table of rows, fills the fixture's
 * shared dm, runs the one handler and compares names or fields. Since dm outlives a row, every row
 * first sets all four tray fields again. The capabilities test instead changes printer settings
 * step by step, each step building on the one before.
 */
#include "handler_test.h"
#include "printschema/inputbin_handler.h"

namespace {

using namespace handlertest;

// An empty name leaves its feature out entirely, which is how a row tests a missing bin. The names
// carry their own prefix, so a row can also pair a bin with the wrong namespace.
std::u16string BinTicket(const std::u16string& first, const std::u16string& second) {
  std::u16string body;
  if (!first.empty())
    body += u"<{f}:Feature name=\"{k}:PageInputBin\"><{f}:Option name=\"" + first + u"\"/></{f}:Feature>";
  if (!second.empty())
    body += u"<{f}:Feature name=\"{m}:JobInput2ndBin\"><{f}:Option name=\"" + second + u"\"/></{f}:Feature>";
  return body;
}

class InputBinTest : public HandlerTest {
 protected:
  CInputBinHandler handler{kMakerKeywordsNamespace};
};

TEST_F(InputBinTest, DevModeToTicket) {
  // TraySeparateMode decides which field names the first bin. With 0, source 4 gives Manual
  // although tray is 1, and the second bin reads SameTray whatever AnotherTray holds. With 1, tray
  // 1 gives Tray1 and AnotherTray 258 gives MPTray.
  const struct {
    SHORT source, tray, another;
    BYTE separate;
    const char16_t* first;
    const char16_t* second;
  } rows[] = {
      {4, 1, 258, 0, u"psk:Manual", u"qnpsk:SameTray"},
      {4, 1, 258, 1, u"qnpsk:Tray1", u"qnpsk:MPTray"},
      {7, 2, 4, 1, u"qnpsk:Tray2", u"psk:Manual"},
      {15, 7, 7, 0, u"psk:AutoSelect", u"qnpsk:SameTray"},  // an unknown code
  };
  for (const auto& r : rows) {
    dm.dm.dmDefaultSource = r.source;
    dm.priv.tray = r.tray;
    dm.priv.AnotherTray = r.another;
    dm.priv.TraySeparateMode = r.separate;
    // Both features start as Manual, so a feature the handler failed to replace shows up in the
    // rows that expect another bin.
    auto ticket = Ticket(BinTicket(u"psk:Manual", u"psk:Manual"));
    ASSERT_EQ(ToTicket(handler, ticket), S_OK);
    EXPECT_EQ(One(ticket, u"//psf:Feature[@name='psk:PageInputBin']/psf:Option"), r.first);
    EXPECT_EQ(One(ticket, u"//psf:Feature[@name='qnpsk:JobInput2ndBin']/psf:Option"), r.second);
  }
}

TEST_F(InputBinTest, TicketToDevMode) {
  // Separate mode becomes 1 only when a usable second bin differs from the first. A second bin
  // that is absent or unusable is stored as 7, not left at its old 1.
  const struct {
    std::u16string body;
    SHORT source, tray, another;
    BYTE separate;
  } rows[] = {
      {BinTicket(u"qnpsk:Tray1", u"qnpsk:MPTray"), 1, 1, 258, 1},
      {BinTicket(u"qnpsk:Tray1", u"qnpsk:SameTray"), 1, 1, 7, 0},
      {BinTicket(u"qnpsk:Tray2", u"qnpsk:Tray2"), 2, 2, 2, 0},      // both bins equal
      {BinTicket(u"qnpsk:SameTray", u""), 4, 4, 7, 0},              // not allowed first: kept
      {BinTicket(u"qnpsk:Tray3", u""), 4, 4, 7, 0},                 // not offered: kept
      {BinTicket(u"psk:Tray1", u""), 7, 7, 7, 0},                   // wrong namespace: AutoSelect
      {BinTicket(u"", u"qnpsk:Tray1"), 4, 4, 1, 1},                 // no first bin: the second still read
      {BinTicket(u"psk:Manual", u"psk:MPTray"), 4, 4, 7, 0},        // wrong namespace: SameTray
  };
  for (const auto& r : rows) {
    // Source 4 and tray 1 differ at the start, so the rows that keep the first bin also prove that
    // tray is brought in line with the source: both end as 4.
    dm.dm.dmDefaultSource = 4;
    dm.priv.tray = 1;
    dm.priv.AnotherTray = 1;
    dm.priv.TraySeparateMode = 0;
    SCOPED_TRACE(std::string(r.body.begin(), r.body.end()));
    ASSERT_EQ(ToDevMode(handler, Ticket(r.body)), S_OK);
    EXPECT_EQ(dm.dm.dmDefaultSource, r.source);
    EXPECT_EQ(dm.priv.tray, r.tray);
    EXPECT_EQ(dm.priv.AnotherTray, r.another);
    EXPECT_EQ(dm.priv.TraySeparateMode, r.separate);
  }
}

TEST_F(InputBinTest, CapabilitiesFollowTheOptionalTray) {
  AddPrinter();
  // The names come back in document order, so the comparisons below fix the order of the bins as
  // well as their presence.
  auto options = [&](IXMLDOMDocument2* caps, const char16_t* feature) {
    return Select(caps, std::u16string(u"/psf:PrintCapabilities/psf:Feature[@name='") + feature + u"']/psf:Option");
  };
  auto none = Capabilities();
  ASSERT_EQ(handler.AddCapabilities(printer, nullptr, none), S_OK);
  EXPECT_EQ(options(none, u"psk:PageInputBin"),
            (std::vector<std::u16string>{u"psk:AutoSelect", u"qnpsk:Tray1", u"psk:Manual", u"qnpsk:MPTray"}));
  EXPECT_EQ(options(none, u"qnpsk:JobInput2ndBin"),
            (std::vector<std::u16string>{u"qnpsk:SameTray", u"qnpsk:Tray1", u"psk:Manual", u"qnpsk:MPTray"}));
  EXPECT_EQ(One(none, u"//psf:Feature[@name='qnpsk:JobInput2ndBin']/psf:Property[@name='psk:DisplayName']/psf:Value"),
            u"=Other Pages");

  SetPrinterDword(u"OptionTray", 1);
  auto constrained = Capabilities();
  ASSERT_EQ(handler.AddCapabilities(printer, nullptr, constrained), S_OK);
  // Tray2 is listed twice because the query spans both bin features. With OptionTray at 1 the tray
  // is offered, but marked as blocked by the device settings.
  EXPECT_EQ(Select(constrained, u"//psf:Option[@constrained='psk:DeviceSettings']"),
            (std::vector<std::u16string>{u"qnpsk:Tray2", u"qnpsk:Tray2"}));

  // OptionTray is still 1 here, so ACC is the sole change, and it lifts the constraint in both
  // features.
  SetPrinterDword(u"ACC", 1);
  auto free = Capabilities();
  ASSERT_EQ(handler.AddCapabilities(printer, nullptr, free), S_OK);
  EXPECT_EQ(Count(free, u"//psf:Option[@name='qnpsk:Tray2'][@constrained='psk:None']"), 2u);
  EXPECT_EQ(Count(free, u"//psf:Option[@name='qnpsk:Tray3' or @name='qnpsk:Tray4']"), 0u);
}

}  // namespace
