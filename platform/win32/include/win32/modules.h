// Module loading and resources.
//
// LoadLibraryW maps the Windows path into the system root. A bare name (no
// folder) is searched in the system folder, then the Windows folder, then the
// folders of the PATH environment variable (Windows paths); the folder of the
// calling module is not searched. A name without an extension gets ".dll".
// An ELF file is opened with dlopen (RTLD_NOW | RTLD_LOCAL) and its DllMain,
// when exported, is called with DLL_PROCESS_ATTACH (and DLL_PROCESS_DETACH at
// the last FreeLibrary); a data module (platform/resources/README.md) is read
// as data, never run. A missing file in the system folder may be one of the
// built-in modules that platform areas register (see QvRegisterBuiltinModule).
//
// Ordinals: GetProcAddress with MAKEINTRESOURCEA(n) looks n up in the
// module's exported table QvOrdinals (see QV_ORDINALS below).
#pragma once

#include <string>

#include "win32/base.h"

#pragma GCC visibility push(default)

#define DLL_PROCESS_DETACH 0
#define DLL_PROCESS_ATTACH 1
#define DLL_THREAD_ATTACH 2
#define DLL_THREAD_DETACH 3
#define DONT_RESOLVE_DLL_REFERENCES 0x00000001
#define LOAD_LIBRARY_AS_DATAFILE 0x00000002
#define LOAD_WITH_ALTERED_SEARCH_PATH 0x00000008
#define LOAD_LIBRARY_AS_IMAGE_RESOURCE 0x00000020
#define LOAD_LIBRARY_AS_DATAFILE_EXCLUSIVE 0x00000040
#define GET_MODULE_HANDLE_EX_FLAG_PIN 0x00000001
#define GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT 0x00000002
#define GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS 0x00000004

// Resource types.
#define RT_CURSOR MAKEINTRESOURCEW(1)
#define RT_BITMAP MAKEINTRESOURCEW(2)
#define RT_ICON MAKEINTRESOURCEW(3)
#define RT_MENU MAKEINTRESOURCEW(4)
#define RT_DIALOG MAKEINTRESOURCEW(5)
#define RT_STRING MAKEINTRESOURCEW(6)
#define RT_FONTDIR MAKEINTRESOURCEW(7)
#define RT_FONT MAKEINTRESOURCEW(8)
#define RT_ACCELERATOR MAKEINTRESOURCEW(9)
#define RT_RCDATA MAKEINTRESOURCEW(10)
#define RT_GROUP_CURSOR MAKEINTRESOURCEW(12)
#define RT_GROUP_ICON MAKEINTRESOURCEW(14)
#define RT_VERSION MAKEINTRESOURCEW(16)

using DLLMAIN_PROC = BOOL (*)(HINSTANCE instance, DWORD reason, LPVOID reserved);

extern "C" {
HMODULE WINAPI LoadLibraryW(LPCWSTR fileName);
HMODULE WINAPI LoadLibraryExW(LPCWSTR fileName, HANDLE reserved, DWORD flags);
BOOL WINAPI FreeLibrary(HMODULE module);
// Names, or ordinals as MAKEINTRESOURCEA(n). Only the module's own exports
// are found (not those of the libraries it links). A data module has none.
FARPROC WINAPI GetProcAddress(HMODULE module, LPCSTR procName);
// A loaded module by file name (".dll" added when there is no extension) or
// by full path; null gives the program itself. No reference is added.
HMODULE WINAPI GetModuleHandleW(LPCWSTR moduleName);
// With GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, `moduleName` is an address
// inside the module (its own code or data), which also works for a module
// loaded by the system's dynamic linker or for the program.
BOOL WINAPI GetModuleHandleExW(DWORD flags, LPCWSTR moduleName, HMODULE* module);
// The module's Windows path under the root. For a file outside the root (the
// build tree, a test program) the path named by the setting
// QV_MODULE_PATH_<NAME> (NAME: the file's base name without extension,
// upper-case) or else QV_MODULE_PATH; 0 with ERROR_MOD_NOT_FOUND when both are
// empty. A cut result is terminated, returns the size and sets
// ERROR_INSUFFICIENT_BUFFER.
DWORD WINAPI GetModuleFileNameW(HMODULE module, LPWSTR fileName, DWORD size);
// The ANSI forms (names through the ANSI code page).
HMODULE WINAPI LoadLibraryA(LPCSTR fileName);
HMODULE WINAPI GetModuleHandleA(LPCSTR moduleName);
DWORD WINAPI GetModuleFileNameA(HMODULE module, LPSTR fileName, DWORD size);

// Resources of a data module, or of a code module whose build embedded them
// (qv_embed_resources). Names and types are numbers (MAKEINTRESOURCEW) or
// strings (case-insensitive; "#123" is the number 123).
HRSRC WINAPI FindResourceW(HMODULE module, LPCWSTR name, LPCWSTR type);
HRSRC WINAPI FindResourceExW(HMODULE module, LPCWSTR type, LPCWSTR name, WORD language);
HGLOBAL WINAPI LoadResource(HMODULE module, HRSRC resource);
LPVOID WINAPI LockResource(HGLOBAL resource);
DWORD WINAPI SizeofResource(HMODULE module, HRSRC resource);
BOOL WINAPI FreeResource(HGLOBAL resource);
// Copies at most size-1 characters and a terminator and returns the count
// copied; 0 (and an empty buffer) when the string is missing or empty. With
// size 0, *buffer receives a read-only pointer to the text (not terminated)
// and the result is its length.
int WINAPI LoadStringW(HINSTANCE instance, UINT id, LPWSTR buffer, int size);
int WINAPI LoadStringA(HINSTANCE instance, UINT id, LPSTR buffer, int size);
}

// ---- platform helpers -----------------------------------------------------------------
// A module that a platform area provides inside qvplatform, found when
// LoadLibraryW looks for `fileName` (e.g. "compstui.dll") in the system
// folder and no such file exists there. `exports` ends with a null name; an
// entry with an ordinal above 0 is also found by MAKEINTRESOURCEA(ordinal).
struct QvBuiltinExport {
  const char* name;
  FARPROC proc;
  WORD ordinal = 0;
};
void QvRegisterBuiltinModule(const char* fileName, const QvBuiltinExport* exports);

// The ordinal table of a code module, exported under the fixed name
// QvOrdinals and ending with {0, nullptr}:
//   QV_ORDINALS({1, "OpenJob"}, {2, "NextPage"});
struct QvOrdinalEntry {
  WORD ordinal;
  const char* name;
};
#define QV_ORDINALS(...) \
  extern "C" __attribute__((visibility("default"))) const QvOrdinalEntry QvOrdinals[] = {__VA_ARGS__, {0, nullptr}}

// The real path of a loaded module's file ("" when unknown).
std::string QvModuleRealPath(HMODULE module);

#pragma GCC visibility pop
