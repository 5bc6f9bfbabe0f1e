// The watermark filter's flow: its ticket manager, its page hook and the
// decorations of a page.
#include "watermark/watermarkfilter.h"

#include <cstring>
#include <string>

#include "printschema/accessors.h"
#include "spooler/winspool.h"
#include "win32/clock.h"
#include "win32/registry.h"
#include "win32/strings.h"

bool XDFindCustomTitle(const WCHAR* list, ULONG pageNumber, std::u16string* title) {
  title->clear();
  if (!list) return false;
  std::u16string_view text(list);
  auto entry = [&](const std::u16string& head) {
    size_t at = text.find(head);
    if (at == std::u16string_view::npos) return false;
    size_t start = at + head.size();  // after the entry's comma
    size_t end = text.find(u']', start);
    if (end == std::u16string_view::npos) return false;
    title->assign(text.substr(start, end - start));
    return true;
  };
  return entry(u"[" + QvUtf8ToUtf16(std::to_string(pageNumber)) + u",") || entry(u"[Other,");
}

// ---- the ticket manager -------------------------------------------------------------------

void CXDWatermarkTicketManager::SetNamespace(LPCWSTR uri) { m_namespace = uri; }

HRESULT CXDWatermarkTicketManager::ReadWatermark(IXMLDOMDocument2* ticket, PTWatermarkSettings* settings) {
  if (!ticket || !settings) return E_POINTER;
  return XDCatchToHResult([&]() -> HRESULT { return CXDPrintTicket(m_namespace, ticket).GetWatermark(settings); });
}

HRESULT CXDWatermarkTicketManager::WriteWatermark(IXMLDOMDocument2* ticket, const PTWatermarkSettings& settings) {
  if (!ticket) return E_POINTER;
  return XDCatchToHResult([&]() -> HRESULT { return CXDPrintTicket(m_namespace, ticket).SetWatermark(&settings); });
}

HRESULT CXDWatermarkTicketManager::ReadHeaderFooter(IXMLDOMDocument2* ticket, PTHeaderFooterSettings* settings) {
  if (!ticket || !settings) return E_POINTER;
  return XDCatchToHResult([&]() -> HRESULT { return CXDPrintTicket(m_namespace, ticket).GetHeaderFooter(settings); });
}

HRESULT CXDWatermarkTicketManager::ReadJobSpooling(IXMLDOMDocument2* ticket, PTJobSpoolingSettings* settings) {
  if (!ticket || !settings) return E_POINTER;
  return XDCatchToHResult([&]() -> HRESULT { return CXDPrintTicket(m_namespace, ticket).GetJobSpooling(settings); });
}

HRESULT CXDWatermarkTicketManager::MarkSkipValid(IXMLDOMDocument2* ticket, DWORD skip, bool keepCustomPage) {
  return XDCatchToHResult([&]() -> HRESULT {
    // A ticket that names no watermark keeps none of its own: writing the
    // defaults into it would take away the enclosing scope's watermark.
    CXDPrintTicket accessor(m_namespace, ticket);
    if (accessor.FeatureExists(u"PageWatermark") == E_NOT_FOUND) return S_OK;
    PTWatermarkSettings settings;
    HRESULT hr = ReadWatermark(ticket, &settings);
    if (hr == E_NOT_FOUND) return S_OK;
    if (FAILED(hr)) return hr;
    if (keepCustomPage && settings.PrintWatermark == kWatermarkCustom) return S_OK;
    settings.SkipValid = skip;
    hr = WriteWatermark(ticket, settings);
    return hr == E_NOT_FOUND ? S_OK : hr;
  });
}

HRESULT CXDWatermarkTicketManager::MergeScope(DWORD scope, IXMLDOMDocument2* delta) {
  if (!delta) return E_POINTER;
  if (scope > kScopeJob) return E_INVALIDARG;
  IXMLDOMDocument2* base = scope == kScopePage ? m_document.p : scope == kScopeDocument ? m_job.p : m_base.p;
  if (!base) return E_PENDING;
  CComPtr<IXMLDOMDocument2>& target = scope == kScopePage ? m_page : scope == kScopeDocument ? m_document : m_job;
  KeptMerge& kept = m_keptMerges[scope];
  const uint64_t deltaStamp = QvDomDocumentStamp(delta), baseStamp = QvDomDocumentStamp(base);
  const uint64_t registry = QvRegistryGeneration();
  if (kept.merged && kept.delta.p == delta && kept.base.p == base && deltaStamp != 0 && baseStamp != 0 &&
      kept.deltaStamp == deltaStamp && kept.baseStamp == baseStamp && kept.registry == registry &&
      QvDomDocumentStamp(kept.merged) == kept.mergedStamp) {
    target = kept.merged;
    return kept.result;
  }
  kept = KeptMerge();
  CComPtr<IXMLDOMDocument2> copy;
  HRESULT hr = CloneDom(delta, &copy);
  if (FAILED(hr)) return hr;
  // The provider's validation leaves the data of a part's watermark alone,
  // except for a page's watermark chosen per page.
  hr = MarkSkipValid(copy, 1, scope == kScopePage);
  if (FAILED(hr)) return hr;
  CComPtr<IXMLDOMDocument2> merged;
  hr = MergeAndValidate(scope, copy, base, &merged);
  if (FAILED(hr)) return hr;
  HRESULT mark = MarkSkipValid(merged, 0, false);  // the tickets the filter reads say SkipValid 0
  target = merged;
  if (FAILED(mark)) return mark;
  const uint64_t mergedStamp = QvDomDocumentStamp(merged);
  if (deltaStamp != 0 && baseStamp != 0 && mergedStamp != 0)
    kept = {delta, base, merged, deltaStamp, baseStamp, mergedStamp, registry, hr};
  return hr;
}

HRESULT CXDWatermarkTicketManager::RemergeScope(DWORD scope, IXMLDOMDocument2* ticket) {
  // The ticket is often the scope's own, which ResetScopes releases.
  CComPtr<IXMLDOMDocument2> keep(ticket);
  ResetScopes(scope);
  HRESULT hr = EnsureScope(scope);
  if (FAILED(hr) || !keep) return hr;
  return MergeScope(scope, keep);
}

// ---- the filter -------------------------------------------------------------------

CXDWatermarkFilter::CXDWatermarkFilter() {
  // The filter edits the tickets of its own merges, so it shares none of
  // them; a ticket a page inherits it only reads (it edits a copy), so pages
  // without tickets of their own share their document's.
  m_ticketManager = std::make_unique<CXDWatermarkTicketManager>();
  m_ticketManager->ShareInheritedTickets(true);
}

CXDWatermarkFilter::~CXDWatermarkFilter() {
  if (m_languageLibrary) FreeLibrary(m_languageLibrary);
}

HRESULT CXDWatermarkFilter::LoadPrintTicket() {
  HRESULT hr = CXDFilterCore::LoadPrintTicket();
  Tickets().SetNamespace(m_makerNamespace);
  return hr;
}

HRESULT CXDWatermarkFilter::CreateWatermark(IXMLDOMDocument2** ticket, ULONG pageNumber,
                                            std::shared_ptr<CXDPageDecoration>* watermark) {
  // A ticket read before (a document's, which its pages share) gives what
  // it gave then: no ticket a page shares is changed.
  PTWatermarkSettings settings;
  HRESULT hr = S_OK;
  if (m_read.ticket.p == *ticket && m_read.watermarkRead) {
    settings = m_read.watermark;
  } else {
    hr = Tickets().ReadWatermark(*ticket, &settings);
    if (FAILED(hr)) return hr;
    Remember(*ticket);
    m_read.watermark = settings;
    m_read.watermarkRead = true;
  }
  const bool custom = settings.PageWatermark == kWatermarkOn && settings.PrintWatermark == kWatermarkCustom;
  if (custom) {
    // This page's entry of the list names the stored watermark it gets.
    std::u16string title;
    if (!XDFindCustomTitle(settings.CustomPrint, pageNumber, &title) || title.empty()) return E_NOT_FOUND;
    settings.Title = title.c_str();
    // Into a copy: the page's ticket may be its document's.
    CComPtr<IXMLDOMDocument2> copy;
    hr = CXDPrintTicketManager::CloneDom(*ticket, &copy);
    if (SUCCEEDED(hr)) hr = Tickets().WriteWatermark(copy, settings);
    if (SUCCEEDED(hr)) hr = Tickets().RemergeScope(kScopePage, copy);
    if (SUCCEEDED(hr)) hr = Tickets().GetMergedTicket(kScopePage, ticket);
    if (FAILED(hr)) return hr;
    settings = PTWatermarkSettings();
    hr = Tickets().ReadWatermark(*ticket, &settings);
    if (FAILED(hr)) return hr;
  }
  CXDDecorationSettings decoration(static_cast<LONG>(pageNumber), settings);
  LONG kind = 0;
  hr = decoration.GetKind(&kind);
  if (FAILED(hr)) return hr;
  if (kind != 1 && kind != 2) return E_NOT_FOUND;
  // The same reading gives the same decoration: the page number only chose
  // whether it stands on this page. A page's own entry of a Custom list is
  // a merge of its own.
  KeptWatermark& kept = m_keptWatermark;
  if (!custom && kept.decoration && kept.reading == m_read.serial && kept.kind == kind) {
    *watermark = kept.decoration;
    return S_OK;
  }
  kept = KeptWatermark();
  if (kind == 1)
    watermark->reset(new CXDTextWatermark(decoration));
  else
    watermark->reset(new CXDBitmapWatermark(decoration));
  if (!custom) kept = {m_read.serial, kind, *watermark};
  return S_OK;
}

void CXDWatermarkFilter::Remember(IXMLDOMDocument2* ticket) {
  if (m_read.ticket.p == ticket) return;
  m_read = TicketReading();
  m_read.ticket = ticket;
  m_read.serial = ++m_readings;
}

bool CXDWatermarkFilter::BagItem(LPCWSTR name, VARTYPE type, ULONGLONG* value) {
  *value = 0;
  if (!m_propertyBag) return false;
  CComVariant item;
  if (FAILED(m_propertyBag->GetProperty(name, &item)) || item.vt != type) return false;
  *value = type == VT_UI4 ? item.ulVal : item.ullVal;
  return true;
}

HRESULT CXDWatermarkFilter::ReadImageableArea(IXMLDOMDocument2* capabilities, float* area) {
  KeptArea& kept = m_keptArea;
  if (kept.capabilities.p != capabilities) {
    LONG values[6] = {};
    HRESULT hr = Tickets().GetImageableSize(capabilities, values);
    const LONG ox = values[2], oy = values[3], ew = values[4], eh = values[5];
    kept = KeptArea();
    if (SUCCEEDED(hr)) {
      const float inch = 25.4f;
      kept.area[0] = static_cast<float>(ox) * 96 / inch / 1000;
      kept.area[1] = static_cast<float>(oy) * 96 / inch / 1000;
      kept.area[2] = static_cast<float>(ew) * 96 / inch / 1000;
      kept.area[3] = static_cast<float>(eh) * 96 / inch / 1000;
    }
    kept.result = hr;
    kept.capabilities = capabilities;
  }
  if (SUCCEEDED(kept.result))
    for (int i = 0; i < 4; ++i) area[i] = kept.area[i];
  return kept.result;
}

HRESULT CXDWatermarkFilter::CreateHeaderFooter(IXMLDOMDocument2* ticket, IXMLDOMDocument2* capabilities,
                                               std::shared_ptr<CXDPageDecoration>* headerFooter, float* area) {
  HRESULT hr = S_OK;
  if (m_read.ticket.p != ticket || !m_read.headerFooterRead) {
    PTHeaderFooterSettings settings;
    hr = Tickets().ReadHeaderFooter(ticket, &settings);
    if (FAILED(hr)) return hr;
    // A page without a header/footer needs nothing more: no scaling, job or
    // imageable area is read for it.
    PTScalingSettings scaling;
    PTJobSpoolingSettings spooling;
    if (settings.PageHeaderFooter == 1) {
      hr = CXDPrintTicket(m_makerNamespace, ticket).GetPageScaling(&scaling);
      if (SUCCEEDED(hr)) hr = Tickets().ReadJobSpooling(ticket, &spooling);
      if (FAILED(hr)) return hr;
    }
    Remember(ticket);
    m_read.headerFooter = settings;
    m_read.scaling = scaling;
    m_read.spooling = spooling;
    m_read.headerFooterRead = true;
  }
  const PTHeaderFooterSettings& settings = m_read.headerFooter;
  if (settings.PageHeaderFooter != 1) return E_NOT_FOUND;
  const PTScalingSettings& scaling = m_read.scaling;
  const PTJobSpoolingSettings& spooling = m_read.spooling;

  // The job: its printer, its user's token and the time it was submitted.
  // Items of another type than the pipeline gives count as missing.
  ULONGLONG printerValue = 0, tokenValue = 0, jobId = 0;
  BagItem(u"PrinterHandle", VT_UI8, &printerValue);
  BagItem(u"UserSecurityToken", VT_UI8, &tokenValue);
  HANDLE printer = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(printerValue));
  HANDLE token = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(tokenValue));
  SYSTEMTIME time{};
  GetLocalTime(&time);
  if (printer && BagItem(u"PrintJobId", VT_UI4, &jobId)) {
    JobTime& job = m_jobTime;
    if (!job.read || job.printer != printer || job.jobId != jobId) {
      job = JobTime();
      DWORD needed = 0;
      GetJobW(printer, static_cast<DWORD>(jobId), 1, nullptr, 0, &needed);
      if (needed >= sizeof(JOB_INFO_1W)) {
        std::vector<BYTE> record(needed);
        const auto* info = reinterpret_cast<const JOB_INFO_1W*>(record.data());
        FILETIME utc, local;
        job.found = GetJobW(printer, static_cast<DWORD>(jobId), 1, record.data(), needed, &needed) &&
                    info->pDocument && SystemTimeToFileTime(&info->Submitted, &utc) &&
                    FileTimeToLocalFileTime(&utc, &local) && FileTimeToSystemTime(&local, &job.submitted);
      }
      job.read = true;
      job.printer = printer;
      job.jobId = jobId;
    }
    if (job.found) time = job.submitted;
  }

  HRESULT areaRead = ReadImageableArea(capabilities, area);
  if (FAILED(areaRead)) return areaRead;  // not found: no header/footer, the watermark stays
  // The line shows the time to the second at most: within one second the
  // same reading, printer and user give the same decoration.
  KeptHeaderFooter& kept = m_keptHeaderFooter;
  SYSTEMTIME second = time;
  second.wMilliseconds = 0;
  if (kept.decoration && kept.reading == m_read.serial && kept.printer == printer && kept.token == token &&
      std::memcmp(&kept.time, &second, sizeof second) == 0) {
    *headerFooter = kept.decoration;
    return S_OK;
  }
  kept = KeptHeaderFooter();
  CXDDecorationSettings decoration(printer, token, &time, settings, scaling, spooling);
  LONG kind = 0;
  hr = decoration.GetKind(&kind);
  if (FAILED(hr)) return hr;
  if (kind != 1) return E_NOT_FOUND;
  if (printer && printer != m_languagePrinter) {
    if (m_languageLibrary) FreeLibrary(m_languageLibrary);
    m_languageLibrary = XDLoadLanguageLibrary(printer);  // a failure is the line's to report
    m_languagePrinter = printer;
  }
  headerFooter->reset(new CXDHeaderFooter(decoration));
  kept = {m_read.serial, printer, token, second, *headerFooter};
  return S_OK;
}

HRESULT CXDWatermarkFilter::CreateDecorations(IXMLDOMDocument2* ticket, IXMLDOMDocument2* capabilities,
                                              ULONG pageNumber, std::shared_ptr<CXDPageDecoration>* watermark,
                                              std::shared_ptr<CXDPageDecoration>* headerFooter, float* area) {
  if (!ticket || !capabilities || !watermark || !headerFooter || !area) return E_POINTER;
  watermark->reset();
  headerFooter->reset();
  for (int i = 0; i < 4; ++i) area[i] = 0;
  return XDCatchToHResult([&]() -> HRESULT {
    CComPtr<IXMLDOMDocument2> held(ticket);  // the page's ticket may be replaced by a new merge
    IXMLDOMDocument2* current = held;
    HRESULT hr = CreateWatermark(&current, pageNumber, watermark);
    if (hr == E_NOT_FOUND) hr = S_OK;
    if (FAILED(hr)) return hr;  // no header/footer then
    CComPtr<IXMLDOMDocument2> merged(current);
    hr = CreateHeaderFooter(merged, capabilities, headerFooter, area);
    return hr == E_NOT_FOUND ? S_OK : hr;
  });
}

HRESULT CXDWatermarkFilter::ProcessFixedPage(IFixedPage* page) {
  if (!page) return E_POINTER;
  return XDCatchToHResult([&]() -> HRESULT {
    IXMLDOMDocument2* merged = nullptr;
    CComPtr<IXMLDOMDocument2> ticket, capabilities;
    HRESULT hr = Tickets().SetPageTicket(page);
    if (SUCCEEDED(hr)) hr = Tickets().GetMergedTicket(kScopePage, &merged);
    ticket = merged;
    if (SUCCEEDED(hr)) hr = Tickets().GetPrintCapabilities(ticket, &capabilities);
    if (hr == E_NOT_FOUND) return m_writer->SendFixedPage(page);  // no ticket: the page as it is
    if (FAILED(hr)) return hr;

    std::shared_ptr<CXDPageDecoration> watermark, headerFooter;
    float area[4] = {};
    hr = CreateDecorations(ticket, capabilities, PagesInJob(), &watermark, &headerFooter, area);
    if (hr == E_NOT_FOUND) return m_writer->SendFixedPage(page);
    if (FAILED(hr)) return hr;
    if (!watermark && !headerFooter) return m_writer->SendFixedPage(page);

    // A decoration whose part cannot be written is left out of this page.
    for (std::shared_ptr<CXDPageDecoration>* d : {&watermark, &headerFooter})
      if (*d && FAILED((*d)->WriteResources(m_writer, page, &m_partNames))) d->reset();

    // Plain markup is copied with the decorations spliced in; any other
    // goes through the parser.
    CXDWatermarkPageCopier copier(watermark.get(), headerFooter.get(), area);
    hr = XDCopyFixedPage(page, copier, &m_markup);
    if (hr == S_FALSE)
      hr = RewriteFixedPage(page, [&](IPrintWriteStream* out) {
        return new CXDWatermarkPageHandler(out, watermark.get(), headerFooter.get(), area);
      });
    return FAILED(hr) ? hr : m_writer->SendFixedPage(page);
  });
}
