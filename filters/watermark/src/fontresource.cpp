// The font of a text decoration: measurement and embedding.
#include "watermark/fontresource.h"

#include <algorithm>
#include <mutex>

#include "framework/saxwriter.h"
#include "printschema/xdstring.h"
#include "win32/strings.h"
#include "win32/sync.h"
#include "win32/system.h"

namespace {

constexpr char16_t kObfuscatedFontType[] = u"application/vnd.ms-package.obfuscated-opentype";

// The thread's last error as a failure; E_FAIL when it holds none.
HRESULT LastErrorResult() {
  DWORD error = GetLastError();
  return error ? HRESULT_FROM_WIN32(error) : E_FAIL;
}

bool IsHigh(WCHAR c) { return c >= 0xD800 && c <= 0xDBFF; }

// Font data already read, by what tells fonts apart: the face name, whether
// it came from a collection, its size and the font's own checksum (head's
// checkSumAdjustment). The last few are kept for the process.
struct KnownFont {
  std::u16string face;
  bool collection = false;
  DWORD size = 0, checksum = 0;
  std::shared_ptr<const std::vector<BYTE>> data;
  XDLineMetrics lines;
};
std::mutex g_knownLock;
std::vector<KnownFont> g_known;  // the most recently used first
constexpr size_t kKnownFonts = 4;

bool FindKnown(const KnownFont& key, KnownFont* found) {
  std::lock_guard<std::mutex> guard(g_knownLock);
  for (size_t i = 0; i < g_known.size(); ++i) {
    const KnownFont& k = g_known[i];
    if (k.face != key.face || k.collection != key.collection || k.size != key.size || k.checksum != key.checksum)
      continue;
    *found = k;
    std::rotate(g_known.begin(), g_known.begin() + static_cast<ptrdiff_t>(i),
                g_known.begin() + static_cast<ptrdiff_t>(i) + 1);
    return true;
  }
  return false;
}

void Remember(const KnownFont& font) {
  std::lock_guard<std::mutex> guard(g_knownLock);
  if (g_known.size() >= kKnownFonts) g_known.pop_back();
  g_known.insert(g_known.begin(), font);
}

const std::vector<BYTE> kNoData;
bool IsLow(WCHAR c) { return c >= 0xDC00 && c <= 0xDFFF; }

}  // namespace

CXDFontResource::CXDFontResource(const CXDDecorationSettings& settings) : m_settings(settings) {
  m_dc = CreateDCW(u"DISPLAY", nullptr, nullptr, nullptr);
  if (!m_dc) throw CXDException(LastErrorResult());
  HRESULT hr = CoCreateGuid(&m_guid);
  LONG kind = 0;
  if (SUCCEEDED(hr)) hr = m_settings.GetKind(&kind);
  if (SUCCEEDED(hr) && kind != 1) hr = E_INVALIDARG;
  if (SUCCEEDED(hr)) hr = m_settings.GetFontName(&m_faceName);
  if (SUCCEEDED(hr)) hr = PrepareFont();
  if (FAILED(hr)) {
    ReleaseFont();
    DeleteDC(m_dc);
    throw CXDException(hr);
  }
}

CXDFontResource::~CXDFontResource() {
  ReleaseFont();
  if (m_dc) DeleteDC(m_dc);
}

void CXDFontResource::ReleaseFont() {
  if (m_font) {
    SelectObject(m_dc, m_previous);
    DeleteObject(m_font);
    m_font = nullptr;
    m_previous = nullptr;
  }
  m_fontData.reset();
}

const std::vector<BYTE>& CXDFontResource::FontData() const { return m_fontData ? *m_fontData : kNoData; }

HRESULT CXDFontResource::SelectFont(const LOGFONTW& font) {
  ReleaseFont();
  m_font = CreateFontIndirectW(&font);
  if (!m_font) return LastErrorResult();
  m_previous = SelectObject(m_dc, m_font);
  if (!m_previous) {
    HRESULT hr = LastErrorResult();
    DeleteObject(m_font);
    m_font = nullptr;
    return hr;
  }
  return S_OK;
}

HRESULT CXDFontResource::PrepareFont() {
  return XDCatchToHResult([&]() -> HRESULT {
    LONG size = 0, italic = 0, bold = 0;
    BYTE charset = 0;
    CComBSTR text;
    HRESULT hr = m_settings.GetFontSize(&size);
    if (SUCCEEDED(hr)) hr = m_settings.IsItalic(&italic);
    if (SUCCEEDED(hr)) hr = m_settings.IsBold(&bold);
    if (SUCCEEDED(hr)) hr = m_settings.GetText(&text);
    if (SUCCEEDED(hr)) hr = m_settings.GetCharSet(&charset);
    if (FAILED(hr)) return hr;

    LOGFONTW lf{};
    lf.lfHeight = -MulDiv(size, GetDeviceCaps(m_dc, LOGPIXELSY), 72);
    lf.lfWeight = bold ? FW_BOLD : FW_NORMAL;
    lf.lfItalic = italic ? 1 : 0;
    lf.lfCharSet = charset;
    lf.lfOutPrecision = OUT_TT_ONLY_PRECIS;
    lf.lfClipPrecision = CLIP_DEFAULT_PRECIS;
    lf.lfQuality = CLEARTYPE_QUALITY;
    lf.lfPitchAndFamily = DEFAULT_PITCH;
    hr = StringCchCopyW(lf.lfFaceName, LF_FACESIZE, m_faceName ? m_faceName.m_str : u"");
    if (FAILED(hr)) return hr;  // a face name of 32 characters or more
    hr = SelectFont(lf);
    if (FAILED(hr)) return hr;

    // One advance per character: a high surrogate with the low one after it
    // is one character; any other surrogate stands for U+FFFD (the text has
    // none of them, but nothing past it is read either way).
    const WCHAR* t = text ? text.m_str : u"";
    const size_t units = text.Length();
    m_advances.clear();
    m_advances.reserve(units);
    for (size_t i = 0; i < units; ++i) {
      WCHAR unit[2] = {t[i], 0};
      int count = 1;
      if (IsHigh(t[i]) && i + 1 < units && IsLow(t[i + 1])) {
        unit[1] = t[++i];
        count = 2;
      } else if (IsHigh(t[i]) || IsLow(t[i])) {
        unit[0] = 0xFFFD;
      }
      SIZE s{};
      if (!GetTextExtentPoint32W(m_dc, unit, count, &s)) return LastErrorResult();
      m_advances.push_back(s.cx);
    }
    if (!GetTextExtentPoint32W(m_dc, t, static_cast<int>(units), &m_extent)) return LastErrorResult();
    if (!GetTextMetricsW(m_dc, &m_metrics)) return LastErrorResult();

    // The font data are the regular face's: the glyph runs make bold and
    // italic with style simulations.
    lf.lfWeight = FW_NORMAL;
    lf.lfItalic = 0;
    hr = SelectFont(lf);
    return FAILED(hr) ? hr : LoadFontData();
  });
}

HRESULT CXDFontResource::LoadFontData() {
  m_fontData.reset();
  m_lines = XDLineMetrics();
  const DWORD collectionTag = QvFontTableTag('t', 't', 'c', 'f');
  DWORD size = GetFontData(m_dc, collectionTag, 0, nullptr, 0);
  const bool collection = size != 0 && size != GDI_ERROR;
  if (!collection) {
    size = GetFontData(m_dc, 0, 0, nullptr, 0);
    if (size == GDI_ERROR) return LastErrorResult();
    if (size == 0) return E_FAIL;
  }
  // The same font read before: its data and metrics are shared.
  KnownFont key;
  key.face.assign(m_faceName ? m_faceName.m_str : u"", m_faceName.Length());
  key.collection = collection;
  key.size = size;
  BYTE checksum[4];
  bool keyed = GetFontData(m_dc, QvFontTableTag('h', 'e', 'a', 'd'), 8, checksum, 4) == 4;
  key.checksum = static_cast<DWORD>(checksum[0]) << 24 | checksum[1] << 16 | checksum[2] << 8 | checksum[3];
  KnownFont known;
  if (keyed && FindKnown(key, &known)) {
    m_fontData = known.data;
    m_lines = known.lines;
    return S_OK;
  }
  auto data = std::make_shared<std::vector<BYTE>>();
  try {
    if (collection) {
      std::vector<BYTE> whole(size);
      if (GetFontData(m_dc, collectionTag, 0, whole.data(), size) != size) return LastErrorResult();
      // The member whose full name is the face name; a collection that
      // cannot be walked is one whose member is not found.
      HRESULT hr = XDTakeCollectionMember(whole.data(), whole.size(), key.face.c_str(), data.get());
      if (FAILED(hr)) return hr;
    } else {
      data->resize(size);
      if (GetFontData(m_dc, 0, 0, data->data(), size) != size) return LastErrorResult();
    }
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  m_lines = XDReadLineMetrics(data->data(), data->size());
  m_fontData = data;
  if (keyed) {
    key.data = m_fontData;
    key.lines = m_lines;
    Remember(key);
  }
  return S_OK;
}

HRESULT CXDFontResource::GetTextMetrics(TEXTMETRICW* metrics) const {
  if (!metrics) return E_POINTER;
  *metrics = m_metrics;
  return S_OK;
}

HRESULT CXDFontResource::GetTextExtent(LONG* width, LONG* height) const {
  if (!width || !height) return E_POINTER;
  *width = m_extent.cx;
  *height = m_extent.cy;
  return S_OK;
}

HRESULT CXDFontResource::GetAdvance(size_t index, LONG* width) const {
  if (!width) return E_POINTER;
  *width = index < m_advances.size() ? m_advances[index] : 0;
  return S_OK;
}

HRESULT CXDFontResource::GetLineMetrics(float* underlinePosition, float* underlineThickness,
                                        float* strikeOutPosition, float* strikeOutSize) const {
  if (!underlinePosition || !underlineThickness || !strikeOutPosition || !strikeOutSize) return E_POINTER;
  *underlinePosition = m_lines.underlinePosition;
  *underlineThickness = m_lines.underlineThickness;
  *strikeOutPosition = m_lines.strikeOutPosition;
  *strikeOutSize = m_lines.strikeOutSize;
  return S_OK;
}

bool CXDFontResource::FindGlyphIndex(const WCHAR* character, size_t units, DWORD* glyph) const {
  if (!character || !glyph || FontData().empty()) return false;
  DWORD codePoint;
  if (units == 1 && !IsHigh(character[0]) && !IsLow(character[0]))
    codePoint = character[0];
  else if (units == 2 && IsHigh(character[0]) && IsLow(character[1]))
    codePoint = 0x10000 + ((character[0] - 0xD800u) << 10) + (character[1] - 0xDC00u);
  else
    return false;
  return XDFindGlyphFormat12(FontData().data(), FontData().size(), codePoint, glyph);
}

HRESULT CXDFontResource::WritePart(IPartBase* part, IPrintWriteStream* stream) {
  if (!part || !stream || FontData().empty()) return E_POINTER;
  CComQIPtr<IPartFont> font(part);
  if (!font) return E_NOINTERFACE;
  CComBSTR type(kObfuscatedFontType);
  HRESULT hr = font->SetFontContent(type);
  if (FAILED(hr)) return hr;
  font->SetFontOptions(Font_Obfusticate);  // its result is not used
  // The bytes go out as they are: the part writer obfuscates a font so
  // marked with the key of its GUID name.
  return WriteStreamChunked(stream, FontData().data(), static_cast<ULONG>(FontData().size()), nullptr);
}

HRESULT CXDFontResource::GetKey(BSTR* key) {
  if (!key) return E_POINTER;
  return m_faceName.CopyTo(key);
}

HRESULT CXDFontResource::GetPartName(BSTR* name) {
  if (!name) return E_POINTER;
  *name = nullptr;
  const GUID& g = m_guid;
  std::u16string text = QvFormatStringW(u"/%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X.odttf",
                                        static_cast<unsigned>(g.Data1), g.Data2, g.Data3, g.Data4[0], g.Data4[1],
                                        g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
  *name = SysAllocString(text.c_str());
  return *name ? S_OK : E_OUTOFMEMORY;
}
