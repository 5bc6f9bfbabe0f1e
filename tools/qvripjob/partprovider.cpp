// The part provider over the pipeline stand-in's package reader.
#include "partprovider.h"

#include <deque>
#include <vector>

#include "com/atlbase.h"
#include "win32/strings.h"
#include "xpspipeline/filterpipeline.h"
#include "xpspipeline/pipeline.h"

namespace {

// Walks an XPS package once and then serves its parts on demand. Open reads the parts in order
// into a tree of documents and pages that holds references to them, and describe turns the tree
// into plain records linked by raw pointers. The RIP gets those records from Package and passes
// document and page indices back through the Provider callbacks, where openPart finds the node and
// wraps its read stream. All of it lives in one State, so the XpsFileParts object must outlive the
// use of either pointer.
struct PageNode {
  CComPtr<IFixedPage> page;
  CComPtr<IPartPrintTicket> ticket;
};

struct DocumentNode {
  CComPtr<IFixedDocument> document;
  CComPtr<IPartPrintTicket> ticket;
  std::vector<PageNode> pages;
};

// One stream handed to the RIP: the part's read stream behind the record.
struct PartStream {
  XPSRIPStream record{};
  CComPtr<IPrintReadStream> stream;
};

// Closing does nothing here; the read stream goes when releasePart deletes the PartStream.
int32_t partClose(void*) { return 0; }

// The position is an offset going in and the new absolute position coming out. Origins 0, 1 and 2
// match the COM values for start, current and end, so the number is passed on unchanged. A failed
// seek answers 0 and leaves the position untouched.
int32_t partSeek(void* context, int64_t* position, int32_t origin) {
  auto* s = static_cast<PartStream*>(context);
  if (origin < 0 || origin > 2) return 0;
  ULONGLONG now = 0;
  if (FAILED(s->stream->Seek(*position, static_cast<DWORD>(origin), &now))) return 0;
  *position = static_cast<int64_t>(now);
  return 1;
}

int32_t partRead(void* context, void* buffer, int32_t length) {
  auto* s = static_cast<PartStream*>(context);
  // A negative length must stop here, since the cast to ULONG would turn it into a huge count.
  if (length < 0) return -1;
  ULONG got = 0;
  BOOL end = FALSE;
  if (FAILED(s->stream->ReadBytes(buffer, static_cast<ULONG>(length), &got, &end))) return -1;
  return static_cast<int32_t>(got);
}

// The content type of a page's part by the first interface it answers.
std::u16string contentTypeOf(IUnknown* part) {
  struct Fixed {
    const IID& iid;
    const char16_t* type;
  } fixed[] = {
      {IID_IFixedDocumentSequence, u"application/vnd.ms-package.xps-fixeddocumentsequence+xml"},
      {IID_IFixedDocument, u"application/vnd.ms-package.xps-fixeddocument+xml"},
      {IID_IFixedPage, u"application/vnd.ms-package.xps-fixedpage+xml"},
      {IID_IPartPrintTicket, u"application/vnd.ms-printing.printticket+xml"},
      {IID_IPartColorProfile, u"application/vnd.ms-color.iccprofile"},
      {IID_IPartResourceDictionary, u"application/vnd.ms-package.xps-resourcedictionary+xml"},
  };
  // The first interface answered decides the type, so the order of the table and of the checks
  // after it matters. Images and thumbnails name their own type, and a part that answers nothing
  // listed ends as text/plain.
  for (const Fixed& f : fixed) {
    CComPtr<IUnknown> answer;
    if (SUCCEEDED(part->QueryInterface(f.iid, reinterpret_cast<void**>(&answer)))) return f.type;
  }
  CComPtr<IPartImage> image;
  if (SUCCEEDED(part->QueryInterface(&image))) {
    CComBSTR type;
    image->GetImageProperties(&type);
    return type.m_str ? std::u16string(type.m_str) : std::u16string();
  }
  CComPtr<IPartFont> font;
  if (SUCCEEDED(part->QueryInterface(&font))) return u"application/vnd.ms-opentype";
  CComPtr<IPartThumbnail> thumbnail;
  if (SUCCEEDED(part->QueryInterface(&thumbnail))) {
    CComBSTR type;
    thumbnail->GetThumbnailProperties(&type);
    return type.m_str ? std::u16string(type.m_str) : std::u16string();
  }
  return u"text/plain";
}

HRESULT streamOf(IUnknown* part, IPrintReadStream** out) {
  CComPtr<IPartBase> base;
  // A null part, such as a ticket that was never there, becomes an ordinary failure.
  HRESULT hr = part ? part->QueryInterface(&base) : E_POINTER;
  return FAILED(hr) ? hr : base->GetStream(out);
}

}  // namespace

struct XpsFileParts::State {
  XpsFileParts* owner = nullptr;
  CComPtr<IPartPrintTicket> jobTicket;
  std::vector<DocumentNode> documents;
  // The description and the strings it points into.
  XPSRIPPackage package{};
  std::vector<XPSRIPDocument> docs;
  // The records point into these containers, so they are deques: adding at the end of a deque
  // leaves earlier elements in place. A vector of strings would move short strings as it grew, and
  // their c_str pointers would dangle.
  std::deque<std::vector<XPSRIPPage>> pages;
  std::deque<XPSRIPResourceList> lists;
  std::deque<std::vector<XPSRIPResource>> items;
  std::deque<std::string> strings;
  XPSRIPPartProvider provider{};
  int opened = 0, released = 0;

  // Finds the part as a borrowed pointer, or null when an index is out of range or there is no
  // such ticket. The job ticket ignores both indices and a document ticket ignores the page. Only
  // a part looked up by URI is newly fetched, and the caller's keep holds its reference.
  IUnknown* partFor(int32_t d, int32_t p, XPSRIPPartKind kind, const char* uri, CComPtr<IUnknown>& keep) {
    if (kind == XPSRIP_PART_JOB_TICKET) return jobTicket;
    if (d < 0 || static_cast<size_t>(d) >= documents.size()) return nullptr;
    DocumentNode& doc = documents[static_cast<size_t>(d)];
    if (kind == XPSRIP_PART_DOCUMENT_TICKET) return doc.ticket;
    if (p < 0 || static_cast<size_t>(p) >= doc.pages.size()) return nullptr;
    PageNode& page = doc.pages[static_cast<size_t>(p)];
    switch (kind) {
      case XPSRIP_PART_PAGE_TICKET: return page.ticket;
      case XPSRIP_PART_PAGE_MARKUP: return page.page;
      case XPSRIP_PART_GENERAL_URI:
        if (!uri || FAILED(page.page->GetPagePart(QvUtf8ToUtf16(uri).c_str(), &keep))) return nullptr;
        return keep;
      default: return nullptr;
    }
  }

  static int32_t openPart(void* context, int32_t d, int32_t p, XPSRIPPartKind kind, const char* uri,
                          XPSRIPStream** out) {
    auto* s = static_cast<State*>(context);
    *out = nullptr;
    // The hook is read through the owner at each call, so it may be set or changed after Open.
    if (s->owner->refuse && s->owner->refuse(d, p, kind, uri)) return 0;
    CComPtr<IUnknown> keep;
    IUnknown* part = s->partFor(d, p, kind, uri, keep);
    auto stream = std::make_unique<PartStream>();
    if (!part || FAILED(streamOf(part, &stream->stream)) || !stream->stream) return 0;
    stream->record = {partClose, partSeek, partRead, stream.get()};
    // Counted only once a stream is sure to be handed out, so refusals and failures leave Opened
    // and Released comparable. Ownership then passes to the receiver until releasePart.
    ++s->opened;
    *out = &stream.release()->record;
    return 1;
  }

  static int32_t releasePart(void* context, XPSRIPStream* stream) {
    ++static_cast<State*>(context)->released;
    // The context, not the record's address, leads back to the whole PartStream; deleting it also
    // drops its stream reference.
    delete static_cast<PartStream*>(stream->context);
    return 1;
  }

  const char* keepString(const std::u16string& text) { return strings.emplace_back(QvUtf16ToUtf8(text)).c_str(); }

  // The description of what the walk found.
  bool describe(std::string* error) {
    // Sized in full before the loop, because package keeps a pointer to the first element.
    docs.assign(documents.size(), XPSRIPDocument{});
    for (size_t d = 0; d < documents.size(); ++d) {
      DocumentNode& doc = documents[d];
      std::vector<XPSRIPPage>& records = pages.emplace_back(doc.pages.size());
      for (size_t p = 0; p < doc.pages.size(); ++p) {
        std::vector<XPSRIPResource>& resources = items.emplace_back();
        CComPtr<IXpsPartIterator> it;
        if (FAILED(doc.pages[p].page->GetXpsPartIterator(&it))) {
          *error = "the parts of a page cannot be listed";
          return false;
        }
        for (; !it->IsDone(); it->Next()) {
          CComBSTR uri;
          CComPtr<IUnknown> part;
          if (FAILED(it->Current(&uri, &part))) break;
          resources.push_back({keepString(uri.m_str ? uri.m_str : u""), keepString(contentTypeOf(part))});
        }
        // The data pointer is taken only after the last push_back, as growth could move the array.
        lists.push_back({static_cast<int32_t>(resources.size()), resources.data()});
        records[p] = {doc.pages[p].ticket ? 1 : 0, &lists.back()};
      }
      docs[d] = {doc.ticket ? 1 : 0, static_cast<uint32_t>(doc.pages.size()), records.data()};
    }
    package = {jobTicket ? 1 : 0, static_cast<uint32_t>(documents.size()), docs.data()};
    return true;
  }
};

XpsFileParts::XpsFileParts() : state_(std::make_unique<State>()) {
  // The stored this pointer holds because copying is deleted and no move is declared.
  state_->owner = this;
  state_->provider = {state_.get(), State::openPart, State::releasePart};
}

// Defined here, where State is complete, as the unique_ptr needs that to delete it.
XpsFileParts::~XpsFileParts() = default;

// Call it once per object: documents are appended to the tree and nothing clears it first.
bool XpsFileParts::Open(const std::string& path, std::string* error) {
  CComPtr<IXpsDocumentProvider> reader;
  std::u16string message;
  if (FAILED(QvOpenXpsPackage(path, &reader, &message))) {
    *error = QvUtf16ToUtf8(message);
    return false;
  }
  for (;;) {
    CComPtr<IUnknown> part;
    HRESULT hr = reader->GetXpsPart(&part);
    if (FAILED(hr)) {
      *error = "the package cannot be read";
      return false;
    }
    // Success with a null part marks the end of the package.
    if (!part) break;
    CComPtr<IFixedDocumentSequence> sequence;
    CComPtr<IFixedDocument> document;
    CComPtr<IFixedPage> page;
    if (SUCCEEDED(part->QueryInterface(&sequence))) {
      // Taking the address of a CComPtr exposes its raw slot, so any earlier ticket must be let go
      // first.
      state_->jobTicket = nullptr;
      sequence->GetPrintTicket(&state_->jobTicket);
    } else if (SUCCEEDED(part->QueryInterface(&document))) {
      DocumentNode& node = state_->documents.emplace_back();
      node.document = document;
      document->GetPrintTicket(&node.ticket);
    } else if (SUCCEEDED(part->QueryInterface(&page))) {
      if (state_->documents.empty()) {
        *error = "a page comes before any document";
        return false;
      }
      // A page joins the document read last, so the reader's order alone decides where it belongs.
      PageNode& node = state_->documents.back().pages.emplace_back();
      node.page = page;
      page->GetPrintTicket(&node.ticket);
    }
  }
  return state_->describe(error);
}

XPSRIPPackage* XpsFileParts::Package() { return &state_->package; }
XPSRIPPartProvider* XpsFileParts::Provider() { return &state_->provider; }
int XpsFileParts::Opened() const { return state_->opened; }
int XpsFileParts::Released() const { return state_->released; }
