// What the filter modules share: the base purge and the table of blocks a
// computation fetches from the previous filter.
#include "fltcommon.h"

#include <cstring>

// Passes purge requests down a chain of filter instances and keeps the table of blocks that a
// computation borrows from the previous filter. A purge visits the blocks present in the
// instance's store, stops at the first non-zero result, and then hands over to the previous
// filter's own purge, even when there is no store. A table has to be allocated before blocks are
// fetched into it, and released once their samples are no longer read.
int32_t purgePrevious(KxFilterInstance* filter_instance, int32_t* count,
                      int32_t (*present)(void* store, int32_t bx, int32_t by, int32_t plane)) {
  KxFilterInstance* prev = filter_instance->prev;
  KxFilter* filter = filter_instance->filter;
  if (prev && filter_instance->im_store) {
    int32_t columns = 0, rows = 0, planes = 0;
    filter->block_grid(filter_instance, &columns, &rows, &planes);
    for (int32_t row = 0; row < rows; ++row)
      for (int32_t column = 0; column < columns; ++column) {
        if (!present(filter_instance->im_store, column, row, KX_FLT_ALL_PLANES)) continue;
        int32_t result = purgeOne(prev, column, row, KX_FLT_ALL_PLANES, count, filter_instance->output_image_ncomps);
        if (result != 0) return result;
      }
  }
  if (prev) return prev->filter->purge(prev, count);
  return 0;
}

int32_t purgeOne(KxFilterInstance* prev, int32_t bx, int32_t by, int32_t plane, int32_t* count, int32_t add) {
  int32_t freed = 0;
  int32_t result = prev->filter->purge_block(prev, bx, by, plane, &freed);
  if (result == 0 && freed && count) *count += add;
  return result;
}

bool fetchedAllocate(FetchedBlocks& table, KxFilterInstance* filter_instance, int32_t plane, int32_t c0, int32_t c1,
                     int32_t r0, int32_t r1) {
  KxFilter* filter = filter_instance->filter;
  table.prev = filter_instance->prev;
  table.plane = plane;
  table.column0 = c0;
  table.row0 = r0;
  // Both ends are inclusive, so c0 = 2 and c1 = 4 give 3 columns; a reversed range gives none.
  table.columns = c1 >= c0 ? c1 - c0 + 1 : 0;
  table.rows = r1 >= r0 ? r1 - r0 + 1 : 0;
  size_t n = static_cast<size_t>(table.columns) * static_cast<size_t>(table.rows);
  size_t bytes = n * (sizeof(KxImageBlock) + sizeof(bool));
  // One allocation holds the records and then their flags. An empty table still asks for one byte,
  // so null means failure.
  void* memory = filter->alloc(filter->memory_context, bytes ? bytes : 1);
  if (!memory) {
    table.blocks = nullptr;
    table.fetched = nullptr;
    return false;
  }
  std::memset(memory, 0, bytes);
  table.blocks = static_cast<KxImageBlock*>(memory);
  table.fetched = reinterpret_cast<bool*>(table.blocks + n);
  return true;
}

int32_t fetchedGet(FetchedBlocks& table, int32_t column, int32_t row) {
  // Column and row must lie inside the allocated range. With column0 = 2, row0 = 1 and 3 columns,
  // column 4 of row 2 is record 1 * 3 + 2 = 5.
  size_t i = static_cast<size_t>(row - table.row0) * static_cast<size_t>(table.columns) +
             static_cast<size_t>(column - table.column0);
  int32_t result = table.prev->filter->get_block(table.prev, column, row, table.plane, &table.blocks[i]);
  // A failed fetch stays unmarked, so fetchedRelease skips it.
  if (result == 0) table.fetched[i] = true;
  return result;
}

void fetchedRelease(FetchedBlocks& table, KxFilterInstance* filter_instance) {
  if (!table.blocks) return;
  for (int32_t r = 0; r < table.rows; ++r)
    for (int32_t c = 0; c < table.columns; ++c) {
      size_t i = static_cast<size_t>(r) * static_cast<size_t>(table.columns) + static_cast<size_t>(c);
      if (table.fetched[i])
        table.prev->filter->release_block(table.prev, 0, table.column0 + c, table.row0 + r, table.plane,
                                          &table.blocks[i]);
    }
  KxFilter* filter = filter_instance->filter;
  // The flags share this allocation, so one free covers both.
  filter->free(filter->memory_context, table.blocks);
  table.blocks = nullptr;
  table.fetched = nullptr;
}
