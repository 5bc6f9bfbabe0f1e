// CXDPrintSchemaDoc: the wrapper of one DOM document holding a PrintTicket or
// a PrintCapabilities document. It finds the prefixes the document declares
// for the four published namespaces and the maker's keyword namespace,
// declares missing ones when asked to, points the document's XPath selection
// at the framework namespace (under the document's own framework prefix),
// and offers the operations every feature reader and writer is made of.
//
// Prefixes are kept with their ":" ("psk:"); a namespace the document does
// not declare has a null prefix, which contributes nothing to a name. The
// maker forms never match anything while the maker prefix is null: a ticket
// that does not declare the maker's namespace has no maker items.
//
// Conventions of the operations:
// - Each returns an HRESULT; string and BSTR failures inside come back as
//   their HRESULT. Readers answer E_NOT_FOUND (0x80070490) for an absent item,
//   the low-level selections S_FALSE.
// - BSTR outs must hold null or a BSTR the operation may free; what they held
//   is freed before the result is stored.
// - Element outs that hold an element are released first; builders create
//   detached elements (createNode, framework namespace) that the caller
//   appends and releases.
// - Forms taking `BOOL maker` use the maker prefix (TRUE) or the keywords
//   prefix (FALSE); forms taking a prefix text use it as given.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <algorithm>
#include <utility>
#include <vector>

#include "msxml/dom.h"
#include "printschema/xdstring.h"
#include "printschema/xpathquery.h"

inline constexpr char16_t kPrintSchemaFrameworkNamespace[] =
    u"http://schemas.microsoft.com/windows/2003/08/printing/printschemaframework";
inline constexpr char16_t kPrintSchemaKeywordsNamespace[] =
    u"http://schemas.microsoft.com/windows/2003/08/printing/printschemakeywords";
inline constexpr char16_t kXmlSchemaInstanceNamespace[] = u"http://www.w3.org/2001/XMLSchema-instance";
inline constexpr char16_t kXmlSchemaNamespace[] = u"http://www.w3.org/2001/XMLSchema";

// A number read from a ticket that does not fit 32 bits.
#define XD_E_NUMBER_OVERFLOW HRESULT_FROM_WIN32(ERROR_ARITHMETIC_OVERFLOW)

// The decimal value of a ticket text: leading blanks and a sign allowed, the
// conversion stops at the first non-digit, no digits give 0. A value outside
// 32 bits gives XD_E_NUMBER_OVERFLOW and leaves *value unchanged.
HRESULT XDParseDecimal(LPCWSTR text, LONG* value);

class CXDElementIndex;

// Looks texts up in a map of strings without making a string of them.
struct CXDTextHash {
  using is_transparent = void;
  size_t operator()(std::u16string_view text) const { return std::hash<std::u16string_view>{}(text); }
};
using CXDTemplateMap = std::unordered_map<std::u16string, CComPtr<IXMLDOMNode>, CXDTextHash, std::equal_to<>>;

// A set of texts held one after another in one pool, with an open-address
// table over them: a text is copied once and costs no allocation of its
// own (the wrappers note hundreds of names and keys per ticket, the element
// index every name it reads). Each text has a number, 0, 1, ... in the
// order the texts came.
class CXDTextSet {
 public:
  // Whether the text was new; it is in the set afterwards.
  bool Insert(std::u16string_view text) {
    bool added = false;
    Add(text, &added);
    return added;
  }
  // The number of the text, which is in the set afterwards; added tells
  // whether it was new.
  long Add(std::u16string_view text, bool* added = nullptr) {
    size_t hash = Hash(text);
    long item = Find(text, hash);
    if (added != nullptr) *added = item < 0;
    if (item >= 0) return item;
    if ((m_items.size() + 1) * 2 > m_table.size()) Grow();
    if (m_pool.empty()) m_pool.reserve(256);
    m_items.push_back(Item{m_pool.size(), text.size(), hash});
    m_pool.append(text);
    Place(m_table, m_items.size() - 1);
    return static_cast<long>(m_items.size() - 1);
  }
  // The number of the text, -1 for none.
  long IndexOf(std::u16string_view text) const { return Find(text, Hash(text)); }
  bool Contains(std::u16string_view text) const { return IndexOf(text) >= 0; }
  std::u16string_view Text(long item) const { return TextOf(m_items[static_cast<size_t>(item)]); }
  void Clear() {
    m_items.clear();
    m_pool.clear();
    m_table.clear();
  }

 private:
  struct Item {
    size_t offset;  // in m_pool
    size_t length;
    size_t hash;
  };
  // Eight bytes a step (names are long: "ns0001:PageHeaderFooterFontCharSet").
  static size_t Hash(std::u16string_view text) { return std::hash<std::u16string_view>{}(text); }
  std::u16string_view TextOf(const Item& item) const {
    return std::u16string_view(m_pool).substr(item.offset, item.length);
  }
  long Find(std::u16string_view text, size_t hash) const {
    if (m_table.empty()) return -1;
    size_t mask = m_table.size() - 1;
    for (size_t slot = hash & mask;; slot = (slot + 1) & mask) {
      long item = m_table[slot];
      if (item < 0) return -1;
      const Item& i = m_items[static_cast<size_t>(item)];
      if (i.hash == hash && TextOf(i) == text) return item;
    }
  }
  void Place(std::vector<long>& table, size_t item) const {
    size_t mask = table.size() - 1;
    size_t slot = m_items[item].hash & mask;
    while (table[slot] >= 0) slot = (slot + 1) & mask;
    table[slot] = static_cast<long>(item);
  }
  // Doubles the table (at least 64 slots) and places every item again.
  void Grow() {
    std::vector<long> table(std::max<size_t>(64, m_table.size() * 2), -1);
    for (size_t item = 0; item < m_items.size(); ++item) Place(table, item);
    m_table.swap(table);
  }

  std::vector<Item> m_items;
  std::u16string m_pool;
  std::vector<long> m_table;  // -1 is free
};

// An empty framework element the wrappers copy new ones of its name from.
struct CXDSchemaTemplate {
  std::u16string prefix;  // the framework prefix with ":"
  std::u16string local;
  CComPtr<IXMLDOMNode> node;
};

// A root attribute as read: its qualified name and its value.
struct CXDRootAttribute {
  CComBSTR name;
  CComBSTR value;
};

// While it lives, the document is not changed, on any thread, by anything
// (kWhole), or only its root element and the root's attributes stay as they
// are while its content may change (kRoot). The wrappers made over it on
// this thread then share one reading of the root's declarations; with kWhole
// they also share one index of its elements and answer their name queries
// from it instead of searching the document for each. A wrapper's own change
// of the document drops what it touches (a removal the index, a declaration
// or a removal at the top the root's reading); changes made through the DOM
// directly are not seen, which is why the document must stay as it is.
// Scopes nest; they belong to the thread that made them.
class CXDReadOnlyDocument {
 public:
  enum Extent { kWhole, kRoot };
  explicit CXDReadOnlyDocument(IXMLDOMDocument2* document, Extent extent = kWhole);
  ~CXDReadOnlyDocument();
  CXDReadOnlyDocument(const CXDReadOnlyDocument&) = delete;
  CXDReadOnlyDocument& operator=(const CXDReadOnlyDocument&) = delete;

  IXMLDOMDocument2* Document() const { return m_document; }
  // The index, built on first use; null when it cannot be built.
  CXDElementIndex* Index();
  void DropIndex();

  // From now on the wrappers' name queries are answered from an index also
  // in a kRoot scope, and the index is built anew after each change a
  // wrapper makes: a removal, an element or attribute it makes or names.
  // For a document that changes only through the wrappers and the
  // appending of the elements they build, while the scope lives.
  void FollowChanges() {
    m_followChanges = true;
    m_indexFailed = false;
  }
  // A wrapper changed the document or built an element that will go into
  // it: an index that follows the changes is built again on its next use.
  void NoteChange() {
    if (!m_followChanges || m_index == nullptr) return;
    DropIndex();
  }
  void DropRoot() {
    m_rootRead = false;
    m_prefixesSet = false;
  }

  // For a document that holds nothing yet but its document element, and
  // whose elements the wrappers make while the scope lives: notes from now
  // on every "name" a wrapper gives an element, and answers the wrappers'
  // removals of a name never given without searching (nothing can match
  // it). S_FALSE, and every removal searches as before, when the document
  // already holds more.
  HRESULT TrackWrittenNames();
  // Whether no element can be named so: the names are tracked and a wrapper
  // gave none this one.
  bool NeverWritten(std::u16string_view name) const { return m_trackNames && !m_writtenNames.Contains(name); }
  void NoteWritten(LPCWSTR name) {
    if (!m_trackNames) return;
    m_writtenNames.Insert(name != nullptr ? name : u"");
  }

  // The scope of this thread over the document, or null.
  static CXDReadOnlyDocument* Find(IXMLDOMDocument2* document);

 private:
  friend class CXDPrintSchemaDoc;
  IXMLDOMDocument2* m_document;
  // The root element of the root name and its attributes, read by the first
  // wrapper that looked (dropped when a wrapper declares a namespace).
  bool m_rootRead = false;
  CComBSTR m_rootName;
  CComPtr<IXMLDOMElement> m_root;
  std::vector<CXDRootAttribute> m_rootAttributes;
  // The five prefixes and the maker namespace they were found for, and the
  // selection prefix, of the last wrapper that set the selection properties.
  bool m_prefixesSet = false;
  CComBSTR m_prefixes[6];
  CXDString m_selectionPrefix;
  // The elements the wrappers copy new ones from (see CXDPrintSchemaDoc).
  CXDTemplateMap m_templates;
  std::vector<CXDSchemaTemplate> m_schemaTemplates;
  CXDElementIndex* m_index = nullptr;
  bool m_indexFailed = false;
  bool m_followChanges = false;
  bool m_trackNames = false;
  CXDTextSet m_writtenNames;
  CXDReadOnlyDocument* m_outer;
};

class CXDPrintSchemaDoc {
 public:
  // Constraint values of an option in a PrintCapabilities document.
  enum Constraint { kConstraintNone = 0, kConstraintPrintTicketSettings = 1, kConstraintAdminSettings = 2,
                    kConstraintDeviceSettings = 3 };

  // Throws CXDException: E_PENDING (0x8000000A) for a null document, E_FAIL
  // when the framework namespace has no prefix of its own (absent, or only a
  // default namespace), or the failure of a namespace set-up.
  CXDPrintSchemaDoc(LPCWSTR rootName, LPCWSTR makerNamespace, BOOL declare, IXMLDOMDocument2* document);
  virtual ~CXDPrintSchemaDoc();
  CXDPrintSchemaDoc(const CXDPrintSchemaDoc&) = delete;
  CXDPrintSchemaDoc& operator=(const CXDPrintSchemaDoc&) = delete;

  IXMLDOMDocument2* Document() const { return m_document; }
  BSTR RootName() const { return m_rootName; }
  bool IsCapabilities() const { return m_capabilities; }
  BSTR PsfPrefix() const { return m_psfPrefix; }
  BSTR PskPrefix() const { return m_pskPrefix; }
  BSTR XsiPrefix() const { return m_xsiPrefix; }
  BSTR XsdPrefix() const { return m_xsdPrefix; }
  BSTR MakerPrefix() const { return m_makerPrefix; }
  BSTR MakerNamespace() const { return m_makerNamespace; }
  // The maker (TRUE) or keywords prefix, "" when null. A query built by hand
  // for a maker item must first ask HasMakerPrefix(): an empty prefix would
  // match unprefixed names, which are no maker items (the BOOL forms below
  // do this themselves).
  LPCWSTR KeywordPrefix(BOOL maker) const;
  bool HasMakerPrefix() const { return m_makerPrefix.Length() != 0; }
  // A query builder with the document's framework prefix.
  CXDXPathQuery NewQuery() const { return CXDXPathQuery(m_psfPrefix); }

  // Finds the root's declaration of uri (the first root attribute, in
  // document order, whose value is uri) and stores its prefix with ":" in
  // *prefix. Absent and declare off: S_FALSE, *prefix unchanged. Absent and
  // declare on: declares the preferred prefix, or ns0001, ns0002, ... (the
  // first the root lacks; also when the preferred prefix is already bound to
  // another URI on the root). No root: S_FALSE. A default-namespace
  // declaration of uri: E_FAIL.
  HRESULT DeclareNamespace(LPCWSTR uri, BSTR* prefix, BOOL declare, LPCWSTR preferredPrefix);

  // ---- selection and reading
  HRESULT SelectSingleNode(LPCWSTR xpath, IXMLDOMNode** node);  // S_FALSE when nothing matches
  HRESULT SelectNodes(LPCWSTR xpath, IXMLDOMNodeList** list);   // E_FAIL for an empty XPath
  HRESULT SelectRoot(IXMLDOMNode** root);
  HRESULT NodeExists(LPCWSTR xpath);
  // The same for a query built with NewQuery(): answered from the element
  // index of a read-only scope when there is one, else through its
  // Expression().
  HRESULT SelectSingleNode(const CXDXPathQuery& query, IXMLDOMNode** node);
  HRESULT NodeExists(const CXDXPathQuery& query);
  HRESULT GetValueText(const CXDXPathQuery& query, BSTR* text);
  HRESULT GetNodeText(const CXDXPathQuery& query, BSTR* text);
  HRESULT FeatureExists(LPCWSTR name, IXMLDOMNode** feature = nullptr);  // the keywords-namespace feature
  HRESULT GetAttribute(IXMLDOMNode* node, LPCWSTR name, BSTR* value);     // S_FALSE when there is none
  // The text of the node's framework Value child, or of the ParameterInit
  // that its ParameterRef child names; S_FALSE when there is none.
  HRESULT GetValueText(LPCWSTR xpath, BSTR* text);
  HRESULT GetNodeText(LPCWSTR xpath, BSTR* text);  // E_NOT_FOUND when there is no value
  HRESULT GetNodeInt(LPCWSTR xpath, LONG* value);  // XDParseDecimal of GetNodeText
  // The value of the keywords ScoredProperty anywhere under the keywords Feature.
  HRESULT GetScoredPropertyValue(LPCWSTR feature, LPCWSTR scoredProperty, BSTR* text);
  HRESULT GetScoredPropertyValue(LPCWSTR feature, LPCWSTR scoredProperty, LONG* value);
  // The chosen option of a feature: its Option's "name", or the text of the
  // Option (unnamed) or of its keywords OptionName scored property's Value,
  // whichever comes first; with the keyword prefix stripped. *isMaker tells
  // whether the name was in the maker's namespace.
  HRESULT GetOptionName(LPCWSTR featurePrefix, LPCWSTR feature, BSTR* option, BOOL* isMaker = nullptr);
  HRESULT GetOptionName(BOOL makerFeature, LPCWSTR feature, BSTR* option, BOOL* isMaker = nullptr);
  // The same for a feature nested anywhere under another; only the selected
  // node's "name" counts.
  HRESULT GetSubFeatureOptionName(LPCWSTR outerPrefix, LPCWSTR outer, LPCWSTR innerPrefix, LPCWSTR inner,
                                  BSTR* option, BOOL* isMaker = nullptr);
  HRESULT GetSubFeatureOptionName(BOOL outerMaker, LPCWSTR outer, BOOL innerMaker, LPCWSTR inner, BSTR* option,
                                  BOOL* isMaker = nullptr);
  // Removes the maker prefix (when *isMaker is asked for; it becomes 1) or
  // else the keywords prefix from the front of *text.
  HRESULT StripKeywordPrefix(BSTR* text, BOOL* isMaker = nullptr);

  // ---- removal
  HRESULT RemoveNode(IXMLDOMNode* node);
  // Every Feature named prefix + name, each with the ParameterInit elements
  // its ParameterRef elements name; S_FALSE when none is left.
  HRESULT RemoveFeature(LPCWSTR prefix, LPCWSTR name);
  HRESULT RemoveFeature(BOOL maker, LPCWSTR name);
  HRESULT RemoveReferencedParameterInits(IXMLDOMNodeList* refs, IXMLDOMNodeList* inits);
  HRESULT RemoveProperty(LPCWSTR name);  // the first maker Property; S_FALSE when none
  HRESULT RemoveParameterInit(BOOL maker, LPCWSTR name);  // the first one; S_FALSE when none

  // ---- element building
  HRESULT CreateElement(LPCWSTR qualifiedName, LPCWSTR namespaceUri, IXMLDOMElement** element);
  HRESULT SetAttribute(IXMLDOMElement* element, LPCWSTR qualifiedName, LPCWSTR namespaceUri, LPCWSTR value);
  // Feature named prefix + name, with a keywords DisplayName property when
  // displayName is not empty.
  HRESULT CreateFeature(LPCWSTR prefix, LPCWSTR name, LPCWSTR displayName, IXMLDOMElement** feature);
  HRESULT CreateFeature(BOOL maker, LPCWSTR name, LPCWSTR displayName, IXMLDOMElement** feature);
  // Feature holding one Option without attributes.
  HRESULT CreateFeatureWithOption(BOOL maker, LPCWSTR name, IXMLDOMElement** feature, IXMLDOMElement** option);
  HRESULT SetFeatureOption(BOOL featureMaker, LPCWSTR feature, BOOL optionMaker, LPCWSTR optionName,
                           IXMLDOMElement** featureOut, IXMLDOMElement** optionOut);
  HRESULT SetFeatureOption(LPCWSTR feature, LPCWSTR optionName, IXMLDOMElement** featureOut,
                           IXMLDOMElement** optionOut);  // keywords feature and option
  // Option named prefix + name (unnamed for an empty name); in a capabilities
  // document "constrained" = psk + the text of the constraint index.
  HRESULT CreateOption(LPCWSTR prefix, LPCWSTR name, LPCWSTR displayName, int constraint, IXMLDOMElement** option);
  HRESULT CreateOption(BOOL maker, LPCWSTR name, LPCWSTR displayName, int constraint, IXMLDOMElement** option);
  HRESULT CreateProperty(LPCWSTR prefix, LPCWSTR name, IXMLDOMElement** property);
  HRESULT CreateProperty(BOOL maker, LPCWSTR name, IXMLDOMElement** property);
  // Property with one Value of xsi:type xsd + type holding the text (integers
  // "%i", type "integer").
  HRESULT CreatePropertyWithValue(LPCWSTR prefix, LPCWSTR name, LPCWSTR type, LPCWSTR text,
                                  IXMLDOMElement** property);
  HRESULT CreatePropertyWithValue(BOOL maker, LPCWSTR name, LPCWSTR type, LPCWSTR text, IXMLDOMElement** property);
  HRESULT CreatePropertyWithValue(BOOL maker, LPCWSTR name, LONG value, IXMLDOMElement** property);
  // A framework property (name psf + name), optionally with a typed Value.
  HRESULT CreateSchemaProperty(LPCWSTR name, IXMLDOMElement** property);
  HRESULT CreateSchemaProperty(LPCWSTR name, LPCWSTR type, LPCWSTR text, IXMLDOMElement** property);
  HRESULT CreateScoredProperty(LPCWSTR prefix, LPCWSTR name, IXMLDOMElement** scoredProperty);
  HRESULT CreateScoredProperty(BOOL maker, LPCWSTR name, IXMLDOMElement** scoredProperty);
  // ScoredProperty with one typed Value; an empty name, type or text gives
  // E_INVALIDARG. The three-text form has type "string".
  HRESULT CreateScoredPropertyWithValue(LPCWSTR prefix, LPCWSTR name, LPCWSTR type, LPCWSTR text,
                                        IXMLDOMElement** scoredProperty);
  HRESULT CreateScoredPropertyWithValue(BOOL maker, LPCWSTR name, LPCWSTR type, LPCWSTR text,
                                        IXMLDOMElement** scoredProperty);
  HRESULT CreateScoredPropertyWithValue(BOOL maker, LPCWSTR name, LPCWSTR text, IXMLDOMElement** scoredProperty);
  HRESULT CreateScoredPropertyWithValue(BOOL maker, LPCWSTR name, LONG value, IXMLDOMElement** scoredProperty);
  // ScoredProperty holding the given node (a ParameterRef).
  HRESULT CreateScoredPropertyWithChild(LPCWSTR prefix, LPCWSTR name, IXMLDOMNode* child,
                                        IXMLDOMElement** scoredProperty);
  HRESULT CreateScoredPropertyWithChild(BOOL maker, LPCWSTR name, IXMLDOMNode* child,
                                        IXMLDOMElement** scoredProperty);
  // ParameterRef (when ref is not null) and ParameterInit of one name, the
  // init holding one typed Value.
  HRESULT CreateParameterInit(LPCWSTR prefix, LPCWSTR name, LPCWSTR type, LPCWSTR text, IXMLDOMElement** ref,
                              IXMLDOMElement** init);
  HRESULT CreateParameterInit(BOOL maker, LPCWSTR name, LPCWSTR type, LPCWSTR text, IXMLDOMElement** ref,
                              IXMLDOMElement** init);
  HRESULT CreateParameterInit(BOOL maker, LPCWSTR name, LONG value, IXMLDOMElement** ref, IXMLDOMElement** init);

 protected:
  // A framework element named psf + local / a Value of xsi:type xsd + type.
  HRESULT CreateSchemaElement(LPCWSTR local, IXMLDOMElement** element);
  HRESULT CreateValue(LPCWSTR type, LPCWSTR text, IXMLDOMElement** value);
  // A framework element named psf + local with "name" = prefix + name.
  HRESULT CreateNamed(LPCWSTR local, LPCWSTR prefix, LPCWSTR name, IXMLDOMElement** element);
  // The same holding the child / one typed Value.
  HRESULT CreateNamedWithChild(LPCWSTR local, LPCWSTR prefix, LPCWSTR name, IXMLDOMNode* child,
                               IXMLDOMElement** element);
  HRESULT CreateNamedWithValue(LPCWSTR local, LPCWSTR prefix, LPCWSTR name, LPCWSTR type, LPCWSTR text,
                               IXMLDOMElement** element);
  // The keywords or maker prefix for a maker flag; false for the maker form
  // while the maker prefix is null (nothing can match it).
  bool PrefixFor(BOOL maker, LPCWSTR* prefix) const;

 private:
  using RootAttribute = CXDRootAttribute;
  // The framework's root element of the root name (the document element
  // when it is that, else the first one in document order); S_FALSE when
  // there is none.
  HRESULT FindRoot(IXMLDOMElement** root);
  HRESULT ReadRootAttributes(IXMLDOMElement* root, std::vector<RootAttribute>* attributes);
  // DeclareNamespace over the root's attributes read before; a declaration
  // made is added to them.
  HRESULT DeclareOn(IXMLDOMElement* root, std::vector<RootAttribute>* attributes, LPCWSTR uri, BSTR* prefix,
                    BOOL declare, LPCWSTR preferredPrefix);
  // Whether this thread's scope over the document tracks the names written
  // and no element was given prefix + name.
  bool NeverWritten(LPCWSTR prefix, LPCWSTR name);
  // Notes the name in this thread's scope over the document when it tracks
  // the names written.
  HRESULT NoteWritten(LPCWSTR name);
  // Tells this thread's scope over the document that a wrapper changes it.
  void NoteChange();
  // SetAttribute for the builders, which note the names themselves.
  HRESULT SetAttributeText(IXMLDOMElement* element, LPCWSTR qualifiedName, LPCWSTR namespaceUri, LPCWSTR value);
  HRESULT OptionNameFor(const CXDXPathQuery& query, bool textFallback, BSTR* option, BOOL* isMaker);
  // The element index of this thread's read-only scope over the document
  // when the query can be answered from it; null otherwise.
  CXDElementIndex* IndexFor(const CXDXPathQuery& query);
  // The same when the scope's index is built already (none is built for it).
  CXDElementIndex* BuiltIndexFor(const CXDXPathQuery& query);
  // RemoveFeature answered from the index.
  HRESULT RemoveIndexedFeature(CXDElementIndex& index, const CXDXPathQuery& query);
  // A copy (with its content when deep) of the element kept under the key,
  // which build makes the first time (kept in the document's scope when
  // there is one, else here).
  HRESULT CloneOf(std::u16string_view key, const std::function<HRESULT(IXMLDOMElement**)>& build,
                  IXMLDOMElement** element, bool deep = false);
  // GetValueText for a node of the index.
  HRESULT IndexedValueText(CXDElementIndex& index, int entry, BSTR* text);

  CComPtr<IXMLDOMDocument2> m_document;
  CComBSTR m_rootName;
  bool m_capabilities = false;
  CComBSTR m_xsdPrefix;
  CComBSTR m_xsiPrefix;
  CComBSTR m_psfPrefix;
  CComBSTR m_pskPrefix;
  CComBSTR m_makerPrefix;
  CComBSTR m_makerNamespace;
  // The prefix the selection namespaces bind to the framework: "psf" during
  // construction, then the document's own.
  CXDString m_selectionPrefix;
  CXDTemplateMap m_templates;
  std::vector<CXDSchemaTemplate> m_schemaTemplates;
};

class CXDPrintTicketDoc : public CXDPrintSchemaDoc {
 public:
  CXDPrintTicketDoc(LPCWSTR makerNamespace, BOOL declare, IXMLDOMDocument2* document)
      : CXDPrintSchemaDoc(u"PrintTicket", makerNamespace, declare, document) {}
};

class CXDPrintCapabilitiesDoc : public CXDPrintSchemaDoc {
 public:
  CXDPrintCapabilitiesDoc(LPCWSTR makerNamespace, BOOL declare, IXMLDOMDocument2* document)
      : CXDPrintSchemaDoc(u"PrintCapabilities", makerNamespace, declare, document) {}
};
