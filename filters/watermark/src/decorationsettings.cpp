// The settings of a decoration and their queries.
#include "watermark/decorationsettings.h"

#include <string>

#include "printschema/xdstring.h"
#include "win32/strings.h"
#include "win32/system.h"

namespace {

// An empty text becomes an empty BSTR, not a null one, so null here means only that the allocation
// failed. The caller frees the result with SysFreeString.
HRESULT NewText(const std::u16string& text, BSTR* out) {
  if (!out) return E_POINTER;
  *out = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  return *out ? S_OK : E_OUTOFMEMORY;
}

// A null BSTR counts as empty; a std::u16string may not be built from a null pointer.
std::u16string Text(const CComBSTR& s) { return std::u16string(s.m_str ? s.m_str : u"", s.Length()); }

}  // namespace

// Each bad unit is replaced in place by one U+FFFD, so the length stays the same. D83D DE00 is
// kept as a pair, D83D 0041 becomes FFFD 0041, and the reversed DE00 D83D becomes two U+FFFD.
std::u16string XDReplaceLoneSurrogates(std::u16string text) {
  for (size_t i = 0; i < text.size(); ++i) {
    char16_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF)
      ++i;  // a pair
    else if (c >= 0xD800 && c <= 0xDFFF)
      text[i] = 0xFFFD;
  }
  return text;
}

// With m_watermarkFlag set, shared queries such as GetText and GetFontSize answer from
// m_watermark. GetKind counts the first page as 1.
CXDDecorationSettings::CXDDecorationSettings(LONG pageNumber, const PTWatermarkSettings& watermark)
    : m_pageNumber(pageNumber), m_watermarkFlag(1), m_watermark(watermark) {}

CXDDecorationSettings::CXDDecorationSettings(HANDLE printer, HANDLE token, const SYSTEMTIME* time,
                                             const PTHeaderFooterSettings& headerFooter,
                                             const PTScalingSettings& scaling, const PTJobSpoolingSettings& spooling)
    : m_printer(printer), m_token(token), m_headerFooter(headerFooter), m_scaling(scaling), m_spooling(spooling) {
  // A null time means now, in local time, read once so that the object keeps one moment however
  // often it is queried.
  if (time)
    m_time = *time;
  else
    GetLocalTime(&m_time);
}

// The kind is 0 for nothing to draw, 1 for text and 2 for an image file; CXDFontResource accepts
// only 1. Settings that draw nothing are S_OK with 0, not a failure.
HRESULT CXDDecorationSettings::GetKind(LONG* kind) const {
  if (!kind) return E_POINTER;
  *kind = 0;
  if (!m_watermarkFlag) {
    // Without a printer there are no date and time texts; a custom name
    // that is empty is no identification.
    const PTHeaderFooterSettings& h = m_headerFooter;
    // A type at or above its None value counts as none, and one of the three below it is enough to
    // draw. With no printer and no identification the kind is 0, even if DateType and TimeType are
    // set.
    DWORD date = m_printer ? h.DateType : kDateTypeNone, time = m_printer ? h.TimeType : kTimeTypeNone;
    DWORD id = h.IDPrint == kIDPrintCustom && h.CustomName.Length() == 0 ? kIDPrintNone : h.IDPrint;
    *kind = h.PageHeaderFooter == 1 && !(date >= kDateTypeNone && time >= kTimeTypeNone && id >= kIDPrintNone) ? 1 : 0;
    return S_OK;
  }
  const PTWatermarkSettings& w = m_watermark;
  if (w.PageWatermark != kWatermarkOn) return S_OK;
  bool page = false;
  // An unknown value leaves page false and draws nothing. For kWatermarkCustom the page number is
  // not tested here.
  switch (w.PrintWatermark) {
    case kWatermarkAllPages:
    case kWatermarkCustom: page = true; break;
    case kWatermarkFirstPageOnly: page = m_pageNumber == 1; break;
    case kWatermarkFromSecondPage: page = m_pageNumber >= 2; break;
    default: break;
  }
  if (!page) return S_OK;
  // Text wins over the image when both are set.
  if (w.Text.Length() > 0)
    *kind = 1;
  else if (w.Filename.Length() > 0)
    *kind = 2;
  return S_OK;
}

HRESULT CXDDecorationSettings::GetText(BSTR* text) const {
  if (!text) return E_POINTER;
  if (m_watermarkFlag) return NewText(XDReplaceLoneSurrogates(Text(m_watermark.Text)), text);
  std::u16string line;
  // A failure of BuildLine does not stop the call: what line holds is still handed out and the
  // failure returned afterwards, so a caller can get a text to free along with a failed result.
  HRESULT built = BuildLine(&line);
  HRESULT hr = NewText(XDReplaceLoneSurrogates(std::move(line)), text);
  return FAILED(hr) ? hr : built;
}

// Maps -100 to 100 onto the given width and height, with 0 in the middle and the vertical axis
// turned over. At 800 by 1000, PostionX 50 gives 150 * 800 / 200 = 600 and PostionY 50 gives 50 *
// 1000 / 200 = 250. Values outside the range are not clamped.
HRESULT CXDDecorationSettings::GetPosition(float width, float height, float* x, float* y) const {
  if (!x || !y) return E_POINTER;
  *x = (static_cast<float>(m_watermark.PostionX) + 100) * width / 200;
  *y = (100 - static_cast<float>(m_watermark.PostionY)) * height / 200;
  return S_OK;
}

HRESULT CXDDecorationSettings::GetAngle(float* degrees) const {
  if (!degrees) return E_POINTER;
  *degrees = m_watermark.Angle;
  return S_OK;
}

HRESULT CXDDecorationSettings::IsTransparent(LONG* transparent) const {
  if (!transparent) return E_POINTER;
  *transparent = m_watermark.Transparent == kWatermarkSwitchOn ? 1 : 0;
  return S_OK;
}

HRESULT CXDDecorationSettings::IsOutline(LONG* outline) const {
  if (!outline) return E_POINTER;
  LONG kind = 0;
  *outline = SUCCEEDED(GetKind(&kind)) && kind == 1 && m_watermark.OutlineTxt == kWatermarkSwitchOn ? 1 : 0;
  return S_OK;
}

HRESULT CXDDecorationSettings::GetOpacity(float* opacity) const {
  if (!opacity) return E_POINTER;
  LONG kind = 0;
  bool transparent = m_watermark.Transparent == kWatermarkSwitchOn;
  // Outlined text stays at full opacity even with transparency on, while an image ignores the
  // outline switch.
  bool half = SUCCEEDED(GetKind(&kind)) && transparent && (kind == 2 || m_watermark.OutlineTxt == kWatermarkSwitchOff);
  *opacity = half ? 0.5f : 1.0f;
  return S_OK;
}

HRESULT CXDDecorationSettings::GetOpacityText(BSTR* text) const {
  float opacity = 1;
  // This cannot fail with a local's address, so the result is dropped.
  GetOpacity(&opacity);
  return NewText(QvFormatStringW(u"%.2f", static_cast<double>(opacity)), text);
}

HRESULT CXDDecorationSettings::GetFontSize(LONG* points) const {
  if (!points) return E_POINTER;
  *points = m_watermarkFlag ? m_watermark.FontSize : static_cast<LONG>(m_headerFooter.FontSize);
  return S_OK;
}

HRESULT CXDDecorationSettings::IsItalic(LONG* italic) const {
  if (!italic) return E_POINTER;
  *italic = (m_watermarkFlag ? m_watermark.FontItalicStyle : m_headerFooter.FontItalic) ? 1 : 0;
  return S_OK;
}

HRESULT CXDDecorationSettings::IsBold(LONG* bold) const {
  if (!bold) return E_POINTER;
  *bold = (m_watermarkFlag ? m_watermark.FontBoldStyle : m_headerFooter.FontBold) ? 1 : 0;
  return S_OK;
}

HRESULT CXDDecorationSettings::GetCharSet(BYTE* charset) const {
  if (!charset) return E_POINTER;
  *charset = m_watermarkFlag ? static_cast<BYTE>(m_watermark.SubData & 0xFF) : m_headerFooter.FontCharSet;
  return S_OK;
}

HRESULT CXDDecorationSettings::GetFontName(BSTR* name) const {
  if (!name) return E_POINTER;
  return NewText(Text(m_watermarkFlag ? m_watermark.FontName : m_headerFooter.FontName), name);
}

HRESULT CXDDecorationSettings::GetFillText(BSTR* text) const {
  // Only the colour's 24 bits: more digits would be no colour a reader takes.
  DWORD color = m_watermarkFlag ? m_watermark.FontColor : m_headerFooter.FontColor;
  return NewText(QvFormatStringW(u"#%06X", static_cast<unsigned>(color & 0xFFFFFF)), text);
}

HRESULT CXDDecorationSettings::GetEmSizeText(BSTR* text) const {
  LONG size = 0;
  GetFontSize(&size);
  // Points, 72 to the inch, become units of 1/96 inch, and MulDiv rounds to the nearest: 12 gives
  // 16, 10 gives 13, 11 gives 15.
  return NewText(QvFormatStringW(u"%d", MulDiv(size, 96, 72)), text);
}

HRESULT CXDDecorationSettings::GetStyleSimulations(BSTR* text) const {
  if (!text) return E_POINTER;
  LONG italic = 0, bold = 0;
  IsItalic(&italic);
  IsBold(&bold);
  // These are the values XPS defines for StyleSimulations. CXDFontResource loads the regular
  // face's data, so bold and italic have to come from this text.
  LPCWSTR value = italic && bold ? u"BoldItalicSimulation" : italic ? u"ItalicSimulation" : bold ? u"BoldSimulation"
                                                                                                   : u"None";
  *text = SysAllocString(value);
  return *text ? S_OK : E_OUTOFMEMORY;
}

HRESULT CXDDecorationSettings::GetScaling(LONG* percent) const {
  if (!percent) return E_POINTER;
  *percent = m_watermark.Scaling;
  return S_OK;
}

HRESULT CXDDecorationSettings::GetImageFile(BSTR* file) const {
  if (!file) return E_POINTER;
  // GetKind tests Filename, but the name handed out is FilenameBk; if that is empty, the result is
  // an empty string even for kind 2.
  return NewText(Text(m_watermark.FilenameBk), file);
}

// The queries from here on do not look at m_watermarkFlag, so on a watermark object they answer
// from settings its constructor was not given.
HRESULT CXDDecorationSettings::IsUnderline(LONG* underline) const {
  if (!underline) return E_POINTER;
  *underline = m_headerFooter.FontUnderline ? 1 : 0;
  return S_OK;
}

HRESULT CXDDecorationSettings::IsStrikeOut(LONG* strikeOut) const {
  if (!strikeOut) return E_POINTER;
  *strikeOut = m_headerFooter.FontStrikeOut ? 1 : 0;
  return S_OK;
}

HRESULT CXDDecorationSettings::GetPositionX(LONG* place) const {
  if (!place) return E_POINTER;
  *place = static_cast<LONG>(m_headerFooter.PositionX);
  return S_OK;
}

HRESULT CXDDecorationSettings::GetPositionY(LONG* place) const {
  if (!place) return E_POINTER;
  *place = static_cast<LONG>(m_headerFooter.PositionY);
  return S_OK;
}

HRESULT CXDDecorationSettings::IsBackgroundOpaque(LONG* opaque) const {
  if (!opaque) return E_POINTER;
  *opaque = m_headerFooter.Background != 0 ? 1 : 0;
  return S_OK;
}

HRESULT CXDDecorationSettings::GetBackgroundText(BSTR* text) const {
  return NewText(QvFormatStringW(u"#%06X", static_cast<unsigned>(m_headerFooter.BackgroundColor & 0xFFFFFF)), text);
}

HRESULT CXDDecorationSettings::IsScalingNone(LONG* none) const {
  if (!none) return E_POINTER;
  *none = m_scaling.mode == kScalingNone ? 1 : 0;
  return S_OK;
}
