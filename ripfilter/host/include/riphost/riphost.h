// qvriphost: the filter host, a local server of CLSID_RemoteFilterManager
// that a pipeline process starts (one process per request). It loads qvfrip
// from its own folder, rebuilds the pipeline's interfaces for the hosted
// filter out of the remote filter interfaces and forwards its operations; it
// ends when the process it watches ends.
#pragma once

#include "ripfilter/remote.h"
#include "ripfilter/ripfilter.h"

// The trace provider of the program.
inline constexpr GUID kHostTraceGuid = QvGuid("{39737102-9481-467C-B699-EDB51D7A0F6E}");

// The program's entry; 0.
int HostMain();

namespace qvriphost {
// The exit event that ends HostMain's wait (set when the watched process ends).
HANDLE ExitEvent();
}  // namespace qvriphost

// The class object: static, counting only.
class CRemoteFilterManager final : public IRemoteFilterManagerClassObject {
 public:
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
  STDMETHODIMP_(ULONG) AddRef() override;
  STDMETHODIMP_(ULONG) Release() override;
  // Only "qvfrip.DLL" or "qvfrip.so", loaded from the program's own folder.
  STDMETHODIMP LoadFilter(LPCWSTR dllName, REFCLSID clsid, REFIID iid, IRemoteFilter** filter) override;
  // Only the calling peer's own process.
  STDMETHODIMP WatchClientProcess(DWORD processId) override;

 private:
  volatile LONG m_cRef = 1;
};

// The hosted filter behind IRemoteFilter.
class CHostedFilter final : public IRemoteFilter {
 public:
  explicit CHostedFilter(IPrintPipelineFilter* filter) : m_filter(filter) {}
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
  STDMETHODIMP_(ULONG) AddRef() override;
  STDMETHODIMP_(ULONG) Release() override;
  STDMETHODIMP Initialize(IUnknown* reader, ISequentialStream* writer, IRemoteProperties* properties,
                          IRIPEventCallbacks* events, ISequentialStream* perUserTicket) override;
  STDMETHODIMP Start() override;
  STDMETHODIMP Shutdown() override;

 private:
  ~CHostedFilter() = default;
  volatile LONG m_cRef = 1;
  CComPtr<IPrintPipelineFilter> m_filter;
  CComPtr<ISequentialStream> m_output;  // the job's output, gathered (see Start)
};

// The pipeline objects the hosted filter sees (made by Initialize), for tests.
HRESULT CreateHostCommunicator(IUnknown* reader, ISequentialStream* writer, IInterFilterCommunicator** out);
HRESULT CreateHostPropertyBag(ISequentialStream* perUserTicket, IRemoteProperties* properties,
                              IRIPEventCallbacks* events, IPrintPipelinePropertyBag** out);
HRESULT CreateHostProgressReport(IRIPEventCallbacks* events, IPrintPipelineProgressReport** out);
HRESULT CreateReadStreamOnSequentialStream(ISequentialStream* stream, IPrintReadStream** out);
