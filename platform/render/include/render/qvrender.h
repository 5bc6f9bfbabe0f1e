// The printer back end's interface: the job settings and the raster
// description that cross to it, and its four entry points (exported by name
// and by ordinals 1 to 4 in QvOrdinals). The back end writes all of its
// printer data through the write callback given when the job opens.
#pragma once

#include <cstddef>
#include <cstdint>

#pragma GCC visibility push(default)

extern "C" {

// The job's record, built per job by the front end (1032 bytes, fixed layout).
struct BackendJobSettings {
  uint32_t size;                 // 1032
  char16_t printer_name[256];    // the last unit always 0
  char16_t document_name[256];   // the last unit always 0
  int32_t job_id;
};
static_assert(sizeof(BackendJobSettings) == 1032);
static_assert(offsetof(BackendJobSettings, printer_name) == 4);
static_assert(offsetof(BackendJobSettings, document_name) == 516);
static_assert(offsetof(BackendJobSettings, job_id) == 1028);

// One colorant of a page (a list in the front end's pool).
struct ColorantRecord {
  ColorantRecord* next;
  int32_t channel;
  char name[64];
  float srgb[3];
};

// One halftone screen of a run-length page (one pool block; the spot name
// follows the record).
struct ScreenRecord {
  ScreenRecord* next;
  int32_t index;
  float frequency;
  float angle;
  const char* spot_name;
  int32_t id;
  int32_t colorant;
};

// The description of one page (4120 bytes of fixed layout, integers 32-bit
// little-endian, strings terminated in fixed fields). The two 32-bit pointer
// fields of the fixed part (screen records at 340, colorants at 360) hold 0
// here; the native pointers sit in the extension after the fixed part.
struct RasterDesc {
  double x_resolution;           // 0: XResolution + XResFrac
  double y_resolution;           // 8
  int32_t negative_print;        // 16
  int32_t input_attributes;      // 20
  int32_t left_margin;           // 24
  int32_t right_margin;          // 28
  int32_t top_margin;            // 32
  int32_t bottom_margin;         // 36
  int32_t image_width;           // 40: pixels
  int32_t image_height;          // 44: lines
  int32_t band_width;            // 48: bits per line of one band plane
  int32_t band_height;           // 52: lines per band
  int32_t num_copies;            // 56
  int32_t job_number;            // 60
  int32_t page_number;           // 64
  int32_t document_number;       // 68
  char job_name[256];            // 72
  int32_t run_length;            // 328
  int32_t output_attributes;     // 332
  int32_t num_screens;           // 336
  uint32_t screens_field;        // 340: 0 (see screens below)
  int32_t insert_sheet;          // 344
  int32_t num_channels;          // 348
  int32_t interleaving_style;    // 352
  int32_t raster_depth;          // 356: bits per sample
  uint32_t colorants_field;      // 360: 0 (see colorants below)
  char colorant_family[64];      // 364
  int32_t separation;            // 428: 1-based
  int32_t num_separations;       // 432
  char page_buffer_type[32];     // 436
  uint8_t band_store_flag;       // 468
  char ptf_document_duplex[256]; // 469
  char ptf_job_duplex[256];      // 725
  char ptf_media_type[256];      // 981
  char ptf_page_output_color[256];  // 1237
  uint8_t zero1[3];              // 1493
  int32_t ptf_output_device_bpp; // 1496
  int32_t ptf_output_driver_bpp; // 1500
  char ptf_output_quality[256];  // 1504
  int32_t ptf_page_face_up;      // 1760
  int32_t ptf_page_copy_count;   // 1764
  int32_t ptf_document_copies_all_pages;  // 1768
  int32_t ptf_job_copies_all_documents;   // 1772
  char ptf_job_output_optimization[256];  // 1776
  char ptf_page_photo_printing_intent[256];  // 2032
  char ptf_job_hole_punch[256];  // 2288
  char ptf_document_hole_punch[256];  // 2544
  char ptf_job_roll_cut_at_end_of_job[256];  // 2800
  char ptf_document_roll_cut[256];  // 3056
  char ptf_job_staple_all_documents[256];  // 3312
  char ptf_document_staple[256]; // 3568
  int32_t ptf_staple_angle;      // 3824
  int32_t ptf_staple_sheet_capacity;  // 3828
  char ptf_page_borderless[256]; // 3832
  int32_t output_suppressed;     // 4088
  int32_t bands_per_page;        // 4092
  int32_t current_band;          // 4096
  int32_t bands_written;         // 4100
  int32_t bytes_per_band;        // 4104
  int32_t planes_per_band;       // 4108
  int32_t band_store_in_use;     // 4112
  int32_t zero2;                 // 4116
  // Extension (not part of the fixed record): the native list pointers.
  ScreenRecord* screens;
  ColorantRecord* colorants;
};
inline constexpr size_t kRasterDescFixedSize = 4120;
static_assert(offsetof(RasterDesc, screens) == kRasterDescFixedSize);
static_assert(offsetof(RasterDesc, negative_print) == 16);
static_assert(offsetof(RasterDesc, image_width) == 40);
static_assert(offsetof(RasterDesc, job_name) == 72);
static_assert(offsetof(RasterDesc, run_length) == 328);
static_assert(offsetof(RasterDesc, screens_field) == 340);
static_assert(offsetof(RasterDesc, num_channels) == 348);
static_assert(offsetof(RasterDesc, colorants_field) == 360);
static_assert(offsetof(RasterDesc, colorant_family) == 364);
static_assert(offsetof(RasterDesc, separation) == 428);
static_assert(offsetof(RasterDesc, page_buffer_type) == 436);
static_assert(offsetof(RasterDesc, band_store_flag) == 468);
static_assert(offsetof(RasterDesc, ptf_document_duplex) == 469);
static_assert(offsetof(RasterDesc, ptf_job_duplex) == 725);
static_assert(offsetof(RasterDesc, ptf_media_type) == 981);
static_assert(offsetof(RasterDesc, ptf_page_output_color) == 1237);
static_assert(offsetof(RasterDesc, ptf_output_device_bpp) == 1496);
static_assert(offsetof(RasterDesc, ptf_output_quality) == 1504);
static_assert(offsetof(RasterDesc, ptf_page_face_up) == 1760);
static_assert(offsetof(RasterDesc, ptf_job_copies_all_documents) == 1772);
static_assert(offsetof(RasterDesc, ptf_job_output_optimization) == 1776);
static_assert(offsetof(RasterDesc, ptf_document_staple) == 3568);
static_assert(offsetof(RasterDesc, ptf_staple_angle) == 3824);
static_assert(offsetof(RasterDesc, ptf_page_borderless) == 3832);
static_assert(offsetof(RasterDesc, output_suppressed) == 4088);
static_assert(offsetof(RasterDesc, bands_per_page) == 4092);
static_assert(offsetof(RasterDesc, bytes_per_band) == 4104);
static_assert(offsetof(RasterDesc, band_store_in_use) == 4112);

// Writes printer data to the job's output; negative on failure.
using BackendWriteFn = int32_t (*)(const void* data, int32_t length, void* context);

// Ordinal 1: opens a job and sets *handle (above 0). Negative on failure.
int32_t BackendOpenJob(int32_t* handle, const BackendJobSettings* settings, BackendWriteFn write,
                       void* output_context);
// Ordinal 2: the next page of an open job. Negative on failure.
int32_t BackendNewPage(int32_t handle, int32_t reserved1, int32_t reserved2, void* output_context);
// Ordinal 3: one band of the current page (BandHeight lines of BandWidth / 8
// bytes; the page's last band is padded). Negative on failure.
int32_t BackendWriteBand(int32_t handle, const uint8_t* devmode, int32_t devmode_length,
                         const RasterDesc* description, const uint8_t* band);
// Ordinal 4: ends the job and releases its handle. Negative on failure.
int32_t BackendCloseJob(int32_t handle);

using BackendOpenJobFn = decltype(&BackendOpenJob);
using BackendNewPageFn = decltype(&BackendNewPage);
using BackendWriteBandFn = decltype(&BackendWriteBand);
using BackendCloseJobFn = decltype(&BackendCloseJob);

}  // extern "C"

#pragma GCC visibility pop
