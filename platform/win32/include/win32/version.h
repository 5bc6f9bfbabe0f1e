// File version information. The maker's programs are not present, so each
// file's version resource is a side record kept with the file, set with
// QvSetFileProductVersion (by tests and installers); a file without one has
// no version information (ERROR_RESOURCE_TYPE_NOT_FOUND).
//
// VerQueryValueW answers "\VarFileInfo\Translation" (one entry: WORD
// language, WORD code page) and "\StringFileInfo\<llllcccc>\ProductVersion"
// (language and code page in hex, compared without regard to case); the
// length is in characters with the terminator for strings, in bytes for the
// translation.
#pragma once

#include <string>

#include "win32/base.h"

#pragma GCC visibility push(default)

extern "C" {
DWORD WINAPI GetFileVersionInfoSizeW(LPCWSTR fileName, LPDWORD handle);
BOOL WINAPI GetFileVersionInfoW(LPCWSTR fileName, DWORD handle, DWORD length, LPVOID data);
BOOL WINAPI VerQueryValueW(LPCVOID block, LPCWSTR subBlock, LPVOID* buffer, UINT* length);
}

// Gives the existing file the product version (at most 63 characters) under
// the translation (language, code page; default US English, Unicode). An
// empty version removes the record. False with the last error set.
BOOL QvSetFileProductVersion(LPCWSTR fileName, const std::u16string& version, WORD language = 0x0409,
                             WORD codePage = 0x04B0);

#pragma GCC visibility pop
