// Local servers: starting the registered program for a class-object request,
// and registering class objects in the program so started.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "../../com/src/internal.h"
#include "../../win32/src/internal.h"
#include "internal.h"
#include "win32/files.h"
#include "win32/settings.h"
#include "win32/strings.h"

extern char** environ;

namespace {

constexpr const char* kSocketVariable = "QV_RPC_SOCKET";
constexpr long long kDefaultStartTimeoutMs = 30000;

// ---- class objects registered in this process ----------------------------------------
struct Registration {
  DWORD cookie;
  CLSID clsid;
  IUnknown* object;  // one reference
  DWORD flags;
  bool used;         // a single-use registration has served its request
};

std::mutex& RegistrationsLock() {
  static auto* m = new std::mutex;
  return *m;
}
std::vector<Registration>& Registrations() {
  static auto* list = new std::vector<Registration>;
  return *list;
}
DWORD g_nextCookie = 1;
bool g_connected = false;  // this started program has made its connection

// The class object registered for clsid, as iid; REGDB_E_CLASSNOTREG when
// none is (or the single-use one has served).
HRESULT FindRegistered(REFCLSID clsid, REFIID iid, void** ppv) {
  IUnknown* object = nullptr;
  {
    std::lock_guard<std::mutex> guard(RegistrationsLock());
    for (Registration& r : Registrations()) {
      if (r.clsid != clsid || r.used) continue;
      if (r.flags == REGCLS_SINGLEUSE) r.used = true;
      object = r.object;
      object->AddRef();
      break;
    }
  }
  if (object == nullptr) return REGDB_E_CLASSNOTREG;
  const HRESULT hr = object->QueryInterface(iid, ppv);
  object->Release();
  return hr;
}

// ---- the starter's side ------------------------------------------------------------------
// The real path of the program a LocalServer32 value names: an absolute
// drive path (optionally quoted whole) without arguments, inside the root.
// CO_E_BAD_PATH for any other value, CO_E_SERVER_EXEC_FAILURE for a program
// that is not there.
HRESULT ServerProgram(std::u16string value, std::string* program) {
  if (value.size() >= 2 && value.front() == u'"' && value.back() == u'"') {
    value = value.substr(1, value.size() - 2);
  } else if (value.find_first_of(u" \t") != std::u16string::npos) {
    return CO_E_BAD_PATH;  // a program and its arguments
  }
  if (value.size() < 4 || value.find(u'"') != std::u16string::npos) return CO_E_BAD_PATH;
  const char16_t drive = value[0];
  const bool letter = (drive >= u'A' && drive <= u'Z') || (drive >= u'a' && drive <= u'z');
  if (!letter || value[1] != u':' || (value[2] != u'\\' && value[2] != u'/')) return CO_E_BAD_PATH;
  if (value.find_first_of(u"\r\n%") != std::u16string::npos) return CO_E_BAD_PATH;
  const std::string mapped = QvWindowsToLinuxPath(value);
  const std::string root = QvSystemRoot();
  if (mapped.empty() || root.empty()) return CO_E_BAD_PATH;
  char real[PATH_MAX];
  if (realpath(mapped.c_str(), real) == nullptr) return CO_E_SERVER_EXEC_FAILURE;
  const std::string resolved(real);
  if (resolved.size() <= root.size() + 1 || resolved.compare(0, root.size(), root) != 0 ||
      resolved[root.size()] != '/')
    return CO_E_BAD_PATH;  // a link that leads out of the root
  struct stat st;
  if (stat(real, &st) != 0 || !S_ISREG(st.st_mode) || access(real, X_OK) != 0) return CO_E_SERVER_EXEC_FAILURE;
  *program = resolved;
  return S_OK;
}

// A private folder with the listening socket; removed with the object.
struct Rendezvous {
  std::string folder;
  std::string path;
  int fd = -1;
  ~Rendezvous() { Remove(); }
  void Remove() {
    if (fd >= 0) close(fd);
    fd = -1;
    if (!path.empty()) unlink(path.c_str());
    if (!folder.empty()) rmdir(folder.c_str());
    path.clear();
    folder.clear();
  }
  bool Open() {
    const char* tmp = std::getenv("TMPDIR");
    std::string base = tmp && *tmp ? tmp : "/tmp";
    std::string pattern = base + "/qvrpc-XXXXXX";
    if (pattern.size() + 3 >= sizeof(sockaddr_un::sun_path)) pattern = "/tmp/qvrpc-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (mkdtemp(buffer.data()) == nullptr) return false;  // made with mode 0700
    folder = buffer.data();
    chmod(folder.c_str(), 0700);
    path = folder + "/s";
    fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) return false;
    return listen(fd, 4) == 0;
  }
};

bool PeerIs(int fd, pid_t pid, uid_t uid) {
  struct ucred cred {};
  socklen_t len = sizeof(cred);
  return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.pid == pid && cred.uid == uid;
}

pid_t Spawn(const std::string& program, const std::string& socketPath) {
  std::vector<std::string> env;
  const std::string prefix = std::string(kSocketVariable) + "=";
  for (char** e = environ; e && *e; ++e)
    if (std::strncmp(*e, prefix.c_str(), prefix.size()) != 0) env.emplace_back(*e);
  env.push_back(prefix + socketPath);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string arg0 = program;
  char* argv[] = {arg0.data(), nullptr};

  posix_spawnattr_t attributes;
  qv::InitChildSpawnAttributes(&attributes);  // default dispositions, an empty mask
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, program.c_str(), nullptr, &attributes, argv, envp.data());
  posix_spawnattr_destroy(&attributes);
  return rc == 0 ? pid : -1;
}

// Waits for the started child's connection: the child's own, from its pid
// with our uid; others are closed. -1 when the child ends or the time is up.
int AcceptChild(Rendezvous& rendezvous, pid_t child, long long timeoutMs) {
  const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, child, 0));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  int result = -1;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) break;
    pollfd fds[2] = {{rendezvous.fd, POLLIN, 0}, {pidfd, POLLIN, 0}};
    // Without a pidfd, look at the child now and then.
    const int wait = pidfd >= 0 ? static_cast<int>(std::min<long long>(left, INT_MAX)) : std::min<int>(left, 50);
    const int n = poll(fds, pidfd >= 0 ? 2 : 1, wait);
    if (n < 0 && errno != EINTR) break;
    if (pidfd >= 0 && (fds[1].revents & POLLIN)) break;  // the child has ended
    if (pidfd < 0 && kill(child, 0) != 0) break;
    if (n <= 0 || !(fds[0].revents & POLLIN)) continue;
    const int fd = accept4(rendezvous.fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    if (!PeerIs(fd, child, geteuid())) {
      close(fd);  // not the program we started
      continue;
    }
    result = fd;
    break;
  }
  if (pidfd >= 0) close(pidfd);
  return result;
}

void Reap(pid_t pid) {
  std::thread([pid] { waitpid(pid, nullptr, 0); }).detach();
}

}  // namespace

// Called by CoGetClassObject for CLSCTX_LOCAL_SERVER.
HRESULT qvcom::GetLocalServerClassObject(REFCLSID rclsid, REFIID riid, void** ppv) {
  *ppv = nullptr;
  HRESULT hr = FindRegistered(rclsid, riid, ppv);
  if (hr != REGDB_E_CLASSNOTREG) return hr;
  std::u16string value;
  if (!qvcom::ReadClassServerValue(rclsid, u"LocalServer32", &value)) return REGDB_E_CLASSNOTREG;
  std::string program;
  hr = ServerProgram(value, &program);
  if (FAILED(hr)) return hr;
  if (!QvRpcIsInterfaceRegistered(riid)) return E_NOINTERFACE;

  Rendezvous rendezvous;
  if (!rendezvous.Open()) return CO_E_SERVER_EXEC_FAILURE;
  const pid_t child = Spawn(program, rendezvous.path);
  if (child < 0) return CO_E_SERVER_EXEC_FAILURE;
  const long long timeoutMs = std::max(1LL, QvGetSettingInt("QV_RPC_START_TIMEOUT", kDefaultStartTimeoutMs));
  const int fd = AcceptChild(rendezvous, child, timeoutMs);
  rendezvous.Remove();
  if (fd < 0) {
    kill(child, SIGKILL);
    Reap(child);
    return CO_E_SERVER_EXEC_FAILURE;
  }
  Reap(child);  // it ends when its connection goes
  std::shared_ptr<QvRpcChannel> channel = qvrpc::OpenChannel(fd, nullptr, false);
  hr = qvrpc::GetPeerRoot(channel, rclsid, riid, ppv);
  if (FAILED(hr)) {
    channel->Disconnect();
    return hr == REGDB_E_CLASSNOTREG || hr == RPC_E_DISCONNECTED ? CO_E_SERVER_EXEC_FAILURE : hr;
  }
  return hr;
}

// ---- the started program's side ------------------------------------------------------------
extern "C" HRESULT CoRegisterClassObject(REFCLSID rclsid, IUnknown* pUnk, DWORD dwClsContext, DWORD flags,
                                         LPDWORD lpdwRegister) {
  if (lpdwRegister == nullptr) return E_POINTER;
  *lpdwRegister = 0;
  if (pUnk == nullptr || (flags != REGCLS_SINGLEUSE && flags != REGCLS_MULTIPLEUSE)) return E_INVALIDARG;
  if ((dwClsContext & CLSCTX_LOCAL_SERVER) == 0) return E_INVALIDARG;

  std::unique_lock<std::mutex> guard(RegistrationsLock());
  for (const Registration& r : Registrations())
    if (r.clsid == rclsid) return CO_E_OBJISREG;
  const DWORD cookie = g_nextCookie++;
  pUnk->AddRef();
  Registrations().push_back({cookie, rclsid, pUnk, flags, false});

  const char* socketPath = std::getenv(kSocketVariable);
  if (socketPath != nullptr && !g_connected) {
    // Started for a client: connect to it, and only to the parent that
    // started this program under this user.
    std::string path(socketPath);
    unsetenv(kSocketVariable);  // not for the programs this one starts
    g_connected = true;
    guard.unlock();
    HRESULT hr = CO_E_SERVER_EXEC_FAILURE;
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (fd >= 0 && path.size() < sizeof(address.sun_path)) {
      std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
      if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
          PeerIs(fd, getppid(), geteuid())) {
        qvrpc::OpenChannel(fd, FindRegistered, true);
        hr = S_OK;
      }
    }
    if (FAILED(hr)) {
      if (fd >= 0) close(fd);
      CoRevokeClassObject(cookie);
      return hr;
    }
  }
  *lpdwRegister = cookie;
  return S_OK;
}

extern "C" HRESULT CoRevokeClassObject(DWORD dwRegister) {
  IUnknown* object = nullptr;
  {
    std::lock_guard<std::mutex> guard(RegistrationsLock());
    auto& list = Registrations();
    auto it = std::find_if(list.begin(), list.end(), [&](const Registration& r) { return r.cookie == dwRegister; });
    if (it == list.end()) return CO_E_OBJNOTREG;
    object = it->object;
    list.erase(it);
  }
  object->Release();
  return S_OK;
}
