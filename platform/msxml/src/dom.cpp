// The DOM document and its node objects over the tree of dom_tree.h.
//
// Lifetime: the document object owns the libxml2 tree. Every node object,
// node list and attribute map holds a reference on the document (and counts
// as a holder of tree pointers); nodes that are removed or created stay alive
// as floating nodes until the document goes. A load that replaces the tree
// while holders are alive keeps the old tree (retired) until the end, so no
// node object ever points into freed memory.
#include "msxml/dom.h"

#include <libxml/tree.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "dom_tree.h"
#include "factory.h"
#include "utf.h"

namespace qv::msxml {

namespace {

using tree::AttrSlot;

// Asks one of our node objects for its implementation.
constexpr IID kIidNodeImpl = QvGuid("{5A1E4C2B-9D3F-4E61-8B7A-2C4D6E8F0A13}");
// Asks one of our document objects for its implementation. The pointer that comes back is a
// CDomDocument*, so it must be cast from void to exactly that type, and it carries a reference
// which the asker has to release. An object of another library does not know this id, which is how
// load and save tell our documents from foreign ones.
constexpr IID kIidDocumentImpl = QvGuid("{5A1E4C2B-9D3F-4E61-8B7A-2C4D6E8F0A14}");

// 256u << 20 is 268435456 bytes. The same limit holds for bytes written to the document's stream,
// for bytes read from a source stream, for the text handed to the parser and for the copy of
// another document's tree.
constexpr size_t kMaxDocumentBytes = 256u << 20;

const xmlChar* X(const char* s) { return reinterpret_cast<const xmlChar*>(s); }
std::string S(const xmlChar* s) { return s ? std::string(reinterpret_cast<const char*>(s)) : std::string(); }

// Runs the body of a COM method and turns C++ exceptions into HRESULTs, since no exception may
// cross a COM interface. Helpers such as Wrap, which allocate with a throwing new, rely on their
// callers being inside a Guard.
template <class F>
HRESULT Guard(F&& f) noexcept {
  try {
    return f();
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (...) {
    return E_FAIL;
  }
}

// The length comes from the BSTR itself and not from a terminator, so a NUL inside the text does
// not cut it short. A null BSTR counts as the empty string.
std::string FromBstr(BSTR b) { return b ? ToUtf8(b, SysStringLen(b)) : std::string(); }
// The views taken from the result point into it, so it has to outlive them: either keep it in a
// local or use the view within the same full expression.
Utf8Arg ArgOf(BSTR b) { return Utf8Arg(b, b ? SysStringLen(b) : 0); }

// ASCII, the usual case, goes straight into the BSTR; other text through a
// buffer on the stack when short.
HRESULT OutBstr(std::string_view utf8, BSTR* out) {
  size_t n = utf8.size();
  // A BSTR counts its length in bytes in 32 bits, and each ASCII byte becomes two. The largest n
  // let through is 2147483647, which gives 4294967294 bytes and still fits.
  if (n > UINT32_MAX / 2) return E_OUTOFMEMORY;
  {
    // Widened while it is checked: text that turns out not to be ASCII is
    // decoded below.
    BSTR ascii = SysAllocStringLen(nullptr, static_cast<UINT>(n));
    if (!ascii) return E_OUTOFMEMORY;
    const auto* bytes = reinterpret_cast<const unsigned char*>(utf8.data());
    size_t i = 0;
    // Sixteen bytes at a time while they are all ASCII (namespace URIs and
    // names are long and plain).
#ifdef __SSE2__
    const __m128i zero = _mm_setzero_si128();
    // A set top bit in one of the sixteen bytes means text that is not ASCII, and the loop leaves
    // before storing that block. Interleaving with zero widens each byte to a UTF-16 unit. With 20
    // ASCII bytes this loop handles the first 16 and the next one the last 4.
    for (; i + 16 <= n; i += 16) {
      __m128i sixteen = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i));
      if (_mm_movemask_epi8(sixteen) != 0) break;
      _mm_storeu_si128(reinterpret_cast<__m128i*>(ascii + i), _mm_unpacklo_epi8(sixteen, zero));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(ascii + i + 8), _mm_unpackhi_epi8(sixteen, zero));
    }
#endif
    // Finishes the tail, or walks up to the first byte that is not ASCII. If byte 18 of 20 is such
    // a byte, i stops at 18, differs from n, and the half-filled BSTR is given up for the decoding
    // below.
    for (; i < n && bytes[i] < 0x80; ++i) ascii[i] = bytes[i];
    if (i == n) {
      *out = ascii;
      return S_OK;
    }
    SysFreeString(ascii);
  }
  char16_t small[256];
  std::unique_ptr<char16_t[]> large;
  char16_t* buffer = small;
  // The buffer is sized by the byte count, which is enough because UTF-8 needs at least one byte
  // per UTF-16 unit: three bytes give one unit, and a four-byte sequence gives a surrogate pair.
  if (n > 256) buffer = (large = std::make_unique<char16_t[]>(n)).get();
  size_t units = DecodeUtf8(utf8.data(), n, buffer);
  *out = SysAllocStringLen(buffer, static_cast<UINT>(units));
  return *out ? S_OK : E_OUTOFMEMORY;
}

const char* C(const xmlChar* s) { return s ? reinterpret_cast<const char*>(s) : ""; }

// The text of an attribute held in one text node (all but an emptied one),
// without copying it first.
HRESULT OutAttrValue(xmlAttrPtr a, BSTR* out) {
  xmlNodePtr c = a->children;
  if (!c || !c->next) return OutBstr(c ? C(c->content) : "", out);
  return OutBstr(tree::AttrValue(a), out);
}

// A slot holds either a namespace declaration or a real attribute. For a declaration the value is
// its URI, and a missing URI reads as the empty string.
HRESULT OutSlotValue(const AttrSlot& s, BSTR* out) {
  return s.decl ? OutBstr(C(s.decl->href), out) : OutAttrValue(s.attr, out);
}

// Gives the UTF-8 text of a variant argument. Empty and null variants count as empty text, strings
// are taken as they are, and other types go through VariantChangeType, so a VT_I4 of 42 becomes
// "42". When that conversion fails, its HRESULT is returned and the output is left alone.
HRESULT VariantText(const VARIANT& v, std::string* out) {
  if (v.vt == VT_EMPTY || v.vt == VT_NULL) {
    out->clear();
    return S_OK;
  }
  if (v.vt == VT_BSTR) {
    *out = FromBstr(v.bstrVal);
    return S_OK;
  }
  VARIANT t;
  VariantInit(&t);
  HRESULT hr = VariantChangeType(&t, &v, 0, VT_BSTR);
  if (FAILED(hr)) return hr;
  *out = FromBstr(t.bstrVal);
  VariantClear(&t);
  return S_OK;
}

// True for "xmlns" and "xmlns:p" but not for "xmlnsp". Such names are kept as declaration records
// of an element and not in its attribute list, so code that sets attributes has to ask this first.
bool IsDeclName(std::string_view name) { return name == "xmlns" || name.substr(0, 6) == "xmlns:"; }

class CDomDocument;

// What every node object carries: its document and its node. A namespace
// declaration shown as an attribute has no node of its own: it is the
// declaration record of its element.
class NodeBase {
 public:
  virtual ~NodeBase() = default;
  virtual xmlNodePtr Node() = 0;
  // Node objects are made and dropped by the thousand while a ticket is
  // built or read: see KeptNodes.
  static void* operator new(size_t size);
  static void operator delete(void* p, size_t size) noexcept;
  CDomDocument* owner = nullptr;
  xmlNodePtr declOwner = nullptr;
  xmlNsPtr decl = nullptr;
};

#if defined(__SANITIZE_ADDRESS__)
#define QV_KEEP_NODES 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QV_KEEP_NODES 0
#endif
#endif
#ifndef QV_KEEP_NODES
#define QV_KEEP_NODES 1
#endif

// The blocks of dropped node objects, kept by the thread that dropped them
// for the next ones it makes (at most kCount of them; with the address
// sanitiser none is kept, so that it sees every use after a release).
struct KeptNodes {
  static constexpr size_t kBlock = 128;  // bytes; larger objects are not kept
  static constexpr size_t kCount = 512;
  void* blocks[kCount];
  size_t count = 0;
  bool gone = false;  // the thread's copy was destroyed: nothing more is kept
  ~KeptNodes() {
    while (count > 0) ::operator delete(blocks[--count]);
    gone = true;
  }
};
thread_local KeptNodes t_keptNodes;

// Blocks are allocated at the full kBlock size even for a smaller object, so that a kept block
// fits whichever node class asks next. A full store is 512 blocks of 128 bytes, 65536 bytes for a
// thread.
void* NodeBase::operator new(size_t size) {
  if (!QV_KEEP_NODES || size > KeptNodes::kBlock) return ::operator new(size);
  KeptNodes& kept = t_keptNodes;
  if (kept.count > 0) return kept.blocks[--kept.count];
  return ::operator new(KeptNodes::kBlock);
}

// The size is that of the complete object, because the destructor is virtual. It must lead to the
// same choice as in operator new: a block enters the store only if it was allocated with kBlock
// bytes. A node dropped on another thread than the one that made it simply goes into that thread's
// store.
void NodeBase::operator delete(void* p, size_t size) noexcept {
  if (QV_KEEP_NODES && size <= KeptNodes::kBlock) {
    KeptNodes& kept = t_keptNodes;
    if (!kept.gone && kept.count < KeptNodes::kCount) {
      kept.blocks[kept.count++] = p;
      return;
    }
  }
  ::operator delete(p);
}

// Returns a borrowed pointer: the reference from QueryInterface is given back at once, so the
// result is good only while the caller's own p is held. Null comes back for a null pointer and for
// objects that are not ours. For a document the result is its embedded base_ node.
NodeBase* ImplOf(IUnknown* p) {
  if (!p) return nullptr;
  void* v = nullptr;
  if (FAILED(p->QueryInterface(kIidNodeImpl, &v)) || !v) return nullptr;
  p->Release();
  return static_cast<NodeBase*>(v);
}

// Stamps of document contents: a number no other content of any document of
// the process had or will have. Each thread takes its numbers from a block
// of its own, so that changes on several threads do not wait for each other.
uint64_t NewStamp() {
  static std::atomic<uint64_t> next{1};
  constexpr uint64_t kBlock = 1u << 16;
  thread_local uint64_t t_next = 0, t_end = 0;
  // With the counter starting at 1, the first thread takes 1 to 65536 and the next one 65537 to
  // 131072. Numbers from different threads are therefore not in order of time, and stamps can be
  // compared for equality but not for which is newer. Zero is not handed out, which leaves it free
  // to mean "no stamp".
  if (t_next == t_end) {
    t_next = next.fetch_add(kBlock);
    t_end = t_next + kBlock;
  }
  return t_next++;
}

// The outcome of the last load. A code of 0 means success, and CParseError then gives no reason.
struct ErrorInfo {
  LONG code = 0;
  std::string reason;
  LONG line = 0;
  LONG linepos = 0;
};

// The document object: it owns the current tree, the retired ones and the settings for loading and
// selecting. Its IXMLDOMNode methods mostly go through a short-lived node view (see WithDocNode),
// so that a document and an ordinary node share one implementation.
class CDomDocument final : public IXMLDOMDocument2 {
 public:
  CDomDocument();
  ~CDomDocument();

  // ---- IUnknown
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
  STDMETHODIMP_(ULONG) AddRef() override { return ++refs_; }
  STDMETHODIMP_(ULONG) Release() override {
    ULONG n = --refs_;
    if (n == 0) delete this;
    return n;
  }

  // ---- IXMLDOMNode
  STDMETHODIMP get_nodeName(BSTR* name) override;
  STDMETHODIMP get_nodeValue(VARIANT* value) override;
  STDMETHODIMP put_nodeValue(VARIANT value) override;
  STDMETHODIMP get_nodeType(DOMNodeType* type) override;
  STDMETHODIMP get_parentNode(IXMLDOMNode** parent) override;
  STDMETHODIMP get_childNodes(IXMLDOMNodeList** children) override;
  STDMETHODIMP get_firstChild(IXMLDOMNode** child) override;
  STDMETHODIMP get_lastChild(IXMLDOMNode** child) override;
  STDMETHODIMP get_previousSibling(IXMLDOMNode** sibling) override;
  STDMETHODIMP get_nextSibling(IXMLDOMNode** sibling) override;
  STDMETHODIMP get_attributes(IXMLDOMNamedNodeMap** attributes) override;
  STDMETHODIMP insertBefore(IXMLDOMNode* newChild, VARIANT refChild, IXMLDOMNode** outNewChild) override;
  STDMETHODIMP removeChild(IXMLDOMNode* child, IXMLDOMNode** oldChild) override;
  STDMETHODIMP appendChild(IXMLDOMNode* newChild, IXMLDOMNode** outNewChild) override;
  STDMETHODIMP hasChildNodes(VARIANT_BOOL* has) override;
  STDMETHODIMP get_ownerDocument(IXMLDOMDocument** document) override;
  STDMETHODIMP cloneNode(VARIANT_BOOL deep, IXMLDOMNode** clone) override;
  STDMETHODIMP get_text(BSTR* text) override;
  STDMETHODIMP put_text(BSTR text) override;
  STDMETHODIMP get_xml(BSTR* xml) override;
  STDMETHODIMP selectNodes(BSTR expression, IXMLDOMNodeList** result) override;
  STDMETHODIMP selectSingleNode(BSTR expression, IXMLDOMNode** result) override;
  STDMETHODIMP get_namespaceURI(BSTR* uri) override;
  STDMETHODIMP get_prefix(BSTR* prefix) override;
  STDMETHODIMP get_baseName(BSTR* name) override;

  // ---- IXMLDOMDocument
  STDMETHODIMP get_documentElement(IXMLDOMElement** element) override;
  STDMETHODIMP putref_documentElement(IXMLDOMElement* element) override;
  STDMETHODIMP createElement(BSTR tagName, IXMLDOMElement** element) override;
  STDMETHODIMP createTextNode(BSTR data, IXMLDOMText** text) override;
  STDMETHODIMP createProcessingInstruction(BSTR target, BSTR data, IXMLDOMProcessingInstruction** pi) override;
  STDMETHODIMP createAttribute(BSTR name, IXMLDOMAttribute** attribute) override;
  STDMETHODIMP getElementsByTagName(BSTR name, IXMLDOMNodeList** result) override;
  STDMETHODIMP createNode(VARIANT type, BSTR name, BSTR namespaceURI, IXMLDOMNode** node) override;
  STDMETHODIMP get_parseError(IXMLDOMParseError** error) override;
  STDMETHODIMP get_async(VARIANT_BOOL* async) override;
  STDMETHODIMP put_async(VARIANT_BOOL async) override;
  STDMETHODIMP get_validateOnParse(VARIANT_BOOL* validate) override;
  STDMETHODIMP put_validateOnParse(VARIANT_BOOL validate) override;
  STDMETHODIMP get_resolveExternals(VARIANT_BOOL* resolve) override;
  STDMETHODIMP put_resolveExternals(VARIANT_BOOL resolve) override;
  STDMETHODIMP get_preserveWhiteSpace(VARIANT_BOOL* preserve) override;
  STDMETHODIMP put_preserveWhiteSpace(VARIANT_BOOL preserve) override;
  STDMETHODIMP load(VARIANT source, VARIANT_BOOL* isSuccessful) override;
  STDMETHODIMP loadXML(BSTR xml, VARIANT_BOOL* isSuccessful) override;
  STDMETHODIMP save(VARIANT destination) override;

  // ---- IXMLDOMDocument2
  STDMETHODIMP setProperty(BSTR name, VARIANT value) override;
  STDMETHODIMP getProperty(BSTR name, VARIANT* value) override;

  // ---- for the node objects and streams
  xmlDocPtr Doc() {
    // Text written to the document's stream is parsed late, on the first use of the tree. Code
    // that needs the current tree therefore asks Doc() and does not read doc_ directly, unless a
    // flush has just happened.
    Flush();
    return doc_;
  }
  // True if the node belongs to the tree in use now, whether attached or floating. Nodes of a
  // retired tree and of other documents fail this test, and must, because linking nodes of two
  // libxml2 documents would mix their ownership. The call may itself load pending text and so
  // retire the tree the node belongs to.
  bool IsCurrent(xmlNodePtr n) { return n && n->doc == Doc(); }
  // The stamp of the document's content (see QvDomDocumentStamp); every
  // change of the tree, or of a node made for it, takes a new one.
  uint64_t Stamp() {
    // The flush comes first because loading pending text replaces the tree and takes a new stamp.
    // Otherwise the number returned would be out of date at the next call to Doc().
    Flush();
    return stamp_;
  }
  void Touch() { stamp_ = NewStamp(); }
  void Float(xmlNodePtr n);
  void Unfloat(xmlNodePtr n);
  // Counts the objects that keep raw tree pointers. ReplaceTree reads the count to decide whether
  // the old tree can be freed at once, so each Hold needs its Unhold, and a new kind of object
  // with tree pointers must take part.
  void Hold() { ++holders_; }
  void Unhold() { --holders_; }
  bool PreserveWhiteSpace() const { return preserve_; }
  const std::vector<tree::NsBinding>& SelectionNs() const { return selectionNs_; }
  HRESULT Wrap(xmlNodePtr n, IXMLDOMNode** out);
  HRESULT WrapDecl(xmlNodePtr element, xmlNsPtr decl, IXMLDOMNode** out);
  std::string SerializeFile() { return tree::Serialize(reinterpret_cast<xmlNodePtr>(Doc()), tree::Form::File); }
  // Written stream text: a write at 0 starts a new text.
  void WritePending(uint64_t pos, const void* data, size_t size);
  void Flush();
  HRESULT LoadBytes(const void* data, size_t size, bool ignoreEncoding, VARIANT_BOOL* ok);
  // Loads what the file form of another document (or this one) gives: a
  // copy of its tree where that is the same, else a parse of the text.
  HRESULT LoadTreeOf(CDomDocument* other, VARIANT_BOOL* ok);
  // The UTF-8 form of a namespace URI argument, or null when it holds
  // characters XML does not allow. Callers name the same few namespaces
  // over and over, so the last one is kept.
  const std::string* NamespaceArg(BSTR uri);

 private:
  // A tree and the nodes that became floating in it: each root of a floating
  // subtree is listed (perhaps more than once), together with nodes that were
  // attached again since; only those without a parent are freed with the tree.
  struct Tree {
    xmlDocPtr doc = nullptr;
    std::vector<xmlNodePtr> floating;
    // The list length at which Float next weeds out the list.
    size_t compactAt = 64;
  };
  // The node face of the document itself. It is a member of the document and has no reference
  // count of its own; whoever gets it through kIidNodeImpl holds a reference on the document. Its
  // node is looked up on each call, so it follows a load that replaces the tree.
  class DocNode : public NodeBase {
   public:
    xmlNodePtr Node() override { return reinterpret_cast<xmlNodePtr>(doc->Doc()); }
    CDomDocument* doc = nullptr;
  };

  Tree* TreeOf(xmlNodePtr n);
  static void FreeTree(Tree& t);
  void ReplaceTree(xmlDocPtr fresh);

  std::atomic<ULONG> refs_{1};
  long holders_ = 0;
  DocNode base_;
  // The same pointer as current_.doc; ReplaceTree sets both together.
  xmlDocPtr doc_ = nullptr;
  Tree current_;
  std::vector<Tree> retired_;
  bool preserve_ = false;
  // This flag and the two after it are stored and read back by their accessors and have no other
  // effect: a load has finished by the time load or loadXML returns.
  bool async_ = true;
  bool validate_ = true;
  bool resolve_ = false;
  std::string selectionLanguage_ = "XPath";
  std::string selectionNsText_;
  std::vector<tree::NsBinding> selectionNs_;
  // Values of the names in kKnownProperties that were set. The variants are owned here and cleared
  // by the destructor.
  std::vector<std::pair<std::string, VARIANT>> otherProperties_;
  ErrorInfo error_;
  // The bytes written to the stream so far. They are kept after a flush, so that further writes
  // behind them extend the text, and the next flush parses the whole text again.
  std::string pending_;
  bool pendingDirty_ = false;
  struct UriArg {
    std::u16string utf16;
    std::string utf8;
    bool valid = false;
  };
  // A small ring of converted URIs, with entries replaced in turn. An entry that was never filled
  // has an empty utf16 and cannot match, since empty arguments are answered before the search.
  UriArg uris_[4];
  size_t nextUri_ = 0;
  bool flushing_ = false;
  uint64_t stamp_ = NewStamp();
};

// ---- shared node behaviour ----------------------------------------------------------

// The IXMLDOMNode methods, for every node object and the document alike.
namespace node_ops {

HRESULT NodeName(NodeBase* b, BSTR* name) {
  if (!name) return E_POINTER;
  *name = nullptr;
  // A declaration has no xmlNode, so b->Node() is null for it. This is why decl is tested before
  // the node is touched, here and in the functions below.
  if (b->decl) return OutBstr(tree::SlotName(AttrSlot{nullptr, b->decl}), name);
  return OutBstr(tree::QualifiedName(b->Node()), name);
}

DOMNodeType TypeOf(NodeBase* b) {
  if (b->decl) return NODE_ATTRIBUTE;
  switch (b->Node()->type) {
    case XML_ELEMENT_NODE: return NODE_ELEMENT;
    case XML_ATTRIBUTE_NODE: return NODE_ATTRIBUTE;
    case XML_TEXT_NODE: return NODE_TEXT;
    case XML_CDATA_SECTION_NODE: return NODE_CDATA_SECTION;
    case XML_PI_NODE: return NODE_PROCESSING_INSTRUCTION;
    case XML_COMMENT_NODE: return NODE_COMMENT;
    case XML_DOCUMENT_NODE: return NODE_DOCUMENT;
    default: return NODE_INVALID;
  }
}

std::string RawText(NodeBase* b) {
  if (b->decl) return S(b->decl->href);
  return tree::Text(b->Node());
}

std::string DomText(NodeBase* b) {
  std::string t = RawText(b);
  DOMNodeType type = TypeOf(b);
  // Only the text of elements and of the document is trimmed, and only when white space is not
  // preserved. Text nodes, attributes and comments give their content unchanged. The flag is read
  // now and not at load time, so changing it changes the next answer.
  if ((type == NODE_ELEMENT || type == NODE_DOCUMENT) && !b->owner->PreserveWhiteSpace()) t = tree::TrimXmlSpace(t);
  return t;
}

// The text is followed by a NUL (a std::string's or a Utf8Arg's).
HRESULT SetText(NodeBase* b, std::string_view text) {
  if (!tree::IsXmlChars(text)) return E_INVALIDARG;
  b->owner->Touch();
  if (b->decl) {
    // The namespace rules do not allow a prefix to be bound to nothing, so xmlns:p="" is refused,
    // while xmlns="" is valid and takes elements out of the default namespace.
    if (text.empty() && b->decl->prefix) return E_INVALIDARG;
    xmlFree(const_cast<xmlChar*>(b->decl->href));
    b->decl->href = xmlStrdup(X(text.data()));
    return S_OK;
  }
  xmlNodePtr n = b->Node();
  switch (n->type) {
    case XML_ELEMENT_NODE: {
      xmlNodePtr t = nullptr;
      // The new text node is made before the old children are touched, so a failed allocation
      // leaves the element with its content. It takes the text literally, whereas
      // xmlNodeSetContent on an element would read "&" as the start of a reference.
      if (!text.empty() && !(t = xmlNewDocText(n->doc, X(text.data())))) return E_OUTOFMEMORY;
      // The old children become floating and are not freed, because node objects held by callers
      // may still point at them. Each must be unlinked before Float is called, since the floating
      // list drops entries that have a parent.
      while (xmlNodePtr c = n->children) {
        tree::Unlink(c);
        b->owner->Float(c);
      }
      if (t) tree::InsertChild(n, t, nullptr);
      return S_OK;
    }
    case XML_ATTRIBUTE_NODE: tree::SetAttrValue(reinterpret_cast<xmlAttrPtr>(n), text.data()); return S_OK;
    case XML_COMMENT_NODE:
      // A comment may not contain "--" nor end in "-": the text "a-" would be written as
      // "<!--a--->", which is not well formed. "a-b" is accepted.
      if (text.find("--") != std::string_view::npos || (!text.empty() && text.back() == '-')) return E_INVALIDARG;
      xmlNodeSetContent(n, X(text.data()));
      return S_OK;
    case XML_PI_NODE:
      // "?>" would end the instruction early when the document is written out.
      if (text.find("?>") != std::string_view::npos) return E_INVALIDARG;
      xmlNodeSetContent(n, X(text.data()));
      return S_OK;
    case XML_TEXT_NODE:
    case XML_CDATA_SECTION_NODE: xmlNodeSetContent(n, X(text.data())); return S_OK;
    default: return E_FAIL;
  }
}

// The common end of the navigation methods: no such relative gives null and S_FALSE, otherwise a
// fresh node object is made for the target.
HRESULT Related(NodeBase* b, xmlNodePtr target, IXMLDOMNode** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (!target) return S_FALSE;
  return b->owner->Wrap(target, out);
}

bool IsAttributeLike(NodeBase* b) { return b->decl || b->Node()->type == XML_ATTRIBUTE_NODE; }

// Puts a node under b, in front of before, or at the end when that is null. A child that already
// has a place in the tree is moved. The checks all come before the first change, so a refused call
// leaves tree and stamp as they were.
HRESULT Insert(NodeBase* b, IXMLDOMNode* newChild, xmlNodePtr before, IXMLDOMNode** out) {
  if (out) *out = nullptr;
  NodeBase* nb = ImplOf(newChild);
  if (!nb || nb->decl || b->decl) return E_INVALIDARG;
  xmlNodePtr parent = b->Node();
  xmlNodePtr child = nb->Node();
  if (!b->owner->IsCurrent(parent) || !b->owner->IsCurrent(child)) return E_INVALIDARG;
  if (before && before->parent != parent) return E_INVALIDARG;
  bool parentOk = parent->type == XML_ELEMENT_NODE || parent->type == XML_DOCUMENT_NODE;
  // Text and CDATA are allowed only inside an element, since a document has no character data at
  // its top level. Attributes are refused in both cases.
  bool childOk = child->type == XML_ELEMENT_NODE || child->type == XML_PI_NODE || child->type == XML_COMMENT_NODE ||
                 ((child->type == XML_TEXT_NODE || child->type == XML_CDATA_SECTION_NODE) &&
                  parent->type == XML_ELEMENT_NODE);
  // Putting a node under itself or under one of its descendants would make a cycle cut off from
  // the document, and walks over the tree would not end.
  if (!parentOk || !childOk || tree::IsAncestorOrSelf(child, parent)) return E_FAIL;
  if (parent->type == XML_DOCUMENT_NODE && child->type == XML_ELEMENT_NODE) {
    xmlNodePtr root = xmlDocGetRootElement(reinterpret_cast<xmlDocPtr>(parent));
    if (root && root != child) return E_FAIL;  // one document element only
  }
  b->owner->Touch();
  // Inserting a node in front of itself means it stays where it is. Unlinking it first would leave
  // before without a place in the parent.
  if (child != before) {
    if (child->parent) tree::Unlink(child); else b->owner->Unfloat(child);
    tree::InsertChild(parent, child, before);
  }
  // The caller gets the object it passed in, with one more reference, and not a second object for
  // the same node.
  if (out) return newChild->QueryInterface(IID_IXMLDOMNode, reinterpret_cast<void**>(out));
  return S_OK;
}

HRESULT SelectList(NodeBase* b, BSTR expression, std::vector<xmlNodePtr>* found, size_t limit = 0) {
  if (b->decl) return E_FAIL;
  Utf8Arg expr = ArgOf(expression);
  if (!expr.size()) return E_FAIL;
  xmlNodePtr ctx = b->Node();
  // Loads pending stream text before the expression runs. The context node stays valid even if
  // that retires its tree, because its node object counts as a holder.
  b->owner->Doc();
  return tree::Select(ctx, expr.view(), b->owner->SelectionNs(), found, limit) ? S_OK : E_FAIL;
}

}  // namespace node_ops

// ---- node lists, attribute maps, parse errors -------------------------------------------

// Reference counting and QueryInterface of the small objects that grant one
// interface besides IUnknown and IDispatch.
template <class Iface>
class CSimpleObject : public Iface {
 public:
  virtual ~CSimpleObject() = default;
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IDispatch || riid == QvIidOf<Iface>::value) {
      *ppv = static_cast<Iface*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++refs_; }
  STDMETHODIMP_(ULONG) Release() override {
    ULONG n = --refs_;
    if (n == 0) delete this;
    return n;
  }

 private:
  // Starts at 1: the new object belongs to whoever made it, and MakeList or get_attributes hands
  // that reference on to the caller.
  std::atomic<ULONG> refs_{1};
};

// Holds the document, and with it the tree pointers the object keeps.
class TreeHolder {
 public:
  explicit TreeHolder(CDomDocument* owner);
  ~TreeHolder();
  TreeHolder(const TreeHolder&) = delete;
  TreeHolder& operator=(const TreeHolder&) = delete;
  CDomDocument* const owner_;
};

// A fixed snapshot: the nodes are collected when the list is made, and later changes to the tree
// neither add nor remove entries. A listed node that is removed from the tree can still be
// fetched, because it floats until the document goes. Indexes outside the list give null and
// S_FALSE.
class CNodeList final : public CSimpleObject<IXMLDOMNodeList>, private TreeHolder {
 public:
  CNodeList(CDomDocument* owner, std::vector<xmlNodePtr> nodes) : TreeHolder(owner), nodes_(std::move(nodes)) {}
  STDMETHODIMP get_item(LONG index, IXMLDOMNode** item) override {
    if (!item) return E_POINTER;
    *item = nullptr;
    if (index < 0 || static_cast<size_t>(index) >= nodes_.size()) return S_FALSE;
    return Guard([&] { return owner_->Wrap(nodes_[static_cast<size_t>(index)], item); });
  }
  STDMETHODIMP get_length(LONG* length) override {
    if (!length) return E_POINTER;
    *length = static_cast<LONG>(nodes_.size());
    return S_OK;
  }
  STDMETHODIMP nextNode(IXMLDOMNode** next) override {
    if (!next) return E_POINTER;
    *next = nullptr;
    if (cursor_ >= nodes_.size()) return S_FALSE;
    return Guard([&] { return owner_->Wrap(nodes_[cursor_++], next); });
  }
  STDMETHODIMP reset() override {
    cursor_ = 0;
    return S_OK;
  }

 private:
  std::vector<xmlNodePtr> nodes_;
  size_t cursor_ = 0;
};

HRESULT MakeList(CDomDocument* owner, std::vector<xmlNodePtr> nodes, IXMLDOMNodeList** out) {
  auto* list = new (std::nothrow) CNodeList(owner, std::move(nodes));
  if (!list) return E_OUTOFMEMORY;
  *out = list;
  return S_OK;
}

// Unlike a node list, this is a live view: it keeps only the element and looks up the slots on
// each call, so an attribute set after the map was made is found. Namespace declarations are
// listed along with ordinary attributes.
class CAttributeMap final : public CSimpleObject<IXMLDOMNamedNodeMap>, private TreeHolder {
 public:
  CAttributeMap(CDomDocument* owner, xmlNodePtr element) : TreeHolder(owner), element_(element) {}
  STDMETHODIMP getNamedItem(BSTR name, IXMLDOMNode** item) override {
    if (!item) return E_POINTER;
    *item = nullptr;
    return Guard([&]() -> HRESULT {
      AttrSlot slot;
      if (!tree::FindSlot(element_, ArgOf(name).view(), &slot)) return S_FALSE;
      return WrapSlot(slot, item);
    });
  }
  STDMETHODIMP get_item(LONG index, IXMLDOMNode** item) override {
    if (!item) return E_POINTER;
    *item = nullptr;
    return Guard([&]() -> HRESULT {
      AttrSlot slot;
      if (index < 0 || !tree::SlotAt(element_, static_cast<size_t>(index), &slot)) return S_FALSE;
      return WrapSlot(slot, item);
    });
  }
  STDMETHODIMP get_length(LONG* length) override {
    if (!length) return E_POINTER;
    return Guard([&] {
      *length = static_cast<LONG>(tree::SlotCount(element_));
      return S_OK;
    });
  }
  STDMETHODIMP nextNode(IXMLDOMNode** next) override {
    if (!next) return E_POINTER;
    HRESULT hr = get_item(static_cast<LONG>(cursor_), next);
    // The cursor moves only when an item was delivered, so at the end nextNode keeps giving
    // S_FALSE, and it delivers again if an attribute is added later.
    if (hr == S_OK) ++cursor_;
    return hr;
  }
  STDMETHODIMP reset() override {
    cursor_ = 0;
    return S_OK;
  }

 private:
  HRESULT WrapSlot(const AttrSlot& s, IXMLDOMNode** out) {
    if (s.decl) return owner_->WrapDecl(element_, s.decl, out);
    return owner_->Wrap(reinterpret_cast<xmlNodePtr>(s.attr), out);
  }
  xmlNodePtr element_;
  size_t cursor_ = 0;
};

// Has its own copy of the error details, so the object goes on describing the load it was made for
// even after the document has loaded something else. URL and source text are not recorded and give
// null with S_FALSE; the file position is reported as 0.
class CParseError final : public CSimpleObject<IXMLDOMParseError> {
 public:
  explicit CParseError(ErrorInfo info) : info_(std::move(info)) {}
  STDMETHODIMP get_errorCode(LONG* code) override { return Put(code, info_.code); }
  STDMETHODIMP get_url(BSTR* url) override {
    if (!url) return E_POINTER;
    *url = nullptr;
    return S_FALSE;
  }
  STDMETHODIMP get_reason(BSTR* reason) override {
    if (!reason) return E_POINTER;
    *reason = nullptr;
    if (info_.code == 0) return S_FALSE;
    return Guard([&] { return OutBstr(info_.reason, reason); });
  }
  STDMETHODIMP get_srcText(BSTR* text) override {
    if (!text) return E_POINTER;
    *text = nullptr;
    return S_FALSE;
  }
  STDMETHODIMP get_line(LONG* line) override { return Put(line, info_.line); }
  STDMETHODIMP get_linepos(LONG* position) override { return Put(position, info_.linepos); }
  STDMETHODIMP get_filepos(LONG* position) override { return Put(position, 0); }

 private:
  static HRESULT Put(LONG* out, LONG v) {
    if (!out) return E_POINTER;
    *out = v;
    return S_OK;
  }
  ErrorInfo info_;
};

TreeHolder::TreeHolder(CDomDocument* owner) : owner_(owner) {
  owner_->AddRef();
  owner_->Hold();
}

TreeHolder::~TreeHolder() {
  // Unhold must come before Release, because Release may drop the last reference and destroy the
  // document whose counter is meant here.
  owner_->Unhold();
  owner_->Release();
}

// ---- node objects -------------------------------------------------------------------------

template <class Iface>
class CNode : public Iface, public NodeBase {
 public:
  // Each node object takes a reference on the document and counts as a holder. Together these keep
  // node_ valid: the document outlives the object, and a tree replaced in the meantime is retired
  // and not freed.
  CNode(CDomDocument* owner, xmlNodePtr node) : node_(node) {
    this->owner = owner;
    owner->AddRef();
    owner->Hold();
  }
  ~CNode() override {
    owner->Unhold();
    owner->Release();
  }
  xmlNodePtr Node() override { return node_; }

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    // The answer must be a NodeBase*, since ImplOf casts the void pointer back to that type.
    // NodeBase is the second base class and lies at another address than the interface, so the
    // plain object pointer would be wrong.
    if (riid == kIidNodeImpl) {
      *ppv = static_cast<NodeBase*>(this);
    } else if (riid == IID_IUnknown || riid == IID_IDispatch || riid == IID_IXMLDOMNode || Grants(riid)) {
      *ppv = static_cast<Iface*>(this);
    } else {
      *ppv = nullptr;
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++refs_; }
  STDMETHODIMP_(ULONG) Release() override {
    ULONG n = --refs_;
    if (n == 0) delete this;
    return n;
  }

  STDMETHODIMP get_nodeName(BSTR* name) override { return Guard([&] { return node_ops::NodeName(this, name); }); }
  STDMETHODIMP get_nodeValue(VARIANT* value) override {
    if (!value) return E_POINTER;
    // The result is set to VT_EMPTY first, and vt becomes VT_BSTR only after the string was made.
    // A caller who clears the variant after a failure thus does not free a string that does not
    // exist.
    VariantInit(value);
    DOMNodeType t = node_ops::TypeOf(this);
    if (t == NODE_ELEMENT || t == NODE_DOCUMENT) {
      value->vt = VT_NULL;
      return S_FALSE;
    }
    return Guard([&]() -> HRESULT {
      HRESULT hr = OutBstr(node_ops::RawText(this), &value->bstrVal);
      if (SUCCEEDED(hr)) value->vt = VT_BSTR;
      return hr;
    });
  }
  STDMETHODIMP put_nodeValue(VARIANT value) override {
    return Guard([&]() -> HRESULT {
      DOMNodeType t = node_ops::TypeOf(this);
      // An element or a document has no value of its own to set. Other types have the argument
      // converted to text before the node is changed, so a failed conversion leaves the node
      // alone.
      if (t == NODE_ELEMENT || t == NODE_DOCUMENT) return E_FAIL;
      std::string text;
      HRESULT hr = VariantText(value, &text);
      return FAILED(hr) ? hr : node_ops::SetText(this, text);
    });
  }
  STDMETHODIMP get_nodeType(DOMNodeType* type) override {
    if (!type) return E_POINTER;
    *type = node_ops::TypeOf(this);
    return S_OK;
  }
  STDMETHODIMP get_parentNode(IXMLDOMNode** parent) override {
    if (!parent) return E_POINTER;
    *parent = nullptr;
    // libxml2 does record an attribute's element as its parent, but in the DOM an attribute has no
    // parent, siblings or children. The navigation methods hide those links for attributes and
    // declarations alike.
    if (node_ops::IsAttributeLike(this)) return S_FALSE;
    return Guard([&] { return node_ops::Related(this, node_->parent, parent); });
  }
  STDMETHODIMP get_childNodes(IXMLDOMNodeList** children) override {
    if (!children) return E_POINTER;
    *children = nullptr;
    return Guard([&] {
      std::vector<xmlNodePtr> list;
      if (!node_ops::IsAttributeLike(this))
        for (xmlNodePtr c = node_->children; c; c = c->next) list.push_back(c);
      return MakeList(owner, std::move(list), children);
    });
  }
  STDMETHODIMP get_firstChild(IXMLDOMNode** child) override {
    return Guard([&] { return node_ops::Related(this, node_ops::IsAttributeLike(this) ? nullptr : node_->children, child); });
  }
  STDMETHODIMP get_lastChild(IXMLDOMNode** child) override {
    return Guard([&] { return node_ops::Related(this, node_ops::IsAttributeLike(this) ? nullptr : node_->last, child); });
  }
  STDMETHODIMP get_previousSibling(IXMLDOMNode** sibling) override {
    return Guard([&] { return node_ops::Related(this, node_ops::IsAttributeLike(this) ? nullptr : node_->prev, sibling); });
  }
  STDMETHODIMP get_nextSibling(IXMLDOMNode** sibling) override {
    return Guard([&] { return node_ops::Related(this, node_ops::IsAttributeLike(this) ? nullptr : node_->next, sibling); });
  }
  STDMETHODIMP get_attributes(IXMLDOMNamedNodeMap** attributes) override {
    if (!attributes) return E_POINTER;
    *attributes = nullptr;
    // Other node types give null and S_FALSE. The check is needed because the map walks the
    // declarations and properties that libxml2 keeps in element nodes only.
    if (node_ops::TypeOf(this) != NODE_ELEMENT) return S_FALSE;
    auto* map = new (std::nothrow) CAttributeMap(owner, node_);
    if (!map) return E_OUTOFMEMORY;
    *attributes = map;
    return S_OK;
  }
  STDMETHODIMP insertBefore(IXMLDOMNode* newChild, VARIANT refChild, IXMLDOMNode** outNewChild) override {
    return Guard([&]() -> HRESULT {
      xmlNodePtr before = nullptr;
      // An empty or null variant, or an interface variant holding a null pointer, means "append at
      // the end". An object that is not a node of ours is refused, as is a declaration, which has
      // no position among the children.
      if (refChild.vt == VT_UNKNOWN || refChild.vt == VT_DISPATCH) {
        NodeBase* rb = ImplOf(refChild.punkVal);
        if (refChild.punkVal && (!rb || rb->decl)) return E_INVALIDARG;
        before = rb ? rb->Node() : nullptr;
        if (before && before->parent != Node()) return E_INVALIDARG;
      } else if (refChild.vt != VT_EMPTY && refChild.vt != VT_NULL) {
        return E_INVALIDARG;
      }
      return node_ops::Insert(this, newChild, before, outNewChild);
    });
  }
  STDMETHODIMP removeChild(IXMLDOMNode* child, IXMLDOMNode** oldChild) override {
    if (oldChild) *oldChild = nullptr;
    return Guard([&]() -> HRESULT {
      NodeBase* cb = ImplOf(child);
      if (!cb || cb->decl || node_ops::IsAttributeLike(this)) return E_INVALIDARG;
      xmlNodePtr c = cb->Node();
      if (c->parent != Node() || !owner->IsCurrent(c)) return E_INVALIDARG;
      owner->Touch();
      // The order matters: Float may weed out the list at that very moment and drops entries that
      // still have a parent. Were the node listed before it is unlinked, its entry could be lost
      // and it would not be freed with the document.
      tree::Unlink(c);
      owner->Float(c);
      if (oldChild) return child->QueryInterface(IID_IXMLDOMNode, reinterpret_cast<void**>(oldChild));
      return S_OK;
    });
  }
  STDMETHODIMP appendChild(IXMLDOMNode* newChild, IXMLDOMNode** outNewChild) override {
    return Guard([&] { return node_ops::Insert(this, newChild, nullptr, outNewChild); });
  }
  STDMETHODIMP hasChildNodes(VARIANT_BOOL* has) override {
    if (!has) return E_POINTER;
    bool any = !node_ops::IsAttributeLike(this) && node_->children;
    *has = any ? VARIANT_TRUE : VARIANT_FALSE;
    return any ? S_OK : S_FALSE;
  }
  STDMETHODIMP get_ownerDocument(IXMLDOMDocument** document) override {
    if (!document) return E_POINTER;
    // The call can rely on owner being set, since a node object keeps its document alive. The new
    // reference belongs to the caller.
    return owner->QueryInterface(IID_IXMLDOMDocument, reinterpret_cast<void**>(document));
  }
  STDMETHODIMP cloneNode(VARIANT_BOOL deep, IXMLDOMNode** clone) override;
  STDMETHODIMP get_text(BSTR* text) override {
    if (!text) return E_POINTER;
    *text = nullptr;
    return Guard([&]() -> HRESULT {
      // Declarations and attributes are answered directly from the stored string where possible.
      // The declaration test has to be first, because node_ is null for one.
      if (decl) return OutBstr(C(decl->href), text);
      if (node_ && node_->type == XML_ATTRIBUTE_NODE) return OutAttrValue(reinterpret_cast<xmlAttrPtr>(node_), text);
      return OutBstr(node_ops::DomText(this), text);
    });
  }
  STDMETHODIMP put_text(BSTR text) override {
    return Guard([&] { return node_ops::SetText(this, ArgOf(text).view()); });
  }
  STDMETHODIMP get_xml(BSTR* xml) override {
    if (!xml) return E_POINTER;
    *xml = nullptr;
    return Guard([&]() -> HRESULT {
      // Built by hand as name="value", because a declaration is a record of its element and no
      // node that the serialiser could be given.
      if (decl) return OutBstr(tree::SlotName(AttrSlot{nullptr, decl}) + "=\"" + S(decl->href) + "\"", xml);
      return OutBstr(tree::Serialize(node_, tree::Form::Text), xml);
    });
  }
  STDMETHODIMP selectNodes(BSTR expression, IXMLDOMNodeList** result) override {
    if (!result) return E_POINTER;
    *result = nullptr;
    return Guard([&]() -> HRESULT {
      std::vector<xmlNodePtr> found;
      HRESULT hr = node_ops::SelectList(this, expression, &found);
      return FAILED(hr) ? hr : MakeList(owner, std::move(found), result);
    });
  }
  STDMETHODIMP selectSingleNode(BSTR expression, IXMLDOMNode** result) override {
    if (!result) return E_POINTER;
    *result = nullptr;
    return Guard([&]() -> HRESULT {
      std::vector<xmlNodePtr> found;
      // The limit of 1 is enough, as only the first match is wrapped. No match gives null and
      // S_FALSE, while an expression that cannot be evaluated is a failure.
      HRESULT hr = node_ops::SelectList(this, expression, &found, 1);
      if (FAILED(hr)) return hr;
      return found.empty() ? S_FALSE : owner->Wrap(found.front(), result);
    });
  }
  STDMETHODIMP get_namespaceURI(BSTR* uri) override {
    if (!uri) return E_POINTER;
    *uri = nullptr;
    return Guard([&] {
      if (decl) return OutBstr("http://www.w3.org/2000/xmlns/", uri);
      // The ns field is read for elements and attributes only. Both have it at the same place in
      // their libxml2 structures, while a document structure, which may also be behind node_, has
      // other fields there. A node without a namespace gives an empty string and not null.
      bool named = node_->type == XML_ELEMENT_NODE || node_->type == XML_ATTRIBUTE_NODE;
      return OutBstr(named && node_->ns ? C(node_->ns->href) : "", uri);
    });
  }
  STDMETHODIMP get_prefix(BSTR* prefix) override {
    if (!prefix) return E_POINTER;
    *prefix = nullptr;
    return Guard([&] { return OutBstr(decl ? (decl->prefix ? "xmlns" : "") : tree::Prefix(node_), prefix); });
  }
  STDMETHODIMP get_baseName(BSTR* name) override {
    if (!name) return E_POINTER;
    *name = nullptr;
    return Guard([&]() -> HRESULT {
      if (decl) return OutBstr(decl->prefix ? C(decl->prefix) : "xmlns", name);
      DOMNodeType t = node_ops::TypeOf(this);
      if (t != NODE_ELEMENT && t != NODE_ATTRIBUTE && t != NODE_PROCESSING_INSTRUCTION) return OutBstr("", name);
      // The part of the qualified name after its first colon: with a
      // prefix that is the local name as stored.
      std::string_view local = C(node_->name);
      // A node with a prefixed namespace stores its local name alone, so that name is the answer.
      // One made without a namespace stores the full name, say "p:item", and gives "item". Targets
      // of processing instructions take the second path too.
      bool prefixed = t != NODE_PROCESSING_INSTRUCTION && node_->ns && node_->ns->prefix && *node_->ns->prefix;
      size_t colon = prefixed ? std::string_view::npos : local.find(':');
      return OutBstr(colon == std::string_view::npos ? local : local.substr(colon + 1), name);
    });
  }

 protected:
  // Tells which further interfaces a derived class answers. It must grant only those that Iface is
  // or derives from, because QueryInterface returns the Iface pointer for them.
  virtual bool Grants(REFIID) { return false; }
  // Null for declarations and replaced on the document's view by Refresh; otherwise fixed for the
  // life of the object.
  xmlNodePtr node_;

 private:
  std::atomic<ULONG> refs_{1};
};

class CElement final : public CNode<IXMLDOMElement> {
 public:
  using CNode::CNode;
  STDMETHODIMP get_tagName(BSTR* name) override { return get_nodeName(name); }
  STDMETHODIMP getAttribute(BSTR name, VARIANT* value) override {
    if (!value) return E_POINTER;
    VariantInit(value);
    // A missing attribute gives VT_NULL with S_FALSE, which lets callers tell it from an attribute
    // that is present but empty, which gives an empty VT_BSTR.
    value->vt = VT_NULL;
    return Guard([&]() -> HRESULT {
      AttrSlot s;
      if (!tree::FindSlot(node_, ArgOf(name).view(), &s)) return S_FALSE;
      HRESULT hr = OutSlotValue(s, &value->bstrVal);
      if (SUCCEEDED(hr)) value->vt = VT_BSTR;
      return hr;
    });
  }
  STDMETHODIMP setAttribute(BSTR name, VARIANT value) override {
    return Guard([&]() -> HRESULT {
      Utf8Arg n = ArgOf(name);
      // Strings, the common case, are converted without the extra std::string. Both paths end in
      // SetAttributeText with texts that a NUL follows, as it requires.
      if (value.vt == VT_BSTR) {
        Utf8Arg v = ArgOf(value.bstrVal);
        return SetAttributeText(n.view(), v.view());
      }
      std::string v;
      HRESULT hr = VariantText(value, &v);
      if (FAILED(hr)) return hr;
      return SetAttributeText(n.view(), v);
    });
  }
  STDMETHODIMP getAttributeNode(BSTR name, IXMLDOMAttribute** attribute) override {
    if (!attribute) return E_POINTER;
    *attribute = nullptr;
    return Guard([&]() -> HRESULT {
      AttrSlot s;
      if (!tree::FindSlot(node_, ArgOf(name).view(), &s)) return S_FALSE;
      CComPtr<IXMLDOMNode> node;
      HRESULT hr = s.decl ? owner->WrapDecl(node_, s.decl, &node)
                          : owner->Wrap(reinterpret_cast<xmlNodePtr>(s.attr), &node);
      if (FAILED(hr)) return hr;
      return node->QueryInterface(IID_IXMLDOMAttribute, reinterpret_cast<void**>(attribute));
    });
  }
  STDMETHODIMP setAttributeNode(IXMLDOMAttribute* attribute, IXMLDOMAttribute** replaced) override;
  STDMETHODIMP getElementsByTagName(BSTR name, IXMLDOMNodeList** result) override;

  // Both texts are followed by a NUL (a std::string's or a Utf8Arg's).
  HRESULT SetAttributeText(std::string_view name, std::string_view value);

 protected:
  bool Grants(REFIID riid) override { return riid == IID_IXMLDOMElement; }
};

class CAttribute final : public CNode<IXMLDOMAttribute> {
 public:
  CAttribute(CDomDocument* owner, xmlNodePtr attr) : CNode(owner, attr) {}
  // The form for a namespace declaration: node_ stays null and decl points at the record of the
  // element. Code that changes a declaration replaces the string inside the record and keeps the
  // record, so this pointer stays good.
  CAttribute(CDomDocument* owner, xmlNodePtr element, xmlNsPtr ns) : CNode(owner, nullptr) {
    declOwner = element;
    decl = ns;
  }
  STDMETHODIMP get_name(BSTR* name) override { return get_nodeName(name); }
  STDMETHODIMP get_value(VARIANT* value) override { return get_nodeValue(value); }
  STDMETHODIMP put_value(VARIANT value) override { return put_nodeValue(value); }

 protected:
  bool Grants(REFIID riid) override { return riid == IID_IXMLDOMAttribute; }
};

// Text, CDATA and comment nodes differ only in their interface, so one template serves the three.
// get_data and put_data are the text methods of the node, including the checks made by SetText.
template <class Iface>
class CCharacterData final : public CNode<Iface> {
 public:
  using CNode<Iface>::CNode;
  STDMETHODIMP get_data(BSTR* data) override { return this->get_text(data); }
  STDMETHODIMP put_data(BSTR data) override { return this->put_text(data); }
  STDMETHODIMP get_length(LONG* length) override {
    if (!length) return E_POINTER;
    return Guard([&] {
      *length = static_cast<LONG>(ToUtf16(node_ops::RawText(this)).size());
      return S_OK;
    });
  }

 protected:
  bool Grants(REFIID riid) override {
    if (riid == IID_IXMLDOMCharacterData || riid == QvIidOf<Iface>::value) return true;
    // A CDATA section is also a text node in the DOM, and its interface derives from IXMLDOMText,
    // so the same pointer serves for both.
    return std::is_same_v<Iface, IXMLDOMCDATASection> && riid == IID_IXMLDOMText;
  }
};

class CProcessingInstruction final : public CNode<IXMLDOMProcessingInstruction> {
 public:
  using CNode::CNode;
  STDMETHODIMP get_target(BSTR* target) override { return get_nodeName(target); }
  STDMETHODIMP get_data(BSTR* data) override { return get_text(data); }
  STDMETHODIMP put_data(BSTR data) override { return put_text(data); }

 protected:
  bool Grants(REFIID riid) override { return riid == IID_IXMLDOMProcessingInstruction; }
};

// The copy belongs to the same document but has no parent, so the caller has to insert it. It is
// listed as floating before it is wrapped: should the wrapping throw, the copy is still freed with
// the document.
template <class Iface>
HRESULT CNode<Iface>::cloneNode(VARIANT_BOOL deep, IXMLDOMNode** clone) {
  if (!clone) return E_POINTER;
  *clone = nullptr;
  return Guard([&]() -> HRESULT {
    xmlNodePtr copy;
    if (decl) {
      std::string name = tree::SlotName(AttrSlot{nullptr, decl});
      // A declaration cannot exist without an element, so its clone is an ordinary loose attribute
      // of the same name, such as "xmlns:p". setAttributeNode recognises that name and makes a
      // declaration of it again.
      copy = reinterpret_cast<xmlNodePtr>(xmlNewDocProp(owner->Doc(), X(name.c_str()), nullptr));
      if (copy) tree::SetAttrValue(reinterpret_cast<xmlAttrPtr>(copy), C(decl->href));
    } else {
      // A node of a retired tree is refused, since a copy of it would belong to a tree that is no
      // longer in use.
      if (!owner->IsCurrent(node_)) return E_FAIL;
      copy = tree::Copy(node_, deep != VARIANT_FALSE);
    }
    if (!copy) return E_OUTOFMEMORY;
    owner->Float(copy);
    return owner->Wrap(copy, clone);
  });
}

// Sets or adds one attribute by its qualified name. Names of declarations go to the element's
// declaration list, an existing attribute is changed in place, and a new one is linked with the
// namespace its prefix has in scope. The name and value checks are made before the element is
// changed.
HRESULT CElement::SetAttributeText(std::string_view name, std::string_view value) {
  if (!owner->IsCurrent(node_)) return E_FAIL;
  if (!tree::IsXmlChars(value)) return E_INVALIDARG;
  owner->Touch();
  xmlDocPtr doc = owner->Doc();
  if (IsDeclName(name)) {
    // For "xmlns:p" the prefix starts after the six characters "xmlns:". It is used as a C string,
    // which is why the name must be followed by a NUL. Plain "xmlns" has no prefix and is passed
    // on as null.
    const char* prefix = name == "xmlns" ? nullptr : name.data() + 6;
    // An empty URI is allowed for the default namespace but not for a prefix, and the prefix
    // "xmlns" is reserved and may not be declared.
    if (prefix && (!tree::IsNCName(prefix) || value.empty() || std::strcmp(prefix, "xmlns") == 0)) return E_INVALIDARG;
    if (xmlNsPtr d = tree::FindDecl(node_, prefix)) {
      // Only the string is exchanged and the record stays, since attribute objects may hold a
      // pointer to it.
      xmlFree(const_cast<xmlChar*>(d->href));
      d->href = xmlStrdup(X(value.data()));
      return S_OK;
    }
    return tree::AddDecl(node_, prefix, value, tree::NextSeq(doc)) ? S_OK : E_OUTOFMEMORY;
  }
  if (!tree::IsQName(name)) return E_INVALIDARG;
  if (xmlAttrPtr a = tree::FindAttr(node_, name)) {
    tree::SetAttrValue(a, value.data());
    return S_OK;
  }
  if (name.find(':') == std::string_view::npos) {
    // No prefix: no namespace to find.
    xmlAttrPtr a = xmlNewNsProp(node_, nullptr, X(name.data()), X(value.data()));
    if (!a) return E_OUTOFMEMORY;
    // New attributes and declarations take a number from the same sequence. For an attribute it is
    // kept in libxml2's free _private field, which must therefore not be used for anything else.
    a->_private = reinterpret_cast<void*>(tree::NextSeq(doc));
    return S_OK;
  }
  std::string prefix, local, uri;
  tree::SplitQName(std::string(name), &prefix, &local);
  xmlNsPtr ns = nullptr;
  if (prefix == "xml") {
    // The prefix "xml" is bound to this namespace by the standard without being declared, so no
    // declaration is looked for.
    ns = tree::PooledNs(doc, "xml", "http://www.w3.org/XML/1998/namespace");
  } else if (!prefix.empty()) {
    // The prefix names the namespace it has in scope: a declaration on this
    // element or an ancestor, or this element's own prefix.
    for (xmlNodePtr n = node_; n && n->type == XML_ELEMENT_NODE && !ns; n = n->parent)
      if (xmlNsPtr d = tree::FindDecl(n, prefix.c_str())) ns = tree::PooledNs(doc, prefix, S(d->href));
    // An element may have a prefix that no declaration in reach explains, for example one made by
    // createNode and not yet inserted. Its own namespace then serves for an attribute with the
    // same prefix.
    if (!ns && node_->ns && node_->ns->prefix && prefix == S(node_->ns->prefix)) ns = node_->ns;
  }
  // With xmlns:p="urn:a" in scope, "p:id" is stored as "id" in that namespace. If the prefix is
  // found nowhere, the whole "p:id" becomes the name, without a namespace, and get_nodeName still
  // reads the same.
  xmlAttrPtr a = xmlNewNsProp(node_, ns, X(ns ? local.c_str() : name.data()), X(value.data()));
  if (!a) return E_OUTOFMEMORY;
  a->_private = reinterpret_cast<void*>(tree::NextSeq(doc));
  return S_OK;
}

HRESULT CElement::setAttributeNode(IXMLDOMAttribute* attribute, IXMLDOMAttribute** replaced) {
  if (replaced) *replaced = nullptr;
  return Guard([&]() -> HRESULT {
    NodeBase* ab = ImplOf(attribute);
    if (!ab) return E_INVALIDARG;
    if (ab->decl) return E_FAIL;  // a declaration belongs to its element
    xmlNodePtr an = ab->Node();
    if (an->type != XML_ATTRIBUTE_NODE || !owner->IsCurrent(an) || !owner->IsCurrent(node_)) return E_INVALIDARG;
    // An attribute that is already on this element needs no work. One that sits on another element
    // is refused and must be taken off there or cloned first.
    if (an->parent) return an->parent == node_ ? S_OK : E_FAIL;
    auto* attr = reinterpret_cast<xmlAttrPtr>(an);
    std::string name = tree::QualifiedName(an);
    // A loose attribute named like a declaration, from createNode or cloneNode, is turned into a
    // real declaration. The attribute object itself stays loose, and nothing is reported as
    // replaced.
    if (!attr->ns && IsDeclName(name)) return SetAttributeText(name, tree::AttrValue(attr));
    // With a namespace the match is by local name and URI, so q:id replaces p:id if both prefixes
    // mean the same URI; linking both would give an element two equal attributes. Without a
    // namespace the written name decides.
    xmlAttrPtr old = attr->ns ? tree::FindAttrNs(node_, S(attr->name), S(attr->ns->href)) : tree::FindAttr(node_, name);
    owner->Touch();
    owner->Unfloat(an);
    if (old) {
      // The new attribute takes over the number of the one it replaces; without a predecessor it
      // gets the next one.
      attr->_private = old->_private;
      tree::Unlink(reinterpret_cast<xmlNodePtr>(old));
      owner->Float(reinterpret_cast<xmlNodePtr>(old));
    } else {
      attr->_private = reinterpret_cast<void*>(tree::NextSeq(owner->Doc()));
    }
    tree::LinkAttr(node_, attr);
    if (old && replaced) {
      CComPtr<IXMLDOMNode> node;
      HRESULT hr = owner->Wrap(reinterpret_cast<xmlNodePtr>(old), &node);
      if (FAILED(hr)) return hr;
      return node->QueryInterface(IID_IXMLDOMAttribute, reinterpret_cast<void**>(replaced));
    }
    return S_OK;
  });
}

// Collects the matching descendants in document order, a parent before its children, and leaves
// out the starting node itself. The comparison is with the name as written, so "item" does not
// match "p:item", while "*" matches each element. The recursion goes as deep as the elements are
// nested.
void CollectByTagName(xmlNodePtr parent, const std::string& name, std::vector<xmlNodePtr>* out) {
  for (xmlNodePtr c = parent->children; c; c = c->next) {
    if (c->type != XML_ELEMENT_NODE) continue;
    if (name == "*" || tree::QualifiedName(c) == name) out->push_back(c);
    CollectByTagName(c, name, out);
  }
}

HRESULT CElement::getElementsByTagName(BSTR name, IXMLDOMNodeList** result) {
  if (!result) return E_POINTER;
  *result = nullptr;
  return Guard([&] {
    std::vector<xmlNodePtr> found;
    CollectByTagName(node_, FromBstr(name), &found);
    return MakeList(owner, std::move(found), result);
  });
}

// ---- the document stream -------------------------------------------------------------------

// The document's IStream: reads the serialised document, loads what is
// written. A tear-off: its IUnknown is the document's.
class CDocumentStream final : public IStream {
 public:
  // The stream has its own reference count and keeps the document alive with one reference. Each
  // one has its own position and snapshot, so several streams of a document do not disturb each
  // other's reading.
  explicit CDocumentStream(CDomDocument* doc, uint64_t pos = 0) : doc_(doc), pos_(pos) { doc_->AddRef(); }
  ~CDocumentStream() {
    // Dropping the stream ends the writing: the text is loaded now, while the document is still
    // held. A later reader of the document then finds the new tree or the parse error.
    doc_->Flush();
    doc_->Release();
  }
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IStream || riid == IID_ISequentialStream) {
      *ppv = static_cast<IStream*>(this);
      AddRef();
      return S_OK;
    }
    // Other interfaces, IUnknown among them, are answered by the document, so a caller can get
    // from the stream back to the document it came from.
    return doc_->QueryInterface(riid, ppv);
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++refs_; }
  STDMETHODIMP_(ULONG) Release() override {
    ULONG n = --refs_;
    if (n == 0) delete this;
    return n;
  }
  STDMETHODIMP Read(void* pv, ULONG cb, ULONG* pcbRead) override {
    if (pcbRead) *pcbRead = 0;
    if (!pv && cb) return STG_E_INVALIDPOINTER;
    return Guard([&]() -> HRESULT {
      // The document is written out once, at the first read, and later reads continue in that same
      // text. Changes to the tree between two reads thus cannot mix two versions. A write, or a
      // seek to 0, drops the snapshot.
      if (!snapshot_) snapshot_ = std::make_unique<std::string>(doc_->SerializeFile());
      // A position behind the end gives no bytes. With a text of 100 bytes, two reads of 64 give
      // 64 bytes with S_OK and then 36 with S_FALSE.
      uint64_t avail = pos_ < snapshot_->size() ? snapshot_->size() - pos_ : 0;
      ULONG n = static_cast<ULONG>(std::min<uint64_t>(avail, cb));
      if (n) std::memcpy(pv, snapshot_->data() + pos_, n);
      pos_ += n;
      if (pcbRead) *pcbRead = n;
      return n < cb ? S_FALSE : S_OK;
    });
  }
  STDMETHODIMP Write(const void* pv, ULONG cb, ULONG* pcbWritten) override {
    if (pcbWritten) *pcbWritten = 0;
    if (!pv && cb) return STG_E_INVALIDPOINTER;
    if (pos_ + cb > kMaxDocumentBytes) return STG_E_MEDIUMFULL;
    return Guard([&]() -> HRESULT {
      // The bytes are only collected here, because a single piece is seldom a well-formed
      // document. A write therefore succeeds whatever the text is, and a parse error shows up
      // after the flush.
      doc_->WritePending(pos_, pv, cb);
      snapshot_.reset();
      pos_ += cb;
      if (pcbWritten) *pcbWritten = cb;
      return S_OK;
    });
  }
  STDMETHODIMP Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPos) override {
    return Guard([&]() -> HRESULT {
      // Loads what was written so far before the position changes. After a seek to 0 the next
      // write starts a new text and clears the collected bytes, so this is their last chance to be
      // read.
      doc_->Flush();
      int64_t base;
      switch (origin) {
        case STREAM_SEEK_SET: base = 0; break;
        case STREAM_SEEK_CUR: base = static_cast<int64_t>(pos_); break;
        case STREAM_SEEK_END: base = static_cast<int64_t>(Size()); break;
        default: return STG_E_INVALIDFUNCTION;
      }
      // From the end of a text of 100 bytes, a move of -10 gives 90. A target behind the end is
      // accepted, one before the start is refused, and the position then stays as it was.
      int64_t target = base + move.QuadPart;
      if (target < 0) return STG_E_INVALIDFUNCTION;
      pos_ = static_cast<uint64_t>(target);
      if (pos_ == 0) snapshot_.reset();  // a read from the start sees the document as it is now
      if (newPos) newPos->QuadPart = pos_;
      return S_OK;
    });
  }
  STDMETHODIMP SetSize(ULARGE_INTEGER) override { return S_OK; }
  STDMETHODIMP CopyTo(IStream* pstm, ULARGE_INTEGER cb, ULARGE_INTEGER* pcbRead, ULARGE_INTEGER* pcbWritten) override {
    if (pcbRead) pcbRead->QuadPart = 0;
    if (pcbWritten) pcbWritten->QuadPart = 0;
    if (!pstm) return STG_E_INVALIDPOINTER;
    uint64_t left = cb.QuadPart, read = 0, written = 0;
    char buffer[65536];
    HRESULT hr = S_OK;
    while (left > 0) {
      ULONG got = 0, put = 0;
      hr = Read(buffer, static_cast<ULONG>(std::min<uint64_t>(left, sizeof(buffer))), &got);
      // The end of the document shows as a read of 0 bytes; a short read before that is still
      // passed on. S_FALSE from the last read is turned into S_OK at the end, since reaching the
      // end early is no failure of a copy.
      if (FAILED(hr) || got == 0) break;
      read += got;
      hr = pstm->Write(buffer, got, &put);
      written += put;
      if (FAILED(hr)) break;
      left -= got;
    }
    if (pcbRead) pcbRead->QuadPart = read;
    if (pcbWritten) pcbWritten->QuadPart = written;
    return FAILED(hr) ? hr : S_OK;
  }
  STDMETHODIMP Commit(DWORD) override {
    return Guard([&] {
      // Loads the written text at once. Commit returns S_OK even if that text is not well formed;
      // the document's parse error tells of it.
      doc_->Flush();
      return S_OK;
    });
  }
  STDMETHODIMP Revert() override { return S_OK; }
  STDMETHODIMP LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }
  STDMETHODIMP UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }
  STDMETHODIMP Stat(STATSTG* stat, DWORD) override {
    if (!stat) return STG_E_INVALIDPOINTER;
    return Guard([&] {
      std::memset(stat, 0, sizeof(*stat));
      stat->type = STGTY_STREAM;
      stat->cbSize.QuadPart = Size();
      stat->grfMode = STGM_READWRITE;
      return S_OK;
    });
  }
  STDMETHODIMP Clone(IStream** out) override {
    if (!out) return STG_E_INVALIDPOINTER;
    *out = new (std::nothrow) CDocumentStream(doc_, pos_);
    return *out ? S_OK : E_OUTOFMEMORY;
  }

 private:
  uint64_t Size() {
    doc_->Flush();
    // Knowing the size means writing the document out. The text is kept as the snapshot, so a
    // following read need not do it again.
    if (!snapshot_) snapshot_ = std::make_unique<std::string>(doc_->SerializeFile());
    return snapshot_->size();
  }
  std::atomic<ULONG> refs_{1};
  CDomDocument* doc_;
  uint64_t pos_;
  std::unique_ptr<std::string> snapshot_;
};

// ---- the document --------------------------------------------------------------------------

CDomDocument::CDomDocument() {
  // These are plain pointers without a reference: the node is part of the document, and a
  // reference from the document on itself would keep the count from ever reaching 0.
  base_.owner = this;
  base_.doc = this;
  doc_ = tree::NewDocument();
  if (!doc_) throw std::bad_alloc();
  current_.doc = doc_;
}

CDomDocument::~CDomDocument() {
  // Freeing the trees is possible here because no holder can be left: each one has a reference on
  // the document, and the destructor runs only when the last is gone.
  FreeTree(current_);
  for (Tree& t : retired_) FreeTree(t);
  for (auto& p : otherProperties_) VariantClear(&p.second);
}

HRESULT CDomDocument::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (riid == kIidNodeImpl) {
    *ppv = static_cast<NodeBase*>(&base_);
  } else if (riid == kIidDocumentImpl) {
    *ppv = this;
  } else if (riid == IID_IUnknown || riid == IID_IDispatch || riid == IID_IXMLDOMNode ||
             riid == IID_IXMLDOMDocument || riid == IID_IXMLDOMDocument2) {
    *ppv = static_cast<IXMLDOMDocument2*>(this);
  } else if (riid == IID_IStream || riid == IID_ISequentialStream) {
    // Each request makes a new stream at position 0, which already carries the caller's reference
    // and has taken its own on the document. It must return here, as the AddRef at the end would
    // add a document reference nobody releases.
    auto* s = new (std::nothrow) CDocumentStream(this);
    if (!s) return E_OUTOFMEMORY;
    *ppv = static_cast<IStream*>(s);
    return S_OK;
  } else {
    return E_NOINTERFACE;
  }
  AddRef();
  return S_OK;
}

// Finds the tree a node belongs to, be it the current or a retired one, so that a node removed
// late is listed with the tree it must be freed with.
CDomDocument::Tree* CDomDocument::TreeOf(xmlNodePtr n) {
  if (n->doc == current_.doc) return &current_;
  for (Tree& t : retired_)
    if (t.doc == n->doc) return &t;
  return nullptr;
}

namespace {
// The floating roots of a list, each once.
void KeepFloatingRoots(std::vector<xmlNodePtr>& nodes) {
  // Nodes attached again are dropped here, as they are freed along with their parent. Sorting
  // brings equal pointers together so that unique can remove them; a root listed twice would
  // otherwise be freed twice.
  nodes.erase(std::remove_if(nodes.begin(), nodes.end(), [](xmlNodePtr n) { return n->parent != nullptr; }),
              nodes.end());
  std::sort(nodes.begin(), nodes.end());
  nodes.erase(std::unique(nodes.begin(), nodes.end()), nodes.end());
}
}  // namespace

void CDomDocument::Float(xmlNodePtr n) {
  Tree* t = TreeOf(n);
  if (!t) return;
  t->floating.push_back(n);
  if (t->floating.size() >= t->compactAt) {
    KeepFloatingRoots(t->floating);
    // The next weeding waits until the list has doubled, which keeps the cost per removed node
    // small. If 40 roots are left the limit becomes 80, and with 10 it stays at 64.
    t->compactAt = std::max<size_t>(64, 2 * t->floating.size());
  }
}

// Attaching a node needs no bookkeeping: a listed node with a parent is
// not freed on its own, and detaching it again lists it again.
void CDomDocument::Unfloat(xmlNodePtr) {}

void CDomDocument::FreeTree(Tree& t) {
  // Every listed node is alive until here, so the roots are found before
  // any is freed.
  KeepFloatingRoots(t.floating);
  // The floating nodes go before the document, because xmlFreeNode looks into the node's document
  // for the dictionary that may own its strings.
  for (xmlNodePtr n : t.floating) xmlFreeNode(n);
  t.floating.clear();
  tree::FreeDocument(t.doc);
  t.doc = nullptr;
}

// Takes ownership of fresh and makes it the current tree. With no holders the old tree is freed at
// once; otherwise it is put aside with its floating list, so that existing node objects keep
// working on it until the document goes.
void CDomDocument::ReplaceTree(xmlDocPtr fresh) {
  Touch();
  if (holders_ == 0) {
    FreeTree(current_);
  } else {
    retired_.push_back(std::move(current_));
  }
  current_ = Tree{};
  current_.doc = doc_ = fresh;
}

void CDomDocument::WritePending(uint64_t pos, const void* data, size_t size) {
  Touch();
  // A write at 0 starts over, so nothing of a longer earlier text is left behind the new one.
  if (pos == 0) pending_.clear();
  // Grows the text but does not shrink it: with 10 bytes present, 5 bytes written at position 8
  // give 13. A gap left by a seek behind the end is filled with NUL bytes.
  if (pending_.size() < pos + size) pending_.resize(pos + size);
  std::memcpy(&pending_[pos], data, size);
  pendingDirty_ = true;
}

// Loads the text collected from the stream, if there is new text. The result is not returned, as
// the callers only want the tree: after a parse failure that is an empty document, and error_
// holds the reason.
void CDomDocument::Flush() {
  if (!pendingDirty_ || flushing_) return;
  flushing_ = true;
  // Cleared before the load, so that the same text is not parsed again at the next use of the
  // tree, whether or not it was well formed.
  pendingDirty_ = false;
  VARIANT_BOOL ok;
  LoadBytes(pending_.data(), pending_.size(), false, &ok);
  flushing_ = false;
}

// Parses the bytes and replaces the tree. A document that cannot be parsed is no failure of the
// call: the result is S_FALSE, *ok is VARIANT_FALSE, the document is empty and error_ has the
// position and reason. With ignoreEncoding the encoding named in the text is passed over.
HRESULT CDomDocument::LoadBytes(const void* data, size_t size, bool ignoreEncoding, VARIANT_BOOL* ok) {
  *ok = VARIANT_FALSE;
  tree::ParseError pe;
  xmlDocPtr parsed = nullptr;
  if (size > kMaxDocumentBytes) {
    pe.code = 1;
    pe.reason = "the document is too large";
  } else {
    parsed = tree::Parse(data, size, preserve_, ignoreEncoding, &pe);
  }
  if (!parsed) {
    // The empty tree is made before the old one is given up, so a lack of memory leaves the
    // document with its previous content.
    xmlDocPtr empty = tree::NewDocument();
    if (!empty) return E_OUTOFMEMORY;
    ReplaceTree(empty);
    error_ = ErrorInfo{XML_E_PARSE_FAILED, pe.reason, pe.line, pe.column};
    return S_FALSE;
  }
  ReplaceTree(parsed);
  error_ = ErrorInfo{};
  *ok = VARIANT_TRUE;
  return S_OK;
}

HRESULT CDomDocument::LoadTreeOf(CDomDocument* other, VARIANT_BOOL* ok) {
  *ok = VARIANT_FALSE;
  // The copy is complete before the own tree is replaced, so this also works when other is this
  // document. Where no copy is given, the same holds for the serialised text.
  if (xmlDocPtr copy = tree::CopyDocument(other->Doc(), preserve_, kMaxDocumentBytes)) {
    ReplaceTree(copy);
    error_ = ErrorInfo{};
    *ok = VARIANT_TRUE;
    return S_OK;
  }
  std::string bytes = other->SerializeFile();
  return LoadBytes(bytes.data(), bytes.size(), false, ok);
}

const std::string* CDomDocument::NamespaceArg(BSTR uri) {
  static const std::string kNone;
  size_t n = uri ? SysStringLen(uri) : 0;
  // A null and an empty URI both mean "no namespace" and are valid, so they give an empty string
  // and not null.
  if (n == 0) return &kNone;
  for (const UriArg& u : uris_)
    if (u.utf16.size() == n && std::memcmp(uri, u.utf16.data(), n * sizeof(char16_t)) == 0)
      return u.valid ? &u.utf8 : nullptr;
  // The returned pointer leads into this ring and is good until its entry is reused, four
  // different new URIs later at the latest. Callers use it within one call. Invalid URIs are kept
  // too, so that they are refused again without a second check.
  UriArg& u = uris_[nextUri_];
  nextUri_ = (nextUri_ + 1) % std::size(uris_);
  u.utf16.assign(uri, n);
  u.utf8 = ToUtf8(uri, n);
  u.valid = tree::IsXmlChars(u.utf8);
  return u.valid ? &u.utf8 : nullptr;
}

// Makes a node object of the class that fits the node. A new object is made on each call, so two
// objects for the same node are different COM objects and their pointers cannot be compared to see
// whether the nodes are equal. It may throw for lack of memory, so call it inside a Guard.
HRESULT CDomDocument::Wrap(xmlNodePtr n, IXMLDOMNode** out) {
  *out = nullptr;
  if (!n) return S_FALSE;
  IXMLDOMNode* obj = nullptr;
  switch (n->type) {
    case XML_ELEMENT_NODE: obj = new CElement(this, n); break;
    case XML_ATTRIBUTE_NODE: obj = new CAttribute(this, n); break;
    case XML_TEXT_NODE: obj = new CCharacterData<IXMLDOMText>(this, n); break;
    case XML_CDATA_SECTION_NODE: obj = new CCharacterData<IXMLDOMCDATASection>(this, n); break;
    case XML_COMMENT_NODE: obj = new CCharacterData<IXMLDOMComment>(this, n); break;
    case XML_PI_NODE: obj = new CProcessingInstruction(this, n); break;
    case XML_DOCUMENT_NODE:
      // The document node is represented by the document object itself. That of a retired tree has
      // no object any more and gives S_FALSE.
      if (reinterpret_cast<xmlDocPtr>(n) != doc_) return S_FALSE;
      AddRef();
      obj = this;
      break;
    default: return S_FALSE;
  }
  *out = obj;
  return S_OK;
}

HRESULT CDomDocument::WrapDecl(xmlNodePtr element, xmlNsPtr decl, IXMLDOMNode** out) {
  *out = new CAttribute(this, element, decl);
  return S_OK;
}

// The document's node behaviour is a node object over the document node that
// is made for each call; it holds no reference that outlives the call.
class CDocumentNodeView final : public CNode<IXMLDOMNode> {
 public:
  // The node is not known yet while the base class is being built, so null is passed and Refresh
  // fills it in.
  explicit CDocumentNodeView(CDomDocument* doc) : CNode(doc, nullptr) {}
  xmlNodePtr Node() override { return reinterpret_cast<xmlNodePtr>(owner->Doc()); }
  // node_ is read by some methods directly; keep it current.
  void Refresh() { node_ = Node(); }
};

template <class F>
HRESULT WithDocNode(CDomDocument* doc, F&& f) {
  return Guard([&]() -> HRESULT {
    // This must happen before the view is made: the view counts as a holder, and a load while it
    // exists would retire the old tree instead of freeing it.
    doc->Doc();  // loads text written to the document's stream first
    CComPtr<CDocumentNodeView> view;
    // Attach takes over the reference the new object starts with, so the view goes away when the
    // call ends, also when f throws.
    view.Attach(new CDocumentNodeView(doc));
    view->Refresh();
    return f(view.p);
  });
}

HRESULT CDomDocument::get_nodeName(BSTR* name) { return WithDocNode(this, [&](auto* v) { return v->get_nodeName(name); }); }
HRESULT CDomDocument::get_nodeValue(VARIANT* value) { return WithDocNode(this, [&](auto* v) { return v->get_nodeValue(value); }); }
// A document has neither a value nor text that could be set; put_text refuses in the same way.
HRESULT CDomDocument::put_nodeValue(VARIANT) { return E_FAIL; }
HRESULT CDomDocument::get_nodeType(DOMNodeType* type) {
  if (!type) return E_POINTER;
  *type = NODE_DOCUMENT;
  return S_OK;
}
HRESULT CDomDocument::get_parentNode(IXMLDOMNode** parent) {
  if (!parent) return E_POINTER;
  *parent = nullptr;
  return S_FALSE;
}
HRESULT CDomDocument::get_childNodes(IXMLDOMNodeList** c) { return WithDocNode(this, [&](auto* v) { return v->get_childNodes(c); }); }
HRESULT CDomDocument::get_firstChild(IXMLDOMNode** c) { return WithDocNode(this, [&](auto* v) { return v->get_firstChild(c); }); }
HRESULT CDomDocument::get_lastChild(IXMLDOMNode** c) { return WithDocNode(this, [&](auto* v) { return v->get_lastChild(c); }); }
HRESULT CDomDocument::get_previousSibling(IXMLDOMNode** s) {
  if (!s) return E_POINTER;
  *s = nullptr;
  return S_FALSE;
}
HRESULT CDomDocument::get_nextSibling(IXMLDOMNode** s) { return get_previousSibling(s); }
HRESULT CDomDocument::get_attributes(IXMLDOMNamedNodeMap** a) {
  if (!a) return E_POINTER;
  *a = nullptr;
  return S_FALSE;
}
HRESULT CDomDocument::insertBefore(IXMLDOMNode* n, VARIANT r, IXMLDOMNode** o) {
  return WithDocNode(this, [&](auto* v) { return v->insertBefore(n, r, o); });
}
HRESULT CDomDocument::removeChild(IXMLDOMNode* c, IXMLDOMNode** o) { return WithDocNode(this, [&](auto* v) { return v->removeChild(c, o); }); }
HRESULT CDomDocument::appendChild(IXMLDOMNode* n, IXMLDOMNode** o) { return WithDocNode(this, [&](auto* v) { return v->appendChild(n, o); }); }
HRESULT CDomDocument::hasChildNodes(VARIANT_BOOL* h) { return WithDocNode(this, [&](auto* v) { return v->hasChildNodes(h); }); }
HRESULT CDomDocument::get_ownerDocument(IXMLDOMDocument** d) {
  if (!d) return E_POINTER;
  *d = nullptr;
  return S_FALSE;
}
// Only nodes can be cloned. To copy a whole document, load it into another one or save it to one.
HRESULT CDomDocument::cloneNode(VARIANT_BOOL, IXMLDOMNode** c) {
  if (!c) return E_POINTER;
  *c = nullptr;
  return E_NOTIMPL;
}
HRESULT CDomDocument::get_text(BSTR* t) { return WithDocNode(this, [&](auto* v) { return v->get_text(t); }); }
HRESULT CDomDocument::put_text(BSTR) { return E_FAIL; }
HRESULT CDomDocument::get_xml(BSTR* x) { return WithDocNode(this, [&](auto* v) { return v->get_xml(x); }); }
HRESULT CDomDocument::selectNodes(BSTR e, IXMLDOMNodeList** r) { return WithDocNode(this, [&](auto* v) { return v->selectNodes(e, r); }); }
HRESULT CDomDocument::selectSingleNode(BSTR e, IXMLDOMNode** r) {
  return WithDocNode(this, [&](auto* v) { return v->selectSingleNode(e, r); });
}
HRESULT CDomDocument::get_namespaceURI(BSTR* u) { return WithDocNode(this, [&](auto* v) { return v->get_namespaceURI(u); }); }
HRESULT CDomDocument::get_prefix(BSTR* p) { return WithDocNode(this, [&](auto* v) { return v->get_prefix(p); }); }
HRESULT CDomDocument::get_baseName(BSTR* n) { return WithDocNode(this, [&](auto* v) { return v->get_baseName(n); }); }

HRESULT CDomDocument::get_documentElement(IXMLDOMElement** element) {
  if (!element) return E_POINTER;
  *element = nullptr;
  return Guard([&]() -> HRESULT {
    xmlNodePtr root = xmlDocGetRootElement(Doc());
    if (!root) return S_FALSE;
    CComPtr<IXMLDOMNode> node;
    HRESULT hr = Wrap(root, &node);
    if (FAILED(hr)) return hr;
    return node->QueryInterface(IID_IXMLDOMElement, reinterpret_cast<void**>(element));
  });
}

HRESULT CDomDocument::putref_documentElement(IXMLDOMElement* element) {
  return Guard([&]() -> HRESULT {
    NodeBase* eb = ImplOf(element);
    if (!eb || eb->decl || eb->Node()->type != XML_ELEMENT_NODE || !IsCurrent(eb->Node())) return E_INVALIDARG;
    xmlNodePtr root = xmlDocGetRootElement(Doc());
    xmlNodePtr el = eb->Node();
    if (root == el) return S_OK;
    // Refuses an element that contains the present root, since moving it would make a cycle.
    if (tree::IsAncestorOrSelf(el, root)) return E_FAIL;
    Touch();
    // The element may come from inside the old root. It is taken out first, so it does not leave
    // the document together with the old root.
    if (el->parent) tree::Unlink(el); else Unfloat(el);
    if (root) {
      // The new element is put in front of the old one before that is removed. Comments and
      // instructions before and after the document element thus keep their places around it.
      tree::InsertChild(reinterpret_cast<xmlNodePtr>(doc_), el, root);
      tree::Unlink(root);
      Float(root);
    } else {
      tree::InsertChild(reinterpret_cast<xmlNodePtr>(doc_), el, nullptr);
    }
    return S_OK;
  });
}

HRESULT CDomDocument::createElement(BSTR tagName, IXMLDOMElement** element) {
  if (!element) return E_POINTER;
  *element = nullptr;
  return Guard([&]() -> HRESULT {
    std::string name = FromBstr(tagName);
    if (!tree::IsQName(name)) return E_INVALIDARG;
    // No namespace is looked up here: a name such as "p:item" is stored whole, without a
    // namespace. To make an element in a namespace, use createNode with its URI.
    xmlNodePtr el = xmlNewDocNode(Doc(), nullptr, X(name.c_str()), nullptr);
    if (!el) return E_OUTOFMEMORY;
    // A new node has no parent, so it is listed as floating straight away. If the caller never
    // inserts it, or making the object below throws, it is freed with the document.
    Float(el);
    *element = new CElement(this, el);
    return S_OK;
  });
}

HRESULT CDomDocument::createTextNode(BSTR data, IXMLDOMText** text) {
  if (!text) return E_POINTER;
  *text = nullptr;
  return Guard([&]() -> HRESULT {
    std::string t = FromBstr(data);
    if (!tree::IsXmlChars(t)) return E_INVALIDARG;
    xmlNodePtr n = xmlNewDocText(Doc(), X(t.c_str()));
    if (!n) return E_OUTOFMEMORY;
    Float(n);
    *text = new CCharacterData<IXMLDOMText>(this, n);
    return S_OK;
  });
}

HRESULT CDomDocument::createProcessingInstruction(BSTR target, BSTR data, IXMLDOMProcessingInstruction** pi) {
  if (!pi) return E_POINTER;
  *pi = nullptr;
  return Guard([&]() -> HRESULT {
    std::string t = FromBstr(target), d = FromBstr(data);
    // "?>" inside the data would end the instruction when written out. The target must be a name
    // without a colon.
    if (!tree::IsNCName(t) || !tree::IsXmlChars(d) || d.find("?>") != std::string::npos) return E_INVALIDARG;
    xmlNodePtr n = xmlNewDocPI(Doc(), X(t.c_str()), X(d.c_str()));
    if (!n) return E_OUTOFMEMORY;
    Float(n);
    *pi = new CProcessingInstruction(this, n);
    return S_OK;
  });
}

HRESULT CDomDocument::createAttribute(BSTR name, IXMLDOMAttribute** attribute) {
  if (!attribute) return E_POINTER;
  *attribute = nullptr;
  return Guard([&]() -> HRESULT {
    VARIANT type;
    VariantInit(&type);
    type.vt = VT_I4;
    type.lVal = NODE_ATTRIBUTE;
    CComPtr<IXMLDOMNode> node;
    // Goes through createNode with no URI, so both ways of making an attribute follow the same
    // rules for names.
    HRESULT hr = createNode(type, name, nullptr, &node);
    if (FAILED(hr)) return hr;
    return node->QueryInterface(IID_IXMLDOMAttribute, reinterpret_cast<void**>(attribute));
  });
}

HRESULT CDomDocument::getElementsByTagName(BSTR name, IXMLDOMNodeList** result) {
  if (!result) return E_POINTER;
  *result = nullptr;
  return Guard([&] {
    std::vector<xmlNodePtr> found;
    // The walk starts at the document node, so the document element itself can match, unlike in
    // the element's method, which looks at descendants only.
    CollectByTagName(reinterpret_cast<xmlNodePtr>(Doc()), FromBstr(name), &found);
    return MakeList(this, std::move(found), result);
  });
}

HRESULT CDomDocument::createNode(VARIANT type, BSTR name, BSTR namespaceURI, IXMLDOMNode** node) {
  if (!node) return E_POINTER;
  *node = nullptr;
  return Guard([&]() -> HRESULT {
    LONG kind = 0;
    if (type.vt == VT_BSTR) {
      static const std::pair<const char*, LONG> kNames[] = {
          {"element", NODE_ELEMENT}, {"attribute", NODE_ATTRIBUTE}, {"text", NODE_TEXT},
          {"cdatasection", NODE_CDATA_SECTION}, {"processinginstruction", NODE_PROCESSING_INSTRUCTION},
          {"comment", NODE_COMMENT}};
      // The names must match exactly and in lower case. An unknown name leaves kind at 0, which no
      // case accepts, and so ends as E_INVALIDARG.
      std::string t = FromBstr(type.bstrVal);
      for (const auto& e : kNames)
        if (t == e.first) kind = e.second;
    } else if (type.vt == VT_I4) {
      kind = type.lVal;
    } else {
      VARIANT n;
      VariantInit(&n);
      if (FAILED(VariantChangeType(&n, &type, 0, VT_I4))) return E_INVALIDARG;
      kind = n.lVal;
    }
    Utf8Arg qnameArg = ArgOf(name);
    std::string_view qname = qnameArg.view();
    xmlDocPtr doc = Doc();
    xmlNodePtr made = nullptr;
    switch (kind) {
      case NODE_ELEMENT:
      case NODE_ATTRIBUTE: {
        bool decl = kind == NODE_ATTRIBUTE && IsDeclName(qname);
        const std::string* uriText = NamespaceArg(namespaceURI);
        if (!tree::IsQName(qname) || !uriText) return E_INVALIDARG;
        std::string_view uri = *uriText;
        size_t colon = qname.find(':');
        std::string_view prefix = colon == std::string_view::npos ? std::string_view() : qname.substr(0, colon);
        // Points behind the colon in the same buffer, so the local name has the terminating NUL of
        // the whole text.
        const char* local = colon == std::string_view::npos ? qnameArg.c_str() : qnameArg.c_str() + colon + 1;
        if (prefix == "xml") uri = "http://www.w3.org/XML/1998/namespace";
        // "p:item" with the URI "urn:x" is stored as "item" in a namespace with the prefix p.
        // Without a URI the whole "p:item" is the name. An attribute named like a declaration
        // keeps its whole name whatever URI is given, so that setAttributeNode can recognise it.
        bool namespaced = !uri.empty() && !decl;
        xmlNsPtr ns = namespaced ? tree::PooledNs(doc, prefix, uri) : nullptr;
        if (namespaced && !ns) return E_OUTOFMEMORY;
        const char* n = namespaced ? local : qnameArg.c_str();
        if (kind == NODE_ELEMENT) {
          made = xmlNewDocNode(doc, ns, X(n), nullptr);
        } else {
          xmlAttrPtr a = xmlNewDocProp(doc, X(n), nullptr);
          if (a) {
            // xmlNewDocProp takes no namespace, so it is put in afterwards.
            a->ns = ns;
            tree::SetAttrValue(a, "");
          }
          made = reinterpret_cast<xmlNodePtr>(a);
        }
        break;
      }
      case NODE_TEXT: made = xmlNewDocText(doc, X("")); break;
      case NODE_CDATA_SECTION: made = xmlNewCDataBlock(doc, X(""), 0); break;
      case NODE_COMMENT: made = xmlNewDocComment(doc, X("")); break;
      case NODE_PROCESSING_INSTRUCTION:
        if (!tree::IsNCName(qname)) return E_INVALIDARG;
        made = xmlNewDocPI(doc, X(qnameArg.c_str()), nullptr);
        break;
      default: return E_INVALIDARG;
    }
    if (!made) return E_OUTOFMEMORY;
    Float(made);
    return Wrap(made, node);
  });
}

HRESULT CDomDocument::get_parseError(IXMLDOMParseError** error) {
  if (!error) return E_POINTER;
  *error = new (std::nothrow) CParseError(error_);
  return *error ? S_OK : E_OUTOFMEMORY;
}

namespace {
HRESULT GetFlag(bool v, VARIANT_BOOL* out) {
  if (!out) return E_POINTER;
  *out = v ? VARIANT_TRUE : VARIANT_FALSE;
  return S_OK;
}
}  // namespace

HRESULT CDomDocument::get_async(VARIANT_BOOL* v) { return GetFlag(async_, v); }
HRESULT CDomDocument::put_async(VARIANT_BOOL v) {
  async_ = v != VARIANT_FALSE;
  return S_OK;
}
HRESULT CDomDocument::get_validateOnParse(VARIANT_BOOL* v) { return GetFlag(validate_, v); }
HRESULT CDomDocument::put_validateOnParse(VARIANT_BOOL v) {
  validate_ = v != VARIANT_FALSE;
  return S_OK;
}
HRESULT CDomDocument::get_resolveExternals(VARIANT_BOOL* v) { return GetFlag(resolve_, v); }
HRESULT CDomDocument::put_resolveExternals(VARIANT_BOOL v) {
  resolve_ = v != VARIANT_FALSE;
  return S_OK;
}
HRESULT CDomDocument::get_preserveWhiteSpace(VARIANT_BOOL* v) { return GetFlag(preserve_, v); }
HRESULT CDomDocument::put_preserveWhiteSpace(VARIANT_BOOL v) {
  // Affects later loads and, at once, whether the text of elements and of the document is trimmed.
  // A tree already loaded is not parsed again, so white space dropped at that time does not come
  // back.
  preserve_ = v != VARIANT_FALSE;
  return S_OK;
}

namespace {

// Reads a whole stream; S_OK with the bytes, or the stream's failure.
HRESULT ReadAll(ISequentialStream* s, std::string* out) {
  char buffer[65536];
  while (true) {
    ULONG got = 0;
    HRESULT hr = s->Read(buffer, sizeof(buffer), &got);
    if (FAILED(hr)) return hr;
    // A stream that claims more bytes than it was asked for would make append read behind the
    // buffer.
    if (got > sizeof(buffer)) return E_UNEXPECTED;
    out->append(buffer, got);
    if (out->size() > kMaxDocumentBytes) return S_OK;  // the load reports it as too large
    // Both an empty read and a success code other than S_OK, such as S_FALSE after the last piece,
    // mean the end. The bytes delivered with S_FALSE have been added by then.
    if (got == 0 || hr != S_OK) return S_OK;
  }
}

HRESULT WriteAll(ISequentialStream* s, const std::string& bytes) {
  size_t at = 0;
  while (at < bytes.size()) {
    ULONG put = 0;
    ULONG chunk = static_cast<ULONG>(std::min<size_t>(bytes.size() - at, 1u << 20));
    HRESULT hr = s->Write(bytes.data() + at, chunk, &put);
    if (FAILED(hr)) return hr;
    // A write may take less than it was offered, and the loop goes on from there. No progress at
    // all, with a success code, would make it run for ever, so that counts as a write fault.
    if (put == 0 || put > chunk) return STG_E_WRITEFAULT;
    at += put;
  }
  return S_OK;
}

// Gets the object out of an interface variant, given directly or by reference, as scripting
// callers do. The pointer is borrowed from the variant without a reference. Null means another
// type or an empty variant.
IUnknown* UnknownOf(const VARIANT& v) {
  VARTYPE t = v.vt & ~VT_BYREF;
  if (t != VT_UNKNOWN && t != VT_DISPATCH) return nullptr;
  if (v.vt & VT_BYREF) return v.byref ? *static_cast<IUnknown**>(v.byref) : nullptr;
  return v.punkVal;
}

}  // namespace

HRESULT CDomDocument::load(VARIANT source, VARIANT_BOOL* isSuccessful) {
  VARIANT_BOOL ok = VARIANT_FALSE;
  HRESULT hr = Guard([&]() -> HRESULT {
    // A load supersedes whatever was written to the document's stream and not parsed yet. Left in
    // place, that text would replace the loaded tree at the next call to Doc().
    pending_.clear();
    pendingDirty_ = false;
    IUnknown* unk = UnknownOf(source);
    if (!unk) {
      if ((source.vt & VT_TYPEMASK) == VT_BSTR) {
        ReplaceTree(tree::NewDocument());
        // A string would be a file name or URL. The document is emptied and the parse error tells
        // the reason, while the call itself gives S_FALSE as for a text that cannot be parsed.
        error_ = ErrorInfo{XML_E_PARSE_FAILED, "loading from a file or URL is not supported", 0, 0};
        return S_FALSE;
      }
      return E_INVALIDARG;
    }
    void* impl = nullptr;
    // Our own documents also answer IStream, so this question has to come before the one for a
    // stream; it allows the tree to be copied without writing and parsing the text.
    if (SUCCEEDED(unk->QueryInterface(kIidDocumentImpl, &impl)) && impl) {
      CComPtr<IUnknown> hold;
      // Takes over the reference that QueryInterface added, so it is released on each way out of
      // the function.
      hold.Attach(static_cast<IXMLDOMDocument2*>(static_cast<CDomDocument*>(impl)));
      return LoadTreeOf(static_cast<CDomDocument*>(impl), &ok);
    }
    std::string bytes;
    CComPtr<ISequentialStream> stream;
    if (FAILED(unk->QueryInterface(IID_IStream, reinterpret_cast<void**>(&stream))) &&
        FAILED(unk->QueryInterface(IID_ISequentialStream, reinterpret_cast<void**>(&stream))))
      return E_INVALIDARG;
    HRESULT read = ReadAll(stream, &bytes);
    if (FAILED(read)) {
      ReplaceTree(tree::NewDocument());
      error_ = ErrorInfo{XML_E_PARSE_FAILED, "the stream could not be read", 0, 0};
      // The document is left empty with the reason set, and the caller gets the stream's own
      // HRESULT instead of S_FALSE.
      return read;
    }
    return LoadBytes(bytes.data(), bytes.size(), false, &ok);
  });
  // Written on every path, failures and exceptions included: ok lives outside the Guard and is
  // VARIANT_FALSE until a load has succeeded.
  if (isSuccessful) *isSuccessful = ok;
  return hr;
}

HRESULT CDomDocument::loadXML(BSTR xml, VARIANT_BOOL* isSuccessful) {
  VARIANT_BOOL ok = VARIANT_FALSE;
  HRESULT hr = Guard([&] {
    pending_.clear();
    pendingDirty_ = false;
    std::string bytes = FromBstr(xml);
    // The text has just been converted from UTF-16 to UTF-8, so an encoding named in its XML
    // declaration no longer describes these bytes and must be ignored.
    return LoadBytes(bytes.data(), bytes.size(), true, &ok);
  });
  if (isSuccessful) *isSuccessful = ok;
  return hr;
}

HRESULT CDomDocument::save(VARIANT destination) {
  return Guard([&]() -> HRESULT {
    IUnknown* unk = UnknownOf(destination);
    if (!unk) return E_INVALIDARG;
    void* impl = nullptr;
    if (SUCCEEDED(unk->QueryInterface(kIidDocumentImpl, &impl)) && impl) {
      auto* other = static_cast<CDomDocument*>(impl);
      CComPtr<IUnknown> hold;
      hold.Attach(static_cast<IXMLDOMDocument2*>(other));
      // This also matters when a document is saved to itself: the text is then loaded before the
      // lines below discard it.
      Doc();  // text written to this document's stream is loaded before the other's is dropped
      VARIANT_BOOL ok;
      other->pending_.clear();
      other->pendingDirty_ = false;
      HRESULT hr = other->LoadTreeOf(this, &ok);
      // LoadTreeOf reports an unreadable text as S_FALSE, which counts as success in COM. A save
      // that did not deliver the document has to fail, so that case becomes E_FAIL.
      return ok ? S_OK : (FAILED(hr) ? hr : E_FAIL);
    }
    // The whole text is made before the destination is asked for its stream or written to, so a
    // failure in serialising does not leave a partly written destination.
    std::string bytes = SerializeFile();
    CComPtr<ISequentialStream> stream;
    if (FAILED(unk->QueryInterface(IID_IStream, reinterpret_cast<void**>(&stream))) &&
        FAILED(unk->QueryInterface(IID_ISequentialStream, reinterpret_cast<void**>(&stream))))
      return E_INVALIDARG;
    return WriteAll(stream, bytes);
  });
}

namespace {
// Names that setProperty accepts and getProperty gives back without any effect on loading or
// selecting. Names outside this list and the two selection properties are refused with
// E_INVALIDARG.
const char* const kKnownProperties[] = {"ProhibitDTD", "NewParser", "ResolveExternals", "AllowDocumentFunction",
                                        "AllowXsltScript", "MaxElementDepth", "MaxXMLSize", "ServerHTTPRequest",
                                        "UseInlineSchema", "ValidateOnParse", "MultipleErrorMessages"};
}

HRESULT CDomDocument::setProperty(BSTR name, VARIANT value) {
  return Guard([&]() -> HRESULT {
    std::string n = FromBstr(name);
    if (n == "SelectionLanguage") {
      std::string v;
      if (value.vt != VT_BSTR) return E_INVALIDARG;
      v = FromBstr(value.bstrVal);
      if (v != "XPath") return E_FAIL;
      selectionLanguage_ = v;
      return S_OK;
    }
    if (n == "SelectionNamespaces") {
      if (value.vt != VT_BSTR) return E_INVALIDARG;
      std::string v = FromBstr(value.bstrVal);
      std::vector<tree::NsBinding> list;
      // Parsed into a local list first, so that a malformed text leaves the bindings in use as
      // they were. The text is kept beside the parsed list only to be returned by getProperty.
      if (!tree::ParseSelectionNamespaces(v, &list)) return E_FAIL;
      selectionNsText_ = v;
      selectionNs_ = std::move(list);
      return S_OK;
    }
    for (const char* known : kKnownProperties) {
      if (n != known) continue;
      for (auto& p : otherProperties_) {
        // A second setting of the same name overwrites the first. VariantCopy clears the old value
        // itself and makes a copy the document owns.
        if (p.first == n) return VariantCopy(&p.second, &value);
      }
      VARIANT copy;
      VariantInit(&copy);
      HRESULT hr = VariantCopy(&copy, &value);
      if (FAILED(hr)) return hr;
      otherProperties_.push_back({n, copy});
      return S_OK;
    }
    return E_INVALIDARG;
  });
}

HRESULT CDomDocument::getProperty(BSTR name, VARIANT* value) {
  if (!value) return E_POINTER;
  VariantInit(value);
  return Guard([&]() -> HRESULT {
    std::string n = FromBstr(name);
    const std::string* text = n == "SelectionLanguage" ? &selectionLanguage_
                              : n == "SelectionNamespaces" ? &selectionNsText_ : nullptr;
    if (text) {
      // As elsewhere, vt stays VT_EMPTY until the string exists, so the variant can be cleared
      // after a failure.
      HRESULT hr = OutBstr(*text, &value->bstrVal);
      if (SUCCEEDED(hr)) value->vt = VT_BSTR;
      return hr;
    }
    for (auto& p : otherProperties_)
      if (p.first == n) return VariantCopy(value, &p.second);
    for (const char* known : kKnownProperties)
      if (n == known) return S_OK;  // never set: empty
    return E_INVALIDARG;
  });
}

// ---- class object ----------------------------------------------------------------------

CBuiltinFactory<CDomDocument> g_factory;

HRESULT GetDocumentClassObject(REFCLSID clsid, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  // Both class ids lead to the same factory and so to the same class of document.
  if (clsid != CLSID_DOMDocument60 && clsid != CLSID_DOMDocument) return CLASS_E_CLASSNOTAVAILABLE;
  return g_factory.QueryInterface(riid, ppv);
}

// Registers the two class ids while the static objects are initialised. g_factory is defined above
// in the same source and so is initialised first.
[[maybe_unused]] const bool g_registered = [] {
  QvRegisterBuiltinClass(CLSID_DOMDocument60, GetDocumentClassObject);
  QvRegisterBuiltinClass(CLSID_DOMDocument, GetDocumentClassObject);
  return true;
}();

}  // namespace

}  // namespace qv::msxml

// Gives a borrowed view of the current tree, with pending stream text loaded, or null if the
// document is null or not ours. The reference taken for the question is given back, so the caller
// must keep its own. The pointer must not be used after the document was loaded anew, since the
// old tree may be freed then.
const _xmlDoc* QvDomDocumentTree(IXMLDOMDocument* document) {
  void* impl = nullptr;
  if (!document || FAILED(document->QueryInterface(qv::msxml::kIidDocumentImpl, &impl)) || !impl) return nullptr;
  auto* doc = static_cast<qv::msxml::CDomDocument*>(impl);
  const _xmlDoc* tree = doc->Doc();
  doc->Release();
  return tree;
}

// Returns 0 for null and for foreign documents, a number no real stamp has, as the stamps start at
// 1. Two equal stamps other than 0 mean the content has not changed in between, which makes them
// fit as a key for results derived from the tree.
uint64_t QvDomDocumentStamp(IXMLDOMDocument* document) {
  void* impl = nullptr;
  if (!document || FAILED(document->QueryInterface(qv::msxml::kIidDocumentImpl, &impl)) || !impl) return 0;
  auto* doc = static_cast<qv::msxml::CDomDocument*>(impl);
  uint64_t stamp = doc->Stamp();
  doc->Release();
  return stamp;
}
