/*
 * Drives the SAX reader through its COM interface and checks which events it reports and which
 * HRESULT it returns. Recorder turns handler callbacks into lines of text, NewReader attaches one
 * to a fresh reader, and ParseBytes feeds it UTF-8 through a stream. Tests then compare the
 * collected lines with expected ones. The reader holds a pointer to a Recorder on the test's
 * stack, so each test declares the Recorder first and the reader is destroyed before it.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "com/com.h"
#include "msxml/sax.h"
#include "win32/strings.h"

namespace {

// Records every event as one line of text; fails the event named failOn.
class Recorder final : public ISAXContentHandler {
 public:
  std::vector<std::u16string> events;
  // A prefix of the event line, not the whole line: "<b" also matches "<b x=1". Empty means that
  // no event fails.
  std::u16string failOn;
  HRESULT failWith = E_ABORT;

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_IUnknown || riid == IID_ISAXContentHandler) {
      *ppv = static_cast<ISAXContentHandler*>(this);
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  // Fixed counts, since the object lives on the stack and must never delete itself when the reader
  // releases it.
  STDMETHODIMP_(ULONG) AddRef() override { return 2; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }
  STDMETHODIMP putDocumentLocator(ISAXLocator*) override { return S_OK; }
  STDMETHODIMP startDocument() override { return Add(u"start-document"); }
  STDMETHODIMP endDocument() override { return Add(u"end-document"); }
  STDMETHODIMP startPrefixMapping(const WCHAR*, int, const WCHAR*, int) override { return Add(u"prefix"); }
  STDMETHODIMP endPrefixMapping(const WCHAR*, int) override { return Add(u"end-prefix"); }
  // Builds "<name attr=value ...". Anything unexpected adds a marker in parentheses, so a plain
  // comparison with the wanted line also fails on a broken lookup, a missing terminator or a
  // namespace URI.
  STDMETHODIMP startElement(const WCHAR*, int uriLength, const WCHAR*, int, const WCHAR* q, int ql,
                            ISAXAttributes* a) override {
    std::u16string line = u"<" + std::u16string(q, ql);
    int n = 0;
    a->getLength(&n);
    for (int i = 0; i < n; ++i) {
      const WCHAR *name, *value;
      int nl, vl;
      a->getQName(i, &name, &nl);
      a->getValue(i, &value, &vl);
      line += u" " + std::u16string(name, nl) + u"=" + std::u16string(value, vl);
      const WCHAR* found = nullptr;
      int fl = 0;
      if (FAILED(a->getValueFromQName(name, nl, &found, &fl)) || std::u16string(found, fl) != std::u16string(value, vl))
        line += u" (lookup!)";
      if (name[nl] != 0 || value[vl] != 0) line += u" (unterminated!)";  // callers may pass them on as they are
    }
    if (uriLength != 0) line += u" (uri!)";
    return Add(line);
  }
  STDMETHODIMP endElement(const WCHAR*, int, const WCHAR*, int, const WCHAR* q, int ql) override {
    return Add(u"/" + std::u16string(q, ql));
  }
  STDMETHODIMP characters(const WCHAR* c, int l) override { return Add(u"text " + std::u16string(c, l)); }
  // Accepted without a line, so tests cannot notice this event; the same goes for skippedEntity
  // and putDocumentLocator.
  STDMETHODIMP ignorableWhitespace(const WCHAR*, int) override { return S_OK; }
  STDMETHODIMP processingInstruction(const WCHAR* t, int tl, const WCHAR*, int) override {
    return Add(u"?" + std::u16string(t, tl));
  }
  STDMETHODIMP skippedEntity(const WCHAR*, int) override { return S_OK; }

 private:
  // The line is stored before the failure is decided, so a failing event is still the last one in
  // the list.
  HRESULT Add(const std::u16string& line) {
    events.push_back(line);
    return !failOn.empty() && line.rfind(failOn, 0) == 0 ? failWith : S_OK;
  }
};

CComPtr<ISAXXMLReader> NewReader(Recorder* r) {
  CComPtr<ISAXXMLReader> reader;
  // EXPECT rather than ASSERT, because ASSERT needs a function that returns void.
  EXPECT_EQ(CoCreateInstance(CLSID_SAXXMLReader60, nullptr, CLSCTX_INPROC_SERVER, IID_ISAXXMLReader,
                             reinterpret_cast<void**>(&reader)),
            S_OK);
  if (reader) {
    EXPECT_EQ(reader->putContentHandler(r), S_OK);
  }
  return reader;
}

// Parses UTF-8 bytes from a memory stream.
HRESULT ParseBytes(ISAXXMLReader* reader, const std::string& bytes) {
  CComPtr<IStream> stream;
  EXPECT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &stream), S_OK);
  ULONG written = 0;
  stream->Write(bytes.data(), static_cast<ULONG>(bytes.size()), &written);
  LARGE_INTEGER zero{};
  // Writing leaves the position at the end, where the reader would find no bytes.
  stream->Seek(zero, STREAM_SEEK_SET, nullptr);
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_UNKNOWN;
  // The variant only borrows the pointer. VariantClear here would release a reference that the
  // CComPtr releases again.
  v.punkVal = stream;
  return reader->parse(v);
}

TEST(SaxReader, QualifiedNamesAndNamespaceAttributesInDocumentOrder) {
  Recorder r;
  auto reader = NewReader(&r);
  const std::string xml =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
      "<FixedPage Width=\"816\" xmlns=\"http://schemas.microsoft.com/xps/2005/06\" xml:lang=\"en\" "
      "xmlns:x=\"urn:x\"><x:Path Data=\"M 0,0 &amp; &lt;\"/><?pi data?></FixedPage>";
  ASSERT_EQ(ParseBytes(reader, xml), S_OK);
  // Namespace declarations stay in place among the ordinary attributes, and no "prefix" lines
  // appear between the events.
  std::vector<std::u16string> want = {
      u"start-document",
      u"<FixedPage Width=816 xmlns=http://schemas.microsoft.com/xps/2005/06 xml:lang=en xmlns:x=urn:x",
      u"<x:Path Data=M 0,0 & <",
      u"/x:Path",
      u"?pi",
      u"/FixedPage",
      u"end-document"};
  EXPECT_EQ(r.events, want);
}

TEST(SaxReader, HandlerFailureStopsTheParseAndIsReturned) {
  Recorder r;
  r.failOn = u"<b";
  auto reader = NewReader(&r);
  EXPECT_EQ(ParseBytes(reader, "<a><b/><c/></a>"), E_ABORT);
  ASSERT_FALSE(r.events.empty());
  EXPECT_EQ(r.events.back(), u"<b");  // nothing after the failing event
}

TEST(SaxReader, RefusedInputs) {
  struct Case {
    const char* xml;
  } cases[] = {
      {"<a><b></a>"},                                                       // not well formed
      {"<!DOCTYPE a [<!ENTITY e \"xx\">]><a>&e;</a>"},                     // document type
      {"<a>&undeclared;</a>"},                                              // unknown entity
      {""},                                                                 // no element
  };
  for (const Case& c : cases) {
    Recorder r;
    auto reader = NewReader(&r);
    EXPECT_EQ(ParseBytes(reader, c.xml), XML_E_PARSE) << c.xml;
    // Earlier events may already have been delivered when the error is found, but the document
    // must not be reported as complete.
    for (const auto& e : r.events) EXPECT_NE(e, u"end-document") << c.xml;
  }
}

TEST(SaxReader, DocumentsLargerThanOneReadPiece) {
  // Many of the reader's pieces, with two-byte characters that fall
  // across the pieces' borders.
  std::string xml = "<r>";
  const int kElements = 6000;
  // The end of the expected line for element i: 8 gives "8 u=a", and 7 gives "7 u=" with an empty
  // value. The changing length shifts where each two-byte character falls.
  auto tail = [](int i) { return std::to_string(i) + " u=" + std::string(i % 7, 'a'); };
  for (int i = 0; i < kElements; ++i)
    xml += "<p w=\"x\" v=\"\xC3\xA9" + std::to_string(i) + "\" u=\"" + std::string(i % 7, 'a') + "\"/>";
  xml += "</r>";
  ASSERT_GT(xml.size(), 2u * 0x10000);
  Recorder r;
  auto reader = NewReader(&r);
  ASSERT_EQ(ParseBytes(reader, xml), S_OK);
  // A start and an end for each element, plus start and end of both the document and r. Element i
  // therefore starts at index 2 + 2 * i.
  ASSERT_EQ(r.events.size(), 2u * kElements + 4);
  for (int i = 0; i < kElements; ++i)
    ASSERT_EQ(r.events[2 + 2 * i], u"<p w=x v=\u00e9" + QvUtf8ToUtf16(tail(i))) << i;
  EXPECT_EQ(r.events[r.events.size() - 2], u"/r");
}

TEST(SaxReader, TextInputAndUtf16Characters) {
  Recorder r;
  auto reader = NewReader(&r);
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BSTR;
  // The string is already UTF-16 although its declaration says utf-8, and both non-ASCII
  // characters must still arrive intact.
  v.bstrVal = SysAllocString(u"<?xml version=\"1.0\" encoding=\"utf-8\"?><a t=\"\u00e9\u4e2d\">x</a>");
  EXPECT_EQ(reader->parse(v), S_OK);
  VariantClear(&v);
  ASSERT_GE(r.events.size(), 3u);
  EXPECT_EQ(r.events[1], u"<a t=\u00e9\u4e2d");
  EXPECT_EQ(r.events[2], u"text x");

  // A VT_EMPTY variant is a bad argument, unlike a stream without bytes, which gives XML_E_PARSE.
  VARIANT empty;
  VariantInit(&empty);
  EXPECT_EQ(reader->parse(empty), E_INVALIDARG);
}

}  // namespace
