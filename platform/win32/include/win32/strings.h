// UTF-16 string helpers, the one printf-style formatter, strsafe functions and
// the code-page conversions.
#pragma once

#include <cstdarg>
#include <string>

#include "win32/base.h"

#pragma GCC visibility push(default)

// ---- lstr / Char / CompareString ----------------------------------------------
extern "C" {
int WINAPI lstrlenW(LPCWSTR s);
LPWSTR WINAPI lstrcpyW(LPWSTR dst, LPCWSTR src);
LPWSTR WINAPI lstrcpynW(LPWSTR dst, LPCWSTR src, int maxChars);  // copies at most maxChars-1, always terminates
LPWSTR WINAPI lstrcatW(LPWSTR dst, LPCWSTR src);
int WINAPI lstrcmpW(LPCWSTR a, LPCWSTR b);
int WINAPI lstrcmpiW(LPCWSTR a, LPCWSTR b);
int WINAPI lstrlenA(LPCSTR s);
int WINAPI lstrcmpiA(LPCSTR a, LPCSTR b);
LPSTR WINAPI lstrcpynA(LPSTR dst, LPCSTR src, int maxChars);

// A pointer whose high bits are zero is a single character (the result is that
// character converted); otherwise the string is converted in place.
LPWSTR WINAPI CharUpperW(LPWSTR s);
LPWSTR WINAPI CharLowerW(LPWSTR s);
DWORD WINAPI CharUpperBuffW(LPWSTR s, DWORD length);
DWORD WINAPI CharLowerBuffW(LPWSTR s, DWORD length);
LPWSTR WINAPI CharNextW(LPCWSTR s);
LPWSTR WINAPI CharPrevW(LPCWSTR start, LPCWSTR s);
BOOL WINAPI IsCharAlphaNumericW(WCHAR c);

#define NORM_IGNORECASE 0x00000001
#define NORM_IGNORENONSPACE 0x00000002
#define NORM_IGNORESYMBOLS 0x00000004
#define NORM_IGNOREWIDTH 0x00020000
#define SORT_STRINGSORT 0x00001000
#define CSTR_LESS_THAN 1
#define CSTR_EQUAL 2
#define CSTR_GREATER_THAN 3
// Lengths of -1 mean null-terminated. Returns CSTR_* or 0 (last error set).
int WINAPI CompareStringW(LCID locale, DWORD flags, LPCWSTR a, int lengthA, LPCWSTR b, int lengthB);
int WINAPI CompareStringOrdinal(LPCWSTR a, int lengthA, LPCWSTR b, int lengthB, BOOL ignoreCase);
}

// ---- the formatter --------------------------------------------------------------
// Windows printf semantics for both character widths:
//   flags '-' '+' ' ' '#' '0'; width and precision as numbers or '*';
//   sizes h, l (32-bit, as on Windows), ll, I64, I32, I, z;
//   %d %i %u %x %X %o %c %C %s %S %p %f %F %e %E %g %G %%.
// In a wide format %s, %ls and %ws take a wide string and %S, %hs a narrow one;
// in a narrow format %s and %hs take a narrow string and %S, %ls, %ws a wide one
// (narrow text passes through the ANSI code page). A null string prints
// "(null)". Floating-point output always uses '.'. %n is refused.
// Writes at most cch-1 characters and a terminator (nothing when cch is 0, or
// with a null buffer: measuring); returns the full length the text needs,
// or -1 for a bad format.
int QvFormatW(LPWSTR buffer, size_t cch, LPCWSTR format, va_list args);
int QvFormatA(LPSTR buffer, size_t cch, LPCSTR format, va_list args);
std::u16string QvFormatStringW(LPCWSTR format, ...);
std::string QvFormatStringA(LPCSTR format, ...);

// wsprintf: output limited to 1024 characters and a terminator, as on Windows;
// returns the characters written.
int wsprintfW(LPWSTR buffer, LPCWSTR format, ...);
int wvsprintfW(LPWSTR buffer, LPCWSTR format, va_list args);
int wsprintfA(LPSTR buffer, LPCSTR format, ...);
int wvsprintfA(LPSTR buffer, LPCSTR format, va_list args);
// The counted CRT forms: return the length written, or -1 when the text did not
// fit (the buffer then holds as much as fits, terminated).
int swprintf(LPWSTR buffer, size_t count, LPCWSTR format, ...);
int swprintf(LPWSTR buffer, LPCWSTR format, ...);  // the old uncounted form
int vswprintf(LPWSTR buffer, size_t count, LPCWSTR format, va_list args);
// _snwprintf: -1 when the text does not fit, and then no terminator (as on Windows).
int _snwprintf(LPWSTR buffer, size_t count, LPCWSTR format, ...);
int _vsnwprintf(LPWSTR buffer, size_t count, LPCWSTR format, va_list args);
// The length the text needs, without the terminator.
int _scwprintf(LPCWSTR format, ...);
int _vscwprintf(LPCWSTR format, va_list args);

// ---- strsafe --------------------------------------------------------------------
// S_OK; STRSAFE_E_INSUFFICIENT_BUFFER when the result was cut (the destination
// then holds the cut text, terminated); STRSAFE_E_INVALID_PARAMETER for a size
// of 0 or above STRSAFE_MAX_CCH (and for a destination not terminated within
// its size, for the Cat forms).
HRESULT StringCchCopyW(LPWSTR dst, size_t cch, LPCWSTR src);
HRESULT StringCchCopyNW(LPWSTR dst, size_t cch, LPCWSTR src, size_t maxSrc);
HRESULT StringCchCatW(LPWSTR dst, size_t cch, LPCWSTR src);
HRESULT StringCchCatNW(LPWSTR dst, size_t cch, LPCWSTR src, size_t maxSrc);
HRESULT StringCchPrintfW(LPWSTR dst, size_t cch, LPCWSTR format, ...);
HRESULT StringCchVPrintfW(LPWSTR dst, size_t cch, LPCWSTR format, va_list args);
// STRSAFE_E_INVALID_PARAMETER for a null string or one not terminated within
// cchMax (the length is then 0).
HRESULT StringCchLengthW(LPCWSTR s, size_t cchMax, size_t* length);
HRESULT StringCbCopyW(LPWSTR dst, size_t cb, LPCWSTR src);
HRESULT StringCbCatW(LPWSTR dst, size_t cb, LPCWSTR src);
HRESULT StringCbPrintfW(LPWSTR dst, size_t cb, LPCWSTR format, ...);
HRESULT StringCbLengthW(LPCWSTR s, size_t cbMax, size_t* bytes);
HRESULT StringCchCopyA(LPSTR dst, size_t cch, LPCSTR src);
HRESULT StringCchCatA(LPSTR dst, size_t cch, LPCSTR src);
HRESULT StringCchPrintfA(LPSTR dst, size_t cch, LPCSTR format, ...);
HRESULT StringCchLengthA(LPCSTR s, size_t cchMax, size_t* length);

// ---- code pages -------------------------------------------------------------------
#define CP_ACP 0
#define CP_OEMCP 1
#define CP_MACCP 2
#define CP_THREAD_ACP 3
#define CP_UTF7 65000
#define CP_UTF8 65001
#define MB_PRECOMPOSED 0x00000001
#define MB_ERR_INVALID_CHARS 0x00000008
#define WC_NO_BEST_FIT_CHARS 0x00000400
#define WC_COMPOSITECHECK 0x00000200
#define WC_DEFAULTCHAR 0x00000040
#define WC_ERR_INVALID_CHARS 0x00000080

extern "C" {
// The ANSI code page: the setting QV_ANSI_CODEPAGE, 1252 by default. Supported
// code pages: 1252, 28591 (ISO 8859-1), 20127 (US-ASCII) and 65001; CP_OEMCP
// and CP_THREAD_ACP are the ANSI code page.
UINT WINAPI GetACP();
UINT WINAPI GetOEMCP();
// Windows semantics: a length of -1 includes the terminator; a size of 0
// measures; ERROR_INSUFFICIENT_BUFFER when the output does not fit;
// ERROR_NO_UNICODE_TRANSLATION for invalid input with MB_ERR_INVALID_CHARS.
int WINAPI MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR src, int srcLength, LPWSTR dst, int dstSize);
// Characters the code page lacks become the default character ("?" unless
// given) and set *usedDefault. For CP_UTF8 the default character and
// usedDefault must be null; unpaired surrogates become U+FFFD.
int WINAPI WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR src, int srcLength, LPSTR dst, int dstSize,
                               LPCSTR defaultChar, LPBOOL usedDefault);
}

// C++ conveniences over the two above.
std::u16string QvUtf8ToUtf16(const std::string& s);
std::string QvUtf16ToUtf8(const std::u16string& s);
std::u16string QvAnsiToUtf16(const std::string& s);
std::string QvUtf16ToAnsi(const std::u16string& s);
inline std::u16string QvUtf8ToUtf16(const char* s) { return QvUtf8ToUtf16(std::string(s ? s : "")); }
inline std::string QvUtf16ToUtf8(LPCWSTR s) { return QvUtf16ToUtf8(std::u16string(s ? s : u"")); }

// Case mapping of one UTF-16 unit (Latin, Greek, Cyrillic; others unchanged).
WCHAR QvCharUpper(WCHAR c);
WCHAR QvCharLower(WCHAR c);
// Ordinal comparison after upper-casing each unit: <0, 0, >0.
int QvCompareNoCase(const WCHAR* a, size_t lengthA, const WCHAR* b, size_t lengthB);
inline bool QvEqualNoCase(const std::u16string& a, const std::u16string& b) {
  return QvCompareNoCase(a.data(), a.size(), b.data(), b.size()) == 0;
}
std::u16string QvUpper(std::u16string s);

#pragma GCC visibility pop
