// The page handler: the page copied, the decorations behind and in front.
#include <string_view>

#include "watermark/decorations.h"

CXDWatermarkPageHandler::CXDWatermarkPageHandler(IPrintWriteStream* stream, CXDPageDecoration* watermark,
                                                 CXDPageDecoration* headerFooter, const float* area)
    : CXDSaxWriter(stream), m_watermark(watermark), m_headerFooter(headerFooter) {
  if (!stream || !area) throw CXDException(E_POINTER);
  for (int i = 0; i < 4; ++i) m_area[i] = area[i];
}

void CXDWatermarkPageHandler::Truncate(size_t length) {
  if (m_length <= length) return;
  m_length = length;
  const_cast<LPWSTR>(m_buffer.GetString())[length] = 0;
}

HRESULT CXDWatermarkPageHandler::AppendMarkup(CXDPageDecoration* decoration, LONG behind) {
  CComBSTR markup;
  HRESULT hr = decoration->GetMarkup(&markup, behind);
  if (FAILED(hr)) return hr;
  Append(markup ? markup.m_str : u"", markup.Length());
  return S_OK;
}

STDMETHODIMP CXDWatermarkPageHandler::startElement(const WCHAR*, int, const WCHAR*, int, const WCHAR* qName,
                                                   int qLength, ISAXAttributes* attributes) {
  if (!qName) return E_POINTER;
  return XDCatchToHResult([&]() -> HRESULT {
    std::u16string_view name(qName, static_cast<size_t>(qLength));
    HRESULT hr = BeginText();
    if (FAILED(hr)) return hr;
    const size_t mark = m_length;
    if (m_startTagOpen) Append(u">", 1);
    // The page's resources go into a Canvas that holds the whole content,
    // so that markup may stand behind them (a nested page's stay as they are).
    if (name == u"FixedPage.Resources" && PageDepth() == 1) {
      Append(u"<Canvas>", 8);
      name = u"Canvas.Resources";
      ++m_resourceCanvases;
    }
    m_lastStarted.assign(name);
    Append(u"<", 1);
    Append(name.data(), name.size());
    m_startTagOpen = 1;
    const bool fixedPage = StartsOutermostPage(name);
    double width = 0, height = 0;
    AppendAttributes(attributes, fixedPage ? &width : nullptr, fixedPage ? &height : nullptr);
    if (!fixedPage) return S_OK;
    Append(u">", 1);
    m_startTagOpen = 0;
    if (m_watermark) {
      hr = m_watermark->Place(static_cast<float>(width), static_cast<float>(height), m_area[0], m_area[1], m_area[2],
                              m_area[3]);
      if (SUCCEEDED(hr) && m_watermark->IsBehind()) hr = AppendMarkup(m_watermark, 1);
    }
    if (SUCCEEDED(hr) && m_headerFooter)
      hr = m_headerFooter->Place(static_cast<float>(width), static_cast<float>(height), m_area[0], m_area[1],
                                 m_area[2], m_area[3]);
    if (FAILED(hr)) Truncate(mark);  // nothing of a failed event is written
    return hr;
  });
}

STDMETHODIMP CXDWatermarkPageHandler::endElement(const WCHAR*, int, const WCHAR*, int, const WCHAR* qName,
                                                 int qLength) {
  if (!qName) return E_POINTER;
  return XDCatchToHResult([&]() -> HRESULT {
    std::u16string_view name(qName, static_cast<size_t>(qLength));
    if (name == u"FixedPage.Resources" && PageDepth() == 1) name = u"Canvas.Resources";
    HRESULT hr = BeginText();
    if (FAILED(hr)) return hr;
    const size_t mark = m_length;
    if (EndsOutermostPage(name)) {
      if (m_startTagOpen) Append(u">", 1);
      m_startTagOpen = 0;
      for (; m_resourceCanvases > 0; --m_resourceCanvases) Append(u"</Canvas>", 9);
      if (m_watermark && m_watermark->IsInFront()) hr = AppendMarkup(m_watermark, 0);
      if (SUCCEEDED(hr) && m_headerFooter) hr = AppendMarkup(m_headerFooter, 0);
      if (FAILED(hr)) {
        Truncate(mark);
        return hr;
      }
    }
    AppendEndTag(name, m_startTagOpen && name == m_lastStarted, m_startTagOpen);
    m_startTagOpen = 0;
    return S_OK;
  });
}
