// Fixtures and helpers of the PrintSchema library tests.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "msxml/dom.h"
#include "printschema/makerns.h"
#include "printschema/printschemadoc.h"

namespace pstest {

// Takes the length from SysStringLen, so a null character inside the string does not cut it short,
// and a null BSTR gives an empty string. The text is copied and b is not freed; that stays with
// the caller.
inline std::u16string Str(BSTR b) { return b ? std::u16string(b, SysStringLen(b)) : std::u16string(); }

inline CComPtr<IXMLDOMDocument2> LoadDoc(const std::u16string& xml) {
  CComPtr<IXMLDOMDocument2> doc;
  EXPECT_EQ(doc.CoCreateInstance(CLSID_DOMDocument60), S_OK);
  VARIANT_BOOL ok = VARIANT_FALSE;
  doc->loadXML(CComBSTR(xml.c_str()), &ok);
  return doc;
}

// The CComBSTR owns the string that get_xml allocates and frees it on return, after Str has copied
// it.
inline std::u16string XmlOf(IXMLDOMNode* node) {
  CComBSTR xml;
  EXPECT_EQ(node->get_xml(&xml), S_OK);
  return Str(xml);
}

// Replaces every "{key}" of the template by its value.
inline std::u16string Fill(std::u16string text, const std::map<std::u16string, std::u16string>& values) {
  // Keys are visited in map order, so a value that contains the token of a later key gets that
  // token filled in too. Tokens without an entry in the map stay in the text as they are.
  for (const auto& [key, value] : values) {
    std::u16string token = u"{" + key + u"}";
    // The search resumes behind the inserted value, so a value containing its own token cannot
    // loop forever. With f = "t", "<{f}:Value" matches at 1, becomes "<t:Value", and the next
    // search starts at 2.
    for (size_t at = text.find(token); at != std::u16string::npos; at = text.find(token, at + value.size()))
      text.replace(at, token.size(), value);
  }
  return text;
}

// The prefixes a ticket spells its namespaces with.
struct Spelling {
  // The five must differ within one Spelling, because the ticket's root element declares them all
  // and XML forbids a repeated attribute.
  std::u16string f, k, m, i, d;  // framework, keywords, maker, schema instance, schema
};
// Initialisers follow the field order f, k, m, i, d. Both spellings bind to the same namespaces,
// so code that compares prefixes instead of namespaces behaves differently on the two tickets.
inline const Spelling kUsual{u"psf", u"psk", u"qnpsk", u"xsi", u"xsd"};
inline const Spelling kOther{u"t", u"k", u"m", u"i", u"s"};

// A PrintTicket written from the public Print Schema, with the maker's
// namespace: a size with scored properties, an option given as OptionName,
// nested features, a parameter reference, parameters, maker items.
inline const char16_t kTicketTemplate[] =
    u"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    u"<{f}:PrintTicket xmlns:{f}=\"{F}\" xmlns:{i}=\"{I}\" xmlns:{d}=\"{D}\" version=\"1\" xmlns:{k}=\"{K}\" "
    u"xmlns:{m}=\"{M}\">\n"
    u"  <{f}:Feature name=\"{k}:PageMediaSize\">\n"
    u"    <{f}:Option name=\"{k}:ISOA4\">\n"
    u"      <{f}:ScoredProperty name=\"{k}:MediaSizeWidth\"><{f}:Value {i}:type=\"{d}:integer\">210000</{f}:Value></{f}:ScoredProperty>\n"
    u"      <{f}:ScoredProperty name=\"{k}:MediaSizeHeight\"><{f}:Value {i}:type=\"{d}:integer\">297000</{f}:Value></{f}:ScoredProperty>\n"
    u"    </{f}:Option>\n"
    u"  </{f}:Feature>\n"
    u"  <{f}:Feature name=\"{k}:DocumentCollate\">\n"
    u"    <{f}:ScoredProperty name=\"{k}:OptionName\"><{f}:Value {i}:type=\"{d}:QName\">{k}:Collated</{f}:Value></{f}:ScoredProperty>\n"
    u"  </{f}:Feature>\n"
    u"  <{f}:Feature name=\"{k}:JobNUpAllDocumentsContiguously\">\n"
    u"    <{f}:Option><{f}:ScoredProperty name=\"{k}:PagesPerSheet\"><{f}:Value {i}:type=\"{d}:integer\">4</{f}:Value></{f}:ScoredProperty></{f}:Option>\n"
    u"    <{f}:Feature name=\"{k}:PresentationDirection\"><{f}:Option name=\"{k}:RightBottom\"/></{f}:Feature>\n"
    u"    <{f}:Feature name=\"{m}:BorderLine\"><{f}:Option name=\"{m}:SolidLine\"/></{f}:Feature>\n"
    u"  </{f}:Feature>\n"
    u"  <{f}:Feature name=\"{k}:JobBindAllDocuments\">\n"
    u"    <{f}:Option name=\"{k}:BindLeft\">\n"
    u"      <{f}:ScoredProperty name=\"{k}:BindingGutter\"><{f}:ParameterRef name=\"{k}:JobBindAllDocumentsGutter\"/></{f}:ScoredProperty>\n"
    u"    </{f}:Option>\n"
    u"  </{f}:Feature>\n"
    u"  <{f}:Feature name=\"{m}:JobSleepTime\"><{f}:Option name=\"{m}:Manual\"/></{f}:Feature>\n"
    u"  <{f}:ParameterInit name=\"{k}:JobBindAllDocumentsGutter\"><{f}:Value {i}:type=\"{d}:integer\">5000</{f}:Value></{f}:ParameterInit>\n"
    u"  <{f}:ParameterInit name=\"{k}:JobCopiesAllDocuments\"><{f}:Value {i}:type=\"{d}:integer\">2</{f}:Value></{f}:ParameterInit>\n"
    u"  <{f}:Property name=\"{m}:PageMediaSizeData\">\n"
    u"    <{f}:Property name=\"{m}:CustomUnitType\"><{f}:Value {i}:type=\"{d}:string\">mm</{f}:Value></{f}:Property>\n"
    u"  </{f}:Property>\n"
    u"</{f}:PrintTicket>\n";

// Lower-case keys stand for prefixes and upper-case keys for namespace URIs; the map is
// case-sensitive, so {f} and {F} are separate tokens. Prefixes inside content change as well:
// {k}:Collated becomes psk:Collated with kUsual and k:Collated with kOther.
inline std::u16string Ticket(const Spelling& s, const char16_t* tmpl = kTicketTemplate) {
  return Fill(tmpl, {{u"f", s.f}, {u"k", s.k}, {u"m", s.m}, {u"i", s.i}, {u"d", s.d},
                     {u"F", kPrintSchemaFrameworkNamespace}, {u"K", kPrintSchemaKeywordsNamespace},
                     {u"I", kXmlSchemaInstanceNamespace}, {u"D", kXmlSchemaNamespace},
                     {u"M", kMakerKeywordsNamespace}});
}

// The "name" attributes (or node names) of what an XPath selects.
inline std::vector<std::u16string> Selected(IXMLDOMDocument2* doc, LPCWSTR xpath) {
  std::vector<std::u16string> out;
  CComPtr<IXMLDOMNodeList> list;
  // The marker entry tells a failed query, such as one with invalid XPath, from a valid one that
  // matches nothing and returns an empty vector.
  if (doc->selectNodes(CComBSTR(xpath), &list) != S_OK) {
    out.push_back(u"<error>");
    return out;
  }
  LONG n = 0;
  list->get_length(&n);
  for (LONG i = 0; i < n; ++i) {
    // Declared inside the loop because the & of a CComPtr expects an empty pointer.
    CComPtr<IXMLDOMNode> node;
    list->get_item(i, &node);
    CComQIPtr<IXMLDOMElement> el(node.p);
    CComVariant v;
    // A missing attribute yields S_FALSE, which SUCCEEDED would let through, and v would then hold
    // no string to read. Names keep their prefix as written in the document.
    if (el && el->getAttribute(CComBSTR(u"name"), &v) == S_OK) {
      out.push_back(Str(v.bstrVal));
    } else {
      CComBSTR text;
      node->get_text(&text);
      // The "=" keeps text apart from names: a selected Value element holding 210000 is listed as
      // "=210000".
      std::u16string shown(u"=");
      out.push_back(shown.append(Str(text)));
    }
  }
  return out;
}

// S_OK means that f returned normally. Exceptions of other types pass through to the caller, and a
// value returned by f is dropped.
template <class F>
HRESULT Thrown(F&& f) {
  try {
    f();
  } catch (const CXDException& e) {
    return e.GetHResult();
  }
  return S_OK;
}

}  // namespace pstest
