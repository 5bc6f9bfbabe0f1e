// Part objects, relationships and the font obfuscation.
#include "parts.h"

#include <expat.h>

#include <cstring>

#include "win32/strings.h"

namespace qv::xps {

std::string ToUtf8(const std::u16string& s) { return QvUtf16ToUtf8(s); }
std::u16string FromUtf8(const std::string& s) { return QvUtf8ToUtf16(s); }

// Upper-cased form of a part name, used wherever names are compared or key a map such as attached,
// so two spellings that differ only in case are one part. The name itself keeps its spelling for
// output.
std::u16string NameKey(const std::u16string& name) { return QvUpper(name); }

// A target with a leading slash replaces the base; any other is taken from the base's folder. With
// base "/Documents/1/Pages/1.fpage", "../../../Resources/a.ttf" pops Pages, 1 and Documents and
// gives "/Resources/a.ttf". An empty result means there is no valid name, and callers have to
// check for it.
std::u16string ResolvePartName(const std::u16string& base, const std::u16string& target) {
  if (target.empty()) return {};
  std::u16string path;
  if (target[0] == u'/') {
    path = target;
  } else {
    size_t slash = base.rfind(u'/');
    path = (slash == std::u16string::npos ? u"/" : base.substr(0, slash + 1)) + target;
  }
  // Drop a fragment and normalise "." and "..".
  size_t hash = path.find(u'#');
  if (hash != std::u16string::npos) path.resize(hash);
  std::vector<std::u16string> parts;
  // Starts behind the leading slash. Empty segments are dropped below, so doubled and trailing
  // slashes vanish from the result.
  size_t i = 1;
  while (i <= path.size()) {
    size_t next = path.find(u'/', i);
    if (next == std::u16string::npos) next = path.size();
    std::u16string seg = path.substr(i, next - i);
    if (seg == u"..") {
      // Climbing above the root is refused, not clamped to the root.
      if (parts.empty()) return {};
      parts.pop_back();
    } else if (!seg.empty() && seg != u".") {
      parts.push_back(seg);
    }
    i = next + 1;
  }
  if (parts.empty()) return {};
  std::u16string out;
  for (const auto& p : parts) out += u"/" + p;
  return out;
}

// An empty name stands for the package itself. "/Documents/1/Pages/1.fpage" gives
// "/Documents/1/Pages/_rels/1.fpage.rels".
std::u16string RelationshipsPartName(const std::u16string& part) {
  if (part.empty()) return u"/_rels/.rels";
  size_t slash = part.rfind(u'/');
  return part.substr(0, slash + 1) + u"_rels/" + part.substr(slash + 1) + u".rels";
}

// Enough for text inside a double-quoted attribute, which is how the markup built here uses it. An
// apostrophe passes unchanged, so the result does not fit a single-quoted value.
std::u16string XmlEscape(const std::u16string& s) {
  std::u16string out;
  out.reserve(s.size());
  for (char16_t c : s) {
    switch (c) {
      case u'&': out += u"&amp;"; break;
      case u'<': out += u"&lt;"; break;
      case u'>': out += u"&gt;"; break;
      case u'"': out += u"&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

// Writes the target as it is held, not the resolved part name, so relative targets that were read
// stay relative. The order of the list is kept.
std::string WriteRelationships(const std::vector<Relationship>& rels) {
  std::u16string x =
      u"<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<Relationships "
      u"xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
  for (const auto& r : rels) {
    x += u"<Relationship Id=\"" + XmlEscape(r.id) + u"\" Type=\"" + XmlEscape(r.type) + u"\" Target=\"" +
         XmlEscape(r.target) + u"\"";
    if (!r.external.empty()) x += u" TargetMode=\"" + XmlEscape(r.external) + u"\"";
    x += u"/>";
  }
  x += u"</Relationships>";
  return ToUtf8(x);
}

namespace {

// State for the expat callbacks. It points at the owner name and output list of the running
// ParseRelationships call and owns neither; `bad` records that a callback refused the input.
struct RelParse {
  XML_Parser parser;
  const std::u16string* owner;
  std::vector<Relationship>* out;
  int depth = 0;
  bool bad = false;
};

void XMLCALL RelStart(void* data, const XML_Char* name, const XML_Char** attrs) {
  auto* p = static_cast<RelParse*>(data);
  // Counted before any early return, because RelEnd takes one off for every element. The root is
  // at depth 1 and its direct children at 2, the only level where a Relationship counts.
  ++p->depth;
  // The parser is created without namespace processing, so a prefixed element arrives as
  // "r:Relationship"; the prefix is cut before comparing.
  const char* local = std::strrchr(name, ':');
  local = local ? local + 1 : name;
  if (p->depth != 2 || std::strcmp(local, "Relationship") != 0) return;
  Relationship r;
  // Expat passes names and values alternately, ended by a null name.
  for (const XML_Char** a = attrs; a[0]; a += 2) {
    if (!std::strcmp(a[0], "Id")) r.id = FromUtf8(a[1]);
    else if (!std::strcmp(a[0], "Type")) r.type = FromUtf8(a[1]);
    else if (!std::strcmp(a[0], "Target")) r.target = FromUtf8(a[1]);
    else if (!std::strcmp(a[0], "TargetMode")) r.external = FromUtf8(a[1]);
  }
  // One incomplete relationship fails the whole parse. XML_FALSE makes the stop final, so
  // XML_Parse returns an error.
  if (r.id.empty() || r.type.empty() || r.target.empty()) {
    p->bad = true;
    XML_StopParser(p->parser, XML_FALSE);
    return;
  }
  // Only the exact word "External" is kept. Every other mode is cleared, which lets the rest of
  // the code test for an internal target with external.empty(). An external one keeps an empty
  // `part`, since its target is no part of the package.
  if (r.external != u"External") {
    r.external.clear();
    r.part = ResolvePartName(*p->owner, r.target);
  }
  p->out->push_back(std::move(r));
}

void XMLCALL RelEnd(void* data, const XML_Char*) { --static_cast<RelParse*>(data)->depth; }

// Parsing ends as soon as a doctype begins, so no entity declared in it gets expanded.
void XMLCALL RefuseDoctype(void* data, const XML_Char*, const XML_Char*, const XML_Char*, int) {
  auto* p = static_cast<RelParse*>(data);
  p->bad = true;
  XML_StopParser(p->parser, XML_FALSE);
}

}  // namespace

// Relative targets are resolved against `owner`; with an empty owner they start at the root. The
// list is cleared first but may hold the entries read before an error, so use it only on S_OK.
// Empty input fails, as XML needs a root element.
HRESULT ParseRelationships(const std::string& xml, const std::u16string& owner, std::vector<Relationship>* out) {
  out->clear();
  XML_Parser parser = XML_ParserCreate(nullptr);
  if (!parser) return E_OUTOFMEMORY;
  RelParse p{parser, &owner, out};
  XML_SetUserData(parser, &p);
  XML_SetElementHandler(parser, RelStart, RelEnd);
  XML_SetStartDoctypeDeclHandler(parser, RefuseDoctype);
  bool ok = XML_Parse(parser, xml.data(), static_cast<int>(xml.size()), XML_TRUE) == XML_STATUS_OK && !p.bad;
  XML_ParserFree(parser);
  return ok ? S_OK : E_FAIL;
}

// Takes the file name up to its first dot, skips hyphens and braces and needs exactly 32 hex
// digits. Key bytes follow the order of the digits: "00112233-4455-6677-8899-AABBCCDDEEFF.odttf"
// gives key[0] = 0x00, key[1] = 0x11 and key[15] = 0xFF. On false the key is left unset.
bool FontKeyFromName(const std::u16string& name, uint8_t key[16]) {
  size_t slash = name.rfind(u'/');
  std::u16string file = name.substr(slash == std::u16string::npos ? 0 : slash + 1);
  size_t dot = file.find(u'.');
  if (dot != std::u16string::npos) file.resize(dot);
  std::string hex;
  for (char16_t c : file) {
    if (c == u'-' || c == u'{' || c == u'}') continue;
    if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F'))) return false;
    hex.push_back(static_cast<char>(c));
  }
  if (hex.size() != 32) return false;
  // std::stoi cannot throw here: the loop above let only hex digits through, and there are 32 of
  // them.
  for (int i = 0; i < 16; ++i) key[i] = static_cast<uint8_t>(std::stoi(hex.substr(2 * i, 2), nullptr, 16));
  return true;
}

// XORs the first 32 bytes of a font with the key read backwards; a second call with the same key
// undoes it. `offset` is the position of bytes[0] in the whole font, so the data may come in
// pieces of any size. A piece at offset 30 has just two bytes changed, with key[1] and key[0].
void ApplyFontObfuscation(char* bytes, size_t n, uint64_t offset, const uint8_t key[16]) {
  for (size_t i = 0; i < n && offset + i < 32; ++i)
    bytes[i] = static_cast<char>(bytes[i] ^ key[15 - ((offset + i) % 16)]);
}

// The first call reads the content from the source and keeps it in the part; later calls share it.
// The lock is held while loading so that two callers do not load twice, which means
// PackageSource::Load must not take data.lock itself. `out` is set only on success.
HRESULT LoadContent(PartData& data, std::shared_ptr<Content>* out) {
  std::lock_guard<std::mutex> guard(data.lock);
  if (!data.content) {
    if (!data.source) return E_UNEXPECTED;  // a new part whose stream was not closed
    HRESULT hr = data.source->Load(data, &data.content);
    if (FAILED(hr)) return hr;
  }
  *out = data.content;
  return S_OK;
}

// Asking for IQvPart tells the part objects made here from foreign ones, which yield null. The
// shared pointer keeps the data alive after the interface is released.
std::shared_ptr<PartData> PartDataOf(IUnknown* part) {
  if (!part) return nullptr;
  IQvPart* own = nullptr;
  if (FAILED(part->QueryInterface(IID_IQvPart, reinterpret_cast<void**>(&own))) || !own) return nullptr;
  auto d = own->Data();
  own->Release();
  return d;
}

namespace {

// A fresh relationship id for the part.
std::u16string NewRelationshipId(const PartData& d) {
  // Takes the lowest free number: with Rqv1 and Rqv3 in use it gives Rqv2. The caller must hold
  // d.lock, as the relationships are read here.
  for (unsigned n = 1;; ++n) {
    std::u16string id = u"Rqv" + FromUtf8(std::to_string(n));
    bool used = false;
    for (const auto& r : d.relationships) used = used || r.id == id;
    if (!used) return id;
  }
}

// Print tickets and thumbnails have types of their own and so are no resources. That is why the
// page iterator does not list a page's ticket and the writer fetches it separately.
bool IsResource(const Relationship& r) {
  return r.external.empty() && (r.type == kRelRequiredResource || r.type == kRelRestrictedFont);
}

// The part object a relationship of type `type` targets (the first), E_NOT_FOUND without one.
HRESULT Related(PartData& d, const std::u16string& type, const std::u16string& nameOrEmpty, PartKind hint,
                REFIID riid, void** out) {
  *out = nullptr;
  std::u16string target;
  {
    std::lock_guard<std::mutex> guard(d.lock);
    for (const auto& r : d.relationships) {
      // Two ways to search: without a name, the first internal relationship of the type; with a
      // name, the type is ignored and a resource relationship must lead to that part.
      bool match = nameOrEmpty.empty() ? r.type == type && r.external.empty()
                                       : IsResource(r) && NameKey(r.part) == NameKey(nameOrEmpty);
      if (match) {
        target = r.part;
        break;
      }
    }
    // Also reached when a relationship matched but its target could not be resolved to a part
    // name.
    if (target.empty()) return E_NOT_FOUND;
    // An attached object wins over the source, so a part that was set or fetched before is the one
    // returned.
    auto it = d.attached.find(NameKey(target));
    if (it != d.attached.end()) return it->second->QueryInterface(riid, out);
  }
  if (!d.source) return E_NOT_FOUND;
  CComPtr<IUnknown> part;
  HRESULT hr = d.source->GetPart(target, hint, &part);
  if (FAILED(hr)) return hr;
  {
    // Keeping the object makes later lookups return the same one, so settings changed through it,
    // such as its compression, are still there when the package is written.
    std::lock_guard<std::mutex> guard(d.lock);
    d.attached[NameKey(target)] = part;
  }
  return part->QueryInterface(riid, out);
}

// Replaces the relationships of `type` by one to `part` (none when null).
HRESULT Relate(PartData& d, const std::u16string& type, IUnknown* part) {
  // The new part is checked before anything is removed, so an invalid one leaves the relationships
  // as they were.
  std::shared_ptr<PartData> target;
  if (part) {
    target = PartDataOf(part);
    if (!target || target->name.empty()) return E_INVALIDARG;
  }
  std::lock_guard<std::mutex> guard(d.lock);
  std::u16string keepId;
  for (auto it = d.relationships.begin(); it != d.relationships.end();) {
    if (it->type == type) {
      // The first removed id is used again, so a replaced ticket that was "R5" is still "R5"
      // afterwards.
      if (keepId.empty()) keepId = it->id;
      d.attached.erase(NameKey(it->part));
      it = d.relationships.erase(it);
    } else {
      ++it;
    }
  }
  // Must follow the removal loop: a new part with the old one's name would otherwise have its
  // attached entry erased again.
  if (target) {
    Relationship r{keepId.empty() ? NewRelationshipId(d) : keepId, type, target->name, u"", target->name};
    d.relationships.push_back(std::move(r));
    d.attached[NameKey(target->name)] = part;
  }
  // Makes the writer build the relationships from this list instead of copying the bytes of the
  // package read.
  d.relationshipsChanged = true;
  return S_OK;
}

// COM object over shared PartData. All state is in the data, so several objects may stand for one
// part; the writer makes short-lived ones just to reach a document's ticket.
template <class I>
class CPartObject : public I, public IQvPart, protected RefCounted {
 public:
  explicit CPartObject(std::shared_ptr<PartData> d) : m_data(std::move(d)) {}
  virtual ~CPartObject() = default;

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (riid == IID_IUnknown || riid == QvIidOf<I>::value)
      *ppv = static_cast<I*>(this);
    else if (riid == IID_IQvPart)
      *ppv = static_cast<IQvPart*>(this);
    else if constexpr (std::is_base_of_v<IPartBase, I>) {
      // The constexpr test is needed because this cast does not compile for an interface that
      // lacks IPartBase.
      if (riid == IID_IPartBase) *ppv = static_cast<IPartBase*>(static_cast<I*>(this));
    }
    if (!*ppv) return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return DoAddRef(); }
  STDMETHODIMP_(ULONG) Release() override { return DoRelease(this); }
  std::shared_ptr<PartData> Data() override { return m_data; }

 protected:
  // Without a ticket this gives E_NOT_FOUND, which the writer takes as "nothing to write", not as
  // a failure.
  HRESULT GetTicket(IPartPrintTicket** t) {
    if (!t) return E_POINTER;
    return Related(*m_data, kRelPrintTicket, u"", PartKind::Ticket, IID_IPartPrintTicket, reinterpret_cast<void**>(t));
  }
  // Null removes the ticket.
  HRESULT SetTicket(IPartPrintTicket* t) { return Relate(*m_data, kRelPrintTicket, t); }
  HRESULT GetType(BSTR* type) {
    if (!type) return E_POINTER;
    // The caller owns the returned string. A part without a content type gives an empty string,
    // not an error.
    std::lock_guard<std::mutex> guard(m_data->lock);
    *type = SysAllocString(m_data->contentType.c_str());
    return *type ? S_OK : E_OUTOFMEMORY;
  }
  HRESULT SetType(BSTR type) {
    // An empty type is refused because an empty contentType is how a part without a type is
    // recognised.
    if (!type || !*type) return E_INVALIDARG;
    std::lock_guard<std::mutex> guard(m_data->lock);
    m_data->contentType = type;
    return S_OK;
  }

  std::shared_ptr<PartData> m_data;
};

// A part of a kind that has IPartBase: its name, content and compression.
template <class I>
class CPart : public CPartObject<I> {
 public:
  using CPartObject<I>::CPartObject;
  STDMETHODIMP GetUri(BSTR* uri) override {
    // Read without the lock: the name is set before the object is created, and no method here
    // changes it.
    if (!uri) return E_POINTER;
    *uri = SysAllocString(this->m_data->name.c_str());
    return *uri ? S_OK : E_OUTOFMEMORY;
  }
  STDMETHODIMP GetStream(IPrintReadStream** stream) override {
    if (!stream) return E_POINTER;
    *stream = nullptr;
    // Loads the whole part into memory if need be, and it stays there; the writer then takes it
    // from there instead of streaming it from the package read.
    std::shared_ptr<Content> c;
    HRESULT hr = LoadContent(*this->m_data, &c);
    return FAILED(hr) ? hr : CreateContentReadStream(c, stream);
  }
  STDMETHODIMP GetPartCompression(EXpsCompressionOptions* c) override {
    if (!c) return E_POINTER;
    std::lock_guard<std::mutex> guard(this->m_data->lock);
    *c = this->m_data->compression;
    return S_OK;
  }
  STDMETHODIMP SetPartCompression(EXpsCompressionOptions c) override {
    // The check relies on NotCompressed being the lowest enumerator and Fast the highest.
    if (c < Compression_NotCompressed || c > Compression_Fast) return E_INVALIDARG;
    std::lock_guard<std::mutex> guard(this->m_data->lock);
    // Not a change of content: contentChanged stays as it is, so the writer still takes the part
    // for the unchanged one of its source.
    this->m_data->compression = c;
    return S_OK;
  }
};

// For kinds that add nothing to IPartBase: tickets, colour profiles, resource dictionaries and
// parts of kind Other.
template <class I>
class CSimplePart final : public CPart<I> {
 public:
  using CPart<I>::CPart;
};

class CFontPart final : public CPart<IPartFont> {
 public:
  using CPart::CPart;
  STDMETHODIMP GetFontProperties(BSTR* type, EXpsFontOptions* options) override {
    if (!type || !options) return E_POINTER;
    // Called before the lock is taken, since GetType locks the same non-recursive mutex and would
    // otherwise deadlock.
    HRESULT hr = GetType(type);
    std::lock_guard<std::mutex> guard(m_data->lock);
    *options = m_data->fontOptions;
    return hr;
  }
  STDMETHODIMP SetFontContent(BSTR type) override { return SetType(type); }
  STDMETHODIMP SetFontOptions(EXpsFontOptions options) override {
    if (options != Font_Normal && options != Font_Obfusticate) return E_INVALIDARG;
    std::lock_guard<std::mutex> guard(m_data->lock);
    m_data->fontOptions = options;
    return S_OK;
  }
};

class CImagePart final : public CPart<IPartImage> {
 public:
  using CPart::CPart;
  STDMETHODIMP GetImageProperties(BSTR* type) override { return GetType(type); }
  // NewEmptyPart gives an image no content type, so it has to be set here; without one a new image
  // is written as application/octet-stream.
  STDMETHODIMP SetImageContent(BSTR type) override { return SetType(type); }
};

class CThumbnailPart final : public CPart<IPartThumbnail> {
 public:
  using CPart::CPart;
  STDMETHODIMP GetThumbnailProperties(BSTR* type) override { return GetType(type); }
  STDMETHODIMP SetThumbnailContent(BSTR type) override { return SetType(type); }
};

template <class I>
class CTicketHolder final : public CPart<I> {
 public:
  using CPart<I>::CPart;
  // `this->` is required because the base class depends on I; CPagePart has a fixed base and does
  // without.
  STDMETHODIMP GetPrintTicket(IPartPrintTicket** t) override { return this->GetTicket(t); }
  STDMETHODIMP SetPrintTicket(IPartPrintTicket* t) override { return this->SetTicket(t); }
};

// Walks a list of names copied when the iterator was made, while each part is fetched only when
// Current asks for it. Resources added later do not show up, and one deleted since makes Current
// fail with E_NOT_FOUND. The page is kept alive by the reference held here.
class CPartIterator final : public IXpsPartIterator, RefCounted {
 public:
  CPartIterator(IFixedPage* page, std::vector<std::u16string> names) : m_page(page), m_names(std::move(names)) {}
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override { return QueryOne<IXpsPartIterator>(this, riid, ppv); }
  STDMETHODIMP_(ULONG) AddRef() override { return DoAddRef(); }
  STDMETHODIMP_(ULONG) Release() override { return DoRelease(this); }
  STDMETHODIMP_(void) Reset() override { m_index = 0; }
  STDMETHODIMP Current(BSTR* uri, IUnknown** part) override {
    if (!uri || !part) return E_POINTER;
    *uri = nullptr;
    *part = nullptr;
    if (m_index >= m_names.size()) return E_NOT_FOUND;
    // The stored names are absolute, so GetPagePart resolves them to themselves whatever folder
    // the page is in.
    HRESULT hr = m_page->GetPagePart(m_names[m_index].c_str(), part);
    if (FAILED(hr)) return hr;
    *uri = SysAllocString(m_names[m_index].c_str());
    // The part is given back so that on failure the caller owns nothing.
    if (!*uri) {
      (*part)->Release();
      *part = nullptr;
      return E_OUTOFMEMORY;
    }
    return S_OK;
  }
  STDMETHODIMP_(BOOL) IsDone() override { return m_index >= m_names.size(); }
  STDMETHODIMP_(void) Next() override {
    if (m_index < m_names.size()) ++m_index;
  }

 private:
  CComPtr<IFixedPage> m_page;
  std::vector<std::u16string> m_names;
  size_t m_index = 0;
};

class CPagePart final : public CPart<IFixedPage> {
 public:
  using CPart::CPart;
  STDMETHODIMP GetPrintTicket(IPartPrintTicket** t) override { return GetTicket(t); }
  STDMETHODIMP SetPrintTicket(IPartPrintTicket* t) override { return SetTicket(t); }
  STDMETHODIMP GetPagePart(const WCHAR* uri, IUnknown** part) override {
    if (!uri || !part) return E_POINTER;
    *part = nullptr;
    // The address may be relative to the page's own folder. Only parts the page has a resource
    // relationship to are found.
    std::u16string name = ResolvePartName(m_data->name, uri);
    if (name.empty()) return E_INVALIDARG;
    return Related(*m_data, u"", name, PartKind::Other, IID_IUnknown, reinterpret_cast<void**>(part));
  }
  STDMETHODIMP GetWriteStream(IPrintWriteStream** stream) override {
    // A weak pointer, so an open stream does not keep the part alive; content delivered after the
    // part is gone is dropped. Until delivery the old content stays readable.
    std::weak_ptr<PartData> weak = m_data;
    return CreateContentWriteStream(
        [weak](std::shared_ptr<Content> c) {
          auto d = weak.lock();
          if (!d || !c) return;
          std::lock_guard<std::mutex> guard(d->lock);
          d->content = std::move(c);
          // From here on the writer identifies the page by its own serial and no longer by its
          // source, so the unchanged original and this page count as two different parts under one
          // name.
          d->contentChanged = true;
        },
        stream);
  }
  STDMETHODIMP SetPagePart(IUnknown* unk) override {
    auto target = PartDataOf(unk);
    if (!target || target->name.empty()) return E_INVALIDARG;
    std::lock_guard<std::mutex> guard(m_data->lock);
    std::u16string key = NameKey(target->name);
    // A part already related under this name keeps its relationship and id; just the attached
    // object is exchanged. relationshipsChanged stays untouched, so relationships that were read
    // can still be written out as they were.
    for (const auto& r : m_data->relationships)
      if (IsResource(r) && NameKey(r.part) == key) {
        m_data->attached[key] = unk;
        return S_OK;
      }
    m_data->relationships.push_back(
        {NewRelationshipId(*m_data), kRelRequiredResource, target->name, u"", target->name});
    m_data->attached[key] = unk;
    m_data->relationshipsChanged = true;
    return S_OK;
  }
  STDMETHODIMP DeleteResource(const WCHAR* uri) override {
    if (!uri) return E_POINTER;
    std::u16string key = NameKey(ResolvePartName(m_data->name, uri));
    std::lock_guard<std::mutex> guard(m_data->lock);
    bool found = false;
    // Removes every match, since one part may be related both as a required resource and as a
    // restricted font. The page's markup is not edited.
    for (auto it = m_data->relationships.begin(); it != m_data->relationships.end();) {
      if (IsResource(*it) && NameKey(it->part) == key) {
        it = m_data->relationships.erase(it);
        found = true;
      } else {
        ++it;
      }
    }
    if (!found) return E_NOT_FOUND;
    m_data->attached.erase(key);
    m_data->relationshipsChanged = true;
    return S_OK;
  }
  STDMETHODIMP GetXpsPartIterator(IXpsPartIterator** out) override {
    if (!out) return E_POINTER;
    std::vector<std::u16string> names;
    {
      // The lock covers only the copying of the names; Current takes it again through GetPagePart.
      // A part related twice is listed twice, which the writer tolerates because it skips a part
      // already written.
      std::lock_guard<std::mutex> guard(m_data->lock);
      for (const auto& r : m_data->relationships)
        if (IsResource(r)) names.push_back(r.part);
    }
    *out = new (std::nothrow) CPartIterator(this, std::move(names));
    return *out ? S_OK : E_OUTOFMEMORY;
  }
};

// Has no GetUri or GetStream, being the package and not a part in it; it offers only the thumbnail
// relationship.
class CPackagePart final : public CPartObject<IXpsDocument> {
 public:
  using CPartObject::CPartObject;
  STDMETHODIMP GetThumbnail(IPartThumbnail** t) override {
    if (!t) return E_POINTER;
    return Related(*m_data, kRelThumbnail, u"", PartKind::Thumbnail, IID_IPartThumbnail, reinterpret_cast<void**>(t));
  }
  STDMETHODIMP SetThumbnail(IPartThumbnail* t) override { return Relate(*m_data, kRelThumbnail, t); }
};

}  // namespace

// The caller receives the object's first reference and stores it without another AddRef, as the
// writer does through CComPtr::p. Null means allocation failed; a new PartKind needs a case here,
// or callers would report it as out of memory.
IUnknown* CreatePartObject(std::shared_ptr<PartData> data) {
  IUnknown* p = nullptr;
  switch (data->kind) {
    // Each object is cast to its own interface first, because a direct conversion to IUnknown
    // would be ambiguous.
    case PartKind::Package: p = static_cast<IXpsDocument*>(new (std::nothrow) CPackagePart(data)); break;
    case PartKind::Sequence:
      p = static_cast<IFixedDocumentSequence*>(new (std::nothrow) CTicketHolder<IFixedDocumentSequence>(data));
      break;
    case PartKind::Document:
      p = static_cast<IFixedDocument*>(new (std::nothrow) CTicketHolder<IFixedDocument>(data));
      break;
    case PartKind::Page: p = static_cast<IFixedPage*>(new (std::nothrow) CPagePart(data)); break;
    case PartKind::Ticket:
      p = static_cast<IPartPrintTicket*>(new (std::nothrow) CSimplePart<IPartPrintTicket>(data));
      break;
    case PartKind::Font: p = static_cast<IPartFont*>(new (std::nothrow) CFontPart(data)); break;
    case PartKind::Image: p = static_cast<IPartImage*>(new (std::nothrow) CImagePart(data)); break;
    case PartKind::Thumbnail: p = static_cast<IPartThumbnail*>(new (std::nothrow) CThumbnailPart(data)); break;
    case PartKind::ColorProfile:
      p = static_cast<IPartColorProfile*>(new (std::nothrow) CSimplePart<IPartColorProfile>(data));
      break;
    case PartKind::Dictionary:
      p = static_cast<IPartResourceDictionary*>(new (std::nothrow) CSimplePart<IPartResourceDictionary>(data));
      break;
    case PartKind::Other: p = static_cast<IPartBase*>(new (std::nothrow) CSimplePart<IPartBase>(data)); break;
  }
  return p;
}

}  // namespace qv::xps
