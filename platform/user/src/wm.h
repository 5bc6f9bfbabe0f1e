// The window manager's state: windows, the message queue, timers, the input
// path, painting and modal loops, shared by the sources of platform/user.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "classes.h"
#include "gdi/region.h"
#include "user/testing.h"
#include "user/winuser.h"
#include "win32/clock.h"
#include "win32/sync.h"
#include "win32/system.h"

namespace qvuser {

struct Window;

// The state a built-in control keeps (each control has its own kind).
struct ControlState {
  virtual ~ControlState() = default;
};

// A window's update region, in its client coordinates.
using Rects = QvRegion;

struct ScrollBarState {
  int min = 0, max = 100;
  UINT page = 0;
  int pos = 0;
  int trackPos = 0;
  bool visible = true;
  UINT disabledArrows = 0;
};

// What the dialog manager keeps for a dialog.
struct DialogInfo {
  HFONT font = nullptr;
  bool ownFont = false;
  int baseX = 6, baseY = 13;  // dialog base units of its font
  HWND focusSave = nullptr;
  bool ended = false;
  INT_PTR result = 0;
  UINT defId = 0;  // DM_SETDEFID (0: the template's default push button)
  bool modal = false;
  HMODULE module = nullptr;
  std::u16string templateName;  // "#127" or the name
  bool init = false;            // WM_INITDIALOG has run
};

struct Window {
  HWND handle = nullptr;
  WindowClass* cls = nullptr;
  WNDPROC proc = nullptr;
  std::u16string text;
  DWORD style = 0, exStyle = 0;
  Window* parent = nullptr;  // child windows: the parent; top-level: the desktop
  HWND owner = nullptr;
  UINT_PTR id = 0;
  HINSTANCE instance = nullptr;
  LONG_PTR userData = 0;
  DWORD contextHelpId = 0;
  std::vector<uint8_t> extra;
  RECT rect{};    // in the parent's client coordinates (top-level: screen)
  RECT client{};  // the client area in window coordinates
  std::vector<Window*> children;  // z-order, top first
  std::map<std::u16string, HANDLE> props;
  Rects update;  // client coordinates
  bool erase = false;
  bool frameDirty = false;
  bool noRedraw = false;  // WM_SETREDRAW FALSE
  bool destroying = false;
  bool created = false;  // WM_CREATE has returned
  HFONT font = nullptr;  // WM_SETFONT of windows without their own handling
  std::unique_ptr<DialogInfo> dialog;
  std::unique_ptr<ControlState> control;
  ScrollBarState hscroll, vscroll;
  // Top-level windows draw into a surface of their window rectangle.
  HBITMAP surface = nullptr;
  uint32_t* pixels = nullptr;
  int surfaceWidth = 0, surfaceHeight = 0;
  unsigned surfaceVersion = 0;  // raised whenever pixels change
  int paintDepth = 0;
  // The help window of hhctrl.ocx, or a built-in modal's kind.
  std::string role;
};

// ---- windows (window.cpp) ----------------------------------------------------------------
Window* Get(HWND hwnd);              // null for an invalid handle
Window* GetOrFail(HWND hwnd);        // sets ERROR_INVALID_WINDOW_HANDLE
Window* Desktop();
bool IsTop(const Window* w);         // a top-level window (the desktop's child)
Window* TopOf(Window* w);            // the top-level window holding w
bool VisibleChain(const Window* w);  // w and its ancestors are visible
// Rectangles in the top-level surface's coordinates.
RECT WindowInSurface(const Window* w);
RECT ClientInSurface(const Window* w);
POINT ClientOriginOnScreen(const Window* w);
RECT WindowOnScreen(const Window* w);
// The client rectangle a window of this style gets inside its window.
RECT ClientFromWindow(const RECT& windowRect, DWORD style, DWORD exStyle, bool hasHscroll, bool hasVscroll);
void MoveResize(Window* w, int x, int y, int cx, int cy, UINT flags, HWND insertAfter);
void ForEachDescendant(Window* w, const std::function<void(Window*)>& f);  // pre-order
std::vector<Window*> TopLevels();  // z-order, top first
LRESULT Send(Window* w, UINT msg, WPARAM wp, LPARAM lp);
LRESULT Send(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
// The window's surface (top-level), made or resized to its window rectangle.
void EnsureSurface(Window* top);
// Nonclient metrics.
int CaptionHeight(DWORD style);
int FrameWidth(DWORD style, DWORD exStyle);

// ---- painting (paint.cpp) ----------------------------------------------------------------------
void Invalidate(Window* w, const RECT* clientRect, bool erase, bool children);
void InvalidateFrame(Window* w);
void InvalidateParentArea(Window* w);  // the window's area in its parent (after a move or hide)
// The next window to paint (parents before children), or null.
Window* NextToPaint();
void PaintFrameNow(Window* w);
// The visible region of a window's client area (or whole window) in surface
// coordinates.
std::vector<RECT> VisibleRects(Window* w, bool client);
void DestroySurface(Window* w);

// ---- queue and timers (queue.cpp) ---------------------------------------------------------------
// The raw input events the presenter and the tests feed in.
enum class InputKind { kMouseMove, kButtonDown, kButtonUp, kWheel, kKeyDown, kKeyUp, kChar };
struct InputEvent {
  InputKind kind = InputKind::kMouseMove;
  POINT pt{};
  int button = 0;  // 0 left, 1 right, 2 middle
  UINT vk = 0;
  char16_t ch = 0;
  bool noChar = false;  // a key whose text comes as kChar events
  int wheel = 0;
};
void QueueInput(const InputEvent& e);
bool HasPendingWork();         // posted, input or paint messages waiting
bool HasTimers();
ULONGLONG NextTimerDue();      // ~0 when none
ULONGLONG Now();
bool VirtualClock();
void RemoveWindowMessages(HWND hwnd);
void KillWindowTimers(HWND hwnd);
// One message of the loop: posted, input, paint, then timers; false when
// none is there (nothing waits).
bool NextMessage(MSG* msg, bool remove);
// Waits (or, on the virtual clock, moves time on) for the next message; false
// when nothing will ever come.
bool WaitForWork(bool mayBlock);
// Dispatches one message as a loop does: the dialog manager's keyboard
// interface for dialogs, then TranslateMessage and DispatchMessageW.
void Pump(const MSG& msg);
// Dispatches until no posted, input or paint message is left.
void PumpPending();

// ---- input (input.cpp) ---------------------------------------------------------------------------
// Turns a raw input event into the message it gives (false: none).
bool CookInput(const InputEvent& e, MSG* msg);
void NoteKeyState(UINT vk, bool down);
bool KeyDown(UINT vk);
WPARAM MouseKeyFlags();
void ForgetWindowInput(Window* w);  // focus, capture, active window
void CancelCapture();               // WM_CANCELMODE to the capture window
void ActivateTop(Window* top, int how);
Window* FocusWindow();
Window* ActiveWindow();
POINT CursorPos();
HCURSOR CurrentCursor();
void SetMoving(Window* top, POINT grab);
// The next press starts afresh (a test's separate clicks never pair up).
void ForgetDoubleClick();

// ---- default processing (defwnd.cpp) ------------------------------------------------------------
LRESULT DefaultColor(HWND hwnd, UINT msg, HDC dc);
void DrawNonClient(Window* w);
LRESULT NcHitTest(Window* w, POINT screen);

// ---- dialogs (dialog.cpp) ---------------------------------------------------------------------------
Window* DialogOf(Window* w);  // the nearest ancestor (or self) that is a dialog
void DialogFocusChanged(Window* newFocus);
bool IsDialog(const Window* w);

// ---- modal loops (modal.cpp) ------------------------------------------------------------------------
struct Modal {
  QvModalKind kind = QvModalKind::kDialog;
  HWND window = nullptr;
  std::u16string title;
  std::u16string id;  // "#127" for a template number, the name of a named one
  std::function<bool()> ended;
  std::function<void()> cancel;  // closes it as "cancel" (IDCANCEL, 0, FALSE)
  // Sees each message first (a menu's keys and clicks); true: consumed.
  std::function<bool(const MSG&)> filter;
};
// Runs a modal loop until `m.ended()`; the test script registered for it
// runs once the loop is first idle. Headless, a modal that nothing answers is
// cancelled and reported.
void RunModal(Modal& m);
int ModalDepth();
// The innermost modal loop's filter sees the message first (true: consumed).
bool ModalFilter(const MSG& msg);
// Something ended a modal loop above: the loops below must check again.
bool ModalActive();

// ---- controls ------------------------------------------------------------------------------------------
LRESULT CALLBACK ButtonProc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK EditProc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK ComboBoxProc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK ComboListProc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK ListBoxProc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK ScrollBarProc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK StaticProc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK MenuPopupProc(HWND, UINT, WPARAM, LPARAM);
// Window scroll bars (WS_HSCROLL, WS_VSCROLL) and the scroll bar control share
// the drawing and tracking.
ScrollBarState* ScrollState(Window* w, int bar);
void DrawScrollBar(HDC dc, const RECT& r, bool vertical, const ScrollBarState& s, bool enabled, int pressed);
// Starts tracking a click on a scroll bar: `target` gets the scroll
// messages, `control` is the scroll bar control (null for a window's own).
void TrackScrollBar(Window* w, int bar, POINT clientPt);
RECT WindowScrollBarRect(Window* w, int bar);  // window coordinates
// While a scroll bar tracks a click, the mouse input goes to the tracker.
bool ScrollTracking();
bool ScrollTrackInput(const InputEvent& e);  // true: taken
// The tracker's repeat timer (true: the message was the tracker's).
bool HandleScrollTimer(const MSG& msg);
void CancelScrollTracking(HWND hwnd);
// The font a control draws with (its WM_SETFONT, else the system font).
HFONT ControlFont(Window* w);
// Notifies the parent with WM_COMMAND (code, id, window).
void NotifyParent(Window* w, UINT code);
// The brush and colours a control gets from its parent (WM_CTLCOLOR*).
HBRUSH ControlColors(Window* w, UINT msg, HDC dc);
void DrawDisabledText(HDC dc, const std::u16string& text, RECT r, UINT format);

// ---- the failure report of the tests (modal.cpp) ---------------------------------------------------------
void ReportFailure(const std::string& what);

}  // namespace qvuser
