// The filter host: its class object, the hosted filter and the pipeline
// objects rebuilt for it, and the program's entry.
#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "riphost/riphost.h"
#include "ripremote/proxystub.h"
#include "rpc/rpc.h"
#include "win32/windows.h"

namespace {

// Zero outside HostMain's run: HostMain fills it in first and clears it last. Every HOST_TRACE in
// this file goes through it.
TRACEHANDLE g_hostTrace = 0;
// Made by HostMain before the class object is registered, set by ClientWatchThread, and null again
// once HostMain has closed it.
HANDLE g_exitEvent = nullptr;

#define HOST_TRACE(flag, format, ...) QV_TRACE(g_hostTrace, (flag), (format)__VA_OPT__(, ) __VA_ARGS__)

// QueryInterface of the host's objects: IUnknown and the one interface.
template <class I>
HRESULT AnswerOnly(I* self, REFIID riid, void** ppv) {
  // A refused interface clears *ppv, so a caller never finds a stale pointer there; a granted one
  // carries a reference that the caller must release.
  if (!ppv) return E_POINTER;
  if (riid == IID_IUnknown || riid == QvIidOf<I>::value) {
    *ppv = self;
    self->AddRef();
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

// The IUnknown part of a heap object with a single interface. The count starts at 1, so whoever
// calls new already owns a reference and hands it on without AddRef. The object deletes itself at
// zero and must therefore never live on the stack or as a static. The closing "public:" keeps the
// methods written after the macro public.
#define QV_HOST_UNKNOWN(Interface)                                                                  \
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {                                   \
    return AnswerOnly<Interface>(this, riid, ppv);                                                  \
  }                                                                                                 \
  STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&m_cRef)); } \
  STDMETHODIMP_(ULONG) Release() override {                                                         \
    LONG n = InterlockedDecrement(&m_cRef);                                                         \
    if (n == 0) delete this;                                                                        \
    return static_cast<ULONG>(n);                                                                   \
  }                                                                                                 \
                                                                                                    \
 private:                                                                                           \
  volatile LONG m_cRef = 1;                                                                         \
                                                                                                    \
 public:

// A forward-only reader without a buffer: each ReadBytes is one Read of the wrapped stream. It
// serves the user's ticket and pipeline readers that offer no IStream.
class CPrintReadStreamOnSequentialStream final : public IPrintReadStream {
 public:
  explicit CPrintReadStreamOnSequentialStream(ISequentialStream* stream) : m_stream(stream) {}
  QV_HOST_UNKNOWN(IPrintReadStream)
  STDMETHODIMP Seek(LONGLONG, DWORD, ULONGLONG*) override { return E_NOTIMPL; }
  STDMETHODIMP ReadBytes(void* buffer, ULONG requested, ULONG* read, BOOL* endOfFile) override {
    ULONG got = 0;
    HRESULT hr = m_stream->Read(buffer, requested, &got);
    if (read) *read = got;
    // The end is inferred from a short read. Of 4096 bytes requested, 1000 received means TRUE; a
    // full 4096 means FALSE even if nothing follows, and the next call then gets 0 bytes and
    // reports TRUE.
    if (endOfFile) *endOfFile = got < requested ? TRUE : FALSE;
    return hr;
  }

 private:
  CComPtr<ISequentialStream> m_stream;
};

// The job's input stream read ahead in pieces of 256 KiB: the RIP reads a
// few KiB at a time, and each piece is one call across the connection. A
// read returns short only where the stream ends (or fails); a seek moves
// from where the reader stands, not from where the reading ahead stopped.
class CHostReadStream final : public IPrintReadStream {
 public:
  explicit CHostReadStream(IStream* stream) : m_stream(stream) {}
  QV_HOST_UNKNOWN(IPrintReadStream)
  STDMETHODIMP Seek(LONGLONG offset, DWORD origin, ULONGLONG* position) override {
    std::lock_guard<std::mutex> hold(m_lock);
    // Bytes already taken from m_stream but not yet handed out; m_stream stands this far beyond
    // the reader's own position.
    const size_t ahead = m_buffer.size() - m_at;
    LARGE_INTEGER move;
    // Only a relative move needs correcting. After one full piece (262144 bytes) of which 4096
    // were handed out, 258048 are ahead; a move by +100 becomes -257948 for m_stream and lands at
    // 4196, which is 100 past the reader.
    move.QuadPart = origin == STREAM_SEEK_CUR ? offset - static_cast<LONGLONG>(ahead) : offset;
    ULARGE_INTEGER now{};
    // Telling the position leaves what was read ahead in place (a pipe can
    // only tell where it is).
    const bool tell = origin == STREAM_SEEK_CUR && offset == 0;
    if (tell) move.QuadPart = 0;
    HRESULT hr = m_stream->Seek(move, origin, &now);
    // A failed seek keeps the buffer and m_at, so the bytes read ahead can still be handed out.
    if (FAILED(hr)) return hr;
    if (tell) {
      // m_stream tells where the reading ahead stopped. In the example above, 262144 less 258048
      // gives the reader's 4096.
      now.QuadPart -= ahead;
    } else {
      // After a real move the bytes read ahead no longer follow the new position; keeping them
      // would hand out data from the old place.
      m_buffer.clear();
      m_at = 0;
    }
    if (position) *position = now.QuadPart;
    return hr;
  }
  // Loops until the request is filled, since the wrapped stream may return fewer bytes than asked
  // before its end. The lock is held throughout, calls to m_stream included, so concurrent reads
  // and seeks cannot mix their positions.
  STDMETHODIMP ReadBytes(void* buffer, ULONG requested, ULONG* read, BOOL* endOfFile) override {
    if (read) *read = 0;
    if (endOfFile) *endOfFile = FALSE;
    if (!buffer && requested > 0) return E_POINTER;
    std::lock_guard<std::mutex> hold(m_lock);
    auto* out = static_cast<uint8_t*>(buffer);
    ULONG got = 0;
    HRESULT hr = S_OK;
    while (got < requested) {
      // m_stream is touched only when the buffer is used up. This keeps the bytes in order, for
      // the direct read below as well.
      if (m_at == m_buffer.size()) {
        ULONG wanted = requested - got;
        // Skips a copy for large requests. With an empty buffer, a request of 300 KiB is read
        // straight into the caller's memory; if 200 KiB arrive, the remaining 100 KiB are below
        // kPiece and come through the buffer on the next turn.
        if (wanted >= kPiece) {
          // Large enough to cross as it stands.
          ULONG direct = 0;
          hr = m_stream->Read(out + got, wanted, &direct);
          // The reported count is capped at what was asked, so got cannot pass requested and the
          // subtraction for the remainder cannot wrap.
          got += std::min(direct, wanted);
          if (FAILED(hr) || direct == 0) break;
          continue;
        }
        // Grown to a full piece for the call, then cut to what arrived, so that m_buffer.size() is
        // the count of valid bytes. When nothing arrives, the buffer is empty with m_at at 0, and
        // a later read asks the stream again.
        m_buffer.resize(kPiece);
        ULONG filled = 0;
        hr = m_stream->Read(m_buffer.data(), kPiece, &filled);
        m_buffer.resize(std::min<ULONG>(filled, kPiece));
        m_at = 0;
        // If a failing call still delivered bytes, they stay in the buffer for the next ReadBytes;
        // this one returns the failure.
        if (FAILED(hr) || m_buffer.empty()) break;
      }
      const size_t take = std::min<size_t>(requested - got, m_buffer.size() - m_at);
      std::memcpy(out + got, m_buffer.data() + m_at, take);
      m_at += take;
      got += static_cast<ULONG>(take);
    }
    if (read) *read = got;
    // Also TRUE when a failure cut the read short, so the result code has to be looked at before
    // the flag. *read counts what was copied before the failure.
    if (endOfFile) *endOfFile = got < requested ? TRUE : FALSE;
    return FAILED(hr) ? hr : S_OK;
  }

 private:
  static constexpr ULONG kPiece = 256 << 10;
  std::mutex m_lock;
  CComPtr<IStream> m_stream;
  std::vector<uint8_t> m_buffer;
  size_t m_at = 0;  // the next byte of m_buffer to hand out
};

// The job's output on its way to the pipeline, gathered into pieces of
// 64 KiB: the RIP writes a few rows at a time, and each piece is one call
// across the connection; printer data still flows while a page is drawn.
// A piece that cannot be written whole fails the writes after it and,
// through Flush, the job.
class CHostOutput final : public ISequentialStream {
 public:
  explicit CHostOutput(ISequentialStream* writer) : m_writer(writer) {}
  QV_HOST_UNKNOWN(ISequentialStream)
  STDMETHODIMP Read(void*, ULONG, ULONG*) override { return E_NOTIMPL; }
  // Success means the bytes were accepted, not that the pipeline has them. A failure to send them
  // shows up in a later Write or in Flush, which is why CHostedFilter::Start calls Flush at the
  // end.
  STDMETHODIMP Write(const void* data, ULONG count, ULONG* written) override {
    if (written) *written = 0;
    if (!data && count > 0) return STG_E_INVALIDPOINTER;
    std::lock_guard<std::mutex> hold(m_lock);
    if (FAILED(m_failure)) return m_failure;
    // Makes room and keeps the order: with 60 KiB gathered, a write of 8 KiB first sends the 60
    // and then starts a new piece with the 8. Exactly 64 KiB stays gathered. A write of kPiece or
    // more always exceeds the limit if anything is waiting, so the older bytes go out before it.
    if (m_buffer.size() + count > kPiece && !FlushLocked()) return m_failure;
    if (count >= kPiece) {
      // Large enough to cross as it stands.
      if (!Send(data, count)) return m_failure;
    } else {
      const size_t at = m_buffer.size();
      m_buffer.resize(at + count);
      std::memcpy(m_buffer.data() + at, data, count);
    }
    if (written) *written = count;
    return S_OK;
  }
  // Sends what is gathered: S_OK, or the first failure of a piece.
  HRESULT Flush() {
    std::lock_guard<std::mutex> hold(m_lock);
    return FlushLocked() ? S_OK : m_failure;
  }

 private:
  static constexpr size_t kPiece = 64 << 10;
  // Called with m_lock held, as is Send. An empty buffer counts as success, so flushing twice does
  // no harm.
  bool FlushLocked() {
    if (FAILED(m_failure)) return false;
    if (m_buffer.empty()) return true;
    const bool sent = Send(m_buffer.data(), static_cast<ULONG>(m_buffer.size()));
    // Emptied even after a failed send: m_failure blocks further writes, and no part of the piece
    // is sent twice.
    m_buffer.clear();
    return sent;
  }
  bool Send(const void* data, ULONG count) {
    ULONG done = 0;
    HRESULT hr = m_writer->Write(data, count, &done);
    // A success that took only part of the piece counts as a failure. The missing bytes would
    // otherwise leave a hole in the printer data.
    if (SUCCEEDED(hr) && done != count) hr = STG_E_WRITEFAULT;
    if (FAILED(hr)) {
      // Kept for the object's life. Write and FlushLocked test it first, so nothing is sent after
      // a lost piece.
      m_failure = hr;
      HOST_TRACE(QV_TRACE_ERROR, u"The output cannot be written to the pipeline (0x%08X)", static_cast<unsigned>(hr));
    }
    return SUCCEEDED(hr);
  }

  std::mutex m_lock;
  CComPtr<ISequentialStream> m_writer;
  std::vector<uint8_t> m_buffer;
  HRESULT m_failure = S_OK;
};

// A thin face over the shared writer. Every RequestWriter makes a new one, but they all write to
// the same m_writer, which in a hosted job is the CHostOutput.
class CHostWriteStream final : public IPrintWriteStream {
 public:
  explicit CHostWriteStream(ISequentialStream* writer) : m_writer(writer) {}
  QV_HOST_UNKNOWN(IPrintWriteStream)
  STDMETHODIMP WriteBytes(const void* data, ULONG count, ULONG* written) override {
    return m_writer->Write(data, count, written);
  }
  // The pipeline's side closes the real stream.
  STDMETHODIMP_(void) Close() override {}

 private:
  CComPtr<ISequentialStream> m_writer;
};

// Gives the hosted filter its input and output. What the reader object answers to QueryInterface
// decides the kind of input; a null reader or writer makes the matching request fail with
// E_NOINTERFACE.
class CHostCommunicator final : public IInterFilterCommunicator {
 public:
  CHostCommunicator(IUnknown* reader, ISequentialStream* writer) : m_reader(reader), m_writer(writer) {}
  QV_HOST_UNKNOWN(IInterFilterCommunicator)
  STDMETHODIMP RequestReader(void** reader) override {
    if (!reader) return E_POINTER;
    *reader = nullptr;
    if (!m_reader) return E_NOINTERFACE;
    CComPtr<IStream> stream;
    CComPtr<ISequentialStream> sequential;
    CComPtr<IPackageStreamManager> package;
    // IStream is tried first because it derives from ISequentialStream: an object that offers both
    // gets reading ahead and seeking. The plain sequential reader is the second choice, a package
    // the last.
    if (SUCCEEDED(m_reader->QueryInterface(IID_IStream, reinterpret_cast<void**>(&stream))) && stream) {
      *reader = static_cast<IPrintReadStream*>(new (std::nothrow) CHostReadStream(stream));
    } else if (SUCCEEDED(m_reader->QueryInterface(IID_ISequentialStream, reinterpret_cast<void**>(&sequential))) &&
               sequential) {
      *reader = static_cast<IPrintReadStream*>(new (std::nothrow) CPrintReadStreamOnSequentialStream(sequential));
    } else if (SUCCEEDED(m_reader->QueryInterface(IID_IPackageStreamManager, reinterpret_cast<void**>(&package))) &&
               package) {
      *reader = package.Detach();  // the hosted package filter recognises it
      // Here the caller receives an IPackageStreamManager, not an IPrintReadStream, and must tell
      // them apart before using the pointer. Detach passes on the reference that QueryInterface
      // gave.
      return S_OK;
    } else {
      return E_NOINTERFACE;
    }
    return *reader ? S_OK : E_OUTOFMEMORY;
  }
  STDMETHODIMP RequestWriter(void** writer) override {
    if (!writer) return E_POINTER;
    *writer = m_writer ? static_cast<IPrintWriteStream*>(new (std::nothrow) CHostWriteStream(m_writer)) : nullptr;
    return *writer ? S_OK : (m_writer ? E_OUTOFMEMORY : E_NOINTERFACE);
  }

 private:
  CComPtr<IUnknown> m_reader;
  CComPtr<ISequentialStream> m_writer;
};

// Hands out the same stream each time, so callers share one reading position: a second caller goes
// on where the first stopped.
class CHostReadStreamFactory final : public IPrintReadStreamFactory {
 public:
  explicit CHostReadStreamFactory(IPrintReadStream* stream) : m_stream(stream) {}
  QV_HOST_UNKNOWN(IPrintReadStreamFactory)
  STDMETHODIMP GetStream(IPrintReadStream** stream) override {
    if (!stream) return E_POINTER;
    *stream = m_stream;
    (*stream)->AddRef();
    return S_OK;
  }

 private:
  CComPtr<IPrintReadStream> m_stream;
};

class CHostProgressReport final : public IPrintPipelineProgressReport {
 public:
  explicit CHostProgressReport(IRIPEventCallbacks* events) : m_events(events) {}
  QV_HOST_UNKNOWN(IPrintPipelineProgressReport)
  STDMETHODIMP ReportProgress(EXpsJobConsumption update) override {
    // The range check also bounds the event code computed below.
    if (update < XpsJob_DocumentSequenceAdded || update > XpsJob_FixedPageAdded) return E_INVALIDARG;
    VARIANT empty;
    VariantInit(&empty);
    // The codes run opposite to the enumeration: an update of 0 is sent as event 2, 1 as 1 and 2
    // as 0. The event carries no data, hence the empty variant.
    return m_events->OnEvent(2 - static_cast<LONG>(update), &empty);
  }

 private:
  CComPtr<IRIPEventCallbacks> m_events;
};

// Answers two names here, the user's ticket and the progress report, because they are objects
// rebuilt in this process. Every other name goes to the pipeline's bag through m_properties. Any
// of the three pointers may be null, and each is tested before use.
class CHostPropertyBag final : public IPrintPipelinePropertyBag {
 public:
  CHostPropertyBag(ISequentialStream* ticket, IRemoteProperties* properties, IRIPEventCallbacks* events)
      : m_ticket(ticket), m_properties(properties), m_events(events) {}
  QV_HOST_UNKNOWN(IPrintPipelinePropertyBag)
  STDMETHODIMP AddProperty(const WCHAR* name, const VARIANT* value) override {
    return m_properties ? m_properties->AddProperty(name, value) : E_POINTER;
  }
  STDMETHODIMP GetProperty(const WCHAR* name, VARIANT* value) override {
    if (!value) return E_POINTER;
    // A null name compares as empty and so falls through to the remote bag, which receives the
    // original null.
    std::u16string key = name ? name : u"";
    if (key == u"PerUserPrintTicket") {
      if (!m_ticket) return E_NOT_FOUND;
      CComPtr<IPrintReadStream> stream;
      // A new reader over the same sequential stream: it starts where that stream now stands, not
      // at the beginning of the ticket.
      if (FAILED(CreateReadStreamOnSequentialStream(m_ticket, &stream))) return E_OUTOFMEMORY;
      IPrintReadStreamFactory* factory = new (std::nothrow) CHostReadStreamFactory(stream);
      if (!factory) return E_OUTOFMEMORY;
      // The variant is overwritten without being cleared, so it must hold nothing that needs
      // freeing. The factory's first reference moves into it, and the caller's VariantClear
      // releases it.
      VariantInit(value);
      value->vt = VT_UNKNOWN;
      value->punkVal = factory;
      return S_OK;
    }
    if (key == u"ProgressReport") {
      if (!m_events) return E_NOT_FOUND;
      IPrintPipelineProgressReport* report = nullptr;
      if (FAILED(CreateHostProgressReport(m_events, &report))) return E_OUTOFMEMORY;
      VariantInit(value);
      value->vt = VT_UNKNOWN;
      value->punkVal = report;
      return S_OK;
    }
    return m_properties ? m_properties->GetProperty(name, value) : E_POINTER;
  }
  // TRUE only for the wire's TRUE (1): a failure is never success.
  STDMETHODIMP_(BOOL) DeleteProperty(const WCHAR* name) override {
    return m_properties && m_properties->DeleteProperty(name) == S_FALSE ? TRUE : FALSE;
  }

 private:
  CComPtr<ISequentialStream> m_ticket;
  CComPtr<IRemoteProperties> m_properties;
  CComPtr<IRIPEventCallbacks> m_events;
};

class CHostManagerControl final : public IPrintPipelineManagerControl {
 public:
  QV_HOST_UNKNOWN(IPrintPipelineManagerControl)
  // The hosted filter's result reaches the pipeline through Start.
  STDMETHODIMP RequestShutdown(HRESULT, IImgErrorInfo*) override { return S_OK; }
  STDMETHODIMP FilterFinished() override { return S_OK; }
};

// Waits for the watched process, then lets the program end.
void ClientWatchThread(HANDLE process) {
  // The thread owns the process handle and closes it after the wait.
  WaitForSingleObject(process, INFINITE);
  CloseHandle(process);
  HOST_TRACE(QV_TRACE_INFORMATION, u"The watched process ended");
  // Set last: it wakes HostMain, which then takes down the tracing used on the line above and
  // closes this event.
  SetEvent(g_exitEvent);
}

// A static object: COM's references to it are counted but never delete it.
CRemoteFilterManager g_manager;

}  // namespace

namespace qvriphost {
HANDLE ExitEvent() { return g_exitEvent; }
}  // namespace qvriphost

// The four creators below pass the object's first reference to the caller. The out pointer is
// written without a check and must not be null.
HRESULT CreateHostCommunicator(IUnknown* reader, ISequentialStream* writer, IInterFilterCommunicator** out) {
  *out = new (std::nothrow) CHostCommunicator(reader, writer);
  return *out ? S_OK : E_OUTOFMEMORY;
}

HRESULT CreateHostPropertyBag(ISequentialStream* perUserTicket, IRemoteProperties* properties,
                              IRIPEventCallbacks* events, IPrintPipelinePropertyBag** out) {
  *out = new (std::nothrow) CHostPropertyBag(perUserTicket, properties, events);
  return *out ? S_OK : E_OUTOFMEMORY;
}

HRESULT CreateHostProgressReport(IRIPEventCallbacks* events, IPrintPipelineProgressReport** out) {
  *out = new (std::nothrow) CHostProgressReport(events);
  return *out ? S_OK : E_OUTOFMEMORY;
}

HRESULT CreateReadStreamOnSequentialStream(ISequentialStream* stream, IPrintReadStream** out) {
  *out = new (std::nothrow) CPrintReadStreamOnSequentialStream(stream);
  return *out ? S_OK : E_OUTOFMEMORY;
}

// ---- CHostedFilter ----------------------------------------------------------------------------

STDMETHODIMP CHostedFilter::QueryInterface(REFIID riid, void** ppv) { return AnswerOnly<IRemoteFilter>(this, riid, ppv); }

STDMETHODIMP_(ULONG) CHostedFilter::AddRef() { return static_cast<ULONG>(InterlockedIncrement(&m_cRef)); }

// The destructor is private, so a hosted filter ends only here, which also drops its references to
// the filter and the output.
STDMETHODIMP_(ULONG) CHostedFilter::Release() {
  LONG n = InterlockedDecrement(&m_cRef);
  if (n == 0) delete this;
  return static_cast<ULONG>(n);
}

STDMETHODIMP CHostedFilter::Initialize(IUnknown* reader, ISequentialStream* writer, IRemoteProperties* properties,
                                       IRIPEventCallbacks* events, ISequentialStream* perUserTicket) {
  CComPtr<IPrintPipelineManagerControl> control;
  // Assigned to .p so that the pointer takes over the first reference. A plain assignment would
  // add a second one that nobody releases.
  control.p = new (std::nothrow) CHostManagerControl();
  CComPtr<IPrintPipelinePropertyBag> bag;
  CComPtr<IInterFilterCommunicator> communicator;
  CComPtr<ISequentialStream> output;
  if (writer) {
    output.p = new (std::nothrow) CHostOutput(writer);
    if (!output) return E_OUTOFMEMORY;
  }
  // With no writer, output is null and the communicator refuses RequestWriter, while the input
  // still works.
  if (!control || FAILED(CreateHostPropertyBag(perUserTicket, properties, events, &bag)) ||
      FAILED(CreateHostCommunicator(reader, output, &communicator)))
    return E_OUTOFMEMORY;
  // Kept before the filter is initialized, and the very object the communicator writes to; Start
  // needs it to flush what the filter left gathered.
  m_output = output;
  return m_filter->InitializeFilter(communicator, bag, control);
}

STDMETHODIMP CHostedFilter::Start() {
  HRESULT hr = m_filter->StartOperation();
  // What the job wrote reaches the pipeline before the job ends.
  const HRESULT flushed = m_output ? static_cast<CHostOutput*>(m_output.p)->Flush() : S_OK;
  // The filter's own failure takes precedence. If it returned S_OK but the last piece failed with
  // STG_E_WRITEFAULT, the job reports STG_E_WRITEFAULT.
  return SUCCEEDED(hr) && FAILED(flushed) ? flushed : hr;
}

STDMETHODIMP CHostedFilter::Shutdown() { return m_filter->ShutdownOperation(); }

// ---- CRemoteFilterManager ---------------------------------------------------------------------

STDMETHODIMP CRemoteFilterManager::QueryInterface(REFIID riid, void** ppv) {
  return AnswerOnly<IRemoteFilterManagerClassObject>(this, riid, ppv);
}

STDMETHODIMP_(ULONG) CRemoteFilterManager::AddRef() { return static_cast<ULONG>(InterlockedIncrement(&m_cRef)); }

STDMETHODIMP_(ULONG) CRemoteFilterManager::Release() { return static_cast<ULONG>(InterlockedDecrement(&m_cRef)); }

// Checks the name, finds this program's folder, loads the library there, asks its class-object
// entry for the filter and wraps the result in a CHostedFilter. *filter stays null on every
// failure.
STDMETHODIMP CRemoteFilterManager::LoadFilter(LPCWSTR dllName, REFCLSID clsid, REFIID iid, IRemoteFilter** filter) {
  if (!filter) return E_POINTER;
  *filter = nullptr;
  // Only the RIP filter, and only from this program's own folder.
  std::u16string name = dllName ? dllName : u"";
  // Both names, in any letter case, lead to the same file: the caller's text is only compared and
  // never becomes part of the path.
  if (!QvEqualNoCase(name, u"qvfrip.DLL") && !QvEqualNoCase(name, u"qvfrip.so")) {
    HOST_TRACE(QV_TRACE_ERROR, u"The filter library %s is refused", name.c_str());
    return E_FAIL;
  }
  char16_t self[MAX_PATH + 1] = {};
  DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::u16string path(self, n < MAX_PATH ? n : MAX_PATH);
  size_t slash = path.find_last_of(u"\\/");
  if (n == 0 || slash == std::u16string::npos) {
    HOST_TRACE(QV_TRACE_ERROR, u"The host's own folder is unknown");
    return E_FAIL;
  }
  // The separator is kept: "/opt/rip/qvriphost" gives "/opt/rip/qvfrip.so".
  path = path.substr(0, slash + 1) + u"qvfrip.so";
  HMODULE library = LoadLibraryW(path.c_str());  // stays loaded
  if (!library) {
    HOST_TRACE(QV_TRACE_ERROR, u"%s cannot be loaded (error %u)", path.c_str(), static_cast<unsigned>(GetLastError()));
    return E_FAIL;
  }
  auto entry = reinterpret_cast<HRESULT (*)(REFCLSID, REFIID, void**)>(GetProcAddress(library, "DllGetClassObject"));
  if (!entry) return E_FAIL;
  CComPtr<IUnknown> object;
  // The entry hands back the filter object itself, with no CreateInstance step. It is held as
  // IUnknown, with which every COM interface begins, and then asked for IPrintPipelineFilter.
  HRESULT hr = entry(clsid, iid, reinterpret_cast<void**>(&object));
  if (FAILED(hr)) return hr;
  CComQIPtr<IPrintPipelineFilter> pipelineFilter(object);
  if (!pipelineFilter) return E_NOINTERFACE;
  *filter = new (std::nothrow) CHostedFilter(pipelineFilter);
  // Returns the entry's own code, so a success other than S_OK reaches the caller.
  return *filter ? hr : E_OUTOFMEMORY;
}

STDMETHODIMP CRemoteFilterManager::WatchClientProcess(DWORD processId) {
  // Only the process at the other end of this call may be watched.
  DWORD peer = 0, uid = 0;
  if (!QvRpcGetCallingPeer(&peer, &uid) || peer != processId) {
    HOST_TRACE(QV_TRACE_ERROR, u"Process %u is not this host's client", static_cast<unsigned>(processId));
    return E_FAIL;
  }
  // SYNCHRONIZE is all that the wait in ClientWatchThread needs.
  HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, processId);
  if (!process) {
    HOST_TRACE(QV_TRACE_ERROR, u"Process %u cannot be watched (error %u)", static_cast<unsigned>(processId),
               static_cast<unsigned>(GetLastError()));
    return E_FAIL;
  }
  try {
    // From here the thread owns the handle. It is detached because the wait lasts as long as the
    // client does, and this call must return at once.
    std::thread(ClientWatchThread, process).detach();
  } catch (...) {
    // std::thread throws when no thread can be started; the handle then has no other owner.
    CloseHandle(process);
    HOST_TRACE(QV_TRACE_ERROR, u"The watch thread cannot be started");
  }
  return S_OK;
}

// ---- The program --------------------------------------------------------------------------------

int HostMain() {
  QvKeepFreedMemory();  // a host runs job after job
  QvTraceRegister(kHostTraceGuid, "qvriphost", &g_hostTrace);
  // Must exist before the class is registered, since a client may connect and be watched from that
  // moment on. It resets itself and has one waiter, HostMain.
  g_exitEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  // In the multithreaded apartment, calls arrive on other threads, so this one can block on the
  // event without pumping messages.
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  // Comes before the class registration so that the first client's interfaces can already be
  // carried across.
  RegisterRemoteFilterInterfaces();
  DWORD cookie = 0;
  // REGCLS_SINGLEUSE lets one client obtain the class object; another request for the class starts
  // another process.
  HRESULT hr = CoRegisterClassObject(CLSID_RemoteFilterManager, &g_manager, CLSCTX_LOCAL_SERVER, REGCLS_SINGLEUSE,
                                     &cookie);
  // Without a registered class no client could ever cause the event to be set, so the wait is
  // skipped and only the clean-up runs.
  if (FAILED(hr)) {
    HOST_TRACE(QV_TRACE_ERROR, u"The filter host's class cannot be registered (0x%08X)", static_cast<unsigned>(hr));
  } else {
    WaitForSingleObject(g_exitEvent, INFINITE);
    // Revoked while COM is still initialized. The event and the tracing go after COM, because
    // calls into this file may use them until then.
    CoRevokeClassObject(cookie);
  }
  CoUninitialize();
  CloseHandle(g_exitEvent);
  g_exitEvent = nullptr;
  QvTraceUnregister(g_hostTrace);
  g_hostTrace = 0;
  return 0;
}
