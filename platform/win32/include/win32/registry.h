// The registry, kept in SQLite databases under the system root (WAL mode,
// busy timeout, one transaction per call), so processes sharing the root
// share it: HKEY_LOCAL_MACHINE in $QV_ROOT/registry.db, each user's
// HKEY_USERS\<user> in C:\Users\<user>\NTUSER.DAT. HKEY_CURRENT_USER is
// HKEY_USERS\<user> (setting QV_USER); HKEY_CLASSES_ROOT is
// HKEY_LOCAL_MACHINE\Software\Classes. Key and value names are
// case-insensitive and keep their case.
#pragma once

#include <cstdint>
#include <functional>

#include "win32/base.h"
#include "win32/sync.h"

#pragma GCC visibility push(default)

using REGSAM = DWORD;
using LSTATUS = LONG;

#define QV_PREDEFINED_KEY(v) (reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(static_cast<LONG>(v))))
#define HKEY_CLASSES_ROOT QV_PREDEFINED_KEY(0x80000000)
#define HKEY_CURRENT_USER QV_PREDEFINED_KEY(0x80000001)
#define HKEY_LOCAL_MACHINE QV_PREDEFINED_KEY(0x80000002)
#define HKEY_USERS QV_PREDEFINED_KEY(0x80000003)
#define HKEY_CURRENT_CONFIG QV_PREDEFINED_KEY(0x80000005)

#define REG_NONE 0
#define REG_SZ 1
#define REG_EXPAND_SZ 2
#define REG_BINARY 3
#define REG_DWORD 4
#define REG_DWORD_LITTLE_ENDIAN 4
#define REG_DWORD_BIG_ENDIAN 5
#define REG_LINK 6
#define REG_MULTI_SZ 7
#define REG_QWORD 11

#define KEY_QUERY_VALUE 0x0001
#define KEY_SET_VALUE 0x0002
#define KEY_CREATE_SUB_KEY 0x0004
#define KEY_ENUMERATE_SUB_KEYS 0x0008
#define KEY_NOTIFY 0x0010
#define KEY_CREATE_LINK 0x0020
#define KEY_WOW64_64KEY 0x0100
#define KEY_WOW64_32KEY 0x0200
#define KEY_READ 0x20019
#define KEY_WRITE 0x20006
#define KEY_EXECUTE 0x20019
#define KEY_ALL_ACCESS 0xF003F

#define REG_OPTION_NON_VOLATILE 0x00000000
#define REG_OPTION_VOLATILE 0x00000001
#define REG_CREATED_NEW_KEY 0x00000001
#define REG_OPENED_EXISTING_KEY 0x00000002

#define RRF_RT_REG_NONE 0x00000001
#define RRF_RT_REG_SZ 0x00000002
#define RRF_RT_REG_EXPAND_SZ 0x00000004
#define RRF_RT_REG_BINARY 0x00000008
#define RRF_RT_REG_DWORD 0x00000010
#define RRF_RT_REG_MULTI_SZ 0x00000020
#define RRF_RT_REG_QWORD 0x00000040
#define RRF_RT_DWORD (RRF_RT_REG_BINARY | RRF_RT_REG_DWORD)
#define RRF_RT_QWORD (RRF_RT_REG_BINARY | RRF_RT_REG_QWORD)
#define RRF_RT_ANY 0x0000ffff
#define RRF_NOEXPAND 0x10000000
#define RRF_ZEROONFAILURE 0x20000000

extern "C" {
// All return ERROR_SUCCESS or a Win32 error code (they do not set the last error).
LSTATUS WINAPI RegOpenKeyExW(HKEY key, LPCWSTR subKey, DWORD options, REGSAM access, PHKEY result);
LSTATUS WINAPI RegCreateKeyExW(HKEY key, LPCWSTR subKey, DWORD reserved, LPWSTR keyClass, DWORD options,
                               REGSAM access, LPSECURITY_ATTRIBUTES security, PHKEY result, LPDWORD disposition);
LSTATUS WINAPI RegOpenKeyW(HKEY key, LPCWSTR subKey, PHKEY result);
LSTATUS WINAPI RegCreateKeyW(HKEY key, LPCWSTR subKey, PHKEY result);
LSTATUS WINAPI RegCloseKey(HKEY key);
// *dataSize in: the buffer's size; out: the stored size. A null data pointer
// asks for the size; a short buffer gives ERROR_MORE_DATA with the size needed.
LSTATUS WINAPI RegQueryValueExW(HKEY key, LPCWSTR valueName, LPDWORD reserved, LPDWORD type, LPBYTE data,
                                LPDWORD dataSize);
// Stores the type and exactly `dataSize` bytes.
LSTATUS WINAPI RegSetValueExW(HKEY key, LPCWSTR valueName, DWORD reserved, DWORD type, const BYTE* data,
                              DWORD dataSize);
// Opens `subKey` when given, filters by RRF_RT_* type flags, and for strings
// adds a missing terminator to what is returned.
LSTATUS WINAPI RegGetValueW(HKEY key, LPCWSTR subKey, LPCWSTR valueName, DWORD flags, LPDWORD type, PVOID data,
                            LPDWORD dataSize);
LSTATUS WINAPI RegSetKeyValueW(HKEY key, LPCWSTR subKey, LPCWSTR valueName, DWORD type, LPCVOID data,
                               DWORD dataSize);
LSTATUS WINAPI RegDeleteValueW(HKEY key, LPCWSTR valueName);
// A key with subkeys is not deleted (ERROR_ACCESS_DENIED); RegDeleteTreeW
// deletes a key's subkeys and values (and with a subkey name, the key too).
LSTATUS WINAPI RegDeleteKeyW(HKEY key, LPCWSTR subKey);
LSTATUS WINAPI RegDeleteKeyExW(HKEY key, LPCWSTR subKey, REGSAM access, DWORD reserved);
LSTATUS WINAPI RegDeleteTreeW(HKEY key, LPCWSTR subKey);
// Subkeys in alphabetical order (case-insensitive); values in creation order.
// *nameLength in: the buffer's size in characters; out: the name's length.
LSTATUS WINAPI RegEnumKeyExW(HKEY key, DWORD index, LPWSTR name, LPDWORD nameLength, LPDWORD reserved,
                             LPWSTR keyClass, LPDWORD classLength, PFILETIME lastWriteTime);
LSTATUS WINAPI RegEnumKeyW(HKEY key, DWORD index, LPWSTR name, DWORD nameLength);
LSTATUS WINAPI RegEnumValueW(HKEY key, DWORD index, LPWSTR valueName, LPDWORD valueNameLength, LPDWORD reserved,
                             LPDWORD type, LPBYTE data, LPDWORD dataSize);
LSTATUS WINAPI RegQueryInfoKeyW(HKEY key, LPWSTR keyClass, LPDWORD classLength, LPDWORD reserved, LPDWORD subKeys,
                                LPDWORD maxSubKeyLength, LPDWORD maxClassLength, LPDWORD values,
                                LPDWORD maxValueNameLength, LPDWORD maxValueLength, LPDWORD securityDescriptor,
                                PFILETIME lastWriteTime);
LSTATUS WINAPI RegFlushKey(HKEY key);
}

// ---- platform helpers ---------------------------------------------------------------------
// Runs `work` in one database transaction: every registry call it makes (on
// this thread) joins it, and all of them are committed together when `work`
// returns true, or none when it returns false. Other threads' registry calls
// wait meanwhile. The spooler's printer store uses it to change several keys
// at once. Returns what `work` returned (false also when the commit fails).
bool QvRegTransaction(const std::function<bool()>& work);

// A number that changes whenever the registry of the current system root is
// written, by this process or by another one. What a caller read from the
// registry stays true while the number stays the same, so a caller may keep
// it (the spooler keeps its drivers' information this way). Inside a
// transaction of this thread, and when the number cannot be kept, every call
// answers a number never answered before.
uint64_t QvRegistryGeneration();

#pragma GCC visibility pop
