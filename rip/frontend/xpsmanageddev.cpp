// The managed-package device (%XPSManaged%): a package that the host hands
// over part by part. At the mount the skeleton builder writes the package's
// structural parts into an in-memory tree; every name the core opens is then
// served from that tree when it is there, and otherwise fetched from the
// host's part provider, with the document, page and kind of the list entry of
// that name (a name not in the list goes out as a page's part, with the
// indices of the entry found last).
//
// The mount's semaphore serialises every slot that touches the tree, the
// list position, the handle table or the provider: the core's renderer
// threads call the same slots, so an open takes the semaphore before it
// looks the name up, and passes the provider the kind and indices it found
// itself. Descriptors are indices into the mount's handle table.
#include <cstring>

#include "mem.h"
#include "memtree.h"
#include "settings.h"
#include "skindevs.h"
#include "skinkit.h"
#include "xpsbuild.h"

namespace {

// One open file: a file of the tree, or a stream of the provider.
struct XPSManagedHandle {
  int32_t fromProvider;
  MemTreeOpenFile* file;
  XPSRIPStream* stream;
};

struct XPSManagedState {
  int32_t error;
  MemTreeNode* tree;
  SkinSemaphore semaphore;
  int32_t paramIndex;
  int32_t currentDocument, currentPage;
  XPSRIPPackage* package;
  XPSRIPPartProvider* provider;
  ManagedPartList list;  // head and tail
  XPSManagedHandle** handles;  // the handle table (pool), null slots free
  int32_t handleCount;
};

XPSManagedState* priv(KxDevice* dev) { return static_cast<XPSManagedState*>(dev->private_data); }

int32_t fail(KxDevice* dev, int32_t error, int32_t result) {
  priv(dev)->error = error;
  return result;
}

// Holds the mount's semaphore for a scope.
struct Locked : SkinSemaphoreHold {
  explicit Locked(KxDevice* dev) : SkinSemaphoreHold(priv(dev)->semaphore) {}
};

// Under the semaphore: the handle of a descriptor, or null.
XPSManagedHandle* handleOf(KxDevice* dev, int32_t d) {
  XPSManagedState* s = priv(dev);
  return d >= 0 && d < s->handleCount ? s->handles[d] : nullptr;
}

// Under the semaphore: a slot of the table for the handle, the table grown
// when full. -1 when the pool has no room.
int32_t addHandle(KxDevice* dev, XPSManagedHandle* handle) {
  XPSManagedState* s = priv(dev);
  for (int32_t i = 0; i < s->handleCount; ++i)
    if (!s->handles[i]) {
      s->handles[i] = handle;
      return i;
    }
  int32_t count = s->handleCount == 0 ? 16 : s->handleCount * 2;
  auto** table = static_cast<XPSManagedHandle**>(memAlloc(sizeof(XPSManagedHandle*) * static_cast<size_t>(count), 1, 0));
  if (!table) return -1;
  if (s->handleCount > 0)
    std::memcpy(table, s->handles, sizeof(XPSManagedHandle*) * static_cast<size_t>(s->handleCount));
  memFree(s->handles);
  s->handles = table;
  int32_t slot = s->handleCount;
  s->handleCount = count;
  s->handles[slot] = handle;
  return slot;
}

void freeHandle(KxDevice* dev, int32_t d) {
  memFree(priv(dev)->handles[d]);
  priv(dev)->handles[d] = nullptr;
}

// Moves a provider stream (origins 0, 1, 2); false when it cannot seek.
bool streamSeek(XPSRIPStream* stream, int64_t* position, int32_t origin) {
  return stream->seek && stream->seek(stream->context, position, origin) != 0;
}

// A provider stream's extent: the position remembered, the end sought and
// the position restored.
bool streamExtent(XPSRIPStream* stream, int64_t* extent) {
  int64_t here = 0;
  if (!streamSeek(stream, &here, 1)) return false;
  int64_t end = 0;
  if (!streamSeek(stream, &end, 2)) return false;
  int64_t back = here;
  if (!streamSeek(stream, &back, 0)) return false;
  *extent = end;
  return true;
}

Zr32x2 halves(int64_t value) {
  auto u = static_cast<uint64_t>(value);
  return Zr32x2{static_cast<uint32_t>(u), static_cast<int32_t>(u >> 32)};
}

// ---- Slots ----------------------------------------------------------------------------

int32_t xpsManagedLastError(KxDevice* dev) { return priv(dev)->error; }

int32_t xpsManagedInit(KxDevice* dev) {
  XPSManagedState* s = priv(dev);
  s->error = DEVERR_NONE;
  SkinSemaphore semaphore = skinSemaphoreCreate(1);
  if (!semaphore) return fail(dev, DEVERR_NO_MEMORY, -1);
  if (!managedPackage || !managedPartProvider) {
    skinSemaphoreClose(semaphore);
    return fail(dev, DEVERR_UNAVAILABLE, -1);
  }
  s->list = ManagedPartList{};
  int32_t error = DEVERR_NONE;
  MemTreeNode* tree = xpsBuildPackage(&error, &s->list);
  if (!tree) {
    skinSemaphoreClose(semaphore);
    return fail(dev, error, -1);
  }
  s->tree = tree;
  s->semaphore = semaphore;
  s->package = managedPackage;
  s->provider = managedPartProvider;
  s->currentDocument = s->currentPage = 0;
  s->paramIndex = 0;
  s->handles = nullptr;
  s->handleCount = 0;
  return 0;
}

int32_t xpsManagedOpen(KxDevice* dev, const char* name, int32_t flags) {
  fail(dev, DEVERR_NONE, 0);
  XPSManagedState* s = priv(dev);
  if (!name) return fail(dev, DEVERR_UNAVAILABLE, -1);
  Locked locked(dev);
  XPSRIPPartKind kind = XPSRIP_PART_GENERAL_URI;
  if (ManagedPartEntry* entry = xpsFindManagedPart(&s->list, name)) {
    s->currentDocument = entry->document;
    s->currentPage = entry->page;
    kind = entry->kind;
  }
  int32_t document = s->currentDocument, page = s->currentPage;

  MemTreeOpenFile* file = nullptr;
  XPSRIPStream* stream = nullptr;
  int32_t error = DEVERR_NONE;
  if (!treeOpenFile(flags, s->tree, name, &file, &error)) {
    file = nullptr;
    if (!(flags & DEV_OPEN_READ) || !s->provider->openPart ||
        (s->provider->openPart(s->provider->context, document, page, kind, name, &stream), !stream))
      return fail(dev, DEVERR_UNAVAILABLE, -1);
  }
  auto* handle = static_cast<XPSManagedHandle*>(memAlloc(sizeof(XPSManagedHandle), 1, 0));
  int32_t d = handle ? addHandle(dev, handle) : -1;
  if (d < 0) {
    memFree(handle);
    if (file) treeCloseFile(file);
    if (stream && stream->close) stream->close(stream->context);
    return fail(dev, DEVERR_NO_MEMORY, -1);
  }
  handle->fromProvider = stream ? 1 : 0;
  handle->file = file;
  handle->stream = stream;
  return d;
}

int32_t xpsManagedRead(KxDevice* dev, int32_t d, uint8_t* buffer, int32_t length) {
  fail(dev, DEVERR_NONE, 0);
  Locked locked(dev);
  XPSManagedHandle* h = handleOf(dev, d);
  if (!h) return fail(dev, DEVERR_NOT_ALLOWED, -1);
  if (h->fromProvider) {
    // A failed read keeps an error, as the framework's slots do.
    int32_t n = h->stream->readWrite ? h->stream->readWrite(h->stream->context, buffer, length) : -1;
    return n < 0 ? fail(dev, DEVERR_NOT_ALLOWED, -1) : n;
  }
  int32_t error = DEVERR_NONE;
  int32_t n = treeReadFile(h->file, buffer, length, &error);
  return n < 0 ? fail(dev, error, -1) : n;
}

int32_t xpsManagedWrite(KxDevice* dev, int32_t d, const uint8_t* buffer, int32_t length) {
  fail(dev, DEVERR_NONE, 0);
  Locked locked(dev);
  XPSManagedHandle* h = handleOf(dev, d);
  if (!h || h->fromProvider) return fail(dev, DEVERR_NOT_ALLOWED, -1);
  int32_t error = DEVERR_NONE;
  int32_t n = treeWriteFile(h->file, length, buffer, &error);
  return n < 0 ? fail(dev, error, -1) : n;
}

int32_t xpsManagedClose(KxDevice* dev, int32_t d) {
  fail(dev, DEVERR_NONE, 0);
  XPSManagedState* s = priv(dev);
  Locked locked(dev);
  XPSManagedHandle* h = handleOf(dev, d);
  if (!h) return fail(dev, DEVERR_NOT_ALLOWED, -1);
  if (h->fromProvider) {
    // A stream whose close fails keeps its handle and is not released.
    if (h->stream->close && h->stream->close(h->stream->context) < 0) return fail(dev, DEVERR_NOT_ALLOWED, -1);
    if (s->provider->releasePart) s->provider->releasePart(s->provider->context, h->stream);
  } else if (!treeCloseFile(h->file)) {
    return fail(dev, DEVERR_NOT_ALLOWED, -1);
  }
  freeHandle(dev, d);
  return 0;
}

int32_t xpsManagedSeek(KxDevice* dev, int32_t d, Zr32x2* position, int32_t origin) {
  fail(dev, DEVERR_NONE, 0);
  Locked locked(dev);
  XPSManagedHandle* h = handleOf(dev, d);
  if (!h || !position) return fail(dev, DEVERR_NOT_ALLOWED, 0);
  if (!h->fromProvider) {
    int32_t error = DEVERR_NONE;
    return treeSeekFile(h->file, position, origin, &error) ? 1 : fail(dev, error ? error : DEVERR_NOT_ALLOWED, 0);
  }
  if (origin < 0 || origin > 2) return fail(dev, DEVERR_NOT_ALLOWED, 0);
  int64_t to = static_cast<int64_t>(static_cast<uint64_t>(static_cast<uint32_t>(position->high)) << 32 | position->low);
  if (!streamSeek(h->stream, &to, origin)) return fail(dev, DEVERR_NOT_ALLOWED, 0);
  *position = halves(to);
  return 1;
}

int32_t xpsManagedBytes(KxDevice* dev, int32_t d, Zr32x2* count, int32_t reason) {
  fail(dev, DEVERR_NONE, 0);
  Locked locked(dev);
  XPSManagedHandle* h = handleOf(dev, d);
  if (!h || !count || (reason != DEV_BYTES_AVAILABLE && reason != DEV_BYTES_EXTENT))
    return fail(dev, DEVERR_NOT_ALLOWED, 0);
  if (!h->fromProvider) return treeBytes(h->file, reason, count) ? 1 : fail(dev, DEVERR_NOT_ALLOWED, 0);
  // A stream gives its extent for either reason.
  int64_t extent = 0;
  if (!streamExtent(h->stream, &extent)) return fail(dev, DEVERR_NOT_ALLOWED, 0);
  *count = halves(extent);
  return 1;
}

int32_t xpsManagedFileStatus(KxDevice* dev, const char* name, KxFileStatus* status) {
  fail(dev, DEVERR_NONE, 0);
  int32_t d = xpsManagedOpen(dev, name, DEV_OPEN_READ);
  if (d < 0) return -1;
  Zr32x2 extent{0, 0};
  bool sized = xpsManagedBytes(dev, d, &extent, DEV_BYTES_EXTENT) != 0;
  int32_t error = priv(dev)->error;
  xpsManagedClose(dev, d);
  if (!sized) return fail(dev, error, -1);
  status->size = extent;
  status->accessed = status->modified = 0;
  return 0;
}

// A listing of the tree's files: its walk and the walk's name buffer.
void* xpsManagedListStart(KxDevice* dev, const char*) {
  fail(dev, DEVERR_NONE, 0);
  Locked locked(dev);
  auto* names = static_cast<char*>(memAlloc(kTreeNameBufferSize, 1, 0));
  MemTreeWalk* walk = names ? treeWalkStart(priv(dev)->tree, names) : nullptr;
  if (!walk) {
    memFree(names);
    return fail(dev, DEVERR_NO_MEMORY, 0), nullptr;
  }
  return walk;
}

int32_t xpsManagedListNext(KxDevice* dev, void** handle, const char* pattern, KxDeviceListEntry* entry) {
  fail(dev, DEVERR_NONE, 0);
  if (!handle || !*handle || !pattern || !entry) return fail(dev, DEVERR_NOT_ALLOWED, -1);
  Locked locked(dev);
  return treeListNext(static_cast<MemTreeWalk*>(*handle), pattern, entry);
}

int32_t xpsManagedListEnd(KxDevice* dev, void* handle) {
  fail(dev, DEVERR_NONE, 0);
  Locked locked(dev);
  if (auto* walk = static_cast<MemTreeWalk*>(handle)) {
    memFree(walk->names);
    treeWalkEnd(walk);
  }
  return 0;
}

int32_t xpsManagedRefuse(KxDevice* dev, const char*, const char*) { return fail(dev, DEVERR_NOT_ALLOWED, -1); }
int32_t xpsManagedDelete(KxDevice* dev, const char*) { return fail(dev, DEVERR_NOT_ALLOWED, -1); }

int32_t xpsManagedSetParam(KxDevice* dev, KxDeviceParam*) {
  fail(dev, DEVERR_NONE, 0);
  return PARAM_UNKNOWN;
}

int32_t xpsManagedParamStart(KxDevice* dev) {
  fail(dev, DEVERR_NONE, 0);
  priv(dev)->paramIndex = 0;
  return 1;
}

int32_t xpsManagedGetParam(KxDevice* dev, KxDeviceParam* param) {
  fail(dev, DEVERR_NONE, 0);
  static const char* const kNames[] = {"Type"};
  static const char* const kValues[] = {"FileSystem"};
  return deviceGetStringParam(param, kNames, kValues, 1, &priv(dev)->paramIndex);
}

int32_t xpsManagedStatus(KxDevice* dev, KxDeviceStatus* status) {
  fail(dev, DEVERR_NONE, 0);
  deviceStatusBlocks(status, 1024);
  return 0;
}

// Files the core left open are closed (streams handed back to the host),
// then the skeleton and the list go.
int32_t xpsManagedDismount(KxDevice* dev) {
  fail(dev, DEVERR_NONE, 0);
  XPSManagedState* s = priv(dev);
  for (int32_t d = 0; d < s->handleCount; ++d) {
    XPSManagedHandle* h = s->handles[d];
    if (!h) continue;
    if (!h->fromProvider) {
      treeCloseFile(h->file);
    } else {
      if (h->stream->close) h->stream->close(h->stream->context);
      if (s->provider->releasePart) s->provider->releasePart(s->provider->context, h->stream);
    }
    freeHandle(dev, d);
  }
  memFree(s->handles);
  s->handles = nullptr;
  s->handleCount = 0;
  xpsFreeBuild(s->tree, &s->list);
  s->tree = nullptr;
  skinSemaphoreClose(s->semaphore);
  s->semaphore = nullptr;
  return 0;
}

int32_t xpsManagedBufferSize(KxDevice* dev) { return fail(dev, DEVERR_NOT_ALLOWED, -1); }
int32_t xpsManagedSpare(KxDevice*) { return 0; }

}  // namespace

KxDeviceType xps_managed_device_type = {
    XPS_MANAGED_DEVICE_NUMBER, 1, static_cast<int32_t>(sizeof(XPSManagedState)), 0, nullptr,
    xpsManagedLastError, xpsManagedInit, xpsManagedOpen, xpsManagedRead, xpsManagedWrite, xpsManagedClose,
    xpsManagedClose, xpsManagedSeek, xpsManagedBytes, xpsManagedFileStatus, xpsManagedListStart,
    xpsManagedListNext, xpsManagedListEnd, xpsManagedRefuse, xpsManagedDelete, xpsManagedSetParam,
    xpsManagedParamStart, xpsManagedGetParam, xpsManagedStatus, xpsManagedDismount, xpsManagedBufferSize, nullptr,
    xpsManagedSpare,
};
