// The plain whole-image forms of the filter modules' arithmetic.
#include "filterref.h"

#include <algorithm>
#include <cstdlib>

namespace flthost {

namespace {

// Works out convolution, decimation and bilinear interpolation over a whole image, one sample at a
// time in double precision. Each of the three functions makes its own output image and walks it
// plane by plane, so the input is left unchanged. Samples are read and written through one shared
// pair of helpers, which keep 16-bit samples high byte first and 8-bit samples as single bytes.
// Fractions are cut off, not rounded, when a result is stored.
inline double sampleAt(const uint8_t* line, int32_t x, bool wide) {
  return wide ? static_cast<double>((static_cast<uint32_t>(line[2 * x]) << 8) | line[2 * x + 1])
              : static_cast<double>(line[x]);
}

// Keeps only the low 8 or 16 bits of the value, so callers must bring it into range first; 256
// stored as an 8-bit sample would become 0.
inline void store(uint8_t* line, int32_t x, bool wide, uint32_t value) {
  if (wide) {
    line[2 * x] = static_cast<uint8_t>(value >> 8);
    line[2 * x + 1] = static_cast<uint8_t>(value);
  } else {
    line[x] = static_cast<uint8_t>(value);
  }
}

}  // namespace

Image convolveReference(const Image& in, const KxConvolveKernel* kernel) {
  Image out(in.width, in.height, in.bits, in.ncomps);
  const KxConvolveTap* taps = KxConvolveTaps(kernel);
  bool wide = in.bits == 16;
  double top = wide ? 65535.0 : 255.0;
  int32_t reach = 0;
  // The largest distance of any tap from the centre on either axis; it sets the width of the
  // border where taps can fall outside the image.
  for (int32_t t = 0; t < kernel->taps; ++t) reach = std::max({reach, std::abs(taps[t].dx), std::abs(taps[t].dy)});
  size_t stride = static_cast<size_t>(in.stride());
  for (int32_t p = 0; p < in.ncomps; ++p) {
    const uint8_t* s = in.planes[static_cast<size_t>(p)].data();
    uint8_t* o = out.planes[static_cast<size_t>(p)].data();
    for (int32_t y = 0; y < in.height; ++y)
      for (int32_t x = 0; x < in.width; ++x) {
        // With a reach of 1 and a width of 5, columns 1 to 3 are inner. Clamping would change
        // nothing there, so it is skipped.
        bool inner = x >= reach && y >= reach && x + reach < in.width && y + reach < in.height;
        double sum = 0.0;
        for (int32_t t = 0; t < kernel->taps; ++t) {
          int32_t sx = x + taps[t].dx, sy = y + taps[t].dy;
          if (!inner) {
            sx = std::clamp(sx, 0, in.width - 1);
            sy = std::clamp(sy, 0, in.height - 1);
          }
          sum += taps[t].weight * sampleAt(s + static_cast<size_t>(sy) * stride, sx, wide);
        }
        double v = sum / kernel->divisor + kernel->offset;
        // The comparison is written so that a NaN also ends as 0, since converting one to an
        // integer is undefined.
        v = v > 0.0 ? std::min(v, top) : 0.0;
        store(o + static_cast<size_t>(y) * stride, x, wide, static_cast<uint32_t>(v));
      }
  }
  return out;
}

Image decimateReference(const Image& in, int32_t width, int32_t height) {
  Image out(width, height, in.bits, in.ncomps);
  bool wide = in.bits == 16;
  double sx = static_cast<double>(in.width) / width, sy = static_cast<double>(in.height) / height;
  for (int32_t p = 0; p < in.ncomps; ++p)
    for (int32_t y = 0; y < height; ++y) {
      // At a scale of 3, output row 1 takes source row 3 + 1 = 4, the middle of rows 3 to 5.
      auto py = static_cast<int32_t>(y * sy + (sy - 1.0) / 2.0);
      const uint8_t* s = in.planes[static_cast<size_t>(p)].data() + static_cast<size_t>(py) * in.stride();
      uint8_t* o = out.planes[static_cast<size_t>(p)].data() + static_cast<size_t>(y) * out.stride();
      for (int32_t x = 0; x < width; ++x) {
        auto px = static_cast<int32_t>(x * sx + (sx - 1.0) / 2.0);
        store(o, x, wide, static_cast<uint32_t>(sampleAt(s, px, wide)));
      }
    }
  return out;
}

Image interpolateReference(const Image& in, int32_t width, int32_t height) {
  Image out(width, height, in.bits, in.ncomps);
  bool wide = in.bits == 16;
  double sx = static_cast<double>(in.width) / width, sy = static_cast<double>(in.height) / height;
  for (int32_t p = 0; p < in.ncomps; ++p)
    for (int32_t y = 0; y < height; ++y) {
      double fyAt = (y + 0.5) * sy - 0.5;
      auto iy = static_cast<int32_t>(fyAt);
      // When enlarging, the first position is negative: at a scale of 0.5 it is -0.25. The cast
      // gives row 0, and the fraction is held at 0 so that the blend does not extrapolate.
      double fy = std::max(0.0, fyAt - iy);
      int32_t iy1 = std::min(iy + 1, in.height - 1);
      const uint8_t* upper = in.planes[static_cast<size_t>(p)].data() + static_cast<size_t>(iy) * in.stride();
      const uint8_t* lower = in.planes[static_cast<size_t>(p)].data() + static_cast<size_t>(iy1) * in.stride();
      uint8_t* o = out.planes[static_cast<size_t>(p)].data() + static_cast<size_t>(y) * out.stride();
      for (int32_t x = 0; x < width; ++x) {
        double fxAt = (x + 0.5) * sx - 0.5;
        // Going from 2 pixels to 4, output 1 falls at 0.25 and mixes three quarters of pixel 0
        // with one quarter of pixel 1.
        auto ix = static_cast<int32_t>(fxAt);
        double fx = std::max(0.0, fxAt - ix);
        int32_t ix1 = std::min(ix + 1, in.width - 1);
        double value = ((1 - fx) * sampleAt(upper, ix, wide) + fx * sampleAt(upper, ix1, wide)) * (1 - fy) +
                       ((1 - fx) * sampleAt(lower, ix, wide) + fx * sampleAt(lower, ix1, wide)) * fy;
        store(o, x, wide, static_cast<uint32_t>(value));
      }
    }
  return out;
}

}  // namespace flthost
