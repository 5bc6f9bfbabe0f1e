// The colour system stand-in: what it opens, the headers it reports, and
// which colour types its transforms take; converting allocates nothing.
#include <gtest/gtest.h>
#include <lcms2.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <vector>

#include "iccmake.h"
#include "mscms/icmtest.h"
#include "win32/files.h"

// Allocations of this thread while counting is on.
thread_local bool t_counting = false;
// Only threads that have t_counting on add to this. It is never reset, so a second test that
// counts would have to compare with the value at its own start.
std::atomic<int> g_allocations{0};

// Out of line, so that the compiler pairs no inlined call with them.
[[gnu::noinline]] void* operator new(size_t size) {
  if (t_counting) ++g_allocations;
  // malloc may answer a request for 0 bytes with null, which would look like a failure here, so at
  // least 1 byte is asked for.
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
// Memory from the operator above comes from malloc, so both forms of delete must hand it to free.
[[gnu::noinline]] void operator delete(void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, size_t) noexcept { std::free(p); }

namespace {

// Takes over the profile and closes it, so callers can pass a freshly created one. The first save
// only reports the size, and the second fills a buffer of that size.
std::vector<uint8_t> saved(cmsHPROFILE h) {
  cmsUInt32Number size = 0;
  cmsSaveProfileToMem(h, nullptr, &size);
  std::vector<uint8_t> bytes(size);
  cmsSaveProfileToMem(h, bytes.data(), &size);
  cmsCloseProfile(h);
  return bytes;
}

// The defaults are the one combination that the library accepts, so a test can change a single
// argument and know what caused the refusal.
HPROFILE open(std::vector<uint8_t>& bytes, DWORD type = PROFILE_MEMBUFFER, DWORD access = PROFILE_READ,
              DWORD creation = OPEN_EXISTING) {
  PROFILE p{type, bytes.data(), static_cast<DWORD>(bytes.size())};
  return OpenColorProfileA(&p, access, FILE_SHARE_READ, creation);
}

TEST(Mscms, OpensOnlyProfilesInMemoryForReading) {
  // 200 bytes are more than the 128 of an ICC header, so the junk is refused for its content and
  // not for being short.
  std::vector<uint8_t> srgb = saved(cmsCreate_sRGBProfile()), junk(200, 'x');
  EXPECT_EQ(open(srgb, PROFILE_FILENAME), nullptr);
  EXPECT_EQ(open(srgb, PROFILE_MEMBUFFER, PROFILE_READWRITE), nullptr);
  EXPECT_EQ(open(srgb, PROFILE_MEMBUFFER, PROFILE_READ, 1), nullptr);
  EXPECT_EQ(open(junk), nullptr);
  EXPECT_EQ(OpenColorProfileA(nullptr, PROFILE_READ, FILE_SHARE_READ, OPEN_EXISTING), nullptr);
  HPROFILE h = open(srgb);
  ASSERT_NE(h, nullptr);
  PROFILEHEADER header;
  ASSERT_TRUE(GetColorProfileHeader(h, &header));
  EXPECT_EQ(header.phClass, 0x6D6E7472u);            // 'mntr'
  EXPECT_EQ(header.phDataColorSpace, 0x52474220u);   // 'RGB '
  EXPECT_EQ(header.phConnectionSpace, 0x58595A20u);  // 'XYZ '
  EXPECT_FALSE(GetColorProfileHeader(h, nullptr));
  EXPECT_TRUE(CloseColorProfile(h));
  EXPECT_FALSE(CloseColorProfile(nullptr));
}

TEST(Mscms, TransformsTakeTheTypesOfTheirEndsOnly) {
  std::vector<uint8_t> srgb = saved(cmsCreate_sRGBProfile()), lab = saved(cmsCreateLab4Profile(nullptr));
  HPROFILE chain[2] = {open(srgb), open(lab)};
  DWORD intent = INTENT_RELATIVE_COLORIMETRIC;
  EXPECT_EQ(CreateMultiProfileTransform(chain, 2, nullptr, 1, BEST_MODE, INDEX_DONT_CARE), nullptr);
  HPROFILE withNull[2] = {chain[0], nullptr};
  EXPECT_EQ(CreateMultiProfileTransform(withNull, 2, &intent, 1, BEST_MODE, INDEX_DONT_CARE), nullptr);
  HTRANSFORM t = CreateMultiProfileTransform(chain, 2, &intent, 1, BEST_MODE, INDEX_DONT_CARE);
  ASSERT_NE(t, nullptr);
  QvTranslateRecorder r;
  COLOR in[2] = {}, out[2] = {};
  in[0].rgb = {65535, 65535, 65535};
  in[1].rgb = {0, 0, 0};
  // The types are told apart by channel count and by being named or not: CMYK has 4 channels where
  // the source has 3, gray has 1 where the output has 3, and this chain does not start with a
  // named-colour profile.
  EXPECT_FALSE(TranslateColors(t, in, 2, COLOR_CMYK, out, COLOR_Lab));
  EXPECT_FALSE(TranslateColors(t, in, 2, COLOR_RGB, out, COLOR_GRAY));
  EXPECT_FALSE(TranslateColors(t, in, 2, COLOR_NAMED, out, COLOR_Lab));
  ASSERT_TRUE(TranslateColors(t, in, 2, COLOR_RGB, out, COLOR_Lab));
  // Lightness 0 to 100 is spread over the 16-bit range, so white lies near 65535 and black near 0.
  EXPECT_GT(out[0].Lab.L, 65000);  // white
  EXPECT_LT(out[1].Lab.L, 500);    // black
  // The three refused calls count too, because the hook runs before the types are checked.
  EXPECT_EQ(r.calls, 4);
  EXPECT_EQ(r.intents, (std::vector<DWORD>(4, INTENT_RELATIVE_COLORIMETRIC)));
  EXPECT_EQ(r.lastInputType, COLOR_RGB);
  EXPECT_TRUE(DeleteColorTransform(t));
  EXPECT_FALSE(DeleteColorTransform(nullptr));
  // Deleting the transform does not close the profiles of its chain, so they are closed here,
  // after it.
  for (HPROFILE h : chain) CloseColorProfile(h);
}

// Converting takes no lock and allocates nothing, named colours included,
// unless a test has installed a hook.
TEST(Mscms, TranslatingAllocatesNothing) {
  std::vector<uint8_t> srgb = saved(cmsCreate_sRGBProfile()), lab = saved(cmsCreateLab4Profile(nullptr));
  std::vector<uint8_t> namedBytes = qvicc::namedColourProfile();
  HPROFILE rgbChain[2] = {open(srgb), open(lab)}, namedChain[2] = {open(namedBytes), open(lab)};
  DWORD intent = INTENT_PERCEPTUAL;
  HTRANSFORM rgb = CreateMultiProfileTransform(rgbChain, 2, &intent, 1, BEST_MODE, INDEX_DONT_CARE);
  HTRANSFORM names = CreateMultiProfileTransform(namedChain, 2, &intent, 1, BEST_MODE, INDEX_DONT_CARE);
  ASSERT_NE(rgb, nullptr);
  ASSERT_NE(names, nullptr);
  // 300 is more than the 128 indices that named colours are converted in at a time, so that path
  // runs three times, with 128, 128 and 44.
  std::vector<COLOR> in(300), out(300);
  for (COLOR& c : in) c.rgb = {0x1234, 0x8000, 0xffff};
  std::vector<COLOR> indices(300);  // all the list's first colour
  // All buffers and transforms exist by now, so only the three calls are counted. No recorder may
  // be alive here, as its vectors would allocate on every call.
  t_counting = true;
  EXPECT_TRUE(TranslateColors(rgb, in.data(), 300, COLOR_RGB, out.data(), COLOR_Lab));
  EXPECT_TRUE(TranslateColors(names, indices.data(), 300, COLOR_NAMED, out.data(), COLOR_Lab));
  // The refusal of a wrong type must not allocate either.
  EXPECT_FALSE(TranslateColors(rgb, in.data(), 300, COLOR_CMYK, out.data(), COLOR_Lab));
  t_counting = false;
  EXPECT_EQ(g_allocations.load(), 0);
  EXPECT_GT(out[299].Lab.L, 0);
  for (HTRANSFORM t : {rgb, names}) DeleteColorTransform(t);
  for (HPROFILE h : {rgbChain[0], rgbChain[1], namedChain[0], namedChain[1]}) CloseColorProfile(h);
}

}  // namespace
