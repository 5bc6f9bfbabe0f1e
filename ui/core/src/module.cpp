// Module entry of qvui: process attach and detach, the module state and the
// module's small shared services.
#include "core/module.h"

#include <cstring>
#include <iterator>

#include "core/events.h"
#include "pages/controls.h"
#include "user/winuser.h"
#include "win32/windows.h"

HMODULE g_hModule = nullptr;
HMODULE g_hResourceModule = nullptr;
HMODULE g_hFontModule = nullptr;

namespace {

CRITICAL_SECTION g_csModule;
bool g_fModuleLockCreated = false;

constexpr char16_t kResourceLibraryName[] = u"qvuires.DLL";
constexpr char16_t kFontLibraryName[] = u"qvuifont.DLL";
constexpr char16_t kMicroScrollClassName[] = u"MUScrollQvch7";
constexpr char16_t kFrameClassName[] = u"FrameQvch7";

DWORD BoundedLength(LPCWSTR s, DWORD cchMax) {
  DWORD n = 0;
  while (n < cchMax && s[n] != 0) ++n;
  return n;
}

// Replaces the file name of the path in the buffer by `name`, or the whole
// buffer by `name` when no backslash follows the first character.
BOOL BuildLibraryPath(LPWSTR pPath, DWORD cchPath, const char16_t* name, DWORD cchName) {
  if (pPath == nullptr || cchPath == 0) return FALSE;
  DWORD end = BoundedLength(pPath, cchPath);
  DWORD keep = end;  // characters kept: everything up to and including the backslash
  while (keep > 0 && pPath[keep - 1] != u'\\') --keep;
  if (keep < 2) keep = 0;  // none, or only at the first character: the bare name
  if (keep + cchName + 1 > cchPath) {
    pPath[0] = 0;
    return FALSE;
  }
  std::memcpy(pPath + keep, name, (cchName + 1) * sizeof(WCHAR));
  return TRUE;
}

// Loads the library `build` names beside the module; none when the path does
// not fit or the library cannot be loaded.
HMODULE LoadLibraryBeside(LPCWSTR pModulePath, BOOL (*build)(LPWSTR, DWORD)) {
  WCHAR path[MAX_PATH];
  std::memcpy(path, pModulePath, sizeof path);
  if (!build(path, MAX_PATH)) return nullptr;
  return LoadLibraryW(path);
}

void ProcessAttach(HMODULE hModule) {
  g_hModule = hModule;
  g_hResourceModule = hModule;
  g_hFontModule = nullptr;

  // A module name that cannot be read whole leaves both libraries unloaded;
  // the rest of the attach runs as usual.
  WCHAR modulePath[MAX_PATH] = {};
  const DWORD cch = GetModuleFileNameW(hModule, modulePath, MAX_PATH);
  if (cch != 0 && cch < MAX_PATH) {
    if (HMODULE hRes = LoadLibraryBeside(modulePath, BuildResourceLibraryPath)) g_hResourceModule = hRes;
    g_hFontModule = LoadLibraryBeside(modulePath, BuildFontLibraryPath);
  }

  InitializeCriticalSection(&g_csModule);
  g_fModuleLockCreated = true;

  // The shared compiled description starts empty: the description cache
  // holds no image until the first request, and is emptied at every detach.

  RegisterMicroScrollClass(hModule);
  RegisterFrameClass(hModule);
  CaptureSubclassProcs(hModule);
}

void ProcessDetach() {
  UnregisterClassW(kMicroScrollClassName, g_hModule);
  UnregisterClassW(kFrameClassName, g_hModule);

  if (g_hResourceModule != nullptr && g_hResourceModule != g_hModule) FreeLibrary(g_hResourceModule);
  g_hResourceModule = nullptr;
  if (g_hFontModule != nullptr) {
    FreeLibrary(g_hFontModule);
    g_hFontModule = nullptr;
  }

  FreeDeviceDescriptionCache();
  ReleaseOutputNameBlocks();

  if (g_fModuleLockCreated) {
    DeleteCriticalSection(&g_csModule);
    g_fModuleLockCreated = false;
  }
  g_hModule = nullptr;
}

}  // namespace

BOOL WINAPI DllMain(HINSTANCE hInstance, DWORD dwReason, LPVOID pReserved) {
  switch (dwReason) {
    case DLL_PROCESS_ATTACH:
      ProcessAttach(hInstance);
      break;
    case DLL_PROCESS_DETACH:
      ProcessDetach();
      break;
    default:  // thread attach and detach
      break;
  }
  return TRUE;
}

void EnterModuleLock() { EnterCriticalSection(&g_csModule); }
void LeaveModuleLock() { LeaveCriticalSection(&g_csModule); }

BOOL BuildResourceLibraryPath(LPWSTR pPath, DWORD cchPath) {
  return BuildLibraryPath(pPath, cchPath, kResourceLibraryName, std::size(kResourceLibraryName) - 1);
}

BOOL BuildFontLibraryPath(LPWSTR pPath, DWORD cchPath) {
  return BuildLibraryPath(pPath, cchPath, kFontLibraryName, std::size(kFontLibraryName) - 1);
}

LPWSTR HeapDupString(LPCWSTR pString, HANDLE hHeap) {
  if (pString == nullptr) return nullptr;
  size_t cch = 0;
  while (pString[cch] != 0) ++cch;
  auto* copy = static_cast<LPWSTR>(HeapAlloc(hHeap, 0, (cch + 1) * sizeof(WCHAR)));
  if (copy != nullptr) std::memcpy(copy, pString, (cch + 1) * sizeof(WCHAR));
  return copy;
}

LONG CallCommonPropertySheetUI(HWND hWndOwner, PFNPROPSHEETUI pfnPropSheetUI, LPARAM lParam, LPDWORD pResult) {
  using PFNCOMMONPROPSHEETUI = LONG (*)(HWND, PFNPROPSHEETUI, LPARAM, LPDWORD);
  HMODULE hLib = LoadLibraryW(u"compstui.dll");
  if (hLib == nullptr) return -1;
  auto pfn = reinterpret_cast<PFNCOMMONPROPSHEETUI>(
      reinterpret_cast<void (*)()>(GetProcAddress(hLib, "CommonPropertySheetUIW")));
  const LONG result = pfn != nullptr ? pfn(hWndOwner, pfnPropSheetUI, lParam, pResult) : -1;
  FreeLibrary(hLib);
  return result;
}
