// "htm4x4": selection from halftone dictionaries, its instances' counts, and
// bands screened to the patterns of the 17 levels.
#include <gtest/gtest.h>

#include "htmtest.h"

using htmtest::Band;
using htmtest::Dict;

namespace {

KxHtmApi* api() { return htm4x4GetApi(); }

// The words of a level's cell rows (row's four bits repeated eight times).
uint32_t rowWord(uint32_t nibble) { return nibble * 0x11111111u; }

TEST(Htm4x4, RecordOfTheModule) {
  KxHtmApi* a = api();
  EXPECT_EQ(a->version, 1);
  EXPECT_STREQ(a->name, "htm4x4");
  EXPECT_STREQ(a->display_name, "htm4x4 example screening module");
  EXPECT_EQ(a->memory_api, nullptr);
  int32_t needs[2] = {-1, -1};
  KxHtmRenderInfo info{8, 8, 8, 1, 4, 8, 4};
  EXPECT_EQ(a->htm_render_init(&info, needs), 0);
  EXPECT_EQ(needs[0], 0);
  EXPECT_EQ(needs[1], 1);
  info.src_bit_depth = 4;
  EXPECT_EQ(a->htm_render_init(&info, needs), 11);
  info.src_bit_depth = 16;
  info.dst_bit_depth = 8;
  EXPECT_EQ(a->htm_render_init(&info, needs), 12);
}

struct SelectCase {
  const char* name;
  Dict dict;
  int32_t depth;
  int32_t result;
  int32_t kind;
  const char* text;
};

TEST(Htm4x4, DictionariesThatAreRefused) {
  KxParam notADict{};
  notADict.type = PARAM_INTEGER;
  SelectCase cases[] = {
      {"Screen 4", Dict().integer("Screen", 4), 0, 3, 1, "Screen"},
      {"Screen -1", Dict().integer("Screen", -1), 0, 3, 1, "Screen"},
      {"a real Screen", Dict().real("Screen", 0.5f), 0, 4, 1, "Screen"},
      {"no Screen", Dict().integer("Scree", 1).integer("ScreenX", 1), 0, 5, 1, "Screen"},
      {"bad Inverse", Dict().integer("Screen", 1).integer("Inverse", 1), 0, 4, 1, "Inverse"},
      {"empty", Dict(), 0, 3, 0, "Halftone dictionary is zero length."},
  };
  for (SelectCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = htmtest::select(api(), c.dict.get(), c.depth);
    EXPECT_EQ(s.result, c.result);
    EXPECT_EQ(s.qual.kind, c.kind);
    EXPECT_EQ(htmtest::qualText(s), c.text);
  }
  auto s = htmtest::select(api(), &notADict);
  EXPECT_EQ(s.result, 4);
  EXPECT_EQ(s.qual.kind, 0);
  EXPECT_EQ(htmtest::qualText(s), "Expected a halftone dictionary.");

  // Depth 12 is refused without counting the instance: a release finds it unused.
  Dict d;
  d.integer("Screen", 3);
  s = htmtest::select(api(), d.get(), 12);
  EXPECT_EQ(s.result, 11);
  ASSERT_NE(s.details.instance, nullptr);
  EXPECT_EQ(api()->htm_release(s.details.instance), 10);
}

// Screens a band of `lines` lines of one value and gives its first word per line.
std::vector<uint32_t> screen(void* instance, uint32_t value, int32_t depth, int32_t lines = 4, int32_t first = 0) {
  Band band(32, lines, depth, 1);
  for (int32_t y = 0; y < lines; ++y)
    for (int32_t x = 0; x < 32; ++x) band.setSample(x, y, value);
  EXPECT_EQ(band.render(api(), instance, first), 1);
  EXPECT_EQ(band.doneCode, 0);
  std::vector<uint32_t> words;
  for (int32_t y = 0; y < lines; ++y) words.push_back(band.word(0, y));
  return words;
}

TEST(Htm4x4, ScreensAndLevels) {
  Dict two, inverse;
  two.integer("Screen", 2);
  inverse.integer("Screen", 2).boolean("Inverse", true);
  auto plain = htmtest::select(api(), two.get());
  ASSERT_EQ(plain.result, 0);
  EXPECT_EQ(plain.details.depth, 8);
  const int32_t words[5] = {0, 0, 1, 1, 0};
  EXPECT_EQ(std::vector<int32_t>(plain.details.words, plain.details.words + 5), std::vector<int32_t>(words, words + 5));
  auto inv = htmtest::select(api(), inverse.get(), 16);
  ASSERT_EQ(inv.result, 0);
  EXPECT_EQ(inv.details.depth, 16);
  EXPECT_NE(inv.details.instance, plain.details.instance);

  // Table 2's levels 0, 7 ("5A52"), 9 ("3DE1") and 16 by 8-bit values and
  // their 16-bit forms; 127 and 128 never meet at level 8.
  struct Level {
    uint32_t value8;
    std::vector<uint32_t> rows;
  } levels[] = {
      {0, {0, 0, 0, 0}},
      {127, {rowWord(5), rowWord(0xA), rowWord(5), rowWord(2)}},
      {128, {rowWord(3), rowWord(0xD), rowWord(0xE), rowWord(1)}},
      {255, {~0u, ~0u, ~0u, ~0u}},
  };
  for (const Level& l : levels) {
    SCOPED_TRACE(l.value8);
    EXPECT_EQ(screen(plain.details.instance, l.value8, 8), l.rows);
    EXPECT_EQ(screen(plain.details.instance, l.value8 * 257, 16), l.rows);
  }
  // The inverse of level 7 is level 9 turned over; rows follow y mod 4.
  std::vector<uint32_t> inverted = {~rowWord(3), ~rowWord(0xD), ~rowWord(0xE), ~rowWord(1)};
  EXPECT_EQ(screen(inv.details.instance, 127, 8), inverted);
  std::vector<uint32_t> fromFive = {inverted[1], inverted[2], inverted[3], inverted[0]};
  EXPECT_EQ(screen(inv.details.instance, 127, 8, 4, 5), fromFive);

  EXPECT_EQ(api()->htm_release(plain.details.instance), 0);
  EXPECT_EQ(api()->htm_release(plain.details.instance), 10);
  EXPECT_EQ(api()->htm_release(inv.details.instance), 0);
  int32_t foreign = 0;
  EXPECT_EQ(api()->htm_release(&foreign), 9);
}

TEST(Htm4x4, MasksAndShortChunks) {
  Dict d;
  d.integer("Screen", 0);
  auto s = htmtest::select(api(), d.get());
  ASSERT_EQ(s.result, 0);

  // Only the upper half of the mask: the other 16 bits keep their value.
  Band half(32, 1, 8, 1);
  for (int32_t x = 0; x < 32; ++x) half.setSample(x, 0, 255);
  half.mask[0] = 0xffff0000u;
  half.destination[0] = 0x00001234u;
  EXPECT_EQ(half.render(api(), s.details.instance, 0), 1);
  EXPECT_EQ(half.word(0, 0), 0xffff1234u);

  // A 40-pixel line: a full chunk and one of 8 pixels, whose word keeps
  // only what the mask leaves alone and clears the masked bits past the line.
  Band line(40, 1, 8, 1);
  for (int32_t x = 0; x < 40; ++x) line.setSample(x, 0, 255);
  line.mask[1] = 0xffff0000u;
  line.destination[1] = 0x0000ffffu | 0x00ff0000u;
  EXPECT_EQ(line.render(api(), s.details.instance, 0), 1);
  EXPECT_EQ(line.word(0, 0), ~0u);
  EXPECT_EQ(line.word(1, 0), 0xff00ffffu);

  // A chunk whose mask is 0 is skipped, its word untouched.
  Band none(32, 1, 8, 1);
  none.mask[0] = 0;
  none.destination[0] = 0xabcdef01u;
  EXPECT_EQ(none.render(api(), s.details.instance, 0), 1);
  EXPECT_EQ(none.word(0, 0), 0xabcdef01u);

  // A released instance renders nothing; a foreign one neither.
  EXPECT_EQ(api()->htm_release(s.details.instance), 0);
  EXPECT_EQ(none.render(api(), s.details.instance, 0), 0);
  EXPECT_EQ(none.doneCode, 10);
  int32_t foreign = 0;
  EXPECT_EQ(none.render(api(), &foreign, 0), 0);
  EXPECT_EQ(none.doneCode, 9);
}

}  // namespace
