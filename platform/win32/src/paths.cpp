// The system root: mapping Windows paths to real paths, the current
// directory and the special folders.
#include "paths.h"

#include <dirent.h>
#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <mutex>

#include "internal.h"
#include "win32/files.h"
#include "win32/settings.h"
#include "win32/strings.h"
#include "win32/system.h"

namespace {

// Turns Windows path text into a normalised WinPath, and that into a real path below the folder
// named by QV_ROOT, where drive C: is the subfolder "c" and UNC shares sit under "unc". ParsePath
// comes first; ToLinux or EnsureFolder then works on its result, and the exported directory
// functions build on these. Shared state is the current directory, guarded by g_cwdLock, and the
// last prepared root, guarded by g_prepareLock. QvSystemRoot also fills an existing root with its
// standard folders, so QvCreateSystemRoot must inspect the folder before calling it.
std::mutex g_cwdLock;
// A Windows path, never a real one. SetCurrentDirectoryW stores it without a trailing separator,
// except for a drive's root such as "C:\".
std::u16string g_cwd = u"C:\\";

bool IsSeparator(char16_t c) { return c == u'\\' || c == u'/'; }

// lstat does not follow the last link, so a symbolic link whose target is missing still counts as
// an existing entry.
bool Exists(const std::string& p) {
  struct stat st;
  return lstat(p.c_str(), &st) == 0;
}

// Root folders that a fresh system root gets. A root folder that does not
// exist is left alone: nothing is created at a path that names no folder.
std::recursive_mutex g_prepareLock;  // preparing uses the root again
std::string g_prepared;

// Runs on each QvSystemRoot call but does its work only when the root differs from the last one
// prepared. A root that is not yet a folder is not remembered, so a later call tries again once it
// exists.
void PrepareRoot(const std::string& root) {
  std::lock_guard<std::recursive_mutex> guard(g_prepareLock);
  if (g_prepared == root) return;
  struct stat st;
  if (stat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
  // Must be set before the loop: EnsureFolder calls QvSystemRoot, which comes back here on the
  // same thread. The recursive lock lets it in and this value makes it return at once; set later,
  // the calls would nest without end.
  g_prepared = root;
  for (const char16_t* folder : {u"C:\\Windows\\System32\\spool\\drivers\\W32X86\\3", u"C:\\Windows\\Temp",
                                 u"C:\\Windows\\System32\\spool\\PRINTERS", u"C:\\ProgramData", u"C:\\Program Files",
                                 u"C:\\Users\\Public"})
    qv::EnsureFolder(folder);
}

// Both sides are put in upper case, so FolderMode treats "USERS" and "Users" as the same folder.
bool EqualName(const std::u16string& a, const char16_t* b) { return QvUpper(a) == QvUpper(b); }

}  // namespace

// Stores the code as the last error as well as returning it, so callers can write "return
// QvErrorFromErrno(errno), false". Pass errno before another call can change it. An errno of 0
// sets ERROR_SUCCESS, and a value not listed becomes ERROR_GEN_FAILURE.
DWORD QvErrorFromErrno(int e) {
  DWORD error;
  switch (e) {
    case 0: error = ERROR_SUCCESS; break;
    case ENOENT: error = ERROR_FILE_NOT_FOUND; break;
    case ENOTDIR: error = ERROR_PATH_NOT_FOUND; break;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EROFS: error = ERROR_ACCESS_DENIED; break;
    case EEXIST: error = ERROR_ALREADY_EXISTS; break;
    case ENOTEMPTY: error = ERROR_DIR_NOT_EMPTY; break;
    case ENOSPC:
    case EDQUOT: error = ERROR_DISK_FULL; break;
    case EFBIG: error = ERROR_FILE_TOO_LARGE; break;
    case EIO: error = ERROR_IO_DEVICE; break;
    case ELOOP: error = ERROR_CANT_RESOLVE_FILENAME; break;
    case EMFILE:
    case ENFILE: error = ERROR_TOO_MANY_OPEN_FILES; break;
    case ENAMETOOLONG: error = ERROR_FILENAME_EXCED_RANGE; break;
    case EXDEV: error = ERROR_NOT_SAME_DEVICE; break;
    case EINVAL: error = ERROR_INVALID_PARAMETER; break;
    case ENOMEM: error = ERROR_NOT_ENOUGH_MEMORY; break;
    case EBADF: error = ERROR_INVALID_HANDLE; break;
    case EBUSY: error = ERROR_BUSY; break;
    case EWOULDBLOCK: error = ERROR_LOCK_VIOLATION; break;
    case EPIPE: error = ERROR_BROKEN_PIPE; break;
    default: error = ERROR_GEN_FAILURE; break;
  }
  SetLastError(error);
  return error;
}

// Trailing slashes are cut so that "/srv/q/" and "/srv/q" count as one root in PrepareRoot and in
// prefix comparisons; a lone "/" stays. An empty result means no root is set, and callers turn
// that into their own error.
std::string QvSystemRoot() {
  std::string root = QvGetSetting("QV_ROOT");
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  if (!root.empty()) PrepareRoot(root);
  return root;
}

// Needs both marks: a regular file registry.db and a folder "c". A root whose folders were made
// but whose registry was not does not pass yet, which is why QvCreateSystemRoot also accepts such
// a half-made folder.
bool QvIsSystemRoot(const std::string& folder) {
  struct stat db, drive;
  return !folder.empty() && stat((folder + "/registry.db").c_str(), &db) == 0 && S_ISREG(db.st_mode) &&
         stat((folder + "/c").c_str(), &drive) == 0 && S_ISDIR(drive.st_mode);
}

// Reads the setting itself instead of calling QvSystemRoot, because that call would create folders
// in an existing directory before its contents are checked. A folder that already is a system root
// skips the check and goes straight to the preparing and registry steps.
bool QvCreateSystemRoot() {
  std::string root = QvGetSetting("QV_ROOT");
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  if (root.empty()) return qv::Fail(ERROR_PATH_NOT_FOUND, false);
  struct stat st;
  if (stat(root.c_str(), &st) == 0) {
    if (!S_ISDIR(st.st_mode)) return qv::Fail(ERROR_DIRECTORY, false);
    if (!QvIsSystemRoot(root)) {
      DIR* dir = opendir(root.c_str());
      // The comma expression records the error first and then yields false as the result.
      if (!dir) return QvErrorFromErrno(errno), false;
      // Empty, or holding only what a root holds (a root's folders are made
      // on first use, before its registry is).
      bool empty = true;
      // Names that preparing, locking or the registry may have left behind. One entry outside this
      // list makes the folder count as foreign, and it is refused with ERROR_DIR_NOT_EMPTY.
      static const char* const kOwn[] = {".", "..", "c", "unc", ".locks", "registry.db", "registry.db-wal",
                                         "registry.db-shm", "registry.db-journal", "registry.gen"};
      while (dirent* e = readdir(dir)) {
        bool own = false;
        for (const char* name : kOwn) own = own || std::strcmp(e->d_name, name) == 0;
        if (!own) empty = false;
      }
      closedir(dir);
      if (!empty) return qv::Fail(ERROR_DIR_NOT_EMPTY, false);
    }
  } else if (errno != ENOENT) {
    return QvErrorFromErrno(errno), false;
  } else {
    // The folder and its missing parents.
    for (size_t pos = root.find('/', 1);; pos = root.find('/', pos + 1)) {
      // For "/srv/q/r" the passes make "/srv", "/srv/q" and then, with pos at npos, the whole
      // "/srv/q/r". The search starts at index 1 so that the leading slash does not give an empty
      // name.
      std::string partial = root.substr(0, pos);
      // EEXIST is expected for the parents that are already there, and it also covers another
      // process making the same folder meanwhile.
      if (mkdir(partial.c_str(), 0755) != 0 && errno != EEXIST) return QvErrorFromErrno(errno), false;
      if (pos == std::string::npos) break;
    }
    // mkdir's mode is narrowed by the umask; this sets the root itself to 0755 regardless. Its
    // parents keep what mkdir gave them.
    chmod(root.c_str(), 0755);
  }
  // Called for its side effect: PrepareRoot makes the standard folders. It reports no failure, so
  // the drive folder is looked for afterwards.
  QvSystemRoot();
  struct stat drive;
  if (stat((root + "/c").c_str(), &drive) != 0) return qv::Fail(ERROR_CANTWRITE, false);
  return qv::CreateRegistry();
}

namespace qv {

// The inverse of ParsePath for a normalised path. {'C', {"a", "b"}} gives "C:\a\b", no parts give
// "C:\", and drive 0 with {"srv", "share"} gives "\\srv\share".
std::u16string WinPath::Text() const {
  std::u16string s;
  if (drive) {
    s = std::u16string(1, drive) + u":\\";
  } else {
    s = u"\\\\";
  }
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) s += u'\\';
    s += parts[i];
  }
  // Without parts the drive prefix already ends in a separator, so adding one would give "C:\\".
  if (trailingSeparator && !parts.empty()) s += u'\\';
  return s;
}

// Finds the drive and the remaining text, then splits that text into parts. The work is done in a
// local result, so `out` is left untouched on failure.
bool ParsePath(const char16_t* path, WinPath* out, bool allowWildcards) {
  if (!path || !*path) return Fail(ERROR_PATH_NOT_FOUND, false);
  std::u16string p = path;
  // Only the four-character prefix is dropped. What follows is parsed like other paths, so
  // "\\?\C:\a\..\b" still becomes "C:\b".
  if (p.rfind(u"\\\\?\\", 0) == 0 || p.rfind(u"\\\\.\\", 0) == 0) p = p.substr(4);
  WinPath result;
  std::u16string rest;
  auto letter = [](char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); };
  if (p.size() >= 2 && IsSeparator(p[0]) && IsSeparator(p[1])) {
    result.drive = 0;  // UNC
    rest = p.substr(2);
  } else if (p.size() >= 2 && letter(p[0]) && p[1] == u':') {
    result.drive = QvCharUpper(p[0]);
    rest = p.substr(2);
    if (rest.empty() || !IsSeparator(rest[0])) {
      // Drive-relative: against the current directory when it is on that drive.
      std::u16string cwd;
      {
        std::lock_guard<std::mutex> guard(g_cwdLock);
        cwd = g_cwd;
      }
      // With the current directory "C:\Work", "C:a.txt" becomes "\Work\a.txt". On a different
      // drive the text is taken from that drive's root, so "D:a.txt" gives "D:\a.txt".
      if (QvCharUpper(cwd[0]) == result.drive) rest = cwd.substr(2) + u"\\" + rest;
    }
  } else if (IsSeparator(p[0])) {
    std::lock_guard<std::mutex> guard(g_cwdLock);
    result.drive = g_cwd[0];
    rest = p;
  } else {
    std::u16string cwd;
    {
      std::lock_guard<std::mutex> guard(g_cwdLock);
      cwd = g_cwd;
    }
    // A plain relative path is parsed again behind the current directory. The lock is released
    // before this because the nested call may take it and std::mutex is not recursive. A doubled
    // separator after "C:\" does no harm, since empty parts are dropped.
    return ParsePath((cwd + u"\\" + p).c_str(), out, allowWildcards);
  }
  result.trailingSeparator = !rest.empty() && IsSeparator(rest.back());
  std::u16string part;
  // Ends the part collected so far: drops it, lets it remove its parent, or checks and stores it.
  // `last` is true only for text after the final separator, so "C:\a\*" can pass with wildcards
  // allowed but "C:\a\*\" cannot.
  auto flush = [&](bool last) -> bool {
    if (part.empty() || part == u".") {
      part.clear();
      return true;
    }
    if (part == u"..") {
      size_t keep = result.drive ? 0 : 2;  // a UNC path keeps server and share
      // Going above the top is ignored, not an error: "C:\..\..\a" is "C:\a". This also keeps a
      // path from climbing out of its drive folder once it is mapped to a real one.
      if (result.parts.size() > keep) result.parts.pop_back();
      part.clear();
      return true;
    }
    // Trailing dots and blanks are not part of a name.
    while (!part.empty() && (part.back() == u'.' || part.back() == u' ')) part.pop_back();
    // A name of only dots and blanks, such as "...", shrinks to nothing and is skipped.
    if (part.empty()) return true;
    for (char16_t c : part) {
      bool wildcard = c == u'*' || c == u'?';
      if (c < 32 || c == u'<' || c == u'>' || c == u':' || c == u'"' || c == u'|' ||
          (wildcard && !(allowWildcards && last)))
        return Fail(ERROR_INVALID_NAME, false);
    }
    result.parts.push_back(part);
    part.clear();
    return true;
  };
  for (size_t i = 0; i < rest.size(); ++i) {
    if (IsSeparator(rest[i])) {
      if (!flush(false)) return false;
    } else {
      part.push_back(rest[i]);
    }
  }
  if (!flush(true)) return false;
  // A UNC path needs at least a server and a share; "\\srv" alone is refused.
  if (!result.drive && result.parts.size() < 2) return Fail(ERROR_BAD_PATHNAME, false);
  *out = result;
  return true;
}

// Tries the exact spelling with one lstat before reading the folder. If several entries differ
// only in case and none is exact, the first one readdir returns wins, and that order is not fixed.
// A folder that cannot be opened gives the same empty result as a missing name.
std::string FindEntry(const std::string& folder, const std::u16string& name) {
  std::string exact = ToUtf8(name);
  if (Exists(folder + "/" + exact)) return exact;
  DIR* dir = opendir(folder.c_str());
  if (!dir) return {};
  std::u16string upper = UpperName(name);
  std::string found;
  while (dirent* e = readdir(dir)) {
    std::string entry = e->d_name;
    if (entry == "." || entry == "..") continue;
    if (UpperName(FromUtf8(entry)) == upper) {
      found = entry;
      break;
    }
  }
  closedir(dir);
  return found;
}

// With root "/q" and only "Windows" present on the drive, C:\windows\New\x becomes
// "/q/c/Windows/New/x" with an existingDepth of 1. A missing path is still a success; callers have
// to test whether the result exists.
bool ToLinux(const WinPath& path, std::string* linux, size_t* existingDepth) {
  std::string root = QvSystemRoot();
  if (root.empty()) return Fail(ERROR_PATH_NOT_FOUND, false);
  std::string current = root + "/";
  // Drive folders have lower-case names: 'C' - 'A' + 'a' is 'c'. The sum relies on WinPath::drive
  // being upper case.
  current += path.drive ? std::string(1, char(path.drive - u'A' + 'a')) : std::string("unc");
  // A path that exists exactly as spelled needs no lookup per component.
  std::string exact = current;
  for (const auto& part : path.parts) exact.append(1, '/').append(ToUtf8(part));
  if (!path.parts.empty() && Exists(exact)) {
    *linux = exact;
    if (existingDepth) *existingDepth = path.parts.size();
    return true;
  }
  bool existing = Exists(current);
  size_t depth = 0;
  for (const auto& part : path.parts) {
    std::string entry;
    // Once one part is missing, nothing below it can exist, so the folders are no longer searched.
    if (existing) entry = FindEntry(current, part);
    if (entry.empty()) {
      existing = false;
      entry = ToUtf8(part);
    } else {
      ++depth;
    }
    current += "/" + entry;
  }
  *linux = current;
  if (existingDepth) *existingDepth = depth;
  return true;
}

// Looks at the first `parts` parts only, so EnsureFolder can ask for the mode of each parent while
// passing the full path. `parts` must not exceed path.parts.size(); 0 stands for the drive folder.
mode_t FolderMode(const WinPath& path, size_t parts) {
  auto is = [&](size_t i, const char16_t* name) { return i < parts && EqualName(path.parts[i], name); };
  if (path.drive != u'C') return 0755;
  if (parts == 1 && is(0, u"Users")) return 01777;
  // The only case that gives 0700, and UsableProfile relies on that to recognise a user's own
  // folder. C:\Users\Public falls through to 0755.
  if (parts == 2 && is(0, u"Users") && !is(1, u"Public")) return 0700;
  if (parts == 2 && is(0, u"Windows") && is(1, u"Temp")) return 01777;
  if (parts == 4 && is(0, u"Windows") && is(1, u"System32") && is(2, u"spool") && is(3, u"PRINTERS")) return 01777;
  return 0755;
}

bool MakeFolder(const std::string& real, const WinPath& path, size_t parts) {
  if (mkdir(real.c_str(), 0700) != 0) {
    // Another thread or process may have made the folder since it was looked up, so this is a
    // success and its mode is not changed.
    if (errno == EEXIST) return true;
    QvErrorFromErrno(errno);
    return false;
  }
  // Made private first and opened up after, whatever the umask.
  mode_t mode = FolderMode(path, parts);
  if (mode != 0700 && chmod(real.c_str(), mode) != 0) return QvErrorFromErrno(errno), false;
  return true;
}

// Applies the owner rule after MakeFolder, which accepts an existing folder whoever owns it. Paths
// other than C:\Users\<user> pass, as does a process running as root. lstat is used so that a
// symbolic link in the folder's place is judged as a link and refused.
bool UsableProfile(const std::string& real, const WinPath& path, size_t parts) {
  if (parts != 2 || FolderMode(path, 2) != 0700 || geteuid() == 0) return true;
  struct stat st;
  if (lstat(real.c_str(), &st) != 0) return true;
  if (S_ISDIR(st.st_mode) && st.st_uid == geteuid()) return true;
  return Fail(ERROR_ACCESS_DENIED, false);
}

// Walks down from the drive folder and makes each level before looking into it. The root must
// already be a folder; it is not created here. Levels made before a failure stay in place.
bool EnsureFolder(const WinPath& path) {
  std::string root = QvSystemRoot();
  if (root.empty()) return Fail(ERROR_PATH_NOT_FOUND, false);
  struct stat st;
  if (stat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return Fail(ERROR_PATH_NOT_FOUND, false);
  std::string current = root + "/" + (path.drive ? std::string(1, char(path.drive - u'A' + 'a')) : "unc");
  // A depth of 0 makes the drive folder itself, which has no entry in path.parts.
  if (!MakeFolder(current, path, 0)) return false;
  for (size_t i = 0; i < path.parts.size(); ++i) {
    std::string entry = FindEntry(current, path.parts[i]);
    // An existing entry keeps its own spelling, so asking for C:\WINDOWS\Logs reuses "Windows"
    // instead of making a second folder beside it.
    if (entry.empty()) entry = ToUtf8(path.parts[i]);
    current += "/" + entry;
    if (!MakeFolder(current, path, i + 1) || !UsableProfile(current, path, i + 1)) return false;
  }
  return true;
}

bool EnsureFolder(const std::u16string& windowsPath) {
  WinPath p;
  return ParsePath(windowsPath.c_str(), &p) && EnsureFolder(p);
}

}  // namespace qv

bool QvWindowsToLinuxPath(LPCWSTR windowsPath, std::string* linuxPath) {
  qv::WinPath p;
  return qv::ParsePath(windowsPath, &p) && qv::ToLinux(p, linuxPath);
}

std::string QvWindowsToLinuxPath(const std::u16string& windowsPath) {
  std::string out;
  return QvWindowsToLinuxPath(windowsPath.c_str(), &out) ? out : std::string();
}

// Works for drive paths only. With root "/q", "/q/c/Windows/Temp" gives "C:\Windows\Temp"; a path
// outside the root or under "unc" gives an empty string.
std::u16string QvLinuxToWindowsPath(const std::string& linuxPath) {
  std::string root = QvSystemRoot();
  if (root.empty() || linuxPath.empty()) return {};
  auto convert = [&](const std::string& rootPath, const std::string& p) -> std::u16string {
    // The slash check after the prefix keeps "/qx/c" from matching root "/q". The size check
    // guarantees at least one character for the drive letter.
    if (p.size() < rootPath.size() + 2 || p.compare(0, rootPath.size(), rootPath) != 0 || p[rootPath.size()] != '/')
      return {};
    std::string rest = p.substr(rootPath.size() + 1);
    char d = rest[0];
    // The drive folder must be a single letter from a to z, followed by a slash or by the end.
    if (d < 'a' || d > 'z' || (rest.size() > 1 && rest[1] != '/')) return {};
    std::u16string out(1, char16_t(d - 'a' + 'A'));
    out += u":\\";
    std::u16string tail = qv::FromUtf8(rest.size() > 2 ? rest.substr(2) : "");
    for (auto& c : tail)
      if (c == u'/') c = u'\\';
    while (!tail.empty() && tail.back() == u'\\') tail.pop_back();
    return out + tail;
  };
  // The path as spelled is tried first, so that links inside the root keep their names. Only if
  // that fails are both sides resolved, which covers a root or a path reached through a symbolic
  // link.
  std::u16string direct = convert(root, linuxPath);
  if (!direct.empty()) return direct;
  char* realRoot = realpath(root.c_str(), nullptr);
  std::string rr = realRoot ? realRoot : root;
  free(realRoot);
  // realpath fails for a path that does not exist; the given spelling is then compared with the
  // resolved root.
  std::string rp = linuxPath;
  if (char* r = realpath(linuxPath.c_str(), nullptr)) {
    rp = r;
    free(r);
  }
  return convert(rr, rp);
}

bool QvFullWindowsPath(LPCWSTR path, std::u16string* full) {
  qv::WinPath p;
  if (!qv::ParsePath(path, &p)) return false;
  *full = p.Text();
  return true;
}

// Makes the subfolder "3" along with its parents but returns the folder above it.
std::u16string QvPrinterDriverDirectory() {
  const std::u16string dir = u"C:\\Windows\\System32\\spool\\drivers\\W32X86";
  qv::EnsureFolder(dir + u"\\3");
  return dir;
}

extern "C" {

DWORD WINAPI GetFullPathNameW(LPCWSTR fileName, DWORD bufferLength, LPWSTR buffer, LPWSTR* filePart) {
  qv::WinPath p;
  if (!qv::ParsePath(fileName, &p, true)) return 0;
  std::u16string text = p.Text();
  DWORD n = qv::CopyOut(text, buffer, bufferLength);
  if (filePart) {
    *filePart = nullptr;
    // For "C:\a\b.txt" the text has 10 characters and the last part 5, so the pointer is buffer +
    // 5. It stays null for a drive's root, for a path ending in a separator, and when the returned
    // count is not the text's length.
    if (n == text.size() && !p.trailingSeparator && !p.parts.empty())
      *filePart = buffer + (text.size() - p.parts.back().size());
  }
  return n;
}

DWORD WINAPI GetCurrentDirectoryW(DWORD bufferLength, LPWSTR buffer) {
  std::lock_guard<std::mutex> guard(g_cwdLock);
  return qv::CopyOut(g_cwd, buffer, bufferLength);
}

// Checks the real folder but stores only the Windows path, with no chdir. The lock is taken last
// because ParsePath locks g_cwdLock itself for relative names.
BOOL WINAPI SetCurrentDirectoryW(LPCWSTR pathName) {
  qv::WinPath p;
  if (!qv::ParsePath(pathName, &p)) return FALSE;
  std::string real;
  if (!qv::ToLinux(p, &real)) return FALSE;
  struct stat st;
  if (stat(real.c_str(), &st) != 0) return qv::Fail(ERROR_FILE_NOT_FOUND, FALSE);
  if (!S_ISDIR(st.st_mode)) return qv::Fail(ERROR_DIRECTORY, FALSE);
  p.trailingSeparator = false;
  std::lock_guard<std::mutex> guard(g_cwdLock);
  g_cwd = p.Text();
  return TRUE;
}

// Creates the folder before handing out its name, so callers can use it at once. A failure to
// create it does not stop the path from being returned.
static UINT FolderOut(const std::u16string& path, LPWSTR buffer, UINT size) {
  qv::EnsureFolder(path);
  return qv::CopyOut(path, buffer, size);
}

UINT WINAPI GetWindowsDirectoryW(LPWSTR buffer, UINT size) { return FolderOut(u"C:\\Windows", buffer, size); }
UINT WINAPI GetSystemWindowsDirectoryW(LPWSTR buffer, UINT size) { return FolderOut(u"C:\\Windows", buffer, size); }
UINT WINAPI GetSystemDirectoryW(LPWSTR buffer, UINT size) {
  return FolderOut(u"C:\\Windows\\System32", buffer, size);
}

DWORD WINAPI GetTempPathW(DWORD bufferLength, LPWSTR buffer) {
  WCHAR temp[MAX_PATH];
  DWORD n = GetEnvironmentVariableW(u"TMP", temp, MAX_PATH);
  // A count of 0 means there is no usable value, and MAX_PATH or more means it did not fit; both
  // use the Windows temp folder.
  std::u16string path = (n > 0 && n < MAX_PATH) ? std::u16string(temp) : u"C:\\Windows\\Temp";
  std::u16string full;
  if (!QvFullWindowsPath(path.c_str(), &full)) full = u"C:\\Windows\\Temp";
  qv::EnsureFolder(full);
  // Callers append a file name directly, so the result has to end in a separator, which the TMP
  // value may lack.
  if (full.back() != u'\\') full += u'\\';
  return qv::CopyOut(full, buffer, bufferLength);
}

HRESULT WINAPI SHGetFolderPathW(HWND, int folder, HANDLE, DWORD, LPWSTR path) {
  if (!path) return E_INVALIDARG;
  std::u16string user = u"C:\\Users\\" + QvUserName();
  std::u16string result;
  // The flag bits are removed before the comparison, so an id combined with CSIDL_FLAG_CREATE
  // finds the same case. The folder is created below with or without that flag.
  switch (folder & ~CSIDL_FLAG_MASK) {
    case CSIDL_APPDATA: result = user + u"\\AppData\\Roaming"; break;
    case CSIDL_LOCAL_APPDATA: result = user + u"\\AppData\\Local"; break;
    case CSIDL_PROFILE: result = user; break;
    case CSIDL_PERSONAL: result = user + u"\\Documents"; break;
    case CSIDL_DESKTOPDIRECTORY: result = user + u"\\Desktop"; break;
    case CSIDL_PROGRAMS: result = user + u"\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs"; break;
    case CSIDL_STARTUP:
      result = user + u"\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs\\Startup";
      break;
    case CSIDL_COMMON_APPDATA: result = u"C:\\ProgramData"; break;
    case CSIDL_COMMON_PROGRAMS: result = u"C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs"; break;
    case CSIDL_COMMON_STARTUP: result = u"C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\Startup"; break;
    case CSIDL_COMMON_DOCUMENTS: result = u"C:\\Users\\Public\\Documents"; break;
    case CSIDL_WINDOWS: result = u"C:\\Windows"; break;
    case CSIDL_SYSTEM: result = u"C:\\Windows\\System32"; break;
    case CSIDL_FONTS: result = u"C:\\Windows\\Fonts"; break;
    case CSIDL_PROGRAM_FILES: result = u"C:\\Program Files"; break;
    case CSIDL_PROGRAM_FILES_COMMON: result = u"C:\\Program Files\\Common Files"; break;
    default: path[0] = 0; return E_INVALIDARG;
  }
  if (!qv::EnsureFolder(result)) {
    path[0] = 0;
    // EnsureFolder has set the last error, for example ERROR_ACCESS_DENIED when the profile folder
    // belongs to another account.
    return HRESULT_FROM_WIN32(GetLastError());
  }
  std::memcpy(path, result.c_str(), (result.size() + 1) * sizeof(WCHAR));
  return S_OK;
}

// The create argument is ignored, because SHGetFolderPathW creates the folder in either case.
BOOL WINAPI SHGetSpecialFolderPathW(HWND owner, LPWSTR path, int folder, BOOL) {
  return SUCCEEDED(SHGetFolderPathW(owner, folder, nullptr, 0, path)) ? TRUE : FALSE;
}

}  // extern "C"
