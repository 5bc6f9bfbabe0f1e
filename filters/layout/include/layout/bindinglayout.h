// The binding gutter (the offset of each printed side away from the bound
// edge, by the page's and the reference side's orientation and the side of
// the paper), the count of printed sides, and poster tiles (one page spread
// over 2 x 2 to 5 x 5 sheets at the enlarged scale).
#pragma once

#include <map>
#include <utility>

#include "layout/layoutbase.h"

class CXDBindingLayout : public CXDLayoutSetting {
 public:
  CXDBindingLayout() { Reset(); }

  HRESULT Accept(CXDLayoutStage& stage) override { return stage.VisitBinding(*this); }
  bool IsActive() const override { return m_binding.scope != -1 || m_duplex.scope != -1; }

  // At every document sequence.
  void Reset();
  void Apply(const PTDuplexSettings& duplex, const PTBindingSettings& binding) {
    m_duplex = duplex;
    m_binding = binding;
  }
  const PTBindingSettings& Binding() const { return m_binding; }
  const PTDuplexSettings& Duplex() const { return m_duplex; }
  // The media of the side being placed; the first since the reset is the
  // reference.
  void SetPageMedia(const PTMediaSizeSettings& media);
  // matrix := matrix preceded by the offset of the side to print next.
  HRESULT GetOffsetMatrix(Gdiplus::Matrix* matrix);
  void CountSide() {
    ++m_sides;
    m_recompute = 1;
  }
  bool IsTwoSided() const { return m_duplex.option != 0; }
  bool IsEvenSide() const { return m_sides % 2 == 0; }
  bool IsBooklet() const { return IsBookletBinding(m_binding.option); }
  LONG Sides() const { return m_sides; }

 private:
  HRESULT ComputeOffsets();

  PTBindingSettings m_binding;
  PTDuplexSettings m_duplex;
  BYTE m_recompute = 1;
  BYTE m_capture = 1;
  LONG m_sides = 0;
  LONG m_orientation = kOrientationPortrait;  // the current side's
  PTMediaSizeSettings m_reference;
  Gdiplus::Matrix m_offset;
};

class CXDPosterLayout : public CXDLayoutSetting {
 public:
  CXDPosterLayout() { Reset(); }

  HRESULT Accept(CXDLayoutStage& stage) override { return stage.VisitPoster(*this); }
  bool IsActive() const override { return m_sheets != 0; }

  void Reset();
  // The page's tile count (0 none): 4, 9, 16, 25 give 2 x 2 to 5 x 5 tiles,
  // any other count one tile.
  void SetTiles(LONG sheets);
  LONG GetTiles() const { return m_sheets; }
  // The page's imageable area; E_INVALIDARG, and nothing kept, when its
  // extents are not positive.
  HRESULT SetPageArea(const XDImageableArea& area);
  // matrix := matrix preceded by the current tile's transform.
  HRESULT GetTileMatrix(Gdiplus::Matrix* matrix);
  // The part of the page that the current tile shows, in its coordinates.
  HRESULT GetTileClip(Gdiplus::PointF* corner1, Gdiplus::PointF* corner2);
  // The next tile; false (and back to the first) after the page's last.
  bool NextTile();
  LONG Columns() const { return m_columns; }
  LONG Rows() const { return m_rows; }
  float Scale() const { return m_scale; }

 private:
  HRESULT BuildTileTransform();

  LONG m_sheets = 0;
  Gdiplus::Matrix m_tile;
  float m_clip[4] = {0, 0, 0, 0};
  LONG m_tileCounter = 0;
  BYTE m_dirty = 1;
  LONG m_columns = 1, m_rows = 1;
  float m_scale = 1;
  float m_extentWidth = 0, m_extentHeight = 0, m_originX = 0, m_originY = 0;
  std::map<LONG, std::pair<LONG, LONG>> m_order;
};
