/*
 * Checks two small handlers: one for mirrored and reversed printing, which keeps its state in the
 * low bits of one byte, and one for resolution and output quality, which keeps the quality in one
 * bit of a word. Both share their byte or word with other bits, so the tests start from patterns
 * with foreign bits set and expect them back unchanged. What a ticket may say is wider than what
 * is offered, and rows with unoffered values show what the DEVMODE keeps.
 */
#include "handler_test.h"
#include "printschema/mirror_handler.h"
#include "printschema/resolution_handler.h"

namespace {

using namespace handlertest;

// An empty string leaves that feature out, so a row can change one setting and watch the other.
std::u16string MirrorTicket(const std::u16string& mirror, const std::u16string& reverse) {
  std::u16string body;
  if (!mirror.empty())
    body += u"<{f}:Feature name=\"{k}:PageMirrorImage\"><{f}:Option name=\"" + mirror + u"\"/></{f}:Feature>";
  if (!reverse.empty())
    body += u"<{f}:Feature name=\"{m}:PageReverseImage\"><{f}:Option name=\"" + reverse + u"\"/></{f}:Feature>";
  return body;
}

class MirrorTest : public HandlerTest {
 protected:
  CMirrorImageHandler handler{kMakerKeywordsNamespace};
};

TEST_F(MirrorTest, DevModeToTicket) {
  // Bit 0x01 means mirrored by width and wins over 0x04, which alone means by height; 0x02 is the
  // reverse image. So 0x05 reads as width and 0x04 as height, and 0xF8, with none of the three
  // set, reads as None and Off.
  const struct {
    BYTE bits;
    const char16_t* mirror;
    const char16_t* reverse;
  } rows[] = {{0x05, u"psk:MirrorImageWidth", u"qnpsk:Off"},
              {0x04, u"psk:MirrorImageHeight", u"qnpsk:Off"},
              {0x02, u"psk:None", u"qnpsk:On"},
              {0xF8, u"psk:None", u"qnpsk:Off"}};
  for (const auto& r : rows) {
    dm.priv.bImageProcess = r.bits;
    auto ticket = Ticket(MirrorTicket(u"psk:None", u"qnpsk:On"));
    ASSERT_EQ(ToTicket(handler, ticket), S_OK);
    // The cast makes the failure message print a number; a BYTE would be printed as a character.
    EXPECT_EQ(One(ticket, u"//psf:Feature[@name='psk:PageMirrorImage']/psf:Option"), r.mirror) << int(r.bits);
    EXPECT_EQ(One(ticket, u"//psf:Feature[@name='qnpsk:PageReverseImage']/psf:Option"), r.reverse) << int(r.bits);
  }
}

TEST_F(MirrorTest, TicketToDevMode) {
  // Width sets 0x01 and leaves 0x04 alone, so 0x04 becomes 0x05. None clears both mirror bits:
  // 0x07 becomes 0x02, with the reverse bit kept. None together with Off takes 0xFF to 0xF8, so
  // the upper five bits survive.
  const struct {
    BYTE before;
    std::u16string body;
    BYTE after;
  } rows[] = {
      {0x00, MirrorTicket(u"psk:MirrorImageWidth", u"qnpsk:On"), 0x03},
      {0x04, MirrorTicket(u"psk:MirrorImageWidth", u""), 0x05},  // one bit set, the other kept
      {0x05, MirrorTicket(u"psk:MirrorImageHeight", u"qnpsk:Off"), 0x05},  // not offered: kept
      {0x07, MirrorTicket(u"psk:None", u"psk:Off"), 0x02},  // the reverse in the wrong namespace: kept
      {0xFF, MirrorTicket(u"psk:None", u"qnpsk:Off"), 0xF8},
      {0x03, u"", 0x03},
  };
  for (const auto& r : rows) {
    dm.priv.bImageProcess = r.before;
    SCOPED_TRACE(std::string(r.body.begin(), r.body.end()));
    ASSERT_EQ(ToDevMode(handler, Ticket(r.body)), S_OK);
    EXPECT_EQ(dm.priv.bImageProcess, r.after);
  }
}

TEST_F(MirrorTest, Capabilities) {
  auto caps = Capabilities();
  ASSERT_EQ(handler.AddCapabilities(printer, nullptr, caps), S_OK);
  // Mirroring by height is not offered, though a DEVMODE with 0x04 alone still produces it in a
  // ticket.
  EXPECT_EQ(Select(caps, u"/psf:PrintCapabilities/psf:Feature[@name='psk:PageMirrorImage']/psf:Option"),
            (std::vector<std::u16string>{u"psk:MirrorImageWidth", u"psk:None"}));
  // The query reaches all levels below the feature, so its own name comes first and the texts of
  // its two options follow.
  EXPECT_EQ(Select(caps, u"//psf:Feature[@name='qnpsk:PageReverseImage']//psf:Property[@name='psk:DisplayName']/psf:Value"),
            (std::vector<std::u16string>{u"=Reverse Print", u"=OFF", u"=on"}));
}

// The vertical value is looked at only when there is a horizontal one, so x without y gives half a
// resolution, while y without x gives none. The option has no name: its two numbers identify it.
std::u16string ResolutionTicket(const std::u16string& x, const std::u16string& y, const std::u16string& quality) {
  std::u16string body;
  if (!x.empty()) {
    body += u"<{f}:Feature name=\"{k}:PageResolution\"><{f}:Option>"
            u"<{f}:ScoredProperty name=\"{k}:ResolutionX\"><{f}:Value {i}:type=\"{d}:integer\">" +
            x + u"</{f}:Value></{f}:ScoredProperty>";
    if (!y.empty())
      body += u"<{f}:ScoredProperty name=\"{k}:ResolutionY\"><{f}:Value {i}:type=\"{d}:integer\">" + y +
              u"</{f}:Value></{f}:ScoredProperty>";
    body += u"</{f}:Option></{f}:Feature>";
  }
  if (!quality.empty())
    body += u"<{f}:Feature name=\"{k}:PageOutputQuality\"><{f}:Option name=\"{k}:" + quality + u"\"/></{f}:Feature>";
  return body;
}

class ResolutionTest : public HandlerTest {
 protected:
  CResolutionQualityHandler handler{kMakerKeywordsNamespace};
};

TEST_F(ResolutionTest, DevModeToTicket) {
  // Whatever dmPrintQuality holds, 300 or even -4, the ticket says 600 by 600. The quality comes
  // from bit 0x0080 of CAPT alone: 0xFF7F has every other bit set and still reads as Normal.
  const struct {
    SHORT quality;
    WORD capt;
    const char16_t* output;
  } rows[] = {{600, 0x0000, u"psk:Normal"}, {300, 0x0080, u"psk:High"}, {-4, 0xFF7F, u"psk:Normal"}};
  for (const auto& r : rows) {
    dm.dm.dmPrintQuality = r.quality;
    dm.priv.CAPT = r.capt;
    auto ticket = Ticket();
    ASSERT_EQ(ToTicket(handler, ticket), S_OK);
    EXPECT_EQ(Select(ticket, u"//psf:Feature[@name='psk:PageResolution']/psf:Option/psf:ScoredProperty/psf:Value"),
              (std::vector<std::u16string>{u"=600", u"=600"}));
    EXPECT_EQ(One(ticket, u"//psf:Feature[@name='psk:PageOutputQuality']/psf:Option"), r.output);
  }
}

TEST_F(ResolutionTest, TicketToDevMode) {
  // High adds 0x80 to the low byte 0x34, which gives 0xB4 and leaves the rest of 0x1234 alone. The
  // print quality starts at 300 and ends as 600 in every row, even for an empty ticket.
  const struct {
    std::u16string body;
    SHORT printQuality;
    WORD capt;  // from 0x1234
  } rows[] = {
      {ResolutionTicket(u"1200", u"1200", u"High"), 600, 0x12B4},
      {ResolutionTicket(u"300", u"300", u"Normal"), 600, 0x1234},  // 300 is not offered
      {ResolutionTicket(u"600", u"600", u"Draft"), 600, 0x1234},   // not offered: Normal stays
      {u"", 600, 0x1234},
  };
  for (const auto& r : rows) {
    dm.dm.dmPrintQuality = 300;
    dm.priv.CAPT = 0x1234;
    ASSERT_EQ(ToDevMode(handler, Ticket(r.body)), S_OK);
    EXPECT_EQ(dm.dm.dmPrintQuality, r.printQuality);
    EXPECT_EQ(dm.priv.CAPT, r.capt);
  }
  // The rows above start with the quality bit clear, so clearing it is tried here: 0xFFFF without
  // 0x0080 is 0xFF7F.
  dm.priv.CAPT = 0xFFFF;
  ASSERT_EQ(ToDevMode(handler, Ticket(ResolutionTicket(u"600", u"600", u"Normal"))), S_OK);
  EXPECT_EQ(dm.priv.CAPT, 0xFF7F);
}

TEST_F(ResolutionTest, ValidationCompletesAMissingFeature) {
  // A complete ticket is left as it is, and 1200 is not rewritten to 600, although converting it
  // stores 600 in the DEVMODE.
  auto whole = Ticket(ResolutionTicket(u"1200", u"1200", u"High"));
  EXPECT_EQ(handler.ValidateTicket(printer, whole), S_PT_NO_CONFLICT);
  EXPECT_EQ(Select(whole, u"//psf:ScoredProperty[@name='psk:ResolutionX']/psf:Value"),
            std::vector<std::u16string>{u"=1200"});

  // The rows lack the quality, the resolution and only the vertical value. Any gap has the
  // resolution completed to 600 by 600, while a quality that was given is kept: High does not fall
  // back to Normal.
  const struct {
    std::u16string body;
    const char16_t* quality;
  } rows[] = {{ResolutionTicket(u"600", u"600", u""), u"psk:Normal"},
              {ResolutionTicket(u"", u"", u"High"), u"psk:High"},
              {ResolutionTicket(u"600", u"", u"High"), u"psk:High"}};
  for (const auto& r : rows) {
    auto ticket = Ticket(r.body);
    EXPECT_EQ(handler.ValidateTicket(printer, ticket), S_PT_CONFLICT_RESOLVED);
    EXPECT_EQ(Select(ticket, u"//psf:Feature[@name='psk:PageResolution']/psf:Option/psf:ScoredProperty/psf:Value"),
              (std::vector<std::u16string>{u"=600", u"=600"}));
    EXPECT_EQ(One(ticket, u"//psf:Feature[@name='psk:PageOutputQuality']/psf:Option"), r.quality);
  }
}

TEST_F(ResolutionTest, Capabilities) {
  auto caps = Capabilities();
  ASSERT_EQ(handler.AddCapabilities(printer, nullptr, caps), S_OK);
  // The option has no name, so its text is returned: the two values of 600 joined, behind the "="
  // that marks a text.
  EXPECT_EQ(Select(caps, u"//psf:Feature[@name='psk:PageResolution']/psf:Option"), std::vector<std::u16string>{u"=600600"});
  EXPECT_EQ(Select(caps, u"//psf:Feature[@name='psk:PageOutputQuality']/psf:Option"),
            (std::vector<std::u16string>{u"psk:Normal", u"psk:High"}));
  EXPECT_EQ(Select(caps, u"//psf:Feature[@name='psk:PageOutputQuality']/psf:Option/psf:Property/psf:Value"),
            (std::vector<std::u16string>{u"=Normal (600 x 600 dpi)", u"=Fine (2400 dpi class)"}));
}

}  // namespace
