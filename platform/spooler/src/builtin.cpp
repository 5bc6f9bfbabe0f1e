// "spoolss.dll": the spooler's functions that a driver loads by name while it
// runs inside the spooler.
#include "internal.h"
#include "win32/modules.h"

namespace {

struct RegisterSpoolss {
  RegisterSpoolss() {
    static const QvBuiltinExport exports[] = {
        {"RevertToPrinterSelf", reinterpret_cast<FARPROC>(&RevertToPrinterSelf)},
        {"ImpersonatePrinterClient", reinterpret_cast<FARPROC>(&ImpersonatePrinterClient)},
        {nullptr, nullptr}};
    QvRegisterBuiltinModule("spoolss.dll", exports);
  }
} g_registerSpoolss;

}  // namespace
