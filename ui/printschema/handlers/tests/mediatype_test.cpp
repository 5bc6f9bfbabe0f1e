/*
 * Checks the media type between DEVMODE and ticket, in validation and in the capabilities. The
 * private DEVMODE keeps three media types, for plain paper, envelopes and postcards, and the paper
 * size selects the one in use. The conversion tests therefore vary size and type together and look
 * at all three fields, so that a write to the wrong one is noticed. The paths treat an option that
 * is known but not offered differently, which the Transparency rows show.
 */
#include "handler_test.h"
#include "printschema/mediatype_handler.h"

namespace {

using namespace handlertest;

const char16_t kType[] = u"//psf:Feature[@name='psk:PageMediaType']";

// The caller supplies the prefix here, as the same name can be valid in one namespace and unknown
// in the other. MediaSize below adds its own.
std::u16string MediaType(const std::u16string& option) {
  return u"<{f}:Feature name=\"{k}:PageMediaType\"><{f}:Option name=\"" + option + u"\"/></{f}:Feature>";
}
std::u16string MediaSize(const std::u16string& option) {
  return u"<{f}:Feature name=\"{k}:PageMediaSize\"><{f}:Option name=\"{k}:" + option + u"\"/></{f}:Feature>";
}

class MediaTypeTest : public HandlerTest {
 protected:
  CMediaTypeHandler handler{kMakerKeywordsNamespace};
};

TEST_F(MediaTypeTest, DevModeToTicket) {
  // The paper code picks the column: 20 and 263 read the envelope field, 43 the postcard field and
  // 9 the plain one. Paper 43 thus gives 10, CardStock, although the other fields hold 1 and 6.
  // Code 3 matches no type and falls back to Plain.
  struct Row {
    SHORT paper;
    WORD plain, envelope, postcard;
    const char16_t* option;
    const char16_t* recycled;
  } rows[] = {
      {20, 1, 6, 0, u"psk:EnvelopePlain", u"=None"},  // the envelope field, whatever +110 holds
      {263, 1, 7, 0, u"qnpsk:EnvelopeThick", u"=None"},
      {43, 1, 6, 10, u"psk:CardStock", u"=None"},
      {9, 9, 6, 10, u"qnpsk:RecyclePaper", u"=Standard"},
      {9, 3, 0, 0, u"psk:Plain", u"=None"},  // no media code 3
  };
  for (const Row& r : rows) {
    dm.dm.dmPaperSize = r.paper;
    dm.priv.MediaType = r.plain;
    dm.priv.MediaTypeEnv = r.envelope;
    dm.priv.MediaTypePost = r.postcard;
    // Starts with Label, which no row expects, so a leftover option would be seen; the list below
    // must hold exactly one.
    auto ticket = Ticket(MediaType(u"{k}:Label"));
    ASSERT_EQ(ToTicket(handler, ticket), S_OK);
    SCOPED_TRACE(r.paper);
    EXPECT_EQ(Select(ticket, std::u16string(kType) + u"/psf:Option"), std::vector<std::u16string>{r.option});
    std::u16string option = std::u16string(kType) + u"/psf:Option/psf:ScoredProperty";
    EXPECT_EQ(One(ticket, option + u"[@name='psk:Material']/psf:Value"), u"=Paper");
    EXPECT_EQ(One(ticket, option + u"[@name='psk:Recycled']/psf:Value"), r.recycled);
  }
}

TEST_F(MediaTypeTest, TicketToDevMode) {
  // Just the field that fits the ticket's size may change. Thick on an envelope turns 5, 5, 5 into
  // 5, 1, 5, and Label on a postcard into 5, 5, 11. An unknown name is stored as Plain, 0, whereas
  // a known one that is not offered leaves the 5 alone.
  struct Row {
    std::u16string body;
    DWORD dmMediaType;
    WORD plain, envelope, postcard;
  } rows[] = {
      {MediaType(u"{m}:Thick") + MediaSize(u"ISODLEnvelope"), 1, 5, 1, 5},
      {MediaType(u"{m}:Thick") + MediaSize(u"JapanChou3Envelope"), 1, 5, 1, 5},
      {MediaType(u"{m}:Thick"), 1, 1, 5, 5},  // no size: the default Letter
      {MediaType(u"{k}:Label") + MediaSize(u"JapanHagakiPostcard"), 11, 5, 5, 11},
      {MediaType(u"{k}:Thick"), 0, 0, 5, 5},        // the wrong namespace: Plain
      {MediaType(u"{k}:Transparency"), 5, 5, 5, 5},  // not offered: the DEVMODE's Bond stays
      {u"", 5, 5, 5, 5},
  };
  for (const Row& r : rows) {
    dm = NewDevMode();
    // 77 is no type from the table, so the public field must be written every time, even when the
    // ticket is empty and the private type of 5 is simply carried over.
    dm.dm.dmMediaType = 77;
    dm.priv.MediaType = 5;
    dm.priv.MediaTypeEnv = 5;
    dm.priv.MediaTypePost = 5;
    SCOPED_TRACE(std::string(r.body.begin(), r.body.end()));
    ASSERT_EQ(ToDevMode(handler, Ticket(r.body)), S_OK);
    EXPECT_EQ(dm.dm.dmMediaType, r.dmMediaType);
    EXPECT_EQ(dm.priv.MediaType, r.plain);
    EXPECT_EQ(dm.priv.MediaTypeEnv, r.envelope);
    EXPECT_EQ(dm.priv.MediaTypePost, r.postcard);
  }
}

TEST_F(MediaTypeTest, Validation) {
  struct Row {
    // Transparency passes although it is not offered, because validation asks only whether the
    // name is known. A name in the wrong namespace and a missing feature both end as Plain.
    std::u16string body;
    HRESULT result;
    const char16_t* option;
  } rows[] = {
      {MediaType(u"{k}:Transparency"), S_PT_NO_CONFLICT, u"psk:Transparency"},
      {MediaType(u"{m}:Thicker"), S_PT_NO_CONFLICT, u"qnpsk:Thicker"},
      {MediaType(u"{k}:Thick"), S_PT_CONFLICT_RESOLVED, u"psk:Plain"},
      {u"", S_PT_CONFLICT_RESOLVED, u"psk:Plain"},
  };
  for (const Row& r : rows) {
    auto ticket = Ticket(r.body);
    SCOPED_TRACE(std::string(r.body.begin(), r.body.end()));
    EXPECT_EQ(handler.ValidateTicket(printer, ticket), r.result);
    EXPECT_EQ(Select(ticket, std::u16string(kType) + u"/psf:Option"), std::vector<std::u16string>{r.option});
  }
  auto completed = Ticket();
  ASSERT_EQ(handler.ValidateTicket(printer, completed), S_PT_CONFLICT_RESOLVED);
  // Filling in the feature adds its two properties too, not just the option name.
  EXPECT_EQ(Select(completed, std::u16string(kType) + u"/psf:Option/psf:ScoredProperty/psf:Value"),
            (std::vector<std::u16string>{u"=Paper", u"=None"}));
  EXPECT_EQ(handler.ValidateTicket(printer, nullptr), E_POINTER);
}

TEST_F(MediaTypeTest, Capabilities) {
  auto caps = Capabilities();
  ASSERT_EQ(handler.AddCapabilities(printer, nullptr, caps), S_OK);
  std::u16string f = u"/psf:PrintCapabilities/psf:Feature[@name='psk:PageMediaType']";
  EXPECT_EQ(One(caps, f + u"/psf:Property[@name='psk:DisplayName']/psf:Value"), u"=Media Type");
  // Transparency is absent here, in line with the conversion that ignores it.
  EXPECT_EQ(Select(caps, f + u"/psf:Option"),
            (std::vector<std::u16string>{u"psk:Plain", u"psk:Bond", u"psk:CardStock", u"psk:EnvelopePlain",
                                         u"qnpsk:EnvelopeThick", u"qnpsk:EnvelopeThin", u"psk:Label", u"qnpsk:Thin",
                                         u"qnpsk:Thick", u"qnpsk:Thicker", u"qnpsk:RecyclePaper"}));
  EXPECT_EQ(One(caps, f + u"/psf:Option[@name='qnpsk:RecyclePaper']/psf:Property[@name='psk:DisplayName']/psf:Value"),
            u"=Recycled Paper");
  // 11 is the number of options listed above: every one must state its material and, below, that
  // nothing constrains it. A new option changes all three checks.
  EXPECT_EQ(Count(caps, f + u"/psf:Option/psf:ScoredProperty[@name='psk:Material']"), 11u);
  EXPECT_EQ(Count(caps, f + u"/psf:Option[@constrained='psk:None']"), 11u);
}

}  // namespace
