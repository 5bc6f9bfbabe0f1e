/*
 * Checks the job spooling settings: the Mopy word, the password and the three names, as they pass
 * between DEVMODE, settings object and ticket, and the options offered for a device type. Most
 * tests drive the handler through the ticket; the one for names calls its settings methods
 * directly, since it needs values longer than the DEVMODE fields. The printer's DeviceType can
 * override what the DEVMODE says, so the tests that depend on it set it before calling the
 * handler.
 */
#include <cstring>

#include "handler_test.h"
#include "printschema/jobspooling_handler.h"

namespace {

using namespace handlertest;

const char16_t kFeature[] = u"//psf:Feature[@name='qnpsk:JobSpooling']";
const char16_t kPassword[] =
    u"//psf:Property[@name='qnpsk:JobSpoolingData']/psf:Property[@name='qnpsk:JobSpoolingPassword']/psf:Value";

// A null BSTR counts as an empty string in COM, while building a std::u16string from a null
// pointer is undefined, hence the test.
std::u16string Str(BSTR s) { return s != nullptr ? std::u16string(s) : u""; }
// Looks only at features nested directly in JobSpooling, so an option written at the top level of
// the ticket would not be found.
std::u16string Sub(IXMLDOMDocument2* ticket, const std::u16string& feature) {
  return One(ticket, std::u16string(kFeature) + u"/psf:Feature[@name='qnpsk:" + feature + u"']/psf:Option");
}
// The password is passed as text, which lets a row hold a number that is too long or negative. The
// reprint name brings its own prefix so that a wrong namespace can be tried.
std::u16string SpoolingTicket(const std::u16string& reprint, const std::u16string& password) {
  return u"<{f}:Feature name=\"{m}:JobSpooling\"><{f}:Option name=\"{m}:On\"/>"
         u"<{f}:Feature name=\"{m}:JobSpoolingReprint\"><{f}:Option name=\"" +
         reprint +
         u"\"/></{f}:Feature></{f}:Feature>"
         u"<{f}:Property name=\"{m}:JobSpoolingData\"><{f}:Property name=\"{m}:JobSpoolingPassword\">"
         u"<{f}:Value {i}:type=\"{d}:integer\">" +
         password + u"</{f}:Value></{f}:Property></{f}:Property>";
}

class JobSpoolingTest : public HandlerTest {
 protected:
  void SetUp() override {
    HandlerTest::SetUp();
    AddPrinter();
  }
  CJobSpoolingHandler handler{kMakerKeywordsNamespace};
};

TEST_F(JobSpoolingTest, DevModeToTicket) {
  // The rows show how Mopy splits up: 0x100 turns spooling on, 0x200 turns the system name off,
  // and a low byte of 3 means secure print. So 0x301 is on, without the system name, and of the
  // other kind. The third row is secure print but switched off, and then no password is written.
  const struct {
    WORD mopy;
    DWORD deviceType;
    const char16_t* spooling;
    const char16_t* reprint;
    const char16_t* systemName;
    const char16_t* password;  // only for secure print
  } rows[] = {
      {0x103, 0, u"qnpsk:On", u"qnpsk:SecurePrint", u"qnpsk:On", u"=1234"},
      {0x301, 0, u"qnpsk:On", u"qnpsk:LastJobReprint", u"qnpsk:Off", u""},
      {0x003, 0, u"qnpsk:Off", u"qnpsk:SecurePrint", u"qnpsk:On", u""},
      {0x100, 1, u"qnpsk:On", u"qnpsk:SecurePrint", u"qnpsk:On", u"=1234"},  // device type 1: always secure print
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.mopy);
    // Set for every row, because the value stays with the printer and would otherwise carry over
    // into the next row.
    SetPrinterDword(u"DeviceType", r.deviceType);
    dm.priv.Mopy = r.mopy;
    dm.priv.MopyPin = 1234;
    // The ticket starts with password 99. The rows without a password therefore prove that the old
    // one is removed, not just left unwritten.
    auto ticket = Ticket(SpoolingTicket(u"{m}:SecurePrint", u"99"));
    ASSERT_EQ(ToTicket(handler, ticket), S_OK);
    EXPECT_EQ(One(ticket, std::u16string(kFeature) + u"/psf:Option"), r.spooling);
    EXPECT_EQ(Sub(ticket, u"JobSpoolingReprint"), r.reprint);
    EXPECT_EQ(Sub(ticket, u"JobSpoolingUseSystemName"), r.systemName);
    EXPECT_EQ(One(ticket, kPassword), r.password);
    // The password is a fourth property beside three that are there in every row; an empty
    // expected string has a zero first character and selects 3.
    EXPECT_EQ(Count(ticket, u"//psf:Property[@name='qnpsk:JobSpoolingData']/psf:Property"), r.password[0] ? 4u : 3u);
  }
}

TEST_F(JobSpoolingTest, TicketToDevMode) {
  const struct {
    // Starting from 0x0202, a secure print ticket sets 0x100 and turns the low byte from 2 into 3,
    // giving 0x0303. Bit 0x200 stays, as these tickets say nothing about the system name. The
    // password is judged apart from the kind: 9999 is stored even where the kind falls back to 0.
    std::u16string body;
    WORD mopy;   // from 0x0202
    SHORT pin;   // from 77
  } rows[] = {
      {SpoolingTicket(u"{m}:SecurePrint", u"42"), 0x0303, 42},
      {SpoolingTicket(u"{m}:LastJobReprint", u"-1"), 0x0300, -1},  // kind 0; -1 is no password
      {SpoolingTicket(u"{m}:SecurePrint", u"12345"), 0x0303, 77},  // not four digits: the DEVMODE's
      {SpoolingTicket(u"{m}:SecurePrint", u"-5"), 0x0303, 77},
      {SpoolingTicket(u"{k}:SecurePrint", u"9999"), 0x0300, 9999},  // only the maker's option counts
      {u"", 0x0200, 77},  // the kind 2 of the DEVMODE does not survive
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(std::string(r.body.begin(), r.body.end()));
    dm.priv.Mopy = 0x0202;
    dm.priv.MopyPin = 77;
    ASSERT_EQ(ToDevMode(handler, Ticket(r.body)), S_OK);
    EXPECT_EQ(dm.priv.Mopy, r.mopy);
    EXPECT_EQ(dm.priv.MopyPin, r.pin);
  }
}

TEST_F(JobSpoolingTest, NamesAreOptionalAndCutToTheirFields) {
  PTJobSpoolingSettings s;
  s.JobName = u"Report";
  auto ticket = Ticket();
  ASSERT_EQ(handler.SettingsToTicket(&s, ticket), S_OK);
  // Only the job name was set, so only it gets a parameter. The computer name has a property
  // either way, and the bare "=" below is a value that exists but is empty.
  EXPECT_EQ(Select(ticket, u"//psf:ParameterInit"), std::vector<std::u16string>{u"qnpsk:JobSpoolingJobName"});
  EXPECT_EQ(One(ticket, u"//psf:Property[@name='qnpsk:JobSpoolingComputerName']/psf:Value"), u"=");

  // Both names are longer than their fields: 300 characters are cut to 255 and 40 to 32.
  const std::u16string longUser(300, u'u'), longComputer(40, u'c');
  s.UserName = longUser.c_str();
  s.ComputerName = longComputer.c_str();
  ASSERT_EQ(handler.SettingsToDevMode(printer, &s, &dm.dm, sizeof(DEVMODEW), &dm.priv, kPrivDevModeSize), S_OK);
  // Building the string stops at the terminating zero, so this also proves that a cut name is
  // still terminated inside its field.
  EXPECT_EQ(std::u16string(dm.priv.MopyUser), longUser.substr(0, 255));
  EXPECT_EQ(std::u16string(dm.priv.MopyComputer), longComputer.substr(0, 32));
  EXPECT_EQ(std::u16string(dm.priv.MopyJob), u"Report");
  PTJobSpoolingSettings back;
  // Reads the same DEVMODE back into a fresh object, so the user name that returns is the cut one,
  // not the 300 characters still held by s.
  ASSERT_EQ(handler.DevModeToSettings(printer, &dm.dm, sizeof(DEVMODEW), &dm.priv, kPrivDevModeSize, &back), S_OK);
  EXPECT_EQ(Str(back.UserName), longUser.substr(0, 255));
  EXPECT_EQ(back.CodePage, 1252u);
}

TEST_F(JobSpoolingTest, CapabilitiesFollowTheDeviceType) {
  const char16_t kReprint[] = u"//psf:Feature[@name='qnpsk:JobSpoolingReprint']/psf:Option";
  auto caps = Capabilities();
  ASSERT_EQ(handler.AddCapabilities(printer, nullptr, caps), S_OK);
  EXPECT_EQ(Select(caps, kReprint), (std::vector<std::u16string>{u"qnpsk:LastJobReprint", u"qnpsk:SecurePrint"}));
  // A single text comes back for two options: secure print is offered without a display name of
  // its own.
  EXPECT_EQ(Select(caps, std::u16string(kReprint) + u"/psf:Property/psf:Value"),
            std::vector<std::u16string>{u"=Last Job Reprint"});
  EXPECT_EQ(Select(caps, u"/psf:PrintCapabilities/psf:ParameterDef"),
            (std::vector<std::u16string>{u"qnpsk:JobSpoolingUserName", u"qnpsk:JobSpoolingJobName"}));
  // Device type 1 knows no last job reprint, which matches the conversion above, where Mopy 0x100
  // still reads as secure print.
  SetPrinterDword(u"DeviceType", 1);
  auto type1 = Capabilities();
  ASSERT_EQ(handler.AddCapabilities(printer, nullptr, type1), S_OK);
  EXPECT_EQ(Select(type1, kReprint), std::vector<std::u16string>{u"qnpsk:SecurePrint"});
}

}  // namespace
