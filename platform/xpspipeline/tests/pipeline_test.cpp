/*
 * Runs whole print jobs through the filter pipeline and checks what comes out. The fixture puts a
 * filter library and a sample package under a test root; its Run method turns a list of stages
 * into a configuration file, reads that back and runs the job from in.xps to out.xps. The tests
 * then compare the two packages, or check the result code and the message. They share these fixed
 * file names, so a test that needs another package overwrites in.xps before it runs the job.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "msxml/sax.h"

#include "sample_job.h"
#include "testsupport/system_root.h"
#include "win32/settings.h"
#include "xpspipeline/packageview.h"

namespace {

const char* kCopyParts = "{7A0C0000-0000-4000-8000-000000000001}";
const char* kCopyStream = "{7A0C0000-0000-4000-8000-000000000002}";
const char* kFailPage = "{7A0C0000-0000-4000-8000-000000000003}";
const char* kViaFactory = "{7A0C0000-0000-4000-8000-000000000004}";
const char* kRewritePage = "{7A0C0000-0000-4000-8000-000000000005}";
const char* kParsePage = "{7A0C0000-0000-4000-8000-000000000006}";
// Index 0 is written as a stage's Input guid and index 1 as its Output guid, so the order within
// both pairs matters.
const char* kParts[2] = {"{B8CF8530-5562-47C4-AB67-B1F69ECF961E}", "{4368D8A2-4181-4A9F-B295-3D9A38BB9BA0}"};
const char* kStream[2] = {"{4D47A67C-66CC-4430-850E-DAF466FE5BC4}", "{65BB7F1B-371E-4571-8AC7-912F510C1A38}"};

// Lives on the stack of the test, so AddRef and Release return constants and nothing deletes it.
// It must outlive the job that reports to it.
class CCounter final : public IPrintPipelineProgressReport {
 public:
  // Atomic, so reports arriving from other threads would still be counted correctly.
  std::atomic<int> pages{0}, documents{0};
  // Hands out the pointer without AddRef, which is fine only because the count is a constant.
  // Other interface ids get null and E_NOINTERFACE.
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    *ppv = riid == IID_IUnknown || riid == IID_IPrintPipelineProgressReport ? this : nullptr;
    return *ppv ? S_OK : E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return 2; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }
  STDMETHODIMP ReportProgress(EXpsJobConsumption what) override {
    if (what == XpsJob_FixedPageAdded) ++pages;
    if (what == XpsJob_FixedDocumentAdded) ++documents;
    return S_OK;
  }
};

class PipelineTest : public QvSystemRootTest {
 protected:
  // The base class goes first, because the steps after it write below the root it provides. Tests
  // that bring no package of their own read the in.xps written here.
  void SetUp() override {
    QvSystemRootTest::SetUp();
    std::ifstream lib(QV_TEST_FILTERS_PATH, std::ios::binary);
    WriteRootFile(u"C:\\Driver\\xps_test_filters.so", std::string(std::istreambuf_iterator<char>(lib), {}));
    std::string error;
    ASSERT_TRUE(WriteXpsPackage(RealPath(u"C:\\") + "in.xps", SampleJob(), &error)) << error;
  }
  struct F {
    const char* clsid;
    bool partsIn, partsOut;
  };
  // Returns the result of the pipeline run, with its text in message. The checks inside are
  // EXPECT, not ASSERT, because gtest allows ASSERT only in functions that return void.
  HRESULT Run(const std::vector<F>& stages, std::u16string* message, CCounter* progress = nullptr) {
    std::string xml = "<Filters>";
    int n = 0;
    // Stages are numbered from 1 in their names, so the second entry becomes "test filter 2",
    // which tests look for in messages. A stage {kCopyStream, false, false} gets kStream[0] as
    // Input and kStream[1] as Output.
    for (const F& f : stages)
      xml += "<Filter dll=\"xps_test_filters.so\" clsid=\"" + std::string(f.clsid) + "\" name=\"test filter " +
             std::to_string(++n) + "\"><Input guid=\"" + (f.partsIn ? kParts : kStream)[0] +
             "\"/><Output guid=\"" + (f.partsOut ? kParts : kStream)[1] + "\"/></Filter>";
    xml += "</Filters>";
    WriteRootFile(u"C:\\Driver\\test-pipelineconfig.xml", xml);
    std::vector<QvPipelineFilter> filters;
    HRESULT hr = QvReadPipelineConfig(u"C:\\Driver\\test-pipelineconfig.xml", &filters, message);
    EXPECT_EQ(hr, S_OK) << Utf8(*message);
    EXPECT_EQ(filters.size(), stages.size());
    CComPtr<IPrintPipelinePropertyBag> bag;
    QvCreatePropertyBag(&bag);
    // The same progress object goes into the property bag here and into the job below; null means
    // the caller wants no counts.
    QvFillJobProperties(bag, u"KR-7300ZE series", 7, nullptr, XpsTicket(""), progress);
    CComPtr<IPrintWriteStream> out;
    QvCreateFileWriteStream(RealPath(u"C:\\") + "out.xps", &out);
    QvPipelineJob job;
    job.input = RealPath(u"C:\\") + "in.xps";
    job.output = out;
    job.bag = bag;
    job.progress = progress;
    job.filterFolder = u"C:\\Driver";
    return QvRunPipeline(job, filters, message);
  }
};

TEST_F(PipelineTest, FiltersThatChangeNothingGiveTheSameParts) {
  // Part filters, one through a class factory, and a byte-stream stage between
  // them (the parts become a package and back on the way).
  std::u16string message;
  CCounter progress;
  ASSERT_EQ(Run({{kCopyParts, true, true}, {kViaFactory, true, true}, {kCopyStream, false, false},
                 {kCopyParts, true, true}},
                &message, &progress),
            S_OK)
      << Utf8(message);
  EXPECT_EQ(Parts(RealPath(u"C:\\") + "in.xps"), Parts(RealPath(u"C:\\") + "out.xps"));
  // The sample job has two pages in its first document and one in its second. Each must be counted
  // once, although four stages handle it.
  EXPECT_EQ(progress.pages, 3);
  EXPECT_EQ(progress.documents, 2);
}

// The next job of the process finds the filter library loaded.
TEST_F(PipelineTest, AFilterLibraryStaysLoadedForTheNextJob) {
  // Cleared first, so that the check at the end sees only what these two jobs leave behind.
  QvSetSetting("QV_TEST_FILTERS_DLLMAIN", "");
  std::u16string message;
  for (int job = 0; job < 2; ++job) ASSERT_EQ(Run({{kCopyParts, true, true}}, &message), S_OK) << Utf8(message);
  // An exact match: a second attach, or a detach between the jobs, would lengthen the text and
  // fail here.
  EXPECT_EQ(QvGetSetting("QV_TEST_FILTERS_DLLMAIN"), "attach;");
}

TEST_F(PipelineTest, RewrittenPagesReachTheOutput) {
  std::u16string message;
  ASSERT_EQ(Run({{kRewritePage, true, true}}, &message), S_OK) << Utf8(message);
  auto out = Parts(RealPath(u"C:\\") + "out.xps");
  // Parts gives names in upper case and joins pieces, so this is the whole page although the
  // sample writes it in three. A missing page would read as an empty string and fail the
  // comparison.
  EXPECT_EQ(out["DOCUMENTS/1/PAGES/2.FPAGE"],
            "<FixedPage Width=\"1\" Height=\"1\" xmlns=\"http://schemas.microsoft.com/xps/2005/06\"/>");
  auto in = Parts(RealPath(u"C:\\") + "in.xps");
  EXPECT_EQ(out["RESOURCES/IMAGE.PNG"], in["RESOURCES/IMAGE.PNG"]);
}

// The failing stage stands between two copying ones, so its own error code has to come through
// unchanged, and the number in the message tells it from its neighbours.
TEST_F(PipelineTest, AFailingFilterStopsTheJobWithItsName) {
  std::u16string message;
  HRESULT hr = Run({{kCopyParts, true, true}, {kFailPage, true, true}, {kCopyParts, true, true}}, &message);
  EXPECT_EQ(hr, E_ACCESSDENIED);
  EXPECT_NE(message.find(u"test filter 2"), std::u16string::npos) << Utf8(message);
}

// Packages of every shape go through the pipeline as they came: no filter,
// a part filter, and a part filter, a byte-stream stage and a part filter
// again (parts made a package and read back). Those the job cannot print are
// refused with a message naming the part and the reason, and no output.
TEST_F(PipelineTest, PackagesLeaveAsTheyCameOrAreRefused) {
  // These are the paths Run uses too, so the package written below is what its jobs read.
  const std::string in = RealPath(u"C:\\") + "in.xps", out = RealPath(u"C:\\") + "out.xps";
  std::vector<XpsOddPackage> packages = XpsOddPackages();
  // Empty entries mark the sample job, which is built by WriteXpsPackage below; a null refusal
  // means the package must pass.
  packages.push_back({"the sample job", {}, nullptr});
  const std::vector<std::vector<F>> roads = {
      {}, {{kCopyParts, true, true}}, {{kCopyParts, true, true}, {kCopyStream, false, false}, {kCopyParts, true, true}}};
  for (const XpsOddPackage& p : packages) {
    std::string error;
    if (!p.entries.empty()) {
      ASSERT_TRUE(WriteZipEntries(in, p.entries, &error)) << error;
    } else {
      ASSERT_TRUE(WriteXpsPackage(in, SampleJob(), &error)) << error;
    }
    XpsPackageView before;
    ASSERT_TRUE(ReadXpsPackageView(in, &before, &error)) << p.what << ": " << error;
    for (size_t road = 0; road < roads.size(); ++road) {
      // Removes the output of the previous road, so a stale file cannot satisfy the checks below.
      std::remove(out.c_str());
      std::u16string message;
      HRESULT hr;
      // The road without filters calls the pipeline directly with an empty list, so no
      // configuration file, job properties or filter folder take part. Its stream reference ends
      // with this block, before the output is examined.
      if (roads[road].empty()) {
        CComPtr<IPrintPipelinePropertyBag> bag;
        QvCreatePropertyBag(&bag);
        CComPtr<IPrintWriteStream> stream;
        QvCreateFileWriteStream(out, &stream);
        QvPipelineJob job;
        job.input = in;
        job.output = stream;
        job.bag = bag;
        hr = QvRunPipeline(job, {}, &message);
      } else {
        hr = Run(roads[road], &message);
      }
      const std::string where = std::string(p.what) + ", road " + std::to_string(road) + ": " + Utf8(message);
      if (p.refusal) {
        EXPECT_TRUE(FAILED(hr)) << where;
        EXPECT_NE(Utf8(message).find(p.refusal), std::string::npos) << where;
        // What the first filter was reading when the package refused it
        // names that filter; a package refused as it opens reaches none.
        if (!roads[road].empty() && message.find(u"cannot be read") == std::u16string::npos) {
          EXPECT_NE(message.find(u"test filter 1"), std::u16string::npos) << where;
        }
        std::error_code ec;
        // On an error file_size returns the largest value, not 0, so the output file must exist
        // and be empty; a missing one fails as well.
        EXPECT_EQ(std::filesystem::file_size(out, ec), 0u) << where << ": output written";
        continue;
      }
      ASSERT_EQ(hr, S_OK) << where;
      XpsPackageView after;
      ASSERT_TRUE(ReadXpsPackageView(out, &after, &error)) << where << ": " << error;
      // An empty string means no difference. The view taken before the first road serves for all
      // of them, as the input is not rewritten in between.
      EXPECT_EQ(CompareXpsPackageViews(before, after), "") << where;
    }
  }
}

// A filter that reads a page whose markup breaks off names the page, where
// the markup broke and itself.
TEST_F(PipelineTest, MalformedMarkupIsReportedWithItsPartAndPlace) {
  XpsBuildJob job = SampleJob();
  // On the second line "<Path>" fills columns 1 to 6 and "</" columns 7 and 8, so the mismatched
  // name "Canvas" starts at column 9, as the expected message says. Indexes 0 and 1 here become
  // Documents/1 and Pages/2 in the part name.
  job.documents[0].pages[1].markup = "<FixedPage Width=\"1\" Height=\"1\">\n<Path></Canvas></FixedPage>";
  // Replaces the 3 that SampleJob sets for this page.
  job.documents[0].pages[1].pieces = 0;
  std::string error;
  ASSERT_TRUE(WriteXpsPackage(RealPath(u"C:\\") + "in.xps", job, &error)) << error;
  std::u16string message;
  // The copying filter lets the broken page through, so the error must name the second stage,
  // which parses it.
  EXPECT_EQ(Run({{kCopyParts, true, true}, {kParsePage, true, true}}, &message), XML_E_PARSE);
  EXPECT_EQ(Utf8(message),
            "the filter \"test filter 2\" stopped the job at /Documents/1/Pages/2.fpage: its markup is not well "
            "formed (line 2, column 9: mismatched tag) (0xC00CE556)");
}

TEST_F(PipelineTest, ConfigurationErrors) {
  // In order: a dll path that climbs out of its folder, a clsid that is no GUID, an Input guid
  // from neither pair, an Input without an Output, a wrong root element and an unclosed one.
  struct Case {
    const char* xml;
  } cases[] = {
      {"<Filters><Filter dll=\"../x.so\" clsid=\"{7A0C0000-0000-4000-8000-000000000001}\"/></Filters>"},
      {"<Filters><Filter dll=\"x.so\" clsid=\"nonsense\"><Input guid=\"{B8CF8530-5562-47C4-AB67-B1F69ECF961E}\"/>"
       "<Output guid=\"{4368D8A2-4181-4A9F-B295-3D9A38BB9BA0}\"/></Filter></Filters>"},
      {"<Filters><Filter dll=\"x.so\" clsid=\"{7A0C0000-0000-4000-8000-000000000001}\">"
       "<Input guid=\"{00000000-0000-0000-0000-000000000001}\"/></Filter></Filters>"},
      {"<Filters><Filter dll=\"x.so\" clsid=\"{7A0C0000-0000-4000-8000-000000000001}\">"
       "<Input guid=\"{B8CF8530-5562-47C4-AB67-B1F69ECF961E}\"/></Filter></Filters>"},
      {"<Other/>"},
      {"<Filters>"},
  };
  for (const Case& c : cases) {
    WriteRootFile(u"C:\\Driver\\bad-pipelineconfig.xml", c.xml);
    std::vector<QvPipelineFilter> filters;
    std::u16string message;
    EXPECT_TRUE(FAILED(QvReadPipelineConfig(u"C:\\Driver\\bad-pipelineconfig.xml", &filters, &message))) << c.xml;
    EXPECT_FALSE(message.empty()) << c.xml;
    // A failed read must leave no half-filled list behind.
    EXPECT_TRUE(filters.empty());
  }
  // A library that is not there.
  WriteRootFile(u"C:\\Driver\\x-pipelineconfig.xml",
                "<Filters><Filter dll=\"missing.so\" clsid=\"{7A0C0000-0000-4000-8000-000000000001}\" name=\"m\">"
                "<Input guid=\"{B8CF8530-5562-47C4-AB67-B1F69ECF961E}\"/>"
                "<Output guid=\"{4368D8A2-4181-4A9F-B295-3D9A38BB9BA0}\"/></Filter></Filters>");
  std::vector<QvPipelineFilter> filters;
  std::u16string message;
  // Reading the configuration does not look for the library, so this succeeds and the failure
  // comes only when the job runs.
  ASSERT_EQ(QvReadPipelineConfig(u"C:\\Driver\\x-pipelineconfig.xml", &filters, &message), S_OK);
  CComPtr<IPrintPipelinePropertyBag> bag;
  QvCreatePropertyBag(&bag);
  CComPtr<IPrintWriteStream> out;
  QvCreateFileWriteStream(RealPath(u"C:\\") + "out.xps", &out);
  // Filled by position, so the values must follow the field order of QvPipelineJob: input, output,
  // bag, progress, filter folder.
  QvPipelineJob job{RealPath(u"C:\\") + "in.xps", out, bag, nullptr, u"C:\\Driver"};
  EXPECT_TRUE(FAILED(QvRunPipeline(job, filters, &message)));
  EXPECT_NE(message.find(u"missing.so"), std::u16string::npos) << Utf8(message);
}

}  // namespace
