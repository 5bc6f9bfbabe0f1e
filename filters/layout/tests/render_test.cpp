// The layout sample (samples/jobs/layout.xps) through the layout stage with
// each sample job ticket, its output rendered at 96 dpi: each page's colour,
// square, number and image where its transform puts them.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>

#include "xpsrender.h"
#include "layout_job.h"
#include "win32/strings.h"

namespace {

struct Rgb {
  int r, g, b;
};
const Rgb kWhite{255, 255, 255}, kBlack{0, 0, 0};
const Rgb kColours[4] = {{255, 0, 0}, {0, 160, 0}, {0, 0, 255}, {255, 200, 0}};  // the sample's pages

// A rendered page's colour at a point; white outside the page.
struct Image {
  RenderedPage page;
  Rgb At(double x, double y) const {
    int px = static_cast<int>(std::floor(x)), py = static_cast<int>(std::floor(y));
    if (px < 0 || py < 0 || px >= page.width || py >= page.height) return kWhite;
    uint32_t p = page.At(px, py);
    return {static_cast<int>(p >> 16 & 0xFF), static_cast<int>(p >> 8 & 0xFF), static_cast<int>(p & 0xFF)};
  }
};

bool Near(const Rgb& a, const Rgb& b, int tolerance = 24) {
  return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance && std::abs(a.b - b.b) <= tolerance;
}

std::vector<Image> Render(const std::string& path) {
  std::vector<RenderedPage> pages;
  std::string error;
  EXPECT_TRUE(RenderXpsPages(path, &pages, &error)) << error;
  std::vector<Image> images;
  for (RenderedPage& p : pages) images.push_back({std::move(p)});
  return images;
}

// A cell's RenderTransform.
struct Affine {
  double m[6] = {1, 0, 0, 1, 0, 0};
  void Map(double x, double y, double* ox, double* oy) const {
    *ox = x * m[0] + y * m[2] + m[4];
    *oy = x * m[1] + y * m[3] + m[5];
  }
};
Affine Parse(const std::string& text) {
  Affine a;
  std::stringstream s(text);
  char comma;
  for (int i = 0; i < 6; ++i) {
    s >> a.m[i];
    s >> comma;
  }
  return a;
}

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class LayoutRenderTest : public LayoutJobTest {
 protected:
  // layout.xps with the sample ticket; the output pages and their images.
  void Print(const char* ticket) {
    out = RunLayoutFile(QV_SAMPLES_DIR "/layout.xps", "", Slurp(std::string(QV_TICKETS_DIR "/") + ticket));
    ASSERT_EQ(out.result, S_OK) << QvUtf16ToUtf8(out.message);
    images = Render(OutputPath());
    ASSERT_EQ(images.size(), out.pages.size());
  }
  Rgb AtPage(size_t sheet, const Affine& cell, double x, double y) {
    double sx, sy;
    cell.Map(x, y, &sx, &sy);
    return images[sheet].At(sx, sy);
  }
  // The page's number and image, where the cell puts them: some black in the
  // number's box, mostly neither the page's colour nor white in the image.
  void ExpectTextAndImage(size_t sheet, const Affine& cell, const Rgb& colour, bool text = true, bool image = true) {
    int dark = 0, pictured = 0, samples = 0;
    for (double y = 190; y < 300; y += 2)
      for (double x = 565; x < 660; x += 2) dark += Near(AtPage(sheet, cell, x, y), kBlack, 60);
    for (double y = 860; y < 1076; y += 12)
      for (double x = 120; x < 456; x += 12) {
        Rgb p = AtPage(sheet, cell, x, y);
        ++samples;
        pictured += !Near(p, colour) && !Near(p, kWhite, 8);
      }
    if (text) {
      EXPECT_GT(dark, 5) << "the number on sheet " << sheet;
    }
    if (image) {
      EXPECT_GT(pictured, samples / 2) << "the image on sheet " << sheet;
    }
  }
  OutJob out;
  std::vector<Image> images;
};

TEST_F(LayoutRenderTest, TwoAndFourUp) {
  for (int pages : {2, 4}) {
    SCOPED_TRACE(pages);
    Print(pages == 2 ? "nup2.xml" : "nup4.xml");
    ASSERT_EQ(out.pages.size(), pages == 2 ? 2u : 1u);
    EXPECT_EQ(CellTransforms(out.pages[0].markup)[0],
              pages == 2 ? "0.696917,0.000000,0.000000,0.696917,8.114,5.697"
                         : "0.489713,0.000000,0.000000,0.489713,8.163,9.830");
    for (size_t sheet = 0; sheet < out.pages.size(); ++sheet) {
      std::vector<std::string> cells = CellTransforms(out.pages[sheet].markup);
      ASSERT_EQ(cells.size(), static_cast<size_t>(pages));
      for (size_t c = 0; c < cells.size(); ++c) {
        const Rgb& colour = kColours[sheet * pages + c];
        Affine cell = Parse(cells[c]);
        EXPECT_TRUE(Near(AtPage(sheet, cell, 396.85, 561.25), colour)) << "centre of cell " << c;
        EXPECT_TRUE(Near(AtPage(sheet, cell, 72, 72), kBlack)) << "square of cell " << c;
        // The page outside its imageable area is clipped away.
        EXPECT_TRUE(Near(AtPage(sheet, cell, 6, 561), kWhite)) << "left margin of cell " << c;
        EXPECT_TRUE(Near(AtPage(sheet, cell, 400, 1116), kWhite)) << "bottom margin of cell " << c;
        EXPECT_TRUE(Near(AtPage(sheet, cell, 30, 561), colour)) << "inside cell " << c;
        ExpectTextAndImage(sheet, cell, colour);
      }
    }
  }
}

TEST_F(LayoutRenderTest, BookletSidesMoveApartByTheGutter) {
  Print("booklet.xml");
  ASSERT_EQ(out.pages.size(), 2u);
  const double g = 5000 / 264.58;
  for (size_t sheet = 0; sheet < 2; ++sheet) {
    std::vector<std::string> cells = CellTransforms(out.pages[sheet].markup);
    ASSERT_EQ(cells.size(), 2u);
    for (size_t c = 0; c < 2; ++c) {
      // The 2-up cell, and the side's shift: the first left, the second right.
      Affine plain = Parse(c == 0 ? "0.696917,0,0,0.696917,8.114,5.697" : "0.696917,0,0,0.696917,561.265,5.697");
      Affine cell = Parse(cells[c]);
      double shift = c == 0 ? -g : g;
      EXPECT_NEAR(cell.m[4], plain.m[4] + shift, 0.01) << sheet << "/" << c;
      EXPECT_NEAR(cell.m[5], plain.m[5], 0.01) << sheet << "/" << c;
      double x, y;
      plain.Map(72, 72, &x, &y);
      EXPECT_TRUE(Near(images[sheet].At(x + shift, y), kBlack)) << sheet << "/" << c;
      // Where the unshifted square's far side lay, the page's colour.
      plain.Map(c == 0 ? 92 : 52, 72, &x, &y);
      EXPECT_TRUE(Near(images[sheet].At(x, y), kColours[sheet * 2 + c])) << sheet << "/" << c;
      ExpectTextAndImage(sheet, cell, kColours[sheet * 2 + c]);
    }
  }
}

TEST_F(LayoutRenderTest, PosterTilesAtTwiceTheSize) {
  Print("poster4.xml");
  ASSERT_EQ(out.pages.size(), 16u);
  for (size_t sheet = 0; sheet < 16; ++sheet) {
    const Rgb& colour = kColours[sheet / 4];
    EXPECT_EQ(Describe(out.pages[sheet]).substr(0, 20), "sheet 793.71x1122.53");
    // The square (80..176 on the sheet) only on a page's first tile.
    EXPECT_EQ(Near(images[sheet].At(128, 128), kBlack), sheet % 4 == 0) << sheet;
    Affine tile = Parse(CellTransforms(out.pages[sheet].markup)[0]);
    static const double plain[4][2] = {{300, 400}, {700, 400}, {300, 700}, {700, 800}};
    EXPECT_TRUE(Near(AtPage(sheet, tile, plain[sheet % 4][0], plain[sheet % 4][1]), colour)) << sheet;
    // The number lies on the second tile, the image on the third and fourth.
    if (sheet % 4 == 1) ExpectTextAndImage(sheet, tile, colour, true, false);
    if (sheet % 4 >= 2) {
      EXPECT_FALSE(Near(AtPage(sheet, tile, sheet % 4 == 2 ? 300 : 440, 968), colour)) << sheet;
      EXPECT_FALSE(Near(AtPage(sheet, tile, sheet % 4 == 2 ? 300 : 440, 968), kWhite, 8)) << sheet;
    }
  }
}

TEST_F(LayoutRenderTest, AGutterMovesEachPageRight) {
  Print("gutter.xml");
  ASSERT_EQ(out.pages.size(), 4u);
  const double g = 5000 / 264.58;
  for (size_t page = 0; page < 4; ++page) {
    EXPECT_EQ(out.pages[page].name, "/Documents/1/Pages/" + std::to_string(page + 1) + ".fpage");
    EXPECT_TRUE(Near(images[page].At(g / 2, 561), kWhite)) << page;  // the band the shift leaves
    EXPECT_TRUE(Near(images[page].At(g + 4, 561), kColours[page])) << page;
    EXPECT_TRUE(Near(images[page].At(72 + g, 72), kBlack)) << page;
    EXPECT_TRUE(Near(images[page].At(52, 72), kColours[page])) << page;
    Affine shift = Parse("1,0,0,1," + std::to_string(g) + ",0");
    ExpectTextAndImage(page, shift, kColours[page]);
  }
}

}  // namespace
