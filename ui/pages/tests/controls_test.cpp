// The custom controls: registration and the captured class procedures, the
// spin control's range text, messages, auto-repeat on the virtual clock and
// painting, the frame control's caption, and the subclass procedures.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pages/controls.h"
#include "user/testing.h"
#include "user/ui_test.h"
#include "user/winuser.h"
#include "win32/strings.h"

namespace {

// Any distinct value serves as the registering module.
HMODULE TestModule() {
  static char anchor;
  return reinterpret_cast<HMODULE>(&anchor);
}

TEST(Controls, ClassesRegisteredOnceWithTheirAttributes) {
  const HMODULE hModule = TestModule();
  RegisterMicroScrollClass(hModule);
  RegisterFrameClass(hModule);
  RegisterMicroScrollClass(hModule);  // a second call changes nothing
  RegisterFrameClass(hModule);

  struct Want { const char16_t* name; WNDPROC proc; };
  for (const Want& w : {Want{u"MUScrollQvch7", MicroScrollWndProc}, Want{u"FrameQvch7", FrameWndProc}}) {
    WNDCLASSW wc = {};
    ASSERT_TRUE(GetClassInfoW(nullptr, w.name, &wc)) << "global class";
    EXPECT_EQ(wc.lpfnWndProc, w.proc);
    EXPECT_EQ(wc.style, static_cast<UINT>(CS_GLOBALCLASS | CS_DBLCLKS | CS_HREDRAW | CS_VREDRAW));
    EXPECT_EQ(wc.cbClsExtra, 0);
    EXPECT_EQ(wc.cbWndExtra, 4);
    EXPECT_EQ(wc.hInstance, hModule);
    EXPECT_EQ(wc.hCursor, LoadCursorW(nullptr, IDC_ARROW));
    EXPECT_EQ(wc.hbrBackground, reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_BTNFACE + 1)));
    EXPECT_EQ(wc.lpszMenuName, nullptr);
    // Unregistered, a later registration takes place again.
    EXPECT_TRUE(UnregisterClassW(w.name, hModule));
  }
  RegisterMicroScrollClass(hModule);
  WNDCLASSW wc;
  EXPECT_TRUE(GetClassInfoW(hModule, u"MUScrollQvch7", &wc));
  EXPECT_FALSE(GetClassInfoW(hModule, u"FrameQvch7", &wc));
  UnregisterClassW(u"MUScrollQvch7", hModule);
}

TEST(Controls, CapturedProceduresAreTheClasses) {
  const HMODULE hModule = TestModule();
  RegisterMicroScrollClass(hModule);
  CaptureSubclassProcs(hModule);
  const char16_t* names[] = {u"Button", u"ComboBox", u"Edit", u"ListBox", u"ScrollBar", u"MUScrollQvch7"};
  const WNDPROC procs[] = {NewButton, NewComboBox, NewEdit, NewListBox, NewScrollBar, NewMuScroll};
  for (int i = 0; i < kSubclassEntryCount; ++i) {
    const SubclassEntry& row = g_SubclassTable[i];
    EXPECT_EQ(std::u16string(row.pClassName), names[i]);
    EXPECT_EQ(row.pfnSubclassProc, procs[i]);
    WNDCLASSW wc;
    ASSERT_TRUE(GetClassInfoW(nullptr, names[i], &wc));
    EXPECT_EQ(row.pfnClassProc, wc.lpfnWndProc);
    EXPECT_NE(row.pfnClassProc, nullptr);
  }
  // A class that cannot be found leaves its row without a procedure.
  UnregisterClassW(u"MUScrollQvch7", hModule);
  CaptureSubclassProcs(hModule);
  EXPECT_EQ(g_SubclassTable[5].pfnClassProc, nullptr);
}

TEST(Controls, RangeTextParse) {
  const struct {
    const char* text;
    bool ok;
    SHORT lo, hi, pos;
  } cases[] = {
      {"1,999,1", true, 1, 999, 1},
      {"25,400,1", true, 25, 400, 1},
      {"0,360,0", true, 0, 360, 0},
      {"1,32767,32767", true, 1, 32767, 32767},
      {"1,999", false},       // only two fields
      {"1,999,", false},      // an empty third field
      {",999,1", false},      // an empty first field
      {"1,9a9,1", false},     // a letter
      {"1,999,1x", false},
      {"-1,9,1", false},      // no sign
      {"1,70000,5", false},   // above 32767: refused, never wrapped to 4464
      {"1,32768,5", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SHORT lo = -7, hi = -7, pos = -7;
    EXPECT_EQ(ParseRangeText(c.text, &lo, &hi, &pos) != FALSE, c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(lo, c.lo) << c.text;
      EXPECT_EQ(hi, c.hi) << c.text;
      EXPECT_EQ(pos, c.pos) << c.text;
    }
  }
}

// What the notify window heard.
struct Heard {
  UINT msg;
  WPARAM wParam;
  LPARAM lParam;
};
std::vector<Heard>* g_heard = nullptr;

LRESULT CALLBACK NotifyWindow(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (g_heard != nullptr && (msg == WM_VSCROLL || msg == WM_HSCROLL || msg == WM_COMMAND)) {
    g_heard->push_back({msg, wp, lp});
    return 0;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

class SpinTest : public QvUiTest {
 protected:
  void SetUp() override {
    QvUiTest::SetUp();
    RegisterMicroScrollClass(TestModule());
    RegisterFrameClass(TestModule());
    CaptureSubclassProcs(TestModule());
    WNDCLASSW wc{};
    wc.lpfnWndProc = NotifyWindow;
    wc.lpszClassName = u"QvSpinTestParent";
    RegisterClassW(&wc);
    parent_ = CreateWindowExW(0, u"QvSpinTestParent", u"parent", WS_OVERLAPPED | WS_VISIBLE, 0, 0, 300, 200, nullptr,
                              nullptr, nullptr, nullptr);
    ASSERT_NE(parent_, nullptr);
    g_heard = &heard_;
  }
  void TearDown() override {
    g_heard = nullptr;
    QvUiTest::TearDown();
    UnregisterClassW(u"QvSpinTestParent", nullptr);
    UnregisterClassW(u"MUScrollQvch7", TestModule());
    UnregisterClassW(u"FrameQvch7", TestModule());
  }
  // A 16 x 24 spin control (id 1017) beside nothing.
  HWND Spin(DWORD style, const char16_t* text = u"") {
    HWND h = CreateWindowExW(0, u"MUScrollQvch7", text, WS_CHILD | WS_VISIBLE | style, 10, 10, 16, 24, parent_,
                             reinterpret_cast<HMENU>(1017), TestModule(), nullptr);
    EXPECT_NE(h, nullptr);
    QvUiPump();
    heard_.clear();
    return h;
  }
  static LONG Pos(HWND spin) { return LONG(SHORT(SendMessageW(spin, MUM_GETPOS, 0, 0))); }
  static std::pair<LONG, LONG> Range(HWND spin) {
    const LRESULT r = SendMessageW(spin, MUM_GETRANGE, 0, 0);
    return {LONG(SHORT(LOWORD(r))), LONG(SHORT(HIWORD(r)))};
  }
  // The scroll messages heard: (position, code) each.
  std::vector<std::pair<LONG, WORD>> Steps() const {
    std::vector<std::pair<LONG, WORD>> out;
    for (const Heard& h : heard_)
      if (h.msg == WM_VSCROLL || h.msg == WM_HSCROLL) out.push_back({LONG(SHORT(HIWORD(h.wParam))), LOWORD(h.wParam)});
    return out;
  }
  HWND parent_ = nullptr;
  std::vector<Heard> heard_;
};

TEST_F(SpinTest, CreationTakesTheRangeFromTheText) {
  const struct {
    DWORD style;
    const char16_t* text;
    LONG lo, hi, pos;
  } cases[] = {
      {0x19, u"1,999,1", 1, 999, 1},
      {0x19, u"1,999", 0, 9, 5},
      {0x19, u"1,999,", 0, 9, 5},
      {0x19, u"1,9b9,1", 0, 9, 5},
      {0x19, u"1,70000,5", 0, 9, 5},
      {0x19, u"10,20,30", 10, 20, 15},  // a position outside goes to the middle
      {0x11, u"1,999,1", 0, 9, 5},      // without style bit 8 the text is not read
  };
  for (const auto& c : cases) {
    HWND spin = Spin(c.style, c.text);
    EXPECT_EQ(Range(spin), std::make_pair(c.lo, c.hi)) << QvUtf16ToUtf8(c.text);
    EXPECT_EQ(Pos(spin), c.pos) << QvUtf16ToUtf8(c.text);
    // The text is not kept as the window's text.
    EXPECT_EQ(GetWindowTextLengthW(spin), 0);
    DestroyWindow(spin);
  }
}

TEST_F(SpinTest, MessagesAndTheirRefusals) {
  HWND spin = Spin(0x19, u"1,999,1");
  // Position: the ends are accepted, outside is refused.
  EXPECT_EQ(SendMessageW(spin, MUM_SETPOS, 999, 0), 1);
  EXPECT_EQ(SendMessageW(spin, MUM_SETPOS, 1, 0), 999);
  EXPECT_EQ(SendMessageW(spin, MUM_SETPOS, 1000, 0), -1);
  EXPECT_EQ(SendMessageW(spin, MUM_SETPOS, WORD(-1), 0), -1);
  EXPECT_EQ(Pos(spin), 1);
  ASSERT_EQ(heard_.size(), 2u);  // code 5, lParam 0, for each accepted position
  EXPECT_EQ(heard_[0].msg, static_cast<UINT>(WM_VSCROLL));
  EXPECT_EQ(heard_[0].wParam, (WPARAM(999) << 16) | 5);
  EXPECT_EQ(heard_[0].lParam, 0);
  heard_.clear();

  // Range: a position equal to the new minimum goes to the middle; the
  // notify window first hears WM_COMMAND with code 3 in wParam's high word
  // and the whole window handle.
  EXPECT_EQ(SendMessageW(spin, MUM_SETRANGE, 0, MAKELPARAM(1, 21)), MAKELRESULT(1, 999));
  ASSERT_EQ(heard_.size(), 2u);
  EXPECT_EQ(heard_[0].msg, static_cast<UINT>(WM_COMMAND));
  EXPECT_EQ(heard_[0].wParam, MAKEWPARAM(1017, 3));
  EXPECT_EQ(heard_[0].lParam, reinterpret_cast<LPARAM>(spin));
  EXPECT_EQ(Steps(), (std::vector<std::pair<LONG, WORD>>{{11, 5}}));
  heard_.clear();
  // A position strictly inside stays, silently but for the command.
  EXPECT_EQ(SendMessageW(spin, MUM_SETRANGE, 0, MAKELPARAM(-5, 40)), MAKELRESULT(1, 21));
  EXPECT_EQ(Pos(spin), 11);
  EXPECT_TRUE(Steps().empty());
  EXPECT_EQ(Range(spin), std::make_pair(LONG(-5), LONG(40)));
  heard_.clear();
  // Minimum not below maximum: refused, nothing sent.
  EXPECT_EQ(SendMessageW(spin, MUM_SETRANGE, 0, MAKELPARAM(7, 7)), -1);
  EXPECT_EQ(SendMessageW(spin, MUM_SETRANGE, 0, MAKELPARAM(8, 7)), -1);
  EXPECT_TRUE(heard_.empty());

  // Notify window: only a window.
  EXPECT_EQ(SendMessageW(spin, MUM_SETNOTIFY, 12345, 0), -1);
  EXPECT_EQ(SendMessageW(spin, MUM_SETNOTIFY, reinterpret_cast<WPARAM>(spin), 0), reinterpret_cast<LRESULT>(parent_));
  EXPECT_EQ(SendMessageW(spin, MUM_GETNOTIFY, 0, 0), reinterpret_cast<LRESULT>(spin));
  SendMessageW(spin, MUM_SETNOTIFY, reinterpret_cast<WPARAM>(parent_), 0);
  // Style bits 4 and 0x10.
  EXPECT_EQ(SendMessageW(spin, MUM_GETSTOP, 0, 0), 0);
  EXPECT_EQ(SendMessageW(spin, MUM_SETSTOP, 1, 0), 0);
  EXPECT_EQ(SendMessageW(spin, MUM_GETSTOP, 0, 0), 4);
  EXPECT_EQ(SendMessageW(spin, MUM_SETSTOP, 0, 0), 1);
  EXPECT_EQ(SendMessageW(spin, MUM_GETINVERT, 0, 0), 0x10);
  EXPECT_EQ(SendMessageW(spin, MUM_SETINVERT, 0, 0), 1);
  EXPECT_EQ(SendMessageW(spin, MUM_GETINVERT, 0, 0), 0);
  // Colours: index 0..4 only; -1 means the system colour.
  EXPECT_EQ(SendMessageW(spin, MUM_GETCOLOR, 1, 0), LRESULT(0xFFFFFFFFu));
  EXPECT_EQ(SendMessageW(spin, MUM_SETCOLOR, 1, 0x0000FF), LRESULT(0xFFFFFFFFu));
  EXPECT_EQ(SendMessageW(spin, MUM_GETCOLOR, 1, 0), 0x0000FF);
  EXPECT_EQ(SendMessageW(spin, MUM_SETCOLOR, 5, 0x00FF00), 0);
  EXPECT_EQ(SendMessageW(spin, MUM_GETCOLOR, 5, 0), 0);
  EXPECT_EQ(SendMessageW(spin, WM_USER + 13, 0, 0), 0);
}

TEST_F(SpinTest, PressingAnArrowStepsAndRepeatsOnTheClock) {
  // Each case holds one half for a while; the steps heard are (position, code).
  const struct {
    const char* what;
    DWORD style;
    const char16_t* text;
    bool upper;
    DWORD holdMs;
    std::vector<std::pair<LONG, WORD>> steps;
  } cases[] = {
      {"0x19: the upper arrow increases, code 0, the value in the high word", 0x19, u"1,999,1", true, 0, {{2, 0}}},
      {"0x19: the lower arrow decreases", 0x19, u"1,999,5", false, 0, {{4, 1}}},
      {"without 0x10 the upper arrow decreases", 0x09, u"1,999,5", true, 0, {{4, 0}}},
      {"400 ms, then every 50 ms", 0x19, u"1,999,1", true, 500, {{2, 0}, {3, 0}, {4, 0}, {5, 0}}},
      {"at the range end the unchanged position every 50 ms", 0x19, u"1,3,2", true, 500,
       {{3, 0}, {3, 0}, {3, 0}, {3, 0}}},
      {"style 4 stops at the range end", 0x1D, u"1,3,2", true, 500, {{3, 0}}},
  };
  for (const auto& c : cases) {
    HWND spin = Spin(c.style, c.text);
    QvUiMouseDown(spin, 8, c.upper ? 3 : 20);
    EXPECT_EQ(GetCapture(), spin) << c.what;
    if (c.holdMs) QvUiAdvanceClock(c.holdMs);
    QvUiMouseUp(spin, 8, c.upper ? 3 : 20);
    EXPECT_EQ(GetCapture(), nullptr) << c.what;
    // Released, nothing more comes.
    QvUiAdvanceClock(200);
    EXPECT_EQ(Steps(), c.steps) << c.what;
    for (const Heard& h : heard_) {
      if (h.msg == WM_VSCROLL) {
        EXPECT_EQ(h.lParam, reinterpret_cast<LPARAM>(spin)) << c.what;
      }
    }
    DestroyWindow(spin);
  }
}

TEST_F(SpinTest, LeavingThePressedHalfPausesTheRepeatAndDrawsItRaised) {
  HWND spin = Spin(0x19, u"1,999,1");
  const COLORREF highlight = RGB(255, 255, 255), shadow = GetSysColor(COLOR_BTNSHADOW);
  EXPECT_EQ(QvUiPixel(spin, 1, 1), highlight);  // raised
  QvUiMouseDown(spin, 8, 3);
  EXPECT_EQ(QvUiPixel(spin, 1, 1), shadow);  // pressed: the top edge in the shadow colour
  QvUiAdvanceClock(450);                      // 400, 450
  EXPECT_EQ(Steps().size(), 3u);
  // The middle line belongs to both halves: still inside.
  QvUiMouseMove(spin, 8, 12);
  QvUiAdvanceClock(50);
  EXPECT_EQ(Steps().size(), 4u);
  QvUiMouseMove(spin, 8, 13);  // into the other half
  EXPECT_EQ(QvUiPixel(spin, 1, 1), highlight);
  QvUiAdvanceClock(200);
  EXPECT_EQ(Steps().size(), 4u);
  QvUiMouseMove(spin, 30, 3);  // beside the control, captured still
  QvUiAdvanceClock(100);
  EXPECT_EQ(Steps().size(), 4u);
  QvUiMouseMove(spin, 8, 3);   // back: the repeat resumes
  EXPECT_EQ(QvUiPixel(spin, 1, 1), shadow);
  QvUiAdvanceClock(100);
  EXPECT_EQ(Steps().size(), 6u);
  EXPECT_EQ(Pos(spin), 7);
  QvUiMouseUp(spin, 8, 3);
  EXPECT_EQ(QvUiPixel(spin, 1, 1), highlight);
}

TEST_F(SpinTest, DisabledArrowsAreOutlinedOnly) {
  HWND spin = Spin(0x19, u"1,999,1");
  auto polygons = [&] {
    int n = 0;
    for (const QvDrawRecord& r : QvUiDisplayList(spin))
      if (r.call == "Polygon") ++n;
    return n;
  };
  EXPECT_EQ(polygons(), 2);
  EnableWindow(spin, FALSE);
  EXPECT_EQ(polygons(), 0);
  // The up arrow's left side in colour 1, its right side in colour 3.
  const COLORREF arrow = GetSysColor(COLOR_BTNTEXT), highlight = RGB(255, 255, 255);
  // Apex (8, 4), base (5, 7)-(11, 7): the left side in colour 1, the right
  // side and the base in colour 3.
  EXPECT_EQ(QvUiPixel(spin, 7, 5), arrow);
  EXPECT_EQ(QvUiPixel(spin, 10, 6), highlight);
  EXPECT_EQ(QvUiPixel(spin, 8, 7), highlight);
}

TEST_F(SpinTest, FrameKeepsItsCaptionAndThickness) {
  HWND frame = CreateWindowExW(0, u"FrameQvch7", u"2,9,1", WS_CHILD | WS_VISIBLE | 0x08, 100, 10, 120, 60, parent_,
                               reinterpret_cast<HMENU>(1200), TestModule(), nullptr);
  ASSERT_NE(frame, nullptr);
  SendMessageW(frame, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(u"Caption text"));
  bool drawn = false;
  for (const QvDrawRecord& r : QvUiDisplayList(frame))
    if (r.call == "DrawTextW" && r.text == u"Caption text") {
      drawn = true;
      EXPECT_EQ(r.rect.left, 2 + 5);  // thickness 2, then 5 pixels
      EXPECT_EQ(r.rect.top, 2 + 3);
    }
  EXPECT_TRUE(drawn);
  // Thickness 2, then the sunken edge: the shadow colour at the top left.
  EXPECT_EQ(QvUiPixel(frame, 2, 2), GetSysColor(COLOR_BTNSHADOW));
  EXPECT_EQ(QvUiPixel(frame, 0, 0), GetSysColor(COLOR_BTNFACE));
}

TEST_F(SpinTest, SubclassedChildrenTellTheirParentFirst) {
  HWND edit = CreateWindowExW(0, u"Edit", u"", WS_CHILD | WS_VISIBLE, 50, 50, 60, 20, parent_,
                              reinterpret_cast<HMENU>(1016), nullptr, nullptr);
  HWND stat = CreateWindowExW(0, u"Static", u"x", WS_CHILD | WS_VISIBLE, 50, 80, 60, 20, parent_,
                              reinterpret_cast<HMENU>(1015), nullptr, nullptr);
  HWND spin = Spin(0x19, u"1,999,1");
  const WNDPROC staticProc = reinterpret_cast<WNDPROC>(GetWindowLongPtrW(stat, GWLP_WNDPROC));
  EnumChildWindows(parent_, SubClassChildWndProc, 0);
  EXPECT_EQ(reinterpret_cast<WNDPROC>(GetWindowLongPtrW(edit, GWLP_WNDPROC)), NewEdit);
  EXPECT_EQ(reinterpret_cast<WNDPROC>(GetWindowLongPtrW(spin, GWLP_WNDPROC)), NewMuScroll);
  EXPECT_EQ(reinterpret_cast<WNDPROC>(GetWindowLongPtrW(stat, GWLP_WNDPROC)), staticProc);
  heard_.clear();
  SetFocus(edit);
  ASSERT_FALSE(heard_.empty());
  EXPECT_EQ(heard_[0].msg, static_cast<UINT>(WM_COMMAND));
  EXPECT_EQ(heard_[0].wParam, 91u);
  EXPECT_EQ(heard_[0].lParam, reinterpret_cast<LPARAM>(edit));
  EXPECT_EQ(GetFocus(), edit);  // the class still answers
  heard_.clear();
  QvUiMouseMove(spin, 4, 4);
  ASSERT_FALSE(heard_.empty());
  EXPECT_EQ(heard_[0].wParam, 91u);
  EXPECT_EQ(heard_[0].lParam, reinterpret_cast<LPARAM>(spin));
  // The spin control still works under its subclass procedure.
  QvUiClick(spin, {8, 3});
  EXPECT_EQ(Pos(spin), 2);
}

}  // namespace
