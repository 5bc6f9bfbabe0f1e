/*
 * Tests the sequences that CXDFeatureHandlerT runs around a handler's own conversions between
 * DEVMODE, settings record and ticket. CNapHandler supplies small conversions for a single number
 * and logs each one, so a test can compare both the outcome and the steps taken. Going to the
 * DEVMODE reads the DEVMODE, then the ticket, then writes; going to the ticket reads the DEVMODE
 * and writes the ticket. The fixture sets the log and the planned failures to nothing, and tests
 * change failStep, failAt and addResult to make a chosen step fail.
 */
#include <string>
#include <vector>

#include "printschema/featurehandler.h"
#include "test_util.h"

namespace {

using namespace pstest;

// A record with a documented default, and a handler that maps it to the
// sleep-time word of the private DEVMODE and to the maker feature "Nap" of
// a ticket, logging each step it is asked for.
struct PTNapSettings {
  LONG minutes = 5;
};

// The overrides are the points where the base class calls into a handler. The ones that convert
// log through Step, and AddCapabilities logs inside its callback.
class CNapHandler : public CXDFeatureHandlerT<PTNapSettings> {
 public:
  explicit CNapHandler(LPCWSTR makerNamespace) : CXDFeatureHandlerT(makerNamespace) {}
  std::vector<std::string> steps;
  // Works together with failStep: Step returns this value for the step of that name and S_OK for
  // the others.
  HRESULT failAt = S_OK;
  std::string failStep;
  // E_ABORT is thrown as an exception and other values are returned, so one member covers both
  // ways to fail.
  HRESULT addResult = S_OK;

  HRESULT AddCapabilities(HANDLE, IXMLDOMDocument2*, IXMLDOMDocument2* capabilities) override {
    return AddToCapabilities(capabilities, [&](CXDPrintCapabilities& caps) -> HRESULT {
      // Logged within the callback, so the log shows whether the base class got as far as calling
      // it.
      steps.push_back("add");
      if (addResult == E_ABORT) throw CXDException(E_ABORT);
      CComPtr<IXMLDOMElement> feature;
      HRESULT hr = caps.AddPickOneFeature(TRUE, u"Nap", nullptr, &feature);
      return FAILED(hr) ? hr : addResult;
    });
  }
  HRESULT DevModeToSettings(HANDLE, DEVMODEW*, ULONG, PRIVDEVMODE* priv, ULONG, PTNapSettings* s) override {
    s->minutes = priv->SleepTime;
    return Step("devmode->settings");
  }
  HRESULT TicketToSettings(IXMLDOMDocument2* ticket, PTNapSettings* s) override {
    // The planned failure comes before the ticket is opened, so the record is left untouched.
    if (FAILED(Step("ticket->settings"))) return failAt;
    return ReadTicket(ticket, s, [](CXDPrintTicket& t, PTNapSettings& r) -> HRESULT {
      CComBSTR option;
      BOOL maker = FALSE;
      HRESULT hr = t.GetOptionName(TRUE, u"Nap", &option.m_str, &maker);
      if (FAILED(hr)) return hr;
      // The option name arrives without its prefix, as "M3" for example, so + 1 skips just the
      // letter and leaves "3" to be parsed. A missing option has already returned its failure
      // above, and ReadTicket decides what becomes of that.
      return XDParseDecimal(option.m_str + 1, &r.minutes);  // options "M<minutes>"
    });
  }
  HRESULT SettingsToDevMode(HANDLE, PTNapSettings* s, DEVMODEW*, ULONG, PRIVDEVMODE* priv, ULONG) override {
    priv->SleepTime = static_cast<WORD>(s->minutes);
    return Step("settings->devmode");
  }
  HRESULT SettingsToTicket(PTNapSettings* s, IXMLDOMDocument2* ticket) override {
    if (FAILED(Step("settings->ticket"))) return failAt;
    return WriteTicket(s, ticket, [](CXDPrintTicket& t, PTNapSettings& r) -> HRESULT {
      CComPtr<IXMLDOMNode> root;
      HRESULT hr = t.SelectRoot(&root);
      // A result that is a success but not S_OK means there is no root to append to, and is turned
      // into a failure.
      if (hr != S_OK) return FAILED(hr) ? hr : E_FAIL;
      // The old group goes first, or the ticket would hold two Nap features. Its result is not
      // needed, since having none to remove is fine too.
      t.RemoveFeature(TRUE, u"Nap");
      CComPtr<IXMLDOMElement> feature, option;
      std::u16string name(u"M");
      // Writes a single digit, so a value comes back unchanged only from 0 to 9; 13 would be
      // written as "M3".
      name += static_cast<char16_t>(u'0' + r.minutes % 10);
      hr = t.SetFeatureOption(TRUE, u"Nap", TRUE, name.c_str(), &feature, &option);
      return FAILED(hr) ? hr : root->appendChild(feature, nullptr);
    });
  }

 private:
  HRESULT Step(const char* name) {
    // The step is logged before it can fail, so a failing step is the last entry of the log.
    steps.push_back(name);
    return failStep == name ? failAt : S_OK;
  }
};

class FeatureHandler : public ::testing::Test {
 protected:
  FeatureHandler() : handler(kMakerKeywordsNamespace), ticket(LoadDoc(Ticket(kUsual))) {
    // Differs from the record's default of 5, so a test can tell a value kept from the DEVMODE
    // from one that was never read.
    devmode.priv.SleepTime = 7;
  }
  // The defaults are sizes the handler accepts; a test replaces one of them to have the call
  // refused.
  HRESULT ToDevMode(ULONG dmSize = 220, ULONG extra = 3784) {
    return handler.TicketToDevMode(nullptr, ticket, dmSize, &devmode.dm, extra, &devmode.priv);
  }
  CNapHandler handler;
  CComPtr<IXMLDOMDocument2> ticket;
  DRVDEVMODE devmode{};
};

TEST_F(FeatureHandler, TicketToDevModeChecksThenRunsThreeSteps) {
  // Null pointers give E_POINTER and sizes that are too small give E_INVALIDARG. The empty log
  // afterwards proves that no conversion ran for them.
  EXPECT_EQ(handler.TicketToDevMode(nullptr, ticket, 220, nullptr, 3784, &devmode.priv), E_POINTER);
  EXPECT_EQ(handler.TicketToDevMode(nullptr, ticket, 220, &devmode.dm, 3784, nullptr), E_POINTER);
  EXPECT_EQ(handler.TicketToDevMode(nullptr, nullptr, 220, &devmode.dm, 3784, &devmode.priv), E_POINTER);
  EXPECT_EQ(ToDevMode(219), E_INVALIDARG);
  EXPECT_EQ(ToDevMode(220, 0), E_INVALIDARG);
  EXPECT_TRUE(handler.steps.empty());

  // The ticket lacks the group: the DEVMODE keeps its value.
  EXPECT_EQ(ToDevMode(), S_OK);
  EXPECT_EQ(handler.steps, (std::vector<std::string>{"devmode->settings", "ticket->settings", "settings->devmode"}));
  EXPECT_EQ(devmode.priv.SleepTime, 7);

  // A failing step ends the sequence with its result.
  handler.steps.clear();
  handler.failStep = "ticket->settings";
  handler.failAt = E_ABORT;
  EXPECT_EQ(ToDevMode(), E_ABORT);
  // The write step is missing from the log, so a failure on the ticket leaves the DEVMODE as it
  // was.
  EXPECT_EQ(handler.steps, (std::vector<std::string>{"devmode->settings", "ticket->settings"}));
}

TEST_F(FeatureHandler, DevModeToTicketAndBack) {
  devmode.priv.SleepTime = 3;
  EXPECT_EQ(handler.DevModeToTicket(nullptr, 219, &devmode.dm, 3784, &devmode.priv, ticket), E_INVALIDARG);
  EXPECT_EQ(handler.DevModeToTicket(nullptr, 220, &devmode.dm, 3784, &devmode.priv, nullptr), E_POINTER);
  ASSERT_EQ(handler.DevModeToTicket(nullptr, 220, &devmode.dm, 3784, &devmode.priv, ticket), S_OK);
  // The ticket is written from the DEVMODE alone, never read first.
  EXPECT_EQ(handler.steps, (std::vector<std::string>{"devmode->settings", "settings->ticket"}));
  // The 9 replaces the 3 just written to the ticket, so finding 3 again proves that it came from
  // the ticket.
  devmode.priv.SleepTime = 9;
  EXPECT_EQ(ToDevMode(), S_OK);
  EXPECT_EQ(devmode.priv.SleepTime, 3);  // the ticket's value wins
}

TEST_F(FeatureHandler, ReadFailuresAndExceptionsBecomeResults) {
  // A number too large for 32 bits is a bad value, not a missing one.
  auto big = LoadDoc(Ticket(kUsual, u"<{f}:PrintTicket xmlns:{f}=\"{F}\" xmlns:{m}=\"{M}\">"
                                    u"<{f}:Feature name=\"{m}:Nap\"><{f}:Option name=\"{m}:M99999999999\"/></{f}:Feature>"
                                    u"</{f}:PrintTicket>"));
  // 99999999999 is beyond 2147483647. The error ends the sequence before the write step, so the 7
  // stays, whereas a missing feature lets the sequence go on.
  EXPECT_EQ(handler.TicketToDevMode(nullptr, big, 220, &devmode.dm, 3784, &devmode.priv), XD_E_NUMBER_OVERFLOW);
  EXPECT_EQ(devmode.priv.SleepTime, 7);
  // A document that is no ticket: the accessor's construction failure.
  auto notTicket = LoadDoc(u"<a/>");
  EXPECT_EQ(handler.TicketToDevMode(nullptr, notTicket, 220, &devmode.dm, 3784, &devmode.priv), E_FAIL);
}

TEST_F(FeatureHandler, DefaultValidationAndCapabilities) {
  // The default validation reports its own success code for a ticket without conflicts, not S_OK,
  // so callers should not compare with S_OK.
  EXPECT_EQ(handler.ValidateTicket(nullptr, ticket), S_PT_NO_CONFLICT);
  EXPECT_EQ(handler.ValidateTicket(nullptr, nullptr), E_POINTER);

  auto caps = LoadDoc(Fill(u"<psf:PrintCapabilities xmlns:psf=\"{F}\" xmlns:psk=\"{K}\" xmlns:qnpsk=\"{M}\"/>",
                           {{u"F", kPrintSchemaFrameworkNamespace}, {u"K", kPrintSchemaKeywordsNamespace},
                            {u"M", kMakerKeywordsNamespace}}));
  EXPECT_EQ(handler.AddCapabilities(nullptr, nullptr, nullptr), E_POINTER);
  handler.addResult = E_FAIL;  // an add that fails without an exception does not stop the provider
  EXPECT_EQ(handler.AddCapabilities(nullptr, nullptr, caps), S_OK);
  handler.addResult = E_ABORT;  // thrown: its HRESULT
  EXPECT_EQ(handler.AddCapabilities(nullptr, nullptr, caps), E_ABORT);
  // Two entries for three calls: the one with the null document was refused before the callback.
  EXPECT_EQ(handler.steps, (std::vector<std::string>{"add", "add"}));
  auto notCaps = LoadDoc(u"<a/>");
  EXPECT_EQ(handler.AddCapabilities(nullptr, nullptr, notCaps), E_FAIL);
}

}  // namespace
