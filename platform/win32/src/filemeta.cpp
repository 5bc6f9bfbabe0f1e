// What the file system cannot keep for a Windows file, kept beside it in
// extended attributes: the creation time, the version resource of a program
// and the access list. Also the rule that guards the printer-driver folder.
#include <errno.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <cstring>
#include <string>

#include "internal.h"
#include "paths.h"
#include "win32/clock.h"
#include "win32/files.h"
#include "win32/security.h"
#include "win32/strings.h"
#include "win32/system.h"
#include "win32/version.h"

namespace {

// Names of the extended attributes. Files already on disk carry them, so renaming one here would
// make the stored values unreachable.
const char kCreatedName[] = "user.qv.created";
const char kVersionName[] = "user.qv.version";
const char kFixedVersionName[] = "user.qv.fixedversion";
const char kSecurityName[] = "user.qv.security";

constexpr ULONGLONG kUnixEpoch = 116444736000000000ull;  // 1970-01-01 in FILETIME units

// Asks for the size first, then reads. If the value grows in between, the second call fails and so
// does the read; if it shrinks, the string is cut to what arrived. No last error is set, because
// callers treat a missing attribute as an ordinary case.
bool ReadAttribute(const std::string& path, const char* name, std::string* value) {
  ssize_t n = getxattr(path.c_str(), name, nullptr, 0);
  if (n < 0 || n > 65536) return false;
  value->assign(size_t(n), '\0');
  n = getxattr(path.c_str(), name, value->data(), value->size());
  if (n < 0) return false;
  value->resize(size_t(n));
  return true;
}

bool WriteAttribute(const std::string& path, const char* name, const std::string& value) {
  if (setxattr(path.c_str(), name, value.data(), value.size(), 0) == 0) return true;
  QvErrorFromErrno(errno);
  return false;
}

// An attribute that was not there counts as removed, so clearing twice succeeds. On a real failure
// errno is left for the caller to translate.
bool RemoveAttribute(const std::string& path, const char* name) {
  return removexattr(path.c_str(), name) == 0 || errno == ENODATA;
}

// An existing file's real path; false with the last error set.
bool ExistingFile(LPCWSTR name, qv::WinPath* win, std::string* real) {
  if (!name) return qv::Fail(ERROR_INVALID_PARAMETER, false);
  if (!qv::ParsePath(name, win)) return false;
  size_t depth = 0;
  if (!qv::ToLinux(*win, real, &depth)) return false;
  struct stat st;
  // depth counts the leading parts that were found. For C:\a\b\c a depth of 2 means that just the
  // last part is missing and gives ERROR_FILE_NOT_FOUND; a depth of 1 means a missing folder and
  // gives ERROR_PATH_NOT_FOUND.
  if (depth != win->parts.size() || stat(real->c_str(), &st) != 0)
    return qv::Fail(depth + 1 >= win->parts.size() ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND, false);
  return true;
}

struct timespec ToTimespec(const FILETIME& t) {
  ULONGLONG v = QvFileTimeToUInt64(t);
  struct timespec ts {};
  // Times up to 1970 become zero, since the unsigned subtraction below would wrap for them.
  if (v <= kUnixEpoch) return ts;
  v -= kUnixEpoch;
  ts.tv_sec = time_t(v / 10000000ull);
  // One FILETIME unit is 100 ns: a remainder of 5000000 units is 500000000 ns, half a second.
  ts.tv_nsec = long((v % 10000000ull) * 100);
  return ts;
}

// Times before 1970 also work: a negative tv_sec wraps as unsigned, and adding the epoch wraps it
// back. The last two digits of the nanoseconds are dropped.
FILETIME FromTimespec(const struct timespec& ts) {
  return QvUInt64ToFileTime(kUnixEpoch + ULONGLONG(ts.tv_sec) * 10000000ull + ULONGLONG(ts.tv_nsec) / 100);
}

// The version record: "llllcccc" in hex, a blank, the product version.
struct VersionRecord {
  WORD language = 0;
  WORD codePage = 0;
  std::u16string productVersion;
};

bool ReadProductVersion(const std::string& real, VersionRecord* v) {
  std::string text;
  // Ten characters are the eight hex digits, the blank and at least one character of version.
  if (!ReadAttribute(real, kVersionName, &text) || text.size() < 10 || text[8] != ' ') return false;
  const std::string hex = text.substr(0, 8);
  char* end = nullptr;
  unsigned long t = std::strtoul(hex.c_str(), &end, 16);
  if (!end || *end) return false;
  // "040904b0 1.2" gives language 0x0409, code page 0x04B0 and product version "1.2".
  v->language = WORD(t >> 16);
  v->codePage = WORD(t);
  v->productVersion = qv::FromUtf8(text.substr(9));
  return !v->productVersion.empty();
}

// The fixed versions: four hex words "fileMS fileLS productMS productLS".
bool ReadFixedVersion(const std::string& real, DWORD words[4]) {
  std::string text;
  if (!ReadAttribute(real, kFixedVersionName, &text) || text.size() > 64) return false;
  unsigned long v[4];
  char tail = 0;
  // The extra %c catches trailing text: "1 2 3 4x" fills five fields and is refused, as is a value
  // with fewer than four numbers. The numbers go to a local array first, so words stays untouched
  // on failure.
  if (std::sscanf(text.c_str(), "%lx %lx %lx %lx%c", &v[0], &v[1], &v[2], &v[3], &tail) != 4) return false;
  for (int i = 0; i < 4; ++i) words[i] = DWORD(v[i]);
  return true;
}

// The two halves come from separate attributes, and either may be missing. Test the flags before
// using a half.
struct FileVersion {
  VersionRecord strings;
  bool hasStrings = false;
  DWORD fixed[4] = {};
  bool hasFixed = false;
};

// Reads both halves before deciding, so that a file with just one of them still counts as having a
// version.
bool ReadVersion(const std::string& real, FileVersion* v) {
  v->hasStrings = ReadProductVersion(real, &v->strings);
  v->hasFixed = ReadFixedVersion(real, v->fixed);
  return v->hasStrings || v->hasFixed;
}

// The block GetFileVersionInfoW fills: a header, the translation entry and
// the product version with its terminator.
struct VersionBlock {
  // The block lives in the caller's buffer, and VerQueryValueW recognises it by this mark and the
  // size field.
  char magic[4];  // "QVVI"
  DWORD size;
  // language and codePage must stay next to each other in this order, since the translation query
  // hands out both as one 4-byte value.
  WORD language;
  WORD codePage;
  // Room for 63 units and a terminator, the same limit that QvSetFileProductVersion enforces.
  WCHAR productVersion[64];
  DWORD hasFixed;
  VS_FIXEDFILEINFO fixed;
};

}  // namespace

namespace qv {

// True means refused, with the last error set, so callers just return their failure value. The
// folder itself is covered as well as what lies below it, in any spelling of case;
// C:\WINDOWS\SYSTEM32\SPOOL alone has three parts and is not.
bool DriverFolderWriteRefused(const WinPath& path) {
  static const char16_t* const kFolder[] = {u"WINDOWS", u"SYSTEM32", u"SPOOL", u"DRIVERS"};
  if (path.drive != u'C' && path.drive != u'c') return false;
  if (path.parts.size() < 4) return false;
  for (int i = 0; i < 4; ++i)
    if (UpperName(path.parts[i]) != kFolder[i]) return false;
  if (QvHasAdministratorRights()) return false;
  return Fail(ERROR_ACCESS_DENIED, true);
}

FILETIME StoredCreationTime(const std::string& realPath, FILETIME fallback) {
  std::string text;
  // The value is a decimal number of at most 20 digits, the length of the largest 64-bit value. A
  // missing or malformed one gives the fallback, which callers take from the last write time.
  if (!ReadAttribute(realPath, kCreatedName, &text) || text.empty() || text.size() > 20) return fallback;
  char* end = nullptr;
  unsigned long long v = std::strtoull(text.c_str(), &end, 10);
  if (!end || *end) return fallback;
  return QvUInt64ToFileTime(v);
}

}  // namespace qv

extern "C" {

BOOL WINAPI GetFileTime(HANDLE file, LPFILETIME creation, LPFILETIME lastAccess, LPFILETIME lastWrite) {
  int fd = -1;
  std::string path;
  if (!qv::OpenFileOf(file, &fd, &path, nullptr)) return FALSE;
  struct stat st;
  if (fstat(fd, &st) != 0) return QvErrorFromErrno(errno), FALSE;
  // The creation time is stored by path, so a handle without one, such as a folder or a standard
  // stream, reports its last write time instead.
  if (creation) *creation = path.empty() ? FromTimespec(st.st_mtim) : qv::StoredCreationTime(path, FromTimespec(st.st_mtim));
  if (lastAccess) *lastAccess = FromTimespec(st.st_atim);
  if (lastWrite) *lastWrite = FromTimespec(st.st_mtim);
  return TRUE;
}

BOOL WINAPI SetFileTime(HANDLE file, const FILETIME* creation, const FILETIME* lastAccess, const FILETIME* lastWrite) {
  int fd = -1;
  std::string path;
  DWORD access = 0;
  if (!qv::OpenFileOf(file, &fd, &path, &access)) return FALSE;
  // Needs a handle opened for writing that also knows its path. CreateFileW gives folder handles
  // neither, so they are refused here.
  if (!(access & 2) || path.empty()) return qv::Fail(ERROR_ACCESS_DENIED, FALSE);
  if (lastAccess || lastWrite) {
    struct timespec times[2];
    // UTIME_OMIT makes futimens leave a time as it is; a time the caller passed replaces the whole
    // entry below.
    times[0].tv_nsec = times[1].tv_nsec = UTIME_OMIT;
    if (lastAccess) times[0] = ToTimespec(*lastAccess);
    if (lastWrite) times[1] = ToTimespec(*lastWrite);
    if (futimens(fd, times) != 0) return QvErrorFromErrno(errno), FALSE;
  }
  if (creation && !WriteAttribute(path, kCreatedName, std::to_string(QvFileTimeToUInt64(*creation)))) return FALSE;
  return TRUE;
}

// The size is the same for each file that has a version, because the block has a fixed layout.
DWORD WINAPI GetFileVersionInfoSizeW(LPCWSTR fileName, LPDWORD handle) {
  if (handle) *handle = 0;
  qv::WinPath win;
  std::string real;
  if (!ExistingFile(fileName, &win, &real)) return 0;
  FileVersion v;
  if (!ReadVersion(real, &v)) return qv::Fail(ERROR_RESOURCE_TYPE_NOT_FOUND, DWORD(0));
  return sizeof(VersionBlock);
}

BOOL WINAPI GetFileVersionInfoW(LPCWSTR fileName, DWORD, DWORD length, LPVOID data) {
  if (!data) return qv::Fail(ERROR_INVALID_PARAMETER, FALSE);
  qv::WinPath win;
  std::string real;
  if (!ExistingFile(fileName, &win, &real)) return FALSE;
  FileVersion v;
  if (!ReadVersion(real, &v)) return qv::Fail(ERROR_RESOURCE_TYPE_NOT_FOUND, FALSE);
  if (length < sizeof(VersionBlock)) return qv::Fail(ERROR_INSUFFICIENT_BUFFER, FALSE);
  // Zeroing the block supplies the terminator after the copied product version and leaves hasFixed
  // at 0 when there are no fixed versions.
  VersionBlock b{};
  std::memcpy(b.magic, "QVVI", 4);
  b.size = sizeof b;
  b.language = v.hasStrings ? v.strings.language : WORD(0x0409);
  b.codePage = v.hasStrings ? v.strings.codePage : WORD(0x04B0);
  size_t n = std::min<size_t>(v.strings.productVersion.size(), 63);
  std::memcpy(b.productVersion, v.strings.productVersion.data(), n * sizeof(WCHAR));
  if (v.hasFixed) {
    b.hasFixed = 1;
    b.fixed.dwSignature = VS_FFI_SIGNATURE;
    b.fixed.dwStrucVersion = VS_FFI_STRUCVERSION;
    b.fixed.dwFileVersionMS = v.fixed[0];
    b.fixed.dwFileVersionLS = v.fixed[1];
    b.fixed.dwProductVersionMS = v.fixed[2];
    b.fixed.dwProductVersionLS = v.fixed[3];
    b.fixed.dwFileFlagsMask = 0x3F;
    b.fixed.dwFileOS = 0x00040004;  // VOS_NT_WINDOWS32
    b.fixed.dwFileType = 1;         // VFT_APP
  }
  std::memcpy(data, &b, sizeof b);
  return TRUE;
}

// The pointers returned lead into the caller's block, so they last as long as that buffer. Queries
// ignore case, because both sides are converted to upper case.
BOOL WINAPI VerQueryValueW(LPCVOID block, LPCWSTR subBlock, LPVOID* buffer, UINT* length) {
  if (!block || !subBlock || !buffer || !length) return FALSE;
  auto* b = static_cast<const VersionBlock*>(block);
  if (std::memcmp(b->magic, "QVVI", 4) != 0 || b->size != sizeof(VersionBlock)) return FALSE;
  std::u16string want = QvUpper(subBlock);
  if (want == u"\\") {
    if (!b->hasFixed) return FALSE;
    *buffer = const_cast<VS_FIXEDFILEINFO*>(&b->fixed);
    *length = sizeof(VS_FIXEDFILEINFO);
    return TRUE;
  }
  // A block without a product version answers just the "\\" query, which is handled above this
  // line.
  if (b->productVersion[0] == 0) return FALSE;
  if (want == u"\\VARFILEINFO\\TRANSLATION") {
    *buffer = const_cast<WORD*>(&b->language);
    *length = 4;
    return TRUE;
  }
  // The key must name the language and code page stored in the block: 0x0409 with 0x04B0 accepts
  // \StringFileInfo\040904b0\ProductVersion and no other pair.
  std::u16string product = QvUpper(QvFormatStringW(u"\\StringFileInfo\\%04x%04x\\ProductVersion", b->language,
                                                   b->codePage));
  if (want == product) {
    *buffer = const_cast<WCHAR*>(b->productVersion);
    *length = UINT(std::char_traits<char16_t>::length(b->productVersion) + 1);
    return TRUE;
  }
  return FALSE;
}

BOOL WINAPI SetFileSecurityW(LPCWSTR fileName, SECURITY_INFORMATION information, PSECURITY_DESCRIPTOR descriptor) {
  std::u16string given;
  if (!qv::DescriptorText(descriptor, &given)) return FALSE;
  qv::WinPath win;
  std::string real;
  if (!ExistingFile(fileName, &win, &real)) return FALSE;
  if (qv::DriverFolderWriteRefused(win)) return FALSE;
  std::string stored;
  // The result is ignored on purpose: without a stored list the merge starts from empty text.
  ReadAttribute(real, kSecurityName, &stored);
  std::u16string merged = qv::MergeSecurityText(qv::FromUtf8(stored), information, given);
  // Nothing left to keep means no attribute at all, rather than an empty one.
  if (merged.empty()) return RemoveAttribute(real, kSecurityName) ? TRUE : (QvErrorFromErrno(errno), FALSE);
  if (!WriteAttribute(real, kSecurityName, qv::ToUtf8(merged))) return FALSE;
  // A folder that every user may add to is shared like /tmp: each account
  // adds its own entries there.
  struct stat st;
  // The sticky bit in 01777 lets users add entries but not delete those of others. lstat keeps
  // links out, since chmod would follow one and change its target.
  if (qv::LetsEveryUserWrite(merged) && lstat(real.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) chmod(real.c_str(), 01777);
  return TRUE;
}

// Meant to be called twice: *needed is set before the buffer is checked, so the first call fails
// with the size to allocate. A file without stored security yields whatever the filter makes of
// empty text.
BOOL WINAPI GetFileSecurityW(LPCWSTR fileName, SECURITY_INFORMATION information, PSECURITY_DESCRIPTOR descriptor,
                             DWORD length, LPDWORD needed) {
  if (!needed) return qv::Fail(ERROR_INVALID_PARAMETER, FALSE);
  qv::WinPath win;
  std::string real;
  if (!ExistingFile(fileName, &win, &real)) return FALSE;
  std::string stored;
  ReadAttribute(real, kSecurityName, &stored);
  std::u16string text = qv::FilterSecurityText(qv::FromUtf8(stored), information);
  *needed = qv::WriteDescriptor(text, nullptr, 0);
  if (!descriptor || length < *needed) return qv::Fail(ERROR_INSUFFICIENT_BUFFER, FALSE);
  qv::WriteDescriptor(text, descriptor, length);
  return TRUE;
}

}  // extern "C"

BOOL QvSetFileProductVersion(LPCWSTR fileName, const std::u16string& version, WORD language, WORD codePage) {
  qv::WinPath win;
  std::string real;
  if (!ExistingFile(fileName, &win, &real)) return FALSE;
  // An empty version removes the record.
  if (version.empty()) return RemoveAttribute(real, kVersionName) ? TRUE : (QvErrorFromErrno(errno), FALSE);
  if (version.size() > 63) return qv::Fail(ERROR_INVALID_PARAMETER, FALSE);
  char head[16];
  // Writes the layout that ReadProductVersion expects, with the blank at index 8.
  std::snprintf(head, sizeof head, "%04x%04x ", language, codePage);
  return WriteAttribute(real, kVersionName, head + qv::ToUtf8(version)) ? TRUE : FALSE;
}

BOOL QvSetFileFixedVersion(LPCWSTR fileName, DWORD fileVersionMS, DWORD fileVersionLS, DWORD productVersionMS,
                           DWORD productVersionLS) {
  qv::WinPath win;
  std::string real;
  if (!ExistingFile(fileName, &win, &real)) return FALSE;
  // Four zeros stand for "no fixed version" and remove the attribute, so a version of all zeros
  // cannot be stored.
  if ((fileVersionMS | fileVersionLS | productVersionMS | productVersionLS) == 0)
    return RemoveAttribute(real, kFixedVersionName) ? TRUE : (QvErrorFromErrno(errno), FALSE);
  // Four numbers of up to eight digits, three blanks and the terminator take at most 36
  // characters, well below the 64 that ReadFixedVersion accepts.
  char text[48];
  std::snprintf(text, sizeof text, "%x %x %x %x", unsigned(fileVersionMS), unsigned(fileVersionLS),
                unsigned(productVersionMS), unsigned(productVersionLS));
  return WriteAttribute(real, kFixedVersionName, text) ? TRUE : FALSE;
}
