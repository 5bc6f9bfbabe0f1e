// Driver records, the driver directory, and the spooler's calls into a
// driver's configuration module (loaded by its Windows path, never linked).
#include "internal.h"
#include "win32/files.h"
#include "win32/modules.h"

namespace qvspl {

// DeletePrinterDriverW refuses to remove a driver while this list is not empty, and
// UpgradePrinters walks it to tell the module about each printer.
std::vector<std::u16string> PrintersUsing(std::u16string_view driver);

namespace {

constexpr std::u16string_view kDriverFile = u"Driver", kDataFile = u"Data File",
                              kConfigFile = u"Configuration File", kHelpFile = u"Help File",
                              kDependentFiles = u"Dependent Files", kMonitor = u"Monitor", kDatatype = u"Datatype",
                              kVersion = u"Version", kProvider = u"PrintTicket Provider";

// A null or an empty environment stands for kEnvironment, and case does not matter in the
// comparison.
bool ValidEnvironment(LPCWSTR env) { return !env || !*env || EqualNoCase(env, kEnvironment); }

// The name becomes one component of a registry path, so a backslash would address a subkey.
// Refusing the empty name also matters to the callers that pass u"" for a printer without a
// "Printer Driver" value: LoadDriver then finds nothing.
bool ValidDriverName(std::u16string_view n) {
  if (n.empty() || n.size() > 220) return false;
  for (char16_t c : n)
    if (c == u'\\' || c < 0x20) return false;
  return true;
}

std::u16string Text(LPCWSTR s) { return s ? std::u16string(s) : std::u16string(); }

bool FileExists(const std::u16string& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// DRIVER_INFO_1/2/3 of a record, packed.
void FillDriver(Packer& pk, DWORD level, LPBYTE out, const DriverRecord& r) {
  // With a null out the strings are still packed, so that the packer can add up the space they
  // need. Both passes must pack the same strings in the same order.
  if (level == 1) {
    LPWSTR n = pk.Str(r.name);
    if (out) reinterpret_cast<DRIVER_INFO_1W*>(out)->pName = n;
    return;
  }
  // The record is built at level 3 whatever the level asked for. DRIVER_INFO_2W has the same first
  // six fields in the same order, so level 2 is a copy of the front part: a field inserted in only
  // one of the two structures would break that.
  DRIVER_INFO_3W v{};
  v.cVersion = r.version;
  v.pName = pk.Str(r.name);
  v.pEnvironment = pk.Str(kEnvironment);
  v.pDriverPath = pk.Str(r.driverPath);
  v.pDataFile = pk.Str(r.dataFile);
  v.pConfigFile = pk.Str(r.configFile);
  // Level 2 has no room for these pointers, so their texts must not be counted in its size either.
  if (level == 3) {
    v.pHelpFile = pk.OptStr(r.helpFile);
    v.pDependentFiles = pk.Multi(r.dependentFiles);
    v.pMonitorName = pk.OptStr(r.monitor);
    v.pDefaultDataType = pk.OptStr(r.datatype);
  }
  // This test has to follow the packing above, because the measuring pass ends here with only the
  // size as its result.
  if (!out) return;
  if (level == 2)
    std::memcpy(out, &v, sizeof(DRIVER_INFO_2W));
  else
    std::memcpy(out, &v, sizeof(DRIVER_INFO_3W));
}

// Any level other than 1 and 2 gets the size of level 3, so callers check the level first.
size_t DriverFixed(DWORD level) {
  return level == 1 ? sizeof(DRIVER_INFO_1W) : level == 2 ? sizeof(DRIVER_INFO_2W) : sizeof(DRIVER_INFO_3W);
}

// Calls DrvDriverEvent with the record at level 3.
void DriverEvent(const DriverRecord& r, DWORD event) {
  DriverModule module(r.configFile);
  auto fn = reinterpret_cast<PFN_DrvDriverEvent>(module.Entry("DrvDriverEvent"));
  if (!fn) return;
  // The first pass only measures: the fixed structure plus the strings after it. The second writes
  // into a buffer of that size.
  Packer measure(nullptr, sizeof(DRIVER_INFO_3W));
  FillDriver(measure, 3, nullptr, r);
  // The size is rounded up to whole 8-byte words, so the structure's pointers are aligned: 81
  // bytes give (81 + 7) / 8 = 11 words, or 88 bytes.
  std::vector<uint64_t> buf((measure.size() + 7) / 8);  // 8-byte aligned
  auto out = reinterpret_cast<LPBYTE>(buf.data());
  Packer write(out, sizeof(DRIVER_INFO_3W));
  FillDriver(write, 3, out, r);
  // The module's result is not used, so a driver that answers FALSE does not stop its installation
  // or removal.
  fn(event, 3, out, 0);
}

void UpgradePrinters(const DriverRecord& r) {
  DriverModule module(r.configFile);
  auto fn = reinterpret_cast<PFN_DrvUpgradePrinter>(module.Entry("DrvUpgradePrinter"));
  if (!fn) return;
  std::u16string oldDir = Join(kDriverDirectory, u"3");
  for (auto& printer : PrintersUsing(r.name)) {
    // The structure takes writable text, so the module gets a copy of the name and not the list's
    // own string. The directory text is shared by all the calls.
    std::u16string name = printer;
    DRIVER_UPGRADE_INFO_1 info{name.data(), oldDir.data()};
    fn(1, reinterpret_cast<LPBYTE>(&info));
  }
}

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper-case.
std::u16string ClassIdText(const CLSID& id) {
  static const char16_t digits[] = u"0123456789ABCDEF";
  std::u16string s = u"{";
  // Writes the n lowest hex digits of v, highest first and with leading zeros: hex(0x1A, 4) gives
  // "001A".
  auto hex = [&](uint64_t v, int n) {
    for (int i = n - 1; i >= 0; --i) s += digits[(v >> (4 * i)) & 15];
  };
  hex(id.Data1, 8);
  s += u'-';
  hex(id.Data2, 4);
  s += u'-';
  hex(id.Data3, 4);
  s += u'-';
  for (int i = 0; i < 8; ++i) {
    // Data4 is written as two bytes, a dash and six bytes. The whole text has the 38 characters
    // that ParseClassId expects.
    if (i == 2) s += u'-';
    hex(id.Data4[i], 2);
  }
  return s + u"}";
}

// Takes digits of either case. *id is written only after the whole text has been read, so a
// failure leaves it as it was.
bool ParseClassId(const std::u16string& s, CLSID* id) {
  if (s.size() != 38 || s.front() != u'{' || s.back() != u'}') return false;
  // 38 characters less two braces and four dashes leave 32 digits, which fill exactly these 16
  // bytes.
  uint8_t bytes[16];
  size_t n = 0;
  for (size_t i = 1; i < 37;) {
    // The dashes stand at fixed places, and each group between them has an even number of digits,
    // so a pair read below never runs across a dash.
    if (i == 9 || i == 14 || i == 19 || i == 24) {
      if (s[i++] != u'-') return false;
      continue;
    }
    int v = 0;
    for (int k = 0; k < 2; ++k, ++i) {
      char16_t c = s[i];
      int d = -1;
      if (c >= u'0' && c <= u'9') d = c - u'0';
      else if (c >= u'a' && c <= u'f') d = c - u'a' + 10;
      else if (c >= u'A' && c <= u'F') d = c - u'A' + 10;
      if (d < 0) return false;
      // Two digits make one byte: "7F" gives 7 * 16 + 15 = 127.
      v = v * 16 + d;
    }
    bytes[n++] = static_cast<uint8_t>(v);
  }
  // The first three fields are put together from the highest byte down, as the text shows them,
  // whatever the byte order of the machine: "12345678" becomes 0x12345678. Data4 is an array of
  // bytes and is copied in order.
  id->Data1 = (uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) | (uint32_t{bytes[2]} << 8) | bytes[3];
  id->Data2 = static_cast<uint16_t>((bytes[4] << 8) | bytes[5]);
  id->Data3 = static_cast<uint16_t>((bytes[6] << 8) | bytes[7]);
  std::memcpy(id->Data4, bytes + 8, 8);
  return true;
}

// The installed driver a caller may change: the environment, the caller's
// right and the driver are checked, each failure with its last error.
std::optional<DriverRecord> DriverToChange(LPCWSTR environment, LPCWSTR name) {
  if (!ValidEnvironment(environment)) {
    SetLastError(ERROR_INVALID_ENVIRONMENT);
    return std::nullopt;
  }
  // The right is checked before the driver is looked up, so a caller without it gets
  // ERROR_ACCESS_DENIED whether or not the driver exists.
  if (!CallerIsAdministrator()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return std::nullopt;
  }
  auto r = name ? LoadDriver(name) : std::nullopt;
  if (!r) SetLastError(ERROR_UNKNOWN_PRINTER_DRIVER);
  return r;
}

}  // namespace

// Gives nothing for a name that is not valid or has no key; the callers choose the last error.
// Values that are missing become empty texts, so a record can be incomplete and its users test for
// empty paths.
std::optional<DriverRecord> LoadDriver(std::u16string_view name) {
  if (!ValidDriverName(name)) return std::nullopt;
  Key k = Key::Open(HKEY_LOCAL_MACHINE, Join(kDriversKey, name), false);
  if (!k) return std::nullopt;
  DriverRecord r;
  // The stored spelling of the name wins over the one the caller used.
  r.name = k.String(u"Name").value_or(std::u16string(name));
  r.driverPath = k.String(kDriverFile).value_or(u"");
  r.dataFile = k.String(kDataFile).value_or(u"");
  r.configFile = k.String(kConfigFile).value_or(u"");
  r.helpFile = k.String(kHelpFile).value_or(u"");
  r.dependentFiles = k.MultiString(kDependentFiles);
  r.monitor = k.String(kMonitor).value_or(u"");
  r.datatype = k.String(kDatatype).value_or(u"");
  // The same default that AddPrinterDriverW stores for a version of 0.
  r.version = k.Dword(kVersion).value_or(3);
  return r;
}

DriverModule::DriverModule(const std::u16string& configFile) {
  if (!configFile.empty()) {
    // Loading is an attempt that may fail without being an error of the calling function, so the
    // thread's last error is put back. Entry answers null when no module was loaded.
    DWORD saved = GetLastError();
    module_ = LoadLibraryW(configFile.c_str());
    SetLastError(saved);
  }
}

DriverModule::~DriverModule() {
  // Entry points taken from this object must not be called after it is gone, so callers keep it in
  // scope around the call.
  if (module_) FreeLibrary(module_);
}

void* DriverModule::Entry(const char* name) const {
  return module_ ? reinterpret_cast<void*>(GetProcAddress(module_, name)) : nullptr;
}

// A printer without a driver, a module or the entry point counts as success; only the module
// itself can answer FALSE.
BOOL PrinterEvent(std::u16string_view printer, int event, LPARAM param) {
  // Declared first and so destroyed last: the module is loaded, called and released before the
  // thread's identity changes back.
  AsSystem system;
  Key k = OpenPrinterKey(printer, false);
  auto driver = LoadDriver(k.String(u"Printer Driver").value_or(u""));
  if (!driver) return TRUE;
  DriverModule module(driver->configFile);
  auto fn = reinterpret_cast<PFN_DrvPrinterEvent>(module.Entry("DrvPrinterEvent"));
  if (!fn) return TRUE;
  // The module takes a writable, zero-terminated text, which a string_view does not promise.
  std::u16string name(printer);
  return fn(name.data(), event, PRINTER_EVENT_FLAG_NO_UI, param);
}

}  // namespace qvspl

using namespace qvspl;

extern "C" {

BOOL WINAPI AddPrinterDriverW(LPCWSTR pName, DWORD Level, LPBYTE pDriverInfo) {
  if (pName && *pName) {
    SetLastError(ERROR_INVALID_NAME);
    return FALSE;
  }
  if (Level != 2 && Level != 3) {
    SetLastError(ERROR_INVALID_LEVEL);
    return FALSE;
  }
  // Zeroed, so that after a level 2 copy the level 3 fields are null and turn into empty texts.
  DRIVER_INFO_3W v{};
  if (!pDriverInfo) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Only the size of the given level is read; a level 2 caller's record ends before the level 3
  // fields.
  std::memcpy(&v, pDriverInfo, Level == 2 ? sizeof(DRIVER_INFO_2W) : sizeof(DRIVER_INFO_3W));
  if (!CallerIsAdministrator()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  if (!ValidEnvironment(v.pEnvironment)) {
    SetLastError(ERROR_INVALID_ENVIRONMENT);
    return FALSE;
  }
  if (!v.pName || !ValidDriverName(v.pName)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  DriverRecord r;
  r.name = v.pName;
  r.version = v.cVersion ? v.cVersion : 3;
  r.driverPath = Text(v.pDriverPath);
  r.dataFile = Text(v.pDataFile);
  r.configFile = Text(v.pConfigFile);
  r.helpFile = Text(v.pHelpFile);
  r.monitor = Text(v.pMonitorName);
  r.datatype = Text(v.pDefaultDataType);
  // Each step skips one name and its zero, and the empty name at the end stops the loop:
  // "a\0b\0\0" gives "a" and "b".
  for (LPCWSTR s = v.pDependentFiles; s && *s; s += std::char_traits<char16_t>::length(s) + 1)
    r.dependentFiles.emplace_back(s);
  // Every named file must be in place already.
  std::vector<std::u16string> files = {r.driverPath, r.dataFile, r.configFile, r.helpFile};
  files.insert(files.end(), r.dependentFiles.begin(), r.dependentFiles.end());
  for (auto& f : files) {
    if (!f.empty() && !FileExists(f)) {
      SetLastError(ERROR_FILE_NOT_FOUND);
      return FALSE;
    }
  }
  // The switch comes after the checks, since those must judge the caller and not the system.
  AsSystem system;
  // Must be asked before the key is created below, or each driver would seem to have been there
  // already.
  bool existed = LoadDriver(r.name).has_value();
  LONG rc = 0;
  Key k = Key::Create(HKEY_LOCAL_MACHINE, Join(kDriversKey, r.name), &rc);
  if (!k) {
    SetLastError(static_cast<DWORD>(rc));
    return FALSE;
  }
  k.SetString(u"Name", r.name);
  k.SetString(kDriverFile, r.driverPath);
  k.SetString(kDataFile, r.dataFile);
  k.SetString(kConfigFile, r.configFile);
  k.SetString(kHelpFile, r.helpFile);
  k.SetString(kMonitor, r.monitor);
  k.SetString(kDatatype, r.datatype);
  k.SetDword(kVersion, r.version);
  // Each name gets its own zero and the list one more: "a" and "b" make five characters, stored as
  // 10 bytes. An empty list is a single zero.
  std::u16string multi;
  for (auto& f : r.dependentFiles) {
    multi += f;
    multi += u'\0';
  }
  multi += u'\0';
  rc = k.SetValue(kDependentFiles, REG_MULTI_SZ, multi.data(), static_cast<DWORD>(multi.size() * 2));
  if (rc != ERROR_SUCCESS) {
    SetLastError(static_cast<DWORD>(rc));
    return FALSE;
  }
  // The module is called once the record is stored, so it can already find its driver in the
  // registry. Printers are upgraded after that, and only when the driver replaces one of the same
  // name.
  DriverEvent(r, DRIVER_EVENT_INITIALIZE);
  if (existed) UpgradePrinters(r);
  return TRUE;
}

BOOL WINAPI DeletePrinterDriverW(LPCWSTR pName, LPCWSTR pEnvironment, LPCWSTR pDriverName) {
  if (pName && *pName) {
    SetLastError(ERROR_INVALID_NAME);
    return FALSE;
  }
  auto r = DriverToChange(pEnvironment, pDriverName);
  if (!r) return FALSE;
  if (!PrintersUsing(r->name).empty()) {
    SetLastError(ERROR_PRINTER_DRIVER_IN_USE);
    return FALSE;
  }
  AsSystem system;
  // The event goes out while the record still exists. Afterwards only the registry key is deleted
  // here, not the driver's files.
  DriverEvent(*r, DRIVER_EVENT_DELETE);
  LONG rc = RegDeleteTreeW(HKEY_LOCAL_MACHINE, Join(kDriversKey, r->name).c_str());
  if (rc != ERROR_SUCCESS) {
    SetLastError(static_cast<DWORD>(rc));
    return FALSE;
  }
  return TRUE;
}

BOOL WINAPI GetPrinterDriverW(HANDLE hPrinter, LPCWSTR pEnvironment, DWORD Level, LPBYTE pDriverInfo, DWORD cbBuf,
                              LPDWORD pcbNeeded) {
  // The driver read is answered again while the registry is unchanged (the
  // printer, its driver and its existence with it).
  PrinterHandle* p = Lookup(hPrinter);
  if (!p) return FALSE;
  // Taken before the registry is read: if something changes during the read, the record is kept
  // under the old number and a later call reads again.
  uint64_t generation = QvRegistryGeneration();
  std::shared_ptr<const DriverRecord> r = Kept().Driver(p->name, generation);
  // A record kept for this generation spares the check that the printer still exists, since its
  // removal would have changed the registry.
  if (!r && !LookupLive(hPrinter)) return FALSE;
  if (!ValidEnvironment(pEnvironment)) {
    SetLastError(ERROR_INVALID_ENVIRONMENT);
    return FALSE;
  }
  if (Level < 1 || Level > 3) {
    SetLastError(ERROR_INVALID_LEVEL);
    return FALSE;
  }
  if (!r) {
    Key k = OpenPrinterKey(p->name, false);
    auto loaded = LoadDriver(k.String(u"Printer Driver").value_or(u""));
    if (!loaded) {
      SetLastError(ERROR_UNKNOWN_PRINTER_DRIVER);
      return FALSE;
    }
    // Shared ownership keeps the record alive while it is packed below, even if the kept one is
    // replaced meanwhile.
    r = std::make_shared<const DriverRecord>(std::move(*loaded));
    Kept().KeepDriver(p->name, generation, r);
  }
  return PackAnswer(pDriverInfo, cbBuf, pcbNeeded, DriverFixed(Level),
                    [&](Packer& pk, LPBYTE out) { FillDriver(pk, Level, out, *r); });
}

BOOL WINAPI GetPrinterDriverDirectoryW(LPCWSTR pName, LPCWSTR pEnvironment, DWORD Level, LPBYTE pDriverDirectory,
                                       DWORD cbBuf, LPDWORD pcbNeeded) {
  if (pName && *pName) {
    SetLastError(ERROR_INVALID_NAME);
    return FALSE;
  }
  if (!ValidEnvironment(pEnvironment)) {
    SetLastError(ERROR_INVALID_ENVIRONMENT);
    return FALSE;
  }
  if (Level != 1) {
    SetLastError(ERROR_INVALID_LEVEL);
    return FALSE;
  }
  // The answer is a bare text without a structure in front, hence the fixed size of 0.
  return PackAnswer(pDriverDirectory, cbBuf, pcbNeeded, 0,
                    [&](Packer& pk, LPBYTE) { pk.Str(kDriverDirectory); });
}

BOOL WINAPI QvSetPrinterDriverProvider(LPCWSTR pEnvironment, LPCWSTR pDriverName, const CLSID* pClassId) {
  auto r = DriverToChange(pEnvironment, pDriverName);
  if (!r) return FALSE;
  AsSystem system;
  LONG rc = 0;
  Key k = Key::Open(HKEY_LOCAL_MACHINE, Join(kDriversKey, r->name), true, &rc);
  if (k) rc = pClassId ? k.SetString(kProvider, ClassIdText(*pClassId)) : k.Delete(kProvider);
  // Removing a provider that was never set is a success; when setting one, the same error is still
  // reported.
  if (rc == ERROR_FILE_NOT_FOUND && !pClassId) rc = ERROR_SUCCESS;
  if (rc != ERROR_SUCCESS) {
    SetLastError(static_cast<DWORD>(rc));
    return FALSE;
  }
  return TRUE;
}

BOOL WINAPI QvGetPrinterDriverProvider(HANDLE hPrinter, CLSID* pClassId) {
  PrinterHandle* p = LookupLive(hPrinter);
  if (!p) return FALSE;
  if (!pClassId) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  Key k = OpenPrinterKey(p->name, false);
  auto r = LoadDriver(k.String(u"Printer Driver").value_or(u""));
  if (!r) {
    SetLastError(ERROR_UNKNOWN_PRINTER_DRIVER);
    return FALSE;
  }
  // DriverRecord does not carry the provider, so the driver's key is opened again for this value.
  Key driver = Key::Open(HKEY_LOCAL_MACHINE, Join(kDriversKey, r->name), false);
  auto text = driver ? driver.String(kProvider) : std::nullopt;
  // A missing value and a text that does not parse give the same error, and *pClassId stays
  // unchanged in both cases.
  if (!text || !ParseClassId(*text, pClassId)) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return FALSE;
  }
  return TRUE;
}

}  // extern "C"
