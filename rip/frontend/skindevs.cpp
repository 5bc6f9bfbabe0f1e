// The list of device types handed to the core.
#include "skindevs.h"

#include <cstring>

KxDeviceType* skin_device_types[] = {
    &host_file_device_type,
    &console_device_type,
    &config_device_type,
    &calendar_device_type,
    nullptr,
};

bool deviceParamIs(const KxDeviceParam* param, const char* name) {
  size_t n = std::strlen(name);
  return param && param->name && param->name_length == static_cast<int32_t>(n) &&
         std::memcmp(param->name, name, n) == 0;
}

bool deviceParamAgrees(const KxDeviceParam* param, const char* name) {
  size_t n = std::strlen(name);
  return param && param->name && param->name_length >= 0 && param->name_length <= static_cast<int32_t>(n) &&
         std::memcmp(param->name, name, static_cast<size_t>(param->name_length)) == 0;
}

void deviceStatusBlocks(KxDeviceStatus* status, int32_t blockSize) {
  *status = KxDeviceStatus{};
  status->block_size = blockSize;
}
