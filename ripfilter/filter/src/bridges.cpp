// The records handed to qvrip for one job and what each callback does on the
// pipeline's side: the job's streams, IStream records, the PrintTicket
// services and the monitor text. All callbacks run on the RIP's thread while
// the filter's job call waits.
#include <cstring>
#include <new>

#include "framework/streams.h"
#include "ripfilter/ripfilter.h"
#include "win32/windows.h"

// ---- Job streams ----------------------------------------------------------------------------

void CRipStreamBridge::GetCallbacks(XPSRIPStream* input, XPSRIPStream* output) {
  // Both records carry this bridge as their context, so the bridge has to outlive every use of
  // them. The second slot is a seek for the input but a tell for the output.
  if (input) *input = XPSRIPStream{InputStreamClose, InputStreamSeek, InputStreamRead, this};
  if (output) *output = XPSRIPStream{OutputStreamClose, OutputStreamTell, OutputStreamWrite, this};
}

int32_t CRipStreamBridge::InputStreamRead(void* context, void* buffer, int32_t length) {
  auto* bridge = static_cast<CRipStreamBridge*>(context);
  // A negative length is refused before the cast to ULONG, where -1 would become a request for
  // 4294967295 bytes.
  if (!bridge || !bridge->m_reader || length < 0) return -1;
  ULONG got = 0;
  BOOL eof = FALSE;
  HRESULT hr = bridge->m_reader->ReadBytes(buffer, static_cast<ULONG>(length), &got, &eof);
  if (FAILED(hr)) {
    RIP_TRACE(QV_TRACE_ERROR, u"Reading the input failed (0x%08X)", static_cast<unsigned>(hr));
    return -1;
  }
  // The eof flag is not passed on; the caller sees just the byte count, which may be smaller than
  // the length asked for.
  return static_cast<int32_t>(got);
}

int32_t CRipStreamBridge::InputStreamSeek(void* context, int64_t* position, int32_t whence) {
  auto* bridge = static_cast<CRipStreamBridge*>(context);
  // The range check on whence also guards the index into kOrigins. Seeking reports 1 for success
  // and 0 for failure, unlike reading, where -1 means failure and 0 is a valid count.
  if (!bridge || !bridge->m_reader || !position || whence < 0 || whence > 2) return 0;
  static const DWORD kOrigins[] = {STREAM_SEEK_SET, STREAM_SEEK_CUR, STREAM_SEEK_END};
  ULONGLONG at = 0;
  if (FAILED(bridge->m_reader->Seek(*position, kOrigins[whence], &at))) return 0;
  *position = static_cast<int64_t>(at);
  return 1;
}

// The reader is left open here; closing the record does not end its use by whoever supplied it.
int32_t CRipStreamBridge::InputStreamClose(void*) { return 0; }

int32_t CRipStreamBridge::OutputStreamWrite(void* context, void* buffer, int32_t length) {
  auto* bridge = static_cast<CRipStreamBridge*>(context);
  if (!bridge || !bridge->m_writer || length < 0) return -1;
  ULONG written = 0;
  HRESULT hr = bridge->m_writer->WriteBytes(buffer, static_cast<ULONG>(length), &written);
  if (FAILED(hr)) {
    RIP_TRACE(QV_TRACE_ERROR, u"Writing the output failed (0x%08X)", static_cast<unsigned>(hr));
    return -1;
  }
  bridge->m_bytesWritten += written;
  // Set by any write that succeeds, even one of zero bytes. OutputStreamClose tests it, so a job
  // that wrote nothing leaves the writer unclosed.
  bridge->m_writtenFlag = 1;
  return static_cast<int32_t>(written);
}

int32_t CRipStreamBridge::OutputStreamTell(void* context, int64_t* position, int32_t whence) {
  auto* bridge = static_cast<CRipStreamBridge*>(context);
  // The output cannot be moved. The one request accepted is offset 0 from the current position,
  // which asks "where am I": after writes of 100 and 50 bytes the answer is 150.
  if (!bridge || !position || whence != 1 || *position != 0) return 0;
  *position = static_cast<int64_t>(bridge->m_bytesWritten);
  return 1;
}

int32_t CRipStreamBridge::OutputStreamClose(void* context) {
  auto* bridge = static_cast<CRipStreamBridge*>(context);
  if (!bridge || !bridge->m_writtenFlag) return 0;
  if (bridge->m_bytesWritten > 0) {
    RIP_TRACE(QV_TRACE_INFORMATION, u"%u bytes of printer data written", bridge->m_bytesWritten);
    bridge->m_bytesWritten = 0;
  }
  if (bridge->m_writer) bridge->m_writer->Close();
  return 0;
}

// ---- IStream records ------------------------------------------------------------------------

namespace {

// The record and its stream in one block; the record's context is the block.
struct IStreamRecord {
  XPSRIPStream record;
  // Holds a counted reference, taken in CreateIStreamRecord and given back in IStreamClose.
  IStream* stream;
};

// The cast is unchecked, so the context must come from CreateIStreamRecord. The pointer returned
// is borrowed: no reference is added for the caller.
IStream* StreamOf(void* context) { return context ? static_cast<IStreamRecord*>(context)->stream : nullptr; }

int32_t IStreamRead(void* context, void* buffer, int32_t length) {
  IStream* s = StreamOf(context);
  ULONG got = 0;
  if (!s || length < 0 || FAILED(s->Read(buffer, static_cast<ULONG>(length), &got))) return -1;
  return static_cast<int32_t>(got);
}

int32_t IStreamWrite(void* context, void* buffer, int32_t length) {
  IStream* s = StreamOf(context);
  ULONG written = 0;
  if (!s || length < 0 || FAILED(s->Write(buffer, static_cast<ULONG>(length), &written))) return -1;
  return static_cast<int32_t>(written);
}

int32_t IStreamSeek(void* context, int64_t* position, int32_t whence) {
  IStream* s = StreamOf(context);
  if (!s || !position || whence < 0 || whence > 2) return 0;
  static const DWORD kOrigins[] = {STREAM_SEEK_SET, STREAM_SEEK_CUR, STREAM_SEEK_END};
  LARGE_INTEGER move;
  move.QuadPart = *position;
  ULARGE_INTEGER at{};
  if (FAILED(s->Seek(move, kOrigins[whence], &at))) return 0;
  *position = static_cast<int64_t>(at.QuadPart);
  return 1;
}

// Releases the stream and frees the record with it.
int32_t IStreamClose(void* context) {
  auto* block = static_cast<IStreamRecord*>(context);
  if (!block) return 0;
  if (block->stream) block->stream->Release();
  // The XPSRIPStream is a member of the block, so the caller's record pointer dies here too, as
  // does a stream pointer borrowed through IStreamOfRecord unless someone else holds a reference.
  delete block;
  return 0;
}

// Gives nullptr for a null stream or when memory runs out, and in both cases takes no reference.
// Otherwise the caller owns the record and ends it through its close callback.
XPSRIPStream* CreateIStreamRecord(IStream* stream, bool writer) {
  if (!stream) return nullptr;
  auto* block = new (std::nothrow) IStreamRecord{};
  if (!block) return nullptr;
  block->stream = stream;
  stream->AddRef();
  block->record = XPSRIPStream{IStreamClose, IStreamSeek, writer ? IStreamWrite : IStreamRead, block};
  return &block->record;
}

HRESULT SeekTo(IStream* stream, LONGLONG position) {
  LARGE_INTEGER move;
  move.QuadPart = position;
  return stream->Seek(move, STREAM_SEEK_SET, nullptr);
}

// Rewinds before cutting because SetSize does not move the seek pointer. With the pointer left at
// 500, the next write would land at offset 500 and leave a gap in front of it.
HRESULT Truncate(IStream* stream) {
  HRESULT hr = SeekTo(stream, 0);
  ULARGE_INTEGER zero{};
  return SUCCEEDED(hr) ? stream->SetSize(zero) : hr;
}

// A failing Stat also gives 0, so callers treat a stream that cannot be measured as empty.
// STATFLAG_NONAME spares them a name string they would have to free.
ULONGLONG SizeOf(IStream* stream) {
  STATSTG stat{};
  return SUCCEEDED(stream->Stat(&stat, STATFLAG_NONAME)) ? stat.cbSize.QuadPart : 0;
}

// The whole content of a stream, read from its start.
std::string BytesOf(IStream* stream) {
  std::string bytes;
  // The read leaves the stream at its end, so callers rewind before handing it to anyone else. A
  // failure gives whatever was read up to then, possibly nothing.
  if (FAILED(SeekTo(stream, 0))) return bytes;
  char buffer[4096];
  ULONG got = 0;
  while (SUCCEEDED(stream->Read(buffer, sizeof buffer, &got)) && got > 0) bytes.append(buffer, got);
  return bytes;
}

void CloseRecord(XPSRIPStream* record) {
  if (record && record->close) record->close(record->context);
}

}  // namespace

XPSRIPStream* CreateIStreamReader(IStream* stream) { return CreateIStreamRecord(stream, false); }
XPSRIPStream* CreateIStreamWriter(IStream* stream) { return CreateIStreamRecord(stream, true); }
IStream* IStreamOfRecord(XPSRIPStream* record) { return record ? StreamOf(record->context) : nullptr; }

// ---- PrintTicket services -------------------------------------------------------------------

const PrintTicketServices* GetPrintTicketServices() {
  // Resolved once, on the first call, and the outcome is kept: a failed load is remembered as
  // nullptr and not tried again.
  static const PrintTicketServices* services = []() -> const PrintTicketServices* {
    HMODULE module = LoadLibraryW(u"prntvpt.dll");
    if (!module) return nullptr;
    static PrintTicketServices s;
    // These functions are looked up by ordinal, not by name, so each number must stay paired with
    // the member whose signature it fills.
    s.open = reinterpret_cast<decltype(s.open)>(GetProcAddress(module, MAKEINTRESOURCEA(2)));
    s.close = reinterpret_cast<decltype(s.close)>(GetProcAddress(module, MAKEINTRESOURCEA(4)));
    s.merge = reinterpret_cast<decltype(s.merge)>(GetProcAddress(module, MAKEINTRESOURCEA(7)));
    s.toDevmode = reinterpret_cast<decltype(s.toDevmode)>(GetProcAddress(module, MAKEINTRESOURCEA(8)));
    s.release = reinterpret_cast<decltype(s.release)>(GetProcAddress(module, MAKEINTRESOURCEA(10)));
    // All five or none: a single missing entry point gives nullptr, so callers need to test the
    // table pointer and not its members.
    return s.open && s.close && s.merge && s.toDevmode && s.release ? &s : nullptr;
  }();
  return services;
}

CTicketServices::~CTicketServices() { ReleaseStreams(); }

void CTicketServices::ReleaseStreams() {
  for (auto& s : m_streams) s.Release();
  m_streamsCreated = false;
}

HRESULT CTicketServices::CreateStreams() {
  for (auto& s : m_streams) {
    // Streams left from an attempt that failed halfway are kept, and just the missing ones are
    // created on the next try.
    if (s) continue;
    HRESULT hr = CreateStreamOnHGlobal(nullptr, TRUE, &s);
    if (FAILED(hr)) {
      RIP_TRACE(QV_TRACE_ERROR, u"A ticket stream cannot be created (0x%08X)", static_cast<unsigned>(hr));
      return hr;
    }
  }
  m_streamsCreated = true;
  return S_OK;
}

HRESULT CTicketServices::LoadUserTicket() {
  const PrintTicketServices* pt = GetPrintTicketServices();
  std::u16string printer = m_owner ? m_owner->PrinterName() : u"";
  HRESULT hr = pt ? pt->open(printer.c_str(), 1, &m_provider) : HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND);
  if (FAILED(hr)) {
    // Cleared so that EnsureReady takes the provider as not open and tries again on the next
    // request.
    m_provider = nullptr;
    RIP_TRACE(QV_TRACE_ERROR, u"The PrintTicket provider of \"%s\" cannot be opened (0x%08X, error %u)",
              printer.c_str(), static_cast<unsigned>(hr), static_cast<unsigned>(GetLastError()));
    return hr;
  }
  // A run after the end-of-job close starts the base again, never appends.
  IStream* base = m_streams[0];
  hr = base ? Truncate(base) : E_POINTER;
  // Only a stream factory counts: the bag is shared by every filter of the job.
  CComVariant value;
  if (SUCCEEDED(hr)) {
    IPrintPipelinePropertyBag* bag = m_owner ? m_owner->PropertyBag() : nullptr;
    hr = bag ? bag->GetProperty(u"PerUserPrintTicket", &value) : E_POINTER;
  }
  CComQIPtr<IPrintReadStreamFactory> factory;
  if (SUCCEEDED(hr)) {
    if (value.vt == VT_UNKNOWN && value.punkVal) factory = value.punkVal;
    if (!factory) hr = E_NOINTERFACE;
  }
  CComPtr<IPrintReadStream> stream;
  if (SUCCEEDED(hr)) hr = factory->GetStream(&stream);
  if (SUCCEEDED(hr) && !stream) hr = E_POINTER;
  if (SUCCEEDED(hr)) {
    CComPtr<ISequentialStream> source;
    // Storing into the raw member takes over the new object without an AddRef; ordinary assignment
    // would add a second reference that nobody releases.
    source.p = new (std::nothrow) CXDSequentialReadStream(stream);
    if (!source) hr = E_OUTOFMEMORY;
    char buffer[1024];
    while (SUCCEEDED(hr)) {
      ULONG got = 0, written = 0;
      hr = source->Read(buffer, sizeof buffer, &got);
      // Zero bytes with a success code is the normal end of the ticket; hr stays successful and
      // the copy is committed below.
      if (FAILED(hr) || got == 0) break;
      hr = base->Write(buffer, got, &written);
      // A short write counts as a failure, since a ticket cut off in the middle must not become
      // the base of the later merges.
      if (SUCCEEDED(hr) && written != got) hr = STG_E_WRITEFAULT;
    }
    if (SUCCEEDED(hr)) hr = base->Commit(STGC_DEFAULT);
  }
  if (FAILED(hr)) {
    RIP_TRACE(QV_TRACE_ERROR, u"The user's PrintTicket cannot be read (0x%08X)", static_cast<unsigned>(hr));
    return hr;
  }
  RIP_TRACE(QV_TRACE_INFORMATION, u"The user's PrintTicket is loaded (%u bytes)",
            static_cast<unsigned>(SizeOf(base)));
  return S_OK;
}

// Readiness hangs on m_provider. CloseProvider clears it when the job scope ends, so the next
// merge or conversion opens a provider and reads the user's ticket again.
HRESULT CTicketServices::EnsureReady() {
  if (!m_streamsCreated) {
    HRESULT hr = CreateStreams();
    if (FAILED(hr)) return hr;
  }
  return m_provider ? S_OK : LoadUserTicket();
}

// Tickets form a chain in m_streams: slot 0 holds the user's ticket, and level n merges the
// capture onto slot n-1 and stores the result in slot n. Level 2, for example, reads slot 1 and
// fills slot 2, so level 1 has to be merged first or its base is empty and the call fails. The
// record returned reads slot n itself, not a copy, and its content lasts until that level is
// merged anew.
HRESULT CTicketServices::MergeTicket(XPSRIPStream* capture, int32_t level, XPSRIPStream** merged) {
  *merged = nullptr;
  // The device has let go of the capture: it is closed on every path.
  struct CaptureCloser {
    XPSRIPStream* record;
    ~CaptureCloser() { CloseRecord(record); }
  } closer{capture};
  if (FAILED(EnsureReady())) return E_FAIL;
  if (level < 1 || level > 3) {
    RIP_TRACE(QV_TRACE_ERROR, u"A ticket of level %d cannot be merged", level);
    return E_INVALIDARG;
  }
  IStream* base = m_streams[level - 1];
  IStream* result = m_streams[level];
  IStream* delta = IStreamOfRecord(capture);
  if (delta) delta->Commit(STGC_DEFAULT);
  ULONGLONG deltaSize = delta ? SizeOf(delta) : 0;
  if (SizeOf(base) == 0) {
    RIP_TRACE(QV_TRACE_ERROR, u"The base ticket of level %d is empty", level);
    return E_FAIL;
  }
  // The same base and delta as the level's last merge give its result again
  // (most pages carry no ticket of their own).
  std::string baseBytes = BytesOf(base), deltaBytes = deltaSize ? BytesOf(delta) : std::string();
  // The base is compared as well as the delta: a page without a ticket still needs a new merge
  // when the document ticket above it has changed.
  if (m_lastMerge[level].valid && m_lastMerge[level].base == baseBytes && m_lastMerge[level].delta == deltaBytes) {
    SeekTo(result, 0);
    *merged = CreateIStreamReader(result);
    return *merged ? S_OK : E_OUTOFMEMORY;
  }
  // The stored result is about to be cut to nothing, so the entry is dropped first and comes back
  // after a successful merge.
  m_lastMerge[level].valid = false;
  // BytesOf left both inputs at their ends; without rewinding, the merge would read nothing from
  // them.
  SeekTo(base, 0);
  if (delta) SeekTo(delta, 0);
  Truncate(result);
  BSTR error = nullptr;
  const PrintTicketServices* pt = GetPrintTicketServices();
  HRESULT hr = pt->merge(m_provider, base, deltaSize ? delta : nullptr, 2, result, &error);
  if (SUCCEEDED(hr)) m_lastMerge[level] = {true, std::move(baseBytes), std::move(deltaBytes)};
  // The first two codes are failures. 0x00040002 has its top bit clear, so it passes SUCCEEDED:
  // the resolved ticket is kept for reuse and returned like any other.
  if (hr == QV_HR(0x80040003))
    RIP_TRACE(QV_TRACE_ERROR, u"The base ticket of level %d is malformed", level);
  else if (hr == QV_HR(0x80040005))
    RIP_TRACE(QV_TRACE_ERROR, u"The ticket captured at level %d is malformed", level);
  else if (hr == QV_HR(0x00040002))
    RIP_TRACE(QV_TRACE_WARNING, u"Conflicts of the level %d ticket were resolved", level);
  result->Commit(STGC_DEFAULT);
  if (error) {
    RIP_TRACE(QV_TRACE_ERROR, u"Merge of level %d: %s", level, error);
    SysFreeString(error);
  }
  if (SUCCEEDED(hr)) {
    SeekTo(result, 0);
    *merged = CreateIStreamReader(result);
    if (!*merged) hr = E_OUTOFMEMORY;
  }
  RIP_TRACE(SUCCEEDED(hr) ? QV_TRACE_INFORMATION : QV_TRACE_ERROR, u"Ticket of level %d merged (0x%08X)", level,
            static_cast<unsigned>(hr));
  return hr;
}

HRESULT CTicketServices::ConvertToDevmode(XPSRIPStream* ticket, XPSRIPStream** devmode) {
  *devmode = nullptr;
  if (FAILED(EnsureReady())) return E_FAIL;
  IStream* source = IStreamOfRecord(ticket);
  if (!source) return E_POINTER;
  // The ticket of the last conversion gives its DEVMODE again.
  std::string ticketBytes = BytesOf(source);
  SeekTo(source, 0);
  const PrintTicketServices* pt = GetPrintTicketServices();
  ULONG size = 0;
  DEVMODEW* converted = nullptr;
  BSTR error = nullptr;
  // An empty m_lastDevmode means there is nothing to reuse, even if the remembered ticket text
  // still matches after a failed conversion.
  bool again = !m_lastDevmode.empty() && ticketBytes == m_lastDevmodeTicket;
  HRESULT hr = again ? S_OK : pt->toDevmode(m_provider, source, 0, 2, &size, &converted, &error);
  if (error) {
    RIP_TRACE(QV_TRACE_ERROR, u"DEVMODE conversion: %s", error);
    SysFreeString(error);
  }
  if (SUCCEEDED(hr) && converted) {
    m_lastDevmodeTicket = std::move(ticketBytes);
    // Copied before the provider's buffer is released, so later calls with the same ticket can be
    // served from these bytes.
    m_lastDevmode.assign(reinterpret_cast<const char*>(converted), size);
    pt->release(converted);
    converted = nullptr;
  } else if (!again) {
    m_lastDevmode.clear();
  }
  if (SUCCEEDED(hr) && !m_lastDevmode.empty()) {
    // Taken from the kept copy because size is still 0 when the conversion was skipped.
    size = static_cast<ULONG>(m_lastDevmode.size());
    CComPtr<IStream> stream;
    hr = CreateStreamOnHGlobal(nullptr, TRUE, &stream);
    // The record adds its own reference, so the stream outlives the local pointer. From here the
    // record either goes to the caller or is closed on failure.
    XPSRIPStream* record = SUCCEEDED(hr) ? CreateIStreamReader(stream) : nullptr;
    if (SUCCEEDED(hr) && !record) hr = E_OUTOFMEMORY;
    ULONG written = 0;
    if (SUCCEEDED(hr)) hr = Truncate(stream);
    if (SUCCEEDED(hr)) hr = stream->Write(m_lastDevmode.data(), size, &written);
    if (SUCCEEDED(hr) && written != size) hr = STG_E_WRITEFAULT;
    if (SUCCEEDED(hr)) hr = SeekTo(stream, 0);
    if (SUCCEEDED(hr)) stream->Commit(STGC_DEFAULT);
    if (SUCCEEDED(hr))
      *devmode = record;
    else
      CloseRecord(record);
  } else if (SUCCEEDED(hr)) {
    hr = E_FAIL;  // a conversion without a DEVMODE
  }
  if (FAILED(hr)) RIP_TRACE(QV_TRACE_ERROR, u"The ticket gives no DEVMODE (0x%08X)", static_cast<unsigned>(hr));
  return hr;
}

HRESULT CTicketServices::CloseProvider() {
  HRESULT hr = S_OK;
  if (m_provider) {
    const PrintTicketServices* pt = GetPrintTicketServices();
    hr = pt ? pt->close(m_provider) : E_HANDLE;
    if (FAILED(hr))
      RIP_TRACE(QV_TRACE_ERROR, u"The PrintTicket provider cannot be closed (0x%08X, error %u)",
                static_cast<unsigned>(hr), static_cast<unsigned>(GetLastError()));
  }
  // Cleared even if closing failed, so the same handle is not closed twice.
  m_provider = nullptr;
  return hr;
}

HRESULT CTicketServices::OnScope(int32_t level, int32_t isStart) {
  if (!isStart) {
    // Just the end of the job closes the provider; it stays open across document and page ends
    // because later merges still need it.
    if (level == 1) CloseProvider();
    return S_OK;
  }
  static const char16_t* const kNames[] = {u"Job", u"Document", u"Page"};
  if (level < 1 || level > 3) {
    RIP_TRACE(QV_TRACE_ERROR, u"A scope of level %d started", level);
    return E_INVALIDARG;
  }
  RIP_TRACE(QV_TRACE_INFORMATION, u"%s started", kNames[level - 1]);
  return m_owner ? m_owner->ReportProgressByScope(kNames[level - 1]) : S_OK;
}

XPSRIPStream* CTicketServices::TicketBeginCapture(void*) {
  CComPtr<IStream> stream;
  if (FAILED(CreateStreamOnHGlobal(nullptr, TRUE, &stream))) return nullptr;
  // The record keeps the new stream alive after the local pointer goes. It comes back as the
  // capture in TicketFetch, which closes it.
  return CreateIStreamWriter(stream);
}

XPSRIPStream* CTicketServices::TicketFetch(void* context, XPSRIPStream* capture, int32_t level) {
  auto* services = static_cast<CTicketServices*>(context);
  if (!services) {
    // MergeTicket, which otherwise closes the capture, is not reached here.
    CloseRecord(capture);
    return nullptr;
  }
  XPSRIPStream* merged = nullptr;
  return SUCCEEDED(services->MergeTicket(capture, level, &merged)) ? merged : nullptr;
}

XPSRIPStream* CTicketServices::TicketGetDevmode(void* context, XPSRIPStream* ticket) {
  auto* services = static_cast<CTicketServices*>(context);
  XPSRIPStream* devmode = nullptr;
  return services && SUCCEEDED(services->ConvertToDevmode(ticket, &devmode)) ? devmode : nullptr;
}

void CTicketServices::TicketNotifyScope(void* context, int32_t level, int32_t isStart) {
  if (auto* services = static_cast<CTicketServices*>(context)) services->OnScope(level, isStart);
}

void GetTicketProvider(CTicketServices* services, XPSRIPTicketProvider* record) {
  *record = XPSRIPTicketProvider{CTicketServices::TicketBeginCapture, CTicketServices::TicketFetch,
                                 CTicketServices::TicketGetDevmode, services, CTicketServices::TicketNotifyScope};
}

// ---- Monitor --------------------------------------------------------------------------------

namespace {

// Holds the unfinished line between calls, with one place beyond 1024 for the terminator. There is
// no lock, so output has to arrive on one thread at a time.
char g_line[1025];
uint32_t g_lineLength = 0;
char16_t g_wideLine[1025];

void FlushMonitorLine() {
  if (g_lineLength == 0) return;
  g_line[g_lineLength] = '\0';
  int n = MultiByteToWideChar(CP_ACP, 0, g_line, static_cast<int>(g_lineLength), g_wideLine, 1024);
  // The length passed above leaves out the terminator, so the converted text has none and gets it
  // here. A failed conversion gives 0 and traces an empty line.
  g_wideLine[n > 0 ? n : 0] = 0;
  RIP_TRACE(QV_TRACE_INFORMATION, u"%s", g_wideLine);
  g_lineLength = 0;
}

}  // namespace

// Gathers text until a newline or 1024 bytes, whichever comes first. "abc" followed by "de\n" in a
// second call is traced as one line; text without a newline stays pending.
void RipMonitorOutput(int32_t length, const char* text) {
  if (!text || length <= 0) return;
  int32_t i = 0;
  // A UTF-8 byte order mark at the start of a call is skipped and does not reach the trace.
  if (length > 2 && std::memcmp(text, "\xEF\xBB\xBF", 3) == 0) i = 3;
  for (; i < length; ++i) {
    g_line[g_lineLength++] = text[i];
    if (text[i] == '\n' || g_lineLength == 1024) FlushMonitorLine();
  }
}

// Counts the bytes still waiting for a newline; 0 means nothing is pending.
uint32_t MonitorLineLength() { return g_lineLength; }
