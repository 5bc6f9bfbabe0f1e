// The cross-feature pass: five rules over the finished ticket, in order,
// each reading and writing through its own CXDPrintTicket accessor.
//   1. A paper that cannot be printed as it is gets FitToPaper scaling.
//   2. The binding's option control follows the duplex setting (no mark).
//   3. A booklet is printed 2-up without border lines.
//   4. Several pages per sheet exclude a poster.
//   5. The destination profile follows the colour mode, the output quality
//      and the improved gray: one of five fixed names, whatever the ticket
//      named before.
// A failure stops the pass there; what earlier rules wrote stays.
#include "provider/conflicts.h"

#include "printschema/colormanagement_handler.h"
#include "printschema/featurehandler.h"

namespace {

class CTicketConflictResolver {
 public:
  CTicketConflictResolver(LPCWSTR makerNamespace, HANDLE printer, IXMLDOMDocument2* ticket)
      : m_printer(printer),
        m_scaling(makerNamespace, ticket),
        m_binding(makerNamespace, ticket),
        m_nup(makerNamespace, ticket),
        m_poster(makerNamespace, ticket),
        m_profile(makerNamespace, ticket) {}

  // Every rule reads before any rule writes: no rule writes what a later
  // one reads, so the reads see the ticket as it came, in one go (one index
  // of the document when the caller's scope gives one). A rule whose read
  // failed stops the pass there, after the rules before it wrote theirs.
  HRESULT Resolve() {
    HRESULT read[5];
    read[0] = Read(m_scaling.GetPageMediaSize(&m_size));
    if (SUCCEEDED(read[0])) read[0] = Read(m_scaling.GetPageScaling(&m_scale));
    read[1] = Read(m_binding.GetBinding(&m_bind));
    m_duplexRead = m_binding.GetDuplex(&m_duplex);
    read[2] = Read(m_nup.GetNUp(&m_pages));
    read[3] = Read(m_poster.GetPagePoster(&m_sheets));
    read[4] = Read(m_profile.GetColorManagement(&m_color));
    if (SUCCEEDED(read[4])) read[4] = Read(m_profile.GetResolutionQuality(&m_resolution));
    if (SUCCEEDED(read[4])) read[4] = Read(m_profile.GetTonerSave(&m_toner));

    HRESULT hr = read[0];
    if (SUCCEEDED(hr)) hr = ScaleUnprintablePaper();
    if (SUCCEEDED(hr)) hr = read[1];
    if (SUCCEEDED(hr)) hr = FollowDuplex();
    if (SUCCEEDED(hr)) hr = read[2];
    if (SUCCEEDED(hr)) hr = BookletTwoUp();
    if (SUCCEEDED(hr)) hr = read[3];
    if (SUCCEEDED(hr)) hr = NoPosterWithNUp();
    if (SUCCEEDED(hr)) hr = read[4];
    if (SUCCEEDED(hr)) hr = ChooseProfile();
    if (FAILED(hr)) return hr;
    return m_marked ? S_PT_CONFLICT_RESOLVED : S_OK;
  }

 private:
  // A read's failure; a missing feature leaves the record's defaults.
  static HRESULT Read(HRESULT hr) { return hr == E_NOT_FOUND || SUCCEEDED(hr) ? S_OK : hr; }
  HRESULT Marked(HRESULT written) {
    if (SUCCEEDED(written)) m_marked = true;
    return written;
  }

  // 1. A table size that is not printed as it is gets FitToPaper.
  HRESULT ScaleUnprintablePaper() {
    if (m_size.IsCustom() || m_size.sizeIndex < 0 || m_size.sizeIndex >= kMediaSizeRows ||
        kMediaSizeTable[m_size.sizeIndex].printable || m_scale.mode == kScalingFitToPaper)
      return S_OK;
    m_scale.mode = kScalingFitToPaper;
    return Marked(m_scaling.SetPageScaling(&m_scale));
  }

  // 2. The binding's option control is On, or Off when it depends on the
  // duplex and the ticket prints one-sided (a failing duplex read leaves
  // On); written back in every case, without a mark.
  HRESULT FollowDuplex() {
    m_bind.optionControl = 1;
    if (m_bind.dependOnDuplex == 1 && SUCCEEDED(m_duplexRead) && (m_duplex.scope == -1 || m_duplex.option == 0))
      m_bind.optionControl = 0;
    return m_binding.SetBinding(&m_bind);
  }

  // 3. A booklet is printed 2-up without border lines.
  HRESULT BookletTwoUp() {
    if ((m_bind.option != kBindBooklet && m_bind.option != kBindBookletReverseFlip) || m_pages.pagesPerSheet == 2)
      return S_OK;
    m_pages.pagesPerSheet = 2;
    m_pages.borderLine = 0;
    m_pages.scope = m_bind.scope == 0 ? 0 : 1;
    return Marked(m_nup.SetNUp(&m_pages));
  }

  // 4. Several pages per sheet (as read, or as rule 3 set them) drop a poster.
  HRESULT NoPosterWithNUp() {
    if (m_pages.pagesPerSheet <= 1 || m_sheets <= 1) return S_OK;
    return Marked(m_poster.SetPagePoster(0));
  }

  // 5. The destination profile of the colour mode, the output quality and
  // the improved gray.
  HRESULT ChooseProfile() {
    LPCWSTR chosen = m_color.mode == kColorModeWcs && IsWcsEnabled(m_printer)
                         ? WcsProfileName(m_resolution.quality == 1, m_toner.ImproveGray() == 1)
                         : kSrgbProfileName;
    if (m_color.destinationProfile.Length() != 0 && CXDString::Compare(m_color.destinationProfile, chosen) == 0)
      return S_OK;
    m_color.destinationProfile = chosen;
    if (!m_color.destinationProfile) return E_OUTOFMEMORY;
    return Marked(m_profile.SetColorManagement(&m_color));
  }

  HANDLE m_printer;
  // One accessor per rule.
  CXDPrintTicket m_scaling, m_binding, m_nup, m_poster, m_profile;
  PTMediaSizeSettings m_size;
  PTScalingSettings m_scale;
  PTBindingSettings m_bind;
  PTDuplexSettings m_duplex;
  HRESULT m_duplexRead = S_OK;
  PTNUpSettings m_pages;
  LONG m_sheets = 0;
  PTColorSettings m_color;
  PTResolutionSettings m_resolution;
  PTTonerSaveSettings m_toner;
  bool m_marked = false;
};

}  // namespace

HRESULT ResolveTicketConflicts(LPCWSTR makerNamespace, HANDLE printer, IXMLDOMDocument2* ticket) {
  if (ticket == nullptr) return E_POINTER;
  try {
    CTicketConflictResolver resolver(makerNamespace, printer, ticket);
    return resolver.Resolve();
  } catch (...) {
    return E_FAIL;
  }
}
