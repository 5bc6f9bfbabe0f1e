// The watermark filter: pages whose tickets ask for a watermark get it
// behind or in front of their content, in a font embedded in the job; every
// other part passes on unchanged.
#pragma once

#include <memory>

#include "framework/filterbase.h"
#include "watermark/decorations.h"

QV_CLASS_ID(WatermarkFilter, "{E2BC964F-1B11-49E7-B36A-7E6293E7CFB6}");

// The filter's ticket manager: the watermark data of a part's own ticket
// pass the provider's validation unchanged (SkipValid), except a page's
// watermark chosen per page, whose stored data the validation loads.
class CXDWatermarkTicketManager : public CXDPrintTicketManager {
 public:
  void SetNamespace(LPCWSTR uri);
  HRESULT MergeScope(DWORD scope, IXMLDOMDocument2* delta) override;
  // Drops the scope's tickets, rebuilds them, and merges the ticket over the
  // enclosing scope's again. The ticket may be the scope's own: a reference
  // is held across the merge.
  HRESULT RemergeScope(DWORD scope, IXMLDOMDocument2* ticket);
  // The ticket's watermark over the settings, and the settings written back
  // into the ticket, through the ticket accessor with the namespace given.
  virtual HRESULT ReadWatermark(IXMLDOMDocument2* ticket, PTWatermarkSettings* settings);
  virtual HRESULT WriteWatermark(IXMLDOMDocument2* ticket, const PTWatermarkSettings& settings);
  // The header/footer and job-spooling settings over the records, through
  // the ticket accessor likewise.
  virtual HRESULT ReadHeaderFooter(IXMLDOMDocument2* ticket, PTHeaderFooterSettings* settings);
  virtual HRESULT ReadJobSpooling(IXMLDOMDocument2* ticket, PTJobSpoolingSettings* settings);
  LPCWSTR Namespace() const { return m_namespace; }

 private:
  // The copy's watermark read and written back with SkipValid; a ticket
  // without a watermark of its own is left as it is.
  HRESULT MarkSkipValid(IXMLDOMDocument2* ticket, DWORD skip, bool keepCustomPage);

  CComBSTR m_namespace;
};

class CXDWatermarkFilter : public CXDFilterBase {
 public:
  CXDWatermarkFilter();
  HRESULT LoadPrintTicket() override;
  HRESULT ProcessFixedPage(IFixedPage* page) override;

  // The page's decorations from its merged ticket: the watermark (text or
  // picture) and the header/footer, and the page's imageable area in 1/96
  // inch (x, y, width, height; all 0 when it was not read).
  HRESULT CreateDecorations(IXMLDOMDocument2* ticket, IXMLDOMDocument2* capabilities, ULONG pageNumber,
                            std::unique_ptr<CXDPageDecoration>* watermark,
                            std::unique_ptr<CXDPageDecoration>* headerFooter, float* area);
  CXDWatermarkTicketManager& Tickets() { return static_cast<CXDWatermarkTicketManager&>(TicketManager()); }

 private:
  HRESULT CreateWatermark(IXMLDOMDocument2** ticket, ULONG pageNumber, std::unique_ptr<CXDPageDecoration>* watermark);
  HRESULT CreateHeaderFooter(IXMLDOMDocument2* ticket, IXMLDOMDocument2* capabilities,
                             std::unique_ptr<CXDPageDecoration>* headerFooter, float* area);
  // A property-bag item of the given type; false when it is missing or of
  // another type.
  bool BagItem(LPCWSTR name, VARTYPE type, ULONGLONG* value);
  // What the last ticket read gave (held, so that no other document takes
  // its place): the pages of a document share its ticket.
  struct TicketReading {
    CComPtr<IXMLDOMDocument2> ticket;
    bool watermarkRead = false, headerFooterRead = false;
    PTWatermarkSettings watermark;
    PTHeaderFooterSettings headerFooter;
    PTScalingSettings scaling;
    PTJobSpoolingSettings spooling;
  };
  void Remember(IXMLDOMDocument2* ticket);
  TicketReading m_read;
};

// The title of this page's entry in a Custom list ("[<page>,<title>]", else
// "[Other,<title>]"); false when neither entry is there or complete.
bool XDFindCustomTitle(const WCHAR* list, ULONG pageNumber, std::u16string* title);
