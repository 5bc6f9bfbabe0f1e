// The layout filter's markup: new sheets and blank pages, the border lines
// that close a sheet, the copy of a page into a cell of a sheet
// (CXDLayoutCellHandler) and a page rewritten in place under a binding
// gutter (CXDLayoutPageHandler).
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "framework/pagetransform.h"
#include "framework/saxwriter.h"
#include "layout/layoutbase.h"

// The namespace of fixed page markup.
inline constexpr char16_t kFixedPageNamespace[] = u"http://schemas.microsoft.com/xps/2005/06";

// The sheet being filled: its part and write stream (open from its creation
// until its end tags are written), whether the outer Canvas is open, and its
// border lines.
struct CXDPendingSheet {
  CComPtr<IFixedPage> part;
  CComPtr<IPrintWriteStream> stream;
  BYTE canvasOpen = 0;
  SheetBorder border;

  bool Pending() const { return part && stream; }
  void Clear() {
    part.Release();
    stream.Release();
    canvasOpen = 0;
    border.Clear();
  }
};

// A new sheet "/LO_NUpPage_<n>.xml" of the size, its header written, the
// outer Canvas of the offset opened when the offset is not the identity; the
// stream stays open for the cells. *counter gives n and is incremented.
HRESULT WriteSheetPage(IXpsDocumentConsumer* writer, const XDImageableArea& size, const Gdiplus::Matrix& offset,
                       CXDPendingSheet* sheet, LONG* counter);
// A blank page "/LO_Empty_<n>.xml" of the size, complete.
HRESULT WriteEmptyPage(IXpsDocumentConsumer* writer, const XDImageableArea& size, IFixedPage** page, LONG* counter);
// The sheet's border lines and end tags; the stream is closed on every path.
HRESULT WriteSheetBorders(IXpsDocumentConsumer* writer, CXDPendingSheet& sheet);
// Links the source page's resources to the target page.
HRESULT CopyPageParts(IFixedPage* source, IFixedPage* target);

// A URI of a page's markup as an absolute part name, resolved against the
// name of the page it is in: "../Resources/a.png" of "/Documents/1/Pages/1.fpage"
// is "/Documents/1/Resources/a.png". Absolute names, URIs with a scheme and
// names that would climb above the root stay as they are.
std::u16string ResolvePageUri(const std::u16string& pageName, std::u16string_view uri);

// What the two page handlers share.
class CXDLayoutHandlerBase : public CXDSaxWriter {
 protected:
  explicit CXDLayoutHandlerBase(IPrintWriteStream* stream) : CXDSaxWriter(stream) {}
  void AppendAttribute(std::u16string_view name, std::u16string_view value);
  // The end of an element: "/>" while its own start tag is still open,
  // else its end tag; no start tag is open afterwards.
  void AppendEndTag(std::u16string_view name);
  // "</Canvas>", after the open start tag's ">".
  void AppendCanvasEnd();

  std::u16string m_lastStarted;  // the name of the element last started
  BYTE m_startTagOpen = 0;
};

// A source page as one Canvas in a cell of a sheet: the page's transform
// and clip, its prefixed namespace declarations, its resources as the
// Canvas's, and its content, with the URIs that name other parts made
// absolute (the sheet lies at the package root).
class CXDLayoutCellHandler : public CXDLayoutHandlerBase {
 public:
  // Throws CXDException(E_PENDING) for a null stream or transform.
  CXDLayoutCellHandler(IPrintWriteStream* stream, CXDPageTransform* transform, const std::u16string& pageName);
  STDMETHODIMP startElement(const WCHAR* uri, int uriLength, const WCHAR* localName, int localLength,
                            const WCHAR* qName, int qLength, ISAXAttributes* attributes) override;
  STDMETHODIMP endElement(const WCHAR* uri, int uriLength, const WCHAR* localName, int localLength,
                          const WCHAR* qName, int qLength) override;

 private:
  // The attribute's value as the sheet needs it.
  std::u16string Resolved(std::u16string_view element, std::u16string_view name, std::u16string_view value) const;

  CXDPageTransform* m_transform;
  std::u16string m_pageName;
};

// A page rewritten in place: its FixedPage element with all its attributes,
// its whole content in one Canvas of the transform, clipped to the page.
class CXDLayoutPageHandler : public CXDLayoutHandlerBase {
 public:
  // Throws CXDException(E_POINTER) for a null stream or transform.
  CXDLayoutPageHandler(IPrintWriteStream* stream, CXDPageTransform* transform);
  STDMETHODIMP startDocument() override { return WriteDeclaration(); }
  STDMETHODIMP startElement(const WCHAR* uri, int uriLength, const WCHAR* localName, int localLength,
                            const WCHAR* qName, int qLength, ISAXAttributes* attributes) override;
  STDMETHODIMP endElement(const WCHAR* uri, int uriLength, const WCHAR* localName, int localLength,
                          const WCHAR* qName, int qLength) override;

 private:
  LONG m_canvasOpen = 0;  // Canvases opened by page elements and not yet closed
  CXDPageTransform* m_transform;
};
