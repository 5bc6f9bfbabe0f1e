// The PC file layer's error mapping and folder settings.
#include "pfile.h"

#include <cstring>

#include "skindevs.h"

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
