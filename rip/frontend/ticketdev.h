// %xpspt%, the PrintTicket device: the core writes each job, document and page
// PrintTicket into it and reads back the PostScript that applies it; the
// device keeps one merged ticket per level, counts documents in the page
// buffer, tells the job's ticket provider where the job stands, and keeps the
// provider's latest DEVMODE for the back-end bridge. State is module-wide:
// one mount at a time, on the RIP thread.
#pragma once

#include <cstdint>

#include "ptreader.h"
#include "skindevs.h"

// The first bytes of the DEVMODE that the job's provider last returned, and
// their count.
inline constexpr int32_t kDevmodeBufferSize = 10000;
extern uint8_t devmode_buffer[kDevmodeBufferSize];
extern int32_t devmodeLength;
// Empties the DEVMODE buffer: the job runner calls it at every job start, so
// that a job without a provider never sends the back end an earlier job's.
void devmodeBufferClear();

// The built-in default PrintTicket (the job level's parent).
bool ptParseDefaultTicket();
void ptReleaseDefaultTicket();
PtTicket* ptDefaultTicket();
// The merged ticket of a level (0 job, 1 document, 2 page), or null.
PtTicket* ptLevelTicket(int32_t level);

// 1/96 inch to points.
double markupToPoints(double value);
