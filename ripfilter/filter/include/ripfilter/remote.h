// The remote filter interfaces: what crosses between the pipeline's process
// (qvfremote) and a filter host (qvriphost), and the package tree that the
// package class reads through IPackageStreamManager (qvfrip's
// CRemotePackageSource).
//
// Marshalling (the proxies and stubs of ripfilter/remote/proxystub.cpp):
// strings are UTF-16 and may be null where a method says so; the
// RemotePackage tree below the caller's record is allocated with the COM
// task allocator by the server side and freed with it by the client; array
// lengths are the count fields; VARIANTs carry the types of the channel.
#pragma once

#include <cstdint>

#include "com/com.h"

// The host's local-server class (and its application id): the GUID of
// IRemoteFilterManagerClassObject. The proxy/stub class is IRemoteFilter's.
QV_CLASS_ID(RemoteFilterManager, "{8D15D963-1B4B-4C17-8C84-A60136E02FEF}");
QV_CLASS_ID(RemoteFilterProxyStub, "{B3EA005A-C5AE-41FF-A480-7C4BEFB17001}");

// ---- The package tree ---------------------------------------------------------------------

struct RemoteResource {
  LPWSTR uri;          // task memory
  LPWSTR contentType;  // task memory
};

struct RemoteResourceList {
  uint32_t count;
  RemoteResource* items;  // count entries, task memory (null for 0)
};

struct RemotePage {
  int32_t hasPageTicket;          // 0 or 1
  RemoteResourceList* resources;  // one list, task memory
};

struct RemoteDocument {
  int32_t hasDocumentTicket;
  uint32_t pageCount;
  RemotePage* pages;  // pageCount entries, task memory
};

// Supplied by the caller; everything below it comes from the server.
struct RemotePackage {
  int32_t hasJobTicket;
  uint32_t documentCount;
  RemoteDocument* documents;  // documentCount entries, task memory
};

// ---- Events -------------------------------------------------------------------------------

// A pipeline progress value v (XpsJob_...) travels as the code 2 - v.
enum RIPEventCode : int32_t {
  RIPEventPage = 0,
  RIPEventDocument = 1,
  RIPEventJob = 2,
};

// ---- The five interfaces ------------------------------------------------------------------

struct IRemoteProperties;
struct IRIPEventCallbacks;

// Slots 3-5: the hosted filter.
struct IRemoteFilter : IUnknown {
  // reader: IStream, ISequentialStream or IPackageStreamManager; events and
  // perUserTicket may be null.
  STDMETHOD(Initialize)(IUnknown* reader, ISequentialStream* writer, IRemoteProperties* properties,
                        IRIPEventCallbacks* events, ISequentialStream* perUserTicket) PURE;
  STDMETHOD(Start)() PURE;
  STDMETHOD(Shutdown)() PURE;
};
QV_INTERFACE_ID(IRemoteFilter, "{B3EA005A-C5AE-41FF-A480-7C4BEFB17001}");

// Slots 3-4: the host's class object.
struct IRemoteFilterManagerClassObject : IUnknown {
  STDMETHOD(LoadFilter)(LPCWSTR dllName, REFCLSID clsid, REFIID iid, IRemoteFilter** filter) PURE;
  STDMETHOD(WatchClientProcess)(DWORD processId) PURE;
};
QV_INTERFACE_ID(IRemoteFilterManagerClassObject, "{8D15D963-1B4B-4C17-8C84-A60136E02FEF}");

// Slots 3-4: the package of a package job, served by the pipeline's process.
struct IPackageStreamManager : IUnknown {
  STDMETHOD(GetStructure)(RemotePackage* package) PURE;
  // kind: 0 job ticket, 1 document ticket, 2 page ticket, 3 page markup,
  // 4 the page part named by uri (null for the other kinds).
  STDMETHOD(GetPartStream)(LONG documentIndex, LONG pageIndex, LONG kind, LPCWSTR uri, IStream** stream) PURE;
};
QV_INTERFACE_ID(IPackageStreamManager, "{4721FF9A-3580-43A7-8D77-4EBD1D09B0D4}");

// Slots 3-5: the pipeline's property bag.
struct IRemoteProperties : IUnknown {
  STDMETHOD(AddProperty)(LPCWSTR name, const VARIANT* value) PURE;
  STDMETHOD(GetProperty)(LPCWSTR name, VARIANT* value) PURE;
  // The bag's BOOL as the HRESULT value: TRUE is 1 (S_FALSE), FALSE 0 (S_OK).
  STDMETHOD(DeleteProperty)(LPCWSTR name) PURE;
};
QV_INTERFACE_ID(IRemoteProperties, "{BF4A10B5-2E07-4D44-A936-0B1C6E237D53}");

// Slot 3: progress of the hosted job.
struct IRIPEventCallbacks : IUnknown {
  STDMETHOD(OnEvent)(LONG eventCode, VARIANT* data) PURE;
};
QV_INTERFACE_ID(IRIPEventCallbacks, "{E12241B9-65AF-4E4D-8EFD-B76B3EEC70E7}");

// Frees everything below the record (task memory) and empties it.
void FreeRemotePackage(RemotePackage* package);
