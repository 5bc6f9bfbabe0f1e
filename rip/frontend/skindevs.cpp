// The list of device types handed to the core.
#include "skindevs.h"

#include <cstring>

// Gives the core its null-terminated table of device types, and gives the devices shared helpers
// for matching parameter names, answering string parameter queries and filling status records.
KxDeviceType* skin_device_types[] = {
    &host_file_device_type,
    &console_device_type,
    &page_buffer_device_type,
    &config_device_type,
    &calendar_device_type,
    &print_ticket_device_type,
    &xps_managed_device_type,
    &socket_device_type,
    &pipeline_device_type,
    &progress_device_type,
    &ram_device_type,
    nullptr,
};

bool deviceParamIs(const KxDeviceParam* param, const char* name) {
  size_t n = std::strlen(name);
  return param && param->name && param->name_length == static_cast<int32_t>(n) &&
         std::memcmp(param->name, name, n) == 0;
}

// A shorter name in the record still matches: "Po" with length 2 agrees with "Port", and length 0
// agrees with any name.
bool deviceParamAgrees(const KxDeviceParam* param, const char* name) {
  size_t n = std::strlen(name);
  return param && param->name && param->name_length >= 0 && param->name_length <= static_cast<int32_t>(n) &&
         std::memcmp(param->name, name, static_cast<size_t>(param->name_length)) == 0;
}

void deviceStatusBlocks(KxDeviceStatus* status, int32_t blockSize) {
  *status = KxDeviceStatus{};
  status->block_size = blockSize;
}

int32_t deviceGetStringParam(KxDeviceParam* param, const char* const* names, const char* const* values,
                             int32_t count, int32_t* position) {
  int32_t which = -1;
  if (!param->name) {
    if (*position < 0 || *position >= count) return PARAM_UNKNOWN;
    which = (*position)++;
    param->name = names[which];
    param->name_length = static_cast<int32_t>(std::strlen(names[which]));
  } else {
    // The first match wins, so the order of the names decides when a short name fits several of
    // them.
    for (int32_t i = 0; i < count && which < 0; ++i)
      if (deviceParamAgrees(param, names[i])) which = i;
    if (which < 0) return PARAM_UNKNOWN;
  }
  param->type = PARAM_STRING;
  // The record points at the caller's text, not at a copy, so the values must outlive its use.
  param->value.string = values[which];
  param->length = static_cast<int32_t>(std::strlen(values[which]));
  return PARAM_DONE;
}
