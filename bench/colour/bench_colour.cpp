// bench_colour: converts a band of 4960 × 64 varied sRGB pixels (an A4 line
// width at 600 dpi) to CMYK with the kit's sRGB and default CMYK profiles
// through cmm_invoke_transform of the lcms2 colour module. The floor is one
// lcms2 transform of the same profiles, intent and flags over the same
// colours as 16-bit samples, in one cmsDoTransform call. CPU time, the best
// of five rounds of each side.
#include <lcms2.h>
#include <time.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cmm.h"
#include "mem.h"

namespace {

constexpr uint32_t kColours = 4960 * 64;
constexpr int kRounds = 5;

std::string profile(const char* name) {
  std::ifstream in(std::string(QV_KIT_PROFILE_DIR) + "/" + name, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

double cpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

template <typename F>
double best(F&& round) {
  double fastest = 1e30;
  for (int i = 0; i < kRounds; ++i) {
    double start = cpuSeconds();
    round();
    double spent = cpuSeconds() - start;
    if (spent < fastest) fastest = spent;
  }
  return fastest;
}

}  // namespace

int main() {
  memInit(64u << 20);
  if (!registerCMMs()) {
    std::fprintf(stderr, "bench_colour: the colour modules cannot be registered\n");
    return 1;
  }
  std::string source = profile("iccprofiles/sRGB_IEC61966-2-1_withBPC.icc");
  std::string destination = profile("iccreg/ISOcoated.icc");
  if (source.empty() || destination.empty()) {
    std::fprintf(stderr, "bench_colour: the kit's profiles are missing under %s\n", QV_KIT_PROFILE_DIR);
    return 1;
  }
  // Varied 8-bit colours, as the core hands a rendered band over.
  std::vector<float> rgb(static_cast<size_t>(kColours) * 3);
  uint32_t seed = 12345;
  for (float& v : rgb) {
    seed = seed * 1103515245u + 12345u;
    v = static_cast<float>(seed >> 24) / 255.0f;
  }
  std::vector<float> cmyk(static_cast<size_t>(kColours) * 4);

  KxCmmApi& m = cmm_littlecms_api;
  void* chain[2] = {m.cmm_open_profile_mem(source.data(), static_cast<uint32_t>(source.size())),
                    m.cmm_open_profile_mem(destination.data(), static_cast<uint32_t>(destination.size()))};
  int32_t intents[2] = {0, 0}, blackPoints[2] = {0, 0}, in = 0, out = 0;
  void* t = chain[0] && chain[1] ? m.cmm_open_transform(chain, 2, intents, blackPoints, &in, &out) : nullptr;
  if (!t || in != 3 || out != 4) {
    std::fprintf(stderr, "bench_colour: no RGB to CMYK transform\n");
    return 1;
  }
  double module = best([&] { m.cmm_invoke_transform(t, rgb.data(), cmyk.data(), kColours); });

  cmsHPROFILE ends[2] = {cmsOpenProfileFromMem(source.data(), static_cast<cmsUInt32Number>(source.size())),
                         cmsOpenProfileFromMem(destination.data(), static_cast<cmsUInt32Number>(destination.size()))};
  cmsHTRANSFORM floor = cmsCreateMultiprofileTransform(ends, 2, TYPE_RGB_16, TYPE_CMYK_16, INTENT_PERCEPTUAL,
                                                       cmsFLAGS_NOOPTIMIZE);
  std::vector<cmsUInt16Number> samples(rgb.size()), inks(cmyk.size());
  for (size_t i = 0; i < rgb.size(); ++i) samples[i] = static_cast<cmsUInt16Number>(rgb[i] * 65535.0f);
  double lcms = best([&] { cmsDoTransform(floor, samples.data(), inks.data(), kColours); });

  // Both sides give the same inks.
  size_t differ = 0;
  for (size_t i = 0; i < cmyk.size(); ++i)
    if (cmyk[i] != static_cast<float>(inks[i]) / 65535.0f) ++differ;

  std::printf("band: %u colours (4960 x 64), sRGB to CMYK, perceptual, no precalculation\n", kColours);
  std::printf("colour module: %.0f colours/s (%.4f s CPU)\n", kColours / module, module);
  std::printf("lcms2 floor: %.0f colours/s (%.4f s CPU)\n", kColours / lcms, lcms);
  std::printf("differing samples: %zu\n", differ);
  std::printf("ratio colour-module/lcms2-floor: %.3f\n", module / lcms);

  cmsDeleteTransform(floor);
  cmsCloseProfile(ends[0]);
  cmsCloseProfile(ends[1]);
  m.cmm_close_transform(t);
  m.cmm_close_profile(chain[0]);
  m.cmm_close_profile(chain[1]);
  return 0;
}
