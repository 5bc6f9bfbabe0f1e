// The image filter modules that a RIP core can chain between its renderer
// and the page buffer to transform images block by block: the base filter
// "flt_filterbase" and the four modules built on it ("flt_null",
// "flt_convolve", "flt_decimate", "flt_interpolate"). Each module is one
// static KxFltApi record with its KxFltDetails. The front end exports none of
// them and registers none of them: a core that accepts filters takes a
// module's record from its get-api function. The records of the core's side
// (KxFilter, KxFilterInstance, KxFltImageData, KxImageBlock) are described
// here as the modules use them.
#pragma once

#include <cstddef>
#include <cstdint>

struct KxFilter;
struct KxFilterInstance;
struct KxFltImageData;
struct KxImageBlock;
struct KxPlane;

// Every plane of a block.
inline constexpr int32_t KX_FLT_ALL_PLANES = -1;

// The module's description: the name of the module it builds on, the
// record of that filter (stored by flt_init), and thirteen words that only
// the core interprets.
struct KxFltDetails {
  const char* base_name;
  KxFilter* base_filter;
  int32_t words[13];  // words 2 to 14
};

struct KxFltApi {
  int32_t version;  // 1
  const char* name;
  const char* display_name;
  void* reserved1;
  void* reserved2;
  int32_t (*flt_details)(KxFltDetails* details);
  int32_t (*flt_init)(KxFilter* filter);
  int32_t (*flt_finish)(KxFilter* filter);
  int32_t (*flt_configure)(KxFilter* filter, KxFltImageData* input_data, KxFltImageData* output_data,
                           int32_t* accept);
  int32_t (*flt_instance_new)(KxFilter* filter, KxFltImageData* input_data, KxFltImageData* output_data,
                              KxFilterInstance** filter_instance, void* params);
  int32_t (*flt_instance_delete)(KxFilterInstance* filter_instance);
  int32_t (*flt_get_block)(KxFilterInstance* filter_instance, int32_t bx, int32_t by, int32_t plane,
                           KxImageBlock* im_block);
  int32_t (*flt_release_block)(KxFilterInstance* filter_instance, int32_t keep, int32_t bx, int32_t by,
                               int32_t plane, KxImageBlock* im_block);
  int32_t (*flt_purge_block)(KxFilterInstance* filter_instance, int32_t bx, int32_t by, int32_t plane,
                             int32_t* freed);
  int32_t (*flt_purge)(KxFilterInstance* filter_instance, int32_t* count);
  int32_t (*flt_instance_end)(KxFilterInstance* filter_instance);
  void (*flt_spare)();
};

// One plane of a block: the store's (or the core's) allocation, the data's
// length and the data.
struct KxPlane {
  void* handle;
  int32_t length;
  uint8_t* data;
  void* reserved;
};

// A block of the grid: block (bx, by) covers the pixels from
// bx × (block bytes × 8 / bits) and the lines from by × block lines; edge
// blocks are cut to the image. A line of a block takes (bits × width + 7) / 8
// bytes; 16-bit samples are stored high byte first.
struct KxImageBlock {
  int32_t width;
  int32_t height;
  int32_t n_planes;
  KxPlane* planes;
};

// An image as the core describes it to a filter: a type code (the base
// filter takes only 2), bits (bits 0-5: bits a component), components, the
// size, and one pointer that a new instance takes over and frees.
struct KxFltImageData {
  int32_t type;
  int32_t bits;
  int32_t ncomps;
  int32_t width;
  int32_t height;
  void* owned;
};

inline constexpr int32_t kFltBitsMask = 0x3f;

// A node of an instance's owned list; the next pointer is its fourth word.
struct KxFltOwnedNode {
  void* word1;
  void* word2;
  void* word3;
  KxFltOwnedNode* next;
};

// One use of a filter on one image, allocated with the filter's alloc.
struct KxFilterInstance {
  int32_t size;  // the record's size in bytes
  KxFilter* filter;
  intptr_t tag;
  int32_t input_width;
  int32_t input_height;
  void* input_owned;
  int32_t input_bits;
  int32_t input_type;
  int32_t input_ncomps;
  int32_t output_width;
  int32_t output_height;
  void* output_owned;
  int32_t output_bits;
  int32_t output_type;
  int32_t output_image_ncomps;
  int32_t core_word1;
  intptr_t extra;
  void* im_store;   // set by the core
  void* alt_store;  // set by the core
  void* release_context;
  KxFltOwnedNode* owned;
  void* params;
  KxFilterInstance* prev;  // the previous filter's instance, set by the core
  int32_t core_word2;
};

// The core's record of a registered filter, in the members the modules use.
struct KxFilter {
  KxFltApi* kx_flt_api;
  // Memory.
  void* memory_context;
  void* (*alloc)(void* context, size_t size);
  void (*free)(void* context, void* pointer);
  // The image store, the core's cache of produced blocks.
  int32_t (*block_bytes)();  // a block's bytes across a line
  int32_t (*block_lines)();  // a block's lines
  int32_t (*has_block)(void* store, int32_t bx, int32_t by, int32_t plane);
  int32_t (*block_data)(void* store, int32_t bx, int32_t by, int32_t plane, uint8_t** data, int32_t* length);
  int32_t (*keep)(void* store, int32_t bx, int32_t by, int32_t plane);
  void (*release)(void* store, int32_t bx, int32_t by, int32_t plane, int32_t flag);
  void (*store_purge)(void* store, int32_t bx, int32_t by, int32_t plane, int32_t* argument);
  void (*destroy)(void* store);
  int32_t (*present_a)(void* store, int32_t bx, int32_t by, int32_t plane);
  int32_t (*present_b)(void* store, int32_t bx, int32_t by, int32_t plane);
  // Blocks and planes.
  void (*free_plane_data)(void* handle, void* release_context);
  int32_t (*find_filter)(const char* name, KxFilter** filter);
  int32_t (*new_block)(KxFilterInstance* instance, int32_t bx, int32_t by, int32_t plane, KxImageBlock* im_block);
  int32_t (*alloc_planes)(KxFilterInstance* instance, KxPlane** planes);
  void (*free_planes)(KxFilterInstance* instance, KxPlane* planes);
  void (*block_grid)(KxFilterInstance* instance, int32_t* columns, int32_t* rows, int32_t* planes);
  int32_t (*copy_block)(int32_t bx, int32_t by, int32_t plane, KxFilterInstance* source,
                        KxFilterInstance* destination, KxImageBlock* source_block, KxImageBlock* destination_block);
  // The entry points through which other modules call this filter.
  int32_t (*configure)(KxFilter* filter, KxFltImageData* input, KxFltImageData* output, int32_t* accept);
  int32_t (*finish)(KxFilter* filter);
  int32_t (*instance_new)(KxFilter* filter, KxFltImageData* input, KxFltImageData* output,
                          KxFilterInstance** instance, void* params);
  int32_t (*get_block)(KxFilterInstance* instance, int32_t bx, int32_t by, int32_t plane, KxImageBlock* im_block);
  int32_t (*purge_block)(KxFilterInstance* instance, int32_t bx, int32_t by, int32_t plane, int32_t* freed);
  int32_t (*release_block)(KxFilterInstance* instance, int32_t keep, int32_t bx, int32_t by, int32_t plane,
                           KxImageBlock* im_block);
  int32_t (*purge)(KxFilterInstance* instance, int32_t* count);
  int32_t (*instance_end)(KxFilterInstance* instance);
  int32_t (*instance_delete)(KxFilterInstance* instance);
  // The filter record of "flt_filterbase" that a derived filter builds on.
  KxFilter* base;
  // Two words that the derived modules copy into each new instance.
  intptr_t tag;
  intptr_t extra;
};

// The parameters of a convolve instance: divisor, offset and the number of
// taps, followed by that many taps (offsets added to the column and the
// line, and weights). The kernel belongs to the caller and must outlive the
// instance.
struct KxConvolveTap {
  int32_t dx;
  int32_t dy;
  double weight;
};

struct KxConvolveKernel {
  double divisor;
  double offset;
  int32_t taps;
};

// A kernel with its taps in one record.
template <int N>
struct KxConvolveKernelOf {
  KxConvolveKernel head;
  KxConvolveTap tap[N];
};

// The taps that follow a kernel's head.
inline const KxConvolveTap* KxConvolveTaps(const KxConvolveKernel* kernel) {
  return reinterpret_cast<const KxConvolveTap*>(kernel + 1);
}

// The base module's record (it has no get-api function of its own; a core
// that chains filters registers it under its name for the others to find).
extern KxFltApi filterbase_api;

// The derived modules' records.
KxFltApi* nullGetApi();
KxFltApi* convolveGetApi();
KxFltApi* decimateGetApi();
KxFltApi* interpolateGetApi();
