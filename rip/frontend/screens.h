// The screen records that %screen% commits, for the page buffer: a
// run-length page takes the list into its description.
#pragma once

#include <cstdint>

#include "render/qvrender.h"

// Hands over the committed list (newest first) and its count; the device
// starts a new, empty list.
RasterScreen* screenTakeList(int32_t* count);
// Frees a list handed over.
void screenFreeList(RasterScreen* list);
