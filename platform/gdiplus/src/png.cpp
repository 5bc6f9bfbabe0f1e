// PNG through libpng: decoding with its simplified interface, encoding with
// the resolution in a pHYs chunk.
#include <png.h>

#include <csetjmp>
#include <cstring>

#include "codecs.h"

namespace qvgdiplus {
namespace {

using Gdiplus::InvalidParameter;
using Gdiplus::Ok;
using Gdiplus::OutOfMemory;
using Gdiplus::Status;

// Converts between PNG bytes in memory and a Picture. DecodePng uses libpng's simplified interface
// for the pixels, then ReadResolution walks the chunks itself, reading their big-endian numbers
// through B32. EncodePng sets up libpng's write structures and leaves the calls that can fail by
// longjmp to WriteRows, while WriteBytes collects the output in the caller's string. EncodePng
// keeps ownership of the row buffer and the libpng structures, so they are released after a jump
// as well.
uint32_t B32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | p[2] << 8 | p[3];
}

// The resolution of the pHYs chunk (unit metre) before the image data, in
// dots per inch; 0 when there is none.
void ReadResolution(const uint8_t* data, size_t size, Gdiplus::REAL* dpiX, Gdiplus::REAL* dpiY) {
  *dpiX = *dpiY = 0;
  // Skips the 8-byte signature. Each chunk is a 4-byte length, a 4-byte type, the data and a
  // 4-byte checksum, hence the 12 below.
  size_t at = 8;
  while (at + 12 <= size) {
    uint32_t length = B32(data + at);
    // The loop condition guarantees that the subtraction cannot go below zero, and adding length
    // instead could wrap where size_t has 32 bits.
    if (length > size - at - 12) return;
    const uint8_t* type = data + at + 4;
    if (std::memcmp(type, "IDAT", 4) == 0 || std::memcmp(type, "IEND", 4) == 0) return;
    if (std::memcmp(type, "pHYs", 4) == 0 && length == 9) {
      const uint8_t* p = data + at + 8;
      // Unit 1 is the metre; with another unit the values give only a ratio, so the resolution
      // stays 0. 2835 per metre gives about 72.
      if (p[8] == 1) {
        uint32_t x = B32(p), y = B32(p + 4);
        *dpiX = x ? static_cast<Gdiplus::REAL>(x * 0.0254) : 0;
        *dpiY = y ? static_cast<Gdiplus::REAL>(y * 0.0254) : 0;
      }
      return;
    }
    at += 12 + static_cast<size_t>(length);
  }
}

// Carries the target string through libpng's untyped I/O pointer; the string belongs to
// EncodePng's caller.
struct Output {
  std::string* bytes;
};

void WriteBytes(png_structp png, png_bytep data, png_size_t length) {
  // A C++ exception must not pass through libpng's C frames, so it becomes a flag. png_error is
  // called after the handler has ended, because its longjmp would otherwise leave the caught
  // exception unfinished.
  bool grown = true;
  try {
    static_cast<Output*>(png_get_io_ptr(png))->bytes->append(reinterpret_cast<const char*>(data), length);
  } catch (...) {
    grown = false;
  }
  if (!grown) png_error(png, "out of memory");
}
// The bytes go straight to a string, so there is nothing to flush. A null in its place would make
// libpng use its own function, which expects a FILE.
void Flush(png_structp) {}
// libpng requires that an error handler does not return; this one jumps to the setjmp in
// WriteRows.
void Fail(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void Warn(png_structp, png_const_charp) {}

// The writing itself, with nothing on its stack that a longjmp would skip.
bool WriteRows(png_structp png, png_infop info, const Picture& picture, bool alpha, png_bytep row) {
  // Returns 0 when first called; after an error in any call below, execution comes back here with
  // 1.
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_IHDR(png, info, picture.width, picture.height, 8, alpha ? PNG_COLOR_TYPE_RGBA : PNG_COLOR_TYPE_RGB,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  // Has to be set before png_write_info, which writes the chunk. Adding 0.5 rounds to nearest: 96
  // dpi is 3779.53 per metre and is stored as 3780.
  if (picture.dpiX > 0 && picture.dpiY > 0)
    png_set_pHYs(png, info, static_cast<png_uint_32>(picture.dpiX / 0.0254 + 0.5),
                 static_cast<png_uint_32>(picture.dpiY / 0.0254 + 0.5), PNG_RESOLUTION_METER);
  png_write_info(png, info);
  const int channels = alpha ? 4 : 3;
  for (UINT y = 0; y < picture.height; ++y) {
    const uint32_t* p = &picture.pixels[static_cast<size_t>(y) * picture.width];
    for (UINT x = 0; x < picture.width; ++x) {
      png_bytep o = row + static_cast<size_t>(channels) * x;
      // PNG stores red first, so the word is taken apart by shifts: 0xFF102030 gives 0x10, 0x20,
      // 0x30. This does not depend on the machine's byte order.
      o[0] = static_cast<png_byte>(p[x] >> 16);
      o[1] = static_cast<png_byte>(p[x] >> 8);
      o[2] = static_cast<png_byte>(p[x]);
      if (alpha) o[3] = static_cast<png_byte>(p[x] >> 24);
    }
    png_write_row(png, row);
  }
  png_write_end(png, info);
  return true;
}

}  // namespace

Status DecodePng(const uint8_t* data, size_t size, Picture* picture) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  // libpng checks this version, so it must be set before the read begins.
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, data, size)) return InvalidParameter;
  if (image.width == 0 || image.height == 0) {
    png_image_free(&image);
    return InvalidParameter;
  }
  // Only the header has been read at this point, so an oversized picture is refused before its
  // pixels are allocated. Returns between the begin and the finish must free the image's read
  // state.
  if (image.width > kMaxSide || image.height > kMaxSide ||
      static_cast<uint64_t>(image.width) * image.height > kMaxPixels) {
    png_image_free(&image);
    return OutOfMemory;
  }
  image.format = PNG_FORMAT_BGRA;  // little-endian 0xAARRGGBB words
  Picture out;
  out.width = image.width;
  out.height = image.height;
  try {
    out.pixels.resize(static_cast<size_t>(image.width) * image.height);
  } catch (const std::bad_alloc&) {
    png_image_free(&image);
    return OutOfMemory;
  }
  // Row stride 0 means tightly packed rows from the top, as Picture holds them.
  if (!png_image_finish_read(&image, nullptr, out.pixels.data(), 0, nullptr)) {
    png_image_free(&image);
    return InvalidParameter;
  }
  ReadResolution(data, size, &out.dpiX, &out.dpiY);
  *picture = std::move(out);
  return Ok;
}

// The output is cleared first, so every status other than Ok leaves it empty.
Status EncodePng(const Picture& picture, std::string* bytes) {
  bytes->clear();
  if (picture.width == 0 || picture.height == 0 ||
      picture.pixels.size() != static_cast<size_t>(picture.width) * picture.height)
    return InvalidParameter;
  // One pixel that is not fully opaque is enough to choose RGBA for the whole picture.
  bool alpha = false;
  for (uint32_t p : picture.pixels)
    if ((p >> 24) != 0xFF) {
      alpha = true;
      break;
    }
  // Allocated here and not in WriteRows, where a longjmp could skip its destructor. Four bytes a
  // pixel suit both layouts.
  std::vector<png_byte> row(static_cast<size_t>(picture.width) * 4);
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, Fail, Warn);
  if (!png) return OutOfMemory;
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    return OutOfMemory;
  }
  Output output{bytes};
  png_set_write_fn(png, &output, WriteBytes, Flush);
  bool written = WriteRows(png, info, picture, alpha, row.data());
  png_destroy_write_struct(&png, &info);
  // Drops the part written before the error. Running out of memory in WriteBytes also arrives here
  // and is reported as GenericError.
  if (!written) bytes->clear();
  return written ? Ok : Gdiplus::GenericError;
}

}  // namespace qvgdiplus
