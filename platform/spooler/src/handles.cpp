// Printer handles with the access they were opened with, and the identity
// switch of code that runs inside the spooler.
#include <set>

#include "internal.h"
#include "win32/modules.h"
#include "win32/system.h"

namespace qvspl {

namespace {

// Keeps the table of open printer handles, the thread's switches to the system identity and the
// process-wide cache of registry answers. A HANDLE is the address of a PrinterHandle and counts as
// valid while that address is in the table. OpenPrinterW settles the access once and registers the
// handle, the other calls reach it through Lookup or LookupLive, and ClosePrinter unregisters and
// frees it. LookupLive also asks whether the printer still exists, and consults the cache before
// the registry.
std::mutex g_handlesLock;
// Built on first use. Callers hold g_handlesLock while they touch the set.
std::set<PrinterHandle*>& Handles() {
  static std::set<PrinterHandle*> handles;
  return handles;
}

// The tokens of this thread's outstanding RevertToPrinterSelf calls; while
// one is outstanding the thread acts as the local system.
thread_local std::vector<uintptr_t> t_tokens;
// Raised before use, so the first token is 1 and a null handle never matches. The numbers are
// counted per thread, so a token has to be given back on the thread that got it.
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
  // Asking for nothing in particular means plain use.
  if (wanted == 0) return PRINTER_ACCESS_USE;
  ACCESS_MASK m = wanted & ~(GENERIC_READ | GENERIC_WRITE | GENERIC_EXECUTE | GENERIC_ALL | MAXIMUM_ALLOWED);
  if (wanted & (GENERIC_READ | GENERIC_WRITE | GENERIC_EXECUTE)) m |= PRINTER_ACCESS_USE | STANDARD_RIGHTS_READ;
  if (wanted & GENERIC_ALL) m |= PRINTER_ALL_ACCESS;
  // MAXIMUM_ALLOWED adapts to the caller, while GENERIC_ALL always includes administer access. For
  // a caller who is no administrator, OpenPrinterW therefore accepts the first and refuses the
  // second.
  if (wanted & MAXIMUM_ALLOWED) m |= CallerIsAdministrator() ? PRINTER_ALL_ACCESS : PRINTER_ACCESS_USE;
  return m;
}

}  // namespace

bool CallerActsAsSystem() { return !t_tokens.empty(); }

// The token is held for the object's lifetime, so nested scopes each undo their own switch. The
// object must be destroyed on the thread that made it.
AsSystem::AsSystem() : token_(RevertToPrinterSelf()) {}
AsSystem::~AsSystem() { ImpersonatePrinterClient(token_); }

// The pointer is looked up in the set before anything reads through it, so a stale or made-up
// handle is refused without touching its memory. The lock ends with the call; the result is valid
// until ClosePrinter.
PrinterHandle* Lookup(HANDLE h) {
  auto p = static_cast<PrinterHandle*>(h);
  std::lock_guard<std::mutex> lock(g_handlesLock);
  if (!p || !Handles().count(p)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return p;
}

// The caller holds lock_. With answers kept at generation 7, a question at 8 empties all the maps
// and makes 8 current. A number with the top bit set is turned away and leaves the maps alone.
bool KeptAnswers::At(uint64_t generation) {
  if (generation >> 63) return false;
  if (generation_ != generation) {
    live_.clear();
    records_.clear();
    drivers_.clear();
    data_.clear();
    generation_ = generation;
  }
  return true;
}

// False means "not known", not "deleted": only printers that were found are kept, so the caller
// has to check the registry.
bool KeptAnswers::Live(const std::u16string& printer, uint64_t generation) {
  std::lock_guard<std::mutex> guard(lock_);
  return At(generation) && live_.count(printer) != 0;
}

void KeptAnswers::KeepLive(const std::u16string& printer, uint64_t generation) { Put(live_, printer, generation, true); }

// Null when nothing is kept. The result shares ownership, so a record in use outlives a later
// clearing of the maps.
template <class Map>
typename Map::mapped_type KeptAnswers::Find(Map& map, const std::u16string& printer, uint64_t generation) {
  std::lock_guard<std::mutex> guard(lock_);
  if (!At(generation)) return nullptr;
  auto it = map.find(printer);
  return it == map.end() ? nullptr : it->second;
}

std::shared_ptr<const PrinterRecord> KeptAnswers::Record(const std::u16string& printer, uint64_t generation) {
  return Find(records_, printer, generation);
}

template <class Map>
void KeptAnswers::Put(Map& map, const std::u16string& printer, uint64_t generation, typename Map::mapped_type value) {
  std::lock_guard<std::mutex> guard(lock_);
  if (At(generation)) map[printer] = std::move(value);
}

void KeptAnswers::KeepRecord(const std::u16string& printer, uint64_t generation,
                             std::shared_ptr<const PrinterRecord> record) {
  Put(records_, printer, generation, std::move(record));
}

std::shared_ptr<const DriverRecord> KeptAnswers::Driver(const std::u16string& printer, uint64_t generation) {
  return Find(drivers_, printer, generation);
}

void KeptAnswers::KeepDriver(const std::u16string& printer, uint64_t generation,
                             std::shared_ptr<const DriverRecord> driver) {
  Put(drivers_, printer, generation, std::move(driver));
}

// Returns a copy, made under the lock. Names compare exactly here, so two spellings of one value
// name are kept as separate answers.
std::optional<PrinterDataAnswer> KeptAnswers::Data(const std::u16string& printer, const std::u16string& key,
                                                   const std::u16string& value, uint64_t generation) {
  std::lock_guard<std::mutex> guard(lock_);
  if (!At(generation)) return std::nullopt;
  auto it = data_.find(std::tie(printer, key, value));
  if (it == data_.end()) return std::nullopt;
  return it->second;
}

void KeptAnswers::KeepData(const std::u16string& printer, const std::u16string& key, const std::u16string& value,
                           uint64_t generation, const PrinterDataAnswer& answer) {
  std::lock_guard<std::mutex> guard(lock_);
  if (!At(generation)) return;
  // The bound is kept by starting over rather than by dropping the oldest: once 256 answers are
  // held, the next one empties the map first.
  if (data_.size() >= kDataAnswers) data_.clear();
  data_[std::make_tuple(printer, key, value)] = answer;
}

// Never destroyed, so it can still be used while the process shuts down.
KeptAnswers& Kept() {
  static KeptAnswers* kept = new KeptAnswers;
  return *kept;
}

PrinterHandle* LookupLive(HANDLE h) {
  PrinterHandle* p = Lookup(h);
  if (!p) return nullptr;
  // A printer seen at this registry generation still exists.
  uint64_t generation = QvRegistryGeneration();
  // The generation was read before the key is opened below. If the registry changes in between,
  // the answer is filed under the older number and dropped at the next question with a newer one.
  if (Kept().Live(p->name, generation)) return p;
  if (!OpenPrinterKey(p->name, false)) {
    SetLastError(ERROR_PRINTER_DELETED);
    return nullptr;
  }
  Kept().KeepLive(p->name, generation);
  return p;
}

bool HasAdminAccess(const PrinterHandle& p) { return (p.access & PRINTER_ACCESS_ADMINISTER) != 0; }

// The handle is filled in before it enters the set, so other threads can't find a half-made one.
// It lives until ClosePrinter deletes it.
HANDLE NewHandle(std::u16string name, ACCESS_MASK access, std::u16string datatype) {
  auto p = new PrinterHandle;
  p->name = std::move(name);
  p->access = access;
  p->datatype = std::move(datatype);
  std::lock_guard<std::mutex> lock(g_handlesLock);
  Handles().insert(p);
  return p;
}

BOOL FinishDocument(PrinterHandle& p);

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
  // Without defaults the request is 0, which MapAccess turns into plain use.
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
    // Kept in the caller's spelling, though it was matched without regard to case.
    datatype = pDefault->pDatatype;
  } else {
    Key k = OpenPrinterKey(*name, false);
    datatype = k.String(u"Datatype").value_or(u"RAW");
  }
  if (pDefault && pDefault->pDevMode) {
    // Checked before the handle is made, so a bad DEVMODE leaves nothing registered. A size of 0
    // means the header is too short.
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
  // The document is finished while the handle is still whole and registered, since FinishDocument
  // works on it.
  if (p->job) FinishDocument(*p);
  if (p->eventModule) FreeLibrary(p->eventModule);
  {
    std::lock_guard<std::mutex> lock(g_handlesLock);
    // Taken out of the set before the memory is freed, so Lookup never vouches for a deleted
    // handle.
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

// Tokens may come back in any order. With 1 and 2 outstanding, returning 1 leaves the thread
// acting as the system until 2 is returned as well. A token already given back fails with
// ERROR_INVALID_HANDLE.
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
