// The application's document events, passed to the printer's configuration
// module, which is loaded in the calling process for the handle.
#include "internal.h"
#include "spooler/winddiui.h"
#include "win32/modules.h"

using namespace qvspl;

namespace qvspl {

void* CallerModuleEntry(PrinterHandle* p, const char* name) {
  if (!p->eventModuleTried) {
    // As the caller: the module runs in the application, with its rights.
    p->eventModuleTried = true;
    Key k = OpenPrinterKey(p->name, false);
    if (auto driver = LoadDriver(k.String(u"Printer Driver").value_or(u"")); driver && !driver->configFile.empty()) {
      DWORD saved = GetLastError();
      p->eventModule = LoadLibraryW(driver->configFile.c_str());
      SetLastError(saved);
    }
  }
  return p->eventModule ? reinterpret_cast<void*>(GetProcAddress(p->eventModule, name)) : nullptr;
}

}  // namespace qvspl

extern "C" {

int WINAPI DocumentEvent(HANDLE hPrinter, HDC hdc, int iEsc, ULONG cbIn, PVOID pvIn, ULONG cbOut, PVOID pvOut) {
  PrinterHandle* p = LookupLive(hPrinter);
  if (!p) return DOCUMENTEVENT_FAILURE;
  auto fn = reinterpret_cast<PFN_DrvDocumentEvent>(CallerModuleEntry(p, "DrvDocumentEvent"));
  if (!fn) return DOCUMENTEVENT_UNSUPPORTED;
  return fn(hPrinter, hdc, iEsc, cbIn, pvIn, cbOut, pvOut);
}

}  // extern "C"
