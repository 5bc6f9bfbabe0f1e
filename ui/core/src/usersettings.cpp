// The per-user settings folder and key, the quick-monitor INI and the
// readback INI that the driver shares with the maker's companion programs.
#include "core/usersettings.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/desc.h"
#include "core/entrypoints.h"
#include "core/module.h"
#include "core/outputblock.h"
#include "core/printerdata.h"
#include "core/settings_ini.h"
#include "core/textconv.h"
#include "core/uicontext.h"
#include "spooler/winspool.h"
#include "win32/files.h"
#include "win32/memory.h"
#include "win32/modules.h"
#include "win32/profile.h"
#include "win32/registry.h"
#include "win32/strings.h"
#include "win32/version.h"

namespace {

// Locates the settings files and moves print settings between them and the driver's DEVMODE.
// SyncFastMonitorIni writes DEVMODE values into the printer's INI section and
// ApplyFastMonitorSettings reads them back, each value only after a check. The flag word "Bits",
// derived from the code list "Set", decides which settings take part in either direction.
// RegisterUserSettingsKey stores program versions that IsToolVersionAtLeast later compares, and
// the result decides whether an INI is addressed in the settings folder or by its bare name. The
// macro functions read an ID list from the readback INI, merge one ID into it and write it back.
constexpr WCHAR kSettingsSubFolder[] = u"\\Quendel\\ZidUzi";
constexpr WCHAR kFastMonIni[] = u"qvfastmon.ini";
constexpr WCHAR kFastMonSection[] = u"QVFASTMON";
constexpr WCHAR kReadbackDefault[] = u"qvopt73.INI";
constexpr WCHAR kMacroSection[] = u"XLMACROS";
constexpr WCHAR kMacroConfig[] = u"MACROCONFIG";
// Passed as the buffer size for each macro list value, so the text buffer given to ReadMacroIdList
// must hold this many characters.
constexpr DWORD kMacroTextChars = 1000;
// The union of the flags in kCodeOrder. It also reduces the -1 that stands for a missing "Bits" to
// 0x707, that is, every known setting.
constexpr DWORD kFlagMask = 0x707;

// Setting codes of "Set" and their flags, in the order the flag word is
// written back into a code list.
struct SettingCode {
  int code;
  DWORD flag;
};
// Array order is list order: flags 0x103 become "10,1,2", not "1,2,10". SetFastMonitorFlags
// compares lists as text, so reordering this table would make stored lists look changed.
constexpr SettingCode kCodeOrder[] = {{10, 0x100}, {11, 0x200}, {12, 0x400}, {1, 0x1}, {2, 0x2}, {3, 0x4}};

// Quick-monitor duplex code -> MDuplex type.
constexpr WORD kDuplexTypeOfCode[] = {0, 3, 1, 4, 2, 5};

// The result has no trailing backslash, so callers add their own. A path without any backslash
// gives an empty string.
std::u16string Folder(LPCWSTR path) {
  std::u16string p(path);
  size_t slash = p.rfind(u'\\');
  return slash == std::u16string::npos ? std::u16string() : p.substr(0, slash);
}

bool AppDataFolder(std::u16string* out) {
  WCHAR path[MAX_PATH] = {};
  // On failure *out keeps its old content; callers must test the result before using it.
  if (FAILED(SHGetFolderPathW(nullptr, CSIDL_APPDATA, nullptr, 0, path)) || path[0] == 0) return false;
  *out = path;
  return true;
}

std::u16string SystemFolder() {
  WCHAR path[MAX_PATH] = {};
  UINT n = GetSystemDirectoryW(path, MAX_PATH);
  // GetSystemDirectoryW returns the needed size when the buffer is too small, so a count of
  // MAX_PATH or more means there is no usable path. Callers see that as an empty string.
  return n == 0 || n >= MAX_PATH ? std::u16string() : std::u16string(path);
}

std::u16string ModuleFolder() {
  WCHAR path[MAX_PATH] = {};
  DWORD n = GetModuleFileNameW(g_hModule, path, MAX_PATH);
  // A truncated module path is reported as the full buffer size, so it is rejected here rather
  // than cut into a wrong folder.
  return n == 0 || n >= MAX_PATH ? std::u16string() : Folder(path);
}

// A missing key and an empty value both come back as "", and a value longer than cch - 1
// characters is cut.
std::u16string IniString(LPCWSTR section, LPCWSTR key, LPCWSTR file, DWORD cch = 256) {
  std::vector<WCHAR> buffer(cch, 0);
  GetPrivateProfileStringW(section, key, u"", buffer.data(), cch, file);
  return buffer.data();
}

// Takes a string object, so it can store an empty value but not delete a key. Deletion needs a
// null value passed directly to WritePrivateProfileStringW.
void IniWrite(LPCWSTR section, LPCWSTR key, const std::u16string& value, LPCWSTR file) {
  WritePrivateProfileStringW(section, key, value.c_str(), file);
}

bool SameNoCase(const std::u16string& a, const std::u16string& b) {
  return CompareStringOrdinal(a.c_str(), -1, b.c_str(), -1, TRUE) == CSTR_EQUAL;
}

// A decimal INI value ("%d"; optional sign); false when it is missing or not
// a number.
bool IniNumber(LPCWSTR section, LPCWSTR key, LPCWSTR file, long* value) {
  std::u16string text = IniString(section, key, file);
  if (text.empty()) return false;
  size_t i = 0;
  bool negative = false;
  // The index moves past either sign, but only '-' negates. A lone sign then fails the length test
  // that follows.
  if (text[0] == u'-' || text[0] == u'+') negative = text[i++] == u'-';
  if (i == text.size()) return false;
  long v = 0;
  for (; i < text.size(); ++i) {
    // The limit is tested before multiplying: 0x7FFFFFF is 134217727, and ten times that plus 9 is
    // 1342177279, which still fits a 32-bit long. 1342177280 is refused when its last digit is
    // reached.
    if (text[i] < u'0' || text[i] > u'9' || v > 0x7FFFFFF) return false;
    v = v * 10 + (text[i] - u'0');
  }
  *value = negative ? -v : v;
  return true;
}

// "Bits": a number written "0x%x" (or decimal); `missing` when absent.
long IniBits(LPCWSTR section, LPCWSTR file, long missing) {
  std::u16string text = IniString(section, u"Bits", file);
  if (text.empty()) return missing;
  // "0x103" passes "103" to the hex parser. A bare "0x" is too short for this branch and goes to
  // the decimal parser.
  if (text.size() > 2 && text[0] == u'0' && (text[1] == u'x' || text[1] == u'X'))
    return static_cast<long>(ParseIniHex(text.c_str() + 2));
  return ParseIniDecimal(text.c_str());
}

// The flags of a code list; code 3 only when `withColour`.
DWORD CodesToFlags(const std::u16string& list, bool withColour) {
  DWORD flags = 0;
  size_t start = 0;
  // Using <= lets an empty list or a trailing comma produce one last empty item, which parses as 0
  // and matches no code. With withColour false, "10,1,3" gives 0x101.
  while (start <= list.size()) {
    size_t comma = list.find(u',', start);
    std::u16string item = list.substr(start, comma == std::u16string::npos ? std::u16string::npos : comma - start);
    DWORD code = ParseDecimalW(item.c_str());
    for (const SettingCode& c : kCodeOrder)
      if (DWORD(c.code) == code && (code != 3 || withColour)) flags |= c.flag;
    if (comma == std::u16string::npos) break;
    start = comma + 1;
  }
  return flags;
}

struct FastMonitor {
  std::u16string ini;
  std::u16string section;  // the printer's name
};

// The quick-monitor INI's path: the settings-folder form for a current quick
// monitor (none when the folder is not known), else the bare name.
bool FastMonitorIni(std::u16string* path, bool requireFolder) {
  WCHAR buffer[MAX_PATH];
  // Older quick monitors, or ones whose version is unknown, use the bare file name, which the
  // profile functions resolve in the Windows directory.
  if (IsToolVersionAtLeast(u"QvFastmon", u"3.1")) {
    if (GetFastMonitorIniPath(buffer, FALSE)) {
      *path = buffer;
      return true;
    }
    // ApplyFastMonitorSettings asks for this failure; the other callers pass false and can ignore
    // the result, because they then get the bare name.
    if (requireFolder) return false;
  }
  *path = kFastMonIni;
  return true;
}

// The model INI beside the driver's data file.
bool ModelIniBesideData(HANDLE printer, std::u16string* path) {
  WCHAR buffer[MAX_PATH];
  LPWSTR name = nullptr;
  if (!GetModelIniName(printer, buffer, &name)) return false;
  *path = buffer;
  return true;
}

// The model INI in the system folder named by the section's "Model" (a bare
// file name only).
bool ModelIniInSystem(const FastMonitor& fm, std::u16string* path) {
  std::u16string model = IniString(fm.section.c_str(), u"Model", fm.ini.c_str(), MAX_PATH);
  std::u16string system = SystemFolder();
  if (model.empty() || system.empty() || !IsBareFileName(model.c_str())) return false;
  *path = system + u"\\" + model;
  return true;
}

// Steps shared by the writer and the reader: the printer, the model INI's
// name, the language code and the lower tray's marker.
void SyncSectionHead(HANDLE printer, const FastMonitor& fm, const PRIVDEVMODE& p) {
  LPCWSTR ini = fm.ini.c_str(), section = fm.section.c_str();
  // "Model" is only looked at when the stored printer name differs, so an unchanged printer costs
  // no model lookup.
  if (!SameNoCase(IniString(kFastMonSection, u"Printer", ini, MAX_PATH), fm.section)) {
    IniWrite(kFastMonSection, u"Printer", fm.section, ini);
    WCHAR model[MAX_PATH];
    LPWSTR name = nullptr;
    // name points into the model buffer at the file name part, so "Model" is stored without its
    // folder.
    if (GetModelIniName(printer, model, &name) && IniString(section, u"Model", ini, MAX_PATH) != name)
      IniWrite(section, u"Model", name, ini);
  }
  WCHAR code[4];
  GetLanguageCode(code);
  if (IniString(section, u"Lang", ini) != code) IniWrite(section, u"Lang", code, ini);
  const std::u16string lower = IniString(section, u"1C", ini);
  // The same Accessories bit is required by ApplyFastMonitorSettings before it accepts
  // DMBIN_LOWER. The marker "1L1" exists only while the bit is clear, and "New" is set only when
  // the marker has to change.
  if (p.Accessories & 1) {
    if (!lower.empty()) {
      IniWrite(section, u"New", u"1", ini);
      // A null value removes the key itself, not just its text.
      WritePrivateProfileStringW(section, u"1C", nullptr, ini);
    }
  } else if (!SameNoCase(lower, u"1L1")) {
    IniWrite(section, u"New", u"1", ini);
    IniWrite(section, u"1C", u"1L1", ini);
  }
}

// Fails for an empty name too, because the name becomes the INI section that callers read and
// write.
bool PrinterName(HANDLE printer, std::u16string* name) {
  LPBYTE info = FetchPrinterInfo(printer, 2);
  if (info == nullptr) return false;
  const auto* p2 = reinterpret_cast<const PRINTER_INFO_2W*>(info);
  *name = p2->pPrinterName != nullptr ? p2->pPrinterName : u"";
  // pPrinterName points into this block, so the name must be copied before the block is freed.
  GlobalFree(info);
  return !name->empty();
}

bool Contains(const std::vector<LONG>& values, long v) { return std::find(values.begin(), values.end(), v) != values.end(); }

std::vector<LONG> IntList(const DEVICEDESC* desc, unsigned feature) {
  // The first call, with a null buffer, only returns the count; the second fills a vector of that
  // size. An empty list skips the second call.
  std::vector<LONG> values(GetDescriptionIntList(nullptr, desc, feature));
  if (!values.empty()) GetDescriptionIntList(values.data(), desc, feature);
  return values;
}

void WriteIfDiffers(const FastMonitor& fm, LPCWSTR key, long value) {
  long stored = 0;
  // Compares numbers rather than text, so a stored "05" counts as 5 and is left alone. A missing
  // or malformed value is always rewritten.
  if (IniNumber(fm.section.c_str(), key, fm.ini.c_str(), &stored) && stored == value) return;
  IniWrite(fm.section.c_str(), key, QvFormatStringW(u"%d", int(value)), fm.ini.c_str());
}

std::u16string ReadbackName(HANDLE printer) {
  WCHAR name[32] = {};
  // A missing, empty or folder-qualified name falls back to the default. The result therefore
  // stays short enough for the MAX_PATH buffers of GetReadbackIniPath's callers.
  if (!ReadPrinterDataString(printer, u"Readback", name, 32) || name[0] == 0 || !IsBareFileName(name))
    return kReadbackDefault;
  return name;
}

}  // namespace

// ---- Settings folder, key and versions -------------------------------------------

BOOL GetUserSettingsFolder(LPWSTR pPath) {
  std::u16string folder;
  if (pPath == nullptr || !AppDataFolder(&folder)) return 0;
  folder += kSettingsSubFolder;
  // The comparison is >= because MAX_PATH includes the terminator. pPath must hold MAX_PATH
  // characters and is left untouched on failure.
  if (folder.size() >= MAX_PATH) return 0;
  std::memcpy(pPath, folder.c_str(), (folder.size() + 1) * sizeof(WCHAR));
  return 1;
}

void CreateUserSettingsFolders() {
  std::u16string appData;
  WCHAR personal[MAX_PATH] = {};
  if (!AppDataFolder(&appData) || FAILED(SHGetFolderPathW(nullptr, CSIDL_PERSONAL, nullptr, 0, personal))) return;
  std::u16string maker = appData + u"\\Quendel";
  // CreateDirectoryW makes one level at a time, so the parent has to come first. The results are
  // ignored, since an existing folder also reports failure.
  CreateDirectoryW(maker.c_str(), nullptr);
  CreateDirectoryW((maker + u"\\ZidUzi").c_str(), nullptr);
}

BOOL GetFastMonitorIniPath(LPWSTR pPath, BOOL bQuote) {
  WCHAR folder[MAX_PATH];
  if (pPath == nullptr || !GetUserSettingsFolder(folder)) return 0;
  std::u16string path = std::u16string(folder) + u"\\" + kFastMonIni;
  if (bQuote) path = u"\"" + path + u"\"";
  // Checked after quoting, because the two quotes count towards the caller's MAX_PATH buffer.
  if (path.size() >= MAX_PATH) return 0;
  std::memcpy(pPath, path.c_str(), (path.size() + 1) * sizeof(WCHAR));
  return 1;
}

// Stops at the first character that is not a digit: "12,3" gives 12, while null, "" and "-5" give
// 0. There is no overflow check; large values wrap modulo 2^32.
DWORD ParseDecimalW(LPCWSTR pText) {
  DWORD v = 0;
  for (LPCWSTR p = pText; p != nullptr && *p >= u'0' && *p <= u'9'; ++p) v = v * 10 + DWORD(*p - u'0');
  return v;
}

// Major and minor are compared as numbers: for required "1.10", a present "1.9" fails because 9 <
// 10, though a text comparison would accept it. A third part is ignored, since parsing the minor
// number stops at the next dot. Null counts as 0.0.
BOOL CompareVersionStrings(LPCWSTR pRequired, LPCWSTR pPresent) {
  auto split = [](LPCWSTR text, DWORD* major, DWORD* minor) {
    std::u16string t(text != nullptr ? text : u"");
    if (t.size() > 14) t.resize(14);
    *major = ParseDecimalW(t.c_str());
    *minor = 0;
    size_t dot = t.find(u'.', 1);
    if (dot != std::u16string::npos) {
      *major = ParseDecimalW(t.substr(0, dot).c_str());
      *minor = ParseDecimalW(t.c_str() + dot + 1);
    }
  };
  DWORD rMajor, rMinor, pMajor, pMinor;
  split(pRequired, &rMajor, &rMinor);
  split(pPresent, &pMajor, &pMinor);
  return pMajor > rMajor || (pMajor == rMajor && pMinor >= rMinor) ? 1 : 0;
}

// pVersion must hold 16 characters. It is written only on success.
BOOL GetFileProductVersion(LPCWSTR pPath, LPWSTR pVersion) {
  if (pPath == nullptr || pVersion == nullptr) return 0;
  DWORD handle = 0;
  DWORD size = GetFileVersionInfoSizeW(pPath, &handle);
  if (size == 0) return 0;
  std::vector<BYTE> block(size);
  if (!GetFileVersionInfoW(pPath, handle, size, block.data())) return 0;
  LPVOID value = nullptr;
  UINT length = 0;
  if (!VerQueryValueW(block.data(), u"\\VarFileInfo\\Translation", &value, &length) || length < 4) return 0;
  WORD language = 0, codePage = 0;
  // The first translation entry is a language word followed by a code page word. Language 0x0409
  // with code page 0x04B0 forms the block name "040904b0" in the query.
  std::memcpy(&language, value, 2);
  std::memcpy(&codePage, static_cast<BYTE*>(value) + 2, 2);
  std::u16string query =
      QvFormatStringW(u"\\StringFileInfo\\%08x\\%s", (DWORD(language) << 16) | codePage, u"ProductVersion");
  if (!VerQueryValueW(block.data(), query.c_str(), &value, &length) || value == nullptr) return 0;
  // value points into block, so the text is copied out while block still exists, then cut to 15
  // characters plus the terminator.
  std::u16string text(static_cast<LPCWSTR>(value));
  if (text.size() > 15) text.resize(15);
  std::memcpy(pVersion, text.c_str(), (text.size() + 1) * sizeof(WCHAR));
  return 1;
}

void RegisterUserSettingsKey() {
  std::u16string appData;
  const bool known = AppDataFolder(&appData);
  auto writePath = [](HKEY key, const std::string& path) {
    // The path is stored as ANSI bytes including the closing zero, hence size + 1; the comparison
    // below counts that zero as well.
    RegSetValueExW(key, u"Path", 0, REG_BINARY, reinterpret_cast<const BYTE*>(path.c_str()), DWORD(path.size() + 1));
  };
  HKEY key = nullptr;
  if (known) {
    const std::string folder = QvUtf16ToAnsi(appData + kSettingsSubFolder);
    if (RegOpenKeyExW(HKEY_CURRENT_USER, kUserSettingsKey, 0, KEY_ALL_ACCESS, &key) == ERROR_SUCCESS) {
      std::vector<BYTE> stored(MAX_PATH * 2);
      DWORD type = 0, size = DWORD(stored.size());
      if (RegQueryValueExW(key, u"Path", nullptr, &type, stored.data(), &size) == ERROR_SUCCESS) {
        // The size is tested first, so memcmp never runs past either string. The folders are
        // created again only when the stored path differs, for example after the profile has
        // moved.
        if (size != folder.size() + 1 || std::memcmp(stored.data(), folder.c_str(), size) != 0) {
          CreateUserSettingsFolders();
          writePath(key, folder);
        }
      } else {
        writePath(key, folder);
      }
      RegCloseKey(key);
    } else {
      CreateUserSettingsFolders();
      if (RegCreateKeyExW(HKEY_CURRENT_USER, kUserSettingsKey, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                          nullptr, &key, nullptr) == ERROR_SUCCESS) {
        writePath(key, folder);
        RegCloseKey(key);
      }
    }
  } else if (RegCreateKeyExW(HKEY_CURRENT_USER, kUserSettingsKey, 0, nullptr, REG_OPTION_NON_VOLATILE,
                             KEY_ALL_ACCESS, nullptr, &key, nullptr) == ERROR_SUCCESS) {
    // Without an application data folder, the Windows directory is recorded as "Path" instead, and
    // no folders are created.
    WCHAR windows[MAX_PATH] = {};
    GetWindowsDirectoryW(windows, MAX_PATH);
    writePath(key, QvUtf16ToAnsi(windows));
    RegCloseKey(key);
  }

  // Each branch above has closed its handle, and creating the key may have failed, so the key is
  // opened afresh for the version values.
  if (RegOpenKeyExW(HKEY_CURRENT_USER, kUserSettingsKey, 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) return;
  const std::u16string system = SystemFolder(), module = ModuleFolder();
  const struct {
    LPCWSTR value;
    std::u16string file;
  } programs[] = {{u"ViZidu", system + u"\\qvtool.EXE"},
                  {u"QvFastmon", module + u"\\qvfastmon.EXE"},
                  {u"QvAuxmon", module + u"\\qvauxmon.EXE"}};
  for (const auto& program : programs) {
    WCHAR version[16];
    // A program without a readable version leaves any value stored earlier as it is.
    if (GetFileProductVersion(program.file.c_str(), version))
      RegSetValueExW(key, program.value, 0, REG_SZ, reinterpret_cast<const BYTE*>(version),
                     DWORD((std::char_traits<char16_t>::length(version) + 1) * sizeof(WCHAR)));
  }
  RegCloseKey(key);
}

BOOL IsToolVersionAtLeast(LPCWSTR pValueName, LPCWSTR pRequired) {
  if (pValueName == nullptr) return 0;
  HKEY key = nullptr;
  // Once the key opens, the registry alone decides: a missing value means 0, even if the program
  // file exists. The files are consulted only when the key cannot be opened.
  if (RegOpenKeyExW(HKEY_CURRENT_USER, kUserSettingsKey, 0, KEY_READ, &key) == ERROR_SUCCESS) {
    WCHAR value[16] = {};
    // The last character is held back from the size, so the zeroed array stays terminated even if
    // the registry data has no closing zero.
    DWORD type = 0, size = sizeof value - sizeof(WCHAR);
    LSTATUS rc = RegQueryValueExW(key, pValueName, nullptr, &type, reinterpret_cast<LPBYTE>(value), &size);
    RegCloseKey(key);
    return rc == ERROR_SUCCESS && type == REG_SZ && CompareVersionStrings(pRequired, value) ? 1 : 0;
  }
  std::u16string name(pValueName), file;
  if (name == u"QvFastmon")
    file = ModuleFolder() + u"\\qvfastmon.EXE";
  else if (name == u"ViZidu")
    file = SystemFolder() + u"\\qvtool.EXE";
  else
    return 0;
  WCHAR version[16];
  return GetFileProductVersion(file.c_str(), version) && CompareVersionStrings(pRequired, version) ? 1 : 0;
}

BOOL IsOutsideSystemFolder(LPCWSTR pPath) {
  const std::u16string system = SystemFolder();
  // With the system folder unknown the answer is 0, which makes ApplyFastMonitorSettings leave the
  // DEVMODE alone. A bare file name counts as outside.
  if (system.empty()) return 0;
  const std::u16string path(pPath != nullptr ? pPath : u"");
  return path.compare(0, system.size(), system) == 0 ? 0 : 1;
}

// ---- Readback INI and settings INI -------------------------------------------------

BOOL GetReadbackIniPath(HANDLE hPrinter, LPWSTR pPath) {
  // pPath is filled in both outcomes and must hold MAX_PATH characters. The return value only
  // tells whether the settings folder was used, which is why callers here ignore it and use the
  // path anyway.
  if (pPath == nullptr) return 0;
  const std::u16string name = ReadbackName(hPrinter);
  WCHAR folder[MAX_PATH];
  if (IsToolVersionAtLeast(u"ViZidu", u"1.10") && GetUserSettingsFolder(folder)) {
    std::u16string path = std::u16string(folder) + u"\\" + name;
    if (path.size() < MAX_PATH) {
      std::memcpy(pPath, path.c_str(), (path.size() + 1) * sizeof(WCHAR));
      return 1;
    }
  }
  std::memcpy(pPath, name.c_str(), (name.size() + 1) * sizeof(WCHAR));
  return 0;
}

void WriteReadbackCalibration(const UiContext* pContext) {
  if (pContext == nullptr) return;
  WCHAR path[MAX_PATH];
  GetReadbackIniPath(pContext->hPrinter, path);
  WritePrivateProfileStringW(u"Setting", u"Default", u"261", path);
  WritePrivateProfileStringW(u"Setting", u"HBCALIB", u"259", path);
}

BOOL ReadSettingsIniString(const UiContext* pContext, LPCWSTR pSection, LPWSTR pOut, DWORD cchOut) {
  if (pContext == nullptr || pOut == nullptr || cchOut == 0) return 0;
  // Emptied before the remaining steps that can fail, so the caller has a valid string even when 0
  // is returned. The driver name serves as the key within the section.
  pOut[0] = 0;
  WCHAR path[MAX_PATH];
  if (pContext->pDriverName == nullptr || !GetSettingsIniPath(pContext->hPrinter, path)) return 0;
  GetPrivateProfileStringW(pSection, pContext->pDriverName, u"", pOut, cchOut, path);
  return pOut[0] != 0 ? 1 : 0;
}

// pCode must hold four characters: up to three letters and the terminator. The code also names the
// language section that is read from the model INI.
void GetLanguageCode(LPWSTR pCode) {
  if (pCode == nullptr) return;
  WCHAR text[4] = {};
  if (LoadStringW(g_hResourceModule, 10447, text, 4) > 0 && text[0] != 0) {
    std::memcpy(pCode, text, sizeof text);
    return;
  }
  std::memcpy(pCode, u"ENG", 4 * sizeof(WCHAR));
}

BOOL GetModelIniName(HANDLE hPrinter, LPWSTR pPath, LPWSTR* ppName) {
  WCHAR data[MAX_PATH];
  if (pPath == nullptr || !GetDriverDataFile(hPrinter, data)) return 0;
  std::u16string path(data);
  size_t slash = path.rfind(u'\\');
  size_t nameStart = slash == std::u16string::npos ? 0 : slash + 1;
  // The search starts at the file name, so dots in folder names do not count, and it cuts at the
  // first dot: "C:\drv.1\abc.x.dat" becomes "C:\drv.1\abc.INI". *ppName then points at "abc.INI"
  // inside pPath and is valid only as long as that buffer.
  size_t dot = path.find(u'.', nameStart);
  if (dot != std::u16string::npos) path.resize(dot);
  path += u".INI";
  if (path.size() >= MAX_PATH) return 0;
  std::memcpy(pPath, path.c_str(), (path.size() + 1) * sizeof(WCHAR));
  if (ppName != nullptr) *ppName = pPath + nameStart;
  return 1;
}

// ---- Quick-monitor INI ----------------------------------------------------------------

void SyncFastMonitorIni(HANDLE hPrinter, const DRVDEVMODE* pDevMode) {
  if (pDevMode == nullptr || !pDevMode->priv.QPS) return;
  FastMonitor fm;
  if (!PrinterName(hPrinter, &fm.section)) return;
  FastMonitorIni(&fm.ini, false);
  const PRIVDEVMODE& p = pDevMode->priv;
  const DEVMODEW& d = pDevMode->dm;
  LPCWSTR ini = fm.ini.c_str(), section = fm.section.c_str();
  SyncSectionHead(hPrinter, fm, p);

  // -1 has every bit set, so when neither "Set" nor "Bits" supplies anything, all settings below
  // are synchronised.
  long flags = -1;
  if (!IniString(section, u"Set", ini).empty()) {
    flags = IniBits(section, ini, -1);
  } else {
    std::u16string model;
    // Leaving here still keeps the section head written above; only the individual values are
    // skipped.
    if (!ModelIniBesideData(hPrinter, &model)) return;
    WCHAR code[4];
    GetLanguageCode(code);
    const std::u16string set = IniString(code, u"Set", model.c_str());
    if (!set.empty()) {
      IniWrite(section, u"Set", set, ini);
      // The colour code is dropped from the flags while colour is locked, although the stored
      // "Set" text still lists it.
      flags = long(CodesToFlags(set, !(p.AdminLockFlags & kLockColor)));
      IniWrite(section, u"Bits", QvFormatStringW(u"0x%x", DWORD(flags)), ini);
    } else {
      flags = IniBits(section, ini, -1);
    }
  }
  const DWORD f = DWORD(flags);
  if (f & 0x100) WriteIfDiffers(fm, u"10", p.MultiPage);
  if (f & 0x400) WriteIfDiffers(fm, u"12", p.Economy);
  if (f & 0x2) WriteIfDiffers(fm, u"2", *MediaTypeFieldForPaper(d.dmPaperSize, const_cast<PRIVDEVMODE*>(&p)));
  if (f & 0x200) {
    // Looks up kDuplexTypeOfCode in reverse and carries bit 0x100 along: type 4 is code 3, so
    // MDuplex 0x104 is stored as 259. A type missing from the table writes nothing.
    const WORD type = p.MDuplex & 0xFF;
    for (int code = 0; code < 6; ++code)
      if (kDuplexTypeOfCode[code] == type) WriteIfDiffers(fm, u"11", code | (p.MDuplex & 0x100));
  }
  // Tray and colour values are updated only if the INI already holds bits above the low 12, and
  // those bits are kept. A stored 4103 (0x1007) with source 15 becomes 4111 (0x100F); a missing
  // value or one like 7 stays as it is.
  long stored = 0;
  if ((f & 0x1) && IniNumber(section, u"1", ini, &stored) && (stored & ~0xFFFL))
    IniWrite(section, u"1", QvFormatStringW(u"%d", int((stored & ~0xFFFL) | (d.dmDefaultSource & 0xFFF))), ini);
  if ((f & 0x4) && IniNumber(section, u"3", ini, &stored) && (stored & ~0xFFFL)) {
    const int colour = GetColorMonoSetting(&p);
    if ((stored & 0xFFF) != colour)
      IniWrite(section, u"3", QvFormatStringW(u"%d", int((stored & ~0xFFFL) | colour)), ini);
  }
}

void ApplyFastMonitorSettings(HANDLE hPrinter, DRVDEVMODE* pDevMode, const PRINTER_INFO_2W* pInfo,
                              const DEVICEDESC* pDesc) {
  if (pDevMode == nullptr || pInfo == nullptr || pInfo->pPrinterName == nullptr) return;
  FastMonitor fm;
  if (!FastMonitorIni(&fm.ini, true) || !IsOutsideSystemFolder(fm.ini.c_str())) return;
  // Must be tested before SyncSectionHead, which fills in "Printer" itself and would make this
  // check pass every time.
  if (IniString(kFastMonSection, u"Printer", fm.ini.c_str(), MAX_PATH).empty() || !pDevMode->priv.QPS) return;
  fm.section = pInfo->pPrinterName;
  PRIVDEVMODE& p = pDevMode->priv;
  DEVMODEW& d = pDevMode->dm;
  LPCWSTR ini = fm.ini.c_str(), section = fm.section.c_str();
  SyncSectionHead(hPrinter, fm, p);

  long flags = IniBits(section, ini, -1);
  // Without "Bits" in the printer's section, the model INI's section for the current language is
  // tried. If that has none either, -1 enables every setting.
  if (flags < 0) {
    std::u16string model;
    WCHAR code[4];
    GetLanguageCode(code);
    flags = ModelIniBesideData(hPrinter, &model) ? IniBits(code, model.c_str(), -1) : -1;
  }
  // Enabling a bit only allows the setting; each value must still be present and pass its own test
  // before the DEVMODE changes.
  const DWORD f = DWORD(flags);
  const bool locked = (p.AdminLockFlags & kLockValid) != 0;
  long v = 0;

  // Each value only when it is present and one of its field's values.
  if ((f & 0x100) && !(locked && (p.AdminLockFlags & kLockLayout)) && IniNumber(section, u"10", ini, &v) &&
      (v == -4 || v == -9 || v == -16 || v == -25 || Contains(IntList(pDesc, DESC_MULTIPLEPAGE), v))) {
    // The four negative values are accepted even if the device description does not list them.
    // NupCopy receives the low 16 bits, so -4 is kept there as 0xFFFC.
    p.MultiPage = v;
    p.NupCopy = static_cast<WORD>(v);
  }
  if ((f & 0x400) && IniNumber(section, u"12", ini, &v) && Contains(IntList(pDesc, DESC_TONERSAVEMODE), v))
    p.Economy = static_cast<WORD>(v);
  if ((f & 0x2) && IniNumber(section, u"2", ini, &v) && Contains(IntList(pDesc, DESC_MEDIATYPE), v))
    *MediaTypeFieldForPaper(d.dmPaperSize, &p) = static_cast<WORD>(v);
  if ((f & 0x200) && IniNumber(section, u"11", ini, &v) && v >= 0 && (v & ~0x1FFL) == 0 && (v & 0xFF) <= 5) {
    // Replaces the low nine bits and keeps the rest: 259 (0x103) has code 3, which maps to type 4,
    // giving 0x104 in those bits. The range test above keeps the table index within 0 to 5.
    p.MDuplex = static_cast<WORD>((p.MDuplex & ~0x1FF) | (v & 0x100) | kDuplexTypeOfCode[v & 0xFF]);
    const WORD type = p.MDuplex & 0xFF;
    // Bit 0x200 is not touched by the INI value, so if it was already set the job stays duplex
    // even when 0x100 is clear.
    if (!(p.MDuplex & 0x300)) {
      d.dmDuplex = DMDUP_SIMPLEX;
    } else if (type == 0 || type == 4) {
      d.dmDuplex = DMDUP_VERTICAL;
    } else if (type == 2 || type == 3) {
      d.dmDuplex = DMDUP_HORIZONTAL;
    } else {
      // Types 1 and 5 depend on the effective orientation to choose the binding edge, so both
      // DEVMODE parts are passed.
      d.dmDuplex = GetEffectiveOrientation(&d, &p) == DMORIENT_PORTRAIT ? DMDUP_VERTICAL : DMDUP_HORIZONTAL;
    }
  }
  if ((f & 0x1) && IniNumber(section, u"1", ini, &v) && v >= 0 && (v & ~0xFFFL)) {
    std::vector<WORD> bins(GetBinList(nullptr, pDesc, 1));
    if (!bins.empty()) GetBinList(bins.data(), pDesc, 1);
    // The upper bits only mark the value as usable; the bin is the low 12 bits, so 4111 gives 15.
    // It must be among the device's bins.
    SHORT bin = static_cast<SHORT>(v & 0xFFF);
    if (std::find(bins.begin(), bins.end(), WORD(bin)) != bins.end()) {
      // Checked after the bin list, because a listed lower tray may still not be installed;
      // automatic selection is used instead.
      if (bin == DMBIN_LOWER && !(p.Accessories & 1)) bin = DMBIN_AUTO;
      d.dmDefaultSource = bin;
    }
  }
  // Runs even when no tray value was accepted, so the private tray field and TraySeparateMode
  // always follow the final dmDefaultSource while this setting is enabled.
  if (f & 0x1) {
    p.tray = d.dmDefaultSource;
    p.TraySeparateMode = (d.dmDefaultSource == p.AnotherTray || p.AnotherTray == DMBIN_AUTO) ? 0 : 1;
  }
  if ((f & 0x4) && !(p.AdminLockFlags & kLockColor) && IniNumber(section, u"3", ini, &v) && v >= 0 &&
      (v & ~0xFFFL)) {
    const int colour = int(v & 0xFF);
    if (colour == 1 || colour == 2 || (colour >= 3 && colour <= 5) || colour == 255) SetColorMonoSetting(colour, &p);
  }
}

DWORD GetFastMonitorFlags(HANDLE hPrinter, const DRVDEVMODE*) {
  FastMonitor fm;
  if (!PrinterName(hPrinter, &fm.section)) return 0;
  FastMonitorIni(&fm.ini, false);
  LPCWSTR ini = fm.ini.c_str(), section = fm.section.c_str();
  // The first query has a side effect: with no "Set" yet, the model INI's list for the section's
  // own "Lang" is copied into the section along with matching "Bits". Later calls then read the
  // stored copy.
  if (IniString(section, u"Set", ini).empty()) {
    std::u16string model;
    const std::u16string lang = IniString(section, u"Lang", ini);
    if (ModelIniInSystem(fm, &model)) {
      const std::u16string set = IniString(lang.c_str(), u"Set", model.c_str());
      if (!set.empty()) {
        IniWrite(section, u"Set", set, ini);
        const DWORD flags = CodesToFlags(set, true);
        IniWrite(section, u"Bits", QvFormatStringW(u"0x%x", flags), ini);
        return flags & kFlagMask;
      }
    }
  }
  return DWORD(IniBits(section, ini, -1)) & kFlagMask;
}

void SetFastMonitorFlags(HANDLE hPrinter, const DRVDEVMODE*, DWORD dwFlags) {
  FastMonitor fm;
  if (!PrinterName(hPrinter, &fm.section)) return;
  FastMonitorIni(&fm.ini, false);
  LPCWSTR ini = fm.ini.c_str(), section = fm.section.c_str();
  std::u16string list;
  for (const SettingCode& c : kCodeOrder) {
    if (!(dwFlags & c.flag)) continue;
    if (!list.empty()) list += u",";
    list += QvFormatStringW(u"%d", c.code);
  }
  std::u16string current = IniString(section, u"Set", ini);
  // With nothing stored, the model's default list is the reference, so choosing exactly those
  // defaults writes nothing.
  if (current.empty()) {
    std::u16string model;
    if (ModelIniInSystem(fm, &model))
      current = IniString(IniString(section, u"Lang", ini).c_str(), u"Set", model.c_str());
  }
  // This compares text, so order matters: a stored "1,10" differs from the built "10,1" and is
  // rewritten in table order.
  if (SameNoCase(current, list)) return;
  IniWrite(section, u"Set", list, ini);
  IniWrite(section, u"Bits", QvFormatStringW(u"0x%x", dwFlags), ini);
  IniWrite(section, u"New", u"1", ini);
}

// ---- Macro lists --------------------------------------------------------------------------

DWORD ReadMacroIdList(HANDLE hPrinter, LPDWORD pIds, LPWSTR pText) {
  // pIds must hold kMaxMacroIds entries; pText is scratch space whose content is overwritten for
  // each key.
  if (pIds == nullptr || pText == nullptr) return 0;
  WCHAR path[MAX_PATH];
  GetReadbackIniPath(hPrinter, path);
  DWORD count = 0;
  for (int key = 0;; ++key) {
    pText[0] = 0;
    GetPrivateProfileStringW(kMacroSection, QvFormatStringW(u"IDLIST%d", key).c_str(), u"", pText, kMacroTextChars,
                             path);
    // Keys are read from IDLIST0 upwards until one is missing or empty, so a gap hides everything
    // after it.
    if (pText[0] == 0) break;
    DWORD id = 0;
    bool inNumber = false;
    // The loop also visits the terminator, which is what stores the last number: "12,7" yields 12
    // at the comma and 7 at the end. Doubled commas add nothing, and "12 ,7" stops after 12.
    for (LPCWSTR c = pText;; ++c) {
      const bool digit = *c >= u'0' && *c <= u'9';
      if (digit) {
        id = id * 10 + DWORD(*c - u'0');
        inNumber = true;
        continue;
      }
      if (inNumber) {
        if (count < kMaxMacroIds) pIds[count++] = id;
        id = 0;
        inNumber = false;
      }
      if (*c != u',') break;  // any other character (and the end) ends the value
    }
    if (count >= kMaxMacroIds) break;
  }
  return count;
}

// Returns 0 without writing when the ID is already listed or there is no room. pIds needs capacity
// kMaxMacroIds, not just cIds, because the new ID is appended in place; cIds is a copy, so the
// caller's count does not change.
BOOL UpdateMacroList(HANDLE hPrinter, LPDWORD pIds, LPWSTR, DWORD cIds, DWORD dwMacroId) {
  if (pIds == nullptr || cIds > kMaxMacroIds) return 0;
  if (std::find(pIds, pIds + cIds, dwMacroId) != pIds + cIds) return 0;
  if (cIds == kMaxMacroIds) return 0;  // the list is full
  pIds[cIds++] = dwMacroId;
  std::sort(pIds, pIds + cIds);
  WCHAR path[MAX_PATH];
  GetReadbackIniPath(hPrinter, path);
  int key = 0;
  // Ten IDs go into each key: 23 IDs fill IDLIST0 and IDLIST1 and leave three in IDLIST2.
  for (DWORD i = 0; i < cIds; i += 10, ++key) {
    std::u16string value;
    for (DWORD j = i; j < cIds && j < i + 10; ++j) {
      if (j != i) value += u",";
      value += QvFormatStringW(u"%d", int(pIds[j]));
    }
    WritePrivateProfileStringW(kMacroSection, QvFormatStringW(u"IDLIST%d", key).c_str(), value.c_str(), path);
  }
  // Deletes the key after the last one written, so that ReadMacroIdList stops there instead of
  // picking up leftover IDs.
  WritePrivateProfileStringW(kMacroSection, QvFormatStringW(u"IDLIST%d", key).c_str(), nullptr, path);
  return 1;
}

BOOL PrepareMacroConfig(HANDLE hPrinter, const PRIVDEVMODE* pPriv) {
  if (pPriv == nullptr) return 0;
  std::vector<DWORD> ids(kMaxMacroIds, 0);
  std::vector<WCHAR> text(kMacroTextChars, 0);
  const DWORD count = ReadMacroIdList(hPrinter, ids.data(), text.data());
  // The result is ignored on purpose of the return contract: an ID already listed still counts as
  // prepared, and only a null pPriv fails.
  UpdateMacroList(hPrinter, ids.data(), text.data(), count, pPriv->MacroId & 0xFFFF);
  return 1;
}

void WriteMacroConfig(HANDLE hPrinter, const PRIVDEVMODE* pPriv) {
  if (pPriv == nullptr || !PrepareMacroConfig(hPrinter, pPriv)) return;
  WCHAR path[MAX_PATH];
  GetReadbackIniPath(hPrinter, path);
  if (pPriv->MacroFlags & 0x2) {
    // The zeroed array supplies the terminator after the raw copy, so MacroName has to stay
    // shorter than 25 characters.
    WCHAR name[25] = {};
    std::memcpy(name, pPriv->MacroName, sizeof pPriv->MacroName);
    WritePrivateProfileStringW(kMacroConfig, QvFormatStringW(u"%d", int(pPriv->MacroId)).c_str(), name, path);
  }
  // A null value deletes the entry: for macro 7 the name is stored under "7", while "B7" is
  // removed.
  if (pPriv->DeviceFunctionFlags & 0x4000)
    WritePrivateProfileStringW(kMacroConfig, QvFormatStringW(u"B%d", int(pPriv->MacroId)).c_str(), nullptr, path);
}
