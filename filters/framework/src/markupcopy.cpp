// The plain-markup scanner and the page copy through it.
#include "framework/markupcopy.h"

#include <cstdint>

#include "win32/strings.h"

namespace {

using Bytes = const unsigned char*;

// Bytes that stand for themselves in an attribute value or in text: ASCII
// from the space on but "<", "&", the quotes, ">", "]" and DEL (and the
// quotes and ">" only matter in values, "]" only in text).
struct PlainBytes {
  bool plain[256] = {};
  constexpr PlainBytes() {
    for (int c = 0x20; c < 0x7F; ++c) plain[c] = c != '<' && c != '&' && c != '"' && c != '\'' && c != '>' && c != ']';
  }
};
constexpr PlainBytes kPlain;

bool NameStart(unsigned char c) { return ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') || c == '_'; }
bool NameChar(unsigned char c) { return NameStart(c) || (c >= '0' && c <= '9') || c == '.' || c == '-' || c == ':'; }
bool Blank(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The length of the UTF-8 sequence at p when it is an XML character beyond
// ASCII in its shortest form, else 0.
size_t Utf8Character(Bytes p, Bytes end) {
  const unsigned c = p[0];
  auto follows = [&](size_t n) {
    if (static_cast<size_t>(end - p) < n) return false;
    for (size_t i = 1; i < n; ++i)
      if ((p[i] & 0xC0) != 0x80) return false;
    return true;
  };
  if (c < 0xC2) return 0;  // ASCII, a continuation byte or an overlong form
  if (c < 0xE0) return follows(2) ? 2 : 0;
  if (c < 0xF0) {
    if (!follows(3)) return 0;
    const unsigned cp = ((c & 0x0F) << 12) | ((p[1] & 0x3Fu) << 6) | (p[2] & 0x3Fu);
    return cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF) || cp == 0xFFFE || cp == 0xFFFF ? 0 : 3;
  }
  if (c < 0xF5) {
    if (!follows(4)) return 0;
    const unsigned cp = ((c & 0x07) << 18) | ((p[1] & 0x3Fu) << 12) | ((p[2] & 0x3Fu) << 6) | (p[3] & 0x3Fu);
    return cp < 0x10000 || cp > 0x10FFFF ? 0 : 4;
  }
  return 0;
}

// The predefined entity at p ("&amp;" and the others), its length or 0.
size_t PredefinedEntity(Bytes p, Bytes end) {
  static const std::string_view kEntities[] = {"&amp;", "&lt;", "&gt;", "&quot;", "&apos;"};
  const std::string_view rest(reinterpret_cast<const char*>(p), static_cast<size_t>(end - p));
  for (std::string_view e : kEntities)
    if (rest.substr(0, e.size()) == e) return e.size();
  return 0;
}

class Scanner {
 public:
  Scanner(std::string_view text)
      : m_p(reinterpret_cast<Bytes>(text.data())), m_end(reinterpret_cast<Bytes>(text.data()) + text.size()) {}

  bool AtEnd() const { return m_p == m_end; }
  const char* Here() const { return reinterpret_cast<const char*>(m_p); }
  bool Next(std::string_view s) const {
    return static_cast<size_t>(m_end - m_p) >= s.size() &&
           std::string_view(reinterpret_cast<const char*>(m_p), s.size()) == s;
  }
  bool Take(std::string_view s) {
    if (!Next(s)) return false;
    m_p += s.size();
    return true;
  }
  // Skips blanks; whether there were any.
  bool SkipBlanks() {
    Bytes from = m_p;
    while (m_p != m_end && Blank(*m_p)) ++m_p;
    return m_p != from;
  }
  bool Name(std::string_view* name) {
    if (m_p == m_end || !NameStart(*m_p)) return false;
    Bytes from = m_p++;
    while (m_p != m_end && NameChar(*m_p)) ++m_p;
    *name = View(from, m_p);
    return true;
  }
  // A quoted attribute value: the text between its quotes; *bare whether
  // it holds none of the characters the writer escapes but as entities.
  bool Value(std::string_view* value, bool* bare = nullptr) {
    if (m_p == m_end || (*m_p != '"' && *m_p != '\'')) return false;
    const unsigned char quote = *m_p++;
    Bytes from = m_p;
    bool escapes = false;
    for (;;) {
      while (m_p != m_end && kPlain.plain[*m_p]) ++m_p;
      if (m_p == m_end || *m_p == quote) break;
      const unsigned char c = *m_p;
      if (c == '"' || c == '\'' || c == '>') {
        escapes = true;
        ++m_p;
      } else if (c == ']') {
        ++m_p;
      } else if (c >= 0x80) {
        size_t n = Utf8Character(m_p, m_end);
        if (n == 0) return false;
        m_p += n;
      } else if (c == '&') {
        size_t n = PredefinedEntity(m_p, m_end);
        if (n == 0) return false;
        m_p += n;
      } else if (c < 0x20 || c == 0x7F || c == '<') {
        return false;  // blanks other than spaces are normalised by the parser, the rest refused
      } else {
        ++m_p;
      }
    }
    if (m_p == m_end) return false;
    *value = View(from, m_p++);
    if (bare) *bare = !escapes;
    return true;
  }
  // Text up to the next '<' (or the end), which the copy drops.
  bool Text() {
    while (m_p != m_end && *m_p != '<') {
      const unsigned char c = *m_p;
      if (kPlain.plain[c] || c == '"' || c == '\'' || c == '>') {
        ++m_p;
        continue;
      }
      if (c >= 0x80) {
        size_t n = Utf8Character(m_p, m_end);
        if (n == 0) return false;
        m_p += n;
        continue;
      }
      if (c == '&' || c == 0x7F || (c < 0x20 && !Blank(c))) return false;
      if (c == ']' && Next("]]>")) return false;
      ++m_p;
    }
    return true;
  }

 private:
  static std::string_view View(Bytes from, Bytes to) {
    return {reinterpret_cast<const char*>(from), static_cast<size_t>(to - from)};
  }
  Bytes m_p, m_end;
};

// The declaration: version 1.0, an encoding of UTF-8 if any, a standalone
// of yes or no if any.
bool Declaration(Scanner& s) {
  if (!s.Take("<?xml") || !s.SkipBlanks()) return false;
  auto pseudo = [&](std::string_view name, std::string_view* value) {
    if (!s.Take(name)) return false;
    s.SkipBlanks();
    if (!s.Take("=")) return false;
    s.SkipBlanks();
    return s.Value(value);
  };
  std::string_view value;
  if (!pseudo("version", &value) || value != "1.0") return false;
  bool blank = s.SkipBlanks();
  if (blank && s.Next("encoding")) {
    if (!pseudo("encoding", &value) || value.size() != 5) return false;
    for (size_t i = 0; i < 5; ++i)
      if ((i < 3 ? value[i] | 0x20 : value[i]) != "utf-8"[i]) return false;
    blank = s.SkipBlanks();
  }
  if (blank && s.Next("standalone")) {
    if (!pseudo("standalone", &value) || (value != "yes" && value != "no")) return false;
    s.SkipBlanks();
  }
  return s.Take("?>");
}

// What the parser gives for a value the scanner took: its entities replaced.
std::string Unescaped(std::string_view raw) {
  std::string value;
  for (size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] != '&') {
      value += raw[i];
      continue;
    }
    size_t end = raw.find(';', i);
    std::string_view entity = raw.substr(i, end + 1 - i);
    value += entity == "&amp;" ? '&' : entity == "&lt;" ? '<' : entity == "&gt;" ? '>' : entity == "&quot;" ? '"' : '\'';
    i = end;
  }
  return value;
}

// Markup larger than this is the parser's, which reads it in pieces.
constexpr size_t kMaxCopied = size_t{16} << 20;
// Buffers larger than this are given back after the page.
constexpr size_t kKeptBuffer = size_t{1} << 20;

}  // namespace

HRESULT CXDMarkupCopier::Copy(std::string_view markup, std::string* out) {
  if (!out) return E_POINTER;
  out->clear();
  out->reserve(markup.size() * 2);
  m_out = out;
  m_open.clear();
  Scanner s(markup);
  s.Take("\xEF\xBB\xBF");
  if (s.Next("<?xml") && !Declaration(s)) return S_FALSE;
  HRESULT hr = StartDocument();
  if (FAILED(hr)) return hr;
  bool rootSeen = false;
  for (;;) {
    if (m_open.empty()) {
      // Outside the root only blanks: text there is the parser's to refuse.
      s.SkipBlanks();
      if (s.AtEnd()) break;
    } else if (!s.Text() || s.AtEnd()) {
      return S_FALSE;
    }
    if (!s.Take("<")) return S_FALSE;
    if (s.Take("/")) {
      std::string_view name;
      if (m_open.empty() || !s.Name(&name) || name != m_open.back()) return S_FALSE;
      s.SkipBlanks();
      if (!s.Take(">")) return S_FALSE;
      m_open.pop_back();
      hr = EndElement(name);
      if (FAILED(hr)) return hr;
      continue;
    }
    std::string_view name;
    if ((m_open.empty() && rootSeen) || !s.Name(&name)) return S_FALSE;  // a second root, "<!", "<?"
    rootSeen = true;
    m_attributes.clear();
    // Attributes written as the writer writes them (one space before each,
    // no blanks around "=", double quotes, nothing to escape) go over as
    // they stand.
    const char* spanFrom = s.Here();
    m_span = {};
    bool canonical = true;
    bool empty = false;
    for (;;) {
      const char* before = s.Here();
      const bool blank = s.SkipBlanks();
      canonical = canonical && (!blank || (s.Here() == before + 1 && *before == ' '));
      if (s.Take(">")) break;
      if (s.Take("/>")) {
        empty = true;
        break;
      }
      XDMarkupAttribute a;
      if (!blank || !s.Name(&a.name)) return S_FALSE;
      canonical = canonical && !s.SkipBlanks() && s.Next("=\"");
      s.SkipBlanks();
      if (!s.Take("=")) return S_FALSE;
      s.SkipBlanks();
      bool bare = false;
      if (!s.Value(&a.raw, &bare)) return S_FALSE;
      canonical = canonical && bare;
      if (canonical) m_span = std::string_view(spanFrom, static_cast<size_t>(s.Here() - spanFrom));
      // A name twice is refused by the parser; many attributes are its to check.
      if (m_attributes.size() >= 64) return S_FALSE;
      for (const XDMarkupAttribute& seen : m_attributes)
        if (seen.name == a.name) return S_FALSE;
      m_attributes.push_back(a);
    }
    if (!canonical) m_span = {};
    hr = StartElement(name, m_attributes);
    if (FAILED(hr)) return hr;
    if (empty) {
      hr = EndElement(name);
      if (FAILED(hr)) return hr;
    } else {
      m_open.push_back(name);
    }
  }
  return rootSeen && m_open.empty() ? S_OK : S_FALSE;
}

void CXDMarkupCopier::AppendUtf16(const char16_t* text, size_t length) {
  if (!text || length == 0) return;
  char16_t seen = 0;
  for (size_t i = 0; i < length; ++i) seen |= text[i];
  if (seen < 0x80) {
    const size_t at = m_out->size();
    m_out->resize(at + length);
    char* to = m_out->data() + at;
    for (size_t i = 0; i < length; ++i) to[i] = static_cast<char>(text[i]);
    return;
  }
  const size_t at = m_out->size();
  m_out->resize(at + length * 3);
  int made = WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), m_out->data() + at,
                                 static_cast<int>(length * 3), nullptr, nullptr);
  m_out->resize(at + (made > 0 ? static_cast<size_t>(made) : 0));
}

void CXDMarkupCopier::AppendAttributes(const std::vector<XDMarkupAttribute>& attributes) {
  if (&attributes == &m_attributes && !m_span.empty()) {
    m_out->append(m_span);
    return;
  }
  for (const XDMarkupAttribute& a : attributes) {
    m_out->push_back(' ');
    m_out->append(a.name);
    m_out->append("=\"");
    // Entities stand as the writer escapes what they give; the three
    // characters it escapes that may stand bare in a value are escaped.
    size_t from = 0;
    for (size_t i = 0; i < a.raw.size(); ++i) {
      const char c = a.raw[i];
      if (c != '>' && c != '"' && c != '\'') continue;
      m_out->append(a.raw.substr(from, i - from));
      m_out->append(c == '>' ? "&gt;" : c == '"' ? "&quot;" : "&apos;");
      from = i + 1;
    }
    m_out->append(a.raw.substr(from));
    m_out->push_back('"');
  }
}

void CXDMarkupCopier::AppendEndTag(std::string_view name, bool selfClosing, bool startTagOpen) {
  if (selfClosing) {
    m_out->append("/>");
    return;
  }
  if (startTagOpen) m_out->push_back('>');
  m_out->append("</");
  m_out->append(name);
  m_out->push_back('>');
}

double CXDMarkupCopier::ReadNumber(const XDMarkupAttribute& attribute) {
  return XDReadMarkupNumber(QvUtf8ToUtf16(Unescaped(attribute.raw)));
}

HRESULT XDCopyFixedPage(IFixedPage* page, CXDMarkupCopier& copier, XDMarkupBuffers* buffers) {
  if (!page || !buffers) return E_POINTER;
  struct Trim {
    XDMarkupBuffers* b;
    ~Trim() {
      for (std::string* s : {&b->in, &b->out})
        if (s->capacity() > kKeptBuffer) std::string().swap(*s);
    }
  } trim{buffers};
  return XDCatchToHResult([&]() -> HRESULT {
    std::string& in = buffers->in;
    in.clear();
    CComPtr<IPrintReadStream> stream;
    if (FAILED(page->GetStream(&stream)) || !stream) return S_FALSE;
    constexpr size_t kPiece = 0x10000;
    for (;;) {
      if (in.size() > kMaxCopied) return S_FALSE;
      const size_t at = in.size();
      in.resize(at + kPiece);
      ULONG got = 0;
      BOOL end = FALSE;
      HRESULT hr = stream->ReadBytes(in.data() + at, static_cast<ULONG>(kPiece), &got, &end);
      if (FAILED(hr) || got > kPiece) return S_FALSE;
      in.resize(at + got);
      if (got == 0 || end) break;
    }
    HRESULT hr = copier.Copy(in, &buffers->out);
    if (hr != S_OK) return hr;
    CComPtr<IPrintWriteStream> out;
    hr = page->GetWriteStream(&out);
    if (FAILED(hr)) return hr;
    hr = WriteStreamChunked(out, reinterpret_cast<const BYTE*>(buffers->out.data()),
                            static_cast<ULONG>(buffers->out.size()), nullptr);
    out->Close();
    if (SUCCEEDED(hr)) XDMarkSpoolPart(page);
    return hr;
  });
}
