// qvrender: the printer back end. Each job is one PWG Raster stream written
// through the job's write callback; a page's header is written at its first
// band from the raster description (resolution, size in pixels and points,
// the media name, 8-bit sRGB, sGray for a monochrome page or CMYK, copies and
// duplex from the job's PrintTicket settings, collation from the page's
// DEVMODE), then the page's lines band by band. libcups writes the stream's
// synchronisation word and the headers; the lines are compressed here, with
// the bytes libcups's own line writer gives.
#include "render/qvrender.h"

#include <cups/cups.h>
#include <cups/raster.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "pwglines.h"
#include "win32/modules.h"
#include "win32/settings.h"
#include "win32/wingdi_devmode.h"

// The entry points (the header gives their types).
extern "C" {
__attribute__((visibility("default"))) int32_t BackendOpenJob(int32_t* handle, const BackendJobSettings* settings,
                                                             BackendWriteFn write, void* output_context);
__attribute__((visibility("default"))) int32_t BackendNewPage(int32_t handle, int32_t, int32_t, void* output_context);
__attribute__((visibility("default"))) int32_t BackendWriteBand(int32_t handle, const uint8_t* devmode, int32_t length,
                                                               const RasterDesc* description, const uint8_t* band);
__attribute__((visibility("default"))) int32_t BackendCloseJob(int32_t handle);
}
static_assert(std::is_same_v<decltype(&BackendOpenJob), BackendOpenJobFn>);
static_assert(std::is_same_v<decltype(&BackendNewPage), BackendNewPageFn>);
static_assert(std::is_same_v<decltype(&BackendWriteBand), BackendWriteBandFn>);
static_assert(std::is_same_v<decltype(&BackendCloseJob), BackendCloseJobFn>);

namespace {

struct Job {
  BackendWriteFn write = nullptr;
  void* context = nullptr;
  cups_raster_t* raster = nullptr;
  bool writeFailed = false;
  bool pageBegun = false;   // opened or a new page asked for, header not yet written
  bool headerWritten = false;
  uint32_t lines = 0;       // lines of the current page written so far
  uint32_t height = 0;
  uint32_t bytesPerLine = 0;  // of the page written
  uint8_t blank = 0;          // the sample value of an empty line
  bool gray = false;          // RGB bands written as one grey channel
  std::vector<unsigned char> grayBand;
  qvrender::PwgLineWriter pixels;  // the page's lines, compressed
  bool collateHeader = false; // the page header being written asks for collated copies
};

std::mutex jobsLock;
std::map<int32_t, std::unique_ptr<Job>> jobs;
int32_t nextHandle = 1;

// The setting QV_RENDER_FAIL names an entry point ("open", "page", "band",
// "close") that fails, so that a caller's handling of a failing printer can
// be tried.
bool failing(const char* entry) { return QvGetSetting("QV_RENDER_FAIL") == entry; }

// The setting QV_RENDER_DEVMODE_FILE names a host file that gets, for each
// page, the DEVMODE that came with its first band: a 32-bit length (host
// order), then the bytes.
void recordDevmode(const uint8_t* devmode, int32_t length) {
  std::string path = QvGetSetting("QV_RENDER_DEVMODE_FILE");
  if (path.empty()) return;
  if (!devmode || length < 0) length = 0;
  if (FILE* f = std::fopen(path.c_str(), "ab")) {
    std::fwrite(&length, sizeof length, 1, f);
    if (length) std::fwrite(devmode, 1, static_cast<size_t>(length), f);
    std::fclose(f);
  }
}

Job* findJob(int32_t handle) {
  auto it = jobs.find(handle);
  return it == jobs.end() ? nullptr : it->second.get();
}

// The PWG page header as libcups writes it: 1796 bytes in one write,
// starting with "PwgRaster", with the CUPS header's Collate field (big-endian)
// at 264, which libcups's PWG writer leaves 0.
constexpr size_t kPwgHeaderSize = 1796, kPwgCollateOffset = 264;

ssize_t writeRaster(void* context, unsigned char* buffer, size_t length) {
  Job* job = static_cast<Job*>(context);
  if (job->writeFailed || length > INT32_MAX) return -1;
  if (length == 0) return 0;
  if (job->collateHeader && length == kPwgHeaderSize && std::memcmp(buffer, "PwgRaster", 10) == 0) {
    buffer[kPwgCollateOffset + 3] = 1;
    job->collateHeader = false;
  }
  if (job->write(buffer, static_cast<int32_t>(length), job->context) < 0) {
    job->writeFailed = true;
    return -1;
  }
  return static_cast<ssize_t>(length);
}

// The option's keyword without a namespace prefix.
std::string_view keyword(const char* field, size_t size) {
  std::string_view v(field, strnlen(field, size));
  auto colon = v.rfind(':');
  return colon == std::string_view::npos ? v : v.substr(colon + 1);
}

// Whether the page's DEVMODE asks for collated copies: DM_COLLATE among its
// fields and dmCollate DMCOLLATE_TRUE. A DEVMODE too short for the field asks
// nothing.
bool collated(const uint8_t* devmode, int32_t length) {
  constexpr size_t kNeeded = offsetof(DEVMODEW, dmCollate) + sizeof(SHORT);
  if (!devmode || length < 0 || static_cast<size_t>(length) < kNeeded) return false;
  WORD size = 0;
  DWORD fields = 0;
  SHORT collate = 0;
  std::memcpy(&size, devmode + offsetof(DEVMODEW, dmSize), sizeof size);
  std::memcpy(&fields, devmode + offsetof(DEVMODEW, dmFields), sizeof fields);
  std::memcpy(&collate, devmode + offsetof(DEVMODEW, dmCollate), sizeof collate);
  return size >= kNeeded && (fields & DM_COLLATE) && collate == DMCOLLATE_TRUE;
}

// A page that its ticket prints without colour (PageOutputColor Monochrome
// or Grayscale).
bool monochrome(const RasterDesc& d) {
  std::string_view color = keyword(d.ptfPageOutputColor, sizeof d.ptfPageOutputColor);
  return color == "Monochrome" || color == "Grayscale";
}

// The luminance of an sRGB pixel, Rec. 709 weights, rounded.
inline unsigned char luminance(const unsigned char* rgb) {
  return static_cast<unsigned char>((2126u * rgb[0] + 7152u * rgb[1] + 722u * rgb[2] + 5000u) / 10000u);
}

// The page header from the description; false for a pixel form the back end
// does not write. An RGB page without colour is written as 8-bit sGray.
bool buildHeader(const RasterDesc& d, const uint8_t* devmode, int32_t devmodeLength, cups_page_header2_t& h,
                 Job& job) {
  if (d.runLength || d.rasterDepth != 8 || d.interleavingStyle != 2) return false;
  if (d.numChannels != 3 && d.numChannels != 4) return false;
  if (d.imageWidth <= 0 || d.imageHeight <= 0 || d.bandHeight <= 0 || d.bandWidth <= 0) return false;
  int64_t bytesPerLine = int64_t{d.imageWidth} * d.numChannels;
  if (bytesPerLine > d.bandWidth / 8 || bytesPerLine > INT32_MAX) return false;
  if (!(d.xResolution >= 1 && d.xResolution <= 100000 && d.yResolution >= 1 && d.yResolution <= 100000))
    return false;
  std::memset(&h, 0, sizeof h);
  h.HWResolution[0] = static_cast<unsigned>(std::lround(d.xResolution));
  h.HWResolution[1] = static_cast<unsigned>(std::lround(d.yResolution));
  double widthPoints = d.imageWidth * 72.0 / d.xResolution;
  double heightPoints = d.imageHeight * 72.0 / d.yResolution;
  h.PageSize[0] = static_cast<unsigned>(std::lround(widthPoints));
  h.PageSize[1] = static_cast<unsigned>(std::lround(heightPoints));
  h.cupsPageSize[0] = static_cast<float>(widthPoints);
  h.cupsPageSize[1] = static_cast<float>(heightPoints);
  h.ImagingBoundingBox[2] = h.PageSize[0];
  h.ImagingBoundingBox[3] = h.PageSize[1];
  if (pwg_media_t* media = pwgMediaForSize(static_cast<int>(std::lround(d.imageWidth * 2540.0 / d.xResolution)),
                                           static_cast<int>(std::lround(d.imageHeight * 2540.0 / d.yResolution))))
    std::snprintf(h.cupsPageSizeName, sizeof h.cupsPageSizeName, "%s", media->pwg);
  const bool gray = d.numChannels == 3 && monochrome(d);
  const int channels = gray ? 1 : d.numChannels;
  h.cupsWidth = static_cast<unsigned>(d.imageWidth);
  h.cupsHeight = static_cast<unsigned>(d.imageHeight);
  h.cupsBitsPerColor = 8;
  h.cupsBitsPerPixel = static_cast<unsigned>(8 * channels);
  h.cupsBytesPerLine = static_cast<unsigned>(d.imageWidth) * static_cast<unsigned>(channels);
  h.cupsColorOrder = CUPS_ORDER_CHUNKED;
  h.cupsColorSpace = gray ? CUPS_CSPACE_SW : d.numChannels == 3 ? CUPS_CSPACE_SRGB : CUPS_CSPACE_CMYK;
  h.cupsNumColors = static_cast<unsigned>(channels);
  h.NumCopies = d.ptfJobCopiesAllDocuments >= 1 ? static_cast<unsigned>(d.ptfJobCopiesAllDocuments) : 1;
  h.Collate = collated(devmode, devmodeLength) ? CUPS_TRUE : CUPS_FALSE;
  // The document's own duplex wins over the job's (the narrower scope).
  std::string_view duplex = keyword(d.ptfDocumentDuplex, sizeof d.ptfDocumentDuplex);
  if (duplex.empty()) duplex = keyword(d.ptfJobDuplex, sizeof d.ptfJobDuplex);
  if (duplex == "TwoSidedLongEdge") {
    h.Duplex = CUPS_TRUE;
  } else if (duplex == "TwoSidedShortEdge") {
    h.Duplex = CUPS_TRUE;
    h.Tumble = CUPS_TRUE;
  }
  job.bytesPerLine = h.cupsBytesPerLine;
  job.height = static_cast<uint32_t>(d.imageHeight);
  job.blank = d.numChannels == 3 ? 0xff : 0x00;
  job.gray = gray;
  job.pixels.beginPage(job.bytesPerLine, static_cast<uint32_t>(channels), job.height);
  return true;
}

// The page's compressed lines go out once they reach this many bytes, or at
// the page's end: fewer, larger writes, which the caller can pass on without
// gathering them first.
constexpr size_t kSendBytes = 1 << 20;

// Sends the compressed lines made so far through the job's callback.
bool sendPixels(Job& job) {
  const size_t size = job.pixels.size();
  if (size == 0) return !job.writeFailed;
  bool sent = writeRaster(&job, const_cast<unsigned char*>(job.pixels.data()), size) == static_cast<ssize_t>(size);
  job.pixels.take();
  return sent;
}

// Ends a page that stopped short with empty lines, so that the stream stays
// whole.
bool finishPage(Job& job) {
  if (!job.headerWritten) return true;
  job.headerWritten = false;
  if (job.lines >= job.height) return !job.writeFailed;
  std::vector<unsigned char> line(job.bytesPerLine, job.blank);
  job.pixels.addLines(line.data(), 0, job.height - job.lines);
  job.lines = job.height;
  return sendPixels(job);
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) int32_t BackendOpenJob(int32_t* handle, const BackendJobSettings* settings,
                                                             BackendWriteFn write, void* output_context) {
  if (!handle || !write || failing("open")) return -1;
  auto job = std::make_unique<Job>();
  job->write = write;
  job->context = output_context;
  job->raster = cupsRasterOpenIO(writeRaster, job.get(), CUPS_RASTER_WRITE_PWG);
  if (!job->raster) return -1;
  job->pageBegun = true;
  std::lock_guard<std::mutex> guard(jobsLock);
  if (nextHandle == INT32_MAX) nextHandle = 1;
  int32_t h = nextHandle++;
  jobs[h] = std::move(job);
  *handle = h;
  return 0;
}

__attribute__((visibility("default"))) int32_t BackendNewPage(int32_t handle, int32_t, int32_t,
                                                             void* output_context) {
  std::lock_guard<std::mutex> guard(jobsLock);
  Job* job = findJob(handle);
  if (!job || failing("page")) return -1;
  if (!finishPage(*job)) return -1;
  if (output_context) job->context = output_context;
  job->pageBegun = true;
  return 0;
}

__attribute__((visibility("default"))) int32_t BackendWriteBand(int32_t handle, const uint8_t* devmode,
                                                               int32_t devmodeLength, const RasterDesc* description,
                                                               const uint8_t* band) {
  std::lock_guard<std::mutex> guard(jobsLock);
  Job* job = findJob(handle);
  if (!job || !description || !band || job->writeFailed || failing("band")) return -1;
  if (!job->headerWritten) {
    if (!job->pageBegun) return -1;  // the page is complete: a new page must be asked for
    cups_page_header2_t header;
    if (!buildHeader(*description, devmode, devmodeLength, header, *job)) return -1;
    job->collateHeader = header.Collate == CUPS_TRUE;
    bool written = cupsRasterWriteHeader2(job->raster, &header);
    job->collateHeader = false;
    if (!written) return -1;
    recordDevmode(devmode, devmodeLength);
    job->pageBegun = false;
    job->headerWritten = true;
    job->lines = 0;
  }
  uint32_t lineBytes = static_cast<uint32_t>(description->bandWidth / 8);
  uint32_t sourceBytes = job->gray ? 3 * job->bytesPerLine : job->bytesPerLine;
  if (description->bandHeight <= 0 || lineBytes < sourceBytes) return -1;
  uint32_t rows = std::min(static_cast<uint32_t>(description->bandHeight), job->height - job->lines);
  if (job->gray) {
    job->grayBand.resize(static_cast<size_t>(rows) * job->bytesPerLine);
    for (uint32_t r = 0; r < rows; ++r) {
      const uint8_t* in = band + static_cast<size_t>(r) * lineBytes;
      uint8_t* out = job->grayBand.data() + static_cast<size_t>(r) * job->bytesPerLine;
      for (uint32_t x = 0; x < job->bytesPerLine; ++x) out[x] = luminance(in + 3 * x);
    }
    job->pixels.addLines(job->grayBand.data(), job->bytesPerLine, rows);
  } else {
    job->pixels.addLines(band, lineBytes, rows);
  }
  job->lines += rows;
  if ((job->lines >= job->height || job->pixels.size() >= kSendBytes) && !sendPixels(*job)) return -1;
  if (job->lines >= job->height) job->headerWritten = false;
  return 0;
}

__attribute__((visibility("default"))) int32_t BackendCloseJob(int32_t handle) {
  std::unique_ptr<Job> job;
  {
    std::lock_guard<std::mutex> guard(jobsLock);
    auto it = jobs.find(handle);
    if (it == jobs.end()) return -1;
    job = std::move(it->second);
    jobs.erase(it);
  }
  bool ok = finishPage(*job);
  cupsRasterClose(job->raster);
  return ok && !job->writeFailed && !failing("close") ? 0 : -1;
}

}  // extern "C"

QV_ORDINALS({1, "BackendOpenJob"}, {2, "BackendNewPage"}, {3, "BackendWriteBand"}, {4, "BackendCloseJob"});
