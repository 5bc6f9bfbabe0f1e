// The filter core, the filter base with its part loop, and the module state.
#include "framework/filterbase.h"

#include "printschema/makerns.h"
#include "win32/sync.h"

namespace {
// Runs a filter's life in the print pipeline: it keeps the interfaces that InitializeFilter gets,
// then StartOperation connects the reader and writer, opens the ticket manager and passes parts
// from one to the other through Dispatch until no part comes. The Process methods are the defaults
// that a derived filter can replace; they merge tickets for sequences and documents and send the
// part on. ShutdownOperation may come from another thread, so m_finishLock guards the manager
// control and the single finish notice. The module's instance handle and its count of live filters
// are kept here too.
HINSTANCE g_instance = nullptr;
volatile LONG g_liveObjects = 0;
}  // namespace

HINSTANCE XDModuleInstance() { return g_instance; }
void XDSetModuleInstance(HINSTANCE instance) { g_instance = instance; }
void XDObjectCreated() { InterlockedIncrement(&g_liveObjects); }
void XDObjectDestroyed() { InterlockedDecrement(&g_liveObjects); }
// Exchanging 0 for 0 leaves the count as it is, so this is an atomic read.
LONG XDLiveObjects() { return InterlockedCompareExchange(&g_liveObjects, 0, 0); }

HRESULT GdiplusStatusToHResult(Gdiplus::Status status) {
  // Keyed by number: 4 and 5 carry each other's names in the header.
  switch (static_cast<int>(status)) {
    case 0: return S_OK;
    case 2: return E_INVALIDARG;
    case 3:
    case 5: return E_OUTOFMEMORY;
    case 4: return E_PENDING;
    case 6: return E_NOTIMPL;
    case 7: {
      // A failing status never becomes a success.
      HRESULT hr = HRESULT_FROM_WIN32(GetLastError());
      // HRESULT_FROM_WIN32 turns a last error of 0 into S_OK, which becomes E_FAIL here; a last
      // error of 5 gives 0x80070005 and is returned as it is.
      return FAILED(hr) ? hr : E_FAIL;
    }
    case 10: return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    case 12: return E_ACCESSDENIED;
    default: return E_FAIL;
  }
}

CXDGdiplusSession::CXDGdiplusSession() {
  Gdiplus::GdiplusStartupInput input;  // version 1, no callback, threads and codecs not suppressed
  m_status = Gdiplus::GdiplusStartup(&m_token, &input, nullptr);
}

CXDGdiplusSession::~CXDGdiplusSession() {
  // A token exists only after a successful startup, so a failed session has nothing to shut down.
  if (m_status == Gdiplus::Ok) Gdiplus::GdiplusShutdown(m_token);
}

CXDFilterCore::CXDFilterCore()
    : CXDUnknown(IID_IPrintPipelineFilter), m_ticketManager(std::make_unique<CXDPrintTicketManager>()) {
  m_makerNamespace = kMakerKeywordsNamespace;
  if (!m_makerNamespace) throw CXDException(E_OUTOFMEMORY);
  // Counted last: when the constructor throws, the destructor does not run, and an earlier
  // increment would never be taken back.
  XDObjectCreated();
}

CXDFilterCore::~CXDFilterCore() {
  // Must come before m_managerControl is released, since the notice goes out through it.
  NotifyFinished();  // in case the loop never ran
  m_ticketManager.reset();
  m_propertyBag.Release();
  m_managerControl.Release();
  m_communicator.Release();
  XDObjectDestroyed();
}

STDMETHODIMP CXDFilterCore::InitializeFilter(IInterFilterCommunicator* communicator,
                                             IPrintPipelinePropertyBag* propertyBag,
                                             IPrintPipelineManagerControl* managerControl) {
  if (!communicator || !propertyBag || !managerControl) {
    RequestShutdown(E_POINTER);
    return E_POINTER;
  }
  std::lock_guard<std::mutex> guard(m_finishLock);
  m_communicator = communicator;
  m_propertyBag = propertyBag;
  m_managerControl = managerControl;
  return S_OK;
}

STDMETHODIMP CXDFilterCore::ShutdownOperation() {
  NotifyFinished();
  return S_OK;
}

void CXDFilterCore::NotifyFinished() {
  // ShutdownOperation comes from another thread than the loop's end: the
  // flag changes and the notice goes out under one lock, so the pipeline
  // hears it exactly once.
  std::lock_guard<std::mutex> guard(m_finishLock);
  // Before InitializeFilter there is nobody to notify, and m_stop then stays 0, so a later call
  // can still send the notice.
  if (m_stop.load() != 0 || !m_managerControl) return;
  m_managerControl->FilterFinished();
  m_stop.store(1);
}

// The control is copied under the lock but called outside it: std::mutex is not recursive, so a
// ShutdownOperation arriving on this thread during the call would otherwise block in
// NotifyFinished. The copy's own reference keeps the control alive meanwhile.
void CXDFilterCore::RequestShutdown(HRESULT hr) {
  CComPtr<IPrintPipelineManagerControl> control;
  {
    std::lock_guard<std::mutex> guard(m_finishLock);
    control = m_managerControl;
  }
  if (control) control->RequestShutdown(hr, nullptr);
}

// Needs the property bag from InitializeFilter and gives E_PENDING without it. The ticket item is
// a stream factory, not a stream, so the stream is fetched from it before the manager opens it
// with the printer's name.
HRESULT CXDFilterCore::LoadPrintTicket() {
  if (!m_propertyBag) return E_PENDING;
  return XDCatchToHResult([&]() -> HRESULT {
    CComVariant ticket, printer;
    HRESULT hr = m_propertyBag->GetProperty(u"PerUserPrintTicket", &ticket);
    if (FAILED(hr)) return hr;
    // The bag is shared by every filter of the job: its items are checked
    // for their type before they are used.
    if (ticket.vt != VT_UNKNOWN || !ticket.punkVal) return E_INVALIDARG;
    CComQIPtr<IPrintReadStreamFactory> factory(ticket.punkVal);
    if (!factory) return E_NOINTERFACE;
    hr = m_propertyBag->GetProperty(u"PrinterName", &printer);
    if (FAILED(hr)) return hr;
    if (printer.vt != VT_BSTR || !printer.bstrVal || SysStringLen(printer.bstrVal) == 0) return E_INVALIDARG;
    CComPtr<IPrintReadStream> stream;
    hr = factory->GetStream(&stream);
    if (FAILED(hr)) return hr;
    TicketManager().ShareCapabilities(m_propertyBag);
    return TicketManager().Open(stream, printer.bstrVal);
  });
}

// Without GDI+ the filter does not fail: m_processing is 0 and Dispatch sends the parts on without
// calling the Process methods.
CXDFilterBase::CXDFilterBase() { m_processing = m_gdiplus.Status() == Gdiplus::Ok ? 1 : 0; }

CXDFilterBase::~CXDFilterBase() {
  m_partNames.Clear();
  m_writer.Release();
  m_reader.Release();
}

HRESULT CXDFilterBase::ConnectStreams() {
  m_reader.Release();
  m_writer.Release();
  if (!m_communicator) return E_PENDING;
  CComPtr<IUnknown> reader, writer;
  HRESULT hr = m_communicator->RequestReader(reinterpret_cast<void**>(&reader));
  if (SUCCEEDED(hr)) hr = m_communicator->RequestWriter(reinterpret_cast<void**>(&writer));
  if (FAILED(hr)) return hr;
  CComQIPtr<IXpsDocumentProvider> provider(reader);
  CComQIPtr<IXpsDocumentConsumer> consumer(writer);
  if (!provider || !consumer) {
    RequestShutdown(E_FAIL);
    return E_FAIL;
  }
  // The members are set only once both interfaces are there, so a failure leaves both null, never
  // one without the other.
  m_reader = provider;
  m_writer = consumer;
  return S_OK;
}

HRESULT CXDFilterBase::ProcessFixedPage(IFixedPage* page) {
  if (!page) return E_POINTER;
  return m_writer->SendFixedPage(page);
}

HRESULT CXDFilterBase::ProcessFixedDocument(IFixedDocument* document) {
  if (!document) return E_POINTER;
  // The ticket is merged before the document is sent; if that fails, the document is not sent and
  // the error ends the part loop.
  HRESULT hr = TicketManager().SetDocumentTicket(document);
  return FAILED(hr) ? hr : m_writer->SendFixedDocument(document);
}

HRESULT CXDFilterBase::ProcessFixedDocumentSequence(IFixedDocumentSequence* sequence) {
  if (!sequence) return E_POINTER;
  HRESULT hr = TicketManager().SetSequenceTicket(sequence);
  return FAILED(hr) ? hr : m_writer->SendFixedDocumentSequence(sequence);
}

HRESULT CXDFilterBase::ProcessXpsDocument(IXpsDocument* document) {
  if (!document) return E_POINTER;
  return m_writer->SendXpsDocument(document);
}

HRESULT CXDFilterBase::EndOfParts() { return S_OK; }

// Asks the part for one interface after another and takes the first it has; a part of no known
// kind is forwarded unchanged. The counters move before the handler runs and also when processing
// is off, so a handler sees its own page counted. After documents of 3 and 2 pages, m_documents is
// 2, m_pagesInDocument 2 and m_pagesInJob 5.
HRESULT CXDFilterBase::Dispatch(IUnknown* part) {
  CComPtr<IXpsDocument> package;
  CComPtr<IFixedDocumentSequence> sequence;
  CComPtr<IFixedDocument> document;
  CComPtr<IFixedPage> page;
  bool process = m_processing != 0;
  if (SUCCEEDED(part->QueryInterface(IID_IXpsDocument, reinterpret_cast<void**>(&package))) && package)
    return process ? ProcessXpsDocument(package) : m_writer->SendXpsDocument(package);
  if (SUCCEEDED(part->QueryInterface(IID_IFixedDocumentSequence, reinterpret_cast<void**>(&sequence))) && sequence)
    return process ? ProcessFixedDocumentSequence(sequence) : m_writer->SendFixedDocumentSequence(sequence);
  if (SUCCEEDED(part->QueryInterface(IID_IFixedDocument, reinterpret_cast<void**>(&document))) && document) {
    ++m_documents;
    m_pagesInDocument = 0;
    return process ? ProcessFixedDocument(document) : m_writer->SendFixedDocument(document);
  }
  if (SUCCEEDED(part->QueryInterface(IID_IFixedPage, reinterpret_cast<void**>(&page))) && page) {
    ++m_pagesInDocument;
    ++m_pagesInJob;
    return process ? ProcessFixedPage(page) : m_writer->SendFixedPage(page);
  }
  return m_writer->SendXpsUnknown(part);
}

STDMETHODIMP CXDFilterBase::StartOperation() {
  m_pagesInDocument = m_documents = m_pagesInJob = 0;
  HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  // S_FALSE, for a thread already initialised, counts as success and also needs its
  // CoUninitialize; a failure must not be balanced by one.
  bool com = SUCCEEDED(hr);
  if (com) {
    hr = XDCatchToHResult([&]() -> HRESULT {
      HRESULT r = ConnectStreams();
      if (SUCCEEDED(r)) r = LoadPrintTicket();
      if (FAILED(r)) return r;
      for (;;) {
        CComPtr<IUnknown> part;
        r = m_reader->GetXpsPart(&part);
        if (FAILED(r)) break;
        if (!part || Stopped()) break;  // a part fetched after a stop is dropped
        r = Dispatch(part);
        if (FAILED(r)) break;
      }
      // A null part or a stop leaves r successful, so EndOfParts runs after either; a failed read
      // or dispatch skips it.
      if (SUCCEEDED(r)) r = EndOfParts();
      m_writer->CloseSender();  // its result is not used
      return r;
    });
  }
  if (FAILED(hr)) {
    if (Stopped())
      hr = S_OK;  // a cancelled filter reports no error
    else
      RequestShutdown(hr);
  }
  if (com) CoUninitialize();
  // Comes after the Stopped() test above, because it sets m_stop itself, and runs on success and
  // failure alike. If ShutdownOperation has already given the notice, this call does nothing.
  NotifyFinished();
  return hr;
}
