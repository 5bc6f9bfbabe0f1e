// The scaling filter's hooks, the page transform and the page handler.
#include "scaling/scalingfilter.h"

#include <cmath>
#include <string>
#include <string_view>

#include "framework/pagetransform.h"
#include "win32/registry.h"
#include "win32/strings.h"

namespace {

// Where the slack goes, by ScaleOffsetAlignment row: the share of the
// horizontal and of the vertical slack added to the origin.
struct AlignmentShare {
  // A share of 0 leaves the box at the left or top edge, 1 moves it to the right or bottom edge
  // and 0.5 centres it, as y grows downwards.
  float horizontal, vertical;
};
// Indexed directly by the alignment value, so the rows must stay in the order of those values.
constexpr AlignmentShare kAlignmentShares[] = {
    {0.5f, 1}, {0, 1}, {1, 1},        // BottomCenter, BottomLeft, BottomRight
    {0.5f, 0.5f}, {0, 0.5f}, {1, 0.5f},  // Center, LeftCenter, RightCenter
    {0.5f, 0}, {0, 0}, {1, 0},        // TopCenter, TopLeft, TopRight
};

// A box of width bw and height bh scaled to fit an area of aw by ah: the
// scale and the slack left on the axis that does not fill.
struct Fit {
  float scale, horizontalSlack, verticalSlack;
};
// The smaller of the two ratios wins, so the box never sticks out. A box of 400 by 1000 in an area
// of 800 by 1000 has the ratios 2 and 1: the scale is 1, with 400 left over horizontally. Neither
// bw nor bh may be 0; EffectiveOption rules that out before a fit is made.
Fit FitInto(float aw, float ah, float bw, float bh) {
  float sx = aw / bw, sy = ah / bh;
  if (sx <= sy) return {sx, 0, ah - bh * sx};
  return {sy, aw - bw * sy, 0};
}

// Adds to the origin the caller has set. With a horizontal slack of 400, a centred box moves right
// by 200. An alignment outside the table leaves the box at that origin, which is the same as top
// left.
void AddSlack(LONG alignment, const Fit& fit, float* x, float* y) {
  if (alignment < 0 || alignment >= static_cast<LONG>(std::size(kAlignmentShares))) return;
  *x += fit.horizontalSlack * kAlignmentShares[alignment].horizontal;
  *y += fit.verticalSlack * kAlignmentShares[alignment].vertical;
}

const char16_t kLineBreak[] = u"\r\n";

// The caller owns the returned string.
BSTR FormatBstr(const char16_t* format, double value) {
  CXDString s;
  s.Format(format, value);
  return s.AllocBStr();
}

// "x,y,width,height": the first four pieces between commas (a run of
// commas counts as one); a missing piece leaves 0.
void ReadBox(std::u16string_view text, float box[4]) {
  for (int i = 0; i < 4; ++i) box[i] = 0;
  int piece = 0;
  size_t at = 0;
  while (piece < 4 && at < text.size()) {
    size_t comma = text.find(u',', at);
    // For the last piece comma is npos, so the length is far too large and substr cuts it at the
    // end of the text. In "5,,7" the second comma is found at once, nothing is stored, and 7
    // becomes the second value.
    if (comma != at) box[piece++] = static_cast<float>(XDReadMarkupNumber(text.substr(at, comma - at)));
    if (comma == std::u16string_view::npos) break;
    at = comma + 1;
  }
}

// Infinity and NaN would otherwise be printed as words into coordinates and matrices.
bool Finite(const float* values, size_t count) {
  for (size_t i = 0; i < count; ++i)
    if (!std::isfinite(values[i])) return false;
  return true;
}

}  // namespace

// ---- settings and transform ----------------------------------------------------------------

CXDScalingSettings::CXDScalingSettings(const PTScalingSettings& scaling, const PTMediaSizeSettings& media,
                                       const LONG imageable[6])
    : m_scaling(scaling), m_media(media) {
  // Copied, since the caller's array may be a local one, as it is in ApplyPageScaling.
  for (int i = 0; i < 6; ++i) m_imageable[i] = imageable[i];
}

void CXDScalingSettings::MediaSize(float* width, float* height) const {
  *width = Markup(m_media.orientedWidth);
  *height = Markup(m_media.orientedHeight);
}

void CXDScalingSettings::TargetSize(float* width, float* height) const {
  // FitToPaper is the one option that changes the paper; with the others the page comes out in the
  // size of the ticket's own paper.
  const PTMediaSizeSettings& target = m_scaling.mode == kScalingFitToPaper ? m_scaling.fitMediaSize : m_media;
  *width = Markup(target.orientedWidth);
  *height = Markup(target.orientedHeight);
}

// Takes the origin and the extent, values 2 to 5; the full paper size in values 0 and 1 isn't used
// here.
void CXDScalingSettings::ImageableArea(float* x, float* y, float* width, float* height) const {
  *x = Markup(m_imageable[2]);
  *y = Markup(m_imageable[3]);
  *width = Markup(m_imageable[4]);
  *height = Markup(m_imageable[5]);
}

// Has to come before the two box setters, which put in the page size as it is at that moment when
// their box is empty.
void CXDScalingTransform::SetPageSize(float width, float height) {
  m_width = width;
  m_height = height;
}

namespace {
// A box of four zeros is the whole page.
void StoreBox(float target[4], const float* box, float width, float height) {
  // All four values must be 0. A box such as 0,0,0,50 is kept as given, and EffectiveOption then
  // gives up the fit because of its zero width.
  bool empty = box[0] == 0 && box[1] == 0 && box[2] == 0 && box[3] == 0;
  const float page[4] = {0, 0, width, height};
  for (int i = 0; i < 4; ++i) target[i] = empty ? page[i] : box[i];
}
}  // namespace

HRESULT CXDScalingTransform::SetBleedBox(const float* box) {
  if (!box) return E_POINTER;
  StoreBox(m_bleed, box, m_width, m_height);
  return S_OK;
}

HRESULT CXDScalingTransform::SetContentBox(const float* box) {
  if (!box) return E_POINTER;
  StoreBox(m_content, box, m_width, m_height);
  return S_OK;
}

// The ticket's microns decide the digits: a Letter width of 215900 / 264.58 is written as
// "816.01", not "816.00". The caller frees the string.
HRESULT CXDScalingTransform::GetTargetWidthText(BSTR* text) const {
  if (!text) return E_POINTER;
  float w = 0, h = 0;
  m_settings.TargetSize(&w, &h);
  return XDCatchToHResult([&]() -> HRESULT {
    *text = FormatBstr(u"%.2f", w);
    return S_OK;
  });
}

HRESULT CXDScalingTransform::GetTargetHeightText(BSTR* text) const {
  if (!text) return E_POINTER;
  float w = 0, h = 0;
  m_settings.TargetSize(&w, &h);
  return XDCatchToHResult([&]() -> HRESULT {
    *text = FormatBstr(u"%.2f", h);
    return S_OK;
  });
}

// BuildCanvas and CloseCanvas both ask here, so they agree on whether there is an outer Canvas; a
// check made in just one of them would leave the tags unbalanced.
LONG CXDScalingTransform::EffectiveOption() const {
  const LONG option = m_settings.Option();
  // The area a size is fitted into and the size divided by.
  float ix, iy, aw, ah, bw = m_width, bh = m_height;
  m_settings.ImageableArea(&ix, &iy, &aw, &ah);
  switch (option) {
    // These two divide by nothing, so no size can rule them out.
    case kScalingNone:
    case kScalingCustomSquare: return option;
    // Here the divisor is the ticket's paper and not the page's size from the markup, just as in
    // BuildCanvas.
    case kScalingFitToPaper: m_settings.MediaSize(&bw, &bh); break;
    case kScalingFitBleedToImageable: bw = m_bleed[2], bh = m_bleed[3]; break;
    case kScalingFitContentToImageable: bw = m_content[2], bh = m_content[3]; break;
    case kScalingFitMediaToImageable: break;
    // Fits to the whole paper, so the target size takes the place of the imageable area.
    case kScalingFitMediaToMedia: m_settings.TargetSize(&aw, &ah); break;
    default: return kScalingNone;
  }
  if (bw == 0 || bh == 0) return kScalingNone;
  const float scales[2] = {aw / bw, ah / bh};
  return Finite(scales, 2) ? option : kScalingNone;
}

// Needs the page size and both boxes to be set. On failure the text stays null; on success the
// caller frees it.
HRESULT CXDScalingTransform::BuildCanvas(BSTR* text) const {
  if (!text) return E_POINTER;
  *text = nullptr;
  // Markup may not carry what the page's numbers cannot express.
  const float size[2] = {m_width, m_height};
  if (!Finite(size, 2) || !Finite(m_bleed, 4) || !Finite(m_content, 4)) return E_INVALIDARG;
  const LONG option = EffectiveOption();
  const LONG alignment = m_settings.Alignment();
  float ix, iy, iw, ih;
  m_settings.ImageableArea(&ix, &iy, &iw, &ih);
  return XDCatchToHResult([&]() -> HRESULT {
    CXDString markup;
    // The outer Canvas fits the bleed or the content box into the imageable area.
    if (option == kScalingFitBleedToImageable || option == kScalingFitContentToImageable) {
      // The fit takes two steps. The inner Canvas first moves the box's corner to 0,0, then the
      // outer one scales and places it. With a box at 10,10 of 400 by 500 and an imageable area at
      // 16,16 of 800 by 1000, the scale is 2 and the point 10,10 goes to 0,0 and then to 16,16.
      const float* box = option == kScalingFitBleedToImageable ? m_bleed : m_content;
      Fit fit = FitInto(iw, ih, box[2], box[3]);
      float x = ix, y = iy;
      AddSlack(alignment, fit, &x, &y);
      Gdiplus::Matrix outer;
      Gdiplus::Status status = outer.Scale(fit.scale, fit.scale, Gdiplus::MatrixOrderAppend);
      // Appended after the scale, so the offset is in paper units and isn't scaled itself.
      if (status == Gdiplus::Ok) status = outer.Translate(x, y, Gdiplus::MatrixOrderAppend);
      if (status != Gdiplus::Ok) return GdiplusStatusToHResult(status);
      CComBSTR matrix;
      HRESULT hr = FormatScalingMatrix(outer, &matrix);
      if (FAILED(hr)) return hr;
      markup.Append(u"<Canvas RenderTransform=\"");
      markup.Append(matrix);
      markup.Append(u"\">");
    }
    // The inner Canvas scales and moves the page's content.
    float sx = 1, sy = 1, tx = 0, ty = 0;
    switch (option) {
      case kScalingFitToPaper: {
        float mw, mh;
        m_settings.MediaSize(&mw, &mh);
        // Shrinks the page's own paper to the imageable area of the new one by the smaller ratio.
        // The alignment plays no part here: the result starts at the imageable origin.
        sx = sy = iw / mw <= ih / mh ? iw / mw : ih / mh;
        tx = ix, ty = iy;
        break;
      }
      case kScalingCustomSquare:
        // The scale is a percentage, so 50 gives 0.5; the offsets come from microns.
        sx = sy = m_settings.Scale();
        tx = m_settings.OffsetX(), ty = m_settings.OffsetY();
        break;
      // Moves only; the scale of this fit is in the outer Canvas.
      case kScalingFitBleedToImageable: tx = -m_bleed[0], ty = -m_bleed[1]; break;
      case kScalingFitContentToImageable: tx = -m_content[0], ty = -m_content[1]; break;
      case kScalingFitMediaToImageable: {
        Fit fit = FitInto(iw, ih, m_width, m_height);
        sx = sy = fit.scale;
        tx = ix, ty = iy;
        AddSlack(alignment, fit, &tx, &ty);
        break;
      }
      case kScalingFitMediaToMedia: {
        float tw, th;
        m_settings.TargetSize(&tw, &th);
        Fit fit = FitInto(tw, th, m_width, m_height);
        sx = sy = fit.scale;
        // Unlike the fits to the imageable area, this one starts from 0,0, the corner of the
        // paper.
        AddSlack(alignment, fit, &tx, &ty);
        break;
      }
      // For None the matrix stays the identity, but the Canvas is still written because it carries
      // the clip.
      default: break;
    }
    Gdiplus::Matrix inner;
    inner.Scale(sx, sy, Gdiplus::MatrixOrderAppend);  // statuses of the inner matrix are not reported
    inner.Translate(tx, ty, Gdiplus::MatrixOrderAppend);
    CComBSTR matrix;
    HRESULT hr = FormatScalingMatrix(inner, &matrix);
    if (FAILED(hr)) return hr;
    const float* c = m_content;
    CXDString clip;
    // The clip is subject to the Canvas's own RenderTransform, so it is given in the page's
    // unscaled coordinates. A content box of 0,0,816,1056 gives "M 0.00,0.00 L 816.00,0.00
    // 816.00,1056.00 0.00,1056.00 z".
    clip.Format(u"M %.2f,%.2f L %.2f,%.2f %.2f,%.2f %.2f,%.2f z", c[0], c[1], c[0] + c[2], c[1], c[0] + c[2],
                c[1] + c[3], c[0], c[1] + c[3]);
    markup.Append(u"<Canvas RenderTransform=\"");
    markup.Append(matrix);
    markup.Append(u"\" Clip=\"");
    markup.Append(clip.GetString());
    markup.Append(u"\">");
    *text = markup.AllocBStr();
    return S_OK;
  });
}

// Must see the same settings, page size and boxes as BuildCanvas did, since the number of end tags
// is worked out again from them.
HRESULT CXDScalingTransform::CloseCanvas(BSTR* text) const {
  if (!text) return E_POINTER;
  const LONG option = EffectiveOption();
  const bool outer = option == kScalingFitBleedToImageable || option == kScalingFitContentToImageable;
  return XDCatchToHResult([&]() -> HRESULT {
    CXDString end(u"</Canvas>");
    end.Append(kLineBreak);
    if (outer) {
      end.Append(u"</Canvas>");
      end.Append(kLineBreak);
    }
    *text = end.AllocBStr();
    return S_OK;
  });
}

// ---- page handler --------------------------------------------------------------------------

CXDScalingPageHandler::CXDScalingPageHandler(IPrintWriteStream* stream, CXDScalingTransform* transform)
    : CXDSaxWriter(stream), m_transform(transform) {
  // A constructor can't return an HRESULT, so the caller has to create the handler where
  // exceptions are caught.
  if (!stream || !transform) throw CXDException(E_POINTER);
}

namespace {
// Used for start and end tags alike, so that the renamed element closes under its new name.
std::u16string_view ElementName(const WCHAR* qName, int qLength) {
  std::u16string_view name(qName, static_cast<size_t>(qLength));
  // The page's resources become those of the wrapping Canvas.
  return name == u"FixedPage.Resources" ? std::u16string_view(u"Canvas.Resources") : name;
}
}  // namespace

// A start tag is left without its ">" until the next event shows whether the element is empty. The
// outermost page is the exception: its tag is closed at once and the Canvas tags follow it.
STDMETHODIMP CXDScalingPageHandler::startElement(const WCHAR*, int, const WCHAR*, int, const WCHAR* qName,
                                                 int qLength, ISAXAttributes* attributes) {
  if (!qName) return E_POINTER;
  return XDCatchToHResult([&]() -> HRESULT {
    std::u16string_view name = ElementName(qName, qLength);
    HRESULT hr = BeginText();
    if (FAILED(hr)) return hr;
    // The previous element turns out to have a child, so its start tag is closed now.
    if (m_startTagOpen) {
      Append(u">", 1);
      Append(kLineBreak, 2);
    }
    m_lastStarted.assign(name);
    Append(u"<", 1);
    Append(name.data(), name.size());
    m_startTagOpen = 1;
    const bool fixedPage = StartsOutermostPage(name);
    double width = 0, height = 0;
    float bleed[4] = {}, content[4] = {};
    bool hasBleed = false, hasContent = false;
    int count = 0;
    if (attributes && SUCCEEDED(attributes->getLength(&count))) {
      for (int i = 0; i < count; ++i) {
        std::u16string_view attribute, value;
        // An attribute that can't be read is left out and the page goes on.
        if (!XDReadAttribute(attributes, i, &attribute, &value)) continue;
        // Stays empty unless the attribute is the page's width or height; below, that decides
        // between the new size and the value as it was.
        CComBSTR target;
        if (fixedPage && attribute == u"Width") {
          width = XDReadMarkupNumber(value);
          hr = m_transform->GetTargetWidthText(&target);
        } else if (fixedPage && attribute == u"Height") {
          height = XDReadMarkupNumber(value);
          hr = m_transform->GetTargetHeightText(&target);
        } else if (fixedPage && (attribute == u"BleedBox" || attribute == u"ContentBox")) {
          bool bleedBox = attribute == u"BleedBox";
          // Kept until all attributes have been read, because Width and Height may come after the
          // boxes and the transform needs them first.
          ReadBox(value, bleedBox ? bleed : content);
          (bleedBox ? hasBleed : hasContent) = true;
          continue;  // the page gets neither box
        }
        if (FAILED(hr)) return hr;
        Append(u" ", 1);
        Append(attribute.data(), attribute.size());
        Append(u"=\"", 2);
        if (target && SysStringLen(target) > 0)
          Append(target, SysStringLen(target));
        else
          AppendEscaped(value.data(), value.size());
        Append(u"\"", 1);
      }
    }
    if (!fixedPage) return S_OK;
    // A fixed page has a positive width and height.
    if (!(width > 0) || !(height > 0) || !std::isfinite(width) || !std::isfinite(height)) return E_INVALIDARG;
    const float w = static_cast<float>(width), h = static_cast<float>(height);
    const float page[4] = {0, 0, w, h};
    // The transform works with the size the page had in its markup, although the tag just written
    // already carries the target size.
    m_transform->SetPageSize(w, h);
    hr = m_transform->SetBleedBox(hasBleed ? bleed : page);
    if (SUCCEEDED(hr)) hr = m_transform->SetContentBox(hasContent ? content : page);
    CComBSTR canvas;
    if (SUCCEEDED(hr)) hr = m_transform->BuildCanvas(&canvas);
    if (FAILED(hr)) return hr;
    Append(u">", 1);
    Append(canvas, SysStringLen(canvas));
    // The ">" is already out. With the flag still set, the first child would write a second one
    // after the Canvas tag.
    m_startTagOpen = 0;
    return S_OK;
  });
}

// Three endings are possible: the outermost page closes its Canvas elements first, an element with
// nothing inside ends as "/>", and the others get an end tag.
STDMETHODIMP CXDScalingPageHandler::endElement(const WCHAR*, int, const WCHAR*, int, const WCHAR* qName,
                                               int qLength) {
  if (!qName) return E_POINTER;
  return XDCatchToHResult([&]() -> HRESULT {
    std::u16string_view name = ElementName(qName, qLength);
    HRESULT hr = BeginText();
    if (FAILED(hr)) return hr;
    if (EndsOutermostPage(name)) {
      CComBSTR end;
      hr = m_transform->CloseCanvas(&end);
      if (FAILED(hr)) return hr;
      Append(end, SysStringLen(end));
      Append(u"</FixedPage>", 12);
    } else if (m_startTagOpen && name == m_lastStarted) {
      Append(u"/>", 2);
    } else {
      Append(u"</", 2);
      Append(name.data(), name.size());
      Append(u">", 1);
    }
    Append(kLineBreak, 2);
    // Once a child has ended, its parent can't be empty. In a Canvas that holds an empty Canvas
    // the inner one ends with "/>", and the cleared flag makes the outer one write its end tag
    // although the names are equal.
    m_startTagOpen = 0;
    return S_OK;
  });
}

// ---- filter --------------------------------------------------------------------------------

HRESULT CXDScalingFilter::WritePrintTicketDom(IXMLDOMDocument2* ticket, LPCWSTR infix, IPartPrintTicket** part) {
  return WritePrintTicketPart(m_writer, ticket, infix, part);
}

// Changes the ticket it is given, so callers pass a copy. A null transform means that just the
// ticket matters, and then no capabilities are asked for.
HRESULT CXDScalingFilter::ApplyPageScaling(IXMLDOMDocument2* ticket, std::unique_ptr<CXDScalingTransform>* transform,
                                           BOOL* changed) {
  if (!changed) return E_POINTER;
  if (transform) transform->reset();
  return XDCatchToHResult([&]() -> HRESULT {
    CXDPrintTicket accessor(m_makerNamespace, ticket);
    PTScalingSettings scaling;
    PTMediaSizeSettings media;
    HRESULT hr = accessor.GetPageScaling(&scaling);
    if (SUCCEEDED(hr)) hr = accessor.GetPageMediaSize(&media);
    if (FAILED(hr)) return hr;
    hr = S_OK;
    if (scaling.mode == kScalingFitToPaper) {
      // The page prints on the fit-to paper, turned as the page is.
      scaling.fitMediaSize.orientation = media.orientation;
      // Has to follow the change of orientation and come before the size is written to the ticket
      // and copied into the settings.
      scaling.fitMediaSize.ComputeImageableArea();
      hr = accessor.SetPageMediaSize(&scaling.fitMediaSize);
    }
    if (transform && SUCCEEDED(hr)) {
      CComPtr<IXMLDOMDocument2> capabilities;
      LONG imageable[6] = {};
      // Asked for after the fit-to size went into the ticket, so for FitToPaper the imageable area
      // is that of the paper the page will print on.
      hr = TicketManager().GetPrintCapabilities(ticket, &capabilities);
      if (SUCCEEDED(hr)) hr = TicketManager().GetImageableSize(capabilities, imageable);
      if (SUCCEEDED(hr)) {
        transform->reset(new (std::nothrow) CXDScalingTransform(CXDScalingSettings(scaling, media, imageable)));
        if (!*transform) hr = E_OUTOFMEMORY;
      }
    }
    // Whatever happened, the ticket now says that the scaling is done.
    PTScalingSettings done;
    // The transform has its own copy of the scaling read above, so marking the ticket doesn't
    // change what is done to the page.
    accessor.SetPageScaling(&done);
    *changed = TRUE;
    return hr;
  });
}

// A failure on the way leaves the part with the ticket it had. A document without a ticket of its
// own gets none here, since it inherits the job's.
template <class Part>
void CXDScalingFilter::MarkPartScaled(Part* part, DWORD scope, LPCWSTR infix) {
  XDCatchToHResult([&]() -> HRESULT {
    IXMLDOMDocument2* merged = nullptr;
    HRESULT hr = TicketManager().GetMergedTicket(scope, &merged);
    if (FAILED(hr)) return hr;
    if (!TicketManager().HasPartTicket(scope)) {
      // A job without a ticket of its own that still asks for scaling (the
      // user's ticket does) is marked too, or every later stage would scale
      // its pages again.
      if (scope != kScopeJob) return S_OK;
      PTScalingSettings scaling;
      if (FAILED(CXDPrintTicket(m_makerNamespace, merged).GetPageScaling(&scaling)) || scaling.mode == kScalingNone)
        return S_OK;
    }
    CComPtr<IXMLDOMDocument2> copy;
    BOOL changed = FALSE;
    CComPtr<IPartPrintTicket> ticket;
    hr = CXDPrintTicketManager::CloneDom(merged, &copy);
    // No transform is asked for: jobs and documents have no content to scale.
    if (SUCCEEDED(hr)) hr = ApplyPageScaling(copy, nullptr, &changed);
    if (SUCCEEDED(hr)) hr = WritePrintTicketDom(copy, infix, &ticket);
    if (SUCCEEDED(hr)) hr = part->SetPrintTicket(ticket);
    return hr;
  });
}

// The ticket is read first, because the merged ticket is made from it, and the part is sent last,
// because its new ticket must be attached by then.
HRESULT CXDScalingFilter::ProcessFixedDocumentSequence(IFixedDocumentSequence* sequence) {
  if (!sequence) return E_POINTER;
  HRESULT hr = TicketManager().SetSequenceTicket(sequence);
  if (FAILED(hr)) return hr;
  MarkPartScaled(sequence, kScopeJob, u"SC_JOB");  // the part goes on whatever happened
  return m_writer->SendFixedDocumentSequence(sequence);
}

HRESULT CXDScalingFilter::ProcessFixedDocument(IFixedDocument* document) {
  if (!document) return E_POINTER;
  HRESULT hr = TicketManager().SetDocumentTicket(document);
  if (FAILED(hr)) return hr;
  MarkPartScaled(document, kScopeDocument, u"SC_DOC");
  return m_writer->SendFixedDocument(document);
}

HRESULT CXDScalingFilter::ScalePageTicket(IXMLDOMDocument2* ticket) {
  // The pointer alone wouldn't show that the document was edited, or that printer data was
  // changed, since the last page. The kept reference also stops another document from getting the
  // same address.
  const uint64_t stamp = QvDomDocumentStamp(ticket), registry = QvRegistryGeneration();
  if (m_scaled.settings && m_scaled.ticket.p == ticket && m_scaled.stamp == stamp && m_scaled.registry == registry)
    return S_OK;
  // Emptied before the work starts: if a step below fails, the next page finds no settings and
  // starts afresh instead of using those of another ticket.
  m_scaled = ScaledTicket();
  // The ticket may be the document's or another page's too: it is changed
  // in a copy.
  CComPtr<IXMLDOMDocument2> copy;
  std::unique_ptr<CXDScalingTransform> transform;
  BOOL changed = FALSE;
  HRESULT hr = CXDPrintTicketManager::CloneDom(ticket, &copy);
  if (SUCCEEDED(hr)) hr = ApplyPageScaling(copy, &transform, &changed);
  if (FAILED(hr)) return hr;
  return XDCatchToHResult([&]() -> HRESULT {
    ScaledTicket scaled;
    // The changed ticket is turned into bytes once, and the pages that share it write their parts
    // from these.
    if (changed) {
      CComPtr<IStream> stream;
      HRESULT r = copy->QueryInterface(IID_IStream, reinterpret_cast<void**>(&stream));
      if (FAILED(r)) return r;
      char piece[0x4000];
      for (;;) {
        ULONG got = 0;
        r = stream->Read(piece, sizeof piece, &got);
        if (FAILED(r)) return r;
        if (got == 0) break;
        scaled.bytes.append(piece, got > sizeof piece ? sizeof piece : got);
      }
    }
    // Just the settings are kept; page size and boxes differ from page to page and belong to a
    // transform of its own.
    scaled.settings = std::make_unique<CXDScalingSettings>(transform->Settings());
    scaled.changed = changed;
    scaled.ticket = ticket;
    scaled.stamp = stamp;
    scaled.registry = registry;
    // Filled on the side and moved in at the end, so that an error halfway leaves the cache empty
    // and not half filled.
    m_scaled = std::move(scaled);
    return S_OK;
  });
}

HRESULT CXDScalingFilter::ProcessFixedPage(IFixedPage* page) {
  if (!page) return E_POINTER;
  HRESULT hr = XDCatchToHResult([&]() -> HRESULT {
    HRESULT r = TicketManager().SetPageTicket(page);
    IXMLDOMDocument2* ticket = nullptr;
    if (SUCCEEDED(r)) r = TicketManager().GetMergedTicket(kScopePage, &ticket);
    if (SUCCEEDED(r)) r = ScalePageTicket(ticket);
    if (r == E_NOT_FOUND) r = HRESULT_FROM_WIN32(ERROR_NOT_SUPPORTED);
    if (FAILED(r)) return r;
    // A new transform for this page from the shared settings. The handler borrows it, so it must
    // live until the handler is released.
    auto transform = std::make_unique<CXDScalingTransform>(*m_scaled.settings);
    const BOOL changed = m_scaled.changed;

    CComPtr<IPrintWriteStream> out;
    r = page->GetWriteStream(&out);
    if (FAILED(r)) return r;
    CXDScalingPageHandler* handler = nullptr;
    // Caught here and not by the outer call, so that the stream is closed below even when the
    // handler can't be made.
    r = XDCatchToHResult([&]() -> HRESULT {
      handler = new CXDScalingPageHandler(out, transform.get());
      return S_OK;
    });
    if (SUCCEEDED(r)) {
      r = ParseFixedPage(page, handler);
      handler->Release();  // flushes the rest of the markup
    }
    // Comes after the handler's release, which still writes to the stream, and is reached after a
    // failed parse as well.
    out->Close();
    if (FAILED(r)) return r;
    XDMarkSpoolPart(page);

    // A page without its own ticket gets no new one; it inherits from the document or the job,
    // whose tickets were marked as scaled before.
    if (changed && TicketManager().HasPartTicket(kScopePage)) {
      CComPtr<IPartPrintTicket> part;
      r = WritePrintTicketBytes(m_writer, m_scaled.bytes, u"SC", &part);
      if (SUCCEEDED(r)) r = page->SetPrintTicket(part);
    }
    return r;
  });
  // A page that failed isn't sent on; the error goes back to the caller instead.
  return FAILED(hr) ? hr : m_writer->SendFixedPage(page);
}
