/*
 * Drives the DOM through its COM interfaces and checks the results as names, values, serialised
 * text and return codes. Small helpers create or load a document, set its selection namespaces and
 * turn results into UTF-16 strings; the tests then query, edit, save or reload and compare.
 * MemoryStream plays the caller's stream and can be told to fail. The last tests also look beneath
 * the interfaces, at the document's stamp and its libxml2 tree. Selection namespaces belong to one
 * document, so a reloaded one needs its own SetNamespaces call before a prefixed path is used.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <libxml/tree.h>

#include "com/com.h"
#include "msxml/dom.h"

namespace {

// kPsf is the namespace of the ticket elements. kPsk is bound to the prefix that appears inside
// name values such as k:A, where it is plain text to the DOM.
const char16_t kPsf[] = u"http://schemas.microsoft.com/windows/2003/08/printing/printschemaframework";
const char16_t kPsk[] = u"http://schemas.microsoft.com/windows/2003/08/printing/printschemakeywords";

// Copies by the stored length, so a zero unit inside the string would be kept. A null BSTR and an
// empty one give the same result, and the caller still owns the BSTR.
std::u16string Str(BSTR b) { return b ? std::u16string(b, SysStringLen(b)) : std::u16string(); }

// ASSERT macros can only stand in functions that return void, so the helpers that return a value
// use EXPECT and carry on after a failure.
CComPtr<IXMLDOMDocument2> NewDoc() {
  CComPtr<IXMLDOMDocument2> doc;
  EXPECT_EQ(doc.CoCreateInstance(CLSID_DOMDocument60, nullptr, CLSCTX_INPROC_SERVER), S_OK);
  return doc;
}

// For well-formed text only. Both results are checked because loadXML answers malformed text with
// S_FALSE and a false flag, which is not a failure code.
CComPtr<IXMLDOMDocument2> Load(const std::u16string& xml) {
  CComPtr<IXMLDOMDocument2> doc = NewDoc();
  VARIANT_BOOL ok = VARIANT_FALSE;
  EXPECT_EQ(doc->loadXML(CComBSTR(xml.c_str()), &ok), S_OK);
  EXPECT_EQ(ok, VARIANT_TRUE);
  return doc;
}

// The second argument is a list of xmlns declarations as they would stand in a start tag. A failed
// ASSERT here leaves this helper only; the calling test goes on.
void SetNamespaces(IXMLDOMDocument2* doc, const std::u16string& ns) {
  ASSERT_EQ(doc->setProperty(CComBSTR(u"SelectionLanguage"), CComVariant(u"XPath")), S_OK);
  ASSERT_EQ(doc->setProperty(CComBSTR(u"SelectionNamespaces"), CComVariant(ns.c_str())), S_OK);
}

std::u16string Xml(IXMLDOMNode* node) {
  CComBSTR xml;
  EXPECT_EQ(node->get_xml(&xml), S_OK);
  return Str(xml);
}

std::u16string Name(IXMLDOMNode* node) {
  CComBSTR name;
  EXPECT_EQ(node->get_nodeName(&name), S_OK);
  return Str(name);
}

// Describes each selected node by its name attribute, or by its node name when it has no such
// attribute or is not an element. Expected lists can therefore mix values such as k:A with element
// names such as ns0001:Extra.
std::vector<std::u16string> SelectNames(IXMLDOMNode* context, const std::u16string& xpath) {
  CComPtr<IXMLDOMNodeList> list;
  EXPECT_EQ(context->selectNodes(CComBSTR(xpath.c_str()), &list), S_OK);
  std::vector<std::u16string> names;
  if (!list) return names;
  LONG n = 0;
  list->get_length(&n);
  for (LONG i = 0; i < n; ++i) {
    // Declared inside the loop so that each turn passes an empty pointer; taking the address of a
    // CComPtr that still holds an object would lose that reference.
    CComPtr<IXMLDOMNode> item;
    list->get_item(i, &item);
    CComQIPtr<IXMLDOMElement> el(item.p);
    CComVariant v;
    // Compared with S_OK and not merely tested for success: a missing attribute answers S_FALSE, a
    // success code, with a VT_NULL variant that has no string to read.
    if (el && el->getAttribute(CComBSTR(u"name"), &v) == S_OK)
      names.push_back(Str(v.bstrVal));
    else
      names.push_back(Name(item));
  }
  return names;
}

// The search resumes one unit after each hit, so overlapping hits count too: "aa" is found twice
// in "aaa".
size_t Count(const std::u16string& text, const std::u16string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::u16string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// A plain memory stream, and one whose reads fail.
class MemoryStream final : public IStream {
 public:
  // Write appends here and leaves pos alone, so a stream that has just been saved into can be
  // loaded from at once, from its first byte, without a Seek.
  std::string data;
  uint64_t pos = 0;
  bool failReads = false;
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    // The three interfaces form one inheritance chain, so the same pointer serves them all. The
    // reference is added before the pointer is handed out, as COM requires.
    if (riid == IID_IUnknown || riid == IID_ISequentialStream || riid == IID_IStream) {
      *ppv = static_cast<IStream*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++refs; }
  // Nothing is deleted when the count falls. The tests keep these streams as local variables, so a
  // stream must outlive whatever holds a pointer to it.
  STDMETHODIMP_(ULONG) Release() override { return --refs; }
  STDMETHODIMP Read(void* pv, ULONG cb, ULONG* got) override {
    if (failReads) return STG_E_READFAULT;
    // The size is limited in 64 bits before it is narrowed. With 10 bytes of data, pos 8 and a
    // request for 4, n is 2 and the call returns S_FALSE, which tells the reader that the end was
    // reached.
    ULONG n = static_cast<ULONG>(std::min<uint64_t>(cb, data.size() - pos));
    std::memcpy(pv, data.data() + pos, n);
    pos += n;
    if (got) *got = n;
    return n < cb ? S_FALSE : S_OK;
  }
  STDMETHODIMP Write(const void* pv, ULONG cb, ULONG* put) override {
    data.append(static_cast<const char*>(pv), cb);
    if (put) *put = cb;
    return S_OK;
  }
  STDMETHODIMP Seek(LARGE_INTEGER move, DWORD, ULARGE_INTEGER*) override {
    pos = static_cast<uint64_t>(move.QuadPart);
    return S_OK;
  }
  // A load or save that came to depend on one of the calls answered with E_NOTIMPL would get that
  // failure back from the stream.
  STDMETHODIMP SetSize(ULARGE_INTEGER) override { return E_NOTIMPL; }
  STDMETHODIMP CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) override { return E_NOTIMPL; }
  STDMETHODIMP Commit(DWORD) override { return S_OK; }
  STDMETHODIMP Revert() override { return E_NOTIMPL; }
  STDMETHODIMP LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
  STDMETHODIMP UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
  STDMETHODIMP Stat(STATSTG*, DWORD) override { return E_NOTIMPL; }
  STDMETHODIMP Clone(IStream**) override { return E_NOTIMPL; }
  // Starts at one for the local variable itself, so balanced AddRef and Release calls by the DOM
  // bring it back to one and not to zero.
  ULONG refs = 1;
};

// The element belongs to the document but stands outside its tree until it is appended. An empty
// uri makes an element without a namespace. If creation fails, the result is a null pointer.
CComPtr<IXMLDOMElement> CreateElementNs(IXMLDOMDocument2* doc, const char16_t* name, const char16_t* uri) {
  CComPtr<IXMLDOMNode> node;
  EXPECT_EQ(doc->createNode(CComVariant(static_cast<int>(NODE_ELEMENT)), CComBSTR(name), CComBSTR(uri), &node), S_OK);
  return CComQIPtr<IXMLDOMElement>(node.p);
}

// The prefixes t and k differ from those the selections use, so a match has to come from the
// namespace. The version attribute stands between the two declarations to make their order
// testable, and the blanks around k:B2 test trimming.
const std::u16string kTicket = std::u16string(u"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n") +
                               u"<t:PrintTicket xmlns:t=\"" + kPsf + u"\" version=\"1\" xmlns:k=\"" + kPsk + u"\">\n"
                               u"  <t:Feature name=\"k:A\"><t:Option name=\"k:A1\"/></t:Feature>\n"
                               u"  <t:Feature name=\"k:B\">\n"
                               u"    <t:ScoredProperty name=\"k:OptionName\"><t:Value>  k:B2 </t:Value></t:ScoredProperty>\n"
                               u"  </t:Feature>\n"
                               u"  <t:ParameterInit name=\"k:P\"><t:Value>7</t:Value></t:ParameterInit>\n"
                               u"</t:PrintTicket>";

TEST(Dom, SelectsUnderSelectionNamespacesInDocumentOrder) {
  auto doc = Load(kTicket);
  // Binds psf, a prefix that kTicket never declares, to the namespace its elements have under t.
  SetNamespaces(doc, std::u16string(u"xmlns:psf='") + kPsf + u"'");
  // The document's own prefixes do not matter, the selection's do.
  EXPECT_EQ(SelectNames(doc, u"//psf:Feature"), (std::vector<std::u16string>{u"k:A", u"k:B"}));
  // A union comes back in document order, whatever order its branches have.
  EXPECT_EQ(SelectNames(doc, u"//psf:ParameterInit | //psf:Feature[@name = \"k:B\"] | //psf:Option"),
            (std::vector<std::u16string>{u"k:A1", u"k:B", u"k:P"}));

  CComPtr<IXMLDOMNode> value;
  // Two elements named Value exist, one under Feature k:B and one under ParameterInit; the
  // predicate leads to the first of them.
  EXPECT_EQ(doc->selectSingleNode(CComBSTR(u"//psf:Feature[@name = \"k:B\"]//psf:Value"), &value), S_OK);
  CComBSTR text;
  ASSERT_EQ(value->get_text(&text), S_OK);
  EXPECT_EQ(Str(text), u"k:B2");  // trimmed without preserveWhiteSpace

  // Selection relative to a node.
  CComPtr<IXMLDOMNode> feature;
  // The first Feature in document order is k:A, so the relative path below finds its Option and
  // nothing from the rest of the tree.
  ASSERT_EQ(doc->selectSingleNode(CComBSTR(u"//psf:Feature"), &feature), S_OK);
  EXPECT_EQ(SelectNames(feature, u"psf:Option"), (std::vector<std::u16string>{u"k:A1"}));

  IXMLDOMNode* none = value;  // not null: the call must clear it
  EXPECT_EQ(doc->selectSingleNode(CComBSTR(u"//psf:Nothing"), &none), S_FALSE);
  EXPECT_EQ(none, nullptr);
  // Three different errors follow: a path that does not parse, a valid expression that yields a
  // number and not nodes, and a namespace list whose declaration has no quoted value. All of them
  // must come back as E_FAIL.
  CComPtr<IXMLDOMNodeList> bad;
  EXPECT_EQ(doc->selectNodes(CComBSTR(u"//psf:Feature[["), &bad), E_FAIL);
  EXPECT_EQ(doc->selectNodes(CComBSTR(u"count(//psf:Feature)"), &bad), E_FAIL);
  EXPECT_EQ(doc->setProperty(CComBSTR(u"SelectionNamespaces"), CComVariant(u"xmlns:psf=")), E_FAIL);
}

// The id attributes of what an expression selects, in order.
std::vector<std::u16string> Ids(IXMLDOMNode* context, const std::u16string& xpath, HRESULT expected = S_OK) {
  CComPtr<IXMLDOMNodeList> list;
  // The expression is added to the message so that a failure names the case that caused it. The
  // paths are ASCII, so narrowing each unit loses nothing.
  EXPECT_EQ(context->selectNodes(CComBSTR(xpath.c_str()), &list), expected) << std::string(xpath.begin(), xpath.end());
  std::vector<std::u16string> ids;
  LONG n = 0;
  // After an expected failure there is no list; n stays 0 and the result is empty.
  if (list) list->get_length(&n);
  for (LONG i = 0; i < n; ++i) {
    CComPtr<IXMLDOMNode> item;
    list->get_item(i, &item);
    CComQIPtr<IXMLDOMElement> el(item.p);
    CComVariant v;
    // The condition is the whole of the && expression: the id is used only when the node is an
    // element and has one, otherwise the node name is.
    ids.push_back(el && el->getAttribute(CComBSTR(u"id"), &v) == S_OK ? Str(v.bstrVal) : Name(item));
  }
  return ids;
}

// Paths of name steps with attribute-value predicates are answered on the
// tree; the same expression in parentheses goes through the general XPath
// engine. Both must agree, in document order, single-node selection included.
TEST(Dom, PathSelectionsAgreeWithTheGeneralEngine) {
  // The F elements differ in one respect each. f2 and f3 are nested in f1, x1 has the same local
  // name in another namespace, n1 has no namespace, p1 carries only o:name, p2 carries both name
  // attributes, and s1 has a blank inside its value. A matcher that ignores one of these picks up
  // a wrong id.
  auto doc = Load(
      u"<t:R xmlns:t='urn:t' xmlns:o='urn:o' id='r'>"
      u"<t:F name='a' id='f1'><t:F name='b' id='f2'><t:O id='o1'/><t:V id='v1'/></t:F>text<t:O id='o2'/>"
      u"<t:F name='a' id='f3'><t:O id='o3'/></t:F></t:F>"
      u"<o:F name='a' id='x1'/><F name='a' id='n1'><O id='n2'/><!--c--></F>"
      u"<t:F o:name='a' id='p1'/><t:F name='a' o:name='c' id='p2'><t:O id='o4'/></t:F>"
      u"<t:F name='a b' xml:space='preserve' id='s1'/></t:R>");
  SetNamespaces(doc, u"xmlns:p='urn:t' xmlns:q='urn:o'");
  // Nodes made through the DOM: a namespaced attribute without a prefix, and a
  // prefixed element name without a namespace.
  CComPtr<IXMLDOMNode> n2, attr, made;
  // n2 is the only O without a namespace, so it is the target for the attribute made below.
  ASSERT_EQ(doc->selectSingleNode(CComBSTR(u"//O"), &n2), S_OK);
  ASSERT_EQ(doc->createNode(CComVariant(NODE_ATTRIBUTE), CComBSTR(u"name"), CComBSTR(u"urn:o"), &attr), S_OK);
  ASSERT_EQ(attr->put_text(CComBSTR(u"a")), S_OK);
  // The attribute is in urn:o but has no prefix. The case //O[@name='a'] expects n2, so such an
  // attribute has to match a name test without a prefix.
  CComQIPtr<IXMLDOMElement>(n2.p)->setAttributeNode(CComQIPtr<IXMLDOMAttribute>(attr.p), nullptr);
  CComPtr<IXMLDOMElement> root, plain;
  ASSERT_EQ(doc->get_documentElement(&root), S_OK);
  // createElement does not resolve the prefix, so this element is called t:F but is in no
  // namespace. Its id m1 must stay out of every p:F result, although its name attribute is "a".
  ASSERT_EQ(doc->createElement(CComBSTR(u"t:F"), &plain), S_OK);
  plain->setAttribute(CComBSTR(u"id"), CComVariant(u"m1"));
  plain->setAttribute(CComBSTR(u"name"), CComVariant(u"a"));
  ASSERT_EQ(root->appendChild(plain, nullptr), S_OK);
  CComPtr<IXMLDOMNode> f1;
  // The first p:F in document order is f1, which then serves as the context node of the relative
  // cases.
  ASSERT_EQ(doc->selectSingleNode(CComBSTR(u"//p:F"), &f1), S_OK);

  // The contexts are plain pointers; doc and f1 keep the nodes alive. In the union of p:V under
  // name b and p:O under name a, the first branch gives v1 and the second gives o2, o3 and o4 from
  // f1, f3 and p2. o1 is missing because its parent f2 is named b.
  const struct {
    IXMLDOMNode* context;
    const char16_t* xpath;
    std::vector<std::u16string> ids;
  } kCases[] = {
      {doc, u"//p:F", {u"f1", u"f2", u"f3", u"p1", u"p2", u"s1"}},
      {doc, u"//p:F[@name = \"a\"]", {u"f1", u"f3", u"p2"}},
      {doc, u"//p:F[@name='a'][@q:name = 'c']", {u"p2"}},
      {doc, u"//p:F[@q:name='a']", {u"p1"}},
      {doc, u"//p:F[@name = 'a b']", {u"s1"}},
      {doc, u"//p:F//p:O", {u"o1", u"o2", u"o3", u"o4"}},  // nested features give each node once
      {doc, u"//p:F/p:O", {u"o1", u"o2", u"o3", u"o4"}},   // ... and in document order
      {doc, u"//p:F[@name='b']/p:V | //p:F[@name = 'a']/p:O", {u"v1", u"o2", u"o3", u"o4"}},
      {doc, u"/p:R/p:F[@name='a']", {u"f1", u"p2"}},
      {doc, u"/p:F", {}},
      {doc, u"//F/O", {u"n2"}},
      {doc, u"//O[@name='a']", {u"n2"}},  // a namespace without a prefix counts as none
      {doc, u"//q:F | //F", {u"x1", u"n1"}},
      {doc, u"  //p:R  |//p:V ", {u"r", u"v1"}},
      {doc, u"//p:F[@name='zz']", {}},
      {doc, u"p:R/p:F/p:F", {u"f2", u"f3"}},
      {doc, u"/descendant::p:F[@name = 'a']/child::p:O", {u"o2", u"o3", u"o4"}},
      {doc, u"descendant::p:V | //child::p:V | p:R/descendant::p:V", {u"v1"}},
      {f1, u"p:F", {u"f2", u"f3"}},
      {f1, u"p:F/p:O", {u"o1", u"o3"}},
      {f1, u"//p:V", {u"v1"}},
      {f1, u"p:F//p:O | p:O", {u"o1", u"o2", u"o3"}},
      {f1, u"descendant::p:O", {u"o1", u"o2", u"o3"}},
  };
  for (const auto& c : kCases) {
    std::u16string xpath = c.xpath;
    std::string shown(xpath.begin(), xpath.end());
    // The parentheses keep the meaning of the path and change only how it is evaluated, so this
    // list is the reference for the direct result.
    std::vector<std::u16string> general = Ids(c.context, u"(" + xpath + u")");
    EXPECT_EQ(Ids(c.context, xpath), general) << shown;
    if (c.context == doc.p) {
      EXPECT_EQ(general, c.ids) << shown;
    }
    CComPtr<IXMLDOMNode> first;
    // Without a match the call returns S_FALSE and first stays null; otherwise it must be the node
    // that heads the full list.
    HRESULT hr = c.context->selectSingleNode(CComBSTR(xpath.c_str()), &first);
    EXPECT_EQ(hr, general.empty() ? S_FALSE : S_OK) << shown;
    if (first) {
      // Selecting "." from the node returns the node itself, which lets Ids turn it into an id for
      // the comparison.
      EXPECT_EQ(Ids(first, u"."), std::vector<std::u16string>{general.front()}) << shown;
    }
  }
  // A prefix the selection namespaces do not bind is an error either way.
  Ids(doc, u"//z:F", E_FAIL);
  // The unbound prefix stands in a predicate here and not in a step, and is refused just the same.
  Ids(doc, u"//p:F[@z:name='a']", E_FAIL);
}

// Text crosses UTF-16 and UTF-8 in both directions; runs of ASCII of every
// length around the converters' word sizes, mixed with wider characters.
TEST(Dom, TextKeepsItsCharactersThroughBothEncodings) {
  const struct {
    std::u16string in, out;
  } kCases[] = {
      {u"abc", u"abc"},
      {u"abcd", u"abcd"},
      {u"abcdefg", u"abcdefg"},
      {u"abcdefgh", u"abcdefgh"},
      {u"abcdefghi", u"abcdefghi"},
      {u"abcdefg\u00E9hijklmnopq\u00FC", u"abcdefg\u00E9hijklmnopq\u00FC"},
      {u"\u6F22\u5B57abcd1234\u6F22abcdefgh", u"\u6F22\u5B57abcd1234\u6F22abcdefgh"},
      {u"abcde\U0001F600fghijklm", u"abcde\U0001F600fghijklm"},
      {std::u16string(u"abcdefg") + char16_t(0xD800) + u"hijklmno", u"abcdefg\uFFFDhijklmno"},
  };
  for (const auto& c : kCases) {
    auto doc = Load(u"<r/>");
    CComPtr<IXMLDOMElement> root;
    ASSERT_EQ(doc->get_documentElement(&root), S_OK);
    // The BSTR is built from a length and a pointer, so the row's text is passed on unit by unit,
    // the lone surrogate included.
    ASSERT_EQ(root->setAttribute(CComBSTR(u"a"), CComVariant(CComBSTR(static_cast<int>(c.in.size()), c.in.data()))), S_OK);
    CComVariant value;
    ASSERT_EQ(root->getAttribute(CComBSTR(u"a"), &value), S_OK);
    EXPECT_EQ(Str(value.bstrVal), c.out);
    // Through the document's UTF-16 text and a new parse of it.
    auto again = Load(Xml(doc));
    CComPtr<IXMLDOMElement> root2;
    ASSERT_EQ(again->get_documentElement(&root2), S_OK);
    // The second reading has also passed through the serialiser and the parser, so a character
    // lost in either shows up here even when the first reading was right.
    CComVariant value2;
    ASSERT_EQ(root2->getAttribute(CComBSTR(u"a"), &value2), S_OK);
    EXPECT_EQ(Str(value2.bstrVal), c.out);
  }
}

// A prefix declared again inside the document names its new namespace there
// and the old one again after it.
TEST(Dom, RedeclaredPrefixesResolveInTheirScope) {
  auto doc = Load(u"<a xmlns:p=\"urn:a\"><p:x p:t=\"1\"/><b xmlns:p=\"urn:b\"><p:y p:t=\"2\"/>"
                  u"<c xmlns=\"urn:d\"><e/></c><e/></b><p:z p:t=\"3\"/></a>");
  // Returns the namespace of a node, or an empty string when it has none.
  auto uri = [](IXMLDOMNode* n) {
    CComBSTR u;
    n->get_namespaceURI(&u);
    return Str(u);
  };
  CComPtr<IXMLDOMNodeList> all;
  // The name * selects every element, in document order, so the expected list follows the text
  // from left to right.
  ASSERT_EQ(doc->getElementsByTagName(CComBSTR(u"*"), &all), S_OK);
  std::vector<std::u16string> seen;
  LONG n = 0;
  all->get_length(&n);
  for (LONG i = 0; i < n; ++i) {
    CComPtr<IXMLDOMNode> item;
    all->get_item(i, &item);
    std::u16string entry = Name(item) + u"=" + uri(item);
    CComPtr<IXMLDOMNamedNodeMap> attrs;
    if (item->get_attributes(&attrs) == S_OK && attrs) {
      CComPtr<IXMLDOMNode> t;
      // The attribute is looked up by its written name, p:t, and its namespace must be the one p
      // has at that element.
      if (attrs->getNamedItem(CComBSTR(u"p:t"), &t) == S_OK && t) entry += u" t=" + uri(t);
    }
    seen.push_back(entry);
  }
  // The prefix p means urn:a for x, urn:b inside b, and urn:a again for z. The default namespace
  // urn:d covers c and the e within it, while the next e stands after c and has none.
  EXPECT_EQ(seen, (std::vector<std::u16string>{u"a=", u"p:x=urn:a t=urn:a", u"b=", u"p:y=urn:b t=urn:b",
                                               u"c=urn:d", u"e=urn:d", u"e=", u"p:z=urn:a t=urn:a"}));
}

// An ampersand written as a reference, by name or by number, is read as the
// character in attribute values as in text, and written again as one
// reference.
TEST(Dom, AmpersandReferencesReadAsTheCharacter) {
  // The value and the text each hold both spellings of the ampersand; character 38 is the
  // ampersand itself.
  auto doc = Load(u"<r a=\"x&amp;y&#38;z&lt;\">p&amp;q&#38;</r>");
  CComPtr<IXMLDOMElement> root;
  ASSERT_EQ(doc->get_documentElement(&root), S_OK);
  CComVariant value;
  ASSERT_EQ(root->getAttribute(CComBSTR(u"a"), &value), S_OK);
  EXPECT_EQ(Str(value.bstrVal), u"x&y&z<");
  CComBSTR text;
  ASSERT_EQ(root->get_text(&text), S_OK);
  EXPECT_EQ(Str(text), u"p&q&");
  // The tree keeps the character and not its spelling, so &#38; comes back as &amp;. Writing the
  // bare character would make the output malformed, and escaping it twice would give &amp;amp;.
  EXPECT_EQ(Xml(root), u"<r a=\"x&amp;y&amp;z&lt;\">p&amp;q&amp;</r>");
}

// Attribute values and texts take only the characters XML allows, wherever
// in a short or long text a refused one stands; tabs, line ends and
// characters beyond ASCII pass.
TEST(Dom, TextsRefuseCharactersXmlDoesNotAllow) {
  auto doc = Load(u"<r/>");
  CComPtr<IXMLDOMElement> root;
  ASSERT_EQ(doc->get_documentElement(&root), S_OK);
  // 40 units with test positions at both ends and on either side of unit 16, so a check that works
  // in blocks is tried at a block's first and last unit and in the remainder.
  const std::u16string plain(40, u'a');
  for (size_t at : {0u, 5u, 15u, 16u, 17u, 31u, 39u}) {
    for (char16_t bad : {u'\x01', u'\x1F', u'\uFFFE'}) {
      // With length at + 1 the refused character is the last one; with the full length plain text
      // follows it. For position 39 both come to 40.
      for (size_t length : {at + 1, plain.size()}) {
        std::u16string text = plain.substr(0, length);
        // U+0001 and U+001F are control characters outside the XML character range, and U+FFFE is
        // excluded from it by name.
        text[at] = bad;
        EXPECT_EQ(root->setAttribute(CComBSTR(u"v"), CComVariant(text.c_str())), E_INVALIDARG) << at;
        EXPECT_EQ(root->put_text(CComBSTR(text.c_str())), E_INVALIDARG) << at;
      }
    }
    for (char16_t good : {u'\t', u'\n', u'\r', u'\u00E9', u'\u20AC'}) {
      std::u16string text = plain;
      text[at] = good;
      EXPECT_EQ(root->setAttribute(CComBSTR(u"v"), CComVariant(text.c_str())), S_OK) << at;
      CComVariant back;
      ASSERT_EQ(root->getAttribute(CComBSTR(u"v"), &back), S_OK);
      // The value is set through the DOM and not parsed, so the tab and line ends come back as
      // they were and are not normalised to spaces.
      EXPECT_EQ(Str(back.bstrVal), text);
    }
  }
}

// Namespace declarations appear in the attribute map beside ordinary attributes, in the order of
// the text. libxml2 keeps the two kinds in separate lists, so walking one list after the other
// would put version last instead of between the declarations.
TEST(Dom, RootAttributesIncludeDeclarationsInDocumentOrder) {
  auto doc = Load(kTicket);
  CComPtr<IXMLDOMElement> root;
  ASSERT_EQ(doc->get_documentElement(&root), S_OK);
  CComPtr<IXMLDOMNamedNodeMap> attrs;
  ASSERT_EQ(root->get_attributes(&attrs), S_OK);
  LONG n = 0;
  ASSERT_EQ(attrs->get_length(&n), S_OK);
  std::vector<std::u16string> names, values;
  for (LONG i = 0; i < n; ++i) {
    CComPtr<IXMLDOMNode> a;
    ASSERT_EQ(attrs->get_item(i, &a), S_OK);
    names.push_back(Name(a));
    CComBSTR v;
    a->get_text(&v);
    values.push_back(Str(v));
  }
  EXPECT_EQ(names, (std::vector<std::u16string>{u"xmlns:t", u"version", u"xmlns:k"}));
  EXPECT_EQ(values[2], kPsk);
  CComVariant v;
  // A declaration can also be read by its full name, like any attribute.
  EXPECT_EQ(root->getAttribute(CComBSTR(u"xmlns:k"), &v), S_OK);
  EXPECT_EQ(Str(v.bstrVal), kPsk);
  CComVariant missing;
  // An absent attribute is no error: the call returns S_FALSE and sets the variant to VT_NULL. The
  // helpers above rely on this when they compare with S_OK.
  EXPECT_EQ(root->getAttribute(CComBSTR(u"xmlns:ns0001"), &missing), S_FALSE);
  EXPECT_EQ(missing.vt, VT_NULL);
}

// Follows one declaration from the root through detached nodes, insertion, serialising and
// reloading. Elements keep their namespace when they are created; declarations only decide what
// has to be written.
TEST(Dom, DeclarationSetOnRootServesLaterNodesWithoutRepeating) {
  const char16_t kMaker[] = u"http://example.test/maker";
  auto doc = Load(kTicket);
  CComPtr<IXMLDOMElement> root;
  ASSERT_EQ(doc->get_documentElement(&root), S_OK);
  ASSERT_EQ(root->setAttribute(CComBSTR(u"xmlns:ns0001"), CComVariant(kMaker)), S_OK);

  auto feature = CreateElementNs(doc, u"t:Feature", kPsf);
  ASSERT_EQ(feature->setAttribute(CComBSTR(u"name"), CComVariant(u"ns0001:Private")), S_OK);
  // Has the same prefix and namespace as the declaration on the root, though the element is not
  // connected to the root yet.
  auto inner = CreateElementNs(doc, u"ns0001:Extra", kMaker);
  // Detached, a node carries the declarations it needs.
  EXPECT_EQ(Count(Xml(feature), u"xmlns:t="), 1u);
  // The inner element is attached while its parent is still detached, so the declaration on the
  // root comes into reach only with the next call.
  ASSERT_EQ(feature->appendChild(inner, nullptr), S_OK);
  ASSERT_EQ(root->appendChild(feature, nullptr), S_OK);

  std::u16string xml = Xml(doc);
  // One declaration each: the root's serve the new elements as well, so neither t nor ns0001 is
  // declared again on them.
  EXPECT_EQ(Count(xml, u"xmlns:t="), 1u);
  EXPECT_EQ(Count(xml, u"xmlns:ns0001="), 1u);
  EXPECT_EQ(Count(xml, u"xmlns=\"\""), 0u);
  // Inside the tree the same element is written without declarations, because the root already
  // supplies them. While it was detached its text carried xmlns:t.
  EXPECT_EQ(Xml(feature), u"<t:Feature name=\"ns0001:Private\"><ns0001:Extra/></t:Feature>");

  // Reloaded, the written form means the same.
  auto again = Load(xml);
  // The reloaded document gets prefixes of its own choosing, so the match shows that the elements
  // came back in the right namespaces and not just with the right names.
  SetNamespaces(again, std::u16string(u"xmlns:psf='") + kPsf + u"' xmlns:m='" + kMaker + u"'");
  EXPECT_EQ(SelectNames(again, u"//psf:Feature/m:Extra"), (std::vector<std::u16string>{u"ns0001:Extra"}));

  // Changing a declaration moves no element into another namespace.
  ASSERT_EQ(root->setAttribute(CComBSTR(u"xmlns:ns0001"), CComVariant(u"urn:other")), S_OK);
  SetNamespaces(doc, std::u16string(u"xmlns:m='") + kMaker + u"'");
  // Extra was created in the old namespace and must still be found there, although the declaration
  // of its prefix now names urn:other.
  EXPECT_EQ(SelectNames(doc, u"//m:Extra").size(), 1u);
  // Namespaces in XML 1.0 does not let a prefix be bound to an empty name, so the DOM refuses the
  // value instead of writing text that cannot be parsed.
  EXPECT_EQ(root->setAttribute(CComBSTR(u"xmlns:bad"), CComVariant(u"")), E_INVALIDARG);
}

// Elements made by name alone have no namespace. They are written plainly when nothing above them
// sets a default, and with an empty declaration when something does.
TEST(Dom, ElementsWithoutNamespaceGetNoStrayDeclaration) {
  auto doc = NewDoc();
  CComPtr<IXMLDOMElement> canvas, glyphs;
  ASSERT_EQ(doc->createElement(CComBSTR(u"Canvas"), &canvas), S_OK);
  ASSERT_EQ(doc->createElement(CComBSTR(u"Glyphs"), &glyphs), S_OK);
  ASSERT_EQ(glyphs->setAttribute(CComBSTR(u"UnicodeString"), CComVariant(u"a<b & \"c\"")), S_OK);
  ASSERT_EQ(canvas->appendChild(glyphs, nullptr), S_OK);
  CComPtr<IXMLDOMNode> copy;
  // VARIANT_TRUE asks for a deep copy, so the Glyphs child and its attribute must be in the copy
  // as well.
  ASSERT_EQ(canvas->cloneNode(VARIANT_TRUE, &copy), S_OK);
  EXPECT_EQ(Xml(copy), u"<Canvas><Glyphs UnicodeString=\"a&lt;b &amp; &quot;c&quot;\"/></Canvas>");

  // Below a default namespace the same element must leave it.
  auto page = Load(u"<FixedPage xmlns=\"urn:page\"><Path/></FixedPage>");
  CComPtr<IXMLDOMElement> root, plain;
  ASSERT_EQ(page->get_documentElement(&root), S_OK);
  ASSERT_EQ(page->createElement(CComBSTR(u"Canvas"), &plain), S_OK);
  ASSERT_EQ(root->appendChild(plain, nullptr), S_OK);
  // Without xmlns="" a new parse would put Canvas into urn:page. Path was parsed there and needs
  // no declaration.
  EXPECT_EQ(Xml(root), u"<FixedPage xmlns=\"urn:page\"><Path/><Canvas xmlns=\"\"/></FixedPage>");
}

// Passes a document from B to A and back by way of the stream interface that each document offers,
// and checks the text in between.
TEST(Dom, CapabilitiesDocumentRoundTripsThroughIStream) {
  auto b = NewDoc();
  CComPtr<IXMLDOMProcessingInstruction> pi;
  // The XML declaration is created as a processing instruction named xml, and it has to go in
  // before the root to stand first.
  ASSERT_EQ(b->createProcessingInstruction(CComBSTR(u"xml"), CComBSTR(u" version='1.0' encoding='UTF-8'"), &pi), S_OK);
  ASSERT_EQ(b->appendChild(pi, nullptr), S_OK);
  auto root = CreateElementNs(b, u"psf:PrintCapabilities", kPsf);
  // The element already has the psf prefix and namespace when xmlns:psf is set on it; the expected
  // text shows that declaration once. The array's order is the order expected in the output.
  const std::pair<const char16_t*, const char16_t*> attrs[] = {
      {u"xmlns:psf", kPsf}, {u"xmlns:xsi", u"http://www.w3.org/2001/XMLSchema-instance"},
      {u"xmlns:xsd", u"http://www.w3.org/2001/XMLSchema"}, {u"version", u"1"},
      {u"xmlns:qnpsk", u"http://example.test/maker"}, {u"xmlns:psk", kPsk}};
  for (const auto& a : attrs) ASSERT_EQ(root->setAttribute(CComBSTR(a.first), CComVariant(a.second)), S_OK);
  ASSERT_EQ(b->appendChild(root, nullptr), S_OK);

  // A loads B's serialised form through B's IStream.
  CComQIPtr<IStream> bStream(b.p);
  ASSERT_NE(bStream, nullptr);
  CComQIPtr<IUnknown> sameObject(bStream.p);
  // COM identity is decided by comparing IUnknown pointers. The stream must be the document itself
  // and not a separate object.
  EXPECT_TRUE(CComPtr<IUnknown>(b.p).IsEqualObject(sameObject));
  auto a = NewDoc();
  VARIANT_BOOL ok = VARIANT_FALSE;
  CComVariant source(static_cast<IUnknown*>(bStream.p));
  ASSERT_EQ(a->load(source, &ok), S_OK);
  ASSERT_EQ(ok, VARIANT_TRUE);
  // The text from get_xml is UTF-16, so its declaration names no encoding, although B's
  // declaration said UTF-8. Lines end in a carriage return and line feed, the last one included.
  std::u16string expected = std::u16string(u"<?xml version=\"1.0\"?>\r\n<psf:PrintCapabilities xmlns:psf=\"") + kPsf +
                            u"\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
                            u"xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" version=\"1\" "
                            u"xmlns:qnpsk=\"http://example.test/maker\" xmlns:psk=\"" + kPsk + u"\"/>\r\n";
  EXPECT_EQ(Xml(a), expected);

  // A changes; B takes A's form back through A's IStream.
  CComPtr<IXMLDOMElement> aRoot;
  ASSERT_EQ(a->get_documentElement(&aRoot), S_OK);
  auto feature = CreateElementNs(a, u"psf:Feature", kPsf);
  ASSERT_EQ(aRoot->appendChild(feature, nullptr), S_OK);
  CComQIPtr<IStream> aStream(a.p);
  ASSERT_EQ(b->load(CComVariant(static_cast<IUnknown*>(aStream.p)), &ok), S_OK);
  // B's old content is gone after the load, and the Feature that was added only to A must now be
  // found under B's root.
  SetNamespaces(b, std::u16string(u"xmlns:p='") + kPsf + u"'");
  EXPECT_EQ(SelectNames(b, u"/p:PrintCapabilities/p:Feature").size(), 1u);

  // Bytes read from the stream are UTF-8 with the declaration naming it.
  CComQIPtr<IStream> fresh(a.p);
  char head[40] = {};
  ULONG got = 0;
  // 38 is the exact length of the expected declaration, so a full read returns S_OK. Unlike the
  // text from get_xml, the bytes name their encoding.
  ASSERT_EQ(fresh->Read(head, 38, &got), S_OK);
  EXPECT_EQ(std::string(head, got), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>");
}

// The parts of each kind of node's name: elements in a prefixed and in the
// default namespace, attributes with and without a prefix, both kinds of
// declaration, a processing instruction and text.
TEST(Dom, NamePartsOfEachKindOfNode) {
  auto doc = Load(u"<p:a xmlns:p='urn:p' xmlns='urn:d' p:x='1' y='2'><b/><?pi data?>text</p:a>");
  CComPtr<IXMLDOMElement> root;
  ASSERT_EQ(doc->get_documentElement(&root), S_OK);
  // Collected in a fixed order: the root, its attributes with the declarations among them, then
  // its children. The expected list below follows the same order.
  std::vector<CComPtr<IXMLDOMNode>> nodes{CComPtr<IXMLDOMNode>(root)};
  CComPtr<IXMLDOMNamedNodeMap> attributes;
  ASSERT_EQ(root->get_attributes(&attributes), S_OK);
  LONG count = 0;
  attributes->get_length(&count);
  for (LONG i = 0; i < count; ++i) {
    CComPtr<IXMLDOMNode> a;
    ASSERT_EQ(attributes->get_item(i, &a), S_OK);
    nodes.push_back(a);
  }
  CComPtr<IXMLDOMNode> child;
  ASSERT_EQ(root->get_firstChild(&child), S_OK);
  while (child) {
    nodes.push_back(child);
    CComPtr<IXMLDOMNode> next;
    child->get_nextSibling(&next);
    // After the last child next is null, which ends the loop.
    child = next;
  }
  const char16_t kXmlns[] = u"http://www.w3.org/2000/xmlns/";
  // A declaration has the prefix it declares as its base name, or xmlns for the default one, and
  // both are in the xmlns namespace. y gets no namespace, since a default declaration does not
  // apply to attributes, while b does. The text node has neither part.
  const std::vector<std::pair<std::u16string, std::u16string>> expected{
      {u"a", u"urn:p"}, {u"p", kXmlns}, {u"xmlns", kXmlns}, {u"x", u"urn:p"}, {u"y", u""},
      {u"b", u"urn:d"}, {u"pi", u""},   {u"", u""}};
  std::vector<std::pair<std::u16string, std::u16string>> got;
  for (auto& n : nodes) {
    CComBSTR base, uri;
    // A missing part is still a success with an empty string, so the result code must be S_OK for
    // each of the eight nodes.
    EXPECT_EQ(n->get_baseName(&base), S_OK);
    EXPECT_EQ(n->get_namespaceURI(&uri), S_OK);
    got.emplace_back(Str(base), Str(uri));
  }
  EXPECT_EQ(got, expected);
}

// An element made by name alone keeps its prefixed name; the declaration set
// on it gives the name its namespace once the text is loaded again.
TEST(Dom, PrefixedNameWithoutNamespaceGetsItFromItsDeclaration) {
  auto doc = NewDoc();
  CComPtr<IXMLDOMElement> root;
  ASSERT_EQ(doc->createElement(CComBSTR(u"psf:PrintCapabilities"), &root), S_OK);
  ASSERT_EQ(root->setAttribute(CComBSTR(u"xmlns:psf"), CComVariant(kPsf)), S_OK);
  ASSERT_EQ(doc->appendChild(root, nullptr), S_OK);
  CComBSTR prefix, base;
  // The name is split at its colon even though the element has no namespace yet.
  root->get_prefix(&prefix);
  root->get_baseName(&base);
  EXPECT_EQ(Str(prefix), u"psf");
  EXPECT_EQ(Str(base), u"PrintCapabilities");
  auto again = Load(Xml(doc));
  SetNamespaces(again, std::u16string(u"xmlns:p='") + kPsf + u"'");
  // Only the new parse ties the prefix to the declaration, so the selection runs on the reloaded
  // document.
  EXPECT_EQ(SelectNames(again, u"/p:PrintCapabilities"), std::vector<std::u16string>{u"psf:PrintCapabilities"});
}

TEST(Dom, WritingToTheDocumentStreamLoadsTheDocument) {
  auto doc = NewDoc();
  {
    // The braces release this stream pointer before the document is queried below.
    CComQIPtr<IStream> s(doc.p);
    std::string text = "<a><b>one</b>";
    std::string rest = "<b>two</b></a>";
    ULONG put = 0;
    // The first piece alone is not well-formed, since its root is still open, so the pieces must
    // be joined before they are parsed.
    ASSERT_EQ(s->Write(text.data(), static_cast<ULONG>(text.size()), &put), S_OK);
    ASSERT_EQ(s->Write(rest.data(), static_cast<ULONG>(rest.size()), &put), S_OK);
    LARGE_INTEGER zero{};
    ASSERT_EQ(s->Seek(zero, STREAM_SEEK_SET, nullptr), S_OK);
    char buf[64] = {};
    ULONG got = 0;
    s->Read(buf, sizeof(buf), &got);
    // What is read back is the document's own serialised form and not the bytes written, as the
    // added line end shows.
    EXPECT_EQ(std::string(buf, got), "<a><b>one</b><b>two</b></a>\r\n");
  }
  CComPtr<IXMLDOMNodeList> list;
  ASSERT_EQ(doc->getElementsByTagName(CComBSTR(u"b"), &list), S_OK);
  LONG n = 0;
  list->get_length(&n);
  EXPECT_EQ(n, 2);
}

TEST(Dom, SaveAndLoadThroughMemoryStreams) {
  // The text arrives as UTF-16, so the encoding it declares must not be applied to it. The euro
  // sign does not exist in ISO-8859-1 and would be lost if it were.
  auto doc = Load(u"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><r a=\"\u00e9\">\u20ac</r>");
  MemoryStream mem;
  ASSERT_EQ(doc->save(CComVariant(static_cast<IUnknown*>(&mem))), S_OK);
  // Searching backwards from position 0 can match only at the start, so this tests a prefix. The
  // declaration now says UTF-8 and the e with acute accent takes two bytes, C3 A9.
  EXPECT_EQ(mem.data.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<r a=\"\xC3\xA9\">", 0), 0u);
  auto again = NewDoc();
  VARIANT_BOOL ok = VARIANT_FALSE;
  ASSERT_EQ(again->load(CComVariant(static_cast<IUnknown*>(&mem)), &ok), S_OK);
  ASSERT_EQ(ok, VARIANT_TRUE);
  CComPtr<IXMLDOMElement> root;
  ASSERT_EQ(again->get_documentElement(&root), S_OK);
  CComBSTR text;
  root->get_text(&text);
  EXPECT_EQ(Str(text), u"\u20ac");
  CComVariant a;
  root->getAttribute(CComBSTR(u"a"), &a);
  EXPECT_EQ(Str(a.bstrVal), u"\u00e9");
  // A string source such as a file path is not loaded. The answer is S_FALSE with a false flag,
  // which the flag's earlier true value makes visible.
  EXPECT_EQ(again->load(CComVariant(u"C:\\ticket.xml"), &ok), S_FALSE);
  EXPECT_EQ(ok, VARIANT_FALSE);
  MemoryStream broken;
  broken.failReads = true;
  // A failing stream returns its own error code, so a caller can tell it from malformed text,
  // which gives S_FALSE.
  EXPECT_EQ(again->load(CComVariant(static_cast<IUnknown*>(&broken)), &ok), STG_E_READFAULT);
  EXPECT_EQ(ok, VARIANT_FALSE);
}

TEST(Dom, MalformedInputFailsCleanlyAndEmptiesTheDocument) {
  // Covers structure, namespaces and entities. In the row that declares p and q for the same
  // namespace, p:x and q:x are the same attribute written twice. The row with a DOCTYPE must fail
  // although its entity is defined, and the last row has two roots.
  const char16_t* cases[] = {
      u"<a><b></a>",
      u"",
      u"<p:a/>",                                    // undeclared prefix
      u"<a xmlns:p=\"urn:x\" p:x=\"1\" q:y=\"2\"/>",  // undeclared attribute prefix
      u"<a xmlns:p=\"urn:x\" xmlns:q=\"urn:x\" p:x=\"1\" q:x=\"2\"/>",
      u"<!DOCTYPE a [<!ENTITY e \"boom\">]><a>&e;</a>",
      u"<a>&undefined;</a>",
      u"<a xmlns:p=\"\"/>",
      u"<a/><b/>",
  };
  for (const char16_t* text : cases) {
    SCOPED_TRACE(std::string(text, text + std::char_traits<char16_t>::length(text)));
    // Starts from a loaded document so that the final check can tell an emptied document from one
    // that kept its old tree.
    auto doc = Load(u"<old/>");
    // Set to true first, so the call has to write the flag itself.
    VARIANT_BOOL ok = VARIANT_TRUE;
    EXPECT_EQ(doc->loadXML(CComBSTR(text), &ok), S_FALSE);
    EXPECT_EQ(ok, VARIANT_FALSE);
    CComPtr<IXMLDOMParseError> err;
    ASSERT_EQ(doc->get_parseError(&err), S_OK);
    LONG code = 0;
    err->get_errorCode(&code);
    EXPECT_NE(code, 0);
    CComBSTR reason;
    err->get_reason(&reason);
    EXPECT_FALSE(Str(reason).empty());
    CComPtr<IXMLDOMElement> root;
    // An empty document answers S_FALSE for its root; a surviving old root would give S_OK.
    EXPECT_EQ(doc->get_documentElement(&root), S_FALSE);
  }
}

TEST(Dom, WhitespaceHandling) {
  auto doc = Load(u"<a>\n  <b> x </b>\n  <c xml:space=\"preserve\"> <d/> </c>\n</a>");
  CComPtr<IXMLDOMElement> root;
  ASSERT_EQ(doc->get_documentElement(&root), S_OK);
  // The runs of blanks between elements are dropped. The blanks in b stay because its text is not
  // blank throughout, and those in c stay because xml:space asks for it.
  EXPECT_EQ(Xml(root), u"<a><b> x </b><c xml:space=\"preserve\"> <d/> </c></a>");
  auto kept = NewDoc();
  // Set before the load, because the blanks are dropped while the text is read and could not be
  // brought back afterwards.
  ASSERT_EQ(kept->put_preserveWhiteSpace(VARIANT_TRUE), S_OK);
  VARIANT_BOOL ok;
  ASSERT_EQ(kept->loadXML(CComBSTR(u"<a>\n <b/></a>"), &ok), S_OK);
  CComPtr<IXMLDOMElement> r2;
  kept->get_documentElement(&r2);
  EXPECT_EQ(Xml(r2), u"<a>\n <b/></a>");
}

TEST(Dom, NodesOutliveTreeChangesAndTheDocument) {
  // Declared outside the block so that both nodes outlive the last pointer the test has to their
  // document.
  CComPtr<IXMLDOMNode> held, removed;
  {
    auto doc = Load(u"<a><b>1</b><c/></a>");
    CComPtr<IXMLDOMElement> root;
    ASSERT_EQ(doc->get_documentElement(&root), S_OK);
    ASSERT_EQ(root->get_firstChild(&removed), S_OK);
    ASSERT_EQ(root->removeChild(removed, nullptr), S_OK);
    // The node is detached by now and no longer a child of root, which is an argument error.
    EXPECT_EQ(root->removeChild(removed, nullptr), E_INVALIDARG);
    ASSERT_EQ(root->get_lastChild(&held), S_OK);
    VARIANT_BOOL ok;
    ASSERT_EQ(doc->loadXML(CComBSTR(u"<z/>"), &ok), S_OK);  // replaces the tree while nodes are held
    // The held node still serialises from the old tree, so loading a new text must not free nodes
    // that a caller holds.
    EXPECT_EQ(Xml(held), u"<c/>");
    // A node of the old tree cannot join the new one.
    CComPtr<IXMLDOMElement> z;
    ASSERT_EQ(doc->get_documentElement(&z), S_OK);
    EXPECT_EQ(z->appendChild(held, nullptr), E_INVALIDARG);
    // Moving: appending an attached node takes it from its parent.
    auto other = Load(u"<r><x/><y/></r>");
    CComPtr<IXMLDOMElement> r;
    other->get_documentElement(&r);
    CComPtr<IXMLDOMNode> x;
    r->get_firstChild(&x);
    ASSERT_EQ(r->appendChild(x, nullptr), S_OK);
    // x stood first and now stands last, and it appears only once.
    EXPECT_EQ(Xml(r), u"<r><y/><x/></r>");
    EXPECT_EQ(x->appendChild(r, nullptr), E_FAIL);  // a node cannot hold its own ancestor
    EXPECT_EQ(other->appendChild(x, nullptr), E_FAIL);  // one document element only
  }
  // The removed node belonged to no tree when the document pointer went away, and its content must
  // still be readable.
  EXPECT_EQ(Xml(removed), u"<b>1</b>");
  CComPtr<IXMLDOMDocument> owner;
  // A node must still be able to name its owner document after the test has released its own
  // pointer to that document.
  ASSERT_EQ(held->get_ownerDocument(&owner), S_OK);
}

}  // namespace

// A stamp names one content: every kind of edit, through the document or any
// of its nodes, gives a new one, and nothing that only reads does.
TEST(Dom, StampChangesWithEveryEditAndOnlyThen) {
  auto doc = Load(kTicket);
  SetNamespaces(doc, std::u16string(u"xmlns:t='") + kPsf + u"'");
  uint64_t stamp = QvDomDocumentStamp(doc);
  ASSERT_NE(stamp, 0u);
  // The same text loaded twice gives two stamps, so equal stamps mean the same document in the
  // same state and not merely equal text.
  EXPECT_EQ(QvDomDocumentStamp(Load(kTicket)) == stamp, false);  // another document, another stamp
  CComPtr<IXMLDOMNode> feature, value;
  ASSERT_EQ(doc->selectSingleNode(CComBSTR(u"//t:Feature[@name='k:A']"), &feature), S_OK);
  ASSERT_EQ(doc->selectSingleNode(CComBSTR(u"//t:Value"), &value), S_OK);
  CComQIPtr<IXMLDOMElement> element(feature.p);
  // Reading, serialising and setting properties keep it.
  CComBSTR xml, text;
  CComVariant name;
  doc->get_xml(&xml);
  value->get_text(&text);
  element->getAttribute(CComBSTR(u"name"), &name);
  // Selection namespaces are a property of the document and not part of its content, so changing
  // them must leave the stamp alone.
  SetNamespaces(doc, std::u16string(u"xmlns:q='") + kPsf + u"'");
  EXPECT_EQ(QvDomDocumentStamp(doc), stamp);

  CComPtr<IXMLDOMElement> root;
  ASSERT_EQ(doc->get_documentElement(&root), S_OK);
  CComPtr<IXMLDOMNode> removed, made, appended;
  // Created ahead of the list so that the append step performs the insertion alone.
  ASSERT_EQ(doc->createNode(CComVariant(static_cast<int>(NODE_ELEMENT)), CComBSTR(u"t:Feature"), CComBSTR(kPsf), &made),
            S_OK);
  // The order matters. The attribute and declaration steps edit feature before the removal step
  // takes it out, and the load comes last because it replaces the tree that the other steps work
  // on.
  const std::vector<std::pair<const char*, std::function<HRESULT()>>> edits = {
      {"text", [&] { return value->put_text(CComBSTR(u"k:B3")); }},
      {"attribute", [&] { return element->setAttribute(CComBSTR(u"name"), CComVariant(u"k:C")); }},
      {"declaration", [&] { return element->setAttribute(CComBSTR(u"xmlns:z"), CComVariant(u"urn:z")); }},
      {"removal", [&] { return root->removeChild(feature, &removed); }},
      {"append", [&] { return root->appendChild(made, &appended); }},
      {"load", [&] {
         VARIANT_BOOL ok;
         return doc->loadXML(CComBSTR(u"<a/>"), &ok);
       }},
  };
  for (const auto& [what, edit] : edits) {
    SCOPED_TRACE(what);
    ASSERT_EQ(edit(), S_OK);
    uint64_t now = QvDomDocumentStamp(doc);
    EXPECT_NE(now, stamp);
    // Each edit is compared with the stamp left by the one before it, so an edit that changes
    // nothing cannot hide behind an earlier change.
    stamp = now;
  }
  // Bytes written to the document's stream are its content once read.
  CComQIPtr<IStream> stream(doc.p);
  ULONG put = 0;
  ASSERT_EQ(stream->Write("<b/>", 4, &put), S_OK);
  EXPECT_NE(QvDomDocumentStamp(doc), stamp);
  // Zero is kept for no document at all, which is why a loaded document must never have it.
  EXPECT_EQ(QvDomDocumentStamp(nullptr), 0u);
}

// ---- loading from another document ------------------------------------------------------

// Two trees alike in every part the DOM shows or the serialiser reads:
// nodes, names, namespace records, declarations and attributes with their
// order numbers, and the document's next order number.
void ExpectSameTree(const xmlNode* a, const xmlNode* b, const std::string& where) {
  // A null string is shown as (null), so it differs from an empty one in the comparison.
  auto str = [](const xmlChar* s) { return s ? std::string(reinterpret_cast<const char*>(s)) : std::string("(null)"); };
  auto ns = [&](const xmlNs* n) { return n ? str(n->prefix) + "=" + str(n->href) : std::string("-"); };
  // Stops this call when the kinds differ, because the checks below read fields that only elements
  // have.
  ASSERT_EQ(a->type, b->type) << where;
  EXPECT_EQ(str(a->name), str(b->name)) << where;
  EXPECT_EQ(str(a->content), str(b->content)) << where;
  if (a->type == XML_ELEMENT_NODE) {
    EXPECT_EQ(ns(a->ns), ns(b->ns)) << where;
    const xmlNs *da = a->nsDef, *db = b->nsDef;
    for (; da && db; da = da->next, db = db->next) {
      EXPECT_EQ(ns(da), ns(db)) << where;
      // The private field holds the order number that places declarations and attributes in one
      // sequence. Two trees can look alike and still differ here.
      EXPECT_EQ(da->_private, db->_private) << where;
    }
    // The loop ends with the shorter list, so both must have run out for the lengths to be equal.
    // The attribute and child lists are checked in the same way.
    EXPECT_TRUE(!da && !db) << where << ": declarations";
    const xmlAttr *aa = a->properties, *ab = b->properties;
    for (; aa && ab; aa = aa->next, ab = ab->next) {
      EXPECT_EQ(str(aa->name), str(ab->name)) << where;
      EXPECT_EQ(ns(aa->ns), ns(ab->ns)) << where;
      EXPECT_EQ(aa->_private, ab->_private) << where;
      // The value is read from the attribute's first child, so that child must exist before its
      // content is touched.
      ASSERT_TRUE(aa->children && ab->children) << where;
      EXPECT_EQ(str(aa->children->content), str(ab->children->content)) << where;
    }
    EXPECT_TRUE(!aa && !ab) << where << ": attributes";
  }
  const xmlNode *ca = a->children, *cb = b->children;
  for (int i = 0; ca && cb; ca = ca->next, cb = cb->next, ++i)
    ExpectSameTree(ca, cb, where + "/" + str(a->name) + "[" + std::to_string(i) + "]");
  EXPECT_TRUE(!ca && !cb) << where << ": children of " << str(a->name);
}

// Compares the serialised text first, then the parts of the document that its text does not show,
// and finally the trees node by node.
void ExpectSameDocument(IXMLDOMDocument2* expected, IXMLDOMDocument2* actual, const std::string& where) {
  EXPECT_EQ(Xml(expected), Xml(actual)) << where;
  const xmlDoc* a = QvDomDocumentTree(expected);
  const xmlDoc* b = QvDomDocumentTree(actual);
  ASSERT_TRUE(a && b) << where;
  // The document's own private field holds the next order number. If it differed, later additions
  // to the two documents would be numbered differently.
  EXPECT_EQ(a->_private, b->_private) << where;
  std::string pa, pb;
  // The namespace records kept by the document itself are compared by prefix and in list order; a
  // record without a prefix adds only a blank.
  for (const xmlNs* n = a->oldNs; n; n = n->next) pa += std::string(n->prefix ? (const char*)n->prefix : "") + " ";
  for (const xmlNs* n = b->oldNs; n; n = n->next) pb += std::string(n->prefix ? (const char*)n->prefix : "") + " ";
  EXPECT_EQ(pa, pb) << where;
  // libxml2's document and node structures begin with the same fields, so the document can be
  // passed as the root node of the comparison.
  ExpectSameTree(reinterpret_cast<const xmlNode*>(a), reinterpret_cast<const xmlNode*>(b), where);
}

// Fills three documents from one source: by parsing its saved text, by loading from its stream,
// and by saving into another document's stream. The parsed one is the reference, and the other two
// must equal it even where the source's own tree differs from what its text says.
TEST(Dom, LoadingAnotherDocumentGivesWhatParsingItsTextGives) {
  using Edit = std::function<void(IXMLDOMDocument2*)>;
  auto root = [](IXMLDOMDocument2* doc) {
    CComPtr<IXMLDOMElement> r;
    EXPECT_EQ(doc->get_documentElement(&r), S_OK);
    return r;
  };
  auto append = [](IXMLDOMNode* parent, IXMLDOMNode* child) { EXPECT_EQ(parent->appendChild(child, nullptr), S_OK); };
  auto text = [](IXMLDOMDocument2* doc, const char16_t* t) {
    CComPtr<IXMLDOMText> n;
    EXPECT_EQ(doc->createTextNode(CComBSTR(t), &n), S_OK);
    return CComPtr<IXMLDOMNode>(n.p);
  };
  // The edit runs after loading and gives the source a state that parsing alone would not produce;
  // it is null where the text is enough.
  struct Case {
    const char* name;
    std::u16string xml;
    bool sourcePreserves;
    Edit edit;
  };
  const Case cases[] = {
      {"ticket", kTicket, false, nullptr},
      {"declaration kinds", u"<?xml version=\"1.0\" standalone=\"yes\"?><!--c--><a xmlns=\"urn:d\" xmlns:p=\"urn:p\" "
                            u"p:x=\"1&#9;&#10;&#13;&lt;&gt;&quot;\" y=\"2\"><b xmlns=\"\"><p:c xml:lang=\"en\">"
                            u"]]&gt; &amp; &#13;</p:c></b><!----></a><!--after-->", false, nullptr},
      {"kept blanks", u"<a>\n <b> x </b>\n <c xml:space=\"preserve\"> <d xml:space=\"default\"> </d> </c></a>", true,
       nullptr},
      {"blanks dropped", u"<a>\n <b> x </b>\n <c xml:space=\"preserve\"> <d/> </c></a>", false, nullptr},
      {"cdata and instructions", u"<a><![CDATA[x]]]]><![CDATA[>y]]><?go now?><?empty?></a>", false, nullptr},
      {"adjacent and empty text", u"<a><b>x</b></a>", false,
       [&](IXMLDOMDocument2* d) {
         // Written out, the first four texts run together, so a parse sees the single node "one
         // two" with two blanks after it. The text after e is all blanks and is dropped unless the
         // target keeps them. A node-by-node copy would get both wrong.
         auto r = root(d);
         append(r, text(d, u"one"));
         append(r, text(d, u""));
         append(r, text(d, u" two"));
         append(r, text(d, u"  "));
         append(r, CComPtr<IXMLDOMNode>(CreateElementNs(d, u"e", u"").p));
         append(r, text(d, u" \n"));
       }},
      {"replaced attribute out of order", u"<a xmlns:p=\"urn:p\" x=\"1\" p:y=\"2\" z=\"3\"/>", false,
       [&](IXMLDOMDocument2* d) {
         auto r = root(d);
         CComPtr<IXMLDOMAttribute> x;
         // A new node takes the place of x, and w is added after it. The target must number its
         // attributes as a parse of the text would, whatever numbers these edits left in the
         // source.
         ASSERT_EQ(d->createAttribute(CComBSTR(u"x"), &x), S_OK);
         x->put_text(CComBSTR(u"new"));
         CComPtr<IXMLDOMAttribute> replaced;
         ASSERT_EQ(r->setAttributeNode(x, &replaced), S_OK);
         r->setAttribute(CComBSTR(u"w"), CComVariant(u"4"));
       }},
      {"undeclared namespaces", u"<a xmlns:p=\"urn:p\"/>", false,
       [&](IXMLDOMDocument2* d) {
         // None of these elements has a declaration of its own in the source. The second uses p
         // for another namespace than the root does, and the third needs a default one, so the
         // written text has to declare them and the target must hold those declarations.
         auto r = root(d);
         append(r, CComPtr<IXMLDOMNode>(CreateElementNs(d, u"q:e", u"urn:q").p));
         append(r, CComPtr<IXMLDOMNode>(CreateElementNs(d, u"p:e", u"urn:other").p));
         append(r, CComPtr<IXMLDOMNode>(CreateElementNs(d, u"f", u"urn:d").p));
       }},
      {"no root", u"<a/>", false,
       [&](IXMLDOMDocument2* d) {
         // Without a document element the saved text is not a well-formed document, so this case
         // exercises the failing outcome of all three ways.
         CComPtr<IXMLDOMNode> old;
         d->removeChild(CComPtr<IXMLDOMNode>(root(d).p), &old);
       }},
  };
  for (const Case& c : cases) {
    // Whether blanks are kept is decided by the target, so each source is tried against both
    // settings.
    for (bool targetPreserves : {false, true}) {
      const std::string where = std::string(c.name) + (targetPreserves ? " (kept)" : "");
      auto source = NewDoc();
      source->put_preserveWhiteSpace(c.sourcePreserves ? VARIANT_TRUE : VARIANT_FALSE);
      VARIANT_BOOL ok = VARIANT_FALSE;
      ASSERT_EQ(source->loadXML(CComBSTR(c.xml.c_str()), &ok), S_OK) << where;
      ASSERT_EQ(ok, VARIANT_TRUE) << where;
      if (c.edit) c.edit(source);
      // Saved after the edit, so that the reference is parsed from the source's final state.
      MemoryStream text;
      ASSERT_EQ(source->save(CComVariant(static_cast<IUnknown*>(&text))), S_OK) << where;

      auto parsed = NewDoc(), loaded = NewDoc(), saved = NewDoc();
      for (auto* d : {parsed.p, loaded.p, saved.p})
        d->put_preserveWhiteSpace(targetPreserves ? VARIANT_TRUE : VARIANT_FALSE);
      VARIANT_BOOL parsedOk = VARIANT_FALSE, loadedOk = VARIANT_FALSE;
      const HRESULT parse = parsed->load(CComVariant(static_cast<IUnknown*>(&text)), &parsedOk);
      EXPECT_EQ(parse, parsedOk ? S_OK : S_FALSE) << where;
      // This is the source document's own stream interface, so the load can recognise another
      // document behind it.
      CComQIPtr<IStream> view(source.p);
      EXPECT_EQ(loaded->load(CComVariant(static_cast<IUnknown*>(view.p)), &loadedOk), parsedOk ? S_OK : S_FALSE)
          << where;
      EXPECT_EQ(loadedOk, parsedOk) << where;
      CComQIPtr<IStream> target(saved.p);
      // Text that does not parse is reported differently here: saving into a document's stream
      // fails with E_FAIL, while load answers S_FALSE.
      EXPECT_EQ(source->save(CComVariant(static_cast<IUnknown*>(target.p))), parsedOk ? S_OK : E_FAIL) << where;
      // After a failed parse there is no reference tree, so only the result codes are compared.
      if (!parsedOk) continue;
      ExpectSameDocument(parsed, loaded, where + " loaded");
      ExpectSameDocument(parsed, saved, where + " saved");
    }
  }
}
