// The XPS output of TIFF pages: every rendered page of a job becomes a TIFF
// part of an XPS package with one fixed page per copy that shows it over the
// whole page, and, when PrintTickets are to be shown in the output, red text
// lines listing the page's PrintTicket values in a font that the package
// carries as an obfuscated font part. The package is a ZIP archive that
// %zipgen% writes, into a host folder through %zipout% or onto the job's
// output stream through %pipeline%.
#pragma once

#include <cstdint>
#include <string>

#include "render/qvrender.h"

struct XpsRasterPackage;

// Opens a page: the first page (a null handle) starts the package and the
// archive. 0, -1 (the archive does not start or a page part is not written),
// -2 (no memory, or the TIFF cannot be opened), or the TIFF writer's result.
int32_t xpsrastOpenPage(const RasterDesc* desc, const char* fileName, XpsRasterPackage** handle);
// The band's rows into the page's TIFF: 0, or non-zero (the package failed).
int32_t xpsrastWriteBand(XpsRasterPackage* package, const uint8_t* band, int32_t lines, int32_t bytesPerLine);
// Closes the page's TIFF with the status: the TIFF writer's result.
int32_t xpsrastClosePage(XpsRasterPackage* package, int32_t status);
// Writes the package's structure and ends the archive, unless a page failed:
// 1 success (also without a package), 0 failure. Frees and clears the handle.
int32_t xpsrastEndJob(XpsRasterPackage** handle);
// 1 for the archive in the output name's host folder (the default), 2 for
// the archive on the job's output stream: 1; other values 0.
int32_t xpsrastSetOutputDevice(int32_t device);

// ---- the texts, for whoever checks them ---------------------------------------------------

// The copies of a page: the product of the three copy counts (each below 1
// counting as 1), at most 999.
int32_t xpsrastCopies(const RasterDesc* desc);
// The PrintTicket summary of a page: its Glyphs lines, at most 4095 bytes.
std::string xpsrastSummary(const RasterDesc* desc, const char* fontPart);
// The fixed page showing the TIFF entry, with the summary after the path.
std::string xpsrastFixedPage(const RasterDesc* desc, const char* tiffName, const std::string& summary);
// A value as text XML carries: & < > " escaped, controls and bytes that are
// not UTF-8 as "?".
std::string xpsrastEscape(const char* text);
