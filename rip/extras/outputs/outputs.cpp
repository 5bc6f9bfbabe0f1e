// The alternative outputs behind the raster callback's hooks: a page whose
// buffer type is "TIFF" becomes a TIFF host file named by its raster file
// name. Every other type goes to the back end.
#include <cstring>

#include "rasterout.h"
#include "tiffwriter.h"

namespace {

int32_t tiffOpenPage(RasterDesc* desc, const char* fileName, void** output) {
  TiffHandle* handle = nullptr;
  int32_t result = tiffOpen(fileName, desc, &handle);
  *output = handle;
  return result;
}

int32_t tiffWriteBand(void* output, uint8_t* band, int32_t lines, int32_t bytesPerLine, int32_t, int32_t) {
  return tiffWriteStrip(lines, bytesPerLine, static_cast<TiffHandle*>(output), band);
}

int32_t tiffClosePage(void** output, int32_t error) {
  auto* handle = static_cast<TiffHandle*>(*output);
  int32_t result = tiffClose(&handle, error);
  *output = nullptr;
  return result;
}

int32_t nothingToEnd(void** output) {
  *output = nullptr;
  return 0;
}

const RasterOutputHooks kTiffFiles = {tiffOpenPage, tiffWriteBand, tiffClosePage, nothingToEnd};

}  // namespace

bool rasterOutputFor(const char* type, RasterOutputHooks* hooks) {
  if (!type || !hooks) return false;
  if (std::strcmp(type, "TIFF") == 0) {
    *hooks = kTiffFiles;
    return true;
  }
  return false;
}
