// Bitmaps, DIB sections and device-independent bitmaps: creation, the checked
// reader of DIB data, conversion both ways, and PNG output.
#include <cairo.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <unordered_map>

#include "gdi_internal.h"
#include "win32/sync.h"

namespace qvgdi {
namespace {

constexpr long long kMaxPixels = 1LL << 28;
constexpr LONG kMaxSide = 65535;

bool SizeOk(long long w, long long h) { return w > 0 && h > 0 && w <= kMaxSide && h <= kMaxSide && w * h <= kMaxPixels; }

size_t StrideOf(LONG width, int bits) { return ((static_cast<size_t>(width) * static_cast<size_t>(bits) + 31) / 32) * 4; }

int MaskShift(DWORD mask) {
  int s = 0;
  if (mask == 0) return 0;
  while (!(mask & 1u)) {
    mask >>= 1;
    ++s;
  }
  return s;
}

int MaskBits(DWORD mask) {
  int n = 0;
  for (; mask; mask &= mask - 1) ++n;
  return n;
}

uint32_t Channel(DWORD value, DWORD mask) {
  if (mask == 0) return 0;
  uint32_t v = (value & mask) >> MaskShift(mask);
  int bits = MaskBits(mask);
  if (bits >= 8) return v >> (bits - 8);
  // Widen to 8 bits by repeating the high bits.
  uint32_t out = 0;
  int have = 0;
  while (have < 8) {
    out = (out << bits) | v;
    have += bits;
  }
  return out >> (have - 8);
}

DWORD Pack(uint32_t c8, DWORD mask) {
  if (mask == 0) return 0;
  int bits = MaskBits(mask);
  uint32_t v = bits >= 8 ? c8 << (bits - 8) : c8 >> (8 - bits);
  return (v << MaskShift(mask)) & mask;
}

// Decodes RLE8 / RLE4 data into one byte per pixel, top-down; runs that
// leave the bitmap are cut, missing data leaves index 0.
bool DecodeRle(const uint8_t* data, size_t size, LONG width, LONG height, bool four, std::vector<uint8_t>* out) {
  out->assign(static_cast<size_t>(width) * static_cast<size_t>(height), 0);
  LONG x = 0, y = 0;  // y counts from the bottom
  size_t i = 0;
  auto put = [&](uint8_t v) {
    if (x >= 0 && x < width && y >= 0 && y < height) (*out)[static_cast<size_t>(height - 1 - y) * width + x] = v;
    ++x;
  };
  while (i + 1 < size && y < height) {
    uint8_t count = data[i], value = data[i + 1];
    i += 2;
    if (count > 0) {
      for (int k = 0; k < count && x < width; ++k) put(four ? ((k & 1) ? (value & 0x0F) : (value >> 4)) : value);
      continue;
    }
    if (value == 0) {  // end of line
      x = 0;
      ++y;
    } else if (value == 1) {  // end of bitmap
      break;
    } else if (value == 2) {  // delta
      if (i + 1 >= size) break;
      x += data[i];
      y += data[i + 1];
      i += 2;
    } else {  // absolute run of `value` pixels
      size_t bytes = four ? (static_cast<size_t>(value) + 1) / 2 : value;
      if (i + bytes > size) return true;
      for (int k = 0; k < value; ++k) {
        uint8_t b = data[i + (four ? static_cast<size_t>(k) / 2 : static_cast<size_t>(k))];
        put(four ? ((k & 1) ? (b & 0x0F) : (b >> 4)) : b);
      }
      i += (bytes + 1) & ~static_cast<size_t>(1);
    }
  }
  return true;
}

std::vector<uint32_t> DefaultTable(int bits) {
  std::vector<uint32_t> t;
  if (bits == 1) {
    t = {0x000000, 0xFFFFFF};
  } else if (bits == 4) {
    t = {0x000000, 0x800000, 0x008000, 0x808000, 0x000080, 0x800080, 0x008080, 0xC0C0C0,
         0x808080, 0xFF0000, 0x00FF00, 0xFFFF00, 0x0000FF, 0xFF00FF, 0x00FFFF, 0xFFFFFF};
  } else if (bits == 8) {
    // The 16 colours, then a 6 x 6 x 6 cube and grey steps.
    t = DefaultTable(4);
    for (int r = 0; r < 6; ++r)
      for (int g = 0; g < 6; ++g)
        for (int b = 0; b < 6; ++b) t.push_back(static_cast<uint32_t>((r * 51) << 16 | (g * 51) << 8 | (b * 51)));
    for (int k = 0; t.size() < 256; ++k) {
      uint32_t v = static_cast<uint32_t>(8 + k * 10);
      t.push_back(v << 16 | v << 8 | v);
    }
  }
  return t;
}

// The colour-table index of a pixel: exact match first, else the nearest.
struct Quantizer {
  const std::vector<uint32_t>& table;
  std::unordered_map<uint32_t, int> known;
  int Index(uint32_t p) {
    auto it = known.find(p);
    if (it != known.end()) return it->second;
    int best = 0;
    long long bestDistance = LLONG_MAX;
    for (size_t i = 0; i < table.size(); ++i) {
      long long dr = long((p >> 16) & 0xFF) - long((table[i] >> 16) & 0xFF);
      long long dg = long((p >> 8) & 0xFF) - long((table[i] >> 8) & 0xFF);
      long long db = long(p & 0xFF) - long(table[i] & 0xFF);
      long long d = dr * dr + dg * dg + db * db;
      if (d < bestDistance) {
        bestDistance = d;
        best = static_cast<int>(i);
        if (d == 0) break;
      }
    }
    known[p] = best;
    return best;
  }
};

// Writes one pixel into a DIB row in the given format.
void PutDibPixel(uint8_t* row, LONG x, int bits, DWORD compression, const DWORD* masks, Quantizer* q, uint32_t p) {
  switch (bits) {
    case 1: {
      uint8_t& b = row[x / 8];
      uint8_t bit = static_cast<uint8_t>(0x80 >> (x % 8));
      b = q->Index(p) ? (b | bit) : (b & ~bit);
      break;
    }
    case 4: {
      uint8_t& b = row[x / 2];
      uint8_t v = static_cast<uint8_t>(q->Index(p) & 0x0F);
      b = (x & 1) ? ((b & 0xF0) | v) : ((b & 0x0F) | (v << 4));
      break;
    }
    case 8: row[x] = static_cast<uint8_t>(q->Index(p)); break;
    case 16: {
      DWORD m[3] = {0x7C00, 0x03E0, 0x001F};
      if (compression == BI_BITFIELDS) std::memcpy(m, masks, sizeof m);
      DWORD v = Pack((p >> 16) & 0xFF, m[0]) | Pack((p >> 8) & 0xFF, m[1]) | Pack(p & 0xFF, m[2]);
      row[x * 2] = static_cast<uint8_t>(v);
      row[x * 2 + 1] = static_cast<uint8_t>(v >> 8);
      break;
    }
    case 24:
      row[x * 3] = static_cast<uint8_t>(p);
      row[x * 3 + 1] = static_cast<uint8_t>(p >> 8);
      row[x * 3 + 2] = static_cast<uint8_t>(p >> 16);
      break;
    case 32: {
      DWORD v = p;
      if (compression == BI_BITFIELDS)
        v = Pack((p >> 16) & 0xFF, masks[0]) | Pack((p >> 8) & 0xFF, masks[1]) | Pack(p & 0xFF, masks[2]);
      std::memcpy(row + x * 4, &v, 4);
      break;
    }
  }
}

void FillView(const Bitmap& b, DibView* v) {
  v->header = &b.header;
  v->width = b.width;
  v->height = b.height;
  v->topDown = b.topDown;
  v->bitCount = b.header.biBitCount;
  v->compression = b.header.biCompression;
  std::memcpy(v->masks, b.masks, sizeof v->masks);
  for (const RGBQUAD& q : b.colors)
    v->table.push_back(static_cast<uint32_t>(q.rgbRed) << 16 | static_cast<uint32_t>(q.rgbGreen) << 8 | q.rgbBlue);
  v->bits = b.bits.get();
  v->stride = b.stride;
}

}  // namespace

uint32_t ToPixel(COLORREF c) { return ((c & 0xFF) << 16) | (c & 0xFF00) | ((c >> 16) & 0xFF); }
COLORREF ToColor(uint32_t p) { return ((p & 0xFF) << 16) | (p & 0xFF00) | ((p >> 16) & 0xFF); }

std::shared_ptr<Bitmap> NewBitmap(int width, int height, int bitsPixel) {
  auto b = std::make_shared<Bitmap>();
  b->width = width;
  b->height = height;
  b->bitsPixel = bitsPixel;
  b->pixels.assign(static_cast<size_t>(width) * static_cast<size_t>(height), 0);
  return b;
}

uint32_t DibView::At(LONG x, LONG y) const {
  if (x < 0 || y < 0 || x >= width || y >= height) return 0;
  if (!decoded.empty()) {
    uint8_t i = decoded[static_cast<size_t>(y) * width + x];
    return i < table.size() ? table[i] : 0;
  }
  const uint8_t* row = bits + static_cast<size_t>(topDown ? y : height - 1 - y) * stride;
  switch (bitCount) {
    case 1: {
      size_t i = (row[x / 8] >> (7 - x % 8)) & 1;
      return i < table.size() ? table[i] : 0;
    }
    case 4: {
      size_t i = (x & 1) ? (row[x / 2] & 0x0F) : (row[x / 2] >> 4);
      return i < table.size() ? table[i] : 0;
    }
    case 8: {
      size_t i = row[x];
      return i < table.size() ? table[i] : 0;
    }
    case 16: {
      DWORD v = row[x * 2] | static_cast<DWORD>(row[x * 2 + 1]) << 8;
      DWORD m[3] = {0x7C00, 0x03E0, 0x001F};
      if (compression == BI_BITFIELDS) std::memcpy(m, masks, sizeof m);
      return Channel(v, m[0]) << 16 | Channel(v, m[1]) << 8 | Channel(v, m[2]);
    }
    case 24: return static_cast<uint32_t>(row[x * 3 + 2]) << 16 | static_cast<uint32_t>(row[x * 3 + 1]) << 8 | row[x * 3];
    case 32: {
      DWORD v;
      std::memcpy(&v, row + x * 4, 4);
      if (compression == BI_BITFIELDS) return Channel(v, masks[0]) << 16 | Channel(v, masks[1]) << 8 | Channel(v, masks[2]);
      return v & 0xFFFFFF;
    }
  }
  return 0;
}

bool MakeDibView(const BITMAPINFO* info, size_t infoSize, const void* bits, size_t bitsSize, UINT usage,
                 DibView* view) {
  if (info == nullptr || infoSize < sizeof(BITMAPINFOHEADER)) return false;
  const BITMAPINFOHEADER& h = info->bmiHeader;
  if (h.biSize < 40 || h.biSize > 124 || h.biSize > infoSize || h.biPlanes != 1) return false;
  const int bitCount = h.biBitCount;
  if (bitCount != 1 && bitCount != 4 && bitCount != 8 && bitCount != 16 && bitCount != 24 && bitCount != 32)
    return false;
  const bool rle = h.biCompression == BI_RLE8 || h.biCompression == BI_RLE4;
  if (!(h.biCompression == BI_RGB || (h.biCompression == BI_BITFIELDS && (bitCount == 16 || bitCount == 32)) ||
        (h.biCompression == BI_RLE8 && bitCount == 8) || (h.biCompression == BI_RLE4 && bitCount == 4)))
    return false;
  long long height = h.biHeight;
  const bool topDown = height < 0;
  if (topDown) height = -height;
  if (topDown && rle) return false;
  if (!SizeOk(h.biWidth, height)) return false;
  view->header = &h;
  view->width = h.biWidth;
  view->height = static_cast<LONG>(height);
  view->topDown = topDown;
  view->bitCount = bitCount;
  view->compression = h.biCompression;
  const uint8_t* base = reinterpret_cast<const uint8_t*>(info);
  size_t offset = h.biSize;
  if (h.biCompression == BI_BITFIELDS) {
    if (h.biSize >= 52) {
      std::memcpy(view->masks, base + 40, 12);
    } else {
      if (offset + 12 > infoSize) return false;
      std::memcpy(view->masks, base + offset, 12);
      offset += 12;
    }
    if (view->masks[0] == 0 && view->masks[1] == 0 && view->masks[2] == 0) return false;
  }
  size_t entries = h.biClrUsed;
  if (bitCount <= 8) {
    size_t most = size_t(1) << bitCount;
    if (entries == 0) entries = most;
    if (entries > most) return false;
  } else if (entries > 256) {
    return false;
  }
  size_t entrySize = usage == DIB_PAL_COLORS ? 2 : 4;
  if (entries > (infoSize - std::min(offset, infoSize)) / entrySize) return false;
  if (bitCount <= 8) {
    for (size_t i = 0; i < entries; ++i) {
      const uint8_t* e = base + offset + i * entrySize;
      if (usage == DIB_PAL_COLORS) {
        // Indices into the default palette (the context's is not known here).
        static const std::vector<uint32_t> palette = DefaultTable(8);
        WORD k = static_cast<WORD>(e[0] | e[1] << 8);
        view->table.push_back(k < palette.size() ? palette[k] : 0);
      } else {
        view->table.push_back(static_cast<uint32_t>(e[2]) << 16 | static_cast<uint32_t>(e[1]) << 8 | e[0]);
      }
    }
  }
  if (bits == nullptr) return false;
  view->stride = StrideOf(h.biWidth, bitCount);
  if (rle) {
    size_t n = h.biSizeImage ? h.biSizeImage : bitsSize;
    if (n > bitsSize) return false;
    return DecodeRle(static_cast<const uint8_t*>(bits), n, view->width, view->height, h.biCompression == BI_RLE4,
                     &view->decoded);
  }
  if (bitsSize != SIZE_MAX && view->stride * static_cast<size_t>(height) > bitsSize) return false;
  view->bits = static_cast<const uint8_t*>(bits);
  return true;
}

void Bitmap::Pull(int top, int bottom) {
  if (!dib) return;
  top = std::max(top, 0);
  bottom = std::min(bottom, height);
  DibView v;
  FillView(*this, &v);
  for (int y = top; y < bottom; ++y) {
    uint32_t* out = pixels.data() + static_cast<size_t>(y) * width;
    for (int x = 0; x < width; ++x) out[x] = v.At(x, y);
  }
}

void Bitmap::Push(const RECT& r) {
  if (!dib) return;
  RECT c = RectIntersect(r, RECT{0, 0, width, height});
  if (RectEmpty(c)) return;
  std::vector<uint32_t> table;
  for (const RGBQUAD& q : colors)
    table.push_back(static_cast<uint32_t>(q.rgbRed) << 16 | static_cast<uint32_t>(q.rgbGreen) << 8 | q.rgbBlue);
  if (table.empty() && header.biBitCount <= 8) table = DefaultTable(header.biBitCount);
  Quantizer q{table, {}};
  for (LONG y = c.top; y < c.bottom; ++y) {
    uint8_t* row = bits.get() + static_cast<size_t>(topDown ? y : height - 1 - y) * stride;
    const uint32_t* in = pixels.data() + static_cast<size_t>(y) * width;
    for (LONG x = c.left; x < c.right; ++x) PutDibPixel(row, x, header.biBitCount, header.biCompression, masks, &q, in[x]);
  }
}

// A DIB section or a 32-bit bitmap from a checked view.
std::shared_ptr<Bitmap> BitmapFromView(const DibView& v, bool section) {
  auto b = NewBitmap(v.width, v.height, 32);
  for (LONG y = 0; y < v.height; ++y)
    for (LONG x = 0; x < v.width; ++x) b->pixels[static_cast<size_t>(y) * v.width + x] = v.At(x, y);
  if (!section) {
    if (v.bitCount == 1 && v.table.size() == 2 && v.table[0] == 0 && v.table[1] == 0xFFFFFF) b->bitsPixel = 1;
    return b;
  }
  b->dib = true;
  b->header = *v.header;
  b->header.biSize = sizeof(BITMAPINFOHEADER);
  b->topDown = false;
  b->header.biHeight = v.height;
  if (b->header.biCompression == BI_RLE8 || b->header.biCompression == BI_RLE4) b->header.biCompression = BI_RGB;
  b->header.biSizeImage = 0;
  std::memcpy(b->masks, v.masks, sizeof b->masks);
  for (uint32_t c : v.table) b->colors.push_back(RGBQUAD{BYTE(c), BYTE(c >> 8), BYTE(c >> 16), 0});
  b->bitsPixel = v.bitCount;
  b->stride = StrideOf(v.width, v.bitCount);
  b->bits.reset(new uint8_t[b->stride * static_cast<size_t>(v.height)]());
  b->Push(RECT{0, 0, v.width, v.height});
  return b;
}

}  // namespace qvgdi

using namespace qvgdi;

namespace {

std::shared_ptr<Bitmap> FindBitmap(HBITMAP bitmap) { return FindOrFail<Bitmap>(bitmap, Kind::kBitmap); }

// Bytes a BITMAPINFO occupies: header, masks and colour table.
size_t InfoSize(const BITMAPINFO* info, UINT usage) {
  const BITMAPINFOHEADER& h = info->bmiHeader;
  size_t n = h.biSize;
  if (h.biCompression == BI_BITFIELDS && h.biSize < 52) n += 12;
  size_t entries = h.biClrUsed;
  if (h.biBitCount <= 8 && entries == 0) entries = size_t(1) << h.biBitCount;
  if (h.biBitCount <= 8 && entries > (size_t(1) << h.biBitCount)) entries = size_t(1) << h.biBitCount;
  if (h.biBitCount > 8 && entries > 256) entries = 256;
  return n + entries * (usage == DIB_PAL_COLORS ? 2 : 4);
}

}  // namespace

extern "C" {

HBITMAP WINAPI CreateBitmap(int width, int height, UINT planes, UINT bitCount, const void* bits) {
  Guard g(Mutex());
  if (width == 0 || height == 0) return static_cast<HBITMAP>(StockHandle(21));
  if (!SizeOk(width, height) || planes != 1) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const int depth = bitCount == 1 ? 1 : 32;
  auto b = NewBitmap(width, height, depth);
  if (bits != nullptr) {
    const uint8_t* p = static_cast<const uint8_t*>(bits);
    const size_t stride = ((static_cast<size_t>(width) * bitCount + 15) / 16) * 2;
    for (int y = 0; y < height; ++y) {
      const uint8_t* row = p + stride * static_cast<size_t>(y);
      for (int x = 0; x < width; ++x) {
        uint32_t v = 0;
        switch (bitCount) {
          case 1: v = ((row[x / 8] >> (7 - x % 8)) & 1) ? 0xFFFFFF : 0; break;
          case 24: v = static_cast<uint32_t>(row[x * 3 + 2]) << 16 | static_cast<uint32_t>(row[x * 3 + 1]) << 8 | row[x * 3]; break;
          case 32: {
            uint32_t w;
            std::memcpy(&w, row + x * 4, 4);
            v = w & 0xFFFFFF;
            break;
          }
          default: break;
        }
        b->pixels[static_cast<size_t>(y) * width + x] = v;
      }
    }
  }
  return static_cast<HBITMAP>(AddObject(b));
}

HBITMAP WINAPI CreateCompatibleBitmap(HDC dc, int width, int height) {
  Guard g(Mutex());
  std::shared_ptr<Dc> d = FindDc(dc);
  if (!d) return nullptr;
  if (width == 0 || height == 0) return static_cast<HBITMAP>(StockHandle(21));
  if (!SizeOk(width, height)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // A memory context holding a monochrome bitmap makes monochrome ones.
  int depth = d->dcKind == DcKind::kMemory && d->state.bitmap && d->state.bitmap->bitsPixel == 1 ? 1 : 32;
  auto b = NewBitmap(width, height, depth);
  if (depth == 1) std::fill(b->pixels.begin(), b->pixels.end(), 0);
  return static_cast<HBITMAP>(AddObject(b));
}

HBITMAP WINAPI CreateDIBSection(HDC dc, const BITMAPINFO* info, UINT usage, void** bits, HANDLE section, DWORD) {
  Guard g(Mutex());
  if (bits != nullptr) *bits = nullptr;
  if (info == nullptr || section != nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const BITMAPINFOHEADER& h = info->bmiHeader;
  if (h.biCompression == BI_RLE8 || h.biCompression == BI_RLE4) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  DibView v;
  // Check the header and table with a stand-in for the bits.
  static const uint8_t none = 0;
  if (!MakeDibView(info, InfoSize(info, usage), &none, SIZE_MAX, usage, &v)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto b = NewBitmap(v.width, v.height, v.bitCount);
  b->dib = true;
  b->header = h;
  b->header.biSize = sizeof(BITMAPINFOHEADER);
  b->topDown = v.topDown;
  std::memcpy(b->masks, v.masks, sizeof b->masks);
  for (uint32_t c : v.table) b->colors.push_back(RGBQUAD{BYTE(c), BYTE(c >> 8), BYTE(c >> 16), 0});
  b->stride = StrideOf(v.width, v.bitCount);
  b->header.biSizeImage = static_cast<DWORD>(b->stride * static_cast<size_t>(v.height));
  b->bits.reset(new (std::nothrow) uint8_t[b->stride * static_cast<size_t>(v.height)]());
  if (!b->bits) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  b->Pull(0, b->height);
  if (bits != nullptr) *bits = b->bits.get();
  (void)dc;
  return static_cast<HBITMAP>(AddObject(b));
}

HBITMAP WINAPI CreateDIBitmap(HDC dc, const BITMAPINFOHEADER* header, DWORD init, const void* bits,
                              const BITMAPINFO* info, UINT usage) {
  Guard g(Mutex());
  if (header == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  LONG h = header->biHeight < 0 ? -header->biHeight : header->biHeight;
  if (!SizeOk(header->biWidth, h)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto b = NewBitmap(header->biWidth, h, 32);
  if ((init & CBM_INIT) && bits != nullptr && info != nullptr) {
    DibView v;
    if (!MakeDibView(info, InfoSize(info, usage), bits, SIZE_MAX, usage, &v)) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
    }
    for (LONG y = 0; y < std::min(v.height, h); ++y)
      for (LONG x = 0; x < std::min(v.width, header->biWidth); ++x)
        b->pixels[static_cast<size_t>(y) * b->width + x] = v.At(x, y);
  }
  (void)dc;
  return static_cast<HBITMAP>(AddObject(b));
}

int WINAPI GetDIBits(HDC dc, HBITMAP bitmap, UINT start, UINT lines, LPVOID bits, LPBITMAPINFO info, UINT usage) {
  Guard g(Mutex());
  if (!FindDc(dc)) return 0;
  auto b = FindBitmap(bitmap);
  if (!b || info == nullptr || info->bmiHeader.biSize < sizeof(BITMAPINFOHEADER)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  BITMAPINFOHEADER& h = info->bmiHeader;
  if (bits == nullptr && h.biBitCount == 0) {
    // Describe the bitmap.
    h.biWidth = b->width;
    h.biHeight = b->height;
    h.biPlanes = 1;
    h.biBitCount = static_cast<WORD>(b->dib ? b->header.biBitCount : b->bitsPixel);
    h.biCompression = BI_RGB;
    h.biSizeImage = static_cast<DWORD>(StrideOf(b->width, h.biBitCount) * static_cast<size_t>(b->height));
    h.biClrUsed = 0;
    return b->height;
  }
  const int bitCount = h.biBitCount;
  if (bitCount != 1 && bitCount != 4 && bitCount != 8 && bitCount != 16 && bitCount != 24 && bitCount != 32) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (h.biCompression != BI_RGB && !(h.biCompression == BI_BITFIELDS && (bitCount == 16 || bitCount == 32))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  b->Pull(0, b->height);
  // The colour table: the section's own, else the default one of the depth.
  std::vector<uint32_t> table;
  if (bitCount <= 8) {
    if (b->dib && b->header.biBitCount == bitCount && !b->colors.empty()) {
      for (const RGBQUAD& q : b->colors)
        table.push_back(static_cast<uint32_t>(q.rgbRed) << 16 | static_cast<uint32_t>(q.rgbGreen) << 8 | q.rgbBlue);
    } else {
      table = DefaultTable(bitCount);
    }
    if (usage == DIB_RGB_COLORS) {
      for (size_t i = 0; i < table.size(); ++i)
        info->bmiColors[i] = RGBQUAD{BYTE(table[i]), BYTE(table[i] >> 8), BYTE(table[i] >> 16), 0};
    }
  }
  h.biWidth = b->width;
  bool topDown = h.biHeight < 0;
  h.biHeight = topDown ? -b->height : b->height;
  h.biPlanes = 1;
  size_t stride = StrideOf(b->width, bitCount);
  h.biSizeImage = static_cast<DWORD>(stride * static_cast<size_t>(b->height));
  if (h.biClrUsed > table.size()) h.biClrUsed = 0;
  if (bits == nullptr) return static_cast<int>(std::min<UINT>(lines, static_cast<UINT>(b->height)));
  DWORD masks[3] = {0, 0, 0};
  if (h.biCompression == BI_BITFIELDS) std::memcpy(masks, info->bmiColors, sizeof masks);
  Quantizer q{table, {}};
  int copied = 0;
  for (UINT line = start; line < start + lines && line < static_cast<UINT>(b->height); ++line) {
    // Scan line `line` counts from the bottom for bottom-up output.
    LONG y = topDown ? static_cast<LONG>(line) : b->height - 1 - static_cast<LONG>(line);
    uint8_t* row = static_cast<uint8_t*>(bits) + stride * (line - start);
    std::memset(row, 0, stride);
    for (LONG x = 0; x < b->width; ++x)
      PutDibPixel(row, x, bitCount, h.biCompression, masks, &q, b->pixels[static_cast<size_t>(y) * b->width + x]);
    ++copied;
  }
  return copied;
}

int WINAPI SetDIBits(HDC dc, HBITMAP bitmap, UINT start, UINT lines, const void* bits, const BITMAPINFO* info,
                     UINT usage) {
  Guard g(Mutex());
  auto b = FindBitmap(bitmap);
  DibView v;
  if (!b || !MakeDibView(info, info ? InfoSize(info, usage) : 0, bits, SIZE_MAX, usage, &v)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  int copied = 0;
  for (UINT line = start; line < start + lines && line < static_cast<UINT>(v.height); ++line) {
    LONG y = v.topDown ? static_cast<LONG>(line) : v.height - 1 - static_cast<LONG>(line);
    if (y >= b->height) continue;
    for (LONG x = 0; x < std::min(v.width, static_cast<LONG>(b->width)); ++x)
      b->pixels[static_cast<size_t>(y) * b->width + x] = v.At(x, y);
    ++copied;
  }
  b->Push(RECT{0, 0, b->width, b->height});
  (void)dc;
  return copied;
}

LONG WINAPI GetBitmapBits(HBITMAP bitmap, LONG size, LPVOID bits) {
  Guard g(Mutex());
  auto b = FindBitmap(bitmap);
  if (!b || bits == nullptr || size <= 0) return 0;
  b->Pull(0, b->height);
  size_t stride = ((static_cast<size_t>(b->width) * b->bitsPixel + 15) / 16) * 2;
  size_t need = stride * static_cast<size_t>(b->height);
  size_t n = std::min<size_t>(need, static_cast<size_t>(size));
  std::vector<uint8_t> out(need, 0);
  for (int y = 0; y < b->height; ++y)
    for (int x = 0; x < b->width; ++x) {
      uint32_t p = b->pixels[static_cast<size_t>(y) * b->width + x];
      uint8_t* row = out.data() + stride * static_cast<size_t>(y);
      if (b->bitsPixel == 1) {
        if (p == 0xFFFFFF) row[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
      } else {
        std::memcpy(row + x * 4, &p, 4);
      }
    }
  std::memcpy(bits, out.data(), n);
  return static_cast<LONG>(n);
}

BOOL WINAPI GetBitmapDimensionEx(HBITMAP bitmap, SIZE* size) {
  Guard g(Mutex());
  if (!FindBitmap(bitmap) || size == nullptr) return FALSE;
  *size = SIZE{0, 0};
  return TRUE;
}

BOOL WINAPI GdiFlush() { return TRUE; }

}  // extern "C"

HBITMAP QvCreateSurfaceBitmap(int width, int height, uint32_t** pixels) {
  Guard g(Mutex());
  if (!SizeOk(width, height)) return nullptr;
  auto b = NewBitmap(width, height, 32);
  if (pixels != nullptr) *pixels = b->pixels.data();
  return static_cast<HBITMAP>(AddObject(b));
}

const uint32_t* QvBitmapPixels(HBITMAP bitmap, int* width, int* height) {
  Guard g(Mutex());
  auto b = Find<Bitmap>(bitmap, Kind::kBitmap);
  if (!b) return nullptr;
  b->Pull(0, b->height);
  if (width) *width = b->width;
  if (height) *height = b->height;
  return b->pixels.data();
}

void QvSetBitmapOrigin(HBITMAP bitmap, const QvBitmapOrigin& origin) {
  Guard g(Mutex());
  if (auto b = Find<Bitmap>(bitmap, Kind::kBitmap)) b->origin = origin;
}

HBITMAP QvBitmapFromPackedDib(const void* data, size_t size, bool asDibSection) {
  Guard g(Mutex());
  if (data == nullptr || size < sizeof(BITMAPINFOHEADER)) {
    SetLastError(ERROR_INVALID_DATA);
    return nullptr;
  }
  BITMAPINFOHEADER h;
  std::memcpy(&h, data, sizeof h);
  if (h.biSize < 40 || h.biSize > size) {
    SetLastError(ERROR_INVALID_DATA);
    return nullptr;
  }
  // The info part: header, masks and table, bounded by the data.
  const BITMAPINFO* info = static_cast<const BITMAPINFO*>(data);
  size_t infoSize = InfoSize(info, DIB_RGB_COLORS);
  if (infoSize > size) {
    SetLastError(ERROR_INVALID_DATA);
    return nullptr;
  }
  // Copy the header part so that it is aligned for reading.
  std::vector<uint8_t> header(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + infoSize);
  DibView v;
  if (!MakeDibView(reinterpret_cast<const BITMAPINFO*>(header.data()), infoSize,
                   static_cast<const uint8_t*>(data) + infoSize, size - infoSize, DIB_RGB_COLORS, &v)) {
    SetLastError(ERROR_INVALID_DATA);
    return nullptr;
  }
  std::shared_ptr<Bitmap> b = BitmapFromView(v, asDibSection);
  return static_cast<HBITMAP>(AddObject(b));
}

BOOL QvWriteBitmapPng(HBITMAP bitmap, const RECT* rect, const std::string& path) {
  Guard g(Mutex());
  auto b = Find<Bitmap>(bitmap, Kind::kBitmap);
  if (!b) return FALSE;
  b->Pull(0, b->height);
  RECT r = rect ? RectIntersect(*rect, RECT{0, 0, b->width, b->height}) : RECT{0, 0, b->width, b->height};
  if (RectEmpty(r)) return FALSE;
  int w = r.right - r.left, h = r.bottom - r.top;
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
  if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(s);
    return FALSE;
  }
  cairo_surface_flush(s);
  uint8_t* data = cairo_image_surface_get_data(s);
  int stride = cairo_image_surface_get_stride(s);
  for (int y = 0; y < h; ++y)
    std::memcpy(data + static_cast<size_t>(stride) * y,
                b->pixels.data() + static_cast<size_t>(r.top + y) * b->width + r.left, static_cast<size_t>(w) * 4);
  cairo_surface_mark_dirty(s);
  bool ok = cairo_surface_write_to_png(s, path.c_str()) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(s);
  return ok;
}
