// Programs started from a process, the sessions and the console user's token.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "testsupport/system_root.h"
#include "win32/windows.h"

namespace {

// Checks how command lines are split and quoted, how programs are started, awaited and ended, and
// which identity and session they receive. The fixture installs a recording program under the test
// root; Run starts it and waits, and Record then reads back what the child wrote about its
// arguments and settings. Settings choose the user, session and console before a start, while
// acting as the local system belongs to the calling thread and must be begun and ended around the
// calls that need it. Opened processes, thread tokens and ShellExecuteW are covered at the end.
TEST(CommandLines, SplitByTheRuntimesRules) {
  // Backslashes count only before a quote: each pair gives one, and an odd one left over makes the
  // quote a plain character. So a\\\"b becomes a\"b, while a\\"b c" becomes a\b c with the quote
  // opening a quoted part. A doubled quote inside quotes gives one quote, and an empty line still
  // gives one empty argument.
  const struct {
    const char16_t* line;
    std::vector<std::u16string> args;
  } cases[] = {
      {u"prog a b", {u"prog", u"a", u"b"}},
      {u"\"C:\\Program Files\\x.exe\" 1033 \"C:\\a b\\f.txt\"", {u"C:\\Program Files\\x.exe", u"1033", u"C:\\a b\\f.txt"}},
      {u"p\\\"q r\" s", {u"p\\q r", u"s"}},  // the program's name knows no escapes
      {u"p  \t a\\\\\\\"b", {u"p", u"a\\\"b"}},
      {u"p a\\\\\"b c\"", {u"p", u"a\\b c"}},
      {u"p \"a \"\" b\"", {u"p", u"a \" b"}},
      {u"p a\\b\\ \"\"", {u"p", u"a\\b\\", u""}},
      {u"p \"unclosed arg", {u"p", u"unclosed arg"}},
      {u"", {u""}},
  };
  for (const auto& c : cases) EXPECT_EQ(QvSplitCommandLine(c.line), c.args) << QvUtf16ToUtf8(c.line);
}

TEST(CommandLines, QuotedArgumentsComeBackWhole) {
  // The hard cases for quoting: blanks, a backslash that would end up before the closing quote,
  // quotes inside, and an empty argument that must not vanish.
  for (const std::u16string arg : {u"KR-7300ZE series", u"C:\\Users\\a b\\", u"x\" OPT 1 \"y", u"a\\\"b", u"", u"\\\\"}) {
    // The word after the argument shows that its quoting closes where it should; otherwise "next"
    // would be swallowed or split.
    const std::u16string line = u"prog " + QvQuoteArgument(arg) + u" next";
    EXPECT_EQ(QvSplitCommandLine(line.c_str()), (std::vector<std::u16string>{u"prog", arg, u"next"}))
        << QvUtf16ToUtf8(line);
  }
}

class Processes : public QvSystemRootTest {
 protected:
  // The base class goes first, as the paths below are resolved under the root it sets up.
  void SetUp() override {
    QvSystemRootTest::SetUp();
    record_ = RealPath(u"C:\\record.txt");
    QvSetSetting("QV_RECORD_FILE", record_.c_str());
    Install(u"C:\\Program Files\\Quendel\\qvduplexaid.EXE");
  }
  // Null removes a setting, so that a session or console chosen by one test does not carry over to
  // the next.
  void TearDown() override {
    for (const char* s : {"QV_RECORD_FILE", "QV_RECORD_EXIT", "QV_SESSION", "QV_CONSOLE_SESSION",
                          "QV_CONSOLE_USER", "QV_CONSOLE_ADMIN"})
      QvSetSetting(s, nullptr);
    QvSystemRootTest::TearDown();
  }
  // Puts a copy of the recording program at a Windows path, making the folders on the way. An
  // existing file is replaced, so a test may install over it.
  void Install(const std::u16string& windowsPath) {
    const std::string real = RealPath(windowsPath);
    std::filesystem::create_directories(std::filesystem::path(real).parent_path());
    std::filesystem::copy_file(QV_RECORD_PROGRAM, real, std::filesystem::copy_options::overwrite_existing);
  }
  // Starts a program and waits for its end; its exit code.
  DWORD Run(LPCWSTR app, std::u16string line, HANDLE token = nullptr) {
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESHOWWINDOW;
    si.wShowWindow = SW_SHOWNORMAL;
    PROCESS_INFORMATION pi{};
    const BOOL ok = token ? CreateProcessAsUserW(token, app, line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                                 nullptr, &si, &pi)
                          : CreateProcessW(app, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi);
    if (!ok) return 1000000 + GetLastError();
    EXPECT_EQ(WaitForSingleObject(pi.hProcess, 10000), static_cast<DWORD>(WAIT_OBJECT_0));
    // Once the process has ended its thread has too, so a wait of zero must succeed at once.
    EXPECT_EQ(WaitForSingleObject(pi.hThread, 0), static_cast<DWORD>(WAIT_OBJECT_0));
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeProcess(pi.hProcess, &code));
    EXPECT_EQ(GetProcessId(pi.hProcess), pi.dwProcessId);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return code;
  }
  // The last record, key by key.
  std::map<std::string, std::string> Record() {
    std::ifstream in(record_);
    std::map<std::string, std::string> last, current;
    for (std::string l; std::getline(in, l);) {
      if (l == "end") {
        last = current;
        current.clear();
      } else if (size_t eq = l.find('='); eq != std::string::npos) {
        // The split is at the first equals sign, so a value may contain more of them.
        current[l.substr(0, eq)] = l.substr(eq + 1);
      }
    }
    return last;
  }
  std::string record_;
};

TEST_F(Processes, AProgramGetsItsArgumentsAndTheProcesssIdentity) {
  QvSetSetting("QV_ADMIN", "0");
  QvSetSetting("QV_USER", "bob");
  // Acting as the local system is the thread's, not the child's.
  QvBeginActingAsSystem();
  const DWORD code =
      Run(u"C:\\Program Files\\Quendel\\qvduplexaid.EXE", u"qvduplexaid 1033 \"C:\\My Files\\job 1.txt\"");
  QvEndActingAsSystem();
  ASSERT_EQ(code, 0u);
  auto r = Record();
  // The count includes the program's name.
  EXPECT_EQ(r["argc"], "3");
  EXPECT_EQ(r["arg1"], "1033");
  EXPECT_EQ(r["arg2"], "C:\\My Files\\job 1.txt");
  EXPECT_EQ(r["QV_USER"], "bob");
  EXPECT_EQ(r["QV_ADMIN"], "0");

  // The exit code; a bare name found in the system folder with ".exe".
  Install(u"C:\\Windows\\System32\\recorder.exe");
  QvSetSetting("QV_RECORD_EXIT", "7");
  // With no application given, the program is taken from the first word of the line.
  EXPECT_EQ(Run(nullptr, u"recorder x"), 7u);
  EXPECT_EQ(Record()["arg1"], "x");

  // What cannot start.
  WriteRootFile(u"C:\\text.exe", "no program");
  const struct {
    LPCWSTR app;
    const char16_t* line;
    DWORD error;
  } refused[] = {
      {u"C:\\missing.exe", u"x", ERROR_FILE_NOT_FOUND},
      {nullptr, u"missing", ERROR_FILE_NOT_FOUND},
      {u"C:\\text.exe", u"x", ERROR_ACCESS_DENIED},
      {nullptr, u"", ERROR_INVALID_PARAMETER},
  };
  for (const auto& f : refused) EXPECT_EQ(Run(f.app, f.line), 1000000 + f.error) << QvUtf16ToUtf8(f.line);
}

TEST_F(Processes, TheConsoleUsersTokenStartsAProgramInItsSession) {
  // This process and the console are put in different sessions, so the child's session shows which
  // of the two it came from.
  QvSetSetting("QV_SESSION", "0");
  QvSetSetting("QV_CONSOLE_SESSION", "2");
  QvSetSetting("QV_CONSOLE_USER", "alice");
  // 9 is neither session, so a call that left the variable alone would be noticed.
  DWORD session = 9;
  ASSERT_TRUE(ProcessIdToSessionId(GetCurrentProcessId(), &session));
  EXPECT_EQ(session, 0u);

  // The functions as a driver finds them, by name.
  HMODULE kernel32 = LoadLibraryW(u"Kernel32.dll");
  HMODULE wtsapi32 = LoadLibraryW(u"Wtsapi32.dll");
  ASSERT_NE(kernel32, nullptr);
  ASSERT_NE(wtsapi32, nullptr);
  // The pointer types must match the real signatures, as GetProcAddress gives an untyped address.
  auto console = reinterpret_cast<DWORD (*)()>(GetProcAddress(kernel32, "WTSGetActiveConsoleSessionId"));
  auto query = reinterpret_cast<BOOL (*)(ULONG, PHANDLE)>(GetProcAddress(wtsapi32, "WTSQueryUserToken"));
  ASSERT_NE(console, nullptr);
  ASSERT_NE(query, nullptr);
  EXPECT_EQ(console(), 2u);

  HANDLE token = nullptr;
  EXPECT_FALSE(query(2, &token));  // only the local system may ask
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PRIVILEGE_NOT_HELD));
  QvBeginActingAsSystem();
  // Session 1 is not the console's, so there is no token for it even for the local system.
  EXPECT_FALSE(query(1, &token));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_TOKEN));
  ASSERT_TRUE(query(2, &token));
  // The start has to happen before the acting ends, as using the token needs the same right as
  // getting it.
  EXPECT_EQ(Run(u"C:\\Program Files\\Quendel\\qvduplexaid.EXE", u"aid 1033", token), 0u);
  QvEndActingAsSystem();
  auto r = Record();
  // User, session and rights follow the token, not this process, which runs in session 0.
  EXPECT_EQ(r["QV_USER"], "alice");
  EXPECT_EQ(r["QV_SESSION"], "2");
  EXPECT_EQ(r["QV_ADMIN"], "0");
  EXPECT_EQ(r["arg1"], "1033");
  // Starting with a token needs the local system too; another handle is no token.
  EXPECT_EQ(Run(u"C:\\Program Files\\Quendel\\qvduplexaid.EXE", u"aid", token), 1000000u + ERROR_PRIVILEGE_NOT_HELD);
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  // The thread no longer acts as the system, yet the error is about the handle: its kind is
  // checked before the right.
  EXPECT_EQ(Run(u"C:\\Program Files\\Quendel\\qvduplexaid.EXE", u"aid", event), 1000000u + ERROR_INVALID_HANDLE);
  CloseHandle(event);
  CloseHandle(token);

  // No session at the console: no token.
  QvSetSetting("QV_CONSOLE_SESSION", "-1");
  EXPECT_EQ(console(), 0xFFFFFFFFu);
  QvBeginActingAsSystem();
  EXPECT_FALSE(query(0xFFFFFFFFu, &token));
  QvEndActingAsSystem();
  // Read after the acting has ended, so ending it must leave the last error untouched.
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_TOKEN));
  FreeLibrary(kernel32);
  FreeLibrary(wtsapi32);
}

TEST_F(Processes, AProgramCanBeEnded) {
  WriteRootFile(u"C:\\sleep.sh", "#!/bin/sh\nsleep 30\n");
  // The script needs the execute right, or the start would be refused like the text file's.
  std::filesystem::permissions(RealPath(u"C:\\sleep.sh"), std::filesystem::perms::owner_all);
  std::u16string line = u"sleep.sh";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  ASSERT_TRUE(CreateProcessW(u"C:\\sleep.sh", line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeProcess(pi.hProcess, &code));
  EXPECT_EQ(code, static_cast<DWORD>(STILL_ACTIVE));
  // A wait of zero only asks for the state, and the script is still sleeping.
  EXPECT_EQ(WaitForSingleObject(pi.hProcess, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  DWORD session = 9;
  EXPECT_TRUE(ProcessIdToSessionId(pi.dwProcessId, &session));  // the session it was started in
  // This test sets no session, so the child has the default one.
  EXPECT_EQ(session, 1u);
  EXPECT_FALSE(ProcessIdToSessionId(pi.dwProcessId + 100000, &session));
  EXPECT_TRUE(TerminateProcess(pi.hProcess, 42));
  EXPECT_EQ(WaitForSingleObject(pi.hProcess, 10000), static_cast<DWORD>(WAIT_OBJECT_0));
  EXPECT_TRUE(GetExitCodeProcess(pi.hProcess, &code));
  // The code given to TerminateProcess becomes the exit code.
  EXPECT_EQ(code, 42u);
  // A process that has ended cannot be ended again.
  EXPECT_FALSE(TerminateProcess(pi.hProcess, 1));
  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);
}

TEST(OpenedProcesses, AProcessOpenedByItsIdIsSignalledWhenItEnds) {
  // The pipe holds the child back until the parent writes, so the first wait is sure to find it
  // running.
  int go[2];
  ASSERT_EQ(pipe(go), 0);
  const pid_t child = fork();
  if (child == 0) {
    char byte;
    if (read(go[0], &byte, 1) < 0) _exit(1);
    // Leaving by _exit skips the exit handlers and buffered output copied from the test program.
    _exit(0);
  }
  close(go[0]);
  HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(child));
  ASSERT_NE(process, nullptr);
  EXPECT_EQ(WaitForSingleObject(process, 50), static_cast<DWORD>(WAIT_TIMEOUT));
  ASSERT_EQ(write(go[1], "x", 1), 1);
  // The child is not reaped until waitpid below, so the handle must be signalled by its end and
  // not by its id disappearing.
  EXPECT_EQ(WaitForSingleObject(process, 5000), static_cast<DWORD>(WAIT_OBJECT_0));
  EXPECT_EQ(WaitForSingleObject(process, 0), static_cast<DWORD>(WAIT_OBJECT_0));  // stays signalled
  EXPECT_TRUE(CloseHandle(process));
  close(go[1]);
  // Reaping releases the id; until then the system still knows the ended child by it.
  waitpid(child, nullptr, 0);

  // Gone and reaped; rights that cannot be given.
  SetLastError(0);
  EXPECT_EQ(OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(child)), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  // SYNCHRONIZE alone was granted above. One more right makes the call fail, even for the own
  // process.
  EXPECT_EQ(OpenProcess(SYNCHRONIZE | 0x0400, FALSE, GetCurrentProcessId()), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
}

TEST(ThreadTokens, AreRecordedPerThreadAndChangeNoIdentity) {
  // This test does not use the fixture, so it brings its own root.
  QvScopedSystemRoot root;
  HANDLE alice = QvCreateUserToken(u"Alice");
  // A null thread means the calling one.
  ASSERT_TRUE(SetThreadToken(nullptr, alice));
  EXPECT_EQ(QvThreadTokenUser(), u"Alice");
  WCHAR name[64];
  DWORD size = 64;
  ASSERT_TRUE(GetUserNameW(name, &size));
  // The token is only noted: the user's name stays what it was.
  EXPECT_EQ(std::u16string(name), u"User");
  // A new thread starts without a token, whatever its creator has set.
  std::thread([] { EXPECT_EQ(QvThreadTokenUser(), u""); }).join();
  HANDLE self = GetCurrentThread();
  // A null token takes the recorded one away again.
  EXPECT_TRUE(SetThreadToken(&self, nullptr));
  EXPECT_EQ(QvThreadTokenUser(), u"");
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  EXPECT_FALSE(SetThreadToken(nullptr, event));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  CloseHandle(event);
  CloseHandle(alice);
}

}  // namespace

namespace {

// ShellExecuteW starts a program by its full path with the parameters and
// folder given, opens nothing else, and records every call.
TEST_F(Processes, ShellExecuteStartsProgramsOnly) {
  Install(u"C:\\Windows\\System32\\qvtool.EXE");
  WriteRootFile(u"C:\\Docs\\readme.htm", "<html></html>");
  // Earlier calls are dropped so that the count of six below holds.
  QvShellExecuteClearCalls();
  const INT_PTR started = reinterpret_cast<INT_PTR>(ShellExecuteW(
      nullptr, u"open", u"C:\\Windows\\System32\\qvtool.EXE", u"OPT 7 \"C:\\My Files\\r.ini\" KR-7300ZE series",
      u"C:\\Windows\\System32", SW_SHOWNORMAL));
  // Results above 32 mean success, smaller ones are error codes.
  EXPECT_GT(started, 32);
  std::map<std::string, std::string> r;
  // ShellExecuteW gives back no process to wait for, so the record is polled for up to 1000 times
  // 10 ms, about ten seconds. Record stays empty until the block is complete, so no half-written
  // one is taken.
  for (int i = 0; i < 1000 && r.empty(); ++i) {
    r = Record();
    if (r.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // The program, OPT, 7, the quoted path as one argument, and the two words of the unquoted name.
  EXPECT_EQ(r["argc"], "6");
  EXPECT_EQ(r["arg1"], "OPT");
  EXPECT_EQ(r["arg3"], "C:\\My Files\\r.ini");
  EXPECT_EQ(r["arg5"], "series");
  EXPECT_EQ(r["cwd"], RealPath(u"C:\\Windows\\System32"));

  // The bare name fails although the program lies in the system folder, since that folder is not
  // searched here. An unknown verb gives the same result as a file with no program to open it.
  const struct {
    LPCWSTR verb, file;
    INT_PTR result;
  } refused[] = {
      {u"open", u"https://support.example/cgi?MDL=Prn418", SE_ERR_NOASSOC},
      {u"open", u"C:\\Docs\\readme.htm", SE_ERR_NOASSOC},
      {u"open", u"qvtool.EXE", ERROR_FILE_NOT_FOUND},
      {u"open", u"C:\\Windows\\System32\\missing.exe", ERROR_FILE_NOT_FOUND},
      {u"runas", u"C:\\Windows\\System32\\qvtool.EXE", SE_ERR_NOASSOC},
  };
  for (const auto& f : refused)
    EXPECT_EQ(reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, f.verb, f.file, nullptr, u"C:\\", SW_SHOWNORMAL)),
              f.result)
        << QvUtf16ToUtf8(f.file);

  const std::vector<QvShellExecuteRecord> calls = QvShellExecuteCalls();
  // One start and five refusals: failed calls are recorded too.
  ASSERT_EQ(calls.size(), 6u);
  EXPECT_EQ(calls[0].verb, u"open");
  EXPECT_EQ(calls[0].parameters, u"OPT 7 \"C:\\My Files\\r.ini\" KR-7300ZE series");
  EXPECT_EQ(calls[0].directory, u"C:\\Windows\\System32");
  EXPECT_EQ(calls[0].result, started);
  EXPECT_EQ(calls[1].file, u"https://support.example/cgi?MDL=Prn418");
  // Null parameters are recorded as an empty string.
  EXPECT_EQ(calls[1].parameters, u"");
  EXPECT_EQ(calls[5].verb, u"runas");
}

}  // namespace
