// N-up and booklet sheet geometry.
#include "layout/nuplayout.h"

#include <algorithm>

// The six values are copied out after the call has succeeded, so a failure leaves the caller's
// area unchanged.
HRESULT ReadImageableArea(CXDPrintTicketManager& manager, IXMLDOMDocument2* capabilities, XDImageableArea* area) {
  if (!area) return E_POINTER;
  LONG values[6] = {};
  HRESULT hr = manager.GetImageableSize(capabilities, values);
  if (FAILED(hr)) return hr;
  area->sizeWidth = values[0];
  area->sizeHeight = values[1];
  area->originWidth = values[2];
  area->originHeight = values[3];
  area->extentWidth = values[4];
  area->extentHeight = values[5];
  return hr;
}

CXDNUpLayout::CXDNUpLayout(LPCWSTR makerNamespace) : m_namespace(makerNamespace) { Reset(); }

// Both dirty flags start set, so the first page computes the sheet and the first cell builds its
// transform. The rotation option is cleared too, and the caller has to set it again.
void CXDNUpLayout::Reset() {
  m_cellCounter = 0;
  m_cell.Reset();
  m_nup = PTNUpSettings();
  m_booklet = PTNUpSettings();
  m_order.clear();
  m_documentHeld = 0;
  m_rotationOption = m_reversalDiffers = m_rotate = 0;
  m_cellDirty = m_sheetDirty = 1;
  m_pagePortrait = 1;
  m_sheetMedia = PTMediaSizeSettings();
  m_scale = 1;
  m_sheetArea = XDImageableArea();
}

// Mode 0 switches the booklet on with two pages to a sheet, the default cell order and no border.
// Another mode changes the scope alone and leaves the other fields as they were.
void CXDNUpLayout::SetBooklet(LONG mode) {
  m_booklet.scope = mode;
  if (mode == 0) {
    m_booklet.pagesPerSheet = 2;
    m_booklet.direction = m_booklet.borderLine = m_booklet.sheetOrientation = 0;
  }
}

// With N-up at scope 0 the first call returns false and the later ones true until Reset, so the
// first document goes through and the following ones are held. At another scope the answer is
// false and nothing is recorded.
bool CXDNUpLayout::HoldDocument() {
  if (m_nup.scope != 0) return false;
  if (m_documentHeld) return true;
  m_documentHeld = 1;
  return false;
}

// The media is written into the ticket itself before the capabilities are asked for, so the ticket
// stays changed afterwards, even when the query fails. The area is assigned on success alone,
// which lets callers fill in a fallback beforehand.
bool CXDNUpLayout::QueryImageableArea(const PTMediaSizeSettings& media, IXMLDOMDocument2* ticket,
                                      CXDPrintTicketManager* manager, XDImageableArea* area) {
  if (!ticket || !manager) return false;
  XDImageableArea read;
  HRESULT hr = XDCatchToHResult([&]() -> HRESULT {
    HRESULT r = CXDPrintTicket(m_namespace, ticket).SetPageMediaSize(&media);
    CComPtr<IXMLDOMDocument2> capabilities;
    if (SUCCEEDED(r)) r = manager->GetPrintCapabilities(ticket, &capabilities);
    if (SUCCEEDED(r)) r = ReadImageableArea(*manager, capabilities, &read);
    return r;
  });
  if (FAILED(hr)) return false;
  *area = read;
  return true;
}

// Probes the page's media in portrait for p1 and p2, then in landscape for p3 and p4, each pair
// being width and height. A failed probe leaves its pair at the caller's fallback.
void CXDNUpLayout::QuerySourceSizes(const PTMediaSizeSettings& pageMedia, IXMLDOMDocument2* ticket,
                                    CXDPrintTicketManager* manager, float* p1, float* p2, float* p3, float* p4) {
  PTMediaSizeSettings media(pageMedia);
  XDImageableArea area;
  media.orientation = kOrientationPortrait;
  media.ComputeImageableArea();
  if (QueryImageableArea(media, ticket, manager, &area)) {
    *p1 = MicronsToUnits(area.sizeWidth);
    *p2 = MicronsToUnits(area.sizeHeight);
  }
  media.orientation = kOrientationLandscape;
  media.ComputeImageableArea();
  if (QueryImageableArea(media, ticket, manager, &area)) {
    *p3 = MicronsToUnits(area.sizeWidth);
    *p4 = MicronsToUnits(area.sizeHeight);
  }
  // Both probes wrote their own orientation into the ticket, so the page's media is put back.
  if (ticket) XDCatchToHResult([&] { return CXDPrintTicket(m_namespace, ticket).SetPageMediaSize(&pageMedia); });
}

namespace {

// The grid of pages per sheet that is not a two-cell sheet.
void GridOf(LONG pagesPerSheet, LONG* columns, LONG* rows) {
  // These grids are square: 9 pages give 3 columns and 3 rows, and 1 page gives a single cell.
  LONG side = pagesPerSheet == 4 ? 2 : pagesPerSheet == 9 ? 3 : pagesPerSheet == 16 ? 4 : pagesPerSheet == 25 ? 5 : 1;
  *columns = *rows = side;
}

// The same family turned: portrait 1 and 3 become 0 and 2, and back.
LONG TurnedOrientation(LONG orientation) {
  switch (orientation) {
    case kOrientationPortrait: return kOrientationLandscape;
    case kOrientationReversePortrait: return kOrientationReverseLandscape;
    case kOrientationLandscape: return kOrientationPortrait;
    default: return kOrientationReversePortrait;
  }
}

}  // namespace

// Works out the sheet from the page that opens it. Everything is computed in locals and stored at
// the end, so a failure leaves the previous sheet untouched and the dirty flag set, and the next
// call tries again.
HRESULT CXDNUpLayout::ComputeSheet(const PTMediaSizeSettings& pageMedia, const XDImageableArea& pageArea,
                                   const PTMirrorSettings& pageMirror, IXMLDOMDocument2* ticket,
                                   CXDPrintTicketManager* manager) {
  if (!m_sheetDirty) return S_OK;
  return XDCatchToHResult([&]() -> HRESULT {
    const bool portrait = IsPortraitFamily(pageMedia.orientation);
    PTMediaSizeSettings sheetMedia(pageMedia);
    XDImageableArea sheetArea = pageArea;
    // These are the fallbacks for the probes: p1 by p2 is the upright size and p3 by p4 the same
    // size on its side. A landscape page of 1100 by 800 gives p1 = 800, p2 = 1100, p3 = 1100 and
    // p4 = 800.
    float p1 = MicronsToUnits(portrait ? pageMedia.mediaWidth : pageMedia.mediaHeight);
    float p2 = MicronsToUnits(portrait ? pageMedia.mediaHeight : pageMedia.mediaWidth);
    float p3 = p2, p4 = p1;
    QuerySourceSizes(pageMedia, ticket, manager, &p1, &p2, &p3, &p4);

    LONG columns = 1, rows = 1;
    if (TwoCellSheet()) {
      // The sheet turns to the other family and holds two cells side by side.
      sheetMedia.orientation = TurnedOrientation(pageMedia.orientation);
      sheetMedia.ComputeImageableArea();
      // A portrait page gets a landscape sheet with its two cells in a row, a landscape page a
      // portrait sheet with its cells one above the other.
      columns = portrait ? 2 : 1;
      rows = portrait ? 1 : 2;
      if (!QueryImageableArea(sheetMedia, ticket, manager, &sheetArea)) {
        // Without an answer for the turned media, the page's own area is used with width and
        // height exchanged in each pair.
        sheetArea = XDImageableArea{pageArea.sizeHeight,  pageArea.sizeWidth,   pageArea.originHeight,
                                    pageArea.originWidth, pageArea.extentHeight, pageArea.extentWidth};
      }
    } else {
      GridOf(m_nup.pagesPerSheet, &columns, &rows);
    }

    const float W = MicronsToUnits(sheetArea.sizeWidth), H = MicronsToUnits(sheetArea.sizeHeight);
    const float c = MicronsToUnits(sheetArea.originWidth), d = MicronsToUnits(sheetArea.originHeight);
    const float e = MicronsToUnits(sheetArea.extentWidth), f = MicronsToUnits(sheetArea.extentHeight);
    // Every divisor below is one of these (or a sum of positive multiples).
    for (float v : {W, H, e, f, p1, p2, p3, p4})
      if (!IsPositiveLength(v)) return E_INVALIDARG;

    // A cell is a whole sheet scaled down, so that the margins of the outer cells fall outside the
    // imageable area. With W = 800, e = 760 and two columns, across is 1560, a cell is 389.74 wide
    // and offsetX is 9.74. Both cells together measure 779.49, which is e plus offsetX on either
    // side. With one column, across equals e and the cell is the full width W.
    const float across = (columns - 1) * W + e, down = (rows - 1) * H + f;
    const float cellWidth = e * W / across, cellHeight = f * H / down;
    const float offsetX = e * (W - e) / (2 * across), offsetY = f * (H - f) / (2 * down);

    float ratios[4];
    const bool sheetPortrait = IsPortraitFamily(sheetMedia.orientation);
    // The first branch has upright cells: an upright page is measured as it stands (p1, p2) and a
    // landscape one turned (p4 across, p3 down). The second branch does the same for cells lying
    // on their side.
    if (TwoCellSheet() != sheetPortrait) {
      // Two cells on a landscape sheet, or more on a portrait one.
      ratios[0] = cellWidth / p1, ratios[1] = cellHeight / p2, ratios[2] = cellWidth / p4, ratios[3] = cellHeight / p3;
    } else {
      ratios[0] = cellWidth / p3, ratios[1] = cellHeight / p4, ratios[2] = cellWidth / p2, ratios[3] = cellHeight / p1;
    }
    // The smallest ratio is used, so pages of either orientation fit their cells at one common
    // scale.
    const float scale = std::min(std::min(ratios[0], ratios[1]), std::min(ratios[2], ratios[3]));

    SheetBorder border;
    border.Clear();
    if (m_nup.borderLine != 0 && !IsBooklet()) {
      // Lines run between cells and not around them, so a grid of n rows gets n - 1. In the
      // two-column example, with c = 20, the vertical line falls at 20 - 9.74 + 389.74 = 400, the
      // middle of the sheet.
      for (LONG k = 1; k < rows; ++k) border.horizontal.push_back({c, d - offsetY + k * cellHeight, c + e});
      for (LONG k = 1; k < columns; ++k) border.vertical.push_back({c - offsetX + k * cellWidth, d, d + f});
      border.thickness = 0.302366f;
      border.dash = 6.387482f;
      border.style = m_nup.borderLine;
    }

    // The sheet is accepted: it is kept for this page and the ones that follow.
    m_sheetDirty = 0;
    m_sheetMedia = sheetMedia;
    m_sheetArea = sheetArea;
    m_sheetMirror = pageMirror;
    m_columns = columns;
    m_rows = rows;
    // OrderCells reads m_columns and m_rows, so they are stored first.
    OrderCells();
    m_cellWidth = cellWidth, m_cellHeight = cellHeight;
    m_offsetX = offsetX, m_offsetY = offsetY;
    m_originX = c, m_originY = d;
    m_scale = scale;
    m_border = std::move(border);
    // A cell transform built for the previous sheet no longer holds for this origin and scale.
    m_cellDirty = 1;
    return S_OK;
  });
}

void CXDNUpLayout::OrderCells() {
  m_order.clear();
  // The map goes from a page's index on the sheet to its column and row. On a 2 by 2 grid,
  // direction 1 puts index 1 at column 0, row 1, so it fills downwards first, while direction 2
  // puts index 0 at column 1, row 0, and fills leftwards.
  const LONG direction = IsBooklet() ? m_booklet.direction : m_nup.direction;
  for (LONG j = 0; j < m_rows; ++j)
    for (LONG i = 0; i < m_columns; ++i) {
      LONG k;
      switch (direction) {
        case 1: k = j + i * m_rows; break;                         // BottomRight
        case 2: k = (j + 1) * m_columns - i - 1; break;            // LeftBottom
        case 3: k = j + (m_columns - i - 1) * m_rows; break;       // BottomLeft
        default: k = i + j * m_columns; break;                     // RightBottom
      }
      m_order[k] = {i, j};
    }
}

// An index outside the grid leaves both outputs alone; BuildCellTransform starts them at 0 and so
// falls back to the first cell.
bool CXDNUpLayout::CellOf(LONG index, LONG* column, LONG* row) const {
  auto at = m_order.find(index);
  if (at == m_order.end()) return false;
  *column = at->second.first;
  *row = at->second.second;
  return true;
}

// Compares the page with the stored sheet, so ComputeSheet must have run before. It does not mark
// the cell dirty and must therefore come before GetCellTransform builds this cell.
void CXDNUpLayout::SetPageOrientation(LONG orientation, LONG width, LONG height) {
  m_rotate = 0;
  m_pagePortrait = IsPortraitFamily(orientation) ? 1 : 0;
  const LONG sheet = m_sheetMedia.orientation;
  const bool sameFamily = (m_pagePortrait != 0) == IsPortraitFamily(sheet);
  // A later page of the other family than the sheet's first is turned.
  m_rotate = (TwoCellSheet() ? sameFamily : !sameFamily) ? 1 : 0;
  auto upright = [](LONG o) { return o == 0 || o == 1; };
  auto reversed = [](LONG o) { return o == 2 || o == 3; };
  m_reversalDiffers = (upright(sheet) && reversed(orientation)) || (reversed(sheet) && upright(orientation)) ? 1 : 0;
  m_pageWidth = MicronsToUnits(width);
  m_pageHeight = MicronsToUnits(height);
}

HRESULT CXDNUpLayout::BuildCellTransform() {
  m_cell.Reset();
  HRESULT hr = S_OK;
  if (m_rotate) {
    // Each condition below flips the sign, so two of them together cancel out. The rotation option
    // has no effect on sheets of one or two pages.
    float angle = m_pagePortrait ? 90.0f : -90.0f;
    if (m_reversalDiffers) angle = -angle;
    if (m_rotationOption && m_nup.pagesPerSheet > 2) angle = -angle;
    hr = GdiplusStatusToHResult(m_cell.Rotate(angle, Gdiplus::MatrixOrderAppend));
  } else if (m_reversalDiffers) {
    hr = GdiplusStatusToHResult(m_cell.Rotate(180.0f, Gdiplus::MatrixOrderAppend));
  }
  if (SUCCEEDED(hr)) hr = GdiplusStatusToHResult(m_cell.Scale(m_scale, m_scale, Gdiplus::MatrixOrderAppend));
  // Rotation and scaling are about the origin and move the page away, so its centre is followed
  // through them and then shifted to the cell's centre. An 800 by 1000 page has its centre at
  // (400, 500); 90 degrees takes it to (-500, 400) and a scale of 0.5 to (-250, 200).
  Gdiplus::PointF centre(m_pageWidth / 2, m_pageHeight / 2);
  if (SUCCEEDED(hr)) hr = GdiplusStatusToHResult(m_cell.TransformPoints(&centre));
  LONG i = 0, j = 0;
  CellOf(m_cellCounter, &i, &j);
  const float x = m_originX - m_offsetX + i * m_cellWidth + m_cellWidth / 2;
  const float y = m_originY - m_offsetY + j * m_cellHeight + m_cellHeight / 2;
  if (SUCCEEDED(hr)) hr = GdiplusStatusToHResult(m_cell.Translate(x - centre.X, y - centre.Y, Gdiplus::MatrixOrderAppend));
  return hr;
}

// The transform is built once for each cell and reused until NextCell or a new sheet marks it
// dirty; after a failed build it stays dirty.
HRESULT CXDNUpLayout::GetCellTransform(Gdiplus::Matrix* matrix) {
  if (!matrix) return E_POINTER;
  if (m_cellDirty) {
    HRESULT hr = BuildCellTransform();
    if (FAILED(hr)) return hr;
    m_cellDirty = 0;
  }
  // Prepending makes the cell transform act first and whatever the caller's matrix already holds
  // act after it.
  return GdiplusStatusToHResult(matrix->Multiply(&m_cell, Gdiplus::MatrixOrderPrepend));
}

// False means the sheet is full and the counter is back at its first cell. At four pages to a
// sheet, three calls return true and the fourth false; at one page every call returns false.
bool CXDNUpLayout::NextCell() {
  ++m_cellCounter;
  m_cellDirty = 1;
  if (m_cellCounter < m_nup.pagesPerSheet) return true;
  m_cellCounter = 0;
  return false;
}

void CXDNUpLayout::GetSheet(PTMediaSizeSettings* media, XDImageableArea* area, PTMirrorSettings* mirror) const {
  if (media) *media = m_sheetMedia;
  if (area) *area = m_sheetArea;
  if (mirror) *mirror = m_sheetMirror;
}

void CXDNUpLayout::GetBorder(SheetBorder* border) const {
  if (border && m_nup.borderLine != 0) *border = m_border;
}
