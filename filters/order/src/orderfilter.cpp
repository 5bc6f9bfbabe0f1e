// The booklet page-order filter's hooks, its booklet flush and pad pages.
#include "order/orderfilter.h"

#include <new>
#include <string_view>

#include "framework/pagetransform.h"
#include "printschema/accessors.h"
#include "spooler/winspool.h"
#include "win32/clock.h"
#include "win32/registry.h"

std::vector<size_t> XDBookletOrder(size_t n, LONG option) {
  std::vector<size_t> order;
  order.reserve(n);
  // One pair per sheet side, left cell first; Booklet starts with the last
  // page on the left of the outer side, BookletReverseFlip with the first.
  for (size_t c = 0; c < n / 2; ++c) {
    bool lastFirst = (c % 2 == 0) == (option == kBindBooklet);
    order.push_back(lastFirst ? n - 1 - c : c);
    order.push_back(lastFirst ? c : n - 1 - c);
  }
  return order;
}

STDMETHODIMP CXDPadPageHandler::startElement(const WCHAR*, int, const WCHAR*, int, const WCHAR* qName, int qLength,
                                             ISAXAttributes* attributes) {
  if (!qName || std::u16string_view(qName, static_cast<size_t>(qLength)) != u"FixedPage") return S_OK;
  return XDCatchToHResult([&]() -> HRESULT {
    HRESULT hr = BeginText();
    if (FAILED(hr)) return hr;
    Append(u"<", 1);
    Append(qName, static_cast<size_t>(qLength));
    int count = 0;
    if (attributes && SUCCEEDED(attributes->getLength(&count))) {
      for (int i = 0; i < count; ++i) {
        std::u16string_view name, value;
        if (!XDReadAttribute(attributes, i, &name, &value)) continue;  // one that cannot be read is left out
        Append(u" ", 1);
        Append(name.data(), name.size());
        Append(u"=\"", 2);
        AppendEscaped(value.data(), value.size());
        Append(u"\"", 1);
      }
    }
    Append(u"/>", 2);
    return S_OK;
  });
}

namespace {

// "XpsDivJobCondition" of the printer whose handle the pipeline gives
// ("PrinterHandle", VT_UI8); 0 when there is none or it is no REG_DWORD of
// exactly 4 bytes.
DWORD ReadDivisionCondition(IPrintPipelinePropertyBag* bag) {
  if (!bag) return 0;
  CComVariant handle;
  if (FAILED(bag->GetProperty(u"PrinterHandle", &handle)) || handle.vt != VT_UI8 || handle.ullVal == 0) return 0;
  HANDLE printer = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(handle.ullVal));
  DWORD type = 0, value = 0, needed = 0;
  if (GetPrinterDataW(printer, u"XpsDivJobCondition", &type, reinterpret_cast<LPBYTE>(&value),
                      sizeof value, &needed) != ERROR_SUCCESS ||
      type != REG_DWORD || needed != sizeof value)
    return 0;
  return value;
}

}  // namespace

HRESULT CXDOrderFilter::ReadBookletSettings(IXMLDOMDocument2* ticket) {
  return XDCatchToHResult([&]() -> HRESULT {
    CXDPrintTicket accessor(m_makerNamespace, ticket);
    PTBindingSettings binding{};
    PTDuplexSettings duplex{};
    HRESULT hr = accessor.GetBinding(&binding);
    if (SUCCEEDED(hr)) hr = accessor.GetDuplex(&duplex);
    if (hr == E_NOT_FOUND) return S_FALSE;
    if (FAILED(hr)) return hr;
    BOOL duplexChanged = FALSE, bindingChanged = FALSE;
    hr = ResolveBookletDuplex(&duplex, &binding, &duplexChanged, &bindingChanged);
    if (FAILED(hr)) return hr;
    // A booklet with one-sided or long-edge duplex became BindLeft above.
    m_bookletOption = binding.option;
    m_booklet = IsBookletBinding(binding.option) ? 1 : 0;
    return S_OK;
  });
}

HRESULT CXDOrderFilter::ProcessFixedDocumentSequence(IFixedDocumentSequence* sequence) {
  if (!sequence) return E_POINTER;
  if (!m_writer) return E_PENDING;
  m_division.SetCondition(ReadDivisionCondition(m_propertyBag));
  HRESULT hr = TicketManager().SetSequenceTicket(sequence);
  IXMLDOMDocument2* job = nullptr;
  if (SUCCEEDED(hr)) hr = TicketManager().GetMergedTicket(kScopeJob, &job);
  if (SUCCEEDED(hr)) hr = m_division.Check(job, kScopeJob);
  if (SUCCEEDED(hr)) hr = ReadBookletSettings(job);
  if (FAILED(hr)) return hr;
  return m_writer->SendFixedDocumentSequence(sequence);
}

HRESULT CXDOrderFilter::ProcessFixedDocument(IFixedDocument* document) {
  if (!document) return E_POINTER;
  if (!m_writer) return E_PENDING;
  HRESULT hr = TicketManager().SetDocumentTicket(document);
  IXMLDOMDocument2* ticket = nullptr;
  if (SUCCEEDED(hr)) hr = TicketManager().GetMergedTicket(kScopeDocument, &ticket);
  // A booklet binding that only a document's ticket carries starts the
  // ordering at that document.
  if (SUCCEEDED(hr) && m_booklet != 1) hr = ReadBookletSettings(ticket);
  if (FAILED(hr)) return hr;
  // In a booklet job only the first document reaches the next filter; all
  // pages follow it.
  if (!m_forwardDocuments) return hr;
  hr = m_writer->SendFixedDocument(document);
  if (m_booklet == 1) m_forwardDocuments = 0;
  return hr;
}

HRESULT CXDOrderFilter::ProcessFixedPage(IFixedPage* page) {
  if (!page) return E_POINTER;
  if (!m_writer) return E_PENDING;
  if (m_booklet == 0) return m_writer->SendFixedPage(page);
  HRESULT hr = TicketManager().SetPageTicket(page);
  IXMLDOMDocument2* ticket = nullptr;
  if (SUCCEEDED(hr)) hr = TicketManager().GetMergedTicket(kScopePage, &ticket);
  if (FAILED(hr)) return hr;
  hr = m_division.Check(ticket, kScopePage);
  // The pages held until a split form one booklet of their own.
  if (SUCCEEDED(hr) && m_division.Split()) hr = FlushBooklet();
  try {
    m_held.emplace_back(page);
  } catch (...) {
    return E_FAIL;
  }
  return hr;
}

HRESULT CXDOrderFilter::EndOfParts() {
  // A stopped job sends none of the pages it held.
  if (Stopped()) {
    m_held.clear();
    return S_OK;
  }
  return FlushBooklet();
}

HRESULT CXDOrderFilter::CreatePadPage(IFixedPage* first, IFixedPage** page) {
  if (!first || !page) return E_POINTER;
  *page = nullptr;
  if (!m_writer) return E_PENDING;
  return XDCatchToHResult([&]() -> HRESULT {
    CXDString name;
    name.Format(u"/Pad_page_%u_%u.xaml", static_cast<unsigned>(GetTickCount()), XDNextPartNumber());
    CComPtr<IFixedPage> pad;
    CComPtr<IPrintWriteStream> out;
    HRESULT hr = m_writer->GetNewEmptyPart(name.GetString(), IID_IFixedPage, reinterpret_cast<void**>(&pad), &out);
    if (FAILED(hr)) return hr;
    if (!pad || !out) return E_FAIL;
    XDMarkSpoolPart(pad);
    CXDPadPageHandler* handler = new (std::nothrow) CXDPadPageHandler(out);
    if (!handler) {
      out->Close();
      return E_OUTOFMEMORY;
    }
    hr = ParseFixedPage(first, handler);
    handler->Release();  // flushes the markup
    out->Close();
    if (FAILED(hr)) return hr;
    *page = pad.Detach();
    return S_OK;
  });
}

HRESULT CXDOrderFilter::FlushBooklet() {
  if (!m_writer) return E_PENDING;
  if (m_held.empty() || m_booklet == 0) return S_OK;
  HRESULT hr = XDCatchToHResult([&]() -> HRESULT {
    size_t pad = (4 - m_held.size() % 4) % 4;
    if (pad == 0) return S_OK;
    // Every pad page carries the first page's merged ticket; a failure
    // keeps the held pages and sends none of them.
    CComPtr<IFixedPage> first = m_held.front();
    HRESULT r = TicketManager().SetPageTicket(first);
    IXMLDOMDocument2* ticket = nullptr;
    if (SUCCEEDED(r)) r = TicketManager().GetMergedTicket(kScopePage, &ticket);
    if (FAILED(r)) return r;
    std::vector<CComPtr<IFixedPage>> pads;
    for (size_t i = 0; i < pad; ++i) {
      CComPtr<IFixedPage> page;
      CComPtr<IPartPrintTicket> part;
      r = CreatePadPage(first, &page);
      if (SUCCEEDED(r)) r = WritePrintTicketPart(m_writer, ticket, u"OD", &part);
      if (SUCCEEDED(r)) r = page->SetPrintTicket(part);
      if (FAILED(r)) return r;
      pads.push_back(page);
    }
    m_held.insert(m_held.end(), pads.begin(), pads.end());
    return S_OK;
  });
  if (FAILED(hr)) return hr;
  for (size_t position : XDBookletOrder(m_held.size(), m_bookletOption)) {
    hr = m_writer->SendFixedPage(m_held[position]);
    if (FAILED(hr)) break;
  }
  m_held.clear();
  return hr;
}
