// qvfremote: the module that the pipeline loads for both RIP filter classes.
// Per filter object it runs the job in this process through qvfrip's
// class-object entry or, when that qvfrip is busy, in a filter host
// (qvriphost) through a proxy filter that forwards the pipeline's streams,
// properties and progress over the remote filter interfaces. A pipeline
// process starts at most five hosts and shares them among printers.
#pragma once

#include <mutex>
#include <string>

#include "ripfilter/remote.h"
#include "ripfilter/ripfilter.h"

// The trace provider of the module.
inline constexpr GUID kRemoteTraceGuid = QvGuid("{6C2588C6-73A4-41E1-8B39-E0BD879CDB95}");

namespace qvfremote {

inline constexpr int kHostSlots = 5;

extern volatile LONG g_objects;

// Process attach and detach (DllMain's halves): tracing, the module lock,
// the output folder's clean-up.
bool ModuleAttach();
void ModuleDetach();

// Whether the remote classes are registered (the answer of the first request).
bool CheckRemoteRegistration();
// Loads "<driver folder>\3\qvfrip.so" once; true when both entries were found.
bool LoadInProcessRipFilter();
HRESULT InProcessGetClassObject(REFCLSID clsid, REFIID iid, void** ppv);
HRESULT GetInProcessClassObjectLocked(REFCLSID clsid, REFIID iid, void** ppv);
// S_OK: an in-process object; S_FALSE: the in-process filter is busy.
HRESULT TryInProcessClassObject(REFCLSID clsid, REFIID iid, void** ppv);
// The host of the printer (a new reference), or null when none can be had.
// A host whose connection has gone is replaced in its slot.
HRESULT GetRemoteFilterManager(const std::u16string& printerName, IRemoteFilterManagerClassObject** host);

// Removes the output folder's entries named for a process ("KXTmp<pid>",
// "Filter-<pid>-...") whose process no longer runs, and with `ownToo` this
// process's as well. Other entries stay.
void CleanOutputFolder(const std::u16string& folder, bool ownToo);

// For tests: how a host is started and asked whether it is still connected
// (by default CoGetClassObject of the local server and the channel's
// answer), and the pool's state forgotten.
using HostStartFn = HRESULT (*)(IRemoteFilterManagerClassObject** host);
using HostConnectedFn = bool (*)(IUnknown* host);
void SetHostHooks(HostStartFn start, HostConnectedFn connected);
void ResetModuleState();
// The slot a printer's entry uses, -1 when it has none.
int HostSlotOf(const std::u16string& printerName);

}  // namespace qvfremote

// ---- The proxy filters ------------------------------------------------------------------------

class CRemoteFilterProxy : public IPrintPipelineFilter {
 public:
  CRemoteFilterProxy();
  virtual ~CRemoteFilterProxy();
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
  STDMETHODIMP_(ULONG) AddRef() override;
  STDMETHODIMP_(ULONG) Release() override;
  STDMETHODIMP InitializeFilter(IInterFilterCommunicator* communicator, IPrintPipelinePropertyBag* bag,
                                IPrintPipelineManagerControl* control) override;
  STDMETHODIMP ShutdownOperation() override;
  STDMETHODIMP StartOperation() override;

 protected:
  virtual const CLSID& GetClassId() const = 0;
  virtual HRESULT RequestInput(IInterFilterCommunicator* communicator);
  virtual HRESULT CreateRemoteInput(IUnknown** input) = 0;
  virtual void ReleaseRemoteInput() = 0;

  CComPtr<IPrintWriteStream> m_writer;
  CComPtr<IPrintPipelineManagerControl> m_control;
  CComPtr<IPrintPipelinePropertyBag> m_bag;
  CComPtr<IRemoteFilter> m_remoteFilter;
  volatile LONG m_stop = 0;
  volatile LONG m_cRef = 1;
  CComPtr<IUnknown> m_reader;
  std::mutex m_remoteLock;  // m_remoteFilter between StartOperation and ShutdownOperation
};

class CRemoteStreamFilterProxy final : public CRemoteFilterProxy {
 protected:
  const CLSID& GetClassId() const override { return CLSID_RipStreamFilter; }
  HRESULT CreateRemoteInput(IUnknown** input) override;
  void ReleaseRemoteInput() override {}
};

class CRemotePackageFilterProxy final : public CRemoteFilterProxy {
 public:
  ~CRemotePackageFilterProxy() override;

 protected:
  const CLSID& GetClassId() const override { return CLSID_RipPackageFilter; }
  HRESULT CreateRemoteInput(IUnknown** input) override;
  void ReleaseRemoteInput() override;

 private:
  CXpsPackageWalker* m_walker = nullptr;
  IUnknown* m_server = nullptr;  // the walker's server while the job runs (no reference)
};

// ---- Adapters of the pipeline's objects ---------------------------------------------------------

// Each holds one reference to what it wraps; the count starts at 1.
class CSequentialStreamOnPrintWriteStream final : public ISequentialStream {
 public:
  explicit CSequentialStreamOnPrintWriteStream(IPrintWriteStream* stream) : m_stream(stream) {}
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
  STDMETHODIMP_(ULONG) AddRef() override;
  STDMETHODIMP_(ULONG) Release() override;
  STDMETHODIMP Read(void*, ULONG, ULONG*) override { return E_NOTIMPL; }
  STDMETHODIMP Write(const void* data, ULONG count, ULONG* written) override;

 private:
  ~CSequentialStreamOnPrintWriteStream();
  volatile LONG m_cRef = 1;
  CComPtr<IPrintWriteStream> m_stream;
};

class CRemotePropertiesOnBag final : public IRemoteProperties {
 public:
  explicit CRemotePropertiesOnBag(IPrintPipelinePropertyBag* bag) : m_bag(bag) {}
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
  STDMETHODIMP_(ULONG) AddRef() override;
  STDMETHODIMP_(ULONG) Release() override;
  STDMETHODIMP AddProperty(LPCWSTR name, const VARIANT* value) override;
  STDMETHODIMP GetProperty(LPCWSTR name, VARIANT* value) override;
  STDMETHODIMP DeleteProperty(LPCWSTR name) override;

 private:
  ~CRemotePropertiesOnBag() = default;
  volatile LONG m_cRef = 1;
  CComPtr<IPrintPipelinePropertyBag> m_bag;
};

class CRipEventsOnProgressReport final : public IRIPEventCallbacks {
 public:
  explicit CRipEventsOnProgressReport(IPrintPipelineProgressReport* report) : m_report(report) {}
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
  STDMETHODIMP_(ULONG) AddRef() override;
  STDMETHODIMP_(ULONG) Release() override;
  STDMETHODIMP OnEvent(LONG eventCode, VARIANT* data) override;

 private:
  ~CRipEventsOnProgressReport() = default;
  volatile LONG m_cRef = 1;
  CComPtr<IPrintPipelineProgressReport> m_report;
};

class CStreamOnPrintReadStream final : public IStream {
 public:
  explicit CStreamOnPrintReadStream(IPrintReadStream* stream) : m_stream(stream) {}
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
  STDMETHODIMP_(ULONG) AddRef() override;
  STDMETHODIMP_(ULONG) Release() override;
  STDMETHODIMP Read(void* buffer, ULONG count, ULONG* read) override;
  STDMETHODIMP Write(const void*, ULONG, ULONG*) override { return E_NOTIMPL; }
  STDMETHODIMP Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* position) override;
  STDMETHODIMP SetSize(ULARGE_INTEGER) override { return E_NOTIMPL; }
  STDMETHODIMP CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) override { return E_NOTIMPL; }
  STDMETHODIMP Commit(DWORD) override { return E_NOTIMPL; }
  STDMETHODIMP Revert() override { return E_NOTIMPL; }
  STDMETHODIMP LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
  STDMETHODIMP UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
  STDMETHODIMP Stat(STATSTG*, DWORD) override { return E_NOTIMPL; }
  STDMETHODIMP Clone(IStream**) override { return E_NOTIMPL; }

 private:
  ~CStreamOnPrintReadStream() = default;
  volatile LONG m_cRef = 1;
  CComPtr<IPrintReadStream> m_stream;
};

// The package of a package job for the host; the walker is not owned and is
// used only while the job's Start runs.
class CPackageStreamManagerServer final : public IPackageStreamManager {
 public:
  explicit CPackageStreamManagerServer(CXpsPackageWalker* walker) : m_walker(walker) {}
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
  STDMETHODIMP_(ULONG) AddRef() override;
  STDMETHODIMP_(ULONG) Release() override;
  STDMETHODIMP GetStructure(RemotePackage* package) override;
  STDMETHODIMP GetPartStream(LONG documentIndex, LONG pageIndex, LONG kind, LPCWSTR uri, IStream** stream) override;
  // The walker goes away: later calls fail (E_UNEXPECTED).
  void Detach();

 private:
  ~CPackageStreamManagerServer() = default;
  volatile LONG m_cRef = 1;
  std::mutex m_lock;
  CXpsPackageWalker* m_walker;
};

// The remote package tree from a completely walked package.
HRESULT BuildRemotePackage(CXpsPackageWalker* walker, RemotePackage* package);

// The module's exports.
QV_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** ppv);
QV_EXPORT HRESULT DllCanUnloadNow();
