// bench_printroad: a generated job of 20 Letter pages (text in an embedded
// font, paths, an image) printed by qvprint on the installed printer, through
// its pipeline configuration and the RIP into printer data, in one process,
// with the per-user ticket asking PageResolution 300; against MuPDF drawing
// the same pages at 300 dpi into memory. CPU time, best of 5 runs of each,
// taken in turn. Then the peak resident size of a 50-page against a 5-page
// job, each in its own process.
//
//   bench_printroad [QVPRINT]
#include <cups/raster.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "benchjob.h"

namespace fs = std::filesystem;
using namespace qvbench;

namespace {

const char kResolution300[] =
    "<psf:Feature name=\"psk:PageResolution\"><psf:Option>"
    "<psf:ScoredProperty name=\"psk:ResolutionX\"><psf:Value xsi:type=\"xsd:integer\">300</psf:Value>"
    "</psf:ScoredProperty><psf:ScoredProperty name=\"psk:ResolutionY\"><psf:Value xsi:type=\"xsd:integer\">300"
    "</psf:Value></psf:ScoredProperty></psf:Option></psf:Feature>";

// The resolution of the printer data's first page, or 0.
unsigned FirstResolution(const std::string& pwg) {
  int fd = open(pwg.c_str(), O_RDONLY);
  if (fd < 0) return 0;
  cups_raster_t* r = cupsRasterOpen(fd, CUPS_RASTER_READ);
  cups_page_header2_t h{};
  unsigned dpi = r && cupsRasterReadHeader2(r, &h) ? h.HWResolution[0] : 0;
  if (r) cupsRasterClose(r);
  close(fd);
  return dpi;
}

}  // namespace

int main(int argc, char** argv) {
  BenchSystem system("bench_printroad", argc, argv);
  if (!system.ready()) return 1;
  if (!system.AddPrinter()) {
    std::fprintf(stderr, "bench_printroad: the printer cannot be installed\n");
    return 1;
  }
  const fs::path& dir = system.dir;
  const std::string &qvprint = system.qvprint, &font = system.font, &png = system.png;
  std::string job5 = (dir / "job5.xps").string(), job20 = (dir / "job20.xps").string(),
              job50 = (dir / "job50.xps").string(), ticket = (dir / "ticket.xml").string();
  std::ofstream(ticket) << XpsTicket(kResolution300);
  if (!WriteJob(job5, 5, font, png) || !WriteJob(job20, 20, font, png) || !WriteJob(job50, 50, font, png)) return 1;
  auto print = [&](const std::string& job, const std::string& out, double* seconds, long* peakKb) {
    return RunChild({qvprint, "--printer", "KR-7300ZE series", "--ticket", ticket, job, "-o", out}, seconds, peakKb);
  };

  double road = 1e300, floor = 1e300;
  long peak = 0;
  bool ok = true;
  for (int run = 0; ok && run < kBestOf; ++run) {
    double r = 0, f = 0;
    ok = print(job20, (dir / "out20.pwg").string(), &r, &peak) && RenderFloor(job20, &f);
    road = std::min(road, r);
    floor = std::min(floor, f);
  }
  double cpu5 = 0, cpu50 = 0;
  long peak5 = 0, peak50 = 0;
  ok = ok && print(job5, (dir / "out5.pwg").string(), &cpu5, &peak5) &&
       print(job50, (dir / "out50.pwg").string(), &cpu50, &peak50);
  if (!ok) {
    std::fprintf(stderr, "bench_printroad: a run failed (%s)\n", qvprint.c_str());
    return 1;
  }
  std::printf("render floor, 20 pages at 300 dpi: %.2f s CPU (best of %d)\n", floor, kBestOf);
  std::printf("print road, 20 pages at %u dpi: %.2f s CPU (best of %d), %ju bytes of printer data\n",
              FirstResolution((dir / "out20.pwg").string()), road, kBestOf,
              static_cast<uintmax_t>(fs::file_size(dir / "out20.pwg")));
  std::printf("print road, 5 pages: peak %ld KiB; 50 pages: peak %ld KiB\n", peak5, peak50);
  std::printf("ratio print-road/render-floor: %.2f\n", road / floor);
  std::printf("target print-road/render-floor at most 1.3: %s\n", road / floor <= 1.3 ? "met" : "missed");
  const double peakRatio = static_cast<double>(peak50) / static_cast<double>(peak5);
  std::printf("ratio peak 50/5 pages: %.2f\n", peakRatio);
  std::printf("target peak 50/5 pages at most 1.10: %s\n", peakRatio <= 1.10 ? "met" : "missed");
  return 0;
}
