// Package views and the packages of unusual shapes.
#include "xpspipeline/packageview.h"

#include <expat.h>

#include <algorithm>
#include <charconv>
#include <cstring>

#include "xpspipeline/xpsbuilder.h"

namespace {

// Reads a package's ZIP entries into a view that can be compared, and describes small packages as
// lists of such entries. ReadXpsPackageView brings part names to one form, upper case with a
// leading slash, joins pieces and works out content types and relationships. XpsFixedPageSizes and
// CompareXpsPackageViews then work on views alone and do not open the file again. For the odd
// packages, XpsOddPackages starts each case from Base(), changes what the case needs and lets
// Package::Entries turn the result into ZIP entries.
std::string Upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

// The parser is created without namespace handling, so names arrive with their prefix:
// "x:Relationship" becomes "Relationship". Elements are therefore matched by local name whatever
// their namespace is.
const char* Local(const char* name) {
  const char* colon = std::strrchr(name, ':');
  return colon ? colon + 1 : name;
}

// Expat passes attributes as name, value, name, value and a closing null, hence the step of two.
// The returned text belongs to the parser and lasts only for the handler call, so callers copy it.
const char* Attribute(const char** attrs, const char* name) {
  for (const char** a = attrs; a[0]; a += 2)
    if (!std::strcmp(a[0], name)) return a[1];
  return nullptr;
}

// Parses a document with one start-element handler; false when it is not
// well formed.
template <class F>
bool ParseElements(const std::string& xml, F&& onElement) {
  XML_Parser parser = XML_ParserCreate(nullptr);
  if (!parser) return false;
  // Expat takes a plain function pointer, so the caller's callable travels as user data and the
  // captureless lambda casts it back. The pointer stays good because parsing ends before this
  // function returns.
  XML_SetUserData(parser, &onElement);
  XML_SetStartElementHandler(parser, [](void* data, const XML_Char* name, const XML_Char** attrs) {
    (*static_cast<F*>(data))(Local(name), attrs);
  });
  // The text is handed over as one final buffer, so empty text counts as not well formed; a
  // package without a content types entry fails this way. The handler may already have run for
  // elements ahead of an error, so what it collected is partial when this returns false.
  bool ok = XML_Parse(parser, xml.data(), static_cast<int>(xml.size()), XML_TRUE) == XML_STATUS_OK;
  XML_ParserFree(parser);
  return ok;
}

// The part an interleaved piece "/A/[n].PIECE" or "/A/[n].LAST.PIECE"
// belongs to; any other name is its own.
std::string PieceOwner(const std::string& key) {
  size_t slash = key.rfind('/');
  // A slash at position 0 means a name in the root, such as "/[CONTENT_TYPES].XML", which has no
  // owning part in front of it.
  if (slash == std::string::npos || slash == 0 || key.compare(slash, 2, "/[") != 0) return key;
  size_t close = key.find(']', slash);
  // Allows one to nine digits between the brackets. In "/A/[0].PIECE" the last slash is at 2 and
  // the closing bracket at 5, the smallest distance accepted.
  if (close == std::string::npos || close < slash + 3 || close > slash + 11) return key;
  for (size_t i = slash + 2; i < close; ++i)
    if (key[i] < '0' || key[i] > '9') return key;
  std::string rest = key.substr(close + 1);
  // The suffixes are compared in upper case, so the key must have been through Upper before.
  return rest == ".PIECE" || rest == ".LAST.PIECE" ? key.substr(0, slash) : key;
}

// "/A/_RELS/B.FPAGE.RELS" -> "/A/B.FPAGE"; "/_RELS/.RELS" -> ""; false for
// a name that is no relationships part.
bool SourceOfRelationships(const std::string& key, std::string* source) {
  size_t rels = key.rfind("/_RELS/");
  // The 12 is the length of "/_RELS/" (7) plus ".RELS" (5), so the two cannot overlap;
  // "/_RELS/.RELS" just fits.
  if (rels == std::string::npos || key.size() < rels + 12 || key.compare(key.size() - 5, 5, ".RELS") != 0)
    return false;
  // Cuts out what lies between the folder and the suffix. For "/A/_RELS/B.FPAGE.RELS" rels is 2
  // and the size 21, so 7 characters from position 9 give "B.FPAGE", and "/A/" is put in front.
  std::string file = key.substr(rels + 7, key.size() - 5 - (rels + 7));
  if (file.find('/') != std::string::npos) return false;
  *source = file.empty() ? "" : key.substr(0, rels + 1) + file;
  return true;
}

}  // namespace

bool ReadXpsPackageView(const std::string& path, XpsPackageView* view, std::string* error) {
  *view = XpsPackageView{};
  std::vector<std::pair<std::string, std::string>> entries;
  if (!ReadZipEntries(path, &entries, error)) return false;
  // Relationships wait here until all entries are read, because a ZIP may hold them ahead of the
  // part they belong to and the check against the parts needs the full list.
  std::map<std::string, std::string> rels;  // source key -> bytes
  std::string types;
  for (auto& [name, bytes] : entries) {
    // Part names are equal regardless of ASCII case, and ZIP entry names lack the leading slash
    // that names in the markup carry. One form lets all later lookups be plain map lookups.
    std::string key = Upper("/" + name);
    if (key == "/[CONTENT_TYPES].XML") {
      types = bytes;
      continue;
    }
    if (key.back() == '/') continue;  // a folder entry
    // This comes before the test for relationships, so a relationships part stored in pieces is
    // joined as well. "/A/[0].PIECE" and "/A/[1].LAST.PIECE" both get the key "/A", and their
    // bytes are appended in the order of the ZIP entries, not by number.
    key = PieceOwner(key);
    std::string source;
    if (SourceOfRelationships(key, &source))
      rels[source] += bytes;
    else
      view->parts[key] += bytes;
  }
  std::map<std::string, std::string> defaults, overrides;
  bool typesOk = ParseElements(types, [&](const char* element, const char** attrs) {
    const char* type = Attribute(attrs, "ContentType");
    if (!type) return;
    if (!std::strcmp(element, "Default")) {
      // emplace keeps the first type when an extension is declared twice; overrides follow the
      // same rule.
      if (const char* ext = Attribute(attrs, "Extension")) defaults.emplace(Upper(ext), type);
    } else if (!std::strcmp(element, "Override")) {
      if (const char* part = Attribute(attrs, "PartName"))
        overrides.emplace(Upper(part[0] == '/' ? part : "/" + std::string(part)), type);
    }
  });
  if (!typesOk) {
    *error = path + ": the content types are not well formed";
    return false;
  }
  for (const auto& [key, bytes] : view->parts) {
    // An override for the exact part name wins over the default for its extension.
    auto o = overrides.find(key);
    std::string type;
    if (o != overrides.end()) {
      type = o->second;
    } else {
      size_t dot = key.rfind('.'), slash = key.rfind('/');
      // The dot must come after the last slash, so "/A.B/C" has no extension. A part that neither
      // table covers keeps the empty type.
      auto d = dot != std::string::npos && dot > slash ? defaults.find(key.substr(dot + 1)) : defaults.end();
      if (d != defaults.end()) type = d->second;
    }
    view->types[key] = type;
  }
  for (const auto& [source, bytes] : rels) {
    // The empty source is the package itself and has no entry among the parts, so it is exempt
    // from this check.
    if (!source.empty() && !view->parts.count(source)) continue;
    std::vector<std::string> list;
    bool ok = ParseElements(bytes, [&](const char* element, const char** attrs) {
      if (std::strcmp(element, "Relationship") != 0) return;
      // A missing attribute becomes an empty field, so each entry has its three bars and can be
      // split again: "R0|type|/X|" has no target mode.
      auto text = [&](const char* n) {
        const char* v = Attribute(attrs, n);
        return std::string(v ? v : "");
      };
      list.push_back(text("Id") + "|" + text("Type") + "|" + text("Target") + "|" + text("TargetMode"));
    });
    if (!ok) {
      *error = path + ": the relationships of " + (source.empty() ? "the package" : source) + " are not well formed";
      return false;
    }
    // Order within a relationships part carries no meaning; sorting keeps a reordered list from
    // showing up as a difference.
    std::sort(list.begin(), list.end());
    view->relationships[source] = list;
  }
  return true;
}

namespace {

// A part key from a URI relative to the folder of the part `base`.
std::string ResolveKey(const std::string& base, const std::string& uri) {
  // A relative URI is put behind the base's folder, up to and including its last slash:
  // "/DOCUMENTS/1/FIXEDDOCUMENT.FDOC" with "Pages/1.fpage" gives "/DOCUMENTS/1/PAGES/1.FPAGE" in
  // the end.
  std::string path = !uri.empty() && uri[0] == '/' ? uri : base.substr(0, base.rfind('/') + 1) + uri;
  std::vector<std::string> segments;
  size_t start = 0;
  while (start <= path.size()) {
    // find gives npos for the last segment; min turns that into the end of the path, and start
    // then moves one past it, which ends the loop.
    size_t slash = std::min(path.find('/', start), path.size());
    std::string seg = path.substr(start, slash - start);
    if (seg == "..") {
      // A ".." at the root has nothing to take away and is ignored.
      if (!segments.empty()) segments.pop_back();
    } else if (!seg.empty() && seg != ".") {
      segments.push_back(seg);
    }
    start = slash + 1;
  }
  std::string key;
  for (const std::string& seg : segments) key += "/" + seg;
  return Upper(key);
}

}  // namespace

bool XpsFixedPageSizes(const XpsPackageView& view, std::vector<std::pair<double, double>>* sizes,
                       std::string* error) {
  sizes->clear();
  // Collects the resolved Source of each element of the given name, in document order. It serves
  // both levels, the documents of the sequence and the pages of a document, and sets the message
  // itself, so callers just return false.
  auto sources = [&](const std::string& key, const char* element, std::vector<std::string>* out) {
    auto part = view.parts.find(key);
    if (part == view.parts.end()) {
      *error = key + " is missing";
      return false;
    }
    bool ok = ParseElements(part->second, [&](const char* name, const char** attrs) {
      const char* source = std::strcmp(name, element) == 0 ? Attribute(attrs, "Source") : nullptr;
      if (source) out->push_back(ResolveKey(key, source));
    });
    if (!ok) *error = key + " is not well formed";
    return ok;
  };
  std::string sequence;
  auto root = view.relationships.find("");
  if (root != view.relationships.end())
    for (const std::string& r : root->second) {
      // Takes "Id|Type|Target|TargetMode" apart at its bars: a ends the Id, b the Type and c the
      // Target. The type has to match in full, and if several relationships match, the last in
      // sorted order is used.
      size_t a = r.find('|'), b = r.find('|', a + 1), c = r.find('|', b + 1);
      if (r.compare(a + 1, b - a - 1, "http://schemas.microsoft.com/xps/2005/06/fixedrepresentation") == 0)
        sequence = ResolveKey("/", r.substr(b + 1, c - b - 1));
    }
  if (sequence.empty()) {
    *error = "no fixed document sequence";
    return false;
  }
  std::vector<std::string> documents;
  if (!sources(sequence, "DocumentReference", &documents)) return false;
  for (const std::string& document : documents) {
    std::vector<std::string> pages;
    if (!sources(document, "PageContent", &pages)) return false;
    for (const std::string& page : pages) {
      // A page listed twice is measured twice, so the sizes follow the page references and not the
      // parts.
      auto part = view.parts.find(page);
      if (part == view.parts.end()) {
        *error = page + " is missing";
        return false;
      }
      double width = 0, height = 0;
      bool ok = ParseElements(part->second, [&](const char* name, const char** attrs) {
        // Once a width is known, further FixedPage elements are ignored.
        if (std::strcmp(name, "FixedPage") != 0 || width > 0) return;
        const char* w = Attribute(attrs, "Width");
        const char* h = Attribute(attrs, "Height");
        // from_chars does not depend on the locale and leaves the value alone when it finds no
        // number, so a missing or unreadable size stays 0 and is refused below.
        if (w) std::from_chars(w, w + std::strlen(w), width);
        if (h) std::from_chars(h, h + std::strlen(h), height);
      });
      if (!ok || width <= 0 || height <= 0) {
        *error = page + " has no page size";
        return false;
      }
      sizes->emplace_back(width, height);
    }
  }
  return true;
}

// Goes from parts to content types to relationships and returns at the first difference, so a lost
// part is reported as such and not through the relationships that went with it.
std::string CompareXpsPackageViews(const XpsPackageView& in, const XpsPackageView& out) {
  for (const auto& [name, bytes] : in.parts) {
    auto o = out.parts.find(name);
    if (o == out.parts.end()) return "the part " + name + " is lost";
    if (o->second != bytes) return "the part " + name + " changed";
  }
  for (const auto& [name, bytes] : out.parts)
    if (!in.parts.count(name)) return "the part " + name + " was added";
  for (const auto& [name, type] : in.types) {
    auto o = out.types.find(name);
    // The sets of parts are known to be equal by now, so only types that both views hold are
    // compared.
    if (o != out.types.end() && o->second != type)
      return "the content type of " + name + " is \"" + o->second + "\", not \"" + type + "\"";
  }
  if (in.relationships != out.relationships) {
    for (const auto& [name, list] : in.relationships) {
      auto o = out.relationships.find(name);
      if (o == out.relationships.end()) return "the relationships of " + (name.empty() ? "the package" : name) + " are lost";
      if (o->second != list) return "the relationships of " + (name.empty() ? "the package" : name) + " changed";
    }
    // Every entry of the input was found unchanged, so the maps can only differ by entries the
    // output has in addition.
    return "relationships were added";
  }
  return "";
}

namespace {

const char kXps[] = "http://schemas.microsoft.com/xps/2005/06";
// Ends in a slash so that a relationship name can be appended; the namespace above must not have
// one.
const std::string kRel = "http://schemas.microsoft.com/xps/2005/06/";
const char kCtSeq[] = "application/vnd.ms-package.xps-fixeddocumentsequence+xml";
const char kCtDoc[] = "application/vnd.ms-package.xps-fixeddocument+xml";
const char kCtPage[] = "application/vnd.ms-package.xps-fixedpage+xml";
const char kCtTicket[] = "application/vnd.ms-printing.printticket+xml";

struct Rel {
  std::string id, type, target, mode;
};

// A package described by its content types, parts and relationships.
struct Package {
  // The order matters: cases drop a default by its position, fpage at index 3 and ttf as the last
  // entry. A new default placed before or after them would make those cases remove the wrong type.
  std::vector<std::pair<std::string, std::string>> defaults = {
      {"rels", "application/vnd.openxmlformats-package.relationships+xml"},
      {"fdseq", kCtSeq},
      {"fdoc", kCtDoc},
      {"fpage", kCtPage},
      {"xml", kCtTicket},
      {"ttf", "application/vnd.ms-opentype"},
  };
  std::vector<std::pair<std::string, std::string>> overrides;
  std::vector<std::pair<std::string, std::string>> parts;  // name without the leading '/', bytes
  std::map<std::string, std::vector<Rel>> rels;            // name of the relationships part -> relationships

  // Content types come first, then the relationships parts in name order, then the parts as they
  // were added. Values go into the XML as they are, so text with special characters has to be
  // escaped by whoever fills the package.
  std::vector<std::pair<std::string, std::string>> Entries() const {
    std::string types =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
        "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">";
    for (const auto& [ext, type] : defaults) types += "<Default Extension=\"" + ext + "\" ContentType=\"" + type + "\"/>";
    for (const auto& [name, type] : overrides)
      types += "<Override PartName=\"" + name + "\" ContentType=\"" + type + "\"/>";
    types += "</Types>";
    std::vector<std::pair<std::string, std::string>> e = {{"[Content_Types].xml", types}};
    for (const auto& [name, list] : rels) {
      std::string x = "<?xml version=\"1.0\" encoding=\"utf-8\"?><Relationships "
                      "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
      for (const Rel& r : list) {
        x += "<Relationship Id=\"" + r.id + "\" Type=\"" + r.type + "\" Target=\"" + r.target + "\"";
        if (!r.mode.empty()) x += " TargetMode=\"" + r.mode + "\"";
        x += "/>";
      }
      e.push_back({name, x + "</Relationships>"});
    }
    e.insert(e.end(), parts.begin(), parts.end());
    return e;
  }
  // Replacing keeps the part's place in the ZIP order; a new name goes to the end.
  void Set(const std::string& name, const std::string& bytes) {
    for (auto& [n, b] : parts)
      if (n == name) {
        b = bytes;
        return;
      }
    parts.push_back({name, bytes});
  }
  // Only the bytes go; relationships and markup that name the part stay, which is what makes it a
  // missing resource.
  void Remove(const std::string& name) {
    parts.erase(std::remove_if(parts.begin(), parts.end(), [&](const auto& p) { return p.first == name; }), parts.end());
  }
};

std::string Sequence(const std::vector<std::string>& documents, const char* ns = kXps) {
  std::string x = std::string("<FixedDocumentSequence xmlns=\"") + ns + "\">";
  for (const auto& d : documents) x += "<DocumentReference Source=\"" + d + "\"/>";
  return x + "</FixedDocumentSequence>";
}

std::string Document(const std::vector<std::string>& pages, const char* ns = kXps) {
  std::string x = std::string("<FixedDocument xmlns=\"") + ns + "\">";
  for (const auto& p : pages) x += "<PageContent Source=\"" + p + "\"/>";
  return x + "</FixedDocument>";
}

std::string GlyphsPage(const std::string& font) {
  // The size is in 1/96 inch: 816 / 96 = 8.5 and 1056 / 96 = 11 inches.
  return XpsPageMarkup(816, 1056,
                       "<Glyphs FontUri=\"" + font +
                           "\" OriginX=\"10\" OriginY=\"20\" FontRenderingEmSize=\"12\" UnicodeString=\"Hi\"/>");
}

// One document of one page with a font, a ticket on the sequence.
Package Base() {
  Package p;
  // The keys are ZIP entry names without a leading slash, while targets are absolute part names
  // with one.
  p.rels["_rels/.rels"] = {{"R0", kRel + "fixedrepresentation", "/FixedDocumentSequence.fdseq", ""}};
  p.rels["_rels/FixedDocumentSequence.fdseq.rels"] = {{"R1", kRel + "printticket", "/JobTicket.xml", ""}};
  p.rels["Documents/1/Pages/_rels/1.fpage.rels"] = {{"R2", kRel + "required-resource", "/Resources/font.ttf", ""}};
  // The font bytes start with a NUL, so their length of 20 is given explicitly (4 bytes and 16
  // characters); without it the string would be empty.
  p.parts = {
      {"FixedDocumentSequence.fdseq", Sequence({"/Documents/1/FixedDocument.fdoc"})},
      {"JobTicket.xml", XpsTicket("")},
      {"Documents/1/FixedDocument.fdoc", Document({"Pages/1.fpage"})},
      {"Documents/1/Pages/1.fpage", GlyphsPage("/Resources/font.ttf")},
      {"Resources/font.ttf", std::string("\0\1\0\0 a font of sorts", 20)},
  };
  return p;
}

}  // namespace

std::vector<XpsOddPackage> XpsOddPackages() {
  std::vector<XpsOddPackage> cases;
  auto add = [&](const char* what, const Package& p, const char* refusal) {
    // Entries() takes a snapshot here, so each case stands on its own.
    cases.push_back({what, p.Entries(), refusal});
  };
  add("one page with a font", Base(), nullptr);
  {
    Package p = Base();
    p.rels["_rels/FixedDocumentSequence.fdseq.rels"].push_back({"R9", kRel + "printticket", "/Second.xml", ""});
    // The comment inside makes this ticket's bytes differ from the first one's, so a mix-up of the
    // two shows in a comparison.
    p.Set("Second.xml", XpsTicket("<!-- second -->"));
    add("a second job ticket of the sequence", p, nullptr);
  }
  {
    Package p = Base();
    p.rels["_rels/.rels"].push_back({"R8", kRel + "fixedrepresentation", "/Other.fdseq", ""});
    p.Set("Other.fdseq", Sequence({"/Documents/1/FixedDocument.fdoc"}));
    add("a second sequence of the package", p, nullptr);
  }
  {
    // An orphan page (no document lists it) with a font of its own, and the
    // shared font named by it too.
    Package p = Base();
    p.Set("Extra/2.fpage", GlyphsPage("/Extra/own.ttf"));
    p.Set("Extra/own.ttf", "another font");
    p.rels["Extra/_rels/2.fpage.rels"] = {{"R1", kRel + "required-resource", "/Extra/own.ttf", ""},
                                          {"R2", kRel + "required-resource", "/Resources/font.ttf", ""}};
    add("a page no document lists, with fonts", p, nullptr);
  }
  {
    // Content types as other producers write them: upper-case extensions, a
    // type with a parameter, core properties under a general XML default,
    // a part of no type, an external hyperlink.
    Package p = Base();
    p.defaults.push_back({"PNG", "image/png"});
    p.defaults.push_back({"txt", "text/plain; charset=utf-8"});
    p.overrides.push_back({"/docProps/core.xml", "application/vnd.openxmlformats-package.core-properties+xml"});
    // Without this override the part would get the print ticket type that the xml default gives.
    p.overrides.push_back({"/Metadata/Job.XML", "application/xml; charset=utf-8"});
    p.Set("docProps/core.xml", "<coreProperties/>");
    p.Set("Metadata/Job.XML", "<job/>");
    p.Set("Metadata/notes.txt", "notes");
    // Neither an extension nor an override applies, so the view records an empty type for it.
    p.Set("Metadata/untyped", "no type at all");
    p.Set("Metadata/image.PNG", std::string("\x89PNG", 4));
    p.rels["_rels/.rels"].push_back(
        {"R5", "http://schemas.openxmlformats.org/package/2006/relationships/metadata/core-properties",
         "/docProps/core.xml", ""});
    // The target is already escaped because Entries() writes it unchanged; a parser reads it back
    // with a plain ampersand.
    p.rels["Documents/1/Pages/_rels/1.fpage.rels"].push_back(
        {"R7", "http://schemas.openxmlformats.org/officeDocument/2006/relationships/hyperlink",
         "http://example.com/a?b=1&amp;c=2", "External"});
    add("content types and relationships as other producers write them", p, nullptr);
  }
  {
    Package p = Base();
    // Assigning replaces the whole list, so the document is the only start part; the cases that
    // add a second relationship use push_back.
    p.rels["_rels/.rels"] = {{"R0", kRel + "fixedrepresentation", "/Documents/1/FixedDocument.fdoc", ""}};
    add("the start part is a document", p, "is not a FixedDocumentSequence");
  }
  {
    Package p = Base();
    // The page exists and has its proper content type, so only the kind of the referenced part is
    // wrong.
    p.Set("FixedDocumentSequence.fdseq", Sequence({"/Documents/1/Pages/1.fpage"}));
    add("a document reference names a page", p, "is not a FixedDocument");
  }
  {
    Package p = Base();
    p.Set("FixedDocumentSequence.fdseq", Sequence({}));
    add("a sequence without documents", p, "lists no document");
  }
  {
    Package p = Base();
    p.Set("Documents/1/FixedDocument.fdoc", Document({}));
    add("a document without pages", p, "lists no page");
  }
  {
    Package p = Base();
    p.defaults.erase(p.defaults.begin() + 3);  // fpage
    add("a page without a content type", p, "/Documents/1/Pages/1.fpage has no content type");
  }
  {
    Package p = Base();
    p.Remove("Resources/font.ttf");
    add("a page's font is missing", p, "names a missing resource /Resources/font.ttf");
  }
  {
    Package p = Base();
    p.defaults.pop_back();  // ttf
    add("a page's font without a content type", p, "/Resources/font.ttf of the page");
  }
  {
    const char oxps[] = "http://schemas.openxps.org/oxps/v1.0";
    Package p = Base();
    // The relationship type and the namespaces of the sequence and the document change together;
    // the page keeps the markup from Base().
    p.rels["_rels/.rels"] = {{"R0", std::string(oxps) + "/fixedrepresentation", "/FixedDocumentSequence.fdseq", ""}};
    p.Set("FixedDocumentSequence.fdseq", Sequence({"/Documents/1/FixedDocument.fdoc"}, oxps));
    p.Set("Documents/1/FixedDocument.fdoc", Document({"Pages/1.fpage"}, oxps));
    add("an OpenXPS package", p, "OpenXPS");
  }
  return cases;
}
