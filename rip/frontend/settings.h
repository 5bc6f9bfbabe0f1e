// The front end's module-wide settings. Each has one writer (the exported
// setters and the job runner, on the caller's thread between jobs); the
// devices and outputs read them on the RIP thread while the caller waits.
#pragma once

#include <cstdint>

#include "xpsrip.h"

enum : uint32_t {
  OUTPUT_METHOD_TIFF = 0,
  OUTPUT_METHOD_XPS = 1,
  OUTPUT_METHOD_XPSPIPE = 2,
  OUTPUT_METHOD_RAW = 3,
};

enum : uint32_t {
  RASTER_STYLE_CMYK = 0,
  RASTER_STYLE_RGB = 1,
};

extern uint32_t outputMethod;
extern uint32_t rasterStyle;
extern double defaultResolution;
extern bool printTicketSupport;     // PrintTicket handling
extern bool printTicketsInOutput;   // PrintTickets in the output
extern XPSRIPMonitorProc monitorProc;
extern const char* rasterFileNameFormat;  // the caller's text, or null for the default
extern char jobFileName[256];
extern XPSRIPTicketProvider* ticketProviderOfJob;
extern int32_t signatureValid;
extern XPSRIPPackage* managedPackage;
extern XPSRIPPartProvider* managedPartProvider;
// Set only by the command-line harness (its caller keeps the texts alive):
// the PageBufferType that the raster callback takes for every page in place
// of the page's own (a page-buffer name, without a leading "/"), or null;
// and whether StartXPSRIP leaves %jobtmp% unmounted (temporary caches in RAM).
extern const char* pageBufferTypeOverride;
extern bool jobTmpSwitchedOff;

// The package and part provider of a managed-package job (null, null after it).
void setManagedPackage(XPSRIPPackage* package, XPSRIPPartProvider* parts);

// The resolution limit of a raster style: 2000 dpi for CMYK, 1200 for RGB.
double resolutionLimit(uint32_t style);
