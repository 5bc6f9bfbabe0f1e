// The test interface's proxy, stub and object.
#include "test_iface.h"

#include <chrono>
#include <cstring>

#include <unistd.h>

namespace qvrpc_test {
namespace {

// The caller's half of the interface. Each method opens a call with its number, puts the arguments
// in the order TestStub reads them, invokes, and reads the results in the order TestStub wrote
// them. The numbers follow the declaration order in ITestObject after the three IUnknown methods,
// from 3 for Echo to 14 for ProcessId; a change here needs the same change in TestStub.
class TestProxy final : public QvRpcProxy<ITestObject> {
 public:
  using QvRpcProxy::QvRpcProxy;

  STDMETHODIMP Echo(LPCWSTR text, REFGUID guid, LONG i32, ULONGLONG u64, LPWSTR* textOut, GUID* guidOut,
                    LONG* i32Out, ULONGLONG* u64Out) override {
    QvRpcCall call(Import(), 3);
    call.In().PutString(text);
    call.In().PutGuid(guid);
    call.In().PutI32(i32);
    call.In().PutU64(u64);
    const HRESULT hr = call.Invoke();
    // Asks whether a reply came, not whether hr succeeded: a failing method still sends results.
    // Without a reply the out parameters stay untouched.
    if (!call.Returned()) return hr;
    QvRpcMessage& out = call.Out();
    *textOut = out.GetTaskMemString();
    *guidOut = out.GetGuid();
    *i32Out = out.GetI32();
    *u64Out = out.GetU64();
    // One check after the last read covers all four values; a reply that cannot be read overrides
    // even a successful hr.
    return out.Failed() ? RPC_E_INVALID_DATA : hr;
  }
  STDMETHODIMP EchoBytes(const BYTE* data, ULONG count, BYTE** dataOut, ULONG* countOut) override {
    QvRpcCall call(Import(), 4);
    call.In().PutBytes(data, count);
    const HRESULT hr = call.Invoke();
    if (!call.Returned()) return hr;
    uint32_t n = 0;
    *dataOut = static_cast<BYTE*>(call.Out().GetTaskMemBytes(&n));
    *countOut = n;
    return call.Out().Failed() ? RPC_E_INVALID_DATA : hr;
  }
  STDMETHODIMP EchoVariant(const VARIANT* in, VARIANT* out) override {
    QvRpcCall call(Import(), 5);
    HRESULT hr = call.In().PutVariant(in);
    // A type that cannot be carried ends the call here, before anything is sent.
    if (FAILED(hr)) return hr;
    hr = call.Invoke();
    if (!call.Returned()) return hr;
    const HRESULT got = call.Out().GetVariant(out);
    // A result that cannot be read takes precedence; otherwise the object's own code is kept,
    // success codes such as S_FALSE included.
    return FAILED(got) ? got : hr;
  }
  STDMETHODIMP Nest(ITestObject* other, LONG depth, LONG* result) override {
    QvRpcCall call(Import(), 6);
    HRESULT hr = call.In().PutInterface(other, IID_ITestObject);
    if (FAILED(hr)) return hr;
    call.In().PutI32(depth);
    hr = call.Invoke();
    if (!call.Returned()) return hr;
    *result = call.Out().GetI32();
    return call.Out().Failed() ? RPC_E_INVALID_DATA : hr;
  }
  // With no arguments or results, the HRESULT of Invoke is the whole answer, whether it comes from
  // the object or the layer.
  STDMETHODIMP Block() override { return QvRpcCall(Import(), 7).Invoke(); }
  STDMETHODIMP Unblock() override { return QvRpcCall(Import(), 8).Invoke(); }
  STDMETHODIMP CallingPeer(DWORD* pid, DWORD* uid) override {
    QvRpcCall call(Import(), 9);
    const HRESULT hr = call.Invoke();
    if (!call.Returned()) return hr;
    *pid = call.Out().GetU32();
    *uid = call.Out().GetU32();
    return call.Out().Failed() ? RPC_E_INVALID_DATA : hr;
  }
  // The pointer is cleared first, so a call that fails early hands back null.
  STDMETHODIMP MakeObject(ITestObject** object) override {
    *object = nullptr;
    QvRpcCall call(Import(), 10);
    const HRESULT hr = call.Invoke();
    if (!call.Returned()) return hr;
    const HRESULT got = call.Out().GetInterface(object);
    return FAILED(got) ? got : hr;
  }
  STDMETHODIMP Keep(IUnknown* object) override {
    QvRpcCall call(Import(), 11);
    // Sent as IUnknown so that any object can be kept; the receiver asks it for other interfaces
    // when needed.
    const HRESULT hr = call.In().PutInterface(object, IID_IUnknown);
    return FAILED(hr) ? hr : call.Invoke();
  }
  STDMETHODIMP Kept(IUnknown** object) override {
    *object = nullptr;
    QvRpcCall call(Import(), 12);
    const HRESULT hr = call.Invoke();
    if (!call.Returned()) return hr;
    const HRESULT got = call.Out().GetInterface(object);
    return FAILED(got) ? got : hr;
  }
  STDMETHODIMP Fail(HRESULT code, LONG* out) override {
    QvRpcCall call(Import(), 13);
    // The code travels as an ordinary integer argument and comes back separately as the result of
    // the call.
    call.In().PutI32(code);
    const HRESULT hr = call.Invoke();
    if (!call.Returned()) return hr;
    *out = call.Out().GetI32();
    return call.Out().Failed() ? RPC_E_INVALID_DATA : hr;
  }
  STDMETHODIMP ProcessId(DWORD* pid) override {
    QvRpcCall call(Import(), 14);
    const HRESULT hr = call.Invoke();
    if (!call.Returned()) return hr;
    *pid = call.Out().GetU32();
    return call.Out().Failed() ? RPC_E_INVALID_DATA : hr;
  }
};

// The cast to ITestObject* before the conversion to void* matters: the receiver turns the void*
// back into an interface pointer, not a TestProxy pointer.
HRESULT CreateTestProxy(QvRpcImport* import, void** ppv) {
  *ppv = static_cast<ITestObject*>(new TestProxy(import));
  return S_OK;
}

// The serving half. Each case reads its arguments, checks in.Failed() before the object is called,
// writes the results even when the method failed, and gives up whatever memory or references it
// held for the call.
HRESULT TestStub(IUnknown* object, uint32_t method, QvRpcMessage& in, QvRpcMessage& out) {
  // An unchecked downcast: object has to be the ITestObject pointer, since nothing here queries
  // for it.
  auto* o = static_cast<ITestObject*>(object);
  switch (method) {
    case 3: {
      // A null text and an empty one both give an empty string; only this flag tells them apart.
      bool isNull = true;
      const std::u16string text = in.GetString(&isNull);
      const GUID guid = in.GetGuid();
      const LONG i32 = in.GetI32();
      const ULONGLONG u64 = in.GetU64();
      if (in.Failed()) return RPC_E_INVALID_DATA;
      LPWSTR textOut = nullptr;
      GUID guidOut{};
      LONG i32Out = 0;
      ULONGLONG u64Out = 0;
      const HRESULT hr = o->Echo(isNull ? nullptr : text.c_str(), guid, i32, u64, &textOut, &guidOut, &i32Out, &u64Out);
      out.PutString(textOut);
      // The object allocated the text for its caller, which here is the stub.
      CoTaskMemFree(textOut);
      out.PutGuid(guidOut);
      out.PutI32(i32Out);
      out.PutU64(u64Out);
      return hr;
    }
    case 4: {
      const std::vector<uint8_t> data = in.GetBytes();
      if (in.Failed()) return RPC_E_INVALID_DATA;
      BYTE* dataOut = nullptr;
      ULONG countOut = 0;
      const HRESULT hr = o->EchoBytes(data.data(), static_cast<ULONG>(data.size()), &dataOut, &countOut);
      // Without a buffer the length is sent as 0, whatever count the object left.
      out.PutBytes(dataOut, dataOut ? countOut : 0);
      CoTaskMemFree(dataOut);
      return hr;
    }
    case 5: {
      VARIANT v;
      HRESULT hr = in.GetVariant(&v);
      // Keeps the more exact error of GetVariant when there is one.
      if (in.Failed()) return FAILED(hr) ? hr : RPC_E_INVALID_DATA;
      VARIANT result;
      VariantInit(&result);
      hr = o->EchoVariant(&v, &result);
      VariantClear(&v);
      const HRESULT put = out.PutVariant(&result);
      // The proxy reads a variant from every reply, so a null one is put where the refused result
      // would have been.
      if (FAILED(put)) out.PutVariant(nullptr);
      VariantClear(&result);
      // An object's own failure is reported before a failure to carry its result.
      return SUCCEEDED(hr) && FAILED(put) ? put : hr;
    }
    case 6: {
      ITestObject* other = nullptr;
      in.GetInterface(&other);
      const LONG depth = in.GetI32();
      if (in.Failed()) {
        // The interface may have been read before the depth turned out to be missing, so its
        // reference has to be dropped here too.
        if (other) other->Release();
        return RPC_E_INVALID_DATA;
      }
      LONG result = 0;
      const HRESULT hr = o->Nest(other, depth, &result);
      // Ends the reference GetInterface gave for the call; an object that wants to keep other must
      // add its own.
      if (other) other->Release();
      out.PutI32(result);
      return hr;
    }
    case 7:
      return o->Block();
    case 8:
      return o->Unblock();
    case 9: {
      DWORD pid = 0, uid = 0;
      const HRESULT hr = o->CallingPeer(&pid, &uid);
      out.PutU32(pid);
      out.PutU32(uid);
      return hr;
    }
    case 10:
    case 12: {
      IUnknown* p = nullptr;
      // ITestObject derives from IUnknown alone, so one pointer variable serves both methods.
      HRESULT hr = method == 10 ? o->MakeObject(reinterpret_cast<ITestObject**>(&p)) : o->Kept(&p);
      const HRESULT put = out.PutInterface(p, method == 10 ? IID_ITestObject : IID_IUnknown);
      // Must come after PutInterface: for a new object from MakeObject this is the only reference,
      // and releasing it sooner would destroy the object.
      if (p) p->Release();
      return SUCCEEDED(hr) && FAILED(put) ? put : hr;
    }
    case 11: {
      IUnknown* p = nullptr;
      in.GetInterface(&p);
      if (in.Failed()) return RPC_E_INVALID_DATA;
      const HRESULT hr = o->Keep(p);
      // Keep has added its own reference by now, so the object stays alive while it is held.
      if (p) p->Release();
      return hr;
    }
    case 13: {
      const HRESULT code = in.GetI32();
      if (in.Failed()) return RPC_E_INVALID_DATA;
      LONG v = 0;
      const HRESULT hr = o->Fail(code, &v);
      out.PutI32(v);
      return hr;
    }
    case 14: {
      DWORD pid = 0;
      const HRESULT hr = o->ProcessId(&pid);
      out.PutU32(pid);
      return hr;
    }
    default:
      // The number comes from the peer, so one outside 3 to 14 is answered with an error and the
      // object is not called.
      return RPC_E_INVALIDMETHOD;
  }
}

}  // namespace

// Needed before the first proxy or stub is used; each Loopback test calls it again, so repeated
// registration has to be harmless.
void RegisterTestInterface() { QvRpcRegisterInterface(IID_ITestObject, CreateTestProxy, TestStub); }

STDMETHODIMP TestObject::QueryInterface(REFIID iid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  *ppv = nullptr;
  // Both interfaces give the same pointer, which keeps the object's COM identity stable.
  if (iid == IID_IUnknown || iid == IID_ITestObject) {
    *ppv = static_cast<ITestObject*>(this);
    AddRef();
    return S_OK;
  }
  return E_NOINTERFACE;
}

STDMETHODIMP TestObject::Echo(LPCWSTR text, REFGUID guid, LONG i32, ULONGLONG u64, LPWSTR* textOut, GUID* guidOut,
                              LONG* i32Out, ULONGLONG* u64Out) {
  *textOut = nullptr;
  if (text) {
    size_t n = 0;
    while (text[n]) ++n;
    *textOut = static_cast<LPWSTR>(CoTaskMemAlloc((n + 1) * sizeof(WCHAR)));
    // Copies the terminator as well: for "x", n is 1 and two units are copied.
    std::memcpy(*textOut, text, (n + 1) * sizeof(WCHAR));
  }
  *guidOut = guid;
  *i32Out = i32;
  *u64Out = u64;
  return S_OK;
}

STDMETHODIMP TestObject::EchoBytes(const BYTE* data, ULONG count, BYTE** dataOut, ULONG* countOut) {
  *dataOut = count ? static_cast<BYTE*>(CoTaskMemAlloc(count)) : nullptr;
  // An empty input gives a null buffer and skips the copy.
  if (count) std::memcpy(*dataOut, data, count);
  *countOut = count;
  return count == 1 ? S_FALSE : S_OK;  // a success code that is not S_OK travels too
}

// VariantCopy clears its destination first, so out must be an initialised VARIANT; a BSTR is
// duplicated and not shared.
STDMETHODIMP TestObject::EchoVariant(const VARIANT* in, VARIANT* out) { return VariantCopy(out, in); }

STDMETHODIMP TestObject::Nest(ITestObject* other, LONG depth, LONG* result) {
  *result = 0;
  if (depth <= 0) return S_OK;
  if (other == nullptr) return E_POINTER;
  LONG inner = 0;
  // Passes itself as the other side, so the calls alternate between the two objects. Depth 2 calls
  // depth 1, which calls depth 0; the results are 0, 1 and 2 on the way back.
  const HRESULT hr = other->Nest(this, depth - 1, &inner);
  *result = inner + 1;
  return hr;
}

STDMETHODIMP TestObject::Block() {
  std::unique_lock<std::mutex> guard(lock_);
  // The wait gives up lock_, so Unblock can get in. The predicate covers spurious wakes and an
  // Unblock that came first; as the flag is never reset, later calls return at once.
  return cv_.wait_for(guard, std::chrono::seconds(20), [&] { return unblocked_; }) ? S_OK : E_ABORT;
}

STDMETHODIMP TestObject::Unblock() {
  std::lock_guard<std::mutex> guard(lock_);
  unblocked_ = true;
  cv_.notify_all();
  return S_OK;
}

STDMETHODIMP TestObject::CallingPeer(DWORD* pid, DWORD* uid) {
  // Fails when the method is called directly and not through the layer, as no peer is calling
  // then.
  return QvRpcGetCallingPeer(pid, uid) ? S_OK : E_FAIL;
}

STDMETHODIMP TestObject::MakeObject(ITestObject** object) {
  *object = new TestObject;
  return S_OK;
}

STDMETHODIMP TestObject::Keep(IUnknown* object) {
  // Added before the old reference is released, so keeping the same object again cannot destroy it
  // in between.
  if (object) object->AddRef();
  std::lock_guard<std::mutex> guard(lock_);
  if (kept_) kept_->Release();
  kept_ = object;
  return S_OK;
}

STDMETHODIMP TestObject::Kept(IUnknown** object) {
  // Held until the new reference is added, so that a Keep on another thread cannot release the
  // object first.
  std::lock_guard<std::mutex> guard(lock_);
  *object = kept_;
  if (kept_) kept_->AddRef();
  return kept_ ? S_OK : S_FALSE;
}

STDMETHODIMP TestObject::ProcessId(DWORD* pid) {
  *pid = static_cast<DWORD>(getpid());
  return S_OK;
}

// The value is written whatever the code, which lets the tests see that results survive a failure.
STDMETHODIMP TestObject::Fail(HRESULT hr, LONG* out) {
  *out = 42;
  return hr;
}

}  // namespace qvrpc_test
