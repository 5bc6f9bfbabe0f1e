// The halftone screening modules that the RIP core can use in place of its
// own screens once they are registered with KxRegisterHTM: "htm4x4" (4 × 4
// dot patterns, 8- or 16-bit grey to 1 bit) and "htm8ml" (threshold
// matrices with level tables, to 1 or 8 bits). Each get-api function fills
// the module's KxHtmApi record in writable storage and returns it. The
// records the core hands to the modules are described here as they use them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ripcore/kxcore.h"

// The core's parameter record (a device parameter's layout); a halftone
// dictionary is a PARAM_DICT of entries named by their keys.
using KxParam = KxDeviceParam;

// Error codes of the module interface.
enum : int32_t {
  HTM_OK = 0,
  HTM_RANGE = 3,
  HTM_TYPE = 4,
  HTM_MISSING = 5,
  HTM_NO_TABLE = 6,
  HTM_NO_MEMORY = 7,
  HTM_NOT_MINE = 9,
  HTM_NOT_IN_USE = 10,
  HTM_SOURCE_DEPTH = 11,
  HTM_DESTINATION_DEPTH = 12,
};

// What a selection asks for: the second word is the requested bit depth (0
// means 8).
struct KxHtmSelectInfo {
  int32_t core_word;
  int32_t requested_depth;
};

// What a selection answers: the instance, its bit depth, then 0, 0, 1, 1
// (and for htm4x4 a seventh word, 0).
struct KxHtmDetails {
  void* instance;
  int32_t depth;
  int32_t words[5];
};

// The reason of a refused selection: the text is a message (kind 0) or the
// name of the offending key (kind 1).
struct KxHtmErrorQual {
  int32_t kind;
  const char* text;
};

struct KxHtmRenderInfo {
  int32_t width;
  int32_t height;
  int32_t src_bit_depth;
  int32_t dst_bit_depth;
  int32_t msk_linebytes;
  int32_t src_linebytes;
  int32_t dst_linebytes;
};

// One band to screen. Bitmaps (the mask and a 1-bit destination) are 32-bit
// words in native order, pixel 0 the most significant bit; a bitmap line
// starts at (line bytes × line index) rounded down to a multiple of 4.
struct KxHtmRequest {
  void* core_word1;
  void (*done)(KxHtmRequest* request, int32_t error);
  void* instance;
  const KxHtmRenderInfo* render_info;
  int32_t band_num;
  int32_t first_line_y;
  int32_t num_lines;
  void* core_word2;
  void* core_word3;
  const uint32_t* msk_bitmap;
  int32_t msk_mode;  // 2: every pixel is written, whatever the mask
  void* core_word4;
  int32_t num_src_channels;
  const uint8_t* const* src_channels;
  int32_t num_dst_channels;
  uint8_t* const* dst_channels;
};

inline constexpr int32_t kHtmMaskIgnored = 2;

// The records of the two modules.
KxHtmApi* htm4x4GetApi();
KxHtmApi* htm8mlGetApi();

// The four threshold matrices of htm8ml (sizes 64, 68, 72 and 76), made once.
const uint8_t* htm8mlMatrix(int32_t iscreen, int32_t* size);
