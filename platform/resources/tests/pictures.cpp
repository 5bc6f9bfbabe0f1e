// The pictures of the resource tests: a keyed bitmap, one of each palette
// depth and a cursor, each with pixels the tests probe.
#include "drawer.h"

void QvAddPictures(std::vector<QvPicture>* out) {
  // Magenta all round a blue square (4,3)-(12,9).
  out->push_back({"keyed.bmp", 16, 12, 24, {}, {}, [](cairo_t* cr) {
                    QvSetColor(cr, 0xFF00FF);
                    cairo_paint(cr);
                    QvSetColor(cr, 0x0000FF);
                    cairo_rectangle(cr, 4, 3, 8, 6);
                    cairo_fill(cr);
                  }});
  // Left half red, right half a grey of the standard table.
  for (int bits : {8, 4}) {
    out->push_back({bits == 8 ? "eight.bmp" : "four.bmp", 10, 4, bits, {}, {}, [](cairo_t* cr) {
                      QvSetColor(cr, 0xFF0000);
                      cairo_paint(cr);
                      QvSetColor(cr, 0x808080);
                      cairo_rectangle(cr, 5, 0, 5, 4);
                      cairo_fill(cr);
                    }});
  }
  // A colour table of its own: green with a white first column.
  out->push_back({"mono.bmp", 9, 2, 1, {0x00C000, 0xFFFFFF}, {}, [](cairo_t* cr) {
                    QvSetColor(cr, 0x00C000);
                    cairo_paint(cr);
                    QvSetColor(cr, 0xFFFFFF);
                    cairo_rectangle(cr, 0, 0, 1, 2);
                    cairo_fill(cr);
                  }});
  // A black bar from the hot spot (3, 2); the rest is transparent.
  out->push_back({"pointer.cur", 32, 32, 24, {}, {3, 2}, [](cairo_t* cr) {
                    QvSetColor(cr, 0x000000);
                    cairo_rectangle(cr, 3, 2, 2, 10);
                    cairo_fill(cr);
                  }});
}
