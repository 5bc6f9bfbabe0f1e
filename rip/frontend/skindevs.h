// The device framework: device numbers, device error codes, the list of
// device types handed to the core, and helpers that every device type shares.
#pragma once

#include <cstdint>

#include "ripcore/kxcore.h"

// Device error codes (dev_last_error).
enum : int32_t {
  DEVERR_NONE = 0,
  DEVERR_FAILED = 1,
  DEVERR_NOT_ALLOWED = 2,
  DEVERR_LIMIT = 3,
  DEVERR_UNAVAILABLE = 4,
  DEVERR_INTERRUPTED = 6,
  DEVERR_NO_MEMORY = 7,
};

// Device numbers (a mount text's /DeviceType).
inline constexpr int32_t kDevNumber(uint32_t n) { return static_cast<int32_t>(n); }
inline constexpr int32_t HOST_FILE_DEVICE_NUMBER = kDevNumber(0xffff0009);
inline constexpr int32_t CONSOLE_DEVICE_NUMBER = kDevNumber(0xffff0001);
inline constexpr int32_t PAGE_BUFFER_DEVICE_NUMBER = kDevNumber(0xffff0003);
inline constexpr int32_t CONFIG_DEVICE_NUMBER = kDevNumber(0xffff0002);
inline constexpr int32_t CALENDAR_DEVICE_NUMBER = kDevNumber(0xffff0005);
inline constexpr int32_t PRINT_TICKET_DEVICE_NUMBER = 27;
inline constexpr int32_t XPS_MANAGED_DEVICE_NUMBER = kDevNumber(0xffff000c);
inline constexpr int32_t SOCKET_DEVICE_NUMBER = kDevNumber(0xffff0007);
inline constexpr int32_t PIPELINE_DEVICE_NUMBER = kDevNumber(0xffff0006);
inline constexpr int32_t PROGRESS_DEVICE_NUMBER = kDevNumber(0xffff000b);
inline constexpr int32_t RAM_DEVICE_NUMBER = 0;
inline constexpr int32_t COMBINED_DEVICE_NUMBER = kDevNumber(0xffff000a);
inline constexpr int32_t SCREEN_DEVICE_NUMBER = kDevNumber(0xffff0004);

// Open flags and dev_bytes reasons.
enum : int32_t {
  DEV_OPEN_READ = 1,
  DEV_OPEN_WRITE = 2,
  DEV_OPEN_READ_WRITE = 4,
  DEV_OPEN_APPEND = 8,
  DEV_OPEN_CREATE = 16,
  DEV_OPEN_TRUNCATE = 32,
  DEV_BYTES_AVAILABLE = 0,
  DEV_BYTES_EXTENT = 1,
};

extern KxDeviceType host_file_device_type;
extern KxDeviceType console_device_type;
extern KxDeviceType page_buffer_device_type;
extern KxDeviceType config_device_type;
extern KxDeviceType calendar_device_type;
extern KxDeviceType print_ticket_device_type;
extern KxDeviceType xps_managed_device_type;
extern KxDeviceType pipeline_device_type;
extern KxDeviceType ram_device_type;
extern KxDeviceType socket_device_type;
extern KxDeviceType progress_device_type;
// Pairs a RAM part with a host file part; no device list names it.
extern KxDeviceType combined_device_type;
// Halftone screens of run-length pages; no device list names it.
extern KxDeviceType screen_device_type;

// The null-terminated list under START_TAG_DEVICE_TYPES, in the order host
// file, console, page buffer, configuration, calendar, PrintTicket, managed
// package, socket, pipeline, progress, RAM (each type as it is built).
extern KxDeviceType* skin_device_types[];

// True when the record's name has exactly this text and length.
bool deviceParamIs(const KxDeviceParam* param, const char* name);
// dev_get_param over string parameters: with a null name the next one of
// the enumeration at *position (its name filled in), else the first whose
// name agrees with the record's; PARAM_UNKNOWN past the end or without one.
int32_t deviceGetStringParam(KxDeviceParam* param, const char* const* names, const char* const* values,
                             int32_t count, int32_t* position);
// Fills a dev_status record: the block size, zero in every other field.
void deviceStatusBlocks(KxDeviceStatus* status, int32_t blockSize);
// True when the record's name, over the length it gives, agrees with the
// start of this name (how dev_get_param finds a parameter by name).
bool deviceParamAgrees(const KxDeviceParam* param, const char* name);
