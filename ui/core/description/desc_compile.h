// The device-description compiler: the text reader (characters, statements,
// numbers, words, strings, CRC), the block pool of one compile, the parse
// object with its lists, and the packer that turns it into a DEVICEDESC image.
// Everything here belongs to one compile; only the keyword table and its hash
// index are shared (read-only once built).
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/desc.h"

// ---- Result codes -----------------------------------------------------------------
enum : int {
  DESC_OK = 0,        // done
  DESC_END = 1,       // end of the text
  DESC_REJECTED = 3,  // statement rejected (skipped)
  DESC_FATAL = 4,     // out of memory or an over-long token: the compile fails
};

// ---- Character classes --------------------------------------------------------------
enum : uint8_t {
  DESC_CH_VALUE = 0x01,
  DESC_CH_KEYWORD = 0x02,
  DESC_CH_OPTION = 0x04,
  DESC_CH_TRANSLATION = 0x08,
  DESC_CH_BLANK = 0x10,
  DESC_CH_LINEEND = 0x20,
  DESC_CH_HEXLETTER = 0x40,
  DESC_CH_DIGIT = 0x80,
};

// CRC-16/XMODEM: polynomial 0x1021, initial 0, no reflection, no final XOR.
uint16_t DescCrcUpdate(uint16_t crc, uint8_t byte);
uint16_t DescCrc(const void* data, size_t size);

// ---- Block pool ----------------------------------------------------------------------
struct DescPoolBlock;
struct DescPool {
  DescPoolBlock* blocks;
};
DescPool* CreatePool();
void* PoolAlloc(DescPool* pool, size_t size);
void PoolFree(DescPool* pool);
char* PoolString(DescPool* pool, const char* text, size_t length);

// ---- Reader and statements -----------------------------------------------------------------
inline constexpr uint32_t DESC_TOKEN_CAPACITY = 40;
inline constexpr uint32_t DESC_VALUE_STEP = 1024;
inline constexpr uint32_t DESC_WORD_LENGTH = 39;

struct DescToken {
  uint32_t length;
  char text[DESC_TOKEN_CAPACITY + 1];
};

enum : uint32_t {
  DESC_FORM_NONE = 0,
  DESC_FORM_QUOTED = 2,
  DESC_FORM_SYMBOL = 3,
  DESC_FORM_PLAIN = 4,
};

struct DESCSTATEMENT {
  DescToken keyword;      // without its leading '*'
  DescToken option;
  DescToken translation;
  char* value;            // growable, always terminated
  uint32_t valueCapacity;
  uint32_t valueLength;
  uint32_t form;
};
DESCSTATEMENT* CreateStatement();
void FreeStatement(DESCSTATEMENT* statement);

struct DescReader {
  const uint8_t* data;
  size_t size;
  size_t position;
  uint16_t* crc;          // where the text CRC is kept
};
void DescReaderInit(DescReader* reader, const void* data, size_t size, uint16_t* crc);
int ReadStatement(DESCSTATEMENT* statement, DescReader* reader);

// Numbers. Each gives DESC_OK with the value, or DESC_REJECTED for a bad number
// or one that does not fit 32 bits. Negative numbers are stored as 0. `end`
// (optional) receives the first character after the number.
int DescParseInteger(const char* text, uint32_t* value, const char** end = nullptr);
int DescParseFixed(const char* text, uint32_t* value, const char** end = nullptr);

// Words of a value, separated by blanks; each cut to its first 39 characters.
struct DescWords {
  const char* next;
};
bool DescNextWord(DescWords* words, char out[DESC_WORD_LENGTH + 1]);

// A string into the pool, verbatim or with every <hex> run decoded. Returns
// DESC_OK, DESC_REJECTED (bad hex run) or DESC_FATAL (no memory).
int DescDecodeString(DescPool* pool, const char* text, size_t length, bool hex, char** out);

// ---- Parse object ---------------------------------------------------------------------------------

struct DescParseOption {
  DescParseOption* next;
  char* keyword;
  uint32_t hash;
  char* translation;
  char* invocation;
  // PageSize options
  char* pageSizeL;
  char* pageRegion;
  uint32_t width;
  uint32_t height;
  uint32_t area[6];
  uint32_t areaL[6];
  // InputSlot options
  uint32_t requiresPageRegion;
  // Resolution options
  char* jclResolution;
  char* setResolution;
  uint32_t screenAngle;
  uint32_t screenFreq;
  // VMOption options
  uint32_t vm;
};

struct DescParseFeature {
  DescParseFeature* next;
  char* keyword;
  uint32_t hash;
  char* translation;
  char* defaultName;      // the option named by the feature's Default statement
  uint32_t optionSize;
  uint16_t index;
  uint16_t flags;
  uint16_t uiType;
  uint16_t classIndex;
  uint32_t printerSticky;
  DescParseOption* options;
  DescParseOption* lastOption;
  uint32_t optionCount;
};

struct DescParseFont {
  DescParseFont* next;
  char* name;
  uint32_t hash;
  char* value;
  uint16_t number;
};

struct DescParseOrder {
  DescParseOrder* next;
  char* feature;
  uint32_t hash;
  char* option;
  uint32_t order;
  uint16_t section;
};

struct DescParseConstraint {
  DescParseConstraint* next;
  char* feature1;
  uint32_t hash;
  char* option1;
  char* feature2;
  char* option2;
};

// The header of the image as the parser fills it: the same fields, with
// native addresses where the image holds offsets.
struct DescParseHeader {
  const WCHAR* dataFilePath;
  char* nickName;
  uint16_t textCrc;
  uint16_t protocols;
  uint16_t landscapeOrientation;
  uint16_t ttRasterizer;
  uint16_t language;
  uint32_t freeVM;
  uint32_t languageLevel;
  char* password;
  char* exitServer;
  uint32_t suggestedJobTimeout;
  uint32_t suggestedWaitTimeout;
  uint32_t colorDevice;
  uint32_t printPSError;
  uint32_t customPageSizeOffered;
  uint32_t hwMarginsGiven;
  uint32_t hwMargins[4];
  char* customPageSize;
  DescCustomParam customParams[5];
  uint32_t maxMediaWidth;
  uint32_t maxMediaHeight;
  uint16_t extensions;
  uint16_t resolutionKind;
  uint32_t screenAngle;
  uint32_t screenFreq;
  char* jclBegin;
  char* jclEnd;
  char* jclToPSInterpreter;
  uint32_t fileVersion;
  uint32_t printerCaps;
  uint32_t modelFeatures;
  uint32_t languageDllNo;
  char* sleepMode;
  char* memorySize;
  uint32_t macroSetting;
  uint32_t defaultFontSetting;
  uint32_t twoColor;
  uint32_t defaultOriginalPrintProcessor;
  uint16_t documentFeatureCount;
  uint16_t printerFeatureCount;
  DescParseFeature* features;
  DescParseFeature* predefined[DESC_PREDEFINED_COUNT];
  DescParseFont* fonts;
  DescParseOrder* orderDependencies;
  DescParseConstraint* constraints;
};

inline constexpr unsigned DESC_KEYWORD_COUNT = 114;

struct DESCPARSER {
  DescParseHeader header;
  DescPool* pool;
  DescParseFeature* openGroup;   // the custom feature whose options are being read
  uint32_t installableOptions;   // inside OpenGroup InstallableOptions
  // Tails of the lists, so that appending keeps creation order.
  DescParseFeature* lastFeature;
  DescParseFont* lastFont;
  DescParseOrder* lastOrder;
  DescParseConstraint* lastConstraint;
  uint32_t orderCount;
  uint32_t constraintCount;
  uint32_t fontCount;
  // Seen marks of the keyword rows: they belong to this compile.
  uint8_t seen[DESC_KEYWORD_COUNT];
};

// The name of a predefined feature, its option-node size and default UI type.
struct DescPredefinedRow {
  const char* name;
  uint16_t optionSize;
  uint16_t uiType;
};
extern const DescPredefinedRow DescPredefinedFeatures[DESC_PREDEFINED_COUNT];

// The built-in font table: number (1-72) of a resident font, 0 when unknown.
uint16_t DescBuiltinFontNumber(const char* name);
extern const char* const DescBuiltinFonts[72];

// ---- Compile ------------------------------------------------------------------------------------------

// Compiles a text held in memory (`path` is stored as the data-file path).
DESCPARSER* BuildDeviceDescriptionFromText(LPCWSTR path, const void* text, size_t size);
// Opens, maps and compiles the description text of a path.
DESCPARSER* BuildDeviceDescription(LPCWSTR path);
bool ParseDescriptionText(DESCPARSER* parser, DESCSTATEMENT* statement, const void* text, size_t size);
int DispatchDescriptionKeyword(DESCPARSER* parser, DESCSTATEMENT* statement);
void FreeParseObject(DESCPARSER* parser);

// Packs a parse object into a new image (allocated with DescAllocImage) and
// frees the parse object's pool in every case. None when the image cannot be
// allocated or the description does not fit the image's limits (more than 64
// features in a group, more than 254 options in a feature).
DEVICEDESC* PackDescriptionImage(DESCPARSER* parser);
size_t PackDescriptionNodes(uint8_t* image, DESCPARSER* parser);

// ---- Cache file --------------------------------------------------------------------------------------

// A private copy of the cache file's image when the cache is current for the
// text (its FileVersion and size), not yet checked or fixed up; else none.
DEVICEDESC* ReadDescriptionCache(LPCWSTR textPath);
// Whether the cache file matches the open text: the cache is larger than 384
// bytes, exactly its image-size field long, and carries the text's quoted,
// non-zero FileVersion.
BOOL IsDescriptionCacheCurrent(HANDLE textFile, LPCWSTR cachePath);
// Writes a packed image as the text's cache file (through a temporary file
// renamed over it); failures are ignored.
void WriteDescriptionCache(LPCWSTR textPath, const DEVICEDESC* image);

// The image block: one fixed block of the global heap, freed whole.
DEVICEDESC* DescAllocImage(size_t size);
void DescFreeImage(DEVICEDESC* desc);

// Checks a stored image against its own header and makes it usable: every
// record, string and block must lie inside the image, every list must end
// within the header's counts, and the predefined slots are filled. False
// when the image does not hold together (a cache to be compiled again).
bool DescFixupImage(DEVICEDESC* desc, size_t size);

// A usable copy of a cache file's bytes: larger than 384 bytes, exactly the
// image-size field long, and passing DescFixupImage. None otherwise.
DEVICEDESC* DescImageFromCache(const void* bytes, size_t size);

// Runs every query once over a loaded image (used by the fuzz targets to
// reach the queries with whatever an image holds).
void DescExerciseQueries(const DEVICEDESC* desc);

// The file-name part of a path (after its last '\').
LPCWSTR DescFileNamePart(LPCWSTR path);
