// The part objects of the pipeline: one COM class per kind of part over a
// shared PartData record. Parts read from a package load their content
// lazily through the package; new parts (GetNewEmptyPart) and rewritten
// pages get their content when their write stream closes.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "content.h"
#include "xpspipeline/filterpipeline.h"

namespace qv::xps {

// The names that packages use.
inline constexpr char16_t kRelPrintTicket[] = u"http://schemas.microsoft.com/xps/2005/06/printticket";
inline constexpr char16_t kRelRequiredResource[] = u"http://schemas.microsoft.com/xps/2005/06/required-resource";
inline constexpr char16_t kRelRestrictedFont[] = u"http://schemas.microsoft.com/xps/2005/06/restricted-font";
inline constexpr char16_t kRelFixedRepresentation[] = u"http://schemas.microsoft.com/xps/2005/06/fixedrepresentation";
inline constexpr char16_t kRelThumbnail[] =
    u"http://schemas.openxmlformats.org/package/2006/relationships/metadata/thumbnail";
inline constexpr char16_t kCtSequence[] = u"application/vnd.ms-package.xps-fixeddocumentsequence+xml";
inline constexpr char16_t kCtDocument[] = u"application/vnd.ms-package.xps-fixeddocument+xml";
inline constexpr char16_t kCtPage[] = u"application/vnd.ms-package.xps-fixedpage+xml";
inline constexpr char16_t kCtTicket[] = u"application/vnd.ms-printing.printticket+xml";
inline constexpr char16_t kCtObfuscatedFont[] = u"application/vnd.ms-package.obfuscated-opentype";
inline constexpr char16_t kCtFont[] = u"application/vnd.ms-opentype";
inline constexpr char16_t kCtRelationships[] = u"application/vnd.openxmlformats-package.relationships+xml";
inline constexpr char16_t kCtResourceDictionary[] = u"application/vnd.ms-package.xps-resourcedictionary+xml";
inline constexpr char16_t kCtColorProfile[] = u"application/vnd.ms-color.iccprofile";
inline constexpr char16_t kXpsNamespace[] = u"http://schemas.microsoft.com/xps/2005/06";

enum class PartKind { Package, Sequence, Document, Page, Ticket, Font, Image, Thumbnail, ColorProfile, Dictionary, Other };

struct Relationship {
  std::u16string id;
  std::u16string type;
  std::u16string target;    // as written
  std::u16string external;  // "External" for an external target, else empty
  std::u16string part;      // the absolute part name of an internal target
};

// The absolute part name of a target relative to the part `base`
// ("/a/b.fpage" + "../r/x.png" = "/a/../r/x.png" normalised to "/r/x.png");
// empty when it climbs above the root.
std::u16string ResolvePartName(const std::u16string& base, const std::u16string& target);
// The part name upper-cased for comparisons (names are case-insensitive).
std::u16string NameKey(const std::u16string& name);
// "/a/_rels/b.fpage.rels" for "/a/b.fpage"; "/_rels/.rels" for the package ("").
std::u16string RelationshipsPartName(const std::u16string& part);

std::string ToUtf8(const std::u16string& s);
std::u16string FromUtf8(const std::string& s);

// Part names one after another in one buffer (UTF-8), each stored as the
// length of the prefix it shares with the name before it and the rest: a
// document's pages are many and differ in a few characters. Every 16th name
// is stored whole, so that any name is rebuilt from at most 16.
class NameList {
 public:
  size_t size() const { return m_size; }
  bool empty() const { return m_size == 0; }
  std::u16string operator[](size_t i) const {
    size_t at = m_restarts[i / kRestart];
    std::string name;
    for (size_t k = i - i % kRestart; k <= i; ++k) {
      size_t shared = static_cast<unsigned char>(m_chars[at++]);
      size_t rest = 0;
      for (int shift = 0;; shift += 7) {
        unsigned char byte = static_cast<unsigned char>(m_chars[at++]);
        rest |= static_cast<size_t>(byte & 0x7F) << shift;
        if (!(byte & 0x80)) break;
      }
      name.resize(shared);
      name.append(m_chars, at, rest);
      at += rest;
    }
    return FromUtf8(name);
  }
  void push_back(const std::u16string& name) {
    std::string utf8 = ToUtf8(name);
    size_t shared = 0;
    if (m_size % kRestart == 0) {
      if (m_chars.size() > UINT32_MAX) throw std::bad_alloc();
      m_restarts.push_back(static_cast<uint32_t>(m_chars.size()));
    } else {
      while (shared < 255 && shared < utf8.size() && shared < m_last.size() && utf8[shared] == m_last[shared])
        ++shared;
    }
    if (m_chars.size() + utf8.size() + 8 > UINT32_MAX) throw std::bad_alloc();
    m_chars.push_back(static_cast<char>(shared));
    size_t rest = utf8.size() - shared;
    do {
      unsigned char byte = rest & 0x7F;
      rest >>= 7;
      m_chars.push_back(static_cast<char>(rest ? byte | 0x80 : byte));
    } while (rest);
    m_chars.append(utf8, shared, std::string::npos);
    m_last = std::move(utf8);
    ++m_size;
  }
  void clear() {
    m_chars.clear();
    m_restarts.clear();
    m_last.clear();
    m_size = 0;
  }

 private:
  static constexpr size_t kRestart = 16;
  std::string m_chars;
  std::vector<uint32_t> m_restarts;  // where every 16th name starts in m_chars
  std::string m_last;                // the name pushed last
  size_t m_size = 0;
};

class PackageSource;

// A package's content types as its [Content_Types].xml gives them: each
// Default (extension and type as written, in order) and each Override (part
// name as written and type), the overrides found by the part's NameKey.
struct ContentTypeTable {
  struct Entry {
    std::u16string key;   // the extension or the part name as written
    std::u16string type;  // the content type as written, parameters included
  };
  std::vector<Entry> defaults;
  std::map<std::u16string, Entry> overrides;
};

// A number no other part object or package source of the process has.
inline uint64_t NewPartSerial() {
  static std::atomic<uint64_t> next{0};
  return ++next;
}

struct PartData {
  const uint64_t serial = NewPartSerial();
  PartKind kind = PartKind::Other;
  std::u16string name;  // absolute part name; empty for the package
  std::mutex lock;
  std::u16string contentType;
  EXpsCompressionOptions compression = Compression_Normal;
  EXpsFontOptions fontOptions = Font_Normal;
  std::shared_ptr<Content> content;            // null until loaded or written
  std::shared_ptr<PackageSource> source;       // where lazy content comes from
  std::vector<Relationship> relationships;     // as read, then as changed
  bool relationshipsChanged = false;           // false: the source's .rels part is written as it was
  bool hasSourceRelationships = false;
  NameList children;                           // sequence: documents, document: pages, as read
  std::map<std::u16string, CComPtr<IUnknown>> attached;  // NameKey -> part (tickets and resources)
  bool contentChanged = false;                 // content replaced through a write stream
};

}  // namespace qv::xps

// The private interface by which the pipeline recognises its own parts.
struct IQvPart : IUnknown {
  virtual std::shared_ptr<qv::xps::PartData> Data() = 0;
};
QV_INTERFACE_ID(IQvPart, "{6B1E8C1D-57A0-4C8E-9B7A-2F4E3D7C9A11}");

namespace qv::xps {

// The data of one of our parts, or null for anything else.
std::shared_ptr<PartData> PartDataOf(IUnknown* part);

// A new part object of the data's kind answering IUnknown, IPartBase (not
// the package) and the kind's interface; one reference for the caller.
IUnknown* CreatePartObject(std::shared_ptr<PartData> data);

// The part's content, loading it from its source on first use.
HRESULT LoadContent(PartData& data, std::shared_ptr<Content>* out);

// Where parts read from a package come from.
class PackageSource {
 public:
  virtual ~PackageSource() = default;
  const uint64_t serial = NewPartSerial();
  // The content of a part, as the package holds it, with an obfuscated font
  // undone.
  virtual HRESULT Load(const PartData& part, std::shared_ptr<Content>* out) = 0;
  // The same bytes handed to `sink` piece by piece without being kept, and
  // the size the package gives for them (its directory's word: the bytes
  // themselves are what counts).
  virtual HRESULT Stream(const PartData& part, const std::function<HRESULT(const char*, size_t)>& sink) = 0;
  virtual HRESULT StoredSize(const PartData& part, uint64_t* size) = 0;
  // The part's bytes as the package holds them deflated, for a copy that
  // need not deflate them again: when the part is one deflated entry and is
  // obfuscated in the package exactly when `obfuscated` asks for it, `begin`
  // hears the entry's CRC and sizes and `sink` gets the deflated bytes
  // unchanged, while they are inflated on the side to check their size and
  // CRC (a damaged part fails as Stream fails). S_FALSE, with neither
  // called, when the part is held in another form.
  struct DeflatedEntry {
    uint32_t crc;
    uint64_t compressedSize, size;
  };
  virtual HRESULT StreamDeflated(const PartData& part, bool obfuscated,
                                 const std::function<HRESULT(const DeflatedEntry&)>& begin,
                                 const std::function<HRESULT(const char*, size_t)>& sink) = 0;
  // The part object for a name (shared while it is alive); E_NOT_FOUND when
  // the package has no such part.
  virtual HRESULT GetPart(const std::u16string& name, PartKind kindHint, IUnknown** out) = 0;
  // The bytes of the source's relationships part of a part.
  virtual HRESULT LoadRelationships(const std::u16string& part, std::string* out) = 0;
  // The source's content types as read.
  virtual const ContentTypeTable* ContentTypes() = 0;
};

// The relationships serialised as a relationships part.
std::string WriteRelationships(const std::vector<Relationship>& rels);
// Parsed relationships of the part `owner` ("" for the package).
HRESULT ParseRelationships(const std::string& xml, const std::u16string& owner, std::vector<Relationship>* out);

// The 16 key bytes of an obfuscated font's name (a GUID file name); false
// when the name is not one.
bool FontKeyFromName(const std::u16string& name, uint8_t key[16]);
// XORs the bytes of a font that lie in its first 32 as the XPS font
// obfuscation does (its own inverse); `offset` is where `bytes` start in the
// font.
void ApplyFontObfuscation(char* bytes, size_t n, uint64_t offset, const uint8_t key[16]);

std::u16string XmlEscape(const std::u16string& s);

}  // namespace qv::xps
