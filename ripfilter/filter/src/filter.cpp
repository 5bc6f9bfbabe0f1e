// The module, the filter classes, the one-time start of the RIP and the run
// of one job.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <new>

#include "ripfilter/ripfilter.h"
#include "spooler/winspool.h"
#include "win32/windows.h"

namespace qvfrip {

// Counts live CRipFilter objects: the constructor adds one and the destructor takes one off.
// DllCanUnloadNow answers S_OK only at zero.
volatile LONG g_objects = 0;
// The RIP's function table, filled once by StartRip from qvrip's GetXPSRIP. Jobs call the RIP
// through it, so a filter must have come through StartRip before it runs one.
XPSRIPFunctions g_rip{};
// Read and set under the module lock in StartRip. A failed start leaves it false, so the next
// filter tries again from the beginning.
bool g_ripStarted = false;
// Taken from the INI when the RIP starts and handed to later jobs as 0 or 1; a change in the INI
// has no effect until the process is started again.
bool g_interpolate = false;
std::u16string g_jobTmpPath;

namespace {
// Held for the whole of StartRip and the whole of ExecuteJob, so a process runs one RIP job at a
// time and a second filter waits.
CRITICAL_SECTION g_lock;
bool g_lockCreated = false;
}  // namespace

// Derives the output folder from the module's own file name, so the folder must be built here,
// before a filter asks for it. A false return makes DllMain refuse the load.
bool ModuleAttach(HMODULE module) {
  char16_t fileName[513] = {};
  DWORD n = GetModuleFileNameW(module, fileName, 512);
  // GetModuleFileNameW returns the full size, 512, when it cuts the name; the 513th element then
  // takes the terminator. On failure n is 0 and the name is empty.
  fileName[n < 512 ? n : 512] = 0;
  BuildOutputFolderPath(ModuleBaseNameFromPath(fileName));
  QvTraceRegister(kRipTraceGuid, "qvfrip", &g_trace);
  g_lockCreated = InitializeCriticalSectionAndSpinCount(&g_lock, 0x80000400) != FALSE;
  return g_lockCreated;
}

void ModuleDetach() {
  // The lock is deleted only if its creation succeeded, and the flag is cleared so that a second
  // call does not delete it again.
  if (g_lockCreated) DeleteCriticalSection(&g_lock);
  g_lockCreated = false;
  QvTraceUnregister(g_trace);
  g_trace = 0;
  BuildOutputFolderPath(u"");
  g_jobTmpPath.clear();
}

void LockModule() { EnterCriticalSection(&g_lock); }
void UnlockModule() { LeaveCriticalSection(&g_lock); }

}  // namespace qvfrip

using namespace qvfrip;

namespace {

// Scope guard for the module lock: the destructor lets go on each of the many early returns in
// StartRip and ExecuteJob.
struct ModuleLock {
  ModuleLock() { LockModule(); }
  ~ModuleLock() { UnlockModule(); }
};

// Trailing separators go first, because lstat on a path ending in a slash follows a link instead
// of describing it. The limit of 3 keeps a drive root whole: "C:\a\" becomes "C:\a", but "C:\"
// stays.
std::string LinuxPath(const std::u16string& windowsPath) {
  std::u16string path = windowsPath;
  while (path.size() > 3 && (path.back() == u'\\' || path.back() == u'/')) path.pop_back();
  return QvWindowsToLinuxPath(path);
}

}  // namespace

// ---- Folders ---------------------------------------------------------------------------------

bool PrepareOutputFolder(const std::u16string& path) {
  // A folder that is already there is taken as it is, with its mode untouched; only a missing one
  // is built, parents first.
  std::string real = LinuxPath(path);
  if (real.empty()) return false;
  struct stat st;
  // lstat does not follow links, so a symbolic link under this name is refused even if it leads to
  // a folder.
  if (lstat(real.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  // The folders above it as any folder; the output folder itself is shared.
  size_t at = 1;
  // The search starts at 1 to pass over the root slash. For "/a/b/c" the loop makes "/a" and
  // "/a/b"; the last folder is left to the call below, which gives it another mode.
  while ((at = real.find('/', at)) != std::string::npos) {
    std::string part = real.substr(0, at++);
    // EEXIST is no failure: most parents exist already, and another process may make the same
    // folder at the same moment.
    if (mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) return false;
  }
  if (mkdir(real.c_str(), 01777) != 0 && errno != EEXIST) return false;
  // EEXIST above may also mean a file or a link, so the type is checked again. The chmod is needed
  // because mkdir's mode is cut by the umask; the sticky bit keeps users from removing each
  // other's entries.
  return lstat(real.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && chmod(real.c_str(), 01777) == 0;
}

// Makes only the last folder of the path, so its parent must exist. ExecuteJob therefore calls
// PrepareOutputFolder first.
bool PrepareJobTmpFolder(const std::u16string& path) {
  std::string real = LinuxPath(path);
  if (real.empty()) return false;
  struct stat st;
  // An existing folder is accepted at this point and judged by the next check. Since the output
  // folder can be written by all users, the name may already belong to someone else.
  if (mkdir(real.c_str(), 0700) != 0 && errno != EEXIST) return false;
  // What stands under the name must be this user's own folder.
  if (lstat(real.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid()) {
    RIP_TRACE(QV_TRACE_ERROR, u"The job folder %s is not this process's own", path.c_str());
    return false;
  }
  // A folder left from an earlier job may have another mode, so 0700 is set again in either case.
  return chmod(real.c_str(), 0700) == 0;
}

// Gives the RIP's memory in megabytes and the halftone flag. The default comes from the free page
// file space: 8 GiB, shifted right by 20, gives 8192. A Memory value in the INI replaces it.
uint32_t RipMemoryMegabytes(bool* interpolate) {
  MEMORYSTATUSEX memory{};
  // GlobalMemoryStatusEx fails unless the structure's size is filled in beforehand.
  memory.dwLength = sizeof memory;
  uint64_t megabytes = GlobalMemoryStatusEx(&memory) ? memory.ullAvailPageFile >> 20 : 0;
  // Also covers a failed query, which counts as 0 and so ends at 1024.
  if (megabytes < 1024) megabytes = 1024;
  // Keeps the default within a signed INT, which the INI call below takes; a larger figure would
  // turn negative in the cast.
  if (megabytes > 0x7FFFFFFF) megabytes = 0x7FFFFFFF;
  std::u16string ini = BackendIniPath();
  *interpolate = false;
  if (!ini.empty()) {
    megabytes = GetPrivateProfileIntW(u"Rip", u"Memory", static_cast<INT>(megabytes), ini.c_str());
    *interpolate = GetPrivateProfileIntW(u"Rip", u"Halftone", 0, ini.c_str()) != 0;
  }
  return static_cast<uint32_t>(megabytes);
}

// ---- CRipRunner -----------------------------------------------------------------------------

bool CRipRunner::StartRip() {
  // The lock is taken before the flag is read, so two filters that initialise together cannot both
  // start the RIP.
  ModuleLock lock;
  // A later call returns before the settings are loaded. That is enough for RunJob, because the
  // OutputPath and StreamedInput it asks for are built-in values.
  if (g_ripStarted) return true;
  // A missing settings file still counts as loaded; an unreadable or malformed one stops the
  // start.
  if (!m_settings.Load()) {
    RIP_TRACE(QV_TRACE_ERROR, u"The RIP settings cannot be loaded");
    return false;
  }
  // qvrip is loaded only from the driver's own folder, by its full path:
  // neither PATH nor a folder from the settings file can name it.
  std::u16string driverFolder = SpoolerDriverFolder();
  if (driverFolder.empty()) {
    RIP_TRACE(QV_TRACE_ERROR, u"The spooler gives no driver folder");
    return false;
  }
  // SpoolerDriverFolder ends its path with a backslash, so the file name is appended directly.
  std::u16string library = driverFolder + u"qvrip.so";
  HMODULE rip = LoadLibraryW(library.c_str());
  // GetProcAddress runs only if the library was loaded, so both failures arrive as a null getRip
  // and share one error path.
  auto getRip = rip ? reinterpret_cast<XPSRIPFunctions* (*)(XPSRIPFunctions*)>(GetProcAddress(rip, "GetXPSRIP"))
                    : nullptr;
  if (!getRip) {
    RIP_TRACE(QV_TRACE_ERROR, u"%s or its GetXPSRIP cannot be loaded (error %u)", library.c_str(),
              static_cast<unsigned>(GetLastError()));
    return false;
  }
  getRip(&g_rip);

  uint32_t megabytes = RipMemoryMegabytes(&g_interpolate);
  // A table without StartXPSRIP counts as a failed start. RipMonitorOutput is handed over as a
  // callback into this module, one more reason for the module to stay loaded.
  g_ripStarted = g_rip.StartXPSRIP && g_rip.StartXPSRIP(static_cast<uint32_t>(megabytes), RipMonitorOutput, nullptr);
  if (!g_ripStarted) {
    RIP_TRACE(QV_TRACE_ERROR, u"The RIP did not start (%u MB)", static_cast<unsigned>(megabytes));
    return false;
  }
  // A job folder whose path does not fit is not used at all: a shortened
  // path could name another process's folder.
  std::u16string output = m_settings.GetString(u"OutputPath");
  // The process id keeps processes that share the output folder apart: with id 1234 the name ends
  // in "KXTmp1234\".
  std::u16string jobTmp = QvFormatStringW(u"%sKXTmp%d\\", output.c_str(), static_cast<int>(GetCurrentProcessId()));
  char ansi[260];
  g_jobTmpPath.clear();
  // g_jobTmpPath is set only after the path fits in 260 characters with its terminator, converts
  // without loss and is accepted by the RIP. Left empty, it tells ExecuteJob neither to make nor
  // to delete a job folder.
  if (!output.empty() && jobTmp.size() < 260 && ConvertToAnsi(jobTmp, ansi, sizeof ansi) && g_rip.SetJobTmpDir(ansi))
    g_jobTmpPath = jobTmp;
  g_rip.SetDefaultResolution(300.0);
  // The RIP runs until the process ends: the module that started it stays
  // loaded, so that no later filter object starts it twice.
  HMODULE self = nullptr;
  // The address of g_ripStarted serves only to identify this module, as it lies inside it. The pin
  // holds until the process ends, whatever DllCanUnloadNow answers.
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                     reinterpret_cast<LPCWSTR>(&g_ripStarted), &self);
  RIP_TRACE(QV_TRACE_INFORMATION, u"The RIP started with %u MB", static_cast<unsigned>(megabytes));
  return true;
}

// Runs one job from either a stream or a package: a non-null packageSource chooses the package,
// otherwise reader supplies the input. StartRip must have succeeded before.
bool CRipRunner::RunJob(IPrintReadStream* reader, IPrintWriteStream* writer, const std::u16string& printerName,
                        CPackageSource* packageSource, const std::u16string& documentName, int32_t jobId) {
  // Cleared first, so that an early return does not leave the answer of a previous job for
  // OutputProduced.
  m_outputProduced = false;
  std::u16string output = m_settings.GetString(u"OutputPath");
  char ansi[260];
  // The RIP takes narrow paths. A folder name that the ANSI code page cannot hold fails the job
  // here instead of reaching the RIP with replaced characters.
  if (output.empty() || !ConvertToAnsi(output, ansi, sizeof ansi)) {
    RIP_TRACE(QV_TRACE_ERROR, u"The output folder is not usable");
    return false;
  }
  m_outputFolder = ansi;
  // "StreamedInput" reads "false": the front end probes the input itself.
  m_settings.GetBool(u"StreamedInput");
  return ExecuteJob(reader, writer, printerName, packageSource, documentName, jobId);
}

bool CRipRunner::ExecuteJob(IPrintReadStream* reader, IPrintWriteStream* writer, const std::u16string& printerName,
                            CPackageSource* packageSource, const std::u16string& documentName, int32_t jobId) {
  // Kept until the job is over: the RIP's settings, g_jobTmpPath and the job folder are shared by
  // the filters of the process.
  ModuleLock lock;
  char jobName[260];
  // m_outputFolder ends in a backslash. Process 812 and thread 77 give the name
  // "Filter-812-77-Output" inside it.
  std::snprintf(jobName, sizeof jobName, "%sFilter-%d-%d-Output", m_outputFolder.c_str(),
                static_cast<int>(GetCurrentProcessId()), static_cast<int>(GetCurrentThreadId()));
  std::u16string outputFolder = OutputFolderPath();
  // The order matters, as the job folder lies inside the output folder. It is made anew for each
  // job because the end of this method deletes it.
  if (!PrepareOutputFolder(outputFolder) || (!g_jobTmpPath.empty() && !PrepareJobTmpFolder(g_jobTmpPath))) {
    RIP_TRACE(QV_TRACE_ERROR, u"The job's folders cannot be made");
    return false;
  }

  // The bridge, the records and the ticket services live on this stack frame, which lasts until
  // the RIP call has returned; the RIP works through them during the job.
  CRipStreamBridge bridge(reader, writer);
  XPSRIPStream input{}, outputRecord{};
  bridge.GetCallbacks(&input, &outputRecord);
  CTicketServices services(m_owner);
  XPSRIPTicketProvider tickets{};
  GetTicketProvider(&services, &tickets);

  // Set just before the run and under the lock, so that another runner's values cannot come in
  // between.
  g_rip.SetOutputMethod(m_outputMethod);
  g_rip.SetRasterStyle(m_rasterStyle);

  // The ticket record only when the printer's provider opens.
  XPSRIPTicketProvider* ticketRecord = nullptr;
  const PrintTicketServices* pt = GetPrintTicketServices();
  HANDLE provider = nullptr;
  // Opening the provider is only a trial, and it is closed at once. If it fails, ticketRecord
  // stays null and the job still runs, without ticket callbacks.
  if (pt && SUCCEEDED(pt->open(printerName.c_str(), 1, &provider))) {
    pt->close(provider);
    ticketRecord = &tickets;
  } else {
    RIP_TRACE(QV_TRACE_WARNING, u"The job runs without PrintTicket callbacks");
  }

  int32_t result = 0;
  LPCWSTR printer = printerName.c_str();
  LPCWSTR document = documentName.c_str();
  int32_t interpolate = g_interpolate ? 1 : 0;
  // The package path uses only the output record; its input comes part by part from packageSource.
  if (packageSource) {
    result = RunPackageJob(packageSource, &outputRecord, jobName, ticketRecord, printer, document, jobId, interpolate);
  } else {
    result = g_rip.RunXPSJob(&input, &outputRecord, jobName, ticketRecord, nullptr, nullptr, 0, 0, printer, document,
                             jobId, interpolate);
  }
  if (result) {
    // Written is read before the output stream is closed below, and only a successful job may
    // report output.
    m_outputProduced = bridge.Written();
  } else {
    m_outputProduced = false;
    RIP_TRACE(QV_TRACE_ERROR, u"The RIP job failed");
  }
  CRipStreamBridge::OutputStreamClose(&bridge);
  // Removes the folder with what the RIP left in it, after failed jobs too. The result is ignored:
  // a leftover folder does not turn a finished job into a failure.
  if (!g_jobTmpPath.empty()) DeleteFolderTree(g_jobTmpPath.c_str());
  services.ReleaseStreams();
  return result != 0;
}

// ---- CRipFilter -----------------------------------------------------------------------------

CRipFilter::CRipFilter() : m_runner(new (std::nothrow) CRipRunner(this)) { InterlockedIncrement(&g_objects); }

CRipFilter::~CRipFilter() {
  // The runner may be null, since the constructor allocates it without throwing; InitializeFilter
  // turns that case into E_FAIL.
  delete m_runner;
  InterlockedDecrement(&g_objects);
}

STDMETHODIMP CRipFilter::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IUnknown || riid == IID_IPrintPipelineFilter) {
    *ppv = static_cast<IPrintPipelineFilter*>(this);
    AddRef();
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) CRipFilter::AddRef() { return static_cast<ULONG>(InterlockedIncrement(&m_cRef)); }

STDMETHODIMP_(ULONG) CRipFilter::Release() {
  // The count is kept in a local because the object, and m_cRef with it, may be gone when the
  // value is returned.
  LONG n = InterlockedDecrement(&m_cRef);
  if (n == 0) delete this;
  return static_cast<ULONG>(n);
}

HRESULT CRipFilter::RequestInput(IInterFilterCommunicator* communicator) {
  // RequestReader writes a raw pointer into m_input, so a reference still held there must be
  // released first or it would leak.
  m_input.Release();
  return communicator->RequestReader(reinterpret_cast<void**>(&m_input));
}

// Checks in order of dependence: the RIP, the output folder, then the pipeline's reader and
// writer. The first failure skips the rest, asks the manager for a shutdown and is returned as
// well.
STDMETHODIMP CRipFilter::InitializeFilter(IInterFilterCommunicator* communicator, IPrintPipelinePropertyBag* bag,
                                          IPrintPipelineManagerControl* control) {
  m_bag = bag;
  HRESULT hr = S_OK;
  if (!m_runner || !m_runner->StartRip()) {
    hr = E_FAIL;
  } else if (OutputFolderPath().empty()) {
    RIP_TRACE(QV_TRACE_ERROR, u"There is no output folder");
    hr = E_FAIL;
  } else if (!communicator) {
    hr = E_POINTER;
  } else {
    hr = RequestInput(communicator);
    if (SUCCEEDED(hr)) hr = communicator->RequestWriter(reinterpret_cast<void**>(&m_writer));
  }
  if (SUCCEEDED(hr)) {
    // Kept only on success; the failure path below uses the parameter instead.
    m_control = control;
    return S_OK;
  }
  RIP_TRACE(QV_TRACE_ERROR, u"The filter cannot start (0x%08X)", static_cast<unsigned>(hr));
  if (control) control->RequestShutdown(hr, nullptr);
  return hr;
}

// Returns at once without waiting for the job. The flag is set atomically because StartOperation
// may be running on another thread.
STDMETHODIMP CRipFilter::ShutdownOperation() {
  // A running RIP job runs to its end; the flag only keeps the note after it.
  InterlockedExchange(&m_stop, 1);
  RIP_TRACE(QV_TRACE_WARNING, u"Shutdown requested; the RIP job runs to its end");
  return S_OK;
}

// Runs the job from start to end: the printer name is required, while the job id, document name
// and progress report are optional. Failures are carried in hr rather than returned at once, so
// the closing steps at the end are reached.
STDMETHODIMP CRipFilter::StartOperation() {
  CComVariant value;
  HRESULT hr = m_bag ? m_bag->GetProperty(u"PrinterName", &value) : E_POINTER;
  if (SUCCEEDED(hr)) {
    if (value.vt == VT_BSTR && value.bstrVal)
      m_printerName.assign(value.bstrVal, SysStringLen(value.bstrVal));
    else
      hr = E_INVALIDARG;
  }
  if (FAILED(hr)) RIP_TRACE(QV_TRACE_ERROR, u"The job has no printer name (0x%08X)", static_cast<unsigned>(hr));
  CComVariant job;
  // Without an id of type VT_UI4 the id and the document name keep the values they had, and the
  // job goes on.
  if (m_bag && SUCCEEDED(m_bag->GetProperty(u"PrintJobId", &job)) && job.vt == VT_UI4) {
    m_jobId = static_cast<int32_t>(job.ulVal);
    HANDLE printer = nullptr;
    if (OpenPrinterW(m_printerName.c_str(), &printer, nullptr)) {
      DWORD needed = 0;
      // Called without a buffer only to learn the size. This call is expected to fail, so just
      // needed is looked at.
      GetJobW(printer, job.ulVal, 1, nullptr, 0, &needed);
      if (needed) {
        std::vector<BYTE> info(needed, 0);
        if (GetJobW(printer, job.ulVal, 1, info.data(), needed, &needed)) {
          // The record's strings lie inside info, so the document name has to be copied out before
          // the vector goes.
          auto* record = reinterpret_cast<JOB_INFO_1W*>(info.data());
          // At most 255 characters are copied and the terminator follows at index n: a title of
          // 300 characters is cut to 255, and a null one becomes an empty name.
          size_t n = 0;
          if (record->pDocument)
            for (; n < 255 && record->pDocument[n]; ++n) m_documentName[n] = record->pDocument[n];
          m_documentName[n] = 0;
        }
      }
      ClosePrinter(printer);
    }
  }
  // Success up to here means that m_bag is not null, so it is used below without another check.
  if (SUCCEEDED(hr)) {
    CComVariant progress;
    if (SUCCEEDED(m_bag->GetProperty(u"ProgressReport", &progress)) && progress.vt == VT_UNKNOWN && progress.punkVal) {
      // Released first because QueryInterface overwrites the raw pointer.
      m_progress.Release();
      progress.punkVal->QueryInterface(IID_IPrintPipelineProgressReport, reinterpret_cast<void**>(&m_progress));
    }
    if (m_progress)
      m_bag->DeleteProperty(u"ProgressReport");
    else
      RIP_TRACE(QV_TRACE_WARNING, u"The job has no progress report");
    bool outputProduced = false;
    hr = PrepareInput();
    // RunRip needs what PrepareInput set up, such as the package source, so it is skipped when
    // that fails.
    if (SUCCEEDED(hr)) hr = RunRip(&outputProduced);
    // A job without output is still a success; this only writes a trace note.
    if (SUCCEEDED(hr) && !outputProduced && !Stopped()) {
      CRipFilterSettings settings;
      if (!settings.GetBool(u"JobForwarding")) RIP_TRACE(QV_TRACE_INFORMATION, u"The job produced no output");
    }
  }
  // From here on the steps run after failures too: close the writer, free the input, ask for a
  // shutdown if hr failed, and report FilterFinished last.
  if (m_writer) m_writer->Close();
  ReleaseInput();
  if (m_control) {
    if (FAILED(hr)) m_control->RequestShutdown(hr, nullptr);
    m_control->FilterFinished();
  }
  return hr;
}

// Without a progress report each name succeeds, even an unknown one. With one, a name other than
// the three scopes gives E_INVALIDARG.
HRESULT CRipFilter::ReportProgressByScope(const std::u16string& name) {
  if (!m_progress) return S_OK;
  if (name == u"Job") return m_progress->ReportProgress(XpsJob_DocumentSequenceAdded);
  if (name == u"Document") return m_progress->ReportProgress(XpsJob_FixedDocumentAdded);
  if (name == u"Page") return m_progress->ReportProgress(XpsJob_FixedPageAdded);
  return E_INVALIDARG;
}

HRESULT CRipStreamFilter::RunRip(bool* outputProduced) {
  // m_input is held under a general interface type, so the read stream is asked for here. The null
  // package source below makes ExecuteJob take the stream path.
  CComQIPtr<IPrintReadStream> reader(m_input);
  bool ok = m_runner->RunJob(reader, m_writer, m_printerName, nullptr, m_documentName, m_jobId);
  *outputProduced = ok && m_runner->OutputProduced();
  return ok ? S_OK : E_FAIL;
}

// ---- Exports --------------------------------------------------------------------------------

QV_EXPORT BOOL DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  // FALSE makes the load fail, so no filter can be created while the module has no lock.
  if (reason == DLL_PROCESS_ATTACH) return ModuleAttach(instance) ? TRUE : FALSE;
  if (reason == DLL_PROCESS_DETACH) ModuleDetach();
  return TRUE;
}

QV_EXPORT HRESULT DllCanUnloadNow() { return g_objects == 0 ? S_OK : S_FALSE; }

// Gives out the filter itself rather than a class factory: iid is asked of the new filter object.
QV_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  CRipFilter* filter = nullptr;
  if (clsid == CLSID_RipStreamFilter)
    filter = new (std::nothrow) CRipStreamFilter();
  else if (clsid == CLSID_RipPackageFilter)
    filter = CreatePackageFilter();
  else
    return CLASS_E_CLASSNOTAVAILABLE;
  if (!filter) return E_OUTOFMEMORY;
  HRESULT hr = filter->QueryInterface(iid, ppv);
  // Drops the creation reference. After a successful query the caller holds the only one; after a
  // failed query this deletes the filter.
  filter->Release();
  return hr;
}
