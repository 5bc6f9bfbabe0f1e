// Sheet composition.
#include "layout/composition.h"

// ---- pieces -------------------------------------------------------------------------------

HRESULT CXDPieceListBuilder::BuildPieces(CXDLayoutJob& job) {
  // The visits fill the members; the job's pieces and sheet settings are written only after the
  // visits and the list have succeeded, so a failure leaves the earlier ones.
  return XDCatchToHResult([&]() -> HRESULT {
    m_pageMedia = job.Division().PageMedia();
    m_pageArea = job.PageArea();
    m_pageMirror = job.PageMirror();
    // Without an active N-up both the new and the previous sheet stay the page's own, so blank
    // pages take the page's size.
    m_newMedia = m_previousMedia = m_pageMedia;
    m_newArea = m_previousArea = m_pageArea;
    m_newMirror = m_previousMirror = m_pageMirror;
    m_split = job.Division().Split() ? 1 : 0;
    m_ticket = job.Current();
    m_manager = &job.Manager();
    m_job = &job;
    m_pendingCells = 0;
    m_pagesPerSheet = 0;
    m_cellCount = 0;
    m_twoSided = 0;
    m_evenSide = 1;
    m_tiles = 0;
    HRESULT hr = VisitSettings(*this, job, true);
    if (FAILED(hr)) return hr;
    std::vector<CXDLayoutPiece> list;
    BuildPieceList(&list);
    job.Pieces() = std::move(list);
    job.sheetMedia = m_newMedia;
    job.sheetArea = m_newArea;
    job.sheetMirror = m_newMirror;
    job.blankMedia = m_previousMedia;
    job.blankArea = m_previousArea;
    job.blankMirror = m_previousMirror;
    return S_OK;
  });
}

HRESULT CXDPieceListBuilder::VisitBinding(CXDBindingLayout& binding) {
  m_twoSided = binding.IsTwoSided() ? 1 : 0;
  m_evenSide = binding.IsEvenSide() ? 1 : 0;
  return S_OK;
}

HRESULT CXDPieceListBuilder::VisitNUp(CXDNUpLayout& nup) {
  m_pagesPerSheet = nup.NUp().pagesPerSheet;
  m_cellCount = nup.CellCounter();
  // Read before ComputeSheet can replace it: this is the sheet that blank pages ahead of the new
  // one must match. The same call further down gives the new sheet.
  nup.GetSheet(&m_previousMedia, &m_previousArea, &m_previousMirror);
  if (m_split) {
    // A new division starts a new sheet.
    m_pendingCells = m_cellCount != 0 ? 1 : 0;
    nup.RestartSheet();
    m_cellCount = 0;
  }
  // Only a page that opens a sheet may compute its geometry; a page joining a part-filled sheet
  // uses what the sheet's first page set up.
  if (m_cellCount == 0) {
    HRESULT hr = S_OK;
    if (nup.SheetDirty() && m_job && m_ticket) {
      // The sizes are asked with the page's ticket turned each way.
      IXMLDOMDocument2* writable = nullptr;
      hr = m_job->Writable(CXDLayoutJob::kCurrentTicket, &writable);
      if (FAILED(hr)) return hr;
      m_ticket = writable;
    }
    hr = nup.ComputeSheet(m_pageMedia, m_pageArea, m_pageMirror, m_ticket, m_manager);
    if (FAILED(hr)) return hr;
  }
  nup.SetPageOrientation(m_pageMedia.orientation, m_pageArea.sizeWidth, m_pageArea.sizeHeight);
  nup.GetSheet(&m_newMedia, &m_newArea, &m_newMirror);
  return S_OK;
}

HRESULT CXDPieceListBuilder::VisitPoster(CXDPosterLayout& poster) {
  HRESULT hr = poster.SetPageArea(m_pageArea);
  if (FAILED(hr)) return hr;
  m_tiles = poster.GetTiles();
  return S_OK;
}

// Example: two-sided 4-up, with a new division starting while two pages lie on a front side, gives
// flush, blank, page. That page starts a sheet and, as the first of 4 cells, does not complete it.
void CXDPieceListBuilder::BuildPieceList(std::vector<CXDLayoutPiece>* list) const {
  auto flush = [&] {
    CXDLayoutPiece p;
    p.flush = 1;
    list->push_back(p);
  };
  auto blank = [&](bool tile) {
    CXDLayoutPiece p;
    p.blank = 1;
    p.tile = tile ? 1 : 0;
    list->push_back(p);
  };
  // The pending sheet closed, and its back filled when the next piece must
  // start on a new sheet.
  auto close = [&](bool pending) {
    // m_evenSide describes the side the pending sheet is on, which is not counted yet: a front
    // leaves its back to be filled, a back leaves the paper full. With nothing pending, an odd
    // side means the next piece would land on a back.
    if (pending) {
      flush();
      if (m_twoSided && m_evenSide) blank(false);
    } else if (m_twoSided && !m_evenSide) {
      blank(false);
    }
  };
  if (m_split) close(m_pendingCells != 0);
  if (m_tiles <= 0) {
    list->push_back(CXDLayoutPiece());
  } else {
    // After a split the sheet was closed above; closing again on a back side would add one blank
    // too many.
    if (!m_split) close(m_cellCount > 0);
    for (LONG t = 0; t < m_tiles; ++t) {
      CXDLayoutPiece tile;
      tile.tile = 1;
      list->push_back(tile);
      // The composer sends nothing for this blank, but under a non-booklet binding it counts a
      // side for it. A tile thus uses two sides, and the piece after it again starts on a front.
      blank(true);
    }
  }
  // Flush and blank pieces take no cell. With 2 pages per sheet and m_cellCount 1, the next page
  // does not start a sheet, brings cells to 2 and keeps completesSheet; the count is then back at
  // 0 for a new sheet.
  LONG cells = m_cellCount;
  for (CXDLayoutPiece& p : *list) {
    if (p.blank || p.flush) continue;
    if (m_pagesPerSheet > 0) {
      p.startsSheet = cells == 0 || p.tile ? 1 : 0;
      if (++cells == m_pagesPerSheet)
        cells = 0;
      else
        p.completesSheet = 0;
    } else if (p.tile) {
      p.startsSheet = 1;
    }
  }
}

// ---- placement ----------------------------------------------------------------------------

HRESULT CXDSheetPlacementStage::PlacePieces(CXDLayoutJob& job) {
  return XDCatchToHResult([&]() -> HRESULT {
    std::vector<CXDLayoutPiece> list = job.Pieces();
    const XDImageableArea& area = job.PageArea();
    const Gdiplus::PointF corner1(MicronsToUnits(area.originWidth), MicronsToUnits(area.originHeight));
    const Gdiplus::PointF corner2(corner1.X + MicronsToUnits(area.extentWidth),
                                  corner1.Y + MicronsToUnits(area.extentHeight));
    m_media = job.sheetMedia;
    for (CXDLayoutPiece& piece : list) {
      m_corner1 = corner1;
      m_corner2 = corner2;
      m_border.Clear();
      m_nup.Reset();
      m_binding.Reset();
      m_poster.Reset();
      m_tile = piece.tile;
      // Skipped before the visits, because those advance the cell, tile and side counters.
      if (piece.blank || piece.flush) continue;
      HRESULT hr = VisitSettings(*this, job, true);
      if (FAILED(hr)) return hr;
      // A point goes through its tile, into its cell, then by a booklet side's offset.
      piece.transform.Reset();
      for (const Gdiplus::Matrix* m : {&m_poster, &m_nup, &m_binding}) {
        if (m->IsIdentity()) continue;
        hr = GdiplusStatusToHResult(piece.transform.Multiply(m, Gdiplus::MatrixOrderAppend));
        if (FAILED(hr)) return hr;
      }
      if (piece.startsSheet && m_border.Active()) piece.border = m_border;
      piece.corner1 = m_corner1;
      piece.corner2 = m_corner2;
    }
    job.Pieces() = std::move(list);
    return S_OK;
  });
}

HRESULT CXDSheetPlacementStage::VisitBinding(CXDBindingLayout& binding) {
  if (m_tile) return S_OK;
  // Set for non-booklet bindings too: the composer later asks the same object for the gutter
  // offset, which depends on this orientation.
  binding.SetPageMedia(m_media);
  if (!binding.IsBooklet()) return S_OK;
  // A booklet page counts as a side when it is placed, after its offset is read, so successive
  // pages shift in opposite directions.
  HRESULT hr = binding.GetOffsetMatrix(&m_binding);
  if (SUCCEEDED(hr)) binding.CountSide();
  return hr;
}

HRESULT CXDSheetPlacementStage::VisitNUp(CXDNUpLayout& nup) {
  if (m_tile) {
    nup.RestartSheet();
    return S_OK;
  }
  HRESULT hr = nup.GetCellTransform(&m_nup);
  if (FAILED(hr)) return hr;
  // Only the page in the first cell picks up the border; the counter has to be read before
  // NextCell moves it.
  if (nup.CellCounter() == 0) nup.GetBorder(&m_border);
  nup.NextCell();
  return S_OK;
}

HRESULT CXDSheetPlacementStage::VisitPoster(CXDPosterLayout& poster) {
  // Matrix and clip must belong to the same tile, so NextTile comes last. The clip replaces the
  // page's imageable corners set in PlacePieces.
  HRESULT hr = poster.GetTileMatrix(&m_poster);
  if (SUCCEEDED(hr)) hr = poster.GetTileClip(&m_corner1, &m_corner2);
  if (SUCCEEDED(hr)) poster.NextTile();
  return hr;
}

// ---- composition --------------------------------------------------------------------------

namespace {

// The page through the handler, and the rest of its markup written: a
// write that fails fails the page.
HRESULT Parse(IFixedPage* page, CXDSaxWriter* handler) {
  HRESULT hr = ParseFixedPage(page, handler);
  if (SUCCEEDED(hr) && handler->BufferedLength() > 0) hr = handler->Flush();
  return hr;
}

}  // namespace

HRESULT CXDSheetComposer::ComposeSheets(CXDLayoutJob& job) {
  HRESULT hr = XDCatchToHResult([&]() -> HRESULT {
    const std::vector<CXDLayoutPiece> pieces = job.Pieces();
    for (size_t i = 0; i < pieces.size();) {
      const CXDLayoutPiece& piece = pieces[i];
      m_tile = m_bindingVisited = 0;
      if (m_repeat) {
        m_blank = 1;  // the back of the sheet just sent
      } else {
        m_flush = piece.flush;
        m_blank = piece.blank;
        m_tile = piece.tile;
        m_completesSheet = piece.completesSheet || piece.tile ? 1 : 0;
      }
      m_offset.Reset();
      HRESULT r = VisitSettings(*this, job, true);
      CComPtr<IFixedPage> output;
      if (SUCCEEDED(r)) r = ComposePiece(job, piece, output);
      if (SUCCEEDED(r) && output) r = m_writer->SendFixedPage(output);
      if (FAILED(r)) return r;
      // The tray rule: once the countdown runs out, the same piece again as
      // the blank back of its sheet.
      if (job.BlankCountdown() >= 1) m_repeat = job.StepBlankCountdown() ? 1 : 0;
      // A countdown of 2 passes the first piece, reaches 0 after the second and sets m_repeat; the
      // loop then runs once more without advancing i. It cannot go on repeating, since
      // ComposePiece clears m_repeat and a countdown of 0 is not stepped. Without an active
      // binding the repeat is dropped.
      if (m_repeat && m_bindingVisited) continue;
      m_repeat = 0;
      ++i;
    }
    return S_OK;
  });
  job.Pieces().clear();
  job.EndPage();
  return hr;
}

HRESULT CXDSheetComposer::VisitBinding(CXDBindingLayout& binding) {
  m_bindingVisited = 1;
  if (binding.IsBooklet()) return S_OK;  // booklet sides are counted where they are placed
  if (m_repeat) {
    // The piece has been counted already, so an even side means the next one is a front; clearing
    // m_blank makes ComposePiece cancel the repeat.
    if (binding.IsEvenSide() || !binding.IsTwoSided())
      m_blank = 0;  // no back to fill
    else
      binding.CountSide();
    return S_OK;
  }
  if (!m_blank) {
    // The offset of the side this piece prints on, before it is counted.
    if (!m_tile) {
      HRESULT hr = binding.GetOffsetMatrix(&m_offset);
      if (FAILED(hr)) return hr;
    }
    // A page that only fills a cell uses up no side: with 4 pages per sheet the fourth one counts,
    // or the flush that closes the sheet early.
    if (m_completesSheet || m_flush) binding.CountSide();
    return S_OK;
  }
  binding.CountSide();
  return S_OK;
}

HRESULT CXDSheetComposer::ComposePiece(CXDLayoutJob& job, const CXDLayoutPiece& piece, CComPtr<IFixedPage>& output) {
  // This test has to come first: in a repeat, m_flush and the piece still describe what was just
  // composed, so going on would compose it a second time.
  if (!m_blank && m_repeat) {
    m_repeat = 0;  // the repeat blank was cancelled
    return S_OK;
  }
  if (!m_blank && m_flush) {
    CXDPendingSheet& sheet = job.PendingSheet();
    HRESULT hr = WriteSheetBorders(m_writer, sheet);
    if (SUCCEEDED(hr)) output = sheet.part;
    sheet.Clear();
    return hr;
  }
  if (!m_blank) return ComposeOnPage(job, piece, output);
  if (m_tile) return S_OK;  // an empty side of a tile: nothing to print
  const XDImageableArea* size = &job.blankArea;
  DWORD flags = kBlankMedia;
  // A repeat blank is the back of the sheet just composed and takes that sheet's size and media;
  // other blanks come before the new sheet and take the previous one's.
  if (m_repeat) {
    size = &job.sheetArea;
    flags = kSheetMedia;
    m_repeat = 0;
  }
  CComPtr<IFixedPage> blank;
  HRESULT hr = WriteEmptyPage(m_writer, *size, &blank, job.PartCounter());
  // The kept ticket is that of the last page that ended, whose sheet the blank follows; the
  // current ticket serves when none is kept.
  if (SUCCEEDED(hr))
    hr = WriteSheetTicket(m_writer, blank, job.Kept() ? CXDLayoutJob::kKeptTicket : CXDLayoutJob::kCurrentTicket, job,
                          flags);
  if (SUCCEEDED(hr)) output = blank;
  return hr;
}

HRESULT CXDSheetComposer::ComposeOnPage(CXDLayoutJob& job, const CXDLayoutPiece& piece, CComPtr<IFixedPage>& output) {
  CXDPendingSheet& pending = job.PendingSheet();
  IFixedPage* page = job.Page();
  if (!page) return E_POINTER;
  HRESULT hr = S_OK;
  if (piece.startsSheet) {
    // Built in a local and handed to pending only once its ticket is written, so a failure here
    // does not leave a half-made sheet for FlushSheet to send.
    CXDPendingSheet sheet;
    hr = WriteSheetPage(m_writer, m_tile ? job.PageArea() : job.sheetArea, m_offset, &sheet, job.PartCounter());
    if (SUCCEEDED(hr) && job.Current())
      hr = WriteSheetTicket(m_writer, sheet.part, CXDLayoutJob::kCurrentTicket, job, kSheetMedia | kSheetBins);
    if (FAILED(hr)) {
      if (sheet.stream) sheet.stream->Close();  // a sheet without its ticket is not sent
      return hr;
    }
    if (piece.border.Active()) sheet.border = piece.border;
    pending = sheet;
  }
  if (pending.Pending()) {
    // The page into its cell.
    m_transform.SetMatrix(piece.transform);
    // The clip is in page coordinates, before the transform: a poster tile's part of the page, or
    // else the page's imageable rectangle.
    m_transform.SetClipRect(piece.corner1, piece.corner2);
    CComBSTR name;
    hr = page->GetUri(&name);
    if (SUCCEEDED(hr)) {
      hr = XDCatchToHResult([&]() -> HRESULT {
        auto* cell = new CXDLayoutCellHandler(pending.stream, &m_transform, std::u16string(name));
        CComPtr<ISAXContentHandler> handler;
        // Setting p directly takes over the new object's reference without an AddRef, and the
        // CComPtr releases it however Parse ends.
        handler.p = cell;
        return Parse(page, cell);
      });
    }
    if (SUCCEEDED(hr)) hr = CopyPageParts(page, pending.part);
    if (m_completesSheet) {
      // The sheet is closed either way; a cell that failed is the result and
      // its sheet is not sent.
      HRESULT closed = WriteSheetBorders(m_writer, pending);
      if (SUCCEEDED(hr)) hr = closed;
      if (SUCCEEDED(hr)) output = pending.part;
      pending.Clear();
    }
    return hr;
  }
  // No sheet: the page keeps its own part, rewritten under a gutter.
  if (!m_offset.IsIdentity()) {
    m_transform.SetMatrix(m_offset);
    CComPtr<IPrintWriteStream> stream;
    hr = page->GetWriteStream(&stream);
    if (FAILED(hr)) return hr;
    hr = XDCatchToHResult([&]() -> HRESULT {
      auto* rewrite = new CXDLayoutPageHandler(stream, &m_transform);
      CComPtr<ISAXContentHandler> handler;
      handler.p = rewrite;
      return Parse(page, rewrite);
    });
    stream->Close();
    if (SUCCEEDED(hr)) XDMarkSpoolPart(page);
  }
  if (SUCCEEDED(hr) && job.Current())
    hr = WriteSheetTicket(m_writer, page, CXDLayoutJob::kCurrentTicket, job, kFirstPageBins);
  if (SUCCEEDED(hr)) output = page;
  return hr;
}

// Five pages at 4 per sheet leave a second sheet with one page, which no later page completes; it
// goes out here. The sheet is cleared on each path, so a second call finds nothing pending.
HRESULT CXDSheetComposer::FlushSheet(CXDLayoutJob& job, bool stopped) {
  HRESULT hr = S_OK;
  CXDPendingSheet& sheet = job.PendingSheet();
  if (sheet.Pending()) {
    if (stopped) {
      sheet.stream->Close();  // a cancelled filter sends nothing more
    } else {
      hr = WriteSheetBorders(m_writer, sheet);
      if (SUCCEEDED(hr)) hr = m_writer->SendFixedPage(sheet.part);
    }
  }
  sheet.Clear();
  job.ClearBlankDescription();
  return hr;
}

HRESULT WriteSheetTicket(IXpsDocumentConsumer* writer, IFixedPage* page, CXDLayoutJob::Ticket which,
                         CXDLayoutJob& job, DWORD flags) {
  if (!(which == CXDLayoutJob::kKeptTicket ? job.Kept() : job.Current())) return S_OK;
  const bool media = (flags & (kSheetMedia | kBlankMedia)) != 0;
  const bool newBins = (flags & kSheetBins) || ((flags & kFirstPageBins) && job.BlankCountdown() > 0);
  // Leaving before Writable avoids copying a shared page ticket for nothing. With kFirstPageBins
  // alone this happens whenever the blank countdown is not above 0.
  if (!media && !newBins) return S_OK;  // nothing changes
  IXMLDOMDocument2* ticket = nullptr;
  HRESULT written = job.Writable(which, &ticket);
  if (FAILED(written)) return written;
  return XDCatchToHResult([&]() -> HRESULT {
    CXDPrintTicket accessor(job.Namespace(), ticket);
    bool changed = false;
    HRESULT hr = S_OK;
    if (media) {
      const bool sheet = (flags & kSheetMedia) != 0;
      hr = accessor.SetPageMediaSize(sheet ? &job.sheetMedia : &job.blankMedia);
      if (SUCCEEDED(hr)) hr = accessor.SetMirrorImage(sheet ? &job.sheetMirror : &job.blankMirror);
      changed = true;
    }
    if (SUCCEEDED(hr) && newBins) {
      // While the countdown runs the page draws from the first page's bins, otherwise from the
      // previous page's.
      PTInputBinSettings bins;
      if (job.BlankCountdown() > 0)
        job.Division().GetFirstPageBins(&bins);
      else
        job.Division().GetPreviousPageBins(&bins);
      hr = accessor.SetInputBin(&bins);
      changed = true;
    }
    if (FAILED(hr) || !changed || !page) return hr;
    CComPtr<IPartPrintTicket> part;
    hr = WritePrintTicketPart(writer, ticket, u"LO", &part);
    return FAILED(hr) ? hr : page->SetPrintTicket(part);
  });
}
