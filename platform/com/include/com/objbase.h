// The COM library: apartments, class objects and instances, task memory,
// GUID texts and GUID creation.
#pragma once

#include "com/unknwn.h"

#pragma GCC visibility push(default)

using OLECHAR = WCHAR;
using LPOLESTR = OLECHAR*;
using LPCOLESTR = const OLECHAR*;

// Class contexts.
#define CLSCTX_INPROC_SERVER 0x1u
#define CLSCTX_INPROC_HANDLER 0x2u
#define CLSCTX_LOCAL_SERVER 0x4u
#define CLSCTX_REMOTE_SERVER 0x10u
#define CLSCTX_INPROC (CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER)
#define CLSCTX_SERVER (CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER)
#define CLSCTX_ALL (CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER)

// Apartment models of CoInitializeEx.
#define COINIT_MULTITHREADED 0x0u
#define COINIT_APARTMENTTHREADED 0x2u
#define COINIT_DISABLE_OLE1DDE 0x4u
#define COINIT_SPEED_OVER_MEMORY 0x8u

// Names a machine for a remote class object; only a null pointer (this
// machine) is served.
struct COSERVERINFO {
  DWORD dwReserved1;
  LPWSTR pwszName;
  void* pAuthInfo;
  DWORD dwReserved2;
};

// ---- apartments ----------------------------------------------------------------
// Each thread enters one apartment: the first call gives S_OK, each further
// call with the same model S_FALSE (and must be paired with CoUninitialize
// too), a call with the other model RPC_E_CHANGED_MODE (not counted).
extern "C" HRESULT CoInitializeEx(LPVOID pvReserved, DWORD dwCoInit);
extern "C" HRESULT CoInitialize(LPVOID pvReserved);  // single-threaded apartment
extern "C" void CoUninitialize();

// ---- class objects ---------------------------------------------------------------
// A class object is found, in this order, among the classes registered in this
// process with QvRegisterBuiltinClass, and then (for in-process contexts) in
// the registry: HKEY_CLASSES_ROOT\CLSID\{clsid}\InprocServer32, whose default
// value names the library; the library is loaded once and stays loaded, and
// its DllGetClassObject is asked. A class found nowhere gives
// REGDB_E_CLASSNOTREG; a library that does not load CO_E_DLLNOTFOUND; one
// without the entry CO_E_ERRORINDLL. For CLSCTX_LOCAL_SERVER, then a local
// server (HKEY_CLASSES_ROOT\CLSID\{clsid}\LocalServer32), started and reached
// by the rpc area (rpc/rpc.h).
extern "C" HRESULT CoGetClassObject(REFCLSID rclsid, DWORD dwClsContext, COSERVERINFO* pServerInfo,
                                    REFIID riid, LPVOID* ppv);
// CoGetClassObject for IClassFactory, then IClassFactory::CreateInstance.
extern "C" HRESULT CoCreateInstance(REFCLSID rclsid, LPUNKNOWN pUnkOuter, DWORD dwClsContext,
                                    REFIID riid, LPVOID* ppv);

// Makes a class of a platform area available to CoGetClassObject and
// CoCreateInstance in every process, without a registry entry (as the
// platform's own classes are). getClassObject has the DllGetClassObject form.
// Registering a class id again replaces the earlier entry. S_OK, or
// E_INVALIDARG for a null function.
extern "C" HRESULT QvRegisterBuiltinClass(REFCLSID rclsid, LPFNGETCLASSOBJECT getClassObject);
// Removes a built-in class again; S_FALSE when it was not registered.
extern "C" HRESULT QvRevokeBuiltinClass(REFCLSID rclsid);

// ---- task memory ---------------------------------------------------------------------
extern "C" LPVOID CoTaskMemAlloc(SIZE_T cb);
extern "C" LPVOID CoTaskMemRealloc(LPVOID pv, SIZE_T cb);
extern "C" void CoTaskMemFree(LPVOID pv);

// ---- GUIDs ------------------------------------------------------------------------------
// Writes "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" (upper-case digits) and its
// terminator; returns the characters written including the terminator (39),
// or 0 when cchMax is below 39.
extern "C" int StringFromGUID2(REFGUID rguid, LPOLESTR lpsz, int cchMax);
// The same text in task memory (the caller frees it with CoTaskMemFree).
extern "C" HRESULT StringFromCLSID(REFCLSID rclsid, LPOLESTR* lplpsz);
extern "C" HRESULT StringFromIID(REFIID rclsid, LPOLESTR* lplpsz);
// Reads the braced text (either case of the digits). A malformed text gives
// CO_E_CLASSSTRING (CLSIDFromString) or E_INVALIDARG (IIDFromString) and
// sets the GUID to GUID_NULL.
extern "C" HRESULT CLSIDFromString(LPCOLESTR lpsz, LPCLSID pclsid);
extern "C" HRESULT IIDFromString(LPCOLESTR lpsz, LPIID lpiid);
// A new random (version 4) GUID from the platform's random source.
extern "C" HRESULT CoCreateGuid(GUID* pguid);
// The current time as a FILETIME (UTC).
extern "C" HRESULT CoFileTimeNow(FILETIME* lpFileTime);

#pragma GCC visibility pop
