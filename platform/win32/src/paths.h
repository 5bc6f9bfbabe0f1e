// Windows paths inside the system root (internal).
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "win32/base.h"

namespace qv {

// A parsed absolute Windows path: "C:\a\b" is {'C', {"a", "b"}}; UNC paths
// "\\server\share\x" use drive 0 and keep server and share as the first two
// parts.
struct WinPath {
  char16_t drive = u'C';
  std::vector<std::u16string> parts;
  bool trailingSeparator = false;
  std::u16string Text() const;  // "C:\a\b" (or "C:\" for the root)
};

// Parses and normalises a Windows path (relative ones against the current
// directory). Wildcards are accepted in the last part when asked. False with
// the last error set for an unusable path.
bool ParsePath(const char16_t* path, WinPath* out, bool allowWildcards = false);

// The real path: existing components found case-insensitively; the first
// missing one and the rest keep their spelling. `existingDepth` (when given)
// receives how many parts exist. False (ERROR_PATH_NOT_FOUND) without a root.
bool ToLinux(const WinPath& path, std::string* linux, size_t* existingDepth = nullptr);

// Creates the folder and every missing parent (case-insensitive reuse).
// Folders are made with the mode FolderMode gives, whatever the umask; a
// user's own folder that belongs to another account is refused
// (ERROR_ACCESS_DENIED) unless the process runs as root.
bool EnsureFolder(const WinPath& path);
bool EnsureFolder(const std::u16string& windowsPath);

// The entry of `folder` (a real folder) whose name matches `name`
// case-insensitively; the exact name first. Empty when there is none.
std::string FindEntry(const std::string& folder, const std::u16string& name);

// The mode of a folder of the root, by its first `parts` parts: C:\Users and
// the folders every user writes in (C:\Windows\Temp, the spool folder
// C:\Windows\System32\spool\PRINTERS) are shared like /tmp (1777), a user's
// own folder C:\Users\<user> is the user's alone (0700), every other folder
// is readable by all (0755).
mode_t FolderMode(const WinPath& path, size_t parts);
// Creates one folder (an existing one is kept as it is) with that mode.
bool MakeFolder(const std::string& real, const WinPath& path, size_t parts);

}  // namespace qv
