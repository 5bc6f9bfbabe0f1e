// Input injected as a user acts, the virtual clock, and what the screen
// shows (user/testing.h).
#include <algorithm>
#include <cctype>
#include <map>

#include "gdi/display.h"
#include "win32/strings.h"
#include "win32/sync.h"
#include "wm.h"

namespace qvuser {
// Drives windows the way a user would and reads back what they show. Small helpers only queue
// input events; the public actions queue a whole gesture and then call PumpPending, so its effects
// are in place when they return. Choosing a list or menu item and scrolling work out a client
// point and go through QvUiClick. The clock is advanced from one due timer to the next, and the
// display readers pump first so that they see finished painting.
bool PresenterActive();
void ResetInput();
void ResetImages();
void ResetMessageBoxes();
void ResetHtmlHelp();
HWND ComboListOf(HWND combo);
HWND ComboEditOf(HWND combo);
bool MenuPopupItem(HWND popup, const std::u16string* text, int index, RECT* rect);
}  // namespace qvuser

using namespace qvuser;

namespace {

// Turns a client point into a screen point. A negative coordinate means the middle of that axis:
// in a 200 by 50 client, (-1, 10) becomes (100, 10). Points left of or above the client area
// therefore cannot be expressed.
POINT ScreenPoint(HWND window, int x, int y) {
  RECT c{};
  GetClientRect(window, &c);
  POINT p{x < 0 ? c.right / 2 : x, y < 0 ? c.bottom / 2 : y};
  ClientToScreen(window, &p);
  return p;
}

// Only queues the event; nothing reacts until the caller pumps.
void KeyEvent(UINT vk, bool down) {
  InputEvent e;
  e.kind = down ? InputKind::kKeyDown : InputKind::kKeyUp;
  e.vk = vk;
  QueueInput(e);
}

void Button(POINT p, int button, bool down) {
  InputEvent e;
  e.kind = down ? InputKind::kButtonDown : InputKind::kButtonUp;
  e.pt = p;
  e.button = button;
  QueueInput(e);
}

void Move(POINT p) {
  InputEvent e;
  e.kind = InputKind::kMouseMove;
  e.pt = p;
  QueueInput(e);
}

std::u16string ClassOf(HWND h) {
  WCHAR name[64] = {};
  GetClassNameW(h, name, 64);
  return name;
}

// Ignores case. If the class name cannot be read the buffer stays empty, which matches none of the
// names used here.
bool Is(HWND h, const char16_t* cls) { return lstrcmpiW(ClassOf(h).c_str(), cls) == 0; }

// Clicks an item of a list box (scrolled into view first, as a user scrolls).
bool ClickListItem(HWND list, int index) {
  int count = static_cast<int>(SendMessageW(list, LB_GETCOUNT, 0, 0));
  // Also catches a count of -1, the list box's error result.
  if (index < 0 || index >= count) return false;
  RECT c{}, item{};
  GetClientRect(list, &c);
  SendMessageW(list, LB_GETITEMRECT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&item));
  if (item.top < 0 || item.bottom > c.bottom) {
    SendMessageW(list, LB_SETTOPINDEX, static_cast<WPARAM>(index), 0);
    // Scrolling has moved the item, so the earlier rectangle is stale and must be read again.
    SendMessageW(list, LB_GETITEMRECT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&item));
  }
  QvClick click;
  // An item can be wider than the list: with edges 0 and 300 in a 120-pixel client, the click
  // lands at 60 and not at the hidden 150.
  click.x = (item.left + std::min(item.right, c.right)) / 2;
  click.y = (item.top + item.bottom) / 2;
  return QvUiClick(list, click);
}

}  // namespace

// Returns false only if the window does not exist at the start; true does not say that the window
// reacted to the click.
bool QvUiClick(HWND window, const QvClick& click) {
  if (!IsWindow(window)) {
    ReportFailure("click on a window that does not exist");
    return false;
  }
  POINT p = ScreenPoint(window, click.x, click.y);
  // Keeps this click from pairing with one from an earlier call; a double click is asked for
  // through count.
  ForgetDoubleClick();
  for (UINT k : click.held) KeyEvent(k, true);
  Move(p);
  // A count of zero or less still gives one click.
  for (int i = 0; i < std::max(click.count, 1); ++i) {
    Button(p, click.button, true);
    Button(p, click.button, false);
  }
  // Keys are released in reverse order, so Ctrl, Shift going down come up as Shift, Ctrl.
  for (auto it = click.held.rbegin(); it != click.held.rend(); ++it) KeyEvent(*it, false);
  PumpPending();
  return true;
}

bool QvUiDoubleClick(HWND window, const QvClick& click) {
  QvClick c = click;
  c.count = 2;
  return QvUiClick(window, c);
}

// Button 1 is the right button; the point, held keys and count are taken over from the caller.
bool QvUiRightClick(HWND window, const QvClick& click) {
  QvClick c = click;
  c.button = 1;
  return QvUiClick(window, c);
}

void QvUiMouseMove(HWND window, int x, int y) {
  Move(ScreenPoint(window, x, y));
  PumpPending();
}

// Leaves the button down. A drag is this call, then QvUiMouseMove, then QvUiMouseUp, with messages
// pumped after each step.
void QvUiMouseDown(HWND window, int x, int y, int button) {
  POINT p = ScreenPoint(window, x, y);
  Move(p);
  Button(p, button, true);
  PumpPending();
}

void QvUiMouseUp(HWND window, int x, int y, int button) {
  Button(ScreenPoint(window, x, y), button, false);
  PumpPending();
}

// Takes no window, so the caller must set the focus beforehand, as QvUiHelp does.
void QvUiKey(UINT vk, const std::vector<UINT>& held) {
  for (UINT k : held) KeyEvent(k, true);
  KeyEvent(vk, true);
  KeyEvent(vk, false);
  for (auto it = held.rbegin(); it != held.rend(); ++it) KeyEvent(*it, false);
  PumpPending();
}

// Parses names such as "Ctrl+Shift+F5" into held keys {VK_CONTROL, VK_SHIFT} and the key VK_F5,
// ignoring case. An unknown modifier or key returns false before anything is queued.
bool QvUiKeys(const std::string& name) {
  static const std::map<std::string, UINT> kNames = {
      {"enter", VK_RETURN},   {"return", VK_RETURN}, {"escape", VK_ESCAPE}, {"esc", VK_ESCAPE},
      {"tab", VK_TAB},        {"space", VK_SPACE},   {"backspace", VK_BACK}, {"delete", VK_DELETE},
      {"del", VK_DELETE},     {"insert", VK_INSERT}, {"home", VK_HOME},     {"end", VK_END},
      {"pageup", VK_PRIOR},   {"pgup", VK_PRIOR},    {"pagedown", VK_NEXT}, {"pgdn", VK_NEXT},
      {"up", VK_UP},          {"down", VK_DOWN},     {"left", VK_LEFT},     {"right", VK_RIGHT},
      {"apps", VK_APPS},      {"f1", VK_F1},         {"f2", VK_F2},         {"f3", VK_F3},
      {"f4", VK_F4},          {"f5", VK_F5},         {"f6", VK_F6},         {"f7", VK_F7},
      {"f8", VK_F8},          {"f9", VK_F9},         {"f10", VK_F10},       {"f11", VK_F11},
      {"f12", VK_F12},        {"plus", VK_ADD},      {"minus", VK_SUBTRACT}};
  std::vector<UINT> held;
  std::string rest = name;
  for (;;) {
    size_t plus = rest.find('+');
    // A plus sign at the very end is not a separator, so "ctrl+" stays whole and fails the lookup.
    // The plus key has to be written as "plus".
    if (plus == std::string::npos || plus + 1 >= rest.size()) break;
    std::string mod = rest.substr(0, plus);
    for (char& c : mod) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (mod == "shift") held.push_back(VK_SHIFT);
    else if (mod == "ctrl" || mod == "control") held.push_back(VK_CONTROL);
    else if (mod == "alt") held.push_back(VK_MENU);
    else return false;
    rest = rest.substr(plus + 1);
  }
  std::string key = rest;
  for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  UINT vk = 0;
  auto it = kNames.find(key);
  // Letters and digits need no table entry, since their virtual key codes equal the upper-case
  // ASCII characters: "a" gives 0x41.
  if (it != kNames.end())
    vk = it->second;
  else if (key.size() == 1 && std::isalnum(static_cast<unsigned char>(key[0])))
    vk = static_cast<UINT>(std::toupper(static_cast<unsigned char>(key[0])));
  else
    return false;
  QvUiKey(vk, held);
  return true;
}

void QvUiType(HWND window, const std::u16string& text) {
  if (!IsWindow(window)) {
    ReportFailure("typing into a window that does not exist");
    return;
  }
  HWND target = window;
  // A combo box without an edit field stays the target itself.
  if (Is(window, u"ComboBox"))
    if (HWND edit = ComboEditOf(window)) target = edit;
  // Clicks only when the focus is elsewhere, because a click in a focused field would move its
  // caret.
  if (GetFocus() != target) {
    RECT c{};
    GetClientRect(target, &c);
    QvClick click;
    // Aims near the right edge, past any shorter text, so the caret lands at its end. The lower
    // bound of 0 matters because a negative x would mean the middle.
    click.x = std::max<LONG>(c.right - 2, 0);
    click.y = c.bottom / 2;
    QvUiClick(target, click);
  }
  // Sends one event per UTF-16 unit, so a character outside the basic plane arrives as two. No key
  // presses are simulated.
  for (char16_t ch : text) {
    InputEvent e;
    e.kind = InputKind::kChar;
    e.ch = ch;
    QueueInput(e);
  }
  PumpPending();
}

// Finds the item by text, or by index when text is null. The rectangle is used as client
// coordinates of the popup.
static bool ClickMenuItem(HWND popup, const std::u16string* text, int index) {
  RECT r{};
  if (!MenuPopupItem(popup, text, index, &r)) return false;
  QvClick click;
  click.x = (r.left + r.right) / 2;
  click.y = (r.top + r.bottom) / 2;
  return QvUiClick(popup, click);
}

bool QvUiSelectIndex(HWND control, int index) {
  if (Is(control, u"ListBox")) return ClickListItem(control, index);
  // "#32768" is the system's window class for popup menus.
  if (Is(control, u"#32768")) return ClickMenuItem(control, nullptr, index);
  if (!Is(control, u"ComboBox")) return false;
  int count = static_cast<int>(SendMessageW(control, CB_GETCOUNT, 0, 0));
  if (index < 0 || index >= count) return false;
  HWND list = ComboListOf(control);
  // Clicks only when the list is hidden, since clicking an open combo box would close it again.
  if (!list || !IsWindowVisible(list)) {
    // Open the list: a click on its button (or on a drop-down list anywhere).
    RECT c{};
    GetClientRect(control, &c);
    QvClick click;
    click.x = c.right - 4;
    QvUiClick(control, click);
    // Asked again because the click may have brought the list into being; if it is still not
    // visible, the selection fails.
    list = ComboListOf(control);
  }
  if (!list || !IsWindowVisible(list)) return false;
  return ClickListItem(list, index);
}

bool QvUiSelect(HWND control, const std::u16string& text) {
  if (Is(control, u"#32768")) return ClickMenuItem(control, &text, -1);
  UINT msg = Is(control, u"ListBox") ? LB_FINDSTRINGEXACT : CB_FINDSTRINGEXACT;
  // A start of -1 searches from the first item. Classes that are neither list nor combo box are
  // turned away in QvUiSelectIndex.
  int index = static_cast<int>(SendMessageW(control, msg, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(text.c_str())));
  if (index < 0) return false;
  return QvUiSelectIndex(control, index);
}

// Compares item data in order, so with duplicates the first match is chosen.
bool QvUiSelectData(HWND control, LONG_PTR data) {
  const bool list = Is(control, u"ListBox");
  int count = static_cast<int>(SendMessageW(control, list ? LB_GETCOUNT : CB_GETCOUNT, 0, 0));
  for (int i = 0; i < count; ++i)
    if (SendMessageW(control, list ? LB_GETITEMDATA : CB_GETITEMDATA, static_cast<WPARAM>(i), 0) == data)
      return QvUiSelectIndex(control, i);
  return false;
}

// Scrolls by clicking the matching part of the bar. Horizontal bars use the same codes, as
// SB_LINELEFT equals SB_LINEUP. Codes other than line and page steps return false.
bool QvUiScroll(HWND window, int bar, int code) {
  Window* w = Get(window);
  if (!w) return false;
  RECT r{};
  bool vertical;
  POINT origin{0, 0};  // client point of the window rectangle's corner
  if (Is(window, u"ScrollBar")) {
    GetClientRect(window, &r);
    vertical = (w->style & SBS_VERT) != 0;
  } else {
    r = WindowScrollBarRect(w, bar);
    vertical = bar == SB_VERT;
    // The bar's rectangle is measured from the window's corner but clicks from the client's. With
    // the client at (3, 25), a bar point (203, 40) is clicked at (200, 15).
    origin = POINT{-w->client.left, -w->client.top};
  }
  ScrollBarState* s = ScrollState(w, Is(window, u"ScrollBar") ? SB_CTL : bar);
  if (!s) return false;
  const int length = vertical ? r.bottom - r.top : r.right - r.left;
  // Arrows are as long as the bar is thick, unless the bar is too short for both: thickness 16 and
  // length 20 give 10 each.
  const int arrow = std::min(vertical ? r.right - r.left : r.bottom - r.top, length / 2);
  const int track = length - 2 * arrow;
  // Positions the thumb can travel: 0 to 99 with a page of 10 gives 90.
  const int range = s->max - s->min - std::max<int>(static_cast<int>(s->page) - 1, 0);
  // For a bar of length 200 and thickness 16, the track is 168 and this thumb is 168 * 10 / 100 =
  // 16. Position 45 then puts it 152 * 45 / 90 = 76 into the track.
  int thumb = s->page ? std::max(8, track * static_cast<int>(s->page) / std::max(s->max - s->min + 1, 1)) : std::min(16, track);
  int thumbPos = range > 0 ? (track - thumb) * (s->pos - s->min) / range : 0;
  int at;
  switch (code) {
    case SB_LINEUP: at = arrow / 2; break;
    case SB_LINEDOWN: at = length - arrow / 2 - 1; break;
    case SB_PAGEUP:
      // With the thumb at the start there is no track before it to click. In the example the click
      // falls at 16 + 38 = 54.
      if (thumbPos <= 0) return false;
      at = arrow + thumbPos / 2;
      break;
    case SB_PAGEDOWN:
      if (arrow + thumbPos + thumb >= length - arrow) return false;
      // The middle of the free track after the thumb: (108 + 184) / 2 = 146 in the example.
      at = (arrow + thumbPos + thumb + length - arrow) / 2;
      break;
    default: return false;
  }
  QvClick click;
  click.x = origin.x + (vertical ? (r.left + r.right) / 2 : r.left + at);
  click.y = origin.y + (vertical ? r.top + at : (r.top + r.bottom) / 2);
  return QvUiClick(window, click);
}

void QvUiHelp(HWND window) {
  if (GetFocus() != window) SetFocus(window);
  QvUiKey(VK_F1);
}

void QvUiContextMenu(HWND window, int x, int y) {
  QvClick click;
  click.x = x;
  click.y = y;
  QvUiRightClick(window, click);
}

// Skips disabled windows, so the owner of a modal dialog is passed over while the dialog is up.
HWND QvUiActiveTop() {
  for (Window* t : TopLevels())
    if (VisibleChain(t) && !(t->style & WS_DISABLED)) return t->handle;
  return nullptr;
}

void QvUiPump() { PumpPending(); }

void QvUiAdvanceClock(DWORD ms) {
  // Fixed before pumping, so time that handlers use up counts towards ms.
  const ULONGLONG target = Now() + ms;
  PumpPending();
  for (;;) {
    ULONGLONG due = NextTimerDue();
    if (due == ~0ULL || due > target) break;
    ULONGLONG now = Now();
    // Stops at each due time so that timer handlers see the clock at their own moment. From 1000,
    // advancing 250 with a 100 ms timer stops at 1100 and 1200, then ends at 1250.
    if (due > now) Sleep(static_cast<DWORD>(due - now));
    MSG msg;
    while (NextMessage(&msg, true)) {
      if (msg.message == WM_QUIT) {
        // Puts the quit message back for the program's own loop and leaves the clock short of the
        // target.
        PostQuitMessage(static_cast<int>(msg.wParam));
        return;
      }
      Pump(msg);
    }
  }
  ULONGLONG now = Now();
  if (target > now) Sleep(static_cast<DWORD>(target - now));
  PumpPending();
}

std::vector<QvDrawRecord> QvUiDisplayList(HWND window, bool withChildren) {
  PumpPending();
  // The window's own records come first, followed by those of its descendants.
  std::vector<QvDrawRecord> out = QvDisplayList(window);
  if (withChildren)
    if (Window* w = Get(window))
      ForEachDescendant(w, [&](Window* c) {
        std::vector<QvDrawRecord> more = QvDisplayList(c->handle);
        out.insert(out.end(), more.begin(), more.end());
      });
  return out;
}

COLORREF QvUiPixel(HWND window, int x, int y) {
  PumpPending();
  Window* w = Get(window);
  Window* top = w ? TopOf(w) : nullptr;
  // Pixels are kept by the top-level window, so a child's are read from there.
  if (!top || !top->pixels) return CLR_INVALID;
  RECT c = ClientInSurface(w);
  int sx = c.left + x, sy = c.top + y;
  // Checks the surface and not the window, so a point outside the client area can return a
  // neighbour's pixel. Negative values are plain offsets here, not the middle.
  if (sx < 0 || sy < 0 || sx >= top->surfaceWidth || sy >= top->surfaceHeight) return CLR_INVALID;
  uint32_t p = top->pixels[static_cast<size_t>(sy) * top->surfaceWidth + sx];
  // Red sits in the high byte of the stored pixel but the low byte of a COLORREF: 0x112233 returns
  // 0x332211.
  return RGB((p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF);
}

bool QvUiScreenshot(HWND window, const std::string& path) {
  PumpPending();
  Window* w = Get(window);
  Window* top = w ? TopOf(w) : nullptr;
  if (!top || !top->surface) return false;
  RECT r = WindowInSurface(w);
  return QvWriteBitmapPng(top->surface, &r, path);
}

HWND QvUiCapture() { return GetCapture(); }

std::vector<HWND> QvUiTopLevelWindows() {
  std::vector<HWND> out;
  // Includes hidden and disabled windows, unlike QvUiActiveTop.
  for (Window* t : TopLevels()) out.push_back(t->handle);
  return out;
}

void QvUiReset() {
  ResetHtmlHelp();
  for (;;) {
    // Fetched anew each round, because destroying one window can take the windows it owns with it
    // and leave stale pointers.
    std::vector<Window*> tops = TopLevels();
    if (tops.empty()) break;
    DestroyWindow(tops.front()->handle);
  }
  QvUiClearScripts();
  QvUiTakeFailures();
  ResetMessageBoxes();
  ResetImages();
  ResetInput();
  QvClearAllDisplayLists();
  MSG msg;
  // Drops messages left over from the teardown, including a WM_QUIT, so they cannot reach whatever
  // runs next.
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
  }
}

bool QvUiPresenting() { return PresenterActive(); }
