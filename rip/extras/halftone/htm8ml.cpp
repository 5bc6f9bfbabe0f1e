// "htm8ml": screens 8- or 16-bit grey bands to 1 or 8 bits with a
// threshold matrix and a level table that gives, for every input value and
// threshold, one of 2 to 255 output levels. Instances and level tables live
// in two process-wide lists with reference counts; a table is built once per
// number of levels and shared.
#include <cstring>

#include "htmcommon.h"
#include "ripassert.h"

namespace {

// Screens grey bands by looking up each pixel's value and its matrix threshold in a prebuilt
// table. Selection validates the keys, then finds or creates an instance, which in turn holds a
// reference to a level table that other instances may share. The band slot accepts instances found
// in the list, picks one of sixteen renderLine variants and runs it line by line. Both lists and
// the API record are file-wide state, and the core's memory interface has to be in that record
// before the first selection. Releasing the last reference unlinks and frees the instance, and its
// table too if nobody else uses it.
const char kSource[] = "htm8ml";
#define ML_ASSERT(condition, text) RIP_ASSERT(kSource, condition, text)

KxHtmApi htmApi;

// ---- Memory (the core's interface, stored in the record at registration) ----

void assertMemory() {
  // Checked in order, so that each pointer is known to be set before the next test reads through
  // it.
  ML_ASSERT(htmApi.memory_api != nullptr, "NULL != htmApi.memory_api");
  ML_ASSERT(htmApi.memory_api->instance_data != nullptr, "NULL != htmApi.memory_api->instance_data");
  ML_ASSERT(htmApi.memory_api->alloc != nullptr, "NULL != htmApi.memory_api->alloc");
  ML_ASSERT(htmApi.memory_api->free != nullptr, "NULL != htmApi.memory_api->free");
}

// May return null; the callers turn that into HTM_NO_MEMORY.
void* mlAlloc(size_t size) {
  assertMemory();
  return htmApi.memory_api->alloc(htmApi.memory_api->instance_data, size);
}

void mlFree(void* block) {
  assertMemory();
  htmApi.memory_api->free(htmApi.memory_api->instance_data, block);
}

// ---- Level tables -----------------------------------------------------------------

struct Ml8Solution {
  // The search key: the list holds at most one table for each number of levels.
  int32_t levels;
  uint8_t table[256][256];  // [input value][threshold]
  // Number of instances that point to this table, not the number of selections.
  int32_t count;
  Ml8Solution* next;
  Ml8Solution* previous;
};

// Levels, iscreen and inverse together identify an instance; equal selections share one and raise
// its count.
struct Ml8Instance {
  int32_t levels;
  int32_t iscreen;
  bool inverse;
  const uint8_t* matrix;
  int32_t size;
  // Holds one reference, given back when the instance is freed.
  Ml8Solution* soln;
  int32_t count;
  Ml8Instance* next;
  Ml8Instance* previous;
};

Ml8Solution* solutions = nullptr;
Ml8Instance* instanceList = nullptr;

template <typename T>
void linkHead(T*& head, T* item) {
  item->previous = nullptr;
  item->next = head;
  if (head) head->previous = item;
  head = item;
}

// An item without a predecessor is the head, so the head itself has to move on. The item's own
// links stay as they were.
template <typename T>
void unlink(T*& head, T* item) {
  if (item->previous)
    item->previous->next = item->next;
  else
    head = item->next;
  if (item->next) item->next->previous = item->previous;
}

// Fills a level table of `levels` levels, all arithmetic in doubles cut
// toward zero. Row 0 is all the first level and row 255 all 255, as every
// table holds them (the steps alone leave threshold 0 of row 255 one level
// low for some odd counts above 171 and for 254 and 255).
int32_t htm8mlBuildSolution(Ml8Solution* soln, int32_t levels) {
  ML_ASSERT(soln != nullptr, "NULL != soln");
  ML_ASSERT(levels < 256, "levels < 256");
  // Output values spread evenly over 0..255: for 3 levels the step is 127.5, giving 0, 128 and
  // 255. At least 2 levels are needed, because the step divides by levels - 1.
  int32_t A[257];
  double acc = 0.0;
  for (int32_t k = 0; k < levels; ++k) {
    A[k] = static_cast<int32_t>(acc + 0.5);
    acc += 255.0 / (levels - 1);
  }
  // One entry past the last level, read as A[k + 1] when levels is 2 and k has reached 1.
  A[levels] = 255;
  // Up to this input value a row mixes just the first two levels; after it, up to three
  // neighbouring ones.
  int32_t half = A[1] / 2;
  // s is how far the boundaries fall per input value; p1 and p2 are the lower and upper threshold
  // boundaries, and W is the distance between them.
  double s = (levels - 1) * 255.0 / 256.0, p2 = 256.0 + s, p1 = 0.0, W = 0.0;
  int32_t k = 0;
  bool first = true;
  for (int32_t v = 0; v < 256; ++v) {
    double c = 256 - v;
    p2 -= s;
    if (v > half) {
      p1 = p2 - W;
      if (p1 < 0) {
        // The lower boundary has run out, so level k - 1 is no longer used and the window moves up
        // one level.
        k += 1;
        if (k == levels - 1) {
          // There is no level above the top one, so k stays at the last pair and only the upper
          // boundary goes on falling.
          k -= 1;
          p1 = 0;
          if (first) {
            first = false;
            double P = p2 + s;
            // P is the previous row's boundary and c the number of rows left, this one included.
            // Since s is taken off twice per row, each row falls by P / c and the boundary arrives
            // at about 0 in row 255.
            s = P / c / 2;
            p2 = P - 2 * s;
          } else {
            p2 -= s;
          }
        } else {
          // The upper boundary becomes the lower one, and a new upper one enters at the top,
          // carrying over the overshoot in old; the width turns into its complement to 256.
          double old = p1;
          p1 = p2;
          p2 = 255 + old;
          W = 256 - W;
        }
      }
    }
    // Thresholds below lo get level k - 1, those from lo to hi - 1 level k, and the rest level k +
    // 1. With 3 levels, input 64 has p2 = 128.5, so thresholds 0..127 give 0 and 128..255 give
    // 128, a mean of 64.
    auto lo = static_cast<int32_t>(p1), hi = static_cast<int32_t>(p2);
    uint8_t* row = soln->table[v];
    int32_t t = 0;
    if (lo > 0)
      for (; t < lo && t < 256; ++t) row[t] = static_cast<uint8_t>(A[k - 1]);
    for (; t < hi && t < 256; ++t) row[t] = static_cast<uint8_t>(A[k]);
    for (; t < 256; ++t) row[t] = static_cast<uint8_t>(A[k + 1]);
    if (v == half) {
      // Start of the three-level part: the share that level 1 has reached becomes the window's
      // width, and with two boundaries moving each falls half as fast.
      W = 256 - hi;
      s = s / 2;
      k += 1;
      p2 = 256;
      // With 2 levels, level 1 is already the top, so the slope is set from the rows that remain.
      if (k == levels - 1 && first) {
        ML_ASSERT(levels == 2, "levels == 2");
        first = false;
        s = (256 / c) / 2;
        p2 = 256 - s;
      }
    }
  }
  std::memset(soln->table[0], A[0], 256);
  std::memset(soln->table[255], 255, 256);
  soln->levels = levels;
  return 1;
}

int32_t htm8mlGetSolution(int32_t levels, Ml8Solution** ppSoln) {
  ML_ASSERT(ppSoln != nullptr, "NULL != ppSoln");
  for (Ml8Solution* s = solutions; s; s = s->next)
    if (s->levels == levels) {
      // Each new instance takes its own reference.
      s->count++;
      *ppSoln = s;
      return HTM_OK;
    }
  auto* soln = static_cast<Ml8Solution*>(mlAlloc(sizeof(Ml8Solution)));
  if (!soln) return HTM_NO_MEMORY;
  if (!htm8mlBuildSolution(soln, levels)) {
    mlFree(soln);
    return HTM_NO_TABLE;
  }
  soln->count = 1;
  // Linked only once it is filled, so a failure leaves the list untouched.
  linkHead(solutions, soln);
  *ppSoln = soln;
  return HTM_OK;
}

void htm8mlReleaseSolution(Ml8Solution* soln) {
  ML_ASSERT(soln != nullptr, "NULL != soln");
  if (--soln->count > 0) return;
  // Unlinking reads the item's links, so it has to precede the free.
  unlink(solutions, soln);
  mlFree(soln);
}

// ---- Instances ----------------------------------------------------------------------

bool listed(const void* instance) {
  // Compares addresses only, so a pointer to an instance already freed is never read through.
  for (Ml8Instance* i = instanceList; i; i = i->next)
    if (i == instance) return true;
  return false;
}

int32_t htm8mlNewInstance(int32_t levels, bool inverse, const KxHtmSelectInfo* info, KxHtmDetails* details,
                          int32_t iscreen) {
  ML_ASSERT(details != nullptr, "NULL != details");
  ML_ASSERT(levels > 1 && levels <= 256, "(levels > 1)&&( levels <= 256)");
  ML_ASSERT(iscreen >= 0 && iscreen < 4, "(iscreen >= 0)&&(iscreen < 4)");
  // Tested before any count is raised or memory taken, so this refusal needs no clean-up.
  int32_t depth = htmDepth(info);
  if (!depth) return HTM_SOURCE_DEPTH;
  details->depth = depth;
  const int32_t words[4] = {0, 0, 1, 1};
  // Copies four words; the fifth in details keeps what the caller had there.
  std::memcpy(details->words, words, sizeof words);
  for (Ml8Instance* i = instanceList; i; i = i->next)
    if (i->levels == levels && i->iscreen == iscreen && i->inverse == inverse) {
      i->count++;
      details->instance = i;
      return HTM_OK;
    }
  auto* inst = static_cast<Ml8Instance*>(mlAlloc(sizeof(Ml8Instance)));
  if (!inst) return HTM_NO_MEMORY;
  inst->levels = levels;
  inst->iscreen = iscreen;
  inst->inverse = inverse;
  // The matrix is shared static storage that the instance does not own; the call also fills in
  // size.
  inst->matrix = htm8mlMatrix(iscreen, &inst->size);
  int32_t result = htm8mlGetSolution(levels, &inst->soln);
  if (result != HTM_OK) {
    // The instance is not in the list yet, so freeing it is all the undoing needed.
    mlFree(inst);
    return result;
  }
  inst->count = 1;
  linkHead(instanceList, inst);
  details->instance = inst;
  return HTM_OK;
}

int32_t htm8mlReleaseInstance(void* instance) {
  if (!listed(instance)) return HTM_NOT_MINE;
  auto* inst = static_cast<Ml8Instance*>(instance);
  if (--inst->count > 0) return HTM_OK;
  // Has to come before the instance is freed, as the table pointer is read from it.
  htm8mlReleaseSolution(inst->soln);
  unlink(instanceList, inst);
  mlFree(inst);
  return HTM_OK;
}

// ---- The module's slots -----------------------------------------------------------------

int32_t htm8mlSelect(const void* infoArg, const void* dictArg, void* detailsArg, void* qualArg) {
  auto* info = static_cast<const KxHtmSelectInfo*>(infoArg);
  auto* halftonedict = static_cast<const KxParam*>(dictArg);
  auto* details = static_cast<KxHtmDetails*>(detailsArg);
  auto* errorQual = static_cast<KxHtmErrorQual*>(qualArg);
  ML_ASSERT(info != nullptr, "NULL != info");
  ML_ASSERT(halftonedict != nullptr, "NULL != halftonedict");
  ML_ASSERT(details != nullptr, "NULL != details");
  ML_ASSERT(errorQual != nullptr, "NULL != errorQual");
  int32_t levels = 0, screen = 0;
  bool inverse = false;
  int32_t result = htmCheckDictionary(halftonedict, errorQual);
  // The keys are checked in a fixed order and the first failure wins: if Levels and Screen are
  // both missing, the error names Levels.
  if (result == HTM_OK) result = htmIntegerKey(kSource, halftonedict, "Levels", 2, 255, &levels, errorQual);
  if (result == HTM_OK) result = htmIntegerKey(kSource, halftonedict, "Screen", 0, 3, &screen, errorQual);
  if (result == HTM_OK) result = htmInverseKey(kSource, halftonedict, &inverse, errorQual);
  if (result != HTM_OK) return result;
  return htm8mlNewInstance(levels, inverse, info, details, screen);
}

int32_t htm8mlRelease(void* instance) { return htm8mlReleaseInstance(instance); }

bool ml8SupportedDestinationBitDepth(int32_t depth) { return depth == 1 || depth == 8; }

int32_t htm8mlRenderInit(const void* infoArg, int32_t* needs) {
  auto* render_info = static_cast<const KxHtmRenderInfo*>(infoArg);
  ML_ASSERT(render_info != nullptr, "NULL != render_info");
  ML_ASSERT(needs != nullptr, "NULL != needs");
  if (render_info->src_bit_depth != 8 && render_info->src_bit_depth != 16) return HTM_SOURCE_DEPTH;
  if (!ml8SupportedDestinationBitDepth(render_info->dst_bit_depth)) return HTM_DESTINATION_DEPTH;
  needs[0] = 0;
  needs[1] = 1;
  return HTM_OK;
}

void htm8mlRenderEnd(const void* render_info) { ML_ASSERT(render_info != nullptr, "NULL != render_info"); }

// One line of a band in one variant. A step takes up to eight pixels and
// never crosses a mask word or the end of the matrix row.
template <bool Wide, bool OneBit, bool Inverse, bool Masked>
void renderLine(const uint8_t* source, const uint32_t* mask, uint8_t* destination, int32_t width,
                const uint8_t* matrixRow, int32_t size, const uint8_t (*table)[256]) {
  // Matrix column for pixel x, that is x modulo size; every line starts at column 0.
  int32_t column = 0;
  for (int32_t x = 0; x < width;) {
    int32_t n = 8;
    // With size 68, the step at x = 64 takes 4 pixels to the matrix edge, and the one at x = 92
    // takes 4 to the end of the mask word.
    if (32 - (x & 31) < n) n = 32 - (x & 31);
    if (size - column < n) n = size - column;
    if (width - x < n) n = width - x;
    uint32_t word = Masked ? mask[x >> 5] : 0xffffffffu;
    uint32_t bits = 0, written = 0;
    for (int32_t i = 0; i < n; ++i) {
      int32_t px = x + i;
      uint32_t v;
      if constexpr (Wide) {
        uint16_t sample;
        std::memcpy(&sample, source + 2 * px, 2);
        // The table has 256 rows, so a 16-bit sample is cut to its high byte: 0x80FF becomes 128.
        v = sample >> 8;
      } else {
        v = source[px];
      }
      uint32_t t = matrixRow[column + i];
      // Mirrors the threshold, so that 200 acts as 55.
      if constexpr (Inverse) t = 255 - t;
      uint8_t value = table[v][t];
      uint32_t at = 0x80000000u >> (px & 31);
      if constexpr (OneBit) {
        written |= at;
        // The top bit decides: an output of 128 or more sets the pixel.
        if (value & 0x80) bits |= at;
      } else if (!Masked || (word & at)) {
        destination[px] = value;
      }
    }
    if constexpr (OneBit) {
      // The step lies within one 32-pixel word, so a single read and write is enough.
      uint32_t* d = reinterpret_cast<uint32_t*>(destination) + (x >> 5);
      uint32_t take = Masked ? written & word : written;
      *d = (*d & ~take) | (bits & take);
    }
    x += n;
    column += n;
    if (column == size) column = 0;
  }
}

using LineFn = void (*)(const uint8_t*, const uint32_t*, uint8_t*, int32_t, const uint8_t*, int32_t,
                        const uint8_t (*)[256]);

// The choices become template arguments, so the pixel loop does not test them at run time.
template <bool Wide, bool OneBit>
LineFn variantOf(bool inverse, bool masked) {
  if (inverse) return masked ? renderLine<Wide, OneBit, true, true> : renderLine<Wide, OneBit, true, false>;
  return masked ? renderLine<Wide, OneBit, false, true> : renderLine<Wide, OneBit, false, false>;
}

LineFn variant(bool wide, bool oneBit, bool inverse, bool masked) {
  if (wide) return oneBit ? variantOf<true, true>(inverse, masked) : variantOf<true, false>(inverse, masked);
  return oneBit ? variantOf<false, true>(inverse, masked) : variantOf<false, false>(inverse, masked);
}

int32_t htm8mlRenderBand(void* requestArg) {
  auto* request = static_cast<KxHtmRequest*>(requestArg);
  ML_ASSERT(request != nullptr, "NULL != request");
  htmAssertRequest(kSource, request);
  const KxHtmRenderInfo* info = request->render_info;
  ML_ASSERT(info->src_bit_depth == 8 || info->src_bit_depth == 16,
            "(8 == request->render_info->src_bit_depth) ||(16 == request->render_info->src_bit_depth)");
  ML_ASSERT(ml8SupportedDestinationBitDepth(info->dst_bit_depth),
            "ml8SupportedDestinationBitDepth( request->render_info->dst_bit_depth)");
  // An instance leaves the list with its last release, so this also refuses one that was selected
  // earlier and is gone.
  if (!listed(request->instance)) {
    request->done(request, HTM_NOT_MINE);
    return 0;
  }
  auto* inst = static_cast<Ml8Instance*>(request->instance);
  bool oneBit = info->dst_bit_depth == 1;
  LineFn line = variant(info->src_bit_depth == 16, oneBit, inst->inverse, request->msk_mode != kHtmMaskIgnored);
  int32_t row = request->first_line_y % inst->size;
  for (int32_t l = 0; l < request->num_lines; ++l) {
    const uint8_t* source = request->src_channels[0] + static_cast<ptrdiff_t>(info->src_linebytes) * l;
    const uint32_t* mask = request->msk_bitmap + static_cast<ptrdiff_t>(info->msk_linebytes) * l / 4;
    ptrdiff_t offset = static_cast<ptrdiff_t>(info->dst_linebytes) * l;
    // A 1-bit line is written as 32-bit words and starts on one: offset 6 becomes 4. An 8-bit line
    // starts at its exact byte.
    if (oneBit) offset &= ~static_cast<ptrdiff_t>(3);
    line(source, mask, request->dst_channels[0] + offset, info->width,
         inst->matrix + static_cast<ptrdiff_t>(row) * inst->size, inst->size, inst->soln->table);
    if (++row == inst->size) row = 0;
  }
  request->done(request, HTM_OK);
  return 1;
}

}  // namespace

// Replaces the whole record on each call, so the memory interface has to be stored in it after
// this call and before a selection allocates.
KxHtmApi* htm8mlGetApi() {
  htmApi = KxHtmApi{1,           "htm8ml",           "htm8ml example screening module",
                    nullptr,     htm8mlSelect,     htm8mlRelease,
                    htm8mlRenderInit, htm8mlRenderBand, htm8mlRenderEnd};
  return &htmApi;
}
