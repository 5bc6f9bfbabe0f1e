// What the filter modules share: plane ranges, block geometry, samples, and
// the slots that every module built on the base filter has in common.
#pragma once

#include <algorithm>
#include <cstdint>

#include "imgfilter.h"
#include "ripassert.h"

// The planes of a request: one, or all for KX_FLT_ALL_PLANES.
struct PlaneRange {
  int32_t first;
  int32_t end;
};

inline PlaneRange planeRange(int32_t plane, int32_t ncomps) {
  return plane == KX_FLT_ALL_PLANES ? PlaneRange{0, ncomps} : PlaneRange{plane, plane + 1};
}

// Pixels across a block of samples of `bits` bits.
inline int32_t blockPixels(KxFilter* filter, int32_t bits) {
  int32_t b = bits & kFltBitsMask;
  return b > 0 ? filter->block_bytes() * 8 / b : 0;
}

// The bytes of one line of a block `width` pixels wide.
inline int32_t blockStride(int32_t bits, int32_t width) { return ((bits & kFltBitsMask) * width + 7) / 8; }

// Blocks needed to cover `pixels` in steps of `span`.
inline int32_t blocksOver(int32_t pixels, int32_t span) { return span > 0 ? (pixels + span - 1) / span : 0; }

// A sample of a line: one byte, or two bytes high byte first.
inline uint32_t readSample(const uint8_t* line, int32_t x, bool wide) {
  return wide ? (static_cast<uint32_t>(line[2 * x]) << 8) | line[2 * x + 1] : line[x];
}

inline void writeSample(uint8_t* line, int32_t x, bool wide, uint32_t value) {
  if (wide) {
    line[2 * x] = static_cast<uint8_t>(value >> 8);
    line[2 * x + 1] = static_cast<uint8_t>(value);
  } else {
    line[x] = static_cast<uint8_t>(value);
  }
}

// The base filter's purge: for every block of the instance's grid that the
// presence test reports, the previous filter purges its copy (all planes);
// each freed block adds the output's components to the count. Then the
// previous filter's own purge adds its count.
int32_t purgePrevious(KxFilterInstance* filter_instance, int32_t* count,
                      int32_t (*present)(void* store, int32_t bx, int32_t by, int32_t plane));

// The previous filter purges one of its blocks (its result); a freed block
// adds `add` to the count.
int32_t purgeOne(KxFilterInstance* prev, int32_t bx, int32_t by, int32_t plane, int32_t* count, int32_t add);

// One module built on the base filter.
struct DerivedModule {
  const char* source;            // the module's source name in assertions
  KxFltApi* api;                 // its record
  KxFltDetails* details;         // its details; base_filter is set by flt_init
  const char* filterApiText;     // "filter->kx_flt_api == &..._api"
  const char* instanceApiText;   // "filter_instance->filter->kx_flt_api == &..._api"
  bool copiesPurge;              // flt_purge is the base's (null)
  bool checksBlocks;             // asserts the plane of a request and the store at the end
  // The module's own configure rule, applied once the base accepted.
  void (*rule)(KxFltImageData* input, KxFltImageData* output, int32_t* accept);
  // Whether an instance may be made for these sizes.
  bool (*sizes)(const KxFltImageData* input, const KxFltImageData* output);
  // The parameters of an instance made with none.
  void* (*defaultParams)();
  // Computes a block from the previous filter's blocks; `served` is the
  // base get-block's (non-zero) result.
  int32_t (*compute)(KxFilterInstance* filter_instance, int32_t bx, int32_t by, int32_t plane,
                     KxImageBlock* im_block, int32_t served);
};

// The slots that every derived module has, for the module M.
template <const DerivedModule& M>
struct DerivedSlots {
  static KxFilter* base() { return M.details->base_filter; }

  static void assertFilter(KxFilter* filter) {
    RIP_ASSERT(M.source, filter != nullptr, "filter != NULL");
    RIP_ASSERT(M.source, filter->kx_flt_api == M.api, M.filterApiText);
  }

  static void assertInstance(KxFilterInstance* filter_instance) {
    RIP_ASSERT(M.source, filter_instance != nullptr, "filter_instance != NULL");
    RIP_ASSERT(M.source, filter_instance->filter != nullptr, "filter_instance->filter != NULL");
    RIP_ASSERT(M.source, filter_instance->filter->kx_flt_api == M.api, M.instanceApiText);
  }

  static int32_t details(KxFltDetails* details) {
    RIP_ASSERT(M.source, details != nullptr, "details != NULL");
    *details = *M.details;
    return 0;
  }

  static int32_t init(KxFilter* filter) {
    assertFilter(filter);
    int32_t result = filter->find_filter("flt_filterbase", &M.details->base_filter);
    if (result == 0 && M.details->base_filter) {
      const KxFltApi* from = M.details->base_filter->kx_flt_api;
      M.api->flt_release_block = from->flt_release_block;
      M.api->flt_purge_block = from->flt_purge_block;
      M.api->flt_spare = from->flt_spare;
      if (M.copiesPurge) M.api->flt_purge = from->flt_purge;
    }
    return result;
  }

  // The base's finish asserts its own record, so it is handed the base
  // record (as configure and instance-new are).
  static int32_t finish(KxFilter* filter) {
    assertFilter(filter);
    return base()->finish(base());
  }

  static int32_t configure(KxFilter* filter, KxFltImageData* input_data, KxFltImageData* output_data,
                           int32_t* accept) {
    assertFilter(filter);
    RIP_ASSERT(M.source, input_data != nullptr, "input_data != NULL");
    RIP_ASSERT(M.source, output_data != nullptr, "output_data != NULL");
    *accept = 1;
    int32_t result = base()->configure(base(), input_data, output_data, accept);
    if (result == 0 && *accept && M.rule) M.rule(input_data, output_data, accept);
    return result;
  }

  static int32_t instanceNew(KxFilter* filter, KxFltImageData* input, KxFltImageData* output,
                             KxFilterInstance** filter_instance, void* params) {
    assertFilter(filter);
    if (M.sizes && input && output && !M.sizes(input, output)) return 1;
    if (!params && M.defaultParams) params = M.defaultParams();
    int32_t result = base()->instance_new(base(), input, output, filter_instance, params);
    if (result == 0) {
      (*filter_instance)->tag = filter->tag;
      (*filter_instance)->extra = filter->extra;
      (*filter_instance)->filter = filter;
    }
    return result;
  }

  static int32_t instanceDelete(KxFilterInstance* filter_instance) {
    assertInstance(filter_instance);
    KxFilter* filter = filter_instance->filter;
    int32_t result = base()->instance_delete(filter_instance);
    filter->free(filter->memory_context, filter_instance);
    return result;
  }

  static int32_t instanceEnd(KxFilterInstance* filter_instance) {
    assertInstance(filter_instance);
    if (M.checksBlocks) RIP_ASSERT(M.source, filter_instance->im_store != nullptr, "filter_instance->im_store != NULL");
    return base()->instance_end(filter_instance);
  }

  static int32_t getBlock(KxFilterInstance* filter_instance, int32_t bx, int32_t by, int32_t plane,
                          KxImageBlock* im_block) {
    assertInstance(filter_instance);
    if (M.checksBlocks)
      RIP_ASSERT(M.source,
                 plane == KX_FLT_ALL_PLANES ||
                     (plane >= 0 && plane < static_cast<int>(filter_instance->output_image_ncomps)),
                 "(plane == KX_FLT_ALL_PLANES ) || (( plane >= 0) && ( plane < "
                 "(int)filter_instance->output_image_ncomps))");
    int32_t served = base()->get_block(filter_instance, bx, by, plane, im_block);
    if (served == 0) return 0;
    RIP_ASSERT(M.source, filter_instance->prev != nullptr, "filter_instance->prev != NULL");
    return M.compute(filter_instance, bx, by, plane, im_block, served);
  }

  static void spare() {}
};

// A module's record: its own slots; release-block, purge-block and spare
// (and purge, when `purge` is null) are copied from the base by flt_init.
template <const DerivedModule& M>
constexpr KxFltApi derivedApi(const char* name, const char* displayName,
                              int32_t (*purge)(KxFilterInstance*, int32_t*)) {
  using S = DerivedSlots<M>;
  return KxFltApi{1,          name,           displayName,       nullptr,     nullptr,  S::details,
                  S::init,    S::finish,      S::configure,      S::instanceNew, S::instanceDelete,
                  S::getBlock, nullptr,       nullptr,           purge,       S::instanceEnd, nullptr};
}

// The details of a derived module: words 2 and 3 are its own.
inline KxFltDetails derivedDetails(int32_t word2, int32_t word3) {
  return KxFltDetails{"flt_filterbase",
                      nullptr,
                      {word2, word3, 16384, 16384, 16384, 16384, 2, 16384, 8, 8192, 8192, 0, 0}};
}

// The blocks a computation fetched from the previous filter, as a table of
// columns × rows; each is released again by `release`.
struct FetchedBlocks {
  KxFilterInstance* prev = nullptr;
  int32_t plane = 0;
  int32_t column0 = 0, row0 = 0, columns = 0, rows = 0;
  KxImageBlock* blocks = nullptr;  // columns × rows records, zeroed
  bool* fetched = nullptr;

  KxImageBlock* at(int32_t column, int32_t row) const {
    int32_t c = column - column0, r = row - row0;
    if (c < 0 || r < 0 || c >= columns || r >= rows || !fetched[r * columns + c]) return nullptr;
    return &blocks[r * columns + c];
  }
};

// Allocates the table for columns c0..c1 and rows r0..r1 with the filter's
// alloc; false when it cannot be had.
bool fetchedAllocate(FetchedBlocks& table, KxFilterInstance* filter_instance, int32_t plane, int32_t c0, int32_t c1,
                     int32_t r0, int32_t r1);
// Fetches one block of the table from the previous filter: its result.
int32_t fetchedGet(FetchedBlocks& table, int32_t column, int32_t row);
// Releases every fetched block (keep 0) and frees the table.
void fetchedRelease(FetchedBlocks& table, KxFilterInstance* filter_instance);
