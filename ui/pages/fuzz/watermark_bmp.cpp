// Fuzz target: the watermark BMP loader over any file. A bitmap it accepts
// must be a whole packed DIB of the size its header gives, readable by the
// platform and blitted without reading past its bits.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "../../../platform/win32/fuzz/fuzz_root.h"
#include "gdi/display.h"
#include "gdi/wingdi.h"
#include "pages/watermark.h"
#include "win32/memory.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  QvFuzzRoot();
  // Pictures whose rows would take more than 64 MB are left out: the
  // loader allocates them, which says nothing about its checks.
  if (size >= 30) {
    int32_t width = 0, height = 0;
    uint16_t bits = 0;
    std::memcpy(&width, data + 18, 4);
    std::memcpy(&height, data + 22, 4);
    std::memcpy(&bits, data + 28, 2);
    const uint64_t rows = height < 0 ? uint64_t(-int64_t(height)) : uint64_t(height);
    if (width > 0 && ((uint64_t(bits) * uint64_t(width) + 31) / 8) * rows > (64u << 20)) return 0;
  }
  if (!QvFuzzWrite(u"C:\\fuzz.bmp", data, size)) return 0;
  HANDLE file = CreateFileW(u"C:\\fuzz.bmp", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 0;
  DWORD colors = 0;
  HGLOBAL dib = LoadBmpFile(file, &colors);
  CloseHandle(file);
  if (dib == nullptr) return 0;

  const BYTE* p = static_cast<const BYTE*>(GlobalLock(dib));
  BITMAPINFOHEADER h;
  std::memcpy(&h, p, sizeof h);
  const uint64_t rows = h.biHeight < 0 ? uint64_t(-int64_t(h.biHeight)) : uint64_t(h.biHeight);
  const uint64_t stride = ((uint64_t(h.biBitCount) * uint64_t(h.biWidth) + 31) >> 3) & ~uint64_t{3};
  const uint64_t whole = sizeof h + uint64_t(colors) * 4 + stride * rows;
  if (h.biSize != 40 || h.biCompression != BI_RGB || GlobalSize(dib) != whole) __builtin_trap();
  HBITMAP bitmap = QvBitmapFromPackedDib(p, GlobalSize(dib), false);
  if (bitmap == nullptr) __builtin_trap();
  DeleteObject(bitmap);
  // A small blit reads every row it samples.
  HDC dc = CreateCompatibleDC(nullptr);
  HBITMAP target = CreateBitmap(16, 16, 1, 32, nullptr);
  HGDIOBJ old = SelectObject(dc, target);
  SetStretchBltMode(dc, COLORONCOLOR);
  StretchDIBits(dc, 0, 0, 16, 16, 0, 0, h.biWidth, LONG(rows), p + sizeof h + colors * 4,
                reinterpret_cast<const BITMAPINFO*>(p), DIB_RGB_COLORS, SRCCOPY);
  SelectObject(dc, old);
  DeleteObject(target);
  DeleteDC(dc);
  GlobalUnlock(dib);
  GlobalFree(dib);
  return 0;
}
