// The host file-system device: the core's files below a mount's Prefix,
// mapped to OS paths by ripNameToOSPath and served by the pfile layer.
// Names that would leave the prefix ("..", a drive or stream part, a leading
// separator where the prefix gives no root) or do not fit the path buffers
// are refused (error 4) before the host is asked.
#include <cerrno>
#include <cstring>

#include "mem.h"
#include "openrecords.h"
#include "pfile.h"
#include "skindevs.h"
#include "skinkit.h"
#include "win32/crt.h"
#include "win32/files.h"

namespace {

struct HostFilePrivate {
  char prefix[kPfilePathSize];
  int32_t lastError;
  SkinSemaphore semaphore;  // serialises the slots that work on open files
  int32_t readOnly;         // set by the front end once a drive is mounted
};

// Open flags that would change a file of a read-only mount.
constexpr int32_t kChangingOpenFlags =
    DEV_OPEN_WRITE | DEV_OPEN_READ_WRITE | DEV_OPEN_APPEND | DEV_OPEN_CREATE | DEV_OPEN_TRUNCATE;

struct HostFileOpenRecord {
  PfileHandle* handle;
  int32_t nextRead;  // length of the next read, 0 when none
};

// One level of a listing; the handle given to the core is the innermost.
struct HostListing {
  HostListing* outer;
  bool sawFolders;      // the file pass met a folder
  bool folderPass;      // the second pass, which only enters folders
  bool prefixHasLeaf;   // the prefix ends in a name part, put before every pattern
  int32_t folderLength;        // pattern characters up to the last slash before a wildcard
  int32_t prefixFolderLength;  // prefix characters before its leaf
  int32_t literalHeadLength;   // pattern characters after that slash before the wildcard
  PfileListing* listing;
  char* osFolder;              // pool copy, to restart the listing
  char names[kPfilePathSize];  // prefix folder, the pattern's folder part, the entry
};

OpenRecordTable openRecords;
int32_t paramPosition = 0;  // shared by every mount; the core enumerates one device at a time

HostFilePrivate* priv(KxDevice* dev) { return static_cast<HostFilePrivate*>(dev->private_data); }

int32_t fail(KxDevice* dev, int32_t error, int32_t result) {
  priv(dev)->lastError = error;
  return result;
}

int32_t failPfile(KxDevice* dev, int32_t pfileError, int32_t result) {
  return fail(dev, pfileErrorToDeviceError(pfileError), result);
}

struct Locked : SkinSemaphoreHold {
  explicit Locked(KxDevice* dev) : SkinSemaphoreHold(priv(dev)->semaphore) {}
};

HostFileOpenRecord* recordOf(KxDevice* dev, int32_t d) {
  return static_cast<HostFileOpenRecord*>(openRecords.find(dev, d));
}

// The OS path of a name below the mount's prefix; false (a bad name) when it
// would leave the prefix or does not fit.
bool osPathOf(KxDevice* dev, const char* name, char* out) {
  out[0] = '\0';
  const char* prefix = priv(dev)->prefix;
  return name && ripNameStaysBelowPrefix(prefix, name) && ripNameToOSPath(prefix, name, out, kPfilePathSize) >= 0;
}

// The prefix's leaf (its last name part), empty when it ends in a slash or is
// only a device part.
const char* prefixLeaf(const char* prefix) {
  const char* leaf = ripFileLeafName(prefix);
  return leaf == prefix ? prefix + std::strlen(prefix) : leaf;
}

// The core's pattern behind the prefix's leaf; false when it does not fit.
bool extendPattern(const char* prefix, const char* pattern, char* out, size_t size) {
  const char* leaf = prefixLeaf(prefix);
  size_t leafLength = std::strlen(leaf), patternLength = std::strlen(pattern);
  if (leafLength + patternLength >= size) return false;
  std::memcpy(out, leaf, leafLength);
  std::memcpy(out + leafLength, pattern, patternLength + 1);
  return true;
}

void freeLevel(HostListing* level) {
  int32_t error = 0;
  if (level->listing) pfileFindClose(level->listing, &error);
  memFree(level->osFolder);
  memFree(level);
}

// Keeps a copy of the level's OS folder and starts its listing.
bool hostListingOpen(HostListing* level, const char* osFolder, int32_t* error) {
  level->osFolder = memStrDup(osFolder);
  if (!level->osFolder) return *error = PFILE_NO_MEMORY, false;
  level->listing = pfileFindFirst(osFolder, error);
  return level->listing != nullptr;
}

// The OS folder a level lists: its name buffer up to `length` taken as a
// prefix, with the name "/".
bool levelFolder(const char* names, int32_t length, char* osFolder) {
  char cut[kPfilePathSize];
  std::memcpy(cut, names, static_cast<size_t>(length));
  cut[length] = '\0';
  osFolder[0] = '\0';
  return ripNameToOSPath(cut, "/", osFolder, kPfilePathSize) >= 0;
}

// ---- Slots ----------------------------------------------------------------------------

int32_t hostFileLastError(KxDevice* dev) { return priv(dev)->lastError; }

int32_t hostFileInit(KxDevice* dev) {
  if (!dev->private_data) return -1;
  HostFilePrivate* p = priv(dev);
  p->prefix[0] = '\0';
  p->readOnly = 0;
  p->semaphore = skinSemaphoreCreate(1);
  if (!p->semaphore) return fail(dev, DEVERR_NOT_ALLOWED, -1);
  return fail(dev, DEVERR_NONE, 0);
}

int32_t hostFileOpen(KxDevice* dev, const char* name, int32_t flags) {
  if (priv(dev)->readOnly && (flags & kChangingOpenFlags)) return fail(dev, DEVERR_FAILED, -1);
  auto* record = static_cast<HostFileOpenRecord*>(memAlloc(sizeof(HostFileOpenRecord), 1, 0));
  if (!record) return fail(dev, DEVERR_NO_MEMORY, -1);
  char os[kPfilePathSize];
  if (!osPathOf(dev, name, os)) {
    memFree(record);
    return failPfile(dev, PFILE_BAD_NAME, -1);
  }
  int32_t error = 0;
  record->handle = pfileOpen(flags, os, &error);
  if (!record->handle) {
    memFree(record);
    return failPfile(dev, error, -1);
  }
  int32_t d = openRecords.add(dev, record);
  if (d < 0) {
    pfileClose(record->handle, &error);
    memFree(record);
    return fail(dev, DEVERR_NO_MEMORY, -1);
  }
  return fail(dev, DEVERR_NONE, d);
}

int32_t hostFileRead(KxDevice* dev, int32_t d, uint8_t* buffer, int32_t length) {
  Locked locked(dev);
  HostFileOpenRecord* record = recordOf(dev, d);
  if (!record) return fail(dev, DEVERR_FAILED, -1);
  if (length < 0) return fail(dev, DEVERR_NOT_ALLOWED, -1);
  // A next-read length set by ioctl bounds this read, never past the
  // core's buffer.
  int32_t count = length;
  if (record->nextRead > 0) {
    if (record->nextRead < count) count = record->nextRead;
    record->nextRead = 0;
  }
  int32_t error = 0;
  int32_t n = pfileRead(record->handle, buffer, count, &error);
  if (n < 0) return failPfile(dev, error, -1);
  return fail(dev, DEVERR_NONE, n);
}

int32_t hostFileWrite(KxDevice* dev, int32_t d, const uint8_t* buffer, int32_t length) {
  Locked locked(dev);
  HostFileOpenRecord* record = recordOf(dev, d);
  if (!record || priv(dev)->readOnly) return fail(dev, DEVERR_FAILED, -1);
  if (length < 0) return fail(dev, DEVERR_NOT_ALLOWED, -1);
  int32_t error = 0;
  int32_t n = pfileWrite(record->handle, buffer, length, &error);
  if (n < 0) return failPfile(dev, error, -1);
  return fail(dev, DEVERR_NONE, n);
}

int32_t hostFileClose(KxDevice* dev, int32_t d) {
  Locked locked(dev);
  HostFileOpenRecord* record = recordOf(dev, d);
  if (!record) return fail(dev, DEVERR_FAILED, -1);
  int32_t error = 0;
  if (pfileClose(record->handle, &error) != 0) return failPfile(dev, error, -1);
  openRecords.remove(dev, d);
  memFree(record);
  return fail(dev, DEVERR_NONE, 0);
}

int32_t hostFileSeek(KxDevice* dev, int32_t d, Zr32x2* position, int32_t origin) {
  Locked locked(dev);
  HostFileOpenRecord* record = recordOf(dev, d);
  if (!record) return fail(dev, DEVERR_FAILED, 0);
  int32_t error = 0;
  if (!pfileSeek(position, record->handle, origin, &error)) return failPfile(dev, error, 0);
  return fail(dev, DEVERR_NONE, 1);
}

int32_t hostFileBytes(KxDevice* dev, int32_t d, Zr32x2* count, int32_t reason) {
  Locked locked(dev);
  HostFileOpenRecord* record = recordOf(dev, d);
  if (!record) return fail(dev, DEVERR_FAILED, 0);
  int32_t error = 0;
  if (!pfileBytes(count, record->handle, reason, &error)) return failPfile(dev, error, 0);
  return fail(dev, DEVERR_NONE, 1);
}

int32_t hostFileFileStatus(KxDevice* dev, const char* name, KxFileStatus* status) {
  char os[kPfilePathSize];
  if (!osPathOf(dev, name, os)) return failPfile(dev, PFILE_BAD_NAME, -1);
  int32_t error = 0;
  if (pfileStat(os, status, &error) != 0) return failPfile(dev, error, -1);
  return fail(dev, DEVERR_NONE, 0);
}

void* hostFileListStart(KxDevice* dev, const char* pattern) {
  auto* level = static_cast<HostListing*>(memAlloc(sizeof(HostListing), 1, 0));
  if (!level) return fail(dev, DEVERR_NO_MEMORY, 0), nullptr;
  const char* prefix = priv(dev)->prefix;
  const char* leaf = prefixLeaf(prefix);
  level->prefixFolderLength = static_cast<int32_t>(leaf - prefix);
  level->prefixHasLeaf = *leaf != '\0';
  char extended[kPfilePathSize * 2];
  if (!pattern || !extendPattern(prefix, pattern, extended, sizeof extended)) {
    memFree(level);
    return fail(dev, DEVERR_LIMIT, 0), nullptr;
  }
  // The folder part ends at the last slash before the first wildcard.
  int32_t scanned = 0;
  for (const char* p = extended; *p && *p != '*' && *p != '?'; ++p, ++scanned) {
    if (*p == '\\') {
      if (!p[1]) break;
      ++p;
      ++scanned;
      continue;
    }
    if (*p == '/') level->folderLength = scanned + 1;
  }
  level->literalHeadLength = scanned - level->folderLength;
  if (level->prefixFolderLength + scanned + 1 > static_cast<int32_t>(kPfilePathSize)) {
    memFree(level);
    return fail(dev, DEVERR_LIMIT, 0), nullptr;
  }
  std::memcpy(level->names, prefix, static_cast<size_t>(level->prefixFolderLength));
  std::memcpy(level->names + level->prefixFolderLength, extended, static_cast<size_t>(scanned));
  level->names[level->prefixFolderLength + scanned] = '\0';
  // The listed folder must stay below the prefix, as every name does.
  char prefixFolder[kPfilePathSize], folderPart[kPfilePathSize];
  std::memcpy(prefixFolder, prefix, static_cast<size_t>(level->prefixFolderLength));
  prefixFolder[level->prefixFolderLength] = '\0';
  std::memcpy(folderPart, extended, static_cast<size_t>(level->folderLength));
  folderPart[level->folderLength] = '\0';
  char osFolder[kPfilePathSize];
  if (!ripNameStaysBelowPrefix(prefixFolder, folderPart) ||
      !levelFolder(level->names, level->prefixFolderLength + level->folderLength, osFolder)) {
    memFree(level);
    return fail(dev, DEVERR_UNAVAILABLE, 0), nullptr;
  }
  int32_t error = 0;
  if (!hostListingOpen(level, osFolder, &error)) {
    freeLevel(level);
    // A folder that does not exist is an empty listing.
    return fail(dev, error == PFILE_NOT_FOUND ? DEVERR_NONE : DEVERR_NOT_ALLOWED, 0), nullptr;
  }
  return fail(dev, DEVERR_NONE, 0), level;
}

int32_t hostFileListNext(KxDevice* dev, void** handle, const char* pattern, KxDeviceListEntry* entry) {
  if (!handle || !*handle) return fail(dev, DEVERR_NOT_ALLOWED, -1);
  const char* prefix = priv(dev)->prefix;
  char extended[kPfilePathSize * 2];
  if (!pattern || !extendPattern(prefix, pattern, extended, sizeof extended)) return fail(dev, DEVERR_LIMIT, -1);
  int32_t leafLength = static_cast<int32_t>(std::strlen(prefixLeaf(prefix)));
  for (;;) {
    if (KxOftenCore() < 0) return fail(dev, DEVERR_INTERRUPTED, -1);
    auto* level = static_cast<HostListing*>(*handle);
    char name[kPfilePathSize];
    bool isFolder = false;
    int32_t error = 0;
    if (!pfileFindNext(level->listing, name, &isFolder, &error)) {
      if (error != PFILE_OK) return fail(dev, DEVERR_NOT_ALLOWED, -1);
      if (!level->folderPass && level->sawFolders) {
        pfileFindClose(level->listing, &error);
        level->listing = pfileFindFirst(level->osFolder, &error);
        if (!level->listing) return fail(dev, DEVERR_NOT_ALLOWED, -1);
        level->folderPass = true;
        continue;
      }
      *handle = level->outer;
      freeLevel(level);
      if (!*handle) return fail(dev, DEVERR_NONE, 0);
      continue;
    }
    // The entry's name with every '%' and '/' escaped.
    char escaped[kPfilePathSize * 2];
    int32_t escapedLength = 0;
    for (const char* p = name; *p; ++p) {
      if (*p == '%' || *p == '/') escaped[escapedLength++] = '\\';
      escaped[escapedLength++] = *p;
    }
    escaped[escapedLength] = '\0';
    int32_t at = level->prefixFolderLength + level->folderLength;
    if (level->literalHeadLength != 0 &&
        (escapedLength < level->literalHeadLength ||
         std::memcmp(escaped, level->names + at, static_cast<size_t>(level->literalHeadLength)) != 0))
      continue;
    // Entries whose name does not fit the name buffer (with a slash after a
    // folder's) are passed over.
    if (at + escapedLength + 1 >= static_cast<int32_t>(kPfilePathSize)) continue;
    std::memcpy(level->names + at, escaped, static_cast<size_t>(escapedLength) + 1);
    if (level->folderPass) {
      if (!isFolder) continue;
      char osFolder[kPfilePathSize];
      if (!levelFolder(level->names, at + escapedLength, osFolder)) continue;
      auto* inner = static_cast<HostListing*>(memAlloc(sizeof(HostListing), 1, 0));
      if (!inner) return fail(dev, DEVERR_NO_MEMORY, -2);
      if (!hostListingOpen(inner, osFolder, &error)) {
        freeLevel(inner);
        return fail(dev, DEVERR_NOT_ALLOWED, -1);
      }
      std::memcpy(inner->names, level->names, sizeof inner->names);
      inner->prefixHasLeaf = level->prefixHasLeaf;
      inner->prefixFolderLength = level->prefixFolderLength;
      inner->folderLength = level->folderLength + escapedLength + 1;
      inner->names[at + escapedLength] = '/';
      inner->names[at + escapedLength + 1] = '\0';
      inner->outer = level;
      *handle = inner;
      continue;
    }
    if (isFolder) {
      level->sawFolders = true;
      continue;
    }
    if (!KxPatternMatch(extended, level->names + level->prefixFolderLength)) continue;
    entry->name = level->names + level->prefixFolderLength + leafLength;
    entry->name_length = level->folderLength - leafLength + escapedLength;
    return fail(dev, DEVERR_NONE, 1);
  }
}

int32_t hostFileListEnd(KxDevice* dev, void* handle) {
  for (auto* level = static_cast<HostListing*>(handle); level;) {
    HostListing* outer = level->outer;
    freeLevel(level);
    level = outer;
  }
  return fail(dev, DEVERR_NONE, 0);
}

int32_t hostFileRename(KxDevice* dev, const char* from, const char* to) {
  if (priv(dev)->readOnly) return fail(dev, DEVERR_FAILED, -1);
  char oldPath[kPfilePathSize], newPath[kPfilePathSize];
  if (!osPathOf(dev, from, oldPath) || !osPathOf(dev, to, newPath)) return failPfile(dev, PFILE_BAD_NAME, -1);
  if (crt::rename(oldPath, newPath) != 0) return failPfile(dev, pfileMapErrno(errno), -1);
  return fail(dev, DEVERR_NONE, 0);
}

int32_t hostFileDelete(KxDevice* dev, const char* name) {
  if (priv(dev)->readOnly) return fail(dev, DEVERR_FAILED, -1);
  char os[kPfilePathSize];
  if (!osPathOf(dev, name, os)) return failPfile(dev, PFILE_BAD_NAME, -1);
  if (!DeleteFileA(os)) {
    DWORD code = GetLastError();
    pfileReportError(code, __LINE__, "hostfile", 1);
    return failPfile(dev, pfileMapError(code), -1);
  }
  return fail(dev, DEVERR_NONE, 0);
}

int32_t hostFileSetParam(KxDevice* dev, KxDeviceParam* param) {
  if (!deviceParamIs(param, "Prefix")) return fail(dev, DEVERR_NONE, PARAM_UNKNOWN);
  if (KxFindDevice("os") == dev) return fail(dev, DEVERR_NOT_ALLOWED, PARAM_NOT_SETTABLE);
  if (param->type != PARAM_STRING) return fail(dev, DEVERR_NOT_ALLOWED, PARAM_WRONG_TYPE);
  if (param->length > 256 || param->length <= 0 || !param->value.string || param->value.string[0] != '%')
    return fail(dev, DEVERR_NOT_ALLOWED, PARAM_OUT_OF_RANGE);
  size_t n = static_cast<size_t>(param->length < 255 ? param->length : 255);
  std::memcpy(priv(dev)->prefix, param->value.string, n);
  priv(dev)->prefix[n] = '\0';
  return fail(dev, DEVERR_NONE, PARAM_DONE);
}

int32_t hostFileParamStart(KxDevice* dev) {
  paramPosition = 0;
  fail(dev, DEVERR_NONE, 0);
  return 2;
}

int32_t hostFileGetParam(KxDevice* dev, KxDeviceParam* param) {
  fail(dev, DEVERR_NONE, 0);
  static const char* const kNames[] = {"Prefix", "Type"};
  const char* values[] = {priv(dev)->prefix, "FileSystem"};
  return deviceGetStringParam(param, kNames, values, 2, &paramPosition);
}

int32_t hostFileStatus(KxDevice* dev, KxDeviceStatus* status) {
  deviceStatusBlocks(status, 1024);
  return fail(dev, DEVERR_NONE, 0);
}

int32_t hostFileDismount(KxDevice* dev) {
  skinSemaphoreClose(priv(dev)->semaphore);
  priv(dev)->semaphore = nullptr;
  return 0;
}

int32_t hostFileBufferSize(KxDevice* dev) { return fail(dev, DEVERR_NOT_ALLOWED, -1); }

int32_t hostFileIoctl(KxDevice* dev, int32_t d, int32_t op, intptr_t arg) {
  if (op == 0) {
    Locked locked(dev);
    HostFileOpenRecord* record = recordOf(dev, d);
    if (!record) return fail(dev, DEVERR_FAILED, -1);
    record->nextRead = static_cast<int32_t>(arg);
    return fail(dev, DEVERR_NONE, 0);
  }
  if (op == 1) return fail(dev, DEVERR_NOT_ALLOWED, -1);
  return fail(dev, DEVERR_NONE, 0);
}

int32_t hostFileSpare(KxDevice*) { return 0; }

}  // namespace

KxDeviceType host_file_device_type = {
    HOST_FILE_DEVICE_NUMBER, 3, static_cast<int32_t>(sizeof(HostFilePrivate)), 0, nullptr,
    hostFileLastError, hostFileInit, hostFileOpen, hostFileRead, hostFileWrite, hostFileClose, hostFileClose,
    hostFileSeek, hostFileBytes, hostFileFileStatus, hostFileListStart, hostFileListNext, hostFileListEnd,
    hostFileRename, hostFileDelete, hostFileSetParam, hostFileParamStart, hostFileGetParam, hostFileStatus,
    hostFileDismount, hostFileBufferSize, hostFileIoctl, hostFileSpare,
};

bool hostFileMarkReadOnly(KxDevice* dev) {
  if (!dev || dev->type != &host_file_device_type || !dev->private_data) return false;
  priv(dev)->readOnly = 1;
  return true;
}
