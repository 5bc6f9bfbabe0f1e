// Job division: whether a page starts a new division of the job because it
// changes paper, resolution, media type or tray as the printer data value
// "XpsDivJobCondition" asks to honour; and the agreement of booklet binding
// and duplex. Used by the layout and page-order filters.
#pragma once

#include "msxml/dom.h"
#include "printschema/accessors.h"

// Bits of "XpsDivJobCondition".
enum : DWORD { kDivideOnMediaType = 1, kDivideOnResolutionQuality = 2, kDivideOnResolution = 4 };

class CXDJobDivision {
 public:
  // The maker's keyword namespace is borrowed for the ticket accessors.
  explicit CXDJobDivision(LPCWSTR makerNamespace) : m_namespace(makerNamespace) {}
  void SetCondition(DWORD value) {
    m_condition = value;
    m_lastPage.Release();
  }
  // Scope 2 reads the job's bins and tray separation, scope 1 nothing,
  // scope 0 checks the page against the previous one. A reader's failure is
  // returned (the flags keep what was set so far); an absent feature is the
  // reader's default.
  HRESULT Check(IXMLDOMDocument2* ticket, DWORD scope);
  // The last checked page starts a new division.
  bool Split() const { return m_split != 0; }
  // The job's second tray differs from the first page's tray.
  bool OtherFirstTray() const { return m_otherFirstTray != 0; }
  bool TraySeparationSuspended() const { return m_traySeparationSuspended != 0; }
  // The last checked page's media size and orientation, and its bins.
  const PTMediaSizeSettings& PageMedia() const { return m_pageMedia; }
  void GetFirstPageBins(PTInputBinSettings* bins) const;
  void GetPreviousPageBins(PTInputBinSettings* bins) const;

 private:
  HRESULT CheckPage(CXDPrintTicket& ticket);

  LPCWSTR m_namespace;
  BYTE m_split = 0;
  BYTE m_otherFirstTray = 0;
  BYTE m_firstPageSeen = 0;
  BYTE m_traySeparationSuspended = 0;
  DWORD m_condition = 0;
  // The previous page's media size, resolution and quality, media type.
  LONG m_sizeIndex = 0, m_mediaWidth = 0, m_mediaHeight = 0;
  LONG m_resolution = 0, m_quality = 0;
  DWORD m_mediaType = 0;
  // Input bins (PageInputBin, JobInput2ndBin): the first page's, the job's,
  // and the previous page's PageInputBin.
  DWORD m_firstBins[2] = {kBinAutoSelect, kBinSameTray};
  DWORD m_jobBins[2] = {kBinAutoSelect, kBinSameTray};
  DWORD m_previousBin = kBinAutoSelect;
  DWORD m_previousSecondBin = kBinSameTray;  // the JobInput2ndBin that page's ticket gave
  PTMediaSizeSettings m_pageMedia;
  // The last page ticket checked after the first page, with its stamp then:
  // the same ticket again, unchanged, under the same job bins, reads as that
  // page did and starts no division, so it is not read again.
  CComPtr<IXMLDOMDocument2> m_lastPage;
  uint64_t m_lastPageStamp = 0;
};

// Makes booklet binding and duplex agree: a booklet with one-sided or
// long-edge duplex at job scope becomes BindLeft with the gutter control
// off; a booklet at job scope without a duplex feature gets short-edge
// duplex (automatic) at job scope. Both outs are cleared first.
HRESULT ResolveBookletDuplex(PTDuplexSettings* duplex, PTBindingSettings* binding, BOOL* duplexChanged,
                             BOOL* bindingChanged);
