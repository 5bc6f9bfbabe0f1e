#include <gtest/gtest.h>

#include <thread>

#include "fakes.h"
#include "framework/filterbase.h"
#include "printschema/accessors.h"
#include "testsupport/streams.h"
#include "testsupport/system_root.h"
#include "win32/registry.h"
#include "win32/settings.h"

namespace {

QV_CLASS_ID(TestFilter, "{7A0C0000-0000-4000-8000-0000000000F1}");
QV_CLASS_ID(Other, "{7A0C0000-0000-4000-8000-0000000000F2}");

// A filter whose page hook records the page's merged ticket and may fail.
class CTestFilter : public CXDFilterBase {
 public:
  static inline HRESULT pageResult = S_OK;
  static inline int ends = 0;
  static inline bool share = false;  // ShareMergedTickets of the next filter made
  CTestFilter() { TicketManager().ShareMergedTickets(share); }
  std::vector<std::u16string> pageTickets;
  std::vector<std::string> ownTickets;  // per page: "job document page", 1 for a ticket of its own
  HRESULT ProcessFixedPage(IFixedPage* page) override {
    if (FAILED(pageResult)) return pageResult;
    HRESULT hr = TicketManager().SetPageTicket(page);
    IXMLDOMDocument2* ticket = nullptr;
    if (SUCCEEDED(hr)) hr = TicketManager().GetMergedTicket(kScopePage, &ticket);
    if (FAILED(hr)) return hr;
    CComBSTR xml;
    ticket->get_xml(&xml);
    pageTickets.push_back(std::u16string(xml));
    std::string own;
    for (DWORD scope : {kScopeJob, kScopeDocument, kScopePage})
      own += std::string(own.empty() ? "" : " ") + (TicketManager().HasPartTicket(scope) ? "1" : "0");
    ownTickets.push_back(own);
    return CXDFilterBase::ProcessFixedPage(page);
  }
  HRESULT EndOfParts() override {
    ++ends;
    return S_OK;
  }
};

class FilterTest : public QvSystemRootTest {
 protected:
  void SetUp() override {
    QvSystemRootTest::SetUp();
    RegisterFakePrintTicketServices();
    CTestFilter::pageResult = S_OK;
    CTestFilter::ends = 0;
    CTestFilter::share = false;
    NewBag();
  }
  // The job's property bag, new.
  void NewBag() {
    bag.Release();
    QvCreatePropertyBag(&bag);
    QvFillJobProperties(bag, u"KR-7300ZE series", 1, nullptr, XpsTicket(Feature("psk:JobCopiesAllDocuments", "a")),
                        nullptr);
  }
  // A job of the given documents (ticket features per part), opened as the reader.
  void Job(const XpsBuildJob& job) {
    std::string error;
    ASSERT_TRUE(WriteXpsPackage(RealPath(u"C:\\") + "job.xps", job, &error)) << error;
    CComPtr<IXpsDocumentProvider> provider;
    std::u16string message;
    ASSERT_EQ(QvOpenXpsPackage(RealPath(u"C:\\") + "job.xps", &provider, &message), S_OK);
    comm.reader = provider;
    comm.writer = static_cast<IXpsDocumentConsumer*>(&writer);
  }
  CComPtr<CTestFilter> NewFilter() {
    CComPtr<IPrintPipelineFilter> f;
    EXPECT_EQ(XDGetFilterObject<CTestFilter>(CLSID_TestFilter, CLSID_TestFilter, IID_IPrintPipelineFilter,
                                             reinterpret_cast<void**>(&f)),
              S_OK);
    EXPECT_EQ(f->InitializeFilter(&comm, bag, &control), S_OK);
    return CComPtr<CTestFilter>(static_cast<CTestFilter*>(f.p));
  }
  static XpsBuildJob Pages(int n) {
    XpsBuildJob job;
    XpsBuildDocument d;
    for (int i = 0; i < n; ++i) d.pages.push_back({XpsPageMarkup(100, 100, ""), "", {}, 0});
    job.documents = {d};
    return job;
  }
  CComPtr<IPrintPipelinePropertyBag> bag;
  FakeCommunicator comm;
  RecordingWriter writer;
  FakeControl control;
};

TEST_F(FilterTest, ClassObjectAndUnloading) {
  CComPtr<IPrintPipelineFilter> f;
  f.p = reinterpret_cast<IPrintPipelineFilter*>(0x1);
  EXPECT_EQ(XDGetFilterObject<CTestFilter>(CLSID_TestFilter, CLSID_Other, IID_IPrintPipelineFilter,
                                           reinterpret_cast<void**>(&f.p)),
            CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(f.p, nullptr);
  LONG before = XDLiveObjects();
  {
    CComPtr<IPrintPipelineFilter> g;
    ASSERT_EQ(XDGetFilterObject<CTestFilter>(CLSID_TestFilter, CLSID_TestFilter, IID_IPrintPipelineFilter,
                                             reinterpret_cast<void**>(&g)),
              S_OK);
    EXPECT_EQ(XDLiveObjects(), before + 1);
    CComPtr<IUnknown> none;
    EXPECT_EQ(g->QueryInterface(IID_IStream, reinterpret_cast<void**>(&none)), E_NOINTERFACE);
  }
  EXPECT_EQ(XDLiveObjects(), before);
}

TEST_F(FilterTest, EveryPartPassesInOrderAndTheNoticeGoesOnce) {
  Job(Pages(2));
  auto f = NewFilter();
  EXPECT_EQ(f->StartOperation(), S_OK);
  std::vector<std::string> want = {"package", "sequence /FixedDocumentSequence.fdseq",
                                   "document /Documents/1/FixedDocument.fdoc", "page /Documents/1/Pages/1.fpage",
                                   "page /Documents/1/Pages/2.fpage"};
  EXPECT_EQ(writer.sent, want);
  EXPECT_EQ(f->ownTickets, (std::vector<std::string>{"0 0 0", "0 0 0"}));
  EXPECT_EQ(f->PagesInJob(), 2u);
  EXPECT_EQ(f->Documents(), 1u);
  EXPECT_EQ(CTestFilter::ends, 1);
  EXPECT_EQ(writer.closes, 1);
  EXPECT_EQ(control.finished, 1);
  f->ShutdownOperation();  // after the loop: nothing more
  EXPECT_EQ(control.finished, 1);
  EXPECT_EQ(control.shutdowns, 0);
}

TEST_F(FilterTest, ShutdownBeforeTheLoopStopsItAtTheFirstPart) {
  Job(Pages(2));
  auto f = NewFilter();
  f->ShutdownOperation();
  EXPECT_EQ(control.finished, 1);
  CTestFilter::pageResult = E_ACCESSDENIED;  // never reached
  EXPECT_EQ(f->StartOperation(), S_OK);
  EXPECT_TRUE(writer.sent.empty());
  EXPECT_EQ(CTestFilter::ends, 1);
  EXPECT_EQ(writer.closes, 1);
  EXPECT_EQ(control.finished, 1);
  EXPECT_EQ(control.shutdowns, 0);
}

TEST_F(FilterTest, AFailingHookStopsTheLoopAndIsReported) {
  Job(Pages(2));
  auto f = NewFilter();
  CTestFilter::pageResult = E_ACCESSDENIED;
  EXPECT_EQ(f->StartOperation(), E_ACCESSDENIED);
  EXPECT_EQ(control.shutdowns, 1);
  EXPECT_EQ(control.reason, E_ACCESSDENIED);
  EXPECT_EQ(control.finished, 1);
  EXPECT_EQ(CTestFilter::ends, 0);
  EXPECT_EQ(writer.closes, 1);
}

TEST_F(FilterTest, WithoutGdiplusEveryPartPassesUnchanged) {
  QvSetSetting("QV_GDIPLUS_STATUS", "18");
  Job(Pages(3));
  auto f = NewFilter();
  QvSetSetting("QV_GDIPLUS_STATUS", "");
  CTestFilter::pageResult = E_ACCESSDENIED;  // the hooks are not called
  EXPECT_FALSE(f->Processing());
  EXPECT_EQ(f->StartOperation(), S_OK);
  EXPECT_EQ(writer.pages.size(), 3u);
  EXPECT_EQ(f->PagesInJob(), 3u);
}

TEST_F(FilterTest, UnknownPartsAreSentAsUnknown) {
  XpsBuildJob job = Pages(1);
  job.extras.push_back({"/docProps/core.xml", "application/xml", "<c/>", false,
                        "http://schemas.openxmlformats.org/package/2006/relationships/metadata/core-properties"});
  Job(job);
  auto f = NewFilter();
  EXPECT_EQ(f->StartOperation(), S_OK);
  EXPECT_EQ(writer.sent.back(), "unknown /docProps/core.xml");
}

TEST_F(FilterTest, ShutdownRacingTheLoopsEndSendsOneNotice) {
  for (int round = 0; round < 20; ++round) {
    FakeControl c;
    RecordingWriter w;
    comm.writer = static_cast<IXpsDocumentConsumer*>(&w);
    Job(Pages(1));
    comm.writer = static_cast<IXpsDocumentConsumer*>(&w);
    CComPtr<IPrintPipelineFilter> f;
    XDGetFilterObject<CTestFilter>(CLSID_TestFilter, CLSID_TestFilter, IID_IPrintPipelineFilter,
                                   reinterpret_cast<void**>(&f));
    f->InitializeFilter(&comm, bag, &c);
    std::thread stopper([&] { f->ShutdownOperation(); });
    f->StartOperation();
    stopper.join();
    EXPECT_EQ(c.finished, 1) << "round " << round;
    f.Release();
    comm.writer = nullptr;  // the round's writer ends with the round
  }
}

TEST_F(FilterTest, BagItemsOfTheWrongTypeAreRefused) {
  Job(Pages(1));
  struct Case {
    const char16_t* name;
    VARTYPE vt;
  } cases[] = {{u"PrinterName", VT_UI4}, {u"PerUserPrintTicket", VT_BSTR}, {u"PrinterName", VT_BSTR}};
  for (const Case& c : cases) {
    CComPtr<IPrintPipelinePropertyBag> b;
    QvCreatePropertyBag(&b);
    QvFillJobProperties(b, u"KR-7300ZE series", 1, nullptr, XpsTicket(""), nullptr);
    VARIANT v;
    VariantInit(&v);
    v.vt = c.vt;
    if (c.vt == VT_BSTR) v.bstrVal = SysAllocString(u"");  // an empty printer name is refused too
    b->AddProperty(c.name, &v);
    VariantClear(&v);
    FakeControl fc;
    CComPtr<IPrintPipelineFilter> f;
    XDGetFilterObject<CTestFilter>(CLSID_TestFilter, CLSID_TestFilter, IID_IPrintPipelineFilter,
                                   reinterpret_cast<void**>(&f));
    f->InitializeFilter(&comm, b, &fc);
    EXPECT_EQ(f->StartOperation(), E_INVALIDARG);
    EXPECT_EQ(fc.shutdowns, 1);
  }
}

// ---- tickets -------------------------------------------------------------------------------

TEST_F(FilterTest, TicketsMergeByScope) {
  XpsBuildJob job;
  job.jobTicket = XpsTicket(Feature("psk:JobStapleAllDocuments", "job"));
  XpsBuildDocument d1, d2;
  d1.ticket = XpsTicket(Feature("psk:DocumentCollate", "doc1"));
  d1.pages = {{XpsPageMarkup(1, 1, ""), XpsTicket(Feature("psk:PageMediaType", "page1")), {}, 0},
              {XpsPageMarkup(1, 1, ""), "", {}, 0}};
  d2.pages = {{XpsPageMarkup(1, 1, ""), "", {}, 0}};
  job.documents = {d1, d2};
  Job(job);
  // The user's ticket asks for N-up, which never reaches the merged tickets.
  bag.Release();
  QvCreatePropertyBag(&bag);
  QvFillJobProperties(bag, u"KR-7300ZE series", 1, nullptr,
                      XpsTicket(Feature("psk:JobCopiesAllDocuments", "a") +
                                Feature("psk:JobNUpAllDocumentsContiguously", "nup-job") +
                                Feature("psk:DocumentNUp", "nup-doc")),
                      nullptr);
  auto f = NewFilter();
  EXPECT_EQ(f->StartOperation(), S_OK);
  ASSERT_EQ(f->pageTickets.size(), 3u);
  for (const auto& t : f->pageTickets) EXPECT_EQ(t.find(u"NUp"), std::u16string::npos);
  auto has = [](const std::u16string& t, const char16_t* what) { return t.find(what) != std::u16string::npos; };
  // Page 1: its own, its document's, the job's and the user's features.
  EXPECT_TRUE(has(f->pageTickets[0], u"page1"));
  EXPECT_TRUE(has(f->pageTickets[0], u"doc1"));
  EXPECT_TRUE(has(f->pageTickets[0], u"job"));
  EXPECT_TRUE(has(f->pageTickets[0], u"JobCopiesAllDocuments"));
  // Page 2 has no ticket: the document's, not page 1's.
  EXPECT_FALSE(has(f->pageTickets[1], u"page1"));
  EXPECT_TRUE(has(f->pageTickets[1], u"doc1"));
  // The second document has no ticket: it inherits the job's, not the first document's.
  EXPECT_FALSE(has(f->pageTickets[2], u"doc1"));
  EXPECT_TRUE(has(f->pageTickets[2], u"job"));
  // Which parts carried a ticket of their own.
  EXPECT_EQ(f->ownTickets, (std::vector<std::string>{"1 1 1", "1 1 0", "1 0 0"}));
}

// Opens the manager on the user's empty ticket.
void OpenManager(CXDPrintTicketManager& m) {
  CComPtr<IPrintReadStreamFactory> factory;
  QvCreateReadStreamFactory(XpsTicket(""), &factory);
  CComPtr<IPrintReadStream> stream;
  factory->GetStream(&stream);
  ASSERT_EQ(m.Open(stream, CComBSTR(u"KR-7300ZE series")), S_OK);
}

// A write to the registry, as a change of printer data would make.
void TouchRegistry() {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\FilterTest", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                            nullptr),
            ERROR_SUCCESS);
  DWORD one = 1;
  RegSetValueExW(key, u"Changed", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), sizeof one);
  RegCloseKey(key);
}

TEST_F(FilterTest, EqualMergesAreAskedOnceWhileTheRegistryStays) {
  XpsBuildDocument d;
  const std::string a = XpsTicket(Feature("psk:PageMediaType", "pageA"));
  const std::string b = XpsTicket(Feature("psk:PageMediaType", "pageB"));
  // The last page's ticket does not parse: its page fails the job.
  for (const std::string* t : {&a, &a, &b, &a}) d.pages.push_back({XpsPageMarkup(1, 1, ""), *t, {}, 0});
  d.pages.push_back({XpsPageMarkup(1, 1, ""), a.substr(0, a.size() / 2), {}, 0});
  XpsBuildJob job;
  job.documents = {d};
  // Each filter of a job of its own; then a second filter of the last job,
  // which takes the first one's merges from the job's bag, and a third one
  // after a write to the registry, which asks again.
  for (int run = 0; run < 4; ++run) {
    const bool share = run == 1, sameJob = run >= 2;
    Job(job);
    CTestFilter::share = share;
    if (!sameJob) NewBag();
    if (run == 3) TouchRegistry();
    int before = FakeServices::merges;
    auto f = NewFilter();
    EXPECT_EQ(f->StartOperation(), E_FAIL) << run;
    EXPECT_EQ(FakeServices::merges - before, run == 2 ? 0 : 2) << run;  // one for each distinct page ticket
    ASSERT_EQ(f->pageTickets.size(), 4u) << run;
    EXPECT_NE(f->pageTickets[0].find(u"pageA"), std::u16string::npos);
    EXPECT_EQ(f->pageTickets[1], f->pageTickets[0]);
    EXPECT_NE(f->pageTickets[2].find(u"pageB"), std::u16string::npos);
    EXPECT_EQ(f->pageTickets[2].find(u"pageA"), std::u16string::npos);
    EXPECT_EQ(f->pageTickets[3], f->pageTickets[0]);
  }

  // A write to the registry (printer data, the driver) makes the services answer again.
  for (bool share : {false, true}) {
    SCOPED_TRACE(share);
    CXDPrintTicketManager m;
    m.ShareMergedTickets(share);
    OpenManager(m);
    CComPtr<IStream> deltaStream;
    ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &deltaStream), S_OK);
    ULONG written = 0;
    deltaStream->Write(a.data(), static_cast<ULONG>(a.size()), &written);
    CComPtr<IXMLDOMDocument2> delta = LoadTicketStream(deltaStream);
    ASSERT_TRUE(delta);
    ASSERT_EQ(m.EnsureScope(kScopeDocument), S_OK);
    int before = FakeServices::merges;
    EXPECT_EQ(m.MergeScope(kScopePage, delta), S_PT_NO_CONFLICT);
    IXMLDOMDocument2* first = nullptr;
    ASSERT_EQ(m.GetMergedTicket(kScopePage, &first), S_OK);
    CComPtr<IXMLDOMDocument2> kept(first);
    EXPECT_EQ(m.MergeScope(kScopePage, delta), S_PT_NO_CONFLICT);
    // A filter that shares merged tickets gets the same document for the same merge.
    IXMLDOMDocument2* changed = nullptr;
    ASSERT_EQ(m.GetMergedTicket(kScopePage, &changed), S_OK);
    EXPECT_EQ(changed == first, share);
    // A filter that changes its page's ticket changes no later page's (even
    // one that promised to share them).
    CComPtr<IXMLDOMElement> root;
    ASSERT_EQ(changed->get_documentElement(&root), S_OK);
    root->setAttribute(CComBSTR(u"changed"), CComVariant(u"yes"));
    EXPECT_EQ(m.MergeScope(kScopePage, delta), S_PT_NO_CONFLICT);
    EXPECT_EQ(FakeServices::merges - before, 1);
    IXMLDOMDocument2* again = nullptr;
    ASSERT_EQ(m.GetMergedTicket(kScopePage, &again), S_OK);
    EXPECT_EQ(XmlOf(again).find(u"changed"), std::u16string::npos);
    EXPECT_NE(XmlOf(again).find(u"pageA"), std::u16string::npos);
    TouchRegistry();
    EXPECT_EQ(m.MergeScope(kScopePage, delta), S_PT_NO_CONFLICT);
    EXPECT_EQ(FakeServices::merges - before, 2);
    IXMLDOMDocument2* page = nullptr;
    ASSERT_EQ(m.GetMergedTicket(kScopePage, &page), S_OK);
    EXPECT_NE(XmlOf(page).find(u"pageA"), std::u16string::npos);
  }
}

TEST_F(FilterTest, EqualTicketsGetTheirCapabilitiesOnceWhileTheRegistryStays) {
  CXDPrintTicketManager m;
  OpenManager(m);
  IXMLDOMDocument2 *job = nullptr, *page = nullptr;
  ASSERT_EQ(m.GetMergedTicket(kScopeJob, &job), S_OK);
  ASSERT_EQ(m.GetMergedTicket(kScopePage, &page), S_OK);
  ASSERT_NE(job, page);
  int before = FakeServices::capabilities;
  auto call = [&](IXMLDOMDocument2* ticket) {
    CComPtr<IXMLDOMDocument2> caps;
    EXPECT_EQ(m.GetPrintCapabilities(ticket, &caps), S_OK);
    return caps ? XmlOf(caps) : u"";
  };
  // Two documents of the same text: one answer, the same document.
  CComPtr<IXMLDOMDocument2> first, second;
  ASSERT_EQ(m.GetPrintCapabilities(job, &first), S_OK);
  ASSERT_EQ(m.GetPrintCapabilities(page, &second), S_OK);
  EXPECT_EQ(first.p, second.p);
  EXPECT_EQ(FakeServices::capabilities - before, 1);
  // A ticket changed in place is asked again, and its old text still finds
  // its answer.
  CComPtr<IXMLDOMElement> root;
  ASSERT_EQ(page->get_documentElement(&root), S_OK);
  root->setAttribute(CComBSTR(u"changed"), CComVariant(u"yes"));
  std::u16string changed = call(page);
  EXPECT_EQ(FakeServices::capabilities - before, 2);
  EXPECT_NE(changed, XmlOf(first));
  EXPECT_EQ(call(job), XmlOf(first));
  EXPECT_EQ(FakeServices::capabilities - before, 2);
  // A write to the registry makes the services answer again.
  TouchRegistry();
  EXPECT_NE(call(job), XmlOf(first));
  EXPECT_EQ(FakeServices::capabilities - before, 3);
}

TEST_F(FilterTest, TheFiltersOfAJobShareTheirCapabilitiesThroughItsBag) {
  CComPtr<IPrintPipelinePropertyBag> bag, other, taken;
  ASSERT_EQ(QvCreatePropertyBag(&bag), S_OK);
  ASSERT_EQ(QvCreatePropertyBag(&other), S_OK);
  ASSERT_EQ(QvCreatePropertyBag(&taken), S_OK);
  CComVariant foreign(7);
  ASSERT_EQ(taken->AddProperty(u"QvSharedPrintCapabilities", &foreign), S_OK);
  auto answer = [](CXDPrintTicketManager& m) -> std::u16string {
    IXMLDOMDocument2* ticket = nullptr;
    if (m.GetMergedTicket(kScopeJob, &ticket) != S_OK) return u"";
    CComPtr<IXMLDOMDocument2> caps;
    EXPECT_EQ(m.GetPrintCapabilities(ticket, &caps), S_OK);
    return caps ? XmlOf(caps) : u"";
  };
  CXDPrintTicketManager first, second, alone, third, fourth;
  using Share = std::pair<CXDPrintTicketManager*, IPrintPipelinePropertyBag*>;
  for (auto [m, b] : {Share{&first, bag}, Share{&second, bag}, Share{&alone, other}, Share{&third, taken},
                      Share{&fourth, taken}}) {
    m->ShareCapabilities(b);
    OpenManager(*m);
  }
  int before = FakeServices::capabilities;
  const std::u16string built = answer(first);
  ASSERT_NE(built, u"");
  // The job's second filter loads the first one's answer into a document of its own.
  EXPECT_EQ(answer(second), built);
  EXPECT_EQ(FakeServices::capabilities - before, 1);
  IXMLDOMDocument2* ticket = nullptr;
  ASSERT_EQ(second.GetMergedTicket(kScopeJob, &ticket), S_OK);
  CComPtr<IXMLDOMDocument2> a, b;
  ASSERT_EQ(first.GetPrintCapabilities(ticket, &a), S_OK);
  ASSERT_EQ(second.GetPrintCapabilities(ticket, &b), S_OK);
  EXPECT_NE(a.p, b.p);
  // Another job asks for its own; so do the filters of a job whose bag holds
  // something else under the store's name.
  EXPECT_NE(answer(alone), built);
  EXPECT_EQ(FakeServices::capabilities - before, 2);
  EXPECT_NE(answer(third), answer(fourth));
  EXPECT_EQ(FakeServices::capabilities - before, 4);
  // A write to the registry makes the services answer again, once for the job.
  TouchRegistry();
  const std::u16string rebuilt = answer(second);
  EXPECT_NE(rebuilt, built);
  EXPECT_EQ(answer(first), rebuilt);
  EXPECT_EQ(FakeServices::capabilities - before, 5);
}

TEST_F(FilterTest, InheritedTicketsAreSharedOnRequest) {
  // Whether all scopes, or pages only, get the enclosing ticket itself.
  const struct {
    bool all, pages;
  } kCases[] = {{false, false}, {true, false}, {false, true}};
  for (const auto& c : kCases) {
    CXDPrintTicketManager m;
    m.ShareInheritedTickets(c.all);
    m.ShareInheritedPageTickets(c.pages);
    OpenManager(m);
    IXMLDOMDocument2 *job = nullptr, *document = nullptr, *page = nullptr;
    ASSERT_EQ(m.GetMergedTicket(kScopeJob, &job), S_OK);
    ASSERT_EQ(m.GetMergedTicket(kScopeDocument, &document), S_OK);
    ASSERT_EQ(m.GetMergedTicket(kScopePage, &page), S_OK);
    EXPECT_EQ(document == job, c.all);
    EXPECT_EQ(page == document, c.all || c.pages);
    EXPECT_EQ(XmlOf(page), XmlOf(document));
    EXPECT_EQ(XmlOf(document), XmlOf(job));
    // A merged page ticket is the page's own either way.
    CComPtr<IXMLDOMDocument2> delta;
    ASSERT_EQ(CXDPrintTicketManager::LoadDom(StreamOf(XpsTicket(Feature("psk:PageMediaSize", "psk:ISOA4"))), &delta),
              S_OK);
    ASSERT_TRUE(SUCCEEDED(m.MergeScope(kScopePage, delta)));
    ASSERT_EQ(m.GetMergedTicket(kScopePage, &page), S_OK);
    EXPECT_NE(page, document);
  }
}

TEST_F(FilterTest, TicketManagerRefusals) {
  CXDPrintTicketManager m;
  IXMLDOMDocument2* t = nullptr;
  EXPECT_EQ(m.GetMergedTicket(0, &t), E_PENDING);  // no base ticket yet
  CComPtr<IPrintReadStreamFactory> factory;
  QvCreateReadStreamFactory(XpsTicket(""), &factory);
  CComPtr<IPrintReadStream> stream;
  factory->GetStream(&stream);
  int opens = FakeServices::opens;
  CComBSTR empty(u"");
  EXPECT_EQ(m.Open(stream, empty), E_INVALIDARG);
  EXPECT_EQ(FakeServices::opens, opens);  // before any provider was opened
  ASSERT_EQ(m.Open(stream, CComBSTR(u"KR-7300ZE series")), S_OK);
  EXPECT_EQ(m.GetMergedTicket(3, &t), E_FAIL);
  EXPECT_EQ(m.GetMergedTicket(2, &t), S_OK);
  EXPECT_EQ(m.MergeScope(3, t), E_INVALIDARG);
  EXPECT_FALSE(m.HasPartTicket(3));
}

}  // namespace
