// Shared pieces of the win32 stand-in that are not part of its interface.
#pragma once

#include <spawn.h>

#include <functional>
#include <memory>
#include <string>

#include "win32/base.h"
#include "win32/sync.h"

namespace qv {

// With fixed clocks (QV_TICKS or QV_CLOCK set), advances them by `ms` and
// returns true; otherwise false.
bool AdvanceFixedClocks(DWORD ms);

// Sets the last error and returns `result` (for one-line failure returns).
template <class T>
inline T Fail(DWORD error, T result) {
  SetLastError(error);
  return result;
}

// Copies `text` into a caller's buffer of `size` characters with the usual
// "length, or size needed with the terminator" rule of the directory queries:
// returns the length written, or the size needed (with terminator) when the
// buffer is too small.
DWORD CopyOut(const std::u16string& text, LPWSTR buffer, DWORD size);

// The upper-case form used for every case-insensitive name comparison.
std::u16string UpperName(const std::u16string& s);

// UTF-8 <-> UTF-16 without the code-page layer (paths on disk are UTF-8).
std::string ToUtf8(const std::u16string& s);
std::u16string FromUtf8(const std::string& s);

// Sets up the attributes of a child to start: the default signal
// dispositions and an empty signal mask. Destroy them after posix_spawn.
void InitChildSpawnAttributes(posix_spawnattr_t* attributes);

// Reads a whole file; false when it cannot be read.
bool ReadWholeFile(const std::string& path, std::string* data);

// The ANSI code page in effect.
UINT AnsiCodePage();

struct WinPath;
// False with ERROR_ACCESS_DENIED set when the path lies in the printer-driver
// folder (C:\Windows\System32\spool\drivers and below) and the caller has
// no administrator rights: only administrators and the spooler's own work
// install or change driver files.
bool DriverFolderWriteRefused(const WinPath& path);

// The open file behind a handle of CreateFileW: its descriptor, real path
// (empty for a folder) and access bits (1 read, 2 write). False with
// ERROR_INVALID_HANDLE for another handle.
bool OpenFileOf(HANDLE h, int* fd, std::string* path, DWORD* access);

// The creation time kept beside the file (the file system cannot set one),
// else the fallback.
FILETIME StoredCreationTime(const std::string& realPath, FILETIME fallback);

// Creates the registry database of the current root (registry.cpp); false
// with the last error set when it cannot be made.
bool CreateRegistry();

}  // namespace qv

// ---- Named objects (kernel.cpp) ----
class QvKernelObject;
namespace qv {

// A new handle to the object of that name when one of the kind exists
// (last error ERROR_ALREADY_EXISTS), else to a new object from `make`
// (ERROR_SUCCESS; a null result fails, keeping the last error `make` set);
// ERROR_INVALID_HANDLE when the name belongs to another kind. Without a name
// the object is unnamed.
HANDLE CreateNamedObject(LPCWSTR name, const std::function<std::shared_ptr<QvKernelObject>()>& make,
                         bool (*isKind)(const QvKernelObject&));
// ERROR_FILE_NOT_FOUND, ERROR_INVALID_HANDLE (another kind).
HANDLE OpenNamedObject(LPCWSTR name, bool (*isKind)(const QvKernelObject&));

}  // namespace qv

// ---- Security descriptors (security.cpp) ----
namespace qv {

// The SDDL text inside a descriptor block; false (ERROR_INVALID_SECURITY_DESCR
// style: ERROR_INVALID_PARAMETER set) for anything else.
bool DescriptorText(const void* descriptor, std::u16string* text);
// The stored text with the components named by `information` replaced by the
// descriptor's (a component the descriptor lacks is removed).
std::u16string MergeSecurityText(const std::u16string& stored, DWORD information, const std::u16string& given);
// Only the components named by `information`.
std::u16string FilterSecurityText(const std::u16string& text, DWORD information);
// Writes the descriptor block for the text into the buffer when it holds
// Whether the text's access list lets every user (Everyone, the
// authenticated users or the Users group) add files or folders.
bool LetsEveryUserWrite(const std::u16string& text);
// `length` bytes; returns the size the block needs.
DWORD WriteDescriptor(const std::u16string& text, void* buffer, DWORD length);

// ---- the self-relative binary form (security_binary.cpp) ----
// A descriptor whose header says it is one (revision 1, SE_SELF_RELATIVE).
bool IsBinaryDescriptor(const void* descriptor);
// Its text form, and the bytes it spans in *length; false when it is
// malformed or holds what the text form cannot say (a null DACL, object ACEs).
// Nothing at or past `size` bytes is read.
bool BinaryDescriptorText(const void* descriptor, DWORD size, std::u16string* text, DWORD* length);

}  // namespace qv

// ---- Identity (identity.cpp) ----
// The user the calling thread acts as: the impersonated token's, else QV_USER.
std::u16string QvThreadUserName();
