// An integer-keyed hash map with open addressing in the pool. Probing moves
// downward from the home slot and wraps; -1 marks an empty slot.
#include <cstring>

#include "mem.h"

namespace {

// Masking off the sign bit keeps the index non-negative for negative keys: with capacity 10, key
// -2 becomes 2147483646 and lands in slot 6.
int32_t homeSlot(int32_t key, int32_t capacity) {
  return static_cast<int32_t>((static_cast<uint32_t>(key) & 0x7fffffffu) % static_cast<uint32_t>(capacity));
}

// The entry count at which the map grows: 0.75 of 10 gives 7. A load factor of 1 would give the
// full capacity, so one is taken off to grow while a slot is still empty.
int32_t thresholdFor(float loadFactor, int32_t capacity) {
  auto t = static_cast<int32_t>(loadFactor * static_cast<float>(capacity));
  return t == capacity ? t - 1 : t;
}

bool allocateArrays(int32_t capacity, int32_t*& keys, int32_t*& values) {
  keys = static_cast<int32_t*>(memAlloc(sizeof(int32_t) * static_cast<size_t>(capacity), 0, 0));
  values = static_cast<int32_t*>(memAlloc(sizeof(int32_t) * static_cast<size_t>(capacity), 1, 0));
  if (!keys || !values) {
    memFree(keys);
    memFree(values);
    return false;
  }
  for (int32_t i = 0; i < capacity; ++i) keys[i] = -1;
  return true;
}

// The slot holding the key, or the first empty slot on its probe sequence.
int32_t probe(const int32_t* keys, int32_t capacity, int32_t key) {
  int32_t i = homeSlot(key, capacity);
  for (int32_t n = 0; n < capacity; ++n) {
    if (keys[i] == key || keys[i] == -1) return i;
    i = i == 0 ? capacity - 1 : i - 1;
  }
  return -1;
}

// Capacity goes 10, 43, 87, 175. The 64-bit sum cannot overflow, and the limit keeps each array's
// byte size below 2^31. On failure the old arrays stay in use.
int32_t grow(IntHashMap* map) {
  int32_t old = map->capacity;
  int64_t wanted = old < 32 ? static_cast<int64_t>(old) * 4 + 3 : static_cast<int64_t>(old) * 2 + 1;
  if (wanted > 0x1fffffff) return 0;
  auto capacity = static_cast<int32_t>(wanted);
  int32_t* keys;
  int32_t* values;
  if (!allocateArrays(capacity, keys, values)) return 0;
  for (int32_t i = old - 1; i >= 0; --i) {
    if (map->keys[i] == -1) continue;
    // Home slots depend on the capacity, so each key is probed afresh; the larger table always has
    // an empty slot for it.
    int32_t slot = probe(keys, capacity, map->keys[i]);
    keys[slot] = map->keys[i];
    values[slot] = map->values[i];
  }
  memFree(map->keys);
  memFree(map->values);
  map->keys = keys;
  map->values = values;
  map->capacity = capacity;
  map->threshold = thresholdFor(map->loadFactor, capacity);
  return 1;
}

}  // namespace

IntHashMap* intHashMapNewWithLoad(float loadFactor) {
  if (!(loadFactor > 0.0f && loadFactor <= 1.0f)) return nullptr;
  auto* map = static_cast<IntHashMap*>(memAlloc(sizeof(IntHashMap), 1, 0));
  if (!map) return nullptr;
  if (!allocateArrays(10, map->keys, map->values)) {
    memFree(map);
    return nullptr;
  }
  map->capacity = 10;
  map->count = 0;
  map->loadFactor = loadFactor;
  map->threshold = thresholdFor(loadFactor, 10);
  return map;
}

IntHashMap* intHashMapNew() { return intHashMapNewWithLoad(0.75f); }

void intHashMapFree(IntHashMap* map) {
  if (!map) return;
  memFree(map->keys);
  memFree(map->values);
  memFree(map);
}

// A key of -1 is refused because it would read as an empty slot. Overwriting an existing key
// leaves the count alone.
int32_t intHashMapPut(IntHashMap* map, int32_t key, int32_t value) {
  if (!map || key == -1) return 0;
  int32_t slot = probe(map->keys, map->capacity, key);
  if (slot < 0) return 0;
  if (map->keys[slot] == key) {
    map->values[slot] = value;
    return 1;
  }
  map->keys[slot] = key;
  map->values[slot] = value;
  // With the default load, the seventh new key triggers growth to 43 slots. When growing fails,
  // the result is 0 although the pair is already stored.
  if (++map->count >= map->threshold) return grow(map);
  return 1;
}

// An absent key gives 0, just as a stored 0 does.
int32_t intHashMapGet(IntHashMap* map, int32_t key) {
  if (!map || key == -1) return 0;
  int32_t slot = probe(map->keys, map->capacity, key);
  return slot >= 0 && map->keys[slot] == key ? map->values[slot] : 0;
}

int32_t intHashMapRemove(IntHashMap* map, int32_t key) {
  if (!map || key == -1) return 0;
  int32_t slot = probe(map->keys, map->capacity, key);
  if (slot < 0 || map->keys[slot] != key) return 0;
  map->keys[slot] = -1;
  map->values[slot] = 0;
  // Keys further along the same probe run are placed again, so that they
  // stay findable; the count stays as it was.
  for (int32_t i = slot;;) {
    i = i == 0 ? map->capacity - 1 : i - 1;
    if (map->keys[i] == -1) break;
    int32_t k = map->keys[i], v = map->values[i];
    // The slot is emptied before probing, or the probe could stop at the key's old place. With
    // capacity 10, keys 5, 15 and 25 sit in slots 5, 4 and 3; removing 5 moves 15 to slot 5 and 25
    // to slot 4.
    map->keys[i] = -1;
    map->values[i] = 0;
    int32_t s = probe(map->keys, map->capacity, k);
    map->keys[s] = k;
    map->values[s] = v;
  }
  return 1;
}
