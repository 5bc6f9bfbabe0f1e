// The Windows-printer output: each rendered 8-bit RGB page printed on a
// Windows printer (the harness's -u printer, else the default one) through
// the spooler and GDI. The document stays open from the first page of a job
// to its end; each page line is stretched onto the printer's sheet, whose
// corner is the page's origin.
#pragma once

#include <cstddef>
#include <cstdint>

#include "render/qvrender.h"

// Prepares the printer (at the first page of a job) and starts a page:
// *result 1 ready, 0 failed (with everything this call took released).
void winprintOpenPage(const RasterDesc* desc, int32_t* result);
// Paints each line of the band while its printer row is on the sheet: 0.
int32_t winprintWriteBand(const uint8_t* band, int32_t lines, int32_t stride);
// Ends the page: 0, the caller's handle cleared.
int32_t winprintClosePage(void** output);
// Ends the document and releases the printer: 0.
int32_t winprintEndJob();
// The default printer's name into the buffer (size in characters, in and
// out), through "winspool.drv": false on any failure.
bool winprintDefaultPrinter(char* buffer, uint32_t* size);
// Formats a message, adds a line feed and writes it to the debugger output
// and standard output.
void winprintLog(const char* format, ...) __attribute__((format(printf, 1, 2)));
