// The run-length output: each run-length page in a file of its own, record
// by record as the core delivers them, behind a 12-byte header {0, width,
// lines} (32-bit little-endian words). A page painted in passes keeps its
// earlier passes in "partial.rle" of the kit folder; each pass is merged
// line by line after them through "merge.rle", so that the page's file
// finally holds, for every line, the runs of each pass in order.
//
// A record: a header word (bits 0-5 kind 4, bits 8-15 a marker the writer
// clears, bits 16-31 the length in bytes, 1 to 512 words), then its payload
// words; a line ends with the record whose last word is 5.
#pragma once

#include <cstdint>

#include "pfile.h"
#include "render/qvrender.h"

// A node of the list in which the core hands a band's run-length data over:
// the next node (null at the end), then one record, header first.
struct RleBlock {
  RleBlock* next;
  uint32_t record[1];
};

// One open page, from the pool, with its path behind it.
struct RleOutput {
  PfileHandle* file;
  int32_t bandStore;   // the page is painted in passes: this pass is kept
  const char* path;
};

// 0 ready, -1 failure, -2 no path (or one of more than 255 characters) or
// no memory.
int32_t rleOpenPage(const char* fileName, const RasterDesc* desc, RleOutput** out);
// 0, -1 a write failed, -2 a malformed block (nothing of the list written).
int32_t rleWriteBand(RleBlock* first, RleOutput* output);
// Status 0 finishes the page (-1 when that fails), any other status
// discards it and is returned. Frees the record and clears the pointer.
int32_t rleEndPage(int32_t status, RleOutput** output);

// Merges the earlier passes at `partial` and the page's file into
// `mergePath`, line by line: false on any failure, with the scratch file
// removed and the other two as they were.
bool rleMerge(const char* partial, const char* mergePath, const RleOutput* output);
// Folder + name, in at most 255 characters.
bool rleJoinPath(char* out, const char* folder, const char* name);
// The path of a file of the kit folder.
bool rleKxFilePath(char* out, const char* name);
