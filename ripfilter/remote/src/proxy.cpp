// The proxy filters: a job of either class run in a filter host, with the
// pipeline's streams, properties and progress forwarded to it.
#include <new>

#include "framework/streams.h"
#include "ripremote/ripremote.h"
#include "rpc/rpc.h"
#include "win32/windows.h"

using namespace qvfremote;

namespace {

// The job's user token for the calling thread ("UserSecurityToken", VT_UI8,
// a handle); success and failure are traced.
bool SetJobToken(ULONGLONG token) {
  HANDLE handle = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(token));
  // The null first argument means the calling thread, so the token has to be reverted on this same
  // thread.
  if (SetThreadToken(nullptr, handle)) {
    RIP_TRACE(QV_TRACE_INFORMATION, u"The job runs with its user's token");
    return true;
  }
  RIP_TRACE(QV_TRACE_ERROR, u"The job's token cannot be set (error %u)", static_cast<unsigned>(GetLastError()));
  return false;
}

void RevertJobToken(bool wasSet) {
  // A null token ends the impersonation. Nothing is done if none was set here, so a token that the
  // thread already carried stays.
  if (wasSet && !SetThreadToken(nullptr, nullptr))
    RIP_TRACE(QV_TRACE_ERROR, u"The thread's token cannot be reverted (error %u)", static_cast<unsigned>(GetLastError()));
}

}  // namespace

// The count keeps DllCanUnloadNow from agreeing to an unload while a proxy lives.
CRemoteFilterProxy::CRemoteFilterProxy() { InterlockedIncrement(&g_objects); }

CRemoteFilterProxy::~CRemoteFilterProxy() { InterlockedDecrement(&g_objects); }

STDMETHODIMP CRemoteFilterProxy::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IUnknown || riid == IID_IPrintPipelineFilter) {
    *ppv = static_cast<IPrintPipelineFilter*>(this);
    AddRef();
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) CRemoteFilterProxy::AddRef() { return static_cast<ULONG>(InterlockedIncrement(&m_cRef)); }

STDMETHODIMP_(ULONG) CRemoteFilterProxy::Release() {
  LONG n = InterlockedDecrement(&m_cRef);
  if (n == 0) delete this;
  return static_cast<ULONG>(n);
}

HRESULT CRemoteFilterProxy::RequestInput(IInterFilterCommunicator* communicator) {
  // Emptied first because the call below writes a raw pointer into the member, which would lose a
  // reference still held there.
  m_reader.Release();
  return communicator->RequestReader(reinterpret_cast<void**>(&m_reader));
}

// The control is kept only when both the reader and the writer were obtained. After a failed
// initialization StartOperation therefore has no control to report to.
STDMETHODIMP CRemoteFilterProxy::InitializeFilter(IInterFilterCommunicator* communicator,
                                                  IPrintPipelinePropertyBag* bag,
                                                  IPrintPipelineManagerControl* control) {
  m_bag = bag;
  if (!communicator) return E_POINTER;
  HRESULT hr = RequestInput(communicator);
  if (SUCCEEDED(hr)) hr = communicator->RequestWriter(reinterpret_cast<void**>(&m_writer));
  if (SUCCEEDED(hr)) m_control = control;
  return hr;
}

STDMETHODIMP CRemoteFilterProxy::ShutdownOperation() {
  InterlockedExchange(&m_stop, 1);
  // The pointer is copied under the lock and called after it, so the lock is not held during a
  // call into another process. With no filter loaded yet there is nothing to pass on and the
  // answer is S_OK.
  CComPtr<IRemoteFilter> remote;
  {
    std::lock_guard<std::mutex> hold(m_remoteLock);
    remote = m_remoteFilter;
  }
  return remote ? remote->Shutdown() : S_OK;
}

STDMETHODIMP CRemoteFilterProxy::StartOperation() {
  // 1. The job's user.
  bool tokenSet = false;
  if (m_bag) {
    CComVariant token;
    // The token is optional: if it is absent or of another type, the job goes on under the
    // thread's present identity.
    if (SUCCEEDED(m_bag->GetProperty(u"UserSecurityToken", &token)) && token.vt == VT_UI8) {
      tokenSet = SetJobToken(token.ullVal);
    }
  }
  // 2. The printer's host.
  CComVariant printer;
  // From here one result runs through all the steps. After a failure the later ones are skipped,
  // but the clean-up at the end still runs. Success here also means that m_bag is not null, which
  // the steps below rely on.
  HRESULT hr = m_bag ? m_bag->GetProperty(u"PrinterName", &printer) : E_POINTER;
  if (SUCCEEDED(hr) && (printer.vt != VT_BSTR || !printer.bstrVal)) hr = E_INVALIDARG;
  CComPtr<IRemoteFilterManagerClassObject> host;
  if (SUCCEEDED(hr)) {
    std::u16string name(printer.bstrVal, SysStringLen(printer.bstrVal));
    // Whatever the reason, a missing host is reported as E_FAIL.
    if (FAILED(GetRemoteFilterManager(name, &host)) || !host) hr = E_FAIL;
  }
  // 3. The filter in the host.
  if (SUCCEEDED(hr)) {
    CComPtr<IRemoteFilter> remote;
    // Loaded into a local without the lock, so ShutdownOperation is not held up by a slow host.
    // The pointer is published under the lock afterwards.
    hr = host->LoadFilter(u"qvfrip.DLL", GetClassId(), IID_IPrintPipelineFilter, &remote);
    if (FAILED(hr))
      RIP_TRACE(QV_TRACE_ERROR, u"The filter host cannot load the RIP filter (0x%08X)", static_cast<unsigned>(hr));
    else if (!remote)
      hr = E_POINTER;
    std::lock_guard<std::mutex> hold(m_remoteLock);
    m_remoteFilter = remote;
  }
  // 4. Progress.
  CComPtr<IPrintPipelineProgressReport> progress;
  if (SUCCEEDED(hr)) {
    CComVariant value;
    if (SUCCEEDED(m_bag->GetProperty(u"ProgressReport", &value)) && value.vt == VT_UNKNOWN && value.punkVal)
      value.punkVal->QueryInterface(IID_IPrintPipelineProgressReport, reinterpret_cast<void**>(&progress));
    // The pipeline's object is now reached through the events adapter, and the properties adapter
    // no longer offers it to the host.
    if (progress) m_bag->DeleteProperty(u"ProgressReport");
  }
  // 5. The input.
  CComPtr<IUnknown> input;
  if (SUCCEEDED(hr)) hr = CreateRemoteInput(&input);
  // 6. The adapters.
  CComPtr<ISequentialStream> writer, ticket;
  CComPtr<IRemoteProperties> properties;
  CComPtr<IRIPEventCallbacks> events;
  if (SUCCEEDED(hr)) {
    // Assigning to p directly takes over the creation reference; going through the smart pointer's
    // assignment would add a second one.
    writer.p = new (std::nothrow) CSequentialStreamOnPrintWriteStream(m_writer);
    properties.p = new (std::nothrow) CRemotePropertiesOnBag(m_bag);
    if (progress) events.p = new (std::nothrow) CRipEventsOnProgressReport(progress);
    // Events may be missing only when there is no progress object to report to.
    if (!writer || !properties || (progress && !events)) hr = E_OUTOFMEMORY;
    // The user's ticket only from a factory, as the in-process filter takes it.
    CComVariant value;
    CComPtr<IPrintReadStreamFactory> factory;
    CComPtr<IPrintReadStream> stream;
    // The ticket is optional, so a failure along this chain leaves ticket null and the job
    // continues without it.
    if (SUCCEEDED(hr) && SUCCEEDED(m_bag->GetProperty(u"PerUserPrintTicket", &value)) && value.vt == VT_UNKNOWN &&
        value.punkVal &&
        SUCCEEDED(value.punkVal->QueryInterface(IID_IPrintReadStreamFactory, reinterpret_cast<void**>(&factory))) &&
        factory && SUCCEEDED(factory->GetStream(&stream)) && stream) {
      ticket.p = new (std::nothrow) CXDSequentialReadStream(stream);
      if (!ticket) hr = E_OUTOFMEMORY;
    }
  }
  // 7, 8. The job.
  if (SUCCEEDED(hr)) hr = m_remoteFilter->Initialize(input, writer, properties, events, ticket);
  // The adapters are cut off soon after this returns, so the job must be over by then.
  if (SUCCEEDED(hr)) hr = m_remoteFilter->Start();
  if (FAILED(hr)) RIP_TRACE(QV_TRACE_ERROR, u"The hosted job failed (0x%08X)", static_cast<unsigned>(hr));
  // 9. In every case.
  if (m_writer) m_writer->Close();
  // Comes after the writer is closed, so closing still happens under the job's user.
  RevertJobToken(tokenSet);
  // Breaks the host's connections before the local references go; a reference left over in the
  // host can then no longer reach the pipeline's objects.
  for (IUnknown* adapter : {static_cast<IUnknown*>(writer), static_cast<IUnknown*>(properties),
                            static_cast<IUnknown*>(events), static_cast<IUnknown*>(ticket)})
    if (adapter) CoDisconnectObject(adapter, 0);
  writer.Release();
  properties.Release();
  events.Release();
  ticket.Release();
  input.Release();
  // Follows the release of input, so for a package the server's last local reference is the
  // proxy's own.
  ReleaseRemoteInput();
  if (m_control) {
    // The cause is given before FilterFinished, so the pipeline hears of the failure while this
    // filter still counts as running.
    if (FAILED(hr)) m_control->RequestShutdown(hr, nullptr);
    m_control->FilterFinished();
  }
  return hr;
}

// ---- Inputs ---------------------------------------------------------------------------------

HRESULT CRemoteStreamFilterProxy::CreateRemoteInput(IUnknown** input) {
  *input = nullptr;
  CComPtr<IPrintReadStream> reader;
  // The reader was requested without a fixed type; this query makes sure that it really is a byte
  // stream.
  HRESULT hr = m_reader ? m_reader->QueryInterface(IID_IPrintReadStream, reinterpret_cast<void**>(&reader)) : E_POINTER;
  if (FAILED(hr)) return hr;
  *input = static_cast<IStream*>(new (std::nothrow) CStreamOnPrintReadStream(reader));
  return *input ? S_OK : E_OUTOFMEMORY;
}

// Covers a proxy dropped without a finished job. After a finished one both pointers are null and
// the call does nothing.
CRemotePackageFilterProxy::~CRemotePackageFilterProxy() { ReleaseRemoteInput(); }

HRESULT CRemotePackageFilterProxy::CreateRemoteInput(IUnknown** input) {
  *input = nullptr;
  // Drops what an earlier start left, so the members set below do not overwrite live objects.
  ReleaseRemoteInput();
  CComPtr<IXpsDocumentProvider> provider;
  HRESULT hr =
      m_reader ? m_reader->QueryInterface(IID_IXpsDocumentProvider, reinterpret_cast<void**>(&provider)) : E_POINTER;
  if (FAILED(hr)) return hr;
  m_walker = new (std::nothrow) CXpsPackageWalker(provider);
  if (!m_walker) return E_OUTOFMEMORY;
  // A walker that fails here stays in m_walker and is deleted by ReleaseRemoteInput, as
  // StartOperation calls that in every case.
  hr = m_walker->Walk();
  if (FAILED(hr)) {
    RIP_TRACE(QV_TRACE_ERROR, u"The package cannot be walked (0x%08X)", static_cast<unsigned>(hr));
    return hr;
  }
  auto* server = new (std::nothrow) CPackageStreamManagerServer(m_walker);
  if (!server) return E_OUTOFMEMORY;
  m_server = static_cast<IPackageStreamManager*>(server);
  // The server now has two owners: the creation reference goes out through input, and this one
  // belongs to m_server for the later disconnect.
  m_server->AddRef();
  *input = static_cast<IPackageStreamManager*>(server);
  return S_OK;
}

void CRemotePackageFilterProxy::ReleaseRemoteInput() {
  // The host can no longer reach the package before the walker goes.
  if (m_server) {
    CoDisconnectObject(m_server, 0);
    // CoDisconnectObject stops new remote calls, while Detach waits for one still using the
    // walker. Only after both can the walker be deleted.
    static_cast<CPackageStreamManagerServer*>(static_cast<IPackageStreamManager*>(m_server))->Detach();
    m_server->Release();
    m_server = nullptr;
  }
  delete m_walker;
  m_walker = nullptr;
}
