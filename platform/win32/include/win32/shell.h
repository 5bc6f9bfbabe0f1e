// shell32's ShellExecuteW, as far as the driver's pages start programs.
//
// "open" (or no verb) of a program given by its full path under the system
// root (".exe" or ".com") starts it with CreateProcessW: the file is the
// application name, the command line is the quoted file and the parameters,
// the working folder is the one given. Nothing else is opened: a document
// has no program associated with it here and a web address no browser, so
// both give SE_ERR_NOASSOC; a relative path or a missing file gives
// ERROR_FILE_NOT_FOUND. Every call is recorded (QvShellExecuteCalls) so
// that tests see what a page asked for.
#pragma once

#include <string>
#include <vector>

#include "win32/base.h"

#pragma GCC visibility push(default)

#define SE_ERR_ACCESSDENIED 5
#define SE_ERR_OOM 8
#define SE_ERR_NOASSOC 31

extern "C" {
// A value above 32 on success, else the error as a small number.
HINSTANCE WINAPI ShellExecuteW(HWND hwnd, LPCWSTR operation, LPCWSTR file, LPCWSTR parameters, LPCWSTR directory,
                               INT showCmd);
}

// ---- platform helpers ------------------------------------------------------------------
struct QvShellExecuteRecord {
  std::u16string verb, file, parameters, directory;  // empty for a null argument
  int showCmd = 0;
  INT_PTR result = 0;
  DWORD processId = 0;  // the started program's, to wait for it (OpenProcess)
};
std::vector<QvShellExecuteRecord> QvShellExecuteCalls();
void QvShellExecuteClearCalls();

#pragma GCC visibility pop
