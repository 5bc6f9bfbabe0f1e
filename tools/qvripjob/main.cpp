// qvripjob IN.xps -o OUT.pwg [--resolution DPI] [--cmyk]
//          [--form seekable|forward|stream|path|unpacked|managed]
//          [--method tiff|xps|xpspipe|raw] [--png DIR]
//
// Prints an XPS file through the RIP front end (raw output, RGB unless
// --cmyk, 300 dpi unless --resolution) into a PWG Raster file; the tiff
// method writes a TIFF file per page instead, under the page's raster file
// name: the job's name with "-<page>.raw" (beside IN with the path form, else
// in the current folder, C:\ of the system root). The xps method writes the
// job as one XPS package of TIFF pages under the first page's raster file
// name; xpspipe writes that package into OUT. The forms:
// seekable (a stream that seeks), forward (read forward only: stream flags
// bit 0), stream (a stream that cannot seek), path (IN, which must lie under
// the system root, by its Windows path), unpacked (IN unzipped into a folder
// under the system root), managed (the package handed over part by part
// through a part provider over the pipeline's package reader). The core's
// monitor text goes to standard error.
// OUT, and the previews of --png, are written only for a job that printed.
#include <cstdio>
#include <string>

#include "ripjob.h"
#include "tool.h"

namespace {

constexpr const char* kUsageLine =
    "usage: qvripjob IN.xps -o OUT.pwg [--resolution DPI] [--cmyk] "
    "[--form seekable|forward|stream|path|unpacked|managed] [--method tiff|xps|xpspipe|raw] [--png DIR]";
constexpr const char* kHelp =
    "usage: qvripjob IN.xps -o OUT.pwg [--resolution DPI] [--cmyk] [--form FORM] [--method METHOD] [--png DIR]\n"
    "Renders an XPS job through the RIP front end into a PWG Raster file (raw output,\n"
    "without the driver's filter pipeline), with PNG previews of its pages on request.\n"
    "\n"
    "  -o OUT.pwg        the PWG Raster file, written only for a job that printed\n"
    "  --resolution DPI  the resolution (300 when none is given)\n"
    "  --cmyk            CMYK pages (RGB when not given)\n"
    "  --form FORM       how the job reaches the RIP: seekable (the default), forward, stream,\n"
    "                    path (IN by its Windows path under the system root), unpacked (IN\n"
    "                    unzipped under the system root) or managed (part by part)\n"
    "  --method METHOD   raw (the default: printer data into OUT), tiff (a TIFF file per page\n"
    "                    under its raster file name, the job's name followed by \"-<page>.raw\":\n"
    "                    beside IN with the path form, else in C:\\ of the system root; OUT stays\n"
    "                    empty), xps (the job as one XPS package of TIFF pages under the first\n"
    "                    page's raster file name; OUT stays empty) or xpspipe (that package in OUT)\n"
    "  --png DIR         a PNG preview of each page in DIR (raw method only)\n"
    "  --help            prints this text\n"
    "  --version         prints the version\n"
    "\n"
    "QV_ROOT             the system root; a temporary one when it is not set\n"
    "exit codes          0 printed, 1 failed (an input that cannot be read or an output that\n"
    "                    cannot be written too), 2 bad arguments\n";

// The core knows the job's input only as the file the front end binds it
// to; its messages name the input file instead.
std::string g_input;
void monitor(int32_t length, const char* text) {
  static const std::string kBound = "%pipeline%/input";
  std::string line(text, static_cast<size_t>(length));
  for (size_t at = line.find(kBound); at != std::string::npos; at = line.find(kBound, at + g_input.size()))
    line.replace(at, kBound.size(), g_input);
  std::fwrite(line.data(), 1, line.size(), stderr);
}
}  // namespace

int main(int argc, char** argv) {
  if (int code; qvtool::HelpOrVersion("qvripjob", kHelp, argc, argv, &code)) return code;
  std::vector<std::string> args(argv + 1, argv + argc);
  RipJobOptions options;
  std::string message;
  if (!ParseRipJobOptions(args, &options, &message)) {
    return qvtool::UsageError("qvripjob", message, kUsageLine);
  }
  g_input = options.input;
  int code = RunRipJob(options, monitor, &message);
  if (!message.empty()) std::fprintf(stderr, "qvripjob: %s\n", message.c_str());
  return code;
}
