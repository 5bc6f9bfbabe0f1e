// The package walker over a checked archive.
#include "xpswalk.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <set>

namespace kxxps {
namespace {

constexpr char kObfuscatedFont[] = "application/vnd.ms-package.obfuscated-opentype";
// The limits are 256 MiB for markup and 64 MiB for a font.
constexpr uint64_t kMarkupLimit = 256u << 20;
constexpr uint64_t kFontLimit = 64u << 20;

// Frees the libxml tree when it goes out of scope. It is handed on by reference, because a copy
// would free the same tree twice.
struct XmlDoc {
  xmlDocPtr doc = nullptr;
  ~XmlDoc() {
    if (doc) xmlFreeDoc(doc);
  }
};

// True only for a document with a root element, so callers may use the root without a test. The
// target must be empty, since its doc is overwritten and not freed. The size test guards the cast
// to int.
bool parseXml(const std::string& bytes, XmlDoc& out) {
  if (bytes.size() > INT32_MAX) return false;
  out.doc = xmlReadMemory(bytes.data(), static_cast<int>(bytes.size()), nullptr, nullptr,
                          XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  return out.doc && xmlDocGetRootElement(out.doc);
}

// Matches the local name alone; the namespace is not looked at.
bool named(xmlNodePtr n, const char* local) {
  return n->type == XML_ELEMENT_NODE && std::strcmp(reinterpret_cast<const char*>(n->name), local) == 0;
}

// A missing attribute and an empty one both give an empty string, so callers cannot tell them
// apart.
std::string attribute(xmlNodePtr n, const char* name) {
  xmlChar* v = xmlGetProp(n, reinterpret_cast<const xmlChar*>(name));
  if (!v) return std::string();
  std::string s(reinterpret_cast<const char*>(v));
  xmlFree(v);
  return s;
}

// Every element below (and including) n.
void forEachElement(xmlNodePtr n, const std::function<void(xmlNodePtr)>& fn) {
  // Goes through n and the siblings after it, parents before children, so the calls come in
  // document order. The callback has no way to stop the walk; callers that want to stop keep a
  // flag.
  for (; n; n = n->next) {
    if (n->type != XML_ELEMENT_NODE) continue;
    fn(n);
    forEachElement(n->children, fn);
  }
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A part name from a URI relative to the folder of `base`: escapes
// undone, the fragment dropped, "." and ".." resolved.
std::string resolve(const std::string& base, std::string uri) {
  // The fragment is cut before the escapes are undone, so that an escaped "%23" stays part of the
  // name.
  auto hash = uri.find('#');
  if (hash != std::string::npos) uri.resize(hash);
  std::string decoded;
  for (size_t i = 0; i < uri.size(); ++i) {
    // An escape needs two hex digits: "%41" gives "A", while "%4" at the end or "%zz" is kept as
    // it stands. Escapes are undone before the path is split, so "%2F" separates segments like a
    // plain slash.
    if (uri[i] == '%' && i + 2 < uri.size() && hexValue(uri[i + 1]) >= 0 && hexValue(uri[i + 2]) >= 0) {
      decoded += static_cast<char>(hexValue(uri[i + 1]) * 16 + hexValue(uri[i + 2]));
      i += 2;
    } else {
      decoded += uri[i] == '\\' ? '/' : uri[i];
    }
  }
  // A leading slash makes the name absolute; otherwise the folder of the base comes first.
  // "../../Resources/a.ttf" from "/Documents/1/Pages/1.fpage" gives "/Documents/Resources/a.ttf".
  std::string path = !decoded.empty() && decoded[0] == '/' ? decoded : base.substr(0, base.rfind('/') + 1) + decoded;
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    if (slash == std::string::npos) slash = path.size();
    std::string seg = path.substr(start, slash - start);
    if (seg == "..") {
      // A ".." at the root has nothing to remove and is dropped, so the result cannot climb above
      // "/".
      if (!parts.empty()) parts.pop_back();
    } else if (!seg.empty() && seg != ".") {
      parts.push_back(seg);
    }
    start = slash + 1;
  }
  std::string out;
  for (const std::string& p : parts) out += "/" + p;
  return out.empty() ? "/" : out;
}

// The tail must be given in lower case, as only the characters of s are folded.
bool endsWithNoCase(const std::string& s, const char* tail) {
  size_t n = std::strlen(tail);
  if (s.size() < n) return false;
  for (size_t i = 0; i < n; ++i)
    if (std::tolower(static_cast<unsigned char>(s[s.size() - n + i])) != tail[i]) return false;
  return true;
}

uint32_t be32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 | p[3];
}

// Whether MuPDF's XPS reader undoes the obfuscation of a font of this name:
// it goes by the name alone.
bool drawerUndoesFont(const std::string& name) {
  // The match is case-sensitive and may lie anywhere in the name: "a.odttf.ttf" counts, "a.Odttf"
  // does not.
  return name.find(".odttf") != std::string::npos || name.find(".ODTTF") != std::string::npos;
}

// The font's table directory must lie inside it and so must every table.
// An obfuscated font is first undone with the GUID of its name.
bool checkFont(const std::string& name, bool obfuscated, std::string bytes, std::string& reason) {
  // The bytes came in by value, so undoing them here changes only this copy.
  if (obfuscated && !obfuscateFont(name, bytes)) {
    reason = "obfuscated font without a GUID name";
    return false;
  }
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  if (bytes.size() < 12) {
    reason = "font cut";
    return false;
  }
  uint32_t tag = be32(p);
  if (tag == 0x74746366) return true;  // a collection: read by the renderer as it is
  if (tag != 0x00010000 && tag != 0x4f54544f && tag != 0x74727565) {
    reason = "not a font";
    return false;
  }
  uint32_t tables = static_cast<uint32_t>(p[4]) << 8 | p[5];
  // The header takes 12 bytes and each table record 16, so 10 tables need at least 172 bytes. This
  // test must precede the loop, which reads the records without further checks.
  if (12 + 16ull * tables > bytes.size()) {
    reason = "font cut";
    return false;
  }
  for (uint32_t i = 0; i < tables; ++i) {
    const unsigned char* t = p + 12 + 16 * i;
    // A record holds the table's offset at byte 8 and its length at byte 12. Both are widened to
    // 64 bits so that their sum cannot wrap round and pass the test.
    uint64_t offset = be32(t + 8), length = be32(t + 12);
    if (offset + length > bytes.size()) {
      reason = "font cut";
      return false;
    }
  }
  return true;
}

// "x,y,width,height" into the box; false when it is not four numbers.
bool readBox(const std::string& text, double* box) {
  const char* p = text.c_str();
  for (int i = 0; i < 4; ++i) {
    if (i > 0 && *p++ != ',') return false;
    char* end = nullptr;
    box[i] = std::strtod(p, &end);
    if (end == p || !std::isfinite(box[i])) return false;
    p = end;
  }
  return *p == 0;
}

// Walks one package, once: run goes from the root relationships to the sequence, the documents and
// their pages, page checks its ticket and calls references, and references and resource call each
// other through nested dictionaries. Any refusal is recorded in the caller's object and passed up
// as false, which ends the walk.
class Walker {
 public:
  Walker(kxzip::Archive& a, double xdpi, double ydpi, Refusal& r) : archive_(a), xdpi_(xdpi), ydpi_(ydpi), refusal_(r) {}

  bool refuse(const char* reason, const std::string& part) {
    refusal_.reason = reason;
    refusal_.part = part;
    return false;
  }

  // Finds, reads and parses a markup part. The caller supplies the reasons for a missing and a
  // damaged part, so that the refusal names the kind of part.
  bool load(const std::string& name, XmlDoc& doc, const char* missing, const char* damaged) {
    const kxzip::Part* part = archive_.find(name);
    if (!part) return refuse(missing, name);
    std::string bytes;
    if (!archive_.read(*part, bytes, kMarkupLimit)) return refuse("part cannot be read", name);
    if (!parseXml(bytes, doc)) return refuse(damaged, name);
    return true;
  }

  // Names of fonts whose first bytes must be turned for the renderer; a part checked once is
  // listed at most once. walkPackage moves the list out after the run.
  std::vector<std::string> fontsToTurn;

  bool resource(const std::string& from, const std::string& uri, int depth) {
    if (uri.empty() || uri[0] == '{') return true;  // a markup extension, not a part
    std::string name = resolve(from, uri);
    // The name is noted before the part is looked at, so a font shared by many pages is checked
    // once and dictionaries that refer to each other do not loop. The first refusal ends the walk,
    // so a noted part is never a refused one met again.
    if (!checked_.insert(kxzip::partKey(name)).second) return true;
    const kxzip::Part* part = archive_.find(name);
    if (!part) return refuse("missing resource", name);
    std::string bytes;
    if (isFontName(name)) {
      if (!archive_.take(*part, bytes, kFontLimit)) return refuse("font cannot be read", name);
      std::string reason;
      const bool hidden = obfuscated(name);
      // The font's bytes go to MuPDF the other way round where its reader
      // and the content type disagree (a font in the clear under an .odttf
      // name that has a GUID, or an obfuscated one under another name).
      std::string probe = bytes.substr(0, 32);
      if (hidden != drawerUndoesFont(name) && (hidden || obfuscateFont(name, probe))) fontsToTurn.push_back(name);
      if (!checkFont(name, hidden, std::move(bytes), reason)) {
        refusal_.reason = reason;
        refusal_.part = name;
        return false;
      }
    } else if (endsWithNoCase(name, ".dict") || endsWithNoCase(name, ".xaml")) {
      XmlDoc doc;
      if (!load(name, doc, "missing resource", "resource dictionary cut or not well-formed")) return false;
      // A page starts at depth 0 and each dictionary adds 1, so nine nested dictionaries pass, at
      // depths 0 to 8, and a tenth is refused.
      if (depth > 8) return refuse("resource dictionaries nested too deep", name);
      // Names inside a dictionary are relative to the dictionary, not to the page that uses it.
      return references(name, xmlDocGetRootElement(doc.doc), depth + 1);
    }
    // Any other part, such as an image, only has to exist.
    return true;
  }

  bool references(const std::string& part, xmlNodePtr root, int depth) {
    // forEachElement cannot be stopped, so after the first refusal this flag turns the remaining
    // calls into no-ops and keeps the first reason.
    bool ok = true;
    forEachElement(root, [&](xmlNodePtr n) {
      if (!ok) return;
      for (const char* a : {"FontUri", "ImageSource", "Source"}) {
        // Source is followed on ResourceDictionary elements alone; FontUri and ImageSource count
        // on any element.
        if (std::strcmp(a, "Source") == 0 && !named(n, "ResourceDictionary")) continue;
        std::string v = attribute(n, a);
        if (!v.empty() && !resource(part, v, depth)) {
          ok = false;
          return;
        }
      }
    });
    return ok;
  }

  bool page(const std::string& name, int document, std::vector<WalkedPage>& pages) {
    XmlDoc doc;
    if (!load(name, doc, "missing page", "page markup cut or not well-formed")) return false;
    xmlNodePtr root = xmlDocGetRootElement(doc.doc);
    if (!named(root, "FixedPage")) return refuse("page markup is not a FixedPage", name);
    WalkedPage p;
    p.part = name;
    p.document = document;
    char* end = nullptr;
    std::string w = attribute(root, "Width"), h = attribute(root, "Height");
    p.width = std::strtod(w.c_str(), &end);
    // strtod leaves end at the closing zero of an empty string too, so emptiness is tested apart.
    // A text with something after the number, such as "816px", is refused.
    bool wOk = !w.empty() && *end == 0;
    p.height = std::strtod(h.c_str(), &end);
    bool hOk = !h.empty() && *end == 0;
    if (!wOk || !hOk || !std::isfinite(p.width) || !std::isfinite(p.height))
      return refuse("page without a width and height", name);
    p.pixelWidth = pagePixels(p.width, xdpi_);
    p.pixelHeight = pagePixels(p.height, ydpi_);
    if (p.pixelWidth <= 0 || p.pixelHeight <= 0 || p.pixelWidth > kMaxPageSide || p.pixelHeight > kMaxPageSide)
      return refuse("page side of 0 or over 32767 pixels", name);
    // Both boxes get the page's width and height first, and an absent or malformed attribute
    // leaves them so.
    for (double* box : {p.bleedBox, p.contentBox}) {
      box[2] = p.width;
      box[3] = p.height;
    }
    // readBox writes here and not into the page, since it may fail halfway through.
    double box[4];
    if (readBox(attribute(root, "BleedBox"), box)) std::copy(box, box + 4, p.bleedBox);
    if (readBox(attribute(root, "ContentBox"), box)) std::copy(box, box + 4, p.contentBox);
    if (!ticketOf(name, p.ticket)) return false;
    if (!references(name, root, 0)) return false;
    // The page is added only after its size, ticket and resources have passed. Pages added before
    // a refusal stay in the vector, so the result of the walk must be tested before they are used.
    pages.push_back(p);
    return true;
  }

  // The PrintTicket part that the part's relationships name, if any; it must
  // exist.
  bool ticketOf(const std::string& part, std::string& ticket) {
    ticket.clear();
    size_t slash = part.rfind('/');
    std::string rels = part.substr(0, slash + 1) + "_rels/" + part.substr(slash + 1) + ".rels";
    // A part without a relationships part has no ticket, and that is no error.
    if (!archive_.find(rels)) return true;
    XmlDoc doc;
    if (!load(rels, doc, "missing relationships", "relationships cut or not well-formed")) return false;
    // The first PrintTicket relationship wins; later ones are ignored.
    forEachElement(xmlDocGetRootElement(doc.doc), [&](xmlNodePtr n) {
      if (ticket.empty() && named(n, "Relationship") && attribute(n, "Type") == kPrintTicketRelationship)
        ticket = resolve(part, attribute(n, "Target"));
    });
    if (!ticket.empty() && !archive_.find(ticket)) return refuse("missing print ticket", ticket);
    return true;
  }

  // The types [Content_Types].xml gives (a package without one, or with one
  // that does not parse, has none): overrides by part, defaults by extension.
  void readContentTypes() {
    const kxzip::Part* part = archive_.find("/[Content_Types].xml");
    std::string bytes;
    XmlDoc doc;
    if (!part || !archive_.read(*part, bytes, kMarkupLimit) || !parseXml(bytes, doc)) return;
    // A later entry for the same part or extension replaces the earlier one.
    forEachElement(xmlDocGetRootElement(doc.doc), [&](xmlNodePtr n) {
      if (named(n, "Override"))
        overrides_[kxzip::partKey(attribute(n, "PartName"))] = attribute(n, "ContentType");
      else if (named(n, "Default"))
        defaults_[kxzip::partKey(attribute(n, "Extension")).substr(1)] = attribute(n, "ContentType");
    });
  }

  // A font is obfuscated when its content type says so; a font without a
  // type is known by its extension. A font the host has undone comes typed
  // in the clear, whatever its name.
  bool obfuscated(const std::string& name) const {
    // The keys go through partKey here as in readContentTypes, or the lookups would not meet.
    std::string key = kxzip::partKey(name);
    auto o = overrides_.find(key);
    if (o != overrides_.end()) return o->second == kObfuscatedFont;
    // The dot must lie in the last segment: "/a.b/c" has no extension, though its folder has a
    // dot.
    size_t dot = key.rfind('.');
    auto d = dot == std::string::npos || key.find('/', dot) != std::string::npos ? defaults_.end()
                                                                                  : defaults_.find(key.substr(dot + 1));
    if (d != defaults_.end()) return d->second == kObfuscatedFont;
    return endsWithNoCase(name, ".odttf");
  }

  bool run(std::vector<WalkedPage>& pages, WalkedTickets& tickets) {
    readContentTypes();
    XmlDoc rels;
    if (!load("/_rels/.rels", rels, "no root relationships", "root relationships cut or not well-formed"))
      return false;
    std::string sequence;
    // The first FixedRepresentation relationship names the sequence; its target is resolved from
    // the package root.
    forEachElement(xmlDocGetRootElement(rels.doc), [&](xmlNodePtr n) {
      if (sequence.empty() && named(n, "Relationship") && attribute(n, "Type") == kFixedRepresentation)
        sequence = resolve("/", attribute(n, "Target"));
    });
    if (sequence.empty()) return refuse("no fixed document sequence", "/_rels/.rels");
    XmlDoc fds;
    if (!load(sequence, fds, "missing fixed document sequence", "fixed document sequence cut or not well-formed"))
      return false;
    if (!named(xmlDocGetRootElement(fds.doc), "FixedDocumentSequence"))
      return refuse("not a fixed document sequence", sequence);
    if (!ticketOf(sequence, tickets.job)) return false;
    std::vector<std::string> documents;
    forEachElement(xmlDocGetRootElement(fds.doc), [&](xmlNodePtr n) {
      if (named(n, "DocumentReference")) documents.push_back(resolve(sequence, attribute(n, "Source")));
    });
    if (documents.empty()) return refuse("no documents in the sequence", sequence);
    int number = 0;
    for (const std::string& d : documents) {
      // Documents count from 1, in the order of the sequence.
      ++number;
      XmlDoc fd;
      if (!load(d, fd, "missing fixed document", "fixed document cut or not well-formed")) return false;
      if (!named(xmlDocGetRootElement(fd.doc), "FixedDocument")) return refuse("not a fixed document", d);
      // Each document gets an entry even when it has no ticket, so document number n always finds
      // its ticket at index n - 1.
      tickets.documents.emplace_back();
      if (!ticketOf(d, tickets.documents.back())) return false;
      std::vector<std::string> pageNames;
      forEachElement(xmlDocGetRootElement(fd.doc), [&](xmlNodePtr n) {
        if (named(n, "PageContent")) pageNames.push_back(resolve(d, attribute(n, "Source")));
      });
      for (const std::string& p : pageNames)
        if (!page(p, number, pages)) return false;
    }
    // A document without pages is allowed as long as some document in the package has one.
    if (pages.empty()) return refuse("no pages in the package", sequence);
    return true;
  }

 private:
  kxzip::Archive& archive_;
  double xdpi_, ydpi_;
  Refusal& refusal_;
  // Keys of the resources met so far, kept for the whole package and not per page.
  std::set<std::string> checked_;
  std::map<std::string, std::string> overrides_, defaults_;
};

}  // namespace

long pagePixels(double side, double dpi) {
  // Sides are in units of 1/96 inch: 816 at 600 dpi gives 816 * 600 / 96 = 5100 pixels.
  double v = std::round(side * dpi / 96.0);
  // Written as a negated test so that NaN gives 0 as well as a negative side. The cap below keeps
  // the cast within a long of 32 bits, and page refuses both extremes.
  if (!(v >= 0)) return 0;
  return v > 1e9 ? 1000000000L : static_cast<long>(v);
}

std::string resolvePart(const std::string& base, const std::string& uri) { return resolve(base, uri); }

// "/Documents/1/FixedDoc.fdoc" gives "/Documents/1/_rels/FixedDoc.fdoc.rels", and "/", the package
// itself, gives "/_rels/.rels".
std::string relationshipsPartOf(const std::string& part) {
  size_t slash = part.rfind('/');
  std::string folder = slash == std::string::npos ? "/" : part.substr(0, slash + 1);
  std::string leaf = slash == std::string::npos ? part : part.substr(slash + 1);
  return folder + "_rels/" + leaf + ".rels";
}

// Appends the targets of all matching relationships, duplicates included, in document order and
// resolved against the source part. The vector is not cleared, and an empty result is still true;
// false means the text did not parse.
bool relationshipTargets(const std::string& bytes, const std::string& source, const char* type,
                         std::vector<std::string>& targets) {
  XmlDoc doc;
  if (!parseXml(bytes, doc)) return false;
  forEachElement(xmlDocGetRootElement(doc.doc), [&](xmlNodePtr n) {
    if (named(n, "Relationship") && attribute(n, "Type") == type)
      targets.push_back(resolve(source, attribute(n, "Target")));
  });
  return true;
}

// Appends like relationshipTargets, with the Source of each matching element resolved against the
// part that holds the markup.
bool markupSources(const std::string& bytes, const std::string& part, const char* element,
                   std::vector<std::string>& sources) {
  XmlDoc doc;
  if (!parseXml(bytes, doc)) return false;
  forEachElement(xmlDocGetRootElement(doc.doc), [&](xmlNodePtr n) {
    if (named(n, element)) sources.push_back(resolve(part, attribute(n, "Source")));
  });
  return true;
}

// The same call hides a font and undoes it, since a second XOR with the same key restores the
// bytes. On false the bytes are unchanged, which lets callers use it as a test for a GUID name.
bool obfuscateFont(const std::string& name, std::string& bytes) {
  std::string leaf = name.substr(name.rfind('/') + 1);
  size_t dot = leaf.rfind('.');
  if (dot != std::string::npos) leaf.resize(dot);
  // Braces and hyphens are dropped from the name without its extension; exactly 32 hex digits must
  // remain, which make the 16 key bytes.
  std::string hex;
  for (char c : leaf)
    if (c != '{' && c != '}' && c != '-') hex += c;
  if (hex.size() != 32) return false;
  unsigned char key[16];
  for (int i = 0; i < 16; ++i) {
    int hi = hexValue(hex[static_cast<size_t>(2 * i)]), lo = hexValue(hex[static_cast<size_t>(2 * i + 1)]);
    if (hi < 0 || lo < 0) return false;
    key[i] = static_cast<unsigned char>(hi * 16 + lo);
  }
  // The key is applied from its last byte backwards, twice over: bytes 0 and 16 take key[15],
  // bytes 15 and 31 take key[0]. A shorter font is changed only as far as it goes.
  for (size_t i = 0; i < 32 && i < bytes.size(); ++i) bytes[i] = static_cast<char>(bytes[i] ^ key[15 - i % 16]);
  return true;
}

bool isFontName(const std::string& name) {
  return endsWithNoCase(name, ".odttf") || endsWithNoCase(name, ".ttf") || endsWithNoCase(name, ".otf");
}

bool walkPackage(kxzip::Archive& archive, double xdpi, double ydpi, std::vector<WalkedPage>& pages,
                 Refusal& refusal, WalkedTickets* tickets, std::vector<std::string>* fontsToTurn) {
  // Results of an earlier walk are dropped first, so the vector and the tickets may be used again.
  pages.clear();
  WalkedTickets own;
  // A caller that passes no tickets still has them checked; they are then collected in a local
  // object.
  WalkedTickets& t = tickets ? *tickets : own;
  t = WalkedTickets{};
  Walker w(archive, xdpi, ydpi, refusal);
  bool ok = w.run(pages, t);
  // Handed over even when the walk was refused, in which case the list covers only the fonts met
  // until then.
  if (fontsToTurn) *fontsToTurn = std::move(w.fontsToTurn);
  return ok;
}

}  // namespace kxxps
