// %progress%: the core's progress and log streams. While JobTiming is true
// the job log (and the halftone report) goes on to the monitor callback, one
// write at a time under the device's semaphore, so texts written from the
// RIP thread and the renderer threads reach it whole.
#include <cstring>

#include "skindevs.h"
#include "skinkit.h"

namespace {

// One block per mounted device, while streamOpen and jobTiming below are shared between mounts.
struct ProgressPrivate {
  int32_t lastError;
  int32_t counter;  // the parameter enumeration
  SkinSemaphore semaphore;
};

struct Stream {
  const char* name;
  int32_t number;
  bool openable;
};
// The two halftone names are known but cannot be opened, so progressOpen refuses them just like a
// name that is not in the table.
const Stream kStreams[] = {{"HalftoneCaching", 1, false}, {"HalftoneInfo", 2, false}, {"JobLog", 3, true}};
bool streamOpen[4] = {};  // by number, shared by every mount
// Set through the JobTiming parameter and read by progressWrite; a change made on one mount holds
// for the others as well.
bool jobTiming = false;

ProgressPrivate* priv(KxDevice* dev) { return static_cast<ProgressPrivate*>(dev->private_data); }

// Private data may be null, since progressInit reports that case as a failure; the error is then
// dropped and the result still returned.
int32_t fail(KxDevice* dev, int32_t error, int32_t result) {
  if (priv(dev)) priv(dev)->lastError = error;
  return result;
}

// The stream a descriptor names (its number is d - 2), when it is open.
bool isOpenStream(int32_t d) { return d >= 3 && d <= 5 && streamOpen[d - 2]; }

int32_t progressLastError(KxDevice* dev) { return priv(dev) ? priv(dev)->lastError : DEVERR_UNAVAILABLE; }

int32_t progressInit(KxDevice* dev) {
  ProgressPrivate* p = priv(dev);
  if (!p) return -1;
  p->lastError = DEVERR_NONE;
  p->counter = 0;
  p->semaphore = skinSemaphoreCreate(1);
  return p->semaphore ? 0 : -1;
}

int32_t progressOpen(KxDevice* dev, const char* name, int32_t flags) {
  // Clears the error of an earlier call first, because the successful return below does not go
  // through fail.
  fail(dev, DEVERR_NONE, 0);
  // The streams can only be written, so an open without the write or create flag fails before the
  // name is looked at.
  if (!(flags & (DEV_OPEN_WRITE | DEV_OPEN_CREATE))) return fail(dev, DEVERR_FAILED, -1);
  if (!name || name[0] == '%') return fail(dev, DEVERR_UNAVAILABLE, -1);
  for (const Stream& s : kStreams) {
    if (std::strcmp(name, s.name) != 0) continue;
    if (!s.openable) break;
    streamOpen[s.number] = true;
    // The descriptor is the stream number plus 2: JobLog has number 3 and gets 5. Opening it again
    // gives the same 5, and a single close then ends both.
    return s.number + 2;
  }
  return fail(dev, DEVERR_UNAVAILABLE, -1);
}

// Returns the full length even when nothing is forwarded, so the core sees a complete write while
// JobTiming is off.
int32_t progressWrite(KxDevice* dev, int32_t d, const uint8_t* buffer, int32_t length) {
  if (!isOpenStream(d) || length < 0) return fail(dev, DEVERR_NOT_ALLOWED, -1);
  ProgressPrivate* p = priv(dev);
  skinSemaphoreWait(p->semaphore);
  // d - 2 is the stream number again: 2 and 3 go on to the monitor, while 1, HalftoneCaching,
  // would be swallowed. The semaphore is held around the callback so that two texts cannot mix.
  if (jobTiming && d - 2 >= 2 && length > 0) skinMonitor(length, reinterpret_cast<const char*>(buffer));
  skinSemaphoreRelease(p->semaphore);
  return length;
}

int32_t progressClose(KxDevice* dev, int32_t d) {
  if (!isOpenStream(d)) return fail(dev, DEVERR_NOT_ALLOWED, -1);
  streamOpen[d - 2] = false;
  return fail(dev, DEVERR_NONE, 0);
}

int32_t progressSetParam(KxDevice* dev, KxDeviceParam* p) {
  // A parameter of another name is answered as unknown and leaves the last error untouched; a
  // wrong type for JobTiming is recorded as an error.
  if (!deviceParamIs(p, "JobTiming")) return PARAM_UNKNOWN;
  if (p->type != PARAM_BOOLEAN) return fail(dev, DEVERR_NOT_ALLOWED, PARAM_WRONG_TYPE);
  jobTiming = p->value.integer != 0;
  return PARAM_DONE;
}

// Restarts the enumeration. The result 1 matches the single parameter that progressGetParam then
// hands out.
int32_t progressParamStart(KxDevice* dev) {
  if (priv(dev)) priv(dev)->counter = 0;
  return fail(dev, DEVERR_NONE, 1);
}

// Works in two ways: with a name it answers for that parameter, and with a null name it
// enumerates.
int32_t progressGetParam(KxDevice* dev, KxDeviceParam* p) {
  if (!p) return PARAM_UNKNOWN;
  if (p->name) {
    if (!deviceParamAgrees(p, "JobTiming")) return PARAM_UNKNOWN;
  } else {
    // The counter lets JobTiming through once after progressParamStart; the next call finds it at
    // 1 and gets PARAM_UNKNOWN, which ends the enumeration.
    if (!priv(dev) || priv(dev)->counter++ != 0) return PARAM_UNKNOWN;
    p->name = "JobTiming";
    // The nine characters of JobTiming, without the terminator.
    p->name_length = 9;
  }
  p->type = PARAM_BOOLEAN;
  p->value.integer = jobTiming;
  return PARAM_DONE;
}

int32_t progressDismount(KxDevice* dev) {
  if (priv(dev) && priv(dev)->semaphore) {
    skinSemaphoreClose(priv(dev)->semaphore);
    // The null pointer keeps a second dismount from closing the same semaphore again.
    priv(dev)->semaphore = nullptr;
  }
  return fail(dev, DEVERR_NONE, 0);
}

int32_t progressRead(KxDevice* dev, int32_t, uint8_t*, int32_t) { return fail(dev, DEVERR_NOT_ALLOWED, -1); }
// A seek reports success without touching the position, whereas reads and byte counts are refused.
int32_t progressSeek(KxDevice* dev, int32_t, Zr32x2*, int32_t) { return fail(dev, DEVERR_NONE, 1); }
int32_t progressBytes(KxDevice* dev, int32_t, Zr32x2*, int32_t) { return fail(dev, DEVERR_NOT_ALLOWED, 0); }
int32_t progressFileStatus(KxDevice* dev, const char*, KxFileStatus*) { return fail(dev, DEVERR_NOT_ALLOWED, -1); }
// No files to list: null without an error, and progressListNext and progressListEnd answer 0 to
// match.
void* progressListStart(KxDevice* dev, const char*) {
  fail(dev, DEVERR_NONE, 0);
  return nullptr;
}
int32_t progressListNext(KxDevice* dev, void**, const char*, KxDeviceListEntry*) { return fail(dev, DEVERR_NONE, 0); }
int32_t progressListEnd(KxDevice* dev, void*) { return fail(dev, DEVERR_NONE, 0); }
int32_t progressRename(KxDevice* dev, const char*, const char*) { return fail(dev, DEVERR_NOT_ALLOWED, -1); }
int32_t progressDelete(KxDevice* dev, const char*) { return fail(dev, DEVERR_NOT_ALLOWED, -1); }
int32_t progressStatus(KxDevice* dev, KxDeviceStatus*) { return fail(dev, DEVERR_NOT_ALLOWED, -1); }
int32_t progressBufferSize(KxDevice* dev) { return fail(dev, DEVERR_NOT_ALLOWED, -1); }
int32_t progressSpare(KxDevice*) { return -1; }

}  // namespace

KxDeviceType progress_device_type = {
    PROGRESS_DEVICE_NUMBER, 0xf, static_cast<int32_t>(sizeof(ProgressPrivate)), 0, nullptr,
    progressLastError, progressInit, progressOpen, progressRead, progressWrite, progressClose, progressClose,
    progressSeek, progressBytes, progressFileStatus, progressListStart, progressListNext, progressListEnd,
    progressRename, progressDelete, progressSetParam, progressParamStart, progressGetParam, progressStatus,
    progressDismount, progressBufferSize, nullptr, progressSpare,
};
