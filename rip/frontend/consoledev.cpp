// %console%: reading yields the job data the application side hands over;
// writing sends text to the monitor callback.
#include <cstring>

#include "skindevs.h"
#include "skinkit.h"

namespace {

// Puts a device in front of two skin calls: reads are filled by readJobData and writes go out
// through skinMonitor. The functions are reached through console_device_type, and their state
// lives in the device's private block, which priv casts. Each open clears the stored error, reads
// advance the position, and consoleSeek can report it. Operations the device does not offer mostly
// record DEVERR_NOT_ALLOWED through fail.
struct ConsolePrivate {
  int32_t position;  // bytes read since the last open for reading
  int32_t lastError;
};

ConsolePrivate* priv(KxDevice* dev) { return static_cast<ConsolePrivate*>(dev->private_data); }

// Stores the error and hands back the result, so a slot can do both in one return; with
// DEVERR_NONE it clears the error instead.
int32_t fail(KxDevice* dev, int32_t error, int32_t result) {
  priv(dev)->lastError = error;
  return result;
}

int32_t consoleLastError(KxDevice* dev) { return priv(dev)->lastError; }

int32_t consoleInit(KxDevice* dev) {
  priv(dev)->position = 0;
  priv(dev)->lastError = DEVERR_NONE;
  return 0;
}

int32_t consoleOpen(KxDevice* dev, const char*, int32_t flags) {
  priv(dev)->lastError = DEVERR_NONE;
  // Reading opens get descriptor 0 and others 1. consoleSeek depends on this, as it answers for
  // descriptor 0 alone.
  if (flags & DEV_OPEN_READ) {
    priv(dev)->position = 0;
    return 0;
  }
  return 1;
}

int32_t consoleRead(KxDevice* dev, int32_t, uint8_t* buffer, int32_t length) {
  const char* text = nullptr;
  int32_t n = 0;
  // With no data to hand over, the read returns 0 and leaves position and error as they were.
  if (!readJobData(length, &text, &n)) return 0;
  std::memcpy(buffer, text, static_cast<size_t>(n));
  priv(dev)->position += n;
  return n;
}

int32_t consoleWrite(KxDevice*, int32_t, const uint8_t* buffer, int32_t length) {
  skinMonitor(length, reinterpret_cast<const char*>(buffer));
  return length;
}

int32_t consoleClose(KxDevice* dev, int32_t) { return fail(dev, DEVERR_NONE, 0); }

// Only a query of the position is served.
int32_t consoleSeek(KxDevice* dev, int32_t d, Zr32x2* position, int32_t origin) {
  // Origin 1 with a zero offset means "where am I": after reads of 100 and 20 bytes, low becomes
  // 120. A null position or a real move is refused with 0.
  if (d == 0 && origin == 1 && position && position->low == 0 && position->high == 0) {
    position->low = static_cast<uint32_t>(priv(dev)->position);
    position->high = 0;
    return 1;
  }
  return fail(dev, DEVERR_NOT_ALLOWED, 0);
}

int32_t consoleBytes(KxDevice* dev, int32_t, Zr32x2*, int32_t) { return fail(dev, DEVERR_NOT_ALLOWED, 0); }
int32_t consoleFileStatus(KxDevice* dev, const char*, KxFileStatus*) { return fail(dev, DEVERR_NONE, 0); }
// A null handle with no error stands for an empty listing.
void* consoleListStart(KxDevice* dev, const char*) {
  priv(dev)->lastError = DEVERR_NONE;
  return nullptr;
}
int32_t consoleListNext(KxDevice*, void**, const char*, KxDeviceListEntry*) { return 0; }
int32_t consoleListEnd(KxDevice* dev, void*) { return fail(dev, DEVERR_NONE, 0); }
int32_t consoleRename(KxDevice* dev, const char*, const char*) { return fail(dev, DEVERR_NOT_ALLOWED, -1); }
int32_t consoleDelete(KxDevice* dev, const char*) { return fail(dev, DEVERR_NOT_ALLOWED, -1); }
int32_t consoleSetParam(KxDevice*, KxDeviceParam*) { return PARAM_UNKNOWN; }
int32_t consoleParamStart(KxDevice*) { return 0; }
int32_t consoleGetParam(KxDevice*, KxDeviceParam*) { return PARAM_UNKNOWN; }
int32_t consoleStatus(KxDevice* dev, KxDeviceStatus*) { return fail(dev, DEVERR_NOT_ALLOWED, -1); }
int32_t consoleDismount(KxDevice* dev) { return fail(dev, DEVERR_NOT_ALLOWED, -1); }
int32_t consoleBufferSize(KxDevice* dev) { return fail(dev, DEVERR_NOT_ALLOWED, -1); }
int32_t consoleSpare(KxDevice*) { return 0; }

}  // namespace

// The entries are positional, so their order must follow KxDeviceType. consoleClose fills two
// neighbouring slots, and the null near the end sits where the host file device has its ioctl
// function.
KxDeviceType console_device_type = {
    CONSOLE_DEVICE_NUMBER, 0xe, static_cast<int32_t>(sizeof(ConsolePrivate)), 0, nullptr,
    consoleLastError, consoleInit, consoleOpen, consoleRead, consoleWrite, consoleClose, consoleClose,
    consoleSeek, consoleBytes, consoleFileStatus, consoleListStart, consoleListNext, consoleListEnd,
    consoleRename, consoleDelete, consoleSetParam, consoleParamStart, consoleGetParam, consoleStatus,
    consoleDismount, consoleBufferSize, nullptr, consoleSpare,
};
