/*
 * Checks how the copy count and collation travel between a driver DEVMODE and a print ticket, how
 * a ticket is validated and what the capabilities offer. Table rows fill the fixture's dm or build
 * a ticket from small XML builders, make one handler call and compare fields or XPath results. The
 * limit depends on the direction: 999 bounds the way into the ticket and the capabilities, while
 * the way into the DEVMODE is bounded by the SHORT field. Lock works on the printer handle, so
 * AddPrinter has to run before it.
 */
#include "core/adminrecord.h"
#include "handler_test.h"
#include "printschema/copies_handler.h"

namespace {

using namespace handlertest;

// Ends at the Value, so One yields "=" and its text; kCollate ends at the Option and yields its
// name.
const char16_t kCopies[] = u"//psf:ParameterInit[@name='psk:JobCopiesAllDocuments']/psf:Value";
const char16_t kCollate[] = u"//psf:Feature[@name='psk:DocumentCollate']/psf:Option";
const char16_t kField[] = u"//psf:Property[@name='qnpsk:CollateData']/psf:Property[@name='qnpsk:CollateField']/psf:Value";

// The count is passed as text so that rows can hold overflowing numbers or trailing words.
std::u16string CopiesInit(const std::u16string& copies) {
  return u"<{f}:ParameterInit name=\"{k}:JobCopiesAllDocuments\"><{f}:Value {i}:type=\"{d}:integer\">" + copies +
         u"</{f}:Value></{f}:ParameterInit>";
}
std::u16string CollateFeature(const std::u16string& option) {
  return u"<{f}:Feature name=\"{k}:DocumentCollate\"><{f}:Option name=\"" + option + u"\"/></{f}:Feature>";
}
// Kept apart from CollateData so that a row can place the field without its enclosing property.
std::u16string Field(const std::u16string& text) {
  return u"<{f}:Property name=\"{m}:CollateField\"><{f}:Value {i}:type=\"{d}:string\">" + text +
         u"</{f}:Value></{f}:Property>";
}
std::u16string CollateData(const std::u16string& text) {
  return u"<{f}:Property name=\"{m}:CollateData\">" + Field(text) + u"</{f}:Property>";
}

class CopiesTest : public HandlerTest {
 protected:
  CCopiesCollateHandler handler{kMakerKeywordsNamespace};
};

// Counts outside 1 to 999 become 1, as the rows with 0 and 1000 show. CollateMode 0 gives
// Unsupported and 2 Indeterminate, while 1 and 7 both give Supported.
TEST_F(CopiesTest, DevModeToTicket) {
  const struct {
    SHORT copies, collate;
    DWORD mode;
    const char16_t* wantCopies;
    const char16_t* wantCollate;
    const char16_t* wantField;
  } rows[] = {
      {3, 1, 1, u"=3", u"psk:Collated", u"=Supported"},
      {999, 0, 0, u"=999", u"psk:Uncollated", u"=Unsupported"},
      {0, 2, 2, u"=1", u"psk:Uncollated", u"=Indeterminate"},  // collate 2 keeps the start value
      {1000, 1, 7, u"=1", u"psk:Collated", u"=Supported"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.copies);
    dm.dm.dmCopies = r.copies;
    dm.dm.dmCollate = r.collate;
    dm.priv.CollateMode = r.mode;
    // The ticket already holds all three items, so the handler has to replace them; an added
    // second one would make One return "<many>".
    auto ticket = Ticket(CopiesInit(u"7") + CollateFeature(u"{k}:Collated") + CollateData(u"Indeterminate"));
    ASSERT_EQ(ToTicket(handler, ticket), S_OK);
    EXPECT_EQ(One(ticket, kCopies), r.wantCopies);
    EXPECT_EQ(One(ticket, kCollate), r.wantCollate);
    EXPECT_EQ(One(ticket, kField), r.wantField);
  }
}

// The number is read from the front of the text and forced into 1 to 32767: -3 gives 1, 70000
// gives 32767, " 12 copies" gives 12. Uncollated clears dmCollate and JobCollate together but
// leaves CollateMode, which follows CollateData alone.
TEST_F(CopiesTest, TicketToDevMode) {
  const struct {
    std::u16string body;
    SHORT copies, collate;
    BYTE jobCollate;
    DWORD mode;
  } rows[] = {
      {u"", 2, 1, 1, 2},  // nothing said: the DEVMODE's values
      {CopiesInit(u"5000"), 5000, 1, 1, 2},  // not limited to 999 on this road
      {CopiesInit(u"70000"), 32767, 1, 1, 2},
      {CopiesInit(u"-3"), 1, 1, 1, 2},
      {CopiesInit(u"0"), 1, 1, 1, 2},
      {CopiesInit(u"99999999999"), 32767, 1, 1, 2},
      {CopiesInit(u" 12 copies"), 12, 1, 1, 2},
      {CollateFeature(u"{k}:Uncollated"), 2, 0, 0, 2},
      {CollateFeature(u"{k}:Sorted"), 2, 1, 1, 2},
      {CollateData(u"Unsupported"), 2, 1, 1, 0},
      {CollateData(u"supported"), 2, 1, 1, 2},  // compared exactly
      {Field(u"Unsupported"), 2, 1, 1, 2},      // no CollateData: ignored
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(std::string(r.body.begin(), r.body.end()));
    // dm is shared by the rows, so each starts from the same values; they are also what the empty
    // ticket must leave behind.
    dm.dm.dmCopies = 2;
    dm.dm.dmCollate = 1;
    dm.priv.JobBlock.JobCollate = 1;
    dm.priv.CollateMode = 2;
    ASSERT_EQ(ToDevMode(handler, Ticket(r.body)), S_OK);
    EXPECT_EQ(dm.dm.dmCopies, r.copies);
    EXPECT_EQ(dm.dm.dmCollate, r.collate);
    EXPECT_EQ(dm.priv.JobBlock.JobCollate, r.jobCollate);
    EXPECT_EQ(dm.priv.CollateMode, r.mode);
  }
}

TEST_F(CopiesTest, ValidationDropsTheJobCollationAndHonoursTheCopiesLock) {
  AddPrinter();
  const std::u16string jobCollate =
      u"<{f}:Feature name=\"{k}:JobCollateAllDocuments\"><{f}:Option name=\"{k}:Collated\"/></{f}:Feature>";
  auto plain = Ticket(CopiesInit(u"3"));
  EXPECT_EQ(handler.ValidateTicket(printer, plain), S_PT_NO_CONFLICT);
  auto withJob = Ticket(CopiesInit(u"3") + jobCollate);
  EXPECT_EQ(handler.ValidateTicket(printer, withJob), S_PT_CONFLICT_RESOLVED);
  EXPECT_EQ(Count(withJob, u"//psf:Feature[@name='psk:JobCollateAllDocuments']"), 0u);
  EXPECT_EQ(One(withJob, kCopies), u"=3");

  // The handler has already validated two tickets, so the lock has to take effect on a handler in
  // use.
  Lock(kAdminLockCopies);
  // Neither collation item is in this ticket; cutting 3 copies to 1 makes the handler add both.
  auto three = Ticket(CopiesInit(u"3"));
  EXPECT_EQ(handler.ValidateTicket(printer, three), S_PT_CONFLICT_RESOLVED);
  EXPECT_EQ(One(three, kCopies), u"=1");
  EXPECT_EQ(One(three, kCollate), u"psk:Uncollated");
  EXPECT_EQ(One(three, kField), u"=Supported");
  // One copy already obeys the lock, so nothing is corrected and Collated stays.
  auto one = Ticket(CopiesInit(u"1") + CollateFeature(u"{k}:Collated"));
  EXPECT_EQ(handler.ValidateTicket(printer, one), S_PT_NO_CONFLICT);
  EXPECT_EQ(One(one, kCollate), u"psk:Collated");
}

TEST_F(CopiesTest, CapabilitiesOfferCopiesUpTo999OrOneUnderTheLock) {
  AddPrinter();
  const char16_t kMax[] = u"//psf:ParameterDef[@name='psk:JobCopiesAllDocuments']/psf:Property[@name='psf:MaxValue']/psf:Value";
  auto caps = Capabilities();
  ASSERT_EQ(handler.AddCapabilities(printer, nullptr, caps), S_OK);
  EXPECT_EQ(One(caps, kMax), u"=999");
  EXPECT_EQ(Select(caps, u"//psf:Feature[@name='psk:DocumentCollate']/psf:Option"),
            (std::vector<std::u16string>{u"psk:Uncollated", u"psk:Collated"}));
  EXPECT_EQ(One(caps, u"//psf:Feature[@name='psk:DocumentCollate']/psf:Property[@name='psk:DisplayName']/psf:Value"),
            u"=Collate");
  Lock(kAdminLockCopies);
  // A new document, so that One finds a single MaxValue.
  auto locked = Capabilities();
  ASSERT_EQ(handler.AddCapabilities(printer, nullptr, locked), S_OK);
  EXPECT_EQ(One(locked, kMax), u"=1");
}

}  // namespace
