// The pictures of the bitmap library qvuibmp.DLL: the layout preview's
// papers and overlays, the copies, the printer with its trays, duplex unit
// and highlights, the lock and help icons and the hand cursor. Each
// background is its painter's key colour (0xRRGGBB here): magenta for the
// printer, copies and icons; white, magenta or teal (the key 0x808000) for
// the layout bases by colour setting; teal for the overlays; navy (the key
// 0x800000) for the enlarged-scaling overlays. Nothing that must show uses
// its picture's key.
#include <cstdio>
#include <string>
#include <utility>

#include "drawer.h"

namespace {

constexpr uint32_t kMagenta = 0xFF00FF, kTeal = 0x008080, kNavy = 0x000080, kWhite = 0xFFFFFF;
constexpr uint32_t kPaper = 0xF8F8F8, kInk = 0x202020, kFrame = 0x404040;
constexpr int kLayoutSize = 80;

struct Box {
  double x, y, w, h;
};
// The sheet of the layout preview in either orientation.
Box Sheet(bool landscape) { return landscape ? Box{9, 18, 62, 44} : Box{18, 9, 44, 62}; }

void Fill(cairo_t* cr, uint32_t rgb) {
  QvSetColor(cr, rgb);
  cairo_paint(cr);
}
void Rect(cairo_t* cr, Box b, uint32_t rgb) {
  QvSetColor(cr, rgb);
  cairo_rectangle(cr, b.x, b.y, b.w, b.h);
  cairo_fill(cr);
}
void Frame(cairo_t* cr, Box b, uint32_t rgb, bool dashed = false) {
  QvSetColor(cr, rgb);
  cairo_set_line_width(cr, 1);
  if (dashed) {
    const double d[] = {2, 2};
    cairo_set_dash(cr, d, 2, 0);
  }
  cairo_rectangle(cr, b.x + 0.5, b.y + 0.5, b.w - 1, b.h - 1);
  cairo_stroke(cr);
  cairo_set_dash(cr, nullptr, 0, 0);
}
void Line(cairo_t* cr, double x1, double y1, double x2, double y2, uint32_t rgb, double width = 1) {
  QvSetColor(cr, rgb);
  cairo_set_line_width(cr, width);
  cairo_move_to(cr, x1, y1);
  cairo_line_to(cr, x2, y2);
  cairo_stroke(cr);
}

// A digit of a 3 x 5 font, each cell `s` pixels.
void Digit(cairo_t* cr, int d, double x, double y, double s, uint32_t rgb) {
  static const char* const kFont[10] = {"111101101101111", "010110010010111", "111001111100111", "111001111001111",
                                        "101101111001001", "111100111001111", "111100111101111", "111001001001001",
                                        "111101111101111", "111101111001111"};
  QvSetColor(cr, rgb);
  for (int i = 0; i < 15; ++i)
    if (kFont[d][i] == '1') cairo_rectangle(cr, x + (i % 3) * s, y + (i / 3) * s, s, s);
  cairo_fill(cr);
}
void Number(cairo_t* cr, int n, Box cell, uint32_t rgb) {
  const std::string t = std::to_string(n);
  const double s = cell.w >= 14 && cell.h >= 14 ? 2 : 1;
  const double w = double(t.size()) * 4 * s - s, h = 5 * s;
  double x = cell.x + (cell.w - w) / 2;
  for (char c : t) {
    Digit(cr, c - '0', x, cell.y + (cell.h - h) / 2, s, rgb);
    x += 4 * s;
  }
}
// A page's text lines.
void TextLines(cairo_t* cr, Box b, uint32_t rgb) {
  for (double y = b.y + 3; y + 1 < b.y + b.h - 2; y += 4) Line(cr, b.x + 3, y + 0.5, b.x + b.w - 3, y + 0.5, rgb);
}

// The cells of an n-up sheet: columns and rows, and the cell of page i in a
// page order (0 rows left to right, 1 columns top down from the left, 2
// rows right to left, 3 columns top down from the right).
std::pair<int, int> Grid(int n, bool landscapeSheet) {
  switch (n) {
    case 2:
      return landscapeSheet ? std::pair{2, 1} : std::pair{1, 2};
    case 4:
      return {2, 2};
    case 9:
      return {3, 3};
    case 16:
      return {4, 4};
    default:
      return {5, 5};
  }
}
Box Cell(Box sheet, int cols, int rows, int i, int order) {
  int c = 0, r = 0;
  if (order == 1 || order == 3) {
    c = i / rows;
    r = i % rows;
  } else {
    c = i % cols;
    r = i / cols;
  }
  if (order == 2 || order == 3) c = cols - 1 - c;
  const double w = (sheet.w - 4) / cols, h = (sheet.h - 4) / rows;
  return Box{sheet.x + 2 + c * w, sheet.y + 2 + r * h, w, h};
}

std::string Name(int id) { return "b" + std::to_string(id) + ".bmp"; }

void Add(std::vector<QvPicture>* out, int id, int w, int h, std::function<void(cairo_t*)> draw) {
  out->push_back({Name(id), w, h, 24, {}, {}, std::move(draw)});
}

// ---- The layout preview -----------------------------------------------------------------
void AddLayoutBases(std::vector<QvPicture>* out) {
  struct Base {
    int id;
    uint32_t key, accent[3];
  };
  const Base bases[] = {{290, kWhite, {0xE02020, 0x20A020, 0x2040E0}},
                        {292, kTeal, {0x606060, 0x909090, 0x404040}},
                        {294, kMagenta, {0xE02020, 0xE0C020, 0x2040E0}},
                        {296, kTeal, {0x20A0E0, 0xE020A0, 0xE0E020}},
                        {298, kTeal, {0xA02020, 0x208020, 0x202080}}};
  for (const Base& b : bases)
    for (int landscape = 0; landscape < 2; ++landscape)
      Add(out, b.id + landscape, kLayoutSize, kLayoutSize, [b, landscape](cairo_t* cr) {
        Fill(cr, b.key);
        const Box s = Sheet(landscape != 0);
        Rect(cr, Box{s.x + 2, s.y + 2, s.w, s.h}, 0x808080);  // shadow
        Rect(cr, s, kPaper);
        Frame(cr, s, kFrame);
        for (int i = 0; i < 3; ++i) Rect(cr, Box{s.x + 4 + i * 6, s.y + 4, 5, 5}, b.accent[i]);
      });
}

// N-up overlays: numbered cells in each page order; posters: tiles.
void AddNupOverlays(std::vector<QvPicture>* out) {
  auto nup = [out](int id, int n, bool landscapeSheet, int order) {
    Add(out, id, kLayoutSize, kLayoutSize, [=](cairo_t* cr) {
      Fill(cr, kTeal);
      const Box s = Sheet(landscapeSheet);
      const auto [cols, rows] = Grid(n, landscapeSheet);
      for (int i = 0; i < n; ++i) {
        const Box c = Cell(s, cols, rows, i, order);
        Rect(cr, Box{c.x + 1, c.y + 1, c.w - 2, c.h - 2}, kWhite);
        Frame(cr, c, kInk);
        Number(cr, i + 1, c, 0x2040E0);
      }
    });
  };
  // 2 in 1: portrait pages on a landscape sheet (637, 655 right to left),
  // landscape pages on a portrait sheet (638).
  nup(637, 2, true, 0);
  nup(655, 2, true, 2);
  nup(638, 2, false, 0);
  const int counts[] = {4, 9, 16, 25};
  for (int k = 0; k < 4; ++k) {
    for (int landscape = 0; landscape < 2; ++landscape) {
      nup(639 + 2 * k + landscape, counts[k], landscape != 0, 0);
      for (int order = 1; order <= 3; ++order)
        nup(656 + 6 * k + 2 * (order - 1) + landscape, counts[k], landscape != 0, order);
    }
    // Posters 2 x 2 to 5 x 5: one page over the tiles, cut lines dashed.
    for (int landscape = 0; landscape < 2; ++landscape)
      Add(out, 647 + 2 * k + landscape, kLayoutSize, kLayoutSize, [=](cairo_t* cr) {
        Fill(cr, kTeal);
        const Box s = Sheet(landscape != 0);
        Rect(cr, Box{s.x + 1, s.y + 1, s.w - 2, s.h - 2}, kWhite);
        Rect(cr, Box{s.x + s.w / 4, s.y + s.h / 4, s.w / 2, s.h / 2}, 0xE08020);
        const int t = k + 2;
        for (int i = 1; i < t; ++i) {
          const double x = s.x + s.w * i / t, y = s.y + s.h * i / t;
          Line(cr, x + 0.5, s.y, x + 0.5, s.y + s.h, kInk);
          Line(cr, s.x, y + 0.5, s.x + s.w, y + 0.5, kInk);
        }
        Frame(cr, s, kInk, true);
      });
  }
}

// Border overlays over the cells: dashed (680-684, 690-694) and none
// (685-689, 695-699), for 2, 4, 9, 16 and 25 in 1.
void AddBorderOverlays(std::vector<QvPicture>* out) {
  const int counts[] = {2, 4, 9, 16, 25};
  for (int k = 0; k < 5; ++k)
    for (int landscape = 0; landscape < 2; ++landscape)
      for (int dashed = 0; dashed < 2; ++dashed) {
        const int id = (landscape ? 690 : 680) + (dashed ? 0 : 5) + k;
        Add(out, id, kLayoutSize, kLayoutSize, [=](cairo_t* cr) {
          Fill(cr, kTeal);
          // The 2-in-1 cells lie on the other sheet.
          const bool landscapeSheet = counts[k] == 2 ? landscape == 0 : landscape != 0;
          const Box s = Sheet(landscapeSheet);
          const auto [cols, rows] = Grid(counts[k], landscapeSheet);
          for (int i = 0; i < counts[k]; ++i) {
            const Box c = Cell(s, cols, rows, i, 0);
            Frame(cr, c, kWhite);
            if (dashed) Frame(cr, c, 0xC00000, true);
          }
        });
      }
}

// Scaling overlays: the page at its size on the sheet; above 100 % larger
// than the sheet.
void AddScalingOverlays(std::vector<QvPicture>* out) {
  const struct {
    int id, percent;
  } sizes[] = {{320, 100}, {322, 85}, {324, 60}, {326, 40}, {328, 115}, {330, 140},
               {332, 165}, {334, 190}, {336, 250}, {338, 350}, {635, 100}};
  for (const auto& z : sizes)
    for (int landscape = 0; landscape < 2; ++landscape)
      Add(out, z.id + landscape, kLayoutSize, kLayoutSize, [=](cairo_t* cr) {
        // Enlarged: merged into the base with navy left out, so teal outside
        // the sheet makes the base's surroundings the key of the result.
        const bool enlarged = z.percent > 100;
        Fill(cr, kTeal);
        const Box s = Sheet(landscape != 0);
        if (enlarged) Rect(cr, s, kNavy);
        const double f = z.percent / 100.0;
        const Box page{s.x + 2, s.y + 2, (s.w - 4) * f, (s.h - 4) * f};
        Rect(cr, page, kWhite);
        TextLines(cr, page, z.id == 635 ? 0x606060 : 0x2040E0);
        if (z.id != 635) Frame(cr, page, 0x2040E0);
      });
}

// Booklets: a folded sheet with its pages (400 left binding, 402 right).
void AddBooklets(std::vector<QvPicture>* out) {
  for (int right = 0; right < 2; ++right)
    for (int landscape = 0; landscape < 2; ++landscape)
      Add(out, 400 + 2 * right + landscape, kLayoutSize, kLayoutSize, [=](cairo_t* cr) {
        Fill(cr, kTeal);
        const Box s = Sheet(landscape == 0);  // the booklet's sheet is turned
        const Box left{s.x + 2, s.y + 2, s.w / 2 - 3, s.h - 4}, rightPage{s.x + s.w / 2 + 1, s.y + 2, s.w / 2 - 3,
                                                                           s.h - 4};
        Rect(cr, left, kWhite);
        Rect(cr, rightPage, kWhite);
        Frame(cr, left, kInk);
        Frame(cr, rightPage, kInk);
        Number(cr, right ? 1 : 4, left, 0x2040E0);
        Number(cr, right ? 4 : 1, rightPage, 0x2040E0);
        Line(cr, s.x + s.w / 2 + 0.5, s.y, s.x + s.w / 2 + 0.5, s.y + s.h, 0xC00000, 1);
      });
}

// ---- Copies, icons, cursor --------------------------------------------------------------
void AddCopies(std::vector<QvPicture>* out) {
  for (int collated = 0; collated < 2; ++collated)
    Add(out, collated ? 380 : 381, 48, 80, [=](cairo_t* cr) {
      Fill(cr, kMagenta);
      // Two sets of three pages, front to back: 1 2 3 1 2 3 or 1 1 2 2 3 3.
      for (int i = 5; i >= 0; --i) {
        const int page = collated ? i % 3 + 1 : i / 2 + 1;
        const Box b{4.0 + i * 4, 4.0 + i * 8, 24, 30};
        Rect(cr, b, kWhite);
        Frame(cr, b, kInk);
        Number(cr, page, Box{b.x, b.y + b.h - 8, b.w, 8}, 0x2040E0);
      }
    });
}

void AddIcons(std::vector<QvPicture>* out) {
  Add(out, 497, 16, 16, [](cairo_t* cr) {  // a padlock
    Fill(cr, kMagenta);
    QvSetColor(cr, 0x606060);
    cairo_set_line_width(cr, 2);
    cairo_arc(cr, 8, 6, 3.5, 3.14159, 0);
    cairo_stroke(cr);
    Rect(cr, Box{3, 7, 10, 8}, 0xD0A020);
    Rect(cr, Box{7, 9, 2, 4}, kInk);
  });
  Add(out, 498, 16, 16, [](cairo_t* cr) {  // a question mark in a blue disc
    Fill(cr, kMagenta);
    QvSetColor(cr, 0x2050D0);
    cairo_arc(cr, 8, 8, 7.5, 0, 6.2832);
    cairo_fill(cr);
    QvSetColor(cr, kWhite);
    cairo_set_line_width(cr, 2);
    cairo_arc(cr, 8, 6, 2.5, 3.14159, 1.5708);
    cairo_stroke(cr);
    Rect(cr, Box{7, 9, 2, 2}, kWhite);
    Rect(cr, Box{7, 12, 2, 2}, kWhite);
  });
  out->push_back({"hand.cur", 32, 32, 24, {}, {6, 1}, [](cairo_t* cr) {  // a pointing hand
                    const double pts[][2] = {{5, 1},   {8, 1},   {8, 9},   {11, 9},  {11, 10}, {14, 10}, {14, 11},
                                             {17, 11}, {17, 12}, {19, 12}, {19, 22}, {16, 26}, {8, 26},  {2, 18},
                                             {2, 14},  {5, 14}};
                    cairo_move_to(cr, pts[0][0], pts[0][1]);
                    for (const auto& p : pts) cairo_line_to(cr, p[0], p[1]);
                    cairo_close_path(cr);
                    QvSetColor(cr, kWhite);
                    cairo_fill_preserve(cr);
                    QvSetColor(cr, 0x000000);
                    cairo_set_line_width(cr, 1);
                    cairo_stroke(cr);
                  }});
}

// ---- Colour-mode icons, duplex previews, page logo ----------------------------------------
// The colour-mode items' icons (16 x 16): 220 colour, 221 mono, 222-224 the
// colour selections 3-5, 225 auto; teal is left out, magenta for 222.
void AddColorModeIcons(std::vector<QvPicture>* out) {
  const uint32_t colours[6][3] = {{0xE02020, 0x20A020, 0x2040E0}, {0x202020, 0x808080, 0xC0C0C0},
                                  {0xE0C020, 0xE02020, 0x2040E0}, {0x20A0E0, 0xE020A0, 0xE0E020},
                                  {0xA02020, 0x208020, 0x202080}, {0xE02020, 0x202020, 0x2040E0}};
  for (int i = 0; i < 6; ++i)
    Add(out, 220 + i, 16, 16, [=](cairo_t* cr) {
      Fill(cr, i == 2 ? kMagenta : kTeal);
      Rect(cr, Box{1, 1, 14, 14}, kWhite);
      Frame(cr, Box{1, 1, 14, 14}, kFrame);
      for (int k = 0; k < 3; ++k) Rect(cr, Box{3.0 + 4 * k, 4, 3, 8}, colours[i][k]);
      if (i == 5) Rect(cr, Box{3, 12, 10, 1}, 0x2040E0);  // auto: an underline
    });
}

// Duplex previews (128 x 136): a sheet and its back, turned over the edge
// of the type: 340 off, 341-346 types 0, 3, 1, 4, 2, 5; 347-353 the same on
// a landscape sheet; 404-407 booklets.
void AddDuplexPreviews(std::vector<QvPicture>* out) {
  // Binding edge per picture: 0 none, 1 left, 2 right, 3 top, 4 bottom.
  const int edges[7] = {0, 1, 3, 3, 2, 4, 4};
  for (int landscape = 0; landscape < 2; ++landscape)
    for (int i = 0; i < 7; ++i)
      Add(out, 340 + i + 7 * landscape, 128, 136, [=](cairo_t* cr) {
        Fill(cr, kMagenta);
        const Box back = landscape ? Box{40, 36, 80, 56} : Box{48, 24, 64, 90};
        const Box front = landscape ? Box{8, 20, 80, 56} : Box{16, 10, 64, 90};
        if (edges[i] != 0) {
          Rect(cr, back, 0xE8E8F0);
          Frame(cr, back, kFrame);
          Number(cr, 2, back, 0x808080);
        }
        Rect(cr, front, kWhite);
        Frame(cr, front, kFrame);
        Number(cr, 1, front, 0x2040E0);
        const uint32_t red = 0xC00000;
        switch (edges[i]) {
          case 1: Line(cr, front.x + 1.5, front.y, front.x + 1.5, front.y + front.h, red, 3); break;
          case 2: Line(cr, front.x + front.w - 1.5, front.y, front.x + front.w - 1.5, front.y + front.h, red, 3); break;
          case 3: Line(cr, front.x, front.y + 1.5, front.x + front.w, front.y + 1.5, red, 3); break;
          case 4: Line(cr, front.x, front.y + front.h - 1.5, front.x + front.w, front.y + front.h - 1.5, red, 3); break;
          default: break;
        }
      });
  for (int i = 0; i < 4; ++i)  // 404, 405 landscape sheets; 406, 407 portrait; odd: right binding
    Add(out, 404 + i, 128, 136, [=](cairo_t* cr) {
      Fill(cr, kMagenta);
      const Box s = i < 2 ? Box{8, 30, 112, 76} : Box{20, 10, 88, 116};
      const Box l{s.x, s.y, s.w / 2, s.h}, r{s.x + s.w / 2, s.y, s.w / 2, s.h};
      Rect(cr, s, kWhite);
      Frame(cr, l, kFrame);
      Frame(cr, r, kFrame);
      Number(cr, i % 2 ? 1 : 4, l, 0x2040E0);
      Number(cr, i % 2 ? 4 : 1, r, 0x2040E0);
      Line(cr, s.x + s.w / 2, s.y, s.x + s.w / 2, s.y + s.h, 0xC00000, 2);
    });
}

// The page logo: 418 in 24 bits, 417 the same in 8 bits for palette displays.
void AddLogos(std::vector<QvPicture>* out) {
  auto logo = [](cairo_t* cr) {
    Fill(cr, kMagenta);
    Rect(cr, Box{0, 0, 96, 24}, 0x203880);
    Rect(cr, Box{4, 4, 16, 16}, 0xE02020);
    Rect(cr, Box{8, 8, 8, 8}, kWhite);
    for (int k = 0; k < 4; ++k) Rect(cr, Box{26.0 + 17 * k, 9, 14, 6}, k % 2 ? 0xC0C0C0 : kWhite);
  };
  out->push_back({Name(418), 96, 24, 24, {}, {}, logo});
  out->push_back({Name(417), 96, 24, 8, {}, {}, logo});
}

// Colour previews (124 x 132, purple 0x800080 left out; 370 and 371 are
// drawn whole): a scene in the colours of each colour table, the odd ids
// with the Advanced page's option; 419-428, 431 and 432 are 360-369, 372
// and 373 in 8 bits for palette displays.
void AddColorPreviews(std::vector<QvPicture>* out) {
  constexpr uint32_t kPurple = 0x800080;
  struct Scene {
    int id;
    uint32_t sky, hill, sun, house;
  };
  const Scene scenes[] = {{360, 0x60A0F0, 0x30A030, 0xF0D020, 0xD03020}, {362, 0x80B8F8, 0x40B040, 0xF8E040, 0xE04030},
                          {364, 0x4080D0, 0x208020, 0xE0B010, 0xB02010}, {366, 0x70A8E8, 0x38A838, 0xF0D830, 0xC83828},
                          {368, 0x68A0E8, 0x34A034, 0xF4D828, 0xD03424}, {370, 0xB0B0B0, 0x707070, 0xE0E0E0, 0x505050},
                          {372, 0x5898E0, 0x309830, 0xE8C820, 0xC83020}, {374, 0x90C0FF, 0x50C050, 0xFFE850, 0xF05040}};
  auto scene = [](const Scene& sc, bool option, bool plain) {
    return [=](cairo_t* cr) {
      Fill(cr, plain ? 0xC0C0C0 : kPurple);
      const Box frame{4, 4, 116, 124};
      Rect(cr, frame, sc.sky);
      Rect(cr, Box{4, 84, 116, 44}, sc.hill);
      QvSetColor(cr, sc.sun);
      cairo_arc(cr, 90, 30, 12, 0, 6.2832);
      cairo_fill(cr);
      Rect(cr, Box{24, 60, 36, 30}, sc.house);
      Rect(cr, Box{36, 72, 10, 18}, 0x402010);
      Frame(cr, frame, option ? 0x000000 : kFrame);
      if (option) Frame(cr, Box{6, 6, 112, 120}, 0x000000);
    };
  };
  for (const Scene& sc : scenes)
    for (int option = 0; option < 2; ++option) {
      const int id = sc.id + option;
      Add(out, id, 124, 132, scene(sc, option != 0, sc.id == 370));
      if (sc.id != 370 && sc.id != 374) out->push_back({Name(id + 59), 124, 132, 8, {}, {}, scene(sc, option != 0, false)});
    }
}

// The Advanced page's tab icons (32 x 32, 200 + the tab's kind) and the
// Support page's button icons (48 x 48: 210 web update unavailable, 211 web
// update, 212 support web page, 213 print settings, 214 check setting, 215
// about, 216 support web page unavailable), with the Support logos (412,
// 413 180 x 60, 416) and their palette copies (433, 434, 435).
void AddTabAndSupportIcons(std::vector<QvPicture>* out) {
  for (int kind = 0; kind < 7; ++kind)
    Add(out, 200 + kind, 32, 32, [=](cairo_t* cr) {
      Fill(cr, kMagenta);
      const Box sheet{8, 4, 18, 24};
      if (kind == 1) Rect(cr, Box{12, 7, 18, 24}, 0xC0C0D0);  // duplex: a second sheet behind
      Rect(cr, sheet, kWhite);
      Frame(cr, sheet, kFrame);
      switch (kind) {
        case 0:  // quality and colour: three colour drops
          for (int k = 0; k < 3; ++k) Rect(cr, Box{10.0 + 5 * k, 10, 4, 10}, k == 0 ? 0xE02020 : k == 1 ? 0x20A020 : 0x2040E0);
          break;
        case 2:  // watermark: a diagonal word
          Line(cr, 10, 25, 24, 7, 0x8080E0, 3);
          break;
        case 3:  // page setting: a smaller page inside
          Frame(cr, Box{12, 9, 10, 14}, 0x2040E0);
          break;
        case 4:  // device options: a gear-like box
          Rect(cr, Box{12, 10, 10, 10}, 0x606060);
          Rect(cr, Box{15, 13, 4, 4}, kWhite);
          break;
        default:
          TextLines(cr, sheet, 0x606060);
          break;
      }
    });
  auto supportIcon = [](int which, bool greyed) {
    return [=](cairo_t* cr) {
      Fill(cr, kMagenta);
      const uint32_t main = greyed ? 0xA0A0A0 : which == 1 ? 0x2080D0 : which == 2 ? 0x20A060 : 0x4060C0;
      QvSetColor(cr, main);
      cairo_arc(cr, 24, 24, 20, 0, 6.2832);
      cairo_fill(cr);
      const uint32_t ink = greyed ? 0xD8D8D8 : kWhite;
      switch (which) {
        case 1:  // web update: a globe with an arrow
          Line(cr, 4, 24, 44, 24, ink, 2);
          Line(cr, 24, 4, 24, 44, ink, 2);
          Line(cr, 30, 14, 38, 6, 0xF0C020, 3);
          break;
        case 2:  // support web page: a question mark
          Number(cr, 2, Box{16, 10, 16, 22}, ink);
          Rect(cr, Box{22, 34, 4, 4}, ink);
          break;
        case 3:  // print settings: a sheet
          Rect(cr, Box{14, 10, 20, 28}, ink);
          TextLines(cr, Box{14, 10, 20, 28}, 0x404040);
          break;
        case 4:  // check setting: ticks
          for (int k = 0; k < 3; ++k) Line(cr, 14, 14.0 + 8 * k, 34, 14.0 + 8 * k, ink, 2);
          break;
        default:  // about: an "i"
          Rect(cr, Box{22, 12, 4, 4}, ink);
          Rect(cr, Box{22, 20, 4, 16}, ink);
          break;
      }
    };
  };
  Add(out, 210, 48, 48, supportIcon(1, true));
  for (int k = 1; k <= 5; ++k) Add(out, 210 + k, 48, 48, supportIcon(k, false));
  Add(out, 216, 48, 48, supportIcon(2, true));
  out->push_back({Name(433), 48, 48, 8, {}, {}, supportIcon(1, false)});
  out->push_back({Name(434), 48, 48, 8, {}, {}, supportIcon(2, false)});
  auto logo = [](double w, double h) {
    return [=](cairo_t* cr) {
      Fill(cr, kMagenta);
      Rect(cr, Box{0, 0, w, h}, 0x203880);
      Rect(cr, Box{h * 0.2, h * 0.2, h * 0.6, h * 0.6}, 0xE02020);
      for (int k = 0; k < 4; ++k) Rect(cr, Box{h + k * (w - h) / 4.5, h * 0.4, (w - h) / 5.5, h * 0.2}, kWhite);
    };
  };
  Add(out, 412, 120, 40, logo(120, 40));
  out->push_back({Name(435), 120, 40, 8, {}, {}, logo(120, 40)});
  Add(out, 413, 180, 60, logo(180, 60));
  Add(out, 416, 64, 64, logo(64, 64));
}

// The scaling preview's documents (390 plain, 392 mirrored, 394 reversed,
// 396 both; odd ids landscape): a page with a heading, a picture and lines
// on white, turned as the printing turns it.
void AddDocuments(std::vector<QvPicture>* out) {
  for (int kind = 0; kind < 4; ++kind)
    for (int landscape = 0; landscape < 2; ++landscape) {
      const int w = landscape ? 80 : 60, h = landscape ? 60 : 80;
      Add(out, 390 + 2 * kind + landscape, w, h, [=](cairo_t* cr) {
        Fill(cr, kWhite);
        const bool mirror = kind & 1, reverse = kind & 2;
        cairo_translate(cr, mirror ? w : 0, 0);
        cairo_scale(cr, mirror ? -1 : 1, 1);
        if (reverse) {
          cairo_translate(cr, w, h);
          cairo_scale(cr, -1, -1);
        }
        Rect(cr, Box{4, 4, w * 0.5, 6}, 0x203880);
        Rect(cr, Box{4, 14, w * 0.35, h * 0.3}, 0xE08020);
        TextLines(cr, Box{4.0 + w * 0.4, 12, w * 0.55, h * 0.35}, 0x606060);
        TextLines(cr, Box{2, 14 + h * 0.33, w - 4.0, h * 0.6}, 0x808080);
      });
    }
}

// ---- The printer -------------------------------------------------------------------------
// Its areas, as RCDATA 100-105 of the library give them (top-left, top-right,
// bottom-left, bottom-right).
struct Quad {
  double p[4][2];
};
constexpr Quad kUpper{{{11, 82}, {61, 91}, {11, 88}, {61, 97}}};
constexpr Quad kLower1{{{11, 92}, {61, 101}, {11, 103}, {61, 112}}};
constexpr Quad kLower2{{{11, 104}, {61, 113}, {11, 113}, {61, 122}}};
constexpr Quad kDuplex{{{66, 86}, {96, 72}, {66, 104}, {96, 90}}};
constexpr Quad kMp{{{11, 62}, {61, 71}, {11, 77}, {61, 86}}};

void FillQuad(cairo_t* cr, const Quad& q, uint32_t rgb, uint32_t edge) {
  cairo_move_to(cr, q.p[0][0], q.p[0][1]);
  cairo_line_to(cr, q.p[1][0], q.p[1][1]);
  cairo_line_to(cr, q.p[3][0], q.p[3][1]);
  cairo_line_to(cr, q.p[2][0], q.p[2][1]);
  cairo_close_path(cr);
  QvSetColor(cr, rgb);
  cairo_fill_preserve(cr);
  QvSetColor(cr, edge);
  cairo_set_line_width(cr, 1);
  cairo_stroke(cr);
}

void AddPrinter(std::vector<QvPicture>* out) {
  for (int variant = 0; variant < 2; ++variant) {
    const uint32_t body = variant ? 0x9098A8 : 0xD0D0D0, side = variant ? 0x687080 : 0xA8A8A8;
    Add(out, variant ? 509 : 500, 106, 123, [=](cairo_t* cr) {
      Fill(cr, kMagenta);
      // Front face, right side and top of the body, the output tray and panel.
      FillQuad(cr, Quad{{{8, 20}, {64, 30}, {8, 92}, {64, 102}}}, body, kFrame);
      FillQuad(cr, Quad{{{64, 30}, {98, 14}, {64, 102}, {98, 86}}}, side, kFrame);
      FillQuad(cr, Quad{{{8, 20}, {42, 4}, {64, 30}, {98, 14}}}, 0xE8E8E8, kFrame);
      FillQuad(cr, Quad{{{22, 18}, {46, 8}, {40, 22}, {64, 12}}}, 0x505050, kFrame);
      FillQuad(cr, Quad{{{14, 34}, {30, 37}, {14, 42}, {30, 45}}}, 0x203040, kFrame);
      FillQuad(cr, kMp, 0xE0E0E0, kFrame);
      FillQuad(cr, kUpper, 0xB8B8B8, kFrame);
    });
    Add(out, variant ? 510 : 501, 106, 123, [=](cairo_t* cr) {
      Fill(cr, kMagenta);
      FillQuad(cr, kLower1, body, kFrame);
    });
    Add(out, variant ? 511 : 504, 106, 123, [](cairo_t* cr) {
      Fill(cr, kMagenta);
      FillQuad(cr, kUpper, 0xFF9020, 0xC04000);
    });
    Add(out, variant ? 512 : 505, 106, 123, [](cairo_t* cr) {
      Fill(cr, kMagenta);
      FillQuad(cr, kLower1, 0xFF9020, 0xC04000);
    });
  }
  Add(out, 502, 106, 123, [](cairo_t* cr) {
    Fill(cr, kMagenta);
    FillQuad(cr, kLower2, 0xC8C8C8, kFrame);
  });
  Add(out, 503, 106, 123, [](cairo_t* cr) {
    Fill(cr, kMagenta);
    FillQuad(cr, kDuplex, 0xB0B0C0, kFrame);
  });
  Add(out, 506, 106, 123, [](cairo_t* cr) {
    Fill(cr, kMagenta);
    FillQuad(cr, kLower2, 0xFF9020, 0xC04000);
  });
  Add(out, 507, 106, 123, [](cairo_t* cr) {
    Fill(cr, kMagenta);
    FillQuad(cr, kMp, 0xFF9020, 0xC04000);
  });
  Add(out, 508, 106, 123, [](cairo_t* cr) {
    Fill(cr, kMagenta);
    FillQuad(cr, kDuplex, 0xFF9020, 0xC04000);
  });
}

}  // namespace

void QvAddPictures(std::vector<QvPicture>* out) {
  AddLayoutBases(out);
  AddNupOverlays(out);
  AddBorderOverlays(out);
  AddScalingOverlays(out);
  AddBooklets(out);
  AddCopies(out);
  AddIcons(out);
  AddPrinter(out);
  AddColorModeIcons(out);
  AddDuplexPreviews(out);
  AddLogos(out);
  AddColorPreviews(out);
  AddTabAndSupportIcons(out);
  AddDocuments(out);
}
