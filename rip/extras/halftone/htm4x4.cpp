// "htm4x4": dithers 8- or 16-bit grey bands to 1 bit with 4 × 4 dot
// patterns of 17 levels, in four screens and their inverses.
#include <cstring>

#include "htmcommon.h"
#include "ripassert.h"

namespace {

// Turns grey bands into dots by looking up a ready-made pattern word for each pixel's level and
// taking single bits of it under a mask. Selection reads the dictionary and hands out one of eight
// static instances, render init vets the bit depths, and the band slot picks a pattern row for
// each line and passes it to renderLine. The instances and pattern tables are file-wide state. An
// instance has to be selected, and not yet fully released, when a band arrives; otherwise the band
// is refused through its done callback.
const char kSource[] = "htm4x4";
#define HTM_ASSERT(condition, text) RIP_ASSERT(kSource, condition, text)

constexpr int32_t kLevels = 17;

// The cells of the four pattern tables, each level's rows 0-3 as
// hexadecimal digits (first pixel = most significant bit).
const char* const kCells[kLevels][4] = {
    {"0000", "0000", "0000", "0000"}, {"8000", "1000", "0008", "0001"}, {"4800", "2100", "0084", "0012"},
    {"A080", "5010", "080A", "0105"}, {"4824", "2940", "0294", "2412"}, {"A4A0", "5250", "0A4A", "0525"},
    {"5A11", "212D", "B484", "885A"}, {"A5A4", "5A52", "4A5A", "25A5"}, {"5A5A", "A5A5", "A5A5", "5A5A"},
    {"DA66", "3DE1", "87BC", "665B"}, {"C7CB", "D7AA", "55EB", "D3E3"}, {"27EF", "CEFA", "5F73", "F7E4"},
    {"DEDE", "FFA5", "A5FF", "7B7B"}, {"EFED", "FF7A", "5EFF", "B7F7"}, {"FEFE", "FFF5", "AFFF", "7F7F"},
    {"FFEF", "FFFB", "DFFF", "F7FF"}, {"FFFF", "FFFF", "FFFF", "FFFF"},
};

// A pattern table: per level, the cell's four rows, each row's four bits
// repeated eight times so that one word covers 32 pixels of a line.
using PatternTable = uint32_t[kLevels][4];

struct Tables {
  PatternTable plain[4];
  PatternTable inverted[4];
  // False until the first selection with Inverse; the inverted instances point at their tables
  // even before these are filled.
  bool invertedBuilt = false;

  Tables() {
    for (int32_t t = 0; t < 4; ++t)
      for (int32_t level = 0; level < kLevels; ++level) {
        // The level is the outer index in kCells but the inner one in plain.
        const char* cell = kCells[level][t];
        for (int32_t row = 0; row < 4; ++row) {
          char digit = cell[row];
          uint32_t nibble = static_cast<uint32_t>(digit <= '9' ? digit - '0' : digit - 'A' + 10);
          // The multiplication copies the nibble into all eight hex digits: row 0 of level 1 in
          // table 0 is 8, giving 0x88888888, which sets every fourth pixel from pixel 0 on.
          plain[t][level][row] = nibble * 0x11111111u;
        }
      }
  }

  // Inverted level L is every bit of level 16 - L turned over.
  void buildInverted() {
    // Taking the mirrored level keeps both ends in place: level 0 comes from level 16, whose words
    // are all ones, and so stays blank.
    for (int32_t t = 0; t < 4; ++t)
      for (int32_t level = 0; level < kLevels; ++level)
        for (int32_t row = 0; row < 4; ++row) inverted[t][level][row] = ~plain[t][kLevels - 1 - level][row];
    invertedBuilt = true;
  }
};

Tables tables;

struct Instance {
  // Selections not yet released.
  int32_t count;
  const PatternTable* table;
};

// Screen 0 → table 1, 1 → table 4, 2 → table 2, 3 → table 3; then the
// instances of the inverted tables in the same order.
Instance instances[8] = {
    {0, &tables.plain[0]},    {0, &tables.plain[3]},    {0, &tables.plain[1]},    {0, &tables.plain[2]},
    {0, &tables.inverted[0]}, {0, &tables.inverted[3]}, {0, &tables.inverted[1]}, {0, &tables.inverted[2]},
};

// Compares addresses without reading through p, so a foreign or null pointer simply yields null.
Instance* instanceOf(void* p) {
  for (Instance& i : instances)
    if (&i == p) return &i;
  return nullptr;
}

int32_t htm4x4Select(const void* infoArg, const void* dictArg, void* detailsArg, void* qualArg) {
  auto* info = static_cast<const KxHtmSelectInfo*>(infoArg);
  auto* halftonedict = static_cast<const KxParam*>(dictArg);
  auto* details = static_cast<KxHtmDetails*>(detailsArg);
  auto* errorQual = static_cast<KxHtmErrorQual*>(qualArg);
  HTM_ASSERT(info != nullptr, "NULL != info");
  HTM_ASSERT(halftonedict != nullptr, "NULL != halftonedict");
  HTM_ASSERT(details != nullptr, "NULL != details");
  HTM_ASSERT(errorQual != nullptr, "NULL != errorQual");
  int32_t result = htmCheckDictionary(halftonedict, errorQual);
  int32_t screen = 0;
  bool inverse = false;
  if (result == HTM_OK) result = htmIntegerKey(kSource, halftonedict, "Screen", 0, 3, &screen, errorQual);
  if (result == HTM_OK) result = htmInverseKey(kSource, halftonedict, &inverse, errorQual);
  if (result != HTM_OK) return result;
  // Has to happen before the instance is handed out, because rendering reads the inverted tables
  // without looking at invertedBuilt.
  if (inverse && !tables.invertedBuilt) tables.buildInverted();
  // Screen 1 with Inverse gives index 5, which uses inverted[3].
  Instance* instance = &instances[screen + (inverse ? 4 : 0)];
  details->instance = instance;
  int32_t depth = htmDepth(info);
  if (!depth) return HTM_SOURCE_DEPTH;
  details->depth = depth;
  const int32_t words[5] = {0, 0, 1, 1, 0};
  std::memcpy(details->words, words, sizeof words);
  // Counted after the last check, so a refused selection leaves nothing to release.
  instance->count++;
  return HTM_OK;
}

int32_t htm4x4Release(void* instanceArg) {
  HTM_ASSERT(instanceArg != nullptr, "NULL != instance");
  Instance* instance = instanceOf(instanceArg);
  if (!instance) return HTM_NOT_MINE;
  // Stops a surplus release from taking the count below 0.
  if (instance->count == 0) return HTM_NOT_IN_USE;
  instance->count--;
  return HTM_OK;
}

int32_t htm4x4RenderInit(const void* infoArg, int32_t* needs) {
  auto* render_info = static_cast<const KxHtmRenderInfo*>(infoArg);
  HTM_ASSERT(render_info != nullptr, "NULL != render_info");
  HTM_ASSERT(needs != nullptr, "NULL != needs");
  if (render_info->src_bit_depth != 8 && render_info->src_bit_depth != 16) return HTM_SOURCE_DEPTH;
  if (render_info->dst_bit_depth != 1) return HTM_DESTINATION_DEPTH;
  needs[0] = 0;
  needs[1] = 1;
  return HTM_OK;
}

// The level of every 8-bit value: v / 16 + v / 128 (so 128 is level 9 and
// level 8 is never used).
struct LevelsOf8 {
  uint8_t level[256];
  LevelsOf8() {
    // The second term lifts the upper half by one so that the top level is reached: 127 gives 7,
    // while 255 gives 15 + 1 = 16.
    for (int32_t v = 0; v < 256; ++v) level[v] = static_cast<uint8_t>(v / 16 + v / 128);
  }
};
const LevelsOf8 levelsOf8;

// Works in steps of one 32-pixel word, so that mask, pattern and destination share the same bit
// positions.
template <bool Wide>
void renderLine(const uint8_t* source, const uint32_t* mask, uint32_t* destination, int32_t width,
                const PatternTable& table, int32_t phase) {
  for (int32_t start = 0, chunk = 0; start < width; start += 32, ++chunk) {
    int32_t n = width - start < 32 ? width - start : 32;
    uint32_t read = mask[chunk];
    // Drops the mask bits past the end of the line: with n = 8 the part kept is 0xff000000.
    uint32_t m = n < 32 ? read & ~(0xffffffffu >> n) : read;
    if (m == 0) continue;
    uint32_t bits = 0;
    for (int32_t k = 0; k < n; ++k) {
      int32_t level;
      if constexpr (Wide) {
        uint16_t v;
        // Copying the bytes reads a native-order sample without needing source to be aligned.
        std::memcpy(&v, source + 2 * (start + k), 2);
        level = v / 4096 + v / 32768;
      } else {
        level = levelsOf8.level[source[start + k]];
      }
      // start is a multiple of 32 and the pattern repeats every 4 pixels, so bit k of the pattern
      // word fits pixel start + k.
      bits |= table[level][phase] & (0x80000000u >> k);
    }
    // Pixels with a 0 in the mask keep their old value, since both read and m are 0 there.
    destination[chunk] = (destination[chunk] & ~read) | (bits & m);
  }
}

int32_t htm4x4RenderBand(void* requestArg) {
  auto* request = static_cast<KxHtmRequest*>(requestArg);
  htmAssertRequest(kSource, request);
  const KxHtmRenderInfo* info = request->render_info;
  Instance* instance = instanceOf(request->instance);
  if (!instance) {
    request->done(request, HTM_NOT_MINE);
    return 0;
  }
  if (instance->count <= 0) {
    request->done(request, HTM_NOT_IN_USE);
    return 0;
  }
  bool wide = info->src_bit_depth == 16;
  for (int32_t l = 0; l < request->num_lines; ++l) {
    int32_t phase = (request->first_line_y + l) % 4;
    const uint32_t* mask = request->msk_bitmap + static_cast<ptrdiff_t>(info->msk_linebytes) * l / 4;
    auto* destination = reinterpret_cast<uint32_t*>(request->dst_channels[0]) +
                        static_cast<ptrdiff_t>(info->dst_linebytes) * l / 4;
    const uint8_t* source = request->src_channels[0] + static_cast<ptrdiff_t>(info->src_linebytes) * l;
    if (wide)
      renderLine<true>(source, mask, destination, info->width, *instance->table, phase);
    else
      renderLine<false>(source, mask, destination, info->width, *instance->table, phase);
  }
  // Comes last, as nothing in the request is read after the callback.
  request->done(request, HTM_OK);
  return 1;
}

void htm4x4RenderEnd(const void* render_info) { HTM_ASSERT(render_info != nullptr, "NULL != render_info"); }

KxHtmApi htm4x4Api;

}  // namespace

KxHtmApi* htm4x4GetApi() {
  htm4x4Api = KxHtmApi{1,           "htm4x4",           "htm4x4 example screening module",
                    nullptr,     htm4x4Select,     htm4x4Release,
                    htm4x4RenderInit, htm4x4RenderBand, htm4x4RenderEnd};
  return &htm4x4Api;
}
