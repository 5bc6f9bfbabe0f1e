// Locale, identity, the Windows environment, version, random bytes and small
// helpers.
#include "win32/system.h"

#include <pwd.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <vector>
#include <map>
#include <mutex>
#include <string>

#include "internal.h"
#include "win32/files.h"
#include "win32/settings.h"
#include "win32/strings.h"

// Answers Win32 system calls on Linux from named settings, using fixed defaults or facts of the
// host where a setting is empty. Text results are converted to UTF-16 and copied out under the
// size rules of the particular call. Environment variables live in one in-process table behind a
// lock: Load fills it once from environ, and Lookup reads it and falls back to the values Derived
// works out from the settings. Random bytes come from the kernel, or from a seeded sequence whose
// state has a lock of its own because successive calls continue it.
extern char** environ;

namespace {

// An empty setting counts as not set, so none of these values can be blanked: QV_DECIMAL set to ""
// still gives ".".
std::u16string SettingW(const char* name, const char* fallback) {
  std::string v = QvGetSetting(name);
  return qv::FromUtf8(v.empty() ? fallback : v);
}

}  // namespace

// Without the settings, the identity follows the account the process runs
// as: root, and the account that owns the system root, administer it; root
// plays the machine's installing user "User"; every other account is the
// user of its login name (a name that cannot be a Windows user name gives
// "uid<number>").
bool QvIsAdministrator() {
  std::string v = QvGetSetting("QV_ADMIN");
  // A non-empty setting decides alone, before any account is looked at: "0" takes the rights away
  // even from root, which is how the access tests act as an ordinary user.
  if (!v.empty()) return QvGetSettingInt("QV_ADMIN", 1) != 0;
  if (geteuid() == 0) return true;
  struct stat st;
  std::string root = QvGetSetting("QV_ROOT");
  // With no root set, or when stat fails, the answer is false: ownership has to be shown, not
  // assumed.
  return !root.empty() && stat(root.c_str(), &st) == 0 && st.st_uid == geteuid();
}

std::u16string QvUserName() {
  std::string v = QvGetSetting("QV_USER");
  // A name from the setting is returned as it stands; the checks further down apply to account
  // names alone.
  if (!v.empty()) return qv::FromUtf8(v);
  uid_t uid = geteuid();
  if (uid == 0) return u"User";
  // The strings in entry point into this buffer, so the name is copied into a std::string while
  // the buffer still lives.
  std::vector<char> buffer(16384);
  struct passwd entry, *found = nullptr;
  std::string name;
  if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_name)
    name = found->pw_name;
  // The name also serves as a folder name under C:\Users, so "." and "..", control characters and
  // characters reserved in Windows paths rule it out. A failed account lookup leaves it empty and
  // ends the same way.
  bool usable = !name.empty() && name.size() <= 64 && name != "." && name != "..";
  for (char c : name)
    if (static_cast<unsigned char>(c) < 0x20 || std::strchr("\\/:*?\"<>|", c)) usable = false;
  // For uid 1001, both a missing account and a login name such as "lab\ann" give "uid1001".
  return qv::FromUtf8(usable ? name : "uid" + std::to_string(uid));
}

extern "C" {

LCID WINAPI GetUserDefaultLCID() { return LCID(QvGetSettingInt("QV_LCID", 1033)); }
LCID WINAPI GetSystemDefaultLCID() { return GetUserDefaultLCID(); }
// The language is the low 16 bits of the locale: the default 1033 is 0x0409 in both.
LANGID WINAPI GetUserDefaultLangID() { return LANGIDFROMLCID(GetUserDefaultLCID()); }
LANGID WINAPI GetSystemDefaultLangID() { return GetUserDefaultLangID(); }
LANGID WINAPI GetUserDefaultUILanguage() { return GetUserDefaultLangID(); }

// Picks the value as text first, then returns it either as a string or, with LOCALE_RETURN_NUMBER,
// as a binary DWORD. The locale argument is ignored, so every locale gets the same answers.
int WINAPI GetLocaleInfoW(LCID, LCTYPE type, LPWSTR data, int size) {
  bool number = (type & LOCALE_RETURN_NUMBER) != 0;
  // The flag bits have to go before the switch, which compares whole type values.
  type &= ~(LOCALE_NOUSEROVERRIDE | LOCALE_RETURN_NUMBER);
  std::u16string value;
  switch (type) {
    case LOCALE_ICOUNTRY:
    case LOCALE_IDEFAULTCOUNTRY: value = SettingW("QV_COUNTRY", "1"); break;
    case LOCALE_SDECIMAL: value = SettingW("QV_DECIMAL", "."); break;
    case LOCALE_STHOUSAND: value = SettingW("QV_THOUSAND", ","); break;
    case LOCALE_SLIST: value = SettingW("QV_LIST_SEPARATOR", ","); break;
    case LOCALE_IMEASURE: value = SettingW("QV_MEASURE", "1"); break;
    case LOCALE_IPAPERSIZE: value = SettingW("QV_PAPERSIZE", "1"); break;
    case LOCALE_IDEFAULTANSICODEPAGE: value = QvFormatStringW(u"%u", GetACP()); break;
    case LOCALE_IDEFAULTCODEPAGE: value = u"437"; break;
    case LOCALE_ILANGUAGE: value = QvFormatStringW(u"%04x", unsigned(GetUserDefaultLangID())); break;
    case LOCALE_SISO639LANGNAME: value = SettingW("QV_LANGNAME", "en"); break;
    case LOCALE_SISO3166CTRYNAME: value = SettingW("QV_COUNTRYNAME", "US"); break;
    case LOCALE_SENGLANGUAGE: value = SettingW("QV_LANGUAGE", "English"); break;
    case LOCALE_SENGCOUNTRY: value = SettingW("QV_COUNTRYNAMELONG", "United States"); break;
    default: return qv::Fail(ERROR_INVALID_FLAGS, 0);
  }
  if (number) {
    // Sizes count WCHARs, and a 4-byte DWORD fills two of them. A size of 0 only asks for the room
    // needed, so it is answered before data is checked.
    if (size == 0) return 2;
    if (!data || size < 2) return qv::Fail(ERROR_INSUFFICIENT_BUFFER, 0);
    DWORD n = 0;
    for (char16_t c : value) {
      // Text that is not all decimal digits has no numeric form: asking for LOCALE_SDECIMAL as a
      // number fails here on ".".
      if (c < u'0' || c > u'9') return qv::Fail(ERROR_INVALID_FLAGS, 0);
      n = n * 10 + DWORD(c - u'0');
    }
    std::memcpy(data, &n, sizeof n);
    return 2;
  }
  int needed = int(value.size() + 1);
  // The count includes the terminator, for the size query and for a successful copy alike: "en"
  // gives 3.
  if (size == 0) return needed;
  if (!data || size < needed) return qv::Fail(ERROR_INSUFFICIENT_BUFFER, 0);
  std::memcpy(data, value.c_str(), size_t(needed) * sizeof(WCHAR));
  return needed;
}

// On success as well as on a short buffer, *size receives the length with the terminator: "User"
// gives 5. GetComputerNameW counts differently on success.
BOOL WINAPI GetUserNameW(LPWSTR buffer, LPDWORD size) {
  if (!size) return qv::Fail(ERROR_INVALID_PARAMETER, FALSE);
  std::u16string name = QvThreadUserName();  // the impersonated user, if any
  DWORD needed = DWORD(name.size() + 1);
  if (!buffer || *size < needed) {
    *size = needed;
    return qv::Fail(ERROR_INSUFFICIENT_BUFFER, FALSE);
  }
  std::memcpy(buffer, name.c_str(), needed * sizeof(WCHAR));
  *size = needed;
  return TRUE;
}

BOOL WINAPI GetComputerNameW(LPWSTR buffer, LPDWORD size) {
  if (!size) return qv::Fail(ERROR_INVALID_PARAMETER, FALSE);
  std::u16string name = SettingW("QV_COMPUTER", "QVHOST");
  // Room for the terminator is required, hence <=. With "QVHOST" a size of 6 fails and reports 7,
  // while a size of 7 succeeds and reports 6, the length without the terminator.
  if (!buffer || *size <= name.size()) {
    *size = DWORD(name.size() + 1);
    return qv::Fail(ERROR_BUFFER_OVERFLOW, FALSE);
  }
  std::memcpy(buffer, name.c_str(), (name.size() + 1) * sizeof(WCHAR));
  *size = DWORD(name.size());
  return TRUE;
}

}  // extern "C"

// ---- the Windows environment ----
namespace {

struct Environment {
  // Guards all the other fields; hold it across Load and any access to the maps.
  std::mutex lock;
  bool loaded = false;
  // Keyed by the upper-case name; the value keeps the name as set.
  std::map<std::u16string, std::pair<std::u16string, std::u16string>> vars;
  // Without this mark, a deleted variable such as TEMP would come back through Derived at the next
  // Lookup.
  std::map<std::u16string, bool> removed;  // derived variables removed by the program
};

// The table is allocated once and never destroyed, so code that runs during static destruction can
// still use it.
Environment& Env() {
  static Environment* env = new Environment;
  return *env;
}

// Variables that follow the settings until the program sets them.
bool Derived(const std::u16string& upper, std::u16string* value) {
  // Gives an empty string when the folder cannot be resolved.
  auto folder = [](int csidl) {
    WCHAR path[MAX_PATH];
    return SUCCEEDED(SHGetFolderPathW(nullptr, csidl, nullptr, 0, path)) ? std::u16string(path) : std::u16string();
  };
  // The name must already be in upper case. Values are worked out at each call, so a changed
  // setting shows at once.
  if (upper == u"PATH") {
    std::string p = QvGetSetting("QV_PATH");
    *value = p.empty() ? u"C:\\Windows\\System32;C:\\Windows" : qv::FromUtf8(p);
  } else if (upper == u"SYSTEMROOT" || upper == u"WINDIR") {
    *value = u"C:\\Windows";
  } else if (upper == u"SYSTEMDRIVE") {
    *value = u"C:";
  } else if (upper == u"TEMP" || upper == u"TMP") {
    *value = folder(CSIDL_LOCAL_APPDATA) + u"\\Temp";
  } else if (upper == u"USERNAME") {
    *value = QvUserName();
  } else if (upper == u"COMPUTERNAME") {
    *value = SettingW("QV_COMPUTER", "QVHOST");
  } else if (upper == u"USERPROFILE") {
    *value = folder(CSIDL_PROFILE);
  } else if (upper == u"APPDATA") {
    *value = folder(CSIDL_APPDATA);
  } else if (upper == u"LOCALAPPDATA") {
    *value = folder(CSIDL_LOCAL_APPDATA);
  } else if (upper == u"PROGRAMDATA" || upper == u"ALLUSERSPROFILE") {
    *value = u"C:\\ProgramData";
  } else if (upper == u"PROGRAMFILES") {
    *value = u"C:\\Program Files";
  } else {
    // The value is left untouched for a name that is not derived; Load relies on the result alone.
    return false;
  }
  return true;
}

// The caller must hold the lock. The process environment is read once, so later changes made
// through setenv are not seen here.
void Load(Environment& env) {
  if (env.loaded) return;
  env.loaded = true;
  for (char** e = environ; e && *e; ++e) {
    std::string entry = *e;
    size_t eq = entry.find('=');
    // The name ends at the first "=", so "A=b=c" gives A the value "b=c". Entries with no "=" or
    // an empty name are skipped.
    if (eq == std::string::npos || eq == 0) continue;
    std::u16string name = qv::FromUtf8(entry.substr(0, eq)), upper = qv::UpperName(name), ignored;
    if (Derived(upper, &ignored)) continue;  // Linux PATH, TMP, ... are not the Windows ones
    // Names that differ only in case share one key, and the later entry wins.
    env.vars[upper] = {name, qv::FromUtf8(entry.substr(eq + 1))};
  }
}

// The order matters: a value set by the program or inherited comes first, then the mark of
// removal, and only then the derived value. The inner scope releases the lock before Derived runs.
bool Lookup(const std::u16string& name, std::u16string* value) {
  std::u16string upper = qv::UpperName(name);
  {
    Environment& env = Env();
    std::lock_guard<std::mutex> guard(env.lock);
    Load(env);
    auto it = env.vars.find(upper);
    if (it != env.vars.end()) {
      *value = it->second.second;
      return true;
    }
    if (env.removed.count(upper)) return false;
  }
  return Derived(upper, value);
}

}  // namespace

extern "C" {

DWORD WINAPI GetEnvironmentVariableW(LPCWSTR name, LPWSTR buffer, DWORD size) {
  if (!name) return qv::Fail(ERROR_INVALID_PARAMETER, DWORD(0));
  std::u16string value;
  if (!Lookup(name, &value)) return qv::Fail(ERROR_ENVVAR_NOT_FOUND, DWORD(0));
  // An empty value has length 0, which looks like failure; clearing the last error lets the caller
  // tell it from a variable that was not found.
  SetLastError(ERROR_SUCCESS);
  return qv::CopyOut(value, buffer, size);
}

BOOL WINAPI SetEnvironmentVariableW(LPCWSTR name, LPCWSTR value) {
  if (!name || !*name) return qv::Fail(ERROR_INVALID_PARAMETER, FALSE);
  // The search starts at the second character, so a name may begin with "=", as in "=C:". An empty
  // name was refused above, which keeps name + 1 inside the string.
  for (LPCWSTR p = name + 1; *p; ++p)
    if (*p == u'=') return qv::Fail(ERROR_INVALID_PARAMETER, FALSE);
  Environment& env = Env();
  std::lock_guard<std::mutex> guard(env.lock);
  Load(env);
  std::u16string upper = qv::UpperName(name);
  if (value) {
    // Setting a name again also lifts its removal mark, so the two maps never hold the same key.
    env.vars[upper] = {name, value};
    env.removed.erase(upper);
  } else {
    env.vars.erase(upper);
    // Marked whether or not the variable existed; deleting an unknown name still succeeds.
    env.removed[upper] = true;
  }
  return TRUE;
}

DWORD WINAPI GetEnvironmentVariableA(LPCSTR name, LPSTR buffer, DWORD size) {
  if (!name) return qv::Fail(ERROR_INVALID_PARAMETER, DWORD(0));
  std::u16string value;
  if (!Lookup(QvAnsiToUtf16(name), &value)) return qv::Fail(ERROR_ENVVAR_NOT_FOUND, DWORD(0));
  std::string narrow = QvUtf16ToAnsi(value);
  // For the value "abc", size 3 copies nothing and returns 4, the room needed with the terminator;
  // size 4 copies it and returns 3.
  if (!buffer || size <= narrow.size()) return DWORD(narrow.size() + 1);
  std::memcpy(buffer, narrow.c_str(), narrow.size() + 1);
  return DWORD(narrow.size());
}

BOOL WINAPI SetEnvironmentVariableA(LPCSTR name, LPCSTR value) {
  if (!name) return qv::Fail(ERROR_INVALID_PARAMETER, FALSE);
  std::u16string n = QvAnsiToUtf16(name), v = value ? QvAnsiToUtf16(value) : u"";
  // A null value must stay null here, since it means delete, while an empty string sets an empty
  // value.
  return SetEnvironmentVariableW(n.c_str(), value ? v.c_str() : nullptr);
}

DWORD WINAPI ExpandEnvironmentStringsW(LPCWSTR source, LPWSTR destination, DWORD size) {
  if (!source) return qv::Fail(ERROR_INVALID_PARAMETER, DWORD(0));
  std::u16string in = source, out;
  size_t i = 0;
  // Inserted values are not scanned again, so a "%" inside one stays literal.
  while (i < in.size()) {
    if (in[i] == u'%') {
      size_t end = in.find(u'%', i + 1);
      std::u16string value;
      if (end != std::u16string::npos && end > i + 1 && Lookup(in.substr(i + 1, end - i - 1), &value)) {
        out += value;
        i = end + 1;
        continue;
      }
    }
    // An unmatched "%" is copied alone and the scan goes on right after it, so a closing "%" can
    // open the next name: "%NO%TEMP%" with NO unknown becomes "%NO" followed by the value of TEMP.
    out.push_back(in[i++]);
  }
  // The result counts the terminator. When it exceeds size, the destination is left as it was and
  // the caller can retry with that much room.
  DWORD needed = DWORD(out.size() + 1);
  if (destination && size >= needed) std::memcpy(destination, out.c_str(), needed * sizeof(WCHAR));
  return needed;
}

// ---- version ----
static void Version(DWORD* major, DWORD* minor, DWORD* build) {
  std::string v = QvGetSetting("QV_OS_VERSION");
  unsigned a = 6, b = 1, c = 7601;
  if (!v.empty()) {
    unsigned x = 0, y = 0, z = 0;
    int n = std::sscanf(v.c_str(), "%u.%u.%u", &x, &y, &z);
    // Parts left out become 0, not the defaults: "10" gives 10.0.0. Text that does not start with
    // a number keeps 6.1.7601.
    if (n >= 1) a = x, b = n >= 2 ? y : 0, c = n >= 3 ? z : 0;
  }
  *major = a, *minor = b, *build = c;
}

BOOL WINAPI GetVersionExW(LPOSVERSIONINFOW info) {
  if (!info || (info->dwOSVersionInfoSize != sizeof(OSVERSIONINFOW) &&
                info->dwOSVersionInfoSize != sizeof(OSVERSIONINFOEXW)))
    return qv::Fail(ERROR_INSUFFICIENT_BUFFER, FALSE);
  DWORD size = info->dwOSVersionInfoSize;
  // Clearing starts after the size field, which the caller filled in. The size also tells which of
  // the two structures was passed, and so how far writing may go.
  std::memset(reinterpret_cast<char*>(info) + sizeof(DWORD), 0, size - sizeof(DWORD));
  Version(&info->dwMajorVersion, &info->dwMinorVersion, &info->dwBuildNumber);
  info->dwPlatformId = VER_PLATFORM_WIN32_NT;
  if (size == sizeof(OSVERSIONINFOEXW)) reinterpret_cast<OSVERSIONINFOEXW*>(info)->wProductType = VER_NT_WORKSTATION;
  return TRUE;
}

BOOL WINAPI GetVersionExA(LPOSVERSIONINFOA info) {
  if (!info || info->dwOSVersionInfoSize != sizeof(OSVERSIONINFOA)) return qv::Fail(ERROR_INSUFFICIENT_BUFFER, FALSE);
  std::memset(reinterpret_cast<char*>(info) + sizeof(DWORD), 0, sizeof(OSVERSIONINFOA) - sizeof(DWORD));
  Version(&info->dwMajorVersion, &info->dwMinorVersion, &info->dwBuildNumber);
  info->dwPlatformId = VER_PLATFORM_WIN32_NT;
  return TRUE;
}

DWORD WINAPI GetVersion() {
  DWORD major, minor, build;
  Version(&major, &minor, &build);
  // The default 6.1.7601 packs to 0x1DB10106: major in the low byte, minor in the next, build in
  // the high word. The 15-bit mask keeps the top bit clear, as on Windows NT systems.
  return (major & 0xFF) | ((minor & 0xFF) << 8) | ((build & 0x7FFF) << 16);
}

void WINAPI GetSystemInfo(LPSYSTEM_INFO info) {
  if (!info) return;
  std::memset(info, 0, sizeof(*info));
  long cpus = sysconf(_SC_NPROCESSORS_ONLN);
  info->wProcessorArchitecture = 9;  // x64
  info->dwPageSize = DWORD(sysconf(_SC_PAGESIZE));
  info->lpMinimumApplicationAddress = reinterpret_cast<LPVOID>(0x10000);
  info->lpMaximumApplicationAddress = reinterpret_cast<LPVOID>(0x7FFFFFFEFFFFull);
  info->dwNumberOfProcessors = DWORD(cpus > 0 ? cpus : 1);
  // One bit for each processor: 4 give 0xF. From 64 on the shift would be as wide as the type,
  // which is undefined, so all bits are set directly.
  info->dwActiveProcessorMask = info->dwNumberOfProcessors >= 64 ? ~DWORD_PTR(0)
                                                                 : (DWORD_PTR(1) << info->dwNumberOfProcessors) - 1;
  info->dwProcessorType = 8664;
  info->dwAllocationGranularity = 65536;
  info->wProcessorLevel = 6;
}

void WINAPI GetNativeSystemInfo(LPSYSTEM_INFO info) { GetSystemInfo(info); }

// Multiplies in 64 bits, then divides magnitudes after adding half the divisor, so halves round
// away from zero: 5*1/2 gives (5+1)/2 = 3, and -5*1/2 gives -3. A zero divisor or a result outside
// int returns -1, which can also be a genuine result.
int WINAPI MulDiv(int number, int numerator, int denominator) {
  if (denominator == 0) return -1;
  long long product = static_cast<long long>(number) * numerator;
  long long half = (denominator < 0 ? -static_cast<long long>(denominator) : denominator) / 2;
  bool negative = (product < 0) != (denominator < 0);
  long long magnitude = (product < 0 ? -product : product) + half;
  long long result = magnitude / (denominator < 0 ? -static_cast<long long>(denominator) : denominator);
  if (negative) result = -result;
  if (result > INT32_MAX || result < INT32_MIN) return -1;
  return static_cast<int>(result);
}

void WINAPI OutputDebugStringW(LPCWSTR text) {
  if (text && QvGetSettingInt("QV_DEBUG_OUTPUT", 0) == 1) std::fputs(qv::ToUtf8(text).c_str(), stderr);
}

void WINAPI OutputDebugStringA(LPCSTR text) {
  if (text && QvGetSettingInt("QV_DEBUG_OUTPUT", 0) == 1) std::fputs(text, stderr);
}

}  // extern "C"

// ---- random bytes ----
namespace {
std::mutex g_randomLock;
std::string g_seedText;
uint64_t g_state = 0;

// Advances the state and returns a scrambled copy of it. The step is odd, so the state passes
// through all 2^64 values before repeating.
uint64_t SplitMix(uint64_t* s) {
  uint64_t z = (*s += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}
}  // namespace

void QvRandomBytes(void* buffer, size_t size) {
  unsigned char* out = static_cast<unsigned char*>(buffer);
  std::string seed = QvGetSetting("QV_RANDOM_SEED");
  if (seed.empty()) {
    while (size > 0) {
      // getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop
      // asks again for what is left.
      ssize_t n = getrandom(out, size, 0);
      if (n <= 0) continue;
      out += n;
      size -= size_t(n);
    }
    return;
  }
  std::lock_guard<std::mutex> guard(g_randomLock);
  // The sequence restarts only when the seed text changes; calls with the same seed go on where
  // the last one stopped.
  if (seed != g_seedText) {
    g_seedText = seed;
    g_state = 0x243F6A8885A308D3ull;
    for (unsigned char c : seed) g_state = (g_state ^ c) * 0x100000001B3ull;
  }
  while (size > 0) {
    uint64_t v = SplitMix(&g_state);
    // The unused rest of a value is dropped: 10 bytes consume two values, and the next call starts
    // with a third. Repeating a run therefore needs the same request sizes in the same order, not
    // just the same seed.
    size_t n = std::min(size, sizeof v);
    std::memcpy(out, &v, n);
    out += n;
    size -= n;
  }
}
