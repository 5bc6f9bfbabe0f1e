// Writing an XPS package part by part. Pages and the parts they use are
// written as they come; a document is written when its last page has been
// sent, the sequence, the package's relationships and the content types when
// the sender closes. Nothing holds more than one part's bytes at a time, and
// what is kept per part written (the ZIP directory, the names for the
// content types) waits in a temporary file: memory stays flat in the number
// of pages.
#include <map>
#include <vector>

#include "content.h"
#include "package.h"
#include "zip_writer.h"

namespace qv::xps {

HRESULT NewEmptyPart(const WCHAR* uri, REFIID riid, void** part, IPrintWriteStream** stream) {
  if (!uri || !part || !stream) return E_POINTER;
  *part = nullptr;
  *stream = nullptr;
  std::u16string name = ResolvePartName(u"/", uri);
  if (name.empty() || uri[0] != u'/') return E_INVALIDARG;
  auto d = std::make_shared<PartData>();
  d->name = name;
  if (riid == IID_IFixedPage) {
    d->kind = PartKind::Page, d->contentType = kCtPage;
  } else if (riid == IID_IPartPrintTicket) {
    d->kind = PartKind::Ticket, d->contentType = kCtTicket;
  } else if (riid == IID_IPartFont) {
    d->kind = PartKind::Font, d->contentType = kCtFont;
  } else if (riid == IID_IPartImage) {
    d->kind = PartKind::Image;
  } else if (riid == IID_IPartThumbnail) {
    d->kind = PartKind::Thumbnail;
  } else if (riid == IID_IPartColorProfile) {
    d->kind = PartKind::ColorProfile, d->contentType = kCtColorProfile;
  } else if (riid == IID_IPartResourceDictionary) {
    d->kind = PartKind::Dictionary, d->contentType = kCtResourceDictionary;
  } else {
    return E_NOINTERFACE;
  }
  std::weak_ptr<PartData> weak = d;
  HRESULT hr = CreateContentWriteStream(
      [weak](std::shared_ptr<Content> c) {
        auto p = weak.lock();
        if (!p || !c) return;
        std::lock_guard<std::mutex> guard(p->lock);
        p->content = std::move(c);
      },
      stream);
  if (FAILED(hr)) return hr;
  CComPtr<IUnknown> object;
  object.p = CreatePartObject(d);
  if (!object) {
    (*stream)->Release();
    *stream = nullptr;
    return E_OUTOFMEMORY;
  }
  hr = object->QueryInterface(riid, part);
  if (FAILED(hr)) {
    (*stream)->Release();
    *stream = nullptr;
  }
  return hr;
}


namespace {

constexpr size_t kPiece = 0x10000;
constexpr uint32_t kNoType = 0xFFFFFFFFu;   // the tag of an entry that is no part (relationships, content types)
constexpr uint32_t kUntyped = 0xFFFFFFFEu;  // the tag of a part that came without a content type
constexpr uint64_t kFromSource = 1ull << 63;  // an identity that names a package read, not a part object
constexpr HRESULT kDuplicatePart = HRESULT_FROM_WIN32(183);  // ERROR_ALREADY_EXISTS

// The children a document or sequence is sent, compared one by one with the
// ones it named: while they are the same nothing is kept but their count;
// from the first that differs they are kept to list them in new markup.
class ReceivedChildren {
 public:
  void Reset(const NameList* named) {
    m_named = named;
    m_count = 0;
    m_same = true;
    m_names.clear();
  }
  void Add(const std::u16string& name) {
    if (m_same && m_named && m_count < m_named->size() && NameKey(name) == NameKey((*m_named)[m_count])) {
      ++m_count;
      return;
    }
    if (m_same) {
      for (size_t i = 0; i < m_count; ++i) m_names.push_back((*m_named)[i]);
      m_same = false;
    }
    m_names.push_back(name);
    ++m_count;
  }
  // Whether they are exactly the ones named.
  bool AllNamed() const { return m_same && m_named && m_count == m_named->size(); }
  size_t size() const { return m_count; }
  bool empty() const { return m_count == 0; }
  std::u16string operator[](size_t i) const { return m_same ? (*m_named)[i] : m_names[i]; }

 private:
  const NameList* m_named = nullptr;
  size_t m_count = 0;
  bool m_same = true;
  NameList m_names;
};

class CPackageWriter final : public IXpsDocumentConsumer, RefCounted {
 public:
  explicit CPackageWriter(IPrintPipelineProgressReport* progress) : m_progress(progress) {}
  bool Open(const std::string& path) { return m_zip.Open(path); }

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override { return QueryOne<IXpsDocumentConsumer>(this, riid, ppv); }
  STDMETHODIMP_(ULONG) AddRef() override { return DoAddRef(); }
  STDMETHODIMP_(ULONG) Release() override { return DoRelease(this); }

  STDMETHODIMP SendXpsUnknown(IUnknown* part) override {
    return Guarded([&]() -> HRESULT {
      auto d = Own(part);
      return d ? WritePart(*d) : E_INVALIDARG;
    });
  }
  STDMETHODIMP SendXpsDocument(IXpsDocument* document) override {
    return Guarded([&]() -> HRESULT {
      m_package = Own(document);
      return m_package ? S_OK : E_INVALIDARG;
    });
  }
  STDMETHODIMP SendFixedDocumentSequence(IFixedDocumentSequence* sequence) override {
    return Guarded([&]() -> HRESULT {
      auto d = Own(sequence);
      if (!d) return E_INVALIDARG;
      HRESULT hr = FinishSequence();
      if (FAILED(hr)) return hr;
      m_sequence = d;
      m_documents.Reset(&d->children);
      Report(XpsJob_DocumentSequenceAdded);
      return S_OK;
    });
  }
  STDMETHODIMP SendFixedDocument(IFixedDocument* document) override {
    return Guarded([&]() -> HRESULT {
      auto d = Own(document);
      if (!d) return E_INVALIDARG;
      HRESULT hr = FinishDocument();
      if (FAILED(hr)) return hr;
      m_document = d;
      m_pages.Reset(&d->children);
      Report(XpsJob_FixedDocumentAdded);
      return S_OK;
    });
  }
  STDMETHODIMP SendFixedPage(IFixedPage* page) override {
    return Guarded([&]() -> HRESULT {
      auto d = Own(page);
      if (!d) return E_INVALIDARG;
      if (!m_document) {
        m_document = std::make_shared<PartData>();
        m_document->kind = PartKind::Document;
        m_document->name = u"/Documents/1/FixedDocument.fdoc";
        m_pages.Reset(nullptr);
      }
      // The page's resources and ticket first, then the page.
      CComPtr<IXpsPartIterator> it;
      HRESULT hr = page->GetXpsPartIterator(&it);
      for (; SUCCEEDED(hr) && !it->IsDone(); it->Next()) {
        CComBSTR uri;
        CComPtr<IUnknown> resource;
        hr = it->Current(&uri, &resource);
        if (FAILED(hr)) break;
        auto r = PartDataOf(resource);
        hr = r ? WritePart(*r) : E_INVALIDARG;
      }
      if (FAILED(hr)) return Fail(hr, u"a resource of " + d->name + u" cannot be written");
      hr = WriteTicketOf(page);
      if (FAILED(hr)) return hr;
      hr = WritePart(*d);
      if (FAILED(hr)) return hr;
      m_pages.Add(d->name);
      Report(XpsJob_FixedPageAdded);
      return S_OK;
    });
  }
  STDMETHODIMP CloseSender() override {
    return Guarded([&]() -> HRESULT {
      if (m_closed) return S_OK;
      HRESULT hr = FinishSequence();
      if (FAILED(hr)) return hr;
      if (!m_sequenceName.empty()) hr = WritePackageRelationships();
      if (FAILED(hr)) return hr;
      hr = WriteContentTypes();
      if (FAILED(hr)) return hr;
      m_closed = true;
      return m_zip.Finish() ? S_OK : Fail(STG_E_WRITEFAULT, u"the package cannot be completed");
    });
  }
  STDMETHODIMP GetNewEmptyPart(const WCHAR* uri, REFIID riid, void** part, IPrintWriteStream** stream) override {
    return NewEmptyPart(uri, riid, part, stream);
  }

  HRESULT Error(std::u16string* message) {
    std::lock_guard<std::mutex> guard(m_lock);
    if (message) *message = m_message;
    return m_failure;
  }

 private:
  template <class F>
  HRESULT Guarded(F&& f) {
    std::lock_guard<std::mutex> guard(m_lock);
    if (FAILED(m_failure)) return m_failure;
    if (m_closed) return E_UNEXPECTED;
    HRESULT hr;
    try {
      hr = f();
    } catch (const std::bad_alloc&) {
      hr = E_OUTOFMEMORY;
    }
    if (FAILED(hr) && SUCCEEDED(m_failure)) Fail(hr, u"the package cannot be written");
    return hr;
  }

  HRESULT Fail(HRESULT hr, const std::u16string& message) {
    if (SUCCEEDED(m_failure)) {
      m_failure = hr;
      m_message = message;
    }
    return hr;
  }

  static std::shared_ptr<PartData> Own(IUnknown* part) { return PartDataOf(part); }

  void Report(EXpsJobConsumption what) {
    if (m_progress) m_progress->ReportProgress(what);
  }

  HRESULT WriteTicketOf(IUnknown* holder) {
    CComPtr<IPartPrintTicket> ticket;
    HRESULT hr = E_NOT_FOUND;
    CComQIPtr<IFixedPage> page(holder);
    CComQIPtr<IFixedDocument> doc(holder);
    CComQIPtr<IFixedDocumentSequence> seq(holder);
    if (page) hr = page->GetPrintTicket(&ticket);
    else if (doc) hr = doc->GetPrintTicket(&ticket);
    else if (seq) hr = seq->GetPrintTicket(&ticket);
    if (hr == E_NOT_FOUND) return S_OK;
    if (FAILED(hr)) return hr;
    auto t = Own(ticket);
    return t ? WritePart(*t) : E_INVALIDARG;
  }

  // An entry of the package; `tag` is the index of its content type (or
  // kNoType, kUntyped), kept with its directory record.
  HRESULT OpenEntry(const std::u16string& name, EXpsCompressionOptions compression, uint64_t size,
                    uint32_t tag = kNoType, uint64_t owner = 0) {
    int level = compression == Compression_NotCompressed ? 0
                : compression == Compression_Small       ? 9
                : compression == Compression_Fast        ? 1
                                                         : Z_DEFAULT_COMPRESSION;
    if (!m_zip.Begin(ToUtf8(name.substr(1)), level, size, tag, owner))
      return Fail(STG_E_WRITEFAULT, u"the entry " + name + u" cannot be started");
    return S_OK;
  }

  bool PutEntry(const void* data, size_t size) { return m_zip.Write(data, size); }
  bool CloseEntry(uint64_t* record = nullptr) { return m_zip.End(record); }

  HRESULT WriteBytesEntry(const std::u16string& name, const std::string& bytes,
                          EXpsCompressionOptions compression = Compression_Normal) {
    HRESULT hr = OpenEntry(name, compression, bytes.size());
    if (FAILED(hr)) return hr;
    bool ok = PutEntry(bytes.data(), bytes.size());
    bool closed = CloseEntry();
    return ok && closed ? S_OK : Fail(STG_E_WRITEFAULT, u"the entry " + name + u" cannot be written");
  }

  // What makes two parts of one name one part: the same object, or the same
  // unchanged part of one package read.
  static uint64_t Identity(PartData& d) {
    std::lock_guard<std::mutex> guard(d.lock);
    if (d.source && !d.contentChanged) return d.source->serial | kFromSource;
    return d.serial;
  }

  // Writes a part once per package, with its relationships. Another part
  // under a name already written fails the package: one of the two would be
  // lost.
  HRESULT WritePart(PartData& d) {
    if (d.name.empty()) return E_INVALIDARG;
    std::u16string key = NameKey(d.name);
    const uint64_t identity = Identity(d);
    uint64_t owner = 0;
    if (Written(key, &owner)) {
      if (owner == identity) return S_OK;
      return Fail(kDuplicatePart, u"another part named " + d.name + u" was written already");
    }
    // Content that nobody has loaded goes from the package it was read from
    // straight into this one, without being kept.
    std::shared_ptr<Content> content;
    std::shared_ptr<PackageSource> source;
    std::u16string type;
    bool obfuscate, fromPackage;
    EXpsCompressionOptions compression;
    {
      std::lock_guard<std::mutex> guard(d.lock);
      content = d.content;
      if (!content) source = d.source;
      fromPackage = d.source != nullptr;
      if (!m_source && d.source) {
        m_source = d.source;
        m_typesAsRead = m_source->ContentTypes();
      }
      type = d.contentType;
      compression = d.compression;
      obfuscate = NameKey(type) == NameKey(kCtObfuscatedFont) ||
                  (d.kind == PartKind::Font && d.fontOptions == Font_Obfusticate);
    }
    uint8_t fontKey[16];
    if (obfuscate) {
      if (!FontKeyFromName(d.name, fontKey))
        return Fail(kDamagedPackage, u"the font " + d.name + u" cannot be obfuscated: its name is not a GUID");
      if (NameKey(type) != NameKey(kCtObfuscatedFont)) type = kCtObfuscatedFont;
    }
    // A part that came without a content type leaves without one; a new part
    // that was given none is written as plain bytes.
    if (type.empty() && !fromPackage) type = u"application/octet-stream";
    uint32_t typeIndex = type.empty() ? kUntyped : TypeIndex(type);
    uint64_t size = content ? content->Size() : 0;
    HRESULT hr = content  ? S_OK
                 : source ? source->StoredSize(d, &size)
                          : E_UNEXPECTED;  // a new part whose stream was not closed
    if (FAILED(hr)) return Fail(hr, u"the part " + d.name + u" cannot be read");
    bool writeFailed = false;
    hr = S_FALSE;
    if (!content && compression != Compression_NotCompressed) {
      // Deflated bytes of the package read go over as they are: the same
      // content, without deflating it again.
      hr = source->StreamDeflated(
          d, obfuscate,
          [&](const PackageSource::DeflatedEntry& e) -> HRESULT {
            if (m_zip.BeginDeflated(ToUtf8(d.name.substr(1)), e.crc, e.compressedSize, e.size, typeIndex, identity))
              return S_OK;
            writeFailed = true;
            return STG_E_WRITEFAULT;
          },
          [&](const char* data, size_t n) -> HRESULT {
            if (m_zip.WriteDeflated(data, n)) return S_OK;
            writeFailed = true;
            return STG_E_WRITEFAULT;
          });
    }
    if (hr == S_FALSE) {
      hr = OpenEntry(d.name, compression, size, typeIndex, identity);
      if (FAILED(hr)) return hr;
      uint64_t offset = 0;
      std::string head;
      auto put = [&](const char* data, size_t n) -> HRESULT {
        if (obfuscate && offset < 32) {
          head.assign(data, n);
          ApplyFontObfuscation(head.data(), n, offset, fontKey);
          data = head.data();
        }
        if (!PutEntry(data, n)) {
          writeFailed = true;
          return STG_E_WRITEFAULT;
        }
        offset += n;
        return S_OK;
      };
      if (content) {
        std::string& buffer = m_readBuffer;  // one for every part
        if (buffer.size() != kPiece) buffer.resize(kPiece);
        hr = S_OK;
        while (SUCCEEDED(hr) && offset < content->Size()) {
          long long got = content->ReadAt(offset, buffer.data(), buffer.size());
          hr = got <= 0 ? STG_E_READFAULT : put(buffer.data(), static_cast<size_t>(got));
        }
      } else {
        hr = source->Stream(d, put);
      }
    }
    if (FAILED(hr)) {
      CloseEntry();
      return writeFailed ? Fail(STG_E_WRITEFAULT, u"the part " + d.name + u" cannot be written")
                         : Fail(hr, u"the part " + d.name + u" cannot be read");
    }
    uint64_t record;
    if (!CloseEntry(&record)) return Fail(STG_E_WRITEFAULT, u"the part " + d.name + u" cannot be written");
    hr = AddWritten(key, d.name, typeIndex, record);
    if (FAILED(hr)) return hr;
    return WriteRelationshipsOf(d);
  }

  HRESULT WriteRelationshipsOf(PartData& d) {
    std::vector<Relationship> rels;
    bool original;
    EXpsCompressionOptions compression;
    {
      std::lock_guard<std::mutex> guard(d.lock);
      rels = d.relationships;
      original = !d.relationshipsChanged && d.hasSourceRelationships && d.source;
      compression = d.compression;
    }
    if (rels.empty()) return S_OK;
    std::string bytes;
    if (!original || FAILED(d.source->LoadRelationships(d.name, &bytes))) bytes = WriteRelationships(rels);
    // The relationships of a part stored as spool data are stored with it:
    // a few hundred bytes do not pay for starting a deflate stream each.
    return WriteBytesEntry(RelationshipsPartName(d.name), bytes,
                           compression == Compression_NotCompressed ? Compression_NotCompressed : Compression_Normal);
  }

  // Markup of a document or sequence: as it was when its children are the
  // ones it named, else new markup listing the children that came.
  HRESULT WriteStructural(PartData& d, const ReceivedChildren& received, const char16_t* root,
                          const char16_t* child) {
    bool same = received.AllNamed() && !d.contentChanged && (d.content || d.source);
    if (!same) {
      std::u16string x = u"<" + std::u16string(root) + u" xmlns=\"" + kXpsNamespace + u"\">";
      for (size_t i = 0; i < received.size(); ++i)
        x.append(u"<").append(child).append(u" Source=\"").append(XmlEscape(received[i])).append(u"\"/>");
      x += u"</" + std::u16string(root) + u">";
      std::lock_guard<std::mutex> guard(d.lock);
      d.content = Content::FromBytes(ToUtf8(x));
      if (!d.content) return E_OUTOFMEMORY;
      d.source.reset();
    }
    if (d.contentType.empty()) d.contentType = root == std::u16string(u"FixedDocument") ? kCtDocument : kCtSequence;
    return WritePart(d);
  }

  HRESULT FinishDocument() {
    if (!m_document) return S_OK;
    auto doc = std::move(m_document);
    m_document.reset();
    CComPtr<IUnknown> object;
    object.p = CreatePartObject(doc);
    if (!object) return E_OUTOFMEMORY;
    HRESULT hr = WriteTicketOf(object);
    if (SUCCEEDED(hr)) hr = WriteStructural(*doc, m_pages, u"FixedDocument", u"PageContent");
    m_pages.Reset(nullptr);
    if (SUCCEEDED(hr)) m_documents.Add(doc->name);
    return hr;
  }

  HRESULT FinishSequence() {
    HRESULT hr = FinishDocument();
    if (FAILED(hr)) return hr;
    if (!m_sequence && m_documents.empty()) return S_OK;
    if (!m_sequence) {
      m_sequence = std::make_shared<PartData>();
      m_sequence->kind = PartKind::Sequence;
      m_sequence->name = u"/FixedDocumentSequence.fdseq";
    }
    auto seq = std::move(m_sequence);
    m_sequence.reset();
    CComPtr<IUnknown> object;
    object.p = CreatePartObject(seq);
    if (!object) return E_OUTOFMEMORY;
    hr = WriteTicketOf(object);
    if (SUCCEEDED(hr)) hr = WriteStructural(*seq, m_documents, u"FixedDocumentSequence", u"DocumentReference");
    m_documents.Reset(nullptr);
    if (SUCCEEDED(hr)) m_sequenceName = seq->name;
    return hr;
  }

  HRESULT WritePackageRelationships() {
    std::vector<Relationship> rels;
    bool original = false;
    if (m_package) {
      CComPtr<IUnknown> object;
      object.p = CreatePartObject(m_package);
      CComQIPtr<IXpsDocument> doc(object);
      CComPtr<IPartThumbnail> thumbnail;
      if (doc && SUCCEEDED(doc->GetThumbnail(&thumbnail))) {
        auto t = Own(thumbnail);
        HRESULT hr = t ? WritePart(*t) : E_INVALIDARG;
        if (FAILED(hr)) return hr;
      }
      std::lock_guard<std::mutex> guard(m_package->lock);
      rels = m_package->relationships;
      original = !m_package->relationshipsChanged && m_package->hasSourceRelationships && m_package->source;
    }
    // The first start relationship names the sequence that was read; any
    // other keeps its own target.
    bool found = false;
    for (auto& r : rels)
      if (r.type == kRelFixedRepresentation) {
        if (NameKey(r.part) != NameKey(m_sequenceName)) {
          original = false;
          r.target = r.part = m_sequenceName;
        }
        found = true;
        break;
      }
    if (!found) {
      rels.push_back({u"Rqv1", kRelFixedRepresentation, m_sequenceName, u"", m_sequenceName});
      original = false;
    }
    std::string bytes;
    if (!original || FAILED(m_package->source->LoadRelationships(u"", &bytes))) bytes = WriteRelationships(rels);
    return WriteBytesEntry(u"/_rels/.rels", bytes);
  }

  static uint64_t HashKey(const std::u16string& key) {
    uint64_t h = 14695981039346656037ull;
    for (char16_t c : key) h = (h ^ c) * 1099511628211ull;
    return h;
  }

  // A slot of the written parts' hash table: the entry's directory record
  // (plus one; 0 for a free slot) in the low 48 bits, the top 16 bits of
  // the name key's hash above them. A part's name is read back from its
  // record to confirm a match.
  static constexpr int kRecordBits = 48;
  static constexpr uint64_t kRecordMask = (1ull << kRecordBits) - 1;

  // Whether the part of this NameKey has been written, and the identity of
  // the part written.
  bool Written(const std::u16string& key, uint64_t* owner) {
    if (m_slots.empty()) return false;
    size_t mask = m_slots.size() - 1;
    uint64_t hash = HashKey(key);
    std::string name;
    for (size_t i = hash & mask;; i = (i + 1) & mask) {
      uint64_t slot = m_slots[i];
      if (slot == 0) return false;
      if ((slot >> kRecordBits) == (hash >> kRecordBits) &&
          m_zip.NameAndOwnerOf((slot & kRecordMask) - 1, &name, owner) && EntryKey(name) == key)
        return true;
    }
  }

  // The NameKey of the part stored as a ZIP entry name.
  static std::u16string EntryKey(const std::string& entry) { return NameKey(u"/" + FromUtf8(entry)); }

  static void Insert(std::vector<uint64_t>* slots, uint64_t slot, uint64_t hash) {
    size_t mask = slots->size() - 1;
    for (size_t i = hash & mask;; i = (i + 1) & mask)
      if ((*slots)[i] == 0) {
        (*slots)[i] = slot;
        return;
      }
  }

  // The index of a content type written already, else kNoType.
  uint32_t TypeIndexIfKnown(const std::u16string& type) const {
    for (uint32_t index = 0; index < m_typeNames.size(); ++index)
      if (m_typeNames[index] == type) return index;
    return kNoType;
  }

  static std::string Lower(std::string text) {
    for (char& c : text)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
  }

  // The index of a content type: a job of many pages names a handful.
  uint32_t TypeIndex(const std::u16string& type) {
    uint32_t index = 0;
    while (index < m_typeNames.size() && m_typeNames[index] != type) ++index;
    if (index == m_typeNames.size()) m_typeNames.push_back(type);
    return index;
  }

  // A written part: its slot in the table and its type counted for its
  // extension.
  HRESULT AddWritten(const std::u16string& key, const std::u16string& name, uint32_t type, uint64_t record) {
    if (record + 1 > kRecordMask) return Fail(E_OUTOFMEMORY, u"the package has too many parts");
    if (type != kUntyped) {
      auto& counts = m_typeCounts[ExtensionKey(ToUtf8(name))];
      if (counts.size() <= type) counts.resize(type + 1);
      ++counts[type];
    }
    uint64_t hash = HashKey(key);
    uint64_t slot = (hash >> kRecordBits << kRecordBits) | (record + 1);
    // Filled up to three quarters: a probe compares the tags in memory, and
    // reads a name back only when they match.
    if (4 * (m_written + 1) > 3 * m_slots.size()) {
      // The hashes are not kept: the names are read back from the records,
      // every entry but relationships and the content types being a part.
      std::vector<uint64_t> slots(m_slots.empty() ? 64 : 2 * m_slots.size(), 0);
      bool read = m_zip.ForEachEntry([&](uint64_t at, const std::string& entry, uint32_t tag) {
        if (tag == kNoType || at == record) return;
        uint64_t h = HashKey(EntryKey(entry));
        Insert(&slots, (h >> kRecordBits << kRecordBits) | (at + 1), h);
      });
      if (!read) return Fail(STG_E_READFAULT, u"the package's directory cannot be read back");
      m_slots = std::move(slots);
    }
    Insert(&m_slots, slot, hash);
    ++m_written;
    return S_OK;
  }

  // The extension of a part name's last segment, upper case ("" for none).
  static std::string ExtensionKey(const std::string& name) {
    size_t slash = name.rfind('/'), dot = name.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash) || dot + 1 == name.size()) return "";
    std::string ext = name.substr(dot + 1);
    for (char& c : ext)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return ext;
  }

  // The content types of the package read come out as they were read:
  // each of its Defaults, and its Override of every part written with the
  // type it gave. A part of a new type or extension gets what the writer
  // chooses: each new extension's most frequent type as its Default, an
  // Override for the parts of another type. Written in pieces, never as one
  // text.
  HRESULT WriteContentTypes() {
    std::map<std::string, uint32_t> defaults;  // upper-case extension -> type index (kNoType: not one we wrote)
    std::vector<std::pair<std::u16string, std::u16string>> asRead;  // Defaults as read, in order
    if (m_typesAsRead) {
      for (const auto& e : m_typesAsRead->defaults) {
        std::string ext = ToUtf8(NameKey(e.key));
        if (!defaults.emplace(ext, TypeIndexIfKnown(e.type)).second) continue;
        asRead.push_back({e.key, e.type});
      }
    }
    for (const auto& [ext, c] : m_typeCounts) {
      if (ext.empty() || ext == "RELS" || defaults.count(ext)) continue;
      size_t best = 0;
      for (size_t i = 1; i < c.size(); ++i)
        if (c[i] > c[best]) best = i;
      defaults[ext] = static_cast<uint32_t>(best);
      asRead.push_back({FromUtf8(Lower(ext)), m_typeNames[best]});
    }
    if (!defaults.count("RELS")) {
      defaults["RELS"] = kNoType;
      asRead.insert(asRead.begin(), {u"rels", kCtRelationships});
    }
    HRESULT hr = OpenEntry(u"/[Content_Types].xml", Compression_Normal, 0);
    if (FAILED(hr)) return hr;
    std::string buffer;
    bool ok = true;
    auto put = [&](const std::string& text, bool last) {
      buffer += text;
      if (ok && (last || buffer.size() >= kPiece)) {
        ok = PutEntry(buffer.data(), buffer.size());
        buffer.clear();
      }
    };
    put("<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<Types "
        "xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">",
        false);
    for (const auto& [ext, type] : asRead)
      put("<Default Extension=\"" + ToUtf8(XmlEscape(ext)) + "\" ContentType=\"" + ToUtf8(XmlEscape(type)) + "\"/>",
          false);
    // The records are read while this entry is open: it is not among them.
    bool listed = m_zip.ForEachEntry([&](uint64_t, const std::string& name, uint32_t type) {
      if (type >= m_typeNames.size()) return;  // no part, or a part without a type
      const std::u16string& typeName = m_typeNames[type];
      std::u16string partName = u"/" + FromUtf8(name);
      if (m_typesAsRead) {
        auto o = m_typesAsRead->overrides.find(NameKey(partName));
        if (o != m_typesAsRead->overrides.end() && o->second.type == typeName) {
          put("<Override PartName=\"" + ToUtf8(XmlEscape(o->second.key)) + "\" ContentType=\"" +
                  ToUtf8(XmlEscape(typeName)) + "\"/>",
              false);
          return;
        }
      }
      std::string ext = ExtensionKey(name);
      auto d = defaults.find(ext);
      if (d != defaults.end() && d->second == type) return;
      put("<Override PartName=\"" + ToUtf8(XmlEscape(partName)) + "\" ContentType=\"" + ToUtf8(XmlEscape(typeName)) +
              "\"/>",
          false);
    });
    put("</Types>", true);
    bool closed = CloseEntry();
    return ok && listed && closed ? S_OK : Fail(STG_E_WRITEFAULT, u"the content types cannot be written");
  }

  std::mutex m_lock;
  ZipWriter m_zip{OpenTemporaryFile};
  std::string m_readBuffer;
  CComPtr<IPrintPipelineProgressReport> m_progress;
  std::shared_ptr<PartData> m_package, m_sequence, m_document;
  ReceivedChildren m_pages, m_documents;  // the current document's pages, the documents written
  std::u16string m_sequenceName;
  std::vector<std::u16string> m_typeNames;
  const ContentTypeTable* m_typesAsRead = nullptr;  // of the package the parts came from (kept alive by m_source)
  std::shared_ptr<PackageSource> m_source;
  std::map<std::string, std::vector<size_t>> m_typeCounts;  // extension -> parts per type
  std::vector<uint64_t> m_slots;  // hash table of the parts written
  size_t m_written = 0;
  bool m_closed = false;
  HRESULT m_failure = S_OK;
  std::u16string m_message;
};

}  // namespace

HRESULT CreatePackageWriter(const std::string& path, IPrintPipelineProgressReport* progress,
                            IXpsDocumentConsumer** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  auto* writer = new (std::nothrow) CPackageWriter(progress);
  if (!writer) return E_OUTOFMEMORY;
  if (!writer->Open(path)) {
    writer->Release();
    return STG_E_WRITEFAULT;
  }
  *out = writer;
  return S_OK;
}

HRESULT PackageWriterError(IXpsDocumentConsumer* writer, std::u16string* message) {
  auto* w = dynamic_cast<CPackageWriter*>(writer);
  return w ? w->Error(message) : E_INVALIDARG;
}

}  // namespace qv::xps
