// %Calendar%: the local date and time as read-only device parameters.
#include <cstring>
#include <ctime>

#include "skindevs.h"

namespace {

// Answers parameter queries with the parts of the local date and time, and refuses file operations
// such as open, read and delete. The private record carries the state between calls: the last
// clock reading, the enumeration position and the last error. Refusals go through one helper that
// stores the error for the last-error slot to return. To enumerate, a caller starts the parameter
// list, which rewinds the position, and then fetches one parameter per call; a query by name needs
// no start.
struct CalendarPrivate {
  int32_t year, month, day, hour, minute, second;
  int32_t running;
  int32_t index;      // enumeration index
  int32_t lastError;
};

struct CalendarParam {
  const char* name;
  // A pointer to member, so one lookup routine can fetch whichever field the row names.
  int32_t CalendarPrivate::*field;
  int32_t minimum, maximum;
  bool boolean;
};

// The row order is the enumeration order. Year must stay first, because an enumeration reads the
// clock only at row 0.
const CalendarParam kParams[] = {
    {"Year", &CalendarPrivate::year, 1980, 2079, false},
    {"Month", &CalendarPrivate::month, 1, 12, false},
    {"Day", &CalendarPrivate::day, 1, 31, false},
    {"Hour", &CalendarPrivate::hour, 0, 23, false},
    {"Minute", &CalendarPrivate::minute, 0, 59, false},
    {"Second", &CalendarPrivate::second, 0, 59, false},
    {"Running", &CalendarPrivate::running, 0, 1, true},
};
// Must equal the number of rows above; a larger value would let the enumeration index past the
// table.
constexpr int32_t kParamCount = 7;

CalendarPrivate* priv(KxDevice* dev) { return static_cast<CalendarPrivate*>(dev->private_data); }

// Hands back the result it is given, because slots signal failure differently: seek and bytes with
// 0, most others with -1. It also serves to clear the error with DEVERR_NONE.
int32_t fail(KxDevice* dev, int32_t error, int32_t result) {
  if (priv(dev)) priv(dev)->lastError = error;
  return result;
}

// The local time now while running, else 1980-01-01 00:00:00.
bool readClock(CalendarPrivate* c) {
  if (!c->running) {
    c->year = 1980;
    c->month = 1;
    c->day = 1;
    c->hour = c->minute = c->second = 0;
    return true;
  }
  std::time_t now = std::time(nullptr);
  std::tm local{};
  // Leaves before any field is changed, so a failed reading keeps the previous values.
  if (now == static_cast<std::time_t>(-1) || !localtime_r(&now, &local)) return false;
  // The C library counts years from 1900 and months from 0, so 124 and 0 become 2024 and 1.
  c->year = local.tm_year + 1900;
  c->month = local.tm_mon + 1;
  c->day = local.tm_mday;
  c->hour = local.tm_hour;
  c->minute = local.tm_min;
  c->second = local.tm_sec;
  return true;
}

int32_t calendarLastError(KxDevice* dev) { return priv(dev) ? priv(dev)->lastError : DEVERR_UNAVAILABLE; }

int32_t calendarInit(KxDevice* dev) {
  CalendarPrivate* c = priv(dev);
  if (!c) return -1;
  c->lastError = DEVERR_NONE;
  // With running at 0, the reading below fills the fields with the fixed 1980 date and cannot
  // fail; the real clock is used from the first query on.
  c->running = 0;
  readClock(c);
  c->running = 1;
  c->index = 0;
  return 0;
}

int32_t calendarOpen(KxDevice* dev, const char*, int32_t) { return fail(dev, DEVERR_UNAVAILABLE, -1); }
int32_t calendarRead(KxDevice* dev, int32_t, uint8_t*, int32_t) { return fail(dev, DEVERR_NOT_ALLOWED, -1); }
int32_t calendarWrite(KxDevice* dev, int32_t, const uint8_t*, int32_t) { return fail(dev, DEVERR_NOT_ALLOWED, -1); }
int32_t calendarClose(KxDevice* dev, int32_t) { return fail(dev, DEVERR_NOT_ALLOWED, -1); }
int32_t calendarSeek(KxDevice* dev, int32_t, Zr32x2*, int32_t) { return fail(dev, DEVERR_NOT_ALLOWED, 0); }
int32_t calendarBytes(KxDevice* dev, int32_t, Zr32x2*, int32_t) { return fail(dev, DEVERR_NOT_ALLOWED, 0); }
int32_t calendarFileStatus(KxDevice* dev, const char*, KxFileStatus*) { return fail(dev, DEVERR_UNAVAILABLE, -1); }
void* calendarListStart(KxDevice* dev, const char*) {
  fail(dev, DEVERR_NONE, 0);
  return nullptr;
}
int32_t calendarListNext(KxDevice*, void**, const char*, KxDeviceListEntry*) { return 0; }
int32_t calendarListEnd(KxDevice*, void*) { return 0; }
int32_t calendarRename(KxDevice* dev, const char*, const char*) { return fail(dev, DEVERR_NOT_ALLOWED, -1); }
int32_t calendarDelete(KxDevice* dev, const char*) { return fail(dev, DEVERR_NOT_ALLOWED, -1); }
int32_t calendarSetParam(KxDevice*, KxDeviceParam*) { return PARAM_UNKNOWN; }

int32_t calendarParamStart(KxDevice* dev) {
  fail(dev, DEVERR_NONE, 0);
  if (priv(dev)) priv(dev)->index = 0;
  return kParamCount;
}

// Looks a parameter up by name when one is given, otherwise returns the next in the enumeration.
// Since the enumeration writes the name into the caller's record, the name must be cleared before
// that record is used for the next step.
int32_t calendarGetParam(KxDevice* dev, KxDeviceParam* param) {
  CalendarPrivate* c = priv(dev);
  if (!c) return PARAM_UNKNOWN;
  const CalendarParam* found = nullptr;
  if (param->name && param->name_length > 0) {
    for (const CalendarParam& p : kParams)
      if (deviceParamIs(param, p.name)) found = &p;
    if (!found) return PARAM_UNKNOWN;
    // Each named query reads the clock afresh into the shared fields, so one made during an
    // enumeration also changes the values still to be listed.
    if (!readClock(c)) return fail(dev, DEVERR_NOT_ALLOWED, -1);
  } else {
    if (c->index < 0 || c->index >= kParamCount) return PARAM_UNKNOWN;
    // Advances before the value is checked, so an out-of-range value does not hold up the
    // enumeration.
    int32_t i = c->index++;
    found = &kParams[i];
    param->name = found->name;
    param->name_length = static_cast<int32_t>(std::strlen(found->name));
    // One enumeration shows one moment: the clock is read at Year only.
    if (i == 0 && !readClock(c)) return fail(dev, DEVERR_NOT_ALLOWED, -1);
  }
  int32_t value = c->*(found->field);
  // The limits are inclusive: a clock in 2079 is reported, one in 2080 is not.
  if (value < found->minimum || value > found->maximum) return PARAM_OUT_OF_RANGE;
  param->type = found->boolean ? PARAM_BOOLEAN : PARAM_INTEGER;
  param->value.integer = value;
  return PARAM_DONE;
}

int32_t calendarStatus(KxDevice* dev, KxDeviceStatus*) { return fail(dev, DEVERR_NOT_ALLOWED, -1); }
int32_t calendarDismount(KxDevice* dev) { return fail(dev, DEVERR_NONE, 0); }
int32_t calendarBufferSize(KxDevice*) { return 0; }
int32_t calendarSpare(KxDevice*) { return 0; }

}  // namespace

// Entries are matched by position, so their order must follow the device type's fields; the close
// function fills two neighbouring slots.
KxDeviceType calendar_device_type = {
    CALENDAR_DEVICE_NUMBER, 0, static_cast<int32_t>(sizeof(CalendarPrivate)), 0, nullptr,
    calendarLastError, calendarInit, calendarOpen, calendarRead, calendarWrite, calendarClose, calendarClose,
    calendarSeek, calendarBytes, calendarFileStatus, calendarListStart, calendarListNext, calendarListEnd,
    calendarRename, calendarDelete, calendarSetParam, calendarParamStart, calendarGetParam, calendarStatus,
    calendarDismount, calendarBufferSize, nullptr, calendarSpare,
};
