// ShellExecuteW over CreateProcessW for programs; nothing else is opened.
#include "win32/shell.h"

#include <mutex>

#include "win32/files.h"
#include "win32/process.h"
#include "win32/strings.h"
#include "win32/sync.h"

namespace {

// Guards g_calls, which any thread calling ShellExecuteW appends to.
std::mutex g_callsLock;
std::vector<QvShellExecuteRecord> g_calls;

std::u16string Text(LPCWSTR s) { return s != nullptr ? std::u16string(s) : std::u16string(); }

// Accepts a drive path such as "C:\x" or "C:/x", or one starting with two backslashes; "C:x" is
// relative and fails.
bool IsFullPath(const std::u16string& path) {
  const bool drive = path.size() >= 3 && ((path[0] | 0x20) >= u'a' && (path[0] | 0x20) <= u'z') && path[1] == u':' &&
                     (path[2] == u'\\' || path[2] == u'/');
  return drive || (path.size() > 2 && path[0] == u'\\' && path[1] == u'\\');
}

bool IsProgram(const std::u16string& path) {
  if (path.size() < 4) return false;
  const std::u16string ext = path.substr(path.size() - 4);
  return lstrcmpiW(ext.c_str(), u".exe") == 0 || lstrcmpiW(ext.c_str(), u".com") == 0;
}

// Returns a value above 32 on success and an error code of 32 or less otherwise, following
// ShellExecuteW's own convention. *processId is set only on success.
INT_PTR Open(const std::u16string& verb, const std::u16string& file, const std::u16string& parameters,
             LPCWSTR directory, int showCmd, DWORD* processId) {
  if (!verb.empty() && lstrcmpiW(verb.c_str(), u"open") != 0) return SE_ERR_NOASSOC;
  // A URL is reported as having no association, any other relative name as not found.
  if (!IsFullPath(file)) return file.find(u"://") != std::u16string::npos ? SE_ERR_NOASSOC : ERROR_FILE_NOT_FOUND;
  const DWORD attributes = GetFileAttributesW(file.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return ERROR_FILE_NOT_FOUND;
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 || !IsProgram(file)) return SE_ERR_NOASSOC;
  // The quotes keep a path with spaces together as the first argument.
  std::u16string line = u"\"" + file + u"\"";
  if (!parameters.empty()) line += u" " + parameters;
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESHOWWINDOW;
  si.wShowWindow = WORD(showCmd);
  PROCESS_INFORMATION pi{};
  // CreateProcessW may write to the command line, hence the mutable line.data().
  if (!CreateProcessW(file.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                      directory != nullptr && directory[0] != 0 ? directory : nullptr, &si, &pi)) {
    const DWORD error = GetLastError();
    return error == ERROR_ACCESS_DENIED ? SE_ERR_ACCESSDENIED : error == ERROR_FILE_NOT_FOUND ? error : SE_ERR_NOASSOC;
  }
  *processId = pi.dwProcessId;
  // Only the process id is kept; closing both handles doesn't end the process, and leaving them
  // open would leak them.
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return 42;
}

}  // namespace

extern "C" HINSTANCE WINAPI ShellExecuteW(HWND, LPCWSTR operation, LPCWSTR file, LPCWSTR parameters,
                                          LPCWSTR directory, INT showCmd) {
  QvShellExecuteRecord r{Text(operation), Text(file), Text(parameters), Text(directory), showCmd, 0};
  // Runs before the lock is taken, so a slow process start doesn't block other callers.
  r.result = Open(r.verb, r.file, r.parameters, directory, showCmd, &r.processId);
  {
    std::lock_guard<std::mutex> lock(g_callsLock);
    // Failed calls are recorded too, with their result.
    g_calls.push_back(r);
  }
  if (r.result <= 32) SetLastError(DWORD(r.result));
  return reinterpret_cast<HINSTANCE>(r.result);
}

// Returns a copy, so the caller can go through it without the lock.
std::vector<QvShellExecuteRecord> QvShellExecuteCalls() {
  std::lock_guard<std::mutex> lock(g_callsLock);
  return g_calls;
}

void QvShellExecuteClearCalls() {
  std::lock_guard<std::mutex> lock(g_callsLock);
  g_calls.clear();
}
