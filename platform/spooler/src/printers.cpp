// Printers: creation and removal with the driver's events, the information
// levels 1, 2, 4, 8 and 9, and enumeration.
#include "internal.h"

namespace qvspl {

// Keeps printers as registry keys under kPrintersKey and answers the spooler's calls to add,
// delete, read, change and list them. Reading goes from a key through LoadRecord into a
// PrinterRecord, which the fill functions pack into the caller's buffer inside PackAnswer. Writing
// goes the other way: CheckFields must pass before StoreFields and StoreDevMode touch the key. A
// new printer gets its key first, then the driver's initialise event, then a default DEVMODE, and
// last a handle. GetPrinterW shares loaded records through Kept(), filed under the registry
// generation at which they were read.
HANDLE NewHandle(std::u16string name, ACCESS_MASK access, std::u16string datatype);
void DeleteJobsOf(std::u16string_view printer);
DWORD CountJobsOf(std::u16string_view printer);

namespace {

// Values of a printer's key.
constexpr std::u16string_view kName = u"Name", kShare = u"Share Name", kPort = u"Port",
                              kDriver = u"Printer Driver", kComment = u"Description", kLocation = u"Location",
                              kSepFile = u"Separator File", kProcessor = u"Print Processor",
                              kDatatype = u"Datatype", kParameters = u"Parameters", kAttributes = u"Attributes",
                              kPriority = u"Priority", kDefaultPriority = u"Default Priority",
                              kStartTime = u"StartTime", kUntilTime = u"UntilTime", kStatus = u"Status",
                              kDevMode = u"Default DevMode";

// Counted in UTF-16 units. It stays under the registry's limit of 255 characters for a key name,
// since a printer's name is also the name of its key.
constexpr size_t kMaxPrinterName = 220;
constexpr size_t kMaxDevMode = 0x20000;

}  // namespace

// A snapshot of one printer's key. It stands outside the unnamed namespaces because Kept() holds
// it too, as a shared pointer to const, so a record must not change once it is kept.
struct PrinterRecord {
  std::u16string name, share, port, driver, comment, location, sepFile, processor, datatype, parameters;
  DWORD attributes = 0, priority = 1, defaultPriority = 0, startTime = 0, untilTime = 0, status = 0;
  std::optional<Bytes> devMode;
};

namespace {

// A missing value takes its default here, so the fill functions need no checks of their own. The
// name falls back to the one passed in, which is the subkey's name when printers are listed.
PrinterRecord LoadRecord(const Key& k, const std::u16string& name) {
  PrinterRecord r;
  r.name = k.String(kName).value_or(name);
  r.share = k.String(kShare).value_or(u"");
  r.port = k.String(kPort).value_or(u"");
  r.driver = k.String(kDriver).value_or(u"");
  r.comment = k.String(kComment).value_or(u"");
  r.location = k.String(kLocation).value_or(u"");
  r.sepFile = k.String(kSepFile).value_or(u"");
  r.processor = k.String(kProcessor).value_or(u"winprint");
  r.datatype = k.String(kDatatype).value_or(u"RAW");
  r.parameters = k.String(kParameters).value_or(u"");
  r.attributes = k.Dword(kAttributes).value_or(PRINTER_ATTRIBUTE_LOCAL);
  r.priority = k.Dword(kPriority).value_or(1);
  r.defaultPriority = k.Dword(kDefaultPriority).value_or(0);
  r.startTime = k.Dword(kStartTime).value_or(0);
  r.untilTime = k.Dword(kUntilTime).value_or(0);
  r.status = k.Dword(kStatus).value_or(0);
  r.devMode = CheckedDevMode(k.Binary(kDevMode));
  return r;
}

bool ValidDevMode(const DEVMODEW* dm) {
  size_t n = DevModeSize(dm);
  return n > 0 && n <= kMaxDevMode;
}

// A null dm removes the value, and removing one that is not there counts as success. Callers run
// ValidDevMode on a non-null dm first, because the copy relies on the size the structure gives for
// itself.
LONG StoreDevMode(const Key& k, std::u16string_view value, const DEVMODEW* dm) {
  if (!dm) {
    LONG rc = k.Delete(value);
    return rc == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : rc;
  }
  Bytes b = DevModeBytes(dm);
  return k.SetValue(value, REG_BINARY, b.data(), static_cast<DWORD>(b.size()));
}

// Case does not matter, so "raw" passes. An empty string fails here; CheckFields lets it through
// before asking.
bool ValidDatatype(std::u16string_view d) {
  return EqualNoCase(d, u"RAW") || EqualNoCase(d, u"RAW [FF appended]") || EqualNoCase(d, u"RAW [FF auto]") ||
         EqualNoCase(d, u"NT EMF 1.008") || EqualNoCase(d, u"TEXT") || EqualNoCase(d, u"XPS2GDI");
}

// One key per user holds a value for each printer, named after the printer. SetPrinterW at level 9
// writes these values and DeletePrinter removes them.
std::optional<Bytes> UserDevMode(const std::u16string& printer) {
  Key k = Key::Open(HKEY_CURRENT_USER, kPerUserDevModeKey, false);
  return CheckedDevMode(k.Binary(printer));
}

// A null pointer stays null through the cast, which lets the fill functions and AddPrinterW test
// the result.
template <typename T>
T* As(LPBYTE p) {
  return reinterpret_cast<T*>(p);
}

// The description joins three fields: "Office", "PS" and "Hall" give "Office,PS,Hall", and an
// empty location leaves a trailing comma. The strings are packed even when o is null, so a pass
// without output handles the same data as one with it.
void FillLevel1(Packer& pk, PRINTER_INFO_1W* o, const PrinterRecord& r) {
  std::u16string desc = r.name + u"," + r.driver + u"," + r.location;
  LPWSTR d = pk.Str(desc), n = pk.Str(r.name), c = pk.Str(r.comment);
  if (o) *o = PRINTER_INFO_1W{PRINTER_ENUM_ICON8, d, n, c};
}

void FillLevel2(Packer& pk, PRINTER_INFO_2W* o, const PrinterRecord& r) {
  PRINTER_INFO_2W v{};
  v.pDevMode = r.devMode ? static_cast<DEVMODEW*>(pk.Blob(*r.devMode)) : nullptr;
  v.pServerName = nullptr;
  v.pPrinterName = pk.Str(r.name);
  v.pShareName = pk.Str(r.share);
  v.pPortName = pk.Str(r.port);
  v.pDriverName = pk.Str(r.driver);
  v.pComment = pk.Str(r.comment);
  v.pLocation = pk.Str(r.location);
  v.pSepFile = pk.Str(r.sepFile);
  v.pPrintProcessor = pk.Str(r.processor);
  v.pDatatype = pk.Str(r.datatype);
  v.pParameters = pk.Str(r.parameters);
  v.pSecurityDescriptor = nullptr;
  v.Attributes = r.attributes;
  v.Priority = r.priority;
  v.DefaultPriority = r.defaultPriority;
  v.StartTime = r.startTime;
  v.UntilTime = r.untilTime;
  v.Status = r.status;
  // Jobs are counted only when a record is really written; the count has no effect on the space
  // needed.
  v.cJobs = o ? CountJobsOf(r.name) : 0;
  v.AveragePPM = 0;
  if (o) *o = v;
}

void FillLevel4(Packer& pk, PRINTER_INFO_4W* o, const PrinterRecord& r) {
  LPWSTR n = pk.Str(r.name);
  if (o) *o = PRINTER_INFO_4W{n, nullptr, r.attributes};
}

// Zero marks an unknown level, and GetPrinterW turns it into ERROR_INVALID_LEVEL. EnumPrintersW
// checks its own shorter list first, as it does not offer levels 8 and 9.
size_t FixedSize(DWORD level) {
  switch (level) {
    case 1: return sizeof(PRINTER_INFO_1W);
    case 2: return sizeof(PRINTER_INFO_2W);
    case 4: return sizeof(PRINTER_INFO_4W);
    case 8: return sizeof(PRINTER_INFO_8W);
    case 9: return sizeof(PRINTER_INFO_9W);
    default: return 0;
  }
}

// Writes the string fields of a level-2 record that are given.
void StoreFields(const Key& k, const PRINTER_INFO_2W& i) {
  // Null means "leave as it is", while an empty string is stored and so clears the field.
  auto put = [&](std::u16string_view value, LPCWSTR s) {
    if (s) k.SetString(value, s);
  };
  put(kShare, i.pShareName);
  put(kPort, i.pPortName);
  put(kDriver, i.pDriverName);
  put(kComment, i.pComment);
  put(kLocation, i.pLocation);
  put(kSepFile, i.pSepFile);
  put(kProcessor, i.pPrintProcessor);
  put(kDatatype, i.pDatatype);
  put(kParameters, i.pParameters);
  // The numbers have no "not given" form and are overwritten each time, so a caller changing one
  // field must send back the others. The local bit is always added: 0x8 is stored as 0x48. The
  // caller's Status is not stored.
  k.SetDword(kAttributes, i.Attributes | PRINTER_ATTRIBUTE_LOCAL);
  // Zero is stored as 1, the same value LoadRecord takes when there is none; 50 stays 50.
  k.SetDword(kPriority, i.Priority ? i.Priority : 1);
  k.SetDword(kDefaultPriority, i.DefaultPriority);
  k.SetDword(kStartTime, i.StartTime);
  k.SetDword(kUntilTime, i.UntilTime);
}

// Checks the fields of a level-2 record that name other things.
DWORD CheckFields(const PRINTER_INFO_2W& i) {
  // Null fields are skipped, so SetPrinterW can change a part of the record. An empty processor or
  // datatype passes as well, but an empty driver or port name is still looked up. The first
  // failure decides the error.
  if (i.pDriverName && !LoadDriver(i.pDriverName)) return ERROR_UNKNOWN_PRINTER_DRIVER;
  if (i.pPortName)
    if (DWORD rc = CheckPort(i.pPortName); rc != ERROR_SUCCESS) return rc;
  if (i.pPrintProcessor && *i.pPrintProcessor && !EqualNoCase(i.pPrintProcessor, u"winprint"))
    return ERROR_UNKNOWN_PRINTPROCESSOR;
  if (i.pDatatype && *i.pDatatype && !ValidDatatype(i.pDatatype)) return ERROR_INVALID_DATATYPE;
  if (i.pDevMode && !ValidDevMode(i.pDevMode)) return ERROR_INVALID_PARAMETER;
  return ERROR_SUCCESS;
}

// Asks the driver for its default DEVMODE and stores it as the printer's.
void StoreDriverDefault(const std::u16string& printer, const DriverRecord& driver) {
  DriverModule module(driver.configFile);
  auto convert = reinterpret_cast<PFN_DrvConvertDevMode>(module.Entry("DrvConvertDevMode"));
  // A driver without this entry leaves the printer with no default DEVMODE. That is no error:
  // AddPrinterW still succeeds and level 2 gives a null pDevMode.
  if (!convert) return;
  std::u16string name = printer;
  LONG need = 0;
  // The first call has no output buffer and asks for the size; the second fills a buffer of that
  // size.
  convert(name.data(), nullptr, nullptr, &need, CDM_DRIVER_DEFAULT);
  if (need < 72 || static_cast<size_t>(need) > kMaxDevMode) return;
  Bytes buf(static_cast<size_t>(need));
  LONG size = need;
  if (!convert(name.data(), nullptr, reinterpret_cast<DEVMODEW*>(buf.data()), &size, CDM_DRIVER_DEFAULT)) return;
  size_t n = DevModeSize(reinterpret_cast<DEVMODEW*>(buf.data()));
  // The structure's own size decides how much is stored, so it must fit the buffer. With a buffer
  // of 300 bytes, a DEVMODE measuring 280 is stored as 280 bytes and one measuring 320 is dropped.
  if (n == 0 || n > buf.size()) return;
  Key k = OpenPrinterKey(printer, true);
  k.SetValue(kDevMode, REG_BINARY, buf.data(), static_cast<DWORD>(n));
}

}  // namespace

// The name becomes one component of a registry path, so a backslash would lead into a subkey. A
// comma would break the "name,winspool,port" value of the default printer, which is cut at its
// first comma. A name of 220 units passes and one of 221 fails.
bool ValidPrinterName(std::u16string_view name) {
  if (name.empty() || name.size() > kMaxPrinterName) return false;
  for (char16_t c : name)
    if (c == u'\\' || c == u',' || c == u'!' || c < 0x20) return false;
  return true;
}

// Gives the name as stored, which may differ in case from the one asked for, since registry keys
// are found without regard to case.
std::optional<std::u16string> FindPrinter(std::u16string_view name) {
  if (!ValidPrinterName(name)) return std::nullopt;
  Key k = Key::Open(HKEY_LOCAL_MACHINE, Join(kPrintersKey, name), false);
  if (!k) return std::nullopt;
  return k.String(kName).value_or(std::u16string(name));
}

std::optional<Bytes> UserDevModeOf(const std::u16string& printer) {
  if (auto dm = UserDevMode(printer)) return dm;
  return CheckedDevMode(OpenPrinterKey(printer, false).Binary(kDevMode));
}

std::vector<std::u16string> PrintersUsing(std::u16string_view driver) {
  std::vector<std::u16string> out;
  Key root = Key::Open(HKEY_LOCAL_MACHINE, kPrintersKey, false);
  for (auto& sub : root.SubKeys()) {
    Key k = Key::Open(root.get(), sub, false);
    if (k && EqualNoCase(k.String(kDriver).value_or(u""), driver)) out.push_back(k.String(kName).value_or(sub));
  }
  return out;
}

// An invalid name gives an empty Key without touching the registry, so "a\b" cannot reach a key b
// below printer a.
Key OpenPrinterKey(std::u16string_view name, bool write) {
  if (!ValidPrinterName(name)) return Key();
  return Key::Open(HKEY_LOCAL_MACHINE, Join(kPrintersKey, name), write);
}

}  // namespace qvspl

using namespace qvspl;

extern "C" {

HANDLE WINAPI AddPrinterW(LPCWSTR pName, DWORD Level, LPBYTE pPrinter) {
  if (pName && *pName) {
    SetLastError(ERROR_INVALID_NAME);
    return nullptr;
  }
  if (Level != 2) {
    SetLastError(ERROR_INVALID_LEVEL);
    return nullptr;
  }
  auto info = As<PRINTER_INFO_2W>(pPrinter);
  if (!info || !info->pPrinterName || !info->pDriverName || !info->pPortName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // This comes before the name is looked at, so other callers get ERROR_ACCESS_DENIED whether or
  // not the name is valid or taken.
  if (!CallerIsAdministrator()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  std::u16string name = info->pPrinterName;
  if (!ValidPrinterName(name)) {
    SetLastError(ERROR_INVALID_PRINTER_NAME);
    return nullptr;
  }
  if (FindPrinter(name)) {
    SetLastError(ERROR_PRINTER_ALREADY_EXISTS);
    return nullptr;
  }
  if (DWORD err = CheckFields(*info)) {
    SetLastError(err);
    return nullptr;
  }
  auto driver = LoadDriver(info->pDriverName);
  {
    // Lasts for this block only; the driver's initialise event below runs after it has ended.
    AsSystem system;
    LONG rc = ERROR_SUCCESS;
    bool created = QvRegTransaction([&] {
      Key k = Key::Create(HKEY_LOCAL_MACHINE, Join(kPrintersKey, name), &rc);
      Key data = k ? Key::Create(k.get(), SPLDS_DRIVER_KEY_NAME, &rc) : Key();
      if (!data) return false;
      // The defaults go in before StoreFields, which skips null strings and overwrites these where
      // the caller gave a value. In the other order the defaults would win.
      k.SetString(kName, name);
      k.SetString(kProcessor, u"winprint");
      k.SetString(kDatatype, u"RAW");
      StoreFields(k, *info);
      k.SetDword(kStatus, 0);
      if (info->pDevMode) rc = StoreDevMode(k, kDevMode, info->pDevMode);
      return rc == ERROR_SUCCESS;
    });
    if (!created) {
      // The transaction can fail with rc still zero, and the caller must not see a failure with a
      // success code.
      SetLastError(static_cast<DWORD>(rc ? rc : ERROR_CANTWRITE));
      return nullptr;
    }
  }
  // The driver initialises its printer data, then gives its default DEVMODE
  // (which may depend on that data) unless the caller brought one.
  if (!PrinterEvent(name, PRINTER_EVENT_INITIALIZE, 0)) {
    AsSystem system;
    // A driver that refuses the event undoes the creation: the whole key goes, with its driver
    // data, and the name is free again.
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, Join(kPrintersKey, name).c_str());
    SetLastError(ERROR_GEN_FAILURE);
    return nullptr;
  }
  if (!info->pDevMode) {
    AsSystem system;
    StoreDriverDefault(name, *driver);
  }
  return NewHandle(name, PRINTER_ALL_ACCESS, u"RAW");
}

BOOL WINAPI DeletePrinter(HANDLE hPrinter) {
  PrinterHandle* p = LookupLive(hPrinter);
  if (!p) return FALSE;
  if (!HasAdminAccess(*p)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  // Sent while the key still exists, so the driver can still read its data. The result is ignored:
  // a driver cannot stop the deletion.
  PrinterEvent(p->name, PRINTER_EVENT_DELETE, 0);
  AsSystem system;
  DeleteJobsOf(p->name);
  Key users = Key::Open(HKEY_USERS, u"", false);
  for (auto& sid : users.SubKeys()) {  // every user's own default goes too
    Key k = Key::Open(HKEY_USERS, Join(sid, kPerUserDevModeKey), true);
    if (k) k.Delete(p->name);
  }
  LONG rc = RegDeleteTreeW(HKEY_LOCAL_MACHINE, Join(kPrintersKey, p->name).c_str());
  if (rc != ERROR_SUCCESS) {
    SetLastError(static_cast<DWORD>(rc));
    return FALSE;
  }
  return TRUE;
}

BOOL WINAPI GetPrinterW(HANDLE hPrinter, DWORD Level, LPBYTE pPrinter, DWORD cbBuf, LPDWORD pcbNeeded) {
  PrinterHandle* p = LookupLive(hPrinter);
  if (!p) return FALSE;
  size_t fixed = FixedSize(Level);
  if (!fixed) {
    SetLastError(ERROR_INVALID_LEVEL);
    return FALSE;
  }
  // The record read is answered again while the registry is unchanged.
  uint64_t generation = QvRegistryGeneration();
  // The generation was taken before the load. If the registry changes meanwhile, the record is
  // filed under the old number and is not given out for the new one.
  std::shared_ptr<const PrinterRecord> record = Kept().Record(p->name, generation);
  if (!record) {
    record = std::make_shared<const PrinterRecord>(LoadRecord(OpenPrinterKey(p->name, false), p->name));
    Kept().KeepRecord(p->name, generation, record);
  }
  const PrinterRecord& r = *record;
  std::optional<Bytes> user;
  if (Level == 9) {
    // Read apart from the kept record, which is shared between callers while this value belongs to
    // the calling user. It is read before packing, so the lambda works on fixed data.
    user = UserDevMode(r.name);
    if (!user) user = r.devMode;  // a user without a default of his own gets the printer's
  }
  return PackAnswer(pPrinter, cbBuf, pcbNeeded, fixed, [&](Packer& pk, LPBYTE out) {
    switch (Level) {
      case 1: FillLevel1(pk, As<PRINTER_INFO_1W>(out), r); break;
      case 2: FillLevel2(pk, As<PRINTER_INFO_2W>(out), r); break;
      case 4: FillLevel4(pk, As<PRINTER_INFO_4W>(out), r); break;
      case 8: {
        auto dm = r.devMode ? static_cast<DEVMODEW*>(pk.Blob(*r.devMode)) : nullptr;
        if (out) As<PRINTER_INFO_8W>(out)->pDevMode = dm;
        break;
      }
      case 9: {
        auto dm = user ? static_cast<DEVMODEW*>(pk.Blob(*user)) : nullptr;
        if (out) As<PRINTER_INFO_9W>(out)->pDevMode = dm;
        break;
      }
    }
  });
}

BOOL WINAPI SetPrinterW(HANDLE hPrinter, DWORD Level, LPBYTE pPrinter, DWORD Command) {
  PrinterHandle* p = LookupLive(hPrinter);
  if (!p) return FALSE;
  if (Level != 2 && Level != 8 && Level != 9) {
    SetLastError(ERROR_INVALID_LEVEL);
    return FALSE;
  }
  if (!pPrinter || Command != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (Level == 9) {  // the calling user's own default: use access is enough
    const DEVMODEW* dm = As<PRINTER_INFO_9W>(pPrinter)->pDevMode;
    if (dm && !ValidDevMode(dm)) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    LONG rc = 0;
    // Setting a default creates the key if needed, but clearing one only opens it, so a user who
    // never had a default gets TRUE and no empty key.
    Key k = dm ? Key::Create(HKEY_CURRENT_USER, kPerUserDevModeKey, &rc)
               : Key::Open(HKEY_CURRENT_USER, kPerUserDevModeKey, true, &rc);
    if (!k) {
      if (!dm) return TRUE;
      SetLastError(static_cast<DWORD>(rc));
      return FALSE;
    }
    rc = StoreDevMode(k, p->name, dm);
    if (rc != ERROR_SUCCESS) SetLastError(static_cast<DWORD>(rc));
    return rc == ERROR_SUCCESS;
  }
  if (!HasAdminAccess(*p)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  Key k = OpenPrinterKey(p->name, true);
  if (Level == 8) {
    const DEVMODEW* dm = As<PRINTER_INFO_8W>(pPrinter)->pDevMode;
    if (dm && !ValidDevMode(dm)) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    LONG rc = StoreDevMode(k, kDevMode, dm);
    if (rc != ERROR_SUCCESS) SetLastError(static_cast<DWORD>(rc));
    return rc == ERROR_SUCCESS;
  }
  auto info = As<PRINTER_INFO_2W>(pPrinter);
  // Case is ignored and null is accepted. "OFFICE" passes for "Office", and the stored name keeps
  // its spelling.
  if (info->pPrinterName && !EqualNoCase(info->pPrinterName, p->name)) {
    SetLastError(ERROR_INVALID_PRINTER_NAME);  // renaming is not offered
    return FALSE;
  }
  if (DWORD err = CheckFields(*info)) {
    SetLastError(err);
    return FALSE;
  }
  // Must be read before StoreFields replaces it. With 0x40 stored, a caller's 0x8 becomes 0x48 and
  // raises the event, while 0 becomes 0x40 again and raises none.
  DWORD oldAttributes = k.Dword(kAttributes).value_or(PRINTER_ATTRIBUTE_LOCAL);
  StoreFields(k, *info);
  // A null DEVMODE leaves the stored one alone here, unlike levels 8 and 9, where null deletes it.
  if (info->pDevMode) StoreDevMode(k, kDevMode, info->pDevMode);
  DWORD newAttributes = info->Attributes | PRINTER_ATTRIBUTE_LOCAL;
  if (newAttributes != oldAttributes) {
    PRINTER_EVENT_ATTRIBUTES_INFO change{sizeof(PRINTER_EVENT_ATTRIBUTES_INFO), oldAttributes, newAttributes};
    PrinterEvent(p->name, PRINTER_EVENT_ATTRIBUTES_CHANGED, reinterpret_cast<LPARAM>(&change));
  }
  return TRUE;
}

BOOL WINAPI EnumPrintersW(DWORD Flags, LPCWSTR Name, DWORD Level, LPBYTE pPrinterEnum, DWORD cbBuf,
                          LPDWORD pcbNeeded, LPDWORD pcReturned) {
  if (!pcReturned || !pcbNeeded) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *pcReturned = 0;
  if (Level != 1 && Level != 2 && Level != 4) {
    SetLastError(ERROR_INVALID_LEVEL);
    return FALSE;
  }
  if ((Name && *Name) || !(Flags & (PRINTER_ENUM_LOCAL | PRINTER_ENUM_DEFAULT | PRINTER_ENUM_CONNECTIONS | PRINTER_ENUM_NAME))) {
    *pcbNeeded = 0;
    return TRUE;  // no remote servers and no connections here
  }
  std::vector<PrinterRecord> list;
  Key root = Key::Open(HKEY_LOCAL_MACHINE, kPrintersKey, false);
  for (auto& sub : root.SubKeys()) {
    Key k = Key::Open(root.get(), sub, false);
    if (k) list.push_back(LoadRecord(k, sub));
  }
  size_t one = FixedSize(Level);
  // The fixed records form an array at the start of the buffer, so with records of 24 bytes the
  // third starts at 48. The list is read once beforehand, so its length cannot change between
  // sizing and filling.
  BOOL ok = PackAnswer(pPrinterEnum, cbBuf, pcbNeeded, one * list.size(), [&](Packer& pk, LPBYTE out) {
    for (size_t i = 0; i < list.size(); ++i) {
      LPBYTE rec = out ? out + i * one : nullptr;
      if (Level == 1) FillLevel1(pk, As<PRINTER_INFO_1W>(rec), list[i]);
      if (Level == 2) FillLevel2(pk, As<PRINTER_INFO_2W>(rec), list[i]);
      if (Level == 4) FillLevel4(pk, As<PRINTER_INFO_4W>(rec), list[i]);
    }
  });
  if (ok) *pcReturned = static_cast<DWORD>(list.size());
  return ok;
}

}  // extern "C"
