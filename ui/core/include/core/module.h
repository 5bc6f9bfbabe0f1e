// Process-wide state of the configuration module qvui, set at process attach
// and cleared at detach, and the module's small shared services.
#pragma once

#include "win32/base.h"

// ---- Module state -----------------------------------------------------------
// qvui's own module handle.
extern HMODULE g_hModule;
// The resource library "qvuires.DLL" beside the module, or g_hModule when it
// could not be loaded. Every display string and dialog template is loaded
// from this handle.
extern HMODULE g_hResourceModule;
// The colour-settings library "qvuifont.DLL" beside the module, or none.
extern HMODULE g_hFontModule;
// Class-factory lock count (IClassFactory::LockServer) and count of live
// provider objects and class factories; both change only through
// InterlockedIncrement / InterlockedDecrement and start at 0.
extern volatile LONG g_cServerLocks;
extern volatile LONG g_cLiveObjects;

// The module's one lock, created at load and deleted at unload. It guards the
// shared compiled description and its use count, and DrvUpgradePrinter.
void EnterModuleLock();
void LeaveModuleLock();

// Releases the shared compiled description whatever its use count; called at
// unload. Defined by the description cache.
void FreeDeviceDescriptionCache();

// ---- Services ---------------------------------------------------------------
// Turn a buffer holding the module's full file name (capacity cchPath
// characters) into the path of "qvuires.DLL" / "qvuifont.DLL" in the same
// folder, or the bare file name when the path has no backslash after its
// first character. FALSE, with the buffer emptied, when the result and its
// terminator do not fit the capacity.
BOOL BuildResourceLibraryPath(LPWSTR pPath, DWORD cchPath);
BOOL BuildFontLibraryPath(LPWSTR pPath, DWORD cchPath);

// A copy of the string, terminator included, from the given heap; none when
// the allocation fails (or for no string). Freed with HeapFree on that heap.
LPWSTR HeapDupString(LPCWSTR pString, HANDLE hHeap);

// The printer driver's help file, allocated from the given heap: the help
// file of the driver information (level 3), else the printer-driver folder
// followed by "\pscript.hlp"; none on failure.
LPWSTR GetDriverHelpFile(HANDLE hPrinter, HANDLE hHeap);

// The common property sheets, loaded from "compstui.dll" for the call only.
struct PROPSHEETUI_INFO;
using PFNPROPSHEETUI = LONG (*)(PROPSHEETUI_INFO* pPSUIInfo, LPARAM lParam);
// The result of CommonPropertySheetUIW with these arguments, or -1 when the
// library or the function is missing.
LONG CallCommonPropertySheetUI(HWND hWndOwner, PFNPROPSHEETUI pfnPropSheetUI, LPARAM lParam, LPDWORD pResult);

// ---- Exports ----------------------------------------------------------------
QV_EXPORT BOOL WINAPI DllMain(HINSTANCE hInstance, DWORD dwReason, LPVOID pReserved);
QV_EXPORT HRESULT STDMETHODCALLTYPE DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv);
QV_EXPORT HRESULT STDMETHODCALLTYPE DllCanUnloadNow();
