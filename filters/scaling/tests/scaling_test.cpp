/*
 * Tests how page scaling rewrites XPS markup and print tickets, at two levels. The stage tests
 * build a job in memory from page markup and ticket fragments, run it through the scaling filter,
 * and read page sizes, Canvas transforms, clips and ticket parts back from the resulting package;
 * two of them also render the output and look at its pixels. The last tests parse markup straight
 * into the page handler, with no package around it. Lengths in tickets are microns and lengths in
 * markup are 1/96 inch, so expected values are microns divided by 264.58.
 */
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <functional>

#include "../../framework/tests/installed_printer.h"
#include "../../framework/tests/parse_markup.h"
#include "xpsrender.h"
#include "../../mirror/tests/recording_stream.h"
#include "framework/ticketmanager.h"
#include "printschema/makerns.h"
#include "scaling/scalingfilter.h"

namespace {

// A page ticket's features, written by the ticket accessor.
std::string Features(const std::function<void(CXDPrintTicket&)>& write) {
  CComPtr<IStream> stream;
  EXPECT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &stream), S_OK);
  std::string empty = XpsTicket("");
  ULONG written = 0;
  stream->Write(empty.data(), static_cast<ULONG>(empty.size()), &written);
  CComPtr<IXMLDOMDocument2> dom;
  EXPECT_EQ(CXDPrintTicketManager::LoadDom(stream, &dom), S_OK);
  {
    // The accessor's life ends at the inner brace, before the DOM is turned into text, so nothing
    // it does up to its end is missed.
    CXDPrintTicket t(kMakerKeywordsNamespace, dom);
    write(t);
  }
  CComBSTR xml;
  dom->get_xml(&xml);
  std::string text = QvUtf16ToUtf8(std::u16string(xml));
  // Cuts out what stands between the root's start and end tags, so that fragments can be joined
  // with + and wrapped in a new root by XpsTicket. A missing root, or one closed in its own tag,
  // gives the empty string: find from npos gives npos again, and a self-closed root has no end
  // tag.
  size_t open = text.find('>', text.find("<psf:PrintTicket")), close = text.rfind("</psf:PrintTicket>");
  return open == std::string::npos || close == std::string::npos ? "" : text.substr(open + 1, close - open - 1);
}

// The offset serves for both directions and is in microns; the scale is a percentage. Only
// fit-to-paper needs a target paper, which is A4 here whatever paper the page itself has.
std::string Scaling(LONG mode, LONG alignment = 3, LONG scale = 100, LONG offset = 0) {
  return Features([&](CXDPrintTicket& t) {
    PTScalingSettings s;
    s.mode = mode;
    s.alignment = alignment;
    s.scale = scale;
    s.offsetWidth = s.offsetHeight = offset;
    if (mode == kScalingFitToPaper) {
      EXPECT_EQ(s.fitMediaSize.SelectByName(u"ISOA4"), S_OK);
    }
    EXPECT_EQ(t.SetPageScaling(&s), S_OK);
  });
}

// A null name selects the custom size in microns; with a name the width and height are ignored.
std::string Paper(const char16_t* name, LONG width = 0, LONG height = 0) {
  return Features([&](CXDPrintTicket& t) {
    PTMediaSizeSettings m;
    EXPECT_EQ(name ? m.SelectByName(name) : m.SetCustomSize(width, height), S_OK);
    EXPECT_EQ(t.SetPageMediaSize(&m), S_OK);
  });
}

// The numbers of a markup text ("0.5,0,0,0.5,96,96").
std::vector<double> Numbers(const std::string& text) {
  std::vector<double> values;
  const char* p = text.data();
  const char* end = p + text.size();
  while (p < end) {
    double v = 0;
    // Where no number starts, the loop moves on one character, so it always gets to the end. In
    // "0.5,96" it reads 0.5, fails on the comma, steps over it and reads 96.
    auto r = std::from_chars(p, end, v);
    if (r.ec == std::errc()) {
      values.push_back(v);
      p = r.ptr;
    } else {
      ++p;
    }
  }
  return values;
}

// What the stage made of a page: its size, the RenderTransform of each
// Canvas it opened, the inner one's Clip, and the "</Canvas>" lines.
struct ScaledPage {
  std::string width, height;
  std::vector<std::string> transforms;
  std::string clip;
  int closings = 0;
};

std::string Attribute(const std::string& tag, const std::string& name) {
  // The leading space keeps a name from matching the end of a longer one, as Width would in
  // StrokeWidth. The 3 added below covers that space, the equals sign and the opening quote. A
  // missing attribute and an empty one both give "".
  size_t at = tag.find(" " + name + "=\"");
  if (at == std::string::npos) return "";
  at += name.size() + 3;
  return tag.substr(at, tag.find('"', at) - at);
}

ScaledPage Read(const std::string& markup) {
  ScaledPage p;
  std::string page = markup.substr(markup.find("<FixedPage"));
  std::string head = page.substr(0, page.find('>'));
  p.width = Attribute(head, "Width");
  p.height = Attribute(head, "Height");
  // The space after the name leaves out Canvas.Resources elements. Transforms are collected in
  // document order, so an outer Canvas comes before the one inside it, and the last Clip found is
  // the one kept.
  for (size_t at = page.find("<Canvas "); at != std::string::npos; at = page.find("<Canvas ", at + 1)) {
    std::string tag = page.substr(at, page.find('>', at) - at);
    p.transforms.push_back(Attribute(tag, "RenderTransform"));
    if (!Attribute(tag, "Clip").empty()) p.clip = Attribute(tag, "Clip");
  }
  // Only end tags followed by a line break count, so the closings also pin down how the stage ends
  // its lines.
  for (size_t at = page.find("</Canvas>\r\n"); at != std::string::npos; at = page.find("</Canvas>\r\n", at + 1))
    ++p.closings;
  return p;
}

class ScalingStageTest : public InstalledPrinterTest {
 protected:
  HRESULT Run(const XpsBuildJob& job, ZipEntries* entries, std::u16string* message,
              const std::string& userTicket = XpsTicket("")) {
    return RunStage(CLSID_ScalingFilter, job, userTicket, entries, message);
  }
  // Only the page gets a ticket here, so with the default user ticket the page's features alone
  // ask for a scaling.
  static XpsBuildJob OnePage(const std::string& markup, const std::string& features) {
    XpsBuildJob job;
    XpsBuildDocument d;
    d.pages = {{markup, XpsTicket(features), {}, 0}};
    job.documents = {d};
    return job;
  }
};

// A length in microns as the page's markup gives it ("%.2f" of 1/96 inch).
std::string Units(LONG microns) {
  // Letter's 215900 microns come out as 816.01, not 816.00, because 264.58 is a little less than
  // 25400/96. A page 816 wide therefore still gets a new width in the output.
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", static_cast<float>(microns) / 264.58f);
  return text;
}
const std::string kLetterWidth = Units(215900), kLetterHeight = Units(279400), kSquare = Units(200000);

// Compared as text, so the format counts too: six decimals for the matrix part, two for the
// offsets.
const std::string kIdentity = "1.000000,0.000000,0.000000,1.000000,0.00,0.00";
const std::string kPath = "<Path Data=\"M 0,0 L 10,10\" Stroke=\"#FF000000\"/>";

TEST_F(ScalingStageTest, PagesTakeTheTransformTheirTicketsAsk) {
  // Letter's imageable area in 1/96 inch, and a square custom paper's.
  const double letter[4] = {4233 / 264.58, 4233 / 264.58, 207433 / 264.58, 270933 / 264.58};
  // The paper's 200000 microns less a margin of 4233 on both sides leave 191534, about 723.92
  // units, starting at 16.00.
  const double square = 191534 / 264.58, origin = 4233 / 264.58;
  const std::string squarePaper = Paper(nullptr, 200000, 200000);
  // A page twice as tall as wide into the square: the scale comes from the
  // height and the slack is horizontal.
  const double s = square / 600, slack = square - 300 * s;
  // In the bleed row the box is x, y, width, height: -10, -10, 836, 1076. Its width decides the
  // scale, 784.01 / 836 = 0.9378, since the height would allow 0.9517. The scaled height is
  // 1009.08 of 1024.01, and half the rest, 7.46, is added to the top.
  const struct {
    const char* what;
    std::string page, features;
    std::string width, height;
    std::vector<std::vector<double>> transforms;  // empty: the identity
    // A null clip means that the row leaves the clip unchecked.
    const char* clip;
  } cases[] = {
      {"none, on a page of another size than the paper", XpsPageMarkup(500, 600, kPath), Scaling(kScalingNone),
       kLetterWidth, kLetterHeight, {}, "M 0.00,0.00 L 500.00,0.00 500.00,600.00 0.00,600.00 z"},
      {"fit to the imageable area, centred", XpsPageMarkup(300, 600, kPath),
       squarePaper + Scaling(kScalingFitMediaToImageable, 3), kSquare, kSquare,
       {{s, 0, 0, s, origin + slack / 2, origin}}, "M 0.00,0.00 L 300.00,0.00 300.00,600.00 0.00,600.00 z"},
      {"fit to the imageable area, top left", XpsPageMarkup(300, 600, kPath),
       squarePaper + Scaling(kScalingFitMediaToImageable, 7), kSquare, kSquare, {{s, 0, 0, s, origin, origin}},
       nullptr},
      {"fit to the imageable area, bottom right", XpsPageMarkup(300, 600, kPath),
       squarePaper + Scaling(kScalingFitMediaToImageable, 2), kSquare, kSquare,
       {{s, 0, 0, s, origin + slack, origin}}, nullptr},
      // The bleed box fits the imageable area in an outer Canvas; the inner
      // one moves the box to the origin.
      {"fit the bleed box", "<FixedPage Width=\"816\" Height=\"1056\" BleedBox=\"-10,-10,836,1076\" "
                            "xmlns=\"http://schemas.microsoft.com/xps/2005/06\">" + kPath + "</FixedPage>",
       Scaling(kScalingFitBleedToImageable), kLetterWidth, kLetterHeight,
       {{letter[2] / 836, 0, 0, letter[2] / 836, letter[0], letter[1] + (letter[3] - 1076 * letter[2] / 836) / 2},
        {1, 0, 0, 1, 10, 10}},
       "M 0.00,0.00 L 816.00,0.00 816.00,1056.00 0.00,1056.00 z"},
      // Three numbers leave the height 0, which the fit would divide by:
      // the page is not scaled.
      {"a content box of three numbers", "<FixedPage Width=\"816\" Height=\"1056\" ContentBox=\"10,,20,300\" "
                                         "xmlns=\"http://schemas.microsoft.com/xps/2005/06\">" + kPath + "</FixedPage>",
       Scaling(kScalingFitContentToImageable), kLetterWidth, kLetterHeight, {},
       "M 10.00,20.00 L 310.00,20.00 310.00,20.00 10.00,20.00 z"},
      {"a bleed box of width 0", "<FixedPage Width=\"816\" Height=\"1056\" BleedBox=\"5,5,0,100\" "
                                 "xmlns=\"http://schemas.microsoft.com/xps/2005/06\">" + kPath + "</FixedPage>",
       Scaling(kScalingFitBleedToImageable), kLetterWidth, kLetterHeight, {}, nullptr},
  };
  for (const auto& c : cases) {
    ZipEntries entries;
    std::u16string message;
    ASSERT_EQ(Run(OnePage(c.page, c.features), &entries, &message), S_OK) << c.what << QvUtf16ToUtf8(message);
    auto pages = PagesOf(entries);
    ASSERT_EQ(pages.size(), 1u) << c.what;
    ScaledPage p = Read(pages[0].second);
    EXPECT_EQ(p.width, c.width) << c.what;
    EXPECT_EQ(p.height, c.height) << c.what;
    // A page that is not scaled still gets one Canvas, with the identity, because the Canvas
    // carries the clip.
    size_t canvases = c.transforms.empty() ? 1 : c.transforms.size();
    ASSERT_EQ(p.transforms.size(), canvases) << c.what << ": " << pages[0].second;
    EXPECT_EQ(p.closings, static_cast<int>(canvases)) << c.what;
    if (c.transforms.empty()) {
      EXPECT_EQ(p.transforms[0], kIdentity) << c.what;
    }
    for (size_t i = 0; i < c.transforms.size(); ++i) {
      std::vector<double> got = Numbers(p.transforms[i]);
      ASSERT_EQ(got.size(), 6u) << c.what;
      // The tolerances follow the printed precision: the first four numbers have six decimals, the
      // two offsets only two.
      for (size_t k = 0; k < 6; ++k) EXPECT_NEAR(got[k], c.transforms[i][k], k < 4 ? 1e-5 : 0.01) << c.what << i;
    }
    if (c.clip) {
      EXPECT_EQ(p.clip, c.clip) << c.what;
    }
  }
}

TEST_F(ScalingStageTest, ACustomSquareGivesItsTextAndRendersWhereItSays) {
  const std::string black = "<Path Data=\"M 0,0 L 816,0 L 816,1056 L 0,1056 Z\" Fill=\"#FF000000\"/>";
  ZipEntries entries;
  std::u16string message;
  // Half size with an offset of 25400 microns, which is one inch or 96 units, in both directions.
  ASSERT_EQ(Run(OnePage(XpsPageMarkup(816, 1056, black), Scaling(kScalingCustomSquare, 3, 50, 25400)), &entries,
                &message),
            S_OK)
      << QvUtf16ToUtf8(message);
  ScaledPage p = Read(PagesOf(entries)[0].second);
  ASSERT_EQ(p.transforms.size(), 1u);
  EXPECT_EQ(p.transforms[0], "0.500000,0.000000,0.000000,0.500000,96.00,96.00");
  std::vector<RenderedPage> pages;
  std::string error;
  // Renders the package the stage has just written, so this must come after Run.
  ASSERT_TRUE(RenderXpsPages(RealPath(u"C:\\") + "stage-out.xps", &pages, &error)) << error;
  ASSERT_EQ(pages.size(), 1u);
  const RenderedPage& r = pages[0];
  ASSERT_EQ(r.width, 816);
  ASSERT_EQ(r.height, 1056);
  int wrong = 0;
  for (int y = 0; y < r.height; ++y)
    for (int x = 0; x < r.width; ++x) {
      // The halved page covers 408 by 528 pixels from 96,96, so it ends at 504,624. Pixels within
      // about one of an edge belong to neither test, since smoothing may leave them grey.
      bool inside = x >= 97 && x < 503 && y >= 97 && y < 623;
      bool outside = x < 95 || x >= 505 || y < 95 || y >= 625;
      if ((inside && r.At(x, y) != 0) || (outside && r.At(x, y) != 0xFFFFFF)) ++wrong;
    }
  EXPECT_EQ(wrong, 0);
}

TEST_F(ScalingStageTest, FitToPaperPrintsAnA3PageOnA4) {
  // A3 is about 1122.53 by 1587.42 units; the black path fills the whole page so that the
  // rendering shows where the page went.
  const double w = 297000 / 264.58, h = 420000 / 264.58;
  char body[160];
  std::snprintf(body, sizeof body, "<Path Data=\"M 0,0 L %.2f,0 L %.2f,%.2f L 0,%.2f Z\" Fill=\"#FF000000\"/>", w, w, h,
                h);
  ZipEntries entries;
  std::u16string message;
  ASSERT_EQ(Run(OnePage(XpsPageMarkup(w, h, body), Paper(u"ISOA3") + Scaling(kScalingFitToPaper)), &entries,
                &message),
            S_OK)
      << QvUtf16ToUtf8(message);
  ScaledPage p = Read(PagesOf(entries)[0].second);
  EXPECT_EQ(p.width, "793.71");
  EXPECT_EQ(p.height, "1122.53");
  // The page's ticket part prints it on A4, scaled already.
  std::vector<std::string> tickets = EntriesNamed(entries, "PT_SC_");
  ASSERT_EQ(tickets.size(), 1u);
  for (const auto& [name, bytes] : entries)
    if (name == tickets[0]) {
      EXPECT_NE(bytes.find("psk:ISOA4"), std::string::npos) << bytes;
      EXPECT_EQ(bytes.find("psk:ISOA3"), std::string::npos) << bytes;
    }
  std::vector<RenderedPage> pages;
  std::string error;
  ASSERT_TRUE(RenderXpsPages(RealPath(u"C:\\") + "stage-out.xps", &pages, &error)) << error;
  ASSERT_EQ(pages.size(), 1u);
  const RenderedPage& r = pages[0];
  EXPECT_EQ(r.width, 794);
  EXPECT_EQ(r.height, 1123);
  // Black only inside A4's imageable area, and most of it black.
  const double x0 = 4233 / 264.58, x1 = x0 + (210000 - 8467) / 264.58, y1 = x0 + (297000 - 8467) / 264.58;
  // A black pixel counts as outside only when it lies wholly beyond the area: x + 1 is its right
  // edge, x its left. Grey edge pixels count as neither.
  int outside = 0, inside = 0;
  for (int y = 0; y < r.height; ++y)
    for (int x = 0; x < r.width; ++x)
      if (r.At(x, y) == 0) (x + 1 < x0 || x > x1 || y + 1 < x0 || y > y1 ? outside : inside)++;
  EXPECT_EQ(outside, 0);
  // The width decides: 201533 / 297000 = 0.6786 against 288533 / 420000 = 0.6870 for the height.
  // That makes a black area of about 762 by 1077 pixels, and the 2 percent left over allows for
  // its edges.
  const double scale = std::min((x1 - x0) / w, (y1 - x0) / h);
  EXPECT_GT(inside, 0.98 * w * scale * h * scale);
}

TEST_F(ScalingStageTest, TicketPartsGoToPartsWithTicketsOfTheirOwn) {
  const std::string custom = Scaling(kScalingCustomSquare, 3, 50, 0);
  XpsBuildJob job;
  job.jobTicket = XpsTicket(custom);
  XpsBuildDocument d1, d2;
  d1.ticket = XpsTicket(custom);
  // The second page has no ticket and takes the scaling from its document's.
  d1.pages = {{XpsPageMarkup(816, 1056, kPath), XpsTicket(custom), {}, 0}, {XpsPageMarkup(816, 1056, kPath), "", {}, 0}};
  // This document has no ticket, so both pages take the job's scaling. The second page's own
  // ticket is empty: it says nothing about scaling and so does not stop the inheritance, yet it
  // still earns the page a ticket part.
  d2.pages = {{XpsPageMarkup(816, 1056, kPath), "", {}, 0}, {XpsPageMarkup(816, 1056, kPath), XpsTicket(""), {}, 0}};
  job.documents = {d1, d2};
  ZipEntries entries;
  std::u16string message;
  ASSERT_EQ(Run(job, &entries, &message), S_OK) << QvUtf16ToUtf8(message);
  EXPECT_EQ(EntriesNamed(entries, "PT_SC_JOB_").size(), 1u);
  EXPECT_EQ(EntriesNamed(entries, "PT_SC_DOC_").size(), 1u);
  std::vector<std::string> all = EntriesNamed(entries, "PT_SC_");
  EXPECT_EQ(all.size(), 4u);  // and two for the pages of their own tickets
  for (const auto& [name, bytes] : entries)
    if (name.rfind("PT_SC_", 0) == 0) {
      EXPECT_TRUE(NamedWithTwoNumbers(name, "PT_SC_JOB_", ".xml") || NamedWithTwoNumbers(name, "PT_SC_DOC_", ".xml") ||
                  NamedWithTwoNumbers(name, "PT_SC_", ".xml"))
          << name;
      // The scaling is already in the markup, so a ticket still asking for it would have the page
      // scaled a second time by whoever reads it next.
      EXPECT_NE(bytes.find("psk:None"), std::string::npos) << name;
      EXPECT_EQ(bytes.find("CustomSquare"), std::string::npos) << name;
    }
  // Every page is rewritten, each scaled by the ticket it inherits.
  auto pages = PagesOf(entries);
  ASSERT_EQ(pages.size(), 4u);
  for (const auto& [name, bytes] : pages)
    EXPECT_EQ(Read(bytes).transforms[0], "0.500000,0.000000,0.000000,0.500000,0.00,0.00") << name;

  // A job whose parts carry no tickets: pages rewritten, no ticket parts.
  XpsBuildJob plain;
  XpsBuildDocument d;
  d.pages = {{XpsPageMarkup(816, 1056, kPath), "", {}, 0}};
  plain.documents = {d};
  // Emptied first, so that ticket parts of the job before cannot be taken for this one's.
  entries.clear();
  ASSERT_EQ(Run(plain, &entries, &message), S_OK) << QvUtf16ToUtf8(message);
  EXPECT_TRUE(EntriesNamed(entries, "PT_").empty());
  EXPECT_EQ(Read(PagesOf(entries)[0].second).transforms[0], kIdentity);
}

// Pages whose tickets repeat share what their tickets gave; a page with
// another ticket between them gets its own.
TEST_F(ScalingStageTest, EachPageIsScaledByItsOwnTicketAsTheTicketsRepeatAndChange) {
  const std::string half = Scaling(kScalingCustomSquare, 3, 50, 0), quarter = Scaling(kScalingCustomSquare, 3, 25, 0);
  XpsBuildJob job;
  XpsBuildDocument d;
  // The order covers a repeat, a change, and a return to the earlier ticket, where a result kept
  // from the page before would show as a wrong transform.
  for (const std::string* t : {&half, &half, &quarter, &half, &half})
    d.pages.push_back({XpsPageMarkup(816, 1056, kPath), XpsTicket(*t), {}, 0});
  job.documents = {d};
  ZipEntries entries;
  std::u16string message;
  ASSERT_EQ(Run(job, &entries, &message), S_OK) << QvUtf16ToUtf8(message);
  auto pages = PagesOf(entries);
  ASSERT_EQ(pages.size(), 5u);
  const char* kHalf = "0.500000,0.000000,0.000000,0.500000,0.00,0.00";
  const char* kQuarter = "0.250000,0.000000,0.000000,0.250000,0.00,0.00";
  const std::vector<std::string> expected = {kHalf, kHalf, kQuarter, kHalf, kHalf};
  for (size_t i = 0; i < pages.size(); ++i) EXPECT_EQ(Read(pages[i].second).transforms[0], expected[i]) << i;
  // Each page has a ticket part of its own, all saying the scaling is done.
  std::vector<std::string> parts = EntriesNamed(entries, "PT_SC_");
  EXPECT_EQ(parts.size(), 5u);
  for (const auto& [name, bytes] : entries) {
    if (name.rfind("PT_SC_", 0) != 0) continue;
    EXPECT_EQ(bytes.find("CustomSquare"), std::string::npos) << name;
  }
}

// The heads give a missing height, a zero, a negative width and a number too large for a double.
// Unlike an unusable bleed or content box, which only leaves the page unscaled, a bad page size
// ends the job with E_INVALIDARG.
TEST_F(ScalingStageTest, APageWithoutAPositiveSizeFailsTheJob) {
  for (const char* head : {"<FixedPage Width=\"816\"", "<FixedPage Width=\"816\" Height=\"0\"",
                           "<FixedPage Width=\"-5\" Height=\"100\"", "<FixedPage Width=\"1e999\" Height=\"100\""}) {
    ZipEntries entries;
    std::u16string message;
    std::string page = std::string(head) + " xmlns=\"http://schemas.microsoft.com/xps/2005/06\">" + kPath + "</FixedPage>";
    EXPECT_EQ(Run(OnePage(page, Scaling(kScalingFitMediaToImageable)), &entries, &message), E_INVALIDARG) << head;
  }
}

// ---- the transform and the handler on their own ---------------------------------------

// The page markup as the handler rewrites it for Letter with the default
// scaling; empty when the handler refuses it.
std::string ScalePage(const std::string& markup) {
  PTScalingSettings scaling;
  PTMediaSizeSettings media;
  // In microns: the paper's width and height, then the imageable area's left, top, width and
  // height.
  const LONG imageable[6] = {215900, 279400, 4233, 4233, 207433, 270933};
  CXDScalingTransform transform(CXDScalingSettings(scaling, media, imageable));
  RecordingStream out;
  HRESULT hr;
  {
    CComPtr<CXDScalingPageHandler> handler;  // writes out as it goes
    // Assigned through p, so CComPtr adds no reference and releases once at the brace. That comes
    // before the output is read, and while the stream and transform the handler points to still
    // exist.
    handler.p = new CXDScalingPageHandler(&out, &transform);
    hr = ParseMarkup(markup, handler);
  }
  return hr == S_OK ? out.bytes : std::string();
}

// A Letter page as the handler writes it, around what its Canvas holds.
std::string LetterPage(const std::string& content) {
  // The page takes the paper's size, 816.01 by 1056.01, while the clip keeps the source page's 816
  // by 1056. The helper therefore suits source pages of just that size.
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?><FixedPage Width=\"" + kLetterWidth + "\" Height=\"" + kLetterHeight +
         "\"><Canvas RenderTransform=\"" + kIdentity +
         "\" Clip=\"M 0.00,0.00 L 816.00,0.00 816.00,1056.00 0.00,1056.00 z\">" + content + "</Canvas>\r\n</FixedPage>\r\n";
}

TEST(ScalingTransform, MarkupKeepsItsLineBreaksAndResources) {
  // The page's content now sits inside a Canvas, so its resources must become Canvas.Resources to
  // stay in reach. The parser hands over the name with a plain ampersand, which has to be escaped
  // again on writing.
  EXPECT_EQ(ScalePage("<FixedPage Width=\"816\" Height=\"1056\"><FixedPage.Resources><ResourceDictionary/>"
                      "</FixedPage.Resources><Path Name=\"a&amp;b\"/></FixedPage>"),
            LetterPage("<Canvas.Resources>\r\n<ResourceDictionary/>\r\n</Canvas.Resources>\r\n"
                       "<Path Name=\"a&amp;b\"/>\r\n"));
  RecordingStream out;
  EXPECT_THROW(CXDScalingPageHandler(&out, nullptr), CXDException);
}

// A page inside a page is no XPS, but the markup must stay balanced: only
// the outermost page is scaled and gets the Canvas.
TEST(ScalingTransform, ANestedPageGetsNoCanvasOfItsOwn) {
  const std::string out =
      ScalePage("<FixedPage Width=\"816\" Height=\"1056\"><FixedPage Width=\"9\" BleedBox=\"0,0,1,1\"><Path/>"
                "</FixedPage><Path/></FixedPage>");
  EXPECT_EQ(out, LetterPage("<FixedPage Width=\"9\" BleedBox=\"0,0,1,1\">\r\n<Path/>\r\n</FixedPage>\r\n<Path/>\r\n"));
  // Parsing the result again proves that start and end tags still pair up, whatever the exact
  // text.
  EXPECT_EQ(ParseMarkup(out, nullptr), S_OK);
}

}  // namespace
