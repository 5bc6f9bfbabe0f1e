// Shared pieces of the spooler stand-in: the registry schema, the printer
// handle table, the caller's identity, buffer packing and DEVMODE blobs.
#pragma once

#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "spooler/winspool.h"
#include "win32/registry.h"

namespace qvspl {

using Bytes = std::vector<BYTE>;

// ---- Registry schema (see README.md) ---------------------------------------------
inline constexpr std::u16string_view kPrintKey = u"SYSTEM\\CurrentControlSet\\Control\\Print";
inline constexpr std::u16string_view kPrintersKey = u"SYSTEM\\CurrentControlSet\\Control\\Print\\Printers";
inline constexpr std::u16string_view kFormsKey = u"SYSTEM\\CurrentControlSet\\Control\\Print\\Forms";
inline constexpr std::u16string_view kJobsKey = u"SYSTEM\\CurrentControlSet\\Control\\Print\\Jobs";
inline constexpr std::u16string_view kDriversKey =
    u"SYSTEM\\CurrentControlSet\\Control\\Print\\Environments\\Windows NT x86\\Drivers\\Version-3";
inline constexpr std::u16string_view kPerUserDevModeKey = u"Printers\\DevModePerUser";  // under HKEY_CURRENT_USER
inline constexpr std::u16string_view kEnvironment = u"Windows NT x86";
inline constexpr std::u16string_view kDriverDirectory = u"C:\\Windows\\System32\\spool\\drivers\\W32X86";
inline constexpr std::u16string_view kSpoolDirectory = u"C:\\Windows\\System32\\spool\\PRINTERS";

// An open registry key that closes itself.
class Key {
 public:
  Key() = default;
  explicit Key(HKEY h) : h_(h) {}
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  Key(Key&& o) noexcept : h_(o.h_) { o.h_ = nullptr; }
  Key& operator=(Key&& o) noexcept;
  ~Key();
  explicit operator bool() const { return h_ != nullptr; }
  HKEY get() const { return h_; }

  // Open an existing key (result empty and *err set when it is missing).
  static Key Open(HKEY root, std::u16string_view path, bool write, LONG* err = nullptr);
  // Open or create a key with its parents.
  static Key Create(HKEY root, std::u16string_view path, LONG* err = nullptr);

  std::optional<std::u16string> String(std::u16string_view name) const;
  std::optional<DWORD> Dword(std::u16string_view name) const;
  std::optional<Bytes> Binary(std::u16string_view name, DWORD* type = nullptr) const;
  std::vector<std::u16string> MultiString(std::u16string_view name) const;
  LONG SetString(std::u16string_view name, std::u16string_view value) const;
  LONG SetDword(std::u16string_view name, DWORD value) const;
  LONG SetValue(std::u16string_view name, DWORD type, const void* data, DWORD size) const;
  LONG Delete(std::u16string_view name) const;
  std::vector<std::u16string> SubKeys() const;
  std::vector<std::u16string> ValueNames() const;

 private:
  HKEY h_ = nullptr;
};

std::u16string Join(std::u16string_view a, std::u16string_view b);
bool EqualNoCase(std::u16string_view a, std::u16string_view b);
std::u16string ToUpper(std::u16string_view s);

// ---- Identity -----------------------------------------------------------------------
// True while the calling thread acts as the local system (RevertToPrinterSelf),
// or when the identity setting makes the caller an administrator.
bool CallerIsAdministrator();
std::u16string CallerUserName();
std::u16string ComputerName();
// A setting of the platform layer (empty when unset).
std::u16string Setting(std::u16string_view name);

// Runs a block of the spooler's own work as the local system.
class AsSystem {
 public:
  AsSystem();
  ~AsSystem();
  AsSystem(const AsSystem&) = delete;
  AsSystem& operator=(const AsSystem&) = delete;

 private:
  HANDLE token_;
};

// ---- Printers ------------------------------------------------------------------------
bool ValidPrinterName(std::u16string_view name);
// The stored name of an existing printer (its own case), or nothing.
std::optional<std::u16string> FindPrinter(std::u16string_view name);
Key OpenPrinterKey(std::u16string_view name, bool write);

struct DriverRecord;
struct PrinterRecord;

// A printer-data answer: the result of the read with the value's type and
// bytes.
struct PrinterDataAnswer {
  DWORD result = 0;
  DWORD type = 0;
  Bytes data;
};

struct PrinterHandle {
  uint32_t magic = 0x4C505351;  // "QSPL"
  std::u16string name;           // as stored
  ACCESS_MASK access = 0;
  std::u16string datatype;
  Bytes devMode;  // the DEVMODE given when it was opened, for its jobs
  // Raw printing state.
  DWORD job = 0;
  bool inPage = false;
  HANDLE output = nullptr;
  std::u16string outputPath;
  DWORD pages = 0;
  uint64_t size = 0;
  // The IPP printer that the document's data goes to once it ends (empty
  // when it stays in its file), and what the printer made of the last one.
  std::u16string ippPort;
  DWORD printerJob = 0;
  std::u16string portMessage;
  // The configuration module loaded for this handle in the calling process
  // (document events, document and printer properties; freed by
  // ClosePrinter), once it was tried.
  HMODULE eventModule = nullptr;
  bool eventModuleTried = false;
};

// What the registry answered about printers, kept for every handle of the
// process while the registry generation it was read at
// (QvRegistryGeneration) stays the same: a printer's existence, its record,
// its driver and its printer data (by key and value name as the caller gave
// them), by the printer's name as stored. Each job opens the printer several
// times (the job, the filters, their PrintTicket providers), and all of them
// read the same.
class KeptAnswers {
 public:
  bool Live(const std::u16string& printer, uint64_t generation);
  void KeepLive(const std::u16string& printer, uint64_t generation);
  std::shared_ptr<const PrinterRecord> Record(const std::u16string& printer, uint64_t generation);
  void KeepRecord(const std::u16string& printer, uint64_t generation, std::shared_ptr<const PrinterRecord> record);
  std::shared_ptr<const DriverRecord> Driver(const std::u16string& printer, uint64_t generation);
  void KeepDriver(const std::u16string& printer, uint64_t generation, std::shared_ptr<const DriverRecord> driver);
  std::optional<PrinterDataAnswer> Data(const std::u16string& printer, const std::u16string& key,
                                        const std::u16string& value, uint64_t generation);
  void KeepData(const std::u16string& printer, const std::u16string& key, const std::u16string& value,
                uint64_t generation, const PrinterDataAnswer& answer);

 private:
  // True when what is kept belongs to the generation (dropping what was kept
  // at another); a number that is never answered twice keeps nothing.
  bool At(uint64_t generation);
  template <class Map>
  typename Map::mapped_type Find(Map& map, const std::u16string& printer, uint64_t generation);
  template <class Map>
  void Put(Map& map, const std::u16string& printer, uint64_t generation, typename Map::mapped_type value);
  static constexpr size_t kDataAnswers = 256;
  std::mutex lock_;
  uint64_t generation_ = 0;
  std::map<std::u16string, bool> live_;
  std::map<std::u16string, std::shared_ptr<const PrinterRecord>> records_;
  std::map<std::u16string, std::shared_ptr<const DriverRecord>> drivers_;
  std::map<std::tuple<std::u16string, std::u16string, std::u16string>, PrinterDataAnswer> data_;
};
KeptAnswers& Kept();

// The live handle behind a HANDLE, or null with ERROR_INVALID_HANDLE set.
PrinterHandle* Lookup(HANDLE h);
// The same, and checks that the printer still exists (ERROR_INVALID_PRINTER_NAME).
PrinterHandle* LookupLive(HANDLE h);
bool HasAdminAccess(const PrinterHandle& p);

// ---- Ports ---------------------------------------------------------------------------
// A port that names an IPP printer: an "ipp://" or "ipps://" URI.
bool PortIsIpp(std::u16string_view port);
// ERROR_SUCCESS for a port a printer can have; ERROR_UNKNOWN_PORT for an
// empty one and for an IPP URI that does not parse, names no host or holds a
// user name or password.
DWORD CheckPort(std::u16string_view port);
// What an IPP printer made of a job: ERROR_SUCCESS and its own job id, or the
// error with the printer's message.
struct PortResult {
  DWORD error = 0;
  DWORD printerJob = 0;
  std::u16string message;
};
// Sends the spooled printer data in `file` to the printer as one Print-Job.
PortResult SendToIppPrinter(const std::u16string& port, const std::string& file, const std::u16string& document,
                            const std::u16string& user);

// ---- DEVMODE blobs ---------------------------------------------------------------
// Total size (dmSize + dmDriverExtra) of a DEVMODE, or 0 when it is too short
// to carry those two fields.
size_t DevModeSize(const DEVMODEW* dm);
Bytes DevModeBytes(const DEVMODEW* dm);
// A stored DEVMODE, accepted only when its length matches its header.
std::optional<Bytes> CheckedDevMode(std::optional<Bytes> blob);

// ---- Buffer packing ----------------------------------------------------------------
// Lays out variable-size answers after the fixed records in the caller's
// buffer. The first pass measures (no buffer), the second writes.
class Packer {
 public:
  Packer(BYTE* base, size_t fixed) : base_(base), off_(fixed) {}
  LPWSTR Str(std::u16string_view s);
  LPWSTR OptStr(std::u16string_view s) { return s.empty() ? nullptr : Str(s); }
  LPWSTR Multi(const std::vector<std::u16string>& list);
  void* Blob(const Bytes& b);
  size_t size() const { return off_; }

 private:
  BYTE* base_;
  size_t off_;
};

// Runs `fill(packer, out)` once to measure and, when the buffer is large
// enough, again into the buffer. Returns FALSE with ERROR_INSUFFICIENT_BUFFER
// and the needed size otherwise.
template <typename Fill>
BOOL PackAnswer(LPBYTE buf, DWORD cbBuf, LPDWORD pcbNeeded, size_t fixed, Fill fill) {
  if (!pcbNeeded) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  Packer measure(nullptr, fixed);
  fill(measure, nullptr);
  size_t need = measure.size();
  *pcbNeeded = static_cast<DWORD>(need);
  if (cbBuf < need || (!buf && need > 0)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  if (fixed) std::memset(buf, 0, fixed);
  Packer write(buf, fixed);
  fill(write, buf);
  return TRUE;
}

// ---- Driver records and calls into the configuration module -------------------------
struct DriverRecord {
  std::u16string name;
  std::u16string driverPath, dataFile, configFile, helpFile, monitor, datatype;
  std::vector<std::u16string> dependentFiles;
  DWORD version = 3;
};
std::optional<DriverRecord> LoadDriver(std::u16string_view name);

// The configuration module of a driver, loaded for the spooler's calls into it.
class DriverModule {
 public:
  explicit DriverModule(const std::u16string& configFile);
  ~DriverModule();
  DriverModule(const DriverModule&) = delete;
  DriverModule& operator=(const DriverModule&) = delete;
  // The named entry point, or null (missing module or export).
  void* Entry(const char* name) const;

 private:
  HMODULE module_ = nullptr;
};

// An entry point of the printer's configuration module loaded in the calling
// process, as the caller, for the handle (on its first use; freed by
// ClosePrinter); null when the module or the entry is missing.
void* CallerModuleEntry(PrinterHandle* p, const char* name);

// The spooler's own events for a printer; a missing entry point is skipped.
BOOL PrinterEvent(std::u16string_view printer, int event, LPARAM param);

}  // namespace qvspl
