// N-up and booklet sheets, binding offsets and poster tiles, against the
// formulas they follow and the worked A4 numbers.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "layout/bindinglayout.h"
#include "layout/nuplayout.h"
#include "printschema/makerns.h"

namespace {

// Divides lengths in thousandths of a millimetre to give 1/96 inch: 210000 / K is 793.71, the
// width of A4.
constexpr float K = 264.58f;
// The values are the page size, the origin of the printable area and its extents, width before
// height in each pair. The margins are about equal: 4233 on the left and 210000 - 4233 - 201533 =
// 4234 on the right.
const XDImageableArea kA4Portrait{210000, 297000, 4233, 4233, 201533, 288533};
const XDImageableArea kA4Landscape{297000, 210000, 4233, 4233, 288533, 201533};

// Orientation 1 is portrait and 0 landscape in these tests; 2 is the reversed landscape.
PTMediaSizeSettings A4(LONG orientation) {
  PTMediaSizeSettings m;
  EXPECT_EQ(m.SelectByName(u"ISOA4"), S_OK);
  EXPECT_EQ(m.SetOrientation(orientation), S_OK);
  return m;
}

// The order is that of GDI+: m11, m12, m21, m22, dx, dy. A point maps to x' = m11 x + m21 y + dx
// and y' = m12 x + m22 y + dy.
std::vector<float> Elements(const Gdiplus::Matrix& m) {
  std::vector<float> e(6);
  m.GetElements(e.data());
  return e;
}

void ExpectNear(const std::vector<float>& actual, const std::vector<float>& expected, const std::string& what,
                float tolerance = 0.01f) {
  // ASSERT ends this helper on a size mismatch, before the loop could read past the shorter
  // vector. It does not end the calling test.
  ASSERT_EQ(actual.size(), expected.size()) << what;
  for (size_t i = 0; i < actual.size(); ++i) EXPECT_NEAR(actual[i], expected[i], tolerance) << what << " [" << i << "]";
}

// The defaults give cells from left to right, then top to bottom, and no border lines.
PTNUpSettings NUp(LONG pages, LONG direction = 0, LONG border = 0) {
  PTNUpSettings n;
  n.scope = 0;
  n.pagesPerSheet = pages;
  n.direction = direction;
  n.borderLine = border;
  return n;
}

// The sheet as the formulas give it, from the sheet's area, the grid and the
// page's source sizes.
struct Model {
  // W and H are the sheet's size, c and d the origin of its printable area, e and f the extents,
  // all divided by K.
  float W, H, c, d, e, f, cellWidth, cellHeight, offsetX, offsetY, scale;
};
Model SheetModel(const XDImageableArea& a, int columns, int rows, float p1, float p2, float p3, float p4,
                 bool twoCells, bool sheetPortrait) {
  Model m;
  m.W = a.sizeWidth / K, m.H = a.sizeHeight / K, m.c = a.originWidth / K, m.d = a.originHeight / K;
  m.e = a.extentWidth / K, m.f = a.extentHeight / K;
  // For 2-up on landscape A4 this is 1090.53 * 1122.53 / (1122.53 + 1090.53) = 553.15. With a
  // single column the formula reduces to W, so the cell is as wide as the whole sheet and not just
  // its printable part.
  m.cellWidth = m.e * m.W / ((columns - 1) * m.W + m.e);
  m.cellHeight = m.f * m.H / ((rows - 1) * m.H + m.f);
  // How far the grid starts to the left of the printable origin. In the same 2-up example it is
  // about 7.885, so the first cell begins at 15.999 - 7.885 = 8.114.
  m.offsetX = m.e * (m.W - m.e) / (2 * ((columns - 1) * m.W + m.e));
  m.offsetY = m.f * (m.H - m.f) / (2 * ((rows - 1) * m.H + m.f));
  float r[4];
  // Decides whether the page's width is measured against the cell's width or its height. The calls
  // below pass different values for the two flags, so they take the first branch, where a portrait
  // page stands upright in its cell.
  if (twoCells != sheetPortrait)
    r[0] = m.cellWidth / p1, r[1] = m.cellHeight / p2, r[2] = m.cellWidth / p4, r[3] = m.cellHeight / p3;
  else
    r[0] = m.cellWidth / p3, r[1] = m.cellHeight / p4, r[2] = m.cellWidth / p2, r[3] = m.cellHeight / p1;
  // The smallest ratio makes the page fit both ways. For 4-up the width gives 388.69 / 793.71 =
  // 0.489713 and the height 553.15 / 1122.53 = 0.4928, so the width decides.
  m.scale = std::min(std::min(r[0], r[1]), std::min(r[2], r[3]));
  return m;
}

// The unturned transform of a page of the size into cell (i, j).
std::vector<float> CellModel(const Model& m, int i, int j, float pageWidth, float pageHeight) {
  // The centre of the cell. The scaled page is centred on it, so whatever room is left over is
  // split evenly between the two sides.
  float cx = m.c - m.offsetX + i * m.cellWidth + m.cellWidth / 2;
  float cy = m.d - m.offsetY + j * m.cellHeight + m.cellHeight / 2;
  return {m.scale, 0, 0, m.scale, cx - m.scale * pageWidth / 2, cy - m.scale * pageHeight / 2};
}

// The next page's cell transform; moves to the next cell.
std::vector<float> PlaceNext(CXDNUpLayout& nup, LONG orientation, const XDImageableArea& page) {
  // The orientation has to be set before the transform is read, since it decides whether the page
  // is turned in its cell.
  nup.SetPageOrientation(orientation, page.sizeWidth, page.sizeHeight);
  Gdiplus::Matrix m;
  EXPECT_EQ(nup.GetCellTransform(&m), S_OK);
  // Moves on after the transform has been read; repeated calls therefore walk through the sheet.
  nup.NextCell();
  return Elements(m);
}

TEST(NUpSheet, TwoAndFourUpOfA4) {
  // 2-up: a landscape sheet with two cells side by side, pages unturned.
  CXDNUpLayout two(kMakerKeywordsNamespace);
  two.SetNUp(NUp(2));
  // The grid, scale and sheet orientation come from this call, so SetNUp must come first. The
  // portrait page given here yields a landscape sheet.
  ASSERT_EQ(two.ComputeSheet(A4(1), kA4Portrait, PTMirrorSettings(), nullptr, nullptr), S_OK);
  PTMediaSizeSettings media;
  XDImageableArea area;
  // Passing null leaves out a result that is not wanted.
  two.GetSheet(&media, &area, nullptr);
  EXPECT_EQ(media.orientation, kOrientationLandscape);
  EXPECT_EQ(area, kA4Landscape);  // the page's area turned
  EXPECT_EQ(two.Columns(), 2);
  EXPECT_EQ(two.Rows(), 1);
  const float pw = 210000 / K, ph = 297000 / K;
  Model m = SheetModel(kA4Landscape, 2, 1, pw, ph, ph, pw, true, false);
  EXPECT_NEAR(m.W, 1122.534f, 0.01f);
  EXPECT_NEAR(m.H, 793.711f, 0.01f);
  EXPECT_NEAR(two.CellWidth(), 553.151f, 0.01f);
  EXPECT_NEAR(two.CellHeight(), 793.711f, 0.01f);
  EXPECT_NEAR(two.Scale(), 0.696917f, 0.00001f);
  EXPECT_NEAR(two.Scale(), m.scale, 0.00001f);
  // The initializers run from left to right, so first is cell 0 and second is cell 1.
  std::vector<float> first = PlaceNext(two, 1, kA4Portrait), second = PlaceNext(two, 1, kA4Portrait);
  EXPECT_FALSE(two.Rotate());
  // The width limits the scale, so dx is the cell's own left edge, 8.114. In height the page takes
  // 0.696917 * 1122.53 = 782.31 of 793.71, and half the remainder gives 5.697.
  ExpectNear(first, {0.696917f, 0, 0, 0.696917f, 8.114f, 5.697f}, "2-up cell 0");
  // One cell width further on: 8.114 + 553.151 = 561.265.
  ExpectNear(second, {0.696917f, 0, 0, 0.696917f, 561.265f, 5.697f}, "2-up cell 1");
  ExpectNear(first, CellModel(m, 0, 0, pw, ph), "2-up cell 0 by the formulas");
  ExpectNear(second, CellModel(m, 1, 0, pw, ph), "2-up cell 1 by the formulas");
  // The counter has gone from 0 to 1 and back to 0, which is how a full sheet shows.
  EXPECT_EQ(two.CellCounter(), 0);  // the sheet is full

  // 4-up: the page's orientation, 2 by 2.
  CXDNUpLayout four(kMakerKeywordsNamespace);
  four.SetNUp(NUp(4));
  ASSERT_EQ(four.ComputeSheet(A4(1), kA4Portrait, PTMirrorSettings(), nullptr, nullptr), S_OK);
  four.GetSheet(&media, &area, nullptr);
  EXPECT_EQ(media.orientation, kOrientationPortrait);
  EXPECT_EQ(area, kA4Portrait);
  Model m4 = SheetModel(kA4Portrait, 2, 2, pw, ph, ph, pw, false, true);
  EXPECT_NEAR(four.Scale(), 0.489713f, 0.00001f);
  EXPECT_NEAR(four.Scale(), m4.scale, 0.00001f);
  std::vector<float> cells[4];
  for (auto& cell : cells) cell = PlaceNext(four, 1, kA4Portrait);
  ExpectNear(cells[0], {0.489713f, 0, 0, 0.489713f, 8.163f, 9.830f}, "4-up cell 0");
  // Cells run row by row: k = 2 gives column 0, row 1.
  for (int k = 0; k < 4; ++k) ExpectNear(cells[k], CellModel(m4, k % 2, k / 2, pw, ph), "4-up cell " + std::to_string(k));
}

TEST(NUpSheet, OrientationsAndTurns) {
  struct Case {
    const char* name;
    LONG pages;
    bool rotationOption;
    LONG first, second;           // the orientations of the first two pages
    LONG sheetOrientation;
    LONG columns, rows;
    // 0, -1, 1, 0 sends the page's x axis up the sheet, a quarter turn counterclockwise; 0, 1, -1,
    // 0 is the clockwise one. Only the 4-up cases differ by the rotation option; the two 2-up
    // cases expect the same turn with and without it.
    std::vector<float> factors;  // m11 m12 m21 m22 of the second page (divided by the scale)
  } cases[] = {
      {"2-up of landscape pages", 2, false, 0, 0, kOrientationPortrait, 1, 2, {1, 0, 0, 1}},
      {"4-up, a landscape page after a portrait one", 4, false, 1, 0, kOrientationPortrait, 2, 2, {0, -1, 1, 0}},
      {"the same with the rotation option", 4, true, 1, 0, kOrientationPortrait, 2, 2, {0, 1, -1, 0}},
      {"2-up turns the same way with the option", 2, true, 1, 0, kOrientationLandscape, 2, 1, {0, -1, 1, 0}},
      {"2-up without it", 2, false, 1, 0, kOrientationLandscape, 2, 1, {0, -1, 1, 0}},
      {"a reversed sheet on 1-up: a half turn", 1, false, 2, 0, kOrientationReverseLandscape, 1, 1, {-1, 0, 0, -1}},
      {"6 pages per sheet: 1 by 1", 6, false, 1, 1, kOrientationPortrait, 1, 1, {1, 0, 0, 1}},
  };
  for (const Case& c : cases) {
    CXDNUpLayout nup(kMakerKeywordsNamespace);
    nup.SetRotationOption(c.rotationOption);
    nup.SetNUp(NUp(c.pages));
    // The area has to be turned along with the page, as the sheet is computed from both.
    const XDImageableArea& firstArea = IsPortraitFamily(c.first) ? kA4Portrait : kA4Landscape;
    ASSERT_EQ(nup.ComputeSheet(A4(c.first), firstArea, PTMirrorSettings(), nullptr, nullptr), S_OK) << c.name;
    PTMediaSizeSettings media;
    nup.GetSheet(&media, nullptr, nullptr);
    EXPECT_EQ(media.orientation, c.sheetOrientation) << c.name;
    EXPECT_EQ(nup.Columns(), c.columns) << c.name;
    EXPECT_EQ(nup.Rows(), c.rows) << c.name;
    // The first page takes up a cell before the second is measured. Its own transform is not
    // needed here.
    PlaceNext(nup, c.first, firstArea);
    std::vector<float> m =
        PlaceNext(nup, c.second, IsPortraitFamily(c.second) ? kA4Portrait : kA4Landscape);
    const float scale = nup.Scale();
    // Dividing by the scale leaves just the turn, so one set of factors serves whatever the number
    // of pages.
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(m[i] / scale, c.factors[i], 0.0001f) << c.name << " [" << i << "]";
  }
}

TEST(NUpSheet, CellOrders) {
  // Keys by direction, (column, row) as the formulas give them.
  auto key = [](LONG direction, LONG i, LONG j, LONG columns, LONG rows) {
    // On a 2 by 2 grid the cell in column 1, row 0 has key 1 for direction 0, key 2 for direction
    // 1, and key 0 for directions 2 and 3, which begin at the top right. Directions 0 and 2 go
    // along rows, 1 and 3 down columns.
    switch (direction) {
      case 1: return j + i * rows;
      case 2: return (j + 1) * columns - i - 1;
      case 3: return j + (columns - i - 1) * rows;
      default: return i + j * columns;
    }
  };
  for (LONG pages : {4, 9})
    for (LONG direction = 0; direction < 5; ++direction) {  // 4: any other value is RightBottom
      CXDNUpLayout nup(kMakerKeywordsNamespace);
      nup.SetNUp(NUp(pages, direction));
      ASSERT_EQ(nup.ComputeSheet(A4(1), kA4Portrait, PTMirrorSettings(), nullptr, nullptr), S_OK);
      // The grids are square, 2 by 2 and 3 by 3, so one number serves for both columns and rows.
      const LONG side = nup.Columns();
      for (LONG j = 0; j < side; ++j)
        for (LONG i = 0; i < side; ++i) {
          // Starts at -1, which is no cell, so a result left unwritten cannot pass for a right
          // one.
          LONG column = -1, row = -1;
          // CellOf has to undo the key formula: each cell is turned into its key and must come
          // back as the same column and row.
          ASSERT_TRUE(nup.CellOf(key(direction, i, j, side, side), &column, &row));
          EXPECT_EQ(column, i) << pages << "/" << direction;
          EXPECT_EQ(row, j) << pages << "/" << direction;
        }
    }
  // LeftBottom on 2 by 2: top right, top left, bottom right, bottom left.
  CXDNUpLayout nup(kMakerKeywordsNamespace);
  nup.SetNUp(NUp(4, 2));
  ASSERT_EQ(nup.ComputeSheet(A4(1), kA4Portrait, PTMirrorSettings(), nullptr, nullptr), S_OK);
  // Written out by hand, so this check does not lean on the key formula used above.
  const LONG expected[4][2] = {{1, 0}, {0, 0}, {1, 1}, {0, 1}};
  for (LONG k = 0; k < 4; ++k) {
    LONG column = -1, row = -1;
    nup.CellOf(k, &column, &row);
    EXPECT_EQ(column, expected[k][0]) << k;
    EXPECT_EQ(row, expected[k][1]) << k;
  }
}

TEST(NUpSheet, BorderLines) {
  const float pw = 210000 / K, ph = 297000 / K;
  for (LONG border : {1, 2}) {
    CXDNUpLayout nup(kMakerKeywordsNamespace);
    nup.SetNUp(NUp(4, 0, border));
    ASSERT_EQ(nup.ComputeSheet(A4(1), kA4Portrait, PTMirrorSettings(), nullptr, nullptr), S_OK);
    SheetBorder lines;
    nup.GetBorder(&lines);
    // Lines are expected on the boundary between cells, so the same model supplies their places:
    // the horizontal one at 8.114 + 553.151 = 561.265 from the top. They run across the printable
    // area, from c to c + e, and not to the edges of the sheet.
    Model m = SheetModel(kA4Portrait, 2, 2, pw, ph, ph, pw, false, true);
    EXPECT_EQ(lines.style, border);
    EXPECT_FLOAT_EQ(lines.thickness, 0.302366f);
    EXPECT_FLOAT_EQ(lines.dash, 6.387482f);
    // A grid has one line fewer than it has rows or columns, so 2 by 2 gives one each way. ASSERT
    // guards the [0] below.
    ASSERT_EQ(lines.horizontal.size(), 1u);
    ASSERT_EQ(lines.vertical.size(), 1u);
    ExpectNear({lines.horizontal[0].x1, lines.horizontal[0].y, lines.horizontal[0].x2},
               {m.c, m.d - m.offsetY + m.cellHeight, m.c + m.e}, "horizontal");
    ExpectNear({lines.vertical[0].x, lines.vertical[0].y1, lines.vertical[0].y2},
               {m.c - m.offsetX + m.cellWidth, m.d, m.d + m.f}, "vertical");
  }
  // 3 by 3: two lines each way; none without the option, none for a booklet.
  CXDNUpLayout nine(kMakerKeywordsNamespace);
  nine.SetNUp(NUp(9, 0, 1));
  ASSERT_EQ(nine.ComputeSheet(A4(1), kA4Portrait, PTMirrorSettings(), nullptr, nullptr), S_OK);
  SheetBorder lines;
  nine.GetBorder(&lines);
  EXPECT_EQ(lines.horizontal.size(), 2u);
  EXPECT_EQ(lines.vertical.size(), 2u);
  for (bool booklet : {false, true}) {
    CXDNUpLayout nup(kMakerKeywordsNamespace);
    // The booklet asks for border style 2 and still gets no lines; the plain 2-up asks for none.
    nup.SetNUp(NUp(2, 0, booklet ? 2 : 0));
    if (booklet) nup.SetBooklet(0);
    ASSERT_EQ(nup.ComputeSheet(A4(1), kA4Portrait, PTMirrorSettings(), nullptr, nullptr), S_OK);
    SheetBorder none;
    nup.GetBorder(&none);
    EXPECT_FALSE(none.Active()) << booklet;
  }
}

TEST(NUpSheet, ASheetWithoutAreaIsRefusedBeforeAnythingIsKept) {
  for (LONG pages : {2, 4}) {
    CXDNUpLayout nup(kMakerKeywordsNamespace);
    nup.SetNUp(NUp(pages));
    // The empty area has zero sizes and extents, which leaves nothing to divide into cells.
    EXPECT_EQ(nup.ComputeSheet(A4(1), XDImageableArea{}, PTMirrorSettings(), nullptr, nullptr), E_INVALIDARG);
    // Still the single column it had before the call, although 2 or 4 pages were asked for: the
    // refused sheet left no grid behind.
    EXPECT_EQ(nup.Columns(), 1) << pages;
    // The sheet is still to be made: a page with an area makes it.
    ASSERT_EQ(nup.ComputeSheet(A4(1), kA4Portrait, PTMirrorSettings(), nullptr, nullptr), S_OK) << pages;
    // Both scales clear this bound: about 0.697 for 2-up and 0.490 for 4-up.
    EXPECT_GT(nup.Scale(), 0.4f);
  }
  // A page size of zero gives source sizes of zero.
  PTMediaSizeSettings zero = A4(1);
  // The area stays good here; only the page's source width is zero, and the scale is a cell size
  // divided by such a size.
  zero.mediaWidth = 0;
  CXDNUpLayout nup(kMakerKeywordsNamespace);
  nup.SetNUp(NUp(4));
  EXPECT_EQ(nup.ComputeSheet(zero, kA4Portrait, PTMirrorSettings(), nullptr, nullptr), E_INVALIDARG);
}

// ---- binding offsets ----------------------------------------------------------------------

PTBindingSettings Binding(LONG option, LONG gutter = 5000, LONG gutterControl = 1, LONG optionControl = 1) {
  // With both controls on, the default gutter of 5000 is 5 mm, a shift of 18.898. Setting either
  // control to 0 is expected to remove the shift altogether.
  PTBindingSettings b;
  b.scope = 0;
  b.option = option;
  b.gutter = gutter;
  b.gutterControl = gutterControl;
  b.optionControl = optionControl;
  return b;
}

// Option 0 is one-sided and any other value sets the mode to 1. The cases below use 1 and 2 for
// the short edge and 3 and 4 for the long edge.
PTDuplexSettings Duplex(LONG option) {
  PTDuplexSettings d;
  d.scope = 0;
  d.option = option;
  d.mode = option ? 1 : 0;
  return d;
}

PTMediaSizeSettings Oriented(LONG orientation) {
  PTMediaSizeSettings m;
  m.orientation = orientation;
  return m;
}

// The offset (dx, dy) of each side in turn: the reference orientation,
// then the current orientation of each side.
std::vector<std::pair<float, float>> Sides(const PTDuplexSettings& duplex, const PTBindingSettings& binding,
                                           LONG reference, const std::vector<LONG>& sides) {
  CXDBindingLayout layout;
  layout.Apply(duplex, binding);
  // The first media given after Apply becomes the reference. The calls in the loop then change
  // just the current orientation, so this one must come before them.
  layout.SetPageMedia(Oriented(reference));
  std::vector<std::pair<float, float>> offsets;
  for (LONG c : sides) {
    layout.SetPageMedia(Oriented(c));
    Gdiplus::Matrix m;
    EXPECT_EQ(layout.GetOffsetMatrix(&m), S_OK);
    std::vector<float> e = Elements(m);
    // A binding offset is a pure shift; the page is neither scaled nor turned.
    EXPECT_EQ(std::vector<float>(e.begin(), e.begin() + 4), (std::vector<float>{1, 0, 0, 1}));
    offsets.push_back({e[4], e[5]});
    // Counted after the offset is read, so the first entry is a front side, the second a back
    // side, and so on.
    layout.CountSide();
  }
  return offsets;
}

TEST(BindingOffset, FrontSidesFollowTheTableAndItsRule) {
  // The table as written, with g standing for the gutter.
  const struct {
    // r is the reference orientation and the position in translations the current one.
    LONG option, r;
    const char* translations[4];  // c = 0 .. 3
  } table[] = {
      {kBindLeft, 0, {"+g,0", "0,-g", "-g,0", "0,+g"}},   {kBindLeft, 1, {"0,+g", "+g,0", "0,-g", "-g,0"}},
      {kBindLeft, 2, {"-g,0", "0,+g", "+g,0", "0,-g"}},   {kBindLeft, 3, {"0,-g", "-g,0", "0,+g", "+g,0"}},
      {kBindBottom, 0, {"0,-g", "-g,0", "0,+g", "+g,0"}}, {kBindBottom, 1, {"+g,0", "0,-g", "-g,0", "0,+g"}},
      {kBindBottom, 2, {"0,+g", "+g,0", "0,-g", "-g,0"}}, {kBindBottom, 3, {"-g,0", "0,+g", "+g,0", "0,-g"}},
      {kBindRight, 0, {"-g,0", "0,+g", "+g,0", "0,-g"}},  {kBindRight, 1, {"0,-g", "-g,0", "0,+g", "+g,0"}},
      {kBindRight, 2, {"+g,0", "0,-g", "-g,0", "0,+g"}},  {kBindRight, 3, {"0,+g", "+g,0", "0,-g", "-g,0"}},
      {kBindTop, 0, {"0,+g", "+g,0", "0,-g", "-g,0"}},    {kBindTop, 1, {"-g,0", "0,+g", "+g,0", "0,-g"}},
      {kBindTop, 2, {"0,-g", "-g,0", "0,+g", "+g,0"}},    {kBindTop, 3, {"+g,0", "0,-g", "-g,0", "0,+g"}},
  };
  const float g = 5000 / K;
  // Reads one half of an entry: "0" is no shift, otherwise the sign decides between -g and g.
  auto value = [&](const std::string& t) { return t == "0" ? 0.0f : t[0] == '-' ? -g : g; };
  // Right, up, left, down: each step is a quarter turn counterclockwise, with y growing downwards.
  const std::pair<float, float> directions[4] = {{g, 0}, {0, -g}, {-g, 0}, {0, g}};
  for (const auto& row : table) {
    // The number of steps a binding edge adds; left binding shifts to the right when both
    // orientations agree.
    LONG k = row.option == kBindLeft ? 0 : row.option == kBindBottom ? 1 : row.option == kBindRight ? 2 : 3;
    for (LONG c = 0; c < 4; ++c) {
      std::string t = row.translations[c];
      size_t comma = t.find(',');
      std::pair<float, float> written{value(t.substr(0, comma)), value(t.substr(comma + 1))};
      // In C++ the remainder of a negative number is negative or zero, so 4 is added before the
      // second one. For BindLeft with r = 3 and c = 0, -3 becomes 1, the shift up that the table
      // has as "0,-g".
      auto rule = directions[(((c - row.r + k) % 4) + 4) % 4];
      // Exact comparison works because both sides are built from the same g, with no arithmetic
      // beyond the sign.
      EXPECT_EQ(written, rule) << row.option << "/" << row.r << "/" << c;  // the table is its rule
      for (LONG duplex : {0, 1, 3}) {  // a front side whatever the duplex
        // A single side is asked for, so nothing has been counted yet and this is a front.
        auto got = Sides(Duplex(duplex), Binding(row.option), row.r, {c})[0];
        EXPECT_NEAR(got.first, written.first, 0.001f) << row.option << "/" << row.r << "/" << c;
        EXPECT_NEAR(got.second, written.second, 0.001f) << row.option << "/" << row.r << "/" << c;
      }
    }
  }
  EXPECT_NEAR(g, 18.898f, 0.001f);
}

TEST(BindingOffset, BackSidesBookletsAndSwitches) {
  const float g = 5000 / K;
  using Offsets = std::vector<std::pair<float, float>>;
  // Turning over the long edge puts a left binding on the other side of a back, hence -g, while a
  // top binding stays at the top. Over the short edge it is the reverse. The landscape case
  // follows the front rule: c - r = -1 wraps to 3, the shift down. A duplex option out of range
  // leaves the back side unshifted.
  const struct {
    const char* name;
    PTDuplexSettings duplex;
    PTBindingSettings binding;
    LONG reference;
    std::vector<LONG> sides;
    Offsets expected;
  } cases[] = {
      {"BindLeft one-sided: every side right", Duplex(0), Binding(kBindLeft), 1, {1, 1, 1}, {{g, 0}, {g, 0}, {g, 0}}},
      {"BindLeft long edge: fronts right, backs left", Duplex(3), Binding(kBindLeft), 1, {1, 1, 1, 1},
       {{g, 0}, {-g, 0}, {g, 0}, {-g, 0}}},
      {"BindLeft short edge: both right", Duplex(1), Binding(kBindLeft), 1, {1, 1}, {{g, 0}, {g, 0}}},
      {"BindTop long edge: every side down", Duplex(4), Binding(kBindTop), 1, {1, 1}, {{0, g}, {0, g}}},
      {"BindTop short edge: backs up", Duplex(2), Binding(kBindTop), 1, {1, 1}, {{0, g}, {0, -g}}},
      {"a landscape page after a portrait first one", Duplex(0), Binding(kBindLeft), 1, {1, 0}, {{g, 0}, {0, g}}},
      {"a duplex option out of range on a back side", Duplex(5), Binding(kBindLeft), 1, {1, 1}, {{g, 0}, {0, 0}}},
      {"a booklet on landscape sheets: left, right, left", Duplex(1), Binding(kBindBooklet), 0, {0, 0, 0},
       {{-g, 0}, {g, 0}, {-g, 0}}},
      {"a reverse-flip booklet on portrait sheets: up, down", Duplex(1), Binding(kBindBookletReverseFlip), 1, {1, 1},
       {{0, -g}, {0, g}}},
      {"gutter control off", Duplex(3), Binding(kBindLeft, 5000, 0, 1), 1, {1, 1}, {{0, 0}, {0, 0}}},
      {"option control off", Duplex(0), Binding(kBindTop, 5000, 1, 0), 0, {0}, {{0, 0}}},
      {"a booklet with the gutter off", Duplex(1), Binding(kBindBooklet, 5000, 0, 1), 0, {0}, {{0, 0}}},
  };
  for (const auto& c : cases) {
    Offsets got = Sides(c.duplex, c.binding, c.reference, c.sides);
    // ASSERT because the loop indexes expected by the size of got.
    ASSERT_EQ(got.size(), c.expected.size()) << c.name;
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_NEAR(got[i].first, c.expected[i].first, 0.001f) << c.name << " side " << i;
      EXPECT_NEAR(got[i].second, c.expected[i].second, 0.001f) << c.name << " side " << i;
    }
  }
}

// ---- poster tiles -------------------------------------------------------------------------

struct Tile {
  std::vector<float> matrix;
  std::vector<float> clip;  // x1 y1 x2 y2
};

// Walks through a page's tiles in the order they are printed. The tile count is set before the
// area, and the scale is read once both are known.
std::vector<Tile> Tiles(LONG sheets, const XDImageableArea& area, float* scale = nullptr) {
  CXDPosterLayout poster;
  poster.SetTiles(sheets);
  EXPECT_EQ(poster.SetPageArea(area), S_OK);
  if (scale) *scale = poster.Scale();
  std::vector<Tile> tiles;
  // The first tile is current as soon as the area is set, so it is read before NextTile is called;
  // that returns false after the last.
  do {
    Gdiplus::Matrix m;
    Gdiplus::PointF a, b;
    EXPECT_EQ(poster.GetTileMatrix(&m), S_OK);
    EXPECT_EQ(poster.GetTileClip(&a, &b), S_OK);
    tiles.push_back({Elements(m), {a.X, a.Y, b.X, b.Y}});
  } while (poster.NextTile());
  return tiles;
}

TEST(PosterTiles, GridScaleTransformsAndClips) {
  // Origin (0, 0), extents 800 by 1000 (in 1/96 inch).
  const XDImageableArea plain{0, 0, 0, 0, static_cast<LONG>(800 * K + 0.5f), static_cast<LONG>(1000 * K + 0.5f)};
  float scale = 0;
  std::vector<Tile> four = Tiles(4, plain, &scale);
  EXPECT_FLOAT_EQ(scale, 2);
  ASSERT_EQ(four.size(), 4u);
  // The second quarter of the upper half: x from 400 to 800. At scale 2 its left edge lands on
  // 800, so the matrix shifts it by -800 back to the origin.
  ExpectNear(four[1].clip, {400, 0, 800, 500}, "tile 1 clip");
  ExpectNear(four[1].matrix, {2, 0, 0, 2, -800, 0}, "tile 1 matrix");
  // Every tile by the formulas: rows left to right, top to bottom.
  for (int k = 0; k < 4; ++k) {
    // k / 2 is an integer division made before the conversion to float, so tiles 0 and 1 are row 0
    // and tiles 2 and 3 row 1.
    float i = k % 2, j = k / 2;
    ExpectNear(four[k].matrix, {2, 0, 0, 2, -800 * i, -1000 * j}, "tile " + std::to_string(k));
    ExpectNear(four[k].clip, {400 * i, 500 * j, 400 * (i + 1), 500 * (j + 1)}, "clip " + std::to_string(k));
  }
  // An A4 page: tile 1 shows the right half of the upper half.
  std::vector<Tile> a4 = Tiles(4, kA4Portrait);
  ExpectNear(a4[1].clip, {396.85f, 16.00f, 777.71f, 561.27f}, "A4 tile 1 clip");
  // Here the origin is not zero: the tile's edge at 396.854 has to land on 15.999, so dx is 15.999
  // - 2 * 396.854 = -777.708. In the same way dy is 15.999 - 2 * 15.999.
  ExpectNear(a4[1].matrix, {2, 0, 0, 2, -777.708f, -15.999f}, "A4 tile 1 matrix");
  // 3 by 3 at scale 3; a count that is not a square gives single tiles at scale 1.
  EXPECT_EQ(Tiles(9, kA4Portrait, &scale).size(), 9u);
  EXPECT_FLOAT_EQ(scale, 3);
  std::vector<Tile> six = Tiles(6, plain, &scale);
  EXPECT_FLOAT_EQ(scale, 1);
  ASSERT_EQ(six.size(), 6u);
  // The six tiles have the same identity matrix, so they show the page unscaled six times instead
  // of parts of it.
  for (const Tile& t : six) ExpectNear(t.matrix, {1, 0, 0, 1, 0, 0}, "poster 6");
}

TEST(PosterTiles, APageWithoutExtentsIsRefused) {
  CXDPosterLayout poster;
  poster.SetTiles(4);
  EXPECT_EQ(poster.SetPageArea(XDImageableArea{}), E_INVALIDARG);
  // One negative extent is enough to refuse the area, even with the other values in order.
  EXPECT_EQ(poster.SetPageArea(XDImageableArea{210000, 297000, 4233, 4233, 201533, -1}), E_INVALIDARG);
  // Four tiles would give scale 2; the refused areas leave it at 1.
  EXPECT_FLOAT_EQ(poster.Scale(), 1);
}

}  // namespace
