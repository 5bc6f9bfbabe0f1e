// The pipeline manager: filters created from the configuration, one thread
// each, connected by bounded part queues or byte pipes.
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <thread>

#include "connections.h"
#include "msxml/sax.h"
#include "package.h"
#include "win32/files.h"
#include "win32/modules.h"
#include "win32/strings.h"
#include "xpspipeline/pipeline.h"

namespace qv::xps {
namespace {

// Runs a print job through a chain of filters and returns the first failure with its explanation.
// QvRunPipeline opens the input as a package or a byte stream, joins each stage to the next
// according to the interface kinds both sides are configured for, creates and initialises the
// filters, and then runs them on a thread each. The stages share one Job, whose Fail records a
// failure and stops the rest; filters reach it through CControl. A package output is spooled into
// a temporary file by CPackageSink and reaches the caller's stream after the threads are joined.
// Helper threads convert between parts and bytes where neighbouring filters differ, and they start
// before the filters are loaded.
std::u16string HexCode(HRESULT hr) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(hr));
  return FromUtf8(text);
}

// A named temporary file (minizip needs a path); removed with the object.
struct TempFile {
  std::string path;
  TempFile() {
    char16_t folder[MAX_PATH + 1] = {};
    std::string dir;
    DWORD n = GetTempPathW(MAX_PATH, folder);
    // A length above MAX_PATH means that the folder did not fit the buffer, so its text is not
    // used; this case, a failed call and a path with no Linux counterpart all fall back to /tmp.
    if (n == 0 || n > MAX_PATH || !QvWindowsToLinuxPath(folder, &dir)) dir = "/tmp";
    std::string pattern = dir + "/qvxps-pkg-XXXXXX";
    // mkstemp writes the chosen name over the X's, so the pattern has to be a writable string. On
    // failure `path` stays empty, which is what users of the object test, and the destructor then
    // removes nothing.
    int fd = mkstemp(pattern.data());
    if (fd >= 0) {
      // Only the name is kept; the file stays behind empty and is opened again by its path.
      close(fd);
      path = pattern;
    }
  }
  ~TempFile() {
    if (!path.empty()) unlink(path.c_str());
  }
};

// Copies a file into a write stream in pieces; a write that takes nothing fails.
HRESULT CopyFileToStream(const std::string& path, IPrintWriteStream* out) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return STG_E_READFAULT;
  std::vector<char> buffer(0x10000);
  HRESULT hr = S_OK;
  for (;;) {
    size_t got = std::fread(buffer.data(), 1, buffer.size(), f);
    // fread returns 0 both at the end and on an error, and ferror tells them apart. An empty file
    // therefore copies as success with no write at all.
    if (got == 0 && std::ferror(f)) hr = STG_E_READFAULT;
    if (got == 0) break;
    size_t done = 0;
    // A stream may take less than it is offered: if 40000 of 65536 bytes are taken, the next round
    // offers the remaining 25536 from offset 40000.
    while (SUCCEEDED(hr) && done < static_cast<size_t>(got)) {
      ULONG written = 0;
      hr = out->WriteBytes(buffer.data() + done, static_cast<ULONG>(got - done), &written);
      // Without this a stream that reports success but takes nothing would keep the loop running
      // for ever.
      if (SUCCEEDED(hr) && written == 0) hr = STG_E_WRITEFAULT;
      done += written;
    }
    if (FAILED(hr)) break;
  }
  std::fclose(f);
  return hr;
}

// Writes the parts it is sent as a package into a temporary file and, at
// CloseSender, copies the package into a write stream and closes it. The
// job's own output waits for the job's result instead (`held`): only
// `Deliver` copies it, and a failed job's package is never handed on.
class CPackageSink final : public IXpsDocumentConsumer, RefCounted {
 public:
  // `*out` is set once both the temporary file and the package writer exist, so a caller never
  // gets a half-made sink. The new object's first reference passes to the caller, hence the
  // callers that pass the address of a smart pointer's bare `p`.
  static HRESULT Create(IPrintWriteStream* target, IPrintPipelineProgressReport* progress, CPackageSink** out,
                        bool held = false) {
    *out = nullptr;
    auto* sink = new (std::nothrow) CPackageSink(target, held);
    if (!sink) return E_OUTOFMEMORY;
    if (sink->m_file.path.empty()) {
      delete sink;
      return STG_E_WRITEFAULT;
    }
    HRESULT hr = CreatePackageWriter(sink->m_file.path, progress, &sink->m_writer.p);
    if (FAILED(hr)) {
      delete sink;
      return hr;
    }
    *out = sink;
    return S_OK;
  }
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override { return QueryOne<IXpsDocumentConsumer>(this, riid, ppv); }
  STDMETHODIMP_(ULONG) AddRef() override { return DoAddRef(); }
  STDMETHODIMP_(ULONG) Release() override { return DoRelease(this); }
  STDMETHODIMP SendXpsUnknown(IUnknown* p) override { return m_writer->SendXpsUnknown(p); }
  STDMETHODIMP SendXpsDocument(IXpsDocument* p) override { return m_writer->SendXpsDocument(p); }
  STDMETHODIMP SendFixedDocumentSequence(IFixedDocumentSequence* p) override {
    return m_writer->SendFixedDocumentSequence(p);
  }
  STDMETHODIMP SendFixedDocument(IFixedDocument* p) override { return m_writer->SendFixedDocument(p); }
  STDMETHODIMP SendFixedPage(IFixedPage* p) override { return m_writer->SendFixedPage(p); }
  STDMETHODIMP GetNewEmptyPart(const WCHAR* uri, REFIID riid, void** part, IPrintWriteStream** stream) override {
    return NewEmptyPart(uri, riid, part, stream);
  }
  STDMETHODIMP CloseSender() override {
    // Held through the whole close, copy included, so a second caller waits and then gets the
    // stored result. A second call is normal: the filter may close the sink itself, and the
    // stage's closeOutput does so again when its thread ends.
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_done) return m_result;
    m_done = true;
    m_result = m_writer->CloseSender();
    if (FAILED(m_result)) QvXpsPackageWriterError(m_writer, &m_message);
    if (!m_held) Hand(SUCCEEDED(m_result));
    return m_result;
  }
  // The held package goes to its stream when `ok` and the package is
  // complete; either way the stream is closed. The sink's result.
  HRESULT Deliver(bool ok, std::u16string* message) {
    std::lock_guard<std::mutex> guard(m_lock);
    if (!m_done) {
      m_done = true;
      // With `ok` a sink that nobody closed is a failure of its own, because its package was never
      // completed. Without `ok` the job has failed already, so the sink reports S_OK and leaves
      // the job's failure to stand.
      m_result = ok ? E_UNEXPECTED : S_OK;  // nobody closed it
      if (ok) m_message = u"the job's parts did not end";
    }
    // Hand may replace m_result and m_message when the copy fails, so both are read after it.
    Hand(ok && SUCCEEDED(m_result));
    *message = m_message;
    return m_result;
  }

 private:
  CPackageSink(IPrintWriteStream* target, bool held) : m_target(target), m_held(held) {}
  // Copies the package into the stream (when `copy`), then closes it, once.
  void Hand(bool copy) {
    if (m_handed) return;
    m_handed = true;
    if (copy) {
      HRESULT hr = CopyFileToStream(m_file.path, m_target);
      if (FAILED(hr)) {
        m_result = hr;
        m_message = u"the package cannot be handed on (" + HexCode(hr) + u")";
      }
    }
    // Closed even when nothing was copied or the copy failed, so that the stream gets its end in
    // every case.
    m_target->Close();
  }
  std::mutex m_lock;
  TempFile m_file;
  CComPtr<IXpsDocumentConsumer> m_writer;
  CComPtr<IPrintWriteStream> m_target;
  bool m_held;
  bool m_done = false;    // the writer was closed
  bool m_handed = false;  // the stream was closed
  HRESULT m_result = S_OK;
  std::u16string m_message;
};

// Sends every part of a provider to a consumer, then closes the consumer.
HRESULT Pump(IXpsDocumentProvider* from, IXpsDocumentConsumer* to) {
  HRESULT hr = S_OK;
  for (;;) {
    CComPtr<IUnknown> part;
    hr = from->GetXpsPart(&part);
    if (FAILED(hr) || !part) break;
    // The kind of a part is found by asking for each interface; a pointer stays null where the
    // part does not support it. The first match decides, and a part that matches none goes on as
    // unknown instead of being dropped.
    CComQIPtr<IXpsDocument> package(part);
    CComQIPtr<IFixedDocumentSequence> sequence(part);
    CComQIPtr<IFixedDocument> document(part);
    CComQIPtr<IFixedPage> page(part);
    if (package)
      hr = to->SendXpsDocument(package);
    else if (sequence)
      hr = to->SendFixedDocumentSequence(sequence);
    else if (document)
      hr = to->SendFixedDocument(document);
    else if (page)
      hr = to->SendFixedPage(page);
    else
      hr = to->SendXpsUnknown(part);
    if (FAILED(hr)) break;
  }
  // The consumer is closed after a failure too, but the earlier failure is the one returned: a
  // damaged source stays the reason even if the close succeeds or fails differently.
  HRESULT closed = to->CloseSender();
  return FAILED(hr) ? hr : closed;
}

// Any other interface counts as a byte stream throughout this pipeline, so an unexpected id in a
// filter's configuration is treated as bytes and not refused.
bool IsParts(const IID& iid) { return iid == IID_IXpsDocumentProvider || iid == IID_IXpsDocumentConsumer; }

// A stage's part reader that remembers the part it handed out last: the
// part the stage was processing when it stopped.
class CTrackingProvider final : public IXpsDocumentProvider, RefCounted {
 public:
  explicit CTrackingProvider(IXpsDocumentProvider* inner) : m_inner(inner) {}
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override { return QueryOne<IXpsDocumentProvider>(this, riid, ppv); }
  STDMETHODIMP_(ULONG) AddRef() override { return DoAddRef(); }
  STDMETHODIMP_(ULONG) Release() override { return DoRelease(this); }
  STDMETHODIMP GetXpsPart(IUnknown** part) override {
    HRESULT hr = m_inner->GetXpsPart(part);
    // The end of the parts and a failed read leave the name as it was, so a filter that fails
    // after its last part is still reported at that part.
    if (SUCCEEDED(hr) && part && *part) {
      auto d = PartDataOf(*part);
      std::lock_guard<std::mutex> guard(m_lock);
      m_last = !d ? u"" : d->name.empty() ? u"the package" : d->name;
    }
    return hr;
  }
  std::u16string Last() {
    // Locked because RequestShutdown may ask for the name on another thread than the one reading
    // parts.
    std::lock_guard<std::mutex> guard(m_lock);
    return m_last;
  }

 private:
  CComPtr<IXpsDocumentProvider> m_inner;
  std::mutex m_lock;
  std::u16string m_last;
};

// CControl needs the name for its pointer; its RequestShutdown is defined after Job, since it uses
// Job's members.
class Job;

// The control a filter gets at initialisation. It carries the stage's index so that a shutdown
// request can be reported with that filter's name and current part.
class CControl final : public IPrintPipelineManagerControl, RefCounted {
 public:
  CControl(Job* job, size_t stage) : m_job(job), m_stage(stage) {}
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override { return QueryOne<IPrintPipelineManagerControl>(this, riid, ppv); }
  STDMETHODIMP_(ULONG) AddRef() override { return DoAddRef(); }
  STDMETHODIMP_(ULONG) Release() override { return DoRelease(this); }
  STDMETHODIMP RequestShutdown(HRESULT reason, IImgErrorInfo*) override;
  STDMETHODIMP FilterFinished() override {
    m_finished.fetch_add(1);
    return S_OK;
  }
  std::atomic<int> m_finished{0};

 private:
  // Not owned: the Job is a local of QvRunPipeline, so a filter must not use its control after
  // that function has returned.
  Job* m_job;
  size_t m_stage;
};

// Hands a filter the two ends it works between. The same objects are given on every request, each
// time with a reference added for the caller.
class CCommunicator final : public IInterFilterCommunicator, RefCounted {
 public:
  CCommunicator(IUnknown* reader, IUnknown* writer) : m_reader(reader), m_writer(writer) {}
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override { return QueryOne<IInterFilterCommunicator>(this, riid, ppv); }
  STDMETHODIMP_(ULONG) AddRef() override { return DoAddRef(); }
  STDMETHODIMP_(ULONG) Release() override { return DoRelease(this); }
  STDMETHODIMP RequestReader(void** reader) override { return Give(m_reader, reader); }
  STDMETHODIMP RequestWriter(void** writer) override { return Give(m_writer, writer); }

 private:
  // There is no QueryInterface here: the stored pointer goes out as it is. It must therefore
  // already point to the interface that the filter's configured input or output names.
  static HRESULT Give(IUnknown* what, void** out) {
    if (!out) return E_POINTER;
    *out = what;
    if (!what) return E_PENDING;
    what->AddRef();
    return S_OK;
  }
  CComPtr<IUnknown> m_reader, m_writer;
};

// One filter with its connections. It is filled in two passes, connections first and then library,
// filter and control, so a job that fails early leaves later stages with a null filter and module.
struct Stage {
  QvPipelineFilter config;
  HMODULE module = nullptr;
  CComPtr<IPrintPipelineFilter> filter;
  CComPtr<CControl> control;
  CComPtr<IUnknown> reader, writer;
  std::function<void()> closeOutput;  // ends the stage's output when its loop has returned
  std::function<void()> leaveInput;   // tells the producer before it that no one reads any more
  CComPtr<CTrackingProvider> tracker;  // the stage's part reader, when it reads parts
  HRESULT result = S_OK;

  // Why the stage stopped the job: the filter, the part it was processing
  // and, when its markup broke off, where and why (read on the stage's own
  // thread, which made the parse).
  std::u16string Failure(HRESULT hr) const {
    // For a filter named F the text becomes: the filter "F" stopped the job at
    // /Documents/1/Pages/3.fpage (0x80004005). The part is left out when the stage reads bytes or
    // has read nothing yet.
    std::u16string m = u"the filter \"" + config.name + u"\" stopped the job";
    std::u16string part = tracker ? tracker->Last() : u"";
    if (!part.empty()) m += u" at " + part;
    QvSaxParseError e;
    // The parse error is asked for only when the failure is a parse failure, so an earlier one
    // that the filter got over is not blamed.
    if (hr == XML_E_PARSE && QvLastSaxParseError(&e))
      m += u": its markup is not well formed (line " + FromUtf8(std::to_string(e.line)) + u", column " +
           FromUtf8(std::to_string(e.column)) + u": " + e.reason + u")";
    return m + u" (" + HexCode(hr) + u")";
  }
};

// What the stage threads, the helpers and the filter controls share. `lock` guards failure,
// message and stopping; the vectors are filled before the stage threads start and keep their size
// while those run.
class Job {
 public:
  std::mutex lock;
  HRESULT failure = S_OK;
  std::u16string message;
  std::vector<Stage> stages;
  std::vector<std::function<void()>> aborts;
  std::vector<std::thread> helpers;
  bool stopping = false;

  // Callable from any thread and more than once. The first failure keeps its code and text, and
  // the first call alone does the stopping, so the failures that the stop itself causes in other
  // stages do not hide the cause.
  void Fail(HRESULT hr, const std::u16string& text) {
    {
      std::lock_guard<std::mutex> guard(lock);
      if (SUCCEEDED(failure)) {
        failure = hr;
        message = text;
      }
      if (stopping) return;
      stopping = true;
    }
    // Done after the lock is released: a filter may call RequestShutdown from inside
    // ShutdownOperation, which comes back to Fail and would deadlock on the mutex. A filter not
    // created yet is passed over.
    for (auto& s : stages)
      if (s.filter) s.filter->ShutdownOperation();
    // Stopping the filters is not enough, as a stage may be blocked on a queue or pipe; the aborts
    // end those waits.
    for (auto& a : aborts) a();
  }
};

STDMETHODIMP CControl::RequestShutdown(HRESULT reason, IImgErrorInfo*) {
  // A filter may ask for shutdown with a success code; the job must still end as failed, so
  // E_ABORT is recorded then.
  m_job->Fail(FAILED(reason) ? reason : E_ABORT, m_job->stages[m_stage].Failure(reason));
  return S_OK;
}

}  // namespace
}  // namespace qv::xps

using namespace qv::xps;

HRESULT QvOpenXpsPackage(const std::string& path, IXpsDocumentProvider** out, std::u16string* message) {
  return OpenPackageProvider(path, out, message);
}
HRESULT QvCreateXpsPackageWriter(const std::string& path, IPrintPipelineProgressReport* progress,
                                 IXpsDocumentConsumer** out) {
  return CreatePackageWriter(path, progress, out);
}
HRESULT QvXpsPackageWriterError(IXpsDocumentConsumer* writer, std::u16string* message) {
  return PackageWriterError(writer, message);
}

namespace {

// Owns the FILE handle it is given and closes it on Close or, failing that, on destruction.
class CFileWriteStream final : public IPrintWriteStream, RefCounted {
 public:
  explicit CFileWriteStream(std::FILE* f) : m_file(f) {}
  ~CFileWriteStream() { Close(); }
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override { return QueryOne<IPrintWriteStream>(this, riid, ppv); }
  STDMETHODIMP_(ULONG) AddRef() override { return DoAddRef(); }
  STDMETHODIMP_(ULONG) Release() override { return DoRelease(this); }
  STDMETHODIMP WriteBytes(const void* data, ULONG n, ULONG* written) override {
    // Set first, so a refused or short write reports 0 bytes; a write counts as a whole or not at
    // all.
    if (written) *written = 0;
    if (!m_file) return E_UNEXPECTED;
    size_t w = std::fwrite(data, 1, n, m_file);
    if (w != n) return STG_E_WRITEFAULT;
    if (written) *written = static_cast<ULONG>(w);
    return S_OK;
  }
  STDMETHODIMP_(void) Close() override {
    if (m_file) std::fclose(m_file);
    // Makes a second Close, such as the destructor's, do nothing, and makes later writes fail with
    // E_UNEXPECTED.
    m_file = nullptr;
  }

 private:
  std::FILE* m_file;
};

}  // namespace

HRESULT QvCreateFileWriteStream(const std::string& path, IPrintWriteStream** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return STG_E_WRITEFAULT;
  *out = new (std::nothrow) CFileWriteStream(f);
  // With no object made, nobody owns the open file, so it is closed here.
  if (!*out) std::fclose(f);
  return *out ? S_OK : E_OUTOFMEMORY;
}

HRESULT QvRunPipeline(const QvPipelineJob& request, const std::vector<QvPipelineFilter>& filters, std::u16string* message) {
  std::u16string ignored;
  // Gives the rest of the function a string to write to, so that no later use needs a null check.
  if (!message) message = &ignored;
  message->clear();
  if (!request.output || !request.bag) return E_POINTER;
  // An empty filter list counts as parts at both ends: the package is read and written again
  // without a filter between.
  bool firstParts = filters.empty() || IsParts(filters.front().input);
  bool lastParts = filters.empty() || IsParts(filters.back().output);

  // The source.
  CComPtr<IUnknown> source;
  CComPtr<IXpsDocumentProvider> sourcePackage;
  // The ticket is attached to the document sequence as the package is read, and with a byte stream
  // nobody reads the package here.
  if (!firstParts && !request.jobTicket.empty()) {
    *message = u"a job ticket needs a first filter that reads XPS parts";
    // Closed although nothing was written, so the caller's stream gets its end on this refusal
    // too.
    request.output->Close();
    return E_INVALIDARG;
  }
  if (firstParts) {
    HRESULT hr = OpenPackageProvider(request.input, &sourcePackage, message, request.jobTicket);
    if (FAILED(hr)) {
      *message = u"the job's package cannot be read: " + *message;
      request.output->Close();
      return hr;
    }
    source = sourcePackage;
  } else {
    CComPtr<IPrintReadStream> stream;
    HRESULT hr = CreateFileReadStream(request.input, &stream);
    if (FAILED(hr)) {
      *message = u"the job's data cannot be read";
      request.output->Close();
      return hr;
    }
    source = stream;
  }
  // The sink.
  CComPtr<CPackageSink> sink;
  if (lastParts) {
    // The sink is held: nothing reaches request.output until Deliver runs with the job's result
    // known.
    HRESULT hr = CPackageSink::Create(request.output, request.progress, &sink.p, true);
    if (FAILED(hr)) {
      *message = u"the job's output cannot be prepared";
      request.output->Close();
      return hr;
    }
  }

  if (filters.empty()) {
    HRESULT hr = Pump(sourcePackage, sink);
    std::u16string text;
    // Runs after a failed copy too, because it closes the output.
    HRESULT sinkResult = sink->Deliver(SUCCEEDED(hr), &text);
    if (FAILED(hr)) {
      // The most telling text wins: first what is wrong with the source package, then the sink's
      // own failure, then a general sentence.
      std::u16string m = PackageProviderMessage(sourcePackage);
      *message = !m.empty() ? u"the job's package is damaged: " + m : !text.empty() ? text : u"the job cannot be copied";
      return hr;
    }
    *message = text;
    return FAILED(sinkResult) ? sinkResult : S_OK;
  }

  Job job;
  // Sized once, before anything refers to a stage: references, controls and threads rely on the
  // elements staying where they are.
  job.stages.resize(filters.size());
  // Connections: the reader of stage i and the writer of stage i-1.
  CComPtr<IUnknown> upstream = source;  // the reader of the next stage
  // Each round gives stage i the reader left by the round before and leaves a reader for stage
  // i+1. With A giving parts and B taking bytes, A writes to a queue, a helper packs its parts
  // into a pipe, and B reads that pipe.
  for (size_t i = 0; i < filters.size(); ++i) {
    Stage& s = job.stages[i];
    s.config = filters[i];
    s.reader = upstream;
    bool outParts = IsParts(filters[i].output);
    if (i + 1 == filters.size()) {
      if (outParts) {
        s.writer = static_cast<IXpsDocumentConsumer*>(sink.p);
        // A bare pointer is enough: `sink` is declared before `job` and outlives the stage
        // threads.
        CPackageSink* raw = sink;
        s.closeOutput = [raw] { raw->CloseSender(); };
      } else {
        s.writer = request.output;
        IPrintWriteStream* raw = request.output;
        s.closeOutput = [raw] { raw->Close(); };
      }
      break;
    }
    bool nextParts = IsParts(filters[i + 1].input);
    if (outParts && nextParts) {
      std::shared_ptr<PartQueue> q;
      CComPtr<IXpsDocumentConsumer> producer;
      CComPtr<IXpsDocumentProvider> consumer;
      PartQueue::Create(&q, &producer, &consumer);
      s.writer = producer;
      s.closeOutput = [q] { q->Close(); };
      // Set on the next stage, since that is the one reading this queue. When it stops early, the
      // producer learns that nobody reads any more instead of waiting for room.
      job.stages[i + 1].leaveInput = [q] { q->ConsumerGone(); };
      job.aborts.push_back([q] { q->Abort(); });
      upstream = consumer;
    } else if (!outParts && !nextParts) {
      std::shared_ptr<BytePipe> p;
      CComPtr<IPrintWriteStream> producer;
      CComPtr<IPrintReadStream> consumer;
      BytePipe::Create(&p, &producer, &consumer);
      s.writer = producer;
      s.closeOutput = [p] { p->Close(); };
      job.stages[i + 1].leaveInput = [p] { p->ConsumerGone(); };
      job.aborts.push_back([p] { p->Abort(); });
      upstream = consumer;
    } else if (outParts) {
      // Parts to a byte stream: the parts become a package on the way.
      std::shared_ptr<PartQueue> q;
      CComPtr<IXpsDocumentConsumer> producer;
      CComPtr<IXpsDocumentProvider> consumer;
      PartQueue::Create(&q, &producer, &consumer);
      std::shared_ptr<BytePipe> p;
      CComPtr<IPrintWriteStream> pipeIn;
      CComPtr<IPrintReadStream> pipeOut;
      BytePipe::Create(&p, &pipeIn, &pipeOut);
      CComPtr<CPackageSink> serialiser;
      // Not held, so closing it copies the package straight into the pipe. It gets no progress
      // report, as this package is an intermediate one and not the job's output.
      HRESULT hr = CPackageSink::Create(pipeIn, nullptr, &serialiser.p);
      if (FAILED(hr)) return hr;
      s.writer = producer;
      s.closeOutput = [q] { q->Close(); };
      job.stages[i + 1].leaveInput = [p] { p->ConsumerGone(); };
      job.aborts.push_back([q, p] {
        q->Abort();
        p->Abort();
      });
      Job* jp = &job;
      // Starts at once and waits for parts while the filters are still being loaded. The captured
      // smart pointers keep both ends alive; `jp` stays valid because the helpers are joined
      // before the function ends.
      job.helpers.emplace_back([jp, consumer, serialiser, i] {
        HRESULT r = Pump(consumer, serialiser);
        if (FAILED(r)) jp->Fail(r, u"the parts after " + jp->stages[i].config.name + u" cannot be made a package");
      });
      upstream = pipeOut;
    } else {
      // A byte stream to parts: the stream is read as a package once complete.
      std::shared_ptr<BytePipe> p;
      CComPtr<IPrintWriteStream> pipeIn;
      CComPtr<IPrintReadStream> pipeOut;
      BytePipe::Create(&p, &pipeIn, &pipeOut);
      std::shared_ptr<PartQueue> q;
      CComPtr<IXpsDocumentConsumer> producer;
      CComPtr<IXpsDocumentProvider> consumer;
      PartQueue::Create(&q, &producer, &consumer);
      s.writer = pipeIn;
      s.closeOutput = [p] { p->Close(); };
      job.stages[i + 1].leaveInput = [q] { q->ConsumerGone(); };
      job.aborts.push_back([q, p] {
        q->Abort();
        p->Abort();
      });
      Job* jp = &job;
      job.helpers.emplace_back([jp, pipeOut, producer, i] {
        // The file's name is removed when this thread ends, perhaps before later stages have read
        // every part. That works because the package reader keeps the file open, each part keeps
        // the reader, and Linux leaves an unlinked file readable while it is open.
        auto file = std::make_shared<TempFile>();
        CComPtr<IPrintWriteStream> spool;
        HRESULT r = file->path.empty() ? STG_E_WRITEFAULT : QvCreateFileWriteStream(file->path, &spool);
        std::vector<char> buffer(0x10000);
        for (;;) {
          if (FAILED(r)) break;
          ULONG got = 0;
          BOOL eof = FALSE;
          r = pipeOut->ReadBytes(buffer.data(), static_cast<ULONG>(buffer.size()), &got, &eof);
          // A successful read of 0 bytes ends the loop; the eof flag is not looked at.
          if (FAILED(r) || got == 0) break;
          ULONG written = 0;
          r = spool->WriteBytes(buffer.data(), got, &written);
          if (SUCCEEDED(r) && written != got) r = STG_E_WRITEFAULT;
        }
        // Closed before the package is opened, because bytes still in the stdio buffer would be
        // missing from the file that minizip reads.
        if (spool) spool->Close();
        CComPtr<IXpsDocumentProvider> package;
        std::u16string text;
        if (SUCCEEDED(r)) r = OpenPackageProvider(file->path, &package, &text);
        if (SUCCEEDED(r)) r = Pump(package, producer);
        if (FAILED(r)) {
          // A failure before Pump has not closed the queue's writer yet; after a failed Pump this
          // is a second close.
          producer->CloseSender();
          jp->Fail(r, u"the output of " + jp->stages[i].config.name + u" is not a readable package" +
                          (text.empty() ? u"" : u": " + text));
        }
      });
      upstream = consumer;
    }
  }

  // Create and initialise every filter before any starts.
  CComPtr<IPrintPipelinePropertyBag> bag(request.bag);
  HRESULT hr = S_OK;
  for (size_t i = 0; i < job.stages.size() && SUCCEEDED(hr); ++i) {
    Stage& s = job.stages[i];
    std::u16string path = request.filterFolder;
    // The folder "C:\f" and the library "a.dll" give "C:\f\a.dll". An empty folder adds no
    // separator, which leaves the bare name to the loader's own search.
    if (!path.empty() && path.back() != u'\\') path += u'\\';
    path += s.config.library;
    s.module = LoadLibraryW(path.c_str());
    if (!s.module) {
      hr = HRESULT_FROM_WIN32(GetLastError());
      job.Fail(hr, u"the filter library " + s.config.library + u" cannot be loaded");
      break;
    }
    auto get = reinterpret_cast<LPFNGETCLASSOBJECT>(GetProcAddress(s.module, "DllGetClassObject"));
    if (!get) {
      hr = CO_E_ERRORINDLL;
      job.Fail(hr, u"the filter library " + s.config.library + u" has no DllGetClassObject");
      break;
    }
    // A filter library stays loaded once a job has used it, as an
    // in-process server does: the next job of the process finds it ready
    // instead of loading it again while other jobs wait for the load.
    HMODULE kept = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN |
                           GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(get), &kept);
    // The library is asked for the filter interface directly; a library that refuses is tried once
    // more through a class factory.
    hr = get(s.config.clsid, IID_IPrintPipelineFilter, reinterpret_cast<void**>(&s.filter));
    if (FAILED(hr)) {
      // A library that gives a class factory instead.
      CComPtr<IClassFactory> factory;
      if (SUCCEEDED(get(s.config.clsid, IID_IClassFactory, reinterpret_cast<void**>(&factory))) && factory)
        hr = factory->CreateInstance(nullptr, IID_IPrintPipelineFilter, reinterpret_cast<void**>(&s.filter));
    }
    if (FAILED(hr) || !s.filter) {
      // Success with a null pointer is made a failure, since the calls below use the filter
      // unchecked.
      if (SUCCEEDED(hr)) hr = E_NOINTERFACE;
      job.Fail(hr, u"the filter \"" + s.config.name + u"\" cannot be created (" + HexCode(hr) + u")");
      break;
    }
    // Assigned to the bare `p`, so the smart pointer takes over the new object's first reference
    // instead of adding one.
    s.control.p = new CControl(&job, i);
    // The reader is swapped for the tracking one before the communicator is made, because the
    // communicator keeps the reader it is given and the filter gets that one.
    if (CComQIPtr<IXpsDocumentProvider> parts(s.reader); parts && IsParts(s.config.input)) {
      s.tracker.p = new CTrackingProvider(parts);
      s.reader = static_cast<IXpsDocumentProvider*>(s.tracker.p);
    }
    CComPtr<IInterFilterCommunicator> communicator;
    communicator.p = new CCommunicator(s.reader, s.writer);
    hr = s.filter->InitializeFilter(communicator, bag, s.control);
    if (FAILED(hr)) job.Fail(hr, u"the filter \"" + s.config.name + u"\" cannot be initialised (" + HexCode(hr) + u")");
  }

  if (SUCCEEDED(hr)) {
    std::vector<std::thread> threads;
    for (size_t i = 0; i < job.stages.size(); ++i) {
      threads.emplace_back([&job, i] {
        Stage& s = job.stages[i];
        s.result = s.filter->StartOperation();
        // Recorded before the output is closed: if the next stage then fails because its input
        // broke off, its failure comes second and Fail keeps this one. The text is built on this
        // thread because the parse error belongs to it.
        if (FAILED(s.result)) job.Fail(s.result, s.Failure(s.result));
        // Runs after success and failure alike. The next stage would otherwise wait for more
        // input, and the joins below would not return.
        if (s.closeOutput) s.closeOutput();
        if (s.leaveInput) s.leaveInput();
      });
    }
    for (auto& t : threads) t.join();
  } else {
    // The helpers have been running since the connections were made and may be waiting on them
    // although no filter started; this lets their joins return. Fail runs the same aborts, so each
    // must stand a second call.
    for (auto& a : job.aborts) a();
  }
  // Joined after the stages, whose closed outputs are what the helpers read to their end, and
  // before the sink and the failure are looked at.
  for (auto& t : job.helpers) t.join();

  HRESULT result;
  {
    std::lock_guard<std::mutex> guard(job.lock);
    result = job.failure;
    *message = job.message;
  }
  if (sourcePackage) {
    // The package refused what the first filter asked for: the message
    // says that the package is damaged, what is wrong with which part, and
    // then which filter was reading.
    std::u16string damaged = PackageProviderMessage(sourcePackage);
    // The package's damage replaces the filter's text, as it is the cause. The code changes only
    // if the filters all succeeded: S_OK becomes kDamagedPackage, 0x80070570, while a filter's own
    // E_FAIL stays E_FAIL.
    if (!damaged.empty()) {
      *message = u"the job's package is damaged: " + damaged;
      if (!job.stages.empty() && IsParts(job.stages.front().config.input))
        *message += u" (found by the filter \"" + job.stages.front().config.name + u"\")";
      if (SUCCEEDED(result)) result = kDamagedPackage;
    }
  }
  if (sink) {
    // The package's own failure, also when it is the failure a filter
    // reported for it: its message names the part.
    std::u16string text;
    HRESULT r = sink->Deliver(SUCCEEDED(result), &text);
    // The sink's text is taken when the job had succeeded until now, or when a filter merely
    // passed on the sink's own code. A different earlier failure keeps its code and message.
    if (FAILED(r) && (SUCCEEDED(result) || r == result)) {
      result = r;
      *message = text;
    }
  }
  // Deliver has closed a package output already. A byte output is closed by the last stage's
  // thread, which never ran if a filter could not be loaded or initialised.
  if (FAILED(result) && !lastParts) request.output->Close();
  // Filters and their libraries go last.
  for (auto& s : job.stages) {
    // Every stage lets go of its objects before any library is given back, since releasing an
    // object runs code inside the library that made it.
    s.filter.Release();
    s.reader.Release();
    s.writer.Release();
  }
  // Gives back the count that LoadLibraryW took; a library pinned above stays loaded all the same.
  for (auto& s : job.stages)
    if (s.module) FreeLibrary(s.module);
  return result;
}
