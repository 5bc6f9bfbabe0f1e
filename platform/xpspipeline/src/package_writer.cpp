// Writing an XPS package part by part with minizip. Pages and the parts they
// use are written as they come; a document is written when its last page has
// been sent, the sequence, the package's relationships and the content types
// when the sender closes. Nothing holds more than one part's bytes at a time.
#include <minizip/zip.h>
#include <zlib.h>

#include <map>
#include <vector>

#include "package.h"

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

class CPackageWriter final : public IXpsDocumentConsumer, RefCounted {
 public:
  CPackageWriter(zipFile zip, IPrintPipelineProgressReport* progress) : m_zip(zip), m_progress(progress) {}
  ~CPackageWriter() {
    if (m_zip) zipClose(m_zip, nullptr);
    for (auto& [level, d] : m_deflaters) deflateEnd(&d);
  }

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
      m_pages.push_back(d->name);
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
      int rc = zipClose(m_zip, nullptr);
      m_zip = nullptr;
      return rc == ZIP_OK ? S_OK : Fail(STG_E_WRITEFAULT, u"the package cannot be completed");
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
  // The parts written, in order: the name in m_writtenNames (UTF-8), the
  // content type's index and the high half of the name key's hash.
  struct WrittenPart {
    uint32_t name, size, type, hash;
  };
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

  // Entries are deflated here, with one zlib stream per level kept for the
  // whole package, and handed to minizip raw: zlib's state is large, and
  // making it for every entry of a job of many small parts costs more than
  // compressing them.
  HRESULT OpenEntry(const std::u16string& name, EXpsCompressionOptions compression, uint64_t size) {
    zip_fileinfo info{};
    std::string entry = ToUtf8(name.substr(1));
    int level = compression == Compression_NotCompressed ? 0
                : compression == Compression_Small       ? 9
                : compression == Compression_Fast        ? 1
                                                         : Z_DEFAULT_COMPRESSION;
    int zip64 = size >= 0xFFFFFFFFull ? 1 : 0;
    m_deflater = nullptr;
    m_crc = crc32(0, nullptr, 0);
    m_entrySize = 0;
    if (level != 0) {
      auto found = m_deflaters.find(level);
      if (found == m_deflaters.end()) {
        // zlib's state points back at its stream: it is made in place.
        found = m_deflaters.emplace(level, z_stream{}).first;
        if (deflateInit2(&found->second, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
          m_deflaters.erase(found);
          return Fail(E_OUTOFMEMORY, u"the entry " + name + u" cannot be compressed");
        }
      } else if (deflateReset(&found->second) != Z_OK) {
        return Fail(STG_E_WRITEFAULT, u"the entry " + name + u" cannot be compressed");
      }
      m_deflater = &found->second;
    }
    int rc = zipOpenNewFileInZip2_64(m_zip, entry.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                                     level == 0 ? 0 : Z_DEFLATED, level, m_deflater ? 1 : 0, zip64);
    if (rc != ZIP_OK) m_deflater = nullptr;
    return rc == ZIP_OK ? S_OK : Fail(STG_E_WRITEFAULT, u"the entry " + name + u" cannot be started");
  }

  bool Deflate(const void* data, size_t size, int flush) {
    z_stream& z = *m_deflater;
    z.next_in = static_cast<Bytef*>(const_cast<void*>(data));
    z.avail_in = static_cast<uInt>(size);
    m_compressed.resize(kPiece);
    do {
      z.next_out = reinterpret_cast<Bytef*>(m_compressed.data());
      z.avail_out = static_cast<uInt>(m_compressed.size());
      if (deflate(&z, flush) == Z_STREAM_ERROR) return false;
      size_t have = m_compressed.size() - z.avail_out;
      if (have && zipWriteInFileInZip(m_zip, m_compressed.data(), static_cast<unsigned>(have)) != ZIP_OK) return false;
    } while (z.avail_out == 0);
    return true;
  }

  bool PutEntry(const void* data, size_t size) {
    if (!m_deflater) return zipWriteInFileInZip(m_zip, data, static_cast<unsigned>(size)) == ZIP_OK;
    m_crc = crc32(m_crc, static_cast<const Bytef*>(data), static_cast<uInt>(size));
    m_entrySize += size;
    return Deflate(data, size, Z_NO_FLUSH);
  }

  bool CloseEntry() {
    if (!m_deflater) return zipCloseFileInZip(m_zip) == ZIP_OK;
    bool ok = Deflate(nullptr, 0, Z_FINISH);
    m_deflater = nullptr;
    return zipCloseFileInZipRaw64(m_zip, m_entrySize, m_crc) == ZIP_OK && ok;
  }

  HRESULT WriteBytesEntry(const std::u16string& name, const std::string& bytes) {
    HRESULT hr = OpenEntry(name, Compression_Normal, bytes.size());
    if (FAILED(hr)) return hr;
    bool ok = PutEntry(bytes.data(), bytes.size());
    bool closed = CloseEntry();
    return ok && closed ? S_OK : Fail(STG_E_WRITEFAULT, u"the entry " + name + u" cannot be written");
  }

  // Writes a part once per package, with its relationships.
  HRESULT WritePart(PartData& d) {
    if (d.name.empty()) return E_INVALIDARG;
    std::u16string key = NameKey(d.name);
    if (Written(key)) return S_OK;
    std::shared_ptr<Content> content;
    HRESULT hr = LoadContent(d, &content);
    if (FAILED(hr)) return Fail(hr, u"the part " + d.name + u" cannot be read");
    std::u16string type;
    bool obfuscate;
    EXpsCompressionOptions compression;
    {
      std::lock_guard<std::mutex> guard(d.lock);
      type = d.contentType;
      compression = d.compression;
      obfuscate = NameKey(type) == NameKey(kCtObfuscatedFont) ||
                  (d.kind == PartKind::Font && d.fontOptions == Font_Obfusticate);
    }
    uint8_t fontKey[16];
    if (obfuscate) {
      if (!FontKeyFromName(d.name, fontKey))
        return Fail(kDamagedPackage, u"the font " + d.name + u" cannot be obfuscated: its name is not a GUID");
      type = kCtObfuscatedFont;
    }
    if (type.empty()) type = u"application/octet-stream";
    hr = OpenEntry(d.name, compression, content->Size());
    if (FAILED(hr)) return hr;
    std::string& buffer = m_readBuffer;  // one for every part
    if (buffer.size() != kPiece) buffer.resize(kPiece);
    for (uint64_t offset = 0; offset < content->Size();) {
      long long got = content->ReadAt(offset, buffer.data(), buffer.size());
      if (got <= 0) {
        CloseEntry();
        return Fail(STG_E_READFAULT, u"the part " + d.name + u" cannot be read");
      }
      if (obfuscate && offset == 0) {
        std::string head(buffer.data(), static_cast<size_t>(got));
        ApplyFontObfuscation(&head, fontKey);
        std::copy(head.begin(), head.end(), buffer.begin());
      }
      if (!PutEntry(buffer.data(), static_cast<size_t>(got))) {
        CloseEntry();
        return Fail(STG_E_WRITEFAULT, u"the part " + d.name + u" cannot be written");
      }
      offset += static_cast<uint64_t>(got);
    }
    if (!CloseEntry()) return Fail(STG_E_WRITEFAULT, u"the part " + d.name + u" cannot be written");
    AddWritten(key, d.name, type);
    return WriteRelationshipsOf(d);
  }

  HRESULT WriteRelationshipsOf(PartData& d) {
    std::vector<Relationship> rels;
    bool original;
    {
      std::lock_guard<std::mutex> guard(d.lock);
      rels = d.relationships;
      original = !d.relationshipsChanged && d.hasSourceRelationships && d.source;
    }
    if (rels.empty()) return S_OK;
    std::string bytes;
    if (!original || FAILED(d.source->LoadRelationships(d.name, &bytes))) bytes = WriteRelationships(rels);
    return WriteBytesEntry(RelationshipsPartName(d.name), bytes);
  }

  // Markup of a document or sequence: as it was when its children are the
  // ones it named, else new markup listing the children that came.
  HRESULT WriteStructural(PartData& d, const NameList& received, const char16_t* root,
                          const char16_t* child) {
    bool same = received.size() == d.children.size() && !d.contentChanged && (d.content || d.source);
    for (size_t i = 0; same && i < received.size(); ++i) same = NameKey(received[i]) == NameKey(d.children[i]);
    if (!same) {
      std::u16string x = u"<" + std::u16string(root) + u" xmlns=\"" + kXpsNamespace + u"\">";
      for (size_t i = 0; i < received.size(); ++i)
        x += u"<" + std::u16string(child) + u" Source=\"" + XmlEscape(received[i]) + u"\"/>";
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
    m_pages.clear();
    if (SUCCEEDED(hr)) m_documents.push_back(doc->name);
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
    m_documents.clear();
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
    bool found = false;
    for (auto& r : rels)
      if (r.type == kRelFixedRepresentation) {
        if (NameKey(r.part) != NameKey(m_sequenceName)) original = false;
        r.target = r.part = m_sequenceName;
        found = true;
      }
    if (!found) {
      rels.push_back({u"Rqv1", kRelFixedRepresentation, m_sequenceName, u"", m_sequenceName});
      original = false;
    }
    std::string bytes;
    if (!original || FAILED(m_package->source->LoadRelationships(u"", &bytes))) bytes = WriteRelationships(rels);
    return WriteBytesEntry(u"/_rels/.rels", bytes);
  }

  std::string NameOf(const WrittenPart& p) const { return m_writtenNames.substr(p.name, p.size); }

  static uint64_t HashKey(const std::u16string& key) {
    uint64_t h = 14695981039346656037ull;
    for (char16_t c : key) h = (h ^ c) * 1099511628211ull;
    return h;
  }

  // Whether the part of this NameKey has been written.
  bool Written(const std::u16string& key) const {
    if (m_slots.empty()) return false;
    size_t mask = m_slots.size() - 1;
    uint64_t hash = HashKey(key);
    for (size_t i = hash & mask;; i = (i + 1) & mask) {
      uint32_t slot = m_slots[i];
      if (slot == 0) return false;
      const WrittenPart& p = m_types[slot - 1];
      if (p.hash == static_cast<uint32_t>(hash >> 32) && NameKey(FromUtf8(NameOf(p))) == key) return true;
    }
  }

  // A written part with its content type, kept compactly: a job of many
  // pages names a handful of types, and the names share one arena.
  void AddWritten(const std::u16string& key, const std::u16string& name, const std::u16string& type) {
    size_t index = 0;
    while (index < m_typeNames.size() && m_typeNames[index] != type) ++index;
    if (index == m_typeNames.size()) m_typeNames.push_back(type);
    std::string utf8 = ToUtf8(name);
    uint64_t hash = HashKey(key);
    m_types.push_back({static_cast<uint32_t>(m_writtenNames.size()), static_cast<uint32_t>(utf8.size()),
                       static_cast<uint32_t>(index), static_cast<uint32_t>(hash >> 32)});
    m_writtenNames += utf8;
    if (2 * m_types.size() > m_slots.size()) {
      std::vector<uint32_t> slots(m_slots.empty() ? 64 : 2 * m_slots.size(), 0);
      for (uint32_t n = 0; n < m_types.size(); ++n) {
        const WrittenPart& p = m_types[n];
        for (size_t i = HashKey(NameKey(FromUtf8(NameOf(p)))) & (slots.size() - 1);; i = (i + 1) & (slots.size() - 1))
          if (slots[i] == 0) {
            slots[i] = n + 1;
            break;
          }
      }
      m_slots = std::move(slots);
      return;
    }
    size_t mask = m_slots.size() - 1;
    for (size_t i = hash & mask;; i = (i + 1) & mask)
      if (m_slots[i] == 0) {
        m_slots[i] = static_cast<uint32_t>(m_types.size());
        break;
      }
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

  // Each extension's most frequent type is its Default; only the parts of
  // another type get an Override. Written in pieces, never as one text.
  HRESULT WriteContentTypes() {
    std::map<std::string, std::vector<size_t>> counts;  // extension -> parts per type
    for (const auto& p : m_types) {
      auto& c = counts[ExtensionKey(NameOf(p))];
      if (c.size() < m_typeNames.size()) c.resize(m_typeNames.size());
      ++c[p.type];
    }
    std::map<std::string, uint32_t> defaults;
    for (const auto& [ext, c] : counts) {
      if (ext.empty() || ext == "RELS") continue;
      size_t best = 0;
      for (size_t i = 1; i < c.size(); ++i)
        if (c[i] > c[best]) best = i;
      defaults[ext] = static_cast<uint32_t>(best);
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
        "xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
        "<Default Extension=\"rels\" ContentType=\"" + ToUtf8(XmlEscape(kCtRelationships)) + "\"/>",
        false);
    for (const auto& [ext, type] : defaults) {
      std::string lower = ext;
      for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      put("<Default Extension=\"" + ToUtf8(XmlEscape(FromUtf8(lower))) + "\" ContentType=\"" +
              ToUtf8(XmlEscape(m_typeNames[type])) + "\"/>",
          false);
    }
    for (const auto& p : m_types) {
      std::string name = NameOf(p);
      uint32_t type = p.type;
      std::string ext = ExtensionKey(name);
      auto d = defaults.find(ext);
      if (ext == "RELS" ? m_typeNames[type] == kCtRelationships : d != defaults.end() && d->second == type) continue;
      put("<Override PartName=\"" + ToUtf8(XmlEscape(FromUtf8(name))) + "\" ContentType=\"" +
              ToUtf8(XmlEscape(m_typeNames[type])) + "\"/>",
          false);
    }
    put("</Types>", true);
    bool closed = CloseEntry();
    return ok && closed ? S_OK : Fail(STG_E_WRITEFAULT, u"the content types cannot be written");
  }

  std::mutex m_lock;
  zipFile m_zip;
  std::map<int, z_stream> m_deflaters;  // compression level -> stream
  z_stream* m_deflater = nullptr;       // of the open entry; null for a stored one
  uLong m_crc = 0;
  uint64_t m_entrySize = 0;
  std::string m_compressed;
  std::string m_readBuffer;
  CComPtr<IPrintPipelineProgressReport> m_progress;
  std::shared_ptr<PartData> m_package, m_sequence, m_document;
  NameList m_pages, m_documents;  // names of the current document's pages and of the documents written
  std::u16string m_sequenceName;
  std::vector<std::u16string> m_typeNames;
  std::string m_writtenNames;
  std::vector<WrittenPart> m_types;
  std::vector<uint32_t> m_slots;  // hash table of m_types: index + 1, 0 for a free slot
  bool m_closed = false;
  HRESULT m_failure = S_OK;
  std::u16string m_message;
};

}  // namespace

HRESULT CreatePackageWriter(const std::string& path, IPrintPipelineProgressReport* progress,
                            IXpsDocumentConsumer** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  zipFile zip = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
  if (!zip) return STG_E_WRITEFAULT;
  *out = new (std::nothrow) CPackageWriter(zip, progress);
  if (!*out) {
    zipClose(zip, nullptr);
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

HRESULT PackageWriterError(IXpsDocumentConsumer* writer, std::u16string* message) {
  auto* w = dynamic_cast<CPackageWriter*>(writer);
  return w ? w->Error(message) : E_INVALIDARG;
}

}  // namespace qv::xps
