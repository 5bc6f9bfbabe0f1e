// Checking a stored image before it is used: every way a cache can fail to
// hold together makes the image unusable (and the description is compiled
// again), while a sound image loads.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "desc_test_util.h"

namespace {

// Builds the model description and returns a plain byte copy of it. The vector owns its bytes, so
// the tests below can overwrite fields at a chosen offset or shorten the image without touching
// the image object, which ends with this function.
std::vector<uint8_t> ModelImage() {
  DescImage d = PackText(ModelDescriptionText());
  auto* bytes = reinterpret_cast<const uint8_t*>(d.get());
  return std::vector<uint8_t>(bytes, bytes + d->imageSize);
}

// Offsets count from the start of the image. memcpy reads at any alignment; the caller must keep
// all four bytes inside the buffer, since nothing is checked here or in the setters.
uint32_t Get32(const std::vector<uint8_t>& b, size_t at) {
  uint32_t v;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}
void Set32(std::vector<uint8_t>& b, size_t at, uint32_t v) { std::memcpy(b.data() + at, &v, 4); }
void Set16(std::vector<uint8_t>& b, size_t at, uint16_t v) { std::memcpy(b.data() + at, &v, 2); }

// Takes the vector by value because the fixup writes into the image it checks, so the caller's
// bytes stay as they were. The real buffer length goes in beside the size field stored in the
// image, and the two can disagree.
bool Loads(std::vector<uint8_t> b) {
  return DescFixupImage(reinterpret_cast<DEVICEDESC*>(b.data()), b.size());
}

TEST(DescImage, SoundImageLoadsAndFillsThePredefinedSlots) {
  std::vector<uint8_t> b = ModelImage();
  auto* d = reinterpret_cast<DEVICEDESC*>(b.data());
  ASSERT_TRUE(DescFixupImage(d, b.size()));
  // A slot may be empty, since a description need not have every predefined feature, but a filled
  // one must lead to the feature that carries the same index.
  for (unsigned i = 0; i < DESC_PREDEFINED_COUNT; ++i) {
    const DESCFEATURE* f = DescPredefinedFeature(d, i);
    if (f) {
      EXPECT_EQ(f->index, i);
    }
  }
  // The loop above would also pass with every slot empty, so one feature that is present and one
  // that is absent are pinned here.
  EXPECT_TRUE(DescPredefinedFeature(d, DESC_PAGESIZE));
  EXPECT_FALSE(DescPredefinedFeature(d, DESC_DIRMODE));
}

TEST(DescImage, BrokenImagesAreRefused) {
  const std::vector<uint8_t> model = ModelImage();
  auto* h = reinterpret_cast<const DEVICEDESC*>(model.data());
  // Read from an image that was not fixed up: links are byte offsets from the image start, and the
  // first four bytes of a feature, an option or a font hold the offset of the next one.
  const uint32_t firstFeature = h->features;
  const uint32_t secondFeature = Get32(model, firstFeature);
  const uint32_t firstOption = Get32(model, firstFeature + offsetof(DESCFEATURE, options));
  const uint32_t firstFont = h->fonts;
  const uint32_t size = h->imageSize;
  // Each case damages one thing. Some offsets are bare numbers: 0 in the image is its size field,
  // 0 in a block its 16-bit count and 2 its entry size. Offsets near the end, such as size - 20
  // for a feature or size - 2 for a block, start inside the image but leave too little room for
  // the record.
  struct Case {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> change;
  } cases[] = {
      {"size field", [&](auto& b) { Set32(b, 0, size + 4); }},
      {"format version", [&](auto& b) { Set16(b, offsetof(DEVICEDESC, formatVersion), 2); }},
      {"path offset", [&](auto& b) { Set32(b, offsetof(DEVICEDESC, dataFilePath), 372); }},
      {"string past the end", [&](auto& b) { Set32(b, offsetof(DEVICEDESC, nickName), size + 8); }},
      {"string inside the header", [&](auto& b) { Set32(b, offsetof(DEVICEDESC, nickName), 20); }},
      {"string without terminator",
       [&](auto& b) {
         // Fills the last eight bytes, so a string that starts there reaches the end of the image
         // without meeting a zero.
         std::memset(b.data() + size - 8, 'x', 8);
         Set32(b, offsetof(DEVICEDESC, sleepMode), size - 8);
       }},
      {"order block count", [&](auto& b) { Set16(b, h->orderDependencies, 60000); }},
      {"order block entry size", [&](auto& b) { Set16(b, h->orderDependencies + 2, 8); }},
      {"constraint block count", [&](auto& b) { Set16(b, h->uiConstraints, 60000); }},
      {"constraint block past the end", [&](auto& b) { Set32(b, offsetof(DEVICEDESC, uiConstraints), size - 2); }},
      {"feature past the end", [&](auto& b) { Set32(b, firstFeature, size - 20); }},
      {"feature list loops", [&](auto& b) { Set32(b, secondFeature, firstFeature); }},
      {"unaligned feature", [&](auto& b) { Set32(b, offsetof(DEVICEDESC, features), firstFeature + 2); }},
      {"more features than counted", [&](auto& b) { Set16(b, offsetof(DEVICEDESC, printerFeatureCount), h->printerFeatureCount - 1); }},
      {"fewer features than counted", [&](auto& b) { Set16(b, offsetof(DEVICEDESC, printerFeatureCount), h->printerFeatureCount + 1); }},
      {"group over 64", [&](auto& b) { Set16(b, offsetof(DEVICEDESC, documentFeatureCount), 65); }},
      {"class index", [&](auto& b) { Set16(b, secondFeature + offsetof(DESCFEATURE, classIndex), 7); }},
      {"option record size", [&](auto& b) { Set32(b, firstFeature + offsetof(DESCFEATURE, optionSize), 20); }},
      {"predefined index", [&](auto& b) { Set16(b, firstFeature + offsetof(DESCFEATURE, index), 40); }},
      {"predefined index twice", [&](auto& b) { Set16(b, secondFeature + offsetof(DESCFEATURE, index), 0); }},
      {"option list loops", [&](auto& b) { Set32(b, firstOption, firstOption); }},
      {"option keyword missing", [&](auto& b) { Set32(b, firstOption + offsetof(DESCOPTION, keyword), 0); }},
      {"page size invocation past the end", [&](auto& b) { Set32(b, firstOption + offsetof(DESCPAGESIZE, pageRegion), size); }},
      {"font list loops", [&](auto& b) { Set32(b, firstFont, firstFont); }},
      {"font name past the end", [&](auto& b) { Set32(b, firstFont + offsetof(DESCFONT, name), size + 100); }},
      {"truncated", [&](auto& b) {
         // The size field is lowered together with the buffer, so the two still agree and the
         // refusal has to come from content that is now cut off.
         b.resize(size - 12);
         Set32(b, 0, size - 12);
       }},
  };
  // The unchanged model must load first; otherwise each refusal below could be due to the model
  // and not to the change.
  ASSERT_TRUE(Loads(model));
  for (const Case& c : cases) {
    // A fresh copy for each case keeps the changes from adding up.
    std::vector<uint8_t> b = model;
    c.change(b);
    EXPECT_FALSE(Loads(b)) << c.what;
  }
}

}  // namespace
