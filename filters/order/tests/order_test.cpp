/*
 * Runs the booklet order stage on small generated jobs and checks in which order the pages come
 * out and what is made for the pad pages. Job builds pages that carry their number in the markup,
 * the stage runs on them as a package, and Order reads the numbers back from the result, so a
 * wrong order shows as two differing strings. One test renders the result and tells the pages by
 * colour instead. The later fixture drives a filter object directly between fakes, with a reader
 * that stops it at a chosen part. The last test checks the bare position lists without a job.
 */
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "../../framework/tests/fakes.h"
#include "../../framework/tests/installed_printer.h"
#include "xpsrender.h"
#include "order/orderfilter.h"

namespace {

// The strings are put in unescaped and can be joined with +, so a ticket with two features is the
// concatenation of two calls.
std::string Feature(const std::string& name, const std::string& option) {
  return "<psf:Feature name=\"" + name + "\"><psf:Option name=\"" + option + "\"/></psf:Feature>";
}
const std::string kBooklet = Feature("psk:JobBindAllDocuments", "psk:Booklet");
const std::string kShortEdge = Feature("psk:JobDuplexAllDocumentsContiguously", "psk:TwoSidedShortEdge");
const std::string kOneSided = Feature("psk:JobDuplexAllDocumentsContiguously", "psk:OneSided");

// A page that names itself ("p3"), with its own ticket features when given.
XpsBuildPage NamedPage(int n, const std::string& features = "") {
  XpsBuildPage page;
  // 816 by 1056 is Letter in 1/96 inch (8.5 * 96 and 11 * 96).
  page.markup = XpsPageMarkup(816, 1056, "<Path Name=\"p" + std::to_string(n) + "\" Data=\"M 0,0 L 1,1\"/>");
  // Without features the page has no ticket of its own, and the job's features alone decide how it
  // is ordered.
  if (!features.empty()) page.ticket = XpsTicket(features);
  return page;
}

// Pages are numbered from 1, in the names and in the keys of pageFeatures alike; all of them go
// into a single document.
XpsBuildJob Job(const std::string& jobFeatures, int pages, const std::map<int, std::string>& pageFeatures = {}) {
  XpsBuildJob job;
  job.jobTicket = XpsTicket(jobFeatures);
  XpsBuildDocument d;
  for (int i = 1; i <= pages; ++i) {
    auto f = pageFeatures.find(i);
    d.pages.push_back(NamedPage(i, f == pageFeatures.end() ? "" : f->second));
  }
  job.documents = {d};
  return job;
}

// The pages as sent: "p3" for a page of the job, "b" for a pad page.
std::string Order(const ZipEntries& entries) {
  std::string order;
  for (const auto& [part, bytes] : PagesOf(entries)) {
    // The match is seven characters long and at + 6 is its "p", so the label runs from there to
    // the closing quote: Name="p12" gives "p12".
    size_t at = bytes.find("Name=\"p");
    std::string label = at == std::string::npos ? "b" : bytes.substr(at + 6, bytes.find('"', at + 6) - at - 6);
    order += (order.empty() ? "" : " ") + label;
  }
  return order;
}

class OrderStageTest : public InstalledPrinterTest {
 protected:
  // The check is an EXPECT because an ASSERT can't be used in a function that returns a value;
  // after a failed run the caller still gets whatever entries there are.
  ZipEntries Run(const XpsBuildJob& job) {
    ZipEntries entries;
    std::u16string message;
    EXPECT_EQ(RunStage(CLSID_OrderFilter, job, XpsTicket(""), &entries, &message), S_OK) << QvUtf16ToUtf8(message);
    return entries;
  }
};

// A booklet is filled up to a multiple of four and then sent as last, first, second, last but one,
// and so on inwards. Five pages become eight places in the order 8 1 2 7 6 3 4 5; places 6 to 8
// are pads, which gives "b p1 p2 b b p3 p4 p5". One-sided printing turns the booklet off, while a
// ticket that doesn't mention duplex keeps it.
TEST_F(OrderStageTest, BookletOrders) {
  const std::string paperA4 = Feature("psk:PageMediaSize", "psk:ISOA4");
  const std::string bond = Feature("psk:PageMediaType", "psk:Bond");
  const struct {
    const char* what;
    std::string job;
    int pages;
    std::map<int, std::string> pageFeatures;
    DWORD condition;
    const char* order;
  } cases[] = {
      {"one page", kBooklet + kShortEdge, 1, {}, 0, "b p1 b b"},
      {"two pages", kBooklet + kShortEdge, 2, {}, 0, "b p1 p2 b"},
      {"three pages", kBooklet + kShortEdge, 3, {}, 0, "b p1 p2 p3"},
      {"four pages", kBooklet + kShortEdge, 4, {}, 0, "p4 p1 p2 p3"},
      {"five pages", kBooklet + kShortEdge, 5, {}, 0, "b p1 p2 b b p3 p4 p5"},
      {"eight pages", kBooklet + kShortEdge, 8, {}, 0, "p8 p1 p2 p7 p6 p3 p4 p5"},
      {"reverse flip", Feature("psk:JobBindAllDocuments", "qnpsk:BookletReverseFlip") + kShortEdge, 4, {}, 0,
       "p1 p4 p3 p2"},
      {"no booklet", Feature("psk:JobBindAllDocuments", "psk:BindLeft") + kShortEdge, 3, {}, 0, "p1 p2 p3"},
      {"one-sided booklet", kBooklet + kOneSided, 4, {}, 0, "p1 p2 p3 p4"},
      {"booklet without duplex", kBooklet, 4, {}, 0, "p4 p1 p2 p3"},
      // A paper change splits the job into booklets padded on their own.
      {"paper change", kBooklet + kShortEdge, 6, {{4, paperA4}, {5, paperA4}, {6, paperA4}}, 0,
       "b p1 p2 p3 b p4 p5 p6"},
      // A media type change splits only with bit 0 of the condition.
      {"media type, condition 0", kBooklet + kShortEdge, 6, {{4, bond}, {5, bond}, {6, bond}}, 0,
       "b p1 p2 b p6 p3 p4 p5"},
      {"media type, condition 1", kBooklet + kShortEdge, 6, {{4, bond}, {5, bond}, {6, bond}}, 1,
       "b p1 p2 p3 b p4 p5 p6"},
  };
  for (const auto& c : cases) {
    // Written for each case, zero included, so that the 1 of one case can't carry over into
    // another run on the same printer.
    SetPrinterDword(u"XpsDivJobCondition", c.condition);
    ZipEntries entries = Run(Job(c.job, c.pages, c.pageFeatures));
    EXPECT_EQ(Order(entries), c.order) << c.what;
    size_t pads = 0;
    for (const auto& [part, bytes] : PagesOf(entries)) pads += part.rfind("Pad_page_") != std::string::npos;
    // Each pad page has a ticket part of its own; nothing else is made.
    std::vector<std::string> tickets = EntriesNamed(entries, "PT_");
    EXPECT_EQ(tickets.size(), pads) << c.what;
    for (const std::string& t : tickets) EXPECT_TRUE(NamedWithTwoNumbers(t, "PT_OD_", ".xml")) << t;
  }
}

TEST_F(OrderStageTest, PadPagesCopyTheFirstPageOfTheirBookletUnderNamesOfTheirOwn) {
  XpsBuildJob job = Job(kBooklet + kShortEdge, 3);
  job.documents[0].pages.push_back(NamedPage(4, Feature("psk:PageMediaSize", "psk:ISOA4")));
  // NamedPage makes Letter pages, so the markup is replaced to match the A4 ticket: 794 by 1123 is
  // 210 by 297 mm in 1/96 inch.
  job.documents[0].pages[3].markup = XpsPageMarkup(794, 1123, "<Path Name=\"p4\" Data=\"M 0,0 L 1,1\"/>");
  ZipEntries entries = Run(job);
  // Three Letter pages need one pad and the single A4 page needs three. The checks by index below
  // rely on this order: pad 0 belongs to the first booklet, pads 1 to 3 to the second.
  ASSERT_EQ(Order(entries), "b p1 p2 p3 b p4 b b");
  std::set<std::string> names;
  std::vector<std::string> pads;
  for (const auto& [part, bytes] : PagesOf(entries))
    if (part.rfind("Pad_page_", 0) == 0) {
      EXPECT_TRUE(NamedWithTwoNumbers(part, "Pad_page_", ".xaml")) << part;
      names.insert(part);
      pads.push_back(bytes);
    }
  EXPECT_EQ(names.size(), 4u);  // each under a name of its own
  const std::string head = "<?xml version=\"1.0\" encoding=\"utf-8\"?><FixedPage ";
  const std::string tail = " xmlns=\"http://schemas.microsoft.com/xps/2005/06\" xml:lang=\"en-US\"/>";
  ASSERT_EQ(pads.size(), 4u);
  EXPECT_EQ(pads[0], head + "Width=\"816\" Height=\"1056\"" + tail);
  // The size must be that of the booklet's own first page; a pad that took the job's first page
  // would come out as 816 by 1056 here.
  for (size_t i = 1; i < 4; ++i) EXPECT_EQ(pads[i], head + "Width=\"794\" Height=\"1123\"" + tail) << i;
  // A pad page's ticket is its booklet's first page's: A4 for the second.
  std::vector<std::string> tickets;
  for (const auto& [part, bytes] : entries)
    if (part.rfind("PT_OD_", 0) == 0) tickets.push_back(bytes);
  ASSERT_EQ(tickets.size(), 4u);
  EXPECT_EQ(tickets[0].find("ISOA4"), std::string::npos);
  for (size_t i = 1; i < 4; ++i) EXPECT_NE(tickets[i].find("ISOA4"), std::string::npos) << i;
}

// The pages of both documents form one booklet of four. A booklet for each document would give "b
// p1 p2 b b p3 p4 b" instead.
TEST_F(OrderStageTest, TwoDocumentsBecomeOneDocumentPartAndAllPages) {
  XpsBuildJob job = Job(kBooklet + kShortEdge, 2);
  XpsBuildDocument second;
  second.pages = {NamedPage(3), NamedPage(4)};
  job.documents.push_back(second);
  ZipEntries entries = Run(job);
  EXPECT_EQ(Order(entries), "p4 p1 p2 p3");
  EXPECT_EQ(EntriesNamed(entries, "", ".fdoc").size(), 1u);
}

// Checks the order in the rendered result rather than by part names: each page is filled with one
// colour, so the pixel in its middle tells which page it is.
TEST_F(OrderStageTest, ABookletOfEightColouredPagesPrintsInSheetOrder) {
  const char* colours[] = {"FF0000", "00FF00", "0000FF", "FFFF00", "FF00FF", "00FFFF", "800000", "008000"};
  XpsBuildJob job;
  job.jobTicket = XpsTicket(kBooklet + kShortEdge);
  XpsBuildDocument d;
  for (const char* c : colours)
    d.pages.push_back({XpsPageMarkup(96, 96, std::string("<Path Data=\"M 0,0 L 96,0 L 96,96 L 0,96 Z\" Fill=\"#FF") +
                                                 c + "\"/>"),
                       "", {}, 0});
  job.documents = {d};
  Run(job);
  std::vector<RenderedPage> pages;
  std::string error;
  // Reads the package that the stage run left on the fake drive; the entries that Run returns
  // aren't needed here.
  ASSERT_TRUE(RenderXpsPages(RealPath(u"C:\\") + "stage-out.xps", &pages, &error)) << error;
  std::string order;
  for (const RenderedPage& p : pages) {
    uint32_t pixel = p.At(48, 48);
    // A page whose colour matches none of the eight adds nothing to the string, so a wrongly drawn
    // page fails the comparison too.
    for (size_t i = 0; i < std::size(colours); ++i)
      if (pixel == std::stoul(colours[i], nullptr, 16)) order += " p" + std::to_string(i + 1);
  }
  EXPECT_EQ(order, " p8 p1 p2 p7 p6 p3 p4 p5");
}

// ---- a filter object in a pipeline of fakes --------------------------------------------

// Hands out the package's parts and stops the filter when the given part is
// fetched.
class StoppingReader final : public IXpsDocumentProvider {
 public:
  CComPtr<IXpsDocumentProvider> source;
  IPrintPipelineFilter* filter = nullptr;
  // Fetches are counted from 1, so a stopAt of 0 never stops the filter.
  int stopAt = 0, fetched = 0;
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    *ppv = riid == IID_IUnknown || riid == IID_IXpsDocumentProvider ? this : nullptr;
    return *ppv ? S_OK : E_NOINTERFACE;
  }
  // The reader lives on the test's stack: the counts are constants and Release never deletes it,
  // which is also why QueryInterface can hand out the pointer without counting.
  STDMETHODIMP_(ULONG) AddRef() override { return 2; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }
  STDMETHODIMP GetXpsPart(IUnknown** part) override {
    // The stop arrives from inside the filter's own fetch, and the part is still handed out
    // afterwards, so the filter has to notice the stop by itself.
    if (++fetched == stopAt) filter->ShutdownOperation();
    return source->GetXpsPart(part);
  }
};

class OrderFilterTest : public QvSystemRootTest {
 protected:
  void SetUp() override {
    QvSystemRootTest::SetUp();
    RegisterFakePrintTicketServices();
  }
};

TEST_F(OrderFilterTest, AStopWhilePagesAreHeldSendsNoneOfThem) {
  // Parts: package, sequence, document, then five pages; the stop comes
  // when the fifth page is fetched, the later parts are never processed.
  for (int stopAt : {8, 9}) {
    std::string error;
    ASSERT_TRUE(WriteXpsPackage(RealPath(u"C:\\") + "job.xps", Job(kBooklet + kShortEdge, 5), &error)) << error;
    // The reader, the fakes and the bag are declared before f, so f is released first, while the
    // objects it was given still exist.
    StoppingReader reader;
    std::u16string message;
    ASSERT_EQ(QvOpenXpsPackage(RealPath(u"C:\\") + "job.xps", &reader.source, &message), S_OK);
    FakeCommunicator comm;
    RecordingWriter writer;
    FakeControl control;
    comm.reader = static_cast<IXpsDocumentProvider*>(&reader);
    comm.writer = static_cast<IXpsDocumentConsumer*>(&writer);
    CComPtr<IPrintPipelinePropertyBag> bag;
    QvCreatePropertyBag(&bag);
    QvFillJobProperties(bag, u"KR-7300ZE series", 1, nullptr, XpsTicket(""), nullptr);
    CComPtr<IPrintPipelineFilter> f;
    ASSERT_EQ(XDGetFilterObject<CXDOrderFilter>(CLSID_OrderFilter, CLSID_OrderFilter, IID_IPrintPipelineFilter,
                                                reinterpret_cast<void**>(&f)),
              S_OK);
    reader.filter = f;
    reader.stopAt = stopAt;  // 9: after the last page, at the end of the job
    ASSERT_EQ(f->InitializeFilter(&comm, bag, &control), S_OK);
    // A stop is no failure: the run returns S_OK, reports its end once and asks for no shutdown of
    // the pipeline, but the pages held for the booklet are dropped unsent.
    EXPECT_EQ(f->StartOperation(), S_OK) << stopAt;
    EXPECT_TRUE(writer.pages.empty()) << stopAt;
    EXPECT_EQ(static_cast<CXDOrderFilter*>(f.p)->HeldPages(), 0u) << stopAt;
    EXPECT_EQ(control.finished, 1) << stopAt;
    EXPECT_EQ(control.shutdowns, 0) << stopAt;
  }
}

// Positions count from 0, so 7, 0, 1, 6 are pages 8, 1, 2 and 7. The reverse flip swaps the two
// places of each pair: 7, 0 becomes 0, 7.
TEST(OrderPositions, BookletAndReverseFlip) {
  EXPECT_EQ(XDBookletOrder(8, kBindBooklet), (std::vector<size_t>{7, 0, 1, 6, 5, 2, 3, 4}));
  EXPECT_EQ(XDBookletOrder(8, kBindBookletReverseFlip), (std::vector<size_t>{0, 7, 6, 1, 2, 5, 4, 3}));
}

}  // namespace
