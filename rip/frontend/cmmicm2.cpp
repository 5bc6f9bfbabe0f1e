// The colour module over the platform's colour system. A transform converts
// through two fixed buffers of 128 COLOR entries, made with it; the first
// intent of the chain governs it.
#include <algorithm>
#include <cstring>

#include "cmm.h"
#include "mscms/icm.h"
#include "win32/files.h"
#include "win32/system.h"

namespace {

// Offers the platform's ICC engine to the core as a table of functions. Profiles are opened from
// memory, a chain of them becomes one transform record, and invoke then takes float samples
// through that record: pack into COLOR entries, translate, unpack to floats. The channel counts
// reported at opening fix how many floats a colour takes on either side, so packing, unpacking and
// the pointer steps in invoke must all agree with channelsOf. Because the two buffers belong to
// the transform, calls on one transform must not overlap.
constexpr uint32_t kChunk = 128;
constexpr size_t kBufferBytes = kChunk * sizeof(COLOR);
// Holds COLOR at 8 bytes (128 × 8 = 1024), which is what eight one-byte channels need.
static_assert(kBufferBytes == 1024);

// Made by openTransform and freed by closeTransform. A record that openTransform returns has its
// handle and both buffers set; a partly made one is taken apart there.
struct CmmICM2Transform {
  HTRANSFORM transform;
  COLORTYPE inputType;
  COLORTYPE outputType;
  COLOR* input;   // 1024 bytes
  COLOR* output;  // 1024 bytes
};

// Packs four characters with the first in the top byte, so "GRAY" gives 0x47524159. The step
// through uint8_t keeps a negative char from spreading its sign over the higher bytes, and
// constexpr lets the result serve as a case label.
constexpr DWORD signature(const char (&s)[5]) {
  return static_cast<DWORD>(static_cast<uint8_t>(s[0])) << 24 | static_cast<DWORD>(static_cast<uint8_t>(s[1])) << 16 |
         static_cast<DWORD>(static_cast<uint8_t>(s[2])) << 8 | static_cast<uint8_t>(s[3]);
}

void* allocate(size_t size) { return cmmAlloc(cmm_icm2_api, size); }
void release(void* block) { cmmFree(cmm_icm2_api, block); }

int32_t icmInit(int32_t* caps) {
  if (!caps) return 0;
  // Clears the whole array first, so words not set below, such as caps[8] and caps[9], read as 0.
  std::fill(caps, caps + kCmmCapabilityWords, 0);
  std::fill(caps, caps + 7, 1);
  OSVERSIONINFOA version{};
  // GetVersionExA fails unless the structure states its own size; a failure would leave caps[7] at
  // 0, as on a major version below 6.
  version.dwOSVersionInfoSize = sizeof version;
  caps[7] = GetVersionExA(&version) && version.dwMajorVersion >= 6 ? 1 : 0;
  caps[10] = 4;
  caps[11] = 4;
  caps[12] = 1;
  caps[13] = 1;
  return 1;
}

void* openProfile(const void* data, uint32_t length) {
  if (!data || length == 0) return nullptr;
  PROFILE p{PROFILE_MEMBUFFER, const_cast<void*>(data), length};
  return OpenColorProfileA(&p, PROFILE_READ, FILE_SHARE_READ, OPEN_EXISTING);
}

void* noStream(void*, void*) { return nullptr; }

int32_t closeProfile(void* profile) { return profile ? CloseColorProfile(profile) : 0; }

const void* noSpaceInfo(int32_t) { return nullptr; }
void* noSpace(int32_t) { return nullptr; }

// The COLOR type of an ICC colour space; 0 when it has none.
int32_t typeOfSpace(DWORD space) {
  switch (space) {
    case signature("GRAY"): return COLOR_GRAY;
    case signature("RGB "): return COLOR_RGB;
    case signature("XYZ "): return COLOR_XYZ;
    case signature("Yxy "): return COLOR_Yxy;
    case signature("Lab "): return COLOR_Lab;
    case signature("3CLR"):
    case signature("CMY "):
    case signature("HLS "):
    case signature("HSV "):
    case signature("Luv "):
    case signature("YCbr"): return COLOR_3_CHANNEL;
    case signature("CMYK"):
    case signature("4CLR"): return COLOR_CMYK;
    case signature("5CLR"): return COLOR_5_CHANNEL;
    case signature("6CLR"): return COLOR_6_CHANNEL;
    case signature("7CLR"): return COLOR_7_CHANNEL;
    case signature("8CLR"): return COLOR_8_CHANNEL;
    default: return 0;
  }
}

// Picks the colour type for one end of the chain. A device link holds its output space in the
// connection-space field, so a link from RGB to CMYK gives COLOR_RGB as the first profile and
// COLOR_CMYK as the last. An unreadable header or an unlisted space gives 0, which channelsOf
// turns into 0 channels.
int32_t profileType(HPROFILE profile, bool output) {
  PROFILEHEADER h;
  if (!GetColorProfileHeader(profile, &h)) return 0;
  if (h.phClass == signature("nmcl")) return COLOR_NAMED;
  if (output && h.phClass == signature("link")) return typeOfSpace(h.phConnectionSpace);
  return typeOfSpace(h.phDataColorSpace);
}

int32_t channelsOf(int32_t type) {
  switch (type) {
    case COLOR_GRAY:
    case COLOR_NAMED: return 1;
    case COLOR_RGB:
    case COLOR_XYZ:
    case COLOR_Yxy:
    case COLOR_Lab:
    case COLOR_3_CHANNEL: return 3;
    case COLOR_CMYK: return 4;
    case COLOR_5_CHANNEL:
    case COLOR_6_CHANNEL:
    case COLOR_7_CHANNEL:
    // These four enumerators are consecutive, so COLOR_7_CHANNEL gives 2 + 5 = 7.
    case COLOR_8_CHANNEL: return type - COLOR_5_CHANNEL + 5;
    default: return 0;
  }
}

void* openTransform(void** profiles, int32_t count, int32_t* intents, const int32_t*, int32_t* inputs,
                    int32_t* outputs) {
  if (!profiles || count <= 0 || !inputs || !outputs) return nullptr;
  for (int32_t i = 0; i < count; ++i)
    if (!profiles[i]) return nullptr;
  int32_t inType = profileType(profiles[0], false), outType = profileType(profiles[count - 1], true);
  // The counts are stored before they are checked, so a caller sees 0 for the end whose colour
  // space has no COLOR type.
  int32_t in = channelsOf(inType), out = channelsOf(outType);
  *inputs = in;
  *outputs = out;
  if (in == 0 || out == 0) return nullptr;
  auto* t = static_cast<CmmICM2Transform*>(allocate(sizeof(CmmICM2Transform)));
  if (!t) return nullptr;
  *t = {nullptr, static_cast<COLORTYPE>(inType), static_cast<COLORTYPE>(outType), nullptr, nullptr};
  t->input = static_cast<COLOR*>(allocate(kBufferBytes));
  t->output = t->input ? static_cast<COLOR*>(allocate(kBufferBytes)) : nullptr;
  // Intents outside 0 to 3 are set to 0 in the caller's own array, so the change is visible after
  // the call.
  if (intents)
    for (int32_t i = 0; i < count; ++i)
      if (intents[i] < 0 || intents[i] > 3) intents[i] = 0;
  DWORD first = intents ? static_cast<DWORD>(intents[0]) : INTENT_PERCEPTUAL;
  // Skipped when a buffer could not be had; the handle then stays null and the one failure path
  // below serves both cases.
  if (t->output)
    t->transform = CreateMultiProfileTransform(profiles, static_cast<DWORD>(count), &first, 1, BEST_MODE,
                                               INDEX_DONT_CARE);
  if (!t->transform) {
    release(t->output);
    release(t->input);
    release(t);
    return nullptr;
  }
  return t;
}

// A fraction into `scale` steps, truncated; values outside 0 to 1 (and NaN)
// are held at the ends.
template <typename T>
T packed(float v, double scale, T top) {
  // Written as a negated comparison because NaN compares false with everything and so lands here
  // too.
  if (!(v > 0)) return 0;
  // The product is taken in double, as a float cannot hold 4294967295 exactly. Testing against the
  // top before the cast matters: converting an out-of-range value to an integer type is undefined.
  double x = static_cast<double>(v) * scale;
  return x >= static_cast<double>(top) ? top : static_cast<T>(x);
}

// 0.5 gives 32767.5, truncated to 32767; 1 gives 65535.
WORD word(float v) { return packed<WORD>(v, 65535.0, 65535); }

// Packs colours into COLOR entries: 16-bit words for gray to CMYK, bytes for
// five to eight channels, the 32-bit index of a named colour (value × 2^32,
// so that 1, the top of the range, is the largest index, 4294967295).
void cmmICM2PackColors(COLORTYPE type, const float* input, COLOR* entries, uint32_t count) {
  int32_t n = channelsOf(type);
  for (uint32_t c = 0; c < count; ++c, input += n) {
    COLOR& e = entries[c];
    // COLOR is a union, so bytes outside the member written below would otherwise keep values from
    // the previous chunk.
    std::memset(&e, 0, sizeof e);
    switch (type) {
      case COLOR_GRAY: e.gray.gray = word(input[0]); break;
      case COLOR_NAMED: e.named.dwIndex = packed<DWORD>(input[0], 4294967296.0, 4294967295u); break;
      case COLOR_CMYK:
        e.cmyk = {word(input[0]), word(input[1]), word(input[2]), word(input[3])};
        break;
      default:
        if (n == 3) {
          e.gen3ch = {word(input[0]), word(input[1]), word(input[2])};
        } else {
          for (int32_t i = 0; i < n; ++i) e.hifi.channel[i] = packed<BYTE>(input[i], 255.0, 255);
        }
    }
  }
}

// The reverse of cmmICM2PackColors, with the same choice of union member for each type. A round
// trip can lose up to one step: 0.5 packs to the byte 127 and comes back as about 0.498. A named
// index is divided by 2^32, and the largest one rounds to 1 as a float.
void cmmICM2UnpackColors(COLORTYPE type, const COLOR* entries, float* output, uint32_t count) {
  int32_t n = channelsOf(type);
  for (uint32_t c = 0; c < count; ++c, output += n) {
    const COLOR& e = entries[c];
    switch (type) {
      case COLOR_GRAY: output[0] = static_cast<float>(e.gray.gray) / 65535.0f; break;
      case COLOR_NAMED: output[0] = static_cast<float>(e.named.dwIndex * (1.0 / 4294967296.0)); break;
      case COLOR_CMYK: {
        const WORD w[4] = {e.cmyk.cyan, e.cmyk.magenta, e.cmyk.yellow, e.cmyk.black};
        for (int i = 0; i < 4; ++i) output[i] = static_cast<float>(w[i]) / 65535.0f;
        break;
      }
      default:
        if (n == 3) {
          const WORD w[3] = {e.gen3ch.ch1, e.gen3ch.ch2, e.gen3ch.ch3};
          for (int i = 0; i < 3; ++i) output[i] = static_cast<float>(w[i]) / 65535.0f;
        } else {
          for (int32_t i = 0; i < n; ++i) output[i] = static_cast<float>(e.hifi.channel[i]) / 255.0f;
        }
    }
  }
}

// Works in chunks of at most 128 colours, so 300 go as 128, 128 and 44. Zero colours succeed
// without touching the buffers. The caller's arrays must hold colors times the channel counts
// reported by openTransform.
int32_t invoke(void* transform, const float* input, float* output, uint32_t colors) {
  if (!transform || !input || !output) return 0;
  auto* t = static_cast<CmmICM2Transform*>(transform);
  if (!t->input || !t->output) return 0;
  const size_t in = static_cast<size_t>(channelsOf(t->inputType)), out = static_cast<size_t>(channelsOf(t->outputType));
  while (colors > 0) {
    uint32_t n = std::min(colors, kChunk);
    cmmICM2PackColors(t->inputType, input, t->input, n);
    // A failure ends the call at once; chunks converted before it are already in the caller's
    // output.
    if (!TranslateColors(t->transform, t->input, n, t->inputType, t->output, t->outputType)) return 0;
    cmmICM2UnpackColors(t->outputType, t->output, output, n);
    input += n * in;
    output += n * out;
    colors -= n;
  }
  return 1;
}

int32_t closeTransform(void* transform) {
  if (!transform) return 0;
  auto* t = static_cast<CmmICM2Transform*>(transform);
  if (!t->input || !t->output) return 0;
  // The result is kept until the end, since the record is released whether or not the system could
  // delete the transform.
  BOOL result = DeleteColorTransform(t->transform);
  release(t->output);
  release(t->input);
  release(t);
  return result;
}

void spare() {}

}  // namespace

// Filled by position, so the order must follow KxCmmApi. allocate and release pass this same table
// to the core's memory calls.
KxCmmApi cmm_icm2_api = {
    1,           "CMM_ICM2",  "Correspond to WCS", nullptr,        icmInit,        openProfile, noStream,
    closeProfile, noSpaceInfo, noSpace,             openTransform, closeTransform, invoke,      spare,
};
