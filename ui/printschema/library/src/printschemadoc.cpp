/*
 * Wraps the MSXML document of a print ticket or print capabilities: it finds the namespace
 * prefixes the root declares, reads options and values, and removes and builds elements. The
 * constructor must settle the prefixes first, because the queries and element names are put
 * together from them. Scopes, kept on a stack per thread, let wrappers of one document share those
 * prefixes, the root's attributes, an element index and template elements. Structured queries are
 * answered from the index when a scope offers one and by XPath otherwise, with both ways meant to
 * give the same result. Changes are reported to the scope so that it does not answer from an
 * outdated index. Builders hand back elements that are not yet in the document, for the caller to
 * append.
 */
#include "printschema/printschemadoc.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Indexed by the constraint argument of CreateOption, so the order must stay that of the
// constraint constants. Index 2, for example, gives AdminSettings, written behind the keyword
// prefix.
const char16_t* const kConstraintNames[] = {u"None", u"PrintTicketSettings", u"AdminSettings", u"DeviceSettings"};

// Null and a zero-length string count the same, so callers need one test for a missing argument.
bool IsEmpty(LPCWSTR text) { return text == nullptr || text[0] == 0; }

// The framework elements the removals find by their name.
bool IsRemovable(LPCWSTR local) {
  // This list must cover the kinds whose removal asks NeverWritten first. A kind missing here
  // would be created without its name being noted, and its removal would then be skipped although
  // the element exists.
  return CXDString::Compare(local, u"Feature") == 0 || CXDString::Compare(local, u"Property") == 0 ||
         CXDString::Compare(local, u"ParameterInit") == 0;
}

// Frees what *out held and stores a copy of text.
HRESULT StoreBstr(BSTR* out, LPCWSTR text) {
  // The copy is made before the old string is freed, so text may point into *out, as it does in
  // StripKeywordPrefix. If memory runs out, *out keeps its old string. Null is stored as an empty
  // string.
  BSTR copy = SysAllocString(text != nullptr ? text : u"");
  if (copy == nullptr) return E_OUTOFMEMORY;
  SysFreeString(*out);
  *out = copy;
  return S_OK;
}

// Mostly joins a prefix and a local name. Stored prefixes carry their colon, so "psf:" and "Value"
// give "psf:Value" without a separator being added.
CXDString Joined(LPCWSTR a, LPCWSTR b) {
  CXDString s(a);
  s.EnsureBuffer().Append(b);
  return s;
}

// Texts joined on the stack when short (names and keys of a ticket are),
// else in a string of their own size.
class StackText {
 public:
  // Takes two passes: the total length is summed first to choose the buffer, then the parts are
  // copied behind one another. The parts need to live only as long as the constructor runs.
  explicit StackText(std::initializer_list<std::u16string_view> parts) {
    for (std::u16string_view part : parts) m_size += part.size();
    char16_t* out = m_inline;
    // The comparison is >= because the terminator needs a place too: 95 characters fit into the 96
    // inline ones, while 96 go to the heap.
    if (m_size >= std::size(m_inline)) {
      m_heap.resize(m_size);
      out = m_heap.data();
    }
    size_t at = 0;
    for (std::u16string_view part : parts) {
      std::char_traits<char16_t>::copy(out + at, part.data(), part.size());
      at += part.size();
    }
    // In the heap case index m_size is the string's own terminator, which may be overwritten with
    // zero, so no extra character has to be reserved.
    out[m_size] = 0;
    m_text = out;
  }
  // A copy would keep m_text pointing at the inline buffer of the object it was copied from, so
  // copying is ruled out.
  StackText(const StackText&) = delete;
  StackText& operator=(const StackText&) = delete;
  LPCWSTR c_str() const { return m_text; }
  // The view points into this object and must not outlive it.
  operator std::u16string_view() const { return std::u16string_view(m_text, m_size); }

 private:
  char16_t m_inline[96];
  std::u16string m_heap;
  const char16_t* m_text = m_inline;
  size_t m_size = 0;
};

// A string view must not be built from a null pointer, so null becomes an empty text here.
std::u16string_view OrEmpty(LPCWSTR text) { return text != nullptr ? text : u""; }

// The names the builders give elements, one per element.
class PrefixedName : public StackText {
 public:
  // A null prefix leaves the bare name. NeverWritten and the builders both compose names through
  // this class, which keeps the noted and the searched spelling identical.
  PrefixedName(LPCWSTR prefix, LPCWSTR name) : StackText({OrEmpty(prefix), OrEmpty(name)}) {}
};

CXDString Query(const CXDXPathQuery& q) { return CXDString(q.Expression()); }

// Used by the constructor, which has no return value to report through. S_FALSE counts as success
// and passes, so a namespace that is not declared does not end the construction here.
void ThrowIfFailed(HRESULT hr) {
  if (FAILED(hr)) throw CXDException(hr);
}

// Drops the reference an out parameter still holds. The caller must therefore have set it to null
// or to a reference it owns; an uninitialized pointer would be released.
template <class T>
void ReleaseOut(T** out) {
  if (*out != nullptr) {
    (*out)->Release();
    *out = nullptr;
  }
}

}  // namespace

// Skips leading white space, takes one optional sign and reads digits up to the first other
// character: " -12mm" gives -12. Text without digits gives 0 and S_OK. On overflow *value stays as
// it was.
HRESULT XDParseDecimal(LPCWSTR text, LONG* value) {
  if (value == nullptr) return E_POINTER;
  if (text == nullptr) text = u"";
  size_t i = 0;
  while (text[i] == u' ' || text[i] == u'\t' || text[i] == u'\r' || text[i] == u'\n' || text[i] == u'\v' ||
         text[i] == u'\f')
    ++i;
  bool negative = false;
  // The index moves past either sign, but the comparison is true for the minus alone.
  if (text[i] == u'+' || text[i] == u'-') negative = text[i++] == u'-';
  int64_t v = 0;
  for (; text[i] >= u'0' && text[i] <= u'9'; ++i) {
    v = v * 10 + (text[i] - u'0');
    // The limit lies one above INT32_MAX so that the digits of -2147483648 get through before the
    // sign is applied. Stopping here also keeps v far from the range of int64_t, however long the
    // number is.
    if (v > static_cast<int64_t>(INT32_MAX) + 1) return XD_E_NUMBER_OVERFLOW;
  }
  if (negative) v = -v;
  // Without a minus, 2147483648 passes the check in the loop and is refused here; with one it has
  // become INT32_MIN and is accepted.
  if (v > INT32_MAX || v < INT32_MIN) return XD_E_NUMBER_OVERFLOW;
  *value = static_cast<LONG>(v);
  return S_OK;
}

// ---- construction ------------------------------------------------------------------------

CXDPrintSchemaDoc::CXDPrintSchemaDoc(LPCWSTR rootName, LPCWSTR makerNamespace, BOOL declare,
                                     IXMLDOMDocument2* document)
    : m_document(document), m_rootName(rootName), m_makerNamespace(makerNamespace), m_selectionPrefix(u"psf") {
  // Failures leave the constructor as a CXDException carrying the HRESULT, so a wrapper that
  // exists has its framework prefix settled.
  if (!m_document) throw CXDException(E_PENDING);
  // A string that is null although its source was not means the copy could not be allocated. A
  // null maker namespace gets past this test but is refused by declareNamespace below.
  if (!m_rootName || (makerNamespace != nullptr && !m_makerNamespace)) throw CXDException(E_OUTOFMEMORY);
  // Decides whether CreateOption checks its constraint and writes the "constrained" attribute.
  m_capabilities = CXDString::Compare(m_rootName, u"PrintCapabilities") == 0;

  // Inside a scope the wrapper before this one of the same root and maker
  // namespace read the prefixes and set the selection properties already.
  CXDReadOnlyDocument* scope = CXDReadOnlyDocument::Find(m_document);
  // Declaring may add attributes to the root, so the reading shared through the scope is given up
  // first.
  if (scope != nullptr && declare) scope->DropRoot();
  // Slot 5 of the scope's prefixes holds the maker namespace URI, not a prefix. It has to match as
  // well, since the maker prefix in slot 4 belongs to that URI.
  if (scope != nullptr && !declare && scope->m_prefixesSet &&
      CXDString::Compare(scope->m_rootName, m_rootName) == 0 &&
      CXDString::Compare(scope->m_prefixes[5], m_makerNamespace.m_str != nullptr ? m_makerNamespace.m_str : u"") == 0) {
    // The order must match the first five entries of the array that fills scope->m_prefixes at the
    // end of the constructor.
    CComBSTR* mine[] = {std::addressof(m_psfPrefix), std::addressof(m_pskPrefix), std::addressof(m_xsiPrefix),
                        std::addressof(m_xsdPrefix), std::addressof(m_makerPrefix)};
    for (int i = 0; i < 5; ++i) {
      *mine[i] = scope->m_prefixes[i];
      // A prefix missing in the scope is copied as missing; one that is lost in copying is an
      // allocation failure.
      if (scope->m_prefixes[i].m_str != nullptr && mine[i]->m_str == nullptr) throw CXDException(E_OUTOFMEMORY);
    }
    m_selectionPrefix = scope->m_selectionPrefix;
    return;
  }
  if (scope != nullptr) scope->m_prefixesSet = false;  // the properties are set anew below

  // FindRoot may have to search by XPath before the document's own prefix is known. For that,
  // "psf" is bound provisionally, which matches the value m_selectionPrefix starts with.
  CXDString selection;
  selection.Format(u"xmlns:%s='%s'", u"psf", kPrintSchemaFrameworkNamespace);
  ThrowIfFailed(m_document->setProperty(CComBSTR(u"SelectionLanguage"), CComVariant(u"XPath")));
  ThrowIfFailed(m_document->setProperty(CComBSTR(u"SelectionNamespaces"), CComVariant(selection.GetString())));

  // The root and its declarations are read once for all five namespaces, and
  // inside a read-only scope once for every wrapper that declares nothing.
  CComPtr<IXMLDOMElement> root;
  std::vector<RootAttribute> read;
  std::vector<RootAttribute>* attributes = &read;
  // The shared reading holds the attributes of one root, so it serves just wrappers that look for
  // the same root name.
  if (scope != nullptr && !declare && scope->m_rootRead && CXDString::Compare(scope->m_rootName, m_rootName) == 0) {
    root = scope->m_root;
    attributes = &scope->m_rootAttributes;
  } else {
    ThrowIfFailed(FindRoot(&root));
    // Without a root the list stays empty and nothing is declared. The framework prefix then stays
    // unset, which the length check further down turns into E_FAIL.
    if (root) ThrowIfFailed(ReadRootAttributes(root, &read));
    // A declaring wrapper adds what it declares to the reading: the
    // wrappers after it share the root as it then is.
    if (scope != nullptr) {
      scope->m_rootName = m_rootName;
      scope->m_root = root;
      scope->m_rootAttributes = std::move(read);
      // The reading counts as shared only if the root name could be copied, because later wrappers
      // compare against that name.
      scope->m_rootRead = scope->m_rootName.m_str != nullptr;
      // The local list has just been moved from, so the declarations below must work on the
      // scope's list. What they add thereby also becomes visible to later wrappers.
      attributes = &scope->m_rootAttributes;
    }
  }
  auto declareNamespace = [&](LPCWSTR uri, BSTR* prefix, LPCWSTR preferredPrefix) {
    // Checked even when there is no root, so an empty maker namespace ends the construction with
    // E_INVALIDARG.
    if (IsEmpty(uri)) ThrowIfFailed(E_INVALIDARG);
    if (root) ThrowIfFailed(DeclareOn(root, attributes, uri, prefix, declare, preferredPrefix));
  };
  // The order matters when declaring: a declaration made here is added to the list, and the
  // following ones avoid its prefix.
  declareNamespace(kPrintSchemaFrameworkNamespace, &m_psfPrefix, u"psf");
  declareNamespace(kPrintSchemaKeywordsNamespace, &m_pskPrefix, u"psk");
  declareNamespace(kXmlSchemaInstanceNamespace, &m_xsiPrefix, u"xsi");
  declareNamespace(kXmlSchemaNamespace, &m_xsdPrefix, u"xsd");
  // The maker namespace has no preferred prefix. If it has to be declared, it gets the first free
  // numbered one, such as ns0001.
  declareNamespace(m_makerNamespace, &m_makerPrefix, nullptr);

  // From here on every query uses the document's own framework prefix.
  CXDString own(m_psfPrefix);
  size_t length = own.GetLength();
  // A usable prefix is at least one character and its colon. "psf:" has length 4 and becomes "psf"
  // once the colon is cut, the form that SelectionNamespaces and XPath names need.
  if (length < 2 || own.GetString()[length - 1] != u':') throw CXDException(E_FAIL);
  own.Delete(static_cast<int>(length - 1), 1);
  // Replaces the provisional binding. If the root declares the framework as "p", queries have to
  // be written with "p:" from here on, and m_selectionPrefix follows suit.
  selection.Format(u"xmlns:%s='%s'", own.GetString(), kPrintSchemaFrameworkNamespace);
  ThrowIfFailed(m_document->setProperty(CComBSTR(u"SelectionNamespaces"), CComVariant(selection.GetString())));
  m_selectionPrefix = own;
  if (scope != nullptr) {
    // The sixth entry is the maker namespace itself; a later wrapper is compared with it before it
    // takes over the prefixes.
    const BSTR prefixes[] = {m_psfPrefix, m_pskPrefix, m_xsiPrefix, m_xsdPrefix, m_makerPrefix, m_makerNamespace};
    for (int i = 0; i < 6; ++i) scope->m_prefixes[i] = prefixes[i];
    scope->m_selectionPrefix = m_selectionPrefix;
    scope->m_prefixesSet = CXDString::Compare(scope->m_rootName, m_rootName) == 0;
  }
}

CXDPrintSchemaDoc::~CXDPrintSchemaDoc() = default;

// The pointer belongs to the wrapper and is valid as long as its prefix is unchanged. A prefix
// that is not known comes back as an empty string, not as null.
LPCWSTR CXDPrintSchemaDoc::KeywordPrefix(BOOL maker) const {
  BSTR p = maker ? m_makerPrefix.m_str : m_pskPrefix.m_str;
  return p != nullptr ? p : u"";
}

bool CXDPrintSchemaDoc::PrefixFor(BOOL maker, LPCWSTR* prefix) const {
  *prefix = KeywordPrefix(maker);
  // False means a maker keyword was asked for but the document has no maker prefix. Readers then
  // report not found and removals have nothing to do, instead of searching for a bare name that
  // could belong to something else.
  return !maker || !IsEmpty(m_makerPrefix);
}

// Gives S_OK with a reference the caller owns, or S_FALSE and null when the document has no such
// root. The XPath search relies on m_selectionPrefix being bound in SelectionNamespaces at that
// moment.
HRESULT CXDPrintSchemaDoc::FindRoot(IXMLDOMElement** root) {
  ReleaseOut(root);
  // The document element comes first in document order: when it is the
  // framework's root element, no search is needed.
  CComPtr<IXMLDOMElement> element;
  HRESULT hr = m_document->get_documentElement(&element);
  if (FAILED(hr)) return hr;
  if (hr == S_OK && element) {
    CComBSTR uri, local;
    hr = element->get_namespaceURI(&uri);
    if (SUCCEEDED(hr)) hr = element->get_baseName(&local);
    if (FAILED(hr)) return hr;
    if (CXDString::Compare(uri.m_str != nullptr ? uri.m_str : u"", kPrintSchemaFrameworkNamespace) == 0 &&
        CXDString::Compare(local.m_str != nullptr ? local.m_str : u"", m_rootName) == 0) {
      *root = element.Detach();
      return S_OK;
    }
  }
  // Reached when the document element is another element, for example a wrapper around the ticket.
  // The search then takes the first matching element at any depth.
  CXDString rootQuery;
  rootQuery.Format(u"//%s:%s", m_selectionPrefix.GetString(), m_rootName.m_str);
  CComPtr<IXMLDOMNode> rootNode;
  hr = m_document->selectSingleNode(CComBSTR(rootQuery.GetString()), &rootNode);
  if (FAILED(hr)) return hr;
  CComQIPtr<IXMLDOMElement> found(rootNode.p);
  if (!found) return S_FALSE;
  *root = found.Detach();
  return S_OK;
}

// Takes a snapshot of the root's attribute names and texts. DeclareOn works on the snapshot and
// adds to it, so several namespaces can be handled with one reading of the DOM.
HRESULT CXDPrintSchemaDoc::ReadRootAttributes(IXMLDOMElement* root, std::vector<RootAttribute>* attributes) {
  attributes->clear();
  CComPtr<IXMLDOMNamedNodeMap> map;
  HRESULT hr = root->get_attributes(&map);
  if (FAILED(hr)) return hr;
  LONG count = 0;
  if (map) map->get_length(&count);
  for (LONG i = 0; i < count; ++i) {
    CComPtr<IXMLDOMNode> attribute;
    if (map->get_item(i, &attribute) != S_OK) continue;
    RootAttribute read;
    hr = attribute->get_text(&read.value);
    if (SUCCEEDED(hr)) hr = attribute->get_nodeName(&read.name);
    if (FAILED(hr)) return hr;
    attributes->push_back(std::move(read));
  }
  return S_OK;
}

// Looks a namespace up by its URI and stores the prefix with a colon. Gives S_FALSE and leaves
// *prefix alone if the URI is not declared and declare is false; otherwise it adds a declaration
// to the root and to the list.
HRESULT CXDPrintSchemaDoc::DeclareOn(IXMLDOMElement* root, std::vector<RootAttribute>* attributes, LPCWSTR uri,
                                     BSTR* prefix, BOOL declare, LPCWSTR preferredPrefix) {
  for (const RootAttribute& attribute : *attributes) {
    // The first attribute whose value is the URI decides; the ones after it are not looked at.
    if (CXDString::Compare(attribute.value.m_str != nullptr ? attribute.value.m_str : u"", uri) != 0) continue;
    if (CXDString::Find(attribute.name, u"xmlns:", 0) != 0) return E_FAIL;  // a default-namespace declaration
    // Skips the six characters of "xmlns:", so "xmlns:psk" is stored as "psk:".
    CXDString found(attribute.name.m_str + 6);
    found.EnsureBuffer().Append(u":");
    return StoreBstr(prefix, found);
  }
  if (!declare) return S_FALSE;

  // Tests whether the prefix is taken, whatever URI it stands for. Setting the attribute again
  // would rebind a prefix that existing elements may use.
  auto declared = [&](LPCWSTR candidate) {
    CXDString name(u"xmlns:");
    name.Append(candidate);
    for (const RootAttribute& attribute : *attributes)
      if (CXDString::Compare(attribute.name.m_str != nullptr ? attribute.name.m_str : u"", name) == 0) return true;
    return false;
  };
  CXDString chosen;
  if (!IsEmpty(preferredPrefix) && !declared(preferredPrefix)) {
    chosen = preferredPrefix;
  } else {
    // Tries ns0001, ns0002 and so on. The list is finite, so a free number is found.
    for (int n = 1;; ++n) {
      chosen.Format(u"ns%04d", n);
      if (!declared(chosen)) break;
    }
  }
  CXDString attributeName;
  attributeName.Format(u"xmlns:%ws", chosen.GetString());
  HRESULT hr = root->setAttribute(CComBSTR(attributeName.GetString()), CComVariant(uri));
  if (FAILED(hr)) return hr;
  // The new declaration goes into the snapshot too. Without it, the next namespace handled with
  // the same list could choose the same prefix.
  RootAttribute added;
  added.name = attributeName.GetString();
  added.value = uri;
  if (!added.name || !added.value) return E_OUTOFMEMORY;
  attributes->push_back(std::move(added));
  return StoreBstr(prefix, chosen.Append(u":"));
}

HRESULT CXDPrintSchemaDoc::DeclareNamespace(LPCWSTR uri, BSTR* prefix, BOOL declare, LPCWSTR preferredPrefix) {
  if (prefix == nullptr) return E_POINTER;
  if (IsEmpty(uri)) return E_INVALIDARG;
  // The shared reading of the root would lack the declaration that may be added below, so the
  // scope forgets it beforehand.
  if (declare) {
    if (CXDReadOnlyDocument* scope = CXDReadOnlyDocument::Find(m_document)) scope->DropRoot();
  }
  return XDCatchToHResult([&]() -> HRESULT {
    // The root is found and read anew instead of being taken from the scope. Without a root the
    // result is S_FALSE and *prefix is untouched.
    CComPtr<IXMLDOMElement> root;
    HRESULT hr = FindRoot(&root);
    if (FAILED(hr)) return hr;
    if (!root) return S_FALSE;
    std::vector<RootAttribute> attributes;
    hr = ReadRootAttributes(root, &attributes);
    if (FAILED(hr)) return hr;
    return DeclareOn(root, &attributes, uri, prefix, declare, preferredPrefix);
  });
}


// ---- element index ------------------------------------------------------------------------

// The elements of a document in document order, each with its framework
// kind (by namespace URI and local name), its "name" attribute and its
// place in the tree: enough to answer the wrapper's name queries exactly as
// their XPath form selects.
class CXDElementIndex {
 public:
  // kForeign means another namespace. kOtherFramework means the framework's namespace but a local
  // name that KindOf does not list.
  enum Kind : unsigned char {
    kForeign,
    kFeature,
    kOption,
    kScoredProperty,
    kProperty,
    kParameterInit,
    kParameterRef,
    kValue,
    kOtherFramework
  };
  struct Entry {
    // The entry holds its own reference, so the node object stays alive as long as the index does.
    CComPtr<IXMLDOMNode> node;
    Kind kind = kForeign;
    int name = -1;       // its "name" attribute, -1 without one (or of a kind whose names are not read)
    int nextNamed = -1;  // the next entry with the same name
    int parent = -1;     // -1: the document
    // Entries are numbered in document order, so a subtree is one unbroken range. With entry 3
    // ending at 7, the entries 4 to 7 are its descendants, and containment is a comparison of
    // numbers.
    int end = 0;         // the entry of its last descendant (itself without any)
  };

  static Kind KindOf(std::u16string_view local) {
    static constexpr struct {
      std::u16string_view local;
      Kind kind;
    } kKinds[] = {{u"Feature", kFeature},           {u"Option", kOption},
                  {u"ScoredProperty", kScoredProperty}, {u"Property", kProperty},
                  {u"ParameterInit", kParameterInit}, {u"ParameterRef", kParameterRef},
                  {u"Value", kValue}};
    for (const auto& k : kKinds)
      if (local == k.local) return k.kind;
    return kOtherFramework;
  }

  // Walks the tree in document order with a stack of its own, so deep nesting costs heap memory
  // and not call depth. On failure the entries may be incomplete, and Index throws the object
  // away.
  HRESULT Build(IXMLDOMDocument2* document) {
    Clear();
    static constexpr std::u16string_view kFramework = kPrintSchemaFrameworkNamespace;
    CComBSTR nameAttribute(u"name");
    if (!nameAttribute) return E_OUTOFMEMORY;
    // One frame per open level: the sibling to visit next and the entry that the siblings belong
    // to, -1 at document level.
    struct Frame {
      CComPtr<IXMLDOMNode> next;
      int parent;
    };
    std::vector<Frame> stack;
    stack.reserve(16);
    m_entries.reserve(64);
    CComPtr<IXMLDOMNode> first;
    HRESULT hr = document->get_firstChild(&first);
    if (FAILED(hr)) return hr;
    stack.push_back(Frame{std::move(first), -1});
    // The node objects move from the walk into the entries: none is asked
    // for twice or held more than once.
    while (!stack.empty()) {
      // The level has no more siblings. Whatever was added since the parent lies below it, so the
      // last entry is the parent's end: with a Feature at 2, its Option at 3 and a property at 4,
      // the Feature ends at 4.
      if (!stack.back().next) {
        int parent = stack.back().parent;
        stack.pop_back();
        if (parent >= 0) m_entries[static_cast<size_t>(parent)].end = static_cast<int>(m_entries.size()) - 1;
        continue;
      }
      // Moved out first because get_nextSibling writes into the same slot, which has to be empty
      // by then.
      CComPtr<IXMLDOMNode> node = std::move(stack.back().next);
      int parent = stack.back().parent;
      hr = node->get_nextSibling(&stack.back().next);
      if (FAILED(hr)) return hr;
      DOMNodeType type = NODE_INVALID;
      hr = node->get_nodeType(&type);
      if (FAILED(hr)) return hr;
      // Comments, text and processing instructions get no entry, and nothing below them is walked.
      if (type != NODE_ELEMENT) continue;

      Entry entry;
      entry.parent = parent;
      // Starts as its own number, the value for an element without descendants, and is set again
      // when its level is finished.
      entry.end = static_cast<int>(m_entries.size());
      {
        CComBSTR uri;
        hr = node->get_namespaceURI(&uri);
        if (SUCCEEDED(hr) && Same(View(uri), kFramework)) {
          CComBSTR local;
          hr = node->get_baseName(&local);
          if (SUCCEEDED(hr)) entry.kind = KindOf(View(local));
        }
        if (FAILED(hr)) return hr;
      }
      // Only the kinds whose names the queries look up are read here; a
      // Value's "name" is read where it is asked for (OptionNameFor), and
      // no query reads that of another element.
      if (NameLookedUp(entry.kind)) {
        CComPtr<IXMLDOMElement> element;
        if (FAILED(node->QueryInterface(IID_IXMLDOMElement, reinterpret_cast<void**>(&element))) || !element)
          return E_FAIL;
        CComVariant name;
        hr = element->getAttribute(nameAttribute, &name);
        if (FAILED(hr)) return hr;
        // An element without the attribute keeps -1. The number handed to Intern is the one this
        // entry gets when it is pushed below, so nothing may be added to the entries in between.
        if (hr == S_OK && name.vt == VT_BSTR)
          entry.name = Intern(View(name.bstrVal), static_cast<int>(m_entries.size()));
      }
      // The first child has to be fetched before the node is moved into its entry. A leaf pushes a
      // frame with a null child, which the next round closes.
      CComPtr<IXMLDOMNode> child;
      hr = node->get_firstChild(&child);
      if (FAILED(hr)) return hr;
      entry.node = std::move(node);
      m_entries.push_back(std::move(entry));
      stack.push_back(Frame{std::move(child), static_cast<int>(m_entries.size()) - 1});
    }
    return S_OK;
  }

  const Entry& At(int i) const { return m_entries[static_cast<size_t>(i)]; }

  // Whether the index holds the "name" of entries of the kind (for the
  // others Entry::name is -1 whether they have one or not).
  static bool NameLookedUp(Kind kind) {
    return kind == kFeature || kind == kOption || kind == kScoredProperty || kind == kProperty ||
           kind == kParameterInit || kind == kParameterRef;
  }

  // The "name" the entry's name stands for.
  std::u16string_view NameText(int name) const { return m_names.Text(name); }

  // The name read with the text, -1 for none.
  int Find(std::u16string_view text) const { return static_cast<int>(m_names.IndexOf(text)); }

  // The first entry with the name, in document order (-1 for none); the
  // next ones follow Entry::nextNamed.
  int FirstNamed(int name) const { return name < 0 ? -1 : m_named[static_cast<size_t>(name)].first; }

  // Every element, in document order, that the steps of the query select
  // (the option value left out); valid until the next query.
  const std::vector<int>& Selected(const CXDXPathQuery& query) const {
    // The lists are reused, so another query overwrites the returned vector. A caller that keeps
    // working with it has to copy it, as RemoveIndexedFeature does.
    std::vector<int>& current = m_current;
    std::vector<int>& next = m_next;
    // -1 stands for the document and lets the first step match at any depth.
    current.assign(1, -1);
    for (size_t i = 0; i < query.StepCount(); ++i) {
      CXDXPathQuery::Step step = query.StepAt(i);
      Kind kind = KindOf(step.element);
      next.clear();
      // The chain of equal names runs in document order, so the result needs no sorting. A name
      // that the index does not know gives -1 at once and ends the loop before it starts.
      for (int j = FirstNamed(Find(step.name)); j >= 0; j = At(j).nextNamed) {
        if (At(j).kind != kind) continue;
        for (int holder : current) {
          // With a holder at 3 that ends at 7, entry 5 is taken, while 3 itself and 8 are not.
          if (holder == -1 || (holder < j && j <= At(holder).end)) {
            next.push_back(j);
            // An entry may lie below several nested holders; leaving at the first match keeps it
            // from being listed twice.
            break;
          }
        }
      }
      current.swap(next);
      if (current.empty()) break;
    }
    return current;
  }

  // Every entry of the kind, in document order.
  std::vector<int> OfKind(Kind kind) const {
    std::vector<int> found;
    for (int j = 0; j < static_cast<int>(m_entries.size()); ++j)
      if (At(j).kind == kind) found.push_back(j);
    return found;
  }

  // The first child of the entry of the kind, -1 for none.
  int FirstChild(int parent, Kind kind) const {
    // The range covers the whole subtree, so the parent is compared as well to leave out deeper
    // descendants.
    for (int j = parent + 1; j <= At(parent).end; ++j)
      if (At(j).parent == parent && At(j).kind == kind) return j;
    return -1;
  }

  // The first element, in document order, of those the query selects; -1
  // for none. Each step takes the elements of its kind and name that lie
  // below an element the step before took (the first step: anywhere); the
  // option value takes the Option children and the Values of the OptionName
  // scored property children of what the steps took.
  int First(const CXDXPathQuery& query) const {
    const std::vector<int>& current = Selected(query);
    if (current.empty()) return -1;
    if (!query.EndsWithOptionValue()) return current.front();
    // -1 if no element has the name. The test for c.name < 0 below is therefore needed, or a
    // scored property without a name would match.
    int optionName = Find(query.OptionNameName());
    int best = -1;
    auto take = [&](int j) {
      // Features can be nested, so candidates do not turn up in document order. The lowest entry
      // number is the first element of the document.
      if (best < 0 || j < best) best = j;
    };
    for (int f : current) {
      for (int j = f + 1; j <= At(f).end; ++j) {
        const Entry& c = At(j);
        if (c.parent != f) continue;
        if (c.kind == kOption) take(j);
        if (c.kind != kScoredProperty || c.name < 0 || c.name != optionName) continue;
        for (int v = j + 1; v <= c.end; ++v)
          if (At(v).parent == j && At(v).kind == kValue) take(v);
      }
    }
    return best;
  }

 private:
  // The first and last entry of a name.
  struct Named {
    int first;
    // Lets Intern append to the chain without walking it from the start.
    int last;
  };

  static std::u16string_view View(BSTR text) {
    // Uses the length stored with the BSTR, so a zero inside the text does not end it early. A
    // null BSTR counts as empty.
    return text != nullptr ? std::u16string_view(text, SysStringLen(text)) : std::u16string_view();
  }
  static bool Same(std::u16string_view a, std::u16string_view b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(char16_t)) == 0;
  }

  void Clear() {
    m_entries.clear();
    m_names.Clear();
    m_named.clear();
  }

  // The name for the text, made if new, with the entry noted under it.
  int Intern(std::u16string_view text, int entry) {
    // Runs before the entry itself is stored: it touches the earlier entry of the same name, not
    // the new one.
    bool added = false;
    int name = static_cast<int>(m_names.Add(text, &added));
    if (added) {
      // m_named is addressed by the name's number, so the text set has to number new names 0, 1, 2
      // in the order they are added.
      m_named.push_back(Named{entry, entry});
    } else {
      // For one name at the entries 2, 5 and 9, first stays 2, nextNamed leads from 2 to 5 and
      // from 5 to 9, and last ends as 9.
      Named& n = m_named[static_cast<size_t>(name)];
      m_entries[static_cast<size_t>(n.last)].nextNamed = entry;
      n.last = entry;
    }
    return name;
  }

  std::vector<Entry> m_entries;
  CXDTextSet m_names;          // every name the entries have
  std::vector<Named> m_named;  // by name
  // Work lists of First, kept for their capacity.
  mutable std::vector<int> m_current, m_next;
};

// ---- read-only scopes ---------------------------------------------------------------------

namespace {
// Each thread has its own stack of scopes, so a wrapper finds scopes opened on its own thread and
// no others.
thread_local CXDReadOnlyDocument* t_innermostScope = nullptr;
}

// An extent other than kWhole starts the scope with its index marked as failed, so that Index does
// not walk the document. The other shared data is not affected by this.
CXDReadOnlyDocument::CXDReadOnlyDocument(IXMLDOMDocument2* document, Extent extent)
    : m_document(document), m_indexFailed(extent != kWhole), m_outer(t_innermostScope) {
  t_innermostScope = this;
}

// The destructor puts the outer scope back on top, so scopes must end in reverse order of their
// creation and on the thread that opened them.
CXDReadOnlyDocument::~CXDReadOnlyDocument() {
  t_innermostScope = m_outer;
  delete m_index;
}

// Searches from the innermost scope outwards, so with nested scopes of one document the inner one
// answers. Documents are compared by pointer.
CXDReadOnlyDocument* CXDReadOnlyDocument::Find(IXMLDOMDocument2* document) {
  if (document == nullptr) return nullptr;
  for (CXDReadOnlyDocument* scope = t_innermostScope; scope != nullptr; scope = scope->m_outer)
    if (scope->m_document == document) return scope;
  return nullptr;
}

CXDElementIndex* CXDReadOnlyDocument::Index() {
  // The index is built on the first query that needs it. A failed attempt is remembered, so later
  // queries go straight to XPath without another walk; the caller sees null and no error.
  if (m_index != nullptr || m_indexFailed || m_document == nullptr) return m_index;
  try {
    auto* index = new CXDElementIndex;
    if (FAILED(index->Build(m_document))) {
      delete index;
      m_indexFailed = true;
      return nullptr;
    }
    m_index = index;
  } catch (...) {
    m_indexFailed = true;  // the queries are answered without it
  }
  return m_index;
}

// Starts noting names only if the document element has no child elements yet. Then a name that was
// not noted cannot be in the document, provided elements are added through the wrappers. S_FALSE
// means elements exist already and nothing was changed.
HRESULT CXDReadOnlyDocument::TrackWrittenNames() {
  if (m_document == nullptr) return E_POINTER;
  CComPtr<IXMLDOMElement> element;
  HRESULT hr = m_document->get_documentElement(&element);
  if (FAILED(hr)) return hr;
  if (element) {
    CComPtr<IXMLDOMNode> child;
    hr = element->get_firstChild(&child);
    while (SUCCEEDED(hr) && child) {
      DOMNodeType type = NODE_INVALID;
      hr = child->get_nodeType(&type);
      if (FAILED(hr)) return hr;
      // One existing element is enough to refuse: its name, or that of something below it, would
      // not have been noted.
      if (type == NODE_ELEMENT) return S_FALSE;
      CComPtr<IXMLDOMNode> next;
      hr = child->get_nextSibling(&next);
      child = next;
    }
    if (FAILED(hr)) return hr;
  }
  m_writtenNames.Clear();
  m_trackNames = true;
  return S_OK;
}

// Deletes the index, so references into it are dead afterwards. With m_followChanges the next
// query builds a new one; without it, queries go by XPath until the scope ends.
void CXDReadOnlyDocument::DropIndex() {
  delete m_index;
  m_index = nullptr;
  m_indexFailed = !m_followChanges;
}

// Returns an index that exists already but does not build one. The removals use it: walking the
// whole document would be wasted when the first removed node drops the index again.
CXDElementIndex* CXDPrintSchemaDoc::BuiltIndexFor(const CXDXPathQuery& query) {
  if (!query.Structured() || query.EndsWithOptionValue() ||
      CXDString::Compare(query.PsfPrefix(), m_psfPrefix.m_str != nullptr ? m_psfPrefix.m_str : u"") != 0)
    return nullptr;
  CXDReadOnlyDocument* scope = CXDReadOnlyDocument::Find(m_document);
  return scope != nullptr ? scope->m_index : nullptr;
}

// Unlike BuiltIndexFor this builds the index if needed. The query must be structured and use this
// wrapper's framework prefix; for others the answer is null and the caller falls back to XPath.
CXDElementIndex* CXDPrintSchemaDoc::IndexFor(const CXDXPathQuery& query) {
  if (!query.Structured() || CXDString::Compare(query.PsfPrefix(), m_psfPrefix.m_str != nullptr ? m_psfPrefix.m_str : u"") != 0)
    return nullptr;
  CXDReadOnlyDocument* scope = CXDReadOnlyDocument::Find(m_document);
  return scope != nullptr ? scope->Index() : nullptr;
}

// Follows the same path as GetValueText by XPath: a Value child comes first, then the
// ParameterInit that a ParameterRef child names. The two must be changed together.
HRESULT CXDPrintSchemaDoc::IndexedValueText(CXDElementIndex& index, int entry, BSTR* text) {
  int value = index.FirstChild(entry, CXDElementIndex::kValue);
  if (value >= 0) return index.At(value).node->get_text(text);
  int ref = index.FirstChild(entry, CXDElementIndex::kParameterRef);
  if (ref < 0 || index.At(ref).name < 0) return S_FALSE;
  for (int init = index.FirstNamed(index.At(ref).name); init >= 0; init = index.At(init).nextNamed) {
    if (index.At(init).kind != CXDElementIndex::kParameterInit) continue;
    int initValue = index.FirstChild(init, CXDElementIndex::kValue);
    // The first ParameterInit of the name decides. If it has no Value, the result is S_FALSE and
    // later ones of that name are not tried.
    return initValue < 0 ? S_FALSE : index.At(initValue).node->get_text(text);
  }
  return S_FALSE;
}

HRESULT CXDPrintSchemaDoc::SelectSingleNode(const CXDXPathQuery& query, IXMLDOMNode** node) {
  if (node == nullptr) return E_POINTER;
  CXDElementIndex* index = IndexFor(query);
  if (index == nullptr) return SelectSingleNode(query.Expression(), node);
  ReleaseOut(node);
  // The index keeps its own reference to the node, so the caller is given an additional one and
  // has to release it.
  int found = index->First(query);
  if (found < 0) return S_FALSE;
  *node = index->At(found).node;
  (*node)->AddRef();
  return S_OK;
}

HRESULT CXDPrintSchemaDoc::NodeExists(const CXDXPathQuery& query) {
  CComPtr<IXMLDOMNode> node;
  HRESULT hr = SelectSingleNode(query, &node);
  if (FAILED(hr)) return hr;
  // A query without a match gives S_FALSE, which would pass a SUCCEEDED test, so it is turned into
  // an error code here.
  return hr == S_OK ? S_OK : E_NOT_FOUND;
}

HRESULT CXDPrintSchemaDoc::GetValueText(const CXDXPathQuery& query, BSTR* text) {
  if (text == nullptr) return E_POINTER;
  CXDElementIndex* index = IndexFor(query);
  if (index == nullptr) return GetValueText(query.Expression(), text);
  // The old text goes before the lookup: after S_FALSE or a failure *text is null and not a
  // leftover.
  SysFreeString(*text);
  *text = nullptr;
  int found = index->First(query);
  return found < 0 ? S_FALSE : IndexedValueText(*index, found, text);
}

HRESULT CXDPrintSchemaDoc::GetNodeText(const CXDXPathQuery& query, BSTR* text) {
  if (text == nullptr) return E_POINTER;
  // Read into a local string first, so *text keeps its old content when nothing is found.
  // GetValueText, in contrast, clears it.
  CComBSTR value;
  HRESULT hr = GetValueText(query, &value);
  if (FAILED(hr)) return hr;
  if (hr == S_FALSE) return E_NOT_FOUND;
  return StoreBstr(text, value);
}

// ---- selection and reading --------------------------------------------------------------

HRESULT CXDPrintSchemaDoc::SelectSingleNode(LPCWSTR xpath, IXMLDOMNode** node) {
  if (node == nullptr) return E_POINTER;
  if (!m_document) return E_PENDING;
  // Released before the expression is checked, so no failure past this point leaves an old node in
  // *node.
  ReleaseOut(node);
  if (IsEmpty(xpath)) return E_INVALIDARG;
  CComBSTR query(xpath);
  if (!query) return E_OUTOFMEMORY;
  // The expression must use the prefix currently bound in SelectionNamespaces. If nothing matches,
  // the result is S_FALSE with a null node, so callers compare with S_OK.
  return m_document->selectSingleNode(query, node);
}

HRESULT CXDPrintSchemaDoc::SelectNodes(LPCWSTR xpath, IXMLDOMNodeList** list) {
  if (list == nullptr) return E_POINTER;
  if (IsEmpty(xpath)) return E_FAIL;
  if (!m_document) return E_PENDING;
  ReleaseOut(list);
  CComBSTR query(xpath);
  if (!query) return E_OUTOFMEMORY;
  return m_document->selectNodes(query, list);
}

HRESULT CXDPrintSchemaDoc::SelectRoot(IXMLDOMNode** root) {
  if (root == nullptr) return E_POINTER;
  if (!m_document) return E_PENDING;
  ReleaseOut(root);
  return XDCatchToHResult([&]() -> HRESULT {
    CComPtr<IXMLDOMElement> element;
    HRESULT hr = FindRoot(&element);
    // S_FALSE goes through to the caller when the document has no root; *root is null then.
    if (hr != S_OK) return hr;
    return element->QueryInterface(IID_IXMLDOMNode, reinterpret_cast<void**>(root));
  });
}

HRESULT CXDPrintSchemaDoc::NodeExists(LPCWSTR xpath) {
  if (IsEmpty(xpath)) return E_INVALIDARG;
  CComPtr<IXMLDOMNode> node;
  HRESULT hr = SelectSingleNode(xpath, &node);
  if (FAILED(hr)) return hr;
  return hr == S_OK ? S_OK : E_NOT_FOUND;
}

HRESULT CXDPrintSchemaDoc::FeatureExists(LPCWSTR name, IXMLDOMNode** feature) {
  if (IsEmpty(name)) return E_INVALIDARG;
  return XDCatchToHResult([&]() -> HRESULT {
    // Looks for features of the standard keywords, not for those of the maker namespace. The
    // feature argument may be null if the caller wants just the answer, and it is left alone
    // unless the feature is found.
    CXDXPathQuery q = NewQuery();
    HRESULT hr = q.AddFeature(KeywordPrefix(FALSE), name);
    if (FAILED(hr)) return hr;
    CComPtr<IXMLDOMNode> node;
    hr = SelectSingleNode(q, &node);
    if (FAILED(hr)) return hr;
    if (hr != S_OK) return E_NOT_FOUND;
    if (feature != nullptr) {
      ReleaseOut(feature);
      *feature = node.Detach();
    }
    return S_OK;
  });
}

HRESULT CXDPrintSchemaDoc::GetAttribute(IXMLDOMNode* node, LPCWSTR name, BSTR* value) {
  if (node == nullptr || value == nullptr) return E_POINTER;
  if (IsEmpty(name)) return E_INVALIDARG;
  CComQIPtr<IXMLDOMElement> element(node);
  // S_FALSE stands for no attribute and for a node that is not an element. In both cases *value is
  // left as it was, which lets callers pass a string that is still empty.
  if (!element) return S_FALSE;
  CComVariant v;
  HRESULT hr = element->getAttribute(CComBSTR(name), &v);
  if (FAILED(hr)) return hr;
  if (hr != S_OK || v.vt != VT_BSTR) return S_FALSE;
  return StoreBstr(value, v.bstrVal);
}

HRESULT CXDPrintSchemaDoc::GetValueText(LPCWSTR xpath, BSTR* text) {
  if (text == nullptr) return E_POINTER;
  SysFreeString(*text);
  *text = nullptr;
  if (IsEmpty(xpath)) return E_INVALIDARG;
  return XDCatchToHResult([&]() -> HRESULT {
    CComPtr<IXMLDOMNode> node;
    HRESULT hr = SelectSingleNode(xpath, &node);
    if (hr != S_OK) return hr;
    CComPtr<IXMLDOMNode> value;
    // A relative path from the found node, so it matches a direct child and not the Value of
    // something nested deeper.
    hr = node->selectSingleNode(CComBSTR(Joined(m_psfPrefix, u"Value").GetString()), &value);
    if (FAILED(hr)) return hr;
    if (hr == S_OK) return value->get_text(text);

    CComPtr<IXMLDOMNode> ref;
    // Without a Value of its own, the element may refer to a parameter. The text is then in the
    // ParameterInit of the same name, which lies elsewhere in the document.
    hr = node->selectSingleNode(CComBSTR(Joined(m_psfPrefix, u"ParameterRef").GetString()), &ref);
    if (hr != S_OK) return hr;
    CComBSTR name;
    hr = GetAttribute(ref, u"name", &name);
    if (hr != S_OK) return hr;
    CComPtr<IXMLDOMNodeList> inits;
    // Starts at the document and not at the node. The names are compared in code, so the
    // parameter's name need not be quoted inside an expression.
    hr = SelectNodes(Joined(u"/descendant::", m_psfPrefix).Append(u"ParameterInit"), &inits);
    if (FAILED(hr)) return hr;
    LONG count = 0;
    inits->get_length(&count);
    for (LONG i = 0; i < count; ++i) {
      CComPtr<IXMLDOMNode> init;
      CComBSTR initName;
      if (inits->get_item(i, &init) != S_OK || GetAttribute(init, u"name", &initName) != S_OK) continue;
      if (CXDString::Compare(initName, name) != 0) continue;
      CComPtr<IXMLDOMNode> initValue;
      hr = init->selectSingleNode(CComBSTR(Joined(m_psfPrefix, u"Value").GetString()), &initValue);
      // The search ends at the first ParameterInit with the name, even if it has no Value; the
      // result is S_FALSE then.
      if (hr != S_OK) return hr;
      return initValue->get_text(text);
    }
    return S_FALSE;
  });
}

HRESULT CXDPrintSchemaDoc::GetNodeText(LPCWSTR xpath, BSTR* text) {
  if (text == nullptr) return E_POINTER;
  if (IsEmpty(xpath)) return E_INVALIDARG;
  CComBSTR value;
  HRESULT hr = GetValueText(xpath, &value);
  if (FAILED(hr)) return hr;
  if (hr == S_FALSE) return E_NOT_FOUND;
  return StoreBstr(text, value);
}

HRESULT CXDPrintSchemaDoc::GetNodeInt(LPCWSTR xpath, LONG* value) {
  if (value == nullptr) return E_POINTER;
  CComBSTR text;
  HRESULT hr = GetNodeText(xpath, &text);
  if (FAILED(hr)) return hr;
  // The parser stops at the first character that is not a digit, so "600" and "600dpi" both give
  // 600. A text without digits gives 0, not an error.
  return XDParseDecimal(text, value);
}

HRESULT CXDPrintSchemaDoc::GetScoredPropertyValue(LPCWSTR feature, LPCWSTR scoredProperty, BSTR* text) {
  if (text == nullptr) return E_POINTER;
  if (IsEmpty(feature) || IsEmpty(scoredProperty)) return E_INVALIDARG;
  return XDCatchToHResult([&]() -> HRESULT {
    CXDXPathQuery q = NewQuery();
    HRESULT hr = q.AddFeature(KeywordPrefix(FALSE), feature);
    if (SUCCEEDED(hr)) hr = q.AddScoredProperty(KeywordPrefix(FALSE), scoredProperty);
    if (FAILED(hr)) return hr;
    hr = GetValueText(q, text);
    // A property that exists without a value is reported like one that does not exist.
    return hr == S_FALSE ? E_NOT_FOUND : hr;
  });
}

HRESULT CXDPrintSchemaDoc::GetScoredPropertyValue(LPCWSTR feature, LPCWSTR scoredProperty, LONG* value) {
  if (value == nullptr) return E_POINTER;
  CComBSTR text;
  HRESULT hr = GetScoredPropertyValue(feature, scoredProperty, &text);
  if (FAILED(hr)) return hr;
  return XDParseDecimal(text, value);
}

// Finds the element, takes its "name" or, if allowed, its text, and cuts off the keyword prefix.
// *option is replaced only after all of this has worked, and it must hold null or a string the
// caller owns.
HRESULT CXDPrintSchemaDoc::OptionNameFor(const CXDXPathQuery& query, bool textFallback, BSTR* option,
                                          BOOL* isMaker) {
  CComPtr<IXMLDOMNode> node;
  CComBSTR name;
  HRESULT hr = S_OK;
  if (CXDElementIndex* index = IndexFor(query)) {
    int found = index->First(query);
    if (found < 0) return E_NOT_FOUND;
    const CXDElementIndex::Entry& entry = index->At(found);
    node = entry.node;
    if (!CXDElementIndex::NameLookedUp(entry.kind)) {
      hr = GetAttribute(node, u"name", &name);  // an option's Value: the index did not read it
      if (FAILED(hr)) return hr;
    } else {
      if (entry.name >= 0) {
        std::u16string_view text = index->NameText(entry.name);  // the "name" the index read
        // The new string is put straight into the empty CComBSTR, which then frees it. The length
        // is passed along because the view is not tied to a terminator.
        name.m_str = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
        if (!name) return E_OUTOFMEMORY;
      }
      // Uses the same codes as GetAttribute, so the test for the text fallback below works for
      // both paths.
      hr = entry.name >= 0 ? S_OK : S_FALSE;
    }
  } else {
    hr = SelectSingleNode(query, &node);
    if (FAILED(hr)) return hr;
    if (hr != S_OK) return E_NOT_FOUND;
    hr = GetAttribute(node, u"name", &name);
    if (FAILED(hr)) return hr;
  }
  if (hr != S_OK) {
    if (!textFallback) return E_NOT_FOUND;
    // The name is still empty here, because neither path fills it without giving S_OK, so no
    // string is lost when get_text writes to it.
    hr = node->get_text(&name.m_str);
    if (FAILED(hr)) return hr;
  }
  // An empty name or text ends here with E_INVALIDARG, as there is no option name to return.
  hr = StripKeywordPrefix(&name.m_str, isMaker);
  if (FAILED(hr)) return hr;
  SysFreeString(*option);
  *option = name.Detach();
  return S_OK;
}

HRESULT CXDPrintSchemaDoc::GetOptionName(LPCWSTR featurePrefix, LPCWSTR feature, BSTR* option, BOOL* isMaker) {
  if (IsEmpty(feature)) return E_INVALIDARG;
  if (option == nullptr) return E_POINTER;
  return XDCatchToHResult([&]() -> HRESULT {
    CXDXPathQuery q = NewQuery();
    HRESULT hr = q.AddFeature(featurePrefix, feature);
    if (SUCCEEDED(hr)) hr = q.AddOptionValue(KeywordPrefix(FALSE));
    if (FAILED(hr)) return hr;
    // The fallback to the text is for options given by a Value: with the keyword prefix "psk:",
    // the text "psk:ISOA4" gives "ISOA4".
    return OptionNameFor(q, true, option, isMaker);
  });
}

HRESULT CXDPrintSchemaDoc::GetOptionName(BOOL makerFeature, LPCWSTR feature, BSTR* option, BOOL* isMaker) {
  if (IsEmpty(feature)) return E_INVALIDARG;
  if (option == nullptr) return E_POINTER;
  LPCWSTR prefix;
  // A maker feature cannot be present if the document does not declare the maker namespace, so the
  // search is spared.
  if (!PrefixFor(makerFeature, &prefix)) return E_NOT_FOUND;
  return GetOptionName(prefix, feature, option, isMaker);
}

HRESULT CXDPrintSchemaDoc::GetSubFeatureOptionName(LPCWSTR outerPrefix, LPCWSTR outer, LPCWSTR innerPrefix,
                                                   LPCWSTR inner, BSTR* option, BOOL* isMaker) {
  if (IsEmpty(outer) || IsEmpty(inner)) return E_INVALIDARG;
  if (option == nullptr) return E_POINTER;
  return XDCatchToHResult([&]() -> HRESULT {
    CXDXPathQuery q = NewQuery();
    HRESULT hr = q.AddFeature(outerPrefix, outer);
    // The second feature step has to lie below the first, so an inner feature of the same name
    // elsewhere in the document does not match.
    if (SUCCEEDED(hr)) hr = q.AddFeature(innerPrefix, inner);
    if (SUCCEEDED(hr)) hr = q.AddOptionValue(KeywordPrefix(FALSE));
    if (FAILED(hr)) return hr;
    // No text fallback here: an option without a "name" is reported as not found.
    return OptionNameFor(q, false, option, isMaker);
  });
}

HRESULT CXDPrintSchemaDoc::GetSubFeatureOptionName(BOOL outerMaker, LPCWSTR outer, BOOL innerMaker, LPCWSTR inner,
                                                   BSTR* option, BOOL* isMaker) {
  if (IsEmpty(outer) || IsEmpty(inner)) return E_INVALIDARG;
  if (option == nullptr) return E_POINTER;
  LPCWSTR outerPrefix, innerPrefix;
  if (!PrefixFor(outerMaker, &outerPrefix) || !PrefixFor(innerMaker, &innerPrefix)) return E_NOT_FOUND;
  return GetSubFeatureOptionName(outerPrefix, outer, innerPrefix, inner, option, isMaker);
}

HRESULT CXDPrintSchemaDoc::StripKeywordPrefix(BSTR* text, BOOL* isMaker) {
  if (text == nullptr) return E_POINTER;
  if (IsEmpty(*text)) return E_INVALIDARG;
  if (isMaker != nullptr) *isMaker = FALSE;
  return XDCatchToHResult([&]() -> HRESULT {
    size_t cut = 0;
    // The maker prefix is cut just when the caller can be told through isMaker. Otherwise the name
    // keeps it: with the maker prefix "ns0001:", the text "ns0001:Roll" stays whole, so it cannot
    // be taken for a standard keyword.
    if (isMaker != nullptr && !IsEmpty(m_makerPrefix) && CXDString::Find(*text, m_makerPrefix, 0) == 0) {
      cut = m_makerPrefix.Length();
      *isMaker = TRUE;
    } else if (!IsEmpty(m_pskPrefix) && CXDString::Find(*text, m_pskPrefix, 0) == 0) {
      cut = m_pskPrefix.Length();
    }
    // Text without a known prefix is left as it is, and that counts as success.
    if (cut == 0) return S_OK;
    // The source lies inside the string being replaced; StoreBstr copies it before freeing the old
    // one.
    return StoreBstr(text, *text + cut);
  });
}

// ---- removal ----------------------------------------------------------------------------

HRESULT CXDPrintSchemaDoc::RemoveNode(IXMLDOMNode* node) {
  if (node == nullptr) return E_POINTER;
  CComPtr<IXMLDOMNode> parent;
  HRESULT hr = node->get_parentNode(&parent);
  if (FAILED(hr)) return hr;
  if (!parent) return E_FAIL;
  // The scope is told before the node goes, so even a failed removal leaves no index behind that
  // might be outdated. References into the index must not be used after this call.
  if (CXDReadOnlyDocument* scope = CXDReadOnlyDocument::Find(m_document)) {
    scope->DropIndex();
    DOMNodeType type = NODE_INVALID;
    if (FAILED(parent->get_nodeType(&type)) || type == NODE_DOCUMENT) scope->DropRoot();  // the root may go
  }
  CComPtr<IXMLDOMNode> removed;
  hr = parent->removeChild(node, &removed);
  if (FAILED(hr)) return hr;
  return removed ? S_OK : E_FAIL;
}

// True is a firm answer that lets a removal skip its search. False just means it is not known, so
// the caller has to search.
bool CXDPrintSchemaDoc::NeverWritten(LPCWSTR prefix, LPCWSTR name) {
  CXDReadOnlyDocument* scope = CXDReadOnlyDocument::Find(m_document);
  if (scope == nullptr || !scope->m_trackNames) return false;
  return scope->NeverWritten(PrefixedName(prefix, name));
}

// Removes every feature of the name, and with each one the ParameterInits that references below
// such features name. On success the result is S_FALSE, whether or not something was removed,
// since the loop ends when the search finds nothing more.
HRESULT CXDPrintSchemaDoc::RemoveFeature(LPCWSTR prefix, LPCWSTR name) {
  if (IsEmpty(name)) return E_INVALIDARG;
  return XDCatchToHResult([&]() -> HRESULT {
    if (NeverWritten(prefix, name)) return S_FALSE;
    CXDXPathQuery q = NewQuery();
    HRESULT hr = q.AddFeature(prefix, name);
    if (FAILED(hr)) return hr;
    if (CXDElementIndex* index = BuiltIndexFor(q)) return RemoveIndexedFeature(*index, q);
    CXDString refsQuery = Query(q);
    refsQuery.Append(u"/descendant::").Append(m_psfPrefix).Append(u"ParameterRef");
    CXDString initsQuery = Joined(u"/descendant::", m_psfPrefix).Append(u"ParameterInit");
    // Searches anew after each removal: a nested feature of the same name disappears together with
    // the outer one and must not be removed a second time.
    while (true) {
      CComPtr<IXMLDOMNode> feature;
      // The plain expression is used on purpose of avoiding the index, which each RemoveNode drops
      // and a structured query might build again.
      hr = SelectSingleNode(q.Expression(), &feature);
      if (FAILED(hr)) return hr;
      if (hr != S_OK) return S_FALSE;
      CComPtr<IXMLDOMNodeList> inits;
      hr = SelectNodes(initsQuery, &inits);
      if (FAILED(hr)) return hr;
      LONG initCount = 0;
      inits->get_length(&initCount);
      // Without any ParameterInit the references do not matter, so their search is left out.
      if (initCount > 0) {
        CComPtr<IXMLDOMNodeList> refs;
        hr = SelectNodes(refsQuery, &refs);
        if (FAILED(hr)) return hr;
        LONG refCount = 0;
        refs->get_length(&refCount);
        if (refCount > 0) {
          // Has to happen before the feature is removed, because the references that name the
          // parameters go with it.
          hr = RemoveReferencedParameterInits(refs, inits);
          if (FAILED(hr)) return hr;
        }
      }
      hr = RemoveNode(feature);
      if (FAILED(hr)) return hr;
    }
  });
}

// The removals of the search loop of RemoveFeature, worked out from the
// index of the document as it is before the first of them: each search of
// the loop is answered with what the removals before it took out of the
// document left out (a removed element with everything below it). Then they
// are made, in the same order.
HRESULT CXDPrintSchemaDoc::RemoveIndexedFeature(CXDElementIndex& index, const CXDXPathQuery& query) {
  std::vector<std::pair<int, int>> removed;  // first and last entry of each subtree taken out
  auto present = [&](int j) {
    for (const auto& r : removed)
      if (r.first <= j && j <= r.second) return false;
    return true;
  };
  // Notes the whole range of the subtree, so that later tests treat everything below the node as
  // gone too.
  auto take = [&](int j, std::vector<CComPtr<IXMLDOMNode>>& order) {
    order.push_back(index.At(j).node);
    removed.emplace_back(j, index.At(j).end);
  };
  // A copy, because the returned vector is a work list of the index.
  const std::vector<int> features = index.Selected(query);
  const std::vector<int> inits = index.OfKind(CXDElementIndex::kParameterInit);
  const std::vector<int> refs = index.OfKind(CXDElementIndex::kParameterRef);
  std::vector<CComPtr<IXMLDOMNode>> order;
  std::vector<int> presentInits, refNames;
  while (true) {
    // The features are in document order, so the first one still present is what the search loop
    // would find next.
    auto feature = std::find_if(features.begin(), features.end(), present);
    if (feature == features.end()) break;
    presentInits.clear();
    // The list is fixed at the start of the round, like the node list of the search loop. What is
    // taken during the round does not shorten it.
    std::copy_if(inits.begin(), inits.end(), std::back_inserter(presentInits), present);
    if (!presentInits.empty()) {
      // The references below any feature of the name still there.
      refNames.clear();
      bool anyRef = false;
      for (int ref : refs) {
        if (!present(ref)) continue;
        // The reference may lie below any remaining feature of the name, not just the one about to
        // go, because the refs expression of the loop selects below all of them.
        bool below = std::any_of(features.begin(), features.end(),
                                 [&](int f) { return f < ref && ref <= index.At(f).end && present(f); });
        if (!below) continue;
        anyRef = true;
        if (index.At(ref).name >= 0) refNames.push_back(index.At(ref).name);
      }
      if (anyRef) {
        for (int init : presentInits) {
          int initName = index.At(init).name;
          if (initName >= 0 && std::find(refNames.begin(), refNames.end(), initName) != refNames.end())
            take(init, order);
        }
      }
    }
    // The feature comes after its parameters. With a Feature at 4 to 9, a reference at 7 and the
    // matching ParameterInit at 15 to 16, the order is node 15, then node 4, and the ranges
    // (15,16) and (4,9) count as gone.
    take(*feature, order);
  }
  // The first RemoveNode drops the index, so the index reference must not be touched from here on.
  // The collected nodes have references of their own and stay valid.
  for (const CComPtr<IXMLDOMNode>& node : order) {
    HRESULT hr = RemoveNode(node);
    if (FAILED(hr)) return hr;
  }
  // Matches the result of the search loop, so callers cannot tell which way was taken.
  return S_FALSE;
}

HRESULT CXDPrintSchemaDoc::RemoveFeature(BOOL maker, LPCWSTR name) {
  if (IsEmpty(name)) return E_INVALIDARG;
  LPCWSTR prefix;
  if (!PrefixFor(maker, &prefix)) return S_FALSE;
  return RemoveFeature(prefix, name);
}

HRESULT CXDPrintSchemaDoc::RemoveReferencedParameterInits(IXMLDOMNodeList* refs, IXMLDOMNodeList* inits) {
  if (refs == nullptr || inits == nullptr) return E_POINTER;
  return XDCatchToHResult([&]() -> HRESULT {
    std::vector<CComBSTR> names;
    LONG refCount = 0, initCount = 0;
    refs->get_length(&refCount);
    for (LONG i = 0; i < refCount; ++i) {
      CComPtr<IXMLDOMNode> ref;
      CComBSTR name;
      // A reference without a name points to no parameter and is passed over.
      if (refs->get_item(i, &ref) == S_OK && GetAttribute(ref, u"name", &name) == S_OK) names.push_back(name);
    }
    inits->get_length(&initCount);
    for (LONG i = 0; i < initCount; ++i) {
      CComPtr<IXMLDOMNode> init;
      CComBSTR name;
      if (inits->get_item(i, &init) != S_OK || GetAttribute(init, u"name", &name) != S_OK) continue;
      for (const CComBSTR& refName : names) {
        if (CXDString::Compare(name, refName) != 0) continue;
        HRESULT hr = RemoveNode(init);
        if (FAILED(hr)) return hr;
        // Several references may carry the same name. Without leaving the loop, the second match
        // would remove the same node again, and RemoveNode fails for a node without a parent.
        break;
      }
    }
    return S_OK;
  });
}

HRESULT CXDPrintSchemaDoc::RemoveProperty(LPCWSTR name) {
  if (IsEmpty(name)) return E_INVALIDARG;
  // Works on properties of the maker namespace. If the document does not declare it, there is
  // nothing to remove.
  if (IsEmpty(m_makerPrefix)) return S_FALSE;
  return XDCatchToHResult([&]() -> HRESULT {
    if (NeverWritten(m_makerPrefix, name)) return S_FALSE;
    CXDXPathQuery q = NewQuery();
    HRESULT hr = q.AddProperty(m_makerPrefix, name);
    if (FAILED(hr)) return hr;
    CComPtr<IXMLDOMNode> node;
    // Takes the first match, unlike RemoveFeature, and goes by XPath so that no index is built
    // just to be dropped. S_FALSE means nothing was found, S_OK that one property was removed.
    hr = SelectSingleNode(q.Expression(), &node);
    if (hr != S_OK) return hr;
    return RemoveNode(node);
  });
}

HRESULT CXDPrintSchemaDoc::RemoveParameterInit(BOOL maker, LPCWSTR name) {
  if (IsEmpty(name)) return E_INVALIDARG;
  LPCWSTR prefix;
  // Without a maker prefix no parameter of the maker can be in the document, so this counts as
  // nothing to do and not as an error.
  if (!PrefixFor(maker, &prefix)) return S_FALSE;
  return XDCatchToHResult([&]() -> HRESULT {
    if (NeverWritten(prefix, name)) return S_FALSE;
    CXDXPathQuery q = NewQuery();
    HRESULT hr = q.AddParameterInit(prefix, name);
    if (FAILED(hr)) return hr;
    CComPtr<IXMLDOMNode> node;
    // One ParameterInit is removed, the first in document order. References to it are left in
    // place, so that is up to the caller.
    hr = SelectSingleNode(q.Expression(), &node);
    if (hr != S_OK) return hr;
    return RemoveNode(node);
  });
}

// ---- element building ---------------------------------------------------------------------

HRESULT CXDPrintSchemaDoc::CreateElement(LPCWSTR qualifiedName, LPCWSTR namespaceUri, IXMLDOMElement** element) {
  if (element == nullptr) return E_POINTER;
  ReleaseOut(element);
  if (IsEmpty(qualifiedName) || IsEmpty(namespaceUri)) return E_INVALIDARG;
  if (!m_document) return E_PENDING;
  NoteChange();
  CComPtr<IXMLDOMNode> node;
  // createNode is used because it takes the namespace along with the qualified name. The new
  // element belongs to the document but has no parent until the caller appends it.
  HRESULT hr = m_document->createNode(CComVariant(static_cast<int>(NODE_ELEMENT)), CComBSTR(qualifiedName),
                                      CComBSTR(namespaceUri), &node);
  if (FAILED(hr)) return hr;
  return node->QueryInterface(IID_IXMLDOMElement, reinterpret_cast<void**>(element));
}

void CXDPrintSchemaDoc::NoteChange() {
  if (CXDReadOnlyDocument* scope = CXDReadOnlyDocument::Find(m_document)) scope->NoteChange();
}

HRESULT CXDPrintSchemaDoc::SetAttribute(IXMLDOMElement* element, LPCWSTR qualifiedName, LPCWSTR namespaceUri,
                                        LPCWSTR value) {
  // An empty value is allowed, a null one is not.
  if (element == nullptr || IsEmpty(qualifiedName) || value == nullptr) return E_INVALIDARG;
  if (!m_document) return E_PENDING;
  NoteChange();
  // Any element may be given a name here: it counts as written.
  if (CXDString::Compare(qualifiedName, u"name") == 0) {
    // Noted before it is written. A name noted but not written costs one needless search, while
    // the reverse would make a removal overlook the element.
    HRESULT noted = NoteWritten(value);
    if (FAILED(noted)) return noted;
  }
  return SetAttributeText(element, qualifiedName, namespaceUri, value);
}

HRESULT CXDPrintSchemaDoc::NoteWritten(LPCWSTR name) {
  CXDReadOnlyDocument* scope = CXDReadOnlyDocument::Find(m_document);
  // Without tracking there is nothing to note, and that is not an error.
  if (scope == nullptr || !scope->m_trackNames) return S_OK;
  return XDCatchToHResult([&] {
    scope->NoteWritten(name);
    return S_OK;
  });
}

// Sets the attribute without reporting to the scope. Callers that write the "name" of a removable
// kind have to note it themselves; names of Options need no note, as no removal looks for them.
HRESULT CXDPrintSchemaDoc::SetAttributeText(IXMLDOMElement* element, LPCWSTR qualifiedName, LPCWSTR namespaceUri,
                                            LPCWSTR value) {
  if (element == nullptr || IsEmpty(qualifiedName) || value == nullptr) return E_INVALIDARG;
  if (!m_document) return E_PENDING;
  // An attribute of no namespace and no prefix is set in one step.
  const bool isName = std::u16string_view(qualifiedName) == u"name";
  // A name with a colon, or "xmlns" itself, involves a namespace and goes through an attribute
  // node below.
  if (IsEmpty(namespaceUri) &&
      (isName || (CXDString::Find(qualifiedName, u":", 0) < 0 && CXDString::Compare(qualifiedName, u"xmlns") != 0))) {
    // "name", which nearly every element gets, is made once.
    static const CComBSTR kName(u"name");
    CComBSTR other;
    BSTR name = kName;
    // If the shared string could not be allocated at its first use, the name is copied again here;
    // a second failure is caught below.
    if (!isName || name == nullptr) name = other = qualifiedName;
    CComVariant text(value);
    // CComVariant reports a failed copy through its type and not by an exception, so the type is
    // checked as well as the pointer.
    if (name == nullptr || text.vt != VT_BSTR || text.bstrVal == nullptr) return E_OUTOFMEMORY;
    return element->setAttribute(name, text);
  }
  CComPtr<IXMLDOMNode> node;
  HRESULT hr = m_document->createNode(CComVariant(static_cast<int>(NODE_ATTRIBUTE)), CComBSTR(qualifiedName),
                                      CComBSTR(namespaceUri != nullptr ? namespaceUri : u""), &node);
  if (FAILED(hr)) return hr;
  hr = node->put_text(CComBSTR(value));
  if (FAILED(hr)) return hr;
  CComQIPtr<IXMLDOMAttribute> attribute(node.p);
  if (!attribute) return E_FAIL;
  // Receives an attribute of the same name that was there before, so its reference is released on
  // return.
  CComPtr<IXMLDOMAttribute> replaced;
  return element->setAttributeNode(attribute, &replaced);
}

// Gives a copy of the template kept under the key and calls build just when there is none yet. The
// template itself is not handed out, not even the first time, so changes to the result cannot
// reach later copies. The key must name whatever the callers do not overwrite on the copy.
HRESULT CXDPrintSchemaDoc::CloneOf(std::u16string_view key, const std::function<HRESULT(IXMLDOMElement**)>& build,
                                   IXMLDOMElement** element, bool deep) {
  if (element == nullptr) return E_POINTER;
  ReleaseOut(element);
  if (!m_document) return E_PENDING;
  CXDReadOnlyDocument* scope = CXDReadOnlyDocument::Find(m_document);
  // Inside a scope the templates are shared by the wrappers of the document; outside, each wrapper
  // has its own.
  auto& templates = scope != nullptr ? scope->m_templates : m_templates;
  IXMLDOMNode* model = nullptr;
  if (auto found = templates.find(key); found != templates.end()) model = found->second;
  if (model == nullptr) {
    CComPtr<IXMLDOMElement> made;
    HRESULT hr = build(&made);
    if (FAILED(hr)) return hr;
    // The map is addressed by key again, since build may itself call CloneOf and add a template.
    // The stored reference keeps the model alive after the local pointer is gone.
    templates.insert_or_assign(std::u16string(key), CComPtr<IXMLDOMNode>(made.p));
    model = made;
  }
  if (scope != nullptr) scope->NoteChange();
  CComPtr<IXMLDOMNode> copy;
  // Attributes are copied in either case; deep decides whether the children come along.
  HRESULT hr = model->cloneNode(deep ? VARIANT_TRUE : VARIANT_FALSE, &copy);
  if (FAILED(hr)) return hr;
  if (!copy) return E_FAIL;
  return copy->QueryInterface(IID_IXMLDOMElement, reinterpret_cast<void**>(element));
}

HRESULT CXDPrintSchemaDoc::CreateSchemaElement(LPCWSTR local, IXMLDOMElement** element) {
  if (element == nullptr) return E_POINTER;
  ReleaseOut(element);
  if (!m_document) return E_PENDING;
  if (IsEmpty(local)) return E_INVALIDARG;
  return XDCatchToHResult([&]() -> HRESULT {
    // A copy of the document's first element of the name: the same element
    // without naming and checking its namespace again.
    CXDReadOnlyDocument* scope = CXDReadOnlyDocument::Find(m_document);
    auto& templates = scope != nullptr ? scope->m_schemaTemplates : m_schemaTemplates;
    LPCWSTR psf = m_psfPrefix.m_str != nullptr ? m_psfPrefix.m_str : u"";
    IXMLDOMNode* model = nullptr;
    for (const CXDSchemaTemplate& t : templates) {
      // The prefix is compared too, because wrappers that share a scope need not use the same
      // framework prefix.
      if (t.local == local && t.prefix == psf) {
        model = t.node;
        break;
      }
    }
    if (model == nullptr) {
      CComPtr<IXMLDOMElement> made;
      HRESULT hr = CreateElement(Joined(psf, local), kPrintSchemaFrameworkNamespace, &made);
      if (FAILED(hr)) return hr;
      // The list takes its own reference, so the model outlives the local pointer. The caller gets
      // a copy, and the model stays free of attributes and children.
      templates.push_back(CXDSchemaTemplate{psf, local, CComPtr<IXMLDOMNode>(made.p)});
      model = made;
    }
    if (scope != nullptr) scope->NoteChange();
    CComPtr<IXMLDOMNode> copy;
    HRESULT hr = model->cloneNode(VARIANT_FALSE, &copy);
    if (FAILED(hr)) return hr;
    if (!copy) return E_FAIL;
    return copy->QueryInterface(IID_IXMLDOMElement, reinterpret_cast<void**>(element));
  });
}

// Makes a framework element and gives it a "name" of prefix and name. The name is required; the
// prefix may be empty. *element is replaced only once all steps have worked.
HRESULT CXDPrintSchemaDoc::CreateNamed(LPCWSTR local, LPCWSTR prefix, LPCWSTR name, IXMLDOMElement** element) {
  if (element == nullptr) return E_POINTER;
  if (IsEmpty(name)) return E_INVALIDARG;
  return XDCatchToHResult([&]() -> HRESULT {
    CComPtr<IXMLDOMElement> made;
    HRESULT hr = CreateSchemaElement(local, &made);
    const PrefixedName qualified(prefix, name);
    // Only the kinds a removal looks for by name need to be noted.
    if (SUCCEEDED(hr) && IsRemovable(local)) hr = NoteWritten(qualified.c_str());
    if (SUCCEEDED(hr)) hr = SetAttributeText(made, u"name", nullptr, qualified.c_str());
    if (FAILED(hr)) return hr;
    ReleaseOut(element);
    *element = made.Detach();
    return S_OK;
  });
}

HRESULT CXDPrintSchemaDoc::CreateValue(LPCWSTR type, LPCWSTR text, IXMLDOMElement** value) {
  if (value == nullptr) return E_POINTER;
  if (IsEmpty(type)) return E_INVALIDARG;
  return XDCatchToHResult([&]() -> HRESULT {
    CComPtr<IXMLDOMElement> made;
    LPCWSTR xsd = m_xsdPrefix.m_str != nullptr ? m_xsdPrefix.m_str : u"";
    // With the schema prefix "xsd:" and type "string" the key is "Value xsd:string". The leading
    // word separates it from the "Named " keys, which share the map.
    const StackText key({u"Value ", xsd, type});
    // Values of one type are copies of the first, its type attribute included.
    HRESULT hr = CloneOf(
        key,
        [&](IXMLDOMElement** first) {
          CComPtr<IXMLDOMElement> element;
          HRESULT built = CreateSchemaElement(u"Value", &element);
          if (SUCCEEDED(built))
            built = SetAttributeText(element, Joined(m_xsiPrefix, u"type"), kXmlSchemaInstanceNamespace,
                                     Joined(xsd, type));
          if (SUCCEEDED(built)) *first = element.Detach();
          return built;
        },
        &made);
    // The text is set on the copy, so the template stays empty. A null text is written as an empty
    // one.
    if (SUCCEEDED(hr)) hr = made->put_text(CComBSTR(text != nullptr ? text : u""));
    if (FAILED(hr)) return hr;
    ReleaseOut(value);
    *value = made.Detach();
    return S_OK;
  });
}

namespace {

// Appends child to parent, or gives the failure.
HRESULT Append(IXMLDOMElement* parent, IXMLDOMElement* child) { return parent->appendChild(child, nullptr); }

CXDString Decimal(LONG value) {
  CXDString s;
  s.Format(u"%i", value);
  return s;
}

}  // namespace

HRESULT CXDPrintSchemaDoc::CreateFeature(LPCWSTR prefix, LPCWSTR name, LPCWSTR displayName,
                                         IXMLDOMElement** feature) {
  if (feature == nullptr) return E_POINTER;
  if (IsEmpty(name)) return E_INVALIDARG;
  return XDCatchToHResult([&]() -> HRESULT {
    CComPtr<IXMLDOMElement> made;
    HRESULT hr = CreateNamed(u"Feature", prefix, name, &made);
    // The display name becomes a string property named DisplayName under the standard keyword
    // prefix, even if the feature belongs to the maker.
    if (SUCCEEDED(hr) && !IsEmpty(displayName)) {
      CComPtr<IXMLDOMElement> display;
      hr = CreatePropertyWithValue(KeywordPrefix(FALSE), u"DisplayName", u"string", displayName, &display);
      if (SUCCEEDED(hr)) hr = Append(made, display);
    }
    if (FAILED(hr)) return hr;
    ReleaseOut(feature);
    *feature = made.Detach();
    return S_OK;
  });
}

HRESULT CXDPrintSchemaDoc::CreateFeature(BOOL maker, LPCWSTR name, LPCWSTR displayName, IXMLDOMElement** feature) {
  // If the maker prefix is not known, KeywordPrefix gives an empty string and the name is written
  // without a prefix.
  return CreateFeature(KeywordPrefix(maker), name, displayName, feature);
}

HRESULT CXDPrintSchemaDoc::CreateFeatureWithOption(BOOL maker, LPCWSTR name, IXMLDOMElement** feature,
                                                   IXMLDOMElement** option) {
  if (feature == nullptr || option == nullptr) return E_POINTER;
  if (IsEmpty(name)) return E_INVALIDARG;
  return XDCatchToHResult([&]() -> HRESULT {
    CComPtr<IXMLDOMElement> f, o;
    HRESULT hr = CreateNamed(u"Feature", KeywordPrefix(maker), name, &f);
    if (SUCCEEDED(hr)) hr = CreateSchemaElement(u"Option", &o);
    // The option is already below the feature when both are returned, so the caller appends the
    // feature alone and uses the option to add to it.
    if (SUCCEEDED(hr)) hr = Append(f, o);
    if (FAILED(hr)) return hr;
    ReleaseOut(feature);
    ReleaseOut(option);
    *feature = f.Detach();
    *option = o.Detach();
    return S_OK;
  });
}

HRESULT CXDPrintSchemaDoc::SetFeatureOption(BOOL featureMaker, LPCWSTR feature, BOOL optionMaker,
                                            LPCWSTR optionName, IXMLDOMElement** featureOut,
                                            IXMLDOMElement** optionOut) {
  if (featureOut == nullptr || optionOut == nullptr) return E_POINTER;
  if (IsEmpty(feature) || IsEmpty(optionName)) return E_INVALIDARG;
  return XDCatchToHResult([&]() -> HRESULT {
    CComPtr<IXMLDOMElement> f, o;
    // Makes a new pair; it does not look for a feature of that name in the document. A caller that
    // wants to replace one has to remove the old one itself.
    HRESULT hr = CreateFeatureWithOption(featureMaker, feature, &f, &o);
    if (SUCCEEDED(hr))
      hr = SetAttributeText(o, u"name", nullptr, PrefixedName(KeywordPrefix(optionMaker), optionName).c_str());
    if (FAILED(hr)) return hr;
    ReleaseOut(featureOut);
    ReleaseOut(optionOut);
    *featureOut = f.Detach();
    *optionOut = o.Detach();
    return S_OK;
  });
}

HRESULT CXDPrintSchemaDoc::SetFeatureOption(LPCWSTR feature, LPCWSTR optionName, IXMLDOMElement** featureOut,
                                            IXMLDOMElement** optionOut) {
  return SetFeatureOption(FALSE, feature, FALSE, optionName, featureOut, optionOut);
}

HRESULT CXDPrintSchemaDoc::CreateOption(LPCWSTR prefix, LPCWSTR name, LPCWSTR displayName, int constraint,
                                        IXMLDOMElement** option) {
  if (option == nullptr) return E_POINTER;
  // The constraint indexes kConstraintNames, but only for a capabilities document. For other roots
  // it is neither checked nor written.
  if (m_capabilities && (constraint < 0 || constraint > kConstraintDeviceSettings)) return E_INVALIDARG;
  return XDCatchToHResult([&]() -> HRESULT {
    CComPtr<IXMLDOMElement> made;
    HRESULT hr = CreateSchemaElement(u"Option", &made);
    // An option may go without a name, for instance when it is described by scored properties. For
    // a capabilities document, constraint 1 adds constrained="psk:PrintTicketSettings" if the
    // keyword prefix is "psk:".
    if (SUCCEEDED(hr) && !IsEmpty(name))
      hr = SetAttributeText(made, u"name", nullptr, PrefixedName(prefix, name).c_str());
    if (SUCCEEDED(hr) && m_capabilities)
      hr = SetAttributeText(made, u"constrained", nullptr, Joined(m_pskPrefix, kConstraintNames[constraint]));
    if (SUCCEEDED(hr) && !IsEmpty(displayName)) {
      CComPtr<IXMLDOMElement> display;
      hr = CreatePropertyWithValue(KeywordPrefix(FALSE), u"DisplayName", u"string", displayName, &display);
      if (SUCCEEDED(hr)) hr = Append(made, display);
    }
    if (FAILED(hr)) return hr;
    ReleaseOut(option);
    *option = made.Detach();
    return S_OK;
  });
}

HRESULT CXDPrintSchemaDoc::CreateOption(BOOL maker, LPCWSTR name, LPCWSTR displayName, int constraint,
                                        IXMLDOMElement** option) {
  return CreateOption(KeywordPrefix(maker), name, displayName, constraint, option);
}

HRESULT CXDPrintSchemaDoc::CreateProperty(LPCWSTR prefix, LPCWSTR name, IXMLDOMElement** property) {
  return CreateNamed(u"Property", prefix, name, property);
}

HRESULT CXDPrintSchemaDoc::CreateProperty(BOOL maker, LPCWSTR name, IXMLDOMElement** property) {
  return CreateProperty(KeywordPrefix(maker), name, property);
}

HRESULT CXDPrintSchemaDoc::CreateNamedWithChild(LPCWSTR local, LPCWSTR prefix, LPCWSTR name, IXMLDOMNode* child,
                                                IXMLDOMElement** element) {
  if (element == nullptr || child == nullptr) return E_POINTER;
  return XDCatchToHResult([&]() -> HRESULT {
    CComPtr<IXMLDOMElement> made;
    HRESULT hr = CreateNamed(local, prefix, name, &made);
    // A child that already has a parent is moved, not copied, as appendChild does in the DOM.
    if (SUCCEEDED(hr)) hr = made->appendChild(child, nullptr);
    if (FAILED(hr)) return hr;
    ReleaseOut(element);
    *element = made.Detach();
    return S_OK;
  });
}

HRESULT CXDPrintSchemaDoc::CreateNamedWithValue(LPCWSTR local, LPCWSTR prefix, LPCWSTR name, LPCWSTR type,
                                                LPCWSTR text, IXMLDOMElement** element) {
  if (element == nullptr) return E_POINTER;
  if (IsEmpty(name)) return E_INVALIDARG;
  if (IsEmpty(type)) return E_INVALIDARG;
  return XDCatchToHResult([&]() -> HRESULT {
    // Items of one kind and value type are deep copies of the first, made
    // with an empty value; the copy then takes its own name and text.
    const StackText key({u"Named ", local, u" ", type});
    const PrefixedName qualified(prefix, name);
    // Copies do not pass through CreateNamed, so the name is noted here. Without this,
    // NeverWritten would deny elements made from the template.
    if (IsRemovable(local)) {
      HRESULT noted = NoteWritten(qualified.c_str());
      if (FAILED(noted)) return noted;
    }
    CComPtr<IXMLDOMElement> made;
    HRESULT hr = CloneOf(
        key,
        [&](IXMLDOMElement** first) {
          // Runs once per key. The name given to the template is that of the first item and is
          // overwritten on each copy, as is the empty text.
          CComPtr<IXMLDOMElement> value;
          HRESULT built = CreateValue(type, u"", &value);
          return FAILED(built) ? built : CreateNamedWithChild(local, prefix, name, value, first);
        },
        &made, true);
    if (SUCCEEDED(hr)) hr = SetAttributeText(made, u"name", nullptr, qualified.c_str());
    if (FAILED(hr)) return hr;
    CComPtr<IXMLDOMNode> value;
    // The template has exactly one child, the Value, so the first child of the deep copy is the
    // element that takes the text.
    hr = made->get_firstChild(&value);
    if (FAILED(hr)) return hr;
    if (!value) return E_FAIL;
    hr = value->put_text(CComBSTR(text != nullptr ? text : u""));
    if (FAILED(hr)) return hr;
    ReleaseOut(element);
    *element = made.Detach();
    return S_OK;
  });
}

HRESULT CXDPrintSchemaDoc::CreatePropertyWithValue(LPCWSTR prefix, LPCWSTR name, LPCWSTR type, LPCWSTR text,
                                                   IXMLDOMElement** property) {
  return CreateNamedWithValue(u"Property", prefix, name, type, text, property);
}

HRESULT CXDPrintSchemaDoc::CreatePropertyWithValue(BOOL maker, LPCWSTR name, LPCWSTR type, LPCWSTR text,
                                                   IXMLDOMElement** property) {
  return CreatePropertyWithValue(KeywordPrefix(maker), name, type, text, property);
}

HRESULT CXDPrintSchemaDoc::CreatePropertyWithValue(BOOL maker, LPCWSTR name, LONG value, IXMLDOMElement** property) {
  // The number is turned into text here, which allocates; the wrapper around it turns an exception
  // into an HRESULT.
  return XDCatchToHResult(
      [&] { return CreatePropertyWithValue(KeywordPrefix(maker), name, u"integer", Decimal(value), property); });
}

HRESULT CXDPrintSchemaDoc::CreateSchemaProperty(LPCWSTR name, IXMLDOMElement** property) {
  // Names the property with the framework prefix instead of a keyword prefix, giving a name such
  // as "psf:Name".
  return CreateNamed(u"Property", m_psfPrefix, name, property);
}

HRESULT CXDPrintSchemaDoc::CreateSchemaProperty(LPCWSTR name, LPCWSTR type, LPCWSTR text,
                                                IXMLDOMElement** property) {
  // A framework prefix that is not set may be passed as null, because PrefixedName treats null as
  // empty.
  return CreatePropertyWithValue(m_psfPrefix.m_str, name, type, text, property);
}

HRESULT CXDPrintSchemaDoc::CreateScoredProperty(LPCWSTR prefix, LPCWSTR name, IXMLDOMElement** scoredProperty) {
  return CreateNamed(u"ScoredProperty", prefix, name, scoredProperty);
}

HRESULT CXDPrintSchemaDoc::CreateScoredProperty(BOOL maker, LPCWSTR name, IXMLDOMElement** scoredProperty) {
  return CreateScoredProperty(KeywordPrefix(maker), name, scoredProperty);
}

HRESULT CXDPrintSchemaDoc::CreateScoredPropertyWithValue(LPCWSTR prefix, LPCWSTR name, LPCWSTR type, LPCWSTR text,
                                                         IXMLDOMElement** scoredProperty) {
  if (scoredProperty == nullptr) return E_POINTER;
  // Stricter than CreatePropertyWithValue, which accepts an empty text and writes an empty Value.
  if (IsEmpty(name) || IsEmpty(type) || IsEmpty(text)) return E_INVALIDARG;
  return CreateNamedWithValue(u"ScoredProperty", prefix, name, type, text, scoredProperty);
}

HRESULT CXDPrintSchemaDoc::CreateScoredPropertyWithValue(BOOL maker, LPCWSTR name, LPCWSTR type, LPCWSTR text,
                                                         IXMLDOMElement** scoredProperty) {
  return CreateScoredPropertyWithValue(KeywordPrefix(maker), name, type, text, scoredProperty);
}

HRESULT CXDPrintSchemaDoc::CreateScoredPropertyWithValue(BOOL maker, LPCWSTR name, LPCWSTR text,
                                                         IXMLDOMElement** scoredProperty) {
  return CreateScoredPropertyWithValue(KeywordPrefix(maker), name, u"string", text, scoredProperty);
}

HRESULT CXDPrintSchemaDoc::CreateScoredPropertyWithValue(BOOL maker, LPCWSTR name, LONG value,
                                                         IXMLDOMElement** scoredProperty) {
  return XDCatchToHResult([&] {
    return CreateScoredPropertyWithValue(KeywordPrefix(maker), name, u"integer", Decimal(value), scoredProperty);
  });
}

HRESULT CXDPrintSchemaDoc::CreateScoredPropertyWithChild(LPCWSTR prefix, LPCWSTR name, IXMLDOMNode* child,
                                                         IXMLDOMElement** scoredProperty) {
  // For a child other than a typed value, such as a ParameterRef made by CreateParameterInit.
  return CreateNamedWithChild(u"ScoredProperty", prefix, name, child, scoredProperty);
}

HRESULT CXDPrintSchemaDoc::CreateScoredPropertyWithChild(BOOL maker, LPCWSTR name, IXMLDOMNode* child,
                                                         IXMLDOMElement** scoredProperty) {
  return CreateScoredPropertyWithChild(KeywordPrefix(maker), name, child, scoredProperty);
}

// Makes a ParameterInit with a value and, if ref is given, the ParameterRef that points to it. The
// two are not linked in the DOM: GetValueText joins them by their equal "name", and the caller has
// to place each one itself.
HRESULT CXDPrintSchemaDoc::CreateParameterInit(LPCWSTR prefix, LPCWSTR name, LPCWSTR type, LPCWSTR text,
                                               IXMLDOMElement** ref, IXMLDOMElement** init) {
  if (init == nullptr) return E_POINTER;
  if (IsEmpty(name) || IsEmpty(type)) return E_INVALIDARG;
  return XDCatchToHResult([&]() -> HRESULT {
    // Both are held locally until everything has worked, so the caller gets both elements or
    // neither, and the out parameters keep their content on failure.
    CComPtr<IXMLDOMElement> madeRef, madeInit;
    HRESULT hr = S_OK;
    if (ref != nullptr) hr = CreateNamed(u"ParameterRef", prefix, name, &madeRef);
    if (SUCCEEDED(hr)) hr = CreateNamedWithValue(u"ParameterInit", prefix, name, type, text, &madeInit);
    if (FAILED(hr)) return hr;
    if (ref != nullptr) {
      ReleaseOut(ref);
      *ref = madeRef.Detach();
    }
    ReleaseOut(init);
    *init = madeInit.Detach();
    return S_OK;
  });
}

HRESULT CXDPrintSchemaDoc::CreateParameterInit(BOOL maker, LPCWSTR name, LPCWSTR type, LPCWSTR text,
                                               IXMLDOMElement** ref, IXMLDOMElement** init) {
  return CreateParameterInit(KeywordPrefix(maker), name, type, text, ref, init);
}

HRESULT CXDPrintSchemaDoc::CreateParameterInit(BOOL maker, LPCWSTR name, LONG value, IXMLDOMElement** ref,
                                               IXMLDOMElement** init) {
  // Writes the number as decimal text of type integer, the form that XDParseDecimal reads back.
  return XDCatchToHResult(
      [&] { return CreateParameterInit(KeywordPrefix(maker), name, u"integer", Decimal(value), ref, init); });
}
