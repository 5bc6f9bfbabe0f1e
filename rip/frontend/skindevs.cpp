// The list of device types handed to the core.
#include "skindevs.h"

#include <cstring>

KxDeviceType* skin_device_types[] = {
    &console_device_type,
    &page_buffer_device_type,
    &config_device_type,
    &calendar_device_type,
    &print_ticket_device_type,
    &pipeline_device_type,
    nullptr,
};

bool deviceParamIs(const KxDeviceParam* param, const char* name) {
  size_t n = std::strlen(name);
  return param && param->name && param->name_length == static_cast<int32_t>(n) &&
         std::memcmp(param->name, name, n) == 0;
}
