// bench/ripmodules: the RIP's optional modules against plain loops of the
// same arithmetic over the same data, in CPU time, one run each.
//
//   the halftone modules on an A4 600 dpi 8-bit grey page (4960 × 7016) in
//   128-line bands with a full mask, against a loop that compares each
//   sample with its threshold and packs bits (or bytes);
//   the image filters through the filter host: a 3 × 3 convolution of the
//   same page in 128-byte × 128-line blocks, 2:1 decimation of it, and 3.3×
//   interpolation of a 1000 × 1000 image, against whole-image loops.
//
// Each ratio's target is at most 2.0. It also prints the speed of htm8ml's
// sparse-mask and 16-bit variants and the time to build a level table.
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

#include "../common/benchutil.h"
#include "filterhost.h"
#include "filterref.h"
#include "htm.h"

namespace {

// The width is a whole number of 32-bit words (4960 / 32 = 155), but the height is no multiple of
// the band: 54 bands of 128 lines cover 6912, and the last has 104.
constexpr int32_t kWidth = 4960, kHeight = 7016, kBand = 128;

// CPU time of the whole process, all threads together, so time spent waiting does not count.
double cpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

double timed(const std::function<void()>& work) {
  double start = cpuSeconds();
  work();
  return cpuSeconds() - start;
}

// Keeps results alive so that no loop is optimised away.
volatile uint32_t sink = 0;

void report(const char* name, double value, double target) {
  std::printf("ratio %s: %s (target at most %s: %s)\n", name, qvbench::Number(value, 2).c_str(),
              qvbench::Number(target, 1).c_str(), value <= target ? "met" : "missed");
}

// A diagonal ramp with noise from the top four bits of a fixed-seed generator, so each run sees
// the same page. At x = 800, y = 160 the sample is 100 + 10 plus 0 to 15; sums past 255 wrap to
// dark.
std::vector<uint8_t> page(int32_t width, int32_t height) {
  std::vector<uint8_t> p(static_cast<size_t>(width) * static_cast<size_t>(height));
  uint32_t seed = 7;
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x) {
      seed = seed * 1664525u + 1013904223u;
      p[static_cast<size_t>(y) * width + x] = static_cast<uint8_t>((x / 8 + y / 16 + (seed >> 28)) & 0xff);
    }
  return p;
}

// ---- Halftones -----------------------------------------------------------------

struct Screening {
  // Borrowed, not copied: the page must outlive the screening. Callers fill the struct by
  // position, so the order of the fields matters.
  const std::vector<uint8_t>* source;
  int32_t srcDepth = 8, dstDepth = 1;
  bool sparse = false;
  int32_t done = 0;
};

// Gets the Screening back from core_word1, where screenPage puts it for each band.
void onDone(KxHtmRequest* r, int32_t code) { static_cast<Screening*>(r->core_word1)->done = code; }

void* benchAlloc(void*, size_t size) { return std::malloc(size); }
void benchFree(void*, void* block) { std::free(block); }
int benchContext;
HtmMemoryApi benchMemory{1, &benchContext, benchAlloc, benchFree};

// Screens the page band by band; the destination of each band is reused.
void screenPage(KxHtmApi* api, void* instance, Screening& s, int32_t width) {
  // One description serves all bands. For 4960 pixels a mask or 1-bit line takes 155 words, 620
  // bytes, while an 8-bit line takes 4960 bytes.
  KxHtmRenderInfo info{};
  info.width = width;
  info.height = kHeight;
  info.src_bit_depth = s.srcDepth;
  info.dst_bit_depth = s.dstDepth;
  info.msk_linebytes = (width + 31) / 32 * 4;
  info.src_linebytes = width * s.srcDepth / 8;
  info.dst_linebytes = s.dstDepth == 1 ? (width + 31) / 32 * 4 : width;
  std::vector<uint32_t> mask(static_cast<size_t>(info.msk_linebytes / 4) * kBand, 0xffffffffu);
  // Mixes the word's index into a fixed pattern, so that neighbouring mask words differ and the
  // module meets broken runs instead of solid ones.
  if (s.sparse)
    for (size_t i = 0; i < mask.size(); ++i) mask[i] = 0x0f0f00ffu ^ static_cast<uint32_t>(i * 2654435761u);
  // Held as 32-bit words, rounded up, so that the band is aligned for word-wise output.
  std::vector<uint32_t> out((static_cast<size_t>(info.dst_linebytes) * kBand + 3) / 4);
  const uint8_t* channel = nullptr;
  uint8_t* destination = reinterpret_cast<uint8_t*>(out.data());
  // The request and the channel pointer change with each band, so a module has to be finished with
  // both when the render call returns.
  for (int32_t y = 0; y < kHeight; y += kBand) {
    KxHtmRequest r{};
    r.core_word1 = &s;
    r.done = onDone;
    r.instance = instance;
    r.render_info = &info;
    r.band_num = y / kBand;
    r.first_line_y = y;
    // Keeps the last band inside the page: at y = 6912 only 104 lines are left.
    r.num_lines = std::min(kBand, kHeight - y);
    r.msk_bitmap = mask.data();
    r.msk_mode = 0;
    channel = s.source->data() + static_cast<size_t>(y) * info.src_linebytes;
    r.num_src_channels = 1;
    r.src_channels = &channel;
    r.num_dst_channels = 1;
    r.dst_channels = &destination;
    api->htm_render_band(&r);
  }
  sink = sink + out[0];
}

// The plain loop: each sample against its threshold of a square matrix,
// packed into bits or bytes.
void thresholdPage(const std::vector<uint8_t>& source, const uint8_t* matrix, int32_t size, bool bits) {
  // Room for one band only; lines wrap round in it as in screenPage, so both sides touch a like
  // amount of output memory.
  std::vector<uint32_t> out((static_cast<size_t>(bits ? (kWidth + 31) / 32 * 4 : kWidth) * kBand + 3) / 4);
  auto* bytes = reinterpret_cast<uint8_t*>(out.data());
  for (int32_t y = 0; y < kHeight; ++y) {
    const uint8_t* line = source.data() + static_cast<size_t>(y) * kWidth;
    const uint8_t* row = matrix + (y % size) * size;
    int32_t l = y % kBand;
    if (bits) {
      uint32_t* words = out.data() + static_cast<size_t>(l) * ((kWidth + 31) / 32);
      // Runs on across word borders and wraps by comparison, which spares a division for each
      // sample and also suits a matrix whose size does not divide 32.
      int32_t column = 0;
      for (int32_t x0 = 0; x0 < kWidth; x0 += 32) {
        uint32_t w = 0;
        int32_t n = std::min(32, kWidth - x0);
        for (int32_t k = 0; k < n; ++k) {
          // The leftmost pixel goes to the highest bit. The comparison is strict: with a threshold
          // of 15, a sample of 15 stays clear and 16 sets the bit.
          if (line[x0 + k] > row[column]) w |= 0x80000000u >> k;
          if (++column == size) column = 0;
        }
        words[x0 / 32] = w;
      }
    } else {
      uint8_t* o = bytes + static_cast<size_t>(l) * kWidth;
      int32_t column = 0;
      for (int32_t x = 0; x < kWidth; ++x) {
        o[x] = line[x] > row[column] ? 255 : 0;
        if (++column == size) column = 0;
      }
    }
  }
  sink = sink + out[0];
}

// Selects an instance by a dictionary that points straight at the caller's entries, which must
// stay alive during the call. Gives null when the module answers anything but 0; an instance got
// here goes back through htm_release.
void* selectOf(KxHtmApi* api, std::vector<KxParam>& entries) {
  KxParam dict{};
  dict.type = PARAM_DICT;
  dict.value.entries = entries.data();
  dict.length = static_cast<int32_t>(entries.size());
  KxHtmSelectInfo info{0, 0};
  KxHtmDetails details{};
  KxHtmErrorQual qual{};
  return api->htm_select(&info, &dict, &details, &qual) == 0 ? details.instance : nullptr;
}

// Keeps the pointer to the name without copying it, so the name must outlive the parameter; the
// callers pass literals.
KxParam integer(const char* name, int32_t value) {
  KxParam p{};
  p.name = name;
  p.name_length = static_cast<int32_t>(std::strlen(name));
  p.type = PARAM_INTEGER;
  p.value.integer = value;
  return p;
}

// Times each module and then its plain loop over the same page, so that a ratio compares equal
// input. The 16 thresholds are the multiples of 15 from 15 to 240, once each: a flat grey of 100
// exceeds six of them and sets 6 of 16 pixels.
void halftones(const std::vector<uint8_t>& grey) {
  const uint8_t four[16] = {15, 135, 45, 165, 195, 75, 225, 105, 60, 180, 30, 150, 240, 120, 210, 90};
  KxHtmApi* h4 = htm4x4GetApi();
  std::vector<KxParam> d4 = {integer("Screen", 0)};
  void* i4 = selectOf(h4, d4);
  Screening s{&grey};
  double module = timed([&] { screenPage(h4, i4, s, kWidth); });
  double plain = timed([&] { thresholdPage(grey, four, 4, true); });
  report("htm4x4/threshold", module / plain, 2.0);
  h4->htm_release(i4);

  KxHtmApi* ml = htm8mlGetApi();
  // Set before the first selection from this module, so that every instance below is made with the
  // allocator in place.
  ml->memory_api = &benchMemory;
  int32_t size = 0;
  const uint8_t* matrix = htm8mlMatrix(0, &size);
  std::vector<KxParam> d1 = {integer("Levels", 2), integer("Screen", 0)};
  void* one = selectOf(ml, d1);
  Screening s1{&grey};
  module = timed([&] { screenPage(ml, one, s1, kWidth); });
  plain = timed([&] { thresholdPage(grey, matrix, size, true); });
  report("htm8ml-1bit/threshold", module / plain, 2.0);

  // Asks for 16 levels, while the plain loop it is held against still writes only 0 or 255.
  std::vector<KxParam> d8 = {integer("Levels", 16), integer("Screen", 0)};
  void* eight = selectOf(ml, d8);
  Screening s8{&grey, 8, 8};
  module = timed([&] { screenPage(ml, eight, s8, kWidth); });
  plain = timed([&] { thresholdPage(grey, matrix, size, false); });
  report("htm8ml-8bit/threshold", module / plain, 2.0);

  double pixels = static_cast<double>(kWidth) * kHeight / 1e6;
  Screening sparse{&grey, 8, 1, true};
  double t = timed([&] { screenPage(ml, one, sparse, kWidth); });
  std::printf("htm8ml 1-bit, sparse mask: %s Mpixel/s\n", qvbench::Number(pixels / t, 1).c_str());
  // The same page as 16-bit samples (half as many pixels a line).
  Screening wide{&grey, 16, 1};
  // Half the width at two bytes a sample keeps a line at 4960 bytes, so the bands still step
  // through the grey page exactly. The speed therefore counts half the pixels.
  t = timed([&] { screenPage(ml, one, wide, kWidth / 2); });
  std::printf("htm8ml 16-bit to 1-bit: %s Mpixel/s\n", qvbench::Number(pixels / 2 / t, 1).c_str());
  // Released only now, because the sparse and 16-bit runs use the same 1-bit instance.
  ml->htm_release(one);
  ml->htm_release(eight);

  t = timed([&] {
    // 2 to 255 makes 254 tables, the divisor below. Each turn's time also holds building the
    // parameters and releasing the instance.
    for (int32_t levels = 2; levels <= 255; ++levels) {
      std::vector<KxParam> d = {integer("Levels", levels), integer("Screen", 0)};
      void* i = selectOf(ml, d);
      ml->htm_release(i);
    }
  });
  std::printf("htm8ml level table: %s µs a table (L = 2..255)\n", qvbench::Number(t / 254 * 1e6, 1).c_str());
}

// ---- Image filters -----------------------------------------------------------------

double filterTime(flthost::FilterHost& host, KxFilter* filter, const flthost::Image& image, int32_t w, int32_t h,
                  void* params) {
  // Only producing the output is timed; setting up the chain and ending it stay outside. The
  // filter is ended before the source it reads from.
  KxFilterInstance* src = host.source(image);
  KxFilterInstance* f = host.chain(filter, src, w, h, params);
  // The blocks stay in the filter's store, the core's cache of its output.
  double t = timed([&] { sink = sink + static_cast<uint32_t>(host.produce(f)); });
  host.end(f);
  host.end(src);
  return t;
}

// Runs each filter through one host with 128 × 128 blocks, then its reference over the whole image
// with the same input and output size.
void filters(const std::vector<uint8_t>& grey) {
  flthost::FilterHost host(128, 128);
  KxFilter* convolve = host.add(convolveGetApi());
  KxFilter* decimate = host.add(decimateGetApi());
  KxFilter* interpolate = host.add(interpolateGetApi());
  flthost::Image image(kWidth, kHeight, 8, 1);
  image.planes[0] = grey;

  // The 9 in the head must match the number of taps filled in below. The centre weighs 9 and its
  // eight neighbours -1 each, a sharpening kernel whose weights sum to 1.
  KxConvolveKernelOf<9> k{{1.0, 0.0, 9}, {}};
  int32_t n = 0;
  for (int32_t dy = -1; dy <= 1; ++dy)
    for (int32_t dx = -1; dx <= 1; ++dx) k.tap[n++] = {dx, dy, dx == 0 && dy == 0 ? 9.0 : -1.0};
  double module = filterTime(host, convolve, image, kWidth, kHeight, &k);
  double plain = timed([&] { sink = sink + flthost::convolveReference(image, &k.head).planes[0][0]; });
  report("convolve/plain", module / plain, 2.0);

  module = filterTime(host, decimate, image, kWidth / 2, kHeight / 2, nullptr);
  plain = timed([&] { sink = sink + flthost::decimateReference(image, kWidth / 2, kHeight / 2).planes[0][0]; });
  report("decimate/plain", module / plain, 2.0);

  flthost::Image small(1000, 1000, 8, 1);
  // Takes the page's top left corner. It goes line by line because the lines are 4960 bytes apart
  // in the page but 1000 in the small image.
  for (int32_t y = 0; y < 1000; ++y)
    std::memcpy(small.planes[0].data() + static_cast<size_t>(y) * 1000, grey.data() + static_cast<size_t>(y) * kWidth,
                1000);
  module = filterTime(host, interpolate, small, 3300, 3300, nullptr);
  plain = timed([&] { sink = sink + flthost::interpolateReference(small, 3300, 3300).planes[0][0]; });
  report("interpolate/plain", module / plain, 2.0);
}

}  // namespace

// Both halves share one page. A missed target is only printed and does not change the exit code.
int main() {
  std::vector<uint8_t> grey = page(kWidth, kHeight);
  halftones(grey);
  filters(grey);
  return 0;
}
