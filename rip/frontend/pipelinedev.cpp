// %pipeline%: forwards every read, write, seek and close of a bound name to
// the caller's stream.
#include <cstring>

#include "mem.h"
#include "pipeline.h"
#include "skindevs.h"

namespace {

// The block hangs from the device's private_data; its size is given in pipeline_device_type.
// lastError holds the outcome of the latest call that recorded one, for pipelineLastError to
// report.
struct PipelinePrivate {
  int32_t lastError;
  PipelineStreamSlot* slots;  // kPipelineSlots records in the pool
};

PipelinePrivate* priv(KxDevice* dev) { return static_cast<PipelinePrivate*>(dev->private_data); }

// Records the error and hands back the result, so that an exit is a single statement. Successful
// exits use it too, with DEVERR_NONE, which wipes the error of an earlier call.
int32_t fail(KxDevice* dev, int32_t error, int32_t result) {
  priv(dev)->lastError = error;
  return result;
}

// Looks a binding up by its text. A null device block, table or name gives null, so callers need
// not test for them first.
PipelineStreamSlot* findSlot(PipelinePrivate* p, const char* name) {
  if (!p || !p->slots || !name) return nullptr;
  for (int32_t i = 0; i < kPipelineSlots; ++i) {
    PipelineStreamSlot& s = p->slots[i];
    if (s.inUse && s.name && std::strcmp(s.name, name) == 0) return &s;
  }
  return nullptr;
}

// The slot of an open descriptor, or null. A slot bound for the other
// direction is refused too, so that a read never goes to an output stream nor
// a write to an input stream.
PipelineStreamSlot* openSlot(KxDevice* dev, int32_t d, int32_t mode) {
  PipelinePrivate* p = priv(dev);
  // Descriptors count from 1: with ten slots, 1 to 10 are valid and descriptor 3 lives at index 2.
  // The range is checked before the table is indexed.
  if (!p->slots || d < 1 || d > kPipelineSlots) return nullptr;
  PipelineStreamSlot& s = p->slots[d - 1];
  // A slot that is bound but not open holds descriptor 0, so no valid d equals it and the call is
  // refused until pipelineOpen has run.
  if (!s.stream || s.descriptor != d) return nullptr;
  // Mode 0 accepts either direction; close, seek and the byte count use it.
  if (mode && s.mode != mode) return nullptr;
  return &s;
}

int32_t pipelineLastError(KxDevice* dev) { return priv(dev)->lastError; }

int32_t pipelineInit(KxDevice* dev) {
  PipelinePrivate* p = priv(dev);
  p->lastError = DEVERR_NONE;
  // The table has to start out cleared, because registerPipelineStream reads inUse before anything
  // has set it and pipelineOpen expects descriptor 0 on a fresh binding.
  p->slots = static_cast<PipelineStreamSlot*>(memAlloc(sizeof(PipelineStreamSlot) * kPipelineSlots, 1, 0));
  if (!p->slots) return fail(dev, DEVERR_NO_MEMORY, -1);
  return 0;
}

int32_t pipelineOpen(KxDevice* dev, const char* name, int32_t flags) {
  PipelineStreamSlot* s = findSlot(priv(dev), name);
  // One binding can be open once at a time: while its descriptor is not 0, a second open of the
  // same name is refused as unavailable.
  if (s && s->stream && s->descriptor == 0) {
    // The flags must suit the direction of the binding. For an output stream a read-write open is
    // enough; an input stream needs the read flag.
    bool reading = (flags & DEV_OPEN_READ) && s->mode == PIPELINE_MODE_INPUT;
    bool writing = (flags & (DEV_OPEN_WRITE | DEV_OPEN_READ_WRITE)) && s->mode == PIPELINE_MODE_OUTPUT;
    if (reading || writing) {
      // The distance from the start of the table gives the index: the second slot is at 1 and gets
      // descriptor 2. The added 1 keeps 0 free to mean closed.
      s->descriptor = static_cast<int32_t>(s - priv(dev)->slots) + 1;
      return fail(dev, DEVERR_NONE, s->descriptor);
    }
  }
  return fail(dev, DEVERR_UNAVAILABLE, -1);
}

// Common body of read and write: mode is the direction the slot must have, and the stream's own
// function moves the bytes. A count below length is passed on as it is.
int32_t pipelineMove(KxDevice* dev, int32_t d, void* buffer, int32_t length, int32_t mode) {
  PipelineStreamSlot* s = openSlot(dev, d, mode);
  if (!s || length < 0) return fail(dev, DEVERR_NOT_ALLOWED, -1);
  int32_t n = s->stream->readWrite(s->stream->context, buffer, length);
  // Whatever negative value the stream gives, the core sees -1; 0 is passed on as a successful
  // result.
  if (n < 0) return fail(dev, DEVERR_NOT_ALLOWED, -1);
  return fail(dev, DEVERR_NONE, n);
}

int32_t pipelineRead(KxDevice* dev, int32_t d, uint8_t* buffer, int32_t length) {
  return pipelineMove(dev, d, buffer, length, PIPELINE_MODE_INPUT);
}

// The output stream takes the bytes through its read-or-write function, which
// does not change them.
int32_t pipelineWrite(KxDevice* dev, int32_t d, const uint8_t* buffer, int32_t length) {
  return pipelineMove(dev, d, const_cast<uint8_t*>(buffer), length, PIPELINE_MODE_OUTPUT);
}

// Ends the descriptor but keeps the binding, so the same name can be opened again until it is
// unregistered. If the stream's close fails, the descriptor stays open.
int32_t pipelineClose(KxDevice* dev, int32_t d) {
  PipelineStreamSlot* s = openSlot(dev, d, 0);
  if (!s) return fail(dev, DEVERR_NOT_ALLOWED, -1);
  if (s->mode == PIPELINE_MODE_INPUT || s->mode == PIPELINE_MODE_OUTPUT) {
    if (s->stream->close(s->stream->context) < 0) return fail(dev, DEVERR_NOT_ALLOWED, -1);
  }
  s->descriptor = 0;
  return fail(dev, DEVERR_NONE, 0);
}

// Here 0 from the stream means failure. The position is passed by address, so the stream can write
// the position it reached back into it.
bool streamSeek(PipelineStreamSlot* s, int64_t& position, int32_t origin) {
  return s->stream->seek(s->stream->context, &position, origin) != 0;
}

int32_t pipelineSeek(KxDevice* dev, int32_t d, Zr32x2* position, int32_t origin) {
  PipelineStreamSlot* s = openSlot(dev, d, 0);
  if (!s || !position) return fail(dev, DEVERR_NOT_ALLOWED, 0);
  if (origin < 0 || origin > 2) return fail(dev, DEVERR_NOT_ALLOWED, 0);
  // Joins the halves into one signed 64-bit offset: high 1 and low 0 give 4294967296. The result
  // is split the same way after the seek.
  int64_t at = (static_cast<int64_t>(position->high) << 32) | position->low;
  int32_t r = s->stream->seek(s->stream->context, &at, origin);
  if (r == 0) return fail(dev, DEVERR_NOT_ALLOWED, 0);
  position->low = static_cast<uint32_t>(at);
  position->high = static_cast<int32_t>(at >> 32);
  return fail(dev, DEVERR_NONE, r);
}

int32_t pipelineBytes(KxDevice* dev, int32_t d, Zr32x2* count, int32_t reason) {
  if (!count) return fail(dev, DEVERR_NOT_ALLOWED, 0);
  // The count is cleared first, so a refused or failed request leaves 0 in it.
  count->low = 0;
  count->high = 0;
  // Answered before the descriptor is looked at: the call succeeds with a count of 0.
  if (reason == DEV_BYTES_AVAILABLE) return fail(dev, DEVERR_NONE, 1);
  PipelineStreamSlot* s = openSlot(dev, d, 0);
  if (!s || reason != DEV_BYTES_EXTENT) return fail(dev, DEVERR_NOT_ALLOWED, 0);
  int64_t here = 0, end = 0;
  // The extent is found by moving: a relative seek of 0 yields the present position, a seek to the
  // end yields the size, and the last seek returns to where the stream was. Without that last step
  // the next read would start at the end.
  if (!streamSeek(s, here, 1) || !streamSeek(s, end, 2) || !streamSeek(s, here, 0))
    return fail(dev, DEVERR_NOT_ALLOWED, 0);
  count->low = static_cast<uint32_t>(end);
  count->high = static_cast<int32_t>(end >> 32);
  return fail(dev, DEVERR_NONE, 1);
}

int32_t pipelineNotOffered(KxDevice* dev) { return fail(dev, DEVERR_NOT_ALLOWED, -1); }
int32_t pipelineFileStatus(KxDevice* dev, const char*, KxFileStatus*) { return pipelineNotOffered(dev); }
// A null list together with DEVERR_NONE stands for an empty listing rather than a failure.
void* pipelineListStart(KxDevice* dev, const char*) {
  priv(dev)->lastError = DEVERR_NONE;
  return nullptr;
}
int32_t pipelineListNext(KxDevice*, void**, const char*, KxDeviceListEntry*) { return 0; }
int32_t pipelineListEnd(KxDevice* dev, void*) { return fail(dev, DEVERR_NONE, 0); }
int32_t pipelineRename(KxDevice* dev, const char*, const char*) { return pipelineNotOffered(dev); }
int32_t pipelineDelete(KxDevice* dev, const char*) { return pipelineNotOffered(dev); }
int32_t pipelineSetParam(KxDevice*, KxDeviceParam*) { return PARAM_UNKNOWN; }
int32_t pipelineParamStart(KxDevice* dev) { return fail(dev, DEVERR_NONE, 0); }
int32_t pipelineGetParam(KxDevice*, KxDeviceParam*) { return PARAM_UNKNOWN; }
int32_t pipelineStatus(KxDevice* dev, KxDeviceStatus*) { return pipelineNotOffered(dev); }

// Frees the slot table without closing the callers' streams. The null pointer left behind makes
// later lookups and registrations fail instead of reaching freed memory.
int32_t pipelineDismount(KxDevice* dev) {
  PipelinePrivate* p = priv(dev);
  memFree(p->slots);
  p->slots = nullptr;
  return fail(dev, DEVERR_NONE, 0);
}

int32_t pipelineSpare(KxDevice*) { return 0; }

// The device number is compared before private_data is used, since the block has the
// PipelinePrivate layout for this device type alone.
PipelinePrivate* mountedPipeline() {
  KxDevice* dev = KxFindDevice("pipeline");
  if (!dev || !dev->type || dev->type->device_number != PIPELINE_DEVICE_NUMBER) return nullptr;
  return priv(dev);
}

}  // namespace

KxDeviceType pipeline_device_type = {
    PIPELINE_DEVICE_NUMBER, 1, static_cast<int32_t>(sizeof(PipelinePrivate)), 0, nullptr,
    pipelineLastError, pipelineInit, pipelineOpen, pipelineRead, pipelineWrite, pipelineClose, pipelineClose,
    pipelineSeek, pipelineBytes, pipelineFileStatus, pipelineListStart, pipelineListNext, pipelineListEnd,
    pipelineRename, pipelineDelete, pipelineSetParam, pipelineParamStart, pipelineGetParam, pipelineStatus,
    pipelineDismount, pipelineNotOffered, nullptr, pipelineSpare,
};

// Takes the first free slot. The stream and the name are kept as pointers, so both must outlive
// the binding. The descriptor is left alone and is 0 in a free slot.
int32_t registerPipelineStream(XPSRIPStream* stream, const char* name, int32_t mode) {
  PipelinePrivate* p = mountedPipeline();
  if (!p || !name || !stream || !p->slots) return 0;
  for (int32_t i = 0; i < kPipelineSlots; ++i) {
    PipelineStreamSlot& s = p->slots[i];
    if (s.inUse) continue;
    s.inUse = 1;
    s.mode = mode;
    s.name = name;
    s.stream = stream;
    return 1;
  }
  return 0;
}

void unregisterPipelineStream(const char* name, KxDevice* device) {
  if (!device || !device->type || device->type->device_number != PIPELINE_DEVICE_NUMBER) return;
  // Clearing the whole record also drops the descriptor, so one still open is refused from then
  // on. The stream's close is not called here.
  if (PipelineStreamSlot* s = findSlot(priv(device), name)) std::memset(s, 0, sizeof *s);
}

int32_t registerInputStream(XPSRIPStream* stream) {
  return registerPipelineStream(stream, "/input", PIPELINE_MODE_INPUT);
}

int32_t registerOutputStream(XPSRIPStream* stream) {
  return registerPipelineStream(stream, "/output", PIPELINE_MODE_OUTPUT);
}
