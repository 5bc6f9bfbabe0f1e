// bench_ripjob: a generated job of Letter pages (text in an embedded font,
// gradients, an image, strokes) printed by qvripjob from XPS file to PWG
// file at 300 dpi, against libgxps and cairo rendering the same pages into
// memory surfaces; and the peak resident size of a 200-page against a
// 20-page job, each in its own process.
//
//   bench_ripjob [QVRIPJOB]
#include <cairo.h>
#include <libgxps/gxps.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "xpspipeline/xpsbuilder.h"

namespace fs = std::filesystem;

namespace {

constexpr char kFont[] = "/Resources/3C9A1E77-5B2D-4F08-A6E4-91D0C3B57F12.odttf";
constexpr char kImage[] = "/Resources/tile.png";

std::string Line(double y, int i) {
  char s[400];
  std::snprintf(s, sizeof s,
                "<Glyphs Fill=\"#FF202020\" FontUri=\"%s\" FontRenderingEmSize=\"14\" OriginX=\"96\" OriginY=\"%g\" "
                "UnicodeString=\"Line %d of a page of the benchmark: text, gradients and an image.\"/>",
                kFont, y, i);
  return s;
}

XpsBuildPage BenchPage(size_t index) {
  std::string body =
      "<Path Data=\"M 96,96 L 720,96 L 720,300 L 96,300 Z\"><Path.Fill><LinearGradientBrush MappingMode=\"Absolute\" "
      "StartPoint=\"96,96\" EndPoint=\"720,300\"><LinearGradientBrush.GradientStops>"
      "<GradientStop Color=\"#FFDEEBF7\" Offset=\"0\"/><GradientStop Color=\"#FF2E75B6\" Offset=\"1\"/>"
      "</LinearGradientBrush.GradientStops></LinearGradientBrush></Path.Fill></Path>"
      "<Path Data=\"M 96,330 L 400,330 L 400,530 L 96,530 Z\"><Path.Fill><ImageBrush ImageSource=\"" +
      std::string(kImage) +
      "\" Viewbox=\"0,0,96,64\" ViewboxUnits=\"Absolute\" Viewport=\"96,330,304,200\" ViewportUnits=\"Absolute\"/>"
      "</Path.Fill></Path>"
      "<Path Data=\"M 430,330 L 720,530 M 430,530 L 720,330\" Stroke=\"#FFC00000\" StrokeThickness=\"3\"/>";
  for (int i = 0; i < 24; ++i) body += Line(580 + 18.0 * i, i + 1 + static_cast<int>(index));
  XpsBuildPage p;
  p.markup = XpsPageMarkup(816, 1056, body);
  p.resources = {kFont, kImage};
  return p;
}

bool WriteJob(const std::string& path, size_t pages, const std::string& font, const std::string& image) {
  XpsBuildJob job;
  job.resources = {{kFont, "application/vnd.ms-package.obfuscated-opentype", font, true, ""},
                   {kImage, "image/png", image, false, ""}};
  job.generatedPages = pages;
  job.generator = [](size_t i) { return BenchPage(i); };
  std::string error;
  if (!WriteXpsPackage(path, job, &error)) {
    std::fprintf(stderr, "bench_ripjob: %s\n", error.c_str());
    return false;
  }
  return true;
}

double Seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; }

// Runs a program; its CPU seconds and peak resident size in KiB.
bool RunChild(const std::vector<std::string>& argv, double* cpu, long* peakKb) {
  pid_t pid = fork();
  if (pid == 0) {
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    int devnull = open("/dev/null", O_WRONLY);
    if (devnull >= 0) dup2(devnull, 2);
    execv(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  if (pid < 0 || wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return false;
  *cpu = Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
  *peakKb = usage.ru_maxrss;
  return true;
}

// libgxps and cairo alone: every page into a white RGB24 surface at 300 dpi,
// in a child process so that its figures stand apart.
bool RenderFloor(const std::string& path, double* cpu) {
  pid_t pid = fork();
  if (pid == 0) {
    GFile* file = g_file_new_for_path(path.c_str());
    GError* error = nullptr;
    GXPSFile* xps = gxps_file_new(file, &error);
    if (!xps) _exit(1);
    for (guint d = 0; d < gxps_file_get_n_documents(xps); ++d) {
      GXPSDocument* doc = gxps_file_get_document(xps, d, &error);
      if (!doc) _exit(1);
      for (guint p = 0; p < gxps_document_get_n_pages(doc); ++p) {
        GXPSPage* page = gxps_document_get_page(doc, p, &error);
        if (!page) _exit(1);
        double w = 0, h = 0;
        gxps_page_get_size(page, &w, &h);
        cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, static_cast<int>(w * 300 / 96 + 0.5),
                                                        static_cast<int>(h * 300 / 96 + 0.5));
        cairo_t* cr = cairo_create(s);
        cairo_set_source_rgb(cr, 1, 1, 1);
        cairo_paint(cr);
        cairo_scale(cr, 300.0 / 96, 300.0 / 96);
        if (!gxps_page_render(page, cr, &error)) _exit(1);
        cairo_destroy(cr);
        cairo_surface_destroy(s);
        g_object_unref(page);
      }
      g_object_unref(doc);
    }
    g_object_unref(xps);
    g_object_unref(file);
    _exit(0);
  }
  int status = 0;
  rusage usage{};
  if (pid < 0 || wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return false;
  *cpu = Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
  return true;
}

std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

}  // namespace

int main(int argc, char** argv) {
  fs::path self = fs::read_symlink("/proc/self/exe");
  std::string tool = argc > 1 ? argv[1] : (self.parent_path() / "../tools/qvripjob").string();
  std::string font = ReadFile("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
  // The image: a PNG out of the samples' image job, else none.
  std::vector<std::pair<std::string, std::string>> entries;
  std::string error, png;
  if (ReadZipEntries((self.parent_path() / "../samples/jobs/image.xps").string(), &entries, &error))
    for (auto& [name, bytes] : entries)
      if (name == "Resources/gradient.png") png = bytes;
  if (font.size() < 32 || png.empty()) {
    std::fprintf(stderr, "bench_ripjob: needs DejaVu Sans and the built samples\n");
    return 1;
  }
  fs::path dir = fs::temp_directory_path() / ("bench_ripjob-" + std::to_string(getpid()));
  fs::create_directories(dir);
  std::string job20 = (dir / "job20.xps").string(), job200 = (dir / "job200.xps").string();
  if (!WriteJob(job20, 20, font, png) || !WriteJob(job200, 200, font, png)) return 1;

  double floorCpu = 0, roadCpu = 0, cpu200 = 0;
  long peak20 = 0, peak200 = 0;
  bool ok = RenderFloor(job20, &floorCpu) &&
            RunChild({tool, job20, "-o", (dir / "out20.pwg").string()}, &roadCpu, &peak20) &&
            RunChild({tool, job200, "-o", (dir / "out200.pwg").string()}, &cpu200, &peak200);
  if (!ok) {
    std::fprintf(stderr, "bench_ripjob: a run failed (%s)\n", tool.c_str());
    fs::remove_all(dir);
    return 1;
  }
  std::printf("render floor, 20 pages: %.2f s CPU\n", floorCpu);
  std::printf("print road, 20 pages: %.2f s CPU, peak %ld KiB, %ju bytes of PWG\n", roadCpu, peak20,
              static_cast<uintmax_t>(fs::file_size(dir / "out20.pwg")));
  std::printf("print road, 200 pages: %.2f s CPU, peak %ld KiB\n", cpu200, peak200);
  std::printf("ratio print-road/render-floor: %.2f\n", roadCpu / floorCpu);
  std::printf("ratio peak 200/20 pages: %.2f\n", static_cast<double>(peak200) / static_cast<double>(peak20));
  fs::remove_all(dir);
  return 0;
}
