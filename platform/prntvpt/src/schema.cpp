/*
 * Turns bytes into libxml2 trees that follow the Print Schema framework's structure, and merges,
 * cuts and writes such trees. Parsing refuses document type definitions and ends in the same tree
 * check that callers can run on a tree from elsewhere. The merge copies the delta's items into the
 * base and rewrites their prefixes to declarations on the base's root, so no copy points back into
 * the delta. Items are matched by namespace URI and local name, not by prefix. The test for a
 * needed cut and the cut itself must follow the same rules, since one predicts the other.
 */
#include "schema.h"

#include <libxml/parser.h>
#include <libxml/parserInternals.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

namespace qvpt {
namespace {

const xmlChar* X(const char* s) { return reinterpret_cast<const xmlChar*>(s); }
const char* C(const xmlChar* s) { return reinterpret_cast<const char*>(s); }

// The namespace URI decides and not the prefix, so psf:Feature and x:Feature are the same when
// both prefixes stand for the framework.
bool Is(xmlNodePtr n, const char* local) {
  return n->type == XML_ELEMENT_NODE && n->ns && xmlStrEqual(n->ns->href, X(kFrameworkNs)) &&
         xmlStrEqual(n->name, X(local));
}

bool InFramework(xmlNodePtr n) { return n->ns && xmlStrEqual(n->ns->href, X(kFrameworkNs)); }

// Null counts as blank, like the empty string.
bool IsBlank(const xmlChar* text) {
  for (; text && *text; ++text)
    if (*text != ' ' && *text != '\t' && *text != '\r' && *text != '\n') return false;
  return true;
}

// A missing attribute and an empty one both give "", which SplitQName refuses.
std::string Attr(xmlNodePtr n, const char* name) {
  xmlChar* v = xmlGetNoNsProp(n, X(name));
  std::string s = v ? C(v) : "";
  xmlFree(v);
  return s;
}

// The prefix and local part of a QName text; false when it is none. A local
// part may start with a digit: keyword names such as "3x5" (an index card)
// are in use.
bool SplitQName(const std::string& qname, std::string* prefix, std::string* local) {
  if (qname.empty()) return false;
  size_t colon = qname.find(':');
  // A second colon, as in "a:b:c", makes it no QName.
  if (colon != std::string::npos && qname.find(':', colon + 1) != std::string::npos) return false;
  std::string p = colon == std::string::npos ? "" : qname.substr(0, colon);
  std::string l = colon == std::string::npos ? qname : qname.substr(colon + 1);
  // Refuses "a:" and ":b"; a name without a colon passes with an empty prefix.
  if (l.empty() || (colon != std::string::npos && p.empty())) return false;
  // The underscore lets libxml2 judge the rest of a name that starts with a digit: "3x5" is
  // checked as "_3x5", but returned unchanged.
  std::string checked = l[0] >= '0' && l[0] <= '9' ? "_" + l : l;
  if (xmlValidateNCName(X(checked.c_str()), 0) != 0) return false;
  if (!p.empty() && xmlValidateNCName(X(p.c_str()), 0) != 0) return false;
  *prefix = p;
  *local = l;
  return true;
}

// The namespace a QName's prefix has at the node (the default namespace for
// none); null when it has none.
xmlNsPtr Resolve(xmlNodePtr at, const std::string& prefix) {
  // A null prefix makes libxml2 look for the default namespace, so an unprefixed name resolves
  // just where an xmlns="..." is in force.
  return xmlSearchNs(at->doc, at, prefix.empty() ? nullptr : X(prefix.c_str()));
}

// ---- parsing ---------------------------------------------------------------

struct ParseState {
  bool sawDoctype = false;
};

// libxml2 calls this when it meets a DOCTYPE. Stopping there keeps the entity declarations of the
// subset from being read. The context passed in is the parser itself, and its _private field leads
// to the ParseState set up in ParseSchemaDocument.
void RefuseSubset(void* ctx, const xmlChar*, const xmlChar*, const xmlChar*) {
  auto* ctxt = static_cast<xmlParserCtxtPtr>(ctx);
  static_cast<ParseState*>(ctxt->_private)->sawDoctype = true;
  xmlStopParser(ctxt);
}

void Silent(void*, const char*, ...) {}

// libxml2's global set-up has to happen once before threads parse at the same time.
void InitOnce() {
  static std::once_flag once;
  std::call_once(once, [] { xmlInitParser(); });
}

// Whether a name is an NCName; ASCII is decided here, anything else by
// libxml2. A digit may start it when digitStart (see SplitQName).
bool IsNCNameView(std::string_view s, bool digitStart) {
  if (s.empty()) return false;
  auto letter = [](unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
  auto digit = [](unsigned char c) { return c >= '0' && c <= '9'; };
  bool valid = letter(static_cast<unsigned char>(s[0])) || (digitStart && digit(static_cast<unsigned char>(s[0])));
  for (unsigned char c : s) {
    // The first byte outside ASCII hands the whole name to libxml2, whatever was found so far. The
    // copy also supplies the terminating null that a view lacks.
    if (c >= 0x80) {
      std::string checked = digitStart && digit(static_cast<unsigned char>(s[0])) ? std::string("_").append(s) : std::string(s);
      return xmlValidateNCName(X(checked.c_str()), 0) == 0;
    }
    // A leading '-' or '.' is still refused, since valid started from the first character alone.
    valid = valid && (letter(c) || digit(c) || c == '-' || c == '.');
  }
  return valid;
}

// An attribute's value, without a copy when it is one text node.
std::string_view AttrView(xmlAttrPtr a, std::string* storage) {
  // The returned view points into the tree or into *storage, so it holds just while the attribute
  // is unchanged and the storage lives. An attribute split into several nodes, or with none, takes
  // the copying path.
  xmlNodePtr t = a->children;
  if (a->type == XML_ATTRIBUTE_NODE && t && !t->next && (t->type == XML_TEXT_NODE || t->type == XML_CDATA_SECTION_NODE))
    return t->content ? C(t->content) : "";
  xmlChar* v = xmlNodeGetContent(reinterpret_cast<xmlNodePtr>(a));
  *storage = v ? C(v) : "";
  xmlFree(v);
  return *storage;
}

// What SplitQName and Resolve decide of a QName text at a node: 0 a QName
// whose prefix is declared there, 1 no QName, 2 an undeclared prefix.
int CheckQName(xmlNodePtr at, std::string_view qname) {
  // Has to stay in step with SplitQName and Resolve: NeedsCutToScope relies on this verdict where
  // CutToScope goes through ItemName.
  size_t colon = qname.find(':');
  if (colon != std::string_view::npos && qname.find(':', colon + 1) != std::string_view::npos) return 1;
  std::string_view p = colon == std::string_view::npos ? std::string_view() : qname.substr(0, colon);
  std::string_view l = colon == std::string_view::npos ? qname : qname.substr(colon + 1);
  if (l.empty() || (colon != std::string_view::npos && p.empty())) return 1;
  if (!IsNCNameView(l, true) || (!p.empty() && !IsNCNameView(p, false))) return 1;
  // An unprefixed name where no default namespace is declared also gives 2.
  return Resolve(at, std::string(p)) ? 0 : 2;
}

// The framework's element kinds, as bits.
enum Kind : unsigned {
  // Zero shares no bit with a mask of allowed children, so foreign and unknown elements fail the
  // same test as misplaced ones.
  kOther = 0,
  kPrintTicket = 1u << 0,
  kPrintCapabilities = 1u << 1,
  kFeature = 1u << 2,
  kOption = 1u << 3,
  kScoredProperty = 1u << 4,
  kProperty = 1u << 5,
  kParameterInit = 1u << 6,
  kParameterDef = 1u << 7,
  kParameterRef = 1u << 8,
  kValue = 1u << 9,
};

// Walks a tree once, depth first, and stops at the first fault, whose message it leaves in
// *message_. A failure does not wind depth_ back, so each check needs a new Checker.
class Checker {
 public:
  Checker(Root root, std::string* message) : root_(root), message_(message) {}

  bool Document(xmlDocPtr doc) {
    xmlNodePtr r = xmlDocGetRootElement(doc);
    const char* want = root_ == Root::PrintTicket ? "PrintTicket" : "PrintCapabilities";
    if (!r || KindOf(r) != (root_ == Root::PrintTicket ? kPrintTicket : kPrintCapabilities))
      return Fail(r, std::string("the root element is not the Print Schema framework's ") + want);
    // The version may be missing; when present it has to be exactly "1", so "1.0" or " 1" is
    // refused.
    if (xmlAttrPtr version = xmlHasNsProp(r, X("version"), nullptr)) {
      std::string storage;
      if (AttrView(version, &storage) != "1") return Fail(r, "the schema version is not 1");
    }
    // The one difference between the two document kinds: ParameterDef may stand under the root of
    // a PrintCapabilities document but not of a PrintTicket.
    unsigned allowed = kFeature | kParameterInit | kProperty | (root_ == Root::PrintCapabilities ? unsigned(kParameterDef) : 0u);
    for (xmlNodePtr c = r->children; c; c = c->next) {
      if (!Content(c)) return false;
      if (c->type != XML_ELEMENT_NODE) continue;
      unsigned kind = KindOf(c);
      if (!(kind & allowed)) return Unexpected(c, r);
      if (!Element(c, kind)) return false;
    }
    return true;
  }

 private:
  // Elements under one declaration share its xmlNs record, so comparing pointers mostly spares
  // comparing URIs. There is one slot for each outcome, and the records stay put because the check
  // does not change the tree.
  bool Framework(xmlNodePtr n) {
    if (!n->ns) return false;
    if (n->ns == framework_) return true;
    if (n->ns == foreign_) return false;
    bool in = InFramework(n);
    (in ? framework_ : foreign_) = n->ns;
    return in;
  }

  unsigned KindOf(xmlNodePtr n) {
    if (n->type != XML_ELEMENT_NODE || !Framework(n)) return kOther;
    static const struct {
      const char* name;
      Kind kind;
    } kKinds[] = {{"Feature", kFeature},
                  {"Option", kOption},
                  {"ScoredProperty", kScoredProperty},
                  {"Property", kProperty},
                  {"Value", kValue},
                  {"ParameterInit", kParameterInit},
                  {"ParameterRef", kParameterRef},
                  {"ParameterDef", kParameterDef},
                  {"PrintTicket", kPrintTicket},
                  {"PrintCapabilities", kPrintCapabilities}};
    for (const auto& k : kKinds)
      if (xmlStrEqual(n->name, X(k.name))) return k.kind;
    return kOther;
  }

  // Returns false in each case, so that a caller can report and leave in one statement. A null
  // node, as for a document without a root, gives the message without a line number.
  bool Fail(xmlNodePtr at, const std::string& why) {
    *message_ = at ? "line " + std::to_string(xmlGetLineNo(at)) + ": " + why : why;
    return false;
  }

  bool Unexpected(xmlNodePtr child, xmlNodePtr parent) {
    return Fail(child, "the element \"" + Name(child) + "\" does not belong inside \"" + Name(parent) + "\"");
  }

  static std::string Name(xmlNodePtr n) {
    std::string s = n->ns && n->ns->prefix ? std::string(C(n->ns->prefix)) + ":" : "";
    return s + C(n->name);
  }

  // Text is allowed only inside Value; blanks, comments and processing
  // instructions anywhere.
  bool Content(xmlNodePtr c) {
    // The message names the parent, since text has no element name of its own. CDATA counts as
    // text.
    if ((c->type == XML_TEXT_NODE || c->type == XML_CDATA_SECTION_NODE) && !IsBlank(c->content))
      return Fail(c->parent, "text outside a Value inside \"" + Name(c->parent) + "\"");
    if (c->type == XML_ENTITY_REF_NODE) return Fail(c->parent, "an entity reference");
    return true;
  }

  // Looks for "name" in no namespace. A missing one passes when it is not required, but one that
  // is present has to be a QName with a declared prefix in either case.
  bool NameAttr(xmlNodePtr n, bool required) {
    xmlAttrPtr a = xmlHasNsProp(n, X("name"), nullptr);
    if (!a) return required ? Fail(n, std::string("\"").append(Name(n)).append("\" has no name")) : true;
    std::string storage;
    std::string_view name = AttrView(a, &storage);
    int verdict = CheckQName(n, name);
    if (verdict == 1) return Fail(n, "the name \"" + std::string(name) + "\" is no qualified name");
    if (verdict == 2) return Fail(n, "the name \"" + std::string(name) + "\" uses an undeclared prefix");
    return true;
  }

  bool Element(xmlNodePtr n, unsigned kind) {
    // A Value is a leaf: it may hold text but no element, and it leaves before the name and depth
    // checks that the other kinds go through.
    if (kind == kValue) {
      for (xmlNodePtr c = n->children; c; c = c->next)
        if (c->type == XML_ELEMENT_NODE) return Unexpected(c, n);
        else if (c->type == XML_ENTITY_REF_NODE) return Fail(n, "an entity reference");
      // The type is optional. Its prefix has to resolve at this element, since Copier later reads
      // it to decide whether the text is a QName too.
      xmlAttrPtr type = xmlHasNsProp(n, X("type"), X(kXsiNs));
      if (type) {
        std::string storage;
        std::string_view t = AttrView(type, &storage);
        if (t.empty() || CheckQName(n, t) != 0)
          return Fail(n, "the value type \"" + std::string(t) + "\" is no qualified name with a declared prefix");
      }
      return true;
    }
    if (!Framework(n)) return Fail(n, "the element \"" + Name(n) + "\" is not of the Print Schema framework");
    unsigned allowed = 0;
    bool nameRequired = true;
    // Each kind sets the mask its children are tested against. Feature, Option, ScoredProperty,
    // Value is an accepted chain, while a Value directly inside a Feature is refused.
    switch (kind) {
      case kFeature: allowed = kFeature | kOption | kProperty; break;
      case kOption:
        allowed = kScoredProperty | kProperty;
        nameRequired = false;
        break;
      case kScoredProperty: allowed = kValue | kParameterRef | kScoredProperty | kProperty; break;
      case kProperty:
      case kParameterInit:
      case kParameterDef: allowed = kValue | kProperty; break;
      // With an empty mask no child element passes; blanks and comments still do.
      case kParameterRef: allowed = 0; break;
      default: return Fail(n, std::string("\"").append(Name(n)).append("\" is no element of the Print Schema framework"));
    }
    if (!NameAttr(n, nameRequired)) return false;
    // Counts the open elements below the root, without Values: an item under the root is level 1,
    // and level 65 fails. This bounds the recursion here and that of Copier::Copy on trees that
    // passed.
    if (++depth_ > 64) return Fail(n, "the elements are nested too deeply");
    for (xmlNodePtr c = n->children; c; c = c->next) {
      if (!Content(c)) return false;
      if (c->type != XML_ELEMENT_NODE) continue;
      unsigned childKind = KindOf(c);
      if (!(childKind & allowed)) return Unexpected(c, n);
      if (!Element(c, childKind)) return false;
    }
    --depth_;
    return true;
  }

  Root root_;
  std::string* message_;
  int depth_ = 0;
  // The last namespace records found in and outside the framework.
  xmlNsPtr framework_ = nullptr;
  xmlNsPtr foreign_ = nullptr;
};

// ---- merging ---------------------------------------------------------------

// The item kinds the merge and the scope cut work on.
bool IsItem(xmlNodePtr n) { return Is(n, "Feature") || Is(n, "ParameterInit") || Is(n, "Property"); }

// (namespace URI, local name) of an item's "name".
bool ItemName(xmlNodePtr n, std::string* uri, std::string* local) {
  // The outputs count just when this returns true: local is already written when the prefix turns
  // out to be undeclared.
  std::string prefix;
  if (!SplitQName(Attr(n, "name"), &prefix, local)) return false;
  xmlNsPtr ns = Resolve(n, prefix);
  if (!ns) return false;
  *uri = C(ns->href);
  return true;
}

// Makes copies of another document's nodes that belong to the target document. Namespaces the
// target lacks are declared on its root on the way, so the root has to exist before a Copier is
// made.
class Copier {
 public:
  explicit Copier(xmlDocPtr target) : doc_(target), root_(xmlDocGetRootElement(target)) {}

  // Returns a detached node that the caller has to attach or free, or null for a node kind that is
  // left out.
  xmlNodePtr Copy(xmlNodePtr src) {
    switch (src->type) {
      case XML_ELEMENT_NODE: break;
      case XML_TEXT_NODE: return New(xmlNewDocText(doc_, src->content));
      case XML_CDATA_SECTION_NODE:
        return New(xmlNewCDataBlock(doc_, src->content, src->content ? xmlStrlen(src->content) : 0));
      default: return nullptr;  // comments and processing instructions stay behind
    }
    xmlNodePtr el = New(xmlNewDocNode(doc_, src->ns ? Prefixed(src->ns) : nullptr, src->name, nullptr));
    for (xmlAttrPtr a = src->properties; a; a = a->next) {
      xmlChar* raw = xmlNodeGetContent(reinterpret_cast<xmlNodePtr>(a));
      std::string value = raw ? C(raw) : "";
      xmlFree(raw);
      // These attribute values are QNames themselves, and libxml2 does not adjust prefixes inside
      // text. If the delta binds "k" to the URI the base calls "psk", name="k:ISOA4" has to become
      // "psk:ISOA4", or it would mean something else or nothing in the base.
      bool qnameValue = (!a->ns && InFramework(src) && (xmlStrEqual(a->name, X("name")) ||
                                                         xmlStrEqual(a->name, X("constrained")))) ||
                        (a->ns && xmlStrEqual(a->ns->href, X(kXsiNs)) && xmlStrEqual(a->name, X("type")));
      if (qnameValue) value = MapQName(src, value);
      if (!xmlNewNsProp(el, a->ns ? Prefixed(a->ns) : nullptr, a->name, X(value.c_str()))) throw std::bad_alloc();
    }
    // The text of a Value typed as a QName needs the same mapping. It is trimmed first because
    // SplitQName refuses blanks, and it replaces copying the children.
    if (Is(src, "Value") && IsQNameValue(src)) {
      xmlChar* raw = xmlNodeGetContent(src);
      std::string text = raw ? C(raw) : "";
      xmlFree(raw);
      std::string mapped = MapQName(src, Trim(text));
      xmlNodeAddContent(el, X(mapped.c_str()));
      return el;
    }
    for (xmlNodePtr c = src->children; c; c = c->next)
      if (xmlNodePtr copy = Copy(c)) xmlAddChild(el, copy);
    return el;
  }

 private:
  static xmlNodePtr New(xmlNodePtr n) {
    if (!n) throw std::bad_alloc();
    return n;
  }

  static std::string Trim(const std::string& s) {
    // Text of blanks alone gives the empty string, which MapQName hands back unchanged.
    size_t b = s.find_first_not_of(" \t\r\n"), e = s.find_last_not_of(" \t\r\n");
    return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
  }

  // Both the prefix and the namespace of the type are read at the source node, so the XML Schema
  // prefix may have any spelling.
  static bool IsQNameValue(xmlNodePtr value) {
    xmlChar* raw = xmlGetNsProp(value, X("type"), X(kXsiNs));
    std::string t = raw ? C(raw) : "", prefix, local;
    xmlFree(raw);
    if (!SplitQName(t, &prefix, &local) || local != "QName") return false;
    xmlNsPtr ns = Resolve(value, prefix);
    return ns && xmlStrEqual(ns->href, X(kXsdNs));
  }

  // The target root's declaration of the namespace, made when missing (under
  // the source's prefix when the root does not use it, else ns0001, ...).
  xmlNsPtr Declared(const xmlChar* uri, const xmlChar* wanted) {
    // A default declaration is passed over even when its URI matches: an attribute cannot take its
    // namespace from one, and mapped QNames need a prefix to write.
    for (xmlNsPtr ns = root_->nsDef; ns; ns = ns->next)
      if (ns->prefix && xmlStrEqual(ns->href, uri)) return ns;
    auto used = [&](const xmlChar* prefix) {
      for (xmlNsPtr ns = root_->nsDef; ns; ns = ns->next)
        if (ns->prefix && xmlStrEqual(ns->prefix, prefix)) return true;
      // XML reserves these two prefixes, so they count as taken.
      return xmlStrEqual(prefix, X("xml")) || xmlStrEqual(prefix, X("xmlns"));
    };
    std::string chosen;
    if (wanted && *wanted && !used(wanted)) {
      chosen = C(wanted);
    } else {
      // If the wanted prefix stands for another URI, ns0001 is tried, then ns0002 and so on. The
      // root has finitely many declarations, so a free number turns up.
      for (int n = 1;; ++n) {
        char buf[16];
        std::snprintf(buf, sizeof buf, "ns%04d", n);
        if (!used(X(buf))) {
          chosen = buf;
          break;
        }
      }
    }
    xmlNsPtr made = xmlNewNs(root_, uri, X(chosen.c_str()));
    if (!made) throw std::bad_alloc();
    return made;
  }

  xmlNsPtr Prefixed(xmlNsPtr ns) {
    // The xml prefix is built into XML, so it is looked up and not declared on the root.
    if (xmlStrEqual(ns->href, XML_XML_NAMESPACE)) return xmlSearchNs(doc_, root_, X("xml"));
    return Declared(ns->href, ns->prefix);
  }

  // A QName of the source written with the target's prefix for its namespace.
  std::string MapQName(xmlNodePtr at, const std::string& qname) {
    std::string prefix, local;
    // Text that is no QName, or whose prefix is undeclared in the source, passes through as it is.
    // An unprefixed name under a default namespace gains a prefix, because Prefixed looks for a
    // prefixed declaration or makes one.
    if (!SplitQName(qname, &prefix, &local)) return qname;
    xmlNsPtr ns = Resolve(at, prefix);
    if (!ns) return qname;
    xmlNsPtr mine = Prefixed(ns);
    return mine && mine->prefix ? std::string(C(mine->prefix)) + ":" + local : qname;
  }

  xmlDocPtr doc_;
  xmlNodePtr root_;
};

}  // namespace

XmlDoc ParseSchemaDocument(std::string_view bytes, Root root, std::string* message) {
  InitOnce();
  if (bytes.size() > kMaxDocumentBytes) {
    *message = "the document is larger than " + std::to_string(kMaxDocumentBytes >> 20) + " MiB";
    return nullptr;
  }
  if (bytes.empty()) {
    *message = "the document is empty";
    return nullptr;
  }
  xmlParserCtxtPtr ctxt = xmlCreateMemoryParserCtxt(bytes.data(), static_cast<int>(bytes.size()));
  // libxml2 also returns null for a size of zero, but empty input has left above, so null is taken
  // as a lack of memory.
  if (!ctxt) throw std::bad_alloc();
  ParseState state;
  ctxt->_private = &state;
  // With NONET the parser fetches nothing over the network. NOENT is not set, so entity references
  // are not replaced by their text and the Checker can refuse them.
  xmlCtxtUseOptions(ctxt, XML_PARSE_NONET | XML_PARSE_NOBLANKS | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  // The handlers go in after xmlCtxtUseOptions, since that call changes the same table.
  ctxt->sax->internalSubset = RefuseSubset;
  ctxt->sax->error = Silent;
  ctxt->sax->warning = Silent;
  ctxt->vctxt.error = Silent;
  ctxt->vctxt.warning = Silent;
  xmlParseDocument(ctxt);
  // Freeing a parser context leaves its document alone, so XmlDoc takes it over at once, even half
  // built, and frees it on each failing return below.
  XmlDoc doc(ctxt->myDoc);
  ctxt->myDoc = nullptr;
  bool wellFormed = ctxt->wellFormed && !state.sawDoctype;
  if (!wellFormed) {
    // The message belongs to the context and has to be copied before the context is freed. libxml2
    // ends its messages with a newline, which is stripped.
    const xmlError& e = ctxt->lastError;
    if (state.sawDoctype) {
      *message = "document type definitions are not allowed";
    } else {
      std::string reason = e.message ? e.message : "the document is not well-formed XML";
      while (!reason.empty() && (reason.back() == '\n' || reason.back() == ' ')) reason.pop_back();
      *message = "line " + std::to_string(e.line) + ": " + reason;
    }
  }
  xmlFreeParserCtxt(ctxt);
  if (!wellFormed || !doc) {
    if (message->empty()) *message = "the document is not well-formed XML";
    return nullptr;
  }
  if (doc->intSubset || doc->extSubset) {
    *message = "document type definitions are not allowed";
    return nullptr;
  }
  if (!CheckSchemaTree(doc.get(), root, message)) return nullptr;
  return doc;
}

bool CheckSchemaTree(const xmlDoc* doc, Root root, std::string* message) {
  // The const_cast serves libxml2's signatures; the Checker reads the tree without changing it.
  Checker checker(root, message);
  return checker.Document(const_cast<xmlDocPtr>(doc));
}

// The numbers are those of EPrintTicketScope, with -1 for a keyword of no scope. Just the start of
// the name counts, with case: "JobCopiesAllDocuments" gives 2 and "PageMediaSize" gives 0.
int ScopeOfKeyword(std::string_view local) {
  if (local.substr(0, 3) == "Job") return 2;
  if (local.substr(0, 8) == "Document") return 1;
  if (local.substr(0, 4) == "Page") return 0;
  return -1;
}

// At document scope, 1, a Job keyword (2 <= 1 fails) is cut, while Document (1), Page (0) and
// unscoped ones (-1) stay.
bool KeptInScope(std::string_view local, int scope) { return ScopeOfKeyword(local) <= scope; }

// Changes the base in place and just reads the delta. A delta item replaces the base item of the
// same kind and name at its position, or is added at the end of the root.
void MergeInto(xmlDocPtr base, xmlDocPtr delta) {
  xmlNodePtr baseRoot = xmlDocGetRootElement(base), deltaRoot = xmlDocGetRootElement(delta);
  if (!baseRoot || !deltaRoot) return;
  Copier copier(base);
  // The base's items with their names, in document order, kept in step with
  // what the merge replaces, removes and adds, so that no name is read twice.
  struct Item {
    xmlNodePtr node = nullptr;  // null: removed
    std::string uri, local;
  };
  std::vector<Item> items;
  auto named = [](xmlNodePtr n, Item* item) {
    item->node = n;
    return IsItem(n) && ItemName(n, &item->uri, &item->local);
  };
  for (xmlNodePtr b = baseRoot->children; b; b = b->next) {
    Item item;
    if (named(b, &item)) items.push_back(std::move(item));
  }
  for (xmlNodePtr d = deltaRoot->children; d; d = d->next) {
    std::string uri, local;
    // Nodes that are no items, and items whose name does not resolve, are not merged.
    if (!IsItem(d) || !ItemName(d, &uri, &local)) continue;
    auto same = [&](const Item& item) {
      // The element name counts too, so a Feature and a Property of the same name are different
      // items.
      return item.node && xmlStrEqual(item.node->name, d->name) && item.uri == uri && item.local == local;
    };
    size_t at = 0;
    while (at < items.size() && !same(items[at])) ++at;
    // Copied before a base node is removed, so that running out of memory in the copy leaves the
    // nodes it would replace in place.
    xmlNodePtr copy = copier.Copy(d);
    // The copy's name as read where it stands in the base.
    Item placed;
    // The list has to learn the new node, because a later delta item of the same name must find
    // it: of two PageMediaSize features in one delta, the second replaces the copy of the first.
    auto place = [&]() { return copy && copy->parent == baseRoot && named(copy, &placed); };
    if (at < items.size()) {
      // Every further base item of the same name goes too: the delta's one
      // stands for them all.
      for (size_t later = at + 1; later < items.size(); ++later) {
        if (!same(items[later])) continue;
        xmlUnlinkNode(items[later].node);
        xmlFreeNode(items[later].node);
        // The entry stays with a null node, which same() passes over, so the other indexes do not
        // shift.
        items[later].node = nullptr;
      }
      xmlNodePtr replaced = items[at].node;
      // xmlReplaceNode just unlinks the old node, which is then freed by hand.
      xmlReplaceNode(replaced, copy);
      xmlFreeNode(replaced);
      items[at] = place() ? std::move(placed) : Item();
    } else {
      xmlAddChild(baseRoot, copy);
      if (place()) items.push_back(std::move(placed));
    }
  }
}

// Tells without changing the tree whether CutToScope would remove something, and stops at the
// first such item.
bool NeedsCutToScope(const xmlDoc* doc, int scope) {
  xmlNodePtr root = xmlDocGetRootElement(doc);
  if (!root) return false;
  for (xmlNodePtr c = root->children; c; c = c->next) {
    if (!IsItem(c)) continue;
    xmlAttrPtr a = xmlHasNsProp(c, X("name"), nullptr);
    std::string storage;
    std::string_view name = a ? AttrView(a, &storage) : std::string_view();
    if (name.empty() || CheckQName(c, name) != 0) continue;  // as ItemName, which such a name fails
    size_t colon = name.find(':');
    // The scope is read from the local part: "psk:JobInputBin" is judged as "JobInputBin".
    if (!KeptInScope(colon == std::string_view::npos ? name : name.substr(colon + 1), scope)) return true;
  }
  return false;
}

bool CutToScope(xmlDocPtr doc, int scope) {
  xmlNodePtr root = xmlDocGetRootElement(doc);
  if (!root) return false;
  bool removed = false;
  for (xmlNodePtr c = root->children; c;) {
    // Read before the node may be freed, since the loop could not go on from it afterwards.
    xmlNodePtr next = c->next;
    std::string uri, local;
    if (IsItem(c) && ItemName(c, &uri, &local) && !KeptInScope(local, scope)) {
      xmlUnlinkNode(c);
      xmlFreeNode(c);
      removed = true;
    }
    c = next;
  }
  return removed;
}

// A document that names no encoding counts as UTF-8, and the comparison ignores case, so "utf-8"
// passes too.
bool DeclaredUtf8(xmlDocPtr doc) {
  return doc->encoding == nullptr || xmlStrcasecmp(doc->encoding, X("UTF-8")) == 0;
}

std::string Serialize(xmlDocPtr doc) {
  xmlChar* out = nullptr;
  int size = 0;
  // Written as UTF-8 whatever encoding the document declared. The buffer is libxml2's and goes
  // back through xmlFree; a null one is taken as a lack of memory.
  xmlDocDumpMemoryEnc(doc, &out, &size, "UTF-8");
  if (!out) throw std::bad_alloc();
  std::string s(C(out), static_cast<size_t>(size));
  xmlFree(out);
  return s;
}

}  // namespace qvpt
