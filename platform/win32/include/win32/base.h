// Base types, result codes and helper macros of the Win32 subset that the
// driver is written against. LP64 Linux: LONG and DWORD stay 32-bit, WCHAR is
// a UTF-16 unit (char16_t), pointers and handles are native.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#pragma GCC visibility push(default)

// Marks a function that a driver module exports (the names of its .def file).
#define QV_EXPORT extern "C" __attribute__((visibility("default")))

#define WINAPI
#define STDMETHODCALLTYPE
#define CALLBACK
#define APIENTRY

using BYTE = uint8_t;
using WORD = uint16_t;
using DWORD = uint32_t;
using UINT = uint32_t;
using ULONG = uint32_t;
using USHORT = uint16_t;
using UCHAR = uint8_t;
using INT = int32_t;
using LONG = int32_t;
using SHORT = int16_t;
using BOOL = int32_t;
using BOOLEAN = uint8_t;
using CHAR = char;
using WCHAR = char16_t;
using TCHAR = char16_t;
using LONGLONG = int64_t;
using ULONGLONG = uint64_t;
using DWORDLONG = uint64_t;
using DWORD64 = uint64_t;
using INT_PTR = intptr_t;
using UINT_PTR = uintptr_t;
using LONG_PTR = intptr_t;
using ULONG_PTR = uintptr_t;
using DWORD_PTR = uintptr_t;
using SIZE_T = size_t;
using SSIZE_T = ptrdiff_t;
using HRESULT = int32_t;
using LCID = DWORD;
using LANGID = WORD;
using ATOM = WORD;
using COLORREF = DWORD;
using FLOAT = float;
using DOUBLE = double;

// Access rights (the standard rights shared by every kind of object).
using ACCESS_MASK = DWORD;
// Covers bits 16 to 19. The read, write and execute forms below all name bit 17 alone, so a mask
// built from them cannot tell the three apart.
#define STANDARD_RIGHTS_REQUIRED 0x000F0000u
#define STANDARD_RIGHTS_READ 0x00020000u
#define STANDARD_RIGHTS_WRITE 0x00020000u
#define STANDARD_RIGHTS_EXECUTE 0x00020000u
#define MAXIMUM_ALLOWED 0x02000000u

using PVOID = void*;
using LPVOID = void*;
using LPCVOID = const void*;
using PBYTE = BYTE*;
using LPBYTE = BYTE*;
using PWORD = WORD*;
using LPWORD = WORD*;
using PDWORD = DWORD*;
using LPDWORD = DWORD*;
using PLONG = LONG*;
using LPLONG = LONG*;
using PINT = INT*;
using LPINT = INT*;
using PBOOL = BOOL*;
using LPBOOL = BOOL*;
using PSTR = char*;
using LPSTR = char*;
using PCSTR = const char*;
using LPCSTR = const char*;
using PWSTR = WCHAR*;
using LPWSTR = WCHAR*;
using PCWSTR = const WCHAR*;
using LPCWSTR = const WCHAR*;
using LPTSTR = WCHAR*;
using LPCTSTR = const WCHAR*;
using PWCHAR = WCHAR*;

// Handles are opaque pointers. Each kind is its own type so that overloads
// and mistakes show at compile time.
#define QV_DECLARE_HANDLE(name) struct name##__; using name = name##__*
using HANDLE = void*;
using PHANDLE = HANDLE*;
using LPHANDLE = HANDLE*;
// The struct behind a handle is declared but not defined here, so the pointer can be compared and
// passed but not dereferenced. It still converts to HANDLE, which is void*.
QV_DECLARE_HANDLE(HINSTANCE);
using HMODULE = HINSTANCE;
QV_DECLARE_HANDLE(HKEY);
using PHKEY = HKEY*;
QV_DECLARE_HANDLE(HWND);
QV_DECLARE_HANDLE(HDC);
QV_DECLARE_HANDLE(HGDIOBJ__);
QV_DECLARE_HANDLE(HFONT);
QV_DECLARE_HANDLE(HBITMAP);
QV_DECLARE_HANDLE(HBRUSH);
QV_DECLARE_HANDLE(HPEN);
// HCURSOR below is an alias of this type, so an overload cannot separate icons from cursors.
QV_DECLARE_HANDLE(HICON);
QV_DECLARE_HANDLE(HMENU);
QV_DECLARE_HANDLE(HRGN);
QV_DECLARE_HANDLE(HPALETTE);
QV_DECLARE_HANDLE(HGLOBAL__);
using HCURSOR = HICON;
using HGDIOBJ = void*;
using HGLOBAL = HANDLE;
using HLOCAL = HANDLE;
using HRSRC = HANDLE;
// A generic function pointer (cast to the real type before calling; this form
// converts to every function type without warnings).
using FARPROC = void (*)();
using WPARAM = UINT_PTR;
using LPARAM = LONG_PTR;
using LRESULT = LONG_PTR;

// All bits set, not null: a plain null test lets a failed CreateFileW through, so compare with
// this value.
#define INVALID_HANDLE_VALUE (reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1)))

#ifndef TRUE
// BOOL is a 32-bit integer and any non-zero value means true, so test against FALSE rather than
// for equality with TRUE.
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif
#ifndef MAX_PATH
// Sizes the name arrays of the find-data records in files.h, so a different earlier definition
// would change their layout. The count includes the terminating null.
#define MAX_PATH 260
#endif

// The first argument is the low byte: MAKEWORD(0x34, 0x12) is 0x1234. The BYTE casts drop higher
// bits, so a negative argument cannot spill into the other half.
#define MAKEWORD(a, b) (static_cast<WORD>((static_cast<BYTE>(a)) | (static_cast<WORD>(static_cast<BYTE>(b)) << 8)))
// The high half is widened to DWORD before the shift, and the result is signed: MAKELONG(1,
// 0x8000) has the bits 0x80000001 and is negative.
#define MAKELONG(a, b) (static_cast<LONG>((static_cast<WORD>(a)) | (static_cast<DWORD>(static_cast<WORD>(b)) << 16)))
#define LOWORD(l) (static_cast<WORD>(static_cast<DWORD_PTR>(l) & 0xffff))
// Takes bits 16 to 31 even of a 64-bit WPARAM or LPARAM. The result is unsigned, so a packed
// coordinate of -1 reads as 65535 until it is cast to SHORT.
#define HIWORD(l) (static_cast<WORD>((static_cast<DWORD_PTR>(l) >> 16) & 0xffff))
#define LOBYTE(w) (static_cast<BYTE>(static_cast<DWORD_PTR>(w) & 0xff))
#define HIBYTE(w) (static_cast<BYTE>((static_cast<DWORD_PTR>(w) >> 8) & 0xff))
// Red is the lowest byte: RGB(1, 2, 3) is 0x00030201. Code that expects red in the top byte must
// swap the channels.
#define RGB(r, g, b) (static_cast<COLORREF>((static_cast<BYTE>(r)) | (static_cast<WORD>(static_cast<BYTE>(g)) << 8) | (static_cast<DWORD>(static_cast<BYTE>(b)) << 16)))
#define GetRValue(rgb) (LOBYTE(rgb))
#define GetGValue(rgb) (LOBYTE(static_cast<WORD>(rgb) >> 8))
#define GetBValue(rgb) (LOBYTE((rgb) >> 16))
// Stores a 16-bit number in the pointer value itself, so the result must not be dereferenced.
// Numbers above 65535 lose their upper bits.
#define MAKEINTRESOURCEW(i) (reinterpret_cast<LPWSTR>(static_cast<ULONG_PTR>(static_cast<WORD>(i))))
#define MAKEINTRESOURCEA(i) (reinterpret_cast<LPSTR>(static_cast<ULONG_PTR>(static_cast<WORD>(i))))
#define MAKEINTRESOURCE MAKEINTRESOURCEW
// True when nothing above the low 16 bits is set, which includes null. Test this before reading a
// name as a string.
#define IS_INTRESOURCE(p) ((static_cast<ULONG_PTR>(reinterpret_cast<uintptr_t>(p)) >> 16) == 0)

// GUIDs: the 16-byte layout of the platform.
struct GUID {
  // Fixed-width fields keep the record at 4 + 2 + 2 + 8 bytes; unsigned long would take 8 bytes on
  // LP64.
  uint32_t Data1;
  uint16_t Data2;
  uint16_t Data3;
  uint8_t Data4[8];
};
// Without padding the byte comparison below sees only field values, so equal GUIDs cannot differ
// in stray bytes.
static_assert(sizeof(GUID) == 16);
using IID = GUID;
using CLSID = GUID;
using REFGUID = const GUID&;
using REFIID = const IID&;
using REFCLSID = const CLSID&;
using LPGUID = GUID*;
using LPIID = IID*;
using LPCLSID = CLSID*;
using LPCGUID = const GUID*;
inline bool operator==(const GUID& a, const GUID& b) { return std::memcmp(&a, &b, sizeof(GUID)) == 0; }
inline bool operator!=(const GUID& a, const GUID& b) { return !(a == b); }
inline bool IsEqualGUID(REFGUID a, REFGUID b) { return a == b; }
#define IsEqualIID(a, b) IsEqualGUID(a, b)
#define IsEqualCLSID(a, b) IsEqualGUID(a, b)

// Two DWORDs need only 4-byte alignment, so join the halves by shifting or through ULARGE_INTEGER
// instead of casting the pointer to a 64-bit one. A value of 0x100000000 has high part 1 and low
// part 0.
struct FILETIME {
  DWORD dwLowDateTime;
  DWORD dwHighDateTime;
};
using PFILETIME = FILETIME*;
using LPFILETIME = FILETIME*;

// The day of the week stands before the day of the month, so a positional initialiser that leaves
// it out shifts every later field by one.
struct SYSTEMTIME {
  WORD wYear, wMonth, wDayOfWeek, wDay, wHour, wMinute, wSecond, wMilliseconds;
};
using LPSYSTEMTIME = SYSTEMTIME*;

struct POINT { LONG x; LONG y; };
struct SIZE { LONG cx; LONG cy; };
// By Win32 convention right and bottom lie just outside the area: left 10 and right 30 give a
// width of 20.
struct RECT { LONG left; LONG top; LONG right; LONG bottom; };
// The L forms have the same layout as the plain ones but are distinct types, so passing one for
// the other needs a copy or a cast.
struct POINTL { LONG x; LONG y; };
struct RECTL { LONG left; LONG top; LONG right; LONG bottom; };
struct SIZEL { LONG cx; LONG cy; };
using LPPOINT = POINT*;
using LPRECT = RECT*;
using LPCRECT = const RECT*;

// Both views share the same 8 bytes, and the halves match QuadPart on a little-endian host:
// 0x100000002 has HighPart 1 and LowPart 2. The halves are reached through u.
union LARGE_INTEGER {
  struct { DWORD LowPart; LONG HighPart; } u;
  LONGLONG QuadPart;
};
union ULARGE_INTEGER {
  struct { DWORD LowPart; DWORD HighPart; } u;
  ULONGLONG QuadPart;
};

// ---- HRESULTs ---------------------------------------------------------------
#define SUCCEEDED(hr) ((static_cast<HRESULT>(hr)) >= 0)
// Looks at the sign only. A raw Win32 code such as 5 is positive and would count as success, so
// convert it with HRESULT_FROM_WIN32 first.
#define FAILED(hr) ((static_cast<HRESULT>(hr)) < 0)
#define HRESULT_CODE(hr) ((hr) & 0xFFFF)
// The mask removes the severity bit and the copies of it that a signed shift brings in: 0x80070005
// gives 7.
#define HRESULT_FACILITY(hr) (((hr) >> 16) & 0x1fff)
#define FACILITY_WIN32 7
#define FACILITY_ITF 4
// The parts are joined without masks, so code must fit in 16 bits or it alters the facility.
// MAKE_HRESULT(1, 7, 5) is 0x80070005.
#define MAKE_HRESULT(sev, fac, code) \
  (static_cast<HRESULT>((static_cast<uint32_t>(sev) << 31) | (static_cast<uint32_t>(fac) << 16) | static_cast<uint32_t>(code)))
// Zero stays S_OK, and a value with the top bit set is taken as an HRESULT already and returned
// unchanged, so converting twice does no harm. Otherwise the low 16 bits are kept: 5 becomes
// 0x80070005, which is E_ACCESSDENIED.
inline constexpr HRESULT HRESULT_FROM_WIN32(uint32_t x) {
  return static_cast<HRESULT>(x) <= 0 ? static_cast<HRESULT>(x)
                                      : static_cast<HRESULT>((x & 0x0000FFFFu) | (FACILITY_WIN32 << 16) | 0x80000000u);
}

// A literal such as 0x80004005 is unsigned and would not be below zero; the casts give it the
// signed type that FAILED relies on.
#define QV_HR(x) (static_cast<HRESULT>(static_cast<uint32_t>(x)))
#define S_OK QV_HR(0x00000000)
// A success code: SUCCEEDED accepts it, so only a comparison with S_OK tells the two apart.
#define S_FALSE QV_HR(0x00000001)
#define E_UNEXPECTED QV_HR(0x8000FFFF)
#define E_NOTIMPL QV_HR(0x80004001)
// Carries Win32 code 14, ERROR_OUTOFMEMORY. ERROR_NOT_ENOUGH_MEMORY is 8 and converts to
// 0x80070008, which does not equal this value.
#define E_OUTOFMEMORY QV_HR(0x8007000E)
#define E_INVALIDARG QV_HR(0x80070057)
#define E_NOINTERFACE QV_HR(0x80004002)
#define E_POINTER QV_HR(0x80004003)
#define E_HANDLE QV_HR(0x80070006)
#define E_ABORT QV_HR(0x80004004)
#define E_FAIL QV_HR(0x80004005)
#define E_ACCESSDENIED QV_HR(0x80070005)
#define E_PENDING QV_HR(0x8000000A)
// The same value as HRESULT_FROM_WIN32(ERROR_NOT_FOUND), since 0x490 is 1168.
#define E_NOT_FOUND QV_HR(0x80070490)
#define CLASS_E_NOAGGREGATION QV_HR(0x80040110)
#define CLASS_E_CLASSNOTAVAILABLE QV_HR(0x80040111)
#define REGDB_E_CLASSNOTREG QV_HR(0x80040154)
#define CO_E_NOTINITIALIZED QV_HR(0x800401F0)
#define STG_E_INVALIDFUNCTION QV_HR(0x80030001)
// The low word is a Win32 number (0x70 is 112, ERROR_DISK_FULL) but the facility is 3, so it
// differs from the converted Win32 error.
#define STG_E_MEDIUMFULL QV_HR(0x80030070)
#define STG_E_INVALIDPOINTER QV_HR(0x80030009)
#define STG_E_READFAULT QV_HR(0x8003001E)
#define STG_E_WRITEFAULT QV_HR(0x8003001D)
#define DISP_E_TYPEMISMATCH QV_HR(0x80020005)
#define DISP_E_BADVARTYPE QV_HR(0x80020008)
#define DISP_E_OVERFLOW QV_HR(0x8002000A)
// COM reports this when the thread already has another threading model; that call must not be
// balanced with an uninitialise.
#define RPC_E_CHANGED_MODE QV_HR(0x80010106)
#define CO_E_CLASSSTRING QV_HR(0x800401F3)
#define CO_E_DLLNOTFOUND QV_HR(0x800401F8)
#define CO_E_ERRORINDLL QV_HR(0x800401F9)
#define STG_E_INVALIDFLAG QV_HR(0x800300FF)
// PrintTicket services.
#define S_PT_NO_CONFLICT QV_HR(0x00040001)
// The top bit is clear, so SUCCEEDED accepts a resolved conflict; compare the value to notice it.
#define S_PT_CONFLICT_RESOLVED QV_HR(0x00040002)
// These failures use facility 4, whose codes have a meaning only for the interface that returned
// them.
#define E_PRINTTICKET_FORMAT QV_HR(0x80040003)
#define E_PRINTCAPABILITIES_FORMAT QV_HR(0x80040004)
#define E_DELTA_PRINTTICKET_FORMAT QV_HR(0x80040005)
#define E_VERSION_NOT_SUPPORTED QV_HR(0x80040001)  // a schema version the services or a provider do not speak

// ---- Win32 error codes (GetLastError) -----------------------------------------
#define ERROR_SUCCESS 0L
// The L suffix makes these constants 64-bit on LP64, while DWORD is 32-bit. Comparisons work, but
// a variadic call needs a cast or a long format.
#define NO_ERROR 0L
#define ERROR_INVALID_FUNCTION 1L
#define ERROR_FILE_NOT_FOUND 2L
#define ERROR_PATH_NOT_FOUND 3L
#define ERROR_TOO_MANY_OPEN_FILES 4L
#define ERROR_ACCESS_DENIED 5L
#define ERROR_INVALID_HANDLE 6L
#define ERROR_NOT_ENOUGH_MEMORY 8L
#define ERROR_INVALID_DATA 13L
#define ERROR_OUTOFMEMORY 14L
// The normal end of a FindNextFileW loop; any other code there is a real failure.
#define ERROR_NO_MORE_FILES 18L
#define ERROR_WRITE_FAULT 29L
#define ERROR_READ_FAULT 30L
#define ERROR_SHARING_VIOLATION 32L
#define ERROR_LOCK_VIOLATION 33L
#define ERROR_HANDLE_EOF 38L
#define ERROR_NOT_SUPPORTED 50L
#define ERROR_FILE_EXISTS 80L
#define ERROR_INVALID_PARAMETER 87L
#define ERROR_BROKEN_PIPE 109L
#define ERROR_DISK_FULL 112L
#define ERROR_CALL_NOT_IMPLEMENTED 120L
#define ERROR_INSUFFICIENT_BUFFER 122L
#define ERROR_INVALID_NAME 123L
#define ERROR_MOD_NOT_FOUND 126L
#define ERROR_PROC_NOT_FOUND 127L
#define ERROR_DIR_NOT_EMPTY 145L
#define ERROR_BAD_ARGUMENTS 160L
#define ERROR_BAD_PATHNAME 161L
#define ERROR_BUSY 170L
#define ERROR_ALREADY_EXISTS 183L
#define ERROR_BAD_EXE_FORMAT 193L
#define ERROR_ENVVAR_NOT_FOUND 203L
#define ERROR_FILENAME_EXCED_RANGE 206L
// Unlike ERROR_INSUFFICIENT_BUFFER, 122, though both report a short buffer; a caller that grows
// and retries must test for the code its call uses.
#define ERROR_MORE_DATA 234L
#define ERROR_NO_MORE_ITEMS 259L
#define ERROR_DIRECTORY 267L
#define ERROR_NOT_OWNER 288L
#define ERROR_INVALID_ADDRESS 487L
#define ERROR_ARITHMETIC_OVERFLOW 534L
// For overlapped calls this means the work has started, not that it failed.
#define ERROR_IO_PENDING 997L
#define ERROR_NOACCESS 998L
#define ERROR_CANTOPEN 1011L
#define ERROR_CANTREAD 1012L
#define ERROR_CANTWRITE 1013L
#define ERROR_REGISTRY_CORRUPT 1015L
#define ERROR_KEY_DELETED 1018L
#define ERROR_DLL_INIT_FAILED 1114L
#define ERROR_NOT_FOUND 1168L
#define ERROR_CANCELLED 1223L
// From here on the codes are not in numeric order, so search for the number as well as the name
// before adding one.
#define ERROR_INVALID_FLAGS 1004L
#define ERROR_CLASS_ALREADY_EXISTS 1410L
#define ERROR_CLASS_DOES_NOT_EXIST 1411L
#define ERROR_CLASS_HAS_WINDOWS 1412L
#define ERROR_INVALID_WINDOW_HANDLE 1400L
#define ERROR_RESOURCE_DATA_NOT_FOUND 1812L
#define ERROR_RESOURCE_TYPE_NOT_FOUND 1813L
#define ERROR_RESOURCE_NAME_NOT_FOUND 1814L
#define ERROR_UNKNOWN_PRINTER_DRIVER 1797L
#define ERROR_INVALID_PRINTER_NAME 1801L
#define ERROR_PRINTER_ALREADY_EXISTS 1802L
#define ERROR_INVALID_PRINTER_COMMAND 1803L
#define ERROR_INVALID_DATATYPE 1804L
#define ERROR_INVALID_ENVIRONMENT 1805L
#define ERROR_INVALID_FORM_NAME 1902L
#define ERROR_INVALID_FORM_SIZE 1903L
#define ERROR_ALREADY_WAITING 1904L
#define ERROR_PRINTER_DELETED 1905L
#define ERROR_INVALID_PRINTER_STATE 1906L
#define ERROR_FILE_INVALID 1006L
#define ERROR_UNKNOWN_PRINTPROCESSOR 1798L
// Spooler results.
#define ERROR_INVALID_USER_BUFFER 1784L
#define ERROR_PRINTER_DRIVER_ALREADY_INSTALLED 1795L
#define ERROR_UNKNOWN_PORT 1796L
#define ERROR_PRINTER_DRIVER_IN_USE 3001L
#define ERROR_SPL_NO_STARTDOC 3003L
#define ERROR_INVALID_LEVEL 124L
#define ERROR_NOT_READY 21L
#define ERROR_GEN_FAILURE 31L
#define ERROR_TIMEOUT 1460L
#define ERROR_INVALID_DRIVE 15L
#define ERROR_CURRENT_DIRECTORY 16L
#define ERROR_NOT_SAME_DEVICE 17L
#define ERROR_SEEK 25L
// A second code for a full disk beside ERROR_DISK_FULL, 112; a check for one misses the other.
#define ERROR_HANDLE_DISK_FULL 39L
#define ERROR_BAD_NETPATH 53L
#define ERROR_BAD_NET_NAME 67L
#define ERROR_BUFFER_OVERFLOW 111L
#define ERROR_NEGATIVE_SEEK 131L
#define ERROR_INVALID_ACCESS 12L
#define ERROR_NETWORK_ACCESS_DENIED 65L
#define ERROR_CANNOT_MAKE 82L
#define ERROR_DRIVE_LOCKED 108L
#define ERROR_SEEK_ON_DEVICE 132L
#define ERROR_TOO_MANY_POSTS 298L
#define ERROR_MR_MID_NOT_FOUND 317L
#define ERROR_BADDB 1009L
#define ERROR_BADKEY 1010L
#define ERROR_DISCARDED 157L
#define ERROR_NOT_LOCKED 158L
#define ERROR_NO_UNICODE_TRANSLATION 1113L
#define ERROR_PRIVILEGE_NOT_HELD 1314L
#define ERROR_RESOURCE_LANG_NOT_FOUND 1815L
#define ERROR_NONE_MAPPED 1332L
#define ERROR_FILE_TOO_LARGE 223L
#define ERROR_IO_DEVICE 1117L
#define ERROR_CANT_RESOLVE_FILENAME 1921L
#define ERROR_FILE_CORRUPT 1392L
#define ERROR_REGISTRY_IO_FAILED 1016L
#define ERROR_INVALID_SECURITY_DESCR 1338L
#define ERROR_BAD_DESCRIPTOR_FORMAT 1361L
#define ERROR_NO_TOKEN 1008L
#define ERROR_BAD_LENGTH 24L
// Shares 259 with ERROR_NO_MORE_ITEMS. It is a thread or process exit code, not an error, so a
// thread that returns 259 looks as if it still runs.
#define STILL_ACTIVE 259L
// strsafe results.
#define STRSAFE_E_INSUFFICIENT_BUFFER QV_HR(0x8007007A)
#define STRSAFE_E_INVALID_PARAMETER QV_HR(0x80070057)
// Win32 code 0x26 is 38, ERROR_HANDLE_EOF, in HRESULT form.
#define STRSAFE_E_END_OF_FILE QV_HR(0x80070026)
#define STRSAFE_MAX_CCH 2147483647
// Waits on several objects return this base plus the index of the object; WAIT_ABANDONED is a base
// in the same way.
#define WAIT_OBJECT_0 0x00000000L
#define WAIT_ABANDONED 0x00000080L
#define WAIT_TIMEOUT 258L
// The same bits as INFINITE below, but this one is a result and that one a timeout argument.
#define WAIT_FAILED 0xFFFFFFFFu
#define INFINITE 0xFFFFFFFFu

#pragma GCC visibility pop
