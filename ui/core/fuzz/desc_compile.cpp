// Fuzz target: the description compiler over any text, then the image check
// and every query over what it produced.
#include <cstddef>
#include <cstdint>

#include "description/desc_compile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  DESCPARSER* parser = BuildDeviceDescriptionFromText(u"C:\\drv\\FUZZ.PPD", data, size);
  if (!parser) return 0;
  DEVICEDESC* image = PackDescriptionImage(parser);
  if (!image) return 0;
  if (!DescFixupImage(image, image->imageSize)) __builtin_trap();  // a compiled image always holds together
  DescExerciseQueries(image);
  DescFreeImage(image);
  return 0;
}
