// The watermark tab: template 102 shown as a plain dialog whose procedure
// sets the watermark group up and passes the group's commands and the
// preview's drawing on, as the Advanced page does. Which controls a user may
// change, the per-page assignments, New cancelled, and the tab's settings in
// the DEVMODE the sheet hands back.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "watermark_fixture.h"
#include "watermark_tab_window.h"

namespace {

// Drives the watermark controls in a live dialog and checks what the user could do and what was
// stored. A test writes the INI, takes a UiContext, presets fields in it and then opens the tab;
// that order matters because the dialog fills its lists and enables its controls while it
// initialises. Clicks and selections then run through the tab's WM_COMMAND handling. Results are
// read back from the controls, from the INI and from the context's DEVMODE, which the dialog
// changes in place.
constexpr char kIniText[] =
    "[:qnwatermark:]\n0=Zero\n1=One\n2=Two\n"
    "[Zero]\nStrings=ZERO\n[One]\nStrings=ONE\nSize=40\n[Two]\nStrings=TWO\n"
    "[KR-7300ZE series]\nCurrent=1\n3=0\n1=1\nOther=7\nx=1\n-2=0\n0=1\n5=-1\n";

// The bit of WatermarkPages that stands for per-page assignments. Without it the page list and the
// Add button stay disabled.
constexpr DWORD kCustomPages = 0x10;

class WatermarkTab : public WatermarkTest {
 public:
  // The dialog keeps a raw UiContext pointer in DWLP_USER, so it is destroyed before the base
  // fixture tears down.
  void TearDown() override {
    window_.Close();
    WatermarkTest::TearDown();
  }
  HWND Tab(UiContext* c) { return window_.Open(c); }
  // The handle is ignored: the tab and its host window go together.
  void Close(HWND) { window_.Close(); }
  WatermarkTabWindow window_;
  static bool Enabled(HWND tab, int id) { return IsWindowEnabled(GetDlgItem(tab, id)) != FALSE; }
  static std::u16string WindowTextOf(HWND tab, int id) {
    // Zero-filled, so a failed read gives an empty string. Text beyond 127 characters is cut.
    WCHAR text[128] = {};
    GetDlgItemTextW(tab, id, text, 128);
    return text;
  }
};

TEST_F(WatermarkTab, WhichControlsAUserMayChange) {
  // The order here, in ids and in the letters of each enabled string must agree. kColumns comes
  // last, so its value is the number of columns, 9.
  enum Column { kUse, kNew, kEdit, kList, kTransparent, kOutline, kPageList, kAdd, kDefault, kColumns };
  const int ids[kColumns] = {kIdWmUse,     kIdWmNew,     kIdWmEdit,     kIdWmList,   kIdWmTransparent,
                             kIdWmOutline, kIdWmPageList, kIdWmPageAdd, kIdWmDefault};
  const struct {
    const char* name;
    bool on, writable, permission, empty, custom, bitmap;
    BYTE lock;
    // For example "YNNYYYYNY" for the read-only INI: New, Edit and Add, which would write to the
    // file, are off, while Use, the list, both style switches, the page list and Default still
    // work.
    const char* enabled;  // one letter a column, in the order above
  } cases[] = {
      {"usable and on", true, true, true, false, false, false, 0, "YYYYYYNNY"},
      {"off", false, true, true, false, true, false, 0, "YNNNNNNNY"},
      {"read-only INI", true, false, true, false, true, false, 0, "YNNYYYYNY"},
      {"no permission", true, true, false, false, false, false, 0, "YNNYYYNNY"},
      {"empty list", true, true, true, true, true, false, 0, "YYNNYYNNY"},
      {"custom pages", true, true, true, false, true, false, 0, "YYYYYYYYY"},
      {"bitmap watermark", true, true, true, false, false, true, 0, "YYYYYNNNY"},
      {"lock bit 3 without a password", true, true, true, false, true, false, 0x08, "YYYYYYYYY"},
      {"lock bit 3 with a password", true, true, true, false, true, false, 0x88, "NNNNNNNNN"},
      {"another lock with a password", true, true, true, false, true, false, 0x82, "YYYYYYYYY"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    WriteIni(k.empty ? "[KR-7300ZE series]\nCurrent=0\n" : kIniText);
    UiContext* c = Context();
    c->bPermission = k.permission;
    // Bit 7 (0x80) marks a password and bit 3 (0x08) locks the watermark. Only both together,
    // 0x88, disable the whole row; 0x08 alone or 0x82 changes nothing.
    c->AdminLockFlags = k.lock;
    c->DevMode.priv.WMark = k.on ? 1 : 0;
    c->DevMode.priv.JobBlock.WatermarkPages = k.custom ? kCustomPages : 0;
    HWND tab = Tab(c);
    // Opening the tab has already enabled the controls once from the context's earlier values, so
    // these two fields take effect only through the second EnableWatermarkControls call.
    c->bWatermarkIniWritable = k.writable;
    c->bWatermarkBitmapStyle = k.bitmap;
    EnableWatermarkControls(tab, c);
    std::string got;
    for (int id : ids) got += Enabled(tab, id) ? 'Y' : 'N';
    EXPECT_EQ(got, k.enabled);
    // The frames and the preview never take input.
    for (int id : {kIdWmFrame, kIdWmPaperFrame, kIdWmPreview, kIdWmSeparator}) EXPECT_FALSE(Enabled(tab, id)) << id;
    Close(tab);
  }
}

TEST_F(WatermarkTab, PerPageAssignments) {
  WriteIni(kIniText);
  UiContext* c = Context();
  c->DevMode.priv.WMark = 1;
  c->DevMode.priv.JobBlock.WatermarkPages = kCustomPages;
  HWND tab = Tab(c);
  // Positive page numbers ascending, "Other" last; an index of -1 or past
  // the list names the title list's last item ("None").
  EXPECT_EQ(ListItems(tab, kIdWmPageList), (std::vector<std::u16string>{u"1\tOne", u"3\tZero", u"5\tNone",
                                                                          u"Other pages\tNone"}));
  // The item data holds the page number itself, with -1 for "Other pages". The INI keys x, -2 and
  // 0 are not positive page numbers and produce no row.
  std::vector<LRESULT> pages;
  for (int i = 0; i < 4; ++i) pages.push_back(SendDlgItemMessageW(tab, kIdWmPageList, LB_GETITEMDATA, WPARAM(i), 0));
  EXPECT_EQ(pages, (std::vector<LRESULT>{1, 3, 5, -1}));

  // Choosing an assignment shows its page and title.
  QvUiSelectIndex(GetDlgItem(tab, kIdWmPageList), 1);
  EXPECT_EQ(WindowTextOf(tab, kIdWmPageCombo), u"3");
  EXPECT_EQ(SendDlgItemMessageW(tab, kIdWmTitleCombo, CB_GETCURSEL, 0, 0), 0);

  // Typing a page: not a positive number clears the field, above 99 gives 99.
  const struct {
    const char16_t* typed;
    const char16_t* shown;
  } typed[] = {{u"150", u"99"}, {u"abc", u""}, {u"0", u""}, {u"-4", u""}, {u"42", u"42"}};
  for (const auto& t : typed) {
    SetDlgItemTextW(tab, kIdWmPageCombo, t.typed);
    // The notification is sent by hand in the form a combo box uses: code in the high word,
    // control ID in the low word, window handle in lParam. The handler rewrites the field before
    // the call returns.
    SendMessageW(tab, WM_COMMAND, MAKEWPARAM(kIdWmPageCombo, CBN_EDITUPDATE),
                 reinterpret_cast<LPARAM>(GetDlgItem(tab, kIdWmPageCombo)));
    EXPECT_EQ(WindowTextOf(tab, kIdWmPageCombo), t.shown) << QvUtf16ToUtf8(t.typed);
  }

  // Add: "Other pages" writes "Other"; the last title is written as -1.
  QvUiSelectIndex(GetDlgItem(tab, kIdWmTitleCombo), 0);
  SetDlgItemTextW(tab, kIdWmPageCombo, u"Other pages");
  QvUiClick(GetDlgItem(tab, kIdWmPageAdd));
  EXPECT_EQ(Ini(u"KR-7300ZE series", u"Other"), u"0");
  EXPECT_EQ(ListItems(tab, kIdWmPageList).back(), u"Other pages\tZero");
  // The existing "Other" row is replaced, not duplicated, so it is still the last of four, and Add
  // leaves it selected.
  EXPECT_EQ(SendDlgItemMessageW(tab, kIdWmPageList, LB_GETCURSEL, 0, 0), 3);
  ASSERT_EQ(ListItems(tab, kIdWmTitleCombo).back(), u"None");
  // Three titles take indexes 0 to 2, so "None" is index 3. It is stored as -1, not 3, which keeps
  // its meaning if titles are added later.
  QvUiSelectIndex(GetDlgItem(tab, kIdWmTitleCombo), 3);
  SetDlgItemTextW(tab, kIdWmPageCombo, u"42");
  QvUiClick(GetDlgItem(tab, kIdWmPageAdd));
  EXPECT_EQ(Ini(u"KR-7300ZE series", u"42"), u"-1");
  // Page 42 sorts after 1, 3 and 5 but before "Other pages", which puts it at index 3.
  EXPECT_EQ(ListItems(tab, kIdWmPageList)[3], u"42\tNone");

  // Delete removes the selected page's key.
  QvUiSelectIndex(GetDlgItem(tab, kIdWmPageList), 0);
  QvUiClick(GetDlgItem(tab, kIdWmPageDelete));
  EXPECT_EQ(Ini(u"KR-7300ZE series", u"1"), u"(missing)");
  EXPECT_EQ(ListItems(tab, kIdWmPageList).front(), u"3\tZero");
  // Current shares the section with the page keys, so deleting page 1 must leave it alone.
  EXPECT_EQ(Ini(u"KR-7300ZE series", u"Current"), u"1");
  DestroyWindow(tab);
}

TEST_F(WatermarkTab, NewCancelledKeepsTheWatermark) {
  WriteIni(kIniText);
  UiContext* c = Context();
  c->DevMode.priv.WMark = 1;
  HWND tab = Tab(c);
  ASSERT_EQ(SendDlgItemMessageW(tab, kIdWmList, LB_GETCURSEL, 0, 0), 1);
  // Registered before the click, because the click opens the modal dialog and does not return
  // until that dialog has closed.
  QvUiOnModal(QvModalKind::kDialog, u"#124", [](HWND dlg) { QvUiClick(GetDlgItem(dlg, IDCANCEL)); });
  QvUiClick(GetDlgItem(tab, kIdWmNew));
  EXPECT_EQ(c->WatermarkSelection, 1);
  EXPECT_EQ(SendDlgItemMessageW(tab, kIdWmList, LB_GETCURSEL, 0, 0), 1);
  EXPECT_STREQ(c->DevMode.priv.JobBlock.WatermarkText, "ONE");
  EXPECT_EQ(Titles(), (std::vector<std::u16string>{u"Zero", u"One", u"Two"}));
  DestroyWindow(tab);
}

// The tab's switches land in the working DEVMODE, and the sheet's result
// carries the chosen watermark's number and title.
TEST_F(WatermarkTab, SettingsReachTheDevMode) {
  WriteIni(kIniText);
  UiContext* c = Context();
  // References into the context, so each check below sees the value as the last click left it.
  const PRIVDEVMODE& p = c->DevMode.priv;
  const JOBBLOCK& j = p.JobBlock;
  HWND tab = Tab(c);
  // The switch toggles, so the click below gives opaque only from this starting state.
  ASSERT_EQ(j.WatermarkRop, kWatermarkRopTransparent);
  QvUiClick(GetDlgItem(tab, kIdWmUse));
  EXPECT_EQ(p.WMark & 1, 1u);
  EXPECT_TRUE(Enabled(tab, kIdWmList));
  QvUiClick(GetDlgItem(tab, kIdWmTransparent));
  EXPECT_EQ(j.WatermarkRop, kWatermarkRopOpaque);
  QvUiClick(GetDlgItem(tab, kIdWmOutline));
  EXPECT_EQ(j.WatermarkOutline, 1);
  const struct {
    LONG_PTR data;
    DWORD flags;
  } pages[] = {{1, 0x01}, {2, 0x04}, {3, kCustomPages}, {0, 0}};
  for (const auto& k : pages) {
    QvUiSelectData(GetDlgItem(tab, kIdWmPagesCombo), k.data);
    // The mask 0x15 is 0x01, 0x04 and 0x10 together, the bits this combo chooses between. Bit 0x02
    // belongs to a separate check box and is left out.
    EXPECT_EQ(j.WatermarkPages & 0x15, k.flags) << k.data;
  }
  // The control may be absent from the loaded template; the check is then skipped.
  if (GetDlgItem(tab, kIdWmFlagBit1) != nullptr) {
    QvUiClick(GetDlgItem(tab, kIdWmFlagBit1));
    EXPECT_EQ(j.WatermarkPages & 0x02, 0x02u);
  }
  QvUiSelectIndex(GetDlgItem(tab, kIdWmList), 2);
  EXPECT_EQ(c->WatermarkSelection, 2);
  EXPECT_EQ(Ini(u"KR-7300ZE series", u"Current"), u"2");
  // The DEVMODE text is the Strings value "TWO"; the title checked further down is the section
  // name "Two".
  EXPECT_STREQ(j.WatermarkText, "TWO");
  DestroyWindow(tab);

  const std::vector<BYTE> out = WatermarkTabWindow::SheetResult(c, printer_, kPrinterName);
  ASSERT_GT(out.size(), sizeof(DEVMODEW));
  // The private part starts dmSize bytes into the buffer. The fixed offsets below pin its layout,
  // so moving a field in PRIVDEVMODE breaks this test. The fields at 2232 (4 bytes), 2236 (2
  // bytes) and 2238 lie directly one after another.
  const BYTE* priv = out.data() + reinterpret_cast<const DEVMODEW*>(out.data())->dmSize;
  WORD number = 0;
  // Copied bytewise because dmSize does not promise an aligned address.
  std::memcpy(&number, priv + 2236, sizeof number);
  EXPECT_EQ(number, 2);
  std::u16string title(reinterpret_cast<const char16_t*>(priv + 2238));
  EXPECT_EQ(title, u"Two");
  DWORD on = 0, rop = 0;
  std::memcpy(&on, priv + 2232, sizeof on);
  std::memcpy(&rop, priv + 2860, sizeof rop);
  EXPECT_EQ(on & 1, 1u);
  EXPECT_EQ(rop, kWatermarkRopOpaque);
  EXPECT_EQ(priv[2865], 1);
}

TEST_F(WatermarkTab, Screenshot) {
  const char* build = std::getenv("QV_BUILD_DIR");
  // The test fails, rather than being skipped, when the variable is not set.
  ASSERT_NE(build, nullptr);
  const std::string folder = std::string(build) + "/screenshots";
  std::filesystem::create_directories(folder);
  // "One" in grey (a missing "Color" is white), turned by 30 degrees.
  std::string text = kIniText;
  // Replaces the 7 characters of "Size=40", which occur only in [One]. 8421504 is 0x808080, so
  // each colour component is 128.
  text.replace(text.find("Size=40"), 7, "Size=60\nAngle=30\nRGB=8421504");
  WriteIni(text);
  UiContext* c = Context();
  c->DevMode.priv.WMark = 1;
  c->DevMode.priv.JobBlock.WatermarkPages = kCustomPages;
  HWND tab = Tab(c);
  ShowWatermarkTab(tab, c);
  EnableWatermarkControls(tab, c);
  QvUiSelectIndex(GetDlgItem(tab, kIdWmPageList), 1);
  // Lets pending paint messages run before the window is captured.
  QvUiPump();
  EXPECT_TRUE(QvUiScreenshot(window_.Host(), folder + "/watermark_tab_custom_pages.png"));
  DestroyWindow(tab);
}

}  // namespace
