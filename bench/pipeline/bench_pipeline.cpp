// Benchmark of the XPS print-filter pipeline: a generated job runs through
// one stage of the driver's pipeline (taken from its configuration by class
// id) and through a pipeline with no filter (the package read and written
// only). The mirror run's page tickets all ask for MirrorImageWidth, so the
// mirror filter rewrites every page; the watermark run's job ticket asks for
// an outline text watermark, which the watermark filter puts on every page.
// Each run is a process of its own that reports its time and its peak
// resident size. Prints
//   mirror, 1000 pages: <pages per second> pages/s, peak <n> KiB
//   pass-through, 1000 pages: ...
//   mirror, 100 pages: ...
//   pass-through, 100 pages: ...
//   ratio mirror/pass-through: <n>
//   peak 1000/100 pages, mirror: <n>
//   peak 1000/100 pages, pass-through: <n>
// and whether the targets hold (ratio at most 2 for the mirror, 3 for the
// watermark; the peak for 1000 pages within 10 % of the peak for 100
// pages). The printer is installed from the driver package into a system
// root of its own, removed at the end.
//
//   bench_pipeline [PAGES]          the mirror stage (PAGES default 1000)
//   bench_pipeline --watermark [PAGES]          the watermark stage
//   bench_pipeline --only mirror|watermark|pass [PAGES]   one pipeline alone
//                                   (for profiling): its lines and its peak figure
//   bench_pipeline --run mirror|watermark|pass JOB.xps OUT.xps   one run (internal)
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "com/com.h"
#include "spooler/winspool.h"
#include "win32/settings.h"
#include "win32/strings.h"
#include "xpspipeline/pipeline.h"
#include "xpspipeline/xpsbuilder.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr char16_t kPrinter[] = u"KR-7300ZE series";

std::string Decimal(double value, int digits) {
  char text[64];
  auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, digits);
  return std::string(text, result.ptr);
}

std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// A page of vector content: a frame, a grid of boxes and a line of text
// drawn as paths, about 6 KB of markup.
XpsBuildPage BenchPage(size_t index) {
  std::string body = "<Path Data=\"M 48,48 L 768,48 L 768,1008 L 48,1008 Z\" Stroke=\"#FF000000\"/>";
  for (int row = 0; row < 12; ++row)
    for (int column = 0; column < 6; ++column) {
      int x = 80 + column * 112, y = 96 + row * 72;
      body += "<Path Data=\"M " + std::to_string(x) + "," + std::to_string(y) + " L " + std::to_string(x + 96) + "," +
              std::to_string(y) + " L " + std::to_string(x + 96) + "," + std::to_string(y + 56) + " L " +
              std::to_string(x) + "," + std::to_string(y + 56) + " Z\" Fill=\"#FF" +
              (index % 2 ? "4472C4" : "ED7D31") + "\"/>";
    }
  XpsBuildPage page;
  page.markup = XpsPageMarkup(816, 1056, body);
  page.ticket = XpsTicket("<psf:Feature name=\"psk:PageMirrorImage\"><psf:Option name=\"psk:MirrorImageWidth\"/>"
                          "</psf:Feature>");
  return page;
}

// The job ticket of the watermark run: an outline text watermark on every
// page, as the provider writes it.
std::string WatermarkTicket() {
  auto value = [](const char* name, const char* type, const std::string& v) {
    return std::string("<psf:Property name=\"qnpsk:") + name + "\"><psf:Value xsi:type=\"xsd:" + type + "\">" + v +
           "</psf:Value></psf:Property>";
  };
  auto feature = [](const char* name, const char* option) {
    return std::string("<psf:Feature name=\"qnpsk:") + name + "\"><psf:Option name=\"qnpsk:" + option +
           "\"/></psf:Feature>";
  };
  return XpsTicket("<psf:Feature name=\"psk:PageWatermark\"><psf:Option name=\"qnpsk:On\"/>" +
                   feature("Transparent", "On") + feature("PrintWatermark", "AllPages") + feature("OutlineTxt", "On") +
                   "</psf:Feature><psf:Property name=\"qnpsk:PageWatermarkData\">" + value("Title", "string", "Bench") +
                   value("PostionX", "integer", "0") + value("PostionY", "integer", "0") +
                   value("FontColor", "integer", "12632256") + value("FontSize", "integer", "72") +
                   value("Text", "string", "CONFIDENTIAL") + value("Angle", "integer", "45") +
                   value("FontName", "string", "Arial") + value("FontItalicStyle", "integer", "0") +
                   value("FontBoldStyle", "integer", "0") + value("Filename", "string", "") +
                   value("FilenameBk", "string", "") + value("Scaling", "integer", "100") +
                   value("SubData", "integer", "0") + value("CustomPrint", "string", "") + "</psf:Property>");
}

// The class ids of the stages measured.
CLSID StageOf(const std::string& kind) {
  CLSID clsid{};
  CLSIDFromString(kind == "watermark" ? u"{E2BC964F-1B11-49E7-B36A-7E6293E7CFB6}"
                                      : u"{DA61BF4D-7C8F-4728-8A5C-33655CA73B7E}",
                  &clsid);
  return clsid;
}

// One run in this process: prints "<seconds> <peak KiB>".
int RunOnce(const std::string& kind, const std::string& input, const std::string& output) {
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  HANDLE printer = nullptr;
  if (!OpenPrinterW(const_cast<LPWSTR>(kPrinter), &printer, nullptr)) {
    std::fprintf(stderr, "bench_pipeline: the printer is not installed\n");
    return 1;
  }
  std::u16string config, message;
  std::vector<QvPipelineFilter> filters;
  HRESULT hr = S_OK;
  if (kind != "pass") {
    std::vector<QvPipelineFilter> all;
    hr = QvFindPipelineConfig(printer, &config, &message);
    if (SUCCEEDED(hr)) hr = QvReadPipelineConfig(config.c_str(), &all, &message);
    for (const QvPipelineFilter& f : all)
      if (f.clsid == StageOf(kind)) filters.push_back(f);
    if (SUCCEEDED(hr) && filters.empty()) {
      message = u"the configuration has no such stage";
      hr = E_FAIL;
    }
  }
  CComPtr<IPrintPipelinePropertyBag> bag;
  if (SUCCEEDED(hr)) hr = QvCreatePropertyBag(&bag);
  if (SUCCEEDED(hr)) hr = QvFillJobProperties(bag, kPrinter, 1, printer, XpsTicket(""), nullptr);
  CComPtr<IPrintWriteStream> out;
  if (SUCCEEDED(hr)) hr = QvCreateFileWriteStream(output, &out);
  double seconds = 0;
  if (SUCCEEDED(hr)) {
    QvPipelineJob job;
    job.input = input;
    job.output = out;
    job.bag = bag;
    job.filterFolder = config.substr(0, config.rfind(u'\\'));
    auto start = Clock::now();
    hr = QvRunPipeline(job, filters, &message);
    seconds = std::chrono::duration<double>(Clock::now() - start).count();
  }
  ClosePrinter(printer);
  if (FAILED(hr)) {
    std::fprintf(stderr, "bench_pipeline: %s (0x%08X)\n", QvUtf16ToUtf8(message).c_str(), static_cast<unsigned>(hr));
    return 1;
  }
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("%s %ld\n", Decimal(seconds, 6).c_str(), usage.ru_maxrss);
  return 0;
}

struct Figures {
  double seconds = 0;
  long peakKiB = 0;
};

bool RunChild(const std::string& self, const std::string& kind, const fs::path& job, const fs::path& out,
              Figures* figures) {
  std::string command = Quote(self) + " --run " + kind + " " + Quote(job.string()) + " " + Quote(out.string());
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return false;
  char line[256] = {};
  bool read = std::fgets(line, sizeof line, pipe) != nullptr;
  int status = pclose(pipe);
  if (!read || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return false;
  std::string text(line);
  size_t blank = text.find(' ');
  if (blank == std::string::npos) return false;
  auto a = std::from_chars(text.data(), text.data() + blank, figures->seconds);
  auto b = std::from_chars(text.data() + blank + 1, text.data() + text.size(), figures->peakKiB);
  return a.ec == std::errc() && b.ec == std::errc() && figures->seconds > 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::string(argv[1]) == "--run") return RunOnce(argv[2], argv[3], argv[4]);
  size_t pages = 1000;
  int only = -1;  // both pipelines, else the index of the one asked for
  int arg = 1;
  std::string stage = "mirror";
  if (argc >= 2 && std::string(argv[1]) == "--watermark") {
    stage = "watermark";
    arg = 2;
  } else if (argc >= 3 && std::string(argv[1]) == "--only") {
    std::string kind = argv[2];
    if (kind == "watermark") stage = kind;
    only = kind == "mirror" || kind == "watermark" ? 0 : kind == "pass" ? 1 : -2;
    arg = 3;
  }
  if (only == -2 || argc > arg + 1) {
    std::fprintf(stderr, "usage: bench_pipeline [--watermark | --only mirror|watermark|pass] [PAGES]\n");
    return 2;
  }
  if (argc == arg + 1) {
    auto r = std::from_chars(argv[arg], argv[arg] + std::char_traits<char>::length(argv[arg]), pages);
    if (r.ec != std::errc() || pages < 10) {
      std::fprintf(stderr, "usage: bench_pipeline [--watermark | --only mirror|watermark|pass] [PAGES (10 or more)]\n");
      return 2;
    }
  }
  const size_t smallPages = pages / 10;

  char tmpl[] = "/tmp/bench-pipeline-XXXXXX";
  if (!mkdtemp(tmpl)) {
    std::fprintf(stderr, "bench_pipeline: cannot make a work folder\n");
    return 1;
  }
  fs::path dir = tmpl;
  struct Cleanup {
    fs::path dir;
    ~Cleanup() {
      std::error_code ec;
      fs::remove_all(dir, ec);
    }
  } cleanup{dir};
  fs::create_directories(dir / "root");
  setenv("QV_ROOT", (dir / "root").c_str(), 1);
  setenv("QV_ADMIN", "1", 1);
  std::string install = Quote(QV_QVSPOOL_BIN) + " add-printer --package " + Quote(QV_PACKAGE_DIR) + " >/dev/null";
  if (std::system(install.c_str()) != 0) {
    std::fprintf(stderr, "bench_pipeline: cannot install the printer from %s\n", QV_PACKAGE_DIR);
    return 1;
  }
  const bool watermark = stage == "watermark";
  for (size_t n : {pages, smallPages}) {
    XpsBuildJob job;
    job.generatedPages = n;
    job.generator = BenchPage;
    if (watermark) {
      job.jobTicket = WatermarkTicket();
      job.generator = [](size_t index) {
        XpsBuildPage page = BenchPage(index);
        page.ticket.clear();  // the job's ticket asks for the watermark
        return page;
      };
    }
    std::string error;
    if (!WriteXpsPackage((dir / ("job" + std::to_string(n) + ".xps")).string(), job, &error)) {
      std::fprintf(stderr, "bench_pipeline: %s\n", error.c_str());
      return 1;
    }
  }

  std::string self = fs::canonical("/proc/self/exe").string();
  Figures figures[2][2];  // [mirror, pass][pages, smallPages]
  const char* kinds[] = {stage.c_str(), "pass"};
  const char* labels[] = {stage.c_str(), "pass-through"};
  size_t counts[] = {pages, smallPages};
  for (int size = 0; size < 2; ++size)
    for (int kind = 0; kind < 2; ++kind) {
      if (only >= 0 && kind != only) continue;
      fs::path job = dir / ("job" + std::to_string(counts[size]) + ".xps");
      if (!RunChild(self, kinds[kind], job, dir / "out.xps", &figures[kind][size])) {
        std::fprintf(stderr, "bench_pipeline: the %s run of %zu pages failed\n", labels[kind], counts[size]);
        return 1;
      }
      std::printf("%s, %zu pages: %s pages/s, peak %ld KiB\n", labels[kind], counts[size],
                  Decimal(static_cast<double>(counts[size]) / figures[kind][size].seconds, 1).c_str(),
                  figures[kind][size].peakKiB);
      std::fflush(stdout);
    }
  if (only >= 0) {
    double peak = static_cast<double>(figures[only][0].peakKiB) / static_cast<double>(figures[only][1].peakKiB);
    std::printf("peak %zu/%zu pages, %s: %s\n", pages, smallPages, labels[only], Decimal(peak, 3).c_str());
    return 0;
  }
  double ratio = figures[0][0].seconds / figures[1][0].seconds;
  double peakMirror = static_cast<double>(figures[0][0].peakKiB) / static_cast<double>(figures[0][1].peakKiB);
  double peakPass = static_cast<double>(figures[1][0].peakKiB) / static_cast<double>(figures[1][1].peakKiB);
  const double ratioTarget = watermark ? 3.0 : 2.0;
  std::printf("ratio %s/pass-through: %s\n", labels[0], Decimal(ratio, 3).c_str());
  std::printf("peak %zu/%zu pages, %s: %s\n", pages, smallPages, labels[0], Decimal(peakMirror, 3).c_str());
  std::printf("peak %zu/%zu pages, pass-through: %s\n", pages, smallPages, Decimal(peakPass, 3).c_str());
  bool ratioOk = ratio <= ratioTarget, peakOk = peakMirror <= 1.10 && peakPass <= 1.10;
  std::printf("target ratio at most %d: %s\n", static_cast<int>(ratioTarget), ratioOk ? "met" : "missed");
  std::printf("target peak within 10 %%: %s\n", peakOk ? "met" : "missed");
  return 0;
}
