// Halftone dictionaries and bands for the modules' tests.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "htm.h"

namespace htmtest {

// A dictionary of entries; names point at the keys' static texts.
struct Dict {
  std::vector<KxParam> entries;
  KxParam dict{};

  Dict& integer(const char* key, int32_t value) { return add(key, PARAM_INTEGER, value); }
  Dict& boolean(const char* key, bool value) { return add(key, PARAM_BOOLEAN, value ? 1 : 0); }
  // The entry is added with a zero integer first, then its value is set as a float in the entry
  // just added.
  Dict& real(const char* key, float value) {
    add(key, PARAM_REAL, 0);
    entries.back().value.real = value;
    return *this;
  }
  // Entries keep the order of the calls, and a repeated key is not merged. Returning the
  // dictionary lets calls be chained.
  Dict& add(const char* key, int32_t type, int32_t value) {
    KxParam p{};
    p.name = key;
    p.name_length = static_cast<int32_t>(std::strlen(key));
    p.type = type;
    p.value.integer = value;
    entries.push_back(p);
    return *this;
  }
  // The header is filled anew on each call, because adding can move the entries and a copied Dict
  // must point at its own. The result holds until the next add or the end of this Dict.
  const KxParam* get() {
    dict = KxParam{};
    dict.type = PARAM_DICT;
    dict.value.entries = entries.data();
    dict.length = static_cast<int32_t>(entries.size());
    return &dict;
  }
};

struct Selection {
  // The -1 here and in qual differs from every code the tests expect, so a field the module never
  // wrote is noticed.
  int32_t result = -1;
  KxHtmDetails details{};
  KxHtmErrorQual qual{-1, nullptr};
};

// Both modules' tests expect depth 0 to give an instance of depth 8. The caller must release the
// instance it gets.
inline Selection select(KxHtmApi* api, const KxParam* dict, int32_t depth = 0) {
  Selection s;
  KxHtmSelectInfo info{0, depth};
  s.result = api->htm_select(&info, dict, &s.details, &s.qual);
  return s;
}

inline std::string qualText(const Selection& s) { return s.qual.text ? s.qual.text : ""; }

// A band: the source lines, a mask and a destination, with the request
// that screens it.
struct Band {
  KxHtmRenderInfo info{};
  std::vector<uint8_t> source;
  std::vector<uint32_t> mask;
  std::vector<uint32_t> destination;  // word-aligned lines; 8-bit lines use its bytes
  const uint8_t* sourceChannel = nullptr;
  uint8_t* destinationChannel = nullptr;
  KxHtmRequest request{};
  int32_t doneCode = -1;

  Band(int32_t width, int32_t lines, int32_t srcDepth, int32_t dstDepth) {
    info.width = width;
    info.height = lines;
    info.src_bit_depth = srcDepth;
    info.dst_bit_depth = dstDepth;
    // Mask lines are rounded up to whole 32-bit words: 40 pixels take 8 bytes. Source lines and
    // 8-bit destination lines have no padding.
    info.msk_linebytes = (width + 31) / 32 * 4;
    info.src_linebytes = width * srcDepth / 8;
    info.dst_linebytes = dstDepth == 1 ? (width + 31) / 32 * 4 : width;
    source.assign(static_cast<size_t>(info.src_linebytes) * lines, 0);
    mask.assign(static_cast<size_t>(info.msk_linebytes / 4) * lines, 0xffffffffu);
    // The whole band is rounded up to words, not each line: 9 lines of 101 bytes are 909 bytes,
    // held in 228 words.
    destination.assign((static_cast<size_t>(info.dst_linebytes) * lines + 3) / 4, 0);
  }

  void setSample(int32_t x, int32_t y, uint32_t v) {
    if (info.src_bit_depth == 16) {
      auto s = static_cast<uint16_t>(v);
      std::memcpy(&source[static_cast<size_t>(y) * info.src_linebytes + 2 * x], &s, 2);
    } else {
      source[static_cast<size_t>(y) * info.src_linebytes + x] = static_cast<uint8_t>(v);
    }
  }
  bool maskBit(int32_t x, int32_t y) const {
    // The leftmost pixel is the top bit of its word, so pixel 33 is bit 30 of word 1.
    return (mask[static_cast<size_t>(y) * (info.msk_linebytes / 4) + x / 32] >> (31 - x % 32)) & 1;
  }
  // A destination pixel: its bit (1-bit) or its byte.
  uint32_t pixel(int32_t x, int32_t y) const {
    if (info.dst_bit_depth == 1)
      return (destination[static_cast<size_t>(y) * (info.dst_linebytes / 4) + x / 32] >> (31 - x % 32)) & 1;
    return reinterpret_cast<const uint8_t*>(destination.data())[static_cast<size_t>(y) * info.dst_linebytes + x];
  }
  uint32_t word(int32_t index, int32_t y) const {
    return destination[static_cast<size_t>(y) * (info.dst_linebytes / 4) + index];
  }

  // core_word1 carries the address of the band's doneCode, so the code reaches the band without a
  // global.
  static void done(KxHtmRequest* r, int32_t code) {
    *static_cast<int32_t*>(r->core_word1) = code;
  }

  int32_t render(KxHtmApi* api, void* instance, int32_t firstLine, int32_t maskMode = 0) {
    // All pointers are taken at the call, so a copied Band renders its own buffers. The return
    // value is the module's own, which the tests expect to be 1 for a rendered band and 0 for a
    // refused one.
    sourceChannel = source.data();
    destinationChannel = reinterpret_cast<uint8_t*>(destination.data());
    request = KxHtmRequest{};
    request.core_word1 = &doneCode;
    request.done = done;
    request.instance = instance;
    request.render_info = &info;
    request.first_line_y = firstLine;
    request.num_lines = info.height;
    request.msk_bitmap = mask.data();
    request.msk_mode = maskMode;
    request.num_src_channels = 1;
    request.src_channels = &sourceChannel;
    request.num_dst_channels = 1;
    request.dst_channels = &destinationChannel;
    return api->htm_render_band(&request);
  }
};

}  // namespace htmtest
