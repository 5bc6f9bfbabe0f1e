// "flt_interpolate": enlarges the image (configure proposes 3.3 times its
// size) with bilinear interpolation between the four source pixels around
// each output pixel's centre; beyond the image's last pixel the same pixel
// is taken again.
#include <cmath>
#include <cstddef>
#include <vector>

#include "fltcommon.h"

// Produces the enlarged image one block at a time: interpolateCompute maps an output block back to
// the source blocks it reads, fetches them all from the previous filter, asks for the output block
// and blends four samples into each pixel. tapOf holds the position arithmetic for both axes, and
// sourceBlocks uses it as well, so that the fetched range reaches the last pixel the blend reads.
// The size check keeps the scale at or below 1, which this mapping relies on. interpolatePurge
// goes the other way, from a source block to output blocks, to let source blocks go.
extern KxFltApi interpolate_api;

namespace {

KxFltDetails interpolate_details = derivedDetails(7, -999);

void interpolateRule(KxFltImageData* input, KxFltImageData* output, int32_t* accept) {
  // A refusal leaves the output size as it was. accept is only cleared here and never set, so the
  // caller's value stands for 8 bits and more.
  if ((input->bits & kFltBitsMask) < 8) {
    *accept = 0;
    return;
  }
  // The product is cut, not rounded: 7 by 9 becomes 23 by 29, from 23.1 and 29.7.
  output->width = static_cast<int32_t>(input->width * 3.3);
  output->height = static_cast<int32_t>(input->height * 3.3);
}

// The sizes an instance can work to: never smaller than its input.
bool interpolateSizes(const KxFltImageData* input, const KxFltImageData* output) {
  // Equal sizes pass: at scale 1 each tap lands on a whole pixel with weight 0, which makes a
  // copy. The positive input sizes also keep the scale divisions away from zero.
  return input->width > 0 && input->height > 0 && output->width >= input->width && output->height >= input->height;
}

// Where output position o samples: the first source pixel and the weight of
// the next one.
struct Tap {
  int32_t first;
  double weight;
};

Tap tapOf(int32_t o, double scale) {
  // Positions are matched at pixel centres. At scale 0.5, output 3 gives 3.5 × 0.5 - 0.5 = 1.25,
  // so pixel 1 with weight 0.25 for pixel 2; output 0 gives -0.25, where the weight is held at 0
  // and pixel 0 counts alone.
  double at = (o + 0.5) * scale - 0.5;
  auto first = static_cast<int32_t>(at);  // toward zero: 0 for the first half pixel
  return {first, std::max(0.0, at - first)};
}

// The source blocks of an output block along one axis: from the window's
// start (half a pixel before the region's first source position) to the
// block of the last source pixel any output pixel reads.
void sourceBlocks(int64_t in, int64_t out, int32_t o0, int32_t o1, int32_t span, int32_t* first, int32_t* last) {
  // in and out are 64-bit because a size times a position can exceed 32 bits before the division.
  double start = std::max(0.0, static_cast<double>(in * o0 / out) - 0.5);
  double end = std::min(static_cast<double>(in), static_cast<double>(in * o1 / out) + 0.5);
  double scale = static_cast<double>(in) / static_cast<double>(out);
  // The window's end alone can fall one block short. Doubling 600 pixels with a span of 256,
  // outputs 256 to 511 end at 256.5, which gives block (256 - 1) / 256 = 0, but output 511 blends
  // pixels 255 and 256, so needed = 256 adds block 1.
  int64_t needed = std::min<int64_t>(in - 1, tapOf(o1 - 1, scale).first + 1);
  *first = static_cast<int32_t>(static_cast<int64_t>(start) / span);
  *last = static_cast<int32_t>(std::max<int64_t>((static_cast<int64_t>(end) - 1) / span, needed / span));
}

int32_t interpolateCompute(KxFilterInstance* filter_instance, int32_t bx, int32_t by, int32_t plane,
                           KxImageBlock* im_block, int32_t served) {
  KxFilter* filter = filter_instance->filter;
  int32_t iw = filter_instance->input_width, ih = filter_instance->input_height;
  int32_t ow = filter_instance->output_width, oh = filter_instance->output_height;
  // A block has a fixed number of bytes across, so its width in pixels depends on the depth; input
  // and output widths must be kept apart when their depths differ.
  int32_t bwo = blockPixels(filter, filter_instance->output_bits);
  int32_t bwi = blockPixels(filter, filter_instance->input_bits);
  int32_t bh = filter->block_lines();
  int32_t x0 = bwo * bx, x1 = std::min(bwo * (bx + 1), ow);
  int32_t y0 = bh * by, y1 = std::min(bh * (by + 1), oh);
  int32_t c0 = 0, c1 = 0, r0 = 0, r1 = 0;
  sourceBlocks(iw, ow, x0, x1, bwi, &c0, &c1);
  sourceBlocks(ih, oh, y0, y1, bh, &r0, &r1);
  FetchedBlocks table;
  if (!fetchedAllocate(table, filter_instance, plane, c0, c1, r0, r1)) return served;
  int32_t result = 0;
  for (int32_t r = r0; r <= r1 && result == 0; ++r)
    for (int32_t c = c0; c <= c1 && result == 0; ++c) result = fetchedGet(table, c, r);
  // The output block is requested only after all sources have arrived, so a failed fetch leaves no
  // new block behind. Both failures share the exit below, which gives the table back.
  if (result == 0) result = filter->new_block(filter_instance, bx, by, plane, im_block);
  if (result != 0) {
    fetchedRelease(table, filter_instance);
    return result;
  }

  double sx = static_cast<double>(iw) / ow, sy = static_cast<double>(ih) / oh;
  bool wideIn = (filter_instance->input_bits & kFltBitsMask) == 16;
  bool wideOut = (filter_instance->output_bits & kFltBitsMask) == 16;
  int32_t width = std::min(im_block->width, x1 - x0), height = std::min(im_block->height, y1 - y0);
  // Per output column: the two source pixels' block columns (in the table)
  // and positions in them, and the weight of the second.
  struct Column {
    int32_t block[2];
    int32_t pixel[2];
    double weight;
  };
  // The horizontal taps are the same for each line and plane, so they are worked out once. Block
  // columns are stored relative to c0, as indexes into upper and lower.
  std::vector<Column> cols(static_cast<size_t>(width));
  for (int32_t x = 0; x < width; ++x) {
    Tap t = tapOf(x0 + x, sx);
    // At the last source pixel the second is the first again, so the weight has no effect and no
    // block beyond the image is indexed.
    int32_t second = t.first + 1 < iw ? t.first + 1 : t.first;
    Column& c = cols[static_cast<size_t>(x)];
    c.block[0] = t.first / bwi - c0;
    c.pixel[0] = t.first % bwi;
    c.block[1] = second / bwi - c0;
    c.pixel[1] = second % bwi;
    c.weight = t.weight;
  }
  int32_t outStride = blockStride(filter_instance->output_bits, im_block->width);
  PlaneRange planes = planeRange(plane, filter_instance->output_image_ncomps);
  std::vector<const uint8_t*> upper(static_cast<size_t>(table.columns)), lower(static_cast<size_t>(table.columns));
  auto lineOf = [&](int32_t column, int32_t line, int32_t p) -> const uint8_t* {
    // The stride comes from the block's own width, since a block at the right edge is narrower
    // than the others. Blocks have the same number of lines on both sides, so bh serves for the
    // input too.
    const KxImageBlock* b = table.at(c0 + column, line / bh);
    if (!b) return nullptr;
    return b->planes[p].data +
           static_cast<ptrdiff_t>(line % bh) * blockStride(filter_instance->input_bits, b->width);
  };
  for (int32_t p = planes.first; p < planes.end; ++p) {
    uint8_t* out = im_block->planes[p].data;
    for (int32_t y = 0; y < height; ++y) {
      Tap ty = tapOf(y0 + y, sy);
      int32_t second = ty.first + 1 < ih ? ty.first + 1 : ty.first;
      for (int32_t c = 0; c < table.columns; ++c) {
        upper[static_cast<size_t>(c)] = lineOf(c, ty.first, p);
        lower[static_cast<size_t>(c)] = lineOf(c, second, p);
      }
      double fy = ty.weight;
      uint8_t* outLine = out + static_cast<ptrdiff_t>(y) * outStride;
      for (int32_t x = 0; x < width; ++x) {
        const Column& c = cols[static_cast<size_t>(x)];
        const uint8_t* u0 = upper[static_cast<size_t>(c.block[0])];
        const uint8_t* u1 = upper[static_cast<size_t>(c.block[1])];
        const uint8_t* l0 = lower[static_cast<size_t>(c.block[0])];
        const uint8_t* l1 = lower[static_cast<size_t>(c.block[1])];
        double p00 = u0 ? readSample(u0, c.pixel[0], wideIn) : 0.0;
        double p10 = u1 ? readSample(u1, c.pixel[1], wideIn) : 0.0;
        double p01 = l0 ? readSample(l0, c.pixel[0], wideIn) : 0.0;
        double p11 = l1 ? readSample(l1, c.pixel[1], wideIn) : 0.0;
        double fx = c.weight;
        // Horizontal blend on both lines, then vertical between them. The weights lie between 0
        // and 1, so the result needs no clamp; the cast drops the fraction, so 100 and 103 at 0.25
        // give 100.75 and store 100.
        double value = ((1 - fx) * p00 + fx * p10) * (1 - fy) + ((1 - fx) * p01 + fx * p11) * fy;
        writeSample(outLine, x, wideOut, static_cast<uint32_t>(value));
      }
    }
  }
  fetchedRelease(table, filter_instance);
  return 0;
}

int32_t interpolatePurge(KxFilterInstance* filter_instance, int32_t* count);

// Has to be constexpr because the record is a template argument. It can hold the address of
// interpolate_api before that is built from it, thanks to the extern declaration at the top.
constexpr DerivedModule kInterpolate = {"interpolate",
                                        &interpolate_api,
                                        &interpolate_details,
                                        "filter->kx_flt_api == &interpolate_api",
                                        "filter_instance->filter->kx_flt_api == &interpolate_api",
                                        false,
                                        true,
                                        interpolateRule,
                                        interpolateSizes,
                                        nullptr,
                                        interpolateCompute};

// A source block is purged from the previous filter once every output block
// it feeds is held in this filter's store.
int32_t interpolatePurge(KxFilterInstance* filter_instance, int32_t* count) {
  DerivedSlots<kInterpolate>::assertInstance(filter_instance);
  KxFilter* filter = filter_instance->filter;
  KxFilterInstance* prev = filter_instance->prev;
  // Without a store of its own this instance holds no blocks to check, so only the call further
  // down the chain is left.
  if (prev && filter_instance->im_store) {
    double scaleX = static_cast<double>(filter_instance->output_width) / filter_instance->input_width;
    double scaleY = static_cast<double>(filter_instance->output_height) / filter_instance->input_height;
    int32_t bwo = blockPixels(filter, filter_instance->output_bits);
    int32_t bwi = blockPixels(filter, filter_instance->input_bits);
    int32_t bh = filter->block_lines();
    int32_t columns = 0, rows = 0, planes = 0;
    filter->block_grid(filter_instance, &columns, &rows, &planes);
    int32_t inColumns = blocksOver(filter_instance->input_width, bwi);
    int32_t inRows = blocksOver(filter_instance->input_height, bh);
    for (int32_t r = 0; r < inRows; ++r)
      for (int32_t c = 0; c < inColumns; ++c) {
        int32_t x0 = c * bwi, y0 = r * bh;
        // The column range includes last, while the row range stops before bottom. For 1000 by 150
        // made 3300 by 495 with blocks of 256 by 64, source block (1, 1) is checked against
        // columns 3 to 7 and rows 3 to 6.
        int32_t first = static_cast<int32_t>(x0 * scaleX / bwo);
        int32_t last = static_cast<int32_t>(((x0 + bwi) * scaleX + bwo - 1) / bwo);
        int32_t top = static_cast<int32_t>(y0 * scaleY / bh);
        int32_t bottom = static_cast<int32_t>(((y0 + bh) * scaleY + bh - 1) / bh);
        last = std::min(last, columns - 1);
        bottom = std::min(bottom, rows);
        for (int32_t p = 0; p < planes; ++p) {
          bool all = true;
          for (int32_t row = top; row < bottom && all; ++row)
            for (int32_t column = first; column <= last && all; ++column)
              all = filter->present_a(filter_instance->im_store, column, row, p) != 0;
          if (!all) continue;
          if (int32_t result = purgeOne(prev, c, r, p, count, filter_instance->input_ncomps)) return result;
        }
      }
  }
  // The request travels on towards the start of the chain, but stops before the first instance,
  // which has no previous filter whose blocks it could purge.
  if (prev && prev->prev) return prev->filter->purge(prev, count);
  return 0;
}

}  // namespace

KxFltApi interpolate_api = derivedApi<kInterpolate>("flt_interpolate", "Interpolate", interpolatePurge);

KxFltApi* interpolateGetApi() { return &interpolate_api; }
