// "htm8ml": its threshold matrices, its level tables as bands show them,
// the shared instances and tables with their memory, and every rendering
// variant against a plain per-pixel form.
#include <gtest/gtest.h>
#include <zlib.h>

#include <array>
#include <cstdlib>
#include <map>

#include "htmtest.h"

using htmtest::Band;
using htmtest::Dict;

namespace {

// The core's memory interface as a test gives it, counting blocks.
struct Counting {
  // Every allocation raises live and every free lowers it, so a test that ends with live at 0
  // shows that the module gave all its blocks back, while total only grows.
  int32_t live = 0, total = 0;
};
Counting counting;
void* countedAlloc(void* data, size_t size) {
  auto* c = static_cast<Counting*>(data);
  c->live++;
  c->total++;
  return std::malloc(size);
}
void countedFree(void* data, void* block) {
  static_cast<Counting*>(data)->live--;
  std::free(block);
}
// The second field is the context that both functions get back as data, which is how they reach
// the counters without naming them.
HtmMemoryApi memory{1, &counting, countedAlloc, countedFree};

KxHtmApi* api() {
  // The static initialiser puts the memory interface in place once, before the first selection can
  // ask for a block.
  static KxHtmApi* a = [] {
    KxHtmApi* r = htm8mlGetApi();
    r->memory_api = &memory;
    return r;
  }();
  return a;
}

// The Inverse key goes in only when it is true, so the plain selections also cover a dictionary
// without it. A selection that succeeds must be given back with htm_release, or the later checks
// of live fail.
htmtest::Selection selectLevels(int32_t levels, int32_t screen, bool inverse = false, int32_t depth = 0) {
  Dict d;
  d.integer("Levels", levels).integer("Screen", screen);
  if (inverse) d.boolean("Inverse", true);
  return htmtest::select(api(), d.get(), depth);
}

const uint8_t* matrix(int32_t screen, int32_t* size) { return htm8mlMatrix(screen, size); }

// The level table as rendered through an instance of screen 0: the 64
// matrix holds every threshold, so a band of 64 lines whose 64-pixel
// columns hold the values gives table[v][t] for each value v and every t.
using Table = std::map<int32_t, std::array<int32_t, 256>>;
// The instance must be an 8-bit one of screen 0 without Inverse, because thresholds are read from
// matrix 0 as they stand. That matrix is 64 wide, so each value's column starts at matrix column
// 0: with {64, 128, 192} the band is 192 pixels wide and pixel (130, 5) shows value 192 at column
// 2, row 5.
Table levelTable(void* instance, const std::vector<int32_t>& values) {
  int32_t size = 0;
  const uint8_t* m = matrix(0, &size);
  int32_t width = 64 * static_cast<int32_t>(values.size());
  Band band(width, 64, 8, 8);
  for (int32_t y = 0; y < 64; ++y)
    for (int32_t x = 0; x < width; ++x)
      band.setSample(x, y, static_cast<uint32_t>(values[static_cast<size_t>(x / 64)]));
  EXPECT_EQ(band.render(api(), instance, 0), 1);
  Table table;
  for (size_t i = 0; i < values.size(); ++i) {
    auto& row = table[values[i]];
    // No rendered byte can be -1, so it marks a threshold not met yet.
    row.fill(-1);
    for (int32_t y = 0; y < 64; ++y)
      for (int32_t x = 0; x < 64; ++x) {
        int32_t t = m[y * size + x];
        int32_t got = static_cast<int32_t>(band.pixel(static_cast<int32_t>(i) * 64 + x, y));
        // The 4096 cells hold each threshold 16 times, and all 16 must give the same output. This
        // shows that a pixel depends on its value and threshold alone, not on its place.
        EXPECT_TRUE(row[t] == -1 || row[t] == got);
        row[t] = got;
      }
  }
  return table;
}

// A row as runs "value: first-last".
std::string runs(const std::array<int32_t, 256>& row) {
  // A run of one threshold is written without a dash, so a row that is 0 at threshold 0 only
  // begins with "0: 0, ".
  std::string out;
  for (int32_t t = 0; t < 256;) {
    int32_t end = t;
    while (end + 1 < 256 && row[end + 1] == row[t]) ++end;
    if (!out.empty()) out += ", ";
    out += std::to_string(row[t]) + ": " + std::to_string(t) + (end > t ? "-" + std::to_string(end) : "");
    t = end + 1;
  }
  return out;
}

TEST(Htm8ml, Matrices) {
  const int32_t sizes[4] = {64, 68, 72, 76};
  const uint32_t crcs[4] = {0xe4d8c057u, 0x6c69b0dau, 0xaebed00du, 0x47d22317u};
  const uint8_t row0[4][3] = {{200, 47, 209}, {254, 34, 154}, {219, 94, 42}, {130, 250, 31}};
  const uint8_t row1[4][2] = {{73, 180}, {142, 103}, {71, 198}, {210, 67}};
  int32_t total = 0;
  for (int32_t s = 0; s < 4; ++s) {
    SCOPED_TRACE(s);
    int32_t size = 0;
    const uint8_t* m = matrix(s, &size);
    ASSERT_EQ(size, sizes[s]);
    total += size * size;
    EXPECT_EQ(m[0], row0[s][0]);
    EXPECT_EQ(m[1], row0[s][1]);
    EXPECT_EQ(m[2], row0[s][2]);
    EXPECT_EQ(m[size], row1[s][0]);
    EXPECT_EQ(m[size + 1], row1[s][1]);
    int32_t count[256] = {};
    for (int32_t i = 0; i < size * size; ++i) count[m[i]]++;
    // The side of 68 has 4624 cells, which is 18 times 256 and 16 over. Each value must then occur
    // 18 times, and the 16 values 0, 16, 32 up to 240 once more. For the side of 64 nothing is
    // over, so the inner loop never divides by zero.
    int32_t low = size * size / 256, extra = size * size % 256;
    for (int32_t v = 0; v < 256; ++v) {
      bool more = false;
      for (int32_t k = 0; k < extra; ++k) more = more || k * 256 / extra == v;
      EXPECT_EQ(count[v], low + (more ? 1 : 0)) << v;
    }
    // The first cells above only help to find a wrong matrix quickly; the checksum fixes every
    // cell and its order.
    EXPECT_EQ(crc32(0, m, static_cast<uInt>(size * size)), crcs[s]);
  }
  EXPECT_EQ(total, 19680);
}

TEST(Htm8ml, LevelTables) {
  // The rows 64, 128 and 192 of 2, 3 and 4 levels.
  struct Rows {
    int32_t levels;
    const char* at64;
    const char* at128;
    // The three texts are checked with runs(). In the row of 3 levels at 128, 64 thresholds give
    // 0, 128 give 128 and 64 give 255, an average of 127.75, so the tone of the value is kept.
    const char* at192;
  } rows[] = {
      {2, "0: 0-191, 255: 192-255", "0: 0-126, 255: 127-255", "0: 0-62, 255: 63-255"},
      {3, "0: 0-127, 128: 128-255", "0: 0-63, 128: 64-191, 255: 192-255", "128: 0-127, 255: 128-255"},
      {4, "0: 0-96, 85: 97-222, 170: 223-255", "0: 0, 85: 1-126, 170: 127-255", "85: 0-29, 170: 30-159, 255: 160-255"},
  };
  for (const Rows& r : rows) {
    SCOPED_TRACE(r.levels);
    auto s = selectLevels(r.levels, 0);
    ASSERT_EQ(s.result, 0);
    Table t = levelTable(s.details.instance, {64, 128, 192});
    EXPECT_EQ(runs(t[64]), r.at64);
    EXPECT_EQ(runs(t[128]), r.at128);
    EXPECT_EQ(runs(t[192]), r.at192);
    EXPECT_EQ(api()->htm_release(s.details.instance), 0);
  }

  // Two levels: 255 from threshold 256 - v up to 127, from 255 - v above.
  auto two = selectLevels(2, 0);
  // All 256 values side by side make a band 16384 pixels wide.
  std::vector<int32_t> all;
  for (int32_t v = 0; v < 256; ++v) all.push_back(v);
  Table t = levelTable(two.details.instance, all);
  for (int32_t v = 0; v < 256; ++v)
    for (int32_t th = 0; th < 256; ++th) {
      // Value 127 turns on the 127 thresholds from 129, and value 128 the 129 thresholds from 127,
      // so no value turns on exactly half of them. Value 0 would start at 256, which no threshold
      // reaches, and 255 starts at 0.
      int32_t from = v <= 127 ? 256 - v : 255 - v;
      ASSERT_EQ(t[v][static_cast<size_t>(th)], th >= from ? 255 : 0) << "v " << v << " t " << th;
    }
  api()->htm_release(two.details.instance);

  // Rows 0 and 255 for every number of levels: all the first level, all 255.
  for (int32_t levels = 2; levels <= 255; ++levels) {
    // Each instance is released before the next is selected, so the loop does not pile up
    // instances and tables.
    auto s = selectLevels(levels, 0);
    ASSERT_EQ(s.result, 0);
    Table ends = levelTable(s.details.instance, {0, 255});
    std::array<int32_t, 256> none{}, full{};
    full.fill(255);
    ASSERT_EQ(ends[0], none) << levels;
    ASSERT_EQ(ends[255], full) << levels;
    api()->htm_release(s.details.instance);
  }
}

TEST(Htm8ml, SelectionsAndTheirMemory) {
  struct Refused {
    Dict dict;
    int32_t result;
    const char* key;
  } refused[] = {
      {Dict().integer("Levels", 1).integer("Screen", 0), 3, "Levels"},
      {Dict().integer("Levels", 256).integer("Screen", 0), 3, "Levels"},
      {Dict().integer("Screen", 0), 5, "Levels"},
      {Dict().boolean("Levels", true).integer("Screen", 0), 4, "Levels"},
      {Dict().integer("Levels", 4).integer("Screen", 4), 3, "Screen"},
      {Dict().integer("Levels", 4).integer("Screen", 1).integer("Inverse", 0), 4, "Inverse"},
  };
  for (Refused& r : refused) {
    auto s = htmtest::select(api(), r.dict.get());
    EXPECT_EQ(s.result, r.result);
    EXPECT_EQ(s.qual.kind, 1);
    EXPECT_EQ(htmtest::qualText(s), r.key);
  }
  // Refused selections, the one for depth 12 included, must keep no block, which the next line
  // checks.
  EXPECT_EQ(selectLevels(4, 1, false, 12).result, 11);
  EXPECT_EQ(counting.live, 0);

  // {Levels 4, Screen 1} twice: one instance (counted twice), one table,
  // which {Levels 4, Screen 0} shares: two blocks, then one more.
  auto a = selectLevels(4, 1);
  // One block is the instance and the other its level table.
  EXPECT_EQ(counting.live, 2);
  auto b = selectLevels(4, 1);
  EXPECT_EQ(b.details.instance, a.details.instance);
  EXPECT_EQ(counting.live, 2);
  auto c = selectLevels(4, 0);
  EXPECT_NE(c.details.instance, a.details.instance);
  // Another screen needs its own instance, but the table depends on the number of levels alone, so
  // only one block is added.
  EXPECT_EQ(counting.live, 3);
  EXPECT_EQ(c.details.depth, 8);
  const int32_t words[4] = {0, 0, 1, 1};
  EXPECT_EQ(std::vector<int32_t>(c.details.words, c.details.words + 4), std::vector<int32_t>(words, words + 4));
  EXPECT_EQ(api()->htm_release(a.details.instance), 0);
  // The instance was selected twice, so the first release lowers its count and frees nothing. The
  // second frees the instance but leaves the table, which c still uses.
  EXPECT_EQ(counting.live, 3);
  EXPECT_EQ(api()->htm_release(a.details.instance), 0);
  EXPECT_EQ(counting.live, 2);
  // The third release meets an instance the module no longer holds and gets 9. The release of c
  // then takes the last instance and the table with it.
  EXPECT_EQ(api()->htm_release(a.details.instance), 9);
  EXPECT_EQ(api()->htm_release(c.details.instance), 0);
  EXPECT_EQ(counting.live, 0);

  // A released instance is no longer the module's to render.
  Band band(8, 1, 8, 8);
  EXPECT_EQ(band.render(api(), a.details.instance, 0), 0);
  EXPECT_EQ(band.doneCode, 9);
}

// The plain per-pixel form of a band.
uint32_t expected(const Band& band, const Band& before, const uint8_t* m, int32_t size, const Table& table,
                  bool inverse, int32_t maskMode, int32_t firstLine, int32_t x, int32_t y) {
  int32_t v;
  // Only the high byte of a 16-bit sample picks the row of the table, so 0x80FF screens like the
  // 8-bit value 0x80. The bytes are copied out because the source is a plain byte array.
  if (band.info.src_bit_depth == 16) {
    uint16_t s;
    std::memcpy(&s, &band.source[static_cast<size_t>(y) * band.info.src_linebytes + 2 * x], 2);
    v = s >> 8;
  } else {
    v = band.source[static_cast<size_t>(y) * band.info.src_linebytes + x];
  }
  int32_t t = m[((firstLine + y) % size) * size + x % size];
  // Inverse turns the threshold over, not the sample or the output.
  if (inverse) t = 255 - t;
  int32_t value = table.at(v)[static_cast<size_t>(t)];
  if (maskMode != 2 && !band.maskBit(x, y)) return before.pixel(x, y);
  return band.info.dst_bit_depth == 1 ? (value >= 128 ? 1u : 0u) : static_cast<uint32_t>(value);
}

TEST(Htm8ml, EveryVariantEqualsThePlainForm) {
  // The width of 101 passes the side of 68, so columns wrap, and leaves 5 pixels in the last mask
  // word. Nine lines from 66 cross the end of the matrix after two.
  const int32_t width = 101, lines = 9, firstLine = 66;
  // The table is measured on screen 0 and then used for screen 1, which works because both have
  // five levels.
  auto five = selectLevels(5, 0);
  std::vector<int32_t> values;
  for (int32_t v = 0; v < 256; ++v) values.push_back(v);
  Table table = levelTable(five.details.instance, values);
  api()->htm_release(five.details.instance);
  for (int32_t srcDepth : {8, 16})
    for (int32_t dstDepth : {1, 8})
      for (bool inverse : {false, true})
        for (int32_t maskMode : {0, 2}) {
          SCOPED_TRACE(std::to_string(srcDepth) + " to " + std::to_string(dstDepth) + (inverse ? " inverse" : "") +
                       " mask mode " + std::to_string(maskMode));
          auto s = selectLevels(5, 1, inverse, srcDepth);
          ASSERT_EQ(s.result, 0);
          Band band(width, lines, srcDepth, dstDepth);
          // The same seed starts each variant, so a failure can be repeated.
          uint32_t seed = 12345;
          auto next = [&seed] { return seed = seed * 1103515245u + 12345u; };
          for (int32_t y = 0; y < lines; ++y)
            for (int32_t x = 0; x < width; ++x) band.setSample(x, y, (next() >> 8) & (srcDepth == 16 ? 0xffff : 0xff));
          for (uint32_t& w : band.mask) w = next() & next();  // sparse
          for (uint32_t& w : band.destination) w = next();
          // Pixels the mask leaves alone are compared with this copy, so it must be taken before
          // the rendering.
          Band before = band;
          ASSERT_EQ(band.render(api(), s.details.instance, firstLine, maskMode), 1);
          EXPECT_EQ(band.doneCode, 0);
          int32_t size = 0;
          const uint8_t* m = matrix(1, &size);
          for (int32_t y = 0; y < lines; ++y)
            for (int32_t x = 0; x < width; ++x)
              ASSERT_EQ(band.pixel(x, y), expected(band, before, m, size, table, inverse, maskMode, firstLine, x, y))
                  << "(" << x << ", " << y << ")";
          api()->htm_release(s.details.instance);
        }
  EXPECT_EQ(counting.live, 0);
}

TEST(Htm8ml, BandsStartAtTheirLineOfTheMatrix) {
  // Line 70 of the 68 matrix is its row 2; an empty mask with mode 2 still
  // writes the whole band.
  auto s = selectLevels(255, 1);
  Band band(68, 1, 8, 8);
  for (int32_t x = 0; x < 68; ++x) band.setSample(x, 0, 128);
  for (uint32_t& w : band.mask) w = 0;
  ASSERT_EQ(band.render(api(), s.details.instance, 70, 2), 1);
  // levelTable reads matrix 0, so the expected outputs come from a screen 0 instance with the same
  // 255 levels.
  auto screen0 = selectLevels(255, 0);
  Table table = levelTable(screen0.details.instance, {128});
  api()->htm_release(screen0.details.instance);
  int32_t size = 0;
  const uint8_t* m = matrix(1, &size);
  for (int32_t x = 0; x < 68; ++x) EXPECT_EQ(band.pixel(x, 0), static_cast<uint32_t>(table[128][m[2 * size + x]]));
  api()->htm_release(s.details.instance);
}

TEST(Htm8mlDeath, MemoryOfTheCoreIsAsserted) {
  KxHtmApi* a = api();
  HtmMemoryApi noContext{1, nullptr, countedAlloc, countedFree};
  a->memory_api = &noContext;
  // The selection runs in the death test's child process, so its abort does not end this one.
  EXPECT_DEATH(selectLevels(3, 0),
               "Assert failed in file htm8ml at line [0-9]+: NULL != htmApi.memory_api->instance_data");
  // The record is shared by all tests and noContext ends with this one, so the pointer must be put
  // back.
  a->memory_api = &memory;
}

}  // namespace
