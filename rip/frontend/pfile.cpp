// The PC file layer's error mapping and folder settings.
#include "pfile.h"

#include <cctype>
#include <cstring>
#include <string>

#include "skindevs.h"
#include "win32/modules.h"

namespace {
char kxFolderSetting[256] = "";
}

int32_t pfileErrorToDeviceError(int32_t pfileError) {
  switch (pfileError) {
    case PFILE_OK: return DEVERR_NONE;
    case 6:
    case PFILE_NAME_TOO_LONG:
    case PFILE_BAD_NAME:
    case PFILE_NOT_DIRECTORY:
    case PFILE_NOT_FOUND: return DEVERR_UNAVAILABLE;
    case PFILE_NOT_POSSIBLE:
    case PFILE_EXISTS:
    case PFILE_ACCESS_DENIED:
    case PFILE_LOCKED: return DEVERR_FAILED;
    case PFILE_INTERRUPTED: return DEVERR_INTERRUPTED;
    case PFILE_NO_MEMORY:
    case PFILE_DISK_FULL:
    case PFILE_TOO_MANY_FILES: return DEVERR_LIMIT;
    default: return DEVERR_NOT_ALLOWED;
  }
}

bool pfileSetKXFolder(const char* folder) {
  if (!folder) return false;
  size_t n = strnlen(folder, sizeof kxFolderSetting);
  if (n == 0 || n > 255 || folder[n - 1] != '\\') return false;
  std::memcpy(kxFolderSetting, folder, n);
  kxFolderSetting[n] = '\0';
  return true;
}

const char* pfileKXFolderSetting() { return kxFolderSetting; }

bool pfileModuleFolder(char* out) {
  char path[kPfilePathSize];
  DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
  if (n == 0 || n >= sizeof path) return false;
  char* slash = std::strrchr(path, '\\');
  if (!slash) return false;
  slash[1] = '\0';
  path[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(path[0])));
  std::strcpy(out, path);
  return true;
}

namespace {

// The length of the drive part at the front of a path (X: or \\server\share).
size_t drivePart(const char* path) {
  if (std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':') return 2;
  if (path[0] == '\\' && path[1] == '\\') {
    const char* server = std::strchr(path + 2, '\\');
    if (!server || server == path + 2) return 0;
    const char* share = std::strchr(server + 1, '\\');
    size_t n = share ? static_cast<size_t>(share - path) : std::strlen(path);
    return n > static_cast<size_t>(server + 1 - path) ? n : 0;
  }
  return 0;
}

}  // namespace

bool pfileToRIPPath(const char* osPath, char* out, size_t outSize) {
  if (!osPath || !out) return false;
  size_t drive = drivePart(osPath);
  if (drive == 0) return false;
  std::string name = "%";
  if (drive == 2) {
    name += static_cast<char>(std::toupper(static_cast<unsigned char>(osPath[0])));
  } else {
    for (size_t i = 2; i < drive; ++i) name += osPath[i] == '\\' ? '/' : osPath[i];
  }
  name += "%/";
  const char* rest = osPath + drive;
  if (*rest == '\\') ++rest;
  for (; *rest; ++rest) name += *rest == '\\' ? '/' : *rest;
  if (name.size() >= outSize) return false;
  std::memcpy(out, name.c_str(), name.size() + 1);
  return true;
}

int32_t ripDriveDeviceName(const char** cursor, char* out, size_t outSize) {
  if (!cursor || !*cursor || !out) return -1;
  const char* path = *cursor;
  size_t drive = drivePart(path);
  std::string name = "%";
  if (drive == 0) {
    name += '/';
  } else if (drive == 2) {
    name += static_cast<char>(std::toupper(static_cast<unsigned char>(path[0])));
  } else {
    for (size_t i = 2; i < drive; ++i) {
      if (path[i] == '%' || path[i] == '/') name += '\\';
      name += path[i] == '\\' ? '/' : path[i];
    }
  }
  name += '%';
  size_t before = strnlen(out, outSize);
  if (before + name.size() >= outSize) return -1;
  std::memcpy(out + before, name.c_str(), name.size() + 1);
  const char* after = path + drive;
  if (drive && *after == '\\') ++after;
  *cursor = after;
  return static_cast<int32_t>(name.size());
}
