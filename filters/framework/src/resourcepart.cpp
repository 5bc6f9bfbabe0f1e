// The part-name map's operations: resource parts written once per job.
#include "framework/filterbase.h"
#include "framework/saxwriter.h"

HRESULT CXDPartNameMap::AddFontPart(IXpsDocumentConsumer* consumer, IFixedPage* page, CXDResourcePart* resource) {
  return AddPart(consumer, page, resource, IID_IPartFont);
}

HRESULT CXDPartNameMap::AddImagePart(IXpsDocumentConsumer* consumer, IFixedPage* page, CXDResourcePart* resource) {
  return AddPart(consumer, page, resource, IID_IPartImage);
}

// Looks the resource up by its key and writes it only when the key is new; later pages with the
// same key just get a reference to the stored part. The key decides identity, so a second resource
// with a known key is not written, whatever its own part name.
HRESULT CXDPartNameMap::AddPart(IXpsDocumentConsumer* consumer, IFixedPage* page, CXDResourcePart* resource,
                                REFIID kind) {
  if (!consumer || !page || !resource) return E_POINTER;
  return XDCatchToHResult([&]() -> HRESULT {
    CComBSTR key, name;
    HRESULT hr = resource->GetKey(&key);
    if (SUCCEEDED(hr)) hr = resource->GetPartName(&name);
    if (FAILED(hr)) return hr;
    // A null key counts as the empty string. The explicit length keeps characters behind an
    // embedded null in the key.
    std::u16string k(key ? key.m_str : u"", key.Length());
    auto entry = m_entries.find(k);
    if (entry == m_entries.end()) {
      CComPtr<IUnknown> part;
      CComPtr<IPrintWriteStream> stream;
      hr = consumer->GetNewEmptyPart(name, kind, reinterpret_cast<void**>(&part), &stream);
      if (FAILED(hr)) return hr;
      if (!part || !stream) return E_FAIL;
      CComQIPtr<IPartBase> base(part);
      hr = base ? resource->WritePart(base, stream) : E_NOINTERFACE;
      stream->Close();  // whatever the write gave
      if (FAILED(hr)) return hr;
      XDMarkSpoolPart(base);
      // Entered only after the write has succeeded, so a failed resource is tried afresh the next
      // time it is added.
      entry = m_entries.emplace(std::move(k), Entry{name, base}).first;
    }
    return page->SetPagePart(entry->second.part);
  });
}

// Returns a copy that the caller frees. An unknown key gives E_FAIL with *name null.
HRESULT CXDPartNameMap::GetPartName(const WCHAR* key, BSTR* name) const {
  if (!key || !*key) return E_INVALIDARG;
  if (!name) return E_POINTER;
  *name = nullptr;
  auto entry = m_entries.find(key);
  if (entry == m_entries.end()) return E_FAIL;
  return entry->second.name.CopyTo(name);
}
