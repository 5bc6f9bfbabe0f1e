// Reads the pages of a PWG Raster file back, for tests and tools that check
// printer data: each page's header and, on request, its pixels line by line.
// Needs libcups (qv_cups).
#pragma once

#include <cups/raster.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

struct QvPwgPage {
  cups_page_header2_t header;
  std::vector<uint8_t> pixels;  // cupsBytesPerLine × cupsHeight, when asked for
};

// The file's pages; none when it cannot be opened.
inline std::vector<QvPwgPage> QvReadPwgPages(const std::string& path, bool withPixels = true) {
  std::vector<QvPwgPage> pages;
  int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return pages;
  cups_raster_t* r = cupsRasterOpen(fd, CUPS_RASTER_READ);
  QvPwgPage p;
  while (r && cupsRasterReadHeader2(r, &p.header)) {
    p.pixels.assign(static_cast<size_t>(p.header.cupsBytesPerLine) * p.header.cupsHeight, 0);
    for (unsigned y = 0; y < p.header.cupsHeight; ++y)
      cupsRasterReadPixels(r, p.pixels.data() + static_cast<size_t>(y) * p.header.cupsBytesPerLine,
                           p.header.cupsBytesPerLine);
    if (!withPixels) p.pixels.clear();
    pages.push_back(p);
  }
  if (r) cupsRasterClose(r);
  close(fd);
  return pages;
}
