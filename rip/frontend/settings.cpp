// The module-wide settings with their defaults at load.
#include "settings.h"

// Holds the storage and load-time defaults of the settings shared by the front end. Most are plain
// variables used directly; the package and its part provider are set together so that one is not
// left over from another job.
uint32_t outputMethod = OUTPUT_METHOD_TIFF;
uint32_t rasterStyle = RASTER_STYLE_CMYK;
double defaultResolution = 100.0;
bool printTicketSupport = true;
bool printTicketsInOutput = false;
XPSRIPMonitorProc monitorProc = nullptr;
const char* rasterFileNameFormat = nullptr;
char jobFileName[256] = "";
XPSRIPTicketProvider* ticketProviderOfJob = nullptr;
int32_t signatureValid = 1;
XPSRIPPackage* managedPackage = nullptr;
XPSRIPPartProvider* managedPartProvider = nullptr;
const char* pageBufferTypeOverride = nullptr;
bool jobTmpSwitchedOff = false;

// Every style other than RGB, not only CMYK, gets 2000.
double resolutionLimit(uint32_t style) { return style == RASTER_STYLE_RGB ? 1200.0 : 2000.0; }

void setManagedPackage(XPSRIPPackage* package, XPSRIPPartProvider* parts) {
  managedPackage = package;
  managedPartProvider = parts;
}
