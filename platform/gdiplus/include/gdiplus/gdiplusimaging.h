// GDI+ images as the watermark filter uses them: pictures loaded from a
// file or a stream, their size and resolution, and the PNG encoder.
//
// Semantics kept from the platform (and where this stand-in decides):
// - Decoders: BMP (1, 4, 8, 16, 24 and 32 bits, RLE4 and RLE8, bit fields,
//   top-down rows) and PNG (every colour type, through libpng). Another
//   format gives UnknownImageFormat; a damaged file gives InvalidParameter
//   and nothing is read past its data; a picture of more than 2^26 pixels
//   or wider or taller than 65535 gives OutOfMemory. A file that cannot be
//   opened gives Win32Error with the last error set.
// - The resolution in dots per inch comes from the BMP's pixels per metre or
//   the PNG's pHYs chunk (unit metre); 0 when the file has none.
// - One encoder, "image/png": 8 bits per channel, RGB or, when a pixel is not
//   opaque, RGBA, with a pHYs chunk when the picture has a resolution.
// - GdipGetImageEncoders fills the caller's block: the records, then their
//   texts; a size other than GdipGetImageEncodersSize's gives
//   InvalidParameter.
#pragma once

#include "com/objidl.h"

#pragma GCC visibility push(default)

namespace Gdiplus {

class GpImage;
using GpBitmap = GpImage;
using GpStatus = Status;

struct ImageCodecInfo {
  CLSID Clsid;
  GUID FormatID;
  const WCHAR* CodecName;
  const WCHAR* DllName;
  const WCHAR* FormatDescription;
  const WCHAR* FilenameExtension;
  const WCHAR* MimeType;
  DWORD Flags;
  DWORD Version;
  DWORD SigCount;
  DWORD SigSize;
  const BYTE* SigPattern;
  const BYTE* SigMask;
};

struct EncoderParameters;

namespace DllExports {
Status GdipLoadImageFromFile(const WCHAR* filename, GpImage** image);
Status GdipCreateBitmapFromStream(IStream* stream, GpBitmap** bitmap);
Status GdipSaveImageToFile(GpImage* image, const WCHAR* filename, const CLSID* encoder,
                           const EncoderParameters* parameters);
Status GdipGetImageWidth(GpImage* image, UINT* width);
Status GdipGetImageHeight(GpImage* image, UINT* height);
Status GdipGetImageHorizontalResolution(GpImage* image, REAL* resolution);
Status GdipGetImageVerticalResolution(GpImage* image, REAL* resolution);
// The pixel at (x, y) as 0xAARRGGBB.
Status GdipBitmapGetPixel(GpBitmap* bitmap, INT x, INT y, ARGB* color);
Status GdipDisposeImage(GpImage* image);
Status GdipGetImageEncodersSize(UINT* count, UINT* size);
Status GdipGetImageEncoders(UINT count, UINT size, ImageCodecInfo* encoders);
}  // namespace DllExports

inline Status GetImageEncodersSize(UINT* count, UINT* size) { return DllExports::GdipGetImageEncodersSize(count, size); }
inline Status GetImageEncoders(UINT count, UINT size, ImageCodecInfo* encoders) {
  return DllExports::GdipGetImageEncoders(count, size, encoders);
}

class Image {
 public:
  explicit Image(const WCHAR* filename, BOOL useEmbeddedColorManagement = FALSE);
  virtual ~Image();
  Image(const Image&) = delete;
  Image& operator=(const Image&) = delete;

  UINT GetWidth();
  UINT GetHeight();
  REAL GetHorizontalResolution();
  REAL GetVerticalResolution();
  Status Save(const WCHAR* filename, const CLSID* encoder, const EncoderParameters* parameters = nullptr);
  Status GetLastStatus() const;

 protected:
  Image() = default;
  Status Record(Status s) const {
    m_last = s;
    return s;
  }
  GpImage* m_image = nullptr;
  mutable Status m_last = Ok;
};

class Bitmap : public Image {
 public:
  explicit Bitmap(IStream* stream, BOOL useEmbeddedColorManagement = FALSE);
  Status GetPixel(INT x, INT y, ARGB* color);
};

}  // namespace Gdiplus

#pragma GCC visibility pop
