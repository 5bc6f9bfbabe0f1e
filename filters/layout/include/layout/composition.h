// Sheet composition: a page becomes pieces (itself or its poster tiles,
// after the close of a pending sheet and blank pages where needed), the
// pieces get their transforms and clips, and the composer writes them into
// N-up sheets, new sheets, blank pages or the page itself and sends what is
// finished; and the stages that end a sequence and a document.
#pragma once

#include <vector>

#include "layout/layoutjob.h"

class CXDPieceListBuilder : public CXDLayoutStage {
 public:
  // The job's piece list and sheet and blank descriptions for its page.
  HRESULT BuildPieces(CXDLayoutJob& job);
  void BuildPieceList(std::vector<CXDLayoutPiece>* list) const;

  HRESULT VisitPoster(CXDPosterLayout& poster) override;
  HRESULT VisitNUp(CXDNUpLayout& nup) override;
  HRESULT VisitBinding(CXDBindingLayout& binding) override;

 private:
  BYTE m_pendingCells = 0;
  LONG m_pagesPerSheet = 0;
  LONG m_cellCount = 0;
  BYTE m_twoSided = 0;
  BYTE m_evenSide = 1;
  LONG m_tiles = 0;
  BYTE m_split = 0;
  CComPtr<IXMLDOMDocument2> m_ticket;
  CXDPrintTicketManager* m_manager = nullptr;
  CXDLayoutJob* m_job = nullptr;
  PTMediaSizeSettings m_pageMedia;
  XDImageableArea m_pageArea;
  PTMediaSizeSettings m_newMedia, m_previousMedia;
  XDImageableArea m_newArea, m_previousArea;
  PTMirrorSettings m_pageMirror, m_newMirror, m_previousMirror;
};

class CXDSheetPlacementStage : public CXDLayoutStage {
 public:
  // Each piece's transform, clip and border lines.
  HRESULT PlacePieces(CXDLayoutJob& job);

  HRESULT VisitPoster(CXDPosterLayout& poster) override;
  HRESULT VisitNUp(CXDNUpLayout& nup) override;
  HRESULT VisitBinding(CXDBindingLayout& binding) override;

 private:
  Gdiplus::Matrix m_nup, m_binding, m_poster;
  Gdiplus::PointF m_corner1, m_corner2;
  SheetBorder m_border;
  PTMediaSizeSettings m_media;
  BYTE m_tile = 0;
};

class CXDSheetComposer : public CXDLayoutStage {
 public:
  explicit CXDSheetComposer(IXpsDocumentConsumer* writer) : m_writer(writer) {}
  // Writes and sends the page's pieces; the job's piece list is emptied and
  // the page ended whatever happens.
  HRESULT ComposeSheets(CXDLayoutJob& job);
  // Closes and sends the pending sheet at the end of the parts; after a
  // stop the sheet is closed and dropped, not sent.
  HRESULT FlushSheet(CXDLayoutJob& job, bool stopped);

  HRESULT VisitPoster(CXDPosterLayout&) override { return S_OK; }
  HRESULT VisitNUp(CXDNUpLayout&) override { return S_OK; }
  HRESULT VisitBinding(CXDBindingLayout& binding) override;

 private:
  HRESULT ComposePiece(CXDLayoutJob& job, const CXDLayoutPiece& piece, CComPtr<IFixedPage>& output);
  HRESULT ComposeOnPage(CXDLayoutJob& job, const CXDLayoutPiece& piece, CComPtr<IFixedPage>& output);

  CComPtr<IXpsDocumentConsumer> m_writer;
  CXDMatrixTransform m_transform;
  BYTE m_completesSheet = 0, m_blank = 0, m_flush = 0, m_repeat = 0, m_tile = 0, m_bindingVisited = 0;
  Gdiplus::Matrix m_offset;
};

// Flags of WriteSheetTicket.
enum : DWORD {
  kSheetMedia = 1,      // the sheet's media and mirror settings
  kSheetBins = 2,       // the input bins of a new sheet
  kFirstPageBins = 4,   // the first page's bins while the blank countdown runs
  kBlankMedia = 8,      // the blank page's media and mirror settings
};
// The changes into the job's current or kept ticket itself (through
// CXDLayoutJob::Writable) and, when any was made, the ticket as a new "LO"
// ticket part of the page.
HRESULT WriteSheetTicket(IXpsDocumentConsumer* writer, IFixedPage* page, CXDLayoutJob::Ticket which,
                         CXDLayoutJob& job, DWORD flags);

// The end of a sequence: the settings are visited (nothing changes).
class CXDSequenceEndStage : public CXDLayoutStage {
 public:
  HRESULT VisitPoster(CXDPosterLayout&) override { return S_OK; }
  HRESULT VisitNUp(CXDNUpLayout&) override { return S_OK; }
  HRESULT VisitBinding(CXDBindingLayout&) override { return S_OK; }
};

// The end of a document: whether it is held back (its pages flow into the
// first document's sheets under a job-wide N-up).
class CXDDocumentEndStage : public CXDLayoutStage {
 public:
  HRESULT VisitPoster(CXDPosterLayout&) override { return S_OK; }
  HRESULT VisitNUp(CXDNUpLayout& nup) override {
    m_holdBack = nup.HoldDocument();
    return S_OK;
  }
  HRESULT VisitBinding(CXDBindingLayout&) override { return S_OK; }
  bool HoldBack() const { return m_holdBack; }

 private:
  bool m_holdBack = false;
};
