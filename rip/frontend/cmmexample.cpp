// The custom colour space example module: three colour spaces of three
// channels (invert, brighten, identity), chained in the order the core gives.
#include <algorithm>

#include "cmm.h"

namespace {

// Turns built-in colour spaces into profiles and runs packed float colours through chains of them.
// A space is opened by its index, which gives a small profile record; opening a transform copies a
// list of such records, and invoking it applies them in list order to each colour. Profiles and
// transforms are allocated from the module's memory and must go back through their close
// functions.
const CmmCustomColorSpace kSpaces[] = {
    {"InvertColors", 3, 3},
    {"BrightenColors", 3, 3},
    {"IdentityMap", 3, 3},
};

// Owns its array of profile copies, so the caller may close the original profiles while the
// transform is still in use.
struct CmmExampleTransform {
  CmmExampleProfile* profiles;
  int32_t count;
};

void* allocate(size_t size) { return cmmAlloc(cmm_ccs_example_api, size); }
void release(void* block) { cmmFree(cmm_ccs_example_api, block); }

// Clears the whole capability array before setting its entries, so the caller must supply
// kCmmCapabilityWords elements.
int32_t exampleInit(int32_t* caps) {
  if (!caps) return 0;
  std::fill(caps, caps + kCmmCapabilityWords, 0);
  caps[10] = 3;
  caps[11] = 3;
  caps[13] = 1;
  return 1;
}

void* noProfile(const void*, uint32_t) { return nullptr; }
void* noStream(void*, void*) { return nullptr; }

int32_t closeProfile(void* profile) {
  if (!profile) return 0;
  release(profile);
  return 1;
}

const void* spaceInfo(int32_t index) { return index >= 0 && index < 3 ? &kSpaces[index] : nullptr; }

// The index is stored as the profile's function, so the rows of kSpaces must keep the order of the
// CMM_EXAMPLE_* values.
void* openSpace(int32_t index) {
  if (index < 0 || index >= 3) return nullptr;
  auto* p = static_cast<CmmExampleProfile*>(allocate(sizeof(CmmExampleProfile)));
  if (!p) return nullptr;
  *p = {index, kSpaces[index].input_channels, kSpaces[index].output_channels};
  return p;
}

void* openTransform(void** profiles, int32_t count, int32_t*, const int32_t*, int32_t* inputs, int32_t* outputs) {
  if (!profiles || count <= 0 || !inputs || !outputs) return nullptr;
  for (int32_t i = 0; i < count; ++i)
    if (!profiles[i]) return nullptr;
  auto* t = static_cast<CmmExampleTransform*>(allocate(sizeof(CmmExampleTransform)));
  if (!t) return nullptr;
  t->profiles = static_cast<CmmExampleProfile*>(allocate(sizeof(CmmExampleProfile) * static_cast<size_t>(count)));
  if (!t->profiles) {
    // Gives back the half-built transform, so a failed open leaves nothing allocated.
    release(t);
    return nullptr;
  }
  for (int32_t i = 0; i < count; ++i) t->profiles[i] = *static_cast<const CmmExampleProfile*>(profiles[i]);
  t->count = count;
  *inputs = t->profiles[0].input_channels;
  *outputs = t->profiles[count - 1].output_channels;
  return t;
}

int32_t closeTransform(void* transform) {
  if (!transform) return 0;
  auto* t = static_cast<CmmExampleTransform*>(transform);
  release(t->profiles);
  release(t);
  return 1;
}

int32_t invoke(void* transform, const float* input, float* output, uint32_t colors) {
  if (!transform || !input || !output) return 0;
  const auto* t = static_cast<const CmmExampleTransform*>(transform);
  // Both channel counts are held to the three elements of the work array.
  int32_t in = std::clamp(t->profiles[0].input_channels, 0, 3);
  int32_t out = std::clamp(t->profiles[t->count - 1].output_channels, 0, 3);
  for (uint32_t c = 0; c < colors; ++c) {
    float work[3] = {0, 0, 0};
    std::copy(input, input + in, work);
    // Order matters: 0.2 brightened then inverted gives 0.75, but inverted then brightened gives
    // 0.85.
    for (int32_t p = 0; p < t->count; ++p) {
      for (float& v : work) {
        if (t->profiles[p].function == CMM_EXAMPLE_INVERT) {
          v = 1 - v;
        } else if (t->profiles[p].function == CMM_EXAMPLE_BRIGHTEN) {
          v += 0.05f;
          // Only brightening is capped; inverting an input outside 0 to 1 leaves it outside.
          if (v > 1) v = 1;
        }
      }
    }
    // Written after the whole colour has been read, so with equal channel counts the output may be
    // the input buffer itself.
    std::copy(work, work + out, output);
    input += in;
    output += out;
  }
  return 1;
}

void spare() {}

}  // namespace

KxCmmApi cmm_ccs_example_api = {
    1,           "CMM_CCSExample", "Custom color space example CMM", nullptr, exampleInit, noProfile, noStream,
    closeProfile, spaceInfo,       openSpace,                        openTransform, closeTransform, invoke, spare,
};
