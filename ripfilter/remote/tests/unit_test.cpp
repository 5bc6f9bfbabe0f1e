// qvfremote's and qvriphost's parts in the test's process: the adapters on
// both sides, the package server, the host pool, the output folder's
// clean-up, the host's class object, and the five interfaces across a
// socket pair.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <thread>

#include "list_provider.h"
#include "riphost/riphost.h"
#include "ripremote/proxystub.h"
#include "ripremote/ripremote.h"
#include "rpc/rpc.h"
#include "testsupport/system_root.h"
#include "win32/settings.h"
#include "win32/windows.h"
#include "xpspipeline/pipeline.h"
#include "xpspipeline/xpsbuilder.h"

namespace {

namespace fs = std::filesystem;

// Base of the fixtures here: a fresh system root, a multithreaded apartment and the five
// interfaces registered with the channel. SetUp runs for each test, so within one process the
// registration is repeated and must still give S_OK. Derived fixtures call this SetUp before their
// own work and this TearDown, inherited from the system root's fixture, after it.
class RemoteUnit : public QvSystemRootTest {
 protected:
  void SetUp() override {
    QvSystemRootTest::SetUp();
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    ASSERT_EQ(RegisterRemoteFilterInterfaces(), S_OK);
  }
};

// ---- Fakes of the pipeline's objects ----------------------------------------------------------

class Counted : public IUnknown {
 public:
  STDMETHODIMP_(ULONG) AddRef() override { return ++refs; }
  STDMETHODIMP_(ULONG) Release() override { return --refs; }
  ULONG refs = 1;
};

// Records the values it is told. The fixed AddRef and Release answers mean that references have no
// effect on its life: the test owns it, on the stack or as a static, and it has to outlive
// whatever holds a pointer to it.
class FakeProgress final : public IPrintPipelineProgressReport {
 public:
  STDMETHODIMP QueryInterface(REFIID iid, void** ppv) override {
    // Needed when the object travels as a plain IUnknown, for instance inside a VARIANT, and the
    // receiver asks for the progress interface.
    if (iid != IID_IUnknown && iid != IID_IPrintPipelineProgressReport) return E_NOINTERFACE;
    *ppv = this;
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return 2; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }
  STDMETHODIMP ReportProgress(EXpsJobConsumption update) override {
    reports.push_back(update);
    return S_OK;
  }
  std::vector<int> reports;
};

// Collects the bytes and counts writes, closes and references, so a test can check how an adapter
// treats the stream. Release does not delete at zero, since the tests keep the object on the
// stack; a balanced user leaves refs at its starting 1.
class FakeWriteStream final : public IPrintWriteStream {
 public:
  STDMETHODIMP QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  STDMETHODIMP_(ULONG) AddRef() override { return ++refs; }
  STDMETHODIMP_(ULONG) Release() override { return --refs; }
  STDMETHODIMP WriteBytes(const void* data, ULONG count, ULONG* written) override {
    // Counted before the failure check, so refused writes count as well. The test of failed output
    // relies on that when it expects exactly one write.
    ++writes;
    if (written) *written = 0;
    if (FAILED(failure)) return failure;
    bytes.append(static_cast<const char*>(data), count);
    if (written) *written = count;
    return S_OK;
  }
  STDMETHODIMP_(void) Close() override { ++closes; }
  std::string bytes;
  int closes = 0, writes = 0;
  // Any failing HRESULT put here is answered to each later write, and no bytes are stored.
  HRESULT failure = S_OK;
  ULONG refs = 1;
};

// A seekable read stream over bytes that counts its reads.
class CountingReadStream final : public IPrintReadStream {
 public:
  explicit CountingReadStream(std::string data) : bytes(std::move(data)) {}
  STDMETHODIMP QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  STDMETHODIMP_(ULONG) AddRef() override { return 2; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }
  STDMETHODIMP Seek(LONGLONG offset, DWORD origin, ULONGLONG* position) override {
    const LONGLONG base = origin == STREAM_SEEK_SET ? 0 : origin == STREAM_SEEK_CUR ? at : LONGLONG(bytes.size());
    // Refused before the position is touched, so a failed seek leaves the stream where it was.
    if (base + offset < 0) return STG_E_INVALIDFUNCTION;
    // Positions past the end are pulled back to it. That keeps the subtraction in ReadBytes from
    // wrapping below zero.
    at = std::min<LONGLONG>(base + offset, LONGLONG(bytes.size()));
    if (position) *position = ULONGLONG(at);
    return S_OK;
  }
  STDMETHODIMP ReadBytes(void* buffer, ULONG requested, ULONG* read, BOOL* endOfFile) override {
    ++reads;
    const ULONG n = ULONG(std::min<size_t>(requested, bytes.size() - size_t(at)));
    std::memcpy(buffer, bytes.data() + at, n);
    at += n;
    *read = n;
    // The end is signalled by a short read, not by reaching it: with 10 bytes left, a read of 10
    // gives FALSE, and the next one gives 0 bytes and TRUE.
    if (endOfFile) *endOfFile = n < requested;
    return S_OK;
  }
  std::string bytes;
  LONGLONG at = 0;
  int reads = 0;
};

// A filter that writes its output a few bytes at a time.
class RowWriter final : public IPrintPipelineFilter {
 public:
  STDMETHODIMP QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  STDMETHODIMP_(ULONG) AddRef() override { return 2; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }
  STDMETHODIMP InitializeFilter(IInterFilterCommunicator* communicator, IPrintPipelinePropertyBag*,
                                IPrintPipelineManagerControl*) override {
    // The filter gets its output the way a real one does, through the communicator, so its rows
    // pass through the host's gathering writer.
    return communicator->RequestWriter(reinterpret_cast<void**>(&writer));
  }
  STDMETHODIMP ShutdownOperation() override { return S_OK; }
  STDMETHODIMP StartOperation() override {
    HRESULT hr = S_OK;
    // Each row is 1000 copies of one letter, going round the alphabet, so the place of a row can
    // be checked from its content. The loop ends at the first write that reports a failure.
    for (int row = 0; row < rows && SUCCEEDED(hr); ++row) {
      std::string text(1000, char('a' + row % 26));
      ULONG written = 0;
      hr = writer->WriteBytes(text.data(), ULONG(text.size()), &written);
    }
    writer->Close();
    return S_OK;  // as a filter that does not look at its writes' results
  }
  CComPtr<IPrintWriteStream> writer;
  int rows = 0;
};

// A bag whose DeleteProperty answers as told.
class FakeBag final : public IPrintPipelinePropertyBag {
 public:
  STDMETHODIMP QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  STDMETHODIMP_(ULONG) AddRef() override { return 2; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }
  STDMETHODIMP AddProperty(const WCHAR* name, const VARIANT* value) override {
    // A new map entry starts as an empty VARIANT, and VariantCopy clears its target first. Adding
    // a name twice therefore replaces the value without leaking the old one.
    return VariantCopy(&values[name], value);
  }
  STDMETHODIMP GetProperty(const WCHAR* name, VARIANT* value) override {
    auto it = values.find(name);
    if (it == values.end()) return E_NOT_FOUND;
    // The caller's VARIANT is initialised, not cleared, and then receives a copy of its own, so
    // the bag's value stays valid when the caller clears his.
    VariantInit(value);
    return VariantCopy(value, &it->second);
  }
  // Removes nothing; the stored values stay, whatever the answer says.
  STDMETHODIMP_(BOOL) DeleteProperty(const WCHAR* name) override { return deleteAnswer; }
  ~FakeBag() {
    // The map holds plain VARIANTs, which free nothing by themselves. An interface value is
    // released here, so its object must still exist when the bag goes.
    for (auto& [name, value] : values) VariantClear(&value);
  }
  std::map<std::u16string, VARIANT> values;
  BOOL deleteAnswer = TRUE;
};

// IRemoteProperties answering DeleteProperty with a fixed HRESULT.
class FixedDelete final : public IRemoteProperties {
 public:
  explicit FixedDelete(HRESULT answer) : answer_(answer) {}
  STDMETHODIMP QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  STDMETHODIMP_(ULONG) AddRef() override { return 2; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }
  STDMETHODIMP AddProperty(LPCWSTR, const VARIANT*) override { return S_OK; }
  // This fixed answer lets a test see that a property was looked up remotely and not answered by
  // the host's own bag.
  STDMETHODIMP GetProperty(LPCWSTR, VARIANT*) override { return E_NOT_FOUND; }
  STDMETHODIMP DeleteProperty(LPCWSTR) override { return answer_; }

 private:
  HRESULT answer_;
};

// Stands in for the pipeline's event receiver where a test wants the codes as they travel, before
// they are turned back into progress values.
class FakeEvents final : public IRIPEventCallbacks {
 public:
  STDMETHODIMP QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  STDMETHODIMP_(ULONG) AddRef() override { return 2; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }
  STDMETHODIMP OnEvent(LONG code, VARIANT*) override {
    codes.push_back(code);
    return S_OK;
  }
  std::vector<LONG> codes;
};

// ---- Adapters -----------------------------------------------------------------------------------

TEST_F(RemoteUnit, EventsTravelAsCodesAndBack) {
  FakeProgress progress;
  // Starts with one reference, which the test keeps and gives back at the end; report takes its
  // own. Since progress is declared first, it is destroyed after report.
  auto* events = new CRipEventsOnProgressReport(&progress);
  VARIANT empty{};
  // The codes on the wire run from 0 to 2. Values on either side are refused and do not reach the
  // progress report, as the empty list below shows.
  EXPECT_EQ(events->OnEvent(3, &empty), E_INVALIDARG);
  EXPECT_EQ(events->OnEvent(-1, &empty), E_INVALIDARG);
  EXPECT_TRUE(progress.reports.empty());
  // Host side: v travels as 2 - v; the pipeline side turns it back.
  CComPtr<IPrintPipelineProgressReport> report;
  ASSERT_EQ(CreateHostProgressReport(events, &report), S_OK);
  FakeEvents codes;
  CComPtr<IPrintPipelineProgressReport> hostOnly;
  ASSERT_EQ(CreateHostProgressReport(&codes, &hostOnly), S_OK);
  // The page event has the value 2 and travels as 2 - 2 = 0, which the pipeline side turns back
  // into 2 - 0 = 2. The same loop feeds the full round trip and the host side alone, so a mistake
  // made equally on both sides would still show in codes.
  for (auto v : {XpsJob_FixedPageAdded, XpsJob_FixedDocumentAdded, XpsJob_DocumentSequenceAdded}) {
    EXPECT_EQ(report->ReportProgress(v), S_OK);
    EXPECT_EQ(hostOnly->ReportProgress(v), S_OK);
  }
  // 3 would travel as 2 - 3 = -1, so the host side refuses it itself.
  EXPECT_EQ(hostOnly->ReportProgress(static_cast<EXpsJobConsumption>(3)), E_INVALIDARG);
  EXPECT_EQ(progress.reports, (std::vector<int>{2, 1, 0}));
  EXPECT_EQ(codes.codes, (std::vector<LONG>{RIPEventPage, RIPEventDocument, RIPEventJob}));
  events->Release();
}

TEST_F(RemoteUnit, StreamAdaptersOfThePipelineSide) {
  // The write adapter closes the pipeline's stream when it goes, also after
  // the proxy closed it.
  FakeWriteStream output;
  auto* writer = new CSequentialStreamOnPrintWriteStream(&output);
  ULONG n = 0;
  EXPECT_EQ(writer->Write("abc", 3, &n), S_OK);
  EXPECT_EQ(writer->Read(nullptr, 0, nullptr), E_NOTIMPL);
  // Stands for the close that the proxy makes, ahead of the one the adapter makes when it is
  // destroyed; together they give the 2 counted below.
  output.Close();
  writer->Release();
  EXPECT_EQ(output.bytes, "abc");
  EXPECT_EQ(output.closes, 2);
  // Back to the starting count: the adapter has returned the reference it took.
  EXPECT_EQ(output.refs, 1u);
  // The read adapter: reads and seeks pass, Stat is not there.
  CComPtr<IPrintReadStreamFactory> factory;
  ASSERT_EQ(QvCreateReadStreamFactory("0123456789", &factory), S_OK);
  CComPtr<IPrintReadStream> pipe;
  ASSERT_EQ(factory->GetStream(&pipe), S_OK);
  CComPtr<IStream> stream;
  // Assigning to p directly takes over the reference that new gives, without adding one. The same
  // form is used for the other adapters created in these tests.
  stream.p = new CStreamOnPrintReadStream(pipe);
  STATSTG stat{};
  EXPECT_EQ(stream->Stat(&stat, STATFLAG_NONAME), E_NOTIMPL);
  EXPECT_EQ(stream->Clone(nullptr), E_NOTIMPL);
  char bytes[16];
  EXPECT_EQ(stream->Read(bytes, 4, &n), S_OK);
  EXPECT_EQ(std::string(bytes, n), "0123");
  CComPtr<ISequentialStream> sequential;
  // The adapter does not answer for ISequentialStream, although IStream derives from it. Whoever
  // needs the stream has to ask for IStream.
  EXPECT_EQ(stream->QueryInterface(IID_ISequentialStream, reinterpret_cast<void**>(&sequential)), E_NOINTERFACE);
}

// The host reads the job's input ahead: few reads reach the pipeline, a seek
// or a tell counts from where the reader stands, a read is short only at the
// end.
TEST_F(RemoteUnit, TheHostReadsTheInputAheadAndSeeksFromWhereTheReaderStands) {
  std::string data(600000, 0);
  // The i / 251 term shifts the pattern as it goes on, so it does not simply repeat every 256
  // bytes, and data from a wrong offset shows up in the comparisons.
  for (size_t i = 0; i < data.size(); ++i) data[i] = char(i * 7 + i / 251);
  CountingReadStream pipe(data);
  CComPtr<IStream> remote;
  remote.p = new CStreamOnPrintReadStream(&pipe);
  CComPtr<IInterFilterCommunicator> communicator;
  // Without an output stream the communicator is used for its reader alone.
  ASSERT_EQ(CreateHostCommunicator(remote, nullptr, &communicator), S_OK);
  CComPtr<IPrintReadStream> reader;
  ASSERT_EQ(communicator->RequestReader(reinterpret_cast<void**>(&reader)), S_OK);
  std::string got(1000, 0);
  ULONG n = 0;
  BOOL end = TRUE;
  for (int i = 0; i < 100; ++i) {
    ASSERT_EQ(reader->ReadBytes(got.data(), 1000, &n, &end), S_OK);
    ASSERT_EQ(n, 1000u);
    EXPECT_FALSE(end);
    ASSERT_EQ(got, data.substr(size_t(i) * 1000, 1000)) << i;
  }
  // The 100 reads of 1000 bytes were served from a single read of the pipeline's stream, so the
  // read-ahead must take at least 100000 bytes at once.
  EXPECT_EQ(pipe.reads, 1);
  ULONGLONG position = 0;
  // A seek by 0 asks for the position. The pipeline's stream already stands further on, yet the
  // answer has to be the 100000 bytes the reader has consumed.
  ASSERT_EQ(reader->Seek(0, STREAM_SEEK_CUR, &position), S_OK);
  EXPECT_EQ(position, 100000u);
  // 100000 - 500 = 99500; counted from the pipeline's own position, the result would be wrong.
  ASSERT_EQ(reader->Seek(-500, STREAM_SEEK_CUR, &position), S_OK);
  EXPECT_EQ(position, 99500u);
  ASSERT_EQ(reader->ReadBytes(got.data(), 1000, &n, &end), S_OK);
  EXPECT_EQ(got.substr(0, n), data.substr(99500, 1000));
  ASSERT_EQ(reader->Seek(590000, STREAM_SEEK_SET, &position), S_OK);
  std::string rest(20000, 0);
  // From 590000 only 600000 - 590000 = 10000 bytes are left, so a request for 20000 comes back
  // short with the end flag set.
  ASSERT_EQ(reader->ReadBytes(rest.data(), 20000, &n, &end), S_OK);
  EXPECT_EQ(n, 10000u);
  EXPECT_TRUE(end);
  EXPECT_EQ(rest.substr(0, n), data.substr(590000));
  // A failed seek keeps what was read ahead.
  ASSERT_EQ(reader->Seek(0, STREAM_SEEK_SET, &position), S_OK);
  ASSERT_EQ(reader->ReadBytes(got.data(), 10, &n, &end), S_OK);
  // The reader stands at 10, so -100 would lead to -90 and is refused. The next read must go on
  // with bytes 10 to 19.
  EXPECT_EQ(reader->Seek(-100, STREAM_SEEK_CUR, &position), STG_E_INVALIDFUNCTION);
  ASSERT_EQ(reader->ReadBytes(got.data(), 10, &n, &end), S_OK);
  EXPECT_EQ(got.substr(0, n), data.substr(10, 10));
}

// The host gathers the filter's output rows into a few writes that all reach
// the pipeline before Start returns; a write that fails fails the job.
TEST_F(RemoteUnit, TheHostGathersTheOutputAndAFailedWriteFailsTheJob) {
  // One pass where the pipeline takes the output and one where each write fails with a full
  // medium.
  for (HRESULT failure : {S_OK, STG_E_MEDIUMFULL}) {
    FakeWriteStream output;
    output.failure = failure;
    CComPtr<ISequentialStream> writer;
    writer.p = new CSequentialStreamOnPrintWriteStream(&output);
    RowWriter filter;
    filter.rows = 300;
    CComPtr<IRemoteFilter> hosted;
    hosted.p = new CHostedFilter(&filter);
    // The filter needs just the writer, so the other four objects are left out, which Initialize
    // has to accept.
    ASSERT_EQ(hosted->Initialize(nullptr, writer, nullptr, nullptr, nullptr), S_OK);
    // RowWriter itself returns S_OK in both passes, so a failing result can come only from the
    // host's record of the failed write.
    EXPECT_EQ(hosted->Start(), failure);
    if (SUCCEEDED(failure)) {
      EXPECT_EQ(output.bytes.size(), 300000u);
      // Row 299 is the last one: 299 % 26 = 13, the letter n. It proves that the unfilled rest of
      // the gathered output was written too, with no Shutdown in between.
      EXPECT_EQ(output.bytes.substr(299000), std::string(1000, char('a' + 299 % 26)));
      // 300000 bytes in at most 6 writes means an average of at least 50000 bytes each, against
      // the filter's 1000.
      EXPECT_LE(output.writes, 6);
    } else {
      EXPECT_EQ(output.writes, 1);  // nothing more is sent after the failure
    }
  }
}

TEST_F(RemoteUnit, DeletingAPropertyCarriesTheTruthBothWays) {
  FakeBag bag;
  CComPtr<IRemoteProperties> properties;
  properties.p = new CRemotePropertiesOnBag(&bag);
  bag.deleteAnswer = TRUE;
  // The BOOL travels as a number inside the HRESULT. S_FALSE, which is 1, therefore means deleted,
  // and S_OK means that nothing was deleted; a SUCCEEDED test cannot tell the two apart.
  EXPECT_EQ(properties->DeleteProperty(u"x"), S_FALSE);  // 1
  bag.deleteAnswer = FALSE;
  EXPECT_EQ(properties->DeleteProperty(u"x"), S_OK);  // 0
  // The host answers TRUE for 1 only: a failed delete never reports success.
  const struct {
    HRESULT wire;
    BOOL deleted;
  } rows[] = {{S_FALSE, TRUE}, {S_OK, FALSE}, {E_FAIL, FALSE}, {static_cast<HRESULT>(2), FALSE},
              {static_cast<HRESULT>(0x80010108), FALSE}};
  // The value 2 is a success code and not zero, so a test for either property would take it for
  // TRUE. 0x80010108 is what a call gives when the other side has disconnected.
  for (const auto& r : rows) {
    FixedDelete remote(r.wire);
    CComPtr<IPrintPipelinePropertyBag> hostBag;
    ASSERT_EQ(CreateHostPropertyBag(nullptr, &remote, nullptr, &hostBag), S_OK);
    EXPECT_EQ(hostBag->DeleteProperty(u"x"), r.deleted) << std::hex << r.wire;
  }
}

TEST_F(RemoteUnit, TheHostBagAnswersTicketAndProgressItself) {
  FixedDelete remote(S_OK);
  FakeEvents events;
  CComPtr<IPrintPipelinePropertyBag> bare, full;
  // With neither a ticket stream nor an event receiver, the bag has to report both of its own
  // properties as missing.
  ASSERT_EQ(CreateHostPropertyBag(nullptr, &remote, nullptr, &bare), S_OK);
  CComVariant value;
  EXPECT_EQ(bare->GetProperty(u"PerUserPrintTicket", &value), E_NOT_FOUND);
  EXPECT_EQ(bare->GetProperty(u"ProgressReport", &value), E_NOT_FOUND);
  EXPECT_EQ(bare->GetProperty(u"PrinterName", &value), E_NOT_FOUND);  // through IRemoteProperties

  CComPtr<IStream> ticket;
  ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &ticket), S_OK);
  ULONG n = 0;
  ticket->Write("<ticket/>", 9, &n);
  LARGE_INTEGER zero{};
  // The write left the position at 9, so a read without this step would start behind the ticket's
  // text.
  ticket->Seek(zero, STREAM_SEEK_SET, nullptr);
  ASSERT_EQ(CreateHostPropertyBag(ticket, &remote, &events, &full), S_OK);
  ASSERT_EQ(full->GetProperty(u"PerUserPrintTicket", &value), S_OK);
  ASSERT_EQ(value.vt, VT_UNKNOWN);
  // The ticket is handed over as a stream factory inside the VARIANT, not as text. The query takes
  // a reference of its own, so factory stays usable after value is cleared.
  CComQIPtr<IPrintReadStreamFactory> factory(value.punkVal);
  ASSERT_TRUE(factory);
  CComPtr<IPrintReadStream> stream;
  ASSERT_EQ(factory->GetStream(&stream), S_OK);
  char bytes[32];
  BOOL eof = FALSE;
  // 9 bytes answer a request for 32, and the short read carries the end flag.
  EXPECT_EQ(stream->ReadBytes(bytes, sizeof bytes, &n, &eof), S_OK);
  EXPECT_EQ(std::string(bytes, n), "<ticket/>");
  EXPECT_TRUE(eof);
  EXPECT_EQ(stream->Seek(0, STREAM_SEEK_SET, nullptr), E_NOTIMPL);
  // Gives back the factory's reference before the same variable receives the progress report.
  value.Clear();
  ASSERT_EQ(full->GetProperty(u"ProgressReport", &value), S_OK);
  CComQIPtr<IPrintPipelineProgressReport> report(value.punkVal);
  ASSERT_TRUE(report);
  // The report found in the bag leads to the event receiver passed at creation: the page event
  // arrives there as its wire code.
  EXPECT_EQ(report->ReportProgress(XpsJob_FixedPageAdded), S_OK);
  EXPECT_EQ(events.codes, (std::vector<LONG>{RIPEventPage}));
}

// ---- The package server ---------------------------------------------------------------------

class PackageServerTest : public RemoteUnit {
 protected:
  // The structural parts of a package (documents without pages when asked).
  std::vector<CComPtr<IUnknown>> PartsOf(const XpsBuildJob& job, bool withPages = true) {
    std::string error, path = RealPath(u"C:\\") + "job.xps";
    EXPECT_TRUE(WriteXpsPackage(path, job, &error)) << error;
    std::u16string message;
    // The address of a CComPtr may be taken only while it is empty, and one test calls PartsOf
    // twice.
    package_.Release();
    EXPECT_EQ(QvOpenXpsPackage(path, &package_, &message), S_OK);
    std::vector<CComPtr<IUnknown>> parts;
    for (;;) {
      CComPtr<IUnknown> part;
      // The provider's end shows as a failure or as a null part; either one ends the list.
      if (FAILED(package_->GetXpsPart(&part)) || !part) break;
      if (withPages || !CComQIPtr<IFixedPage>(part)) parts.push_back(part);
    }
    return parts;
  }
  // One document with two unlike pages: the first has a ticket and a picture, the second has
  // neither. The tests use the difference to check both the present and the missing case.
  static XpsBuildJob Job() {
    XpsBuildJob job;
    job.resources = {{"/Resources/Pic.png", "image/png", std::string("\x89PNG\r\n\x1a\n", 8), false, ""}};
    XpsBuildDocument d;
    d.pages = {{XpsPageMarkup(816, 1056, ""), XpsTicket(""), {"/Resources/Pic.png"}, 0},
               {XpsPageMarkup(816, 1056, ""), "", {}, 0}};
    job.documents = {d};
    return job;
  }
  CComPtr<IXpsDocumentProvider> package_;
};

TEST_F(PackageServerTest, TheTreeOfAWalkedPackage) {
  ListProvider provider(PartsOf(Job()));
  CXpsPackageWalker walker(&provider);
  // The server describes what the walker has gathered, so the walk has to come first.
  ASSERT_EQ(walker.Walk(), S_OK);
  auto* server = new CPackageStreamManagerServer(&walker);
  RemotePackage package{};
  ASSERT_EQ(server->GetStructure(&package), S_OK);
  EXPECT_EQ(package.hasJobTicket, 0);
  ASSERT_EQ(package.documentCount, 1u);
  ASSERT_EQ(package.documents[0].pageCount, 2u);
  const RemotePage& first = package.documents[0].pages[0];
  EXPECT_EQ(first.hasPageTicket, 1);
  ASSERT_EQ(first.resources->count, 1u);
  EXPECT_EQ(std::u16string(first.resources->items[0].uri), u"/Resources/Pic.png");
  EXPECT_EQ(std::u16string(first.resources->items[0].contentType), u"image/png");
  // A page without resources gets an empty list here, not a null one.
  EXPECT_EQ(package.documents[0].pages[1].resources->count, 0u);
  FreeRemotePackage(&package);
  CComPtr<IStream> stream;
  EXPECT_EQ(server->GetPartStream(0, 0, 5, nullptr, &stream), E_INVALIDARG);
  // The kind is valid, but the second page has no such part. That is E_NOT_FOUND, unlike the
  // out-of-range kind above, which is an invalid argument.
  EXPECT_EQ(server->GetPartStream(0, 1, 2, nullptr, &stream), E_NOT_FOUND);
  EXPECT_EQ(server->GetPartStream(0, 0, 4, u"/Resources/Pic.png", &stream), S_OK);
  // Empties the pointer before its address is passed again below.
  stream.Release();
  // Once the job's walker goes, the server serves nothing.
  server->Detach();
  EXPECT_EQ(server->GetStructure(&package), E_UNEXPECTED);
  EXPECT_EQ(server->GetPartStream(0, 0, 3, nullptr, &stream), E_UNEXPECTED);
  server->Release();
}

TEST_F(PackageServerTest, APackageWithoutDocumentsOrPagesIsRefused) {
  // With false, PartsOf itself leaves out the pages and the loop below keeps everything. With
  // true, PartsOf gives the full list and the loop drops documents and pages, so the sequence
  // remains.
  for (bool pages : {false, true}) {
    XpsBuildJob job = Job();
    std::vector<CComPtr<IUnknown>> parts = PartsOf(job, pages), kept;
    // Without pages: the documents stay. Without documents: only the sequence.
    for (auto& p : parts)
      if (pages ? !CComQIPtr<IFixedDocument>(p) && !CComQIPtr<IFixedPage>(p) : true) kept.push_back(p);
    ListProvider provider(kept);
    CXpsPackageWalker walker(&provider);
    ASSERT_EQ(walker.Walk(), S_OK);
    // The counts start with junk, so the checks below show that a refused build empties the
    // description and does not merely leave it alone.
    RemotePackage package{7, 7, nullptr};
    EXPECT_EQ(BuildRemotePackage(&walker, &package), E_FAIL);
    EXPECT_EQ(package.documentCount, 0u);
    EXPECT_EQ(package.documents, nullptr);
    // The walker itself describes 0 documents, which runs in-process.
    XPSRIPPackage local{};
    EXPECT_EQ(walker.GetStructure(&local), S_OK);
    FreeXPSRIPPackage(&local);
  }
}

// ---- The host pool --------------------------------------------------------------------------

class FakeHost final : public IRemoteFilterManagerClassObject {
 public:
  explicit FakeHost(int id) : id(id) {}
  STDMETHODIMP QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  STDMETHODIMP_(ULONG) AddRef() override { return ++refs; }
  // Unlike the fakes that live on the stack, a host is made on the heap by StartFake and deletes
  // itself with its last reference, so the pool's reference handling decides its life.
  STDMETHODIMP_(ULONG) Release() override {
    ULONG n = --refs;
    if (n == 0) delete this;
    return n;
  }
  STDMETHODIMP LoadFilter(LPCWSTR, REFCLSID, REFIID, IRemoteFilter**) override { return E_FAIL; }
  STDMETHODIMP WatchClientProcess(DWORD pid) override {
    // HostOf compares this with the process id, which shows that the pool registered its client
    // with the host it hands out.
    watched = pid;
    return S_OK;
  }
  int id;
  DWORD watched = 0;
  ULONG refs = 1;
};

// Counts the hosts started and also gives the next host its id, so ids follow the order of
// starting and not the slots.
int g_started = 0;
bool g_failStart = false;
// The id of the host that counts as disconnected; -1 matches none.
int g_lostHost = -1;

// Takes the place of starting a real host process. The new object's single reference passes to the
// caller. A failed start returns before the counter moves, so failures leave no gap in the ids.
HRESULT StartFake(IRemoteFilterManagerClassObject** host) {
  if (g_failStart) return CO_E_SERVER_EXEC_FAILURE;
  *host = new FakeHost(g_started++);
  return S_OK;
}
// The first cast goes to the interface and the second to the fake, which holds because StartFake
// makes no other kind of host. A replacement has a new id and so counts as connected while
// g_lostHost still names the old one.
bool ConnectedFake(IUnknown* host) { return static_cast<FakeHost*>(static_cast<IRemoteFilterManagerClassObject*>(host))->id != g_lostHost; }

class PoolTest : public RemoteUnit {
 protected:
  void SetUp() override {
    RemoteUnit::SetUp();
    g_started = 0;
    g_failStart = false;
    g_lostHost = -1;
    // The pool is module state and outlives a test. Entries left by an earlier test would shift
    // the turn in which printers get their slots.
    qvfremote::ResetModuleState();
    qvfremote::SetHostHooks(StartFake, ConnectedFake);
  }
  void TearDown() override {
    // Drops the fake hosts the pool still holds while the hooks are in place, and then the hooks
    // go.
    qvfremote::ResetModuleState();
    qvfremote::SetHostHooks(nullptr, nullptr);
    RemoteUnit::TearDown();
  }
  // Asks for a host as a job would and gives the id of the one it got, or -1 on failure. The id
  // tells which process serves the printer; HostSlotOf tells the slot, and the two differ once a
  // host has been replaced.
  int HostOf(const std::u16string& printer) {
    CComPtr<IRemoteFilterManagerClassObject> host;
    if (FAILED(qvfremote::GetRemoteFilterManager(printer, &host))) return -1;
    auto* fake = static_cast<FakeHost*>(host.p);
    EXPECT_EQ(fake->watched, GetCurrentProcessId());
    return fake->id;
  }
};

TEST_F(PoolTest, PrintersTakeFiveHostsInTurn) {
  std::vector<int> hosts;
  // Seven new names on five slots: the sixth and seventh wrap round to 5 % 5 = 0 and 6 % 5 = 1.
  for (const char16_t* p : {u"P1", u"P2", u"P3", u"P4", u"P5", u"P6", u"P7"}) hosts.push_back(HostOf(p));
  EXPECT_EQ(hosts, (std::vector<int>{0, 1, 2, 3, 4, 0, 1}));
  EXPECT_EQ(HostOf(u"P3"), 2);  // the third printer's second job
  EXPECT_EQ(g_started, 5);
  // Names compare exactly, and longer names are cut to 259 characters.
  EXPECT_EQ(HostOf(u"p3"), 2);
  std::u16string longName(300, u'n');
  // The ninth distinct name gets 8 % 5 = 3. Had p3 been taken for P3, this would be the eighth and
  // get 2, so this line also proves the exact comparison.
  EXPECT_EQ(HostOf(longName), 3);
  // The first 259 characters find the entry made for the 300-character name, so both count as one
  // printer.
  EXPECT_EQ(qvfremote::HostSlotOf(longName.substr(0, 259)), 3);
}

TEST_F(PoolTest, ALostHostIsReplacedInItsSlot) {
  EXPECT_EQ(HostOf(u"P1"), 0);
  EXPECT_EQ(HostOf(u"P2"), 1);
  // From here on the host with id 0, the one serving P1, counts as gone.
  g_lostHost = 0;
  EXPECT_EQ(HostOf(u"P1"), 2);  // a new host (the third started) in slot 0
  EXPECT_EQ(qvfremote::HostSlotOf(u"P1"), 0);
  EXPECT_EQ(HostOf(u"P3"), 3);  // the count stays: the next printer takes slot 2
  EXPECT_EQ(qvfremote::HostSlotOf(u"P3"), 2);
  // A host that cannot be started fails the job; a later job tries again.
  g_lostHost = 1;
  g_failStart = true;
  // P2 has an entry, but its host is lost and no other can be started, so the job fails.
  EXPECT_EQ(HostOf(u"P2"), -1);
  EXPECT_EQ(HostOf(u"P4"), -1);
  EXPECT_EQ(qvfremote::HostSlotOf(u"P4"), -1);  // no entry is kept
  g_failStart = false;
  // Hosts 0 to 3 had been started before and the failed starts took no id, so the replacement in
  // P2's slot is number 4.
  EXPECT_EQ(HostOf(u"P2"), 4);
  EXPECT_EQ(HostOf(u"P4"), 5);
  // P4 takes the slot it would have had at its first try; the failed attempt did not use up a
  // turn.
  EXPECT_EQ(qvfremote::HostSlotOf(u"P4"), 3);
}

// ---- The output folder --------------------------------------------------------------------

TEST_F(RemoteUnit, OnlyEntriesOfEndedProcessesAreCleared) {
  const std::u16string folder = u"C:\\ProgramData\\Quendel\\ZidUzi\\qvfrip";
  // A process that has ended, one that runs (this process's parent), this one.
  pid_t dead = fork();
  if (dead == 0) _exit(0);
  // Reaping the child matters: until then it would remain as a zombie and its id would still name
  // a process.
  waitpid(dead, nullptr, 0);
  const int live = static_cast<int>(getppid()), self = static_cast<int>(getpid());
  auto name = [](const char* format, int pid) { return QvFormatStringW(QvUtf8ToUtf16(format).c_str(), pid); };
  // The checks below go by index: 0 and 3 belong to the ended process, 1 and 4 to the running
  // parent, 2 to this process. Entry 5 has the ended id followed by an extra letter, and entry 6
  // fits neither name pattern.
  const std::vector<std::u16string> entries = {name("KXTmp%d", dead),       name("KXTmp%d", live),
                                               name("KXTmp%d", self),       name("Filter-%d-7-Output", dead),
                                               name("Filter-%d-7-Output", live), name("KXTmp%dx", dead),
                                               u"Other"};
  // Each entry becomes a folder with a file in it, so clearing one has to remove its contents too.
  for (const auto& e : entries) WriteRootFile(folder + u"\\" + e + u"\\file", "x");
  WriteRootFile(folder + u"\\" + name("Filter-%d-8-Output", dead), "a file");
  auto exists = [&](const std::u16string& e) { return fs::exists(RealPath(folder + u"\\" + e)); };
  qvfremote::CleanOutputFolder(folder, false);
  EXPECT_FALSE(exists(entries[0]));
  EXPECT_TRUE(exists(entries[1]));
  EXPECT_TRUE(exists(entries[2]));
  EXPECT_FALSE(exists(entries[3]));
  EXPECT_TRUE(exists(entries[4]));
  // The name has to fit to its last character; an ended id followed by something else is not
  // enough to delete the entry.
  EXPECT_TRUE(exists(entries[5]));
  EXPECT_TRUE(exists(entries[6]));
  EXPECT_FALSE(exists(name("Filter-%d-8-Output", dead)));
  qvfremote::CleanOutputFolder(folder, true);  // at unload: this process's too
  EXPECT_FALSE(exists(entries[2]));
  // Even with the flag set, a running foreign process keeps its folder.
  EXPECT_TRUE(exists(entries[1]));
  EXPECT_TRUE(exists(entries[6]));
}

// ---- The host's class object --------------------------------------------------------------------

TEST_F(RemoteUnit, TheHostLoadsOnlyTheRipFilterFromItsOwnFolder) {
  // Sets the program path from which the host takes its own folder, so the library is expected in
  // C:\Host.
  QvSetSetting("QV_MODULE_PATH", "C:\\Host\\qvriphost.EXE");
  CRemoteFilterManager manager;
  CComPtr<IRemoteFilter> filter;
  // Names other than the RIP filter's, with a folder among them, and a
  // missing library.
  for (const char16_t* name : {u"other.so", u"C:\\Host\\qvfrip.so", u"./qvfrip.so", u"", u"qvfrip.DLL"})
    EXPECT_EQ(manager.LoadFilter(name, CLSID_RipStreamFilter, IID_IPrintPipelineFilter, &filter), E_FAIL) << QvUtf16ToUtf8(name);
  EXPECT_EQ(manager.LoadFilter(nullptr, CLSID_RipStreamFilter, IID_IPrintPipelineFilter, &filter), E_FAIL);
  fs::create_directories(RealPath(u"C:\\Host"));
  fs::copy_file(QV_FRIP_PATH, RealPath(u"C:\\Host\\qvfrip.so"));
  // The answer is no longer E_FAIL: the .DLL name now leads to the copied .so file, and it is the
  // class that is refused.
  EXPECT_EQ(manager.LoadFilter(u"qvfrip.DLL", CLSID_RemoteFilterManager, IID_IPrintPipelineFilter, &filter),
            CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(filter, nullptr);
  ASSERT_EQ(manager.LoadFilter(u"qvfrip.so", CLSID_RipPackageFilter, IID_IPrintPipelineFilter, &filter), S_OK);
  // Shutting down a filter that was never initialised has to succeed.
  EXPECT_EQ(filter->Shutdown(), S_OK);
  CComPtr<IRemoteFilter> again;
  // The name is matched without regard to case, and a second filter can be loaded while the first
  // is still held.
  EXPECT_EQ(manager.LoadFilter(u"QVFRIP.DLL", CLSID_RipStreamFilter, IID_IPrintPipelineFilter, &again), S_OK);
  // Outside a call from a client, no process can be watched.
  EXPECT_EQ(manager.WatchClientProcess(GetCurrentProcessId()), E_FAIL);
}

// ---- Across a socket pair -------------------------------------------------------------------

// The pipeline side of a job as one root object: its package, properties
// and events, and a class object whose WatchClientProcess is the host's.
class PipelineSide final : public IPackageStreamManager, public IRemoteProperties, public IRIPEventCallbacks {
 public:
  // Three bases each bring their own IUnknown, so a request for IUnknown is answered through one
  // fixed base. COM takes that pointer as the object's identity, and the other interfaces are
  // handed out from the matching base.
  STDMETHODIMP QueryInterface(REFIID iid, void** ppv) override {
    if (iid == IID_IUnknown || iid == IID_IPackageStreamManager)
      *ppv = static_cast<IPackageStreamManager*>(this);
    else if (iid == IID_IRemoteProperties)
      *ppv = static_cast<IRemoteProperties*>(this);
    else if (iid == IID_IRIPEventCallbacks)
      *ppv = static_cast<IRIPEventCallbacks*>(this);
    else
      return *ppv = nullptr, E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  // The count is atomic, so references taken and released on different threads do not get lost. It
  // decides nothing about the object's life, which is the fixture's.
  STDMETHODIMP_(ULONG) AddRef() override { return __atomic_add_fetch(&refs, 1, __ATOMIC_SEQ_CST); }
  STDMETHODIMP_(ULONG) Release() override { return __atomic_sub_fetch(&refs, 1, __ATOMIC_SEQ_CST); }
  // Builds one document with two pages: the first has a ticket and no resource list, the second
  // lists the names in uris. An empty uris makes the call fail. Everything is in task memory,
  // because PackageStub frees the tree once it has been sent.
  STDMETHODIMP GetStructure(RemotePackage* package) override {
    if (uris.empty()) return E_FAIL;
    package->hasJobTicket = 1;
    package->documentCount = 1;
    package->documents = static_cast<RemoteDocument*>(CoTaskMemAlloc(sizeof(RemoteDocument)));
    package->documents[0] = RemoteDocument{0, 2, static_cast<RemotePage*>(CoTaskMemAlloc(2 * sizeof(RemotePage)))};
    package->documents[0].pages[0] = RemotePage{1, nullptr};  // no resource list
    auto* list = static_cast<RemoteResourceList*>(CoTaskMemAlloc(sizeof(RemoteResourceList)));
    *list = RemoteResourceList{static_cast<uint32_t>(uris.size()),
                               static_cast<RemoteResource*>(CoTaskMemAlloc(uris.size() * sizeof(RemoteResource)))};
    for (size_t i = 0; i < uris.size(); ++i) list->items[i] = RemoteResource{Copy(uris[i]), Copy(u"image/png")};
    package->documents[0].pages[1] = RemotePage{0, list};
    return S_OK;
  }
  STDMETHODIMP GetPartStream(LONG, LONG, LONG kind, LPCWSTR uri, IStream** stream) override {
    // The range check sits in this fake because PackageProxy passes any kind on.
    if (kind > 4) return E_INVALIDARG;
    // A null name is stored as a visible text, so a test can tell it from an empty one.
    lastUri = uri ? uri : u"(null)";
    return CreateStreamOnHGlobal(nullptr, TRUE, stream);
  }
  STDMETHODIMP AddProperty(LPCWSTR name, const VARIANT* value) override { return bag.AddProperty(name, value); }
  STDMETHODIMP GetProperty(LPCWSTR name, VARIANT* value) override { return bag.GetProperty(name, value); }
  STDMETHODIMP DeleteProperty(LPCWSTR name) override { return bag.DeleteProperty(name) ? S_FALSE : S_OK; }
  STDMETHODIMP OnEvent(LONG code, VARIANT*) override {
    // Recorded before the code is judged, so a refused code still shows that the call arrived.
    codes.push_back(code);
    return code > 2 ? E_INVALIDARG : S_OK;
  }
  static LPWSTR Copy(const std::u16string& s) {
    // Two bytes for each UTF-16 unit, plus one unit for the terminator, which c_str() supplies for
    // the copy.
    auto* p = static_cast<LPWSTR>(CoTaskMemAlloc((s.size() + 1) * 2));
    std::memcpy(p, s.c_str(), (s.size() + 1) * 2);
    return p;
  }
  std::vector<std::u16string> uris;
  std::u16string lastUri;
  FakeBag bag;
  std::vector<LONG> codes;
  ULONG refs = 1;
};

class LoopbackTest : public RemoteUnit {
 protected:
  void SetUp() override {
    RemoteUnit::SetUp();
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    // One end of the pair offers side_ as its root object. The cast picks one of the three
    // IUnknown bases, as the conversion would be ambiguous without it.
    ASSERT_EQ(QvRpcOpenConnection(fds[0], static_cast<IPackageStreamManager*>(&side_), &server_), S_OK);
    ASSERT_EQ(QvRpcOpenConnection(fds[1], nullptr, &client_), S_OK);
    // Both ends lie in this process, but the client obtains its pointers from the connection, so
    // the calls go through proxy, message and stub.
    ASSERT_EQ(QvRpcGetPeerRoot(client_, IID_IPackageStreamManager, reinterpret_cast<void**>(&package_)), S_OK);
    // The other two interfaces are reached by QueryInterface on the first proxy, which has to ask
    // the object at the far end.
    ASSERT_EQ(package_->QueryInterface(IID_IRemoteProperties, reinterpret_cast<void**>(&properties_)), S_OK);
    ASSERT_EQ(package_->QueryInterface(IID_IRIPEventCallbacks, reinterpret_cast<void**>(&events_)), S_OK);
  }
  void TearDown() override {
    // The proxies go before the connection they call through, and the client's end closes before
    // the server's.
    package_.Release();
    properties_.Release();
    events_.Release();
    QvRpcCloseConnection(client_);
    QvRpcCloseConnection(server_);
    RemoteUnit::TearDown();
  }
  PipelineSide side_;
  QvRpcConnection *server_ = nullptr, *client_ = nullptr;
  CComPtr<IPackageStreamManager> package_;
  CComPtr<IRemoteProperties> properties_;
  CComPtr<IRIPEventCallbacks> events_;
};

TEST_F(LoopbackTest, ThePackageTreeCrosses) {
  // One slash and 1022 letters make 1023 bytes in UTF-8, the longest name that is kept; the third
  // name below has one more.
  const std::u16string long1023 = u"/" + std::u16string(1022, u'q');
  side_.uris = {long1023, u"/R\u00e9sum\u00e9.png", long1023 + u"x"};
  CRemotePackageSource source(package_);
  XPSRIPPackage package{};
  ASSERT_EQ(source.GetStructure(&package), S_OK);
  ASSERT_EQ(package.documentCount, 1u);
  ASSERT_EQ(package.documents[0].pageCount, 2u);
  EXPECT_EQ(package.documents[0].pages[0].hasPageTicket, 1);
  // The first page was sent with no list at all, and the source turns that into an empty one, so a
  // reader of the local tree need not test for null.
  EXPECT_EQ(package.documents[0].pages[0].resources->count, 0);  // without resources
  const XPSRIPResourceList* list = package.documents[0].pages[1].resources;
  // Three names were sent and two arrive. The entries close up and keep their order, and the
  // accented letters of the second take two bytes each.
  ASSERT_EQ(list->count, 2);  // the 1024-byte name is left out
  EXPECT_EQ(std::strlen(list->items[0].uri), 1023u);
  EXPECT_STREQ(list->items[1].uri, "/R\xC3\xA9sum\xC3\xA9.png");
  FreeXPSRIPPackage(&package);
  // A failing server: E_FAIL, and an empty description.
  side_.uris.clear();
  EXPECT_EQ(source.GetStructure(&package), E_FAIL);
  EXPECT_EQ(package.documents, nullptr);
  // Part streams: kind 5 refused before the call; a name crosses.
  CComPtr<IStream> stream;
  EXPECT_EQ(package_->GetPartStream(0, 0, 5, nullptr, &stream), E_INVALIDARG);
  EXPECT_EQ(stream, nullptr);
  ASSERT_EQ(package_->GetPartStream(0, 1, 4, u"/R\u00e9sum\u00e9.png", &stream), S_OK);
  EXPECT_EQ(side_.lastUri, u"/R\u00e9sum\u00e9.png");
  stream.Release();
  // Null crosses as null and does not become an empty name.
  ASSERT_EQ(package_->GetPartStream(0, 1, 3, nullptr, &stream), S_OK);
  EXPECT_EQ(side_.lastUri, u"(null)");
}

TEST_F(LoopbackTest, PropertiesAndEventsCross) {
  CComVariant text(u"KR-7300ZE series \u00e9"), number(static_cast<LONG>(-5));
  VARIANT ui4{}, ui8{}, empty{};
  ui4.vt = VT_UI4;
  // Above the signed 32-bit maximum of 2147483647, so a detour through a signed type would show.
  // The 64-bit value below needs more than 32 bits for the same reason.
  ui4.ulVal = 4000000000u;
  ui8.vt = VT_UI8;
  ui8.ullVal = 0x123456789ABCull;
  // The same name is used each time, so each pass also replaces the value and the type stored by
  // the one before.
  for (VARIANT* v : {static_cast<VARIANT*>(&text), static_cast<VARIANT*>(&number), &ui4, &ui8, &empty}) {
    ASSERT_EQ(properties_->AddProperty(u"item", v), S_OK);
    CComVariant back;
    ASSERT_EQ(properties_->GetProperty(u"item", &back), S_OK);
    ASSERT_EQ(back.vt, v->vt);
    if (v->vt == VT_BSTR) {
      EXPECT_EQ(std::u16string(back.bstrVal), std::u16string(v->bstrVal));
    }
    if (v->vt == VT_UI8) {
      EXPECT_EQ(back.ullVal, v->ullVal);
    }
    if (v->vt == VT_UI4 || v->vt == VT_I4) {
      // Both types share the same 32 bits of the union, so comparing them unsigned serves for
      // both: -5 is compared as 4294967291.
      EXPECT_EQ(back.ulVal, v->ulVal);
    }
  }
  // An interface value does not cross.
  static FakeProgress progress;  // outlives the bag that keeps it
  CComVariant object(static_cast<IUnknown*>(&progress));
  // Refused while the request is being written, before anything is sent.
  EXPECT_EQ(properties_->AddProperty(u"object", &object), DISP_E_BADVARTYPE);
  // Put straight into the bag, past the channel, so that the next call meets the refusal in the
  // other direction, when the stub writes its reply.
  side_.bag.AddProperty(u"object", &object);
  CComVariant back;
  EXPECT_EQ(properties_->GetProperty(u"object", &back), DISP_E_BADVARTYPE);
  // The stub sends an empty VARIANT in place of the refused one, and that is what the caller is
  // left with.
  EXPECT_EQ(back.vt, VT_EMPTY);
  EXPECT_EQ(properties_->GetProperty(u"none", &back), E_NOT_FOUND);
  side_.bag.deleteAnswer = TRUE;
  // S_FALSE has to arrive as it was sent. Folding success codes into S_OK would turn deleted into
  // not deleted.
  EXPECT_EQ(properties_->DeleteProperty(u"x"), S_FALSE);
  side_.bag.deleteAnswer = FALSE;
  EXPECT_EQ(properties_->DeleteProperty(u"x"), S_OK);
  VARIANT data{};
  EXPECT_EQ(events_->OnEvent(RIPEventPage, &data), S_OK);
  EXPECT_EQ(events_->OnEvent(3, &data), E_INVALIDARG);
  // Code 3 reached the far object before it was refused, so the check is made there and not in the
  // proxy.
  EXPECT_EQ(side_.codes, (std::vector<LONG>{0, 3}));
}

// The host's class object across the channel: only the calling peer's own
// process can be watched, and only the RIP filter loaded.
TEST_F(RemoteUnit, TheHostWatchesOnlyItsCaller) {
  static CRemoteFilterManager manager;
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  QvRpcConnection *server = nullptr, *client = nullptr;
  ASSERT_EQ(QvRpcOpenConnection(fds[0], &manager, &server), S_OK);
  ASSERT_EQ(QvRpcOpenConnection(fds[1], nullptr, &client), S_OK);
  CComPtr<IRemoteFilterManagerClassObject> host;
  ASSERT_EQ(QvRpcGetPeerRoot(client, IID_IRemoteFilterManagerClassObject, reinterpret_cast<void**>(&host)), S_OK);
  pid_t dead = fork();
  if (dead == 0) _exit(0);
  waitpid(dead, nullptr, 0);
  // The parent runs, but it is not the process at the other end of the connection, and being alive
  // is not enough.
  EXPECT_EQ(host->WatchClientProcess(static_cast<DWORD>(getppid())), E_FAIL);  // another live process
  EXPECT_EQ(host->WatchClientProcess(static_cast<DWORD>(dead)), E_FAIL);
  // Both sockets belong to this process, so its own id is the one the host finds for its caller.
  EXPECT_EQ(host->WatchClientProcess(GetCurrentProcessId()), S_OK);  // the caller (this process) itself
  CComPtr<IRemoteFilter> filter;
  EXPECT_EQ(host->LoadFilter(u"/tmp/qvfrip.so", CLSID_RipStreamFilter, IID_IPrintPipelineFilter, &filter), E_FAIL);
  // With a failed load the stub sends a null interface, so the caller's pointer stays empty.
  EXPECT_EQ(filter, nullptr);
  // The proxy is given up first, since it calls through the connection closed on the next line.
  host.Release();
  QvRpcCloseConnection(client);
  QvRpcCloseConnection(server);
}

}  // namespace
