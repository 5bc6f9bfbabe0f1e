// The owner-drawn pictures on the recording back end: which of the bitmap
// library's pictures each control shows by the settings, and a screenshot
// of them for a person to look at.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/outputblock.h"
#include "gdi/display.h"
#include "pages/previews.h"
#include "pages_fixture.h"
#include "user/dlgbuild.h"
#include "win32/memory.h"
#include "win32/modules.h"
#include "win32/strings.h"

namespace {

class PreviewPictures : public PagesTest {
 public:
  void SetUp() override {
    PagesTest::SetUp();
    c_ = CreateUiContext(printer_, nullptr, FALSE);
    ASSERT_NE(c_, nullptr);
    const char* build = std::getenv("QV_BUILD_DIR");
    ASSERT_NE(build, nullptr);
    std::ifstream in(std::string(build) + "/modules/qvuibmp.DLL", std::ios::binary);
    WriteRootFile(u"C:\\drv\\qvuibmp.DLL", std::string(std::istreambuf_iterator<char>(in), {}));
    c_->hBitmapModule = LoadLibraryW(u"C:\\drv\\qvuibmp.DLL");
    ASSERT_NE(c_->hBitmapModule, nullptr);
    ASSERT_TRUE(LoadPreviewLayout(c_));
  }
  void TearDown() override {
    if (c_ != nullptr) {
      if (c_->hBitmapModule != nullptr) FreeLibrary(c_->hBitmapModule);
      FreeLockedGlobal(&c_->hPreviewLayout);
      ReleaseDeviceDescription(c_->pDesc);
      HeapDestroy(c_->hHeap);
    }
    PagesTest::TearDown();
  }
  // A window with the Basic page's pictures as owner-drawn buttons.
  HWND Panel() {
    QvDialogBuilder b(u"Pictures", 0, 0, 200, 100, WS_POPUP | WS_CAPTION | DS_SETFONT);
    const DWORD od = BS_OWNERDRAW | WS_DISABLED;
    b.Add(QvDialogBuilder::kButton, kIdLayoutPreview, 6, 6, 54, 50, od);
    b.Add(QvDialogBuilder::kButton, 1001, 62, 6, 32, 50, od);
    b.Add(QvDialogBuilder::kButton, kIdPrinterPicture, 100, 6, 72, 78, od);
    b.Add(QvDialogBuilder::kButton, 1034, 176, 6, 14, 14, od);
    b.Add(QvDialogBuilder::kButton, 1041, 176, 22, 14, 14, od);
    b.Add(QvDialogBuilder::kButton, 1030, 6, 88, 188, 2, od);
    HWND w = CreateDialogIndirectParamW(nullptr, b.Template(), nullptr, Proc, reinterpret_cast<LPARAM>(c_));
    EXPECT_NE(w, nullptr);
    ShowWindow(w, SW_SHOW);
    return w;
  }
  static INT_PTR CALLBACK Proc(HWND w, UINT msg, WPARAM, LPARAM lp) {
    if (msg == WM_INITDIALOG) {
      SetWindowLongPtrW(w, DWLP_USER, lp);
      return TRUE;
    }
    if (msg == WM_DRAWITEM) {
      auto* c = reinterpret_cast<UiContext*>(GetWindowLongPtrW(w, DWLP_USER));
      return DrawPreviewItem(w, reinterpret_cast<const DRAWITEMSTRUCT*>(lp), c, &c->DevMode.dm, &c->DevMode.priv);
    }
    return FALSE;
  }
  // The library's pictures that reached a control, in drawing order.
  static std::vector<std::u16string> Shown(HWND panel, int id) {
    HWND control = GetDlgItem(panel, id);
    QvClearDisplayList(control);
    InvalidateRect(control, nullptr, TRUE);
    std::vector<std::u16string> names;
    for (const QvDrawRecord& r : QvUiDisplayList(control)) {
      for (const QvBitmapOrigin& s : r.sources) names.push_back(s.name);
      if (!r.bitmap.name.empty()) names.push_back(r.bitmap.name);
    }
    return names;
  }
  PRIVDEVMODE& Priv() { return c_->DevMode.priv; }
  DEVMODEW& Dm() { return c_->DevMode.dm; }
  UiContext* c_ = nullptr;
};

TEST_F(PreviewPictures, EachPictureShowsTheSettings) {
  HWND panel = Panel();
  Dm().dmOrientation = 1;
  SetColorMonoSetting(255, &Priv());
  Priv().MultiPage = 4;
  Priv().JobBlock.PageOrder = 2;
  Priv().JobBlock.MultiLine = 2;
  EXPECT_EQ(Shown(panel, kIdLayoutPreview), (std::vector<std::u16string>{u"#290", u"#658", u"#681"}));
  Priv().MultiPage = 1;
  Priv().Scaling = 2;
  Priv().ScalingSize = 150;
  EXPECT_EQ(Shown(panel, kIdLayoutPreview), (std::vector<std::u16string>{u"#290", u"#330"}));

  Dm().dmCopies = 1;
  EXPECT_TRUE(Shown(panel, 1001).empty());
  Dm().dmCopies = 3;
  Dm().dmCollate = 1;
  EXPECT_EQ(Shown(panel, 1001), std::vector<std::u16string>{u"#380"});

  Priv().Accessories = 7;
  Priv().MDuplex = 0x300;
  Dm().dmDefaultSource = 2;
  EXPECT_EQ(Shown(panel, kIdPrinterPicture),
            (std::vector<std::u16string>{u"#500", u"#501", u"#502", u"#503", u"#505", u"#508"}));
  EXPECT_EQ(Shown(panel, 1034), std::vector<std::u16string>{u"#497"});
  EXPECT_EQ(Shown(panel, 1041), std::vector<std::u16string>{u"#498"});

  // Without the library nothing but the face colour.
  FreeLibrary(c_->hBitmapModule);
  c_->hBitmapModule = nullptr;
  EXPECT_TRUE(Shown(panel, kIdLayoutPreview).empty());
  EXPECT_TRUE(Shown(panel, kIdPrinterPicture).empty());
}

// Without a bitmap library the pages take qvui's own pictures, which have
// no layout records: the printer picture keeps the default areas.
TEST_F(PreviewPictures, QvuiHoldsItsOwnPictures) {
  const std::u16string path = u"C:\\drv\\qvui.so";
  std::filesystem::copy_file(std::string(std::getenv("QV_BUILD_DIR")) + "/modules/qvui.so", RealPath(path),
                             std::filesystem::copy_options::overwrite_existing);
  HMODULE qvui = LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_NE(qvui, nullptr);
  for (int id : {290, 658, 681, 330, 400, 380, 497, 498, 500, 508, 512, 699})
    EXPECT_NE(FindResourceW(qvui, MAKEINTRESOURCEW(id), RT_BITMAP), nullptr) << id;
  EXPECT_NE(FindResourceW(qvui, MAKEINTRESOURCEW(499), RT_GROUP_CURSOR), nullptr);
  for (int id = 100; id <= 105; ++id) EXPECT_EQ(FindResourceW(qvui, MAKEINTRESOURCEW(id), RT_RCDATA), nullptr) << id;
  FreeLibrary(c_->hBitmapModule);
  c_->hBitmapModule = qvui;
  ASSERT_TRUE(LoadPreviewLayout(c_));
  POINT area3[4];
  GetPrinterArea(c_, 3, area3);
  EXPECT_EQ(HitTestLayoutPreview(area3, POINT{0, 0}), 0);
  EXPECT_EQ(HitTestPrinterAreas(c_, POINT{30, 118}), 0);
  EXPECT_EQ(HitTestPrinterAreas(c_, POINT{30, 110}), 2);
  HWND panel = Panel();
  Priv().Accessories = 1;
  Dm().dmDefaultSource = 2;
  EXPECT_EQ(Shown(panel, kIdPrinterPicture), (std::vector<std::u16string>{u"#500", u"#501", u"#505"}));
}

// Pictures of the previews in several states, for a person to look at.
TEST_F(PreviewPictures, Screenshots) {
  const std::string folder = std::string(std::getenv("QV_BUILD_DIR")) + "/screenshots";
  std::filesystem::create_directories(folder);
  HWND panel = Panel();
  struct State {
    const char* name;
    int color;
    short orientation;
    LONG multiPage;
    BYTE order, border, booklet;
    WORD duplex;
    BYTE scaling;
    WORD size;
  };
  const State states[] = {{"default", 2, 1, 1, 0, 1, 0, 0x200, 0, 100}, {"2up_dashed", 2, 1, 2, 0, 2, 0, 0x200, 0, 100},
                          {"booklet", 2, 1, 2, 0, 1, 1, 0x300, 0, 100}, {"landscape_4up", 2, 2, 4, 1, 1, 0, 0, 0, 100},
                          {"mono_9up", 1, 1, 9, 0, 0, 0, 0, 0, 100},    {"free_150", 255, 1, 1, 0, 1, 0, 0, 2, 150}};
  Priv().Accessories = 5;
  Dm().dmCopies = 2;
  Dm().dmCollate = 0;
  Dm().dmDefaultSource = 1;
  for (const State& s : states) {
    SetColorMonoSetting(s.color, &Priv());
    Dm().dmOrientation = s.orientation;
    Priv().MultiPage = s.multiPage;
    Priv().JobBlock.PageOrder = s.order;
    Priv().JobBlock.MultiLine = s.border;
    Priv().Booklet = s.booklet;
    Priv().MDuplex = s.duplex;
    Priv().Scaling = s.scaling;
    Priv().ScalingSize = s.size;
    InvalidateRect(panel, nullptr, TRUE);
    EXPECT_TRUE(QvUiScreenshot(panel, folder + "/previews_" + s.name + ".png"));
  }
}

}  // namespace
