// Sheet markup and the two page handlers.
#include "layout/sheetmarkup.h"

#include <cmath>
#include <string_view>

namespace {

// The start of every sheet and blank page.
void AppendHeader(CXDString& text, const XDImageableArea& size, float* width, float* height) {
  *width = MicronsToUnits(size.sizeWidth);
  *height = MicronsToUnits(size.sizeHeight);
  // The root element is left open here: WriteEmptyPage closes it at once, WriteSheetBorders at the
  // end of a sheet. Width and height go back to the caller so that a clip can use the same
  // numbers.
  CXDString header;
  header.Format(u"<?xml version=\"1.0\" encoding=\"utf-8\"?><FixedPage Width=\"%.2f\" Height=\"%.2f\" "
                u"xml:lang=\"en-US\" xmlns=\"%s\">",
                *width, *height, kFixedPageNamespace);
  text.EnsureBuffer().Append(header);
}

// The next part number: the counter's value, which then moves on.
LONG TakeNumber(LONG* counter) {
  LONG n = *counter;
  *counter = static_cast<LONG>(static_cast<uint32_t>(n) + 1);
  return n;
}

// "FixedPage.Resources" of a page becomes the Canvas's resources.
std::u16string_view CanvasName(std::u16string_view name) {
  // A property element has to carry the name of the element that holds it, and in both handlers
  // the page's content ends up inside a Canvas.
  return name == u"FixedPage.Resources" ? std::u16string_view(u"Canvas.Resources") : name;
}

// Each attribute's qualified name and value: a name that cannot be read ends
// the walk with its HRESULT, an attribute whose value cannot be read is left
// out.
template <class F>
HRESULT ForEachAttribute(ISAXAttributes* attributes, F&& f) {
  int count = 0;
  // A missing list or an unreadable count is treated as an element without attributes.
  if (!attributes || FAILED(attributes->getLength(&count))) return S_OK;
  for (int i = 0; i < count; ++i) {
    const WCHAR *name = nullptr, *value = nullptr;
    int nameLength = 0, valueLength = 0;
    HRESULT hr = attributes->getQName(i, &name, &nameLength);
    if (FAILED(hr)) return hr;
    if (!name || FAILED(attributes->getValue(i, &value, &valueLength)) || !value) continue;
    // The views point into the parser's own buffers and are not null-terminated by promise, so f
    // has to use or copy them before it returns.
    f(std::u16string_view(name, static_cast<size_t>(nameLength)),
      std::u16string_view(value, static_cast<size_t>(valueLength)));
  }
  return S_OK;
}

std::u16string_view LocalName(std::u16string_view name) {
  // The part after the last colon: "x:ResourceDictionary" gives "ResourceDictionary", and a name
  // without a prefix comes back whole.
  size_t colon = name.rfind(u':');
  return colon == std::u16string_view::npos ? name : name.substr(colon + 1);
}

}  // namespace

// Opens a new sheet and leaves its stream open for the pages placed on it; WriteSheetBorders later
// writes the end tags and closes it. The previous part and stream are released first, so an early
// failure cannot leave the old sheet looking current.
HRESULT WriteSheetPage(IXpsDocumentConsumer* writer, const XDImageableArea& size, const Gdiplus::Matrix& offset,
                       CXDPendingSheet* sheet, LONG* counter) {
  if (!sheet || !counter) return E_POINTER;
  sheet->part.Release();
  sheet->stream.Release();
  sheet->canvasOpen = 0;
  if (!writer) return E_PENDING;
  return XDCatchToHResult([&]() -> HRESULT {
    CXDString name;
    name.Format(u"/LO_NUpPage_%d.xml", TakeNumber(counter));
    HRESULT hr = writer->GetNewEmptyPart(name, IID_IFixedPage, reinterpret_cast<void**>(&sheet->part), &sheet->stream);
    if (FAILED(hr)) return hr;
    XDMarkSpoolPart(sheet->part);
    CXDString text;
    float width = 0, height = 0;
    AppendHeader(text, size, &width, &height);
    Gdiplus::REAL m[6];
    // An identity offset needs no Canvas. When one is written, canvasOpen records it, because the
    // end of the sheet must then close two elements instead of one.
    if (!offset.IsIdentity() && offset.GetElements(m) == Gdiplus::Ok) {
      // The whole sheet shifted by the binding gutter, clipped to the sheet.
      CXDString canvas;
      canvas.Format(u"<Canvas RenderTransform=\"%.2f,%.2f,%.2f,%.2f,%.2f,%.2f\" "
                    u"Clip=\"M 0,0 L %.2f,0 L %.2f,%.2f L 0, %.2f Z\">",
                    m[0], m[1], m[2], m[3], m[4], m[5], width, width, height, height);
      text.Append(canvas);
      sheet->canvasOpen = 1;
    }
    return WriteUtf8Text(text, sheet->stream);
  });
}

// Writes a complete page in one go, with the root opened and closed and nothing between. The
// output is cleared first and set after the write has succeeded, and the caller then owns the
// reference.
HRESULT WriteEmptyPage(IXpsDocumentConsumer* writer, const XDImageableArea& size, IFixedPage** page, LONG* counter) {
  if (!page || !counter) return E_POINTER;
  *page = nullptr;
  if (!writer) return E_PENDING;
  return XDCatchToHResult([&]() -> HRESULT {
    CXDString name;
    name.Format(u"/LO_Empty_%d.xml", TakeNumber(counter));
    CComPtr<IFixedPage> made;
    CComPtr<IPrintWriteStream> stream;
    HRESULT hr = writer->GetNewEmptyPart(name, IID_IFixedPage, reinterpret_cast<void**>(&made), &stream);
    if (FAILED(hr)) return hr;
    XDMarkSpoolPart(made);
    CXDString text;
    float width = 0, height = 0;
    AppendHeader(text, size, &width, &height);
    text.Append(u"</FixedPage>");
    hr = WriteUtf8Text(text, stream);
    // The stream is closed before the result is looked at, so a failed write does not leave it
    // open.
    stream->Close();
    if (FAILED(hr)) return hr;
    *page = made.Detach();
    return S_OK;
  });
}

// Finishes a sheet that WriteSheetPage began. The border comes after the pages' markup, so it is
// drawn on top of them. A sheet without a stream has nothing to finish and gives S_OK.
HRESULT WriteSheetBorders(IXpsDocumentConsumer* writer, CXDPendingSheet& sheet) {
  if (!writer) return E_POINTER;
  if (!sheet.stream) return S_OK;
  HRESULT hr = XDCatchToHResult([&]() -> HRESULT {
    CXDString text;
    text.EnsureBuffer();
    const SheetBorder& b = sheet.border;
    if (b.Active()) {
      CXDString piece;
      // Style 1 is a solid line; another style uses the dash length for both the dash and the gap.
      if (b.style == 1)
        piece.Format(u"<Path Stroke=\"#000000\" StrokeThickness=\"%.2f\" ", b.thickness);
      else
        piece.Format(u"<Path Stroke=\"#000000\" StrokeDashArray=\"%.2f %.2f\" StrokeThickness=\"%.2f\" ", b.dash,
                     b.dash, b.thickness);
      text.Append(piece).Append(u"Data=\"");
      for (const auto& h : b.horizontal) {
        // One Path carries all the lines as separate figures. A line from x 20 to 780 at y 550
        // becomes "M 20.00,550.00 H 780.00 ".
        piece.Format(u"M %.2f,%.2f H %.2f ", h.x1, h.y, h.x2);
        text.Append(piece);
      }
      for (const auto& v : b.vertical) {
        piece.Format(u"M %.2f,%.2f V %.2f ", v.x, v.y1, v.y2);
        text.Append(piece);
      }
      text.Append(u"\" />");
    }
    // The Canvas lies inside the page, so its end tag comes first.
    text.Append(sheet.canvasOpen ? u"</Canvas></FixedPage>" : u"</FixedPage>");
    return WriteUtf8Text(text, sheet.stream);
  });
  // This stands outside the guarded block, so the stream is closed even when building or writing
  // the text failed, and the first error is still returned.
  sheet.stream->Close();
  return hr;
}

// Markup moved to another page still refers to its resources, so the source page's parts are
// attached to the target too. The first failure ends the loop, and the parts attached before it
// stay.
HRESULT CopyPageParts(IFixedPage* source, IFixedPage* target) {
  if (!source || !target) return E_POINTER;
  CComPtr<IXpsPartIterator> it;
  HRESULT hr = source->GetXpsPartIterator(&it);
  if (FAILED(hr)) return hr;
  it->Reset();
  while (SUCCEEDED(hr) && !it->IsDone()) {
    CComBSTR uri;
    CComPtr<IUnknown> part;
    hr = it->Current(&uri, &part);
    if (SUCCEEDED(hr)) hr = target->SetPagePart(part);
    it->Next();
  }
  return hr;
}

// Makes a reference relative to the page absolute, since the markup moves to a part with another
// path. With the page "/Documents/1/Pages/1.fpage", "../Resources/a.png" becomes
// "/Documents/1/Resources/a.png". A reference that cannot be resolved is returned as it came.
std::u16string ResolvePageUri(const std::u16string& pageName, std::u16string_view uri) {
  std::u16string kept(uri);
  if (uri.empty() || uri[0] == u'/') return kept;
  // A query or fragment is set aside and added back at the end, so slashes and dots inside it are
  // not taken for path segments.
  size_t end = uri.find_first_of(u"?#");
  std::u16string_view path = uri.substr(0, end), rest = end == std::u16string_view::npos ? u"" : uri.substr(end);
  size_t colon = path.find(u':');
  if (colon != std::u16string_view::npos && path.find(u'/') > colon) return kept;  // a scheme
  std::vector<std::u16string_view> segments;
  std::u16string_view base(pageName);
  size_t slash = base.rfind(u'/');
  // The page's own name is cut off and its folder is the base; a page name without a slash counts
  // as lying in the root.
  base = slash == std::u16string_view::npos ? u"" : base.substr(0, slash);
  auto add = [&](std::u16string_view text) {
    while (!text.empty()) {
      size_t next = text.find(u'/');
      std::u16string_view segment = text.substr(0, next);
      text = next == std::u16string_view::npos ? u"" : text.substr(next + 1);
      // Empty and "." segments add nothing, so "a//b" and "a/./b" both give "/a/b".
      if (segment.empty() || segment == u".") continue;
      if (segment == u"..") {
        // A ".." above the root has no meaning here; it ends the walk, and the caller gets the
        // original reference.
        if (segments.empty()) return false;
        segments.pop_back();
      } else {
        segments.push_back(segment);
      }
    }
    return true;
  };
  if (!add(base) || !add(path)) return kept;
  std::u16string resolved;
  for (std::u16string_view segment : segments) resolved.append(u"/").append(segment);
  if (resolved.empty()) return kept;
  return resolved.append(rest);
}

// ---- the handlers ------------------------------------------------------------------------

// name="value", the value escaped.
void CXDLayoutHandlerBase::AppendAttribute(std::u16string_view name, std::u16string_view value) {
  Append(u" ", 1);
  Append(name.data(), name.size());
  Append(u"=\"", 2);
  AppendEscaped(value.data(), value.size());
  Append(u"\"", 1);
}

void CXDLayoutHandlerBase::AppendCanvasEnd() {
  // A start tag may still lack its ">", and it must be completed before another tag is written.
  if (m_startTagOpen) Append(u">", 1);
  m_startTagOpen = 0;
  static constexpr std::u16string_view kEnd = u"</Canvas>";
  Append(kEnd.data(), kEnd.size());
}

void CXDLayoutHandlerBase::AppendEndTag(std::u16string_view name) {
  // Start tags are written without their ">", so an element that ends straight away can become
  // "<Path/>". Once a child has started, its startElement has closed the parent's tag, and the
  // full end tag is written.
  if (m_startTagOpen && name == m_lastStarted) {
    Append(u"/>", 2);
  } else {
    if (m_startTagOpen) Append(u">", 1);
    Append(u"</", 2);
    Append(name.data(), name.size());
    Append(u">", 1);
  }
  m_startTagOpen = 0;
}

CXDLayoutCellHandler::CXDLayoutCellHandler(IPrintWriteStream* stream, CXDPageTransform* transform,
                                           const std::u16string& pageName)
    : CXDLayoutHandlerBase(stream), m_transform(transform), m_pageName(pageName) {
  // Without a stream or transform no handler is made; the exception has to be caught where it is
  // constructed.
  if (!stream || !transform) throw CXDException(E_PENDING);
}

std::u16string CXDLayoutCellHandler::Resolved(std::u16string_view element, std::u16string_view name,
                                              std::u16string_view value) const {
  static constexpr std::u16string_view kConverted = u"{ColorConvertedBitmap ", kContext = u"ContextColor ";
  // The element is compared without its prefix, so a prefixed ResourceDictionary matches too,
  // while the attribute name has to match exactly.
  if (name == u"FontUri" || (name == u"Source" && LocalName(element) == u"ResourceDictionary"))
    return ResolvePageUri(m_pageName, value);
  if (name == u"ImageSource") {
    // The prefix has matched by the time back() is called, so the value is not empty there.
    if (value.substr(0, kConverted.size()) == kConverted && value.back() == u'}') {
      // "{ColorConvertedBitmap image profile}"
      std::u16string_view inner = value.substr(kConverted.size(), value.size() - kConverted.size() - 1);
      // The image and its profile are two references with a blank between them, and each is
      // resolved on its own. Without a blank there is just the image.
      size_t blank = inner.find(u' ');
      std::u16string out(kConverted);
      out += ResolvePageUri(m_pageName, inner.substr(0, blank));
      if (blank != std::u16string_view::npos) out.append(u" ").append(ResolvePageUri(m_pageName, inner.substr(blank + 1)));
      return out.append(u"}");
    }
    return ResolvePageUri(m_pageName, value);
  }
  // This form is recognised by its value, whatever the attribute is called. The profile alone is a
  // reference; the colour numbers after the blank are copied unchanged.
  if (value.substr(0, kContext.size()) == kContext) {
    // "ContextColor profile a,c1,c2,..."
    std::u16string_view rest = value.substr(kContext.size());
    size_t blank = rest.find(u' ');
    std::u16string out(kContext);
    out += ResolvePageUri(m_pageName, rest.substr(0, blank));
    if (blank != std::u16string_view::npos) out += rest.substr(blank);
    return out;
  }
  return std::u16string(value);
}

// Several pages can share a sheet that has its own FixedPage root, so each page's root becomes a
// Canvas with the transform and clip of its place. Other elements are copied with their references
// resolved.
STDMETHODIMP CXDLayoutCellHandler::startElement(const WCHAR*, int, const WCHAR*, int, const WCHAR* qName, int qLength,
                                                ISAXAttributes* attributes) {
  if (!qName) return E_POINTER;
  return XDCatchToHResult([&]() -> HRESULT {
    const std::u16string_view original(qName, static_cast<size_t>(qLength));
    const bool page = original == u"FixedPage";
    const std::u16string_view name = CanvasName(original);
    // The page's own Canvas: its transform and clip first, so that a failure
    // writes nothing of the element.
    CComBSTR transform, clip;
    if (page) {
      HRESULT hr = m_transform->GetTransformString(&transform);
      if (SUCCEEDED(hr)) hr = m_transform->GetClipString(&clip);
      if (FAILED(hr)) return hr;
    }
    HRESULT hr = BeginText();
    if (FAILED(hr)) return hr;
    if (m_startTagOpen) Append(u">", 1);
    // For a page the flag stays 0, since its ">" is written at the end of this call; for other
    // elements it is set again below.
    m_startTagOpen = 0;
    m_lastStarted.assign(name);
    if (page) {
      static constexpr std::u16string_view kCanvas = u"<Canvas RenderTransform=\"", kClip = u"\" Clip=\"";
      Append(kCanvas.data(), kCanvas.size());
      Append(transform, transform.Length());
      Append(kClip.data(), kClip.size());
      Append(clip, clip.Length());
      Append(u"\"", 1);
    } else {
      Append(u"<", 1);
      Append(name.data(), name.size());
      m_startTagOpen = 1;
    }
    hr = ForEachAttribute(attributes, [&](std::u16string_view attribute, std::u16string_view text) {
      // The page keeps only its prefixed namespace declarations.
      if (page && attribute.substr(0, 6) != u"xmlns:") return;
      std::u16string value = page ? std::u16string(text) : Resolved(name, attribute, text);
      AppendAttribute(attribute, value);
    });
    if (FAILED(hr)) return hr;
    if (page) Append(u">", 1);
    return S_OK;
  });
}

STDMETHODIMP CXDLayoutCellHandler::endElement(const WCHAR*, int, const WCHAR*, int, const WCHAR* qName, int qLength) {
  if (!qName) return E_POINTER;
  return XDCatchToHResult([&]() -> HRESULT {
    const std::u16string_view original(qName, static_cast<size_t>(qLength));
    const std::u16string_view name = CanvasName(original);
    HRESULT hr = BeginText();
    if (FAILED(hr)) return hr;
    // The page was started as a Canvas and so must end as one. An empty page gives a start and an
    // end tag, not the short form, because its start tag is already complete.
    if (original == u"FixedPage")
      AppendCanvasEnd();
    else
      AppendEndTag(name);
    return S_OK;
  });
}

// ---- the page handler ---------------------------------------------------------------------

CXDLayoutPageHandler::CXDLayoutPageHandler(IPrintWriteStream* stream, CXDPageTransform* transform)
    : CXDLayoutHandlerBase(stream), m_transform(transform) {
  if (!stream || !transform) throw CXDException(E_POINTER);
}

// Here the page stays the root with its attributes, and one Canvas with the transform is put
// around its content. References are copied unresolved, unlike in the cell handler.
STDMETHODIMP CXDLayoutPageHandler::startElement(const WCHAR*, int, const WCHAR*, int, const WCHAR* qName, int qLength,
                                                ISAXAttributes* attributes) {
  if (!qName) return E_POINTER;
  return XDCatchToHResult([&]() -> HRESULT {
    const std::u16string_view original(qName, static_cast<size_t>(qLength));
    const bool page = original == u"FixedPage";
    const std::u16string_view name = CanvasName(original);
    HRESULT hr = BeginText();
    if (FAILED(hr)) return hr;
    if (m_startTagOpen) Append(u">", 1);
    m_lastStarted.assign(name);
    Append(u"<", 1);
    Append(name.data(), name.size());
    m_startTagOpen = 1;
    float width = 0, height = 0;
    hr = ForEachAttribute(attributes, [&](std::u16string_view attribute, std::u16string_view value) {
      // The size is parsed for the Canvas clip alone; the attribute itself is written with its
      // original text. A missing Width or Height counts as 0.
      if (page && attribute == u"Width") width = static_cast<float>(XDReadMarkupNumber(value));
      if (page && attribute == u"Height") height = static_cast<float>(XDReadMarkupNumber(value));
      AppendAttribute(attribute, value);
    });
    if (FAILED(hr)) return hr;
    if (page) {
      // The page's start tag must be complete before the Canvas can open inside it.
      Append(u">", 1);
      m_startTagOpen = 0;
      CComBSTR transform;
      hr = m_transform->GetTransformString(&transform);
      // A page size that is no number gives a clip no reader accepts.
      if (SUCCEEDED(hr) && (!std::isfinite(width) || !std::isfinite(height))) hr = E_INVALIDARG;
      if (FAILED(hr)) return hr;
      CXDString canvas;
      canvas.Format(u"<Canvas RenderTransform=\"%s\" Clip=\"M 0,0 L %.2f,0 L %.2f,%.2f L 0, %.2f Z\">",
                    static_cast<LPCWSTR>(transform), width, width, height, height);
      Append(canvas.GetString(), CXDString::StrLen(canvas.GetString()));
      // Counts the Canvases opened here so that endElement closes one for each page element that
      // got one.
      ++m_canvasOpen;
    }
    return S_OK;
  });
}

STDMETHODIMP CXDLayoutPageHandler::endElement(const WCHAR*, int, const WCHAR*, int, const WCHAR* qName, int qLength) {
  if (!qName) return E_POINTER;
  return XDCatchToHResult([&]() -> HRESULT {
    const std::u16string_view original(qName, static_cast<size_t>(qLength));
    const std::u16string_view name = CanvasName(original);
    HRESULT hr = BeginText();
    if (FAILED(hr)) return hr;
    if (original == u"FixedPage" && m_canvasOpen > 0) {
      // The Canvas is closed before the page that holds it. This also clears the open-tag flag, so
      // AppendEndTag below writes the full "</FixedPage>" and not "/>".
      AppendCanvasEnd();
      --m_canvasOpen;  // a page element inside another closes its own
    }
    AppendEndTag(name);
    return S_OK;
  });
}
