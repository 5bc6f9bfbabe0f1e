// The module: registration check, the in-process qvfrip, the host pool, the
// output folder's clean-up and the class-object entry.
#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

#include "ripremote/proxystub.h"
#include "ripremote/ripremote.h"
#include "rpc/rpc.h"
#include "win32/registry.h"
#include "win32/windows.h"

namespace qvfremote {

// Counts the living proxy filters: their constructor adds one, their destructor takes one away,
// and DllCanUnloadNow reads it.
volatile LONG g_objects = 0;

namespace {

// Guards the host slots, the printer list and the entry points of the in-process qvfrip. The
// registration flags are also read without it.
CRITICAL_SECTION g_lock;
bool g_lockCreated = false;
// Worked out once at attach and used again at detach for the final clean-up.
std::u16string g_outputFolder;

// Two flags, because a finished check that found something missing differs from a check that has
// not run yet.
bool g_registrationDone = false;
bool g_registered = false;

HMODULE g_ripModule = nullptr;
HRESULT (*g_ripGetClassObject)(REFCLSID, REFIID, void**) = nullptr;
HRESULT (*g_ripCanUnloadNow)() = nullptr;

// Ties a printer's name to an index in g_hosts. Several entries can carry the same slot once there
// are more printers than slots.
struct PrinterEntry {
  char16_t name[260];
  int slot;
  PrinterEntry* next;
};
// Each filled slot owns one reference to its host. A slot becomes null again when its host is
// lost.
IRemoteFilterManagerClassObject* g_hosts[kHostSlots] = {};
// Counts the printers given a slot, not the running hosts, so it goes on past kHostSlots.
uint32_t g_hostCount = 0;
PrinterEntry* g_printers = nullptr;

// CLSCTX_LOCAL_SERVER asks for a server in a process of its own, which keeps the filter out of
// this one.
HRESULT StartHost(IRemoteFilterManagerClassObject** host) {
  return CoGetClassObject(CLSID_RemoteFilterManager, CLSCTX_LOCAL_SERVER, nullptr,
                          IID_IRemoteFilterManagerClassObject, reinterpret_cast<void**>(host));
}

// A host counts as lost only when the channel says its connection has gone.
bool HostConnected(IUnknown* host) { return QvRpcIsConnected(host) != RPC_E_DISCONNECTED; }

// The pool starts and tests hosts through these two pointers, so SetHostHooks can replace both.
HostStartFn g_startHost = StartHost;
HostConnectedFn g_hostConnected = HostConnected;

struct ModuleLock {
  ModuleLock() { EnterCriticalSection(&g_lock); }
  ~ModuleLock() { LeaveCriticalSection(&g_lock); }
};

// The process id an entry of the output folder is named for, or 0.
pid_t ProcessOfEntry(const char* name) {
  const char* digits = nullptr;
  bool whole = false;
  // "KXTmp1234" and "Filter-1234-5678-Output" both give 1234. "KXTmp12a" gives 0, as a name with
  // this prefix must end after the digits.
  if (std::strncmp(name, "KXTmp", 5) == 0) {
    digits = name + 5;
    whole = true;  // "KXTmp<pid>"
  } else if (std::strncmp(name, "Filter-", 7) == 0) {
    digits = name + 7;  // "Filter-<pid>-<thread>-Output"
  } else {
    return 0;
  }
  long pid = 0;
  const char* at = digits;
  // Stops once the value reaches the limit, so a long row of digits cannot overflow: 9999999999
  // ends the loop above 0x7FFFFFFF and is refused below.
  for (; *at >= '0' && *at <= '9' && pid < 0x7FFFFFFF; ++at) pid = pid * 10 + (*at - '0');
  if (at == digits || pid <= 0 || pid > 0x7FFFFFFF) return 0;
  if (whole ? *at != 0 : *at != '-') return 0;
  return static_cast<pid_t>(pid);
}

// Signal 0 delivers nothing and only tests for the process. EPERM means that it exists but belongs
// to another user, so its files are still in use.
bool ProcessRuns(pid_t pid) { return kill(pid, 0) == 0 || errno == EPERM; }

// Starts a host into the slot and has it watch this process.
bool FillSlot(int slot, const char16_t* printer) {
  IRemoteFilterManagerClassObject* host = nullptr;
  HRESULT hr = g_startHost(&host);
  // A start that reports success but gives no host counts as a failure too; the slot then stays
  // empty.
  if (FAILED(hr) || !host) {
    RIP_TRACE(QV_TRACE_ERROR, u"No filter host can be started for %s (0x%08X)", printer, static_cast<unsigned>(hr));
    return false;
  }
  // The slot takes over the reference that the start function returned.
  g_hosts[slot] = host;
  // The pool lives as long as the process: the module that holds it stays.
  HMODULE self = nullptr;
  // With the from-address flag any address inside the module identifies it, here that of the pool
  // itself.
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                     reinterpret_cast<LPCWSTR>(&g_hosts), &self);
  // A failure here is traced but does not cost the job its host.
  hr = host->WatchClientProcess(GetCurrentProcessId());
  if (FAILED(hr))
    RIP_TRACE(QV_TRACE_WARNING, u"The filter host does not watch this process (0x%08X)", static_cast<unsigned>(hr));
  return true;
}

}  // namespace

// ---- Module -------------------------------------------------------------------------------

void CleanOutputFolder(const std::u16string& folder, bool ownToo) {
  if (folder.empty()) return;
  std::string real = QvWindowsToLinuxPath(folder);
  DIR* dir = real.empty() ? nullptr : opendir(real.c_str());
  if (!dir) return;
  // Names are gathered first and removed after closedir, so the folder does not change while it is
  // being read.
  std::vector<std::u16string> doomed;
  const pid_t self = getpid();
  while (dirent* entry = readdir(dir)) {
    pid_t pid = ProcessOfEntry(entry->d_name);
    // Entries of other processes go only when their process has ended. This process's own entries
    // go only with ownToo, which is false at attach and true at detach.
    if (pid == 0 || (pid == self ? !ownToo : ProcessRuns(pid))) continue;
    doomed.push_back(folder + u"\\" + QvUtf8ToUtf16(entry->d_name));
  }
  closedir(dir);
  // Failures are ignored: what cannot be removed stays.
  for (const std::u16string& path : doomed) {
    DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) continue;
    // A directory that is a reparse point is only unlinked; going down into it would delete the
    // contents of the folder it leads to.
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT))
      DeleteFolderTree(path.c_str());
    else if (attributes & FILE_ATTRIBUTE_DIRECTORY)
      RemoveDirectoryW(path.c_str());
    else
      DeleteFileW(path.c_str());
  }
}

bool ModuleAttach() {
  QvTraceRegister(kRemoteTraceGuid, "qvfremote", &qvfrip::g_trace);
  RegisterRemoteFilterInterfaces();
  // The result is kept for two uses: attach reports it to the loader, and detach deletes the
  // section only if it was created.
  g_lockCreated = InitializeCriticalSectionAndSpinCount(&g_lock, 0x80000400) != FALSE;
  // The same folder as qvfrip's, from its fixed name.
  g_outputFolder = BuildOutputFolderPath(ModuleBaseNameFromPath(u"qvfrip.DLL"));
  CleanOutputFolder(g_outputFolder, false);
  return g_lockCreated;
}

// Tracing is unregistered last, so the steps before it can still trace.
void ModuleDetach() {
  CleanOutputFolder(g_outputFolder, true);
  g_outputFolder.clear();
  if (g_lockCreated) DeleteCriticalSection(&g_lock);
  g_lockCreated = false;
  QvTraceUnregister(qvfrip::g_trace);
  qvfrip::g_trace = 0;
}

// Null for either hook brings back the built-in function.
void SetHostHooks(HostStartFn start, HostConnectedFn connected) {
  g_startHost = start ? start : StartHost;
  g_hostConnected = connected ? connected : HostConnected;
}

// Empties the pool and the printer list and makes the next class-object request check the
// registration again. The loaded qvfrip and the hooks stay as they are.
void ResetModuleState() {
  ModuleLock lock;
  for (auto*& host : g_hosts) {
    if (host) host->Release();
    host = nullptr;
  }
  g_hostCount = 0;
  while (PrinterEntry* entry = g_printers) {
    g_printers = entry->next;
    delete entry;
  }
  g_registrationDone = g_registered = false;
}

// Looks the printer up without starting a host; -1 means that it has no entry.
int HostSlotOf(const std::u16string& printerName) {
  ModuleLock lock;
  for (PrinterEntry* entry = g_printers; entry; entry = entry->next)
    if (printerName == entry->name) return entry->slot;
  return -1;
}

// ---- Registration -----------------------------------------------------------------------------

bool CheckRemoteRegistration() {
  // Two of the ids stand in the table twice, once as an interface and once as a class, and both
  // keys are needed.
  static constexpr struct {
    const char16_t *guid, *description;
    bool isClass;
  } kRows[] = {
      {u"{8D15D963-1B4B-4c17-8C84-A60136E02FEF}", u"IRemoteFilterManagerClassObject interface", false},
      {u"{B3EA005A-C5AE-41ff-A480-7C4BEFB17001}", u"IRemoteFilter interface", false},
      {u"{4721FF9A-3580-43a7-8D77-4EBD1D09B0D4}", u"IPackageStreamManager interface", false},
      {u"{BF4A10B5-2E07-4d44-A936-0B1C6E237D53}", u"IRemoteProperties interface", false},
      {u"{E12241B9-65AF-4e4d-8EFD-B76B3EEC70E7}", u"IRIPEventCallbacks interface", false},
      {u"{B3EA005A-C5AE-41ff-A480-7C4BEFB17001}", u"remote filter proxy stub class", true},
      {u"{8D15D963-1B4B-4c17-8C84-A60136E02FEF}", u"filter management local server class", true},
  };
  bool registered = true;
  for (const auto& row : kRows) {
    std::u16string path = QvFormatStringW(row.isClass ? u"Software\\Classes\\CLSID\\%ws" : u"Software\\Classes\\Interface\\%ws",
                                          row.guid);
    HKEY key = nullptr;
    // Only the key's existence under the machine hive counts; its values are not read.
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) {
      RIP_TRACE(QV_TRACE_WARNING, u"The %s is not registered: filters run in this process", row.description);
      registered = false;
      // One missing row decides for in-process filters, so the rest are not looked up.
      break;
    }
    RegCloseKey(key);
  }
  // Stored before the done flag, which DllGetClassObject looks at first and without the lock.
  g_registered = registered;
  g_registrationDone = true;
  return registered;
}

// ---- The in-process qvfrip ----------------------------------------------------------------

bool LoadInProcessRipFilter() {
  // Both callers hold the module lock. The entry points are looked up once and then reused.
  if (g_ripGetClassObject && g_ripCanUnloadNow) return true;
  std::u16string folder = SpoolerDriverFolder();
  if (folder.empty()) {
    RIP_TRACE(QV_TRACE_ERROR, u"The spooler gives no driver folder");
    return false;
  }
  // The parts are joined without a separator, so the folder has to end with one.
  std::u16string path = folder + u"qvfrip.so";
  // A handle kept from an earlier try that lacked an entry point is used again, so the library's
  // load count does not grow.
  HMODULE module = g_ripModule ? g_ripModule : LoadLibraryW(path.c_str());
  if (!module) {
    RIP_TRACE(QV_TRACE_ERROR, u"%s cannot be loaded (error %u)", path.c_str(), static_cast<unsigned>(GetLastError()));
    return false;
  }
  g_ripModule = module;  // stays loaded
  g_ripGetClassObject =
      reinterpret_cast<HRESULT (*)(REFCLSID, REFIID, void**)>(GetProcAddress(module, "DllGetClassObject"));
  g_ripCanUnloadNow = reinterpret_cast<HRESULT (*)()>(GetProcAddress(module, "DllCanUnloadNow"));
  return g_ripGetClassObject && g_ripCanUnloadNow;
}

HRESULT InProcessGetClassObject(REFCLSID clsid, REFIID iid, void** ppv) {
  if (!g_ripGetClassObject) return E_FAIL;
  HRESULT hr = g_ripGetClassObject(clsid, iid, ppv);
  if (FAILED(hr)) RIP_TRACE(QV_TRACE_ERROR, u"qvfrip gives no filter (0x%08X)", static_cast<unsigned>(hr));
  return hr;
}

// The way for an unregistered module: there is no host to turn to, so the filter is made here even
// if another one is alive.
HRESULT GetInProcessClassObjectLocked(REFCLSID clsid, REFIID iid, void** ppv) {
  ModuleLock lock;
  if (!LoadInProcessRipFilter()) return E_FAIL;
  return InProcessGetClassObject(clsid, iid, ppv);
}

HRESULT TryInProcessClassObject(REFCLSID clsid, REFIID iid, void** ppv) {
  ModuleLock lock;
  if (!LoadInProcessRipFilter()) return E_FAIL;
  // S_FALSE is a success code that carries no object, so the caller must test for S_OK exactly.
  if (g_ripCanUnloadNow() != S_OK) return S_FALSE;  // a qvfrip filter is alive: busy
  return InProcessGetClassObject(clsid, iid, ppv);
}

// ---- The host pool ----------------------------------------------------------------------------

HRESULT GetRemoteFilterManager(const std::u16string& printerName, IRemoteFilterManagerClassObject** host) {
  *host = nullptr;
  // Held while a host starts, so two jobs for one printer cannot both fill its slot; the second
  // waits and finds the first one's host.
  ModuleLock lock;
  PrinterEntry* entry = g_printers;
  for (; entry; entry = entry->next)
    if (printerName == entry->name) break;
  if (entry) {
    // A host whose connection has gone is released and started again in its
    // slot (watching this process); the list and the count stay.
    IRemoteFilterManagerClassObject*& slot = g_hosts[entry->slot];
    if (slot && !g_hostConnected(slot)) {
      RIP_TRACE(QV_TRACE_WARNING, u"Filter host %d has gone; a new one starts", entry->slot);
      slot->Release();
      slot = nullptr;
    }
    // On failure the entry stays with an empty slot, and the next job for this printer tries
    // again.
    if (!slot && !FillSlot(entry->slot, entry->name)) return E_FAIL;
    *host = slot;
    // The caller gets a reference of its own, since the slot may release its one when the host is
    // lost.
    slot->AddRef();
    return S_OK;
  }
  entry = new (std::nothrow) PrinterEntry{};
  if (!entry) return E_OUTOFMEMORY;
  // The name field has 260 characters, so at most 259 are copied and one is left for the
  // terminator.
  size_t n = printerName.size() < 259 ? printerName.size() : 259;
  std::memcpy(entry->name, printerName.data(), n * sizeof(char16_t));
  entry->name[n] = 0;
  entry->next = g_printers;
  g_printers = entry;
  // The first kHostSlots printers each get a host of their own; later ones share.
  if (g_hostCount < kHostSlots) {
    entry->slot = static_cast<int>(g_hostCount);
    if (!FillSlot(entry->slot, entry->name)) {
      g_printers = entry->next;  // the next new printer tries the same slot
      delete entry;
      return E_FAIL;
    }
  } else {
    // The slots are dealt out in turn: with g_hostCount equal to kHostSlots the printer gets slot
    // 0, the next one slot 1.
    entry->slot = static_cast<int>(g_hostCount % kHostSlots);
    RIP_TRACE(QV_TRACE_WARNING, u"Printer %u (%s) shares filter host %d", static_cast<unsigned>(g_hostCount + 1),
              entry->name, entry->slot);
    IRemoteFilterManagerClassObject*& slot = g_hosts[entry->slot];
    if (slot && !g_hostConnected(slot)) {
      slot->Release();
      slot = nullptr;
    }
    if (!slot && !FillSlot(entry->slot, entry->name)) {
      // Here the entry stays in the list, so the printer is counted although no host runs; its
      // next job finds the entry and starts one.
      ++g_hostCount;
      return E_FAIL;
    }
  }
  ++g_hostCount;
  *host = g_hosts[entry->slot];
  (*host)->AddRef();
  return S_OK;
}

}  // namespace qvfremote

using namespace qvfremote;

// ---- Exports ------------------------------------------------------------------------------------

QV_EXPORT BOOL DllMain(HINSTANCE, DWORD reason, LPVOID) {
  // FALSE at attach makes the load fail, which happens when the lock cannot be created.
  if (reason == DLL_PROCESS_ATTACH) return ModuleAttach() ? TRUE : FALSE;
  if (reason == DLL_PROCESS_DETACH) ModuleDetach();
  return TRUE;
}

QV_EXPORT HRESULT DllCanUnloadNow() { return g_objects == 0 ? S_OK : S_FALSE; }

// Despite the name, the proxy path returns the filter itself and not a class factory. A registered
// module first tries the in-process filter, and when that is busy or fails it makes a proxy that
// runs the job in a host.
QV_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  // Unlocked: a second concurrent check only repeats it.
  if (!g_registrationDone) CheckRemoteRegistration();
  if (!g_registered) return GetInProcessClassObjectLocked(clsid, iid, ppv);
  if (TryInProcessClassObject(clsid, iid, ppv) == S_OK) return S_OK;
  *ppv = nullptr;
  CRemoteFilterProxy* proxy = nullptr;
  if (clsid == CLSID_RipPackageFilter)
    proxy = new (std::nothrow) CRemotePackageFilterProxy();
  else if (clsid == CLSID_RipStreamFilter)
    proxy = new (std::nothrow) CRemoteStreamFilterProxy();
  else
    return CLASS_E_CLASSNOTAVAILABLE;
  if (!proxy) return E_OUTOFMEMORY;
  // QueryInterface takes the caller's reference and Release drops the one from creation. If the
  // interface is refused, that Release deletes the proxy.
  HRESULT hr = proxy->QueryInterface(iid, ppv);
  proxy->Release();
  return hr;
}
