// The watermark filter: pages whose tickets ask for a watermark get it
// behind or in front of their content, in a font embedded in the job; every
// other part passes on unchanged.
#pragma once

#include <cstdint>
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
  // The last merge of each scope: the same delta over the same base, both
  // as they were (their stamps) under the same registry generation, gives
  // the same merged ticket, which is handed out again while it is as it was;
  // so pages whose tickets repeat share one merged ticket, and the filter
  // reads its settings from it once.
  struct KeptMerge {
    CComPtr<IXMLDOMDocument2> delta, base, merged;
    uint64_t deltaStamp = 0, baseStamp = 0, mergedStamp = 0, registry = 0;
    HRESULT result = S_OK;
  };
  KeptMerge m_keptMerges[3];
};

class CXDWatermarkFilter : public CXDFilterBase {
 public:
  CXDWatermarkFilter();
  ~CXDWatermarkFilter() override;
  HRESULT LoadPrintTicket() override;
  HRESULT ProcessFixedPage(IFixedPage* page) override;

  // The page's decorations from its merged ticket: the watermark (text or
  // picture) and the header/footer, and the page's imageable area in 1/96
  // inch (x, y, width, height; all 0 when it was not read).
  // A page whose decoration has the same inputs as the page before's (the
  // same ticket reading, and for the header/footer the same job, user and
  // time to the second) gets that decoration again: its font is measured,
  // its line built and its markup made once, not per page.
  HRESULT CreateDecorations(IXMLDOMDocument2* ticket, IXMLDOMDocument2* capabilities, ULONG pageNumber,
                            std::shared_ptr<CXDPageDecoration>* watermark,
                            std::shared_ptr<CXDPageDecoration>* headerFooter, float* area);
  CXDWatermarkTicketManager& Tickets() { return static_cast<CXDWatermarkTicketManager&>(TicketManager()); }

 private:
  HRESULT CreateWatermark(IXMLDOMDocument2** ticket, ULONG pageNumber, std::shared_ptr<CXDPageDecoration>* watermark);
  HRESULT CreateHeaderFooter(IXMLDOMDocument2* ticket, IXMLDOMDocument2* capabilities,
                             std::shared_ptr<CXDPageDecoration>* headerFooter, float* area);
  // The imageable area of a capabilities document (x, y, width, height in
  // 1/96 inch), kept for the last document read: equal tickets share one.
  HRESULT ReadImageableArea(IXMLDOMDocument2* capabilities, float* area);
  // A property-bag item of the given type; false when it is missing or of
  // another type.
  bool BagItem(LPCWSTR name, VARTYPE type, ULONGLONG* value);
  // What the last ticket read gave (held, so that no other document takes
  // its place): the pages of a document share its ticket.
  struct TicketReading {
    CComPtr<IXMLDOMDocument2> ticket;
    uint64_t serial = 0;  // tells the readings apart
    bool watermarkRead = false, headerFooterRead = false;
    PTWatermarkSettings watermark;
    PTHeaderFooterSettings headerFooter;
    PTScalingSettings scaling;
    PTJobSpoolingSettings spooling;
  };
  void Remember(IXMLDOMDocument2* ticket);
  TicketReading m_read;
  uint64_t m_readings = 0;
  // The decorations of the page before and what they were made from.
  struct KeptWatermark {
    uint64_t reading = 0;
    LONG kind = 0;
    std::shared_ptr<CXDPageDecoration> decoration;
  } m_keptWatermark;
  struct KeptHeaderFooter {
    uint64_t reading = 0;
    HANDLE printer = nullptr, token = nullptr;
    SYSTEMTIME time{};  // milliseconds 0
    std::shared_ptr<CXDPageDecoration> decoration;
  } m_keptHeaderFooter;
  // The job's submission time, looked up once (found false: no such job).
  struct JobTime {
    bool read = false, found = false;
    HANDLE printer = nullptr;
    ULONGLONG jobId = 0;
    SYSTEMTIME submitted{};
  } m_jobTime;
  // The language library of the job's header/footer lines, held for the job
  // so that each line finds it loaded.
  HMODULE m_languageLibrary = nullptr;
  HANDLE m_languagePrinter = nullptr;
  struct KeptArea {
    CComPtr<IXMLDOMDocument2> capabilities;
    HRESULT result = S_OK;
    float area[4] = {};
  } m_keptArea;
  // The markup of the page being rewritten and its result.
  XDMarkupBuffers m_markup;
};

// The title of this page's entry in a Custom list ("[<page>,<title>]", else
// "[Other,<title>]"); false when neither entry is there or complete.
bool XDFindCustomTitle(const WCHAR* list, ULONG pageNumber, std::u16string* title);
