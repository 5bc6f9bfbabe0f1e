// Locale, identity, environment, version and the random source. Each follows
// a setting (platform/win32/README.md lists them).
#pragma once

#include <cstdarg>
#include <string>

#include "win32/base.h"

#pragma GCC visibility push(default)

using LCTYPE = DWORD;
#define LOCALE_SYSTEM_DEFAULT 0x0800
#define LOCALE_USER_DEFAULT 0x0400
#define LOCALE_INVARIANT 0x007f
#define LOCALE_NOUSEROVERRIDE 0x80000000u
#define LOCALE_RETURN_NUMBER 0x20000000u
#define LOCALE_ILANGUAGE 0x00000001
#define LOCALE_SENGLANGUAGE 0x00001001
#define LOCALE_SENGCOUNTRY 0x00001002
#define LOCALE_ICOUNTRY 0x00000005
#define LOCALE_SLIST 0x0000000C
#define LOCALE_IMEASURE 0x0000000D
#define LOCALE_SDECIMAL 0x0000000E
#define LOCALE_STHOUSAND 0x0000000F
#define LOCALE_IDEFAULTCOUNTRY 0x0000000A
#define LOCALE_IDEFAULTANSICODEPAGE 0x00001004
#define LOCALE_IDEFAULTCODEPAGE 0x0000000B
#define LOCALE_SISO639LANGNAME 0x00000059
#define LOCALE_SISO3166CTRYNAME 0x0000005A
#define LOCALE_IPAPERSIZE 0x0000100A
#define LANG_NEUTRAL 0x00
#define SUBLANG_DEFAULT 0x01
#define MAKELANGID(p, s) (static_cast<WORD>((static_cast<WORD>(s) << 10) | static_cast<WORD>(p)))
#define PRIMARYLANGID(l) (static_cast<WORD>(l) & 0x3ff)
#define SUBLANGID(l) (static_cast<WORD>(l) >> 10)
#define MAKELCID(l, s) (static_cast<DWORD>((static_cast<DWORD>(static_cast<WORD>(s)) << 16) | static_cast<DWORD>(static_cast<WORD>(l))))
#define LANGIDFROMLCID(l) (static_cast<WORD>(l))
#define SORT_DEFAULT 0x0
#define UNLEN 256
#define MAX_COMPUTERNAME_LENGTH 15

struct OSVERSIONINFOW {
  DWORD dwOSVersionInfoSize;
  DWORD dwMajorVersion;
  DWORD dwMinorVersion;
  DWORD dwBuildNumber;
  DWORD dwPlatformId;
  WCHAR szCSDVersion[128];
};
struct OSVERSIONINFOEXW {
  DWORD dwOSVersionInfoSize;
  DWORD dwMajorVersion;
  DWORD dwMinorVersion;
  DWORD dwBuildNumber;
  DWORD dwPlatformId;
  WCHAR szCSDVersion[128];
  WORD wServicePackMajor;
  WORD wServicePackMinor;
  WORD wSuiteMask;
  BYTE wProductType;
  BYTE wReserved;
};
struct OSVERSIONINFOA {
  DWORD dwOSVersionInfoSize;
  DWORD dwMajorVersion;
  DWORD dwMinorVersion;
  DWORD dwBuildNumber;
  DWORD dwPlatformId;
  CHAR szCSDVersion[128];
};
using LPOSVERSIONINFOW = OSVERSIONINFOW*;
using LPOSVERSIONINFOA = OSVERSIONINFOA*;
#define VER_PLATFORM_WIN32_NT 2
#define VER_NT_WORKSTATION 0x0000001

struct SYSTEM_INFO {
  WORD wProcessorArchitecture;
  WORD wReserved;
  DWORD dwPageSize;
  LPVOID lpMinimumApplicationAddress;
  LPVOID lpMaximumApplicationAddress;
  DWORD_PTR dwActiveProcessorMask;
  DWORD dwNumberOfProcessors;
  DWORD dwProcessorType;
  DWORD dwAllocationGranularity;
  WORD wProcessorLevel;
  WORD wProcessorRevision;
};
using LPSYSTEM_INFO = SYSTEM_INFO*;

extern "C" {
// QV_LCID (default 1033).
LCID WINAPI GetUserDefaultLCID();
LCID WINAPI GetSystemDefaultLCID();
LANGID WINAPI GetUserDefaultLangID();
LANGID WINAPI GetSystemDefaultLangID();
LANGID WINAPI GetUserDefaultUILanguage();
// LOCALE_ICOUNTRY (QV_COUNTRY, default "1"), LOCALE_SDECIMAL (QV_DECIMAL,
// default "."), LOCALE_STHOUSAND (QV_THOUSAND, default ","),
// LOCALE_IDEFAULTANSICODEPAGE (the ANSI code page), LOCALE_ILANGUAGE (the
// LCID's language in 4 hex digits), LOCALE_IMEASURE ("1" US, "0" metric: from
// QV_MEASURE, default "1"), LOCALE_SISO639LANGNAME / LOCALE_SISO3166CTRYNAME
// (QV_LANGNAME "en", QV_COUNTRYNAME "US"). The same answer for every LCID.
// With size 0 the length needed (with terminator) is returned.
int WINAPI GetLocaleInfoW(LCID locale, LCTYPE type, LPWSTR data, int size);

// QV_USER (default "User"); *size in: buffer size, out: length with the
// terminator (or the size needed with ERROR_INSUFFICIENT_BUFFER).
BOOL WINAPI GetUserNameW(LPWSTR buffer, LPDWORD size);
// QV_COMPUTER (default "QVHOST"); *size out: length without the terminator.
BOOL WINAPI GetComputerNameW(LPWSTR buffer, LPDWORD size);

// The process's Windows environment: the real environment at start, with
// PATH (setting QV_PATH, default "C:\Windows\System32;C:\Windows") and the
// Windows variables (SystemRoot, windir, TEMP, TMP, USERNAME, COMPUTERNAME,
// USERPROFILE, APPDATA, LOCALAPPDATA, ProgramData, ProgramFiles) set from
// the settings; names are case-insensitive.
DWORD WINAPI GetEnvironmentVariableW(LPCWSTR name, LPWSTR buffer, DWORD size);
BOOL WINAPI SetEnvironmentVariableW(LPCWSTR name, LPCWSTR value);  // null value removes
DWORD WINAPI GetEnvironmentVariableA(LPCSTR name, LPSTR buffer, DWORD size);
BOOL WINAPI SetEnvironmentVariableA(LPCSTR name, LPCSTR value);
// %NAME% replaced; unknown names stay as written. Returns the size needed
// with the terminator.
DWORD WINAPI ExpandEnvironmentStringsW(LPCWSTR source, LPWSTR destination, DWORD size);

// QV_OS_VERSION "major.minor.build" (default "6.1.7601"); the structure's size
// field must be one of the two structures'.
BOOL WINAPI GetVersionExW(LPOSVERSIONINFOW info);
BOOL WINAPI GetVersionExA(LPOSVERSIONINFOA info);
DWORD WINAPI GetVersion();
void WINAPI GetSystemInfo(LPSYSTEM_INFO info);
void WINAPI GetNativeSystemInfo(LPSYSTEM_INFO info);

#define FORMAT_MESSAGE_ALLOCATE_BUFFER 0x00000100
#define FORMAT_MESSAGE_IGNORE_INSERTS 0x00000200
#define FORMAT_MESSAGE_FROM_STRING 0x00000400
#define FORMAT_MESSAGE_FROM_HMODULE 0x00000800
#define FORMAT_MESSAGE_FROM_SYSTEM 0x00001000
#define FORMAT_MESSAGE_ARGUMENT_ARRAY 0x00002000
#define FORMAT_MESSAGE_MAX_WIDTH_MASK 0x000000FF
// The system's text of a Win32 error code (or an HRESULT of FACILITY_WIN32),
// ending in CR LF; FORMAT_MESSAGE_FROM_SYSTEM only, inserts are not expanded.
// With FORMAT_MESSAGE_ALLOCATE_BUFFER, *(LPWSTR*)buffer receives a LocalAlloc
// block the caller frees with LocalFree. 0 with ERROR_MR_MID_NOT_FOUND for a
// code without a text.
DWORD WINAPI FormatMessageW(DWORD flags, LPCVOID source, DWORD messageId, DWORD languageId, LPWSTR buffer,
                            DWORD size, va_list* arguments);
DWORD WINAPI FormatMessageA(DWORD flags, LPCVOID source, DWORD messageId, DWORD languageId, LPSTR buffer,
                            DWORD size, va_list* arguments);

int WINAPI MulDiv(int number, int numerator, int denominator);  // rounded; -1 for a zero denominator
// The thread acts as the user a token names (QvCreateUserToken):
// GetUserNameW answers that user on this thread until RevertToSelf. Any
// other handle gives FALSE and ERROR_INVALID_HANDLE.
BOOL WINAPI ImpersonateLoggedOnUser(HANDLE token);
BOOL WINAPI RevertToSelf();
// Sets the calling thread's token (thread null or GetCurrentThread(); others
// ERROR_INVALID_PARAMETER): a token of QvCreateUserToken, or null for none.
// There are no access tokens here: the token is recorded for the thread
// (QvThreadTokenUser) and changes nothing else. Another handle:
// ERROR_INVALID_HANDLE.
BOOL WINAPI SetThreadToken(PHANDLE thread, HANDLE token);
void WINAPI OutputDebugStringW(LPCWSTR text);  // to standard error when QV_DEBUG_OUTPUT is 1
void WINAPI OutputDebugStringA(LPCSTR text);
}

// ---- platform helpers ------------------------------------------------------------------
// Whether the caller is an administrator: setting QV_ADMIN; without it, a
// process running as root or as the owner of the system root's folder.
bool QvIsAdministrator();
// The calling thread acts as the local system between QvBeginActingAsSystem
// and the matching QvEndActingAsSystem (they nest); the spooler's
// RevertToPrinterSelf and its own work use them.
void QvBeginActingAsSystem();
void QvEndActingAsSystem();
bool QvActingAsSystem();
// The right to change machine-wide state (HKEY_LOCAL_MACHINE, the printer-
// driver folder): the thread acts as the local system or the caller is an
// administrator.
bool QvHasAdministratorRights();
// The user name: setting QV_USER; without it "User" for root and the login
// name for every other account.
std::u16string QvUserName();
// A new token naming a user: a handle of the handle table (CloseHandle frees
// it), for the spooler's job records and the pipeline's property bag.
HANDLE QvCreateUserToken(LPCWSTR userName);
// The user of the token SetThreadToken set on this thread; empty for none.
std::u16string QvThreadTokenUser();
// Fills `buffer` with random bytes: the operating system's source, or, when
// QV_RANDOM_SEED is set, a deterministic generator seeded by it (the sequence
// restarts when the seed changes).
void QvRandomBytes(void* buffer, size_t size);

#pragma GCC visibility pop
