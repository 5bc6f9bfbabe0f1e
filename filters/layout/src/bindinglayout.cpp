// Binding offsets and poster tiles.
#include "layout/bindinglayout.h"

#include <algorithm>

void CXDBindingLayout::Reset() {
  m_sides = 0;
  m_recompute = m_capture = 1;
  m_binding = PTBindingSettings();
  m_duplex = PTDuplexSettings();
  m_reference = PTMediaSizeSettings();
  m_offset.Reset();
}

// Only the first media after a Reset becomes the reference; later calls replace just the
// orientation that ComputeOffsets compares with it.
void CXDBindingLayout::SetPageMedia(const PTMediaSizeSettings& media) {
  if (m_capture) {
    m_reference = media;
    m_capture = 0;
  }
  m_orientation = media.orientation;
}

// The offset is prepended, so a point is shifted before it goes through what the matrix already
// holds. A failed computation leaves m_recompute set, and the next call tries again.
HRESULT CXDBindingLayout::GetOffsetMatrix(Gdiplus::Matrix* matrix) {
  if (!matrix) return E_POINTER;
  if (m_recompute) {
    HRESULT hr = ComputeOffsets();
    if (FAILED(hr)) return hr;
    m_recompute = 0;
  }
  return GdiplusStatusToHResult(matrix->Multiply(&m_offset, Gdiplus::MatrixOrderPrepend));
}

// An option or orientation outside the handled values ends with S_OK and the identity set here, so
// such a page gets no shift.
HRESULT CXDBindingLayout::ComputeOffsets() {
  m_offset.Reset();
  if (m_binding.optionControl != 1 || m_binding.gutterControl != 1) return S_OK;
  const float g = MicronsToUnits(m_binding.gutter);
  const LONG r = m_reference.orientation;
  float x = 0, y = 0;
  if (IsBooklet()) {
    // Booklet sides alternate away from the fold.
    const float shift = IsEvenSide() ? -g : g;
    if (r == 0 || r == 2)
      x = shift;
    else if (r == 1 || r == 3)
      y = shift;
    else
      return S_OK;
  } else {
    const LONG c = m_orientation;
    if (c < 0 || c > 3 || r < 0 || r > 3) return S_OK;
    // Directions (+g, 0), (0, -g), (-g, 0), (0, +g); BindLeft 0,
    // BindBottom 1, BindRight 2, BindTop 3.
    LONG k;
    switch (m_binding.option) {
      case kBindLeft: k = 0; break;
      case kBindBottom: k = 1; break;
      case kBindRight: k = 2; break;
      case kBindTop: k = 3; break;
      default: return S_OK;
    }
    static constexpr float kDirections[4][2] = {{1, 0}, {0, -1}, {-1, 0}, {0, 1}};
    // k is the bound edge's direction, turned by the quarter turns between the reference and the
    // current orientation. With BindLeft, c = 0 and r = 1 the sum is -1, whose remainder in C++ is
    // also -1; adding 4 gives direction 3, a shift of (0, +g).
    const LONG direction = (((c - r + k) % 4) + 4) % 4;
    x = kDirections[direction][0] * g;
    y = kDirections[direction][1] * g;
    const LONG duplex = m_duplex.option;
    if (duplex != 0 && !IsEvenSide()) {
      // A back side: the shift turns with the paper when the duplex turns
      // about the bound edge.
      if (duplex < 1 || duplex > 4) return S_OK;
      const bool sideEdge = m_binding.option == kBindLeft || m_binding.option == kBindRight;
      // Binding left on a portrait reference binds the long edge. With c equal to r, a long-edge
      // duplex then turns the front's (+g, 0) into (-g, 0) on the back, while a short-edge duplex
      // keeps it.
      const bool boundShortEdge = sideEdge ? !IsPortraitFamily(r) : IsPortraitFamily(r);
      if (IsShortEdgeDuplex(duplex) == boundShortEdge) {
        x = -x;
        y = -y;
      }
    }
  }
  return GdiplusStatusToHResult(m_offset.Translate(x, y, Gdiplus::MatrixOrderAppend));
}

void CXDPosterLayout::Reset() {
  m_tile.Reset();
  m_tileCounter = 0;
  m_sheets = 0;
  m_dirty = 1;
  m_scale = 1;
  m_columns = m_rows = 1;
  m_order.clear();
}

// Tile indexes run row by row: of 4 sheets, index 2 is column 0, row 1. A count of 0 or less is
// stored but leaves the grid as it was.
void CXDPosterLayout::SetTiles(LONG sheets) {
  m_sheets = sheets;
  if (sheets <= 0) return;
  LONG side = sheets == 4 ? 2 : sheets == 9 ? 3 : sheets == 16 ? 4 : sheets == 25 ? 5 : 1;
  m_columns = m_rows = side;
  m_order.clear();
  for (LONG row = 0; row < m_rows; ++row)
    for (LONG column = 0; column < m_columns; ++column) m_order[column + row * m_columns] = {column, row};
}

HRESULT CXDPosterLayout::SetPageArea(const XDImageableArea& area) {
  const float width = MicronsToUnits(area.extentWidth), height = MicronsToUnits(area.extentHeight);
  // Checked before any member is written, so a refused area leaves the previous tile geometry in
  // force.
  if (!IsPositiveLength(width) || !IsPositiveLength(height)) return E_INVALIDARG;
  m_extentWidth = width;
  m_extentHeight = height;
  m_originX = MicronsToUnits(area.originWidth);
  m_originY = MicronsToUnits(area.originHeight);
  m_scale = std::min((m_rows * m_extentHeight) / m_extentHeight, (m_columns * m_extentWidth) / m_extentWidth);
  m_dirty = 1;
  return S_OK;
}

HRESULT CXDPosterLayout::BuildTileTransform() {
  m_tile.Reset();
  const float s = m_scale, ox = m_originX, oy = m_originY;
  HRESULT hr = GdiplusStatusToHResult(m_tile.Scale(s, s, Gdiplus::MatrixOrderAppend));
  Gdiplus::PointF origin(ox, oy);
  if (SUCCEEDED(hr)) hr = GdiplusStatusToHResult(m_tile.TransformPoints(&origin));
  // Scaled about the imageable origin.
  if (SUCCEEDED(hr)) hr = GdiplusStatusToHResult(m_tile.Translate(ox - origin.X, oy - origin.Y, Gdiplus::MatrixOrderAppend));
  LONG i = 0, j = 0;
  auto at = m_order.find(m_tileCounter);
  if (at != m_order.end()) i = at->second.first, j = at->second.second;
  if (SUCCEEDED(hr))
    hr = GdiplusStatusToHResult(m_tile.Translate(-m_extentWidth * i, -m_extentHeight * j, Gdiplus::MatrixOrderAppend));
  if (FAILED(hr)) return hr;
  // The clip is in page units, before the transform, hence the division by the scale. With s = 2,
  // ox = 10, an extent of 100 and column 1 it runs from 60 to 110; the transform takes 60 to 120 -
  // 10 - 100 = 10 and 110 to 110, exactly the imageable width.
  m_clip[0] = ox + i * m_extentWidth / s;
  m_clip[1] = oy + j * m_extentHeight / s;
  m_clip[2] = ox + (i + 1) * m_extentWidth / s;
  m_clip[3] = oy + (j + 1) * m_extentHeight / s;
  return S_OK;
}

HRESULT CXDPosterLayout::GetTileMatrix(Gdiplus::Matrix* matrix) {
  if (!matrix) return E_POINTER;
  if (m_dirty) {
    HRESULT hr = BuildTileTransform();
    if (FAILED(hr)) return hr;
    m_dirty = 0;
  }
  return GdiplusStatusToHResult(matrix->Multiply(&m_tile, Gdiplus::MatrixOrderPrepend));
}

HRESULT CXDPosterLayout::GetTileClip(Gdiplus::PointF* corner1, Gdiplus::PointF* corner2) {
  if (!corner1 || !corner2) return E_POINTER;
  if (m_dirty) {
    HRESULT hr = BuildTileTransform();
    if (FAILED(hr)) return hr;
    m_dirty = 0;
  }
  *corner1 = Gdiplus::PointF(m_clip[0], m_clip[1]);
  *corner2 = Gdiplus::PointF(m_clip[2], m_clip[3]);
  return S_OK;
}

// The matrix and clip of the current tile must be read before this call, which makes both stale.
// Four sheets give true three times, then false with the counter back at 0.
bool CXDPosterLayout::NextTile() {
  ++m_tileCounter;
  m_dirty = 1;
  if (m_tileCounter < m_sheets) return true;
  m_tileCounter = 0;
  return false;
}
