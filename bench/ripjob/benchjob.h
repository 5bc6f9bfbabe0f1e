// The benchmarks' generated job of Letter pages (text in an embedded font,
// gradients, an image, strokes), a child process's CPU time and peak size,
// and the floor: MuPDF drawing a package's pages into memory at 300 dpi in a
// child process.
#pragma once

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "xpspipeline/xpsbuilder.h"
#include "xpsrender.h"

namespace qvbench {

inline constexpr char kFont[] = "/Resources/3C9A1E77-5B2D-4F08-A6E4-91D0C3B57F12.odttf";
inline constexpr char kImage[] = "/Resources/tile.png";

inline std::string Line(double y, int i) {
  char s[400];
  std::snprintf(s, sizeof s,
                "<Glyphs Fill=\"#FF202020\" FontUri=\"%s\" FontRenderingEmSize=\"14\" OriginX=\"96\" OriginY=\"%g\" "
                "UnicodeString=\"Line %d of a page of the benchmark: text, gradients and an image.\"/>",
                kFont, y, i);
  return s;
}

inline XpsBuildPage BenchPage(size_t index) {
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

inline bool WriteJob(const std::string& path, size_t pages, const std::string& font, const std::string& image) {
  XpsBuildJob job;
  job.resources = {{kFont, "application/vnd.ms-package.obfuscated-opentype", font, true, ""},
                   {kImage, "image/png", image, false, ""}};
  job.generatedPages = pages;
  job.generator = [](size_t i) { return BenchPage(i); };
  std::string error;
  if (!WriteXpsPackage(path, job, &error)) {
    std::fprintf(stderr, "bench: %s\n", error.c_str());
    return false;
  }
  return true;
}

inline double Seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; }

// Runs a program; its CPU seconds and peak resident size in KiB.
inline bool RunChild(const std::vector<std::string>& argv, double* cpu, long* peakKb) {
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

// MuPDF alone: every page drawn onto white RGB at 300 dpi, in a child
// process so that its figures stand apart.
// Runs of the road and of its floor, one after the other, whose best CPU
// times are compared: a shared machine slows single runs by a third and
// more, and five pairs find a quiet moment for both more often than three.
constexpr int kBestOf = 5;

inline bool RenderFloor(const std::string& path, double* cpu) {
  pid_t pid = fork();
  if (pid == 0) {
    std::vector<RenderedPage> pages;
    std::string error;
    XpsRenderOptions options;
    options.dpi = 300;
    options.keepPixels = false;
    _exit(RenderXpsPages(path, &pages, &error, options) && !pages.empty() ? 0 : 1);
  }
  int status = 0;
  rusage usage{};
  if (pid < 0 || wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return false;
  *cpu = Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
  return true;
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

// The font (DejaVu Sans) and the image (a PNG of the built samples' image
// job, beside the program's folder); false when either is missing.
inline bool LoadBenchInputs(const std::string& binFolder, std::string* font, std::string* png) {
  *font = ReadFile("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
  std::vector<std::pair<std::string, std::string>> entries;
  std::string error;
  png->clear();
  if (ReadZipEntries(binFolder + "/../samples/jobs/image.xps", &entries, &error))
    for (auto& [name, bytes] : entries)
      if (name == "Resources/gradient.png") *png = bytes;
  return font->size() >= 32 && !png->empty();
}

// A benchmark's system: qvprint (the first argument, else the build's),
// qvspool beside it, the generated job's font and image, and a fresh system
// root in a temporary folder named after the benchmark, set as QV_ROOT with
// QV_ADMIN. The folder goes with the object.
class BenchSystem {
 public:
  BenchSystem(const char* name, int argc, char** argv) {
    const std::filesystem::path bin = std::filesystem::read_symlink("/proc/self/exe").parent_path();
    qvprint = argc > 1 ? argv[1] : (bin / "../tools/qvprint").string();
    qvspool = (std::filesystem::path(qvprint).parent_path() / "qvspool").string();
    package_ = (bin / "../package").string();
    if (!LoadBenchInputs(bin.string(), &font, &png)) {
      std::fprintf(stderr, "%s: needs DejaVu Sans and the built samples\n", name);
      return;
    }
    dir = std::filesystem::temp_directory_path() / (std::string(name) + "-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir / "root" / "c");
    setenv("QV_ROOT", (dir / "root").c_str(), 1);
    setenv("QV_ADMIN", "1", 1);
  }
  ~BenchSystem() {
    if (!dir.empty()) std::filesystem::remove_all(dir);
  }
  BenchSystem(const BenchSystem&) = delete;
  BenchSystem& operator=(const BenchSystem&) = delete;

  // Whether the inputs were found and the root made.
  bool ready() const { return !dir.empty(); }
  // Installs a printer of the built package (an empty name: the driver's).
  bool AddPrinter(const std::string& printer = "") const {
    std::vector<std::string> argv = {qvspool, "add-printer"};
    if (!printer.empty()) argv.insert(argv.end(), {"--name", printer});
    argv.insert(argv.end(), {"--package", package_});
    double cpu = 0;
    long peak = 0;
    return RunChild(argv, &cpu, &peak);
  }
  std::string Path(const std::string& name) const { return (dir / name).string(); }

  std::string qvprint, qvspool, font, png;
  std::filesystem::path dir;

 private:
  std::string package_;
};

}  // namespace qvbench
