// The owner-drawn pictures: the layout preview composed off-screen from its
// base and overlays, the copies picture, the printer picture with its
// options and highlights, the lock and help icons and the separators.
#include <initializer_list>
#include <vector>

#include "gdi/userdraw.h"
#include "gdi/wingdi.h"
#include "gdi/wingdi_draw.h"
#include "pages/previews.h"
#include "pages/watermark.h"

namespace {

constexpr COLORREF kMagentaKey = RGB(255, 0, 255);
constexpr COLORREF kOverlayKey = RGB(0, 128, 128);  // 0x808000
constexpr COLORREF kEnlargedKey = RGB(0, 0, 128);   // 0x800000

int Width(const RECT& r) { return r.right - r.left; }
int Height(const RECT& r) { return r.bottom - r.top; }

HBITMAP Load(const UiContext* c, int id) {
  return id != 0 && c->hBitmapModule != nullptr ? LoadBitmapW(c->hBitmapModule, MAKEINTRESOURCEW(id)) : nullptr;
}
SIZE BitmapSize(HBITMAP b) {
  BITMAP info{};
  GetObjectW(b, sizeof info, &info);
  return SIZE{info.bmWidth, info.bmHeight};
}

// Draws a bitmap into the context with a key colour left out, at (x, y), or
// centred in the rectangle as w x h when both are given.
void DrawKeyed(HDC dc, HBITMAP bitmap, int x, int y, COLORREF key, const RECT* centreIn = nullptr, int w = 0,
               int h = 0) {
  if (bitmap == nullptr) return;
  const SIZE size = BitmapSize(bitmap);
  if (w == 0 || h == 0) {
    w = size.cx;
    h = size.cy;
  }
  if (centreIn != nullptr) {
    x = centreIn->left + (Width(*centreIn) - w) / 2;
    y = centreIn->top + (Height(*centreIn) - h) / 2;
  }
  HDC src = CreateCompatibleDC(dc);
  HGDIOBJ old = SelectObject(src, bitmap);
  TransparentBlt(dc, x, y, w, h, src, 0, 0, size.cx, size.cy, key);
  SelectObject(src, old);
  DeleteDC(src);
}

// An off-screen copy of the item in the button face colour; Finish copies it
// to the screen and frees it.
struct OffScreen {
  HDC dc = nullptr;
  HBITMAP bitmap = nullptr;
  HGDIOBJ old = nullptr;
  RECT rect{};
  OffScreen(HDC screen, const RECT& r) : rect(r) {
    dc = CreateCompatibleDC(screen);
    bitmap = CreateCompatibleBitmap(screen, Width(r), Height(r));
    old = SelectObject(dc, bitmap);
    RECT all{0, 0, Width(r), Height(r)};
    FillRect(dc, &all, GetSysColorBrush(COLOR_BTNFACE));
  }
  void Finish(HDC screen) {
    BitBlt(screen, rect.left, rect.top, Width(rect), Height(rect), dc, 0, 0, SRCCOPY);
    SelectObject(dc, old);
    DeleteObject(bitmap);
    DeleteDC(dc);
  }
};

void DrawLayoutPreview(const DRAWITEMSTRUCT* item, UiContext* c, const DEVMODEW* dm, const PRIVDEVMODE* priv) {
  HBITMAP base = Load(c, SelectPreviewBitmap(kIdLayoutPreview, 0, dm, priv));
  if (base == nullptr) return;
  HBITMAP first = Load(c, SelectPreviewBitmap(kIdLayoutPreview, 1, dm, priv));
  HBITMAP second = Load(c, SelectPreviewBitmap(kIdLayoutPreview, 2, dm, priv));
  COLORREF key = LayoutPreviewKeyColor(priv);
  if (priv->Scaling == 2 && priv->ScalingSize > 100 && first != nullptr) {
    // The enlarged page merged into the paper first.
    HDC merge = CreateCompatibleDC(item->hDC);
    HGDIOBJ old = SelectObject(merge, base);
    DrawKeyed(merge, first, 0, 0, kEnlargedKey);
    SelectObject(merge, old);
    DeleteDC(merge);
    DeleteObject(first);
    first = nullptr;
    key = kOverlayKey;
  }
  OffScreen off(item->hDC, item->rcItem);
  DrawKeyed(off.dc, base, 0, 0, key);
  DrawKeyed(off.dc, first, 0, 0, kOverlayKey);
  DrawKeyed(off.dc, second, 0, 0, kOverlayKey);
  off.Finish(item->hDC);
  for (HBITMAP b : {base, first, second})
    if (b != nullptr) DeleteObject(b);
}

void DrawPrinterPicture(const DRAWITEMSTRUCT* item, UiContext* c, const DEVMODEW* dm, const PRIVDEVMODE* priv,
                        BOOL basic) {
  const std::vector<int> layers = PrinterPictureLayers(c, dm, priv, basic);
  if (layers.empty()) return;
  HBITMAP base = Load(c, layers[0]);
  if (base == nullptr) return;
  OffScreen off(item->hDC, item->rcItem);
  DrawKeyed(off.dc, base, 0, 0, kMagentaKey);
  DeleteObject(base);
  for (size_t i = 1; i < layers.size(); ++i) {
    HBITMAP layer = Load(c, layers[i]);
    DrawKeyed(off.dc, layer, 0, 0, kMagentaKey);
    if (layer != nullptr) DeleteObject(layer);
  }
  off.Finish(item->hDC);
}

void DrawBitmapItem(const DRAWITEMSTRUCT* item, UiContext* c, int id, int w = 0, int h = 0) {
  HBITMAP b = Load(c, id);
  if (b == nullptr) return;
  if (w != 0) {
    DrawKeyed(item->hDC, b, 0, 0, kMagentaKey, &item->rcItem, w, h);
  } else {
    DrawKeyed(item->hDC, b, item->rcItem.left, item->rcItem.top, kMagentaKey);
  }
  DeleteObject(b);
}

void HLine(HDC dc, const RECT& r, int y, int color) {
  RECT line{r.left, y, r.right, y + 1};
  FillRect(dc, &line, GetSysColorBrush(color));
}

// Style 1: a shadow line; 2: shadow and highlight; 3: shadow, dark shadow
// and highlight.
void DrawSeparator(HDC dc, const RECT& r, int style) {
  const int colors[3][3] = {{COLOR_BTNSHADOW, -1, -1},
                            {COLOR_BTNSHADOW, COLOR_BTNHIGHLIGHT, -1},
                            {COLOR_BTNSHADOW, COLOR_3DDKSHADOW, COLOR_BTNHIGHLIGHT}};
  for (int i = 0; i < 3; ++i)
    if (colors[style - 1][i] >= 0) HLine(dc, r, r.top + i, colors[style - 1][i]);
}

bool OneOf(int id, std::initializer_list<int> ids) {
  for (int i : ids)
    if (i == id) return true;
  return false;
}

}  // namespace

BOOL DrawPreviewItem(HWND hDlg, const DRAWITEMSTRUCT* pItem, UiContext* pContext, DEVMODEW* pDevMode,
                     PRIVDEVMODE* pPriv) {
  if (pItem == nullptr || pContext == nullptr || pItem->CtlType != ODT_BUTTON) return FALSE;
  const int id = int(pItem->CtlID);
  if (id < 11000) FillRect(pItem->hDC, &pItem->rcItem, GetSysColorBrush(COLOR_BTNFACE));
  if (id == kIdLayoutPreview) {
    DrawLayoutPreview(pItem, pContext, pDevMode, pPriv);
  } else if (id == 1001) {
    if (pDevMode->dmCopies >= 2) DrawBitmapItem(pItem, pContext, pDevMode->dmCollate == 1 ? 380 : 381);
  } else if (id == kIdPrinterPicture || id == kIdAccessoriesPicture) {
    DrawPrinterPicture(pItem, pContext, pDevMode, pPriv, id == kIdPrinterPicture);
  } else if (OneOf(id, {1030, 1031, 2006, 2031, 2057, 2085, 2104, 3019, 3020, 4020, 5030, 5031, 5098, 5100, 21000})) {
    DrawSeparator(pItem->hDC, pItem->rcItem, 2);
  } else if (OneOf(id, {1032, 2007, 3021, 5032, 5092, 5099})) {
    DrawSeparator(pItem->hDC, pItem->rcItem, 3);
  } else if (OneOf(id, {2056, 5091, 5096, 5097})) {
    DrawSeparator(pItem->hDC, pItem->rcItem, 1);
  } else if (OneOf(id, {1034, 1035, 1036, 2730, 2731, 22030})) {
    DrawBitmapItem(pItem, pContext, 497, 16, 16);
  } else if (id == 1041 || id == 2732) {
    DrawBitmapItem(pItem, pContext, 498, 16, 16);
  } else if (id == kIdWmPreview) {
    DrawWatermarkPreview(pItem, hDlg, pContext, pDevMode, pPriv);
  } else {
    return FALSE;
  }
  return TRUE;
}
