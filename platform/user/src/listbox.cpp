// The ListBox control (and the list of a combo box): items with texts and
// data, sorted or not, single or multiple selection, owner drawing, tab
// stops, scrolling. A user's choice sends LBN_SELCHANGE after the selection
// is set, a double click LBN_DBLCLK; LB_SETCURSEL and the like notify no one.
#include <algorithm>
#include <cstring>

#include "win32/strings.h"
#include "wm.h"

namespace qvuser {

// The private messages between a combo box and its list.
constexpr UINT kLbSetCombo = 0x01B0;    // wParam the combo
constexpr UINT kCbListChosen = 0x01B1;  // to the combo: wParam the item (-1: nothing)
constexpr UINT kLbHover = 0x01B2;       // wParam the item to highlight

namespace {

// In a list without strings the text stays empty and the data holds the value given when the item
// was added.
struct Item {
  std::u16string text;
  ULONG_PTR data = 0;
  bool selected = false;
  int height = 0;
};

// Made by ListBoxProc at the first message and owned by the window, so it goes when the window
// does.
struct ListState : ControlState {
  std::vector<Item> items;
  int cur = -1;   // the selection (single) or the caret (multiple)
  int anchor = -1;
  // Index of the first row shown; SetTop keeps it in range.
  int top = 0;
  // Zero means not known yet; ItemHeight then takes it from the font.
  int itemHeight = 0;
  HFONT font = nullptr;
  std::vector<int> tabStops;  // pixels
  int hExtent = 0, hScroll = 0;
  bool focused = false;
  // True from a press until the release or the loss of the capture.
  bool tracking = false;
  HWND combo = nullptr;  // the list of this combo box
  // Keeps the parent from being asked for the item height more than once.
  bool measured = false;
};

// The cast is unchecked, so this is for windows whose state ListBoxProc has already made.
ListState* StateOf(Window* w) { return static_cast<ListState*>(w->control.get()); }

bool Multi(const Window* w) { return (w->style & (LBS_MULTIPLESEL | LBS_EXTENDEDSEL)) != 0; }
bool OwnerDraw(const Window* w) { return (w->style & (LBS_OWNERDRAWFIXED | LBS_OWNERDRAWVARIABLE)) != 0; }
// An owner-drawn list keeps texts only with LBS_HASSTRINGS; otherwise each item is just a value.
bool HasStrings(const Window* w) { return !OwnerDraw(w) || (w->style & LBS_HASSTRINGS); }

// Who draws the items and gets the notifications: the parent, or for a
// combo's list the combo's parent.
Window* Owner(Window* w) {
  ListState* s = StateOf(w);
  if (Window* c = Get(s->combo)) return c->parent;
  return w->parent;
}

UINT OwnerId(Window* w) {
  ListState* s = StateOf(w);
  if (Window* c = Get(s->combo)) return static_cast<UINT>(c->id);
  return static_cast<UINT>(w->id);
}

// The window named to the owner in drawing and delete messages: a combo's list answers as the
// combo, whose handle the owner knows.
HWND ItemWindow(Window* w) {
  ListState* s = StateOf(w);
  return Get(s->combo) ? s->combo : w->handle;
}

// Measures in a temporary memory DC. The old font is put back before the DC is deleted, and the
// result is at least 1 because Visible and ItemAt divide by it.
int FontHeight(Window* w) {
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(dc, ControlFont(w));
  TEXTMETRICW tm{};
  GetTextMetricsW(dc, &tm);
  SelectObject(dc, old);
  DeleteDC(dc);
  return std::max<int>(tm.tmHeight, 1);
}

int ItemHeight(Window* w) {
  ListState* s = StateOf(w);
  if (s->itemHeight <= 0) s->itemHeight = FontHeight(w);
  return s->itemHeight;
}

// Counts the rows that fit entirely: a client height of 100 with rows of 16 gives 6. It is at
// least 1, even for a very low window.
int Visible(Window* w) {
  RECT r;
  GetClientRect(w->handle, &r);
  return std::max<int>(r.bottom / ItemHeight(w), 1);
}

void Notify(Window* w, UINT code) {
  ListState* s = StateOf(w);
  if (Window* c = Get(s->combo)) {
    (void)c;
    return;  // a combo's list tells its combo through its own messages
  }
  // Without LBS_NOTIFY the parent hears nothing, whatever the user does.
  if (w->style & LBS_NOTIFY) NotifyParent(w, code);
}

void UpdateScroll(Window* w) {
  ListState* s = StateOf(w);
  if (w->style & WS_VSCROLL) {
    // With 20 items and 6 visible the range is 0 to 19 with a page of 6, so the thumb stops at 14,
    // the same limit SetTop uses.
    SCROLLINFO si{sizeof si, SIF_ALL | ((w->style & LBS_DISABLENOSCROLL) ? SIF_DISABLENOSCROLL : 0u), 0,
                  std::max(static_cast<int>(s->items.size()) - 1, 0), static_cast<UINT>(Visible(w)), s->top, 0};
    // When all items fit the range is emptied, which leaves nothing to scroll.
    if (static_cast<int>(s->items.size()) <= Visible(w)) si.nMax = 0, si.nPage = 0;
    SetScrollInfo(w->handle, SB_VERT, &si, TRUE);
  }
  if ((w->style & WS_HSCROLL) && s->hExtent > 0) {
    RECT r;
    GetClientRect(w->handle, &r);
    SCROLLINFO si{sizeof si, SIF_ALL, 0, s->hExtent - 1, static_cast<UINT>(r.right), s->hScroll, 0};
    SetScrollInfo(w->handle, SB_HORZ, &si, TRUE);
  }
}

// Paints at once instead of waiting for the message loop. Drawing messages to the owner may run
// inside this call, so callers that go on to notify look the window up again afterwards.
void Redraw(Window* w) {
  if (!VisibleChain(w)) return;
  InvalidateRect(w->handle, nullptr, TRUE);
  UpdateWindow(w->handle);
}

void SetTop(Window* w, int top) {
  ListState* s = StateOf(w);
  // The last page stays full: 20 items with 6 visible allow a top of at most 14, and a list that
  // fits stays at 0.
  int most = std::max(static_cast<int>(s->items.size()) - Visible(w), 0);
  top = std::clamp(top, 0, most);
  // Nothing is redrawn when the top stays the same, so a caller that changed the items must update
  // the scroll bar and redraw itself.
  if (top == s->top) return;
  s->top = top;
  UpdateScroll(w);
  Redraw(w);
}

// Scrolls as little as needed. With top 0 and 6 visible, item 8 gives top 3, which makes it the
// last full row; -1 is ignored.
void EnsureVisible(Window* w, int index) {
  ListState* s = StateOf(w);
  if (index < 0) return;
  if (index < s->top)
    SetTop(w, index);
  else if (index >= s->top + Visible(w))
    SetTop(w, index - Visible(w) + 1);
}

RECT ItemRect(Window* w, int index) {
  ListState* s = StateOf(w);
  RECT r;
  GetClientRect(w->handle, &r);
  const int h = ItemHeight(w);
  // Counted from the top row: with top 3 and rows of 16, item 5 starts at 32. Items above the top
  // get negative positions.
  int y = (index - s->top) * h;
  // As wide as the client area or the horizontal extent, whichever is more, and shifted left by
  // the scroll position.
  return RECT{-s->hScroll, y, std::max<int>(r.right, s->hExtent) - s->hScroll, y + h};
}

// Gives the nearest item even for a point beyond the list, with the flag telling whether it lay
// outside the client area. The result is -1 only when there are no items.
int ItemAt(Window* w, POINT p, bool* outside) {
  ListState* s = StateOf(w);
  RECT r;
  GetClientRect(w->handle, &r);
  *outside = !PtInRect(&r, p);
  if (s->items.empty()) return -1;
  // Any point above the client area counts as the row just before the top one.
  int i = s->top + (p.y < 0 ? -1 : p.y / ItemHeight(w));
  i = std::clamp(i, 0, static_cast<int>(s->items.size()) - 1);
  if (i >= static_cast<int>(s->items.size())) *outside = true;
  return i;
}

// True means that a single selection changed, which UserSelect relies on to notify. In a multiple
// list only the caret moves, nothing is redrawn and the answer is false.
bool Select(Window* w, int index) {
  ListState* s = StateOf(w);
  // An index out of range clears the selection instead of failing.
  if (index < -1 || index >= static_cast<int>(s->items.size())) index = -1;
  if (Multi(w)) {
    s->cur = index;
    return false;
  }
  if (s->cur == index) return false;
  s->cur = index;
  Redraw(w);
  return true;
}

void DrawItem(Window* w, HDC dc, int index, UINT action) {
  ListState* s = StateOf(w);
  RECT r = ItemRect(w, index);
  const bool selected = Multi(w) ? s->items[static_cast<size_t>(index)].selected : s->cur == index;
  // A combo's list shows no focus rectangle, since the highlight marks the current item.
  const bool focus = s->focused && s->cur == index && !Get(s->combo);
  // The owner draws all of the item, including selection and focus, so nothing below runs for it.
  if (OwnerDraw(w)) {
    DRAWITEMSTRUCT dis{};
    dis.CtlType = Get(s->combo) ? ODT_COMBOBOX : ODT_LISTBOX;
    dis.CtlID = OwnerId(w);
    dis.itemID = static_cast<UINT>(index);
    dis.itemAction = action;
    dis.itemState = (selected ? ODS_SELECTED : 0) | (focus ? ODS_FOCUS : 0) | ((w->style & WS_DISABLED) ? ODS_DISABLED : 0);
    dis.hwndItem = ItemWindow(w);
    dis.hDC = dc;
    dis.rcItem = r;
    dis.itemData = s->items[static_cast<size_t>(index)].data;
    if (Window* o = Owner(w)) Send(o, WM_DRAWITEM, dis.CtlID, reinterpret_cast<LPARAM>(&dis));
    return;
  }
  if (selected) {
    FillRect(dc, &r, GetSysColorBrush(COLOR_HIGHLIGHT));
    // Paint sets the text colour anew before each item, so this one does not carry over to the
    // next.
    SetTextColor(dc, GetSysColor(COLOR_HIGHLIGHTTEXT));
  }
  const std::u16string& text = s->items[static_cast<size_t>(index)].text;
  RECT t = r;
  t.left += 2;
  if ((w->style & LBS_USETABSTOPS) && text.find(u'\t') != std::u16string::npos) {
    // Each tab-separated piece at its stop.
    size_t from = 0;
    int x = t.left;
    size_t piece = 0;
    // The end is included so that a text ending in a tab still gets its empty last piece, where
    // the loop then breaks.
    while (from <= text.size()) {
      size_t tab = text.find(u'\t', from);
      std::u16string part = text.substr(from, tab == std::u16string::npos ? std::u16string::npos : tab - from);
      RECT pr{x, t.top, t.right, t.bottom};
      DrawTextW(dc, part.c_str(), -1, &pr, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
      if (tab == std::u16string::npos) break;
      ++piece;
      // Past the last given stop the pieces go on every 32 pixels: with stops 40 and 100 the third
      // tab leads to 132 and the fourth to 164.
      int stop = piece <= s->tabStops.size() ? s->tabStops[piece - 1]
                                            : (s->tabStops.empty() ? 0 : s->tabStops.back()) +
                                                  static_cast<int>(piece - s->tabStops.size()) * 32;
      // With no stops at all they lie every 64 pixels.
      if (s->tabStops.empty()) stop = static_cast<int>(piece) * 64;
      // Measured from the left edge of the text, not from the end of the last piece, so columns
      // line up across items.
      x = t.left + stop;
      from = tab + 1;
    }
  } else {
    DrawTextW(dc, text.c_str(), -1, &t, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
  }
  if (focus) DrawFocusRect(dc, &r);
}

void Paint(Window* w, HDC dc) {
  ListState* s = StateOf(w);
  Window* owner = Owner(w);
  HBRUSH brush = nullptr;
  if (owner)
    brush = reinterpret_cast<HBRUSH>(Send(owner, WM_CTLCOLORLISTBOX, reinterpret_cast<WPARAM>(dc), reinterpret_cast<LPARAM>(ItemWindow(w))));
  // The owner may choose the brush and set colours on the DC; without an answer the defaults are
  // used.
  if (!brush) brush = reinterpret_cast<HBRUSH>(DefaultColor(w->handle, WM_CTLCOLORLISTBOX, dc));
  // Read after the owner has had its say, and kept because drawing a selected item changes the
  // colour of the DC.
  COLORREF text = GetTextColor(dc);
  RECT r;
  GetClientRect(w->handle, &r);
  FillRect(dc, &r, brush);
  HGDIOBJ old = SelectObject(dc, ControlFont(w));
  SetBkMode(dc, TRANSPARENT);
  // One row more than fits entirely, for the row cut off at the bottom edge.
  const int last = std::min(static_cast<int>(s->items.size()), s->top + Visible(w) + 1);
  for (int i = s->top; i < last; ++i) {
    SetTextColor(dc, (w->style & WS_DISABLED) ? GetSysColor(COLOR_GRAYTEXT) : text);
    DrawItem(w, dc, i, ODA_DRAWENTIRE);
  }
  // An empty list with the focus marks the place where its first item would be.
  if (s->items.empty() && s->focused && !Get(s->combo)) {
    RECT f = ItemRect(w, 0);
    DrawFocusRect(dc, &f);
  }
  SelectObject(dc, old);
}

// Returns the index where the item ended up. Text and lp are the same message parameter, read as a
// string or as a bare value depending on the style.
int Insert(Window* w, int at, LPCWSTR text, LPARAM lp, bool sorted) {
  ListState* s = StateOf(w);
  Item item;
  if (HasStrings(w)) {
    item.text = text ? text : u"";
  } else {
    item.data = static_cast<ULONG_PTR>(lp);
  }
  item.height = ItemHeight(w);
  // The requested place is ignored when sorting. The search passes equal texts, so a duplicate
  // lands behind those already there; it presumes that the items so far are in order.
  if (sorted && HasStrings(w)) {
    at = 0;
    while (at < static_cast<int>(s->items.size()) && lstrcmpiW(s->items[static_cast<size_t>(at)].text.c_str(), item.text.c_str()) <= 0) ++at;
  } else if (at < 0 || at > static_cast<int>(s->items.size())) {
    // A negative place or one past the end appends.
    at = static_cast<int>(s->items.size());
  }
  s->items.insert(s->items.begin() + at, item);
  // A single selection stays with its item: with item 2 selected, inserting at 1 makes it 3.
  if (!Multi(w) && s->cur >= at) ++s->cur;
  if (OwnerDraw(w) && (w->style & LBS_OWNERDRAWVARIABLE)) {
    MEASUREITEMSTRUCT mi{Get(s->combo) ? static_cast<UINT>(ODT_COMBOBOX) : static_cast<UINT>(ODT_LISTBOX), OwnerId(w),
                         static_cast<UINT>(at), 0, static_cast<UINT>(ItemHeight(w)), s->items[static_cast<size_t>(at)].data};
    if (Window* o = Owner(w)) Send(o, WM_MEASUREITEM, mi.CtlID, reinterpret_cast<LPARAM>(&mi));
  }
  UpdateScroll(w);
  Redraw(w);
  return at;
}

// Searches from the item after start and wraps, looking at start itself last. With 5 items and
// start 3 the order is 4, 0, 1, 2, 3; a negative start begins at 0.
int Find(Window* w, int start, LPCWSTR text, bool exact) {
  ListState* s = StateOf(w);
  const int n = static_cast<int>(s->items.size());
  if (!text || n == 0) return LB_ERR;
  const std::u16string want(text);
  for (int k = 1; k <= n; ++k) {
    int i = ((start < 0 ? -1 : start) + k) % n;
    const Item& it = s->items[static_cast<size_t>(i)];
    if (!HasStrings(w)) {
      // Without strings the pointer is not read as text but is itself the value to look for.
      if (it.data == reinterpret_cast<ULONG_PTR>(text)) return i;
      continue;
    }
    // An exact search compares whole texts, the other one only as many characters as were given.
    // Both ignore case.
    if (exact ? lstrcmpiW(it.text.c_str(), want.c_str()) == 0
              : it.text.size() >= want.size() &&
                    CompareStringOrdinal(it.text.c_str(), static_cast<int>(want.size()), want.c_str(),
                                         static_cast<int>(want.size()), TRUE) == CSTR_EQUAL)
      return i;
  }
  return LB_ERR;
}

// A user's selection of an item (by pointer or keys).
void UserSelect(Window* w, int index) {
  // Kept because the redraws below may run handlers that destroy the window.
  HWND h = w->handle;
  ListState* s = StateOf(w);
  if (index < 0 || index >= static_cast<int>(s->items.size())) return;
  EnsureVisible(w, index);
  if (Multi(w)) {
    // With LBS_MULTIPLESEL the item switches between selected and not; with LBS_EXTENDEDSEL it
    // always becomes selected.
    s->items[static_cast<size_t>(index)].selected = !s->items[static_cast<size_t>(index)].selected ||
                                                    (w->style & LBS_EXTENDEDSEL);
    // Without Ctrl an extended selection shrinks to this one item; with Ctrl the others keep their
    // state.
    if ((w->style & LBS_EXTENDEDSEL) && !KeyDown(VK_CONTROL))
      for (size_t i = 0; i < s->items.size(); ++i) s->items[i].selected = static_cast<int>(i) == index;
    s->cur = index;
    Redraw(w);
    if ((w = Get(h))) Notify(w, LBN_SELCHANGE);
    return;
  }
  // Choosing the item that is already selected sends nothing.
  if (Select(w, index) && (w = Get(h))) Notify(w, LBN_SELCHANGE);
}

// Works out the item a key leads to and then treats it as a user's choice, or in a combo's list
// just as a highlight.
LRESULT KeyDown(Window* w, WPARAM vk) {
  ListState* s = StateOf(w);
  const int n = static_cast<int>(s->items.size());
  if (n == 0) return 0;
  // With nothing selected the count starts at item 0, and the first arrow key selects that item
  // instead of stepping past it.
  int at = s->cur < 0 ? 0 : s->cur;
  switch (vk) {
    case VK_UP: at = std::max(at - (s->cur < 0 ? 0 : 1), 0); break;
    case VK_DOWN: at = std::min(at + (s->cur < 0 ? 0 : 1), n - 1); break;
    case VK_HOME: at = 0; break;
    case VK_END: at = n - 1; break;
    // A page is one row less than fits, so one row stays in view: from item 10 with 6 visible it
    // goes to 5, and down to 15.
    case VK_PRIOR: at = std::max(at - Visible(w) + 1, 0); break;
    case VK_NEXT: at = std::min(at + Visible(w) - 1, n - 1); break;
    case VK_SPACE:
      if (Multi(w)) UserSelect(w, at);
      return 0;
    default: return 0;
  }
  // In a dropped list the keys move the highlight; the combo is told when an item is chosen.
  if (Get(s->combo)) {
    SendMessageW(w->handle, kLbHover, static_cast<WPARAM>(at), 0);
    return 0;
  }
  UserSelect(w, at);
  return 0;
}

}  // namespace

LRESULT CALLBACK ListBoxProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  Window* w = Get(hwnd);
  if (!w) return 0;
  // Made at whatever message comes first, because every helper expects the state to exist.
  if (!w->control) w->control = std::make_unique<ListState>();
  ListState* s = StateOf(w);
  switch (msg) {
    case WM_CREATE:
      // With fixed owner drawing one height holds for all items, so the parent is asked once at
      // creation. The font height is offered as the default, and the list of a combo box is left
      // out.
      if (OwnerDraw(w) && !(w->style & LBS_OWNERDRAWVARIABLE) && !s->measured && w->cls && w->cls->name != u"ComboLBox") {
        s->measured = true;
        MEASUREITEMSTRUCT mi{ODT_LISTBOX, static_cast<UINT>(w->id), 0, 0, static_cast<UINT>(ItemHeight(w)), 0};
        if (w->parent) Send(w->parent, WM_MEASUREITEM, mi.CtlID, reinterpret_cast<LPARAM>(&mi));
        // A height of zero or less is not taken over, as rows are divided by it.
        if ((w = Get(hwnd)) && mi.itemHeight > 0) StateOf(w)->itemHeight = static_cast<int>(mi.itemHeight);
      }
      if ((w = Get(hwnd))) UpdateScroll(w);
      return 0;
    case kLbSetCombo: s->combo = reinterpret_cast<HWND>(wp); return 0;
    // Moves the highlight without notifying anyone. An item already current is skipped, which
    // saves redrawing at each pointer move.
    case kLbHover: {
      int i = static_cast<int>(wp);
      if (i >= 0 && i < static_cast<int>(s->items.size()) && i != s->cur) {
        s->cur = i;
        EnsureVisible(w, i);
        Redraw(w);
      }
      return 0;
    }
    // Makes a dialog leave the arrow keys and characters to the list instead of using them for
    // navigation.
    case WM_GETDLGCODE: return DLGC_WANTARROWS | DLGC_WANTCHARS;
    case WM_SETFONT:
      s->font = reinterpret_cast<HFONT>(wp);
      // An owner-drawn list keeps the height its owner gave.
      if (!OwnerDraw(w)) s->itemHeight = FontHeight(w);
      UpdateScroll(w);
      if (lp) Redraw(w);
      return 0;
    case WM_GETFONT: return reinterpret_cast<LRESULT>(s->font);
    // Paint fills the whole client area itself, so erasing first would only flicker.
    case WM_ERASEBKGND: return 1;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(hwnd, &ps);
      if (dc) Paint(w, dc);
      EndPaint(hwnd, &ps);
      return 0;
    }
    case WM_SIZE:
      UpdateScroll(w);
      return 0;
    case WM_ENABLE: Redraw(w); return 0;
    case WM_SETFOCUS:
      s->focused = true;
      Redraw(w);
      if ((w = Get(hwnd))) Notify(w, LBN_SETFOCUS);
      return 0;
    case WM_KILLFOCUS:
      s->focused = false;
      Redraw(w);
      if ((w = Get(hwnd))) Notify(w, LBN_KILLFOCUS);
      return 0;
    case WM_LBUTTONDOWN: {
      bool outside = false;
      int i = ItemAt(w, POINT{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)}, &outside);
      if (Get(s->combo)) {
        // A press outside the dropped list closes it.
        if (outside) SendMessageW(s->combo, kCbListChosen, static_cast<WPARAM>(-1), 0);
        return 0;
      }
      // Taking the focus runs handlers in both windows, so the window is looked up again before
      // its state is touched.
      if (GetFocus() != hwnd) SetFocus(hwnd);
      if (!(w = Get(hwnd))) return 0;
      StateOf(w)->tracking = true;
      // With the capture the release arrives here even when the pointer has left the list.
      SetCapture(hwnd);
      if (!outside) UserSelect(w, i);
      return 0;
    }
    case WM_MOUSEMOVE: {
      bool outside = false;
      int i = ItemAt(w, POINT{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)}, &outside);
      if (Get(s->combo)) {
        if (!outside) SendMessageW(hwnd, kLbHover, static_cast<WPARAM>(i), 0);
        return 0;
      }
      // Dragging carries a single selection along. Moves within one item stay silent, since
      // UserSelect notifies only of a change.
      if (s->tracking && GetCapture() == hwnd && !Multi(w) && !outside) UserSelect(w, i);
      return 0;
    }
    case WM_LBUTTONUP: {
      bool outside = false;
      int i = ItemAt(w, POINT{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)}, &outside);
      if (Get(s->combo)) {
        // In a dropped list the release makes the choice, not the press.
        if (!outside) SendMessageW(s->combo, kCbListChosen, static_cast<WPARAM>(i), 0);
        return 0;
      }
      if (s->tracking) {
        // Cleared first, because ReleaseCapture sends WM_CAPTURECHANGED back to this procedure.
        s->tracking = false;
        ReleaseCapture();
      }
      return 0;
    }
    case WM_CAPTURECHANGED: s->tracking = false; return 0;
    case WM_LBUTTONDBLCLK: {
      bool outside = false;
      int i = ItemAt(w, POINT{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)}, &outside);
      if (Get(s->combo)) {
        if (!outside) SendMessageW(s->combo, kCbListChosen, static_cast<WPARAM>(i), 0);
        return 0;
      }
      if (!outside) {
        // The item is set before LBN_DBLCLK goes out, so the parent can ask for the selection in
        // its handler.
        UserSelect(w, i);
        if ((w = Get(hwnd))) Notify(w, LBN_DBLCLK);
      }
      return 0;
    }
    case WM_KEYDOWN: return KeyDown(w, wp);
    case WM_CHAR: {
      // Control characters such as Enter, Tab and Escape do not search.
      if (!HasStrings(w) || wp < 0x20) return 0;
      char16_t prefix[2] = {static_cast<char16_t>(wp), 0};
      // The search starts behind the current item, so typing the same letter again steps through
      // the items that begin with it and wraps at the end.
      int i = Find(w, s->cur, prefix, false);
      if (i >= 0) {
        if (Get(s->combo))
          SendMessageW(hwnd, kLbHover, static_cast<WPARAM>(i), 0);
        else
          UserSelect(w, i);
      }
      return 0;
    }
    case WM_VSCROLL: {
      int top = s->top;
      switch (LOWORD(wp)) {
        case SB_LINEUP: --top; break;
        case SB_LINEDOWN: ++top; break;
        case SB_PAGEUP: top -= Visible(w); break;
        case SB_PAGEDOWN: top += Visible(w); break;
        case SB_THUMBTRACK:
        case SB_THUMBPOSITION: top = static_cast<short>(HIWORD(wp)); break;
        case SB_TOP: top = 0; break;
        // One past the last item is more than the list allows; SetTop limits it to the last full
        // page.
        case SB_BOTTOM: top = static_cast<int>(s->items.size()); break;
        default: return 0;
      }
      SetTop(w, top);
      return 0;
    }
    case WM_HSCROLL: {
      RECT r;
      GetClientRect(hwnd, &r);
      int x = s->hScroll;
      switch (LOWORD(wp)) {
        case SB_LINELEFT: x -= 8; break;
        case SB_LINERIGHT: x += 8; break;
        case SB_PAGELEFT: x -= r.right; break;
        case SB_PAGERIGHT: x += r.right; break;
        case SB_THUMBTRACK:
        case SB_THUMBPOSITION: x = static_cast<short>(HIWORD(wp)); break;
        default: return 0;
      }
      // With an extent of 500 and a client width of 200 the position stays in 0 to 300; if
      // everything fits it is 0.
      s->hScroll = std::clamp(x, 0, std::max(s->hExtent - static_cast<int>(r.right), 0));
      UpdateScroll(w);
      Redraw(w);
      return 0;
    }
    case WM_MOUSEWHEEL:
      // Three rows for each wheel message, whatever the size of its delta; a positive delta
      // scrolls up.
      SetTop(w, s->top + (static_cast<short>(HIWORD(wp)) > 0 ? -3 : 3));
      return 0;
    case LB_ADDSTRING: return Insert(w, -1, reinterpret_cast<LPCWSTR>(lp), lp, (w->style & LBS_SORT) != 0);
    // A given position is kept even in a sorted list; LBS_SORT affects LB_ADDSTRING alone.
    case LB_INSERTSTRING: return Insert(w, static_cast<int>(wp), reinterpret_cast<LPCWSTR>(lp), lp, false);
    case LB_DELETESTRING: {
      int i = static_cast<int>(wp);
      if (i < 0 || i >= static_cast<int>(s->items.size())) return LB_ERR;
      // The owner is told while the item still exists, so it can free what the data refers to.
      if (OwnerDraw(w) && Owner(w)) {
        DELETEITEMSTRUCT di{Get(s->combo) ? static_cast<UINT>(ODT_COMBOBOX) : static_cast<UINT>(ODT_LISTBOX), OwnerId(w),
                            static_cast<UINT>(i), ItemWindow(w), s->items[static_cast<size_t>(i)].data};
        Send(Owner(w), WM_DELETEITEM, di.CtlID, reinterpret_cast<LPARAM>(&di));
        if (!(w = Get(hwnd))) return LB_ERR;
      }
      s->items.erase(s->items.begin() + i);
      // Deleting the selected item leaves none selected; a selection further down moves up with
      // its item.
      if (s->cur == i) s->cur = -1;
      else if (s->cur > i) --s->cur;
      // With fewer items the old top may be too far down. SetTop does nothing if it still fits, so
      // the scroll bar and the rows are brought up to date separately.
      SetTop(w, s->top);
      UpdateScroll(w);
      Redraw(w);
      return static_cast<LRESULT>(s->items.size());
    }
    case LB_RESETCONTENT:
      s->items.clear();
      s->cur = -1;
      s->top = 0;
      UpdateScroll(w);
      Redraw(w);
      return 0;
    case LB_GETCOUNT: return static_cast<LRESULT>(s->items.size());
    case LB_GETCURSEL: return s->cur;
    // Setting -1 clears the selection and answers LB_ERR, although nothing went wrong. In a
    // multiple list this moves the caret and leaves the selected items alone.
    case LB_SETCURSEL: {
      int i = static_cast<int>(wp);
      if (i < -1 || i >= static_cast<int>(s->items.size())) i = -1;
      Select(w, i);
      EnsureVisible(w, i);
      return i < 0 ? LB_ERR : i;
    }
    case LB_GETTEXT: {
      int i = static_cast<int>(wp);
      if (i < 0 || i >= static_cast<int>(s->items.size()) || !lp) return LB_ERR;
      const Item& it = s->items[static_cast<size_t>(i)];
      if (!HasStrings(w)) {
        std::memcpy(reinterpret_cast<void*>(lp), &it.data, sizeof it.data);
        return sizeof it.data;
      }
      // No buffer size is passed, so the caller must provide room for LB_GETTEXTLEN characters
      // plus the closing zero.
      auto* out = reinterpret_cast<LPWSTR>(lp);
      it.text.copy(out, it.text.size());
      out[it.text.size()] = 0;
      return static_cast<LRESULT>(it.text.size());
    }
    case LB_GETTEXTLEN: {
      int i = static_cast<int>(wp);
      if (i < 0 || i >= static_cast<int>(s->items.size())) return LB_ERR;
      return HasStrings(w) ? static_cast<LRESULT>(s->items[static_cast<size_t>(i)].text.size()) : sizeof(ULONG_PTR);
    }
    case LB_SETITEMDATA: {
      int i = static_cast<int>(wp);
      if (i < 0 || i >= static_cast<int>(s->items.size())) return LB_ERR;
      s->items[static_cast<size_t>(i)].data = static_cast<ULONG_PTR>(lp);
      return TRUE;
    }
    case LB_GETITEMDATA: {
      int i = static_cast<int>(wp);
      if (i < 0 || i >= static_cast<int>(s->items.size())) return LB_ERR;
      return static_cast<LRESULT>(s->items[static_cast<size_t>(i)].data);
    }
    case LB_FINDSTRING: return Find(w, static_cast<int>(wp), reinterpret_cast<LPCWSTR>(lp), false);
    case LB_FINDSTRINGEXACT: return Find(w, static_cast<int>(wp), reinterpret_cast<LPCWSTR>(lp), true);
    // Selects the first item that starts with the text, searching after wParam. When none is found
    // the selection stays as it was.
    case LB_SELECTSTRING: {
      int i = Find(w, static_cast<int>(wp), reinterpret_cast<LPCWSTR>(lp), false);
      if (i >= 0) {
        Select(w, i);
        EnsureVisible(w, i);
      }
      return i;
    }
    case LB_GETSEL: {
      int i = static_cast<int>(wp);
      if (i < 0 || i >= static_cast<int>(s->items.size())) return LB_ERR;
      return Multi(w) ? s->items[static_cast<size_t>(i)].selected : s->cur == i;
    }
    case LB_SETSEL: {
      if (!Multi(w)) return LB_ERR;
      // Here lParam is the index and wParam the new state; a negative index sets all items. The
      // caret does not move.
      int i = static_cast<int>(lp);
      for (size_t k = 0; k < s->items.size(); ++k)
        if (i < 0 || static_cast<int>(k) == i) s->items[k].selected = wp != 0;
      Redraw(w);
      return 0;
    }
    case LB_GETSELCOUNT: {
      if (!Multi(w)) return LB_ERR;
      return std::count_if(s->items.begin(), s->items.end(), [](const Item& it) { return it.selected; });
    }
    case LB_GETSELITEMS: {
      if (!Multi(w) || !lp) return LB_ERR;
      auto* out = reinterpret_cast<int*>(lp);
      int n = 0;
      // Stops at the number of entries the caller's array holds, given in wParam, and returns how
      // many were written.
      for (size_t k = 0; k < s->items.size() && n < static_cast<int>(wp); ++k)
        if (s->items[k].selected) out[n++] = static_cast<int>(k);
      return n;
    }
    case LB_SETTOPINDEX: SetTop(w, static_cast<int>(wp)); return 0;
    case LB_GETTOPINDEX: return s->top;
    case LB_GETITEMRECT: {
      int i = static_cast<int>(wp);
      // Index 0 is allowed in an empty list and gives the place its first item would take.
      if (!lp || i < 0 || (i >= static_cast<int>(s->items.size()) && i != 0)) return LB_ERR;
      *reinterpret_cast<RECT*>(lp) = ItemRect(w, i);
      return 0;
    }
    case LB_SETITEMHEIGHT:
      // Accepts heights from 1 to 255; zero would make the row count divide by nothing.
      if (LOWORD(lp) == 0 || LOWORD(lp) > 255) return LB_ERR;
      s->itemHeight = LOWORD(lp);
      UpdateScroll(w);
      Redraw(w);
      return 0;
    case LB_GETITEMHEIGHT: return ItemHeight(w);
    case LB_SETHORIZONTALEXTENT:
      s->hExtent = static_cast<int>(wp);
      UpdateScroll(w);
      return 0;
    case LB_GETHORIZONTALEXTENT: return s->hExtent;
    case LB_SETTABSTOPS: {
      s->tabStops.clear();
      // Width used when no dialog is found above the list; otherwise the nearest dialog's base
      // width applies.
      int bx = 6;
      for (Window* p = w->parent; p && p != Desktop(); p = p->parent)
        if (p->dialog) {
          bx = p->dialog->baseX;
          break;
        }
      const int* stops = reinterpret_cast<const int*>(lp);
      // A single value is a spacing, repeated for 32 stops. Stops come in quarters of the base
      // width: 20 with a width of 6 gives 30, 60, 90 pixels and so on.
      if (wp == 1 && stops)
        for (int k = 1; k <= 32; ++k) s->tabStops.push_back(MulDiv(stops[0] * k, bx, 4));
      // Several values are taken one by one as positions. With a count of 0 the list stays empty
      // and drawing uses its default spacing.
      for (WPARAM k = 0; wp > 1 && stops && k < wp; ++k) s->tabStops.push_back(MulDiv(stops[k], bx, 4));
      Redraw(w);
      return TRUE;
    }
    case LB_ITEMFROMPOINT: {
      bool outside = false;
      int i = ItemAt(w, POINT{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)}, &outside);
      // Low word the nearest item, high word 1 when the point is outside the client area. An empty
      // list answers item 0.
      return MAKELONG(static_cast<WORD>(i < 0 ? 0 : i), outside ? 1 : 0);
    }
    case LB_SETCARETINDEX:
      if (static_cast<int>(wp) >= 0 && static_cast<int>(wp) < static_cast<int>(s->items.size())) {
        s->cur = static_cast<int>(wp);
        Redraw(w);
        return 0;
      }
      return LB_ERR;
    case LB_GETCARETINDEX: return s->cur;
    case LB_INITSTORAGE: return static_cast<LRESULT>(s->items.size() + wp);
    case LB_SETCOLUMNWIDTH: return 0;
    case LB_DIR:
    case LB_ADDFILE: return LB_ERR;
    default: return DefWindowProcW(hwnd, msg, wp, lp);
  }
}

// Behaves as a list box, except that a click must not activate the dropped list, or the window
// with the combo would lose its active state.
LRESULT CALLBACK ComboListProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_MOUSEACTIVATE) return MA_NOACTIVATE;
  return ListBoxProc(hwnd, msg, wp, lp);
}

}  // namespace qvuser
