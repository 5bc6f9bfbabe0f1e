// Benchmark of the XPS print-filter pipeline: a generated job runs through
// one stage of the driver's pipeline configuration alone (found by its class
// id), or through all its stages but the RIP, and through a pipeline with no
// filter (the package read and written only). Each run is a process of its own that reports its time and its
// peak resident size.
//   mirror (the default): every page ticket asks for MirrorImageWidth, so
//     the mirror filter rewrites every page; targets: ratio at most 2, the
//     peak for 1000 pages within 10 % of the peak for 100 pages.
//   --scaling: every page ticket asks for CustomSquare 50; the scaling
//     filter rewrites every page and writes a ticket part for it; targets:
//     ratio at most 2.5, the peak within 10 %.
//   --order: the job ticket asks for Booklet with short-edge duplex (the
//     duplex unit installed); the order filter holds every page until the
//     end; targets: ratio at most 1.5, the peak growing by less than 6 KiB a
//     held page (a bench page's markup is about 6 KB).
//   --layout: the mirror job's pages and page tickets with a job ticket
//     asking for 4-up; the layout filter puts four pages on each sheet;
//   --watermark: the job ticket asks for an outline text watermark and a
//     footer with the date, the time and the user's name, which the
//     watermark filter puts on every page with their embedded font;
//     targets: ratio at most 3, the peak within 10 %.
//   --chain: the mirror job through every stage of the configuration that
//     takes and gives XPS parts (all but the RIP), in their order: each
//     stage reads every page's ticket, the mirror filter rewrites every
//     page; targets: ratio at most 3, the peak within 10 %.
// Each pipeline runs five times, in turn with the pass-through, and the best
// time counts. Prints
//   mirror, 1000 pages: <pages per second> pages/s (best of 5), peak <n> KiB
//   pass-through, 1000 pages: ...
//   mirror, 100 pages: ...
//   pass-through, 100 pages: ...
//   ratio mirror/pass-through: <n> (..., the lowest and highest ratio of runs in turn)
//   peak 1000/100 pages, mirror: <n>   (order: peak growth per held page, order: <n> KiB)
//   peak 1000/100 pages, pass-through: <n>
// and whether the targets hold. The printer is installed from the driver
// package into a system root of its own, removed at the end.
//
//   bench_pipeline [--scaling|--order|--layout|--watermark|--chain] [PAGES]   the
//                                   whole benchmark (PAGES default 1000)
//   bench_pipeline --only mirror|scaling|order|layout|watermark|chain|pass [PAGES]   one pipeline
//                                   alone (for profiling): its lines and its
//                                   peak figure
//   bench_pipeline --run KIND JOB.xps OUT.xps   one run (internal)
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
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

// The stages measured, with the class ids the configuration gives them.
struct Stage {
  const char* kind;
  CLSID clsid;
};
const Stage kStages[] = {
    {"mirror", QvGuid("{DA61BF4D-7C8F-4728-8A5C-33655CA73B7E}")},
    {"scaling", QvGuid("{05BDB8CF-17E3-47AA-B2FD-4C713CF3241A}")},
    {"order", QvGuid("{EFBFF42D-CDBB-4319-BFEA-ABA1FBB9117B}")},
    {"layout", QvGuid("{9E152C8F-AC7B-4FA9-9DE4-F8966470272A}")},
    {"watermark", QvGuid("{E2BC964F-1B11-49E7-B36A-7E6293E7CFB6}")},
};
// The chain: every stage that takes and gives parts.
const Stage kChain = {"chain", CLSID{}};
const Stage* FindStage(const std::string& kind) {
  for (const Stage& s : kStages)
    if (kind == s.kind) return &s;
  return kind == kChain.kind ? &kChain : nullptr;
}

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
XpsBuildPage BenchPage(size_t index, const std::string& pageFeatures) {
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
  page.ticket = XpsTicket(pageFeatures);
  return page;
}

const char kMirrorTicket[] =
    "<psf:Feature name=\"psk:PageMirrorImage\"><psf:Option name=\"psk:MirrorImageWidth\"/></psf:Feature>";
const char kScalingTicket[] =
    "<psf:Feature name=\"psk:PageScaling\"><psf:Option name=\"psk:CustomSquare\">"
    "<psf:ScoredProperty name=\"psk:Scale\"><psf:ParameterRef name=\"psk:PageScalingScale\"/></psf:ScoredProperty>"
    "</psf:Option></psf:Feature>"
    "<psf:ParameterInit name=\"psk:PageScalingScale\"><psf:Value xsi:type=\"xsd:integer\">50</psf:Value>"
    "</psf:ParameterInit>";
const char kBookletTicket[] =
    "<psf:Feature name=\"psk:JobBindAllDocuments\"><psf:Option name=\"psk:Booklet\"/></psf:Feature>"
    "<psf:Feature name=\"psk:JobDuplexAllDocumentsContiguously\"><psf:Option name=\"psk:TwoSidedShortEdge\"/>"
    "</psf:Feature>";
const char kFourUpTicket[] =
    "<psf:Feature name=\"psk:JobNUpAllDocumentsContiguously\"><psf:Option><psf:ScoredProperty "
    "name=\"psk:PagesPerSheet\"><psf:Value xsi:type=\"xsd:integer\">4</psf:Value></psf:ScoredProperty>"
    "</psf:Option><psf:Feature name=\"psk:PresentationDirection\"><psf:Option name=\"psk:RightBottom\"/>"
    "</psf:Feature><psf:Feature name=\"qnpsk:BorderLine\"><psf:Option name=\"qnpsk:None\"/></psf:Feature>"
    "</psf:Feature>";

// A footer at the bottom right: the date (Type1), the time (Type4) and the
// user's name, in 11-point Arial.
std::string FooterFeatures() {
  auto value = [](const char* type, const std::string& v) {
    return std::string("<psf:Value xsi:type=\"xsd:") + type + "\">" + v + "</psf:Value>";
  };
  auto option = [](const char* feature, const char* name) {
    return std::string("<psf:Feature name=\"qnpsk:") + feature + "\"><psf:Option name=\"qnpsk:" + name +
           "\"/></psf:Feature>";
  };
  auto format = [&](const char* feature, const char* type, const char* pattern, const char* fields) {
    return std::string("<psf:Feature name=\"qnpsk:") + feature + "\"><psf:Option name=\"qnpsk:" + type + "\">" +
           "<psf:ScoredProperty name=\"qnpsk:StringFormat\">" + value("string", pattern) + "</psf:ScoredProperty>" +
           "<psf:ScoredProperty name=\"qnpsk:DataFormat\">" + value("string", fields) + "</psf:ScoredProperty>" +
           "</psf:Option></psf:Feature>";
  };
  return "<psf:Feature name=\"qnpsk:PageHeaderFooter\"><psf:Option name=\"qnpsk:On\"/>" +
         format("DateFormat", "Type1", "%s,%ld %s %ld", "wdMy") + format("TimeFormat", "Type4", "%ld:%02ld %s", "Hma") +
         option("IDPrint", "UserName") + option("PositionX", "Right") + option("PositionY", "Bottom") +
         option("Background", "Transparent") + "</psf:Feature>" +
         "<psf:ParameterInit name=\"qnpsk:PageHeaderFooterFontSize\">" + value("integer", "11") +
         "</psf:ParameterInit><psf:Property name=\"qnpsk:PageHeaderFooterFontName\">" + value("string", "Arial") +
         "</psf:Property>";
}

// The job ticket of the watermark run: an outline text watermark and a
// footer with the date, the time and the user's name on every page, as the
// provider writes them.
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
                   value("SubData", "integer", "0") + value("CustomPrint", "string", "") + "</psf:Property>" +
                   FooterFeatures());
}

// The benchmark's job for a stage: its page tickets and job ticket.
XpsBuildJob BenchJob(const std::string& kind, size_t pages) {
  XpsBuildJob job;
  job.generatedPages = pages;
  // The watermark's pages have no tickets of their own: the job's asks for it.
  std::string features = kind == "scaling" ? kScalingTicket : kind == "watermark" ? "" : kMirrorTicket;
  job.generator = [features, kind](size_t index) {
    XpsBuildPage page = BenchPage(index, features);
    if (kind == "watermark") page.ticket.clear();
    return page;
  };
  if (kind == "order") job.jobTicket = XpsTicket(kBookletTicket);
  if (kind == "layout") job.jobTicket = XpsTicket(kFourUpTicket);
  if (kind == "watermark") job.jobTicket = WatermarkTicket();
  return job;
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
  if (const Stage* stage = FindStage(kind)) {
    std::vector<QvPipelineFilter> all;
    hr = QvFindPipelineConfig(printer, &config, &message);
    if (SUCCEEDED(hr)) hr = QvReadPipelineConfig(config.c_str(), &all, &message);
    const bool chain = stage == &kChain;
    for (const QvPipelineFilter& f : all)
      if (chain ? f.input == IID_IXpsDocumentProvider && f.output == IID_IXpsDocumentConsumer : f.clsid == stage->clsid)
        filters.push_back(f);
    if (SUCCEEDED(hr) && (chain ? filters.size() < 2 : filters.size() != 1)) {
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

// Runs of each pipeline and job size.
constexpr int kRuns = 5;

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
  std::string stage = "mirror";
  int only = -1;  // both pipelines, else the index of the one asked for
  int arg = 1;
  if (argc >= 3 && std::string(argv[1]) == "--only") {
    std::string kind = argv[2];
    only = kind == "pass" ? 1 : FindStage(kind) ? 0 : -2;
    if (only == 0) stage = kind;
    arg = 3;
  } else if (argc >= 2 && (std::string(argv[1]) == "--scaling" || std::string(argv[1]) == "--order" ||
                            std::string(argv[1]) == "--layout" || std::string(argv[1]) == "--watermark" ||
                            std::string(argv[1]) == "--chain")) {
    stage = argv[1] + 2;
    arg = 2;
  }
  const char* usage = "usage: bench_pipeline [--scaling|--order|--layout|--watermark|--chain] [PAGES (10 or more)]\n"
                      "       bench_pipeline --only mirror|scaling|order|layout|watermark|chain|pass [PAGES]\n";
  if (only == -2 || argc > arg + 1) {
    std::fprintf(stderr, "%s", usage);
    return 2;
  }
  if (argc == arg + 1) {
    auto r = std::from_chars(argv[arg], argv[arg] + std::char_traits<char>::length(argv[arg]), pages);
    if (r.ec != std::errc() || pages < 10) {
      std::fprintf(stderr, "%s", usage);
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
  std::string spool = Quote(QV_QVSPOOL_BIN);
  std::string install = spool + " add-printer --package " + Quote(QV_PACKAGE_DIR) + " >/dev/null && " + spool +
                        " set --name " + Quote(QvUtf16ToUtf8(kPrinter)) + " UnitDuplex dword 1 >/dev/null";
  // The language library's printer data, which the printer event will
  // write, for the watermark run's footer.
  for (const char* value : {"LangDLL sz qvuires.DLL", "DateTimeIDs sz 10310,10740,10317,10747,10749"})
    install += " && " + spool + " set --name " + Quote(QvUtf16ToUtf8(kPrinter)) + " " + value + " >/dev/null";
  if (std::system(install.c_str()) != 0) {
    std::fprintf(stderr, "bench_pipeline: cannot install the printer from %s\n", QV_PACKAGE_DIR);
    return 1;
  }
  for (size_t n : {pages, smallPages}) {
    std::string error;
    if (!WriteXpsPackage((dir / ("job" + std::to_string(n) + ".xps")).string(), BenchJob(stage, n), &error)) {
      std::fprintf(stderr, "bench_pipeline: %s\n", error.c_str());
      return 1;
    }
  }

  std::string self = fs::canonical("/proc/self/exe").string();
  // Each pipeline runs kRuns times, the stage's and the pass-through's runs
  // in turn so that both meet the same load; the best time of each counts,
  // with the largest peak.
  Figures figures[2][2];  // [stage, pass][pages, smallPages]
  double pairLow = 1e300, pairHigh = 0;  // the ratios of the runs made in turn, full size
  const char* kinds[] = {stage.c_str(), "pass"};
  const char* labels[] = {stage.c_str(), "pass-through"};
  size_t counts[] = {pages, smallPages};
  for (int size = 0; size < 2; ++size) {
    for (int run = 0; run < kRuns; ++run) {
      Figures pair[2];
      for (int kind = 0; kind < 2; ++kind) {
        if (only >= 0 && kind != only) continue;
        fs::path job = dir / ("job" + std::to_string(counts[size]) + ".xps");
        if (!RunChild(self, kinds[kind], job, dir / "out.xps", &pair[kind])) {
          std::fprintf(stderr, "bench_pipeline: the %s run of %zu pages failed\n", labels[kind], counts[size]);
          return 1;
        }
        Figures& best = figures[kind][size];
        best.seconds = run == 0 ? pair[kind].seconds : std::min(best.seconds, pair[kind].seconds);
        best.peakKiB = std::max(best.peakKiB, pair[kind].peakKiB);
      }
      if (only < 0 && size == 0) {
        pairLow = std::min(pairLow, pair[0].seconds / pair[1].seconds);
        pairHigh = std::max(pairHigh, pair[0].seconds / pair[1].seconds);
      }
    }
    for (int kind = 0; kind < 2; ++kind) {
      if (only >= 0 && kind != only) continue;
      std::printf("%s, %zu pages: %s pages/s (best of %d), peak %ld KiB\n", labels[kind], counts[size],
                  Decimal(static_cast<double>(counts[size]) / figures[kind][size].seconds, 1).c_str(), kRuns,
                  figures[kind][size].peakKiB);
    }
    std::fflush(stdout);
  }
  auto peakRatio = [&](int kind) {
    return static_cast<double>(figures[kind][0].peakKiB) / static_cast<double>(figures[kind][1].peakKiB);
  };
  if (only >= 0) {
    std::printf("peak %zu/%zu pages, %s: %s\n", pages, smallPages, labels[only], Decimal(peakRatio(only), 3).c_str());
    return 0;
  }
  double ratio = figures[0][0].seconds / figures[1][0].seconds;
  const double ratioTarget = stage == "mirror"                                             ? 2.0
                             : stage == "scaling"                                          ? 2.5
                             : stage == "layout" || stage == "watermark" || stage == "chain" ? 3.0
                                                                                           : 1.5;
  std::printf("ratio %s/pass-through: %s (of the best times; the %d runs in turn gave %s to %s)\n", labels[0],
              Decimal(ratio, 3).c_str(), kRuns, Decimal(pairLow, 3).c_str(), Decimal(pairHigh, 3).c_str());
  bool peakOk = peakRatio(1) <= 1.10;
  std::string peakTarget = "target peak within 10 %";
  if (stage == "order") {
    // The order filter holds every page of the job: its peak grows with
    // them, by the references it keeps, not by copies of the pages.
    double growth = static_cast<double>(figures[0][0].peakKiB - figures[0][1].peakKiB) /
                    static_cast<double>(pages - smallPages);
    std::printf("peak growth per held page, order: %s KiB\n", Decimal(growth, 3).c_str());
    peakOk = peakOk && growth < 6.0;
    peakTarget = "target growth under 6 KiB a held page (pass-through peak within 10 %)";
  } else {
    std::printf("peak %zu/%zu pages, %s: %s\n", pages, smallPages, labels[0], Decimal(peakRatio(0), 3).c_str());
    peakOk = peakOk && peakRatio(0) <= 1.10;
  }
  std::printf("peak %zu/%zu pages, pass-through: %s\n", pages, smallPages, Decimal(peakRatio(1), 3).c_str());
  std::printf("target ratio at most %s: %s\n", Decimal(ratioTarget, 1).c_str(), ratio <= ratioTarget ? "met" : "missed");
  std::printf("%s: %s\n", peakTarget.c_str(), peakOk ? "met" : "missed");
  return 0;
}
