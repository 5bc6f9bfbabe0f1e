// The base of every page-rewriting SAX handler and the stream adapters
// between the pipeline's streams and the XML library's.
#pragma once

#include <functional>
#include <string_view>

#include "msxml/sax.h"
#include "printschema/xdbase.h"
#include "printschema/xdstring.h"
#include "framework/streams.h"
#include "xpspipeline/filterpipeline.h"

// Text converted to UTF-8, owned by the converter until its next conversion.
class CXDUtf8Buffer {
 public:
  explicit CXDUtf8Buffer(const CXDString& text) : m_text(text) {}
  // For a caller that knows the text's length (its characters before the
  // terminator), so that it is not measured again.
  CXDUtf8Buffer(const CXDString& text, size_t length) : m_text(text), m_length(length), m_known(true) {}
  ~CXDUtf8Buffer() { delete[] m_bytes; }
  CXDUtf8Buffer(const CXDUtf8Buffer&) = delete;
  CXDUtf8Buffer& operator=(const CXDUtf8Buffer&) = delete;
  // E_FAIL for an empty text or a conversion that gives nothing; no
  // terminator and no byte-order mark.
  HRESULT Convert(const BYTE** bytes, ULONG* count);

 private:
  const CXDString& m_text;
  size_t m_length = 0;
  bool m_known = false;
  BYTE* m_bytes = nullptr;
};

class CXDSaxWriter : public CXDUnknown<ISAXContentHandler> {
 public:
  // Buffered characters past which the next Write flushes first.
  static constexpr size_t kFlushThreshold = 0x4FFFF;

  explicit CXDSaxWriter(IPrintWriteStream* stream);
  // Flushes what is left (its result is ignored) and releases the streams.
  ~CXDSaxWriter() override;

  // Appends text; flushes first when the buffer holds more than the threshold.
  HRESULT Write(const CXDString& text);
  HRESULT Write(LPCWSTR text);
  // Converts the buffer to UTF-8 and writes it with one call; the buffer is
  // emptied whatever happened. An empty buffer gives E_FAIL.
  HRESULT Flush();
  // "&" "<" ">" "\"" "'" as entities (the ampersand first); an empty text
  // stays as it is.
  static HRESULT EscapeXml(BSTR* text);
  // The XML declaration, for handlers that rewrite a whole part.
  HRESULT WriteDeclaration();
  size_t BufferedLength() const { return m_length; }

  // ISAXContentHandler: every event does nothing.
  STDMETHODIMP putDocumentLocator(ISAXLocator*) override { return S_OK; }
  STDMETHODIMP startDocument() override { return S_OK; }
  STDMETHODIMP endDocument() override { return S_OK; }
  STDMETHODIMP startPrefixMapping(const WCHAR*, int, const WCHAR*, int) override { return S_OK; }
  STDMETHODIMP endPrefixMapping(const WCHAR*, int) override { return S_OK; }
  STDMETHODIMP startElement(const WCHAR*, int, const WCHAR*, int, const WCHAR*, int, ISAXAttributes*) override {
    return S_OK;
  }
  STDMETHODIMP endElement(const WCHAR*, int, const WCHAR*, int, const WCHAR*, int) override { return S_OK; }
  STDMETHODIMP characters(const WCHAR*, int) override { return S_OK; }
  STDMETHODIMP ignorableWhitespace(const WCHAR*, int) override { return S_OK; }
  STDMETHODIMP processingInstruction(const WCHAR*, int, const WCHAR*, int) override { return S_OK; }
  STDMETHODIMP skippedEntity(const WCHAR*, int) override { return S_OK; }

 protected:
  // For handlers that build an event's markup straight in the buffer:
  // BeginText flushes first when the buffer holds more than the threshold,
  // as Write does; Append and AppendEscaped (EscapeXml's entities) then add
  // to the buffer and throw CXDException when it cannot grow. The text may
  // not lie in the buffer itself.
  HRESULT BeginText();
  void Append(LPCWSTR text, size_t count) {
    if (m_length + count < m_room) {  // the terminator fits too
      LPWSTR end = const_cast<LPWSTR>(m_buffer.GetString()) + m_length;
      std::char_traits<char16_t>::copy(end, text, count);
      end[count] = 0;
      m_length += count;
      return;
    }
    AppendGrowing(text, count);
  }
  void AppendEscaped(LPCWSTR text, size_t count);
  // Each attribute as ` name="value"` (the value escaped), in order; with
  // a page size to read, the values of "Width" and "Height" too (0 when
  // missing).
  void AppendAttributes(ISAXAttributes* attributes, double* width = nullptr, double* height = nullptr);
  // The end of an element: "/>" for the start tag still open when it is
  // empty, else ">" for any open start tag and "</name>".
  void AppendEndTag(std::u16string_view name, bool selfClosing, bool startTagOpen);
  // For handlers that wrap a page's content: whether a start or end event of
  // this name begins or ends the outermost FixedPage. A page nested in a page
  // is then written as any other element, so that the markup stays balanced.
  bool StartsOutermostPage(std::u16string_view name) { return name == u"FixedPage" && m_pageDepth++ == 0; }
  bool EndsOutermostPage(std::u16string_view name) {
    return name == u"FixedPage" && m_pageDepth > 0 && --m_pageDepth == 0;
  }
  // The FixedPage elements those events have seen open.
  LONG PageDepth() const { return m_pageDepth; }

  CComPtr<IPrintWriteStream> m_stream;
  CComPtr<ISequentialStream> m_sequential;  // used only without m_stream
  // Changed only through Write, Append, AppendEscaped and Flush.
  CXDString m_buffer;
  size_t m_length = 0;

 private:
  void AppendGrowing(LPCWSTR text, size_t count);
  size_t m_room = 0;      // the buffer's capacity since it last grew; 0 once flushed
  LONG m_pageDepth = 0;  // FixedPage elements started and not yet ended
};

// The qualified name and value of a handler's attribute; false when either
// cannot be read (the attribute is then left out).
bool XDReadAttribute(ISAXAttributes* attributes, int index, std::u16string_view* name, std::u16string_view* value);
// A number of page markup (an XML double: blanks around it and an optional
// sign allowed), read without regard to the locale: 0 when it is not a
// number, infinity when it does not fit.
double XDReadMarkupNumber(std::u16string_view text);

// Replaces every occurrence of search in text, left to right, continuing
// after each replacement; the number replaced.
int ReplaceAll(CXDString& text, LPCWSTR search, LPCWSTR replacement);

// Writes in pieces of at most 0x10000 bytes until all is written or a call
// fails; a call that succeeds without taking a byte fails with
// STG_E_WRITEFAULT. *written (may be null) gets the total.
HRESULT WriteStreamChunked(IPrintWriteStream* stream, const BYTE* bytes, ULONG count, ULONG* written);
// The text as UTF-8 through WriteStreamChunked.
HRESULT WriteUtf8Text(const CXDString& text, IPrintWriteStream* stream);

// Marks a part a filter wrote (a page's new markup, a new ticket part) to be
// stored, not deflated (Compression_NotCompressed), where the pipeline writes
// it into a package: it is spool data that the next stage reads once, and
// deflating a page's markup costs about as much as parsing and writing it.
void XDMarkSpoolPart(IPartBase* part);

// Parses the page's markup with SAXXMLReader60 into the handler.
HRESULT ParseFixedPage(IFixedPage* page, ISAXContentHandler* handler);
// Rewrites a page: a handler made on the page's write stream (a failure
// thrown by its constructor is the result) gets the page's markup, is
// released (which flushes it), and the stream is closed whatever happened;
// a page rewritten whole is marked with XDMarkSpoolPart.
HRESULT RewriteFixedPage(IFixedPage* page, const std::function<CXDSaxWriter*(IPrintWriteStream*)>& makeHandler);

// IStream over a pipeline read stream, for loading the user's ticket.
class CXDPrintReadIStream final : public CXDUnknown<IStream> {
 public:
  // Throws CXDException: E_POINTER for a null stream, or CoFileTimeNow's failure.
  explicit CXDPrintReadIStream(IPrintReadStream* stream);
  STDMETHODIMP Read(void* buffer, ULONG count, ULONG* read) override;
  STDMETHODIMP Write(const void*, ULONG, ULONG*) override { return E_NOTIMPL; }
  STDMETHODIMP Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* position) override;
  STDMETHODIMP SetSize(ULARGE_INTEGER) override { return E_NOTIMPL; }
  STDMETHODIMP CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) override { return E_NOTIMPL; }
  STDMETHODIMP Commit(DWORD) override { return E_NOTIMPL; }
  STDMETHODIMP Revert() override { return E_NOTIMPL; }
  STDMETHODIMP LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
  STDMETHODIMP UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
  STDMETHODIMP Stat(STATSTG* stat, DWORD flags) override;
  STDMETHODIMP Clone(IStream**) override { return E_NOTIMPL; }

 private:
  CComPtr<IPrintReadStream> m_stream;
  ULONGLONG m_size = 0;
  FILETIME m_modified{}, m_created{}, m_accessed{};
};
