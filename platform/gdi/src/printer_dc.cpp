// Printer device contexts: a surface of the form's imageable area at the
// printer's resolution, documents as spooler jobs and pages as 8-bit sRGB
// PWG Raster pages of the whole sheet, written through WritePrinter.
#include <cups/raster.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "gdi/wingdi_print.h"
#include "gdi_internal.h"
#include "win32/strings.h"

namespace qvgdi {
namespace {

// Stays in force, per axis, when the DEVMODE gives no positive resolution for that axis.
constexpr int kDefaultDpi = 300;

// State of one printer DC from CreateDCA to PrinterDcDeleted. A non-null job means a document is
// open, and raster lives inside that span; pageOpen is set between StartPage and EndPage. The
// form's geometry is fixed at creation, so pages of one DC share one size. The open raster stream
// holds a raw pointer to this object, so the object must not move or go away while a document is
// open.
struct PrinterContext {
  std::u16string printer;
  int dpiX = kDefaultDpi, dpiY = kDefaultDpi;
  int sheetWidth = 0, sheetHeight = 0;  // pixels
  int offsetX = 0, offsetY = 0;         // the imageable area's corner on the sheet
  HBITMAP surface = nullptr;            // the imageable area
  std::shared_ptr<Bitmap> pixels;
  HANDLE job = nullptr;                 // the spooler handle of the open document
  cups_raster_t* raster = nullptr;
  bool pageOpen = false;
  bool writeFailed = false;
};

// Allocated once and not freed, so no static destructor can take the contexts away from calls made
// late in process exit.
std::map<HDC, std::unique_ptr<PrinterContext>>& Printers() {
  static auto* printers = new std::map<HDC, std::unique_ptr<PrinterContext>>;
  return *printers;
}

// Gives null for a DC that is not a printer's, which callers use as their handle check. The
// pointer is borrowed and ends with PrinterDcDeleted.
PrinterContext* PrinterOf(HDC dc) {
  auto it = Printers().find(dc);
  return it == Printers().end() ? nullptr : it->second.get();
}

// An inch is 25400 microns: a sheet 215900 microns wide at 300 dpi gives 2550 pixels. Rounds to
// nearest instead of cutting off.
int ToPixels(LONG microns, int dpi) { return static_cast<int>(std::lround(microns * static_cast<double>(dpi) / 25400.0)); }

// The form the DEVMODE names: dmFormName, else dmPaperSize (the built-in
// forms come in the order of their numbers, 48 and 49 unused); Letter
// when neither names one.
bool FormOf(HANDLE printer, const DEVMODEW* dm, SIZEL* size, RECTL* area) {
  // Asks for the size first, then the data. The first call has no buffer, so it has to fail with
  // ERROR_INSUFFICIENT_BUFFER; another outcome means the form is not available under that name.
  auto fetch = [&](const std::u16string& name) {
    DWORD need = 0;
    if (GetFormW(printer, name.c_str(), 1, nullptr, 0, &need) || GetLastError() != ERROR_INSUFFICIENT_BUFFER) return false;
    // Words of 64 bits give the structure the alignment its pointers need. The size rounds up: 50
    // bytes take 7 words.
    std::vector<uint64_t> buffer((need + 7) / 8);
    if (!GetFormW(printer, name.c_str(), 1, reinterpret_cast<LPBYTE>(buffer.data()), need, &need)) return false;
    auto* f = reinterpret_cast<FORM_INFO_1W*>(buffer.data());
    *size = f->Size;
    *area = f->ImageableArea;
    return true;
  };
  // The name counts if the caller's structure reaches past the start of that field; shorter
  // structures end before it.
  if (dm && dm->dmSize > offsetof(DEVMODEW, dmFormName) && dm->dmFormName[0]) {
    // The search stops at CCHFORMNAME, since a name filling the whole field may have no
    // terminator.
    std::u16string name(dm->dmFormName, std::find(dm->dmFormName, dm->dmFormName + CCHFORMNAME, u'\0'));
    if (fetch(name)) return true;
  }
  if (dm && dm->dmPaperSize > 0) {
    DWORD need = 0, count = 0;
    // Called for the needed size alone, so its failure is expected and its result is not looked
    // at.
    EnumFormsW(printer, 1, nullptr, 0, &need, &count);
    std::vector<uint64_t> buffer((need + 7) / 8);
    if (need && EnumFormsW(printer, 1, reinterpret_cast<LPBYTE>(buffer.data()), need, &need, &count)) {
      // Numbers 1 to 47 map to indexes 0 to 46, and the gap at 48 and 49 moves the rest by two
      // more, so 50 maps to 47. The two unused numbers give -1 and fall through to Letter.
      int index = dm->dmPaperSize <= 47 ? dm->dmPaperSize - 1 : dm->dmPaperSize >= 50 ? dm->dmPaperSize - 3 : -1;
      auto* forms = reinterpret_cast<FORM_INFO_1W*>(buffer.data());
      // The list can also hold forms that are not built in; the flag keeps one of those from being
      // taken for a numbered paper size.
      if (index >= 0 && static_cast<DWORD>(index) < count && (forms[index].Flags & FORM_BUILTIN)) {
        *size = forms[index].Size;
        *area = forms[index].ImageableArea;
        return true;
      }
    }
  }
  return fetch(u"Letter");
}

// The printer's DEVMODE when the caller gives none.
std::vector<BYTE> PrinterDevMode(HANDLE printer) {
  DWORD need = 0;
  std::vector<uint64_t> buffer;
  // Starts with an empty buffer and grows it to the reported size. It loops because the printer's
  // data may grow between two calls; an error other than a short buffer gives an empty result.
  while (!GetPrinterW(printer, 2, reinterpret_cast<LPBYTE>(buffer.data()), static_cast<DWORD>(buffer.size() * 8),
                      &need)) {
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) return {};
    buffer.assign((need + 7) / 8, 0);
  }
  const DEVMODEW* dm = reinterpret_cast<const PRINTER_INFO_2W*>(buffer.data())->pDevMode;
  if (!dm) return {};
  auto* p = reinterpret_cast<const BYTE*>(dm);
  // The DEVMODE lies inside the local buffer, so it is copied out, together with the driver's own
  // data that follows the public part.
  return std::vector<BYTE>(p, p + dm->dmSize + dm->dmDriverExtra);
}

// Sink of the raster stream. A short write counts as a failure, and writeFailed stays set for the
// rest of the document so that WritePage and EndDocument report it too.
ssize_t WriteToJob(void* context, unsigned char* data, size_t length) {
  auto* p = static_cast<PrinterContext*>(context);
  DWORD written = 0;
  if (!WritePrinter(p->job, data, static_cast<DWORD>(length), &written) || written != length) {
    p->writeFailed = true;
    return -1;
  }
  return static_cast<ssize_t>(length);
}

// Ends the open document: the job ended (or, when abandoned, aborted).
bool EndDocument(PrinterContext& p, bool abandon) {
  // With no document open there is nothing to end, which lets PrinterDcDeleted call this without
  // checking first.
  if (!p.job) return false;
  // The stream writes through p.job, so it is closed while that handle is still open.
  if (p.raster) cupsRasterClose(p.raster);
  p.raster = nullptr;
  // EndDocPrinter runs even after a failed write, so the spooler's document is ended either way;
  // the failure then shows in the result.
  bool ended = abandon ? AbortPrinter(p.job) != FALSE : EndDocPrinter(p.job) != FALSE && !p.writeFailed;
  ClosePrinter(p.job);
  p.job = nullptr;
  p.pageOpen = false;
  return ended;
}

// The sheet as one page: white where nothing was painted.
bool WritePage(PrinterContext& p) {
  cups_page_header2_t h{};
  std::snprintf(h.MediaClass, sizeof h.MediaClass, "PwgRaster");
  h.HWResolution[0] = static_cast<unsigned>(p.dpiX);
  h.HWResolution[1] = static_cast<unsigned>(p.dpiY);
  // Page size in points, 72 to the inch: 2550 pixels at 300 dpi give 612. cupsPageSize below keeps
  // the unrounded value.
  h.PageSize[0] = static_cast<unsigned>(std::lround(p.sheetWidth * 72.0 / p.dpiX));
  h.PageSize[1] = static_cast<unsigned>(std::lround(p.sheetHeight * 72.0 / p.dpiY));
  h.cupsPageSize[0] = static_cast<float>(p.sheetWidth * 72.0 / p.dpiX);
  h.cupsPageSize[1] = static_cast<float>(p.sheetHeight * 72.0 / p.dpiY);
  h.NumCopies = 1;
  h.cupsWidth = static_cast<unsigned>(p.sheetWidth);
  h.cupsHeight = static_cast<unsigned>(p.sheetHeight);
  h.cupsBitsPerColor = 8;
  h.cupsBitsPerPixel = 24;
  h.cupsBytesPerLine = h.cupsWidth * 3;
  h.cupsColorOrder = CUPS_ORDER_CHUNKED;
  h.cupsColorSpace = CUPS_CSPACE_SRGB;
  h.cupsNumColors = 3;
  // Pages are sent as they end, before the document's length is known, so the total is left open.
  h.cupsInteger[CUPS_RASTER_PWG_TotalPageCount] = 0;
  if (!cupsRasterWriteHeader2(p.raster, &h)) return false;
  std::vector<unsigned char> row(h.cupsBytesPerLine);
  const Bitmap& area = *p.pixels;
  for (int y = 0; y < p.sheetHeight; ++y) {
    std::fill(row.begin(), row.end(), 0xFF);
    // Converts a sheet row to a row of the imageable area. With offsetY 75, sheet row 75 is area
    // row 0, and rows above it stay white margin.
    int ay = y - p.offsetY;
    if (ay >= 0 && ay < area.height) {
      const uint32_t* src = area.pixels.data() + static_cast<size_t>(ay) * area.width;
      // Limits the copy to what fits right of the margin; an area reaching past the sheet's edge
      // would otherwise write beyond the row.
      int width = std::min(area.width, p.sheetWidth - p.offsetX);
      for (int x = 0; x < width; ++x) {
        unsigned char* out = row.data() + 3 * static_cast<size_t>(x + p.offsetX);
        // Pixels hold red in bits 16 to 23, then green, then blue; the raster wants them as three
        // bytes in that order.
        out[0] = static_cast<unsigned char>(src[x] >> 16);
        out[1] = static_cast<unsigned char>(src[x] >> 8);
        out[2] = static_cast<unsigned char>(src[x]);
      }
    }
    if (cupsRasterWritePixels(p.raster, row.data(), h.cupsBytesPerLine) != h.cupsBytesPerLine) return false;
  }
  return !p.writeFailed;
}

}  // namespace

// False means the DC is not a printer's and value is untouched. An index not listed still
// succeeds, with 0.
bool PrinterDeviceCaps(HDC dc, int index, int* value) {
  PrinterContext* p = PrinterOf(dc);
  if (!p) return false;
  switch (index) {
    case LOGPIXELSX: *value = p->dpiX; break;
    case LOGPIXELSY: *value = p->dpiY; break;
    case PHYSICALWIDTH: *value = p->sheetWidth; break;
    case PHYSICALHEIGHT: *value = p->sheetHeight; break;
    case PHYSICALOFFSETX: *value = p->offsetX; break;
    case PHYSICALOFFSETY: *value = p->offsetY; break;
    // HORZRES and VERTRES describe the imageable area, while PHYSICALWIDTH and PHYSICALHEIGHT give
    // the whole sheet.
    case HORZRES: *value = p->pixels->width; break;
    case VERTRES: *value = p->pixels->height; break;
    // Millimetres, from 25.4 to the inch written as 254 / 10: 2400 pixels at 300 dpi give 609600 /
    // 3000, cut to 203.
    case HORZSIZE: *value = static_cast<int>(p->pixels->width * 254L / (10L * p->dpiX)); break;
    case VERTSIZE: *value = static_cast<int>(p->pixels->height * 254L / (10L * p->dpiY)); break;
    case RASTERCAPS: *value = RC_BITBLT | RC_BITMAP64 | RC_STRETCHBLT; break;
    case TECHNOLOGY: *value = DT_RASPRINTER; break;
    case BITSPIXEL: *value = 24; break;
    case PLANES: *value = 1; break;
    default: *value = 0;
  }
  return true;
}

void PrinterDcDeleted(HDC dc) {
  auto it = Printers().find(dc);
  if (it == Printers().end()) return;
  // A document still open is aborted, not printed. This must come before the erase, because the
  // raster stream points at the context.
  EndDocument(*it->second, true);
  RemoveObject(it->second->surface);
  Printers().erase(it);
}

}  // namespace qvgdi

using namespace qvgdi;

extern "C" {

HDC WINAPI CreateDCA(LPCSTR driver, LPCSTR device, LPCSTR port, const DEVMODEA* devMode) {
  if (driver && lstrcmpiA(driver, "DISPLAY") == 0) {
    std::u16string d = QvAnsiToUtf16(driver);
    return CreateDCW(d.c_str(), nullptr, nullptr, nullptr);
  }
  (void)port;
  if (!driver || lstrcmpiA(driver, "WINSPOOL") != 0 || !device || !*device) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::u16string name = QvAnsiToUtf16(device);
  HANDLE printer = nullptr;
  if (!OpenPrinterW(name.c_str(), &printer, nullptr)) {
    SetLastError(ERROR_INVALID_PRINTER_NAME);
    return nullptr;
  }
  // An empty result is an error if the caller passed a DEVMODE. If the printer merely has none of
  // its own, w stays null and the defaults apply.
  std::vector<BYTE> dm = devMode ? QvDevModeAToW(devMode) : PrinterDevMode(printer);
  if (devMode && dm.empty()) {
    ClosePrinter(printer);
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const auto* w = dm.empty() ? nullptr : reinterpret_cast<const DEVMODEW*>(dm.data());
  auto p = std::make_unique<PrinterContext>();
  p->printer = name;
  // Positive values are dots per inch. Negative ones name quality levels and leave the default in
  // place.
  if (w && w->dmPrintQuality > 0) p->dpiX = w->dmPrintQuality;
  if (w && w->dmSize > offsetof(DEVMODEW, dmYResolution) && w->dmYResolution > 0) p->dpiY = w->dmYResolution;
  SIZEL size{};
  RECTL area{};
  bool form = FormOf(printer, w, &size, &area);
  // The handle was needed for the DEVMODE and the form lookup; StartDocA opens another one for its
  // job.
  ClosePrinter(printer);
  if (!form) {
    SetLastError(ERROR_INVALID_FORM_NAME);
    return nullptr;
  }
  p->sheetWidth = ToPixels(size.cx, p->dpiX);
  p->sheetHeight = ToPixels(size.cy, p->dpiY);
  p->offsetX = ToPixels(area.left, p->dpiX);
  p->offsetY = ToPixels(area.top, p->dpiY);
  // Subtracts rounded edges instead of rounding the width, so the area's right edge lands on the
  // same pixel as the form's. At least one pixel remains, so the bitmap is not empty.
  int width = std::max(1, ToPixels(area.right, p->dpiX) - p->offsetX);
  int height = std::max(1, ToPixels(area.bottom, p->dpiY) - p->offsetY);
  Guard g(Mutex());
  p->pixels = NewBitmap(width, height, 32);
  std::fill(p->pixels->pixels.begin(), p->pixels->pixels.end(), 0xFFFFFFu);
  // The context and the bitmap object share these pixels, so what is drawn through the DC is what
  // WritePage reads.
  p->surface = static_cast<HBITMAP>(AddObject(p->pixels));
  HDC dc = QvCreateSurfaceDC(p->surface, nullptr, POINT{0, 0}, {RECT{0, 0, width, height}});
  if (!dc) {
    RemoveObject(p->surface);
    return nullptr;
  }
  Printers()[dc] = std::move(p);
  return dc;
}

int WINAPI StartDocA(HDC dc, const DOCINFOA* info) {
  Guard g(Mutex());
  PrinterContext* p = PrinterOf(dc);
  if (!p || !info || (info->cbSize != kDocInfoA32Size && info->cbSize != static_cast<int>(sizeof(DOCINFOA)))) {
    SetLastError(p ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
    return SP_ERROR;
  }
  // One document at a time per DC, since the context has a single job handle and a single raster
  // stream.
  if (p->job) {
    SetLastError(ERROR_BUSY);
    return SP_ERROR;
  }
  // On failure job goes back to null, because the other calls read a non-null job as an open
  // document.
  if (!OpenPrinterW(p->printer.c_str(), &p->job, nullptr)) {
    p->job = nullptr;
    return SP_ERROR;
  }
  std::u16string docName = info->lpszDocName ? QvAnsiToUtf16(info->lpszDocName) : u"";
  std::u16string output = info->lpszOutput ? QvAnsiToUtf16(info->lpszOutput) : u"";
  std::u16string raw = u"RAW";
  DOC_INFO_1W doc{docName.data(), info->lpszOutput ? output.data() : nullptr, raw.data()};
  DWORD id = StartDocPrinterW(p->job, 1, reinterpret_cast<LPBYTE>(&doc));
  if (id == 0) {
    ClosePrinter(p->job);
    p->job = nullptr;
    return SP_ERROR;
  }
  // Cleared before the stream opens, since opening may already write through WriteToJob.
  p->writeFailed = false;
  p->raster = cupsRasterOpenIO(WriteToJob, p, CUPS_RASTER_WRITE_PWG);
  if (!p->raster) {
    EndDocument(*p, true);
    return SP_ERROR;
  }
  return static_cast<int>(id);
}

int WINAPI StartPage(HDC dc) {
  Guard g(Mutex());
  PrinterContext* p = PrinterOf(dc);
  if (!p || !p->job || p->pageOpen) {
    SetLastError(p ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
    return SP_ERROR;
  }
  // Each page starts white, so anything drawn on the DC before StartPage is dropped.
  std::fill(p->pixels->pixels.begin(), p->pixels->pixels.end(), 0xFFFFFFu);
  p->pageOpen = true;
  return 1;
}

int WINAPI EndPage(HDC dc) {
  Guard g(Mutex());
  PrinterContext* p = PrinterOf(dc);
  if (!p || !p->job || !p->pageOpen) {
    SetLastError(p ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
    return SP_ERROR;
  }
  // Cleared before the write, so a page that fails is not open any more; the document itself stays
  // open until EndDoc or AbortDoc.
  p->pageOpen = false;
  if (!WritePage(*p)) {
    SetLastError(ERROR_WRITE_FAULT);
    return SP_ERROR;
  }
  return 1;
}

int WINAPI EndDoc(HDC dc) {
  Guard g(Mutex());
  PrinterContext* p = PrinterOf(dc);
  if (!p || !p->job) {
    SetLastError(p ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
    return SP_ERROR;
  }
  // A page without its EndPage is not written. The result is SP_ERROR if a write failed at any
  // time in the document.
  return EndDocument(*p, false) ? 1 : SP_ERROR;
}

int WINAPI AbortDoc(HDC dc) {
  Guard g(Mutex());
  PrinterContext* p = PrinterOf(dc);
  if (!p || !p->job) {
    SetLastError(p ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
    return SP_ERROR;
  }
  return EndDocument(*p, true) ? 1 : SP_ERROR;
}

int WINAPI GetObjectA(HGDIOBJ object, int size, LPVOID buffer) { return GetObjectW(object, size, buffer); }

}  // extern "C"
