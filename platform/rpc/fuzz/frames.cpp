// Fuzz target: bytes as a message read value by value, and as frames sent to
// a connection that serves a memory stream. Every read stays inside the
// message; a connection fed any bytes ends or answers, and never hangs.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "com/objidl.h"
#include "rpc/rpc.h"

namespace {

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
  IStream* stream = nullptr;
  if (CreateStreamOnHGlobal(nullptr, TRUE, &stream) != S_OK) {
    close(fds[0]);
    close(fds[1]);
    return;
  }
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
  for (;;) {
    pollfd p{fds[1], POLLIN, 0};
    if (poll(&p, 1, 5000) != 1) __builtin_trap();  // a connection that hangs
    if (recv(fds[1], buffer, sizeof(buffer), 0) <= 0) break;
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
