// The ticket services of a job over the installed printer's PrintTicket
// services: merges per level, the user's ticket, the DEVMODE and the scope
// notifications that become progress.
#include <cstring>

#include "installed_printer.h"
#include "prntvpt/prntvpt.h"
#include "ripfilter/ripfilter.h"
#include "testsupport/streams.h"
#include "user_ticket.h"

namespace {

// A filter whose job items the test sets.
class TestFilter final : public CRipFilter {
 public:
  // The test puts the job items in place itself, so no pipeline has to initialize the filter. The
  // progress pointer may be null, as the last part of ScopesBecomeProgress shows.
  void Set(IPrintPipelinePropertyBag* bag, const std::u16string& printer, IPrintPipelineProgressReport* progress) {
    m_bag = bag;
    m_printerName = printer;
    m_progress = progress;
  }

 protected:
  HRESULT PrepareInput() override { return S_OK; }
  void ReleaseInput() override {}
  // The tests here call the ticket and progress services directly and do not start a RIP;
  // E_NOTIMPL makes an accidental run fail instead of passing as an empty job.
  HRESULT RunRip(bool*) override { return E_NOTIMPL; }
};

// Lives as a member of the fixture, so the reference counts are fixed numbers and Release must not
// delete it.
class Progress final : public IPrintPipelineProgressReport {
 public:
  STDMETHODIMP QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  STDMETHODIMP_(ULONG) AddRef() override { return 2; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }
  STDMETHODIMP ReportProgress(EXpsJobConsumption update) override {
    seen.push_back(update);
    return S_OK;
  }
  std::vector<EXpsJobConsumption> seen;
};

// The fragment uses the psf and psk prefixes without declaring them, so it is only usable inside a
// ticket that does; the tests wrap it with XpsTicket.
std::string Feature(const std::string& name, const std::string& option) {
  return "<psf:Feature name=\"psk:" + name + "\"><psf:Option name=\"psk:" + option + "\"/></psf:Feature>";
}

std::string ReadRecord(XPSRIPStream* record) {
  std::string out;
  char buffer[4096];
  // Stops at 0 as well as at a negative result, so a read error looks like the end of the text.
  // The record stays open and the caller closes it.
  for (int32_t n; (n = record->readWrite(record->context, buffer, sizeof buffer)) > 0;) out.append(buffer, n);
  return out;
}

class TicketServicesTest : public InstalledPrinterTest {
 protected:
  void SetUp() override {
    InstalledPrinterTest::SetUp();
    ASSERT_EQ(QvCreatePropertyBag(&bag_), S_OK);
    // Assigned to p directly, so CComPtr adds no reference and takes over the one the new object
    // starts with.
    filter_.p = new TestFilter();
    filter_->Set(bag_, kPrinter, &progress_);
  }
  // Both pointers are released by hand because the members' destructors run only after TearDown,
  // when the installed printer of the base class is already gone.
  void TearDown() override {
    filter_.Release();
    bag_.Release();
    InstalledPrinterTest::TearDown();
  }
  // The printer's DEVMODE as a job ticket, set as the user's ticket.
  std::string SetUserTicket() {
    std::string text = PrinterUserTicket(printer_, kPrinter);
    CComPtr<IPrintReadStreamFactory> factory;
    EXPECT_EQ(QvCreateReadStreamFactory(text, &factory), S_OK);
    VARIANT v;
    VariantInit(&v);
    // The variant borrows the factory's pointer without a reference of its own; a VariantClear
    // here would release one that was never added.
    v.vt = VT_UNKNOWN;
    v.punkVal = factory;
    EXPECT_EQ(bag_->AddProperty(u"PerUserPrintTicket", &v), S_OK);
    return text;
  }
  // A capture holding the text, as the RIP fills it.
  static XPSRIPStream* Capture(const std::string& text) {
    XPSRIPStream* capture = CTicketServices::TicketBeginCapture(nullptr);
    // Empty text writes nothing at all, which gives the untouched capture that the merges treat as
    // "no ticket at this level".
    if (!text.empty()) capture->readWrite(capture->context, const_cast<char*>(text.data()), int32_t(text.size()));
    return capture;
  }

  CComPtr<IPrintPipelinePropertyBag> bag_;
  CComPtr<TestFilter> filter_;
  Progress progress_;
};

TEST_F(TicketServicesTest, MergesPerLevel) {
  SetUserTicket();
  CTicketServices services(filter_);
  XPSRIPTicketProvider record{};
  // The calls below go through the record's function pointers with its context, as the RIP makes
  // them, so services must outlive the record.
  GetTicketProvider(&services, &record);
  // An empty capture: the validated base.
  XPSRIPStream* job = record.fetchTicket(record.context, Capture(""), 1);
  ASSERT_NE(job, nullptr);
  std::string jobTicket = ReadRecord(job);
  job->close(job->context);
  EXPECT_NE(jobTicket.find("psk:PageMediaSize"), std::string::npos);
  EXPECT_NE(jobTicket.find("psk:NorthAmericaLetter"), std::string::npos);
  // A document's A4 reaches the page level, whose base is the document's.
  XPSRIPStream* document = record.fetchTicket(
      record.context, Capture(XpsTicket(Feature("PageMediaSize", "ISOA4"))), 2);
  ASSERT_NE(document, nullptr);
  document->close(document->context);
  // The page's capture is empty, so the A4 found below can only come from the document level
  // merged before it; a base taken from the job would give Letter.
  XPSRIPStream* page = record.fetchTicket(record.context, Capture(""), 3);
  ASSERT_NE(page, nullptr);
  EXPECT_NE(ReadRecord(page).find("psk:ISOA4"), std::string::npos);
  // Its DEVMODE is the driver's, with A4.
  XPSRIPStream* devmode = record.getDevmode(record.context, page);
  // The page record was read to its end just above, so this also shows that getDevmode does not
  // depend on where the record stands.
  ASSERT_NE(devmode, nullptr);
  std::string bytes = ReadRecord(devmode);
  devmode->close(devmode->context);
  page->close(page->context);
  ASSERT_EQ(bytes.size(), 4004u);
  DEVMODEW dm;
  // Only the public structure is copied out; the size check before it guarantees that the bytes
  // are there.
  std::memcpy(&dm, bytes.data(), sizeof dm);
  EXPECT_EQ(dm.dmPaperSize, DMPAPER_A4);

  // Failures give null; every capture is closed and freed (the sanitizer
  // checks the blocks).
  EXPECT_EQ(record.fetchTicket(record.context, Capture(""), 4), nullptr);
  // Levels run from 1 for the job to 3 for the page; 0 and 4 are the nearest values outside.
  EXPECT_EQ(record.fetchTicket(record.context, Capture(""), 0), nullptr);
  EXPECT_EQ(record.fetchTicket(record.context, Capture("<psf:PrintTicket"), 1), nullptr);
  XPSRIPStream* garbage = CreateIStreamReader(StreamOf("not a ticket"));
  EXPECT_EQ(record.getDevmode(record.context, garbage), nullptr);
  // Unlike fetchTicket with its capture, getDevmode leaves the record to the caller, on failure
  // too.
  garbage->close(garbage->context);
}

// The end-of-job close and a later request of the same job: the user's
// ticket is loaded again in place, not appended.
TEST_F(TicketServicesTest, TheUserTicketLoadsAgainAfterTheJobEnd) {
  std::string user = SetUserTicket();
  CTicketServices services(filter_);
  XPSRIPStream* merged = nullptr;
  // Compared with 0 rather than S_OK, so success codes other than S_OK pass as well.
  ASSERT_EQ(services.MergeTicket(Capture(""), 1, &merged) >= 0, true);
  merged->close(merged->context);
  EXPECT_TRUE(services.ProviderOpen());
  // Level 1 with flag 0 is the end of the job, which closes the provider; the next merge has to
  // open it again.
  EXPECT_EQ(services.OnScope(1, 0), S_OK);
  EXPECT_FALSE(services.ProviderOpen());
  ASSERT_EQ(services.MergeTicket(Capture(""), 1, &merged) >= 0, true);
  merged->close(merged->context);
  // Compares the whole text: a second load appended to the first would give the ticket twice.
  EXPECT_EQ(TextOf(services.Stream(0)), user);
}

TEST_F(TicketServicesTest, WithoutAUsableUserTicketEveryMergeFails) {
  const struct {
    const char* name;
    bool add;
    VARTYPE type;
  } rows[] = {{"missing", false, VT_EMPTY}, {"a text", true, VT_BSTR}};
  for (const auto& r : rows) {
    CComPtr<IPrintPipelinePropertyBag> bag;
    ASSERT_EQ(QvCreatePropertyBag(&bag), S_OK);
    if (r.add) {
      // A wide string makes a VT_BSTR variant, so the property exists but holds no stream factory.
      CComVariant text(u"<psf:PrintTicket/>");
      ASSERT_EQ(text.vt, r.type);
      bag->AddProperty(u"PerUserPrintTicket", &text);
    }
    filter_->Set(bag, kPrinter, nullptr);
    CTicketServices services(filter_);
    XPSRIPStream* merged = nullptr;
    EXPECT_EQ(services.MergeTicket(Capture(""), 1, &merged), E_FAIL) << r.name;
    EXPECT_EQ(merged, nullptr);
    // Level 2 is asked without a job ticket merged before it and fails in the same way.
    EXPECT_EQ(services.MergeTicket(Capture(""), 2, &merged), E_FAIL) << r.name;
  }
}

TEST_F(TicketServicesTest, ScopesBecomeProgress) {
  CTicketServices services(filter_);
  EXPECT_EQ(services.OnScope(1, 1), S_OK);
  EXPECT_EQ(services.OnScope(2, 1), S_OK);
  EXPECT_EQ(services.OnScope(3, 1), S_OK);
  // The end of a scope reports nothing, which is why the list below holds three entries for five
  // calls.
  EXPECT_EQ(services.OnScope(3, 0), S_OK);
  EXPECT_EQ(services.OnScope(4, 1), E_INVALIDARG);
  EXPECT_EQ(progress_.seen, (std::vector<EXpsJobConsumption>{XpsJob_DocumentSequenceAdded, XpsJob_FixedDocumentAdded,
                                                             XpsJob_FixedPageAdded}));
  // Scope names are case-sensitive: "page" is refused here, "Page" is accepted below.
  EXPECT_EQ(filter_->ReportProgressByScope(u"page"), E_INVALIDARG);
  CTicketServices::TicketNotifyScope(nullptr, 1, 1);  // no context: ignored
  filter_->Set(bag_, kPrinter, nullptr);
  EXPECT_EQ(filter_->ReportProgressByScope(u"Page"), S_OK);
  // Still three: the call without a progress object succeeded but reported nothing.
  EXPECT_EQ(progress_.seen.size(), 3u);
}

}  // namespace
