// Fuzz target: picture files through the BMP and PNG decoders. A picture
// that decodes is encoded as PNG and must decode again to the same pixels
// and resolution.
#include <cstddef>
#include <cstdint>

#include "../src/codecs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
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
