// The PrintTicket manager.
#include "framework/ticketmanager.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "framework/saxwriter.h"
#include "printschema/accessors.h"
#include "printschema/makerns.h"
#include "win32/modules.h"
#include "win32/registry.h"
#include "win32/strings.h"

namespace {

XDPrintTicketServices g_services;
bool g_bound = false;
std::mutex g_bindLock;

// By ordinal; a module that answers names only (a stand-in registered by
// name) is bound by the services' names.
FARPROC Bind(HMODULE module, WORD ordinal, const char* name) {
  FARPROC p = GetProcAddress(module, reinterpret_cast<LPCSTR>(static_cast<uintptr_t>(ordinal)));
  return p ? p : GetProcAddress(module, name);
}

// Answers shared through a job's property bag, which the platform keeps (a
// filter's module may be unloaded before the bag goes, so nothing of a
// filter's own code is left in it): capabilities, and merged tickets. Each
// answer is one byte string under a name made from the pool's name and a
// hash of its key: the key's length in 16 hexadecimal digits, the key, then
// the answer's text. A job keeps at most a pool's count of answers, each of
// at most kSharedAnswerBytes; the pool's name holds how many it has.
struct SharedPool {
  const char16_t* name;
  uint32_t answers;
};
constexpr SharedPool kCapabilitiesPool{u"QvSharedPrintCapabilities", 8};
constexpr SharedPool kMergesPool{u"QvSharedMergedTickets", 32};
constexpr size_t kSharedAnswerBytes = 0x100000;
std::mutex g_sharedLock;  // the filters of a job run in one process

// A number in 16 hexadecimal digits.
std::string Hex16(uint64_t n) {
  std::string out;
  for (int shift = 60; shift >= 0; shift -= 4) out += "0123456789ABCDEF"[(n >> shift) & 0xF];
  return out;
}

std::u16string SharedName(const SharedPool& pool, const std::string& key) {
  uint64_t hash = 0xCBF29CE484222325ull;  // FNV-1a
  for (unsigned char c : key) hash = (hash ^ c) * 0x100000001B3ull;
  const std::string digits = Hex16(hash);
  return std::u16string(pool.name) + u' ' + std::u16string(digits.begin(), digits.end());
}

bool FindShared(IPrintPipelinePropertyBag* bag, const SharedPool& pool, const std::string& key, std::string* text) {
  CComVariant held;
  if (FAILED(bag->GetProperty(SharedName(pool, key).c_str(), &held)) || held.vt != VT_BSTR || !held.bstrVal)
    return false;
  const char* bytes = reinterpret_cast<const char*>(held.bstrVal);
  const size_t size = SysStringByteLen(held.bstrVal);
  const std::string prefix = Hex16(key.size());
  if (size < prefix.size() + key.size() || std::memcmp(bytes, prefix.data(), prefix.size()) != 0 ||
      std::memcmp(bytes + prefix.size(), key.data(), key.size()) != 0)
    return false;  // another key of the same hash, or not ours
  text->assign(bytes + prefix.size() + key.size(), size - prefix.size() - key.size());
  return true;
}

void KeepShared(IPrintPipelinePropertyBag* bag, const SharedPool& pool, const std::string& key,
                const std::string& text) {
  const std::string value = Hex16(key.size()) + key + text;
  if (text.size() > kSharedAnswerBytes || value.size() > UINT_MAX) return;
  std::lock_guard<std::mutex> guard(g_sharedLock);
  CComVariant count;
  uint32_t kept = 0;
  if (SUCCEEDED(bag->GetProperty(pool.name, &count))) {
    if (count.vt != VT_UI4) return;  // the name is taken by something else
    kept = count.ulVal;
  }
  if (kept >= pool.answers) return;
  const std::u16string name = SharedName(pool, key);
  CComVariant present;
  if (SUCCEEDED(bag->GetProperty(name.c_str(), &present))) return;  // another filter was first
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BSTR;
  v.bstrVal = SysAllocStringByteLen(value.data(), static_cast<UINT>(value.size()));
  if (!v.bstrVal) return;
  HRESULT hr = bag->AddProperty(name.c_str(), &v);
  VariantClear(&v);
  if (FAILED(hr)) return;
  v.vt = VT_UI4;
  v.ulVal = kept + 1;
  bag->AddProperty(pool.name, &v);
}

}  // namespace

const XDPrintTicketServices* XDGetPrintTicketServices() {
  std::lock_guard<std::mutex> guard(g_bindLock);
  if (g_bound) return &g_services;
  HMODULE module = LoadLibraryW(u"prntvpt.dll");
  if (!module) return nullptr;
  XDPrintTicketServices s{};
  s.OpenProvider = reinterpret_cast<decltype(s.OpenProvider)>(Bind(module, 2, "PTOpenProvider"));
  s.CloseProvider = reinterpret_cast<decltype(s.CloseProvider)>(Bind(module, 4, "PTCloseProvider"));
  s.GetPrintCapabilities =
      reinterpret_cast<decltype(s.GetPrintCapabilities)>(Bind(module, 6, "PTGetPrintCapabilities"));
  s.MergeAndValidatePrintTicket =
      reinterpret_cast<decltype(s.MergeAndValidatePrintTicket)>(Bind(module, 7, "PTMergeAndValidatePrintTicket"));
  if (!s.OpenProvider || !s.CloseProvider || !s.GetPrintCapabilities || !s.MergeAndValidatePrintTicket) {
    FreeLibrary(module);
    return nullptr;
  }
  g_services = s;
  g_bound = true;  // the module stays loaded for the process
  return &g_services;
}

CXDPrintTicketManager::~CXDPrintTicketManager() {
  CloseProvider();
  m_page.Release();
  m_document.Release();
  m_job.Release();
  m_base.Release();
}

HRESULT CXDPrintTicketManager::Open(IPrintReadStream* userTicket, BSTR printerName) {
  CloseProvider();
  if (!userTicket) return E_POINTER;
  if (!printerName || SysStringLen(printerName) == 0) return E_INVALIDARG;
  const XDPrintTicketServices* services = XDGetPrintTicketServices();
  if (!services) return HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND);
  HRESULT hr = services->OpenProvider(printerName, 1, &m_provider);
  if (FAILED(hr)) {
    m_provider = nullptr;
    return hr;
  }
  return XDCatchToHResult([&]() -> HRESULT {
    m_printer = QvUtf16ToUtf8(printerName);
    CComPtr<IStream> stream;
    stream.p = new (std::nothrow) CXDPrintReadIStream(userTicket);
    if (!stream) return E_OUTOFMEMORY;
    return LoadBaseTicket(stream);
  });
}

HRESULT CXDPrintTicketManager::LoadBaseTicket(IStream* stream) {
  m_page.Release();
  m_document.Release();
  m_job.Release();
  m_base.Release();
  if (!stream) return E_POINTER;
  HRESULT hr = LoadDom(stream, &m_base);
  if (SUCCEEDED(hr)) {
    // The base carries no N-up (JobNUpAllDocumentsContiguously,
    // DocumentNUp); the removal's result is not the load's.
    XDCatchToHResult([&]() -> HRESULT { return CXDPrintTicket(kMakerKeywordsNamespace, m_base).RemoveNUp(); });
  }
  return hr;
}

template <class Part>
HRESULT CXDPrintTicketManager::SetPartTicket(Part* part, DWORD scope) {
  if (!part) return E_POINTER;
  for (DWORD s = kScopePage; s <= scope; ++s) m_partTicket[s] = false;
  CComPtr<IPartPrintTicket> ticket;
  HRESULT hr = part->GetPrintTicket(&ticket);
  if (SUCCEEDED(hr) && ticket) {
    m_partTicket[scope] = true;
    return LoadPartTicket(scope, ticket);
  }
  if (hr == E_NOT_FOUND || (SUCCEEDED(hr) && !ticket)) {
    ResetScopes(scope);
    return EnsureScope(scope);
  }
  return hr;
}

HRESULT CXDPrintTicketManager::SetSequenceTicket(IFixedDocumentSequence* sequence) {
  return SetPartTicket(sequence, kScopeJob);
}

HRESULT CXDPrintTicketManager::SetDocumentTicket(IFixedDocument* document) {
  return SetPartTicket(document, kScopeDocument);
}

HRESULT CXDPrintTicketManager::SetPageTicket(IFixedPage* page) { return SetPartTicket(page, kScopePage); }

HRESULT CXDPrintTicketManager::GetMergedTicket(DWORD scope, IXMLDOMDocument2** ticket) {
  if (!ticket) return E_POINTER;
  *ticket = nullptr;
  HRESULT hr = EnsureScope(scope);
  if (FAILED(hr)) return hr;
  IXMLDOMDocument2* t = scope == kScopePage ? m_page.p : scope == kScopeDocument ? m_document.p
                        : scope == kScopeJob ? m_job.p : nullptr;
  if (!t) return E_FAIL;
  *ticket = t;
  return S_OK;
}

namespace {

// The bytes of a stream from its position to its end; false when it cannot
// be read or holds more than limit bytes.
bool ReadStreamBytes(IStream* stream, size_t limit, std::string* out) {
  out->clear();
  char piece[0x4000];
  for (;;) {
    ULONG got = 0;
    HRESULT hr = stream->Read(piece, sizeof piece, &got);
    if (FAILED(hr) || got > sizeof piece) return false;
    out->append(piece, got);
    if (out->size() > limit) return false;
    if (got == 0 || hr != S_OK) return true;
  }
}

// A document's serialised form, as its IStream view gives it to the services.
bool ReadDomBytes(IXMLDOMDocument2* document, size_t limit, std::string* out) {
  CComPtr<IStream> stream;
  return SUCCEEDED(document->QueryInterface(IID_IStream, reinterpret_cast<void**>(&stream))) && stream &&
         ReadStreamBytes(stream, limit, out);
}

}  // namespace

HRESULT CXDPrintTicketManager::GetPrintCapabilities(IXMLDOMDocument2* ticket, IXMLDOMDocument2** capabilities) {
  if (!ticket || !capabilities) return E_POINTER;
  *capabilities = nullptr;
  if (!m_provider) return E_PENDING;
  // What the answer depends on: the ticket's text (kept under the ticket's
  // stamp, since filters change their tickets) and the printer data and
  // driver behind the provider, which live in the registry.
  CapabilitiesRecord key;
  key.registry = QvRegistryGeneration();
  bool keyed = XDCatchToHResult([&]() -> HRESULT {
                 return DomText(ticket, kMergeRecordBytes, &key.ticket) ? S_OK : S_FALSE;
               }) == S_OK;
  if (keyed) {
    for (size_t i = 0; i < m_capabilities.size(); ++i) {
      const CapabilitiesRecord& r = m_capabilities[i];
      if (r.registry != key.registry || r.ticket != key.ticket) continue;
      std::rotate(m_capabilities.begin(), m_capabilities.begin() + static_cast<ptrdiff_t>(i),
                  m_capabilities.begin() + static_cast<ptrdiff_t>(i) + 1);
      *capabilities = m_capabilities.front().dom;
      (*capabilities)->AddRef();
      return S_OK;
    }
  }
  // The job's other filters may have asked for the same answer.
  std::string shared, text;
  bool found = false;
  if (keyed && m_jobBag) {
    XDCatchToHResult([&]() -> HRESULT {
      shared = std::to_string(key.registry) + ' ' + std::to_string(m_printer.size()) + ' ' + m_printer + key.ticket;
      found = FindShared(m_jobBag, kCapabilitiesPool, shared, &text);
      return S_OK;
    });
  }
  CComPtr<IXMLDOMDocument2> doc;
  HRESULT hr = CoCreateInstance(CLSID_DOMDocument60, nullptr, CLSCTX_INPROC_SERVER, IID_IXMLDOMDocument2,
                                reinterpret_cast<void**>(&doc));
  if (FAILED(hr)) return hr;
  CComPtr<IStream> in, out;
  hr = ticket->QueryInterface(IID_IStream, reinterpret_cast<void**>(&in));
  if (SUCCEEDED(hr)) hr = doc->QueryInterface(IID_IStream, reinterpret_cast<void**>(&out));
  if (FAILED(hr)) return hr;
  if (found) {
    ULONG written = 0;
    hr = out->Write(text.data(), static_cast<ULONG>(text.size()), &written);
  } else {
    BSTR error = nullptr;
    hr = XDGetPrintTicketServices()->GetPrintCapabilities(m_provider, in, out, &error);
    SysFreeString(error);  // never shown or logged
  }
  if (FAILED(hr)) return hr;
  LARGE_INTEGER zero{};
  out->Seek(zero, STREAM_SEEK_SET, nullptr);
  if (!found && !shared.empty()) {
    XDCatchToHResult([&]() -> HRESULT {
      if (ReadDomBytes(doc, kSharedAnswerBytes, &text)) KeepShared(m_jobBag, kCapabilitiesPool, shared, text);
      return S_OK;
    });
  }
  if (keyed) {
    XDCatchToHResult([&]() -> HRESULT {
      key.dom = doc;
      if (m_capabilities.size() >= kCapabilitiesRecords) m_capabilities.pop_back();
      m_capabilities.insert(m_capabilities.begin(), std::move(key));
      return S_OK;
    });
  }
  *capabilities = doc.Detach();
  return S_OK;
}

HRESULT CXDPrintTicketManager::MergeScope(DWORD scope, IXMLDOMDocument2* delta) {
  IXMLDOMDocument2* base = nullptr;
  if (scope == kScopePage)
    base = m_document;
  else if (scope == kScopeDocument)
    base = m_job;
  else if (scope == kScopeJob)
    base = m_base;
  else
    return E_INVALIDARG;
  if (!base) return E_PENDING;
  if (!delta) return E_POINTER;
  CComPtr<IXMLDOMDocument2> merged;
  HRESULT hr = MergeAndValidate(scope, delta, base, &merged);
  if (FAILED(hr)) return hr;
  (scope == kScopePage ? m_page : scope == kScopeDocument ? m_document : m_job) = merged;
  return hr;
}

void CXDPrintTicketManager::ShareMergedTickets(bool share) {
  m_shareMerged = share;
  if (share) return;
  for (MergeRecord& r : m_merges) r.dom.Release();
}

void CXDPrintTicketManager::ShareInheritedTickets(bool share) { m_shareInherited = share; }

bool CXDPrintTicketManager::DomText(IXMLDOMDocument2* dom, size_t limit, std::string* text) {
  const uint64_t stamp = QvDomDocumentStamp(dom);
  if (stamp != 0)
    for (size_t i = 0; i < m_known.size(); ++i) {
      if (m_known[i].stamp != stamp) continue;
      std::rotate(m_known.begin(), m_known.begin() + static_cast<ptrdiff_t>(i),
                  m_known.begin() + static_cast<ptrdiff_t>(i) + 1);
      if (m_known.front().text.size() > limit) return false;
      *text = m_known.front().text;
      return true;
    }
  if (!ReadDomBytes(dom, limit, text)) return false;
  // Texts longer than a merge record holds are not kept.
  if (stamp != 0 && text->size() <= kMergeRecordBytes) {
    if (m_known.size() >= kKnownTexts) m_known.pop_back();
    m_known.insert(m_known.begin(), KnownText{stamp, *text});
  }
  return true;
}

void CXDPrintTicketManager::KeepDom(MergeRecord& record, IXMLDOMDocument2* dom) {
  if (!m_shareMerged) return;
  record.dom = dom;
  record.domStamp = QvDomDocumentStamp(dom);
}

HRESULT CXDPrintTicketManager::GetImageableSize(IXMLDOMDocument2* capabilities, LONG values[6]) {
  if (!capabilities || !values) return E_POINTER;
  const uint64_t stamp = QvDomDocumentStamp(capabilities);
  for (size_t i = 0; stamp != 0 && i < m_imageable.size(); ++i) {
    if (m_imageable[i].stamp != stamp) continue;
    std::rotate(m_imageable.begin(), m_imageable.begin() + static_cast<ptrdiff_t>(i),
                m_imageable.begin() + static_cast<ptrdiff_t>(i) + 1);
    const ImageableReading& r = m_imageable.front();
    if (SUCCEEDED(r.result)) std::copy(r.values, r.values + 6, values);
    return r.result;
  }
  ImageableReading reading;
  reading.stamp = stamp;
  LONG* v = reading.values;
  reading.result = XDCatchToHResult([&]() -> HRESULT {
    return CXDPrintCapabilities(kMakerKeywordsNamespace, capabilities)
        .GetImageableSize(&v[0], &v[1], &v[2], &v[3], &v[4], &v[5]);
  });
  if (SUCCEEDED(reading.result)) std::copy(v, v + 6, values);
  // A failure for want of memory may pass; it is not kept.
  if (stamp != 0 && reading.result != E_OUTOFMEMORY) {
    XDCatchToHResult([&]() -> HRESULT {
      if (m_imageable.size() >= kImageableReadings) m_imageable.pop_back();
      m_imageable.insert(m_imageable.begin(), reading);
      return S_OK;
    });
  }
  return reading.result;
}

HRESULT CXDPrintTicketManager::MergeAndValidate(DWORD scope, IXMLDOMDocument2* delta, IXMLDOMDocument2* base,
                                                IXMLDOMDocument2** result) {
  if (!m_provider) return E_PENDING;
  if (!delta || !base || !result) return E_POINTER;
  *result = nullptr;
  // What the answer depends on: the scope, both tickets as the services read
  // them, and the printer's data and driver behind the provider, which live
  // in the registry.
  MergeRecord key;
  key.scope = scope;
  key.registry = QvRegistryGeneration();
  bool keyed = XDCatchToHResult([&]() -> HRESULT {
                 // The three texts of a record fit kMergeRecordBytes together.
                 return DomText(base, kMergeRecordBytes, &key.base) &&
                                DomText(delta, kMergeRecordBytes - key.base.size(), &key.delta)
                            ? S_OK
                            : S_FALSE;
               }) == S_OK;
  if (keyed) {
    for (size_t i = 0; i < m_merges.size(); ++i) {
      const MergeRecord& r = m_merges[i];
      if (r.scope != key.scope || r.registry != key.registry || r.base != key.base || r.delta != key.delta) continue;
      std::rotate(m_merges.begin(), m_merges.begin() + static_cast<ptrdiff_t>(i),
                  m_merges.begin() + static_cast<ptrdiff_t>(i) + 1);
      MergeRecord& record = m_merges.front();
      // Kept only for a filter that changes no merged ticket; one that was
      // changed after all is not handed out again.
      if (record.dom && QvDomDocumentStamp(record.dom) == record.domStamp) {
        *result = record.dom;
        (*result)->AddRef();
        return record.result;
      }
      record.dom.Release();
      CComPtr<IStream> stream;
      HRESULT hr = CreateStreamOnHGlobal(nullptr, TRUE, &stream);
      ULONG written = 0;
      if (SUCCEEDED(hr)) hr = stream->Write(record.merged.data(), static_cast<ULONG>(record.merged.size()), &written);
      if (SUCCEEDED(hr)) hr = LoadDom(stream, result);
      if (FAILED(hr)) return hr;
      KeepDom(record, *result);
      return record.result;
    }
  }
  // The job's other filters may have merged the same tickets: the answer
  // is its result in 8 hexadecimal digits, then the merged ticket's text.
  std::string shared, answer;
  bool found = false;
  if (keyed && m_jobBag) {
    XDCatchToHResult([&]() -> HRESULT {
      shared = std::to_string(scope) + ' ' + std::to_string(key.registry) + ' ' + std::to_string(m_printer.size()) +
               ' ' + m_printer + std::to_string(key.base.size()) + ' ' + key.base + key.delta;
      found = FindShared(m_jobBag, kMergesPool, shared, &answer) && answer.size() >= 8 &&
              answer.find_first_not_of("0123456789ABCDEF") >= 8;
      return S_OK;
    });
  }
  CComPtr<IStream> baseStream, deltaStream, merged;
  HRESULT hr = base->QueryInterface(IID_IStream, reinterpret_cast<void**>(&baseStream));
  if (SUCCEEDED(hr)) hr = delta->QueryInterface(IID_IStream, reinterpret_cast<void**>(&deltaStream));
  if (SUCCEEDED(hr)) hr = CreateStreamOnHGlobal(nullptr, TRUE, &merged);
  if (FAILED(hr)) return hr;
  HRESULT merge = S_OK;  // S_PT_CONFLICT_RESOLVED is a success too
  if (found) {
    merge = static_cast<HRESULT>(std::stoul(answer.substr(0, 8), nullptr, 16));
    ULONG written = 0;
    hr = merged->Write(answer.data() + 8, static_cast<ULONG>(answer.size() - 8), &written);
    LARGE_INTEGER zero{};
    if (SUCCEEDED(hr)) hr = merged->Seek(zero, STREAM_SEEK_SET, nullptr);
  } else {
    BSTR error = nullptr;
    hr = XDGetPrintTicketServices()->MergeAndValidatePrintTicket(m_provider, baseStream, deltaStream, scope, merged,
                                                                 &error);
    SysFreeString(error);
    merge = hr;
  }
  if (FAILED(hr)) return hr;
  hr = LoadDom(merged, result);
  if (FAILED(hr)) return hr;
  if (!found && !shared.empty()) {
    XDCatchToHResult([&]() -> HRESULT {
      LARGE_INTEGER zero{};
      std::string text;
      if (SUCCEEDED(merged->Seek(zero, STREAM_SEEK_SET, nullptr)) &&
          ReadStreamBytes(merged, kSharedAnswerBytes - 8, &text)) {
        char digits[9];
        std::snprintf(digits, sizeof digits, "%08X", static_cast<unsigned>(merge));
        KeepShared(m_jobBag, kMergesPool, shared, digits + text);
      }
      return S_OK;
    });
  }
  if (keyed) {
    XDCatchToHResult([&]() -> HRESULT {
      LARGE_INTEGER zero{};
      if (FAILED(merged->Seek(zero, STREAM_SEEK_SET, nullptr)) ||
          !ReadStreamBytes(merged, kMergeRecordBytes - (key.base.size() + key.delta.size()), &key.merged))
        return S_FALSE;
      key.result = merge;
      KeepDom(key, *result);
      if (m_merges.size() >= kMergeRecords) m_merges.pop_back();
      m_merges.insert(m_merges.begin(), std::move(key));
      return S_OK;
    });
  }
  return merge;
}

namespace {

// A new DOMDocument60 loaded from a stream object; E_FAIL unless the load
// reports true.
HRESULT LoadNewDom(IUnknown* stream, IXMLDOMDocument2** document) {
  *document = nullptr;
  CComPtr<IXMLDOMDocument2> dom;
  HRESULT hr = CoCreateInstance(CLSID_DOMDocument60, nullptr, CLSCTX_INPROC_SERVER, IID_IXMLDOMDocument2,
                                reinterpret_cast<void**>(&dom));
  if (FAILED(hr)) return hr;
  VARIANT source;
  VariantInit(&source);
  source.vt = VT_UNKNOWN;
  source.punkVal = stream;
  VARIANT_BOOL ok = VARIANT_FALSE;
  hr = dom->load(source, &ok);
  if (FAILED(hr)) return hr;
  if (ok != VARIANT_TRUE) return E_FAIL;
  *document = dom.Detach();
  return S_OK;
}

}  // namespace

HRESULT CXDPrintTicketManager::LoadPartTicket(DWORD scope, IPartPrintTicket* ticket) {
  if (!ticket) return E_POINTER;
  CComPtr<IPrintReadStream> stream;
  HRESULT hr = ticket->GetStream(&stream);
  if (FAILED(hr)) return hr;
  CComPtr<ISequentialStream> adapter;
  adapter.p = new (std::nothrow) CXDSequentialReadStream(stream);
  if (!adapter) return E_OUTOFMEMORY;
  CComPtr<IXMLDOMDocument2> dom;
  if (scope <= kScopeJob) {
    // The part's bytes, and a document of them unless the scope's previous
    // part ticket had the same and its document is as it was.
    hr = XDCatchToHResult([&]() -> HRESULT {
      std::string bytes;
      char piece[0x4000];
      for (;;) {
        ULONG got = 0;
        HRESULT r = adapter->Read(piece, sizeof piece, &got);
        if (FAILED(r)) return r;
        if (got == 0) break;
        bytes.append(piece, got > sizeof piece ? sizeof piece : got);
      }
      PartDelta& last = m_lastPart[scope];
      if (last.dom && last.bytes == bytes && QvDomDocumentStamp(last.dom) == last.stamp) {
        dom = last.dom;
        return S_OK;
      }
      last = PartDelta();
      CComPtr<IStream> copy;
      ULONG written = 0;
      HRESULT r = CreateStreamOnHGlobal(nullptr, TRUE, &copy);
      if (SUCCEEDED(r)) r = copy->Write(bytes.data(), static_cast<ULONG>(bytes.size()), &written);
      if (SUCCEEDED(r)) r = LoadDom(copy, &dom);
      if (FAILED(r)) return r;
      if (bytes.size() <= kMergeRecordBytes) {  // an outsized part is not kept
        last.bytes = std::move(bytes);
        last.dom = dom;
        last.stamp = QvDomDocumentStamp(dom);
      }
      return S_OK;
    });
  } else {
    hr = LoadNewDom(adapter, &dom);
  }
  return FAILED(hr) ? hr : MergeScope(scope, dom);
}

HRESULT CXDPrintTicketManager::LoadDom(IStream* stream, IXMLDOMDocument2** document) {
  if (!stream || !document) return E_POINTER;
  LARGE_INTEGER zero{};
  stream->Seek(zero, STREAM_SEEK_SET, nullptr);
  return LoadNewDom(stream, document);
}

HRESULT CXDPrintTicketManager::CloneDom(IXMLDOMDocument2* source, IXMLDOMDocument2** copy) {
  if (!source || !copy) return E_POINTER;
  CComPtr<IStream> stream;
  HRESULT hr = source->QueryInterface(IID_IStream, reinterpret_cast<void**>(&stream));
  return FAILED(hr) ? hr : LoadDom(stream, copy);
}

HRESULT CXDPrintTicketManager::EnsureScope(DWORD scope) {
  if (!m_base) return E_PENDING;
  // The enclosing scope's ticket itself, or a copy of it.
  auto inherit = [&](IXMLDOMDocument2* from, CComPtr<IXMLDOMDocument2>& to, bool share) -> HRESULT {
    if (!share) return CloneDom(from, &to);
    to = from;
    return S_OK;
  };
  HRESULT hr = S_OK;
  if (scope <= kScopeJob && !m_job) hr = inherit(m_base, m_job, m_shareInherited);
  if (SUCCEEDED(hr) && scope <= kScopeDocument && !m_document) hr = inherit(m_job, m_document, m_shareInherited);
  if (SUCCEEDED(hr) && scope == kScopePage && !m_page)
    hr = inherit(m_document, m_page, m_shareInherited || m_shareInheritedPages);
  return hr;
}

void CXDPrintTicketManager::ResetScopes(DWORD scope) {
  m_page.Release();
  if (scope >= kScopeDocument) m_document.Release();
  if (scope >= kScopeJob) m_job.Release();
}

HRESULT CXDPrintTicketManager::CloseProvider() {
  if (!m_provider) return S_OK;
  const XDPrintTicketServices* services = XDGetPrintTicketServices();
  HRESULT hr = services ? services->CloseProvider(m_provider) : E_UNEXPECTED;
  m_provider = nullptr;
  m_merges.clear();  // answers of that provider
  m_capabilities.clear();
  m_imageable.clear();
  m_printer.clear();
  return hr;
}
