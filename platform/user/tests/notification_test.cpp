// The notification rules of the standard controls, by program and by user,
// as one table: what happens, and exactly what the parent gets.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "user/dlgbuild.h"
#include "user/ui_test.h"
#include "user/winuser.h"

namespace {

// The numbers matter: CodeName, IsFocusCode and Recorder tell the kind of control from its id
// range. Buttons lie from 100 up to 119, edits from 120, combos from 130, and the list is 140. A
// new control needs an id inside the range of its kind.
enum : int {
  kPush = 100, kAutoCheck, kAuto3State, kPlainCheck,
  kRadio1 = 110, kRadio2, kRadio3, kOtherGroup,
  kEdit = 120, kMultiEdit,
  kCombo = 130, kDropList,
  kList = 140,
  kScroll = 150,
};

// Null while SetUp fills the controls, so Recorder ignores the notices that causes.
std::vector<std::string>* g_log = nullptr;

// Notification codes overlap between control classes (LBN_SELCHANGE and CBN_SELCHANGE are both 1),
// so the id's range picks the table first.
std::string CodeName(int id, int code) {
  if (id >= kPush && id < kEdit) {
    switch (code) {
      case BN_CLICKED: return "BN_CLICKED";
      case BN_DOUBLECLICKED: return "BN_DOUBLECLICKED";
    }
  } else if (id >= kEdit && id < kCombo) {
    switch (code) {
      case EN_UPDATE: return "EN_UPDATE";
      case EN_CHANGE: return "EN_CHANGE";
      case EN_MAXTEXT: return "EN_MAXTEXT";
    }
  } else if (id >= kCombo && id < kList) {
    switch (code) {
      case CBN_SELCHANGE: return "CBN_SELCHANGE";
      case CBN_DROPDOWN: return "CBN_DROPDOWN";
      case CBN_CLOSEUP: return "CBN_CLOSEUP";
      case CBN_SELENDOK: return "CBN_SELENDOK";
      case CBN_SELENDCANCEL: return "CBN_SELENDCANCEL";
      case CBN_EDITUPDATE: return "CBN_EDITUPDATE";
      case CBN_EDITCHANGE: return "CBN_EDITCHANGE";
      case CBN_DBLCLK: return "CBN_DBLCLK";
    }
  } else if (id == kList) {
    switch (code) {
      case LBN_SELCHANGE: return "LBN_SELCHANGE";
      case LBN_DBLCLK: return "LBN_DBLCLK";
    }
  }
  // A code without a name is still logged by number, so an unexpected notice makes a row fail
  // instead of vanishing.
  return "code " + std::to_string(code);
}

// Focus notices are left out of the log because they depend on which control an earlier row left
// focused. The codes differ per class, hence the same id ranges as in CodeName.
bool IsFocusCode(int id, int code) {
  if (id >= kPush && id < kEdit) return code == BN_SETFOCUS || code == BN_KILLFOCUS;
  if (id >= kEdit && id < kCombo) return code == EN_SETFOCUS || code == EN_KILLFOCUS;
  if (id >= kCombo && id < kList) return code == CBN_SETFOCUS || code == CBN_KILLFOCUS;
  if (id == kList) return code == LBN_SETFOCUS || code == LBN_KILLFOCUS;
  return false;
}

// The horizontal codes share these values (SB_LINELEFT equals SB_LINEUP), so one set of names
// serves both directions.
const char* ScrollName(int code) {
  switch (code) {
    case SB_LINEUP: return "SB_LINEUP";
    case SB_LINEDOWN: return "SB_LINEDOWN";
    case SB_PAGEUP: return "SB_PAGEUP";
    case SB_PAGEDOWN: return "SB_PAGEDOWN";
    case SB_THUMBTRACK: return "SB_THUMBTRACK";
    case SB_THUMBPOSITION: return "SB_THUMBPOSITION";
    case SB_ENDSCROLL: return "SB_ENDSCROLL";
  }
  return "SB_?";
}

// Each notice with the state the parent sees at that moment: a button's
// check, a combo's or list's selection, an edit's modify flag.
INT_PTR CALLBACK Recorder(HWND dlg, UINT msg, WPARAM wp, LPARAM lp) {
  // The dialog is created before the log is attached, so WM_INITDIALOG also gets FALSE here, and
  // the dialog manager does not set the focus.
  if (!g_log) return FALSE;
  // A control's notice carries its window in lp; commands from menus and accelerators carry zero
  // and are not recorded.
  if (msg == WM_COMMAND && lp) {
    const int id = LOWORD(wp), code = HIWORD(wp);
    if (IsFocusCode(id, code)) return TRUE;
    std::string line = std::to_string(id) + " " + CodeName(id, code);
    HWND c = reinterpret_cast<HWND>(lp);
    // A push button has no check state worth showing, so its line stays "100 BN_CLICKED", while a
    // check box gives for example "101 BN_CLICKED check=1".
    if (code == BN_CLICKED && id != kPush) line += " check=" + std::to_string(IsDlgButtonChecked(dlg, id));
    if (id >= kCombo && id < kList && code == CBN_SELCHANGE)
      line += " sel=" + std::to_string(SendMessageW(c, CB_GETCURSEL, 0, 0));
    if (id == kList && code == LBN_SELCHANGE) line += " sel=" + std::to_string(SendMessageW(c, LB_GETCURSEL, 0, 0));
    if (id >= kEdit && id < kCombo && code == EN_CHANGE)
      line += " modify=" + std::to_string(SendMessageW(c, EM_GETMODIFY, 0, 0));
    g_log->push_back(line);
    return TRUE;
  }
  if (msg == WM_HSCROLL || msg == WM_VSCROLL) {
    HWND bar = reinterpret_cast<HWND>(lp);
    // The position is read back from the bar and not from the message, so the line shows whether
    // the bar moved its own thumb.
    g_log->push_back(std::string(msg == WM_HSCROLL ? "hscroll " : "vscroll ") + ScrollName(LOWORD(wp)) +
                     " pos=" + std::to_string(GetScrollPos(bar, SB_CTL)));
    return TRUE;
  }
  return msg == WM_INITDIALOG;
}

// Its members are public because the table's lambdas, which are not members, use Item, dlg_ and
// log_.
class NotificationTest : public QvUiTest {
 public:
  void SetUp() override {
    QvUiTest::SetUp();
    QvDialogBuilder b(u"Notices", 10, 10, 300, 200);
    using B = QvDialogBuilder;
    b.Add(B::kButton, kPush, 5, 5, 50, 14, BS_PUSHBUTTON | WS_TABSTOP, u"Push");
    b.Add(B::kButton, kAutoCheck, 5, 22, 60, 10, BS_AUTOCHECKBOX | WS_TABSTOP, u"Auto");
    b.Add(B::kButton, kAuto3State, 5, 34, 60, 10, BS_AUTO3STATE | WS_TABSTOP, u"Three");
    b.Add(B::kButton, kPlainCheck, 5, 46, 60, 10, BS_CHECKBOX | WS_TABSTOP, u"Plain");
    b.Add(B::kButton, kRadio1, 5, 60, 60, 10, BS_AUTORADIOBUTTON | WS_GROUP | WS_TABSTOP, u"One");
    b.Add(B::kButton, kRadio2, 5, 72, 60, 10, BS_AUTORADIOBUTTON, u"Two");
    b.Add(B::kButton, kRadio3, 5, 84, 60, 10, BS_AUTORADIOBUTTON, u"Three");
    // WS_GROUP starts a second radio group here; the radio button row checks that a click in the
    // first one leaves this button alone.
    b.Add(B::kButton, kOtherGroup, 5, 96, 60, 10, BS_AUTORADIOBUTTON | WS_GROUP, u"Other");
    b.Add(B::kEdit, kEdit, 80, 5, 80, 12, ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP);
    b.Add(B::kEdit, kMultiEdit, 80, 20, 80, 30, ES_MULTILINE | ES_AUTOVSCROLL | WS_BORDER | WS_TABSTOP);
    b.Add(B::kComboBox, kCombo, 80, 55, 80, 60, CBS_DROPDOWN | WS_VSCROLL | WS_TABSTOP);
    b.Add(B::kComboBox, kDropList, 170, 55, 80, 60, CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP);
    // Without LBS_NOTIFY a list box does not tell its parent about selections and double clicks.
    b.Add(B::kListBox, kList, 170, 5, 80, 40, LBS_NOTIFY | WS_VSCROLL | WS_BORDER | WS_TABSTOP);
    b.Add(B::kScrollBar, kScroll, 80, 150, 150, 10, SBS_HORZ);
    dlg_ = CreateDialogIndirectParamW(nullptr, b.Template(), nullptr, Recorder, 0);
    ASSERT_NE(dlg_, nullptr);
    ShowWindow(dlg_, SW_SHOW);
    for (int id : {kCombo, kDropList}) {
      for (const char16_t* t : {u"Zero", u"One", u"Two", u"Three"})
        SendDlgItemMessageW(dlg_, id, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(t));
    }
    for (const char16_t* t : {u"Zero", u"One", u"Two", u"Three"})
      SendDlgItemMessageW(dlg_, kList, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(t));
    // Range 0 to 100, page 10, position 50.
    SCROLLINFO si{sizeof si, SIF_RANGE | SIF_PAGE | SIF_POS, 0, 100, 10, 50, 0};
    SetScrollInfo(Item(kScroll), SB_CTL, &si, TRUE);
    // Handles what creation and filling left in the queue. The log is attached after it, so the
    // first row starts without those notices.
    QvUiPump();
    g_log = &log_;
  }
  void TearDown() override {
    g_log = nullptr;
    QvUiTest::TearDown();
  }
  HWND Item(int id) { return GetDlgItem(dlg_, id); }

  HWND dlg_ = nullptr;
  std::vector<std::string> log_;
};

// One row: the name shown on failure, the action, and the complete list of lines it must produce.
// An empty list means the action must be silent.
struct Case {
  const char* what;
  std::function<void(NotificationTest&)> act;
  std::vector<std::string> expected;
};

// The remaining fields of QvClick keep their defaults.
QvClick At(int x, int y) {
  QvClick c;
  c.x = x;
  c.y = y;
  return c;
}

// A list box item's centre, in the list's client coordinates.
QvClick ListItem(HWND list, int index) {
  RECT r{};
  // The rectangle depends on the list's scroll position at the time of the call, so the point is
  // worked out just before each click.
  SendMessageW(list, LB_GETITEMRECT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&r));
  return At((r.left + r.right) / 2, (r.top + r.bottom) / 2);
}

// The rows run in order on one dialog and inherit its state: the scroll position 20 set near the
// top is the pos=20 expected in the last row, and the text limit set on the edit stays in force.
// Moving or inserting a row can change what later ones expect.
TEST_F(NotificationTest, TableOfNoticesByProgramAndByUser) {
  const std::vector<Case> cases = {
      // ---- a program's changes: nothing ------------------------------------------------
      {"CB_SETCURSEL (the combo's edit follows silently)",
       [](NotificationTest& t) {
         // Index 2 is the third string added, "Two", as the text check confirms.
         SendMessageW(t.Item(kCombo), CB_SETCURSEL, 2, 0);
         WCHAR text[16] = {};
         GetWindowTextW(t.Item(kCombo), text, 16);
         EXPECT_EQ(std::u16string(text), u"Two");
       },
       {}},
      {"LB_SETCURSEL", [](NotificationTest& t) { SendMessageW(t.Item(kList), LB_SETCURSEL, 1, 0); }, {}},
      {"BM_SETCHECK", [](NotificationTest& t) { SendMessageW(t.Item(kAutoCheck), BM_SETCHECK, BST_CHECKED, 0); }, {}},
      {"CheckRadioButton", [](NotificationTest& t) { CheckRadioButton(t.dlg_, kRadio1, kRadio3, kRadio2); }, {}},
      {"SetScrollPos", [](NotificationTest& t) { SetScrollPos(t.Item(kScroll), SB_CTL, 20, TRUE); }, {}},
      // ---- WM_SETTEXT on edits ------------------------------------------------------------
      {"WM_SETTEXT on a single-line edit clears the modify flag",
       [](NotificationTest& t) {
         // Set beforehand, so that modify=0 in the expected line proves the flag was cleared and
         // not merely never set. The value is the one seen during EN_CHANGE.
         SendMessageW(t.Item(kEdit), EM_SETMODIFY, TRUE, 0);
         SetWindowTextW(t.Item(kEdit), u"abc");
       },
       {"120 EN_UPDATE", "120 EN_CHANGE modify=0"}},
      {"WM_SETTEXT on a multi-line edit", [](NotificationTest& t) { SetWindowTextW(t.Item(kMultiEdit), u"abc"); },
       {}},
      // ---- typing ---------------------------------------------------------------------------
      {"typing into an edit",
       [](NotificationTest& t) { QvUiType(t.Item(kEdit), u"ab"); },
       {"120 EN_UPDATE", "120 EN_CHANGE modify=1", "120 EN_UPDATE", "120 EN_CHANGE modify=1"}},
      {"typing past EM_LIMITTEXT (WM_SETTEXT is not limited)",
       [](NotificationTest& t) {
         SendMessageW(t.Item(kEdit), EM_LIMITTEXT, 3, 0);
         // Four characters go in despite the limit of 3, leaving the edit already over it when "e"
         // is typed.
         SendMessageW(t.Item(kEdit), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(u"abcd"));
         // Drops the EN_UPDATE and EN_CHANGE that WM_SETTEXT has just caused, so the row compares
         // the typed key alone.
         t.log_.clear();
         QvUiType(t.Item(kEdit), u"e");
         WCHAR text[16] = {};
         GetWindowTextW(t.Item(kEdit), text, 16);
         EXPECT_EQ(std::u16string(text), u"abcd");
       },
       {"120 EN_MAXTEXT"}},
      // ---- clicks on buttons ------------------------------------------------------------------
      {"a click on a push button", [](NotificationTest& t) { QvUiClick(t.Item(kPush)); }, {"100 BN_CLICKED"}},
      {"a press on a push button released outside it",
       [](NotificationTest& t) {
         // The press is inside the button and the release at x = 200 is outside; a click needs
         // both inside.
         QvUiMouseDown(t.Item(kPush), 5, 5);
         QvUiMouseUp(t.Item(kPush), 200, 5);
       },
       {}},
      {"BM_CLICK", [](NotificationTest& t) { SendMessageW(t.Item(kPush), BM_CLICK, 0, 0); }, {"100 BN_CLICKED"}},
      {"clicks on an auto check box: the check changes, then BN_CLICKED",
       [](NotificationTest& t) {
         // The BM_SETCHECK row left this box checked. Unchecking it, itself silent, makes the two
         // clicks go 0 to 1 to 0.
         CheckDlgButton(t.dlg_, kAutoCheck, BST_UNCHECKED);
         QvUiClick(t.Item(kAutoCheck));
         QvUiClick(t.Item(kAutoCheck));
       },
       {"101 BN_CLICKED check=1", "101 BN_CLICKED check=0"}},
      {"clicks on an auto 3-state box cycle its three states",
       [](NotificationTest& t) {
         // Three clicks come back to the start: checked (1), indeterminate (2), unchecked (0).
         for (int i = 0; i < 3; ++i) QvUiClick(t.Item(kAuto3State));
       },
       {"102 BN_CLICKED check=1", "102 BN_CLICKED check=2", "102 BN_CLICKED check=0"}},
      {"a click on a plain check box: BN_CLICKED only", [](NotificationTest& t) { QvUiClick(t.Item(kPlainCheck)); },
       {"103 BN_CLICKED check=0"}},
      {"a click on an auto radio button clears its group",
       [](NotificationTest& t) {
         CheckDlgButton(t.dlg_, kRadio1, BST_CHECKED);
         // Both groups begin with a checked button, so the row can show that one is cleared and
         // the other kept.
         CheckDlgButton(t.dlg_, kOtherGroup, BST_CHECKED);
         QvUiClick(t.Item(kRadio3));
         EXPECT_EQ(IsDlgButtonChecked(t.dlg_, kRadio1), BST_UNCHECKED);
         EXPECT_EQ(IsDlgButtonChecked(t.dlg_, kOtherGroup), BST_CHECKED);  // another group
       },
       {"112 BN_CLICKED check=1"}},
      // ---- choices in combos and lists -----------------------------------------------------------
      {"a mouse choice in a drop-down combo",
       [](NotificationTest& t) { EXPECT_TRUE(QvUiSelect(t.Item(kCombo), u"One")); },
       {"130 CBN_DROPDOWN", "130 CBN_SELCHANGE sel=1", "130 CBN_SELENDOK", "130 CBN_CLOSEUP"}},
      {"a key choice in a closed drop-down list",
       [](NotificationTest& t) {
         // Nothing has been selected in this list yet, so the first Down picks index 0 and the
         // second index 1. The list stays closed, hence no CBN_DROPDOWN or CBN_CLOSEUP.
         SetFocus(t.Item(kDropList));
         QvUiKeys("Down");
         QvUiKeys("Down");
       },
       {"131 CBN_SELCHANGE sel=0", "131 CBN_SELCHANGE sel=1"}},
      {"typing into a combo's edit",
       [](NotificationTest& t) { QvUiType(t.Item(kCombo), u"x"); },
       {"130 CBN_EDITUPDATE", "130 CBN_EDITCHANGE"}},
      {"a click and a double click on a list item",
       [](NotificationTest& t) {
         QvUiClick(t.Item(kList), ListItem(t.Item(kList), 3));
         // The first press of the double click selects item 2, and the second sends LBN_DBLCLK.
         // Item 3 was selected before, so the change of selection shows up as its own line.
         QvUiDoubleClick(t.Item(kList), ListItem(t.Item(kList), 2));
       },
       {"140 LBN_SELCHANGE sel=3", "140 LBN_SELCHANGE sel=2", "140 LBN_DBLCLK"}},
      {"arrow keys in a list", [](NotificationTest& t) {
         // Selecting by message is silent, so the single expected line comes from the key, which
         // moves from 0 to 1.
         SendMessageW(t.Item(kList), LB_SETCURSEL, 0, 0);
         SetFocus(t.Item(kList));
         QvUiKeys("Down");
       },
       {"140 LBN_SELCHANGE sel=1"}},
      // ---- scroll bars: the thumb moves only when the program sets it -----------------------------------
      {"a click on a scroll bar's arrows and track",
       [](NotificationTest& t) {
         // Recorder does not set a new position, so the thumb stays at 20 through both clicks.
         // Each one ends with SB_ENDSCROLL after its own code.
         QvUiScroll(t.Item(kScroll), SB_CTL, SB_LINEDOWN);
         QvUiScroll(t.Item(kScroll), SB_CTL, SB_PAGEUP);
       },
       {"hscroll SB_LINEDOWN pos=20", "hscroll SB_ENDSCROLL pos=20", "hscroll SB_PAGEUP pos=20",
        "hscroll SB_ENDSCROLL pos=20"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Cleared per row, which also drops anything a failed row left behind.
    log_.clear();
    c.act(*this);
    // Posted messages must be handled before the comparison, or their notices would land in the
    // next row's time.
    QvUiPump();
    EXPECT_EQ(log_, c.expected);
  }
}

}  // namespace
