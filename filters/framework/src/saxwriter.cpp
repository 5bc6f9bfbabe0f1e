// The SAX rewriting base, the UTF-8 buffer, the write routines and the
// stream adapters.
#include "framework/saxwriter.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <new>
#include <string>
#include <string_view>

#include "win32/strings.h"

// The bytes handed out stay the property of this object, and the next Convert frees them, so a
// caller must finish with them first. Empty text is an error here (E_FAIL), not a result of zero
// bytes.
HRESULT CXDUtf8Buffer::Convert(const BYTE** bytes, ULONG* count) {
  if (!bytes || !count) return E_POINTER;
  delete[] m_bytes;
  m_bytes = nullptr;
  LPCWSTR text = m_text.GetString();
  size_t length = !text ? 0 : m_known ? m_length : CXDString::StrLen(text);
  if (length == 0) return E_FAIL;
  // Converted in one pass into room for the longest result: a UTF-16 unit
  // gives at most three bytes (a surrogate pair four for its two).
  size_t room = length * 3;
  // WideCharToMultiByte takes its sizes as int. At three bytes a unit the limit is 715,827,882
  // units.
  if (room > static_cast<size_t>(INT32_MAX)) return E_OUTOFMEMORY;
  m_bytes = new (std::nothrow) BYTE[room];
  if (!m_bytes) return E_OUTOFMEMORY;
  // Markup is nearly always ASCII, whose UTF-8 bytes are its code units.
  // (Two plain loops, which the compiler runs on many units at once.)
  char16_t seen = 0;
  // The OR of all units stays below 0x80 only if each unit does: a single 0xE9 sets bit 7 and
  // sends the text to the full conversion.
  for (size_t i = 0; i < length; ++i) seen |= text[i];
  if (seen < 0x80) {
    BYTE* out = m_bytes;  // a local: stores through it cannot change the member
    for (size_t i = 0; i < length; ++i) out[i] = static_cast<BYTE>(text[i]);
    *bytes = m_bytes;
    *count = static_cast<ULONG>(length);
    return S_OK;
  }
  // With the length given instead of -1, no terminator is converted, and made is exactly the count
  // of bytes to write.
  int made = WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), reinterpret_cast<LPSTR>(m_bytes),
                                 static_cast<int>(room), nullptr, nullptr);
  if (made <= 0) return E_FAIL;
  *bytes = m_bytes;
  *count = static_cast<ULONG>(made);
  return S_OK;
}

CXDSaxWriter::CXDSaxWriter(IPrintWriteStream* stream) : CXDUnknown(IID_ISAXContentHandler), m_stream(stream) {}

// Sends out whatever is still buffered. The target stream must therefore still be open when the
// last reference goes, and a failure at this point reaches nobody.
CXDSaxWriter::~CXDSaxWriter() { Flush(); }

HRESULT CXDSaxWriter::Write(const CXDString& text) {
  if (!text.GetString()) return E_POINTER;
  return XDCatchToHResult([&]() -> HRESULT {
    LPCWSTR add = text.GetString();
    LPCWSTR own = m_buffer.GetString();
    // A piece of the buffer itself is copied first: a flush frees the buffer.
    CXDString copy;
    if (own && add >= own && add <= own + m_length) {
      copy.Assign(add);
      add = copy.GetString();
    }
    // Any flush happens before the append, so the buffer may pass the threshold by the length of
    // one piece and is emptied at the next write.
    HRESULT hr = BeginText();
    if (FAILED(hr)) return hr;
    Append(add, CXDString::StrLen(add));
    return S_OK;
  });
}

// Callers use this ahead of a group of appends. Failure means the buffered text could not be
// written, and the new text should not be added.
HRESULT CXDSaxWriter::BeginText() { return m_length > kFlushThreshold ? Flush() : S_OK; }

void CXDSaxWriter::AppendGrowing(LPCWSTR text, size_t count) {
  // Appended behind the known length: the string's own Append measures the
  // whole buffer first, every time.
  if (m_length + count >= CXDString::kMaxChars) throw CXDException(E_OUTOFMEMORY);
  m_buffer.Reserve(m_length + count);
  m_room = m_buffer.GetCapacity();
  // Fetched only after Reserve, which may move the buffer and leave an older pointer dangling.
  LPWSTR end = const_cast<LPWSTR>(m_buffer.GetString()) + m_length;
  std::char_traits<char16_t>::copy(end, text, count);
  // The copy has overwritten the old terminator; a new one keeps GetString usable as an ordinary
  // string. It is not counted in m_length.
  end[count] = 0;
  m_length += count;
}

// Copies the runs between special characters in one go: for a<b it appends "a", then the entity,
// then "b". Text with nothing to escape goes over as a single run.
void CXDSaxWriter::AppendEscaped(LPCWSTR text, size_t count) {
  // The five characters to escape, as bits of their codes (all below 64).
  constexpr uint64_t kEscaped = (uint64_t{1} << u'&') | (uint64_t{1} << u'<') | (uint64_t{1} << u'>') |
                                (uint64_t{1} << u'"') | (uint64_t{1} << u'\'');
  size_t from = 0;
  for (size_t i = 0; i < count; ++i) {
    char16_t c = text[i];
    // The comparison with 64 must come first, since shifting a 64-bit value by 64 or more is
    // undefined.
    if (c >= 64 || !((kEscaped >> c) & 1)) continue;
    Append(text + from, i - from);
    switch (c) {
      case u'&': Append(u"&amp;", 5); break;
      case u'<': Append(u"&lt;", 4); break;
      case u'>': Append(u"&gt;", 4); break;
      case u'"': Append(u"&quot;", 6); break;
      default: Append(u"&apos;", 6); break;
    }
    from = i + 1;
  }
  Append(text + from, count - from);
}

HRESULT CXDSaxWriter::Write(LPCWSTR text) {
  if (!text) return E_POINTER;
  return XDCatchToHResult([&]() -> HRESULT {
    CXDString s(text);
    return Write(s);
  });
}

// Converts the buffer to UTF-8 and hands it to m_stream or, without that, to m_sequential. The
// buffer is emptied whatever the outcome, so a failed flush is not repeated and its text is gone.
// With nothing buffered the conversion fails and nothing is written, which makes E_FAIL the
// ordinary result of flushing an empty writer.
HRESULT CXDSaxWriter::Flush() {
  HRESULT hr = XDCatchToHResult([&]() -> HRESULT {
    CXDUtf8Buffer utf8(m_buffer, m_length);
    const BYTE* bytes = nullptr;
    ULONG count = 0;
    HRESULT r = utf8.Convert(&bytes, &count);
    if (FAILED(r)) return r;
    ULONG written = 0;
    if (m_stream) return m_stream->WriteBytes(bytes, count, &written);
    if (m_sequential) return m_sequential->Write(bytes, count, &written);
    return r;
  });
  // Buffer, length and room describe one state and are reset together; an old length would make
  // the next append start behind the end of a new buffer.
  m_buffer.Free();
  m_length = 0;
  m_room = 0;
  return hr;
}

HRESULT CXDSaxWriter::WriteDeclaration() { return Write(u"<?xml version=\"1.0\" encoding=\"utf-8\"?>"); }

// Replaces the string in place, so *text must be a BSTR the caller owns and may have freed here.
// Null and empty strings are left alone with S_OK.
HRESULT CXDSaxWriter::EscapeXml(BSTR* text) {
  if (!text) return E_POINTER;
  if (!*text || SysStringLen(*text) == 0) return S_OK;
  // Most values hold nothing to escape: they are kept as they are.
  bool plain = true;
  for (LPCWSTR c = *text; *c && plain; ++c) plain = *c != u'&' && *c != u'<' && *c != u'>' && *c != u'"' && *c != u'\'';
  if (plain) return S_OK;
  return XDCatchToHResult([&]() -> HRESULT {
    CXDString s(*text);
    // The ampersand has to go first. Done later, it would hit the entities just inserted and turn
    // "&lt;" into "&amp;lt;".
    ReplaceAll(s, u"&", u"&amp;");
    ReplaceAll(s, u"<", u"&lt;");
    ReplaceAll(s, u">", u"&gt;");
    ReplaceAll(s, u"\"", u"&quot;");
    ReplaceAll(s, u"'", u"&apos;");
    // The new string is made before the old one is freed, so an exception up to this point leaves
    // the caller's string intact.
    BSTR replaced = s.AllocBStr();
    SysFreeString(*text);
    *text = replaced;
    return S_OK;
  });
}

// Returns the number of replacements. Each search resumes behind the previous match, so matches do
// not overlap ("aaa" holds "aa" once), and inserted text is not searched again. A null text, an
// empty search or a null replacement changes nothing and gives 0.
int ReplaceAll(CXDString& text, LPCWSTR search, LPCWSTR replacement) {
  LPCWSTR s = text.GetString();
  size_t searchLength = CXDString::StrLen(search);
  if (!s || searchLength == 0 || !replacement) return 0;
  int count = 0;
  for (int at = CXDString::Find(s, search, 0); at >= 0;
       at = CXDString::Find(s, search, at + static_cast<int>(searchLength)))
    ++count;
  if (count == 0) return 0;
  size_t length = CXDString::StrLen(s), replacementLength = CXDString::StrLen(replacement);
  std::u16string built;
  // Exact size from the first pass: replacing "&" by "&amp;" in a three-character text with one
  // match gives 3 - 1 + 5 = 7. The subtraction cannot go below zero, as the matches do not
  // overlap.
  built.reserve(length - count * searchLength + count * replacementLength);
  size_t from = 0;
  for (int at = CXDString::Find(s, search, 0); at >= 0;
       at = CXDString::Find(s, search, at + static_cast<int>(searchLength))) {
    built.append(s + from, static_cast<size_t>(at) - from);
    built.append(replacement, replacementLength);
    from = static_cast<size_t>(at) + searchLength;
  }
  built.append(s + from, length - from);
  // The pointer s reaches into text, so text is assigned only after the last piece has been copied
  // out of it.
  CXDString result;
  result.Assign(built.c_str(), built.size());
  text = result;
  return count;
}

// Writes in pieces of at most 0x10000 bytes: 0x25000 bytes go as 0x10000, 0x10000 and 0x5000. A
// short write is no error; the next piece starts where it ended. *written reports the bytes really
// taken, also after a failure. A count of zero succeeds without calling the stream, even with null
// bytes.
HRESULT WriteStreamChunked(IPrintWriteStream* stream, const BYTE* bytes, ULONG count, ULONG* written) {
  if (written) *written = 0;
  if (!stream || (!bytes && count)) return E_POINTER;
  constexpr ULONG kPiece = 0x10000;
  ULONG total = 0;
  HRESULT hr = S_OK;
  while (total < count) {
    ULONG piece = count - total > kPiece ? kPiece : count - total;
    ULONG done = 0;
    hr = stream->WriteBytes(bytes + total, piece, &done);
    if (FAILED(hr)) break;
    // A count above the piece asked for is refused as well, since it would carry total past the
    // data.
    if (done == 0 || done > piece) {
      // A stream that takes nothing would keep this loop going for ever.
      hr = STG_E_WRITEFAULT;
      break;
    }
    total += done;
  }
  if (written) *written = total;
  return hr;
}

// The converted bytes belong to the local buffer, which is why they are written before returning.
// Empty text fails in Convert.
HRESULT WriteUtf8Text(const CXDString& text, IPrintWriteStream* stream) {
  if (!text.GetString() || !stream) return E_POINTER;
  CXDUtf8Buffer utf8(text);
  const BYTE* bytes = nullptr;
  ULONG count = 0;
  HRESULT hr = utf8.Convert(&bytes, &count);
  return FAILED(hr) ? hr : WriteStreamChunked(stream, bytes, count, nullptr);
}

// Feeds the page's stream through an adapter into the MSXML reader, which calls the handler during
// parse. All markup events have been delivered, or an error met, by the time this returns.
HRESULT ParseFixedPage(IFixedPage* page, ISAXContentHandler* handler) {
  if (!page || !handler) return E_POINTER;
  return XDCatchToHResult([&]() -> HRESULT {
    CComPtr<IPrintReadStream> stream;
    HRESULT hr = page->GetStream(&stream);
    if (FAILED(hr)) return hr;
    CComPtr<ISequentialStream> adapter;
    // Set through the raw member so that the pointer takes over the object's first reference; a
    // normal assignment would add a second one that nobody releases.
    adapter.p = new (std::nothrow) CXDSequentialReadStream(stream);
    if (!adapter) return E_OUTOFMEMORY;
    CComPtr<ISAXXMLReader> reader;
    hr = CoCreateInstance(CLSID_SAXXMLReader60, nullptr, CLSCTX_INPROC_SERVER, IID_ISAXXMLReader,
                          reinterpret_cast<void**>(&reader));
    if (FAILED(hr)) return hr;
    hr = reader->putContentHandler(handler);
    if (FAILED(hr)) return hr;
    VARIANT input;
    VariantInit(&input);
    // The variant only borrows the adapter, which outlives the parse. It must not be cleared, as
    // that would release a reference it never took.
    input.vt = VT_UNKNOWN;
    input.punkVal = adapter;
    return reader->parse(input);
  });
}

// A constructor has no result to return, so a null stream or a failed clock call is thrown. One
// reading of the time serves all three stamps.
CXDPrintReadIStream::CXDPrintReadIStream(IPrintReadStream* stream) : CXDUnknown(IID_IStream), m_stream(stream) {
  if (!stream) throw CXDException(E_POINTER);
  FILETIME now;
  HRESULT hr = CoFileTimeNow(&now);
  if (FAILED(hr)) throw CXDException(hr);
  m_modified = m_created = m_accessed = now;
}

STDMETHODIMP CXDPrintReadIStream::Read(void* buffer, ULONG count, ULONG* read) {
  if (!buffer || !read) return E_POINTER;
  CoFileTimeNow(&m_accessed);
  if (count == 0) {
    *read = 0;
    return S_OK;
  }
  // IStream has no end flag to pass on, so the caller recognises the end by the count in *read.
  BOOL eof = FALSE;
  return m_stream->ReadBytes(buffer, count, read, &eof);
}

// The new position is optional for the caller, so it is received in a local and passed on only
// after success.
STDMETHODIMP CXDPrintReadIStream::Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* position) {
  ULONGLONG at = 0;
  HRESULT hr = m_stream->Seek(move.QuadPart, origin, &at);
  if (SUCCEEDED(hr) && position) position->QuadPart = at;
  return hr;
}

STDMETHODIMP CXDPrintReadIStream::Stat(STATSTG* stat, DWORD flags) {
  if (!stat) return E_POINTER;
  // Finds the size by seeking to the end and back to the remembered position, so a Stat in the
  // middle of reading does not disturb it. The size is kept for later calls; an empty stream keeps
  // 0 and is measured each time.
  if (m_size == 0) {
    ULONGLONG here = 0, end = 0, back = 0;
    HRESULT hr = m_stream->Seek(0, STREAM_SEEK_CUR, &here);
    if (SUCCEEDED(hr)) hr = m_stream->Seek(0, STREAM_SEEK_END, &end);
    if (SUCCEEDED(hr)) hr = m_stream->Seek(static_cast<LONGLONG>(here), STREAM_SEEK_SET, &back);
    if (FAILED(hr)) return hr;
    m_size = end;
  }
  *stat = STATSTG{};
  if (!(flags & STATFLAG_NONAME)) {
    static const char16_t kName[] = u"PrintReadStream";
    // The caller frees the name with CoTaskMemFree, hence this allocator. The size includes the
    // terminator: 16 units, 32 bytes.
    stat->pwcsName = static_cast<LPOLESTR>(CoTaskMemAlloc(sizeof kName));
    if (!stat->pwcsName) return E_OUTOFMEMORY;
    std::char_traits<char16_t>::copy(stat->pwcsName, kName, sizeof kName / sizeof kName[0]);
  }
  stat->type = STGTY_STREAM;
  stat->cbSize.QuadPart = m_size;
  stat->mtime = m_modified;
  stat->ctime = m_created;
  stat->atime = m_accessed;
  stat->grfMode = 0x20;
  stat->grfLocksSupported = 1;
  return S_OK;
}

// The views point into the reader's own memory and are good only during the callback; whoever
// needs them longer must copy. On false, neither output has been set.
bool XDReadAttribute(ISAXAttributes* attributes, int index, std::u16string_view* name, std::u16string_view* value) {
  const WCHAR *n = nullptr, *v = nullptr;
  int nLength = 0, vLength = 0;
  if (!attributes || FAILED(attributes->getQName(index, &n, &nLength)) ||
      FAILED(attributes->getValue(index, &v, &vLength)) || !n || !v || nLength < 0 || vLength < 0)
    return false;
  *name = std::u16string_view(n, static_cast<size_t>(nLength));
  *value = std::u16string_view(v, static_cast<size_t>(vLength));
  return true;
}

// Text without a number gives 0 and not an error. Leading blanks are skipped and anything behind
// the number is ignored: " +12.5 " gives 12.5, "+-3" gives 0. from_chars does not depend on the
// locale, so the decimal point is always a dot.
double XDReadMarkupNumber(std::u16string_view text) {
  std::string s = QvUtf16ToUtf8(std::u16string(text));
  size_t start = s.find_first_not_of(" \t\r\n");
  if (start == std::string::npos) return 0;
  // An XML double may carry a plus sign, which from_chars does not take.
  if (s[start] == '+') {
    ++start;
    if (start == s.size() || s[start] == '-' || s[start] == '+') return 0;
  }
  double value = 0;
  auto [end, ec] = std::from_chars(s.data() + start, s.data() + s.size(), value);
  if (ec == std::errc::result_out_of_range) return HUGE_VAL;
  return ec == std::errc() ? value : 0;
}

// Copies the attributes in their order and picks up Width and Height on the way. Those two outputs
// stay untouched when the attribute is absent, so the caller should preset them.
void CXDSaxWriter::AppendAttributes(ISAXAttributes* attributes, double* width, double* height) {
  int count = 0;
  if (!attributes || FAILED(attributes->getLength(&count))) return;
  for (int i = 0; i < count; ++i) {
    std::u16string_view name, value;
    if (!XDReadAttribute(attributes, i, &name, &value)) continue;
    if (width && name == u"Width") *width = XDReadMarkupNumber(value);
    if (height && name == u"Height") *height = XDReadMarkupNumber(value);
    Append(u" ", 1);
    Append(name.data(), name.size());
    Append(u"=\"", 2);
    // SAX hands over values with their entities already replaced, so they have to be escaped anew
    // or a value such as A&B would give broken markup.
    AppendEscaped(value.data(), value.size());
    Append(u"\"", 1);
  }
}

// There are three endings: "/>" for an element without content, "></Name>" when the start tag was
// never closed, and "</Name>" after content.
void CXDSaxWriter::AppendEndTag(std::u16string_view name, bool selfClosing, bool startTagOpen) {
  if (selfClosing) {
    Append(u"/>", 2);
    return;
  }
  if (startTagOpen) Append(u">", 1);
  Append(u"</", 2);
  Append(name.data(), name.size());
  Append(u">", 1);
}

// Reads the page and writes its replacement in one pass: the handler built by makeHandler receives
// the parse events and writes to the page's new stream. The handler's reference passes to this
// function, which releases it.
HRESULT RewriteFixedPage(IFixedPage* page, const std::function<CXDSaxWriter*(IPrintWriteStream*)>& makeHandler) {
  if (!page) return E_POINTER;
  CComPtr<IPrintWriteStream> out;
  HRESULT hr = page->GetWriteStream(&out);
  if (FAILED(hr)) return hr;
  CXDSaxWriter* handler = nullptr;
  hr = XDCatchToHResult([&]() -> HRESULT {
    handler = makeHandler(out);
    return handler ? S_OK : E_OUTOFMEMORY;
  });
  if (SUCCEEDED(hr)) {
    hr = ParseFixedPage(page, handler);
    handler->Release();  // flushes the rest of the markup
  }
  // Must follow the handler's release, whose destructor still writes to this stream. It runs on
  // failure too.
  out->Close();
  if (SUCCEEDED(hr)) XDMarkSpoolPart(page);
  return hr;
}

void XDMarkSpoolPart(IPartBase* part) {
  // The result is ignored: compression affects how the part is stored, not what it contains.
  if (part) part->SetPartCompression(Compression_NotCompressed);
}
