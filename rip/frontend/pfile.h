// The PC file layer (pfile): the front end's only road to the host file
// system. It opens, reads, writes, seeks, sizes and examines host files,
// lists and creates host folders, turns host failures into pfile error codes
// (and those into device error codes), reports host failures to the monitor
// by the job's report level, knows the program, current and KX folders, and
// converts between OS paths (X:\jobs\a.xps, \\server\share\a.xps) and RIP
// file names (%X%/jobs/a.xps).
//
// Text is single-byte (ANSI) and NUL-terminated. Every error-out argument
// receives a pfile code, and only on failure. Paths are handled in buffers of
// kPfilePathSize bytes; a path that does not fit is refused, never cut.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ripcore/kxcore.h"

enum : int32_t {
  PFILE_OK = 0,
  PFILE_FAILED = 1,
  PFILE_BAD_ARGUMENT = 2,
  PFILE_OUT_OF_RANGE = 4,
  PFILE_NAME_TOO_LONG = 7,
  PFILE_BAD_NAME = 8,
  PFILE_NOT_DIRECTORY = 9,
  PFILE_NOT_POSSIBLE = 10,
  PFILE_NOT_FOUND = 11,
  PFILE_EXISTS = 12,
  PFILE_ACCESS_DENIED = 13,
  PFILE_LOCKED = 14,
  PFILE_UNSUPPORTED = 15,
  PFILE_INTERRUPTED = 16,
  PFILE_NO_MEMORY = 17,
  PFILE_DISK_FULL = 18,
  PFILE_TOO_MANY_FILES = 19,
  PFILE_IO_ERROR = 20,
};

// The size of every path buffer of the layer (255 characters and a NUL).
inline constexpr size_t kPfilePathSize = 256;

// One open host file; allocated from the pool by pfileOpen, freed by a
// successful pfileClose.
struct PfileHandle {
  void* host;
};

struct PfileListing;

// ---- Files -------------------------------------------------------------------
// Open flags are those of dev_open: bit 0 read, else bit 1 write, else bit 2
// read and write; bit 3 append is refused; bit 4 create (missing folders are
// made), bit 5 truncate.
PfileHandle* pfileOpen(int32_t flags, const char* osPath, int32_t* error);
// A negative length is refused (PFILE_BAD_ARGUMENT) before the host is asked.
int32_t pfileRead(PfileHandle* handle, void* buffer, int32_t length, int32_t* error);
int32_t pfileWrite(PfileHandle* handle, const void* buffer, int32_t length, int32_t* error);
// 0, or -1 with the handle still valid for a retry.
int32_t pfileClose(PfileHandle* handle, int32_t* error);
// Positions past 2^31 - 1, before the start or given outside 32 bits give
// PFILE_OUT_OF_RANGE, with the position kept.
bool pfileSeek(Zr32x2* position, PfileHandle* handle, int32_t origin, int32_t* error);
// Reason 0: bytes from the position to the end (false without a code when
// negative); any other reason: the whole size. Sizes past 2^31 - 1 give
// PFILE_OUT_OF_RANGE.
bool pfileBytes(Zr32x2* count, PfileHandle* handle, int32_t reason, int32_t* error);
// Fills the size and the access and modification times (32-bit seconds) of
// a file-status record; 0 or -1.
int32_t pfileStat(const char* osPath, KxFileStatus* status, int32_t* error);

// ---- Folders -------------------------------------------------------------------
// Lists a folder; null on failure (a missing folder: PFILE_NOT_FOUND).
PfileListing* pfileFindFirst(const char* osFolder, int32_t* error);
// Every entry once but "." and "..": non-zero with its name (a buffer of
// kPfilePathSize) and folder flag; 0 at the end (error PFILE_OK) or on failure.
int32_t pfileFindNext(PfileListing* listing, char* name, bool* isFolder, int32_t* error);
// Non-zero on success; the listing is freed either way.
int32_t pfileFindClose(PfileListing* listing, int32_t* error);
// Creates the missing folders of a path below its root (X:\ or
// \\server\share\); the last component, the file's name, is never made.
// True when at least one folder was created.
bool pfileCreateDirectories(const char* osPath);

// ---- Errors ----------------------------------------------------------------------
int32_t pfileMapError(uint32_t win32Error);
// The runtime library's error numbers (those of win32/crt.h).
int32_t pfileMapErrno(int32_t runtimeError);
int32_t pfileErrorToDeviceError(int32_t pfileError);
// Reports a host (system flag 1) or socket (0) failure to the monitor when
// the report level asks for it; level 1 leaves out codes 2 and 3.
void pfileReportError(uint32_t code, int32_t line, const char* sourceFile, int32_t systemFlag);
// Reports the host's last error and stores its pfile code in the record's
// first word; returns -1.
int32_t pfileReportLastError(int32_t* record);

// ---- The three folders (each ends in a backslash; kPfilePathSize buffers) ---------
bool pfileModuleFolder(char* out);
bool pfileCurrentFolder(char* out);
bool pfileFindKXFolder(char* out);
// The KX folder setting (SetKXDir): 1 to 255 characters ending in a
// backslash; anything else is refused and leaves the setting as it was.
bool pfileSetKXFolder(const char* folder);
// The setting, empty when none was given.
const char* pfileKXFolderSetting();

// ---- RIP file names ------------------------------------------------------------------
// The RIP file name of an OS path (relative ones are made absolute against the
// current folder): %X%/dir/f or %server/share%/dir/f. False without a drive
// part or when the result does not fit `outSize`.
bool pfileToRIPPath(const char* osPath, char* out, size_t outSize);
// Appends the OS path of a RIP name below a host file device's prefix to the
// text in `out` (a buffer of `outSize`). The number of characters appended,
// or -1 (and `out` as it was) when the result does not fit.
int32_t ripNameToOSPath(const char* prefix, const char* name, char* out, size_t outSize);
// Appends the device name of the drive part at the cursor (%X%, %server/share%,
// %/% for none) and moves the cursor past it. Characters appended, or -1 when
// they do not fit.
int32_t ripDriveDeviceName(const char** cursor, char* out, size_t outSize);
// The last component of a RIP name (the whole name when only a device part).
const char* ripFileLeafName(const char* name);
// The text after the last backslash, or the whole path.
const char* osLeafName(const char* path);
// True when the OS path that ripNameToOSPath makes of the name below the
// prefix stays below it: no component after the prefix's part (split at "\"
// and "/") of dots and blanks only with a dot, or holding ":", and, where the
// prefix gives no root, no leading separator. The path must fit a
// kPfilePathSize buffer.
bool ripNameStaysBelowPrefix(const char* prefix, const char* name);
