// The colour-settings library's pictures: the two built-in ones, BMP files
// read defensively, and the preview's copy (shrunk to fit, greys for mono).
#pragma once

#include <string>
#include <vector>

#include "gdi/wingdi.h"

namespace qvuifont {

// A device-independent bitmap: 8 bits with its table, or 24 bits; rows
// bottom-up, each padded to 4 bytes.
struct Picture {
  int width = 0;
  int height = 0;
  int bits = 24;
  std::vector<RGBQUAD> table;
  std::vector<BYTE> pixels;

  size_t Stride() const { return (static_cast<size_t>(width) * (bits / 8) + 3) & ~size_t{3}; }
};

inline constexpr int kMaxSide = 4096;

// "Fish": 24 bits, 320 x 240.
Picture FishPicture();
// The same scene with a table of 256 colours (a 6 x 6 x 6 cube and 40 greys).
Picture FishPicture256();
// An uncompressed 24-bit or 8-bit BMP file (with its file header); false for
// anything else, a cut file or a side above kMaxSide.
bool ReadBmpFile(const std::string& bytes, Picture* out);
// The picture shrunk (nearest pixel, aspect kept) to fit width x height;
// never enlarged.
Picture FitPicture(const Picture& in, int width, int height);
// Every colour (of the table, or of each pixel) made its grey.
void MakeGrey(Picture* picture);

}  // namespace qvuifont
