// The alternative outputs behind the raster callback's hooks: a page whose
// buffer type is "TIFF" becomes a TIFF host file named by its raster file
// name; "XPS" and "XPSPIPE" make the job an XPS package of TIFF pages, in
// the first page's folder or on the job's output stream; run-length pages
// ("RLE") go to files of their own; "WINPRINT" prints each page on a
// Windows printer. Every other type goes to the back end.
#include <cstring>

#include "rasterout.h"
#include "rleoutput.h"
#include "tiffwriter.h"
#include "winprint.h"
#include "xpsrast.h"

namespace {

int32_t tiffOpenPage(RasterDesc* desc, const char* fileName, void** output) {
  TiffHandle* handle = nullptr;
  int32_t result = tiffOpen(fileName, desc, &handle);
  *output = handle;
  return result;
}

int32_t tiffWriteBand(void* output, uint8_t* band, int32_t lines, int32_t bytesPerLine, int32_t, int32_t) {
  return tiffWriteStrip(lines, bytesPerLine, static_cast<TiffHandle*>(output), band);
}

int32_t tiffClosePage(void** output, int32_t error) {
  auto* handle = static_cast<TiffHandle*>(*output);
  int32_t result = tiffClose(&handle, error);
  *output = nullptr;
  return result;
}

int32_t nothingToEnd(void** output) {
  *output = nullptr;
  return 0;
}

const RasterOutputHooks kTiffFiles = {tiffOpenPage, tiffWriteBand, tiffClosePage, nothingToEnd};

// The package is the job's output handle from its first page to its end.
int32_t xpsOpenPage(RasterDesc* desc, const char* fileName, void** output, int32_t device) {
  if (!*output) xpsrastSetOutputDevice(device);
  auto* package = static_cast<XpsRasterPackage*>(*output);
  int32_t result = xpsrastOpenPage(desc, fileName, &package);
  *output = package;
  return result;
}
int32_t xpsFolderOpenPage(RasterDesc* desc, const char* fileName, void** output) {
  return xpsOpenPage(desc, fileName, output, 1);
}
int32_t xpsStreamOpenPage(RasterDesc* desc, const char* fileName, void** output) {
  return xpsOpenPage(desc, fileName, output, 2);
}
int32_t xpsWriteBand(void* output, uint8_t* band, int32_t lines, int32_t bytesPerLine, int32_t, int32_t) {
  return xpsrastWriteBand(static_cast<XpsRasterPackage*>(output), band, lines, bytesPerLine);
}
int32_t xpsClosePage(void** output, int32_t error) {
  return xpsrastClosePage(static_cast<XpsRasterPackage*>(*output), error);
}
int32_t xpsEndJob(void** output) {
  auto* package = static_cast<XpsRasterPackage*>(*output);
  int32_t ended = xpsrastEndJob(&package);
  *output = nullptr;
  return ended == 1 ? 0 : -1;
}

// A run-length page's band is the core's list of records.
int32_t rleOpen(RasterDesc* desc, const char* fileName, void** output) {
  RleOutput* page = nullptr;
  int32_t result = rleOpenPage(fileName, desc, &page);
  *output = page;
  return result;
}
int32_t rleWrite(void* output, uint8_t* band, int32_t, int32_t, int32_t, int32_t) {
  return rleWriteBand(reinterpret_cast<RleBlock*>(band), static_cast<RleOutput*>(output));
}
int32_t rleClose(void** output, int32_t error) {
  auto* page = static_cast<RleOutput*>(*output);
  int32_t result = rleEndPage(error, &page);
  *output = nullptr;
  return result;
}

// The printer's state is the process's; the handle only marks an open page.
int32_t winprintOpen(RasterDesc* desc, const char*, void** output) {
  int32_t ready = 0;
  winprintOpenPage(desc, &ready);
  *output = ready ? desc : nullptr;
  return ready ? 0 : -1;
}
int32_t winprintWrite(void*, uint8_t* band, int32_t lines, int32_t bytesPerLine, int32_t, int32_t) {
  return winprintWriteBand(band, lines, bytesPerLine);
}
int32_t winprintClose(void** output, int32_t) { return winprintClosePage(output); }
int32_t winprintEnd(void** output) {
  *output = nullptr;
  return winprintEndJob();
}

const RasterOutputHooks kWinPrint = {winprintOpen, winprintWrite, winprintClose, winprintEnd};
const RasterOutputHooks kRleFiles = {rleOpen, rleWrite, rleClose, nothingToEnd};
const RasterOutputHooks kXpsFolder = {xpsFolderOpenPage, xpsWriteBand, xpsClosePage, xpsEndJob};
const RasterOutputHooks kXpsStream = {xpsStreamOpenPage, xpsWriteBand, xpsClosePage, xpsEndJob};

}  // namespace

bool rasterOutputFor(const char* type, RasterOutputHooks* hooks) {
  if (!type || !hooks) return false;
  if (std::strcmp(type, "TIFF") == 0) {
    *hooks = kTiffFiles;
    return true;
  }
  if (std::strcmp(type, "WINPRINT") == 0) {
    *hooks = kWinPrint;
    return true;
  }
  if (std::strcmp(type, "RLE") == 0) {
    *hooks = kRleFiles;
    return true;
  }
  if (std::strcmp(type, "XPS") == 0 || std::strcmp(type, "XPSPIPE") == 0) {
    *hooks = type[3] ? kXpsStream : kXpsFolder;
    return true;
  }
  return false;
}
