// Test support: BMP files made in memory, field by field, so that a test can
// cut or bend any part of one.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace bmptest {

struct Bmp {
  uint32_t headerSize = 40;
  int32_t width = 1, height = 1;
  uint16_t planes = 1, bits = 24;
  uint32_t compression = 0, sizeImage = 0;  // sizeImage 0: the bits' size
  int32_t xPelsPerMeter = 0, yPelsPerMeter = 0;
  uint32_t clrUsed = 0;
  std::vector<uint32_t> table;  // 0x00RRGGBB entries
  std::string pixels;           // the bits as stored
  int64_t offBits = -1;         // -1: right after the table
  char magic[2] = {'B', 'M'};
};

inline void Put(std::string& s, const void* p, size_t n) { s.append(static_cast<const char*>(p), n); }
template <typename T>
void Put(std::string& s, T v) {
  Put(s, &v, sizeof v);
}

inline std::string Serialize(const Bmp& b) {
  std::string info;
  Put(info, b.headerSize);
  Put(info, b.width);
  Put(info, b.height);
  Put(info, b.planes);
  Put(info, b.bits);
  Put(info, b.compression);
  Put(info, b.sizeImage ? b.sizeImage : static_cast<uint32_t>(b.pixels.size()));
  Put(info, b.xPelsPerMeter);
  Put(info, b.yPelsPerMeter);
  Put(info, b.clrUsed);
  Put(info, uint32_t{0});
  info.resize(b.headerSize < 40 ? 40 : b.headerSize, '\0');
  for (uint32_t c : b.table) Put(info, c);
  const uint32_t off = b.offBits < 0 ? static_cast<uint32_t>(14 + info.size()) : static_cast<uint32_t>(b.offBits);
  std::string file;
  Put(file, b.magic, 2);
  Put(file, static_cast<uint32_t>(14 + info.size() + b.pixels.size()));
  Put(file, uint32_t{0});
  Put(file, off);
  file += info;
  if (off > file.size()) file.resize(off, '\0');
  return file + b.pixels;
}

inline size_t Stride(int bits, int width) { return ((static_cast<size_t>(bits) * width + 31) >> 3) & ~size_t{3}; }

// A 24-bit picture (bottom-up rows) whose pixel (x, y from the top) is
// colour(x, y) as 0x00RRGGBB.
template <typename F>
Bmp Picture24(int width, int height, F colour) {
  Bmp b;
  b.width = width;
  b.height = height;
  const size_t stride = Stride(24, width);
  b.pixels.assign(stride * height, '\0');
  for (int y = 0; y < height; ++y) {
    char* row = &b.pixels[(height - 1 - y) * stride];
    for (int x = 0; x < width; ++x) {
      const uint32_t c = colour(x, y);
      row[3 * x] = static_cast<char>(c & 0xFF);
      row[3 * x + 1] = static_cast<char>((c >> 8) & 0xFF);
      row[3 * x + 2] = static_cast<char>((c >> 16) & 0xFF);
    }
  }
  return b;
}

}  // namespace bmptest
