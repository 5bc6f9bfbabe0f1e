// The bitmap drawer: a build-time program that draws the pictures of a data
// module with cairo and writes them as BMP files (24 bits, or 8, 4 and 1
// bits with a colour table) and cursor files, for the module's resource
// script. Each drawer program has one source that lists its pictures:
//
//   void QvAddPictures(std::vector<QvPicture>* out) {
//     out->push_back({"logo.bmp", 48, 48, 24, {}, {}, [](cairo_t* cr) { ... }});
//   }
//
// Drawing runs without antialiasing on a transparent surface, so that every
// pixel is one of the colours drawn. A palette picture's pixels take the
// nearest colour of its table; a cursor's pixels that stay transparent are
// its mask.
#pragma once

#include <cairo.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct QvPicture {
  std::string file;  // "name.bmp", or "name.cur" for a cursor
  int width = 0, height = 0;
  int bits = 24;                 // 24, 8, 4 or 1 (a cursor: 24)
  std::vector<uint32_t> colors;  // 0xRRGGBB, the colour table of 8, 4 and 1 bits (empty: the standard one)
  struct {
    int x = 0, y = 0;
  } hotspot;  // a cursor's
  std::function<void(cairo_t*)> draw;
};

void QvAddPictures(std::vector<QvPicture>* out);

// The standard colour tables: black and white; the sixteen classic colours;
// those sixteen, a 6 x 6 x 6 cube and greys.
std::vector<uint32_t> QvStandardColors(int bits);

// Sets the source colour of a drawing to 0xRRGGBB.
void QvSetColor(cairo_t* cr, uint32_t rgb);
