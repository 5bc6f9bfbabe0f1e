// The exported setters that apply to every later job.
#include "xpsrip.h"

#include "pfile.h"
#include "settings.h"

QV_EXPORT int32_t SetOutputMethod(uint32_t method) {
  if (method > OUTPUT_METHOD_RAW) return 0;
  outputMethod = method;
  return 1;
}

QV_EXPORT int32_t SetRasterStyle(uint32_t style) {
  if (style > RASTER_STYLE_RGB) return 0;
  rasterStyle = style;
  return 1;
}

// The limit follows the raster style at the time of the call.
QV_EXPORT int32_t SetDefaultResolution(double dpi) {
  if (!(dpi >= 72.0 && dpi <= resolutionLimit(rasterStyle))) return 0;
  defaultResolution = dpi;
  return 1;
}

QV_EXPORT int32_t SetKXDir(const char* folder) { return pfileSetKXFolder(folder) ? 1 : 0; }

QV_EXPORT int32_t SetXPSPrintTicketSupport(int32_t mode) {
  switch (mode) {
    case 0:
      printTicketSupport = false;
      return 1;
    case 1:
      printTicketSupport = true;
      printTicketsInOutput = false;
      return 1;
    case 2:
      printTicketSupport = true;
      printTicketsInOutput = true;
      return 1;
    default:
      return 0;
  }
}
