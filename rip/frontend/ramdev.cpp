// The RAM file-system device: files of an in-memory tree. Every mount takes
// the embedded resource folder as its root, so the core boots from it through
// %os% and keeps its scratch files below tmp/tmp through %tmp%. Names are tree
// paths below the mount's Prefix.
//
// Each mount serialises its slots on its own semaphore; because every mount
// shares the one root, each tree call also holds the tree's lock, so that
// %os% and %tmp% used from different threads never meet inside the tree.
#include <cstring>
#include <mutex>

#include "mem.h"
#include "memtree.h"
#include "openrecords.h"
#include "ramdev.h"
#include "skindevs.h"
#include "skinkit.h"

namespace {

struct RamDevicePrivate {
  int32_t lastError;
  MemTreeNode* root;
  char prefix[kRamPrefixSize];
  SkinSemaphore semaphore;
  int32_t paramPosition;
};

// The folder every RAM mount takes as its root; the first dev_init sets it.
MemTreeNode* ramDefaultRoot = nullptr;
// The lock of that tree, held around every tree call of every RAM mount.
std::mutex ramTreeLock;
OpenRecordTable openRecords;

RamDevicePrivate* priv(KxDevice* dev) { return static_cast<RamDevicePrivate*>(dev->private_data); }

int32_t fail(KxDevice* dev, int32_t error, int32_t result) {
  priv(dev)->lastError = error;
  return result;
}

class Locked {
 public:
  explicit Locked(KxDevice* dev) : semaphore_(priv(dev)->semaphore) {
    skinSemaphoreWait(semaphore_);
    ramTreeLock.lock();
  }
  ~Locked() {
    ramTreeLock.unlock();
    skinSemaphoreRelease(semaphore_);
  }
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;

 private:
  SkinSemaphore semaphore_;
};

// The tree path of a name: Prefix, a slash unless it ends in one, and the
// name, in a pool string; the name itself without a prefix. Null when the
// pool has no room.
class TreePath {
 public:
  TreePath(KxDevice* dev, const char* name) {
    const char* prefix = priv(dev)->prefix;
    if (!name) name = "";
    if (!prefix[0]) {
      path_ = name;
      return;
    }
    size_t p = std::strlen(prefix), n = std::strlen(name);
    bool slash = prefix[p - 1] != '/';
    owned_ = static_cast<char*>(memAlloc(p + (slash ? 1 : 0) + n + 1, 0, 0));
    if (!owned_) return;
    std::memcpy(owned_, prefix, p);
    if (slash) owned_[p++] = '/';
    std::memcpy(owned_ + p, name, n + 1);
    path_ = owned_;
  }
  ~TreePath() { memFree(owned_); }
  TreePath(const TreePath&) = delete;
  TreePath& operator=(const TreePath&) = delete;
  const char* get() const { return path_; }

 private:
  char* owned_ = nullptr;
  const char* path_ = nullptr;
};

// The mount's folder: the node of Prefix (one trailing slash aside), the root
// when Prefix is empty; null when it is missing or not a folder.
MemTreeNode* prefixFolder(KxDevice* dev) {
  RamDevicePrivate* p = priv(dev);
  if (!p->prefix[0]) return p->root;
  char path[kRamPrefixSize];
  std::strcpy(path, p->prefix);
  size_t n = std::strlen(path);
  if (n > 1 && path[n - 1] == '/') path[n - 1] = '\0';
  MemTreeNode* node = treeFind(path, p->root, nullptr, nullptr);
  return node && node->isFolder ? node : nullptr;
}

MemTreeOpenFile* openOf(KxDevice* dev, int32_t d) { return static_cast<MemTreeOpenFile*>(openRecords.find(dev, d)); }

// ---- Slots ----------------------------------------------------------------------------

int32_t ramDeviceLastError(KxDevice* dev) { return priv(dev)->lastError; }

int32_t ramDeviceInit(KxDevice* dev) {
  RamDevicePrivate* p = priv(dev);
  p->lastError = DEVERR_NONE;
  p->prefix[0] = '\0';
  p->paramPosition = 0;
  if (!ramDefaultRoot) ramDefaultRoot = embeddedFolderRoot();
  p->root = ramDefaultRoot;
  p->semaphore = skinSemaphoreCreate(1);
  if (!p->semaphore) return fail(dev, DEVERR_NO_MEMORY, -1);
  return 0;
}

int32_t ramDeviceOpen(KxDevice* dev, const char* name, int32_t flags) {
  fail(dev, DEVERR_NONE, 0);
  TreePath path(dev, name);
  if (!path.get()) return fail(dev, DEVERR_NO_MEMORY, -1);
  Locked locked(dev);
  MemTreeOpenFile* open = nullptr;
  int32_t error = 0;
  if (!treeOpenFile(flags, priv(dev)->root, path.get(), &open, &error)) return fail(dev, error, -1);
  int32_t d = openRecords.add(dev, open);
  if (d < 0) {
    treeCloseFile(open);
    return fail(dev, DEVERR_NO_MEMORY, -1);
  }
  return d;
}

int32_t ramDeviceRead(KxDevice* dev, int32_t d, uint8_t* buffer, int32_t length) {
  fail(dev, DEVERR_NONE, 0);
  Locked locked(dev);
  MemTreeOpenFile* open = openOf(dev, d);
  if (!open) return fail(dev, DEVERR_NOT_ALLOWED, -1);
  int32_t error = 0;
  int32_t n = treeReadFile(open, buffer, length, &error);
  return n < 0 ? fail(dev, error, -1) : n;
}

int32_t ramDeviceWrite(KxDevice* dev, int32_t d, const uint8_t* buffer, int32_t length) {
  fail(dev, DEVERR_NONE, 0);
  Locked locked(dev);
  MemTreeOpenFile* open = openOf(dev, d);
  if (!open) return fail(dev, DEVERR_NOT_ALLOWED, -1);
  int32_t error = 0;
  int32_t n = treeWriteFile(open, length, buffer, &error);
  return n < 0 ? fail(dev, error, -1) : n;
}

int32_t ramDeviceClose(KxDevice* dev, int32_t d) {
  fail(dev, DEVERR_NONE, 0);
  Locked locked(dev);
  MemTreeOpenFile* open = openOf(dev, d);
  if (!open) return fail(dev, DEVERR_NOT_ALLOWED, -1);
  openRecords.remove(dev, d);
  treeCloseFile(open);
  return 0;
}

int32_t ramDeviceSeek(KxDevice* dev, int32_t d, Zr32x2* position, int32_t origin) {
  fail(dev, DEVERR_NONE, 0);
  Locked locked(dev);
  MemTreeOpenFile* open = openOf(dev, d);
  if (!open) return fail(dev, DEVERR_NOT_ALLOWED, 0);
  int32_t error = 0;
  return treeSeekFile(open, position, origin, &error) ? 1 : fail(dev, error, 0);
}

int32_t ramDeviceBytes(KxDevice* dev, int32_t d, Zr32x2* count, int32_t reason) {
  fail(dev, DEVERR_NONE, 0);
  Locked locked(dev);
  MemTreeOpenFile* open = openOf(dev, d);
  if (!open || !count) return fail(dev, DEVERR_NOT_ALLOWED, 0);
  return treeBytes(open, reason, count) ? 1 : fail(dev, DEVERR_NOT_ALLOWED, 0);
}

int32_t ramDeviceFileStatus(KxDevice* dev, const char* name, KxFileStatus* status) {
  fail(dev, DEVERR_NONE, 0);
  TreePath path(dev, name);
  if (!path.get()) return fail(dev, DEVERR_NO_MEMORY, -1);
  Locked locked(dev);
  MemTreeNode* node = treeFind(path.get(), priv(dev)->root, nullptr, nullptr);
  status->accessed = status->kept = status->modified = 0;
  status->size.high = 0;
  if (!node || node->isFolder) {
    status->size.low = 0;
    return -1;  // nothing found is no error
  }
  status->size.low = static_cast<uint32_t>(node->file->size);
  return 0;
}

void* ramDeviceListStart(KxDevice* dev, const char*) {
  fail(dev, DEVERR_NONE, 0);
  auto* names = static_cast<char*>(memAlloc(kTreeNameBufferSize, 1, 0));
  if (!names) return fail(dev, DEVERR_NO_MEMORY, 0), nullptr;
  Locked locked(dev);
  MemTreeWalk* walk = treeWalkStart(prefixFolder(dev), names);
  // A missing prefix folder is an empty listing; its buffer goes with it.
  if (!walk) memFree(names);
  return walk;
}

int32_t ramDeviceListNext(KxDevice* dev, void** handle, const char* pattern, KxDeviceListEntry* entry) {
  fail(dev, DEVERR_NONE, 0);
  if (!handle || !*handle || !pattern) return fail(dev, DEVERR_NOT_ALLOWED, -1);
  Locked locked(dev);
  return treeListNext(static_cast<MemTreeWalk*>(*handle), pattern, entry);
}

int32_t ramDeviceListEnd(KxDevice* dev, void* handle) {
  fail(dev, DEVERR_NONE, 0);
  if (auto* walk = static_cast<MemTreeWalk*>(handle)) {
    memFree(walk->names);
    treeWalkEnd(walk);
  }
  return 0;
}

int32_t ramDeviceRename(KxDevice* dev, const char* from, const char* to) {
  fail(dev, DEVERR_NONE, 0);
  Locked locked(dev);
  MemTreeNode* folder = prefixFolder(dev);
  if (!folder) return fail(dev, DEVERR_UNAVAILABLE, -1);
  int32_t error = 0;
  return treeRename(to, &error, folder, from) == 0 ? 0 : fail(dev, error, -1);
}

int32_t ramDeviceDelete(KxDevice* dev, const char* name) {
  fail(dev, DEVERR_NONE, 0);
  Locked locked(dev);
  MemTreeNode* folder = prefixFolder(dev);
  if (!folder) return fail(dev, DEVERR_UNAVAILABLE, -1);
  int32_t error = 0;
  return treeDelete(folder, name, &error) == 0 ? 0 : fail(dev, error, -1);
}

int32_t ramDeviceSetParam(KxDevice* dev, KxDeviceParam* param) {
  fail(dev, DEVERR_NONE, 0);
  int32_t error = DEVERR_NONE;
  int32_t result = ramSetPrefix(param, priv(dev)->prefix, &error);
  return fail(dev, error, result);
}

int32_t ramDeviceParamStart(KxDevice* dev) {
  fail(dev, DEVERR_NONE, 0);
  priv(dev)->paramPosition = 0;
  return 2;
}

int32_t ramDeviceGetParam(KxDevice* dev, KxDeviceParam* param) {
  fail(dev, DEVERR_NONE, 0);
  return ramGetParam(param, priv(dev)->prefix, &priv(dev)->paramPosition);
}

int32_t ramDeviceStatus(KxDevice* dev, KxDeviceStatus* status) {
  fail(dev, DEVERR_NONE, 0);
  deviceStatusBlocks(status, 1024);
  return 0;
}

int32_t ramDeviceDismount(KxDevice* dev) {
  fail(dev, DEVERR_NONE, 0);
  skinSemaphoreClose(priv(dev)->semaphore);
  priv(dev)->semaphore = nullptr;
  return 0;
}

int32_t ramDeviceBufferSize(KxDevice* dev) { return fail(dev, DEVERR_NOT_ALLOWED, -1); }
int32_t ramDeviceSpare(KxDevice*) { return 0; }

}  // namespace

int32_t ramSetPrefix(const KxDeviceParam* param, char* prefix, int32_t* error) {
  if (!deviceParamIs(param, "Prefix")) return PARAM_UNKNOWN;
  if (param->type != PARAM_STRING) return *error = DEVERR_NOT_ALLOWED, PARAM_WRONG_TYPE;
  if (param->length > 256) return *error = DEVERR_NOT_ALLOWED, PARAM_OUT_OF_RANGE;
  if (param->length <= 0 || !param->value.string) return PARAM_DONE;  // the old prefix stays
  std::memcpy(prefix, param->value.string, static_cast<size_t>(param->length));
  prefix[param->length] = '\0';
  return PARAM_DONE;
}

int32_t ramGetParam(KxDeviceParam* param, const char* prefix, int32_t* position) {
  static const char* const kNames[] = {"Type", "Prefix"};
  const char* values[] = {"FileSystem", prefix};
  return deviceGetStringParam(param, kNames, values, 2, position);
}

KxDeviceType ram_device_type = {
    RAM_DEVICE_NUMBER, 1, static_cast<int32_t>(sizeof(RamDevicePrivate)), 0, nullptr,
    ramDeviceLastError, ramDeviceInit, ramDeviceOpen, ramDeviceRead, ramDeviceWrite, ramDeviceClose,
    ramDeviceClose, ramDeviceSeek, ramDeviceBytes, ramDeviceFileStatus, ramDeviceListStart, ramDeviceListNext,
    ramDeviceListEnd, ramDeviceRename, ramDeviceDelete, ramDeviceSetParam, ramDeviceParamStart,
    ramDeviceGetParam, ramDeviceStatus, ramDeviceDismount, ramDeviceBufferSize, nullptr, ramDeviceSpare,
};
