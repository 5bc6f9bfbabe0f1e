// Mounts for device tests without a core: a device record with zeroed
// private data of the type's size, as the core makes it, and parameter
// records.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ripcore/kxcore.h"

struct TestMount {
  explicit TestMount(KxDeviceType* type, const char* name = "test")
      : storage(static_cast<size_t>(type->private_size) + 1) {
    device.type = type;
    device.name = name;
    device.private_data = type->private_size ? storage.data() : nullptr;
    EXPECT_EQ(type->dev_init(&device), 0);
  }
  std::vector<unsigned char> storage;
  KxDevice device{};
  KxDeviceType* t() { return device.type; }
  KxDevice* d() { return &device; }
  int32_t error() { return device.type->dev_last_error(&device); }
};

inline KxDeviceParam named(const char* name, int32_t length = -1) {
  KxDeviceParam p{};
  p.name = name;
  p.name_length = length < 0 ? static_cast<int32_t>(std::strlen(name)) : length;
  return p;
}

// A string parameter whose text lives in `value`.
inline KxDeviceParam stringParam(const char* name, const std::string& value) {
  KxDeviceParam p = named(name);
  p.type = PARAM_STRING;
  p.value.string = value.data();
  p.length = static_cast<int32_t>(value.size());
  return p;
}
