// The owner-drawn pictures: the layout preview composed off-screen from its
// base and overlays, the copies picture, the printer picture with its
// options and highlights, the lock and help icons and the separators.
#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "gdi/userdraw.h"
#include "gdi/wingdi.h"
#include "gdi/wingdi_draw.h"
#include "custom_colour.h"
#include "pages/previews.h"
#include "pages/toolkit.h"
#include "pages/watermark.h"
#include "win32/modules.h"

namespace {

// Paints owner-drawn combo items and buttons: DrawPreviewItem picks a painter by control type and
// id, and the painter works from the DRAWITEMSTRUCT, the UiContext and, for the previews, the
// DEVMODE with its private part. Pictures come from the library in hBitmapModule through Load and
// reach the screen mostly through DrawKeyed, which leaves one key colour out. Layered pictures are
// composed in an OffScreen first and copied in one step. Below 16 bits per pixel some pictures go
// through DrawPaletteBitmap instead. Nothing is kept between calls, so a painter frees the GDI
// objects it creates before it returns.
constexpr COLORREF kMagentaKey = RGB(255, 0, 255);
// A COLORREF holds blue in its high byte and red in its low one, so green 128 and blue 128 read as
// 0x808000.
constexpr COLORREF kOverlayKey = RGB(0, 128, 128);  // 0x808000
constexpr COLORREF kEnlargedKey = RGB(0, 0, 128);   // 0x800000

int Width(const RECT& r) { return r.right - r.left; }
int Height(const RECT& r) { return r.bottom - r.top; }

// Id 0 stands for no picture and gives null, as does a library that is not loaded. The caller owns
// the returned bitmap and must delete it.
HBITMAP Load(const UiContext* c, int id) {
  return id != 0 && c->hBitmapModule != nullptr ? LoadBitmapW(c->hBitmapModule, MAKEINTRESOURCEW(id)) : nullptr;
}
SIZE BitmapSize(HBITMAP b) {
  // Zeroed first, so a failed GetObjectW gives a size of 0 x 0 instead of stray values.
  BITMAP info{};
  GetObjectW(b, sizeof info, &info);
  return SIZE{info.bmWidth, info.bmHeight};
}

// Draws a bitmap into the context with a key colour left out, at (x, y), or
// centred in the rectangle as w x h when both are given.
void DrawKeyed(HDC dc, HBITMAP bitmap, int x, int y, COLORREF key, const RECT* centreIn = nullptr, int w = 0,
               int h = 0) {
  // Callers pass layers that did not load straight in and rely on this check to skip them.
  if (bitmap == nullptr) return;
  const SIZE size = BitmapSize(bitmap);
  // Either measure left at 0 means the bitmap's own size, drawn without stretching.
  if (w == 0 || h == 0) {
    w = size.cx;
    h = size.cy;
  }
  if (centreIn != nullptr) {
    // The given x and y are ignored here. A 16-pixel icon in a rectangle 20 wide starts (20 - 16)
    // / 2 = 2 pixels from its left edge.
    x = centreIn->left + (Width(*centreIn) - w) / 2;
    y = centreIn->top + (Height(*centreIn) - h) / 2;
  }
  HDC src = CreateCompatibleDC(dc);
  // A bitmap can be selected into only one DC at a time, so the caller must not have it selected
  // elsewhere; it is released below so that the caller can delete it.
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
  // Place of the item on the screen; inside dc the same area starts at (0, 0), so layers are drawn
  // without the item's offset.
  RECT rect{};
  OffScreen(HDC screen, const RECT& r) : rect(r) {
    dc = CreateCompatibleDC(screen);
    // Made compatible with the screen, not with dc: a new memory DC holds a 1 x 1 monochrome
    // bitmap, and a bitmap matched to it would be monochrome too.
    bitmap = CreateCompatibleBitmap(screen, Width(r), Height(r));
    old = SelectObject(dc, bitmap);
    RECT all{0, 0, Width(r), Height(r)};
    FillRect(dc, &all, GetSysColorBrush(COLOR_BTNFACE));
  }
  // Must be called once for each OffScreen. There is no destructor, so a return between
  // construction and this call would leak the DC and the bitmap.
  void Finish(HDC screen) {
    BitBlt(screen, rect.left, rect.top, Width(rect), Height(rect), dc, 0, 0, SRCCOPY);
    // The bitmap has to leave the DC before it can be deleted.
    SelectObject(dc, old);
    DeleteObject(bitmap);
    DeleteDC(dc);
  }
};

void DrawLayoutPreview(const DRAWITEMSTRUCT* item, UiContext* c, const DEVMODEW* dm, const PRIVDEVMODE* priv) {
  // Layer 0 is the paper; without it nothing is drawn, and the overlays are not even loaded, so
  // there is nothing to free on this return.
  HBITMAP base = Load(c, SelectPreviewBitmap(kIdLayoutPreview, 0, dm, priv));
  if (base == nullptr) return;
  HBITMAP first = Load(c, SelectPreviewBitmap(kIdLayoutPreview, 1, dm, priv));
  HBITMAP second = Load(c, SelectPreviewBitmap(kIdLayoutPreview, 2, dm, priv));
  COLORREF key = LayoutPreviewKeyColor(priv);
  // Only an enlargement takes this path: with Scaling 2, a ScalingSize of 150 merges the first
  // overlay into the base, while 100 or less leaves it a separate layer.
  if (priv->Scaling == 2 && priv->ScalingSize > 100 && first != nullptr) {
    // The enlarged page merged into the paper first.
    HDC merge = CreateCompatibleDC(item->hDC);
    HGDIOBJ old = SelectObject(merge, base);
    DrawKeyed(merge, first, 0, 0, kEnlargedKey);
    // The base must be out of this DC before DrawKeyed selects it into its own below.
    SelectObject(merge, old);
    DeleteDC(merge);
    DeleteObject(first);
    // Cleared so that the overlay is neither drawn a second time nor deleted again by the loop at
    // the end.
    first = nullptr;
    // Replaces the key chosen by LayoutPreviewKeyColor, because the base now carries the overlay's
    // pixels as well.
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
  // The list runs from bottom to top. An empty list or a bottom layer that fails to load leaves
  // the picture undrawn; a later layer that fails is simply skipped.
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
  // A given width centres the picture in the item and stretches it to w x h, so both must be
  // given; otherwise it goes to the top left corner in its own size.
  if (w != 0) {
    DrawKeyed(item->hDC, b, 0, 0, kMagentaKey, &item->rcItem, w, h);
  } else {
    DrawKeyed(item->hDC, b, item->rcItem.left, item->rcItem.top, kMagentaKey);
  }
  DeleteObject(b);
}

void HLine(HDC dc, const RECT& r, int y, int color) {
  // FillRect leaves out the bottom edge, so y to y + 1 is exactly one row.
  RECT line{r.left, y, r.right, y + 1};
  FillRect(dc, &line, GetSysColorBrush(color));
}

// Style 1: a shadow line; 2: shadow and highlight; 3: shadow, dark shadow
// and highlight.
void DrawSeparator(HDC dc, const RECT& r, int style) {
  const int colors[3][3] = {{COLOR_BTNSHADOW, -1, -1},
                            {COLOR_BTNSHADOW, COLOR_BTNHIGHLIGHT, -1},
                            {COLOR_BTNSHADOW, COLOR_3DDKSHADOW, COLOR_BTNHIGHLIGHT}};
  // The style must be 1 to 3, as it indexes the table. Unused rows hold -1 and the test is >= 0
  // because 0 is itself a valid system colour index. Style 2 fills rows top and top + 1.
  for (int i = 0; i < 3; ++i)
    if (colors[style - 1][i] >= 0) HLine(dc, r, r.top + i, colors[style - 1][i]);
}

// Text in a colour with a transparent background.
void DrawTextIn(HDC dc, LPCWSTR text, RECT r, UINT format, COLORREF color) {
  // Mode and colour are put back afterwards, since the DC belongs to the caller.
  const int oldMode = SetBkMode(dc, TRANSPARENT);
  const COLORREF oldColor = SetTextColor(dc, color);
  DrawTextW(dc, text, -1, &r, format);
  SetTextColor(dc, oldColor);
  SetBkMode(dc, oldMode);
}

// A palette picture of the library drawn from its RT_BITMAP data with a
// palette of its colour table, for displays below 16 bits per pixel. The
// data comes from outside: a header, bit count (1, 4, 8), colour count or
// size that does not fit the resource draws nothing.
bool DrawPaletteBitmap(HDC dc, const UiContext* c, int id, const RECT& r, COLORREF key, int w, int h) {
  if (c->hBitmapModule == nullptr) return false;
  HRSRC res = FindResourceW(c->hBitmapModule, MAKEINTRESOURCEW(id), RT_BITMAP);
  if (res == nullptr) return false;
  const DWORD size = SizeofResource(c->hBitmapModule, res);
  HGLOBAL g = LoadResource(c->hBitmapModule, res);
  const auto* data = g != nullptr ? static_cast<const BYTE*>(LockResource(g)) : nullptr;
  if (data == nullptr || size < sizeof(BITMAPINFOHEADER)) return false;
  BITMAPINFOHEADER hdr;
  // Copied out rather than read in place, so the checks and the later arithmetic use one local
  // header.
  std::memcpy(&hdr, data, sizeof hdr);
  const int bits = hdr.biBitCount;
  // A negative height is allowed, as it marks a bitmap stored from the top row down. The limit of
  // 4096 each way also keeps the size arithmetic below small.
  if (hdr.biSize < sizeof(BITMAPINFOHEADER) || hdr.biSize > size || (bits != 1 && bits != 4 && bits != 8) ||
      hdr.biWidth <= 0 || hdr.biHeight == 0 || hdr.biWidth > 4096 || hdr.biHeight > 4096 || hdr.biHeight < -4096 ||
      hdr.biCompression != BI_RGB)
    return false;
  // A count of 0 means a full table: 2 colours at 1 bit, 16 at 4 bits, 256 at 8 bits.
  const DWORD colours = hdr.biClrUsed != 0 ? hdr.biClrUsed : (1u << bits);
  if (colours > (1u << bits)) return false;
  // Rows are padded to 4 bytes: 10 pixels at 4 bits are 40 bits, (40 + 31) / 32 = 2 words, so 8
  // bytes.
  const uint64_t stride = ((uint64_t(hdr.biWidth) * bits + 31) / 32) * 4;
  // Widened before the sign is turned, so the negation cannot overflow.
  const uint64_t height = hdr.biHeight < 0 ? uint64_t(-int64_t(hdr.biHeight)) : uint64_t(hdr.biHeight);
  // Offset of the pixels, behind the header and its 4-byte colour entries: a 40-byte header with
  // 16 colours gives 40 + 64 = 104.
  const uint64_t table = hdr.biSize + uint64_t(colours) * 4;
  // The sum is done in 64 bits, so it cannot wrap round and pass; from here on the colour table
  // and the rows are known to lie within the resource.
  if (table + stride * height > size) return false;
  // LOGPALETTE already contains one entry, so the buffer has room for one more than is used.
  std::vector<BYTE> logical(sizeof(LOGPALETTE) + colours * sizeof(PALETTEENTRY));
  auto* pal = reinterpret_cast<LOGPALETTE*>(logical.data());
  pal->palVersion = 0x300;
  pal->palNumEntries = WORD(colours);
  const BYTE* quad = data + hdr.biSize;
  // The resource stores blue, green, red, while a PALETTEENTRY wants red, green, blue; hence the
  // order 2, 1, 0.
  for (DWORD i = 0; i < colours; ++i)
    pal->palPalEntry[i] = PALETTEENTRY{quad[4 * i + 2], quad[4 * i + 1], quad[4 * i], 0};
  HPALETTE palette = CreatePalette(pal);
  HPALETTE oldPalette = palette != nullptr ? SelectPalette(dc, palette, FALSE) : nullptr;
  // Selected and realized before CreateDIBitmap, which matches the picture's colours against the
  // palette that the DC has at that moment. If no palette could be made, the picture is still
  // drawn with the DC's own.
  if (palette != nullptr) RealizePalette(dc);
  HBITMAP bitmap = CreateDIBitmap(dc, &hdr, CBM_INIT, data + table, reinterpret_cast<const BITMAPINFO*>(data),
                                  DIB_RGB_COLORS);
  if (bitmap != nullptr) {
    DrawKeyed(dc, bitmap, r.left, r.top, key, w != 0 ? &r : nullptr, w, h);
    DeleteObject(bitmap);
  }
  if (palette != nullptr) {
    // The old palette goes back first, because a palette must not be deleted while a DC still has
    // it selected.
    SelectPalette(dc, oldPalette, FALSE);
    DeleteObject(palette);
  }
  return bitmap != nullptr;
}

bool PaletteDisplay(HDC dc) { return GetDeviceCaps(dc, BITSPIXEL) < 16; }

// Every other pixel of the rectangle's edges.
void DottedFrame(HDC dc, const RECT& r, COLORREF color) {
  // Right and bottom lie outside the rectangle, so the far edges are at right - 1 and bottom - 1.
  for (int x = r.left; x < r.right; x += 2) {
    SetPixelV(dc, x, r.top, color);
    SetPixelV(dc, x, r.bottom - 1, color);
  }
  for (int y = r.top; y < r.bottom; y += 2) {
    SetPixelV(dc, r.left, y, color);
    SetPixelV(dc, r.right - 1, y, color);
  }
}

// The colour-mode (1022) and border-line (1011) combo items.
void DrawComboItem(HWND hDlg, const DRAWITEMSTRUCT* item, const UiContext* c) {
  // An item id of -1 comes when the combo box has no item to show, for example when it is empty.
  if (int(item->itemID) < 0) return;
  int back = COLOR_WINDOW, fore = COLOR_WINDOWTEXT;
  // Selection and focus win over the disabled look when both are set.
  if (item->itemState & (ODS_SELECTED | ODS_FOCUS)) {
    back = COLOR_HIGHLIGHT;
    fore = COLOR_HIGHLIGHTTEXT;
  } else if (item->itemState & ODS_DISABLED) {
    back = COLOR_BTNFACE;
    fore = COLOR_BTNSHADOW;
  }
  HDC dc = item->hDC;
  const RECT& r = item->rcItem;
  FillRect(dc, &r, GetSysColorBrush(back));
  const COLORREF text = GetSysColor(fore);
  if (item->CtlID == 1022) {
    int icon = 220;
    // The icon follows the item's data, not its position in the list; a value not listed keeps
    // icon 220.
    switch (int(item->itemData)) {
      case 1: icon = 221; break;
      case 3: icon = 222; break;
      case 4: icon = 223; break;
      case 5: icon = 224; break;
      case 255: icon = 225; break;
      default: break;
    }
    HBITMAP b = Load(c, icon);
    // The icon is taken to be 16 pixels high: in a row of 20 it starts 2 pixels down. Icon 222 is
    // keyed on magenta, the others on the overlay colour.
    DrawKeyed(dc, b, r.left + 1, r.top + (Height(r) - 16) / 2, icon == 222 ? kMagentaKey : kOverlayKey);
    if (b != nullptr) DeleteObject(b);
    WCHAR label[256] = {};
    // The length excludes the terminator, so 255 characters still fit the buffer; a longer text is
    // not fetched and the label stays empty.
    if (SendDlgItemMessageW(hDlg, 1022, CB_GETLBTEXTLEN, item->itemID, 0) < 256)
      SendDlgItemMessageW(hDlg, 1022, CB_GETLBTEXT, item->itemID, reinterpret_cast<LPARAM>(label));
    // The text starts at 18: 1 pixel of margin, 16 of icon and 1 of gap.
    DrawTextIn(dc, label, RECT{r.left + 18, r.top, r.right, r.bottom}, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX, text);
  } else {
    const int y = r.top + Height(r) / 2;
    // The first two positions are drawn as line samples, solid and dashed, and the rest show a
    // string, so the list must be filled in that order.
    if (item->itemID == 0) {
      RECT line{r.left + 2, y, r.right - 3, y + 1};
      HBRUSH brush = CreateSolidBrush(text);
      FillRect(dc, &line, brush);
      DeleteObject(brush);
    } else if (item->itemID == 1) {
      HBRUSH brush = CreateSolidBrush(text);
      // Dashes of 4 pixels with gaps of 4, starting at left + 2, left + 10 and so on; the last is
      // cut off at right - 3.
      for (int x = r.left + 2; x < r.right - 3; x += 8) {
        RECT dash{x, y, std::min<int>(x + 4, r.right - 3), y + 1};
        FillRect(dc, &dash, brush);
      }
      DeleteObject(brush);
    } else {
      WCHAR none[64] = {};
      LoadResString(10282, none, 64);
      DrawTextIn(dc, none, r, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX, text);
    }
  }
  // Drawn last, as the background fill would wipe it out.
  if (item->itemState & ODS_FOCUS) DottedFrame(dc, r, GetSysColor(COLOR_INFOBK));
}

void DrawPageLogo(const DRAWITEMSTRUCT* item, const UiContext* c) {
  // Bitmap 417 is drawn with its own colour table on low-depth displays, and 418 is loaded the
  // usual way on the others.
  if (PaletteDisplay(item->hDC)) {
    DrawPaletteBitmap(item->hDC, c, 417, item->rcItem, kMagentaKey, 0, 0);
    return;
  }
  HBITMAP b = Load(c, 418);
  DrawKeyed(item->hDC, b, item->rcItem.left, item->rcItem.top, kMagentaKey);
  if (b != nullptr) DeleteObject(b);
}

// The Advanced page's colour preview: the mono pictures whole, the others
// with purple left out (their palette copies, 59 on, below 16 bits).
void DrawColorPreview(HWND hDlg, const DRAWITEMSTRUCT* item, const UiContext* c, const PRIVDEVMODE* priv) {
  // The choice depends on the live state of the check box as well as on the settings, so the item
  // must be redrawn when the box changes.
  const int id = SelectColorPreviewBitmap(priv, IsDlgButtonChecked(hDlg, kIdColorPreviewOption) == BST_CHECKED);
  constexpr COLORREF kPurpleKey = RGB(128, 0, 128);
  const RECT& r = item->rcItem;
  // These two are copied without a key colour and at any colour depth, so they need no palette
  // copy.
  if (id == 370 || id == 371) {
    HBITMAP b = Load(c, id);
    if (b == nullptr) return;
    const SIZE size = BitmapSize(b);
    HDC src = CreateCompatibleDC(item->hDC);
    HGDIOBJ old = SelectObject(src, b);
    BitBlt(item->hDC, r.left, r.top, size.cx, size.cy, src, 0, 0, SRCCOPY);
    SelectObject(src, old);
    DeleteDC(src);
    DeleteObject(b);
    return;
  }
  if (PaletteDisplay(item->hDC)) {
    DrawPaletteBitmap(item->hDC, c, id + 59, r, kPurpleKey, 0, 0);
    return;
  }
  HBITMAP b = Load(c, id);
  DrawKeyed(item->hDC, b, r.left, r.top, kPurpleKey);
  if (b != nullptr) DeleteObject(b);
}

// One edge pair: top and left in one colour, bottom and right in another.
void Edge(HDC dc, const RECT& e, int topLeft, int bottomRight) {
  RECT top{e.left, e.top, e.right, e.top + 1}, left{e.left, e.top, e.left + 1, e.bottom};
  RECT bottom{e.left, e.bottom - 1, e.right, e.bottom}, right{e.right - 1, e.top, e.right, e.bottom};
  // Bottom and right go first, so the top-left colour wins the two corner pixels that the pairs
  // share, top right and bottom left.
  FillRect(dc, &bottom, GetSysColorBrush(bottomRight));
  FillRect(dc, &right, GetSysColorBrush(bottomRight));
  FillRect(dc, &top, GetSysColorBrush(topLeft));
  FillRect(dc, &left, GetSysColorBrush(topLeft));
}
// A negative n enlarges the rectangle, which the scaling preview uses.
RECT Inset(const RECT& r, int n) { return RECT{r.left + n, r.top + n, r.right - n, r.bottom - n}; }

// A sunken double edge: the outer dark shadow and highlight, the inner
// shadow and light.
void DrawPanelFrame(HDC dc, const RECT& r) {
  Edge(dc, r, COLOR_3DDKSHADOW, COLOR_BTNHIGHLIGHT);
  Edge(dc, Inset(r, 1), COLOR_BTNSHADOW, COLOR_3DLIGHT);
}
void DrawRaised(HDC dc, const RECT& r) {
  Edge(dc, r, COLOR_BTNHIGHLIGHT, COLOR_3DDKSHADOW);
  Edge(dc, Inset(r, 1), COLOR_3DLIGHT, COLOR_BTNSHADOW);
}

// The tab frame of a state: 1 raised, 2 focused (outline, raised, dotted
// focus), 3 pressed and focused (outline, sunken, dotted focus), 4 sunken.
void DrawTabFrame(HDC dc, const RECT& r, int state) {
  if (state == 1) return DrawRaised(dc, r);
  if (state == 4) return DrawPanelFrame(dc, r);
  HBRUSH outline = GetSysColorBrush(COLOR_3DDKSHADOW);
  // States 2 and 3 spend the outermost pixel on this outline, so their edge moves in by one.
  FrameRect(dc, &r, outline);
  if (state == 2) {
    DrawRaised(dc, Inset(r, 1));
  } else {
    DrawPanelFrame(dc, Inset(r, 1));
  }
  DottedFrame(dc, Inset(r, 4), GetSysColor(COLOR_3DDKSHADOW));
}

// An icon of the library centred as size x size in the item (one pixel down
// and right when shifted) in its tab frame; palette copies below 16 bits when
// given.
void DrawTabIcon(const DRAWITEMSTRUCT* item, const UiContext* c, int id, int paletteId, int size, int state,
                 bool shifted) {
  RECT r = item->rcItem;
  // Only the icon moves; the frame at the end uses the unshifted item and is drawn over the icon.
  if (shifted) OffsetRect(&r, 1, 1);
  if (paletteId != 0 && PaletteDisplay(item->hDC)) {
    DrawPaletteBitmap(item->hDC, c, paletteId, r, kMagentaKey, size, size);
  } else if (HBITMAP b = Load(c, id)) {
    DrawKeyed(item->hDC, b, 0, 0, kMagentaKey, &r, size, size);
    DeleteObject(b);
  }
  DrawTabFrame(item->hDC, item->rcItem, state);
}

void DrawAdvancedTab(const DRAWITEMSTRUCT* item, const UiContext* c) {
  // DrawPreviewItem sends only 2000 to 2004 here, so the index is 0 to 4.
  const int index = int(item->CtlID) - 2000;
  const bool current = index == c->CurrentTab;
  int state = 0;
  // A change of selection is judged by the new state: pressed, or released on the current tab,
  // gives 3, and released on another tab gives 2.
  if (item->itemAction & ODA_SELECT) {
    state = (item->itemState & ODS_SELECTED) || current ? 3 : 2;
  } else if (item->itemState & ODS_FOCUS) {
    state = current ? 3 : 2;
  } else {
    state = current ? 4 : 1;
  }
  // The icon follows the tab's kind, not its position: kind 2 gives icon 202. Palette id 0 means
  // there is no palette copy, and the sunken states 3 and 4 shift the icon.
  DrawTabIcon(item, c, 200 + c->TabKinds[index], 0, 32, state, state >= 3);
}

void DrawSupportIcon(const DRAWITEMSTRUCT* item, const UiContext* c) {
  const int index = int(item->CtlID) - 4013;
  const bool disabled = (item->itemState & ODS_DISABLED) != 0;
  // Buttons 4013 to 4017 use icons 211 to 215. The first two have icons of their own for the
  // disabled state, 210 and 216.
  int id = 211 + index;
  if (disabled && index == 0) id = 210;
  if (disabled && index == 1) id = 216;
  // Looked up after the disabled icons were chosen, so 210 and 216 are loaded the usual way even
  // on low-depth displays.
  const int paletteId = id == 211 ? 433 : id == 212 ? 434 : 0;
  int state = 1;
  if (item->itemAction & ODA_SELECT) {
    state = (item->itemState & ODS_SELECTED) ? 3 : 2;
  } else if (item->itemState & ODS_FOCUS) {
    state = 2;
  }
  DrawTabIcon(item, c, id, paletteId, 48, state, (item->itemState & ODS_SELECTED) != 0);
}

void FillColor(HDC dc, const RECT& r, COLORREF color) {
  HBRUSH brush = CreateSolidBrush(color);
  FillRect(dc, &r, brush);
  DeleteObject(brush);
}
void FrameColor(HDC dc, const RECT& r, COLORREF color) {
  HBRUSH brush = CreateSolidBrush(color);
  FrameRect(dc, &r, brush);
  DeleteObject(brush);
}
// A black frame with a 2-pixel grey shadow on its right and bottom.
void PaperFrame(HDC dc, const RECT& r) {
  FrameColor(dc, r, RGB(0, 0, 0));
  // The shadow lies outside r, so a caller must leave 2 pixels free to the right and below.
  FillColor(dc, RECT{r.right, r.top + 2, r.right + 2, r.bottom + 2}, RGB(128, 128, 128));
  FillColor(dc, RECT{r.left + 2, r.bottom, r.right + 2, r.bottom + 2}, RGB(128, 128, 128));
}
// A w x h rectangle in the area's corner: 0 top-left, 1 top-right, 2
// bottom-right, 3 bottom-left.
RECT InCorner(const RECT& a, int w, int h, int corner) {
  // For an area from (0, 0) to (100, 100), a 40 x 30 rectangle in corner 2 becomes (60, 70) to
  // (100, 100).
  const int x = corner == 1 || corner == 2 ? a.right - w : a.left;
  const int y = corner == 2 || corner == 3 ? a.bottom - h : a.top;
  return RECT{x, y, x + w, y + h};
}
void StretchInto(HDC dc, HBITMAP b, const RECT& to) {
  const SIZE size = BitmapSize(b);
  HDC src = CreateCompatibleDC(dc);
  HGDIOBJ old = SelectObject(src, b);
  // Drops surplus rows and columns when shrinking instead of combining their colours. The mode
  // stays set on the DC.
  SetStretchBltMode(dc, COLORONCOLOR);
  StretchBlt(dc, to.left, to.top, Width(to), Height(to), src, 0, 0, size.cx, size.cy, SRCCOPY);
  SelectObject(src, old);
  DeleteDC(src);
}

// The Advanced page's scaling preview: the document turned by mirror and
// reverse printing, sized by the scaling mode, on its paper.
void DrawScalingPreview(const DRAWITEMSTRUCT* item, const UiContext* c, const DEVMODEW* dm, const PRIVDEVMODE* priv) {
  if (!(item->itemAction & (ODA_DRAWENTIRE | ODA_SELECT))) return;
  const int turn = priv->bImageProcess & 3;
  // Four turns with two orientations each: both turns set (3) and landscape give 390 + 6 + 1 =
  // 397.
  HBITMAP doc = Load(c, 390 + 2 * turn + (dm->dmOrientation == 2 ? 1 : 0));
  if (doc == nullptr) return;
  // The corner the document keeps: none top-left, mirror top-right, reverse
  // bottom-right, both bottom-left (InCorner's numbers in the same order).
  const int corner = turn == 1 ? 1 : turn == 2 ? 2 : turn == 3 ? 3 : 0;
  HDC dc = item->hDC;
  const RECT& r = item->rcItem;
  // Leaves 2 pixels at the right and bottom for the shadow of PaperFrame.
  const RECT area{r.left, r.top, r.right - 2, r.bottom - 2};
  const COLORREF blue = RGB(0, 0, 255);
  // A size of 0 or less counts as 100, which also keeps the division below from meeting a zero.
  const int size = priv->ScalingSize > 0 ? priv->ScalingSize : 100;
  if (priv->Scaling == 2 && size > 100) {
    // The document fills the item and the paper shrinks instead: at 200 the paper is half as wide
    // and half as high, set in the corner that the document keeps.
    const RECT paper = InCorner(area, Width(area) * 100 / size, Height(area) * 100 / size, corner);
    // The whole document in the menu colour where it is white, the paper's
    // part as it is.
    HDC off = CreateCompatibleDC(dc);
    HBITMAP plain = CreateCompatibleBitmap(dc, Width(r), Height(r));
    HGDIOBJ old = SelectObject(off, plain);
    StretchInto(off, doc, RECT{0, 0, Width(r), Height(r)});
    // Taken out of the DC because DrawKeyed selects the bitmap into one of its own; it is selected
    // again for the copy below.
    SelectObject(off, old);
    FillColor(dc, r, GetSysColor(COLOR_MENU));
    DrawKeyed(dc, plain, r.left, r.top, RGB(255, 255, 255));
    old = SelectObject(off, plain);
    // The off-screen picture starts at (0, 0), so the item's origin is subtracted to find the part
    // under the paper.
    BitBlt(dc, paper.left, paper.top, Width(paper), Height(paper), off, paper.left - r.left, paper.top - r.top, SRCCOPY);
    SelectObject(off, old);
    DeleteObject(plain);
    DeleteDC(off);
    PaperFrame(dc, paper);
    FrameColor(dc, Inset(r, 2), blue);
  } else if (priv->Scaling == 3) {
    FillColor(dc, area, RGB(255, 255, 255));
    // Nine tenths of the area, centred: a width of 100 gives 90, starting 5 in.
    const int w = Width(area) * 9 / 10, h = Height(area) * 9 / 10;
    const int x = area.left + (Width(area) - w) / 2, y = area.top + (Height(area) - h) / 2;
    const RECT docRect{x, y, x + w, y + h};
    StretchInto(dc, doc, docRect);
    // The printable area: a blue frame, and a light grey band of 4 pixels
    // from 2 pixels outside it.
    FrameColor(dc, Inset(area, 4), blue);
    // Four nested one-pixel frames, inset by 2, 1, 0 and -1; the last lies one pixel outside the
    // area.
    for (int k = 2; k >= -1; --k) FrameColor(dc, Inset(area, k), RGB(216, 216, 216));
  } else {
    RECT docRect = area;
    if (priv->Scaling == 2) {
      FillColor(dc, area, RGB(255, 255, 255));
      // Sizes above 100 were handled earlier, so the document fits: an area 80 wide at 50 gives
      // 40. White was filled first because the document leaves part of the paper bare.
      docRect = InCorner(area, Width(area) * size / 100, Height(area) * size / 100, corner);
    }
    StretchInto(dc, doc, docRect);
    if (priv->Scaling == 1 || priv->Scaling == 2) FrameColor(dc, Inset(docRect, 2), blue);
    // Comes after the document, which can reach the paper's edge and would cover the frame.
    PaperFrame(dc, area);
  }
  DeleteObject(doc);
}

// The Support page's model name (4007): the control's text in bold on white.
void DrawModelName(HWND hDlg, const DRAWITEMSTRUCT* item) {
  // Room for 32 characters and the terminator; a longer text is cut off.
  WCHAR name[33] = {};
  GetDlgItemTextW(hDlg, int(item->CtlID), name, 33);
  FillColor(item->hDC, item->rcItem, RGB(255, 255, 255));
  HFONT font = CreateFontW(8, 0, 0, 0, FW_BOLD, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                           CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH, u"MS Sans Serif");
  HGDIOBJ old = SelectObject(item->hDC, font);
  DrawTextIn(item->hDC, name, item->rcItem, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX, RGB(0, 0, 0));
  SelectObject(item->hDC, old);
  DeleteObject(font);
}

// A Support button's caption (4008-4012): the text of its button (4013-4017),
// centred with word breaks, engraved while the button is disabled.
void DrawSupportCaption(HWND hDlg, const DRAWITEMSTRUCT* item) {
  // Captions and buttons are paired by number, 4008 with 4013 up to 4012 with 4017, so the two
  // ranges must stay 5 apart.
  const HWND button = GetDlgItem(hDlg, int(item->CtlID) + 5);
  WCHAR text[129] = {};
  if (button != nullptr) GetWindowTextW(button, text, 129);
  const UINT format = DT_CENTER | DT_WORDBREAK;
  // The font belongs to the dialog and is not deleted here. A dialog on the system font answers
  // null; then nothing is selected and there is nothing to restore.
  HGDIOBJ old = SelectObject(item->hDC, reinterpret_cast<HGDIOBJ>(SendMessageW(hDlg, WM_GETFONT, 0, 0)));
  if (button != nullptr && !IsWindowEnabled(button)) {
    RECT shifted = item->rcItem;
    OffsetRect(&shifted, 1, 1);
    // The white copy one pixel down and right goes first, so the grey text lies over it and looks
    // engraved.
    DrawTextIn(item->hDC, text, shifted, format, RGB(255, 255, 255));
    DrawTextIn(item->hDC, text, item->rcItem, format, GetSysColor(COLOR_GRAYTEXT));
  } else {
    DrawTextIn(item->hDC, text, item->rcItem, format, GetSysColor(COLOR_BTNTEXT));
  }
  if (old != nullptr) SelectObject(item->hDC, old);
}

bool OneOf(int id, std::initializer_list<int> ids) {
  for (int i : ids)
    if (i == id) return true;
  return false;
}

}  // namespace

// Returns TRUE for an item it recognizes, even when a picture could not be loaded, and FALSE for
// the rest. pDevMode and pPriv are not checked here, and the preview painters read through them,
// so they must be valid for those items.
BOOL DrawPreviewItem(HWND hDlg, const DRAWITEMSTRUCT* pItem, UiContext* pContext, DEVMODEW* pDevMode,
                     PRIVDEVMODE* pPriv) {
  if (pItem == nullptr || pContext == nullptr) return FALSE;
  if (pItem->CtlType == ODT_COMBOBOX) {
    if (pItem->CtlID != 1022 && pItem->CtlID != 1011) return FALSE;
    DrawComboItem(hDlg, pItem, pContext);
    return TRUE;
  }
  if (pItem->CtlType != ODT_BUTTON) return FALSE;
  const int id = int(pItem->CtlID);
  // Keyed pictures show what lies beneath them, so the face is filled first. Ids from 11000 up,
  // such as 21000 and 22030, are drawn over the background already there.
  if (id < 11000) FillRect(pItem->hDC, &pItem->rcItem, GetSysColorBrush(COLOR_BTNFACE));
  if (id == kIdLayoutPreview) {
    DrawLayoutPreview(pItem, pContext, pDevMode, pPriv);
  } else if (id == 1001) {
    // With a single copy only the plain face is left.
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
  } else if (id == 1033 || id == 2009 || id == 24000) {
    DrawPageLogo(pItem, pContext);
  } else if (id == kIdDuplexPreview) {
    DrawBitmapItem(pItem, pContext, SelectPreviewBitmap(kIdDuplexPreview, 0, pDevMode, pPriv));
  } else if (id == kIdColorPreview) {
    DrawColorPreview(hDlg, pItem, pContext, pPriv);
  } else if (OneOf(id, {2010, 2035, 2060, 2087, 3000, 4018, 5000, 5077})) {
    DrawPanelFrame(pItem->hDC, pItem->rcItem);
    // The controls that lie on these frames are painted again over them.
    if (id == 2010) InvalidateRect(GetDlgItem(hDlg, 2013), nullptr, FALSE);
    // Passing FALSE repaints the control without erasing its background first.
    if (id == 4018) InvalidateRect(GetDlgItem(hDlg, 4019), nullptr, FALSE);
  } else if (id >= 2000 && id <= 2004) {
    DrawAdvancedTab(pItem, pContext);
  } else if (id >= 4013 && id <= 4017) {
    DrawSupportIcon(pItem, pContext);
  } else if (id == 4006) {
    if (PaletteDisplay(pItem->hDC)) {
      DrawPaletteBitmap(pItem->hDC, pContext, 435, pItem->rcItem, kMagentaKey, 0, 0);
    } else {
      DrawBitmapItem(pItem, pContext, 412);
    }
  } else if (id == 5001) {
    DrawColorSample(hDlg, pItem, pContext);
  } else if (id == 5106) {
    DrawBitmapItem(pItem, pContext, 413, 180, 60);
  } else if (id == 4007) {
    DrawModelName(hDlg, pItem);
  } else if (id >= 4008 && id <= 4012) {
    DrawSupportCaption(hDlg, pItem);
  } else if (id == 2090) {
    DrawScalingPreview(pItem, pContext, pDevMode, pPriv);
  } else if (id == kIdWmPreview) {
    DrawWatermarkPreview(pItem, hDlg, pContext, pDevMode, pPriv);
  } else {
    return FALSE;
  }
  return TRUE;
}
