// The test dialog's picture: a blue square with a yellow bar on magenta, the
// colour its owner-drawn button leaves out.
#include "drawer.h"

void QvAddPictures(std::vector<QvPicture>* out) {
  out->push_back({"picture.bmp", 32, 20, 24, {}, {}, [](cairo_t* cr) {
                    QvSetColor(cr, 0xFF00FF);
                    cairo_paint(cr);
                    QvSetColor(cr, 0x0000C0);
                    cairo_rectangle(cr, 6, 2, 20, 16);
                    cairo_fill(cr);
                    QvSetColor(cr, 0xFFE000);
                    cairo_rectangle(cr, 10, 8, 12, 4);
                    cairo_fill(cr);
                  }});
}
