/*
 * Checks the picture codecs at two levels. The first tests build BMP files in memory, each storing
 * one 4 x 2 picture in a different form, and call the decoder and the PNG encoder directly;
 * damaged variants must each give a particular status. The last test goes through the public Image
 * and Bitmap classes with files and a stream, and follows the resolution from BMP to PNG and back.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../src/codecs.h"
#include "com/com.h"
#include "gdiplus/gdiplus.h"
#include "testsupport/system_root.h"
#include "win32/sync.h"

using namespace Gdiplus;

namespace {

// Appends the value lowest byte first, as BMP stores numbers: 0x00FF0000 becomes 00 00 FF 00. The
// shifts make this independent of the host's byte order.
void Put32(std::string& s, uint32_t v) {
  for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>(v >> (8 * i)));
}
void Put16(std::string& s, uint16_t v) {
  s.push_back(static_cast<char>(v));
  s.push_back(static_cast<char>(v >> 8));
}

// A BMP file: the 14-byte file header, a 40-byte info header (or `header`
// bytes of a longer one), the masks or palette, the bits.
struct BmpFile {
  // A negative height marks rows stored top-down; a positive one means the bottom row comes first.
  int32_t width = 4, height = 2;
  uint16_t bits = 24;
  uint32_t compression = 0;
  int32_t ppm = 0;
  uint32_t headerSize = 40;
  std::vector<uint32_t> palette;  // 0x00RRGGBB
  std::vector<uint32_t> masks;    // after a 40-byte header
  std::string data;               // the bits as stored
  // Sizes and offsets are worked out from the current fields, so a test can change any field and
  // build again. With the default header and 24 bytes of data, the bits start at 14 + 40 = 54 and
  // the file size is 78. The padding only lengthens the info header: a headerSize below 40 is
  // written as given, but all 40 bytes still follow.
  std::string Build() const {
    std::string info;
    Put32(info, headerSize);
    Put32(info, static_cast<uint32_t>(width));
    Put32(info, static_cast<uint32_t>(height));
    Put16(info, 1);
    Put16(info, bits);
    Put32(info, compression);
    Put32(info, static_cast<uint32_t>(data.size()));
    Put32(info, static_cast<uint32_t>(ppm));
    Put32(info, static_cast<uint32_t>(ppm));
    // The number of palette entries really present, 5 for the test palette, so that a decoder does
    // not expect the full 256 or 16.
    Put32(info, static_cast<uint32_t>(palette.size()));
    Put32(info, 0);
    while (info.size() < headerSize) info.push_back('\0');
    std::string extra;
    for (uint32_t m : masks) Put32(extra, m);
    for (uint32_t c : palette) Put32(extra, c);
    std::string file = "BM";
    Put32(file, static_cast<uint32_t>(14 + info.size() + extra.size() + data.size()));
    Put32(file, 0);
    Put32(file, static_cast<uint32_t>(14 + info.size() + extra.size()));
    return file + info + extra + data;
  }
};

// The test picture: 4 x 2, top row red, green, blue, white; bottom row
// black, red, red, green.
const uint32_t kPixels[8] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFFFF,
                             0xFF000000, 0xFFFF0000, 0xFFFF0000, 0xFF00FF00};
const std::vector<uint32_t> kPalette = {0x000000, 0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF};
const uint8_t kIndices[8] = {1, 2, 3, 4, 0, 1, 1, 2};  // top row first

std::string Bgr24() {  // bottom-up rows of 12 bytes
  std::string d;
  for (int row : {1, 0})
    for (int x = 0; x < 4; ++x) {
      uint32_t p = kPixels[row * 4 + x];
      // The low byte of an ARGB number is blue, so this order gives the blue, green, red that BMP
      // wants. Four pixels make 12 bytes, already a multiple of 4, so the row needs no padding.
      d += {static_cast<char>(p), static_cast<char>(p >> 8), static_cast<char>(p >> 16)};
    }
  return d;
}

// With a status pointer the caller judges the result; without one, anything but Ok fails the test.
// The picture is returned in both cases, so after a failure only the status should be looked at.
qvgdiplus::Picture Decode(const std::string& bytes, Status* status = nullptr) {
  qvgdiplus::Picture p;
  Status s = qvgdiplus::DecodePicture(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &p);
  if (status)
    *status = s;
  else
    EXPECT_EQ(s, Ok);
  return p;
}

void ExpectTestPicture(const qvgdiplus::Picture& p, const char* what) {
  // The size is asserted first because the loop below reads eight pixels, which a smaller picture
  // would not have.
  ASSERT_EQ(p.width, 4u) << what;
  ASSERT_EQ(p.height, 2u) << what;
  for (int i = 0; i < 8; ++i) EXPECT_EQ(p.pixels[i], kPixels[i]) << what << " pixel " << i;
}

TEST(GdiplusImages, EveryBmpFormOfAPictureGivesItsPixels) {
  std::vector<std::pair<std::string, std::string>> forms;
  BmpFile b;
  b.data = Bgr24();
  forms.push_back({"24 bits", b.Build()});
  b.height = -2;  // top-down
  // Bgr24 gives the bottom row first, so swapping its two 12-byte halves puts the top row first,
  // as the negative height says.
  b.data = Bgr24().substr(12) + Bgr24().substr(0, 12);
  forms.push_back({"24 bits top-down", b.Build()});
  BmpFile p8;
  p8.bits = 8;
  p8.palette = kPalette;
  p8.data = std::string({0, 1, 1, 2, 1, 2, 3, 4});  // bottom row, top row
  forms.push_back({"8 bits", p8.Build()});
  BmpFile p4 = p8;
  p4.bits = 4;
  // Two pixels share a byte, the left one in the high half: 0x01, 0x12 is 0, 1, 1, 2. The two zero
  // bytes pad each row to 4 bytes.
  p4.data = std::string({0x01, 0x12, 0, 0, 0x12, 0x34, 0, 0});
  forms.push_back({"4 bits", p4.Build()});
  BmpFile rle8 = p8;
  rle8.compression = 1;
  // Pairs of count and index give the bottom row 0, 1, 1, 2, and 0, 0 ends that row. Then 0, 4
  // announces four literal indices for the top row, and 0, 1 ends the bitmap.
  rle8.data = std::string({1, 0, 2, 1, 1, 2, 0, 0, 0, 4, 1, 2, 3, 4, 0, 1});  // run, absolute run, end of bitmap
  forms.push_back({"RLE8", rle8.Build()});
  BmpFile rle4 = p4;
  rle4.compression = 2;
  // Counts are in pixels, not bytes: the literal run of 4 takes only the two bytes 0x12, 0x34. A
  // run of one pixel uses the high half of its byte.
  rle4.data = std::string({1, 0x00, 2, 0x11, 1, 0x22, 0, 0, 0, 4, 0x12, 0x34, 0, 1});
  forms.push_back({"RLE4", rle4.Build()});
  BmpFile f32;
  f32.bits = 32;
  // The fourth byte is stored as 0, yet the decoded pixels must come out opaque.
  for (int row : {1, 0})
    for (int x = 0; x < 4; ++x) Put32(f32.data, kPixels[row * 4 + x] & 0xFFFFFF);  // no alpha in BI_RGB
  forms.push_back({"32 bits", f32.Build()});
  BmpFile f16 = f32;
  f16.bits = 16;
  f16.compression = 3;
  f16.masks = {0xF800, 0x07E0, 0x001F};  // 5-6-5
  f16.data.clear();
  for (int row : {1, 0})
    for (int x = 0; x < 4; ++x) {
      uint32_t p = kPixels[row * 4 + x];
      // Each channel's top bits are moved under its mask: pure red 0xFFFF0000 becomes 0xF800.
      // Every channel of the picture is 0 or 255, so nothing is lost by 5 or 6 bits and the result
      // can be compared exactly.
      Put16(f16.data, static_cast<uint16_t>((p >> 8 & 0xF800) | (p >> 5 & 0x07E0) | (p >> 3 & 0x1F)));
    }
  forms.push_back({"16 bits 5-6-5", f16.Build()});
  BmpFile v5 = f32;
  v5.headerSize = 124;
  v5.compression = 3;
  std::string built = v5.Build();
  // The masks field of BmpFile would put them after the header, but this header holds them itself,
  // from byte 40 on. They are therefore patched into the built file at 14 + 40 = 54.
  for (int i = 0; i < 4; ++i) {  // masks inside the header: red, green, blue, alpha
    uint32_t m[4] = {0xFF0000, 0xFF00, 0xFF, 0xFF000000};
    for (int k = 0; k < 4; ++k) built[14 + 40 + 4 * i + k] = static_cast<char>(m[i] >> (8 * k));
  }
  // The last 32 bytes are the eight pixels. Their alpha bytes were copied from the form above as
  // 0, and with an alpha mask they would now count, so each is set to 0xFF.
  for (size_t at = built.size() - 32; at < built.size(); at += 4) built[at + 3] = static_cast<char>(0xFF);
  forms.push_back({"32 bits with alpha, version 5 header", built});
  for (const auto& [what, bytes] : forms) ExpectTestPicture(Decode(bytes), what.c_str());

  // The PNG form of the picture decodes to the same pixels.
  std::string png;
  ASSERT_EQ(qvgdiplus::EncodePng(Decode(forms[0].second), &png), Ok);
  ExpectTestPicture(Decode(png), "PNG");
}

TEST(GdiplusImages, DamagedAndUnknownFilesGiveAStatus) {
  BmpFile good;
  good.bits = 8;
  good.palette = kPalette;
  good.data = std::string({0, 1, 1, 2, 1, 2, 3, 4});
  std::string bytes = good.Build();
  // Each case breaks one thing in a file that otherwise decodes. The 60000 x 60000 case carries
  // only 8 bytes of data and still expects OutOfMemory, so the size has to be refused before the
  // missing bits are noticed. The RLE cases put five pixels in a row of four, leave out the end
  // mark, move up nine rows of two, and announce 200 literals with one byte left.
  struct Case {
    const char* what;
    std::string bytes;
    Status status;
  } cases[] = {
      {"bits cut short", bytes.substr(0, bytes.size() - 1), InvalidParameter},
      {"header only", bytes.substr(0, 30), InvalidParameter},
      {"bits offset past the file", [&] { std::string s = bytes; s[10] = static_cast<char>(0xF0); s[11] = 0x7F; return s; }(),
       InvalidParameter},
      {"odd header size", [&] { std::string s = bytes; s[14] = 41; return s; }(), InvalidParameter},
      {"no width", [&] { BmpFile b = good; b.width = 0; return b.Build(); }(), InvalidParameter},
      {"3 bits", [&] { BmpFile b = good; b.bits = 3; return b.Build(); }(), InvalidParameter},
      {"too large", [&] { BmpFile b = good; b.width = 60000; b.height = 60000; return b.Build(); }(), OutOfMemory},
      {"RLE run past the row", [&] { BmpFile b = good; b.compression = 1; b.data = std::string({5, 1, 0, 1}); return b.Build(); }(),
       InvalidParameter},
      {"RLE without its end", [&] { BmpFile b = good; b.compression = 1; b.data = std::string({4, 1, 0, 0}); return b.Build(); }(),
       InvalidParameter},
      {"RLE delta past the height", [&] { BmpFile b = good; b.compression = 1; b.data = std::string({0, 2, 0, 9, 0, 1}); return b.Build(); }(),
       InvalidParameter},
      {"RLE absolute run past the data", [&] { BmpFile b = good; b.compression = 1; b.data = std::string("\x00\xC8\x01", 3); return b.Build(); }(),
       InvalidParameter},
      {"not a picture", "GIF89a....", UnknownImageFormat},
      {"PNG signature only", std::string("\x89PNG\r\n\x1a\n", 8), InvalidParameter},
  };
  for (const Case& c : cases) {
    Status s = Ok;
    Decode(c.bytes, &s);
    EXPECT_EQ(s, c.status) << c.what;
  }
  std::string png;
  ASSERT_EQ(qvgdiplus::EncodePng(Decode(bytes), &png), Ok);
  Status s = Ok;
  // The closing IEND chunk of a PNG takes 12 bytes, so cutting 20 also damages the chunk before
  // it.
  Decode(png.substr(0, png.size() - 20), &s);
  EXPECT_EQ(s, InvalidParameter);
}

class GdiplusImageFiles : public QvSystemRootTest {};

TEST_F(GdiplusImageFiles, ResolutionSurvivesThePngEncoder) {
  UINT count = 0, size = 0;
  ASSERT_EQ(GetImageEncodersSize(&count, &size), Ok);
  ASSERT_EQ(count, 1u);
  // The encoder list is read in place from this block, so the block has to live as long as the
  // class id is used for saving below.
  std::vector<BYTE> block(size);
  auto* encoders = reinterpret_cast<ImageCodecInfo*>(block.data());
  ASSERT_EQ(GetImageEncoders(count, size, encoders), Ok);
  EXPECT_EQ(std::u16string(encoders[0].MimeType), u"image/png");
  EXPECT_EQ(GetImageEncoders(count, size - 1, encoders), InvalidParameter);

  for (int32_t ppm : {11811, 0}) {  // 300 dpi, and none
    BmpFile b;
    b.data = Bgr24();
    b.ppm = ppm;
    WriteRootFile(u"C:\\in.bmp", b.Build());
    Image image(u"C:\\in.bmp");
    ASSERT_EQ(image.GetLastStatus(), Ok);
    EXPECT_EQ(image.GetWidth(), 4u);
    // The file counts pixels per metre and the class reports dots per inch: 11811 * 0.0254 is
    // 299.9994, hence the tolerance. A file without a resolution must report 0.
    EXPECT_NEAR(image.GetHorizontalResolution(), ppm * 0.0254, 1e-3);
    ASSERT_EQ(image.Save(u"C:\\out.png", &encoders[0].Clsid), Ok);
    CComPtr<IStream> stream;
    CreateStreamOnHGlobal(nullptr, TRUE, &stream);
    std::string png = ReadRootFile(u"C:\\out.png");
    ULONG n = 0;
    stream->Write(png.data(), static_cast<ULONG>(png.size()), &n);
    LARGE_INTEGER zero{};
    // Writing left the position at the end, and the bitmap must read from the start.
    stream->Seek(zero, STREAM_SEEK_SET, nullptr);
    Bitmap again(stream);
    ASSERT_EQ(again.GetLastStatus(), Ok);
    EXPECT_NEAR(again.GetVerticalResolution(), ppm * 0.0254, 1e-3);
    ARGB pixel = 0;
    EXPECT_EQ(again.GetPixel(2, 0, &pixel), Ok);
    EXPECT_EQ(pixel, kPixels[2]);
    // Columns run from 0 to 3, so 4 is the first one outside.
    EXPECT_EQ(again.GetPixel(4, 0, &pixel), InvalidParameter);
  }
  Image missing(u"C:\\none.bmp");
  EXPECT_EQ(missing.GetLastStatus(), Win32Error);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(missing.GetWidth(), 0u);
  CLSID other{};
  // This is the file that the loop's last pass left behind.
  Image in(u"C:\\in.bmp");
  EXPECT_EQ(in.Save(u"C:\\x.png", &other), FileNotFound);
}

}  // namespace
