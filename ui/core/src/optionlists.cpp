// The paper, bin, resolution and option-value lists that the device
// capabilities and the option tree share, and the keyword tables behind them.
#include <cstdlib>
#include <cstring>

#include "core/desc.h"
#include "core/entrypoints.h"
#include "core/forms.h"
#include "core/module.h"
#include "core/uicontext.h"
#include "spooler/winspool.h"
#include "win32/modules.h"
#include "win32/wingdi_caps.h"

namespace {

// Answers the capability queries for papers, bins, resolutions and option values by walking a
// feature's options in the order of the description. The list functions accept a null output and
// then only count, so a caller can size its buffer with one call and fill it with a second that
// has the same arguments. Display names go from keyword to string number through the tables and
// are then loaded from the resource library. GetPaperExtent instead reduces the spooler's forms to
// one smallest or largest size.
struct KeywordId {
  const char* keyword;
  int id;
};

// Keywords match with their case: "OFF" and "Off" are separate rows with different strings.
constexpr KeywordId kOptionIds[] = {
    {"Regular", 1071},       {"Plain", 10104},        {"Thin", 10298},       {"Thick", 10101},
    {"Thicker", 10103},      {"Transparency", 10105}, {"TransparencyM", 21008}, {"Recycled", 10106},
    {"Bond", 10299},         {"Envelopes", 10438},    {"Env-thick", 10107},  {"Env-thin", 10108},
    {"Postcard", 10449},     {"Label", 10109},        {"Normal", 1062},      {"2in1", 1063},
    {"4in1", 1064},          {"25Save", 1068},        {"50Save", 1069},      {"Auto", 10031},
    {"OFF", 10030},          {"LTR", 1137},           {"A4", 29013},         {"LGL", 1138},
    {"Dual", 1093},          {"Feeder", 1090},        {"Feeder1", 1091},     {"Feeder2", 1092},
    {"AutoSelect", 1116},    {"Upper", 10372},        {"Lower", 10373},      {"ManualFeed", 10006},
    {"Default", 10260},      {"Light", 10261},        {"Medium", 10262},     {"Dark", 10263},
    {"Off", 10264},          {"Raster", 10072},       {"HPGL2", 10073},      {"MPTray", 10376},
    {"CompressionOff", 10074}, {"ADT", 10075},        {"Mode2", 10076},      {"Mode3", 10077},
    {"Mode9", 10078},        {"Photo", 22208},        {"Text", 22209},
};
static_assert(std::size(kOptionIds) == 47);

constexpr KeywordId kPaperIds[] = {
    {"Letter", 10150},     {"A4", 10153},         {"Legal", 10151},      {"Executive", 10152},
    {"A5", 10154},         {"B5", 10155},         {"Com10", 10156},      {"Monarch", 10159},
    {"C5", 10158},         {"DL", 10157},         {"JISB5", 10180},      {"User", 10166},
    {"A3", 10189},         {"JISB4", 10193},      {"Ledger", 10190},     {"Postcard", 10449},
    {"JE4", 10451},        {"JL3", 10453},        {"A6", 10393},         {"B6", 10188},
    {"OrganizerJ", 10160}, {"OrganizerK", 10161}, {"OrganizerL", 10162}, {"OrganizerM", 10163},
    {"3x5", 10164},        {"A4Long", 10165},     {"Oficio", 10167},     {"DLYOKO", 20021},
};
static_assert(std::size(kPaperIds) == 28);

struct PaperSize {
  const char* keyword;
  LONG width, length;
};
// Width and length are in tenths of a millimetre, so A4 at 2100 by 2970 is 210 by 297 mm. Papers
// not listed, such as Executive, get their size from the description.
constexpr PaperSize kPaperSizes[] = {
    {"Letter", 2159, 2794}, {"A4", 2100, 2970},     {"Legal", 2159, 3556},  {"A5", 1480, 2100},
    {"B5", 1760, 2500},     {"C5", 1620, 2290},     {"DL", 1100, 2200},     {"JISB5", 1820, 2570},
    {"A3", 2970, 4200},     {"JISB4", 2570, 3640},  {"Postcard", 1000, 1480}, {"JE4", 1050, 2350},
    {"JL3", 1200, 2350},    {"A6", 1050, 1480},     {"B6", 1250, 1760},     {"OrganizerM", 2158, 2793},
    {"A4Long", 2100, 4050}, {"Oficio", 2159, 3302}, {"DLYOKO", 2200, 1100},
};
static_assert(std::size(kPaperSizes) == 19);

// Must stay equal to the number of "Lower" in kOptionIds, since ForEachBin recognizes the tray by
// it.
constexpr int kLowerTrayId = 10373;
// Must stay equal to the number of "User" in kPaperIds; GetPaperList takes the size of that paper
// from the private DEVMODE.
constexpr int kUserPaperId = 10166;

template <size_t N>
int Lookup(const KeywordId (&table)[N], const char* keyword) {
  // Zero means no string, and LoadName then loads nothing.
  if (keyword == nullptr) return 0;
  for (const KeywordId& row : table)
    if (std::strcmp(row.keyword, keyword) == 0) return row.id;
  return 0;
}

const char* Keyword(const DEVICEDESC* desc, const DESCOPTION* option) { return DescText(desc, option->keyword); }

// The option's value text as a decimal number, or `none` without one.
LONG ValueOf(const DEVICEDESC* desc, const DESCOPTION* option, LONG none) {
  const char* text = DescText(desc, option->invocation);
  // The substitute covers only missing or empty text; text without digits gives 0.
  if (text == nullptr || *text == 0) return none;
  return std::strtol(text, nullptr, 10);
}

void LoadName(int id, LPWSTR out, int chars) {
  // Without a string number the slot is left as it was, so the caller has to clear the buffer
  // beforehand.
  if (id != 0) LoadStringW(g_hResourceModule, UINT(id), out, chars);
}

// Walks the InputSlot options that count with these installed options.
template <class F>
DWORD ForEachBin(const DEVICEDESC* desc, DWORD options, F f) {
  const DESCFEATURE* slot = DescPredefinedFeature(desc, DESC_INPUTSLOT);
  DWORD n = 0;
  for (const DESCOPTION* o = DescFirstOption(desc, slot); o != nullptr; o = DescNextOption(desc, o)) {
    const char* keyword = Keyword(desc, o);
    // Bit 0 of the options stands for the lower tray. A skipped tray uses no index: Upper, Lower
    // and ManualFeed without that bit give indexes 0 and 1 and a count of 2.
    if (OptionKeywordToStringId(keyword) == kLowerTrayId && !(options & 1)) continue;
    f(n++, keyword);
  }
  return n;
}

}  // namespace

int OptionKeywordToStringId(const char* keyword) { return Lookup(kOptionIds, keyword); }
int PaperKeywordToStringId(const char* keyword) { return Lookup(kPaperIds, keyword); }

BOOL PaperKeywordToSize(const char* keyword, LONG* pSize) {
  if (keyword == nullptr || pSize == nullptr) return 0;
  for (const PaperSize& row : kPaperSizes) {
    if (std::strcmp(row.keyword, keyword) == 0) {
      pSize[0] = row.width;
      pSize[1] = row.length;
      return 1;
    }
  }
  return 0;
}

DWORD GetPaperList(const DEVICEDESC* pDesc, LPWSTR pNames, LPWORD pNumbers, LPLONG pSizes, const PRIVDEVMODE* pPriv) {
  const DESCFEATURE* paper = DescPredefinedFeature(pDesc, DESC_PAPER);
  const DESCFEATURE* pageSize = DescPredefinedFeature(pDesc, DESC_PAGESIZE);
  // The page sizes are walked in step with the papers, the nth size serving the nth paper. This
  // holds only while both features list their papers in the same order.
  const DESCOPTION* size = DescFirstOption(pDesc, pageSize);
  DWORD n = 0;
  for (const DESCOPTION* o = DescFirstOption(pDesc, paper); o != nullptr; o = DescNextOption(pDesc, o), ++n) {
    const char* keyword = Keyword(pDesc, o);
    // Sizes need the private part, and they stop being written once the page sizes run out; names
    // and numbers go on.
    if (pSizes != nullptr && pPriv != nullptr && size != nullptr) {
      LONG* out = pSizes + 2 * n;
      if (PaperKeywordToStringId(keyword) == kUserPaperId) {
        out[0] = pPriv->UserPaperWidth;
        out[1] = pPriv->UserPaperLength;
      } else if (!PaperKeywordToSize(keyword, out)) {
        const auto* dims = pageSize->optionSize >= sizeof(DESCPAGESIZE)
                               ? reinterpret_cast<const DESCPAGESIZE*>(size)
                               : nullptr;
        // The description's size goes through microns to tenths of a millimetre: 215900 microns
        // become 2159.
        out[0] = dims ? FixedPointToMicrons(dims->width) / 100 : 0;
        out[1] = dims ? FixedPointToMicrons(dims->height) / 100 : 0;
      }
      // Moves on even when the size came from the table or the user's paper, or the two lists
      // would drift apart.
      size = DescNextOption(pDesc, size);
    }
    if (pNames != nullptr) LoadName(PaperKeywordToStringId(keyword), pNames + kPaperNameChars * n, kPaperNameChars);
    // An option without a value is numbered 1.
    if (pNumbers != nullptr) pNumbers[n] = static_cast<WORD>(ValueOf(pDesc, o, 1));
  }
  return n;
}

DWORD GetPaperExtent(LPVOID, const DEVICEDESC* pDesc, const FORM_INFO_1W* pForms, DWORD cForms, int index) {
  // The minimum starts at the largest value and the maximum at zero, so the first matching form
  // replaces both.
  LONG minW = 0x7FFFFFFF, minL = 0x7FFFFFFF, maxW = 0, maxL = 0;
  bool any = false;
  for (DWORD i = 0; i < cForms; ++i) {
    if (!MatchFormToPaper(pDesc, &pForms[i])) continue;
    any = true;
    const LONG w = pForms[i].Size.cx, l = pForms[i].Size.cy;
    if (w < minW) minW = w;
    if (l < minL) minL = l;
    if (w > maxW) maxW = w;
    if (l > maxL) maxL = l;
  }
  // Each half is held to 0 through 0x7FFF, so it stays positive when read as a signed 16-bit
  // number.
  auto cap = [](LONG v) { return DWORD(v > 0x7FFF ? 0x7FFF : (v < 0 ? 0 : v)); };
  if (index == DC_MINEXTENT) {
    if (!any) return 0x7FFF7FFFu;
    // Length goes into the high word and width into the low one. The minimum is rounded down here
    // and the maximum up below: a width of 210058 gives 2100 as minimum and 2101 as maximum.
    return cap(minL / 100) << 16 | cap(minW / 100);
  }
  if (!any) return 0;
  return cap((maxL + 99) / 100) << 16 | cap((maxW + 99) / 100);
}

DWORD GetResolutionList(LPLONG pPairs, const DEVICEDESC* pDesc) {
  const DESCFEATURE* resolution = DescPredefinedFeature(pDesc, DESC_RESOLUTION);
  DWORD n = 0;
  for (const DESCOPTION* o = DescFirstOption(pDesc, resolution); o != nullptr; o = DescNextOption(pDesc, o)) {
    const char* keyword = Keyword(pDesc, o);
    // The keyword must begin with a digit; what follows the number is ignored, so "600dpi" counts
    // as 600.
    if (keyword == nullptr || *keyword < '0' || *keyword > '9') continue;
    LONG dpi = std::strtol(keyword, nullptr, 10);
    if (dpi <= 0) continue;
    if (pPairs != nullptr) pPairs[2 * n] = pPairs[2 * n + 1] = dpi;
    ++n;
  }
  if (n == 0) {
    // At least one pair is always reported, so a buffer needs room for one even when no option
    // qualifies.
    if (pPairs != nullptr) pPairs[0] = pPairs[1] = DescDefaultResolution(pDesc);
    n = 1;
  }
  return n;
}

DWORD GetBinNames(LPWSTR pNames, const DEVICEDESC* pDesc, DWORD dwOptions) {
  return ForEachBin(pDesc, dwOptions, [&](DWORD n, const char* keyword) {
    if (pNames != nullptr) LoadName(OptionKeywordToStringId(keyword), pNames + kBinNameChars * n, kBinNameChars);
  });
}

DWORD GetBinList(LPWORD pBins, const DEVICEDESC* pDesc, DWORD dwOptions) {
  return ForEachBin(pDesc, dwOptions, [&](DWORD n, const char* keyword) {
    if (pBins != nullptr) pBins[n] = static_cast<WORD>(BinKeywordToDmBin(keyword));
  });
}

DWORD GetDescriptionIntList(LPLONG pValues, const DEVICEDESC* pDesc, unsigned feature) {
  DWORD n = 0;
  const DESCFEATURE* f = DescPredefinedFeature(pDesc, feature);
  for (const DESCOPTION* o = DescFirstOption(pDesc, f); o != nullptr; o = DescNextOption(pDesc, o)) {
    const char* keyword = Keyword(pDesc, o);
    // Options without a keyword are not counted, and the values stay free of gaps. The counting
    // call and the filling call skip the same ones.
    if (keyword == nullptr || *keyword == 0) continue;
    if (pValues != nullptr) pValues[n] = ValueOf(pDesc, o, 0);
    ++n;
  }
  return n;
}
