// The PC file layer: pfile error codes, their device error codes, and the
// kit resource folder setting.
#pragma once

#include <cstddef>
#include <cstdint>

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

int32_t pfileErrorToDeviceError(int32_t pfileError);

// The folder of the process's main program, ending in a backslash.
bool pfileModuleFolder(char* out);
// The RIP file name of an absolute OS path: %X%/dir/f or %server/share%/dir/f.
// False without a drive part or when the result does not fit `outSize`.
bool pfileToRIPPath(const char* osPath, char* out, size_t outSize);
// Appends the device name of the drive part at the cursor (%X%) and moves the
// cursor past it. Characters appended, or -1 when they do not fit.
int32_t ripDriveDeviceName(const char** cursor, char* out, size_t outSize);

// The KX folder setting (SetKXDir): 1 to 255 characters ending in a
// backslash; anything else is refused and leaves the setting as it was.
bool pfileSetKXFolder(const char* folder);
// The setting, empty when none was given.
const char* pfileKXFolderSetting();
