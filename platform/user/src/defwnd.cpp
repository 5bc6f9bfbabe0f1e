// The default window procedure: texts, the frame and caption of the classic
// look, hit testing, cursors, the caption drag, closing, context menus and
// help passed from child to parent, and the default control colours.
#include <algorithm>

#include "win32/sync.h"
#include "wm.h"

namespace qvuser {
namespace {

// Supplies the default answer to messages that a window's own procedure leaves over, from frame
// painting and hit testing to closing, help and control colours. SendMessageW resolves a handle
// and passes the message on through Send, while DefWindowProcW switches on it and calls the
// helpers here. Painting and hit testing take the caption and close box from the same rectangle
// helpers, so what is drawn and what reacts to the mouse agree. A press on the close box is
// remembered in g_closePressed between button down, mouse move and button up. Frame rectangles,
// w->client included, count from the window's own top left corner, not the screen's.
constexpr int kCaptionButton = 16;

// Window whose close box is held down, or null. It is set on button down and cleared on release or
// when the pointer leaves the box, and it is compared as a handle without being dereferenced.
HWND g_closePressed = nullptr;

// WS_CAPTION is made of two bits, WS_BORDER and WS_DLGFRAME, so a plain non-zero test would take a
// window with just a border for one with a caption.
bool HasCaption(DWORD style) { return (style & WS_CAPTION) == WS_CAPTION; }

// The caption bar and its close box, in window coordinates.
RECT CaptionRect(const Window* w) {
  // The client and static edges are masked out because they are drawn around the client area,
  // below the caption, and must not push the bar inwards.
  const int f = FrameWidth(w->style, w->exStyle & ~(WS_EX_CLIENTEDGE | WS_EX_STATICEDGE));
  // The bar stops one row short of SM_CYCAPTION, and DrawNonClient fills that row with the face
  // colour. With a frame of 4 and a metric of 19, the bar covers rows 4 to 21 and the line is row
  // 22.
  return RECT{f, f, (w->rect.right - w->rect.left) - f, f + GetSystemMetrics(SM_CYCAPTION) - 1};
}

RECT CloseRect(const Window* w) {
  RECT c = CaptionRect(w);
  int h = c.bottom - c.top;
  // The box is 16 wide and 14 high, 2 pixels from the bar's right end and centred in its height. A
  // bar 18 high starting at row 4 puts it at rows 6 to 19.
  return RECT{c.right - 2 - kCaptionButton, c.top + (h - 14) / 2, c.right - 2, c.top + (h - 14) / 2 + 14};
}

// The font is created on the first call and kept for later ones, so callers select it but must not
// delete it.
HFONT CaptionFont() {
  static HFONT font = [] {
    LOGFONTW lf{};
    lf.lfHeight = -11;
    lf.lfWeight = FW_BOLD;
    // copy() writes no terminator. The zeroed structure and the limit of LF_FACESIZE - 1 leave one
    // behind the name.
    std::u16string(u"MS Shell Dlg").copy(lf.lfFaceName, LF_FACESIZE - 1);
    return CreateFontIndirectW(&lf);
  }();
  return font;
}

// A leading 0xFFFF marks an ordinal title, such as CreateDialogFromTemplate builds, which is no
// readable text, so the window's text becomes empty, as it does for null.
void TextOf(Window* w, LPCWSTR text) {
  if (!text || text[0] == 0xFFFF)
    w->text.clear();
  else
    w->text = text;
}

}  // namespace

// Paints from the outside inwards: each frame style draws its rings and shrinks r, then come the
// caption, the edge around the client area and the scroll bars.
void DrawNonClient(Window* w) {
  HDC dc = GetWindowDC(w->handle);
  if (!dc) return;
  const int W = w->rect.right - w->rect.left, H = w->rect.bottom - w->rect.top;
  // Cuts the client area out of the clip region, so that nothing below can paint over the window's
  // content.
  ExcludeClipRect(dc, w->client.left, w->client.top, w->client.right, w->client.bottom);
  RECT r{0, 0, W, H};
  // A window that is not top level is drawn in the active colours whatever window is active.
  const bool active = ActiveWindow() == w || !IsTop(w);
  if (w->style & WS_THICKFRAME) {
    DrawEdge(dc, &r, EDGE_RAISED, BF_RECT | BF_ADJUST);
    // The raised edge has already taken two pixels, so the rings fill the rest of the sizing
    // frame: a metric of 4 gives two rings.
    for (int i = 0; i < GetSystemMetrics(SM_CXFRAME) - 2; ++i) {
      FrameRect(dc, &r, GetSysColorBrush(active ? COLOR_ACTIVEBORDER : COLOR_INACTIVEBORDER));
      InflateRect(&r, -1, -1);
    }
  } else if ((w->style & WS_DLGFRAME) || (w->exStyle & WS_EX_DLGMODALFRAME)) {
    DrawEdge(dc, &r, EDGE_RAISED, BF_RECT | BF_ADJUST);
    FrameRect(dc, &r, GetSysColorBrush(COLOR_3DFACE));
    InflateRect(&r, -1, -1);
  } else if (w->style & WS_BORDER) {
    FrameRect(dc, &r, GetSysColorBrush(COLOR_WINDOWFRAME));
    InflateRect(&r, -1, -1);
  }
  if (HasCaption(w->style)) {
    RECT cap = CaptionRect(w);
    FillRect(dc, &cap, GetSysColorBrush(active ? COLOR_ACTIVECAPTION : COLOR_INACTIVECAPTION));
    RECT line{cap.left, cap.bottom, cap.right, cap.bottom + 1};
    FillRect(dc, &line, GetSysColorBrush(COLOR_3DFACE));
    HGDIOBJ old = SelectObject(dc, CaptionFont());
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, GetSysColor(active ? COLOR_CAPTIONTEXT : COLOR_INACTIVECAPTIONTEXT));
    // With a close box the text ends 22 pixels before the bar's end, which leaves 4 pixels free
    // beside the box. Without one it ends 2 pixels before.
    RECT text{cap.left + 4, cap.top, cap.right - ((w->style & WS_SYSMENU) ? kCaptionButton + 6 : 2), cap.bottom};
    DrawTextW(dc, w->text.c_str(), -1, &text, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_END_ELLIPSIS);
    SelectObject(dc, old);
    if (w->style & WS_SYSMENU) {
      RECT close = CloseRect(w);
      DrawFrameControl(dc, &close, DFC_CAPTION, DFCS_CAPTIONCLOSE | (g_closePressed == w->handle ? DFCS_PUSHED : 0));
    }
    r.top = cap.bottom + 1;
  }
  if (w->exStyle & WS_EX_CLIENTEDGE) {
    // The sunken edge is two pixels thick and lies just outside the client area.
    RECT e{w->client.left - 2, w->client.top - 2, w->client.right + 2, w->client.bottom + 2};
    if (w->style & WS_VSCROLL) e.right += GetSystemMetrics(SM_CXVSCROLL);
    if (w->style & WS_HSCROLL) e.bottom += GetSystemMetrics(SM_CYHSCROLL);
    DrawEdge(dc, &e, EDGE_SUNKEN, BF_RECT);
  } else if (w->exStyle & WS_EX_STATICEDGE) {
    RECT e{w->client.left - 1, w->client.top - 1, w->client.right + 1, w->client.bottom + 1};
    if (w->style & WS_VSCROLL) e.right += GetSystemMetrics(SM_CXVSCROLL);
    if (w->style & WS_HSCROLL) e.bottom += GetSystemMetrics(SM_CYHSCROLL);
    DrawEdge(dc, &e, BDR_SUNKENOUTER, BF_RECT);
  }
  const bool enabled = !(w->style & WS_DISABLED);
  if ((w->style & WS_VSCROLL) && w->vscroll.visible) {
    RECT s = WindowScrollBarRect(w, SB_VERT);
    DrawScrollBar(dc, s, true, w->vscroll, enabled, -1);
  }
  if ((w->style & WS_HSCROLL) && w->hscroll.visible) {
    RECT s = WindowScrollBarRect(w, SB_HORZ);
    DrawScrollBar(dc, s, false, w->hscroll, enabled, -1);
  }
  if ((w->style & WS_VSCROLL) && (w->style & WS_HSCROLL)) {
    RECT v = WindowScrollBarRect(w, SB_VERT), h = WindowScrollBarRect(w, SB_HORZ);
    RECT corner{v.left, h.top, v.right, h.bottom};
    FillRect(dc, &corner, GetSysColorBrush(COLOR_3DFACE));
  }
  ReleaseDC(w->handle, dc);
}

// Takes a screen point and tests the areas in order of precedence. The caption comes before the
// sizing frame, and whatever matches nothing else inside the window counts as border.
LRESULT NcHitTest(Window* w, POINT screen) {
  RECT wr = WindowOnScreen(w);
  if (!PtInRect(&wr, screen)) return HTNOWHERE;
  POINT p{screen.x - wr.left, screen.y - wr.top};
  if (PtInRect(&w->client, p)) return HTCLIENT;
  if (w->style & WS_VSCROLL) {
    RECT s = WindowScrollBarRect(w, SB_VERT);
    if (PtInRect(&s, p)) return HTVSCROLL;
  }
  if (w->style & WS_HSCROLL) {
    RECT s = WindowScrollBarRect(w, SB_HORZ);
    if (PtInRect(&s, p)) return HTHSCROLL;
  }
  if (HasCaption(w->style)) {
    RECT cap = CaptionRect(w);
    if (PtInRect(&cap, p)) {
      RECT close = CloseRect(w);
      // The close box lies inside the caption, so it must be tested before HTCAPTION is returned.
      if ((w->style & WS_SYSMENU) && PtInRect(&close, p)) return HTCLOSE;
      return HTCAPTION;
    }
  }
  if (w->style & WS_THICKFRAME) {
    const int f = GetSystemMetrics(SM_CXFRAME), W = wr.right - wr.left, H = wr.bottom - wr.top;
    bool l = p.x < f, r = p.x >= W - f, t = p.y < f, b = p.y >= H - f;
    // Corners come before sides, since a corner point satisfies both side tests. With a frame of
    // 4, the point (1, 1) is top and left and gives HTTOPLEFT.
    if (t && l) return HTTOPLEFT;
    if (t && r) return HTTOPRIGHT;
    if (b && l) return HTBOTTOMLEFT;
    if (b && r) return HTBOTTOMRIGHT;
    if (l) return HTLEFT;
    if (r) return HTRIGHT;
    if (t) return HTTOP;
    if (b) return HTBOTTOM;
  }
  return HTBORDER;
}

// Sets the text and background colours in dc as well as returning the brush. The brush belongs to
// the system and must not be deleted by the caller.
LRESULT DefaultColor(HWND, UINT msg, HDC dc) {
  const bool window = msg == WM_CTLCOLOREDIT || msg == WM_CTLCOLORLISTBOX;
  SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
  SetBkColor(dc, GetSysColor(window ? COLOR_WINDOW : COLOR_3DFACE));
  return reinterpret_cast<LRESULT>(GetSysColorBrush(window ? COLOR_WINDOW : msg == WM_CTLCOLORSCROLLBAR ? COLOR_SCROLLBAR : COLOR_3DFACE));
}

}  // namespace qvuser

using namespace qvuser;

extern "C" {

LRESULT WINAPI CallWindowProcW(WNDPROC lpPrevWndFunc, HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
  if (!lpPrevWndFunc) return 0;
  return lpPrevWndFunc(hWnd, Msg, wParam, lParam);
}

LRESULT WINAPI SendMessageW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
  Window* w = Get(hWnd);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  return Send(w, Msg, wParam, lParam);
}

LRESULT WINAPI DefWindowProcW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
  Window* w = Get(hWnd);
  if (!w) return 0;
  switch (Msg) {
    case WM_NCCREATE: {
      auto* cs = reinterpret_cast<CREATESTRUCTW*>(lParam);
      if (cs) TextOf(w, cs->lpszName);
      return TRUE;
    }
    case WM_NCCALCSIZE: {
      auto* r = reinterpret_cast<RECT*>(lParam);
      if (!r) return 0;
      // The rectangle arrives as the window's and leaves as the client's, in the same coordinates.
      // ClientFromWindow answers relative to the window, hence the origin added back: left 100
      // with an inset of 4 gives 104.
      RECT window = *r;
      RECT c = ClientFromWindow(window, w->style, w->exStyle, (w->style & WS_HSCROLL) && w->hscroll.visible,
                                (w->style & WS_VSCROLL) && w->vscroll.visible);
      *r = RECT{window.left + c.left, window.top + c.top, window.left + c.right, window.top + c.bottom};
      return 0;
    }
    case WM_NCHITTEST: return NcHitTest(w, POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)});
    case WM_NCPAINT: DrawNonClient(w); return 0;
    case WM_NCACTIVATE:
      if (HasCaption(w->style)) DrawNonClient(w);
      return TRUE;
    case WM_ERASEBKGND: {
      if (!w->cls || !w->cls->background) return 0;
      RECT clip;
      // Filling the clip box limits the erasing to the part that is being repainted.
      GetClipBox(reinterpret_cast<HDC>(wParam), &clip);
      FillRect(reinterpret_cast<HDC>(wParam), &clip, w->cls->background);
      return 1;
    }
    case WM_PAINT: {
      PAINTSTRUCT ps;
      // Draws nothing, but the pair validates the update region; without it WM_PAINT would keep
      // coming.
      BeginPaint(hWnd, &ps);
      EndPaint(hWnd, &ps);
      return 0;
    }
    case WM_SETTEXT:
      TextOf(w, reinterpret_cast<LPCWSTR>(lParam));
      if (HasCaption(w->style)) InvalidateFrame(w);
      return TRUE;
    case WM_GETTEXT: {
      auto* out = reinterpret_cast<LPWSTR>(lParam);
      if (!out || wParam == 0) return 0;
      // wParam counts the terminator, so a buffer of 5 takes 4 characters and a zero. The zero
      // size was turned away above because the subtraction would wrap round.
      size_t n = std::min(w->text.size(), static_cast<size_t>(wParam) - 1);
      w->text.copy(out, n);
      out[n] = 0;
      return static_cast<LRESULT>(n);
    }
    case WM_GETTEXTLENGTH: return static_cast<LRESULT>(w->text.size());
    case WM_CLOSE: DestroyWindow(hWnd); return 0;
    case WM_SYSCOMMAND:
      // The low four bits of wParam are reserved for the system and must be masked off before the
      // comparison.
      if ((wParam & 0xFFF0) == SC_CLOSE) {
        if (w->cls && (w->cls->style & CS_NOCLOSE)) return 0;
        // Goes through WM_CLOSE instead of destroying directly, so that the window's own procedure
        // can ask or refuse.
        Send(w, WM_CLOSE, 0, 0);
      }
      return 0;
    case WM_NCLBUTTONDOWN: {
      Window* top = TopOf(w);
      if (wParam == HTCAPTION && top) {
        POINT p{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
        // Passes the pointer's offset from the window's corner: a press at (110, 220) on a window
        // at (100, 200) gives (10, 20).
        SetMoving(top, POINT{p.x - top->rect.left, p.y - top->rect.top});
      } else if (wParam == HTCLOSE) {
        // The press just arms the box; closing waits for the release.
        g_closePressed = hWnd;
        DrawNonClient(w);
      } else if (wParam == HTVSCROLL || wParam == HTHSCROLL) {
        POINT p{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
        ScreenToClient(hWnd, &p);
        TrackScrollBar(w, wParam == HTVSCROLL ? SB_VERT : SB_HORZ, p);
      }
      return 0;
    }
    case WM_NCLBUTTONUP:
      if (g_closePressed == hWnd) {
        // Cleared before the redraw, so that the box is drawn released, and before the command,
        // which may destroy the window.
        g_closePressed = nullptr;
        DrawNonClient(w);
        if (wParam == HTCLOSE) Send(w, WM_SYSCOMMAND, SC_CLOSE, lParam);
      }
      return 0;
    case WM_NCMOUSEMOVE:
      // Leaving the box disarms it, and coming back with the button still down does not arm it
      // again.
      if (g_closePressed == hWnd && wParam != HTCLOSE) {
        g_closePressed = nullptr;
        DrawNonClient(w);
      }
      return 0;
    case WM_RBUTTONUP: {
      POINT p{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
      // WM_RBUTTONUP carries client coordinates but WM_CONTEXTMENU wants screen ones.
      // WM_NCRBUTTONUP below already has them.
      ClientToScreen(hWnd, &p);
      Send(w, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(hWnd), MAKELPARAM(static_cast<WORD>(p.x), static_cast<WORD>(p.y)));
      return 0;
    }
    case WM_NCRBUTTONUP:
      Send(w, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(hWnd), lParam);
      return 0;
    case WM_CONTEXTMENU:
      // wParam is passed on unchanged, so that an ancestor still learns which window was clicked.
      if ((w->style & WS_CHILD) && w->parent) Send(w->parent, WM_CONTEXTMENU, wParam, lParam);
      return 0;
    case WM_HELP:
      if ((w->style & WS_CHILD) && w->parent) return Send(w->parent, WM_HELP, wParam, lParam);
      return TRUE;
    case WM_KEYDOWN:
      if (wParam == VK_F1) {
        HELPINFO hi{sizeof(HELPINFO), HELPINFO_WINDOW, static_cast<int>(w->id), hWnd, w->contextHelpId, CursorPos()};
        Send(w, WM_HELP, 0, reinterpret_cast<LPARAM>(&hi));
      } else if (wParam == VK_APPS || (wParam == VK_F10 && KeyDown(VK_SHIFT))) {
        // A position of -1 says that the menu was asked for by keyboard and has no pointer
        // position.
        Send(w, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(hWnd), -1);
      }
      return 0;
    case WM_SYSKEYDOWN:
      if (wParam == VK_F4 && KeyDown(VK_MENU)) {
        // The focus may be in a child, so Alt+F4 is directed to the top-level window.
        if (Window* top = TopOf(w)) Send(top, WM_SYSCOMMAND, SC_CLOSE, 0);
      } else if (wParam == VK_F10 && KeyDown(VK_SHIFT)) {
        Send(w, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(hWnd), -1);
      }
      return 0;
    case WM_SETCURSOR: {
      if ((w->style & WS_CHILD) && w->parent && Send(w->parent, WM_SETCURSOR, wParam, lParam)) return TRUE;
      if (LOWORD(lParam) == HTCLIENT) {
        if (w->cls && w->cls->cursor) {
          SetCursor(w->cls->cursor);
          return TRUE;
        }
        return FALSE;
      }
      SetCursor(LoadCursorW(nullptr, IDC_ARROW));
      return FALSE;
    }
    case WM_MOUSEACTIVATE:
      if ((w->style & WS_CHILD) && w->parent) {
        LRESULT r = Send(w->parent, WM_MOUSEACTIVATE, wParam, lParam);
        if (r) return r;
      }
      return MA_ACTIVATE;
    case WM_ACTIVATE:
      if (LOWORD(wParam) != WA_INACTIVE) {
        HWND f = GetFocus();
        // The focus stays where it is when it is already inside the window.
        if (!f || (f != hWnd && !IsChild(hWnd, f))) SetFocus(hWnd);
      }
      return 0;
    case WM_CANCELMODE:
      CancelScrollTracking(hWnd);
      if (GetCapture() == hWnd) ReleaseCapture();
      return 0;
    case WM_CTLCOLORMSGBOX:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORLISTBOX:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORDLG:
    case WM_CTLCOLORSCROLLBAR:
    case WM_CTLCOLORSTATIC: return DefaultColor(hWnd, Msg, reinterpret_cast<HDC>(wParam));
    case WM_WINDOWPOSCHANGED: {
      auto* pos = reinterpret_cast<WINDOWPOS*>(lParam);
      if (!pos) return 0;
      if (!(pos->flags & SWP_NOMOVE))
        Send(w, WM_MOVE, 0, MAKELPARAM(static_cast<WORD>(w->rect.left + w->client.left), static_cast<WORD>(w->rect.top + w->client.top)));
      // The WM_MOVE handler may have destroyed the window, so it is looked up again before WM_SIZE
      // is sent.
      if ((w = Get(hWnd)) && !(pos->flags & SWP_NOSIZE))
        Send(w, WM_SIZE, SIZE_RESTORED, MAKELPARAM(w->client.right - w->client.left, w->client.bottom - w->client.top));
      return 0;
    }
    case WM_SETREDRAW:
      w->noRedraw = wParam == 0;
      return 0;
    case WM_GETMINMAXINFO: {
      auto* m = reinterpret_cast<MINMAXINFO*>(lParam);
      if (m) {
        SIZE s = QvScreenSize();
        m->ptMaxSize = POINT{s.cx, s.cy};
        m->ptMinTrackSize = POINT{GetSystemMetrics(SM_CXMINTRACK), GetSystemMetrics(SM_CYMINTRACK)};
        m->ptMaxTrackSize = POINT{s.cx, s.cy};
      }
      return 0;
    }
    case WM_VKEYTOITEM:
    // -1 tells the list box to carry out its own default action for the key.
    case WM_CHARTOITEM: return -1;
    case WM_GETFONT: return reinterpret_cast<LRESULT>(w->font);
    case WM_SETFONT:
      w->font = reinterpret_cast<HFONT>(wParam);
      return 0;
    default: return 0;
  }
}

}  // extern "C"
