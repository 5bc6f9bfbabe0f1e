// Provider handles: a printer, its driver's configuration module and the
// provider object created through the module's DllGetClassObject with the
// class id the installed driver names, bound for one schema version. Each
// handle belongs to the thread that opened it.
#include <map>
#include <memory>
#include <mutex>

#include "internal.h"
#include "spooler/winspool.h"
#include "win32/modules.h"

namespace qvpt {
namespace {

// Lock and Table allocate on first use and leave the object undeleted, so both work during static
// initialization and are still there for a call made while the process exits.
std::mutex& Lock() {
  static auto* m = new std::mutex;
  return *m;
}

std::map<uintptr_t, std::unique_ptr<Provider>>& Table() {
  static auto* t = new std::map<uintptr_t, std::unique_ptr<Provider>>;
  return *t;
}

// Register raises this under Lock() before using it, so the first handle is 0x5055 and a closed
// handle's number is not handed out again.
uintptr_t g_next = 0x5054;  // handle values are numbers, never addresses

// Callers set the last error to 0 before the call they test, so a nonzero code belongs to that
// call. Zero takes the fallback, because HRESULT_FROM_WIN32(0) would be S_OK and turn a failure
// into a success.
HRESULT LastErrorResult(HRESULT fallback) {
  DWORD err = GetLastError();
  return err != 0 ? HRESULT_FROM_WIN32(err) : fallback;
}

// The provider object goes first because its code lives in the module that FreeLibrary may unload.
// Deleting a Provider releases just the CComPtr, so each path that drops a record has to come
// through here for the module and the printer.
void Destroy(Provider* p) {
  p->provider.Release();
  if (p->module) FreeLibrary(p->module);
  if (p->printer) ClosePrinter(p->printer);
  p->module = nullptr;
  p->printer = nullptr;
}

// Frees the namespace array a provider's BindPrinter returned.
void FreeNamespaces(BSTR* names, INT count) {
  if (!names) return;
  // The count comes from the driver, so the walk is capped. A zero or negative count frees no
  // string but still frees the array.
  for (INT i = 0; i < count && i < 4096; ++i) SysFreeString(names[i]);
  CoTaskMemFree(names);
}

// The provider of the printer, created and asked for its versions.
HRESULT Create(PCWSTR printerName, std::unique_ptr<Provider>* out) {
  // On failure the record has already been destroyed and *out stays null; on success it is
  // complete except for the bound version.
  auto p = std::make_unique<Provider>();
  p->thread = GetCurrentThreadId();
  PRINTER_DEFAULTSW defaults{nullptr, nullptr, PRINTER_ACCESS_USE};
  SetLastError(0);
  if (!OpenPrinterW(printerName, &p->printer, &defaults)) {
    p->printer = nullptr;
    return LastErrorResult(E_FAIL);
  }
  // The first call has no buffer and serves to learn the size. The buffer is made of uint64_t to
  // align the structure's pointers, and rounds up: 20 bytes needed give 20 / 8 + 1 = 3 elements,
  // or 24 bytes.
  DWORD need = 0;
  GetPrinterDriverW(p->printer, nullptr, 2, nullptr, 0, &need);
  std::vector<uint64_t> buffer(need / 8 + 1);
  SetLastError(0);
  if (need == 0 || !GetPrinterDriverW(p->printer, nullptr, 2, reinterpret_cast<LPBYTE>(buffer.data()),
                                      static_cast<DWORD>(buffer.size() * 8), &need)) {
    HRESULT hr = LastErrorResult(E_FAIL);
    Destroy(p.get());
    return hr;
  }
  // The strings of the structure lie in the same buffer, so it has to live until LoadLibraryW has
  // read pConfigFile.
  auto* info = reinterpret_cast<DRIVER_INFO_2W*>(buffer.data());
  CLSID classId{};
  if (!info->pConfigFile || !*info->pConfigFile || !QvGetPrinterDriverProvider(p->printer, &classId)) {
    Destroy(p.get());
    return REGDB_E_CLASSNOTREG;
  }
  SetLastError(0);
  p->module = LoadLibraryW(info->pConfigFile);
  if (!p->module) {
    HRESULT hr = LastErrorResult(CO_E_DLLNOTFOUND);
    Destroy(p.get());
    return hr;
  }
  auto getClassObject = reinterpret_cast<LPFNGETCLASSOBJECT>(GetProcAddress(p->module, "DllGetClassObject"));
  if (!getClassObject) {
    Destroy(p.get());
    return CO_E_ERRORINDLL;
  }
  CComPtr<IClassFactory> factory;
  HRESULT hr = getClassObject(classId, IID_IClassFactory, reinterpret_cast<void**>(&factory));
  // A success code with a null pointer counts as a failure, here and for the provider below, so
  // the code after it can rely on the pointer.
  if (SUCCEEDED(hr) && !factory) hr = E_NOINTERFACE;
  if (SUCCEEDED(hr)) hr = factory->CreateInstance(nullptr, IID_IPrintTicketProvider, reinterpret_cast<void**>(&p->provider));
  if (SUCCEEDED(hr) && !p->provider) hr = E_NOINTERFACE;
  // Released by hand, because at the end of the scope it would come after Destroy, which may have
  // unloaded the factory's code.
  factory.Release();
  if (FAILED(hr)) {
    Destroy(p.get());
    return hr;
  }
  *out = std::move(p);
  return S_OK;
}

// The options, flags and namespaces the provider answers are not used, but the namespaces are the
// caller's to free, even after a failure. The version is recorded after a successful bind.
HRESULT Bind(Provider* p, DWORD version) {
  SHIMOPTS options = PTSHIM_DEFAULT;
  DWORD devmodeFlags = 0;
  INT count = 0;
  BSTR* names = nullptr;
  HRESULT hr = p->provider->BindPrinter(p->printer, static_cast<INT>(version), &options, &devmodeFlags, &count, &names);
  FreeNamespaces(names, count);
  if (SUCCEEDED(hr)) p->version = version;
  return hr;
}

// The highest version the provider speaks up to max, the preferred one when
// it speaks that; 0 when none fits.
DWORD ChooseVersion(Provider* p, DWORD maxVersion, DWORD preferred) {
  INT* versions = nullptr;
  INT count = 0;
  if (FAILED(p->provider->GetSupportedVersions(p->printer, &versions, &count)) || !versions) return 0;
  DWORD best = 0;
  bool hasPreferred = false;
  for (INT i = 0; i < count && i < 64; ++i) {
    // A negative number would become a huge DWORD in the cast. Skipping zero as well keeps 0 free
    // to mean that nothing fits.
    if (versions[i] <= 0) continue;
    DWORD v = static_cast<DWORD>(versions[i]);
    if (v == preferred) hasPreferred = true;
    if (v <= maxVersion && v > best) best = v;
  }
  CoTaskMemFree(versions);
  // With versions 1, 2 and 3 and a maximum of 2, a preferred 1 gives 1, while a preferred 3 lies
  // above the maximum and gives the best fit, 2.
  return hasPreferred && preferred <= maxVersion ? preferred : best;
}

HRESULT Register(std::unique_ptr<Provider> p, HPTPROVIDER* out) {
  std::lock_guard<std::mutex> guard(Lock());
  uintptr_t id = ++g_next;
  Table()[id] = std::move(p);
  *out = reinterpret_cast<HPTPROVIDER>(id);
  return S_OK;
}

}  // namespace

// The plain pointer stays valid after the lock is released, because PTCloseProvider removes a
// record just for the thread that owns it, and that thread is the one asking.
Provider* LookupProvider(HPTPROVIDER handle) {
  std::lock_guard<std::mutex> guard(Lock());
  auto it = Table().find(reinterpret_cast<uintptr_t>(handle));
  if (it == Table().end() || it->second->thread != GetCurrentThreadId()) return nullptr;
  return it->second.get();
}

}  // namespace qvpt

using namespace qvpt;

extern "C" {

HRESULT WINAPI PTQuerySchemaVersionSupport(PCWSTR pszPrinterName, DWORD* pMaxVersion) {
  if (!pMaxVersion) return E_POINTER;
  *pMaxVersion = 0;
  if (!pszPrinterName || !*pszPrinterName) return E_INVALIDARG;
  HANDLE printer = nullptr;
  PRINTER_DEFAULTSW defaults{nullptr, nullptr, PRINTER_ACCESS_USE};
  SetLastError(0);
  // Opening the printer merely proves that it can be opened; the driver's provider is not loaded,
  // and the answer is the constant.
  if (!OpenPrinterW(pszPrinterName, &printer, &defaults)) return LastErrorResult(E_FAIL);
  ClosePrinter(printer);
  *pMaxVersion = kSchemaVersion;
  return S_OK;
}

HRESULT WINAPI PTOpenProvider(PCWSTR pszPrinterName, DWORD dwVersion, HPTPROVIDER* phProvider) {
  if (!phProvider) return E_POINTER;
  *phProvider = nullptr;
  if (!pszPrinterName || !*pszPrinterName) return E_INVALIDARG;
  if (dwVersion != kSchemaVersion) return E_VERSION_NOT_SUPPORTED;
  return Guarded([&]() -> HRESULT {
    std::unique_ptr<Provider> p;
    HRESULT hr = Create(pszPrinterName, &p);
    if (SUCCEEDED(hr)) hr = Bind(p.get(), dwVersion);
    if (FAILED(hr)) {
      // A failed Create has cleaned up and left p null; a failed Bind leaves the record to be
      // destroyed here.
      if (p) Destroy(p.get());
      return hr;
    }
    return Register(std::move(p), phProvider);
  });
}

HRESULT WINAPI PTOpenProviderEx(PCWSTR pszPrinterName, DWORD dwMaxVersion, DWORD dwPrefVersion,
                                HPTPROVIDER* phProvider, DWORD* pUsedVersion) {
  if (!phProvider || !pUsedVersion) return E_POINTER;
  *phProvider = nullptr;
  *pUsedVersion = 0;
  if (!pszPrinterName || !*pszPrinterName) return E_INVALIDARG;
  if (dwMaxVersion < 1) return E_VERSION_NOT_SUPPORTED;
  return Guarded([&]() -> HRESULT {
    std::unique_ptr<Provider> p;
    HRESULT hr = Create(pszPrinterName, &p);
    if (FAILED(hr)) return hr;
    // The caller's maximum is lowered to what these services speak: a maximum of 5 becomes min(5,
    // 1) = 1.
    DWORD version = ChooseVersion(p.get(), std::min<DWORD>(dwMaxVersion, kSchemaVersion), dwPrefVersion);
    hr = version == 0 ? E_VERSION_NOT_SUPPORTED : Bind(p.get(), version);
    if (FAILED(hr)) {
      Destroy(p.get());
      return hr;
    }
    *pUsedVersion = version;
    return Register(std::move(p), phProvider);
  });
}

HRESULT WINAPI PTCloseProvider(HPTPROVIDER hProvider) {
  // Declared outside the block so that the record outlives the lock. Destroy runs driver code, and
  // if that called back into these services with the mutex held, the thread would block on itself.
  std::unique_ptr<Provider> p;
  {
    std::lock_guard<std::mutex> guard(Lock());
    auto it = Table().find(reinterpret_cast<uintptr_t>(hProvider));
    if (it == Table().end() || it->second->thread != GetCurrentThreadId()) return E_HANDLE;
    p = std::move(it->second);
    Table().erase(it);
  }
  Destroy(p.get());
  return S_OK;
}

HRESULT WINAPI PTReleaseMemory(PVOID pBuffer) {
  CoTaskMemFree(pBuffer);
  return S_OK;
}

}  // extern "C"

namespace {

// "prntvpt.dll": the services by name and by the platform's ordinals.
struct RegisterPrntvpt {
  // Runs during static initialization, through g_registerPrntvpt below. The row with the null name
  // ends the table.
  RegisterPrntvpt() {
    static const QvBuiltinExport exports[] = {
        {"PTQuerySchemaVersionSupport", reinterpret_cast<FARPROC>(&PTQuerySchemaVersionSupport), 1},
        {"PTOpenProvider", reinterpret_cast<FARPROC>(&PTOpenProvider), 2},
        {"PTOpenProviderEx", reinterpret_cast<FARPROC>(&PTOpenProviderEx), 3},
        {"PTCloseProvider", reinterpret_cast<FARPROC>(&PTCloseProvider), 4},
        {"PTGetPrintCapabilities", reinterpret_cast<FARPROC>(&PTGetPrintCapabilities), 6},
        {"PTMergeAndValidatePrintTicket", reinterpret_cast<FARPROC>(&PTMergeAndValidatePrintTicket), 7},
        {"PTConvertPrintTicketToDevMode", reinterpret_cast<FARPROC>(&PTConvertPrintTicketToDevMode), 8},
        {"PTConvertDevModeToPrintTicket", reinterpret_cast<FARPROC>(&PTConvertDevModeToPrintTicket), 9},
        {"PTReleaseMemory", reinterpret_cast<FARPROC>(&PTReleaseMemory), 10},
        {nullptr, nullptr, 0}};
    QvRegisterBuiltinModule("prntvpt.dll", exports);
  }
} g_registerPrntvpt;

}  // namespace
