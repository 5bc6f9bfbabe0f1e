// Menus: made in code or from MENU templates, and tracked as popups in a
// modal loop of their own (TPM_RETURNCMD gives the command, 0 when nothing is
// chosen).
#include <algorithm>
#include <set>

#include "readers.h"
#include "win32/modules.h"
#include "win32/strings.h"
#include "wm.h"

// Keeps menus as heap objects whose address is the handle, with a process-wide set of live handles
// that the exported calls check before touching a menu. Items sit in a vector, and an item's
// submenu belongs to the menu holding it, so destroying a menu destroys its submenus too. Tracking
// puts a Popup record on the stack, lists it in g_popups and runs a modal loop. Mouse messages
// reach the record through MenuPopupProc and keys through MenuKeys. Both end up in SetHot and
// Choose, which set the fields the loop and the final result are read from.
struct HMENU__ {
  struct Item {
    // Holds MF_POPUP as well when the item was inserted or built with a submenu. Locate relies on
    // that bit to keep such items out of command matches.
    UINT flags = 0;  // MF_ type and state bits
    UINT id = 0;
    // Owned by the containing menu: Destroy and DeleteMenu free it, while RemoveMenu only detaches
    // it.
    HMENU sub = nullptr;
    std::u16string text;
    ULONG_PTR data = 0;
  };
  std::vector<Item> items;
  bool popup = true;
  // A position in items, not a command id; -1 means no default.
  UINT defaultItem = static_cast<UINT>(-1);
};

namespace qvuser {
namespace {

constexpr int kItemHeight = 18, kSeparatorHeight = 8, kCheckWidth = 18, kTextRight = 18;

// Allocated once and never freed, so handles can still be checked while static objects are being
// torn down at exit.
std::set<HMENU>& Menus() {
  static auto* m = new std::set<HMENU>;
  return *m;
}

HMENU NewMenu(bool popup) {
  auto* m = new HMENU__;
  m->popup = popup;
  Menus().insert(m);
  return m;
}

// Looks the handle up by address without dereferencing it, so a stale or made-up handle fails
// cleanly with the last error set. Callers must run this before reading any field of the menu.
HMENU Valid(HMENU m) {
  if (m && Menus().count(m)) return m;
  SetLastError(ERROR_INVALID_MENU_HANDLE);
  return nullptr;
}

// The item a position or command names (commands searched in submenus too).
HMENU__::Item* Locate(HMENU m, UINT at, UINT flags, HMENU* owner = nullptr) {
  if (!Valid(m)) return nullptr;
  if (flags & MF_BYPOSITION) {
    if (at >= m->items.size()) return nullptr;
    if (owner) *owner = m;
    return &m->items[at];
  }
  for (auto& it : m->items) {
    // Items flagged as popups are skipped because their id is not a command: InsertMenuW leaves it
    // 0, which could otherwise match a search for command 0.
    if (!(it.flags & MF_POPUP) && it.id == at) {
      if (owner) *owner = m;
      return &it;
    }
    // Depth first: a submenu is searched completely before the next sibling, so with duplicate ids
    // the first one in that order wins.
    if (it.sub)
      if (HMENU__::Item* found = Locate(it.sub, at, flags, owner)) return found;
  }
  return nullptr;
}

// Children go first, while the item list is still there to walk. A submenu handle that is no
// longer registered is passed over, so one already destroyed separately is not freed twice.
void Destroy(HMENU m) {
  if (!Menus().count(m)) return;
  for (auto& it : m->items)
    if (it.sub) Destroy(it.sub);
  Menus().erase(m);
  delete m;
}

// Recurses for nested popups, so one call yields the whole tree, with each submenu owned by its
// parent's item.
HMENU Build(const std::vector<MenuTemplateItem>& items, bool popup) {
  HMENU m = NewMenu(popup);
  for (const MenuTemplateItem& t : items) {
    HMENU__::Item it;
    it.flags = t.flags;
    it.id = t.id;
    it.text = t.text;
    if (t.flags & MF_POPUP) it.sub = Build(t.popup, true);
    m->items.push_back(std::move(it));
  }
  return m;
}

// Creates each weight on first use and keeps it for the life of the process, so callers must not
// delete the returned font.
HFONT MenuFont(bool bold) {
  static HFONT fonts[2] = {nullptr, nullptr};
  if (!fonts[bold]) {
    LOGFONTW lf{};
    lf.lfHeight = -11;
    lf.lfWeight = bold ? FW_BOLD : FW_NORMAL;
    // Copies at most LF_FACESIZE - 1 characters; the terminator comes from lf having been zeroed.
    std::u16string(u"MS Shell Dlg").copy(lf.lfFaceName, LF_FACESIZE - 1);
    fonts[bold] = CreateFontIndirectW(&lf);
  }
  return fonts[bold];
}

// The popup being tracked.
struct Popup {
  // The fields below are shared by the window procedure, the key filter and the modal loop.
  // Setting done ends the loop, and chosen stays 0 unless Choose accepts an item.
  HMENU menu = nullptr;
  HWND window = nullptr;
  HWND owner = nullptr;
  int hot = -1;
  bool done = false;
  UINT chosen = 0;
  UINT flags = 0;
};
// Points at records on the stack of TrackPopupMenuEx, which must take its entry out before
// returning.
std::vector<Popup*> g_popups;

Popup* PopupOf(HWND h) {
  for (Popup* p : g_popups)
    if (p->window == h) return p;
  return nullptr;
}

bool Selectable(const HMENU__::Item& it) { return !(it.flags & (MF_SEPARATOR | MF_GRAYED | MF_DISABLED)); }

int ItemHeight(const HMENU__::Item& it) { return (it.flags & MF_SEPARATOR) ? kSeparatorHeight : kItemHeight; }

// Measures with the same row heights and margins that ItemRect and Paint use, so the three must
// change together. A 50 pixel label without accelerator needs 50 + 18 + 18 = 86, and the border
// makes the window 92 wide. One text row and one separator give 18 + 8 + 6 = 32 high.
SIZE MenuSize(HMENU m) {
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(dc, MenuFont(false));
  int w = 40, h = 0;
  for (const auto& it : m->items) {
    h += ItemHeight(it);
    if (it.flags & MF_SEPARATOR) continue;
    RECT r{0, 0, 0, 0};
    std::u16string text = it.text;
    size_t tab = text.find(u'\t');
    // Text after a tab is the accelerator, measured apart from the label because Paint draws it
    // right-aligned in the same row.
    std::u16string accel = tab == std::u16string::npos ? u"" : text.substr(tab + 1);
    if (tab != std::u16string::npos) text.resize(tab);
    DrawTextW(dc, text.c_str(), -1, &r, DT_SINGLELINE | DT_CALCRECT);
    int width = r.right + kCheckWidth + kTextRight;
    if (!accel.empty()) {
      RECT a{0, 0, 0, 0};
      DrawTextW(dc, accel.c_str(), -1, &a, DT_SINGLELINE | DT_CALCRECT);
      width += a.right + 12;
    }
    w = std::max(w, width);
  }
  // The cached font has to be deselected before the DC goes away.
  SelectObject(dc, old);
  DeleteDC(dc);
  // The extra 6 is the 3 pixel border on both sides that ItemRect leaves.
  return SIZE{w + 6, h + 6};
}

// Adds up the heights of the rows above, in client coordinates; index must be valid. With a text
// row, a separator and another text row, index 2 starts at 3 + 18 + 8 = 29 and ends at 47.
RECT ItemRect(Popup* p, int index) {
  int y = 3;
  for (int i = 0; i < index; ++i) y += ItemHeight(p->menu->items[static_cast<size_t>(i)]);
  RECT c;
  GetClientRect(p->window, &c);
  return RECT{3, y, c.right - 3, y + ItemHeight(p->menu->items[static_cast<size_t>(index)])};
}

// May return a separator, so callers check for that themselves; -1 means the border or a point
// outside the window.
int ItemAt(Popup* p, POINT pt) {
  for (size_t i = 0; i < p->menu->items.size(); ++i) {
    RECT r = ItemRect(p, static_cast<int>(i));
    if (PtInRect(&r, pt)) return static_cast<int>(i);
  }
  return -1;
}

void Paint(Popup* p, HDC dc) {
  RECT c;
  GetClientRect(p->window, &c);
  // Fills the whole client area, which is why the window procedure can answer WM_ERASEBKGND
  // without erasing.
  FillRect(dc, &c, GetSysColorBrush(COLOR_MENU));
  RECT e = c;
  DrawEdge(dc, &e, EDGE_RAISED, BF_RECT);
  SetBkMode(dc, TRANSPARENT);
  for (size_t i = 0; i < p->menu->items.size(); ++i) {
    const auto& it = p->menu->items[i];
    RECT r = ItemRect(p, static_cast<int>(i));
    if (it.flags & MF_SEPARATOR) {
      RECT line{r.left + 1, r.top + 3, r.right - 1, r.top + 5};
      DrawEdge(dc, &line, EDGE_ETCHED, BF_TOP);
      continue;
    }
    const bool hot = static_cast<int>(i) == p->hot;
    const bool grey = (it.flags & (MF_GRAYED | MF_DISABLED)) != 0;
    if (hot) FillRect(dc, &r, GetSysColorBrush(COLOR_HIGHLIGHT));
    // An unset default of -1 becomes the largest UINT, which no real position reaches, so no row
    // turns bold.
    HGDIOBJ old = SelectObject(dc, MenuFont(p->menu->defaultItem == i));
    COLORREF text = hot ? GetSysColor(grey ? COLOR_GRAYTEXT : COLOR_HIGHLIGHTTEXT) : GetSysColor(COLOR_MENUTEXT);
    SetTextColor(dc, text);
    if (it.flags & MF_CHECKED) {
      RECT check{r.left, r.top, r.left + kCheckWidth, r.bottom};
      DrawFrameControl(dc, &check, DFC_MENU, DFCS_MENUCHECK);
    }
    std::u16string label = it.text;
    size_t tab = label.find(u'\t');
    std::u16string accel = tab == std::u16string::npos ? u"" : label.substr(tab + 1);
    if (tab != std::u16string::npos) label.resize(tab);
    RECT t{r.left + kCheckWidth, r.top, r.right - kTextRight, r.bottom};
    if (grey && !hot) {
      DrawDisabledText(dc, label, t, DT_SINGLELINE | DT_VCENTER);
      if (!accel.empty()) DrawDisabledText(dc, accel, t, DT_SINGLELINE | DT_VCENTER | DT_RIGHT);
    } else {
      DrawTextW(dc, label.c_str(), -1, &t, DT_SINGLELINE | DT_VCENTER);
      if (!accel.empty()) DrawTextW(dc, accel.c_str(), -1, &t, DT_SINGLELINE | DT_VCENTER | DT_RIGHT);
    }
    if (it.sub) {
      RECT arrow{r.right - kTextRight, r.top, r.right, r.bottom};
      DrawFrameControl(dc, &arrow, DFC_MENU, DFCS_MENUARROW);
    }
    SelectObject(dc, old);
  }
}

// Returning early when nothing changes keeps mouse moves within one row from repainting and from
// notifying the owner again. Passing -1 clears the highlight without a notification.
void SetHot(Popup* p, int i) {
  if (p->hot == i) return;
  p->hot = i;
  if (i >= 0 && !(p->flags & TPM_NONOTIFY) && p->owner) {
    const auto& it = p->menu->items[static_cast<size_t>(i)];
    // For a submenu item the low word carries its position, for a command its id, as WM_MENUSELECT
    // defines.
    SendMessageW(p->owner, WM_MENUSELECT, MAKEWPARAM(it.sub ? i : it.id, it.flags | (it.sub ? MF_POPUP : 0) | MF_HILITE),
                 reinterpret_cast<LPARAM>(p->menu));
  }
  InvalidateRect(p->window, nullptr, FALSE);
  UpdateWindow(p->window);
}

// Takes any index, including the -1 from ItemAt or an unset hot. Separators, greyed items and
// items with a submenu are ignored and the menu stays open.
void Choose(Popup* p, int i) {
  if (i < 0 || i >= static_cast<int>(p->menu->items.size())) return;
  const auto& it = p->menu->items[static_cast<size_t>(i)];
  if (!Selectable(it) || it.sub) return;
  p->chosen = it.id;
  p->done = true;
}

char16_t Mnemonic(const std::u16string& t) {
  // Stopping one short of the end means a lone trailing "&" gives no mnemonic. "Sa&ve" gives "v",
  // and in "A && &B" the doubled pair is skipped so the result is "B".
  for (size_t i = 0; i + 1 < t.size(); ++i)
    if (t[i] == u'&') {
      if (t[i + 1] == u'&') {
        ++i;
        continue;
      }
      return t[i + 1];
    }
  return 0;
}

// The menu's keys, before anything else sees them.
bool MenuKeys(Popup* p, const MSG& msg) {
  if (msg.message == WM_KEYDOWN || msg.message == WM_SYSKEYDOWN) {
    const int n = static_cast<int>(p->menu->items.size());
    auto step = [&](int dir) {
      int i = p->hot;
      for (int k = 0; k < n; ++k) {
        // Adding n keeps the remainder non-negative. With five items and nothing hot, down gives
        // (-1 + 1 + 5) % 5 = 0, the first. The loop bound ends the search when all items are
        // separators, and an empty menu never gets to the division.
        i = (i + dir + n) % n;
        // Greyed items can be highlighted; Choose is what refuses them.
        if (!(p->menu->items[static_cast<size_t>(i)].flags & MF_SEPARATOR)) {
          SetHot(p, i);
          return;
        }
      }
    };
    switch (msg.wParam) {
      case VK_DOWN: step(1); return true;
      // With nothing hot a step of 0 already lands on the last item: (-1 + 0 + 5) % 5 = 4.
      case VK_UP: step(p->hot < 0 ? 0 : -1); return true;
      // Enter with nothing highlighted closes the menu with no command.
      case VK_RETURN: Choose(p, p->hot); if (p->hot < 0) p->done = true; return true;
      case VK_ESCAPE:
      case VK_MENU:
      case VK_F10: p->done = true; return true;
      default: return true;
    }
  }
  if (msg.message == WM_CHAR || msg.message == WM_SYSCHAR) {
    for (size_t i = 0; i < p->menu->items.size(); ++i) {
      char16_t m = Mnemonic(p->menu->items[i].text);
      auto up = [](char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c; };
      // Only a to z are folded to upper case; other characters must match exactly. The first
      // matching item wins, and if it is greyed it is highlighted but the menu stays open.
      if (m && up(m) == up(static_cast<char16_t>(msg.wParam))) {
        SetHot(p, static_cast<int>(i));
        Choose(p, static_cast<int>(i));
        return true;
      }
    }
    return true;
  }
  return msg.message == WM_KEYUP || msg.message == WM_SYSKEYUP;
}

}  // namespace

LRESULT CALLBACK MenuPopupProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  // Null while the window is being created, since its handle is not yet in the record, and again
  // during teardown, so each use below tests p.
  Popup* p = PopupOf(hwnd);
  switch (msg) {
    // Keeps a click from activating the popup and taking activation from the owner.
    case WM_MOUSEACTIVATE: return MA_NOACTIVATE;
    case WM_ERASEBKGND: return 1;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      // BeginPaint and EndPaint run even without a record, because otherwise the update region
      // stays invalid and WM_PAINT keeps coming.
      HDC dc = BeginPaint(hwnd, &ps);
      if (dc && p) Paint(p, dc);
      EndPaint(hwnd, &ps);
      return 0;
    }
    case WM_MOUSEMOVE:
      if (p) {
        // With the mouse captured, coordinates can lie outside the window and be negative, so the
        // signed macros are needed.
        int i = ItemAt(p, POINT{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)});
        if (i >= 0 || p->hot >= 0) SetHot(p, i >= 0 && !(p->menu->items[static_cast<size_t>(i)].flags & MF_SEPARATOR) ? i : -1);
      }
      return 0;
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
      if (p) {
        RECT c;
        GetClientRect(hwnd, &c);
        POINT pt{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)};
        if (!PtInRect(&c, pt)) p->done = true;  // a press elsewhere ends the menu
      }
      return 0;
    case WM_LBUTTONUP:
    case WM_RBUTTONUP:
      if (p) {
        POINT pt{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)};
        RECT c;
        GetClientRect(hwnd, &c);
        // Choosing happens on release, so the press that opened the menu can be dragged onto an
        // item and let go there.
        if (PtInRect(&c, pt)) Choose(p, ItemAt(p, pt));
      }
      return 0;
    case WM_CANCELMODE:
    case WM_CAPTURECHANGED:
      // Losing capture alone does not close the menu; only WM_CANCELMODE does.
      if (p && msg == WM_CANCELMODE) p->done = true;
      return 0;
    default: return DefWindowProcW(hwnd, msg, wp, lp);
  }
}

// The rectangle of a tracked popup's item with the text (without "&",
// case-insensitive) or at the position, in the popup's client coordinates.
bool MenuPopupItem(HWND popup, const std::u16string* text, int index, RECT* rect) {
  Popup* p = PopupOf(popup);
  if (!p) return false;
  if (text) {
    // A given text overrides the index passed in. The scan does not stop at a match, so the last
    // of several equal labels is the one returned.
    index = -1;
    for (size_t i = 0; i < p->menu->items.size(); ++i) {
      std::u16string plain;
      for (char16_t c : p->menu->items[i].text)
        if (c != u'&') plain.push_back(c);
      size_t tab = plain.find(u'\t');
      if (tab != std::u16string::npos) plain.resize(tab);
      if (lstrcmpiW(plain.c_str(), text->c_str()) == 0) index = static_cast<int>(i);
    }
  }
  if (index < 0 || index >= static_cast<int>(p->menu->items.size())) return false;
  *rect = ItemRect(p, index);
  return true;
}

}  // namespace qvuser

using namespace qvuser;

extern "C" {

HMENU WINAPI CreateMenu() { return NewMenu(false); }
HMENU WINAPI CreatePopupMenu() { return NewMenu(true); }

BOOL WINAPI DestroyMenu(HMENU hMenu) {
  if (!Valid(hMenu)) return FALSE;
  Destroy(hMenu);
  return TRUE;
}

// Unlike Valid, leaves the last error alone.
BOOL WINAPI IsMenu(HMENU hMenu) { return hMenu && Menus().count(hMenu) != 0; }

HMENU WINAPI LoadMenuIndirectW(const void* lpMenuTemplate) {
  std::vector<MenuTemplateItem> items;
  if (!ReadMenuTemplate(lpMenuTemplate, kUnknownSize, &items)) {
    SetLastError(ERROR_INVALID_DATA);
    return nullptr;
  }
  return Build(items, false);
}

HMENU WINAPI LoadMenuW(HINSTANCE hInstance, LPCWSTR lpMenuName) {
  HRSRC r = FindResourceW(hInstance, lpMenuName, RT_MENU);
  if (!r) return nullptr;
  std::vector<MenuTemplateItem> items;
  if (!ReadMenuTemplate(LockResource(LoadResource(hInstance, r)), SizeofResource(hInstance, r), &items)) {
    SetLastError(ERROR_INVALID_DATA);
    return nullptr;
  }
  return Build(items, false);
}

BOOL WINAPI InsertMenuW(HMENU hMenu, UINT uPosition, UINT uFlags, UINT_PTR uIDNewItem, LPCWSTR lpNewItem) {
  if (!Valid(hMenu)) return FALSE;
  HMENU__::Item it;
  // These bits only say how the call is to work, so they are not stored with the item.
  it.flags = uFlags & ~(MF_BYPOSITION | MF_APPEND | MF_CHANGE | MF_DELETE | MF_REMOVE);
  if (uFlags & MF_POPUP) {
    // For a popup the id argument carries the submenu handle, which must be live; from here on
    // this menu owns it.
    it.sub = Valid(reinterpret_cast<HMENU>(uIDNewItem));
    if (!it.sub) return FALSE;
  } else {
    it.id = static_cast<UINT>(uIDNewItem);
  }
  if (!(uFlags & (MF_SEPARATOR | MF_BITMAP | MF_OWNERDRAW)) && lpNewItem) it.text = lpNewItem;
  if (uFlags & MF_OWNERDRAW) it.data = reinterpret_cast<ULONG_PTR>(lpNewItem);
  auto& items = hMenu->items;
  size_t at = items.size();
  // -1 appends whatever the flags say, and a position past the end is clamped to the end. By
  // command only direct items are searched, and with no match the item is appended.
  if (uPosition != static_cast<UINT>(-1)) {
    if (uFlags & MF_BYPOSITION) {
      at = std::min<size_t>(uPosition, items.size());
    } else {
      for (size_t i = 0; i < items.size(); ++i)
        if (items[i].id == uPosition && !items[i].sub) at = i;
    }
  }
  items.insert(items.begin() + static_cast<long>(at), std::move(it));
  return TRUE;
}

BOOL WINAPI AppendMenuW(HMENU hMenu, UINT uFlags, UINT_PTR uIDNewItem, LPCWSTR lpNewItem) {
  return InsertMenuW(hMenu, static_cast<UINT>(-1), uFlags | MF_BYPOSITION, uIDNewItem, lpNewItem);
}

BOOL WINAPI ModifyMenuW(HMENU hMnu, UINT uPosition, UINT uFlags, UINT_PTR uIDNewItem, LPCWSTR lpNewItem) {
  HMENU__::Item* it = Locate(hMnu, uPosition, uFlags);
  if (!it) return FALSE;
  // Replaces the state as well as the type, so a checked item loses its check unless uFlags
  // carries MF_CHECKED again.
  it->flags = uFlags & ~(MF_BYPOSITION | MF_CHANGE);
  if (uFlags & MF_POPUP)
    it->sub = reinterpret_cast<HMENU>(uIDNewItem);
  else
    it->id = static_cast<UINT>(uIDNewItem);
  it->text = (!(uFlags & (MF_SEPARATOR | MF_BITMAP | MF_OWNERDRAW)) && lpNewItem) ? lpNewItem : u"";
  return TRUE;
}

BOOL WINAPI RemoveMenu(HMENU hMenu, UINT uPosition, UINT uFlags) {
  HMENU owner = nullptr;
  HMENU__::Item* it = Locate(hMenu, uPosition, uFlags, &owner);
  if (!it) return FALSE;
  // The item may sit in a nested submenu, so it is erased from owner rather than hMenu.
  // Subtracting data() turns the pointer into an index.
  owner->items.erase(owner->items.begin() + (it - owner->items.data()));
  return TRUE;
}

BOOL WINAPI DeleteMenu(HMENU hMenu, UINT uPosition, UINT uFlags) {
  HMENU owner = nullptr;
  HMENU__::Item* it = Locate(hMenu, uPosition, uFlags, &owner);
  if (!it) return FALSE;
  // Must come before the erase, which drops the only handle to the submenu kept here.
  if (it->sub) Destroy(it->sub);
  owner->items.erase(owner->items.begin() + (it - owner->items.data()));
  return TRUE;
}

BOOL WINAPI SetMenuItemInfoW(HMENU hmenu, UINT item, BOOL fByPosition, LPCMENUITEMINFOW mi) {
  if (!mi) return FALSE;
  HMENU__::Item* it = Locate(hmenu, item, fByPosition ? MF_BYPOSITION : MF_BYCOMMAND);
  if (!it) return FALSE;
  // The type is applied first because the text step below tests the updated separator bit.
  if (mi->fMask & (MIIM_TYPE | MIIM_FTYPE)) it->flags = (it->flags & ~(MF_SEPARATOR | MF_BITMAP | MF_OWNERDRAW)) | (mi->fType & (MF_SEPARATOR | MF_BITMAP | MF_OWNERDRAW));
  if (mi->fMask & MIIM_STATE) it->flags = (it->flags & ~(MF_GRAYED | MF_DISABLED | MF_CHECKED)) | (mi->fState & (MF_GRAYED | MF_DISABLED | MF_CHECKED));
  if (mi->fMask & MIIM_ID) it->id = mi->wID;
  if (mi->fMask & MIIM_SUBMENU) it->sub = mi->hSubMenu;
  if (mi->fMask & MIIM_DATA) it->data = mi->dwItemData;
  if ((mi->fMask & (MIIM_STRING | MIIM_TYPE)) && mi->dwTypeData && !(it->flags & MF_SEPARATOR)) it->text = mi->dwTypeData;
  return TRUE;
}

BOOL WINAPI InsertMenuItemW(HMENU hmenu, UINT item, BOOL fByPosition, LPCMENUITEMINFOW mi) {
  if (!mi || !Valid(hmenu)) return FALSE;
  UINT flags = (fByPosition ? MF_BYPOSITION : MF_BYCOMMAND) | ((mi->fMask & MIIM_SUBMENU) && mi->hSubMenu ? MF_POPUP : 0) |
               ((mi->fMask & (MIIM_TYPE | MIIM_FTYPE)) ? (mi->fType & MF_SEPARATOR) : 0);
  UINT_PTR id = (mi->fMask & MIIM_SUBMENU) && mi->hSubMenu ? reinterpret_cast<UINT_PTR>(mi->hSubMenu) : mi->wID;
  if (!InsertMenuW(hmenu, item, flags, id, (mi->fMask & (MIIM_STRING | MIIM_TYPE)) ? mi->dwTypeData : nullptr)) return FALSE;
  return TRUE;
}

BOOL WINAPI GetMenuItemInfoW(HMENU hmenu, UINT item, BOOL fByPosition, LPMENUITEMINFOW mi) {
  if (!mi) return FALSE;
  HMENU__::Item* it = Locate(hmenu, item, fByPosition ? MF_BYPOSITION : MF_BYCOMMAND);
  if (!it) return FALSE;
  if (mi->fMask & (MIIM_TYPE | MIIM_FTYPE)) mi->fType = it->flags & (MF_SEPARATOR | MF_BITMAP | MF_OWNERDRAW);
  if (mi->fMask & MIIM_STATE) mi->fState = it->flags & (MF_GRAYED | MF_DISABLED | MF_CHECKED);
  if (mi->fMask & MIIM_ID) mi->wID = it->id;
  if (mi->fMask & MIIM_SUBMENU) mi->hSubMenu = it->sub;
  if (mi->fMask & MIIM_DATA) mi->dwItemData = it->data;
  if (mi->fMask & (MIIM_STRING | MIIM_TYPE)) {
    // cch goes in as the buffer size with terminator and comes out as the full text length without
    // it. "Options" with cch 5 copies "Opti" and sets cch to 7; a null buffer just asks for the
    // length.
    if (mi->dwTypeData && mi->cch > 0) {
      size_t n = std::min<size_t>(it->text.size(), mi->cch - 1);
      it->text.copy(mi->dwTypeData, n);
      mi->dwTypeData[n] = 0;
    }
    mi->cch = static_cast<UINT>(it->text.size());
  }
  return TRUE;
}

HMENU WINAPI GetSubMenu(HMENU hMenu, int nPos) {
  if (!Valid(hMenu) || nPos < 0 || static_cast<size_t>(nPos) >= hMenu->items.size()) return nullptr;
  return hMenu->items[static_cast<size_t>(nPos)].sub;
}

int WINAPI GetMenuItemCount(HMENU hMenu) { return Valid(hMenu) ? static_cast<int>(hMenu->items.size()) : -1; }

UINT WINAPI GetMenuItemID(HMENU hMenu, int nPos) {
  if (!Valid(hMenu) || nPos < 0 || static_cast<size_t>(nPos) >= hMenu->items.size()) return static_cast<UINT>(-1);
  const auto& it = hMenu->items[static_cast<size_t>(nPos)];
  return it.sub ? static_cast<UINT>(-1) : it.id;
}

// Returns the characters copied without the terminator, or the full length when there is no buffer
// to fill.
int WINAPI GetMenuStringW(HMENU hMenu, UINT uIDItem, LPWSTR lpString, int cchMax, UINT flags) {
  HMENU__::Item* it = Locate(hMenu, uIDItem, flags);
  if (!it) return 0;
  if (!lpString || cchMax <= 0) return static_cast<int>(it->text.size());
  size_t n = std::min<size_t>(it->text.size(), static_cast<size_t>(cchMax - 1));
  it->text.copy(lpString, n);
  lpString[n] = 0;
  return static_cast<int>(n);
}

UINT WINAPI GetMenuState(HMENU hMenu, UINT uId, UINT uFlags) {
  HMENU__::Item* it = Locate(hMenu, uId, uFlags);
  if (!it) return static_cast<UINT>(-1);
  UINT state = it->flags & (MF_GRAYED | MF_DISABLED | MF_CHECKED | MF_SEPARATOR);
  // A submenu's item count goes in the high byte: three items give 0x300, or 0x310 with MF_POPUP.
  if (it->sub) state |= MF_POPUP | (static_cast<UINT>(it->sub->items.size()) << 8);
  return state;
}

DWORD WINAPI CheckMenuItem(HMENU hMenu, UINT uIDCheckItem, UINT uCheck) {
  // uCheck says both how to find the item and what state to set. The result is the previous state,
  // so 0 means it was unchecked and -1 that it was not found.
  HMENU__::Item* it = Locate(hMenu, uIDCheckItem, uCheck);
  if (!it) return static_cast<DWORD>(-1);
  DWORD old = it->flags & MF_CHECKED;
  it->flags = (uCheck & MF_CHECKED) ? (it->flags | MF_CHECKED) : (it->flags & ~MF_CHECKED);
  return old;
}

BOOL WINAPI EnableMenuItem(HMENU hMenu, UINT uIDEnableItem, UINT uEnable) {
  HMENU__::Item* it = Locate(hMenu, uIDEnableItem, uEnable);
  if (!it) return -1;
  BOOL old = static_cast<BOOL>(it->flags & (MF_GRAYED | MF_DISABLED));
  it->flags = (it->flags & ~(MF_GRAYED | MF_DISABLED)) | (uEnable & (MF_GRAYED | MF_DISABLED));
  return old;
}

BOOL WINAPI SetMenuDefaultItem(HMENU hMenu, UINT uItem, UINT fByPos) {
  if (!Valid(hMenu)) return FALSE;
  if (uItem == static_cast<UINT>(-1)) {
    hMenu->defaultItem = uItem;
    return TRUE;
  }
  // Ids are turned into positions here, since Paint compares positions: an id found at index 2 is
  // stored as 2. Submenus are not searched.
  for (size_t i = 0; i < hMenu->items.size(); ++i)
    if (fByPos ? i == uItem : hMenu->items[i].id == uItem) {
      hMenu->defaultItem = static_cast<UINT>(i);
      return TRUE;
    }
  return FALSE;
}

BOOL WINAPI TrackPopupMenuEx(HMENU hMenu, UINT uFlags, int x, int y, HWND hwnd, TPMPARAMS*) {
  if (!Valid(hMenu) || !IsWindow(hwnd)) return FALSE;
  if (!(uFlags & TPM_NONOTIFY)) {
    SendMessageW(hwnd, WM_ENTERMENULOOP, TRUE, 0);
    SendMessageW(hwnd, WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(hMenu), 0);
  }
  // The owner may have destroyed the menu while handling the messages above, so the handle is
  // checked again.
  if (!Valid(hMenu)) return FALSE;
  CancelCapture();
  SIZE size = MenuSize(hMenu);
  if (uFlags & TPM_RIGHTALIGN) x -= size.cx;
  else if (uFlags & TPM_CENTERALIGN) x -= size.cx / 2;
  if (uFlags & TPM_BOTTOMALIGN) y -= size.cy;
  else if (uFlags & TPM_VCENTERALIGN) y -= size.cy / 2;
  SIZE screen = QvScreenSize();
  // The inner max keeps the upper bound from falling below 0, which std::clamp does not allow. A
  // menu 900 wide on an 800 wide screen gets the bound 0 and starts at the left edge.
  x = std::clamp(x, 0, std::max(0, static_cast<int>(screen.cx - size.cx)));
  y = std::clamp(y, 0, std::max(0, static_cast<int>(screen.cy - size.cy)));
  Popup popup;
  popup.menu = hMenu;
  popup.owner = hwnd;
  popup.flags = uFlags;
  g_popups.push_back(&popup);
  popup.window = CreateWindowExW(WS_EX_TOOLWINDOW | WS_EX_TOPMOST | WS_EX_NOACTIVATE, u"#32768", nullptr, WS_POPUP, x, y,
                                 size.cx, size.cy, hwnd, nullptr, nullptr, nullptr);
  if (Window* pw = Get(popup.window)) pw->role = "menu";
  ShowWindow(popup.window, SW_SHOWNA);
  SetCapture(popup.window);
  Modal m;
  m.kind = QvModalKind::kMenu;
  m.window = popup.window;
  for (const auto& it : hMenu->items)
    if (!(it.flags & MF_SEPARATOR)) {
      for (char16_t c : it.text)
        if (c != u'&') m.title.push_back(c);
      break;
    }
  // Also ends when the window is destroyed from outside, since nothing could then set done through
  // it.
  m.ended = [&popup] { return popup.done || !IsWindow(popup.window); };
  m.cancel = [&popup] { popup.done = true; };
  m.filter = [&popup](const MSG& msg) {
    if ((msg.message >= WM_KEYFIRST && msg.message <= WM_KEYLAST)) return MenuKeys(&popup, msg);
    return false;
  };
  RunModal(m);
  // Delisted before capture is released and the window destroyed, so messages sent by those steps
  // find no record.
  g_popups.erase(std::remove(g_popups.begin(), g_popups.end(), &popup), g_popups.end());
  if (GetCapture() == popup.window) ReleaseCapture();
  if (IsWindow(popup.window)) DestroyWindow(popup.window);
  if (!(uFlags & TPM_NONOTIFY) && IsWindow(hwnd)) SendMessageW(hwnd, WM_EXITMENULOOP, TRUE, 0);
  // The command travels in the BOOL result, so callers using this flag must not read it as plain
  // success or failure.
  if (uFlags & TPM_RETURNCMD) return static_cast<BOOL>(popup.chosen);
  // Posted rather than sent, so the owner handles the command after this call has finished its
  // cleanup.
  if (popup.chosen && IsWindow(hwnd)) PostMessageW(hwnd, WM_COMMAND, MAKEWPARAM(popup.chosen, 0), 0);
  return TRUE;
}

BOOL WINAPI TrackPopupMenu(HMENU hMenu, UINT uFlags, int x, int y, int, HWND hWnd, const RECT*) {
  return TrackPopupMenuEx(hMenu, uFlags, x, y, hWnd, nullptr);
}

BOOL WINAPI EndMenu() {
  // Only marks the popups; each tracking call does its own cleanup once its loop sees the flag.
  for (Popup* p : g_popups) p->done = true;
  return TRUE;
}

}  // extern "C"
