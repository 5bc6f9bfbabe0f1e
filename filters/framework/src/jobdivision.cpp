// Job division and the booklet/duplex agreement.
#include "framework/jobdivision.h"

namespace {

// An absent feature leaves the reader's default: no failure.
HRESULT Absent(HRESULT hr) { return hr == E_NOT_FOUND ? S_OK : hr; }

}  // namespace

// Reads one ticket by scope: 2 is the job's, whose bins steer later page comparisons, 0 is a
// page's, and 1 is accepted unread. m_split is cleared on entry, so it tells only of this call. A
// page ticket with the same pointer and the same nonzero stamp as the last reading returns early
// with no split, which is also what comparing it with itself would give.
HRESULT CXDJobDivision::Check(IXMLDOMDocument2* ticket, DWORD scope) {
  m_split = 0;
  if (!ticket) return E_POINTER;
  const uint64_t stamp = QvDomDocumentStamp(ticket);
  if (scope == 0 && stamp != 0 && m_lastPage.p == ticket && m_lastPageStamp == stamp) return S_OK;
  return XDCatchToHResult([&]() -> HRESULT {
    CXDPrintTicket accessor(m_namespace, ticket);
    if (scope == 2) {
      // The job's bins decide how CheckPage compares trays, so a page reading remembered under the
      // old bins must not be reused.
      m_lastPage.Release();
      PTInputBinSettings bins;
      HRESULT hr = Absent(accessor.GetInputBin(&bins));
      if (FAILED(hr)) return hr;
      m_jobBins[0] = bins.option[0];
      m_jobBins[1] = bins.option[1];
      LONG suspended = 0;
      hr = Absent(accessor.GetTraySeparationSuspended(&suspended));
      m_traySeparationSuspended = suspended ? 1 : 0;
      return hr;
    }
    if (scope == 1) return S_OK;
    if (scope != 0) return E_INVALIDARG;
    const bool seen = m_firstPageSeen != 0;
    // Dropped before the reading starts: if CheckPage fails halfway, the next call with this
    // ticket reads it again instead of taking the shortcut.
    m_lastPage.Release();
    HRESULT hr = CheckPage(accessor);
    if (SUCCEEDED(hr)) m_firstPageSeen = 1;
    // A first page sets the bins a later page compares with: only a later
    // page's reading repeats.
    if (SUCCEEDED(hr) && seen && stamp != 0) {
      // The pointer is kept together with the stamp, since the same document object can be edited
      // between two pages.
      m_lastPage = ticket;
      m_lastPageStamp = stamp;
    }
    return hr;
  });
}

// Compares each feature with the value stored from the page before, then stores the new one, so
// sizes A, A, B, B split only at the third page. It only ever raises m_split; Check clears it. The
// first page just fills the fields.
HRESULT CXDJobDivision::CheckPage(CXDPrintTicket& ticket) {
  const bool seen = m_firstPageSeen != 0;
  PTMediaSizeSettings size;
  HRESULT hr = Absent(ticket.GetPageMediaSize(&size));
  if (FAILED(hr)) return hr;
  // All custom sizes share one index, so only for them are width and height compared too: two
  // custom pages of equal width but different height still split.
  if (seen && (size.sizeIndex != m_sizeIndex ||
               (size.sizeIndex == kCustomMediaSizeIndex &&
                (size.mediaWidth != m_mediaWidth || size.mediaHeight != m_mediaHeight))))
    m_split = 1;
  m_pageMedia = size;
  m_sizeIndex = size.sizeIndex;
  m_mediaWidth = size.mediaWidth;
  m_mediaHeight = size.mediaHeight;

  if (m_condition & (kDivideOnResolutionQuality | kDivideOnResolution)) {
    PTResolutionSettings resolution;
    resolution.Select(0);
    resolution.quality = 0;
    hr = Absent(ticket.GetResolutionQuality(&resolution));
    if (FAILED(hr)) return hr;
    if (seen) {
      bool changed = resolution.index != m_resolution;
      // A changed index splits under either condition bit, a changed quality only under
      // kDivideOnResolutionQuality.
      if (m_condition & kDivideOnResolutionQuality) changed = changed || resolution.quality != m_quality;
      if (changed) m_split = 1;
    }
    m_resolution = resolution.index;
    m_quality = resolution.quality;
  }

  if (m_condition & kDivideOnMediaType) {
    PTMediaTypeSettings type;
    hr = Absent(ticket.GetMediaType(&type));
    if (FAILED(hr)) return hr;
    if (seen && type.index != m_mediaType) m_split = 1;
    m_mediaType = type.index;
  }

  PTInputBinSettings bins;  // AutoSelect and SameTray
  hr = Absent(ticket.GetInputBin(&bins));
  if (FAILED(hr)) return hr;
  if (!seen) {
    m_firstBins[0] = bins.option[0];
    m_firstBins[1] = bins.option[1];
    m_previousBin = bins.option[0];
    // Set when the job names a definite second bin other than the first page's: second bin 3 with
    // first page bin 2 gives 1, while 2 with 2 gives 0.
    m_otherFirstTray = m_jobBins[1] != kBinSameTray && m_jobBins[1] != m_firstBins[0] ? 1 : 0;
  } else if (m_jobBins[1] == kBinSameTray) {
    // Under SameTray the pages follow their own bins, so a change of bin divides the job. With a
    // definite second bin the page's own choice causes no split.
    if (bins.option[0] != m_previousBin) m_split = 1;
    m_previousBin = bins.option[0];
  } else {
    m_previousBin = m_jobBins[1];
  }
  m_previousSecondBin = bins.option[1];
  return S_OK;
}

void CXDJobDivision::GetFirstPageBins(PTInputBinSettings* bins) const {
  bins->SetBin(0, m_firstBins[0]);
  bins->SetBin(1, m_firstBins[1]);
}

// On later pages the previous page's PageInputBin is the job's second bin
// unless that is SameTray.
void CXDJobDivision::GetPreviousPageBins(PTInputBinSettings* bins) const {
  bins->SetBin(0, m_previousBin);
  bins->SetBin(1, m_previousSecondBin);
}

// Settles a booklet binding against the duplex setting. A duplex of scope 0 wins: option 3 with
// binding 4 turns the binding into 1. A duplex of scope -1 gives way to a booklet of scope 0 and
// becomes option 1. Other scopes leave both as they are, and the two flags tell the caller what to
// write back.
HRESULT ResolveBookletDuplex(PTDuplexSettings* duplex, PTBindingSettings* binding, BOOL* duplexChanged,
                             BOOL* bindingChanged) {
  if (!duplex || !binding || !duplexChanged || !bindingChanged) return E_POINTER;
  *duplexChanged = FALSE;
  *bindingChanged = FALSE;
  const bool booklet = binding->option == 4 || binding->option == 5;  // Booklet, BookletReverseFlip
  const bool oneSidedOrLongEdge = duplex->option == 0 || duplex->option == 3 || duplex->option == 4;
  if (duplex->scope == 0) {
    if (booklet && oneSidedOrLongEdge) {
      binding->option = 1;  // BindLeft
      binding->gutterControl = 0;
      *bindingChanged = TRUE;
    }
  } else if (duplex->scope == -1 && binding->scope == 0 && booklet) {
    duplex->scope = 0;
    duplex->option = 1;  // TwoSidedShortEdge
    duplex->mode = 1;    // automatic
    *duplexChanged = TRUE;
  }
  return S_OK;
}
