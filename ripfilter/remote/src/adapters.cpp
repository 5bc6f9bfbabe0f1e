// The adapters that turn the pipeline's objects into the remote filter
// interfaces for a host, and the package server of a package job.
#include <cstring>
#include <new>

#include "ripremote/ripremote.h"
#include "win32/windows.h"

namespace {

// QueryInterface of an adapter: IUnknown and the one interface it exposes.
template <class I>
HRESULT AnswerOnly(I* self, REFIID riid, void** ppv) {
  // COM has a separate answer for a missing out pointer: E_POINTER, with nothing written. In the
  // other cases *ppv is set, to the adapter or to null.
  if (!ppv) return E_POINTER;
  if (riid == IID_IUnknown || riid == QvIidOf<I>::value) {
    *ppv = self;
    // The reference belongs to the caller, who gives it back with Release.
    self->AddRef();
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

}  // namespace

// The three IUnknown methods are the same for each adapter, so the macro defines them from the
// class and its one interface. Release keeps the decremented count in a local because m_cRef is
// gone once delete this has run.
#define QV_ADAPTER_UNKNOWN(Class, Interface)                                                                  \
  STDMETHODIMP Class::QueryInterface(REFIID riid, void** ppv) {                                               \
    return AnswerOnly<Interface>(this, riid, ppv);                                                            \
  }                                                                                                           \
  STDMETHODIMP_(ULONG) Class::AddRef() { return static_cast<ULONG>(InterlockedIncrement(&m_cRef)); }           \
  STDMETHODIMP_(ULONG) Class::Release() {                                                                     \
    LONG n = InterlockedDecrement(&m_cRef);                                                                   \
    if (n == 0) delete this;                                                                                  \
    return static_cast<ULONG>(n);                                                                             \
  }

// The job's stream class is not in this list: it writes out its own IUnknown methods further down.
QV_ADAPTER_UNKNOWN(CSequentialStreamOnPrintWriteStream, ISequentialStream)
QV_ADAPTER_UNKNOWN(CRemotePropertiesOnBag, IRemoteProperties)
QV_ADAPTER_UNKNOWN(CRipEventsOnProgressReport, IRIPEventCallbacks)
QV_ADAPTER_UNKNOWN(CPackageStreamManagerServer, IPackageStreamManager)

// ---- Output, properties, progress ---------------------------------------------------------------

CSequentialStreamOnPrintWriteStream::~CSequentialStreamOnPrintWriteStream() {
  // The pipeline's write stream is closed also when the proxy closed it.
  if (m_stream) m_stream->Close();
}

// The count in written and the result come straight from the pipeline's stream, so a short write
// reaches the host as it happened.
STDMETHODIMP CSequentialStreamOnPrintWriteStream::Write(const void* data, ULONG count, ULONG* written) {
  return m_stream->WriteBytes(data, count, written);
}

STDMETHODIMP CRemotePropertiesOnBag::AddProperty(LPCWSTR name, const VARIANT* value) {
  return m_bag->AddProperty(name, value);
}

STDMETHODIMP CRemotePropertiesOnBag::GetProperty(LPCWSTR name, VARIANT* value) {
  return m_bag->GetProperty(name, value);
}

// Both answers are success codes, so a caller has to compare with S_FALSE to learn that the
// property was deleted; SUCCEEDED is true either way.
STDMETHODIMP CRemotePropertiesOnBag::DeleteProperty(LPCWSTR name) {
  // TRUE travels as 1 (S_FALSE), FALSE as 0 (S_OK).
  return m_bag->DeleteProperty(name) ? S_FALSE : S_OK;
}

// Event codes and consumption values count in opposite directions, so the code is subtracted from
// 2: code 1 stays 1, and a code one higher gives a value one lower. The range check comes first
// because the cast would accept any number. The VARIANT is not read.
STDMETHODIMP CRipEventsOnProgressReport::OnEvent(LONG eventCode, VARIANT*) {
  if (eventCode < RIPEventPage || eventCode > RIPEventJob) return E_INVALIDARG;
  return m_report->ReportProgress(static_cast<EXpsJobConsumption>(2 - eventCode));
}

// ---- The job's stream -------------------------------------------------------------------------

STDMETHODIMP CStreamOnPrintReadStream::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IUnknown || riid == IID_IStream) {
    *ppv = static_cast<IStream*>(this);
    AddRef();
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) CStreamOnPrintReadStream::AddRef() { return static_cast<ULONG>(InterlockedIncrement(&m_cRef)); }

// The count returned is the local copy, since the object may already be deleted when the return
// runs.
STDMETHODIMP_(ULONG) CStreamOnPrintReadStream::Release() {
  LONG n = InterlockedDecrement(&m_cRef);
  if (n == 0) delete this;
  return static_cast<ULONG>(n);
}

// IStream has no place for an end-of-file flag, so the pipeline's flag ends in a local. The reader
// learns of the end from the count in read and from the result.
STDMETHODIMP CStreamOnPrintReadStream::Read(void* buffer, ULONG count, ULONG* read) {
  BOOL endOfFile = FALSE;
  return m_stream->ReadBytes(buffer, count, read, &endOfFile);
}

// IStream lets the caller pass null for the position. The null is passed on to the pipeline's
// stream, and otherwise the new position goes through a local, so the caller's variable changes
// only on success.
STDMETHODIMP CStreamOnPrintReadStream::Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* position) {
  ULONGLONG now = 0;
  HRESULT hr = m_stream->Seek(move.QuadPart, origin, position ? &now : nullptr);
  if (SUCCEEDED(hr) && position) position->QuadPart = now;
  return hr;
}

// ---- The package server -------------------------------------------------------------------------

namespace {

// Copies n characters and adds the terminator, which n does not include: 3 characters take (3 + 1)
// * 2 = 8 bytes. With n of 0 the result is an empty string, not null; null means that memory ran
// out. The caller frees the copy with CoTaskMemFree.
LPWSTR TaskCopy(const char16_t* text, size_t n) {
  auto* copy = static_cast<LPWSTR>(CoTaskMemAlloc((n + 1) * sizeof(char16_t)));
  if (copy) {
    std::memcpy(copy, text, n * sizeof(char16_t));
    copy[n] = 0;
  }
  return copy;
}

// Walks the page's parts twice: once to count them for a single array, then after Reset to fill
// it. A page without parts gives a list with count 0 and null items. On failure everything
// allocated here is freed and *out stays null.
HRESULT BuildResourceList(IFixedPage* page, RemoteResourceList** out) {
  *out = nullptr;
  auto* list = static_cast<RemoteResourceList*>(CoTaskMemAlloc(sizeof(RemoteResourceList)));
  if (!list) return E_OUTOFMEMORY;
  *list = RemoteResourceList{};
  CComPtr<IXpsPartIterator> parts;
  HRESULT hr = page->GetXpsPartIterator(&parts);
  uint32_t counted = 0;
  if (SUCCEEDED(hr) && parts) {
    for (; !parts->IsDone(); parts->Next()) ++counted;
    parts->Reset();
  }
  if (SUCCEEDED(hr) && counted) {
    // The zeroed array lets the clean-up below free an item that got only one of its two strings.
    list->items = static_cast<RemoteResource*>(CoTaskMemAlloc(counted * sizeof(RemoteResource)));
    if (!list->items) hr = E_OUTOFMEMORY;
    else
      std::memset(list->items, 0, counted * sizeof(RemoteResource));
  }
  uint32_t filled = 0;
  // The bound on filled keeps the second pass inside the array even if the iterator yields more
  // parts than it did when counting.
  for (; SUCCEEDED(hr) && parts && !parts->IsDone() && filled < counted; parts->Next()) {
    BSTR uri = nullptr;
    CComPtr<IUnknown> part;
    hr = parts->Current(&uri, &part);
    if (SUCCEEDED(hr)) {
      char16_t type[260];
      GetPartContentType(part, type);
      RemoteResource& item = list->items[filled];
      // A BSTR carries its own length, so SysStringLen is used instead of a search for the
      // terminator. A null name becomes an empty string.
      item.uri = TaskCopy(uri ? uri : u"", uri ? SysStringLen(uri) : 0);
      item.contentType = TaskCopy(type, std::char_traits<char16_t>::length(type));
      if (!item.uri || !item.contentType) hr = E_OUTOFMEMORY;
      // The item is counted even when one of its copies failed; the clean-up stops at filled and
      // would otherwise leak the string that did succeed.
      ++filled;
    }
    // Runs for a failed Current as well; SysFreeString accepts null.
    SysFreeString(uri);
  }
  // Items left unfilled (the iterator ended early) stay empty strings' room:
  // the list counts only what was filled.
  list->count = filled;
  if (FAILED(hr)) {
    // items is null when its own allocation failed or there was nothing to allocate.
    for (uint32_t i = 0; list->items && i < filled; ++i) {
      CoTaskMemFree(list->items[i].uri);
      CoTaskMemFree(list->items[i].contentType);
    }
    CoTaskMemFree(list->items);
    CoTaskMemFree(list);
    return hr;
  }
  *out = list;
  return S_OK;
}

}  // namespace

// Builds the tree in a local and hands it over only when complete, so on failure the caller holds
// an empty structure and has nothing to free. A package without documents, or a document without
// pages, is refused with E_FAIL.
HRESULT BuildRemotePackage(CXpsPackageWalker* walker, RemotePackage* package) {
  *package = RemotePackage{};
  RemotePackage built{};
  built.hasJobTicket = walker->HasJobTicket() ? 1 : 0;
  const size_t documents = walker->DocumentCount();
  if (documents == 0) return E_FAIL;
  built.documents = static_cast<RemoteDocument*>(CoTaskMemAlloc(documents * sizeof(RemoteDocument)));
  if (!built.documents) return E_OUTOFMEMORY;
  // Documents not reached yet must hold null pointers, because documentCount is set to the full
  // number before the loop and FreeRemotePackage may be given a half-built tree.
  std::memset(built.documents, 0, documents * sizeof(RemoteDocument));
  built.documentCount = static_cast<uint32_t>(documents);
  HRESULT hr = S_OK;
  for (size_t d = 0; SUCCEEDED(hr) && d < documents; ++d) {
    RemoteDocument& document = built.documents[d];
    document.hasDocumentTicket = walker->DocumentHasTicket(d) ? 1 : 0;
    const size_t pages = walker->PageCount(d);
    if (pages == 0) {
      hr = E_FAIL;
      break;
    }
    document.pages = static_cast<RemotePage*>(CoTaskMemAlloc(pages * sizeof(RemotePage)));
    if (!document.pages) {
      hr = E_OUTOFMEMORY;
      break;
    }
    // Zeroed for the same reason as the documents: pageCount already covers pages whose resource
    // lists are still to come.
    std::memset(document.pages, 0, pages * sizeof(RemotePage));
    document.pageCount = static_cast<uint32_t>(pages);
    for (size_t p = 0; SUCCEEDED(hr) && p < pages; ++p) {
      hr = BuildResourceList(walker->Page(d, p), &document.pages[p].resources);
      document.pages[p].hasPageTicket = walker->PageHasTicket(d, p) ? 1 : 0;
    }
  }
  if (FAILED(hr)) {
    FreeRemotePackage(&built);
    return hr;
  }
  *package = built;
  return S_OK;
}

// Taking the lock makes this wait for a request in progress. Once it returns, later requests get
// E_UNEXPECTED and the owner can delete the walker.
void CPackageStreamManagerServer::Detach() {
  std::lock_guard<std::mutex> hold(m_lock);
  m_walker = nullptr;
}

STDMETHODIMP CPackageStreamManagerServer::GetStructure(RemotePackage* package) {
  if (!package) return E_POINTER;
  // Held for the whole build, because the walker must not be deleted while its pages are being
  // read.
  std::lock_guard<std::mutex> hold(m_lock);
  if (!m_walker) {
    *package = RemotePackage{};
    return E_UNEXPECTED;
  }
  HRESULT hr = BuildRemotePackage(m_walker, package);
  if (FAILED(hr))
    RIP_TRACE(QV_TRACE_ERROR, u"The package's structure cannot be served (0x%08X)", static_cast<unsigned>(hr));
  return hr;
}

STDMETHODIMP CPackageStreamManagerServer::GetPartStream(LONG documentIndex, LONG pageIndex, LONG kind, LPCWSTR uri,
                                                        IStream** stream) {
  if (!stream) return E_POINTER;
  *stream = nullptr;
  // The kinds form one continuous range, from the job ticket to the general URI.
  if (kind < XPSRIP_PART_JOB_TICKET || kind > XPSRIP_PART_GENERAL_URI) return E_INVALIDARG;
  std::lock_guard<std::mutex> hold(m_lock);
  if (!m_walker) return E_UNEXPECTED;
  CComPtr<IPrintReadStream> part;
  // The uri counts only for the general kind. For the other kinds, or when it is null, the walker
  // gets an empty string.
  HRESULT hr = m_walker->GetPartStream(documentIndex, pageIndex, kind,
                                       kind == XPSRIP_PART_GENERAL_URI && uri ? std::u16string(uri) : std::u16string(),
                                       &part);
  if (FAILED(hr)) return hr;
  // A success without a stream is turned into an error, so the wrapper below is never built around
  // null.
  if (!part) return E_POINTER;
  *stream = new (std::nothrow) CStreamOnPrintReadStream(part);
  return *stream ? S_OK : E_OUTOFMEMORY;
}
