// %pagebuffer%: the core delivers every rendered page here. It sets the
// page's geometry and properties as parameters, opens the device (which
// describes the page in a RasterDesc) and writes the page band by band; each
// band goes to the job's raster callback through the hand-off.
#pragma once

#include <cstdint>

#include "render/qvrender.h"
#include "ripcore/kxcore.h"

extern KxDeviceType page_buffer_device_type;

inline constexpr int32_t kPageBufferTickleInterval = 50;

// A job starts: the PrintTicket settings (the Ptf parameters) that an
// earlier job's tickets set go back to their initial values.
void pageBufferStartJob();

// A zero-filled description with its extension, from the pool; null when
// the pool has none.
RasterDesc* rasterDescNew();
// Frees a description with its colorant records.
void rasterDescFree(RasterDesc* desc);
// Output switched off (by the command-line harness): every page is
// suppressed as one of PageBufferType "None" is.
extern bool pageBufferOutputSwitchedOff;

// FavorSpeedOverCompression: the band store compresses at level 1 while it
// is true, at zlib's default level while false.
bool pageBufferFavorsSpeed();
