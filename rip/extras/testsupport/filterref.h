// Plain whole-image forms of the filter modules' arithmetic, for checking
// the modules block by block and as the benchmark's loops: the same sums in
// doubles, one sample at a time, over the whole image.
#pragma once

#include "filterhost.h"

namespace flthost {

// Convolution with the image's edge pixels repeated outward; each result is
// clamped to the samples' range and cut toward zero.
Image convolveReference(const Image& in, const KxConvolveKernel* kernel);
// Each output pixel takes the source pixel at o × s + (s − 1) / 2 (s the
// scale, input over output) on both axes.
Image decimateReference(const Image& in, int32_t width, int32_t height);
// Bilinear interpolation between the four source pixels around
// (o + 0.5) × s − 0.5, the last pixel taken again beyond the edge.
Image interpolateReference(const Image& in, int32_t width, int32_t height);

}  // namespace flthost
