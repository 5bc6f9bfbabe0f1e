// The test dialog: its script lines through the input path (nested message
// box and colour dialog included), its display list (the keyed blit, the
// wrapped text), pixel probes of its 3-D edges and check mark, and a
// screenshot in the build's screenshots folder.
#include "testdialog.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "gdi/display.h"
#include "user/commdlg.h"
#include "user/ui_test.h"
#include "win32/modules.h"
#include "win32/strings.h"

namespace {

using Lines = std::vector<std::string>;

std::vector<TestStep> Parse(const std::string& text) {
  std::istringstream in(text);
  std::vector<TestStep> steps;
  std::string error;
  EXPECT_TRUE(ParseTestScript(in, &steps, &error)) << error;
  return steps;
}

class TestDialogTest : public QvUiTest {
 protected:
  void SetUp() override {
    QvUiTest::SetUp();
    module_ = GetModuleHandleW(nullptr);
    ASSERT_TRUE(RegisterTestPanelClass(module_));
  }
  // The dialog, modeless and shown, everything painted.
  HWND Open() {
    state_.module = module_;
    HWND dlg = CreateDialogParamW(module_, MAKEINTRESOURCEW(kTestDialogId), nullptr, TestDialogProc,
                                  reinterpret_cast<LPARAM>(&state_));
    EXPECT_NE(dlg, nullptr);
    ShowWindow(dlg, SW_SHOW);
    QvUiPump();
    return dlg;
  }
  HMODULE module_ = nullptr;
  TestDialogState state_;
};

TEST_F(TestDialogTest, ScriptLinesDriveEveryControlAndTheModalsTheyOpen) {
  const std::string script =
      "# every kind of control, then a message box and the colour dialog\n"
      "click 1100\n"
      "click 1101\nclick 1101\n"
      "click 1102\n"
      "click 1104\n"
      "type 1105 !\n"
      "type 1106 two\nkey Enter\ntype 1106 lines\n"
      "select 1107 Blue\n"
      "select 1108 Large\n"
      "select 1109 Gamma\n"
      "click 1110\n"
      "click 1111\n"
      "click 1112\n"
      "click 1113\n"
      "ok\n"
      "click 1114\n"
      "click " + std::to_string(QV_CC_BASIC_FIRST + 8) + "\n"
      "ok\n"
      "ok\n";
  TestDialogRun run = RunTestDialog(module_, Parse(script), "");
  EXPECT_EQ(run.result, IDOK);
  EXPECT_EQ(run.errors, Lines{});
  // The dialog took every window with it, its combo boxes' lists included.
  EXPECT_EQ(QvUiTopLevelWindows(), std::vector<HWND>{});
  EXPECT_EQ(run.states, (Lines{"1100 checked", "1101 indeterminate", "1102 checked", "1103 unchecked", "1104 checked",
                               "1105 text \"Name!\"", "1106 text \"two\\r\\nlines\"", "1107 text \"Blue\" selection 2",
                               "1108 selection 2 \"Large\"", "1109 selection 2 \"Gamma\"", "1110 position 20",
                               "1111 clicks 1", "1112 clicks 1", "1113 answer 1", "1114 colour #FF0000"}));
  auto boxes = QvUiMessageBoxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].caption, u"Test Message");
  EXPECT_EQ(boxes[0].result, IDOK);
}

TEST_F(TestDialogTest, KeysReachTheFirstControlAndTheDefaultButton) {
  // "&Check" is first in tab order and unchecked; Space checks it, Enter is OK.
  TestDialogRun run = RunTestDialog(module_, Parse("key Space\nkey Enter\n"), "");
  EXPECT_EQ(run.result, IDOK);
  ASSERT_FALSE(run.states.empty());
  EXPECT_EQ(run.states[0], "1100 checked");
  // Escape cancels with nothing changed; so does a run without lines.
  run = RunTestDialog(module_, Parse("key Escape\n"), "");
  EXPECT_EQ(run.result, IDCANCEL);
  EXPECT_EQ(run.states[0], "1100 unchecked");
  run = RunTestDialog(module_, {}, "");
  EXPECT_EQ(run.result, IDCANCEL);
}

TEST_F(TestDialogTest, BadScriptsAreRefusedWithTheirLine) {
  struct Case {
    const char* script;
    const char* error;
  } cases[] = {
      {"jump 3\n", "line 1: unknown command \"jump\""},
      {"\n# note\nclick\n", "line 3: click needs a control id"},
      {"click 12x\n", "line 1: click needs a control id"},
      {"click 1100 twice\n", "line 1: click takes only an id"},
      {"select 1108\n", "line 1: select needs a text after the id"},
      {"type -4 a\n", "line 1: type needs a control id"},
      {"key\n", "line 1: key needs a key name"},
      {"ok now\n", "line 1: ok takes nothing after it"},
  };
  for (const Case& c : cases) {
    std::istringstream in(c.script);
    std::vector<TestStep> steps;
    std::string error;
    EXPECT_FALSE(ParseTestScript(in, &steps, &error)) << c.script;
    EXPECT_EQ(error, c.error) << c.script;
  }
  // Lines that cannot act are reported and the rest go on.
  TestDialogRun run = RunTestDialog(module_, Parse("click 999\nselect 1108 Huge\nkey Hyper\ncancel\nclick 1100\n"), "");
  EXPECT_EQ(run.result, IDCANCEL);
  EXPECT_EQ(run.errors, (Lines{"line 1: no control 999", "line 2: no item \"Huge\" in control 1108",
                               "line 3: no key \"Hyper\"", "line 5: not reached"}));
}

TEST_F(TestDialogTest, DisplayListHoldsTheKeyedBlitAndTheWrappedText) {
  HWND dlg = Open();
  // The owner-drawn button: bitmap 200 of this program, magenta left out,
  // centred.
  HWND picture = GetDlgItem(dlg, kTestPicture);
  RECT pc;
  GetClientRect(picture, &pc);
  bool blit = false;
  for (const QvDrawRecord& r : QvUiDisplayList(picture)) {
    if (r.call != "TransparentBlt") continue;
    blit = true;
    EXPECT_EQ(r.key, kTestPictureKey);
    EXPECT_EQ(r.bitmap, (QvBitmapOrigin{module_, u"#200"}));
    EXPECT_EQ(r.rect.right - r.rect.left, 32);
    EXPECT_EQ(r.rect.bottom - r.rect.top, 20);
    EXPECT_EQ(r.rect.left, (pc.right - 32) / 2);
  }
  EXPECT_TRUE(blit);
  // Magenta shows nowhere; the button face does where the picture's magenta was.
  EXPECT_EQ(QvUiPixel(picture, (pc.right - 32) / 2 + 1, (pc.bottom - 20) / 2 + 1), GetSysColor(COLOR_3DFACE));
  EXPECT_EQ(QvUiPixel(picture, pc.right / 2, (pc.bottom - 20) / 2 + 3), RGB(0, 0, 0xC0));

  // The panel's text: one DrawTextW, then a line each, all inside the panel,
  // one under the other, together the whole text.
  HWND panel = GetDlgItem(dlg, kTestPanel);
  RECT client;
  GetClientRect(panel, &client);
  std::vector<QvDrawRecord> list = QvUiDisplayList(panel);
  auto draw = std::find_if(list.begin(), list.end(), [](const QvDrawRecord& r) { return r.call == "DrawTextW"; });
  ASSERT_NE(draw, list.end());
  EXPECT_EQ(draw->text, u"A window of its own class, whose text wraps over its width.");
  EXPECT_TRUE(draw->rop & DT_WORDBREAK);
  EXPECT_EQ(draw->realFace, u"Liberation Sans");
  std::u16string joined;
  int lines = 0;
  LONG lastTop = -1;
  for (auto it = draw + 1; it != list.end() && it->call == "ExtTextOutW"; ++it, ++lines) {
    EXPECT_GT(it->rect.top, lastTop);
    EXPECT_LE(it->rect.right, client.right - 3) << QvUtf16ToUtf8(it->text);
    lastTop = it->rect.top;
    joined += (joined.empty() ? u"" : u" ") + it->text;
  }
  EXPECT_GE(lines, 2);
  EXPECT_EQ(joined, draw->text);
  DestroyWindow(dlg);
}

// Pixels of a window: how many in a rectangle have the colour.
int Count(HWND h, RECT r, COLORREF colour) {
  int n = 0;
  for (int y = r.top; y < r.bottom; ++y)
    for (int x = r.left; x < r.right; ++x) n += QvUiPixel(h, x, y) == colour;
  return n;
}

TEST_F(TestDialogTest, PixelsShowRaisedEdgesAndTheCheckMark) {
  HWND dlg = Open();
  // Cancel: the classic raised edge, two lines each side.
  HWND cancel = GetDlgItem(dlg, IDCANCEL);
  RECT c;
  GetClientRect(cancel, &c);
  EXPECT_EQ(QvUiPixel(cancel, 0, 0), GetSysColor(COLOR_3DLIGHT));
  EXPECT_EQ(QvUiPixel(cancel, 1, 1), GetSysColor(COLOR_3DHILIGHT));
  EXPECT_EQ(QvUiPixel(cancel, c.right - 1, c.bottom - 1), GetSysColor(COLOR_3DDKSHADOW));
  EXPECT_EQ(QvUiPixel(cancel, c.right - 2, c.bottom - 2), GetSysColor(COLOR_3DSHADOW));
  EXPECT_EQ(QvUiPixel(cancel, 3, c.bottom / 2), GetSysColor(COLOR_3DFACE));
  // OK, the default button, has a black frame round that edge.
  HWND ok = GetDlgItem(dlg, IDOK);
  EXPECT_EQ(QvUiPixel(ok, 0, 0), GetSysColor(COLOR_WINDOWFRAME));
  EXPECT_EQ(QvUiPixel(ok, 1, 1), GetSysColor(COLOR_3DLIGHT));

  // "&Check": a sunken 13-pixel box at the left, white inside until checked,
  // then the seven-line mark.
  HWND check = GetDlgItem(dlg, kTestCheck);
  RECT cc;
  GetClientRect(check, &cc);
  const int top = (cc.bottom - 13) / 2;
  const RECT inside{2, top + 2, 11, top + 11};
  EXPECT_EQ(QvUiPixel(check, 0, top), GetSysColor(COLOR_3DSHADOW));
  EXPECT_EQ(QvUiPixel(check, 12, top + 12), GetSysColor(COLOR_3DHILIGHT));
  EXPECT_EQ(Count(check, inside, GetSysColor(COLOR_WINDOWTEXT)), 0);
  EXPECT_EQ(Count(check, inside, GetSysColor(COLOR_WINDOW)), 81);
  QvUiClick(check);
  EXPECT_EQ(Count(check, inside, GetSysColor(COLOR_WINDOWTEXT)), 21);

  // A screenshot as a user would leave it: checked, a list item chosen.
  QvUiSelect(GetDlgItem(dlg, kTestList), u"Gamma");
  const char* build = std::getenv("QV_BUILD_DIR");
  const std::filesystem::path folder = std::filesystem::path(build ? build : ".") / "screenshots";
  std::filesystem::create_directories(folder);
  const std::filesystem::path png = folder / "testdialog.png";
  ASSERT_TRUE(QvUiScreenshot(dlg, png.string()));
  EXPECT_GT(std::filesystem::file_size(png), 1000u);
  DestroyWindow(dlg);
}

}  // namespace
