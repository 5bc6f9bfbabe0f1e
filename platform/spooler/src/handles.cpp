// Printer handles with the access they were opened with, and the identity
// switch of code that runs inside the spooler.
#include <set>

#include "internal.h"
#include "win32/modules.h"
#include "win32/system.h"

namespace qvspl {

namespace {

std::mutex g_handlesLock;
std::set<PrinterHandle*>& Handles() {
  static std::set<PrinterHandle*> handles;
  return handles;
}

// The tokens of this thread's outstanding RevertToPrinterSelf calls; while
// one is outstanding the thread acts as the local system.
thread_local std::vector<uintptr_t> t_tokens;
thread_local uintptr_t t_lastToken = 0;

constexpr std::u16string_view kDatatypes[] = {u"RAW", u"RAW [FF appended]", u"RAW [FF auto]", u"NT EMF 1.008",
                                             u"TEXT", u"XPS2GDI"};

bool KnownDatatype(std::u16string_view d) {
  for (auto k : kDatatypes)
    if (EqualNoCase(k, d)) return true;
  return false;
}

// Maps generic and standard rights onto the printer's own.
ACCESS_MASK MapAccess(ACCESS_MASK wanted) {
  if (wanted == 0) return PRINTER_ACCESS_USE;
  ACCESS_MASK m = wanted & ~(GENERIC_READ | GENERIC_WRITE | GENERIC_EXECUTE | GENERIC_ALL | MAXIMUM_ALLOWED);
  if (wanted & (GENERIC_READ | GENERIC_WRITE | GENERIC_EXECUTE)) m |= PRINTER_ACCESS_USE | STANDARD_RIGHTS_READ;
  if (wanted & GENERIC_ALL) m |= PRINTER_ALL_ACCESS;
  if (wanted & MAXIMUM_ALLOWED) m |= CallerIsAdministrator() ? PRINTER_ALL_ACCESS : PRINTER_ACCESS_USE;
  return m;
}

}  // namespace

bool CallerActsAsSystem() { return !t_tokens.empty(); }

AsSystem::AsSystem() : token_(RevertToPrinterSelf()) {}
AsSystem::~AsSystem() { ImpersonatePrinterClient(token_); }

PrinterHandle* Lookup(HANDLE h) {
  auto p = static_cast<PrinterHandle*>(h);
  std::lock_guard<std::mutex> lock(g_handlesLock);
  if (!p || !Handles().count(p)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return p;
}

PrinterHandle* LookupLive(HANDLE h) {
  PrinterHandle* p = Lookup(h);
  if (!p) return nullptr;
  // A printer seen at this registry generation still exists.
  uint64_t generation = QvRegistryGeneration();
  {
    std::lock_guard<std::mutex> lock(p->recordLock);
    if (p->liveGeneration == generation) return p;
  }
  if (!OpenPrinterKey(p->name, false)) {
    SetLastError(ERROR_PRINTER_DELETED);
    return nullptr;
  }
  std::lock_guard<std::mutex> lock(p->recordLock);
  p->liveGeneration = generation;
  return p;
}

bool HasAdminAccess(const PrinterHandle& p) { return (p.access & PRINTER_ACCESS_ADMINISTER) != 0; }

HANDLE NewHandle(std::u16string name, ACCESS_MASK access, std::u16string datatype) {
  auto p = new PrinterHandle;
  p->name = std::move(name);
  p->access = access;
  p->datatype = std::move(datatype);
  std::lock_guard<std::mutex> lock(g_handlesLock);
  Handles().insert(p);
  return p;
}

void FinishDocument(PrinterHandle& p);

}  // namespace qvspl

using namespace qvspl;

extern "C" {

BOOL WINAPI OpenPrinterW(LPCWSTR pPrinterName, LPHANDLE phPrinter, LPPRINTER_DEFAULTSW pDefault) {
  if (!phPrinter) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *phPrinter = nullptr;
  if (!pPrinterName || !*pPrinterName) {
    SetLastError(ERROR_INVALID_PRINTER_NAME);
    return FALSE;
  }
  auto name = FindPrinter(pPrinterName);
  if (!name) {
    SetLastError(ERROR_INVALID_PRINTER_NAME);
    return FALSE;
  }
  ACCESS_MASK access = MapAccess(pDefault ? pDefault->DesiredAccess : 0);
  if ((access & PRINTER_ACCESS_ADMINISTER) && !CallerIsAdministrator()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  std::u16string datatype;
  if (pDefault && pDefault->pDatatype && *pDefault->pDatatype) {
    if (!KnownDatatype(pDefault->pDatatype)) {
      SetLastError(ERROR_INVALID_DATATYPE);
      return FALSE;
    }
    datatype = pDefault->pDatatype;
  } else {
    Key k = OpenPrinterKey(*name, false);
    datatype = k.String(u"Datatype").value_or(u"RAW");
  }
  if (pDefault && pDefault->pDevMode) {
    size_t n = DevModeSize(pDefault->pDevMode);
    if (n == 0 || n > 0x20000) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
  }
  *phPrinter = NewHandle(*name, access, datatype);
  if (pDefault && pDefault->pDevMode) static_cast<PrinterHandle*>(*phPrinter)->devMode = DevModeBytes(pDefault->pDevMode);
  return TRUE;
}

BOOL WINAPI ClosePrinter(HANDLE hPrinter) {
  PrinterHandle* p = Lookup(hPrinter);
  if (!p) return FALSE;
  if (p->job) FinishDocument(*p);
  if (p->eventModule) FreeLibrary(p->eventModule);
  {
    std::lock_guard<std::mutex> lock(g_handlesLock);
    Handles().erase(p);
  }
  delete p;
  return TRUE;
}

HANDLE WINAPI RevertToPrinterSelf(void) {
  uintptr_t token = ++t_lastToken;
  t_tokens.push_back(token);
  QvBeginActingAsSystem();  // the platform's rights follow the thread's identity
  return reinterpret_cast<HANDLE>(token);
}

BOOL WINAPI ImpersonatePrinterClient(HANDLE hToken) {
  auto token = reinterpret_cast<uintptr_t>(hToken);
  for (auto it = t_tokens.begin(); it != t_tokens.end(); ++it) {
    if (*it == token) {
      t_tokens.erase(it);
      QvEndActingAsSystem();
      return TRUE;
    }
  }
  SetLastError(ERROR_INVALID_HANDLE);
  return FALSE;
}

}  // extern "C"
