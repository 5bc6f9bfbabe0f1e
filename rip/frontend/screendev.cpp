// %screen%: halftone screens of run-length pages. Each screen is set as
// device parameters and committed by opening the device; the page buffer
// takes the committed list into a run-length page's description. No list of
// device types names it: the core mounts it itself. One mount at a time; the
// state lives in module statics.
#include <cstring>
#include <initializer_list>

#include "mem.h"
#include "screens.h"
#include "skindevs.h"

namespace {

// Bits combined in a row's flags: 2 is settable without a range check, 6 adds the range check, and
// ROW_SET comes and goes at run time.
enum : int32_t { ROW_SET = 1, ROW_SETTABLE = 2, ROW_RANGED = 4 };

struct ScreenValues {
  int32_t screenIndex = 0;
  float screenFrequency = 0.0f;
  float screenAngle = 0.0f;
  char screenSpotName[32] = {};
  int32_t screenId = 0;
  int32_t screenDefault = 0;
  // Only the initial state: the range check refuses negatives, and no screen is committed before a
  // colorant has been set.
  int32_t screenColorant = -1;
};

struct Row {
  const char* name;
  int32_t flags;
  int32_t type;
  int32_t maximum;  // integers' upper bound, strings' length
};

// Rows stand in the order of the INDEX to COLORANT enumeration, which is used to subscript them.
// The table is writable because ROW_SET lives in its flags.
Row rows[] = {
    {"ScreenIndex", 6, PARAM_INTEGER, INT32_MAX}, {"ScreenFrequency", 2, PARAM_REAL, 0},
    {"ScreenAngle", 2, PARAM_REAL, 0},            {"ScreenSpotName", 6, PARAM_STRING, 31},
    {"ScreenId", 6, PARAM_INTEGER, INT32_MAX},    {"ScreenDefault", 2, PARAM_BOOLEAN, 0},
    {"ScreenColorant", 6, PARAM_INTEGER, INT32_MAX},
};
constexpr int32_t kRowCount = 7;
enum : int32_t { INDEX, FREQUENCY, ANGLE, SPOT_NAME, ID, DEFAULT, COLORANT };

ScreenValues values;
int32_t lastError = DEVERR_NONE;
bool isOpen = false;
// Newest screen first; the device owns the records until screenTakeList hands them over.
RasterScreen* screenList = nullptr;
int32_t screenCount = 0;

// Also used on success, where DEVERR_NONE clears an earlier error.
int32_t fail(int32_t error, int32_t result) {
  lastError = error;
  return result;
}

bool isSet(int32_t row) { return (rows[row].flags & ROW_SET) != 0; }

int32_t screenLastError(KxDevice*) { return lastError; }
// Committed screens, parameter values and ROW_SET marks survive a new initialisation.
int32_t screenInit(KxDevice*) {
  isOpen = false;
  return fail(DEVERR_NONE, 0);
}

// Commits the current screen: a record at the head of the list.
int32_t screenOpen(KxDevice*, const char*, int32_t flags) {
  // While open, another open with exactly DEV_OPEN_WRITE is accepted and commits a further record;
  // when closed, the flags are not looked at.
  if (isOpen && flags != DEV_OPEN_WRITE) return fail(DEVERR_NOT_ALLOWED, -1);
  // Spot name and id are not required: the record takes whatever they last held, initially an
  // empty name and 0.
  for (int32_t row : {INDEX, FREQUENCY, ANGLE, COLORANT})
    if (!isSet(row)) return fail(DEVERR_NOT_ALLOWED, -1);
  size_t nameLength = std::strlen(values.screenSpotName);
  // Record and name share one block, so a single memFree releases both. A name of 5 characters
  // adds 6 bytes, counting its NUL.
  auto* record = static_cast<RasterScreen*>(memAlloc(sizeof(RasterScreen) + nameLength + 1, 0, 0));
  if (!record) return fail(DEVERR_NO_MEMORY, -1);
  isOpen = true;
  char* name = reinterpret_cast<char*>(record + 1);
  std::memcpy(name, values.screenSpotName, nameLength + 1);
  *record = {screenList, values.screenIndex, values.screenFrequency, values.screenAngle,
             name,       values.screenId,    values.screenColorant};
  screenList = record;
  screenCount++;
  // The descriptor is always 1, the only one screenClose accepts.
  return fail(DEVERR_NONE, 1);
}

int32_t screenWrite(KxDevice*, int32_t, const uint8_t*, int32_t) { return 0; }

// Closing ends the screen: the next one needs its figures set again; the
// spot name stays.
int32_t screenClose(KxDevice*, int32_t d) {
  if (!isOpen || d != 1) return fail(DEVERR_NOT_ALLOWED, -1);
  // Only the marks are dropped; the values stay in place, but screenOpen refuses until the
  // required ones are set again.
  for (int32_t row : {INDEX, FREQUENCY, ANGLE, ID, COLORANT}) rows[row].flags &= ~ROW_SET;
  values.screenDefault = 0;
  isOpen = false;
  return fail(DEVERR_NONE, 0);
}

// Discards every committed screen whatever the name, leaving the open state and the parameters
// alone.
int32_t screenDelete(KxDevice*, const char*) {
  screenFreeList(screenList);
  screenList = nullptr;
  screenCount = 0;
  return 0;
}

// The pointer must be cast by the row's type: float for reals, char for the string, int32_t for
// integers and the boolean.
void* valueOf(int32_t row) {
  switch (row) {
    case INDEX: return &values.screenIndex;
    case FREQUENCY: return &values.screenFrequency;
    case ANGLE: return &values.screenAngle;
    case SPOT_NAME: return values.screenSpotName;
    case ID: return &values.screenId;
    case DEFAULT: return &values.screenDefault;
    default: return &values.screenColorant;
  }
}

// The row is the first whose name begins with the given characters.
int32_t screenSetParam(KxDevice*, KxDeviceParam* p) {
  if (!p || !p->name || p->name_length < 1) return fail(DEVERR_NONE, PARAM_NOT_SETTABLE);
  int32_t row = 0;
  // The length test comes first so that memcmp stays inside the row's name. "ScreenI" finds
  // ScreenIndex, while "ScreenId" differs from it at the eighth character and goes on to ScreenId.
  while (row < kRowCount &&
         (static_cast<size_t>(p->name_length) > std::strlen(rows[row].name) ||
          std::memcmp(rows[row].name, p->name, static_cast<size_t>(p->name_length)) != 0))
    ++row;
  if (row == kRowCount) return PARAM_UNKNOWN;
  const Row& r = rows[row];
  if (!(r.flags & ROW_SETTABLE)) return PARAM_NOT_SETTABLE;
  if (p->type != r.type) return PARAM_WRONG_TYPE;
  switch (r.type) {
    case PARAM_INTEGER:
      if ((r.flags & ROW_RANGED) && (p->value.integer < 0 || p->value.integer > r.maximum)) return PARAM_OUT_OF_RANGE;
      *static_cast<int32_t*>(valueOf(row)) = p->value.integer;
      break;
    case PARAM_REAL: *static_cast<float*>(valueOf(row)) = p->value.real; break;
    case PARAM_STRING: {
      // A negative length must be refused here, since the cast to size_t would turn it into a huge
      // copy.
      if (p->length < 0 || (p->length > 0 && !p->value.string)) return PARAM_OUT_OF_RANGE;
      // With at most 31 characters, the NUL lands no further than the last byte of the 32-byte
      // array.
      if ((r.flags & ROW_RANGED) && p->length > r.maximum) return PARAM_OUT_OF_RANGE;
      char* text = static_cast<char*>(valueOf(row));
      std::memcpy(text, p->value.string, static_cast<size_t>(p->length));
      text[p->length] = '\0';
      break;
    }
    default: *static_cast<int32_t*>(valueOf(row)) = p->value.integer != 0; break;
  }
  // Reached only after a value is stored, so a refused one leaves the earlier value and its mark
  // untouched.
  rows[row].flags |= ROW_SET;
  return PARAM_DONE;
}

int32_t screenParamStart(KxDevice*) { return fail(DEVERR_NONE, 0); }
int32_t screenGetParam(KxDevice*, KxDeviceParam*) { return PARAM_UNKNOWN; }

int32_t screenRefused(KxDevice*) { return fail(DEVERR_NOT_ALLOWED, -1); }
int32_t screenRead(KxDevice*, int32_t, uint8_t*, int32_t) { return fail(DEVERR_NOT_ALLOWED, -1); }
// Returns 0 where the other refusals return -1; the last error carries the refusal.
int32_t screenSeek(KxDevice*, int32_t, Zr32x2*, int32_t) { return fail(DEVERR_NOT_ALLOWED, 0); }
int32_t screenBytes(KxDevice*, int32_t, Zr32x2*, int32_t) { return fail(DEVERR_NOT_ALLOWED, 0); }
int32_t screenFileStatus(KxDevice*, const char*, KxFileStatus*) { return fail(DEVERR_NOT_ALLOWED, -1); }
void* screenListStart(KxDevice*, const char*) {
  fail(DEVERR_NONE, 0);
  return nullptr;
}
int32_t screenListNext(KxDevice*, void**, const char*, KxDeviceListEntry*) { return fail(DEVERR_NONE, 0); }
int32_t screenListEnd(KxDevice*, void*) { return fail(DEVERR_NONE, 0); }
int32_t screenRename(KxDevice*, const char*, const char*) { return fail(DEVERR_NOT_ALLOWED, -1); }
int32_t screenStatus(KxDevice*, KxDeviceStatus*) { return fail(DEVERR_NOT_ALLOWED, -1); }
int32_t screenBufferSize(KxDevice*) { return fail(DEVERR_NOT_ALLOWED, -1); }

}  // namespace

// Ownership of the records passes to the caller, to be released with screenFreeList; the device
// starts again with an empty list.
RasterScreen* screenTakeList(int32_t* count) {
  RasterScreen* list = screenList;
  if (count) *count = screenCount;
  screenList = nullptr;
  screenCount = 0;
  return list;
}

void screenFreeList(RasterScreen* list) {
  while (list) {
    // The link must be read before its record is freed.
    RasterScreen* next = list->next;
    memFree(list);
    list = next;
  }
}

// The entries are positional. screenClose fills two neighbouring slots, so both clear the marks
// and need an open device.
KxDeviceType screen_device_type = {
    SCREEN_DEVICE_NUMBER, 2, 0, 0, nullptr,
    screenLastError, screenInit, screenOpen, screenRead, screenWrite, screenClose, screenClose, screenSeek,
    screenBytes, screenFileStatus, screenListStart, screenListNext, screenListEnd, screenRename, screenDelete,
    screenSetParam, screenParamStart, screenGetParam, screenStatus, screenRefused, screenBufferSize, nullptr,
    screenRefused,
};
