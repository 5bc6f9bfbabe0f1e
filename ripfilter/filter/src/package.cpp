// The package class: the part provider that opens the parts for the RIP, the
// package source of a job and the run of a package job.
#include <cstdlib>
#include <cstring>
#include <new>

#include "ripfilter/ripfilter.h"
#include "win32/windows.h"

// ---- Part provider ------------------------------------------------------------------------

namespace {

// Indexed by XPSRIPPartKind, so the order must follow that enumeration. The names serve only the
// trace, and both uses check for 0 to 4 first.
const char16_t* const kKindNames[] = {u"Job PT", u"Document PT", u"Page PT", u"Page Markup", u"General URI"};

// A part's stream record and its bridge in one block.
struct PartRecord {
  // Must stay the first member: the RIP is given the address of record, and ReleasePart casts that
  // address back to the whole block.
  XPSRIPStream record;
  CRipStreamBridge bridge;
};

}  // namespace

// Callback through which the RIP opens a part; it returns 1 on success and 0 on failure, with *out
// null. The block behind *out belongs to the RIP until it calls ReleasePart.
int32_t CPartProvider::OpenPart(void* context, int32_t document, int32_t page, XPSRIPPartKind kind,
                                const char* uri, XPSRIPStream** out) {
  if (!out) return 0;
  *out = nullptr;
  auto* provider = static_cast<CPartProvider*>(context);
  if (!provider || !provider->m_source) return 0;
  // Indexes count from 0 and are traced from 1, so document 0, page 0 appears as page 1 of
  // document 1.
  RIP_TRACE(QV_TRACE_INFORMATION, u"Opening %s of page %d of document %d",
            kind >= 0 && kind <= 4 ? kKindNames[kind] : u"an unknown part", page + 1, document + 1);
  std::u16string wide;
  // Only this kind is found by name; for the others the indexes and the kind are enough, and wide
  // stays empty.
  if (kind == XPSRIP_PART_GENERAL_URI) {
    char16_t buffer[260];
    // Invalid UTF-8, a null name or more than 259 characters gives 0 and refuses the part. The
    // length -1 makes n include the terminator: "/a.png" gives 7, of which 6 are kept.
    int n = uri ? MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, uri, -1, buffer, 260) : 0;
    if (n <= 0) {
      RIP_TRACE(QV_TRACE_ERROR, u"The part name does not convert");
      return 0;
    }
    wide.assign(buffer, static_cast<size_t>(n - 1));
  }
  CComPtr<IPrintReadStream> stream;
  HRESULT hr = provider->m_source->GetPartStream(document, page, kind, wide, &stream);
  // A success code without a stream counts as a failure too.
  if (FAILED(hr) || !stream) {
    RIP_TRACE(QV_TRACE_ERROR, u"%s of page %d of document %d cannot be opened (0x%08X)",
              kind >= 0 && kind <= 4 ? kKindNames[kind] : u"A part", page + 1, document + 1,
              static_cast<unsigned>(hr));
    return 0;
  }
  auto* block = new (std::nothrow) PartRecord{XPSRIPStream{}, CRipStreamBridge(stream, nullptr)};
  if (!block) return 0;
  // The callbacks are set up only once the bridge stands in its final place on the heap, beside
  // the record they go into.
  block->bridge.GetCallbacks(&block->record, nullptr);
  *out = &block->record;
  return 1;
}

// Frees the record and its bridge together; a null stream is accepted as already released.
int32_t CPartProvider::ReleasePart(void*, XPSRIPStream* stream) {
  if (!stream) return 1;
  // The record is the block's first member.
  delete reinterpret_cast<PartRecord*>(stream);
  return 1;
}

// The record stores only a pointer to the provider, so the provider must outlive the RIP's use of
// the record.
void GetPartProvider(CPartProvider* provider, XPSRIPPartProvider* record) {
  *record = XPSRIPPartProvider{provider, CPartProvider::OpenPart, CPartProvider::ReleasePart};
}

// ---- The package class and its job ----------------------------------------------------------

CRipFilter* CreatePackageFilter() { return new (std::nothrow) CRipPackageFilter(); }

// Covers a filter that goes away without ReleaseInput having run; after ReleaseInput the pointer
// is null and nothing happens.
CRipPackageFilter::~CRipPackageFilter() { delete m_packageSource; }

// Tries the two forms of package input in turn: a document provider, whose parts are walked here
// and now, then a stream manager, which is only wrapped.
HRESULT CRipPackageFilter::PrepareInput() {
  // A repeated call starts afresh and does not leak the earlier source.
  delete m_packageSource;
  m_packageSource = nullptr;
  if (!m_input) return E_POINTER;
  CComPtr<IXpsDocumentProvider> provider;
  HRESULT hr = m_input->QueryInterface(IID_IXpsDocumentProvider, reinterpret_cast<void**>(&provider));
  if (SUCCEEDED(hr) && provider) {
    auto* walker = new (std::nothrow) CXpsPackageWalker(provider);
    if (!walker) return E_OUTOFMEMORY;
    // Stored before the walk, so that a walker whose walk fails still has an owner and is freed by
    // ReleaseInput.
    m_packageSource = walker;
    // The walk reads the parts to the end before the RIP starts, because GetStructure has to
    // describe the whole package at once.
    hr = walker->Walk();
    if (FAILED(hr)) RIP_TRACE(QV_TRACE_ERROR, u"The package cannot be walked (0x%08X)", static_cast<unsigned>(hr));
    return hr;
  }
  // The input a filter host hands over: the pipeline process's package.
  CComPtr<IPackageStreamManager> manager;
  hr = m_input->QueryInterface(IID_IPackageStreamManager, reinterpret_cast<void**>(&manager));
  if (FAILED(hr) || !manager) {
    RIP_TRACE(QV_TRACE_ERROR, u"The input gives no XPS parts");
    return FAILED(hr) ? hr : E_NOINTERFACE;
  }
  // Nothing is fetched yet: the structure is asked for when the job runs, and the parts when the
  // RIP opens them.
  m_packageSource = new (std::nothrow) CRemotePackageSource(manager);
  return m_packageSource ? S_OK : E_OUTOFMEMORY;
}

void CRipPackageFilter::ReleaseInput() {
  delete m_packageSource;
  m_packageSource = nullptr;
}

HRESULT CRipPackageFilter::RunRip(bool* outputProduced) {
  // The null reader goes with the package source, which supplies the input instead.
  bool ok = m_runner->RunJob(nullptr, m_writer, m_printerName, m_packageSource, m_documentName, m_jobId);
  *outputProduced = ok && m_runner->OutputProduced();
  return ok ? S_OK : E_FAIL;
}

int32_t RunPackageJob(CPackageSource* source, XPSRIPStream* output, const char* jobName,
                      XPSRIPTicketProvider* tickets, LPCWSTR printer, LPCWSTR document, int32_t jobId,
                      int32_t interpolate) {
  // The provider and its record stay on this frame until the RIP returns, as OpenPart reaches the
  // source through them.
  CPartProvider parts(source);
  XPSRIPPartProvider record{};
  GetPartProvider(&parts, &record);
  XPSRIPPackage package{};
  // A source that fails leaves the description empty, so there is nothing to free; 0 is the same
  // answer as a failed RIP job.
  if (FAILED(source->GetStructure(&package))) return 0;
  int32_t result = qvfrip::g_rip.RunXPSManagedPackage(&package, &record, output, jobName, tickets, nullptr, nullptr, 0,
                                                      printer, document, jobId, interpolate);
  // The description is freed only after the RIP has returned, since it is passed by address and
  // may be read during the run.
  FreeXPSRIPPackage(&package);
  return result;
}
