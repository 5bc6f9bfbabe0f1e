// Feeds arbitrary bytes to the DOM and the PrintSchema document wrapper: the
// load, prefix discovery with declaring, the readers, removal and building.
// The readers must read the same inside a read-only scope (from the element
// index) as outside it (through XPath). Whatever the document holds
// afterwards must serialise into text that loads again.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "msxml/dom.h"
#include "printschema/makerns.h"
#include "printschema/printschemadoc.h"

namespace {

// Most results are ignored on purpose, as arbitrary input may make any of these calls fail. The
// readers run first, so they see the document before the removals and additions change it.
void Exercise(CXDPrintSchemaDoc& t) {
  static const char16_t* const kFeatures[] = {u"PageMediaSize", u"JobNUpAllDocumentsContiguously", u"DocumentCollate",
                                              u"JobBindAllDocuments", u"JobSleepTime"};
  for (const char16_t* f : kFeatures) {
    for (BOOL maker : {FALSE, TRUE}) {
      CComBSTR option;
      BOOL isMaker = FALSE;
      t.GetOptionName(maker, f, &option.m_str, &isMaker);
      CComBSTR inner;
      t.GetSubFeatureOptionName(FALSE, f, maker, u"BorderLine", &inner.m_str, &isMaker);
    }
    LONG value = 0;
    t.GetScoredPropertyValue(f, u"MediaSizeWidth", &value);
    t.GetScoredPropertyValue(f, u"BindingGutter", &value);
    CXDXPathQuery q = t.NewQuery();
    if (SUCCEEDED(q.AddParameterInit(t.KeywordPrefix(FALSE), f))) t.GetNodeInt(q.Text(), &value);
  }
  t.RemoveFeature(FALSE, u"JobBindAllDocuments");
  t.RemoveFeature(TRUE, u"JobSleepTime");
  t.RemoveProperty(u"PageMediaSizeData");
  CComPtr<IXMLDOMNode> root;
  // Without a root there is nothing to append to, and the calls below would go through a null
  // pointer.
  if (t.SelectRoot(&root) != S_OK) return;
  CComPtr<IXMLDOMElement> feature, option, size, ref, init;
  // Each step needs the one before it: the parameter reference must exist before the scored
  // property can wrap it. Nothing is appended below unless the whole chain succeeded.
  if (SUCCEEDED(t.SetFeatureOption(u"PageMediaSize", u"CustomMediaSize", &feature, &option)) &&
      SUCCEEDED(t.CreateParameterInit(FALSE, u"PageMediaSizeMediaSizeWidth", 100000, &ref, &init)) &&
      SUCCEEDED(t.CreateScoredPropertyWithChild(FALSE, u"MediaSizeWidth", ref, &size)) &&
      SUCCEEDED(t.CreateOption(TRUE, u"Extra", u"Display & name", 2, &option))) {
    feature->appendChild(size, nullptr);
    feature->appendChild(option, nullptr);
    root->appendChild(feature, nullptr);
    root->appendChild(init, nullptr);
  }
}

// What the readers give, without declaring anything.
std::vector<std::u16string> Reads(IXMLDOMDocument2* doc, LPCWSTR rootName) {
  std::vector<std::u16string> out;
  try {
    // FALSE keeps the wrapper from declaring prefixes, so reading leaves the document unchanged
    // and a second run can be compared with the first.
    CXDPrintSchemaDoc t(rootName, kMakerKeywordsNamespace, FALSE, doc);
    // Each result is stored as two units for the HRESULT, low half first, followed by the text.
    // E_FAIL, 0x80004005, gives 0x4005 and 0x8000, so an error and an empty text stay distinct.
    // SysStringLen also keeps text after an embedded zero.
    auto put = [&](HRESULT hr, const CComBSTR& text) {
      out.push_back(std::u16string(1, static_cast<char16_t>(hr & 0xFFFF)) + std::u16string(1, static_cast<char16_t>(hr >> 16)) +
                    (text.m_str != nullptr ? std::u16string(text.m_str, SysStringLen(text.m_str)) : std::u16string()));
    };
    for (const char16_t* f : {u"PageMediaSize", u"JobNUpAllDocumentsContiguously", u"DocumentCollate",
                              u"JobBindAllDocuments", u"JobSleepTime"}) {
      for (BOOL maker : {FALSE, TRUE}) {
        CComBSTR option, inner;
        BOOL isMaker = FALSE;
        put(t.GetOptionName(maker, f, &option.m_str, &isMaker), option);
        put(t.GetSubFeatureOptionName(FALSE, f, maker, u"BorderLine", &inner.m_str, &isMaker), inner);
      }
      CComBSTR width, gutter, init;
      put(t.GetScoredPropertyValue(f, u"MediaSizeWidth", &width.m_str), width);
      put(t.GetScoredPropertyValue(f, u"BindingGutter", &gutter.m_str), gutter);
      put(t.FeatureExists(f), CComBSTR());
      CXDXPathQuery q = t.NewQuery();
      if (SUCCEEDED(q.AddParameterInit(t.KeywordPrefix(FALSE), f))) put(t.GetNodeText(q, &init.m_str), init);
    }
  } catch (const CXDException&) {
    // An exception is recorded as a result, so both runs must also throw at the same point to
    // compare equal.
    out.push_back(u"thrown");
  }
  return out;
}

bool Reloads(IXMLDOMDocument2* doc) {
  CComBSTR xml;
  if (FAILED(doc->get_xml(&xml.m_str))) return false;
  CComPtr<IXMLDOMDocument2> again;
  if (FAILED(again.CoCreateInstance(CLSID_DOMDocument60))) return false;
  // The flag starts as false and alone decides, so a load that fails without setting it counts as
  // a failure.
  VARIANT_BOOL ok = VARIANT_FALSE;
  again->loadXML(xml, &ok);
  if (ok != VARIANT_TRUE) return false;
  // The UTF-8 form of the document's stream loads as well.
  CComQIPtr<IStream> stream(doc);
  CComPtr<IXMLDOMDocument2> third;
  if (!stream || FAILED(third.CoCreateInstance(CLSID_DOMDocument60))) return false;
  VARIANT source;
  VariantInit(&source);
  source.vt = VT_UNKNOWN;
  // The variant only borrows the pointer. The smart pointer releases the stream, so VariantClear
  // must not be called as well.
  source.punkVal = stream;
  third->load(source, &ok);
  return ok == VARIANT_TRUE;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CComPtr<IXMLDOMDocument2> doc;
  if (FAILED(doc.CoCreateInstance(CLSID_DOMDocument60))) __builtin_trap();
  {
    // The document serves as its own stream, and the input bytes are written straight into it. The
    // inner block releases the stream before the document is read.
    CComQIPtr<IStream> stream(doc.p);
    ULONG written = 0;
    stream->Write(data, static_cast<ULONG>(size), &written);
    LARGE_INTEGER zero{};
    stream->Seek(zero, STREAM_SEEK_SET, nullptr);
  }
  CComPtr<IXMLDOMElement> element;
  bool loaded = doc->get_documentElement(&element) == S_OK;
  for (LPCWSTR rootName : {u"PrintTicket", u"PrintCapabilities"}) {
    // The first reading has to happen before the scope exists, as it is the XPath result that the
    // index must match. The scope ends with each pass, so none is active when the document is
    // modified below.
    std::vector<std::u16string> searched = Reads(doc, rootName);
    CXDReadOnlyDocument scope(doc);
    if (Reads(doc, rootName) != searched) __builtin_trap();
  }
  for (LPCWSTR rootName : {u"PrintTicket", u"PrintCapabilities"}) {
    try {
      // Here declaring is allowed. Both root names work on the same document, so the second pass
      // meets what the first one left behind. An exception from the wrapper is a normal outcome
      // for arbitrary input.
      CXDPrintSchemaDoc t(rootName, kMakerKeywordsNamespace, TRUE, doc);
      Exercise(t);
    } catch (const CXDException&) {
    }
  }
  // Only input that had a document element at the start must load again; anything else may have no
  // text form to load.
  if (loaded && !Reloads(doc)) __builtin_trap();
  return 0;
}
