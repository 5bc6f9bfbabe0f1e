// The C runtime's file status and rename on Windows paths, with the Windows
// runtime's error numbers.
#include "win32/crt.h"

#include <errno.h>
#include <sys/stat.h>

#include <string>

#include "win32/files.h"
#include "win32/strings.h"

namespace {

// The runtime's translation of a system error for rename.
int RenameErrno(DWORD error) {
  // A target that already exists is reported as CRT_EACCES, the same as a file that is locked or
  // protected. Errors not listed become CRT_EINVAL.
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_INVALID_DRIVE: return CRT_ENOENT;
    case ERROR_ALREADY_EXISTS:
    case ERROR_FILE_EXISTS:
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_CANNOT_MAKE: return CRT_EACCES;
    case ERROR_NOT_SAME_DEVICE: return CRT_EXDEV;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY: return CRT_ENOMEM;
    default: return CRT_EINVAL;
  }
}

}  // namespace

namespace crt {

// Failures after the null check give CRT_ENOENT, whatever the cause; the finer reason is left in
// the last error.
int stat32i64(const char* path, Stat32i64* buffer) {
  if (!path || !buffer) {
    errno = CRT_EINVAL;
    return -1;
  }
  std::string real;
  std::u16string wide = QvAnsiToUtf16(path);
  if (wide.empty() || !QvWindowsToLinuxPath(wide.c_str(), &real)) {
    if (wide.empty()) SetLastError(ERROR_PATH_NOT_FOUND);
    errno = CRT_ENOENT;
    return -1;
  }
  struct stat st;
  if (::stat(real.c_str(), &st) != 0) {
    QvErrorFromErrno(errno);
    errno = CRT_ENOENT;
    return -1;
  }
  *buffer = Stat32i64{};
  // Just the owner's bits are reported: a plain file with mode 0644 gets S_IFREG_ with 0x0100 and
  // 0x0080, and one with 0444 lacks 0x0080.
  buffer->st_mode = static_cast<uint16_t>((S_ISDIR(st.st_mode) ? S_IFDIR_ : S_IFREG_) | 0x0100 |
                                          ((st.st_mode & S_IWUSR) ? 0x0080 : 0));
  buffer->st_nlink = 1;
  buffer->st_size = S_ISDIR(st.st_mode) ? 0 : static_cast<int64_t>(st.st_size);
  buffer->st_atime32 = static_cast<int32_t>(st.st_atim.tv_sec);
  buffer->st_mtime32 = static_cast<int32_t>(st.st_mtim.tv_sec);
  buffer->st_ctime32 = static_cast<int32_t>(st.st_ctim.tv_sec);
  return 0;
}

int rename(const char* oldName, const char* newName) {
  if (!oldName || !newName) {
    errno = CRT_EINVAL;
    return -1;
  }
  // MOVEFILE_REPLACE_EXISTING is not passed, so renaming onto another existing file fails instead
  // of overwriting it. The names are converted with the ANSI page first, and the move may fall
  // back to a copy across devices.
  if (MoveFileExW(QvAnsiToUtf16(oldName).c_str(), QvAnsiToUtf16(newName).c_str(), MOVEFILE_COPY_ALLOWED)) return 0;
  errno = RenameErrno(GetLastError());
  return -1;
}

}  // namespace crt
