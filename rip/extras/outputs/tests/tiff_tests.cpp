// The TIFF writer on host files of a fresh system root, read back with
// libtiff: the header of the worked example byte for byte, every page form
// read back equal to the page, refusals and failing writes.
#include <gtest/gtest.h>
#include <tiffio.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "mem.h"
#include "filelimit.h"
#include "pages.h"
#include "testsupport/system_root.h"
#include "tiffwriter.h"

namespace {

// Fixture for the writer tests. The byte order is set by a call rather than passed to tiffOpen, so
// it outlives a single page; each test starts from little-endian and puts it back at the end.
class Tiff : public QvSystemRootTest {
 protected:
  void SetUp() override {
    QvSystemRootTest::SetUp();
    memInit(64 << 20);
    tiffSetBigEndian(0);
  }
  void TearDown() override {
    // The form table and the refusal table both end on a big-endian row, and a failed ASSERT
    // leaves a test early, so the reset belongs here and not in the test bodies.
    tiffSetBigEndian(0);
    QvSystemRootTest::TearDown();
  }
  // A file that cannot be opened gives an empty string, so callers check the size before cutting
  // pieces out.
  std::string Bytes(const std::u16string& path) {
    std::ifstream in(RealPath(path), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  bool Exists(const std::u16string& path) { return std::filesystem::exists(RealPath(path)); }
};

// Writes the page through the writer as the page buffer delivers it.
int32_t WritePage(TestPage& page, const char* name) {
  TiffHandle* h = nullptr;
  int32_t result = tiffOpen(name, page.desc(), &h);
  if (result != 0) return result;
  for (int32_t b = 0; b < page.bandCount(); ++b) {
    std::vector<uint8_t> band = page.band(b);
    // The full band height is passed even for the last band, whose surplus lines are junk. With 50
    // lines in bands of 16, the fourth band holds 2 lines of the page, and the writer has to leave
    // out the other 14.
    int32_t r = tiffWriteStrip(page.desc()->bandHeight, page.lineBytes(), h, band.data());
    // Closing with the failure status discards the page, so a failed strip leaves neither an open
    // handle nor a file.
    if (r != 0) return tiffClose(&h, r);
  }
  return tiffClose(&h, 0);
}

// The page as libtiff reads it back: each plane's rows, packed.
struct ReadBack {
  uint32_t width = 0, height = 0;
  uint16_t bits = 0, samples = 0, photometric = 0, planar = 0;
  std::vector<std::vector<uint8_t>> planes;
};

// False when libtiff cannot open the file or a scanline fails. After the first failed line the &&
// skips further reads, but the loops still run out so that the file is closed.
bool Read(const std::string& path, ReadBack& out) {
  TIFF* t = TIFFOpen(path.c_str(), "r");
  if (!t) return false;
  TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &out.width);
  TIFFGetField(t, TIFFTAG_IMAGELENGTH, &out.height);
  TIFFGetField(t, TIFFTAG_BITSPERSAMPLE, &out.bits);
  TIFFGetField(t, TIFFTAG_SAMPLESPERPIXEL, &out.samples);
  TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &out.photometric);
  // The defaulted getter supplies the contiguous layout when the tag is absent; the plain one
  // would leave the 0 set above.
  TIFFGetFieldDefaulted(t, TIFFTAG_PLANARCONFIG, &out.planar);
  tsize_t line = TIFFScanlineSize(t);
  // Contiguous pages give one vector with the samples interleaved, separate ones a vector per
  // sample. The scanline size follows the same split, so the rows compare directly with
  // TestPage::planes.
  uint16_t count = out.planar == PLANARCONFIG_SEPARATE ? out.samples : 1;
  out.planes.assign(count, {});
  bool ok = true;
  for (uint16_t s = 0; s < count; ++s) {
    out.planes[s].resize(static_cast<size_t>(line) * out.height);
    for (uint32_t y = 0; y < out.height; ++y)
      ok = ok && TIFFReadScanline(t, out.planes[s].data() + static_cast<size_t>(line) * y, y, s) == 1;
  }
  TIFFClose(t);
  return ok;
}

// ---- The worked example ---------------------------------------------------------------

// The header of an 8-bit RGB page of 100 x 50 pixels, pixel-interleaved, in
// bands of 16 lines, as the format's tables lay it out.
std::string ExampleHeader() {
  // Zero-filled up to 2048, where the first strip starts, so the comparison also demands zeros in
  // the unused bytes.
  std::string h(2048, '\0');
  auto u16 = [&](size_t at, uint16_t v) {
    h[at] = static_cast<char>(v & 0xFF);
    h[at + 1] = static_cast<char>(v >> 8);
  };
  auto u32 = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) h[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
  };
  h[0] = h[1] = 'I';
  u16(2, 42);
  u32(4, 8);
  u16(8, 15);
  // A value of more than four bytes lives outside its entry, which then holds the offset: three
  // 16-bit depths take 6 bytes and sit at 194, while a single number is stored in the entry
  // itself.
  struct Entry {
    uint16_t tag, type;
    uint32_t count, value;
  } entries[] = {
      {254, 4, 1, 0},   {256, 4, 1, 100}, {257, 4, 1, 50},  {258, 3, 3, 194}, {259, 3, 1, 1},
      {262, 3, 1, 2},   {266, 3, 1, 1},   {273, 4, 4, 216}, {277, 3, 1, 3},   {278, 4, 1, 16},
      {279, 4, 4, 232}, {282, 5, 1, 200}, {283, 5, 1, 208}, {284, 3, 1, 1},   {296, 3, 1, 2},
  };
  size_t at = 10;
  for (const Entry& e : entries) {
    u16(at, e.tag);
    u16(at + 2, e.type);
    u32(at + 4, e.count);
    // A single 16-bit value fills the first two bytes of the four-byte field; the other two stay
    // zero.
    if (e.type == 3 && e.count == 1)
      u16(at + 8, static_cast<uint16_t>(e.value));
    else
      u32(at + 8, e.value);
    at += 12;
  }
  // The 15 entries of 12 bytes run from 10 to 190; a next-directory offset of 0 ends the chain.
  u32(190, 0);
  u16(194, 8), u16(196, 8), u16(198, 8);
  u32(200, 300), u32(204, 1), u32(208, 300), u32(212, 1);
  const uint32_t offsets[] = {2048, 6848, 11648, 16448}, counts[] = {4800, 4800, 4800, 600};
  for (int i = 0; i < 4; ++i) u32(216 + 4 * i, offsets[i]), u32(232 + 4 * i, counts[i]);
  return h;
}

TEST_F(Tiff, WorkedExampleHeaderByteForByte) {
  TestPage page = MakePage(100, 50, 8, 3, "DeviceRGB", 2, 16);
  ASSERT_EQ(WritePage(page, "C:\\example.tif"), 0);
  std::string file = Bytes(u"C:\\example.tif");
  // 50 rows of 300 bytes, without the last band's padding lines. It must be an ASSERT, since
  // substr(2048) throws on a shorter file.
  ASSERT_EQ(file.size(), 2048u + 15000u);
  EXPECT_EQ(file.substr(0, 2048), ExampleHeader());
  EXPECT_EQ(file.substr(2048), std::string(page.planes[0].begin(), page.planes[0].end()));

  // In one band of 50 lines the entries hold the one strip's offset and count.
  TestPage one = MakePage(100, 50, 8, 3, "DeviceRGB", 2, 50);
  ASSERT_EQ(WritePage(one, "C:\\one.tif"), 0);
  std::string single = Bytes(u"C:\\one.tif");
  auto entry = [&](int index) { return single.substr(10 + 12 * static_cast<size_t>(index), 12); };
  // The explicit length keeps the zero bytes, at which a plain literal would end.
  EXPECT_EQ(entry(7), std::string("\x11\x01\x04\x00\x01\x00\x00\x00\x00\x08\x00\x00", 12));   // 273: 2048
  EXPECT_EQ(entry(10), std::string("\x17\x01\x04\x00\x01\x00\x00\x00\x98\x3a\x00\x00", 12));  // 279: 15000
  EXPECT_EQ(single.size(), 2048u + 15000u);
}

// ---- Page forms -----------------------------------------------------------------------

TEST_F(Tiff, EveryPageFormReadsBackEqual) {
  // The sizes are chosen to leave padding: 101 RGB pixels are 303 bytes in a 304-byte line, 77
  // one-bit pixels are 10 bytes in a 12-byte line, and 61 lines in a band of 64 leave 3 over.
  struct Form {
    const char* what;
    int32_t width, height, depth, channels;
    const char* family;
    int32_t style, band, bigEndian;
    uint16_t photometric;
  } forms[] = {
      {"8-bit RGB", 64, 40, 8, 3, "DeviceRGB", 1, 16, 0, PHOTOMETRIC_RGB},
      {"8-bit CMYK", 40, 33, 8, 4, "DeviceCMYK", 2, 8, 0, PHOTOMETRIC_SEPARATED},
      {"16-bit RGB", 30, 20, 16, 3, "DeviceRGB", 2, 7, 0, PHOTOMETRIC_RGB},
      {"8-bit grey", 50, 30, 8, 1, "DeviceGray", 1, 16, 0, PHOTOMETRIC_MINISBLACK},
      {"8-bit ink", 50, 30, 8, 1, "Separation", 1, 16, 0, PHOTOMETRIC_MINISWHITE},
      {"1-bit", 77, 21, 1, 1, "DeviceGray", 1, 8, 0, PHOTOMETRIC_MINISWHITE},
      {"1-bit CMYK", 37, 12, 1, 4, "DeviceCMYK", 2, 5, 0, PHOTOMETRIC_SEPARATED},
      {"planar, band-interleaved", 45, 35, 8, 3, "DeviceRGB", 3, 16, 0, PHOTOMETRIC_RGB},
      {"planar, plane after plane", 45, 35, 8, 4, "DeviceCMYK", 4, 16, 0, PHOTOMETRIC_SEPARATED},
      {"padded width", 101, 20, 8, 3, "DeviceRGB", 2, 16, 0, PHOTOMETRIC_RGB},
      {"padded last band", 20, 61, 8, 3, "DeviceRGB", 2, 64, 0, PHOTOMETRIC_RGB},
      {"MM", 33, 19, 8, 3, "DeviceRGB", 2, 8, 1, PHOTOMETRIC_RGB},
      {"MM 1-bit", 70, 9, 1, 1, "DeviceGray", 1, 4, 1, PHOTOMETRIC_MINISWHITE},
  };
  for (const Form& f : forms) {
    SCOPED_TRACE(f.what);
    tiffSetBigEndian(f.bigEndian);
    TestPage page = MakePage(f.width, f.height, f.depth, f.channels, f.family, f.style, f.band);
    ASSERT_EQ(WritePage(page, "C:\\page.tif"), 0);
    if (f.bigEndian) {
      // The asterisk is 42, the TIFF magic number, here with its high byte first.
      EXPECT_EQ(Bytes(u"C:\\page.tif").substr(0, 4), std::string("MM\0*", 4));
    }
    ReadBack back;
    ASSERT_TRUE(Read(RealPath(u"C:\\page.tif"), back));
    EXPECT_EQ(back.width, static_cast<uint32_t>(f.width));
    EXPECT_EQ(back.height, static_cast<uint32_t>(f.height));
    EXPECT_EQ(back.bits, f.depth);
    EXPECT_EQ(back.photometric, f.photometric);
    // Also proves the planar layout, and keeps the loop below from indexing past the planes read.
    ASSERT_EQ(back.planes.size(), page.planes.size());
    for (size_t p = 0; p < page.planes.size(); ++p) EXPECT_TRUE(back.planes[p] == page.planes[p]) << "plane " << p;
  }
}

// Without the flag the form table expects 1 (0 is black) for 8-bit grey and 0 (0 is white) for
// 1-bit; negative print exchanges the two.
TEST_F(Tiff, NegativePrintSwapsSingleChannelPolarity) {
  TestPage grey = MakePage(8, 4, 8, 1, "DeviceGray", 1, 4), bits = MakePage(32, 4, 1, 1, "DeviceGray", 1, 4);
  grey.desc()->negativePrint = bits.desc()->negativePrint = 1;
  TiffInfo info;
  ASSERT_TRUE(tiffPhotometric(grey.desc(), &info));
  EXPECT_EQ(info.photometric, 0);
  ASSERT_TRUE(tiffPhotometric(bits.desc(), &info));
  EXPECT_EQ(info.photometric, 1);
}

// ---- Refusals and failures --------------------------------------------------------------

TEST_F(Tiff, PagesItDoesNotTakeLeaveNothing) {
  // Refusal is -2, as against -1 for a failed write. The last row fails only because of the byte
  // order: 16-bit RGB is accepted as little-endian in the form table.
  struct Refused {
    const char* what;
    int32_t depth, channels;
    const char* family;
    int32_t bigEndian;
  } refused[] = {
      {"4 channels of DeviceRGB", 8, 4, "DeviceRGB", 0},
      {"depth 4", 4, 1, "DeviceGray", 0},
      {"3 channels of DeviceCMYK", 8, 3, "DeviceCMYK", 0},
      {"16-bit samples as MM", 16, 3, "DeviceRGB", 1},
  };
  for (const Refused& r : refused) {
    SCOPED_TRACE(r.what);
    tiffSetBigEndian(r.bigEndian);
    TestPage page = MakePage(10, 10, r.depth, r.channels, r.family, 1, 10);
    TiffHandle* h = nullptr;
    EXPECT_EQ(tiffOpen("C:\\refused.tif", page.desc(), &h), -2);
    EXPECT_EQ(h, nullptr);
    EXPECT_FALSE(Exists(u"C:\\refused.tif"));
  }
}

TEST_F(Tiff, FailingWritesLeaveNoFile) {
  TestPage page = MakePage(100, 50, 8, 3, "DeviceRGB", 2, 16);
  TiffHandle* h = nullptr;
  {
    // Less than the 2048-byte header, so the open itself fails. The braces lift the limit before
    // the next step.
    FileSizeLimit noHeader(1000);
    EXPECT_EQ(tiffOpen("C:\\header.tif", page.desc(), &h), -1);
    EXPECT_EQ(h, nullptr);
  }
  EXPECT_FALSE(Exists(u"C:\\header.tif"));
  {
    // The header fits, but the first strip would end at 2048 + 4800 = 6848, past the limit.
    FileSizeLimit headerOnly(4096);
    ASSERT_EQ(tiffOpen("C:\\strip.tif", page.desc(), &h), 0);
    int32_t result = 0;
    for (int32_t b = 0; b < page.bandCount() && result == 0; ++b) {
      std::vector<uint8_t> band = page.band(b);
      result = tiffWriteStrip(16, page.lineBytes(), h, band.data());
    }
    EXPECT_EQ(result, -1);
    EXPECT_EQ(tiffClose(&h, result), -1);
    EXPECT_EQ(h, nullptr);
  }
  EXPECT_FALSE(Exists(u"C:\\strip.tif"));

  // A line shorter than a row is refused.
  ASSERT_EQ(tiffOpen("C:\\short.tif", page.desc(), &h), 0);
  std::vector<uint8_t> band = page.band(0);
  // One byte less than the 300 a row needs. The handle stays open after the refusal, so the close
  // with -1 is still needed to remove the file.
  EXPECT_EQ(tiffWriteStrip(16, 299, h, band.data()), -1);
  EXPECT_EQ(tiffClose(&h, -1), -1);
  EXPECT_FALSE(Exists(u"C:\\short.tif"));
}

}  // namespace
