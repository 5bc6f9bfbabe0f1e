// Files and folders through the system root, special folders and the mapping
// between Windows paths and the real paths under the root.
//
// Every Windows path maps into the root (setting QV_ROOT): "C:\x\y" is
// "$QV_ROOT/c/x/y" (drive letters lower-case). Each component is looked up
// case-insensitively; a new entry whose name matches an existing one
// case-insensitively reuses that entry. Relative paths resolve against the
// current directory (C:\ at start).
#pragma once

#include <string>

#include "win32/base.h"
#include "win32/sync.h"

#pragma GCC visibility push(default)

#define GENERIC_READ 0x80000000u
#define GENERIC_WRITE 0x40000000u
#define GENERIC_EXECUTE 0x20000000u
#define GENERIC_ALL 0x10000000u
#define FILE_READ_DATA 0x0001
#define FILE_WRITE_DATA 0x0002
#define FILE_APPEND_DATA 0x0004
#define FILE_READ_ATTRIBUTES 0x0080
#define FILE_WRITE_ATTRIBUTES 0x0100
#define DELETE 0x00010000L
#define FILE_SHARE_READ 0x00000001
#define FILE_SHARE_WRITE 0x00000002
#define FILE_SHARE_DELETE 0x00000004
#define CREATE_NEW 1
#define CREATE_ALWAYS 2
#define OPEN_EXISTING 3
#define OPEN_ALWAYS 4
#define TRUNCATE_EXISTING 5
#define FILE_ATTRIBUTE_READONLY 0x00000001
#define FILE_ATTRIBUTE_HIDDEN 0x00000002
#define FILE_ATTRIBUTE_SYSTEM 0x00000004
#define FILE_ATTRIBUTE_DIRECTORY 0x00000010
#define FILE_ATTRIBUTE_ARCHIVE 0x00000020
#define FILE_ATTRIBUTE_NORMAL 0x00000080
#define FILE_ATTRIBUTE_TEMPORARY 0x00000100
#define FILE_ATTRIBUTE_REPARSE_POINT 0x00000400  // a symbolic link
#define INVALID_FILE_ATTRIBUTES 0xFFFFFFFFu
#define FILE_FLAG_WRITE_THROUGH 0x80000000u
#define FILE_FLAG_OVERLAPPED 0x40000000u
#define FILE_FLAG_NO_BUFFERING 0x20000000u
#define FILE_FLAG_RANDOM_ACCESS 0x10000000u
#define FILE_FLAG_SEQUENTIAL_SCAN 0x08000000u
#define FILE_FLAG_DELETE_ON_CLOSE 0x04000000u
#define FILE_FLAG_BACKUP_SEMANTICS 0x02000000u
#define FILE_BEGIN 0
#define FILE_CURRENT 1
#define FILE_END 2
#define INVALID_SET_FILE_POINTER 0xFFFFFFFFu
#define INVALID_FILE_SIZE 0xFFFFFFFFu
#define MOVEFILE_REPLACE_EXISTING 0x00000001
#define MOVEFILE_COPY_ALLOWED 0x00000002
#define MOVEFILE_WRITE_THROUGH 0x00000008
#define FILE_TYPE_UNKNOWN 0x0000
#define FILE_TYPE_DISK 0x0001
#define FILE_TYPE_PIPE 0x0003
#define STD_INPUT_HANDLE (static_cast<DWORD>(-10))
#define STD_OUTPUT_HANDLE (static_cast<DWORD>(-11))
#define STD_ERROR_HANDLE (static_cast<DWORD>(-12))

struct OVERLAPPED;
using LPOVERLAPPED = OVERLAPPED*;

struct WIN32_FIND_DATAW {
  DWORD dwFileAttributes;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  DWORD nFileSizeHigh;
  DWORD nFileSizeLow;
  DWORD dwReserved0;
  DWORD dwReserved1;
  WCHAR cFileName[MAX_PATH];
  WCHAR cAlternateFileName[14];
};
using LPWIN32_FIND_DATAW = WIN32_FIND_DATAW*;
using PWIN32_FIND_DATAW = WIN32_FIND_DATAW*;

#define DRIVE_UNKNOWN 0
#define DRIVE_NO_ROOT_DIR 1
#define DRIVE_REMOVABLE 2
#define DRIVE_FIXED 3
#define DRIVE_REMOTE 4
#define DRIVE_CDROM 5
#define DRIVE_RAMDISK 6

// The ANSI form: names in the ANSI code page ("?" for what it cannot hold).
struct WIN32_FIND_DATAA {
  DWORD dwFileAttributes;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  DWORD nFileSizeHigh;
  DWORD nFileSizeLow;
  DWORD dwReserved0;
  DWORD dwReserved1;
  CHAR cFileName[MAX_PATH];
  CHAR cAlternateFileName[14];
};
using LPWIN32_FIND_DATAA = WIN32_FIND_DATAA*;

extern "C" {
HANDLE WINAPI CreateFileW(LPCWSTR fileName, DWORD access, DWORD shareMode, LPSECURITY_ATTRIBUTES attributes,
                          DWORD creationDisposition, DWORD flagsAndAttributes, HANDLE templateFile);
HANDLE WINAPI CreateFileA(LPCSTR fileName, DWORD access, DWORD shareMode, LPSECURITY_ATTRIBUTES attributes,
                          DWORD creationDisposition, DWORD flagsAndAttributes, HANDLE templateFile);
BOOL WINAPI ReadFile(HANDLE file, LPVOID buffer, DWORD bytesToRead, LPDWORD bytesRead, LPOVERLAPPED overlapped);
BOOL WINAPI WriteFile(HANDLE file, LPCVOID buffer, DWORD bytesToWrite, LPDWORD bytesWritten, LPOVERLAPPED overlapped);
DWORD WINAPI SetFilePointer(HANDLE file, LONG distance, PLONG distanceHigh, DWORD moveMethod);
BOOL WINAPI SetFilePointerEx(HANDLE file, LARGE_INTEGER distance, LARGE_INTEGER* newPosition, DWORD moveMethod);
BOOL WINAPI SetEndOfFile(HANDLE file);
DWORD WINAPI GetFileSize(HANDLE file, LPDWORD sizeHigh);
BOOL WINAPI GetFileSizeEx(HANDLE file, LARGE_INTEGER* size);
BOOL WINAPI FlushFileBuffers(HANDLE file);
DWORD WINAPI GetFileType(HANDLE file);
HANDLE WINAPI GetStdHandle(DWORD which);
// File times: the last-access and last-write times are the file system's;
// the creation time, which it cannot set, is kept beside the file (without
// one, the last-write time stands for it). A null pointer leaves that time
// as it is. Setting needs write access to the handle.
BOOL WINAPI GetFileTime(HANDLE file, LPFILETIME creation, LPFILETIME lastAccess, LPFILETIME lastWrite);
BOOL WINAPI SetFileTime(HANDLE file, const FILETIME* creation, const FILETIME* lastAccess, const FILETIME* lastWrite);
BOOL WINAPI DeleteFileW(LPCWSTR fileName);  // ERROR_ACCESS_DENIED for a read-only file
BOOL WINAPI MoveFileW(LPCWSTR existing, LPCWSTR newName);
BOOL WINAPI MoveFileExW(LPCWSTR existing, LPCWSTR newName, DWORD flags);
BOOL WINAPI CopyFileW(LPCWSTR existing, LPCWSTR newName, BOOL failIfExists);
BOOL WINAPI CreateDirectoryW(LPCWSTR pathName, LPSECURITY_ATTRIBUTES attributes);
BOOL WINAPI RemoveDirectoryW(LPCWSTR pathName);
DWORD WINAPI GetFileAttributesW(LPCWSTR fileName);
BOOL WINAPI SetFileAttributesW(LPCWSTR fileName, DWORD attributes);
// Wildcards '*' and '?' in the last component, matched case-insensitively;
// "." and ".." come first in folders other than a drive's root.
HANDLE WINAPI FindFirstFileW(LPCWSTR fileName, LPWIN32_FIND_DATAW findData);
BOOL WINAPI FindNextFileW(HANDLE find, LPWIN32_FIND_DATAW findData);
BOOL WINAPI FindClose(HANDLE find);
HANDLE WINAPI FindFirstFileA(LPCSTR fileName, LPWIN32_FIND_DATAA findData);
BOOL WINAPI FindNextFileA(HANDLE find, LPWIN32_FIND_DATAA findData);
BOOL WINAPI CreateDirectoryA(LPCSTR pathName, LPSECURITY_ATTRIBUTES attributes);
BOOL WINAPI DeleteFileA(LPCSTR fileName);
BOOL WINAPI MoveFileExA(LPCSTR existing, LPCSTR newName, DWORD flags);
DWORD WINAPI GetCurrentDirectoryA(DWORD bufferLength, LPSTR buffer);
DWORD WINAPI GetFullPathNameW(LPCWSTR fileName, DWORD bufferLength, LPWSTR buffer, LPWSTR* filePart);
DWORD WINAPI GetCurrentDirectoryW(DWORD bufferLength, LPWSTR buffer);
BOOL WINAPI SetCurrentDirectoryW(LPCWSTR pathName);
// The user's temporary folder, C:\Users\<user>\AppData\Local\Temp\, with the
// trailing backslash.
DWORD WINAPI GetTempPathW(DWORD bufferLength, LPWSTR buffer);
// <path>\<up to 3 prefix characters><hex number>.TMP; with unique 0 a free
// number is chosen and the file created empty.
UINT WINAPI GetTempFileNameW(LPCWSTR pathName, LPCWSTR prefix, UINT unique, LPWSTR tempFileName);
// C:\Windows (both) and C:\Windows\System32.
UINT WINAPI GetWindowsDirectoryW(LPWSTR buffer, UINT size);
UINT WINAPI GetSystemWindowsDirectoryW(LPWSTR buffer, UINT size);
UINT WINAPI GetSystemDirectoryW(LPWSTR buffer, UINT size);
// DRIVE_FIXED for a root ("X:\\", "X:" or "X:/") whose letter has a folder
// under the system root, else DRIVE_NO_ROOT_DIR; null asks for the current
// directory's drive.
UINT WINAPI GetDriveTypeA(LPCSTR rootPathName);
}

// ---- shell folders --------------------------------------------------------------------
#define CSIDL_PROGRAMS 0x0002
#define CSIDL_PERSONAL 0x0005
#define CSIDL_STARTUP 0x0007
#define CSIDL_DESKTOPDIRECTORY 0x0010
#define CSIDL_FONTS 0x0014
#define CSIDL_COMMON_STARTUP 0x0018
#define CSIDL_COMMON_PROGRAMS 0x0017
#define CSIDL_APPDATA 0x001a
#define CSIDL_LOCAL_APPDATA 0x001c
#define CSIDL_COMMON_APPDATA 0x0023
#define CSIDL_WINDOWS 0x0024
#define CSIDL_SYSTEM 0x0025
#define CSIDL_PROGRAM_FILES 0x0026
#define CSIDL_PROFILE 0x0028
#define CSIDL_PROGRAM_FILES_COMMON 0x002b
#define CSIDL_COMMON_DOCUMENTS 0x002e
#define CSIDL_FLAG_CREATE 0x8000
#define CSIDL_FLAG_DONT_VERIFY 0x4000
#define CSIDL_FLAG_MASK 0xFF00
#define SHGFP_TYPE_CURRENT 0
#define SHGFP_TYPE_DEFAULT 1

extern "C" {
// The folders (created on first use):
//   CSIDL_APPDATA          C:\Users\<user>\AppData\Roaming
//   CSIDL_LOCAL_APPDATA    C:\Users\<user>\AppData\Local
//   CSIDL_PROFILE          C:\Users\<user>
//   CSIDL_PERSONAL         C:\Users\<user>\Documents
//   CSIDL_DESKTOPDIRECTORY C:\Users\<user>\Desktop
//   CSIDL_STARTUP          C:\Users\<user>\AppData\Roaming\Microsoft\Windows\Start Menu\Programs\Startup
//   CSIDL_COMMON_APPDATA   C:\ProgramData
//   CSIDL_COMMON_STARTUP   C:\ProgramData\Microsoft\Windows\Start Menu\Programs\Startup
//   CSIDL_COMMON_DOCUMENTS C:\Users\Public\Documents
//   CSIDL_WINDOWS          C:\Windows;  CSIDL_SYSTEM C:\Windows\System32;  CSIDL_FONTS C:\Windows\Fonts
//   CSIDL_PROGRAM_FILES    C:\Program Files;  CSIDL_PROGRAM_FILES_COMMON C:\Program Files\Common Files
// <user> is the setting QV_USER. E_INVALIDARG for another CSIDL.
HRESULT WINAPI SHGetFolderPathW(HWND owner, int folder, HANDLE token, DWORD flags, LPWSTR path);
BOOL WINAPI SHGetSpecialFolderPathW(HWND owner, LPWSTR path, int folder, BOOL create);
}

// ---- platform helpers ------------------------------------------------------------------
// The real path of the system root (setting QV_ROOT), without a trailing
// slash; empty when the setting is empty. Creating the standard folders of a
// fresh root happens on first use, in an existing folder only: nothing is
// created at a path that names no folder.
std::string QvSystemRoot();
// Whether the folder holds a system root (its registry database and its C:
// drive folder).
bool QvIsSystemRoot(const std::string& folder);
// Makes the folder that QV_ROOT names a system root: a missing folder is
// created with its parents; an existing one must be empty (or hold only a
// root's own folders and files) or a root already
// (ERROR_DIR_NOT_EMPTY otherwise). False with the last error.
bool QvCreateSystemRoot();
// Maps a Windows path (absolute, or relative to the current directory) to the
// real path under the root, resolving each existing component
// case-insensitively; missing components keep the given spelling. False (with
// the last error) for an unusable path or an unset root.
bool QvWindowsToLinuxPath(LPCWSTR windowsPath, std::string* linuxPath);
std::string QvWindowsToLinuxPath(const std::u16string& windowsPath);  // empty on failure
// The Windows path of a real path under the root ("C:\..."); empty when the
// path lies outside the root.
std::u16string QvLinuxToWindowsPath(const std::string& linuxPath);
// The absolute, normalised Windows path ("C:\a\b", no "." or ".." parts).
bool QvFullWindowsPath(LPCWSTR path, std::u16string* full);
// The printer-driver directory of the local machine,
// C:\Windows\System32\spool\drivers\W32X86 (without a trailing backslash); it and its "3"
// folder exist after the call.
std::u16string QvPrinterDriverDirectory();
// Sets the last error from an errno value.
DWORD QvErrorFromErrno(int error);

#pragma GCC visibility pop
