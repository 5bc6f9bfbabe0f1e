// Watermark bitmaps read from BMP files into packed device-independent
// bitmaps: the info header (any of the published sizes) cut to its 40-byte
// form, the colour table, and the bits always uncompressed; RLE8 and RLE4
// are decoded on the way.
#include <cstdint>
#include <cstring>

#include "pages/watermark.h"
#include "win32/files.h"
#include "win32/memory.h"

namespace {

constexpr LONG kMaxSide = 32767;

// The bytes of one row: 32-bit aligned.
uint64_t RowBytes(uint64_t bits, uint64_t width) { return ((bits * width + 31) >> 3) & ~uint64_t{3}; }

bool KnownInfoHeaderSize(DWORD size) {
  return size == 40 || size == 52 || size == 56 || size == 108 || size == 124;
}

// The colour table's entries: biClrUsed, or without it the full palette of
// 1, 4 and 8 bits and none above.
uint64_t TableEntries(const BITMAPINFOHEADER& h) {
  if (h.biClrUsed != 0) return h.biClrUsed;
  return h.biBitCount <= 8 ? (uint64_t{1} << h.biBitCount) : 0;
}

// A header this loader takes: sizes, planes, depth, table and compression.
bool ValidHeader(const BITMAPINFOHEADER& h) {
  if (h.biWidth < 1 || h.biWidth > kMaxSide) return false;
  if (h.biHeight == 0 || h.biHeight < -kMaxSide || h.biHeight > kMaxSide) return false;
  if (h.biPlanes != 1) return false;
  switch (h.biBitCount) {
    case 1: case 4: case 8: case 16: case 24: case 32: break;
    default: return false;
  }
  const uint64_t maxColors = h.biBitCount <= 8 ? (uint64_t{1} << h.biBitCount) : 256;
  if (h.biClrUsed > maxColors) return false;
  switch (h.biCompression) {
    case BI_RGB: return true;
    case BI_RLE8: return h.biBitCount == 8 && h.biHeight > 0;
    case BI_RLE4: return h.biBitCount == 4 && h.biHeight > 0;
    default: return false;
  }
}

bool ReadExact(HANDLE hFile, void* buffer, size_t bytes) { return ReadFileChunked(hFile, buffer, bytes); }

bool SkipBytes(HANDLE hFile, uint64_t bytes) {
  LARGE_INTEGER distance;
  distance.QuadPart = static_cast<LONGLONG>(bytes);
  return SetFilePointerEx(hFile, distance, nullptr, FILE_CURRENT) != FALSE;
}

// A movable block of the packed form: header, table, bits; zeroed for the
// run-length decoder, whose skipped pixels stay 0, and not for bits read
// whole over it.
HGLOBAL AllocDib(uint64_t bytes, bool zeroed) {
  if (bytes > SIZE_MAX) return nullptr;
  return GlobalAlloc(GMEM_MOVEABLE | (zeroed ? GMEM_ZEROINIT : 0u), static_cast<SIZE_T>(bytes));
}

// Writes `count` pixels of value `value` (4 bits: the nibble) at x of a row.
void PutPixel4(BYTE* row, LONG x, BYTE value) {
  BYTE& b = row[x >> 1];
  if (x & 1)
    b = static_cast<BYTE>((b & 0xF0) | (value & 0x0F));
  else
    b = static_cast<BYTE>((b & 0x0F) | (value << 4));
}

}  // namespace

BOOL ReadFileChunked(HANDLE hFile, void* pBuffer, size_t bytes) {
  BYTE* out = static_cast<BYTE*>(pBuffer);
  while (bytes > 0) {
    const DWORD piece = bytes > 0x7FFF ? 0x7FFF : static_cast<DWORD>(bytes);
    DWORD got = 0;
    if (!ReadFile(hFile, out, piece, &got, nullptr) || got != piece) return FALSE;
    out += piece;
    bytes -= piece;
  }
  return TRUE;
}

ULONGLONG GetFileLength(HANDLE hFile) {
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(hFile, &size) || size.QuadPart < 0) return 0;
  return static_cast<ULONGLONG>(size.QuadPart);
}

HGLOBAL DecodeRleDib(const BITMAPINFOHEADER* pHeader, size_t cbTable, const BYTE* pBits, size_t cbBits) {
  if (pHeader == nullptr || (pHeader->biCompression != BI_RLE8 && pHeader->biCompression != BI_RLE4)) return nullptr;
  const bool four = pHeader->biCompression == BI_RLE4;
  const LONG width = pHeader->biWidth, height = pHeader->biHeight;
  if (width < 1 || width > kMaxSide || height < 1 || height > kMaxSide) return nullptr;
  const uint64_t stride = RowBytes(pHeader->biBitCount, static_cast<uint64_t>(width));
  const uint64_t image = stride * static_cast<uint64_t>(height);
  HGLOBAL hDib = AllocDib(sizeof(BITMAPINFOHEADER) + cbTable + image, true);
  if (hDib == nullptr) return nullptr;
  BYTE* dib = static_cast<BYTE*>(GlobalLock(hDib));
  BITMAPINFOHEADER out = *pHeader;
  out.biSize = sizeof(BITMAPINFOHEADER);
  out.biCompression = BI_RGB;
  out.biSizeImage = static_cast<DWORD>(image);
  std::memcpy(dib, &out, sizeof out);
  std::memcpy(dib + sizeof out, reinterpret_cast<const BYTE*>(pHeader) + sizeof(BITMAPINFOHEADER), cbTable);
  BYTE* bits = dib + sizeof out + cbTable;

  // Rows bottom-up: the first decoded line is row 0 of the bits.
  LONG x = 0, y = 0;
  size_t at = 0;
  bool ended = false, ok = true;
  auto row = [&]() { return bits + static_cast<uint64_t>(y) * stride; };
  while (ok && !ended) {
    if (cbBits - at < 2) {
      ok = false;
      break;
    }
    const BYTE count = pBits[at], value = pBits[at + 1];
    at += 2;
    if (count > 0) {
      // An encoded run.
      if (y >= height || x + count > width) {
        ok = false;
        break;
      }
      BYTE* r = row();
      if (four) {
        for (int i = 0; i < count; ++i) PutPixel4(r, x + i, (i & 1) ? (value & 0x0F) : (value >> 4));
      } else {
        std::memset(r + x, value, count);
      }
      x += count;
      continue;
    }
    switch (value) {
      case 0:  // end of line
        x = 0;
        ++y;
        break;
      case 1:  // end of bitmap
        ended = true;
        break;
      case 2: {  // delta
        if (cbBits - at < 2) {
          ok = false;
          break;
        }
        const BYTE dx = pBits[at], dy = pBits[at + 1];
        at += 2;
        if (x + dx > width || y + dy > height) {
          ok = false;
          break;
        }
        x += dx;
        y += dy;
        break;
      }
      default: {  // an absolute run of `value` pixels, padded to 16 bits
        const size_t bytes = four ? (value + 1u) / 2u : value;
        const size_t padded = (bytes + 1u) & ~size_t{1};
        if (cbBits - at < padded || y >= height || x + value > width) {
          ok = false;
          break;
        }
        BYTE* r = row();
        if (four) {
          for (int i = 0; i < value; ++i) {
            const BYTE b = pBits[at + i / 2];
            PutPixel4(r, x + i, (i & 1) ? (b & 0x0F) : (b >> 4));
          }
        } else {
          std::memcpy(r + x, pBits + at, value);
        }
        x += value;
        at += padded;
        break;
      }
    }
  }
  GlobalUnlock(hDib);
  if (!ok) {
    GlobalFree(hDib);
    return nullptr;
  }
  return hDib;
}

HGLOBAL ReadDibFromFile(HANDLE hFile, ULONGLONG cbRest, DWORD bitsOffset, DWORD* pColors) {
  // The info header: its size first, then the whole header of that size.
  DWORD headerSize = 0;
  if (cbRest < sizeof headerSize || !ReadExact(hFile, &headerSize, sizeof headerSize)) return nullptr;
  if (!KnownInfoHeaderSize(headerSize) || cbRest < headerSize) return nullptr;
  BYTE full[124] = {};
  std::memcpy(full, &headerSize, sizeof headerSize);
  if (!ReadExact(hFile, full + sizeof headerSize, headerSize - sizeof headerSize)) return nullptr;
  BITMAPINFOHEADER h;
  std::memcpy(&h, full, sizeof h);
  if (!ValidHeader(h)) return nullptr;

  // The colour table follows the whole header; the bits start at the file
  // header's offset when it lies beyond the table.
  const uint64_t entries = TableEntries(h);
  const uint64_t cbTable = entries * sizeof(RGBQUAD);
  const uint64_t tableEnd = 14 + uint64_t{headerSize} + cbTable;
  if (14 + cbRest < tableEnd || bitsOffset < tableEnd) return nullptr;
  const uint64_t gap = bitsOffset - tableEnd, available = 14 + cbRest - tableEnd;
  if (available < gap) return nullptr;
  const uint64_t cbBits = available - gap;

  const uint64_t stride = RowBytes(h.biBitCount, static_cast<uint64_t>(h.biWidth));
  const uint64_t rows = static_cast<uint64_t>(h.biHeight < 0 ? -static_cast<int64_t>(h.biHeight) : h.biHeight);
  const uint64_t image = stride * rows;

  HGLOBAL hDib = nullptr;
  if (h.biCompression == BI_RGB) {
    if (cbBits < image) return nullptr;
    hDib = AllocDib(sizeof(BITMAPINFOHEADER) + cbTable + image, false);
    if (hDib == nullptr) return nullptr;
    BYTE* dib = static_cast<BYTE*>(GlobalLock(hDib));
    BITMAPINFOHEADER out = h;
    out.biSize = sizeof(BITMAPINFOHEADER);
    out.biSizeImage = static_cast<DWORD>(image);
    std::memcpy(dib, &out, sizeof out);
    const bool read = ReadExact(hFile, dib + sizeof out, static_cast<size_t>(cbTable)) && SkipBytes(hFile, gap) &&
                      ReadExact(hFile, dib + sizeof out + cbTable, static_cast<size_t>(image));
    GlobalUnlock(hDib);
    if (!read) {
      GlobalFree(hDib);
      return nullptr;
    }
  } else {
    // Run-length bits: the file must hold the header's image size.
    if (h.biSizeImage == 0 || cbBits < h.biSizeImage) return nullptr;
    HGLOBAL hPacked = AllocDib(sizeof(BITMAPINFOHEADER) + cbTable + h.biSizeImage, false);
    if (hPacked == nullptr) return nullptr;
    BYTE* packed = static_cast<BYTE*>(GlobalLock(hPacked));
    std::memcpy(packed, &h, sizeof h);
    BYTE* bits = packed + sizeof h + cbTable;
    if (ReadExact(hFile, packed + sizeof h, static_cast<size_t>(cbTable)) && SkipBytes(hFile, gap) &&
        ReadExact(hFile, bits, h.biSizeImage)) {
      hDib = DecodeRleDib(reinterpret_cast<BITMAPINFOHEADER*>(packed), static_cast<size_t>(cbTable), bits,
                          h.biSizeImage);
    }
    GlobalUnlock(hPacked);
    GlobalFree(hPacked);
    if (hDib == nullptr) return nullptr;
  }
  if (pColors != nullptr) *pColors = static_cast<DWORD>(entries);
  return hDib;
}

HGLOBAL LoadBmpFile(HANDLE hFile, DWORD* pColors) {
  if (hFile == nullptr || hFile == INVALID_HANDLE_VALUE) return nullptr;
  const ULONGLONG length = GetFileLength(hFile);
  BITMAPFILEHEADER fh{};
  if (length < sizeof fh || !ReadExact(hFile, &fh, sizeof fh)) return nullptr;
  if (fh.bfType != 0x4D42) return nullptr;  // "BM"
  return ReadDibFromFile(hFile, length - sizeof fh, fh.bfOffBits, pColors);
}
