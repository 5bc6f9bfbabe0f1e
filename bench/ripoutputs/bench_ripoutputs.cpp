// Benchmark of the RIP's file outputs, wall time, best of three runs each:
// - an A4 600-dpi 8-bit RGB page (4960 x 7016) in 64-line bands through the
//   TIFF writer to a host file, against libtiff writing the same strips;
// - the merge of a page painted in two passes (7016 lines, about 50 records
//   a line in each pass), against copying both passes' files into one in
//   64-KiB pieces through the same file layer.
// Prints
//   tiff-writer: <seconds>   libtiff: <seconds>
//   ratio tiff-writer/libtiff: <n> (target at most 1.25: met|missed)
//   rle-merge: <seconds>   copy: <seconds>
//   ratio rle-merge/copy: <n> (target at most 3.0: met|missed)
#include <tiffio.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "benchutil.h"
#include "mem.h"
#include "pfile.h"
#include "rleoutput.h"
#include "tiffwriter.h"
#include "win32/files.h"
#include "win32/settings.h"

namespace {

using Clock = std::chrono::steady_clock;
// A line is 14880 bytes and a full band 952,320. The page makes 109 full bands and a last one of
// 40 lines.
constexpr int32_t kWidth = 4960, kHeight = 7016, kBand = 64, kLineBytes = kWidth * 3;
constexpr int kLineRecords = 50;

// Calls before ahead of each run and outside the clock, so clearing away old output is not
// measured. A failed run ends the program, since its time would mean nothing in a ratio.
double BestOfThree(const std::function<void()>& before, const std::function<bool()>& run) {
  double best = 1e30;
  for (int i = 0; i < 3; ++i) {
    before();
    auto start = Clock::now();
    if (!run()) {
      std::fprintf(stderr, "a run failed\n");
      std::exit(1);
    }
    best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
  }
  return best;
}

// The file layer takes Windows paths, while libtiff and std::filesystem need the host's. Main sets
// QV_ROOT before the first call.
std::string Real(const char16_t* windows) { return QvWindowsToLinuxPath(windows); }

// ---- TIFF ---------------------------------------------------------------------------

std::vector<uint8_t> Band() {
  // One band of noise serves as every strip of both writers. The bytes come from bits 16 to 23, as
  // the low bits of such a generator repeat after short periods.
  std::vector<uint8_t> band(static_cast<size_t>(kLineBytes) * kBand);
  uint32_t x = 12345;
  for (auto& b : band) b = static_cast<uint8_t>((x = x * 1103515245u + 12345u) >> 16);
  return band;
}

bool WriterPage(const std::vector<uint8_t>& band) {
  // Keeps a zeroed extension right behind the descriptor, though only the descriptor's address is
  // passed on.
  struct {
    RasterDesc desc;
    RasterDescExtension ext;
  } d{};
  d.desc.xResolution = d.desc.yResolution = 600;
  d.desc.imageWidth = kWidth;
  d.desc.imageHeight = kHeight;
  d.desc.rasterDepth = 8;
  d.desc.numChannels = 3;
  d.desc.interleavingStyle = 1;
  d.desc.bandHeight = kBand;
  // Counted in bits: 14880 bytes make 119,040.
  d.desc.bandWidth = kLineBytes * 8;
  std::strcpy(d.desc.colorantFamily, "DeviceRGB");
  TiffHandle* h = nullptr;
  if (tiffOpen("C:\\bench\\writer.tif", &d.desc, &h) != 0) return false;
  int32_t result = 0;
  // The first result other than 0 stops the strips and is handed to tiffClose, whose own answer
  // decides whether the page counts as written.
  for (int32_t line = 0; line < kHeight && result == 0; line += kBand)
    result = tiffWriteStrip(kBand, kLineBytes, h, band.data());
  return tiffClose(&h, result) == 0;
}

bool LibtiffPage(const std::vector<uint8_t>& band) {
  TIFF* t = TIFFOpen(Real(u"C:\\bench\\libtiff.tif").c_str(), "w");
  if (!t) return false;
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, kWidth);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, kHeight);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  // Stores the samples as they are, so the time is that of writing and not of packing.
  TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, kBand);
  // Must be a floating-point literal: the call is variadic and libtiff reads a double here, so a
  // plain 600 would be misread.
  TIFFSetField(t, TIFFTAG_XRESOLUTION, 600.0);
  TIFFSetField(t, TIFFTAG_YRESOLUTION, 600.0);
  TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
  bool ok = true;
  for (int32_t strip = 0, line = 0; line < kHeight && ok; ++strip, line += kBand) {
    tmsize_t bytes = static_cast<tmsize_t>(std::min(kBand, kHeight - line)) * kLineBytes;
    ok = TIFFWriteEncodedStrip(t, static_cast<uint32_t>(strip), const_cast<uint8_t*>(band.data()), bytes) == bytes;
  }
  TIFFClose(t);
  return ok;
}

// ---- run-length passes -------------------------------------------------------------------

// A pass of the page: each line 50 records of a header and two run words,
// the last ending with 5.
void WritePass(const std::string& path, uint32_t seed) {
  // Three leading words, then 7016 × 50 records of three words: 4,209,612 bytes in all.
  std::vector<uint32_t> words{0, static_cast<uint32_t>(kWidth), static_cast<uint32_t>(kHeight)};
  for (int32_t line = 0; line < kHeight; ++line)
    for (int r = 0; r < kLineRecords; ++r) {
      words.push_back(4u | (3u << 18));
      words.push_back(seed = seed * 1103515245u + 12345u);
      // Setting bit 3 keeps the closing word of the other records from ever being 5, so in that
      // place 5 stands only at a line's end.
      words.push_back(r + 1 == kLineRecords ? 5u : (seed >> 3) | 8u);
    }
  // The temporary stream closes at the end of this statement, so the file is complete before
  // anything reads it.
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(words.data()), static_cast<std::streamsize>(words.size() * 4));
}

// Appends one file to an output that the caller opened and will close.
bool Copy(PfileHandle* to, const char* from, std::vector<uint8_t>& piece) {
  int32_t error = 0;
  PfileHandle* in = pfileOpen(1, from, &error);
  if (!in) return false;
  bool ok = true;
  // Ends at a read of 0 bytes. A negative count enters the body, fails the n > 0 test and so ends
  // the loop as an error, as does a short write.
  for (int32_t n; ok && (n = pfileRead(in, piece.data(), static_cast<int32_t>(piece.size()), &error)) != 0;)
    ok = n > 0 && pfileWrite(to, piece.data(), n, &error) == n;
  // Closes first and looks at ok afterwards, so the input is closed after a failure too.
  return pfileClose(in, &error) == 0 && ok;
}

bool CopyBoth() {
  std::vector<uint8_t> piece(65536);
  int32_t error = 0;
  PfileHandle* out = pfileOpen(50, "C:\\bench\\both.rle", &error);
  if (!out) return false;
  // Both files go through one buffer; the second is not tried when the first fails.
  bool ok = Copy(out, "C:\\bench\\partial.rle", piece) && Copy(out, "C:\\bench\\page.rle", piece);
  return pfileClose(out, &error) == 0 && ok;
}

void Report(const char* a, double ta, const char* b, double tb, double target) {
  // The ratio is compared unrounded, so 1.254 misses a target of 1.25 though two decimals do not
  // show it.
  double ratio = ta / tb;
  std::printf("%s: %s   %s: %s\n", a, qvbench::Number(ta, 3).c_str(), b, qvbench::Number(tb, 3).c_str());
  std::printf("ratio %s/%s: %s (target at most %s: %s)\n", a, b, qvbench::Number(ratio, 2).c_str(),
              qvbench::Number(target, 2).c_str(), ratio <= target ? "met" : "missed");
}

}  // namespace

int main() {
  const char* tmp = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset. The X's are replaced in place by mkdtemp, so root then names
  // the real folder.
  std::string root = std::string(tmp && *tmp ? tmp : "/tmp") + "/qvbench-ripoutputs-XXXXXX";
  if (!mkdtemp(root.data())) return 1;
  // The root and its c/bench folder must exist before any C:\bench path is used, and the memory
  // pool of 256 MiB is set up before the first writer runs.
  QvSetSetting("QV_ROOT", root);
  std::filesystem::create_directories(root + "/c/bench");
  memInit(static_cast<size_t>(256) << 20);

  std::vector<uint8_t> band = Band();
  // Removing a file that is not there is no error, so the first run needs no special case.
  double writer = BestOfThree([] { std::filesystem::remove(Real(u"C:\\bench\\writer.tif")); },
                              [&] { return WriterPage(band); });
  double libtiff = BestOfThree([] { std::filesystem::remove(Real(u"C:\\bench\\libtiff.tif")); },
                               [&] { return LibtiffPage(band); });
  // Each page holds about 104 MB of samples, so both go before the run-length files are written.
  std::filesystem::remove(Real(u"C:\\bench\\writer.tif"));
  std::filesystem::remove(Real(u"C:\\bench\\libtiff.tif"));
  Report("tiff-writer", writer, "libtiff", libtiff, 1.25);

  // Different seeds give the two passes different run words. They are written once, untimed, and
  // read by both the merge and the copy.
  WritePass(Real(u"C:\\bench\\partial.rle"), 1);
  WritePass(Real(u"C:\\bench\\page.rle"), 2);
  RleOutput page{nullptr, 0, "C:\\bench\\page.rle"};
  // Each run writes a new file, as a page's merge does.
  double merge = BestOfThree([] { std::filesystem::remove(Real(u"C:\\bench\\merge.rle")); },
                             [&] { return rleMerge("C:\\bench\\partial.rle", "C:\\bench\\merge.rle", &page); });
  double copy = BestOfThree([] { std::filesystem::remove(Real(u"C:\\bench\\both.rle")); }, [] { return CopyBoth(); });
  Report("rle-merge", merge, "copy", copy, 3.0);
  std::filesystem::remove_all(root);
  return 0;
}
