// The C runtime's file calls on Windows paths that the RIP's file layer
// makes: file status with 32-bit times and rename. They leave the Windows
// runtime's error numbers (CRT_E*) in errno; several differ from the host's
// numbers for the same condition (ENOTEMPTY is 41, ENAMETOOLONG 38, ...).
// They live in namespace crt so that they stand beside the host's own
// rename and stat.
#pragma once

#include <cstdint>

#include "win32/base.h"

#pragma GCC visibility push(default)

enum : int {
  CRT_EPERM = 1,
  CRT_ENOENT = 2,
  CRT_EIO = 5,
  CRT_EBADF = 9,
  CRT_EAGAIN = 11,
  CRT_ENOMEM = 12,
  CRT_EACCES = 13,
  CRT_EFAULT = 14,
  CRT_EBUSY = 16,
  CRT_EEXIST = 17,
  CRT_EXDEV = 18,
  CRT_ENOTDIR = 20,
  CRT_EISDIR = 21,
  CRT_EINVAL = 22,
  CRT_ENFILE = 23,
  CRT_EMFILE = 24,
  CRT_ENOSPC = 28,
  CRT_EROFS = 30,
  CRT_EMLINK = 31,
  CRT_EDEADLK = 36,
  CRT_ENAMETOOLONG = 38,
  CRT_ENOLCK = 39,
  CRT_ENOTEMPTY = 41,
};

namespace crt {

inline constexpr uint16_t S_IFDIR_ = 0x4000;
inline constexpr uint16_t S_IFREG_ = 0x8000;

// The runtime's status record with 32-bit times and a 64-bit size (the
// times are seconds since 1970; the host's st_atime names are macros, hence
// the suffix).
struct Stat32i64 {
  uint32_t st_dev;
  uint16_t st_ino;
  uint16_t st_mode;  // S_IFDIR_ or S_IFREG_, with 0x0100 read and 0x0080 write
  int16_t st_nlink;
  int16_t st_uid;
  int16_t st_gid;
  uint32_t st_rdev;
  int64_t st_size;
  int32_t st_atime32;
  int32_t st_mtime32;
  int32_t st_ctime32;
};

// 0, or -1 with errno CRT_ENOENT (no such file or path, or an unusable
// name). The last error is set as the system call left it.
int stat32i64(const char* path, Stat32i64* buffer);
// Moves a file or folder; never replaces: 0, or -1 with errno CRT_ENOENT
// (the old name is missing), CRT_EACCES (the new name exists, cannot be
// made, or the file is in use), CRT_EXDEV (another device) or CRT_EINVAL.
int rename(const char* oldName, const char* newName);

}  // namespace crt

#pragma GCC visibility pop
