// The back end's line compression gives the bytes libcups's own PWG writer
// gives for the same lines.
#include <cups/raster.h>
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "pwglines.h"

namespace {

struct Page {
  uint32_t width = 0, bytesPerPixel = 0, height = 0;
  std::vector<uint8_t> pixels;  // height lines of width * bytesPerPixel bytes
  uint32_t lineBytes() const { return width * bytesPerPixel; }
  const uint8_t* line(uint32_t y) const { return pixels.data() + static_cast<size_t>(y) * lineBytes(); }
};

ssize_t append(void* context, unsigned char* buffer, size_t length) {
  static_cast<std::string*>(context)->append(reinterpret_cast<char*>(buffer), length);
  return static_cast<ssize_t>(length);
}

// The page's line data as libcups writes it: the stream after its header.
std::string libcupsLines(const Page& page) {
  std::string bytes;
  cups_raster_t* r = cupsRasterOpenIO(append, &bytes, CUPS_RASTER_WRITE_PWG);
  cups_page_header2_t h{};
  h.HWResolution[0] = h.HWResolution[1] = 300;
  h.cupsWidth = page.width;
  h.cupsHeight = page.height;
  h.cupsBitsPerColor = 8;
  h.cupsBitsPerPixel = 8 * page.bytesPerPixel;
  h.cupsBytesPerLine = page.lineBytes();
  h.cupsColorOrder = CUPS_ORDER_CHUNKED;
  h.cupsColorSpace = page.bytesPerPixel == 1 ? CUPS_CSPACE_SW : page.bytesPerPixel == 3 ? CUPS_CSPACE_SRGB
                                                                                         : CUPS_CSPACE_CMYK;
  h.cupsNumColors = page.bytesPerPixel;
  EXPECT_TRUE(cupsRasterWriteHeader2(r, &h));
  const size_t header = bytes.size();
  for (uint32_t y = 0; y < page.height; ++y)
    cupsRasterWritePixels(r, const_cast<uint8_t*>(page.line(y)), page.lineBytes());
  cupsRasterClose(r);
  return bytes.substr(header);
}

// The page through the writer, in bands of `band` lines.
std::string ourLines(qvrender::PwgLineWriter& writer, const Page& page, uint32_t band) {
  writer.beginPage(page.lineBytes(), page.bytesPerPixel, page.height);
  std::string bytes;
  for (uint32_t y = 0; y < page.height; y += band) {
    // Each band from memory of its own, gone after the call.
    std::vector<uint8_t> copy(page.line(y), page.line(y) + static_cast<size_t>(band) * page.lineBytes());
    writer.addLines(copy.data(), page.lineBytes(), band);
    bytes.append(reinterpret_cast<const char*>(writer.data()), writer.size());
    writer.take();
  }
  return bytes;
}

// Lines drawn from a few pixel values, in runs and literals of every length
// around the format's limits, with repeated lines.
Page randomPage(std::mt19937& random, uint32_t bytesPerPixel) {
  Page page;
  page.bytesPerPixel = bytesPerPixel;
  page.width = 1 + random() % 400;
  page.height = 1 + random() % 40;
  page.pixels.resize(static_cast<size_t>(page.height) * page.lineBytes());
  const uint32_t values = 2 + random() % 3;
  for (uint32_t y = 0; y < page.height; ++y) {
    uint8_t* line = page.pixels.data() + static_cast<size_t>(y) * page.lineBytes();
    if (y > 0 && random() % 3 == 0) {
      std::memcpy(line, line - page.lineBytes(), page.lineBytes());
      continue;
    }
    uint32_t x = 0;
    while (x < page.width) {
      const uint32_t length = random() % 4 == 0 ? 1 + random() % 200 : 1 + random() % 3;
      const bool distinct = random() % 2 == 0;
      uint32_t value = random() % values;
      for (uint32_t i = 0; i < length && x < page.width; ++i, ++x) {
        if (distinct) value = (value + 1 + random() % (values - 1)) % values;  // never its neighbour
        for (uint32_t c = 0; c < bytesPerPixel; ++c)
          line[x * bytesPerPixel + c] = static_cast<uint8_t>(value * 40 + (c == bytesPerPixel - 1 ? value : 0));
      }
    }
  }
  return page;
}

TEST(PwgLines, GiveLibcupsBytesForRunsLiteralsAndRepeatedLines) {
  std::mt19937 random(7300);
  // One writer for every page, as a job's; the pixel-by-pixel one too.
  qvrender::PwgLineWriter writer, portable(true);
  for (int round = 0; round < 600; ++round) {
    const uint32_t bytesPerPixel = round % 3 == 0 ? 1 : round % 3 == 1 ? 3 : 4;
    Page page = randomPage(random, bytesPerPixel);
    const uint32_t band = 1 + random() % 8;
    page.height = (page.height + band - 1) / band * band;
    page.pixels.resize(static_cast<size_t>(page.height) * page.lineBytes(), 0x11);
    const std::string expected = libcupsLines(page);
    ASSERT_EQ(ourLines(writer, page, band), expected)
        << "round " << round << ": " << page.width << " x " << page.height << ", " << bytesPerPixel << " bytes";
    ASSERT_EQ(ourLines(portable, page, band), expected) << "round " << round << ", pixel by pixel";
  }
}

// A line of `width` pixels from pieces: a group of `length` equal pixels,
// or with `distinct` that many pixels each unlike its neighbours.
struct Piece {
  uint32_t length;
  bool distinct;
};

Page piecesPage(uint32_t bytesPerPixel, uint32_t width, const std::vector<Piece>& pieces) {
  Page page;
  page.bytesPerPixel = bytesPerPixel;
  page.width = width;
  page.height = 2;
  page.pixels.resize(static_cast<size_t>(page.height) * page.lineBytes());
  uint32_t x = 0, value = 0;
  auto put = [&](uint32_t v) {
    // Pixels that differ in their last byte only, where a compare of the
    // first bytes alone would call them equal.
    for (uint32_t c = 0; c < bytesPerPixel; ++c)
      page.pixels[x * bytesPerPixel + c] = static_cast<uint8_t>(c + 1 == bytesPerPixel ? v : 0x55);
    ++x;
  };
  for (size_t i = 0; x < width; ++i) {
    const Piece& piece = pieces[i % pieces.size()];
    ++value;
    for (uint32_t k = 0; k < piece.length && x < width; ++k) put(piece.distinct ? ++value : value);
  }
  // The second line the first backwards: the same groups from the other end.
  for (uint32_t p = 0; p < width; ++p)
    std::memcpy(&page.pixels[(2 * width - 1 - p) * bytesPerPixel], &page.pixels[p * bytesPerPixel], bytesPerPixel);
  return page;
}

TEST(PwgLines, GiveLibcupsBytesForLongLinesOfEveryGroupLength) {
  // Lines long enough for the processor's wide path, of lengths that are
  // not a multiple of its blocks: runs and literals across 128 pixels and
  // across the blocks' borders, up to the line's last pixels.
  const std::vector<std::vector<Piece>> lines = {
      {{2, false}, {1, true}, {3, false}, {2, true}, {5, false}, {9, true}, {62, false}, {64, false}},
      {{129, false}, {1, true}, {257, false}, {130, false}, {128, false}, {200, true}},
      {{1, true}, {63, false}, {65, false}, {127, true}, {128, true}, {129, true}, {300, true}},
      {{20, false}, {10, true}, {11, true}, {21, false}, {22, false}, {31, true}, {33, true}},
      // Runs side by side and nothing else, as a gradient gives.
      {{2, false}, {3, false}, {4, false}, {2, false}, {7, false}, {5, false}, {2, false}, {11, false}},
  };
  qvrender::PwgLineWriter writer, portable(true);
  for (uint32_t bytesPerPixel : {1u, 3u, 4u})
    for (uint32_t width : {2550u, 1001u, 64u, 65u, 126u, 127u, 190u})
      for (size_t l = 0; l < lines.size(); ++l) {
        const Page page = piecesPage(bytesPerPixel, width, lines[l]);
        const std::string expected = libcupsLines(page);
        EXPECT_EQ(ourLines(writer, page, 1), expected) << bytesPerPixel << " bytes, " << width << " wide, line " << l;
        EXPECT_EQ(ourLines(portable, page, 2), expected) << "pixel by pixel";
      }
}

TEST(PwgLines, RepeatMoreThanOneLineCountHoldsAndStopAtThePagesEnd) {
  // 700 white lines, one black, 300 white: counts of 255 repeats at most;
  // a page ended by a single line given many times.
  Page page;
  page.width = 5;
  page.bytesPerPixel = 3;
  page.height = 1001;
  page.pixels.assign(static_cast<size_t>(page.height) * page.lineBytes(), 0xff);
  std::memset(page.pixels.data() + 700 * page.lineBytes(), 0, page.lineBytes());
  qvrender::PwgLineWriter writer;
  EXPECT_EQ(ourLines(writer, page, 7), libcupsLines(page));

  std::vector<uint8_t> white(page.lineBytes(), 0xff);
  writer.beginPage(page.lineBytes(), 3, 600);
  writer.addLines(white.data(), 0, 1000);  // more than the page has
  EXPECT_EQ(writer.lines(), 600u);
  std::string ours(reinterpret_cast<const char*>(writer.data()), writer.size());
  page.height = 600;
  page.pixels.assign(static_cast<size_t>(page.height) * page.lineBytes(), 0xff);
  EXPECT_EQ(ours, libcupsLines(page));
}

}  // namespace
