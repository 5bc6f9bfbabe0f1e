// The state of the layout filter for a job: the tickets and parts being
// handled, the three layout setting objects, the job division, the
// imageable areas and mirror settings of the page, the sheet and a blank
// page, and the blank countdown of the tray rule.
#pragma once

#include "framework/jobdivision.h"
#include "framework/ticketmanager.h"
#include "layout/bindinglayout.h"
#include "layout/nuplayout.h"
#include "layout/sheetmarkup.h"

class CXDLayoutJob {
 public:
  // The manager and the namespace are borrowed.
  CXDLayoutJob(CXDPrintTicketManager& manager, LPCWSTR makerNamespace);
  CXDLayoutJob(const CXDLayoutJob&) = delete;
  CXDLayoutJob& operator=(const CXDLayoutJob&) = delete;

  // Releases the tickets and parts, resets the setting objects and the blank
  // countdown; the job division and the printer data stay.
  void Reset();
  // Each keeps its part and makes the part's merged ticket the current one
  // (a document's only while N-up and binding are not both in force).
  HRESULT SetSequence(IFixedDocumentSequence* sequence);
  HRESULT SetDocument(IFixedDocument* document);
  HRESULT SetPage(IFixedPage* page);
  // "XpsDivJobCondition" and "XPSLayoutOption" (bit 0: the N-up rotation).
  void SetPrinterData(DWORD condition, DWORD option);
  // The current ticket's imageable area and mirror settings, and the job
  // division's check of it at the scope.
  HRESULT UpdateScope(DWORD scope);
  void ArmBlankCountdown(LONG count) {
    m_blankArmed = 1;
    m_blankCountdown = count;
  }
  bool BlankArmed() const { return m_blankArmed != 0; }
  LONG BlankCountdown() const { return m_blankCountdown; }
  void SetBlankCountdown(LONG count) { m_blankCountdown = count; }

  // One step of the countdown; true when it reaches 0.
  bool StepBlankCountdown() { return --m_blankCountdown == 0; }
  // After a page: its ticket is kept for the blank pages that follow it, the
  // page and its ticket are released.
  void EndPage();
  // The blank page's description back to its defaults, without a kept ticket.
  void ClearBlankDescription();

  IXMLDOMDocument2* Current() const { return m_current; }
  IXMLDOMDocument2* Kept() const { return m_kept; }
  // The current or the kept ticket about to change (null when there is
  // none): a page's merged ticket is the manager's, which other pages with
  // the same ticket share, so it is copied first and the copy takes its
  // place. The job's and a document's tickets change in place.
  enum Ticket { kCurrentTicket, kKeptTicket };
  HRESULT Writable(Ticket which, IXMLDOMDocument2** writable);
  void DropCurrent() { m_current.Release(); }
  IFixedDocumentSequence* Sequence() const { return m_sequence; }
  IFixedDocument* Document() const { return m_document; }
  IFixedPage* Page() const { return m_page; }
  void ReleaseSequence() { m_sequence.Release(); }
  void ReleaseDocument() { m_document.Release(); }
  CXDPrintTicketManager& Manager() { return m_manager; }
  LPCWSTR Namespace() const { return m_namespace; }

  CXDBindingLayout& Binding() { return m_binding; }
  CXDNUpLayout& NUp() { return m_nup; }
  CXDPosterLayout& Poster() { return m_poster; }
  CXDJobDivision& Division() { return m_division; }
  const XDImageableArea& PageArea() const { return m_pageArea; }
  const PTMirrorSettings& PageMirror() const { return m_pageMirror; }
  std::vector<CXDLayoutPiece>& Pieces() { return m_pieces; }
  CXDPendingSheet& PendingSheet() { return m_pending; }
  // The sheet the page's pieces go on and the sheet that blank pages before
  // them take (the previous one).
  PTMediaSizeSettings sheetMedia, blankMedia;
  XDImageableArea sheetArea, blankArea;
  PTMirrorSettings sheetMirror, blankMirror;
  // The number of the next part the composer makes: started from the tick
  // count at the first composed page and never restarted, so that the names
  // stay apart within the job.
  LONG* PartCounter();

 private:
  // The scope's merged ticket becomes the current one.
  HRESULT TakeMergedTicket(DWORD scope);

  CComPtr<IXMLDOMDocument2> m_current;
  CComPtr<IXMLDOMDocument2> m_kept;
  // Whether the ticket is the manager's page ticket (shared), not a copy.
  bool m_currentShared = false, m_keptShared = false;
  CXDPrintTicketManager& m_manager;
  BYTE m_blankArmed = 0;
  LONG m_blankCountdown = 0;
  CComPtr<IFixedDocumentSequence> m_sequence;
  CComPtr<IFixedDocument> m_document;
  CComPtr<IFixedPage> m_page;
  CXDPendingSheet m_pending;
  std::vector<CXDLayoutPiece> m_pieces;
  CXDBindingLayout m_binding;
  CXDNUpLayout m_nup;
  CXDPosterLayout m_poster;
  CXDJobDivision m_division;
  XDImageableArea m_pageArea;
  PTMirrorSettings m_pageMirror;
  // The last ticket whose mirror settings were read, with its stamp then,
  // and what the reading gave: a page whose ticket is that one, unchanged,
  // is not read again.
  CComPtr<IXMLDOMDocument2> m_mirrorTicket;
  uint64_t m_mirrorStamp = 0;
  HRESULT m_mirrorResult = S_OK;
  PTMirrorSettings m_mirrorRead;
  LONG m_partCounter = 0;
  bool m_partCounterStarted = false;
  DWORD m_layoutOption = 0;  // "XPSLayoutOption", read before the sequence's reset
  LPCWSTR m_namespace;
};

// Visits the job's setting objects in the order binding, N-up, poster (only
// the active ones, or all); the first failure ends it.
HRESULT VisitSettings(CXDLayoutStage& stage, CXDLayoutJob& job, bool activeOnly);
