// The custom controls: the spin control "MUScrollQvch7", the frame control
// "FrameQvch7", their registration, and the subclass procedures of the
// standard control classes.
#include "pages/controls.h"

#include <cstring>
#include <vector>

#include "core/textconv.h"
#include "gdi/wingdi.h"
#include "gdi/wingdi_draw.h"
#include "user/winuser.h"
#include "win32/memory.h"
#include "win32/strings.h"

// The row order is fixed: each New... procedure passes its own row number to SubclassCall, so
// moving a row here means changing that number too. The middle column stays null until
// CaptureSubclassProcs fills it with the class's own procedure, and SubClassChildWndProc passes
// over rows where it is still null.
SubclassEntry g_SubclassTable[kSubclassEntryCount] = {
    {u"Button", nullptr, NewButton},       {u"ComboBox", nullptr, NewComboBox},
    {u"Edit", nullptr, NewEdit},           {u"ListBox", nullptr, NewListBox},
    {u"ScrollBar", nullptr, NewScrollBar}, {u"MUScrollQvch7", nullptr, NewMuScroll},
};

namespace {

constexpr UINT_PTR kTimerFirst = 500;   // the first repeat, 400 ms after the press
constexpr UINT_PTR kTimerRepeat = 501;  // every further repeat, 50 ms apart
constexpr UINT kFirstDelay = 400;
constexpr UINT kRepeatDelay = 50;

// State bits.
constexpr WORD kStateDisabled = 0x01;
constexpr WORD kStateHidden = 0x02;
constexpr WORD kStateOutside = 0x04;  // the pointer is outside the pressed half
constexpr WORD kStateUpper = 0x08;    // the upper/left half is pressed
constexpr WORD kStateLower = 0x10;    // the lower/right half is pressed

constexpr int kColorCount = 5;
// Colour 0 face, 1 arrows, 2 shadow, 3 highlight, 4 outline: their system
// colours when a colour is -1 (0xFFFF: white).
constexpr int kDefaultColors[kColorCount] = {COLOR_BTNFACE, COLOR_BTNTEXT, COLOR_BTNSHADOW, 0xFFFF,
                                             COLOR_WINDOWFRAME};

// One control's state. The spin control and the frame share the first
// fields; the frame's minimum is its thickness.
struct ControlState {
  // Receives the scroll messages and the range notice. It starts as the parent and can be
  // redirected with MUM_SETNOTIFY.
  HWND hNotify;
  DWORD style;
  SHORT minimum;
  SHORT maximum;
  SHORT position;
  WORD state;
  // 0xFFFFFFFF marks a colour that was not set. ColorOf resolves it at every paint, so an unset
  // colour follows the current system colours.
  DWORD colors[kColorCount];
  WCHAR caption[256];  // the frame only
};

// The window's four extra bytes hold the state's slot in this table (a
// pointer does not fit in them); slot numbers start at 1. The controls live
// on the user-interface thread.
std::vector<ControlState*>& Slots() {
  static std::vector<ControlState*> slots;
  return slots;
}

// Null means that the window has no state: before WM_NCCREATE the extra bytes are 0, and FreeState
// sets them back to 0. Both window procedures test for this before they use the state.
ControlState* StateOf(HWND hWnd) {
  const LONG slot = GetWindowLongW(hWnd, 0);
  std::vector<ControlState*>& slots = Slots();
  return slot > 0 && size_t(slot) <= slots.size() ? slots[size_t(slot) - 1] : nullptr;
}

// Takes the first empty slot, or appends one. With slots {A, empty, C} the new state goes to index
// 1 and the window stores 2. Storing index + 1 keeps 0 free to mean "no state".
bool AttachState(HWND hWnd) {
  // LPTR zeroes the block, so the frame's caption is empty until a WM_SETTEXT arrives.
  auto* s = static_cast<ControlState*>(LocalAlloc(LPTR, sizeof(ControlState)));
  if (s == nullptr) return false;
  std::vector<ControlState*>& slots = Slots();
  size_t slot = 0;
  while (slot < slots.size() && slots[slot] != nullptr) ++slot;
  if (slot == slots.size()) slots.push_back(nullptr);
  slots[slot] = s;
  SetWindowLongW(hWnd, 0, LONG(slot + 1));
  return true;
}

void FreeState(HWND hWnd) {
  const LONG slot = GetWindowLongW(hWnd, 0);
  std::vector<ControlState*>& slots = Slots();
  if (slot <= 0 || size_t(slot) > slots.size()) return;
  LocalFree(slots[size_t(slot) - 1]);
  // The entry is emptied, not erased: erasing it would shift the later entries and make the
  // numbers stored in other windows point to the wrong state.
  slots[size_t(slot) - 1] = nullptr;
  SetWindowLongW(hWnd, 0, 0);
}

// One field up to a comma or the end; the value accumulates as the 16-bit
// number it must fit, so that a field above 32767 fails instead of wrapping.
bool ParseDecimalField(const char*& p, SHORT* value) {
  // A field needs at least one digit, and signs and spaces are refused, so a creation text cannot
  // give a negative number.
  if (*p < '0' || *p > '9') return false;
  LONG v = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    v = v * 10 + (*p - '0');
    // Testing after each digit also keeps v small: it is at most 32767 before the next step, so v
    // * 10 + 9 cannot overflow a LONG.
    if (v > 0x7FFF) return false;
  }
  // p stays on the comma or the terminator; the caller decides which of the two is right for this
  // field and steps over the comma.
  if (*p != ',' && *p != 0) return false;
  *value = SHORT(v);
  return true;
}

COLORREF ColorOf(const ControlState* s, int index) {
  if (s->colors[index] != 0xFFFFFFFFu) return s->colors[index];
  // 0xFFFF is a marker and not a system colour index, so it has to be caught before GetSysColor is
  // called.
  return kDefaultColors[index] == 0xFFFF ? RGB(255, 255, 255) : GetSysColor(kDefaultColors[index]);
}

// The creation text: range and position, or 0..9 at 5.
void InitRange(ControlState* s, LPCWSTR text, bool parse) {
  s->minimum = 0;
  s->maximum = 9;
  s->position = 5;
  if (!parse || text == nullptr) return;
  char narrow[64];
  WideToAnsi(narrow, text, sizeof narrow);
  SHORT lo, hi, pos;
  // On a bad text the outputs are untouched and the state keeps 0..9 at 5.
  if (!ParseRangeText(narrow, &lo, &hi, &pos)) return;
  s->minimum = lo;
  s->maximum = hi;
  // A position outside the range is replaced by the middle: "10,20,50" gives 10..20 at 15.
  s->position = pos < lo || pos > hi ? SHORT((lo + hi) >> 1) : pos;
}

// Runs at WM_CREATE and needs the state that WM_NCCREATE attached, since it uses StateOf's result
// without a test. alwaysParse is for the frame, which reads its text whatever its style; the spin
// control does so only with kMuRangeText.
void CreateState(HWND hWnd, const CREATESTRUCTW* cs, bool alwaysParse) {
  ControlState* s = StateOf(hWnd);
  s->hNotify = GetParent(hWnd);
  s->style = DWORD(cs->style);
  // If both orientation bits are given, vertical wins.
  if (s->style & kMuVertical) s->style &= ~kMuHorizontalX;
  InitRange(s, cs->lpszName, alwaysParse || (s->style & kMuRangeText));
  s->state = 0;
  for (DWORD& c : s->colors) c = 0xFFFFFFFFu;
}

// Paints before it returns instead of waiting for the message loop, so a press is visible before
// the code that follows runs. Without an area the whole client area is painted.
void RepaintNow(HWND hWnd, const RECT* area = nullptr) {
  InvalidateRect(hWnd, area, TRUE);
  UpdateWindow(hWnd);
}

// ---- The spin control ---------------------------------------------------------------------
bool Vertical(const ControlState* s) { return (s->style & kMuVertical) != 0; }

// The rectangle of a half: the client area from the middle line outward,
// the middle line belonging to both halves (right and bottom exclusive).
RECT HalfRect(HWND hWnd, const ControlState* s, bool upper) {
  // With a client height of 21, cy is 10: the upper half is rows 0 to 10 and the lower half rows
  // 10 to 20.
  RECT rc;
  GetClientRect(hWnd, &rc);
  const LONG cx = rc.right >> 1, cy = rc.bottom >> 1;
  if (Vertical(s)) {
    if (upper)
      rc.bottom = cy + 1;
    else
      rc.top = cy;
  } else {
    if (upper)
      rc.right = cx + 1;
    else
      rc.left = cx;
  }
  return rc;
}

// The position goes in the high word of wParam and the code in the low word, as with a scroll bar.
// The WORD cast keeps a negative position from spreading its sign: -1 is sent as 0xFFFF. Only a
// user's step carries the control's handle in lParam; a change made by message sends 0.
void SendScroll(const ControlState* s, HWND hWnd, WORD code, bool step) {
  SendMessageW(s->hNotify, Vertical(s) ? WM_VSCROLL : WM_HSCROLL,
               (WPARAM(WORD(s->position)) << 16) | code, step ? reinterpret_cast<LPARAM>(hWnd) : 0);
}

// One step of a pressed half: towards the range end the arrow points to.
void MicroScrollStep(HWND hWnd, ControlState* s, WORD half) {
  // Without kMuInverted the upper or left half counts down and the other half counts up; the style
  // swaps the two. From 5 in 0..9, pressing the upper half gives 4, or 6 when inverted.
  const bool down = (half == kMuCodeUpper) != ((s->style & kMuInverted) != 0);
  if (down ? s->position > s->minimum : s->position < s->maximum) {
    s->position = SHORT(s->position + (down ? -1 : 1));
  } else if (s->style & kMuStopAtEnds) {
    // At the end of the range the position stays. With kMuStopAtEnds nothing is sent; without it
    // the message still goes out with the unchanged position, so the receiver can act on the press
    // itself.
    return;
  }
  // The code names the half that was pressed, not the direction, so kMuInverted does not change
  // it.
  SendScroll(s, hWnd, half, true);
}

WORD PressedHalf(const ControlState* s) { return (s->state & kStateUpper) ? kMuCodeUpper : kMuCodeLower; }

void StopRepeat(HWND hWnd) {
  KillTimer(hWnd, kTimerFirst);
  KillTimer(hWnd, kTimerRepeat);
  // The capture is released only if this window holds it; another window may have taken it in the
  // meantime.
  if (GetCapture() == hWnd) ReleaseCapture();
}

void OnButtonDown(HWND hWnd, ControlState* s, LPARAM lParam) {
  RECT rc;
  GetClientRect(hWnd, &rc);
  // The middle line belongs to both halves when painting, but a press on it counts as the upper or
  // left half.
  const bool upper = Vertical(s) ? GET_Y_LPARAM(lParam) <= (rc.bottom >> 1) : GET_X_LPARAM(lParam) <= (rc.right >> 1);
  // Only the press bits are replaced; the disabled and hidden bits survive.
  s->state = WORD((s->state & ~(kStateUpper | kStateLower | kStateOutside)) | (upper ? kStateUpper : kStateLower));
  const RECT half = HalfRect(hWnd, s, upper);
  RepaintNow(hWnd, &half);
  MicroScrollStep(hWnd, s, upper ? kMuCodeUpper : kMuCodeLower);
  // With the capture, moves and the button's release arrive here even when the pointer has left
  // the window; without it the repeat could run on after the release.
  SetCapture(hWnd);
  SetTimer(hWnd, kTimerFirst, kFirstDelay, nullptr);
}

void OnMouseMove(HWND hWnd, ControlState* s, LPARAM lParam) {
  if (!(s->state & (kStateUpper | kStateLower))) return;
  const bool upper = (s->state & kStateUpper) != 0;
  const RECT half = HalfRect(hWnd, s, upper);
  // Under capture the coordinates can be negative, which these macros preserve by sign extension.
  const POINT pt{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
  const WORD outside = PtInRect(&half, pt) ? 0 : kStateOutside;
  // Both sides are either 0 or kStateOutside, so the half is repainted only when the pointer
  // crosses its edge and not on every move.
  if ((s->state & kStateOutside) == outside) return;
  s->state = WORD((s->state & ~kStateOutside) | outside);
  RepaintNow(hWnd, &half);
}

void OnButtonUp(HWND hWnd, ControlState* s) {
  StopRepeat(hWnd);
  if (!(s->state & (kStateUpper | kStateLower))) return;
  // The half must be worked out before the next line clears the bits that tell which one it is.
  const RECT half = HalfRect(hWnd, s, (s->state & kStateUpper) != 0);
  s->state &= WORD(~(kStateOutside | kStateUpper | kStateLower));
  RepaintNow(hWnd, &half);
}

// A button face over (l, t)-(r, b), the right and bottom edges included.
void DrawMicroScrollEdge(HDC dc, HPEN shadow, HPEN highlight, LONG l, LONG t, LONG r, LONG b, bool pressed) {
  HGDIOBJ old = SelectObject(dc, shadow);
  if (pressed) {
    MoveToEx(dc, l + 1, b - 1, nullptr);
    LineTo(dc, l + 1, t + 1);
    LineTo(dc, r, t + 1);
  } else {
    for (LONG i = 1; i <= 2; ++i) {
      MoveToEx(dc, l + 1, b - i, nullptr);
      LineTo(dc, r - i, b - i);
      LineTo(dc, r - i, t);
    }
    SelectObject(dc, highlight);
    MoveToEx(dc, l + 1, b - 2, nullptr);
    LineTo(dc, l + 1, t + 1);
    LineTo(dc, r - 2, t + 1);
  }
  SelectObject(dc, old);
}

// An arrow: apex and base corners. Enabled it is filled; disabled only its
// outline shows, engraved: the sides that face up or left in colour 1, those
// that face down or right (also in part) in colour 3.
void DrawArrow(HDC dc, const POINT (&p)[3], bool enabled, HPEN arrowPen, HPEN highlightPen, HBRUSH arrowBrush) {
  if (enabled) {
    HGDIOBJ oldPen = SelectObject(dc, arrowPen), oldBrush = SelectObject(dc, arrowBrush);
    Polygon(dc, p, 3);
    SelectObject(dc, oldPen);
    SelectObject(dc, oldBrush);
    return;
  }
  HGDIOBJ old = SelectObject(dc, arrowPen);
  for (int i = 0; i < 3; ++i) {
    const POINT& a = p[i];
    const POINT& b = p[(i + 1) % 3];
    const POINT& c = p[(i + 2) % 3];
    // The side's outward normal: a side that faces right or down (even in
    // part) is a lower or right side.
    LONG nx = b.y - a.y, ny = a.x - b.x;
    // The third corner lies inside the arrow as seen from this side, so a normal that points to it
    // is turned round. For the up arrow's left side, from the apex to the corner at (-3, +3), the
    // normal is first (3, 3). The third corner, at (3, 3) from the apex, gives 18, so it becomes
    // (-3, -3): an upper left side, drawn in colour 1.
    if (nx * (c.x - a.x) + ny * (c.y - a.y) > 0) {
      nx = -nx;
      ny = -ny;
    }
    const bool upperLeft = !(nx > 0 || ny > 0);
    SelectObject(dc, upperLeft ? arrowPen : highlightPen);
    // LineTo does not draw b, but the next side starts there, so all three corners are covered.
    MoveToEx(dc, a.x, a.y, nullptr);
    LineTo(dc, b.x, b.y);
  }
  SelectObject(dc, old);
}

void PaintMicroScroll(HWND hWnd, ControlState* s) {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(hWnd, &ps);
  RECT rc;
  GetClientRect(hWnd, &rc);
  // The client area starts at (0, 0), so right and bottom are its width and height. The quarter
  // sizes place the arrows near the middle of each half: with a height of 32 in vertical layout,
  // the up arrow runs from row 6 to 9 and the down arrow from 22 to 25.
  const LONG w = rc.right, h = rc.bottom, cx = w >> 1, cy = h >> 1, qw = w >> 2, qh = h >> 2;
  HPEN pens[kColorCount];
  for (int i = 0; i < kColorCount; ++i) pens[i] = CreatePen(PS_SOLID, 1, ColorOf(s, i));
  HBRUSH face = CreateSolidBrush(ColorOf(s, 0)), arrow = CreateSolidBrush(ColorOf(s, 1));

  HGDIOBJ oldPen = SelectObject(dc, pens[4]), oldBrush = SelectObject(dc, face);
  // The face brush fills the whole client area here, so WM_ERASEBKGND has nothing to do.
  Rectangle(dc, 0, 0, w, h);
  if (Vertical(s)) {
    MoveToEx(dc, 0, cy, nullptr);
    LineTo(dc, w, cy);
  } else {
    MoveToEx(dc, cx, 0, nullptr);
    LineTo(dc, cx, h);
  }
  const bool inside = !(s->state & kStateOutside);
  // A half looks pressed only while the pointer is over it. The 1 also shifts its arrow one pixel
  // right and down.
  const LONG dUpper = (s->state & kStateUpper) && inside ? 1 : 0;
  const LONG dLower = (s->state & kStateLower) && inside ? 1 : 0;
  if (Vertical(s)) {
    DrawMicroScrollEdge(dc, pens[2], pens[3], 0, 0, w - 1, cy, dUpper != 0);
    DrawMicroScrollEdge(dc, pens[2], pens[3], 0, cy, w - 1, h - 1, dLower != 0);
  } else {
    DrawMicroScrollEdge(dc, pens[2], pens[3], 0, 0, cx, h - 1, dUpper != 0);
    DrawMicroScrollEdge(dc, pens[2], pens[3], cx, 0, w - 1, h - 1, dLower != 0);
  }
  const bool enabled = !(s->state & kStateDisabled);
  if (Vertical(s)) {
    LONG d = dUpper;
    const POINT up[3] = {{cx + d, qh + d - 2}, {cx + d - 3, qh + d + 1}, {cx + d + 3, qh + d + 1}};
    d = dLower;
    const POINT down[3] = {{cx + d, cy + qh + d + 1}, {cx + d - 3, cy + qh + d - 2}, {cx + d + 3, cy + qh + d - 2}};
    DrawArrow(dc, up, enabled, pens[1], pens[3], arrow);
    DrawArrow(dc, down, enabled, pens[1], pens[3], arrow);
  } else {
    LONG d = dUpper;
    const POINT left[3] = {{qw + d - 2, cy + d}, {qw + d + 1, cy + d - 3}, {qw + d + 1, cy + d + 3}};
    d = dLower;
    const POINT right[3] = {{cx + qw + d + 1, cy + d}, {cx + qw + d - 2, cy + d - 3}, {cx + qw + d - 2, cy + d + 3}};
    DrawArrow(dc, left, enabled, pens[1], pens[3], arrow);
    DrawArrow(dc, right, enabled, pens[1], pens[3], arrow);
  }
  // The old objects go back before the pens and brushes are deleted, because GDI must not delete
  // an object that is still selected into a device context.
  SelectObject(dc, oldPen);
  SelectObject(dc, oldBrush);
  EndPaint(hWnd, &ps);
  for (HPEN p : pens) DeleteObject(p);
  DeleteObject(face);
  DeleteObject(arrow);
}

// Gets every message from WM_USER up; unknown ones return 0 and do not reach DefWindowProcW. The
// setters return the previous value, and -1 reports a refused window, range or position.
LRESULT OnUserMessage(HWND hWnd, ControlState* s, UINT uMsg, WPARAM wParam, LPARAM lParam) {
  switch (uMsg) {
    case MUM_SETNOTIFY: {
      HWND target = reinterpret_cast<HWND>(wParam);
      if (!IsWindow(target)) return -1;
      HWND previous = s->hNotify;
      s->hNotify = target;
      return reinterpret_cast<LRESULT>(previous);
    }
    case MUM_GETNOTIFY:
      return reinterpret_cast<LRESULT>(s->hNotify);
    case MUM_SETRANGE: {
      const SHORT lo = SHORT(LOWORD(lParam)), hi = SHORT(HIWORD(lParam));
      if (lo >= hi) return -1;
      const LRESULT previous = MAKELRESULT(s->minimum, s->maximum);
      // The notice is sent before the new range is stored, so a receiver that asks for the range
      // while handling it still gets the old one.
      SendMessageW(s->hNotify, WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(hWnd), 3), reinterpret_cast<LPARAM>(hWnd));
      s->minimum = lo;
      s->maximum = hi;
      if (!(s->position > lo && s->position < hi)) {
        // Setting 10..20 while the position is 5 moves it to 15 and reports that with kMuCodeSet.
        s->position = SHORT((lo + hi) >> 1);
        SendScroll(s, hWnd, kMuCodeSet, false);
      }
      return previous;
    }
    case MUM_GETRANGE:
      return MAKELRESULT(s->minimum, s->maximum);
    case MUM_SETPOS: {
      const SHORT pos = SHORT(LOWORD(wParam));
      if (pos < s->minimum || pos > s->maximum) return -1;
      // As a WORD, an old position of -1 comes back as 65535 and cannot be confused with the -1
      // for failure. The caller has to narrow the value to 16 bits signed again.
      const LRESULT previous = WORD(s->position);
      s->position = pos;
      SendScroll(s, hWnd, kMuCodeSet, false);
      return previous;
    }
    case MUM_GETPOS:
      return WORD(s->position);
    case MUM_SETSTOP:
    case MUM_SETINVERT: {
      const DWORD bit = uMsg == MUM_SETSTOP ? kMuStopAtEnds : kMuInverted;
      const bool was = (s->style & bit) != 0;
      // Neither bit affects the drawing, so no repaint is needed; MicroScrollStep reads them at
      // the next step.
      s->style = wParam ? (s->style | bit) : (s->style & ~bit);
      return was ? 1 : 0;
    }
    case MUM_GETSTOP:
      // Returns the style bit itself, not 0 or 1 as the setter does; test it for nonzero.
      return s->style & kMuStopAtEnds;
    case MUM_GETINVERT:
      return s->style & kMuInverted;
    case MUM_SETCOLOR: {
      if (wParam >= kColorCount) return 0;
      const LRESULT previous = LRESULT(s->colors[wParam]);
      // Storing 0xFFFFFFFF brings back the default colour. The old value is returned raw, so it
      // may be that marker as well.
      s->colors[wParam] = DWORD(lParam);
      RepaintNow(hWnd);
      return previous;
    }
    case MUM_GETCOLOR:
      return wParam < kColorCount ? LRESULT(s->colors[wParam]) : 0;
    default:
      return 0;
  }
}

// ---- The frame control ----------------------------------------------------------------------
void PaintFrame(HWND hWnd, ControlState* s) {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(hWnd, &ps);
  RECT rc;
  GetClientRect(hWnd, &rc);
  HPEN pens[kColorCount];
  for (int i = 0; i < kColorCount; ++i) pens[i] = CreatePen(PS_SOLID, 1, ColorOf(s, i));
  HBRUSH face = CreateSolidBrush(ColorOf(s, 0));
  // Style bit 1: colour 1 for the bottom and right lines, colour 3 for the
  // top and left ones; otherwise the other way round.
  HPEN bottomRight = (s->style & kMuVertical) ? pens[1] : pens[3];
  HPEN topLeft = (s->style & kMuVertical) ? pens[3] : pens[1];
  const LONG thickness = s->minimum > 0 ? s->minimum : 0;
  HGDIOBJ oldPen = SelectObject(dc, pens[0]), oldBrush = SelectObject(dc, face);
  if (s->style & kMuRangeText) {
    FillRect(dc, &rc, face);
    InflateRect(&rc, -thickness, -thickness);
    // A sunken double edge: colour 2 along the left and top, colour 3
    // along the right and bottom.
    for (LONG i = 0; i < 2; ++i) {
      const LONG l = rc.left + i, t = rc.top + i, r = rc.right - 1 - i, b = rc.bottom - 1 - i;
      SelectObject(dc, pens[2]);
      MoveToEx(dc, l, b, nullptr);
      LineTo(dc, l, t);
      LineTo(dc, r + 1, t);
      SelectObject(dc, pens[3]);
      // Starting one row lower leaves the top right pixel in colour 2.
      MoveToEx(dc, r, t + 1, nullptr);
      LineTo(dc, r, b);
      LineTo(dc, l, b);
    }
    if (s->caption[0] != 0) {
      RECT text{rc.left + 5, rc.top + 3, rc.right - 5, rc.bottom - 2};
      SetTextColor(dc, ColorOf(s, 4));
      SetBkColor(dc, ColorOf(s, 0));
      DrawTextW(dc, s->caption, -1, &text, DT_WORDBREAK);
    }
  } else {
    if (s->style & kMuInverted) {
      FillRect(dc, &rc, face);
      InflateRect(&rc, -1, -1);
    }
    // Nested rectangles, each one pixel inside the last.
    for (LONG i = 0; i < thickness && rc.right > rc.left && rc.bottom > rc.top; ++i) {
      const LONG l = rc.left, t = rc.top, r = rc.right - 1, b = rc.bottom - 1;
      SelectObject(dc, bottomRight);
      MoveToEx(dc, l, b, nullptr);
      LineTo(dc, r, b);
      // Going to t - 1 includes the pixel at (r, t). The top left lines stop short of both shared
      // corners, so these belong to the bottom right colour.
      LineTo(dc, r, t - 1);
      SelectObject(dc, topLeft);
      MoveToEx(dc, l, b - 1, nullptr);
      LineTo(dc, l, t);
      LineTo(dc, r, t);
      InflateRect(&rc, -1, -1);
    }
  }
  if (s->style & kMuStopAtEnds) {
    SelectObject(dc, pens[4]);
    SelectObject(dc, face);
    Rectangle(dc, rc.left, rc.top, rc.right, rc.bottom);
  }
  SelectObject(dc, oldPen);
  SelectObject(dc, oldBrush);
  EndPaint(hWnd, &ps);
  for (HPEN p : pens) DeleteObject(p);
  DeleteObject(face);
}

ATOM g_atomMicroScroll = 0;
ATOM g_atomFrame = 0;

// Does nothing if the class is already registered. The atom alone is not enough, so the class is
// looked up too, and it is registered again if it has gone. A failed registration leaves the atom
// 0, and the next call tries again.
void RegisterControlClass(HMODULE hModule, LPCWSTR pName, WNDPROC pfnProc, ATOM* pAtom) {
  WNDCLASSW existing;
  if (*pAtom != 0 && GetClassInfoW(hModule, pName, &existing)) return;
  WNDCLASSW wc = {};
  // CS_DBLCLKS makes the second of two quick clicks arrive as WM_LBUTTONDBLCLK, which the spin
  // control treats as another press. The redraw bits are needed because the layout depends on the
  // client size.
  wc.style = CS_GLOBALCLASS | CS_DBLCLKS | CS_HREDRAW | CS_VREDRAW;
  wc.lpfnWndProc = pfnProc;
  wc.cbClsExtra = 0;
  // Room for the one LONG slot number that StateOf reads at offset 0.
  wc.cbWndExtra = 4;
  wc.hInstance = hModule;
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_BTNFACE + 1));
  wc.lpszMenuName = nullptr;
  wc.lpszClassName = pName;
  *pAtom = RegisterClassW(&wc);
}

// A subclassed child tells its parent first, then its class answers.
LRESULT SubclassCall(int row, HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
  if (uMsg == WM_SETFOCUS || uMsg == WM_NCHITTEST)
    SendMessageW(GetParent(hWnd), WM_COMMAND, 91, reinterpret_cast<LPARAM>(hWnd));
  // The class procedure comes from the table. If none was captured, the default procedure answers.
  WNDPROC proc = g_SubclassTable[row].pfnClassProc;
  return proc != nullptr ? CallWindowProcW(proc, hWnd, uMsg, wParam, lParam) : DefWindowProcW(hWnd, uMsg, wParam, lParam);
}

}  // namespace

// Accepts exactly three unsigned decimal fields, such as "0,100,50"; "0,100" and "0,100,50," both
// fail. The outputs are written only when all three are good. The numbers are not compared with
// each other here: InitRange does the check of the position.
BOOL ParseRangeText(const char* pText, SHORT* pMin, SHORT* pMax, SHORT* pPos) {
  if (pText == nullptr) return FALSE;
  const char* p = pText;
  SHORT v[3];
  for (int i = 0; i < 3; ++i) {
    if (!ParseDecimalField(p, &v[i])) return FALSE;
    if (i < 2) {
      if (*p != ',') return FALSE;  // the text ends after the first or second field
      ++p;
    } else if (*p != 0) {
      return FALSE;
    }
  }
  *pMin = v[0];
  *pMax = v[1];
  *pPos = v[2];
  return TRUE;
}

void RegisterMicroScrollClass(HMODULE hModule) {
  RegisterControlClass(hModule, u"MUScrollQvch7", MicroScrollWndProc, &g_atomMicroScroll);
}

void RegisterFrameClass(HMODULE hModule) { RegisterControlClass(hModule, u"FrameQvch7", FrameWndProc, &g_atomFrame); }

// Has to run before child windows are passed to SubClassChildWndProc, which takes over only
// classes whose procedure was found here.
void CaptureSubclassProcs(HMODULE) {
  for (SubclassEntry& row : g_SubclassTable) {
    WNDCLASSW wc;
    row.pfnClassProc = GetClassInfoW(nullptr, row.pClassName, &wc) ? wc.lpfnWndProc : nullptr;
  }
}

LRESULT CALLBACK MicroScrollWndProc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
  // Returning 0 makes the window's creation fail, so no control goes on without its state.
  if (uMsg == WM_NCCREATE) return AttachState(hWnd) ? 1 : 0;
  ControlState* s = StateOf(hWnd);
  // Covers messages that arrive before WM_NCCREATE or after the state was freed.
  if (s == nullptr) return DefWindowProcW(hWnd, uMsg, wParam, lParam);
  if (uMsg >= WM_USER) return OnUserMessage(hWnd, s, uMsg, wParam, lParam);
  switch (uMsg) {
    case WM_CREATE:
      CreateState(hWnd, reinterpret_cast<const CREATESTRUCTW*>(lParam), false);
      return 1;
    case WM_ENABLE:
      s->state = wParam ? WORD(s->state & ~kStateDisabled) : WORD(s->state | kStateDisabled);
      RepaintNow(hWnd);
      return 0;
    case WM_SHOWWINDOW:
      s->state = wParam ? WORD(s->state & ~kStateHidden) : WORD(s->state | kStateHidden);
      return 0;
    case WM_ERASEBKGND:
      return 0;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
      OnButtonDown(hWnd, s, lParam);
      return 0;
    case WM_TIMER:
      if (wParam == kTimerFirst) {
        // The first timer is replaced by the faster one, and the same message also falls through
        // to a step: steps come at the press, after 400 ms, and then about every 50 ms.
        KillTimer(hWnd, kTimerFirst);
        SetTimer(hWnd, kTimerRepeat, kRepeatDelay, nullptr);
      }
      // While the pointer is outside the pressed half the timer keeps running without stepping, so
      // the repeat resumes as soon as the pointer returns.
      if ((wParam == kTimerFirst || wParam == kTimerRepeat) && (s->state & (kStateUpper | kStateLower)) &&
          !(s->state & kStateOutside))
        MicroScrollStep(hWnd, s, PressedHalf(s));
      return 0;
    case WM_MOUSEMOVE:
      OnMouseMove(hWnd, s, lParam);
      return 0;
    case WM_LBUTTONUP:
      OnButtonUp(hWnd, s);
      return 0;
    case WM_CANCELMODE:
      // The press bits go first, so a timer message already in the queue finds no pressed half and
      // does not step.
      s->state &= WORD(~(kStateUpper | kStateLower));
      StopRepeat(hWnd);
      return 0;
    case WM_NCDESTROY:
      FreeState(hWnd);
      return 0;
    case WM_PAINT:
      PaintMicroScroll(hWnd, s);
      return 0;
    default:
      return DefWindowProcW(hWnd, uMsg, wParam, lParam);
  }
}

LRESULT CALLBACK FrameWndProc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
  if (uMsg == WM_NCCREATE) return AttachState(hWnd) ? 1 : 0;
  ControlState* s = StateOf(hWnd);
  if (s == nullptr) return DefWindowProcW(hWnd, uMsg, wParam, lParam);
  switch (uMsg) {
    case WM_CREATE:
      // The frame's thickness is the first field of its creation text: "4,9,5" gives 4. Without a
      // valid text it is 0.
      CreateState(hWnd, reinterpret_cast<const CREATESTRUCTW*>(lParam), true);
      return 1;
    case WM_SETTEXT: {
      const auto* text = reinterpret_cast<LPCWSTR>(lParam);
      CopyWideZeroFill(s->caption, text != nullptr ? text : u"", 256);
      // Only marks the window for painting; the new caption appears with the next WM_PAINT.
      InvalidateRect(hWnd, nullptr, TRUE);
      return 0;
    }
    case WM_ERASEBKGND:
      return 0;
    case WM_NCDESTROY:
      FreeState(hWnd);
      return 0;
    case WM_PAINT:
      PaintFrame(hWnd, s);
      return 0;
    default:
      return DefWindowProcW(hWnd, uMsg, wParam, lParam);
  }
}

// Shaped as a callback for EnumChildWindows: it returns TRUE in every case, so a window without a
// match does not end the enumeration.
BOOL CALLBACK SubClassChildWndProc(HWND hWnd, LPARAM) {
  WCHAR name[51] = {};
  if (GetClassNameW(hWnd, name, 51) == 0) return TRUE;
  for (const SubclassEntry& row : g_SubclassTable) {
    // Class names are compared without regard to case, as Windows does itself.
    if (row.pfnClassProc == nullptr || lstrcmpiW(name, row.pClassName) != 0) continue;
    SetWindowLongPtrW(hWnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(row.pfnSubclassProc));
    break;
  }
  return TRUE;
}

// A window procedure is not told its table row, so each class needs its own small function that
// supplies the number.
LRESULT CALLBACK NewButton(HWND h, UINT m, WPARAM w, LPARAM l) { return SubclassCall(0, h, m, w, l); }
LRESULT CALLBACK NewComboBox(HWND h, UINT m, WPARAM w, LPARAM l) { return SubclassCall(1, h, m, w, l); }
LRESULT CALLBACK NewEdit(HWND h, UINT m, WPARAM w, LPARAM l) { return SubclassCall(2, h, m, w, l); }
LRESULT CALLBACK NewListBox(HWND h, UINT m, WPARAM w, LPARAM l) { return SubclassCall(3, h, m, w, l); }
LRESULT CALLBACK NewScrollBar(HWND h, UINT m, WPARAM w, LPARAM l) { return SubclassCall(4, h, m, w, l); }
LRESULT CALLBACK NewMuScroll(HWND h, UINT m, WPARAM w, LPARAM l) { return SubclassCall(5, h, m, w, l); }
