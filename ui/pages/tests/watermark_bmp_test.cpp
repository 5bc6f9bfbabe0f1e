// The BMP loader of watermark bitmaps: the depths and header forms it takes,
// run-length bitmaps decoded to the same pixels as plain ones, and every cut
// or inconsistent file refused before anything is read past it.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "bmp_fixture.h"
#include "pages/watermark.h"
#include "testsupport/system_root.h"
#include "win32/files.h"
#include "win32/memory.h"

namespace {

using bmptest::Bmp;
using bmptest::Serialize;

class WatermarkBmp : public QvSystemRootTest {
 protected:
  // Loads the bytes as a file; the packed DIB's bytes, or none.
  bool Load(const std::string& bytes, std::vector<BYTE>* dib = nullptr, DWORD* colors = nullptr) {
    WriteRootFile(u"C:\\wm\\test.bmp", bytes);
    HANDLE file = CreateFileW(u"C:\\wm\\test.bmp", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(file, INVALID_HANDLE_VALUE);
    DWORD count = 12345;
    HGLOBAL h = LoadBmpFile(file, &count);
    CloseHandle(file);
    if (h == nullptr) return false;
    const BYTE* p = static_cast<const BYTE*>(GlobalLock(h));
    if (dib != nullptr) dib->assign(p, p + GlobalSize(h));
    GlobalUnlock(h);
    GlobalFree(h);
    if (colors != nullptr) *colors = count;
    return true;
  }
  static BITMAPINFOHEADER Header(const std::vector<BYTE>& dib) {
    BITMAPINFOHEADER h;
    std::memcpy(&h, dib.data(), sizeof h);
    return h;
  }
};

// An 8-bit picture of 6 x 3 with a four-entry table, plain and as RLE8 (an
// encoded run, an absolute run of odd length with its pad byte, a delta
// over untouched pixels and the end marks).
Bmp Plain8() {
  Bmp b;
  b.width = 6;
  b.height = 3;
  b.bits = 8;
  b.clrUsed = 4;
  b.table = {0x000000, 0xFF0000, 0x00FF00, 0x0000FF};
  // Rows bottom-up, each 8 bytes.
  b.pixels = std::string("\1\1\1\1\2\3\0\0", 8) + std::string("\0\0\0\0\0\0\0\0", 8) +
             std::string("\3\2\1\0\0\2\0\0", 8);
  return b;
}
Bmp Rle8() {
  Bmp b = Plain8();
  b.compression = 1;
  b.pixels = std::string("\4\1" "\1\2" "\1\3" "\0\0", 8) +          // row 0: runs, end of line
             std::string("\0\0", 2) +                              // row 1 left as it is
             std::string("\0\3\3\2\1\0" "\0\2\2\0" "\1\2" "\0\1", 14);  // absolute, delta, run, end
  return b;
}

// The same 9 x 2 picture at 4 bits, plain and as RLE4 (runs alternate two
// nibbles; an absolute run of three nibbles padded to a word).
Bmp Plain4() {
  Bmp b;
  b.width = 9;
  b.height = 2;
  b.bits = 4;
  b.clrUsed = 16;
  for (uint32_t i = 0; i < 16; ++i) b.table.push_back(i * 0x111111);
  b.pixels = std::string("\x12\x12\x12\x5A\xB0\0\0\0", 8) + std::string("\0\0\xCD\xE0\0\0\0\0", 8);
  return b;
}
Bmp Rle4() {
  Bmp b = Plain4();
  b.compression = 2;
  b.pixels = std::string("\6\x12" "\0\3\x5A\xB0" "\0\0", 8) +       // row 0: run, absolute, end of line
             std::string("\0\2\4\0" "\0\3\xCD\xE0" "\0\1", 10);    // row 1: delta, absolute, end
  return b;
}

TEST_F(WatermarkBmp, PicturesLoad) {
  std::vector<BYTE> dib;
  DWORD colors = 0;
  // 24 bits without a colour table, at two header forms: 40-byte header,
  // no table, rows padded to 32 bits.
  Bmp rgb = bmptest::Picture24(3, 2, [](int x, int y) { return 0x102030u * (x + 1) + y; });
  for (uint32_t headerSize : {40u, 52u, 56u, 108u, 124u}) {
    rgb.headerSize = headerSize;
    ASSERT_TRUE(Load(Serialize(rgb), &dib, &colors)) << headerSize;
    EXPECT_EQ(colors, 0u);
    EXPECT_EQ(Header(dib).biSize, 40u);
    ASSERT_EQ(dib.size(), 40u + 2 * 12);
    EXPECT_EQ(std::string(dib.begin() + 40, dib.end()), rgb.pixels);
  }
  // Top-down rows stay top-down.
  rgb.headerSize = 40;
  rgb.height = -2;
  ASSERT_TRUE(Load(Serialize(rgb), &dib));
  EXPECT_EQ(Header(dib).biHeight, -2);
  // 16 and 32 bits without a table; bits after a gap behind the table.
  for (uint16_t bits : {uint16_t{16}, uint16_t{32}}) {
    Bmp b;
    b.width = 3;
    b.bits = bits;
    b.pixels.assign(bmptest::Stride(bits, 3), '\x7F');
    b.offBits = 14 + 40 + 10;
    ASSERT_TRUE(Load(Serialize(b), &dib, &colors)) << bits;
    EXPECT_EQ(colors, 0u);
    EXPECT_EQ(std::string(dib.begin() + 40, dib.end()), b.pixels);
  }
  // A 1-bit picture of 33 pixels: 8 bytes a row, the full table of two.
  Bmp mono;
  mono.width = 33;
  mono.height = 2;
  mono.bits = 1;
  mono.table = {0, 0xFFFFFF};
  mono.pixels.assign(16, '\xA5');
  ASSERT_TRUE(Load(Serialize(mono), &dib, &colors));
  EXPECT_EQ(colors, 2u);
  EXPECT_EQ(dib.size(), 40u + 8 + 16);
}

TEST_F(WatermarkBmp, RunLengthGivesThePlainPixels) {
  for (const auto& [plain, rle] : {std::pair{Plain8(), Rle8()}, std::pair{Plain4(), Rle4()}}) {
    std::vector<BYTE> want, got;
    DWORD colors = 0;
    ASSERT_TRUE(Load(Serialize(plain), &want));
    ASSERT_TRUE(Load(Serialize(rle), &got, &colors)) << plain.bits;
    EXPECT_EQ(colors, plain.clrUsed);
    const BITMAPINFOHEADER h = Header(got);
    EXPECT_EQ(h.biCompression, static_cast<DWORD>(BI_RGB));
    EXPECT_EQ(h.biSizeImage, plain.pixels.size());
    EXPECT_EQ(got.size(), want.size());
    EXPECT_EQ(std::vector<BYTE>(got.begin() + 40, got.end()), std::vector<BYTE>(want.begin() + 40, want.end()))
        << plain.bits << " bits";
  }
}

TEST_F(WatermarkBmp, BadFilesAreRefused) {
  struct Case {
    const char* what;
    std::string bytes;
  };
  auto with = [](Bmp b, auto change) {
    change(b);
    return Serialize(b);
  };
  const Bmp rgb = bmptest::Picture24(4, 3, [](int x, int y) { return 0x808080u; });
  const std::string whole = Serialize(rgb);
  const std::string rle8 = Serialize(Rle8());
  std::vector<Case> cases = {
      {"not BM", with(rgb, [](Bmp& b) { b.magic[1] = 'A'; })},
      {"file header only", whole.substr(0, 14)},
      {"cut info header", whole.substr(0, 14 + 30)},
      {"cut colour table", Serialize(Plain8()).substr(0, 14 + 40 + 10)},
      {"cut bits", whole.substr(0, whole.size() - 1)},
      {"bits offset inside the table", with(Plain8(), [](Bmp& b) { b.offBits = 14 + 40 + 8; })},
      {"bits offset past the file", whole.substr(0, 10) + std::string("\xA0\x86\x01\0", 4) + whole.substr(14)},
      {"header of 64 bytes", with(rgb, [](Bmp& b) { b.headerSize = 64; })},
      {"width 0", with(rgb, [](Bmp& b) { b.width = 0; })},
      {"width 32768", with(rgb, [](Bmp& b) { b.width = 32768; })},
      {"height -32768", with(rgb, [](Bmp& b) { b.height = -32768; })},
      {"huge sizes, small file", with(rgb, [](Bmp& b) { b.width = b.height = 32767; })},
      {"2 planes", with(rgb, [](Bmp& b) { b.planes = 2; })},
      {"2 bits", with(rgb, [](Bmp& b) { b.bits = 2; })},
      {"257 colours at 8 bits", with(Plain8(), [](Bmp& b) { b.clrUsed = 257; b.table.resize(257); })},
      {"a huge biClrUsed", with(rgb, [](Bmp& b) { b.clrUsed = 0x40000000; })},
      {"bit fields", with(rgb, [](Bmp& b) { b.compression = 3; })},
      {"RLE8 at 24 bits", with(rgb, [](Bmp& b) { b.compression = 1; })},
      {"RLE8 top-down", with(Rle8(), [](Bmp& b) { b.height = -3; })},
      {"RLE8 run past the row", with(Rle8(), [](Bmp& b) { b.pixels = std::string("\7\1\0\1", 4); })},
      {"RLE8 absolute past the row",
       with(Rle8(), [](Bmp& b) { b.pixels = std::string("\3\1\0\4\1\1\1\1\0\1", 10); })},
      {"RLE8 delta past the row", with(Rle8(), [](Bmp& b) { b.pixels = std::string("\0\2\7\0\0\1", 6); })},
      {"RLE8 delta past the height", with(Rle8(), [](Bmp& b) { b.pixels = std::string("\0\2\0\4\0\1", 6); })},
      {"RLE8 run above the last row",
       with(Rle8(), [](Bmp& b) { b.pixels = std::string("\0\0\0\0\0\0\1\1\0\1", 10); })},
      {"RLE8 without the end mark", with(Rle8(), [](Bmp& b) { b.pixels.resize(b.pixels.size() - 2); })},
      {"RLE8 cut absolute run", with(Rle8(), [](Bmp& b) { b.pixels = std::string("\0\5\1\1", 4); })},
      {"RLE8 image size past the file", rle8.substr(0, rle8.size() - 1)},
      {"RLE4 run past the row", with(Rle4(), [](Bmp& b) { b.pixels = std::string("\x0A\x12\0\1", 4); })},
      // The row check of the 1-bit 33-pixel picture: 8 bytes a row, so 16
      // bytes for two rows; 8 are one row short.
      {"1-bit 33 pixels one row short", with(Bmp{}, [](Bmp& b) {
         b.width = 33;
         b.height = 2;
         b.bits = 1;
         b.table = {0, 0xFFFFFF};
         b.pixels.assign(8, '\xFF');
       })},
  };
  for (const Case& c : cases) EXPECT_FALSE(Load(c.bytes)) << c.what;
  EXPECT_TRUE(Load(whole)) << "the unbent picture";
  EXPECT_EQ(LoadBmpFile(INVALID_HANDLE_VALUE, nullptr), nullptr);
}

TEST_F(WatermarkBmp, ChunkedReadsFailShort) {
  std::string bytes(0x7FFF * 2 + 5, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
  WriteRootFile(u"C:\\wm\\data", bytes);
  HANDLE file = CreateFileW(u"C:\\wm\\data", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetFileLength(file), bytes.size());
  std::string got(bytes.size(), '\0');
  EXPECT_TRUE(ReadFileChunked(file, got.data(), got.size()));
  EXPECT_EQ(got, bytes);
  SetFilePointer(file, 0, nullptr, FILE_BEGIN);
  std::string more(bytes.size() + 1, '\0');
  EXPECT_FALSE(ReadFileChunked(file, more.data(), more.size()));
  CloseHandle(file);
}

}  // namespace
