// Fuzz target: RIP names and OS paths through every conversion, into buffers
// of exact small sizes (nothing may be written past them), and the check
// that keeps a name below its prefix: a name it accepts must, once the
// platform has resolved "." and ".." and the trailing dots and blanks, still
// lie inside the prefix's folder. Input: prefix, a newline, then the name.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "mem.h"
#include "pfile.h"
#include "win32/files.h"
#include "win32/strings.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

std::u16string upperWide(const std::string& text) {
  std::u16string wide = QvAnsiToUtf16(text);
  for (char16_t& c : wide)
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
  return wide;
}

// The folder part of an OS path: up to and including its last separator.
std::string folderOf(const std::string& path) {
  size_t cut = path.find_last_of("\\/");
  return cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
}

// The prefix is the front end's own text; one that itself walks out of its
// folder is left out.
bool plainPrefixPath(const std::string& path, size_t root) {
  size_t start = root;
  for (size_t i = root; i <= path.size(); ++i) {
    if (i < path.size() && path[i] != '\\' && path[i] != '/') continue;
    std::string part = path.substr(start, i - start);
    bool dot = part.find('.') != std::string::npos;
    if (part.find(':') != std::string::npos || (dot && part.find_first_not_of(". ") == std::string::npos))
      return false;
    start = i + 1;
  }
  return true;
}

void conversions(const char* prefix, const char* name) {
  for (size_t size : {1, 2, 7, 64, 256}) {
    std::vector<char> out(size);
    out[0] = '\0';
    int32_t n = ripNameToOSPath(prefix, name, out.data(), size);
    check(n == -1 ? out[0] == '\0' : std::strlen(out.data()) == static_cast<size_t>(n) && static_cast<size_t>(n) < size);
    std::vector<char> rip(size);
    if (pfileToRIPPath(name, rip.data(), size)) check(std::strlen(rip.data()) < size);
    std::vector<char> device(size);
    device[0] = '\0';
    const char* cursor = name;
    n = ripDriveDeviceName(&cursor, device.data(), size);
    check(n == -1 ? cursor == name : std::strlen(device.data()) == static_cast<size_t>(n));
    check(cursor >= name && cursor <= name + std::strlen(name));
  }
  const char* leaf = ripFileLeafName(name);
  check(leaf >= name && leaf <= name + std::strlen(name));
  const char* osLeaf = osLeafName(name);
  check(osLeaf >= name && osLeaf <= name + std::strlen(name));
}

void confinement(const char* prefix, const char* name) {
  if (!ripNameStaysBelowPrefix(prefix, name)) return;
  char base[kPfilePathSize] = "", full[kPfilePathSize] = "";
  check(ripNameToOSPath(prefix, "", base, sizeof base) >= 0);
  check(ripNameToOSPath(prefix, name, full, sizeof full) >= 0);
  bool drive = base[0] && base[1] == ':';
  bool rooted = drive || (base[0] == '\\' && base[1] == '\\');
  size_t root = drive ? 3 : 0;
  if (rooted && !drive) {
    size_t server = std::string(base).find('\\', 2);
    size_t share = server == std::string::npos ? server : std::string(base).find('\\', server + 1);
    root = share == std::string::npos ? std::strlen(base) : share + 1;
    // An empty server or share is no share at all, and "\\?\" and "\\.\"
    // name the platform's own namespaces, not a server: such a prefix has no
    // folder to stay in.
    if (server == 2 || (server != std::string::npos && share == server + 1)) return;
    if (server == 3 && (base[2] == '?' || base[2] == '.')) return;
  }
  // A share's server and name are checked as the folders below it are.
  if (!plainPrefixPath(base, rooted && !drive ? 2 : root)) return;
  // A prefix without a root is relative to the current folder.
  std::string b = rooted ? std::string(base) : "C:\\base\\" + std::string(base);
  std::string f = rooted ? std::string(full) : "C:\\base\\" + std::string(full);
  std::u16string normalFolder, normalFull;
  if (!QvFullWindowsPath(upperWide(folderOf(b)).c_str(), &normalFolder)) return;
  if (!QvFullWindowsPath(upperWide(f).c_str(), &normalFull)) return;
  if (normalFolder.empty() || normalFolder.back() != u'\\') normalFolder += u'\\';
  if (normalFull.size() + 1 == normalFolder.size() && normalFolder.compare(0, normalFull.size(), normalFull) == 0)
    return;  // the folder itself
  check(normalFull.compare(0, normalFolder.size(), normalFolder) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = (memInit(8 << 20), true);
  (void)ready;
  std::string input(reinterpret_cast<const char*>(data), size);
  input = input.substr(0, input.find('\0'));
  size_t split = input.find('\n');
  std::string prefix = split == std::string::npos ? std::string() : input.substr(0, split);
  std::string name = split == std::string::npos ? input : input.substr(split + 1);
  conversions(prefix.c_str(), name.c_str());
  confinement(prefix.c_str(), name.c_str());
  return 0;
}
