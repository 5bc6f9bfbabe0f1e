// The compiled device description (DEVICEDESC): its stored image layout, the
// offset-based view through which the driver reads it, the per-process shared
// description and the queries over a loaded image.
//
// The image is one contiguous block in which every reference is a byte offset
// from the start of the block (0 = none). The same bytes are the content of
// the description's cache file, so every record below is packed, little-endian
// and byte-exact. Fields that held 32-bit addresses in the original layout keep
// their 32-bit width and hold offsets; a loaded image is never turned into
// native pointers: the view functions (DescAt, DescText, ...) resolve an offset
// against the image and give none for 0 or for anything outside the image.
#pragma once

#include <cstdint>
#include <cstddef>

#include "win32/base.h"

// ---- Stored layout ------------------------------------------------------------

#pragma pack(push, 1)

// One parameter of the custom page size (Width, Height, WidthOffset,
// HeightOffset, Orientation).
struct DescCustomParam {
  uint32_t order;    // 1-5; 0 when the parameter was not given
  uint16_t type;     // 0 int, 1 real, 2 points
  uint16_t reserved;
  int32_t minimum;   // 24.8
  int32_t maximum;   // 24.8
};
static_assert(sizeof(DescCustomParam) == 16);
static_assert(offsetof(DescCustomParam, type) == 4);
static_assert(offsetof(DescCustomParam, minimum) == 8);
static_assert(offsetof(DescCustomParam, maximum) == 12);

// The 368-byte header at the start of every image.
struct DEVICEDESC {
  uint32_t imageSize;              // total size of the image in bytes
  uint32_t dataFilePath;           // UTF-16 path of the description text (always 368)
  uint32_t nickName;
  uint16_t formatVersion;          // DESC_FORMAT_VERSION
  uint16_t textCrc;                // CRC-16/XMODEM of the whole description text
  uint16_t protocols;              // 1 PJL, 2 BCP, 4 TBCP, 8 SIC
  uint16_t landscapeOrientation;   // 0 Any, 1 Plus90, 2 Minus90
  uint16_t ttRasterizer;           // 0 None, 1 Accept68k, 2 Type42, 3 TrueImage
  uint16_t language;               // 1 Latin, 2 JIS83-RKSJ, 3 MaxStandard, 4 WindowsANSI, 0 none
  uint32_t freeVM;                 // bytes, at least 102400
  uint32_t languageLevel;
  uint32_t password;
  uint32_t exitServer;
  uint32_t suggestedJobTimeout;
  uint32_t suggestedWaitTimeout;
  uint32_t colorDevice;
  uint32_t printPSError;
  uint32_t customPageSizeOffered;
  uint32_t hwMarginsGiven;
  uint32_t hwMargins[4];           // left, bottom, right, top (24.8)
  uint32_t customPageSize;         // invocation
  DescCustomParam customParams[5];
  uint32_t maxMediaWidth;          // 24.8
  uint32_t maxMediaHeight;         // 24.8
  uint16_t extensions;             // 1 DPS, 2 CMYK, 4 Composite, 8 FileSystem
  uint16_t resolutionKind;         // 0 Resolution, 1 JCLResolution, 2 SetResolution
  uint32_t screenAngle;            // 24.8
  uint32_t screenFreq;             // 24.8
  uint32_t jclBegin;
  uint32_t jclEnd;
  uint32_t jclToPSInterpreter;
  uint32_t fileVersion;            // 24.8
  uint32_t printerCaps;
  uint32_t modelFeatures;
  uint32_t languageDllNo;
  uint32_t reserved;
  uint32_t sleepMode;              // sleep-time list text
  uint32_t memorySize;             // memory-size text
  uint32_t macroSetting;
  uint32_t defaultFontSetting;
  uint32_t twoColor;
  uint32_t defaultOriginalPrintProcessor;  // bit 0
  uint16_t documentFeatureCount;
  uint16_t printerFeatureCount;
  uint32_t features;               // first feature node
  uint32_t predefined[27];         // 0 in the stored image; the feature of each predefined index once loaded
  uint32_t fonts;                  // first font entry
  uint32_t orderDependencies;      // order-dependency block
  uint32_t uiConstraints;          // constraint block
};
static_assert(sizeof(DEVICEDESC) == 368);
static_assert(offsetof(DEVICEDESC, dataFilePath) == 4);
static_assert(offsetof(DEVICEDESC, nickName) == 8);
static_assert(offsetof(DEVICEDESC, formatVersion) == 12);
static_assert(offsetof(DEVICEDESC, textCrc) == 14);
static_assert(offsetof(DEVICEDESC, protocols) == 16);
static_assert(offsetof(DEVICEDESC, landscapeOrientation) == 18);
static_assert(offsetof(DEVICEDESC, ttRasterizer) == 20);
static_assert(offsetof(DEVICEDESC, language) == 22);
static_assert(offsetof(DEVICEDESC, freeVM) == 24);
static_assert(offsetof(DEVICEDESC, languageLevel) == 28);
static_assert(offsetof(DEVICEDESC, password) == 32);
static_assert(offsetof(DEVICEDESC, exitServer) == 36);
static_assert(offsetof(DEVICEDESC, suggestedJobTimeout) == 40);
static_assert(offsetof(DEVICEDESC, suggestedWaitTimeout) == 44);
static_assert(offsetof(DEVICEDESC, colorDevice) == 48);
static_assert(offsetof(DEVICEDESC, printPSError) == 52);
static_assert(offsetof(DEVICEDESC, customPageSizeOffered) == 56);
static_assert(offsetof(DEVICEDESC, hwMarginsGiven) == 60);
static_assert(offsetof(DEVICEDESC, hwMargins) == 64);
static_assert(offsetof(DEVICEDESC, customPageSize) == 80);
static_assert(offsetof(DEVICEDESC, customParams) == 84);
static_assert(offsetof(DEVICEDESC, maxMediaWidth) == 164);
static_assert(offsetof(DEVICEDESC, maxMediaHeight) == 168);
static_assert(offsetof(DEVICEDESC, extensions) == 172);
static_assert(offsetof(DEVICEDESC, resolutionKind) == 174);
static_assert(offsetof(DEVICEDESC, screenAngle) == 176);
static_assert(offsetof(DEVICEDESC, screenFreq) == 180);
static_assert(offsetof(DEVICEDESC, jclBegin) == 184);
static_assert(offsetof(DEVICEDESC, jclEnd) == 188);
static_assert(offsetof(DEVICEDESC, jclToPSInterpreter) == 192);
static_assert(offsetof(DEVICEDESC, fileVersion) == 196);
static_assert(offsetof(DEVICEDESC, printerCaps) == 200);
static_assert(offsetof(DEVICEDESC, modelFeatures) == 204);
static_assert(offsetof(DEVICEDESC, languageDllNo) == 208);
static_assert(offsetof(DEVICEDESC, reserved) == 212);
static_assert(offsetof(DEVICEDESC, sleepMode) == 216);
static_assert(offsetof(DEVICEDESC, memorySize) == 220);
static_assert(offsetof(DEVICEDESC, macroSetting) == 224);
static_assert(offsetof(DEVICEDESC, defaultFontSetting) == 228);
static_assert(offsetof(DEVICEDESC, twoColor) == 232);
static_assert(offsetof(DEVICEDESC, defaultOriginalPrintProcessor) == 236);
static_assert(offsetof(DEVICEDESC, documentFeatureCount) == 240);
static_assert(offsetof(DEVICEDESC, printerFeatureCount) == 242);
static_assert(offsetof(DEVICEDESC, features) == 244);
static_assert(offsetof(DEVICEDESC, predefined) == 248);
static_assert(offsetof(DEVICEDESC, fonts) == 356);
static_assert(offsetof(DEVICEDESC, orderDependencies) == 360);
static_assert(offsetof(DEVICEDESC, uiConstraints) == 364);

// A feature node.
struct DESCFEATURE {
  uint32_t next;
  uint32_t keyword;
  uint32_t hash;           // HashKeyword of the keyword
  uint32_t translation;
  uint32_t defaultOption;  // position of the default option; dpi for Resolution
  uint32_t optionSize;     // size of each option node
  uint16_t index;          // predefined index, DESC_CUSTOM for a custom feature
  uint16_t flags;          // DESC_FEATURE_*
  uint16_t uiType;         // 0 Boolean, 1 PickOne, 2 PickMany
  uint16_t classIndex;     // position within its group (document- or printer-sticky)
  uint32_t printerSticky;
  uint32_t options;        // first option node
};
static_assert(sizeof(DESCFEATURE) == 40);
static_assert(offsetof(DESCFEATURE, keyword) == 4);
static_assert(offsetof(DESCFEATURE, hash) == 8);
static_assert(offsetof(DESCFEATURE, translation) == 12);
static_assert(offsetof(DESCFEATURE, defaultOption) == 16);
static_assert(offsetof(DESCFEATURE, optionSize) == 20);
static_assert(offsetof(DESCFEATURE, index) == 24);
static_assert(offsetof(DESCFEATURE, flags) == 26);
static_assert(offsetof(DESCFEATURE, uiType) == 28);
static_assert(offsetof(DESCFEATURE, classIndex) == 30);
static_assert(offsetof(DESCFEATURE, printerSticky) == 32);
static_assert(offsetof(DESCFEATURE, options) == 36);

// The common head of every option node (the whole node for most features).
struct DESCOPTION {
  uint32_t next;
  uint32_t keyword;
  uint32_t hash;
  uint32_t translation;
  uint32_t invocation;
};
static_assert(sizeof(DESCOPTION) == 20);
static_assert(offsetof(DESCOPTION, keyword) == 4);
static_assert(offsetof(DESCOPTION, hash) == 8);
static_assert(offsetof(DESCOPTION, translation) == 12);
static_assert(offsetof(DESCOPTION, invocation) == 16);

// Option of the PageSize feature. All lengths 24.8 fixed point, 1/72 inch.
struct DESCPAGESIZE {
  DESCOPTION head;
  uint32_t pageSizeL;      // invocation of PageSizeL
  uint32_t pageRegion;     // invocation of PageRegion
  uint32_t width;
  uint32_t height;
  uint32_t area[6];        // left, bottom, right, top, fifth, sixth
  uint32_t areaL[6];       // the same for the landscape area
};
static_assert(sizeof(DESCPAGESIZE) == 84);
static_assert(offsetof(DESCPAGESIZE, pageSizeL) == 20);
static_assert(offsetof(DESCPAGESIZE, pageRegion) == 24);
static_assert(offsetof(DESCPAGESIZE, width) == 28);
static_assert(offsetof(DESCPAGESIZE, height) == 32);
static_assert(offsetof(DESCPAGESIZE, area) == 36);
static_assert(offsetof(DESCPAGESIZE, areaL) == 60);

// Option of the InputSlot feature.
struct DESCINPUTSLOT {
  DESCOPTION head;
  uint32_t requiresPageRegion;
};
static_assert(sizeof(DESCINPUTSLOT) == 24);
static_assert(offsetof(DESCINPUTSLOT, requiresPageRegion) == 20);

// Option of the Resolution feature.
struct DESCRESOLUTION {
  DESCOPTION head;
  uint32_t jclResolution;
  uint32_t setResolution;
  uint32_t screenAngle;    // 24.8
  uint32_t screenFreq;     // 24.8
};
static_assert(sizeof(DESCRESOLUTION) == 36);
static_assert(offsetof(DESCRESOLUTION, jclResolution) == 20);
static_assert(offsetof(DESCRESOLUTION, setResolution) == 24);
static_assert(offsetof(DESCRESOLUTION, screenAngle) == 28);
static_assert(offsetof(DESCRESOLUTION, screenFreq) == 32);

// Option of the VMOption feature.
struct DESCVMOPTION {
  DESCOPTION head;
  uint32_t vm;             // the option's memory value
};
static_assert(sizeof(DESCVMOPTION) == 24);
static_assert(offsetof(DESCVMOPTION, vm) == 20);

// A built-in font entry.
struct DESCFONT {
  uint32_t next;
  uint32_t name;
  uint32_t hash;
  uint32_t value;
  uint16_t zero1;
  uint16_t zero2;
  uint16_t number;         // 1-72
  uint16_t zero3;
};
static_assert(sizeof(DESCFONT) == 24);
static_assert(offsetof(DESCFONT, name) == 4);
static_assert(offsetof(DESCFONT, hash) == 8);
static_assert(offsetof(DESCFONT, value) == 12);
static_assert(offsetof(DESCFONT, number) == 20);

// Head of the order-dependency and the constraint blocks.
struct DESCBLOCK {
  uint16_t count;
  uint16_t entrySize;
};
static_assert(sizeof(DESCBLOCK) == 4);

struct DESCORDERDEP {
  int16_t feature;         // position in the feature list, -1 when a name matched nothing
  int16_t option;          // position in its option list, 255 when none was named
  int32_t order;           // 24.8
  uint16_t section;        // 1 ExitServer, 2 Prolog, 4 DocumentSetup, 8 PageSetup, 16 JCLSetup, 32 AnySetup
  uint16_t zero;
};
static_assert(sizeof(DESCORDERDEP) == 12);
static_assert(offsetof(DESCORDERDEP, option) == 2);
static_assert(offsetof(DESCORDERDEP, order) == 4);
static_assert(offsetof(DESCORDERDEP, section) == 8);

struct DESCCONSTRAINT {
  int16_t feature1;        // -1 when any of the four names matched nothing
  int16_t option1;         // 255: any option that is not off
  int16_t feature2;
  int16_t option2;
};
static_assert(sizeof(DESCCONSTRAINT) == 8);
static_assert(offsetof(DESCCONSTRAINT, option1) == 2);
static_assert(offsetof(DESCCONSTRAINT, feature2) == 4);
static_assert(offsetof(DESCCONSTRAINT, option2) == 6);

#pragma pack(pop)

inline constexpr uint16_t DESC_FORMAT_VERSION = 3;
inline constexpr uint32_t DESC_HEADER_SIZE = sizeof(DEVICEDESC);
// A cache file must be larger than this to be considered at all.
inline constexpr uint32_t DESC_MIN_CACHE_SIZE = 384;
// One selection byte per feature of a group, 255 meaning none.
inline constexpr unsigned DESC_MAX_GROUP_FEATURES = 64;
inline constexpr unsigned DESC_MAX_OPTIONS = 254;
inline constexpr uint8_t DESC_NO_OPTION = 255;

// Predefined feature indices.
enum : uint16_t {
  DESC_PAGESIZE = 0, DESC_INPUTSLOT, DESC_MANUALFEED, DESC_DUPLEX, DESC_COLLATE,
  DESC_RESOLUTION, DESC_VMOPTION, DESC_MEDIATYPE, DESC_MULTIPLEPAGE, DESC_TONERSAVEMODE,
  DESC_PAGEPROTECT, DESC_HRC, DESC_PAPER, DESC_TRAY, DESC_QUALITY, DESC_CM, DESC_ICM,
  DESC_CAPT, DESC_COLOR, DESC_CHALFTONE, DESC_MHALFTONE, DESC_DOCTYPE, DESC_USEDF,
  DESC_TTMODE, DESC_CMPMODE, DESC_GMODE, DESC_DIRMODE,
  DESC_PREDEFINED_COUNT,
  DESC_CUSTOM = DESC_PREDEFINED_COUNT
};

// Feature flags.
enum : uint16_t {
  DESC_FEATURE_ALL_REQUIRE_REGION = 1,
  DESC_FEATURE_NONE_REQUIRE_REGION = 2,
  DESC_FEATURE_JCL = 4,
};

// ---- View over an image ---------------------------------------------------------

// The record of type T at an offset of the image, or none when the offset is 0
// or the record does not lie wholly inside the image.
template <class T>
inline const T* DescAt(const DEVICEDESC* desc, uint32_t offset) {
  if (!desc || offset == 0 || offset > desc->imageSize || desc->imageSize - offset < sizeof(T))
    return nullptr;
  return reinterpret_cast<const T*>(reinterpret_cast<const uint8_t*>(desc) + offset);
}

// The zero-terminated 8-bit text at an offset, or none.
const char* DescText(const DEVICEDESC* desc, uint32_t offset);
// The UTF-16 path of the description text the image was compiled from.
const WCHAR* DescDataFilePath(const DEVICEDESC* desc);

const DESCFEATURE* DescFirstFeature(const DEVICEDESC* desc);
const DESCFEATURE* DescNextFeature(const DEVICEDESC* desc, const DESCFEATURE* feature);
const DESCOPTION* DescNextOption(const DEVICEDESC* desc, const DESCOPTION* option);
// The loaded feature of a predefined index, or none.
const DESCFEATURE* DescPredefinedFeature(const DEVICEDESC* desc, unsigned index);

// ---- Keyword hash and list operations ---------------------------------------------

uint32_t HashKeyword(const char* text);

const DESCFEATURE* DescFindNode(const DEVICEDESC* desc, const DESCFEATURE* first, const char* keyword, int* position);
const DESCOPTION* DescFindNode(const DEVICEDESC* desc, const DESCOPTION* first, const char* keyword, int* position);
const DESCOPTION* DescFindOption(const DEVICEDESC* desc, const DESCOPTION* first, const char* name, int* position);
const DESCFEATURE* DescNthNode(const DEVICEDESC* desc, const DESCFEATURE* first, int n);
const DESCOPTION* DescNthNode(const DEVICEDESC* desc, const DESCOPTION* first, int n);
const DESCOPTION* DescFirstOption(const DEVICEDESC* desc, const DESCFEATURE* feature);
int DescOptionCount(const DEVICEDESC* desc, const DESCFEATURE* feature);
BOOL DescGetFeatureOption(const DEVICEDESC* desc, int featurePosition, int optionPosition,
                          const DESCFEATURE** feature, const DESCOPTION** option);

// ---- Number conversions --------------------------------------------------------------

int32_t MicronsToFixedPoint(int32_t microns);
int32_t FixedPointToMicrons(uint32_t fixed);

// ---- Feature queries -------------------------------------------------------------------

int DescDefaultResolution(const DEVICEDESC* desc);
const DESCOPTION* DescFindResolution(const DEVICEDESC* desc, int dpi);
BOOL DescHasDuplex(const DEVICEDESC* desc);
const char* DescDuplexOptionName(int dmDuplex);
int DescDefaultBin(const DEVICEDESC* desc);
uint16_t DescDefaultMediaType(const DEVICEDESC* desc);
uint16_t DescDefaultMultiplePage(const DEVICEDESC* desc);
uint16_t DescDefaultTonerSave(const DEVICEDESC* desc);
uint16_t DescDefaultPageProtect(const DEVICEDESC* desc);
uint16_t DescDefaultHrc(const DEVICEDESC* desc);
uint16_t DescDefaultCapt(const DEVICEDESC* desc);
uint16_t DescDefaultColor(const DEVICEDESC* desc);
uint16_t DescDefaultDocType(const DEVICEDESC* desc);
uint16_t DescDefaultUseDf(const DEVICEDESC* desc);
uint16_t DescDefaultTtMode(const DEVICEDESC* desc);
uint16_t DescDefaultCompression(const DEVICEDESC* desc);
uint16_t DescDefaultGMode(const DEVICEDESC* desc);
// The option's invocation read as a decimal number; 0 past the last option.
int32_t DescOptionValue(const DEVICEDESC* desc, const DESCFEATURE* feature, int optionPosition);

// ---- List-valued entries ------------------------------------------------------------------

uint16_t DescListItem(const char* text, uint16_t n);
uint16_t DescListValue(const DEVICEDESC* desc, uint16_t n);

// ---- Selections and constraints --------------------------------------------------------------

int DescStoreDocumentSelections(const DEVICEDESC* desc, uint8_t* selections);
int DescStorePrinterSelections(const DEVICEDESC* desc, uint8_t* selections);
BOOL DescIsOptionOff(const DEVICEDESC* desc, int featurePosition, int optionPosition);
BOOL DescIsConstrained(const DEVICEDESC* desc, int feature1, int option1, int feature2, int option2);
uint32_t DescFindConflict(const DEVICEDESC* desc, const uint8_t* printerSelections,
                          const uint8_t* documentSelections, int index, int option);

// DMBIN number of an InputSlot keyword (1 when no row matches).
int BinKeywordToDmBin(const char* keyword);

// ---- Loading, cache and the shared description --------------------------------------------------

// The printer's description (driver information level 2, its data file):
// the shared image when `reuse` is set and it is for the same data file,
// otherwise a freshly loaded one. None on failure.
DEVICEDESC* GetDeviceDescription(HANDLE printer, BOOL reuse);
// The shared image loses one use; any other image is freed.
void ReleaseDeviceDescription(DEVICEDESC* desc);
// Frees the shared image whatever its use count (module unload).
void FreeDeviceDescriptionCache();
// Loads the description of a text: the cache when it is current, else a
// compile (which rewrites the cache). The caller frees it with
// FreeDeviceDescription (or hands it to ReleaseDeviceDescription).
DEVICEDESC* LoadDeviceDescription(LPCWSTR textPath);
void FreeDeviceDescription(DEVICEDESC* desc);
// The cache path of a text: everything after the last '.' replaced by "QDD"
// (".QDD" appended without a '.'). FALSE when it does not fit 260 units.
BOOL GetDescriptionCachePath(LPCWSTR textPath, WCHAR cachePath[MAX_PATH]);
