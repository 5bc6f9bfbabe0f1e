// "flt_decimate": resamples to a smaller image, each output pixel taking
// one source pixel near the middle of the source area it stands for. An
// instance works to the output size it is made with; configure proposes the
// input's size.
#include <cmath>
#include <cstddef>
#include <vector>

#include "fltcommon.h"

// Shrinks an image by picking one source pixel for each output pixel, without averaging. When the
// base filter cannot serve a block, decimateCompute works out the window of source blocks behind
// it, fetches them all, creates the output block and copies samples through lookup tables for
// columns and lines. The purge uses the same window calculation, so it reaches the source blocks
// that a computation would have fetched. Both rely on the sizes stored in the instance.
extern KxFltApi decimate_api;

namespace {

// Not const, because flt_init stores the base filter here and the shared slots call through it.
KxFltDetails decimate_details = derivedDetails(3, 100);

void decimateRule(KxFltImageData* input, KxFltImageData* output, int32_t* accept) {
  int32_t bits = input->bits & kFltBitsMask;
  if (bits != 8 && bits != 16) {
    *accept = 0;
    return;
  }
  output->width = input->width;
  output->height = input->height;
}

// The sizes an instance can work to: never larger than its input.
bool decimateSizes(const KxFltImageData* input, const KxFltImageData* output) {
  // This keeps both scales at 1 or more and the divisions by the output size away from zero.
  return output->width > 0 && output->height > 0 && output->width <= input->width && output->height <= input->height;
}

// The source geometry of an output block.
struct DecimateWindow {
  // Source pixels per output pixel. Of the ranges below, x1, y1, ix1 and iy1 are exclusive ends,
  // while c1 and r1 are the last blocks included.
  double sx, sy;
  int32_t bwo, bwi, bh;
  int32_t x0, x1, y0, y1;    // the output region
  int64_t ix1, iy1;          // the source region's ends
  int32_t c0, c1, r0, r1;    // the source blocks
};

DecimateWindow decimateWindow(KxFilterInstance* filter_instance, int32_t bx, int32_t by) {
  KxFilter* filter = filter_instance->filter;
  DecimateWindow w{};
  // 64 bits, so that the products of size and position below do not overflow.
  int64_t iw = filter_instance->input_width, ih = filter_instance->input_height;
  int64_t ow = filter_instance->output_width, oh = filter_instance->output_height;
  w.sx = static_cast<double>(iw) / static_cast<double>(ow);
  w.sy = static_cast<double>(ih) / static_cast<double>(oh);
  w.bwo = blockPixels(filter, filter_instance->output_bits);
  w.bwi = blockPixels(filter, filter_instance->input_bits);
  w.bh = filter->block_lines();
  w.x0 = w.bwo * bx;
  w.x1 = static_cast<int32_t>(std::min<int64_t>(static_cast<int64_t>(w.bwo) * (bx + 1), ow));
  w.y0 = w.bh * by;
  w.y1 = static_cast<int32_t>(std::min<int64_t>(static_cast<int64_t>(w.bh) * (by + 1), oh));
  // Rounds down: an input 1000 wide, an output 300 wide and x1 = 256 give 256000 / 300 = 853.
  w.ix1 = iw * w.x1 / ow;
  w.iy1 = ih * w.y1 / oh;
  // With 256-pixel blocks on both sides, output block 0 needs source columns 0 to (853 - 1) / 256
  // = 3. Output block 1 starts at source pixel 853 and so needs column 3 again: neighbouring
  // windows can share a source block.
  w.c0 = static_cast<int32_t>(iw * w.x0 / ow / w.bwi);
  w.c1 = static_cast<int32_t>((w.ix1 - 1) / w.bwi);
  w.r0 = static_cast<int32_t>(ih * w.y0 / oh / w.bh);
  w.r1 = static_cast<int32_t>((w.iy1 - 1) / w.bh);
  return w;
}

// The source pixel of output position o, or -1 when it has none.
int64_t decimateSource(int32_t o, double scale, int64_t end) {
  // The middle of the source pixels covered by o. With a scale of 4, o = 3 covers 12 to 15 and
  // gives 12 + 1.5 = 13.5, cut to pixel 13; with a scale of 1 it is o itself.
  double at = o * scale + (scale - 1.0) / 2.0;
  // Written as a negated test so that a NaN position also gives -1.
  if (!(at < std::min(o * scale + scale, static_cast<double>(end)))) return -1;
  return static_cast<int64_t>(at);
}

int32_t decimateCompute(KxFilterInstance* filter_instance, int32_t bx, int32_t by, int32_t plane,
                        KxImageBlock* im_block, int32_t served) {
  KxFilter* filter = filter_instance->filter;
  DecimateWindow w = decimateWindow(filter_instance, bx, by);
  FetchedBlocks table;
  // Without memory for the table, the base's own non-zero result is handed back.
  if (!fetchedAllocate(table, filter_instance, plane, w.c0, w.c1, w.r0, w.r1)) return served;
  int32_t result = 0;
  for (int32_t r = w.r0; r <= w.r1 && result == 0; ++r)
    for (int32_t c = w.c0; c <= w.c1 && result == 0; ++c) result = fetchedGet(table, c, r);
  // The output block is created only after every source block has arrived, so a failed fetch
  // leaves no new block behind.
  if (result == 0) result = filter->new_block(filter_instance, bx, by, plane, im_block);
  if (result != 0) {
    fetchedRelease(table, filter_instance);
    return result;
  }

  bool wideIn = (filter_instance->input_bits & kFltBitsMask) == 16;
  bool wideOut = (filter_instance->output_bits & kFltBitsMask) == 16;
  int32_t width = std::min(im_block->width, w.x1 - w.x0), height = std::min(im_block->height, w.y1 - w.y0);
  // Each output column's source: a column of the table and a byte offset in
  // its line. Pixels without a source read the last "column", a line of
  // zeros.
  int32_t none = table.columns;
  // The column mapping is the same for every line and plane, so it is worked out once.
  std::vector<int32_t> column(static_cast<size_t>(width)), offset(static_cast<size_t>(width));
  for (int32_t x = 0; x < width; ++x) {
    int64_t source = decimateSource(w.x0 + x, w.sx, w.ix1);
    int32_t c = source < 0 ? -1 : static_cast<int32_t>(source / w.bwi) - table.column0;
    int32_t pixel = source < 0 ? 0 : static_cast<int32_t>(source % w.bwi);
    // The width comes from the first row of the table, so the offsets rely on the blocks below
    // being equally wide.
    const KxImageBlock* b = c >= 0 && c < table.columns ? table.at(table.column0 + c, table.row0) : nullptr;
    bool held = b && pixel < b->width;
    column[static_cast<size_t>(x)] = held ? c : none;
    offset[static_cast<size_t>(x)] = held ? pixel * (wideIn ? 2 : 1) : 0;
  }
  // As long as a full block line, because a column with a real offset also reads from here when
  // its block has no such line.
  std::vector<uint8_t> zeros(static_cast<size_t>(filter->block_bytes()) + 2, 0);
  std::vector<const uint8_t*> lines(static_cast<size_t>(table.columns) + 1);
  lines[static_cast<size_t>(none)] = zeros.data();
  int32_t outStride = blockStride(filter_instance->output_bits, im_block->width);
  PlaneRange planes = planeRange(plane, filter_instance->output_image_ncomps);
  for (int32_t p = planes.first; p < planes.end; ++p) {
    uint8_t* out = im_block->planes[p].data;
    for (int32_t y = 0; y < height; ++y) {
      uint8_t* outLine = out + static_cast<ptrdiff_t>(y) * outStride;
      int64_t sourceLine = decimateSource(w.y0 + y, w.sy, w.iy1);
      // An absolute block row, as table.at expects, whereas the entries in column count from the
      // table's first column.
      int32_t row = sourceLine < 0 ? -1 : static_cast<int32_t>(sourceLine / w.bh);
      int32_t lineInBlock = sourceLine < 0 ? 0 : static_cast<int32_t>(sourceLine % w.bh);
      // The source line in each block column of the table (zeros where none).
      for (int32_t c = 0; c < table.columns; ++c) {
        const KxImageBlock* b = row < 0 ? nullptr : table.at(table.column0 + c, row);
        // The stride follows each block's own width, since a block may be narrower than a full
        // one.
        lines[static_cast<size_t>(c)] =
            b && lineInBlock < b->height
                ? b->planes[p].data +
                      static_cast<ptrdiff_t>(lineInBlock) * blockStride(filter_instance->input_bits, b->width)
                : zeros.data();
      }
      if (!wideIn && !wideOut) {
        for (int32_t x = 0; x < width; ++x)
          outLine[x] = lines[static_cast<size_t>(column[static_cast<size_t>(x)])][offset[static_cast<size_t>(x)]];
      } else {
        for (int32_t x = 0; x < width; ++x) {
          // The byte offset is already added here, so the sample is read at index 0.
          const uint8_t* at =
              lines[static_cast<size_t>(column[static_cast<size_t>(x)])] + offset[static_cast<size_t>(x)];
          writeSample(outLine, x, wideOut, readSample(at, 0, wideIn));
        }
      }
    }
  }
  // Only now, because lines points into the fetched blocks until the last plane is written.
  fetchedRelease(table, filter_instance);
  return 0;
}

int32_t decimatePurge(KxFilterInstance* filter_instance, int32_t* count);

// copiesPurge is false, so flt_init leaves decimatePurge in its slot. With no default parameters,
// a null params goes to the base unchanged.
constexpr DerivedModule kDecimate = {"decimate",
                                     &decimate_api,
                                     &decimate_details,
                                     "filter->kx_flt_api == &decimate_api",
                                     "filter_instance->filter->kx_flt_api == &decimate_api",
                                     false,
                                     true,
                                     decimateRule,
                                     decimateSizes,
                                     nullptr,
                                     decimateCompute};

// For every block of this filter that the store holds, the previous filter
// purges the source blocks it was made from.
int32_t decimatePurge(KxFilterInstance* filter_instance, int32_t* count) {
  DerivedSlots<kDecimate>::assertInstance(filter_instance);
  KxFilter* filter = filter_instance->filter;
  KxFilterInstance* prev = filter_instance->prev;
  if (prev && filter_instance->im_store) {
    int32_t columns = 0, rows = 0, planes = 0;
    filter->block_grid(filter_instance, &columns, &rows, &planes);
    for (int32_t by = 0; by < rows; ++by)
      for (int32_t bx = 0; bx < columns; ++bx) {
        // The grid is in output blocks, which differ from the source blocks when the image
        // shrinks; the window translates between them.
        if (!filter->present_b(filter_instance->im_store, bx, by, KX_FLT_ALL_PLANES)) continue;
        DecimateWindow w = decimateWindow(filter_instance, bx, by);
        // A source block shared by two windows is requested twice, but adds to the count only when
        // the previous filter reports it freed.
        for (int32_t r = w.r0; r <= w.r1; ++r)
          for (int32_t c = w.c0; c <= w.c1; ++c)
            if (int32_t result = purgeOne(prev, c, r, KX_FLT_ALL_PLANES, count, filter_instance->input_ncomps))
              return result;
      }
  }
  // Goes on only when the previous filter has a predecessor of its own, unlike purgePrevious,
  // which always calls the previous filter's purge if there is one.
  if (prev && prev->prev) return prev->filter->purge(prev, count);
  return 0;
}

}  // namespace

// Not const either: flt_init fills in the slots taken from the base, so those stay null until it
// has run.
KxFltApi decimate_api = derivedApi<kDecimate>("flt_decimate", "Decimate", decimatePurge);

KxFltApi* decimateGetApi() { return &decimate_api; }
