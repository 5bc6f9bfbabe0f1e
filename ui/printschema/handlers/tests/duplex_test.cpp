/*
 * Checks the duplex handler: the DEVMODE's MDuplex word and page layout against the ticket's job
 * duplex option, the tray separation state kept beside it, validation against a document-level
 * duplex, and the options offered for a printer's duplex unit. The conversion tests change the
 * shared dm row by row, call the handler through ToTicket or ToDevMode and read the outcome by
 * XPath or from the fields. In MDuplex the high byte carries the mode and the low byte the flip
 * type, and the two directions treat them differently: both bytes shape the ticket, but only the
 * high byte is rewritten from it.
 */
#include "handler_test.h"
#include "printschema/duplex_handler.h"

namespace {

using namespace handlertest;

const char16_t kDuplex[] = u"//psf:Feature[@name='psk:JobDuplexAllDocumentsContiguously']";
const char16_t kSuspended[] =
    u"//psf:Property[@name='qnpsk:DuplexProperty']/psf:Property[@name='qnpsk:TraySeparationSuspendedOnFirstPaper']";

// The option gets the psk prefix here, so callers pass the bare name. An empty mode leaves out the
// DuplexMode property altogether, which is a different case from an unknown mode text.
std::u16string DuplexTicket(const std::u16string& option, const std::u16string& mode = u"") {
  std::u16string body = u"<{f}:Feature name=\"{k}:JobDuplexAllDocumentsContiguously\"><{f}:Option name=\"{k}:" + option + u"\">";
  if (!mode.empty())
    body += u"<{f}:ScoredProperty name=\"{k}:DuplexMode\"><{f}:Value {i}:type=\"{d}:string\">" + mode +
            u"</{f}:Value></{f}:ScoredProperty>";
  return body + u"</{f}:Option></{f}:Feature>";
}

const std::u16string kSuspendedProperty =
    u"<{f}:Property name=\"{m}:DuplexProperty\"><{f}:Property name=\"{m}:TraySeparationSuspendedOnFirstPaper\"/>"
    u"</{f}:Property>";

class DuplexTest : public HandlerTest {
 protected:
  CDuplexHandler handler{kMakerKeywordsNamespace};
};

// High byte 0x01 reads as Manual and 0x03 as Automatic. The edge depends on more than the flip
// type: 0x0302 on a portrait page is the long edge at 1-up but the short edge at 2-up, and 0x0305
// on a landscape page turns the other way, from short to long.
TEST_F(DuplexTest, DevModeToTicket) {
  struct Row {
    WORD mduplex;
    SHORT orientation;
    LONG multiPage;
    BYTE booklet;
    const char16_t* option;
    // Empty when no DuplexMode property may be present, since One returns "" for no match.
    const char16_t* mode;
  } rows[] = {
      {0x0000, 1, 1, 0, u"psk:OneSided", u""},
      {0x0300, 1, 1, 0, u"psk:TwoSidedLongEdge", u"=Automatic"},
      {0x0302, 1, 2, 0, u"psk:TwoSidedShortEdge", u"=Automatic"},  // 2-up on a portrait page
      {0x0302, 1, 1, 0, u"psk:TwoSidedLongEdge", u"=Automatic"},
      {0x0305, 2, 1, 0, u"psk:TwoSidedShortEdge", u"=Automatic"},
      {0x0305, 2, 2, 0, u"psk:TwoSidedLongEdge", u"=Automatic"},
      {0x0301, 1, 1, 0, u"psk:TwoSidedShortEdge", u"=Automatic"},
      {0x0303, 1, 1, 1, u"psk:TwoSidedShortEdge", u"=Automatic"},  // a booklet
      {0x0100, 1, 1, 0, u"psk:TwoSidedShortEdge", u"=Manual"},
      {0x0104, 2, 1, 0, u"psk:TwoSidedShortEdge", u"=Manual"},
      {0x0306, 1, 1, 0, u"psk:OneSided", u""},  // flip type 6: option unknown, the mode alone
  };
  for (const Row& r : rows) {
    dm.priv.MDuplex = r.mduplex;
    dm.dm.dmOrientation = r.orientation;
    dm.priv.MultiPage = r.multiPage;
    dm.priv.Booklet = r.booklet;
    // Starts with a job duplex to be replaced and a document duplex to be removed, so that a stale
    // item of either kind shows up.
    auto ticket = Ticket(DuplexTicket(u"TwoSidedLongEdge") +
                         u"<{f}:Feature name=\"{k}:DocumentDuplex\"><{f}:Option name=\"{k}:OneSided\"/></{f}:Feature>");
    ASSERT_EQ(ToTicket(handler, ticket), S_OK);
    SCOPED_TRACE(r.mduplex);
    EXPECT_EQ(One(ticket, std::u16string(kDuplex) + u"/psf:Option"), r.option);
    EXPECT_EQ(One(ticket, std::u16string(kDuplex) + u"/psf:Option/psf:ScoredProperty[@name='psk:DuplexMode']/psf:Value"),
              r.mode);
    EXPECT_EQ(Count(ticket, u"//psf:Feature[@name='psk:DocumentDuplex']"), 0u);
    // NewDevMode leaves TraySeparateMode and DeviceFunctionFlags zero, so no row may produce the
    // suspended property.
    EXPECT_EQ(Count(ticket, kSuspended), 0u);
  }
}

// MDuplex is still zero here, so the property has to appear without any two-sided option. It needs
// TraySeparateMode 1 with flags 0x10; setting bit 0 as well, as in 0x11, ends the suspension.
TEST_F(DuplexTest, SuspendedTraySeparationIsWrittenAlsoWhenOneSided) {
  dm.priv.TraySeparateMode = 1;
  dm.priv.DeviceFunctionFlags = 0x10;
  auto ticket = Ticket();
  ASSERT_EQ(ToTicket(handler, ticket), S_OK);
  EXPECT_EQ(Count(ticket, kSuspended), 1u);
  dm.priv.DeviceFunctionFlags = 0x11;  // duplex on the first paper: not suspended
  // Seeded with the property to show that the handler removes it, including the enclosing
  // DuplexProperty, and does not merely refrain from writing it.
  ticket = Ticket(kSuspendedProperty);
  ASSERT_EQ(ToTicket(handler, ticket), S_OK);
  EXPECT_EQ(Count(ticket, u"//psf:Property[@name='qnpsk:DuplexProperty']"), 0u);
}

// The low byte of MDuplex stays 0x04 throughout. Manual gives 0x01 in the high byte with dmDuplex
// simplex; a missing, Automatic or unknown mode gives 0x03 with the edge in dmDuplex; one-sided
// gives 0x00. A ticket without the feature counts as one-sided and does not keep the DEVMODE's
// duplex.
TEST_F(DuplexTest, TicketToDevMode) {
  struct Row {
    std::u16string body;
    SHORT dmDuplex;
    WORD mduplex;  // from 0x0104
  } rows[] = {
      {DuplexTicket(u"TwoSidedLongEdge", u"Manual"), DMDUP_SIMPLEX, 0x0104},
      {DuplexTicket(u"TwoSidedLongEdge"), DMDUP_VERTICAL, 0x0304},
      {DuplexTicket(u"TwoSidedLongEdge", u"Automatic"), DMDUP_VERTICAL, 0x0304},
      {DuplexTicket(u"TwoSidedShortEdge"), DMDUP_HORIZONTAL, 0x0304},
      {DuplexTicket(u"TwoSidedShortEdge", u"Sometimes"), DMDUP_HORIZONTAL, 0x0304},
      {DuplexTicket(u"OneSided"), DMDUP_SIMPLEX, 0x0004},
      {u"", DMDUP_SIMPLEX, 0x0004},
  };
  for (const Row& r : rows) {
    dm.priv.MDuplex = 0x0104;
    // Zero is none of the DMDUP values, so a match proves that the handler wrote the field.
    dm.dm.dmDuplex = 0;
    SCOPED_TRACE(std::string(r.body.begin(), r.body.end()));
    ASSERT_EQ(ToDevMode(handler, Ticket(r.body)), S_OK);
    EXPECT_EQ(dm.dm.dmDuplex, r.dmDuplex);
    EXPECT_EQ(dm.priv.MDuplex, r.mduplex);
  }
}

// Tray separation: a suspended separation sets TraySeparateMode; otherwise
// the value the input-bin handler wrote before stays.
TEST_F(DuplexTest, TraySeparationFromTheTicket) {
  // Bit 0 of the flags is the reverse of the suspension: from 0x10, a ticket with the property
  // leaves 0x10 and one without it gives 0x11. Bit 0x10 survives both.
  const struct {
    bool suspended;
    BYTE before;
    BYTE after;
    DWORD flags;
  } rows[] = {{true, 0, 1, 0x10}, {false, 1, 1, 0x11}, {false, 0, 0, 0x11}};
  for (const auto& r : rows) {
    dm.priv.TraySeparateMode = r.before;
    dm.priv.DeviceFunctionFlags = 0x10;
    ASSERT_EQ(ToDevMode(handler, Ticket(r.suspended ? kSuspendedProperty : u"")), S_OK);
    EXPECT_EQ(dm.priv.TraySeparateMode, r.after);
    EXPECT_EQ(dm.priv.DeviceFunctionFlags, r.flags);
  }
}

// A document's duplex beside the job's wins over it (the narrower scope): the
// job's feature takes its option, in the job's mode; an option the driver
// does not know is dropped.
TEST_F(DuplexTest, ValidationLetsTheDocumentDuplexWin) {
  auto documentDuplex = [](const std::u16string& option) {
    return u"<{f}:Feature name=\"{k}:DocumentDuplex\"><{f}:Option name=\"{k}:" + option + u"\"/></{f}:Feature>";
  };
  const std::u16string kOption = std::u16string(kDuplex) + u"/psf:Option";
  const std::u16string kMode = kOption + u"/psf:ScoredProperty[@name='psk:DuplexMode']/psf:Value";
  const std::u16string kDocument = u"//psf:Feature[@name='psk:DocumentDuplex']/psf:Option";
  // When the document's option replaces the job's, a job mode is kept (Manual stays Manual) and a
  // missing one becomes Automatic, while OneSided ends without a mode. Equal options are no
  // conflict, so no mode is added there. Without a job feature none is created.
  const struct {
    std::u16string body;
    HRESULT result;
    const char16_t *option, *mode, *document;
  } rows[] = {
      {DuplexTicket(u"OneSided") + documentDuplex(u"TwoSidedLongEdge"), S_PT_CONFLICT_RESOLVED,
       u"psk:TwoSidedLongEdge", u"=Automatic", u"psk:TwoSidedLongEdge"},
      {DuplexTicket(u"TwoSidedLongEdge") + documentDuplex(u"OneSided"), S_PT_CONFLICT_RESOLVED, u"psk:OneSided", u"",
       u"psk:OneSided"},
      {DuplexTicket(u"TwoSidedLongEdge", u"Manual") + documentDuplex(u"TwoSidedShortEdge"), S_PT_CONFLICT_RESOLVED,
       u"psk:TwoSidedShortEdge", u"=Manual", u"psk:TwoSidedShortEdge"},
      {DuplexTicket(u"TwoSidedShortEdge") + documentDuplex(u"TwoSidedShortEdge"), S_PT_NO_CONFLICT,
       u"psk:TwoSidedShortEdge", u"", u"psk:TwoSidedShortEdge"},
      {DuplexTicket(u"TwoSidedLongEdge") + documentDuplex(u"Sometimes"), S_PT_CONFLICT_RESOLVED,
       u"psk:TwoSidedLongEdge", u"", u""},
      {documentDuplex(u"OneSided"), S_PT_NO_CONFLICT, u"", u"", u"psk:OneSided"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(std::string(r.body.begin(), r.body.end()));
    // The suspended property rides along in each row to show that validation leaves it alone.
    auto ticket = Ticket(r.body + kSuspendedProperty);
    // No printer has been added, so the handler gets a null handle here.
    EXPECT_EQ(handler.ValidateTicket(printer, ticket), r.result);
    EXPECT_EQ(One(ticket, kOption), r.option);
    EXPECT_EQ(One(ticket, kMode), r.mode);
    EXPECT_EQ(One(ticket, kDocument), r.document);
    // An empty expected name means that the whole feature must be gone, not just its option.
    EXPECT_EQ(Count(ticket, u"//psf:Feature[@name='psk:DocumentDuplex']"), *r.document ? 1u : 0u);
    EXPECT_EQ(Count(ticket, kSuspended), 1u);
  }
}

TEST_F(DuplexTest, CapabilitiesFollowTheDuplexUnit) {
  AddPrinter();
  std::u16string f = u"/psf:PrintCapabilities/psf:Feature[@name='psk:JobDuplexAllDocumentsContiguously']";
  auto without = Capabilities();
  ASSERT_EQ(handler.AddCapabilities(printer, nullptr, without), S_OK);
  EXPECT_EQ(Select(without, f + u"/psf:Option"), std::vector<std::u16string>{u"psk:OneSided"});

  SetPrinterDword(u"UnitDuplex", 1);
  auto with = Capabilities();
  ASSERT_EQ(handler.AddCapabilities(printer, nullptr, with), S_OK);
  EXPECT_EQ(Select(with, f + u"/psf:Option"),
            (std::vector<std::u16string>{u"psk:OneSided", u"psk:TwoSidedShortEdge", u"psk:TwoSidedLongEdge"}));
  // Two values for three options: OneSided carries no mode, and Manual is not offered.
  EXPECT_EQ(Select(with, f + u"/psf:Option/psf:ScoredProperty[@name='psk:DuplexMode']/psf:Value"),
            (std::vector<std::u16string>{u"=Automatic", u"=Automatic"}));

  // The explicit length keeps the zero bytes. The first four would read as 1 in little-endian
  // order, so only a check of type or size leads back to the one-sided list.
  SetPrinterBinary(u"UnitDuplex", std::string("\x01\0\0\0\0", 5));  // not a REG_DWORD of 4 bytes
  auto mistyped = Capabilities();
  ASSERT_EQ(handler.AddCapabilities(printer, nullptr, mistyped), S_OK);
  EXPECT_EQ(Count(mistyped, f + u"/psf:Option"), 1u);
}

}  // namespace
