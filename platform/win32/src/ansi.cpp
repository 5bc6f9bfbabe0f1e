// The ANSI forms that the RIP's host layer calls, and system message texts.
#include <algorithm>
#include <cstring>
#include <string>

#include "internal.h"
#include "win32/files.h"
#include "win32/memory.h"
#include "win32/modules.h"
#include "win32/strings.h"
#include "win32/system.h"

namespace {

// Bridges narrow callers to the wide Win32 functions: an A function turns the strings it takes
// into UTF-16, calls the W form and narrows the text that comes back. Null arguments are dealt
// with before conversion, because a null string converts to an empty one and would lose its
// meaning. For messages the real work is in FormatMessageW, which looks the code up in a fixed
// table; FormatMessageA narrows its result. No state is kept here between calls, and failures
// reach the caller through the return value and the last error.
std::u16string Wide(LPCSTR s) { return s ? QvAnsiToUtf16(s) : std::u16string(); }

// Copies narrow text with the module-name rule (cut, terminated, size returned).
DWORD CopyNarrow(const std::string& text, LPSTR buffer, DWORD size) {
  // A size of 0 has to be refused here, because size - 1 below would wrap to a huge copy length.
  if (!buffer || size == 0) return qv::Fail(ERROR_INSUFFICIENT_BUFFER, DWORD(0));
  // The terminator needs a byte of its own, so equal sizes already mean a cut: "abc" with size 3
  // stores "ab" and returns 3, while size 4 stores it whole and also returns 3. A result equal to
  // the size passed marks the cut.
  if (text.size() >= size) {
    std::memcpy(buffer, text.data(), size - 1);
    buffer[size - 1] = 0;
    return qv::Fail(ERROR_INSUFFICIENT_BUFFER, size);
  }
  std::memcpy(buffer, text.c_str(), text.size() + 1);
  return DWORD(text.size());
}

// The platform's texts for the codes the system reports most.
const char16_t* SystemMessage(DWORD code) {
  // The texts carry no line end, since FormatMessageW appends it. An unlisted code gives null,
  // which that function reports as ERROR_MR_MID_NOT_FOUND.
  switch (code) {
    case ERROR_SUCCESS: return u"The operation completed successfully.";
    case ERROR_INVALID_FUNCTION: return u"Incorrect function.";
    case ERROR_FILE_NOT_FOUND: return u"The system cannot find the file specified.";
    case ERROR_PATH_NOT_FOUND: return u"The system cannot find the path specified.";
    case ERROR_TOO_MANY_OPEN_FILES: return u"The system cannot open the file.";
    case ERROR_ACCESS_DENIED: return u"Access is denied.";
    case ERROR_INVALID_HANDLE: return u"The handle is invalid.";
    case ERROR_NOT_ENOUGH_MEMORY: return u"Not enough memory resources are available to process this command.";
    case ERROR_INVALID_DATA: return u"The data is invalid.";
    case ERROR_OUTOFMEMORY: return u"Not enough memory resources are available to complete this operation.";
    case ERROR_INVALID_DRIVE: return u"The system cannot find the drive specified.";
    case ERROR_NO_MORE_FILES: return u"There are no more files.";
    case ERROR_WRITE_FAULT: return u"The system cannot write to the specified device.";
    case ERROR_READ_FAULT: return u"The system cannot read from the specified device.";
    case ERROR_GEN_FAILURE: return u"A device attached to the system is not functioning.";
    case ERROR_SHARING_VIOLATION:
      return u"The process cannot access the file because it is being used by another process.";
    case ERROR_HANDLE_EOF: return u"Reached the end of the file.";
    case ERROR_NOT_SUPPORTED: return u"The request is not supported.";
    case ERROR_FILE_EXISTS: return u"The file exists.";
    case ERROR_INVALID_PARAMETER: return u"The parameter is incorrect.";
    case ERROR_DISK_FULL: return u"There is not enough space on the disk.";
    case ERROR_INSUFFICIENT_BUFFER: return u"The data area passed to a system call is too small.";
    case ERROR_INVALID_NAME: return u"The filename, directory name, or volume label syntax is incorrect.";
    case ERROR_MOD_NOT_FOUND: return u"The specified module could not be found.";
    case ERROR_PROC_NOT_FOUND: return u"The specified procedure could not be found.";
    case ERROR_DIR_NOT_EMPTY: return u"The directory is not empty.";
    case ERROR_ALREADY_EXISTS: return u"Cannot create a file when that file already exists.";
    case ERROR_MORE_DATA: return u"More data is available.";
    case ERROR_NO_MORE_ITEMS: return u"No more data is available.";
    case ERROR_INVALID_PRINTER_NAME: return u"The printer name is invalid.";
    case ERROR_TIMEOUT: return u"This operation returned because the timeout period expired.";
    case ERROR_BROKEN_PIPE: return u"The pipe has been ended.";
    case ERROR_INVALID_LEVEL: return u"The system call level is not correct.";
    case ERROR_BUSY: return u"The requested resource is in use.";
    case ERROR_FILE_TOO_LARGE: return u"The file size exceeds the limit allowed and cannot be saved.";
    case ERROR_CANTOPEN: return u"The configuration registry key could not be opened.";
    case ERROR_CANTREAD: return u"The configuration registry key could not be read.";
    case ERROR_CANTWRITE: return u"The configuration registry key could not be written.";
    case ERROR_REGISTRY_IO_FAILED:
      return u"An I/O operation initiated by the registry failed unrecoverably. The registry could not read in, or "
             u"write out, or flush, one of the files that contain the system's image of the registry.";
    case ERROR_KEY_DELETED: return u"Illegal operation attempted on a registry key that has been marked for deletion.";
    case ERROR_DLL_INIT_FAILED: return u"A dynamic link library (DLL) initialization routine failed.";
    case ERROR_IO_DEVICE: return u"The request could not be performed because of an I/O device error.";
    case ERROR_NOT_FOUND: return u"Element not found.";
    case ERROR_CANCELLED: return u"The operation was canceled by the user.";
    case ERROR_FILE_CORRUPT: return u"The file or directory is corrupted and unreadable.";
    case ERROR_UNKNOWN_PRINTER_DRIVER: return u"The printer driver is unknown.";
    case ERROR_PRINTER_ALREADY_EXISTS: return u"The printer already exists.";
    case ERROR_INVALID_DATATYPE: return u"The specified datatype is invalid.";
    case ERROR_CANT_RESOLVE_FILENAME: return u"The name of the file cannot be resolved by the system.";
    case ERROR_SPL_NO_STARTDOC: return u"No StartDoc has been issued.";
    // HRESULTs of their own facilities.
    case DWORD(E_UNEXPECTED): return u"Catastrophic failure";
    // The casts are needed because HRESULT is signed and these values are negative, which a case
    // label of an unsigned switch does not accept. They arrive here whole, as their facility is
    // not FACILITY_WIN32.
    case DWORD(E_NOTIMPL): return u"Not implemented";
    case DWORD(E_NOINTERFACE): return u"No such interface supported";
    case DWORD(E_POINTER): return u"Invalid pointer";
    case DWORD(E_ABORT): return u"Operation aborted";
    case DWORD(E_FAIL): return u"Unspecified error";
    case DWORD(CLASS_E_CLASSNOTAVAILABLE): return u"ClassFactory cannot supply requested class";
    case DWORD(REGDB_E_CLASSNOTREG): return u"Class not registered";
    case DWORD(E_VERSION_NOT_SUPPORTED): return u"The Print Schema version is not supported.";
    case DWORD(E_PRINTTICKET_FORMAT): return u"The PrintTicket is not valid.";
    case DWORD(E_PRINTCAPABILITIES_FORMAT): return u"The PrintCapabilities document is not valid.";
    case DWORD(E_DELTA_PRINTTICKET_FORMAT): return u"The delta PrintTicket is not valid.";
    default: return nullptr;
  }
}

// The find data with the name in the ANSI code page.
void NarrowFind(const WIN32_FIND_DATAW& wide, WIN32_FIND_DATAA* narrow) {
  // Clearing first leaves the fields that are not copied at zero and supplies the terminator of
  // cFileName, which the copy below does not write.
  std::memset(narrow, 0, sizeof *narrow);
  narrow->dwFileAttributes = wide.dwFileAttributes;
  narrow->ftCreationTime = wide.ftCreationTime;
  narrow->ftLastAccessTime = wide.ftLastAccessTime;
  narrow->ftLastWriteTime = wide.ftLastWriteTime;
  narrow->nFileSizeHigh = wide.nFileSizeHigh;
  narrow->nFileSizeLow = wide.nFileSizeLow;
  std::string name = QvUtf16ToAnsi(wide.cFileName);
  // The limit counts bytes: a name can grow when it is narrowed to a multi-byte code page, so the
  // copy stops at MAX_PATH - 1 and the last byte stays 0.
  std::memcpy(narrow->cFileName, name.data(), std::min<size_t>(name.size(), MAX_PATH - 1));
}

}  // namespace

extern "C" {

HMODULE WINAPI LoadLibraryA(LPCSTR fileName) {
  // Null must be caught before Wide, which would pass it on as an empty name.
  if (!fileName) return qv::Fail<HMODULE>(ERROR_INVALID_PARAMETER, nullptr);
  return LoadLibraryW(Wide(fileName).c_str());
}

HMODULE WINAPI GetModuleHandleA(LPCSTR moduleName) {
  // Null is a request of its own here (the module of the process), so it is handed on as null and
  // not converted to an empty string.
  return moduleName ? GetModuleHandleW(Wide(moduleName).c_str()) : GetModuleHandleW(nullptr);
}

DWORD WINAPI GetModuleFileNameA(HMODULE module, LPSTR fileName, DWORD size) {
  WCHAR path[32768];
  DWORD n = GetModuleFileNameW(module, path, 32768);
  // A count that fills the whole array means the path was cut, so it is treated like a failure and
  // no partial path is narrowed.
  if (n == 0 || n >= 32768) return 0;
  return CopyNarrow(QvUtf16ToAnsi(std::u16string(path, n)), fileName, size);
}

HANDLE WINAPI CreateFileA(LPCSTR fileName, DWORD access, DWORD shareMode, LPSECURITY_ATTRIBUTES attributes,
                          DWORD creationDisposition, DWORD flagsAndAttributes, HANDLE templateFile) {
  if (!fileName) return qv::Fail(ERROR_INVALID_PARAMETER, INVALID_HANDLE_VALUE);
  return CreateFileW(Wide(fileName).c_str(), access, shareMode, attributes, creationDisposition, flagsAndAttributes,
                     templateFile);
}

HANDLE WINAPI FindFirstFileA(LPCSTR fileName, LPWIN32_FIND_DATAA findData) {
  if (!fileName || !findData) return qv::Fail(ERROR_INVALID_PARAMETER, INVALID_HANDLE_VALUE);
  WIN32_FIND_DATAW wide;
  HANDLE h = FindFirstFileW(Wide(fileName).c_str(), &wide);
  // The caller's structure is written only after a successful search; on failure it keeps its old
  // content.
  if (h != INVALID_HANDLE_VALUE) NarrowFind(wide, findData);
  return h;
}

BOOL WINAPI FindNextFileA(HANDLE find, LPWIN32_FIND_DATAA findData) {
  if (!findData) return qv::Fail(ERROR_INVALID_PARAMETER, FALSE);
  WIN32_FIND_DATAW wide;
  if (!FindNextFileW(find, &wide)) return FALSE;
  NarrowFind(wide, findData);
  return TRUE;
}

BOOL WINAPI CreateDirectoryA(LPCSTR pathName, LPSECURITY_ATTRIBUTES attributes) {
  if (!pathName) return qv::Fail(ERROR_INVALID_PARAMETER, FALSE);
  return CreateDirectoryW(Wide(pathName).c_str(), attributes);
}

BOOL WINAPI DeleteFileA(LPCSTR fileName) {
  if (!fileName) return qv::Fail(ERROR_INVALID_PARAMETER, FALSE);
  return DeleteFileW(Wide(fileName).c_str());
}

// As the wide form: the length without the terminator when it fits, else the
// size needed with it.
DWORD WINAPI GetCurrentDirectoryA(DWORD bufferLength, LPSTR buffer) {
  WCHAR path[32768];
  DWORD n = GetCurrentDirectoryW(32768, path);
  if (n == 0 || n >= 32768) return 0;
  std::string narrow = QvUtf16ToAnsi(std::u16string(path, n));
  // The test leaves room for the terminator: a path of 10 bytes with bufferLength 10 returns 11
  // and stores nothing, and with 11 it is stored and 10 is returned. A null buffer is thus a way
  // to ask for the size.
  if (!buffer || narrow.size() >= bufferLength) return DWORD(narrow.size() + 1);
  std::memcpy(buffer, narrow.c_str(), narrow.size() + 1);
  return DWORD(narrow.size());
}

// The unnamed parameters (source, language and arguments) are ignored, so the language does not
// change the text and no inserts are filled in.
DWORD WINAPI FormatMessageW(DWORD flags, LPCVOID, DWORD messageId, DWORD, LPWSTR buffer, DWORD size, va_list*) {
  if (!(flags & FORMAT_MESSAGE_FROM_SYSTEM) || (flags & (FORMAT_MESSAGE_FROM_STRING | FORMAT_MESSAGE_FROM_HMODULE)))
    return qv::Fail(ERROR_INVALID_PARAMETER, DWORD(0));
  // An HRESULT that wraps a Win32 error is reduced to its low word, so 0x80070005 finds the text
  // of 5, ERROR_ACCESS_DENIED. A plain 5 has facility 0 and passes through unchanged, as do
  // HRESULTs of other facilities.
  DWORD code = HRESULT_FACILITY(messageId) == FACILITY_WIN32 ? DWORD(HRESULT_CODE(messageId)) : messageId;
  const char16_t* text = SystemMessage(code);
  if (!text) return qv::Fail(ERROR_MR_MID_NOT_FOUND, DWORD(0));
  std::u16string message = text;
  // One set bit of the width mask is enough to drop the line end. Without it, "Access is denied."
  // grows from 17 to 19 characters.
  if (!(flags & FORMAT_MESSAGE_MAX_WIDTH_MASK)) message += u"\r\n";
  if (!buffer) return qv::Fail(ERROR_INVALID_PARAMETER, DWORD(0));
  if (flags & FORMAT_MESSAGE_ALLOCATE_BUFFER) {
    // In this mode size is a minimum in characters, not a limit, and buffer is really the address
    // of a pointer that receives the block. The caller then owns the block, which came from
    // LocalAlloc and goes back through LocalFree.
    auto* out = static_cast<LPWSTR>(LocalAlloc(LMEM_FIXED, (std::max<size_t>(message.size() + 1, size)) * sizeof(WCHAR)));
    if (!out) return 0;
    std::memcpy(out, message.c_str(), (message.size() + 1) * sizeof(WCHAR));
    *reinterpret_cast<LPWSTR*>(buffer) = out;
    return DWORD(message.size());
  }
  // A 19-character message needs a size of at least 20. Unlike CopyNarrow, nothing is stored when
  // it does not fit.
  if (size <= message.size()) return qv::Fail(ERROR_INSUFFICIENT_BUFFER, DWORD(0));
  std::memcpy(buffer, message.c_str(), (message.size() + 1) * sizeof(WCHAR));
  return DWORD(message.size());
}

DWORD WINAPI FormatMessageA(DWORD flags, LPCVOID source, DWORD messageId, DWORD language, LPSTR buffer, DWORD size,
                            va_list* args) {
  LPWSTR wide = nullptr;
  // The wide text is requested in an allocated block whatever the caller asked for, because the
  // caller's size counts narrow bytes and can only be checked after conversion. On failure no
  // block is handed over, so the early return has nothing to free.
  DWORD n = FormatMessageW((flags | FORMAT_MESSAGE_ALLOCATE_BUFFER), source, messageId, language,
                           reinterpret_cast<LPWSTR>(&wide), 0, args);
  if (n == 0) return 0;
  std::string narrow = QvUtf16ToAnsi(std::u16string(wide, n));
  // Freed before the remaining checks, so that no later return leaks the wide block.
  LocalFree(wide);
  if (!buffer) return qv::Fail(ERROR_INVALID_PARAMETER, DWORD(0));
  if (flags & FORMAT_MESSAGE_ALLOCATE_BUFFER) {
    auto* out = static_cast<LPSTR>(LocalAlloc(LMEM_FIXED, std::max<size_t>(narrow.size() + 1, size)));
    if (!out) return 0;
    std::memcpy(out, narrow.c_str(), narrow.size() + 1);
    *reinterpret_cast<LPSTR*>(buffer) = out;
    return DWORD(narrow.size());
  }
  // Compared in bytes of the narrow text, which in a multi-byte code page can exceed the character
  // count n.
  if (size <= narrow.size()) return qv::Fail(ERROR_INSUFFICIENT_BUFFER, DWORD(0));
  std::memcpy(buffer, narrow.c_str(), narrow.size() + 1);
  return DWORD(narrow.size());
}

}  // extern "C"
