// The page handler: the page copied, the decorations behind and in front.
#include <string_view>

#include "watermark/decorations.h"

namespace {

// Places the decorations on a page of this size, the watermark's markup
// behind the content through `appendBehind` (either handler's own).
template <class AppendMarkup>
HRESULT PlaceDecorations(CXDPageDecoration* watermark, CXDPageDecoration* headerFooter, double width,
                         double height, const float* area, AppendMarkup appendBehind) {
  HRESULT hr = S_OK;
  if (watermark) {
    // Placing comes before any markup is requested. A failure here also leaves the header/footer
    // unplaced.
    hr = watermark->Place(static_cast<float>(width), static_cast<float>(height), area[0], area[1], area[2], area[3]);
    if (SUCCEEDED(hr) && watermark->IsBehind()) hr = appendBehind(watermark, 1);
  }
  // The header/footer is only placed here; its markup follows at the page's end, through
  // AppendFront.
  if (SUCCEEDED(hr) && headerFooter)
    hr = headerFooter->Place(static_cast<float>(width), static_cast<float>(height), area[0], area[1], area[2],
                             area[3]);
  return hr;
}

// The markup in front of the content at the page's end.
template <class AppendMarkup>
HRESULT AppendFront(CXDPageDecoration* watermark, CXDPageDecoration* headerFooter, AppendMarkup append) {
  // Later elements of an XPS page paint over earlier ones, so the header/footer, appended last,
  // lies above a watermark in front. The 0 asks for the front markup, where PlaceDecorations
  // passes 1 for the one behind.
  HRESULT hr = S_OK;
  if (watermark && watermark->IsInFront()) hr = append(watermark, 0);
  if (SUCCEEDED(hr) && headerFooter) hr = append(headerFooter, 0);
  return hr;
}

}  // namespace

// Either decoration may be null and is then skipped. They come as plain pointers which the
// caller's shared pointers own, so those must outlive the handler; the four area values are
// copied.
CXDWatermarkPageHandler::CXDWatermarkPageHandler(IPrintWriteStream* stream, CXDPageDecoration* watermark,
                                                 CXDPageDecoration* headerFooter, const float* area)
    : CXDSaxWriter(stream), m_watermark(watermark), m_headerFooter(headerFooter) {
  if (!stream || !area) throw CXDException(E_POINTER);
  for (int i = 0; i < 4; ++i) m_area[i] = area[i];
}

// Only ever shortens the text. The terminator is written into the buffer itself so that the string
// ends where m_length says.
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

// Copies one start tag and leaves it open, without its ">", until the next event shows whether the
// element has content. The outermost page's tag is the exception: it is closed at once and
// followed by the markup behind the content.
STDMETHODIMP CXDWatermarkPageHandler::startElement(const WCHAR*, int, const WCHAR*, int, const WCHAR* qName,
                                                   int qLength, ISAXAttributes* attributes) {
  if (!qName) return E_POINTER;
  return XDCatchToHResult([&]() -> HRESULT {
    std::u16string_view name(qName, static_cast<size_t>(qLength));
    HRESULT hr = BeginText();
    if (FAILED(hr)) return hr;
    // Taken after BeginText, so cutting back to it removes this event's text and nothing from
    // before.
    const size_t mark = m_length;
    // A child begins, so the parent's start tag, still open, has to be closed first.
    if (m_startTagOpen) Append(u">", 1);
    // The page's resources go into a Canvas that holds the whole content,
    // so that markup may stand behind them (a nested page's stay as they are).
    if (name == u"FixedPage.Resources" && PageDepth() == 1) {
      // XPS wants a page's resources as its first child, which markup placed before them would
      // break. "<FixedPage.Resources>" therefore becomes "<Canvas><Canvas.Resources>". The second
      // argument is the literal's length in characters and must change with it.
      Append(u"<Canvas>", 8);
      name = u"Canvas.Resources";
      ++m_resourceCanvases;
    }
    // Holds the name as written, after the renaming; endElement renames in the same way before it
    // compares.
    m_lastStarted.assign(name);
    Append(u"<", 1);
    Append(name.data(), name.size());
    m_startTagOpen = 1;
    const bool fixedPage = StartsOutermostPage(name);
    double width = 0, height = 0;
    // The size is requested for the outermost page alone; for other elements the null pointers
    // leave the attributes simply copied.
    AppendAttributes(attributes, fixedPage ? &width : nullptr, fixedPage ? &height : nullptr);
    if (!fixedPage) return S_OK;
    // The page's tag is closed here because decoration markup may follow as its first child, and
    // endElement must then not treat the page as an empty element.
    Append(u">", 1);
    m_startTagOpen = 0;
    hr = PlaceDecorations(m_watermark, m_headerFooter, width, height, m_area,
                          [this](CXDPageDecoration* d, LONG behind) { return AppendMarkup(d, behind); });
    if (FAILED(hr)) Truncate(mark);  // nothing of a failed event is written
    return hr;
  });
}

STDMETHODIMP CXDWatermarkPageHandler::endElement(const WCHAR*, int, const WCHAR*, int, const WCHAR* qName,
                                                 int qLength) {
  if (!qName) return E_POINTER;
  return XDCatchToHResult([&]() -> HRESULT {
    std::u16string_view name(qName, static_cast<size_t>(qLength));
    // The same condition as in startElement, so that start and end tags match. The page has not
    // ended yet, so its depth is still 1.
    if (name == u"FixedPage.Resources" && PageDepth() == 1) name = u"Canvas.Resources";
    HRESULT hr = BeginText();
    if (FAILED(hr)) return hr;
    const size_t mark = m_length;
    if (EndsOutermostPage(name)) {
      if (m_startTagOpen) Append(u">", 1);
      m_startTagOpen = 0;
      // The canvases opened for resources close before the front markup is added. The decorations
      // thus become children of the page, after its content and outside the canvas's resources.
      for (; m_resourceCanvases > 0; --m_resourceCanvases) Append(u"</Canvas>", 9);
      hr = AppendFront(m_watermark, m_headerFooter,
                       [this](CXDPageDecoration* d, LONG behind) { return AppendMarkup(d, behind); });
      if (FAILED(hr)) {
        Truncate(mark);
        return hr;
      }
    }
    // An element is empty only if its own start tag is still open. In "<a><a></a></a>" the inner
    // end finds the tag open and the names equal; the outer one finds the flag cleared and gets a
    // full end tag.
    AppendEndTag(name, m_startTagOpen && name == m_lastStarted, m_startTagOpen);
    m_startTagOpen = 0;
    return S_OK;
  });
}

// ---- the same without the parser ------------------------------------------------

CXDWatermarkPageCopier::CXDWatermarkPageCopier(CXDPageDecoration* watermark, CXDPageDecoration* headerFooter,
                                               const float* area)
    : m_watermark(watermark), m_headerFooter(headerFooter) {
  if (area)
    for (int i = 0; i < 4; ++i) m_area[i] = area[i];
}

HRESULT CXDWatermarkPageCopier::StartDocument() {
  Append("<?xml version=\"1.0\" encoding=\"utf-8\"?>");
  return S_OK;
}

// Decorations deliver UTF-16, while this copier writes the UTF-8 that its declaration announces,
// hence the separate append call.
HRESULT CXDWatermarkPageCopier::AppendMarkup(CXDPageDecoration* decoration, LONG behind) {
  CComBSTR markup;
  HRESULT hr = decoration->GetMarkup(&markup, behind);
  if (FAILED(hr)) return hr;
  AppendUtf16(markup ? markup.m_str : u"", markup.Length());
  return S_OK;
}

HRESULT CXDWatermarkPageCopier::StartElement(std::string_view name, const std::vector<XDMarkupAttribute>& attributes) {
  return XDCatchToHResult([&]() -> HRESULT {
    if (m_startTagOpen) Append(">");
    if (name == "FixedPage.Resources" && m_pageDepth == 1) {
      Append("<Canvas>");
      // The view may be pointed at a literal because literals live as long as the program.
      name = "Canvas.Resources";
      ++m_resourceCanvases;
    }
    m_lastStarted = name;
    Append("<");
    Append(name);
    m_startTagOpen = true;
    // The depth rises for each FixedPage, but only the outermost sees 0: a page inside a page goes
    // from 1 to 2 and is copied like any other element.
    const bool fixedPage = name == "FixedPage" && m_pageDepth++ == 0;
    AppendAttributes(attributes);
    if (!fixedPage) return S_OK;
    double width = 0, height = 0;
    // A Width or Height that is absent leaves 0, and the decorations are then placed with that
    // value.
    for (const XDMarkupAttribute& a : attributes) {
      if (a.name == "Width") width = ReadNumber(a);
      if (a.name == "Height") height = ReadNumber(a);
    }
    Append(">");
    m_startTagOpen = false;
    return PlaceDecorations(m_watermark, m_headerFooter, width, height, m_area,
                            [this](CXDPageDecoration* d, LONG behind) { return AppendMarkup(d, behind); });
  });
}

HRESULT CXDWatermarkPageCopier::EndElement(std::string_view name) {
  return XDCatchToHResult([&]() -> HRESULT {
    // Must come before the depth is lowered below, since it relies on the page still being open.
    if (name == "FixedPage.Resources" && m_pageDepth == 1) name = "Canvas.Resources";
    // Mirrors the count in StartElement: a nested page lowers 2 to 1 and goes on as an ordinary
    // element, the outermost lowers 1 to 0 and gets the front markup. The test for a positive
    // depth keeps a stray end tag from taking the count below 0.
    if (name == "FixedPage" && m_pageDepth > 0 && --m_pageDepth == 0) {
      if (m_startTagOpen) Append(">");
      m_startTagOpen = false;
      for (; m_resourceCanvases > 0; --m_resourceCanvases) Append("</Canvas>");
      HRESULT hr = AppendFront(m_watermark, m_headerFooter,
                               [this](CXDPageDecoration* d, LONG behind) { return AppendMarkup(d, behind); });
      if (FAILED(hr)) return hr;
    }
    AppendEndTag(name, m_startTagOpen && name == m_lastStarted, m_startTagOpen);
    m_startTagOpen = false;
    return S_OK;
  });
}
