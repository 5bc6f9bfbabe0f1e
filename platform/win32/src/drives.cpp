// Drive types: a drive exists when its letter has a folder under the system
// root, and every such drive is a fixed disk.
#include <sys/stat.h>

#include <cctype>
#include <string>

#include "win32/files.h"

extern "C" {

UINT WINAPI GetDriveTypeA(LPCSTR rootPathName) {
  char letter = 0;
  if (!rootPathName) {
    WCHAR current[MAX_PATH];
    DWORD n = GetCurrentDirectoryW(MAX_PATH, current);
    if (n < 2 || n >= MAX_PATH || current[1] != u':' || current[0] > 0x7f) return DRIVE_NO_ROOT_DIR;
    letter = static_cast<char>(current[0]);
  } else {
    std::string root = rootPathName;
    bool isRoot = root.size() >= 2 && root[1] == ':' &&
                  (root.size() == 2 || (root.size() == 3 && (root[2] == '\\' || root[2] == '/')));
    if (!isRoot) return DRIVE_NO_ROOT_DIR;
    letter = root[0];
  }
  if (!std::isalpha(static_cast<unsigned char>(letter))) return DRIVE_NO_ROOT_DIR;
  std::string base = QvSystemRoot();
  if (base.empty()) return DRIVE_NO_ROOT_DIR;
  std::string folder = base + "/" + static_cast<char>(std::tolower(static_cast<unsigned char>(letter)));
  struct stat st {};
  if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return DRIVE_NO_ROOT_DIR;
  return DRIVE_FIXED;
}

}  // extern "C"
