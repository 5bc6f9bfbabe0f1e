// Statements of the description text: the keyword table with its hash index,
// the dispatcher and the handler of every keyword row, the feature, option,
// font, order-dependency and constraint lists of the parse object.
#include "desc_compile.h"

#include <cstring>
#include <mutex>

// ---- Predefined features and built-in fonts -------------------------------------------

const DescPredefinedRow DescPredefinedFeatures[DESC_PREDEFINED_COUNT] = {
    {"PageSize", 84, 1},  {"InputSlot", 24, 1},     {"ManualFeed", 20, 0},   {"Duplex", 20, 1},
    {"Collate", 20, 0},   {"Resolution", 36, 1},    {"VMOption", 24, 1},     {"MediaType", 20, 1},
    {"MultiplePage", 20, 1}, {"TonerSaveMode", 20, 1}, {"PageProtect", 20, 1}, {"HRC", 20, 1},
    {"Paper", 20, 1},     {"Tray", 20, 1},          {"Quality", 20, 1},      {"CM", 20, 1},
    {"ICM", 20, 1},       {"CAPT", 20, 1},          {"COLOR", 20, 1},        {"CHALFTONE", 20, 1},
    {"MHALFTONE", 20, 1}, {"DOCTYPE", 20, 1},       {"USEDF", 20, 1},        {"TTMODE", 20, 1},
    {"CMPMODE", 20, 1},   {"GMODE", 20, 1},         {"DIRMODE", 20, 1},
};

// The printer's resident fonts, numbered 1 to 72 in this order.
const char* const DescBuiltinFonts[72] = {
    "Arial", "Arial-Bold", "Arial-Italic", "Arial-BoldItalic",
    "Times-New-Roman", "Times-New-Roman-Bold", "Times-New-Roman-Italic", "Times-New-Roman-BoldItalic",
    "Courier-New", "Courier-New-Bold", "Courier-New-Italic", "Courier-New-BoldItalic",
    "QV-Grotesk", "QV-Grotesk-Bold", "QV-Grotesk-Italic", "QV-Grotesk-BoldItalic",
    "QV-Antiqua", "QV-Antiqua-Bold", "QV-Antiqua-Italic", "QV-Antiqua-BoldItalic",
    "QV-Typewriter", "QV-Typewriter-Bold", "QV-Typewriter-Italic", "QV-Typewriter-BoldItalic",
    "QV-Condensed", "QV-Condensed-Bold", "QV-Condensed-Italic", "QV-Condensed-BoldItalic",
    "QV-Geometric", "QV-Geometric-Bold", "QV-Geometric-Italic", "QV-Geometric-BoldItalic",
    "QV-Humanist", "QV-Humanist-Bold", "QV-Humanist-Italic", "QV-Humanist-BoldItalic",
    "QV-Didone", "QV-Didone-Bold", "QV-Didone-Italic", "QV-Didone-BoldItalic",
    "QV-Slab", "QV-Slab-Bold", "QV-Slab-Italic", "QV-Slab-BoldItalic",
    "QV-Garalde", "QV-Garalde-Bold", "QV-Garalde-Italic", "QV-Garalde-BoldItalic",
    "QV-Rounded", "QV-Rounded-Bold", "QV-Rounded-Italic", "QV-Rounded-BoldItalic",
    "QV-Wide", "QV-Wide-Bold", "QV-Wide-Italic", "QV-Wide-BoldItalic",
    "QV-Gothic", "QV-Gothic-Bold", "QV-Gothic-Italic", "QV-Gothic-BoldItalic",
    "QV-Letter", "QV-Letter-Bold", "QV-Letter-Italic", "QV-Letter-BoldItalic",
    "Symbol", "Wingdings", "OCR-A", "OCR-B",
    "QV-Dingbats", "QV-LinePrinter", "QV-Script", "QV-Script-Bold",
};

// Numbers are one-based, leaving 0 free to mean "not a resident font". The comparison is exact and
// case-sensitive: "Courier-New" sits at index 8 and gets 9, "Symbol" at index 64 gets 65, and
// "courier-new" gets 0. The order of DescBuiltinFonts therefore fixes the numbers, and inserting a
// name in the middle would renumber every font after it.
uint16_t DescBuiltinFontNumber(const char* name) {
  for (unsigned i = 0; i < 72; ++i)
    if (std::strcmp(DescBuiltinFonts[i], name) == 0) return static_cast<uint16_t>(i + 1);
  return 0;
}

// Shift-and-xor hash over the bytes, so character order counts. For "CM" it starts at 67 ('C'),
// then (67 << 1) ^ 77 gives 203. A null pointer hashes like an empty string, to 0. Different words
// can share a hash, so the lookups here confirm a match with strcmp.
uint32_t HashKeyword(const char* text) {
  uint32_t h = 0;
  // Reading the bytes as unsigned keeps characters above 127 from being sign-extended into the
  // upper hash bits.
  for (const auto* p = reinterpret_cast<const unsigned char*>(text ? text : ""); *p; ++p) h = (h << 1) ^ *p;
  return h;
}

namespace {

// ---- Word tables ---------------------------------------------------------------------------

struct WordRow {
  // Matched through WordStarts, so case counts and the value may carry further text after a blank.
  const char* word;
  uint32_t number;
};

// Whether the row's text begins the value, the value going on with its end or a blank.
bool WordStarts(const char* value, const char* word) {
  // The character at value[n] is read after the first n characters have matched, so the access
  // stays inside the string or on its terminator. "Type42 x" starts with "Type42", while "Type420"
  // does not.
  size_t n = std::strlen(word);
  return std::strncmp(value, word, n) == 0 && (value[n] == 0 || value[n] == ' ' || value[n] == '\t');
}

// On a miss *number is left as it was. Callers must test the result, or set their own fallback,
// before they use the number.
template <size_t N>
bool LookupWord(const WordRow (&table)[N], const char* value, uint32_t* number) {
  for (const WordRow& row : table)
    if (WordStarts(value, row.word)) {
      *number = row.number;
      return true;
    }
  return false;
}

const WordRow kBoolean[] = {{"True", 1}, {"False", 0}};
// These numbers are single bits, because the Protocols handler ORs the words of a value together:
// "PJL TBCP" gives 1 | 4 = 5.
const WordRow kProtocols[] = {{"PJL", 1}, {"BCP", 2}, {"TBCP", 4}, {"SIC", 8}};
const WordRow kLanguageEncoding[] = {
    {"ISOLatin1", 1}, {"JIS83-RKSJ", 2}, {"MaxStandard", 3}, {"WindowsANSI", 4}, {"None", 0}};
// Shares its number space with kLanguageEncoding, since both end up in the header's language
// field. A language listed with 0 leaves that field at 0.
const WordRow kLanguageVersion[] = {
    {"English", 1}, {"Danish", 1}, {"Dutch", 1}, {"Finnish", 1}, {"French", 1}, {"German", 1},
    {"Italian", 1}, {"Norwegian", 1}, {"Portuguese", 1}, {"Spanish", 1}, {"Swedish", 1},
    {"Chinese", 0}, {"Japanese", 2}, {"Russian", 0}};
const WordRow kTTRasterizer[] = {{"None", 0}, {"Accept68k", 1}, {"Type42", 2}, {"TrueImage", 3}};
const WordRow kLandscape[] = {{"Any", 0}, {"Plus90", 1}, {"Minus90", 2}};
// The number serves twice: it indexes customParams in the header and also this very table when
// ParamCustomPageSize rechecks the word. Rows must stay in the order of their numbers.
const WordRow kCustomParam[] = {
    {"Width", 0}, {"Height", 1}, {"WidthOffset", 2}, {"HeightOffset", 3}, {"Orientation", 4}};
const WordRow kParamType[] = {{"int", 0}, {"real", 1}, {"points", 2}};
const WordRow kUiType[] = {{"PickOne", 1}, {"PickMany", 2}, {"Boolean", 0}};
// One bit for each section. A section word that is not listed is stored as 32, the same as
// AnySetup.
const WordRow kOrderSection[] = {{"ExitServer", 1}, {"Prolog", 2},    {"DocumentSetup", 4},
                                 {"PageSetup", 8},  {"JCLSetup", 16}, {"AnySetup", 32}};
// Bits again, collected over the words of one statement and over repeated Extensions statements.
const WordRow kExtensions[] = {{"DPS", 1}, {"CMYK", 2}, {"Composite", 4}, {"FileSystem", 8}};

// ---- Keyword table ---------------------------------------------------------------------------

enum : uint16_t {
  // The low three bits hold one form selector, compared as a whole after masking with FORM_MASK.
  // FORM_QP is a value of its own and not a union of the others, so two FORM_ values must not be
  // ORed together.
  FORM_ANY = 0,
  FORM_Q = 1,
  FORM_QP = 2,
  FORM_W = 4,
  FORM_MASK = 7,
  // NEEDS_OPTION and REPEATS lie above this mask, so they can be combined freely with a form: QP |
  // OPT is 2 | 8 = 10, and masking with 7 gives back 2.
  NEEDS_OPTION = 8,
  // Lets a keyword without an option be handled more than once. Rows with NEEDS_OPTION may repeat
  // without this flag, since each statement can name another option.
  REPEATS = 16,
};

// Selects the branch of RunHandler. Keywords that differ just in their target share a handler and
// are told apart by the row's field, index or keyword.
enum Handler : uint8_t {
  H_NONE, H_COLORDEVICE, H_PROTOCOLS, H_EXTENSIONS, H_NICKNAME, H_INTEGER, H_FIXED,
  H_LANGENCODING, H_LANGVERSION, H_TTRASTERIZER, H_LANDSCAPE, H_BOOLEAN, H_ORIGINALPP,
  H_STRING, H_HEXSTRING, H_LISTSTRING, H_HWMARGINS, H_CUSTOMPAGESIZE, H_PARAMCUSTOM, H_FONT,
  H_PAGEINVOCATION, H_PAPERDIMENSION, H_IMAGEABLEAREA, H_INPUTSLOT, H_REQUIRESREGION, H_OPTION,
  H_RESOLUTION, H_JCLRESOLUTION, H_SETRESOLUTION, H_RESSCREEN, H_DEFAULTJCLRES, H_INSTALLEDMEMORY,
  H_VMOPTION, H_PREDEFOPTION, H_OPENUI, H_CLOSEUI, H_GROUP, H_ORDERDEPENDENCY, H_UICONSTRAINTS,
  H_DEFAULT,
};

// Which header field, or which variant, a row's handler works on.
enum Field : uint8_t {
  F_NONE, F_LANGUAGELEVEL, F_JOBTIMEOUT, F_WAITTIMEOUT, F_FREEVM, F_PRINTERCAPS, F_MODELFEATURES,
  F_LANGUAGEDLLNO, F_FILEVERSION, F_MAXMEDIAWIDTH, F_MAXMEDIAHEIGHT, F_SCREENANGLE, F_SCREENFREQ,
  F_PRINTPSERROR, F_MACROSETTING, F_DEFAULTFONTSETTING, F_TWOCOLOR, F_EXITSERVER, F_PASSWORD,
  F_JCLBEGIN, F_JCLTOPS, F_JCLEND, F_SLEEPMODE, F_MEMORYSIZE, F_PAGESIZE, F_PAGESIZEL,
  F_PAGEREGION, F_AREA, F_AREAL, F_ANGLE, F_FREQ, F_OPEN, F_CLOSE, F_JCL,
};

// One accepted keyword, with what the dispatcher needs to check the statement's shape and the
// handler needs to find its target.
struct KeywordRow {
  const char* keyword;
  Handler handler;
  // The predefined feature the keyword contributes to, or DESC_CUSTOM. OpenUi reads DESC_CUSTOM as
  // "this keyword's own handler looks after it" and opens no group for it.
  uint16_t index;
  // One FORM_ value, plus NEEDS_OPTION and REPEATS where they apply.
  uint16_t flags;
  Field field;
};

// Short aliases that keep the rows below readable; X marks a row that is not tied to a predefined
// feature by index.
constexpr uint16_t X = DESC_CUSTOM;
constexpr uint16_t Q = FORM_Q, QP = FORM_QP, W = FORM_W, OPT = NEEDS_OPTION, REP = REPEATS;

// A row's position is also its index in the parser's seen marks and in the hash slots. Rows with
// H_INTEGER, H_FIXED or H_BOOLEAN need a field known to IntegerField, and rows with H_STRING,
// H_HEXSTRING or H_LISTSTRING one known to StringField, because RunHandler uses the returned
// pointer without a check. Keywords with H_DEFAULT must begin with "Default", since Default skips
// seven characters to reach the feature name.
const KeywordRow kKeywords[] = {
    {"Include", H_NONE, X, QP | REP, F_NONE},
    {"ColorDevice", H_COLORDEVICE, X, W, F_NONE},
    {"Protocols", H_PROTOCOLS, X, W | REP, F_NONE},
    {"NickName", H_NICKNAME, X, QP, F_NONE},
    {"LanguageLevel", H_INTEGER, X, QP, F_LANGUAGELEVEL},
    {"LanguageEncoding", H_LANGENCODING, X, W, F_NONE},
    {"LanguageVersion", H_LANGVERSION, X, W, F_NONE},
    {"TTRasterizer", H_TTRASTERIZER, X, W, F_NONE},
    {"ExitServer", H_STRING, X, Q, F_EXITSERVER},
    {"Password", H_STRING, X, Q, F_PASSWORD},
    {"SuggestedJobTimeout", H_INTEGER, X, QP, F_JOBTIMEOUT},
    {"SuggestedWaitTimeout", H_INTEGER, X, QP, F_WAITTIMEOUT},
    {"PrintPSError", H_BOOLEAN, X, W, F_PRINTPSERROR},
    {"JCLBegin", H_HEXSTRING, X, QP, F_JCLBEGIN},
    {"JCLToPSInterpreter", H_HEXSTRING, X, QP, F_JCLTOPS},
    {"JCLEnd", H_HEXSTRING, X, QP, F_JCLEND},
    {"LandscapeOrientation", H_LANDSCAPE, X, W, F_NONE},
    {"Font", H_FONT, X, QP | OPT, F_NONE},
    {"CustomPageSize", H_CUSTOMPAGESIZE, X, Q | OPT, F_NONE},
    {"ParamCustomPageSize", H_PARAMCUSTOM, X, W | OPT, F_NONE},
    {"MaxMediaWidth", H_FIXED, X, QP, F_MAXMEDIAWIDTH},
    {"MaxMediaHeight", H_FIXED, X, QP, F_MAXMEDIAHEIGHT},
    {"HWMargins", H_HWMARGINS, X, W, F_NONE},
    {"PageSize", H_PAGEINVOCATION, DESC_PAGESIZE, Q | OPT, F_PAGESIZE},
    {"DefaultPageSize", H_DEFAULT, X, W, F_NONE},
    {"PageRegion", H_PAGEINVOCATION, DESC_PAGESIZE, Q | OPT, F_PAGEREGION},
    {"ImageableArea", H_IMAGEABLEAREA, DESC_PAGESIZE, Q | OPT, F_AREA},
    {"PaperDimension", H_PAPERDIMENSION, DESC_PAGESIZE, Q | OPT, F_NONE},
    {"InputSlot", H_INPUTSLOT, DESC_INPUTSLOT, Q | OPT, F_NONE},
    {"DefaultInputSlot", H_DEFAULT, X, W, F_NONE},
    {"RequiresPageRegion", H_REQUIRESREGION, DESC_INPUTSLOT, W | OPT, F_NONE},
    {"Collate", H_OPTION, X, Q | OPT, F_NONE},
    {"DefaultCollate", H_DEFAULT, X, W, F_NONE},
    {"Duplex", H_OPTION, X, Q | OPT, F_NONE},
    {"DefaultDuplex", H_DEFAULT, X, W, F_NONE},
    {"ManualFeed", H_OPTION, X, Q | OPT, F_NONE},
    {"DefaultManualFeed", H_DEFAULT, X, W, F_NONE},
    {"Resolution", H_RESOLUTION, DESC_RESOLUTION, Q | OPT, F_NONE},
    {"JCLResolution", H_JCLRESOLUTION, DESC_RESOLUTION, QP | OPT, F_NONE},
    {"DefaultResolution", H_DEFAULT, X, W, F_NONE},
    {"DefaultJCLResolution", H_DEFAULTJCLRES, X, W, F_NONE},
    {"SetResolution", H_SETRESOLUTION, DESC_RESOLUTION, Q | OPT, F_NONE},
    {"ScreenAngle", H_FIXED, X, QP, F_SCREENANGLE},
    {"ScreenFreq", H_FIXED, X, QP, F_SCREENFREQ},
    {"ResScreenAngle", H_RESSCREEN, X, QP | OPT, F_ANGLE},
    {"ResScreenFreq", H_RESSCREEN, X, QP | OPT, F_FREQ},
    {"FreeVM", H_INTEGER, X, QP, F_FREEVM},
    {"InstalledMemory", H_INSTALLEDMEMORY, DESC_VMOPTION, Q | OPT, F_NONE},
    {"DefaultInstalledMemory", H_DEFAULT, X, W, F_NONE},
    {"VMOption", H_VMOPTION, DESC_VMOPTION, QP | OPT, F_NONE},
    {"OpenGroup", H_GROUP, X, W | REP, F_OPEN},
    {"CloseGroup", H_GROUP, X, W | REP, F_CLOSE},
    {"OpenUI", H_OPENUI, X, W | OPT, F_NONE},
    {"CloseUI", H_CLOSEUI, X, W | REP, F_NONE},
    {"JCLOpenUI", H_OPENUI, X, W | OPT, F_JCL},
    {"JCLCloseUI", H_CLOSEUI, X, W | REP, F_NONE},
    {"OrderDependency", H_ORDERDEPENDENCY, X, W | REP, F_NONE},
    {"UIConstraints", H_UICONSTRAINTS, X, W | REP, F_NONE},
    {"Extensions", H_EXTENSIONS, X, W | REP, F_NONE},
    {"End", H_NONE, X, FORM_ANY | REP, F_NONE},
    {"JCLRes", H_NONE, X, QP | OPT, F_NONE},
    {"PrinterCaps", H_INTEGER, X, QP, F_PRINTERCAPS},
    {"ModelFeatures", H_INTEGER, X, QP, F_MODELFEATURES},
    {"LanguageDLLNO", H_INTEGER, X, QP, F_LANGUAGEDLLNO},
    {"SleepMode", H_LISTSTRING, X, QP | OPT, F_SLEEPMODE},
    {"MediaType", H_PREDEFOPTION, DESC_MEDIATYPE, Q | OPT, F_NONE},
    {"MultiplePage", H_PREDEFOPTION, DESC_MULTIPLEPAGE, Q | OPT, F_NONE},
    {"TonerSaveMode", H_PREDEFOPTION, DESC_TONERSAVEMODE, Q | OPT, F_NONE},
    {"PageProtect", H_PREDEFOPTION, DESC_PAGEPROTECT, Q | OPT, F_NONE},
    {"HRC", H_PREDEFOPTION, DESC_HRC, Q | OPT, F_NONE},
    {"Paper", H_PREDEFOPTION, DESC_PAPER, Q | OPT, F_NONE},
    {"Tray", H_PREDEFOPTION, DESC_TRAY, Q | OPT, F_NONE},
    {"Quality", H_PREDEFOPTION, DESC_QUALITY, Q | OPT, F_NONE},
    {"CM", H_PREDEFOPTION, DESC_CM, Q | OPT, F_NONE},
    {"ICM", H_PREDEFOPTION, DESC_ICM, Q | OPT, F_NONE},
    {"CAPT", H_PREDEFOPTION, DESC_CAPT, Q | OPT, F_NONE},
    {"COLOR", H_PREDEFOPTION, DESC_COLOR, Q | OPT, F_NONE},
    {"CHALFTONE", H_PREDEFOPTION, DESC_CHALFTONE, Q | OPT, F_NONE},
    {"MHALFTONE", H_PREDEFOPTION, DESC_MHALFTONE, Q | OPT, F_NONE},
    {"DOCTYPE", H_PREDEFOPTION, DESC_DOCTYPE, Q | OPT, F_NONE},
    {"USEDF", H_PREDEFOPTION, DESC_USEDF, Q | OPT, F_NONE},
    {"TTMODE", H_PREDEFOPTION, DESC_TTMODE, Q | OPT, F_NONE},
    {"CMPMODE", H_PREDEFOPTION, DESC_CMPMODE, Q | OPT, F_NONE},
    {"GMODE", H_PREDEFOPTION, DESC_GMODE, Q | OPT, F_NONE},
    {"DIRMODE", H_PREDEFOPTION, DESC_DIRMODE, Q | OPT, F_NONE},
    {"MemorySize", H_LISTSTRING, X, QP | OPT, F_MEMORYSIZE},
    {"DefaultMediaType", H_DEFAULT, X, W, F_NONE},
    {"DefaultMultiplePage", H_DEFAULT, X, W, F_NONE},
    {"DefaultTonerSaveMode", H_DEFAULT, X, W, F_NONE},
    {"DefaultPageProtect", H_DEFAULT, X, W, F_NONE},
    {"DefaultHRC", H_DEFAULT, X, W, F_NONE},
    {"DefaultPaper", H_DEFAULT, X, W, F_NONE},
    {"DefaultTray", H_DEFAULT, X, W, F_NONE},
    {"DefaultQuality", H_DEFAULT, X, W, F_NONE},
    {"DefaultCM", H_DEFAULT, X, W, F_NONE},
    {"DefaultICM", H_DEFAULT, X, W, F_NONE},
    {"DefaultCAPT", H_DEFAULT, X, W, F_NONE},
    {"DefaultCOLOR", H_DEFAULT, X, W, F_NONE},
    {"DefaultCHALFTONE", H_DEFAULT, X, W, F_NONE},
    {"DefaultMHALFTONE", H_DEFAULT, X, W, F_NONE},
    {"DefaultDOCTYPE", H_DEFAULT, X, W, F_NONE},
    {"DefaultUSEDF", H_DEFAULT, X, W, F_NONE},
    {"DefaultTTMODE", H_DEFAULT, X, W, F_NONE},
    {"DefaultCMPMODE", H_DEFAULT, X, W, F_NONE},
    {"DefaultGMODE", H_DEFAULT, X, W, F_NONE},
    {"DefaultDIRMODE", H_DEFAULT, X, W, F_NONE},
    {"PageSizeL", H_PAGEINVOCATION, DESC_PAGESIZE, Q | OPT, F_PAGESIZEL},
    {"DefaultPageSizeL", H_DEFAULT, X, W, F_NONE},
    {"ImageableAreaL", H_IMAGEABLEAREA, DESC_PAGESIZE, Q | OPT, F_AREAL},
    {"FileVersion", H_FIXED, X, QP, F_FILEVERSION},
    {"MacroSetting", H_BOOLEAN, X, W, F_MACROSETTING},
    {"DefaultFontSetting", H_BOOLEAN, X, W, F_DEFAULTFONTSETTING},
    {"TwoColor", H_BOOLEAN, X, W, F_TWOCOLOR},
    {"DefaultOriginalPrintProcessor", H_ORIGINALPP, X, W, F_NONE},
};
// DESC_KEYWORD_COUNT bounds the indexing loop and also marks an empty slot, so it has to equal the
// number of rows exactly.
static_assert(sizeof(kKeywords) / sizeof(kKeywords[0]) == DESC_KEYWORD_COUNT);

// ---- Keyword hash index (built once per process) ---------------------------------------------

constexpr unsigned kSlots = 127;
// An empty slot is marked by row == DESC_KEYWORD_COUNT, not by a zero hash, which a real keyword
// could have. The stored hash spares most string comparisons during probing.
struct Slot {
  uint32_t hash;
  uint16_t row;
};
// Zero-filled at start, which does not mean empty here: a row of 0 refers to the first keyword.
// BuildKeywordHashTable has to run before the first lookup.
Slot gSlots[kSlots];
std::once_flag gIndexOnce;

// call_once makes concurrent parses wait until the index is complete. After that the slots are
// just read, so lookups need no lock.
void BuildKeywordHashTable() {
  std::call_once(gIndexOnce, [] {
    for (Slot& s : gSlots) s = {0, DESC_KEYWORD_COUNT};
    for (uint16_t row = 0; row < DESC_KEYWORD_COUNT; ++row) {
      uint32_t h = HashKeyword(kKeywords[row].keyword);
      // Taking the remainder by 127 lets all hash bits take part. With 128 slots only the low
      // seven bits would count, and those depend on just the last seven characters of a keyword.
      // "CM" with hash 203 starts at slot 76. Collisions move on to the next free slot, so the
      // table must not have more rows than kSlots, or the search for a free slot would not end.
      unsigned i = h % kSlots;
      while (gSlots[i].row != DESC_KEYWORD_COUNT) i = (i + 1) % kSlots;
      gSlots[i] = {h, row};
    }
  });
}

// Follows the same probe path as the build and returns the row number, or -1 for an unknown
// keyword. The count n ends the search after one full round even if no slot is empty.
int FindKeywordRow(const char* keyword) {
  uint32_t h = HashKeyword(keyword);
  for (unsigned i = h % kSlots, n = 0; n < kSlots; i = (i + 1) % kSlots, ++n) {
    const Slot& s = gSlots[i];
    // An empty slot ends the search because rows are not removed from the index: had the keyword
    // been entered, it would have been placed here or earlier on the path.
    if (s.row == DESC_KEYWORD_COUNT) return -1;
    if (s.hash == h && std::strcmp(kKeywords[s.row].keyword, keyword) == 0) return s.row;
  }
  return -1;
}

// ---- Lists of the parse object ---------------------------------------------------------------------

bool SameKeyword(const char* a, uint32_t hash, const char* b, uint32_t hashB) {
  // The hashes are compared first to avoid most strcmp calls; the null checks let a list node
  // without a name simply fail to match.
  return hash == hashB && a && b && std::strcmp(a, b) == 0;
}

// Gives the position in DescPredefinedFeatures, which doubles as the feature index, or -1 when the
// name is not predefined.
int PredefinedIndexOf(const char* name) {
  for (unsigned i = 0; i < DESC_PREDEFINED_COUNT; ++i)
    if (std::strcmp(DescPredefinedFeatures[i].name, name) == 0) return static_cast<int>(i);
  return -1;
}

// The predefined feature of an index, or the feature of a name (predefined
// when the name is one of the 27), created when missing.
int FindOrCreateFeature(DESCPARSER* p, unsigned index, const char* name, DescParseFeature** out) {
  *out = nullptr;
  // A valid index takes precedence over the name, which is why callers with a fixed index may pass
  // "". With DESC_CUSTOM the name decides, so "Duplex" still ends up as the predefined feature and
  // not as a second, custom one.
  if (index >= DESC_PREDEFINED_COUNT) {
    int i = PredefinedIndexOf(name);
    if (i >= 0) index = static_cast<unsigned>(i);
  }
  // From here on the table's spelling is used for both the hash and the stored keyword, whatever
  // name the caller passed.
  if (index < DESC_PREDEFINED_COUNT) name = DescPredefinedFeatures[index].name;
  uint32_t h = HashKeyword(name);
  for (DescParseFeature* f = p->header.features; f; f = f->next)
    if (SameKeyword(f->keyword, f->hash, name, h)) {
      *out = f;
      return DESC_OK;
    }
  // The node's next pointer, option list and default name are not set below, so the code relies on
  // the pool handing out zeroed memory.
  auto* f = static_cast<DescParseFeature*>(PoolAlloc(p->pool, sizeof(DescParseFeature)));
  if (!f) return DESC_FATAL;
  f->keyword = PoolString(p->pool, name, std::strlen(name));
  if (!f->keyword) return DESC_FATAL;
  f->hash = h;
  if (index < DESC_PREDEFINED_COUNT) {
    f->index = static_cast<uint16_t>(index);
    f->optionSize = DescPredefinedFeatures[index].optionSize;
    f->uiType = DescPredefinedFeatures[index].uiType;
    // VMOption is printer-sticky wherever it appears in the text; the other predefined features
    // are not, even inside the InstallableOptions group.
    f->printerSticky = index == DESC_VMOPTION ? 1 : 0;
    // Gives direct access by index, next to the list that keeps the features in order of first
    // mention.
    p->header.predefined[index] = f;
  } else {
    f->index = DESC_CUSTOM;
    f->optionSize = sizeof(DESCOPTION);
    // The number of PickOne in kUiType; an OpenUI statement may replace it.
    f->uiType = 1;
    // Takes the state at the moment of creation: a custom feature first mentioned between
    // OpenGroup and CloseGroup of InstallableOptions gets 1. Meeting the feature again later does
    // not change it.
    f->printerSticky = p->installableOptions;
  }
  // Appending through the tail pointer keeps the order of the text without walking the list.
  if (p->lastFeature)
    p->lastFeature->next = f;
  else
    p->header.features = f;
  p->lastFeature = f;
  *out = f;
  return DESC_OK;
}

// Fills a string field only when it is still empty: for every string field
// the first statement wins.
int SetString(DESCPARSER* p, char** field, const char* text, size_t length, bool hex) {
  // A repeated value is dropped before decoding, so a malformed repeat is not reported either.
  if (*field) return DESC_OK;
  return DescDecodeString(p->pool, text, length, hex, field);
}

int SetValue(DESCPARSER* p, char** field, const DESCSTATEMENT* st, bool hex) {
  return SetString(p, field, st->value, st->valueLength, hex);
}

// The option of a feature named by the statement's option keyword, created
// when missing.
int FindOrCreateOption(DESCPARSER* p, DescParseFeature* f, const DESCSTATEMENT* st, DescParseOption** out) {
  *out = nullptr;
  // Options are identified by keyword within their feature. Several statements naming the same
  // option, such as PageSize and PaperDimension for one paper, therefore fill one node.
  const char* name = st->option.text;
  uint32_t h = HashKeyword(name);
  for (DescParseOption* o = f->options; o; o = o->next)
    if (SameKeyword(o->keyword, o->hash, name, h)) {
      // A later statement may still supply a translation that the first one lacked; one already
      // present stays.
      if (st->translation.length) {
        int rc = SetString(p, &o->translation, st->translation.text, st->translation.length, true);
        if (rc != DESC_OK) return rc;
      }
      *out = o;
      return DESC_OK;
    }
  // Decoded before the node is allocated, so that a rejected translation returns without leaving a
  // half-filled option in the list.
  char* translation = nullptr;
  if (st->translation.length) {
    int rc = DescDecodeString(p->pool, st->translation.text, st->translation.length, true, &translation);
    if (rc != DESC_OK) return rc;
  }
  auto* o = static_cast<DescParseOption*>(PoolAlloc(p->pool, sizeof(DescParseOption)));
  if (!o) return DESC_FATAL;
  o->keyword = PoolString(p->pool, name, st->option.length);
  if (!o->keyword) return DESC_FATAL;
  o->hash = h;
  o->translation = translation;
  // The node is linked after its keyword, hash and translation are in place, so list walks do not
  // meet an unnamed option.
  if (f->lastOption)
    f->lastOption->next = o;
  else
    f->options = o;
  f->lastOption = o;
  ++f->optionCount;
  *out = o;
  return DESC_OK;
}

// The index must be below DESC_PREDEFINED_COUNT. The empty name passed on is then replaced by the
// table's own.
int PredefinedOption(DESCPARSER* p, unsigned index, const DESCSTATEMENT* st, DescParseOption** out) {
  DescParseFeature* f;
  int rc = FindOrCreateFeature(p, index, "", &f);
  if (rc != DESC_OK) return rc;
  return FindOrCreateOption(p, f, st, out);
}

// Maps a row's field to its place in the header. Null comes back for a field not listed, and
// RunHandler does not test for it, so a new integer, fixed-point or boolean row needs a case here
// as well.
uint32_t* IntegerField(DescParseHeader& h, Field field) {
  switch (field) {
    case F_LANGUAGELEVEL: return &h.languageLevel;
    case F_JOBTIMEOUT: return &h.suggestedJobTimeout;
    case F_WAITTIMEOUT: return &h.suggestedWaitTimeout;
    case F_FREEVM: return &h.freeVM;
    case F_PRINTERCAPS: return &h.printerCaps;
    case F_MODELFEATURES: return &h.modelFeatures;
    case F_LANGUAGEDLLNO: return &h.languageDllNo;
    case F_FILEVERSION: return &h.fileVersion;
    case F_MAXMEDIAWIDTH: return &h.maxMediaWidth;
    case F_MAXMEDIAHEIGHT: return &h.maxMediaHeight;
    case F_SCREENANGLE: return &h.screenAngle;
    case F_SCREENFREQ: return &h.screenFreq;
    case F_PRINTPSERROR: return &h.printPSError;
    case F_MACROSETTING: return &h.macroSetting;
    case F_DEFAULTFONTSETTING: return &h.defaultFontSetting;
    case F_TWOCOLOR: return &h.twoColor;
    default: return nullptr;
  }
}

// The counterpart for string fields, under the same condition: a new string row needs its case
// here. The address of the pointer is returned so that SetString can see whether the field is
// already filled.
char** StringField(DescParseHeader& h, Field field) {
  switch (field) {
    case F_EXITSERVER: return &h.exitServer;
    case F_PASSWORD: return &h.password;
    case F_JCLBEGIN: return &h.jclBegin;
    case F_JCLTOPS: return &h.jclToPSInterpreter;
    case F_JCLEND: return &h.jclEnd;
    case F_SLEEPMODE: return &h.sleepMode;
    case F_MEMORYSIZE: return &h.memorySize;
    default: return nullptr;
  }
}

// Up to `count` fixed-point words of a value; returns how many leading words were good.
unsigned FixedWords(const char* value, uint32_t* out, unsigned count) {
  DescWords words{value};
  char word[DESC_WORD_LENGTH + 1];
  unsigned good = 0;
  while (good < count && DescNextWord(&words, word)) {
    const char* end;
    // A word counts only if the number uses all of it. The failing word may already have written
    // to out[good], so callers must not rely on entries at or beyond the returned count.
    if (DescParseFixed(word, &out[good], &end) != DESC_OK || *end) break;
    ++good;
  }
  return good;
}

// A word without its leading '*'.
const char* StripStar(const char* word) { return *word == '*' ? word + 1 : word; }

int CopyWord(DESCPARSER* p, const char* word, char** out) {
  *out = PoolString(p->pool, word, std::strlen(word));
  return *out ? DESC_OK : DESC_FATAL;
}

// ---- UI groups ------------------------------------------------------------------------------------

int OpenUi(DESCPARSER* p, const DESCSTATEMENT* st, bool jcl) {
  // An OpenUI ends the group before it, even when the new statement is rejected or opens no group
  // itself.
  p->openGroup = nullptr;
  const char* name = StripStar(st->option.text);
  if (!*name) return DESC_REJECTED;
  int row = FindKeywordRow(name);
  // Keywords such as Duplex or Collate have a row with no feature index. Their options reach the
  // feature through their own handler, so the OpenUI is accepted and changes nothing.
  if (row >= 0 && kKeywords[row].index == DESC_CUSTOM) return DESC_OK;
  DescParseFeature* f;
  // The row's index is used rather than the name, so an OpenUI for PageRegion describes the
  // PageSize feature. A name without a row gets a custom feature.
  int rc = FindOrCreateFeature(p, row >= 0 ? kKeywords[row].index : unsigned{DESC_CUSTOM}, name, &f);
  if (rc != DESC_OK) return rc;
  uint32_t type;
  // A type word not in kUiType counts as PickOne. Unlike the translation below, the type is
  // overwritten by each further OpenUI for the feature.
  f->uiType = static_cast<uint16_t>(LookupWord(kUiType, st->value, &type) ? type : 1);
  if (st->translation.length) {
    rc = SetString(p, &f->translation, st->translation.text, st->translation.length, true);
    if (rc != DESC_OK) return rc;
  }
  // A group stays open just for custom features: their keywords have no table row, so the
  // dispatcher can recognise them only through openGroup. Predefined ones are found through the
  // table.
  if (f->index == DESC_CUSTOM) {
    p->openGroup = f;
    // Makes GroupOption ask for hex decoding of the option values in this group.
    if (jcl) f->flags |= DESC_FEATURE_JCL;
  }
  return DESC_OK;
}

// Closing the open group clears openGroup. Naming another known keyword is accepted without
// effect, which covers features for which OpenUi opened no group; an unknown name is rejected and
// the open group stays open.
int CloseUi(DESCPARSER* p, const DESCSTATEMENT* st) {
  char name[DESC_VALUE_STEP + 1];
  // Cuts the value to the local buffer, leaving one place for the terminator. Trailing blanks are
  // then removed, so "*Stapler  " becomes "Stapler" after the star is stripped.
  size_t n = st->valueLength < DESC_VALUE_STEP ? st->valueLength : DESC_VALUE_STEP;
  std::memcpy(name, st->value, n);
  while (n && (name[n - 1] == ' ' || name[n - 1] == '\t')) --n;
  name[n] = 0;
  const char* s = StripStar(name);
  if (!*s) return DESC_REJECTED;
  if (p->openGroup && WordStarts(s, p->openGroup->keyword)) {
    p->openGroup = nullptr;
    return DESC_OK;
  }
  return FindKeywordRow(s) >= 0 ? DESC_OK : DESC_REJECTED;
}

int Group(DESCPARSER* p, const DESCSTATEMENT* st, bool open) {
  // Other group names are accepted and ignored, because just this one affects how features are
  // stored.
  if (!WordStarts(st->value, "InstallableOptions")) return DESC_OK;
  // Rejects opening the group twice and closing it when it is not open; the state then stays as it
  // was.
  if (open == (p->installableOptions != 0)) return DESC_REJECTED;
  p->installableOptions = open ? 1 : 0;
  return DESC_OK;
}

// ---- Order dependencies and constraints ---------------------------------------------------------

int OrderDependency(DESCPARSER* p, const DESCSTATEMENT* st) {
  // Expects number, section, feature and an optional option. "10 PageSetup *Duplex True" gives
  // section 8, feature "Duplex" and option "True". All required words are checked before the node
  // is allocated, so a rejected statement adds nothing to the list.
  DescWords words{st->value};
  char word[DESC_WORD_LENGTH + 1];
  uint32_t order;
  const char* end;
  // The order is stored as a signed 32-bit number.
  if (!DescNextWord(&words, word) || DescParseFixed(word, &order, &end) != DESC_OK || *end || order > INT32_MAX)
    return DESC_REJECTED;
  if (!DescNextWord(&words, word)) return DESC_REJECTED;
  uint32_t section;
  if (!LookupWord(kOrderSection, word, &section)) section = 32;
  if (!DescNextWord(&words, word) || !*StripStar(word)) return DESC_REJECTED;
  auto* node = static_cast<DescParseOrder*>(PoolAlloc(p->pool, sizeof(DescParseOrder)));
  if (!node) return DESC_FATAL;
  if (CopyWord(p, StripStar(word), &node->feature) != DESC_OK) return DESC_FATAL;
  node->hash = HashKeyword(node->feature);
  // Without a fourth word the option is left unset and the dependency names the feature alone.
  if (DescNextWord(&words, word) && CopyWord(p, word, &node->option) != DESC_OK) return DESC_FATAL;
  node->order = order;
  node->section = static_cast<uint16_t>(section);
  if (p->lastOrder)
    p->lastOrder->next = node;
  else
    p->header.orderDependencies = node;
  p->lastOrder = node;
  ++p->orderCount;
  return DESC_OK;
}

int UiConstraint(DESCPARSER* p, const DESCSTATEMENT* st) {
  // Accepts two to four words: "*A *B", "*A x *B", "*A *B y" and "*A x *B y". A leading star on
  // the second word decides whether it is the second feature or an option of the first.
  DescWords words{st->value};
  char w1[DESC_WORD_LENGTH + 1], w2[DESC_WORD_LENGTH + 1], w3[DESC_WORD_LENGTH + 1] = "",
       w4[DESC_WORD_LENGTH + 1] = "";
  if (!DescNextWord(&words, w1) || !*StripStar(w1)) return DESC_REJECTED;
  if (!DescNextWord(&words, w2)) return DESC_REJECTED;
  const char* option1 = nullptr;
  const char* feature2;
  if (*w2 != '*') {
    option1 = w2;
    if (!DescNextWord(&words, w3)) return DESC_REJECTED;
    // Here the star is optional: once the second word was taken as an option, the third must be
    // the feature.
    feature2 = StripStar(w3);
  } else {
    feature2 = StripStar(w2);
  }
  if (!*feature2) return DESC_REJECTED;
  const char* option2 = DescNextWord(&words, w4) ? w4 : nullptr;
  auto* node = static_cast<DescParseConstraint*>(PoolAlloc(p->pool, sizeof(DescParseConstraint)));
  if (!node) return DESC_FATAL;
  if (CopyWord(p, StripStar(w1), &node->feature1) != DESC_OK || CopyWord(p, feature2, &node->feature2) != DESC_OK ||
      (option1 && CopyWord(p, option1, &node->option1) != DESC_OK) ||
      (option2 && CopyWord(p, option2, &node->option2) != DESC_OK))
    return DESC_FATAL;
  // Just the first feature is hashed, so a search by the second has to compare names.
  node->hash = HashKeyword(node->feature1);
  if (p->lastConstraint)
    p->lastConstraint->next = node;
  else
    p->header.constraints = node;
  // The node joins the list after all its words have been copied. Each statement adds one entry,
  // duplicates included.
  p->lastConstraint = node;
  ++p->constraintCount;
  return DESC_OK;
}

// ---- Handlers -----------------------------------------------------------------------------------------

int Font(DESCPARSER* p, const DESCSTATEMENT* st) {
  uint16_t number = DescBuiltinFontNumber(st->option.text);
  // Fonts outside the resident list are skipped without an error, so the list holds numbered fonts
  // alone.
  if (!number) return DESC_OK;
  uint32_t h = HashKeyword(st->option.text);
  // The first statement for a font wins; a repeat is accepted and dropped.
  for (DescParseFont* f = p->header.fonts; f; f = f->next)
    if (SameKeyword(f->name, f->hash, st->option.text, h)) return DESC_OK;
  auto* f = static_cast<DescParseFont*>(PoolAlloc(p->pool, sizeof(DescParseFont)));
  if (!f) return DESC_FATAL;
  f->name = PoolString(p->pool, st->option.text, st->option.length);
  f->value = PoolString(p->pool, st->value, st->valueLength);
  if (!f->name || !f->value) return DESC_FATAL;
  f->hash = h;
  f->number = number;
  if (p->lastFont)
    p->lastFont->next = f;
  else
    p->header.fonts = f;
  p->lastFont = f;
  ++p->fontCount;
  return DESC_OK;
}

int ParamCustomPageSize(DESCPARSER* p, const DESCSTATEMENT* st) {
  uint32_t param;
  // LookupWord would also accept an option such as "Width x", so strcmp demands the exact word. An
  // unknown parameter is ignored rather than rejected.
  if (!LookupWord(kCustomParam, st->option.text, &param) || std::strcmp(st->option.text, kCustomParam[param].word) != 0)
    return DESC_OK;
  DescWords words{st->value};
  char word[DESC_WORD_LENGTH + 1];
  const char* end;
  uint32_t order;
  // The position must be 1 to 5, matching the five parameters in kCustomParam.
  if (!DescNextWord(&words, word) || DescParseInteger(word, &order, &end) != DESC_OK || order < 1 || order > 5)
    return DESC_REJECTED;
  uint32_t type;
  if (!DescNextWord(&words, word) || !LookupWord(kParamType, word, &type)) return DESC_OK;
  uint32_t limits[2];
  // Reads minimum, then maximum. Both are stored as signed 32-bit numbers, hence the upper bound
  // on each.
  for (uint32_t& limit : limits)
    if (!DescNextWord(&words, word) || DescParseFixed(word, &limit, &end) != DESC_OK || *end || limit > INT32_MAX)
      return DESC_REJECTED;
  // The record is written after all words have passed, so a rejected statement leaves an earlier
  // record whole. A later good statement for the same parameter replaces it.
  DescCustomParam& rec = p->header.customParams[param];
  rec.order = order;
  rec.type = static_cast<uint16_t>(type);
  rec.minimum = static_cast<int32_t>(limits[0]);
  rec.maximum = static_cast<int32_t>(limits[1]);
  return DESC_OK;
}

// The keyword must begin with "Default"; both callers ensure this. Skipping those seven characters
// turns "DefaultDuplex" into "Duplex", and the feature is created if its default comes before its
// options. The first default wins.
int Default(DESCPARSER* p, const char* keyword, const DESCSTATEMENT* st) {
  DescParseFeature* f;
  int rc = FindOrCreateFeature(p, DESC_CUSTOM, keyword + 7, &f);
  if (rc != DESC_OK) return rc;
  return SetValue(p, &f->defaultName, st, false);
}

int GroupOption(DESCPARSER* p, DescParseFeature* f, const DESCSTATEMENT* st) {
  DescParseOption* o;
  int rc = FindOrCreateOption(p, f, st, &o);
  if (rc != DESC_OK) return rc;
  // An option without any value is still recorded with its translation, so it can be offered
  // although it has no invocation.
  if (st->form == DESC_FORM_NONE) return DESC_OK;
  return SetValue(p, &o->invocation, st, p->openGroup && (p->openGroup->flags & DESC_FEATURE_JCL));
}

// Runs after HasShape has passed, so handlers can rely on the option being present or absent as
// the row demands. DESC_REJECTED drops the statement and parsing goes on; DESC_FATAL ends the
// whole parse.
int RunHandler(DESCPARSER* p, const KeywordRow& row, const DESCSTATEMENT* st) {
  DescParseHeader& h = p->header;
  DescParseOption* o = nullptr;
  uint32_t number = 0;
  int rc;
  switch (row.handler) {
    case H_NONE:
      return DESC_OK;
    case H_COLORDEVICE:
      h.colorDevice = 1;
      return DESC_OK;
    case H_PROTOCOLS:
    case H_EXTENSIONS: {
      // Walks every word of the value; unknown words are skipped without rejecting the rest.
      DescWords words{st->value};
      char word[DESC_WORD_LENGTH + 1];
      while (DescNextWord(&words, word)) {
        if (row.handler == H_PROTOCOLS) {
          if (LookupWord(kProtocols, word, &number)) h.protocols = static_cast<uint16_t>(h.protocols | number);
        } else if (LookupWord(kExtensions, word, &number)) {
          h.extensions = static_cast<uint16_t>(h.extensions | number);
          if (number == 2) h.colorDevice = 1;
        }
      }
      return DESC_OK;
    }
    case H_NICKNAME:
      return SetValue(p, &h.nickName, st, true);
    case H_INTEGER:
      if (DescParseInteger(st->value, &number) != DESC_OK) return DESC_REJECTED;
      *IntegerField(h, row.field) = number;
      return DESC_OK;
    case H_FIXED:
      if (DescParseFixed(st->value, &number) != DESC_OK) return DESC_REJECTED;
      *IntegerField(h, row.field) = number;
      return DESC_OK;
    case H_LANGENCODING:
      // Overwrites whatever LanguageVersion stored, while LanguageVersion fills the field only
      // when it is 0. The encoding thus wins in either order: "Japanese" with "ISOLatin1" ends as
      // 1. An encoding of "None" stores 0 and leaves room for a later LanguageVersion.
      if (LookupWord(kLanguageEncoding, st->value, &number)) h.language = static_cast<uint16_t>(number);
      return DESC_OK;
    case H_LANGVERSION:
      if (LookupWord(kLanguageVersion, st->value, &number) && h.language == 0) h.language = static_cast<uint16_t>(number);
      return DESC_OK;
    case H_TTRASTERIZER:
      if (LookupWord(kTTRasterizer, st->value, &number)) h.ttRasterizer = static_cast<uint16_t>(number);
      return DESC_OK;
    case H_LANDSCAPE:
      if (LookupWord(kLandscape, st->value, &number)) h.landscapeOrientation = static_cast<uint16_t>(number);
      return DESC_OK;
    case H_BOOLEAN:
      *IntegerField(h, row.field) = LookupWord(kBoolean, st->value, &number) ? number : 0;
      return DESC_OK;
    case H_ORIGINALPP:
      // Touches bit 0 alone and keeps the other bits of the field.
      if (LookupWord(kBoolean, st->value, &number) && number)
        h.defaultOriginalPrintProcessor |= 1;
      else
        h.defaultOriginalPrintProcessor &= ~1u;
      return DESC_OK;
    case H_STRING:
      return SetValue(p, StringField(h, row.field), st, false);
    case H_HEXSTRING:
      return SetValue(p, StringField(h, row.field), st, true);
    case H_LISTSTRING:
      return SetValue(p, StringField(h, row.field), st, false);
    case H_HWMARGINS: {
      // Parsed into a local array first, so that a value with fewer than four good words leaves
      // the header's margins unchanged.
      uint32_t m[4];
      if (FixedWords(st->value, m, 4) != 4) return DESC_REJECTED;
      std::memcpy(h.hwMargins, m, sizeof(m));
      // Lets margins given as zeros be told apart from margins not given at all.
      h.hwMarginsGiven = 1;
      return DESC_OK;
    }
    case H_CUSTOMPAGESIZE:
      // Options other than "True" are accepted but neither offer the custom size nor store
      // anything.
      if (std::strcmp(st->option.text, "True") != 0) return DESC_OK;
      h.customPageSizeOffered = 1;
      return SetValue(p, &h.customPageSize, st, false);
    case H_PARAMCUSTOM:
      return ParamCustomPageSize(p, st);
    case H_FONT:
      return Font(p, st);
    case H_PAGEINVOCATION:
      if ((rc = PredefinedOption(p, DESC_PAGESIZE, st, &o)) != DESC_OK) return rc;
      // Three keywords fill three strings of the same PageSize option: PageSize the invocation,
      // PageSizeL pageSizeL and PageRegion pageRegion. Each keeps its first value.
      return SetValue(p, row.field == F_PAGESIZE ? &o->invocation : row.field == F_PAGESIZEL ? &o->pageSizeL : &o->pageRegion,
                      st, false);
    case H_PAPERDIMENSION: {
      if ((rc = PredefinedOption(p, DESC_PAGESIZE, st, &o)) != DESC_OK) return rc;
      uint32_t size[2];
      // The option already exists at this point, so a rejected value leaves it in the list with
      // its former dimensions.
      if (FixedWords(st->value, size, 2) != 2) return DESC_REJECTED;
      o->width = size[0];
      o->height = size[1];
      return DESC_OK;
    }
    case H_IMAGEABLEAREA: {
      if ((rc = PredefinedOption(p, DESC_PAGESIZE, st, &o)) != DESC_OK) return rc;
      uint32_t a[6] = {};
      unsigned good = FixedWords(st->value, a, 6);
      if (good < 4) return DESC_REJECTED;
      // The last two numbers are optional but count only as a pair. With five good words the fifth
      // is dropped, and clearing also removes what a failed word may have left in the array.
      if (good < 6) a[4] = a[5] = 0;
      std::memcpy(row.field == F_AREA ? o->area : o->areaL, a, sizeof(a));
      return DESC_OK;
    }
    case H_INPUTSLOT:
      if ((rc = PredefinedOption(p, DESC_INPUTSLOT, st, &o)) != DESC_OK) return rc;
      // A slot starts out as needing the page region; a RequiresPageRegion statement that follows
      // can change that.
      o->requiresPageRegion = 1;
      return SetValue(p, &o->invocation, st, false);
    case H_REQUIRESREGION: {
      bool isBoolean = LookupWord(kBoolean, st->value, &number);
      // "All" is not a slot name. It sets a flag on the whole feature instead of creating an
      // option, and the value must be a boolean. For a single slot, a value that is not a boolean
      // counts as False.
      if (std::strcmp(st->option.text, "All") == 0) {
        if (!isBoolean) return DESC_REJECTED;
        DescParseFeature* f;
        if ((rc = FindOrCreateFeature(p, DESC_INPUTSLOT, "", &f)) != DESC_OK) return rc;
        f->flags |= number ? DESC_FEATURE_ALL_REQUIRE_REGION : DESC_FEATURE_NONE_REQUIRE_REGION;
        return DESC_OK;
      }
      if ((rc = PredefinedOption(p, DESC_INPUTSLOT, st, &o)) != DESC_OK) return rc;
      o->requiresPageRegion = isBoolean ? number : 0;
      return DESC_OK;
    }
    case H_OPTION: {
      DescParseFeature* f;
      // These rows carry no index, so the feature is found by the row's keyword, which is a
      // predefined name such as "Duplex".
      if ((rc = FindOrCreateFeature(p, DESC_CUSTOM, row.keyword, &f)) != DESC_OK) return rc;
      return GroupOption(p, f, st);
    }
    case H_RESOLUTION:
      if ((rc = PredefinedOption(p, DESC_RESOLUTION, st, &o)) != DESC_OK) return rc;
      // Records how resolution is set: 0 by Resolution, 1 by JCLResolution, 2 by SetResolution.
      // The last of these statements in the text decides, while each option keeps all three
      // strings apart.
      h.resolutionKind = 0;
      return SetValue(p, &o->invocation, st, false);
    case H_JCLRESOLUTION:
      if ((rc = PredefinedOption(p, DESC_RESOLUTION, st, &o)) != DESC_OK) return rc;
      h.resolutionKind = 1;
      return SetValue(p, &o->jclResolution, st, true);
    case H_SETRESOLUTION:
      if ((rc = PredefinedOption(p, DESC_RESOLUTION, st, &o)) != DESC_OK) return rc;
      h.resolutionKind = 2;
      return SetValue(p, &o->setResolution, st, false);
    case H_RESSCREEN:
      if ((rc = PredefinedOption(p, DESC_RESOLUTION, st, &o)) != DESC_OK) return rc;
      if (DescParseFixed(st->value, &number) != DESC_OK) return DESC_REJECTED;
      (row.field == F_ANGLE ? o->screenAngle : o->screenFreq) = number;
      return DESC_OK;
    // The general Default would derive the name "JCLResolution" from the keyword. Naming the index
    // puts the value on the Resolution feature, where it shares defaultName with DefaultResolution
    // and the earlier of the two stays.
    case H_DEFAULTJCLRES: {
      DescParseFeature* f;
      if ((rc = FindOrCreateFeature(p, DESC_RESOLUTION, "", &f)) != DESC_OK) return rc;
      return SetValue(p, &f->defaultName, st, false);
    }
    case H_INSTALLEDMEMORY:
      if ((rc = PredefinedOption(p, DESC_VMOPTION, st, &o)) != DESC_OK) return rc;
      if ((rc = SetValue(p, &o->invocation, st, false)) != DESC_OK) return rc;
      // A blank or comma marks the invocation as a list, and vm is taken from one of its items.
      // Otherwise the value as a whole is read as the number.
      if (std::strpbrk(o->invocation, " ,")) {
        o->vm = DescListItem(o->invocation, 2);
        return DESC_OK;
      }
      if (DescParseInteger(st->value, &number) != DESC_OK) return DESC_REJECTED;
      o->vm = number;
      return DESC_OK;
    case H_VMOPTION:
      if ((rc = PredefinedOption(p, DESC_VMOPTION, st, &o)) != DESC_OK) return rc;
      if (DescParseInteger(st->value, &number) != DESC_OK) return DESC_REJECTED;
      // Writes the same vm as InstalledMemory, so for one option the later statement decides.
      o->vm = number;
      return DESC_OK;
    case H_PREDEFOPTION:
      if ((rc = PredefinedOption(p, row.index, st, &o)) != DESC_OK) return rc;
      return SetValue(p, &o->invocation, st, false);
    case H_OPENUI:
      return OpenUi(p, st, row.field == F_JCL);
    case H_CLOSEUI:
      return CloseUi(p, st);
    case H_GROUP:
      return Group(p, st, row.field == F_OPEN);
    case H_ORDERDEPENDENCY:
      return OrderDependency(p, st);
    case H_UICONSTRAINTS:
      return UiConstraint(p, st);
    case H_DEFAULT:
      return Default(p, row.keyword, st);
  }
  return DESC_OK;
}

bool HasShape(const KeywordRow& row, const DESCSTATEMENT* st) {
  // Works in both directions: a missing option is refused where one is needed, and so is an option
  // on a keyword that takes none.
  if (((row.flags & NEEDS_OPTION) != 0) != (st->option.length != 0)) return false;
  switch (row.flags & FORM_MASK) {
    case FORM_Q: return st->form == DESC_FORM_QUOTED;
    case FORM_QP: return st->form == DESC_FORM_QUOTED || st->form == DESC_FORM_PLAIN;
    // The plain form must also have text; the quoted forms accept an empty value.
    case FORM_W: return st->form == DESC_FORM_PLAIN && st->valueLength > 0;
    default: return true;
  }
}

// Sets the values that hold when the text does not mention a keyword. It must run before parsing,
// since it would otherwise overwrite what the statements stored.
void InitParserDefaults(DESCPARSER* p) {
  DescParseHeader& h = p->header;
  h.textCrc = 0;
  h.languageLevel = 1;
  h.suggestedJobTimeout = 0;
  h.suggestedWaitTimeout = 240;
  h.colorDevice = 1;
  h.printPSError = 0;
  h.customPageSizeOffered = 0;
  // Fixed-point with eight fraction bits: 45 * 256 = 11520 stands for 45.0, and the frequency
  // below, 60 * 256 = 15360, for 60.0.
  h.screenAngle = 45 * 256;
  h.screenFreq = 60 * 256;
  h.resolutionKind = 0;
  h.printerCaps = h.modelFeatures = h.languageDllNo = 0;
  h.macroSetting = h.defaultFontSetting = h.twoColor = h.defaultOriginalPrintProcessor = 0;
}

}  // namespace

// Routes one statement: first to the open custom group, then through the keyword table with its
// shape and repeat checks. Unknown keywords return DESC_OK, so a text with additional keywords
// still parses.
int DispatchDescriptionKeyword(DESCPARSER* p, DESCSTATEMENT* st) {
  const char* keyword = st->keyword.text;
  // Keywords beginning with '?' are queries and contribute nothing to the description.
  if (keyword[0] == '?') return DESC_OK;
  // The group is asked first because its keyword has no table row; outside its group the same
  // statement would be ignored as unknown. Statements with other keywords inside the group go on
  // to the table.
  if (DescParseFeature* group = p->openGroup) {
    if (std::strcmp(keyword, group->keyword) == 0) return GroupOption(p, group, st);
    if (std::strncmp(keyword, "Default", 7) == 0 && std::strcmp(keyword + 7, group->keyword) == 0)
      return Default(p, keyword, st);
  }
  int row = FindKeywordRow(keyword);
  if (row < 0) return DESC_OK;
  const KeywordRow& r = kKeywords[row];
  if (!HasShape(r, st)) return DESC_REJECTED;
  // For keywords without an option the first good statement wins, unless the row allows repeats.
  if (p->seen[row] && !(r.flags & (NEEDS_OPTION | REPEATS))) return DESC_OK;
  int rc = RunHandler(p, r, st);
  // Marked on success alone, so a rejected first statement does not block a correct one further
  // down.
  if (rc == DESC_OK) p->seen[row] = 1;
  return rc;
}

// Returns true at the end of the text and false on a fatal error. A rejected statement, whether
// refused by the reader or by the dispatcher, is skipped and the loop goes on with the next.
bool ParseDescriptionText(DESCPARSER* p, DESCSTATEMENT* st, const void* text, size_t size) {
  DescReader reader;
  // The reader is given the address of the header's checksum field, so the field must already hold
  // its starting value, which InitParserDefaults sets.
  DescReaderInit(&reader, text, size, &p->header.textCrc);
  for (;;) {
    int rc = ReadStatement(st, &reader);
    if (rc == DESC_OK) rc = DispatchDescriptionKeyword(p, st);
    if (rc == DESC_END) return true;
    if (rc == DESC_FATAL) return false;
  }
}

// Returns a parse object that the caller releases with FreeParseObject, or null on failure, with
// everything allocated here given back. Rejected statements do not count as failure.
DESCPARSER* BuildDeviceDescriptionFromText(LPCWSTR path, const void* text, size_t size) {
  DESCSTATEMENT* st = CreateStatement();
  if (!st) return nullptr;
  DescPool* pool = CreatePool();
  if (!pool) {
    FreeStatement(st);
    return nullptr;
  }
  // The parser lives in the pool it will own, so one PoolFree releases it along with its features,
  // options and strings.
  auto* p = static_cast<DESCPARSER*>(PoolAlloc(pool, sizeof(DESCPARSER)));
  size_t pathLength = 0;
  while (path && path[pathLength]) ++pathLength;
  // One extra unit holds the terminator, which the copy below does not write; it relies on zeroed
  // pool memory. A null path is stored as an empty string.
  auto* pathCopy = static_cast<WCHAR*>(PoolAlloc(pool, (pathLength + 1) * sizeof(WCHAR)));
  if (!p || !pathCopy) {
    PoolFree(pool);
    FreeStatement(st);
    return nullptr;
  }
  if (pathLength) std::memcpy(pathCopy, path, pathLength * sizeof(WCHAR));
  p->pool = pool;
  p->header.dataFilePath = pathCopy;
  InitParserDefaults(p);
  // Needed before the first statement, as the dispatcher looks keywords up in this index. Later
  // parses find it already built.
  BuildKeywordHashTable();
  std::memset(p->seen, 0, sizeof(p->seen));
  bool ok = ParseDescriptionText(p, st, text, size);
  // The statement buffer is separate from the pool and is no longer needed whether or not the
  // parse succeeded.
  FreeStatement(st);
  if (!ok) {
    PoolFree(pool);
    return nullptr;
  }
  return p;
}

void FreeParseObject(DESCPARSER* parser) {
  // The parser is itself pool memory, so after this call neither it nor any string or list node
  // taken from it may be used.
  if (parser) PoolFree(parser->pool);
}
