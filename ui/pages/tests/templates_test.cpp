// The pages' templates as the sheet shows them: each page's size and the
// layout rules the pages' code relies on (in pixels), the pictures that stay
// disabled, and the same templates in qvui's fallback resources.
#include <filesystem>
#include <functional>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "compstui/compstui.h"
#include "core/settings_ini.h"
#include "pages/controls.h"
#include "pages/sheet.h"
#include "pages_fixture.h"
#include "spooler/winddiui.h"
#include "win32/modules.h"
#include "win32/profile.h"

namespace {

// A control's rectangle in its page's client coordinates.
RECT Place(HWND page, int id) {
  RECT r{};
  HWND c = GetDlgItem(page, id);
  EXPECT_NE(c, nullptr) << "control " << id;
  if (c == nullptr) return r;
  GetWindowRect(c, &r);
  MapWindowPoints(nullptr, page, reinterpret_cast<POINT*>(&r), 2);
  return r;
}
LONG W(const RECT& r) { return r.right - r.left; }
LONG H(const RECT& r) { return r.bottom - r.top; }
bool Inside(const RECT& inner, const RECT& outer) {
  return inner.left >= outer.left && inner.top >= outer.top && inner.right <= outer.right &&
         inner.bottom <= outer.bottom;
}

}  // namespace

class TemplatesTest : public PagesTest {
 protected:
  void SetUp() override {
    PagesTest::SetUp();
    PlaceModuleInDriverFolder();
    static char anchor;
    RegisterMicroScrollClass(reinterpret_cast<HMODULE>(&anchor));
    RegisterFrameClass(reinterpret_cast<HMODULE>(&anchor));
    WCHAR ini[MAX_PATH] = {};
    ASSERT_TRUE(GetSettingsIniPath(printer_, ini));
    WritePrivateProfileStringW(u"Default Setting", u"SaveSetting", u"1", ini);
  }
  // Runs the document sheet with every page made, the check on them, then
  // Cancel.
  void WithPages(const std::function<void(const std::vector<HWND>&)>& check) {
    QvUiOnModal(QvModalKind::kSheet, u"", [&](HWND sheet) {
      for (int i = 1; i < 4; ++i) QvSheetClickTab(sheet, i);
      check(QvSheetPages(sheet));
      QvUiClick(GetDlgItem(sheet, IDCANCEL));
    });
    std::vector<BYTE> out(kDocumentPropertiesSize);
    std::u16string name = kPrinterName;
    EXPECT_EQ(DrvDocumentProperties(nullptr, printer_, name.data(), reinterpret_cast<DEVMODEW*>(out.data()), nullptr,
                                    DM_IN_PROMPT | DM_OUT_BUFFER),
              IDCANCEL);
  }
};

TEST_F(TemplatesTest, PagesKeepTheirLayoutRules) {
  // OptionTray's value 4 keeps the Basic page's Duplex/Booklet row where the
  // template puts it (without it the rows below move up).
  const DWORD optionTray = 4;
  SetPrinterDataW(printer_, u"OptionTray", REG_DWORD, reinterpret_cast<const BYTE*>(&optionTray), sizeof optionTray);
  WithPages([](const std::vector<HWND>& pages) {
    ASSERT_EQ(pages.size(), 4u);
    for (HWND p : pages) ASSERT_NE(p, nullptr);
    HWND basic = pages[0], advanced = pages[1], accessories = pages[2], support = pages[3];
    // 350 x 261 dialog units (Accessories 350 x 244) at 6 x 13 pixels a
    // character.
    const LONG sizes[4][2] = {{525, 424}, {525, 424}, {525, 397}, {525, 424}};
    for (int i = 0; i < 4; ++i) {
      RECT r;
      GetClientRect(pages[size_t(i)], &r);
      EXPECT_EQ(W(r), sizes[i][0]) << i;
      EXPECT_EQ(H(r), sizes[i][1]) << i;
    }

    // Basic: the layout preview holds both paper rectangles.
    const RECT preview = Place(basic, 1000);
    EXPECT_GE(W(preview), 76);
    EXPECT_GE(H(preview), 76);
    // The printer picture's area: left of 1031, below 1000, above 1032.
    const RECT area{0, preview.bottom, Place(basic, 1031).left, Place(basic, 1032).top};
    EXPECT_GE(W(area), 106);
    EXPECT_GE(H(area), 123);
    EXPECT_TRUE(Inside(Place(basic, 1002), area));
    // The Duplex/Booklet row is the row right above Color/Mono.
    const RECT duplex = Place(basic, 1038), colour = Place(basic, 1022);
    EXPECT_LT(Place(basic, 1037).top, Place(basic, 1021).top);
    EXPECT_LE(duplex.bottom, colour.top);
    EXPECT_EQ(Place(basic, 1036).top, colour.top);  // the colour lock beside Color/Mono
    for (int id : {1003, 1004, 1005, 1006, 1007, 1008, 1009, 1010, 1011, 1012, 1013, 1014, 1015, 1016, 1017, 1018,
                   1019, 1020, 1023, 1024, 1025, 1026, 1027, 1028, 1029})
      EXPECT_TRUE(Place(basic, id).bottom <= duplex.top || Place(basic, id).top >= colour.top ||
                  id == 1003 || id == 1004 || id == 1005)
          << id;
    // The copies spin beside its edit, with its range text and style.
    HWND spin = GetDlgItem(basic, 1017);
    WCHAR cls[32] = {};
    GetClassNameW(spin, cls, 32);
    EXPECT_EQ(std::u16string(cls), u"MUScrollQvch7");
    // "1,999,1": the range 1-999 at 1.
    EXPECT_EQ(SendMessageW(spin, MUM_GETRANGE, 0, 0), MAKELONG(1, 999));
    EXPECT_EQ(SendMessageW(spin, MUM_GETPOS, 0, 0), 1);
    EXPECT_EQ(GetWindowLongW(spin, GWL_STYLE) & 0x1F, 0x19);
    EXPECT_EQ(Place(basic, 1017).left, Place(basic, 1016).right);
    for (int id : {1011, 1022})
      EXPECT_EQ(GetWindowLongW(GetDlgItem(basic, id), GWL_STYLE) & CBS_OWNERDRAWFIXED, CBS_OWNERDRAWFIXED) << id;

    // Advanced: five tabs side by side; the pictures' frames.
    // (Without a duplex unit the page hides the second tab.)
    std::vector<int> tabs;
    for (int id = 2000; id <= 2004; ++id)
      if (IsWindowVisible(GetDlgItem(advanced, id))) tabs.push_back(id);
    for (size_t i = 0; i + 1 < tabs.size(); ++i) {
      const int id = tabs[i], next = tabs[i + 1];
      EXPECT_EQ(Place(advanced, id).top, Place(advanced, next).top);
      EXPECT_LE(Place(advanced, id).right, Place(advanced, next).left);
      EXPECT_LE(Place(advanced, next).left - Place(advanced, id).right, 6);
    }
    const RECT quality = Place(advanced, 2012);
    EXPECT_GE(W(quality), 124);
    EXPECT_GE(H(quality), 132);
    EXPECT_TRUE(Inside(quality, Place(advanced, 2010)));
    EXPECT_GE(quality.top, Place(advanced, 2013).bottom);
    const RECT duplexPicture = Place(advanced, 2036);
    EXPECT_GE(W(duplexPicture), 130);
    EXPECT_GE(H(duplexPicture), 139);
    EXPECT_TRUE(Inside(duplexPicture, Place(advanced, 2035)));
    // (Without the system's colour management the page hides 2024.)
    if (GetWindowTextLengthW(GetDlgItem(advanced, 2024)) > 0) {
      EXPECT_LT(Place(advanced, 2024).top, Place(advanced, 2026).top);
    }
    EXPECT_NE(Place(advanced, 2139).top, Place(advanced, 2140).top);
    EXPECT_LT(Place(advanced, 2114).top, Place(advanced, 2116).top);
    // Every group lies in the one panel area below the tabs.
    const RECT panel{0, Place(advanced, 2006).bottom, 525, Place(advanced, 2007).top};
    for (int id : {2010, 2035, 2060, 2087, 2107, 2108, 2137, 2160, 2708, 2724}) EXPECT_TRUE(Inside(Place(advanced, id), panel)) << id;

    // Support: the logos and the button pictures.
    EXPECT_GE(W(Place(support, 4006)), 121);
    EXPECT_GE(H(Place(support, 4006)), 30);
    EXPECT_GE(W(Place(support, 24000)), 49);
    EXPECT_GE(H(Place(support, 24000)), 44);
    for (int id : {4014, 4015, 4017}) {
      EXPECT_EQ(W(Place(support, id)), 48) << id;
      EXPECT_GE(H(Place(support, id)), 48) << id;
    }

    // Pictures, icons, frames and separators stay disabled, so that the
    // pointer over them reaches the page.
    const std::map<HWND, std::vector<int>> pictures = {
        {basic, {1000, 1001, 1002, 1030, 1031, 1032, 21000, 1034, 1035, 1036, 1041}},
        {advanced, {2006, 2007, 2010, 2012, 2031, 2035, 2036, 2056, 2057, 2060, 2062, 2063, 2085, 2087, 2089, 2090,
                    2104}},
        {accessories, {3000, 3001, 3005, 3019, 3021}},
        {support, {24000, 4006, 4007, 4009, 4010, 4012}},
    };
    for (const auto& [page, ids] : pictures)
      for (int id : ids) EXPECT_FALSE(IsWindowEnabled(GetDlgItem(page, id))) << id;
    EXPECT_TRUE(Inside(Place(accessories, 3001), Place(accessories, 3000)));
  });
}

TEST_F(TemplatesTest, QvuiCarriesTheSameTemplatesAsItsFallback) {
  const char* build = std::getenv("QV_BUILD_DIR");
  ASSERT_NE(build, nullptr);
  const std::u16string path = u"C:\\drv\\qvui.so";
  std::filesystem::copy_file(std::string(build) + "/modules/qvui.so", RealPath(path),
                             std::filesystem::copy_options::overwrite_existing);
  HMODULE qvui = LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_NE(qvui, nullptr);
  auto bytes = [](HMODULE m, ULONG_PTR name, LPCWSTR type) {
    HRSRC r = FindResourceW(m, reinterpret_cast<LPCWSTR>(name), type);
    if (r == nullptr) return std::string();
    const char* p = static_cast<const char*>(LockResource(LoadResource(m, r)));
    return std::string(p, SizeofResource(m, r));
  };
  for (ULONG_PTR id : {101, 102, 103, 104}) {
    const std::string own = bytes(qvui, id, RT_DIALOG);
    EXPECT_FALSE(own.empty()) << id;
    EXPECT_EQ(own, bytes(g_hResourceModule, id, RT_DIALOG)) << id;
  }
  for (UINT id : {10204u, 10205u, 10206u, 10207u, 20005u, 10300u, 20013u, 10402u, 10403u, 64717u}) {
    WCHAR own[256] = {}, library[256] = {};
    EXPECT_GT(LoadStringW(qvui, id, own, 256), 0) << id;
    LoadStringW(g_hResourceModule, id, library, 256);
    EXPECT_EQ(std::u16string(own), std::u16string(library)) << id;
  }
  HRSRC menu = FindResourceW(qvui, u"MYPOPUP", RT_MENU);
  EXPECT_NE(menu, nullptr);
  FreeLibrary(qvui);
}
