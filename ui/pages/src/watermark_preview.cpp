// The watermark preview: a small picture of the paper with the watermark's
// text turned about its centre, or its bitmap scaled as it prints, at the
// watermark's place; the rectangle it covers is kept for the editor's hit
// test and its redraws.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "pages/watermark.h"
#include "watermark_internal.h"
#include "win32/memory.h"

using namespace qvwm;

namespace {

// Cosine and sine at every 5 degrees from 0 to 180.
constexpr double kCos[37] = {
    1.0000000,  0.9961947,  0.9848078,  0.9659258,  0.9396926,  0.9063078,  0.8660254,  0.8191520,
    0.7660444,  0.7071068,  0.6427876,  0.5735764,  0.5000000,  0.4226183,  0.3420201,  0.2588190,
    0.1736482,  0.0871557,  0.0000000,  -0.0871557, -0.1736482, -0.2588190, -0.3420201, -0.4226183,
    -0.5000000, -0.5735764, -0.6427876, -0.7071068, -0.7660444, -0.8191520, -0.8660254, -0.9063078,
    -0.9396926, -0.9659258, -0.9848078, -0.9961947, -1.0000000};
// Entry i is the sine of 5 * i degrees, as in kCos. Both tables include 180 degrees, so the step
// from 175 has an upper neighbour to interpolate towards.
constexpr double kSin[37] = {
    0.0000000, 0.0871557, 0.1736482, 0.2588190, 0.3420201, 0.4226183, 0.5000000, 0.5735764, 0.6427876, 0.7071068,
    0.7660444, 0.8191520, 0.8660254, 0.9063078, 0.9396926, 0.9659258, 0.9848078, 0.9961947, 1.0000000, 0.9961947,
    0.9848078, 0.9659258, 0.9396926, 0.9063078, 0.8660254, 0.8191520, 0.7660444, 0.7071068, 0.6427876, 0.5735764,
    0.5000000, 0.4226183, 0.3420201, 0.2588190, 0.1736482, 0.0871557, 0.0000000};

constexpr COLORREF kGrey = 0x808080;

// The angle of an escapement (tenths of a degree) from the table: linear
// between the 5-degree steps; above 180 degrees the values of a - 180
// negated.
void AngleCosSin(LONG escapement, double* c, double* s) {
  // fmod keeps the sign of its argument, so a negative angle is brought into range afterwards:
  // -900 gives -90, then 270.
  double a = std::fmod(escapement / 10.0, 360.0);
  if (a < 0) a += 360.0;
  double sign = 1.0;
  // A half turn negates both values: 2250 becomes 45 degrees with sign -1, and cosine and sine
  // both come out as -0.7071068.
  if (a > 180.0) {
    a -= 180.0;
    sign = -1.0;
  }
  // The cap matters at exactly 180 degrees: i stays 35 and t becomes 1, which yields the last
  // entry without reading past the table.
  const int i = std::min(35, static_cast<int>(a / 5.0));
  const double t = (a - 5.0 * i) / 5.0;
  *c = sign * (kCos[i] + (kCos[i + 1] - kCos[i]) * t);
  *s = sign * (kSin[i] + (kSin[i + 1] - kSin[i]) * t);
}

// Halves go away from zero: 2.5 gives 3 and -2.5 gives -3.
LONG Round(double v) { return static_cast<LONG>(std::lround(v)); }

// Number of colour table entries between the header and the pixels. A zero biClrUsed means a full
// table up to 8 bits per pixel (256 entries at 8 bits) and none above.
DWORD TableEntries(const BITMAPINFOHEADER& h) {
  if (h.biClrUsed != 0) return h.biClrUsed;
  return h.biBitCount <= 8 ? (1u << h.biBitCount) : 0;
}

void FillSolid(HDC dc, const RECT& r, COLORREF color) {
  HBRUSH brush = CreateSolidBrush(color);
  FillRect(dc, &r, brush);
  DeleteObject(brush);
}

}  // namespace

// Box around the turned text, with the corner as the fixed point. An extent of 100 x 20 at 900 (90
// degrees) reaches from the corner 20 to the right and 100 upwards.
void RotatedTextExtentRect(POINT corner, SIZE extent, LONG escapement, RECT* pRect) {
  double c, s;
  AngleCosSin(escapement, &c, &s);
  // Turned counter-clockwise on the screen about the corner.
  double minX = 0, maxX = 0, minY = 0, maxY = 0;
  // The corner itself is the fourth point; the zero start values of the minima and maxima stand
  // for it.
  for (const auto& [dx, dy] : {std::pair<double, double>{double(extent.cx), 0.0}, {0.0, double(extent.cy)},
                               {double(extent.cx), double(extent.cy)}}) {
    // Screen y grows downwards, so a counter-clockwise turn moves the end of the text line to a
    // negative y.
    const double x = dx * c + dy * s, y = -dx * s + dy * c;
    minX = std::min(minX, x);
    maxX = std::max(maxX, x);
    minY = std::min(minY, y);
    maxY = std::max(maxY, y);
  }
  // Rounded outwards on each side, so that partly covered pixels stay inside the box.
  pRect->left = corner.x + static_cast<LONG>(std::floor(minX));
  pRect->top = corner.y + static_cast<LONG>(std::floor(minY));
  pRect->right = corner.x + static_cast<LONG>(std::ceil(maxX));
  pRect->bottom = corner.y + static_cast<LONG>(std::ceil(maxY));
}

// Draws a packed DIB (header, colour table, pixels in one memory block) centred on a point. pDrawn
// is written only when the block could be locked.
BOOL StretchWatermarkBitmap(HDC hDC, HANDLE hBitmap, POINT centre, double pixelsPerInch, WORD scale, RECT* pDrawn) {
  const BYTE* dib = static_cast<const BYTE*>(GlobalLock(hBitmap));
  if (dib == nullptr) return FALSE;
  BITMAPINFOHEADER h;
  std::memcpy(&h, dib, sizeof h);
  // A negative biHeight marks a bitmap stored top row first; the size needs its magnitude.
  const LONG width = h.biWidth, height = h.biHeight < 0 ? -h.biHeight : h.biHeight;
  // Pixels per inch of the bitmap: its own resolution, else 72.
  const double dpiX = h.biXPelsPerMeter > 0 ? h.biXPelsPerMeter * 0.0254 : 72.0;
  // An inch is 0.0254 metre, so 11811 pixels per metre are about 300 per inch.
  const double dpiY = h.biYPelsPerMeter > 0 ? h.biYPelsPerMeter * 0.0254 : 72.0;
  // At scale 50 and 40 pixels per inch the factor is 20, so a bitmap 300 pixels wide at 300 per
  // inch is drawn 20 pixels wide.
  const double factor = scale / 100.0 * pixelsPerInch;
  const LONG w = std::max<LONG>(1, Round(width * factor / dpiX)), hgt = std::max<LONG>(1, Round(height * factor / dpiY));
  const LONG x = centre.x - w / 2, y = centre.y - hgt / 2;
  // Shrinking drops the surplus rows and columns; the default mode would combine them with AND and
  // darken the picture.
  SetStretchBltMode(hDC, COLORONCOLOR);
  // The pixels are expected directly after the header and its table: with 256 entries of 4 bytes
  // they start at byte 1064.
  StretchDIBits(hDC, x, y, w, hgt, 0, 0, width, height, dib + sizeof h + TableEntries(h) * sizeof(RGBQUAD),
                reinterpret_cast<const BITMAPINFO*>(dib), DIB_RGB_COLORS, SRCCOPY);
  GlobalUnlock(hBitmap);
  *pDrawn = RECT{x - 2, y - 2, x + w, y + hgt};
  return TRUE;
}

// Draws the centre lines and the watermark in coordinates relative to the item, and records the
// covered rectangle in the same coordinates. The previous rectangle stays when nothing is shown,
// so the caller clears it first.
void RenderWatermarkPreview(HDC hDC, const RECT* pItem, HWND hDlg, UiContext* pContext, DEVMODEW* pDevMode,
                            PRIVDEVMODE* pPriv) {
  UiContext* c = pContext;
  const JOBBLOCK& j = pPriv->JobBlock;
  const LONG W = pItem->right - pItem->left, H = pItem->bottom - pItem->top;
  LONG paperWidth = 0, paperLength = 0;
  PaperMicrons(c, pDevMode, &paperWidth, &paperLength);
  // The paper's length is the divisor of the scale below.
  if (paperLength <= 0 || W <= 0 || H <= 0) return;
  // Pixels per inch: the preview's height (or width in landscape) over the
  // paper's length.
  const bool landscape = pDevMode->dmOrientation == DMORIENT_LANDSCAPE;
  // 25400 microns make an inch: A4 is 297000 microns or 11.69 inches long, so a preview 234 pixels
  // high has about 20 pixels per inch.
  const double p = (landscape ? W : H) / (paperLength / 25400.0);

  // RestoreDC at the end puts back the viewport origin, text colour, background mode and stretch
  // mode changed in between.
  const int saved = SaveDC(hDC);
  SetViewportOrgEx(hDC, pItem->left, pItem->top, nullptr);

  // The centre lines.
  HPEN pen = CreatePen(PS_DOT, 1, kGrey);
  HGDIOBJ oldPen = SelectObject(hDC, pen);
  SetBkMode(hDC, TRANSPARENT);
  MoveToEx(hDC, 1, H / 2, nullptr);
  LineTo(hDC, W - 3, H / 2);
  MoveToEx(hDC, W / 2, 1, nullptr);
  LineTo(hDC, W / 2, H - 3);
  // A GDI object must be out of the device context before it is deleted; the font below follows
  // the same order.
  SelectObject(hDC, oldPen);
  DeleteObject(pen);

  RECT drawn{};
  LONG padX = 2, padY = 2;
  bool shown = false;
  if (!c->bWatermarkBitmapStyle) {
    // A copy, because the face and height are changed for the preview while the descriptor must
    // keep its own.
    LOGFONTW font = j.WatermarkFont;
    // A leading "@" selects the face for vertical writing, with its glyphs turned; the preview
    // uses the plain face.
    if (font.lfFaceName[0] == u'@')
      std::memmove(font.lfFaceName, font.lfFaceName + 1, sizeof font.lfFaceName - sizeof font.lfFaceName[0]);
    // The descriptor holds points: 72 points at 20 pixels per inch give -26. The minus sign asks
    // for character height instead of cell height.
    font.lfHeight = -static_cast<LONG>(j.WatermarkFont.lfHeight / 72.0 * p * 1.3);
    HFONT hFont = CreateFontIndirectW(&font);
    HGDIOBJ oldFont = SelectObject(hDC, hFont);
    SetTextColor(hDC, j.WatermarkColor);
    SetBkMode(hDC, TRANSPARENT);
    const std::u16string text = DescriptorText(j);
    SIZE extent{};
    GetTextExtentPoint32W(hDC, text.c_str(), static_cast<int>(text.size()), &extent);
    // WatermarkX is a percentage of half the width, from the centre: W = 200, X = 50 and a text 40
    // wide give 130, so the text is centred on 150.
    double x = j.WatermarkX * (W / 2.0) / 100.0 + W / 2.0 - extent.cx / 2.0;
    // WatermarkY counts upwards: 100 puts the text's centre on the top edge, -100 on the bottom
    // edge.
    double y = -extent.cy / 2.0 + H / 2.0 - (H / 2.0) * j.WatermarkY / 100.0;
    if (font.lfEscapement != 0) {
      // Turned about the text's centre.
      double cs, sn;
      AngleCosSin(font.lfEscapement, &cs, &sn);
      // TextOutW turns the text about its corner, so the corner is moved until the centre is back
      // in place. For 100 x 20 at 90 degrees it moves 40 right and 60 down.
      const double L = extent.cx / 2.0, M = extent.cy / 2.0, s = -sn;
      x += L - (L * cs - M * s);
      y += M - (L * s + M * cs);
    }
    const POINT corner{Round(x), Round(y)};
    TextOutW(hDC, corner.x, corner.y, text.c_str(), static_cast<int>(text.size()));
    RotatedTextExtentRect(corner, extent, font.lfEscapement, &drawn);
    TEXTMETRICW tm{};
    // The metrics belong to the selected font, so they are read before the old one is put back.
    GetTextMetricsW(hDC, &tm);
    padX = tm.tmMaxCharWidth;
    padY = tm.tmHeight / 2;
    SelectObject(hDC, oldFont);
    DeleteObject(hFont);
    shown = true;
  } else if (c->hWatermarkBitmap != nullptr) {
    // The same place as for text, but as the centre itself; StretchWatermarkBitmap takes off half
    // the size.
    const POINT centre{Round(j.WatermarkX * (W / 2.0) / 100.0 + W / 2.0), Round(H / 2.0 - (H / 2.0) * j.WatermarkY / 100.0)};
    shown = StretchWatermarkBitmap(hDC, c->hWatermarkBitmap, centre, p, j.WatermarkScale, &drawn) != FALSE;
  }

  if (shown) {
    // The focus frame is drawn around the watermark's own bounds, before they are widened.
    if (c->bWatermarkDragging) DrawFocusRect(hDC, &drawn);
    // Widened for the next hit test and redraw, inside the paper.
    drawn.left = std::clamp<LONG>(drawn.left - padX, 1, std::max<LONG>(1, W - 3));
    // The upper bound is held at 1 or more, because std::clamp needs its low bound not to exceed
    // the high one even in a tiny preview.
    drawn.top = std::clamp<LONG>(drawn.top - padY, 1, std::max<LONG>(1, H - 3));
    drawn.right = std::clamp<LONG>(drawn.right + padX, 1, std::max<LONG>(1, W - 3));
    drawn.bottom = std::clamp<LONG>(drawn.bottom + padY, 1, std::max<LONG>(1, H - 3));
    c->WatermarkLastRect = drawn;
  }
  RestoreDC(hDC, saved);
  (void)hDlg;
}

void DrawWatermarkPreview(const DRAWITEMSTRUCT* pItem, HWND hDlg, UiContext* pContext, DEVMODEW* pDevMode,
                          PRIVDEVMODE* pPriv) {
  // A change of keyboard focus alone needs no repainting.
  if (pItem == nullptr || pContext == nullptr || !(pItem->itemAction & (ODA_DRAWENTIRE | ODA_SELECT))) return;
  const RECT r = pItem->rcItem;
  // Two pixels stay free at the right and bottom for the shadow.
  const RECT paper{r.left, r.top, r.right - 2, r.bottom - 2};
  FillSolid(pItem->hDC, paper, RGB(255, 255, 255));
  // Cleared before rendering: with the watermark off or not drawable the rectangle stays empty,
  // and an empty rectangle contains no point.
  pContext->WatermarkLastRect = RECT{};
  if (pPriv->WMark & 1) RenderWatermarkPreview(pItem->hDC, &r, hDlg, pContext, pDevMode, pPriv);
  // The frame comes after the watermark, so a watermark reaching over the edge does not cover it.
  HBRUSH black = CreateSolidBrush(RGB(0, 0, 0));
  FrameRect(pItem->hDC, &paper, black);
  DeleteObject(black);
  // A two-pixel shadow along the right and bottom edges.
  FillSolid(pItem->hDC, RECT{r.right - 2, r.top + 2, r.right, r.bottom}, kGrey);
  FillSolid(pItem->hDC, RECT{r.left + 2, r.bottom - 2, r.right, r.bottom}, kGrey);
}

// The point arrives in dialog coordinates and is converted to the preview's, in which
// WatermarkLastRect is kept.
BOOL HitTestWatermarkPreview(HWND hDlg, POINT point, const UiContext* pContext) {
  const HWND preview = GetDlgItem(hDlg, kIdWmPreview);
  if (preview == nullptr || pContext == nullptr) return FALSE;
  MapWindowPoints(hDlg, preview, &point, 1);
  RECT client;
  GetClientRect(preview, &client);
  return PtInRect(&client, point) && PtInRect(&pContext->WatermarkLastRect, point);
}
