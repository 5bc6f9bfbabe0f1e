// The PC file layer on the host's file calls: open, read, write, seek,
// size, file status, folder listings and creation, the error mappings and
// the reports, and the program, current and KX folders.
#include "pfile.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "mem.h"
#include "skindevs.h"
#include "skinkit.h"
#include "win32/crt.h"
#include "win32/files.h"
#include "win32/memory.h"
#include "win32/modules.h"
#include "win32/system.h"

// Wraps host file calls so that callers get small result values and pfile codes instead of Win32
// ones. A failing host call has its error code read at once, passed to pfileReportError for the
// monitor, then mapped to a pfile code for the caller's error argument. Open files and folder
// listings are pool records: the open call creates them, the read or next calls use them, and the
// close call frees them. Program and KX folders are looked up once and kept in module buffers,
// while the current folder is asked for on each call.
struct PfileListing {
  WIN32_FIND_DATAA data;
  HANDLE find;
  bool pending;  // data holds the first entry, not yet returned
};

namespace {

const char kSource[] = "pfile";

// Holds only what pfileSetKXFolder accepted; pfileFindKXFolder does not consult it.
char kxFolderSetting[kPfilePathSize] = "";
// An empty string in this buffer or the next means not found yet. Only a successful lookup fills
// them, so a failed one is tried again on the next call, and a found folder is kept from then on.
char moduleFolder[kPfilePathSize] = "";
char kxFolder[kPfilePathSize] = "";

// A null handle becomes INVALID_HANDLE_VALUE, so nothing is read through a null pointer.
HANDLE hostOf(PfileHandle* handle) { return handle ? static_cast<HANDLE>(handle->host) : INVALID_HANDLE_VALUE; }

// Reports the host's last error at a line of this module and gives its code.
int32_t reportLast(int32_t line) {
  // The code must be read before anything else runs, because the calls made while reporting can
  // overwrite the host's last error.
  DWORD code = GetLastError();
  pfileReportError(code, line, kSource, 1);
  return pfileMapError(code);
}

// The strict comparison leaves room for the NUL: 255 characters fit, 256 do not. Null fails too,
// so callers that test with it answer a null path with PFILE_NAME_TOO_LONG.
bool fits(const char* text) { return text && std::strlen(text) < kPfilePathSize; }

void upperDrive(char* path) {
  if (path[0] && path[1] == ':' && path[0] >= 'a' && path[0] <= 'z') path[0] = static_cast<char>(path[0] - 'a' + 'A');
}

// Characters of the root part of an OS path: 3 for X:\, the length up to
// and including the backslash after the share for \\server\share\, 1 for a
// path that starts at the current drive's root, 0 for a relative path.
size_t rootLength(const char* path) {
  // Without a backslash after the colon, as in X:a.xps, the root is just the two characters X:.
  if (path[0] && path[1] == ':') return path[2] == '\\' ? 3 : 2;
  if (path[0] == '\\' && path[1] == '\\') {
    const char* server = path + 2;
    const char* slash = std::strchr(server, '\\');
    if (!slash || slash == server) return 0;
    const char* share = slash + 1;
    const char* end = std::strchr(share, '\\');
    if (end == share) return 0;
    // For \\srv\jobs\a.xps the backslash after the share is at index 10, giving 11. With nothing
    // after the share, as in \\srv\jobs, the whole path is root.
    return end ? static_cast<size_t>(end - path) + 1 : std::strlen(path);
  }
  return path[0] == '\\' ? 1 : 0;
}

// A candidate KX folder counts as found when a listing of it starts.
bool listable(const char* folder) {
  int32_t error = 0;
  // A candidate that cannot be listed takes the ordinary failure path of pfileFindFirst, so the
  // probe is also reported; at report level 1 a plain file or path not found stays silent.
  PfileListing* listing = pfileFindFirst(folder, &error);
  if (!listing) return false;
  pfileFindClose(listing, &error);
  return true;
}

}  // namespace

// ---- Errors --------------------------------------------------------------------------

int32_t pfileMapError(uint32_t code) {
  // Many host codes share one pfile code, so the original is lost here and has to be reported
  // before mapping. A code without a case, 0 included, becomes PFILE_FAILED; call this only after
  // a failure.
  switch (code) {
    case ERROR_INVALID_FUNCTION:
    case ERROR_INVALID_HANDLE:
    case ERROR_INVALID_ACCESS:
    case ERROR_INVALID_DATA:
    case ERROR_INVALID_PARAMETER: return PFILE_BAD_ARGUMENT;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_BAD_PATHNAME: return PFILE_NOT_FOUND;
    case ERROR_TOO_MANY_OPEN_FILES: return PFILE_TOO_MANY_FILES;
    case ERROR_ACCESS_DENIED:
    case ERROR_NETWORK_ACCESS_DENIED:
    case ERROR_CANNOT_MAKE: return PFILE_ACCESS_DENIED;
    case ERROR_NOT_ENOUGH_MEMORY: return PFILE_NO_MEMORY;
    case ERROR_CURRENT_DIRECTORY:
    case ERROR_SEEK_ON_DEVICE:
    case ERROR_DIR_NOT_EMPTY: return PFILE_NOT_POSSIBLE;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_DRIVE_LOCKED: return PFILE_LOCKED;
    case ERROR_NOT_SUPPORTED: return PFILE_UNSUPPORTED;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: return PFILE_EXISTS;
    case ERROR_DISK_FULL: return PFILE_DISK_FULL;
    case ERROR_INVALID_NAME: return PFILE_BAD_NAME;
    case ERROR_NEGATIVE_SEEK: return PFILE_OUT_OF_RANGE;
    default: return PFILE_FAILED;
  }
}

int32_t pfileMapErrno(int32_t error) {
  // Expects runtime library numbers, not Win32 codes: the two ranges overlap with different
  // meanings, so passing one to the other's mapper gives a wrong but plausible result.
  switch (error) {
    case CRT_EPERM:
    case CRT_EACCES:
    case CRT_EROFS: return PFILE_ACCESS_DENIED;
    case CRT_ENOENT: return PFILE_NOT_FOUND;
    case CRT_EIO: return PFILE_IO_ERROR;
    case CRT_EBADF:
    case CRT_EFAULT:
    case CRT_EINVAL: return PFILE_BAD_ARGUMENT;
    case CRT_EAGAIN:
    case CRT_EXDEV:
    case CRT_EISDIR:
    case CRT_EDEADLK:
    case CRT_ENOTEMPTY: return PFILE_NOT_POSSIBLE;
    case CRT_ENOMEM: return PFILE_NO_MEMORY;
    case CRT_EBUSY: return PFILE_LOCKED;
    case CRT_EEXIST: return PFILE_EXISTS;
    case CRT_ENOTDIR: return PFILE_NOT_DIRECTORY;
    case CRT_ENFILE:
    case CRT_EMFILE:
    case CRT_EMLINK:
    case CRT_ENOLCK: return PFILE_TOO_MANY_FILES;
    case CRT_ENOSPC: return PFILE_DISK_FULL;
    case CRT_ENAMETOOLONG: return PFILE_NAME_TOO_LONG;
    default: return PFILE_FAILED;
  }
}

int32_t pfileErrorToDeviceError(int32_t pfileError) {
  // Second mapping step, from pfile code to device code: ERROR_DISK_FULL becomes PFILE_DISK_FULL
  // and then DEVERR_LIMIT. Codes without a case, such as PFILE_BAD_ARGUMENT, PFILE_OUT_OF_RANGE
  // and PFILE_IO_ERROR, end as DEVERR_NOT_ALLOWED.
  switch (pfileError) {
    case PFILE_OK: return DEVERR_NONE;
    case 6:
    case PFILE_NAME_TOO_LONG:
    case PFILE_BAD_NAME:
    case PFILE_NOT_DIRECTORY:
    case PFILE_NOT_FOUND: return DEVERR_UNAVAILABLE;
    case PFILE_NOT_POSSIBLE:
    case PFILE_EXISTS:
    case PFILE_ACCESS_DENIED:
    case PFILE_LOCKED: return DEVERR_FAILED;
    case PFILE_INTERRUPTED: return DEVERR_INTERRUPTED;
    case PFILE_NO_MEMORY:
    case PFILE_DISK_FULL:
    case PFILE_TOO_MANY_FILES: return DEVERR_LIMIT;
    default: return DEVERR_NOT_ALLOWED;
  }
}

void pfileReportError(uint32_t code, int32_t line, const char* sourceFile, int32_t systemFlag) {
  int32_t level = getErrorReportLevel();
  if (level == 0 || code == 0 || (level == 1 && (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND)))
    return;
  const char* file = sourceFile ? sourceFile : "";
  size_t fileLength = std::strlen(file);
  char message[1024];
  std::memset(message, 0, sizeof message);
  if (systemFlag) {
    char* text = nullptr;
    // The host allocates the text, hence the LocalFree below. Inserts are ignored because no
    // arguments are passed for placeholders such as %1 in system messages.
    DWORD n = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                             nullptr, code, 0, reinterpret_cast<LPSTR>(&text), 0, nullptr);
    if (n != 0 && text) {
      // The 960 limit leaves 64 bytes for the fixed words, two numbers and the NUL. A longer
      // combination leaves the message empty, so nothing is reported rather than a cut line.
      if (std::strlen(text) + fileLength < 960)
        std::snprintf(message, sizeof message, "System Error(%d) at line %d of file %s: %s", static_cast<int>(code),
                      static_cast<int>(line), file, text);
      LocalFree(text);
    } else if (fileLength < 960) {
      // Used when the host has no text for the code: number, line and source name are still
      // reported.
      std::snprintf(message, sizeof message, "System Error(%d) at line %d of file %s.\n", static_cast<int>(code),
                    static_cast<int>(line), file);
    }
  } else if (fileLength < 960) {
    std::snprintf(message, sizeof message, "Socket Error(%d) at line %d of file %s.\n", static_cast<int>(code),
                  static_cast<int>(line), file);
  }
  // The length passed leaves out the NUL.
  if (message[0]) skinMonitor(static_cast<int32_t>(std::strlen(message)), message);
}

int32_t pfileReportLastError(int32_t* record) {
  int32_t code = reportLast(__LINE__);
  if (record) *record = code;
  return -1;
}

// ---- Files ------------------------------------------------------------------------------

PfileHandle* pfileOpen(int32_t flags, const char* osPath, int32_t* error) {
  DWORD access;
  // The first matching bit wins: read and write bits set together open for reading only. Both
  // directions need DEV_OPEN_READ_WRITE with the two lower bits clear.
  if (flags & DEV_OPEN_READ) access = GENERIC_READ;
  else if (flags & DEV_OPEN_WRITE) access = GENERIC_WRITE;
  else if (flags & DEV_OPEN_READ_WRITE) access = GENERIC_READ | GENERIC_WRITE;
  else return *error = PFILE_BAD_ARGUMENT, nullptr;
  if (flags & DEV_OPEN_APPEND) return *error = PFILE_ACCESS_DENIED, nullptr;
  if (!fits(osPath)) return *error = PFILE_NAME_TOO_LONG, nullptr;
  bool truncate = (flags & DEV_OPEN_TRUNCATE) != 0, create = (flags & DEV_OPEN_CREATE) != 0;
  // Truncate with create empties or makes the file; truncate alone needs an existing file, and the
  // host also demands write access for it. Create alone keeps existing content, and neither flag
  // opens only what is there.
  DWORD disposition = truncate ? (create ? CREATE_ALWAYS : TRUNCATE_EXISTING) : (create ? OPEN_ALWAYS : OPEN_EXISTING);
  HANDLE host = CreateFileA(osPath, access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, disposition,
                            FILE_FLAG_RANDOM_ACCESS, nullptr);
  if (host == INVALID_HANDLE_VALUE) {
    DWORD code = GetLastError();
    pfileReportError(code, __LINE__, kSource, 1);
    // Folders are made only after a failed open, and the open is repeated only if one was really
    // created. Otherwise the code of the first attempt stands and is the one mapped below.
    if (create && pfileCreateDirectories(osPath)) {
      host = CreateFileA(osPath, access, FILE_SHARE_READ, nullptr, disposition, FILE_FLAG_RANDOM_ACCESS, nullptr);
      if (host == INVALID_HANDLE_VALUE) {
        code = GetLastError();
        pfileReportError(code, __LINE__, kSource, 1);
      }
    }
    if (host == INVALID_HANDLE_VALUE) return *error = pfileMapError(code), nullptr;
  }
  auto* handle = static_cast<PfileHandle*>(memAlloc(sizeof(PfileHandle), 0, 0));
  if (!handle) {
    // Without this the host handle would leak, as the caller gets no record to close. The file
    // itself may already have been created or emptied by then.
    CloseHandle(host);
    return *error = PFILE_NO_MEMORY, nullptr;
  }
  handle->host = host;
  return handle;
}

int32_t pfileRead(PfileHandle* handle, void* buffer, int32_t length, int32_t* error) {
  if (!handle || length < 0) return *error = PFILE_BAD_ARGUMENT, -1;
  DWORD done = 0;
  if (!ReadFile(hostOf(handle), buffer, static_cast<DWORD>(length), &done, nullptr))
    return *error = reportLast(__LINE__), -1;
  // May be less than asked for near the end of the file; 0 at the end is a success, not an error.
  return static_cast<int32_t>(done);
}

int32_t pfileWrite(PfileHandle* handle, const void* buffer, int32_t length, int32_t* error) {
  if (!handle || length < 0) return *error = PFILE_BAD_ARGUMENT, -1;
  DWORD done = 0;
  if (!WriteFile(hostOf(handle), buffer, static_cast<DWORD>(length), &done, nullptr))
    return *error = reportLast(__LINE__), -1;
  // A count below the requested length comes back without an error code, so callers have to
  // compare it.
  return static_cast<int32_t>(done);
}

int32_t pfileClose(PfileHandle* handle, int32_t* error) {
  if (!handle) return *error = PFILE_BAD_ARGUMENT, -1;
  if (!CloseHandle(hostOf(handle))) return *error = reportLast(__LINE__), -1;
  // Freed only after the host has closed the file; after a return of 0 the handle must not be used
  // again.
  memFree(handle);
  return 0;
}

bool pfileSeek(Zr32x2* position, PfileHandle* handle, int32_t origin, int32_t* error) {
  if (!handle || !position) return *error = PFILE_BAD_ARGUMENT, false;
  if (origin < 0 || origin > 2) return *error = PFILE_BAD_ARGUMENT, false;
  int32_t distance = 0;
  // The position argument works both ways: it brings the signed distance to move and, on success,
  // receives the resulting absolute position.
  if (!Zr32x2ToInt32(position, &distance)) return *error = PFILE_OUT_OF_RANGE, false;
  HANDLE host = hostOf(handle);
  LARGE_INTEGER zero, before, after;
  zero.QuadPart = 0;
  // Moving by zero reads the current position, needed to go back if the target turns out to be too
  // far.
  if (!SetFilePointerEx(host, zero, &before, FILE_CURRENT)) return *error = reportLast(__LINE__), false;
  LARGE_INTEGER move;
  move.QuadPart = distance;
  // Indexed by origin: 0 start, 1 current position, 2 end. The range check above keeps the index
  // inside the table.
  static const DWORD methods[] = {FILE_BEGIN, FILE_CURRENT, FILE_END};
  if (!SetFilePointerEx(host, move, &after, methods[origin])) return *error = reportLast(__LINE__), false;
  // Only the result shows whether the limit is passed: from 2,000,000,000 a relative move of
  // 200,000,000 gives 2,200,000,000, above 2,147,483,647.
  if (after.QuadPart > INT32_MAX) {
    // A position past 2^31 - 1 would be cut: the file stays where it was.
    SetFilePointerEx(host, before, nullptr, FILE_BEGIN);
    return *error = PFILE_OUT_OF_RANGE, false;
  }
  position->low = static_cast<uint32_t>(after.QuadPart);
  position->high = 0;
  return true;
}

bool pfileBytes(Zr32x2* count, PfileHandle* handle, int32_t reason, int32_t* error) {
  if (!handle || !count) return *error = PFILE_BAD_ARGUMENT, false;
  HANDLE host = hostOf(handle);
  LARGE_INTEGER size;
  if (!GetFileSizeEx(host, &size)) return *error = reportLast(__LINE__), false;
  // Tested on the whole size before the reason is looked at, so a larger file is refused even when
  // few bytes remain after the position.
  if (size.QuadPart > INT32_MAX) return *error = PFILE_OUT_OF_RANGE, false;
  int64_t result = size.QuadPart;
  if (reason == 0) {
    LARGE_INTEGER zero, here;
    zero.QuadPart = 0;
    if (!SetFilePointerEx(host, zero, &here, FILE_CURRENT)) return *error = reportLast(__LINE__), false;
    result -= here.QuadPart;
    // The host allows a position beyond the end: size 1000 at position 1200 gives -200. The error
    // argument is left untouched, so a caller must set it beforehand to tell this case from a
    // failure.
    if (result < 0) return false;
  }
  count->low = static_cast<uint32_t>(result);
  count->high = 0;
  return true;
}

int32_t pfileStat(const char* osPath, KxFileStatus* status, int32_t* error) {
  if (!status) return *error = PFILE_BAD_ARGUMENT, -1;
  if (!fits(osPath)) return *error = PFILE_NAME_TOO_LONG, -1;
  crt::Stat32i64 st;
  if (crt::stat32i64(osPath, &st) != 0) {
    // Saved first, since the reporting calls may change errno. The report uses the host's code,
    // the returned error the runtime's.
    int32_t runtimeError = errno;
    pfileReportError(GetLastError(), __LINE__, kSource, 1);
    return *error = pfileMapErrno(runtimeError), -1;
  }
  if (st.st_size > INT32_MAX) return *error = PFILE_OUT_OF_RANGE, -1;
  status->size.low = static_cast<uint32_t>(st.st_size);
  status->size.high = 0;
  status->accessed = static_cast<uint32_t>(st.st_atime32);
  status->modified = static_cast<uint32_t>(st.st_mtime32);
  return 0;
}

// ---- Folders ----------------------------------------------------------------------------

PfileListing* pfileFindFirst(const char* osFolder, int32_t* error) {
  // The pattern adds up to two characters: 253 plus "\*" makes 255, which with the NUL just fills
  // the buffer.
  if (!osFolder || std::strlen(osFolder) >= 254) return *error = PFILE_NAME_TOO_LONG, nullptr;
  char pattern[kPfilePathSize];
  size_t n = std::strlen(osFolder);
  // An empty folder is the current one; a folder ending in a backslash takes
  // the wildcard straight after it.
  std::snprintf(pattern, sizeof pattern, "%s%s", osFolder, n == 0 || osFolder[n - 1] == '\\' ? "*" : "\\*");
  auto* listing = static_cast<PfileListing*>(memAlloc(sizeof(PfileListing), 1, 0));
  if (!listing) return *error = PFILE_NO_MEMORY, nullptr;
  listing->find = FindFirstFileA(pattern, &listing->data);
  if (listing->find == INVALID_HANDLE_VALUE) {
    *error = reportLast(__LINE__);
    memFree(listing);
    return nullptr;
  }
  // Opening the search already delivers an entry. The flag makes the first pfileFindNext use it
  // instead of stepping past it.
  listing->pending = true;
  return listing;
}

int32_t pfileFindNext(PfileListing* listing, char* name, bool* isFolder, int32_t* error) {
  if (!listing || !name) return *error = PFILE_BAD_ARGUMENT, 0;
  for (;;) {
    if (listing->pending) {
      listing->pending = false;
    } else if (!FindNextFileA(listing->find, &listing->data)) {
      DWORD code = GetLastError();
      // Running out of entries is the normal end; PFILE_OK is stored so that the caller can tell
      // this 0 from a failure.
      if (code == ERROR_NO_MORE_FILES) return *error = PFILE_OK, 0;
      pfileReportError(code, __LINE__, kSource, 1);
      return *error = pfileMapError(code), 0;
    }
    const char* entry = listing->data.cFileName;
    if (std::strcmp(entry, ".") == 0 || std::strcmp(entry, "..") == 0) continue;
    size_t length = strnlen(entry, MAX_PATH);
    // The host's name field is larger than the layer's buffers. An entry refused here is already
    // consumed, so a further call goes on with the one after it.
    if (length >= kPfilePathSize) return *error = PFILE_NAME_TOO_LONG, 0;
    std::memcpy(name, entry, length + 1);
    if (isFolder) *isFolder = (listing->data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    return 1;
  }
}

int32_t pfileFindClose(PfileListing* listing, int32_t* error) {
  if (!listing) return *error = PFILE_BAD_ARGUMENT, 0;
  bool closed = FindClose(listing->find);
  if (!closed) *error = reportLast(__LINE__);
  // Freed even when the host refuses to close the search, so the listing must not be closed a
  // second time.
  memFree(listing);
  return closed ? 1 : 0;
}

bool pfileCreateDirectories(const char* osPath) {
  if (!fits(osPath)) return false;
  char folder[kPfilePathSize];
  std::strcpy(folder, osPath);
  bool created = false;
  // The walk starts after the root part (X:\ or \\server\share\): the root
  // itself cannot be made, and asking for it would end the walk.
  for (size_t i = rootLength(folder); folder[i]; ++i) {
    if (folder[i] != '\\') continue;
    folder[i] = '\0';
    bool made = CreateDirectoryA(folder, nullptr);
    DWORD code = made ? 0 : GetLastError();
    folder[i] = '\\';
    if (made) {
      // A folder that already exists is no failure and the walk goes on, but it does not count as
      // created. When all of them exist the result is false, which keeps pfileOpen from a
      // pointless second attempt.
      created = true;
    } else if (code != ERROR_ALREADY_EXISTS) {
      pfileReportError(code, __LINE__, kSource, 1);
      return false;
    }
  }
  return created;
}

// ---- The three folders --------------------------------------------------------------------

bool pfileModuleFolder(char* out) {
  if (!moduleFolder[0]) {
    char path[kPfilePathSize];
    DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
    if (n == 0) return reportLast(__LINE__), false;
    if (n >= sizeof path) return false;  // cut by the host: longer than the layer's buffers
    char* slash = std::strrchr(path, '\\');
    if (!slash) return false;
    // Cuts off the program's file name but keeps the backslash, so that names can be appended
    // directly.
    slash[1] = '\0';
    upperDrive(path);
    std::strcpy(moduleFolder, path);
  }
  std::strcpy(out, moduleFolder);
  return true;
}

bool pfileCurrentFolder(char* out) {
  // With no buffer the host returns the size including the NUL: 8 for C:\jobs. The extra byte
  // allocated below makes room for the backslash added later.
  DWORD size = GetCurrentDirectoryA(0, nullptr);
  if (size == 0) return reportLast(__LINE__), false;
  auto* folder = static_cast<char*>(memAlloc(size + 1, 0, 1));
  DWORD n = GetCurrentDirectoryA(size + 1, folder);
  if (n == 0 || n > size) {
    if (n == 0) reportLast(__LINE__);
    memFree(folder);
    return false;
  }
  upperDrive(folder);
  if (folder[n - 1] != '\\') {
    folder[n++] = '\\';
    folder[n] = '\0';
  }
  bool ok = n < kPfilePathSize;
  if (ok) std::memcpy(out, folder, n + 1);
  memFree(folder);
  return ok;
}

bool pfileSetKXFolder(const char* folder) {
  if (!folder) return false;
  // The bounded scan stops after 256 characters, so overlong text shows up as 256 and is refused.
  // Everything is checked before the copy, which keeps the old setting on refusal.
  size_t n = strnlen(folder, sizeof kxFolderSetting);
  if (n == 0 || n > 255 || folder[n - 1] != '\\') return false;
  std::memcpy(kxFolderSetting, folder, n);
  kxFolderSetting[n] = '\0';
  return true;
}

// Points at the module's own buffer, so the text changes with the next accepted pfileSetKXFolder.
const char* pfileKXFolderSetting() { return kxFolderSetting; }

bool pfileFindKXFolder(char* out) {
  if (!kxFolder[0]) {
    char current[kPfilePathSize] = "", program[kPfilePathSize] = "";
    bool haveCurrent = pfileCurrentFolder(current);
    bool haveProgram = pfileModuleFolder(program);
    // Two levels above the program folder, but never above the first folder
    // below the drive root.
    char above[kPfilePathSize] = "";
    if (haveProgram) {
      std::strcpy(above, program);
      size_t root = rootLength(above), n = std::strlen(above);
      if (n > root && above[n - 1] == '\\') above[--n] = '\0';
      // A part starts at a character other than a backslash that stands at the root's end or after
      // a backslash; doubled backslashes therefore add no empty parts.
      auto startsPart = [&](size_t i) { return above[i] != '\\' && (i == root || above[i - 1] == '\\'); };
      size_t parts = 0;
      for (size_t i = root; i < n; ++i) parts += startsPart(i) ? 1 : 0;
      // Drops two parts but keeps at least one if there is any. C:\kx\bin\x64 has 3 parts and
      // keeps 1, giving C:\kx; C:\a\b also keeps 1, giving C:\a.
      size_t keep = parts >= 3 ? parts - 2 : (parts > 0 ? 1 : 0);
      if (keep == 0) {
        if (root > 0 && above[root - 1] == '\\') --root;
        above[root] = '\0';
      } else {
        for (size_t i = root, seen = 0; i < n; ++i) {
          if (!startsPart(i)) continue;
          // Reached at the first part to drop; cutting at the backslash before it leaves no
          // trailing one. With a single part the condition is never met and the path stays whole.
          if (seen++ == keep) {
            above[i - 1] = '\0';
            break;
          }
        }
      }
    }
    struct Candidate {
      bool usable;
      const char* base;
      const char* tail;
    } candidates[] = {
        {haveCurrent, current, "KX"},
        {haveCurrent, current, "..\\lib\\KX"},
        {haveCurrent, current, "..\\..\\lib\\KX"},
        {haveProgram, program, "KX"},
        {haveProgram, above, "\\all-all\\all\\KX"},
    };
    // Order is priority: the first folder that can be listed wins, those around the current folder
    // before those around the program.
    for (const Candidate& c : candidates) {
      if (!c.usable) continue;
      char folder[kPfilePathSize + 32];
      int n = std::snprintf(folder, sizeof folder, "%s%s", c.base, c.tail);
      // A backslash and a NUL still have to fit in 256 bytes, so 254 is the most this test lets
      // through; pfileFindFirst, called by listable, already refuses 254.
      if (n < 0 || n >= 255 || !listable(folder)) continue;
      std::memcpy(kxFolder, folder, static_cast<size_t>(n));
      kxFolder[n] = '\\';
      kxFolder[n + 1] = '\0';
      break;
    }
    if (!kxFolder[0]) return false;
  }
  std::strcpy(out, kxFolder);
  return true;
}
