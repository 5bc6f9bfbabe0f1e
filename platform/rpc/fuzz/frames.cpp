// Fuzz target: bytes as a message read value by value, and as frames sent to
// a connection that serves a stream. Every read stays inside the
// message; a connection fed any bytes ends or answers, and never hangs.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "com/objidl.h"
#include "rpc/rpc.h"

namespace {

// A stream whose every method is cheap, so that a run measures the layer.
class CheapStream final : public IStream {
 public:
  STDMETHODIMP QueryInterface(REFIID iid, void** ppv) override {
    if (ppv == nullptr) return E_POINTER;
    *ppv = nullptr;
    if (iid != IID_IUnknown && iid != IID_IStream && iid != IID_ISequentialStream) return E_NOINTERFACE;
    *ppv = static_cast<IStream*>(this);
    AddRef();
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return __atomic_add_fetch(&refs_, 1, __ATOMIC_ACQ_REL); }
  STDMETHODIMP_(ULONG) Release() override {
    const ULONG n = __atomic_sub_fetch(&refs_, 1, __ATOMIC_ACQ_REL);
    if (n == 0) delete this;
    return n;
  }
  STDMETHODIMP Read(void* pv, ULONG cb, ULONG* read) override {
    const ULONG n = cb < 64 ? cb : 64;
    for (ULONG i = 0; i < n; ++i) static_cast<uint8_t*>(pv)[i] = static_cast<uint8_t>(i);
    if (read) *read = n;
    return S_OK;
  }
  STDMETHODIMP Write(const void*, ULONG cb, ULONG* written) override {
    if (written) *written = cb;
    return S_OK;
  }
  STDMETHODIMP Seek(LARGE_INTEGER, DWORD, ULARGE_INTEGER* pos) override {
    if (pos) pos->QuadPart = 0;
    return S_OK;
  }
  STDMETHODIMP SetSize(ULARGE_INTEGER) override { return S_OK; }
  STDMETHODIMP CopyTo(IStream* target, ULARGE_INTEGER, ULARGE_INTEGER* read, ULARGE_INTEGER* written) override {
    ULONG n = 0;
    // A target of the peer's: a call that waits for the peer.
    const HRESULT hr = target ? target->Write("copy", 4, &n) : STG_E_INVALIDPOINTER;
    if (read) read->QuadPart = n;
    if (written) written->QuadPart = n;
    return hr;
  }
  STDMETHODIMP Commit(DWORD) override { return S_OK; }
  STDMETHODIMP Revert() override { return S_OK; }
  STDMETHODIMP LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }
  STDMETHODIMP UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }
  STDMETHODIMP Stat(STATSTG* st, DWORD) override {
    *st = STATSTG{};
    st->type = STGTY_STREAM;
    return S_OK;
  }
  STDMETHODIMP Clone(IStream** clone) override {
    *clone = this;
    AddRef();
    return S_OK;
  }

 private:
  ULONG refs_ = 1;
};

void ReadValues(const uint8_t* data, size_t size) {
  if (size == 0) return;
  QvRpcMessage m;
  m.Data().assign(data + 1, data + size);
  uint8_t plan = data[0];
  for (int i = 0; i < 16 && !m.Failed(); ++i, plan = static_cast<uint8_t>(plan * 5 + 1)) {
    switch (plan % 8) {
      case 0: m.GetU64(); break;
      case 1: m.GetGuid(); break;
      case 2: m.GetString(); break;
      case 3: CoTaskMemFree(m.GetTaskMemString()); break;
      case 4: {
        uint8_t buffer[64];
        uint32_t n = 0;
        m.GetBytesInto(buffer, sizeof(buffer), &n);
        break;
      }
      case 5: {
        uint32_t n = 0;
        CoTaskMemFree(m.GetTaskMemBytes(&n));
        break;
      }
      case 6: {
        VARIANT v;
        m.GetVariant(&v);
        VariantClear(&v);
        break;
      }
      default: {
        IUnknown* p = nullptr;
        m.GetInterface(IID_IUnknown, reinterpret_cast<void**>(&p));  // no connection: refused
        m.GetCount(1000, 8);
        break;
      }
    }
  }
}

void FeedConnection(const uint8_t* data, size_t size) {
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return;
  IStream* stream = new CheapStream;
  QvRpcConnection* connection = nullptr;
  QvRpcOpenConnection(fds[0], stream, &connection);
  stream->Release();
  for (size_t done = 0; done < size;) {
    const ssize_t n = send(fds[1], data + done, size - done, MSG_NOSIGNAL);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  shutdown(fds[1], SHUT_WR);
  // Drain the answers until the connection ends (it reads our end of input).
  char buffer[4096];
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(8);
  for (;;) {
    if (std::chrono::steady_clock::now() > deadline) __builtin_trap();  // a connection that hangs
    pollfd p{fds[1], POLLIN, 0};
    const int n = poll(&p, 1, 1000);
    if (n < 0 && errno != EINTR) break;
    if (n <= 0) continue;  // the fuzzer's timer interrupts waits
    const ssize_t got = recv(fds[1], buffer, sizeof(buffer), 0);
    if (got == 0 || (got < 0 && errno != EINTR)) break;
  }
  close(fds[1]);
  QvRpcCloseConnection(connection);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ReadValues(data, size);
  FeedConnection(data, size);
  return 0;
}
