// The mirror filter's page hook and page handler.
#include "mirror/mirrorfilter.h"

#include <cmath>
#include <string>
#include <string_view>

#include "printschema/accessors.h"
#include "win32/strings.h"

// A left-to-right flip followed by a 180 degree turn is a top-to-bottom flip, which is why reverse
// changes mode 1 into mode 2 instead of adding to it. The conditions exclude each other, so their
// order is free. kMirrorImageHeight matches none of them and gives 0 with reverse on or off.
HRESULT CXDMirrorSettings::ComputeMode(LONG* mode) const {
  if (!mode) return E_POINTER;
  *mode = 0;
  if (m_reverse == kReverseOff && m_mirror == kMirrorImageWidth) *mode = 1;
  if (m_reverse == kReverseOn && m_mirror == kMirrorImageWidth) *mode = 2;
  if (m_reverse == kReverseOn && m_mirror == kMirrorNone) *mode = 3;
  return S_OK;
}

CXDMirrorPageHandler::CXDMirrorPageHandler(IPrintWriteStream* stream, LONG mode) : CXDSaxWriter(stream), m_mode(mode) {
  if (!stream) throw CXDException(E_POINTER);
}

// The six numbers map x to a*x + dx and y to d*y + dy. The offset brings the flipped page back
// over itself: with width 816 in mode 1, x = 0 lands on 816 and x = 816 on 0.
HRESULT FormatMirrorMatrix(const CXDMirrorPageHandler& handler, double width, double height, CXDString* text) {
  if (!text) return E_POINTER;
  // A page size that is no number would give markup no reader accepts.
  if (!std::isfinite(width) || !std::isfinite(height)) return E_INVALIDARG;
  return XDCatchToHResult([&]() -> HRESULT {
    switch (handler.Mode()) {
      case 1: text->Format(u"\"-1,0,0,1,%f,0\"", width); break;
      case 2: text->Format(u"\"1,0,0,-1,0,%f\"", height); break;
      case 3: text->Format(u"\"-1,0,0,-1,%f,%f\"", width, height); break;
      default: text->Format(u"\"1,0,0,1,0,0\""); break;
    }
    return S_OK;
  });
}

STDMETHODIMP CXDMirrorPageHandler::startElement(const WCHAR*, int, const WCHAR*, int, const WCHAR* qName, int qLength,
                                                ISAXAttributes* attributes) {
  if (!qName) return E_POINTER;
  return XDCatchToHResult([&]() -> HRESULT {
    std::u16string_view name(qName, static_cast<size_t>(qLength));
    // The page's resources become the wrapping Canvas's, when there is one.
    if (name == u"FixedPage.Resources" && m_canvasOpen) name = u"Canvas.Resources";
    // Kept after the renaming, because endElement compares it with a name it has renamed the same
    // way. It is a copy since the reader's text need not outlive the event.
    m_lastStarted.assign(name);
    // The tag is built straight in the buffer, one flush check for the event.
    HRESULT hr = BeginText();
    if (FAILED(hr)) return hr;
    // The parent's start tag stays without its ">" until a child arrives, so that an element
    // without children can still end in "/>".
    if (m_startTagOpen) Append(u">", 1);
    Append(u"<", 1);
    Append(name.data(), name.size());
    m_startTagOpen = 1;
    bool fixedPage = name == u"FixedPage";
    double width = 0, height = 0;
    AppendAttributes(attributes, fixedPage ? &width : nullptr, fixedPage ? &height : nullptr);
    if (fixedPage && StartsOutermostPage(name)) {
      // The page's tag must be complete before the Canvas begins. Clearing the flag also makes an
      // empty page close with a full end tag.
      Append(u">", 1);
      m_startTagOpen = 0;
      CXDString matrix;
      // On failure m_canvasOpen stays 0, so the resources keep their name and no Canvas end tag is
      // written later.
      if (SUCCEEDED(FormatMirrorMatrix(*this, width, height, &matrix))) {
        static constexpr std::u16string_view kCanvas = u"<Canvas RenderTransform=";
        Append(kCanvas.data(), kCanvas.size());
        Append(matrix.GetString(), CXDString::StrLen(matrix.GetString()));
        Append(u">", 1);
        m_canvasOpen = 1;
      }
    }
    return S_OK;
  });
}

STDMETHODIMP CXDMirrorPageHandler::endElement(const WCHAR*, int, const WCHAR*, int, const WCHAR* qName, int qLength) {
  if (!qName) return E_POINTER;
  return XDCatchToHResult([&]() -> HRESULT {
    std::u16string_view name(qName, static_cast<size_t>(qLength));
    if (name == u"FixedPage.Resources" && m_canvasOpen) name = u"Canvas.Resources";
    HRESULT hr = BeginText();
    if (FAILED(hr)) return hr;
    // The Canvas has to close before the page that encloses it. The end tags of nested pages leave
    // it open.
    if (EndsOutermostPage(name) && m_canvasOpen) {
      if (m_startTagOpen) Append(u">", 1);
      m_startTagOpen = 0;
      static constexpr std::u16string_view kEnd = u"</Canvas>";
      Append(kEnd.data(), kEnd.size());
      m_canvasOpen = 0;
    }
    AppendEndTag(name, m_startTagOpen && name == m_lastStarted, m_startTagOpen);
    m_startTagOpen = 0;
    return S_OK;
  });
}

HRESULT CXDMirrorFilter::ReadMirrorSettings(IXMLDOMDocument2* ticket, PTMirrorSettings* settings) {
  // PageMirrorImage and the maker's PageReverseImage; a ticket without them
  // leaves the start values (no mirror, reverse off).
  CXDPrintTicket accessor(m_makerNamespace, ticket);
  return accessor.GetMirrorImage(settings);
}

HRESULT CXDMirrorFilter::ProcessFixedPage(IFixedPage* page) {
  if (!page) return E_POINTER;
  return XDCatchToHResult([&]() -> HRESULT {
    HRESULT hr = TicketManager().SetPageTicket(page);
    IXMLDOMDocument2* ticket = nullptr;
    if (SUCCEEDED(hr)) hr = TicketManager().GetMergedTicket(kScopePage, &ticket);
    if (hr == E_NOT_FOUND) return m_writer->SendFixedPage(page);  // no ticket: the page as it is
    if (FAILED(hr)) return hr;
    // Equal tickets share one document, so comparing pointers is enough to reuse the mode. The
    // reference held in m_modeTicket keeps that address from being taken by another document. A
    // null ticket is read again each time.
    if (!ticket || ticket != m_modeTicket.p) {
      PTMirrorSettings settings;
      ReadMirrorSettings(ticket, &settings);  // its result is not consulted
      m_mode = 0;
      CXDMirrorSettings(static_cast<LONG>(settings.mirror), static_cast<LONG>(settings.reverse)).ComputeMode(&m_mode);
      // Set after the read, so an exception there leaves the old ticket paired with its old mode.
      m_modeTicket = ticket;
    }
    LONG mode = m_mode;
    if (mode == 0) return m_writer->SendFixedPage(page);

    // The same page object is sent on once its markup is rewritten; if the rewrite fails, the
    // error is returned and the page is not sent.
    hr = RewriteFixedPage(page, [&](IPrintWriteStream* out) { return new CXDMirrorPageHandler(out, mode); });
    return FAILED(hr) ? hr : m_writer->SendFixedPage(page);
  });
}
