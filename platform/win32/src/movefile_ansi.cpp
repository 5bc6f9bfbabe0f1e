// The ANSI form of MoveFileExW: both names in the process's code page.
#include "internal.h"
#include "win32/files.h"
#include "win32/strings.h"

BOOL WINAPI MoveFileExA(LPCSTR existing, LPCSTR newName, DWORD flags) {
  if (!existing || !newName) return qv::Fail(ERROR_INVALID_PARAMETER, FALSE);
  return MoveFileExW(QvAnsiToUtf16(existing).c_str(), QvAnsiToUtf16(newName).c_str(), flags);
}
