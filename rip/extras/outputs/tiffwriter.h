// The TIFF writer: one rendered page as an uncompressed baseline TIFF,
// written band by band as the page is rendered. The header, of a fixed size
// (rounded up to 2048 bytes), goes out when the page opens; then the rows of
// each band as the page buffer delivers them. The target is a host file
// (through the pfile layer) or an entry of the archive that %zipgen% is
// writing.
#pragma once

#include <cstdint>

#include "pfile.h"
#include "render/qvrender.h"

// One page being written; from the pool, with its name behind it.
struct TiffHandle {
  PfileHandle* file;       // the host file, null until opened
  int32_t entry;           // the archive entry's descriptor, -1 until opened
  const char* name;        // the name (right after the record)
  int32_t toFile;          // 1 host file, 0 archive entry
  // The page's layout and how far its rows have come.
  int32_t bytesPerRow;
  int32_t height;          // rows of the page (of each plane)
  int32_t planes;          // 1, or the samples of a planar page
  int32_t rowsPerStrip;    // the band height of a page whose bands hold every plane
  int32_t bandInterleaved; // each band holds its rows of every plane, plane after plane
  int32_t wordSwap;        // 1-bit samples: native 32-bit words into pixel order
  int32_t plane;           // the plane being written (one plane after the other)
  int32_t rowsDone;        // rows of the page (or of the plane) written so far
  uint8_t* scratch;        // a band's rows gathered for one write (pool), or null
  int32_t scratchSize;
};

// Filled from a raster description by tiffPhotometric.
struct TiffInfo {
  int32_t subfileType;     // 0
  int32_t width, height;
  int16_t bitsPerSample;
  int16_t photometric;     // 0 WhiteIsZero, 1 BlackIsZero, 2 RGB, 5 Separated
  int16_t samplesPerPixel;
  int32_t rowsPerStrip;
  int16_t xResolution, yResolution;
  int16_t planarConfiguration;  // 1 chunky, 2 planar
  int16_t resolutionUnit;       // 2 (inch)
  int32_t banded;               // 0 for a page written one plane after the other
  int32_t bigEndian;            // 0 "II", 1 "MM"
};

// A handle for a name: to-file 1 for a host file, 0 for an archive entry.
// Null when the pool has no room.
TiffHandle* tiffNewHandle(const char* name, int32_t toFile);
// Opens the target and writes the header for the page: 0, -1 (the header
// could not be written) or -2 (a page the writer does not take, a target
// that does not open, no memory). Without a handle one is made for a host
// file of that name. On failure the target is removed and the handle freed
// and cleared.
int32_t tiffOpen(const char* name, const RasterDesc* desc, TiffHandle** handle);
// Writes the rows of a band: each line's first bytes-per-row bytes, at most
// as many rows as the page (or plane) has left. A page whose bands hold every
// plane gives `lines` rows of each plane, the planes `rowsPerStrip` lines
// apart. 0, or -1 when a line is shorter than a row or the write fails.
int32_t tiffWriteStrip(int32_t lines, int32_t bytesPerLine, TiffHandle* handle, const uint8_t* data);
// Closes the target and frees and clears the handle: the status, or -2 when
// the close failed under a status of 0. A non-zero status deletes the target.
int32_t tiffClose(TiffHandle** handle, int32_t status);
// The page's TIFF fields; false for a page the writer does not take.
bool tiffPhotometric(const RasterDesc* desc, TiffInfo* info);
// The byte order of the pages opened from now on: 0 "II" (the default), 1
// "MM". Pages of 16-bit samples are written only as "II", the order the page
// buffer delivers them in.
void tiffSetBigEndian(int32_t bigEndian);
