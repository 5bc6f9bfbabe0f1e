// The band store (source "pgbdev"): one cache per process in the pool, its
// band holders on the C heap, and the disk file the cache flushes to through
// a mount's slots. Called only from the page-buffer slots.
#include "bandstore.h"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "mem.h"
#include "pagebuffer.h"
#include "render/qvrender.h"
#include "ripassert.h"
#include "skindevs.h"

namespace {

constexpr char kSource[] = "pgbdev";

struct BandHolder {
  uint8_t* data;  // the compressed band
  int32_t size;   // its bytes
  int32_t index;  // the band's slot
};

struct BandCache {
  BandHolder** slots;  // null: never painted; the marker: in the disk file
  int32_t slotCount;
  int64_t totalMemoryCacheSize;  // compressed bytes of the holders in memory
};

BandHolder* const kOnDisk = reinterpret_cast<BandHolder*>(intptr_t{-1});

BandCache* pBandCache = nullptr;
char* pszDiskCacheFullFileName = nullptr;  // "PGB/" and the leaf, for the process
// The mount of the disk file, kept by name once found: a mount that is made
// again (SetJobTmpDir remounts %jobtmp%) is found again, never a stale record.
const char* diskMountName = nullptr;
int32_t diskDescriptor = -1;
KxDevice* descriptorDevice = nullptr;  // the mount diskDescriptor is open on

const char* const kDiskMounts[] = {"jobtmp", "tmp", "os"};

bool isHolder(const BandHolder* h) { return h && h != kOnDisk; }

void freeHolder(BandHolder* h) {
  if (!isHolder(h)) return;
  std::free(h->data);
  std::free(h);
}

KxDevice* diskDevice() {
  if (diskMountName)
    if (KxDevice* dev = KxFindDevice(diskMountName)) return dev;
  for (const char* name : kDiskMounts) {
    if (KxDevice* dev = KxFindDevice(name)) {
      diskMountName = name;
      return dev;
    }
  }
  return nullptr;
}

// The slot of the page's current band; -1 when it lies outside the cache.
int32_t bandIndex(const RasterDesc* desc) {
  int64_t index = (static_cast<int64_t>(desc->separation) - 1) * desc->bandsPerPage + desc->currentBand;
  if (!pBandCache || index < 0 || index >= pBandCache->slotCount) return -1;
  return static_cast<int32_t>(index);
}

void putLE32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint32_t getLE32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

// ---- The disk file through the mount's slots ---------------------------------------

bool diskCacheFileExists(KxDevice* dev) {
  KxFileStatus status{};
  return dev->type->dev_file_status && dev->type->dev_file_status(dev, pszDiskCacheFullFileName, &status) == 0;
}

bool openDisk(KxDevice* dev, int32_t flags) {
  int32_t d = dev->type->dev_open(dev, pszDiskCacheFullFileName, flags);
  if (d < 0) return false;
  diskDescriptor = d;
  descriptorDevice = dev;
  return true;
}

bool seekDisk(int64_t position) {
  if (position < 0 || position > INT32_MAX) return false;
  Zr32x2 pos{static_cast<uint32_t>(position), 0};
  return descriptorDevice->type->dev_seek(descriptorDevice, diskDescriptor, &pos, 0) != 0;
}

bool readDisk(uint8_t* buffer, int64_t length) {
  while (length > 0) {
    int32_t want = static_cast<int32_t>(std::min<int64_t>(length, INT32_MAX));
    int32_t n = descriptorDevice->type->dev_read(descriptorDevice, diskDescriptor, buffer, want);
    if (n <= 0) return false;
    buffer += n;
    length -= n;
  }
  return true;
}

bool writeDisk(const uint8_t* buffer, int64_t length) {
  while (length > 0) {
    int32_t want = static_cast<int32_t>(std::min<int64_t>(length, INT32_MAX));
    int32_t n = descriptorDevice->type->dev_write(descriptorDevice, diskDescriptor, buffer, want);
    if (n <= 0) return false;
    buffer += n;
    length -= n;
  }
  return true;
}

bool closeDisk() {
  if (diskDescriptor < 0) return true;
  bool ok = descriptorDevice->type->dev_close(descriptorDevice, diskDescriptor) == 0;
  diskDescriptor = -1;
  descriptorDevice = nullptr;
  return ok;
}

// Moves every in-memory band into the disk file with one index write.
bool flushToDisk() {
  KxDevice* dev = diskDevice();
  if (!dev || !pszDiskCacheFullFileName) return false;
  BandCache* c = pBandCache;
  const int64_t indexBytes = static_cast<int64_t>(c->slotCount) * 8;
  auto* index = static_cast<uint8_t*>(std::calloc(static_cast<size_t>(indexBytes), 1));
  if (!index) return false;
  bool ok = true;
  int64_t append = 0;
  if (diskCacheFileExists(dev)) {
    Zr32x2 extent{0, 0};
    ok = openDisk(dev, DEV_OPEN_READ_WRITE) && dev->type->dev_bytes(dev, diskDescriptor, &extent, DEV_BYTES_EXTENT) &&
         extent.high == 0 && seekDisk(0) && readDisk(index, indexBytes) && seekDisk(0);
    append = extent.low;
  } else {
    ok = openDisk(dev, DEV_OPEN_READ_WRITE | DEV_OPEN_CREATE);
    append = indexBytes + 1;
  }
  // Each band in memory keeps its old place when it fits there; the append
  // position advances by every band's size all the same.
  for (int32_t i = 0; ok && i < c->slotCount; ++i) {
    BandHolder* h = c->slots[i];
    uint8_t* entry = index + static_cast<size_t>(i) * 8;
    if (!h) {
      putLE32(entry, 0);
    } else if (h != kOnDisk) {
      if (getLE32(entry) == 0 || getLE32(entry + 4) < static_cast<uint32_t>(h->size)) {
        if (append + h->size > INT32_MAX) ok = false;
        putLE32(entry, static_cast<uint32_t>(append));
      }
      putLE32(entry + 4, static_cast<uint32_t>(h->size));
      append += h->size;
    }
  }
  ok = ok && writeDisk(index, indexBytes);
  for (int32_t i = 0; ok && i < c->slotCount; ++i) {
    BandHolder* h = c->slots[i];
    if (!isHolder(h)) continue;
    const uint8_t* entry = index + static_cast<size_t>(i) * 8;
    ok = seekDisk(getLE32(entry)) && writeDisk(h->data, h->size);
    if (!ok) break;
    c->totalMemoryCacheSize -= h->size;
    freeHolder(h);
    c->slots[i] = kOnDisk;
  }
  // End at the append position, past every band: a device that cuts a file at
  // its position when it closes keeps the bands after one rewritten in place.
  if (ok) ok = seekDisk(append);
  if (!closeDisk()) ok = false;
  std::free(index);
  if (!ok) {
    bandStoreDeleteFile();
    return false;
  }
  c->totalMemoryCacheSize = 0;
  return true;
}

// Reads a band's compressed bytes back from the disk file; a C-heap buffer.
uint8_t* readFromDisk(int32_t slot, int32_t* size) {
  KxDevice* dev = diskDevice();
  if (!dev || !pszDiskCacheFullFileName || !openDisk(dev, DEV_OPEN_READ_WRITE)) return nullptr;
  uint8_t entry[8];
  uint8_t* data = nullptr;
  bool ok = seekDisk(static_cast<int64_t>(slot) * 8) && readDisk(entry, 8);
  uint32_t offset = ok ? getLE32(entry) : 0, length = ok ? getLE32(entry + 4) : 0;
  ok = ok && offset != 0 && offset <= INT32_MAX && length != 0 && length <= INT32_MAX;
  if (ok) data = static_cast<uint8_t*>(std::malloc(length));
  ok = ok && data && seekDisk(offset) && readDisk(data, length);
  if (!closeDisk()) ok = false;
  if (!ok) {
    std::free(data);
    return nullptr;
  }
  *size = static_cast<int32_t>(length);
  return data;
}

}  // namespace

bool bandStorePrepare(const RasterDesc* desc, const char* name) {
  if (!desc || desc->bandsPerPage <= 0 || desc->numSeparations <= 0) return false;
  if (!pszDiskCacheFullFileName) {
    const char* leaf = name && *name ? name : "Partial Paint";
    size_t n = std::strlen(leaf);
    pszDiskCacheFullFileName = static_cast<char*>(memAlloc(4 + n + 1, 0, 0));
    if (!pszDiskCacheFullFileName) return false;
    std::memcpy(pszDiskCacheFullFileName, "PGB/", 4);
    std::memcpy(pszDiskCacheFullFileName + 4, leaf, n + 1);
  }
  if (pBandCache) return true;
  // The disk layout holds 32-bit offsets: the index must leave room for data.
  int64_t slots = static_cast<int64_t>(desc->bandsPerPage) * desc->numSeparations;
  if (slots * 8 + 1 > INT32_MAX) return false;
  bandStoreDeleteFile();
  auto* c = static_cast<BandCache*>(memAlloc(sizeof(BandCache), 1, 0));
  if (!c) return false;
  c->slots = static_cast<BandHolder**>(memAlloc(sizeof(BandHolder*) * static_cast<size_t>(slots), 1, 0));
  if (!c->slots) {
    memFree(c);
    return false;
  }
  c->slotCount = static_cast<int32_t>(slots);
  pBandCache = c;
  return true;
}

bool bandStorePut(const RasterDesc* desc, const uint8_t* band, int32_t length) {
  if (!desc || !band || length <= 0) return false;
  int32_t index = bandIndex(desc);
  if (index < 0) return false;
  // zlib's bound, never below length + length/4096 + length/16384 + 11.
  uLong room = std::max<uLong>(compressBound(static_cast<uLong>(length)),
                               static_cast<uLong>(length) + length / 4096 + length / 16384 + 11);
  auto* buffer = static_cast<uint8_t*>(std::malloc(room));
  if (!buffer) return false;
  int level = pageBufferFavorsSpeed() ? 1 : Z_DEFAULT_COMPRESSION;
  int r = compress2(buffer, &room, band, static_cast<uLong>(length), level);
  if (r != Z_OK) {
    std::free(buffer);
    RIP_ASSERT(kSource, r == Z_MEM_ERROR || r == Z_BUF_ERROR, "FALSE");
    return false;
  }
  auto* holder = static_cast<BandHolder*>(std::malloc(sizeof(BandHolder)));
  uint8_t* data = holder ? static_cast<uint8_t*>(std::malloc(room)) : nullptr;
  if (!data) {
    std::free(holder);
    std::free(buffer);
    return false;
  }
  std::memcpy(data, buffer, room);
  std::free(buffer);
  *holder = {data, static_cast<int32_t>(room), index};

  BandCache* c = pBandCache;
  if (isHolder(c->slots[index])) {
    c->totalMemoryCacheSize -= c->slots[index]->size;
    freeHolder(c->slots[index]);
  }
  c->slots[index] = holder;
  c->totalMemoryCacheSize += holder->size;
  if (c->totalMemoryCacheSize > kBandStoreMemoryLimit) {
    if (!flushToDisk()) {
      // The new band may have reached the file before the flush failed.
      if (c->slots[index] == holder) {
        c->totalMemoryCacheSize -= holder->size;
        freeHolder(holder);
      }
      c->slots[index] = nullptr;
      return false;
    }
    RIP_ASSERT(kSource, c->totalMemoryCacheSize == 0, "pBandCache->totalMemoryCacheSize == 0");
  }
  return true;
}

bool bandStoreGet(const RasterDesc* desc, uint8_t* buffer, int32_t length) {
  if (!desc || !buffer || length < 0) return false;
  int32_t index = bandIndex(desc);
  if (index < 0) return false;
  BandHolder* h = pBandCache->slots[index];
  if (!h) {
    std::memset(buffer, 0, static_cast<size_t>(length));
    return true;
  }
  const uint8_t* data = nullptr;
  int32_t size = 0;
  uint8_t* temporary = nullptr;
  if (h == kOnDisk) {
    temporary = readFromDisk(index, &size);
    if (!temporary) return false;
    data = temporary;
  } else {
    data = h->data;
    size = h->size;
  }
  uLongf room = static_cast<uLongf>(length);
  int r = uncompress(buffer, &room, data, static_cast<uLong>(size));
  std::free(temporary);
  // A damaged disk file is a failure of the read, never the end of the process.
  return r == Z_OK;
}

void bandStoreClear() {
  BandCache* c = pBandCache;
  if (!c) return;
  for (int32_t i = 0; i < c->slotCount; ++i) freeHolder(c->slots[i]);
  memFree(c->slots);
  memFree(c);
  pBandCache = nullptr;
}

void bandStoreCloseFile() { closeDisk(); }

void bandStoreDeleteFile() {
  if (!pszDiskCacheFullFileName) return;
  KxDevice* dev = diskDevice();
  if (!dev || !dev->type->dev_delete) return;
  if (diskCacheFileExists(dev)) dev->type->dev_delete(dev, pszDiskCacheFullFileName);
}

BandStoreState bandStoreState() {
  BandStoreState s{};
  s.fileName = pszDiskCacheFullFileName;
  s.deviceName = diskMountName;
  if (BandCache* c = pBandCache) {
    s.cache = true;
    s.slots = c->slotCount;
    s.memoryBytes = c->totalMemoryCacheSize;
    for (int32_t i = 0; i < c->slotCount; ++i) {
      if (c->slots[i] == kOnDisk) s.onDisk++;
      else if (c->slots[i]) s.inMemory++;
    }
  }
  return s;
}
