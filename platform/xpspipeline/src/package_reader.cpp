// Reading an XPS package entry by entry with minizip: the central directory
// gives the entries (interleaved pieces grouped by part), each part's bytes
// are read when someone asks for them. A part is kept as a small record
// found by the hash of its name; the name itself stays in the archive's
// directory and is read back to confirm a match, so that what the reader
// holds grows by a few bytes per part only.
#include <expat.h>
#include <zlib.h>
#include <minizip/unzip.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <vector>

#include "package.h"
#include "win32/strings.h"

namespace qv::xps {
namespace {

constexpr size_t kPiece = 0x10000;
constexpr uint64_t kMaxMarkup = 64u << 20;  // the largest markup or relationships part read whole
const std::u16string kContentTypesKey = u"/[CONTENT_TYPES].XML";

// A part of the package: a whole entry or the pieces of one, sorted by the
// hash of the part name. Nothing per part is allocated on its own.
struct Entry {
  uint32_t hash = 0;       // of the part name as CompareNames sees it
  uint32_t position = 0;   // a whole entry: its place in the directory from the first; pieces: the first in the piece list
  uint32_t fileIndex = 0;  // its (first) entry's number in the archive: the archive's order
  uint32_t info = 0;       // kClaimed, and the number of pieces (0 for a whole entry)
};
static_assert(sizeof(Entry) == 16);
constexpr uint32_t kClaimed = 0x80000000u;  // used by the package, a sequence, document or page
constexpr uint32_t kLastPiece = 0x40000000u;  // while grouping: the entry is a last piece
constexpr uint32_t kCountMask = 0x3FFFFFFFu;

// Part names compared as NameKey compares them, without a copy.
int CompareNames(const char16_t* a, size_t an, const char16_t* b, size_t bn) {
  for (size_t i = 0; i < an && i < bn; ++i) {
    char16_t x = QvCharUpper(a[i]), y = QvCharUpper(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  return an == bn ? 0 : an < bn ? -1 : 1;
}

uint32_t HashName(const char16_t* name, size_t n) {
  uint64_t h = 14695981039346656037ull;
  for (size_t i = 0; i < n; ++i) h = (h ^ QvCharUpper(name[i])) * 1099511628211ull;
  return static_cast<uint32_t>(h ^ (h >> 32));
}

bool IsRelationshipsPart(const std::u16string& name) {
  return name.find(u"/_rels/") != std::u16string::npos && name.size() > 5 &&
         NameKey(name.substr(name.size() - 5)) == u".RELS";
}

// "part/[n].piece" or "part/[n].last.piece": the part name, the index and
// whether it is the last; false for an ordinary name.
bool ParsePiece(const std::u16string& name, std::u16string* part, int* index, bool* last) {
  size_t slash = name.rfind(u'/');
  if (slash == std::u16string::npos || slash == 0) return false;
  std::u16string file = NameKey(name.substr(slash + 1));
  if (file.size() < 9 || file[0] != u'[') return false;
  size_t close = file.find(u']');
  if (close == std::u16string::npos || close < 2 || close > 10) return false;
  std::u16string rest = file.substr(close + 1);
  if (rest == u".PIECE")
    *last = false;
  else if (rest == u".LAST.PIECE")
    *last = true;
  else
    return false;
  int n = 0;
  for (size_t i = 1; i < close; ++i) {
    if (file[i] < u'0' || file[i] > u'9') return false;
    n = n * 10 + (file[i] - u'0');
  }
  *index = n;
  *part = name.substr(0, slash);
  return true;
}

// The Source attributes of the named child elements of a markup part.
struct SourceParse {
  XML_Parser parser;
  const char* element;
  NameList* sources;
  bool bad = false;
};

void XMLCALL SourceStart(void* data, const XML_Char* name, const XML_Char** attrs) {
  auto* p = static_cast<SourceParse*>(data);
  const char* local = std::strrchr(name, ':');
  local = local ? local + 1 : name;
  if (std::strcmp(local, p->element) != 0) return;
  for (const XML_Char** a = attrs; a[0]; a += 2)
    if (!std::strcmp(a[0], "Source")) {
      p->sources->push_back(FromUtf8(a[1]));
      return;
    }
  p->bad = true;
  XML_StopParser(p->parser, XML_FALSE);
}

void XMLCALL SourceDoctype(void* data, const XML_Char*, const XML_Char*, const XML_Char*, int) {
  auto* p = static_cast<SourceParse*>(data);
  p->bad = true;
  XML_StopParser(p->parser, XML_FALSE);
}

// Parses a markup part given in pieces, so that a document of many pages is
// never held whole.
class SourceParser {
 public:
  SourceParser(const char* element, NameList* out) : m_parse{XML_ParserCreate(nullptr), element, out} {
    if (!m_parse.parser) return;
    XML_SetUserData(m_parse.parser, &m_parse);
    XML_SetStartElementHandler(m_parse.parser, SourceStart);
    XML_SetStartDoctypeDeclHandler(m_parse.parser, SourceDoctype);
  }
  ~SourceParser() {
    if (m_parse.parser) XML_ParserFree(m_parse.parser);
  }
  SourceParser(const SourceParser&) = delete;
  SourceParser& operator=(const SourceParser&) = delete;
  // False once the markup is found not to be well formed.
  bool Parse(const char* data, size_t n, bool last) {
    return m_parse.parser && !m_parse.bad &&
           XML_Parse(m_parse.parser, data, static_cast<int>(n), last ? XML_TRUE : XML_FALSE) == XML_STATUS_OK &&
           !m_parse.bad;
  }

 private:
  SourceParse m_parse;
};

struct ContentTypeParse {
  std::map<std::u16string, std::u16string>* defaults;
  std::map<std::u16string, std::u16string>* overrides;
  ContentTypeTable* asRead;
};

void XMLCALL TypeStart(void* data, const XML_Char* name, const XML_Char** attrs) {
  auto* p = static_cast<ContentTypeParse*>(data);
  const char* local = std::strrchr(name, ':');
  local = local ? local + 1 : name;
  std::u16string key, type;
  bool isDefault = !std::strcmp(local, "Default"), isOverride = !std::strcmp(local, "Override");
  if (!isDefault && !isOverride) return;
  for (const XML_Char** a = attrs; a[0]; a += 2) {
    if (!std::strcmp(a[0], isDefault ? "Extension" : "PartName")) key = FromUtf8(a[1]);
    if (!std::strcmp(a[0], "ContentType")) type = FromUtf8(a[1]);
  }
  if (key.empty() || type.empty()) return;
  if (isDefault) {
    if (p->defaults->emplace(NameKey(key), type).second) p->asRead->defaults.push_back({key, type});
  } else {
    std::u16string name = key[0] == u'/' ? key : u"/" + key;
    if (p->overrides->emplace(NameKey(name), type).second) p->asRead->overrides[NameKey(name)] = {key, type};
  }
}

// The media type of a content type without its parameters, for comparisons.
std::u16string MediaTypeKey(const std::u16string& type) {
  size_t end = type.find(u';');
  std::u16string t = type.substr(0, end);
  while (!t.empty() && (t.back() == u' ' || t.back() == u'\t')) t.pop_back();
  size_t start = t.find_first_not_of(u" \t");
  return NameKey(start == std::u16string::npos ? u"" : t.substr(start));
}

constexpr char16_t kRelOpenXpsRepresentation[] = u"http://schemas.openxps.org/oxps/v1.0/fixedrepresentation";

class PackageReader final : public PackageSource, public std::enable_shared_from_this<PackageReader> {
 public:
  ~PackageReader() override {
    if (m_zip) unzClose(m_zip);
  }

  HRESULT Open(const std::string& path) {
    m_zip = unzOpen64(path.c_str());
    if (!m_zip) return Fail(u"the file is not a ZIP package");
    int rc = unzGoToFirstFile(m_zip);
    unz_global_info64 global{};
    if (unzGetGlobalInfo64(m_zip, &global) == UNZ_OK)
      m_entries.reserve(std::min<ZPOS64_T>(global.number_entry, 1u << 20));
    // One record per archive entry, with its piece number + 1 (0 for a
    // whole entry) until the pieces are grouped.
    std::u16string name, part;
    while (rc == UNZ_OK) {
      const char16_t* why = nullptr;
      if (!EntryName(&name, &why)) return Fail(why);
      unz64_file_pos pos;
      unzGetFilePos64(m_zip, &pos);
      if (pos.num_of_file == 0) m_directory = pos.pos_in_zip_directory;
      if (pos.pos_in_zip_directory < m_directory || pos.pos_in_zip_directory - m_directory > UINT32_MAX)
        return Fail(u"the ZIP directory is too large");
      if (name.back() != u'/') {
        if (pos.num_of_file >= UINT32_MAX || m_entries.size() >= UINT32_MAX)
          return Fail(u"the package has too many entries");
        Entry e;
        e.position = static_cast<uint32_t>(pos.pos_in_zip_directory - m_directory);
        e.fileIndex = static_cast<uint32_t>(pos.num_of_file);
        int piece = 0;
        bool last = false;
        if (ParsePiece(name, &part, &piece, &last)) {
          e.hash = HashName(part.data(), part.size());
          e.info = static_cast<uint32_t>(piece + 1) | (last ? kLastPiece : 0);
        } else {
          e.hash = HashName(name.data(), name.size());
        }
        m_entries.push_back(e);
      }
      rc = unzGoToNextFile(m_zip);
    }
    if (rc != UNZ_END_OF_LIST_OF_FILE) return Fail(u"the ZIP directory is damaged");
    HRESULT grouped = GroupEntries();
    if (FAILED(grouped)) return grouped;
    m_contentTypes = Find(kContentTypesKey);
    std::string xml;
    if (FAILED(ReadEntry(kContentTypesKey, &xml))) return Fail(u"the package has no content types");
    XML_Parser parser = XML_ParserCreate(nullptr);
    ContentTypeParse ct{&m_defaults, &m_overrides, &m_typesAsRead};
    XML_SetUserData(parser, &ct);
    XML_SetStartElementHandler(parser, TypeStart);
    bool ok = XML_Parse(parser, xml.data(), static_cast<int>(xml.size()), XML_TRUE) == XML_STATUS_OK;
    XML_ParserFree(parser);
    if (!ok) return Fail(u"the content types are not well formed");
    if (FAILED(ReadRelationships(u"", &m_rootRels)) || m_rootRels.empty())
      return Fail(u"the package has no relationships");
    bool openXps = false;
    for (const auto& r : m_rootRels) {
      if (r.type == kRelFixedRepresentation && !r.part.empty()) {
        m_sequence = r.part;
        break;
      }
      openXps = openXps || r.type == kRelOpenXpsRepresentation;
    }
    if (m_sequence.empty() && openXps)
      return Fail(u"the package is an OpenXPS (ECMA-388) document; this driver prints XPS packages only");
    if (m_sequence.empty() || Find(m_sequence) == kNone)
      return Fail(u"the package has no fixed document sequence");
    return S_OK;
  }

  const ContentTypeTable* ContentTypes() override { return &m_typesAsRead; }

  // The next part of the job.
  HRESULT Next(IUnknown** out) {
    *out = nullptr;
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (FAILED(m_failure)) return m_failure;
    switch (m_state) {
      case State::Package: {
        auto d = NewData(PartKind::Package, u"");
        d->relationships = m_rootRels;
        d->hasSourceRelationships = true;
        for (const auto& r : m_rootRels)
          if (r.type == kRelThumbnail && !r.part.empty()) {
            Claim(r.part);
            break;
          }
        Claim(m_sequence);
        m_state = State::Sequence;
        return Give(d, out);
      }
      case State::Sequence: {
        std::shared_ptr<PartData> d;
        HRESULT hr = Structural(PartKind::Sequence, Find(m_sequence), "DocumentReference", &d, &m_documents);
        if (FAILED(hr)) return hr;
        m_state = State::Document;
        hr = Give(d, out);
        if (SUCCEEDED(hr) && !m_jobTicket.empty()) hr = AttachJobTicket(*out);
        if (FAILED(hr) && *out) {
          (*out)->Release();
          *out = nullptr;
        }
        return hr;
      }
      case State::Document: {
        if (m_page < m_pages.size()) {
          std::shared_ptr<PartData> d;
          HRESULT hr = Structural(PartKind::Page, m_pages[m_page++], nullptr, &d, nullptr);
          return FAILED(hr) ? hr : Give(d, out);
        }
        if (m_document < m_documents.size()) {
          std::shared_ptr<PartData> d;
          HRESULT hr = Structural(PartKind::Document, m_documents[m_document++], "PageContent", &d, &m_pages);
          if (FAILED(hr)) return hr;
          m_page = 0;
          return Give(d, out);
        }
        m_state = State::Unknown;
        m_unknown.clear();
        std::vector<uint32_t>().swap(m_pages);
        for (size_t i = 0; i < m_entries.size(); ++i) {
          const Entry& e = m_entries[i];
          if ((e.info & kClaimed) || i == m_contentTypes) continue;
          if (!IsRelationshipsPart(NameOf(i))) m_unknown.push_back(static_cast<uint32_t>(i));
        }
        std::sort(m_unknown.begin(), m_unknown.end(),
                  [this](uint32_t a, uint32_t b) { return m_entries[a].fileIndex < m_entries[b].fileIndex; });
        [[fallthrough]];
      }
      case State::Unknown: {
        if (m_next >= m_unknown.size()) {
          m_state = State::Done;
          return S_OK;
        }
        std::u16string name = NameOf(m_unknown[m_next++]);
        auto d = NewData(PartKind::Other, name);
        d->contentType = ContentTypeOf(name);
        HRESULT hr = AttachRelationships(*d);
        return FAILED(hr) ? hr : Give(d, out);
      }
      case State::Done:
        return S_OK;
    }
    return E_UNEXPECTED;
  }

  HRESULT Load(const PartData& part, std::shared_ptr<Content>* out) override {
    ContentBuilder builder;
    HRESULT hr = Stream(part, [&](const char* data, size_t n) { return builder.Append(data, n); });
    if (FAILED(hr)) return hr;
    *out = builder.Finish();
    return S_OK;
  }

  HRESULT Stream(const PartData& part, const std::function<HRESULT(const char*, size_t)>& sink) override {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    uint8_t key[16];
    bool obfuscated = NameKey(ContentTypeOf(part.name)) == NameKey(kCtObfuscatedFont);
    if (obfuscated && !FontKeyFromName(part.name, key))
      return Fail(u"the obfuscated font " + part.name + u" has no GUID name");
    return ForEachPiece(part.name, [&](const char* data, size_t n, uint64_t offset) -> HRESULT {
      if (!obfuscated || offset >= 32) return sink(data, n);
      std::string head(data, n);
      ApplyFontObfuscation(head.data(), n, offset, key);
      return sink(head.data(), n);
    });
  }

  HRESULT StreamDeflated(const PartData& part, bool obfuscated,
                         const std::function<HRESULT(const DeflatedEntry&)>& begin,
                         const std::function<HRESULT(const char*, size_t)>& sink) override {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (obfuscated != (NameKey(ContentTypeOf(part.name)) == NameKey(kCtObfuscatedFont))) return S_FALSE;
    size_t found = Find(part.name);
    if (found == kNone) return E_NOT_FOUND;
    const Entry entry = m_entries[found];
    if (entry.info & kCountMask) return S_FALSE;  // pieces
    auto fail = [&](const char16_t* what) { return Fail(u"the part " + NameOf(found) + what); };
    unz64_file_pos pos = FirstPosition(entry);
    unz_file_info64 info;
    if (unzGoToFilePos64(m_zip, &pos) != UNZ_OK ||
        unzGetCurrentFileInfo64(m_zip, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK)
      return fail(u" cannot be read");
    if (info.compression_method != Z_DEFLATED || (info.flag & 1) || info.compressed_size >= 0xFFFFFFFFull ||
        info.uncompressed_size >= 0xFFFFFFFFull)
      return S_FALSE;
    int method = 0, level = 0;
    if (unzOpenCurrentFile2(m_zip, &method, &level, 1) != UNZ_OK)
      return fail(u" cannot be read");
    struct Closer {
      unzFile zip;
      ~Closer() { unzCloseCurrentFile(zip); }
    } closer{m_zip};
    HRESULT hr = begin(DeflatedEntry{static_cast<uint32_t>(info.crc), info.compressed_size, info.uncompressed_size});
    if (FAILED(hr)) return hr;
    // The check: the bytes inflated into a scratch buffer, counted and summed.
    z_stream z{};
    if (inflateInit2(&z, -MAX_WBITS) != Z_OK) return E_OUTOFMEMORY;
    struct Ender {
      z_stream* z;
      ~Ender() { inflateEnd(z); }
    } ender{&z};
    std::vector<char>& buffer = m_pieceBuffer;
    if (buffer.size() != kPiece) buffer.resize(kPiece);
    std::vector<char>& scratch = m_scratch;
    if (scratch.size() != kPiece) scratch.resize(kPiece);
    uint64_t raw = 0, size = 0;
    uLong crc = crc32(0, nullptr, 0);
    int state = Z_OK;
    for (;;) {
      int got = unzReadCurrentFile(m_zip, buffer.data(), static_cast<unsigned>(buffer.size()));
      if (got < 0) return fail(u" is damaged");
      if (got == 0) break;
      raw += static_cast<uint64_t>(got);
      z.next_in = reinterpret_cast<Bytef*>(buffer.data());
      z.avail_in = static_cast<uInt>(got);
      // Inflated while there is input or the scratch buffer came back full.
      do {
        z.next_out = reinterpret_cast<Bytef*>(scratch.data());
        z.avail_out = static_cast<uInt>(scratch.size());
        state = inflate(&z, Z_NO_FLUSH);
        if (state == Z_BUF_ERROR && z.avail_in == 0) {  // nothing more without input
          state = Z_OK;
          break;
        }
        if (state != Z_OK && state != Z_STREAM_END) return fail(u" is damaged");
        size_t out = scratch.size() - z.avail_out;
        crc = crc32(crc, reinterpret_cast<const Bytef*>(scratch.data()), static_cast<uInt>(out));
        size += out;
      } while (state != Z_STREAM_END && (z.avail_in > 0 || z.avail_out == 0));
      hr = sink(buffer.data(), static_cast<size_t>(got));
      if (FAILED(hr)) return hr;
    }
    if (state != Z_STREAM_END || raw != info.compressed_size || size != info.uncompressed_size)
      return fail(u" is damaged");
    if (crc != info.crc) return fail(u" fails its checksum");
    return S_OK;
  }

  HRESULT StoredSize(const PartData& part, uint64_t* size) override {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    *size = 0;
    size_t found = Find(part.name);
    if (found == kNone) return E_NOT_FOUND;
    const Entry entry = m_entries[found];
    uint32_t count = entry.info & kCountMask;
    for (uint32_t piece = 0; piece < std::max<uint32_t>(count, 1); ++piece) {
      unz64_file_pos pos = count ? m_pieces[entry.position + piece] : FirstPosition(entry);
      unz_file_info64 info;
      if (unzGoToFilePos64(m_zip, &pos) != UNZ_OK ||
          unzGetCurrentFileInfo64(m_zip, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK)
        return Fail(u"the part " + part.name + u" cannot be read");
      *size += info.uncompressed_size;
    }
    return S_OK;
  }

  HRESULT GetPart(const std::u16string& name, PartKind hint, IUnknown** out) override {
    *out = nullptr;
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    size_t e = Find(name);
    if (e == kNone) return E_NOT_FOUND;
    std::u16string key = NameKey(name);
    auto cached = m_cache.find(key);
    std::shared_ptr<PartData> d = cached != m_cache.end() ? cached->second.lock() : nullptr;
    if (!d) {
      std::u16string partName = NameOf(e);
      std::u16string type = ContentTypeOf(partName);
      PartKind kind = KindOf(type, hint);
      d = NewData(kind, partName);
      d->contentType = type;
      if (kind == PartKind::Font && NameKey(type) == NameKey(kCtObfuscatedFont)) d->fontOptions = Font_Obfusticate;
      HRESULT hr = AttachRelationships(*d);
      if (FAILED(hr)) return hr;
      m_cache[key] = d;
      // A part whose objects are gone leaves its weak reference, which holds
      // the part's record: such references go once the cache has doubled.
      if (m_cache.size() >= 2 * m_cacheSwept + 64) {
        std::erase_if(m_cache, [](const auto& entry) { return entry.second.expired(); });
        m_cacheSwept = m_cache.size();
      }
    }
    *out = CreatePartObject(d);
    return *out ? S_OK : E_OUTOFMEMORY;
  }

  HRESULT LoadRelationships(const std::u16string& part, std::string* out) override {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    return ReadEntry(RelationshipsPartName(part), out);
  }

  std::u16string Message() {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    return m_message;
  }

 private:
  enum class State { Package, Sequence, Document, Unknown, Done };

  HRESULT Fail(const std::u16string& message) {
    if (SUCCEEDED(m_failure)) {
      m_failure = kDamagedPackage;
      m_message = message;
    }
    return kDamagedPackage;
  }

  static constexpr size_t kNone = static_cast<size_t>(-1);

  // The name of the archive entry minizip stands at, with a leading "/".
  // A name must be UTF-8 text without a null character: any other would
  // be read as another name than the one the archive holds, so the part
  // would be lost or renamed on its way through. *why tells which failed.
  bool EntryName(std::u16string* name, const char16_t** why = nullptr) {
    char raw[1024];
    unz_file_info64 info;
    const char16_t* problem = u"a ZIP entry cannot be read";
    bool ok = unzGetCurrentFileInfo64(m_zip, &info, raw, sizeof raw, nullptr, 0, nullptr, 0) == UNZ_OK;
    if (ok && info.size_filename >= sizeof raw) {
      problem = u"a ZIP entry name is too long";
      ok = false;
    }
    if (ok) {
      int n = static_cast<int>(info.size_filename);
      int units = n == 0 ? 0 : MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, raw, n, nullptr, 0);
      if ((n > 0 && units <= 0) || std::memchr(raw, 0, static_cast<size_t>(n))) {
        problem = u"a ZIP entry name is not UTF-8 text";
        ok = false;
      } else {
        name->assign(1, u'/');
        name->resize(1 + static_cast<size_t>(units));
        if (units > 0) MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, raw, n, &(*name)[1], units);
      }
    }
    if (!ok && why) *why = problem;
    return ok;
  }

  // The position of an entry's first archive entry.
  unz64_file_pos FirstPosition(const Entry& e) const {
    if (e.info & kCountMask) return m_pieces[e.position];
    unz64_file_pos pos;
    pos.pos_in_zip_directory = m_directory + e.position;
    pos.num_of_file = e.fileIndex;
    return pos;
  }

  // The part name of an entry, read back from the archive's directory (the
  // last few are kept: a page's parts are asked for several times in a row).
  std::u16string NameOf(size_t index) {
    NameCache& cached = m_nameCache[index % kNameCache];
    if (cached.entry == index + 1) return cached.name;
    unz64_file_pos pos = FirstPosition(m_entries[index]);
    std::u16string name, part;
    int piece;
    bool last;
    if (unzGoToFilePos64(m_zip, &pos) != UNZ_OK || !EntryName(&name)) {
      Fail(u"the ZIP directory cannot be read again");
      return u"";
    }
    if (m_entries[index].info & kCountMask) {
      if (!ParsePiece(name, &part, &piece, &last)) {
        Fail(u"the ZIP directory changed while it was read");
        return u"";
      }
      name = std::move(part);
    }
    cached.entry = index + 1;
    cached.name = name;
    return name;
  }

  // The entry of a part name, compared without case; kNone for none.
  size_t Find(const std::u16string& name) {
    uint32_t hash = HashName(name.data(), name.size());
    auto it = std::lower_bound(m_entries.begin(), m_entries.end(), hash,
                               [](const Entry& e, uint32_t h) { return e.hash < h; });
    for (; it != m_entries.end() && it->hash == hash; ++it) {
      size_t index = static_cast<size_t>(it - m_entries.begin());
      std::u16string found = NameOf(index);
      if (CompareNames(found.data(), found.size(), name.data(), name.size()) == 0) return index;
    }
    return kNone;
  }

  // Groups the archive's entries by part, sorted by the hash of the part
  // name: a part is a whole entry or pieces numbered from 0 with one last
  // piece. Entries of one hash are told apart by their names.
  HRESULT GroupEntries() {
    std::sort(m_entries.begin(), m_entries.end(), [](const Entry& a, const Entry& b) {
      return a.hash != b.hash ? a.hash < b.hash : (a.info & kCountMask) < (b.info & kCountMask);
    });
    std::vector<Entry> sameHash;
    std::vector<std::u16string> names;
    size_t out = 0;
    for (size_t i = 0; i < m_entries.size();) {
      size_t end = i + 1;
      while (end < m_entries.size() && m_entries[end].hash == m_entries[i].hash) ++end;
      if (end - i == 1 && (m_entries[i].info & kCountMask) == 0) {
        m_entries[out++] = m_entries[i];
        i = end;
        continue;
      }
      // Entries of one hash: the pieces of a part, a part stored twice, or
      // (rarely) parts whose names share a hash. Ordered by name, then piece.
      sameHash.assign(m_entries.begin() + static_cast<ptrdiff_t>(i), m_entries.begin() + static_cast<ptrdiff_t>(end));
      names.clear();
      for (const Entry& e : sameHash) {
        unz64_file_pos pos{m_directory + e.position, e.fileIndex};
        std::u16string name, part;
        int piece;
        bool last;
        if (unzGoToFilePos64(m_zip, &pos) != UNZ_OK || !EntryName(&name)) return Fail(u"a ZIP entry cannot be read");
        names.push_back(ParsePiece(name, &part, &piece, &last) ? part : name);
      }
      std::vector<size_t> order(sameHash.size());
      for (size_t k = 0; k < order.size(); ++k) order[k] = k;
      std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        int c = CompareNames(names[a].data(), names[a].size(), names[b].data(), names[b].size());
        return c != 0 ? c < 0 : (sameHash[a].info & kCountMask) < (sameHash[b].info & kCountMask);
      });
      for (size_t g = 0; g < order.size();) {
        size_t gend = g + 1;
        const std::u16string& part = names[order[g]];
        while (gend < order.size() &&
               CompareNames(names[order[gend]].data(), names[order[gend]].size(), part.data(), part.size()) == 0)
          ++gend;
        const Entry& first = sameHash[order[g]];
        Entry e;
        e.hash = first.hash;
        if ((first.info & kCountMask) == 0) {
          if (gend - g > 1) return Fail(u"the part " + part + u" is stored twice");
          e = first;
        } else {
          bool hasLast = false;
          uint32_t fileIndex = UINT32_MAX;
          for (size_t k = g; k < gend; ++k) {
            const Entry& f = sameHash[order[k]];
            uint32_t piece = f.info & kCountMask;
            if (k > g && piece == (sameHash[order[k - 1]].info & kCountMask))
              return Fail(u"a piece of " + part + u" is stored twice");
            if ((f.info & kLastPiece) && hasLast) return Fail(u"the part " + part + u" has two last pieces");
            hasLast = hasLast || (f.info & kLastPiece);
            if (piece != k - g + 1) return Fail(u"the pieces of " + part + u" are not complete");
            fileIndex = std::min(fileIndex, f.fileIndex);
          }
          if (!hasLast) return Fail(u"the pieces of " + part + u" have no last piece");
          if (m_pieces.size() >= UINT32_MAX) return Fail(u"the package has too many entries");
          e.position = static_cast<uint32_t>(m_pieces.size());
          e.fileIndex = fileIndex;
          e.info = static_cast<uint32_t>(gend - g);
          for (size_t k = g; k < gend; ++k)
            m_pieces.push_back(unz64_file_pos{m_directory + sameHash[order[k]].position, sameHash[order[k]].fileIndex});
        }
        m_entries[out++] = e;
        g = gend;
      }
      i = end;
    }
    m_entries.resize(out);
    return S_OK;
  }

  template <class Sink>
  HRESULT ForEachPiece(const std::u16string& partName, Sink&& sink) {
    size_t found = Find(partName);
    if (found == kNone) return E_NOT_FOUND;
    const Entry entry = m_entries[found];
    // One buffer for every read: a new one per part, zeroed, costs more
    // than a small part's reading.
    std::vector<char>& buffer = m_pieceBuffer;
    if (buffer.size() != kPiece) buffer.resize(kPiece);
    uint64_t offset = 0;
    uint32_t count = entry.info & kCountMask;
    for (uint32_t piece = 0; piece < std::max<uint32_t>(count, 1); ++piece) {
      unz64_file_pos pos = count ? m_pieces[entry.position + piece] : FirstPosition(entry);
      if (unzGoToFilePos64(m_zip, &pos) != UNZ_OK || unzOpenCurrentFile(m_zip) != UNZ_OK)
        return Fail(u"the part " + NameOf(found) + u" cannot be read");
      for (;;) {
        int got = unzReadCurrentFile(m_zip, buffer.data(), static_cast<unsigned>(buffer.size()));
        if (got < 0) {
          unzCloseCurrentFile(m_zip);
          return Fail(u"the part " + NameOf(found) + u" is damaged");
        }
        if (got == 0) break;
        if (offset + static_cast<uint64_t>(got) > kMaxPartSize) {
          unzCloseCurrentFile(m_zip);
          return Fail(u"the part " + NameOf(found) + u" is too large");
        }
        HRESULT hr = sink(buffer.data(), static_cast<size_t>(got), offset);
        if (FAILED(hr)) {
          unzCloseCurrentFile(m_zip);
          return hr;
        }
        offset += static_cast<uint64_t>(got);
      }
      if (unzCloseCurrentFile(m_zip) != UNZ_OK) return Fail(u"the part " + NameOf(found) + u" fails its checksum");
    }
    return S_OK;
  }

  HRESULT ReadEntry(const std::u16string& key, std::string* out) {
    out->clear();
    return ForEachPiece(key, [&](const char* d, size_t n, uint64_t) -> HRESULT {
      if (out->size() + n > kMaxMarkup) return Fail(u"a markup or relationships part is too large");
      out->append(d, n);
      return S_OK;
    });
  }

  HRESULT ReadRelationships(const std::u16string& part, std::vector<Relationship>* rels) {
    rels->clear();
    std::string xml;
    HRESULT hr = ReadEntry(RelationshipsPartName(part), &xml);
    if (hr == E_NOT_FOUND) return S_FALSE;
    if (FAILED(hr)) return hr;
    if (FAILED(ParseRelationships(xml, part, rels)))
      return Fail(u"the relationships of " + (part.empty() ? std::u16string(u"the package") : part) +
                  u" are not well formed");
    return S_OK;
  }

  HRESULT AttachRelationships(PartData& d) {
    HRESULT hr = ReadRelationships(d.name, &d.relationships);
    if (FAILED(hr)) return hr;
    d.hasSourceRelationships = hr == S_OK;
    return S_OK;
  }

  std::u16string ContentTypeOf(const std::u16string& name) {
    auto o = m_overrides.find(NameKey(name));
    if (o != m_overrides.end()) return o->second;
    size_t dot = name.rfind(u'.');
    size_t slash = name.rfind(u'/');
    if (dot != std::u16string::npos && (slash == std::u16string::npos || dot > slash)) {
      auto d = m_defaults.find(NameKey(name.substr(dot + 1)));
      if (d != m_defaults.end()) return d->second;
    }
    return u"";
  }

  static PartKind KindOf(const std::u16string& type, PartKind hint) {
    std::u16string t = NameKey(type);
    if (t == NameKey(kCtTicket)) return PartKind::Ticket;
    if (t == NameKey(kCtObfuscatedFont) || t == NameKey(kCtFont) || t == u"APPLICATION/X-FONT-TTF" ||
        t == u"APPLICATION/VND.MS-OPENTYPE")
      return PartKind::Font;
    if (t == NameKey(kCtColorProfile)) return PartKind::ColorProfile;
    if (t == NameKey(kCtResourceDictionary)) return PartKind::Dictionary;
    if (hint == PartKind::Thumbnail) return PartKind::Thumbnail;
    if (t.rfind(u"IMAGE/", 0) == 0) return PartKind::Image;
    return hint == PartKind::Ticket ? PartKind::Ticket : PartKind::Other;
  }

  std::shared_ptr<PartData> NewData(PartKind kind, const std::u16string& name) {
    auto d = std::make_shared<PartData>();
    d->kind = kind;
    d->name = name;
    d->source = shared_from_this();
    return d;
  }

  void Claim(const std::u16string& name) {
    size_t e = Find(name);
    if (e != kNone) m_entries[e].info |= kClaimed;
  }

  // The job's own ticket as a new part of a name the package does not use,
  // in place of the sequence's ticket.
  HRESULT AttachJobTicket(IUnknown* sequence) {
    std::u16string name = u"/JobPrintTicket.xml";
    for (int n = 1; Find(name) != kNone; ++n) name = u"/JobPrintTicket_" + FromUtf8(std::to_string(n)) + u".xml";
    CComPtr<IPartPrintTicket> ticket;
    CComPtr<IPrintWriteStream> stream;
    HRESULT hr = NewEmptyPart(name.c_str(), IID_IPartPrintTicket, reinterpret_cast<void**>(&ticket), &stream);
    if (FAILED(hr)) return hr;
    ULONG written = 0;
    hr = stream->WriteBytes(m_jobTicket.data(), static_cast<ULONG>(m_jobTicket.size()), &written);
    stream->Close();
    if (SUCCEEDED(hr) && written != m_jobTicket.size()) hr = STG_E_WRITEFAULT;
    CComQIPtr<IFixedDocumentSequence> holder(sequence);
    if (SUCCEEDED(hr)) hr = holder ? holder->SetPrintTicket(ticket) : E_NOINTERFACE;
    return hr;
  }

 public:
  std::string m_jobTicket;  // the job's own ticket for the sequence, "" for none

 private:
  // A sequence, document or page with its relationships, its children and
  // its claimed tickets and resources.
  // `children` (may be null) receives the entries of the children.
  HRESULT Structural(PartKind kind, size_t entry, const char* childElement, std::shared_ptr<PartData>* out,
                     std::vector<uint32_t>* children) {
    if (entry == kNone) return Fail(u"the package has no part " + m_sequence);
    std::u16string name = NameOf(entry);
    if (kind != PartKind::Sequence && (m_entries[entry].info & kClaimed))
      return Fail(u"the part " + name + u" is used twice");
    m_entries[entry].info |= kClaimed;
    auto d = NewData(kind, name);
    d->contentType = ContentTypeOf(name);
    const char16_t* what = kind == PartKind::Sequence ? u"FixedDocumentSequence"
                           : kind == PartKind::Document ? u"FixedDocument"
                                                        : u"FixedPage";
    const char16_t* type = kind == PartKind::Sequence ? kCtSequence : kind == PartKind::Document ? kCtDocument : kCtPage;
    if (d->contentType.empty()) return Fail(u"the part " + name + u" has no content type");
    if (MediaTypeKey(d->contentType) != NameKey(type))
      return Fail(u"the part " + name + u" is not a " + what + u": its content type is " + d->contentType);
    HRESULT hr = AttachRelationships(*d);
    if (FAILED(hr)) return hr;
    // What the part's interface hands out goes with the part: its first
    // ticket and, for a page, its resources. Anything else is passed on by
    // itself, so that no part a relationship names is lost.
    bool ticket = false;
    for (const auto& r : d->relationships) {
      if (r.part.empty()) continue;
      if (r.type == kRelPrintTicket && !ticket) {
        ticket = true;
        Claim(r.part);
      } else if (kind == PartKind::Page && (r.type == kRelRequiredResource || r.type == kRelRestrictedFont)) {
        size_t resource = Find(r.part);
        if (resource == kNone) return Fail(u"the page " + name + u" names a missing resource " + r.target);
        if (ContentTypeOf(r.part).empty())
          return Fail(u"the resource " + NameOf(resource) + u" of the page " + name + u" has no content type");
        m_entries[resource].info |= kClaimed;
      }
    }
    if (childElement) {
      // The markup is parsed as it is read and read again when it is
      // written: a document of many pages is not held meanwhile.
      NameList sources;
      SourceParser parser(childElement, &sources);
      bool wellFormed = true;
      hr = ForEachPiece(name, [&](const char* data, size_t n, uint64_t offset) -> HRESULT {
        if (offset + n > kMaxMarkup) return Fail(u"a markup or relationships part is too large");
        wellFormed = parser.Parse(data, n, false);
        return wellFormed ? S_OK : kDamagedPackage;
      });
      if (SUCCEEDED(hr)) wellFormed = parser.Parse(nullptr, 0, true);
      if (!wellFormed) return Fail(u"the markup of " + name + u" is not well formed");
      if (FAILED(hr)) return hr;
      if (sources.empty())
        return Fail(kind == PartKind::Sequence ? u"the document sequence " + name + u" lists no document"
                                               : u"the document " + name + u" lists no page");
      if (children) children->clear();
      for (size_t i = 0; i < sources.size(); ++i) {
        std::u16string s = sources[i], child = ResolvePartName(name, s);
        size_t c = child.empty() ? kNone : Find(child);
        if (c == kNone) return Fail(name + u" names a missing part " + s);
        d->children.push_back(NameOf(c));
        if (children) children->push_back(static_cast<uint32_t>(c));
      }
    }
    *out = d;
    return S_OK;
  }

  static HRESULT Give(const std::shared_ptr<PartData>& d, IUnknown** out) {
    *out = CreatePartObject(d);
    return *out ? S_OK : E_OUTOFMEMORY;
  }

  std::recursive_mutex m_lock;
  unzFile m_zip = nullptr;
  std::vector<Entry> m_entries;           // sorted by the hash of the part name
  std::vector<unz64_file_pos> m_pieces;   // the pieces of the parts stored in pieces, in order
  ZPOS64_T m_directory = 0;  // where the directory's first entry is
  size_t m_contentTypes = static_cast<size_t>(-1);
  struct NameCache {
    size_t entry = 0;  // index + 1; 0 for none
    std::u16string name;
  };
  static constexpr size_t kNameCache = 16;
  NameCache m_nameCache[kNameCache];
  std::map<std::u16string, std::u16string> m_defaults, m_overrides;
  ContentTypeTable m_typesAsRead;
  std::vector<Relationship> m_rootRels;
  std::u16string m_sequence;
  std::map<std::u16string, std::weak_ptr<PartData>> m_cache;
  size_t m_cacheSwept = 0;  // live parts at the last sweep
  std::vector<char> m_pieceBuffer;
  std::vector<char> m_scratch;  // what StreamDeflated inflates to check
  State m_state = State::Package;
  std::vector<uint32_t> m_documents, m_pages;  // entries of the current sequence's and document's children
  size_t m_document = 0, m_page = 0, m_next = 0;
  std::vector<uint32_t> m_unknown;
  HRESULT m_failure = S_OK;
  std::u16string m_message;
};

class CPackageProvider final : public IXpsDocumentProvider, RefCounted {
 public:
  explicit CPackageProvider(std::shared_ptr<PackageReader> r) : m_reader(std::move(r)) {}
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override { return QueryOne<IXpsDocumentProvider>(this, riid, ppv); }
  STDMETHODIMP_(ULONG) AddRef() override { return DoAddRef(); }
  STDMETHODIMP_(ULONG) Release() override { return DoRelease(this); }
  STDMETHODIMP GetXpsPart(IUnknown** part) override {
    if (!part) return E_POINTER;
    return m_reader->Next(part);
  }
  std::shared_ptr<PackageReader> m_reader;
};

}  // namespace

HRESULT OpenPackageProvider(const std::string& path, IXpsDocumentProvider** out, std::u16string* message,
                            const std::string& jobTicket) {
  if (!out) return E_POINTER;
  *out = nullptr;
  auto reader = std::make_shared<PackageReader>();
  reader->m_jobTicket = jobTicket;
  HRESULT hr = reader->Open(path);
  if (FAILED(hr)) {
    if (message) *message = reader->Message();
    return hr;
  }
  *out = new (std::nothrow) CPackageProvider(reader);
  return *out ? S_OK : E_OUTOFMEMORY;
}

std::u16string PackageProviderMessage(IXpsDocumentProvider* provider) {
  auto* p = dynamic_cast<CPackageProvider*>(provider);
  return p ? p->m_reader->Message() : std::u16string();
}

}  // namespace qv::xps
