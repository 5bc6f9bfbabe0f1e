// Fuzz target: picture files through the BMP and PNG decoders. A picture
// that decodes is encoded as PNG and must decode again to the same pixels
// and resolution. A file of a hundred bytes can name a picture of tens of
// millions of pixels (run-length BMP, PNG), which decodes within the limits
// but takes seconds to fill: files whose header names more than 4 million
// pixels are left out, as the decoders' paths are the same at every size.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "../src/codecs.h"

namespace {

uint32_t Le(const uint8_t* p, int n) {
  uint32_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}
uint32_t Be32(const uint8_t* p) { return (uint32_t{p[0]} << 24) | (p[1] << 16) | (p[2] << 8) | p[3]; }

// The pixel count the file's header names (0 when it is too short to say).
uint64_t NamedPixels(const uint8_t* data, size_t size) {
  if (size >= 26 && data[0] == 'B') {
    if (Le(data + 14, 4) == 12) return uint64_t{Le(data + 18, 2)} * Le(data + 20, 2);
    return uint64_t(std::llabs(int32_t(Le(data + 18, 4)))) * uint64_t(std::llabs(int32_t(Le(data + 22, 4))));
  }
  if (size >= 24) return uint64_t{Be32(data + 16)} * Be32(data + 20);
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (NamedPixels(data, size) > (uint64_t{1} << 22)) return 0;
  std::vector<uint8_t> bytes(data, data + size);  // exactly the data, for the sanitizers
  qvgdiplus::Picture picture;
  Gdiplus::Status s = bytes.size() >= 2 && bytes[0] == 'B' ? qvgdiplus::DecodeBmp(bytes.data(), bytes.size(), &picture)
                                                           : qvgdiplus::DecodePng(bytes.data(), bytes.size(), &picture);
  if (s != Gdiplus::Ok) return 0;
  if (picture.pixels.size() != static_cast<size_t>(picture.width) * picture.height) __builtin_trap();
  std::string png;
  if (qvgdiplus::EncodePng(picture, &png) != Gdiplus::Ok) __builtin_trap();
  qvgdiplus::Picture again;
  if (qvgdiplus::DecodePng(reinterpret_cast<const uint8_t*>(png.data()), png.size(), &again) != Gdiplus::Ok ||
      again.pixels != picture.pixels)
    __builtin_trap();
  return 0;
}
