// The owner-drawn pictures on the recording back end: which of the bitmap
// library's pictures each control shows by the settings, and a screenshot
// of them for a person to look at.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/outputblock.h"
#include "gdi/display.h"
#include "pages/controls.h"
#include "pages/previews.h"
#include "pages_fixture.h"
#include "user/dlgbuild.h"
#include "win32/memory.h"
#include "win32/modules.h"
#include "win32/strings.h"

namespace {

// Draws the owner-drawn pictures and reads back what reached the controls. SetUp makes a UiContext
// and loads the bitmap library with its layout block; Panel builds a window whose Proc hands
// WM_DRAWITEM to DrawPreviewItem with the settings held in c_. A test changes those settings
// through Priv and Dm, then Shown or a similar helper repaints one control and lists what was
// recorded. The window holds a pointer to c_, so a changed setting needs a repaint but no new
// window.
class PreviewPictures : public PagesTest {
 public:
  void SetUp() override {
    PagesTest::SetUp();
    c_ = CreateUiContext(printer_, nullptr, FALSE);
    // A failed ASSERT skips the test body but not TearDown, which is why TearDown checks c_ and
    // the module for null.
    ASSERT_NE(c_, nullptr);
    const char* build = std::getenv("QV_BUILD_DIR");
    ASSERT_NE(build, nullptr);
    std::ifstream in(std::string(build) + "/modules/qvuibmp.DLL", std::ios::binary);
    // The built library lies in the host's build folder. It is copied to the test's own C: drive,
    // because LoadLibraryW is given a Windows path.
    WriteRootFile(u"C:\\drv\\qvuibmp.DLL", std::string(std::istreambuf_iterator<char>(in), {}));
    c_->hBitmapModule = LoadLibraryW(u"C:\\drv\\qvuibmp.DLL");
    ASSERT_NE(c_->hBitmapModule, nullptr);
    // Has to follow the load of the library, since the layout records are read from hBitmapModule;
    // without it the block would hold the default areas.
    ASSERT_TRUE(LoadPreviewLayout(c_));
  }
  // Releases what the fields of c_ refer to first and the context's heap after that. The base
  // class comes last, because it takes down the user interface and the resource library.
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
    QvDialogBuilder b(u"Pictures", 0, 0, 380, 104, WS_POPUP | WS_CAPTION | DS_SETFONT);
    const DWORD od = BS_OWNERDRAW | WS_DISABLED;
    b.Add(QvDialogBuilder::kButton, kIdLayoutPreview, 6, 6, 54, 50, od);
    b.Add(QvDialogBuilder::kButton, 1001, 62, 6, 32, 50, od);
    b.Add(QvDialogBuilder::kButton, kIdPrinterPicture, 100, 6, 72, 78, od);
    b.Add(QvDialogBuilder::kButton, 1034, 176, 6, 14, 14, od);
    b.Add(QvDialogBuilder::kButton, 1041, 176, 22, 14, 14, od);
    b.Add(QvDialogBuilder::kButton, 1030, 6, 88, 188, 2, od);
    b.Add(QvDialogBuilder::kButton, 1033, 6, 60, 70, 18, od);
    b.Add(QvDialogBuilder::kButton, kIdDuplexPreview, 200, 6, 87, 86, od);
    b.Add(QvDialogBuilder::kButton, kIdColorPreview, 290, 6, 83, 82, od);
    b.Add(QvDialogBuilder::kButton, kIdColorPreviewOption, 290, 90, 60, 10, BS_AUTOCHECKBOX, u"Option");
    b.Add(QvDialogBuilder::kButton, 3000, 6, 92, 60, 6, od);
    b.Add(QvDialogBuilder::kButton, 2001, 176, 40, 22, 22, BS_OWNERDRAW);
    b.Add(QvDialogBuilder::kButton, 2090, 255, 6, 30, 50, od);
    b.Add(QvDialogBuilder::kButton, 4007, 176, 102, 60, 10, od, u"KR-7300ZE");
    b.Add(QvDialogBuilder::kButton, 4008, 240, 102, 60, 16, od);
    // 4013 is disabled and 4015 enabled, so one window shows a Support icon in both states.
    b.Add(QvDialogBuilder::kButton, 4013, 176, 64, 36, 36, BS_OWNERDRAW | WS_DISABLED);
    b.Add(QvDialogBuilder::kButton, 4015, 214, 64, 36, 36, BS_OWNERDRAW);
    // CBS_HASSTRINGS makes the combo box keep the text itself, which leaves the item data free for
    // the mode number. Without it CB_ADDSTRING would store the pointer as the item data.
    const DWORD combo = CBS_DROPDOWNLIST | CBS_OWNERDRAWFIXED | CBS_HASSTRINGS | WS_VSCROLL;
    b.Add(QvDialogBuilder::kComboBox, 1022, 80, 60, 90, 80, combo);
    b.Add(QvDialogBuilder::kComboBox, 1011, 80, 74, 90, 80, combo);
    HWND w = CreateDialogIndirectParamW(nullptr, b.Template(), nullptr, Proc, reinterpret_cast<LPARAM>(c_));
    EXPECT_NE(w, nullptr);
    const std::pair<const char16_t*, int> modes[] = {{u"Color", 2}, {u"Grayscale", 1}, {u"Vivid", 3}, {u"Auto", 255}};
    for (auto [text, data] : modes) {
      // The index the combo box returns, not a loop count, ties the mode number to its text.
      const LRESULT i = SendDlgItemMessageW(w, 1022, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text));
      SendDlgItemMessageW(w, 1022, CB_SETITEMDATA, WPARAM(i), data);
    }
    for (const char16_t* t : {u"Solid", u"Dashed", u"None"})
      SendDlgItemMessageW(w, 1011, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(t));
    // Item 2 is Vivid and, in the next list, item 1 is Dashed. ComboItems relies on both
    // selections when it looks for icon #222, the text and the dashes.
    SendDlgItemMessageW(w, 1022, CB_SETCURSEL, 2, 0);
    SendDlgItemMessageW(w, 1011, CB_SETCURSEL, 1, 0);
    ShowWindow(w, SW_SHOW);
    return w;
  }
  // Stores the context that arrives with WM_INITDIALOG in DWLP_USER and fetches it again for
  // WM_DRAWITEM. The settings are passed by address at draw time, so the picture follows their
  // present values. The Basic page's test uses this procedure for its page too.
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
    // Drops what earlier paints recorded, so the names returned belong to the repaint asked for
    // next and not to older settings.
    QvClearDisplayList(control);
    InvalidateRect(control, nullptr, TRUE);
    std::vector<std::u16string> names;
    for (const QvDrawRecord& r : QvUiDisplayList(control)) {
      // A record can name pictures in two places: the sources a bitmap was composed from, taken
      // first, and the bitmap itself. Records with neither, such as plain fills, add nothing, so
      // an empty result means that no picture was drawn, not that nothing was painted.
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
  // The order is that of the layers: the sheet #290, the pages #658 for 4 in 1 in order 2, then
  // the dashed border #681.
  EXPECT_EQ(Shown(panel, kIdLayoutPreview), (std::vector<std::u16string>{u"#290", u"#658", u"#681"}));
  Priv().MultiPage = 1;
  Priv().Scaling = 2;
  Priv().ScalingSize = 150;
  // With one page on the sheet the border layer drops out, and free scaling at 150 % chooses #330
  // as the overlay.
  EXPECT_EQ(Shown(panel, kIdLayoutPreview), (std::vector<std::u16string>{u"#290", u"#330"}));

  Dm().dmCopies = 1;
  // A single copy shows no picture; three collated copies show #380.
  EXPECT_TRUE(Shown(panel, 1001).empty());
  Dm().dmCopies = 3;
  Dm().dmCollate = 1;
  EXPECT_EQ(Shown(panel, 1001), std::vector<std::u16string>{u"#380"});

  // 7 sets the accessory bits 1, 2 and 4, which add #501, #502 and #503 to the base #500. Source 2
  // then marks the lower tray with #505, and duplex adds #508.
  Priv().Accessories = 7;
  Priv().MDuplex = 0x300;
  Dm().dmDefaultSource = 2;
  EXPECT_EQ(Shown(panel, kIdPrinterPicture),
            (std::vector<std::u16string>{u"#500", u"#501", u"#502", u"#503", u"#505", u"#508"}));
  EXPECT_EQ(Shown(panel, 1034), std::vector<std::u16string>{u"#497"});
  EXPECT_EQ(Shown(panel, 1041), std::vector<std::u16string>{u"#498"});

  Priv().MDuplex = 0x100;
  EXPECT_EQ(Shown(panel, kIdDuplexPreview), std::vector<std::u16string>{u"#341"});
  EXPECT_EQ(Shown(panel, 1033), std::vector<std::u16string>{u"#418"});
  SetColorMonoSetting(2, &Priv());
  Priv().ColorMode = 6;
  EXPECT_EQ(Shown(panel, kIdColorPreview), std::vector<std::u16string>{u"#360"});
  QvUiClick(GetDlgItem(panel, kIdColorPreviewOption));
  EXPECT_EQ(Shown(panel, kIdColorPreview), std::vector<std::u16string>{u"#361"});
  // The option is still checked from the click above, so mono gives #371 and not the #370 of an
  // unchecked option.
  SetColorMonoSetting(1, &Priv());
  EXPECT_EQ(Shown(panel, kIdColorPreview), std::vector<std::u16string>{u"#371"});
  // The tab icon by the tab's kind; the Support icons, a disabled one greyed.
  c_->TabKinds[1] = 3;
  EXPECT_EQ(Shown(panel, 2001), std::vector<std::u16string>{u"#203"});
  EXPECT_EQ(Shown(panel, 4013), std::vector<std::u16string>{u"#210"});
  EXPECT_EQ(Shown(panel, 4015), std::vector<std::u16string>{u"#213"});
  // The scaling preview: the mirrored document; free 150 % keeps a paper of
  // two thirds of the area in the mirrored corner, framed in black.
  Dm().dmOrientation = 1;
  Priv().bImageProcess = 1;
  Priv().Scaling = 2;
  Priv().ScalingSize = 150;
  EXPECT_EQ(Shown(panel, 2090), (std::vector<std::u16string>{u"#392", u"#392"}));  // the menu-coloured copy, then the paper
  HWND scaling = GetDlgItem(panel, 2090);
  RECT client;
  GetClientRect(scaling, &client);
  // For a client 47 pixels wide the area is 47 - 2 = 45, the paper 45 * 100 / 150 = 30, and its
  // left edge lies at 45 - 30 = 15, because the mirrored paper rests against the right side. That
  // edge must be black, while x 2 lies outside the paper and must be blue.
  const int areaWidth = client.right - 2, paperWidth = areaWidth * 100 / 150;
  EXPECT_EQ(QvUiPixel(scaling, areaWidth - paperWidth, 10), RGB(0, 0, 0));
  EXPECT_EQ(QvUiPixel(scaling, 2, 10), RGB(0, 0, 255));
  // The panel frame: the outer top edge in the dark shadow colour.
  EXPECT_EQ(QvUiPixel(GetDlgItem(panel, 3000), 3, 0), GetSysColor(COLOR_3DDKSHADOW));

  // Without the library nothing but the face colour.
  FreeLibrary(c_->hBitmapModule);
  // Cleared so that drawing finds no library and TearDown does not free the module a second time.
  c_->hBitmapModule = nullptr;
  EXPECT_TRUE(Shown(panel, kIdLayoutPreview).empty());
  EXPECT_TRUE(Shown(panel, kIdPrinterPicture).empty());
}

// The combo items: the colour mode's icon with its key and its text, the
// border line's dashes.
TEST_F(PreviewPictures, ComboItems) {
  HWND panel = Panel();
  HWND mode = GetDlgItem(panel, 1022);
  QvClearDisplayList(mode);
  InvalidateRect(mode, nullptr, TRUE);
  // One repaint has to set both flags. The icon counts if it is blitted with magenta as its
  // transparent key, and the text if it starts at 18 pixels or further right, which leaves room
  // for the icon.
  bool icon = false, text = false;
  for (const QvDrawRecord& r : QvUiDisplayList(mode)) {
    if (r.call == "TransparentBlt" && r.bitmap.name == u"#222") icon = r.key == RGB(255, 0, 255);
    if (r.text == u"Vivid") text = r.rect.left >= 18;
  }
  EXPECT_TRUE(icon);
  EXPECT_TRUE(text);
  HWND border = GetDlgItem(panel, 1011);
  QvClearDisplayList(border);
  InvalidateRect(border, nullptr, TRUE);
  // A dash is a fill one pixel high and at most four wide, which keeps the background fills out of
  // the count. More than five of them show a line made of pieces rather than a solid one.
  int dashes = 0;
  for (const QvDrawRecord& r : QvUiDisplayList(border))
    if (r.call == "FillRect" && r.rect.bottom - r.rect.top == 1 && r.rect.right - r.rect.left <= 4) ++dashes;
  EXPECT_GT(dashes, 5);
}

// The Basic page's template with its printer picture placed by the library's
// size between the layout preview and the separators.
TEST_F(PreviewPictures, PrinterPicturePlacedOnTheBasicPage) {
  // Serves through its address alone, as a module handle that is not null and stays valid. Both
  // classes are registered before the page is created, because a dialog whose template names an
  // unregistered class cannot be created.
  static char anchor;
  RegisterMicroScrollClass(reinterpret_cast<HMODULE>(&anchor));
  RegisterFrameClass(reinterpret_cast<HMODULE>(&anchor));
  // Panel is needed here as the parent window; the page gets c_ through the same Proc.
  HWND page = CreateDialogParamW(g_hResourceModule, MAKEINTRESOURCEW(101), Panel(), Proc, reinterpret_cast<LPARAM>(c_));
  ASSERT_NE(page, nullptr);
  PlaceBasicPrinterPicture(page, c_);
  // Takes the rectangles in screen coordinates, so those of the controls and of the page itself
  // can be subtracted from one another.
  auto screen = [&](int id) {
    RECT r{};
    GetWindowRect(GetDlgItem(page, id), &r);
    return r;
  };
  const RECT picture = screen(kIdPrinterPicture), layout = screen(kIdLayoutPreview), side = screen(1031),
             bottom = screen(1032), paper = screen(1007);
  RECT whole{};
  GetWindowRect(page, &whole);
  EXPECT_EQ(picture.right - picture.left, 106);
  EXPECT_EQ(picture.bottom - picture.top, 123);
  // The gaps on both sides of the picture may differ by one pixel, since an odd rest cannot be
  // halved: 15 spare pixels become 7 and 8. The same holds for the gaps above and below.
  EXPECT_LE(std::abs((picture.left - whole.left) - (side.left - picture.right)), 1);
  EXPECT_LE(std::abs((picture.top - layout.bottom) - (bottom.top - picture.bottom)), 1);
  // Index 0 asks for the height of the list's items; -1 would ask for the selection field. If
  // control 1007 is 21 pixels high, 15 is expected.
  EXPECT_EQ(SendDlgItemMessageW(page, 1011, CB_GETITEMHEIGHT, 0, 0), (paper.bottom - paper.top) - 6);
  EXPECT_EQ(SendDlgItemMessageW(page, 1016, EM_GETLIMITTEXT, 0, 0), 3);
  DestroyWindow(page);
}

// The Support page's texts: the model name in bold, a disabled button's
// caption engraved.
TEST_F(PreviewPictures, SupportTexts) {
  HWND panel = Panel();
  // 4008 is created without a text and draws the caption of 4013, so the text is set there.
  SetWindowTextW(GetDlgItem(panel, 4013), u"Web Update");
  // Works like Shown but keeps the text calls. The records are copied out, so a later repaint
  // cannot change a result already taken.
  auto texts = [&](int id) {
    HWND control = GetDlgItem(panel, id);
    QvClearDisplayList(control);
    InvalidateRect(control, nullptr, TRUE);
    std::vector<QvDrawRecord> out;
    for (const QvDrawRecord& r : QvUiDisplayList(control))
      if (r.call == "DrawTextW") out.push_back(r);
    return out;
  };
  const std::vector<QvDrawRecord> name = texts(4007);
  ASSERT_EQ(name.size(), 1u);
  EXPECT_EQ(name[0].text, u"KR-7300ZE");
  // 700 is FW_BOLD.
  EXPECT_EQ(name[0].weight, 700);
  EXPECT_EQ(name[0].face, u"MS Sans Serif");
  const std::vector<QvDrawRecord> caption = texts(4008);
  // An engraved caption is the same text drawn twice, first in white and then in the grey text
  // colour. The order matters, as the grey text has to end on top. 4008 is engraved because Panel
  // creates it disabled.
  ASSERT_EQ(caption.size(), 2u);
  EXPECT_EQ(caption[0].text, u"Web Update");
  EXPECT_EQ(caption[0].color, RGB(255, 255, 255));
  EXPECT_EQ(caption[1].color, GetSysColor(COLOR_GRAYTEXT));
}

// Below 16 bits per pixel the logo comes from its RT_BITMAP data with its
// palette; a palette picture that does not fit its resource draws nothing.
TEST_F(PreviewPictures, PaletteLogo) {
  // Set before the panel exists, so everything in this test is drawn for a screen of 8 bits per
  // pixel.
  QvSetSetting("QV_SCREEN_BPP", "8");
  HWND panel = Panel();
  HWND logo = GetDlgItem(panel, 1033);
  auto blits = [&] {
    QvClearDisplayList(logo);
    InvalidateRect(logo, nullptr, TRUE);
    int n = 0;
    for (const QvDrawRecord& r : QvUiDisplayList(logo))
      if (r.call == "TransparentBlt" && r.bitmap.name != u"#418") ++n;  // not the 24-bit picture
    return n;
  };
  EXPECT_EQ(blits(), 1);
  // Looks at the pixels as well, since a recorded blit alone would not show that the logo left
  // anything but the face colour.
  EXPECT_NE(QvUiPixel(logo, 10, 10), GetSysColor(COLOR_BTNFACE));
  // The layout test library's 417 claims 300 colours in 8 bits.
  FreeLibrary(c_->hBitmapModule);
  // Eight bits can number at most 2^8 = 256 colours, so a claim of 300 is out of range and no blit
  // may follow.
  const char* build = std::getenv("QV_BUILD_DIR");
  std::ifstream in(std::string(build) + "/modules/qvpreviewtest.DLL", std::ios::binary);
  WriteRootFile(u"C:\\drv\\qvpreviewtest.DLL", std::string(std::istreambuf_iterator<char>(in), {}));
  // Put into the context in place of the freed library; the drawing uses it from here on, and
  // TearDown frees it.
  c_->hBitmapModule = LoadLibraryW(u"C:\\drv\\qvpreviewtest.DLL");
  ASSERT_NE(c_->hBitmapModule, nullptr);
  EXPECT_EQ(blits(), 0);
  QvSetSetting("QV_SCREEN_BPP", nullptr);
}

// Without a bitmap library the pages take qvui's own pictures, which have
// no layout records: the printer picture keeps the default areas.
TEST_F(PreviewPictures, QvuiHoldsItsOwnPictures) {
  const std::u16string path = u"C:\\drv\\qvui.so";
  // Copied below the test's root under its Windows path, which RealPath turns into the host's.
  std::filesystem::copy_file(std::string(std::getenv("QV_BUILD_DIR")) + "/modules/qvui.so", RealPath(path),
                             std::filesystem::copy_options::overwrite_existing);
  // Loaded as a data file, which is enough to find resources and runs none of the module's code.
  HMODULE qvui = LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_NE(qvui, nullptr);
  for (int id : {290, 658, 681, 330, 400, 380, 497, 498, 500, 508, 512, 699})
    EXPECT_NE(FindResourceW(qvui, MAKEINTRESOURCEW(id), RT_BITMAP), nullptr) << id;
  EXPECT_NE(FindResourceW(qvui, MAKEINTRESOURCEW(499), RT_GROUP_CURSOR), nullptr);
  for (int id = 100; id <= 105; ++id) EXPECT_EQ(FindResourceW(qvui, MAKEINTRESOURCEW(id), RT_RCDATA), nullptr) << id;
  FreeLibrary(c_->hBitmapModule);
  // The context takes the module over, so TearDown frees it. The layout is then loaded again to
  // replace the block SetUp made from the bitmap library.
  c_->hBitmapModule = qvui;
  ASSERT_TRUE(LoadPreviewLayout(c_));
  POINT area3[4];
  GetPrinterArea(c_, 3, area3);
  // Area 3 has no default, so its points enclose nothing and even (0, 0) has to miss.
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
  // The booklet row sets duplex as well, because a booklet without duplex is shown as an ordinary
  // 2 in 1. In free_150 the scaling 2 makes the size of 150 count.
  const State states[] = {{"default", 2, 1, 1, 0, 1, 0, 0x200, 0, 100}, {"2up_dashed", 2, 1, 2, 0, 2, 0, 0x200, 0, 100},
                          {"booklet", 2, 1, 2, 0, 1, 1, 0x300, 0, 100}, {"landscape_4up", 2, 2, 4, 1, 1, 0, 0, 0, 100},
                          {"mono_9up", 1, 1, 9, 0, 0, 0, 0, 0, 100},    {"free_150", 255, 1, 1, 0, 1, 0, 0, 2, 150}};
  // These stay the same for all the states: two accessories, two uncollated copies and the upper
  // tray as source.
  Priv().Accessories = 5;
  Dm().dmCopies = 2;
  Dm().dmCollate = 0;
  Dm().dmDefaultSource = 1;
  for (const State& s : states) {
    // Writes all the fields of the row, so nothing is carried over from the state before.
    SetColorMonoSetting(s.color, &Priv());
    Dm().dmOrientation = s.orientation;
    Priv().MultiPage = s.multiPage;
    Priv().JobBlock.PageOrder = s.order;
    Priv().JobBlock.MultiLine = s.border;
    Priv().Booklet = s.booklet;
    Priv().MDuplex = s.duplex;
    Priv().Scaling = s.scaling;
    Priv().ScalingSize = s.size;
    // Changing c_ tells the window nothing, so it has to be invalidated before the screenshot.
    InvalidateRect(panel, nullptr, TRUE);
    EXPECT_TRUE(QvUiScreenshot(panel, folder + "/previews_" + s.name + ".png"));
  }
}

}  // namespace
