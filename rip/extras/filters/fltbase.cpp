// The base filter "flt_filterbase": instances, and blocks served from an
// instance's store. The derived modules reach it through the base record's
// entry points or by copying its slots.
#include "fltcommon.h"

namespace {

// Serves image blocks from a store attached to a filter instance, through the table of entry
// points at the end. fltInstanceNew fills an instance from the input and output image data;
// fltGetBlock then points an image block's planes at store data and keeps each plane, and
// fltReleaseBlock undoes that. Store access, allocation and freeing go through the filter record.
// Ending an instance destroys its store, while deleting it frees the memory it owns; neither frees
// the instance record itself.
const char kSource[] = "filterbase";

KxFltDetails filterbase_details = {
    nullptr, nullptr, {8, 100, 16384, 16384, 16384, 16384, 2, 16384, 8, 8192, 8192, 0, 0}};

#define BASE_ASSERT(condition, text) RIP_ASSERT(kSource, condition, text)

// Compares the table's address, not its contents: a filter that carries a copy of these slots in
// its own table does not pass. The functions that take a filter rather than an instance all check
// this.
void assertFilter(KxFilter* filter) {
  BASE_ASSERT(filter != nullptr, "filter != NULL");
  BASE_ASSERT(filter->kx_flt_api == &filterbase_api, "filter->kx_flt_api == &filterbase_api");
}

// Checks pointers only, not which table the filter uses, so the instance functions also accept
// instances of filters with another table.
void assertInstance(KxFilterInstance* filter_instance) {
  BASE_ASSERT(filter_instance != nullptr, "filter_instance != NULL");
  BASE_ASSERT(filter_instance->filter != nullptr, "filter_instance->filter != NULL");
}

int32_t fltDetails(KxFltDetails* details) {
  BASE_ASSERT(details != nullptr, "details != NULL");
  *details = filterbase_details;
  return 0;
}

int32_t fltInit(KxFilter* filter) {
  assertFilter(filter);
  return 0;
}

int32_t fltFinish(KxFilter* filter) {
  assertFilter(filter);
  return 0;
}

int32_t fltConfigure(KxFilter* filter, KxFltImageData* input_data, KxFltImageData*, int32_t* accept) {
  assertFilter(filter);
  // The answer is only ever lowered to 0, so the caller must preset *accept. A null input is
  // refused; the output is not looked at.
  if (accept && !(input_data && input_data->type == 2 && (input_data->bits & kFltBitsMask) == 8)) *accept = 0;
  return 0;
}

// Makes an instance when *filter_instance is null, otherwise refreshes the one passed in. A null
// input or output leaves that side's fields as they were. Returns 1 when the allocation fails,
// with *filter_instance still null.
int32_t fltInstanceNew(KxFilter* filter, KxFltImageData* input, KxFltImageData* output,
                       KxFilterInstance** filter_instance, void* params) {
  assertFilter(filter);
  BASE_ASSERT(filter_instance != nullptr, "filter_instance != NULL");
  KxFilterInstance* instance = *filter_instance;
  if (!instance) {
    instance = static_cast<KxFilterInstance*>(filter->alloc(filter->memory_context, sizeof(KxFilterInstance)));
    if (!instance) return 1;
    *instance = KxFilterInstance{};
    instance->size = static_cast<int32_t>(sizeof(KxFilterInstance));
    instance->filter = filter;
    *filter_instance = instance;
  }
  instance->tag = filter->tag;
  if (input) {
    instance->input_width = input->width;
    instance->input_height = input->height;
    // The instance takes this pointer over: fltInstanceDelete frees it.
    instance->input_owned = input->owned;
    instance->input_bits = input->bits;
    instance->input_type = input->type;
    instance->input_ncomps = input->ncomps;
  }
  if (output) {
    instance->output_width = output->width;
    instance->output_height = output->height;
    instance->output_owned = output->owned;
    instance->output_bits = output->bits;
    instance->output_type = output->type;
    instance->output_image_ncomps = output->ncomps;
  }
  instance->params = params;
  return 0;
}

int32_t fltInstanceDelete(KxFilterInstance* filter_instance) {
  assertInstance(filter_instance);
  KxFilter* filter = filter_instance->filter;
  for (KxFltOwnedNode* node = filter_instance->owned; node;) {
    // Read before the node is freed, since the link lives inside it.
    KxFltOwnedNode* next = node->next;
    filter->free(filter->memory_context, node);
    node = next;
  }
  filter_instance->owned = nullptr;
  if (filter_instance->input_owned) filter->free(filter->memory_context, filter_instance->input_owned);
  if (filter_instance->output_owned) filter->free(filter->memory_context, filter_instance->output_owned);
  // Cleared so that a second delete finds nothing to free.
  filter_instance->input_owned = nullptr;
  filter_instance->output_owned = nullptr;
  return 0;
}

// Returns 0 with the planes filled and kept, -1 when there is no store or the block or one of its
// planes cannot be had, or the code of a failed alloc_planes. On failure im_block loses its plane
// array, even one it came in with.
int32_t fltGetBlock(KxFilterInstance* filter_instance, int32_t bx, int32_t by, int32_t plane, KxImageBlock* im_block) {
  assertInstance(filter_instance);
  KxFilter* filter = filter_instance->filter;
  void* store = filter_instance->im_store;
  int32_t result = -1;
  PlaneRange planes = planeRange(plane, filter_instance->output_image_ncomps);
  int32_t keptEnd = planes.first;  // the planes this call kept: first .. keptEnd - 1
  if (store && filter->has_block(store, bx, by, plane)) {
    BASE_ASSERT(im_block->n_planes == filter_instance->output_image_ncomps || im_block->n_planes == 0,
                "(im_block->n_planes == filter_instance->output_image_ncomps) || (im_block->n_planes == 0)");
    int32_t span = blockPixels(filter, filter_instance->output_bits);
    // Blocks at the right and bottom edges are cut to the image: with a span of 256 and an output
    // width of 600, column 2 gets min(256, 600 - 512) = 88.
    int32_t width = std::min(span, filter_instance->output_width - bx * span);
    int32_t height = std::min(filter->block_lines(), filter_instance->output_height - by * filter->block_lines());
    result = 0;
    // A plane array of the right count is reused; otherwise a new one is allocated.
    if (im_block->n_planes != filter_instance->output_image_ncomps || !im_block->planes) {
      im_block->n_planes = filter_instance->output_image_ncomps;
      result = filter->alloc_planes(filter_instance, &im_block->planes);
    }
    if (result == 0) {
      im_block->width = width;
      im_block->height = height;
      for (int32_t p = planes.first; p < planes.end; ++p) {
        KxPlane& target = im_block->planes[p];
        if (!filter->block_data(store, bx, by, p, &target.data, &target.length) ||
            !filter->keep(store, bx, by, p)) {
          result = -1;
          break;
        }
        // Moved on only after keep succeeds: if plane 2 of 0 to 3 fails, keptEnd is 2 and only
        // planes 0 and 1 are released below. Without a store it stays at the first plane, so
        // release is never called with a null store.
        keptEnd = p + 1;
      }
      if (result == 0) return 0;
    }
  }
  if (im_block->planes) {
    // Only what this call kept goes back, so that the store's counts stay
    // as they were before it.
    for (int32_t p = planes.first; p < keptEnd; ++p) filter->release(store, bx, by, p, 1);
    filter->free_planes(filter_instance, im_block->planes);
    im_block->planes = nullptr;
    im_block->n_planes = 0;
  }
  return result;
}

int32_t fltReleaseBlock(KxFilterInstance* filter_instance, int32_t keep, int32_t bx, int32_t by, int32_t plane,
                        KxImageBlock* im_block) {
  assertInstance(filter_instance);
  KxFilter* filter = filter_instance->filter;
  void* store = filter_instance->im_store;
  PlaneRange planes = planeRange(plane, filter_instance->output_image_ncomps);
  // A nonzero keep adds one more keep per plane and leaves im_block untouched, so the block needs
  // a further release later.
  if (keep) {
    if (store)
      for (int32_t p = planes.first; p < planes.end; ++p) filter->keep(store, bx, by, p);
    return 0;
  }
  if (im_block->planes) {
    // The second bound stops a plane number beyond the block's own array from being touched.
    for (int32_t p = planes.first; p < planes.end && p < im_block->n_planes; ++p) {
      KxPlane& target = im_block->planes[p];
      // With a store the data belongs to it, so the plane only drops its pointer; without one the
      // plane's handle owns the data and is freed here.
      if (store) {
        filter->release(store, bx, by, p, 0);
        target.data = nullptr;
      } else if (target.handle) {
        filter->free_plane_data(target.handle, filter_instance->release_context);
        target.handle = nullptr;
        target.data = nullptr;
      }
    }
    filter->free_planes(filter_instance, im_block->planes);
  }
  im_block->planes = nullptr;
  im_block->n_planes = 0;
  return 0;
}

int32_t fltPurgeBlock(KxFilterInstance* filter_instance, int32_t bx, int32_t by, int32_t plane, int32_t* freed) {
  assertInstance(filter_instance);
  KxFilter* filter = filter_instance->filter;
  void* store = filter_instance->im_store ? filter_instance->im_store : filter_instance->alt_store;
  if (!store) {
    KxFilterInstance* prev = filter_instance->prev;
    // An instance without a store passes the request to the previous one, through that instance's
    // own filter, and so on back until a store is found or the chain ends.
    return prev ? prev->filter->purge_block(prev, bx, by, plane, freed) : 0;
  }
  int32_t count = filter_instance->output_image_ncomps;
  // For all planes the count comes from the store's grid instead of the instance's output
  // components.
  if (plane == KX_FLT_ALL_PLANES) {
    int32_t columns = 0, rows = 0;
    filter->block_grid(filter_instance, &columns, &rows, &count);
  }
  PlaneRange planes = planeRange(plane, count);
  for (int32_t p = planes.first; p < planes.end; ++p) filter->store_purge(store, bx, by, p, freed);
  return 0;
}

int32_t fltPurge(KxFilterInstance* filter_instance, int32_t* count) {
  assertInstance(filter_instance);
  return purgePrevious(filter_instance, count, filter_instance->filter->present_a);
}

int32_t fltInstanceEnd(KxFilterInstance* filter_instance) {
  assertInstance(filter_instance);
  KxFilter* filter = filter_instance->filter;
  void* store = filter_instance->im_store ? filter_instance->im_store : filter_instance->alt_store;
  if (store) filter->destroy(store);
  // With both pointers cleared, a second end does nothing and a later fltGetBlock returns -1.
  filter_instance->im_store = nullptr;
  filter_instance->alt_store = nullptr;
  return 0;
}

void fltSpare() {}

}  // namespace

// The initializers are positional, so their order must follow the fields of KxFltApi.
KxFltApi filterbase_api = {
    1, "flt_filterbase", "Filterbase", nullptr, nullptr, fltDetails, fltInit, fltFinish, fltConfigure,
    fltInstanceNew, fltInstanceDelete, fltGetBlock, fltReleaseBlock, fltPurgeBlock, fltPurge, fltInstanceEnd,
    fltSpare};
