// A system root for the fuzz targets of this folder, made once per process.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>

#include "win32/files.h"
#include "win32/settings.h"

inline void QvFuzzRoot() {
  static bool made = [] {
    std::string pattern = "/tmp/qvfuzz-XXXXXX";
    if (!mkdtemp(pattern.data())) abort();
    QvSetSetting("QV_ROOT", pattern);
    static std::string root = pattern;
    atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(root, ignored);
    });
    return true;
  }();
  (void)made;
}

// Writes bytes to a Windows path under the root with the platform's calls.
inline bool QvFuzzWrite(const char16_t* path, const uint8_t* data, size_t size) {
  HANDLE h = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  bool ok = WriteFile(h, data, DWORD(size), &written, nullptr) && written == size;
  CloseHandle(h);
  return ok;
}
