// The watermark filter's flow on packages: a job read from one package and
// written into another, with PrintTicket services that merge by feature
// name. The watermark comes from the job ticket through a ticket manager
// whose reader takes it from a test feature.
#include <cairo.h>
#include <gtest/gtest.h>
#include <libgxps/gxps.h>

#include <cstring>
#include <map>

#include "../../../platform/gdi/tests/fontbuilder.h"
#include "support.h"
#include "testsupport/streams.h"
#include "testsupport/system_root.h"
#include "watermark/watermarkfilter.h"

namespace {

// The reader of the tests: a ticket holding the feature qnpsk:TestWatermark
// has the watermark of its option's name.
std::map<std::u16string, XDWatermarkSettings> g_watermarks;

std::u16string TicketText(IXMLDOMDocument2* ticket) {
  CComBSTR xml;
  ticket->get_xml(&xml);
  return xml ? std::u16string(xml) : u"";
}

class TestTicketManager : public CXDWatermarkTicketManager {
 public:
  int writes = 0;
  std::vector<DWORD> skips;
  HRESULT ReadWatermark(IXMLDOMDocument2* ticket, XDWatermarkSettings* settings) override {
    std::u16string text = TicketText(ticket);
    const std::u16string head = u"<psf:Feature name=\"qnpsk:TestWatermark\"><psf:Option name=\"qnpsk:";
    size_t at = text.find(head);
    if (at == std::u16string::npos) return S_OK;  // no watermark: the start values
    std::u16string option = text.substr(at + head.size(), text.find(u'"', at + head.size()) - at - head.size());
    *settings = g_watermarks[option];
    size_t skip = text.find(u"SkipValid");
    settings->skipValid = skip != std::u16string::npos && text[skip + 9] == u'1';
    return S_OK;
  }
  HRESULT WriteWatermark(IXMLDOMDocument2* ticket, const XDWatermarkSettings& settings) override {
    ++writes;
    skips.push_back(settings.skipValid);
    return S_OK;
  }
};

class TestWatermarkFilter : public CXDWatermarkFilter {
 public:
  TestWatermarkFilter() { m_ticketManager = std::make_unique<TestTicketManager>(); }
};

std::string TestFeature(const char* option) { return Feature("qnpsk:TestWatermark", std::string("qnpsk:") + option); }

class WatermarkFilterTest : public QvSystemRootTest {
 protected:
  void SetUp() override {
    QvSystemRootTest::SetUp();
    RegisterFakePrintTicketServices();
    g_watermarks.clear();
  }
  // The job through the filter; the output package's entries by name.
  std::map<std::string, std::string> Run(const XpsBuildJob& job) {
    std::string in = RealPath(u"C:\\") + "in.xps";
    out_ = RealPath(u"C:\\") + "out.xps";
    std::string error;
    EXPECT_TRUE(WriteXpsPackage(in, job, &error)) << error;
    CComPtr<IXpsDocumentProvider> provider;
    CComPtr<IXpsDocumentConsumer> consumer;
    std::u16string message;
    EXPECT_EQ(QvOpenXpsPackage(in, &provider, &message), S_OK);
    EXPECT_EQ(QvCreateXpsPackageWriter(out_, nullptr, &consumer), S_OK);
    FakeCommunicator comm;
    FakeControl control;
    comm.reader = provider;
    comm.writer = consumer;
    CComPtr<IPrintPipelinePropertyBag> bag;
    QvCreatePropertyBag(&bag);
    QvFillJobProperties(bag, u"KR-7300ZE series", 1, nullptr, XpsTicket(""), nullptr);
    CComPtr<IPrintPipelineFilter> filter;
    EXPECT_EQ(XDGetFilterObject<TestWatermarkFilter>(CLSID_WatermarkFilter, CLSID_WatermarkFilter,
                                                     IID_IPrintPipelineFilter, reinterpret_cast<void**>(&filter)),
              S_OK);
    EXPECT_EQ(filter->InitializeFilter(&comm, bag, &control), S_OK);
    EXPECT_EQ(filter->StartOperation(), S_OK);
    EXPECT_EQ(control.finished, 1);
    filter.Release();
    consumer.Release();
    std::vector<std::pair<std::string, std::string>> entries;
    EXPECT_TRUE(ReadZipEntries(out_, &entries, &error)) << error;
    return std::map<std::string, std::string>(entries.begin(), entries.end());
  }
  std::string out_;
};

XpsBuildJob Job(const std::string& jobFeatures, int pages, const std::vector<std::string>& pageTickets = {}) {
  XpsBuildJob job;
  job.jobTicket = XpsTicket(jobFeatures);
  job.documents.resize(1);
  for (int i = 0; i < pages; ++i) {
    std::string ticket = static_cast<size_t>(i) < pageTickets.size() ? pageTickets[i] : "";
    job.documents[0].pages.push_back({XpsPageMarkup(816, 1056, "<Path Data=\"M 0,0 L 10,10\"/>"),
                                      ticket.empty() ? "" : XpsTicket(ticket), {}, 0});
  }
  return job;
}

std::string PageName(int n) { return "Documents/1/Pages/" + std::to_string(n) + ".fpage"; }

// The watermark's text on a page, "" when it has none.
std::string WatermarkText(const std::string& page) {
  size_t at = page.find("<Glyphs ");
  if (at == std::string::npos) return "";
  size_t text = page.find("UnicodeString=\"", at) + 15;
  return page.substr(text, page.find('"', text) - text);
}

std::vector<std::string> FontParts(const std::map<std::string, std::string>& out) {
  std::vector<std::string> fonts;
  for (const auto& [name, bytes] : out)
    if (name.size() > 6 && name.substr(name.size() - 6) == ".odttf") fonts.push_back(name);
  return fonts;
}

TEST_F(WatermarkFilterTest, PagesGetTheWatermarkTheirPageNumbersAllow) {
  struct Case {
    DWORD print;
    std::vector<std::string> texts;
  } cases[] = {{kWatermarkAllPages, {"Mark", "Mark", "Mark"}},
               {kWatermarkFirstPageOnly, {"Mark", "", ""}},
               {kWatermarkFromSecondPage, {"", "Mark", "Mark"}}};
  for (const Case& c : cases) {
    XDWatermarkSettings w = TextWatermark(u"Mark");
    w.printWatermark = c.print;
    w.filename = u"C:\\logo.bmp";  // text and file: a text watermark
    g_watermarks[u"A"] = w;
    auto out = Run(Job(TestFeature("A"), 3));
    for (int page = 1; page <= 3; ++page)
      EXPECT_EQ(WatermarkText(out[PageName(page)]), c.texts[page - 1]) << c.print << ", page " << page;
  }
}

TEST_F(WatermarkFilterTest, WithoutAWatermarkPagesPassByteForByte) {
  XpsBuildJob job = Job("", 2);
  auto out = Run(job);
  EXPECT_EQ(out[PageName(1)], job.documents[0].pages[0].markup);
  EXPECT_EQ(out[PageName(2)], job.documents[0].pages[1].markup);
  EXPECT_TRUE(FontParts(out).empty());
  // A picture watermark is not drawn yet: the pages stay as they are.
  XDWatermarkSettings picture = TextWatermark(u"");
  picture.filename = u"C:\\logo.bmp";
  g_watermarks[u"P"] = picture;
  job = Job(TestFeature("P"), 1);
  EXPECT_EQ(Run(job)[PageName(1)], job.documents[0].pages[0].markup);
}

TEST_F(WatermarkFilterTest, OneFontPartPerFaceNameObfuscatedWithItsGuid) {
  g_watermarks[u"A"] = TextWatermark(u"Mark");
  XDWatermarkSettings serif = TextWatermark(u"Other");
  serif.fontName = u"DejaVu Sans";
  g_watermarks[u"B"] = serif;
  // Pages 1 and 3 in Arial, page 2 in DejaVu Sans (its own ticket).
  auto out = Run(Job(TestFeature("A"), 3, {"", TestFeature("B"), ""}));
  std::vector<std::string> fonts = FontParts(out);
  ASSERT_EQ(fonts.size(), 2u);
  std::map<std::string, std::string> faceOf;  // part name -> the family FreeType sees
  for (const std::string& font : fonts) {
    // Stored obfuscated with the key of its GUID name; undone, the regular
    // face's file.
    std::string hex;
    for (char c : font.substr(0, 36))
      if (c != '-') hex += c;
    std::string plain = out[font];
    for (int i = 0; i < 32; ++i)
      plain[i] = static_cast<char>(plain[i] ^ std::stoi(hex.substr(2 * (15 - i % 16), 2), nullptr, 16));
    EXPECT_NE(plain, out[font]);
    faceOf[font] = plain == fontbuilder::ReadFile(fontbuilder::kLiberationSans) ? "Arial"
                   : plain == fontbuilder::ReadFile(fontbuilder::kDejaVuSans) ? "DejaVu Sans"
                                                                               : "?";
  }
  for (int page = 1; page <= 3; ++page) {
    const std::string& markup = out[PageName(page)];
    size_t uri = markup.find("FontUri=\"/") + 10;
    std::string part = markup.substr(uri, markup.find('"', uri) - uri);
    EXPECT_EQ(faceOf[part], page == 2 ? "DejaVu Sans" : "Arial") << page;
    EXPECT_NE(out["Documents/1/Pages/_rels/" + std::to_string(page) + ".fpage.rels"].find(part), std::string::npos)
        << page;
  }
}

// A page of the output rendered at 96 dpi.
struct Rendered {
  int width = 0, height = 0;
  std::vector<uint32_t> pixels;
  bool Red(int x, int y) const {
    uint32_t p = pixels[static_cast<size_t>(y) * width + x];
    return ((p >> 16) & 0xFF) > 180 && ((p >> 8) & 0xFF) < 90 && (p & 0xFF) < 90;
  }
  // Red anywhere within r pixels of (x, y).
  bool RedNear(int x, int y, int r) const {
    for (int dy = -r; dy <= r; ++dy)
      for (int dx = -r; dx <= r; ++dx)
        if (x + dx >= 0 && y + dy >= 0 && x + dx < width && y + dy < height && Red(x + dx, y + dy)) return true;
    return false;
  }
};

Rendered Render(const std::string& path) {
  Rendered r;
  GFile* file = g_file_new_for_path(path.c_str());
  GError* error = nullptr;
  GXPSFile* xps = gxps_file_new(file, &error);
  g_object_unref(file);
  EXPECT_TRUE(xps) << (error ? error->message : "");
  GXPSDocument* document = xps ? gxps_file_get_document(xps, 0, &error) : nullptr;
  GXPSPage* page = document ? gxps_document_get_page(document, 0, &error) : nullptr;
  EXPECT_TRUE(page) << (error ? error->message : "");
  if (page) {
    gdouble w = 0, h = 0;
    gxps_page_get_size(page, &w, &h);
    r.width = static_cast<int>(w);
    r.height = static_cast<int>(h);
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, r.width, r.height);
    cairo_t* cr = cairo_create(surface);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    EXPECT_TRUE(gxps_page_render(page, cr, &error)) << (error ? error->message : "");
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    int stride = cairo_image_surface_get_stride(surface);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    r.pixels.resize(static_cast<size_t>(r.width) * r.height);
    for (int y = 0; y < r.height; ++y)
      std::memcpy(&r.pixels[static_cast<size_t>(y) * r.width], data + y * stride, 4 * static_cast<size_t>(r.width));
    cairo_surface_destroy(surface);
    g_object_unref(page);
  }
  if (document) g_object_unref(document);
  if (xps) g_object_unref(xps);
  if (error) g_error_free(error);
  return r;
}

TEST_F(WatermarkFilterTest, TheWatermarkRendersWhereItIsPlaced) {
  XDWatermarkSettings w = TextWatermark(u"WWWWWWWWWWWW");
  w.fontColor = 0xFF0000;
  w.fontSize = 48;
  g_watermarks[u"A"] = w;
  Run(Job(TestFeature("A"), 1));
  Rendered turned = Render(out_);
  ASSERT_EQ(turned.width, 816);
  ASSERT_EQ(turned.height, 1056);
  // At 45 degrees: around the centre and along the rising diagonal, not the
  // falling one.
  EXPECT_TRUE(turned.RedNear(408, 528, 8));
  EXPECT_TRUE(turned.RedNear(408 + 150, 528 - 150, 10));
  EXPECT_TRUE(turned.RedNear(408 - 150, 528 + 150, 10));
  EXPECT_FALSE(turned.RedNear(408 + 150, 528 + 150, 25));
  EXPECT_FALSE(turned.RedNear(408 - 150, 528 - 150, 25));

  w.text = u"WW";
  w.postionX = 100;
  w.postionY = 100;
  g_watermarks[u"A"] = w;
  Run(Job(TestFeature("A"), 1));
  Rendered corner = Render(out_);
  EXPECT_TRUE(corner.RedNear(800, 16, 24));
  EXPECT_FALSE(corner.RedNear(408, 528, 150));
}

TEST_F(WatermarkFilterTest, ARemergeOfTheScopesOwnTicketHoldsItAcrossTheMerge) {
  RegisterFakePrintTicketServices();
  struct Opened : TestTicketManager {
    Opened() { m_provider = reinterpret_cast<HPTPROVIDER>(0x1234); }
    ~Opened() override { m_provider = nullptr; }
  } manager;
  manager.SetNamespace(u"urn:test");
  ASSERT_EQ(manager.LoadBaseTicket(StreamOf(XpsTicket(TestFeature("A")))), S_OK);
  // The page ticket, with no reference but the manager's.
  IXMLDOMDocument2* page = nullptr;
  ASSERT_EQ(manager.GetMergedTicket(kScopePage, &page), S_OK);
  ASSERT_TRUE(SUCCEEDED(manager.RemergeScope(kScopePage, page)));
  IXMLDOMDocument2* again = nullptr;
  ASSERT_EQ(manager.GetMergedTicket(kScopePage, &again), S_OK);
  EXPECT_NE(TicketText(again).find(u"TestWatermark"), std::u16string::npos);
}

TEST_F(WatermarkFilterTest, OnlyADeltaWithAWatermarkOfItsOwnIsMarked) {
  RegisterFakePrintTicketServices();
  struct Opened : TestTicketManager {
    Opened() { m_provider = reinterpret_cast<HPTPROVIDER>(0x1234); }
    ~Opened() override { m_provider = nullptr; }
  };
  auto load = [](const std::string& text) {
    CComPtr<IXMLDOMDocument2> dom;
    EXPECT_EQ(CXDPrintTicketManager::LoadDom(StreamOf(text), &dom), S_OK);
    return dom;
  };
  const std::string watermark = "<psf:Feature name=\"psk:PageWatermark\"><psf:Option name=\"qnpsk:On\"/></psf:Feature>";
  {
    // A page ticket of another feature: its delta and the merge are left as
    // they are, so the document's watermark reaches the page.
    Opened m;
    m.SetNamespace(u"urn:test");
    ASSERT_EQ(m.LoadBaseTicket(StreamOf(XpsTicket(watermark))), S_OK);
    ASSERT_EQ(m.EnsureScope(kScopePage), S_OK);
    EXPECT_TRUE(SUCCEEDED(m.MergeScope(kScopePage, load(XpsTicket(Feature("psk:PageMediaSize", "psk:ISOA4"))))));
    EXPECT_EQ(m.skips, (std::vector<DWORD>{0}));  // only the merged ticket, SkipValid 0
  }
  {
    // A delta naming a watermark: SkipValid 1 for the merge, 0 in the result.
    Opened m;
    m.SetNamespace(u"urn:test");
    ASSERT_EQ(m.LoadBaseTicket(StreamOf(XpsTicket(""))), S_OK);
    ASSERT_EQ(m.EnsureScope(kScopeJob), S_OK);
    EXPECT_TRUE(SUCCEEDED(m.MergeScope(kScopeDocument, load(XpsTicket(watermark)))));
    EXPECT_EQ(m.skips, (std::vector<DWORD>{1, 0}));
  }
}

}  // namespace
