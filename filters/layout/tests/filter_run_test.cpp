// The layout filter run on its own: a stop while a sheet is pending, a
// cell that fails, and a long two-sided job.
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "../../framework/tests/fakes.h"
#include "layout/layoutfilter.h"
#include "layout_job.h"

namespace {

// A write stream that notes its close.
class TrackedStream final : public IPrintWriteStream {
 public:
  // Storing the inner stream in a CComPtr takes a reference of its own, so the caller may drop its
  // pointer. The flag is borrowed and has to outlive this object.
  TrackedStream(IPrintWriteStream* inner, bool* closed) : m_inner(inner), m_closed(closed) {}
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    *ppv = riid == IID_IUnknown || riid == IID_IPrintWriteStream ? this : nullptr;
    // A successful query hands out a counted reference, which the caller must release.
    if (*ppv) AddRef();
    return *ppv ? S_OK : E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++m_refs; }
  STDMETHODIMP_(ULONG) Release() override {
    // The new count is kept in a local because m_refs no longer exists after the delete.
    ULONG n = --m_refs;
    if (n == 0) delete this;
    return n;
  }
  STDMETHODIMP WriteBytes(const void* data, ULONG n, ULONG* written) override {
    return m_inner->WriteBytes(data, n, written);
  }
  // Only an explicit Close sets the flag. A stream that is merely released leaves it false, and
  // that is the difference the tests look for.
  STDMETHODIMP_(void) Close() override {
    *m_closed = true;
    m_inner->Close();
  }

 private:
  // Starts at one for the creator. GetNewEmptyPart passes that reference straight to its caller,
  // with no further AddRef.
  ULONG m_refs = 1;
  CComPtr<IPrintWriteStream> m_inner;
  bool* m_closed;
};

// Records what is sent, whether the filter had finished when it was, and
// which new parts' streams were closed.
class TrackingWriter final : public IXpsDocumentConsumer {
 public:
  explicit TrackingWriter(FakeControl* control) : m_control(control) {}
  struct NewPart {
    std::u16string name;
    bool closed = false;
  };
  std::vector<std::u16string> pages;
  int sentAfterFinished = 0;
  // Held by pointer so that a record stays at its address when the vector grows; open streams
  // point at its closed flag.
  std::vector<std::unique_ptr<NewPart>> parts;

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    *ppv = riid == IID_IUnknown || riid == IID_IXpsDocumentConsumer ? this : nullptr;
    return *ppv ? S_OK : E_NOINTERFACE;
  }
  // The writer lives on the test's stack, so references are not counted and Release never deletes
  // it. QueryInterface can skip AddRef for the same reason.
  STDMETHODIMP_(ULONG) AddRef() override { return 2; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }
  STDMETHODIMP SendXpsUnknown(IUnknown*) override { return Sent(); }
  STDMETHODIMP SendXpsDocument(IXpsDocument*) override { return Sent(); }
  STDMETHODIMP SendFixedDocumentSequence(IFixedDocumentSequence*) override { return Sent(); }
  STDMETHODIMP SendFixedDocument(IFixedDocument*) override { return Sent(); }
  // Only pages have their names recorded; the other Send methods just go through Sent(). The name
  // is copied because the CComBSTR frees its string on return.
  STDMETHODIMP SendFixedPage(IFixedPage* page) override {
    CComBSTR uri;
    page->GetUri(&uri);
    pages.push_back(std::u16string(uri));
    return Sent();
  }
  STDMETHODIMP CloseSender() override { return S_OK; }
  // The part itself comes from the scratch writer, and its stream is wrapped so that closing can
  // be seen. A failed request is returned before anything is recorded, so parts lists only those
  // that were made.
  STDMETHODIMP GetNewEmptyPart(const WCHAR* uri, REFIID riid, void** part, IPrintWriteStream** stream) override {
    CComPtr<IPrintWriteStream> inner;
    HRESULT hr = m_scratch.GetNewEmptyPart(uri, riid, part, &inner);
    if (FAILED(hr)) return hr;
    // The record has to exist before the stream is built, since the stream is given the address of
    // its flag.
    parts.push_back(std::make_unique<NewPart>(NewPart{uri, false}));
    *stream = new TrackedStream(inner, &parts.back()->closed);
    return S_OK;
  }

 private:
  HRESULT Sent() {
    // A late send is counted but still succeeds, so the filter's course is not changed and the
    // test can judge the number afterwards.
    if (m_control->finished) ++sentAfterFinished;
    return S_OK;
  }
  FakeControl* m_control;
  RecordingWriter m_scratch;
};

// The parts of a package; after the given number of pages the filter is
// stopped, as the pipeline's ShutdownOperation would from another thread.
class StoppingProvider final : public IXpsDocumentProvider {
 public:
  // Takes the address of the filter pointer because the provider is built before the filter
  // exists. The pointer is read at each request and may be null.
  StoppingProvider(IXpsDocumentProvider* inner, int pages, IPrintPipelineFilter** filter)
      : m_inner(inner), m_pages(pages), m_filter(filter) {}
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    *ppv = riid == IID_IUnknown || riid == IID_IXpsDocumentProvider ? this : nullptr;
    return *ppv ? S_OK : E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return 2; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }
  STDMETHODIMP GetXpsPart(IUnknown** part) override {
    // With a limit of 3 the stop comes on the first request after the third page, before the next
    // part is fetched. Calling it from inside the request fixes the moment, with no dependence on
    // timing.
    if (m_seen == m_pages && *m_filter) (*m_filter)->ShutdownOperation();
    HRESULT hr = m_inner->GetXpsPart(part);
    CComQIPtr<IFixedPage> page(*part);
    // The query gives null for parts that are not fixed pages, so those do not count towards the
    // limit.
    if (page) ++m_seen;
    return hr;
  }

 private:
  CComPtr<IXpsDocumentProvider> m_inner;
  int m_pages, m_seen = 0;
  IPrintPipelineFilter** m_filter;
};

class LayoutFilterRunTest : public LayoutJobTest {
 protected:
  // The job through a layout filter object; stopped after `stopAfter` pages
  // when that is not negative.
  HRESULT Run(const XpsBuildJob& job, TrackingWriter& writer, FakeControl& control, int stopAfter = -1) {
    std::string error, path = RealPath(u"C:\\") + "job.xps";
    EXPECT_TRUE(WriteXpsPackage(path, job, &error)) << error;
    CComPtr<IXpsDocumentProvider> provider;
    std::u16string message;
    EXPECT_EQ(QvOpenXpsPackage(path, &provider, &message), S_OK);
    // Stays null until the filter has been made; the stopping provider sees the change through the
    // address it holds.
    IPrintPipelineFilter* filter = nullptr;
    StoppingProvider stopping(provider, stopAfter, &filter);
    FakeCommunicator comm;
    // A job without a stop reads from the package's provider directly.
    comm.reader = stopAfter >= 0 ? static_cast<IXpsDocumentProvider*>(&stopping) : provider.p;
    comm.writer = static_cast<IXpsDocumentConsumer*>(&writer);
    CComPtr<IPrintPipelinePropertyBag> bag;
    QvCreatePropertyBag(&bag);
    QvFillJobProperties(bag, kPrinterName, 1, printer_, UserTicket(), nullptr);
    CComPtr<IPrintPipelineFilter> f;
    EXPECT_EQ(XDGetFilterObject<CXDLayoutFilter>(CLSID_LayoutFilter, CLSID_LayoutFilter, IID_IPrintPipelineFilter,
                                                 reinterpret_cast<void**>(&f)),
              S_OK);
    // A plain copy without a reference; f keeps the object alive. It must be set before
    // StartOperation, or the provider would have nothing to stop.
    filter = f;
    EXPECT_EQ(f->InitializeFilter(&comm, bag, &control), S_OK);
    // On a thread of its own, as the pipeline runs a filter.
    HRESULT hr = E_FAIL;
    // Joining at once means hr has been written before it is read, and the locals captured by
    // reference outlive the thread.
    std::thread([&] { hr = f->StartOperation(); }).join();
    // Cleared before f is released, so a part request made after this point cannot call the
    // filter.
    filter = nullptr;
    return hr;
  }

  // One document of plain pages marked from 1, with 4-up in the job ticket: four pages fill a
  // sheet and six leave two cells of the second empty.
  static XpsBuildJob FourUp(int pages) {
    XpsBuildJob job;
    job.jobTicket = XpsTicket(MediaFeatures("ISOA4", "Portrait") + NUpFeature(4));
    XpsBuildDocument d;
    for (int i = 1; i <= pages; ++i) d.pages.push_back({MarkedPage(i), "", {}, 0});
    job.documents = {d};
    return job;
  }
};

TEST_F(LayoutFilterRunTest, AStopWhileASheetIsPendingSendsNothingMore) {
  FakeControl control;
  TrackingWriter writer(&control);
  // Three of the first sheet's four cells are filled when the stop arrives. A stop is not an
  // error, so the run still returns S_OK.
  EXPECT_EQ(Run(FourUp(6), writer, control, 3), S_OK);
  EXPECT_EQ(control.finished, 1);
  EXPECT_EQ(writer.sentAfterFinished, 0);
  EXPECT_TRUE(writer.pages.empty());  // the sheet of three pages was not sent
  // Makes sure a part had been started; with an empty list the loop below would pass without
  // checking anything.
  ASSERT_FALSE(writer.parts.empty());
  for (const auto& p : writer.parts) EXPECT_TRUE(p->closed) << QvUtf16ToUtf8(p->name);
}

TEST_F(LayoutFilterRunTest, ACellThatFailsFailsItsSheet) {
  XpsBuildJob job = FourUp(4);
  // A reference, so the cut changes the job itself. Page 4 is the one that would complete the
  // sheet, so the three cells before it are good.
  std::string& last = job.documents[0].pages[3].markup;
  last = last.substr(0, last.size() - 20);  // the markup breaks off
  FakeControl control;
  TrackingWriter writer(&control);
  EXPECT_TRUE(FAILED(Run(job, writer, control)));
  // The failure has to be reported through the control too, once, besides being the result of
  // StartOperation.
  EXPECT_EQ(control.shutdowns, 1);
  EXPECT_TRUE(writer.pages.empty());  // the sheet it completes is not sent
  size_t sheets = 0;
  for (const auto& p : writer.parts) {
    EXPECT_TRUE(p->closed) << QvUtf16ToUtf8(p->name);
    // The comparison adds one for each part whose name starts with the sheet prefix, leaving out
    // other new parts.
    sheets += p->name.rfind(u"/LO_NUpPage_", 0) == 0;
  }
  // The sheet's part was created and closed although the sheet was never sent.
  EXPECT_EQ(sheets, 1u);
}

TEST_F(LayoutFilterRunTest, AThousandTwoSidedPagesAllReachTheOutput) {
  XpsBuildJob job;
  job.jobTicket = XpsTicket(MediaFeatures("ISOA4", "Portrait") + DuplexFeature("TwoSidedLongEdge"));
  job.generatedPages = 1000;
  // Pages are made on demand from an index that starts at 0, so index 0 gives mark 1.
  job.generator = [](size_t i) { return XpsBuildPage{MarkedPage(int(i) + 1), "", {}, 0}; };
  OutJob out = RunLayout(job);
  ASSERT_EQ(out.result, S_OK) << QvUtf16ToUtf8(out.message);
  // Two-sided without N-up gives one sheet for each page, so the counts match. ASSERT is used
  // because the loop below relies on the size.
  ASSERT_EQ(out.pages.size(), 1000u);
  std::set<std::string> names;
  for (size_t i = 0; i < out.pages.size(); ++i) {
    EXPECT_EQ(out.pages[i].name.rfind("/LO_NUpPage_", 0), 0u) << out.pages[i].name;
    EXPECT_TRUE(names.insert(out.pages[i].name).second) << out.pages[i].name;
    // The mark in position i has to be i + 1, so a lost, repeated or swapped page shows up at its
    // place.
    EXPECT_EQ(Describe(out.pages[i]), "sheet 793.71x1122.53 [p" + std::to_string(i + 1) + "] LO");
  }
}

}  // namespace
