// The layout settings stage.
#include "layout/settingsstage.h"

#include "framework/pagetransform.h"

namespace {

// An absent item leaves the record as it was.
HRESULT Absent(HRESULT hr) { return hr == E_NOT_FOUND ? S_OK : hr; }

}  // namespace

HRESULT CXDLayoutSettingsStage::VisitBinding(CXDBindingLayout& binding) {
  if (m_scope == kScopePage) return S_OK;
  if (m_pass == 1) {
    m_duplex = binding.Duplex();
    m_binding = binding.Binding();
  } else {
    binding.Apply(m_duplex, m_binding);
  }
  return S_OK;
}

HRESULT CXDLayoutSettingsStage::VisitNUp(CXDNUpLayout& nup) {
  if (m_scope == kScopePage) return S_OK;
  if (m_pass == 1) {
    m_nup = nup.NUp();
  } else {
    nup.SetNUp(m_nup);
    nup.SetBooklet(m_binding.scope == 0 && IsBookletBinding(m_binding.option) ? 0 : -1);
  }
  return S_OK;
}

HRESULT CXDLayoutSettingsStage::VisitPoster(CXDPosterLayout& poster) {
  if (m_scope != kScopePage) return S_OK;
  if (m_pass == 1)
    m_posterSheets = poster.GetTiles();
  else
    poster.SetTiles(m_posterSheets);
  return S_OK;
}

HRESULT CXDLayoutSettingsStage::ReadTicket(CXDLayoutJob& job) {
  if (!job.Current()) return E_POINTER;
  return XDCatchToHResult([&] { return m_scope == kScopePage ? ReadPage(job) : ReadJobOrDocument(job); });
}

HRESULT CXDLayoutSettingsStage::ReadJobOrDocument(CXDLayoutJob& job) {
  CXDPrintTicket ticket(m_namespace, job.Current());
  // What the job's ticket gave is not read again from a document's.
  HRESULT hr = S_OK;
  if (m_binding.scope != 0) hr = Absent(ticket.GetBinding(&m_binding));
  if (SUCCEEDED(hr) && m_duplex.scope != 0) hr = Absent(ticket.GetDuplex(&m_duplex));
  if (SUCCEEDED(hr) && m_nup.scope != 0) hr = Absent(ticket.GetNUp(&m_nup));
  BOOL duplexChanged = FALSE, bindingChanged = FALSE;
  if (SUCCEEDED(hr)) hr = ResolveBookletDuplex(&m_duplex, &m_binding, &duplexChanged, &bindingChanged);
  if (FAILED(hr)) return hr;
  // A two-sided job lays every page out as a sheet of one cell.
  if (m_nup.pagesPerSheet < 2) m_nup.pagesPerSheet = m_duplex.scope != -1 && m_duplex.option != 0 ? 1 : 0;
  bool written = false;
  if (duplexChanged) {
    hr = ticket.SetDuplex(&m_duplex);
    if (FAILED(hr)) return hr;
    written = true;
  }
  if (bindingChanged) {
    hr = ticket.SetBinding(&m_binding);
    if (FAILED(hr)) return hr;
    written = true;
  }
  if (m_scope == kScopeJob && m_nup.pagesPerSheet > 1 && m_nup.scope == 0) {
    // The pages are laid out here: no later stage lays them out again.
    PTNUpSettings one;
    one.scope = 0;
    one.pagesPerSheet = 1;
    hr = ticket.SetNUp(&one);
    if (FAILED(hr)) return hr;
    written = true;
  }
  if (!written) return S_OK;
  CComPtr<IPartPrintTicket> part;
  hr = WritePrintTicketPart(m_writer, job.Current(), u"LO", &part);
  if (FAILED(hr)) return hr;
  if (m_scope == kScopeJob) return job.Sequence() ? job.Sequence()->SetPrintTicket(part) : E_POINTER;
  return job.Document() ? job.Document()->SetPrintTicket(part) : E_POINTER;
}

HRESULT CXDLayoutSettingsStage::ReadPage(CXDLayoutJob& job) {
  // Tray rule: a first page from another tray than the job's second may
  // need a blank back (the composer decides).
  if (!job.BlankArmed() && job.Division().OtherFirstTray()) job.ArmBlankCountdown(1);
  HRESULT hr = Absent(CXDPrintTicket(m_namespace, job.Current()).GetPagePoster(&m_posterSheets));
  if (FAILED(hr)) return hr;
  if (job.BlankCountdown() > 0 && m_posterSheets > 0) job.SetBlankCountdown(0);
  return S_OK;
}

HRESULT RunSettingsStage(CXDLayoutSettingsStage& stage, CXDLayoutJob& job) {
  if (!job.Current()) return S_OK;
  HRESULT hr = job.UpdateScope(stage.Scope());
  if (FAILED(hr)) return hr;
  stage.SetPass(1);
  hr = VisitSettings(stage, job, true);
  if (SUCCEEDED(hr)) hr = stage.ReadTicket(job);
  if (FAILED(hr)) return hr;
  stage.SetPass(2);
  return VisitSettings(stage, job, false);
}
