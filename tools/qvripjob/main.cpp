// qvripjob IN.xps -o OUT.pwg [--resolution DPI] [--cmyk]
//          [--form seekable|forward|stream|path|unpacked] [--png DIR]
//
// Prints an XPS file through the RIP front end (raw output, RGB unless
// --cmyk, 300 dpi unless --resolution) into a PWG Raster file. The forms:
// seekable (a stream that seeks), forward (read forward only: stream flags
// bit 0), stream (a stream that cannot seek), path (IN, which must lie under
// the system root, by its Windows path), unpacked (IN unzipped into a folder
// under the system root). The core's monitor text goes to standard error.
// OUT, and the previews of --png, are written only for a job that printed.
#include <cstdio>

#include "ripjob.h"

namespace {
void monitor(int32_t length, const char* text) { std::fwrite(text, 1, static_cast<size_t>(length), stderr); }
}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  RipJobOptions options;
  std::string message;
  if (!ParseRipJobOptions(args, &options, &message)) {
    std::fprintf(stderr, "qvripjob: %s\nusage: qvripjob IN.xps -o OUT.pwg [--resolution DPI] [--cmyk] "
                         "[--form seekable|forward|stream|path|unpacked] [--png DIR]\n",
                 message.c_str());
    return 2;
  }
  int code = RunRipJob(options, monitor, &message);
  if (!message.empty()) std::fprintf(stderr, "qvripjob: %s\n", message.c_str());
  return code;
}
