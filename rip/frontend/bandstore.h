// The band store of pages painted in passes: between passes the page buffer
// keeps the page's bands here, zlib-compressed in memory, and the core reads
// them back to paint over them. Past kBandStoreMemoryLimit bytes held, every
// in-memory band moves in one flush to one disk file, "PGB/" and the page's
// open name, on the first of %jobtmp%, %tmp% and %os% that is mounted.
//
// Disk file (integers 32-bit little-endian): slot count × 8 bytes of index,
// for each slot {offset of its data, length of its data} (offset 0: none),
// one unused byte, then the bands' compressed data at their offsets.
#pragma once

#include <cstdint>

struct RasterDesc;

inline constexpr int64_t kBandStoreMemoryLimit = 0x80000;

// Makes the cache when none exists (slots: bands per page × NumSeparations
// of this page), deleting a disk file an earlier cache left. The disk file's
// name is built from the first name given (null or empty: "Partial Paint")
// and kept for the process. False for a page without bands or separations.
bool bandStorePrepare(const RasterDesc* desc, const char* name);
// Compresses a band into the slot of the page's current index,
// (Separation - 1) × bands per page + current band, replacing what the slot
// held. False without a cache, for an index outside the slots, or when the
// band cannot be compressed or flushed.
bool bandStorePut(const RasterDesc* desc, const uint8_t* band, int32_t length);
// Fills the buffer with the band of the page's current index: zeros when it
// was never stored. False without a cache, for an index outside the slots,
// or when the band cannot be read or decompressed into `length` bytes.
bool bandStoreGet(const RasterDesc* desc, uint8_t* buffer, int32_t length);
// Frees every in-memory band and the cache; the disk file stays.
void bandStoreClear();
// Closes the disk file's descriptor when it is open.
void bandStoreCloseFile();
// Deletes the disk file, when a name exists and the file is there.
void bandStoreDeleteFile();

// What the store holds, for tests.
struct BandStoreState {
  bool cache;              // a cache exists
  int32_t slots;           // its slot count
  int64_t memoryBytes;     // compressed bytes held in memory
  int32_t inMemory;        // slots holding a band in memory
  int32_t onDisk;          // slots whose band is in the disk file
  const char* fileName;    // null until built
  const char* deviceName;  // the mount of the disk file, null until found
};
BandStoreState bandStoreState();
