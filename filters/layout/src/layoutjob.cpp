// The layout filter's job state.
#include "layout/layoutjob.h"

#include "win32/clock.h"

CXDLayoutJob::CXDLayoutJob(CXDPrintTicketManager& manager, LPCWSTR makerNamespace)
    : m_manager(manager),
      m_nup(makerNamespace),
      m_division(makerNamespace),
      m_namespace(makerNamespace) {}

void CXDLayoutJob::Reset() {
  m_current.Release();
  m_kept.Release();
  m_sequence.Release();
  m_document.Release();
  m_page.Release();
  m_binding.Reset();
  m_nup.Reset();
  // The N-up Reset just above clears its rotation option, so it is restored from the printer data,
  // which outlives a Reset.
  m_nup.SetRotationOption((m_layoutOption & 1) != 0);
  m_poster.Reset();
  m_blankCountdown = 0;
  m_blankArmed = 0;
}

// The assignment takes a reference of its own, and the manager's raw pointer is not released here.
// When the call fails, m_current and its shared flag stay as they were.
HRESULT CXDLayoutJob::TakeMergedTicket(DWORD scope) {
  IXMLDOMDocument2* ticket = nullptr;
  HRESULT hr = m_manager.GetMergedTicket(scope, &ticket);
  if (SUCCEEDED(hr)) {
    m_current = ticket;
    // The job's and a document's tickets are changed in place: the pages
    // are merged over them as changed.
    m_currentShared = scope == kScopePage;
  }
  return hr;
}

// Copy on write: a shared ticket is cloned at the first request, and the clone replaces it in the
// job, so later calls return the same clone. The pointer is handed out without an added reference.
// With no ticket the result is S_OK and null, so callers test both. If cloning fails the output
// still names the shared ticket and must not be written to.
HRESULT CXDLayoutJob::Writable(Ticket which, IXMLDOMDocument2** writable) {
  if (!writable) return E_POINTER;
  CComPtr<IXMLDOMDocument2>& ticket = which == kKeptTicket ? m_kept : m_current;
  bool& shared = which == kKeptTicket ? m_keptShared : m_currentShared;
  *writable = ticket;
  if (!ticket || !shared) return S_OK;
  CComPtr<IXMLDOMDocument2> copy;
  HRESULT hr = CXDPrintTicketManager::CloneDom(ticket, &copy);
  if (FAILED(hr)) return hr;
  ticket = copy;
  shared = false;
  *writable = ticket;
  return S_OK;
}

HRESULT CXDLayoutJob::SetSequence(IFixedDocumentSequence* sequence) {
  Reset();
  if (!sequence) return E_POINTER;
  m_sequence = sequence;
  HRESULT hr = m_manager.SetSequenceTicket(sequence);
  return FAILED(hr) ? hr : TakeMergedTicket(kScopeJob);
}

HRESULT CXDLayoutJob::SetDocument(IFixedDocument* document) {
  if (!document) return E_POINTER;
  m_document = document;
  m_current.Release();
  HRESULT hr = m_manager.SetDocumentTicket(document);
  if (FAILED(hr)) return hr;
  // While N-up and binding are both in force the document's own settings
  // are not read.
  if (m_nup.IsActive() && m_binding.IsActive()) return hr;
  return TakeMergedTicket(kScopeDocument);
}

HRESULT CXDLayoutJob::SetPage(IFixedPage* page) {
  if (!page) return E_POINTER;
  m_page = page;
  m_current.Release();
  HRESULT hr = m_manager.SetPageTicket(page);
  return FAILED(hr) ? hr : TakeMergedTicket(kScopePage);
}

void CXDLayoutJob::SetPrinterData(DWORD condition, DWORD option) {
  m_division.SetCondition(condition);
  m_layoutOption = option;
  m_nup.SetRotationOption((option & 1) != 0);
}

// Refreshes what the stages read from the current ticket: the imageable area, the mirror settings
// and the division check. It needs a current ticket and stops at the first failure.
HRESULT CXDLayoutJob::UpdateScope(DWORD scope) {
  if (!m_current) return E_POINTER;
  CComPtr<IXMLDOMDocument2> capabilities;
  HRESULT hr = m_manager.GetPrintCapabilities(m_current, &capabilities);
  if (SUCCEEDED(hr)) hr = ReadImageableArea(m_manager, capabilities, &m_pageArea);
  if (FAILED(hr)) return hr;
  const uint64_t stamp = QvDomDocumentStamp(m_current);
  // Reading the mirror settings is skipped when both the ticket pointer and its stamp match the
  // last read. The stamp catches a ticket changed in place; a stamp of 0 is not matched. A
  // remembered failure is returned again, and m_pageMirror then keeps its earlier value.
  if (stamp != 0 && m_mirrorTicket.p == m_current.p && m_mirrorStamp == stamp) {
    hr = m_mirrorResult;
    if (SUCCEEDED(hr)) m_pageMirror = m_mirrorRead;
  } else {
    hr = XDCatchToHResult([&]() -> HRESULT {
      // Each ticket's own mirror settings: a page without them has none.
      PTMirrorSettings mirror;
      HRESULT r = CXDPrintTicket(m_namespace, m_current).GetMirrorImage(&mirror);
      if (SUCCEEDED(r)) m_pageMirror = mirror;
      m_mirrorRead = mirror;
      return r;
    });
    // Running out of memory says nothing about the ticket, so that result is not remembered and
    // the next call reads again.
    m_mirrorTicket = stamp != 0 && hr != E_OUTOFMEMORY ? m_current.p : nullptr;
    m_mirrorStamp = stamp;
    m_mirrorResult = hr;
  }
  if (SUCCEEDED(hr)) hr = m_division.Check(m_current, scope);
  if (FAILED(hr)) return hr;
  if (m_division.Split()) m_blankCountdown = 0;
  return S_OK;
}

// The finished page's ticket becomes the kept one, along with its shared flag, so that Writable
// still clones it before a change. A page without a ticket leaves the earlier kept ticket in
// place.
void CXDLayoutJob::EndPage() {
  if (m_current) {
    m_kept = m_current;
    m_keptShared = m_currentShared;
  }
  m_page.Release();
  m_current.Release();
}

void CXDLayoutJob::ClearBlankDescription() {
  m_kept.Release();
  m_keptShared = false;
  blankMedia = PTMediaSizeSettings();
  blankArea = XDImageableArea();
  blankMirror = PTMirrorSettings();
}

// The counter starts from the tick count once and is not touched by Reset, so part numbers run on
// from one sequence to the next.
LONG* CXDLayoutJob::PartCounter() {
  if (!m_partCounterStarted) {
    m_partCounter = static_cast<LONG>(GetTickCount());
    m_partCounterStarted = true;
  }
  return &m_partCounter;
}

// The order is binding, N-up, poster, and the first failure ends the walk. RunSettingsStage loads
// from active objects alone but writes back to all three, so a ticket can switch on an object that
// was inactive.
HRESULT VisitSettings(CXDLayoutStage& stage, CXDLayoutJob& job, bool activeOnly) {
  CXDLayoutSetting* objects[] = {&job.Binding(), &job.NUp(), &job.Poster()};
  for (CXDLayoutSetting* object : objects) {
    if (activeOnly && !object->IsActive()) continue;
    HRESULT hr = object->Accept(stage);
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}
