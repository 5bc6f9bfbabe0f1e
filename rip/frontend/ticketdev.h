// %xpspt%, the PrintTicket device: the core writes each job, document and page
// PrintTicket into it and reads back the PostScript that applies it; the
// device keeps one merged ticket per level, counts documents in the page
// buffer, tells the job's ticket provider where the job stands, and keeps the
// provider's latest DEVMODE in devmode_buffer for the back-end bridge. State
// is module-wide: one mount at a time, on the RIP thread.
#pragma once

#include <cstdint>

#include "ptreader.h"
#include "rasterout.h"
#include "skindevs.h"

// The built-in default PrintTicket (the job level's parent).
bool ptParseDefaultTicket();
void ptReleaseDefaultTicket();
PtTicket* ptDefaultTicket();
// The merged ticket of a level (0 job, 1 document, 2 page), or null.
PtTicket* ptLevelTicket(int32_t level);

// 1/96 inch to points.
double markupToPoints(double value);
