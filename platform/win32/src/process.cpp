// Programs started with posix_spawn, the sessions of the terminal services
// and the console user's token.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "internal.h"
#include "win32/files.h"
#include "win32/kobject.h"
#include "win32/modules.h"
#include "win32/process.h"
#include "win32/settings.h"
#include "win32/strings.h"
#include "win32/system.h"

// Starts Linux programs behind the Windows process calls and answers questions about sessions from
// settings. StartProgram resolves the program, builds arguments and environment, spawns, and puts
// one shared Child behind a process and a thread handle. Waits, exit codes and termination go
// through Child::Poll, which must run under QvWaitLock(); the map from process id to Child has its
// own lock, g_childrenLock. WTSQueryUserToken makes a token that CreateProcessAsUserW turns into
// the child's identity and session.
extern char** environ;

// A spawned program inherits the caller's blocked and ignored signals, so a signal blocked in this
// thread would stay blocked in the child. Both are reset here. The caller owns the attributes and
// must destroy them after the spawn.
void qv::InitChildSpawnAttributes(posix_spawnattr_t* attributes) {
  posix_spawnattr_init(attributes);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(attributes, &none);
  posix_spawnattr_setsigdefault(attributes, &all);
  posix_spawnattr_setflags(attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
}

namespace {

// Stands for "no session": SessionSetting returns it for a negative setting, and WTSQueryUserToken
// gives no token for it.
constexpr DWORD kNoSession = 0xFFFFFFFFu;
// The exit code reported for a child that a signal ended without TerminateProcess having been
// called on it.
constexpr DWORD kEndedBySignal = 0xC000013Au;

// A started program, shared by its process and thread handles. The one that
// goes last reaps it, or leaves a thread to reap it when it still runs.
struct Child {
  pid_t pid = 0;
  DWORD session = 0;
  // Set once waitpid has collected the child. From then on the pid may belong to another process,
  // so it must not be waited for or signalled again.
  bool ended = false;
  DWORD exitCode = STILL_ACTIVE;
  DWORD terminateCode = 0;
  bool terminated = false;

  // Under QvWaitLock().
  bool Poll() {
    // Asks without blocking whether the child has ended, and keeps the answer. The first success
    // reaps the child, so later calls must answer from the stored fields.
    if (ended) return true;
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) != pid) return false;
    ended = true;
    // A normal exit keeps its own status, even if TerminateProcess was called just too late. Linux
    // passes on only the low 8 bits, so exit(257) is seen as 1. For a signal, the code given to
    // TerminateProcess is used if there was one.
    if (WIFEXITED(status))
      exitCode = static_cast<DWORD>(WEXITSTATUS(status));
    else
      exitCode = terminated ? terminateCode : kEndedBySignal;
    return true;
  }
  // Without this wait, a child that outlives its handles would remain a zombie after it ends. The
  // pid is copied because the thread runs on after this object is gone.
  ~Child() {
    if (!ended) {
      const pid_t p = pid;
      std::thread([p] { waitpid(p, nullptr, 0); }).detach();
    }
  }
};

// Its end is found by asking waitpid, so it offers a poll interval. Signaled() calls Poll(), so it
// has to be called with QvWaitLock() held.
class ChildObject : public QvKernelObject {
 public:
  explicit ChildObject(std::shared_ptr<Child> child) : child(std::move(child)) {}
  bool Waitable() const override { return true; }
  bool Signaled() override { return child->Poll(); }
  DWORD PollMilliseconds() const override { return 5; }
  const std::shared_ptr<Child> child;
};
// A type apart from ThreadObject, so that calls which look up a ProcessObject do not take the
// thread handle for a process handle.
class ProcessObject final : public ChildObject {
  using ChildObject::ChildObject;
};
class ThreadObject final : public ChildObject {
  using ChildObject::ChildObject;
};

// A process opened by its id: its pidfd is readable once it has ended.
class OpenedProcess final : public QvKernelObject {
 public:
  explicit OpenedProcess(int pidfd) : pidfd(pidfd) {}
  ~OpenedProcess() override { close(pidfd); }
  bool Waitable() const override { return true; }
  bool Signaled() override {
    pollfd p{pidfd, POLLIN, 0};
    // A timeout of 0 only asks for the present state and does not block.
    return poll(&p, 1, 0) == 1;
  }
  DWORD PollMilliseconds() const override { return 5; }
  const int pidfd;
};

// The children by process id, for ProcessIdToSessionId.
std::mutex g_childrenLock;
// Holds weak pointers, so the map does not keep a Child alive after its handles are closed. The
// map is never deleted and thus stays valid while static objects are destroyed. Use it only with
// g_childrenLock held.
std::map<DWORD, std::weak_ptr<Child>>& Children() {
  static auto* children = new std::map<DWORD, std::weak_ptr<Child>>;
  return *children;
}

// A token of WTSQueryUserToken: the console user and the session.
class SessionToken final : public QvKernelObject {
 public:
  SessionToken(std::u16string user, DWORD session, bool admin) : user(std::move(user)), session(session), admin(admin) {}
  const std::u16string user;
  const DWORD session;
  const bool admin;
};

// A negative setting, such as -1, means that there is no session. A missing one gives the
// fallback.
DWORD SessionSetting(const char* name, DWORD fallback) {
  const long long v = QvGetSettingInt(name, static_cast<long long>(fallback));
  return v < 0 ? kNoSession : static_cast<DWORD>(v);
}

// Without the setting, the user of this process counts as the console user.
std::u16string ConsoleUser() {
  const std::string user = QvGetSetting("QV_CONSOLE_USER");
  return user.empty() ? QvUserName() : QvUtf8ToUtf16(user);
}

// Tests only for a regular file. A missing execute permission shows up later as EACCES from
// posix_spawn and becomes ERROR_ACCESS_DENIED.
bool IsRunnable(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The dot must come after the last separator: "C:\v1.2\tool" has no extension, "C:\v1.2\tool.exe"
// has one.
bool HasExtension(const std::u16string& name) {
  const size_t slash = name.find_last_of(u"\\/");
  const size_t dot = name.rfind(u'.');
  return dot != std::u16string::npos && (slash == std::u16string::npos || dot > slash);
}

// The real path of the program a bare name or path names; "" when none.
std::string FindProgram(const std::u16string& name) {
  std::vector<std::u16string> candidates;
  auto add = [&](const std::u16string& path) {
    candidates.push_back(path);
    // The name as given goes first, so "tool" is tried before "tool.exe" in each folder.
    if (!HasExtension(path)) candidates.push_back(path + u".exe");
  };
  if (name.find_first_of(u"\\/:") != std::u16string::npos) {
    add(name);
  } else {
    WCHAR folder[MAX_PATH];
    if (GetSystemDirectoryW(folder, MAX_PATH)) add(std::u16string(folder) + u"\\" + name);
    if (GetWindowsDirectoryW(folder, MAX_PATH)) add(std::u16string(folder) + u"\\" + name);
    WCHAR path[4096];
    const DWORD n = GetEnvironmentVariableW(u"PATH", path, 4096);
    // A count of 4096 or more means the list did not fit in the buffer; PATH is then left out of
    // the search.
    if (n > 0 && n < 4096) {
      std::u16string list(path, n);
      size_t start = 0;
      while (start <= list.size()) {
        size_t end = list.find(u';', start);
        if (end == std::u16string::npos) end = list.size();
        // Empty entries, as in "a;;b", are skipped. After the last entry, start becomes
        // list.size() + 1, which ends the loop.
        if (end > start) add(list.substr(start, end - start) + u"\\" + name);
        start = end + 1;
      }
    }
  }
  for (const auto& c : candidates) {
    std::string real = QvWindowsToLinuxPath(c);
    if (!real.empty() && IsRunnable(real)) return real;
  }
  return {};
}

// posix_spawn returns its error number instead of setting errno, so that result is passed in.
// Numbers without a case of their own count as a bad program file.
DWORD ErrorFromSpawn(int error) {
  switch (error) {
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case EACCES:
    case EPERM: return ERROR_ACCESS_DENIED;
    case ENOEXEC: return ERROR_BAD_EXE_FORMAT;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    default: return ERROR_BAD_EXE_FORMAT;
  }
}

// The environment of the child: this process's, with the token's identity.
std::vector<std::string> ChildEnvironment(const SessionToken* token) {
  std::vector<std::string> env;
  const char* const replaced[] = {"QV_USER=", "QV_SESSION=", "QV_ADMIN="};
  for (char** e = environ; e && *e; ++e) {
    const std::string entry(*e);
    bool drop = false;
    // With a token, the inherited identity entries are removed so that each name appears once,
    // with the new value. The "=" in the prefixes keeps a variable such as QV_USERS from matching.
    if (token)
      for (const char* r : replaced) drop = drop || entry.rfind(r, 0) == 0;
    if (!drop) env.push_back(entry);
  }
  if (token) {
    env.push_back("QV_USER=" + QvUtf16ToUtf8(token->user));
    env.push_back("QV_SESSION=" + std::to_string(token->session));
    env.push_back(std::string("QV_ADMIN=") + (token->admin ? "1" : "0"));
  }
  return env;
}

// Checks everything that can be checked before the spawn, so most mistakes give a precise error
// and start nothing. A caller's own environment block is not supported and is refused. The caller
// gets two handles and has to close both.
BOOL StartProgram(const SessionToken* token, LPCWSTR applicationName, LPWSTR commandLine, LPVOID environment,
                  LPCWSTR currentDirectory, LPPROCESS_INFORMATION info) {
  if (!info || environment) return qv::Fail(ERROR_INVALID_PARAMETER, FALSE);
  std::u16string line;
  if (commandLine) {
    line = commandLine;
  } else if (applicationName) {
    // The quotes keep a path with blanks, such as C:\Program Files\a.exe, as one argument when
    // there is no command line.
    line.append(1, u'"').append(applicationName).append(1, u'"');
  }
  std::vector<std::u16string> args = QvSplitCommandLine(line.c_str());
  // A line that is empty or begins with a blank gives an empty first argument. That is accepted
  // only when applicationName names the program.
  if (args.empty() || (!applicationName && args[0].empty())) return qv::Fail(ERROR_INVALID_PARAMETER, FALSE);
  std::string program;
  if (applicationName) {
    // An explicit application name is used as it is: no search and no added ".exe". The first
    // argument still comes from the command line and may differ from it.
    program = QvWindowsToLinuxPath(std::u16string(applicationName));
    if (program.empty() || !IsRunnable(program)) return qv::Fail(ERROR_FILE_NOT_FOUND, FALSE);
  } else {
    program = FindProgram(args[0]);
    if (program.empty()) return qv::Fail(ERROR_FILE_NOT_FOUND, FALSE);
  }
  std::string directory;
  if (currentDirectory) {
    directory = QvWindowsToLinuxPath(std::u16string(currentDirectory));
    struct stat st;
    if (directory.empty() || stat(directory.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
      return qv::Fail(ERROR_DIRECTORY, FALSE);
  }

  std::vector<std::string> argStrings, envStrings = ChildEnvironment(token);
  for (const auto& a : args) argStrings.push_back(QvUtf16ToUtf8(a));
  std::vector<char*> argv, envp;
  // argv and envp point into the strings' own buffers. Both string lists must be complete before
  // this and stay unchanged until the spawn, because a growing vector moves its strings and would
  // leave the pointers dangling.
  for (auto& a : argStrings) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : envStrings) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The change of directory takes place in the child, so this process and its other threads keep
  // theirs.
  if (!directory.empty()) posix_spawn_file_actions_addchdir_np(&actions, directory.c_str());
  posix_spawnattr_t attributes;
  qv::InitChildSpawnAttributes(&attributes);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), envp.data());
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return qv::Fail(ErrorFromSpawn(rc), FALSE);

  auto child = std::make_shared<Child>();
  child->pid = pid;
  // A child started without a token belongs to this process's session, 1 by default.
  child->session = token ? token->session : SessionSetting("QV_SESSION", 1);
  {
    std::lock_guard<std::mutex> guard(g_childrenLock);
    // Entries whose Child is gone are dropped at each start, which keeps the map from growing with
    // every program ever run. The assignment below replaces an old entry if the system has reused
    // its pid.
    for (auto it = Children().begin(); it != Children().end();)
      it = it->second.expired() ? Children().erase(it) : std::next(it);
    Children()[static_cast<DWORD>(pid)] = child;
  }
  // Both handles share one Child, so closing one of them leaves the exit state available through
  // the other.
  info->hProcess = QvInsertHandle(std::make_shared<ProcessObject>(child));
  info->hThread = QvInsertHandle(std::make_shared<ThreadObject>(child));
  info->dwProcessId = static_cast<DWORD>(pid);
  // On Linux the main thread's id equals the process id.
  info->dwThreadId = static_cast<DWORD>(pid);
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

// The constructor of the global object registers the functions during static initialisation. The
// tables are static so that they outlive the constructor, and a null entry ends each.
struct RegisterModules {
  RegisterModules() {
    static const QvBuiltinExport kernel32[] = {
        {"WTSGetActiveConsoleSessionId", reinterpret_cast<FARPROC>(&WTSGetActiveConsoleSessionId)},
        {"ProcessIdToSessionId", reinterpret_cast<FARPROC>(&ProcessIdToSessionId)},
        {nullptr, nullptr}};
    static const QvBuiltinExport wtsapi32[] = {
        {"WTSQueryUserToken", reinterpret_cast<FARPROC>(&WTSQueryUserToken)}, {nullptr, nullptr}};
    QvRegisterBuiltinModule("kernel32.dll", kernel32);
    QvRegisterBuiltinModule("wtsapi32.dll", wtsapi32);
  }
} g_registerModules;

}  // namespace

// Writes an argument so that QvSplitCommandLine reads it back unchanged in any place after the
// program's name. Quotes are always added, so an empty argument survives as "".
std::u16string QvQuoteArgument(const std::u16string& argument) {
  std::u16string out = u"\"";
  size_t backslashes = 0;
  for (char16_t c : argument) {
    if (c == u'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes matter only before a quote: each is doubled and one more escapes the quote. One
    // backslash and a quote thus become three backslashes and a quote; before other characters
    // they are copied as they are.
    if (c == u'"') backslashes = backslashes * 2 + 1;
    out.append(backslashes, u'\\');
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, u'\\');
  out += u'"';
  return out;
}

// A non-null line always gives at least one argument, the program's name, which may be empty. The
// name has rules of its own, because the backslashes in a path like "C:\dir\" must not escape the
// quote.
std::vector<std::u16string> QvSplitCommandLine(LPCWSTR commandLine) {
  std::vector<std::u16string> args;
  if (!commandLine) return args;
  const WCHAR* p = commandLine;
  // The program's name: quotes group, nothing escapes.
  std::u16string first;
  bool quoted = false;
  for (; *p && (quoted || (*p != u' ' && *p != u'\t')); ++p) {
    if (*p == u'"')
      quoted = !quoted;
    else
      first += *p;
  }
  args.push_back(first);
  for (;;) {
    while (*p == u' ' || *p == u'\t') ++p;
    if (!*p) break;
    std::u16string arg;
    bool inQuote = false;
    for (;;) {
      // Each pass takes a run of backslashes and the character after it. `copy` turns false when
      // that character is a quote that only opens or closes a quoted stretch.
      bool copy = true;
      size_t slashes = 0;
      while (*p == u'\\') {
        ++p;
        ++slashes;
      }
      if (*p == u'"') {
        // An even run leaves the quote its grouping role, an odd one makes it literal; either way
        // half the backslashes remain. So a\\"b c" is read as the single argument a\b c.
        if (slashes % 2 == 0) {
          if (inQuote && p[1] == u'"') {
            ++p;  // "" inside quotes: a literal quote
          } else {
            copy = false;
            inQuote = !inQuote;
          }
        }
        slashes /= 2;
      }
      // Added before the test for the end, so that backslashes at the end of the line or before a
      // blank are kept.
      arg.append(slashes, u'\\');
      if (!*p || (!inQuote && (*p == u' ' || *p == u'\t'))) break;
      if (copy) arg += *p;
      ++p;
    }
    args.push_back(std::move(arg));
  }
  return args;
}

extern "C" {

BOOL WINAPI CreateProcessW(LPCWSTR applicationName, LPWSTR commandLine, LPSECURITY_ATTRIBUTES, LPSECURITY_ATTRIBUTES,
                           BOOL, DWORD, LPVOID environment, LPCWSTR currentDirectory, LPSTARTUPINFOW,
                           LPPROCESS_INFORMATION processInformation) {
  return StartProgram(nullptr, applicationName, commandLine, environment, currentDirectory, processInformation);
}

// The token sets the child's QV_USER, QV_SESSION and QV_ADMIN and its recorded session. The Linux
// account is not switched. The handle is checked before the privilege, so a bad handle gives
// ERROR_INVALID_HANDLE for every caller.
BOOL WINAPI CreateProcessAsUserW(HANDLE token, LPCWSTR applicationName, LPWSTR commandLine, LPSECURITY_ATTRIBUTES,
                                 LPSECURITY_ATTRIBUTES, BOOL, DWORD, LPVOID environment, LPCWSTR currentDirectory,
                                 LPSTARTUPINFOW, LPPROCESS_INFORMATION processInformation) {
  std::shared_ptr<SessionToken> t = QvLookupHandleAs<SessionToken>(token);
  if (!t) return qv::Fail(ERROR_INVALID_HANDLE, FALSE);
  if (!QvActingAsSystem()) return qv::Fail(ERROR_PRIVILEGE_NOT_HELD, FALSE);
  return StartProgram(t.get(), applicationName, commandLine, environment, currentDirectory, processInformation);
}

BOOL WINAPI GetExitCodeProcess(HANDLE process, LPDWORD exitCode) {
  std::shared_ptr<ProcessObject> p = QvLookupHandleAs<ProcessObject>(process);
  if (!p || !exitCode) return qv::Fail(ERROR_INVALID_HANDLE, FALSE);
  // Poll may reap the child and write its exit code, so it needs the same lock as the waits.
  std::lock_guard<std::mutex> guard(QvWaitLock());
  *exitCode = p->child->Poll() ? p->child->exitCode : STILL_ACTIVE;
  return TRUE;
}

// Does not wait: for a valid process handle it reports at once that the program is ready, whatever
// the timeout.
DWORD WINAPI WaitForInputIdle(HANDLE process, DWORD) {
  if (!QvLookupHandleAs<ProcessObject>(process)) return qv::Fail(ERROR_INVALID_HANDLE, WAIT_FAILED);
  return 0;
}

BOOL WINAPI TerminateProcess(HANDLE process, UINT exitCode) {
  std::shared_ptr<ProcessObject> p = QvLookupHandleAs<ProcessObject>(process);
  if (!p) return qv::Fail(ERROR_INVALID_HANDLE, FALSE);
  {
    std::lock_guard<std::mutex> guard(QvWaitLock());
    // Besides giving the error, this check protects other processes: once the child is reaped its
    // pid can be reused, and the kill below would hit a stranger. The lock keeps another thread
    // from reaping it in between.
    if (p->child->Poll()) return qv::Fail(ERROR_ACCESS_DENIED, FALSE);  // it has ended
    // Recorded before the signal and under the lock, so whoever sees the child end also finds the
    // caller's exit code.
    p->child->terminated = true;
    p->child->terminateCode = exitCode;
    kill(p->child->pid, SIGKILL);
  }
  // Sent after the lock is released, so that woken waiters can take it.
  QvNotifyWaiters();
  return TRUE;
}

// Gives handles for waiting only: access other than SYNCHRONIZE is refused, and so is asking for
// none. The process need not be a child of this one.
HANDLE WINAPI OpenProcess(DWORD desiredAccess, BOOL, DWORD processId) {
  if ((desiredAccess & ~static_cast<DWORD>(SYNCHRONIZE)) != 0 || desiredAccess == 0)
    return qv::Fail(ERROR_ACCESS_DENIED, static_cast<HANDLE>(nullptr));
  // A larger id would turn negative as a pid_t.
  if (processId == 0 || processId > static_cast<DWORD>(INT32_MAX))
    return qv::Fail(ERROR_INVALID_PARAMETER, static_cast<HANDLE>(nullptr));
  const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, static_cast<pid_t>(processId), 0));
  // ESRCH means there is no such process, which Windows reports as an invalid parameter. Other
  // failures are reported as denied access.
  if (pidfd < 0) return qv::Fail(errno == ESRCH ? ERROR_INVALID_PARAMETER : ERROR_ACCESS_DENIED, static_cast<HANDLE>(nullptr));
  fcntl(pidfd, F_SETFD, FD_CLOEXEC);
  return QvInsertHandle(std::make_shared<OpenedProcess>(pidfd));
}

// Still works after the child has ended, because the id is kept in Child.
DWORD WINAPI GetProcessId(HANDLE process) {
  if (process == GetCurrentProcess()) return GetCurrentProcessId();
  std::shared_ptr<ProcessObject> p = QvLookupHandleAs<ProcessObject>(process);
  return p ? static_cast<DWORD>(p->child->pid) : qv::Fail<DWORD>(ERROR_INVALID_HANDLE, 0);
}

// Knows this process and the children it started whose handles are still open; other ids fail with
// ERROR_INVALID_PARAMETER. The local strong pointer may turn out to be the last one, in which case
// ~Child runs with g_childrenLock held, so that destructor must not take this lock.
BOOL WINAPI ProcessIdToSessionId(DWORD processId, DWORD* sessionId) {
  if (!sessionId) return qv::Fail(ERROR_INVALID_PARAMETER, FALSE);
  if (processId == GetCurrentProcessId()) {
    *sessionId = SessionSetting("QV_SESSION", 1);
    return TRUE;
  }
  std::lock_guard<std::mutex> guard(g_childrenLock);
  auto it = Children().find(processId);
  std::shared_ptr<Child> child = it == Children().end() ? nullptr : it->second.lock();
  if (!child) return qv::Fail(ERROR_INVALID_PARAMETER, FALSE);
  *sessionId = child->session;
  return TRUE;
}

DWORD WINAPI WTSGetActiveConsoleSessionId() { return SessionSetting("QV_CONSOLE_SESSION", 1); }

// Only the active console session has a token. The output is cleared before the remaining checks,
// so a caller that ignores the result does not go on with an old handle.
BOOL WINAPI WTSQueryUserToken(ULONG sessionId, PHANDLE token) {
  if (!token) return qv::Fail(ERROR_INVALID_PARAMETER, FALSE);
  *token = nullptr;
  if (!QvActingAsSystem()) return qv::Fail(ERROR_PRIVILEGE_NOT_HELD, FALSE);
  const DWORD console = WTSGetActiveConsoleSessionId();
  if (console == kNoSession || sessionId != console) return qv::Fail(ERROR_NO_TOKEN, FALSE);
  *token = QvInsertHandle(
      std::make_shared<SessionToken>(ConsoleUser(), console, QvGetSetting("QV_CONSOLE_ADMIN") == "1"));
  return TRUE;
}

}  // extern "C"
