// The package sources: the walker over the pipeline's parts, the remote
// source over IPackageStreamManager, the package description they give the
// RIP, and the read stream over an IStream that carries the remote parts.
#include <cstdlib>
#include <cstring>
#include <new>

#include "ripfilter/remote.h"
#include "ripfilter/ripfilter.h"
#include "win32/windows.h"

// ---- Content types and names --------------------------------------------------------------

HRESULT GetPartContentType(IUnknown* part, char16_t (&buffer)[260]) {
  // Emptied first, so that a null part or a failed property query leaves a valid empty string.
  buffer[0] = 0;
  auto put = [&](const char16_t* text, size_t n) {
    // Longer text is cut to 259 characters, which leaves the last element for the terminator.
    if (n > 259) n = 259;
    std::memcpy(buffer, text, n * sizeof(char16_t));
    buffer[n] = 0;
  };
  auto fixed = [&](const char16_t* text) { put(text, std::char_traits<char16_t>::length(text)); };
  // Takes ownership of the string and frees it; a null one leaves the buffer as it was.
  auto bstr = [&](BSTR text) {
    if (text) put(text, SysStringLen(text));
    SysFreeString(text);
  };
  if (!part) return E_POINTER;
  // The part's kind is found by asking for one interface after another, and the first that answers
  // decides. A part that answers to none of them is described as plain text.
  if (CComQIPtr<IFixedDocumentSequence>(part))
    fixed(u"application/vnd.ms-package.xps-fixeddocumentsequence+xml");
  else if (CComQIPtr<IFixedDocument>(part))
    fixed(u"application/vnd.ms-package.xps-fixeddocument+xml");
  else if (CComQIPtr<IFixedPage>(part))
    fixed(u"application/vnd.ms-package.xps-fixedpage+xml");
  else if (CComQIPtr<IPartPrintTicket>(part))
    fixed(u"application/vnd.ms-printing.printticket+xml");
  else if (CComQIPtr<IPartColorProfile>(part))
    fixed(u"application/vnd.ms-color.iccprofile");
  else if (CComQIPtr<IPartResourceDictionary>(part))
    fixed(u"application/vnd.ms-package.xps-resourcedictionary+xml");
  else if (CComQIPtr<IPartImage> image(part); image) {
    // An image names its own type. If the query fails the type stays empty, and the function still
    // returns S_OK.
    BSTR type = nullptr;
    if (SUCCEEDED(image->GetImageProperties(&type))) bstr(type);
  } else if (CComQIPtr<IPartFont>(part))
    fixed(u"application/vnd.ms-opentype");
  else if (CComQIPtr<IPartThumbnail> thumbnail(part); thumbnail) {
    BSTR type = nullptr;
    if (SUCCEEDED(thumbnail->GetThumbnailProperties(&type))) bstr(type);
  } else
    fixed(u"text/plain");
  return S_OK;
}

// The copy comes from malloc and must be freed with std::free, as the package description does.
// Null means no text, no room or no memory.
char* DuplicateAsUtf8(const char16_t* wide) {
  if (!wide) return nullptr;
  char buffer[1024];
  // With length -1 the count includes the terminator, so copying n bytes copies a complete string.
  int n = WideCharToMultiByte(CP_UTF8, 0, wide, -1, buffer, sizeof buffer, nullptr, nullptr);
  if (n <= 0) return nullptr;  // does not convert, or longer than 1023 bytes
  char* copy = static_cast<char*>(std::malloc(static_cast<size_t>(n)));
  if (copy) std::memcpy(copy, buffer, static_cast<size_t>(n));
  return copy;
}

// ---- The description ------------------------------------------------------------------------

namespace {

void FreeXPSRIPPage(XPSRIPPage* page) {
  if (XPSRIPResourceList* list = page->resources) {
    // count covers only entries whose two strings are both in place, so a list abandoned halfway
    // is freed correctly too.
    for (int32_t i = 0; i < list->count; ++i) {
      std::free(const_cast<char*>(list->items[i].uri));
      std::free(const_cast<char*>(list->items[i].contentType));
    }
    std::free(list->items);
    std::free(list);
  }
  page->resources = nullptr;
}

void FreeXPSRIPDocument(XPSRIPDocument* document) {
  // Pages that were never filled have a null list, since the array comes zeroed from calloc.
  for (uint32_t p = 0; document->pages && p < document->pageCount; ++p) FreeXPSRIPPage(&document->pages[p]);
  std::free(document->pages);
  document->pages = nullptr;
  document->pageCount = 0;
}

}  // namespace

// Frees a complete or a partly built description and resets it, so a second call finds nothing to
// free.
void FreeXPSRIPPackage(XPSRIPPackage* package) {
  if (!package) return;
  for (uint32_t d = 0; package->documents && d < package->documentCount; ++d)
    FreeXPSRIPDocument(&package->documents[d]);
  std::free(package->documents);
  *package = XPSRIPPackage{};
}

// ---- CXpsPackageWalker --------------------------------------------------------------------

HRESULT CXpsPackageWalker::Walk() {
  // Pulls parts until the provider returns none, which is the normal end. The first error stops
  // the walk, and the nodes gathered so far stay in the walker.
  for (;;) {
    CComPtr<IUnknown> part;
    HRESULT hr = m_provider->GetXpsPart(&part);
    if (FAILED(hr)) return hr;
    if (!part) return S_OK;
    hr = Dispatch(part);
    if (FAILED(hr)) return hr;
  }
}

// Sorts a part into the tree of documents and pages. The tree rests on the order of arrival: a
// page belongs to the document that came last before it.
HRESULT CXpsPackageWalker::Dispatch(IUnknown* part) {
  // Separates three outcomes: S_OK for a match, S_FALSE for a part of another kind, and a failure
  // code for a real error, which ends the walk.
  auto query = [&](REFIID iid, IUnknown** out) {
    HRESULT hr = part->QueryInterface(iid, reinterpret_cast<void**>(out));
    return hr == E_NOINTERFACE ? S_FALSE : hr;
  };
  CComPtr<IUnknown> found;
  HRESULT hr = query(IID_IXpsDocument, &found);
  // The document part itself is recognised and passed over, as the description takes nothing from
  // it.
  if (hr != S_FALSE) return FAILED(hr) ? hr : S_OK;
  hr = query(IID_IFixedDocumentSequence, &found);
  if (FAILED(hr)) return hr;
  if (hr == S_OK) {
    m_sequence.Release();
    // Detach hands over the reference that the query added, so no further AddRef is made. The cast
    // holds because exactly this interface was asked for.
    m_sequence.p = static_cast<IFixedDocumentSequence*>(found.Detach());
    CComPtr<IPartPrintTicket> ticket;
    // A sequence without a ticket is normal: m_jobTicket is then left alone, and no error is
    // returned.
    if (SUCCEEDED(m_sequence->GetPrintTicket(&ticket)) && ticket) m_jobTicket = ticket;
    return S_OK;
  }
  hr = query(IID_IFixedDocument, &found);
  if (FAILED(hr)) return hr;
  if (hr == S_OK) {
    DocumentNode node;
    node.document.p = static_cast<IFixedDocument*>(found.Detach());
    // A ticket that cannot be had counts as absent, and GetStructure reports the document without
    // one.
    if (FAILED(node.document->GetPrintTicket(&node.ticket))) node.ticket.Release();
    // push_back may throw when memory runs out; the exception is turned into an HRESULT, which is
    // how Walk learns of failures.
    try {
      m_documents.push_back(std::move(node));
    } catch (...) {
      return E_OUTOFMEMORY;
    }
    return S_OK;
  }
  hr = query(IID_IFixedPage, &found);
  if (FAILED(hr)) return hr;
  if (hr == S_OK) {
    if (m_documents.empty()) return E_NOT_FOUND;  // a page before any document
    PageNode node;
    node.page.p = static_cast<IFixedPage*>(found.Detach());
    if (FAILED(node.page->GetPrintTicket(&node.ticket))) node.ticket.Release();
    try {
      m_documents.back().pages.push_back(std::move(node));
    } catch (...) {
      return E_OUTOFMEMORY;
    }
  }
  // Parts of other kinds are ignored. Resources are found later through their page.
  return S_OK;
}

// The checks follow the depth of the part: a job ticket needs no index, a document ticket only the
// document's, the rest both. So the page index is not looked at for a document ticket.
HRESULT CXpsPackageWalker::GetPartStream(int32_t documentIndex, int32_t pageIndex, int32_t kind,
                                         const std::u16string& uri, IPrintReadStream** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (kind == XPSRIP_PART_JOB_TICKET) return m_jobTicket ? m_jobTicket->GetStream(out) : E_NOT_FOUND;
  // The sign is tested before the cast, because a negative index would become a huge unsigned
  // number.
  if (documentIndex < 0 || static_cast<size_t>(documentIndex) >= m_documents.size()) return E_NOT_FOUND;
  const DocumentNode& document = m_documents[static_cast<size_t>(documentIndex)];
  if (kind == XPSRIP_PART_DOCUMENT_TICKET) return document.ticket ? document.ticket->GetStream(out) : E_NOT_FOUND;
  if (pageIndex < 0 || static_cast<size_t>(pageIndex) >= document.pages.size()) return E_NOT_FOUND;
  const PageNode& page = document.pages[static_cast<size_t>(pageIndex)];
  switch (kind) {
    case XPSRIP_PART_PAGE_TICKET:
      return page.ticket ? page.ticket->GetStream(out) : E_NOT_FOUND;
    case XPSRIP_PART_PAGE_MARKUP:
      return page.page->GetStream(out);
    case XPSRIP_PART_GENERAL_URI: {
      CComPtr<IUnknown> part;
      // The name is looked up among the parts of this page, so the RIP has to ask with the page
      // that uses the resource.
      HRESULT hr = page.page->GetPagePart(uri.c_str(), &part);
      if (FAILED(hr)) return hr;
      CComQIPtr<IPartBase> base(part);
      return base ? base->GetStream(out) : E_NOINTERFACE;
    }
    default:
      return E_INVALIDARG;
  }
}

// Lists a page's resources in *out. On failure the unfinished list stays there, and GetStructure
// frees it with the rest of the description.
HRESULT CXpsPackageWalker::PageResources(IFixedPage* page, XPSRIPResourceList** out) {
  *out = static_cast<XPSRIPResourceList*>(std::calloc(1, sizeof(XPSRIPResourceList)));
  if (!*out) return E_OUTOFMEMORY;
  XPSRIPResourceList* list = *out;
  CComPtr<IXpsPartIterator> parts;
  HRESULT hr = page->GetXpsPartIterator(&parts);
  if (FAILED(hr)) return hr;
  // The allocated size of items, against the used size in count. It goes 8, 16, 32, so the ninth
  // resource makes it grow to 16.
  int32_t room = 0;
  for (; parts && !parts->IsDone(); parts->Next()) {
    BSTR uri = nullptr;
    CComPtr<IUnknown> part;
    // A description that cannot be completed fails: no resource goes missing.
    hr = parts->Current(&uri, &part);
    if (FAILED(hr)) {
      SysFreeString(uri);
      return hr;
    }
    char16_t type[260];
    GetPartContentType(part, type);
    char* uri8 = DuplicateAsUtf8(uri);
    char* type8 = DuplicateAsUtf8(type);
    SysFreeString(uri);
    // Either string may have succeeded, so both are freed. Freeing null does nothing.
    if (!uri8 || !type8) {  // a name that does not fit is left out
      std::free(uri8);
      std::free(type8);
      continue;
    }
    if (list->count == room) {
      int32_t grown = room ? room * 2 : 8;
      // The result is kept apart until it is checked: if realloc fails, list->items still points
      // to the old block, which has to be freed later. The first call, with a null pointer,
      // allocates.
      auto* items = static_cast<XPSRIPResource*>(std::realloc(list->items, sizeof(XPSRIPResource) * grown));
      if (!items) {
        std::free(uri8);
        std::free(type8);
        return E_OUTOFMEMORY;
      }
      list->items = items;
      room = grown;
    }
    // The list owns both strings from here on.
    list->items[list->count++] = XPSRIPResource{uri8, type8};
  }
  return S_OK;
}

// Builds the description of the whole package from the nodes that Walk gathered. The caller owns
// the result and frees it with FreeXPSRIPPackage; after a failure it is empty.
HRESULT CXpsPackageWalker::GetStructure(XPSRIPPackage* package) {
  *package = XPSRIPPackage{};
  HRESULT hr = S_OK;
  package->hasJobTicket = m_jobTicket ? 1 : 0;
  if (!m_documents.empty()) {
    package->documents = static_cast<XPSRIPDocument*>(std::calloc(m_documents.size(), sizeof(XPSRIPDocument)));
    // The count is set only once the array exists, so the cleanup below never walks a null array.
    if (!package->documents) hr = E_OUTOFMEMORY;
    else
      package->documentCount = static_cast<uint32_t>(m_documents.size());
  }
  for (size_t d = 0; SUCCEEDED(hr) && d < m_documents.size(); ++d) {
    const DocumentNode& node = m_documents[d];
    XPSRIPDocument& document = package->documents[d];
    document.hasDocumentTicket = node.ticket ? 1 : 0;
    if (!node.pages.empty()) {
      document.pages = static_cast<XPSRIPPage*>(std::calloc(node.pages.size(), sizeof(XPSRIPPage)));
      if (!document.pages) {
        hr = E_OUTOFMEMORY;
        // Leaves the loop for the common cleanup, where the documents done so far are freed.
        break;
      }
      document.pageCount = static_cast<uint32_t>(node.pages.size());
    }
    for (size_t p = 0; SUCCEEDED(hr) && p < node.pages.size(); ++p) {
      document.pages[p].hasPageTicket = node.pages[p].ticket ? 1 : 0;
      // Each page gets a list, even if it has no resources; count is then 0 and items null.
      hr = PageResources(node.pages[p].page, &document.pages[p].resources);
    }
  }
  if (FAILED(hr)) {
    RIP_TRACE(QV_TRACE_ERROR, u"The package description cannot be made (0x%08X)", static_cast<unsigned>(hr));
    FreeXPSRIPPackage(package);
  }
  return hr;
}


// ---- The remote package ---------------------------------------------------------------------

void FreeRemotePackage(RemotePackage* package) {
  // The remote structure comes from the COM task allocator, so it must go back through
  // CoTaskMemFree, not free. Null pointers at each level are passed over, which lets it clean up
  // partly consumed packages.
  if (!package) return;
  for (uint32_t d = 0; package->documents && d < package->documentCount; ++d) {
    RemoteDocument& document = package->documents[d];
    for (uint32_t p = 0; document.pages && p < document.pageCount; ++p) {
      if (RemoteResourceList* list = document.pages[p].resources) {
        for (uint32_t i = 0; list->items && i < list->count; ++i) {
          CoTaskMemFree(list->items[i].uri);
          CoTaskMemFree(list->items[i].contentType);
        }
        CoTaskMemFree(list->items);
        CoTaskMemFree(list);
      }
    }
    CoTaskMemFree(document.pages);
  }
  CoTaskMemFree(package->documents);
  *package = RemotePackage{};
}

// Turns one remote page into the RIP's form and consumes its resource list, on success and on
// failure alike.
HRESULT ConvertRemotePage(RemotePage* remote, XPSRIPPage* page) {
  page->hasPageTicket = remote->hasPageTicket ? 1 : 0;
  page->resources = static_cast<XPSRIPResourceList*>(std::calloc(1, sizeof(XPSRIPResourceList)));
  RemoteResourceList* list = remote->resources;
  // Detached at once, so that the later FreeRemotePackage does not free this list a second time.
  remote->resources = nullptr;
  // A list without an item array counts as empty, whatever its count says.
  uint32_t count = list && list->items ? list->count : 0;
  HRESULT hr = page->resources ? S_OK : E_OUTOFMEMORY;
  if (SUCCEEDED(hr) && count) {
    page->resources->items = static_cast<XPSRIPResource*>(std::calloc(count, sizeof(XPSRIPResource)));
    if (!page->resources->items) hr = E_OUTOFMEMORY;
  }
  // Runs through all items even after an error, because each one's remote strings still have to be
  // freed; hr only stops the copying.
  for (uint32_t i = 0; i < count; ++i) {
    RemoteResource& item = list->items[i];
    char* uri = SUCCEEDED(hr) ? DuplicateAsUtf8(item.uri) : nullptr;
    char* type = SUCCEEDED(hr) ? DuplicateAsUtf8(item.contentType) : nullptr;
    CoTaskMemFree(item.uri);
    CoTaskMemFree(item.contentType);
    item = RemoteResource{};
    if (uri && type) {
      // Filled without gaps: if the second of three names does not fit, the third goes into slot 1
      // and count ends at 2.
      page->resources->items[page->resources->count++] = XPSRIPResource{uri, type};
    } else {  // a name that does not convert or fit is left out
      std::free(uri);
      std::free(type);
    }
  }
  if (list) {
    CoTaskMemFree(list->items);
    CoTaskMemFree(list);
  }
  return hr;
}

HRESULT ConvertRemoteDocument(RemoteDocument* remote, XPSRIPDocument* document) {
  document->hasDocumentTicket = remote->hasDocumentTicket ? 1 : 0;
  HRESULT hr = S_OK;
  if (remote->pages && remote->pageCount) {
    // pageCount is set only after this succeeds, so a failed allocation leaves the loop below with
    // no pages.
    document->pages = static_cast<XPSRIPPage*>(std::calloc(remote->pageCount, sizeof(XPSRIPPage)));
    if (!document->pages) hr = E_OUTOFMEMORY;
    else
      document->pageCount = remote->pageCount;
  }
  // Stops at the first page that fails. The pages after it still own their remote lists, which
  // ConvertRemotePackage then frees.
  for (uint32_t p = 0; SUCCEEDED(hr) && p < document->pageCount; ++p)
    hr = ConvertRemotePage(&remote->pages[p], &document->pages[p]);
  return hr;
}

// Takes over the remote package: it is freed here whether or not the conversion succeeds, so the
// caller must not free it again.
HRESULT ConvertRemotePackage(RemotePackage* remote, XPSRIPPackage* package) {
  *package = XPSRIPPackage{};
  package->hasJobTicket = remote->hasJobTicket ? 1 : 0;
  HRESULT hr = S_OK;
  if (remote->documents && remote->documentCount) {
    package->documents = static_cast<XPSRIPDocument*>(std::calloc(remote->documentCount, sizeof(XPSRIPDocument)));
    if (!package->documents) hr = E_OUTOFMEMORY;
    else
      package->documentCount = remote->documentCount;
  }
  for (uint32_t d = 0; SUCCEEDED(hr) && d < package->documentCount; ++d)
    hr = ConvertRemoteDocument(&remote->documents[d], &package->documents[d]);
  // Whatever was not consumed (a failure stops early) goes as well.
  FreeRemotePackage(remote);
  // Documents converted before the failure are dropped, so the caller gets either a complete
  // description or an empty one.
  if (FAILED(hr)) FreeXPSRIPPackage(package);
  return hr;
}

HRESULT CRemotePackageSource::GetStructure(XPSRIPPackage* package) {
  *package = XPSRIPPackage{};
  // Zeroed before the call, so that cleaning up after a failed GetStructure meets either null
  // pointers or what was really filled in.
  RemotePackage remote{};
  HRESULT hr = m_manager ? m_manager->GetStructure(&remote) : E_POINTER;
  // Only one of the two branches frees remote: the conversion does it itself, and the other covers
  // a call that failed.
  if (SUCCEEDED(hr)) hr = ConvertRemotePackage(&remote, package);
  else
    FreeRemotePackage(&remote);
  if (FAILED(hr))
    RIP_TRACE(QV_TRACE_ERROR, u"The remote package's description cannot be had (0x%08X)", static_cast<unsigned>(hr));
  return hr;
}

HRESULT CRemotePackageSource::GetPartStream(int32_t documentIndex, int32_t pageIndex, int32_t kind,
                                            const std::u16string& uri, IPrintReadStream** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  // Only the kind is checked here; the indexes go to the manager as they are, and its error code
  // is returned.
  if (kind < XPSRIP_PART_JOB_TICKET || kind > XPSRIP_PART_GENERAL_URI) return E_INVALIDARG;
  if (!m_manager) return E_POINTER;
  CComPtr<IStream> stream;
  HRESULT hr = m_manager->GetPartStream(documentIndex, pageIndex, kind, uri.c_str(), &stream);
  if (FAILED(hr)) return hr;
  // A success without a stream is turned into an error, as the adapter below calls its stream
  // without a check.
  if (!stream) return E_POINTER;
  *out = new (std::nothrow) CPrintReadStreamOnIStream(stream);
  // Wraps the IStream as the read stream that CPartProvider expects; the new object's first
  // reference goes to the caller.
  return *out ? S_OK : E_OUTOFMEMORY;
}

// ---- CPrintReadStreamOnIStream ------------------------------------------------------------

STDMETHODIMP CPrintReadStreamOnIStream::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IUnknown || riid == IID_IPrintReadStream) {
    *ppv = static_cast<IPrintReadStream*>(this);
    AddRef();
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) CPrintReadStreamOnIStream::AddRef() { return static_cast<ULONG>(InterlockedIncrement(&m_cRef)); }

STDMETHODIMP_(ULONG) CPrintReadStreamOnIStream::Release() {
  // The local copy is returned because delete may already have taken m_cRef.
  LONG n = InterlockedDecrement(&m_cRef);
  if (n == 0) delete this;
  return static_cast<ULONG>(n);
}

STDMETHODIMP CPrintReadStreamOnIStream::Seek(LONGLONG offset, DWORD origin, ULONGLONG* position) {
  LARGE_INTEGER move;
  move.QuadPart = offset;
  ULARGE_INTEGER now{};
  // The origin is passed on unchanged, since both interfaces count it from the start, the current
  // place or the end with the same values. position is optional and written only on success.
  HRESULT hr = m_stream->Seek(move, origin, &now);
  if (SUCCEEDED(hr) && position) *position = now.QuadPart;
  return hr;
}

// The end of the file is judged by a short read: 4096 requested and 1000 received gives TRUE. If
// the data ends exactly with a request the answer is FALSE, and the next read returns 0 bytes with
// TRUE.
STDMETHODIMP CPrintReadStreamOnIStream::ReadBytes(void* buffer, ULONG requested, ULONG* read, BOOL* endOfFile) {
  ULONG got = 0;
  HRESULT hr = m_stream->Read(buffer, requested, &got);
  if (read) *read = got;
  if (endOfFile) *endOfFile = got < requested ? TRUE : FALSE;
  return hr;
}
