// %pipeline%: the caller's streams as files. The job runner binds its input
// and output streams to "/input" and "/output" before a job; the core reads
// "/input" and the back-end bridge writes printer data to "/output".
#pragma once

#include <cstdint>

#include "ripcore/kxcore.h"
#include "xpsrip.h"

enum : int32_t {
  PIPELINE_MODE_INPUT = 1,
  PIPELINE_MODE_OUTPUT = 2,
};

inline constexpr int32_t kPipelineSlots = 10;

struct PipelineStreamSlot {
  int32_t descriptor;   // index + 1 while open, 0 while closed
  int32_t mode;         // PIPELINE_MODE_*
  const char* name;     // the binder's text
  XPSRIPStream* stream;
  int32_t inUse;        // 1 while a binding exists
};

extern KxDeviceType pipeline_device_type;

// Binds a stream to a name on the mounted pipeline device: 1, or 0 when the
// device is missing, an argument is missing or all slots are in use.
int32_t registerPipelineStream(XPSRIPStream* stream, const char* name, int32_t mode);
// Clears the binding of the name, when the device is a pipeline device.
void unregisterPipelineStream(const char* name, KxDevice* device);
int32_t registerInputStream(XPSRIPStream* stream);
int32_t registerOutputStream(XPSRIPStream* stream);
