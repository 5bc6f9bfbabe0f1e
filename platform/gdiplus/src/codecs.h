// The picture decoders and the PNG encoder behind GDI+ images.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "gdiplus/gdiplus.h"

namespace qvgdiplus {

// A decoded picture: rows top to bottom, pixels 0xAARRGGBB.
struct Picture {
  UINT width = 0, height = 0;
  std::vector<uint32_t> pixels;
  Gdiplus::REAL dpiX = 0, dpiY = 0;  // 0: the file has none
};

// Pictures larger than this, or wider or taller than 65535, are refused.
inline constexpr uint64_t kMaxPixels = 1ull << 26;
inline constexpr UINT kMaxSide = 65535;

// Ok, UnknownImageFormat (neither BMP nor PNG), InvalidParameter (damaged)
// or OutOfMemory (too large).
Gdiplus::Status DecodePicture(const uint8_t* data, size_t size, Picture* picture);
Gdiplus::Status DecodeBmp(const uint8_t* data, size_t size, Picture* picture);
Gdiplus::Status DecodePng(const uint8_t* data, size_t size, Picture* picture);
// The picture as a PNG file's bytes.
Gdiplus::Status EncodePng(const Picture& picture, std::string* png);

}  // namespace qvgdiplus
