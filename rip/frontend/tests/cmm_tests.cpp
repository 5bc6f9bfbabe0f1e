// The colour-management modules against lcms2 itself, on profiles the tests
// make: the example's colour functions, the lcms2 module's conversions,
// intents, flags and records, and the platform module's chunks, intents and
// colour types.
#include <gtest/gtest.h>
#include <lcms2.h>

#include <map>
#include <vector>

#include "cmm.h"
#include "iccmake.h"
#include "mem.h"
#include "mscms/icmtest.h"
#include "ripcore/scripted.h"
#include "win32/settings.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Converts colours through three modules that share one function table and compares the results
// with lcms2's own output or with fixed numbers. The test profiles are built in memory once; a
// test opens them through a module, chains them into a transform, runs it and closes it. The
// modules are global objects, so the fixture points each of them at a fresh counting allocator
// before every test, and the counts show which calls take blocks and whether closing gives them
// back. The comparisons with lcms2 are exact, so both sides have to agree on the 16-bit
// truncation, the intent and the flags.
Bytes saved(cmsHPROFILE h) {
  cmsUInt32Number size = 0;
  // With a null buffer lcms2 only reports the size needed; the second call fills a buffer of that
  // size.
  cmsSaveProfileToMem(h, nullptr, &size);
  Bytes bytes(size);
  cmsSaveProfileToMem(h, bytes.data(), &size);
  // The handle is used up here: callers pass a profile they have just made and must not close it
  // again.
  cmsCloseProfile(h);
  return bytes;
}

// The profiles as file bytes, not handles, so that each module and lcms2 itself can open its own
// copy of the same data.
struct Profiles {
  Bytes srgb = qvicc::srgbProfile();
  Bytes cmyk = qvicc::cmykOutputProfile(qvicc::CmykModel{}, "test CMYK");
  Bytes lab = saved(cmsCreateLab4Profile(nullptr));
  Bytes gray = [] {
    cmsToneCurve* curve = cmsBuildGamma(nullptr, 2.2);
    cmsHPROFILE h = cmsCreateGrayProfile(cmsD50_xyY(), curve);
    // The profile holds its own copy of the curve, so the curve can go before the profile is
    // saved.
    cmsFreeToneCurve(curve);
    return saved(h);
  }();
};

// Built on the first call and kept until the process ends, so the references and pointers that
// tests take into it stay valid.
const Profiles& profiles() {
  static const Profiles p;
  return p;
}

// Counts the blocks a module takes and gives back.
struct CountingMemory {
  // The table carries the address of this object, which take and give cast back. A copy would
  // still count into the original, so the object has to stay where it was made.
  CmmMemoryApi api{1, this, take, give};
  // Blocks taken and not yet given back, with their sizes. Empty means that nothing is held.
  std::map<void*, size_t> live;
  // Only ever rises. An equal count before and after a call shows that the call took no block,
  // which the live map alone would miss if a block was taken and given back in between.
  int taken = 0;
  static void* take(void* self, size_t size) {
    auto* c = static_cast<CountingMemory*>(self);
    void* block = std::malloc(size);
    c->live[block] = size;
    ++c->taken;
    return block;
  }
  static void give(void* self, void* block) {
    static_cast<CountingMemory*>(self)->live.erase(block);
    std::free(block);
  }
};

// 300 varied colours of `channels` channels.
std::vector<float> colours(int channels, int count = 300) {
  std::vector<float> v(static_cast<size_t>(channels * count));
  // Steps through the thousandths from 0 to 1, both ends possible, in a scattered but repeatable
  // order: i = 0 gives 13, so 0.013, and i = 1 gives 7932 % 1001 = 925, so 0.925. As 7919 and 1001
  // share no factor, no value repeats within 1001 entries.
  for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<float>((i * 7919 + 13) % 1001) / 1000.0f;
  return v;
}

// Cuts off instead of rounding: 0.5 gives 32767.5 and so 32767. The exact comparisons depend on
// this, since a rounded input could differ by one step from what the module hands on.
uint16_t truncated(float v) { return v >= 1 ? 65535 : static_cast<uint16_t>(v * 65535.0f); }

// lcms2's own transform of the truncated 16-bit inputs, divided by 65535.
std::vector<float> reference(const Bytes& from, const Bytes& to, cmsUInt32Number inFormat, cmsUInt32Number outFormat,
                             int inChannels, int outChannels, cmsUInt32Number intent, cmsUInt32Number flags,
                             const std::vector<float>& input) {
  cmsHPROFILE chain[2] = {cmsOpenProfileFromMem(from.data(), static_cast<cmsUInt32Number>(from.size())),
                          cmsOpenProfileFromMem(to.data(), static_cast<cmsUInt32Number>(to.size()))};
  // One intent and one set of flags hold for the whole chain, source profile first.
  cmsHTRANSFORM t = cmsCreateMultiprofileTransform(chain, 2, inFormat, outFormat, intent, flags);
  // The number of colours, not of values: 900 values of three channels are 300 colours.
  size_t n = input.size() / static_cast<size_t>(inChannels);
  std::vector<uint16_t> in(input.size()), out(n * static_cast<size_t>(outChannels));
  for (size_t i = 0; i < input.size(); ++i) in[i] = truncated(input[i]);
  cmsDoTransform(t, in.data(), out.data(), static_cast<cmsUInt32Number>(n));
  cmsDeleteTransform(t);
  cmsCloseProfile(chain[0]);
  cmsCloseProfile(chain[1]);
  std::vector<float> result(out.size());
  // Dividing as a float by 65535 gives bit-identical results for equal 16-bit values, so whole
  // vectors can be compared with ==.
  for (size_t i = 0; i < out.size(); ++i) result[i] = static_cast<float>(out[i]) / 65535.0f;
  return result;
}

// Gives each test its own allocator counts, platform recorder and list of open profiles. The tests
// use the module tables directly, and the helpers only save them the opening, sizing and closing.
class Cmm : public testing::Test {
 protected:
  void SetUp() override {
    memInit(64 << 20);
    // Needed before every test: the tables outlive the fixture object, and some tests set this
    // pointer to null or let the registration replace it.
    for (KxCmmApi* api : {&cmm_ccs_example_api, &cmm_littlecms_api, &cmm_icm2_api}) api->memory_api = &memory.api;
  }
  void TearDown() override {
    for (void* p : opened) api->cmm_close_profile(p);
  }

  void* open(KxCmmApi* module, const Bytes& bytes) {
    api = module;
    void* p = module->cmm_open_profile_mem(bytes.data(), static_cast<uint32_t>(bytes.size()));
    // A refused profile is returned as null but not listed, so TearDown sees only handles that
    // were really given out.
    if (p) opened.push_back(p);
    return p;
  }

  // The module's conversion of `input` from one profile to another.
  std::vector<float> convert(KxCmmApi* module, const Bytes& from, const Bytes& to, int32_t* intents,
                             const int32_t* blackPoint, const std::vector<float>& input, int32_t outChannels) {
    // The profiles stay open after the transform is closed; TearDown closes them.
    void* chain[2] = {open(module, from), open(module, to)};
    int32_t in = 0, out = 0;
    void* t = module->cmm_open_transform(chain, 2, intents, blackPoint, &in, &out);
    // EXPECT and a plain return, because ASSERT cannot be used in a function that returns a value.
    // The empty result then fails the caller's comparison as well.
    EXPECT_NE(t, nullptr);
    if (!t) return {};
    EXPECT_EQ(out, outChannels);
    // Sized from the channel counts the module reported: 900 values at 3 in and 4 out make 1200.
    std::vector<float> result(input.size() / static_cast<size_t>(in) * static_cast<size_t>(out));
    EXPECT_EQ(module->cmm_invoke_transform(t, input.data(), result.data(), static_cast<uint32_t>(input.size() / in)), 1);
    EXPECT_NE(module->cmm_close_transform(t), 0);
    return result;
  }

  CountingMemory memory;
  QvTranslateRecorder record;  // what the platform was asked
  KxCmmApi* api = nullptr;
  std::vector<void*> opened;
};

// The example module works on numbered custom spaces instead of ICC profiles. Numbers outside its
// list, here 3 and -1, give null both for the description and for opening.
TEST_F(Cmm, ExampleSpacesAndTheirFunctions) {
  KxCmmApi& m = cmm_ccs_example_api;
  EXPECT_EQ(m.cmm_custom_colorspace_info(3), nullptr);
  EXPECT_EQ(m.cmm_custom_colorspace_info(-1), nullptr);
  auto* brighten = static_cast<const CmmCustomColorSpace*>(m.cmm_custom_colorspace_info(1));
  ASSERT_NE(brighten, nullptr);
  EXPECT_STREQ(brighten->name, "BrightenColors");
  EXPECT_EQ(brighten->input_channels, 3);
  EXPECT_EQ(brighten->output_channels, 3);
  EXPECT_EQ(m.cmm_open_custom_colorspace(3), nullptr);
  EXPECT_EQ(m.cmm_open_profile_mem(profiles().srgb.data(), 100), nullptr);  // reads no ICC profile

  // The functions run in chain order. Invert then brighten takes 0.2 to 0.8 and then 0.85; the
  // other order would give 0.75. Brighten adds 0.05 and stops at 1, so 0.98 gives 1.0 and not
  // 1.03. The third case holds two colours, to show that the module goes on past the first.
  struct Case {
    std::vector<int32_t> chain;
    std::vector<float> in, out;
  } cases[] = {
      {{CMM_EXAMPLE_INVERT, CMM_EXAMPLE_BRIGHTEN}, {0.2f, 0.5f, 1.0f}, {0.85f, 0.55f, 0.05f}},
      {{CMM_EXAMPLE_BRIGHTEN}, {0.98f, 0.0f, 0.5f}, {1.0f, 0.05f, 0.55f}},
      {{CMM_EXAMPLE_IDENTITY, CMM_EXAMPLE_INVERT}, {0.25f, 0.0f, 1.0f, 1.0f, 0.5f, 0.0f}, {0.75f, 1.0f, 0.0f, 0.0f, 0.5f, 1.0f}},
  };
  for (const Case& c : cases) {
    std::vector<void*> chain;
    for (int32_t f : c.chain) chain.push_back(m.cmm_open_custom_colorspace(f));
    int32_t in = 0, out = 0;
    // Null intents and a null black point list are accepted here.
    void* t = m.cmm_open_transform(chain.data(), static_cast<int32_t>(chain.size()), nullptr, nullptr, &in, &out);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(in, 3);
    EXPECT_EQ(out, 3);
    std::vector<float> result(c.in.size());
    EXPECT_EQ(m.cmm_invoke_transform(t, c.in.data(), result.data(), static_cast<uint32_t>(c.in.size() / 3)), 1);
    // A tolerance, because sums such as 0.8 + 0.05 are not exact in floats.
    for (size_t i = 0; i < result.size(); ++i) EXPECT_NEAR(result[i], c.out[i], 1e-6) << i;
    EXPECT_EQ(m.cmm_close_transform(t), 1);
    // These handles did not come from the fixture's open, so TearDown does not know them and they
    // are closed here, after the transform that was made from them.
    for (void* p : chain) EXPECT_EQ(m.cmm_close_profile(p), 1);
  }
  EXPECT_TRUE(memory.live.empty());
}

TEST_F(Cmm, CapabilityWordsOfEachModule) {
  const std::vector<int32_t> example = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 3, 0, 1};
  const std::vector<int32_t> lcms = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 4, 4, 1, 1};
  std::vector<int32_t> icm = {1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 4, 4, 1, 1};
  // Filled with -1, which no module reports, so that a word the first call leaves unwritten shows
  // up in the comparison.
  std::vector<int32_t> caps(kCmmCapabilityWords, -1);
  ASSERT_NE(cmm_ccs_example_api.cmm_init(caps.data()), 0);
  EXPECT_EQ(caps, example);
  ASSERT_NE(cmm_littlecms_api.cmm_init(caps.data()), 0);
  EXPECT_EQ(caps, lcms);
  for (const char* version : {"6.1.7601", "5.1.2600"}) {
    QvSetSetting("QV_OS_VERSION", version);
    ASSERT_NE(cmm_icm2_api.cmm_init(caps.data()), 0);
    // Word 7 is the only one that follows the system version: 1 under 6.1.7601 and 0 under
    // 5.1.2600.
    icm[7] = version[0] == '6' ? 1 : 0;
    EXPECT_EQ(caps, icm) << version;
  }
  for (KxCmmApi* m : {&cmm_ccs_example_api, &cmm_littlecms_api, &cmm_icm2_api}) EXPECT_EQ(m->cmm_init(nullptr), 0);
}

TEST_F(Cmm, NullArgumentsGiveTheFailureResult) {
  float colour[4] = {0, 0, 0, 0};
  int32_t channels = 0;
  // A chain that exists but holds a null profile, as distinct from the null chain tried just
  // before it.
  void* none[1] = {nullptr};
  for (KxCmmApi* m : {&cmm_ccs_example_api, &cmm_littlecms_api, &cmm_icm2_api}) {
    EXPECT_EQ(m->cmm_open_profile_mem(nullptr, 10), nullptr) << m->name;
    EXPECT_EQ(m->cmm_open_profile_mem(profiles().srgb.data(), 0), nullptr) << m->name;
    EXPECT_EQ(m->cmm_open_profile_stream(nullptr, nullptr), nullptr) << m->name;
    EXPECT_EQ(m->cmm_close_profile(nullptr), 0) << m->name;
    EXPECT_EQ(m->cmm_open_transform(nullptr, 1, nullptr, nullptr, &channels, &channels), nullptr) << m->name;
    EXPECT_EQ(m->cmm_open_transform(none, 1, nullptr, nullptr, &channels, &channels), nullptr) << m->name;
    EXPECT_EQ(m->cmm_close_transform(nullptr), 0) << m->name;
    EXPECT_EQ(m->cmm_invoke_transform(nullptr, colour, colour, 1), 0) << m->name;
    // Has no result to check; the call only has to return.
    m->cmm_spare();
  }
  // The example module is left out, since it does have custom spaces and opens no ICC profile to
  // build this chain from.
  for (KxCmmApi* m : {&cmm_littlecms_api, &cmm_icm2_api}) {
    EXPECT_EQ(m->cmm_custom_colorspace_info(0), nullptr);
    EXPECT_EQ(m->cmm_open_custom_colorspace(0), nullptr);
    void* chain[2] = {open(m, profiles().srgb), open(m, profiles().cmyk)};
    EXPECT_EQ(m->cmm_open_transform(chain, 2, nullptr, nullptr, nullptr, &channels), nullptr) << m->name;
    EXPECT_EQ(m->cmm_open_transform(chain, 0, nullptr, nullptr, &channels, &channels), nullptr) << m->name;
    // A good transform is needed here so that the null buffers below are the only reason for a
    // failure. Both channel counts go to the same variable because their values do not matter.
    void* t = m->cmm_open_transform(chain, 2, nullptr, nullptr, &channels, &channels);
    ASSERT_NE(t, nullptr) << m->name;
    EXPECT_EQ(m->cmm_invoke_transform(t, nullptr, colour, 1), 0) << m->name;
    EXPECT_EQ(m->cmm_invoke_transform(t, colour, nullptr, 1), 0) << m->name;
    // The refused calls leave the transform usable, and it still closes normally.
    EXPECT_NE(m->cmm_close_transform(t), 0);
  }
}

TEST_F(Cmm, LittleCmsConvertsAsLcms2DoesWithTheMappedIntent) {
  const Profiles& p = profiles();
  // Intents 0 to 3 map to the ICC intent of the same number, while 4 and 9 fall back to
  // perceptual. The profile pairs also cover one, three and four channels on the input side and on
  // the output side.
  struct Case {
    const Bytes *from, *to;
    cmsUInt32Number inFormat, outFormat;
    int in, out;
    int32_t intent;
    cmsUInt32Number mapped;
  } cases[] = {
      {&p.srgb, &p.cmyk, TYPE_RGB_16, TYPE_CMYK_16, 3, 4, 0, INTENT_PERCEPTUAL},
      {&p.srgb, &p.cmyk, TYPE_RGB_16, TYPE_CMYK_16, 3, 4, 1, INTENT_RELATIVE_COLORIMETRIC},
      {&p.srgb, &p.cmyk, TYPE_RGB_16, TYPE_CMYK_16, 3, 4, 2, INTENT_SATURATION},
      {&p.srgb, &p.cmyk, TYPE_RGB_16, TYPE_CMYK_16, 3, 4, 4, INTENT_PERCEPTUAL},
      {&p.cmyk, &p.srgb, TYPE_CMYK_16, TYPE_RGB_16, 4, 3, 3, INTENT_ABSOLUTE_COLORIMETRIC},
      {&p.gray, &p.srgb, TYPE_GRAY_16, TYPE_RGB_16, 1, 3, 9, INTENT_PERCEPTUAL},
      {&p.srgb, &p.gray, TYPE_RGB_16, TYPE_GRAY_16, 3, 1, 1, INTENT_RELATIVE_COLORIMETRIC},
  };
  for (const Case& c : cases) {
    std::vector<float> input = colours(c.in);
    // The second entry stays 0 whatever the case asks for, yet the result has to match lcms2 with
    // the mapped intent throughout: the first entry decides for the whole chain.
    int32_t intents[2] = {c.intent, 0};
    std::vector<float> got = convert(&cmm_littlecms_api, *c.from, *c.to, intents, nullptr, input, c.out);
    // Without cmsFLAGS_NOOPTIMIZE lcms2 may replace the chain by a resampled table, whose values
    // differ slightly, and the exact comparison would fail.
    EXPECT_EQ(got, reference(*c.from, *c.to, c.inFormat, c.outFormat, c.in, c.out, c.mapped, cmsFLAGS_NOOPTIMIZE, input))
        << "intent " << c.intent;
  }
}

TEST_F(Cmm, LittleCmsSaturationWithBlackPointCompensation) {
  const Profiles& p = profiles();
  std::vector<float> input = colours(3);
  // 5 is a second number for saturation, beside 2.
  int32_t saturation[2] = {5, 5}, perceptual[2] = {0, 0};
  // Set for the first profile only, which is enough to turn the compensation on for the transform.
  const int32_t on[2] = {1, 0};
  std::vector<float> got = convert(&cmm_littlecms_api, p.srgb, p.cmyk, saturation, on, input, 4);
  EXPECT_EQ(got, reference(p.srgb, p.cmyk, TYPE_RGB_16, TYPE_CMYK_16, 3, 4, INTENT_SATURATION,
                           cmsFLAGS_NOOPTIMIZE | cmsFLAGS_BLACKPOINTCOMPENSATION, input));
  EXPECT_NE(got, convert(&cmm_littlecms_api, p.srgb, p.cmyk, perceptual, nullptr, input, 4));
  // The profile's perceptual and saturation tables differ, and so does the
  // black point compensation on its own.
  EXPECT_NE(got, reference(p.srgb, p.cmyk, TYPE_RGB_16, TYPE_CMYK_16, 3, 4, INTENT_SATURATION, cmsFLAGS_NOOPTIMIZE,
                           input));
  cmsHPROFILE cmyk = cmsOpenProfileFromMem(p.cmyk.data(), static_cast<cmsUInt32Number>(p.cmyk.size()));
  cmsCIEXYZ black;
  ASSERT_TRUE(cmsDetectBlackPoint(&black, cmyk, INTENT_SATURATION, 0));
  // The compensation maps one black onto the other, so it needs a CMYK black clearly above zero.
  // With a black near 0 the flag would change almost nothing and the comparison above would prove
  // little.
  EXPECT_GT(black.Y, 0.005);
  cmsCloseProfile(cmyk);
}

TEST_F(Cmm, LittleCmsRefusesALabSourceAndFreesEveryRecord) {
  const Profiles& p = profiles();
  int32_t in = 0, out = 0;
  // Opening the Lab profile succeeds; it is refused only when a transform is to start from it.
  void* labFirst[2] = {open(&cmm_littlecms_api, p.lab), open(&cmm_littlecms_api, p.cmyk)};
  ASSERT_NE(labFirst[0], nullptr);
  EXPECT_EQ(cmm_littlecms_api.cmm_open_transform(labFirst, 2, nullptr, nullptr, &in, &out), nullptr);
  // The refused transform has given back whatever it took. Both profiles are still open here, so
  // they hold no block of this memory either.
  EXPECT_TRUE(memory.live.empty());

  // Takes over the CMYK handle of the refused chain, which has to be usable still.
  void* chain[2] = {open(&cmm_littlecms_api, p.srgb), labFirst[1]};
  void* t = cmm_littlecms_api.cmm_open_transform(chain, 2, nullptr, nullptr, &in, &out);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(memory.live.size(), 3u);  // the record and its two buffers
  int before = memory.taken;
  // Room for 100 colours of four inks; the call below reads only the first 100 of the 300 input
  // colours.
  std::vector<float> input = colours(3), output(400);
  EXPECT_EQ(cmm_littlecms_api.cmm_invoke_transform(t, input.data(), output.data(), 100), 1);
  // Converting works in the buffers made when the transform was opened and takes no memory per
  // call.
  EXPECT_EQ(memory.taken, before);
  EXPECT_EQ(cmm_littlecms_api.cmm_close_transform(t), 1);
  EXPECT_TRUE(memory.live.empty());
  // Without the core's memory the module makes nothing.
  cmm_littlecms_api.memory_api = nullptr;
  // The profiles are the ones that worked above, so the missing memory is the only reason for the
  // null. The next SetUp sets the pointer again.
  EXPECT_EQ(cmm_littlecms_api.cmm_open_transform(chain, 2, nullptr, nullptr, &in, &out), nullptr);
}

TEST_F(Cmm, Icm2ChunksIntentsAndOutput) {
  const Profiles& p = profiles();
  void* chain[2] = {open(&cmm_icm2_api, p.srgb), open(&cmm_icm2_api, p.cmyk)};
  // The module writes to this array: 5 comes back as 0 and 1 stays as it is, as checked below. The
  // caller's list must therefore be writable.
  int32_t intents[2] = {5, 1}, in = 0, out = 0;
  void* t = cmm_icm2_api.cmm_open_transform(chain, 2, intents, nullptr, &in, &out);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(in, 3);
  EXPECT_EQ(out, 4);
  EXPECT_EQ(intents[0], 0);
  EXPECT_EQ(intents[1], 1);
  std::vector<float> input = colours(3), output(1200);
  EXPECT_EQ(cmm_icm2_api.cmm_invoke_transform(t, input.data(), output.data(), 300), 1);
  const QvTranslateRecorder& r = record;
  // The platform gets at most 128 colours per call, so 300 go as 128, 128 and a rest of 44.
  EXPECT_EQ(r.counts, (std::vector<DWORD>{128, 128, 44}));
  // One entry per chunk, each with the rewritten first intent and not the 1 of the second profile.
  EXPECT_EQ(r.intents, (std::vector<DWORD>{0, 0, 0}));
  // Also shows that the chunks are joined without a gap or an overlap, since all 1200 values are
  // compared in order.
  EXPECT_EQ(output, reference(p.srgb, p.cmyk, TYPE_RGB_16, TYPE_CMYK_16, 3, 4, INTENT_PERCEPTUAL, cmsFLAGS_NOOPTIMIZE,
                              input));
  int before = memory.taken;
  EXPECT_EQ(memory.live.size(), 3u);
  // A second, shorter call on the same transform: the buffers are used again and not sized anew.
  EXPECT_EQ(cmm_icm2_api.cmm_invoke_transform(t, input.data(), output.data(), 10), 1);
  EXPECT_EQ(memory.taken, before);
  EXPECT_NE(cmm_icm2_api.cmm_close_transform(t), 0);
  EXPECT_TRUE(memory.live.empty());
}

TEST_F(Cmm, Icm2TakesALinksOutputSideFromItsConnectionSpace) {
  const Profiles& p = profiles();
  cmsHPROFILE ends[2] = {cmsOpenProfileFromMem(p.srgb.data(), static_cast<cmsUInt32Number>(p.srgb.size())),
                         cmsOpenProfileFromMem(p.cmyk.data(), static_cast<cmsUInt32Number>(p.cmyk.size()))};
  cmsHTRANSFORM x = cmsCreateMultiprofileTransform(ends, 2, TYPE_RGB_16, TYPE_CMYK_16, INTENT_PERCEPTUAL, 0);
  // The link has to be made while the transform exists, and saved closes the link's handle.
  Bytes link = saved(cmsTransform2DeviceLink(x, 4.3, 0));
  cmsDeleteTransform(x);
  cmsCloseProfile(ends[0]);
  cmsCloseProfile(ends[1]);
  // A link holds both ends in one profile, so the chain has a single entry. The input side comes
  // from its colour space and the output side from its connection space, here CMYK, hence 3 and 4
  // channels.
  void* chain[1] = {open(&cmm_icm2_api, link)};
  int32_t in = 0, out = 0;
  void* t = cmm_icm2_api.cmm_open_transform(chain, 1, nullptr, nullptr, &in, &out);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(in, 3);
  EXPECT_EQ(out, 4);
  float rgb[3] = {1, 0, 0}, cmyk[4] = {};
  EXPECT_EQ(cmm_icm2_api.cmm_invoke_transform(t, rgb, cmyk, 1), 1);
  EXPECT_GT(cmyk[1], 0.5f);  // red takes magenta
  EXPECT_NE(cmm_icm2_api.cmm_close_transform(t), 0);
}

TEST_F(Cmm, Icm2PacksTheTopOfANamedColourAsTheLargestIndex) {
  const Profiles& p = profiles();
  Bytes bytes = qvicc::namedColourProfile();
  void* chain[2] = {open(&cmm_icm2_api, bytes), open(&cmm_icm2_api, p.cmyk)};
  int32_t in = 0, out = 0;
  void* t = cmm_icm2_api.cmm_open_transform(chain, 2, nullptr, nullptr, &in, &out);
  ASSERT_NE(t, nullptr);
  // A named colour is one number, the index into the profile's list, so the input has a single
  // channel.
  EXPECT_EQ(in, 1);
  EXPECT_EQ(out, 4);
  float indices[2] = {0.0f, 1.0f}, cmyk[8] = {};
  // The count of 1 keeps the second index out of this call.
  EXPECT_EQ(cmm_icm2_api.cmm_invoke_transform(t, indices, cmyk, 1), 1);  // the list's first colour
  EXPECT_GT(cmyk[1], 0.0f);
  // 1 packs as 4294967295, which names no colour of the list.
  EXPECT_EQ(cmm_icm2_api.cmm_invoke_transform(t, indices, cmyk, 2), 0);
  const QvTranslateRecorder& r = record;
  // The recorder keeps the input of the refused call too, so the packed indices can be read back
  // after the failure.
  ASSERT_EQ(r.lastInput.size(), 2u);
  EXPECT_EQ(r.lastInputType, COLOR_NAMED);
  EXPECT_EQ(r.lastInput[0].named.dwIndex, 0u);
  EXPECT_EQ(r.lastInput[1].named.dwIndex, 4294967295u);
  EXPECT_NE(cmm_icm2_api.cmm_close_transform(t), 0);
}

TEST_F(Cmm, RegistrationTakesTheThreeModulesInOrder) {
  // Cleared first, so that the check at the end proves that the registration set the pointers and
  // not SetUp.
  for (KxCmmApi* m : {&cmm_ccs_example_api, &cmm_littlecms_api, &cmm_icm2_api}) m->memory_api = nullptr;
  ASSERT_TRUE(registerCMMs());
  EXPECT_NE(cmmLittleCmsContext(), nullptr);
  EXPECT_EQ(kxscript::registeredCmms(),
            (std::vector<KxCmmApi*>{&cmm_ccs_example_api, &cmm_littlecms_api, &cmm_icm2_api}));
  for (KxCmmApi* m : {&cmm_ccs_example_api, &cmm_littlecms_api, &cmm_icm2_api}) EXPECT_NE(m->memory_api, nullptr);
}

// The first module the core refuses ends the registration: the ones after it
// are not offered.
TEST_F(Cmm, RegistrationStopsAtTheFirstRefusal) {
  // Stands in the middle of the order on purpose: one module is accepted before the refusal and
  // one would follow it.
  cmm_littlecms_api.version = 2;
  EXPECT_FALSE(registerCMMs());
  // Put back at once, because the table is global and later tests in the same process use it.
  cmm_littlecms_api.version = 1;
  // The module accepted before the refusal stays registered; nothing is rolled back.
  EXPECT_EQ(kxscript::registeredCmms(), std::vector<KxCmmApi*>{&cmm_ccs_example_api});
}

}  // namespace
