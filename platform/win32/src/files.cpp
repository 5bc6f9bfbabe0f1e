// File and folder functions over the system root.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <vector>

#include "internal.h"
#include "paths.h"
#include "win32/clock.h"
#include "win32/files.h"
#include "win32/kobject.h"
#include "win32/strings.h"
#include "win32/system.h"

namespace {

// Attributes beyond read-only live in an extended attribute where the file
// system has them.
const char kAttributeName[] = "user.qv.attributes";
// Read-only is left out because the owner's write bit of the file mode carries it. Values read
// from or written to the attribute are masked with this.
constexpr DWORD kStoredAttributes = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                                    FILE_ATTRIBUTE_TEMPORARY;

// Device and inode identify the file itself, so opens through different spellings or hard links
// meet in the same share list.
struct FileId {
  dev_t dev;
  ino_t ino;
  bool operator<(const FileId& o) const { return dev != o.dev ? dev < o.dev : ino < o.ino; }
};

// One open as the share checks see it. The table holds pointers to entries inside File objects, so
// an entry must be taken out before its File goes away.
struct OpenEntry {
  DWORD access;  // 1 read, 2 write
  DWORD share;
};

// Guards the table of open files and the lists in it; hold it across each lookup and change.
std::mutex g_shareLock;
std::map<FileId, std::vector<OpenEntry*>>& OpenFiles() {
  // Never freed, so a File destroyed late in process exit still finds the table.
  static auto* m = new std::map<FileId, std::vector<OpenEntry*>>;
  return *m;
}

DWORD AccessBits(DWORD access) {
  DWORD bits = 0;
  if (access & (GENERIC_READ | GENERIC_ALL | FILE_READ_DATA)) bits |= 1;
  if (access & (GENERIC_WRITE | GENERIC_ALL | FILE_WRITE_DATA | FILE_APPEND_DATA)) bits |= 2;
  return bits;
}

// Checks both directions: the new open must be allowed by the old one's share mode, and the old
// one's access by the new share mode. A reader that shares just reading blocks a later writer,
// even one that shares everything. An open with neither access bit does not clash.
bool Conflicts(const OpenEntry& a, const OpenEntry& b) {
  auto clash = [](const OpenEntry& x, const OpenEntry& y) {
    return ((x.access & 1) && !(y.share & FILE_SHARE_READ)) || ((x.access & 2) && !(y.share & FILE_SHARE_WRITE));
  };
  return clash(a, b) || clash(b, a);
}

class File : public QvKernelObject {
 public:
  ~File() override {
    if (registered_) {
      // The entry leaves the table before the descriptor is closed, and an emptied list is dropped
      // so that the table does not grow with each file ever opened.
      std::lock_guard<std::mutex> guard(g_shareLock);
      auto& list = OpenFiles()[id_];
      list.erase(std::remove(list.begin(), list.end(), &entry_), list.end());
      if (list.empty()) OpenFiles().erase(id_);
    }
    if (ownsFd_ && fd >= 0) close(fd);
    // Runs when the last reference to the object goes, after the descriptor is closed.
    if (deleteOnClose && !path.empty()) unlink(path.c_str());
  }
  // Registers the open for share checks; false on a conflict.
  bool Register(DWORD access, DWORD share) {
    struct stat st;
    // If the file cannot be identified, the open goes ahead without a share check.
    if (fstat(fd, &st) != 0) return true;
    id_ = FileId{st.st_dev, st.st_ino};
    entry_ = OpenEntry{AccessBits(access), share};
    std::lock_guard<std::mutex> guard(g_shareLock);
    auto& list = OpenFiles()[id_];
    for (OpenEntry* other : list)
      if (Conflicts(*other, entry_)) return false;
    list.push_back(&entry_);
    // Set just on success, so that after a conflict the destructor does not look for an entry that
    // was never added.
    registered_ = true;
    return true;
  }
  int fd = -1;
  DWORD access = 0;
  bool deleteOnClose = false;
  bool ownsFd_ = true;
  std::string path;

 private:
  FileId id_{};
  OpenEntry entry_{};
  bool registered_ = false;
};

// Whether a file may be deleted or renamed: every open of it shares delete.
bool DeleteAllowed(const struct stat& st) {
  std::lock_guard<std::mutex> guard(g_shareLock);
  // The table belongs to this process, so opens made by other processes are not seen here. A file
  // with no registered open may be deleted.
  auto it = OpenFiles().find(FileId{st.st_dev, st.st_ino});
  if (it == OpenFiles().end()) return true;
  for (OpenEntry* e : it->second)
    if (!(e->share & FILE_SHARE_DELETE)) return false;
  return true;
}

// Returns DWORD(-1) when nothing is stored, which differs from a stored 0: the first lets
// AttributesOf supply the archive bit, the second means that it was cleared.
DWORD StoredAttributes(const std::string& path) {
  char text[16] = {};
  // One byte is held back so the text stays terminated for strtoul.
  ssize_t n = getxattr(path.c_str(), kAttributeName, text, sizeof text - 1);
  if (n <= 0) return DWORD(-1);
  return DWORD(std::strtoul(text, nullptr, 10)) & kStoredAttributes;
}

// st should come from lstat, otherwise a link is not recognised. A writable file with no stored
// value gives FILE_ATTRIBUTE_ARCHIVE; with a stored 0 no bit is left and it gives
// FILE_ATTRIBUTE_NORMAL, as Windows has no empty attribute value.
DWORD AttributesOf(const std::string& path, const struct stat& st) {
  DWORD attributes = 0;
  if (S_ISDIR(st.st_mode)) attributes |= FILE_ATTRIBUTE_DIRECTORY;
  if (S_ISLNK(st.st_mode)) {  // a link is a reparse point, a folder when its target is one
    attributes |= FILE_ATTRIBUTE_REPARSE_POINT;
    struct stat target;
    if (stat(path.c_str(), &target) == 0 && S_ISDIR(target.st_mode)) attributes |= FILE_ATTRIBUTE_DIRECTORY;
  }
  if (!(st.st_mode & S_IWUSR)) attributes |= FILE_ATTRIBUTE_READONLY;
  DWORD stored = StoredAttributes(path);
  if (stored != DWORD(-1))
    attributes |= stored;
  else if (!(attributes & FILE_ATTRIBUTE_DIRECTORY))
    attributes |= FILE_ATTRIBUTE_ARCHIVE;  // what new files get
  return attributes ? attributes : FILE_ATTRIBUTE_NORMAL;
}

bool ApplyAttributes(const std::string& path, DWORD attributes) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return false;
  mode_t mode = st.st_mode & 07777;
  // Read-only takes the write bit from owner, group and others, but clearing it gives back the
  // owner's alone: 0664 becomes 0444 and then 0644.
  mode = (attributes & FILE_ATTRIBUTE_READONLY) ? mode_t(mode & ~0222) : mode_t(mode | S_IWUSR);
  if (chmod(path.c_str(), mode) != 0) return false;
  std::string text = std::to_string(attributes & kStoredAttributes);
  setxattr(path.c_str(), kAttributeName, text.data(), text.size(), 0);  // best effort where unsupported
  return true;
}

// A resolved path with what exists of it.
struct Target {
  qv::WinPath win;
  std::string real;
  bool exists = false;
  bool parentExists = false;
  struct stat st {};
};

// Success means that the name could be parsed and mapped, not that the file is there; callers must
// check exists and parentExists. st describes the entry itself, so a link shows up as a link, and
// it holds real data just when exists is true.
bool Resolve(LPCWSTR name, Target* t, bool allowWildcards = false) {
  if (!name) return qv::Fail(ERROR_INVALID_PARAMETER, false);
  if (!qv::ParsePath(name, &t->win, allowWildcards)) return false;
  size_t depth = 0;
  if (!qv::ToLinux(t->win, &t->real, &depth)) return false;
  size_t parts = t->win.parts.size();
  t->exists = depth == parts && lstat(t->real.c_str(), &t->st) == 0;
  if (parts == 0) {
    // A drive's root.
    t->exists = stat(t->real.c_str(), &t->st) == 0;
    t->parentExists = t->exists;
  } else {
    // For C:\a\b\c a depth of 2 or 3 says that C:\a\b was found. The test below then makes sure
    // that it is a folder and not a file.
    t->parentExists = depth + 1 >= parts;
    if (t->parentExists && parts >= 1) {
      std::string parent = t->real.substr(0, t->real.rfind('/'));
      struct stat pst;
      t->parentExists = stat(parent.c_str(), &pst) == 0 && S_ISDIR(pst.st_mode);
    }
  }
  return true;
}

// Tells a missing file from a missing folder on the way to it, which Windows callers often treat
// differently.
DWORD NotFound(const Target& t) { return t.parentExists ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND; }

FILETIME ToFileTime(const struct timespec& ts) {
  return QvUInt64ToFileTime(116444736000000000ull + ULONGLONG(ts.tv_sec) * 10000000ull + ULONGLONG(ts.tv_nsec) / 100);
}

// Sets the last error when the handle is not an open file, so callers can return their failure
// value directly. The returned reference keeps the File alive while a call is using it, even if
// the handle is closed meanwhile.
std::shared_ptr<File> FileOf(HANDLE h) {
  auto f = QvLookupHandleAs<File>(h);
  if (!f) SetLastError(ERROR_INVALID_HANDLE);
  return f;
}

bool CopyContents(const std::string& from, const std::string& to) {
  int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return QvErrorFromErrno(errno), false;
  struct stat before;
  // Looked up before the open creates the file: a new target gets mode 0644 whatever the umask,
  // while an existing one keeps its own.
  bool existed = stat(to.c_str(), &before) == 0;
  int out = open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (out < 0) {
    QvErrorFromErrno(errno);
    close(in);
    return false;
  }
  if (!existed) fchmod(out, 0644);
  char buffer[65536];
  bool ok = true;
  for (;;) {
    ssize_t n = read(in, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    // write may take less than asked, so the rest of the buffer is offered again until it is used
    // up or an error stops it.
    for (ssize_t done = 0; done < n && ok;) {
      ssize_t w = write(out, buffer + done, size_t(n - done));
      if (w < 0 && errno == EINTR) continue;
      ok = w > 0;
      done += w;
    }
    if (!ok) break;
  }
  if (!ok) QvErrorFromErrno(errno);
  close(in);
  // Some file systems report a failed write at close, so its result counts too, unless an earlier
  // error was already reported.
  if (close(out) != 0 && ok) ok = (QvErrorFromErrno(errno), false);
  return ok;
}

// ---- wildcard matching ----
bool Match(const char16_t* p, const char16_t* n) {
  for (; *p; ++p, ++n) {
    if (*p == u'*') {
      while (p[1] == u'*') ++p;
      // A trailing star takes whatever is left, even nothing.
      if (!p[1]) return true;
      // Tries the rest of the pattern at each position in the name. For "*.txt" and "a.b.txt" the
      // first dot fails on "b" and the second one matches.
      for (const char16_t* s = n; *s; ++s)
        if (Match(p + 1, s)) return true;
      return Match(p + 1, n + std::char_traits<char16_t>::length(n));
    }
    // Both "?" and a literal need a character here, so "a?" does not match "a".
    if (!*n) return false;
    if (*p != u'?' && QvCharUpper(*p) != QvCharUpper(*n)) return false;
  }
  return !*n;
}

bool WildcardMatch(const std::u16string& pattern, const std::u16string& name) {
  if (Match(pattern.c_str(), name.c_str())) return true;
  // "x.*" also matches "x" and "*." matches names without an extension.
  if (pattern.size() >= 2 && pattern.compare(pattern.size() - 2, 2, u".*") == 0 &&
      Match(pattern.substr(0, pattern.size() - 2).c_str(), name.c_str()))
    return true;
  return false;
}

// The result of a search, collected in full by FindFirstFileW. Files created or deleted later do
// not change what FindNextFileW returns.
class Find : public QvKernelObject {
 public:
  std::vector<WIN32_FIND_DATAW> entries;
  // Index of the entry the following FindNextFileW call hands out.
  size_t next = 0;
};

// If the file vanished after it was listed, the name is still filled in and the other fields stay
// zero.
void FillFind(const std::u16string& name, const std::string& path, WIN32_FIND_DATAW* d) {
  std::memset(d, 0, sizeof(*d));
  struct stat st;
  // A symbolic link is listed as itself (a reparse point), never as its target.
  if (lstat(path.c_str(), &st) == 0) {
    d->dwFileAttributes = AttributesOf(path, st);
    d->ftCreationTime = qv::StoredCreationTime(path, ToFileTime(st.st_mtim));
    d->ftLastAccessTime = ToFileTime(st.st_atim);
    d->ftLastWriteTime = ToFileTime(st.st_mtim);
    if (!(d->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
      d->nFileSizeHigh = DWORD(uint64_t(st.st_size) >> 32);
      d->nFileSizeLow = DWORD(st.st_size);
    }
  }
  // Longer names are cut to leave room for the terminator, which the memset already supplied.
  size_t n = std::min<size_t>(name.size(), MAX_PATH - 1);
  std::memcpy(d->cFileName, name.data(), n * sizeof(WCHAR));
}

}  // namespace

namespace qv {

// Lends the descriptor: it still belongs to the File and is valid just while the handle stays
// open. path and access may be null.
bool OpenFileOf(HANDLE h, int* fd, std::string* path, DWORD* access) {
  auto f = FileOf(h);
  if (!f) return false;
  *fd = f->fd;
  if (path) *path = f->path;
  if (access) *access = f->access;
  return true;
}

}  // namespace qv

extern "C" {

HANDLE WINAPI CreateFileW(LPCWSTR fileName, DWORD access, DWORD shareMode, LPSECURITY_ATTRIBUTES,
                          DWORD disposition, DWORD flags, HANDLE) {
  Target t;
  if (!Resolve(fileName, &t)) return INVALID_HANDLE_VALUE;
  DWORD bits = AccessBits(access);
  bool exists = t.exists;
  if (exists && S_ISDIR(t.st.st_mode)) {
    // A folder can be opened with FILE_FLAG_BACKUP_SEMANTICS alone, and CREATE_NEW reports that
    // the name is taken.
    if (!(flags & FILE_FLAG_BACKUP_SEMANTICS) || disposition == CREATE_NEW)
      return qv::Fail(disposition == CREATE_NEW ? ERROR_FILE_EXISTS : ERROR_ACCESS_DENIED, INVALID_HANDLE_VALUE);
    int fd = open(t.real.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return QvErrorFromErrno(errno), INVALID_HANDLE_VALUE;
    auto file = std::make_shared<File>();
    file->fd = fd;
    // With no access bits, ReadFile and WriteFile refuse the handle. Its path stays empty, and the
    // open is not registered for share checks.
    file->access = 0;
    SetLastError(ERROR_SUCCESS);
    return QvInsertHandle(file);
  }
  if (!t.parentExists || t.win.parts.empty()) return qv::Fail(ERROR_PATH_NOT_FOUND, INVALID_HANDLE_VALUE);
  bool readOnly = exists && !(t.st.st_mode & S_IWUSR);
  int oflags = O_CLOEXEC | (bits == 3 ? O_RDWR : bits == 2 ? O_WRONLY : O_RDONLY);
  // Append access without general write access must not change existing bytes; O_APPEND puts each
  // write at the end, wherever the file pointer is.
  if ((access & FILE_APPEND_DATA) && !(access & (GENERIC_WRITE | GENERIC_ALL | FILE_WRITE_DATA))) oflags |= O_APPEND;
  bool truncate = false, create = false;
  switch (disposition) {
    case CREATE_NEW:
      if (exists) return qv::Fail(ERROR_FILE_EXISTS, INVALID_HANDLE_VALUE);
      create = true;
      break;
    case CREATE_ALWAYS:
      create = !exists;
      truncate = exists;
      break;
    case OPEN_EXISTING:
      if (!exists) return qv::Fail(ERROR_FILE_NOT_FOUND, INVALID_HANDLE_VALUE);
      break;
    case OPEN_ALWAYS:
      create = !exists;
      break;
    case TRUNCATE_EXISTING:
      if (!exists) return qv::Fail(ERROR_FILE_NOT_FOUND, INVALID_HANDLE_VALUE);
      if (!(bits & 2)) return qv::Fail(ERROR_INVALID_PARAMETER, INVALID_HANDLE_VALUE);
      truncate = true;
      break;
    default:
      return qv::Fail(ERROR_INVALID_PARAMETER, INVALID_HANDLE_VALUE);
  }
  // A truncating open of a read-only file is refused even when just reading was asked for, because
  // it would change the contents.
  if (readOnly && ((bits & 2) || truncate || (flags & FILE_FLAG_DELETE_ON_CLOSE)))
    return qv::Fail(ERROR_ACCESS_DENIED, INVALID_HANDLE_VALUE);
  if (((bits & 2) || create || truncate || (flags & FILE_FLAG_DELETE_ON_CLOSE)) && qv::DriverFolderWriteRefused(t.win))
    return INVALID_HANDLE_VALUE;
  // O_EXCL makes the open fail if someone else created the file after Resolve looked, so a file
  // taken as new here really is new.
  if (create) oflags |= O_CREAT | O_EXCL;
  // ftruncate needs a writable descriptor, which CREATE_ALWAYS with read access would lack.
  // file->access keeps the requested bits, so WriteFile still refuses the handle.
  if (truncate && !(bits & 2)) oflags = (oflags & ~O_ACCMODE) | O_RDWR;
  mode_t mode = (flags & FILE_ATTRIBUTE_READONLY) ? 0444 : 0666;
  int fd = open(t.real.c_str(), oflags, mode);
  if (fd < 0) return QvErrorFromErrno(errno), INVALID_HANDLE_VALUE;
  if (create) fchmod(fd, mode & 0644);  // readable by every user, whatever the umask
  auto file = std::make_shared<File>();
  file->fd = fd;
  file->access = bits;
  file->path = t.real;
  file->deleteOnClose = (flags & FILE_FLAG_DELETE_ON_CLOSE) != 0;
  // The share check comes before the truncation, so that a refused open leaves the existing
  // contents alone; this is also why O_TRUNC is not used above.
  if (!file->Register(access, shareMode)) {
    // Otherwise the destructor would delete a file that another handle has open.
    file->deleteOnClose = false;
    if (create) unlink(t.real.c_str());
    return qv::Fail(ERROR_SHARING_VIOLATION, INVALID_HANDLE_VALUE);
  }
  if (truncate && ftruncate(fd, 0) != 0) return QvErrorFromErrno(errno), INVALID_HANDLE_VALUE;
  if (create && (flags & kStoredAttributes)) ApplyAttributes(t.real, flags & (kStoredAttributes | FILE_ATTRIBUTE_READONLY));
  HANDLE h = QvInsertHandle(file);
  // CREATE_ALWAYS and OPEN_ALWAYS succeed either way, and the last error tells the caller whether
  // the file was there before.
  SetLastError(exists && (disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS) ? ERROR_ALREADY_EXISTS
                                                                                     : ERROR_SUCCESS);
  return h;
}

// Reads until the buffer is full or the file ends. The end of the file is a success with fewer
// bytes, or none, not an error.
BOOL WINAPI ReadFile(HANDLE h, LPVOID buffer, DWORD bytesToRead, LPDWORD bytesRead, LPOVERLAPPED) {
  if (bytesRead) *bytesRead = 0;
  auto f = FileOf(h);
  if (!f) return FALSE;
  if (!(f->access & 1)) return qv::Fail(ERROR_ACCESS_DENIED, FALSE);
  if (!buffer && bytesToRead) return qv::Fail(ERROR_INVALID_PARAMETER, FALSE);
  DWORD done = 0;
  while (done < bytesToRead) {
    ssize_t n = read(f->fd, static_cast<char*>(buffer) + done, bytesToRead - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return QvErrorFromErrno(errno), FALSE;
    // End of file, or the writing end of a pipe was closed.
    if (n == 0) break;
    done += DWORD(n);
    struct stat st;
    if (fstat(f->fd, &st) == 0 && !S_ISREG(st.st_mode)) break;  // pipes return what is there
  }
  if (bytesRead) *bytesRead = done;
  return TRUE;
}

// Repeats short writes until the request is done. On failure *bytesWritten tells how much was
// written before it.
BOOL WINAPI WriteFile(HANDLE h, LPCVOID buffer, DWORD bytesToWrite, LPDWORD bytesWritten, LPOVERLAPPED) {
  if (bytesWritten) *bytesWritten = 0;
  auto f = FileOf(h);
  if (!f) return FALSE;
  if (!(f->access & 2)) return qv::Fail(ERROR_ACCESS_DENIED, FALSE);
  if (!buffer && bytesToWrite) return qv::Fail(ERROR_INVALID_PARAMETER, FALSE);
  DWORD done = 0;
  while (done < bytesToWrite) {
    ssize_t n = write(f->fd, static_cast<const char*>(buffer) + done, bytesToWrite - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (bytesWritten) *bytesWritten = done;
      // A write of zero bytes sets no errno, so it is reported as a full disk.
      QvErrorFromErrno(n < 0 ? errno : ENOSPC);
      return FALSE;
    }
    done += DWORD(n);
  }
  if (bytesWritten) *bytesWritten = done;
  return TRUE;
}

BOOL WINAPI SetFilePointerEx(HANDLE h, LARGE_INTEGER distance, LARGE_INTEGER* newPosition, DWORD method) {
  auto f = FileOf(h);
  if (!f) return FALSE;
  int whence = method == FILE_BEGIN ? SEEK_SET : method == FILE_CURRENT ? SEEK_CUR : method == FILE_END ? SEEK_END : -1;
  if (whence < 0) return qv::Fail(ERROR_INVALID_PARAMETER, FALSE);
  // The base is read without moving: a refused seek leaves the position.
  off_t base = 0;
  if (whence == SEEK_CUR) {
    base = lseek(f->fd, 0, SEEK_CUR);
  } else if (whence == SEEK_END) {
    struct stat st;
    base = fstat(f->fd, &st) == 0 ? st.st_size : -1;
  }
  if (base < 0) return QvErrorFromErrno(errno), FALSE;
  // From position 10 a distance of -11 is refused and the pointer stays at 10. Moving past the end
  // is allowed.
  if ((distance.QuadPart < 0 && base + distance.QuadPart < 0)) return qv::Fail(ERROR_NEGATIVE_SEEK, FALSE);
  // The target is absolute by now, whatever method the caller chose.
  off_t pos = lseek(f->fd, off_t(base + distance.QuadPart), SEEK_SET);
  if (pos < 0) return QvErrorFromErrno(errno), FALSE;
  if (newPosition) newPosition->QuadPart = pos;
  return TRUE;
}

DWORD WINAPI SetFilePointer(HANDLE h, LONG distance, PLONG distanceHigh, DWORD method) {
  LARGE_INTEGER d, pos;
  // With a high part the two halves form one signed 64-bit number: high 0xFFFFFFFF and low
  // 0xFFFFFFF0 are -16. Without it the 32-bit distance is sign-extended, so -16 stays -16.
  d.QuadPart = distanceHigh ? LONGLONG((ULONGLONG(DWORD(*distanceHigh)) << 32) | DWORD(distance)) : distance;
  if (!SetFilePointerEx(h, d, &pos, method)) return INVALID_SET_FILE_POINTER;
  if (distanceHigh) *distanceHigh = pos.u.HighPart;
  else if (pos.QuadPart > 0xFFFFFFFFLL) return qv::Fail(ERROR_INVALID_PARAMETER, INVALID_SET_FILE_POINTER);
  // A low part of 0xFFFFFFFF equals INVALID_SET_FILE_POINTER, so a caller can tell a valid
  // position from a failure just by the last error.
  SetLastError(ERROR_SUCCESS);
  return pos.u.LowPart;
}

// Cuts the file at the current position, or extends it with zeros when the position lies beyond
// the end.
BOOL WINAPI SetEndOfFile(HANDLE h) {
  auto f = FileOf(h);
  if (!f) return FALSE;
  if (!(f->access & 2)) return qv::Fail(ERROR_ACCESS_DENIED, FALSE);
  off_t pos = lseek(f->fd, 0, SEEK_CUR);
  if (pos < 0 || ftruncate(f->fd, pos) != 0) return QvErrorFromErrno(errno), FALSE;
  return TRUE;
}

BOOL WINAPI GetFileSizeEx(HANDLE h, LARGE_INTEGER* size) {
  auto f = FileOf(h);
  if (!f) return FALSE;
  struct stat st;
  if (!size || fstat(f->fd, &st) != 0) return qv::Fail(ERROR_INVALID_PARAMETER, FALSE);
  size->QuadPart = st.st_size;
  return TRUE;
}

DWORD WINAPI GetFileSize(HANDLE h, LPDWORD sizeHigh) {
  LARGE_INTEGER size;
  if (!GetFileSizeEx(h, &size)) return INVALID_FILE_SIZE;
  if (sizeHigh) *sizeHigh = DWORD(size.u.HighPart);
  // A size whose low half is 0xFFFFFFFF looks like INVALID_FILE_SIZE, and the cleared last error
  // marks it as valid.
  SetLastError(ERROR_SUCCESS);
  return size.u.LowPart;
}

BOOL WINAPI FlushFileBuffers(HANDLE h) {
  auto f = FileOf(h);
  if (!f) return FALSE;
  // fsync gives EINVAL for things that cannot be synchronised, such as pipes; there is nothing to
  // flush, so that counts as success.
  if (fsync(f->fd) != 0 && errno != EINVAL) return QvErrorFromErrno(errno), FALSE;
  return TRUE;
}

DWORD WINAPI GetFileType(HANDLE h) {
  auto f = FileOf(h);
  struct stat st;
  if (!f || fstat(f->fd, &st) != 0) return FILE_TYPE_UNKNOWN;
  SetLastError(ERROR_SUCCESS);
  if (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) return FILE_TYPE_DISK;
  if (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)) return FILE_TYPE_PIPE;
  return 0x0002;  // character device
}

// The three handles are created together on the first call and stay the same afterwards.
HANDLE WINAPI GetStdHandle(DWORD which) {
  static HANDLE handles[3];
  static std::once_flag once;
  std::call_once(once, [] {
    for (int i = 0; i < 3; ++i) {
      auto f = std::make_shared<File>();
      f->fd = i;
      // Destroying the object must not close descriptors 0 to 2, which the rest of the process
      // still uses.
      f->ownsFd_ = false;
      f->access = i == 0 ? 1 : 2;
      handles[i] = QvInsertHandle(f);
    }
  });
  if (which == STD_INPUT_HANDLE) return handles[0];
  if (which == STD_OUTPUT_HANDLE) return handles[1];
  if (which == STD_ERROR_HANDLE) return handles[2];
  return qv::Fail(ERROR_INVALID_HANDLE, INVALID_HANDLE_VALUE);
}

BOOL WINAPI DeleteFileW(LPCWSTR fileName) {
  Target t;
  if (!Resolve(fileName, &t)) return FALSE;
  if (!t.exists) return qv::Fail(NotFound(t), FALSE);
  // Folders need RemoveDirectoryW. A link to a folder passes this test, and unlink then removes
  // the link and not its target.
  if (S_ISDIR(t.st.st_mode) || !(t.st.st_mode & S_IWUSR)) return qv::Fail(ERROR_ACCESS_DENIED, FALSE);
  if (qv::DriverFolderWriteRefused(t.win)) return FALSE;
  if (!DeleteAllowed(t.st)) return qv::Fail(ERROR_SHARING_VIOLATION, FALSE);
  if (unlink(t.real.c_str()) != 0) return QvErrorFromErrno(errno), FALSE;
  return TRUE;
}

// Checks that both names are allowed before anything changes: the driver folder may be neither
// source nor target, and the source must not be open without FILE_SHARE_DELETE.
BOOL WINAPI MoveFileExW(LPCWSTR existing, LPCWSTR newName, DWORD flags) {
  Target from, to;
  if (!Resolve(existing, &from) || !Resolve(newName, &to)) return FALSE;
  if (!from.exists) return qv::Fail(NotFound(from), FALSE);
  if (!to.parentExists || to.win.parts.empty()) return qv::Fail(ERROR_PATH_NOT_FOUND, FALSE);
  if (qv::DriverFolderWriteRefused(from.win) || qv::DriverFolderWriteRefused(to.win)) return FALSE;
  if (!DeleteAllowed(from.st)) return qv::Fail(ERROR_SHARING_VIOLATION, FALSE);
  std::string destination = to.real;
  if (to.exists) {
    bool same = to.st.st_dev == from.st.st_dev && to.st.st_ino == from.st.st_ino;
    // Resolve finds the existing entry, so to.real may still have the old spelling. Moving
    // report.txt to Report.txt therefore takes the last part from the requested name, and needs no
    // replace flag.
    if (same) {
      // A change of case only: the entry takes the new spelling.
      destination = to.real.substr(0, to.real.rfind('/') + 1) + qv::ToUtf8(to.win.parts.back());
    } else {
      if (!(flags & MOVEFILE_REPLACE_EXISTING)) return qv::Fail(ERROR_ALREADY_EXISTS, FALSE);
      if (S_ISDIR(to.st.st_mode) || S_ISDIR(from.st.st_mode) || !(to.st.st_mode & S_IWUSR))
        return qv::Fail(ERROR_ACCESS_DENIED, FALSE);
      if (!DeleteAllowed(to.st)) return qv::Fail(ERROR_SHARING_VIOLATION, FALSE);
    }
  }
  if (rename(from.real.c_str(), destination.c_str()) == 0) return TRUE;
  // rename cannot cross file systems. A file is then copied and the source removed afterwards, if
  // the caller allows it; a folder is not moved that way.
  if (errno == EXDEV && (flags & MOVEFILE_COPY_ALLOWED) && !S_ISDIR(from.st.st_mode)) {
    if (!CopyContents(from.real, destination)) return FALSE;
    unlink(from.real.c_str());
    return TRUE;
  }
  QvErrorFromErrno(errno);
  return FALSE;
}

BOOL WINAPI MoveFileW(LPCWSTR existing, LPCWSTR newName) { return MoveFileExW(existing, newName, MOVEFILE_COPY_ALLOWED); }

BOOL WINAPI CopyFileW(LPCWSTR existing, LPCWSTR newName, BOOL failIfExists) {
  Target from, to;
  if (!Resolve(existing, &from) || !Resolve(newName, &to)) return FALSE;
  if (!from.exists) return qv::Fail(NotFound(from), FALSE);
  if (S_ISDIR(from.st.st_mode)) return qv::Fail(ERROR_ACCESS_DENIED, FALSE);
  if (!to.parentExists || to.win.parts.empty()) return qv::Fail(ERROR_PATH_NOT_FOUND, FALSE);
  if (qv::DriverFolderWriteRefused(to.win)) return FALSE;
  if (to.exists) {
    if (failIfExists) return qv::Fail(ERROR_FILE_EXISTS, FALSE);
    // Copying a file onto itself would empty it, because the target is truncated before the source
    // is read.
    if (to.st.st_dev == from.st.st_dev && to.st.st_ino == from.st.st_ino) return qv::Fail(ERROR_SHARING_VIOLATION, FALSE);
    if (S_ISDIR(to.st.st_mode) || !(to.st.st_mode & S_IWUSR)) return qv::Fail(ERROR_ACCESS_DENIED, FALSE);
  }
  if (!CopyContents(from.real, to.real)) return FALSE;
  // Applied after the contents, so that a read-only source makes a read-only copy.
  ApplyAttributes(to.real, AttributesOf(from.real, from.st));
  return TRUE;
}

BOOL WINAPI CreateDirectoryW(LPCWSTR pathName, LPSECURITY_ATTRIBUTES) {
  Target t;
  if (!Resolve(pathName, &t)) return FALSE;
  if (t.exists) return qv::Fail(ERROR_ALREADY_EXISTS, FALSE);
  if (!t.parentExists || t.win.parts.empty()) return qv::Fail(ERROR_PATH_NOT_FOUND, FALSE);
  if (qv::DriverFolderWriteRefused(t.win)) return FALSE;
  // The folder starts private to the owner and is then opened up to the mode for its place. chmod
  // is used because the umask would limit the mode given to mkdir.
  if (mkdir(t.real.c_str(), 0700) != 0) return QvErrorFromErrno(errno), FALSE;
  mode_t mode = qv::FolderMode(t.win, t.win.parts.size());
  if (mode != 0700) chmod(t.real.c_str(), mode);
  return TRUE;
}

BOOL WINAPI RemoveDirectoryW(LPCWSTR pathName) {
  Target t;
  if (!Resolve(pathName, &t)) return FALSE;
  if (!t.exists) return qv::Fail(NotFound(t), FALSE);
  // A link to a folder is removed itself; its target stays as it is.
  bool link = S_ISLNK(t.st.st_mode);
  struct stat target;
  if (link && !(stat(t.real.c_str(), &target) == 0 && S_ISDIR(target.st_mode))) return qv::Fail(ERROR_DIRECTORY, FALSE);
  if (!link && !S_ISDIR(t.st.st_mode)) return qv::Fail(ERROR_DIRECTORY, FALSE);
  // A drive's root cannot be removed.
  if (t.win.parts.empty() || qv::DriverFolderWriteRefused(t.win)) return qv::Fail(ERROR_ACCESS_DENIED, FALSE);
  // A link needs unlink, since rmdir fails on it. For a real folder rmdir refuses one that still
  // has entries.
  if ((link ? unlink(t.real.c_str()) : rmdir(t.real.c_str())) != 0) return QvErrorFromErrno(errno), FALSE;
  return TRUE;
}

DWORD WINAPI GetFileAttributesW(LPCWSTR fileName) {
  Target t;
  if (!Resolve(fileName, &t)) return INVALID_FILE_ATTRIBUTES;
  if (!t.exists) return qv::Fail(NotFound(t), INVALID_FILE_ATTRIBUTES);
  if (t.win.trailingSeparator && !S_ISDIR(t.st.st_mode)) return qv::Fail(ERROR_INVALID_NAME, INVALID_FILE_ATTRIBUTES);
  return AttributesOf(t.real, t.st);
}

BOOL WINAPI SetFileAttributesW(LPCWSTR fileName, DWORD attributes) {
  Target t;
  if (!Resolve(fileName, &t)) return FALSE;
  if (!t.exists) return qv::Fail(NotFound(t), FALSE);
  if (qv::DriverFolderWriteRefused(t.win)) return FALSE;
  if (!ApplyAttributes(t.real, attributes)) return QvErrorFromErrno(errno), FALSE;
  return TRUE;
}

HANDLE WINAPI FindFirstFileW(LPCWSTR fileName, LPWIN32_FIND_DATAW findData) {
  if (!findData) return qv::Fail(ERROR_INVALID_PARAMETER, INVALID_HANDLE_VALUE);
  Target t;
  if (!Resolve(fileName, &t, true)) return INVALID_HANDLE_VALUE;
  if (t.win.parts.empty() || t.win.trailingSeparator) return qv::Fail(ERROR_FILE_NOT_FOUND, INVALID_HANDLE_VALUE);
  // The last part is the pattern, even when it holds no wildcard, and the parts before it name the
  // folder to list.
  std::u16string pattern = t.win.parts.back();
  qv::WinPath folderPath = t.win;
  folderPath.parts.pop_back();
  std::string folder;
  size_t depth = 0;
  qv::ToLinux(folderPath, &folder, &depth);
  struct stat fst;
  if (depth != folderPath.parts.size() || stat(folder.c_str(), &fst) != 0 || !S_ISDIR(fst.st_mode))
    return qv::Fail(ERROR_PATH_NOT_FOUND, INVALID_HANDLE_VALUE);
  auto find = std::make_shared<Find>();
  std::vector<std::pair<std::u16string, std::string>> names;
  if (DIR* dir = opendir(folder.c_str())) {
    while (dirent* e = readdir(dir)) {
      std::string entry = e->d_name;
      if (entry == "." || entry == "..") continue;
      std::u16string name = qv::FromUtf8(entry);
      if (WildcardMatch(pattern, name)) names.emplace_back(name, entry);
    }
    closedir(dir);
  }
  // readdir returns entries in no particular order, so they are sorted by name without regard to
  // case.
  std::sort(names.begin(), names.end(), [](const auto& a, const auto& b) {
    return QvCompareNoCase(a.first.data(), a.first.size(), b.first.data(), b.first.size()) < 0;
  });
  // A drive's root lists no "." and ".." entries. Elsewhere they come first if the pattern matches
  // them, as it does for "*".
  if (!folderPath.parts.empty()) {
    for (const char16_t* dots : {u".", u".."})
      if (WildcardMatch(pattern, dots)) {
        WIN32_FIND_DATAW d;
        FillFind(dots, folder, &d);
        find->entries.push_back(d);
      }
  }
  for (const auto& [name, entry] : names) {
    WIN32_FIND_DATAW d;
    FillFind(name, folder + "/" + entry, &d);
    find->entries.push_back(d);
  }
  if (find->entries.empty()) return qv::Fail(ERROR_FILE_NOT_FOUND, INVALID_HANDLE_VALUE);
  *findData = find->entries[0];
  // Entry 0 has just been handed out, so the next call continues with 1.
  find->next = 1;
  SetLastError(ERROR_SUCCESS);
  return QvInsertHandle(find);
}

BOOL WINAPI FindNextFileW(HANDLE h, LPWIN32_FIND_DATAW findData) {
  auto find = QvLookupHandleAs<Find>(h);
  if (!find || !findData) return qv::Fail(ERROR_INVALID_HANDLE, FALSE);
  if (find->next >= find->entries.size()) return qv::Fail(ERROR_NO_MORE_FILES, FALSE);
  *findData = find->entries[find->next++];
  return TRUE;
}

BOOL WINAPI FindClose(HANDLE h) {
  // Checks the kind of handle first, so that a file handle passed by mistake is not closed.
  if (!QvLookupHandleAs<Find>(h)) return qv::Fail(ERROR_INVALID_HANDLE, FALSE);
  return CloseHandle(h);
}

UINT WINAPI GetTempFileNameW(LPCWSTR pathName, LPCWSTR prefix, UINT unique, LPWSTR tempFileName) {
  if (!pathName || !tempFileName) return qv::Fail(ERROR_INVALID_PARAMETER, UINT(0));
  DWORD attributes = GetFileAttributesW(pathName);
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY))
    return qv::Fail(ERROR_DIRECTORY, UINT(0));
  std::u16string base = pathName;
  if (!base.empty() && base.back() != u'\\' && base.back() != u'/') base += u'\\';
  std::u16string pre = prefix ? std::u16string(prefix).substr(0, 3) : u"";
  auto nameFor = [&](UINT n) { return base + pre + QvFormatStringW(u"%X.TMP", n & 0xFFFF); };
  // With a number given by the caller the name is just composed: no file is created, and the name
  // may already be in use.
  if (unique != 0) {
    std::u16string name = nameFor(unique);
    // A name of MAX_PATH units would leave no room for the terminator.
    if (name.size() >= MAX_PATH) return qv::Fail(ERROR_BUFFER_OVERFLOW, UINT(0));
    std::memcpy(tempFileName, name.c_str(), (name.size() + 1) * sizeof(WCHAR));
    return unique & 0xFFFF;
  }
  // Start at a random number so that processes sharing a folder rarely collide.
  unsigned char r[2];
  QvRandomBytes(r, 2);
  UINT start = UINT(r[0]) << 8 | r[1];
  for (UINT i = 0; i < 0x10000; ++i) {
    UINT n = (start + i) & 0xFFFF;
    // 0 is the failure result of this function, so it is not used as a number.
    if (n == 0) continue;
    std::u16string name = nameFor(n);
    if (name.size() >= MAX_PATH) return qv::Fail(ERROR_BUFFER_OVERFLOW, UINT(0));
    // CREATE_NEW both tests and claims the name, so two processes cannot be given the same one.
    // The empty file stays behind to hold it.
    HANDLE h = CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      CloseHandle(h);
      std::memcpy(tempFileName, name.c_str(), (name.size() + 1) * sizeof(WCHAR));
      SetLastError(ERROR_SUCCESS);
      return n;
    }
    // Just a taken name is worth another try. Other errors, such as a folder without write access,
    // would repeat for each number, so the call ends with that last error.
    if (GetLastError() != ERROR_FILE_EXISTS) return 0;
  }
  return qv::Fail(ERROR_FILE_EXISTS, UINT(0));
}

}  // extern "C"
