// A reference-counted object for the tests: counts its references and tells
// when it is gone.
#pragma once

#include <atomic>

#include "com/com.h"

namespace qvcom_test {

class CountedObject : public IStream {
 public:
  // The flag is written from the destructor, so it must outlive the object; null means nobody is
  // told.
  explicit CountedObject(bool* destroyed = nullptr) : destroyed_(destroyed) {}
  virtual ~CountedObject() {
    if (destroyed_ != nullptr) *destroyed_ = true;
  }
  ULONG refs() const { return refs_; }

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (ppv == nullptr) return E_POINTER;
    // The object is its own IUnknown, ISequentialStream and IStream, so one pointer serves all
    // three ids.
    if (riid == IID_IUnknown || riid == IID_IStream || riid == IID_ISequentialStream) {
      *ppv = static_cast<IStream*>(this);
      // The returned pointer carries its own reference, which the caller must release.
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++refs_; }
  STDMETHODIMP_(ULONG) Release() override {
    // The count is kept in a local because refs_ no longer exists after delete this.
    ULONG n = --refs_;
    if (n == 0) delete this;
    return n;
  }
  // The stream methods exist only to make the class concrete: tests use the object for its
  // lifetime and do no I/O with it.
  STDMETHODIMP Read(void*, ULONG, ULONG*) override { return E_NOTIMPL; }
  STDMETHODIMP Write(const void*, ULONG, ULONG*) override { return E_NOTIMPL; }
  STDMETHODIMP Seek(LARGE_INTEGER, DWORD, ULARGE_INTEGER*) override { return E_NOTIMPL; }
  STDMETHODIMP SetSize(ULARGE_INTEGER) override { return E_NOTIMPL; }
  STDMETHODIMP CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) override { return E_NOTIMPL; }
  STDMETHODIMP Commit(DWORD) override { return E_NOTIMPL; }
  STDMETHODIMP Revert() override { return E_NOTIMPL; }
  STDMETHODIMP LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
  STDMETHODIMP UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
  STDMETHODIMP Stat(STATSTG*, DWORD) override { return E_NOTIMPL; }
  STDMETHODIMP Clone(IStream**) override { return E_NOTIMPL; }

 private:
  // Starts at 1 for the creator, who must hand that reference over, as with CComPtr::Attach, or
  // release it.
  std::atomic<ULONG> refs_{1};
  bool* destroyed_;
};

// A static class factory of CountedObject; counts what it made.
class CountedObjectFactory : public IClassFactory {
 public:
  // Goes up for each object constructed, even if the requested interface is then refused.
  int created = 0;

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_IUnknown || riid == IID_IClassFactory) {
      *ppv = static_cast<IClassFactory*>(this);
      // No AddRef is needed, because the factory's lifetime does not depend on a count.
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  // Fixed counts: Release never reaches 0 and never deletes, as the factory is meant to be a
  // static object.
  STDMETHODIMP_(ULONG) AddRef() override { return 2; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }
  STDMETHODIMP CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    auto* obj = new CountedObject();
    ++created;
    HRESULT hr = obj->QueryInterface(riid, ppv);
    // Drops the creation reference. After a successful QueryInterface the caller's reference
    // remains; after a failed one this deletes the object, so nothing leaks.
    obj->Release();
    return hr;
  }
  STDMETHODIMP LockServer(BOOL) override { return S_OK; }
};

}  // namespace qvcom_test
