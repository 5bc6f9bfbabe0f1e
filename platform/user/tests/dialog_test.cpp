// Dialogs from templates: units, the keyboard interface, modal loops and the
// scripts that answer them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "user/commdlg.h"
#include "user/dlgbuild.h"
#include "user/ui_test.h"
#include "user/winuser.h"
#include "win32/clock.h"
#include "win32/system.h"
#include "win32/modules.h"
#include "win32/strings.h"
#include "win32/sync.h"

namespace {

using B = QvDialogBuilder;

// The dialog procedures are plain callbacks with no way to reach the fixture, so they log through
// this pointer. It is set between SetUp and TearDown, and null at other times, which the
// procedures test before they use it.
std::vector<std::string>* g_log = nullptr;

// The shared procedure: it logs a click by control id and ends the dialog with the id of OK or
// Cancel, so the modal call's result tells which of the two closed it. The log entry is written
// before EndDialog.
INT_PTR CALLBACK Plain(HWND dlg, UINT msg, WPARAM wp, LPARAM lp) {
  // TRUE lets the dialog manager place the first focus, which the keyboard test relies on when it
  // expects control 10.
  if (msg == WM_INITDIALOG) return TRUE;
  if (msg == WM_COMMAND && g_log) {
    // BN_CLICKED is 0, so nonzero codes such as an edit's EN_CHANGE arrive here too but leave no
    // line.
    if (HIWORD(wp) == BN_CLICKED) g_log->push_back("clicked " + std::to_string(LOWORD(wp)));
    if (LOWORD(wp) == IDOK || LOWORD(wp) == IDCANCEL) EndDialog(dlg, LOWORD(wp));
    return TRUE;
  }
  return FALSE;
}

class DialogTest : public QvUiTest {
 protected:
  void SetUp() override {
    QvUiTest::SetUp();
    g_log = &log_;
  }
  void TearDown() override {
    // Cleared before the base teardown, so messages that arrive during it find null instead of a
    // log about to be destroyed.
    g_log = nullptr;
    QvUiTest::TearDown();
  }
  // Swapping leaves the log empty, so a second call returns just what was logged since the first.
  std::vector<std::string> Take() {
    std::vector<std::string> out;
    out.swap(log_);
    return out;
  }
  static int FocusId() { return GetDlgCtrlID(GetFocus()); }
  std::vector<std::string> log_;
};

TEST_F(DialogTest, TemplateUnitsBecomePixelsByTheFontsBaseUnits) {
  B b(u"Units", 20, 10, 200, 100);
  b.Add(B::kButton, 300, 10, 20, 50, 14, BS_PUSHBUTTON, u"Button");
  HWND dlg = CreateDialogIndirectParamW(nullptr, b.Template(), nullptr, Plain, 0);
  ASSERT_NE(dlg, nullptr);
  // The base units of the dialog font: the average width of A-Z a-z and the
  // cell height.
  HFONT font = reinterpret_cast<HFONT>(SendMessageW(dlg, WM_GETFONT, 0, 0));
  ASSERT_NE(font, nullptr);
  HDC dc = GetDC(dlg);
  // The font must be selected for the measurements to apply to it, and the old one goes back
  // before the DC is released.
  HGDIOBJ old = SelectObject(dc, font);
  SIZE letters{};
  GetTextExtentPoint32W(dc, u"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz", 52, &letters);
  TEXTMETRICW tm{};
  GetTextMetricsW(dc, &tm);
  SelectObject(dc, old);
  ReleaseDC(dlg, dc);
  // 52 letters divided by 26 gives twice the average width; adding 1 before halving rounds to
  // nearest. A total of 312 gives 12, then 13 / 2 = 6.
  const int bx = (letters.cx / 26 + 1) / 2, by = tm.tmHeight;
  // With the pinned font they are fixed.
  EXPECT_EQ(bx, 6);
  EXPECT_EQ(by, 13);
  RECT client{};
  GetClientRect(dlg, &client);
  // Horizontal units are quarters of bx, vertical ones eighths of by, and MulDiv rounds to
  // nearest: 200 * 6 / 4 = 300, and 100 * 13 / 8 = 162.5 becomes 163.
  EXPECT_EQ(client.right, MulDiv(200, bx, 4));
  EXPECT_EQ(client.bottom, MulDiv(100, by, 8));
  RECT r{};
  GetWindowRect(GetDlgItem(dlg, 300), &r);
  // The rectangle is passed as two points, turning screen coordinates into the dialog's client
  // coordinates, the ones the template uses.
  MapWindowPoints(nullptr, dlg, reinterpret_cast<POINT*>(&r), 2);
  // In numbers: left 15, top 32.5 rounded to 33, width 75, height 22.75 rounded to 23.
  EXPECT_EQ(r.left, MulDiv(10, bx, 4));
  EXPECT_EQ(r.top, MulDiv(20, by, 8));
  EXPECT_EQ(r.right - r.left, MulDiv(50, bx, 4));
  EXPECT_EQ(r.bottom - r.top, MulDiv(14, by, 8));
  RECT mapped{10, 20, 60, 34};
  MapDialogRect(dlg, &mapped);
  // Each coordinate on its own (sizes in a template are mapped as sizes).
  EXPECT_EQ(mapped.left, r.left);
  EXPECT_EQ(mapped.top, r.top);
  // The bottom is compared with its own formula and not with r.bottom: 34 * 13 / 8 = 55.25 gives
  // 55, while top 33 plus height 23 gives 56.
  EXPECT_EQ(mapped.bottom, MulDiv(34, by, 8));
  // A control the template does not hold is absent.
  SetLastError(0);
  EXPECT_EQ(GetDlgItem(dlg, 301), nullptr);
  DestroyWindow(dlg);
}

TEST_F(DialogTest, KeyboardInterfaceTabsArrowsMnemonicsEnterAndEscape) {
  B b(u"Keys", 0, 0, 200, 150);
  b.Add(B::kButton, 10, 5, 5, 60, 10, BS_AUTOCHECKBOX | WS_TABSTOP, u"&First");
  b.Add(B::kButton, 11, 5, 20, 60, 10, BS_AUTOCHECKBOX | WS_TABSTOP | WS_DISABLED, u"Disabled");
  // WS_GROUP opens the radio group, which runs up to the next control with WS_GROUP, the label 15.
  // Radios 13 and 14 have no tab stop of their own and are reached by arrows.
  b.Add(B::kButton, 12, 5, 35, 60, 10, BS_AUTORADIOBUTTON | WS_TABSTOP | WS_GROUP, u"Radio &A");
  b.Add(B::kButton, 13, 5, 47, 60, 10, BS_AUTORADIOBUTTON, u"Radio &B");
  b.Add(B::kButton, 14, 5, 59, 60, 10, BS_AUTORADIOBUTTON, u"Radio C");
  b.Add(B::kStatic, 15, 5, 75, 30, 8, SS_LEFT | WS_GROUP, u"&Name:");
  b.Add(B::kEdit, 16, 40, 73, 60, 12, ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP);
  b.Add(B::kButton, IDOK, 5, 120, 50, 14, BS_DEFPUSHBUTTON | WS_TABSTOP | WS_GROUP, u"OK");
  b.Add(B::kButton, IDCANCEL, 60, 120, 50, 14, BS_PUSHBUTTON | WS_TABSTOP, u"Cancel");
  b.Add(B::kButton, 17, 115, 120, 50, 14, BS_PUSHBUTTON | WS_TABSTOP, u"Other");
  // The script is registered before the modal call, because that call does not return until the
  // dialog has ended; the script runs inside it.
  QvUiOnModal(QvModalKind::kDialog, u"Keys", [this](HWND dlg) {
    EXPECT_EQ(FocusId(), 10);  // the first tab stop
    QvUiKeys("Tab");           // the disabled one is skipped
    EXPECT_EQ(FocusId(), 12);
    QvUiKeys("Down");  // arrows move in the group and click the radio
    EXPECT_EQ(FocusId(), 13);
    EXPECT_EQ(IsDlgButtonChecked(dlg, 13), BST_CHECKED);
    QvUiKeys("Tab");  // out of the group, past the label, into the edit
    EXPECT_EQ(FocusId(), 16);
    QvUiKeys("Shift+Tab");  // back into the group: its checked button
    EXPECT_EQ(FocusId(), 13);
    QvUiKeys("Alt+N");  // a label's mnemonic focuses the control after it
    EXPECT_EQ(FocusId(), 16);
    QvUiKeys("Alt+F");  // a check box's mnemonic clicks it
    EXPECT_EQ(IsDlgButtonChecked(dlg, 10), BST_CHECKED);
    QvUiKeys("Space");  // Space on the focused check box
    EXPECT_EQ(IsDlgButtonChecked(dlg, 10), BST_UNCHECKED);
    // Makes 17 the default in place of OK. The focus then goes to the edit, since a focused push
    // button would take Enter for itself.
    SendMessageW(dlg, DM_SETDEFID, 17, 0);
    SetFocus(GetDlgItem(dlg, 16));
    QvUiKeys("Enter");  // to the default push button
    QvUiKeys("Escape");
  });
  INT_PTR r = DialogBoxIndirectParamW(nullptr, b.Template(), nullptr, Plain, 0);
  EXPECT_EQ(r, IDCANCEL);
  // In order: 13 from the Down arrow, 10 from Alt+F, 10 from Space, 17 from Enter, and 2, which is
  // IDCANCEL, from Escape. The Tab moves add no line.
  EXPECT_EQ(Take(), (std::vector<std::string>{"clicked 13", "clicked 10", "clicked 10", "clicked 17", "clicked 2"}));
}

TEST_F(DialogTest, TabEntersAControlParentChild) {
  // DS_CONTROL marks the page as a control parent, so Tab goes through its children instead of
  // treating the page as one control.
  B inner(u"", 0, 0, 100, 40, WS_CHILD | WS_VISIBLE | DS_CONTROL | DS_SETFONT);
  inner.Add(B::kEdit, 21, 5, 5, 60, 12, WS_BORDER | WS_TABSTOP);
  inner.Add(B::kEdit, 22, 5, 20, 60, 12, WS_BORDER | WS_TABSTOP);
  B outer(u"Outer", 0, 0, 200, 100);
  outer.Add(B::kButton, 20, 5, 5, 50, 14, BS_PUSHBUTTON | WS_TABSTOP, u"A");
  outer.Add(B::kButton, IDOK, 5, 80, 50, 14, BS_DEFPUSHBUTTON | WS_TABSTOP, u"OK");
  QvUiOnModal(QvModalKind::kDialog, u"Outer", [&inner](HWND dlg) {
    HWND child = CreateDialogIndirectParamW(nullptr, inner.Template(), dlg, Plain, 0);
    ASSERT_NE(child, nullptr);
    // Tab order follows the z-order of siblings, so placing the page behind button 20 puts its
    // edits between "A" and OK.
    SetWindowPos(child, GetDlgItem(dlg, 20), 0, 30, 0, 0, SWP_NOSIZE);  // after "A" in tab order
    SetFocus(GetDlgItem(dlg, 20));
    std::vector<int> order;
    for (int i = 0; i < 4; ++i) {
      QvUiKeys("Tab");
      order.push_back(FocusId());
    }
    // From 20 the Tab goes into the page (21, 22), out to OK, and wraps round to 20.
    EXPECT_EQ(order, (std::vector<int>{21, 22, IDOK, 20}));
    // The outer template has no Cancel button, yet Escape still sends IDCANCEL to its procedure.
    QvUiKeys("Escape");
  });
  EXPECT_EQ(DialogBoxIndirectParamW(nullptr, outer.Template(), nullptr, Plain, 0), IDCANCEL);
}

// A modal dialog disables its owner, nests, and is gone before the call
// returns.
TEST_F(DialogTest, ModalLoopsNestAndDisableTheirOwners) {
  HWND owner = CreateWindowExW(0, u"Static", u"owner", WS_POPUP | WS_VISIBLE, 0, 0, 50, 50, nullptr, nullptr, nullptr,
                               nullptr);
  B outer(u"Outer", 0, 0, 100, 60);
  outer.Add(B::kButton, IDOK, 5, 40, 50, 14, BS_DEFPUSHBUTTON | WS_TABSTOP, u"OK");
  B inner(u"Inner", 0, 0, 80, 40);
  // Filled by the Outer script before it opens Inner, so the Inner script can compare against it.
  HWND outerWindow = nullptr;
  INT_PTR innerResult = 0;
  QvUiOnModal(QvModalKind::kDialog, u"Outer", [&](HWND dlg) {
    outerWindow = dlg;
    EXPECT_FALSE(IsWindowEnabled(owner));
    // Blocks here until the Inner script has ended its dialog, so the result and the re-enabled
    // owner can be checked on the next lines.
    innerResult = DialogBoxIndirectParamW(nullptr, inner.Template(), dlg, Plain, 0);
    EXPECT_TRUE(IsWindowEnabled(dlg));
    EXPECT_FALSE(QvUiModalEnded(dlg));
    // The result need not be a button id: 77 comes back from the outermost call and 5 from the
    // nested one, showing that the two results are kept apart.
    EndDialog(dlg, 77);
    // Told to end, the loop goes on until this script returns.
    EXPECT_TRUE(QvUiModalEnded(dlg));
    EXPECT_TRUE(IsWindow(dlg));
  });
  QvUiOnModal(QvModalKind::kDialog, u"Inner", [&](HWND dlg) {
    EXPECT_FALSE(IsWindowEnabled(outerWindow));
    EXPECT_EQ(GetParent(dlg), outerWindow);
    EndDialog(dlg, 5);
    EXPECT_TRUE(QvUiModalEnded(dlg));
    EXPECT_FALSE(QvUiModalEnded(outerWindow));
    // The owner is an ordinary window with no modal loop, and is not reported as ended.
    EXPECT_FALSE(QvUiModalEnded(owner));
  });
  EXPECT_EQ(DialogBoxIndirectParamW(nullptr, outer.Template(), owner, Plain, 0), 77);
  EXPECT_EQ(innerResult, 5);
  EXPECT_FALSE(IsWindow(outerWindow));
  EXPECT_TRUE(IsWindowEnabled(owner));
}

// Where ChainProc leaves its results. It lives on the test's stack, which is enough because the
// modal call returns before the test does.
struct Chain {
  int answer = 0;
  COLORREF colour = 0;
};

INT_PTR CALLBACK ChainProc(HWND dlg, UINT msg, WPARAM wp, LPARAM lp) {
  // Null until WM_INITDIALOG has stored the pointer passed as the dialog's parameter; the pointer
  // is used for commands, which come after that.
  auto* c = reinterpret_cast<Chain*>(GetWindowLongPtrW(dlg, DWLP_USER));
  if (msg == WM_INITDIALOG) {
    SetWindowLongPtrW(dlg, DWLP_USER, lp);
    return TRUE;
  }
  if (msg != WM_COMMAND) return FALSE;
  switch (LOWORD(wp)) {
    // MessageBoxW returns once its script has answered, so the click that led here is not finished
    // until then.
    case 201: c->answer = MessageBoxW(dlg, u"Go on?", u"Question", MB_YESNO | MB_ICONQUESTION); break;
    case 202: {
      HMODULE m = LoadLibraryW(u"comdlg32.dll");
      auto choose = reinterpret_cast<PFN_CHOOSECOLORW>(GetProcAddress(m, "ChooseColorW"));
      // The colour dialog requires lpCustColors to point to 16 entries.
      COLORREF custom[16] = {};
      CHOOSECOLORW cc{};
      cc.lStructSize = sizeof cc;
      cc.hwndOwner = dlg;
      cc.lpCustColors = custom;
      // A cancelled dialog returns zero and leaves the colour at its initial 0.
      if (choose && choose(&cc)) c->colour = cc.rgbResult;
      FreeLibrary(m);
      break;
    }
    case IDOK:
    case IDCANCEL: EndDialog(dlg, LOWORD(wp)); break;
  }
  return TRUE;
}

TEST_F(DialogTest, ScriptsAnswerADialogThenAMessageBoxThenACommonDialog) {
  B b(u"Chain", 0, 0, 150, 60);
  b.Add(B::kButton, 201, 5, 5, 60, 14, BS_PUSHBUTTON | WS_TABSTOP, u"&Ask");
  b.Add(B::kButton, 202, 70, 5, 60, 14, BS_PUSHBUTTON | WS_TABSTOP, u"&Colour");
  b.Add(B::kButton, IDOK, 5, 40, 50, 14, BS_DEFPUSHBUTTON | WS_TABSTOP, u"OK");
  std::vector<std::string> order;
  QvUiOnModal(QvModalKind::kDialog, u"Chain", [&](HWND dlg) {
    order.push_back("dialog");
    // This click returns after the message box has been answered, and the next one after the
    // colour dialog has closed. That nesting fixes the order the test checks.
    QvUiClick(GetDlgItem(dlg, 201));
    QvUiClick(GetDlgItem(dlg, 202));
    QvUiClick(GetDlgItem(dlg, IDOK));
  });
  QvUiOnModal(QvModalKind::kMessageBox, u"Question", [&](HWND box) {
    order.push_back("message box");
    QvUiClick(GetDlgItem(box, IDYES));
  });
  QvUiOnModal(QvModalKind::kCommonDialog, u"Color", [&](HWND cc) {
    order.push_back("colour");
    // The ninth id of the basic colours; choosing it must yield RGB(255, 0, 0) below.
    QvUiClick(GetDlgItem(cc, QV_CC_BASIC_FIRST + 8));
    QvUiClick(GetDlgItem(cc, IDOK));
  });
  Chain chain;
  EXPECT_EQ(DialogBoxIndirectParamW(nullptr, b.Template(), nullptr, ChainProc, reinterpret_cast<LPARAM>(&chain)), IDOK);
  EXPECT_EQ(order, (std::vector<std::string>{"dialog", "message box", "colour"}));
  EXPECT_EQ(chain.answer, IDYES);
  EXPECT_EQ(chain.colour, RGB(255, 0, 0));
  auto boxes = QvUiMessageBoxes();
  // One record for the whole chain: the dialog and the colour dialog are not listed as message
  // boxes. It is an ASSERT because boxes[0] is read next.
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, u"Go on?");
  EXPECT_EQ(boxes[0].flags, static_cast<UINT>(MB_YESNO | MB_ICONQUESTION));
  EXPECT_EQ(boxes[0].result, IDYES);
}

TEST_F(DialogTest, AnUnansweredModalIsCancelledAndReported) {
  B b(u"Lonely", 0, 0, 100, 60);
  b.Add(B::kButton, IDOK, 5, 40, 50, 14, BS_DEFPUSHBUTTON | WS_TABSTOP, u"OK");
  INT_PTR r = 0;
  int box = 0;
  // No script is registered for either modal, so both must be closed without an answer. The
  // reports are collected here as strings, one per modal, in the order they were opened.
  auto failures = CatchUiFailures([&] {
    r = DialogBoxIndirectParamW(nullptr, b.Template(), nullptr, Plain, 0);
    box = MessageBoxW(nullptr, u"Anyone?", u"Nobody", MB_OKCANCEL);
  });
  EXPECT_EQ(r, IDCANCEL);
  EXPECT_EQ(box, IDCANCEL);
  ASSERT_EQ(failures.size(), 2u);
  EXPECT_NE(failures[0].find("unanswered dialog \"Lonely\""), std::string::npos) << failures[0];
  EXPECT_NE(failures[1].find("unanswered message box \"Nobody\""), std::string::npos) << failures[1];
}

INT_PTR CALLBACK MeasureProc(HWND dlg, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_MEASUREITEM && g_log) {
    // The parent must fill in the height; the list box is expected to report the same 20
    // afterwards.
    reinterpret_cast<MEASUREITEMSTRUCT*>(lp)->itemHeight = 20;
    g_log->push_back("WM_MEASUREITEM " + std::to_string(wp));
    return TRUE;
  }
  if (msg == WM_INITDIALOG && g_log) g_log->push_back("WM_INITDIALOG");
  // For the WM_CTLCOLOR messages the brush is the procedure's return value itself and does not go
  // through DWLP_MSGRESULT.
  if (msg == WM_CTLCOLORSTATIC) return reinterpret_cast<INT_PTR>(GetStockObject(WHITE_BRUSH));
  if (msg == WM_NOTIFY) {
    // A dialog procedure's return value says whether it handled the message; the result for the
    // sender goes into DWLP_MSGRESULT, and TRUE makes it count.
    SetWindowLongPtrW(dlg, DWLP_MSGRESULT, 1234);
    return TRUE;
  }
  return msg == WM_INITDIALOG;
}

TEST_F(DialogTest, MeasureItemBeforeInitDialogAndDefDlgProcResults) {
  B b(u"Owner", 0, 0, 150, 80);
  // A fixed-height owner-drawn list asks for its item height once, while it is being created. The
  // controls are created before WM_INITDIALOG, hence the order expected below.
  b.Add(B::kListBox, 31, 5, 5, 80, 40, LBS_OWNERDRAWFIXED | WS_BORDER);
  b.Add(B::kButton, 32, 90, 5, 50, 10, BS_AUTOCHECKBOX, u"Check");
  b.Add(B::kEdit, 33, 90, 20, 50, 12, ES_READONLY | WS_BORDER);
  HWND dlg = CreateDialogIndirectParamW(nullptr, b.Template(), nullptr, MeasureProc, 0);
  ASSERT_NE(dlg, nullptr);
  ShowWindow(dlg, SW_SHOW);
  EXPECT_EQ(Take(), (std::vector<std::string>{"WM_MEASUREITEM 31", "WM_INITDIALOG"}));
  EXPECT_EQ(SendDlgItemMessageW(dlg, 31, LB_GETITEMHEIGHT, 0, 0), 20);
  // DWLP_MSGRESULT is what SendMessage returns.
  NMHDR nm{GetDlgItem(dlg, 31), 31, 0};
  EXPECT_EQ(SendMessageW(dlg, WM_NOTIFY, 31, reinterpret_cast<LPARAM>(&nm)), 1234);
  // Check boxes and read-only edits ask with WM_CTLCOLORSTATIC: the page's
  // brush fills them.
  QvUiPump();
  for (int id : {32, 33}) {
    RECT c{};
    GetClientRect(GetDlgItem(dlg, id), &c);
    // Two pixels in from the right edge and two down keeps clear of the check mark and its label.
    // The mask drops the top byte, leaving the colour.
    EXPECT_EQ(QvUiPixel(GetDlgItem(dlg, id), c.right - 2, 2) & 0xFFFFFF, RGB(255, 255, 255)) << id;
  }
  DestroyWindow(dlg);
}

TEST_F(DialogTest, GetDlgItemIntLeavesOverflowUntranslated) {
  B b(u"Ints", 0, 0, 100, 40);
  b.Add(B::kEdit, 40, 5, 5, 80, 12, WS_BORDER);
  HWND dlg = CreateDialogIndirectParamW(nullptr, b.Template(), nullptr, Plain, 0);
  struct Row {
    const char16_t* text;
    BOOL sign;
    BOOL ok;
    UINT value;
  };
  // The rows sit on the limits: 4294967295 is the largest UINT and passes, one more fails;
  // 2147483648 is one past the largest signed value. A negative number comes back as its UINT bit
  // pattern, and a failure gives 0.
  const Row rows[] = {{u"123", FALSE, TRUE, 123},         {u" 42", FALSE, TRUE, 42},
                      {u"-12", TRUE, TRUE, static_cast<UINT>(-12)}, {u"-12", FALSE, FALSE, 0},
                      {u"12abc", FALSE, FALSE, 0},        {u"4294967295", FALSE, TRUE, 4294967295u},
                      {u"4294967296", FALSE, FALSE, 0},   {u"2147483648", TRUE, FALSE, 0},
                      {u"", FALSE, FALSE, 0}};
  for (const Row& r : rows) {
    SetDlgItemTextW(dlg, 40, r.text);
    // 2 is neither TRUE nor FALSE, so the check on ok also proves that the call wrote it.
    BOOL ok = 2;
    EXPECT_EQ(GetDlgItemInt(dlg, 40, &ok, r.sign), r.value) << QvUtf16ToUtf8(r.text);
    EXPECT_EQ(ok, r.ok) << QvUtf16ToUtf8(r.text);
  }
  DestroyWindow(dlg);
}

}  // namespace
