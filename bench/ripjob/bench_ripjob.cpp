// bench_ripjob: a generated job of Letter pages (text in an embedded font,
// gradients, an image, strokes) printed by qvripjob from XPS file to PWG
// file at 300 dpi, against MuPDF drawing the same pages into memory (CPU
// time, the best of 5 runs of each, taken in turn); the
// same 20-page job handed to the RIP part by part
// (qvripjob --form managed); and the peak resident size of a 200-page
// against a 20-page job, each in its own process.
//
//   bench_ripjob [QVRIPJOB]
#include <sys/resource.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "benchjob.h"
#include "xpspipeline/xpsbuilder.h"

namespace fs = std::filesystem;

using namespace qvbench;

int main(int argc, char** argv) {
  fs::path self = fs::read_symlink("/proc/self/exe");
  std::string tool = argc > 1 ? argv[1] : (self.parent_path() / "../tools/qvripjob").string();
  std::string font, png;
  if (!LoadBenchInputs(self.parent_path().string(), &font, &png)) {
    std::fprintf(stderr, "bench_ripjob: needs DejaVu Sans and the built samples\n");
    return 1;
  }
  fs::path dir = fs::temp_directory_path() / ("bench_ripjob-" + std::to_string(getpid()));
  fs::create_directories(dir);
  std::string job20 = (dir / "job20.xps").string(), job200 = (dir / "job200.xps").string();
  if (!WriteJob(job20, 20, font, png) || !WriteJob(job200, 200, font, png)) return 1;

  double floorCpu = 1e300, roadCpu = 1e300, managedCpu = 0, cpu200 = 0;
  long peak20 = 0, peakManaged = 0, peak200 = 0;
  bool ok = true;
  for (int run = 0; ok && run < kBestOf; ++run) {
    double f = 0, r = 0;
    ok = RenderFloor(job20, &f) && RunChild({tool, job20, "-o", (dir / "out20.pwg").string()}, &r, &peak20);
    floorCpu = std::min(floorCpu, f);
    roadCpu = std::min(roadCpu, r);
  }
  ok = ok &&
       RunChild({tool, job20, "-o", (dir / "managed20.pwg").string(), "--form", "managed"}, &managedCpu,
                &peakManaged) &&
       RunChild({tool, job200, "-o", (dir / "out200.pwg").string()}, &cpu200, &peak200);
  if (!ok) {
    std::fprintf(stderr, "bench_ripjob: a run failed (%s)\n", tool.c_str());
    fs::remove_all(dir);
    return 1;
  }
  std::printf("render floor, 20 pages: %.2f s CPU (best of %d)\n", floorCpu, kBestOf);
  std::printf("print road, 20 pages: %.2f s CPU (best of %d), peak %ld KiB, %ju bytes of PWG\n", roadCpu, kBestOf, peak20,
              static_cast<uintmax_t>(fs::file_size(dir / "out20.pwg")));
  std::printf("managed road, 20 pages: %.2f s CPU, peak %ld KiB\n", managedCpu, peakManaged);
  std::printf("print road, 200 pages: %.2f s CPU, peak %ld KiB\n", cpu200, peak200);
  const double road = roadCpu / floorCpu, peak = static_cast<double>(peak200) / static_cast<double>(peak20);
  std::printf("ratio print-road/render-floor: %.2f\n", road);
  std::printf("ratio managed-road/render-floor: %.2f\n", managedCpu / floorCpu);
  std::printf("ratio peak 200/20 pages: %.2f\n", peak);
  std::printf("target print-road/render-floor at most 1.25: %s\n", road <= 1.25 ? "met" : "missed");
  std::printf("target peak 200/20 pages at most 1.10: %s\n", peak <= 1.10 ? "met" : "missed");
  fs::remove_all(dir);
  return 0;
}
