#include "dom_tree.h"

#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <mutex>
#include <unordered_map>

namespace qv::msxml::tree {

namespace {

const char kXmlNs[] = "http://www.w3.org/XML/1998/namespace";
const char kXmlnsNs[] = "http://www.w3.org/2000/xmlns/";

const char* C(const xmlChar* s) { return reinterpret_cast<const char*>(s); }
const xmlChar* X(const char* s) { return reinterpret_cast<const xmlChar*>(s); }
std::string S(const xmlChar* s) { return s ? std::string(C(s)) : std::string(); }

void SilentGeneric(void*, const char*, ...) {}
void SilentStructured(void*, xmlErrorPtr) {}

xmlNsPtr NewNsRecord(const char* prefix, const std::string& uri) {
  auto* ns = static_cast<xmlNsPtr>(xmlMalloc(sizeof(xmlNs)));
  if (!ns) return nullptr;
  std::memset(ns, 0, sizeof(xmlNs));
  ns->type = XML_LOCAL_NAMESPACE;
  ns->href = xmlStrdup(X(uri.c_str()));
  ns->prefix = prefix ? xmlStrdup(X(prefix)) : nullptr;
  return ns;
}

bool SamePrefix(const xmlChar* a, const char* b) {
  if (!a || !*a) return !b || !*b;
  return b && std::strcmp(C(a), b) == 0;
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// ---- parsing -----------------------------------------------------------------

enum : int { kErrUndeclaredPrefix = 5001, kErrBadDeclaration = 5002, kErrDuplicateAttribute = 5003,
             kErrBadName = 5004, kErrDtd = 5005, kErrNoRoot = 5006 };

struct Builder {
  xmlParserCtxtPtr ctxt = nullptr;
  xmlDocPtr doc = nullptr;
  xmlNodePtr current = nullptr;
  bool preserve = false;
  std::vector<bool> space;  // xml:space="preserve" in force, per open element
  std::string text;
  bool failed = false;
  ParseError error;

  void Fail(int code, const std::string& reason) {
    if (failed) return;
    failed = true;
    error.code = code;
    error.reason = reason;
    error.line = xmlSAX2GetLineNumber(ctxt);
    error.column = xmlSAX2GetColumnNumber(ctxt);
    xmlStopParser(ctxt);
  }

  void FlushText() {
    if (text.empty()) return;
    bool blank = std::all_of(text.begin(), text.end(), IsSpace);
    bool keep = current != reinterpret_cast<xmlNodePtr>(doc) &&
                (!blank || preserve || (!space.empty() && space.back()));
    if (keep) InsertChild(current, xmlNewDocTextLen(doc, X(text.data()), static_cast<int>(text.size())), nullptr);
    text.clear();
  }

  // The URI bound to a prefix (null: the default namespace) in scope at node.
  bool Resolve(xmlNodePtr node, const char* prefix, std::string* uri) {
    if (prefix && std::strcmp(prefix, "xml") == 0) {
      *uri = kXmlNs;
      return true;
    }
    for (xmlNodePtr n = node; n && n->type == XML_ELEMENT_NODE; n = n->parent) {
      if (xmlNsPtr d = FindDecl(n, prefix)) {
        *uri = S(d->href);
        return true;
      }
    }
    uri->clear();
    return prefix == nullptr;  // no default declaration means no namespace
  }
};

Builder* B(void* ctx) { return static_cast<Builder*>(ctx); }

void OnStartElement(void* ctx, const xmlChar* name, const xmlChar** atts) {
  Builder* b = B(ctx);
  if (b->failed) return;
  b->FlushText();
  std::string qname = S(name);
  if (!IsQName(qname)) return b->Fail(kErrBadName, "invalid element name '" + qname + "'");
  std::string prefix, local;
  SplitQName(qname, &prefix, &local);
  xmlNodePtr el = xmlNewDocNode(b->doc, nullptr, X(local.c_str()), nullptr);
  InsertChild(b->current, el, nullptr);
  std::vector<uintptr_t> seq;
  size_t count = 0;
  while (atts && atts[2 * count]) ++count;
  for (size_t i = 0; i < count; ++i) seq.push_back(NextSeq(b->doc));

  bool preserve = !b->space.empty() && b->space.back();
  for (size_t i = 0; i < count; ++i) {
    std::string an = S(atts[2 * i]);
    std::string value = S(atts[2 * i + 1]);
    if (an != "xmlns" && an.rfind("xmlns:", 0) != 0) continue;
    const char* dp = an == "xmlns" ? nullptr : an.c_str() + 6;
    if (dp) {
      if (!IsNCName(dp) || std::strcmp(dp, "xmlns") == 0 || value.empty() ||
          (std::strcmp(dp, "xml") == 0) != (value == kXmlNs))
        return b->Fail(kErrBadDeclaration, "invalid namespace declaration '" + an + "'");
    } else if (value == kXmlNs) {
      return b->Fail(kErrBadDeclaration, "invalid default namespace declaration");
    }
    if (value == kXmlnsNs) return b->Fail(kErrBadDeclaration, "the xmlns namespace cannot be declared");
    AddDecl(el, dp, value, seq[i]);
  }
  std::string uri;
  if (!b->Resolve(el, prefix.empty() ? nullptr : prefix.c_str(), &uri))
    return b->Fail(kErrUndeclaredPrefix, "reference to undeclared namespace prefix '" + prefix + "'");
  if (!uri.empty()) el->ns = PooledNs(b->doc, prefix, uri);

  for (size_t i = 0; i < count; ++i) {
    std::string an = S(atts[2 * i]);
    if (an == "xmlns" || an.rfind("xmlns:", 0) == 0) continue;
    if (!IsQName(an)) return b->Fail(kErrBadName, "invalid attribute name '" + an + "'");
    std::string ap, al, au;
    SplitQName(an, &ap, &al);
    xmlNsPtr ns = nullptr;
    if (!ap.empty()) {
      if (!b->Resolve(el, ap.c_str(), &au))
        return b->Fail(kErrUndeclaredPrefix, "reference to undeclared namespace prefix '" + ap + "'");
      if (FindAttrNs(el, al, au))
        return b->Fail(kErrDuplicateAttribute, "attribute '" + an + "' appears twice");
      ns = PooledNs(b->doc, ap, au);
    }
    std::string value = S(atts[2 * i + 1]);
    xmlAttrPtr a = xmlNewNsProp(el, ns, X(al.c_str()), X(value.c_str()));
    a->_private = reinterpret_cast<void*>(seq[i]);
    if (ap == "xml" && al == "space") preserve = value == "preserve" ? true : value == "default" ? false : preserve;
  }
  b->space.push_back(preserve);
  b->current = el;
}

void OnEndElement(void* ctx, const xmlChar*) {
  Builder* b = B(ctx);
  if (b->failed) return;
  b->FlushText();
  b->current = b->current->parent;
  b->space.pop_back();
}

void OnCharacters(void* ctx, const xmlChar* ch, int len) {
  Builder* b = B(ctx);
  if (!b->failed) b->text.append(C(ch), static_cast<size_t>(len));
}

void OnPI(void* ctx, const xmlChar* target, const xmlChar* data) {
  Builder* b = B(ctx);
  if (b->failed) return;
  b->FlushText();
  InsertChild(b->current, xmlNewDocPI(b->doc, target, data), nullptr);
}

void OnComment(void* ctx, const xmlChar* value) {
  Builder* b = B(ctx);
  if (b->failed) return;
  b->FlushText();
  InsertChild(b->current, xmlNewDocComment(b->doc, value), nullptr);
}

void OnCData(void* ctx, const xmlChar* value, int len) {
  Builder* b = B(ctx);
  if (b->failed) return;
  b->FlushText();
  InsertChild(b->current, xmlNewCDataBlock(b->doc, value, len), nullptr);
}

void OnInternalSubset(void* ctx, const xmlChar*, const xmlChar*, const xmlChar*) {
  B(ctx)->Fail(kErrDtd, "a document type definition is not allowed");
}

xmlEntityPtr OnGetEntity(void*, const xmlChar* name) { return xmlGetPredefinedEntity(name); }

// Is there an XML declaration at the start of the input (any of the
// encodings libxml2 detects from the first bytes)?
bool HasXmlDeclaration(const unsigned char* p, size_t n) {
  auto match = [&](size_t start, size_t step, size_t offset) {
    const char pattern[] = "<?xml";
    for (size_t i = 0; i < 5; ++i) {
      size_t at = start + i * step + offset;
      if (at >= n || p[at] != static_cast<unsigned char>(pattern[i])) return false;
    }
    size_t at = start + 5 * step + offset;
    return at < n && (p[at] == ' ' || p[at] == '\t' || p[at] == '\r' || p[at] == '\n');
  };
  if (n >= 3 && p[0] == 0xEF && p[1] == 0xBB && p[2] == 0xBF) return match(3, 1, 0);
  if (n >= 2 && p[0] == 0xFF && p[1] == 0xFE) return match(2, 2, 0);
  if (n >= 2 && p[0] == 0xFE && p[1] == 0xFF) return match(2, 2, 1);
  if (n >= 2 && p[0] == '<' && p[1] == 0) return match(0, 2, 0);
  if (n >= 2 && p[0] == 0 && p[1] == '<') return match(0, 2, 1);
  return match(0, 1, 0);
}

// ---- serialisation -------------------------------------------------------------

struct Scope {
  std::vector<NsBinding> bindings{{"xml", kXmlNs}, {"", ""}};
  const std::string* Lookup(const std::string& prefix) const {
    for (auto it = bindings.rbegin(); it != bindings.rend(); ++it)
      if (it->prefix == prefix) return &it->uri;
    return nullptr;
  }
};

// What an element writes: its output name, the declarations it adds beyond
// its explicit ones, and the output name of each namespaced attribute.
struct ElementPlan {
  std::string name;
  std::vector<NsBinding> implicit;
  std::vector<std::pair<xmlAttrPtr, std::string>> attrNames;
};

ElementPlan PlanElement(xmlNodePtr el, Scope& scope) {
  ElementPlan plan;
  std::vector<std::string> boundHere;
  for (xmlNsPtr d = el->nsDef; d; d = d->next) {
    scope.bindings.push_back({S(d->prefix), S(d->href)});
    boundHere.push_back(S(d->prefix));
  }
  auto here = [&](const std::string& p) {
    return std::find(boundHere.begin(), boundHere.end(), p) != boundHere.end();
  };
  auto bind = [&](const std::string& p, const std::string& u) {
    scope.bindings.push_back({p, u});
    boundHere.push_back(p);
    plan.implicit.push_back({p, u});
  };
  auto generate = [&]() {
    for (int k = 0;; ++k) {
      std::string p = "ns" + std::to_string(k);
      if (!scope.Lookup(p)) return p;
    }
  };

  std::string local = S(el->name);
  std::string p = el->ns && el->ns->prefix ? S(el->ns->prefix) : "";
  std::string u = el->ns ? S(el->ns->href) : "";
  if (p != "xml") {
    const std::string* cur = scope.Lookup(p);
    if (!cur || *cur != u) {
      if (!here(p)) {
        bind(p, u);
      } else if (!u.empty()) {
        p = generate();
        bind(p, u);
      }
    }
  }
  plan.name = p.empty() ? local : p + ":" + local;

  for (xmlAttrPtr a = el->properties; a; a = a->next) {
    std::string an = S(a->name);
    if (!a->ns || !a->ns->href || !*a->ns->href) {
      plan.attrNames.push_back({a, an});
      continue;
    }
    std::string ap = a->ns->prefix ? S(a->ns->prefix) : "";
    std::string au = S(a->ns->href);
    if (ap == "xml") {
      plan.attrNames.push_back({a, "xml:" + an});
      continue;
    }
    const std::string* cur = ap.empty() ? nullptr : scope.Lookup(ap);
    if (!ap.empty() && cur && *cur == au) {
    } else if (!ap.empty() && !here(ap)) {
      bind(ap, au);
    } else {
      ap.clear();
      for (auto it = scope.bindings.rbegin(); it != scope.bindings.rend(); ++it) {
        if (!it->prefix.empty() && it->uri == au && *scope.Lookup(it->prefix) == au) {
          ap = it->prefix;
          break;
        }
      }
      if (ap.empty()) {
        ap = generate();
        bind(ap, au);
      }
    }
    plan.attrNames.push_back({a, ap + ":" + an});
  }
  return plan;
}

void Escape(std::string& out, const xmlChar* s, bool attribute) {
  if (!s) return;
  for (const char* p = C(s); *p; ++p) {
    switch (*p) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': if (attribute) out += "&quot;"; else out += '"'; break;
      case '\r': out += "&#13;"; break;
      case '\n': if (attribute) out += "&#10;"; else out += '\n'; break;
      case '\t': if (attribute) out += "&#9;"; else out += '\t'; break;
      default: out += *p;
    }
  }
}

std::string PseudoAttr(const std::string& data, const std::string& name) {
  size_t at = 0;
  while ((at = data.find(name, at)) != std::string::npos) {
    size_t p = at + name.size();
    bool startOk = at == 0 || IsSpace(data[at - 1]);
    while (p < data.size() && IsSpace(data[p])) ++p;
    if (startOk && p < data.size() && data[p] == '=') {
      ++p;
      while (p < data.size() && IsSpace(data[p])) ++p;
      if (p < data.size() && (data[p] == '"' || data[p] == '\'')) {
        size_t end = data.find(data[p], p + 1);
        if (end != std::string::npos) return data.substr(p + 1, end - p - 1);
      }
    }
    at += name.size();
  }
  return {};
}

struct Writer {
  Form form;
  std::string out;

  void Node(xmlNodePtr node, Scope& scope) {
    switch (node->type) {
      case XML_ELEMENT_NODE: Element(node, scope); break;
      case XML_TEXT_NODE: Escape(out, node->content, false); break;
      case XML_CDATA_SECTION_NODE: {
        std::string c = S(node->content);
        size_t at;
        out += "<![CDATA[";
        while ((at = c.find("]]>")) != std::string::npos) {
          out += c.substr(0, at + 2) + "]]><![CDATA[";
          c.erase(0, at + 2);
        }
        out += c + "]]>";
        break;
      }
      case XML_COMMENT_NODE: out += "<!--" + S(node->content) + "-->"; break;
      case XML_PI_NODE: {
        std::string target = S(node->name), data = S(node->content);
        if (target == "xml") {
          std::string version = PseudoAttr(data, "version");
          std::string standalone = PseudoAttr(data, "standalone");
          out += "<?xml version=\"" + (version.empty() ? std::string("1.0") : version) + "\"";
          if (form == Form::File) out += " encoding=\"UTF-8\"";
          if (!standalone.empty()) out += " standalone=\"" + standalone + "\"";
          out += "?>";
        } else {
          out += "<?" + target;
          if (!data.empty()) out += " " + data;
          out += "?>";
        }
        break;
      }
      case XML_ATTRIBUTE_NODE: {
        // An attribute on its own: name="value", as the DOM's xml property gives it.
        xmlAttrPtr a = reinterpret_cast<xmlAttrPtr>(node);
        out += QualifiedName(node) + "=\"";
        std::string v = AttrValue(a);
        Escape(out, X(v.c_str()), true);
        out += "\"";
        break;
      }
      case XML_DOCUMENT_NODE:
        for (xmlNodePtr c = node->children; c; c = c->next) {
          Node(c, scope);
          out += "\r\n";
        }
        break;
      default: break;
    }
  }

  void Element(xmlNodePtr el, Scope& scope) {
    size_t mark = scope.bindings.size();
    ElementPlan plan = PlanElement(el, scope);
    out += "<" + plan.name;
    for (const auto& d : plan.implicit) {
      out += d.prefix.empty() ? " xmlns=\"" : " xmlns:" + d.prefix + "=\"";
      Escape(out, X(d.uri.c_str()), true);
      out += "\"";
    }
    for (const AttrSlot& slot : Attributes(el)) {
      out += " ";
      if (slot.decl) {
        out += SlotName(slot) + "=\"";
        Escape(out, slot.decl->href, true);
      } else {
        auto it = std::find_if(plan.attrNames.begin(), plan.attrNames.end(),
                               [&](const auto& e) { return e.first == slot.attr; });
        out += it->second + "=\"";
        std::string v = AttrValue(slot.attr);
        Escape(out, X(v.c_str()), true);
      }
      out += "\"";
    }
    if (!el->children) {
      out += "/>";
    } else {
      out += ">";
      for (xmlNodePtr c = el->children; c; c = c->next) Node(c, scope);
      out += "</" + plan.name + ">";
    }
    scope.bindings.resize(mark);
  }
};

}  // namespace

void Init() {
  static std::once_flag once;
  std::call_once(once, [] { xmlInitParser(); });
  thread_local bool quiet = false;
  if (!quiet) {
    xmlSetGenericErrorFunc(nullptr, SilentGeneric);
    xmlSetStructuredErrorFunc(nullptr, SilentStructured);
    quiet = true;
  }
}

xmlDocPtr NewDocument() {
  Init();
  xmlDocPtr doc = xmlNewDoc(X("1.0"));
  if (!doc) return nullptr;
  doc->_private = reinterpret_cast<void*>(uintptr_t{1});
  doc->oldNs = NewNsRecord("xml", kXmlNs);
  return doc;
}

xmlDocPtr Parse(const void* data, size_t size, bool preserveWhiteSpace, bool ignoreEncoding, ParseError* error) {
  Init();
  if (size > static_cast<size_t>(INT32_MAX)) {
    *error = ParseError{kErrNoRoot, 0, 0, "the document is too large"};
    return nullptr;
  }
  xmlSAXHandler sax;
  std::memset(&sax, 0, sizeof(sax));
  sax.initialized = 1;  // the first SAX interface: attributes in document order, xmlns included
  sax.startElement = OnStartElement;
  sax.endElement = OnEndElement;
  sax.characters = OnCharacters;
  sax.ignorableWhitespace = OnCharacters;
  sax.processingInstruction = OnPI;
  sax.comment = OnComment;
  sax.cdataBlock = OnCData;
  sax.internalSubset = OnInternalSubset;
  sax.getEntity = OnGetEntity;
  sax.warning = SilentGeneric;
  sax.error = SilentGeneric;
  sax.fatalError = SilentGeneric;

  xmlParserCtxtPtr ctxt = xmlCreateMemoryParserCtxt(static_cast<const char*>(data), static_cast<int>(size));
  if (!ctxt) {
    *error = ParseError{XML_ERR_NO_MEMORY, 0, 0, "out of memory"};
    return nullptr;
  }
  xmlCtxtUseOptions(ctxt, XML_PARSE_NONET | (ignoreEncoding ? XML_PARSE_IGNORE_ENC : 0));
  if (ctxt->sax) xmlFree(ctxt->sax);
  ctxt->sax = &sax;
  ctxt->replaceEntities = 0;
  ctxt->loadsubset = 0;
  ctxt->validate = 0;

  Builder b;
  b.ctxt = ctxt;
  b.doc = NewDocument();
  b.current = reinterpret_cast<xmlNodePtr>(b.doc);
  b.preserve = preserveWhiteSpace;
  ctxt->userData = &b;
  if (b.doc) xmlParseDocument(ctxt);

  bool ok = b.doc && !b.failed && ctxt->wellFormed;
  if (ok && !xmlDocGetRootElement(b.doc)) {
    ok = false;
    b.error = ParseError{kErrNoRoot, 0, 0, "the document has no root element"};
    b.failed = true;
  }
  if (!ok && !b.failed) {
    const xmlError& e = ctxt->lastError;
    b.error.code = e.code ? e.code : XML_ERR_INTERNAL_ERROR;
    b.error.line = e.line;
    b.error.column = e.int2;
    b.error.reason = e.message ? e.message : "the document is not well-formed";
    while (!b.error.reason.empty() && IsSpace(b.error.reason.back())) b.error.reason.pop_back();
  }
  if (ok && HasXmlDeclaration(static_cast<const unsigned char*>(data), size)) {
    std::string decl = "version=\"" + (ctxt->version ? S(ctxt->version) : std::string("1.0")) + "\"";
    const xmlChar* enc = ctxt->encoding ? ctxt->encoding : (ctxt->input ? ctxt->input->encoding : nullptr);
    if (enc) decl += " encoding=\"" + S(enc) + "\"";
    if (ctxt->standalone >= 0) decl += ctxt->standalone ? " standalone=\"yes\"" : " standalone=\"no\"";
    xmlNodePtr pi = xmlNewDocPI(b.doc, X("xml"), X(decl.c_str()));
    InsertChild(reinterpret_cast<xmlNodePtr>(b.doc), pi, b.doc->children);
  }
  ctxt->sax = nullptr;
  ctxt->userData = ctxt;
  xmlFreeParserCtxt(ctxt);
  if (!ok) {
    *error = b.error;
    if (b.doc) FreeDocument(b.doc);
    return nullptr;
  }
  return b.doc;
}

void FreeDocument(xmlDocPtr doc) {
  if (doc) xmlFreeDoc(doc);
}

uintptr_t NextSeq(xmlDocPtr doc) {
  auto v = reinterpret_cast<uintptr_t>(doc->_private);
  doc->_private = reinterpret_cast<void*>(v + 1);
  return v;
}

xmlNsPtr PooledNs(xmlDocPtr doc, const std::string& prefix, const std::string& uri) {
  xmlNsPtr last = nullptr;
  for (xmlNsPtr ns = doc->oldNs; ns; ns = ns->next) {
    if (SamePrefix(ns->prefix, prefix.c_str()) && uri == C(ns->href)) return ns;
    last = ns;
  }
  xmlNsPtr ns = NewNsRecord(prefix.empty() ? nullptr : prefix.c_str(), uri);
  if (!ns) return nullptr;
  if (last) last->next = ns; else doc->oldNs = ns;
  return ns;
}

bool IsNCName(const std::string& name) { return !name.empty() && xmlValidateNCName(X(name.c_str()), 0) == 0; }

bool IsQName(const std::string& name) {
  if (name.empty() || xmlValidateQName(X(name.c_str()), 0) != 0) return false;
  size_t colon = name.find(':');
  return colon == std::string::npos || (IsNCName(name.substr(0, colon)) && IsNCName(name.substr(colon + 1)));
}

void SplitQName(const std::string& qname, std::string* prefix, std::string* local) {
  size_t colon = qname.find(':');
  if (colon == std::string::npos) {
    prefix->clear();
    *local = qname;
  } else {
    *prefix = qname.substr(0, colon);
    *local = qname.substr(colon + 1);
  }
}

bool IsXmlChars(const std::string& s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  size_t n = s.size();
  for (size_t i = 0; i < n;) {
    unsigned char b = p[i];
    char32_t c;
    size_t len = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 0;
    if (len == 0 || i + len > n) return false;
    c = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
    for (size_t k = 1; k < len; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) return false;
      c = (c << 6) | (p[i + k] & 0x3F);
    }
    bool ok = c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
              (c >= 0x10000 && c <= 0x10FFFF);
    if (!ok) return false;
    i += len;
  }
  return true;
}

std::string QualifiedName(xmlNodePtr node) {
  switch (node->type) {
    case XML_ELEMENT_NODE:
    case XML_ATTRIBUTE_NODE: {
      // Without a namespace the name is kept whole, a prefix included.
      std::string p = node->ns && node->ns->prefix ? S(node->ns->prefix) : "";
      return p.empty() ? S(node->name) : p + ":" + S(node->name);
    }
    case XML_TEXT_NODE: return "#text";
    case XML_CDATA_SECTION_NODE: return "#cdata-section";
    case XML_COMMENT_NODE: return "#comment";
    case XML_DOCUMENT_NODE: return "#document";
    case XML_PI_NODE: return S(node->name);
    default: return {};
  }
}

std::string Prefix(xmlNodePtr node) {
  if (node->type != XML_ELEMENT_NODE && node->type != XML_ATTRIBUTE_NODE) return {};
  if (node->ns) return node->ns->prefix ? S(node->ns->prefix) : "";
  // An element made without a namespace keeps a prefixed name as it was given.
  std::string name = S(node->name);
  size_t colon = name.find(':');
  return colon == std::string::npos ? "" : name.substr(0, colon);
}

std::string NamespaceUri(xmlNodePtr node) {
  if (node->type != XML_ELEMENT_NODE && node->type != XML_ATTRIBUTE_NODE) return {};
  return node->ns ? S(node->ns->href) : "";
}

std::vector<AttrSlot> Attributes(xmlNodePtr element) {
  std::vector<std::pair<uintptr_t, AttrSlot>> all;
  if (!element || element->type != XML_ELEMENT_NODE) return {};
  for (xmlNsPtr d = element->nsDef; d; d = d->next)
    all.push_back({reinterpret_cast<uintptr_t>(d->_private), AttrSlot{nullptr, d}});
  for (xmlAttrPtr a = element->properties; a; a = a->next)
    all.push_back({reinterpret_cast<uintptr_t>(a->_private), AttrSlot{a, nullptr}});
  std::stable_sort(all.begin(), all.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
  std::vector<AttrSlot> slots;
  for (auto& e : all) slots.push_back(e.second);
  return slots;
}

std::string SlotName(const AttrSlot& slot) {
  if (slot.decl) return slot.decl->prefix ? "xmlns:" + S(slot.decl->prefix) : "xmlns";
  return QualifiedName(reinterpret_cast<xmlNodePtr>(slot.attr));
}

std::string SlotValue(const AttrSlot& slot) { return slot.decl ? S(slot.decl->href) : AttrValue(slot.attr); }

std::string AttrValue(xmlAttrPtr attr) {
  std::string v;
  for (xmlNodePtr c = attr->children; c; c = c->next)
    if (c->content) v += C(c->content);
  return v;
}

void SetAttrValue(xmlAttrPtr attr, const std::string& value) {
  if (attr->children) xmlFreeNodeList(attr->children);
  xmlNodePtr t = xmlNewDocText(attr->doc, X(value.c_str()));
  t->parent = reinterpret_cast<xmlNodePtr>(attr);
  attr->children = attr->last = t;
}

xmlNsPtr FindDecl(xmlNodePtr element, const char* prefix) {
  for (xmlNsPtr d = element->nsDef; d; d = d->next)
    if (SamePrefix(d->prefix, prefix)) return d;
  return nullptr;
}

xmlNsPtr AddDecl(xmlNodePtr element, const char* prefix, const std::string& uri, uintptr_t seq) {
  xmlNsPtr ns = NewNsRecord(prefix && *prefix ? prefix : nullptr, uri);
  if (!ns) return nullptr;
  ns->_private = reinterpret_cast<void*>(seq);
  xmlNsPtr* tail = &element->nsDef;
  while (*tail) tail = &(*tail)->next;
  *tail = ns;
  return ns;
}

xmlAttrPtr FindAttr(xmlNodePtr element, const std::string& qname) {
  for (xmlAttrPtr a = element->properties; a; a = a->next)
    if (QualifiedName(reinterpret_cast<xmlNodePtr>(a)) == qname) return a;
  return nullptr;
}

xmlAttrPtr FindAttrNs(xmlNodePtr element, const std::string& local, const std::string& uri) {
  for (xmlAttrPtr a = element->properties; a; a = a->next) {
    std::string au = a->ns ? S(a->ns->href) : "";
    if (local == C(a->name) && au == uri) return a;
  }
  return nullptr;
}

void LinkAttr(xmlNodePtr element, xmlAttrPtr attr) {
  attr->parent = element;
  attr->next = nullptr;
  attr->prev = nullptr;
  if (!element->properties) {
    element->properties = attr;
    return;
  }
  xmlAttrPtr last = element->properties;
  while (last->next) last = last->next;
  last->next = attr;
  attr->prev = last;
}

std::string Text(xmlNodePtr node) {
  switch (node->type) {
    case XML_ATTRIBUTE_NODE: return AttrValue(reinterpret_cast<xmlAttrPtr>(node));
    case XML_TEXT_NODE:
    case XML_CDATA_SECTION_NODE:
    case XML_COMMENT_NODE:
    case XML_PI_NODE: return S(node->content);
    case XML_ELEMENT_NODE:
    case XML_DOCUMENT_NODE: {
      std::string t;
      for (xmlNodePtr c = node->children; c; c = c->next)
        if (c->type == XML_TEXT_NODE || c->type == XML_CDATA_SECTION_NODE || c->type == XML_ELEMENT_NODE)
          t += Text(c);
      return t;
    }
    default: return {};
  }
}

std::string TrimXmlSpace(const std::string& text) {
  size_t b = 0, e = text.size();
  while (b < e && IsSpace(text[b])) ++b;
  while (e > b && IsSpace(text[e - 1])) --e;
  return text.substr(b, e - b);
}

void Unlink(xmlNodePtr node) { xmlUnlinkNode(node); }

void InsertChild(xmlNodePtr parent, xmlNodePtr node, xmlNodePtr before) {
  node->parent = parent;
  if (!before) {
    node->next = nullptr;
    node->prev = parent->last;
    if (parent->last) parent->last->next = node; else parent->children = node;
    parent->last = node;
  } else {
    node->next = before;
    node->prev = before->prev;
    if (before->prev) before->prev->next = node; else parent->children = node;
    before->prev = node;
  }
}

bool IsAncestorOrSelf(xmlNodePtr ancestor, xmlNodePtr node) {
  for (xmlNodePtr n = node; n; n = n->parent)
    if (n == ancestor) return true;
  return false;
}

xmlNodePtr Copy(xmlNodePtr node, bool deep) {
  xmlDocPtr doc = node->doc;
  switch (node->type) {
    case XML_ELEMENT_NODE: {
      xmlNodePtr c = xmlNewDocNode(doc, node->ns, node->name, nullptr);
      for (xmlNsPtr d = node->nsDef; d; d = d->next)
        AddDecl(c, C(d->prefix), S(d->href), reinterpret_cast<uintptr_t>(d->_private));
      for (xmlAttrPtr a = node->properties; a; a = a->next) {
        xmlAttrPtr na = xmlNewNsProp(c, a->ns, a->name, X(AttrValue(a).c_str()));
        na->_private = a->_private;
      }
      if (deep)
        for (xmlNodePtr k = node->children; k; k = k->next) InsertChild(c, Copy(k, true), nullptr);
      return c;
    }
    case XML_ATTRIBUTE_NODE: {
      xmlAttrPtr a = xmlNewDocProp(doc, node->name, nullptr);
      a->ns = node->ns;
      a->_private = node->_private;
      SetAttrValue(a, AttrValue(reinterpret_cast<xmlAttrPtr>(node)));
      return reinterpret_cast<xmlNodePtr>(a);
    }
    case XML_TEXT_NODE: return xmlNewDocText(doc, node->content);
    case XML_CDATA_SECTION_NODE:
      return xmlNewCDataBlock(doc, node->content, node->content ? xmlStrlen(node->content) : 0);
    case XML_COMMENT_NODE: return xmlNewDocComment(doc, node->content);
    case XML_PI_NODE: return xmlNewDocPI(doc, node->name, node->content);
    default: return nullptr;
  }
}

std::string Serialize(xmlNodePtr node, Form form) {
  Writer w{form, {}};
  Scope scope;
  // A node inside a tree starts from the scope of its ancestors, so that it
  // repeats none of their declarations.
  std::vector<xmlNodePtr> ancestors;
  for (xmlNodePtr n = node->parent; n && n->type == XML_ELEMENT_NODE; n = n->parent) ancestors.push_back(n);
  for (auto it = ancestors.rbegin(); it != ancestors.rend(); ++it) PlanElement(*it, scope);
  w.Node(node, scope);
  return w.out;
}

bool ParseSelectionNamespaces(const std::string& text, std::vector<NsBinding>* out) {
  std::vector<NsBinding> list;
  size_t i = 0, n = text.size();
  while (true) {
    while (i < n && IsSpace(text[i])) ++i;
    if (i >= n) break;
    if (text.compare(i, 5, "xmlns") != 0) return false;
    i += 5;
    std::string prefix;
    if (i < n && text[i] == ':') {
      size_t start = ++i;
      while (i < n && text[i] != '=' && !IsSpace(text[i])) ++i;
      prefix = text.substr(start, i - start);
      if (!IsNCName(prefix)) return false;
    }
    while (i < n && IsSpace(text[i])) ++i;
    if (i >= n || text[i] != '=') return false;
    ++i;
    while (i < n && IsSpace(text[i])) ++i;
    if (i >= n || (text[i] != '\'' && text[i] != '"')) return false;
    size_t end = text.find(text[i], i + 1);
    if (end == std::string::npos) return false;
    list.push_back({prefix, text.substr(i + 1, end - i - 1)});
    i = end + 1;
  }
  *out = std::move(list);
  return true;
}

namespace {

// The XPath context and the compiled expressions of a thread, kept between
// selections: a new context registers every XPath function again, and a
// document asks the same few expressions many times.
class XPathCache {
 public:
  ~XPathCache() {
    for (auto& [text, comp] : compiled_) xmlXPathFreeCompExpr(comp);
    if (context_) xmlXPathFreeContext(context_);
  }
  // The context for a selection in `doc` with the namespace bindings.
  xmlXPathContextPtr Context(xmlDocPtr doc, const std::vector<NsBinding>& ns) {
    if (!context_) {
      context_ = xmlXPathNewContext(doc);
      if (!context_) return nullptr;
      context_->error = SilentStructured;
      bound_ = false;
    }
    context_->doc = doc;
    if (!bound_ || !SameBindings(ns)) {
      xmlXPathRegisteredNsCleanup(context_);
      for (const NsBinding& b : ns)
        if (!b.prefix.empty()) xmlXPathRegisterNs(context_, X(b.prefix.c_str()), X(b.uri.c_str()));
      ns_ = ns;
      bound_ = true;
    }
    return context_;
  }
  // The compiled form of a valid expression, or null.
  xmlXPathCompExprPtr Compiled(const std::string& expr) {
    auto it = compiled_.find(expr);
    if (it != compiled_.end()) return it->second;
    xmlXPathCompExprPtr comp = xmlXPathCtxtCompile(context_, X(expr.c_str()));
    if (!comp) return nullptr;
    if (compiled_.size() >= kMaxCompiled) {
      for (auto& [text, old] : compiled_) xmlXPathFreeCompExpr(old);
      compiled_.clear();
    }
    compiled_.emplace(expr, comp);
    return comp;
  }

 private:
  static constexpr size_t kMaxCompiled = 256;
  bool SameBindings(const std::vector<NsBinding>& ns) const {
    if (ns.size() != ns_.size()) return false;
    for (size_t i = 0; i < ns.size(); ++i)
      if (ns[i].prefix != ns_[i].prefix || ns[i].uri != ns_[i].uri) return false;
    return true;
  }
  xmlXPathContextPtr context_ = nullptr;
  std::vector<NsBinding> ns_;
  bool bound_ = false;
  std::unordered_map<std::string, xmlXPathCompExprPtr> compiled_;
};

thread_local XPathCache t_xpath;

}  // namespace

bool Select(xmlNodePtr context, const std::string& expr, const std::vector<NsBinding>& ns,
            std::vector<xmlNodePtr>* out) {
  Init();
  out->clear();
  xmlXPathContextPtr x = t_xpath.Context(context->doc, ns);
  if (!x) return false;
  x->node = context;
  x->contextSize = -1;
  x->proximityPosition = -1;
  xmlXPathCompExprPtr comp = t_xpath.Compiled(expr);
  xmlXPathObjectPtr r = comp ? xmlXPathCompiledEval(comp, x) : nullptr;
  x->node = nullptr;
  x->doc = nullptr;
  bool ok = r && r->type == XPATH_NODESET;
  if (ok && r->nodesetval) {
    xmlXPathNodeSetSort(r->nodesetval);
    for (int i = 0; i < r->nodesetval->nodeNr; ++i) {
      xmlNodePtr n = r->nodesetval->nodeTab[i];
      if (n->type != XML_NAMESPACE_DECL) out->push_back(n);
    }
  }
  if (r) xmlXPathFreeObject(r);
  return ok;
}

}  // namespace qv::msxml::tree
