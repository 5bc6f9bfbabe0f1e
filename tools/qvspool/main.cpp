// qvspool: installs the driver package into the system root that QV_ROOT
// names and manages the installed printers and their printer data, as the
// spooler and its installer would. It acts as the local system throughout.
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "manifest.h"
#include "qvtool/default_printer.h"
#include "tool.h"
#include "com/com.h"
#include "spooler/winspool.h"
#include "win32/windows.h"

#ifndef QV_PACKAGE_DIR
// The build may define this folder; PackageDir falls back on it after --package and the QV_PACKAGE
// setting.
#define QV_PACKAGE_DIR ""
#endif
#ifndef QV_READBACK_TOOL
// InstallTools takes this path only when the setting of the same name is empty.
#define QV_READBACK_TOOL ""
#endif

namespace qvspool {
namespace {

// add-printer and install-tools fall back on this name, while the commands that use NeedName
// insist on --name. kUsage repeats the text, so a change here needs one there.
constexpr const char* kDefaultPrinter = "KR-7300ZE series";

constexpr const char* kTool = "qvspool";
constexpr const char* kUsageLine = "usage: qvspool COMMAND [--name NAME] [OPTIONS] [VALUES]";
// Kept by hand beside the code: the commands must match the table in main, and the options must
// match ParseArgs and the checks main makes after it.
constexpr const char* kUsage =
    "usage: qvspool COMMAND [--name NAME] [OPTIONS] [VALUES]\n"
    "Installs the printer's driver package into the system root that QV_ROOT names\n"
    "and manages the installed printers and their printer data, as the spooler does.\n"
    "\n"
    "commands:\n"
    "  add-printer [--name NAME] [--port PORT] [--package DIR]  installs the driver package and the printer\n"
    "  set-port --name NAME --port PORT    gives the printer another port\n"
    "  remove-printer --name NAME          removes the printer\n"
    "  add-driver [--package DIR]          installs or updates the package's driver alone (upgrades its printers)\n"
    "  remove-driver [--driver NAME]       removes the driver, refused while a printer uses it\n"
    "  list                                prints the installed printers, one a line\n"
    "  show --name NAME                    prints the printer, its driver's files and its printer data\n"
    "  get --name NAME VALUE               prints the type and the data of a printer-data value\n"
    "  set --name NAME VALUE TYPE DATA     writes a printer-data value (administrators only)\n"
    "  install-tools [--name NAME]         installs the readback tool qvtool.EXE and its files into the\n"
    "                                      system folder and the printer's file that the tool answers from\n"
    "options:\n"
    "  --name NAME      the printer (add-printer, install-tools: \"KR-7300ZE series\" when none is given)\n"
    "  --port PORT      the printer's port (add-printer: \"FILE:\" when none is given): a name, a file\n"
    "                   (a Windows path C:\\... under the system root) or an IPP printer,\n"
    "                   ipp://HOST[:PORT]/PATH or ipps://HOST[:PORT]/PATH, which gets each job's printer data\n"
    "  --package DIR    the driver package (add-printer, add-driver, remove-driver; else the setting\n"
    "                   QV_PACKAGE or the build's package)\n"
    "  --driver NAME    the driver (remove-driver; the package's when none is given)\n"
    "  TYPE DATA        dword (decimal or 0x...), sz (the text) or binary (hex bytes, e.g. 0a1b2c)\n"
    "  --help           prints this text\n"
    "  --version        prints the version\n"
    "\n"
    "QV_ROOT            the system root; add-printer and add-driver make it in a missing or empty folder\n"
    "exit codes         0 done, 1 failed, 2 bad arguments\n";

// Exit codes.
constexpr int kOk = 0, kFailed = 1, kUsageError = 2;

// The command line after ParseArgs. Options are keyed with their dashes, as in "--name", and occur
// at most once; values keep their order, so for set they are the value's name, its type and its
// data.
struct Args {
  std::string command;
  std::map<std::string, std::string> options;
  std::vector<std::string> values;
};

int UsageError(const std::string& message) { return qvtool::UsageError(kTool, message, kUsageLine); }

// Returns the exit code as well as printing, so a command can report and leave in one return
// statement.
int Failure(const std::string& message) {
  std::fprintf(stderr, "qvspool: %s\n", message.c_str());
  return kFailed;
}

// Words the errors that these commands commonly meet; any other code becomes an HRESULT and gets
// its text from qvtool::FailureText.
std::string ErrorText(DWORD err) {
  switch (err) {
    case ERROR_ACCESS_DENIED: return "access denied";
    case ERROR_FILE_NOT_FOUND: return "not found";
    case ERROR_INVALID_PRINTER_NAME: return "no such printer";
    case ERROR_PRINTER_ALREADY_EXISTS: return "the printer exists already";
    case ERROR_UNKNOWN_PRINTER_DRIVER: return "unknown printer driver";
    case ERROR_INVALID_PARAMETER: return "invalid parameter";
    case ERROR_GEN_FAILURE: return "the driver refused the printer";
    case ERROR_UNKNOWN_PORT:
      return "no such port: an IPP printer's URI is ipp://HOST[:PORT]/PATH or ipps://HOST[:PORT]/PATH, without a "
             "user name or password";
    default: return qvtool::FailureText("", HRESULT_FROM_WIN32(err));
  }
}

// Arguments and terminal output are UTF-8 while the spooler calls take UTF-16, so names and paths
// pass through W on the way in and U on the way out.
std::u16string W(const std::string& s) { return QvUtf8ToUtf16(s); }
std::string U(const std::u16string& s) { return QvUtf16ToUtf8(s); }
// Spooler records may hold null for a string that is not set; it prints as empty text.
std::string U(LPCWSTR s) { return s ? QvUtf16ToUtf8(std::u16string(s)) : std::string(); }

// Text for the terminal: control characters are shown as \xNN.
std::string Printable(const std::u16string& s) {
  std::string out;
  for (char16_t c : s) {
    // A line feed becomes \x0a, so a stored text cannot break the one-line form of the output. The
    // four characters and the terminator fit in buf.
    if (c < 0x20 || c == 0x7F) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned>(c));
      out += buf;
    } else {
      out += U(std::u16string(1, c));
    }
  }
  return out;
}

std::string Hex(const BYTE* p, size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    // The high half of the byte goes first: 0x2c gives digits[2] and digits[12], hence "2c".
    s += digits[p[i] >> 4];
    s += digits[p[i] & 15];
  }
  return s;
}

// Copies n bytes into UTF-16 units, which spares the caller any alignment demand on p. An odd last
// byte is dropped, so 5 bytes give 2 units; NULs inside the data are kept for the caller to deal
// with.
std::u16string TextOf(const BYTE* p, size_t n) {
  std::u16string s(n / 2, u'\0');
  if (!s.empty()) std::memcpy(s.data(), p, s.size() * 2);
  return s;
}

// "dword 42", "sz text", "binary 0a0b", ... as `set` takes them back.
std::string FormatValue(DWORD type, const BYTE* p, size_t n) {
  switch (type) {
    case REG_DWORD:
      // The stored type does not guarantee the size. A REG_DWORD of the three bytes 01 02 03
      // leaves the switch and prints as "type 4 010203" instead of being read past its end.
      if (n == 4) {
        DWORD v;
        std::memcpy(&v, p, 4);
        return "dword " + std::to_string(v);
      }
      break;
    case REG_QWORD:
      if (n == 8) {
        uint64_t v;
        std::memcpy(&v, p, 8);
        return "qword " + std::to_string(v);
      }
      break;
    case REG_SZ:
    case REG_EXPAND_SZ: {
      std::u16string s = TextOf(p, n);
      // Drops one terminator at most, as data may be stored without any; a further NUL stays and
      // shows as \x00.
      if (!s.empty() && s.back() == u'\0') s.pop_back();
      std::string text = std::string(type == REG_SZ ? "sz " : "expand_sz ") + Printable(s);
      // A Windows path with the file it maps to under the system root.
      if (s.size() > 3 && std::isalpha(static_cast<unsigned char>(s[0])) && s[1] == u':' && s[2] == u'\\')
        if (std::string real = QvWindowsToLinuxPath(s); !real.empty()) text += "  ->  " + real;
      return text;
    }
    case REG_MULTI_SZ: {
      std::u16string all = TextOf(p, n);
      std::string out = "multi_sz";
      size_t pos = 0;
      // Walks the strings up to the empty one that ends the list. For the units a 0 b 0 0, pos
      // goes 0, 2, 4; at 4 the NUL is found at pos itself and the loop stops, giving multi_sz "a"
      // "b".
      while (pos < all.size()) {
        size_t z = all.find(u'\0', pos);
        // A last string without its terminator runs to the end of the data.
        if (z == std::u16string::npos) z = all.size();
        if (z == pos) break;
        out += " \"" + Printable(all.substr(pos, z - pos)) + "\"";
        pos = z + 1;
      }
      return out;
    }
    case REG_BINARY: return "binary " + Hex(p, n);
    case REG_NONE: return "none " + Hex(p, n);
  }
  // Reached by types without a case above and by integers whose size does not fit their type.
  return "type " + std::to_string(type) + " " + Hex(p, n);
}

// Accepts the text only when the whole of it is one number, and leaves *out alone otherwise.
// "0x1F" gives 31; "4294967296" is refused as out of range, and "-1" because from_chars takes no
// sign for an unsigned type.
bool ParseDword(const std::string& s, DWORD* out) {
  if (s.empty()) return false;
  const char* b = s.data();
  const char* e = b + s.size();
  int base = 10;
  // A bare "0x" does not get here: it is read as decimal, stops at the x and is refused below
  // because ptr is not at the end.
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    b += 2;
    base = 16;
  }
  uint32_t v = 0;
  auto [ptr, ec] = std::from_chars(b, e, v, base);
  if (ec != std::errc() || ptr != e) return false;
  *out = v;
  return true;
}

// Gathers the digits first and pairs them afterwards, so separators may stand anywhere: "0a:1b-2c"
// gives the bytes 0a, 1b and 2c. An odd number of digits is refused. Empty text is accepted and
// gives no bytes, which lets set write an empty binary value.
bool ParseHex(const std::string& s, std::vector<BYTE>* out) {
  std::string digits;
  for (char c : s) {
    if (c == ' ' || c == ':' || c == '-') continue;
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    digits += c;
  }
  if (digits.size() % 2) return false;
  out->clear();
  // std::stoi cannot throw here, since each pair consists of two characters that passed isxdigit.
  for (size_t i = 0; i < digits.size(); i += 2) out->push_back(static_cast<BYTE>(std::stoi(digits.substr(i, 2), nullptr, 16)));
  return true;
}

// An open printer that closes itself.
struct Printer {
  // Null until Open succeeds. The destructor closes the handle on every return path, so pass a
  // Printer by pointer: a copy would close the same handle a second time.
  HANDLE h = nullptr;
  ~Printer() {
    if (h) ClosePrinter(h);
  }
};

// Fills p->h and returns true, or stores the spooler's error in *err; on success *err is
// untouched.
bool Open(const std::string& name, Printer* p, DWORD* err) {
  std::u16string n = W(name);
  // Full access is asked for because the same helper serves the commands that only read and those
  // that delete or change the printer.
  PRINTER_DEFAULTSW defaults{nullptr, nullptr, PRINTER_ALL_ACCESS};
  if (OpenPrinterW(n.c_str(), &p->h, &defaults)) return true;
  *err = GetLastError();
  return false;
}

// Runs a spooler call twice, first without a buffer to learn the size and then with one. The
// records hold pointers to strings inside the same buffer, so the returned vector must outlive
// every use of them. An empty vector means failure, with the reason in *err.
template <typename T>
std::vector<uint64_t> Fetch(T call, DWORD* err) {
  DWORD need = 0;
  call(nullptr, 0, &need);
  // Units of 8 bytes give the alignment that records with pointers need. The size is rounded up
  // with one unit to spare: 100 bytes make 14 units, 112 bytes. A need of 0 still makes one unit,
  // so a successful call with no records is not mistaken for a failure.
  std::vector<uint64_t> buf((need + 7) / 8 + 1);
  if (!call(reinterpret_cast<LPBYTE>(buf.data()), static_cast<DWORD>(buf.size() * 8), &need)) {
    *err = GetLastError();
    buf.clear();
  }
  return buf;
}

// ---- add-printer ---------------------------------------------------------------
std::string PackageDir(const Args& a) {
  // --package wins even when its value is empty; ReadPackage then refuses the empty folder name.
  if (auto it = a.options.find("--package"); it != a.options.end()) return it->second;
  std::string s = QvGetSetting("QV_PACKAGE");
  return s.empty() ? QV_PACKAGE_DIR : s;
}

bool MakeFolder(const std::u16string& windowsPath, std::string* error) {
  std::string host = QvWindowsToLinuxPath(windowsPath);
  std::error_code ec;
  // create_directories returns false for a folder that exists already, so the comma expression
  // ignores its result and tests ec alone. An empty host path means that the Windows path has no
  // place under the system root.
  if (host.empty() || (std::filesystem::create_directories(host, ec), ec)) {
    *error = "cannot create the folder " + U(windowsPath);
    return false;
  }
  return true;
}

// The spooler skips the events of a configuration module that does not load.
void NoteModuleLoads(const std::u16string& config) {
  // InstallDriver leaves the path empty when the package has no file with the Config role.
  if (config.empty()) return;
  if (HMODULE module = LoadLibraryW(config.c_str()))
    FreeLibrary(module);
  else
    std::fprintf(stderr, "qvspool: note: the configuration module %s does not load; its events were skipped\n",
                 U(config).c_str());
}

// The package's manifest; kOk, or the failure's exit code.
int ReadPackage(const Args& a, std::string* dir, Manifest* m) {
  *dir = PackageDir(a);
  // Tested before the path is joined, since an empty folder would make the manifest's path
  // relative to the current directory.
  if (dir->empty()) return Failure("no driver package: give --package DIR or set QV_PACKAGE");
  std::ifstream in(std::filesystem::path(*dir) / "manifest.txt", std::ios::binary);
  if (!in) return Failure("no manifest in the package folder " + *dir);
  std::stringstream text;
  text << in.rdbuf();
  std::string error;
  if (!ParseManifest(text.str(), m, &error)) return Failure("bad manifest: " + error);
  // Looks for every required file before anything is installed, so an incomplete package is turned
  // down before InstallDriver copies its first file. Optional files may be absent.
  for (auto& f : m->files)
    if (!f.optional && !std::filesystem::is_regular_file(std::filesystem::path(*dir) / f.name))
      return Failure("the package lacks " + f.name);
  return kOk;
}

// Installs the package's files and its driver (an update when it exists:
// the spooler upgrades every printer that uses it); the configuration
// module's path into *config. kOk, or the failure's exit code.
int InstallDriver(const std::string& dir, const Manifest& m, std::u16string* config) {
  std::string error;
  // The driver's files, each to its folder.
  QvPrinterDriverDirectory();
  // This record only points to text. The strings, the map and the dependent list below own it and
  // must stay unchanged until AddPrinterDriverW returns.
  DRIVER_INFO_3W info{};
  std::u16string driverName = W(m.name), env = W(m.environment), datatype = W(m.datatype), monitor = W(m.monitor);
  // One path for each role: when two files share a role, both are copied but the later one is the
  // path the spooler gets. Depend and Copy files do not enter the map.
  std::map<Role, std::u16string> single;
  std::u16string dependent;
  for (auto& f : m.files) {
    std::filesystem::path src = std::filesystem::path(dir) / f.name;
    // Optional files that the package leaves out are passed over here and so do not reach the
    // driver record either. A required file can still fail this test if it went away after
    // ReadPackage looked.
    if (!std::filesystem::is_regular_file(src)) {
      if (f.optional) continue;
      return Failure("the package lacks " + f.name);
    }
    std::u16string folder = FolderPath(f.folder);
    if (!MakeFolder(folder, &error)) return Failure(error);
    std::u16string dest = folder + u"\\" + W(f.name);
    std::string host = QvWindowsToLinuxPath(dest);
    std::error_code ec;
    // copy_file replaces a file from an earlier install, which is what makes an update work.
    // Success is judged by ec, as in MakeFolder.
    if (host.empty() ||
        (std::filesystem::copy_file(src, host, std::filesystem::copy_options::overwrite_existing, ec), ec))
      return Failure("cannot install " + f.name + " to " + U(dest));
    // Dependent files form one block in which each path ends with a NUL. Copy files are put in
    // their folder without being named to the spooler.
    if (f.role == Role::Depend) {
      dependent += dest;
      dependent += u'\0';
    } else if (f.role != Role::Copy) {
      single[f.role] = dest;
    }
  }
  // The extra NUL ends the list: two files give path, NUL, path, NUL, NUL. Show walks the list by
  // the same rule.
  dependent += u'\0';
  info.cVersion = 3;
  info.pName = driverName.data();
  info.pEnvironment = env.data();
  // operator[] adds an empty string for a role the package lacks, so the spooler gets empty text
  // and not null. Adding entries does not move the others in a std::map, so pointers taken earlier
  // stay valid.
  info.pConfigFile = single[Role::Config].data();
  // Without a Driver file the configuration module stands in as the driver path, so pConfigFile
  // has to be set first.
  info.pDriverPath = single.count(Role::Driver) ? single[Role::Driver].data() : info.pConfigFile;
  info.pDataFile = single[Role::Data].data();
  info.pHelpFile = single[Role::Help].data();
  info.pDependentFiles = dependent.data();
  // The monitor and the default datatype are passed as null when the manifest names none, unlike
  // the file paths above.
  info.pMonitorName = monitor.empty() ? nullptr : monitor.data();
  info.pDefaultDataType = datatype.empty() ? nullptr : datatype.data();
  if (!AddPrinterDriverW(nullptr, 3, reinterpret_cast<LPBYTE>(&info)))
    return Failure("cannot install the driver \"" + m.name + "\": " + ErrorText(GetLastError()));
  // The PrintTicket provider's class id goes with the driver's information
  // (none: a class id left from an earlier package is removed).
  CLSID providerClass{};
  std::u16string providerText = W(m.provider);
  if (!m.provider.empty() && FAILED(CLSIDFromString(providerText.c_str(), &providerClass)))
    return Failure("bad provider class id " + m.provider);
  if (!QvSetPrinterDriverProvider(env.c_str(), driverName.c_str(), m.provider.empty() ? nullptr : &providerClass))
    return Failure("cannot record the driver's PrintTicket provider: " + ErrorText(GetLastError()));
  *config = single[Role::Config];
  return kOk;
}

int AddPrinter(const Args& a) {
  std::string name = a.options.count("--name") ? a.options.at("--name") : kDefaultPrinter;
  std::string port = a.options.count("--port") ? a.options.at("--port") : "FILE:";
  if (!a.values.empty()) return UsageError("add-printer takes no values");
  std::string dir;
  Manifest m;
  if (int rc = ReadPackage(a, &dir, &m); rc != kOk) return rc;
  // The root is made once the package is known to be whole.
  if (!qvtool::CheckSystemRoot(kTool, true)) return kFailed;

  std::u16string printerName = W(name);
  Printer existing;
  DWORD err = 0;
  // A successful open is the refusal here. It comes before InstallDriver, so a name already in use
  // leaves the driver files and the printers that share the driver alone.
  if (Open(name, &existing, &err)) return Failure("the printer \"" + name + "\" exists already");
  std::u16string config;
  // The driver goes in first because the printer's record refers to it by name.
  if (int rc = InstallDriver(dir, m, &config); rc != kOk) return rc;

  std::u16string driverName = W(m.name);
  std::u16string portName = W(port), processor = u"winprint", raw = u"RAW";
  // The record points into the strings above, which must live until AddPrinterW returns. Fields
  // not set below stay zero or null.
  PRINTER_INFO_2W p{};
  p.pPrinterName = printerName.data();
  p.pPortName = portName.data();
  p.pDriverName = driverName.data();
  p.pPrintProcessor = processor.data();
  p.pDatatype = raw.data();
  p.Attributes = PRINTER_ATTRIBUTE_LOCAL;
  p.Priority = 1;
  HANDLE h = AddPrinterW(nullptr, 2, reinterpret_cast<LPBYTE>(&p));
  if (!h) return Failure("cannot add the printer \"" + name + "\": " + ErrorText(GetLastError()));
  // AddPrinterW returns an open printer; nothing more is done with it, so it is closed at once.
  ClosePrinter(h);
  // Comes after the printer is added and only writes a note to stderr: a module that does not load
  // leaves the exit code at 0.
  NoteModuleLoads(config);
  std::printf("installed printer \"%s\" with driver \"%s\" on port %s\n", name.c_str(), m.name.c_str(), port.c_str());
  return kOk;
}

int AddDriver(const Args& a) {
  if (!a.values.empty()) return UsageError("add-driver takes no values");
  std::string dir;
  Manifest m;
  if (int rc = ReadPackage(a, &dir, &m); rc != kOk) return rc;
  // The argument true lets the check make the root, as in AddPrinter. It follows ReadPackage, so a
  // bad package does not leave a new root behind.
  if (!qvtool::CheckSystemRoot(kTool, true)) return kFailed;
  std::u16string config;
  if (int rc = InstallDriver(dir, m, &config); rc != kOk) return rc;
  NoteModuleLoads(config);
  std::printf("installed driver \"%s\"\n", m.name.c_str());
  return kOk;
}

int RemoveDriver(const Args& a) {
  if (!a.values.empty()) return UsageError("remove-driver takes no values");
  std::string dir;
  Manifest m;
  if (auto it = a.options.find("--driver"); it != a.options.end()) {
    // Only the name is filled in. The environment keeps the value a fresh Manifest has, and no
    // package is needed; without --driver, both come from the package, which must then be
    // complete.
    m.name = it->second;
  } else if (int rc = ReadPackage(a, &dir, &m); rc != kOk) {
    return rc;
  }
  std::u16string env = W(m.environment), driverName = W(m.name);
  if (!DeletePrinterDriverW(nullptr, env.c_str(), driverName.c_str())) {
    // Saved at once, because calls made while the message is built could replace the thread's last
    // error.
    const DWORD err = GetLastError();
    return Failure("cannot remove the driver \"" + m.name + "\": " +
                   (err == ERROR_PRINTER_DRIVER_IN_USE ? std::string("a printer uses it") : ErrorText(err)));
  }
  std::printf("removed driver \"%s\"\n", m.name.c_str());
  return kOk;
}

// ---- the other commands ---------------------------------------------------------
std::string NeedName(const Args& a) {
  auto it = a.options.find("--name");
  // A missing --name and an empty one both come back as empty text, so callers need a single test.
  return it == a.options.end() ? std::string() : it->second;
}

int RemovePrinter(const Args& a) {
  std::string name = NeedName(a);
  if (name.empty()) return UsageError("remove-printer needs --name NAME");
  if (!a.values.empty()) return UsageError("remove-printer takes no values");
  Printer p;
  DWORD err = 0;
  if (!Open(name, &p, &err)) return Failure("cannot open \"" + name + "\": " + ErrorText(err));
  // Deletes through the open handle, which the destructor of p still closes afterwards.
  if (!DeletePrinter(p.h)) return Failure("cannot remove \"" + name + "\": " + ErrorText(GetLastError()));
  std::printf("removed printer \"%s\"\n", name.c_str());
  return kOk;
}

// Opens the printer and reads its level-2 record; kOk, or the failure's exit code.
int OpenWithRecord(const std::string& name, Printer* p, std::vector<uint64_t>* info) {
  // On success p stays open for further calls, and *info holds the PRINTER_INFO_2W together with
  // the strings it points to.
  DWORD err = 0;
  if (!Open(name, p, &err)) return Failure("cannot open \"" + name + "\": " + ErrorText(err));
  *info = Fetch([&](LPBYTE b, DWORD cb, LPDWORD need) { return GetPrinterW(p->h, 2, b, cb, need); }, &err);
  if (info->empty()) return Failure("cannot read the printer: " + ErrorText(err));
  return kOk;
}

int SetPort(const Args& a) {
  std::string name = NeedName(a);
  auto port = a.options.find("--port");
  if (name.empty() || port == a.options.end()) return UsageError("set-port needs --name NAME and --port PORT");
  if (!a.values.empty()) return UsageError("set-port takes no values");
  Printer p;
  std::vector<uint64_t> info;
  if (int rc = OpenWithRecord(name, &p, &info); rc != kOk) return rc;
  auto i2 = reinterpret_cast<PRINTER_INFO_2W*>(info.data());
  std::u16string portName = W(port->second);
  // SetPrinterW at level 2 takes the whole record, so the one just read is written back with only
  // the port replaced. The other strings still lie in info, and portName must outlive the call.
  i2->pPortName = portName.data();
  if (!SetPrinterW(p.h, 2, reinterpret_cast<LPBYTE>(i2), 0))
    return Failure("cannot set the port of \"" + name + "\": " + ErrorText(GetLastError()));
  std::printf("printer \"%s\" on port %s\n", name.c_str(), port->second.c_str());
  return kOk;
}

int List(const Args& a) {
  if (!a.values.empty() || !a.options.empty()) return UsageError("list takes no arguments");
  DWORD err = 0, count = 0;
  auto buf = Fetch(
      [&](LPBYTE b, DWORD cb, LPDWORD need) {
        // Level 4 must match the PRINTER_INFO_4W cast below. Both of Fetch's calls write count;
        // the value left by the second, which fills the buffer, is the one the loop uses.
        return EnumPrintersW(PRINTER_ENUM_LOCAL, nullptr, 4, b, cb, need, &count);
      },
      &err);
  if (buf.empty()) return Failure("cannot list the printers: " + ErrorText(err));
  auto list = reinterpret_cast<PRINTER_INFO_4W*>(buf.data());
  for (DWORD i = 0; i < count; ++i) std::printf("%s\n", U(list[i].pPrinterName).c_str());
  return kOk;
}

int Get(const Args& a) {
  std::string name = NeedName(a);
  if (name.empty() || a.values.size() != 1) return UsageError("get needs --name NAME and one VALUE");
  Printer p;
  DWORD err = 0;
  if (!Open(name, &p, &err)) return Failure("cannot open \"" + name + "\": " + ErrorText(err));
  std::u16string value = W(a.values[0]);
  DWORD type = 0, need = 0;
  // The first call asks for the size alone. ERROR_MORE_DATA means there is data to fetch; success
  // at this point means the value is empty, and the second call is skipped.
  err = GetPrinterDataW(p.h, value.c_str(), &type, nullptr, 0, &need);
  std::vector<BYTE> data(need);
  if (err == ERROR_MORE_DATA) err = GetPrinterDataW(p.h, value.c_str(), &type, data.data(), need, &need);
  // GetPrinterDataW returns its error directly, so err is used here and not GetLastError.
  if (err != ERROR_SUCCESS) return Failure("cannot read \"" + a.values[0] + "\": " + ErrorText(err));
  std::printf("%s\n", FormatValue(type, data.data(), need).c_str());
  return kOk;
}

int Set(const Args& a) {
  std::string name = NeedName(a);
  if (name.empty() || a.values.size() != 3) return UsageError("set needs --name NAME, VALUE, TYPE and DATA");
  const std::string& type = a.values[1];
  const std::string& text = a.values[2];
  // The data is converted before the printer is opened, so a wrong type or malformed data ends
  // with exit code 2 and touches nothing.
  std::vector<BYTE> data;
  DWORD regType = 0;
  if (type == "dword") {
    DWORD v = 0;
    if (!ParseDword(text, &v)) return UsageError("\"" + text + "\" is no 32-bit number (decimal or 0x...)");
    data.resize(4);
    std::memcpy(data.data(), &v, 4);
    regType = REG_DWORD;
  } else if (type == "sz") {
    std::u16string s = W(text);
    // The terminator is stored with the text: "ab" takes (2 + 1) * 2 = 6 bytes. FormatValue drops
    // it again when the value is read.
    data.resize((s.size() + 1) * 2);
    std::memcpy(data.data(), s.c_str(), data.size());
    regType = REG_SZ;
  } else if (type == "binary") {
    if (!ParseHex(text, &data)) return UsageError("\"" + text + "\" is no sequence of hex bytes");
    regType = REG_BINARY;
  } else {
    return UsageError("unknown type \"" + type + "\" (dword, sz or binary)");
  }
  Printer p;
  DWORD err = 0;
  if (!Open(name, &p, &err)) return Failure("cannot open \"" + name + "\": " + ErrorText(err));
  std::u16string value = W(a.values[0]);
  err = SetPrinterDataW(p.h, value.c_str(), regType, data.data(), static_cast<DWORD>(data.size()));
  if (err != ERROR_SUCCESS) return Failure("cannot write \"" + a.values[0] + "\": " + ErrorText(err));
  return kOk;
}

void ShowDevMode(const char* label, const DEVMODEW* dm) {
  if (!dm) {
    std::printf("%-22s none\n", label);
    return;
  }
  // The name is a fixed array that need not end in a NUL when it is full, so the whole field is
  // copied and then cut at the first NUL, if there is one.
  std::u16string device(dm->dmDeviceName, CCHDEVICENAME);
  device.resize(device.find(u'\0') == std::u16string::npos ? device.size() : device.find(u'\0'));
  std::printf("%-22s %u + %u bytes, version 0x%x, device \"%s\"\n", label, dm->dmSize, dm->dmDriverExtra,
              dm->dmDriverVersion, Printable(device).c_str());
}

// A stored Windows path and the file it maps to under the system root.
void ShowPath(const char* label, LPCWSTR path) {
  // Null and empty paths are not mapped and print with the label alone; the arrow appears only
  // when the path maps to a file name on the host.
  std::string real = path && *path ? QvWindowsToLinuxPath(std::u16string(path)) : std::string();
  std::printf("%-22s %s%s%s\n", label, U(path).c_str(), real.empty() ? "" : "  ->  ", real.c_str());
}

int Show(const Args& a) {
  std::string name = NeedName(a);
  if (name.empty() || !a.values.empty()) return UsageError("show needs --name NAME");
  Printer p;
  std::vector<uint64_t> info;
  if (int rc = OpenWithRecord(name, &p, &info); rc != kOk) return rc;
  // The strings printed below lie in info, which therefore has to stay alive and unchanged.
  auto i2 = reinterpret_cast<PRINTER_INFO_2W*>(info.data());
  std::printf("printer                \"%s\"\n", U(i2->pPrinterName).c_str());
  std::printf("port                   %s\n", U(i2->pPortName).c_str());
  std::printf("driver                 \"%s\"\n", U(i2->pDriverName).c_str());
  std::printf("print processor        %s\n", U(i2->pPrintProcessor).c_str());
  std::printf("datatype               %s\n", U(i2->pDatatype).c_str());
  std::printf("attributes             0x%08x\n", i2->Attributes);
  std::printf("jobs                   %u\n", i2->cJobs);
  ShowDevMode("default DEVMODE", i2->pDevMode);

  DWORD err = 0;
  auto drv = Fetch([&](LPBYTE b, DWORD cb, LPDWORD need) { return GetPrinterDriverW(p.h, nullptr, 3, b, cb, need); },
                   &err);
  // A driver record that cannot be read only leaves these lines out; the rest is still shown.
  if (!drv.empty()) {
    auto d = reinterpret_cast<DRIVER_INFO_3W*>(drv.data());
    std::printf("driver version         %u (%s)\n", d->cVersion, U(d->pEnvironment).c_str());
    ShowPath("driver file", d->pDriverPath);
    ShowPath("configuration module", d->pConfigFile);
    ShowPath("data file", d->pDataFile);
    ShowPath("help file", d->pHelpFile);
    // Steps over each path and its NUL until it meets the empty string that ends the list; a null
    // list gives no lines.
    for (LPCWSTR f = d->pDependentFiles; f && *f; f += std::char_traits<char16_t>::length(f) + 1)
      ShowPath("dependent file", f);
  }
  CLSID providerClass{};
  if (QvGetPrinterDriverProvider(p.h, &providerClass)) {
    // A class id in braces takes 38 characters and a terminator, so 40 units are enough.
    WCHAR text[40] = {};
    StringFromGUID2(providerClass, text, 40);
    std::printf("PrintTicket provider   %s\n", U(text).c_str());
  }

  DWORD maxName = 0, maxData = 0, type = 0;
  std::printf("printer data:\n");
  // Index 0 with both buffer sizes zero does not read a value: it asks for the sizes of the
  // longest name and the largest data, both in bytes. A failure is shown as no printer data and
  // still exits with 0.
  if (EnumPrinterDataW(p.h, 0, nullptr, 0, &maxName, nullptr, nullptr, 0, &maxData) != ERROR_SUCCESS) {
    std::printf("  (none)\n");
    return kOk;
  }
  // Bytes become UTF-16 units, with one to spare for a terminator: 20 bytes give 11 units. The
  // byte added to data below keeps that buffer from being empty.
  std::vector<WCHAR> valueName(maxName / 2 + 1);
  std::vector<BYTE> data(maxData + 1);
  // No count is known beforehand; the loop runs until the spooler reports ERROR_NO_MORE_ITEMS, and
  // any other error ends the command.
  for (DWORD i = 0;; ++i) {
    DWORD nameSize = 0, dataSize = 0;
    err = EnumPrinterDataW(p.h, i, valueName.data(), static_cast<DWORD>(valueName.size() * 2), &nameSize, &type,
                           data.data(), static_cast<DWORD>(data.size()), &dataSize);
    if (err == ERROR_NO_MORE_ITEMS) break;
    if (err != ERROR_SUCCESS) return Failure("cannot read the printer data: " + ErrorText(err));
    std::printf("  %s = %s (%u bytes)\n", Printable(valueName.data()).c_str(),
                FormatValue(type, data.data(), dataSize).c_str(), dataSize);
  }
  return kOk;
}

// ---- install-tools -------------------------------------------------------------
// The maker's readback tool (the build's stand-in, or the program the setting
// QV_READBACK_TOOL names) with its versions, the data files beside it, and the
// simulated printer's file, which an existing one is kept over.
int InstallTools(const Args& a) {
  const std::string name = a.options.count("--name") ? a.options.at("--name") : kDefaultPrinter;
  if (!a.values.empty()) return UsageError("install-tools takes no values");
  const std::u16string printer = W(name);
  // The name becomes part of a file name further down, so separators, characters that Windows file
  // names do not allow and any ".." are refused; otherwise the file could land outside its folder.
  if (printer.empty() || printer.find_first_of(u"\\/:*?\"<>|") != std::u16string::npos || printer == u"." ||
      printer.find(u"..") != std::u16string::npos)
    return UsageError("\"" + name + "\" cannot name the printer's file");
  // The setting goes before the path given by the build, and whichever is taken must be an
  // existing regular file.
  std::string source = QvGetSetting("QV_READBACK_TOOL");
  if (source.empty()) source = QV_READBACK_TOOL;
  if (source.empty() || !std::filesystem::is_regular_file(source))
    return Failure("the readback tool is not built (" + source + ")");
  std::string error;
  const std::u16string system = FolderPath(Folder::System);
  if (!MakeFolder(system, &error)) return Failure(error);
  const std::u16string tool = system + u"\\qvtool.EXE";
  const std::string host = QvWindowsToLinuxPath(tool);
  std::error_code ec;
  if (host.empty() || (std::filesystem::copy_file(source, host, std::filesystem::copy_options::overwrite_existing, ec), ec))
    return Failure("cannot install qvtool.EXE to " + U(tool));
  // File version 0.1.4.0, product version 1.10.
  if (!QvSetFileFixedVersion(tool.c_str(), 0x00000001, 0x00040000, 0x00010000, 0x000A0000) ||
      !QvSetFileProductVersion(tool.c_str(), u"1.10"))
    return Failure("cannot give qvtool.EXE its version: " + ErrorText(GetLastError()));
  // Each of these files gets one line of text that names it, and is written anew on every run.
  for (const char* data : {"qvtcpcon.DLL", "qvnetlm.DLL", "qvsnmp.DLL"}) {
    const std::string path = QvWindowsToLinuxPath(system + u"\\" + W(data));
    // An empty path cannot be opened, and the test after the write reports it together with failed
    // writes.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << "the readback tool's data file " << data << "\n";
    if (path.empty() || !out.good()) return Failure(std::string("cannot write ") + data);
  }
  WCHAR common[MAX_PATH] = {};
  if (FAILED(SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA, nullptr, 0, common)))
    return Failure("no common application-data folder");
  const std::u16string folder = std::u16string(common) + u"\\Quendel\\ZidUzi\\qvtool";
  if (!MakeFolder(folder, &error)) return Failure(error);
  const std::u16string file = folder + u"\\" + printer + u".ini";
  const std::string fileHost = QvWindowsToLinuxPath(file);
  if (fileHost.empty()) return Failure("cannot place " + U(file));
  // Only a missing file is written, so answers that were edited by hand survive another
  // install-tools.
  if (!std::filesystem::exists(fileHost)) {
    std::ofstream out(fileHost, std::ios::binary | std::ios::trunc);
    out << qvtool::kDefaultPrinterIni;
    if (!out.good()) return Failure("cannot write " + U(file));
    // Adds read permission for the group and others to whatever the process's file mode gave. An
    // error lands in ec and does not fail the command.
    std::filesystem::permissions(fileHost, std::filesystem::perms::others_read | std::filesystem::perms::group_read,
                                 std::filesystem::perm_options::add, ec);
  }
  std::printf("installed the readback tool %s (file version 0.1.4.0, product version 1.10)\n", U(tool).c_str());
  std::printf("the printer \"%s\" answers from %s\n", name.c_str(), U(file).c_str());
  return kOk;
}

bool ParseArgs(int argc, char** argv, Args* a, std::string* error) {
  if (argc < 2) {
    *error = "no command given";
    return false;
  }
  a->command = argv[1];
  // A lone "-" passes as a command name and is then refused by the table in main.
  if (a->command.size() > 1 && a->command[0] == '-') {
    *error = "unknown option " + a->command;
    return false;
  }
  for (int i = 2; i < argc; ++i) {
    std::string s = argv[i];
    if (s == "--name" || s == "--port" || s == "--package" || s == "--driver") {
      if (i + 1 >= argc) {
        *error = s + " needs a value";
        return false;
      }
      // A repeated option is an error, so neither value silently wins.
      if (a->options.count(s)) {
        *error = s + " given twice";
        return false;
      }
      // Takes the next argument whatever it looks like, so a printer name may begin with dashes.
      a->options[s] = argv[++i];
    } else if ((s.size() > 2 && s.compare(0, 2, "--") == 0) || (s.size() == 2 && s[0] == '-' && std::isalpha(static_cast<unsigned char>(s[1])))) {
      *error = "unknown option " + s;
      return false;
    } else {
      // Only "--" with more text and a dash with a single letter count as unknown options. "-5",
      // "-ab", "-" and "--" therefore arrive here as values.
      a->values.push_back(s);
    }
  }
  return true;
}

}  // namespace
}  // namespace qvspool

int main(int argc, char** argv) {
  using namespace qvspool;
  // Comes before ParseArgs, which would refuse --help and --version as unknown options.
  if (int code; qvtool::HelpOrVersion(kTool, kUsage, argc, argv, &code)) return code;
  Args a;
  std::string error;
  if (!ParseArgs(argc, argv, &a, &error)) return UsageError(error);
  static const std::map<std::string, int (*)(const Args&)> commands = {
      {"add-printer", AddPrinter}, {"remove-printer", RemovePrinter}, {"list", List},
      {"show", Show},              {"get", Get},                      {"set", Set},
      {"add-driver", AddDriver},   {"remove-driver", RemoveDriver},   {"set-port", SetPort},
      {"install-tools", InstallTools}};
  auto it = commands.find(a.command);
  if (it == commands.end()) return UsageError("unknown command \"" + a.command + "\"");
  // Options are matched to commands before the system root is looked at, so a misplaced option
  // gives exit code 2 even without a root. The commands check their own values, and list refuses
  // any option itself.
  if (a.command != "add-printer" && a.command != "set-port" && a.options.count("--port"))
    return UsageError("--port belongs to add-printer and set-port");
  if (a.command != "add-printer" && a.command != "add-driver" && a.command != "remove-driver" &&
      a.options.count("--package"))
    return UsageError("--package belongs to add-printer, add-driver and remove-driver");
  if (a.command != "remove-driver" && a.options.count("--driver")) return UsageError("--driver belongs to remove-driver");
  if ((a.command == "add-driver" || a.command == "remove-driver") && a.options.count("--name"))
    return UsageError(a.command + " takes no --name");
  // The install commands make the root; every other one needs it.
  const bool installs = a.command == "add-printer" || a.command == "add-driver";
  // The install commands are left out because their root may not exist yet; they call the check
  // themselves once the package has been read.
  if (!installs && !qvtool::CheckSystemRoot(kTool)) return kFailed;
  // Without QV_ROOT there is no place to make a root, so this stops before the package is read.
  if (installs && QvGetSetting("QV_ROOT").empty()) {
    qvtool::CheckSystemRoot(kTool);  // names the missing setting
    return kFailed;
  }
  // The spooler and its installer act as the local system.
  HANDLE self = RevertToPrinterSelf();
  int rc = it->second(a);
  ImpersonatePrinterClient(self);
  return rc;
}
