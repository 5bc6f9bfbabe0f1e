// GDI+ images: loading, saving as PNG, size and resolution, the encoder list
// and the C++ wrappers (see gdiplus/gdiplusimaging.h).
#include <cstring>
#include <new>

#include "codecs.h"
#include "win32/files.h"
#include "win32/sync.h"

namespace Gdiplus {

// Loads pictures from files or streams, answers questions about them and saves them as PNG. Both
// loaders gather all bytes in memory and pass them to NewImage, which lets DecodePicture choose
// the decoder and returns a heap object that the caller must release with GdipDisposeImage. The
// flat functions report through their return value. Image and Bitmap wrap them, own one such
// object and keep the latest status until GetLastStatus collects it.
class GpImage {
 public:
  qvgdiplus::Picture picture;
};

}  // namespace Gdiplus

namespace qvgdiplus {

using namespace Gdiplus;

// The leading bytes decide, not the file name. Each length test precedes the bytes it covers, so
// empty input ends as UnknownImageFormat. A file of just "BM" goes to the BMP decoder and comes
// back as InvalidParameter.
Status DecodePicture(const uint8_t* data, size_t size, Picture* picture) {
  static const uint8_t kPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (size >= 2 && data[0] == 'B' && data[1] == 'M') return DecodeBmp(data, size, picture);
  if (size >= 8 && std::memcmp(data, kPng, 8) == 0) return DecodePng(data, size, picture);
  return UnknownImageFormat;
}

namespace {

// 256 MiB, applied to files before reading and to streams while they grow.
constexpr size_t kMaxFile = 256u << 20;

// {557CF406-1A04-11D3-9A73-0000F81EF32E} and ImageFormatPNG.
constexpr CLSID kPngEncoder = {0x557CF406, 0x1A04, 0x11D3, {0x9A, 0x73, 0x00, 0x00, 0xF8, 0x1E, 0xF3, 0x2E}};
constexpr GUID kPngFormat = {0xB96B3CAF, 0x0728, 0x11D3, {0x9D, 0x7B, 0x00, 0x00, 0xF8, 0x1E, 0xF3, 0x2E}};
// These arrays are copied with sizeof, which includes the closing zero: kMime is 10 units, 20
// bytes.
constexpr char16_t kCodecName[] = u"Built-in PNG Codec";
constexpr char16_t kFormat[] = u"PNG";
constexpr char16_t kExtension[] = u"*.PNG";
constexpr char16_t kMime[] = u"image/png";
constexpr BYTE kSignature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
constexpr BYTE kSignatureMask[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
// The encoder's record, then its texts and signature in the same block.
constexpr UINT kEncoderBlock = sizeof(ImageCodecInfo) + sizeof kCodecName + sizeof kFormat + sizeof kExtension +
                               sizeof kMime + 2 * sizeof kSignature;

// Reads in steps of at most 1 MiB until the size found at the start is reached. An empty file
// gives Ok with no bytes. After a failure the string may hold part of the data, so it counts only
// when the status is Ok.
Status ReadWholeFile(const WCHAR* filename, std::string* bytes) {
  HANDLE file = CreateFileW(filename, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return Win32Error;
  Status status = Ok;
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(file, &size)) {
    status = Win32Error;
  } else if (size.QuadPart < 0 || static_cast<uint64_t>(size.QuadPart) > kMaxFile) {
    status = OutOfMemory;
  } else {
    bytes->resize(static_cast<size_t>(size.QuadPart));
    size_t at = 0;
    while (at < bytes->size()) {
      DWORD got = 0;
      DWORD want = static_cast<DWORD>(std::min<size_t>(bytes->size() - at, 1u << 20));
      if (!ReadFile(file, bytes->data() + at, want, &got, nullptr)) {
        status = Win32Error;
        break;
      }
      // The file ended earlier than its size said; the resize below drops the unread tail.
      if (got == 0) break;
      at += got;
    }
    bytes->resize(at);
  }
  // Closing the handle may change the last error, which callers consult after Win32Error, so it is
  // saved and put back.
  DWORD error = GetLastError();
  CloseHandle(file);
  SetLastError(error);
  return status;
}

// The pointer is written only after a successful decode; until then the object belongs to this
// function, which deletes it on failure.
Status NewImage(const std::string& bytes, GpImage** image) {
  auto* made = new (std::nothrow) GpImage;
  if (!made) return OutOfMemory;
  Status s = DecodePicture(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &made->picture);
  if (s != Ok) {
    delete made;
    return s;
  }
  *image = made;
  return Ok;
}

}  // namespace
}  // namespace qvgdiplus

namespace Gdiplus {
namespace DllExports {

using qvgdiplus::NewImage;

// The result is cleared before anything can fail, so after an error the caller holds null and has
// nothing to dispose of.
Status GdipLoadImageFromFile(const WCHAR* filename, GpImage** image) {
  if (!filename || !image) return InvalidParameter;
  *image = nullptr;
  std::string bytes;
  Status s = qvgdiplus::ReadWholeFile(filename, &bytes);
  return s == Ok ? NewImage(bytes, image) : s;
}

// Reads from the stream's current position in 64 KiB pieces and does not rewind. A read of 0 bytes
// ends the data.
Status GdipCreateBitmapFromStream(IStream* stream, GpBitmap** bitmap) {
  if (!stream || !bitmap) return InvalidParameter;
  *bitmap = nullptr;
  std::string bytes;
  char piece[0x10000];
  for (;;) {
    ULONG got = 0;
    HRESULT hr = stream->Read(piece, sizeof piece, &got);
    if (FAILED(hr)) return Win32Error;
    if (got == 0) break;
    bytes.append(piece, got > sizeof piece ? sizeof piece : got);
    // Tested after each piece, so the buffer passes the limit by at most one piece before the load
    // is given up.
    if (bytes.size() > qvgdiplus::kMaxFile) return OutOfMemory;
    // A success code other than S_OK, such as S_FALSE, marks the last piece; its bytes have
    // already been appended above.
    if (hr != S_OK) break;
  }
  return NewImage(bytes, bitmap);
}

Status GdipSaveImageToFile(GpImage* image, const WCHAR* filename, const CLSID* encoder,
                           const EncoderParameters* parameters) {
  if (!image || !filename || !encoder) return InvalidParameter;
  if (!(*encoder == qvgdiplus::kPngEncoder)) return FileNotFound;  // no such encoder
  if (parameters) return NotImplemented;                             // the PNG encoder takes none
  std::string png;
  // The whole PNG is built in memory before CREATE_ALWAYS empties the target, so a picture that
  // cannot be encoded leaves an existing file untouched.
  Status s = qvgdiplus::EncodePng(image->picture, &png);
  if (s != Ok) return s;
  HANDLE file = CreateFileW(filename, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return Win32Error;
  DWORD written = 0;
  // A short write counts as a failure even when WriteFile itself succeeds.
  BOOL ok = WriteFile(file, png.data(), static_cast<DWORD>(png.size()), &written, nullptr) && written == png.size();
  DWORD error = GetLastError();
  CloseHandle(file);
  SetLastError(error);
  return ok ? Ok : Win32Error;
}

// A null image gives InvalidParameter; this is how an Image whose load failed reports its width.
Status GdipGetImageWidth(GpImage* image, UINT* width) {
  if (!image || !width) return InvalidParameter;
  *width = image->picture.width;
  return Ok;
}

Status GdipGetImageHeight(GpImage* image, UINT* height) {
  if (!image || !height) return InvalidParameter;
  *height = image->picture.height;
  return Ok;
}

Status GdipGetImageHorizontalResolution(GpImage* image, REAL* resolution) {
  if (!image || !resolution) return InvalidParameter;
  *resolution = image->picture.dpiX;
  return Ok;
}

Status GdipGetImageVerticalResolution(GpImage* image, REAL* resolution) {
  if (!image || !resolution) return InvalidParameter;
  *resolution = image->picture.dpiY;
  return Ok;
}

// Negative coordinates are refused before the casts to UINT, where they would become large values.
// Rows lie one after another from the top: with width 4, (1, 2) is element 2 * 4 + 1 = 9.
Status GdipBitmapGetPixel(GpBitmap* bitmap, INT x, INT y, ARGB* color) {
  if (!bitmap || !color || x < 0 || y < 0 || static_cast<UINT>(x) >= bitmap->picture.width ||
      static_cast<UINT>(y) >= bitmap->picture.height)
    return InvalidParameter;
  *color = bitmap->picture.pixels[static_cast<size_t>(y) * bitmap->picture.width + static_cast<UINT>(x)];
  return Ok;
}

Status GdipDisposeImage(GpImage* image) {
  if (!image) return InvalidParameter;
  delete image;
  return Ok;
}

// The size is that of one record plus its texts and signature, so the caller must allocate size
// bytes, not count records.
Status GdipGetImageEncodersSize(UINT* count, UINT* size) {
  if (!count || !size) return InvalidParameter;
  *count = 1;
  *size = qvgdiplus::kEncoderBlock;
  return Ok;
}

// The record goes at the start of the block and what it points to follows directly. Its pointers
// lead into the caller's block, so they are valid only as long as that block is, even in a copy of
// the record.
Status GdipGetImageEncoders(UINT count, UINT size, ImageCodecInfo* encoders) {
  using namespace qvgdiplus;
  if (!encoders || count != 1 || size != kEncoderBlock) return InvalidParameter;
  auto* block = reinterpret_cast<BYTE*>(encoders);
  BYTE* at = block + sizeof(ImageCodecInfo);
  // Copies n bytes to the next free place and returns where they landed. The calls use exactly the
  // bytes kEncoderBlock adds to the record, so an added text must be counted there too.
  auto place = [&](const void* data, size_t n) {
    std::memcpy(at, data, n);
    const BYTE* p = at;
    at += n;
    return p;
  };
  ImageCodecInfo info{};
  info.Clsid = kPngEncoder;
  info.FormatID = kPngFormat;
  info.CodecName = reinterpret_cast<const WCHAR*>(place(kCodecName, sizeof kCodecName));
  info.DllName = nullptr;
  info.FormatDescription = reinterpret_cast<const WCHAR*>(place(kFormat, sizeof kFormat));
  info.FilenameExtension = reinterpret_cast<const WCHAR*>(place(kExtension, sizeof kExtension));
  info.MimeType = reinterpret_cast<const WCHAR*>(place(kMime, sizeof kMime));
  info.Flags = 0x1 | 0x4 | 0x10000;  // encoder, supports bitmaps, built in
  info.Version = 1;
  info.SigCount = 1;
  info.SigSize = sizeof kSignature;
  info.SigPattern = place(kSignature, sizeof kSignature);
  info.SigMask = place(kSignatureMask, sizeof kSignatureMask);
  // The record is completed in a local variable and copied last, once all its pointers are known.
  std::memcpy(block, &info, sizeof info);
  return Ok;
}

}  // namespace DllExports

// A failed load leaves m_image null and the reason in m_last. Read GetLastStatus before other
// calls, since each of them records its own result. The colour management argument is ignored.
Image::Image(const WCHAR* filename, BOOL) { Record(DllExports::GdipLoadImageFromFile(filename, &m_image)); }

// Copying is deleted in the class, so one wrapper owns the image and it is disposed of once.
Image::~Image() {
  if (m_image) DllExports::GdipDisposeImage(m_image);
}

// Returns 0 on failure, with the reason left for GetLastStatus; the other getters do the same.
UINT Image::GetWidth() {
  UINT w = 0;
  Record(DllExports::GdipGetImageWidth(m_image, &w));
  return w;
}

UINT Image::GetHeight() {
  UINT h = 0;
  Record(DllExports::GdipGetImageHeight(m_image, &h));
  return h;
}

REAL Image::GetHorizontalResolution() {
  REAL r = 0;
  Record(DllExports::GdipGetImageHorizontalResolution(m_image, &r));
  return r;
}

REAL Image::GetVerticalResolution() {
  REAL r = 0;
  Record(DllExports::GdipGetImageVerticalResolution(m_image, &r));
  return r;
}

Status Image::Save(const WCHAR* filename, const CLSID* encoder, const EncoderParameters* parameters) {
  return Record(DllExports::GdipSaveImageToFile(m_image, filename, encoder, parameters));
}

// Hands the status over once and resets it to Ok.
Status Image::GetLastStatus() const {
  Status s = m_last;
  m_last = Ok;
  return s;
}

// The protected default constructor of Image runs first and leaves m_image null, so the stream is
// the only source; ~Image releases the result.
Bitmap::Bitmap(IStream* stream, BOOL) { Record(DllExports::GdipCreateBitmapFromStream(stream, &m_image)); }

Status Bitmap::GetPixel(INT x, INT y, ARGB* color) { return Record(DllExports::GdipBitmapGetPixel(m_image, x, y, color)); }

}  // namespace Gdiplus
