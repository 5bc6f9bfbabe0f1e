// Driving the user interface as a user would, for tests and scripted runs:
// scripts that answer modal loops, input injected through the same path as
// the presenter's, the virtual clock, and what the screen shows.
//
// Every modal loop (a dialog, a message box, a popup menu, a common dialog,
// a property sheet) looks for the first script registered for it that has
// not run; the script runs once, inside the loop, when it is first idle. A
// modal that no script answers is cancelled (IDCANCEL, 0 for a menu, FALSE
// for a common dialog) as soon as nothing is left to happen, and reported
// through the failure handler, naming it; nothing waits for a person unless
// the presenter shows the windows on a display.
//
// Injection: each call feeds raw input (pointer moves, button presses, keys,
// text) into the input path and then processes what it gave, modal loops it
// opens included, before returning.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "gdi/display.h"
#include "win32/base.h"

#pragma GCC visibility push(default)

enum class QvModalKind { kDialog, kMessageBox, kMenu, kCommonDialog, kSheet };
const char* QvModalKindName(QvModalKind kind);

// A script for the next modal of `kind` whose key matches: a dialog's
// template ("#127", or the template's name) or its caption; a message box's
// caption or text; a menu's first item text (without "&"); a common
// dialog's caption ("Open", "Save As", "Color", "Font"); a sheet's title. An
// empty key matches any of the kind. The script gets the modal's window (a
// menu's popup).
using QvModalScript = std::function<void(HWND window)>;
void QvUiOnModal(QvModalKind kind, const std::u16string& key, QvModalScript script);
// Scripts registered and not yet run.
size_t QvUiPendingScripts();
void QvUiClearScripts();
// The modal loop of `window` runs and has been told to end (EndDialog, a
// menu's choice): its window goes once the script that runs inside the loop
// returns. False for a window that runs no modal loop.
bool QvUiModalEnded(HWND window);
// The template of the modal dialog that `window` runs ("#127" for a number,
// else the template's name); empty for a dialog made from memory and for any
// other window.
std::u16string QvUiModalTemplate(HWND window);

// Failures (unanswered modals, scripts that could not act) go to the handler;
// without one they are printed to standard error and kept.
void QvUiSetFailureHandler(std::function<void(const std::string& message)> handler);
std::vector<std::string> QvUiTakeFailures();

// ---- input -------------------------------------------------------------------------------------
// A click of a mouse button on a window (client coordinates; the centre when
// x or y is negative), with keys held down meanwhile (VK_SHIFT, VK_CONTROL,
// VK_MENU, letters...). The point goes through the input path: whatever
// window is there gets it (a disabled or transparent one passes it on).
struct QvClick {
  int x = -1, y = -1;
  std::vector<UINT> held;
  int button = 0;  // 0 left, 1 right, 2 middle
  int count = 1;   // 2: a double click
};
bool QvUiClick(HWND window, const QvClick& click = {});
bool QvUiDoubleClick(HWND window, const QvClick& click = {});
bool QvUiRightClick(HWND window, const QvClick& click = {});
// Pointer moves and presses one at a time (client coordinates of `window`).
void QvUiMouseMove(HWND window, int x, int y);
void QvUiMouseDown(HWND window, int x, int y, int button = 0);
void QvUiMouseUp(HWND window, int x, int y, int button = 0);
// Keys: a virtual key pressed and released with modifiers held, or a name
// as "Enter", "Escape", "Tab", "Shift+Tab", "Space", "F1", "Down", "Alt+X",
// "Ctrl+V" (false for a name it does not know).
void QvUiKey(UINT vk, const std::vector<UINT>& held = {});
bool QvUiKeys(const std::string& name);
// Gives the window the focus as a user's click would (for an edit: at the end
// of its text) when it does not have it, then types each UTF-16 unit as
// WM_CHAR.
void QvUiType(HWND window, const std::u16string& text);
// Chooses an item of a combo box or list box as a user does (opening the
// list and clicking the item, scrolling it into view first), or clicks an
// item of a menu's popup (its text without "&"); by text (exact, without
// regard to case), position, or item data. False when there is none.
bool QvUiSelect(HWND control, const std::u16string& text);
bool QvUiSelectIndex(HWND control, int index);
bool QvUiSelectData(HWND control, LONG_PTR data);
// A click on a scroll bar (a control, or a window's own with `bar` SB_HORZ or
// SB_VERT): SB_LINEUP / SB_LINEDOWN on an arrow, SB_PAGEUP / SB_PAGEDOWN on
// the track.
bool QvUiScroll(HWND window, int bar, int code);
// F1 with the focus on the window; a right click on it.
void QvUiHelp(HWND window);
void QvUiContextMenu(HWND window, int x = -1, int y = -1);
// The window that takes input now: the topmost enabled, visible top-level
// window (the active modal).
HWND QvUiActiveTop();

// ---- clock and loop ------------------------------------------------------------------------------
// Processes what is pending (posted, input and paint messages) until idle.
void QvUiPump();
// Moves the virtual clock on (QV_TICKS fixed), firing each timer that falls
// due in order, and processes what they give.
void QvUiAdvanceClock(DWORD ms);

// ---- what the screen shows ------------------------------------------------------------------------
// A window's display list, and with `withChildren` its descendants' after it.
std::vector<QvDrawRecord> QvUiDisplayList(HWND window, bool withChildren = false);
// The pixel at a client point (after painting what is pending).
COLORREF QvUiPixel(HWND window, int x, int y);
// A PNG of a top-level window, its frame included (after painting what is
// pending); a child window's own rectangle of its top-level one.
bool QvUiScreenshot(HWND window, const std::string& path);
HWND QvUiCapture();
// The cursor shown now: its stock id (IDC_ARROW = 32512, ...) or the module
// and resource name it was loaded from.
struct QvCursorInfo {
  HCURSOR handle = nullptr;
  int stockId = 0;
  HMODULE module = nullptr;
  std::u16string name;
};
QvCursorInfo QvUiCursor();
struct QvMessageBoxRecord {
  HWND owner = nullptr;
  std::u16string text, caption;
  UINT flags = 0;
  int result = 0;
};
std::vector<QvMessageBoxRecord> QvUiMessageBoxes();
// Every top-level window, in z-order (top first).
std::vector<HWND> QvUiTopLevelWindows();
// Destroys every window, clears scripts, records, display lists and the
// clipboard, releases keys and buttons (between tests).
void QvUiReset();
// True while the presenter shows windows on a display.
bool QvUiPresenting();

#pragma GCC visibility pop
