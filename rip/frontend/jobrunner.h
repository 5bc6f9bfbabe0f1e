// The job runner behind the exports: every job binds the caller's streams
// to %pipeline%, hands the set-up and job texts to the RIP thread and ends
// the job; mount jobs carry mount texts without streams or callbacks.
#pragma once

#include <cstdint>
#include <string>

#include "render/qvrender.h"
#include "xpsrip.h"

// Runs one job; 1 when the core accepted and finished it without failure.
int32_t executeXPSJob(LPCWSTR printer, LPCWSTR document, XPSRIPStream* input, XPSRIPStream* output,
                      const char* jobName, XPSRIPTicketProvider* tickets, XPSRIPAbortFn abort, void* abortContext,
                      int32_t signatureValid, const std::string& jobText, int32_t jobId, int32_t interpolate);
// A job without configuration text, poll function, raster callback or
// context whose data is the text; 1 or 0 (with a message on standard error).
int32_t runMountJob(const std::string& text);
// Mounts every fixed, remote and optical drive A to Z; 0 at the first failure.
int32_t mountHostDrives();
// Mounts %zipout%, the host file device of the XPS output's archives
// (without a prefix: names are relative to the current folder); 1 or 0.
int32_t mountZipOut();
// The set-up text of the current settings.
std::string setupText(int32_t interpolate);
// A text for a PostScript string: a backslash before every "\", "(" and ")".
std::string psStringText(const char* text);
// The monitor callback of the RIP thread, and the poll function of every job.
void forwardMonitorText(int32_t length, const char* text);
int32_t pollJobAbort(void* context, RasterDesc* description);
