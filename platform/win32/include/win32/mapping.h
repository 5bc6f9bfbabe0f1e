// Hand-over objects between the parts of a process: named file mappings
// backed by the paging file (memory) with their views, and the global atom
// table.
//
// Names are shared inside the process only, in the namespace of the named
// events, semaphores and mutexes (sync.h), compared without regard to case.
// A mapping lives while a handle or a view of it is open.
#pragma once

#include <string>

#include "win32/base.h"
#include "win32/sync.h"

#pragma GCC visibility push(default)

#define PAGE_NOACCESS 0x01
#define PAGE_READONLY 0x02
#define PAGE_READWRITE 0x04
#define SEC_COMMIT 0x08000000
#define FILE_MAP_COPY 0x0001
#define FILE_MAP_WRITE 0x0002
#define FILE_MAP_READ 0x0004
#define FILE_MAP_ALL_ACCESS 0x000F001F
#define MEM_COMMIT 0x00001000
#define MEM_MAPPED 0x00040000

struct MEMORY_BASIC_INFORMATION {
  PVOID BaseAddress;
  PVOID AllocationBase;
  DWORD AllocationProtect;
  SIZE_T RegionSize;
  DWORD State;
  DWORD Protect;
  DWORD Type;
};
using PMEMORY_BASIC_INFORMATION = MEMORY_BASIC_INFORMATION*;

#define MAXINTATOM 0xC000

extern "C" {
// Only mappings backed by the paging file: `file` must be INVALID_HANDLE_VALUE
// (another gives ERROR_NOT_SUPPORTED); the size (at most 1 GiB) is zero-filled.
// A name that exists already gives a new handle to that mapping, whatever
// its size, with the last error ERROR_ALREADY_EXISTS (ERROR_SUCCESS for a new
// one); a name of another kind of object gives ERROR_INVALID_HANDLE.
HANDLE WINAPI CreateFileMappingW(HANDLE file, LPSECURITY_ATTRIBUTES attributes, DWORD protect, DWORD maximumSizeHigh,
                                 DWORD maximumSizeLow, LPCWSTR name);
// ERROR_FILE_NOT_FOUND for a name that no mapping has.
HANDLE WINAPI OpenFileMappingW(DWORD access, BOOL inherit, LPCWSTR name);
// A view of `bytes` (0: to the end) from the offset (a multiple of 64 KiB).
// A view larger than the mapping, or a write view of a read-only mapping,
// gives ERROR_ACCESS_DENIED. Views of one mapping share their bytes.
LPVOID WINAPI MapViewOfFile(HANDLE mapping, DWORD access, DWORD offsetHigh, DWORD offsetLow, SIZE_T bytes);
BOOL WINAPI UnmapViewOfFile(LPCVOID baseAddress);  // ERROR_INVALID_ADDRESS for anything but a view's start
// The region of a view that holds the address, from its page to the view's
// end (views span whole pages); 0 with ERROR_INVALID_PARAMETER for an address
// outside every view (the only memory this stand-in describes).
SIZE_T WINAPI VirtualQuery(LPCVOID address, PMEMORY_BASIC_INFORMATION buffer, SIZE_T length);

// Global atoms: "#n" (n below 0xC000) is the integer atom n; other names
// (1-255 characters, case kept, compared without regard to case) get atoms
// from 0xC000 up, counted per add. 0 with the last error on failure
// (ERROR_INVALID_PARAMETER for a bad name, ERROR_FILE_NOT_FOUND when a find
// finds none). The table is one per system root, shared by every process
// that uses the root (a locked file under it); without a root, the process's.
ATOM WINAPI GlobalAddAtomW(LPCWSTR name);
ATOM WINAPI GlobalFindAtomW(LPCWSTR name);
// 0 once the atom's count is down (or for an integer atom); the atom itself
// (ERROR_INVALID_HANDLE) for one that does not exist.
ATOM WINAPI GlobalDeleteAtom(ATOM atom);
UINT WINAPI GlobalGetAtomNameW(ATOM atom, LPWSTR buffer, int size);
}

// ---- platform helpers ------------------------------------------------------------------
// The user that created the mapping ("SYSTEM" when its creator acted as the
// local system); false for a handle that is no mapping.
bool QvFileMappingCreator(HANDLE mapping, std::u16string* user);

#pragma GCC visibility pop
