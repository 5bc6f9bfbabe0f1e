/*
 * Holds XML documents as libxml2 trees and parses, edits, writes, copies and searches them. Parse
 * drives a Builder with SAX events, Serialize walks the tree back into text, CopyDocument rebuilds
 * a tree with the same prefix planning as the writer, and Select walks simple paths itself and
 * leaves other expressions to libxml2. Declarations and attributes sit in two separate lists, so
 * their common document order is kept as numbers in their _private fields, with the next free
 * number in the document's _private. Elements and attributes are given namespace records from the
 * document's pool in oldNs, not the ones in nsDef, so those pointers do not depend on a
 * declaration staying where it is. Parsing, creating a document and selecting go through Init
 * first.
 */
#include "dom_tree.h"

#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>

#include <algorithm>
#include <array>
#include <cstdarg>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string_view>
#include <unordered_map>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace qv::msxml::tree {

namespace {

const char kXmlNs[] = "http://www.w3.org/XML/1998/namespace";
// No declaration may bind this URI, whatever its prefix; OnStartElement and Copier::Element both
// refuse it.
const char kXmlnsNs[] = "http://www.w3.org/2000/xmlns/";

const char* C(const xmlChar* s) { return reinterpret_cast<const char*>(s); }
const xmlChar* X(const char* s) { return reinterpret_cast<const xmlChar*>(s); }
// A null pointer gives an empty string, since building a std::string from null is undefined.
std::string S(const xmlChar* s) { return s ? std::string(C(s)) : std::string(); }

// Without handlers libxml2 prints its messages to stderr. These drop them; Parse reads the failure
// from the context's lastError or from the Builder instead.
void SilentGeneric(void*, const char*, ...) {}
void SilentStructured(void*, xmlErrorPtr) {}

// Builds a record that is not linked anywhere yet. It uses libxml2's allocator because the record
// ends up in nsDef or oldNs, which libxml2 frees with the element or the document. The URI is
// copied by length, as a view need not end in a zero byte.
xmlNsPtr NewNsRecord(const char* prefix, std::string_view uri) {
  auto* ns = static_cast<xmlNsPtr>(xmlMalloc(sizeof(xmlNs)));
  if (!ns) return nullptr;
  std::memset(ns, 0, sizeof(xmlNs));
  ns->type = XML_LOCAL_NAMESPACE;
  ns->href = xmlStrndup(X(uri.data()), static_cast<int>(uri.size()));
  ns->prefix = prefix ? xmlStrdup(X(prefix)) : nullptr;
  return ns;
}

// Null and the empty string both stand for the default namespace, on either side.
bool SamePrefix(const xmlChar* a, const char* b) {
  if (!a || !*a) return !b || !*b;
  return b && std::strcmp(C(a), b) == 0;
}

// Exactly the four white space characters of XML; isspace would add others and depend on the
// locale.
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// ---- parsing -----------------------------------------------------------------

enum : int { kErrUndeclaredPrefix = 5001, kErrBadDeclaration = 5002, kErrDuplicateAttribute = 5003,
             kErrBadName = 5004, kErrDtd = 5005, kErrNoRoot = 5006 };

// State of one parse, handed to the SAX handlers as their user data. `current` is the parent of
// the next node and starts as the document itself, cast to a node, which works because the two
// structures share their leading fields. `space` has one entry per open element. Once `failed` is
// set the handlers add nothing more.
struct Builder {
  xmlParserCtxtPtr ctxt = nullptr;
  xmlDocPtr doc = nullptr;
  xmlNodePtr current = nullptr;
  bool preserve = false;
  std::vector<bool> space;  // xml:space="preserve" in force, per open element
  // Character data collected since the last other event; libxml2 may deliver one stretch of text
  // in several calls, and the blank test needs the whole of it.
  std::string text;
  bool failed = false;
  ParseError error;

  // The first failure is the one reported; later calls change nothing. The position is read before
  // the parser is stopped, while it still stands at the offending construct.
  void Fail(int code, const std::string& reason) {
    if (failed) return;
    failed = true;
    error.code = code;
    error.reason = reason;
    error.line = xmlSAX2GetLineNumber(ctxt);
    error.column = xmlSAX2GetColumnNumber(ctxt);
    xmlStopParser(ctxt);
  }

  // Turns the collected characters into one text node under `current`. The handlers for tags,
  // comments, CDATA and processing instructions call it before they change the tree, so the text
  // lands ahead of the new node and in the element that was open when it was read.
  void FlushText() {
    if (text.empty()) return;
    bool blank = std::all_of(text.begin(), text.end(), IsSpace);
    // White space alone stays only if the caller preserves it or xml:space does so for the open
    // element. With neither, a line break between two child elements vanishes, while the text " a
    // " keeps both its blanks. Text directly under the document is dropped.
    bool keep = current != reinterpret_cast<xmlNodePtr>(doc) &&
                (!blank || preserve || (!space.empty() && space.back()));
    if (keep) InsertChild(current, xmlNewDocTextLen(doc, X(text.data()), static_cast<int>(text.size())), nullptr);
    text.clear();
  }

  // The pooled namespace of a prefix ("": the default namespace) in scope at
  // node, null for none; false when the prefix is not declared. Answers are
  // kept until an element declares a namespace (at its start and its end).
  struct Known {
    std::string prefix;
    xmlNsPtr ns;
  };
  std::vector<Known> known;
  bool Namespace(xmlNodePtr node, const std::string& prefix, xmlNsPtr* ns) {
    for (const Known& k : known) {
      if (k.prefix != prefix) continue;
      *ns = k.ns;
      return true;
    }
    std::string_view uri;
    // Null, not an empty string, is how Resolve is asked for the default namespace.
    if (!Resolve(node, prefix.empty() ? nullptr : prefix.c_str(), &uri)) return false;
    *ns = uri.empty() ? nullptr : PooledNs(doc, prefix, uri);
    // A null record is remembered only where it means "no namespace". If the URI is not empty and
    // the record could not be made, nothing is kept, or the prefix would later pass for one
    // without a namespace.
    if (uri.empty() || *ns) known.push_back({prefix, *ns});
    return true;
  }

  // The URI bound to a prefix (null: the default namespace) in scope at node;
  // empty for no namespace.
  bool Resolve(xmlNodePtr node, const char* prefix, std::string_view* uri) {
    // This prefix is bound without a declaration, so the ancestors need not be asked.
    if (prefix && std::strcmp(prefix, "xml") == 0) {
      *uri = kXmlNs;
      return true;
    }
    // Goes outwards from the element itself, so the nearest declaration wins. An inner xmlns="" is
    // found before an outer xmlns="u" and gives the empty URI, that is, no namespace. The
    // element's own declarations must already be in nsDef when this runs.
    for (xmlNodePtr n = node; n && n->type == XML_ELEMENT_NODE; n = n->parent) {
      if (xmlNsPtr d = FindDecl(n, prefix)) {
        *uri = d->href ? C(d->href) : "";
        return true;
      }
    }
    *uri = {};
    return prefix == nullptr;  // no default declaration means no namespace
  }
};

Builder* B(void* ctx) { return static_cast<Builder*>(ctx); }

// Accepts "xmlns" and names starting with "xmlns:"; "xmlnsfoo" fails because its sixth character
// is neither the end nor a colon.
bool IsDeclAttr(const char* name) { return std::strncmp(name, "xmlns", 5) == 0 && (!name[5] || name[5] == ':'); }

// Builds the element in two passes over the attributes: declarations first, then the rest, because
// a tag may use a prefix before the place where it declares it. The new element is linked into the
// tree before the checks on its attributes, so after a failure it is freed along with the partial
// document.
void OnStartElement(void* ctx, const xmlChar* name, const xmlChar** atts) {
  Builder* b = B(ctx);
  if (b->failed) return;
  b->FlushText();
  std::string_view qname = C(name);
  if (!IsQName(qname)) return b->Fail(kErrBadName, "invalid element name '" + std::string(qname) + "'");
  size_t colon = qname.find(':');
  std::string prefix(colon == std::string_view::npos ? std::string_view() : qname.substr(0, colon));
  // Points into the parser's name; the part after the colon runs to the same terminating zero.
  const char* local = colon == std::string_view::npos ? C(name) : C(name) + colon + 1;
  // Made without a namespace, as the prefix can be resolved only after the declarations are in
  // place.
  xmlNodePtr el = xmlNewDocNode(b->doc, nullptr, X(local), nullptr);
  InsertChild(b->current, el, nullptr);
  size_t count = 0;
  while (atts && atts[2 * count]) ++count;
  // Declarations and attributes take their sequence numbers in document order.
  uintptr_t seq = NextSeq(b->doc);
  // NextSeq took one number; this moves the counter to just past the whole tag. With seq 1 and
  // three attributes the slots take 1, 2 and 3 and the next tag starts at 4. With no attributes
  // the number taken is given back.
  b->doc->_private = reinterpret_cast<void*>(seq + count);

  // The setting is inherited from the parent; an xml:space attribute further down replaces it.
  bool preserve = !b->space.empty() && b->space.back();
  for (size_t i = 0; i < count; ++i) {
    const char* an = C(atts[2 * i]);
    std::string_view value = atts[2 * i + 1] ? C(atts[2 * i + 1]) : "";
    if (!IsDeclAttr(an)) continue;
    // For "xmlns:p" this points at "p", six characters in; null marks the default declaration.
    const char* dp = an[5] ? an + 6 : nullptr;
    if (dp) {
      // A declared prefix must be a plain name other than "xmlns", and its URI must not be empty.
      // The last test compares two truth values: the prefix "xml" and its own URI may appear
      // together, but neither without the other.
      if (!IsNCName(dp) || std::strcmp(dp, "xmlns") == 0 || value.empty() ||
          (std::strcmp(dp, "xml") == 0) != (value == kXmlNs))
        return b->Fail(kErrBadDeclaration, std::string("invalid namespace declaration '") + an + "'");
    } else if (value == kXmlNs) {
      return b->Fail(kErrBadDeclaration, "invalid default namespace declaration");
    }
    if (value == kXmlnsNs) return b->Fail(kErrBadDeclaration, "the xmlns namespace cannot be declared");
    // The number comes from the position in the tag, so declarations and attributes interleave
    // later as they were written.
    AddDecl(el, dp, value, seq + i);
  }
  // The answers kept so far were found in the parent's scope, and the new declarations may shadow
  // them.
  if (el->nsDef) b->known.clear();
  xmlNsPtr elementNs = nullptr;
  // An element without a prefix passes the empty string here and so takes the default namespace.
  if (!b->Namespace(el, prefix, &elementNs))
    return b->Fail(kErrUndeclaredPrefix, "reference to undeclared namespace prefix '" + prefix + "'");
  el->ns = elementNs;

  for (size_t i = 0; i < count; ++i) {
    const char* an = C(atts[2 * i]);
    if (IsDeclAttr(an)) continue;
    std::string_view aq = an;
    if (!IsQName(aq)) return b->Fail(kErrBadName, "invalid attribute name '" + std::string(aq) + "'");
    size_t ac = aq.find(':');
    std::string ap(ac == std::string_view::npos ? std::string_view() : aq.substr(0, ac));
    const char* al = ac == std::string_view::npos ? an : an + ac + 1;
    xmlNsPtr ns = nullptr;
    // An attribute without a prefix is in no namespace, whatever default is declared, so `ns`
    // stays null for it.
    if (!ap.empty()) {
      if (!b->Namespace(el, ap, &ns))
        return b->Fail(kErrUndeclaredPrefix, "reference to undeclared namespace prefix '" + ap + "'");
      // The parser itself compares names as written. Here a:x and b:x also clash when both
      // prefixes are bound to the same URI, which shows only after resolving them.
      if (FindAttrNs(el, al, ns && ns->href ? std::string_view(C(ns->href)) : std::string_view()))
        return b->Fail(kErrDuplicateAttribute, "attribute '" + std::string(aq) + "' appears twice");
    }
    const xmlChar* value = atts[2 * i + 1] ? atts[2 * i + 1] : X("");
    // The value is taken as plain text; libxml2 has already replaced the references in it.
    xmlAttrPtr a = xmlNewNsProp(el, ns, X(al), value);
    a->_private = reinterpret_cast<void*>(seq + i);
    if (ap == "xml" && std::strcmp(al, "space") == 0) {
      std::string_view v = C(value);
      // Values other than these two leave the inherited setting in force.
      preserve = v == "preserve" ? true : v == "default" ? false : preserve;
    }
  }
  // Pushed only when the whole tag was accepted. OnEndElement pops it, so the stack and `current`
  // move together.
  b->space.push_back(preserve);
  b->current = el;
}

void OnEndElement(void* ctx, const xmlChar*) {
  Builder* b = B(ctx);
  if (b->failed) return;
  // Has to come before the step to the parent: the pending text belongs to the element being
  // closed and is judged by its own white space setting.
  b->FlushText();
  // This element's declarations go out of scope, so answers that relied on them must not reach its
  // siblings.
  if (b->current->nsDef) b->known.clear();
  b->current = b->current->parent;
  b->space.pop_back();
}

// Only collects. The content x&amp;y arrives in pieces and becomes the single text "x&y" at the
// next FlushText.
void OnCharacters(void* ctx, const xmlChar* ch, int len) {
  Builder* b = B(ctx);
  if (!b->failed) b->text.append(C(ch), static_cast<size_t>(len));
}

// The XML declaration does not arrive here, as libxml2 does not report it as a processing
// instruction; Parse adds a node for it at the end.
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

// Kept as a node of its own: not joined to the text around it, and not dropped when it holds only
// white space.
void OnCData(void* ctx, const xmlChar* value, int len) {
  Builder* b = B(ctx);
  if (b->failed) return;
  b->FlushText();
  InsertChild(b->current, xmlNewCDataBlock(b->doc, value, len), nullptr);
}

// Called when a DOCTYPE is met, before the declarations inside it are read, so no entity can be
// defined by the document.
void OnInternalSubset(void* ctx, const xmlChar*, const xmlChar*, const xmlChar*) {
  B(ctx)->Fail(kErrDtd, "a document type definition is not allowed");
}

// For a name that is not predefined this is null, which the parser reports as an undefined entity.
xmlEntityPtr OnGetEntity(void*, const xmlChar* name) { return xmlGetPredefinedEntity(name); }

// Is there an XML declaration at the start of the input (any of the
// encodings libxml2 detects from the first bytes)?
bool HasXmlDeclaration(const unsigned char* p, size_t n) {
  // Checks the ASCII characters at start + i * step + offset, where step is the width of a code
  // unit and offset the place of its significant byte. After the mark FF FE, match(2, 2, 0) reads
  // bytes 2, 4, 6, 8 and 10 and looks for the white space at 12; after FE FF each of these is one
  // higher. Input that is too short gives false.
  auto match = [&](size_t start, size_t step, size_t offset) {
    const char pattern[] = "<?xml";
    for (size_t i = 0; i < 5; ++i) {
      size_t at = start + i * step + offset;
      if (at >= n || p[at] != static_cast<unsigned char>(pattern[i])) return false;
    }
    // White space has to follow, or a processing instruction such as xml-stylesheet would pass for
    // the declaration.
    size_t at = start + 5 * step + offset;
    return at < n && (p[at] == ' ' || p[at] == '\t' || p[at] == '\r' || p[at] == '\n');
  };
  if (n >= 3 && p[0] == 0xEF && p[1] == 0xBB && p[2] == 0xBF) return match(3, 1, 0);
  if (n >= 2 && p[0] == 0xFF && p[1] == 0xFE) return match(2, 2, 0);
  if (n >= 2 && p[0] == 0xFE && p[1] == 0xFF) return match(2, 2, 1);
  // Without a byte order mark, a zero byte beside the first character tells the byte order of
  // two-byte units.
  if (n >= 2 && p[0] == '<' && p[1] == 0) return match(0, 2, 0);
  if (n >= 2 && p[0] == 0 && p[1] == '<') return match(0, 2, 1);
  return match(0, 1, 0);
}

// ---- attribute order -------------------------------------------------------------

uintptr_t SeqOf(xmlNsPtr d) { return reinterpret_cast<uintptr_t>(d->_private); }
uintptr_t SeqOf(xmlAttrPtr a) { return reinterpret_cast<uintptr_t>(a->_private); }

// Are the element's declarations and its attributes each in sequence order?
bool SlotsInOrder(xmlNodePtr element) {
  // Compares neighbours within one list at a time and accepts equal numbers; how the two lists
  // interleave is left to MergeSlots.
  for (xmlNsPtr d = element->nsDef; d && d->next; d = d->next)
    if (SeqOf(d->next) < SeqOf(d)) return false;
  for (xmlAttrPtr a = element->properties; a && a->next; a = a->next)
    if (SeqOf(a->next) < SeqOf(a)) return false;
  return true;
}

// Walks the slots of an element whose lists are in order, merging them by
// sequence (a declaration first on a tie); `visit` returns true to stop.
template <class Visit>
void MergeSlots(xmlNodePtr element, Visit&& visit) {
  // A plain merge of two sorted lists without allocation: declarations numbered 1 and 4 with
  // attributes 2 and 3 come out as 1, 2, 3, 4. Each slot passed on has either `decl` or `attr`
  // set. With an unsorted list the order would be wrong, hence the check by SlotsInOrder before
  // the calls.
  xmlNsPtr d = element->nsDef;
  xmlAttrPtr a = element->properties;
  while (d || a) {
    AttrSlot slot;
    if (d && (!a || SeqOf(d) <= SeqOf(a))) {
      slot.decl = d;
      d = d->next;
    } else {
      slot.attr = a;
      a = a->next;
    }
    if (visit(slot)) return;
  }
}

bool IsElement(xmlNodePtr n) { return n && n->type == XML_ELEMENT_NODE; }


// Visits the slots of an element in document order.
template <class Visit>
void ForEachSlot(xmlNodePtr element, Visit&& visit) {
  // The merge needs no memory; when a list is out of order, Attributes builds a sorted vector
  // instead.
  if (SlotsInOrder(element)) {
    MergeSlots(element, [&](const AttrSlot& slot) {
      visit(slot);
      return false;
    });
    return;
  }
  for (const AttrSlot& slot : Attributes(element)) visit(slot);
}

// ---- serialisation -------------------------------------------------------------

std::string_view V(const xmlChar* s) { return s ? std::string_view(C(s)) : std::string_view(); }

// The namespace bindings in force while writing; the views point into the
// tree or at prefixes made up for the writing.
struct Binding {
  std::string_view prefix, uri;
};
struct Scope {
  // Two bindings hold before anything is written: the prefix "xml", and the empty prefix for no
  // namespace. An outermost element without a namespace therefore needs no xmlns="".
  std::vector<Binding> bindings{{"xml", kXmlNs}, {"", ""}};
  // A deque, because appending to it leaves earlier strings where they are; bindings and plans
  // hold views of them, which a growing vector would invalidate.
  std::deque<std::string> madePrefixes;
  bool Lookup(std::string_view prefix, std::string_view* uri) const {
    // Searched from the end, since later bindings belong to inner elements and shadow the earlier
    // ones.
    for (auto it = bindings.rbegin(); it != bindings.rend(); ++it) {
      if (it->prefix == prefix) {
        *uri = it->uri;
        return true;
      }
    }
    return false;
  }
  // True only if the binding now in force for the prefix has this URI; one hidden by an inner
  // declaration does not count. Comparing address and length first spares most comparisons of long
  // URIs that come from the same record.
  bool Bound(std::string_view prefix, std::string_view uri) const {
    std::string_view cur;
    return Lookup(prefix, &cur) && ((cur.data() == uri.data() && cur.size() == uri.size()) || cur == uri);
  }

  // Every change of the bindings takes a new generation (0 is never one).
  uint64_t generation = 1;
  void Push(Binding b) {
    bindings.push_back(b);
    ++generation;
  }
  void Truncate(size_t mark) {
    // Leaving an element that bound nothing keeps the generation, and with it the answers
    // remembered in `known`.
    if (bindings.size() == mark) return;
    bindings.resize(mark);
    ++generation;
  }
  // Bound for the prefix and URI of a namespace record (null: no prefix, no
  // URI); the last few answers are kept while the bindings stay as they are.
  struct KnownBound {
    const xmlNs* ns = nullptr;
    uint64_t generation = 0;
    bool bound = false;
  };
  std::array<KnownBound, 8> known{};
  size_t nextKnown = 0;
  // The record's address alone is the key, so `prefix` and `uri` must be the ones of `ns`, and the
  // tree must not change while a Scope is in use.
  bool BoundNs(const xmlNs* ns, std::string_view prefix, std::string_view uri) {
    for (const KnownBound& k : known)
      if (k.ns == ns && k.generation == generation) return k.bound;
    const bool bound = Bound(prefix, uri);
    // Eight places are overwritten in turn, the oldest answer first.
    known[nextKnown] = {ns, generation, bound};
    nextKnown = (nextKnown + 1) % known.size();
    return bound;
  }
};

// What an element writes: its output name, the declarations it adds beyond
// its explicit ones, and the output prefix of each namespaced attribute.
struct ElementPlan {
  // The views point into the tree or into the scope's made prefixes, so a plan can be read only
  // while both exist.
  std::string_view prefix, local;
  std::vector<Binding> implicit;
  std::vector<std::pair<xmlAttrPtr, std::string_view>> attrPrefixes;  // empty view: the name as it is
};

// Adds the element's bindings to the scope and fills the plan.
void PlanElement(xmlNodePtr el, Scope& scope, ElementPlan& plan) {
  // The declarations present are bound first, then the element's name is settled, then the
  // attributes in list order; a binding added for one of them is seen by those after it. The
  // bindings stay in the scope for the children, so the caller notes the size beforehand and calls
  // Truncate once the element is done.
  plan.implicit.clear();
  plan.attrPrefixes.clear();
  const size_t mark = scope.bindings.size();
  for (xmlNsPtr d = el->nsDef; d; d = d->next) scope.Push({V(d->prefix), V(d->href)});
  // Tells whether this very element already binds the prefix, itself or through the plan. A tag
  // cannot declare the same prefix twice, so such a prefix cannot be bound again here.
  auto here = [&](std::string_view p) {
    for (size_t i = mark; i < scope.bindings.size(); ++i)
      if (scope.bindings[i].prefix == p) return true;
    return false;
  };
  auto bind = [&](std::string_view p, std::string_view u) {
    scope.Push({p, u});
    plan.implicit.push_back({p, u});
  };
  auto generate = [&]() -> std::string_view {
    std::string_view unused;
    // Takes the first of ns0, ns1 and so on that nothing in scope uses, so no outer binding is
    // hidden. If ns0 is bound, ns1 is the result.
    for (int k = 0;; ++k) {
      std::string p = "ns" + std::to_string(k);
      if (!scope.Lookup(p, &unused)) return scope.madePrefixes.emplace_back(std::move(p));
    }
  };

  plan.local = V(el->name);
  std::string_view p = el->ns && el->ns->prefix ? V(el->ns->prefix) : std::string_view();
  std::string_view u = el->ns ? V(el->ns->href) : std::string_view();
  // Nothing is added if the prefix already means the right URI. Otherwise the prefix is declared
  // on this element: one without a namespace under a parent with xmlns="u" gets xmlns="". If the
  // element declares that prefix for another URI, a made prefix replaces it.
  if (p != "xml" && !scope.BoundNs(el->ns, p, u)) {
    if (!here(p)) {
      bind(p, u);
    } else if (!u.empty()) {
      p = generate();
      bind(p, u);
    }
  }
  plan.prefix = p;

  for (xmlAttrPtr a = el->properties; a; a = a->next) {
    // In no namespace, so it is written without a prefix and cannot be touched by the bindings.
    if (!a->ns || !a->ns->href || !*a->ns->href) {
      plan.attrPrefixes.push_back({a, {}});
      continue;
    }
    std::string_view ap = a->ns->prefix ? V(a->ns->prefix) : std::string_view();
    std::string_view au = V(a->ns->href);
    if (ap == "xml") {
      plan.attrPrefixes.push_back({a, "xml"});
      continue;
    }
    // The attribute's own prefix already means its URI here, so nothing needs to be done.
    if (!ap.empty() && scope.BoundNs(a->ns, ap, au)) {
    } else if (!ap.empty() && !here(ap)) {
      bind(ap, au);
    } else {
      // The prefix is missing or taken on this element for another URI. An existing prefix for the
      // URI is looked for first, and only without one is a new one made. The empty prefix is
      // passed over, as it gives an attribute no namespace, and Bound rules out prefixes that an
      // inner declaration hides.
      ap = {};
      for (auto it = scope.bindings.rbegin(); it != scope.bindings.rend(); ++it) {
        if (!it->prefix.empty() && it->uri == au && scope.Bound(it->prefix, au)) {
          ap = it->prefix;
          break;
        }
      }
      if (ap.empty()) {
        ap = generate();
        bind(ap, au);
      }
    }
    plan.attrPrefixes.push_back({a, ap});
  }
}

void Escape(std::string& out, std::string_view s, bool attribute) {
  // The bytes that may need a reference: 1 everywhere, 2 in attributes only;
  // the others are passed over without the switch below.
  static constexpr auto kMayNeed = [] {
    std::array<unsigned char, 256> t{};
    t['&'] = t['<'] = t['>'] = t['\r'] = 1;
    t['"'] = t['\n'] = t['\t'] = 2;
    return t;
  }();
  // With limit 1 the quote, line feed and tab, which are class 2, are passed over in text.
  const unsigned char limit = attribute ? 2 : 1;
  // Start of the bytes not copied yet; whole stretches are appended at once. For "a<b" the
  // character at 1 causes "a" and then "&lt;" to be written, `run` becomes 2, and the final append
  // adds "b".
  size_t run = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    unsigned char may = kMayNeed[static_cast<unsigned char>(s[i])];
    if (may == 0 || may > limit) continue;
    std::string_view rep;
    switch (s[i]) {
      case '&': rep = "&amp;"; break;
      case '<': rep = "&lt;"; break;
      case '>': rep = "&gt;"; break;
      case '"': if (attribute) rep = "&quot;"; break;
      // Written as a reference in text too, because a parser turns a bare carriage return into a
      // line feed.
      case '\r': rep = "&#13;"; break;
      // A parser reads a bare line feed or tab in an attribute value as a space, so both are
      // written as references there.
      case '\n': if (attribute) rep = "&#10;"; break;
      case '\t': if (attribute) rep = "&#9;"; break;
      default: break;
    }
    if (rep.empty()) continue;
    out.append(s.data() + run, i - run);
    out.append(rep);
    run = i + 1;
  }
  out.append(s.data() + run, s.size() - run);
}

// An attribute's value as the writer escapes it.
void EscapeAttrValue(std::string& out, xmlAttrPtr a) {
  xmlNodePtr c = a->children;
  // With a single child, or none, the value is escaped from where it lies, without first joining a
  // string.
  if (!c || !c->next) {
    if (c) Escape(out, V(c->content), true);
    return;
  }
  Escape(out, AttrValue(a), true);
}

// Reads name="value" out of the text of an XML declaration, with either quote and with blanks
// allowed around the equals sign. An empty result can mean an absent name or an empty value.
// Searching version="1.0" encoding="UTF-8" for "encoding" finds it at 14, the equals sign at 22
// and the quote at 23, and returns the five characters from 24.
std::string PseudoAttr(const std::string& data, const std::string& name) {
  size_t at = 0;
  while ((at = data.find(name, at)) != std::string::npos) {
    size_t p = at + name.size();
    // The name must start the text or follow white space, so the tail of a longer name does not
    // match.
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

// Appends to `out` while walking the tree recursively, with one Scope for the whole walk and one
// plan shared by the elements.
struct Writer {
  Form form;
  std::string out;
  ElementPlan plan;  // the start tag being written; children reuse it

  void Name(std::string_view prefix, std::string_view local) {
    if (!prefix.empty()) {
      out.append(prefix);
      out += ':';
    }
    out.append(local);
  }

  void Node(xmlNodePtr node, Scope& scope) {
    switch (node->type) {
      case XML_ELEMENT_NODE: Element(node, scope); break;
      case XML_TEXT_NODE: Escape(out, V(node->content), false); break;
      case XML_CDATA_SECTION_NODE: {
        std::string c = S(node->content);
        size_t at;
        out += "<![CDATA[";
        // A section cannot contain its own end mark, so the content is cut inside it: a]]>b
        // becomes one section holding a]] and a second one holding >b. Reading the two in turn
        // gives the same characters.
        while ((at = c.find("]]>")) != std::string::npos) {
          out += c.substr(0, at + 2) + "]]><![CDATA[";
          c.erase(0, at + 2);
        }
        out += c + "]]>";
        break;
      }
      case XML_COMMENT_NODE:
        out += "<!--";
        out.append(V(node->content));
        out += "-->";
        break;
      case XML_PI_NODE: {
        std::string target = S(node->name), data = S(node->content);
        // The XML declaration is kept in the tree as a processing instruction named "xml". It is
        // put together anew: an encoding stored in it is ignored, because the output is UTF-8, and
        // one is named only for Form::File.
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
        out += QualifiedName(node);
        out += "=\"";
        EscapeAttrValue(out, reinterpret_cast<xmlAttrPtr>(node));
        out += '"';
        break;
      }
      case XML_DOCUMENT_NODE:
        for (xmlNodePtr c = node->children; c; c = c->next) {
          Node(c, scope);
          // One line end after each child of the document; Copier::Document allows two bytes per
          // child for it.
          out += "\r\n";
        }
        break;
      default: break;
    }
  }

  void Element(xmlNodePtr el, Scope& scope) {
    size_t mark = scope.bindings.size();
    PlanElement(el, scope, plan);
    // Taken out of the plan now, because the children plan their own tags in the same object
    // before the end tag is written.
    std::string_view prefix = plan.prefix, local = plan.local;
    out += '<';
    Name(prefix, local);
    // Added declarations come ahead of the slots the element has itself.
    for (const Binding& d : plan.implicit) {
      if (d.prefix.empty()) {
        out += " xmlns=\"";
      } else {
        out += " xmlns:";
        out.append(d.prefix);
        out += "=\"";
      }
      Escape(out, d.uri, true);
      out += '"';
    }
    ForEachSlot(el, [&](const AttrSlot& slot) {
      out += ' ';
      if (slot.decl) {
        if (slot.decl->prefix) {
          out += "xmlns:";
          out.append(V(slot.decl->prefix));
        } else {
          out += "xmlns";
        }
        out += "=\"";
        Escape(out, V(slot.decl->href), true);
      } else {
        // The plan lists the attributes in list order and the slots come in document order, so the
        // prefix is looked up by the attribute's address.
        for (const auto& [attr, attrPrefix] : plan.attrPrefixes) {
          if (attr != slot.attr) continue;
          Name(attrPrefix, V(attr->name));
          break;
        }
        out += "=\"";
        EscapeAttrValue(out, slot.attr);
      }
      out += '"';
    });
    if (!el->children) {
      out += "/>";
    } else {
      out += '>';
      for (xmlNodePtr c = el->children; c; c = c->next) Node(c, scope);
      out += "</";
      Name(prefix, local);
      out += '>';
    }
    // Only after the end tag do this element's bindings leave the scope; its siblings then see
    // what the parent bound.
    scope.Truncate(mark);
  }
};

// ---- copying ---------------------------------------------------------------------

// A document built as parsing its serialised form would build it, straight
// from the tree. Whatever that form would not carry over as it stands makes
// the copy give up (the caller then parses the text): declarations the
// writer would add or prefixes it would change, text outside the root,
// CDATA sections, processing instructions other than the XML declaration,
// names, declarations or values the parser refuses or limits, duplicate
// attributes, nesting deeper than the parser allows. Blank text goes as the
// parser drops it, adjacent text nodes become one.
struct Copier {
  xmlDocPtr dst = nullptr;
  bool preserve = false;   // the loading document's preserveWhiteSpace
  size_t limit = 0;        // the longest text the loading document takes
  // Kept by Count, and allowed to be too high: a copy refused for nearing the limit costs only the
  // detour through text.
  size_t most = 0;         // at least the length of the serialised form
  size_t depth = 0;
  Scope scope;
  ElementPlan plan;
  std::vector<bool> space;  // xml:space="preserve" in force, per open element
  std::vector<AttrSlot> slots;
  std::string run;          // adjacent text not yet written
  // The copy's namespace records of the source's, as found or made.
  std::vector<std::pair<xmlNsPtr, xmlNsPtr>> pooled;

  // Maps a record of the source to the copy's record for the same prefix and URI, so the
  // document's pool is searched once per source record. Null, for lack of memory, makes the copy
  // give up.
  xmlNsPtr Pooled(xmlNsPtr from, std::string_view prefix, std::string_view uri) {
    for (const auto& [source, copy] : pooled)
      if (source == from) return copy;
    xmlNsPtr copy = PooledNs(dst, prefix, uri);
    if (copy) pooled.emplace_back(from, copy);
    return copy;
  }

  static constexpr size_t kMaxDepth = 200;        // libxml2 refuses 256 without its huge option
  static constexpr size_t kMaxValue = 1u << 20;   // far below its text limits
  static constexpr size_t kMaxName = 1000;        // and its name limit

  // Adds the greatest length the next piece can take when written; false once the sum passes the
  // limit.
  bool Count(size_t n) {
    most += n;
    return most <= limit;
  }

  // The parser would split a name at a colon into prefix and local part, so a node holding such a
  // name whole could not come out the same.
  static bool PlainName(const xmlChar* name) {
    if (!name) return false;
    size_t n = std::strlen(C(name));
    return n > 0 && n <= kMaxName && !std::memchr(name, ':', n);
  }

  static bool Blank(std::string_view s) { return std::all_of(s.begin(), s.end(), IsSpace); }

  // The counterpart of Builder::FlushText. `space` must not be empty, which holds because Children
  // runs only after Element has pushed its entry. False means that the whole copy is given up.
  bool FlushRun(xmlNodePtr parent) {
    if (run.empty()) return true;
    bool keep = !Blank(run) || preserve || space.back();
    if (keep) {
      // Escaping makes a byte at most six bytes long, as in "&quot;", hence the factor.
      if (run.size() > kMaxValue || !IsXmlChars(run) || !Count(6 * run.size())) return false;
      xmlNodePtr t = xmlNewDocTextLen(dst, X(run.data()), static_cast<int>(run.size()));
      if (!t) return false;
      InsertChild(parent, t, nullptr);
    }
    run.clear();
    return true;
  }

  bool Comment(xmlNodePtr node, xmlNodePtr parent) {
    std::string_view c = V(node->content);
    // Two hyphens in a row, or one at the end, cannot stand in a comment. The 9 covers its seven
    // bytes of delimiters with two to spare.
    if (c.size() > kMaxValue || c.find("--") != std::string_view::npos || (!c.empty() && c.back() == '-') ||
        !IsXmlChars(c) || !Count(c.size() + 9))
      return false;
    xmlNodePtr n = xmlNewDocComment(dst, node->content ? node->content : X(""));
    if (!n) return false;
    InsertChild(parent, n, nullptr);
    return true;
  }

  // Adjacent text nodes are joined in `run` and written before the next child of another kind, so
  // the blank test sees the same text that a parser would. Kinds other than text, element and
  // comment end the copy.
  bool Children(xmlNodePtr from, xmlNodePtr to) {
    for (xmlNodePtr k = from->children; k; k = k->next) {
      if (k->type == XML_TEXT_NODE) {
        run.append(V(k->content));
        if (run.size() > kMaxValue) return false;
        continue;
      }
      if (!FlushRun(to)) return false;
      if (k->type == XML_ELEMENT_NODE) {
        if (!Element(k, to)) return false;
      } else if (k->type == XML_COMMENT_NODE) {
        if (!Comment(k, to)) return false;
      } else {
        return false;
      }
    }
    return FlushRun(to);
  }

  // Copies the element, then its children. An early return leaves depth, scope and `space` as they
  // stand, which does no harm because every caller passes the false on and the copy is dropped.
  // `plan` and `slots` are shared with nested elements, so everything taken from them is used
  // before Children is called.
  bool Element(xmlNodePtr el, xmlNodePtr parent) {
    if (++depth > kMaxDepth || !PlainName(el->name)) return false;
    const size_t mark = scope.bindings.size();
    PlanElement(el, scope, plan);
    std::string_view prefix = el->ns && el->ns->prefix ? V(el->ns->prefix) : std::string_view();
    std::string_view uri = el->ns ? V(el->ns->href) : std::string_view();
    // The tag must come out exactly as the tree has it: nothing declared in addition and the
    // prefix unchanged.
    if (!plan.implicit.empty() || plan.prefix != prefix || prefix == "xml") return false;
    // Room for both tags. Prefix "p" and name "item" give 2 * (1 + 1 + 4) + 6 = 18, while the
    // written tags take 17.
    if (!Count(2 * (prefix.size() + 1 + std::strlen(C(el->name))) + 6)) return false;

    slots.clear();
    ForEachSlot(el, [&](const AttrSlot& slot) { slots.push_back(slot); });
    xmlNodePtr c = xmlNewDocNode(dst, nullptr, el->name, nullptr);
    if (!c) return false;
    InsertChild(parent, c, nullptr);
    const uintptr_t seq = NextSeq(dst);
    // Reserves one number per slot, as OnStartElement does per attribute, so the copy is numbered
    // the way a parsed tree is.
    dst->_private = reinterpret_cast<void*>(seq + slots.size());

    // Declarations first, as the parser takes them, with the checks it makes.
    for (size_t i = 0; i < slots.size(); ++i) {
      xmlNsPtr d = slots[i].decl;
      if (!d) continue;
      std::string_view value = V(d->href);
      if (value.size() > kMaxValue || value == kXmlnsNs || !IsXmlChars(value)) return false;
      if (d->prefix) {
        std::string_view dp = V(d->prefix);
        if (dp.size() > kMaxName || !IsNCName(dp) || dp == "xmlns" || value.empty() || (dp == "xml") != (value == kXmlNs))
          return false;
      } else if (value == kXmlNs) {
        return false;
      }
      // The same prefix twice in one tag would be refused as a repeated attribute.
      for (xmlNsPtr e = c->nsDef; e; e = e->next)
        if (V(e->prefix) == V(d->prefix) && (e->prefix == nullptr) == (d->prefix == nullptr)) return false;
      // The 10 covers the space, "xmlns:", the equals sign and two quotes; a default declaration
      // needs one less.
      if (!Count(V(d->prefix).size() + 6 * value.size() + 10)) return false;
      if (!AddDecl(c, C(d->prefix), value, seq + i)) return false;
    }
    // An empty URI leaves the element without a namespace record, as Builder::Namespace does.
    if (!uri.empty() && !(c->ns = Pooled(el->ns, prefix, uri))) return false;

    bool preserveHere = !space.empty() && space.back();
    for (size_t i = 0; i < slots.size(); ++i) {
      xmlAttrPtr a = slots[i].attr;
      if (!a) continue;
      if (!PlainName(a->name)) return false;
      std::string_view written;
      bool planned = false;
      for (const auto& [attr, attrPrefix] : plan.attrPrefixes) {
        if (attr != a) continue;
        written = attrPrefix;
        planned = true;
        break;
      }
      const bool named = a->ns && a->ns->href && *a->ns->href;
      std::string_view ap = named && a->ns->prefix ? V(a->ns->prefix) : std::string_view();
      std::string_view au = named ? V(a->ns->href) : std::string_view();
      std::string_view local = V(a->name);
      // The attribute must be written with the prefix it has, a namespace must come with a prefix,
      // and the reserved prefixes may not be used for anything else.
      if (!planned || written != ap || (named && ap.empty()) || ap == "xmlns" || (ap == "xml" && au != kXmlNs))
        return false;
      if (ap.empty() && (local == "xmlns")) return false;  // it would be read as a declaration
      // Two attributes clash if their local names agree and either the prefixes or the URIs do.
      for (xmlAttrPtr b = c->properties; b; b = b->next) {
        std::string_view bp = b->ns && b->ns->prefix ? V(b->ns->prefix) : std::string_view();
        if (V(b->name) == local && (bp == ap || (named && b->ns && V(b->ns->href) == au))) return false;
      }
      // The value: its one text node's content as it stands, or the texts joined.
      std::string joined;
      const char* text = "";
      if (!a->children || !a->children->next) {
        if (a->children && a->children->content) text = C(a->children->content);
      } else {
        joined = AttrValue(a);
        text = joined.c_str();
      }
      // `text` stays zero-terminated for xmlNewNsProp, while the view gives the checks a length.
      // Both refer to the same characters.
      std::string_view value = joined.empty() ? std::string_view(text) : std::string_view(joined);
      if (value.size() > kMaxValue || !IsXmlChars(value) ||
          !Count(ap.size() + local.size() + 6 * value.size() + 5))
        return false;
      xmlNsPtr ns = nullptr;
      if (named && !(ns = Pooled(a->ns, ap, au))) return false;
      xmlAttrPtr na = xmlNewNsProp(c, ns, a->name, X(text));
      if (!na) return false;
      na->_private = reinterpret_cast<void*>(seq + i);
      if (ap == "xml" && local == "space")
        preserveHere = value == "preserve" ? true : value == "default" ? false : preserveHere;
    }
    space.push_back(preserveHere);
    bool ok = Children(el, c);
    space.pop_back();
    scope.Truncate(mark);
    --depth;
    return ok;
  }

  // Checks what may stand at the top level: one root, comments, blank text and a leading XML
  // declaration. Blank text is counted but not copied, since the parser drops it there.
  bool Document(xmlDocPtr src) {
    xmlNodePtr root = nullptr;
    xmlNodePtr to = reinterpret_cast<xmlNodePtr>(dst);
    for (xmlNodePtr k = src->children; k; k = k->next) {
      // The writer puts a line end of two bytes after each child.
      if (!Count(2)) return false;
      switch (k->type) {
        case XML_ELEMENT_NODE:
          if (root) return false;
          root = k;
          if (!Element(k, to)) return false;
          break;
        case XML_COMMENT_NODE:
          if (!Comment(k, to)) return false;
          break;
        case XML_TEXT_NODE:
          if (!Blank(V(k->content))) return false;
          if (!Count(6 * std::strlen(C(k->content ? k->content : X(""))))) return false;
          break;
        case XML_PI_NODE: {
          // The declaration, as the parser records the one the writer gives.
          if (k != src->children || V(k->name) != "xml") return false;
          std::string data = S(k->content);
          std::string version = PseudoAttr(data, "version");
          std::string standalone = PseudoAttr(data, "standalone");
          // Other versions or standalone values are left to the parser to judge.
          if (!(version.empty() || version == "1.0") || !(standalone.empty() || standalone == "yes" || standalone == "no"))
            return false;
          // Built in the same order as Parse builds it: version, encoding, standalone. The
          // encoding is the one the writer states for a file.
          std::string decl = "version=\"1.0\" encoding=\"UTF-8\"";
          if (!standalone.empty()) decl += " standalone=\"" + standalone + "\"";
          // Eight more bytes for the opening with the target name, the space and the closing.
          if (!Count(decl.size() + 8)) return false;
          xmlNodePtr pi = xmlNewDocPI(dst, X("xml"), X(decl.c_str()));
          if (!pi) return false;
          InsertChild(to, pi, nullptr);
          break;
        }
        default: return false;
      }
    }
    // A document without a root would be refused by Parse too.
    return root != nullptr;
  }
};

}  // namespace

// The parser is set up once per process. The error handlers are kept per thread by libxml2, so
// each thread installs them on its first call.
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

// Makes an empty document that FreeDocument releases, along with the dictionary and the pool set
// up here. Null when libxml2 cannot allocate it.
xmlDocPtr NewDocument() {
  Init();
  xmlDocPtr doc = xmlNewDoc(X("1.0"));
  if (!doc) return nullptr;
  // Names are kept once per document rather than copied into every node.
  doc->dict = xmlDictCreate();
  // Sequence numbers start at 1, which leaves 0 for a record that was given none.
  doc->_private = reinterpret_cast<void*>(uintptr_t{1});
  // The record of the "xml" prefix has to stay at the head of oldNs, because libxml2 takes the
  // first one there for it; PooledNs therefore appends at the end.
  doc->oldNs = NewNsRecord("xml", kXmlNs);
  return doc;
}

// Returns a tree that the caller owns and gives to FreeDocument, or null with `error` filled in. A
// failure comes either from the Builder, for namespace rules, names and DOCTYPE, or from libxml2,
// for other syntax; the Builder's report has precedence. The size is checked first because libxml2
// takes it as an int.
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
  // Sent to the same handler, so the decision about blank text stays with FlushText.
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
  // Forbids network access; `ignoreEncoding` makes the parser disregard the encoding named in the
  // declaration.
  xmlCtxtUseOptions(ctxt, XML_PARSE_NONET | (ignoreEncoding ? XML_PARSE_IGNORE_ENC : 0));
  // The context's own handler table is released and the one on the stack takes its place, which
  // has to be undone before the context is freed.
  if (ctxt->sax) xmlFree(ctxt->sax);
  ctxt->sax = &sax;
  // References are replaced by what they stand for: otherwise libxml2 keeps
  // an ampersand in an attribute value as the text "&#38;". A document type
  // definition ends the parse, so only the predefined entities and
  // character references can be met.
  ctxt->replaceEntities = 1;
  ctxt->loadsubset = 0;
  ctxt->validate = 0;

  Builder b;
  b.ctxt = ctxt;
  b.doc = NewDocument();
  b.current = reinterpret_cast<xmlNodePtr>(b.doc);
  b.preserve = preserveWhiteSpace;
  ctxt->userData = &b;
  if (b.doc) xmlParseDocument(ctxt);

  // Both flags are needed: wellFormed covers syntax, while `failed` covers the rules that the
  // handlers check themselves.
  bool ok = b.doc && !b.failed && ctxt->wellFormed;
  if (ok && !xmlDocGetRootElement(b.doc)) {
    ok = false;
    b.error = ParseError{kErrNoRoot, 0, 0, "the document has no root element"};
    b.failed = true;
  }
  // The handlers found nothing, so the reason is the parser's last error, in which int2 holds the
  // column. Its messages end in a line break, which is trimmed below.
  if (!ok && !b.failed) {
    const xmlError& e = ctxt->lastError;
    b.error.code = e.code ? e.code : XML_ERR_INTERNAL_ERROR;
    b.error.line = e.line;
    b.error.column = e.int2;
    b.error.reason = e.message ? e.message : "the document is not well-formed";
    while (!b.error.reason.empty() && IsSpace(b.error.reason.back())) b.error.reason.pop_back();
  }
  // The context reports a version even for input without a declaration, so the bytes themselves
  // are asked whether one was there.
  if (ok && HasXmlDeclaration(static_cast<const unsigned char*>(data), size)) {
    std::string decl = "version=\"" + (ctxt->version ? S(ctxt->version) : std::string("1.0")) + "\"";
    // Taken from the input when the context itself names no encoding; with neither, the
    // declaration is recorded without one.
    const xmlChar* enc = ctxt->encoding ? ctxt->encoding : (ctxt->input ? ctxt->input->encoding : nullptr);
    if (enc) decl += " encoding=\"" + S(enc) + "\"";
    // Negative when the declaration did not say.
    if (ctxt->standalone >= 0) decl += ctxt->standalone ? " standalone=\"yes\"" : " standalone=\"no\"";
    xmlNodePtr pi = xmlNewDocPI(b.doc, X("xml"), X(decl.c_str()));
    // Inserted ahead of the first child, since the declaration is known only after the tree has
    // been built. The root check above ensures that there is a first child.
    InsertChild(reinterpret_cast<xmlNodePtr>(b.doc), pi, b.doc->children);
  }
  // xmlFreeParserCtxt would free the handler table, which lives on this function's stack.
  ctxt->sax = nullptr;
  ctxt->userData = ctxt;
  xmlFreeParserCtxt(ctxt);
  if (!ok) {
    *error = b.error;
    // The partial tree goes too, with the element at which a handler failed.
    if (b.doc) FreeDocument(b.doc);
    return nullptr;
  }
  return b.doc;
}

void FreeDocument(xmlDocPtr doc) {
  if (doc) xmlFreeDoc(doc);
}

// Hands out the current number and moves the counter on. The document's _private is this number,
// not a pointer.
uintptr_t NextSeq(xmlDocPtr doc) {
  auto v = reinterpret_cast<uintptr_t>(doc->_private);
  doc->_private = reinterpret_cast<void*>(v + 1);
  return v;
}

xmlNsPtr PooledNs(xmlDocPtr doc, std::string_view prefix, std::string_view uri) {
  xmlNsPtr last = nullptr;
  // Looks for the pair of prefix and URI before making a record, so the document has one per pair
  // and nodes in the same namespace can share it. The document owns the records; they last as long
  // as it does. Null means that no record could be made.
  for (xmlNsPtr ns = doc->oldNs; ns; ns = ns->next) {
    std::string_view p = ns->prefix ? C(ns->prefix) : "";
    if (p == prefix && uri == C(ns->href)) return ns;
    last = ns;
  }
  std::string z(prefix);
  xmlNsPtr ns = NewNsRecord(prefix.empty() ? nullptr : z.c_str(), uri);
  if (!ns) return nullptr;
  // Appended, not put in front, so that the "xml" record stays first.
  if (last) last->next = ns; else doc->oldNs = ns;
  return ns;
}

namespace {
// The ASCII characters of names: 2 may start a name, 1 may follow.
constexpr auto kNameChars = [] {
  std::array<unsigned char, 128> t{};
  for (int c = 'A'; c <= 'Z'; ++c) t[c] = 2;
  for (int c = 'a'; c <= 'z'; ++c) t[c] = 2;
  t['_'] = 2;
  for (int c = '0'; c <= '9'; ++c) t[c] = 1;
  t['-'] = t['.'] = 1;
  return t;
}();

// 1 or 0 for an ASCII name (NCName or not), -1 when the name has other characters.
int AsciiNCName(std::string_view s) {
  if (s.empty()) return 0;
  bool ok = true;
  for (size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) return -1;
    // The first character needs class 2, the later ones at least 1: "a-1" passes, "1a" does not.
    // The loop goes on after a bad character because a later byte outside ASCII still has to yield
    // -1.
    if (kNameChars[c] < (i == 0 ? 2 : 1)) ok = false;
  }
  return ok ? 1 : 0;
}
}  // namespace

bool IsNCName(std::string_view name) {
  // ASCII names are settled by the table; others go to libxml2, which needs a zero-terminated
  // copy.
  int ascii = AsciiNCName(name);
  if (ascii >= 0) return ascii == 1;
  std::string z(name);
  return xmlValidateNCName(X(z.c_str()), 0) == 0;
}

bool IsQName(std::string_view name) {
  // Splits at the first colon. A second one then lies in the local part and fails there, as do the
  // empty halves of ":a" and "a:".
  size_t colon = name.find(':');
  if (colon == std::string_view::npos) return IsNCName(name);
  int a = AsciiNCName(name.substr(0, colon)), b = AsciiNCName(name.substr(colon + 1));
  if (a >= 0 && b >= 0) return a == 1 && b == 1;
  std::string z(name);
  if (xmlValidateQName(X(z.c_str()), 0) != 0) return false;
  return IsNCName(name.substr(0, colon)) && IsNCName(name.substr(colon + 1));
}

// Splits at the first colon without checking the name: "p:a" gives "p" and "a", and "a" gives an
// empty prefix.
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

// Decodes the string as UTF-8 and checks each character against the ones XML 1.0 allows. Broken or
// cut-off sequences give false; the empty string gives true.
bool IsXmlChars(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  size_t n = s.size();
  for (size_t i = 0; i < n;) {
#ifdef __SSE2__
    // Sixteen bytes at a time while they are printable ASCII (0x20 to 0x7F:
    // above 0x1F as signed bytes), the usual names and values.
    if (i + 16 <= n) {
      __m128i sixteen = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
      // Bytes from 0x80 up are negative as signed values and fail the comparison, like control
      // characters. Such a block is not refused: the code below takes one character from it, and
      // the test is tried again from there.
      if (_mm_movemask_epi8(_mm_cmpgt_epi8(sixteen, _mm_set1_epi8(0x1F))) == 0xFFFF) {
        i += 16;
        continue;
      }
    }
#endif
    if (p[i] < 0x80) {
      if (p[i] < 0x20 && p[i] != 0x9 && p[i] != 0xA && p[i] != 0xD) return false;
      ++i;
      continue;
    }
    unsigned char b = p[i];
    char32_t c;
    // The lead byte gives the length; 0 marks a continuation byte or an impossible lead.
    size_t len = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 0;
    if (len == 0 || i + len > n) return false;
    c = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
    // Each following byte adds six bits. E2 82 AC starts with 2, becomes 0x82 and then 0x20AC, the
    // euro sign.
    for (size_t k = 1; k < len; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) return false;
      c = (c << 6) | (p[i + k] & 0x3F);
    }
    // Leaves out the surrogates, 0xFFFE and 0xFFFF.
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
  // With a namespace record the record alone decides, and one without a prefix gives an empty
  // answer.
  if (node->ns) return node->ns->prefix ? S(node->ns->prefix) : "";
  // An element made without a namespace keeps a prefixed name as it was given.
  std::string name = S(node->name);
  size_t colon = name.find(':');
  return colon == std::string::npos ? "" : name.substr(0, colon);
}



// Returns pointers into the tree, in document order, valid as long as the declarations and
// attributes are not freed. Anything but an element gives an empty list.
std::vector<AttrSlot> Attributes(xmlNodePtr element) {
  if (!IsElement(element)) return {};
  std::vector<AttrSlot> slots;
  if (SlotsInOrder(element)) {
    MergeSlots(element, [&](const AttrSlot& slot) {
      slots.push_back(slot);
      return false;
    });
    return slots;
  }
  std::vector<std::pair<uintptr_t, AttrSlot>> all;
  for (xmlNsPtr d = element->nsDef; d; d = d->next) all.push_back({SeqOf(d), AttrSlot{nullptr, d}});
  for (xmlAttrPtr a = element->properties; a; a = a->next) all.push_back({SeqOf(a), AttrSlot{a, nullptr}});
  // The sort is stable and the declarations were added first, so a tie puts the declaration ahead,
  // as in MergeSlots.
  std::stable_sort(all.begin(), all.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
  slots.reserve(all.size());
  for (auto& e : all) slots.push_back(e.second);
  return slots;
}

size_t SlotCount(xmlNodePtr element) {
  if (!IsElement(element)) return 0;
  size_t n = 0;
  for (xmlNsPtr d = element->nsDef; d; d = d->next) ++n;
  for (xmlAttrPtr a = element->properties; a; a = a->next) ++n;
  return n;
}

// The index counts through the order that Attributes gives. When it is out of range the result is
// false and `out` is left alone.
bool SlotAt(xmlNodePtr element, size_t index, AttrSlot* out) {
  if (!IsElement(element)) return false;
  if (!SlotsInOrder(element)) {
    std::vector<AttrSlot> slots = Attributes(element);
    if (index >= slots.size()) return false;
    *out = slots[index];
    return true;
  }
  bool found = false;
  MergeSlots(element, [&](const AttrSlot& slot) {
    // Counts down while passing slots: index 2 skips two and takes the third. Returning true ends
    // the merge.
    if (index-- > 0) return false;
    *out = slot;
    return found = true;
  });
  return found;
}

// Compares piece by piece with the name the slot would be written with, so no string is built.
bool SlotNameIs(const AttrSlot& slot, std::string_view name) {
  if (slot.decl) {
    if (!slot.decl->prefix) return name == "xmlns";
    return name.size() > 6 && name.substr(0, 6) == "xmlns:" && name.substr(6) == C(slot.decl->prefix);
  }
  std::string_view local = C(slot.attr->name);
  const xmlChar* prefix = slot.attr->ns ? slot.attr->ns->prefix : nullptr;
  if (!prefix || !*prefix) return name == local;
  std::string_view p = C(prefix);
  // For prefix "ab" and local name "c" the name must have 2 + 1 + 1 = 4 characters with the colon
  // at 2.
  return name.size() == p.size() + 1 + local.size() && name.substr(0, p.size()) == p && name[p.size()] == ':' &&
         name.substr(p.size() + 1) == local;
}

// Takes the match with the lowest number, which is the first in document order even when the lists
// are not sorted. The comparison is strict, so on a tie the declaration found earlier stays. The
// number is tested before the name, as it is cheaper.
bool FindSlot(xmlNodePtr element, std::string_view name, AttrSlot* out) {
  if (!IsElement(element)) return false;
  bool found = false;
  uintptr_t best = 0;
  for (xmlNsPtr d = element->nsDef; d; d = d->next) {
    AttrSlot slot{nullptr, d};
    if ((!found || SeqOf(d) < best) && SlotNameIs(slot, name)) {
      *out = slot;
      best = SeqOf(d);
      found = true;
    }
  }
  for (xmlAttrPtr a = element->properties; a; a = a->next) {
    AttrSlot slot{a, nullptr};
    if ((!found || SeqOf(a) < best) && SlotNameIs(slot, name)) {
      *out = slot;
      best = SeqOf(a);
      found = true;
    }
  }
  return found;
}

std::string SlotName(const AttrSlot& slot) {
  if (slot.decl) return slot.decl->prefix ? "xmlns:" + S(slot.decl->prefix) : "xmlns";
  return QualifiedName(reinterpret_cast<xmlNodePtr>(slot.attr));
}


// A value may be spread over several child nodes; their contents are joined in order, and no
// children give an empty string.
std::string AttrValue(xmlAttrPtr attr) {
  std::string v;
  for (xmlNodePtr c = attr->children; c; c = c->next)
    if (c->content) v += C(c->content);
  return v;
}

// The value is stored as plain text, so an ampersand in it stays one character. Afterwards the
// attribute has a single text child, the form that the quick paths in EscapeAttrValue and
// AttrValueIs look for.
void SetAttrValue(xmlAttrPtr attr, const char* value) {
  xmlNodePtr only = attr->children;
  if (only && !only->next && only->type == XML_TEXT_NODE) {
    xmlNodeSetContent(only, X(value));  // the value's one text node takes the new text
    return;
  }
  if (attr->children) xmlFreeNodeList(attr->children);
  xmlNodePtr t = xmlNewDocText(attr->doc, X(value));
  // The new text node is linked by hand: its parent here, and both ends of the attribute's child
  // list below.
  t->parent = reinterpret_cast<xmlNodePtr>(attr);
  attr->children = attr->last = t;
}

// Looks at this element only; Builder::Resolve is what goes through the ancestors.
xmlNsPtr FindDecl(xmlNodePtr element, const char* prefix) {
  for (xmlNsPtr d = element->nsDef; d; d = d->next)
    if (SamePrefix(d->prefix, prefix)) return d;
  return nullptr;
}

// Appends, so numbers given in rising order keep the list sorted for SlotsInOrder. It does not
// look for an existing declaration of the prefix; that is up to the caller. The element owns the
// record.
xmlNsPtr AddDecl(xmlNodePtr element, const char* prefix, std::string_view uri, uintptr_t seq) {
  xmlNsPtr ns = NewNsRecord(prefix && *prefix ? prefix : nullptr, uri);
  if (!ns) return nullptr;
  ns->_private = reinterpret_cast<void*>(seq);
  xmlNsPtr* tail = &element->nsDef;
  while (*tail) tail = &(*tail)->next;
  *tail = ns;
  return ns;
}

xmlAttrPtr FindAttr(xmlNodePtr element, std::string_view qname) {
  for (xmlAttrPtr a = element->properties; a; a = a->next)
    if (SlotNameIs(AttrSlot{a, nullptr}, qname)) return a;
  return nullptr;
}

// An empty `uri` finds an attribute in no namespace.
xmlAttrPtr FindAttrNs(xmlNodePtr element, std::string_view local, std::string_view uri) {
  for (xmlAttrPtr a = element->properties; a; a = a->next) {
    std::string_view au = a->ns && a->ns->href ? C(a->ns->href) : "";
    if (local == C(a->name) && au == uri) return a;
  }
  return nullptr;
}

// Appends at the end of the list. The attribute must not be linked elsewhere, as its neighbours
// are overwritten, and its sequence number stays what it was.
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

// For an element or document the text, CDATA and element children are joined in order,
// recursively; comments and processing instructions inside add nothing, though asked directly they
// give their content.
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

// Links by hand because xmlAddChild would merge a text node into a neighbouring one and free it.
// The node must be unlinked beforehand, and `before`, if given, must be a child of `parent`. Null
// appends. A document cast to a node works as the parent too.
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

// Makes an unlinked copy within the same document, so it can share the pooled namespace records.
// The copied declarations and attributes keep their sequence numbers, and so their order. Node
// kinds not listed, the document among them, give null.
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
      // Created without a value because xmlNewDocProp would read entity references in it;
      // SetAttrValue stores the text as it stands.
      xmlAttrPtr a = xmlNewDocProp(doc, node->name, nullptr);
      a->ns = node->ns;
      a->_private = node->_private;
      SetAttrValue(a, AttrValue(reinterpret_cast<xmlAttrPtr>(node)).c_str());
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
  Writer w{form, {}, {}};
  Scope scope;
  // A node inside a tree starts from the scope of its ancestors, so that it
  // repeats none of their declarations.
  std::vector<xmlNodePtr> ancestors;
  for (xmlNodePtr n = node->parent; n && n->type == XML_ELEMENT_NODE; n = n->parent) ancestors.push_back(n);
  // Outermost first, so that nearer bindings are pushed later and win. Only the effect on the
  // scope counts here; the plan is overwritten by the next element.
  for (auto it = ancestors.rbegin(); it != ancestors.rend(); ++it) PlanElement(*it, scope, w.plan);
  w.Node(node, scope);
  // The move is spelled out because a member of a local object is not moved on return by itself.
  return std::move(w.out);
}

// Null means that the tree could not be copied faithfully or that memory ran out; the source is
// left unchanged.
xmlDocPtr CopyDocument(xmlDocPtr source, bool preserveWhiteSpace, size_t limit) {
  if (!source) return nullptr;
  Copier c;
  c.dst = NewDocument();
  if (!c.dst) return nullptr;
  c.preserve = preserveWhiteSpace;
  c.limit = limit;
  bool copied = false;
  // The new document is a bare pointer, so an exception from a string or vector must free it on
  // the way out.
  try {
    copied = c.Document(source);
  } catch (...) {
    FreeDocument(c.dst);
    throw;
  }
  if (!copied) {
    FreeDocument(c.dst);
    return nullptr;
  }
  return c.dst;
}

// Reads a list such as xmlns:a='u' xmlns:b="v". For the first entry the prefix is character 6, the
// quote is at 8, the value is character 9 and reading goes on at 11. A plain xmlns gives an empty
// prefix. `out` is replaced only when the whole text was understood, and an empty text gives an
// empty list.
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
      // An empty prefix, a colon directly followed by the equals sign, fails here too.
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

// ---- XPath: the forms the PrintSchema code asks, answered on the tree -------------
//
// Location paths of element name steps (child or descendant axis) joined by
// "/" and "//", each step with
// any number of [@name = "literal"] predicates, and unions of such paths, are
// answered by walking the tree; a single-node selection stops at the first
// node in document order. Every other expression, and any name test whose
// prefix the selection namespaces do not bind, goes to libxml2, so errors and
// the rest of XPath behave as before.

struct FastName {
  std::string prefix;  // empty: no namespace
  std::string local;
};
struct FastPredicate {
  FastName attr;
  std::string value;
};
struct FastStep {
  bool descendant = false;  // reached through "//"
  FastName name;
  std::vector<FastPredicate> predicates;
};
struct FastPath {
  bool absolute = false;
  std::vector<FastStep> steps;
};
using FastExpr = std::vector<FastPath>;  // the branches of a union

// Reads the small part of XPath described above by recursive descent. False means "not in this
// form", not "wrong": Select then asks libxml2, so refusing is right wherever there is doubt.
class FastParser {
 public:
  explicit FastParser(std::string_view text) : s_(text) {}

  bool Parse(FastExpr* out) {
    do {
      FastPath path;
      if (!Path(&path)) return false;
      out->push_back(std::move(path));
      Space();
    } while (Eat('|'));
    // Anything left over, such as an operator or a blank before a slash, makes the expression one
    // for libxml2.
    return at_ == s_.size();
  }

 private:
  void Space() {
    while (at_ < s_.size() && IsSpace(s_[at_])) ++at_;
  }
  bool Eat(char c) {
    if (at_ < s_.size() && s_[at_] == c) {
      ++at_;
      return true;
    }
    return false;
  }
  // ASCII only; names with other characters are left to libxml2.
  static bool NameStart(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
  static bool NameChar(char c) { return NameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.'; }
  bool NCName(std::string* out) {
    size_t b = at_;
    if (at_ >= s_.size() || !NameStart(s_[at_])) return false;
    while (at_ < s_.size() && NameChar(s_[at_])) ++at_;
    out->assign(s_.substr(b, at_ - b));
    return true;
  }
  bool QName(FastName* name) {
    std::string first;
    if (!NCName(&first)) return false;
    // A double colon ends an axis name, not a prefix. It is left unread, so that Step refuses
    // "ancestor::x" when it sees the colon.
    if (at_ + 1 < s_.size() && s_[at_] == ':' && s_[at_ + 1] != ':') {
      ++at_;
      name->prefix = std::move(first);
      return NCName(&name->local);
    }
    name->local = std::move(first);
    return true;
  }
  // The opening bracket has been read; this reads up to and including the closing one. A position
  // such as [1] fails at the missing at sign.
  bool Predicate(FastPredicate* p) {
    Space();
    if (!Eat('@') || !QName(&p->attr)) return false;
    Space();
    if (!Eat('=')) return false;
    Space();
    if (at_ >= s_.size() || (s_[at_] != '"' && s_[at_] != '\'')) return false;
    char quote = s_[at_++];
    size_t end = s_.find(quote, at_);
    if (end == std::string_view::npos) return false;
    p->value.assign(s_.substr(at_, end - at_));
    at_ = end + 1;
    Space();
    return Eat(']');
  }
  bool Step(FastStep* step) {
    // The child axis, or the descendant axis (which, without positional
    // predicates, selects what "//" does).
    if (s_.substr(at_, 12) == "descendant::") {
      at_ += 12;
      step->descendant = true;
    } else if (s_.substr(at_, 7) == "child::") {
      at_ += 7;
    }
    if (!QName(&step->name)) return false;
    // A name followed by "(" or "::" is a function, a node test or an axis.
    if (at_ < s_.size() && (s_[at_] == '(' || s_[at_] == ':')) return false;
    while (Eat('[')) {
      FastPredicate p;
      if (!Predicate(&p)) return false;
      step->predicates.push_back(std::move(p));
    }
    return true;
  }
  // The path "/a//b" goes round three times: one slash makes it absolute and reads a, two slashes
  // mark b as a descendant, and the missing slash ends it. A lone "/" has no step and fails.
  bool Path(FastPath* path) {
    Space();
    bool first = true;
    while (true) {
      FastStep step;
      if (Eat('/')) {
        step.descendant = Eat('/');  // "//child::x" is "//x" as well
        if (first) path->absolute = true;
      } else if (!first) {
        return true;
      }
      first = false;
      if (!Step(&step)) return false;
      path->steps.push_back(std::move(step));
    }
  }

  std::string_view s_;
  size_t at_ = 0;
};

// A name test with its namespace resolved: uri null means "no namespace".
struct ResolvedName {
  // Both point into the parsed expression and the caller's bindings, or at a constant, so they
  // hold only while the selection runs.
  const char* uri = nullptr;
  const char* local = nullptr;
};

bool ResolveName(const FastName& name, const std::vector<NsBinding>& ns, ResolvedName* out) {
  out->local = name.local.c_str();
  if (name.prefix.empty()) {
    // In XPath 1.0 a name without a prefix means no namespace, even if the bindings have a default
    // one.
    out->uri = nullptr;
    return true;
  }
  if (name.prefix == "xml") {
    out->uri = kXmlNs;
    return true;
  }
  // The last binding of a prefix wins, as it does when they are registered with libxml2 one after
  // another.
  for (auto it = ns.rbegin(); it != ns.rend(); ++it) {
    if (it->prefix == name.prefix) {
      out->uri = it->uri.c_str();
      return true;
    }
  }
  return false;  // libxml2 reports the unbound prefix
}

struct ResolvedPredicate {
  ResolvedName attr;
  const std::string* value = nullptr;
};

struct ResolvedStep {
  const FastStep* step = nullptr;
  ResolvedName name;
  // A range of indexes into the thread's predicate list; pointers would break when that vector
  // grows.
  size_t predicatesBegin = 0, predicatesEnd = 0;
  // Elements of a document share a few namespace records: the last one
  // seen and whether it matched.
  mutable const xmlNs* lastNs = nullptr;
  mutable bool lastNsMatches = false;
};

// What one selection works with, kept by the thread between selections.
struct FastScratch {
  // Kept for the memory the vectors have already grown to. Between selections the contents are
  // stale pointers, and EvalFast clears or overwrites them before use. The thread has one such
  // set, so a selection must not start another from within.
  std::vector<ResolvedStep> steps;
  std::vector<ResolvedPredicate> predicates;
  std::vector<size_t> branchEnds;  // the end of each branch's steps
  std::vector<xmlNodePtr> current, next;
};
thread_local FastScratch t_scratch;

bool SameText(const xmlChar* a, const char* b) { return a && std::strcmp(C(a), b) == 0; }

// Compares without joining a string when the value is a single text node.
bool AttrValueIs(xmlAttrPtr a, const std::string& value) {
  xmlNodePtr c = a->children;
  if (!c) return value.empty();
  if (!c->next) return c->content ? value == C(c->content) : value.empty();
  return AttrValue(a) == value;
}

bool NsMatches(const xmlNs* ns, const ResolvedStep& step) {
  if (!step.name.uri) return ns == nullptr;
  if (!ns) return false;
  // The remembered answer belongs to one step of one selection, since the steps are built anew
  // each time and start with no record.
  if (ns != step.lastNs) {
    step.lastNs = ns;
    step.lastNsMatches = SameText(ns->href, step.name.uri);
  }
  return step.lastNsMatches;
}

// The name comes first as the test that rules out the most cheaply, then the namespace, then the
// predicates, which must all find an attribute.
bool StepMatches(xmlNodePtr n, const ResolvedStep& step) {
  if (!SameText(n->name, step.name.local) || !NsMatches(n->ns, step)) return false;
  for (size_t i = step.predicatesBegin; i < step.predicatesEnd; ++i) {
    const ResolvedPredicate& p = t_scratch.predicates[i];
    bool found = false;
    for (xmlAttrPtr a = n->properties; a && !found; a = a->next) {
      if (!SameText(a->name, p.attr.local)) continue;
      // An unprefixed attribute test takes an attribute in no namespace or
      // one whose namespace has no prefix, as libxml2 does.
      bool nsOk = p.attr.uri ? a->ns && SameText(a->ns->href, p.attr.uri) : !a->ns || !a->ns->prefix;
      found = nsOk && AttrValueIs(a, *p.value);
    }
    if (!found) return false;
  }
  return true;
}

// Document order of two distinct nodes of one tree.
bool Before(xmlNodePtr a, xmlNodePtr b) { return xmlXPathCmpNodes(a, b) == 1; }

// One path from the context; with a limit, stops once that many nodes of the
// final step are found (they are the first ones in document order).
void EvalPath(xmlNodePtr context, const ResolvedStep* steps, size_t count, bool absolute, size_t limit,
              std::vector<xmlNodePtr>* out) {
  // Works step by step: `current` holds the nodes reached so far in document order, `next`
  // collects the matches below them, and the two are swapped. An empty result ends the path early.
  std::vector<xmlNodePtr>& current = t_scratch.current;
  std::vector<xmlNodePtr>& next = t_scratch.next;
  current.assign(1, absolute ? reinterpret_cast<xmlNodePtr>(context->doc) : context);
  for (size_t i = 0; i < count; ++i) {
    const ResolvedStep& step = steps[i];
    // Only the last step may stop early; an earlier one needs all its nodes, since the first of
    // them may lead nowhere. 0 means no limit.
    size_t want = i + 1 == count ? limit : 0;
    next.clear();
    // Nodes of `current` inside an earlier one: their subtrees are walked
    // already ("//"), or their children interleave with the earlier's ("/"),
    // so the step's nodes need sorting and the first found need not be first.
    bool nested = false;
    xmlNodePtr top = nullptr;
    for (xmlNodePtr& from : current) {
      // Because `current` is in document order, the nodes inside `top` follow it directly, so one
      // comparison per node is enough.
      if (top && IsAncestorOrSelf(top, from)) {
        nested = true;
        // The walk below `top` covers this subtree; walking it again would give duplicates.
        if (step.step->descendant) from = nullptr;
      } else {
        top = from;
      }
    }
    for (xmlNodePtr from : current) {
      if (!from) continue;
      if (!step.step->descendant) {
        for (xmlNodePtr c = from->children; c; c = c->next)
          if (c->type == XML_ELEMENT_NODE && StepMatches(c, step)) next.push_back(c);
        // Checked after a whole parent, so `next` may hold more than wanted and is cut below. With
        // nested parents a later one can still yield an earlier node, so no stop is made.
        if (want && !nested && next.size() >= want) break;
        continue;
      }
      // A walk in document order without recursion: down to the first child of an element, else to
      // the next sibling, climbing until there is one. Arriving back at `from` ends it; `from`
      // itself is not tested.
      for (xmlNodePtr n = from->children; n;) {
        if (n->type == XML_ELEMENT_NODE) {
          if (StepMatches(n, step)) {
            next.push_back(n);
            if (want && next.size() >= want) break;
          }
          if (n->children) {
            n = n->children;
            continue;
          }
        }
        while (n && !n->next) {
          n = n->parent;
          if (n == from) n = nullptr;
        }
        if (n) n = n->next;
      }
      // The break above left only the walk of one subtree; this one leaves the loop over the
      // starting nodes.
      if (want && next.size() >= want) break;
    }
    // If an element x contains another x, the children of the inner one may stand before later
    // children of the outer one, although they were collected after them.
    if (nested && !step.step->descendant) std::sort(next.begin(), next.end(), Before);
    if (want && next.size() > want) next.resize(want);
    current.swap(next);
    if (current.empty()) break;
  }
  out->insert(out->end(), current.begin(), current.end());
}

// False when the expression needs libxml2 after all (an unbound prefix).
bool EvalFast(xmlNodePtr context, const FastExpr& expr, const std::vector<NsBinding>& ns, size_t limit,
              std::vector<xmlNodePtr>* out) {
  // Resolves the names of the whole expression first and evaluates afterwards, so a false return
  // has not yet touched `out`.
  FastScratch& scratch = t_scratch;
  scratch.steps.clear();
  scratch.predicates.clear();
  scratch.branchEnds.clear();
  for (const FastPath& path : expr) {
    for (const FastStep& step : path.steps) {
      ResolvedStep r;
      r.step = &step;
      if (!ResolveName(step.name, ns, &r.name)) return false;
      r.predicatesBegin = scratch.predicates.size();
      for (const FastPredicate& p : step.predicates) {
        ResolvedPredicate rp;
        if (!ResolveName(p.attr, ns, &rp.attr)) return false;
        rp.value = &p.value;
        scratch.predicates.push_back(rp);
      }
      r.predicatesEnd = scratch.predicates.size();
      scratch.steps.push_back(r);
    }
    scratch.branchEnds.push_back(scratch.steps.size());
  }
  out->clear();
  size_t begin = 0;
  for (size_t b = 0; b < expr.size(); ++b) {
    size_t end = scratch.branchEnds[b];
    // The limit can be applied per branch, because the first nodes of a union are among the first
    // ones of its branches.
    EvalPath(context, scratch.steps.data() + begin, end - begin, expr[b].absolute, limit, out);
    begin = end;
  }
  if (expr.size() > 1) {
    // Sorting puts a node found by two branches side by side, which std::unique needs in order to
    // remove it.
    std::sort(out->begin(), out->end(), Before);
    out->erase(std::unique(out->begin(), out->end()), out->end());
    if (limit && out->size() > limit) out->resize(limit);
  }
  return true;
}

struct StringHash {
  using is_transparent = void;
  // With the transparent hash an expression is looked up as a view, without making a string for
  // it.
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

// The XPath context and the compiled expressions of a thread, kept between
// selections: a new context registers every XPath function again, and a
// document asks the same few expressions many times.
class XPathCache {
 public:
  struct Entry {
    std::unique_ptr<FastExpr> fast;          // the expression in the form answered on the tree
    xmlXPathCompExprPtr compiled = nullptr;  // libxml2's, made when first needed
    // Remembers a failed compilation, so an invalid expression is not compiled again at each
    // selection.
    bool compileFailed = false;
  };

  ~XPathCache() {
    Clear();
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
    // One context serves document after document; Select takes the document out again when it is
    // done.
    context_->doc = doc;
    if (!bound_ || !SameBindings(ns)) {
      // Prefixes of the former bindings have to go, or an expression could still use them. The
      // empty prefix is not registered, as XPath names without a prefix take no default.
      xmlXPathRegisteredNsCleanup(context_);
      for (const NsBinding& b : ns)
        if (!b.prefix.empty()) xmlXPathRegisterNs(context_, X(b.prefix.c_str()), X(b.uri.c_str()));
      ns_ = ns;
      bound_ = true;
    }
    return context_;
  }
  // The entry stays valid until a later call empties the full table, so it must not be kept beyond
  // the selection.
  Entry& Lookup(std::string_view expr) {
    auto it = entries_.find(expr);
    if (it != entries_.end()) return it->second;
    if (entries_.size() >= kMaxEntries) Clear();
    Entry entry;
    auto fast = std::make_unique<FastExpr>();
    if (FastParser(expr).Parse(fast.get())) entry.fast = std::move(fast);
    return entries_.emplace(std::string(expr), std::move(entry)).first->second;
  }
  // libxml2's compiled form of a valid expression, or null.
  xmlXPathCompExprPtr Compiled(Entry& entry, std::string_view expr) {
    // Uses the context as it stands, so Context must have succeeded before.
    if (!entry.compiled && !entry.compileFailed) {
      entry.compiled = xmlXPathCtxtCompile(context_, X(std::string(expr).c_str()));
      entry.compileFailed = !entry.compiled;
    }
    return entry.compiled;
  }

 private:
  static constexpr size_t kMaxEntries = 256;
  void Clear() {
    // The compiled expressions are bare libxml2 pointers that the map would not free.
    for (auto& [text, entry] : entries_)
      if (entry.compiled) xmlXPathFreeCompExpr(entry.compiled);
    entries_.clear();
  }
  bool SameBindings(const std::vector<NsBinding>& ns) const {
    if (ns.size() != ns_.size()) return false;
    for (size_t i = 0; i < ns.size(); ++i)
      if (ns[i].prefix != ns_[i].prefix || ns[i].uri != ns_[i].uri) return false;
    return true;
  }
  xmlXPathContextPtr context_ = nullptr;
  std::vector<NsBinding> ns_;
  bool bound_ = false;
  std::unordered_map<std::string, Entry, StringHash, std::equal_to<>> entries_;
};

// One per thread, so no lock is needed around the context and the entries.
thread_local XPathCache t_xpath;

}  // namespace

// Fills `out` with the selected nodes in document order, at most `limit` of them unless it is 0.
// The tree walk is tried first; an expression outside its form, an unbound prefix or a context
// other than an element or the document goes to libxml2. False means that the expression failed or
// does not yield nodes; true with an empty list means nothing matched.
bool Select(xmlNodePtr context, std::string_view expr, const std::vector<NsBinding>& ns,
            std::vector<xmlNodePtr>* out, size_t limit) {
  Init();
  out->clear();
  XPathCache::Entry& entry = t_xpath.Lookup(expr);
  bool treeContext = context->type == XML_ELEMENT_NODE || context->type == XML_DOCUMENT_NODE;
  if (entry.fast && treeContext && EvalFast(context, *entry.fast, ns, limit, out)) return true;
  xmlXPathContextPtr x = t_xpath.Context(context->doc, ns);
  if (!x) return false;
  x->node = context;
  // The values of a fresh context: outside a predicate there is no position or size.
  x->contextSize = -1;
  x->proximityPosition = -1;
  xmlXPathCompExprPtr comp = t_xpath.Compiled(entry, expr);
  xmlXPathObjectPtr r = comp ? xmlXPathCompiledEval(comp, x) : nullptr;
  // The context outlives this call, and the document may be freed before the next one, so no
  // pointer into it is left behind.
  x->node = nullptr;
  x->doc = nullptr;
  // A string, number or boolean result counts as a failure.
  bool ok = r && r->type == XPATH_NODESET;
  if (ok && r->nodesetval) {
    // libxml2 does not promise document order for a node set, and the limit below depends on it.
    xmlXPathNodeSetSort(r->nodesetval);
    for (int i = 0; i < r->nodesetval->nodeNr; ++i) {
      xmlNodePtr n = r->nodesetval->nodeTab[i];
      // Namespace nodes are xmlNs records under a node pointer and go away with the result object,
      // so they cannot be handed out.
      if (n->type != XML_NAMESPACE_DECL) out->push_back(n);
      if (limit && out->size() >= limit) break;
    }
  }
  if (r) xmlXPathFreeObject(r);
  return ok;
}

}  // namespace qv::msxml::tree
