// The Static control: texts, icons, bitmaps, rectangles, frames, etched
// lines and owner-drawn statics; transparent to the pointer unless SS_NOTIFY.
#include "win32/strings.h"
#include "wm.h"

namespace qvuser {
namespace {

// Implements a window control that shows text, an image or a simple shape. StaticProc attaches a
// state object to the window on the first message it handles, and the later messages and Paint
// work from that object. Creation runs in order: WM_NCCREATE notes a resource number, then
// WM_CREATE loads the image and may resize the window to it. Paint picks its branch from the type
// bits of the style, so a repaint reflects the style, text, font and image held at that moment.
struct StaticState : ControlState {
  HFONT font = nullptr;
  HANDLE image = nullptr;
  // Tells Paint how to draw the handle in image, so the two must change together.
  UINT imageType = IMAGE_BITMAP;
  WORD resourceId = 0;  // a template's number for SS_ICON or SS_BITMAP
};

StaticState* StateOf(Window* w) { return static_cast<StaticState*>(w->control.get()); }

// The types are numbers and not separate flags, so they are masked and compared whole: SS_ICON |
// SS_CENTERIMAGE is 0x203, and masking with 0x1F leaves 3, SS_ICON.
DWORD Type(const Window* w) { return w->style & SS_TYPEMASK; }

void LoadResourceImage(Window* w, StaticState* s) {
  if (!s->resourceId && w->text.empty()) return;
  // A stored number wins over the text. With neither, the function has already returned and the
  // image stays as it was.
  LPCWSTR name = s->resourceId ? MAKEINTRESOURCEW(s->resourceId) : w->text.c_str();
  if (Type(w) == SS_ICON) {
    s->image = LoadIconW(w->instance, name);
    s->imageType = IMAGE_ICON;
  } else if (Type(w) == SS_BITMAP) {
    s->image = LoadBitmapW(w->instance, name);
    s->imageType = IMAGE_BITMAP;
  }
}

void Paint(Window* w, HDC dc) {
  StaticState* s = StateOf(w);
  RECT r;
  GetClientRect(w->handle, &r);
  const DWORD t = Type(w);
  // The parent does the whole drawing here, so this branch leaves before any brush is requested or
  // background filled.
  if (t == SS_OWNERDRAW) {
    DRAWITEMSTRUCT dis{};
    dis.CtlType = ODT_STATIC;
    dis.CtlID = static_cast<UINT>(w->id);
    dis.itemAction = ODA_DRAWENTIRE;
    dis.itemState = (w->style & WS_DISABLED) ? ODS_DISABLED : 0;
    dis.hwndItem = w->handle;
    dis.hDC = dc;
    dis.rcItem = r;
    if (w->parent) Send(w->parent, WM_DRAWITEM, dis.CtlID, reinterpret_cast<LPARAM>(&dis));
    return;
  }
  // Requested for each remaining type, though only the image and text branches fill with this
  // brush.
  HBRUSH brush = ControlColors(w, WM_CTLCOLORSTATIC, dc);
  switch (t) {
    case SS_BLACKRECT: FillRect(dc, &r, GetSysColorBrush(COLOR_3DDKSHADOW)); return;
    case SS_GRAYRECT: FillRect(dc, &r, GetSysColorBrush(COLOR_3DSHADOW)); return;
    case SS_WHITERECT: FillRect(dc, &r, GetSysColorBrush(COLOR_3DHILIGHT)); return;
    case SS_BLACKFRAME: FrameRect(dc, &r, GetSysColorBrush(COLOR_3DDKSHADOW)); return;
    case SS_GRAYFRAME: FrameRect(dc, &r, GetSysColorBrush(COLOR_3DSHADOW)); return;
    case SS_WHITEFRAME: FrameRect(dc, &r, GetSysColorBrush(COLOR_3DHILIGHT)); return;
    case SS_ETCHEDHORZ: {
      RECT e{r.left, r.top, r.right, r.top + 2};
      DrawEdge(dc, &e, EDGE_ETCHED, BF_TOP);
      return;
    }
    case SS_ETCHEDVERT: {
      RECT e{r.left, r.top, r.left + 2, r.bottom};
      DrawEdge(dc, &e, EDGE_ETCHED, BF_LEFT);
      return;
    }
    case SS_ETCHEDFRAME: DrawEdge(dc, &r, EDGE_ETCHED, BF_RECT); return;
    case SS_ICON:
    case SS_BITMAP: {
      FillRect(dc, &r, brush);
      if (!s->image) return;
      if (s->imageType == IMAGE_BITMAP) {
        BITMAP bm{};
        GetObjectW(s->image, sizeof bm, &bm);
        HDC mem = CreateCompatibleDC(dc);
        HGDIOBJ old = SelectObject(mem, s->image);
        // Centring may give a negative offset: a 32-pixel bitmap in a 20-pixel client starts at -6
        // and is cut equally on both sides.
        int x = (w->style & SS_CENTERIMAGE) ? (r.right - bm.bmWidth) / 2 : 0;
        int y = (w->style & SS_CENTERIMAGE) ? (r.bottom - bm.bmHeight) / 2 : 0;
        BitBlt(dc, x, y, bm.bmWidth, bm.bmHeight, mem, 0, 0, SRCCOPY);
        // The bitmap must leave the memory DC before the DC is deleted; a bitmap can be selected
        // into only one DC at a time.
        SelectObject(mem, old);
        DeleteDC(mem);
      } else {
        DrawIconEx(dc, 0, 0, static_cast<HICON>(s->image), 0, 0, 0, nullptr, DI_NORMAL);
      }
      return;
    }
    default: break;
  }
  FillRect(dc, &r, brush);
  UINT format = DT_EXPANDTABS;
  switch (t) {
    case SS_CENTER: format |= DT_CENTER | DT_WORDBREAK; break;
    case SS_RIGHT: format |= DT_RIGHT | DT_WORDBREAK; break;
    case SS_SIMPLE:
    case SS_LEFTNOWORDWRAP: format |= DT_SINGLELINE; break;
    default: format |= DT_LEFT | DT_WORDBREAK; break;
  }
  if (w->style & SS_NOPREFIX) format |= DT_NOPREFIX;
  // DT_VCENTER works only on single-line text, so word wrapping is given up here.
  if (w->style & SS_CENTERIMAGE) format = (format & ~DT_WORDBREAK) | DT_SINGLELINE | DT_VCENTER;
  // SS_WORDELLIPSIS has both bits of this two-bit field set, so it serves as the mask as well as
  // one of the three values.
  switch (w->style & SS_WORDELLIPSIS) {
    case SS_ENDELLIPSIS: format |= DT_END_ELLIPSIS; break;
    case SS_PATHELLIPSIS: format |= DT_PATH_ELLIPSIS; break;
    case SS_WORDELLIPSIS: format |= DT_WORD_ELLIPSIS; break;
    default: break;
  }
  HGDIOBJ old = SelectObject(dc, s->font ? static_cast<HGDIOBJ>(s->font) : GetStockObject(SYSTEM_FONT));
  SetBkMode(dc, TRANSPARENT);
  if (w->style & WS_DISABLED)
    DrawDisabledText(dc, w->text, r, format);
  else
    DrawTextW(dc, w->text.c_str(), -1, &r, format);
  SelectObject(dc, old);
}

}  // namespace

LRESULT CALLBACK StaticProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  Window* w = Get(hwnd);
  if (!w) return 0;
  // Created on demand, so the code below can use s whichever message arrives first.
  if (!w->control) w->control = std::make_unique<StaticState>();
  StaticState* s = StateOf(w);
  switch (msg) {
    case WM_NCCREATE: {
      auto* cs = reinterpret_cast<CREATESTRUCTW*>(lp);
      // A name starting with 0xFFFF is no string: the next word is the resource number, so
      // {0xFFFF, 101} stores 101.
      if (cs && cs->lpszName && cs->lpszName[0] == 0xFFFF) s->resourceId = static_cast<WORD>(cs->lpszName[1]);
      if (cs && (cs->style & SS_SUNKEN)) w->exStyle |= WS_EX_STATICEDGE;
      return DefWindowProcW(hwnd, msg, wp, lp);
    }
    case WM_CREATE:
      LoadResourceImage(w, s);
      // Runs after loading because the size comes from the image. A 48 by 20 bitmap gives a 48 by
      // 20 window, while an icon gives 32 by 32. Either of the two excluded styles keeps the size
      // the creator chose.
      if ((Type(w) == SS_ICON || Type(w) == SS_BITMAP) && s->image && !(w->style & SS_CENTERIMAGE) &&
          !(w->style & SS_REALSIZECONTROL)) {
        int cx = 32, cy = 32;
        if (s->imageType == IMAGE_BITMAP) {
          BITMAP bm{};
          GetObjectW(s->image, sizeof bm, &bm);
          cx = bm.bmWidth;
          cy = bm.bmHeight;
        }
        SetWindowPos(hwnd, nullptr, 0, 0, cx, cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
      }
      return 0;
    case WM_NCHITTEST:
      if (!(w->style & SS_NOTIFY)) return HTTRANSPARENT;
      return DefWindowProcW(hwnd, msg, wp, lp);
    case WM_GETDLGCODE: return DLGC_STATIC;
    case WM_SETFONT:
      // The handle is only stored; a null one makes Paint fall back to SYSTEM_FONT.
      s->font = reinterpret_cast<HFONT>(wp);
      if (lp) InvalidateRect(hwnd, nullptr, TRUE);
      return 0;
    case WM_GETFONT: return reinterpret_cast<LRESULT>(s->font);
    case WM_SETTEXT: {
      LRESULT r = DefWindowProcW(hwnd, msg, wp, lp);
      // Default processing comes first because the loader reads w->text. The window is then looked
      // up again, and if it has gone neither w nor s is touched.
      if ((w = Get(hwnd))) {
        if (Type(w) == SS_ICON || Type(w) == SS_BITMAP) LoadResourceImage(w, s);
        InvalidateRect(hwnd, nullptr, TRUE);
      }
      return r;
    }
    case WM_ENABLE: InvalidateRect(hwnd, nullptr, TRUE); return 0;
    // Claims the background is erased; Paint fills it itself for text and images.
    case WM_ERASEBKGND: return 1;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(hwnd, &ps);
      if (dc) Paint(w, dc);
      EndPaint(hwnd, &ps);
      return 0;
    }
    case WM_LBUTTONDOWN:
    case WM_NCLBUTTONDOWN:
      if (w->style & SS_NOTIFY) NotifyParent(w, STN_CLICKED);
      return 0;
    case WM_LBUTTONDBLCLK:
    case WM_NCLBUTTONDBLCLK:
      if (w->style & SS_NOTIFY) NotifyParent(w, STN_DBLCLK);
      return 0;
    case STM_SETICON:
    case STM_SETIMAGE: {
      HANDLE old = s->image;
      // STM_SETICON carries the handle in wp, while STM_SETIMAGE carries the type in wp and the
      // handle in lp. The previous handle goes back to the caller and is not deleted here.
      s->image = msg == STM_SETICON ? reinterpret_cast<HANDLE>(wp) : reinterpret_cast<HANDLE>(lp);
      s->imageType = msg == STM_SETICON ? IMAGE_ICON : static_cast<UINT>(wp);
      InvalidateRect(hwnd, nullptr, TRUE);
      return reinterpret_cast<LRESULT>(old);
    }
    case STM_GETICON:
    case STM_GETIMAGE: return reinterpret_cast<LRESULT>(s->image);
    default: return DefWindowProcW(hwnd, msg, wp, lp);
  }
}

}  // namespace qvuser
