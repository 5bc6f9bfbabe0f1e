// The ComboBox control: a drop-down list (CBS_DROPDOWNLIST), a drop-down
// with an edit field (CBS_DROPDOWN: an "Edit" child, id 1001) or a simple
// combo (CBS_SIMPLE: the list always below). The items live in its list (a
// ComboLBox popup, or a ListBox child for a simple one). A user's choice sends
// CBN_SELCHANGE after the selection is set, then CBN_SELENDOK and
// CBN_CLOSEUP; typing into the edit CBN_EDITUPDATE and CBN_EDITCHANGE;
// CB_SETCURSEL notifies no one and the edit follows it silently.
#include <algorithm>

#include "win32/strings.h"
#include "wm.h"

namespace qvuser {

// Joins a selection field, an optional edit and a list window into one control. ComboBoxProc
// passes most item messages on to the list, while ComboState keeps the accepted selection itself.
// Drop places and shows the popup and CloseUp hides it, either taking an item or going back to the
// earlier one; Step changes the selection while the list is closed. Keys serves both the combo
// and, through EditHook, its edit. Selection changes go through SetCurrent, which notifies no one,
// so the paths for a user's choice send the notifications after it. Those calls can destroy the
// combo, hence the repeated Get.
constexpr UINT kLbSetCombo = 0x01B0;
// Handled by ComboBoxProc: wParam is the index given to CloseUp, where a negative value means that
// nothing was chosen.
constexpr UINT kCbListChosen = 0x01B1;
constexpr UINT kLbHover = 0x01B2;
void SetEditTextQuietly(HWND edit, const std::u16string& text);

namespace {

// Thickness in pixels of the sunken edge around the field.
constexpr int kEdge = 2;

struct ComboState : ControlState {
  HWND list = nullptr;
  HWND edit = nullptr;
  // The edit's procedure from before EditHook was put in; the hook passes on to it what it does
  // not use.
  WNDPROC editProc = nullptr;
  bool dropped = false;
  bool pressed = false;  // the button drawn pressed
  // The accepted selection, or -1. While the list is dropped its own selection may move away from
  // this, and CloseUp brings the two together again.
  int cur = -1;
  HFONT font = nullptr;
  int itemHeight = 0;   // list items
  int fieldHeight = 0;  // the selection field
  // Taken from the height the combo was created with, because the window itself is then shrunk to
  // the closed height.
  int dropHeight = 0;   // the list's height when dropped
  bool focused = false;
  bool extendedUI = false;
  // A lower limit: the dropped list is at least as wide as the combo itself.
  int droppedWidth = 0;
};

// There is no null check: the window must exist and ComboBoxProc must already have made its state.
ComboState* StateOf(Window* w) { return static_cast<ComboState*>(w->control.get()); }

// The low two bits are a number: CBS_SIMPLE is 1, CBS_DROPDOWN 2 and CBS_DROPDOWNLIST 3. Compare
// it whole, since 3 contains the bits of both others.
DWORD Kind(const Window* w) { return w->style & 3; }
bool OwnerDraw(const Window* w) { return (w->style & (CBS_OWNERDRAWFIXED | CBS_OWNERDRAWVARIABLE)) != 0; }

int FontHeight(Window* w) {
  // A memory DC is enough for measuring and needs no visible window.
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(dc, ControlFont(w));
  TEXTMETRICW tm{};
  GetTextMetricsW(dc, &tm);
  SelectObject(dc, old);
  DeleteDC(dc);
  return std::max<int>(tm.tmHeight, 1);
}

// The edge on both sides plus one pixel of space above and below the field: a field of 16 gives a
// combo of 22.
int ComboHeight(ComboState* s) { return s->fieldHeight + 2 * kEdge + 2; }

// In a client area 100 by 22 with scroll bars 16 wide, the button covers 82 to 98 across and 2 to
// 20 down.
RECT ButtonRect(Window* w) {
  RECT r;
  GetClientRect(w->handle, &r);
  return RECT{r.right - kEdge - GetSystemMetrics(SM_CXVSCROLL), kEdge, r.right - kEdge, r.bottom - kEdge};
}

// Ends one pixel before the button, or at the right edge in a simple combo, which has none. In the
// same 100 by 22 area it runs from 3 to 81 across and, with a field height of 16, from 3 to 19
// down.
RECT FieldRect(Window* w) {
  RECT r;
  GetClientRect(w->handle, &r);
  RECT b = ButtonRect(w);
  return RECT{kEdge + 1, kEdge + 1, Kind(w) == CBS_SIMPLE ? r.right - kEdge - 1 : b.left - 1, kEdge + 1 + StateOf(w)->fieldHeight};
}

void Layout(Window* w) {
  ComboState* s = StateOf(w);
  RECT r;
  GetClientRect(w->handle, &r);
  if (s->edit) {
    RECT f = FieldRect(w);
    SetWindowPos(s->edit, nullptr, f.left, f.top, f.right - f.left, f.bottom - f.top, SWP_NOZORDER | SWP_NOACTIVATE);
  }
  if (Kind(w) == CBS_SIMPLE && s->list) {
    int top = ComboHeight(s);
    // The list of a simple combo gets what is left below the field, but at least one item's
    // height. A popup list is placed by Drop instead.
    SetWindowPos(s->list, nullptr, 0, top, r.right, std::max<int>(r.bottom - top, s->itemHeight), SWP_NOZORDER | SWP_NOACTIVATE);
  }
}

void Redraw(Window* w) {
  if (!VisibleChain(w)) return;
  InvalidateRect(w->handle, nullptr, FALSE);
  UpdateWindow(w->handle);
}

std::u16string ItemText(Window* w, int i) {
  ComboState* s = StateOf(w);
  int n = static_cast<int>(SendMessageW(s->list, LB_GETTEXTLEN, static_cast<WPARAM>(i), 0));
  // Catches the negative error result, for instance for an index out of range, before it is used
  // as a size.
  if (n <= 0) return u"";
  // The extra characters leave room for the terminating null that LB_GETTEXT writes; the resize
  // below cuts them off again.
  std::u16string t(static_cast<size_t>(n) + 8, u'\0');
  SendMessageW(s->list, LB_GETTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(t.data()));
  t.resize(static_cast<size_t>(n));
  return t;
}

// The selection set by the program or the user; the edit follows silently.
void SetCurrent(Window* w, int i) {
  ComboState* s = StateOf(w);
  int n = static_cast<int>(SendMessageW(s->list, LB_GETCOUNT, 0, 0));
  // An index out of range clears the selection instead of failing.
  if (i < -1 || i >= n) i = -1;
  s->cur = i;
  SendMessageW(s->list, LB_SETCURSEL, static_cast<WPARAM>(i), 0);
  if (s->edit) {
    // Owner-drawn items without CBS_HASSTRINGS have no text, just a data value, so the edit is
    // emptied for them.
    SetEditTextQuietly(s->edit, i >= 0 && (!OwnerDraw(w) || (w->style & CBS_HASSTRINGS)) ? ItemText(w, i) : u"");
    // With the focus in the combo the new text is selected whole, so that typing replaces it.
    if (s->focused) SendMessageW(s->edit, EM_SETSEL, 0, -1);
  }
  Redraw(w);
}

void Drop(Window* w) {
  ComboState* s = StateOf(w);
  if (s->dropped || Kind(w) == CBS_SIMPLE || !s->list) return;
  HWND h = w->handle;
  // Sent before the items are counted, so a program may fill the list at this moment and still get
  // the right height.
  NotifyParent(w, CBN_DROPDOWN);
  if (!(w = Get(h))) return;
  RECT wr;
  GetWindowRect(h, &wr);
  int n = static_cast<int>(SendMessageW(s->list, LB_GETCOUNT, 0, 0));
  // As many rows as there are items, up to what dropHeight holds and at least one. With a
  // dropHeight of 100 and items of 16, ten items get 6 rows, three items get 3 and an empty list
  // gets 1.
  int rows = std::max(1, std::min(std::max(n, 1), std::max(s->dropHeight / std::max(s->itemHeight, 1), 1)));
  // The 2 is for the popup's border, one pixel above and one below: 6 rows of 16 make 98.
  int height = rows * s->itemHeight + 2;
  int width = std::max<int>(s->droppedWidth, wr.right - wr.left);
  SIZE screen = QvScreenSize();
  int y = wr.bottom;
  // Without room below, the list opens above. On a screen 600 high, a combo from 558 to 580 with a
  // list of 98 would reach 678, so the list starts at 460.
  if (y + height > screen.cy) y = std::max<int>(wr.top - height, 0);
  SetWindowPos(s->list, HWND_TOPMOST, wr.left, y, width, height, SWP_NOACTIVATE);
  SendMessageW(s->list, LB_SETCURSEL, static_cast<WPARAM>(s->cur), 0);
  // Makes the selected item the last visible row when it lies further down: item 9 with 6 rows
  // puts item 4 at the top.
  if (s->cur >= 0) SendMessageW(s->list, LB_SETTOPINDEX, static_cast<WPARAM>(std::max(0, s->cur - rows + 1)), 0);
  // Shown without being activated, so the focus and the keyboard stay with the combo or its edit.
  ShowWindow(s->list, SW_SHOWNA);
  s->dropped = true;
  s->pressed = true;
  // With the capture, clicks outside the list reach it as well.
  SetCapture(s->list);
  Redraw(w);
}

// Closes the list: `chosen` is the item the user took, or -1.
void CloseUp(Window* w, int chosen) {
  ComboState* s = StateOf(w);
  if (!s->dropped) return;
  HWND h = w->handle;
  // Cleared first: releasing the capture and hiding the list can lead back here, and the second
  // call must return at once.
  s->dropped = false;
  s->pressed = false;
  if (GetCapture() == s->list) ReleaseCapture();
  ShowWindow(s->list, SW_HIDE);
  if (!(w = Get(h))) return;
  // Taking the item that is already selected changes nothing and sends no CBN_SELCHANGE, though
  // CBN_SELENDOK still follows.
  if (chosen >= 0 && chosen != s->cur) {
    SetCurrent(w, chosen);
    NotifyParent(w, CBN_SELCHANGE);
  } else {
    // The keys may have moved the list's selection while it was open; this puts it back to the
    // accepted item.
    SendMessageW(s->list, LB_SETCURSEL, static_cast<WPARAM>(s->cur), 0);
    Redraw(w);
  }
  if (!(w = Get(h))) return;
  // A closing without a choice is reported as CBN_SELENDCANCEL, and CBN_CLOSEUP comes last in both
  // cases.
  NotifyParent(w, chosen >= 0 ? CBN_SELENDOK : CBN_SELENDCANCEL);
  if ((w = Get(h))) NotifyParent(w, CBN_CLOSEUP);
}

// A user's choice with keys in the closed combo.
void Step(Window* w, int to) {
  ComboState* s = StateOf(w);
  int n = static_cast<int>(SendMessageW(s->list, LB_GETCOUNT, 0, 0));
  if (n == 0) return;
  // Steps past an end stop there: in a list of five, page down from item 3 asks for 11 and gets 4.
  // At the end already, the next line returns without a notification.
  to = std::clamp(to, 0, n - 1);
  if (to == s->cur) return;
  HWND h = w->handle;
  SetCurrent(w, to);
  if ((w = Get(h))) NotifyParent(w, CBN_SELCHANGE);
}

// Returns true when the key was used. On false the caller lets the edit or the default procedure
// have it.
bool Keys(Window* w, WPARAM vk) {
  ComboState* s = StateOf(w);
  const bool alt = KeyDown(VK_MENU);
  if (vk == VK_F4 || (alt && (vk == VK_DOWN || vk == VK_UP))) {
    if (s->dropped)
      CloseUp(w, static_cast<int>(SendMessageW(s->list, LB_GETCURSEL, 0, 0)));
    else
      Drop(w);
    return true;
  }
  if (s->dropped) {
    switch (vk) {
      case VK_RETURN: CloseUp(w, static_cast<int>(SendMessageW(s->list, LB_GETCURSEL, 0, 0))); return true;
      case VK_ESCAPE: CloseUp(w, -1); return true;
      case VK_UP:
      case VK_DOWN:
      case VK_HOME:
      case VK_END:
      case VK_PRIOR:
      // In the open list movement keys just move the highlight. The combo's own selection and the
      // program learn of it when the list closes.
      case VK_NEXT: SendMessageW(s->list, WM_KEYDOWN, vk, 0); return true;
      default: return false;
    }
  }
  int n = static_cast<int>(SendMessageW(s->list, LB_GETCOUNT, 0, 0));
  switch (vk) {
    // With nothing selected, both up and down start at the first item.
    case VK_UP: Step(w, s->cur < 0 ? 0 : s->cur - 1); return true;
    case VK_DOWN: Step(w, s->cur < 0 ? 0 : s->cur + 1); return true;
    case VK_HOME: Step(w, 0); return true;
    case VK_END: Step(w, n - 1); return true;
    case VK_PRIOR: Step(w, s->cur - 8); return true;
    case VK_NEXT: Step(w, s->cur + 8); return true;
    default: return false;
  }
}

LRESULT CALLBACK EditHook(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  Window* e = Get(hwnd);
  Window* w = e ? e->parent : nullptr;
  ComboState* s = w && w->control ? StateOf(w) : nullptr;
  if (!s) return 0;
  WNDPROC proc = s->editProc;
  // Home, End and the page keys are left to the edit, which needs them for its caret. Enter and
  // Escape are taken only while the list is open.
  if (msg == WM_KEYDOWN && (wp == VK_UP || wp == VK_DOWN || wp == VK_F4 || ((wp == VK_RETURN || wp == VK_ESCAPE) && s->dropped)))
    if (Keys(w, wp)) return 0;
  if (msg == WM_SYSKEYDOWN && (wp == VK_DOWN || wp == VK_UP) && Keys(w, wp)) return 0;
  if (msg == WM_GETDLGCODE) {
    LRESULT code = CallWindowProcW(proc, hwnd, msg, wp, lp);
    // While the list is open the edit asks for all keys; otherwise a dialog would use Enter and
    // Escape for its own buttons.
    return s->dropped ? code | DLGC_WANTALLKEYS : code;
  }
  return CallWindowProcW(proc, hwnd, msg, wp, lp);
}

void PaintField(Window* w, HDC dc) {
  ComboState* s = StateOf(w);
  RECT f = FieldRect(w);
  const bool disabled = (w->style & WS_DISABLED) != 0;
  // With the list open the highlight belongs to the list, so the field is drawn plain.
  const bool highlight = s->focused && !s->dropped && Kind(w) == CBS_DROPDOWNLIST;
  if (OwnerDraw(w)) {
    DRAWITEMSTRUCT dis{};
    dis.CtlType = ODT_COMBOBOX;
    dis.CtlID = static_cast<UINT>(w->id);
    // With no selection this turns -1 into the largest UINT, the usual mark for no item; itemData
    // is then 0.
    dis.itemID = static_cast<UINT>(s->cur);
    dis.itemAction = ODA_DRAWENTIRE;
    dis.itemState = ODS_COMBOBOXEDIT | (highlight ? ODS_SELECTED | ODS_FOCUS : 0) | (disabled ? ODS_DISABLED : 0);
    dis.hwndItem = w->handle;
    dis.hDC = dc;
    dis.rcItem = f;
    dis.itemData = s->cur >= 0 ? static_cast<ULONG_PTR>(SendMessageW(s->list, LB_GETITEMDATA, static_cast<WPARAM>(s->cur), 0)) : 0;
    if (w->parent) Send(w->parent, WM_DRAWITEM, dis.CtlID, reinterpret_cast<LPARAM>(&dis));
    return;
  }
  HBRUSH brush = ControlColors(w, WM_CTLCOLOREDIT, dc);
  // Read back before it is changed below, because handling the colour message may have set it in
  // the DC.
  COLORREF text = GetTextColor(dc);
  FillRect(dc, &f, disabled ? GetSysColorBrush(COLOR_3DFACE) : brush);
  if (highlight) FillRect(dc, &f, GetSysColorBrush(COLOR_HIGHLIGHT));
  if (s->cur >= 0) {
    HGDIOBJ old = SelectObject(dc, ControlFont(w));
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, disabled ? GetSysColor(COLOR_GRAYTEXT) : highlight ? GetSysColor(COLOR_HIGHLIGHTTEXT) : text);
    RECT t = f;
    t.left += 2;
    std::u16string label = ItemText(w, s->cur);
    // DT_NOPREFIX shows an ampersand in an item as it is instead of underlining the next letter.
    DrawTextW(dc, label.c_str(), -1, &t, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_END_ELLIPSIS);
    SelectObject(dc, old);
  }
  if (highlight) DrawFocusRect(dc, &f);
}

void Paint(Window* w, HDC dc) {
  ComboState* s = StateOf(w);
  RECT r;
  GetClientRect(w->handle, &r);
  // In a simple combo the frame stops at the field, since the list child fills the rest.
  RECT frame{0, 0, r.right, Kind(w) == CBS_SIMPLE ? ComboHeight(s) : r.bottom};
  HBRUSH back = ControlColors(w, WM_CTLCOLOREDIT, dc);
  FillRect(dc, &frame, (w->style & WS_DISABLED) ? GetSysColorBrush(COLOR_3DFACE) : back);
  DrawEdge(dc, &frame, EDGE_SUNKEN, BF_RECT);
  if (Kind(w) != CBS_SIMPLE) {
    RECT b = ButtonRect(w);
    DrawFrameControl(dc, &b, DFC_SCROLL,
                     DFCS_SCROLLCOMBOBOX | (s->pressed ? DFCS_PUSHED | DFCS_FLAT : 0) | ((w->style & WS_DISABLED) ? DFCS_INACTIVE : 0));
  }
  // With an edit present, that child window paints the field itself.
  if (!s->edit) PaintField(w, dc);
}

void Create(Window* w, CREATESTRUCTW* cs) {
  ComboState* s = StateOf(w);
  HWND h = w->handle;
  s->itemHeight = FontHeight(w);
  s->fieldHeight = s->itemHeight;
  if (OwnerDraw(w)) {
    // The parent is asked once, for item 0, and the font height is offered as the default. A reply
    // of zero keeps it.
    MEASUREITEMSTRUCT mi{ODT_COMBOBOX, static_cast<UINT>(w->id), 0, 0, static_cast<UINT>(s->itemHeight), 0};
    if (w->parent) Send(w->parent, WM_MEASUREITEM, mi.CtlID, reinterpret_cast<LPARAM>(&mi));
    if (!(w = Get(h))) return;
    if (mi.itemHeight > 0) s->itemHeight = s->fieldHeight = static_cast<int>(mi.itemHeight);
  }
  // Carries the combo's item styles over to the list. LBS_NOINTEGRALHEIGHT keeps the list from
  // trimming the height that Drop or Layout gives it.
  DWORD listStyle = WS_VSCROLL | LBS_NOTIFY | (w->style & CBS_SORT ? LBS_SORT : 0) |
                    (w->style & CBS_OWNERDRAWFIXED ? LBS_OWNERDRAWFIXED : 0) |
                    (w->style & CBS_OWNERDRAWVARIABLE ? LBS_OWNERDRAWVARIABLE : 0) |
                    (w->style & CBS_HASSTRINGS ? LBS_HASSTRINGS : 0) | LBS_NOINTEGRALHEIGHT;
  if (Kind(w) == CBS_SIMPLE) {
    s->list = CreateWindowExW(WS_EX_CLIENTEDGE, u"ListBox", nullptr, WS_CHILD | WS_VISIBLE | listStyle, 0, 0, 10, 10, h,
                              reinterpret_cast<HMENU>(1000), w->instance, nullptr);
  } else {
    // A popup rather than a child, so it can reach beyond the combo and its parent; the combo is
    // passed as its owner.
    s->list = CreateWindowExW(WS_EX_TOOLWINDOW | WS_EX_TOPMOST | WS_EX_NOACTIVATE, u"ComboLBox", nullptr,
                              WS_POPUP | WS_BORDER | listStyle, 0, 0, 10, 10, h, nullptr, w->instance, nullptr);
    if (Window* l = Get(s->list)) l->role = "combolist";
  }
  if (!(w = Get(h))) return;
  // Tells the list which combo it belongs to.
  SendMessageW(s->list, kLbSetCombo, reinterpret_cast<WPARAM>(h), 0);
  SendMessageW(s->list, LB_SETITEMHEIGHT, 0, s->itemHeight);
  if (Kind(w) != CBS_DROPDOWNLIST) {
    s->edit = CreateWindowExW(0, u"Edit", nullptr,
                              WS_CHILD | WS_VISIBLE | ES_AUTOHSCROLL | (w->style & CBS_UPPERCASE ? ES_UPPERCASE : 0) |
                                  (w->style & CBS_LOWERCASE ? ES_LOWERCASE : 0),
                              0, 0, 10, 10, h, reinterpret_cast<HMENU>(QV_COMBO_EDIT_ID), w->instance, nullptr);
    if (!(w = Get(h))) return;
    s->editProc = reinterpret_cast<WNDPROC>(SetWindowLongPtrW(s->edit, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(EditHook)));
  }
  const int full = cs ? cs->cy : 100;
  // The creation height includes the dropped list: 200 with a closed height of 22 leaves 178 for
  // it. This has to be worked out before the window is shrunk below.
  s->dropHeight = std::max(full - ComboHeight(s), s->itemHeight);
  if (Kind(w) != CBS_SIMPLE)
    SetWindowPos(h, nullptr, 0, 0, cs ? cs->cx : 100, ComboHeight(s), SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  if ((w = Get(h))) Layout(w);
}

}  // namespace

HWND ComboListOf(HWND combo) {
  Window* w = Get(combo);
  // The class name is checked before StateOf, because other controls keep a different state type
  // in the same member.
  if (!w || !w->control || !w->cls || w->cls->name != u"ComboBox") return nullptr;
  return StateOf(w)->list;
}

HWND ComboEditOf(HWND combo) {
  Window* w = Get(combo);
  if (!w || !w->control || !w->cls || w->cls->name != u"ComboBox") return nullptr;
  return StateOf(w)->edit;
}

LRESULT CALLBACK ComboBoxProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  Window* w = Get(hwnd);
  if (!w) return 0;
  if (!w->control) w->control = std::make_unique<ComboState>();
  ComboState* s = StateOf(w);
  // Passes both parameters on unchanged, which suits the messages where CB_ and LB_ take the same
  // arguments.
  auto toList = [&](UINT m) { return SendMessageW(s->list, m, wp, lp); };
  switch (msg) {
    case WM_NCCREATE:
      // WS_VSCROLL and WS_HSCROLL are its list's: the combo box has no bars.
      w->hscroll.visible = w->vscroll.visible = false;
      return DefWindowProcW(hwnd, msg, wp, lp);
    case WM_CREATE: Create(w, reinterpret_cast<CREATESTRUCTW*>(lp)); return 0;
    case WM_DESTROY:
      // The popup is owned, not a child, so it is destroyed here; the list of a simple combo goes
      // with its parent.
      if (s->list && Kind(w) != CBS_SIMPLE) DestroyWindow(s->list);
      if ((w = Get(hwnd))) StateOf(w)->list = nullptr;
      return 0;
    case WM_SETFONT:
      s->font = reinterpret_cast<HFONT>(wp);
      if (s->edit) SendMessageW(s->edit, WM_SETFONT, wp, lp);
      if (s->list) SendMessageW(s->list, WM_SETFONT, wp, lp);
      // The heights of owner-drawn items came from the parent or the program, so a new font does
      // not change them.
      if (!OwnerDraw(w)) {
        s->itemHeight = s->fieldHeight = FontHeight(w);
        SendMessageW(s->list, LB_SETITEMHEIGHT, 0, s->itemHeight);
        if (Kind(w) != CBS_SIMPLE) {
          RECT r;
          GetClientRect(hwnd, &r);
          SetWindowPos(hwnd, nullptr, 0, 0, r.right, ComboHeight(s), SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        }
      }
      if ((w = Get(hwnd))) Layout(w);
      if (lp && (w = Get(hwnd))) Redraw(w);
      return 0;
    case WM_GETFONT: return reinterpret_cast<LRESULT>(s->font);
    case WM_SIZE: Layout(w); return 0;
    case WM_ERASEBKGND: return 1;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(hwnd, &ps);
      if (dc) Paint(w, dc);
      EndPaint(hwnd, &ps);
      return 0;
    }
    case WM_ENABLE:
      if (s->edit) EnableWindow(s->edit, static_cast<BOOL>(wp));
      if (s->list && Kind(w) == CBS_SIMPLE) EnableWindow(s->list, static_cast<BOOL>(wp));
      if ((w = Get(hwnd))) Redraw(w);
      return 0;
    case WM_GETDLGCODE: return DLGC_WANTARROWS | DLGC_WANTCHARS | (s->dropped ? DLGC_WANTALLKEYS : 0);
    case WM_SETFOCUS:
      if (s->edit) {
        // The combo with an edit does not keep the focus itself. The focused flag and CBN_SETFOCUS
        // follow from the edit's EN_SETFOCUS below.
        SetFocus(s->edit);
        SendMessageW(s->edit, EM_SETSEL, 0, -1);
        return 0;
      }
      s->focused = true;
      Redraw(w);
      if ((w = Get(hwnd))) NotifyParent(w, CBN_SETFOCUS);
      return 0;
    case WM_KILLFOCUS:
      // The focus has merely moved on to the edit; the edit's EN_KILLFOCUS reports the real loss.
      if (s->edit) return 0;
      s->focused = false;
      CloseUp(w, -1);
      if ((w = Get(hwnd))) Redraw(w);
      if ((w = Get(hwnd))) NotifyParent(w, CBN_KILLFOCUS);
      return 0;
    case WM_COMMAND:
      // The second test matters without an edit: a command whose lParam is 0 would otherwise match
      // the null handle.
      if (reinterpret_cast<HWND>(lp) == s->edit && s->edit) {
        switch (HIWORD(wp)) {
          case EN_UPDATE: NotifyParent(w, CBN_EDITUPDATE); break;
          case EN_CHANGE: NotifyParent(w, CBN_EDITCHANGE); break;
          case EN_SETFOCUS:
            s->focused = true;
            NotifyParent(w, CBN_SETFOCUS);
            break;
          case EN_KILLFOCUS:
            s->focused = false;
            CloseUp(w, -1);
            if ((w = Get(hwnd))) NotifyParent(w, CBN_KILLFOCUS);
            break;
          default: break;
        }
        return 0;
      }
      if (reinterpret_cast<HWND>(lp) == s->list && HIWORD(wp) == LBN_SELCHANGE && Kind(w) == CBS_SIMPLE) {
        // The list of a simple combo has already moved its own selection, so it is read back and
        // copied to the combo and the edit.
        int i = static_cast<int>(SendMessageW(s->list, LB_GETCURSEL, 0, 0));
        SetCurrent(w, i);
        if ((w = Get(hwnd))) NotifyParent(w, CBN_SELCHANGE);
        return 0;
      }
      if (reinterpret_cast<HWND>(lp) == s->list && HIWORD(wp) == LBN_DBLCLK) NotifyParent(w, CBN_DBLCLK);
      return 0;
    case kCbListChosen: CloseUp(w, static_cast<int>(static_cast<INT_PTR>(wp))); return 0;
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLORLISTBOX:
      // Colour requests from the edit and the list go to the combo's parent, so the program can
      // colour them as it does its other controls.
      if (w->parent) return Send(w->parent, msg, wp, lp);
      return DefaultColor(hwnd, msg, reinterpret_cast<HDC>(wp));
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK: {
      if (Kind(w) == CBS_SIMPLE) return 0;
      POINT p{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)};
      RECT b = ButtonRect(w);
      // A drop-down list opens from a click anywhere on it, a combo with an edit just from its
      // button.
      if (Kind(w) == CBS_DROPDOWNLIST || PtInRect(&b, p)) {
        if (GetFocus() != hwnd && GetFocus() != s->edit) SetFocus(hwnd);
        if (!(w = Get(hwnd))) return 0;
        if (s->dropped)
          CloseUp(w, -1);
        else
          Drop(w);
      }
      return 0;
    }
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN:
      if (Keys(w, wp)) return 0;
      return DefWindowProcW(hwnd, msg, wp, lp);
    case WM_CHAR:
      if (Kind(w) == CBS_DROPDOWNLIST && wp >= 0x20) {
        char16_t prefix[2] = {static_cast<char16_t>(wp), 0};
        // The search begins after the current item and wraps around, so repeating a letter walks
        // through its items. With Apple, Banana, Avocado and Apple selected, an "a" goes to
        // Avocado and the next one back to Apple.
        int i = static_cast<int>(SendMessageW(s->list, LB_FINDSTRING, static_cast<WPARAM>(s->cur), reinterpret_cast<LPARAM>(prefix)));
        if (i >= 0) {
          if (s->dropped)
            SendMessageW(s->list, kLbHover, static_cast<WPARAM>(i), 0);
          else
            Step(w, i);
        }
      }
      return 0;
    case WM_CANCELMODE: CloseUp(w, -1); return 0;
    case WM_SETTEXT:
      if (s->edit) {
        SetEditTextQuietly(s->edit, lp ? reinterpret_cast<LPCWSTR>(lp) : u"");
        return TRUE;
      } else {
        // Without an edit the text cannot be free: it must equal an item's text, which is then
        // selected, or the call fails.
        int i = static_cast<int>(SendMessageW(s->list, LB_FINDSTRINGEXACT, static_cast<WPARAM>(-1), lp));
        if (i < 0) return CB_ERR;
        SetCurrent(w, i);
        return TRUE;
      }
    case WM_GETTEXT:
      if (s->edit) return SendMessageW(s->edit, WM_GETTEXT, wp, lp);
      if (lp && wp) {
        std::u16string t = s->cur >= 0 ? ItemText(w, s->cur) : u"";
        // The size counts the terminating null: a buffer of 5 receives "Bana" from "Banana" and
        // the result is 4. A size of 0 was turned away above, so the subtraction cannot wrap.
        size_t n = std::min(t.size(), static_cast<size_t>(wp) - 1);
        t.copy(reinterpret_cast<LPWSTR>(lp), n);
        reinterpret_cast<LPWSTR>(lp)[n] = 0;
        return static_cast<LRESULT>(n);
      }
      return 0;
    case WM_GETTEXTLENGTH:
      if (s->edit) return SendMessageW(s->edit, WM_GETTEXTLENGTH, 0, 0);
      return s->cur >= 0 ? static_cast<LRESULT>(ItemText(w, s->cur).size()) : 0;
    case CB_ADDSTRING: {
      LRESULT i = toList(LB_ADDSTRING);
      // An item put at or before the selected one pushes it down: with item 2 selected, a new item
      // 1 makes it 3. With nothing selected, -1 stays as it is.
      if (i >= 0 && i <= s->cur) ++s->cur;
      return i;
    }
    case CB_INSERTSTRING: {
      LRESULT i = toList(LB_INSERTSTRING);
      if (i >= 0 && i <= s->cur) ++s->cur;
      return i;
    }
    case CB_DELETESTRING: {
      int i = static_cast<int>(wp);
      LRESULT n = toList(LB_DELETESTRING);
      if (n >= 0) {
        // Deleting the selected item clears the selection. Deleting one before it just lowers the
        // index; the item shown is the same, so nothing is redrawn.
        if (i == s->cur) {
          s->cur = -1;
          Redraw(w);
        } else if (i < s->cur) {
          --s->cur;
        }
      }
      return n;
    }
    case CB_RESETCONTENT:
      toList(LB_RESETCONTENT);
      s->cur = -1;
      if (s->edit) SetEditTextQuietly(s->edit, u"");
      if ((w = Get(hwnd))) Redraw(w);
      return CB_OKAY;
    case CB_GETCOUNT: return toList(LB_GETCOUNT);
    case CB_GETCURSEL: return s->cur;
    case CB_SETCURSEL: {
      int n = static_cast<int>(SendMessageW(s->list, LB_GETCOUNT, 0, 0));
      int i = static_cast<int>(wp);
      SetCurrent(w, i);
      // Checked against the count, because SetCurrent quietly clears the selection for a bad
      // index. So -1 clears it and returns CB_ERR too.
      return i < 0 || i >= n ? CB_ERR : i;
    }
    case CB_GETLBTEXT: return toList(LB_GETTEXT);
    case CB_GETLBTEXTLEN: return toList(LB_GETTEXTLEN);
    case CB_SETITEMDATA: return toList(LB_SETITEMDATA);
    case CB_GETITEMDATA: return toList(LB_GETITEMDATA);
    case CB_FINDSTRING: return toList(LB_FINDSTRING);
    case CB_FINDSTRINGEXACT: return toList(LB_FINDSTRINGEXACT);
    case CB_SELECTSTRING: {
      int i = static_cast<int>(toList(LB_FINDSTRING));
      if (i >= 0) SetCurrent(w, i);
      return i;
    }
    case CB_LIMITTEXT:
      if (!s->edit) return CB_ERR;
      SendMessageW(s->edit, EM_LIMITTEXT, wp, 0);
      return TRUE;
    case CB_SETEDITSEL:
      if (!s->edit) return CB_ERR;
      // Start and end are packed as 16-bit halves and widened with their sign, so 0xFFFF reaches
      // EM_SETSEL as -1.
      SendMessageW(s->edit, EM_SETSEL, static_cast<WPARAM>(static_cast<short>(LOWORD(lp))),
                   static_cast<LPARAM>(static_cast<short>(HIWORD(lp))));
      return TRUE;
    case CB_GETEDITSEL:
      if (!s->edit) return CB_ERR;
      return SendMessageW(s->edit, EM_GETSEL, wp, lp);
    case CB_SHOWDROPDOWN:
      if (wp)
        Drop(w);
      else
        CloseUp(w, -1);
      return TRUE;
    case CB_GETDROPPEDSTATE: return s->dropped;
    case CB_GETDROPPEDCONTROLRECT: {
      if (!lp) return CB_ERR;
      RECT wr;
      GetWindowRect(hwnd, &wr);
      // The full room for the list, not its present size: 22 closed and 178 for the list give 200,
      // even when Drop would show fewer rows.
      wr.bottom = wr.top + ComboHeight(s) + s->dropHeight;
      *reinterpret_cast<RECT*>(lp) = wr;
      return TRUE;
    }
    case CB_SETITEMHEIGHT: {
      int h = static_cast<int>(lp);
      if (h <= 0 || h > 255) return CB_ERR;
      // Index -1 means the selection field, whose height also sets that of the closed window.
      // Other indexes are treated alike and set the height for the list's items.
      if (static_cast<int>(wp) == -1) {
        s->fieldHeight = h;
        if (Kind(w) != CBS_SIMPLE) {
          RECT r;
          GetClientRect(hwnd, &r);
          SetWindowPos(hwnd, nullptr, 0, 0, r.right, ComboHeight(s), SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        }
      } else {
        s->itemHeight = h;
        SendMessageW(s->list, LB_SETITEMHEIGHT, 0, h);
      }
      if ((w = Get(hwnd))) {
        Layout(w);
        Redraw(w);
      }
      return CB_OKAY;
    }
    case CB_GETITEMHEIGHT: return static_cast<int>(wp) == -1 ? s->fieldHeight : s->itemHeight;
    case CB_SETEXTENDEDUI: s->extendedUI = wp != 0; return CB_OKAY;
    case CB_GETEXTENDEDUI: return s->extendedUI;
    case CB_GETTOPINDEX: return toList(LB_GETTOPINDEX);
    case CB_SETTOPINDEX: return toList(LB_SETTOPINDEX);
    case CB_SETHORIZONTALEXTENT: toList(LB_SETHORIZONTALEXTENT); return 0;
    case CB_GETHORIZONTALEXTENT: return toList(LB_GETHORIZONTALEXTENT);
    case CB_SETDROPPEDWIDTH:
      s->droppedWidth = static_cast<int>(wp);
      return s->droppedWidth;
    case CB_GETDROPPEDWIDTH: {
      RECT wr;
      GetWindowRect(hwnd, &wr);
      // The same rule as in Drop, so this is the width the list would open with.
      return std::max<LONG>(s->droppedWidth, wr.right - wr.left);
    }
    case CB_INITSTORAGE: return toList(LB_INITSTORAGE);
    case CB_DIR: return CB_ERR;
    default: return DefWindowProcW(hwnd, msg, wp, lp);
  }
}

}  // namespace qvuser
