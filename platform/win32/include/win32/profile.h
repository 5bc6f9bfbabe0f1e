// INI profile functions on real INI files, with Windows semantics:
// case-insensitive section and key names, defaults for a missing file,
// section or key, truncation to the caller's size, double-zero lists for
// null section or key names, "0x" integers, deletion by a null value or key.
// A file name without a folder resolves in the Windows folder. Writes lock
// the file (an flock on a lock file under the root) and replace it
// atomically. Files are read as UTF-16LE with BOM, UTF-8 with or without
// BOM, or ANSI (the code page); they are written in the encoding they were
// read in, new files in ANSI. Each file is parsed once and its copy reused
// while its inode, size and modification time stay and this process wrote no
// INI file; a copy parsed within 0.1 s of the modification time is not
// reused (a rewrite in the same clock tick keeps all three). A call still
// costs a stat of the file.
#pragma once

#include "win32/base.h"

#pragma GCC visibility push(default)

extern "C" {
// Value: copied (surrounding blanks and one pair of matching quotes removed),
// cut to size-1 characters; returns the characters copied. Lists (null section
// or null key): each name terminated, then one more terminator; when cut, the
// result is size-2 and the list ends in two terminators.
DWORD WINAPI GetPrivateProfileStringW(LPCWSTR section, LPCWSTR key, LPCWSTR defaultValue, LPWSTR returned,
                                      DWORD size, LPCWSTR fileName);
// Leading blanks, optional sign, decimal digits or "0x" hex digits; a missing
// or empty value gives the default, a value without digits 0.
UINT WINAPI GetPrivateProfileIntW(LPCWSTR section, LPCWSTR key, INT defaultValue, LPCWSTR fileName);
// Null value deletes the key, null key deletes the section; creates the file
// and the section when needed.
BOOL WINAPI WritePrivateProfileStringW(LPCWSTR section, LPCWSTR key, LPCWSTR value, LPCWSTR fileName);
// "key=value" lines of a section, each terminated, and a final terminator.
DWORD WINAPI GetPrivateProfileSectionW(LPCWSTR section, LPWSTR returned, DWORD size, LPCWSTR fileName);
// Replaces the section with the given "key=value" lines (a double-zero list);
// a null list deletes the section.
BOOL WINAPI WritePrivateProfileSectionW(LPCWSTR section, LPCWSTR lines, LPCWSTR fileName);
DWORD WINAPI GetPrivateProfileSectionNamesW(LPWSTR returned, DWORD size, LPCWSTR fileName);
// The number GetPrivateProfileIntW makes of a value it read (null or empty:
// the default), for callers that read a whole section at once.
UINT WINAPI QvProfileValueInt(LPCWSTR value, INT defaultValue);
// The same on "win.ini" in the Windows folder.
DWORD WINAPI GetProfileStringW(LPCWSTR section, LPCWSTR key, LPCWSTR defaultValue, LPWSTR returned, DWORD size);
UINT WINAPI GetProfileIntW(LPCWSTR section, LPCWSTR key, INT defaultValue);
BOOL WINAPI WriteProfileStringW(LPCWSTR section, LPCWSTR key, LPCWSTR value);
}

#pragma GCC visibility pop
