// The proxies and stubs of the remote filter interfaces. Slots count the
// three IUnknown methods. Every list read from a message is bounded by what
// the message holds; the package tree is rebuilt in task memory for the
// receiver.
#include "ripremote/proxystub.h"

#include <cstring>
#include <new>

#include "rpc/rpc.h"

namespace {

// Limits of what one message may carry for the package tree.
constexpr uint32_t kMaxDocuments = 1u << 20;
// The limit holds for one document's page list, since GetPackage applies it anew for each
// document; it does not bound the tree as a whole.
constexpr uint32_t kMaxPages = 1u << 20;
// Holds per page: one page may name at most 65536 resources.
constexpr uint32_t kMaxResources = 1u << 16;

// ---- IRemoteFilterManagerClassObject ------------------------------------------------------------

class ManagerProxy final : public QvRpcProxy<IRemoteFilterManagerClassObject> {
 public:
  using QvRpcProxy::QvRpcProxy;
  // The reply carries an interface slot even when the remote LoadFilter failed, so the pointer is
  // read whenever the call returned, and only then is hr weighed against the result of the read.
  STDMETHODIMP LoadFilter(LPCWSTR dllName, REFCLSID clsid, REFIID iid, IRemoteFilter** filter) override {
    if (!filter) return E_POINTER;
    *filter = nullptr;
    // The number must match the case in ManagerStub, and the Put order below must match its Get
    // order; nothing in the message names the fields.
    QvRpcCall call(Import(), 3);
    call.In().PutString(dllName);
    call.In().PutGuid(clsid);
    call.In().PutGuid(iid);
    HRESULT hr = call.Invoke();
    if (!call.Returned()) return hr;
    HRESULT got = call.Out().GetInterface(filter);
    // A malformed reply wins over any hr. A pointer that could not be read matters only when the
    // remote call succeeded: with hr = E_FAIL and a failed read, the caller still gets E_FAIL.
    if (call.Out().Failed() || (SUCCEEDED(hr) && FAILED(got))) {
      // The caller must see null together with a failure, so a reference already taken from the
      // reply is given back here.
      if (*filter) (*filter)->Release();
      *filter = nullptr;
      return call.Out().Failed() ? RPC_E_INVALID_DATA : got;
    }
    return hr;
  }
  STDMETHODIMP WatchClientProcess(DWORD processId) override {
    QvRpcCall call(Import(), 4);
    call.In().PutU32(processId);
    return call.Invoke();
  }
};

// The cast does no QueryInterface, so the object must be the very pointer of the interface this
// stub is registered for. The returned HRESULT becomes the result the proxy's Invoke gives.
HRESULT ManagerStub(IUnknown* object, uint32_t method, QvRpcMessage& in, QvRpcMessage& out) {
  auto* manager = static_cast<IRemoteFilterManagerClassObject*>(object);
  switch (method) {
    case 3: {
      bool isNull = false;
      std::u16string name = in.GetString(&isNull);
      // Declarators are initialised from left to right, so clsid is read before iid, as the proxy
      // wrote them. Putting both reads into one call's argument list would lose that order.
      GUID clsid = in.GetGuid(), iid = in.GetGuid();
      // One check after the last read covers the three reads; the object is not called with
      // half-read arguments.
      if (in.Failed()) return RPC_E_INVALID_DATA;
      CComPtr<IRemoteFilter> filter;
      // The flag keeps a null name apart from an empty one, which c_str() alone could not do.
      HRESULT hr = manager->LoadFilter(isNull ? nullptr : name.c_str(), clsid, iid, &filter);
      // Written on failure too, as null, because the proxy reads this slot from any reply that
      // came back.
      out.PutInterface(SUCCEEDED(hr) ? filter.p : nullptr, IID_IRemoteFilter);
      return hr;
    }
    case 4: {
      DWORD pid = in.GetU32();
      if (in.Failed()) return RPC_E_INVALID_DATA;
      return manager->WatchClientProcess(pid);
    }
    default:
      return RPC_E_INVALIDMETHOD;
  }
}

// ---- IRemoteFilter ----------------------------------------------------------------------------

class FilterProxy final : public QvRpcProxy<IRemoteFilter> {
 public:
  using QvRpcProxy::QvRpcProxy;
  STDMETHODIMP Initialize(IUnknown* reader, ISequentialStream* writer, IRemoteProperties* properties,
                          IRIPEventCallbacks* events, ISequentialStream* perUserTicket) override {
    QvRpcCall call(Import(), 3);
    HRESULT put = call.In().PutInterface(reader, IID_IUnknown);
    if (SUCCEEDED(put)) put = call.In().PutInterface(writer, IID_ISequentialStream);
    if (SUCCEEDED(put)) put = call.In().PutInterface(properties, IID_IRemoteProperties);
    if (SUCCEEDED(put)) put = call.In().PutInterface(events, IID_IRIPEventCallbacks);
    if (SUCCEEDED(put)) put = call.In().PutInterface(perUserTicket, IID_ISequentialStream);
    // A pointer that cannot be marshalled ends the call here, before Invoke, so the remote filter
    // does not see a partial argument list.
    if (FAILED(put)) return put;
    return call.Invoke();
  }
  STDMETHODIMP Start() override {
    QvRpcCall call(Import(), 4);
    return call.Invoke();
  }
  STDMETHODIMP Shutdown() override {
    QvRpcCall call(Import(), 5);
    return call.Invoke();
  }
};

HRESULT FilterStub(IUnknown* object, uint32_t method, QvRpcMessage& in, QvRpcMessage& out) {
  auto* filter = static_cast<IRemoteFilter*>(object);
  switch (method) {
    case 3: {
      // These hold the received references for the length of the call and release them on return.
      // A filter that needs the objects afterwards has to take its own references in Initialize.
      CComPtr<IUnknown> reader;
      CComPtr<ISequentialStream> writer, ticket;
      CComPtr<IRemoteProperties> properties;
      CComPtr<IRIPEventCallbacks> events;
      in.GetInterface(&reader.p);
      in.GetInterface(&writer.p);
      in.GetInterface(&properties.p);
      in.GetInterface(&events.p);
      in.GetInterface(&ticket.p);
      if (in.Failed()) return RPC_E_INVALID_DATA;
      return filter->Initialize(reader, writer, properties, events, ticket);
    }
    case 4:
      return filter->Start();
    case 5:
      return filter->Shutdown();
    default:
      return RPC_E_INVALIDMETHOD;
  }
}

// ---- IPackageStreamManager --------------------------------------------------------------------

void PutPackage(QvRpcMessage& out, const RemotePackage& package) {
  // A count beside a null array is sent as 0, so the loops below do not index a missing array.
  // Pages and resource items get the same treatment.
  const uint32_t documents = package.documents ? package.documentCount : 0;
  out.PutI32(package.hasJobTicket);
  out.PutU32(documents);
  for (uint32_t d = 0; d < documents; ++d) {
    const RemoteDocument& document = package.documents[d];
    const uint32_t pages = document.pages ? document.pageCount : 0;
    out.PutI32(document.hasDocumentTicket);
    out.PutU32(pages);
    for (uint32_t p = 0; p < pages; ++p) {
      const RemotePage& page = document.pages[p];
      out.PutI32(page.hasPageTicket);
      const RemoteResourceList* list = page.resources;
      // This flag keeps a page with no list apart from a page with an empty list. A page without a
      // list takes just the ticket flag and this 0, two 32-bit values, which is the 8-byte minimum
      // GetPackage counts with.
      out.PutU32(list ? 1 : 0);
      if (!list) continue;
      const uint32_t items = list->items ? list->count : 0;
      out.PutU32(items);
      for (uint32_t i = 0; i < items; ++i) {
        out.PutString(list->items[i].uri);
        out.PutString(list->items[i].contentType);
      }
    }
  }
}

// Rebuilds the tree in task memory; false (and nothing left) when the message
// does not hold it or memory runs out.
template <typename T>
T* TaskZeroed(uint32_t n) {
  // Null also stands for an empty list, so callers test the count before they take null for lack
  // of memory. The zeroing matters for clean-up: entries not yet filled hold null pointers and
  // zero counts when FreeRemotePackage walks a half-built tree.
  if (n == 0) return nullptr;
  auto* block = static_cast<T*>(CoTaskMemAlloc(static_cast<size_t>(n) * sizeof(T)));
  if (block) std::memset(static_cast<void*>(block), 0, static_cast<size_t>(n) * sizeof(T));
  return block;
}

// Reads what PutPackage wrote, in the same order. Each block is hung on the tree as soon as it is
// allocated, and a count is set only once its array exists, so the one FreeRemotePackage at the
// end can clean up after any early exit.
HRESULT GetPackage(QvRpcMessage& in, RemotePackage* package) {
  *package = RemotePackage{};
  HRESULT hr = S_OK;
  package->hasJobTicket = in.GetI32();
  // Each document takes at least 8 bytes, each page 8, each resource two
  // string headers.
  const uint32_t documents = in.GetCount(kMaxDocuments, 8);
  package->documents = TaskZeroed<RemoteDocument>(documents);
  if (documents && !package->documents) hr = E_OUTOFMEMORY;
  else
    package->documentCount = documents;
  // Two kinds of failure stop the loops: hr for lack of memory, in.Failed() for a message that ran
  // short or was malformed.
  for (uint32_t d = 0; SUCCEEDED(hr) && !in.Failed() && d < documents; ++d) {
    RemoteDocument& document = package->documents[d];
    document.hasDocumentTicket = in.GetI32();
    // A document that claims 1000 pages needs at least 8000 more bytes, so the count can be judged
    // before anything is allocated for it.
    const uint32_t pages = in.GetCount(kMaxPages, 8);
    document.pages = TaskZeroed<RemotePage>(pages);
    if (pages && !document.pages) {
      hr = E_OUTOFMEMORY;
      break;
    }
    document.pageCount = pages;
    for (uint32_t p = 0; SUCCEEDED(hr) && !in.Failed() && p < pages; ++p) {
      RemotePage& page = document.pages[p];
      page.hasPageTicket = in.GetI32();
      // The page stays without a list: page.resources is already null from the zeroed block.
      if (in.GetU32() == 0) continue;
      const uint32_t items = in.GetCount(kMaxResources, 8);
      page.resources = TaskZeroed<RemoteResourceList>(1);
      if (!page.resources) {
        hr = E_OUTOFMEMORY;
        break;
      }
      page.resources->items = TaskZeroed<RemoteResource>(items);
      if (items && !page.resources->items) {
        hr = E_OUTOFMEMORY;
        break;
      }
      page.resources->count = items;
      // After a bad string the remaining entries keep their null pointers, and the outer loops end
      // on the same flag.
      for (uint32_t i = 0; i < items && !in.Failed(); ++i) {
        page.resources->items[i].uri = in.GetTaskMemString();
        page.resources->items[i].contentType = in.GetTaskMemString();
      }
    }
  }
  // Tested after the loops, so a malformed message is reported as such even if memory ran out as
  // well.
  if (in.Failed()) hr = RPC_E_INVALID_DATA;
  if (FAILED(hr)) FreeRemotePackage(package);
  return hr;
}

class PackageProxy final : public QvRpcProxy<IPackageStreamManager> {
 public:
  using QvRpcProxy::QvRpcProxy;
  // On success the tree belongs to the caller, who frees it with FreeRemotePackage. On failure the
  // caller is left with an empty one.
  STDMETHODIMP GetStructure(RemotePackage* package) override {
    if (!package) return E_POINTER;
    *package = RemotePackage{};
    QvRpcCall call(Import(), 3);
    HRESULT hr = call.Invoke();
    // Unlike the interface-returning calls, a failed call has no tree in its reply: PackageStub
    // writes one only on success.
    if (!call.Returned() || FAILED(hr)) return hr;
    HRESULT got = GetPackage(call.Out(), package);
    return FAILED(got) ? got : hr;
  }
  // Indices and kind travel unchecked; the object behind PackageStub judges them. The stream comes
  // back under the same rules as the filter in ManagerProxy::LoadFilter.
  STDMETHODIMP GetPartStream(LONG documentIndex, LONG pageIndex, LONG kind, LPCWSTR uri, IStream** stream) override {
    if (!stream) return E_POINTER;
    *stream = nullptr;
    QvRpcCall call(Import(), 4);
    call.In().PutI32(documentIndex);
    call.In().PutI32(pageIndex);
    call.In().PutI32(kind);
    call.In().PutString(uri);
    HRESULT hr = call.Invoke();
    if (!call.Returned()) return hr;
    HRESULT got = call.Out().GetInterface(stream);
    if (call.Out().Failed() || (SUCCEEDED(hr) && FAILED(got))) {
      if (*stream) (*stream)->Release();
      *stream = nullptr;
      return call.Out().Failed() ? RPC_E_INVALID_DATA : got;
    }
    return hr;
  }
};

HRESULT PackageStub(IUnknown* object, uint32_t method, QvRpcMessage& in, QvRpcMessage& out) {
  auto* manager = static_cast<IPackageStreamManager*>(object);
  switch (method) {
    case 3: {
      RemotePackage package{};
      HRESULT hr = manager->GetStructure(&package);
      if (SUCCEEDED(hr)) PutPackage(out, package);
      // Runs after a failure as well, which is why package starts out zeroed. PutPackage has
      // copied the contents into the reply by then.
      FreeRemotePackage(&package);
      return hr;
    }
    case 4: {
      LONG document = in.GetI32(), page = in.GetI32(), kind = in.GetI32();
      bool isNull = false;
      std::u16string uri = in.GetString(&isNull);
      if (in.Failed()) return RPC_E_INVALID_DATA;
      CComPtr<IStream> stream;
      HRESULT hr = manager->GetPartStream(document, page, kind, isNull ? nullptr : uri.c_str(), &stream);
      out.PutInterface(SUCCEEDED(hr) ? stream.p : nullptr, IID_IStream);
      return hr;
    }
    default:
      return RPC_E_INVALIDMETHOD;
  }
}

// ---- IRemoteProperties ------------------------------------------------------------------------

class PropertiesProxy final : public QvRpcProxy<IRemoteProperties> {
 public:
  using QvRpcProxy::QvRpcProxy;
  // A null value is sent as an empty VARIANT. A type the message cannot carry is refused before
  // Invoke, so the remote bag stays unchanged.
  STDMETHODIMP AddProperty(LPCWSTR name, const VARIANT* value) override {
    QvRpcCall call(Import(), 3);
    call.In().PutString(name);
    VARIANT empty{};
    HRESULT put = call.In().PutVariant(value ? value : &empty);
    if (FAILED(put)) return put;
    return call.Invoke();
  }
  STDMETHODIMP GetProperty(LPCWSTR name, VARIANT* value) override {
    if (!value) return E_POINTER;
    QvRpcCall call(Import(), 4);
    call.In().PutString(name);
    HRESULT hr = call.Invoke();
    // The caller's VARIANT is treated as uninitialised: its old contents are overwritten, not
    // cleared. The caller should pass one that owns nothing.
    VariantInit(value);
    if (!call.Returned()) return hr;
    call.Out().GetVariant(value);
    if (call.Out().Failed()) {
      VariantClear(value);
      return RPC_E_INVALID_DATA;
    }
    return hr;
  }
  STDMETHODIMP DeleteProperty(LPCWSTR name) override {
    QvRpcCall call(Import(), 5);
    call.In().PutString(name);
    return call.Invoke();
  }
};

// Each method's arguments begin with the name, so it is read once before the switch. The failure
// check stays in the cases, because AddProperty has a further value to read first.
HRESULT PropertiesStub(IUnknown* object, uint32_t method, QvRpcMessage& in, QvRpcMessage& out) {
  auto* properties = static_cast<IRemoteProperties*>(object);
  bool isNull = false;
  std::u16string name = in.GetString(&isNull);
  LPCWSTR namePointer = isNull ? nullptr : name.c_str();
  switch (method) {
    case 3: {
      CComVariant value;
      in.GetVariant(&value);
      if (in.Failed()) return RPC_E_INVALID_DATA;
      return properties->AddProperty(namePointer, &value);
    }
    case 4: {
      if (in.Failed()) return RPC_E_INVALID_DATA;
      CComVariant value;
      HRESULT hr = properties->GetProperty(namePointer, &value);
      // A value the channel cannot carry is refused as such.
      HRESULT put = out.PutVariant(SUCCEEDED(hr) ? static_cast<VARIANT*>(&value) : nullptr);
      if (FAILED(put)) {
        // PropertiesProxy::GetProperty reads one VARIANT from any reply that came back, so an
        // empty one stands in for the refused value. The refusal code then replaces the bag's own
        // success.
        out.PutVariant(nullptr);
        return put;
      }
      return hr;
    }
    case 5:
      if (in.Failed()) return RPC_E_INVALID_DATA;
      return properties->DeleteProperty(namePointer);
    default:
      return RPC_E_INVALIDMETHOD;
  }
}

// ---- IRIPEventCallbacks -----------------------------------------------------------------------

class EventsProxy final : public QvRpcProxy<IRIPEventCallbacks> {
 public:
  using QvRpcProxy::QvRpcProxy;
  STDMETHODIMP OnEvent(LONG eventCode, VARIANT* data) override {
    QvRpcCall call(Import(), 3);
    call.In().PutI32(eventCode);
    HRESULT put = call.In().PutVariant(data);
    if (FAILED(put)) return put;
    return call.Invoke();
  }
};

// Only the HRESULT goes back, so the reply message is unused. OnEvent gets a non-null pointer
// here, even where the sender passed null.
HRESULT EventsStub(IUnknown* object, uint32_t method, QvRpcMessage& in, QvRpcMessage&) {
  if (method != 3) return RPC_E_INVALIDMETHOD;
  LONG code = in.GetI32();
  CComVariant data;
  in.GetVariant(&data);
  if (in.Failed()) return RPC_E_INVALID_DATA;
  return static_cast<IRIPEventCallbacks*>(object)->OnEvent(code, &data);
}

template <class Proxy, class I>
HRESULT Create(QvRpcImport* import, void** ppv) {
  auto* proxy = new (std::nothrow) Proxy(import);
  if (!proxy) return E_OUTOFMEMORY;  // the layer releases the import
  *ppv = static_cast<I*>(proxy);
  return S_OK;
}

}  // namespace

// Pairs each interface id with its proxy factory and its stub. The first failure ends the sequence
// and is returned, and what was registered before it is not undone. The unit tests call this in
// each SetUp and expect S_OK, so repeated registration has to succeed.
HRESULT RegisterRemoteFilterInterfaces() {
  HRESULT hr = QvRpcRegisterInterface(IID_IRemoteFilterManagerClassObject,
                                      Create<ManagerProxy, IRemoteFilterManagerClassObject>, ManagerStub);
  if (SUCCEEDED(hr)) hr = QvRpcRegisterInterface(IID_IRemoteFilter, Create<FilterProxy, IRemoteFilter>, FilterStub);
  if (SUCCEEDED(hr))
    hr = QvRpcRegisterInterface(IID_IPackageStreamManager, Create<PackageProxy, IPackageStreamManager>, PackageStub);
  if (SUCCEEDED(hr))
    hr = QvRpcRegisterInterface(IID_IRemoteProperties, Create<PropertiesProxy, IRemoteProperties>, PropertiesStub);
  if (SUCCEEDED(hr))
    hr = QvRpcRegisterInterface(IID_IRIPEventCallbacks, Create<EventsProxy, IRIPEventCallbacks>, EventsStub);
  return hr;
}
