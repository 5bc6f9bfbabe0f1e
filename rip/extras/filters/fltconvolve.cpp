// "flt_convolve": applies a convolution kernel to every plane of a block,
// reading the samples around it from the 3 × 3 neighbourhood of blocks of
// the previous filter. The image edge is extended by repeating its outermost
// pixels. Every block is read with its own line stride: the last column and
// the last row of the grid may be narrower than the others.
#include <cstddef>

#include "fltcommon.h"

extern KxFltApi convolve_api;

namespace {

const char kSource[] = "convolve";

KxFltDetails convolve_details = derivedDetails(3, 90);

KxConvolveKernelOf<1> identity = {{1.0, 0.0, 1}, {{0, 0, 1.0}}};
static_assert(offsetof(KxConvolveKernelOf<1>, tap) == sizeof(KxConvolveKernel));

void* identityKernel() { return &identity; }

// The neighbourhood of the block being computed: [row][column], 1 = centre.
struct Neighbourhood {
  KxImageBlock block[3][3] = {};
  bool fetched[3][3] = {};
  KxFilterInstance* prev = nullptr;
  int32_t bx = 0, by = 0, plane = 0;

  void release() {
    for (int32_t r = 0; r < 3; ++r)
      for (int32_t c = 0; c < 3; ++c)
        if (fetched[r][c]) {
          prev->filter->release_block(prev, 0, bx + c - 1, by + r - 1, plane, &block[r][c]);
          fetched[r][c] = false;
        }
  }
};

// Reads samples around the centre block at positions relative to its
// first pixel, as the neighbourhood holds them.
struct Sampler {
  const Neighbourhood* n;
  int32_t p;          // the plane
  int32_t bits;
  bool wide;
  int32_t bw, bh;     // full block size in pixels and lines
  int32_t cw, chgt;   // the centre block's size

  double at(int32_t px, int32_t py) const {
    const KxImageBlock* centre = &n->block[1][1];
    RIP_ASSERT(kSource, py >= -bh, "py >= -((int32)b_height)");
    RIP_ASSERT(kSource, py < bh * 2, "py < (int32)(b_height*2)");
    RIP_ASSERT(kSource, px >= -bw, "px >= -((int32)b_width)");
    RIP_ASSERT(kSource, px < bw * 2, "px < (int32)(b_width*2)");
    int32_t row = 1, column = 1;
    if (py < 0)
      row = 0;
    else if (py >= chgt)
      row = 2;
    if (row != 1 && !n->fetched[row][1]) {
      row = 1;
      py = py < 0 ? 0 : chgt - 1;
    }
    if (px < 0)
      column = 0;
    else if (px >= cw)
      column = 2;
    if (column != 1 && !n->fetched[row][column]) {
      column = 1;
      px = px < 0 ? 0 : cw - 1;
    }
    const KxImageBlock* b = (row == 1 && column == 1) ? centre : &n->block[row][column];
    if (py < 0)
      py += bh;
    else if (row == 2)
      py -= chgt;
    if (px < 0)
      px += bw;
    else if (column == 2)
      px -= cw;
    // A neighbour narrower than the reach of the kernel repeats its last
    // pixel, as the image's edge does.
    if (px >= b->width) px = b->width - 1;
    if (py >= b->height) py = b->height - 1;
    const uint8_t* line = b->planes[p].data + static_cast<ptrdiff_t>(py) * blockStride(bits, b->width);
    return static_cast<double>(readSample(line, px, wide));
  }
};

uint32_t clampSample(double v, bool wide) {
  double top = wide ? 65535.0 : 255.0;
  if (!(v > 0.0)) return 0;
  if (v > top) v = top;
  return static_cast<uint32_t>(v);
}

int32_t convolveCompute(KxFilterInstance* filter_instance, int32_t bx, int32_t by, int32_t plane,
                        KxImageBlock* im_block, int32_t) {
  KxFilter* filter = filter_instance->filter;
  const auto* kernel = static_cast<const KxConvolveKernel*>(filter_instance->params);
  const KxConvolveTap* taps = KxConvolveTaps(kernel);
  int32_t bits = filter_instance->output_bits & kFltBitsMask;
  bool wide = bits == 16;
  int32_t bw = blockPixels(filter, filter_instance->output_bits);
  int32_t bh = filter->block_lines();
  int32_t columns = blocksOver(filter_instance->input_width, bw);
  int32_t rows = blocksOver(filter_instance->input_height, bh);

  Neighbourhood n;
  n.prev = filter_instance->prev;
  n.bx = bx;
  n.by = by;
  n.plane = plane;
  int32_t result = 0;
  for (int32_t r = 0; r < 3 && result == 0; ++r)
    for (int32_t c = 0; c < 3 && result == 0; ++c) {
      int32_t x = bx + c - 1, y = by + r - 1;
      if (x < 0 || y < 0 || x >= columns || y >= rows) continue;
      result = n.prev->filter->get_block(n.prev, x, y, plane, &n.block[r][c]);
      if (result == 0) n.fetched[r][c] = true;
    }
  if (result == 0 && !n.fetched[1][1]) result = -1;
  if (result == 0) result = filter->new_block(filter_instance, bx, by, plane, im_block);
  if (result != 0) {
    n.release();
    return result;
  }

  const KxImageBlock& centre = n.block[1][1];
  int32_t cw = centre.width, chgt = centre.height;
  int32_t ow = std::min(im_block->width, cw), oh = std::min(im_block->height, chgt);
  // The reach of the kernel: pixels whose every tap falls inside the centre
  // block are read straight from it.
  int32_t left = 0, right = 0, up = 0, down = 0;
  for (int32_t t = 0; t < kernel->taps; ++t) {
    left = std::max(left, -taps[t].dx);
    right = std::max(right, taps[t].dx);
    up = std::max(up, -taps[t].dy);
    down = std::max(down, taps[t].dy);
  }
  int32_t centreStride = blockStride(bits, cw);
  int32_t outStride = blockStride(bits, im_block->width);
  int32_t bytesPerSample = wide ? 2 : 1;
  PlaneRange planes = planeRange(plane, filter_instance->output_image_ncomps);
  for (int32_t p = planes.first; p < planes.end; ++p) {
    Sampler sampler{&n, p, bits, wide, bw, bh, cw, chgt};
    const uint8_t* in = centre.planes[p].data;
    uint8_t* out = im_block->planes[p].data;
    for (int32_t y = 0; y < oh; ++y) {
      uint8_t* outLine = out + static_cast<ptrdiff_t>(y) * outStride;
      bool innerRow = y >= up && y + down < chgt;
      for (int32_t x = 0; x < ow; ++x) {
        double sum = 0.0;
        if (innerRow && x >= left && x + right < cw) {
          const uint8_t* here = in + static_cast<ptrdiff_t>(y) * centreStride + x * bytesPerSample;
          for (int32_t t = 0; t < kernel->taps; ++t) {
            const uint8_t* s = here + static_cast<ptrdiff_t>(taps[t].dy) * centreStride + taps[t].dx * bytesPerSample;
            double v = wide ? static_cast<double>((static_cast<uint32_t>(s[0]) << 8) | s[1]) : static_cast<double>(*s);
            sum += taps[t].weight * v;
          }
        } else {
          for (int32_t t = 0; t < kernel->taps; ++t) sum += taps[t].weight * sampler.at(x + taps[t].dx, y + taps[t].dy);
        }
        writeSample(outLine, x, wide, clampSample(sum / kernel->divisor + kernel->offset, wide));
      }
    }
  }
  n.release();
  return 0;
}

int32_t convolvePurge(KxFilterInstance* filter_instance, int32_t* count);

constexpr DerivedModule kConvolve = {kSource,
                                     &convolve_api,
                                     &convolve_details,
                                     "filter->kx_flt_api == &convolve_api",
                                     "filter_instance->filter->kx_flt_api == &convolve_api",
                                     false,
                                     true,
                                     nullptr,
                                     nullptr,
                                     identityKernel,
                                     convolveCompute};

// The base's purge with the store's second presence test.
int32_t convolvePurge(KxFilterInstance* filter_instance, int32_t* count) {
  DerivedSlots<kConvolve>::assertInstance(filter_instance);
  return purgePrevious(filter_instance, count, filter_instance->filter->present_b);
}

}  // namespace

KxFltApi convolve_api = derivedApi<kConvolve>("flt_convolve", "Convolve", convolvePurge);

KxFltApi* convolveGetApi() { return &convolve_api; }
