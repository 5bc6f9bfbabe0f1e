// A local server for the activation tests: registers a TestObject as the
// class object of CLSID_RpcTestServer and serves until its connection goes.
// QV_RPC_TEST_MODE changes what it does:
//   exit      ends at once
//   hang      never registers
//   impostor  first lets a process of its own connect to the starter's socket
//             (its outcome, "refused" or "served", goes to QV_RPC_TEST_REPORT),
//             then registers
//   setuid    (as root) becomes another user and connects by itself; the
//             outcome goes to QV_RPC_TEST_REPORT
#include <poll.h>
#include <sys/fsuid.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "test_iface.h"

namespace {

// Connects to the starter's socket as a stranger would and tells whether the
// starter closed the connection without a word.
const char* TryAsStranger() {
  const char* path = std::getenv("QV_RPC_SOCKET");
  if (path == nullptr) return "no socket";
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path, sizeof(address.sun_path) - 1);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    close(fd);
    return "refused";  // the folder keeps strangers out
  }
  pollfd p{fd, POLLIN, 0};
  const int n = poll(&p, 1, 5000);
  char byte;
  const char* outcome = n == 1 && recv(fd, &byte, 1, 0) == 0 ? "refused" : "served";
  close(fd);
  return outcome;
}

void Report(std::FILE* file, const char* text) {
  if (file == nullptr) return;
  std::fputs(text, file);
  std::fclose(file);
}

// Opened before the program changes its user.
std::FILE* OpenReport() {
  const char* path = std::getenv("QV_RPC_TEST_REPORT");
  return path ? std::fopen(path, "we") : nullptr;
}

}  // namespace

int main() {
  const std::string mode = std::getenv("QV_RPC_TEST_MODE") ? std::getenv("QV_RPC_TEST_MODE") : "";
  if (mode == "exit") return 3;
  if (mode == "hang") {
    for (;;) pause();
  }
  if (mode == "setuid") {
    // Another effective user that keeps root's file access (through the file
    // system user), so that only the starter's look at the peer's user stops it.
    std::FILE* report = OpenReport();
    if (setresuid(65534, 65534, 0) != 0) {
      Report(report, "no setuid");
      return 1;
    }
    setfsuid(0);
    Report(report, TryAsStranger());
    return 0;
  }
  if (mode == "impostor") {
    std::FILE* report = OpenReport();
    const pid_t stranger = fork();
    if (stranger == 0) {
      Report(report, TryAsStranger());
      _exit(0);
    }
    if (report) std::fclose(report);
    waitpid(stranger, nullptr, 0);
  }

  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  qvrpc_test::RegisterTestInterface();
  auto* object = new qvrpc_test::TestObject;
  DWORD cookie = 0;
  const HRESULT hr = CoRegisterClassObject(CLSID_RpcTestServer, object, CLSCTX_LOCAL_SERVER, REGCLS_SINGLEUSE,
                                           &cookie);
  object->Release();
  if (FAILED(hr)) return 2;
  for (;;) pause();  // the layer ends the program when its connection goes
}
