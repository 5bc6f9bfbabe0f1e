// The TIFF writer. Layout of the header (byte order of the page):
//   0        "II" or "MM", 42, 8 (the offset of the only directory)
//   8        N entries (14 with one sample, 15 with three or four), 12 bytes each
//   10+12N   0 (no further directory)
//   14+12N   with 3 or 4 samples: the bits per sample of each
//   R        x resolution, 1, y resolution, 1
//   R+16     with more than one strip: the strip offsets, then their byte counts
//   ...      zeros up to L, a multiple of 2048, where the pixel data starts
#include "tiffwriter.h"

#include <cstring>

#include "mem.h"
#include "win32/files.h"
#include "win32/sync.h"

namespace {

const char kSource[] = "tiffwriter";
constexpr int32_t kOpenFileFlags = 50;   // write, create, truncate
constexpr int32_t kOpenEntryFlags = 18;  // write, create
constexpr int64_t kLargestFile = 0x7FFFFFFF;

// One switch for the whole process. tiffPhotometric copies it into each page's TiffInfo, so a
// change reaches only pages opened after it.
int32_t byteOrder = 0;

// The device is looked up anew for each use; the callers treat a null result as a failed open,
// write or close.
KxDevice* zipgen() { return KxFindDevice("zipgen"); }

// The header in the page's byte order.
struct HeaderWriter {
  uint8_t* data;
  bool big;
  void put16(int64_t at, uint32_t v) {
    uint8_t* p = data + at;
    if (big) {
      p[0] = static_cast<uint8_t>(v >> 8);
      p[1] = static_cast<uint8_t>(v);
    } else {
      p[0] = static_cast<uint8_t>(v);
      p[1] = static_cast<uint8_t>(v >> 8);
    }
  }
  void put32(int64_t at, uint32_t v) {
    uint8_t* p = data + at;
    for (int i = 0; i < 4; ++i) p[big ? 3 - i : i] = static_cast<uint8_t>(v >> (8 * i));
  }
  // A directory entry; a SHORT value sits in the first two bytes of its field.
  void entry(int64_t at, uint16_t tag, uint16_t type, uint32_t count, uint32_t value) {
    put16(at, tag);
    put16(at + 2, type);
    put32(at + 4, count);
    // In a big-endian file put32 would place a SHORT in the last two bytes of the field, and a
    // reader would find 0 in the first two. For the arrays written here the value is an offset,
    // which needs all four bytes.
    if (type == 3 && count == 1)
      put16(at + 8, value);
    else
      put32(at + 8, value);
  }
};

enum : uint16_t { kShort = 3, kLong = 4, kRational = 5 };

// The geometry of the page's strips.
struct Geometry {
  int64_t bytesPerRow = 0;
  int32_t planes = 1;
  int32_t rowsPerStrip = 0;
  int32_t stripsPerPlane = 0;
  int64_t headerSize = 0;  // L
  int64_t stripCount = 0;  // h
};

// Works out how the page is cut into strips and how large the header gets. It gives false for
// sizes that are not positive, an unknown planar value or a file past the limit, and g may then be
// partly filled.
bool geometryOf(const TiffInfo& info, Geometry& g) {
  if (info.width <= 0 || info.height <= 0 || info.rowsPerStrip <= 0) return false;
  int64_t bits = info.bitsPerSample, width = info.width, samples = info.samplesPerPixel;
  if (samples == 1) {
    g.bytesPerRow = (bits * width + 7) / 8;
  } else if (info.planarConfiguration == 1) {
    g.bytesPerRow = (bits * width * samples + 7) / 8;
  } else if (info.planarConfiguration == 2) {
    g.bytesPerRow = (bits * width + 7) / 8;
    g.planes = static_cast<int32_t>(samples);
  } else {
    return false;
  }
  // An unbanded page has one strip per plane. Otherwise each band is a strip and the last may be
  // shorter: 150 rows in bands of 64 give (150 + 63) / 64 = 3 strips.
  g.rowsPerStrip = info.banded ? info.rowsPerStrip : info.height;
  g.stripsPerPlane = (info.height + g.rowsPerStrip - 1) / g.rowsPerStrip;
  g.stripCount = static_cast<int64_t>(g.stripsPerPlane) * g.planes;
  // These sizes must agree with the entries and arrays that buildHeader writes. For interleaved
  // RGB with 3 strips: 14 + 12 * 15 + 6 + 16 + 8 * 3 = 240, rounded up to 2048.
  int64_t entries = samples == 1 ? 14 : 15;
  int64_t arrays = samples == 1 ? 0 : 2 * samples;
  int64_t size = 14 + 12 * entries + arrays + 16 + (g.stripCount > 1 ? 8 * g.stripCount : 0);
  g.headerSize = (size + 2047) / 2048 * 2048;
  // Offsets are 32-bit, and the file layer stops at 2^31 - 1 bytes.
  return g.headerSize + g.bytesPerRow * info.height * g.planes <= kLargestFile;
}

// The header of `g.headerSize` bytes into `data` (zero-filled).
void buildHeader(const TiffInfo& info, const Geometry& g, uint8_t* data) {
  HeaderWriter w{data, info.bigEndian != 0};
  data[0] = data[1] = info.bigEndian ? 'M' : 'I';
  w.put16(2, 42);
  w.put32(4, 8);
  int32_t samples = info.samplesPerPixel;
  int64_t n = samples == 1 ? 14 : 15;
  w.put16(8, static_cast<uint32_t>(n));
  int64_t arrays = 14 + 12 * n;
  int64_t r = arrays + (samples == 1 ? 0 : 2 * samples);
  int64_t offsets = r + 16, counts = offsets + 4 * g.stripCount;
  for (int32_t s = 0; s < samples && samples > 1; ++s) w.put16(arrays + 2 * s, static_cast<uint16_t>(info.bitsPerSample));
  w.put32(r, static_cast<uint32_t>(info.xResolution));
  w.put32(r + 4, 1);
  w.put32(r + 8, static_cast<uint32_t>(info.yResolution));
  w.put32(r + 12, 1);

  // k is the index of a plane's last strip, which may be short: with 150 rows and strips of 64 it
  // holds 150 - 2 * 64 = 22 rows.
  int64_t k = g.stripsPerPlane - 1;
  int64_t full = g.rowsPerStrip * g.bytesPerRow;
  int64_t last = (info.height - k * g.rowsPerStrip) * g.bytesPerRow;
  int64_t planeStride, stripStride, lastShift;
  // The planes follow each other whole, one strip each, so k is 0 and the strip stride plays no
  // part.
  if (!info.banded) {
    planeStride = g.bytesPerRow * info.height;
    stripStride = full;
    lastShift = 0;
  } else {
    // Each band holds the strips of all planes in turn. In the last band tiffWriteStrip writes
    // short strips without a gap, so plane p moves up by p * lastShift. With 3 planes of 100 bytes
    // a row, 150 rows and strips of 64, the last strip of plane 1 starts 38400 + 6400 - 4200 =
    // 40600 bytes past the header, right behind the 2200 bytes of plane 0.
    planeStride = full;
    stripStride = full * g.planes;
    lastShift = full - last;
  }
  // With a single strip the directory entry holds the offset and the count itself; with more, both
  // become the positions of the arrays.
  uint32_t oneOffset = static_cast<uint32_t>(g.headerSize), oneCount = static_cast<uint32_t>(last);
  if (g.stripCount > 1) {
    int64_t i = 0;
    // The arrays list all strips of one plane before the next plane's, although banded planes
    // alternate in the file.
    for (int32_t p = 0; p < g.planes; ++p)
      for (int64_t s = 0; s <= k; ++s, ++i) {
        int64_t at = g.headerSize + p * planeStride + s * stripStride - (s == k ? p * lastShift : 0);
        w.put32(offsets + 4 * i, static_cast<uint32_t>(at));
        w.put32(counts + 4 * i, static_cast<uint32_t>(s == k ? last : full));
      }
    oneOffset = static_cast<uint32_t>(offsets);
    oneCount = static_cast<uint32_t>(counts);
  }

  uint32_t h = static_cast<uint32_t>(g.stripCount);
  int64_t e = 10;
  // Appends one entry and moves on by 12 bytes. The calls must stay in rising tag order, as TIFF
  // requires, and their number must equal the count written at offset 8.
  auto next = [&](uint16_t tag, uint16_t type, uint32_t count, uint32_t value) {
    w.entry(e, tag, type, count, value);
    e += 12;
  };
  next(254, kLong, 1, static_cast<uint32_t>(info.subfileType));
  next(256, kLong, 1, static_cast<uint32_t>(info.width));
  next(257, kLong, 1, static_cast<uint32_t>(info.height));
  if (samples == 1)
    next(258, kShort, 1, static_cast<uint16_t>(info.bitsPerSample));
  else
    next(258, kShort, static_cast<uint32_t>(samples), static_cast<uint32_t>(arrays));
  next(259, kShort, 1, 1);
  next(262, kShort, 1, static_cast<uint16_t>(info.photometric));
  next(266, kShort, 1, 1);
  next(273, kLong, h, oneOffset);
  next(277, kShort, 1, static_cast<uint16_t>(samples));
  next(278, kLong, 1, static_cast<uint32_t>(g.rowsPerStrip));
  next(279, kLong, h, oneCount);
  next(282, kRational, 1, static_cast<uint32_t>(r));
  next(283, kRational, 1, static_cast<uint32_t>(r + 8));
  if (samples > 1) next(284, kShort, 1, static_cast<uint16_t>(info.planarConfiguration));
  next(296, kShort, 1, static_cast<uint16_t>(info.resolutionUnit));
  w.put32(e, 0);
}

bool startsWith(const char* text, const char* prefix) { return std::strncmp(text, prefix, std::strlen(prefix)) == 0; }

// Writes bytes to the target; false unless all of them went.
bool writeTarget(TiffHandle* h, const uint8_t* data, int64_t length) {
  while (length > 0) {
    int32_t piece = length > 0x40000000 ? 0x40000000 : static_cast<int32_t>(length);
    int32_t n;
    if (h->toFile) {
      int32_t error = 0;
      n = pfileWrite(h->file, data, piece, &error);
    } else {
      KxDevice* dev = zipgen();
      n = dev ? dev->type->dev_write(dev, h->entry, data, piece) : -1;
    }
    // Zero counts as a failure as well, or a target that takes nothing would keep the loop running
    // for ever.
    if (n <= 0) return false;
    data += n;
    length -= n;
  }
  return true;
}

}  // namespace

void tiffSetBigEndian(int32_t bigEndian) { byteOrder = bigEndian ? 1 : 0; }

// Maps the page's depth, channels and colour family to TIFF values. On false `info` is left
// untouched.
bool tiffPhotometric(const RasterDesc* d, TiffInfo* info) {
  if (!d || !info) return false;
  int32_t depth = d->rasterDepth, channels = d->numChannels;
  // The copy adds a terminator, so the field need not have one. Only the start is compared later,
  // so a longer name with the same beginning matches too.
  char family[sizeof d->colorantFamily + 1];
  std::memcpy(family, d->colorantFamily, sizeof d->colorantFamily);
  family[sizeof d->colorantFamily] = '\0';
  int16_t photometric, samples;
  if ((depth == 1 || depth == 8 || depth == 16) && channels == 1) {
    // Additive grey has 0 for black; other single channels (ink, and every
    // 1-bit one) 0 for white. A negative page swaps the two.
    photometric = depth != 1 && startsWith(family, "DeviceGray") ? 1 : 0;
    if (d->negativePrint) photometric = static_cast<int16_t>(1 - photometric);
    samples = 1;
  } else if ((depth == 8 || depth == 16) && channels == 3 && startsWith(family, "DeviceRGB")) {
    photometric = 2;
    samples = 3;
  } else if ((depth == 8 || depth == 16) && channels == 4 && startsWith(family, "DeviceCMYK")) {
    photometric = 5;
    samples = 4;
  } else if (depth == 1 && channels == 4) {
    photometric = 5;
    samples = 4;
  } else {
    return false;
  }
  // 16-bit samples come little-endian: an "MM" file would misread them.
  if (byteOrder && depth == 16) return false;
  *info = TiffInfo{};
  info->subfileType = 0;
  info->width = d->imageWidth;
  info->height = d->imageHeight;
  info->bitsPerSample = static_cast<int16_t>(depth);
  info->photometric = photometric;
  info->samplesPerPixel = samples;
  info->rowsPerStrip = d->bandHeight;
  info->xResolution = static_cast<int16_t>(d->xResolution);
  info->yResolution = static_cast<int16_t>(d->yResolution);
  // Styles 3 and 4 both store separate planes. With 3 each band brings all planes, with 4 one
  // whole plane follows another, so only 4 is not banded.
  info->planarConfiguration = d->interleavingStyle == 3 || d->interleavingStyle == 4 ? 2 : 1;
  info->resolutionUnit = 2;
  info->banded = d->interleavingStyle == 4 ? 0 : 1;
  info->bigEndian = byteOrder;
  return true;
}

// The name is stored behind the structure in the same block, so one memFree releases both. The
// scratch fields are not set here and depend on the block being zero-filled.
TiffHandle* tiffNewHandle(const char* name, int32_t toFile) {
  if (!name) return nullptr;
  size_t length = std::strlen(name);
  auto* h = static_cast<TiffHandle*>(memAlloc(sizeof(TiffHandle) + length + 1, 1, 0));
  if (!h) return nullptr;
  char* text = reinterpret_cast<char*>(h + 1);
  std::memcpy(text, name, length + 1);
  h->file = nullptr;
  h->entry = -1;
  h->name = text;
  h->toFile = toFile ? 1 : 0;
  return h;
}

// Without a handle this makes one for a file. To write into the archive the caller passes one from
// tiffNewHandle with toFile 0, and the name stored there is used, not `name`. Past the null checks
// a failure frees the handle and sets it to null, a caller's own included.
int32_t tiffOpen(const char* name, const RasterDesc* desc, TiffHandle** handle) {
  if (!handle || !name) return -2;
  if (!*handle && !(*handle = tiffNewHandle(name, 1))) return -2;
  TiffHandle* h = *handle;
  TiffInfo info;
  Geometry g;
  // A page the writer does not take leaves no target behind.
  if (!tiffPhotometric(desc, &info) || !geometryOf(info, g) || g.rowsPerStrip > 0x7FFFFFFF / g.bytesPerRow) {
    memFree(h);
    *handle = nullptr;
    return -2;
  }
  h->bytesPerRow = static_cast<int32_t>(g.bytesPerRow);
  h->height = info.height;
  h->planes = g.planes;
  h->rowsPerStrip = g.rowsPerStrip;
  h->bandInterleaved = g.planes > 1 && info.banded;
  h->wordSwap = info.bitsPerSample == 1;
  h->plane = 0;
  h->rowsDone = 0;
  if (h->toFile) {
    int32_t error = 0;
    h->file = pfileOpen(kOpenFileFlags, h->name, &error);
  } else {
    KxDevice* dev = zipgen();
    h->entry = dev ? dev->type->dev_open(dev, h->name, kOpenEntryFlags) : -1;
  }
  if (h->toFile ? !h->file : h->entry < 0) {
    // Nothing was opened, so there is no target to close or delete, and tiffClose is not used.
    memFree(h);
    *handle = nullptr;
    return -2;
  }
  auto* header = static_cast<uint8_t*>(memAlloc(static_cast<size_t>(g.headerSize), 1, 0));
  // From here on the target exists; a status other than 0 makes tiffClose remove it.
  if (!header) return tiffClose(handle, -2);
  buildHeader(info, g, header);
  bool written = writeTarget(h, header, g.headerSize);
  memFree(header);
  return written ? 0 : tiffClose(handle, -1);
}

// Takes the lines from the top down, of one plane or of all planes of a band. On -1 the handle
// stays open, and the caller still has to pass a failing status to tiffClose to remove the target.
int32_t tiffWriteStrip(int32_t lines, int32_t bytesPerLine, TiffHandle* h, const uint8_t* data) {
  if (!h || lines < 0 || (lines > 0 && !data)) return -1;
  if (lines == 0) return 0;
  if (bytesPerLine < h->bytesPerRow) return -1;
  int32_t rows = lines;
  int32_t blocks = 1;
  int64_t blockStride = 0;
  if (h->bandInterleaved) {
    // The band holds rowsPerStrip lines of each plane, plane after plane.
    if (rows > h->rowsPerStrip) rows = h->rowsPerStrip;
    blocks = h->planes;
    // The distance between planes is a full band, also when the last band has fewer rows to write.
    blockStride = static_cast<int64_t>(h->rowsPerStrip) * bytesPerLine;
  }
  // With 150 rows in bands of 64, the third call keeps 150 - 128 = 22 rows and ignores the rest.
  int32_t left = h->height - h->rowsDone;
  if (rows > left) rows = left;
  if (rows <= 0) return 0;  // rows past the page's (or plane's) end are padding
  int64_t row = h->bytesPerRow;
  // Lines without padding, swapping or separate planes go out straight from the caller's memory;
  // anything else is packed into scratch first.
  bool direct = row == bytesPerLine && !h->wordSwap && blocks == 1;
  if (direct) {
    if (!writeTarget(h, data, row * rows)) return -1;
  } else {
    int64_t need = row * rows * blocks + 4;
    // The buffer only grows, and is kept for later bands until tiffClose.
    if (need > h->scratchSize) {
      memFree(h->scratch);
      h->scratch = static_cast<uint8_t*>(memAlloc(static_cast<size_t>(need), 0, 0));
      h->scratchSize = h->scratch ? static_cast<int32_t>(need) : 0;
      if (!h->scratch) return -1;
    }
    uint8_t* out = h->scratch;
    for (int32_t b = 0; b < blocks; ++b)
      for (int32_t y = 0; y < rows; ++y) {
        const uint8_t* line = data + b * blockStride + static_cast<int64_t>(y) * bytesPerLine;
        if (h->wordSwap) {
          // Pixel 0 is the top bit of a native 32-bit word: its bytes go out
          // high byte first. A partial word at the end keeps its order.
          int64_t words = row / 4, i = 0;
          for (; i < words; ++i) {
            uint32_t w;
            std::memcpy(&w, line + 4 * i, 4);
            w = __builtin_bswap32(w);
            std::memcpy(out + 4 * i, &w, 4);
          }
          if (row % 4) {
            uint32_t w = 0;
            std::memcpy(&w, line + 4 * i, bytesPerLine - 4 * i >= 4 ? 4 : static_cast<size_t>(bytesPerLine - 4 * i));
            w = __builtin_bswap32(w);
            std::memcpy(out + 4 * i, &w, static_cast<size_t>(row % 4));
          }
        } else {
          std::memcpy(out, line, static_cast<size_t>(row));
        }
        out += row;
      }
    if (!writeTarget(h, h->scratch, out - h->scratch)) return -1;
  }
  // For a band with all planes this counts the rows of one plane, since each plane got the same
  // number.
  h->rowsDone += rows;
  // A page written one plane after the other starts the next plane.
  if (!h->bandInterleaved && h->planes > 1 && h->rowsDone == h->height && h->plane + 1 < h->planes) {
    h->plane++;
    h->rowsDone = 0;
  }
  return 0;
}

// Ends the output and frees the handle whether or not closing worked. The result is the status
// passed in, or -2 when that was 0 and closing failed.
int32_t tiffClose(TiffHandle** handle, int32_t status) {
  if (!handle || !*handle) return status;
  TiffHandle* h = *handle;
  if (h->toFile) {
    if (h->file) {
      int32_t error = 0;
      if (pfileClose(h->file, &error) != 0 && status == 0) status = -2;
    }
    // The status is tested after the close, so a file whose close failed is deleted too.
    if (status != 0 && !DeleteFileA(h->name)) pfileReportError(GetLastError(), __LINE__, kSource, 1);
  } else {
    KxDevice* dev = zipgen();
    if (h->entry >= 0 && (!dev || dev->type->dev_close(dev, h->entry) != 0) && status == 0) status = -2;
    if (status != 0 && dev) dev->type->dev_delete(dev, h->name);
  }
  memFree(h->scratch);
  memFree(h);
  *handle = nullptr;
  return status;
}
