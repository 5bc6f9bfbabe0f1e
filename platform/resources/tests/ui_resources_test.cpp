// The user-interface resources of a module compiled by qvrc: a dialog
// template in pixels by its font's base units, a menu, the drawer's bitmaps
// and cursor, RCDATA words; and cut resources refused by every loader.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "resource_image.h"
#include "user/ui_test.h"
#include "user/winuser.h"
#include "win32/modules.h"

namespace {

namespace fs = std::filesystem;

// Checks that resources compiled by qvrc are understood by the platform's own loaders. The fixture
// installs the test module and opens it as data, and the tests build a dialog, a menu, bitmaps and
// a cursor from that handle and compare sizes, styles, pixels and words with what the sources ask
// for. The last test takes the module apart, writes a new one from copies cut short and expects
// each copy to be refused. Quiet is the procedure of the dialogs made here: it accepts
// WM_INITDIALOG and leaves other messages to the default handling.
INT_PTR CALLBACK Quiet(HWND, UINT msg, WPARAM, LPARAM) { return msg == WM_INITDIALOG; }

class UiResources : public QvUiTest {
 protected:
  void SetUp() override {
    QvUiTest::SetUp();
    fs::path target = RealPath(u"C:\\Drv\\testui.dll");
    fs::create_directories(target.parent_path());
    fs::copy_file(QV_TESTUI, target, fs::copy_options::overwrite_existing);
    module_ = LoadLibraryExW(u"C:\\Drv\\testui.dll", nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(module_, nullptr);
  }
  // Reads one pixel through a memory DC of its own. The old object is selected back before the DC
  // goes, because a bitmap still selected into a DC cannot be deleted by the caller.
  static COLORREF Pixel(HBITMAP b, int x, int y) {
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(dc, b);
    COLORREF c = GetPixel(dc, x, y);
    SelectObject(dc, old);
    DeleteDC(dc);
    return c;
  }
  HMODULE module_ = nullptr;
};

// GetWindowRect answers in screen coordinates. MapWindowPoints takes the RECT as two points and
// moves both corners into the dialog's client area, null standing for the screen.
RECT ChildRect(HWND dlg, int id) {
  RECT r{};
  GetWindowRect(GetDlgItem(dlg, id), &r);
  MapWindowPoints(nullptr, dlg, reinterpret_cast<POINT*>(&r), 2);
  return r;
}

TEST_F(UiResources, ADialogOfEveryKindInPixelsByTheBaseUnits) {
  HWND dlg = CreateDialogParamW(module_, MAKEINTRESOURCEW(200), nullptr, Quiet, 0);
  ASSERT_NE(dlg, nullptr);
  WCHAR text[64];
  GetWindowTextW(dlg, text, 64);
  EXPECT_EQ(std::u16string(text), u"Every Kind");
  // "MS Shell Dlg" 8 pt: base units 6 x 13, so x * 6 / 4 and y * 13 / 8.
  RECT client;
  GetClientRect(dlg, &client);
  // 300 x 195 pixels are 200 x 120 dialog units: 200 * 6 / 4 = 300 and 120 * 13 / 8 = 195.
  EXPECT_EQ(client.right, 300);
  EXPECT_EQ(client.bottom, 195);
  struct Case {
    int id;
    const char16_t* cls;
    DWORD style;  // the bits the kind and the line give
    // Relative to the dialog's client area. A right or bottom of 0 means that this edge is not
    // compared, as for the bottom of the combo box and the size of the bitmap static.
    RECT pixels;
    // Null: the text is not compared.
    const char16_t* text;
  };
  // Uneven results are rounded: a left edge of 11 comes from 7 units, since 7 * 6 / 4 = 10.5.
  const Case cases[] = {
      {300, u"Edit", ES_AUTOHSCROLL | WS_TABSTOP, {105, 8, 195, 28}, u""},
      {301, u"Button", BS_AUTOCHECKBOX | WS_TABSTOP, {11, 36, 101, 52}, u"&Check"},
      {302, u"Button", BS_AUTORADIOBUTTON | WS_GROUP, {21, 78, 111, 94}, u"&One"},
      {304, u"ComboBox", CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP, {165, 36, 285, 0}, nullptr},
      {305, u"ListBox", LBS_NOTIFY | WS_VSCROLL | WS_TABSTOP, {165, 65, 285, 114}, nullptr},
      {306, u"Static", SS_BITMAP, {165, 120, 0, 0}, nullptr},
      {307, u"ScrollBar", SBS_HORZ, {11, 130, 146, 146}, nullptr},
      {IDOK, u"Button", BS_DEFPUSHBUTTON | WS_TABSTOP, {120, 163, 195, 186}, u"OK"},
  };
  for (const Case& c : cases) {
    HWND h = GetDlgItem(dlg, c.id);
    ASSERT_NE(h, nullptr) << c.id;
    WCHAR cls[32];
    GetClassNameW(h, cls, 32);
    EXPECT_EQ(std::u16string(cls), c.cls) << c.id;
    EXPECT_EQ(GetWindowLongW(h, GWL_STYLE) & c.style, c.style) << c.id;
    // Neither a kind nor the table above names this flag: the compiler adds WS_CHILD and
    // WS_VISIBLE to each control.
    EXPECT_TRUE(GetWindowLongW(h, GWL_STYLE) & WS_VISIBLE) << c.id;
    RECT r = ChildRect(dlg, c.id);
    EXPECT_EQ(r.left, c.pixels.left) << c.id;
    EXPECT_EQ(r.top, c.pixels.top) << c.id;
    if (c.pixels.right) {
      EXPECT_EQ(r.right, c.pixels.right) << c.id;
    }
    if (c.pixels.bottom) {
      EXPECT_EQ(r.bottom, c.pixels.bottom) << c.id;
    }
    if (c.text) {
      GetWindowTextW(h, text, 64);
      EXPECT_EQ(std::u16string(text), c.text) << c.id;
    }
  }
  // "NOT WS_TABSTOP" takes the kind's flag away; a control the template
  // lacks is absent.
  EXPECT_FALSE(GetWindowLongW(GetDlgItem(dlg, IDCANCEL), GWL_STYLE) & WS_TABSTOP);
  EXPECT_EQ(GetDlgItem(dlg, 308), nullptr);
  // The static's "#101" is the bitmap of the module.
  EXPECT_NE(SendDlgItemMessageW(dlg, 306, STM_GETIMAGE, IMAGE_BITMAP, 0), 0);
  DestroyWindow(dlg);
}

TEST_F(UiResources, MenuBitmapsCursorAndWords) {
  HMENU menu = LoadMenuW(module_, u"MYPOPUP");
  ASSERT_NE(menu, nullptr);
  HMENU popup = GetSubMenu(menu, 0);
  ASSERT_NE(popup, nullptr);
  WCHAR text[32];
  EXPECT_GT(GetMenuStringW(popup, 20014, text, 32, MF_BYCOMMAND), 0);
  EXPECT_EQ(std::u16string(text), u"&Help");
  EXPECT_EQ(GetMenuItemCount(popup), 3);
  EXPECT_TRUE(GetMenuState(popup, 1, MF_BYPOSITION) & MF_SEPARATOR);
  HMENU more = GetSubMenu(popup, 2);
  ASSERT_NE(more, nullptr);
  EXPECT_TRUE(GetMenuState(more, 20015, MF_BYCOMMAND) & MF_GRAYED);
  // Destroys the submenus with it, so `popup` and `more` need no call of their own.
  DestroyMenu(menu);

  // The drawer's pixels, through their colour tables.
  struct Probe {
    int id, width, height;
    POINT at[2];
    COLORREF colour[2];
  };
  // Sizes and colours follow the drawer's test pictures. The 10 x 4 ones change colour at x = 5,
  // so (4, 1) and (5, 1) lie on either side of the border. In the 9 pixels wide one-bit picture, x
  // = 8 is the first pixel of a row's second byte.
  const Probe probes[] = {
      {101, 16, 12, {{0, 0}, {5, 4}}, {RGB(255, 0, 255), RGB(0, 0, 255)}},
      {102, 10, 4, {{0, 0}, {9, 3}}, {RGB(255, 0, 0), RGB(128, 128, 128)}},
      {103, 10, 4, {{4, 1}, {5, 1}}, {RGB(255, 0, 0), RGB(128, 128, 128)}},
      {104, 9, 2, {{0, 1}, {8, 0}}, {RGB(255, 255, 255), RGB(0, 192, 0)}},
  };
  for (const Probe& p : probes) {
    HBITMAP b = LoadBitmapW(module_, MAKEINTRESOURCEW(p.id));
    ASSERT_NE(b, nullptr) << p.id;
    BITMAP info{};
    GetObjectW(b, sizeof info, &info);
    EXPECT_EQ(info.bmWidth, p.width) << p.id;
    EXPECT_EQ(info.bmHeight, p.height) << p.id;
    for (int k = 0; k < 2; ++k) EXPECT_EQ(Pixel(b, p.at[k].x, p.at[k].y), p.colour[k]) << p.id << " " << k;
    DeleteObject(b);
  }

  HCURSOR cursor = LoadCursorW(module_, MAKEINTRESOURCEW(499));
  ASSERT_NE(cursor, nullptr);
  ICONINFO ii{};
  ASSERT_TRUE(GetIconInfo(cursor, &ii));
  EXPECT_FALSE(ii.fIcon);
  EXPECT_EQ(ii.xHotspot, 3u);
  EXPECT_EQ(ii.yHotspot, 2u);
  // GetIconInfo hands out bitmaps that belong to the caller, so they are deleted here, apart from
  // the cursor.
  if (ii.hbmMask) DeleteObject(ii.hbmMask);
  if (ii.hbmColor) DeleteObject(ii.hbmColor);

  HRSRC r = FindResourceW(module_, MAKEINTRESOURCEW(100), RT_RCDATA);
  ASSERT_NE(r, nullptr);
  ASSERT_EQ(SizeofResource(module_, r), 8u);
  const auto* words = static_cast<const uint16_t*>(LockResource(LoadResource(module_, r)));
  EXPECT_EQ(std::vector<uint16_t>(words, words + 4), (std::vector<uint16_t>{11, 82, 0x3D, 0xFFFF}));
  WCHAR help[16];
  EXPECT_EQ(LoadStringW(module_, 20013, help, 16), 5);
}

// Every resource of the module cut at every length: each loader refuses it
// (and reads nothing past its end: the sanitizers watch).
TEST_F(UiResources, CutResourcesAreRefused) {
  std::ifstream in(QV_TESTUI, std::ios::binary);
  std::string image((std::istreambuf_iterator<char>(in)), {});
  std::vector<qvres::Entry> entries;
  std::string error;
  ASSERT_TRUE(qvres::Parse(image, &entries, &error)) << error;
  struct Whole {
    uint32_t type;
    uint32_t name;
    std::string data;
  };
  // Copies of the dialogs (5), menus (4), bitmaps (2), cursor groups (12) and cursor images (1).
  // The entries give just a pointer and a size; the other types are not cut.
  std::vector<Whole> wholes;
  for (const auto& e : entries)
    if (e.type.id == 5 || e.type.id == 4 || e.type.id == 2 || e.type.id == 12 || e.type.id == 1)
      wholes.push_back({e.type.id, e.name.id, std::string(reinterpret_cast<const char*>(e.data), e.size)});
  std::vector<qvres::Resource> cut;
  // The name of the next cut copy. Each copy gets a new one, so that no two resources of the new
  // module share type and name.
  uint32_t next = 1;
  std::vector<std::pair<uint32_t, uint32_t>> names;  // type, name of each cut copy
  auto add = [&](uint32_t type, uint32_t name, const std::string& data) {
    qvres::Resource r;
    r.type.id = type;
    r.name.id = name;
    r.data = data;
    cut.push_back(r);
  };
  // Points into `wholes`, which must not grow from here on.
  const Whole* group = nullptr;
  for (const Whole& w : wholes)
    if (w.type == 12) group = &w;
  ASSERT_NE(group, nullptr);
  for (const Whole& w : wholes) {
    // Stops one short of the full size, so a resource of 8 bytes gives eight copies, of 0 to 7
    // bytes.
    for (size_t n = 0; n < w.data.size(); ++n) {
      if (w.type == 1) {
        // A cut image under a whole group that names it.
        std::string dir = group->data;
        const uint16_t image = static_cast<uint16_t>(0x100 + next);
        // The last word of a group is the id of its last image. For next = 1 it becomes 0x101, the
        // name of the cut image added below, while the size recorded in the group stays that of
        // the whole image.
        dir.replace(dir.size() - 2, 2, reinterpret_cast<const char*>(&image), 2);
        add(1, image, w.data.substr(0, n));
        add(12, next, dir);
        // Records the group, not the image, because LoadCursorW looks for a group by name.
        names.emplace_back(12, next++);
        continue;
      }
      add(w.type, next, w.data.substr(0, n));
      names.emplace_back(w.type, next++);
    }
  }
  WriteRootFile(u"C:\\Drv\\cut.dll", qvres::Write(cut));
  HMODULE m = LoadLibraryExW(u"C:\\Drv\\cut.dll", nullptr, LOAD_LIBRARY_AS_DATAFILE);
  // Only the resources' contents are cut; the module around them is well formed and has to load.
  ASSERT_NE(m, nullptr);
  size_t refused = 0;
  for (auto [type, name] : names) {
    LPCWSTR id = MAKEINTRESOURCEW(name);
    bool loaded = false;
    switch (type) {
      case 5: {
        HWND dlg = CreateDialogParamW(m, id, nullptr, Quiet, 0);
        loaded = dlg != nullptr;
        if (dlg) DestroyWindow(dlg);
        // DialogBoxParamW reports a dialog it could not create as -1, so the modal path is checked
        // as well.
        EXPECT_EQ(DialogBoxParamW(m, id, nullptr, Quiet, 0), -1) << name;
        break;
      }
      case 4: {
        HMENU menu = LoadMenuW(m, id);
        loaded = menu != nullptr;
        if (menu) DestroyMenu(menu);
        break;
      }
      case 2: {
        HBITMAP b = LoadBitmapW(m, id);
        loaded = b != nullptr;
        if (b) DeleteObject(b);
        break;
      }
      case 12: loaded = LoadCursorW(m, id) != nullptr; break;
    }
    EXPECT_FALSE(loaded) << "type " << type << ", cut copy " << name;
    refused += !loaded;
  }
  EXPECT_EQ(refused, names.size());
  // Keeps the test from passing on a module that gave few or no copies.
  EXPECT_GT(names.size(), 500u);
  FreeLibrary(m);
}

}  // namespace
