// The watermark filter's flow on packages: a job read from one package and
// written into another, with PrintTicket services that merge by feature
// name. The watermark comes from the job ticket through a ticket manager
// whose reader takes it from a test feature.
#include <gtest/gtest.h>

#include <cstring>
#include <cstdlib>
#include <sys/wait.h>
#include <filesystem>
#include <functional>
#include <map>

#include "../../../platform/gdi/tests/fontbuilder.h"
#include "support.h"
#include "spooler/winspool.h"
#include "testsupport/shell.h"
#include "testsupport/streams.h"
#include "testsupport/system_root.h"
#include "watermark/watermarkfilter.h"
#include "win32/files.h"
#include "win32/registry.h"
#include "win32/settings.h"
#include "xpsrender.h"

namespace {

// The reader of the tests: a ticket holding the feature qnpsk:TestWatermark
// has the watermark of its option's name.
std::map<std::u16string, PTWatermarkSettings> g_watermarks;
// Likewise the header/footer of the feature qnpsk:TestHeaderFooter.
std::map<std::u16string, PTHeaderFooterSettings> g_headerFooters;

// The option of a test feature in the ticket, "" when it has none.
std::u16string TestOption(const std::u16string& text, const char16_t* feature) {
  // The search is plain text, so the option must follow its feature directly and both must be
  // spelt with these prefixes. The name then runs up to the next quote: a TestWatermark feature
  // with the option qnpsk:A gives A.
  const std::u16string head = u"<psf:Feature name=\"qnpsk:" + std::u16string(feature) + u"\"><psf:Option name=\"qnpsk:";
  size_t at = text.find(head);
  if (at == std::u16string::npos) return u"";
  return text.substr(at + head.size(), text.find(u'"', at + head.size()) - at - head.size());
}

// The PrintCapabilities the services answer: the fake's, or these.
std::string g_capabilities;
// Looks at g_capabilities at the time of the call, so a test can change the answer after the
// services have been registered.
HRESULT TestCapabilities(HANDLE provider, IStream* ticket, IStream* out, BSTR* error) {
  if (g_capabilities.empty()) return FakeCapabilities(provider, ticket, out, error);
  ULONG written = 0;
  return out->Write(g_capabilities.data(), static_cast<ULONG>(g_capabilities.size()), &written);
}

// Puts the test functions in the place of the PrintTicket functions of prntvpt.dll. The table is
// static so that it outlives this call, and its null entry marks the end.
void RegisterTestServices() {
  static const QvBuiltinExport exports[] = {
      {"PTOpenProvider", reinterpret_cast<FARPROC>(&FakeOpen)},
      {"PTCloseProvider", reinterpret_cast<FARPROC>(&FakeClose)},
      {"PTGetPrintCapabilities", reinterpret_cast<FARPROC>(&TestCapabilities)},
      {"PTMergeAndValidatePrintTicket", reinterpret_cast<FARPROC>(&FakeMerge)},
      {nullptr, nullptr}};
  QvRegisterBuiltinModule("prntvpt.dll", exports);
}

// Capabilities with an imageable area (microns).
std::string AreaCapabilities(LONG x, LONG y, LONG w, LONG h) {
  // One integer property in the psk namespace, the form in which all the sizes below are written.
  auto prop = [](const char* name, LONG v) {
    return std::string("<psf:Property name=\"psk:") + name + "\"><psf:Value xsi:type=\"xsd:integer\">" +
           std::to_string(v) + "</psf:Value></psf:Property>";
  };
  // The page size is fixed at 215900 x 279400 microns. At 25400 microns to the inch that is 8.5 x
  // 11 inches, or 816 x 1056 units, the size of the pages that Job makes. Only the area inside it
  // varies.
  return "<psf:PrintCapabilities xmlns:psf=\"http://schemas.microsoft.com/windows/2003/08/printing/"
         "printschemaframework\" xmlns:psk=\"http://schemas.microsoft.com/windows/2003/08/printing/"
         "printschemakeywords\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
         "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" version=\"1\"><psf:Property name=\"psk:PageImageableSize\">"
         "<psf:Property name=\"psk:ImageableArea\">" +
         prop("OriginWidth", x) + prop("OriginHeight", y) + prop("ExtentWidth", w) + prop("ExtentHeight", h) +
         "</psf:Property>" + prop("ImageableSizeWidth", 215900) + prop("ImageableSizeHeight", 279400) +
         "</psf:Property></psf:PrintCapabilities>";
}

// A ticket without any XML gives an empty string, in which no test feature is found.
std::u16string TicketText(IXMLDOMDocument2* ticket) {
  CComBSTR xml;
  ticket->get_xml(&xml);
  return xml ? std::u16string(xml) : u"";
}

// Replaces the reading and writing of settings in the ticket, while merging and scopes remain the
// work of the base class. What a scope's ticket contains after a merge therefore decides which
// entry of the global maps a page gets.
class TestTicketManager : public CXDWatermarkTicketManager {
 public:
  int writes = 0;
  // The SkipValid value of each write in the order of the calls, which shows at what point of a
  // merge the mark was set.
  std::vector<DWORD> skips;
  // An option that is not in the map yields default settings, because the lookup creates the
  // entry.
  HRESULT ReadWatermark(IXMLDOMDocument2* ticket, PTWatermarkSettings* settings) override {
    std::u16string text = TicketText(ticket);
    std::u16string option = TestOption(text, u"TestWatermark");
    if (option.empty()) return S_OK;  // no watermark: the start values
    *settings = g_watermarks[option];
    size_t skip = text.find(u"SkipValid");
    // SkipValid has nine letters, so the character looked at is the one right after them, and only
    // a 1 there sets the flag.
    settings->SkipValid = skip != std::u16string::npos && text[skip + 9] == u'1';
    return S_OK;
  }
  // Leaves the ticket as it is and only notes the call.
  HRESULT WriteWatermark(IXMLDOMDocument2* ticket, const PTWatermarkSettings& settings) override {
    ++writes;
    skips.push_back(settings.SkipValid);
    return S_OK;
  }
  // Without the test feature the settings keep the values the caller gave them.
  HRESULT ReadHeaderFooter(IXMLDOMDocument2* ticket, PTHeaderFooterSettings* settings) override {
    std::u16string option = TestOption(TicketText(ticket), u"TestHeaderFooter");
    if (!option.empty()) *settings = g_headerFooters[option];
    return S_OK;
  }
};

// The package's parts, with a hook called as each page is handed out.
class HookedProvider final : public IXpsDocumentProvider {
 public:
  // Holds a reference to the inner provider and passes its parts on unchanged.
  HookedProvider(IXpsDocumentProvider* inner, std::function<void(int)> beforePage)
      : m_inner(inner), m_beforePage(std::move(beforePage)) {}
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    *ppv = riid == IID_IUnknown || riid == IID_IXpsDocumentProvider ? this : nullptr;
    return *ppv ? S_OK : E_NOINTERFACE;
  }
  // The object lives on the stack of Run, so its lifetime does not depend on references. The
  // counts are constants, nothing is ever deleted by Release, and QueryInterface can hand out the
  // pointer without counting.
  STDMETHODIMP_(ULONG) AddRef() override { return 2; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }
  STDMETHODIMP GetXpsPart(IUnknown** part) override {
    HRESULT hr = m_inner->GetXpsPart(part);
    // Documents and other parts pass without a call. Only parts that answer to IFixedPage are
    // counted, and the hook runs before the caller gets the page, so a change it makes is in force
    // when the page is processed.
    if (SUCCEEDED(hr) && *part && CComQIPtr<IFixedPage>(*part)) m_beforePage(++m_pages);
    return hr;
  }

 private:
  CComPtr<IXpsDocumentProvider> m_inner;
  std::function<void(int)> m_beforePage;
  // Numbers the pages from 1, across all documents of the job.
  int m_pages = 0;
};

// The filter under test with nothing changed but its ticket manager, so the whole flow from reader
// to writer is its own.
class TestWatermarkFilter : public CXDWatermarkFilter {
 public:
  TestWatermarkFilter() {
    // Shares inherited tickets as the filter's own manager does.
    m_ticketManager = std::make_unique<TestTicketManager>();
    m_ticketManager->ShareInheritedTickets(true);
  }
};

// The feature that TestTicketManager looks for; the option is the key into g_watermarks.
std::string TestFeature(const char* option) { return Feature("qnpsk:TestWatermark", std::string("qnpsk:") + option); }
// Likewise for g_headerFooters. Both strings can be joined in one ticket.
std::string TestLine(const char* option) { return Feature("qnpsk:TestHeaderFooter", std::string("qnpsk:") + option); }

// Runs whole jobs through the filter: a test fills the global maps, builds a job whose tickets
// name the entries, and examines the parts of the package that comes out.
class WatermarkFilterTest : public QvSystemRootTest {
 protected:
  // The maps and the capabilities are globals and would otherwise carry one test's settings into
  // the next.
  void SetUp() override {
    QvSystemRootTest::SetUp();
    RegisterTestServices();
    g_watermarks.clear();
    g_headerFooters.clear();
    g_capabilities.clear();
  }
  // The job through the filter; the output package's entries by name. With
  // a printer, the bag names it and the job.
  std::map<std::string, std::string> Run(const XpsBuildJob& job, HANDLE printer = nullptr, DWORD jobId = 1,
                                         std::function<void(int)> beforePage = nullptr) {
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
    // Built in every case but connected only when there is a hook; otherwise the filter reads from
    // the package directly.
    HookedProvider hooked(provider, beforePage);
    if (beforePage)
      comm.reader = &hooked;
    else
      comm.reader = provider;
    comm.writer = consumer;
    CComPtr<IPrintPipelinePropertyBag> bag;
    QvCreatePropertyBag(&bag);
    QvFillJobProperties(bag, u"KR-7300ZE series", jobId, printer, XpsTicket(""), nullptr);
    // A job number of 0 stands for a job without the property. It is deleted after the bag has
    // been filled, as a filter would then find no PrintJobId at all.
    if (!jobId) bag->DeleteProperty(u"PrintJobId");
    CComPtr<IPrintPipelineFilter> filter;
    EXPECT_EQ(XDGetFilterObject<TestWatermarkFilter>(CLSID_WatermarkFilter, CLSID_WatermarkFilter,
                                                     IID_IPrintPipelineFilter, reinterpret_cast<void**>(&filter)),
              S_OK);
    EXPECT_EQ(filter->InitializeFilter(&comm, bag, &control), S_OK);
    EXPECT_EQ(filter->StartOperation(), S_OK);
    // The pipeline must be told exactly once that the filter is done.
    EXPECT_EQ(control.finished, 1);
    // The filter and then the writer are let go before the finished package is read back as a ZIP
    // file.
    filter.Release();
    consumer.Release();
    std::vector<std::pair<std::string, std::string>> entries;
    EXPECT_TRUE(ReadZipEntries(out_, &entries, &error)) << error;
    return std::map<std::string, std::string>(entries.begin(), entries.end());
  }
  // The last output package, kept so that a test can render it after Run has returned.
  std::string out_;
};

// One document whose pages all have the same simple path. A page beyond the end of pageTickets, or
// with an empty entry there, gets no ticket of its own and so lives on what the job ticket says.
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

// Names of package entries have no leading slash, unlike the references to them in markup.
std::string PageName(int n) { return "Documents/1/Pages/" + std::to_string(n) + ".fpage"; }

// The watermark's text on a page, "" when it has none.
std::string WatermarkText(const std::string& page) {
  // The pages of Job contain only a Path, so the first Glyphs element must come from a decoration.
  // The 15 skipped characters are the attribute's name, the equals sign and the opening quote.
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

// The page number that counts is the one the filter finds while reading the job, here 1 to 3 in a
// single document.
TEST_F(WatermarkFilterTest, PagesGetTheWatermarkTheirPageNumbersAllow) {
  struct Case {
    DWORD print;
    std::vector<std::string> texts;
  } cases[] = {{kWatermarkAllPages, {"Mark", "Mark", "Mark"}},
               {kWatermarkFirstPageOnly, {"Mark", "", ""}},
               {kWatermarkFromSecondPage, {"", "Mark", "Mark"}}};
  for (const Case& c : cases) {
    PTWatermarkSettings w = TextWatermark(u"Mark");
    w.PrintWatermark = c.print;
    w.Filename = u"C:\\logo.bmp";  // text and file: a text watermark
    g_watermarks[u"A"] = w;
    auto out = Run(Job(TestFeature("A"), 3));
    for (int page = 1; page <= 3; ++page)
      EXPECT_EQ(WatermarkText(out[PageName(page)]), c.texts[page - 1]) << c.print << ", page " << page;
  }
}

// Compares with the very bytes put into the job, so even a rewrite that only changed quotes or
// blanks would fail. No font part may be added either.
TEST_F(WatermarkFilterTest, WithoutAWatermarkPagesPassByteForByte) {
  XpsBuildJob job = Job("", 2);
  auto out = Run(job);
  EXPECT_EQ(out[PageName(1)], job.documents[0].pages[0].markup);
  EXPECT_EQ(out[PageName(2)], job.documents[0].pages[1].markup);
  EXPECT_TRUE(FontParts(out).empty());
}

// Pages 1 and 3 share a face and must share its part, so three pages give two parts. Page 2 must
// refer to the other one, although its ticket comes between them.
TEST_F(WatermarkFilterTest, OneFontPartPerFaceNameObfuscatedWithItsGuid) {
  g_watermarks[u"A"] = TextWatermark(u"Mark");
  PTWatermarkSettings serif = TextWatermark(u"Other");
  serif.FontName = u"DejaVu Sans";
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
    // The part's name starts with a GUID of 36 characters; without its four hyphens that leaves 32
    // hex digits, or 16 key bytes.
    for (char c : font.substr(0, 36))
      if (c != '-') hex += c;
    std::string plain = out[font];
    // Only the first 32 bytes of the font are changed. They are combined by XOR with the key read
    // from its end: byte 0 uses digits 30 and 31, byte 15 uses digits 0 and 1, and byte 16 starts
    // again at 30.
    for (int i = 0; i < 32; ++i)
      plain[i] = static_cast<char>(plain[i] ^ std::stoi(hex.substr(2 * (15 - i % 16), 2), nullptr, 16));
    // Without this check, a part stored as a plain font would go unnoticed if the key did nothing.
    EXPECT_NE(plain, out[font]);
    // Comparing with the whole font file shows that nothing past the first 32 bytes was altered.
    // Arial is served by the Liberation Sans file here.
    faceOf[font] = plain == fontbuilder::ReadFile(fontbuilder::kLiberationSans) ? "Arial"
                   : plain == fontbuilder::ReadFile(fontbuilder::kDejaVuSans) ? "DejaVu Sans"
                                                                               : "?";
  }
  for (int page = 1; page <= 3; ++page) {
    const std::string& markup = out[PageName(page)];
    // Skips the attribute's name, the quote and the leading slash, ten characters in all, so that
    // the rest matches an entry name.
    size_t uri = markup.find("FontUri=\"/") + 10;
    std::string part = markup.substr(uri, markup.find('"', uri) - uri);
    EXPECT_EQ(faceOf[part], page == 2 ? "DejaVu Sans" : "Arial") << page;
    // A page may use a part only if its relationships name it, so the reference in the markup
    // alone is not enough.
    EXPECT_NE(out["Documents/1/Pages/_rels/" + std::to_string(page) + ".fpage.rels"].find(part), std::string::npos)
        << page;
  }
}

// A page of the output rendered at 96 dpi.
struct Rendered {
  // Pixels are stored row by row, so (x, y) is at y * width + x.
  int width = 0, height = 0;
  std::vector<uint32_t> pixels;
  // The limits leave out the pale pixels at smoothed edges as well as black and blue. The point
  // must lie inside the picture, which RedNear checks before it asks.
  bool Red(int x, int y) const {
    uint32_t p = pixels[static_cast<size_t>(y) * width + x];
    return ((p >> 16) & 0xFF) > 180 && ((p >> 8) & 0xFF) < 90 && (p & 0xFF) < 90;
  }
  // Red anywhere within r pixels of (x, y).
  bool RedNear(int x, int y, int r) const {
    // Searches a square of 2r + 1 pixels a side, cut off at the page's edges.
    for (int dy = -r; dy <= r; ++dy)
      for (int dx = -r; dx <= r; ++dx)
        if (x + dx >= 0 && y + dy >= 0 && x + dx < width && y + dy < height && Red(x + dx, y + dy)) return true;
    return false;
  }
};

// Takes the first page only. If rendering fails, the result has a size of 0 and no pixels, so
// tests check the width before they read single pixels.
Rendered Render(const std::string& path) {
  Rendered r;
  std::vector<RenderedPage> pages;
  std::string error;
  EXPECT_TRUE(RenderXpsPages(path, &pages, &error)) << error;
  if (pages.empty()) return r;
  r.width = pages[0].width;
  r.height = pages[0].height;
  for (int y = 0; y < r.height; ++y)
    for (int x = 0; x < r.width; ++x) r.pixels.push_back(pages[0].At(x, y));
  return r;
}

// Twelve wide letters make the text long enough to cross the points 150 pixels to either side of
// the centre.
TEST_F(WatermarkFilterTest, TheWatermarkRendersWhereItIsPlaced) {
  PTWatermarkSettings w = TextWatermark(u"WWWWWWWWWWWW");
  w.FontColor = 0xFF0000;
  w.FontSize = 48;
  g_watermarks[u"A"] = w;
  Run(Job(TestFeature("A"), 1));
  Rendered turned = Render(out_);
  ASSERT_EQ(turned.width, 816);
  ASSERT_EQ(turned.height, 1056);
  // At 45 degrees: around the centre and along the rising diagonal, not the
  // falling one.
  EXPECT_TRUE(turned.RedNear(408, 528, 8));
  // Image rows count downwards, so the rising diagonal goes through (558, 378) and (258, 678).
  EXPECT_TRUE(turned.RedNear(408 + 150, 528 - 150, 10));
  EXPECT_TRUE(turned.RedNear(408 - 150, 528 + 150, 10));
  EXPECT_FALSE(turned.RedNear(408 + 150, 528 + 150, 25));
  EXPECT_FALSE(turned.RedNear(408 - 150, 528 - 150, 25));

  w.Text = u"WW";
  w.PostionX = 100;
  w.PostionY = 100;
  g_watermarks[u"A"] = w;
  Run(Job(TestFeature("A"), 1));
  Rendered corner = Render(out_);
  // The centre of the text is now at (816, 0). The point (800, 16) lies on the rising diagonal
  // through that corner, on the part that is still on the page.
  EXPECT_TRUE(corner.RedNear(800, 16, 24));
  EXPECT_FALSE(corner.RedNear(408, 528, 150));
}

// ---- image watermarks ----------------------------------------------------------------

// A 24-bit BMP of w x h pixels, red on the left half, blue on the right,
// with a resolution in pixels per metre (0: none).
std::string Bmp(int w, int h, int ppm) {
  // Appends a number with its lowest byte first, as BMP headers need it.
  auto put32 = [](std::string& s, uint32_t v) {
    for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>(v >> (8 * i)));
  };
  // Each row of a BMP is filled up to a multiple of four bytes: 5 pixels take 15 bytes and are
  // stored as 16, while 40 pixels take 120 and need no filling.
  int stride = (w * 3 + 3) / 4 * 4;
  std::string bits;
  for (int y = 0; y < h; ++y) {
    // Pixels are stored in the order blue, green, red, so 00 00 FF is red. The strings are given a
    // length because they contain zero bytes. All rows are alike, so it does not matter that a BMP
    // stores the bottom row first.
    for (int x = 0; x < w; ++x) bits += x < w / 2 ? std::string("\0\0\xFF", 3) : std::string("\xFF\0\0", 3);
    bits.append(static_cast<size_t>(stride - w * 3), '\0');
  }
  std::string info;
  put32(info, 40), put32(info, static_cast<uint32_t>(w)), put32(info, static_cast<uint32_t>(h));
  // One colour plane and 24 bits for each pixel.
  info += std::string("\x01\x00\x18\x00", 4);
  put32(info, 0), put32(info, static_cast<uint32_t>(bits.size())), put32(info, static_cast<uint32_t>(ppm));
  put32(info, static_cast<uint32_t>(ppm)), put32(info, 0), put32(info, 0);
  std::string file = "BM";
  // The pixels start after the file header of 14 bytes and the info header of 40, at 54.
  put32(file, static_cast<uint32_t>(54 + bits.size())), put32(file, 0), put32(file, 54);
  return file + info + bits;
}

// Runs the filter with picture files placed below the system root. A picture is described twice,
// in the ticket's settings and in the INI file, and the two have to agree before it is drawn.
class ImageWatermarkTest : public WatermarkFilterTest {
 protected:
  // A picture watermark whose file the user interface copied to `copy`
  // (its "TmpFile" in the watermark INI) and whose ticket names `given`.
  PTWatermarkSettings Picture(const char16_t* copy, const char16_t* given = nullptr) {
    // The text stays empty, since any text would make this a text watermark.
    PTWatermarkSettings w = TextWatermark(u"");
    w.Title = u"Pic";
    w.Filename = u"C:\\Pictures\\logo.bmp";
    // The path the filter gets from the ticket. Without `given` it is the same as the copy in the
    // INI file, which is the normal case.
    w.FilenameBk = given ? given : copy;
    w.Transparent = kWatermarkSwitchOff;
    // The title Pic leads from the list in the first section to the section of the same name.
    // Every call writes this one INI file, so only the picture of the latest call is registered.
    WriteRootFile(u"C:\\Windows\\qvwmark.INI",
                  "[:qnwatermark:]\r\n0=Pic\r\n[Pic]\r\nFile=C:\\Pictures\\logo.bmp\r\nTmpFile=" +
                      QvUtf16ToUtf8(copy) + "\r\n");
    return w;
  }
  // The rectangle of the page's image watermark ("" when it has none).
  static std::string Viewport(const std::string& page) {
    size_t at = page.find("Viewport=\"");
    return at == std::string::npos ? "" : page.substr(at + 10, page.find('"', at + 10) - at - 10);
  }
  // Files left in the temporary folder.
  size_t TempFiles() {
    WCHAR folder[MAX_PATH + 1] = {};
    EXPECT_GT(GetTempPathW(MAX_PATH, folder), 0u);
    std::string real = RealPath(folder);
    EXPECT_TRUE(std::filesystem::is_directory(real)) << real;  // the conversion went through it
    size_t n = 0;
    // Counts files directly in the folder; subfolders are left out.
    for (const auto& e : std::filesystem::directory_iterator(real)) n += e.is_regular_file() ? 1 : 0;
    return n;
  }
};

// The size on the page is pixels / dpi * 96 * scale. At 300 dpi, 300 x 150 pixels are 96 x 48
// units, centred at (816 - 96) / 2 = 360 and (1056 - 48) / 2 = 504. A scale of 200 doubles both
// sides about the same centre. A file without a resolution counts as 96 dpi, one unit for each
// pixel.
TEST_F(ImageWatermarkTest, APictureIsPlacedAtItsResolutionAndScale) {
  WriteRootFile(u"C:\\Temp\\wm\\logo.bmp", Bmp(300, 150, 11811));  // 300 dpi
  WriteRootFile(u"C:\\Temp\\wm\\plain.bmp", Bmp(300, 150, 0));
  struct Case {
    const char16_t* file;
    WORD scale;
    const char* viewport;
  } cases[] = {{u"C:\\Temp\\wm\\logo.bmp", 100, "360.00,504.00,96.00,48.00"},
               {u"C:\\Temp\\wm\\logo.bmp", 200, "312.00,480.00,192.00,96.00"},
               {u"C:\\Temp\\wm\\plain.bmp", 100, "258.00,453.00,300.00,150.00"}};
  for (const Case& c : cases) {
    PTWatermarkSettings w = Picture(c.file);
    w.Scaling = c.scale;
    g_watermarks[u"P"] = w;
    auto out = Run(Job(TestFeature("P"), 1));
    EXPECT_EQ(Viewport(out[PageName(1)]), c.viewport) << c.scale;
  }
  // The conversion's temporary files must be gone after each of the three runs.
  EXPECT_EQ(TempFiles(), 0u);
}

// The picture is the same on both pages, so it is stored once and both pages refer to it. The
// blank and the # in the file's name each become an underscore in the part's name.
TEST_F(ImageWatermarkTest, PagesWithOnePictureShareOnePngPart) {
  WriteRootFile(u"C:\\Temp\\wm\\my logo #1.bmp", Bmp(40, 20, 0));
  g_watermarks[u"P"] = Picture(u"C:\\Temp\\wm\\my logo #1.bmp");
  auto out = Run(Job(TestFeature("P"), 2));
  std::vector<std::string> images;
  for (const auto& [name, bytes] : out)
    if (name.rfind("WM_", 0) == 0) images.push_back(name);
  ASSERT_EQ(images.size(), 1u);
  EXPECT_EQ(images[0].rfind("WM_my_logo__1.bmp_", 0), 0u) << images[0];
  EXPECT_EQ(images[0].substr(images[0].size() - 4), ".png");
  for (int page = 1; page <= 2; ++page) {
    EXPECT_NE(out[PageName(page)].find("ImageSource=\"/" + images[0] + "\""), std::string::npos) << page;
    EXPECT_NE(out["Documents/1/Pages/_rels/" + std::to_string(page) + ".fpage.rels"].find(images[0]),
              std::string::npos);
  }
  // The part's pixels are the picture's.
  CComPtr<IStream> png = StreamOf(out[images[0]]);
  Gdiplus::Bitmap bitmap(png);
  ASSERT_EQ(bitmap.GetLastStatus(), Gdiplus::Ok);
  Gdiplus::ARGB left = 0, right = 0;
  // The picture is 40 pixels wide and changes colour at 20, so x = 5 is well inside the red half
  // and x = 35 inside the blue.
  bitmap.GetPixel(5, 5, &left);
  bitmap.GetPixel(35, 5, &right);
  EXPECT_EQ(left, 0xFFFF0000u);
  EXPECT_EQ(right, 0xFF0000FFu);
}

// The picture of Bmp(w, h, 0) as an 8-bit RLE8 BMP: a palette of red and
// blue, each row two runs.
std::string Rle8Bmp(int w, int h) {
  auto put32 = [](std::string& s, uint32_t v) {
    for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>(v >> (8 * i)));
  };
  std::string bits;
  // Each row is a run of w / 2 pixels of palette entry 0, a run of the rest in entry 1, and the
  // pair 0, 0 that ends the line. A run's length is one byte, so w may not exceed 510.
  for (int y = 0; y < h; ++y)
    bits += std::string{static_cast<char>(w / 2), 0, static_cast<char>(w - w / 2), 1, 0, 0};  // runs, end of line
  bits += std::string("\0\x01", 2);  // end of bitmap
  std::string info;
  put32(info, 40), put32(info, static_cast<uint32_t>(w)), put32(info, static_cast<uint32_t>(h));
  info += std::string("\x01\x00\x08\x00", 4);
  // Compression 1 is RLE8. The size of the data has to be given, as it no longer follows from
  // width and height.
  put32(info, 1), put32(info, static_cast<uint32_t>(bits.size())), put32(info, 0), put32(info, 0);
  put32(info, 2), put32(info, 0);
  // Palette entries are blue, green, red and an unused byte: entry 0 is red and entry 1 is blue.
  std::string palette = std::string("\0\0\xFF\0", 4) + std::string("\xFF\0\0\0", 4);
  std::string file = "BM";
  // The two palette entries add 8 bytes to the headers' 54, so the pixel data starts at 62.
  put32(file, static_cast<uint32_t>(62 + bits.size())), put32(file, 0), put32(file, 62);
  return file + info + palette + bits;
}

TEST_F(ImageWatermarkTest, EveryFormOfAPictureGivesThePixelsOfItsPngPart) {
  WriteRootFile(u"C:\\Temp\\wm\\logo.bmp", Bmp(40, 20, 0));
  WriteRootFile(u"C:\\Temp\\wm\\rle.bmp", Rle8Bmp(40, 20));
  {
    // The PNG form, by the platform's encoder.
    Gdiplus::Image bmp(u"C:\\Temp\\wm\\logo.bmp");
    // The image is loaded in a scope of its own because GDI+ keeps a file open for as long as its
    // Image object exists, and the filter reads the same file afterwards.
    CLSID png{};
    ASSERT_GE(FindEncoderClsid(u"image/png", &png), 0);
    ASSERT_EQ(bmp.Save(u"C:\\Temp\\wm\\logo.png", &png), Gdiplus::Ok);
  }
  // All three files hold the same 40 x 20 picture, so one set of expected pixels serves for the
  // plain, the compressed and the PNG form.
  for (const char16_t* file : {u"C:\\Temp\\wm\\logo.bmp", u"C:\\Temp\\wm\\rle.bmp", u"C:\\Temp\\wm\\logo.png"}) {
    g_watermarks[u"P"] = Picture(file);
    auto out = Run(Job(TestFeature("P"), 1));
    std::string part;
    for (const auto& [name, bytes] : out)
      if (name.rfind("WM_", 0) == 0) part = name;
    ASSERT_FALSE(part.empty()) << QvUtf16ToUtf8(file);
    CComPtr<IStream> stream = StreamOf(out[part]);
    Gdiplus::Bitmap bitmap(stream);
    ASSERT_EQ(bitmap.GetLastStatus(), Gdiplus::Ok);
    ASSERT_EQ(bitmap.GetWidth(), 40u);
    ASSERT_EQ(bitmap.GetHeight(), 20u);
    // The first and last rows and the columns on both sides of the colour change are the places
    // where a cut, shifted or badly scaled picture would show.
    for (INT y : {0, 19})
      for (INT x : {0, 19, 20, 39}) {
        Gdiplus::ARGB pixel = 0;
        bitmap.GetPixel(x, y, &pixel);
        EXPECT_EQ(pixel, x < 20 ? 0xFFFF0000u : 0xFF0000FFu) << QvUtf16ToUtf8(file) << " " << x << "," << y;
      }
  }
}

// The picture is drawn only when the ticket's path and the INI file's copy mean the same file,
// whatever the case and the slashes. Even when they agree, a network path, a folder, and a file
// that is a link or is reached through a linked folder are refused.
TEST_F(ImageWatermarkTest, OnlyTheUserInterfacesCopyOfThePictureIsOpened) {
  WriteRootFile(u"C:\\Temp\\wm\\logo.bmp", Bmp(40, 20, 0));
  WriteRootFile(u"C:\\Secret\\other.bmp", Bmp(40, 20, 0));
  // Both links lead to a picture that could be loaded, so when nothing is drawn the reason must be
  // the link and not the file.
  std::filesystem::create_symlink(RealPath(u"C:\\Secret\\other.bmp"), RealPath(u"C:\\Temp\\wm\\link.bmp"));
  std::filesystem::create_directory_symlink(RealPath(u"C:\\Secret"), RealPath(u"C:\\Temp\\wm\\folder"));
  struct Case {
    const char16_t *copy, *given;
    bool drawn;
  } cases[] = {
      {u"C:\\Temp\\wm\\logo.bmp", u"c:/TEMP/wm/LOGO.bmp", true},  // the same file, spelt otherwise
      {u"C:\\Temp\\wm\\logo.bmp", u"C:\\Secret\\other.bmp", false},
      {u"C:\\Temp\\wm\\logo.bmp", u"\\\\server\\share\\logo.bmp", false},
      {u"C:\\Temp\\wm\\logo.bmp", u"C:\\Temp\\wm\\..\\..\\Secret\\other.bmp", false},
      {u"C:\\Temp\\wm\\link.bmp", nullptr, false},
      {u"C:\\Temp\\wm\\folder\\other.bmp", nullptr, false},
      {u"C:\\Temp\\wm", nullptr, false},
      {u"\\\\server\\share\\logo.bmp", nullptr, false},
  };
  for (const Case& c : cases) {
    g_watermarks[u"P"] = Picture(c.copy, c.given);
    auto out = Run(Job(TestFeature("P"), 1));
    // A refused picture costs the page only its watermark; Run has already checked that the job
    // itself succeeded.
    EXPECT_EQ(!Viewport(out[PageName(1)]).empty(), c.drawn) << QvUtf16ToUtf8(c.given ? c.given : c.copy);
  }
}

// The bad file starts with the letters BM, so it gets past a look at its first bytes and fails
// only when it is loaded. Page 2 has a text watermark in its own ticket, which must not suffer
// from the failure on page 1.
TEST_F(ImageWatermarkTest, AnUnloadablePictureDropsTheWatermarkOnItsPageOnly) {
  WriteRootFile(u"C:\\Temp\\wm\\bad.bmp", "BM this is no picture");
  WriteRootFile(u"C:\\Temp\\wm\\logo.bmp", Bmp(40, 20, 0));
  g_watermarks[u"P"] = Picture(u"C:\\Temp\\wm\\bad.bmp");
  g_watermarks[u"T"] = TextWatermark(u"Mark");
  auto out = Run(Job(TestFeature("P"), 2, {"", TestFeature("T")}));
  EXPECT_EQ(Viewport(out[PageName(1)]), "");
  EXPECT_NE(out[PageName(1)].find("<Path Data=\"M 0,0 L 10,10\"/>"), std::string::npos);  // the page prints
  EXPECT_EQ(WatermarkText(out[PageName(2)]), "Mark");
  EXPECT_EQ(TempFiles(), 0u);  // also after the failed conversion
}

TEST_F(ImageWatermarkTest, ThePictureRendersAtItsPlace) {
  WriteRootFile(u"C:\\Temp\\wm\\logo.bmp", Bmp(96, 48, 0));
  PTWatermarkSettings w = Picture(u"C:\\Temp\\wm\\logo.bmp");
  // The centre moves left by half of half the page: 408 * (1 - 0.5) = 204.
  w.PostionX = -50;  // centred at x = 204
  g_watermarks[u"P"] = w;
  Run(Job(TestFeature("P"), 1));
  Rendered r = Render(out_);
  ASSERT_EQ(r.width, 816);
  // Red from 156 to 204, blue from 204 to 252, rows 504 to 552.
  EXPECT_TRUE(r.Red(170, 528));
  EXPECT_FALSE(r.RedNear(230, 528, 10));
  EXPECT_FALSE(r.RedNear(170, 490, 8));
  EXPECT_FALSE(r.RedNear(140, 528, 8));
  // The pixel at (230, 528) in the blue half; the mask removes the alpha byte.
  uint32_t blue = r.pixels[528 * 816 + 230];
  EXPECT_EQ(blue & 0xFFFFFF, 0x0000FFu);
}

// ---- the header/footer ---------------------------------------------------------------

class HeaderFooterFilterTest : public WatermarkFilterTest {
 protected:
  // The area must be set after the base class's SetUp, which clears the capabilities. In units of
  // 1/96 inch, 12700 microns are 12700 / 25400 * 96 = 48.
  void SetUp() override {
    WatermarkFilterTest::SetUp();
    printer_ = InstallTestPrinter(Root());
    // Without an offset from UTC, the times set through QV_CLOCK appear in the line just as they
    // are written.
    QvSetSetting("QV_UTC_OFFSET", "0");
    // An area of (48, 48, 720, 960) in 1/96 inch on a Letter page.
    g_capabilities = AreaCapabilities(12700, 12700, 190500, 254000);
  }
  // The printer is closed before the base class takes down what SetUp built.
  void TearDown() override {
    ClosePrinter(printer_);
    WatermarkFilterTest::TearDown();
  }
  // A job of the spooler's, submitted now.
  DWORD StartJob() {
    // DOC_INFO_1W takes pointers to writable text, so the strings are kept in variables and not
    // passed as literals.
    std::u16string name = u"Letter", raw = u"RAW";
    DOC_INFO_1W doc{name.data(), nullptr, raw.data()};
    // The job gets its submission time here, from the clock as it is set at this moment. A result
    // of 0 means failure. The document stays open until the test calls EndDocPrinter.
    DWORD id = StartDocPrinterW(printer_, 1, reinterpret_cast<LPBYTE>(&doc));
    EXPECT_NE(id, 0u);
    return id;
  }
  HANDLE printer_ = nullptr;
};

// A line that shows only the time. The letters hm choose hour and minute as the arguments of the
// pattern, so 19:49:43 becomes 19:49.
PTHeaderFooterSettings TimeLine(DWORD x = kPlaceRight) {
  PTHeaderFooterSettings h;
  h.PageHeaderFooter = 1;
  h.TimeType = 1;
  h.TimeStringFormat = u"%ld:%02ld";
  h.TimeDataFormat = u"hm";
  h.PositionX = x;
  return h;
}

// The characters of a page's header/footer line.
std::string LineText(const std::string& page) {
  // Joins the text of all runs on the page in their order, since a line may be split into several.
  // A text watermark on the same page is included, in front of the line.
  std::string text;
  for (size_t at = page.find("UnicodeString=\""); at != std::string::npos; at = page.find("UnicodeString=\"", at + 1))
    text += page.substr(at + 15, page.find('"', at + 15) - at - 15);
  return text;
}

TEST_F(HeaderFooterFilterTest, TheLineShowsTheJobsTimeOrTheTimeOfProcessing) {
  g_headerFooters[u"L"] = TimeLine();
  // The job is submitted at 19:49 and processed at 21:05, so the line's text tells which of the
  // two times was used.
  QvSetSetting("QV_CLOCK", "2001-04-16 19:49:43");
  DWORD job = StartJob();
  QvSetSetting("QV_CLOCK", "2001-04-16 21:05:00");
  EXPECT_EQ(LineText(Run(Job(TestLine("L"), 1), printer_, job)[PageName(1)]), "19:49");
  EXPECT_EQ(LineText(Run(Job(TestLine("L"), 1), printer_, 0)[PageName(1)]), "21:05");  // no PrintJobId
  EndDocPrinter(printer_);
}

TEST_F(HeaderFooterFilterTest, EachPageGetsTheMarkupOfItsOwnSizeAndTime) {
  // Pages that share their decorations: two of one size, one of another,
  // the clock passing a minute before the last one.
  g_watermarks[u"A"] = TextWatermark(u"Mark");
  g_headerFooters[u"L"] = TimeLine();
  XpsBuildJob job = Job(TestFeature("A") + TestLine("L"), 3);
  // The centre of a 500 x 700 page is (250, 350), so markup kept from the pages before it would
  // show the wrong place.
  job.documents[0].pages[2].markup = XpsPageMarkup(500, 700, "<Path Data=\"M 0,0 L 10,10\"/>");
  QvSetSetting("QV_CLOCK", "2001-04-16 21:05:00");
  // The job number 0 makes the line show the time of processing, and the clock moves on just
  // before page 3 is handed to the filter.
  auto out = Run(job, printer_, 0, [](int page) {
    if (page == 3) QvSetSetting("QV_CLOCK", "2001-04-16 21:06:00");
  });
  // Same size and same minute: the two pages must not differ in a single byte.
  EXPECT_EQ(out[PageName(1)], out[PageName(2)]);
  EXPECT_EQ(LineText(out[PageName(2)]), "Mark21:05");
  EXPECT_EQ(LineText(out[PageName(3)]), "Mark21:06");
  EXPECT_NE(out[PageName(1)].find(",408.00,528.00\""), std::string::npos);
  EXPECT_NE(out[PageName(3)].find(",250.00,350.00\""), std::string::npos);
}

// The line is placed by the imageable area and is left out when the capabilities do not give one.
// The watermark needs only the page's size, so it is still drawn.
TEST_F(HeaderFooterFilterTest, WithoutAnImageableAreaThereIsNoLineButTheWatermarkStays) {
  g_headerFooters[u"L"] = TimeLine();
  g_watermarks[u"A"] = TextWatermark(u"Mark");
  g_capabilities.clear();  // capabilities without PageImageableSize
  auto out = Run(Job(TestFeature("A") + TestLine("L"), 1), printer_, StartJob());
  EXPECT_EQ(LineText(out[PageName(1)]), "Mark");
  EndDocPrinter(printer_);
}

// The same line is rendered twice, and the two checked spots swap: the one that is red in the
// first run must be empty in the second.
TEST_F(HeaderFooterFilterTest, TheFooterRendersInsideTheAreaOnlyWhenThePageIsNotScaled) {
  PTHeaderFooterSettings h = TimeLine();
  h.FontSize = 12;
  h.FontColor = 0xFF0000;
  g_headerFooters[u"L"] = h;
  DWORD job = StartJob();
  // No scaling: the line ends at the area's right edge (768), its baseline
  // above the area's bottom (1008).
  Run(Job(TestLine("L"), 1), printer_, job);
  Rendered inside = Render(out_);
  EXPECT_TRUE(inside.RedNear(760, 1000, 8));
  EXPECT_FALSE(inside.RedNear(805, 1048, 8));
  // Scaled pages: at the page's edge.
  Run(Job(TestLine("L") + Feature("psk:PageScaling", "qnpsk:FitToPaper"), 1), printer_, job);
  // With scaling, the line is placed by the page of 816 x 1056 and not by the area, so it ends
  // near (808, 1048).
  Rendered edge = Render(out_);
  EXPECT_TRUE(edge.RedNear(808, 1048, 8));
  EXPECT_FALSE(edge.RedNear(760, 1000, 8));
  EndDocPrinter(printer_);
}

TEST_F(WatermarkFilterTest, ARemergeOfTheScopesOwnTicketHoldsItAcrossTheMerge) {
  RegisterFakePrintTicketServices();
  // Gives the manager a provider handle that is not null, so it counts as open without a printer.
  // The destructor clears it again before the base class's destructor runs, which would otherwise
  // see an invented handle.
  struct Opened : TestTicketManager {
    Opened() { m_provider = reinterpret_cast<HPTPROVIDER>(0x1234); }
    ~Opened() override { m_provider = nullptr; }
  } manager;
  manager.SetNamespace(u"urn:test");
  ASSERT_EQ(manager.LoadBaseTicket(StreamOf(XpsTicket(TestFeature("A")))), S_OK);
  // The page ticket, with no reference but the manager's.
  IXMLDOMDocument2* page = nullptr;
  ASSERT_EQ(manager.GetMergedTicket(kScopePage, &page), S_OK);
  // The merge replaces the scope's ticket while reading from that same ticket. If the manager let
  // go of the old one first, the argument would be destroyed in the middle of the call.
  ASSERT_TRUE(SUCCEEDED(manager.RemergeScope(kScopePage, page)));
  IXMLDOMDocument2* again = nullptr;
  ASSERT_EQ(manager.GetMergedTicket(kScopePage, &again), S_OK);
  // The feature from the base ticket must still be in the scope after the merge with itself.
  EXPECT_NE(TicketText(again).find(u"TestWatermark"), std::u16string::npos);
}

TEST_F(WatermarkFilterTest, OnlyADeltaWithAWatermarkOfItsOwnIsMarked) {
  RegisterFakePrintTicketServices();
  // As in the test before, but without an instance, because each block below needs a manager with
  // an empty list of writes.
  struct Opened : TestTicketManager {
    Opened() { m_provider = reinterpret_cast<HPTPROVIDER>(0x1234); }
    ~Opened() override { m_provider = nullptr; }
  };
  // Parses a ticket's text with the manager's own loader; the returned pointer keeps the document
  // alive during the call it is passed to.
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
    // The page scope has to exist before a delta can be merged into it.
    ASSERT_EQ(m.EnsureScope(kScopePage), S_OK);
    EXPECT_TRUE(SUCCEEDED(m.MergeScope(kScopePage, load(XpsTicket(Feature("psk:PageMediaSize", "psk:ISOA4"))))));
    EXPECT_EQ(m.skips, (std::vector<DWORD>{0}));  // only the merged ticket, SkipValid 0
  }
  {
    // A delta naming a watermark: SkipValid 1 for the merge, 0 in the result.
    Opened m;
    m.SetNamespace(u"urn:test");
    ASSERT_EQ(m.LoadBaseTicket(StreamOf(XpsTicket(""))), S_OK);
    // Here only the job scope is prepared, and the merge is then made one level below it.
    ASSERT_EQ(m.EnsureScope(kScopeJob), S_OK);
    EXPECT_TRUE(SUCCEEDED(m.MergeScope(kScopeDocument, load(XpsTicket(watermark)))));
    // The order matters: the mark is set on the delta before the merge and taken back in the
    // merged ticket, so that it does not stay in the scope's result.
    EXPECT_EQ(m.skips, (std::vector<DWORD>{1, 0}));
  }
}

}  // namespace
