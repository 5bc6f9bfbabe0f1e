// "flt_null": passes every block of the previous filter through unchanged.
#include "fltcommon.h"

// Fetches the block of the same position from the previous instance, has the core copy it into
// this instance's block, and hands the fetched one back.
extern KxFltApi null_api;

namespace {

KxFltDetails null_details = derivedDetails(0, 99);

int32_t nullCompute(KxFilterInstance* filter_instance, int32_t bx, int32_t by, int32_t plane, KxImageBlock* im_block,
                    int32_t) {
  KxFilterInstance* prev = filter_instance->prev;
  KxImageBlock temporary{};
  // A failed fetch returns at once, as there is nothing to copy or hand back.
  int32_t result = prev->filter->get_block(prev, bx, by, plane, &temporary);
  if (result != 0) return result;
  result = filter_instance->filter->copy_block(bx, by, plane, prev, filter_instance, &temporary, im_block);
  // The source block goes back even when the copy failed, or its keep count would stay raised. The
  // copy's error takes precedence over the release's.
  int32_t released = prev->filter->release_block(prev, 0, bx, by, plane, &temporary);
  return result != 0 ? result : released;
}

constexpr DerivedModule kNull = {"null",
                                 &null_api,
                                 &null_details,
                                 "filter->kx_flt_api == &null_api",
                                 "filter_instance->filter->kx_flt_api == &null_api",
                                 true,
                                 false,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullCompute};

}  // namespace

// With no purge function passed, the module keeps the base filter's.
KxFltApi null_api = derivedApi<kNull>("flt_null", "Null", nullptr);

KxFltApi* nullGetApi() { return &null_api; }
