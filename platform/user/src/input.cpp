// The input path: raw pointer, key and text events turned into window
// messages (hit testing by z-order, capture, activation, double clicks, key
// state), and focus, activation and capture themselves.
#include <algorithm>
#include <cstdlib>

#include "win32/sync.h"
#include "wm.h"

namespace qvuser {
namespace {

// One shared instance serves both the event path and the public calls. Windows are kept as
// handles, not pointers, and looked up again with Get before use, because a handler run by Send
// may destroy them in between.
struct InputState {
  BYTE keys[256] = {};  // bit 0x80 down, bit 0x01 toggled
  POINT cursor{320, 240};
  HWND focus = nullptr;
  HWND active = nullptr;
  HWND capture = nullptr;
  // The last button press, for double clicks.
  int lastButton = -1;
  ULONGLONG lastTime = 0;
  POINT lastPoint{};
  HWND lastWindow = nullptr;
  // Set when the last press counted as a double click, so that a quick third press starts a new
  // count.
  bool lastWasDouble = false;
  // A caption being dragged.
  HWND moving = nullptr;
  // Where the pointer holds the window: the distance from its top left corner to the pointer.
  POINT grab{};
};

// Created at the first call and not freed, so the reference stays valid even while other static
// objects are torn down.
InputState& S() {
  static InputState* s = new InputState;
  return *s;
}

constexpr UINT kNoCharBit = 1u << 25;  // lParam of a key whose text comes as WM_CHAR events

struct Hit {
  Window* window = nullptr;
  LRESULT code = HTNOWHERE;
};

// The deepest window under a screen point that takes the pointer: hidden and
// disabled windows take nothing (a disabled child's parent gets the point),
// a window answering HTTRANSPARENT lets the windows beneath have it.
Hit FindAt(Window* w, POINT screen) {
  // Rectangles of the children are relative to the client area, so the screen point is converted
  // before they are tested.
  POINT o = ClientOriginOnScreen(w);
  POINT local{screen.x - o.x, screen.y - o.y};
  RECT client{0, 0, w->client.right - w->client.left, w->client.bottom - w->client.top};
  if (PtInRect(&client, local)) {
    // The handles are copied first: a hit test handler may create, destroy or reorder children,
    // which would break a walk over the live list.
    std::vector<HWND> kids;
    for (Window* c : w->children) kids.push_back(c->handle);
    for (HWND k : kids) {
      Window* c = Get(k);
      if (!c || !(c->style & WS_VISIBLE) || !PtInRect(&c->rect, local)) continue;
      if (c->style & WS_DISABLED) break;  // the parent gets it
      Hit h = FindAt(c, screen);
      // A transparent answer moves on to the next sibling; when no child takes the point, this
      // window is asked itself.
      if (h.window && h.code != HTTRANSPARENT) return h;
    }
  }
  // Saved before the call, since the handler may destroy the window; the result is then looked up
  // again.
  HWND handle = w->handle;
  LRESULT code = Send(w, WM_NCHITTEST, 0, MAKELPARAM(static_cast<WORD>(screen.x), static_cast<WORD>(screen.y)));
  return Hit{Get(handle), code};
}

// Tries the top level windows in list order until one takes the point. An empty Hit means the
// event has no receiver.
Hit Target(POINT screen) {
  std::vector<HWND> tops;
  for (Window* t : TopLevels()) tops.push_back(t->handle);
  for (HWND h : tops) {
    Window* t = Get(h);
    if (!t || !VisibleChain(t) || !PtInRect(&t->rect, screen)) continue;
    // A disabled top level window blocks the point, so nothing beneath it is clicked through.
    if (t->style & WS_DISABLED) return Hit{};
    Hit hit = FindAt(t, screen);
    if (hit.window && hit.code != HTTRANSPARENT) return hit;
  }
  return Hit{};
}

// Rows are the buttons 0 left, 1 right, 2 middle; columns are press, release, double click. The
// button must be in 0 to 2, as it indexes the tables directly.
UINT ButtonMessage(int button, bool down, bool dbl, bool client) {
  static const UINT kClient[3][3] = {{WM_LBUTTONDOWN, WM_LBUTTONUP, WM_LBUTTONDBLCLK},
                                     {WM_RBUTTONDOWN, WM_RBUTTONUP, WM_RBUTTONDBLCLK},
                                     {WM_MBUTTONDOWN, WM_MBUTTONUP, WM_MBUTTONDBLCLK}};
  static const UINT kNc[3][3] = {{WM_NCLBUTTONDOWN, WM_NCLBUTTONUP, WM_NCLBUTTONDBLCLK},
                                 {WM_NCRBUTTONDOWN, WM_NCRBUTTONUP, WM_NCRBUTTONDBLCLK},
                                 {WM_NCLBUTTONDOWN, WM_NCLBUTTONUP, WM_NCLBUTTONDBLCLK}};
  int k = dbl ? 2 : down ? 0 : 1;
  return client ? kClient[button][k] : kNc[button][k];
}

// The casts keep the low 16 bits, so a point left of or above the client area survives: -5 is
// packed as 0xFFFB and GET_X_LPARAM reads -5 again.
LPARAM ClientPoint(Window* w, POINT screen) {
  POINT o = ClientOriginOnScreen(w);
  return MAKELPARAM(static_cast<WORD>(screen.x - o.x), static_cast<WORD>(screen.y - o.y));
}

LPARAM ScreenPoint(POINT p) { return MAKELPARAM(static_cast<WORD>(p.x), static_cast<WORD>(p.y)); }

// Turns a pointer event into at most one message. False means that it was used up here, was eaten
// on activation, or has no window to go to.
bool CookMouse(const InputEvent& e, MSG* msg) {
  InputState& s = S();
  s.cursor = e.pt;
  if (e.kind == InputKind::kButtonDown || e.kind == InputKind::kButtonUp) {
    static const UINT kVk[3] = {VK_LBUTTON, VK_RBUTTON, VK_MBUTTON};
    // Noted before any early return, so the button state stays right even for events that are
    // swallowed below.
    NoteKeyState(kVk[std::clamp(e.button, 0, 2)], e.kind == InputKind::kButtonDown);
  }
  if (ScrollTracking() && ScrollTrackInput(e)) return false;
  // A caption being dragged moves its window.
  if (s.moving) {
    Window* m = Get(s.moving);
    // A release has already cleared the button state above, so it ends the drag here, as does the
    // loss of the window.
    if (!m || !KeyDown(VK_LBUTTON)) {
      s.moving = nullptr;
    } else {
      // With grab (10, 5) and the pointer at (110, 55) the window goes to (100, 50). Size, z-order
      // and activation stay as they are.
      SetWindowPos(m->handle, nullptr, e.pt.x - s.grab.x, e.pt.y - s.grab.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
      return false;
    }
    // The release that ended the drag belongs to the drag and is not passed on; other events
    // continue as usual.
    if (e.kind == InputKind::kButtonUp) return false;
  }
  if (e.kind == InputKind::kWheel) {
    // The wheel goes to the window with the focus, not to the one under the pointer, and carries
    // screen coordinates.
    Window* f = Get(s.focus);
    if (!f) return false;
    *msg = MSG{f->handle, WM_MOUSEWHEEL, MAKEWPARAM(static_cast<WORD>(MouseKeyFlags()), static_cast<WORD>(e.wheel)),
               ScreenPoint(e.pt), 0, e.pt};
    return true;
  }
  Window* target = nullptr;
  LRESULT hit = HTCLIENT;
  // A capture skips hit testing. The hit code stays HTCLIENT, so the window gets client messages
  // even when the pointer is outside it.
  if (Window* c = Get(s.capture)) {
    target = c;
  } else {
    Hit h = Target(e.pt);
    target = h.window;
    hit = h.code;
  }
  if (!target) return false;
  HWND handle = target->handle;
  const bool down = e.kind == InputKind::kButtonDown;
  // The plain client message, sent as the high word of WM_MOUSEACTIVATE and WM_SETCURSOR whatever
  // part was hit.
  UINT base = e.kind == InputKind::kMouseMove ? WM_MOUSEMOVE : ButtonMessage(e.button, down, false, true);
  if (down) {
    // Activation by the click.
    Window* top = TopOf(target);
    // Combo lists, menus and windows with WS_EX_NOACTIVATE are clicked without changing the active
    // window.
    if (top && top->handle != s.active && top->role != "combolist" && top->role != "menu" &&
        !(top->exStyle & WS_EX_NOACTIVATE)) {
      LRESULT ma = Send(top, WM_MOUSEACTIVATE, reinterpret_cast<WPARAM>(top->handle), MAKELPARAM(static_cast<WORD>(hit), base));
      if (Get(top->handle) && ma != MA_NOACTIVATE && ma != MA_NOACTIVATEANDEAT) ActivateTop(top, WA_CLICKACTIVE);
      // The two answers that eat the click drop the press itself; with MA_ACTIVATEANDEAT the
      // activation above has still happened.
      if (ma == MA_ACTIVATEANDEAT || ma == MA_NOACTIVATEANDEAT) return false;
    }
    // The activation handlers may have destroyed the target.
    if (!(target = Get(handle))) return false;
  }
  // The cursor is left alone during a capture, since its owner decides on it.
  if (!Get(s.capture)) {
    Send(target, WM_SETCURSOR, reinterpret_cast<WPARAM>(handle), MAKELPARAM(static_cast<WORD>(hit), base));
    if (!(target = Get(handle))) return false;
  }
  const bool client = hit == HTCLIENT;
  bool dbl = false;
  if (down) {
    ULONGLONG now = Now();
    // Half the system size on either side of the last press, so the full size is the width and
    // height of the allowed area.
    bool near = std::abs(e.pt.x - s.lastPoint.x) <= GetSystemMetrics(SM_CXDOUBLECLK) / 2 &&
                std::abs(e.pt.y - s.lastPoint.y) <= GetSystemMetrics(SM_CYDOUBLECLK) / 2;
    // Four presses on one spot at 0, 200, 400 and 600 ms give single, double, single, double,
    // because a double cannot be the first half of another.
    dbl = s.lastButton == e.button && !s.lastWasDouble && s.lastWindow == handle && near &&
          now - s.lastTime <= GetDoubleClickTime();
    // A client area gets double clicks if its class asks for them; otherwise this is a plain press
    // and is stored as one. Nonclient parts need no such style.
    if (dbl && client && !(target->cls && (target->cls->style & CS_DBLCLKS))) dbl = false;
    s.lastButton = e.button;
    s.lastTime = now;
    s.lastPoint = e.pt;
    s.lastWindow = handle;
    s.lastWasDouble = dbl;
  }
  UINT message;
  if (e.kind == InputKind::kMouseMove)
    message = client ? WM_MOUSEMOVE : WM_NCMOUSEMOVE;
  else
    message = ButtonMessage(e.button, down, dbl, client);
  // Client messages carry the key flags and client coordinates, nonclient ones the hit code and
  // screen coordinates.
  if (client)
    *msg = MSG{handle, message, MouseKeyFlags(), ClientPoint(target, e.pt), 0, e.pt};
  else
    *msg = MSG{handle, message, static_cast<WPARAM>(hit), ScreenPoint(e.pt), 0, e.pt};
  return true;
}

bool CookKey(const InputEvent& e, MSG* msg) {
  InputState& s = S();
  const bool down = e.kind == InputKind::kKeyDown;
  // Read before the state is updated, since it tells a repeat from a first press.
  const bool wasDown = KeyDown(e.vk);
  NoteKeyState(e.vk, down);
  if (e.vk == VK_SHIFT || e.vk == VK_CONTROL || e.vk == VK_MENU) {
    // The event names the general modifier; its left variant is kept in step for callers that ask
    // for that one.
    NoteKeyState(e.vk == VK_SHIFT ? VK_LSHIFT : e.vk == VK_CONTROL ? VK_LCONTROL : VK_LMENU, down);
  }
  Window* target = Get(s.focus);
  // When Alt is released its state is already up, so that case is tested by itself. F10 counts as
  // a system key without Alt.
  bool sys = KeyDown(VK_MENU) || e.vk == VK_F10 || (e.vk == VK_MENU && !down);
  // Ctrl together with Alt gives ordinary key messages, as AltGr combinations need.
  if (KeyDown(VK_CONTROL) && e.vk != VK_MENU) sys = false;
  if (!target) {
    // Without a focus the keys go to the active window, and as system keys.
    target = Get(s.active);
    sys = true;
  }
  if (!target) return false;
  UINT scan = (e.vk & 0xFF);
  // Repeat count 1, with the low byte of the key code in bits 16 to 23. A first press of A (0x41)
  // gives 0x00410001, a repeat sets bit 30 as well: 0x40410001.
  LPARAM lp = 1 | (static_cast<LPARAM>(scan) << 16);
  if (KeyDown(VK_MENU)) lp |= 1L << 29;
  if (!down)
    lp |= 3L << 30;
  else if (wasDown)
    lp |= 1L << 30;
  if (e.noChar) lp |= kNoCharBit;
  const UINT code = sys ? (down ? WM_SYSKEYDOWN : WM_SYSKEYUP) : (down ? WM_KEYDOWN : WM_KEYUP);
  *msg = MSG{target->handle, code, e.vk, lp, 0,
             s.cursor};
  return true;
}

// The character a key gives on a US keyboard (0 for none).
char16_t KeyChar(UINT vk) {
  const bool shift = KeyDown(VK_SHIFT), ctrl = KeyDown(VK_CONTROL);
  const bool caps = (S().keys[VK_CAPITAL] & 1) != 0;
  if (vk >= 'A' && vk <= 'Z') {
    // Ctrl with a letter gives its control character: Ctrl+C is 'C' - 'A' + 1 = 3. With Alt held
    // too, the letter itself comes out.
    if (ctrl && !KeyDown(VK_MENU)) return static_cast<char16_t>(vk - 'A' + 1);
    // Shift and caps lock cancel each other: one alone gives a capital, both together a small
    // letter.
    return static_cast<char16_t>((shift != caps) ? vk : vk - 'A' + 'a');
  }
  if (ctrl) return 0;
  // The string is indexed by the digit, so Shift+2 gives index 2, '@'.
  if (vk >= '0' && vk <= '9') return shift ? u")!@#$%^&*("[vk - '0'] : static_cast<char16_t>(vk);
  if (vk >= VK_NUMPAD0 && vk <= VK_NUMPAD0 + 9) return static_cast<char16_t>('0' + vk - VK_NUMPAD0);
  switch (vk) {
    case VK_SPACE: return u' ';
    case VK_RETURN: return u'\r';
    case VK_BACK: return 8;
    case VK_TAB: return u'\t';
    case VK_ESCAPE: return 27;
    case VK_MULTIPLY: return u'*';
    case VK_ADD: return u'+';
    case VK_SUBTRACT: return u'-';
    case VK_DECIMAL: return u'.';
    case VK_DIVIDE: return u'/';
    case VK_OEM_1: return shift ? u':' : u';';
    case VK_OEM_PLUS: return shift ? u'+' : u'=';
    case VK_OEM_COMMA: return shift ? u'<' : u',';
    case VK_OEM_MINUS: return shift ? u'_' : u'-';
    case VK_OEM_PERIOD: return shift ? u'>' : u'.';
    case VK_OEM_2: return shift ? u'?' : u'/';
    case VK_OEM_3: return shift ? u'~' : u'`';
    case VK_OEM_4: return shift ? u'{' : u'[';
    case VK_OEM_5: return shift ? u'|' : u'\\';
    case VK_OEM_6: return shift ? u'}' : u']';
    case VK_OEM_7: return shift ? u'"' : u'\'';
    default: return 0;
  }
}

}  // namespace

// Clearing the window is enough, as no press can match a null handle.
void ForgetDoubleClick() { S().lastWindow = nullptr; }

void NoteKeyState(UINT vk, bool down) {
  BYTE& k = S().keys[vk & 0xFF];
  if (down) {
    // Repeats arrive with the key already down and must not flip it again, or holding caps lock
    // would switch it back and forth.
    if (!(k & 0x80)) k ^= 1;  // the toggle flips at each press
    k |= 0x80;
  } else {
    k &= ~0x80;
  }
}

bool KeyDown(UINT vk) { return (S().keys[vk & 0xFF] & 0x80) != 0; }

WPARAM MouseKeyFlags() {
  WPARAM f = 0;
  if (KeyDown(VK_LBUTTON)) f |= MK_LBUTTON;
  if (KeyDown(VK_RBUTTON)) f |= MK_RBUTTON;
  if (KeyDown(VK_MBUTTON)) f |= MK_MBUTTON;
  if (KeyDown(VK_SHIFT)) f |= MK_SHIFT;
  if (KeyDown(VK_CONTROL)) f |= MK_CONTROL;
  return f;
}

bool CookInput(const InputEvent& e, MSG* msg) {
  switch (e.kind) {
    case InputKind::kKeyDown:
    case InputKind::kKeyUp: return CookKey(e, msg);
    case InputKind::kChar: {
      // Text events go to the focus window and are dropped without one. Alt without Ctrl makes
      // them WM_SYSCHAR.
      Window* f = Get(S().focus);
      if (!f) return false;
      *msg = MSG{f->handle, KeyDown(VK_MENU) && !KeyDown(VK_CONTROL) ? static_cast<UINT>(WM_SYSCHAR) : static_cast<UINT>(WM_CHAR),
                 e.ch, 1, 0, S().cursor};
      return true;
    }
    default: return CookMouse(e, msg);
  }
}

POINT CursorPos() { return S().cursor; }

Window* FocusWindow() { return Get(S().focus); }
Window* ActiveWindow() { return Get(S().active); }

// Starts a caption drag that CookMouse carries on; a null window ends it.
void SetMoving(Window* top, POINT grab) {
  S().moving = top ? top->handle : nullptr;
  S().grab = grab;
}

void ActivateTop(Window* top, int how) {
  InputState& s = S();
  if (!top || top->handle == s.active) return;
  HWND handle = top->handle;
  HWND old = s.active;
  // Set before any message goes out, so handlers already see the new active window and a nested
  // call for it returns at once.
  s.active = handle;
  if (Window* o = Get(old)) {
    Send(o, WM_NCACTIVATE, FALSE, 0);
    if (Get(old)) Send(old, WM_ACTIVATE, MAKEWPARAM(WA_INACTIVE, 0), reinterpret_cast<LPARAM>(handle));
    // The focus leaves the window that is no longer active.
    if (Window* f = Get(s.focus))
      if (TopOf(f) && TopOf(f)->handle == old) {
        // Cleared before WM_KILLFOCUS, so that a handler asking for the focus does not get the
        // window losing it.
        s.focus = nullptr;
        Send(f, WM_KILLFOCUS, 0, 0);
      }
  }
  // A handler may have activated another window or destroyed this one. The later change then
  // stands and this call stops.
  if (s.active != handle || !(top = Get(handle))) return;
  Send(top, WM_NCACTIVATE, TRUE, 0);
  if (Get(handle)) Send(handle, WM_ACTIVATE, MAKEWPARAM(how, 0), reinterpret_cast<LPARAM>(old));
}

// Drops each reference to the window or its descendants. It must run while the handles and parent
// links still work, since the test climbs from the stored handle up to the window.
void ForgetWindowInput(Window* w) {
  InputState& s = S();
  auto inside = [&](HWND h) {
    Window* x = Get(h);
    for (; x; x = x->parent)
      if (x == w) return true;
    return false;
  };
  if (s.capture && inside(s.capture)) ReleaseCapture();
  if (s.focus && inside(s.focus)) {
    HWND f = s.focus;
    s.focus = nullptr;
    Send(f, WM_KILLFOCUS, 0, 0);
  }
  // The active window is dropped without a message, unlike capture and focus above.
  if (s.active && inside(s.active)) s.active = nullptr;
  if (s.moving && inside(s.moving)) s.moving = nullptr;
  if (s.lastWindow && inside(s.lastWindow)) s.lastWindow = nullptr;
}

void CancelCapture() {
  HWND c = S().capture;
  if (!c) return;
  Send(c, WM_CANCELMODE, 0, 0);
  // The WM_CANCELMODE handler may have released the capture or given it away, so it is released
  // here only if nothing changed.
  if (S().capture == c) ReleaseCapture();
}

void ResetInput() {
  InputState& s = S();
  s = InputState{};
}

}  // namespace qvuser

using namespace qvuser;

extern "C" {

BOOL WINAPI TranslateMessage(const MSG* lpMsg) {
  if (!lpMsg || (lpMsg->message != WM_KEYDOWN && lpMsg->message != WM_SYSKEYDOWN)) return FALSE;
  // The text of this key comes as its own event; making it here too would type it twice.
  if (static_cast<UINT>(lpMsg->lParam) & kNoCharBit) return FALSE;
  char16_t ch = KeyChar(static_cast<UINT>(lpMsg->wParam));
  if (!ch) return FALSE;
  // F10, or a key sent to the active window for want of a focus, is a system key without Alt and
  // still gives WM_CHAR.
  const bool sys = lpMsg->message == WM_SYSKEYDOWN && KeyDown(VK_MENU);
  PostMessageW(lpMsg->hwnd, sys ? WM_SYSCHAR : WM_CHAR, ch, lpMsg->lParam & ~static_cast<LPARAM>(kNoCharBit));
  return TRUE;
}

// Returns the window that had the focus. State is changed before each message and checked after
// it, since handlers may move the focus or destroy windows.
HWND WINAPI SetFocus(HWND hWnd) {
  InputState& s = S();
  HWND old = s.focus;
  if (!hWnd) {
    if (old) {
      s.focus = nullptr;
      Send(old, WM_KILLFOCUS, 0, 0);
    }
    return old;
  }
  Window* w = GetOrFail(hWnd);
  if (!w || (w->style & WS_DISABLED)) return nullptr;
  // A disabled ancestor bars the focus just as the window's own disabled state does.
  for (Window* p = w->parent; p && p != Desktop(); p = p->parent)
    if (p->style & WS_DISABLED) return nullptr;
  Window* top = TopOf(w);
  if (top && top->handle != s.active && top->role != "combolist" && top->role != "menu") {
    ActivateTop(top, WA_ACTIVE);
    // Activation may have taken the focus from the old window or set a new one, so the previous
    // focus is read again.
    old = s.focus;
  }
  if (!Get(hWnd)) return old;
  if (s.focus == hWnd) return old;
  s.focus = hWnd;
  if (Get(old)) Send(old, WM_KILLFOCUS, reinterpret_cast<WPARAM>(hWnd), 0);
  // The WM_KILLFOCUS handler may have moved the focus on; WM_SETFOCUS must then not be sent for
  // this window.
  if (s.focus == hWnd && (w = Get(hWnd))) {
    Send(w, WM_SETFOCUS, reinterpret_cast<WPARAM>(old), 0);
    if ((w = Get(hWnd))) DialogFocusChanged(w);
  }
  return old;
}

HWND WINAPI GetFocus() { return Get(S().focus) ? S().focus : nullptr; }

HWND WINAPI SetActiveWindow(HWND hWnd) {
  HWND old = S().active;
  Window* w = GetOrFail(hWnd);
  if (!w) return nullptr;
  Window* top = TopOf(w);
  if (top) ActivateTop(top, WA_ACTIVE);
  return old;
}

HWND WINAPI GetActiveWindow() { return Get(S().active) ? S().active : nullptr; }

// The first call also returns null when no window was active before, so success is checked against
// the active window too.
BOOL WINAPI SetForegroundWindow(HWND hWnd) { return SetActiveWindow(hWnd) != nullptr || GetActiveWindow() == hWnd; }

HWND WINAPI GetForegroundWindow() { return GetActiveWindow(); }

HWND WINAPI SetCapture(HWND hWnd) {
  InputState& s = S();
  HWND old = s.capture;
  // A null or dead handle leaves the present capture untouched.
  if (!Get(hWnd)) return nullptr;
  s.capture = hWnd;
  if (old && old != hWnd && Get(old)) Send(old, WM_CAPTURECHANGED, 0, reinterpret_cast<LPARAM>(hWnd));
  return old;
}

BOOL WINAPI ReleaseCapture() {
  InputState& s = S();
  HWND old = s.capture;
  s.capture = nullptr;
  // A zero lParam says that no window takes over. The capture is cleared first, so handlers no
  // longer see it.
  if (old && Get(old)) Send(old, WM_CAPTURECHANGED, 0, 0);
  return TRUE;
}

HWND WINAPI GetCapture() { return Get(S().capture) ? S().capture : nullptr; }

SHORT WINAPI GetKeyState(int nVirtKey) {
  BYTE k = S().keys[nVirtKey & 0xFF];
  // The high bits make the result negative while the key is down and bit 0 is the toggle: down and
  // toggled gives 0xFF81.
  return static_cast<SHORT>(((k & 0x80) ? 0xFF80 : 0) | (k & 1));
}

SHORT WINAPI GetAsyncKeyState(int vKey) { return (S().keys[vKey & 0xFF] & 0x80) ? static_cast<SHORT>(0x8000) : 0; }

BOOL WINAPI GetKeyboardState(PBYTE lpKeyState) {
  if (!lpKeyState) return FALSE;
  std::copy(std::begin(S().keys), std::end(S().keys), lpKeyState);
  return TRUE;
}

BOOL WINAPI GetCursorPos(LPPOINT lpPoint) {
  if (!lpPoint) return FALSE;
  *lpPoint = S().cursor;
  return TRUE;
}

BOOL WINAPI SetCursorPos(int X, int Y) {
  SIZE s = QvScreenSize();
  // Kept on the screen: with a width of 640, X ends up in 0 to 639. No mouse message is made from
  // the move.
  S().cursor = POINT{std::clamp(X, 0, static_cast<int>(s.cx) - 1), std::clamp(Y, 0, static_cast<int>(s.cy) - 1)};
  return TRUE;
}

// Milliseconds, the limit CookMouse compares the time between two presses with.
UINT WINAPI GetDoubleClickTime() { return 500; }

BOOL WINAPI DragDetect(HWND, POINT) { return FALSE; }

}  // extern "C"
