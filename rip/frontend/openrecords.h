// The open records behind the descriptors that the file devices give the
// core: one table per device type, descriptors from 1. A descriptor is valid
// only on the mount that opened it; 0 and values the table does not hold for
// the mount mean no record.
#pragma once

#include <cstdint>
#include <mutex>

#include "ripcore/kxcore.h"

class OpenRecordTable {
 public:
  // The new descriptor, or -1 when the pool has no room for the table.
  int32_t add(KxDevice* device, void* record);
  // The record, or null.
  void* find(KxDevice* device, int32_t descriptor);
  void remove(KxDevice* device, int32_t descriptor);

 private:
  struct Entry {
    KxDevice* device;
    void* record;
  };
  std::mutex lock_;
  Entry* entries_ = nullptr;  // from the pool
  int32_t count_ = 0;
};
