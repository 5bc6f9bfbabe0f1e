// Fuzz target: the cache loader over any bytes; an image it accepts must
// answer every query without leaving itself.
#include <cstddef>
#include <cstdint>

#include "description/desc_compile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  DEVICEDESC* image = DescImageFromCache(data, size);
  if (!image) return 0;
  DescExerciseQueries(image);
  DescFreeImage(image);
  return 0;
}
