// File version information. The maker's programs are not present, so each
// file's version resource is a side record kept with the file, set with
// QvSetFileProductVersion and QvSetFileFixedVersion (by tests and
// installers); a file without either has no version information
// (ERROR_RESOURCE_TYPE_NOT_FOUND).
//
// VerQueryValueW answers "\" (the VS_FIXEDFILEINFO, when the file has a
// fixed version), "\VarFileInfo\Translation" (one entry: WORD
// language, WORD code page) and "\StringFileInfo\<llllcccc>\ProductVersion"
// (language and code page in hex, compared without regard to case); the
// length is in characters with the terminator for strings, in bytes for the
// translation.
#pragma once

#include <string>

#include "win32/base.h"

#pragma GCC visibility push(default)

#define VS_FFI_SIGNATURE 0xFEEF04BDu
#define VS_FFI_STRUCVERSION 0x00010000u

struct VS_FIXEDFILEINFO {
  DWORD dwSignature;
  DWORD dwStrucVersion;
  DWORD dwFileVersionMS;
  DWORD dwFileVersionLS;
  DWORD dwProductVersionMS;
  DWORD dwProductVersionLS;
  DWORD dwFileFlagsMask;
  DWORD dwFileFlags;
  DWORD dwFileOS;
  DWORD dwFileType;
  DWORD dwFileSubtype;
  DWORD dwFileDateMS;
  DWORD dwFileDateLS;
};
static_assert(sizeof(VS_FIXEDFILEINFO) == 52);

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
// Gives the existing file the fixed file and product versions of
// VS_FIXEDFILEINFO (each as the pair of words "a.b" in MS and "c.d" in LS);
// all four 0 removes them. False with the last error set.
BOOL QvSetFileFixedVersion(LPCWSTR fileName, DWORD fileVersionMS, DWORD fileVersionLS, DWORD productVersionMS,
                           DWORD productVersionLS);

#pragma GCC visibility pop
