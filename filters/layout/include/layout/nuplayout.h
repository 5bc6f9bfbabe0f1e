// N-up and booklet sheets: the sheet's orientation and imageable area, the
// grid and its cells, the order in which pages fill them, the scale and turn
// of a page in its cell, and the border lines between cells.
#pragma once

#include <map>
#include <utility>

#include "framework/ticketmanager.h"
#include "layout/layoutbase.h"

class CXDNUpLayout : public CXDLayoutSetting {
 public:
  explicit CXDNUpLayout(LPCWSTR makerNamespace);

  HRESULT Accept(CXDLayoutStage& stage) override { return stage.VisitNUp(*this); }
  bool IsActive() const override { return m_nup.pagesPerSheet > 0; }

  // At every document sequence.
  void Reset();
  void SetRotationOption(bool on) { m_rotationOption = on ? 1 : 0; }
  bool RotationOption() const { return m_rotationOption != 0; }
  void SetNUp(const PTNUpSettings& record) { m_nup = record; }
  // 0 booklet, -1 none.
  void SetBooklet(LONG mode);
  const PTNUpSettings& NUp() const { return m_nup; }
  bool IsBooklet() const { return m_booklet.scope == 0; }

  // The sheet of the page (nothing unless the sheet is marked dirty). A
  // sheet whose sizes, extents or source sizes are not positive finite
  // numbers is refused with E_INVALIDARG, and nothing of it is kept.
  HRESULT ComputeSheet(const PTMediaSizeSettings& pageMedia, const XDImageableArea& pageArea,
                       const PTMirrorSettings& pageMirror, IXMLDOMDocument2* ticket, CXDPrintTicketManager* manager);
  // The page being placed: its orientation and its oriented size in microns.
  void SetPageOrientation(LONG orientation, LONG width, LONG height);
  // matrix := matrix preceded by the transform of the current page into its cell.
  HRESULT GetCellTransform(Gdiplus::Matrix* matrix);
  // The next cell; false (and back to the first) after the sheet's last.
  bool NextCell();
  LONG CellCounter() const { return m_cellCounter; }
  // Whether the next ComputeSheet computes the sheet.
  bool SheetDirty() const { return m_sheetDirty != 0; }
  // A new sheet starts at the next page (a division split or a poster tile).
  void RestartSheet() {
    m_sheetDirty = 1;
    m_cellDirty = 1;
    m_cellCounter = 0;
  }
  void GetSheet(PTMediaSizeSettings* media, XDImageableArea* area, PTMirrorSettings* mirror) const;
  // The border lines when the N-up asks for them (else the border is left).
  void GetBorder(SheetBorder* border) const;

  // The imageable area of the media through the ticket's PrintCapabilities
  // (the media is written into the ticket first); false when any step fails.
  bool QueryImageableArea(const PTMediaSizeSettings& media, IXMLDOMDocument2* ticket, CXDPrintTicketManager* manager,
                          XDImageableArea* area);
  // The page's imageable sizes in portrait (p1, p2) and landscape (p3, p4);
  // a pair whose query fails keeps what the caller put there. The page media
  // is written back into the ticket at the end.
  void QuerySourceSizes(const PTMediaSizeSettings& pageMedia, IXMLDOMDocument2* ticket, CXDPrintTicketManager* manager,
                        float* p1, float* p2, float* p3, float* p4);

  // The document-held flag of the end of a document (see the filter).
  bool HoldDocument();

  // For the tests: the sheet as computed.
  LONG Columns() const { return m_columns; }
  LONG Rows() const { return m_rows; }
  float CellWidth() const { return m_cellWidth; }
  float CellHeight() const { return m_cellHeight; }
  float Scale() const { return m_scale; }
  bool Rotate() const { return m_rotate != 0; }
  bool ReversalDiffers() const { return m_reversalDiffers != 0; }
  // The cell (column, row) of a cell index; false when there is none.
  bool CellOf(LONG index, LONG* column, LONG* row) const;

 private:
  void OrderCells();
  HRESULT BuildCellTransform();
  // Booklet or 2 pages per sheet: the sheet turns and pages keep their family.
  bool TwoCellSheet() const { return IsBooklet() || m_nup.pagesPerSheet == 2; }

  Gdiplus::Matrix m_cell;
  LONG m_cellCounter = 0;
  BYTE m_rotationOption = 0, m_reversalDiffers = 0, m_cellDirty = 1, m_sheetDirty = 1, m_rotate = 0,
       m_pagePortrait = 1;
  LONG m_columns = 1, m_rows = 1;
  float m_cellWidth = 0, m_cellHeight = 0;
  float m_pageWidth = 0, m_pageHeight = 0;
  float m_originX = 0, m_originY = 0;
  float m_offsetX = 0, m_offsetY = 0;
  std::map<LONG, std::pair<LONG, LONG>> m_order;
  SheetBorder m_border;
  float m_scale = 1;
  PTNUpSettings m_nup;
  PTNUpSettings m_booklet;  // scope: the booklet mode
  PTMediaSizeSettings m_sheetMedia;
  XDImageableArea m_sheetArea;
  PTMirrorSettings m_sheetMirror;
  LPCWSTR m_namespace;
  BYTE m_documentHeld = 0;
};
