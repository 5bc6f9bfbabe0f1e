/*
 * Draws the built-in fish scene, reads BMP files, and shrinks or greys pictures. All of it works
 * on one form of picture: rows from the bottom up, either 24-bit in blue, green, red order or
 * 8-bit indexes into a colour table. Scene asks FishColour for each pixel and, at 8 bits, maps the
 * colour to a table it has built. ReadBmpFile brings a file into the same form, so FitPicture and
 * MakeGrey need not know where a picture came from. There is no shared state.
 */
#include "pictures.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <tuple>

namespace qvuifont {
namespace {

struct Rgb {
  int r, g, b;
};

// The scene at (x, y) of a 320 x 240 picture, y from the top: water that
// darkens with depth, sand, weed, a fish with its fin, eye and stripes, and
// bubbles; pure black and white are in it (the eye, the bubbles' lights).
Rgb FishColour(int x, int y) {
  auto inEllipse = [](int x, int y, int cx, int cy, int rx, int ry) {
    const long dx = x - cx, dy = y - cy;
    // The ellipse equation multiplied out by both squared radii, so it needs no division and loses
    // nothing to rounding.
    return dx * dx * ry * ry + dy * dy * rx * rx <= static_cast<long>(rx) * rx * ry * ry;
  };
  // The first match wins, so the eye must be tested before the body it lies on, and its pupil
  // before its white.
  if (inEllipse(x, y, 205, 104, 9, 9)) return inEllipse(x, y, 207, 102, 4, 4) ? Rgb{0, 0, 0} : Rgb{255, 255, 255};
  for (auto [bx, by, br] : {std::tuple{250, 60, 7}, std::tuple{262, 38, 5}, std::tuple{243, 22, 4}})
    if (inEllipse(x, y, bx, by, br, br)) return inEllipse(x, y, bx - 2, by - 2, 1, 1) ? Rgb{255, 255, 255} : Rgb{170, 220, 250};
  const bool body = inEllipse(x, y, 170, 112, 62, 36);
  // The tail opens to the left: half its height is 4 at x = 118 and 30 * 4 / 5 + 4 = 28 at x = 88.
  const bool tail = x >= 88 && x <= 118 && std::abs(y - 112) <= (118 - x) * 4 / 5 + 4;
  const bool fin = y >= 64 && y < 84 && x >= 150 && x <= 190 && (y - 64) * 2 >= (190 - x) - 20;
  if (body || tail || fin) {
    if (fin) return {230, 120, 20};
    if (tail) return {200 + (x - 88), 90, 30};
    // A stripe repeats every 34 pixels: x from 121 to 126, then 154 to 160, and so on.
    const int stripe = (x - 120) % 34;
    if (body && x > 120 && stripe < 7) return {250, 245, 235};
    return {255 - std::abs(y - 112) * 2, 140 - std::abs(y - 112), 25};
  }
  if (y >= 205) return {200 - (y - 205), 180 - (y - 205), 120};
  const int weed = (x * 7) % 60;
  if (x < 80 && y > 120 && weed < 6 && (y + x) % 9 < 6) return {40, 150 + (y - 120) / 2, 60};
  return {20, 90 + (205 - y) / 2, 140 + (205 - y) / 3};
}

BYTE Clamp(int v) { return static_cast<BYTE>(std::clamp(v, 0, 255)); }

// The weights add up to 1000, so white gives 255499 / 1000 = 255 and the result always fits a
// byte.
BYTE GreyOf(int r, int g, int b) { return static_cast<BYTE>((299 * r + 587 * g + 114 * b + 499) / 1000); }

// The nearest entry of the 256-colour table: cube levels 0, 51, ... 255,
// or one of the 40 greys when the colour is nearly grey.
BYTE NearestIndex(const Rgb& c) {
  const int hi = std::max({c.r, c.g, c.b}), lo = std::min({c.r, c.g, c.b});
  // Greys start at index 216, after the 6 * 6 * 6 cube. (100, 104, 98) averages 100, and 100 * 40
  // / 256 = 15 gives entry 231, a grey of 99. A highest part of 0 or 255 goes to the cube, which
  // holds pure black and white.
  if (hi - lo < 12 && hi > 0 && hi < 255) return static_cast<BYTE>(216 + std::min(39, (c.r + c.g + c.b) / 3 * 40 / 256));
  auto level = [](int v) { return (v + 25) / 51; };
  return static_cast<BYTE>(level(c.r) * 36 + level(c.g) * 6 + level(c.b));
}

Picture Scene(int bits) {
  Picture p;
  p.width = 320;
  p.height = 240;
  p.bits = bits;
  if (bits == 8) {
    // Blue changes fastest and red slowest, which must match the 36, 6, 1 weights in NearestIndex.
    for (int i = 0; i < 216; ++i)
      p.table.push_back(RGBQUAD{static_cast<BYTE>(i % 6 * 51), static_cast<BYTE>(i / 6 % 6 * 51),
                                static_cast<BYTE>(i / 36 * 51), 0});
    for (int i = 0; i < 40; ++i) {
      const BYTE v = static_cast<BYTE>(i * 256 / 40 + 3);
      p.table.push_back(RGBQUAD{v, v, v, 0});
    }
  }
  p.pixels.assign(p.Stride() * p.height, 0);
  for (int y = 0; y < p.height; ++y) {
    // Rows are stored bottom-up, so y = 0 goes to the last row.
    BYTE* row = p.pixels.data() + (p.height - 1 - y) * p.Stride();
    for (int x = 0; x < p.width; ++x) {
      const Rgb c = FishColour(x, y);
      if (bits == 8) {
        row[x] = NearestIndex(c);
      } else {
        row[x * 3] = Clamp(c.b);
        row[x * 3 + 1] = Clamp(c.g);
        row[x * 3 + 2] = Clamp(c.r);
      }
    }
  }
  return p;
}

template <typename T>
bool ReadAt(const std::string& bytes, size_t at, T* value) {
  // Subtracting after the first test avoids the overflow that at + sizeof(T) could have.
  if (at > bytes.size() || bytes.size() - at < sizeof(T)) return false;
  std::memcpy(value, bytes.data() + at, sizeof(T));
  return true;
}

}  // namespace

Picture FishPicture() { return Scene(24); }
Picture FishPicture256() { return Scene(8); }

bool ReadBmpFile(const std::string& bytes, Picture* out) {
  BITMAPFILEHEADER file{};
  BITMAPINFOHEADER info{};
  if (!ReadAt(bytes, 0, &file) || file.bfType != 0x4D42 || !ReadAt(bytes, sizeof file, &info)) return false;
  // A longer header is accepted too. Its extra bytes are skipped, as the colour table is looked
  // for after biSize bytes.
  if (info.biSize < sizeof info || info.biCompression != BI_RGB || info.biPlanes != 1) return false;
  if (info.biBitCount != 24 && info.biBitCount != 8) return false;
  const long width = info.biWidth, height = info.biHeight < 0 ? -static_cast<long>(info.biHeight) : info.biHeight;
  if (width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide) return false;
  Picture p;
  p.width = static_cast<int>(width);
  p.height = static_cast<int>(height);
  p.bits = info.biBitCount;
  if (p.bits == 8) {
    // In a BMP of 8 bits, 0 colours used stands for the full 256, so the table is never empty.
    const DWORD colours = info.biClrUsed == 0 ? 256 : info.biClrUsed;
    if (colours > 256) return false;
    p.table.resize(colours);
    const size_t at = sizeof file + info.biSize;
    if (at > bytes.size() || (bytes.size() - at) / sizeof(RGBQUAD) < colours) return false;
    std::memcpy(p.table.data(), bytes.data() + at, colours * sizeof(RGBQUAD));
  }
  const size_t stride = p.Stride(), size = stride * p.height;
  if (file.bfOffBits > bytes.size() || bytes.size() - file.bfOffBits < size) return false;
  p.pixels.assign(bytes.begin() + file.bfOffBits, bytes.begin() + file.bfOffBits + static_cast<long>(size));
  if (info.biHeight < 0) {  // top-down rows: turned over
    // Half the rows are enough: with 5 rows, 0 and 4 change places, then 1 and 3, and the middle
    // one stays.
    for (int y = 0; y < p.height / 2; ++y)
      std::swap_ranges(p.pixels.begin() + static_cast<long>(y * stride),
                       p.pixels.begin() + static_cast<long>((y + 1) * stride),
                       p.pixels.begin() + static_cast<long>((p.height - 1 - y) * stride));
  }
  // Indexes beyond a short table become 0, so each pixel has an entry to look up.
  if (p.bits == 8)
    for (size_t y = 0; y < static_cast<size_t>(p.height); ++y)
      for (int x = 0; x < p.width; ++x)
        if (p.pixels[y * stride + x] >= p.table.size()) p.pixels[y * stride + x] = 0;
  *out = std::move(p);
  return true;
}

Picture FitPicture(const Picture& in, int width, int height) {
  // Pictures are never enlarged. One that already fits comes back unchanged.
  if (width <= 0 || height <= 0 || (in.width <= width && in.height <= height)) return in;
  // The largest scale that fits, as a fraction num / den of the picture.
  long num = width, den = in.width;
  // Cross-multiplied to compare the two ratios in whole numbers. 320 x 240 into 200 x 60: 19200 <
  // 48000, so the height decides and 60 / 240 gives 80 x 60.
  if (static_cast<long>(height) * in.width < static_cast<long>(width) * in.height) num = height, den = in.height;
  Picture out;
  out.bits = in.bits;
  out.table = in.table;
  // A very flat or narrow picture could round down to 0, so each side is at least 1.
  out.width = std::max(1, static_cast<int>(in.width * num / den));
  out.height = std::max(1, static_cast<int>(in.height * num / den));
  out.pixels.assign(out.Stride() * out.height, 0);
  const int bpp = in.bits / 8;
  for (int y = 0; y < out.height; ++y) {
    // Takes one source row for each output row without blending, which is what lets the same loop
    // copy 8-bit indexes.
    const int sy = static_cast<int>(static_cast<long>(y) * in.height / out.height);
    const BYTE* src = in.pixels.data() + sy * in.Stride();
    BYTE* dst = out.pixels.data() + y * out.Stride();
    for (int x = 0; x < out.width; ++x) {
      const int sx = static_cast<int>(static_cast<long>(x) * in.width / out.width);
      std::memcpy(dst + x * bpp, src + sx * bpp, bpp);
    }
  }
  return out;
}

void MakeGrey(Picture* p) {
  if (p->bits == 8) {
    // At 8 bits the pixels stay as they are and only their table turns grey. The grey is worked
    // out before any of the three parts is overwritten.
    for (RGBQUAD& q : p->table) q.rgbRed = q.rgbGreen = q.rgbBlue = GreyOf(q.rgbRed, q.rgbGreen, q.rgbBlue);
    return;
  }
  for (int y = 0; y < p->height; ++y) {
    BYTE* row = p->pixels.data() + y * p->Stride();
    for (int x = 0; x < p->width; ++x) {
      BYTE* px = row + x * 3;
      px[0] = px[1] = px[2] = GreyOf(px[2], px[1], px[0]);
    }
  }
}

}  // namespace qvuifont
