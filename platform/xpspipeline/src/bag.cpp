// The job's property bag and the per-user ticket's stream factory.
#include <map>
#include <mutex>

#include <vector>

#include "content.h"
#include "spooler/winspool.h"
#include "win32/system.h"
#include "xpspipeline/pipeline.h"

namespace qv::xps {
namespace {

// Keeps a print job's named values and supplies read streams over the per-user ticket's bytes.
// QvCreatePropertyBag makes an empty bag, and QvFillJobProperties then adds the printer name, job
// id, printer handle, user token, ticket stream factory and, if there is one, the progress report.
// The bag stores copies made by VariantCopy, so callers keep ownership of what they pass in. One
// lock covers both the items and the handles. Handles travel as plain 64-bit numbers, so the bag
// closes just those given to it through Own.
class CPropertyBag final : public IPrintPipelinePropertyBag, RefCounted {
 public:
  ~CPropertyBag() {
    // VariantClear frees the strings and releases the interface references that the stored copies
    // hold.
    for (auto& [name, v] : m_items) VariantClear(&v);
    for (HANDLE h : m_handles) CloseHandle(h);
  }
  // A handle that an item names (the user's token), closed with the bag.
  void Own(HANDLE handle) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_handles.push_back(handle);
  }
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override { return QueryOne<IPrintPipelinePropertyBag>(this, riid, ppv); }
  STDMETHODIMP_(ULONG) AddRef() override { return DoAddRef(); }
  STDMETHODIMP_(ULONG) Release() override { return DoRelease(this); }

  STDMETHODIMP AddProperty(const WCHAR* name, const VARIANT* value) override {
    if (!name || !value) return E_POINTER;
    if (!*name) return E_INVALIDARG;
    VARIANT copy;
    VariantInit(&copy);
    // The copy is made before the map is touched, so a failed copy leaves an existing item as it
    // was.
    HRESULT hr = VariantCopy(&copy, value);
    if (FAILED(hr)) return hr;
    std::lock_guard<std::mutex> guard(m_lock);
    // try_emplace stores the copy only under a new name. For a name already present, the old value
    // is cleared before the copy replaces it, or its string or reference would leak.
    auto [it, added] = m_items.try_emplace(name, copy);
    if (!added) {
      VariantClear(&it->second);
      it->second = copy;
    }
    return S_OK;
  }
  STDMETHODIMP GetProperty(const WCHAR* name, VARIANT* value) override {
    if (!name || !value) return E_POINTER;
    // Initialised before the lookup, so a missing name leaves VT_EMPTY with the caller. Whatever
    // the variant held before is overwritten, not freed.
    VariantInit(value);
    std::lock_guard<std::mutex> guard(m_lock);
    auto it = m_items.find(name);
    if (it == m_items.end()) return E_NOT_FOUND;
    return VariantCopy(value, &it->second);
  }
  STDMETHODIMP_(BOOL) DeleteProperty(const WCHAR* name) override {
    if (!name) return FALSE;
    std::lock_guard<std::mutex> guard(m_lock);
    auto it = m_items.find(name);
    if (it == m_items.end()) return FALSE;
    VariantClear(&it->second);
    m_items.erase(it);
    return TRUE;
  }

 private:
  std::mutex m_lock;
  std::map<std::u16string, VARIANT> m_items;
  std::vector<HANDLE> m_handles;
};

// A token for the user of the spooler's job record; null without one.
HANDLE JobUserToken(HANDLE printer, DWORD jobId) {
  if (!printer || !jobId) return nullptr;
  DWORD needed = 0;
  // This call passes no buffer and only learns the size; the second one fills the record.
  GetJobW(printer, jobId, 1, nullptr, 0, &needed);
  if (needed < sizeof(JOB_INFO_1W)) return nullptr;
  std::vector<BYTE> record(needed);
  if (!GetJobW(printer, jobId, 1, record.data(), needed, &needed)) return nullptr;
  auto* job = reinterpret_cast<JOB_INFO_1W*>(record.data());
  // The user name points into record, so the token must be made before that buffer is freed.
  return job->pUserName && *job->pUserName ? QvCreateUserToken(job->pUserName) : nullptr;
}

class CReadStreamFactory final : public IPrintReadStreamFactory, RefCounted {
 public:
  explicit CReadStreamFactory(std::shared_ptr<Content> c) : m_content(std::move(c)) {}
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override { return QueryOne<IPrintReadStreamFactory>(this, riid, ppv); }
  STDMETHODIMP_(ULONG) AddRef() override { return DoAddRef(); }
  STDMETHODIMP_(ULONG) Release() override { return DoRelease(this); }
  // Each call makes a new stream with its own position; the content behind them is shared.
  STDMETHODIMP GetStream(IPrintReadStream** stream) override { return CreateContentReadStream(m_content, stream); }

 private:
  std::shared_ptr<Content> m_content;
};

HRESULT AddUnknown(IPrintPipelinePropertyBag* bag, const char16_t* name, IUnknown* value) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_UNKNOWN;
  v.punkVal = value;
  // v only borrows the pointer, so it is not cleared here; clearing it would release the caller's
  // reference.
  return bag->AddProperty(name, &v);  // the bag takes its own reference
}

}  // namespace
}  // namespace qv::xps

using namespace qv::xps;

HRESULT QvCreatePropertyBag(IPrintPipelinePropertyBag** out) {
  if (!out) return E_POINTER;
  *out = new (std::nothrow) CPropertyBag();
  return *out ? S_OK : E_OUTOFMEMORY;
}

HRESULT QvCreateReadStreamFactory(const std::string& bytes, IPrintReadStreamFactory** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  auto content = Content::FromBytes(bytes);
  if (!content) return E_OUTOFMEMORY;
  *out = new (std::nothrow) CReadStreamFactory(std::move(content));
  return *out ? S_OK : E_OUTOFMEMORY;
}

HRESULT QvFillJobProperties(IPrintPipelinePropertyBag* bag, LPCWSTR printerName, DWORD jobId, HANDLE printer,
                            const std::string& perUserTicket, IPrintPipelineProgressReport* progress) {
  if (!bag || !printerName) return E_POINTER;
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BSTR;
  v.bstrVal = SysAllocString(printerName);
  if (!v.bstrVal) return E_OUTOFMEMORY;
  HRESULT hr = bag->AddProperty(u"PrinterName", &v);
  // Cleared before the result is checked, so the string is freed on both paths; the bag holds its
  // own copy.
  VariantClear(&v);
  if (FAILED(hr)) return hr;
  v.vt = VT_UI4;
  v.ulVal = jobId;
  hr = bag->AddProperty(u"PrintJobId", &v);
  if (FAILED(hr)) return hr;
  v.vt = VT_UI8;
  v.ullVal = static_cast<ULONGLONG>(reinterpret_cast<uintptr_t>(printer));
  hr = bag->AddProperty(u"PrinterHandle", &v);
  if (FAILED(hr)) return hr;
  // The job's user, as the spooler's record names it; 0 without a job.
  auto* own = dynamic_cast<CPropertyBag*>(bag);
  // Only a CPropertyBag can take over the token, so for another kind of bag none is made and the
  // property is 0.
  HANDLE token = own ? JobUserToken(printer, jobId) : nullptr;
  if (token) own->Own(token);
  // The type is still VT_UI8 from the printer handle.
  v.ullVal = static_cast<ULONGLONG>(reinterpret_cast<uintptr_t>(token));
  hr = bag->AddProperty(u"UserSecurityToken", &v);
  if (FAILED(hr)) return hr;
  CComPtr<IPrintReadStreamFactory> factory;
  hr = QvCreateReadStreamFactory(perUserTicket, &factory);
  if (SUCCEEDED(hr)) hr = AddUnknown(bag, u"PerUserPrintTicket", factory);
  if (SUCCEEDED(hr) && progress) hr = AddUnknown(bag, u"ProgressReport", progress);
  return hr;
}
