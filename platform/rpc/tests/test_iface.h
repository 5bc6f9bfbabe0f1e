// An interface for the tests of the layer, with its proxy and stub, and an
// object that implements it; shared by the test program and the test server.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "com/com.h"
#include "rpc/rpc.h"

struct ITestObject : IUnknown {
  // Every carried value back: the text, GUID and integers as given, the
  // bytes into task memory.
  STDMETHOD(Echo)(LPCWSTR text, REFGUID guid, LONG i32, ULONGLONG u64, LPWSTR* textOut, GUID* guidOut,
                  LONG* i32Out, ULONGLONG* u64Out) PURE;
  STDMETHOD(EchoBytes)(const BYTE* data, ULONG count, BYTE** dataOut, ULONG* countOut) PURE;
  STDMETHOD(EchoVariant)(const VARIANT* in, VARIANT* out) PURE;
  // depth > 0: other->Nest(this, depth - 1, ...) and one more; 0: *result = 0.
  STDMETHOD(Nest)(ITestObject* other, LONG depth, LONG* result) PURE;
  // Waits until Unblock (at most 20 s); S_OK, or E_ABORT on the time limit.
  STDMETHOD(Block)() PURE;
  STDMETHOD(Unblock)() PURE;
  // The calling peer as the layer tells it.
  STDMETHOD(CallingPeer)(DWORD* pid, DWORD* uid) PURE;
  // A new object, or the given one held (Keep) and handed back (Kept).
  STDMETHOD(MakeObject)(ITestObject** object) PURE;
  STDMETHOD(Keep)(IUnknown* object) PURE;
  STDMETHOD(Kept)(IUnknown** object) PURE;
  // Fails with the given HRESULT, with an out value written anyway.
  STDMETHOD(Fail)(HRESULT hr, LONG* out) PURE;
  // The process that serves the object.
  STDMETHOD(ProcessId)(DWORD* pid) PURE;
};
QV_INTERFACE_ID(ITestObject, "{0F3E8A62-7B1D-4C59-9E21-5A4C3D2B1E07}");
QV_CLASS_ID(RpcTestServer, "{2C7B9D41-6E3A-4F85-B0C2-8D1E5F6A7B93}");

namespace qvrpc_test {

void RegisterTestInterface();

// The test object; counts its living instances.
class TestObject : public ITestObject {
 public:
  TestObject() { ++Living(); }
  virtual ~TestObject() {
    if (kept_) kept_->Release();
    --Living();
  }
  static std::atomic<int>& Living() {
    static std::atomic<int> n{0};
    return n;
  }

  STDMETHODIMP QueryInterface(REFIID iid, void** ppv) override;
  STDMETHODIMP_(ULONG) AddRef() override { return ++refs_; }
  STDMETHODIMP_(ULONG) Release() override {
    const ULONG n = --refs_;
    if (n == 0) delete this;
    return n;
  }
  STDMETHODIMP Echo(LPCWSTR text, REFGUID guid, LONG i32, ULONGLONG u64, LPWSTR* textOut, GUID* guidOut,
                    LONG* i32Out, ULONGLONG* u64Out) override;
  STDMETHODIMP EchoBytes(const BYTE* data, ULONG count, BYTE** dataOut, ULONG* countOut) override;
  STDMETHODIMP EchoVariant(const VARIANT* in, VARIANT* out) override;
  STDMETHODIMP Nest(ITestObject* other, LONG depth, LONG* result) override;
  STDMETHODIMP Block() override;
  STDMETHODIMP Unblock() override;
  STDMETHODIMP CallingPeer(DWORD* pid, DWORD* uid) override;
  STDMETHODIMP MakeObject(ITestObject** object) override;
  STDMETHODIMP Keep(IUnknown* object) override;
  STDMETHODIMP Kept(IUnknown** object) override;
  STDMETHODIMP Fail(HRESULT hr, LONG* out) override;
  STDMETHODIMP ProcessId(DWORD* pid) override;

  ULONG refs() const { return refs_; }

 private:
  std::atomic<ULONG> refs_{1};
  std::mutex lock_;
  std::condition_variable cv_;
  bool unblocked_ = false;
  IUnknown* kept_ = nullptr;
};

}  // namespace qvrpc_test
