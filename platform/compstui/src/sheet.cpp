// The built-in "compstui.dll": CommonPropertySheetUIW and the sheet it runs,
// a modal dialog of ours with a row of tabs, the pages as child dialogs
// (each made when it is first shown) and the OK, Cancel, Apply and Help
// buttons. The rules are in platform/compstui/README.md.
#include "compstui/compstui.h"

#include <algorithm>
#include <map>
#include <memory>

#include "dialogs.h"
#include "user/testing.h"
#include "win32/modules.h"
#include "win32/strings.h"

namespace qvcpsui {
namespace {

using qvuser::DialogItem;
using qvuser::DialogTemplate;

// Layout in pixels.
constexpr int kMargin = 7;      // around the panel and the buttons
constexpr int kTabHeight = 21;  // the row of tabs
constexpr int kTabPad = 6;      // left and right of a tab's title
constexpr int kPagePad = 4;     // between the panel's frame and the page
constexpr int kButtonWidth = 75, kButtonHeight = 23, kButtonGap = 6;

constexpr UINT kSelectTab = WM_APP + 1;  // to the sheet from its tabs: wParam the index
constexpr UINT kFocusPage = WM_APP + 2;  // posted at the start: the page's first control takes the focus
constexpr int kTabsId = 0x3020;
constexpr const char16_t* kTabsClass = u"QvSheetTabs";

struct Sheet;

// One page of a sheet. The sheet holds pages by pointer, so inserting another page does not move
// record, whose address is handed to the page's dialog and must stay valid while its window lives.
struct Page {
  HANDLE handle = nullptr;
  PROPSHEETPAGEW record{};  // the sheet's copy: WM_INITDIALOG's lParam
  DialogTemplate dialog;
  std::u16string key;  // "#101" or the template's name
  std::u16string title;
  HWND window = nullptr;
  bool changed = false;
};

// State of one CommonPropertySheetUIW call. It is reached by handle through the registry and by
// window through DWLP_USER; window and tabs are set only while the dialog runs.
struct Sheet {
  HANDLE handle = nullptr;
  PFNPROPSHEETUI caller = nullptr;
  // The same record goes to the caller for each reason, so UserData stored during INIT is still
  // there at DESTROY.
  PROPSHEETUI_INFO info{};
  std::vector<std::unique_ptr<Page>> pages;
  bool open = true;  // pages may still be added
  bool showApply = true;
  std::u16string title;
  HWND window = nullptr, tabs = nullptr;
  int active = -1;
  SIZE page{};  // the largest page
};

// Maps a sheet's handle and the handles of its pages to the sheet. The pointers do not own, so
// Forget must run before a Sheet is destroyed.
struct Registry {
  ULONG_PTR next = 0x5C00;
  std::map<HANDLE, Sheet*> sheets;  // sheet and page handles
};
// Made on first use and not deleted, so it does not depend on the order of static construction or
// destruction.
Registry& R() {
  static Registry* r = new Registry;
  return *r;
}

HANDLE NewHandle(Sheet* s) {
  HANDLE h = reinterpret_cast<HANDLE>(R().next++);
  R().sheets[h] = s;
  return h;
}

// A page handle also leads to its sheet, which lets ComPropSheet accept either kind as its first
// argument.
Sheet* SheetOf(HANDLE h) {
  auto it = R().sheets.find(h);
  return it == R().sheets.end() ? nullptr : it->second;
}

Page* PageOf(Sheet* s, HANDLE h) {
  for (auto& p : s->pages)
    if (p->handle == h) return p.get();
  return nullptr;
}

// Removes the sheet's own handle and those of its pages in one pass; erase supplies the next
// iterator, as the erased one is invalid.
void Forget(Sheet* s) {
  for (auto it = R().sheets.begin(); it != R().sheets.end();)
    it = it->second == s ? R().sheets.erase(it) : std::next(it);
}

// Null until SheetProc has stored the pointer at WM_INITDIALOG, so callers test the result.
Sheet* SheetOfWindow(HWND h) { return reinterpret_cast<Sheet*>(GetWindowLongPtrW(h, DWLP_USER)); }

bool KnownPageSize(DWORD size) {
  return size == PROPSHEETPAGEW_V1_SIZE || size == PROPSHEETPAGEW_V2_SIZE || size == PROPSHEETPAGEW_V3_SIZE ||
         size == PROPSHEETPAGEW_SIZE;
}

// ---- adding pages ----------------------------------------------------------------------------------

HANDLE AddPage(Sheet* s, const PROPSHEETPAGEW* psp, size_t index) {
  // Pages are refused once INIT has returned, because RunSheet measures them once to size the
  // panel.
  if (!s->open || !psp || !KnownPageSize(psp->dwSize)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto page = std::make_unique<Page>();
  // A shorter version's record has none of the later fields.
  page->record = *psp;
  // The tests add up: a size of 40 clears the header titles, hActCtx and hbmHeader, while 52
  // clears hbmHeader alone.
  if (psp->dwSize < PROPSHEETPAGEW_V2_SIZE) page->record.pszHeaderTitle = page->record.pszHeaderSubTitle = nullptr;
  if (psp->dwSize < PROPSHEETPAGEW_V3_SIZE) page->record.hActCtx = nullptr;
  if (psp->dwSize < PROPSHEETPAGEW_SIZE) page->record.hbmHeader = nullptr;
  // The template is read now, so a bad one makes the add fail instead of the first show.
  if (psp->dwFlags & PSP_DLGINDIRECT) {
    if (!psp->pResource || !qvuser::ReadDialogTemplate(psp->pResource, qvuser::kUnknownSize, &page->dialog)) {
      SetLastError(ERROR_INVALID_DATA);
      return nullptr;
    }
  } else if (!psp->pszTemplate ||
             !qvuser::LoadDialogTemplate(psp->hInstance, psp->pszTemplate, &page->dialog, &page->key)) {
    // An error already set by the lookup is kept; this one only fills in when there is none.
    if (GetLastError() == ERROR_SUCCESS) SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return nullptr;
  }
  if (!(psp->dwFlags & PSP_USETITLE) || !psp->pszTitle) {
    page->title = page->dialog.title;
  } else if (IS_INTRESOURCE(psp->pszTitle)) {
    // If the string is missing the zeroed buffer gives an empty title; text beyond 255 characters
    // is cut.
    WCHAR text[256] = {};
    LoadStringW(psp->hInstance, static_cast<UINT>(reinterpret_cast<ULONG_PTR>(psp->pszTitle)), text, 256);
    page->title = text;
  } else {
    page->title = psp->pszTitle;
  }
  // The handle is registered after the last check, so a refused page leaves no entry behind.
  page->handle = NewHandle(s);
  HANDLE h = page->handle;
  // An index past the end is clamped: with two pages, index 9 inserts at 2, which appends.
  s->pages.insert(s->pages.begin() + static_cast<std::ptrdiff_t>(std::min(index, s->pages.size())),
                  std::move(page));
  return h;
}

// The function the caller receives in pfnComPropSheet. It returns a page handle or 1 on success,
// and 0 with the last error set on failure.
LONG_PTR CALLBACK ComPropSheet(HANDLE hComPropSheet, UINT function, LPARAM lParam1, LPARAM lParam2) {
  Sheet* s = SheetOf(hComPropSheet);
  if (!s) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  switch (function) {
    case CPSFUNC_ADD_PROPSHEETPAGEW:
      return reinterpret_cast<LONG_PTR>(AddPage(s, reinterpret_cast<const PROPSHEETPAGEW*>(lParam1), s->pages.size()));
    case CPSFUNC_INSERT_PSUIPAGEW: {
      auto* insert = reinterpret_cast<const INSERTPSUIPAGE_INFO*>(lParam2);
      // A negative index is refused before the cast to size_t, which would make it huge and
      // silently append the page.
      if (!insert || insert->cbSize != INSERTPSUIPAGE_INFO_SIZE || insert->Type != PSUIPAGEINSERT_PROPSHEETPAGE ||
          insert->Mode != INSPSUIPAGE_MODE_INDEX || lParam1 < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
      }
      return reinterpret_cast<LONG_PTR>(
          AddPage(s, reinterpret_cast<const PROPSHEETPAGEW*>(insert->dwData1), static_cast<size_t>(lParam1)));
    }
    case CPSFUNC_SET_RESULT: {
      Page* page = PageOf(s, reinterpret_cast<HANDLE>(lParam1));
      if (!page) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
      }
      // The record lives on this stack frame, so the caller must read it during the call. Reason
      // stays at SET_RESULT afterwards; each later phase sets its own before calling.
      SETRESULT_INFO result{SETRESULT_INFO_SIZE, 0, page->handle, static_cast<LRESULT>(lParam2)};
      s->info.Reason = PROPSHEETUI_REASON_SET_RESULT;
      s->caller(&s->info, reinterpret_cast<LPARAM>(&result));
      return 1;
    }
    default: SetLastError(ERROR_NOT_SUPPORTED); return 0;
  }
}

// ---- the sheet's window -----------------------------------------------------------------------------

LRESULT Notify(Sheet* s, Page* p, UINT code, LPARAM lParam = 0) {
  // A page without a window answers 0, which callers take as consent, so pages not yet shown
  // cannot block a close or an apply.
  if (!p->window || !IsWindow(p->window)) return 0;
  PSHNOTIFY n{};
  n.hdr.hwndFrom = s->window;
  n.hdr.idFrom = 0;
  n.hdr.code = code;
  n.lParam = lParam;
  return SendMessageW(p->window, WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&n));
}

HFONT SheetFont(HWND h) { return reinterpret_cast<HFONT>(SendMessageW(h, WM_GETFONT, 0, 0)); }

// The tabs' rectangles in the tab control's client coordinates.
std::vector<RECT> TabRects(Sheet* s) {
  // Measured afresh on each call, so painting, hit testing and QvSheetClickTab agree without a
  // stored layout to keep current.
  std::vector<RECT> out;
  HDC dc = GetDC(s->tabs);
  HGDIOBJ old = SelectObject(dc, SheetFont(s->window));
  int x = 2;
  for (auto& p : s->pages) {
    RECT t{0, 0, 0, 0};
    DrawTextW(dc, p->title.c_str(), -1, &t, DT_CALCRECT | DT_SINGLELINE);
    // A title 30 pixels wide gives 30 + 12 = 42, so the first tab spans 2 to 44; one of 20 gives
    // 32 and is raised to 40.
    const int w = std::max<int>(t.right - t.left + 2 * kTabPad, 40);
    out.push_back(RECT{x, 2, x + w, kTabHeight});
    x += w;
  }
  SelectObject(dc, old);
  ReleaseDC(s->tabs, dc);
  return out;
}

void PaintTabs(Sheet* s, HDC dc) {
  RECT client;
  GetClientRect(s->tabs, &client);
  FillRect(dc, &client, GetSysColorBrush(COLOR_BTNFACE));
  HGDIOBJ oldFont = SelectObject(dc, SheetFont(s->window));
  SetBkMode(dc, TRANSPARENT);
  HPEN light = CreatePen(PS_SOLID, 1, GetSysColor(COLOR_BTNHIGHLIGHT));
  HPEN shadow = CreatePen(PS_SOLID, 1, GetSysColor(COLOR_BTNSHADOW));
  HPEN dark = CreatePen(PS_SOLID, 1, GetSysColor(COLOR_3DDKSHADOW));
  HGDIOBJ oldPen = SelectObject(dc, light);
  // The panel's top edge, broken under the active tab.
  const int base = kTabHeight;
  std::vector<RECT> tabs = TabRects(s);
  MoveToEx(dc, 0, base, nullptr);
  LineTo(dc, client.right - 2, base);
  for (size_t i = 0; i < tabs.size(); ++i) {
    RECT r = tabs[i];
    const bool active = static_cast<int>(i) == s->active;
    // The active tab grows over its neighbours: 2 to 44 with top 2 becomes 0 to 46 with top 0.
    if (active) {
      InflateRect(&r, 2, 0);
      r.top -= 2;
    }
    // LineTo leaves out its end point, so the active tab's right side reaches the edge's own row,
    // 21, while the others stop at 20. The gap below wipes that row between the sides, joining tab
    // and panel.
    const int bottom = active ? base + 1 : base;
    if (active) {
      RECT gap{r.left + 1, base, r.right - 1, base + 1};
      FillRect(dc, &gap, GetSysColorBrush(COLOR_BTNFACE));
    }
    SelectObject(dc, light);
    MoveToEx(dc, r.left, bottom, nullptr);
    LineTo(dc, r.left, r.top + 2);
    LineTo(dc, r.left + 2, r.top);
    LineTo(dc, r.right - 2, r.top);
    SelectObject(dc, shadow);
    MoveToEx(dc, r.right - 2, r.top + 1, nullptr);
    LineTo(dc, r.right - 2, bottom);
    SelectObject(dc, dark);
    MoveToEx(dc, r.right - 1, r.top + 2, nullptr);
    LineTo(dc, r.right - 1, bottom);
    RECT text{r.left + 1, r.top + 1, r.right - 2, base};
    SetTextColor(dc, GetSysColor(COLOR_BTNTEXT));
    DrawTextW(dc, s->pages[i]->title.c_str(), -1, &text, DT_SINGLELINE | DT_CENTER | DT_VCENTER);
    if (active && GetFocus() == s->tabs) {
      RECT focus = text;
      InflateRect(&focus, -2, -2);
      DrawFocusRect(dc, &focus);
    }
  }
  // The old pen and font go back first, since a pen still selected into the DC must not be
  // deleted.
  SelectObject(dc, oldPen);
  SelectObject(dc, oldFont);
  DeleteObject(light);
  DeleteObject(shadow);
  DeleteObject(dark);
}

// The tabs are created before the sheet gets WM_INITDIALOG, so s can be null for early messages.
LRESULT CALLBACK TabsProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  Sheet* s = SheetOfWindow(GetParent(h));
  switch (msg) {
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(h, &ps);
      if (s) PaintTabs(s, dc);
      EndPaint(h, &ps);
      return 0;
    }
    // PaintTabs fills the whole client area, so erasing as well would only flicker.
    case WM_ERASEBKGND: return 1;
    case WM_LBUTTONDOWN: {
      if (!s) return 0;
      POINT pt{static_cast<short>(LOWORD(lp)), static_cast<short>(HIWORD(lp))};
      std::vector<RECT> tabs = TabRects(s);
      for (size_t i = 0; i < tabs.size(); ++i)
        if (PtInRect(&tabs[i], pt)) {
          // The switch runs synchronously and notifies pages, whose handlers might close the
          // sheet; hence the window check before taking the focus.
          SendMessageW(GetParent(h), kSelectTab, i, 0);
          if (IsWindow(h)) SetFocus(h);
          break;
        }
      return 0;
    }
    // Without this the dialog manager would use the arrow keys to move between controls, and
    // WM_KEYDOWN would not see them.
    case WM_GETDLGCODE: return DLGC_WANTARROWS;
    case WM_KEYDOWN:
      if (s && (wp == VK_LEFT || wp == VK_RIGHT)) {
        // Arrow keys stop at the first and last tab; stepping with Ctrl in SheetKeys wraps round.
        const int to = s->active + (wp == VK_LEFT ? -1 : 1);
        if (to >= 0 && to < static_cast<int>(s->pages.size())) SendMessageW(GetParent(h), kSelectTab, to, 0);
        return 0;
      }
      break;
    // The focus rectangle is drawn only while the tabs have the focus, so both changes need a
    // repaint.
    case WM_SETFOCUS:
    case WM_KILLFOCUS: InvalidateRect(h, nullptr, FALSE); return 0;
  }
  return DefWindowProcW(h, msg, wp, lp);
}

// done is set only on success, so a failed registration is tried again for the next sheet.
// CS_GLOBALCLASS lets the class be found whichever module instance creates the control.
void RegisterTabsClass() {
  static bool done = false;
  if (done) return;
  WNDCLASSW wc{};
  wc.style = CS_GLOBALCLASS | CS_DBLCLKS;
  wc.lpfnWndProc = TabsProc;
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.lpszClassName = kTabsClass;
  done = RegisterClassW(&wc) != 0;
}

// A largest page of 300 by 200 gives left 7, top 28, right 315 and bottom 236. The right edge is a
// minimum, since a wide row of buttons can stretch the sheet.
RECT PanelRect(Sheet* s) {
  return RECT{kMargin, kMargin + kTabHeight, kMargin + s->page.cx + 2 * kPagePad,
              kMargin + kTabHeight + s->page.cy + 2 * kPagePad};
}

// Apply is enabled while some page is marked changed, and Help follows the active page's
// PSP_HASHELP. Either button may be absent, hence the null checks.
void UpdateButtons(Sheet* s) {
  bool changed = false;
  for (auto& p : s->pages) changed = changed || p->changed;
  if (HWND apply = GetDlgItem(s->window, ID_APPLY_NOW)) EnableWindow(apply, changed);
  if (HWND help = GetDlgItem(s->window, IDHELP))
    EnableWindow(help, s->active >= 0 && (s->pages[static_cast<size_t>(s->active)]->record.dwFlags & PSP_HASHELP));
}

bool CreatePage(Sheet* s, Page* p) {
  DialogTemplate t = p->dialog;
  // Turns the template into a frameless child. DS_CONTROL lets Tab pass between the page's
  // controls and the sheet's, and dropping WS_VISIBLE keeps the page hidden until Activate shows
  // it.
  t.style = (t.style & ~(WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | DS_MODALFRAME | WS_VISIBLE |
                         WS_DISABLED | DS_CENTER)) |
            WS_CHILD | DS_CONTROL;
  t.exStyle &= ~(WS_EX_DLGMODALFRAME | WS_EX_WINDOWEDGE | WS_EX_CLIENTEDGE);
  t.x = t.y = 0;
  HWND w = qvuser::CreateDialogFromTemplate(t, p->record.hInstance, s->window, p->record.pfnDlgProc,
                                            reinterpret_cast<LPARAM>(&p->record), p->key);
  // window stays null after a failure, so the next Activate tries to create the page again.
  if (!w) return false;
  p->window = w;
  RECT panel = PanelRect(s);
  // In the tab order after the tabs and the pages before it, before the
  // buttons.
  HWND after = s->tabs;
  // Pages can be made in a different order from their tabs. If pages 0 and 2 exist, page 1 is
  // placed behind page 0 and so ahead of page 2.
  for (auto& q : s->pages) {
    if (q.get() == p) break;
    if (q->window) after = q->window;
  }
  SetWindowPos(w, after, panel.left + kPagePad, panel.top + kPagePad, 0, 0, SWP_NOSIZE | SWP_NOACTIVATE);
  return true;
}

// Switches pages and reports whether the wanted one is active. leave is false where the old page
// must not be asked: at the first show, and when ApplyAll jumps to a page that refused. Choosing
// the active page again sends no notifications.
bool Activate(Sheet* s, int index, bool leave) {
  if (index < 0 || index >= static_cast<int>(s->pages.size())) return false;
  if (index == s->active) return true;
  Page* old = s->active >= 0 ? s->pages[static_cast<size_t>(s->active)].get() : nullptr;
  if (leave && old && Notify(s, old, PSN_KILLACTIVE)) return false;
  Page* p = s->pages[static_cast<size_t>(index)].get();
  if (!p->window && !CreatePage(s, p)) return false;
  // Sent before the page is shown, so it can fill its controls unseen; active still holds the old
  // index at this point.
  Notify(s, p, PSN_SETACTIVE);
  // Read before the old page is hidden, because the focus must not remain in a hidden window; it
  // moves to the tabs instead.
  const bool focusInOld = old && old->window && (GetFocus() == old->window || IsChild(old->window, GetFocus()));
  ShowWindow(p->window, SW_SHOWNA);
  if (old && old->window && old != p) ShowWindow(old->window, SW_HIDE);
  s->active = index;
  if (focusInOld) SetFocus(s->tabs);
  InvalidateRect(s->tabs, nullptr, FALSE);
  UpdateButtons(s);
  return true;
}

// PSN_APPLY to each page made so far, in page order; false when one refuses.
bool ApplyAll(Sheet* s, bool closing) {
  // Stops at the first refusal. Pages before it have already applied, and all changed marks stay,
  // so the next attempt asks them again.
  for (size_t i = 0; i < s->pages.size(); ++i) {
    Page* p = s->pages[i].get();
    if (!p->window) continue;
    LRESULT r = Notify(s, p, PSN_APPLY, closing);
    // The refusing page is brought to the front without PSN_KILLACTIVE, which Ok and Apply have
    // already sent to the active page.
    if (r == PSNRET_INVALID) {
      Activate(s, static_cast<int>(i), false);
      return false;
    }
    if (r == PSNRET_INVALID_NOCHANGEPAGE) return false;
  }
  // The marks are cleared only after no page has refused, which disables Apply again.
  for (auto& p : s->pages) p->changed = false;
  UpdateButtons(s);
  return true;
}

Page* ActivePage(Sheet* s) { return s->active >= 0 ? s->pages[static_cast<size_t>(s->active)].get() : nullptr; }

// The active page may object through PSN_KILLACTIVE before any page is asked to apply, and the
// sheet closes only if none refuses.
void Ok(Sheet* s) {
  if (Page* p = ActivePage(s); p && Notify(s, p, PSN_KILLACTIVE)) return;
  if (ApplyAll(s, true)) EndDialog(s->window, IDOK);
}

void Apply(Sheet* s) {
  if (Page* p = ActivePage(s); p && Notify(s, p, PSN_KILLACTIVE)) return;
  ApplyAll(s, false);
}

// Only the active page can stop a cancel. After that PSN_RESET goes to the pages that have
// windows, and their answers are ignored.
void Cancel(Sheet* s, bool closeBox) {
  if (Page* p = ActivePage(s); p && Notify(s, p, PSN_QUERYCANCEL)) return;
  for (auto& p : s->pages) Notify(s, p.get(), PSN_RESET, closeBox);
  EndDialog(s->window, IDCANCEL);
}

void Layout(Sheet* s) {
  RECT panel = PanelRect(s);
  std::vector<int> ids = {IDOK, IDCANCEL};
  if (s->showApply) ids.push_back(ID_APPLY_NOW);
  if (GetDlgItem(s->window, IDHELP)) ids.push_back(IDHELP);
  // There is one gap fewer than buttons: three take 3 * 81 - 6 = 237 pixels.
  const int buttons = static_cast<int>(ids.size()) * (kButtonWidth + kButtonGap) - kButtonGap;
  // With panel.right at 315 and three buttons the width is 322, so the row starts at 322 - 7 - 237
  // = 78 and ends at 315, level with the panel.
  const int width = std::max<int>(panel.right, kMargin + buttons) + kMargin;
  const int top = panel.bottom + kMargin;
  int x = width - kMargin - buttons;
  for (int id : ids) {
    MoveWindow(GetDlgItem(s->window, id), x, top, kButtonWidth, kButtonHeight, FALSE);
    x += kButtonWidth + kButtonGap;
  }
  // The extra pixel row holds the panel's top edge, which PaintTabs draws at y = kTabHeight.
  MoveWindow(s->tabs, kMargin, kMargin, width - 2 * kMargin, kTabHeight + 1, FALSE);
  RECT wr{0, 0, width, top + kButtonHeight + kMargin};
  AdjustWindowRectEx(&wr, static_cast<DWORD>(GetWindowLongW(s->window, GWL_STYLE)), FALSE,
                     static_cast<DWORD>(GetWindowLongW(s->window, GWL_EXSTYLE)));
  SIZE screen = QvScreenSize();
  const int w = wr.right - wr.left, h = wr.bottom - wr.top;
  // Centred, but not placed at negative coordinates, so a sheet larger than the screen keeps its
  // title bar in reach.
  SetWindowPos(s->window, nullptr, std::max(0, static_cast<int>(screen.cx - w) / 2),
               std::max(0, static_cast<int>(screen.cy - h) / 2), w, h, SWP_NOZORDER | SWP_NOACTIVATE);
}

INT_PTR CALLBACK SheetProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  // lp carries the sheet only at WM_INITDIALOG; later messages find it in the window, and earlier
  // ones fall through to default handling.
  Sheet* s = msg == WM_INITDIALOG ? reinterpret_cast<Sheet*>(lp) : SheetOfWindow(h);
  if (!s) return FALSE;
  switch (msg) {
    case WM_INITDIALOG: {
      // The pointer, window and tabs must be in place before Layout and Activate, which use them.
      SetWindowLongPtrW(h, DWLP_USER, lp);
      s->window = h;
      s->tabs = GetDlgItem(h, kTabsId);
      Layout(s);
      Activate(s, 0, false);
      SetFocus(s->tabs);
      PostMessageW(h, kFocusPage, 0, 0);
      // FALSE tells the dialog manager that the focus is already set, so it does not choose a
      // control itself.
      return FALSE;
    }
    case kFocusPage:
      if (Page* p = ActivePage(s))
        if (HWND first = GetNextDlgTabItem(p->window, nullptr, FALSE)) SetFocus(first);
      return TRUE;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(h, &ps);
      // The panel's frame; the tabs draw its top edge.
      RECT panel = PanelRect(s), client;
      GetClientRect(h, &client);
      // Layout may have widened the sheet for the buttons, so the frame follows the client width,
      // as the tabs do.
      panel.right = client.right - kMargin;
      DrawEdge(dc, &panel, EDGE_RAISED, BF_LEFT | BF_RIGHT | BF_BOTTOM);
      EndPaint(h, &ps);
      return TRUE;
    }
    case WM_COMMAND:
      switch (LOWORD(wp)) {
        case IDOK: Ok(s); return TRUE;
        // Escape arrives here too, as the dialog manager sends IDCANCEL for it; only WM_CLOSE
        // reports the close box.
        case IDCANCEL: Cancel(s, false); return TRUE;
        case ID_APPLY_NOW: Apply(s); return TRUE;
        case IDHELP:
          if (Page* p = ActivePage(s)) Notify(s, p, PSN_HELP);
          return TRUE;
      }
      return FALSE;
    case WM_CLOSE: Cancel(s, true); return TRUE;
    case kSelectTab: Activate(s, static_cast<int>(wp), true); return TRUE;
    case PSM_CHANGED:
    case PSM_UNCHANGED:
      for (auto& p : s->pages)
        if (p->window == reinterpret_cast<HWND>(wp)) p->changed = msg == PSM_CHANGED;
      UpdateButtons(s);
      return TRUE;
  }
  return FALSE;
}

// Ctrl+Tab and Ctrl+Shift+Tab (and Ctrl+PageDown, Ctrl+PageUp) step through
// the pages from anywhere in the sheet.
bool SheetKeys(Sheet* s, const MSG& m) {
  // GetKeyState is negative while a key is down, so zero or more means Ctrl is up.
  if (m.message != WM_KEYDOWN || GetKeyState(VK_CONTROL) >= 0) return false;
  if (m.hwnd != s->window && !IsChild(s->window, m.hwnd)) return false;
  int step = 0;
  if (m.wParam == VK_TAB) step = GetKeyState(VK_SHIFT) < 0 ? -1 : 1;
  if (m.wParam == VK_NEXT) step = 1;
  if (m.wParam == VK_PRIOR) step = -1;
  if (!step || s->pages.empty()) return false;
  const int n = static_cast<int>(s->pages.size());
  // The second modulo handles steps below zero: from page 0 of 3, -1 becomes (-1 + 3) % 3 = 2, and
  // from page 2, +1 becomes 0.
  Activate(s, ((s->active + step) % n + n) % n, true);
  // The key counts as handled even if the active page refuses to be left.
  return true;
}

LONG RunSheet(Sheet* s, HWND owner) {
  RegisterTabsClass();
  s->page = SIZE{0, 0};
  bool help = false;
  // Width and height are maximised separately: pages of 300 by 100 and 200 by 180 need 300 by 180.
  // Sizes come from the templates, so no page window has to exist yet.
  for (auto& p : s->pages) {
    SIZE size = qvuser::TemplateClientSize(p->dialog);
    s->page.cx = std::max(s->page.cx, size.cx);
    s->page.cy = std::max(s->page.cy, size.cy);
    help = help || (p->record.dwFlags & PSP_HASHELP);
  }
  DialogTemplate t;
  t.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT | DS_3DLOOK | WS_VISIBLE;
  t.hasFont = true;
  t.pointSize = 8;
  t.face = u"MS Shell Dlg";
  t.title = s->title;
  // Placeholder sizes, like those of the items below; Layout replaces them once the windows exist.
  t.cx = 200;
  t.cy = 100;
  auto add = [&t](const char16_t* cls, WORD atom, DWORD id, DWORD style, const std::u16string& text) {
    DialogItem it;
    it.style = WS_CHILD | WS_VISIBLE | style;
    if (atom)
      it.cls.id = atom;
    else
      it.cls.text = cls;
    it.id = id;
    it.cx = 10;
    it.cy = 10;
    it.title.text = text;
    t.items.push_back(it);
  };
  constexpr WORD kButton = 0x80;
  // The order of the items is the tab order; CreatePage later slips the pages in between the tabs
  // and OK.
  add(kTabsClass, 0, kTabsId, WS_TABSTOP | WS_GROUP, u"");
  add(nullptr, kButton, IDOK, BS_DEFPUSHBUTTON | WS_TABSTOP | WS_GROUP, u"OK");
  add(nullptr, kButton, IDCANCEL, BS_PUSHBUTTON | WS_TABSTOP, u"Cancel");
  if (s->showApply) add(nullptr, kButton, ID_APPLY_NOW, BS_PUSHBUTTON | WS_TABSTOP | WS_DISABLED, u"&Apply");
  if (help) add(nullptr, kButton, IDHELP, BS_PUSHBUTTON | WS_TABSTOP, u"Help");
  INT_PTR r = qvuser::RunDialogBox(t, nullptr, owner, SheetProc, reinterpret_cast<LPARAM>(s), u"", QvModalKind::kSheet,
                                   [s](const MSG& m) { return SheetKeys(s, m); });
  // The dialog is over, so the old window handles must not be seen during the DESTROY call.
  s->window = s->tabs = nullptr;
  if (r < 0) return ERR_CPSUI_GETLASTERROR;
  return r == IDOK ? CPSUI_OK : CPSUI_CANCEL;
}

}  // namespace

// Takes one sheet through its phases. Once INIT succeeds, DESTROY is sent even if there are no
// pages or the dialog fails; when INIT fails it is not sent.
LONG WINAPI CommonPropertySheetUIImpl(HWND hWndOwner, PFNPROPSHEETUI pfnPropSheetUI, LPARAM lParam, LPDWORD pResult) {
  if (!pfnPropSheetUI) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return ERR_CPSUI_GETLASTERROR;
  }
  auto s = std::make_unique<Sheet>();
  s->caller = pfnPropSheetUI;
  s->handle = NewHandle(s.get());
  s->info = PROPSHEETUI_INFO{PROPSHEETUI_INFO_SIZE, PROPSHEETUI_INFO_VERSION, 0, PROPSHEETUI_REASON_INIT,
                             s->handle,             &ComPropSheet,            lParam, 0, 0};
  // Zero counts as failure too. The handles are dropped here because the Sheet is freed on return
  // and the registry would keep dangling pointers.
  if (pfnPropSheetUI(&s->info, lParam) <= 0) {
    Forget(s.get());
    if (GetLastError() == ERROR_SUCCESS) SetLastError(ERROR_CANCELLED);
    return ERR_CPSUI_GETLASTERROR;
  }
  s->open = false;
  PROPSHEETUI_INFO_HEADER header{};
  header.cbSize = PROPSHEETUI_INFO_HEADER_SIZE;
  header.hWndParent = hWndOwner;
  s->info.Reason = PROPSHEETUI_REASON_GET_INFO_HEADER;
  pfnPropSheetUI(&s->info, reinterpret_cast<LPARAM>(&header));
  // The title is copied, so the caller's buffer is not needed once the dialog starts.
  s->title = header.pTitle ? header.pTitle : u"";
  if (header.Flags & PSUIHDRF_PROPTITLE) s->title += s->title.empty() ? u"Properties" : u" Properties";
  s->showApply = !(header.Flags & PSUIHDRF_NOAPPLYNOW);
  LONG result = ERR_CPSUI_GETLASTERROR;
  if (s->pages.empty())
    SetLastError(ERROR_INVALID_DATA);
  else
    result = RunSheet(s.get(), hWndOwner);
  s->info.Reason = PROPSHEETUI_REASON_DESTROY;
  // lParam is 1 after OK and 0 after a cancel or a failure.
  pfnPropSheetUI(&s->info, result == CPSUI_OK);
  Forget(s.get());
  // On failure *pResult keeps its old value, so callers must look at the return value first.
  if (result >= 0 && pResult) *pResult = static_cast<DWORD>(result);
  return result;
}

namespace {
// The static instance registers the module during static initialisation; the null pair ends the
// export table.
struct RegisterCompstui {
  RegisterCompstui() {
    static const QvBuiltinExport exports[] = {
        {"CommonPropertySheetUIW", reinterpret_cast<FARPROC>(&CommonPropertySheetUIImpl)}, {nullptr, nullptr}};
    QvRegisterBuiltinModule("compstui.dll", exports);
  }
} g_registerCompstui;
}  // namespace

}  // namespace qvcpsui

using namespace qvcpsui;

extern "C" LONG WINAPI CommonPropertySheetUIW(HWND hWndOwner, PFNPROPSHEETUI pfnPropSheetUI, LPARAM lParam,
                                              LPDWORD pResult) {
  return CommonPropertySheetUIImpl(hWndOwner, pfnPropSheetUI, lParam, pResult);
}

std::vector<HWND> QvSheetPages(HWND sheet) {
  std::vector<HWND> out;
  // The handle is checked before its window data is read; a dead one gives an empty list.
  if (IsWindow(sheet))
    if (Sheet* s = SheetOfWindow(sheet))
      for (auto& p : s->pages) out.push_back(p->window);
  return out;
}

std::vector<std::u16string> QvSheetTabTitles(HWND sheet) {
  std::vector<std::u16string> out;
  if (IsWindow(sheet))
    if (Sheet* s = SheetOfWindow(sheet))
      for (auto& p : s->pages) out.push_back(p->title);
  return out;
}

int QvSheetActivePage(HWND sheet) {
  Sheet* s = IsWindow(sheet) ? SheetOfWindow(sheet) : nullptr;
  return s ? s->active : -1;
}

bool QvSheetClickTab(HWND sheet, int index) {
  Sheet* s = IsWindow(sheet) ? SheetOfWindow(sheet) : nullptr;
  if (!s || index < 0 || index >= static_cast<int>(s->pages.size())) return false;
  // The rectangle is in the tabs' client coordinates, so the click goes to that window: a tab from
  // 2 to 44 is hit at x = 23. The active page may still refuse to be left, so check
  // QvSheetActivePage afterwards.
  RECT r = TabRects(s)[static_cast<size_t>(index)];
  QvClick click;
  click.x = (r.left + r.right) / 2;
  click.y = (r.top + r.bottom) / 2;
  return QvUiClick(s->tabs, click);
}

bool QvSheetChanged(HWND sheet) {
  Sheet* s = IsWindow(sheet) ? SheetOfWindow(sheet) : nullptr;
  if (!s) return false;
  // Reads the pages' marks rather than the button, so it also works for a sheet without Apply.
  for (auto& p : s->pages)
    if (p->changed) return true;
  return false;
}
