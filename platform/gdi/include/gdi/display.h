// The screen half of GDI as the window manager and tests see it: the
// recording back end (display lists), contexts that draw into a window's
// surface, the screen's settings and PNG screenshots.
//
// Every drawing call on a context does two things: it rasterises into the
// context's pixels (a memory bitmap, or the surface of a top-level window)
// and it appends a record to a display list: the window's, in that window's
// client coordinates, or the bitmap's own. A record of a blit names the
// bitmap it came from (module and resource, when loaded from one) and every
// resource bitmap that had been drawn into that bitmap before.
//
// Settings: QV_SCREEN "WIDTHxHEIGHT" (default 1280x1024), the size of the
// virtual screen; QV_SCREEN_BPP 32 (default) or 8, the depth the display
// reports (pixels stay 32-bit; at 8 the display is palette-based).
#pragma once

#include <string>
#include <vector>

#include "win32/base.h"

#pragma GCC visibility push(default)

// A resource bitmap: the module it was loaded from and its resource name
// ("#290" for a number, else the upper-case name).
struct QvBitmapOrigin {
  HMODULE module = nullptr;
  std::u16string name;
  bool operator==(const QvBitmapOrigin& other) const { return module == other.module && name == other.name; }
};

// The key of a record that has none.
constexpr COLORREF kQvNoKey = 0xFFFFFFFFu;

struct QvDrawRecord {
  std::string call;               // "FillRect", "ExtTextOutW", "DrawTextW", "BitBlt", "TransparentBlt", ...
  HWND window = nullptr;          // the window it was drawn for (null: a bitmap)
  RECT rect{};                    // bounds of what it touched, client (or bitmap) coordinates
  std::vector<POINT> points;      // lines, polygons, pixels
  COLORREF color = 0;             // pen, brush or text colour
  COLORREF backColor = 0;         // background colour (text), second colour (edges)
  bool opaque = false;            // text drawn with an opaque background
  COLORREF key = kQvNoKey;        // the transparent colour of a TransparentBlt
  DWORD rop = 0;                  // raster operation of a blit, format of DrawTextW, edge of DrawEdge
  std::u16string text;            // text drawn (for DrawTextW the whole text, per line records follow)
  std::u16string face;            // the requested face, and below the face that served it
  std::u16string realFace;
  LONG fontHeight = 0, escapement = 0, weight = 0;
  bool italic = false, underline = false;
  QvBitmapOrigin bitmap;                 // the blitted bitmap, when it came from a resource
  std::vector<QvBitmapOrigin> sources;   // resource bitmaps drawn into the blitted one before
};

// The records drawn for a window since its list was last cleared (the window
// manager clears it when the whole client area is painted afresh), oldest
// first (at most the last 20000).
std::vector<QvDrawRecord> QvDisplayList(HWND window);
// The records drawn into a bitmap (at most the last 4096).
std::vector<QvDrawRecord> QvBitmapDisplayList(HBITMAP bitmap);
void QvClearDisplayList(HWND window);
void QvClearAllDisplayLists();

// ---- for the window manager ---------------------------------------------------------------
// A context that draws into `surface` (a bitmap) for `window`, whose client
// area starts at `origin` in the surface; only pixels inside `clip` (surface
// coordinates) change. Deleted with DeleteDC.
HDC QvCreateSurfaceDC(HBITMAP surface, HWND window, POINT origin, const std::vector<RECT>& clip);
// A 32-bit bitmap with its own pixels (0x00RRGGBB, rows top-down), for a
// top-level window's surface; `pixels` receives its buffer.
HBITMAP QvCreateSurfaceBitmap(int width, int height, uint32_t** pixels);
// The bitmap's 32-bit pixels (DIB sections are brought up to date first) and
// its size; null for an unknown handle.
const uint32_t* QvBitmapPixels(HBITMAP bitmap, int* width, int* height);
// Writes a rectangle of the bitmap (all of it for a null rect) as a PNG
// file at a Linux path; FALSE when it cannot.
BOOL QvWriteBitmapPng(HBITMAP bitmap, const RECT* rect, const std::string& path);
// The screen's size and reported depth (after QV_SCREEN and QV_SCREEN_BPP).
SIZE QvScreenSize();
int QvScreenBitsPerPixel();
// Records where a bitmap came from (LoadBitmapW, LoadImageW); the records of
// its blits name it.
void QvSetBitmapOrigin(HBITMAP bitmap, const QvBitmapOrigin& origin);
// A bitmap from a packed DIB (BITMAPINFOHEADER, colour table, bits; 1, 4, 8,
// 16, 24 or 32 bits, BI_RGB, BI_RLE8, BI_RLE4 or BI_BITFIELDS), checked
// against `size` (a cut or inconsistent one gives null with
// ERROR_INVALID_DATA). `asDibSection` keeps its bits and colour table.
HBITMAP QvBitmapFromPackedDib(const void* data, size_t size, bool asDibSection);

#pragma GCC visibility pop
