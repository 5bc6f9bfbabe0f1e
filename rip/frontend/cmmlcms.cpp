// The colour module over lcms2. Its context takes every block from the skin
// pool and keeps its errors to itself; a transform converts through two
// fixed buffers of 128 colours of 16-bit samples, made with it.
#include <lcms2.h>
#include <lcms2_plugin.h>

#include <algorithm>
#include <cstring>

#include "cmm.h"
#include "mem.h"

namespace {

// Converts float colours through lcms2 for the core, with 16-bit samples in between. A single
// context, made on first use, stands behind profiles and transforms alike; if it could not be
// made, opening either one fails. openTransform settles the sample formats from the two ends of
// the chain and sizes the buffers to match, and invoke relies on those stored channel counts. The
// buffers are part of the transform, so calls on one transform must not overlap.
constexpr uint32_t kChunk = 128;

void* poolMalloc(cmsContext, cmsUInt32Number size) { return memAlloc(size, 0, 0); }
void poolFree(cmsContext, void* block) { memFree(block); }
// Moves a block by allocating, copying and freeing. With no old block it is a plain allocation,
// and when the pool has no room the old block stays valid, as lcms2 expects of a realloc.
void* poolRealloc(cmsContext, void* block, cmsUInt32Number size) {
  void* grown = memAlloc(size, 0, 0);
  if (!grown || !block) return grown;
  // The pool's header ahead of the block holds its total size.
  uint32_t total = *reinterpret_cast<const uint32_t*>(static_cast<char*>(block) - kMemHeaderSize);
  // Copies the smaller of the old usable size and the new one: 100 usable bytes grown to 300 copy
  // 100, shrunk to 40 they copy 40.
  std::memcpy(grown, block, std::min<size_t>(total - kMemHeaderSize, size));
  memFree(block);
  return grown;
}

// The three null entries are optional in lcms2, which then builds those operations on the
// functions given here.
cmsPluginMemHandler poolPlugin = {
    {cmsPluginMagicNumber, 2000, cmsPluginMemHandlerSig, nullptr}, poolMalloc, poolFree, poolRealloc,
    nullptr, nullptr, nullptr,
};

// Swallows lcms2's messages; callers learn of a failure from a null or zero result.
void silent(cmsContext, cmsUInt32Number, const char*) {}

struct CmmLittleCMSTransform {
  cmsHTRANSFORM transform;
  cmsUInt16Number* input;   // input channels × 128 samples
  cmsUInt16Number* output;  // output channels × 128 samples
  int32_t inputChannels;
  int32_t outputChannels;
};

void* allocate(size_t size) { return cmmAlloc(cmm_littlecms_api, size); }
void release(void* block) { cmmFree(cmm_littlecms_api, block); }

cmsContext context() { return static_cast<cmsContext>(cmmLittleCmsContext()); }

// Sets every capability word to 1 and then raises two of them to 4.
int32_t lcmsInit(int32_t* caps) {
  if (!caps) return 0;
  std::fill(caps, caps + kCmmCapabilityWords, 1);
  caps[10] = 4;
  caps[11] = 4;
  return 1;
}

void* openProfile(const void* data, uint32_t length) {
  if (!data || length == 0 || !context()) return nullptr;
  return cmsOpenProfileFromMemTHR(context(), data, length);
}

void* noStream(void*, void*) { return nullptr; }

int32_t closeProfile(void* profile) {
  if (!profile) return 0;
  return cmsCloseProfile(profile) ? 1 : 0;
}

const void* noSpaceInfo(int32_t) { return nullptr; }
void* noSpace(int32_t) { return nullptr; }

// The 16-bit format of a profile's colour space: CMYK, gray or RGB; else 0.
cmsUInt32Number format(cmsHPROFILE p, int32_t& channels) {
  switch (cmsGetColorSpace(p)) {
    case cmsSigCmykData: channels = 4; return TYPE_CMYK_16;
    case cmsSigGrayData: channels = 1; return TYPE_GRAY_16;
    case cmsSigRgbData: channels = 3; return TYPE_RGB_16;
    default: return 0;
  }
}

// The core's intent in ICC numbering: 4 is perceptual, 5 saturation.
cmsUInt32Number mappedIntent(const int32_t* intents) {
  if (!intents) return INTENT_PERCEPTUAL;
  switch (intents[0]) {
    case 1: return INTENT_RELATIVE_COLORIMETRIC;
    case 2:
    case 5: return INTENT_SATURATION;
    case 3: return INTENT_ABSOLUTE_COLORIMETRIC;
    default: return INTENT_PERCEPTUAL;
  }
}

// Unlike the module over the system's colour engine, this one stores the channel counts only on
// success, and it leaves the intents array unchanged.
void* openTransform(void** profiles, int32_t count, int32_t* intents, const int32_t* blackPoint, int32_t* inputs,
                    int32_t* outputs) {
  if (!profiles || count <= 0 || !inputs || !outputs || !context()) return nullptr;
  for (int32_t i = 0; i < count; ++i)
    if (!profiles[i]) return nullptr;
  int32_t in = 0, out = 0;
  cmsUInt32Number inFormat = format(profiles[0], in), outFormat = format(profiles[count - 1], out);
  if (!inFormat || !outFormat) return nullptr;
  auto* t = static_cast<CmmLittleCMSTransform*>(allocate(sizeof(CmmLittleCMSTransform)));
  if (!t) return nullptr;
  *t = {nullptr, nullptr, nullptr, in, out};
  // 256 is 128 colours of two bytes each, so a CMYK side takes 4 × 256 = 1024 bytes.
  t->input = static_cast<cmsUInt16Number*>(allocate(static_cast<size_t>(in) * 256));
  t->output = t->input ? static_cast<cmsUInt16Number*>(allocate(static_cast<size_t>(out) * 256)) : nullptr;
  // Black point compensation follows the first entry alone; a null array means off.
  cmsUInt32Number flags = cmsFLAGS_NOOPTIMIZE | (blackPoint && blackPoint[0] ? cmsFLAGS_BLACKPOINTCOMPENSATION : 0);
  if (t->output)
    t->transform = cmsCreateMultiprofileTransformTHR(context(), profiles, static_cast<cmsUInt32Number>(count),
                                                     inFormat, outFormat, mappedIntent(intents), flags);
  if (!t->transform) {
    release(t->output);
    release(t->input);
    release(t);
    return nullptr;
  }
  *inputs = in;
  *outputs = out;
  return t;
}

// Deletes the lcms2 transform while the record still holds its handle. lcms2 reports nothing back,
// so closing a non-null transform gives 1.
int32_t closeTransform(void* transform) {
  if (!transform) return 0;
  auto* t = static_cast<CmmLittleCMSTransform*>(transform);
  cmsDeleteTransform(t->transform);
  release(t->output);
  release(t->input);
  release(t);
  return 1;
}

// value × 65535 truncated; values outside 0 to 1 (and NaN) are held at the ends.
cmsUInt16Number toSample(float v) {
  if (!(v > 0)) return 0;
  // Also keeps infinity and large values away from the cast below, where they would be out of
  // range. 0.5 passes through and becomes 32767.
  if (v >= 1) return 65535;
  return static_cast<cmsUInt16Number>(v * 65535.0f);
}

int32_t invoke(void* transform, const float* input, float* output, uint32_t colors) {
  if (!transform || !input || !output) return 0;
  auto* t = static_cast<CmmLittleCMSTransform*>(transform);
  const size_t in = static_cast<size_t>(t->inputChannels), out = static_cast<size_t>(t->outputChannels);
  while (colors > 0) {
    uint32_t n = std::min(colors, kChunk);
    for (size_t i = 0; i < n * in; ++i) t->input[i] = toSample(input[i]);
    // n counts colours, not samples, and the buffers hold n × in and n × out samples. The call
    // returns no status, so the loop has no failure to report.
    cmsDoTransform(t->transform, t->input, t->output, n);
    for (size_t i = 0; i < n * out; ++i) output[i] = static_cast<float>(t->output[i]) / 65535.0f;
    input += n * in;
    output += n * out;
    colors -= n;
  }
  return 1;
}

void spare() {}

}  // namespace

void* cmmLittleCmsContext() {
  // A function-local static is built once, even if several threads arrive together. A null context
  // is remembered as well, so a failed creation is not tried again.
  static cmsContext made = [] {
    cmsContext c = cmsCreateContext(&poolPlugin, nullptr);
    if (c) cmsSetLogErrorHandlerTHR(c, silent);
    return c;
  }();
  return made;
}

// Filled by position; the order must follow KxCmmApi.
KxCmmApi cmm_littlecms_api = {
    1,           "CMM_LittleCMS", "LittleCMS", nullptr,        lcmsInit,       openProfile, noStream,
    closeProfile, noSpaceInfo,    noSpace,     openTransform, closeTransform, invoke,      spare,
};
