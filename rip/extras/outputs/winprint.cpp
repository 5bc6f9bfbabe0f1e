// The Windows-printer output. Page pixel p of line l lands on the printer's
// sheet at (p × sx, trunc(l × sy)), sx and sy the printer's resolution over
// the page's; the printer context's origin is the printable area's corner,
// so the DIB row holds the page pixels that reach the printable area's far
// edge, and a line is painted while its printer row is above the printable
// area's bottom.
#include "winprint.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "extrasettings.h"
#include "gdi/wingdi_print.h"
#include "pfile.h"
#include "ripassert.h"
#include "win32/memory.h"
#include "win32/modules.h"
#include "win32/sync.h"
#include "win32/system.h"

namespace {

const char kSource[] = "winprint";
constexpr size_t kNameSize = 260;
// Spare bytes on top of the size the spooler asks for, so information that grows a little between
// the size query and the read still fits.
constexpr DWORD kInfoSlack = 8192;

// The state of the one job that can be open at a time. `printer` doubles as the mark of an open
// document: winprintOpenPage calls startDocument only while it is null, and winprintEndJob does
// nothing without it. A failed start therefore has to leave it null, or the next page would be
// painted without a document.
struct WinPrintState {
  char printerName[kNameSize];
  HANDLE printer;
  HGLOBAL info;  // PRINTER_INFO_2A
  DWORD infoSize;
  HDC printerDc, memoryDc;
  HBITMAP dib, previous;
  // The pixels of `dib`, which owns them; the pointer is good only until that DIB is deleted.
  uint8_t* bits;
  BITMAPINFO dibInfo;
  int dpiX, dpiY, offsetX, offsetY, physicalWidth, physicalHeight;
  int horzRes, vertRes;  // the printable area
  int copied;            // page pixels a line copies
  // Printer pixels per page pixel: a 300 dpi page on a 600 dpi printer gives 2.
  double scaleX, scaleY;
  // The next page line, counted from 0 on each page; lines below the printable area are counted
  // too.
  int32_t line;
};

WinPrintState state{};

// A failed call reported as a system error; its code stays the last error.
void report(int32_t line) {
  DWORD error = GetLastError();
  pfileReportError(error, line, kSource, 1);
  // Callers pass GetLastError() to winprintLog right after this returns, so the code has to
  // outlast the reporting.
  SetLastError(error);
}

// GPTR memory is fixed, so the handle is itself the pointer and needs no GlobalLock. Pointers
// inside the record, such as pDevMode, lead into the same block and die with freeInfo.
PRINTER_INFO_2A* info() { return static_cast<PRINTER_INFO_2A*>(state.info); }

void freeInfo() {
  if (state.info) GlobalFree(state.info);
  state.info = nullptr;
  state.infoSize = 0;
}

// The printer's level-2 information into the block, asked again while it grows.
bool readInfo(int32_t line) {
  for (;;) {
    DWORD need = 0;
    if (GetPrinterA(state.printer, 2, static_cast<LPBYTE>(state.info), state.infoSize, &need)) return true;
    // Another round helps only when the spooler wants more than the block holds. Any other error,
    // or a size that already fits, ends the loop, which could otherwise run forever.
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || need <= state.infoSize) {
      report(line);
      return false;
    }
    freeInfo();
    state.info = GlobalAlloc(GPTR, need + kInfoSlack);
    if (!state.info) {
      report(line);
      return false;
    }
    state.infoSize = need + kInfoSlack;
  }
}

// Everything the open took, released; the output is closed again.
void releaseAll() {
  // A bitmap cannot be deleted while a DC has it selected, so the previous one goes back first,
  // then the DC goes, then the DIB. Each handle is tested because startDocument can fail with only
  // some of them taken.
  if (state.memoryDc) {
    if (state.previous) SelectObject(state.memoryDc, state.previous);
    DeleteDC(state.memoryDc);
  }
  if (state.dib) DeleteObject(state.dib);
  if (state.printerDc) DeleteDC(state.printerDc);
  if (state.printer) ClosePrinter(state.printer);
  freeInfo();
  state = WinPrintState{};
}

void closePrinter() {
  if (state.printer) ClosePrinter(state.printer);
  state.printer = nullptr;
}

// The page's scales and the DIB row of the page pixels that reach the
// printable area's far edge; a page of another width or resolution gets a
// row of its own.
bool prepareLines(const RasterDesc* d) {
  // Set before the early return below, because a page of another resolution may still copy the
  // same number of pixels.
  state.scaleX = state.dpiX / d->xResolution;
  state.scaleY = state.dpiY / d->yResolution;
  // With a margin of 100, a printable width of 4800 and a scale of 2, the far edge is sheet pixel
  // 4900, so 2450 page pixels reach it. A narrower page copies its whole width.
  double reach = std::ceil((state.offsetX + state.horzRes) / state.scaleX);
  int copied = reach < d->imageWidth ? static_cast<int>(reach) : d->imageWidth;
  if (copied < 1) copied = 1;
  // For a job's first page startDocument has already been here, so the second call from
  // winprintOpenPage ends at this line.
  if (state.dib && copied == state.copied) return true;
  state.copied = copied;
  BITMAPINFOHEADER& h = state.dibInfo.bmiHeader;
  h.biSize = sizeof(BITMAPINFOHEADER);
  h.biWidth = state.copied;
  h.biHeight = -1;
  h.biPlanes = 1;
  h.biBitCount = 24;
  h.biCompression = BI_RGB;
  h.biXPelsPerMeter = static_cast<LONG>(state.dpiX * 1000 / 25.4);
  h.biYPelsPerMeter = static_cast<LONG>(state.dpiY * 1000 / 25.4);
  // DIB rows are padded to a multiple of 4 bytes: 5 pixels take 15 bytes, rounded up to 16.
  h.biSizeImage = static_cast<DWORD>((state.copied * 3 + 3) & ~3);
  void* bits = nullptr;
  HBITMAP dib = CreateDIBSection(state.printerDc, &state.dibInfo, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (!dib || !bits) {
    report(__LINE__);
    winprintLog("Error %d in CreateDIBSection", static_cast<int>(GetLastError()));
    if (dib) DeleteObject(dib);
    return false;
  }
  std::memset(bits, 0xFF, h.biSizeImage);
  // The new row takes the old one's place in the memory DC before the old one is deleted. On the
  // first call there is no memory DC yet, and startDocument selects the DIB itself.
  if (state.memoryDc) SelectObject(state.memoryDc, dib);
  if (state.dib) DeleteObject(state.dib);
  state.dib = dib;
  state.bits = static_cast<uint8_t*>(bits);
  return true;
}

// Opens the printer twice: first without defaults, to read its DEVMODE, then with that DEVMODE and
// the RAW datatype. The second handle stays open until the job ends.
bool startDocument(const RasterDesc* d) {
  state.printerName[0] = '\0';
  const char* named = winPrintPrinterName();
  if (named && named[0]) {
    std::snprintf(state.printerName, sizeof state.printerName, "%s", named);
  } else {
    uint32_t size = kNameSize;
    if (!winprintDefaultPrinter(state.printerName, &size)) {
      winprintLog("Error %d : Unable to determine the default Windows printer", static_cast<int>(GetLastError()));
      return false;
    }
  }
  if (!OpenPrinterA(state.printerName, &state.printer, nullptr)) {
    report(__LINE__);
    winprintLog("Error %d : Unable to open the Windows printer", static_cast<int>(GetLastError()));
    state.printer = nullptr;
    return false;
  }
  DWORD size = 0;
  // Called without a buffer just to learn the size, so the call is expected to fail and only the
  // size is tested.
  GetPrinterA(state.printer, 2, nullptr, 0, &size);
  if (size == 0) {
    report(__LINE__);
    winprintLog("Error %d : Unable to obtain printer info size.", static_cast<int>(GetLastError()));
    closePrinter();
    return false;
  }
  state.info = GlobalAlloc(GPTR, size + kInfoSlack);
  state.infoSize = state.info ? size + kInfoSlack : 0;
  if (!state.info || !readInfo(__LINE__)) {
    winprintLog("Error %d : Unable to obtain printer info and status.", static_cast<int>(GetLastError()));
    closePrinter();
    freeInfo();
    return false;
  }
  closePrinter();
  if (!info()->pDevMode) {
    winprintLog("%s : This printer has not been installed correctly, and cannot be used.", state.printerName);
    freeInfo();
    return false;
  }
  char raw[] = "RAW";
  // The defaults borrow the DEVMODE inside the info block, so the block must live until the second
  // open is done. The readInfo after it may replace the block, which is why info() is asked again
  // from there on.
  PRINTER_DEFAULTSA defaults{raw, info()->pDevMode, PRINTER_ACCESS_USE};
  if (!OpenPrinterA(state.printerName, &state.printer, &defaults)) {
    report(__LINE__);
    winprintLog("Error %d in 2nd OPENPRINTER", static_cast<int>(GetLastError()));
    state.printer = nullptr;
    freeInfo();
    return false;
  }
  if (!readInfo(__LINE__) || !info()->pDevMode) {
    winprintLog("Error %d : Unable to obtain printer info and status.", static_cast<int>(GetLastError()));
    releaseAll();
    return false;
  }
  state.printerDc = CreateDCA("WINSPOOL", state.printerName, nullptr, info()->pDevMode);
  if (!state.printerDc) {
    report(__LINE__);
    winprintLog("Error %d creating a printer DC for \"%s\".", static_cast<int>(GetLastError()), state.printerName);
    releaseAll();
    return false;
  }
  int caps = GetDeviceCaps(state.printerDc, RASTERCAPS);
  if (!(caps & RC_BITBLT)) {
    winprintLog("Error: This Windows driver does not support blitting.");
    releaseAll();
    return false;
  }
  if (!(caps & RC_BITMAP64)) winprintLog("Warning: This Windows driver does not support 'large' bitmaps. Output may fail.");
  if (!(caps & RC_STRETCHBLT))
    winprintLog("Warning: The Windows driver does not support scaling of bitmaps. Output may fail.");

  // All in device pixels. The offsets run from the sheet's corner to the printable area's corner,
  // where the DC has its origin, so paintLine subtracts them.
  state.dpiX = GetDeviceCaps(state.printerDc, LOGPIXELSX);
  state.dpiY = GetDeviceCaps(state.printerDc, LOGPIXELSY);
  state.offsetX = GetDeviceCaps(state.printerDc, PHYSICALOFFSETX);
  state.offsetY = GetDeviceCaps(state.printerDc, PHYSICALOFFSETY);
  state.physicalWidth = GetDeviceCaps(state.printerDc, PHYSICALWIDTH);
  state.physicalHeight = GetDeviceCaps(state.printerDc, PHYSICALHEIGHT);
  state.horzRes = GetDeviceCaps(state.printerDc, HORZRES);
  state.vertRes = GetDeviceCaps(state.printerDc, VERTRES);
  // These two sizes serve only the log; painting goes by horzRes and vertRes.
  int printableWidth = state.physicalWidth - 2 * state.offsetX;
  int printableHeight = state.physicalHeight - 2 * state.offsetY;
  winprintLog("Printer resolution: %d x %d dpi", state.dpiX, state.dpiY);
  winprintLog("Printer page margin: %d x %d pixels", state.offsetX, state.offsetY);
  winprintLog("Printable area: %d x %d pixels (%.2f x %.2f inches)", printableWidth, printableHeight,
              static_cast<double>(printableWidth) / state.dpiX, static_cast<double>(printableHeight) / state.dpiY);
  winprintLog("Job dimensions: %d x %d pixels", d->imageWidth, d->imageHeight);
  if (static_cast<int>(d->xResolution) != state.dpiX || static_cast<int>(d->yResolution) != state.dpiY)
    winprintLog("Warning: Printer resolution does not match page resolution (%d x %d vs %d x %d).\n"
                "         Scaling raster to compensate.",
                state.dpiX, state.dpiY, static_cast<int>(d->xResolution), static_cast<int>(d->yResolution));
  if (!prepareLines(d)) {
    releaseAll();
    return false;
  }
  state.memoryDc = CreateCompatibleDC(state.printerDc);
  if (!state.memoryDc) {
    report(__LINE__);
    winprintLog("Error %d in CreateCompatibleDC", static_cast<int>(GetLastError()));
    releaseAll();
    return false;
  }
  BITMAP bitmap{};
  if (!GetObjectA(state.dib, sizeof bitmap, &bitmap)) {
    report(__LINE__);
    winprintLog("Error %d in GetObject", static_cast<int>(GetLastError()));
  }
  state.previous = static_cast<HBITMAP>(SelectObject(state.memoryDc, state.dib));

  char datatype[] = "RAW";
  DOCINFOA doc{kDocInfoA32Size, currentInputFileName(), nullptr, datatype, DI_APPBANDING};
  // Cleared first so that a code left by an earlier call is not reported as the reason of this
  // failure.
  SetLastError(0);
  if (StartDocA(state.printerDc, &doc) <= 0) {
    report(__LINE__);
    winprintLog("Error %d in StartDoc", static_cast<int>(GetLastError()));
    releaseAll();
    return false;
  }
  return true;
}

void paintLine(const uint8_t* line) {
  if (!state.memoryDc) return;
  RIP_ASSERT(kSource, state.bits != nullptr, "pDIBbits != NULL");
  // A 24-bit DIB stores blue, green, red, so the outer two bytes change places: 10 20 30 goes in
  // as 30 20 10.
  for (int p = 0; p < state.copied; ++p) {
    state.bits[3 * p] = line[3 * p + 2];
    state.bits[3 * p + 1] = line[3 * p + 1];
    state.bits[3 * p + 2] = line[3 * p];
  }
  int y = static_cast<int>(state.line * state.scaleY) - state.offsetY;
  int width = static_cast<int>(state.copied * state.scaleX);
  // The height, trunc(scaleY) + 1, leaves no gap between lines: at 2.5 they start at rows 0, 2, 5
  // and 7, and each covers 3, the next line painting over any overlap.
  StretchBlt(state.printerDc, -state.offsetX, y, width, static_cast<int>(state.scaleY + 1), state.memoryDc, 0, 0,
             state.copied, 1, SRCCOPY);
}

}  // namespace

void winprintLog(const char* format, ...) {
  char text[1024];
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(text, sizeof text - 1, format, args);
  va_end(args);
  // Room for the line feed and the terminator is kept: a message of more than 1022 characters is
  // cut to 1022, and a formatting error logs just an empty line.
  size_t length = n < 0 ? 0 : static_cast<size_t>(n) < sizeof text - 1 ? static_cast<size_t>(n) : sizeof text - 2;
  text[length] = '\n';
  text[length + 1] = '\0';
  OutputDebugStringA(text);
  std::fputs(text, stdout);
  std::fflush(stdout);
}

bool winprintDefaultPrinter(char* buffer, uint32_t* size) {
  HMODULE module = LoadLibraryA("winspool.drv");
  if (!module) {
    report(__LINE__);
    return false;
  }
  using GetDefault = BOOL(WINAPI*)(LPSTR, LPDWORD);
  auto get = reinterpret_cast<GetDefault>(GetProcAddress(module, "GetDefaultPrinterA"));
  DWORD count = *size;
  bool ok = get && get(buffer, &count);
  if (!ok) report(__LINE__);
  *size = count;
  // FreeLibrary may change the last error, and startDocument prints it after this returns.
  DWORD error = GetLastError();
  FreeLibrary(module);
  SetLastError(error);
  return ok;
}

void winprintOpenPage(const RasterDesc* d, int32_t* result) {
  *result = 0;
  if (std::strcmp(d->colorantFamily, "DeviceRGB") != 0) {
    winprintLog("Error: Only RGB output devices are supported.");
    return;
  }
  // Lines are read three bytes a pixel.
  if (d->rasterDepth != 8 || d->numChannels != 3 || (d->interleavingStyle != 1 && d->interleavingStyle != 2)) {
    winprintLog("Error: Only 8-bit pixel-interleaved RGB pages are supported.");
    return;
  }
  state.line = 0;
  // Only the first page of a job, or the first after a failure that released everything, starts a
  // document.
  if (!state.printer && !startDocument(d)) return;
  if (!prepareLines(d)) {
    releaseAll();
    return;
  }
  SetLastError(0);
  if (StartPage(state.printerDc) <= 0) {
    report(__LINE__);
    winprintLog("Error %d in StartPage", static_cast<int>(GetLastError()));
    releaseAll();
    return;
  }
  *result = 1;
}

int32_t winprintWriteBand(const uint8_t* band, int32_t lines, int32_t stride) {
  for (int32_t i = 0; i < lines; ++i, band += stride) {
    if (static_cast<int>(state.line * state.scaleY) - state.offsetY < state.vertRes) paintLine(band);
    ++state.line;
  }
  return 0;
}

int32_t winprintClosePage(void** output) {
  if (state.printerDc) {
    GdiFlush();
    SetLastError(0);
    if (EndPage(state.printerDc) <= 0) {
      report(__LINE__);
      winprintLog("Error %d in EndPage", static_cast<int>(GetLastError()));
    }
  }
  if (output) *output = nullptr;
  state.line = 0;
  return 0;
}

int32_t winprintEndJob() {
  if (!state.printer) return 0;
  // A failure here is only logged; the printer is released either way, so the next job starts
  // afresh.
  if (EndDoc(state.printerDc) <= 0) {
    report(__LINE__);
    winprintLog("Error %d in EndDoc", static_cast<int>(GetLastError()));
  }
  releaseAll();
  return 0;
}
