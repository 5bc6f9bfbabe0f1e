// The BMP decoder: every header size of the format, 1 to 32 bits per pixel,
// RLE4 and RLE8, bit fields; every field checked against the data.
#include <algorithm>
#include <cstring>

#include "codecs.h"

namespace qvgdiplus {
namespace {

using Gdiplus::InvalidParameter;
using Gdiplus::Ok;
using Gdiplus::OutOfMemory;
using Gdiplus::Status;

// Decodes a BMP held in memory into rows of 0xAARRGGBB words, top row first. DecodeBmp reads the
// little-endian header fields through U32 and U16, settles the size, the channel masks and the
// palette, then either expands run-length data through DecodeRle or unpacks padded rows directly.
// Sizes and offsets from the header are tested against the byte count before the bytes they cover
// are read, so the order of the checks matters. The caller's Picture is assigned in the last step,
// so a failed decode leaves it as it was.
uint32_t U32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }
uint16_t U16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// Subtracting after the first test keeps the sum from wrapping: offset 14 and length 124 in 100
// bytes compares 124 with 86 and fails.
bool Within(uint64_t offset, uint64_t length, uint64_t size) { return offset <= size && length <= size - offset; }

// One colour channel of a bit-field mask.
struct Channel {
  uint32_t mask = 0;
  int shift = 0;
  uint32_t max = 0;
  // Mask 0x03E0 gives shift 5 and max 31. A zero mask returns early because the search for its
  // lowest set bit would not end.
  explicit Channel(uint32_t m) : mask(m) {
    if (!m) return;
    while (!((m >> shift) & 1)) ++shift;
    max = m >> shift;
  }
  // Scales the channel to 0..255, rounded to nearest: 16 of 31 gives (16 * 255 + 15) / 31 = 132.
  // The product is 64-bit because a wide mask would overflow 32 bits. A zero mask has max 0 and
  // must return before the division.
  uint32_t Get(uint32_t pixel, uint32_t absent) const {
    if (!mask) return absent;
    uint32_t v = (pixel & mask) >> shift;
    return static_cast<uint32_t>((static_cast<uint64_t>(v) * 255 + max / 2) / max);
  }
};

// Decodes RLE8 (bits 8) or RLE4 (bits 4) into one palette index per pixel,
// rows bottom-up as stored. Fails on a run or delta past the row or the
// height, and on data that end before the end-of-bitmap mark.
bool DecodeRle(const uint8_t* data, size_t size, int bits, UINT width, UINT height, std::vector<uint8_t>* indices) {
  // Pixels that a delta or an early end of line skips keep index 0.
  indices->assign(static_cast<size_t>(width) * height, 0);
  size_t at = 0;
  UINT x = 0, y = 0;
  // Every decoded pixel goes through this bounds test. The position may rest at x == width or y ==
  // height between codes, but nothing can be stored there.
  auto put = [&](uint8_t index) {
    if (x >= width || y >= height) return false;
    (*indices)[static_cast<size_t>(y) * width + x++] = index;
    return true;
  };
  for (;;) {
    if (at + 2 > size) return false;
    uint8_t count = data[at], value = data[at + 1];
    at += 2;
    // For RLE4 the two halves of the byte alternate, high half first: count 3 with value 0x12
    // gives 1, 2, 1.
    if (count > 0) {  // an encoded run
      for (int i = 0; i < count; ++i)
        if (!put(bits == 8 ? value : (i % 2 == 0 ? value >> 4 : value & 0x0F))) return false;
      continue;
    }
    if (value == 0) {  // end of line
      x = 0;
      // y may reach height, since the last row can have its own end-of-line mark before the
      // end-of-bitmap mark.
      if (++y > height) return false;
    } else if (value == 1) {  // end of bitmap
      return true;
    } else if (value == 2) {  // delta
      if (at + 2 > size) return false;
      x += data[at];
      y += data[at + 1];
      at += 2;
      if (x > width || y >= height) return false;
    } else {  // an absolute run of `value` pixels, padded to 16 bits
      size_t bytes = bits == 8 ? value : (value + 1) / 2;
      if (at + bytes > size) return false;
      for (int i = 0; i < value; ++i) {
        uint8_t b = data[at + (bits == 8 ? i : i / 2)];
        if (!put(bits == 8 ? b : (i % 2 == 0 ? b >> 4 : b & 0x0F))) return false;
      }
      // The padding is skipped but not required by the test above: 5 pixels of RLE4 take 3 bytes
      // and advance by 4. If that passes the end, the test at the top of the loop fails.
      at += (bytes + 1) & ~static_cast<size_t>(1);
    }
  }
}

}  // namespace

Status DecodeBmp(const uint8_t* data, size_t size, Picture* picture) {
  // 14 bytes of file header plus the smallest info header, 12 bytes; this also covers the two
  // reads below.
  if (size < 14 + 12 || data[0] != 'B' || data[1] != 'M') return InvalidParameter;
  const uint32_t bitsOffset = U32(data + 10);
  const uint32_t headerSize = U32(data + 14);
  const bool core = headerSize == 12;
  if (!core && headerSize != 40 && headerSize != 52 && headerSize != 56 && headerSize != 108 && headerSize != 124)
    return InvalidParameter;
  if (!Within(14, headerSize, size)) return InvalidParameter;
  const uint8_t* h = data + 14;
  // 64 bits wide so that negating the lowest 32-bit height cannot overflow.
  int64_t width, height;
  int bits;
  uint32_t compression = 0, colorsUsed = 0, imageSize = 0;
  int32_t ppmX = 0, ppmY = 0;
  // The 12-byte header has unsigned 16-bit sizes and no compression, resolution or colour count,
  // so those keep their zeros.
  if (core) {
    width = U16(h + 4);
    height = U16(h + 6);
    bits = U16(h + 10);
  } else {
    width = static_cast<int32_t>(U32(h + 4));
    height = static_cast<int32_t>(U32(h + 8));
    bits = U16(h + 14);
    compression = U32(h + 16);
    imageSize = U32(h + 20);
    ppmX = static_cast<int32_t>(U32(h + 24));
    ppmY = static_cast<int32_t>(U32(h + 28));
    colorsUsed = U32(h + 32);
  }
  const bool topDown = height < 0;
  if (topDown) height = -height;
  if (width <= 0 || height <= 0) return InvalidParameter;
  // Must come before any buffer is sized from the header; it caps the pixels at 2^26 words, or 256
  // MiB.
  if (width > kMaxSide || height > kMaxSide || static_cast<uint64_t>(width) * height > kMaxPixels) return OutOfMemory;
  if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32) return InvalidParameter;
  const bool rle = compression == 1 || compression == 2;
  // Compression 1 is RLE8, 2 is RLE4 and 3 is bit fields, each tied to its depths. DecodeRle
  // yields rows bottom-up, so a top-down run-length picture is refused.
  if (compression > 3 || (compression == 1 && bits != 8) || (compression == 2 && bits != 4) ||
      (compression == 3 && bits != 16 && bits != 32) || (rle && topDown))
    return InvalidParameter;

  // Colour masks: the default ones, those after a 40-byte header, or those
  // inside a longer header.
  uint32_t masks[4] = {0, 0, 0, 0};
  uint64_t afterHeader = 14ull + headerSize;
  if (bits == 16) masks[0] = 0x7C00, masks[1] = 0x03E0, masks[2] = 0x001F;
  if (bits == 32) masks[0] = 0xFF0000, masks[1] = 0xFF00, masks[2] = 0xFF;
  if (compression == 3) {
    if (headerSize == 40) {
      if (!Within(afterHeader, 12, size)) return InvalidParameter;
      for (int i = 0; i < 3; ++i) masks[i] = U32(data + afterHeader + 4 * i);
      afterHeader += 12;
    } else {
      // Longer headers carry the masks at offset 40, and from 56 bytes on an alpha mask at 52.
      // Where masks[3] stays 0, the pixels come out opaque.
      for (int i = 0; i < 3; ++i) masks[i] = U32(h + 40 + 4 * i);
      if (headerSize >= 56) masks[3] = U32(h + 52);
    }
  }
  const Channel red(masks[0]), green(masks[1]), blue(masks[2]), alpha(masks[3]);

  // The palette (4 bytes an entry, 3 after a core header).
  std::vector<uint32_t> palette;
  if (bits <= 8) {
    uint64_t entries = colorsUsed && colorsUsed < (1u << bits) ? colorsUsed : (1u << bits);
    const int entrySize = core ? 3 : 4;
    // A palette cut short by the end of the data is accepted with the whole entries that are
    // there.
    entries = std::min<uint64_t>(entries, (size - std::min<uint64_t>(size, afterHeader)) / entrySize);
    if (entries == 0) return InvalidParameter;
    // Sized for every index the depth can express, whatever the file supplies, so lookups need no
    // test. With 4 bits and 10 entries, indices 10 to 15 are opaque black.
    palette.resize(1u << bits, 0xFF000000u);
    for (uint64_t i = 0; i < entries; ++i) {
      const uint8_t* e = data + afterHeader + entrySize * i;
      palette[i] = 0xFF000000u | static_cast<uint32_t>(e[2]) << 16 | e[1] << 8 | e[0];
    }
  }
  if (bitsOffset >= size) return InvalidParameter;
  const uint8_t* bitsData = data + bitsOffset;
  const size_t available = size - bitsOffset;

  const UINT w = static_cast<UINT>(width), hgt = static_cast<UINT>(height);
  Picture out;
  out.width = w;
  out.height = hgt;
  // An inch is 0.0254 m, so 3780 pixels per metre gives about 96. Zero or negative values count as
  // no resolution.
  out.dpiX = ppmX > 0 ? static_cast<Gdiplus::REAL>(ppmX * 0.0254) : 0;
  out.dpiY = ppmY > 0 ? static_cast<Gdiplus::REAL>(ppmY * 0.0254) : 0;
  try {
    out.pixels.resize(static_cast<size_t>(w) * hgt);
  } catch (const std::bad_alloc&) {
    return OutOfMemory;
  }
  if (rle) {
    std::vector<uint8_t> indices;
    // The header's image size can only narrow the data; 0 or a value past the end means everything
    // up to the end.
    size_t length = imageSize && imageSize < available ? imageSize : available;
    if (!DecodeRle(bitsData, length, bits, w, hgt, &indices)) return InvalidParameter;
    for (UINT y = 0; y < hgt; ++y)
      for (UINT x = 0; x < w; ++x)
        out.pixels[static_cast<size_t>(hgt - 1 - y) * w + x] = palette[indices[static_cast<size_t>(y) * w + x]];
  } else {
    // Rows are padded to 4 bytes: 3 pixels of 24 bits are 72 bits, (72 + 31) / 32 = 3 words, 12
    // bytes.
    const uint64_t stride = ((static_cast<uint64_t>(bits) * w + 31) / 32) * 4;
    if (stride * hgt > available) return InvalidParameter;
    for (UINT row = 0; row < hgt; ++row) {
      const uint8_t* r = bitsData + stride * row;
      // Stored row 0 is the bottom one unless the height was negative, so it lands in row hgt - 1
      // of the picture.
      uint32_t* target = &out.pixels[static_cast<size_t>(topDown ? row : hgt - 1 - row) * w];
      for (UINT x = 0; x < w; ++x) {
        uint32_t c;
        switch (bits) {
          // The leftmost pixel is the highest bit: x = 2 shifts by 5.
          case 1: c = palette[(r[x / 8] >> (7 - x % 8)) & 1]; break;
          case 4: c = palette[(r[x / 2] >> (x % 2 ? 0 : 4)) & 0x0F]; break;
          case 8: c = palette[r[x]]; break;
          case 24: c = 0xFF000000u | static_cast<uint32_t>(r[3 * x + 2]) << 16 | r[3 * x + 1] << 8 | r[3 * x]; break;
          default: {
            uint32_t v = bits == 16 ? U16(r + 2 * x) : U32(r + 4 * x);
            c = alpha.Get(v, 255) << 24 | red.Get(v, 0) << 16 | green.Get(v, 0) << 8 | blue.Get(v, 0);
          }
        }
        target[x] = c;
      }
    }
  }
  *picture = std::move(out);
  return Ok;
}

}  // namespace qvgdiplus
