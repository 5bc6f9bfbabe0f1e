// The Button control: push buttons, check boxes, three-state boxes, radio
// buttons, group boxes and owner-drawn buttons, in the classic look.
#include <algorithm>

#include "win32/sync.h"
#include "wm.h"

namespace qvuser {
namespace {

// Draws a button window and turns mouse, keyboard and BM_ messages into state changes and
// notifications to its parent. ButtonProc hangs the state on the window at its first message.
// Input goes through Press, which shows the pressed look, and a completed press goes through
// Clicked, which updates the check mark before telling the parent. Redraw repaints at once, either
// by way of WM_PAINT and Paint or straight through OwnerDraw. Repaints and notifications can run
// code that destroys the window, so many steps keep the HWND and look the window up again with
// Get.
struct ButtonState : ControlState {
  UINT check = BST_UNCHECKED;
  bool pushed = false;    // drawn pressed
  bool tracking = false;  // the mouse is captured for a press
  // Set by a space key-down in this window, so a key-up whose press began elsewhere does not
  // click.
  bool spaceDown = false;
  bool focused = false;
  HFONT font = nullptr;
  // Owned by the program: BM_SETIMAGE hands the old handle back and the control does not delete
  // it.
  HANDLE image = nullptr;
  UINT imageType = 0;
};

// The cast holds only for windows whose state ButtonProc created.
ButtonState* StateOf(Window* w) { return w ? static_cast<ButtonState*>(w->control.get()) : nullptr; }

// The types are numbers, not flags, so they are masked out and compared whole: BS_AUTOCHECKBOX is
// 3 and shares a bit with BS_CHECKBOX, which is 2.
DWORD Type(const Window* w) { return w->style & BS_TYPEMASK; }

bool IsCheck(DWORD t) { return t == BS_CHECKBOX || t == BS_AUTOCHECKBOX || t == BS_3STATE || t == BS_AUTO3STATE; }
bool IsRadio(DWORD t) { return t == BS_RADIOBUTTON || t == BS_AUTORADIOBUTTON; }
// Decides the look alone. A check box or radio button with BS_PUSHLIKE is drawn as a push button,
// but Clicked and SetCheck still treat it by its type.
bool IsPush(const Window* w) {
  DWORD t = Type(w);
  return t == BS_PUSHBUTTON || t == BS_DEFPUSHBUTTON || t == BS_PUSHBOX || t == BS_USERBUTTON ||
         ((IsCheck(t) || IsRadio(t)) && (w->style & BS_PUSHLIKE));
}

UINT TextFormat(const Window* w, bool push) {
  UINT f = (w->style & BS_MULTILINE) ? DT_WORDBREAK : DT_SINGLELINE;
  // BS_CENTER is BS_LEFT and BS_RIGHT together, so the mask gives four cases; with neither bit
  // set, push buttons centre and the others align left.
  switch (w->style & BS_CENTER) {
    case BS_LEFT: f |= DT_LEFT; break;
    case BS_RIGHT: f |= DT_RIGHT; break;
    case BS_CENTER: f |= DT_CENTER; break;
    default: f |= push ? DT_CENTER : DT_LEFT; break;
  }
  // DrawTextW honours DT_VCENTER and DT_BOTTOM only with DT_SINGLELINE; wrapped text is placed by
  // DrawLabel instead.
  if (!(w->style & BS_MULTILINE)) {
    switch (w->style & BS_VCENTER) {
      case BS_TOP: f |= DT_TOP; break;
      case BS_BOTTOM: f |= DT_BOTTOM; break;
      default: f |= DT_VCENTER; break;
    }
  }
  return f;
}

// Text drawn in a rectangle (vertically centred also when it wraps).
void DrawLabel(HDC dc, Window* w, RECT r, UINT format, bool enabled) {
  if (w->text.empty()) return;
  if (format & DT_WORDBREAK) {
    // DT_CALCRECT overwrites the rectangle it is given, so the measuring is done on a copy.
    RECT calc = r;
    DrawTextW(dc, w->text.c_str(), -1, &calc, format | DT_CALCRECT);
    int h = calc.bottom - calc.top;
    // Text 26 high in a rectangle 40 high starts 7 lower. Text taller than the rectangle keeps its
    // top, so the first line stays in view.
    r.top += std::max(0, static_cast<int>((r.bottom - r.top) - h) / 2);
  }
  if (enabled)
    DrawTextW(dc, w->text.c_str(), -1, &r, format);
  else
    DrawDisabledText(dc, w->text, r, format);
}

void DrawImage(HDC dc, ButtonState* s, const RECT& r) {
  if (!s->image) return;
  if (s->imageType == IMAGE_BITMAP) {
    BITMAP bm{};
    GetObjectW(s->image, sizeof bm, &bm);
    HDC mem = CreateCompatibleDC(dc);
    HGDIOBJ old = SelectObject(mem, s->image);
    // Centred: a bitmap 32 wide in a rectangle 100 wide starts 34 from the left. A larger bitmap
    // gets a negative offset and hangs over both sides equally.
    BitBlt(dc, r.left + (r.right - r.left - bm.bmWidth) / 2, r.top + (r.bottom - r.top - bm.bmHeight) / 2,
           bm.bmWidth, bm.bmHeight, mem, 0, 0, SRCCOPY);
    // The bitmap must leave the memory DC before the DC is deleted, since the program still owns
    // it.
    SelectObject(mem, old);
    DeleteDC(mem);
  } else {
    // The centring counts on a 32 by 32 icon; an image type other than IMAGE_BITMAP ends up here.
    DrawIconEx(dc, r.left + (r.right - r.left - 32) / 2, r.top + (r.bottom - r.top - 32) / 2,
               static_cast<HICON>(s->image), 0, 0, 0, nullptr, DI_NORMAL);
  }
}

void PaintPush(HDC dc, Window* w, ButtonState* s, RECT r) {
  const bool enabled = !(w->style & WS_DISABLED);
  // A checked push-like box stays sunken after the mouse is released.
  const bool pressed = s->pushed || ((IsCheck(Type(w)) || IsRadio(Type(w))) && s->check);
  const bool def = Type(w) == BS_DEFPUSHBUTTON;
  // The default button's dark frame costs one pixel on each side, so everything below works on the
  // smaller rectangle.
  if (def) {
    FrameRect(dc, &r, GetSysColorBrush(COLOR_WINDOWFRAME));
    InflateRect(&r, -1, -1);
  }
  // A pressed default button gets a flat one-pixel shadow frame in place of the sunken edge.
  // FrameRect leaves the rectangle unchanged, so it is shrunk by hand, while BF_ADJUST does that
  // in the other branch.
  if (pressed && def) {
    FrameRect(dc, &r, GetSysColorBrush(COLOR_3DSHADOW));
    InflateRect(&r, -1, -1);
    FillRect(dc, &r, GetSysColorBrush(COLOR_3DFACE));
  } else {
    DrawEdge(dc, &r, pressed ? EDGE_SUNKEN : EDGE_RAISED, BF_RECT | BF_MIDDLE | BF_ADJUST);
  }
  RECT content = r;
  InflateRect(&content, -1, -1);
  // The content moves one pixel right and down with the press; the focus rectangle is taken from r
  // and stays where it is.
  if (pressed) OffsetRect(&content, 1, 1);
  HGDIOBJ oldFont = SelectObject(dc, ControlFont(w));
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, GetSysColor(COLOR_BTNTEXT));
  // The style bit is needed as well as the handle: an image set on a button without BS_BITMAP or
  // BS_ICON leaves the text showing.
  if (s->image && (w->style & (BS_BITMAP | BS_ICON)))
    DrawImage(dc, s, content);
  else
    DrawLabel(dc, w, content, TextFormat(w, true), enabled);
  SelectObject(dc, oldFont);
  if (s->focused) {
    RECT f = r;
    InflateRect(&f, -3, -3);
    DrawFocusRect(dc, &f);
  }
}

void PaintCheck(HDC dc, Window* w, ButtonState* s, RECT r) {
  const bool enabled = !(w->style & WS_DISABLED);
  const DWORD t = Type(w);
  const int box = IsRadio(t) ? 12 : 13;
  RECT b;
  // Centred by default: a box of 13 in a height of 20 starts at 3. BS_VCENTER has both the top and
  // bottom bits, so neither test below matches it.
  int top = (r.top + r.bottom - box) / 2;
  if ((w->style & BS_VCENTER) == BS_TOP) top = r.top;
  if ((w->style & BS_VCENTER) == BS_BOTTOM) top = r.bottom - box;
  const bool left = !(w->style & BS_LEFTTEXT);
  b = left ? RECT{r.left, top, r.left + box, top + box} : RECT{r.right - box, top, r.right, top + box};
  // The third look is used just for an indeterminate three-state box. Its check value is not zero,
  // so DFCS_CHECKED is added to it too.
  UINT state = IsRadio(t) ? DFCS_BUTTONRADIO : (t == BS_3STATE || t == BS_AUTO3STATE) && s->check == BST_INDETERMINATE
                                                 ? DFCS_BUTTON3STATE
                                                 : DFCS_BUTTONCHECK;
  if (s->check) state |= DFCS_CHECKED;
  if (s->pushed) state |= DFCS_PUSHED;
  if (!enabled) state |= DFCS_INACTIVE;
  DrawFrameControl(dc, &b, DFC_BUTTON, state);
  RECT text = left ? RECT{b.right + 4, r.top, r.right, r.bottom} : RECT{r.left, r.top, b.left - 4, r.bottom};
  HGDIOBJ oldFont = SelectObject(dc, ControlFont(w));
  SetBkMode(dc, TRANSPARENT);
  UINT format = TextFormat(w, false);
  DrawLabel(dc, w, text, format, enabled);
  if (s->focused && !w->text.empty()) {
    RECT calc = text;
    // Measured while the control's font is still selected, or the frame would not fit the text.
    // The vertical flags are dropped because the frame is centred by hand below.
    DrawTextW(dc, w->text.c_str(), -1, &calc, (format & ~(DT_VCENTER | DT_BOTTOM)) | DT_CALCRECT);
    int h = calc.bottom - calc.top;
    // One pixel wider than the text on each side and cut at the text area. For an area from 0 to
    // 20 and text 13 high, the frame runs from 2 to 17.
    RECT f{text.left - 1, (text.top + text.bottom - h) / 2 - 1, std::min(calc.right, text.right) + 1,
           (text.top + text.bottom - h) / 2 + h + 1};
    DrawFocusRect(dc, &f);
  }
  SelectObject(dc, oldFont);
}

void PaintGroup(HDC dc, Window* w, HBRUSH brush, RECT r) {
  HGDIOBJ oldFont = SelectObject(dc, ControlFont(w));
  TEXTMETRICW tm{};
  GetTextMetricsW(dc, &tm);
  RECT frame = r;
  // The top line runs through the middle of the caption: with a font 16 high it lies 8 below the
  // window's top.
  frame.top += tm.tmHeight / 2;
  DrawEdge(dc, &frame, EDGE_ETCHED, BF_RECT);
  if (!w->text.empty()) {
    RECT calc{0, 0, 0, 0};
    DrawTextW(dc, w->text.c_str(), -1, &calc, DT_SINGLELINE | DT_CALCRECT);
    // The patch hides the etched line behind the caption. A caption 40 wide gives a patch from 8
    // to 50, and a long one stops 2 short of the right edge. The inside of the box is not filled.
    RECT t{r.left + 8, r.top, std::min(r.left + 8 + calc.right + 2, r.right - 2), r.top + tm.tmHeight};
    FillRect(dc, &t, brush);
    t.left += 1;
    SetBkMode(dc, TRANSPARENT);
    if (w->style & WS_DISABLED)
      DrawDisabledText(dc, w->text, t, DT_SINGLELINE | DT_LEFT | DT_TOP);
    else
      DrawTextW(dc, w->text.c_str(), -1, &t, DT_SINGLELINE | DT_LEFT | DT_TOP);
  }
  SelectObject(dc, oldFont);
}

// The parent does all the drawing. It gets a pointer to a local structure, which is good only
// during the call; without a parent nothing is drawn.
void OwnerDraw(Window* w, ButtonState* s, HDC dc, UINT action) {
  DRAWITEMSTRUCT dis{};
  dis.CtlType = ODT_BUTTON;
  dis.CtlID = static_cast<UINT>(w->id);
  dis.itemAction = action;
  dis.itemState = (s->pushed ? ODS_SELECTED : 0) | (s->focused ? ODS_FOCUS : 0) | ((w->style & WS_DISABLED) ? ODS_DISABLED : 0);
  dis.hwndItem = w->handle;
  dis.hDC = dc;
  GetClientRect(w->handle, &dis.rcItem);
  if (w->parent) Send(w->parent, WM_DRAWITEM, dis.CtlID, reinterpret_cast<LPARAM>(&dis));
}

void Paint(Window* w, HDC dc) {
  ButtonState* s = StateOf(w);
  RECT r;
  GetClientRect(w->handle, &r);
  const DWORD t = Type(w);
  // Comes first so that an owner-drawn button asks for no colours and has nothing painted under
  // the parent's drawing.
  if (t == BS_OWNERDRAW) {
    OwnerDraw(w, s, dc, ODA_DRAWENTIRE);
    return;
  }
  // The request goes out for push buttons too, but PaintPush ignores the brush and sets its own
  // text colour.
  HBRUSH brush = ControlColors(w, IsPush(w) ? WM_CTLCOLORBTN : WM_CTLCOLORSTATIC, dc);
  if (t == BS_GROUPBOX) {
    PaintGroup(dc, w, brush, r);
    return;
  }
  if (IsPush(w)) {
    PaintPush(dc, w, s, r);
    return;
  }
  FillRect(dc, &r, brush);
  PaintCheck(dc, w, s, r);
}

// Shows a change of state at once (owner-drawn buttons get the action).
void Redraw(Window* w, UINT action) {
  if (!VisibleChain(w)) return;
  // Drawn directly rather than by invalidating, because WM_PAINT would report ODA_DRAWENTIRE and
  // the parent would not learn which action took place.
  if (Type(w) == BS_OWNERDRAW) {
    HDC dc = GetDC(w->handle);
    OwnerDraw(w, StateOf(w), dc, action);
    ReleaseDC(w->handle, dc);
    return;
  }
  InvalidateRect(w->handle, nullptr, FALSE);
  UpdateWindow(w->handle);
}

void SetCheck(Window* w, UINT check) {
  ButtonState* s = StateOf(w);
  const DWORD t = Type(w);
  if (!(IsCheck(t) || IsRadio(t))) return;
  // Values the type cannot show become checked: 2 on a plain check box gives BST_CHECKED, and so
  // does 3 on a three-state box. Zero stays unchecked.
  if (check > BST_INDETERMINATE || (check == BST_INDETERMINATE && t != BS_3STATE && t != BS_AUTO3STATE))
    check = check ? BST_CHECKED : BST_UNCHECKED;
  // A radio button is a tab stop while it is checked.
  if (IsRadio(t)) w->style = check ? (w->style | WS_TABSTOP) : (w->style & ~WS_TABSTOP);
  if (s->check == check) return;
  s->check = check;
  Redraw(w, ODA_SELECT);
}

// The auto radio buttons of the window's WS_GROUP group, the window aside.
void ClearGroup(Window* w) {
  if (!w->parent) return;
  auto& s = w->parent->children;
  // The group runs from the nearest WS_GROUP child at or before the window up to, but not
  // including, the next one. With the style on children 0 and 3, a click on child 2 covers 0 to 2.
  size_t at = static_cast<size_t>(std::find(s.begin(), s.end(), w) - s.begin());
  size_t first = at;
  while (first > 0 && !(s[first]->style & WS_GROUP)) --first;
  size_t last = at + 1;
  while (last < s.size() && !(s[last]->style & WS_GROUP)) ++last;
  // Handles are collected first because SetCheck repaints at once, and code run by that may change
  // the list of children.
  std::vector<HWND> others;
  for (size_t i = first; i < last; ++i)
    if (s[i] != w && s[i]->cls && s[i]->cls->name == u"Button" && Type(s[i]) == BS_AUTORADIOBUTTON)
      others.push_back(s[i]->handle);
  for (HWND h : others)
    if (Window* o = Get(h)) SetCheck(o, BST_UNCHECKED);
}

// The new state is set before BN_CLICKED, so a parent that asks with BM_GETCHECK sees it. The
// types without AUTO change nothing here and leave the check mark to the parent.
void Clicked(Window* w) {
  HWND h = w->handle;
  ButtonState* s = StateOf(w);
  switch (Type(w)) {
    case BS_AUTOCHECKBOX: SetCheck(w, s->check ? BST_UNCHECKED : BST_CHECKED); break;
    case BS_AUTO3STATE:
      // The cycle is unchecked, checked, indeterminate and back to unchecked.
      SetCheck(w, s->check == BST_UNCHECKED ? BST_CHECKED : s->check == BST_CHECKED ? BST_INDETERMINATE : BST_UNCHECKED);
      break;
    case BS_AUTORADIOBUTTON:
      SetCheck(w, BST_CHECKED);
      ClearGroup(w);
      break;
    default: break;
  }
  if ((w = Get(h))) NotifyParent(w, BN_CLICKED);
}

void Press(Window* w, bool pushed) {
  ButtonState* s = StateOf(w);
  // Repeated calls with the same value do nothing, so mouse moves within the button cause no
  // redraw and no second notification.
  if (s->pushed == pushed) return;
  s->pushed = pushed;
  if (Type(w) == BS_GROUPBOX) return;
  Redraw(w, ODA_SELECT);
  if (w->style & BS_NOTIFY) NotifyParent(w, pushed ? BN_HILITE : BN_UNHILITE);
}

bool Inside(Window* w, LPARAM lp) {
  RECT r;
  GetClientRect(w->handle, &r);
  // The coordinates are signed: with the mouse captured, a point left of or above the button is
  // negative and counts as outside.
  POINT p{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)};
  return PtInRect(&r, p);
}

}  // namespace

LRESULT CALLBACK ButtonProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  Window* w = Get(hwnd);
  if (!w) return 0;
  // The state is made on demand, so whichever message comes first finds it.
  if (!w->control) w->control = std::make_unique<ButtonState>();
  ButtonState* s = StateOf(w);
  const DWORD t = Type(w);
  switch (msg) {
    case WM_SETFONT:
      s->font = reinterpret_cast<HFONT>(wp);
      if (lp) Redraw(w, ODA_DRAWENTIRE);
      return 0;
    case WM_GETFONT: return reinterpret_cast<LRESULT>(s->font);
    case WM_GETDLGCODE:
      if (t == BS_GROUPBOX) return DLGC_STATIC;
      if (t == BS_DEFPUSHBUTTON) return DLGC_BUTTON | DLGC_DEFPUSHBUTTON;
      // Lets a dialog move the default frame between push buttons. Check boxes and owner-drawn
      // buttons get plain DLGC_BUTTON at the end.
      if (t == BS_PUSHBUTTON || t == BS_PUSHBOX || t == BS_USERBUTTON) return DLGC_BUTTON | DLGC_UNDEFPUSHBUTTON;
      if (IsRadio(t)) return DLGC_BUTTON | DLGC_RADIOBUTTON;
      return DLGC_BUTTON;
    case WM_NCHITTEST:
      // Mouse input passes through to the windows the group box surrounds.
      if (t == BS_GROUPBOX) return HTTRANSPARENT;
      return DefWindowProcW(hwnd, msg, wp, lp);
    // Push buttons and check boxes cover their whole rectangle when painted, so erasing first
    // would only flicker.
    case WM_ERASEBKGND: return 1;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(hwnd, &ps);
      if (dc) Paint(w, dc);
      EndPaint(hwnd, &ps);
      return 0;
    }
    case WM_ENABLE: Redraw(w, ODA_DRAWENTIRE); return 0;
    case WM_SETTEXT: {
      LRESULT r = DefWindowProcW(hwnd, msg, wp, lp);
      if ((w = Get(hwnd))) {
        if (t == BS_GROUPBOX)
          InvalidateRect(hwnd, nullptr, TRUE);
        else
          Redraw(w, ODA_DRAWENTIRE);
      }
      return r;
    }
    // The second press of a quick pair arrives as a double click. Without BS_NOTIFY, check boxes
    // and push buttons treat it as an ordinary press, so fast clicking loses none.
    case WM_LBUTTONDBLCLK:
      if ((w->style & BS_NOTIFY) || t == BS_RADIOBUTTON || t == BS_USERBUTTON || t == BS_OWNERDRAW) {
        NotifyParent(w, BN_DOUBLECLICKED);
        return 0;
      }
      [[fallthrough]];
    case WM_LBUTTONDOWN:
      if (t == BS_GROUPBOX) return 0;
      if (GetFocus() != hwnd) SetFocus(hwnd);
      // SetFocus runs the focus handlers of other windows, which may have destroyed this one.
      if (!(w = Get(hwnd))) return 0;
      SetCapture(hwnd);
      s->tracking = true;
      Press(w, true);
      return 0;
    case WM_MOUSEMOVE:
      if (s->tracking && GetCapture() == hwnd) Press(w, Inside(w, lp));
      return 0;
    case WM_LBUTTONUP: {
      if (!s->tracking) return 0;
      const bool inside = Inside(w, lp);
      // Cleared before ReleaseCapture, which sends WM_CAPTURECHANGED; that handler would otherwise
      // take this for a cancelled press.
      s->tracking = false;
      ReleaseCapture();
      if (!(w = Get(hwnd))) return 0;
      // The button is released before Clicked, so it does not look pressed while the parent
      // handles BN_CLICKED, perhaps with a dialog open.
      Press(w, false);
      if (inside && (w = Get(hwnd))) Clicked(w);
      return 0;
    }
    case WM_CAPTURECHANGED:
      // Another window took the capture: the press ends without a click.
      if (s->tracking) {
        s->tracking = false;
        Press(w, false);
      }
      return 0;
    case WM_CANCELMODE:
      s->spaceDown = false;
      if (s->tracking) ReleaseCapture();
      if ((w = Get(hwnd))) Press(w, false);
      return 0;
    case WM_KEYDOWN:
      if (wp == VK_SPACE && t != BS_GROUPBOX) {
        // Bit 30 is set on auto-repeat, so a held key presses the button once.
        if (!(lp & (1L << 30))) {
          s->spaceDown = true;
          Press(w, true);
        }
        return 0;
      }
      return DefWindowProcW(hwnd, msg, wp, lp);
    case WM_KEYUP:
      if (wp == VK_SPACE && s->spaceDown) {
        s->spaceDown = false;
        Press(w, false);
        if ((w = Get(hwnd))) Clicked(w);
        return 0;
      }
      return DefWindowProcW(hwnd, msg, wp, lp);
    case WM_SETFOCUS:
      s->focused = true;
      Redraw(w, ODA_FOCUS);
      if ((w = Get(hwnd)) && (w->style & BS_NOTIFY)) NotifyParent(w, BN_SETFOCUS);
      return 0;
    case WM_KILLFOCUS:
      s->focused = false;
      // Losing the focus with space held cancels the press, and the later key-up finds spaceDown
      // clear.
      if (s->spaceDown) {
        s->spaceDown = false;
        Press(w, false);
      }
      if (s->tracking && GetCapture() == hwnd) ReleaseCapture();
      if ((w = Get(hwnd))) Redraw(w, ODA_FOCUS);
      if ((w = Get(hwnd)) && (w->style & BS_NOTIFY)) NotifyParent(w, BN_KILLFOCUS);
      return 0;
    case BM_GETCHECK: return (IsCheck(t) || IsRadio(t)) ? s->check : 0;
    // Sends no notification and leaves the rest of a radio group alone; that happens only in
    // Clicked.
    case BM_SETCHECK: SetCheck(w, static_cast<UINT>(wp)); return 0;
    // A checked button held down gives 1 | 4, that is 5; BST_FOCUS adds 8.
    case BM_GETSTATE: return s->check | (s->pushed ? BST_PUSHED : 0) | (s->focused ? BST_FOCUS : 0);
    case BM_SETSTATE: Press(w, wp != 0); return 0;
    case BM_SETSTYLE:
      // The low 16 bits hold the button's own styles and are replaced as a whole; the WS_ bits
      // above stay.
      w->style = (w->style & ~0xFFFFu) | (static_cast<DWORD>(wp) & 0xFFFFu);
      if (lp) Redraw(w, ODA_DRAWENTIRE);
      return 0;
    case BM_CLICK:
      if (w->style & WS_DISABLED) return 0;
      // A hidden button has no press to show, so it goes straight to the click, without BN_HILITE
      // and BN_UNHILITE.
      if (!VisibleChain(w) && Type(w) != BS_OWNERDRAW) {
        Clicked(w);
        return 0;
      }
      Press(w, true);
      if ((w = Get(hwnd))) Press(w, false);
      if ((w = Get(hwnd))) Clicked(w);
      return 0;
    case BM_GETIMAGE: return reinterpret_cast<LRESULT>(s->image);
    case BM_SETIMAGE: {
      HANDLE old = s->image;
      s->image = reinterpret_cast<HANDLE>(lp);
      s->imageType = static_cast<UINT>(wp);
      Redraw(w, ODA_DRAWENTIRE);
      return reinterpret_cast<LRESULT>(old);
    }
    default: return DefWindowProcW(hwnd, msg, wp, lp);
  }
}

}  // namespace qvuser
