// The memory pool that the front end shares with the RIP core, and the small
// integer-keyed hash map.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ripcore/kxcore.h"

// Every block carries an 8-byte header: its total size (length + 8), then an
// unused word. Modules that call mps_alloc directly write the same header.
inline constexpr size_t kMemHeaderSize = 8;
inline constexpr size_t kMemArenaLimit = 0x79900000;
inline constexpr size_t kMemFallbackSize = 0x5000000;

size_t memInit(size_t requested);
void memFinish(int32_t abort);
void* memAlloc(size_t length, int32_t zero, int32_t exitOnFailure);
void memFree(void* pointer);
mps_arena_t memArena();
uint32_t memDefaultSizeMB();
char* memStrDup(const char* text);

struct MemTreeFile;
// Frees a file record's plain buffer when the record owns it, then clears
// the buffer pointer, the owns flag and the buffer's length (capacity); a
// borrowed buffer is left untouched.
void memFreeOwned(MemTreeFile* file);

struct IntHashMap {
  int32_t* keys;     // -1 marks an empty slot
  int32_t* values;
  int32_t capacity;
  int32_t count;
  int32_t threshold;
  float loadFactor;
};

IntHashMap* intHashMapNew();
IntHashMap* intHashMapNewWithLoad(float loadFactor);
void intHashMapFree(IntHashMap* map);
int32_t intHashMapPut(IntHashMap* map, int32_t key, int32_t value);
int32_t intHashMapGet(IntHashMap* map, int32_t key);
int32_t intHashMapRemove(IntHashMap* map, int32_t key);
