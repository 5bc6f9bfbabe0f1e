// Shared pieces of the win32 stand-in that are not part of its interface.
#pragma once

#include <string>

#include "win32/base.h"
#include "win32/sync.h"

namespace qv {

// With fixed clocks (QV_TICKS or QV_CLOCK set), advances them by `ms` and
// returns true; otherwise false.
bool AdvanceFixedClocks(DWORD ms);

// Sets the last error and returns `result` (for one-line failure returns).
template <class T>
inline T Fail(DWORD error, T result) {
  SetLastError(error);
  return result;
}

// Copies `text` into a caller's buffer of `size` characters with the usual
// "length, or size needed with the terminator" rule of the directory queries:
// returns the length written, or the size needed (with terminator) when the
// buffer is too small.
DWORD CopyOut(const std::u16string& text, LPWSTR buffer, DWORD size);

// The upper-case form used for every case-insensitive name comparison.
std::u16string UpperName(const std::u16string& s);

// UTF-8 <-> UTF-16 without the code-page layer (paths on disk are UTF-8).
std::string ToUtf8(const std::u16string& s);
std::u16string FromUtf8(const std::string& s);

// Reads a whole file; false when it cannot be read.
bool ReadWholeFile(const std::string& path, std::string* data);

// The ANSI code page in effect.
UINT AnsiCodePage();

}  // namespace qv
