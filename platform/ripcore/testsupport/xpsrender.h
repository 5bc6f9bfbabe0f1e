// For the tests and benchmarks that compare with what an XPS consumer draws:
// the pages of a package drawn by MuPDF on its own (not through the core),
// each onto white RGB of Width × dpi / 96 by Height × dpi / 96 pixels
// (rounded), scaled by dpi / 96, and turned onto its medium where asked.
// Links the shared library qv_xps_render.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct RenderedPage {
  int width = 0, height = 0;
  double widthIn96 = 0, heightIn96 = 0;  // the FixedPage's own size
  std::vector<uint8_t> rgb;              // R, G, B bytes, row by row
  uint32_t At(int x, int y) const {
    const uint8_t* p = &rgb[(static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 3];
    return uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 | p[2];
  }
};

struct XpsRenderOptions {
  double dpi = 96;
  // Degrees clockwise (0, 90, 180 or 270) that every page is turned by, the
  // turned page's top-left corner at the medium's.
  int turn = 0;
  // The medium in 1/96 inch; 0: each page's own size, turned.
  double mediumWidth = 0, mediumHeight = 0;
  // False: every page is drawn into one buffer, and the pages come back
  // without their pixels (the benchmarks' floor).
  bool keepPixels = true;
};

// Every page of every document of the package, in order. False with
// MuPDF's message when the package or a page cannot be drawn.
__attribute__((visibility("default"))) bool RenderXpsPages(const std::string& path, std::vector<RenderedPage>* pages, std::string* error,
                    const XpsRenderOptions& options = {});
