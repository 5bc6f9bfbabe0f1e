// Device records that need no running core: the configuration device's
// parameter, the calendar's parameters, slots a type does not offer, and the
// mapping of pfile errors to device errors.
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <iterator>
#include <string>
#include <vector>

#include "pfile.h"
#include "skindevs.h"
#include "skinkit.h"
#include "testmount.h"

namespace {

// The device tests mount one type in a TestMount, call the type's slots directly, and compare the
// result and, for many refusals, the code from dev_last_error. dev_get_param works in two ways: a
// record with a name asks for that parameter, and a zeroed record asks for the next one in the
// enumeration that dev_param_start began, until PARAM_UNKNOWN ends it. The last two tests mount
// nothing and compare the device type records and the error mapping with literal values.
TEST(ConfigDevice, ConfigJobFailedParameter) {
  TestMount m(&config_device_type);
  KxDeviceParam set = named("ConfigJobFailed");
  set.type = PARAM_BOOLEAN;
  set.value.integer = 1;
  EXPECT_EQ(m.t()->dev_set_param(&m.device, &set), PARAM_DONE);
  EXPECT_TRUE(jobFailed());

  // The record keeps its matching name, so the refusal comes from the type alone.
  set.type = PARAM_INTEGER;
  EXPECT_EQ(m.t()->dev_set_param(&m.device, &set), PARAM_WRONG_TYPE);
  EXPECT_EQ(m.t()->dev_last_error(&m.device), DEVERR_NOT_ALLOWED);
  // One letter past the full name must not match when setting.
  KxDeviceParam other = named("ConfigJobFailedX");
  other.type = PARAM_BOOLEAN;
  EXPECT_EQ(m.t()->dev_set_param(&m.device, &other), PARAM_UNKNOWN);

  // A name that agrees with the start of ConfigJobFailed finds it.
  KxDeviceParam get = named("Config");
  EXPECT_EQ(m.t()->dev_get_param(&m.device, &get), PARAM_DONE);
  EXPECT_EQ(std::string(get.name, static_cast<size_t>(get.name_length)), "ConfigJobFailed");
  EXPECT_EQ(get.type, PARAM_BOOLEAN);
  EXPECT_EQ(get.value.integer, 1);
  // This agrees with ConfigJobFailed for six letters and differs at the seventh, u against J, so
  // it is no start of the name.
  KxDeviceParam wrong = named("Configure");
  EXPECT_EQ(m.t()->dev_get_param(&m.device, &wrong), PARAM_UNKNOWN);

  // The enumeration returns it once.
  EXPECT_EQ(m.t()->dev_param_start(&m.device), 1);
  KxDeviceParam next{};
  EXPECT_EQ(m.t()->dev_get_param(&m.device, &next), PARAM_DONE);
  EXPECT_EQ(next.name_length, 15);
  KxDeviceParam after{};
  EXPECT_EQ(m.t()->dev_get_param(&m.device, &after), PARAM_UNKNOWN);
  // jobFailed() takes no device, so the flag outlives this mount and would still be set for later
  // tests in the process.
  setJobFailed(false);
}

TEST(ConfigDevice, OpenNeedsReadAndOneOpenAtATime) {
  TestMount m(&config_device_type);
  EXPECT_EQ(m.t()->dev_open(&m.device, "", DEV_OPEN_WRITE), -1);
  EXPECT_EQ(m.t()->dev_last_error(&m.device), DEVERR_NOT_ALLOWED);
  int32_t d = m.t()->dev_open(&m.device, "", DEV_OPEN_READ);
  EXPECT_EQ(d, 1);
  // The first descriptor is still open here; the write open refused above did not take up the one
  // place.
  EXPECT_EQ(m.t()->dev_open(&m.device, "", DEV_OPEN_READ), -1);
  uint8_t byte;
  // Descriptor 2 was not handed out, so both this read and the close below must refuse it.
  EXPECT_EQ(m.t()->dev_read(&m.device, 2, &byte, 1), -1);
  Zr32x2 count{};
  EXPECT_EQ(m.t()->dev_bytes(&m.device, d, &count, DEV_BYTES_AVAILABLE), 1);
  EXPECT_EQ(count.low, 1u);
  EXPECT_EQ(m.t()->dev_bytes(&m.device, d, &count, DEV_BYTES_EXTENT), 0);
  EXPECT_EQ(m.t()->dev_close(&m.device, 2), -1);
  EXPECT_EQ(m.t()->dev_close(&m.device, d), 0);
  // The first close ended the descriptor, so closing it again fails.
  EXPECT_EQ(m.t()->dev_close(&m.device, d), -1);
  EXPECT_EQ(m.t()->dev_buffer_size(&m.device), 1024);
}

TEST(CalendarDevice, EnumerationShowsOneMomentInRange) {
  TestMount m(&calendar_device_type);
  EXPECT_EQ(m.t()->dev_param_start(&m.device), 7);
  const char* names[] = {"Year", "Month", "Day", "Hour", "Minute", "Second", "Running"};
  int32_t values[7];
  // The order of the names is part of the check: index 6 is the one boolean, the six before it are
  // integers.
  for (int i = 0; i < 7; ++i) {
    KxDeviceParam p{};
    ASSERT_EQ(m.t()->dev_get_param(&m.device, &p), PARAM_DONE) << i;
    EXPECT_EQ(std::string(p.name, static_cast<size_t>(p.name_length)), names[i]);
    EXPECT_EQ(p.type, i == 6 ? PARAM_BOOLEAN : PARAM_INTEGER);
    values[i] = p.value.integer;
  }
  KxDeviceParam end{};
  EXPECT_EQ(m.t()->dev_get_param(&m.device, &end), PARAM_UNKNOWN);
  EXPECT_EQ(values[6], 1);  // running since the mount
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  // tm_year counts from 1900, so 124 stands for 2024.
  EXPECT_EQ(values[0], local.tm_year + 1900);
  EXPECT_GE(values[1], 1);
  EXPECT_LE(values[1], 12);

  KxDeviceParam second = named("Second");
  ASSERT_EQ(m.t()->dev_get_param(&m.device, &second), PARAM_DONE);
  EXPECT_GE(second.value.integer, 0);
  EXPECT_LE(second.value.integer, 59);
  // Calendar names must match in full, unlike the lookup of "Config" on the configuration device.
  KxDeviceParam partial = named("Sec");
  EXPECT_EQ(m.t()->dev_get_param(&m.device, &partial), PARAM_UNKNOWN);
  // Name and type both fit, yet the answer is PARAM_UNKNOWN: the year can be read but not set.
  KxDeviceParam set = named("Year");
  set.type = PARAM_INTEGER;
  EXPECT_EQ(m.t()->dev_set_param(&m.device, &set), PARAM_UNKNOWN);
}

TEST(CalendarDevice, HoldsNoFiles) {
  TestMount m(&calendar_device_type);
  EXPECT_EQ(m.t()->dev_open(&m.device, "x", DEV_OPEN_READ), -1);
  EXPECT_EQ(m.t()->dev_last_error(&m.device), DEVERR_UNAVAILABLE);
  EXPECT_EQ(m.t()->dev_read(&m.device, 0, nullptr, 0), -1);
  EXPECT_EQ(m.t()->dev_last_error(&m.device), DEVERR_NOT_ALLOWED);
  EXPECT_EQ(m.t()->dev_list_start(&m.device, "*"), nullptr);
  // This device was not mounted, so dev_last_error has to answer without a stored error to read.
  KxDevice bare{};
  bare.type = &calendar_device_type;
  EXPECT_EQ(calendar_device_type.dev_last_error(&bare), DEVERR_UNAVAILABLE);  // no private data
}

TEST(ConsoleDevice, SlotsWithoutAFileSystem) {
  TestMount m(&console_device_type);
  EXPECT_EQ(m.t()->dev_rename(&m.device, "a", "b"), -1);
  EXPECT_EQ(m.t()->dev_last_error(&m.device), DEVERR_NOT_ALLOWED);
  KxFileStatus status{};
  // The refused rename left DEVERR_NOT_ALLOWED behind, so DEVERR_NONE below shows that this call
  // resets the error.
  EXPECT_EQ(m.t()->dev_file_status(&m.device, "a", &status), 0);
  EXPECT_EQ(m.t()->dev_last_error(&m.device), DEVERR_NONE);
  KxDeviceParam p = named("Anything");
  EXPECT_EQ(m.t()->dev_set_param(&m.device, &p), PARAM_UNKNOWN);
  EXPECT_EQ(m.t()->dev_param_start(&m.device), 0);
  // The slot itself is null, so a caller has to test it before calling.
  EXPECT_EQ(m.t()->dev_ioctl, nullptr);
  EXPECT_EQ(m.t()->dev_open(&m.device, "", DEV_OPEN_WRITE), 1);
  // 0 is a valid descriptor here, for reading; failure is -1.
  EXPECT_EQ(m.t()->dev_open(&m.device, "", DEV_OPEN_READ), 0);
}

TEST(DeviceTypes, ListAndRecords) {
  // The rows stand in the order of skin_device_types, which the loop below compares index by
  // index.
  struct Row {
    KxDeviceType* type;
    int32_t number, flags;
  } rows[] = {
      {&host_file_device_type, -65527, 3},
      {&console_device_type, -65535, 0xe},
      {&page_buffer_device_type, -65533, 0},
      {&config_device_type, -65534, 0},
      {&calendar_device_type, -65531, 0},
      {&print_ticket_device_type, 27, 3},
      {&xps_managed_device_type, -65524, 1},
      {&socket_device_type, -65529, 2},
      {&pipeline_device_type, -65530, 1},
      {&progress_device_type, -65525, 0xf},
      {&ram_device_type, 0, 1},
  };
  const int count = static_cast<int>(std::size(rows));
  int listed = 0;
  while (skin_device_types[listed]) ++listed;
  EXPECT_EQ(listed, count);
  // The second bound keeps a list that is too short from being read past its null end.
  for (int i = 0; i < count && i < listed; ++i) {
    EXPECT_EQ(skin_device_types[i], rows[i].type);
    EXPECT_EQ(rows[i].type->device_number, rows[i].number);
    EXPECT_EQ(rows[i].type->flags, rows[i].flags);
  }
  // The combined and screen types are in no list.
  EXPECT_EQ(combined_device_type.device_number, -65526);
  EXPECT_EQ(combined_device_type.flags, 1);
  EXPECT_EQ(screen_device_type.device_number, -65532);
  EXPECT_EQ(screen_device_type.flags, 2);
}

TEST(PfileErrors, MapToDeviceErrors) {
  // The index is the pfile code: code 16, for example, must give 6.
  const int32_t expected[] = {0, 2, 2, 2, 2, 2, 4, 4, 4, 4, 1, 4, 1, 1, 1, 2, 6, 3, 3, 3, 2, 2};
  for (int32_t code = 0; code < 22; ++code)
    EXPECT_EQ(pfileErrorToDeviceError(code), expected[code]) << code;
  // A code below the table still has to give a device error.
  EXPECT_EQ(pfileErrorToDeviceError(-5), DEVERR_NOT_ALLOWED);
}

}  // namespace
