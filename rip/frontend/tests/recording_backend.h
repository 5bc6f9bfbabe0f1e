// A printer back end for tests: records every call of its four entry points
// (exported by ordinal like the real one) and writes a little printer data
// per call through the write callback. Calls can be made to fail.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "render/qvrender.h"

#define RECORDING_EXPORT __attribute__((visibility("default")))

namespace recording {

struct Call {
  int ordinal = 0;
  int32_t handle = 0;
  std::string devmode;               // ordinal 3
  RasterDesc desc{};                 // ordinal 3
  std::string colorants;             // ordinal 3: the names, comma-separated
  std::string band;                  // ordinal 3: bytesPerBand bytes
  BackendJobSettings settings{};     // ordinal 1
};

struct Failures {
  bool openJob = false, newPage = false, closeJob = false;
  int writeBand = 0;                 // fail the nth band of a job (1-based), 0 none
};

RECORDING_EXPORT std::vector<Call>& calls();
RECORDING_EXPORT Failures& failures();
// The ordinals in call order, as text ("1 3 3 2 3 4").
RECORDING_EXPORT std::string ordinals();

}  // namespace recording
