// Benchmark of the back end's PWG Raster line compression: 300-dpi Letter
// RGB pages (2550 x 3300) in bands of 32 lines through PwgLineWriter, with
// the processor's wide path and pixel by pixel, CPU time per page:
// - from memory: pages far larger together than the caches, best of five;
// - in cache: each band copied first and written five times, the best.
// The pages are made here like a job's: white margins, a linear gradient, an
// image scaled up bilinearly, anti-aliased lines and text on white; or read
// from a PWG Raster file given as the argument (its 3-byte pages).
// Prints
//   pages: <n> of <w> x <h>
//   from memory: <ms> ms a page (pixel by pixel <ms>)
//   in cache: <ms> ms a page (pixel by pixel <ms>)
//   bytes: <n> a page, the same from both paths: yes|NO
#include <cups/raster.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "pwglines.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr uint32_t kWidth = 2550, kHeight = 3300, kBand = 32;

struct Page {
  uint32_t lineBytes = 0, height = 0;
  std::vector<uint8_t> pixels;
};

uint32_t Next(uint32_t& seed) { return (seed = seed * 1103515245u + 12345u) >> 8; }

Page MadePage(uint32_t seed) {
  Page page{kWidth * 3, kHeight, std::vector<uint8_t>(size_t{kWidth} * 3 * kHeight, 0xff)};
  auto px = [&](uint32_t x, uint32_t y) { return &page.pixels[(size_t{y} * kWidth + x) * 3]; };
  auto mix = [](double a, double b, double t) { return a + (b - a) * t; };
  // A linear gradient, mostly across: runs of a few pixels.
  for (uint32_t y = 300; y < 940; ++y)
    for (uint32_t x = 300; x < 2250; ++x) {
      const double t = ((x - 300) + 0.2 * (y - 300) + seed % 50) / 2130.0;
      uint8_t* p = px(x, y);
      p[0] = static_cast<uint8_t>(mix(220, 50, t));
      p[1] = static_cast<uint8_t>(mix(232, 115, t));
      p[2] = static_cast<uint8_t>(mix(245, 185, t));
    }
  // An image of four corners scaled up bilinearly: mostly literals.
  const double corners[4][3] = {{0, 0, 255}, {255, 0, 0}, {0, 255, 255}, {255, 255, 0}};
  for (uint32_t y = 1030; y < 1650; ++y)
    for (uint32_t x = 300; x < 1250; ++x) {
      const double tx = (x - 300) / 950.0, ty = (y - 1030) / 620.0;
      for (int c = 0; c < 3; ++c)
        px(x, y)[c] = static_cast<uint8_t>(
            mix(mix(corners[0][c], corners[1][c], tx), mix(corners[2][c], corners[3][c], tx), ty));
    }
  // A cross of two anti-aliased red lines.
  for (uint32_t y = 1030; y < 1650; ++y)
    for (uint32_t x = 1340; x < 2250; ++x) {
      const double u = (x - 1340) / 910.0, v = (y - 1030) / 620.0;
      const double d = std::min(std::fabs(u - v), std::fabs(u + v - 1)) * 620.0;
      const double ink = std::clamp(4.5 - d, 0.0, 1.0);
      uint8_t* p = px(x, y);
      p[0] = static_cast<uint8_t>(mix(255, 190, ink));
      p[1] = p[2] = static_cast<uint8_t>(mix(255, 10, ink));
    }
  // 24 lines of text: dark glyphs with soft edges on white.
  for (uint32_t line = 0; line < 24; ++line) {
    const double cy = 1790 + line * 56.0;
    for (uint32_t x = 300; x < 1750;) {
      const double rx = 4 + Next(seed) % 6, ry = 7 + Next(seed) % 5, cx = x + rx;
      for (uint32_t y = static_cast<uint32_t>(cy - ry - 1); y <= cy + ry + 1; ++y)
        for (uint32_t gx = static_cast<uint32_t>(cx - rx - 1); gx <= cx + rx + 1; ++gx) {
          const double d = std::hypot((gx - cx) / rx, (y - cy) / ry);
          const double ink = std::clamp((1.0 - d) * 4.0, 0.0, 1.0) - std::clamp((0.6 - d) * 4.0, 0.0, 1.0);
          uint8_t* p = px(gx, y);
          for (int c = 0; c < 3; ++c) p[c] = std::min(p[c], static_cast<uint8_t>(255 - 220 * ink));
        }
      x += static_cast<uint32_t>(2 * rx) + 2 + (Next(seed) % 6 == 0 ? 14 : 0);
    }
  }
  return page;
}

std::vector<Page> FilePages(const char* path) {
  std::vector<Page> pages;
  const int fd = open(path, O_RDONLY);
  if (fd < 0) return pages;
  cups_raster_t* raster = cupsRasterOpen(fd, CUPS_RASTER_READ);
  cups_page_header2_t header;
  while (raster && cupsRasterReadHeader2(raster, &header)) {
    Page page{header.cupsBytesPerLine, header.cupsHeight,
              std::vector<uint8_t>(size_t{header.cupsBytesPerLine} * header.cupsHeight)};
    for (uint32_t y = 0; y < page.height; ++y)
      cupsRasterReadPixels(raster, &page.pixels[size_t{y} * page.lineBytes], page.lineBytes);
    if (header.cupsBitsPerPixel == 24) pages.push_back(std::move(page));
  }
  if (raster) cupsRasterClose(raster);
  close(fd);
  return pages;
}

double Ms(Clock::time_point since) { return std::chrono::duration<double, std::milli>(Clock::now() - since).count(); }

// The page through the writer in bands, the output's bytes counted into
// `bytes` and, given `hash`, hashed into it.
void Write(qvrender::PwgLineWriter& writer, const Page& page, const uint8_t* (*band)(const Page&, uint32_t),
           size_t& bytes, uint64_t* hash = nullptr) {
  writer.beginPage(page.lineBytes, 3, page.height);
  for (uint32_t y = 0; y < page.height; y += kBand) {
    writer.addLines(band(page, y), page.lineBytes, std::min(kBand, page.height - y));
    if (hash)
      for (size_t i = 0; i < writer.size(); ++i) *hash = (*hash ^ writer.data()[i]) * 1099511628211ull;
    bytes += writer.size();
    writer.take();
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<Page> pages;
  if (argc > 1) {
    pages = FilePages(argv[1]);
    if (pages.empty()) {
      std::fprintf(stderr, "%s: no 3-byte pages\n", argv[1]);
      return 1;
    }
  } else {
    for (uint32_t i = 0; i < 8; ++i) pages.push_back(MadePage(i * 7919 + 1));
  }
  std::printf("pages: %zu of %u x %u\n", pages.size(), pages[0].lineBytes / 3, pages[0].height);
  qvrender::PwgLineWriter wide, portable(true);
  qvrender::PwgLineWriter* writers[2] = {&wide, &portable};
  size_t bytes[2] = {0, 0};
  uint64_t hash[2] = {1469598103934665603ull, 1469598103934665603ull};
  double memory[2] = {1e30, 1e30}, cache[2] = {0, 0};
  auto direct = [](const Page& page, uint32_t y) -> const uint8_t* { return &page.pixels[size_t{y} * page.lineBytes]; };
  for (int w = 0; w < 2; ++w)
    for (const Page& page : pages) Write(*writers[w], page, direct, bytes[w], &hash[w]);
  for (int run = 0; run < 5; ++run)
    for (int w = 0; w < 2; ++w) {
      size_t count = 0;
      const auto start = Clock::now();
      for (const Page& page : pages) Write(*writers[w], page, direct, count);
      memory[w] = std::min(memory[w], Ms(start) / pages.size());
    }
  // In cache: each band a page of its own, copied first.
  static std::vector<uint8_t> copy;
  for (const Page& page : pages)
    for (uint32_t y = 0; y + kBand <= page.height; y += kBand) {
      copy.assign(page.pixels.begin() + ptrdiff_t{y} * page.lineBytes,
                  page.pixels.begin() + ptrdiff_t{y + kBand} * page.lineBytes);
      const Page band{page.lineBytes, kBand, {}};
      for (int w = 0; w < 2; ++w) {
        double best = 1e30;
        for (int k = 0; k < 5; ++k) {
          size_t count = 0;
          const auto start = Clock::now();
          Write(*writers[w], band, [](const Page&, uint32_t) -> const uint8_t* { return copy.data(); }, count);
          best = std::min(best, Ms(start));
        }
        cache[w] += best / pages.size();
      }
    }
  std::printf("from memory: %.2f ms a page (pixel by pixel %.2f)\n", memory[0], memory[1]);
  std::printf("in cache: %.2f ms a page (pixel by pixel %.2f)\n", cache[0], cache[1]);
  std::printf("bytes: %zu a page, the same from both paths: %s\n", bytes[0] / pages.size(),
              bytes[0] == bytes[1] && hash[0] == hash[1] ? "yes" : "NO");
  return bytes[0] == bytes[1] && hash[0] == hash[1] ? 0 : 1;
}
