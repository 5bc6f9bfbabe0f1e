// %pagebuffer%: the parameter table, the raster description of the open
// page, band delivery to the raster callback, and the tickle that polls the
// job's abort test. A page painted in passes (PrintPage false) keeps its
// bands in the band store, from which the core reads them back.
#include <climits>
#include <cstddef>
#include <cstring>

#include "bandstore.h"
#include "mem.h"
#include "pagebuffer.h"
#include "screens.h"
#include "settings.h"
#include "skindevs.h"
#include "skinkit.h"

namespace {

// The flags combine in the rows below: 6 is settable and ranged but without a value until the core
// sets one, 7 has a value from the start, 1 can be read but not set, and 2 is settable with its
// limits ignored.
enum : int32_t {
  ROW_SET = 1,        // the parameter has a value
  ROW_SETTABLE = 2,   // the core may set it
  ROW_RANGED = 4,     // values within minimum and maximum (strings: a length)
};

// One parameter the core can name. The value points into the one Values object, and the type
// decides how it is cast: int32_t for integers and booleans, float for reals, a char buffer for
// strings. The Colorant row has no storage, so its pointer is null.
struct Row {
  const char* name;
  int32_t nameLength;  // filled by dev_init
  int32_t flags;
  int32_t type;
  void* value;
  int32_t minimum, maximum;
};

// The upper limit of rows that only need a lower bound.
constexpr int32_t kMax = INT32_MAX;

// Parameter values. They keep their values from page to page and job to job.
struct Values {
  // Booleans are int32_t, not bool, because the set and get code reaches them through an int32_t
  // pointer.
  int32_t imageWidth = 0, imageHeight = 0;
  int32_t leftMargin = 0, rightMargin = 0, topMargin = 0, bottomMargin = 0;
  int32_t xResolution = 300;
  float xResFrac = 0.0f;
  int32_t yResolution = 300;
  float yResFrac = 0.0f;
  int32_t negativePrint = 0;
  int32_t inputAttributes = 0, outputAttributes = 0;
  int32_t numCopies = 1;
  int32_t insertSheet = 0;
  char jobName[256] = "";
  int32_t jobNumber = 0;
  int32_t bandWidth = 0, bandHeight = 0, numBands = 1;
  int32_t separation = 1;
  int32_t pageNumber = 1, documentNumber = 0;
  int32_t printPage = 0, runLength = 0;
  int32_t rasterDepth = 1, interleavingStyle = 1, numChannels = 1;
  char colorantFamily[64] = "";
  int32_t numColorants = 0;
  int32_t ffff = 0;
  int32_t writeAllOutput = 0, multipleCopies = 0;
  int32_t printerStatus = 0x7FFFFF80;
  char printerMessage[32] = "Unknown Error";
  char pageBufferType[32] = "LE";
  int32_t numSeparations = 0;
  int32_t bandsCopied = 0;
  // The Ptf fields from here to ptfPageBorderless must stay contiguous, since pageBufferStartJob
  // resets them as one byte range. A value that should outlive a job belongs outside that range.
  char ptfDocumentDuplex[256] = "", ptfJobDuplex[256] = "", ptfMediaType[256] = "", ptfPageOutputColor[256] = "";
  int32_t ptfOutputDeviceBPP = 0, ptfOutputDriverBPP = 0;
  char ptfOutputQuality[256] = "";
  int32_t ptfPageFaceUp = 1;
  int32_t ptfPageCopyCount = 1, ptfDocumentCopiesAllPages = 1, ptfJobCopiesAllDocuments = 1;
  int32_t ptfSystemErrorLevel = 0;
  int32_t ptfEmulateXPSPT = 0;
  char ptfJobOutputOptimization[256] = "", ptfPagePhotoPrintingIntent[256] = "", ptfJobHolePunch[256] = "",
       ptfDocumentHolePunch[256] = "", ptfJobRollCutAtEndOfJob[256] = "", ptfDocumentRollCut[256] = "",
       ptfJobStapleAllDocuments[256] = "", ptfDocumentStaple[256] = "";
  int32_t ptfStapleAngle = 0, ptfStapleSheetCapacity = 0;
  char ptfPageBorderless[256] = "";
  int32_t favorSpeedOverCompression = 1;
};
// The rows hold addresses into this object, so it is changed in place and has to be declared
// before them.
Values v;

// The name length starts as 0 in these macros and is measured by pageInit.
#define INT_ROW(name, flags, field, lo, hi) {name, 0, flags, PARAM_INTEGER, &v.field, lo, hi}
#define BOOL_ROW(name, flags, field) {name, 0, flags, PARAM_BOOLEAN, &v.field, 0, 1}
#define REAL_ROW(name, flags, field) {name, 0, flags, PARAM_REAL, &v.field, 0, 1}
// The maximum of a string is its buffer size less the NUL: 255 for JobName, 63 for ColorantFamily,
// 31 for PrinterMessage.
#define STRING_ROW(name, flags, field) \
  {name, 0, flags, PARAM_STRING, v.field, 0, static_cast<int32_t>(sizeof v.field) - 1}

// The order matters: pageOpen and the ROW_ constants address rows by index, and enumeration
// reports them in this order. A row inserted before PrintPage shifts index 23 and those after it,
// so the constants must move too.
Row rows[] = {
    INT_ROW("ImageWidth", 6, imageWidth, 0, kMax),
    INT_ROW("ImageHeight", 6, imageHeight, 0, kMax),
    INT_ROW("LeftMargin", 2, leftMargin, 0, 0),
    INT_ROW("RightMargin", 2, rightMargin, 0, 0),
    INT_ROW("TopMargin", 2, topMargin, 0, 0),
    INT_ROW("BottomMargin", 2, bottomMargin, 0, 0),
    INT_ROW("XResolution", 6, xResolution, 0, kMax),
    REAL_ROW("XResFrac", 6, xResFrac),
    INT_ROW("YResolution", 6, yResolution, 0, kMax),
    REAL_ROW("YResFrac", 6, yResFrac),
    BOOL_ROW("NegativePrint", 2, negativePrint),
    INT_ROW("InputAttributes", 2, inputAttributes, 0, 0),
    INT_ROW("OutputAttributes", 2, outputAttributes, 0, 0),
    INT_ROW("NumCopies", 7, numCopies, 0, kMax),
    BOOL_ROW("InsertSheet", 6, insertSheet),
    STRING_ROW("JobName", 6, jobName),
    INT_ROW("JobNumber", 2, jobNumber, 0, 0),
    INT_ROW("BandWidth", 6, bandWidth, 0, kMax),
    INT_ROW("BandHeight", 6, bandHeight, 0, kMax),
    INT_ROW("NumBands", 6, numBands, 1, kMax),
    INT_ROW("Separation", 2, separation, 0, 0),
    INT_ROW("PageNumber", 7, pageNumber, 0, kMax),
    INT_ROW("DocumentNumber", 7, documentNumber, 0, kMax),
    BOOL_ROW("PrintPage", 6, printPage),
    BOOL_ROW("RunLength", 6, runLength),
    INT_ROW("RasterDepth", 6, rasterDepth, 0, 16),
    INT_ROW("InterleavingStyle", 6, interleavingStyle, 1, 4),
    INT_ROW("NumChannels", 2, numChannels, 0, 0),
    STRING_ROW("ColorantFamily", 6, colorantFamily),
    INT_ROW("NumColorants", 2, numColorants, 0, 0),
    {"Colorant", 0, 2, PARAM_DICT, nullptr, 0, 0},
    INT_ROW("FFFF", 7, ffff, 0, kMax),
    BOOL_ROW("WriteAllOutput", 1, writeAllOutput),
    BOOL_ROW("MultipleCopies", 1, multipleCopies),
    INT_ROW("PrinterStatus", 1, printerStatus, 0, 0),
    STRING_ROW("PrinterMessage", 1, printerMessage),
    STRING_ROW("PageBufferType", 6, pageBufferType),
    INT_ROW("NumSeparations", 2, numSeparations, 0, 0),
    INT_ROW("BandsCopied", 1, bandsCopied, 0, 0),
    STRING_ROW("PtfDocumentDuplex", 6, ptfDocumentDuplex),
    STRING_ROW("PtfJobDuplex", 6, ptfJobDuplex),
    STRING_ROW("PtfMediaType", 6, ptfMediaType),
    STRING_ROW("PtfPageOutputColor", 6, ptfPageOutputColor),
    INT_ROW("PtfOutputDeviceBPP", 6, ptfOutputDeviceBPP, 0, kMax),
    INT_ROW("PtfOutputDriverBPP", 6, ptfOutputDriverBPP, 0, kMax),
    STRING_ROW("PtfOutputQuality", 6, ptfOutputQuality),
    BOOL_ROW("PtfPageFaceUp", 6, ptfPageFaceUp),
    INT_ROW("PtfPageCopyCount", 7, ptfPageCopyCount, 1, kMax),
    INT_ROW("PtfDocumentCopiesAllPages", 7, ptfDocumentCopiesAllPages, 1, kMax),
    INT_ROW("PtfJobCopiesAllDocuments", 7, ptfJobCopiesAllDocuments, 1, kMax),
    INT_ROW("PtfSystemErrorLevel", 7, ptfSystemErrorLevel, 0, 2),
    BOOL_ROW("PtfEmulateXPSPT", 6, ptfEmulateXPSPT),
    STRING_ROW("PtfJobOutputOptimization", 6, ptfJobOutputOptimization),
    STRING_ROW("PtfPagePhotoPrintingIntent", 6, ptfPagePhotoPrintingIntent),
    STRING_ROW("PtfJobHolePunch", 6, ptfJobHolePunch),
    STRING_ROW("PtfDocumentHolePunch", 6, ptfDocumentHolePunch),
    STRING_ROW("PtfJobRollCutAtEndOfJob", 6, ptfJobRollCutAtEndOfJob),
    STRING_ROW("PtfDocumentRollCut", 6, ptfDocumentRollCut),
    STRING_ROW("PtfJobStapleAllDocuments", 6, ptfJobStapleAllDocuments),
    STRING_ROW("PtfDocumentStaple", 6, ptfDocumentStaple),
    INT_ROW("PtfStapleAngle", 6, ptfStapleAngle, 0, kMax),
    INT_ROW("PtfStapleSheetCapacity", 6, ptfStapleSheetCapacity, 0, kMax),
    STRING_ROW("PtfPageBorderless", 6, ptfPageBorderless),
    BOOL_ROW("FavorSpeedOverCompression", 3, favorSpeedOverCompression),
};
constexpr int32_t kRowCount = static_cast<int32_t>(sizeof rows / sizeof rows[0]);
// Catches an added or dropped row, but not two rows that changed places.
static_assert(kRowCount == 64);

#undef INT_ROW
#undef BOOL_ROW
#undef REAL_ROW
#undef STRING_ROW

enum : int32_t { ROW_PAGE_NUMBER = 21, ROW_PRINT_PAGE = 23, ROW_COLORANT = 30 };

// The result of the last slot that went through fail(), for the core to fetch with pageLastError.
// Parameter calls answer with PARAM_ codes and leave it as it was.
int32_t lastError = DEVERR_NONE;
// The next row an unnamed pageGetParam looks at; pageParamStart rewinds it.
int32_t enumeration = 0;
// Owned here until pageOpen hands the list to the page and sets this to null, so the settings for
// the next page start a new list.
RasterColorant* colorants = nullptr;  // the list the Colorant settings build
RasterDesc* openPage = nullptr;       // the open page's description
// 0 while no page is open. Descriptors come from pageSerial, which never yields 0.
int32_t openDescriptor = 0;
int32_t pageSerial = 0;

// Used for success as well: with DEVERR_NONE it clears the last error and passes the result
// through.
int32_t fail(int32_t error, int32_t result) {
  lastError = error;
  return result;
}

// The length is compared first, so the caller's name needs no NUL. Names match only once pageInit
// has filled in the row lengths.
Row* findRow(const char* name, int32_t length) {
  for (Row& r : rows)
    if (r.nameLength == length && std::memcmp(r.name, name, static_cast<size_t>(length)) == 0) return &r;
  return nullptr;
}

bool hasValue(int32_t index) { return (rows[index].flags & ROW_SET) != 0; }

// The link is read before its record is freed. A null list is fine.
void freeColorants(RasterColorant* list) {
  while (list) {
    RasterColorant* next = list->next;
    memFree(list);
    list = next;
  }
}

// ---- Colorant settings ------------------------------------------------------

const KxDeviceParam* dictEntry(const KxDeviceParam* dict, const char* key) {
  // For a dictionary the length counts entries, not bytes. The first entry with the key wins.
  for (int32_t i = 0; i < dict->length; ++i)
    if (deviceParamIs(&dict->value.entries[i], key)) return &dict->value.entries[i];
  return nullptr;
}

// Applies one Colorant dictionary to the record its "Colorant" index selects. Entries are handled
// in the order given, keys not tested for are passed over, and a refusal part way keeps what was
// already stored.
int32_t setColorant(const KxDeviceParam* dict) {
  if (dict->length < 0 || (dict->length > 0 && !dict->value.entries)) return PARAM_OUT_OF_RANGE;
  const KxDeviceParam* index = dictEntry(dict, "Colorant");
  if (!index) return PARAM_OUT_OF_RANGE;
  if (index->type != PARAM_INTEGER) return PARAM_WRONG_TYPE;
  if (index->value.integer < 0) return PARAM_OUT_OF_RANGE;
  // Extend the list with zeroed records until it has the index.
  RasterColorant** link = &colorants;
  // The loop runs at least once because the index is not negative, so record is set when it ends.
  // Index 2 on an empty list makes records 0, 1 and 2 and selects the last; a later index 0 finds
  // the first one again.
  RasterColorant* record = nullptr;
  for (int32_t i = 0; i <= index->value.integer; ++i) {
    if (!*link) {
      *link = static_cast<RasterColorant*>(memAlloc(sizeof(RasterColorant), 1, 0));
      // Records added before the pool ran out stay linked, and are freed with the list.
      if (!*link) return PARAM_OUT_OF_RANGE;
    }
    record = *link;
    link = &record->next;
  }
  for (int32_t i = 0; i < dict->length; ++i) {
    const KxDeviceParam& e = dict->value.entries[i];
    if (deviceParamIs(&e, "ColorantName")) {
      if (e.type != PARAM_STRING) return PARAM_WRONG_TYPE;
      // 63 characters plus the NUL written below make 64 bytes.
      if (e.length < 0 || e.length > 63 || (e.length > 0 && !e.value.string)) return PARAM_OUT_OF_RANGE;
      std::memcpy(record->name, e.value.string, static_cast<size_t>(e.length));
      record->name[e.length] = '\0';
    } else if (deviceParamIs(&e, "Channel")) {
      if (e.type != PARAM_INTEGER) return PARAM_WRONG_TYPE;
      record->channel = e.value.integer;
    } else if (deviceParamIs(&e, "sRGB")) {
      if (e.type != PARAM_ARRAY) return PARAM_WRONG_TYPE;
      if (e.length != 3 || !e.value.entries) return PARAM_OUT_OF_RANGE;
      // All three types are checked before any value is stored, so a wrong one leaves the old
      // colour whole.
      for (int32_t c = 0; c < 3; ++c)
        if (e.value.entries[c].type != PARAM_REAL) return PARAM_WRONG_TYPE;
      for (int32_t c = 0; c < 3; ++c) record->sRGB[c] = e.value.entries[c].value.real;
    }
  }
  return PARAM_DONE;
}

// ---- Slots ----------------------------------------------------------------------

int32_t pageLastError(KxDevice*) { return lastError; }

// Has to run before any parameter is looked up by name, because findRow compares the lengths
// measured here.
int32_t pageInit(KxDevice*) {
  for (Row& r : rows) r.nameLength = static_cast<int32_t>(std::strlen(r.name));
  return fail(DEVERR_NONE, 0);
}

// Cuts text to the size of the field, which the template takes from the array itself, and
// terminates it in every case. strnlen stops at N - 1, so no more than that is read.
template <size_t N>
void copyText(char (&field)[N], const char* text) {
  size_t n = strnlen(text, N - 1);
  std::memcpy(field, text, n);
  field[n] = '\0';
}

// Bands per page and bytes per band in 64 bits: false when either is outside
// 0..INT32_MAX, or when the interleaving style is unknown.
bool bandFigures(RasterDesc* d) {
  int64_t bands, bytes, planes = 1;
  // A run-length page counts one band per image line. Its band size of 0 lets pageWrite accept a
  // line of any length from 0 up.
  if (d->runLength) {
    bands = d->imageHeight;
    bytes = 0;
  } else {
    // Rounds up so that a partial last band counts: height 1000 with bands of 128 gives 1127 / 128
    // = 8. The caller has made sure that bandHeight is positive, or this would divide by zero.
    bands = (static_cast<int64_t>(d->imageHeight) + d->bandHeight - 1) / d->bandHeight;
    // The width is in bits: 2480 by 128 lines gives 310 * 128 = 39680 bytes. The cast comes before
    // the product, which could exceed 32 bits.
    bytes = static_cast<int64_t>(d->bandWidth / 8) * d->bandHeight;
    switch (d->interleavingStyle) {
      case 1:
      case 2: break;
      // Style 3 puts the channels in one band, style 4 gives each channel bands of its own. With 4
      // channels and the figures above, style 3 has 8 bands of 158720 bytes and style 4 has 32
      // bands of 39680.
      case 3: bytes *= d->numChannels; break;
      case 4:
        planes = d->numChannels;
        bands *= d->numChannels;
        break;
      default: return false;
    }
  }
  if (bands < 0 || bands > INT32_MAX || bytes < 0 || bytes > INT32_MAX || planes < 0) return false;
  d->bandsPerPage = static_cast<int32_t>(bands);
  d->bytesPerBand = static_cast<int32_t>(bytes);
  d->planesPerBand = static_cast<int32_t>(planes);
  return true;
}

// Takes a snapshot of the parameters, so settings made while the page is open affect only the next
// one. The band figures are not set here; bandFigures derives them from the fields copied here and
// must run afterwards.
void describePage(RasterDesc* d) {
  // The resolution arrives as a whole part and a fraction: 300 and 0.5 give 300.5.
  d->xResolution = v.xResolution + static_cast<double>(v.xResFrac);
  d->yResolution = v.yResolution + static_cast<double>(v.yResFrac);
  d->negativePrint = v.negativePrint;
  d->inputAttributes = v.inputAttributes;
  d->leftMargin = v.leftMargin;
  d->rightMargin = v.rightMargin;
  d->topMargin = v.topMargin;
  d->bottomMargin = v.bottomMargin;
  d->imageWidth = v.imageWidth;
  d->imageHeight = v.imageHeight;
  d->bandWidth = v.bandWidth;
  d->bandHeight = v.bandHeight;
  d->numCopies = v.numCopies;
  d->jobNumber = v.jobNumber;
  d->pageNumber = v.pageNumber;
  d->documentNumber = v.documentNumber;
  copyText(d->jobName, v.jobName);
  d->runLength = v.runLength;
  d->outputAttributes = v.outputAttributes;
  d->insertSheet = v.insertSheet;
  d->numChannels = v.numChannels;
  d->interleavingStyle = v.interleavingStyle;
  d->rasterDepth = v.rasterDepth;
  copyText(d->colorantFamily, v.colorantFamily);
  d->separation = v.separation;
  d->numSeparations = v.numSeparations;
  copyText(d->pageBufferType, v.pageBufferType);
  copyText(d->ptfDocumentDuplex, v.ptfDocumentDuplex);
  copyText(d->ptfJobDuplex, v.ptfJobDuplex);
  copyText(d->ptfMediaType, v.ptfMediaType);
  copyText(d->ptfPageOutputColor, v.ptfPageOutputColor);
  d->ptfOutputDeviceBPP = v.ptfOutputDeviceBPP;
  d->ptfOutputDriverBPP = v.ptfOutputDriverBPP;
  copyText(d->ptfOutputQuality, v.ptfOutputQuality);
  d->ptfPageFaceUp = v.ptfPageFaceUp;
  d->ptfPageCopyCount = v.ptfPageCopyCount;
  d->ptfDocumentCopiesAllPages = v.ptfDocumentCopiesAllPages;
  d->ptfJobCopiesAllDocuments = v.ptfJobCopiesAllDocuments;
  copyText(d->ptfJobOutputOptimization, v.ptfJobOutputOptimization);
  copyText(d->ptfPagePhotoPrintingIntent, v.ptfPagePhotoPrintingIntent);
  copyText(d->ptfJobHolePunch, v.ptfJobHolePunch);
  copyText(d->ptfDocumentHolePunch, v.ptfDocumentHolePunch);
  copyText(d->ptfJobRollCutAtEndOfJob, v.ptfJobRollCutAtEndOfJob);
  copyText(d->ptfDocumentRollCut, v.ptfDocumentRollCut);
  copyText(d->ptfJobStapleAllDocuments, v.ptfJobStapleAllDocuments);
  copyText(d->ptfDocumentStaple, v.ptfDocumentStaple);
  d->ptfStapleAngle = v.ptfStapleAngle;
  d->ptfStapleSheetCapacity = v.ptfStapleSheetCapacity;
  copyText(d->ptfPageBorderless, v.ptfPageBorderless);
  // Decided once per page. A suppressed page still accepts writes and answers reads with zeros,
  // but nothing reaches the band store or the raster callback.
  d->outputSuppressed = std::strcmp(v.pageBufferType, "None") == 0 || pageBufferOutputSwitchedOff ? 1 : 0;
  d->currentBand = 0;
  d->bandsWritten = 0;
}

// Opens the one page there can be at a time and returns its descriptor. Each refusal before the
// colorant step leaves the colorant list with the settings, so a later open can still use it.
int32_t pageOpen(KxDevice*, const char* name, int32_t) {
  // These rows start without a value, so the core must have set each of them at least once. The
  // set flag is never cleared, so later pages may rely on earlier settings.
  static const int32_t kNeeded[] = {17, 18, 0, 1, ROW_PRINT_PAGE};  // BandWidth, BandHeight, ImageWidth, ImageHeight, PrintPage
  if (openPage) return fail(DEVERR_NOT_ALLOWED, -1);
  for (int32_t index : kNeeded)
    if (!hasValue(index)) return fail(DEVERR_NOT_ALLOWED, -1);
  // BandHeight may legally be set to 0, which bandFigures cannot divide by.
  if (v.bandHeight <= 0) return fail(DEVERR_NOT_ALLOWED, -1);
  RasterDesc* d = rasterDescNew();
  if (!d) return fail(DEVERR_NO_MEMORY, -1);
  describePage(d);
  if (!bandFigures(d)) {
    rasterDescFree(d);
    return fail(DEVERR_NOT_ALLOWED, -1);
  }
  // A run-length page takes the screens %screen% committed.
  if (d->runLength) RasterDescExt(d)->screens = screenTakeList(&d->numScreens);
  if (!v.printPage && !d->outputSuppressed) {
    // A page painted in passes keeps its bands in the band store.
    d->bandStoreInUse = 1;
    // The name the core opened with is passed to the band store, or the fixed one when it is null
    // or empty.
    if (!bandStorePrepare(d, name && *name ? name : "Partial Paint")) {
      rasterDescFree(d);
      return fail(DEVERR_NOT_ALLOWED, -1);
    }
  }
  // The colorant list, cut to NumColorants records, moves into the page.
  RasterColorant** link = &colorants;
  // Stops at the link after the last record to keep. With NumColorants 2 and four records, the
  // third and fourth are freed and the second ends the list; with 0 the whole list goes and the
  // page gets none.
  for (int32_t i = 0; *link && i < v.numColorants; ++i) link = &(*link)->next;
  freeColorants(*link);
  *link = nullptr;
  RasterDescExt(d)->colorants = colorants;
  colorants = nullptr;
  v.bandsCopied = 0;
  openPage = d;
  // A new number for each page means that a descriptor kept from a closed page is refused. After
  // INT32_MAX it restarts at 1, as 0 stands for no page.
  pageSerial = pageSerial == INT32_MAX ? 1 : pageSerial + 1;
  openDescriptor = pageSerial;
  return fail(DEVERR_NONE, openDescriptor);
}

bool isOpen(int32_t d) { return openPage && d == openDescriptor; }

// Only a suppressed page can be read without the band store; it gives zeros. Success reports the
// full length asked for.
int32_t pageRead(KxDevice*, int32_t d, uint8_t* buffer, int32_t length) {
  if (!isOpen(d) || length < 0 || (length > 0 && !buffer)) return fail(DEVERR_NOT_ALLOWED, -1);
  if (openPage->outputSuppressed)
    std::memset(buffer, 0, static_cast<size_t>(length));
  else if (!bandStoreGet(openPage, buffer, length))  // no store, or a band that cannot be read back
    return fail(DEVERR_NOT_ALLOWED, -1);
  return fail(DEVERR_NONE, length);
}

// A band goes one of three ways: dropped when output is suppressed, into the band store for a page
// painted in passes, or straight to the raster callback. Run-length pages take the callback route
// even when the band store is in use.
int32_t pageWrite(KxDevice*, int32_t d, const uint8_t* buffer, int32_t length) {
  if (!isOpen(d)) return fail(DEVERR_NOT_ALLOWED, -1);
  RasterDesc* page = openPage;
  // The raster callback works on a whole band in place.
  if (length < page->bytesPerBand || !buffer) return fail(DEVERR_NOT_ALLOWED, -1);
  // Set before the band is handed on, so that whoever receives the page sees the current state.
  page->bandStoreFlag = static_cast<uint8_t>(page->bandStoreInUse != 0);
  if (page->outputSuppressed) {
    // Nothing is delivered.
  } else if (page->bandStoreInUse && !page->runLength) {
    if (!bandStorePut(page, buffer, length)) return fail(DEVERR_NOT_ALLOWED, -1);
  } else {
    // Direct delivery must be in sequence, as the callback cannot take a band out of turn. With 3
    // bands written and the position moved to 5, the write is refused.
    if (page->bandsWritten != page->currentBand) return fail(DEVERR_NOT_ALLOWED, -1);
    // Counted before the call, so the callback sees a count that includes this band.
    page->bandsWritten++;
    if (relayRaster(const_cast<uint8_t*>(buffer), page) == 0) return fail(DEVERR_NOT_ALLOWED, -1);
  }
  // Suppressed bands count too, so BandsCopied follows what the core wrote rather than what was
  // delivered.
  v.bandsCopied++;
  return fail(DEVERR_NONE, length);
}

// Frees the description with its colorants and screens. The band store is not ended here;
// pageDelete does that.
int32_t pageClose(KxDevice*, int32_t d) {
  if (!isOpen(d)) return fail(DEVERR_NOT_ALLOWED, -1);
  rasterDescFree(openPage);
  openPage = nullptr;
  openDescriptor = 0;
  return fail(DEVERR_NONE, 0);
}

// The file is closed before it is deleted, since some systems refuse to delete an open file.
void endBandStore() {
  bandStoreClear();
  bandStoreCloseFile();
  bandStoreDeleteFile();
}

// Takes no notice of the descriptor and succeeds with no page open, so it can be called at any
// time. The last error is left unchanged.
int32_t pageAbort(KxDevice*, int32_t) {
  if (openPage) {
    if (!openPage->bandStoreInUse) endBandStore();
    rasterDescFree(openPage);
    openPage = nullptr;
    openDescriptor = 0;
  }
  return 0;
}

// Positions count bands, not bytes. Success is 1 and refusal 0, unlike the -1 of the other page
// calls, and the caller's position is rewritten only on success.
int32_t pageSeek(KxDevice*, int32_t d, Zr32x2* position, int32_t origin) {
  if (!isOpen(d) || !position) return fail(DEVERR_NOT_ALLOWED, 0);
  int32_t offset = 0;
  if (!Zr32x2ToInt32(position, &offset)) return fail(DEVERR_LIMIT, 0);
  int64_t base;
  switch (origin) {
    case 0: base = 0; break;
    case 1: base = openPage->currentBand; break;
    // Relative to the end: with 8 bands per page, an offset of -1 selects band 7.
    case 2: base = openPage->bandsPerPage; break;
    default: return fail(DEVERR_NOT_ALLOWED, 0);
  }
  int64_t band = base + offset;
  if (band < INT32_MIN || band > INT32_MAX) return fail(DEVERR_LIMIT, 0);
  // Keeps the byte offset in the band store within 32 bits. At 39680 bytes per band, band 54120 is
  // still accepted and 54121 is refused.
  if (openPage->bandStoreInUse && band * openPage->bytesPerBand > INT32_MAX) return fail(DEVERR_LIMIT, 0);
  openPage->currentBand = static_cast<int32_t>(band);
  position->low = static_cast<uint32_t>(band);
  // Extends the sign into the high word: band -1 becomes low 0xFFFFFFFF and high -1.
  position->high = band < 0 ? -1 : 0;
  return fail(DEVERR_NONE, 1);
}

// Reports 0 bytes available whether or not a page is open; any other reason is refused.
int32_t pageBytes(KxDevice*, int32_t, Zr32x2* count, int32_t reason) {
  if (reason != DEV_BYTES_AVAILABLE || !count) return fail(DEVERR_NOT_ALLOWED, 0);
  count->low = 0;
  count->high = 0;
  return 1;
}

int32_t pageNotOffered(KxDevice*) { return fail(DEVERR_NOT_ALLOWED, -1); }
int32_t pageFileStatus(KxDevice*, const char*, KxFileStatus*) { return fail(DEVERR_NOT_ALLOWED, -1); }
// A null handle with no error set means an empty listing rather than a failure, and pageListNext
// then reports the end at once.
void* pageListStart(KxDevice*, const char*) {
  lastError = DEVERR_NONE;
  return nullptr;
}
int32_t pageListNext(KxDevice*, void**, const char*, KxDeviceListEntry*) { return fail(DEVERR_NONE, 0); }
int32_t pageListEnd(KxDevice*, void*) { return fail(DEVERR_NONE, 0); }
int32_t pageRename(KxDevice*, const char*, const char*) { return fail(DEVERR_NOT_ALLOWED, -1); }
// Ends the band store; the answer is always a refusal.
int32_t pageDelete(KxDevice*, const char*) {
  endBandStore();
  return fail(DEVERR_NOT_ALLOWED, -1);
}

// Checks run from the name to the row, its settable flag, its type and its range, and the value is
// stored only when all have passed. A refused setting therefore keeps the old value; only
// dictionaries, handled by setColorant, can be partly applied.
int32_t pageSetParam(KxDevice*, KxDeviceParam* p) {
  if (!p || !p->name || p->name_length <= 0) return PARAM_NOT_SETTABLE;
  Row* row = findRow(p->name, p->name_length);
  if (!row) return PARAM_UNKNOWN;
  if (!(row->flags & ROW_SETTABLE)) return PARAM_NOT_SETTABLE;
  if (p->type != row->type) return PARAM_WRONG_TYPE;
  switch (row->type) {
    case PARAM_INTEGER:
      // Rows without the ranged flag carry limits of 0 and 0, which would refuse nearly everything
      // if they were tested.
      if ((row->flags & ROW_RANGED) && (p->value.integer < row->minimum || p->value.integer > row->maximum))
        return PARAM_OUT_OF_RANGE;
      *static_cast<int32_t*>(row->value) = p->value.integer;
      break;
    case PARAM_REAL: {
      float f = p->value.real;
      // Written as a negated "within" test so that a NaN, which fails both comparisons, is
      // refused.
      if ((row->flags & ROW_RANGED) && !(f >= static_cast<float>(row->minimum) && f <= static_cast<float>(row->maximum)))
        return PARAM_OUT_OF_RANGE;
      *static_cast<float*>(row->value) = f;
      break;
    }
    case PARAM_STRING: {
      // Every string row is ranged by the room of its buffer.
      if (p->length < 0 || p->length > row->maximum || (p->length > 0 && !p->value.string)) return PARAM_OUT_OF_RANGE;
      char* text = static_cast<char*>(row->value);
      std::memcpy(text, p->value.string, static_cast<size_t>(p->length));
      text[p->length] = '\0';
      break;
    }
    // Any nonzero value is stored as 1.
    case PARAM_BOOLEAN: *static_cast<int32_t*>(row->value) = p->value.integer != 0; break;
    // Returns before the set flag is raised, so the Colorant row never counts as having a value.
    case PARAM_DICT: return setColorant(p);
    default: return PARAM_WRONG_TYPE;
  }
  // WriteAllOutput cannot be set by the core; it follows PrintPage. The row is recognised by the
  // address of its value, so these tests do not depend on row order.
  if (row->value == &v.printPage) v.writeAllOutput = v.printPage;
  if (row->value == &v.ptfEmulateXPSPT) printTicketsInOutput = v.ptfEmulateXPSPT != 0;
  if (row->value == &v.ptfSystemErrorLevel) setErrorReportLevel(v.ptfSystemErrorLevel);
  // From now on pageGetParam reports the parameter, and pageOpen accepts it as given.
  row->flags |= ROW_SET;
  // PageNumber 0 ends the job: the raster callback gets no band.
  if (row->value == &v.pageNumber && v.pageNumber == 0) relayRaster(nullptr, openPage);
  return PARAM_DONE;
}

// Rewinds the enumeration and returns how many parameters it will yield. The test must agree with
// the one in pageGetParam, or the core would expect a wrong number.
int32_t pageParamStart(KxDevice*) {
  enumeration = 0;
  int32_t count = 0;
  for (int32_t i = 0; i < kRowCount; ++i)
    if (hasValue(i) && i != ROW_COLORANT) ++count;
  return count;
}

// A string is lent, not copied: the pointer leads to the live buffer, whose text changes with the
// next setting of that parameter.
void fillParam(const Row& row, KxDeviceParam* p) {
  p->type = row.type;
  switch (row.type) {
    case PARAM_STRING:
      p->value.string = static_cast<const char*>(row.value);
      p->length = static_cast<int32_t>(std::strlen(p->value.string));
      break;
    case PARAM_REAL: p->value.real = *static_cast<float*>(row.value); break;
    // Integers and booleans share this branch, as both are stored as int32_t.
    default: p->value.integer = *static_cast<int32_t*>(row.value); break;
  }
}

// With a name it looks up that one parameter; without one it returns the next that has a value.
// While enumerating, the caller must clear the name before each call, because the name filled in
// here would turn the next call into a lookup.
int32_t pageGetParam(KxDevice*, KxDeviceParam* p) {
  if (!p) return PARAM_NOT_SETTABLE;
  if (p->name) {
    if (p->name_length < 0) return PARAM_NOT_SETTABLE;
    Row* row = findRow(p->name, p->name_length);
    if (!row || row->type == PARAM_DICT || !(row->flags & ROW_SET)) return PARAM_UNKNOWN;
    fillParam(*row, p);
    return PARAM_DONE;
  }
  while (enumeration < kRowCount) {
    // The cursor moves on before the row is tested, so skipped rows are not visited again.
    const Row& row = rows[enumeration++];
    if (row.type == PARAM_DICT || !(row.flags & ROW_SET)) continue;
    p->name = row.name;
    p->name_length = row.nameLength;
    fillParam(row, p);
    return PARAM_DONE;
  }
  return PARAM_UNKNOWN;
}

// Everything is reported as zero except a block size of 1.
int32_t pageStatus(KxDevice*, KxDeviceStatus* status) {
  if (status) {
    std::memset(status, 0, sizeof *status);
    status->block_size = 1;
  }
  return 0;
}

int32_t pageDismount(KxDevice*) { return fail(DEVERR_NONE, 0); }
int32_t pageSpare(KxDevice*) { return 0; }

// Polls the job's abort test while a page is open; -1 interrupts the job.
int32_t pageTickle(KxDeviceType* type) {
  // Renewed on every tick, so a change made to the interval elsewhere lasts only until the next
  // one.
  type->tickle_interval = kPageBufferTickleInterval;
  if (!openPage) return 0;
  return pollJob(openPage) ? -1 : 0;
}

}  // namespace

// Read when a page is opened; changing it does not affect a page already open.
bool pageBufferOutputSwitchedOff = false;

// Puts the Ptf parameters back to their initial values for a new job and leaves all others alone.
// The set flags stay as they are, so a parameter set in an earlier job is still reported, now with
// its initial value.
void pageBufferStartJob() {
  // The Ptf rows lie together, from PtfDocumentDuplex to PtfPageBorderless.
  static_assert(offsetof(Values, ptfPageBorderless) + sizeof(Values::ptfPageBorderless) ==
                offsetof(Values, favorSpeedOverCompression));
  // Built once from the member initialisers, so the defaults are written in one place. Static also
  // keeps this large object off the stack.
  static const Values initial;
  constexpr size_t from = offsetof(Values, ptfDocumentDuplex), to = offsetof(Values, favorSpeedOverCompression);
  std::memcpy(reinterpret_cast<char*>(&v) + from, reinterpret_cast<const char*>(&initial) + from, to - from);
}

// The slots are filled by position, so their order has to follow the members of KxDeviceType.
KxDeviceType page_buffer_device_type = {
    PAGE_BUFFER_DEVICE_NUMBER, 0, 0, kPageBufferTickleInterval, pageTickle,
    pageLastError, pageInit, pageOpen, pageRead, pageWrite, pageClose, pageAbort,
    pageSeek, pageBytes, pageFileStatus, pageListStart, pageListNext, pageListEnd,
    pageRename, pageDelete, pageSetParam, pageParamStart, pageGetParam, pageStatus,
    pageDismount, pageNotOffered, nullptr, pageSpare,
};

// Reads the current setting, not a copy taken when the page was opened.
bool pageBufferFavorsSpeed() { return v.favorSpeedOverCompression != 0; }

// The description and its extension share one zeroed block, so a single memFree returns both and a
// new page starts with null lists. Returns null when the pool has no room.
RasterDesc* rasterDescNew() {
  return static_cast<RasterDesc*>(memAlloc(sizeof(RasterDesc) + sizeof(RasterDescExtension), 1, 0));
}

// The page owns its colorant and screen lists. Their heads lie in the extension, so both must be
// freed before the block that holds them.
void rasterDescFree(RasterDesc* desc) {
  if (!desc) return;
  freeColorants(RasterDescExt(desc)->colorants);
  screenFreeList(RasterDescExt(desc)->screens);
  memFree(desc);
}
