// Windows, the input path and painting.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "user/ui_test.h"
#include "user/winuser.h"
#include "win32/memory.h"

namespace {

// Points at the fixture's log_ while a test runs; the window procedure is a free function and has
// no other way to reach it.
std::vector<std::string>* g_log = nullptr;

// Tells windows apart by their text, so each test window needs a distinct title. The cast to char
// keeps only plain ASCII names intact, and names are cut at 31 characters.
void Log(HWND hwnd, const std::string& what) {
  if (!g_log) return;
  WCHAR name[32] = {};
  GetWindowTextW(hwnd, name, 32);
  std::string n;
  for (WCHAR* p = name; *p; ++p) n.push_back(static_cast<char>(*p));
  g_log->push_back(n + " " + what);
}

// The halves go through short because coordinates can be negative under capture: -87 travels as
// 65449 and must be read back with its sign.
std::string Point(LPARAM lp) {
  return std::to_string(static_cast<short>(LOWORD(lp))) + "," + std::to_string(static_cast<short>(HIWORD(lp)));
}

// Cases that break are logged and still get the default handling, which tests rely on for passing
// WM_CONTEXTMENU to the parent. Cases that return end the message here.
LRESULT CALLBACK Recorder(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_CREATE: Log(hwnd, "WM_CREATE"); break;
    case WM_DESTROY: Log(hwnd, "WM_DESTROY"); break;
    case WM_NCDESTROY: Log(hwnd, "WM_NCDESTROY"); break;
    case WM_LBUTTONDOWN:
      // Shift is read from the message's own flags and Ctrl from the key state, so one click with
      // both held checks both sources. Bit 0x8000 means the key is down.
      Log(hwnd, "down " + Point(lp) + ((wp & MK_SHIFT) ? " shift" : "") +
                    ((GetKeyState(VK_CONTROL) & 0x8000) ? " ctrl" : ""));
      return 0;
    case WM_LBUTTONDBLCLK: Log(hwnd, "dblclk " + Point(lp)); return 0;
    case WM_CONTEXTMENU: Log(hwnd, "WM_CONTEXTMENU"); break;
    case WM_HELP: {
      auto* hi = reinterpret_cast<HELPINFO*>(lp);
      Log(hwnd, "WM_HELP ctrl=" + std::to_string(hi->iCtrlId));
      return TRUE;
    }
    case WM_CHAR: Log(hwnd, "WM_CHAR " + std::to_string(wp)); return 0;
    case WM_CANCELMODE: Log(hwnd, "WM_CANCELMODE"); break;
    case WM_SYSCHAR: Log(hwnd, "WM_SYSCHAR " + std::to_string(wp)); return 0;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      // BeginPaint validates the update region; without it the window would stay invalid and
      // WM_PAINT would keep coming. It also fills rcPaint, so the log line has to follow it.
      BeginPaint(hwnd, &ps);
      Log(hwnd, "WM_PAINT " + std::to_string(ps.rcPaint.left) + "," + std::to_string(ps.rcPaint.top) + "," +
                    std::to_string(ps.rcPaint.right) + "," + std::to_string(ps.rcPaint.bottom));
      EndPaint(hwnd, &ps);
      return 0;
    }
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

class WindowTest : public QvUiTest {
 protected:
  void SetUp() override {
    QvUiTest::SetUp();
    // The two classes differ only in CS_DBLCLKS, without which the second press of a double click
    // arrives as another plain WM_LBUTTONDOWN.
    for (auto [name, style] : {std::pair{u"QvRec", 0u}, std::pair{u"QvRecDbl", static_cast<UINT>(CS_DBLCLKS)}}) {
      WNDCLASSW wc{};
      wc.style = style;
      wc.lpfnWndProc = Recorder;
      wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<intptr_t>(COLOR_BTNFACE + 1));
      wc.lpszClassName = name;
      RegisterClassW(&wc);
    }
    // Set before top_ is created, so its creation messages are already in the log; tests call
    // Take() to drop them before the part they compare.
    g_log = &log_;
    top_ = CreateWindowExW(0, u"QvRec", u"top", WS_POPUP | WS_VISIBLE, 100, 100, 300, 200, nullptr,
                           nullptr, nullptr, nullptr);
    ASSERT_NE(top_, nullptr);
  }
  void TearDown() override {
    // The base teardown runs while g_log still points at log_, which is a member and outlives this
    // call. The classes go last, since a class with a live window cannot be unregistered.
    QvUiTest::TearDown();
    g_log = nullptr;
    UnregisterClassW(u"QvRec", nullptr);
    UnregisterClassW(u"QvRecDbl", nullptr);
  }
  // Positions are in top_'s client area. For a child window the menu argument of CreateWindowExW
  // carries the control id.
  HWND Child(const char16_t* name, int x, int y, int cx, int cy, DWORD style = 0, const char16_t* cls = u"QvRec",
             int id = 0) {
    return CreateWindowExW(0, cls, name, WS_CHILD | WS_VISIBLE | style, x, y, cx, cy, top_,
                           reinterpret_cast<HMENU>(static_cast<intptr_t>(id)), nullptr, nullptr);
  }
  // Swapping empties the log as it is returned, so the next comparison sees only what happened
  // since this call.
  std::vector<std::string> Take() {
    std::vector<std::string> out;
    out.swap(log_);
    return out;
  }

  HWND top_ = nullptr;
  std::vector<std::string> log_;
};

// WM_DESTROY travels from the parent down, in the children's creation order, while WM_NCDESTROY
// reaches the parent only after both children have had theirs.
TEST_F(WindowTest, DestructionGoesParentFirstThenChildrenLast) {
  HWND a = Child(u"a", 0, 0, 10, 10);
  Child(u"b", 0, 0, 10, 10);
  Take();
  DestroyWindow(top_);
  EXPECT_FALSE(IsWindow(a));
  EXPECT_EQ(Take(), (std::vector<std::string>{"top WM_DESTROY", "a WM_DESTROY", "b WM_DESTROY", "a WM_NCDESTROY",
                                              "b WM_NCDESTROY", "top WM_NCDESTROY"}));
}

TEST_F(WindowTest, MouseFallsThroughHiddenDisabledAndTransparentWindows) {
  HWND disabled = Child(u"disabled", 10, 10, 50, 30, WS_DISABLED);
  HWND hidden = Child(u"hidden", 100, 10, 50, 30);
  ShowWindow(hidden, SW_HIDE);
  HWND label = Child(u"label", 10, 60, 50, 20, SS_LEFT, u"Static");
  HWND group = Child(u"group", 100, 60, 80, 50, BS_GROUPBOX, u"Button");
  QvUiPump();
  Take();
  // Each expected point is the child's origin plus the click: 10+5,10+6 is 15,16 for the disabled
  // window, and 100+20,60+30 is 120,90 for the group box.
  QvUiClick(disabled, QvClick{5, 6});
  QvUiClick(hidden, QvClick{5, 6});  // where it would be
  QvUiClick(label, QvClick{5, 6});
  QvUiClick(group, QvClick{20, 30});
  // The parent gets each, in its own coordinates.
  EXPECT_EQ(Take(), (std::vector<std::string>{"top down 15,16", "top down 105,16", "top down 15,66", "top down 120,90"}));
  // A static with SS_NOTIFY takes its clicks.
  SetWindowLongW(label, GWL_STYLE, GetWindowLongW(label, GWL_STYLE) | SS_NOTIFY);
  QvUiClick(label, QvClick{5, 6});
  // The static has its own window procedure and writes nothing here, so the empty log shows that
  // the parent no longer gets the click.
  EXPECT_EQ(Take(), std::vector<std::string>{});
}

TEST_F(WindowTest, CaptureKeysHeldAndDoubleClicksByClass) {
  HWND plain = Child(u"plain", 10, 10, 50, 30);
  HWND dbl = Child(u"dbl", 100, 10, 50, 30, 0, u"QvRecDbl");
  QvUiPump();
  Take();
  QvClick held{3, 4};
  // The keys are held for this click only: the presses that follow are logged without shift and
  // ctrl.
  held.held = {VK_SHIFT, VK_CONTROL};
  QvUiClick(plain, held);
  QvUiDoubleClick(plain, QvClick{3, 4});
  QvUiDoubleClick(dbl, QvClick{3, 4});
  // Capture wins over the window under the pointer (client coordinates of
  // the capture, negative outside it).
  SetCapture(dbl);
  // The point lies at 10+3 in the parent and dbl starts at 100, so dbl receives 13-100 = -87; both
  // windows start at the same y, which leaves 4.
  QvUiClick(plain, QvClick{3, 4});
  EXPECT_EQ(GetCapture(), dbl);
  ReleaseCapture();
  EXPECT_EQ(Take(), (std::vector<std::string>{"plain down 3,4 shift ctrl", "plain down 3,4", "plain down 3,4",
                                              "dbl down 3,4", "dbl dblclk 3,4", "dbl down -87,4"}));
}

// A user drags a captioned window by its caption; disabling a window that
// holds the capture tells it WM_CANCELMODE first; WM_PASTE takes the
// process clipboard's text.
TEST_F(WindowTest, CaptionDragCancelModeAndPaste) {
  HWND framed = CreateWindowExW(0, u"QvRec", u"framed", WS_POPUP | WS_CAPTION | WS_VISIBLE, 200, 300, 200, 100,
                                nullptr, nullptr, nullptr, nullptr);
  QvUiPump();
  RECT before, after;
  GetWindowRect(framed, &before);
  // On the caption (screen coordinates, the desktop's client area), 30 right
  // and 20 down, released.
  HWND screen = GetDesktopWindow();
  const int x = before.left + 40, y = before.top + 8;
  QvUiMouseDown(screen, x, y);
  QvUiMouseMove(screen, x + 30, y + 20);
  QvUiMouseUp(screen, x + 30, y + 20);
  GetWindowRect(framed, &after);
  EXPECT_EQ(after.left - before.left, 30);
  EXPECT_EQ(after.top - before.top, 20);
  // An unchanged width shows that the drag moved the window and did not resize it.
  EXPECT_EQ(after.right - after.left, before.right - before.left);

  HWND child = Child(u"child", 10, 10, 50, 30);
  SetCapture(child);
  Take();
  // The capture belongs to the child, yet disabling its parent must cancel it too. Recorder passes
  // WM_CANCELMODE on to DefWindowProcW, whose default handling releases the capture.
  EnableWindow(top_, FALSE);
  EXPECT_EQ(Take(), std::vector<std::string>{"child WM_CANCELMODE"});
  EXPECT_EQ(GetCapture(), nullptr);
  EnableWindow(top_, TRUE);

  HWND edit = Child(u"", 10, 50, 100, 20, ES_AUTOHSCROLL, u"Edit");
  ASSERT_TRUE(OpenClipboard(top_));
  EmptyClipboard();
  const char16_t text[] = u"pasted";
  // The clipboard wants movable memory, and sizeof includes the terminating null that
  // CF_UNICODETEXT requires: 7 units, 14 bytes. Once SetClipboardData succeeds the system owns the
  // block, so it is not freed here.
  HGLOBAL mem = GlobalAlloc(GMEM_MOVEABLE, sizeof text);
  std::memcpy(GlobalLock(mem), text, sizeof text);
  GlobalUnlock(mem);
  EXPECT_NE(SetClipboardData(CF_UNICODETEXT, mem), nullptr);
  // Closed before the paste, because the edit control has to open the clipboard itself.
  CloseClipboard();
  SendMessageW(edit, WM_PASTE, 0, 0);
  WCHAR got[16] = {};
  GetWindowTextW(edit, got, 16);
  EXPECT_EQ(std::u16string(got), u"pasted");
  DestroyWindow(framed);
}

TEST_F(WindowTest, ContextMenuAndHelpPassFromChildToParent) {
  HWND child = Child(u"child", 10, 10, 50, 30, 0, u"QvRec", 42);
  QvUiPump();
  Take();
  QvUiContextMenu(child, 5, 5);
  SetFocus(child);
  QvUiHelp(child);
  // WM_CONTEXTMENU climbs to the parent through the default handling; WM_HELP stops at the child
  // because Recorder returns TRUE for it. The 42 is the id given to Child.
  EXPECT_EQ(Take(), (std::vector<std::string>{"child WM_CONTEXTMENU", "top WM_CONTEXTMENU", "child WM_HELP ctrl=42"}));
}

TEST_F(WindowTest, CharactersPerUtf16UnitAndAltGivesSysChar) {
  SetFocus(top_);
  QvUiPump();
  Take();
  // U+1F600 lies outside the 16-bit range and arrives as its surrogate pair, 0xD83D (55357) and
  // 0xDE00 (56832). Alt+X gives 120, a lowercase x, as Shift is not held.
  QvUiType(top_, u"a\U0001F600");
  QvUiKeys("Alt+X");
  EXPECT_EQ(Take(), (std::vector<std::string>{"top WM_CHAR 97", "top WM_CHAR 55357", "top WM_CHAR 56832",
                                              "top WM_SYSCHAR 120"}));
}

TEST_F(WindowTest, PaintsParentsBeforeChildrenOnlyTheirUpdateRegion) {
  HWND child = Child(u"child", 10, 10, 50, 30);
  QvUiPump();
  Take();
  // top_ lacks WS_CLIPCHILDREN, so invalidating all of it covers the child as well, and the child
  // reports its area in its own coordinates.
  InvalidateRect(top_, nullptr, TRUE);
  QvUiPump();
  EXPECT_EQ(Take(), (std::vector<std::string>{"top WM_PAINT 0,0,300,200", "child WM_PAINT 0,0,50,30"}));
  // A part of the parent beside the child: the child is not asked.
  RECT r{100, 100, 120, 110};
  InvalidateRect(top_, &r, FALSE);
  QvUiPump();
  EXPECT_EQ(Take(), (std::vector<std::string>{"top WM_PAINT 100,100,120,110"}));
  // No WM_PAINT while a posted message waits.
  InvalidateRect(child, nullptr, FALSE);
  PostMessageW(top_, WM_USER, 0, 0);
  MSG msg;
  ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.message, static_cast<UINT>(WM_USER));
  // PM_REMOVE does not take a WM_PAINT away for good: the message is not dispatched, BeginPaint
  // never runs, and the child is still invalid at the next step.
  ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.message, static_cast<UINT>(WM_PAINT));
  EXPECT_EQ(msg.hwnd, child);
  // A child painted at once while its parent waits to paint over it: the
  // parent goes first, so the child stays on top.
  InvalidateRect(top_, nullptr, TRUE);
  Take();
  // UpdateWindow sends WM_PAINT directly, without the queue, so both lines are logged before it
  // returns and no pump is needed.
  UpdateWindow(child);
  EXPECT_EQ(Take(), (std::vector<std::string>{"top WM_PAINT 0,0,300,200", "child WM_PAINT 0,0,50,30"}));
}

}  // namespace
