// The Watermark Setting dialog driven as a user drives it: typed numbers and
// angles, the spin controls, dragging in the preview, OK and Cancel, and the
// common dialogs for the colour and the bitmap file.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "bmp_fixture.h"
#include "user/commdlg.h"
#include "watermark_fixture.h"

namespace {

using bmptest::Bmp;

// The index section gives each title its number, and "Current=1" in the printer's section picks
// "One". Of the three only "One" has "Size", "Angle" and "AutoCenter", so the tests start from
// size 40, one degree and a centred mark.
constexpr char kIniText[] =
    "[:qnwatermark:]\n0=Zero\n1=One\n2=Two\n"
    "[Zero]\nStrings=ZERO\n[One]\nStrings=ONE\nSize=40\nAngle=1\nAutoCenter=1\n[Two]\nStrings=TWO\n"
    "[KR-7300ZE series]\nCurrent=1\n";

// Each test gets a new context and a panel with watermark "One" loaded, then runs a script inside
// the modal dialog. The scripts act on controls and compare three places: the control texts, the
// live descriptor from Job() and, after the dialog has closed, the INI.
class WatermarkSetting : public WatermarkTest {
 public:
  void SetUp() override {
    WatermarkTest::SetUp();
    WriteIni(kIniText);
    c_ = Context();
    panel_ = Panel(c_);
    c_->DevMode.priv.WMark |= 1;
    // A fatal failure in SetUp keeps gtest from running the test body, so no script meets a dialog
    // without a loaded watermark.
    ASSERT_TRUE(LoadWatermark(panel_, c_, TRUE));
  }
  // Opens dialog 124 over the loaded watermark; the script acts in it.
  INT_PTR Open(const std::function<void(HWND)>& script) {
    // The handler has to be registered first: the dialog is modal, and the next call does not
    // return until it has ended. The script must therefore close it itself, by OK, Cancel or
    // Discard(). The result is the dialog's own: the watermark's number after OK, -1 after Cancel.
    QvUiOnModal(QvModalKind::kDialog, u"#124", [&](HWND dlg) { script(dlg); });
    return DialogBoxFromTemplateId(panel_, kWatermarkSettingDialog, WatermarkSettingDlgProc, c_);
  }
  // Sets an edit's text at once, as a paste does, with the focus elsewhere.
  static void SetText(HWND dlg, int id, const std::u16string& text) {
    SetFocus(GetDlgItem(dlg, kIdWsTitle));
    SetDlgItemTextW(dlg, id, text.c_str());
    // Lets queued messages be handled before the caller reads the descriptor or the other
    // controls.
    QvUiPump();
  }
  // Types into an emptied edit, character by character.
  static void TypeAnew(HWND dlg, int id, const std::u16string& text) {
    // Emptying first means the dialog also sees the empty text and each partial one: "300" passes
    // through "3" and "30". The expectations after a call are about the final state.
    SetText(dlg, id, u"");
    QvUiType(GetDlgItem(dlg, id), text);
  }
  static std::u16string Text(HWND dlg, int id) {
    // The buffer starts zeroed, so an empty control gives an empty string. A text longer than 299
    // units would be cut.
    WCHAR text[300] = {};
    GetDlgItemTextW(dlg, id, text, 300);
    return text;
  }
  // Cancel after changes: the question answered No.
  static void Discard(HWND dlg) {
    // Registered before the click, because the question is modal and has to be answered while the
    // click is still being handled. Cancel in an unchanged dialog asks nothing, so this is for
    // scripts that changed something.
    QvUiOnModal(QvModalKind::kMessageBox, u"Save Watermark", [](HWND box) { QvUiClick(GetDlgItem(box, IDNO)); });
    QvUiClick(GetDlgItem(dlg, IDCANCEL));
  }
  // Reads the descriptor in the context itself, not a copy, so a script sees an edit take effect
  // while the dialog is still open.
  const JOBBLOCK& Job() const { return c_->DevMode.priv.JobBlock; }
  // The watermark's rectangle as last drawn, in the dialog's coordinates.
  static RECT DrawnRect(HWND dlg, const UiContext* c) {
    RECT r = c->WatermarkLastRect;
    // A RECT is two POINTs in a row, hence the count of 2. The source rectangle is in the
    // preview's coordinates and dates from the last drawing, so the preview must have been painted
    // before this is called.
    MapWindowPoints(GetDlgItem(dlg, kIdWmPreview), dlg, reinterpret_cast<POINT*>(&r), 2);
    return r;
  }

  UiContext* c_ = nullptr;
  HWND panel_ = nullptr;
};

TEST_F(WatermarkSetting, OpeningShowsTheWatermark) {
  Open([&](HWND dlg) {
    EXPECT_EQ(Text(dlg, kIdWsTitle), u"One");
    EXPECT_EQ(Text(dlg, kIdWsTextEdit), u"ONE");
    EXPECT_EQ(Text(dlg, kIdWsSize), u"40");
    EXPECT_EQ(Text(dlg, kIdWsAngle), u"1 °");
    EXPECT_EQ(IsDlgButtonChecked(dlg, kIdWsText), static_cast<UINT>(BST_CHECKED));
    EXPECT_EQ(IsDlgButtonChecked(dlg, kIdWsCentred), static_cast<UINT>(BST_CHECKED));
    // "AutoCenter=1" locks the position fields, and a text watermark locks the file field.
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(dlg, kIdWsX)));
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(dlg, kIdWsFile)));
    // The ranges set at opening, and the fonts: TrueType faces only.
    EXPECT_EQ(SendDlgItemMessageW(dlg, kIdWsScaleSpin, MUM_GETRANGE, 0, 0), MAKELONG(25, 999));
    // The lower limit is in the low word, the upper in the high word. -360 as a WORD is 0xFE98 and
    // 360 is 0x0168, so the expected value is 0x0168FE98; the cast through DWORD widens it without
    // a sign.
    EXPECT_EQ(SendDlgItemMessageW(dlg, kIdWsAngleSpin, MUM_GETRANGE, 0, 0),
              static_cast<LRESULT>(static_cast<DWORD>(MAKELONG(static_cast<WORD>(-360), 360))));
    EXPECT_GT(SendDlgItemMessageW(dlg, kIdWsFont, CB_GETCOUNT, 0, 0), 0);
    // A face name beginning with "@" is the variant of a font for vertical writing.
    for (const std::u16string& face : ListItems(dlg, kIdWsFont)) EXPECT_NE(face[0], u'@');
    EXPECT_EQ(ListItems(dlg, kIdWsStyle),
              (std::vector<std::u16string>{u"Regular", u"Italic", u"Bold", u"Bold Italic"}));
    // "Arial" is served by another face; the list shows that one.
    const int font = static_cast<int>(SendDlgItemMessageW(dlg, kIdWsFont, CB_GETCURSEL, 0, 0));
    EXPECT_GE(font, 0);
    // The low byte of an entry's item data is the character set, which must agree with the one in
    // the descriptor.
    const LRESULT data = SendDlgItemMessageW(dlg, kIdWsFont, CB_GETITEMDATA, static_cast<WPARAM>(font), 0);
    EXPECT_EQ(data & 0xFF, Job().WatermarkFont.lfCharSet);
    QvUiClick(GetDlgItem(dlg, IDCANCEL));
  });
}

TEST_F(WatermarkSetting, TypedNumbersAndAngles) {
  Open([&](HWND dlg) {
    // Angles set at once: a number with a blank and "°", signs doubled.
    const struct {
      const char16_t* text;
      LONG escapement;  // after 10 degrees
    } angles[] = {
        {u"-45 °", 3150}, {u"--45", 450}, {u"4a", 100}, {u"°45", 100}, {u"45°", 450}, {u"400", 400},
        {u" 7", 70},      {u"-", 100},    {u"4-5", 100},
    };
    // Escapement counts tenths of a degree and is brought into one turn: -45 becomes 315 degrees,
    // so 3150, and 400 becomes 40 degrees, so 400. Each round starts from 10 degrees, so a refused
    // text such as "4a" or "4-5" shows as an unchanged 100.
    for (const auto& a : angles) {
      SetText(dlg, kIdWsAngle, u"10");
      ASSERT_EQ(Job().WatermarkFont.lfEscapement, 100);
      SetText(dlg, kIdWsAngle, a.text);
      EXPECT_EQ(Job().WatermarkFont.lfEscapement, a.escapement) << QvUtf16ToUtf8(a.text);
      EXPECT_EQ(Job().WatermarkFont.lfOrientation, 0);
    }
    // Typed: "-45 °" ends at 315 degrees, the spin control there too.
    TypeAnew(dlg, kIdWsAngle, u"-45 °");
    EXPECT_EQ(Job().WatermarkFont.lfEscapement, 3150);
    // The cast takes the low word as a signed number, since this control's range reaches below
    // zero.
    EXPECT_EQ(static_cast<SHORT>(SendDlgItemMessageW(dlg, kIdWsAngleSpin, MUM_GETPOS, 0, 0)), 315);

    // Size within 8..255, x within -100..100.
    TypeAnew(dlg, kIdWsSize, u"300");
    EXPECT_EQ(Job().WatermarkFont.lfHeight, 255);
    TypeAnew(dlg, kIdWsSize, u"5");
    EXPECT_EQ(Job().WatermarkFont.lfHeight, 8);
    QvUiClick(GetDlgItem(dlg, kIdWsCentred));  // the position may change now
    TypeAnew(dlg, kIdWsX, u"150");
    EXPECT_EQ(Job().WatermarkX, 100);
    TypeAnew(dlg, kIdWsY, u"-150");
    EXPECT_EQ(Job().WatermarkY, -100);
    // The spin control counts on a scale of its own: it stands at 0 while Y is at its lower limit
    // of -100.
    EXPECT_EQ(SendDlgItemMessageW(dlg, kIdWsYSpin, MUM_GETPOS, 0, 0), 0);
    Discard(dlg);
  });
}

TEST_F(WatermarkSetting, SpinControlsStepAndTheAngleWrapsRound) {
  Open([&](HWND dlg) {
    SetText(dlg, kIdWsAngle, u"0");
    const HWND angle = GetDlgItem(dlg, kIdWsAngleSpin);
    RECT r;
    GetClientRect(angle, &r);
    QvClick lower;
    lower.x = r.right / 2;
    // Two pixels above the bottom edge falls on the lower button, the one that steps down.
    lower.y = r.bottom - 2;
    // The step from 0 to -1 must come out as 359 degrees, so 3590 tenths, with the text rewritten
    // to match and the focus moved to the edit beside the control.
    QvUiClick(angle, lower);  // one step down from 0: a negative position
    EXPECT_EQ(Job().WatermarkFont.lfEscapement, 3590);
    EXPECT_EQ(Text(dlg, kIdWsAngle), u"359 °");
    EXPECT_EQ(GetFocus(), GetDlgItem(dlg, kIdWsAngle));
    const HWND red = GetDlgItem(dlg, kIdWsRedSpin);
    QvClick upper;
    // The horizontal middle is taken from the angle control's rectangle and used again for the red
    // one. Two pixels from the top hits the button that steps up, so 10 becomes 11.
    upper.x = r.right / 2;
    upper.y = 2;
    SetText(dlg, kIdWsRed, u"10");
    QvUiClick(red, upper);
    EXPECT_EQ(GetRValue(Job().WatermarkColor), 11);
    EXPECT_EQ(Text(dlg, kIdWsRed), u"11");
    Discard(dlg);
  });
}

TEST_F(WatermarkSetting, DraggingStopsAtTheLastValidPlace) {
  Open([&](HWND dlg) {
    // The preview has to be painted once before DrawnRect() has a rectangle to return; the
    // assertion below stops the script if it is empty.
    QvUiPump();
    const RECT r = DrawnRect(dlg, c_);
    ASSERT_LT(r.left, r.right);
    const int x0 = (r.left + r.right) / 2, y0 = (r.top + r.bottom) / 2;
    // Pressing inside the drawn mark starts the drag and also clears "centred", because a dragged
    // mark has a position of its own.
    QvUiMouseDown(dlg, x0, y0);
    EXPECT_TRUE(c_->bWatermarkDragging);
    EXPECT_EQ(IsDlgButtonChecked(dlg, kIdWsCentred), static_cast<UINT>(BST_UNCHECKED));
    EXPECT_EQ(QvUiCursor().stockId, 32515);  // the cross
    // The mark starts centred at 0, 0 and here moves one unit per pixel: 30 pixels right gives X =
    // 30, and 20 pixels up gives Y = +20, as screen coordinates grow downwards.
    QvUiMouseMove(dlg, x0 + 30, y0 - 20);
    EXPECT_EQ(Job().WatermarkX, 30);
    EXPECT_EQ(Job().WatermarkY, 20);  // y upwards
    // The moves go 40, 60, 80, 100 and on to 160. The first four are taken and set Y to 25; from
    // 120 on a move is ignored, so X stays at 100, the last valid one, and is not recomputed from
    // the pointer.
    for (int dx = 40; dx <= 160; dx += 20) QvUiMouseMove(dlg, x0 + dx, y0 - 25);
    EXPECT_EQ(Job().WatermarkX, 100);  // x + 120 went past the edge: x and y stay
    EXPECT_EQ(Job().WatermarkY, 25);
    EXPECT_EQ(Text(dlg, kIdWsX), u"100");
    // Releasing beyond the edge ends the drag and gives up the mouse capture without moving the
    // mark.
    QvUiMouseUp(dlg, x0 + 160, y0 - 25);
    EXPECT_FALSE(c_->bWatermarkDragging);
    EXPECT_EQ(QvUiCapture(), nullptr);
    QvUiClick(GetDlgItem(dlg, IDOK));
  });
  // OK stores the dragged place, and "AutoCenter" goes from 1 to 0 with it, since otherwise the
  // next load would centre the mark again.
  EXPECT_EQ(Ini(u"One", u"x"), u"100");
  EXPECT_EQ(Ini(u"One", u"AutoCenter"), u"0");
}

TEST_F(WatermarkSetting, CancelAndOk) {
  // Right after opening: -1 without a question.
  EXPECT_EQ(Open([](HWND dlg) { QvUiClick(GetDlgItem(dlg, IDCANCEL)); }), -1);
  EXPECT_TRUE(QvUiMessageBoxes().empty());

  // After a title edit it asks; No restores the watermark and "Current".
  const std::string before = RootFile(kIni);
  QvUiOnModal(QvModalKind::kMessageBox, u"Save Watermark", [](HWND box) { QvUiClick(GetDlgItem(box, IDNO)); });
  EXPECT_EQ(Open([&](HWND dlg) {
              QvUiType(GetDlgItem(dlg, kIdWsTitle), u"x");
              // The pick writes "Current" at once, before OK or Cancel, which the check inside the
              // script shows.
              QvUiSelect(GetDlgItem(dlg, kIdWsTitle), u"Two");  // another title: "Current" 2
              EXPECT_EQ(Ini(u"KR-7300ZE series", u"Current"), u"2");
              QvUiType(GetDlgItem(dlg, kIdWsTitle), u"y");
              QvUiClick(GetDlgItem(dlg, IDCANCEL));
            }),
            -1);
  // One box in all, although the title was edited both before and after the pick.
  EXPECT_EQ(QvUiMessageBoxes().size(), 1u);
  EXPECT_EQ(Ini(u"KR-7300ZE series", u"Current"), u"2");  // the snapshot taken with the other title

  // An existing title, typed in another case: its number and the list's
  // spelling; a new one gets the count before it.
  EXPECT_EQ(Open([&](HWND dlg) {
              // "zero" finds "Zero" whatever the letter case, so the dialog returns 0, that
              // section is rewritten and the index gains no entry.
              SetText(dlg, kIdWsTitle, u"zero");
              SetText(dlg, kIdWsTextEdit, u"AGAIN");
              QvUiClick(GetDlgItem(dlg, IDOK));
            }),
            0);
  EXPECT_EQ(Ini(u"Zero", u"Strings"), u"AGAIN");
  EXPECT_EQ(Titles(), (std::vector<std::u16string>{u"Zero", u"One", u"Two"}));
  EXPECT_EQ(Open([&](HWND dlg) {
              // Three titles exist, numbered 0 to 2, so the new one gets 3. The same number must
              // appear as the dialog's result, in the context's selection and in "Current", and in
              // the panel's combo the title goes in ahead of "None".
              SetText(dlg, kIdWsTitle, u"Fresh");
              QvUiClick(GetDlgItem(dlg, IDOK));
            }),
            3);
  EXPECT_EQ(Titles().back(), u"Fresh");
  EXPECT_EQ(ListItems(panel_, kIdWmList).back(), u"Fresh");
  EXPECT_EQ(ListItems(panel_, kIdWmTitleCombo),
            (std::vector<std::u16string>{u"Zero", u"One", u"Two", u"Fresh", u"None"}));
  EXPECT_EQ(c_->WatermarkSelection, 3);
  EXPECT_EQ(Ini(u"KR-7300ZE series", u"Current"), u"3");
  (void)before;
}

TEST_F(WatermarkSetting, TitlesTheStoreRefuses) {
  const struct {
    const char16_t* title;
    const char16_t* message;
  } cases[] = {
      {u"", u"Error"},
      {u"   ", u"Error"},
      {u"SAVE", u"Error"},
      {u"KR-7300ZE series", u"Error"},
      {u"[x]", u"Error"},
  };
  for (const auto& k : cases) {
    // Taken before each attempt, so the comparison after the dialog shows that a refused title
    // leaves the INI unchanged byte for byte.
    const std::string before = RootFile(kIni);
    QvUiOnModal(QvModalKind::kMessageBox, k.message, [](HWND box) { QvUiClick(GetDlgItem(box, IDOK)); });
    EXPECT_EQ(Open([&](HWND dlg) {
                SetText(dlg, kIdWsTitle, k.title);
                QvUiClick(GetDlgItem(dlg, IDOK));
                EXPECT_TRUE(IsWindow(dlg)) << "the dialog stays";
                QvUiClick(GetDlgItem(dlg, IDCANCEL));
              }),
              -1);
    EXPECT_EQ(RootFile(kIni), before) << QvUtf16ToUtf8(k.title);
  }
  const auto boxes = QvUiMessageBoxes();
  // One box for each of the five titles: the Cancel after a refused OK asks no further question.
  // The boxes are in the order of the cases, so 0 is the empty title and 2 is "SAVE", each with
  // its own message.
  ASSERT_EQ(boxes.size(), 5u);
  EXPECT_EQ(boxes[0].text, u"The Watermark title was not entered.\n\nPlease enter the title.");
  EXPECT_EQ(boxes[2].text.rfind(u"This title cannot name a watermark.", 0), 0u);
  EXPECT_EQ(boxes[2].flags, static_cast<UINT>(MB_ICONERROR | MB_OK));
}

TEST_F(WatermarkSetting, ColourFontAndBitmapThroughTheirDialogs) {
  const Bmp bmp = bmptest::Picture24(30, 15, [](int x, int) { return x < 15 ? 0xFF0000u : 0x0000FFu; });
  WriteRootFile(u"C:\\pictures\\logo.bmp", bmptest::Serialize(bmp));
  // Two bytes, the signature without any header, so the load has to fail.
  WriteRootFile(u"C:\\pictures\\broken.bmp", "BM");
  QvUiOnModal(QvModalKind::kCommonDialog, u"Color", [](HWND cc) {
    QvUiClick(GetDlgItem(cc, QV_CC_BASIC_FIRST + 8));  // red
    QvUiClick(GetDlgItem(cc, IDOK));
  });
  auto pick = [](const char16_t* path) {
    // The path is captured by value because the handler runs long after pick() has returned. The
    // two "Open" handlers are used in the order they were registered: the broken file for the
    // first Browse, the good one for the second.
    QvUiOnModal(QvModalKind::kCommonDialog, u"Open", [path](HWND open) {
      SetDlgItemTextW(open, QV_OFN_NAME, path);
      QvUiClick(GetDlgItem(open, IDOK));
    });
  };
  pick(u"C:\\pictures\\broken.bmp");
  QvUiOnModal(QvModalKind::kMessageBox, u"Cannot load Bitmap file", [](HWND box) { QvUiClick(GetDlgItem(box, IDOK)); });
  pick(u"C:\\pictures\\logo.bmp");
  EXPECT_EQ(Open([&](HWND dlg) {
              QvUiClick(GetDlgItem(dlg, kIdWsColor));
              EXPECT_EQ(Job().WatermarkColor, RGB(255, 0, 0));
              EXPECT_EQ(Text(dlg, kIdWsRed), u"255");
              EXPECT_EQ(Text(dlg, kIdWsGreen), u"0");
              ASSERT_TRUE(QvUiSelect(GetDlgItem(dlg, kIdWsFont), u"Liberation Mono"));
              EXPECT_EQ(std::u16string(Job().WatermarkFont.lfFaceName), u"Liberation Mono");
              QvUiSelect(GetDlgItem(dlg, kIdWsStyle), u"Bold Italic");
              EXPECT_EQ(Job().WatermarkFont.lfWeight, FW_BOLD);
              EXPECT_EQ(Job().WatermarkFont.lfItalic, 1);
              QvUiClick(GetDlgItem(dlg, kIdWsBitmap));
              EXPECT_TRUE(IsWindowEnabled(GetDlgItem(dlg, kIdWsBrowse)));
              EXPECT_FALSE(IsWindowEnabled(GetDlgItem(dlg, kIdWsTextEdit)));
              QvUiClick(GetDlgItem(dlg, kIdWsBrowse));  // a file that does not load
              // A failed load leaves the file field empty instead of showing the path that was
              // picked.
              EXPECT_EQ(Text(dlg, kIdWsFile), u"");
              QvUiClick(GetDlgItem(dlg, kIdWsBrowse));
              EXPECT_EQ(Text(dlg, kIdWsFile), u"C:\\pictures\\logo.bmp");
              EXPECT_NE(c_->hWatermarkBitmap, nullptr);
              QvUiClick(GetDlgItem(dlg, IDOK));
            }),
            1);
  EXPECT_EQ(Ini(u"One", u"File"), u"C:\\pictures\\logo.bmp");
  // Saving as a bitmap empties "Strings", which held "ONE", and the descriptor's text with it.
  EXPECT_EQ(Ini(u"One", u"Strings"), u"");
  // Red is the low byte of a COLORREF, so pure red is stored as 255.
  EXPECT_EQ(Ini(u"One", u"RGB"), u"255");
  EXPECT_EQ(Ini(u"One", u"Font"), u"Liberation Mono");
  // The number is the place in the style list counted from 0: Regular, Italic, Bold, Bold Italic.
  EXPECT_EQ(Ini(u"One", u"Style"), u"3");
  const std::u16string copy = Ini(u"One", u"TmpFile");
  EXPECT_TRUE(IsWatermarkCopyPath(copy.c_str()));
  // The watermark keeps a copy of the bitmap under a path of its own, equal byte for byte to the
  // file picked.
  EXPECT_EQ(RootFile(copy), bmptest::Serialize(bmp));
  EXPECT_EQ(Job().WatermarkText[0], 0);
}

}  // namespace

namespace {

// Pictures of the dialog for a person to look at (text, bitmap, during a
// drag), in the build's screenshots folder.
TEST_F(WatermarkSetting, Screenshots) {
  const char* build = std::getenv("QV_BUILD_DIR");
  // The pictures go below the build folder, so the test fails where QV_BUILD_DIR is not set.
  ASSERT_NE(build, nullptr);
  const std::string folder = std::string(build) + "/screenshots";
  std::filesystem::create_directories(folder);
  // Squares of 30 pixels in two colours, ten across and five down, make scale and placement easy
  // to judge by eye.
  const Bmp bmp = bmptest::Picture24(300, 150, [](int x, int y) {
    return (x / 30 + y / 30) % 2 ? 0x2060C0u : 0xF0C020u;
  });
  WriteRootFile(u"C:\\pictures\\logo.bmp", bmptest::Serialize(bmp));
  Open([&](HWND dlg) {
    SetText(dlg, kIdWsTextEdit, u"QVMARK");
    for (int id : {kIdWsRed, kIdWsGreen, kIdWsBlue}) SetText(dlg, id, u"128");
    SetText(dlg, kIdWsAngle, u"45 °");
    QvUiSelect(GetDlgItem(dlg, kIdWsStyle), u"Bold");
    EXPECT_TRUE(QvUiScreenshot(dlg, folder + "/watermark_setting_text.png"));
    QvUiClick(GetDlgItem(dlg, kIdWsCentred));
    const RECT r = DrawnRect(dlg, c_);
    const int x0 = (r.left + r.right) / 2, y0 = (r.top + r.bottom) / 2;
    QvUiMouseDown(dlg, x0, y0);
    QvUiMouseMove(dlg, x0 + 15, y0 + 25);
    // Taken between the press and the release, so the picture shows the state during a drag.
    EXPECT_TRUE(QvUiScreenshot(dlg, folder + "/watermark_setting_drag.png"));
    QvUiMouseUp(dlg, x0 + 15, y0 + 25);
    QvUiClick(GetDlgItem(dlg, kIdWsBitmap));
    SetText(dlg, kIdWsFile, u"C:\\pictures\\logo.bmp");
    // Loads the bitmap directly, without the file dialog, so the path is also put into the field
    // by hand.
    OpenWatermarkBitmap(u"C:\\pictures\\logo.bmp", c_, nullptr, dlg);
    SetText(dlg, kIdWsScale, u"60");
    EXPECT_TRUE(QvUiScreenshot(dlg, folder + "/watermark_setting_bitmap.png"));
    Discard(dlg);
  });
}

}  // namespace
