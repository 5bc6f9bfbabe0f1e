// The raster callback, raster file names and the bridge to the printer back
// end, whose four entry points are resolved by ordinal from the table
// QvOrdinals of the back end linked into the process.
#include "rasterout.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "mem.h"
#include "pipeline.h"
#include "settings.h"
#include "skindevs.h"
#include "skinkit.h"
#include "win32/modules.h"

// The linked back end's ordinal table; absent when no back end is linked.
extern "C" __attribute__((weak)) const QvOrdinalEntry QvOrdinals[];

uint8_t devmode_buffer[kDevmodeBufferSize];
int32_t devmodeLength = 0;

namespace {

const char kDefaultFormat[] = "%f-%p%?-N%?-S.raw";
constexpr size_t kNameSize = 256;

// ---- The back end's entry points -----------------------------------------------

struct Backend {
  BackendOpenJobFn openJob = nullptr;
  BackendNewPageFn newPage = nullptr;
  BackendWriteBandFn writeBand = nullptr;
  BackendCloseJobFn closeJob = nullptr;
};

Backend resolveBackend() {
  Backend b;
  HMODULE module = nullptr;
  if (!QvOrdinals ||
      !GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          reinterpret_cast<LPCWSTR>(QvOrdinals), &module))
    return b;
  b.openJob = reinterpret_cast<BackendOpenJobFn>(GetProcAddress(module, MAKEINTRESOURCEA(BACKEND_ORDINAL_OPEN_JOB)));
  b.newPage = reinterpret_cast<BackendNewPageFn>(GetProcAddress(module, MAKEINTRESOURCEA(BACKEND_ORDINAL_NEW_PAGE)));
  b.writeBand =
      reinterpret_cast<BackendWriteBandFn>(GetProcAddress(module, MAKEINTRESOURCEA(BACKEND_ORDINAL_WRITE_BAND)));
  b.closeJob = reinterpret_cast<BackendCloseJobFn>(GetProcAddress(module, MAKEINTRESOURCEA(BACKEND_ORDINAL_CLOSE_JOB)));
  return b;
}

const Backend& backend() {
  static const Backend b = resolveBackend();
  return b;
}

// ---- Bridge state ------------------------------------------------------------------

// One per open back-end job, in the pool.
struct OutputContext {
  int32_t descriptor;  // "/output" on the pipeline device, -1 until opened
  int32_t jobOpened;   // BackendOpenJob succeeded
};

OutputContext* currentOutput = nullptr;
bool reopenOutput = true;

// ---- Output hooks --------------------------------------------------------------------

int32_t noOpenPage(RasterDesc*, const char*, void**) { return 0; }
int32_t noWriteBand(void*, uint8_t*, int32_t, int32_t, int32_t, int32_t) { return 0; }
int32_t noClosePage(void**, int32_t) { return 0; }
int32_t noEndJob(void**) { return 0; }
const RasterOutputHooks kNoHooks = {noOpenPage, noWriteBand, noClosePage, noEndJob};
RasterOutputHooks hooks = kNoHooks;
void* hookOutput = nullptr;
// The alternative output that this job's pages went to, and whether the
// current page is open there.
bool outputInUse = false;
RasterOutputHooks jobOutput = kNoHooks;
bool outputPageOpen = false;

bool sameHooks(const RasterOutputHooks& a, const RasterOutputHooks& b) {
  return a.open_page == b.open_page && a.write_band == b.write_band && a.close_page == b.close_page &&
         a.end_job == b.end_job;
}

// Ends the job at the alternative output its pages went to; true unless that failed.
bool endOutputJob() {
  if (!outputInUse) return true;
  outputInUse = false;
  bool ended = jobOutput.end_job(&hookOutput) == 0;
  hookOutput = nullptr;
  jobOutput = kNoHooks;
  return ended;
}

// ---- Page progress -------------------------------------------------------------------

bool startOfPage = true;
bool pageBegan = false;  // the page's name was built and its output began it
int32_t linesLeft = 0;
int32_t linesPerPlane = 0;
int32_t planesLeft = 1;
int32_t multiplier = 1;
char fileName[kNameSize] = "";
bool warnedLE = false, warnedRLE = false, warnedOverride = false;

// ---- Raster file names -------------------------------------------------------------

void appendNumber(std::string& out, int32_t value) {
  char text[16];
  int32_t n = kxncopyf(text, sizeof text, "%d", value);
  if (n > 0) out.append(text, static_cast<size_t>(n));
}

void appendColorant(std::string& out, const RasterDesc* d, bool skipGeneric) {
  if (d->numChannels != 1) return;
  const RasterColorant* c = RasterDescColorants(d);
  if (!c) return;
  if (skipGeneric && (std::strcmp(c->name, "Gray") == 0 || std::strcmp(c->name, "Composite") == 0)) return;
  out.append(c->name, strnlen(c->name, sizeof c->name));
}

// Expands the directive at `f` (after its "%") and moves past it.
bool directive(const char*& f, const RasterDesc* d, std::string& out) {
  char c = *f;
  if (!c) return false;
  ++f;
  switch (c) {
    case '%': out += '%'; return true;
    case 'p': appendNumber(out, d->pageNumber); return true;
    case 'd': appendNumber(out, d->documentNumber); return true;
    case 'n': appendNumber(out, d->separation); return true;
    case 'N':
      if (d->numSeparations != 1) appendNumber(out, d->separation);
      return true;
    case 's': appendColorant(out, d, false); return true;
    case 'S': appendColorant(out, d, true); return true;
    case 'J': out += d->jobName[0] ? d->jobName : jobFileName; return true;
    case 'j': out += d->jobName; return true;
    case 'f': out += jobFileName; return true;
    case '?': {
      char x = *f;
      if (!x) return false;
      ++f;
      std::string sub;
      if (!directive(f, d, sub)) return false;
      if (!sub.empty()) {
        out += x;
        out += sub;
      }
      return true;
    }
    case '<':
    case '>': {
      bool last = *f == c;
      if (last) ++f;
      char x = *f;
      if (!x) return false;
      ++f;
      std::string sub;
      if (!directive(f, d, sub)) return false;
      size_t at = last ? sub.rfind(x) : sub.find(x);
      if (c == '<') {
        if (at != std::string::npos) out += sub.substr(0, at);
      } else {
        out += at == std::string::npos ? sub : sub.substr(at + 1);
      }
      return true;
    }
    default: return false;
  }
}

// ---- Band preparation -----------------------------------------------------------------

void prepareBand(uint8_t* band, const RasterDesc* d, int32_t lines) {
  int64_t words = static_cast<int64_t>(d->bandWidth / 32) * multiplier * lines;
  bool invert = d->negativePrint != 0, reverse = d->rasterDepth == 1;
  if (!invert && !reverse) return;
  for (int64_t i = 0; i < words; ++i) {
    uint32_t w;
    std::memcpy(&w, band + i * 4, 4);
    if (invert) w = ~w;
    if (reverse) w = __builtin_bswap32(w);
    std::memcpy(band + i * 4, &w, 4);
  }
}

KxDevice* pipelineDevice() { return KxFindDevice("pipeline"); }

// The page's accounting after a band of `lines` lines; true when it was the
// page's last band.
bool countLines(int32_t lines) {
  linesLeft -= lines;
  if (linesLeft > 0) return false;
  if (planesLeft > 1) {
    planesLeft--;
    linesLeft = linesPerPlane;
    return false;
  }
  return true;
}

// Ends the page; at its alternative output, where it is open there (false
// when that close failed).
bool endPage() {
  startOfPage = true;
  if (!outputPageOpen) return true;
  outputPageOpen = false;
  if (hooks.close_page(&hookOutput, 0) == 0) return true;
  std::fprintf(stderr, "Failed to close raster file: %s\n", fileName);
  return false;
}

// A band the alternative output refused: the page is closed there with the error.
void failOutputPage(int32_t error) {
  if (outputPageOpen) hooks.close_page(&hookOutput, error);
  outputPageOpen = false;
  pageBegan = false;
  std::fprintf(stderr, "Failed to write data for raster file: %s\n", fileName);
}

}  // namespace

// ---- Raster file names -------------------------------------------------------------------

bool rasterFileNameFrom(const char* format, const RasterDesc* desc, char* out) {
  if (!format || !desc || !out) return false;
  std::string name;
  for (const char* f = format; *f;) {
    if (*f != '%') {
      name += *f++;
    } else {
      ++f;
      if (!directive(f, desc, name)) return false;
    }
    if (name.size() >= kNameSize) return false;
  }
  std::memcpy(out, name.c_str(), name.size() + 1);
  return true;
}

bool rasterFileName(const RasterDesc* desc) {
  return rasterFileNameFrom(rasterFileNameFormat ? rasterFileNameFormat : kDefaultFormat, desc, fileName);
}

const char* rasterFileNameText() { return fileName; }

// ---- The bridge ---------------------------------------------------------------------------

int32_t backendBeginPage(int32_t* handle, const BackendJobSettings* settings) {
  OutputContext* fresh = nullptr;
  if (!currentOutput) {
    fresh = static_cast<OutputContext*>(memAlloc(sizeof(OutputContext), 1, 0));
    if (!fresh) return -2;
    fresh->descriptor = -1;
  }
  OutputContext* context = fresh ? fresh : currentOutput;
  if (reopenOutput) {
    KxDevice* pipe = pipelineDevice();
    int32_t d = pipe ? pipe->type->dev_open(pipe, "/output", DEV_OPEN_WRITE | DEV_OPEN_CREATE) : -1;
    if (d < 0) {
      memFree(fresh);
      return -2;
    }
    context->descriptor = d;
    reopenOutput = false;
  }
  currentOutput = context;
  const Backend& b = backend();
  if (!context->jobOpened) {
    if (!b.openJob || b.openJob(handle, settings, backendWrite, context) < 0) return -2;
    context->jobOpened = 1;
    return 0;
  }
  if (!b.newPage || b.newPage(*handle, 0, 0, context) < 0) return -2;
  return 0;
}

int32_t backendSendBand(uint8_t* band, int32_t handle, RasterDesc* desc) {
  if (!pipelineDevice()) return -1;
  const Backend& b = backend();
  int32_t length = devmodeLength < 0 ? 0 : devmodeLength > kDevmodeBufferSize ? kDevmodeBufferSize : devmodeLength;
  if (!b.writeBand || b.writeBand(handle, devmode_buffer, length, desc, band) < 0) return -1;
  return 0;
}

int32_t backendEndJob(int32_t handle) {
  OutputContext* context = currentOutput;
  int32_t result = 0;
  if (context && context->jobOpened) {
    const Backend& b = backend();
    if (!b.closeJob || b.closeJob(handle) < 0) result = -2;
  }
  if (context && context->descriptor >= 0) {
    KxDevice* pipe = pipelineDevice();
    if (!pipe || pipe->type->dev_close(pipe, context->descriptor) < 0) result = -2;
  }
  reopenOutput = true;
  memFree(context);
  currentOutput = nullptr;
  return result;
}

int32_t backendWrite(const void* data, int32_t length, void* context) {
  if (length <= 0) return 0;
  auto* output = static_cast<OutputContext*>(context);
  KxDevice* pipe = pipelineDevice();
  if (!output || output->descriptor < 0 || !pipe || !data) return -1;
  const auto* bytes = static_cast<const uint8_t*>(data);
  while (length > 0) {
    int32_t n = pipe->type->dev_write(pipe, output->descriptor, bytes, length);
    if (n <= 0) return -1;
    if (n > length) n = length;
    bytes += n;
    length -= n;
  }
  return 0;
}

bool backendJobOpen() { return currentOutput != nullptr; }

// ---- The raster callback --------------------------------------------------------------------

// The page's own type, or the command-line harness's override; the first
// page whose own type the override replaces says so.
const char* rasterPageBufferType(const RasterDesc* desc) {
  if (!pageBufferTypeOverride) return desc->pageBufferType;
  if (!warnedOverride && std::strcmp(pageBufferTypeOverride, desc->pageBufferType) != 0) {
    warnedOverride = true;
    std::fprintf(stderr, "Warning: PageBufferType %s overridden with %s.\n", desc->pageBufferType,
                 pageBufferTypeOverride);
  }
  return pageBufferTypeOverride;
}

int32_t rasterCallback(void* context, RasterDesc* desc, uint8_t* band) {
  auto* job = static_cast<RIPJobContext*>(context);
  if (!band) {
    startOfPage = true;
    pageBegan = false;
    outputPageOpen = false;
    bool ended = endOutputJob();
    hooks = kNoHooks;
    if (currentOutput && backendEndJob(job ? job->handle : 0) != 0) ended = false;
    if (ended) return 1;
    setJobFailed(true);  // printer data or the job's output was lost at its end
    return 0;
  }
  if (!desc) return 0;

  const char* type = rasterPageBufferType(desc);
  if (std::strcmp(type, "LE") == 0 && !warnedLE) {
    warnedLE = true;
    std::fprintf(stderr, "Value of /LE in /PageBufferType. Using TIFF by default.\n");
  }
  bool runLength = desc->runLength == 1;
  if (runLength && !warnedRLE) {
    warnedRLE = true;
    std::fprintf(stderr, "Value of /PageBufferType changed to /RLE \n");
  }
  const char* format = rasterFileNameFormat ? rasterFileNameFormat : kDefaultFormat;

  if (startOfPage) {
    startOfPage = false;
    pageBegan = false;
    outputPageOpen = false;
    linesLeft = linesPerPlane = desc->imageHeight;
    multiplier = 1;
    planesLeft = 1;
    // The page's output: an alternative one that its type names, or the back end.
    RasterOutputHooks chosen = kNoHooks;
    bool alternative = rasterOutputFor && rasterOutputFor(runLength ? "RLE" : type, &chosen);
    if (outputInUse && (!alternative || !sameHooks(chosen, jobOutput)) && !endOutputJob()) setJobFailed(true);
    hooks = chosen;
    bool named = rasterFileName(desc);
    if (!named) {
      std::fprintf(stderr, "Failed to generate filename for format: %s\n", format);
    } else if (!alternative) {
      if (!job || backendBeginPage(&job->handle, &job->settings) != 0)
        std::fprintf(stderr, "Failed to open raster file: %s\n", fileName);
      else
        pageBegan = true;
    }
    bool styleKnown = true;
    if (desc->numChannels != 1) {
      switch (desc->interleavingStyle) {
        case 2: break;
        case 3: multiplier = desc->numChannels; break;
        case 4: planesLeft = desc->numChannels; break;
        default:
          std::fprintf(stderr, "Unrecognised interleaving style %d with multiple channels\n", desc->interleavingStyle);
          pageBegan = false;
          styleKnown = false;
      }
    }
    if (alternative && named && styleKnown) {
      outputInUse = true;
      jobOutput = chosen;
      if (hooks.open_page(desc, fileName, &hookOutput) == 0)
        pageBegan = outputPageOpen = true;
      else
        std::fprintf(stderr, "Failed to open raster file: %s\n", fileName);
    }
  }

  // A page that could not begin refuses each of its bands; its lines are
  // still counted, so that the next page is seen to begin.
  if (runLength) {
    bool delivered = pageBegan;
    if (outputPageOpen) {
      int32_t error = hooks.write_band(hookOutput, band, 1, 0, 0, 0);
      if (error != 0) {
        failOutputPage(error);
        delivered = false;
      }
    }
    if (countLines(1) && !endPage()) delivered = false;
    return delivered ? 1 : 0;
  }

  int32_t lines = desc->bandHeight < linesLeft ? desc->bandHeight : linesLeft;
  if (lines < 0) lines = 0;
  bool delivered;
  if (outputPageOpen) {
    // The alternative outputs take the band as the page buffer delivers it.
    delivered = pageBegan;
    int32_t error = hooks.write_band(hookOutput, band, lines, desc->bandWidth / 8, 0, 0);
    if (error != 0) {
      failOutputPage(error);
      delivered = false;
    }
  } else {
    delivered = pageBegan && currentOutput && job;
    if (delivered) {
      prepareBand(band, desc, lines);
      if (currentOutput->descriptor >= 0 && backendSendBand(band, job->handle, desc) != 0) {
        std::fprintf(stderr, "Failed to write data for raster file: %s\n", fileName);
        delivered = false;
      }
    }
  }
  if (countLines(lines) && !endPage()) delivered = false;
  return delivered ? 1 : 0;
}
