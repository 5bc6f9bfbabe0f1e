// The preview pictures' choices: the layers of the layout, duplex, colour
// and printer pictures by the settings, the printer picture's layout block
// and the hit test of its areas.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/outputblock.h"
#include "pages/previews.h"
#include "pages_fixture.h"
#include "win32/memory.h"
#include "win32/modules.h"

namespace {

// Checks which pictures are chosen, without drawing them. Settings describes one case, Fixture
// turns it into a DEVMODE and its private part, and the table tests hand these to the selecting
// functions. PrinterPicture works on a UiContext instead, because the printer's layers also depend
// on ModelFeatures and the hit test on the layout block LoadPreviewLayout stores there. The last
// test gives HitTestLayoutPreview its corner points directly.
struct Settings {
  int color = 2;  // GetColorMonoSetting's value
  short orientation = 1;
  LONG multiPage = 1;
  // With several pages on a sheet, border 1 needs no border layer, while 0 (none) and 2 (dashed)
  // each choose one.
  BYTE order = 0, border = 1;
  BYTE booklet = 0;
  WORD duplex = 0;  // MDuplex
  BYTE scaling = 0;
  WORD size = 100;
};

// Both structures start zeroed before the case is copied in, so nothing undefined can influence a
// choice.
struct Fixture {
  DEVMODEW dm{};
  PRIVDEVMODE priv{};
  explicit Fixture(const Settings& s) {
    dm.dmOrientation = s.orientation;
    SetColorMonoSetting(s.color, &priv);
    priv.MultiPage = s.multiPage;
    priv.JobBlock.PageOrder = s.order;
    priv.JobBlock.MultiLine = s.border;
    priv.Booklet = s.booklet;
    priv.MDuplex = s.duplex;
    priv.Scaling = s.scaling;
    priv.ScalingSize = s.size;
  }
};

// Asks for the layers 0, 1 and 2 of one control: sheet, overlay and border. A result of 0 means
// that the layer has no picture.
TEST(PreviewLayers, LayoutPreview) {
  struct Case {
    const char* what;
    Settings s;
    int base, overlay, border;
  };
  // Two pages turn the sheet: portrait 2 in 1 lies on the landscape sheet 291 and landscape 2 in 1
  // on the portrait sheet 290, while 9 in 1 keeps its orientation. A negative MultiPage is a
  // poster, so -9 is 3 x 3. In colour setting 1 the sheet is 292, in 3 it is 294.
  const Case cases[] = {
      {"auto, portrait, 4 in 1, order 2, dashed", {.color = 255, .multiPage = 4, .order = 2, .border = 2}, 290, 658, 681},
      {"landscape 2 in 1 whatever the order", {.orientation = 2, .multiPage = 2, .order = 3}, 290, 638, 0},
      {"portrait 2 in 1, order 2, no border", {.multiPage = 2, .order = 2, .border = 0}, 291, 655, 685},
      {"landscape 9 in 1, dashed", {.orientation = 2, .multiPage = 9, .border = 2}, 291, 642, 692},
      {"25 in 1, order 3", {.multiPage = 25, .order = 3}, 290, 678, 0},
      {"free 150 %", {.scaling = 2, .size = 150}, 290, 330, 0},
      {"free 150 %, landscape", {.orientation = 2, .scaling = 2, .size = 150}, 291, 331, 0},
      {"free 49 %", {.scaling = 2, .size = 49}, 290, 326, 0},
      {"free 400 %", {.scaling = 2, .size = 400}, 290, 338, 0},
      {"fit to paper", {.scaling = 1}, 290, 320, 0},
      {"scaling off, mono", {.color = 1}, 292, 635, 0},
      {"poster 3 x 3, magenta", {.color = 3, .multiPage = -9}, 294, 649, 0},
      {"booklet, no border", {.multiPage = 2, .border = 2, .booklet = 1, .duplex = 0x100}, 291, 400, 0},
      {"booklet by the right edge", {.orientation = 2, .multiPage = 2, .booklet = 1, .duplex = 0x103}, 290, 403, 0},
      {"booklet without duplex is not booklet", {.multiPage = 2, .border = 2, .booklet = 1}, 291, 637, 680},
  };
  for (const Case& c : cases) {
    Fixture f(c.s);
    EXPECT_EQ(SelectPreviewBitmap(kIdLayoutPreview, 0, &f.dm, &f.priv), c.base) << c.what;
    EXPECT_EQ(SelectPreviewBitmap(kIdLayoutPreview, 1, &f.dm, &f.priv), c.overlay) << c.what;
    EXPECT_EQ(SelectPreviewBitmap(kIdLayoutPreview, 2, &f.dm, &f.priv), c.border) << c.what;
  }
  Fixture mono(Settings{.color = 1});
  EXPECT_EQ(LayoutPreviewKeyColor(&mono.priv), RGB(0, 128, 128));
  Fixture automatic(Settings{.color = 255});
  EXPECT_EQ(LayoutPreviewKeyColor(&automatic.priv), RGB(255, 255, 255));
}

TEST(PreviewLayers, DuplexAndColourPreviews) {
  struct Case {
    const char* what;
    Settings s;
    int duplex;
  };
  // The low byte of MDuplex is the type and 0x100 switches duplex on, so 0x103 is type 3. Type 6
  // has no picture and gives 0.
  const Case cases[] = {
      {"off", {}, 340},
      {"off, landscape", {.orientation = 2}, 347},
      {"type 1", {.duplex = 0x101}, 343},
      {"type 3, landscape", {.orientation = 2, .duplex = 0x103}, 349},
      {"type 6", {.duplex = 0x106}, 0},
      {"booklet", {.multiPage = 2, .booklet = 1, .duplex = 0x100}, 404},  // 2 in 1: a landscape sheet
      {"booklet type 3, portrait sheet", {.orientation = 2, .multiPage = 2, .booklet = 1, .duplex = 0x103}, 407},
  };
  for (const Case& c : cases) {
    Fixture f(c.s);
    EXPECT_EQ(SelectPreviewBitmap(kIdDuplexPreview, 0, &f.dm, &f.priv), c.duplex) << c.what;
  }
  struct Colour {
    int setting;
    BYTE table;
    BOOL option;
    int want;
  };
  // A checked option takes the next id: 370 becomes 371 in mono. With setting 2 the ColorMode
  // decides, for example 5 gives 362 and 255 gives 368.
  const Colour colours[] = {{1, 6, FALSE, 370}, {1, 6, TRUE, 371}, {2, 1, FALSE, 364}, {2, 5, FALSE, 362},
                            {2, 6, TRUE, 361},  {2, 255, FALSE, 368}, {2, 7, FALSE, 374}, {2, 0, FALSE, 372}};
  for (const Colour& c : colours) {
    Fixture f(Settings{.color = c.setting});
    f.priv.ColorMode = c.table;
    EXPECT_EQ(SelectColorPreviewBitmap(&f.priv, c.option), c.want) << c.setting << " " << int(c.table);
  }
}

class PrinterPicture : public PagesTest {
 public:
  void SetUp() override {
    PagesTest::SetUp();
    c_ = CreateUiContext(printer_, nullptr, FALSE);
    ASSERT_NE(c_, nullptr);
    // Starts without a library, so the first layout a test loads holds the default areas.
    c_->hBitmapModule = nullptr;
  }
  void TearDown() override {
    if (c_ != nullptr) {
      FreeLockedGlobal(&c_->hPreviewLayout);
      ReleaseDeviceDescription(c_->pDesc);
      HeapDestroy(c_->hHeap);
    }
    // The module is freed through module_ and not through c_, whose hBitmapModule is just a copy
    // of the same handle.
    if (module_ != nullptr) FreeLibrary(module_);
    PagesTest::TearDown();
  }
  // Gives null if the library cannot be loaded, so the caller has to check before using it.
  HMODULE TestLibrary() {
    const char* build = std::getenv("QV_BUILD_DIR");
    std::ifstream in(std::string(build != nullptr ? build : ".") + "/modules/qvpreviewtest.DLL", std::ios::binary);
    WriteRootFile(u"C:\\drv\\qvpreviewtest.DLL", std::string(std::istreambuf_iterator<char>(in), {}));
    module_ = LoadLibraryW(u"C:\\drv\\qvpreviewtest.DLL");
    return module_;
  }
  UiContext* c_ = nullptr;
  HMODULE module_ = nullptr;
};

TEST_F(PrinterPicture, LayersByAccessoriesSourceAndDuplex) {
  struct Case {
    const char* what;
    DWORD features, accessories;
    short source;
    WORD duplex;
    BOOL basic;
    std::vector<int> layers;
  };
  // Accessory bits 1, 2 and 4 add 501, 502 and 503. Source 1 marks the upper tray with 504; source
  // 2 gives 505, but not while bit 1 is missing. 508 needs both duplex and bit 2, so accessories 4
  // with duplex 0x100 give just 500 and 503. Feature 1 has its own set based on 509, and feature 2
  // gives an empty list.
  const Case cases[] = {
      {"bare, auto source", 0, 0, 7, 0, TRUE, {500}},
      {"upper tray chosen", 0, 0, 1, 0, TRUE, {500, 504}},
      {"both trays and duplex, lower tray", 0, 7, 2, 0x300, TRUE, {500, 501, 502, 503, 505, 508}},
      {"lower tray chosen without the tray", 0, 0, 2, 0x300, TRUE, {500}},
      {"multipurpose tray, variant 1", 1, 1, 258, 0, TRUE, {509, 510, 507}},
      {"variant 1, upper tray and lower", 1, 1, 1, 0, TRUE, {509, 510, 511}},
      {"the Accessories page: no highlight", 0, 5, 1, 0x300, FALSE, {500, 501, 503}},
      {"duplex on without the unit bit", 0, 4, 7, 0x100, TRUE, {500, 503}},
      {"no picture variant 2", 2, 0, 1, 0, TRUE, {}},
  };
  for (const Case& k : cases) {
    c_->ModelFeatures = k.features;
    DEVMODEW dm{};
    PRIVDEVMODE priv{};
    dm.dmDefaultSource = k.source;
    priv.Accessories = k.accessories;
    priv.MDuplex = k.duplex;
    EXPECT_EQ(PrinterPictureLayers(c_, &dm, &priv, k.basic), k.layers) << k.what;
  }
}

TEST_F(PrinterPicture, AreasHitAsTheLayoutSays) {
  // Without the library (or its block) only the default areas 1, 2 and 5.
  struct Case {
    POINT at;
    int area;
  };
  const Case defaults[] = {{{30, 70}, 5}, {{30, 88}, 1}, {{30, 100}, 2}, {{30, 110}, 2},
                           {{11, 70}, 0}, {{60, 75}, 5}, {{61, 70}, 0}, {{5, 5}, 0},    {{0, 0}, 0}};
  for (const Case& c : defaults) EXPECT_EQ(HitTestPrinterAreas(c_, c.at), c.area) << c.at.x << "," << c.at.y;
  // With no library set this stores the defaults, so the same points must give the same areas as
  // before the load.
  ASSERT_TRUE(LoadPreviewLayout(c_));
  for (const Case& c : defaults) EXPECT_EQ(HitTestPrinterAreas(c_, c.at), c.area) << c.at.x << "," << c.at.y;
  EXPECT_EQ(GetPreviewLayout(c_)->Width, 106);

  // The library's records: area 1 moved, a cut area 2 at its default,
  // area 3 new, the picture's size.
  c_->hBitmapModule = TestLibrary();
  ASSERT_NE(c_->hBitmapModule, nullptr);
  ASSERT_TRUE(LoadPreviewLayout(c_));
  // Fetched after the second load, so that it points to the library's block and not to the default
  // one.
  const PreviewLayout* block = GetPreviewLayout(c_);
  EXPECT_EQ(block->Width, 120);
  EXPECT_EQ(block->Height, 140);
  // (30, 88) was in area 1 and now misses, because that area has moved to where (20, 10) hits.
  // (30, 105) now belongs to area 3, and area 5 keeps its default.
  const Case library[] = {{{20, 10}, 1}, {{30, 88}, 0}, {{30, 97}, 2}, {{30, 105}, 3}, {{30, 70}, 5}};
  for (const Case& c : library) EXPECT_EQ(HitTestPrinterAreas(c_, c.at), c.area) << c.at.x << "," << c.at.y;
  // Overlapping areas: the last in order wins (3 lies inside 2 here).
  EXPECT_EQ(HitTestPrinterAreas(c_, POINT{30, 100}), 3);
}

TEST(PreviewHitTest, LinesThroughZeroOrEqualValuesMiss) {
  const POINT zero[4] = {};
  EXPECT_EQ(HitTestLayoutPreview(zero, POINT{0, 0}), 0);
  // The corners run top left, top right, bottom left, bottom right. At x 30 the top line is at 10
  // + 20 * 10 / 40 = 15 and the bottom line at 40 + 5 = 45. The top line belongs to the area, the
  // bottom line does not.
  const POINT slanted[4] = {{10, 10}, {50, 20}, {10, 40}, {50, 50}};
  EXPECT_EQ(HitTestLayoutPreview(slanted, POINT{30, 20}), 1);
  EXPECT_EQ(HitTestLayoutPreview(slanted, POINT{30, 14}), 0);  // above the slanted top line (15 at x 30)
  EXPECT_EQ(HitTestLayoutPreview(slanted, POINT{30, 15}), 1);
  EXPECT_EQ(HitTestLayoutPreview(slanted, POINT{30, 45}), 0);  // on the bottom line
  // Both top corners are the same point, so the line has a width of 0 to divide by; the test must
  // miss instead.
  const POINT flat[4] = {{10, 10}, {10, 10}, {10, 40}, {50, 50}};
  EXPECT_EQ(HitTestLayoutPreview(flat, POINT{30, 20}), 0);
}

}  // namespace
