// The built-in interfaces: IUnknown, ISequentialStream and IStream. Stream
// transfers larger than one frame can carry go in pieces.
#include <algorithm>
#include <memory>
#include <new>

#include "com/objidl.h"
#include "internal.h"

namespace {

using qvrpc::kStreamChunk;

// ---- proxies ---------------------------------------------------------------------------
template <class I>
class StreamProxyBase : public QvRpcProxy<I> {
 public:
  using QvRpcProxy<I>::QvRpcProxy;

  // Splits the request into calls of at most kStreamChunk bytes and places each reply at offset
  // done. With a chunk of C, a request for 2C + 10 bytes asks for C, C and then 10. The loop is
  // also entered when cb is 0, for a single call, so that the far stream still gets to answer an
  // empty read.
  STDMETHODIMP Read(void* pv, ULONG cb, ULONG* pcbRead) override {
    if (pcbRead) *pcbRead = 0;
    if (pv == nullptr && cb > 0) return STG_E_INVALIDPOINTER;
    ULONG done = 0;
    HRESULT hr = S_OK;
    while (done < cb || cb == 0) {
      const ULONG ask = std::min<ULONG>(cb - done, kStreamChunk);
      QvRpcCall call(this->Import(), 3);
      call.In().PutU32(ask);
      hr = call.Invoke();
      // No results came back, so hr is the failure of the call itself. done keeps the bytes of the
      // earlier pieces, and these are still reported to the caller.
      if (!call.Returned()) break;
      uint32_t got = 0;
      call.Out().GetBytesInto(static_cast<uint8_t*>(pv) + done, ask, &got);
      if (call.Out().Failed()) {
        hr = RPC_E_INVALID_DATA;
        break;
      }
      done += got;
      // A piece shorter than asked ends the transfer, and its status is the one returned. The cb
      // == 0 test ends the single empty call, which would otherwise repeat forever, as 0 < 0 does
      // not hold.
      if (FAILED(hr) || got < ask || cb == 0) break;
    }
    if (pcbRead) *pcbRead = done;
    return hr;
  }

  // The counterpart of Read, with method 4. The status is that of the last piece, so a failure can
  // come together with a nonzero pcbWritten when earlier pieces went through.
  STDMETHODIMP Write(const void* pv, ULONG cb, ULONG* pcbWritten) override {
    if (pcbWritten) *pcbWritten = 0;
    if (pv == nullptr && cb > 0) return STG_E_INVALIDPOINTER;
    ULONG done = 0;
    HRESULT hr = S_OK;
    while (done < cb || cb == 0) {
      const ULONG give = std::min<ULONG>(cb - done, kStreamChunk);
      QvRpcCall call(this->Import(), 4);
      call.In().PutBytes(static_cast<const uint8_t*>(pv) + done, give);
      hr = call.Invoke();
      if (!call.Returned()) break;
      const uint32_t written = call.Out().GetU32();
      // The count comes from the peer. A value above give would make done skip bytes that were not
      // sent, or report more than cb in the end.
      if (call.Out().Failed() || written > give) {
        hr = RPC_E_INVALID_DATA;
        break;
      }
      done += written;
      if (FAILED(hr) || written < give || cb == 0) break;
    }
    if (pcbWritten) *pcbWritten = done;
    return hr;
  }
};

class SequentialStreamProxy final : public StreamProxyBase<ISequentialStream> {
  using StreamProxyBase::StreamProxyBase;
};

// Each method must write its arguments in the order and widths that the same-numbered case of
// StreamStub reads, and read the results likewise: the two sides agree only by position. Numbers
// start at 3 because 0 to 2 are the slots of IUnknown.
class StreamProxy final : public StreamProxyBase<IStream> {
 public:
  using StreamProxyBase::StreamProxyBase;

  STDMETHODIMP Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) override {
    QvRpcCall call(Import(), 5);
    call.In().PutI64(move.QuadPart);
    call.In().PutU32(origin);
    const HRESULT hr = call.Invoke();
    if (!call.Returned()) return hr;
    // The stub writes a position even for a failed seek, so it is read before hr is considered.
    // newPosition is left alone on failure.
    const uint64_t pos = call.Out().GetU64();
    if (call.Out().Failed()) return RPC_E_INVALID_DATA;
    if (newPosition && SUCCEEDED(hr)) newPosition->QuadPart = pos;
    return hr;
  }
  STDMETHODIMP SetSize(ULARGE_INTEGER size) override { return Simple(6, size.QuadPart, 0, 0, 1); }
  // The copying runs in the peer, which is handed target. If target lives on this side, the peer
  // gets a proxy and its writes come back as calls nested in this one; if target is a proxy for
  // one of the peer's own objects, the peer gets that object itself.
  STDMETHODIMP CopyTo(IStream* target, ULARGE_INTEGER cb, ULARGE_INTEGER* pcbRead,
                      ULARGE_INTEGER* pcbWritten) override {
    if (pcbRead) pcbRead->QuadPart = 0;
    if (pcbWritten) pcbWritten->QuadPart = 0;
    QvRpcCall call(Import(), 7);
    HRESULT hr = call.In().PutInterface(target, IID_IStream);
    // PutInterface has written a null tag by now, so going on would ask the peer to copy into a
    // null target.
    if (FAILED(hr)) return hr;
    call.In().PutU64(cb.QuadPart);
    hr = call.Invoke();
    if (!call.Returned()) return hr;
    const uint64_t read = call.Out().GetU64();
    const uint64_t written = call.Out().GetU64();
    if (call.Out().Failed()) return RPC_E_INVALID_DATA;
    // Set whatever hr says: a copy that failed halfway still reports how far it came.
    if (pcbRead) pcbRead->QuadPart = read;
    if (pcbWritten) pcbWritten->QuadPart = written;
    return hr;
  }
  // Simple sends its first argument as 64 bits, so the flags travel widened and the stub narrows
  // them again.
  STDMETHODIMP Commit(DWORD flags) override { return Simple(8, flags, 0, 0, 1); }
  STDMETHODIMP Revert() override { return Simple(9, 0, 0, 0, 0); }
  STDMETHODIMP LockRegion(ULARGE_INTEGER offset, ULARGE_INTEGER cb, DWORD type) override {
    return Simple(10, offset.QuadPart, cb.QuadPart, type, 3);
  }
  STDMETHODIMP UnlockRegion(ULARGE_INTEGER offset, ULARGE_INTEGER cb, DWORD type) override {
    return Simple(11, offset.QuadPart, cb.QuadPart, type, 3);
  }
  STDMETHODIMP Stat(STATSTG* stat, DWORD flags) override {
    if (stat == nullptr) return STG_E_INVALIDPOINTER;
    *stat = STATSTG{};
    QvRpcCall call(Import(), 12);
    call.In().PutU32(flags);
    const HRESULT hr = call.Invoke();
    if (!call.Returned()) return hr;
    QvRpcMessage& out = call.Out();
    // Decoded into a local first, so that the caller's structure stays cleared if the reply turns
    // out malformed. The name may be allocated by then and is freed on that path.
    STATSTG s{};
    s.pwcsName = out.GetTaskMemString();
    s.type = out.GetU32();
    s.cbSize.QuadPart = out.GetU64();
    for (FILETIME* t : {&s.mtime, &s.ctime, &s.atime}) {
      t->dwLowDateTime = out.GetU32();
      t->dwHighDateTime = out.GetU32();
    }
    s.grfMode = out.GetU32();
    s.grfLocksSupported = out.GetU32();
    s.clsid = out.GetGuid();
    s.grfStateBits = out.GetU32();
    if (out.Failed()) {
      CoTaskMemFree(s.pwcsName);
      return RPC_E_INVALID_DATA;
    }
    *stat = s;
    return hr;
  }
  STDMETHODIMP Clone(IStream** clone) override {
    if (clone == nullptr) return STG_E_INVALIDPOINTER;
    *clone = nullptr;
    QvRpcCall call(Import(), 13);
    const HRESULT hr = call.Invoke();
    if (!call.Returned()) return hr;
    const HRESULT got = call.Out().GetInterface(clone);
    // Clone's own failure wins; a failure to build the proxy is returned only when the far Clone
    // succeeded.
    if (FAILED(got) && SUCCEEDED(hr)) return got;
    return hr;
  }

 protected:
  bool LocalIid(REFIID iid) const override { return iid == IID_ISequentialStream; }

 private:
  // A method of up to three integer arguments (the count says how many: 1
  // the first, 3 all) and no results.
  HRESULT Simple(uint32_t method, uint64_t a, uint64_t b, uint32_t c, int count) {
    // The first two arguments go as 64 bits and the third as 32. A count that differs from what
    // the stub reads would make it refuse the call or miss an argument.
    QvRpcCall call(Import(), method);
    if (count >= 1) call.In().PutU64(a);
    if (count >= 2) call.In().PutU64(b);
    if (count >= 3) call.In().PutU32(c);
    return call.Invoke();
  }
};

// ---- stubs ----------------------------------------------------------------------------------
HRESULT UnknownStub(IUnknown*, uint32_t, QvRpcMessage&, QvRpcMessage&) { return RPC_E_INVALIDMETHOD; }

HRESULT SequentialStreamMethod(ISequentialStream* s, uint32_t method, QvRpcMessage& in, QvRpcMessage& out) {
  switch (method) {
    case 3: {
      // The cap bounds the allocation below, whatever size the peer names. StreamProxyBase asks
      // for at most this much per call, so its callers lose nothing.
      const uint32_t cb = std::min(in.GetU32(), kStreamChunk);
      if (in.Failed()) return RPC_E_INVALID_DATA;
      // Not cleared: only what the stream reads is sent.
      std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[cb == 0 ? 1 : cb]);
      if (!buffer) {
        // The empty array keeps the reply decodable. Without it the proxy would report
        // RPC_E_INVALID_DATA in place of E_OUTOFMEMORY.
        out.PutBytes(nullptr, 0);
        return E_OUTOFMEMORY;
      }
      ULONG got = 0;
      const HRESULT hr = s->Read(buffer.get(), cb, &got);
      // The count is the stream's own claim; sending more than cb would read past the buffer.
      out.PutBytes(buffer.get(), std::min<ULONG>(got, cb));
      return hr;
    }
    case 4: {
      const std::vector<uint8_t> data = in.GetBytes();
      if (in.Failed()) return RPC_E_INVALID_DATA;
      ULONG written = 0;
      const HRESULT hr = s->Write(data.data(), static_cast<ULONG>(data.size()), &written);
      out.PutU32(std::min<ULONG>(written, static_cast<ULONG>(data.size())));
      return hr;
    }
    default:
      return RPC_E_INVALIDMETHOD;
  }
}

HRESULT SequentialStreamStub(IUnknown* object, uint32_t method, QvRpcMessage& in, QvRpcMessage& out) {
  return SequentialStreamMethod(static_cast<ISequentialStream*>(object), method, in, out);
}

// The cast holds because an export keeps its pointer together with the interface it was sent as,
// and the serving side picks the stub by that interface.
HRESULT StreamStub(IUnknown* object, uint32_t method, QvRpcMessage& in, QvRpcMessage& out) {
  auto* s = static_cast<IStream*>(object);
  switch (method) {
    case 3:
    case 4:
      return SequentialStreamMethod(s, method, in, out);
    case 5: {
      LARGE_INTEGER move;
      move.QuadPart = in.GetI64();
      const DWORD origin = in.GetU32();
      if (in.Failed()) return RPC_E_INVALID_DATA;
      ULARGE_INTEGER pos{};
      const HRESULT hr = s->Seek(move, origin, &pos);
      out.PutU64(SUCCEEDED(hr) ? pos.QuadPart : 0);
      return hr;
    }
    case 6: {
      ULARGE_INTEGER size;
      size.QuadPart = in.GetU64();
      if (in.Failed()) return RPC_E_INVALID_DATA;
      return s->SetSize(size);
    }
    case 7: {
      IStream* target = nullptr;
      in.GetInterface(&target);
      ULARGE_INTEGER cb;
      cb.QuadPart = in.GetU64();
      if (in.Failed()) {
        // The target may already be decoded when the count after it proves missing, and its
        // reference must be given back.
        if (target) target->Release();
        return RPC_E_INVALID_DATA;
      }
      ULARGE_INTEGER read{}, written{};
      const HRESULT hr = s->CopyTo(target, cb, &read, &written);
      if (target) target->Release();
      out.PutU64(read.QuadPart);
      out.PutU64(written.QuadPart);
      return hr;
    }
    case 8: {
      const uint64_t flags = in.GetU64();
      if (in.Failed()) return RPC_E_INVALID_DATA;
      return s->Commit(static_cast<DWORD>(flags));
    }
    case 9:
      return s->Revert();
    case 10:
    case 11: {
      ULARGE_INTEGER offset, cb;
      offset.QuadPart = in.GetU64();
      cb.QuadPart = in.GetU64();
      const DWORD type = in.GetU32();
      if (in.Failed()) return RPC_E_INVALID_DATA;
      return method == 10 ? s->LockRegion(offset, cb, type) : s->UnlockRegion(offset, cb, type);
    }
    case 12: {
      const DWORD flags = in.GetU32();
      if (in.Failed()) return RPC_E_INVALID_DATA;
      STATSTG st{};
      const HRESULT hr = s->Stat(&st, flags);
      // A failed Stat sends a cleared structure, because the proxy decodes every field before it
      // returns hr. The name is put into the message before it is freed.
      if (FAILED(hr)) st = STATSTG{};
      out.PutString(st.pwcsName);
      CoTaskMemFree(st.pwcsName);
      out.PutU32(st.type);
      out.PutU64(st.cbSize.QuadPart);
      for (const FILETIME* t : {&st.mtime, &st.ctime, &st.atime}) {
        out.PutU32(t->dwLowDateTime);
        out.PutU32(t->dwHighDateTime);
      }
      out.PutU32(st.grfMode);
      out.PutU32(st.grfLocksSupported);
      out.PutGuid(st.clsid);
      out.PutU32(st.grfStateBits);
      return hr;
    }
    case 13: {
      IStream* clone = nullptr;
      HRESULT hr = s->Clone(&clone);
      if (FAILED(hr) && clone) {
        clone->Release();
        clone = nullptr;
      }
      // A failed put still writes a null tag, so the proxy can decode the reply. An export takes
      // its own reference, which is why the one from Clone is released here.
      const HRESULT put = out.PutInterface(clone, IID_IStream);
      if (clone) clone->Release();
      return SUCCEEDED(hr) && FAILED(put) ? put : hr;
    }
    default:
      return RPC_E_INVALIDMETHOD;
  }
}

// On success the proxy takes over the import; on failure the import stays with the caller, which
// releases it. The void pointer is later used as an interface pointer, so the interface must lie
// at the start of Proxy.
template <class Proxy>
HRESULT CreateProxy(QvRpcImport* import, void** ppv) {
  auto* p = new (std::nothrow) Proxy(import);
  if (p == nullptr) return E_OUTOFMEMORY;
  *ppv = static_cast<void*>(p);
  return S_OK;
}

HRESULT CreateUnknownProxy(QvRpcImport* import, void** ppv) {
  auto* p = new (std::nothrow) QvRpcProxy<IUnknown>(import);
  if (p == nullptr) return E_OUTOFMEMORY;
  *ppv = static_cast<IUnknown*>(p);
  return S_OK;
}

}  // namespace

namespace qvrpc {
// The built-ins need this plain insertion: QvRpcRegisterInterface refuses IID_IUnknown and first
// calls FindInterface, which is still waiting for the function below to end.
void RegisterInterfaceEntry(REFIID iid, QvRpcCreateProxyFn createProxy, QvRpcStubFn stub);

// Run once, by the first FindInterface. Nothing called from here may look up an interface, as that
// would enter the same call_once again.
void RegisterBuiltinInterfaces() {
  RegisterInterfaceEntry(IID_IUnknown, CreateUnknownProxy, UnknownStub);
  RegisterInterfaceEntry(IID_ISequentialStream, CreateProxy<SequentialStreamProxy>, SequentialStreamStub);
  RegisterInterfaceEntry(IID_IStream, CreateProxy<StreamProxy>, StreamStub);
}
}  // namespace qvrpc
