// The back end writes one PWG Raster stream per job: read back with libcups,
// its headers carry the page's settings and its lines the bands' pixels.
#include <cups/raster.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "render/qvrender.h"

extern "C" {
// The calls return 0 on success and a negative value on failure. A job runs open, the first page's
// bands, then BackendNewPage before the bands of a further page, and close. The first page needs
// no BackendNewPage.
int32_t BackendOpenJob(int32_t* handle, const BackendJobSettings* settings, BackendWriteFn write, void* context);
int32_t BackendNewPage(int32_t handle, int32_t reserved1, int32_t reserved2, void* context);
// The description comes with the band, so a page's size, colour form and ticket settings reach the
// back end here and not when the job is opened.
int32_t BackendWriteBand(int32_t handle, const uint8_t* devmode, int32_t length, const RasterDesc* desc,
                         const uint8_t* band);
// Closing also writes what the last page still lacks, so it can fail on output of its own. After a
// successful close the handle is refused.
int32_t BackendCloseJob(int32_t handle);
}

namespace {

// Collects a job's output. Its address is the context given to BackendOpenJob, so it has to
// outlive the job.
struct Sink {
  std::string bytes;
  size_t limit = SIZE_MAX;  // writes beyond this many bytes fail
  int calls = 0;
};

int32_t sinkWrite(const void* data, int32_t length, void* context) {
  auto* s = static_cast<Sink*>(context);
  ++s->calls;
  // A write is taken whole or not at all: with a limit of 4 and 4 bytes held, a further write of
  // one byte adds nothing and returns -1.
  if (s->bytes.size() + static_cast<size_t>(length) > s->limit) return -1;
  s->bytes.append(static_cast<const char*>(data), static_cast<size_t>(length));
  return 0;
}

// An interleaved 8-bit page in bands of 64 lines. The other fields start at zero, and the tests
// set those they need afterwards. The caller owns the result.
RasterDesc* describe(int width, int height, int channels, double dpi) {
  auto* d = new RasterDesc{};
  d->xResolution = d->yResolution = dpi;
  d->imageWidth = width;
  d->imageHeight = height;
  d->numChannels = channels;
  d->rasterDepth = 8;
  d->interleavingStyle = 2;
  d->bandHeight = 64;
  // The width of a band's line in bits, rounded up to a multiple of 32. 50 RGB pixels are 1200
  // bits and become 1216, so a line takes 152 bytes, the last 2 of them padding.
  d->bandWidth = (width * channels * 8 + 31) / 32 * 32;
  d->ptfJobCopiesAllDocuments = 1;
  return d;
}

// The sum wraps modulo 256. Neighbouring pixels, lines, channels and successive pages get
// different values, so a shift by one of them shows. On page 1, x 2, y 10, channel 1 gives 14 + 30
// + 50 + 11 = 105.
uint8_t sample(int x, int y, int c, int page) { return static_cast<uint8_t>(x * 7 + y * 3 + c * 50 + page * 11); }

// Sends the page's bands, the last one padded with garbage, each with the
// DEVMODE bytes given (four bytes of nothing in particular when none are).
int32_t sendPage(int32_t handle, const RasterDesc& d, int page, int bands = -1,
                 const std::vector<uint8_t>& devmode = {1, 2, 3, 4}) {
  int lineBytes = d.bandWidth / 8;
  std::vector<uint8_t> band(static_cast<size_t>(lineBytes) * d.bandHeight);
  // Rounded up, so a short last band counts: 792 lines in bands of 64 make 13 bands, the last with
  // 24 lines of the page.
  int total = (d.imageHeight + d.bandHeight - 1) / d.bandHeight;
  if (bands < 0) bands = total;
  for (int b = 0; b < bands; ++b) {
    // Refilled before each band, so that line padding and the lines below the page hold 0x5a and
    // not pixels of the band before. If the back end copied them, the comparison would find them.
    std::memset(band.data(), 0x5a, band.size());
    // The second condition ends the last band's pixels at the page's height, while the buffer
    // handed over keeps its full 64 lines.
    for (int r = 0; r < d.bandHeight && b * d.bandHeight + r < d.imageHeight; ++r)
      for (int x = 0; x < d.imageWidth; ++x)
        for (int c = 0; c < d.numChannels; ++c)
          band[static_cast<size_t>(r * lineBytes + x * d.numChannels + c)] = sample(x, b * d.bandHeight + r, c, page);
    int32_t result =
        BackendWriteBand(handle, devmode.data(), static_cast<int32_t>(devmode.size()), &d, band.data());
    // The first refused band ends the page, and its result goes to the caller, which lets tests
    // expect a failure from sendPage itself.
    if (result < 0) return result;
  }
  return 0;
}

// Refers to the stream without copying it, so the string must live as long as the reading does.
struct Reader {
  const std::string& bytes;
  size_t position = 0;
};

ssize_t readBytes(void* context, unsigned char* buffer, size_t length) {
  auto* r = static_cast<Reader*>(context);
  // Clamped to what is left. At the end of the stream this gives 0, which libcups takes as the end
  // of its input.
  size_t n = std::min(length, r->bytes.size() - r->position);
  std::memcpy(buffer, r->bytes.data() + r->position, n);
  r->position += n;
  return static_cast<ssize_t>(n);
}

struct Page {
  cups_page_header2_t header;
  std::vector<uint8_t> pixels;
};

// Decodes the stream with libcups into one Page per header. A stream that cannot be opened gives
// no pages, and the loop stops both at the end and at a header that cannot be read, so callers
// check the number of pages before they index it.
std::vector<Page> readBack(const std::string& bytes) {
  Reader reader{bytes};
  std::vector<Page> pages;
  cups_raster_t* r = cupsRasterOpenIO(readBytes, &reader, CUPS_RASTER_READ);
  if (!r) return pages;
  Page p;
  while (cupsRasterReadHeader2(r, &p.header)) {
    // Sized by the header in the stream and not by the RasterDesc, since a grey page has one byte
    // per pixel where its bands had three.
    p.pixels.resize(static_cast<size_t>(p.header.cupsBytesPerLine) * p.header.cupsHeight);
    for (unsigned y = 0; y < p.header.cupsHeight; ++y)
      if (cupsRasterReadPixels(r, p.pixels.data() + static_cast<size_t>(y) * p.header.cupsBytesPerLine,
                               p.header.cupsBytesPerLine) != p.header.cupsBytesPerLine)
        break;
    pages.push_back(p);
  }
  cupsRasterClose(r);
  return pages;
}

// Compares a colour page with sample(). Lines from `validLines` on were never sent and must be
// blank. The page must have the description's size and channels, so this does not suit pages
// turned to grey.
bool pixelsMatch(const Page& p, const RasterDesc& d, int page, int validLines) {
  for (int y = 0; y < d.imageHeight; ++y)
    for (int x = 0; x < d.imageWidth; ++x)
      for (int c = 0; c < d.numChannels; ++c) {
        // Blank is white: full light in RGB, but no ink in CMYK, hence 0xff for three channels and
        // 0 for four.
        uint8_t want = y < validLines ? sample(x, y, c, page) : (d.numChannels == 3 ? 0xff : 0);
        // The index has no room for line padding: the stream's lines are packed, though the band's
        // lines are rounded up to 32 bits.
        if (p.pixels[static_cast<size_t>((y * d.imageWidth + x) * d.numChannels + c)] != want) return false;
      }
  return true;
}

TEST(Backend, WritesOnePwgStreamWithEachPagesHeaderAndLines) {
  Sink sink;
  std::unique_ptr<RasterDesc> letter(describe(612, 792, 3, 72));   // US Letter at 72 dpi, 13 bands
  std::unique_ptr<RasterDesc> a4(describe(827, 1170, 4, 100));    // A4 at 100 dpi, CMYK
  int32_t handle = 0;
  BackendJobSettings settings{};
  settings.size = sizeof settings;
  ASSERT_EQ(BackendOpenJob(&handle, &settings, sinkWrite, &sink), 0);
  ASSERT_GT(handle, 0);
  ASSERT_EQ(sendPage(handle, *letter, 1), 0);
  // The second page differs from the first in size, resolution and colour form, so its header must
  // come from its own bands' description.
  ASSERT_EQ(BackendNewPage(handle, 0, 0, &sink), 0);
  ASSERT_EQ(sendPage(handle, *a4, 2), 0);
  ASSERT_EQ(BackendCloseJob(handle), 0);
  EXPECT_EQ(sink.bytes.substr(0, 4), "RaS2");

  auto pages = readBack(sink.bytes);
  ASSERT_EQ(pages.size(), 2u);
  const cups_page_header2_t& h1 = pages[0].header;
  EXPECT_EQ(h1.HWResolution[0], 72u);
  EXPECT_EQ(h1.cupsWidth, 612u);
  EXPECT_EQ(h1.cupsHeight, 792u);
  EXPECT_EQ(h1.PageSize[0], 612u);
  EXPECT_EQ(h1.PageSize[1], 792u);
  EXPECT_STREQ(h1.cupsPageSizeName, "na_letter_8.5x11in");
  EXPECT_EQ(h1.cupsColorSpace, CUPS_CSPACE_SRGB);
  EXPECT_EQ(h1.cupsBitsPerColor, 8u);
  EXPECT_EQ(h1.cupsBitsPerPixel, 24u);
  EXPECT_EQ(h1.NumCopies, 1u);
  EXPECT_EQ(h1.Duplex, CUPS_FALSE);
  EXPECT_TRUE(pixelsMatch(pages[0], *letter, 1, 792));
  const cups_page_header2_t& h2 = pages[1].header;
  EXPECT_EQ(h2.HWResolution[1], 100u);
  EXPECT_EQ(h2.cupsColorSpace, CUPS_CSPACE_CMYK);
  EXPECT_EQ(h2.cupsBitsPerPixel, 32u);
  // Page sizes are in points: 827 pixels at 100 dpi are 595.44 points, given as 595, and 1170 are
  // 842.4, given as 842.
  EXPECT_EQ(h2.PageSize[0], 595u);
  EXPECT_EQ(h2.PageSize[1], 842u);
  // 827 by 1170 pixels at 100 dpi are about 210.06 by 297.18 mm, so the name has to be found with
  // some tolerance.
  EXPECT_STREQ(h2.cupsPageSizeName, "iso_a4_210x297mm");
  EXPECT_TRUE(pixelsMatch(pages[1], *a4, 2, 1170));
}

TEST(Backend, CopiesAndDuplexComeFromTheJobsTicketSettings) {
  // Modes count with or without the psk: prefix. Where job and document both name one, the
  // document's decides, also when it turns duplex off. Short edge sets Tumble as well as Duplex,
  // and a copy count of 0 is written as 1.
  struct Case {
    const char* job;
    const char* document;
    int copies;
    bool duplex, tumble;
    unsigned wantCopies;
  } cases[] = {
      {"", "", 1, false, false, 1},
      {"psk:TwoSidedLongEdge", "", 2, true, false, 2},
      {"", "TwoSidedShortEdge", 0, true, true, 1},
      {"psk:OneSided", "psk:TwoSidedLongEdge", 5, true, false, 5},  // the document's own wins
      {"TwoSidedShortEdge", "OneSided", 1, false, false, 1},
      {"", "psk:TwoSidedLongEdge", 1, true, false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.job) + "/" + c.document);
    Sink sink;
    std::unique_ptr<RasterDesc> d(describe(40, 30, 3, 300));
    std::strcpy(d->ptfJobDuplex, c.job);
    std::strcpy(d->ptfDocumentDuplex, c.document);
    d->ptfJobCopiesAllDocuments = c.copies;
    int32_t handle = 0;
    ASSERT_EQ(BackendOpenJob(&handle, nullptr, sinkWrite, &sink), 0);
    ASSERT_EQ(sendPage(handle, *d, 1), 0);
    ASSERT_EQ(BackendCloseJob(handle), 0);
    auto pages = readBack(sink.bytes);
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(pages[0].header.NumCopies, c.wantCopies);
    EXPECT_EQ(pages[0].header.Duplex != 0, c.duplex);
    EXPECT_EQ(pages[0].header.Tumble != 0, c.tumble);
  }
}

// A page without colour is one grey channel, each pixel the luminance of the
// band's RGB (Rec. 709 weights, rounded); a CMYK page stays CMYK.
TEST(Backend, AMonochromePageIsWrittenAsGrey) {
  struct Case {
    const char* color;
    int channels;
    cups_cspace_t space;
    unsigned colors;
  } cases[] = {
      {"psk:Monochrome", 3, CUPS_CSPACE_SW, 1}, {"Grayscale", 3, CUPS_CSPACE_SW, 1},
      {"psk:Color", 3, CUPS_CSPACE_SRGB, 3},    {"", 3, CUPS_CSPACE_SRGB, 3},
      {"psk:Monochrome", 4, CUPS_CSPACE_CMYK, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.color) + "/" + std::to_string(c.channels));
    Sink sink;
    std::unique_ptr<RasterDesc> d(describe(70, 90, c.channels, 300));  // two bands, the last one short
    std::strcpy(d->ptfPageOutputColor, c.color);
    int32_t handle = 0;
    ASSERT_EQ(BackendOpenJob(&handle, nullptr, sinkWrite, &sink), 0);
    ASSERT_EQ(sendPage(handle, *d, 1), 0);
    ASSERT_EQ(BackendNewPage(handle, 0, 0, &sink), 0);
    ASSERT_EQ(sendPage(handle, *d, 2, 1), 0);  // stops short: the rest is white
    ASSERT_EQ(BackendCloseJob(handle), 0);
    auto pages = readBack(sink.bytes);
    ASSERT_EQ(pages.size(), 2u);
    const cups_page_header2_t& h = pages[0].header;
    EXPECT_EQ(h.cupsColorSpace, c.space);
    EXPECT_EQ(h.cupsNumColors, c.colors);
    EXPECT_EQ(h.cupsBitsPerColor, 8u);
    EXPECT_EQ(h.cupsBitsPerPixel, 8 * c.colors);
    EXPECT_EQ(h.cupsBytesPerLine, 70 * c.colors);
    EXPECT_EQ(h.cupsWidth, 70u);
    EXPECT_EQ(h.HWResolution[0], 300u);
    // Colour pages can be compared with sample() directly. The grey ones go on to the luminance
    // check below.
    if (c.colors != 1) {
      EXPECT_TRUE(pixelsMatch(pages[0], *d, 1, 90));
      continue;
    }
    bool same = true;
    for (int page = 1; page <= 2; ++page)
      for (int y = 0; y < 90; ++y)
        for (int x = 0; x < 70; ++x) {
          double r = sample(x, y, 0, page), g = sample(x, y, 1, page), b = sample(x, y, 2, page);
          // For page 1 at x 0, y 0 the RGB is 11, 61, 111, whose luminance is 53.98: rounding
          // gives 54, where cutting off would give 53.
          int want = page == 2 && y >= 64 ? 255 : static_cast<int>(std::lround(0.2126 * r + 0.7152 * g + 0.0722 * b));
          same = same && pages[page - 1].pixels[static_cast<size_t>(y * 70 + x)] == want;
        }
    EXPECT_TRUE(same);
  }
}

// Collation comes from the page's DEVMODE: dmCollate DMCOLLATE_TRUE with
// DM_COLLATE among its fields.
TEST(Backend, CollationComesFromThePagesDevmode) {
  // Builds a DEVMODEW by byte offsets: dmSize at 68, dmFields at 72, dmCollate at 100. A field
  // that would not fit in `size` is left out, so with 100 bytes the collate flag is set but its
  // value lies past the end.
  auto devmode = [](uint32_t fields, int16_t collate, size_t size) {
    std::vector<uint8_t> bytes(size);
    // dmSize covers the public part alone, 220 bytes at most. Of 4004 bytes the other 3784 are the
    // driver's private data.
    uint16_t dmSize = static_cast<uint16_t>(std::min<size_t>(size, 220));
    if (size >= 70) std::memcpy(&bytes[68], &dmSize, 2);
    if (size >= 76) std::memcpy(&bytes[72], &fields, 4);
    if (size >= 102) std::memcpy(&bytes[100], &collate, 2);
    return bytes;
  };
  const struct Case {
    const char* what;
    std::vector<uint8_t> devmode;
    bool collate;
  } cases[] = {
      {"collated", devmode(0x8000 | 0x100, 1, 4004), true},
      {"uncollated", devmode(0x8000 | 0x100, 0, 4004), false},
      {"without DM_COLLATE", devmode(0x100, 1, 4004), false},
      {"public part only", devmode(0x8000, 1, 220), true},
      {"too short", devmode(0x8000, 1, 100), false},
      {"none", {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Sink sink;
    std::unique_ptr<RasterDesc> d(describe(20, 10, 3, 300));
    d->ptfJobCopiesAllDocuments = 3;
    int32_t handle = 0;
    ASSERT_EQ(BackendOpenJob(&handle, nullptr, sinkWrite, &sink), 0);
    ASSERT_EQ(sendPage(handle, *d, 1, -1, c.devmode), 0);
    ASSERT_EQ(BackendCloseJob(handle), 0);
    auto pages = readBack(sink.bytes);
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(pages[0].header.Collate != 0, c.collate);
    // The copies stay 3 even where the DEVMODE flags its own copies field (0x100) and holds 0
    // there: the count is taken from the RasterDesc.
    EXPECT_EQ(pages[0].header.NumCopies, 3u);
  }
}

TEST(Backend, RefusesOtherPixelForms) {
  struct Case {
    const char* what;
    void (*change)(RasterDesc&);
  } cases[] = {
      {"1 bit", [](RasterDesc& d) { d.rasterDepth = 1; }},
      {"one channel", [](RasterDesc& d) { d.numChannels = 1; }},
      {"planes", [](RasterDesc& d) { d.interleavingStyle = 3; }},
      {"band narrower than the page", [](RasterDesc& d) { d.bandWidth = 32; }},
      {"run length", [](RasterDesc& d) { d.runLength = 1; }},
      {"no resolution", [](RasterDesc& d) { d.xResolution = 0; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Sink sink;
    std::unique_ptr<RasterDesc> d(describe(40, 30, 3, 300));
    // Allocated before the change, so the buffer has the size of the valid description whatever
    // the case then does to it.
    std::vector<uint8_t> band(static_cast<size_t>(d->bandWidth / 8) * 64);
    c.change(*d);
    int32_t handle = 0;
    ASSERT_EQ(BackendOpenJob(&handle, nullptr, sinkWrite, &sink), 0);
    // Opening succeeds because the pixel form is not known until the first band, which is where
    // the refusal has to come.
    EXPECT_LT(BackendWriteBand(handle, nullptr, 0, d.get(), band.data()), 0);
    BackendCloseJob(handle);
  }
}

TEST(Backend, AShortPageIsEndedWithEmptyLinesAndABandPastThePageIsRefused) {
  Sink sink;
  std::unique_ptr<RasterDesc> d(describe(50, 200, 3, 300));  // 4 bands
  int32_t handle = 0;
  ASSERT_EQ(BackendOpenJob(&handle, nullptr, sinkWrite, &sink), 0);
  ASSERT_EQ(sendPage(handle, *d, 1, 1), 0);
  ASSERT_EQ(BackendNewPage(handle, 0, 0, &sink), 0);
  ASSERT_EQ(sendPage(handle, *d, 2), 0);
  // Page 2 already has its 200 lines. The refused band must leave the stream intact: the close
  // below still succeeds and two pages are read back.
  EXPECT_LT(sendPage(handle, *d, 3, 1), 0);  // no new page asked for
  ASSERT_EQ(BackendCloseJob(handle), 0);
  auto pages = readBack(sink.bytes);
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_TRUE(pixelsMatch(pages[0], *d, 1, 64));
  EXPECT_TRUE(pixelsMatch(pages[1], *d, 2, 200));
  EXPECT_LT(BackendCloseJob(handle), 0);  // the handle is gone
  EXPECT_LT(BackendNewPage(handle, 0, 0, &sink), 0);
}

TEST(Backend, AFailingWriteFailsTheCallThatMadeIt) {
  std::unique_ptr<RasterDesc> d(describe(300, 200, 3, 300));
  int32_t handle = 0;
  Sink none;
  none.limit = 0;
  // Opening already writes the synchronisation word, so a sink that takes nothing fails the open
  // itself.
  EXPECT_LT(BackendOpenJob(&handle, nullptr, sinkWrite, &none), 0);

  Sink header;
  header.limit = 4;  // the synchronisation word only
  ASSERT_EQ(BackendOpenJob(&handle, nullptr, sinkWrite, &header), 0);
  EXPECT_LT(sendPage(handle, *d, 1), 0);
  EXPECT_LT(BackendCloseJob(handle), 0);

  // The page's first band goes out; the rest, written as the job closes, fails.
  Sink closing;
  ASSERT_EQ(BackendOpenJob(&handle, nullptr, sinkWrite, &closing), 0);
  ASSERT_EQ(sendPage(handle, *d, 1, 1), 0);
  // Ten more bytes cannot hold the rest of the page. One white line of 300 RGB pixels alone takes
  // 13: its repeat count, then runs of 128, 128 and 44 at 4 bytes each.
  closing.limit = closing.bytes.size() + 10;
  EXPECT_LT(BackendCloseJob(handle), 0);
}

}  // namespace
