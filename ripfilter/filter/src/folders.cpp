// The folders of the RIP filter's output, shared by qvfrip and qvfremote.
#include "ripfilter/ripfilter.h"
#include "win32/windows.h"

namespace qvfrip {
// The trace provider of the module that links this (qvfrip or qvfremote).
TRACEHANDLE g_trace = 0;
}  // namespace qvfrip

bool IsDotEntry(LPCWSTR name) {
  return name && name[0] == u'.' && (name[1] == 0 || (name[1] == u'.' && name[2] == 0));
}

bool DeleteFolderTree(LPCWSTR path) {
  if (!path || !*path) {
    RIP_TRACE(QV_TRACE_ERROR, u"No folder to delete");
    return true;
  }
  std::u16string folder = path;
  while (!folder.empty() && folder.back() == u'\\') folder.pop_back();
  if (folder.empty() || folder.size() + 2 > MAX_PATH) return false;
  DWORD attributes = GetFileAttributesW(folder.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT))
    // A link is removed, never entered.
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? RemoveDirectoryW(folder.c_str()) != FALSE
                                                   : DeleteFileW(folder.c_str()) != FALSE;
  WIN32_FIND_DATAW entry;
  HANDLE find = FindFirstFileW((folder + u"\\*").c_str(), &entry);
  if (find == INVALID_HANDLE_VALUE) return false;
  bool ok = true;
  do {
    if (IsDotEntry(entry.cFileName)) continue;
    std::u16string child = folder + u"\\" + entry.cFileName;
    if (child.size() + 2 > MAX_PATH) {
      ok = false;
    } else if (entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
      ok = (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? RemoveDirectoryW(child.c_str()) != FALSE
                                                                : DeleteFileW(child.c_str()) != FALSE;
    } else if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      ok = DeleteFolderTree(child.c_str());  // which removes the subfolder itself at its end
    } else {
      ok = DeleteFileW(child.c_str()) != FALSE;
    }
  } while (ok && FindNextFileW(find, &entry));
  FindClose(find);
  if (!ok) {
    RIP_TRACE(QV_TRACE_ERROR, u"The folder %s cannot be deleted (error %u)", folder.c_str(),
              static_cast<unsigned>(GetLastError()));
    return false;
  }
  return RemoveDirectoryW(folder.c_str()) != FALSE;
}

