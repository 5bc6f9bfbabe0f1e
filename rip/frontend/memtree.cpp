// The in-memory file tree: lookup with creation, opens shared by readers and
// one writer, growing plain buffers, compression at rest on the last close,
// delete, rename and depth-first walks.
#include "memtree.h"

#include <zlib.h>

#include <climits>
#include <cstring>

#include "mem.h"
#include "skindevs.h"

namespace {

constexpr int32_t kNewFolderSlots = 16;
constexpr int32_t kNewFileCapacity = 4096;

// Room in the plain buffer that may be written: a buffer the tree does not
// own (the embedded folder's static data) is copied before the first write.
int64_t writableCapacity(const MemTreeFile* f) { return f->ownsData ? f->capacity : 0; }

void forgetCompressed(MemTreeFile* f) {
  if (f->ownsCompressed && f->compressed) memFree(const_cast<uint8_t*>(f->compressed));
  f->compressed = nullptr;
  f->compressedLength = 0;
  f->ownsCompressed = 0;
}

// One growth step of the plain buffer: capacity times 2, 1.75, 1.5 or 1.25,
// the first that the pool gives (4096, or the size when larger, for a file
// without a buffer of its own). A step past 2^31 - 1 counts as a failed
// allocation. The new buffer takes the size's worth of content.
bool treeGrowFile(MemTreeFile* f) {
  int64_t current = writableCapacity(f);
  int64_t candidates[4];
  int count = 0;
  if (current == 0) {
    candidates[count++] = f->size > kNewFileCapacity ? f->size : kNewFileCapacity;
  } else {
    for (int n = 4; n >= 1; --n) candidates[count++] = current * (4 + n) / 4;
  }
  for (int i = 0; i < count; ++i) {
    int64_t c = candidates[i];
    if (c <= current || c > INT32_MAX || c < f->size) continue;
    auto* buffer = static_cast<uint8_t*>(memAlloc(static_cast<size_t>(c), 0, 0));
    if (!buffer) continue;
    if (f->size > 0) std::memcpy(buffer, f->data, static_cast<size_t>(f->size));
    if (f->ownsData) memFree(f->data);
    f->data = buffer;
    f->capacity = static_cast<int32_t>(c);
    f->ownsData = 1;
    return true;
  }
  return false;
}

// Puts a node into the first empty slot of a folder; a full folder gets a
// new slot array of twice the count. False when the pool has no room.
bool treeDirInsert(MemTreeDir* dir, MemTreeNode* node) {
  for (int32_t i = 0; i < dir->count; ++i) {
    if (!dir->slots[i]) {
      dir->slots[i] = node;
      return true;
    }
  }
  int32_t count = dir->count == 0 ? 1 : dir->count * 2;
  auto** slots = static_cast<MemTreeNode**>(memAlloc(sizeof(MemTreeNode*) * static_cast<size_t>(count), 1, 0));
  if (!slots) return false;
  if (dir->count > 0) std::memcpy(slots, dir->slots, sizeof(MemTreeNode*) * static_cast<size_t>(dir->count));
  slots[dir->count] = node;
  if (dir->ownsSlots) memFree(dir->slots);
  dir->slots = slots;
  dir->count = count;
  dir->ownsSlots = 1;
  return true;
}

// Looks a path up below the root. With the create bit (16) missing folders
// and the last component (a file, a copy of `copy` when given) are made in
// folders that are not read-only. Null when not found, and for a missing
// root, an empty path, a path that continues below a file or one longer
// than kTreePathMax.
MemTreeNode* treeLookup(MemTreeNode* root, const char* path, int32_t flags, const MemTreeFile* copy,
                        MemTreeNode** parentOut, int32_t* slotOut) {
  if (!root || !path || !*path) return nullptr;
  size_t length = strnlen(path, kTreePathMax + 1);
  if (length > kTreePathMax) return nullptr;
  char buffer[kTreePathMax + 1];
  std::memcpy(buffer, path, length + 1);
  MemTreeNode* folder = root;
  char* p = buffer;
  for (;;) {
    if (*p == '/') ++p;
    char* end = std::strchr(p, '/');
    bool last = end == nullptr;
    if (end) *end = '\0';
    if (!folder->isFolder || !folder->dir) return nullptr;
    MemTreeDir* dir = folder->dir;
    MemTreeNode* found = nullptr;
    int32_t slot = -1;
    for (int32_t i = 0; i < dir->count; ++i) {
      MemTreeNode* n = dir->slots[i];
      if (n && std::strcmp(n->name, p) == 0) {
        found = n;
        slot = i;
        break;
      }
    }
    if (!found) {
      if (!(flags & DEV_OPEN_CREATE) || folder->readOnly) return nullptr;
      found = treeNew(p, !last, last ? copy : nullptr);
      if (!found) return nullptr;
      if (!treeDirInsert(dir, found)) {
        treeFree(found, true);
        return nullptr;
      }
      for (int32_t i = 0; i < dir->count; ++i)
        if (dir->slots[i] == found) slot = i;
    }
    if (last) {
      if (parentOut) *parentOut = folder;
      if (slotOut) *slotOut = slot;
      return found;
    }
    folder = found;
    p = end + 1;
  }
}

int32_t treeCountOpen(const MemTreeNode* node) {
  if (!node) return 0;
  if (!node->isFolder) return node->file ? node->file->readers + node->file->writers : 0;
  int32_t total = 0;
  if (node->dir)
    for (int32_t i = 0; i < node->dir->count; ++i) total += treeCountOpen(node->dir->slots[i]);
  return total;
}

}  // namespace

MemTreeNode* treeNew(const char* name, bool isFolder, const MemTreeFile* copy) {
  auto* node = static_cast<MemTreeNode*>(memAlloc(sizeof(MemTreeNode), 1, 0));
  if (!node) return nullptr;
  node->isFolder = isFolder ? 1 : 0;
  node->allocated = 1;
  node->name = memStrDup(name ? name : "");
  bool ok = node->name != nullptr;
  if (ok && isFolder) {
    node->dir = static_cast<MemTreeDir*>(memAlloc(sizeof(MemTreeDir), 1, 0));
    ok = node->dir != nullptr;
    if (ok) {
      node->dir->slots = static_cast<MemTreeNode**>(memAlloc(sizeof(MemTreeNode*) * kNewFolderSlots, 1, 0));
      ok = node->dir->slots != nullptr;
      if (ok) {
        node->dir->count = kNewFolderSlots;
        node->dir->ownsSlots = 1;
      }
    }
  } else if (ok) {
    node->file = static_cast<MemTreeFile*>(memAlloc(sizeof(MemTreeFile), 1, 0));
    ok = node->file != nullptr;
    if (ok && copy) {
      *node->file = *copy;
      node->file->readers = 0;
      node->file->writers = 0;
    } else if (ok) {
      node->file->data = static_cast<uint8_t*>(memAlloc(kNewFileCapacity, 0, 0));
      ok = node->file->data != nullptr;
      node->file->ownsData = 1;
      node->file->capacity = kNewFileCapacity;
      node->file->compressedAtRest = 1;
    }
  }
  if (!ok) {
    treeFree(node, true);
    return nullptr;
  }
  return node;
}

void treeFree(MemTreeNode* node, bool freeContents) {
  if (!node) return;
  if (node->isFolder && node->dir) {
    MemTreeDir* dir = node->dir;
    for (int32_t i = 0; i < dir->count; ++i) {
      treeFree(dir->slots[i], freeContents);
      dir->slots[i] = nullptr;
    }
    if (dir->ownsSlots) {
      memFree(dir->slots);
      dir->slots = nullptr;
      dir->count = 0;
      dir->ownsSlots = 0;
    }
  }
  if (!node->isFolder && node->file && freeContents) {
    memFreeOwned(node->file);
    forgetCompressed(node->file);
  }
  if (node->allocated) {
    memFree(node->isFolder ? static_cast<void*>(node->dir) : static_cast<void*>(node->file));
    memFree(const_cast<char*>(node->name));
    memFree(node);
  }
}

bool treeOpenFile(int32_t flags, MemTreeNode* root, const char* path, MemTreeOpenFile** open, int32_t* error) {
  if (!path || strnlen(path, kTreePathMax + 1) > kTreePathMax) return *error = DEVERR_UNAVAILABLE, false;
  MemTreeNode* node = treeLookup(root, path, flags, nullptr, nullptr, nullptr);
  if (!node) return *error = (flags & DEV_OPEN_CREATE) ? DEVERR_FAILED : DEVERR_UNAVAILABLE, false;
  if (node->isFolder || !node->file) return *error = DEVERR_UNAVAILABLE, false;
  MemTreeFile* f = node->file;
  bool writer = !(flags & DEV_OPEN_READ);
  if (writer && (node->readOnly || f->writers > 0)) return *error = DEVERR_FAILED, false;
  auto* record = static_cast<MemTreeOpenFile*>(memAlloc(sizeof(MemTreeOpenFile), 1, 0));
  if (!record) return *error = DEVERR_NO_MEMORY, false;
  if (!f->data && !treeInflateFile(f)) {
    memFree(record);
    return *error = DEVERR_NO_MEMORY, false;
  }
  record->file = f;
  record->flags = flags;
  if (!(flags & DEV_OPEN_WRITE)) ++f->readers;
  if (writer) {
    ++f->writers;
    if (flags & DEV_OPEN_APPEND) record->position = f->size;
    else record->truncateOnClose = 1;
  }
  *open = record;
  return true;
}

bool treeCloseFile(MemTreeOpenFile* open) {
  MemTreeFile* f = open->file;
  if (!(open->flags & DEV_OPEN_WRITE)) --f->readers;
  if (!(open->flags & DEV_OPEN_READ)) --f->writers;
  // Only an open that wrote cuts the file at its position: one that wrote
  // nothing leaves what an earlier writer put there.
  if (open->wrote && open->truncateOnClose && open->position < f->size) f->size = open->position;
  memFree(open);
  if (f->readers == 0 && f->writers == 0) {
    treeDeflateFile(f);
    f->dirty = 0;
  }
  return true;
}

int32_t treeReadFile(MemTreeOpenFile* open, void* buffer, int32_t length, int32_t* error) {
  if (open->flags & DEV_OPEN_WRITE) return *error = DEVERR_FAILED, -1;
  if (length < 0) return *error = DEVERR_LIMIT, -1;
  MemTreeFile* f = open->file;
  if (open->position >= f->size) return 0;
  int32_t n = f->size - open->position;
  if (n > length) n = length;
  std::memcpy(buffer, f->data + open->position, static_cast<size_t>(n));
  open->position += n;
  return n;
}

int32_t treeWriteFile(MemTreeOpenFile* open, int32_t length, const void* data, int32_t* error) {
  if (open->flags & DEV_OPEN_READ) return *error = DEVERR_FAILED, -1;
  if (length < 0) return *error = DEVERR_LIMIT, -1;
  if (length == 0) return 0;
  MemTreeFile* f = open->file;
  while (writableCapacity(f) - open->position < length)
    if (!treeGrowFile(f)) return *error = DEVERR_NOT_ALLOWED, -1;
  // Bytes between the size and a write beyond it read as zeros.
  if (open->position > f->size) std::memset(f->data + f->size, 0, static_cast<size_t>(open->position - f->size));
  std::memcpy(f->data + open->position, data, static_cast<size_t>(length));
  open->position += length;
  open->wrote = 1;
  f->dirty = 1;
  if (open->position > f->size) f->size = open->position;
  return length;
}

int32_t treeWriteText(MemTreeOpenFile* open, const char* text, int32_t* error) {
  size_t n = text ? std::strlen(text) : 0;
  if (n > INT32_MAX) return *error = DEVERR_LIMIT, -1;
  return treeWriteFile(open, static_cast<int32_t>(n), text, error);
}

bool treeSeekFile(MemTreeOpenFile* open, Zr32x2* position, int32_t origin, int32_t* error) {
  int32_t offset = 0;
  if (!position || !Zr32x2ToInt32(position, &offset)) return *error = DEVERR_LIMIT, false;
  MemTreeFile* f = open->file;
  int64_t base;
  switch (origin) {
    case 0: base = 0; break;
    case 1: base = open->position; break;
    case 2: base = static_cast<int64_t>(f->size) - 1; break;  // an end-relative 0 is the last byte
    default: return *error = DEVERR_NOT_ALLOWED, false;
  }
  int64_t target = base + offset;
  if (target < 0 || target > INT32_MAX) return *error = DEVERR_LIMIT, false;
  if (target > f->size) {
    if (open->flags & DEV_OPEN_READ) return *error = DEVERR_LIMIT, false;
    while (writableCapacity(f) < target)
      if (!treeGrowFile(f)) return *error = DEVERR_NOT_ALLOWED, false;
  }
  open->position = static_cast<int32_t>(target);
  position->low = static_cast<uint32_t>(target);
  position->high = 0;
  return true;
}

bool treeBytes(MemTreeOpenFile* open, int32_t reason, Zr32x2* count) {
  const MemTreeFile* f = open->file;
  int32_t n;
  if (reason == 0) n = f->size > open->position ? f->size - open->position : 0;
  else if (reason == 1) n = f->size;
  else return false;
  count->low = static_cast<uint32_t>(n);
  count->high = 0;
  return true;
}

MemTreeNode* treeFind(const char* path, MemTreeNode* root, MemTreeNode** parent, int32_t* slot) {
  return treeLookup(root, path, 0, nullptr, parent, slot);
}

int32_t treeDelete(MemTreeNode* root, const char* path, int32_t* error) {
  MemTreeNode* parent = nullptr;
  int32_t slot = -1;
  MemTreeNode* node = treeFind(path, root, &parent, &slot);
  if (!node) return *error = DEVERR_UNAVAILABLE, -1;
  if (treeCountOpen(node) > 0) return *error = DEVERR_FAILED, -1;
  parent->dir->slots[slot] = nullptr;
  treeFree(node, true);
  return 0;
}

int32_t treeRename(const char* newPath, int32_t* error, MemTreeNode* root, const char* oldPath) {
  MemTreeNode* parent = nullptr;
  int32_t slot = -1;
  MemTreeNode* old = treeFind(oldPath, root, &parent, &slot);
  if (!old || old->isFolder) return *error = DEVERR_UNAVAILABLE, -1;
  if (!newPath || strnlen(newPath, kTreePathMax + 1) > kTreePathMax) return *error = DEVERR_UNAVAILABLE, -1;
  if (old->file->readers + old->file->writers > 0 || treeFind(newPath, root, nullptr, nullptr))
    return *error = DEVERR_FAILED, -1;
  MemTreeNode* made = treeLookup(root, newPath, DEV_OPEN_CREATE, old->file, nullptr, nullptr);
  if (!made) return *error = DEVERR_NO_MEMORY, -1;
  made->readOnly = old->readOnly;
  // The creation may have given the old folder a new slot array.
  parent->dir->slots[slot] = nullptr;
  treeFree(old, false);
  return 0;
}

MemTreeWalk* treeWalkStart(MemTreeNode* folder, char* names) {
  if (!folder || !folder->isFolder) return nullptr;
  auto* walk = static_cast<MemTreeWalk*>(memAlloc(sizeof(MemTreeWalk), 1, 0));
  if (!walk) return nullptr;
  walk->levels[0] = {folder, 0};
  walk->depth = 1;
  walk->names = names;
  return walk;
}

bool treeWalkNext(MemTreeWalk* walk) {
  while (walk->depth > 0) {
    MemTreeWalk::Level& level = walk->levels[walk->depth - 1];
    MemTreeDir* dir = level.folder->dir;
    if (!dir || level.next >= dir->count) {
      --walk->depth;
      continue;
    }
    MemTreeNode* node = dir->slots[level.next++];
    if (!node) continue;
    if (!node->isFolder) return true;
    // Folders deeper than the walk's levels are passed over.
    if (walk->depth < kTreeWalkLevels) walk->levels[walk->depth++] = {node, 0};
  }
  return false;
}

bool treeWalkName(bool leadingSlash, MemTreeWalk* walk, char* names) {
  if (walk->depth == 0) return false;
  const MemTreeWalk::Level& here = walk->levels[walk->depth - 1];
  if (here.next == 0 || !here.folder->dir || here.next > here.folder->dir->count) return false;
  const MemTreeNode* file = here.folder->dir->slots[here.next - 1];
  if (!file) return false;
  char text[kTreeNameBufferSize];
  size_t length = 0;
  auto append = [&](const char* s) {
    size_t n = std::strlen(s);
    if (length + n + 1 > sizeof text) return false;
    std::memcpy(text + length, s, n);
    length += n;
    return true;
  };
  bool ok = !leadingSlash || append("/");
  for (int32_t i = 1; ok && i < walk->depth; ++i) ok = append(walk->levels[i].folder->name) && append("/");
  ok = ok && append(file->name);
  if (!ok) return false;
  text[length] = '\0';
  std::memcpy(names, text, length + 1);
  return true;
}

void treeWalkEnd(MemTreeWalk* walk) { memFree(walk); }

int32_t treeListNext(MemTreeWalk* walk, const char* pattern, KxDeviceListEntry* entry) {
  bool leadingSlash = pattern[0] == '/';
  while (treeWalkNext(walk)) {
    if (!treeWalkName(leadingSlash, walk, walk->names)) continue;
    if (!KxPatternMatch(pattern, walk->names)) continue;
    entry->name = walk->names;
    entry->name_length = static_cast<int32_t>(std::strlen(walk->names));
    return 1;
  }
  return 0;
}

bool treeInflateFile(MemTreeFile* f) {
  if (f->data) return true;
  if (!f->compressedAtRest || f->size <= 0 || !f->compressed) return false;
  auto* buffer = static_cast<uint8_t*>(memAlloc(static_cast<size_t>(f->size), 0, 0));
  if (!buffer) return false;
  uLongf length = static_cast<uLongf>(f->size);
  if (uncompress(buffer, &length, f->compressed, static_cast<uLong>(f->compressedLength)) != Z_OK ||
      length != static_cast<uLongf>(f->size)) {
    memFree(buffer);
    return false;
  }
  f->data = buffer;
  f->capacity = f->size;
  f->ownsData = 1;
  // The compressed form stays with the plain one: a file only read gives
  // its plain buffer up at the last close instead of being compressed again
  // (a write marks it dirty, and the close compresses the new content).
  return true;
}

// Files at rest are deflated at zlib's fastest level: they are the RIP's
// temporary files of a job, read back once or twice, and the default level
// costs several times as much for a few per cent less memory.
constexpr int kAtRestLevel = 1;

// A large file whose first bytes deflate would shrink by less than an eighth
// (a package of deflated parts, an image, a font) is kept plain without
// deflating the rest: the whole would save next to nothing, and costs as
// much to compress as the RIP spends on a page.
constexpr int32_t kProbeFrom = 64 * 1024, kProbeBytes = 16 * 1024;

static bool deflatesWell(const MemTreeFile* f) {
  if (f->size < kProbeFrom) return true;
  uint8_t probe[kProbeBytes];
  uLongf length = kProbeBytes - kProbeBytes / 8;
  return compress2(probe, &length, f->data, kProbeBytes, kAtRestLevel) == Z_OK;
}

bool treeDeflateFile(MemTreeFile* f) {
  if (!f->compressedAtRest || !f->data) return true;
  if (!f->dirty && f->compressed) {
    memFreeOwned(f);
    return true;
  }
  if (!deflatesWell(f)) {
    forgetCompressed(f);  // an older form, if any, no longer holds the content
    return false;
  }
  // Back into a compressed buffer of our own when it has room; a static one
  // (the embedded folder's) is never written.
  if (f->ownsCompressed && f->compressed && f->size > 0) {
    uLongf length = static_cast<uLongf>(f->compressedLength);
    if (compress2(const_cast<uint8_t*>(f->compressed), &length, f->data, static_cast<uLong>(f->size),
                  kAtRestLevel) == Z_OK) {
      f->compressedLength = static_cast<int32_t>(length);
      memFreeOwned(f);
      return true;
    }
  }
  // The older compressed form no longer holds the content: forgotten, so
  // that a failed compression below cannot bring it back.
  forgetCompressed(f);
  if (f->size <= 0) return false;
  auto* buffer = static_cast<uint8_t*>(memAlloc(static_cast<size_t>(f->size), 0, 0));
  if (!buffer) return false;
  uLongf length = static_cast<uLongf>(f->size);
  if (compress2(buffer, &length, f->data, static_cast<uLong>(f->size), kAtRestLevel) != Z_OK) {
    memFree(buffer);
    return false;
  }
  memFreeOwned(f);
  if (auto* exact = static_cast<uint8_t*>(memAlloc(length, 0, 0))) {
    std::memcpy(exact, buffer, length);
    memFree(buffer);
    buffer = exact;
  }
  f->compressed = buffer;
  f->compressedLength = static_cast<int32_t>(length);
  f->ownsCompressed = 1;
  return true;
}
