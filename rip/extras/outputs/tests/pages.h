// Pages for the output tests: a raster description of a page form, the
// page's pixels, and its bands as the page buffer delivers them (lines padded
// to 32 bits, the last band padded to the band height, 1-bit lines in native
// 32-bit words with pixel 0 the top bit, planar pages plane after plane).
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "render/qvrender.h"

struct TestPage {
  // The description with its extension behind it, as the pool gives them.
  struct {
    RasterDesc desc;
    RasterDescExtension ext;
  } d{};
  // Each plane's rows (one plane unless the page is planar), packed: a row is
  // `rowBytes` bytes in pixel order, 16-bit samples native.
  std::vector<std::vector<uint8_t>> planes;
  int32_t rowBytes = 0;

  RasterDesc* desc() { return &d.desc; }
  int32_t planeCount() const { return static_cast<int32_t>(planes.size()); }
  int32_t lineBytes() const { return d.desc.bandWidth / 8; }
  int32_t bandsPerPlane() const { return (d.desc.imageHeight + d.desc.bandHeight - 1) / d.desc.bandHeight; }

  // Band b (counting every plane's bands for style 4) as delivered: for
  // style 3 every plane's lines of the band, plane after plane.
  std::vector<uint8_t> band(int32_t b) const {
    const RasterDesc& r = d.desc;
    int32_t style = r.interleavingStyle, count = style == 3 ? planeCount() : 1;
    int32_t plane = style == 4 ? b / bandsPerPlane() : 0, first = (style == 4 ? b % bandsPerPlane() : b) * r.bandHeight;
    std::vector<uint8_t> out(static_cast<size_t>(lineBytes()) * r.bandHeight * count, 0xA5);  // padding is junk
    for (int32_t p = 0; p < count; ++p)
      for (int32_t y = 0; y < r.bandHeight && first + y < r.imageHeight; ++y) {
        uint8_t* line = out.data() + (static_cast<size_t>(p) * r.bandHeight + y) * lineBytes();
        std::memcpy(line, planes[static_cast<size_t>(style == 4 ? plane : p)].data() +
                              static_cast<size_t>(first + y) * rowBytes,
                    static_cast<size_t>(rowBytes));
        if (r.rasterDepth == 1)
          for (int32_t i = 0; i + 4 <= lineBytes(); i += 4) {
            uint32_t w;
            std::memcpy(&w, line + i, 4);
            w = __builtin_bswap32(w);
            std::memcpy(line + i, &w, 4);
          }
      }
    return out;
  }
  int32_t bandCount() const { return bandsPerPlane() * (d.desc.interleavingStyle == 4 ? planeCount() : 1); }
  // Lines of each plane that band b holds of the page.
  int32_t bandLines(int32_t b) const {
    int32_t first = (b % bandsPerPlane()) * d.desc.bandHeight;
    return std::min(d.desc.bandHeight, d.desc.imageHeight - first);
  }
};

// A page of a form, its pixels a fixed pattern (`seed` varies it).
inline TestPage MakePage(int32_t width, int32_t height, int32_t depth, int32_t channels, const char* family,
                         int32_t style, int32_t bandHeight, uint32_t seed = 1) {
  TestPage p;
  RasterDesc& r = p.d.desc;
  r.xResolution = 300;
  r.yResolution = 300;
  r.imageWidth = width;
  r.imageHeight = height;
  r.rasterDepth = depth;
  r.numChannels = channels;
  r.interleavingStyle = style;
  r.bandHeight = bandHeight;
  r.numCopies = 1;
  r.pageNumber = 1;
  r.separation = 1;
  r.numSeparations = 1;
  r.ptfPageCopyCount = r.ptfDocumentCopiesAllPages = r.ptfJobCopiesAllDocuments = 1;
  r.ptfPageFaceUp = 1;
  std::strncpy(r.colorantFamily, family, sizeof r.colorantFamily - 1);
  bool planar = channels > 1 && (style == 3 || style == 4);
  int32_t samplesPerRow = planar ? 1 : channels;
  int64_t bits = int64_t{depth} * width * samplesPerRow;
  p.rowBytes = static_cast<int32_t>((bits + 7) / 8);
  r.bandWidth = static_cast<int32_t>((bits + 31) / 32 * 32);
  p.planes.resize(planar ? static_cast<size_t>(channels) : 1);
  uint32_t x = seed * 2654435761u + 12345;
  for (auto& plane : p.planes) {
    plane.resize(static_cast<size_t>(p.rowBytes) * height);
    for (auto& byte : plane) {
      x = x * 1103515245u + 12345u;
      byte = static_cast<uint8_t>(x >> 16);
    }
    // Bits past the row's last pixel are zero, as a reader gives them back.
    if (bits % 8)
      for (int32_t y = 0; y < height; ++y)
        plane[static_cast<size_t>(y) * p.rowBytes + p.rowBytes - 1] &= static_cast<uint8_t>(0xFF << (8 - bits % 8));
  }
  return p;
}
