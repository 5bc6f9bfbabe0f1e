// Local servers: the registered program is started, serves, ends with its
// client, and nobody but that program is served.
#include <dirent.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "test_iface.h"
#include "testsupport/system_root.h"
#include "win32/files.h"
#include "win32/process.h"
#include "win32/registry.h"
#include "win32/settings.h"
#include "win32/sync.h"

namespace {

// Runs a real server program from a test system root and checks who gets served, how long the
// server lives and which error each failure gives. The fixture copies the program to this path,
// Register writes a command for it under the class's LocalServer32 key, and Activate asks COM for
// the class object, so a test must register before it can activate. Settings choose the program's
// mode and start timeout, and its findings come back through a report file. The last two tests
// turn to CoRegisterClassObject, called in the test process itself.
constexpr const char16_t* kServerPath = u"C:\\Windows\\System32\\spool\\drivers\\W32X86\\3\\qvrpctest.EXE";

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The base SetUp runs first because the paths here are built from Root(), and the base TearDown
// runs last. Settings outlive a single test, so each one set in SetUp is emptied again.
class Activation : public QvSystemRootTest {
 protected:
  void SetUp() override {
    QvSystemRootTest::SetUp();
    qvrpc_test::RegisterTestInterface();
    WriteRootFile(kServerPath, Slurp(QV_RPC_TEST_SERVER));
    chmod(RealPath(kServerPath).c_str(), 0755);
    // Rendezvous folders go into a folder of the test, so that none is left behind unseen.
    tmp_ = Root() + "/rendezvous";
    mkdir(tmp_.c_str(), 0700);
    QvSetSetting("TMPDIR", tmp_);
    QvSetSetting("QV_RPC_TEST_MODE", "");
    QvSetSetting("QV_RPC_TEST_REPORT", (Root() + "/report").c_str());
    QvSetSetting("QV_RPC_START_TIMEOUT", "");
  }
  void TearDown() override {
    QvSetSetting("TMPDIR", "");
    QvSetSetting("QV_RPC_TEST_MODE", "");
    QvSetSetting("QV_RPC_TEST_REPORT", "");
    QvSetSetting("QV_RPC_START_TIMEOUT", "");
    QvSystemRootTest::TearDown();
  }
  void Register(const std::u16string& value) {
    // A GUID in braces takes 38 characters, plus the terminator.
    OLECHAR text[39];
    StringFromGUID2(CLSID_RpcTestServer, text, 39);
    const std::u16string key = u"CLSID\\" + std::u16string(text) + u"\\LocalServer32";
    // The registry counts bytes and includes the terminator: a 4-character value is 10 bytes.
    // Registering again replaces the value, which the tests that loop over commands rely on.
    const DWORD bytes = static_cast<DWORD>((value.size() + 1) * sizeof(WCHAR));
    ASSERT_EQ(RegSetKeyValueW(HKEY_CLASSES_ROOT, key.c_str(), nullptr, REG_SZ, value.c_str(), bytes),
              ERROR_SUCCESS);
  }
  // Asks for ITestObject directly, not a class factory: the server's class object is itself the
  // test object.
  HRESULT Activate(ITestObject** object) {
    return CoGetClassObject(CLSID_RpcTestServer, CLSCTX_LOCAL_SERVER, nullptr, IID_ITestObject,
                            reinterpret_cast<void**>(object));
  }
  // Rendezvous folders still there.
  int LeftOver() const {
    int n = 0;
    // Counts only names that begin with "qvrpc-"; a folder that cannot be opened counts as none.
    if (DIR* d = opendir(tmp_.c_str())) {
      while (dirent* e = readdir(d)) n += std::string(e->d_name).rfind("qvrpc-", 0) == 0;
      closedir(d);
    }
    return n;
  }
  std::string Report() const { return Slurp(Root() + "/report"); }

  std::string tmp_;
};

// Waits for a process that is not our child to end.
bool Ends(DWORD pid, DWORD ms) {
  HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, pid);
  if (process == nullptr) return true;  // already gone
  // A process still running after ms gives a timeout, hence false.
  const DWORD wait = WaitForSingleObject(process, ms);
  CloseHandle(process);
  return wait == WAIT_OBJECT_0;
}

TEST_F(Activation, TheProgramStartsServesAndEndsWhenItsClientGoes) {
  Register(kServerPath);
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  // The client is a process of its own, so that it can go.
  const pid_t client = fork();
  if (client == 0) {
    ITestObject* object = nullptr;
    DWORD pid = 0, server = 0, uid = 0;
    // server stays 0 unless every step works, so one number tells the parent about success. The
    // server must also see this client's own pid as its caller.
    if (Activate(&object) == S_OK && object->CallingPeer(&pid, &uid) == S_OK && pid == DWORD(getpid()) &&
        object->ProcessId(&server) == S_OK) {
      LONG depth = 0;
      auto* local = new qvrpc_test::TestObject;
      // Passes a client object to the server, so this step covers references in the other
      // direction too.
      if (object->Nest(local, 4, &depth) != S_OK || depth != 4) server = 0;
    }
    if (write(pipeFds[1], &server, sizeof(server)) < 0) _exit(2);
    // Leaves without releasing the proxy, so the server has to notice the loss of its client by
    // itself. _exit also keeps the child from running the test framework's exit code.
    _exit(0);
  }
  // With the parent's write end closed, the read below gets end of file if the client dies early,
  // instead of waiting forever.
  close(pipeFds[1]);
  DWORD server = 0;
  ASSERT_EQ(read(pipeFds[0], &server, sizeof(server)), static_cast<ssize_t>(sizeof(server)));
  close(pipeFds[0]);
  int status = 0;
  ASSERT_EQ(waitpid(client, &status, 0), client);
  ASSERT_NE(server, 0u) << "the server did not serve";
  EXPECT_NE(server, static_cast<DWORD>(client));
  // The server was started by the client, not by this process, so waitpid cannot be used on it.
  EXPECT_TRUE(Ends(server, 5000));
  EXPECT_EQ(LeftOver(), 0);
}

TEST_F(Activation, EveryRequestStartsANewProcessAndPeerDeathIsAnsweredAtOnce) {
  // Quotes around the bare path are accepted; quotes followed by arguments are refused in a later
  // test.
  Register(u"\"" + std::u16string(kServerPath) + u"\"");
  ITestObject* first = nullptr;
  ITestObject* second = nullptr;
  ASSERT_EQ(Activate(&first), S_OK);
  ASSERT_EQ(Activate(&second), S_OK);
  DWORD a = 0, b = 0;
  ASSERT_EQ(first->ProcessId(&a), S_OK);
  ASSERT_EQ(second->ProcessId(&b), S_OK);
  EXPECT_NE(a, b);
  EXPECT_EQ(LeftOver(), 0);

  // The blocking call needs a thread of its own so that this one can kill the server; the pause
  // gives the call time to get there.
  auto blocked = std::async(std::launch::async, [&] { return first->Block(); });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(kill(static_cast<pid_t>(a), SIGKILL), 0);
  ASSERT_EQ(blocked.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_EQ(blocked.get(), RPC_E_DISCONNECTED);
  // A call made after the loss fails in the same way as the one that was waiting. The second proxy
  // has its own server process and stays connected.
  EXPECT_EQ(first->ProcessId(&a), RPC_E_DISCONNECTED);
  EXPECT_EQ(QvRpcIsConnected(first), RPC_E_DISCONNECTED);
  EXPECT_EQ(QvRpcIsConnected(second), S_OK);
  first->Release();
  second->Release();
}

// Both results matter: the report shows that a connection was turned away, and S_OK shows that
// this did not end the wait for the started program.
TEST_F(Activation, AnotherProcessOfTheUserIsNotServed) {
  Register(kServerPath);
  QvSetSetting("QV_RPC_TEST_MODE", "impostor");
  ITestObject* object = nullptr;
  ASSERT_EQ(Activate(&object), S_OK);  // the started program itself is served afterwards
  EXPECT_EQ(Report(), "refused");
  object->Release();
}

TEST_F(Activation, AChildTurnedAnotherUserIsNotServed) {
  // Only root can switch a process to another user.
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  Register(kServerPath);
  QvSetSetting("QV_RPC_TEST_MODE", "setuid");
  // Bounds the wait, since here no acceptable connection follows the refused one.
  QvSetSetting("QV_RPC_START_TIMEOUT", "3000");
  ITestObject* object = nullptr;
  EXPECT_EQ(Activate(&object), CO_E_SERVER_EXEC_FAILURE);
  EXPECT_EQ(object, nullptr);
  EXPECT_EQ(Report(), "refused");
  EXPECT_EQ(LeftOver(), 0);
}

TEST_F(Activation, AProgramThatEndsOrNeverConnectsFails) {
  Register(kServerPath);
  for (const char* mode : {"exit", "hang"}) {
    SCOPED_TRACE(mode);
    QvSetSetting("QV_RPC_TEST_MODE", mode);
    QvSetSetting("QV_RPC_START_TIMEOUT", "500");
    const auto start = std::chrono::steady_clock::now();
    ITestObject* object = nullptr;
    EXPECT_EQ(Activate(&object), CO_E_SERVER_EXEC_FAILURE);
    // The limit is well above the 500 ms timeout, to allow for a slow machine while still catching
    // a wait that ignores the setting.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
    EXPECT_EQ(LeftOver(), 0);
  }
}

TEST_F(Activation, OnlyAnAbsoluteProgramInTheRootWithoutArgumentsIsStarted) {
  // A link inside the root that leads out of it.
  const std::string link = RealPath(u"C:\\Windows\\System32\\outside.exe");
  ASSERT_EQ(symlink(QV_RPC_TEST_SERVER, link.c_str()), 0);
  // In order: a bare name, a relative path, a path without a drive, arguments after an unquoted
  // and a quoted path, a network path, and the link made above.
  const std::u16string refused[] = {
      u"qvrpctest.EXE",
      u"spool\\drivers\\W32X86\\3\\qvrpctest.EXE",
      u"\\Windows\\System32\\spool\\drivers\\W32X86\\3\\qvrpctest.EXE",
      std::u16string(kServerPath) + u" -Embedding",
      u"\"" + std::u16string(kServerPath) + u"\" -Embedding",
      u"\\\\server\\share\\qvrpctest.EXE",
      u"C:\\Windows\\System32\\outside.exe",
  };
  for (const std::u16string& value : refused) {
    SCOPED_TRACE(std::string(value.begin(), value.end()));
    Register(value);
    ITestObject* object = nullptr;
    EXPECT_EQ(Activate(&object), CO_E_BAD_PATH);
    EXPECT_EQ(object, nullptr);
  }
  // This path has an acceptable form but no file behind it, so the error is a failed start and not
  // a bad path.
  Register(u"C:\\Windows\\System32\\missing.exe");
  ITestObject* object = nullptr;
  EXPECT_EQ(Activate(&object), CO_E_SERVER_EXEC_FAILURE);
}

// The first activation must come before Register, while the class has no entry at all.
TEST_F(Activation, AClassWithoutALocalServerIsNotRegistered) {
  ITestObject* object = nullptr;
  EXPECT_EQ(Activate(&object), REGDB_E_CLASSNOTREG);
  // In-process contexts never start a program.
  Register(kServerPath);
  EXPECT_EQ(CoGetClassObject(CLSID_RpcTestServer, CLSCTX_INPROC_SERVER, nullptr, IID_ITestObject,
                             reinterpret_cast<void**>(&object)),
            REGDB_E_CLASSNOTREG);
}

TEST(ClassRegistration, OutsideAStartedProgramTheClassServesThisProcess) {
  qvrpc_test::RegisterTestInterface();
  auto* object = new qvrpc_test::TestObject;
  DWORD cookie = 0;
  ASSERT_EQ(CoRegisterClassObject(CLSID_RpcTestServer, object, CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, &cookie),
            S_OK);
  DWORD again = 0;
  // A second registration of the same class is refused while the first one stands.
  EXPECT_EQ(CoRegisterClassObject(CLSID_RpcTestServer, object, CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, &again),
            CO_E_OBJISREG);
  ITestObject* found = nullptr;
  ASSERT_EQ(CoGetClassObject(CLSID_RpcTestServer, CLSCTX_LOCAL_SERVER, nullptr, IID_ITestObject,
                             reinterpret_cast<void**>(&found)),
            S_OK);
  // The very same pointer comes back, so no proxy stands between caller and object within one
  // process.
  EXPECT_EQ(found, static_cast<ITestObject*>(object));
  found->Release();
  EXPECT_EQ(CoRevokeClassObject(cookie), S_OK);
  EXPECT_EQ(CoRevokeClassObject(cookie), CO_E_OBJNOTREG);
  // Only the creator's reference is left, so registration, lookup and the refused second attempt
  // have all given theirs back.
  EXPECT_EQ(object->refs(), 1u);
  object->Release();
}

// The started program's side checks its starter too: a socket of a process
// that is not its parent is not served.
TEST_F(Activation, AStartedProgramServesOnlyItsParent) {
  const std::string path = tmp_ + "/s";
  const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  // The backlog lets a connection complete before accept is called, so this one thread can
  // register first and accept afterwards.
  ASSERT_EQ(listen(listener, 1), 0);
  // With this setting, CoRegisterClassObject acts as it would in a started program and connects to
  // the given socket.
  QvSetSetting("QV_RPC_SOCKET", path);
  auto* object = new qvrpc_test::TestObject;
  DWORD cookie = 0;
  // This process listens: it is no parent of itself.
  EXPECT_EQ(CoRegisterClassObject(CLSID_RpcTestServer, object, CLSCTX_LOCAL_SERVER, REGCLS_SINGLEUSE, &cookie),
            CO_E_SERVER_EXEC_FAILURE);
  EXPECT_EQ(cookie, 0u);
  EXPECT_EQ(object->refs(), 1u);  // nothing registered
  const int accepted = accept(listener, nullptr, nullptr);
  ASSERT_GE(accepted, 0);
  pollfd p{accepted, POLLIN, 0};
  // Waiting here with a limit keeps the recv below from blocking forever if the other end stays
  // open and silent.
  ASSERT_EQ(poll(&p, 1, 5000), 1);
  char byte;
  // A result of 0 is end of stream: the peer closed without sending a byte.
  EXPECT_EQ(recv(accepted, &byte, 1, 0), 0);  // closed without a word
  close(accepted);
  close(listener);
  object->Release();
  // TearDown does not empty this setting, and a leftover value would make later registrations in
  // this process try to connect.
  QvSetSetting("QV_RPC_SOCKET", "");
}

}  // namespace
