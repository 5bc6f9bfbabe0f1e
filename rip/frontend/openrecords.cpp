// The descriptor tables of the file devices.
#include "openrecords.h"

#include <cstring>

#include "mem.h"

// Takes the lowest slot whose record is null, so freed descriptors are reused: with slots 1 and 3
// held, the next add returns 2. A null record would leave its slot counting as free.
int32_t OpenRecordTable::add(KxDevice* device, void* record) {
  std::lock_guard<std::mutex> guard(lock_);
  for (int32_t i = 0; i < count_; ++i) {
    if (!entries_[i].record) {
      entries_[i] = {device, record};
      return i + 1;
    }
  }
  // A full table doubles (16, 32, 64). The old array is freed only after the copy, so a failed
  // allocation leaves the open descriptors intact.
  int32_t count = count_ == 0 ? 16 : count_ * 2;
  auto* entries = static_cast<Entry*>(memAlloc(sizeof(Entry) * static_cast<size_t>(count), 1, 0));
  if (!entries) return -1;
  if (count_ > 0) std::memcpy(entries, entries_, sizeof(Entry) * static_cast<size_t>(count_));
  memFree(entries_);
  entries_ = entries;
  int32_t slot = count_;
  count_ = count;
  entries_[slot] = {device, record};
  return slot + 1;
}

void* OpenRecordTable::find(KxDevice* device, int32_t descriptor) {
  std::lock_guard<std::mutex> guard(lock_);
  if (descriptor <= 0 || descriptor > count_) return nullptr;
  const Entry& e = entries_[descriptor - 1];
  return e.device == device ? e.record : nullptr;
}

void OpenRecordTable::remove(KxDevice* device, int32_t descriptor) {
  std::lock_guard<std::mutex> guard(lock_);
  if (descriptor <= 0 || descriptor > count_) return;
  // Another mount's descriptor is left alone.
  Entry& e = entries_[descriptor - 1];
  if (e.device == device) e = {nullptr, nullptr};
}
