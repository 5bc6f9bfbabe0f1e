// SAXXMLReader60 on expat, without namespace processing (see msxml/sax.h).
#include "msxml/sax.h"

#include <expat.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "factory.h"
#include "utf.h"

namespace qv::msxml {
namespace {

// Pieces small enough that the parser's buffer is not one of the blocks whose
// release makes the allocator hand memory back to the system page by page.
constexpr ULONG kReadPiece = 0x4000;

// UTF-16 text made of UTF-8 pieces, each followed by a terminator, in room
// that is kept from one event to the next.
class CUtf16Text {
 public:
  // Holds an offset rather than a pointer because a later Add may move m_room. Add everything an
  // event needs first, then turn pieces into pointers with At.
  struct Piece {
    size_t place, length;
  };
  void Clear() { m_size = 0; }
  Piece Add(const char* text, size_t length) {
    // Plain ASCII, which is nearly all markup, is widened in place.
    unsigned char seen = 0;
    // Or-ing the bytes together tests the whole text in one pass: a single byte of 0x80 or more
    // leaves the top bit set in seen. The bytes C3 A9 of "é" do so, and the text then goes through
    // ToUtf16.
    for (size_t i = 0; i < length; ++i) seen |= static_cast<unsigned char>(text[i]);
    if (seen >= 0x80) {
      std::u16string wide = ToUtf16(text, length);
      return Put(wide.data(), wide.size());
    }
    // Room must run before m_room.data() is read, since it may reallocate the vector.
    Piece piece{Room(length), length};
    char16_t* to = m_room.data() + piece.place;
    for (size_t i = 0; i < length; ++i) to[i] = static_cast<unsigned char>(text[i]);
    to[length] = 0;
    return piece;
  }
  Piece Add(const char* text) { return Add(text, std::strlen(text)); }
  const char16_t* At(size_t place) const { return m_room.data() + place; }
  std::u16string_view View(const Piece& piece) const { return {At(piece.place), piece.length}; }

 private:
  // The place of length characters and a terminator behind the text.
  size_t Room(size_t length) {
    size_t place = m_size;
    // Doubling keeps repeated growth rare, and the second operand covers text that doubling would
    // not hold. With 16 units of room, 10 used and 20 to add, 31 are needed and the room becomes
    // 32; an empty room with 5 to add becomes 6.
    if (m_size + length + 1 > m_room.size()) m_room.resize(std::max(m_room.size() * 2, m_size + length + 1));
    m_size += length + 1;
    return place;
  }
  // The length counts UTF-16 units, not the UTF-8 bytes Add was given. The text must lie outside
  // m_room, which Room may move before the copy.
  Piece Put(const char16_t* text, size_t length) {
    Piece piece{Room(length), length};
    std::char_traits<char16_t>::copy(m_room.data() + piece.place, text, length);
    m_room[piece.place + length] = 0;
    return piece;
  }
  std::vector<char16_t> m_room;  // only grows
  size_t m_size = 0;
};

// The attribute list of one start tag; valid during the startElement call.
class CSaxAttributes final : public ISAXAttributes {
 public:
  // Both pieces are offsets into the list's one text buffer, so items and text must be cleared
  // together.
  struct Item {
    CUtf16Text::Piece name, value;
  };
  std::vector<Item> items;
  CUtf16Text text;

  void Clear() {
    items.clear();
    text.Clear();
  }
  void Add(const char* name, const char* value) {
    Item item;
    item.name = text.Add(name);
    item.value = text.Add(value);
    items.push_back(item);
  }

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    // No AddRef goes with the pointer handed out, because the counts here are constants and
    // nothing is freed through them.
    if (riid == IID_IUnknown || riid == IID_ISAXAttributes) {
      *ppv = static_cast<ISAXAttributes*>(this);
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  // Owned by the reader for the duration of the event.
  STDMETHODIMP_(ULONG) AddRef() override { return 2; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }

  STDMETHODIMP getLength(int* length) override {
    if (!length) return E_POINTER;
    *length = static_cast<int>(items.size());
    return S_OK;
  }
  // Without namespace processing a name is not split: an attribute "x:id" has an empty URI and
  // local name here, and getQName gives "x:id" whole.
  STDMETHODIMP getURI(int index, const WCHAR** uri, int* length) override { return Empty(index, uri, length); }
  STDMETHODIMP getLocalName(int index, const WCHAR** name, int* length) override { return Empty(index, name, length); }
  STDMETHODIMP getQName(int index, const WCHAR** name, int* length) override {
    if (!name || !length) return E_POINTER;
    if (!Valid(index)) return E_INVALIDARG;
    return Give(items[index].name, name, length);
  }
  STDMETHODIMP getName(int index, const WCHAR** uri, int* uriLength, const WCHAR** localName, int* localLength,
                       const WCHAR** qName, int* qLength) override {
    // All pointers and the index are checked before anything is written, so a failing call leaves
    // the outputs untouched and the results of Empty below need no check.
    if (!uri || !uriLength || !localName || !localLength || !qName || !qLength) return E_POINTER;
    if (!Valid(index)) return E_INVALIDARG;
    Empty(index, uri, uriLength);
    Empty(index, localName, localLength);
    return Give(items[index].name, qName, qLength);
  }
  STDMETHODIMP getIndexFromName(const WCHAR*, int, const WCHAR*, int, int* index) override {
    if (!index) return E_POINTER;
    *index = -1;
    return E_INVALIDARG;  // no names in namespaces without namespace processing
  }
  STDMETHODIMP getIndexFromQName(const WCHAR* qName, int qLength, int* index) override {
    if (!qName || !index) return E_POINTER;
    // The match is exact and case-sensitive over the given length; no terminator is looked for. A
    // negative length counts as zero. Expat refuses a repeated attribute name within one tag, so
    // the first match is the sole one.
    std::u16string_view wanted(qName, qLength < 0 ? 0 : static_cast<size_t>(qLength));
    for (size_t i = 0; i < items.size(); ++i)
      if (text.View(items[i].name) == wanted) {
        *index = static_cast<int>(i);
        return S_OK;
      }
    *index = -1;
    return E_INVALIDARG;
  }
  STDMETHODIMP getType(int index, const WCHAR** type, int* length) override {
    if (!type || !length) return E_POINTER;
    // Each attribute is reported as CDATA: another type could come only from a document type
    // declaration, and OnDoctype stops the parse at one.
    if (!Valid(index)) return E_INVALIDARG;
    *type = u"CDATA";
    *length = 5;
    return S_OK;
  }
  STDMETHODIMP getTypeFromName(const WCHAR*, int, const WCHAR*, int, const WCHAR**, int*) override {
    return E_INVALIDARG;
  }
  STDMETHODIMP getTypeFromQName(const WCHAR* qName, int qLength, const WCHAR** type, int* length) override {
    int index = -1;
    // An unknown name returns before type and length are looked at, leaving them unwritten;
    // getType checks them for null once the name is found.
    HRESULT hr = getIndexFromQName(qName, qLength, &index);
    return FAILED(hr) ? hr : getType(index, type, length);
  }
  STDMETHODIMP getValue(int index, const WCHAR** value, int* length) override {
    if (!value || !length) return E_POINTER;
    if (!Valid(index)) return E_INVALIDARG;
    return Give(items[index].value, value, length);
  }
  STDMETHODIMP getValueFromName(const WCHAR*, int, const WCHAR*, int, const WCHAR**, int*) override {
    return E_INVALIDARG;
  }
  STDMETHODIMP getValueFromQName(const WCHAR* qName, int qLength, const WCHAR** value, int* length) override {
    int index = -1;
    HRESULT hr = getIndexFromQName(qName, qLength, &index);
    return FAILED(hr) ? hr : getValue(index, value, length);
  }

 private:
  // The sign is tested before the cast, as -1 would otherwise turn into a huge unsigned number.
  bool Valid(int index) const { return index >= 0 && static_cast<size_t>(index) < items.size(); }
  // Hands out a pointer into the shared buffer, not a copy. The caller must not free it and must
  // copy the text if it is needed after the event.
  HRESULT Give(const CUtf16Text::Piece& piece, const WCHAR** out, int* length) const {
    *out = text.At(piece.place);
    *length = static_cast<int>(piece.length);
    return S_OK;
  }
  HRESULT Empty(int index, const WCHAR** out, int* length) {
    // getURI and getLocalName rely on these checks, having none of their own.
    if (!out || !length) return E_POINTER;
    if (!Valid(index)) return E_INVALIDARG;
    *out = u"";
    *length = 0;
    return S_OK;
  }
};

class CSaxReader;

// The last parse error of this thread's SAX parses.
thread_local QvSaxParseError t_lastError;
// Says whether t_lastError holds anything. Run clears it at the start of each parse and NoteError
// sets it, so the details describe this thread's latest parse or are not reported at all.
thread_local bool t_hasError = false;

// Gives handlers the current position by asking expat at the moment of the call. It is a local of
// Run, so the pointer passed to putDocumentLocator ends with the parse, whatever AddRef was called
// on it.
class CSaxLocator final : public ISAXLocator {
 public:
  XML_Parser parser = nullptr;
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_ISAXLocator) {
      *ppv = static_cast<ISAXLocator*>(this);
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return 2; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }
  STDMETHODIMP getColumnNumber(int* column) override {
    if (!column) return E_POINTER;
    *column = parser ? static_cast<int>(XML_GetCurrentColumnNumber(parser)) + 1 : 0;
    return S_OK;
  }
  STDMETHODIMP getLineNumber(int* line) override {
    if (!line) return E_POINTER;
    *line = parser ? static_cast<int>(XML_GetCurrentLineNumber(parser)) : 0;
    return S_OK;
  }
  STDMETHODIMP getPublicId(const WCHAR** id) override {
    if (!id) return E_POINTER;
    *id = u"";
    return S_OK;
  }
  STDMETHODIMP getSystemId(const WCHAR** id) override {
    if (!id) return E_POINTER;
    *id = u"";
    return S_OK;
  }
};

// The state of one parse.
struct ParseRun {
  // Lives on the stack of Run and reaches the expat callbacks as their user data. The callbacks
  // cannot return a result, so they leave failures in it for Broken to pick up.
  XML_Parser parser = nullptr;
  ISAXContentHandler* handler = nullptr;
  HRESULT failure = S_OK;  // the first event failure, or XML_E_PARSE for a refused construct
  CSaxAttributes attributes;
  CUtf16Text name;
  CUtf16Text text;

  // Stops the parse with hr.
  void Stop(HRESULT hr) {
    // A later failure must not replace the first one, which is the cause the caller of parse gets
    // back.
    if (SUCCEEDED(failure)) failure = hr;
    // XML_FALSE makes the stop final rather than a pause, so the running XML_Parse or
    // XML_ParseBuffer call returns an error and control reaches Broken.
    XML_StopParser(parser, XML_FALSE);
  }
  void Check(HRESULT hr) {
    // Success codes other than S_OK, such as S_FALSE, let the parse go on.
    if (FAILED(hr)) Stop(hr);
  }
  // expat may still deliver events of the current token after a stop.
  bool Stopped() const { return FAILED(failure); }
};

void XMLCALL OnStart(void* data, const XML_Char* name, const XML_Char** attributes) {
  auto* run = static_cast<ParseRun*>(data);
  if (run->Stopped()) return;
  run->attributes.Clear();
  // Expat passes names and values in turn, ended by a null name: "id", "7", "n", "x", null gives
  // two items. Values arrive with character references already replaced.
  for (const XML_Char** a = attributes; a && a[0]; a += 2) run->attributes.Add(a[0], a[1]);
  run->name.Clear();
  CUtf16Text::Piece n = run->name.Add(name);
  if (run->handler)
    run->Check(run->handler->startElement(u"", 0, u"", 0, run->name.At(n.place), static_cast<int>(n.length),
                                          &run->attributes));
  // Empties the list once the event is over; the room stays for the next tag.
  run->attributes.Clear();
}

void XMLCALL OnEnd(void* data, const XML_Char* name) {
  auto* run = static_cast<ParseRun*>(data);
  // Matters for an empty element such as <a/>: when its startElement fails, expat can still report
  // the end of the same tag, which the handler must not see.
  if (run->Stopped()) return;
  run->name.Clear();
  CUtf16Text::Piece n = run->name.Add(name);
  if (run->handler)
    run->Check(run->handler->endElement(u"", 0, u"", 0, run->name.At(n.place), static_cast<int>(n.length)));
}

void XMLCALL OnText(void* data, const XML_Char* s, int length) {
  auto* run = static_cast<ParseRun*>(data);
  if (run->Stopped()) return;
  run->text.Clear();
  // The text has no terminator and its length is in bytes: "é" comes with length 2 and goes on as
  // 1 character. Expat may split one stretch of text over several calls, and each is passed on as
  // its own characters event.
  CUtf16Text::Piece t = run->text.Add(s, static_cast<size_t>(length));
  if (run->handler) run->Check(run->handler->characters(run->text.At(t.place), static_cast<int>(t.length)));
}

void XMLCALL OnInstruction(void* data, const XML_Char* target, const XML_Char* text) {
  auto* run = static_cast<ParseRun*>(data);
  if (run->Stopped()) return;
  // Unlike the text in OnText, both strings come terminated, so strlen gives their lengths.
  std::u16string t = ToUtf16(target, std::strlen(target));
  std::u16string d = ToUtf16(text, std::strlen(text));
  if (run->handler)
    run->Check(run->handler->processingInstruction(t.c_str(), static_cast<int>(t.size()), d.c_str(),
                                                   static_cast<int>(d.size())));
}

// Document type declarations (and with them entity declarations) are refused.
void XMLCALL OnDoctype(void* data, const XML_Char*, const XML_Char*, const XML_Char*, int) {
  // XML_E_PARSE also serves as the mark by which Broken and NoteError tell this refusal from a
  // handler's own failure.
  static_cast<ParseRun*>(data)->Stop(XML_E_PARSE);
}

// Holds the handlers and settings that outlast a parse. What belongs to a single parse is kept in
// a ParseRun, so nothing of one document carries over to the next.
class CSaxReader final : public ISAXXMLReader {
 public:
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_ISAXXMLReader) {
      *ppv = static_cast<ISAXXMLReader*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(__atomic_add_fetch(&m_refs, 1, __ATOMIC_SEQ_CST)); }
  STDMETHODIMP_(ULONG) Release() override {
    // The decision uses the value returned by the atomic step; reading m_refs again could touch an
    // object that another thread has just deleted.
    LONG n = __atomic_sub_fetch(&m_refs, 1, __ATOMIC_SEQ_CST);
    if (n == 0) delete this;
    return static_cast<ULONG>(n);
  }

  STDMETHODIMP getFeature(const WCHAR* name, VARIANT_BOOL* value) override {
    if (!name || !value) return E_POINTER;
    *value = VARIANT_FALSE;
    return S_OK;
  }
  STDMETHODIMP putFeature(const WCHAR* name, VARIANT_BOOL) override { return name ? S_OK : E_POINTER; }
  STDMETHODIMP getProperty(const WCHAR* name, VARIANT* value) override {
    if (!name || !value) return E_POINTER;
    VariantInit(value);
    return S_OK;
  }
  STDMETHODIMP putProperty(const WCHAR* name, VARIANT) override { return name ? S_OK : E_POINTER; }
  STDMETHODIMP getEntityResolver(IUnknown** r) override { return Get(m_resolver, r); }
  STDMETHODIMP putEntityResolver(IUnknown* r) override {
    m_resolver = r;
    return S_OK;
  }
  STDMETHODIMP getContentHandler(ISAXContentHandler** h) override { return Get(m_content, h); }
  STDMETHODIMP putContentHandler(ISAXContentHandler* h) override {
    m_content = h;
    return S_OK;
  }
  STDMETHODIMP getDTDHandler(IUnknown** h) override { return Get(m_dtd, h); }
  STDMETHODIMP putDTDHandler(IUnknown* h) override {
    m_dtd = h;
    return S_OK;
  }
  STDMETHODIMP getErrorHandler(ISAXErrorHandler** h) override { return Get(m_error, h); }
  STDMETHODIMP putErrorHandler(ISAXErrorHandler* h) override {
    m_error = h;
    return S_OK;
  }
  STDMETHODIMP getBaseURL(const WCHAR** url) override {
    if (!url) return E_POINTER;
    *url = m_base.c_str();
    return S_OK;
  }
  STDMETHODIMP putBaseURL(const WCHAR* url) override {
    // A null url clears the setting; a u16string cannot be assigned from a null pointer.
    m_base = url ? url : u"";
    return S_OK;
  }
  STDMETHODIMP getSecureBaseURL(const WCHAR** url) override {
    if (!url) return E_POINTER;
    *url = m_secureBase.c_str();
    return S_OK;
  }
  STDMETHODIMP putSecureBaseURL(const WCHAR* url) override {
    m_secureBase = url ? url : u"";
    return S_OK;
  }
  STDMETHODIMP parseURL(const WCHAR*) override { return E_NOTIMPL; }

  STDMETHODIMP parse(VARIANT input) override {
    if (input.vt == VT_BSTR) {
      // A null BSTR is valid and means an empty string. It is still parsed, and expat then reports
      // that no root element was found.
      const char16_t* text = input.bstrVal ? input.bstrVal : u"";
      size_t length = input.bstrVal ? SysStringLen(input.bstrVal) : 0;
      // The text is UTF-16 whatever its declaration says.
      std::string bytes;
      bytes.reserve(length * 2);
      for (size_t i = 0; i < length; ++i) {
        // Low byte first, to match the UTF-16LE passed to Run: U+4E2D becomes 2D 4E. Surrogate
        // pairs pass through as two units. Naming the encoding makes expat ignore the one in the
        // XML declaration.
        bytes.push_back(static_cast<char>(text[i] & 0xFF));
        bytes.push_back(static_cast<char>(text[i] >> 8));
      }
      return Run("UTF-16LE", [&](ParseRun& run) -> HRESULT {
        return Feed(run, bytes.data(), bytes.size(), true);
      });
    }
    if (input.vt != VT_UNKNOWN && input.vt != VT_DISPATCH) return E_INVALIDARG;
    IUnknown* unknown = input.vt == VT_UNKNOWN ? input.punkVal : input.pdispVal;
    if (!unknown) return E_INVALIDARG;
    CComPtr<ISequentialStream> stream;
    // Reading needs no more than ISequentialStream. IStream is tried next for objects that do not
    // answer to its base interface, and the assignment below works because IStream derives from
    // it.
    if (FAILED(unknown->QueryInterface(IID_ISequentialStream, reinterpret_cast<void**>(&stream))) || !stream) {
      CComPtr<IStream> full;
      if (FAILED(unknown->QueryInterface(IID_IStream, reinterpret_cast<void**>(&full))) || !full)
        return E_INVALIDARG;
      stream = full;
    }
    // With no encoding named, expat finds it from the byte order mark or the XML declaration,
    // using UTF-8 if there is neither.
    return Run(nullptr, [&](ParseRun& run) -> HRESULT {
      for (;;) {
        // Read straight into the parser's buffer: no copy between the two.
        void* piece = XML_GetBuffer(run.parser, static_cast<int>(kReadPiece));
        if (!piece) return E_OUTOFMEMORY;
        ULONG got = 0;
        HRESULT hr = stream->Read(piece, kReadPiece, &got);
        if (FAILED(hr)) return hr;
        // A count above what was asked for cannot be right and must not reach XML_ParseBuffer,
        // which would take it as the number of bytes filled.
        if (got > kReadPiece) return E_FAIL;
        // The end is a read of zero bytes, not a short one. A 40000-byte document read in full
        // pieces comes as 16384, 16384 and 7232, then 0, and that last empty piece tells expat to
        // check that the document is complete.
        if (XML_ParseBuffer(run.parser, static_cast<int>(got), got == 0 ? XML_TRUE : XML_FALSE) != XML_STATUS_OK)
          return Broken(run);
        if (got == 0) return S_OK;
      }
    });
  }

 private:
  template <class T>
  static HRESULT Get(const CComPtr<T>& held, T** out) {
    // An unset handler gives null with S_OK. Otherwise the caller receives a reference of its own
    // to release.
    if (!out) return E_POINTER;
    *out = held.p;
    if (*out) (*out)->AddRef();
    return S_OK;
  }

  // One piece of input; a stop or an error is returned.
  static HRESULT Feed(ParseRun& run, const char* data, size_t size, bool last) {
    if (XML_Parse(run.parser, data, static_cast<int>(size), last ? XML_TRUE : XML_FALSE) == XML_STATUS_OK)
      return S_OK;
    return Broken(run);
  }

  // The result of a parse that stopped: a handler's failure as it is, else
  // XML_E_PARSE with the place noted.
  static HRESULT Broken(ParseRun& run) {
    // A handler's failure says nothing about the document, so no place is noted for it and
    // QvLastSaxParseError stays false.
    if (FAILED(run.failure) && run.failure != XML_E_PARSE) return run.failure;
    NoteError(run);
    return XML_E_PARSE;
  }


  // Notes where the document broke off, for the message that names the part.
  static void NoteError(ParseRun& run) {
    // Starting from a fresh value removes the longer reason of an earlier error, since the loop
    // below writes just the characters it has.
    t_lastError = QvSaxParseError{};
    t_hasError = true;
    t_lastError.line = static_cast<int>(XML_GetCurrentLineNumber(run.parser));
    t_lastError.column = static_cast<int>(XML_GetCurrentColumnNumber(run.parser)) + 1;
    // Broken lets a failure through to here only if it is XML_E_PARSE, the mark of a refused
    // document type declaration. Expat's own message would merely say that parsing was aborted.
    const char* reason = FAILED(run.failure) ? "a document type declaration is not allowed"
                                             : XML_ErrorString(XML_GetErrorCode(run.parser));
    // Stops one short of the array's end, cutting a long message so that the last element is left
    // as a terminator.
    for (size_t i = 0; reason && reason[i] && i + 1 < std::size(t_lastError.reason); ++i)
      t_lastError.reason[i] = static_cast<unsigned char>(reason[i]);
  }

  // Runs one parse from start to finish. The body feeds the input and returns the first failure;
  // both kinds of input share the set-up, the document events and the clean-up here.
  template <class Body>
  HRESULT Run(const char* encoding, Body&& body) {
    t_hasError = false;
    ParseRun run;
    run.parser = XML_ParserCreate(encoding);
    if (!run.parser) return E_OUTOFMEMORY;
    run.handler = m_content.p;
    CSaxLocator locator;
    locator.parser = run.parser;
    XML_SetUserData(run.parser, &run);
    XML_SetElementHandler(run.parser, OnStart, OnEnd);
    XML_SetCharacterDataHandler(run.parser, OnText);
    XML_SetProcessingInstructionHandler(run.parser, OnInstruction);
    XML_SetStartDoctypeDeclHandler(run.parser, OnDoctype);
    HRESULT hr = S_OK;
    if (run.handler) {
      // The locator comes before startDocument, so a handler can ask for positions from its first
      // event on. If either call fails, no input is read.
      hr = run.handler->putDocumentLocator(&locator);
      if (SUCCEEDED(hr)) hr = run.handler->startDocument();
    }
    if (SUCCEEDED(hr)) hr = body(run);
    // Sent only after the whole document parsed without failure; a handler must not count on it
    // for clean-up.
    if (SUCCEEDED(hr) && run.handler) hr = run.handler->endDocument();
    // Must follow endDocument, during which the handler may still ask the locator, and with it the
    // parser, for the position.
    XML_ParserFree(run.parser);
    return FAILED(hr) ? hr : S_OK;
  }

  // Starts with the creator's reference. CBuiltinFactory::CreateInstance drops it after
  // QueryInterface, which leaves the caller's reference or, if the interface was refused, deletes
  // the reader.
  LONG m_refs = 1;
  CComPtr<ISAXContentHandler> m_content;
  CComPtr<ISAXErrorHandler> m_error;
  CComPtr<IUnknown> m_resolver;
  CComPtr<IUnknown> m_dtd;
  std::u16string m_base;
  std::u16string m_secureBase;
};

CBuiltinFactory<CSaxReader> g_readerFactory;

HRESULT GetReaderClassObject(REFCLSID clsid, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (clsid != CLSID_SAXXMLReader60) return CLASS_E_CLASSNOTAVAILABLE;
  // The riid asks for an interface of the factory, not of the reader; the reader's is chosen later
  // in CreateInstance.
  return g_readerFactory.QueryInterface(riid, ppv);
}

// The initialiser runs when the program or library loads, which makes the class known without an
// explicit call. It stands after g_readerFactory because objects in one source file are
// initialised in order of definition.
[[maybe_unused]] const bool g_readerRegistered = [] {
  QvRegisterBuiltinClass(CLSID_SAXXMLReader60, GetReaderClassObject);
  return true;
}();

}  // namespace
}  // namespace qv::msxml

// Must be called on the thread that ran the parse and before its next one. A null error just asks
// whether there is one, and reading does not clear it.
bool QvLastSaxParseError(QvSaxParseError* error) {
  if (!qv::msxml::t_hasError) return false;
  if (error) *error = qv::msxml::t_lastError;
  return true;
}
