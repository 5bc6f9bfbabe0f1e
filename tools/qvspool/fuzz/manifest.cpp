// Fuzz target: the package manifest parser.
#include <cstddef>
#include <cstdint>
#include <string>

#include "manifest.h"

// Hands each input to ParseManifest as raw bytes; the result is ignored, so refused input also
// returns 0.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qvspool::Manifest m;
  std::string error;
  qvspool::ParseManifest(std::string(reinterpret_cast<const char*>(data), size), &m, &error);
  return 0;
}
