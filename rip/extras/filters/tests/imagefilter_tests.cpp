// The image filter modules in the filter host: the base filter's rules, each
// module against a plain whole-image form of its arithmetic, and the keep
// counts of the blocks a module fetches from the filter before it.
#include <gtest/gtest.h>

#include "filterhost.h"
#include "filterref.h"

using flthost::FilterHost;
using flthost::Image;

namespace {

// A picture with structure everywhere: no two neighbours alike in general.
Image pattern(int32_t w, int32_t h, int32_t bits = 8, int32_t ncomps = 1) {
  Image image(w, h, bits, ncomps);
  uint32_t top = bits == 16 ? 65535 : 255;
  for (int32_t p = 0; p < ncomps; ++p)
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) {
        // The factor 257 stretches 8-bit values over 16 bits (255 becomes 65535). Pixel (2, 2) of
        // plane 0 is 14 + 26 + 4 = 44, or 11308 in 16 bits; larger sums wrap at the modulo below.
        auto v = static_cast<uint32_t>(x * 7 + y * 13 + (x * y) % 31 + p * 50) * (bits == 16 ? 257 : 1);
        image.set(p, x, y, v % (top + 1));
      }
  return image;
}

// With all neighbours equal, a kernel whose weights sum to its divisor must give the same image
// back.
Image flat(int32_t w, int32_t h, uint32_t value) {
  Image image(w, h, 8, 1);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) image.set(0, x, y, value);
  return image;
}

// The centre weight 9 and eight weights of -1 sum to 1, the divisor, so brightness is kept on even
// areas.
KxConvolveKernelOf<9> sharpen() {
  KxConvolveKernelOf<9> k{{1.0, 0.0, 9}, {}};
  int32_t i = 0;
  for (int32_t dy = -1; dy <= 1; ++dy)
    for (int32_t dx = -1; dx <= 1; ++dx) k.tap[i++] = {dx, dy, dx == 0 && dy == 0 ? 9.0 : -1.0};
  return k;
}

// The sizes are compared first so that the loops stay inside both images. A failed ASSERT leaves
// only this helper, and the calling test goes on.
void expectSame(const Image& got, const Image& want) {
  ASSERT_EQ(got.width, want.width);
  ASSERT_EQ(got.height, want.height);
  for (int32_t p = 0; p < want.ncomps; ++p)
    for (int32_t y = 0; y < want.height; ++y)
      for (int32_t x = 0; x < want.width; ++x)
        ASSERT_EQ(got.at(p, x, y), want.at(p, x, y)) << "plane " << p << " at (" << x << ", " << y << ")";
}

// Blocks are 256 bytes by 64 lines, so 256 pixels wide at 8 bits and 128 at 16. host must stay the
// first member: the others are initialised from it in order of declaration.
class ImageFilters : public ::testing::Test {
 protected:
  FilterHost host{256, 64};
  KxFilter* null_ = host.add(nullGetApi());
  KxFilter* convolve = host.add(convolveGetApi());
  KxFilter* decimate = host.add(decimateGetApi());
  KxFilter* interpolate = host.add(interpolateGetApi());
};

// Release and single-block purge are the base's own functions in each module. The whole purge is
// shared by the null filter only in this check, while convolve has to bring its own.
TEST_F(ImageFilters, EveryModuleFindsTheBaseAndCopiesItsSlots) {
  for (KxFilter* f : {null_, convolve, decimate, interpolate}) {
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->kx_flt_api->flt_release_block, filterbase_api.flt_release_block);
    EXPECT_EQ(f->kx_flt_api->flt_purge_block, filterbase_api.flt_purge_block);
    KxFltDetails d{};
    f->kx_flt_api->flt_details(&d);
    EXPECT_STREQ(d.base_name, "flt_filterbase");
    EXPECT_EQ(d.base_filter, host.base());
  }
  EXPECT_EQ(null_->kx_flt_api->flt_purge, filterbase_api.flt_purge);
  EXPECT_NE(convolve->kx_flt_api->flt_purge, filterbase_api.flt_purge);
}

struct ConfigureCase {
  const char* module;
  int32_t type, bits, width, height;
  int32_t accept, outWidth, outHeight;  // outWidth -1: left as it was
};

// The interpolate case shows the cut of 23.1 and 29.7 to 23 and 29, and the 0x40 case that bits
// above the depth mask don't count towards the depth.
TEST_F(ImageFilters, ConfigureRules) {
  const ConfigureCase cases[] = {
      {"flt_filterbase", 2, 8, 10, 10, 1, -1, -1},  {"flt_filterbase", 2, 16, 10, 10, 0, -1, -1},
      {"flt_filterbase", 3, 8, 10, 10, 0, -1, -1},  {"flt_null", 2, 8, 10, 10, 1, -1, -1},
      {"flt_decimate", 2, 8, 40, 30, 1, 40, 30},    {"flt_decimate", 2, 16, 40, 30, 0, -1, -1},
      {"flt_decimate", 2, 4, 40, 30, 0, -1, -1},    {"flt_interpolate", 2, 8, 7, 9, 1, 23, 29},
      {"flt_interpolate", 2, 4, 7, 9, 0, -1, -1},   {"flt_convolve", 2, 0x40 | 8, 5, 5, 1, -1, -1},
  };
  for (const ConfigureCase& c : cases) {
    SCOPED_TRACE(std::string(c.module) + " bits " + std::to_string(c.bits));
    KxFilter* f = host.find(c.module);
    // Output sizes start at -1 to show whether a module wrote them, and accept starts at 1 because
    // a rule may only clear it. A refusal is still a successful call, so configure answers 0.
    KxFltImageData in{c.type, c.bits, 1, c.width, c.height, nullptr}, out{c.type, c.bits, 1, -1, -1, nullptr};
    int32_t accept = 1;
    EXPECT_EQ(f->configure(f, &in, &out, &accept), 0);
    EXPECT_EQ(accept, c.accept);
    EXPECT_EQ(out.width, c.outWidth);
    EXPECT_EQ(out.height, c.outHeight);
  }
}

// One pixel too wide for decimate and one too narrow for interpolate are both refused, while an
// equal size is taken. The final count also covers whatever the refused instances had allocated.
TEST_F(ImageFilters, InstancesRefuseSizesTheirModuleCannotMake) {
  KxFilterInstance* src = host.source(pattern(40, 40));
  int32_t result = 0;
  EXPECT_EQ(host.chain(decimate, src, 41, 40, nullptr, &result), nullptr);
  EXPECT_EQ(result, 1);
  EXPECT_EQ(host.chain(interpolate, src, 39, 40, nullptr, &result), nullptr);
  EXPECT_EQ(result, 1);
  KxFilterInstance* same = host.chain(interpolate, src, 40, 40, nullptr, &result);
  ASSERT_NE(same, nullptr);
  EXPECT_EQ(same->filter, interpolate);
  EXPECT_EQ(same->tag, interpolate->tag);
  EXPECT_EQ(same->extra, interpolate->extra);
  host.end(same);
  host.end(src);
  EXPECT_EQ(host.liveAllocations(), 0);
}

TEST_F(ImageFilters, BaseServesBlocksCutToTheImage) {
  KxFilterInstance* src = host.source(pattern(1000, 100, 8, 3));
  KxImageBlock block{};
  // Only plane 0 is asked for, yet the block still describes all three planes, so planes are
  // indexed by their own number.
  ASSERT_EQ(src->filter->get_block(src, 3, 1, 0, &block), 0);
  EXPECT_EQ(block.width, 232);   // 1000 - 3 × 256
  EXPECT_EQ(block.height, 36);   // 100 - 64
  EXPECT_EQ(block.n_planes, 3);
  EXPECT_EQ(host.keeps(src, 3, 1, 0), 1);
  src->filter->release_block(src, 0, 3, 1, 0, &block);
  EXPECT_EQ(host.keeps(src, 3, 1, 0), 0);
  EXPECT_EQ(block.planes, nullptr);

  // All planes: the third missing gives back the first two and answers -1.
  host.drop(src, 0, 0, 2);
  EXPECT_EQ(src->filter->get_block(src, 0, 0, KX_FLT_ALL_PLANES, &block), -1);
  EXPECT_EQ(block.planes, nullptr);
  EXPECT_EQ(host.keeps(src, 0, 0, 0), 0);
  EXPECT_EQ(host.keeps(src, 0, 0, 1), 0);
  // Block (1, 0) still has its three planes, so a request for all of them raises each keep count
  // by one, and a single release takes them all back.
  ASSERT_EQ(src->filter->get_block(src, 1, 0, KX_FLT_ALL_PLANES, &block), 0);
  for (int32_t p = 0; p < 3; ++p) EXPECT_EQ(host.keeps(src, 1, 0, p), 1);
  src->filter->release_block(src, 0, 1, 0, KX_FLT_ALL_PLANES, &block);
  EXPECT_EQ(host.totalKeeps(src), 0);

  // The first filter of a chain has nothing to purge.
  int32_t count = 0;
  EXPECT_EQ(src->filter->purge(src, &count), 0);
  EXPECT_EQ(count, 0);
  host.end(src);
}

TEST_F(ImageFilters, ConvolveKernels) {
  // The identity (the default of an instance without a kernel).
  Image picture = pattern(600, 150);
  KxFilterInstance* src = host.source(picture);
  // 600 by 150 spans three block columns and three block rows, so the copy is checked across block
  // borders too.
  KxFilterInstance* same = host.chain(convolve, src, 600, 150, nullptr);
  expectSame(host.render(same), picture);
  host.end(same);
  host.end(src);

  // 9 / -1 on a flat image, corners included, is the image again.
  auto k = sharpen();
  // Inside, 9 × 77 - 8 × 77 = 77. A corner has only three neighbours in the image: if the other
  // five taps counted as 0, it would give 6 × 77 = 462, clamped to 255.
  src = host.source(flat(300, 100, 77));
  KxFilterInstance* sharp = host.chain(convolve, src, 300, 100, &k);
  expectSame(host.render(sharp), flat(300, 100, 77));
  host.end(sharp);
  host.end(src);

  // Results are clamped: 300 to 255, -20 to 0.
  for (auto [offset, want] : {std::pair{200.0, 255u}, std::pair{-120.0, 0u}}) {
    // The kernel lives in the loop body, so f is ended before it goes out of scope.
    KxConvolveKernelOf<1> shift{{1.0, offset, 1}, {{0, 0, 1.0}}};
    src = host.source(flat(10, 10, 100));
    KxFilterInstance* f = host.chain(convolve, src, 10, 10, &shift);
    expectSame(host.render(f), flat(10, 10, want));
    host.end(f);
    host.end(src);
  }
  EXPECT_EQ(host.liveAllocations(), 0);
}

// A 1000-pixel-wide image, whose last block column is 232 pixels wide and
// whose last block row is short, equals the whole-image arithmetic.
TEST_F(ImageFilters, ModulesEqualTheWholeImageArithmetic) {
  // Two planes with different content make a mix-up of planes visible.
  Image picture = pattern(1000, 150, 8, 2);
  auto k = sharpen();
  // The taps lie up to two pixels to either side and on the lines above and below, so blocks need
  // neighbours in both directions. The weights sum to 3.5 against a divisor of 3, which shows that
  // the divisor is taken from the kernel.
  KxConvolveKernelOf<3> wide{{3.0, 1.5, 3}, {{-2, 0, 1.0}, {0, 1, 1.0}, {2, -1, 1.5}}};
  struct Case {
    const char* name;
    KxFilter* filter;
    int32_t w, h;
    void* params;
    Image want;
  } cases[] = {
      {"sharpen", convolve, 1000, 150, &k, flthost::convolveReference(picture, &k.head)},
      {"wide kernel", convolve, 1000, 150, &wide, flthost::convolveReference(picture, &wide.head)},
      {"decimate 2:1", decimate, 500, 75, nullptr, flthost::decimateReference(picture, 500, 75)},
      {"decimate 3:1 by 7:5", decimate, 333, 107, nullptr, flthost::decimateReference(picture, 333, 107)},
      {"interpolate 3.3", interpolate, 3300, 495, nullptr, flthost::interpolateReference(picture, 3300, 495)},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    KxFilterInstance* src = host.source(picture);
    KxFilterInstance* f = host.chain(c.filter, src, c.w, c.h, c.params);
    ASSERT_NE(f, nullptr);
    // Starts at -1 so that the 0 expected below must come from render.
    int32_t result = -1;
    expectSame(host.render(f, &result), c.want);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(host.totalKeeps(src), 0);
    host.end(f);
    host.end(src);
  }
  // Two modules in a chain: the second fetches through the first.
  KxFilterInstance* src = host.source(picture);
  KxFilterInstance* sharp = host.chain(convolve, src, 1000, 150, &k);
  // half pulls its blocks from sharp, which in turn pulls from src, so both must be back at zero
  // keeps after the render.
  KxFilterInstance* half = host.chain(decimate, sharp, 500, 75, nullptr);
  expectSame(host.render(half), flthost::decimateReference(flthost::convolveReference(picture, &k.head), 500, 75));
  EXPECT_EQ(host.totalKeeps(sharp), 0);
  EXPECT_EQ(host.totalKeeps(src), 0);
  int32_t count = 0;
  // The render has left the blocks of half in its store, so the sharpened blocks behind them are
  // no longer needed and can be purged.
  EXPECT_EQ(half->filter->purge(half, &count), 0);
  EXPECT_GT(count, 0);  // the sharpened blocks the halves were made of
  EXPECT_FALSE(host.holds(sharp, 0, 0, 0));
  // Instances are ended from the last of the chain to the first, as each one refers to the one
  // before it.
  host.end(half);
  host.end(sharp);
  host.end(src);
  EXPECT_EQ(host.liveAllocations(), 0);
}

TEST_F(ImageFilters, DecimateTakesTheMiddleSampleAndKeepsSixteenBits) {
  Image picture = pattern(8, 8, 16);
  KxFilterInstance* src = host.source(picture);
  KxFilterInstance* f = host.chain(decimate, src, 4, 4, nullptr);
  Image out = host.render(f);
  EXPECT_EQ(out.at(0, 0, 0), picture.at(0, 0, 0));
  // At 2:1, output (1, 1) takes source (2, 2), whose value 11308 doesn't fit in a byte; a module
  // that handled only one byte of a sample would fail here.
  EXPECT_EQ(out.at(0, 1, 1), picture.at(0, 2, 2));
  EXPECT_GT(picture.at(0, 2, 2), 255u);
  host.end(f);
  host.end(src);

  // Convolution reads and writes 16-bit samples high byte first.
  Image big(4, 2, 16, 1);
  big.set(0, 0, 0, 0x1234);
  KxConvolveKernelOf<1> half{{2.0, 0.0, 1}, {{0, 0, 1.0}}};
  src = host.source(big);
  f = host.chain(convolve, src, 4, 2, &half);
  out = host.render(f);
  // 0x1234 / 2 = 0x091a, so the first byte must be 0x09. Swapped bytes on reading or writing would
  // give other values.
  EXPECT_EQ(out.planes[0][0], 0x09);
  EXPECT_EQ(out.planes[0][1], 0x1a);
  host.end(f);
  host.end(src);
}

// Whatever happens to a block, the blocks fetched for it go back.
TEST_F(ImageFilters, FetchedBlocksAreAlwaysReleased) {
  Image picture = pattern(1000, 150);
  auto k = sharpen();
  // The last source block that block (0, 0) of each module needs.
  struct Module {
    KxFilter* filter;
    int32_t w, h;
    void* params;
    int32_t lastX, lastY;
  } modules[] = {{null_, 1000, 150, nullptr, 0, 0}, {convolve, 1000, 150, &k, 1, 1},
                 {decimate, 500, 75, nullptr, 1, 1}, {interpolate, 3300, 495, nullptr, 0, 0}};
  enum Failure { kNone, kNewBlock, kFetch };
  for (const Module& m : modules)
    for (Failure failure : {kNone, kNewBlock, kFetch}) {
      SCOPED_TRACE(std::string(m.filter->kx_flt_api->name) + " failure " + std::to_string(failure));
      KxFilterInstance* src = host.source(picture);
      KxFilterInstance* f = host.chain(m.filter, src, m.w, m.h, m.params);
      // With 0 the very first request for a new block is refused, after the module has fetched its
      // sources.
      if (failure == kNewBlock) host.refuseNewBlocksAfter(0);
      // Dropping the last block needed, not the first, means that earlier ones can already be held
      // when the fetch fails.
      if (failure == kFetch) host.drop(src, m.lastX, m.lastY, 0);
      KxImageBlock block{};
      int32_t result = f->filter->get_block(f, 0, 0, 0, &block);
      EXPECT_EQ(result != 0, failure != kNone);
      EXPECT_EQ(host.totalKeeps(src), 0);
      if (result == 0) {
        EXPECT_EQ(host.keeps(f, 0, 0, 0), 1);
        f->filter->release_block(f, 0, 0, 0, 0, &block);
        EXPECT_EQ(host.keeps(f, 0, 0, 0), 0);
        // Asked again, the block comes from the module's own store.
        host.drop(src, m.lastX, m.lastY, 0);
        // The source block is gone, so computing again would fail at the fetch; success shows that
        // the stored result was served.
        ASSERT_EQ(f->filter->get_block(f, 0, 0, 0, &block), 0);
        f->filter->release_block(f, 0, 0, 0, 0, &block);
      }
      // The host is shared by all rounds, so the refusal has to be lifted before the next one.
      host.refuseNewBlocksAfter(-1);
      host.end(f);
      host.end(src);
    }
  EXPECT_EQ(host.liveAllocations(), 0);
}

// The first call goes straight to the module's function with the base filter's record, which
// belongs to another module; the second has the right filter but no output. EXPECT_DEATH runs each
// in a child process, so the host here survives, and the pattern accepts any line number.
TEST(ImageFilterAssertions, NameTheModule) {
  FilterHost host(256, 64);
  KxFilter* convolve = host.add(convolveGetApi());
  KxFltImageData in{2, 8, 1, 4, 4, nullptr};
  int32_t accept = 1;
  EXPECT_DEATH(convolveGetApi()->flt_configure(host.base(), &in, &in, &accept),
               "Assert failed in file convolve at line [0-9]+: filter->kx_flt_api == &convolve_api");
  EXPECT_DEATH(convolve->configure(convolve, &in, nullptr, &accept),
               "Assert failed in file convolve at line [0-9]+: output_data != NULL");
}

}  // namespace
