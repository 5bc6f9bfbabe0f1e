// The abstract decoration and the text watermark's markup.
#include "watermark/decorations.h"

#include <iterator>
#include <memory>

#include "framework/pagetransform.h"
#include "win32/strings.h"
#include "win32/system.h"

namespace {

// An element of the document with its attributes, appended to a parent.
class CXDElementBuilder {
 public:
  explicit CXDElementBuilder(IXMLDOMDocument2* document) : m_document(document) {}
  // The new element belongs to the document but has no place in the tree until Append gives it
  // one.
  HRESULT Create(LPCWSTR name, IXMLDOMElement** element) {
    CComBSTR tag(name);
    if (!tag) return E_OUTOFMEMORY;
    return m_document->createElement(tag, element);
  }
  // The value travels as a VARIANT that owns its own BSTR, so VariantClear frees it on success and
  // failure alike. A null value, which is how an empty CComBSTR arrives, is written as an empty
  // attribute.
  static HRESULT Set(IXMLDOMElement* element, LPCWSTR name, LPCWSTR value) {
    CComBSTR n(name);
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BSTR;
    v.bstrVal = SysAllocString(value ? value : u"");
    if (!n || !v.bstrVal) {
      VariantClear(&v);
      return E_OUTOFMEMORY;
    }
    HRESULT hr = element->setAttribute(n, v);
    VariantClear(&v);
    return hr;
  }
  // appendChild also hands back a reference to the child. It is received in a local pointer and
  // released on return, while the parent keeps the child alive.
  static HRESULT Append(IXMLDOMNode* parent, IXMLDOMNode* child) {
    CComPtr<IXMLDOMNode> added;
    return parent->appendChild(child, &added);
  }

 private:
  // Borrowed without a reference: the document must outlive the builder, which the decorations
  // ensure by making builders as locals while they hold the document themselves.
  IXMLDOMDocument2* m_document;
};

// Two decimals for coordinates: -50 + 0.707 becomes "-49.29".
std::u16string Decimal2(double value) { return QvFormatStringW(u"%.2f", value); }

// A glyph run's text: one that begins with "{" is escaped with "{}", or the
// run would read it as the start of its cluster map.
std::u16string RunText(const std::u16string& text) { return !text.empty() && text[0] == u'{' ? u"{}" + text : text; }

// "M l,t L l,b r,b r,t z": the rectangle from the left top corner.
std::u16string RectanglePath(double left, double top, double right, double bottom) {
  // The corners run down the left side, along the bottom and up the right side, and "z" closes the
  // top. For left 10, top 20, right 110, bottom 50 the text is "M 10.00,20.00 L 10.00,50.00
  // 110.00,50.00 110.00,20.00 z".
  return QvFormatStringW(u"M %.2f,%.2f L %.2f,%.2f %.2f,%.2f %.2f,%.2f z", left, top, left, bottom, right, bottom,
                         right, top);
}

}  // namespace

// Each decoration has a document of its own in which BuildMarkup creates its elements. A
// constructor has no result to return, so a failed creation is thrown.
CXDPageDecoration::CXDPageDecoration(const CXDDecorationSettings& settings) : m_settings(settings) {
  HRESULT hr = CoCreateInstance(CLSID_DOMDocument60, nullptr, CLSCTX_ALL, IID_IXMLDOMDocument2,
                                reinterpret_cast<void**>(&m_document));
  if (FAILED(hr)) throw CXDException(hr);
}

// Returns the XML of the element BuildMarkup left in m_front, or of its copy in m_behind.
// E_PENDING means that BuildMarkup has not run yet, or that a copy for behind the content was
// asked of a decoration that has none; only an outlined text watermark makes one.
HRESULT CXDPageDecoration::GetMarkup(BSTR* markup, LONG behind) {
  if (!markup) return E_POINTER;
  *markup = nullptr;
  if (!m_front) return E_PENDING;
  IXMLDOMNode* node = behind ? m_behind.p : static_cast<IXMLDOMNode*>(m_front.p);
  if (!node) return E_PENDING;
  return node->get_xml(markup);
}

// Needs both switches: outline alone gives 0 although BuildMarkup makes the m_behind copy for
// every outline. A setting that cannot be read counts as off, so the answer is then 0, not an
// error.
LONG CXDPageDecoration::IsBehind() {
  LONG outline = 0, transparent = 0;
  return SUCCEEDED(m_settings.IsOutline(&outline)) && SUCCEEDED(m_settings.IsTransparent(&transparent)) &&
                 outline && transparent
             ? 1
             : 0;
}

// Adds the resource to the page through the map, then asks the map for the part's name under the
// resource's own key. The name is emptied first, so that a failed call does not leave an earlier
// page's name behind; BuildMarkup takes an empty name as "not written yet".
HRESULT XDWriteDecorationResource(IXpsDocumentConsumer* consumer, IFixedPage* page, CXDPartNameMap* map,
                                  CXDResourcePart* resource, bool image, CComBSTR* partName) {
  if (!consumer || !page || !map || !resource || !partName) return E_POINTER;
  partName->Empty();
  HRESULT hr = image ? map->AddImagePart(consumer, page, resource) : map->AddFontPart(consumer, page, resource);
  CComBSTR key;
  if (SUCCEEDED(hr)) hr = resource->GetKey(&key);
  // CComBSTR overloads the address operator to give the inner BSTR, so this passes a BSTR pointer
  // to fill, not a pointer to the CComBSTR.
  if (SUCCEEDED(hr)) hr = map->GetPartName(key ? key.m_str : u"", &*partName);
  return hr;
}

// m_font is built before the body runs; it measures the text, loads the font and throws for
// settings that are not text. The check in the body adds that the text must be a watermark's and
// not a header/footer line.
CXDTextWatermark::CXDTextWatermark(const CXDDecorationSettings& settings)
    : CXDPageDecoration(settings), m_font(settings) {
  LONG kind = 0;
  HRESULT hr = m_settings.GetKind(&kind);
  if (SUCCEEDED(hr) && (kind != 1 || !m_settings.IsWatermark())) hr = E_INVALIDARG;
  if (FAILED(hr)) throw CXDException(hr);
}

HRESULT CXDTextWatermark::WriteResources(IXpsDocumentConsumer* consumer, IFixedPage* page, CXDPartNameMap* map) {
  // std::addressof is needed to get the CComBSTR itself, because its own address operator would
  // give the inner BSTR.
  return XDWriteDecorationResource(consumer, page, map, &m_font, false, std::addressof(m_fontPart));
}

// Requires WriteResources first, since every run names the font part. The imageable area is
// ignored: a watermark is placed on the whole page.
HRESULT CXDTextWatermark::BuildMarkup(float pageWidth, float pageHeight, float, float, float, float) {
  if (!m_document || m_fontPart.Length() == 0) return E_PENDING;
  return XDCatchToHResult([&]() -> HRESULT {
    CComBSTR text, fill, simulations, emSize, opacity;
    TEXTMETRICW metrics{};
    LONG width = 0, height = 0, outline = 0, transparent = 0;
    float x = 0, y = 0, angle = 0;
    // All settings and measurements are read before the old markup is released, so a failure up to
    // that point leaves m_front and m_behind as they were.
    HRESULT hr = m_settings.GetText(&text);
    if (SUCCEEDED(hr)) hr = m_font.GetTextMetrics(&metrics);
    if (SUCCEEDED(hr)) hr = m_font.GetTextExtent(&width, &height);
    if (SUCCEEDED(hr)) hr = m_settings.GetFillText(&fill);
    if (SUCCEEDED(hr)) hr = m_settings.GetStyleSimulations(&simulations);
    if (SUCCEEDED(hr)) hr = m_settings.GetEmSizeText(&emSize);
    if (SUCCEEDED(hr)) hr = m_settings.GetOpacityText(&opacity);
    if (SUCCEEDED(hr)) hr = m_settings.GetPosition(pageWidth, pageHeight, &x, &y);
    if (SUCCEEDED(hr)) hr = m_settings.IsOutline(&outline);
    if (SUCCEEDED(hr)) hr = m_settings.IsTransparent(&transparent);
    if (SUCCEEDED(hr)) hr = m_settings.GetAngle(&angle);
    if (FAILED(hr)) return hr;

    // The text's box centred on (0, 0), turned, then moved to the place.
    const LONG x0 = -(width / 2);
    // y0 is the baseline, not the top of the box. With ascent 40 and descent 10 it is 15, so the
    // box reaches from -25 to 25 and is centred on 0.
    const LONG y0 = (metrics.tmAscent - metrics.tmDescent) / 2;
    Gdiplus::Matrix matrix;
    // The append order turns the text about its own centre while that is still at the origin, and
    // moves it afterwards; the other order would swing it around the page's corner. GDI+ turns
    // clockwise for positive angles, so the negated angle makes a positive setting turn
    // counter-clockwise.
    if (matrix.Rotate(-angle, Gdiplus::MatrixOrderAppend) != Gdiplus::Ok ||
        matrix.Translate(x, y, Gdiplus::MatrixOrderAppend) != Gdiplus::Ok)
      return E_FAIL;
    CComBSTR transform;
    hr = FormatScalingMatrix(matrix, &transform);
    if (FAILED(hr)) return hr;
    const std::u16string runText = RunText(std::u16string(text ? text.m_str : u"", text.Length()));

    CXDElementBuilder build(m_document);
    // Both are dropped, because a build without outline sets no m_behind and would otherwise keep
    // the copy of an earlier build.
    m_front.Release();
    m_behind.Release();
    CComPtr<IXMLDOMElement> canvas;
    hr = build.Create(u"Canvas", &canvas);
    if (FAILED(hr)) return hr;
    m_front = canvas;

    // One run, or the outline: eight runs in the colour around a white one.
    struct Run {
      float dx, dy;
      bool white;
    };
    static constexpr Run kSingle[] = {{0, 0, false}};
    // The diagonal offsets are 0.707, about 1/√2, so all eight coloured runs lie one unit from the
    // centre. The white run must stay last: later elements paint over earlier ones, and it covers
    // the middle so that just the rim shows.
    static constexpr Run kOutline[] = {{1, 0, false},          {-1, 0, false},         {0, 1, false},
                                       {0, -1, false},         {0.707f, 0.707f, false}, {-0.707f, 0.707f, false},
                                       {0.707f, -0.707f, false}, {-0.707f, -0.707f, false}, {0, 0, true}};
    const Run* runs = outline ? kOutline : kSingle;
    const size_t count = outline ? std::size(kOutline) : std::size(kSingle);
    for (size_t i = 0; i < count; ++i) {
      CComPtr<IXMLDOMElement> glyphs;
      hr = build.Create(u"Glyphs", &glyphs);
      if (SUCCEEDED(hr)) hr = CXDElementBuilder::Append(canvas, glyphs);
      const std::u16string originX = Decimal2(static_cast<double>(x0) + runs[i].dx);
      const std::u16string originY = Decimal2(static_cast<double>(y0) + runs[i].dy);
      // The transform is set on each run and applies after its origin, so the outline's offsets
      // turn with the text. The pointers refer to strings that live until the end of this pass.
      const std::pair<LPCWSTR, LPCWSTR> attributes[] = {
          {u"Fill", runs[i].white ? u"#ffffff" : fill.m_str},
          {u"Opacity", opacity},
          {u"RenderTransform", transform},
          {u"FontUri", m_fontPart},
          {u"FontRenderingEmSize", emSize},
          {u"StyleSimulations", simulations},
          {u"OriginX", originX.c_str()},
          {u"OriginY", originY.c_str()},
          {u"UnicodeString", runText.c_str()},
      };
      for (const auto& [name, value] : attributes)
        if (SUCCEEDED(hr)) hr = CXDElementBuilder::Set(glyphs, name, value);
      if (FAILED(hr)) return hr;  // the first failing call ends the markup
    }
    if (!outline) return S_OK;
    // The deep copy must be taken before the opacity is set, so that the one behind the content
    // keeps its full strength. The canvas opacity multiplies that of the runs: runs at 0.80 show
    // at 0.40 in front.
    hr = canvas->cloneNode(VARIANT_TRUE, &m_behind);
    if (SUCCEEDED(hr) && transparent) hr = CXDElementBuilder::Set(canvas, u"Opacity", u"0.5");
    return hr;
  });
}

// m_image itself refuses settings that are not an image, before the body runs.
CXDBitmapWatermark::CXDBitmapWatermark(const CXDDecorationSettings& settings)
    : CXDPageDecoration(settings), m_image(settings) {
  LONG kind = 0;
  HRESULT hr = m_settings.GetKind(&kind);
  if (SUCCEEDED(hr) && (kind != 2 || !m_settings.IsWatermark())) hr = E_INVALIDARG;
  if (FAILED(hr)) throw CXDException(hr);
}

HRESULT CXDBitmapWatermark::WriteResources(IXpsDocumentConsumer* consumer, IFixedPage* page, CXDPartNameMap* map) {
  return XDWriteDecorationResource(consumer, page, map, &m_image, true, std::addressof(m_imagePart));
}

// Draws the picture as a rectangle filled with an image brush, centred on the watermark's
// position. WriteResources must have run, as the brush names the image part.
HRESULT CXDBitmapWatermark::BuildMarkup(float pageWidth, float pageHeight, float, float, float, float) {
  if (!m_document || m_imagePart.Length() == 0) return E_PENDING;
  return XDCatchToHResult([&]() -> HRESULT {
    float iw = 0, ih = 0, cx = 0, cy = 0;
    LONG scale = 0;
    CComBSTR opacity;
    HRESULT hr = m_image.GetSize(&iw, &ih);
    if (SUCCEEDED(hr)) hr = m_settings.GetOpacityText(&opacity);
    if (SUCCEEDED(hr)) hr = m_settings.GetScaling(&scale);
    if (SUCCEEDED(hr)) hr = m_settings.GetPosition(pageWidth, pageHeight, &cx, &cy);
    if (FAILED(hr)) return hr;
    // The scaling is a percentage of the picture's size in 1/96 inch. A 400 by 200 picture at 50
    // percent is 200 by 100; centred on (408, 528) it spans 308 to 508 across and 478 to 578 down.
    const float w = static_cast<float>(scale) * iw / 100, h = static_cast<float>(scale) * ih / 100;
    const float left = cx - w * 0.5f, right = cx + w * 0.5f, top = cy - h * 0.5f, bottom = cy + h * 0.5f;
    const std::u16string data = RectanglePath(left, top, right, bottom);
    // The viewbox takes in the whole picture at its unscaled size and the viewport is the path's
    // own rectangle, so the brush fills the path with exactly one copy. In the example they are
    // "0,0,400.00,200.00" and "308.00,478.00,200.00,100.00".
    const std::u16string viewbox = QvFormatStringW(u"0,0,%.2f,%.2f", static_cast<double>(iw), static_cast<double>(ih));
    const std::u16string viewport =
        QvFormatStringW(u"%.2f,%.2f,%.2f,%.2f", static_cast<double>(left), static_cast<double>(top),
                        static_cast<double>(right - left), static_cast<double>(bottom - top));
    CXDElementBuilder build(m_document);
    m_front.Release();
    CComPtr<IXMLDOMElement> path, fill, brush;
    hr = build.Create(u"Path", &path);
    if (FAILED(hr)) return hr;
    m_front = path;
    hr = CXDElementBuilder::Set(path, u"Data", data.c_str());
    if (SUCCEEDED(hr)) hr = build.Create(u"Path.Fill", &fill);
    if (SUCCEEDED(hr)) hr = build.Create(u"ImageBrush", &brush);
    const std::pair<LPCWSTR, LPCWSTR> attributes[] = {
        {u"ImageSource", m_imagePart}, {u"Opacity", opacity},        {u"ViewboxUnits", u"Absolute"},
        {u"Viewbox", viewbox.c_str()}, {u"ViewportUnits", u"Absolute"}, {u"Viewport", viewport.c_str()},
    };
    // If creating an element failed, hr keeps this loop and the appends below from touching the
    // null brush or fill.
    for (const auto& [name, value] : attributes)
      if (SUCCEEDED(hr)) hr = CXDElementBuilder::Set(brush, name, value);
    if (SUCCEEDED(hr)) hr = CXDElementBuilder::Append(fill, brush);
    if (SUCCEEDED(hr)) hr = CXDElementBuilder::Append(path, fill);
    return hr;
  });
}

// The mirror of the text watermark's check: the settings must be text and must not be in the
// watermark form.
CXDHeaderFooter::CXDHeaderFooter(const CXDDecorationSettings& settings)
    : CXDPageDecoration(settings), m_font(settings) {
  LONG kind = 0;
  HRESULT hr = m_settings.GetKind(&kind);
  if (SUCCEEDED(hr) && (kind != 1 || m_settings.IsWatermark())) hr = E_INVALIDARG;
  if (FAILED(hr)) throw CXDException(hr);
}

HRESULT CXDHeaderFooter::WriteResources(IXpsDocumentConsumer* consumer, IFixedPage* page, CXDPartNameMap* map) {
  return XDWriteDecorationResource(consumer, page, map, &m_font, false, std::addressof(m_fontPart));
}

// Places one upright line at an edge of the page or of its imageable area: background first, then
// underline and strike-out, then the characters. WriteResources must have run before.
HRESULT CXDHeaderFooter::BuildMarkup(float pageWidth, float pageHeight, float areaX, float areaY, float areaWidth,
                                     float areaHeight) {
  if (!m_document || m_fontPart.Length() == 0) return E_PENDING;
  return XDCatchToHResult([&]() -> HRESULT {
    CComBSTR text, fill, background, simulations, emSizeText;
    TEXTMETRICW metrics{};
    LONG width = 0, height = 0, scalingNone = 0, size = 0, opaque = 0, italic = 0, underline = 0, strikeOut = 0;
    LONG placeX = 0, placeY = 0;
    float underPosition = 0, underThickness = 0, strikePosition = 0, strikeSize = 0;
    // GetText can return a partial line together with a failure; the failure ends the build here,
    // so such a line is not drawn.
    HRESULT hr = m_settings.GetText(&text);
    if (SUCCEEDED(hr)) hr = m_settings.IsScalingNone(&scalingNone);
    if (SUCCEEDED(hr)) hr = m_font.GetTextMetrics(&metrics);
    if (SUCCEEDED(hr)) hr = m_font.GetTextExtent(&width, &height);
    if (SUCCEEDED(hr)) hr = m_font.GetLineMetrics(&underPosition, &underThickness, &strikePosition, &strikeSize);
    if (SUCCEEDED(hr)) hr = m_settings.GetFillText(&fill);
    if (SUCCEEDED(hr)) hr = m_settings.GetBackgroundText(&background);
    if (SUCCEEDED(hr)) hr = m_settings.GetStyleSimulations(&simulations);
    if (SUCCEEDED(hr)) hr = m_settings.GetFontSize(&size);
    if (SUCCEEDED(hr)) hr = m_settings.GetEmSizeText(&emSizeText);
    if (SUCCEEDED(hr)) hr = m_settings.IsBackgroundOpaque(&opaque);
    if (SUCCEEDED(hr)) hr = m_settings.IsItalic(&italic);
    if (SUCCEEDED(hr)) hr = m_settings.IsUnderline(&underline);
    if (SUCCEEDED(hr)) hr = m_settings.IsStrikeOut(&strikeOut);
    if (SUCCEEDED(hr)) hr = m_settings.GetPositionX(&placeX);
    if (SUCCEEDED(hr)) hr = m_settings.GetPositionY(&placeY);
    if (FAILED(hr)) return hr;

    // Points to 1/96 inch, rounded to a whole number: 12 points give 16, 10 points give 13. The
    // font's line metrics are in ems and are brought to the same unit by it; an underline position
    // of -0.28125 becomes -4.5 at 16.
    const LONG em = MulDiv(size, 96, 72);
    underPosition *= em, underThickness *= em, strikePosition *= em, strikeSize *= em;
    double w = width;
    // Half an em of room for the slant of the last character. It widens the background and the
    // lines and shifts centred and right-aligned text, but not the spacing of the characters.
    if (italic) w += em / 2;
    // The page when it is scaled, its imageable area when it is not; the
    // centre is always the page's.
    double rx = 0, ry = 0, rw = pageWidth, rh = pageHeight;
    if (scalingNone) rx = areaX, ry = areaY, rw = areaWidth, rh = areaHeight;
    double x = placeX == kPlaceCenter ? (pageWidth - w) * 0.5 : placeX == kPlaceRight ? rx + rw - w : rx;
    // y is the baseline, set so that the box of ascent and descent touches the edge from inside.
    // With ascent 15, descent 4 and a scaled page 1056 high, it is 15 at the top and 1052 at the
    // bottom.
    const double y = placeY == kPlaceTop ? ry + metrics.tmAscent : ry + rh - metrics.tmDescent;

    CXDElementBuilder build(m_document);
    m_front.Release();
    CComPtr<IXMLDOMElement> canvas;
    hr = build.Create(u"Canvas", &canvas);
    if (FAILED(hr)) return hr;
    m_front = canvas;
    // Takes x by reference, so it must be called before the loop below moves x along the line.
    auto rectangle = [&](double top, double bottom, BSTR color) {
      CComPtr<IXMLDOMElement> path;
      HRESULT r = build.Create(u"Path", &path);
      if (SUCCEEDED(r)) r = CXDElementBuilder::Append(canvas, path);
      if (SUCCEEDED(r)) r = CXDElementBuilder::Set(path, u"Data", RectanglePath(x, top, x + w, bottom).c_str());
      if (SUCCEEDED(r)) r = CXDElementBuilder::Set(path, u"Fill", color);
      return r;
    };
    if (opaque) hr = rectangle(y - metrics.tmAscent, y + metrics.tmDescent, background);
    // y grows downwards while the font's positions grow upwards, hence the subtraction: a position
    // of -4.5 puts the underline 4.5 below the baseline, and a positive strike-out position lies
    // above it. The thickness extends downwards from there.
    if (SUCCEEDED(hr) && underline) hr = rectangle(y - underPosition, y - underPosition + underThickness, fill);
    if (SUCCEEDED(hr) && strikeOut) hr = rectangle(y - strikePosition, y - strikePosition + strikeSize, fill);
    if (FAILED(hr)) return hr;

    // One run per character, a surrogate pair being one.
    const std::u16string line(text ? text.m_str : u"", text.Length());
    const std::u16string originY = Decimal2(y);
    size_t index = 0;
    // index counts characters, as GetAdvance expects, while i counts UTF-16 units. For "A", a
    // surrogate pair and "B", i is 0, 1, 3 and index is 0, 1, 2.
    for (size_t i = 0; i < line.size(); ++index) {
      size_t units = line[i] >= 0xD800 && line[i] <= 0xDBFF && i + 1 < line.size() && line[i + 1] >= 0xDC00 &&
                             line[i + 1] <= 0xDFFF
                         ? 2
                         : 1;
      const std::u16string character = line.substr(i, units);
      CComPtr<IXMLDOMElement> glyphs;
      hr = build.Create(u"Glyphs", &glyphs);
      if (SUCCEEDED(hr)) hr = CXDElementBuilder::Append(canvas, glyphs);
      // The escape applies to each character, so a "{" anywhere in the line is written as "{}{".
      const std::u16string originX = Decimal2(x), runText = RunText(character);
      const std::pair<LPCWSTR, LPCWSTR> attributes[] = {
          {u"Fill", fill},           {u"FontUri", m_fontPart},      {u"FontRenderingEmSize", emSizeText},
          {u"StyleSimulations", simulations}, {u"OriginX", originX.c_str()}, {u"OriginY", originY.c_str()},
          {u"UnicodeString", runText.c_str()},
      };
      for (const auto& [name, value] : attributes)
        if (SUCCEEDED(hr)) hr = CXDElementBuilder::Set(glyphs, name, value);
      DWORD glyph = 0;
      // The cluster map "(2:1)" says that two UTF-16 units make one glyph, and the glyph's index
      // follows: "(2:1)1234" for glyph 1234. When the font's map has no entry, the run is written
      // without Indices.
      if (SUCCEEDED(hr) && units == 2 && m_font.FindGlyphIndex(character.data(), 2, &glyph))
        hr = CXDElementBuilder::Set(glyphs, u"Indices", QvFormatStringW(u"(2:1)%u", glyph).c_str());
      LONG advance = 0;
      if (SUCCEEDED(hr)) hr = m_font.GetAdvance(index, &advance);
      if (FAILED(hr)) return hr;
      // The next origin comes from the measured advance, so the spacing follows the measured font
      // and not the widths in the embedded regular face.
      x += advance;
      i += units;
    }
    return S_OK;
  });
}
