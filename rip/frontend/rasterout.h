// The raster callback of every job, raster file names, and the bridge to the
// printer back end: the first band of a job opens "/output" and the
// back-end job, each band goes to the back end with the job's DEVMODE, and
// the end of the job closes both. The back end writes its printer data
// through backendWrite into "/output".
#pragma once

#include <cstdint>

#include "render/qvrender.h"
#include "xpsrip.h"

// The job's record, filled by the job runner and handed to the RIP thread as
// the job context.
struct RIPJobContext {
  XPSRIPAbortFn abort;
  void* abortContext;
  int32_t handle;               // the back end's job handle, 0 until it opens the job
  BackendJobSettings settings;
};

// The hooks of an alternative output (rip/extras): a page whose buffer type
// names one goes there instead of to the back end. write_band takes the
// band's lines (of each plane) and the bytes of a line in its first two
// numbers; every hook gives 0 on success. The output keeps what it needs
// between pages in the output handle; end_job ends the job's output.
struct RasterOutputHooks {
  int32_t (*open_page)(RasterDesc* desc, const char* fileName, void** output);
  int32_t (*write_band)(void* output, uint8_t* band, int32_t lines, int32_t bytesPerLine, int32_t, int32_t);
  int32_t (*close_page)(void** output, int32_t error);
  int32_t (*end_job)(void** output);
};

// The output that a page-buffer type names ("RLE" for a run-length page):
// true with its hooks, false for a type that goes to the back end. Defined
// by rip/extras; where that is not linked, every page goes to the back end.
bool rasterOutputFor(const char* type, RasterOutputHooks* hooks) __attribute__((weak));

// The page-buffer type that the raster callback goes by for a page.
const char* rasterPageBufferType(const RasterDesc* desc);

// The start of the DEVMODE that the PrintTicket device last converted; every
// band carries it as it stands.
inline constexpr int32_t kDevmodeBufferSize = 10000;
extern uint8_t devmode_buffer[kDevmodeBufferSize];
extern int32_t devmodeLength;

// Called with each band, and with no band at the end of the job: 1, or 0
// when the band or the end of the job could not be delivered.
int32_t rasterCallback(void* context, RasterDesc* desc, uint8_t* band);
// Builds the page's raster file name from the format given to StartXPSRIP
// (or "%f-%p%?-N%?-S.raw"); false when it does not fit in 256 bytes or the
// format is invalid.
bool rasterFileName(const RasterDesc* desc);
// The last name built.
const char* rasterFileNameText();
// The same with an explicit format, into a buffer of 256 bytes.
bool rasterFileNameFrom(const char* format, const RasterDesc* desc, char* out);

// The bridge.
int32_t backendBeginPage(int32_t* handle, const BackendJobSettings* settings);
int32_t backendSendBand(uint8_t* band, int32_t handle, RasterDesc* desc);
int32_t backendEndJob(int32_t handle);
// 0 when all bytes reached "/output", -1 when a write failed or wrote nothing.
int32_t backendWrite(const void* data, int32_t length, void* context);
// True while an output context of an open back-end job exists.
bool backendJobOpen();
