// Objects across processes: local servers, connections, export tables, and
// the marshalling calls that interface proxies and stubs are written with.
//
// A connection joins two processes over a Unix-domain stream socket. Each
// side exports objects to the other (an export holds one local reference and
// counts the peer's references) and holds proxies for the peer's objects. A
// call names an exported object, an interface method number (3 and up; the
// three IUnknown methods are the layer's own) and carries the arguments; the
// reply carries the method's HRESULT unchanged and the results. Every
// connection has one reading thread and a pool of serving threads that grows
// with the calls waiting, so a method may call back into its caller (nested
// calls), and several callers may be served at once.
//
// Interfaces other than IUnknown, ISequentialStream and IStream (built in)
// cross by a proxy and a stub registered for their IID with
// QvRpcRegisterInterface, in both processes.
//
// Errors of the layer: RPC_E_DISCONNECTED when the connection has gone (calls
// waiting wake with it, later calls fail at once), CO_E_OBJNOTCONNECTED for an
// object its owner disconnected, RPC_E_INVALID_DATA for a message that does
// not parse, E_NOINTERFACE for an interface that is not registered.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "com/oleauto.h"

#pragma GCC visibility push(default)

#ifndef RPC_E_DISCONNECTED
#define RPC_E_DISCONNECTED QV_HR(0x80010108)
#endif
#ifndef RPC_E_INVALIDMETHOD
#define RPC_E_INVALIDMETHOD QV_HR(0x80010104)
#endif
#ifndef RPC_E_INVALID_DATA
#define RPC_E_INVALID_DATA QV_HR(0x8001000F)
#endif
#ifndef CO_E_OBJNOTCONNECTED
#define CO_E_OBJNOTCONNECTED QV_HR(0x800401FD)
#endif
#ifndef CO_E_SERVER_EXEC_FAILURE
#define CO_E_SERVER_EXEC_FAILURE QV_HR(0x80080005)
#endif
#ifndef CO_E_BAD_PATH
#define CO_E_BAD_PATH QV_HR(0x80080004)
#endif
#ifndef CO_E_OBJISREG
#define CO_E_OBJISREG QV_HR(0x800401FC)
#endif
#ifndef CO_E_OBJNOTREG
#define CO_E_OBJNOTREG QV_HR(0x800401FB)
#endif

// Flags of CoRegisterClassObject.
#define REGCLS_SINGLEUSE 0u
#define REGCLS_MULTIPLEUSE 1u

// ---- local servers ---------------------------------------------------------------
// CoGetClassObject / CoCreateInstance with CLSCTX_LOCAL_SERVER (and no
// in-process class found first) start the program that
// HKEY_CLASSES_ROOT\CLSID\{clsid}\LocalServer32 names: a new process for every
// request. The value is an absolute Windows path under the system root
// (optionally in double quotes), with no arguments; anything else gives
// CO_E_BAD_PATH and starts nothing. A program that does not start, ends, or
// does not connect within the start-up time (setting QV_RPC_START_TIMEOUT in
// ms, default 30000) gives CO_E_SERVER_EXEC_FAILURE (a program that did not
// connect is ended). The class object comes back as a proxy.
//
// In the started program, CoRegisterClassObject connects to its starter
// (checking that the peer is its parent process with its own user) and serves
// the class object over that connection; when the connection goes, the
// program ends. Outside a started program the class is registered for this
// process only (CLSCTX_LOCAL_SERVER requests of this process find it).
// flags: REGCLS_SINGLEUSE or REGCLS_MULTIPLEUSE; *cookie names the
// registration for CoRevokeClassObject (CO_E_OBJNOTREG for an unknown one).
// A class registered twice gives CO_E_OBJISREG; a started program whose
// starter cannot be reached or is not its parent gives
// CO_E_SERVER_EXEC_FAILURE and registers nothing.
extern "C" HRESULT CoRegisterClassObject(REFCLSID rclsid, IUnknown* pUnk, DWORD dwClsContext, DWORD flags,
                                         LPDWORD lpdwRegister);
extern "C" HRESULT CoRevokeClassObject(DWORD dwRegister);

// Revokes every export of the object (found by its IUnknown identity) on every
// connection: the layer drops its references, and the peers' later calls get
// CO_E_OBJNOTCONNECTED. S_OK also when it was not exported.
extern "C" HRESULT CoDisconnectObject(IUnknown* pUnk, DWORD dwReserved);

// ---- queries ------------------------------------------------------------------------
// The process id and user id of the peer whose call the calling thread is
// serving (the innermost one); FALSE on a thread that serves no call.
extern "C" BOOL QvRpcGetCallingPeer(DWORD* processId, DWORD* userId);
// S_OK when the proxy's connection stands, RPC_E_DISCONNECTED when it has
// gone, S_FALSE when the pointer is no proxy (an object of this process),
// E_POINTER for null.
extern "C" HRESULT QvRpcIsConnected(IUnknown* proxy);

// ---- connections ----------------------------------------------------------------------
// A connection over a connected stream socket, for tests and loopbacks (local
// servers make theirs themselves). The layer owns the socket from now on (also
// on failure). `root` (may be null) is what the peer's QvRpcGetPeerRoot
// reaches; the connection holds a reference to it.
struct QvRpcConnection;
extern "C" HRESULT QvRpcOpenConnection(int socketFd, IUnknown* root, QvRpcConnection** connection);
// A proxy for the peer's root object, for `iid` (the peer queries its root).
extern "C" HRESULT QvRpcGetPeerRoot(QvRpcConnection* connection, REFIID iid, void** ppv);
// Cuts the connection as the death of this side would: both sides' pending
// calls wake with RPC_E_DISCONNECTED and their exports are released. Frees the
// handle (proxies keep the connection's state alive as long as they live).
extern "C" void QvRpcCloseConnection(QvRpcConnection* connection);

// ---- messages --------------------------------------------------------------------------
struct QvRpcChannel;  // the layer's side of a connection

// The arguments or results of one call. Writing appends; reading consumes in
// the same order. Every read checks what it reads against what is left (a
// count never reaches past the message) and, on a mismatch, marks the message
// failed and gives an empty value: a proxy or stub checks Failed() once at the
// end and answers RPC_E_INVALID_DATA.
class QvRpcMessage {
 public:
  QvRpcMessage() = default;
  explicit QvRpcMessage(QvRpcChannel* channel) : channel_(channel) {}

  void PutU32(uint32_t v);
  void PutI32(int32_t v) { PutU32(static_cast<uint32_t>(v)); }
  void PutU64(uint64_t v);
  void PutI64(int64_t v) { PutU64(static_cast<uint64_t>(v)); }
  void PutGuid(const GUID& g);
  // A UTF-16 text; null stays null.
  void PutString(LPCWSTR s);
  void PutString(const std::u16string& s);
  // `count` bytes (a null pointer with count 0 is allowed).
  void PutBytes(const void* data, uint32_t count);
  // VT_EMPTY, VT_I4, VT_UI4, VT_UI8 and VT_BSTR (a null pointer is VT_EMPTY);
  // any other type gives DISP_E_BADVARTYPE and writes nothing.
  HRESULT PutVariant(const VARIANT* v);
  // An interface pointer of type `iid` (null allowed). A proxy of this
  // connection goes back to its owner as the owner's own object; anything else
  // is exported (the export takes its own reference; the caller keeps its
  // one). E_NOINTERFACE when `iid` is not registered, RPC_E_DISCONNECTED when
  // the connection has gone; a failure writes a null pointer instead, so the
  // message stays whole.
  HRESULT PutInterface(IUnknown* p, REFIID iid);

  uint32_t GetU32();
  int32_t GetI32() { return static_cast<int32_t>(GetU32()); }
  uint64_t GetU64();
  int64_t GetI64() { return static_cast<int64_t>(GetU64()); }
  GUID GetGuid();
  // A text; *isNull tells a null text from an empty one (may be null).
  std::u16string GetString(bool* isNull = nullptr);
  // The same in task memory for the receiver (CoTaskMemFree), null for null.
  LPWSTR GetTaskMemString();
  // A byte buffer: a view into the message (valid as long as the message),
  // copied into a buffer of `capacity` bytes (more is a failure), or into task
  // memory for the receiver (null when empty).
  std::vector<uint8_t> GetBytes();
  bool GetBytesInto(void* buffer, uint32_t capacity, uint32_t* count);
  void* GetTaskMemBytes(uint32_t* count);
  // A count of elements that follow, each at least `minBytesEach` long; a
  // count the rest of the message cannot hold, or above `maxCount`, fails.
  uint32_t GetCount(uint32_t maxCount, uint32_t minBytesEach);
  // A VARIANT written by PutVariant (into *v, which is overwritten, not
  // cleared); an unknown type fails the message and leaves VT_EMPTY.
  HRESULT GetVariant(VARIANT* v);
  // An interface pointer written by PutInterface as `iid`: a new proxy (one
  // reference for the caller), the receiver's own object back, or null.
  HRESULT GetInterface(REFIID iid, void** ppv);
  template <class I>
  HRESULT GetInterface(I** pp) { return GetInterface(QvIidOf<I>::value, reinterpret_cast<void**>(pp)); }

  bool Failed() const { return failed_; }
  void Fail() { failed_ = true; }
  size_t Remaining() const { return data_.size() - pos_; }

  // The layer's own.
  std::vector<uint8_t>& Data() { return data_; }
  void Rewind(size_t pos) { pos_ = pos; }
  QvRpcChannel* Channel() const { return channel_; }
  void SetChannel(QvRpcChannel* channel) { channel_ = channel; }

 private:
  const uint8_t* Take(size_t n);
  std::vector<uint8_t> data_;
  size_t pos_ = 0;
  bool failed_ = false;
  QvRpcChannel* channel_ = nullptr;
};

// ---- proxies ---------------------------------------------------------------------------
// The remote object a proxy stands for: a reference of the peer's export.
struct QvRpcImport;

// One call of a method on the object behind a proxy:
//   QvRpcCall call(Import(), 4);           // method number (slot)
//   call.In().PutString(name);
//   HRESULT hr = call.Invoke();            // sends, waits for the reply
//   if (!call.Returned()) return hr;        // the layer's error: no results
//   ... read call.Out() ...; if (call.Out().Failed()) return RPC_E_INVALID_DATA;
// Invoke answers the method's HRESULT as the stub returned it.
class QvRpcCall {
 public:
  QvRpcCall(QvRpcImport* target, uint32_t method);
  QvRpcCall(const QvRpcCall&) = delete;
  QvRpcCall& operator=(const QvRpcCall&) = delete;
  QvRpcMessage& In() { return in_; }
  HRESULT Invoke();
  bool Returned() const { return returned_; }
  QvRpcMessage& Out() { return out_; }

 private:
  QvRpcImport* target_;
  uint32_t method_;
  QvRpcMessage in_;
  QvRpcMessage out_;
  bool returned_ = false;
};

// The layer's side of a proxy: IUnknown of the remote object. AddRef and
// Release count locally; the last Release drops the remote reference.
// QueryInterface answers the proxy's own interface (and the bases it names in
// LocalIids) here, and asks the owner for every other registered interface.
extern "C" HRESULT QvRpcImportQueryInterface(QvRpcImport* import, REFIID iid, void** ppv);
extern "C" void QvRpcImportRelease(QvRpcImport* import);
// The id under which a proxy answers with its import (the layer's own).
QV_CLASS_ID(QvRpcProxyMarker, "{6A1C2E70-58B4-4C1E-9E0B-3D9B0F8A2C41}");

// Base of an interface proxy: `class FooProxy : public QvRpcProxy<IFoo>`,
// implementing the interface's own methods with QvRpcCall on Import().
template <class I>
class QvRpcProxy : public I {
 public:
  explicit QvRpcProxy(QvRpcImport* import) : import_(import) {}
  virtual ~QvRpcProxy() { QvRpcImportRelease(import_); }

  STDMETHODIMP QueryInterface(REFIID iid, void** ppv) override {
    if (ppv == nullptr) return E_POINTER;
    *ppv = nullptr;
    if (iid == CLSID_QvRpcProxyMarker) {
      *ppv = import_;
      return S_OK;
    }
    if (iid == IID_IUnknown || iid == QvIidOf<I>::value || LocalIid(iid)) {
      *ppv = static_cast<I*>(this);
      AddRef();
      return S_OK;
    }
    return QvRpcImportQueryInterface(import_, iid, ppv);
  }
  STDMETHODIMP_(ULONG) AddRef() override { return __atomic_add_fetch(&refs_, 1, __ATOMIC_ACQ_REL); }
  STDMETHODIMP_(ULONG) Release() override {
    const ULONG left = __atomic_sub_fetch(&refs_, 1, __ATOMIC_ACQ_REL);
    if (left == 0) delete this;
    return left;
  }

 protected:
  // Base interfaces the proxy answers itself (IStream's proxy: ISequentialStream).
  virtual bool LocalIid(REFIID iid) const { return false; }
  QvRpcImport* Import() const { return import_; }

 private:
  QvRpcImport* import_;
  ULONG refs_ = 1;
};

// ---- registration per interface ----------------------------------------------------------
// Makes a proxy for `iid` over the import (which the proxy owns from now on;
// on failure the layer releases it). *ppv: the proxy as `iid`, one reference.
using QvRpcCreateProxyFn = HRESULT (*)(QvRpcImport* import, void** ppv);
// Serves method `method` (3 and up) of `object` (an `iid` pointer): reads the
// arguments from `in`, calls the method, writes the results to `out` (also on
// failure: null pointers, empty values) and returns the method's HRESULT.
// Unknown method numbers: RPC_E_INVALIDMETHOD; arguments that do not parse
// (in.Failed()): RPC_E_INVALID_DATA without calling.
using QvRpcStubFn = HRESULT (*)(IUnknown* object, uint32_t method, QvRpcMessage& in, QvRpcMessage& out);

// Registers (or replaces) the proxy and stub of an interface, in this process.
// Only registered interfaces cross a connection or answer a remote
// QueryInterface. E_INVALIDARG for a null function or IID_IUnknown.
extern "C" HRESULT QvRpcRegisterInterface(REFIID iid, QvRpcCreateProxyFn createProxy, QvRpcStubFn stub);
extern "C" BOOL QvRpcIsInterfaceRegistered(REFIID iid);

#pragma GCC visibility pop
