// Queries over a loaded DEVICEDESC image: the offset-based view, list
// operations, feature defaults, list-valued entries, selections and
// constraints. Read-only; any number of threads may query one image.
#include <cstring>

#include "core/desc.h"

// Turns an offset into a string, or null for offset 0, an offset outside the image, or text with
// no terminator before the image ends. The memchr check is what allows callers to pass the result
// to strcmp and strlen.
const char* DescText(const DEVICEDESC* desc, uint32_t offset) {
  if (!desc || offset == 0 || offset >= desc->imageSize) return nullptr;
  const char* s = reinterpret_cast<const char*>(desc) + offset;
  return std::memchr(s, 0, desc->imageSize - offset) ? s : nullptr;
}

// Only the offset directly behind the header is accepted, which is where PackDescriptionNodes puts
// the path.
const WCHAR* DescDataFilePath(const DEVICEDESC* desc) {
  if (!desc || desc->dataFilePath != sizeof(DEVICEDESC)) return nullptr;
  return reinterpret_cast<const WCHAR*>(reinterpret_cast<const uint8_t*>(desc) + desc->dataFilePath);
}

const DESCFEATURE* DescFirstFeature(const DEVICEDESC* desc) {
  return desc ? DescAt<DESCFEATURE>(desc, desc->features) : nullptr;
}

// Null in gives null out, so a walk can go on without testing each step. Document features come
// first in this list, then printer features.
const DESCFEATURE* DescNextFeature(const DEVICEDESC* desc, const DESCFEATURE* feature) {
  return feature ? DescAt<DESCFEATURE>(desc, feature->next) : nullptr;
}

const DESCOPTION* DescNextOption(const DEVICEDESC* desc, const DESCOPTION* option) {
  return option ? DescAt<DESCOPTION>(desc, option->next) : nullptr;
}

// The index is one of the DESC_ feature numbers, not a list position. An index out of range gives
// null, which DescFirstOption accepts.
const DESCFEATURE* DescPredefinedFeature(const DEVICEDESC* desc, unsigned index) {
  if (!desc || index >= DESC_PREDEFINED_COUNT) return nullptr;
  return DescAt<DESCFEATURE>(desc, desc->predefined[index]);
}

// ---- List operations ----------------------------------------------------------------------

namespace {

// Compares the stored hash first and looks at the text only on a match, sparing most nodes the
// string check. This works only while packer and queries use the same HashKeyword. A node whose
// keyword offset is unusable is passed over but still counts as a position.
template <class Node>
const Node* FindNode(const DEVICEDESC* desc, const Node* node, const char* keyword, int* position) {
  uint32_t h = HashKeyword(keyword);
  for (int i = 0; node && keyword; node = DescAt<Node>(desc, node->next), ++i) {
    if (node->hash != h) continue;
    const char* k = DescText(desc, node->keyword);
    if (k && std::strcmp(k, keyword) == 0) {
      if (position) *position = i;
      return node;
    }
  }
  if (position) *position = -1;
  return nullptr;
}

// Zero returns the starting node itself. A negative n or one past the end gives null, so stored
// positions can be passed in without checking them against the list length.
template <class Node>
const Node* NthNode(const DEVICEDESC* desc, const Node* node, int n) {
  if (n < 0) return nullptr;
  for (; node && n > 0; --n) node = DescAt<Node>(desc, node->next);
  return node;
}

// Leading blanks, an optional sign, then digits up to the first other
// character; 0 when there are none. Kept in 32 bits without overflow (the
// result is the number's low 32 bits).
uint32_t ReadDecimal(const char* text, const char** end = nullptr) {
  const char* p = text ? text : "";
  while (*p == ' ' || *p == '\t') ++p;
  bool negative = false;
  // The sign is consumed in the same expression that tests it; a plus sign is skipped and changes
  // nothing.
  if (*p == '-' || *p == '+') negative = *p++ == '-';
  uint32_t v = 0;
  while (*p >= '0' && *p <= '9') v = v * 10u + static_cast<uint32_t>(*p++ - '0');
  if (end) *end = p;
  // Negating in unsigned arithmetic is well defined: "-1" gives 0xFFFFFFFF, which InvocationValue
  // casts back to -1.
  return negative ? 0u - v : v;
}

// The leading decimal number of a keyword, or -1 when it has no digits
// there or the number is too large to be a resolution.
int64_t LeadingNumber(const char* text) {
  if (!text || *text < '0' || *text > '9') return -1;
  int64_t v = 0;
  // The limit is tested after each digit, so the 64-bit value cannot overflow however long the
  // digits run. "600x1200dpi" stops at the x and gives 600.
  for (; *text >= '0' && *text <= '9'; ++text)
    if ((v = v * 10 + (*text - '0')) > INT32_MAX) return -1;
  return v;
}

// The numeric value of an option is the number written in its invocation text. A missing option or
// text counts as 0, the same as text without digits.
int32_t InvocationValue(const DEVICEDESC* desc, const DESCOPTION* option) {
  if (!option) return 0;
  const char* text = DescText(desc, option->invocation);
  return text ? static_cast<int32_t>(ReadDecimal(text)) : 0;
}

// The absent value is returned only when the description lacks the feature. If the feature exists
// but its default position has no option, the result is 0. Results keep their low 16 bits, so
// "70000" would give 4464.
uint16_t DefaultValue(const DEVICEDESC* desc, unsigned index, uint16_t absent) {
  const DESCFEATURE* f = DescPredefinedFeature(desc, index);
  if (!f) return absent;
  // Masking the top bit keeps the position from turning negative in the cast to int.
  const DESCOPTION* o = NthNode(desc, DescFirstOption(desc, f), static_cast<int>(f->defaultOption & 0x7fffffff));
  return static_cast<uint16_t>(InvocationValue(desc, o));
}

// The comparison is exact and case-sensitive, and a null keyword does not count as off.
bool IsOffKeyword(const char* keyword) {
  return keyword && (std::strcmp(keyword, "None") == 0 || std::strcmp(keyword, "False") == 0);
}

}  // namespace

// The typed overloads expose the shared template for features and options; a position counts from
// the node passed in, not from the head of the list.
const DESCFEATURE* DescFindNode(const DEVICEDESC* desc, const DESCFEATURE* first, const char* keyword, int* position) {
  return FindNode(desc, first, keyword, position);
}

const DESCOPTION* DescFindNode(const DEVICEDESC* desc, const DESCOPTION* first, const char* keyword, int* position) {
  return FindNode(desc, first, keyword, position);
}

// Accepts either the displayed translation or the keyword, so the stored keyword hash is of no use
// here. The first option in list order that matches in either way wins, even if a later one
// matches by keyword.
const DESCOPTION* DescFindOption(const DEVICEDESC* desc, const DESCOPTION* option, const char* name, int* position) {
  for (int i = 0; option && name; option = DescNextOption(desc, option), ++i) {
    const char* translation = DescText(desc, option->translation);
    const char* keyword = DescText(desc, option->keyword);
    if ((translation && std::strcmp(translation, name) == 0) || (keyword && std::strcmp(keyword, name) == 0)) {
      if (position) *position = i;
      return option;
    }
  }
  if (position) *position = -1;
  return nullptr;
}

const DESCFEATURE* DescNthNode(const DEVICEDESC* desc, const DESCFEATURE* first, int n) {
  return NthNode(desc, first, n);
}

const DESCOPTION* DescNthNode(const DEVICEDESC* desc, const DESCOPTION* first, int n) {
  return NthNode(desc, first, n);
}

const DESCOPTION* DescFirstOption(const DEVICEDESC* desc, const DESCFEATURE* feature) {
  return feature ? DescAt<DESCOPTION>(desc, feature->options) : nullptr;
}

// Walks the whole list on each call, since the image stores no option count for a feature. A null
// feature has 0 options.
int DescOptionCount(const DEVICEDESC* desc, const DESCFEATURE* feature) {
  int n = 0;
  for (const DESCOPTION* o = DescFirstOption(desc, feature); o; o = DescNextOption(desc, o)) ++n;
  return n;
}

BOOL DescGetFeatureOption(const DEVICEDESC* desc, int featurePosition, int optionPosition,
                          const DESCFEATURE** feature, const DESCOPTION** option) {
  *feature = nullptr;
  *option = nullptr;
  // These are the two markers for an unresolved feature and for no particular option; neither
  // names a real option. The outputs are already null at this point.
  if (featurePosition == -1 || optionPosition == DESC_NO_OPTION) return FALSE;
  *feature = DescNthNode(desc, DescFirstFeature(desc), featurePosition);
  // Past this test, a bad option position still returns FALSE but leaves *feature set, so callers
  // should go by the return value.
  if (!*feature) return FALSE;
  *option = DescNthNode(desc, DescFirstOption(desc, *feature), optionPosition);
  return *option ? TRUE : FALSE;
}

// ---- Number conversions --------------------------------------------------------------------

int32_t MicronsToFixedPoint(int32_t microns) {
  // An inch is 25400 microns, or 72 points of 256 steps each, which is 18432. The result is cut
  // toward zero: 210000 microns give 152390.
  return static_cast<int32_t>(static_cast<double>(microns) * 18432.0 / 25400.0);
}

// The inverse also cuts the fraction off, so a round trip can lose a micron: 152390 comes back as
// 209999. Compare converted sizes with some tolerance.
int32_t FixedPointToMicrons(uint32_t fixed) {
  return static_cast<int32_t>(static_cast<double>(fixed) * 25400.0 / 18432.0);
}

// ---- Feature queries ------------------------------------------------------------------------

int DescDefaultResolution(const DEVICEDESC* desc) {
  const DESCFEATURE* f = DescPredefinedFeature(desc, DESC_RESOLUTION);
  // For this feature defaultOption holds the dpi itself, not a position, so no option is looked
  // up. The 300 is the same fallback the packer uses.
  return f ? static_cast<int>(f->defaultOption & 0x7fffffff) : 300;
}

// Matches on the number at the start of the keyword, so 600 finds both "600dpi" and "600x1200dpi",
// whichever comes first in the list.
const DESCOPTION* DescFindResolution(const DEVICEDESC* desc, int dpi) {
  const DESCFEATURE* f = DescPredefinedFeature(desc, DESC_RESOLUTION);
  for (const DESCOPTION* o = DescFirstOption(desc, f); o; o = DescNextOption(desc, o))
    if (LeadingNumber(DescText(desc, o->keyword)) == dpi) return o;
  return nullptr;
}

// A duplex feature without any options counts as no duplex support.
BOOL DescHasDuplex(const DEVICEDESC* desc) {
  return DescFirstOption(desc, DescPredefinedFeature(desc, DESC_DUPLEX)) ? TRUE : FALSE;
}

// The numbers are the Windows DEVMODE values: 2 is DMDUP_VERTICAL, 3 is DMDUP_HORIZONTAL.
// Everything else, including simplex, maps to "None".
const char* DescDuplexOptionName(int dmDuplex) {
  return dmDuplex == 3 ? "DuplexTumble" : dmDuplex == 2 ? "DuplexNoTumble" : "None";
}

// Returns 7 (DMBIN_AUTO) when there is no slot feature or no usable default option. A default
// whose keyword is not in the bin table instead gets 1 from BinKeywordToDmBin.
int DescDefaultBin(const DEVICEDESC* desc) {
  const DESCFEATURE* f = DescPredefinedFeature(desc, DESC_INPUTSLOT);
  if (!f) return 7;
  const DESCOPTION* o = NthNode(desc, DescFirstOption(desc, f), static_cast<int>(f->defaultOption & 0x7fffffff));
  const char* keyword = o ? DescText(desc, o->keyword) : nullptr;
  return keyword ? BinKeywordToDmBin(keyword) : 7;
}

// In this group of queries the last argument is what callers get when the feature is missing from
// the description; it is not used for a feature that exists but has no readable value.
uint16_t DescDefaultMediaType(const DEVICEDESC* desc) { return DefaultValue(desc, DESC_MEDIATYPE, 0); }
uint16_t DescDefaultMultiplePage(const DEVICEDESC* desc) { return DefaultValue(desc, DESC_MULTIPLEPAGE, 0); }
uint16_t DescDefaultTonerSave(const DEVICEDESC* desc) { return DefaultValue(desc, DESC_TONERSAVEMODE, 0); }
uint16_t DescDefaultPageProtect(const DEVICEDESC* desc) { return DefaultValue(desc, DESC_PAGEPROTECT, 255); }
uint16_t DescDefaultHrc(const DEVICEDESC* desc) { return DefaultValue(desc, DESC_HRC, 0); }
uint16_t DescDefaultCapt(const DEVICEDESC* desc) { return DefaultValue(desc, DESC_CAPT, 129); }
uint16_t DescDefaultColor(const DEVICEDESC* desc) { return DefaultValue(desc, DESC_COLOR, 2); }
uint16_t DescDefaultDocType(const DEVICEDESC* desc) { return DefaultValue(desc, DESC_DOCTYPE, 0); }
uint16_t DescDefaultUseDf(const DEVICEDESC* desc) { return DefaultValue(desc, DESC_USEDF, 1); }
uint16_t DescDefaultTtMode(const DEVICEDESC* desc) { return DefaultValue(desc, DESC_TTMODE, 0); }
uint16_t DescDefaultCompression(const DEVICEDESC* desc) { return DefaultValue(desc, DESC_CMPMODE, 3); }
uint16_t DescDefaultGMode(const DEVICEDESC* desc) { return DefaultValue(desc, DESC_GMODE, 0); }

// Unlike the default queries this keeps all 32 bits and the sign. A null feature or a position
// outside the list gives 0.
int32_t DescOptionValue(const DEVICEDESC* desc, const DESCFEATURE* feature, int optionPosition) {
  return InvocationValue(desc, DescNthNode(desc, DescFirstOption(desc, feature), optionPosition));
}

// ---- List-valued entries -----------------------------------------------------------------------

uint16_t DescListItem(const char* text, uint16_t n) {
  if (!text) return 1;
  size_t length = std::strlen(text);
  // Text that is empty, longer than 29 characters or without a separator is not taken as a list
  // and yields 1, even if it holds a single number such as "5".
  if (length == 0 || length > 29 || !std::strpbrk(text, ", ")) return 1;
  const char* item = text;
  // Item numbers start at 0. With "5,10,30", n = 1 gives 10 and n = 9 stops at the last item, 30.
  // With "5, 10", n = 1 lands on the blank and gives 0, while n = 2 gives 10.
  for (uint16_t i = 0; i < n; ++i) {
    const char* separator = std::strpbrk(item, ", ");
    if (!separator) break;  // fewer items: the last one
    item = separator + 1;
  }
  // An item that starts at a separator is empty: the blank after a comma
  // is a separator of its own, not a blank to skip.
  if (*item == ',' || *item == ' ') return 0;
  return static_cast<uint16_t>(ReadDecimal(item) & 0xffff);
}

// Reads the list from the sleepMode text; a missing description or entry gives 1, matching what
// DescListItem returns for text that is no list.
uint16_t DescListValue(const DEVICEDESC* desc, uint16_t n) {
  const char* text = desc ? DescText(desc, desc->sleepMode) : nullptr;
  return text ? DescListItem(text, n) : 1;
}

// ---- Selections and constraints -----------------------------------------------------------------

int DescStoreDocumentSelections(const DEVICEDESC* desc, uint8_t* selections) {
  // The caller's array needs one byte for each document feature. The resolution gets
  // DESC_NO_OPTION because its default is a dpi number, which would be meaningless as a position
  // in a byte.
  int count = desc->documentFeatureCount;
  const DESCFEATURE* f = DescFirstFeature(desc);
  for (int j = 0; j < count && f; ++j, f = DescNextFeature(desc, f))
    selections[j] = f->index == DESC_RESOLUTION ? DESC_NO_OPTION : static_cast<uint8_t>(f->defaultOption);
  return count;
}

// Positions that resolve to no option are reported as not off.
BOOL DescIsOptionOff(const DEVICEDESC* desc, int featurePosition, int optionPosition) {
  const DESCFEATURE* f;
  const DESCOPTION* o;
  if (!DescGetFeatureOption(desc, featurePosition, optionPosition, &f, &o)) return FALSE;
  return IsOffKeyword(DescText(desc, o->keyword)) ? TRUE : FALSE;
}

// Tests one direction only: whether an entry names f1 first and f2 second. A pair listed the other
// way round is not found, so callers choose the argument order deliberately.
BOOL DescIsConstrained(const DEVICEDESC* desc, int f1, int o1, int f2, int o2) {
  const DESCBLOCK* block = DescAt<DESCBLOCK>(desc, desc->uiConstraints);
  if (!block) return FALSE;
  for (unsigned i = 0; i < block->count; ++i) {
    const auto* e = DescAt<DESCCONSTRAINT>(desc, desc->uiConstraints + sizeof(DESCBLOCK) + i * sizeof(DESCCONSTRAINT));
    if (!e) break;
    // Entries the packer could not resolve carry -1 in feature1 and must never match.
    if (e->feature1 == -1 || e->feature1 != f1 || e->feature2 != f2) continue;
    // An entry without an option covers the feature whenever it is switched on: it matches
    // "DuplexTumble" but not "None" or "False". An entry with an option needs exactly that
    // position.
    bool first = e->option1 == o1 || (e->option1 == DESC_NO_OPTION && !DescIsOptionOff(desc, f1, o1));
    bool second = e->option2 == o2 || (e->option2 == DESC_NO_OPTION && !DescIsOptionOff(desc, f2, o2));
    if (first && second) return TRUE;
  }
  return FALSE;
}

// Returns 0 or a packed description of the first conflict: the option in the low byte, the list
// position in the next, and above them 0x100 for a printer or 0x200 for a document feature. With d
// = 10, printer feature 2 at option 1 gives 0x10C01. The flag keeps position 0, option 0 from
// looking like no conflict.
uint32_t DescFindConflict(const DEVICEDESC* desc, const uint8_t* P, const uint8_t* D, int i, int o) {
  int d = desc->documentFeatureCount;
  int p = desc->printerFeatureCount;
  auto printerConflict = [&](int j) { return ((static_cast<uint32_t>(d + j) | 0x100u) << 8) | P[j]; };
  // Without document selections, i is an index within the printer group, and d is added to make it
  // a list position. With them, i is a position among the document features.
  if (!D) {
    for (int j = 0; j < p; ++j)
      if (j != i && DescIsConstrained(desc, d + j, P[j], d + i, o)) return printerConflict(j);
    return 0;
  }
  // DESC_NO_OPTION would equal the option field of entries that name no option and so appear to
  // match them. It is therefore excluded here, and for the other document features in the loop
  // below.
  if (o == DESC_NO_OPTION) return 0;
  for (int j = 0; j < d; ++j)
    if (j != i && D[j] != DESC_NO_OPTION && DescIsConstrained(desc, j, D[j], i, o))
      return ((static_cast<uint32_t>(j) | 0x200u) << 8) | D[j];
  for (int j = 0; j < p; ++j)
    if (DescIsConstrained(desc, d + j, P[j], i, o)) return printerConflict(j);
  return 0;
}

int DescStorePrinterSelections(const DEVICEDESC* desc, uint8_t* P) {
  int d = desc->documentFeatureCount;
  int p = desc->printerFeatureCount;
  const DESCFEATURE* first = DescNthNode(desc, DescFirstFeature(desc), d);
  const DESCFEATURE* f = first;
  // All defaults are stored before any conflict is looked for, since each check reads the
  // selections of the whole group.
  for (int j = 0; j < p && f; ++j, f = DescNextFeature(desc, f)) P[j] = static_cast<uint8_t>(f->defaultOption);

  f = first;
  for (int i = 0; i < p && f; ++i, f = DescNextFeature(desc, f)) {
    uint32_t c = DescFindConflict(desc, P, nullptr, i, P[i]);
    if (c == 0) continue;
    int count = DescOptionCount(desc, f);
    bool freed = false;
    // Prefers changing the feature itself: the first option in list order that conflicts with no
    // other printer selection replaces the default.
    for (int k = 0; k < count && !freed; ++k)
      if (DescFindConflict(desc, P, nullptr, i, k) == 0) {
        P[i] = static_cast<uint8_t>(k);
        freed = true;
      }
    if (freed) continue;
    // Takes the list position out of the packed conflict and turns it back into a group index. For
    // 0x10C01 with d = 10 this is 12 - 10 = 2.
    int k = static_cast<int>((c >> 8) & 0xff) - d;
    if (k < 0 || k >= p) continue;
    int options = DescOptionCount(desc, DescNthNode(desc, first, k));
    // No option of this feature fits, so it keeps its selection and the other feature gives way.
    // Its new option is checked against this one feature only, not against the rest of the group.
    for (int m = 0; m < options; ++m)
      if (!DescIsConstrained(desc, d + k, m, d + i, P[i])) {
        P[k] = static_cast<uint8_t>(m);
        break;
      }
  }
  return p;
}

// ---- Input bins -------------------------------------------------------------------------------------

int BinKeywordToDmBin(const char* keyword) {
  // The numbers are Windows DMBIN values, such as 4 for manual feed, with 258 lying in the
  // driver-defined range from 256 up. Matching is case-sensitive, and a null or unlisted keyword
  // gives 1.
  static const struct {
    const char* keyword;
    int bin;
  } kBins[] = {
      {"AutoSelect", 7}, {"Upper", 1}, {"Lower", 2},   {"Feeder", 1},      {"Feeder1", 1},
      {"Feeder2", 2},    {"Dual", 7},  {"MPTray", 258}, {"ManualFeed", 4},
  };
  if (keyword)
    for (const auto& row : kBins)
      if (std::strcmp(row.keyword, keyword) == 0) return row.bin;
  return 1;
}
