// The printer back end's interface: the job record and the raster
// description that the RIP front end hands over, and the four entry points
// that the back end exports by ordinal through its table QvOrdinals
// (QV_ORDINALS of win32/modules.h): 1 BackendOpenJob, 2 BackendNewPage,
// 3 BackendWriteBand, 4 BackendCloseJob. Integers are 32-bit little-endian;
// both records have a fixed layout.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

// The job record (1032 bytes) given when a job opens.
struct BackendJobSettings {
  int32_t size;                 // 1032
  char16_t printerName[256];    // UTF-16, the last unit always 0
  char16_t documentName[256];
  int32_t jobId;
};
static_assert(sizeof(BackendJobSettings) == 1032);
static_assert(offsetof(BackendJobSettings, printerName) == 4);
static_assert(offsetof(BackendJobSettings, documentName) == 516);
static_assert(offsetof(BackendJobSettings, jobId) == 1028);

// One colorant of a page (an in-memory record of the front end's pool).
struct RasterColorant {
  RasterColorant* next;
  int32_t channel;
  char name[64];                // NUL-terminated
  float sRGB[3];
};

// The description of a rendered page and its bands (4120 bytes), handed over
// with every band. The two pointer fields of the layout (screen records at
// 340, colorant records at 360) keep their 32-bit width and hold 0: the
// native pointers follow the fixed part in RasterDescExtension.
struct RasterDesc {
  double xResolution;           // XResolution + XResFrac
  double yResolution;           // YResolution + YResFrac
  int32_t negativePrint;
  int32_t inputAttributes;
  int32_t leftMargin, rightMargin, topMargin, bottomMargin;
  int32_t imageWidth;           // pixels
  int32_t imageHeight;          // lines
  int32_t bandWidth;            // bits per line of one band plane
  int32_t bandHeight;           // lines per band
  int32_t numCopies;
  int32_t jobNumber;
  int32_t pageNumber;
  int32_t documentNumber;
  char jobName[256];
  int32_t runLength;
  int32_t outputAttributes;
  int32_t numScreens;           // run-length pages only
  uint32_t screens32;           // see RasterDescExtension
  int32_t insertSheet;
  int32_t numChannels;
  int32_t interleavingStyle;
  int32_t rasterDepth;          // bits per sample
  uint32_t colorants32;         // see RasterDescExtension
  char colorantFamily[64];
  int32_t separation;           // 1-based
  int32_t numSeparations;
  char pageBufferType[32];
  uint8_t bandStoreFlag;        // copied from bandStoreInUse at every band written
  char ptfDocumentDuplex[256];
  char ptfJobDuplex[256];
  char ptfMediaType[256];
  char ptfPageOutputColor[256];
  uint8_t zero1[3];
  int32_t ptfOutputDeviceBPP;
  int32_t ptfOutputDriverBPP;
  char ptfOutputQuality[256];
  int32_t ptfPageFaceUp;
  int32_t ptfPageCopyCount;
  int32_t ptfDocumentCopiesAllPages;
  int32_t ptfJobCopiesAllDocuments;
  char ptfJobOutputOptimization[256];
  char ptfPagePhotoPrintingIntent[256];
  char ptfJobHolePunch[256];
  char ptfDocumentHolePunch[256];
  char ptfJobRollCutAtEndOfJob[256];
  char ptfDocumentRollCut[256];
  char ptfJobStapleAllDocuments[256];
  char ptfDocumentStaple[256];
  int32_t ptfStapleAngle;
  int32_t ptfStapleSheetCapacity;
  char ptfPageBorderless[256];
  int32_t outputSuppressed;
  int32_t bandsPerPage;
  int32_t currentBand;          // the seek position
  int32_t bandsWritten;         // through the raster callback
  int32_t bytesPerBand;
  int32_t planesPerBand;
  int32_t bandStoreInUse;       // the page is painted in passes
  int32_t zero2;
};
static_assert(sizeof(RasterDesc) == 4120);
static_assert(offsetof(RasterDesc, negativePrint) == 16);
static_assert(offsetof(RasterDesc, leftMargin) == 24);
static_assert(offsetof(RasterDesc, imageWidth) == 40);
static_assert(offsetof(RasterDesc, bandWidth) == 48);
static_assert(offsetof(RasterDesc, numCopies) == 56);
static_assert(offsetof(RasterDesc, pageNumber) == 64);
static_assert(offsetof(RasterDesc, jobName) == 72);
static_assert(offsetof(RasterDesc, runLength) == 328);
static_assert(offsetof(RasterDesc, numScreens) == 336);
static_assert(offsetof(RasterDesc, screens32) == 340);
static_assert(offsetof(RasterDesc, insertSheet) == 344);
static_assert(offsetof(RasterDesc, numChannels) == 348);
static_assert(offsetof(RasterDesc, interleavingStyle) == 352);
static_assert(offsetof(RasterDesc, rasterDepth) == 356);
static_assert(offsetof(RasterDesc, colorants32) == 360);
static_assert(offsetof(RasterDesc, colorantFamily) == 364);
static_assert(offsetof(RasterDesc, separation) == 428);
static_assert(offsetof(RasterDesc, numSeparations) == 432);
static_assert(offsetof(RasterDesc, pageBufferType) == 436);
static_assert(offsetof(RasterDesc, bandStoreFlag) == 468);
static_assert(offsetof(RasterDesc, ptfDocumentDuplex) == 469);
static_assert(offsetof(RasterDesc, ptfJobDuplex) == 725);
static_assert(offsetof(RasterDesc, ptfMediaType) == 981);
static_assert(offsetof(RasterDesc, ptfPageOutputColor) == 1237);
static_assert(offsetof(RasterDesc, zero1) == 1493);
static_assert(offsetof(RasterDesc, ptfOutputDeviceBPP) == 1496);
static_assert(offsetof(RasterDesc, ptfOutputQuality) == 1504);
static_assert(offsetof(RasterDesc, ptfPageFaceUp) == 1760);
static_assert(offsetof(RasterDesc, ptfJobCopiesAllDocuments) == 1772);
static_assert(offsetof(RasterDesc, ptfJobOutputOptimization) == 1776);
static_assert(offsetof(RasterDesc, ptfPagePhotoPrintingIntent) == 2032);
static_assert(offsetof(RasterDesc, ptfDocumentStaple) == 3568);
static_assert(offsetof(RasterDesc, ptfStapleAngle) == 3824);
static_assert(offsetof(RasterDesc, ptfPageBorderless) == 3832);
static_assert(offsetof(RasterDesc, outputSuppressed) == 4088);
static_assert(offsetof(RasterDesc, bandsPerPage) == 4092);
static_assert(offsetof(RasterDesc, currentBand) == 4096);
static_assert(offsetof(RasterDesc, bandsWritten) == 4100);
static_assert(offsetof(RasterDesc, bytesPerBand) == 4104);
static_assert(offsetof(RasterDesc, planesPerBand) == 4108);
static_assert(offsetof(RasterDesc, bandStoreInUse) == 4112);

// One halftone screen of a run-length page (an in-memory record of the front
// end's pool, its spot name inside it).
struct RasterScreen {
  RasterScreen* next;
  int32_t screenIndex;
  float screenFrequency;
  float screenAngle;
  const char* spotName;         // NUL-terminated, right after the record
  int32_t screenId;
  int32_t screenColorant;
};

// The native pointers of a description; the front end allocates it right
// after the fixed part. RasterDescColorants() reaches it from the description.
struct RasterDescExtension {
  RasterColorant* colorants;    // the page's colorants, channel order as set
  RasterScreen* screens;        // run-length pages only
};

inline RasterDescExtension* RasterDescExt(const RasterDesc* desc) {
  return reinterpret_cast<RasterDescExtension*>(
      const_cast<char*>(reinterpret_cast<const char*>(desc)) + sizeof(RasterDesc));
}
inline const RasterColorant* RasterDescColorants(const RasterDesc* desc) {
  return desc ? RasterDescExt(desc)->colorants : nullptr;
}

// The back end writes all of its printer data through this callback, on the
// thread that called it: 0, or negative when the data could not be written.
typedef int32_t (*BackendWriteFn)(const void* data, int32_t length, void* context);

// Ordinal 1: opens a job; the back end sets the handle. Negative = failure.
typedef int32_t (*BackendOpenJobFn)(int32_t* handle, const BackendJobSettings* settings, BackendWriteFn write,
                                    void* context);
// Ordinal 2: the next page of an open job (the two middle arguments are 0).
typedef int32_t (*BackendNewPageFn)(int32_t handle, int32_t reserved1, int32_t reserved2, void* context);
// Ordinal 3: one band of the page, with the job's DEVMODE bytes.
typedef int32_t (*BackendWriteBandFn)(int32_t handle, const uint8_t* devmode, int32_t devmodeLength,
                                      const RasterDesc* desc, const uint8_t* band);
// Ordinal 4: closes the job.
typedef int32_t (*BackendCloseJobFn)(int32_t handle);

enum : uint16_t {
  BACKEND_ORDINAL_OPEN_JOB = 1,
  BACKEND_ORDINAL_NEW_PAGE = 2,
  BACKEND_ORDINAL_WRITE_BAND = 3,
  BACKEND_ORDINAL_CLOSE_JOB = 4,
};

}  // extern "C"
