// Page media size, imageable size and orientation: the settings record
// PTMediaSizeSettings with the media-size, paper-code and orientation tables
// and the custom-size parameters. The page-scaling, media-type and
// cross-feature steps and the filters read the page size with the same
// record.
#pragma once

#include "printschema/records.h"
#include "printschema/xdbase.h"

inline constexpr char16_t kMediaSizeFeatureName[] = u"PageMediaSize";
inline constexpr char16_t kMediaSizeWidthName[] = u"MediaSizeWidth";
inline constexpr char16_t kMediaSizeHeightName[] = u"MediaSizeHeight";
inline constexpr char16_t kCustomMediaSizeName[] = u"CustomMediaSize";
inline constexpr char16_t kCustomMediaWidthParameter[] = u"PageMediaSizeMediaSizeWidth";
inline constexpr char16_t kCustomMediaHeightParameter[] = u"PageMediaSizeMediaSizeHeight";
inline constexpr char16_t kImageableSizeName[] = u"PageImageableSize";
inline constexpr char16_t kOrientationFeatureName[] = u"PageOrientation";
inline constexpr char16_t kMediaSizeDataName[] = u"PageMediaSizeData";
inline constexpr char16_t kCustomUnitTypeName[] = u"CustomUnitType";
inline constexpr UINT kCustomMediaSizeDisplayId = 10166;  // "User Defined"
inline constexpr UINT kOrientationDisplayId = 10513;      // "Orientation"
inline constexpr WORD kUserDefinedPaperCode = 256;

// A row of the media-size table. The origin is 4233 x 4233 in every row and
// the imageable extents are the media size less 8467.
struct MediaSizeEntry {
  DWORD displayId;    // display-string id; 0 for none
  DWORD privateFlag;  // 1: the option is in the maker's namespace, 0: keywords
  LPCWSTR name;       // option name without prefix
  LONG width, height;  // microns, portrait
  LONG imageableWidth, imageableHeight;
  LONG originX, originY;
  DWORD offered;    // written into PrintCapabilities and accepted from DEVMODEs and tickets
  DWORD printable;  // printed as it is (0: the cross-feature pass forces scaling)
};

// A DEVMODE paper code and its media-size row.
struct MediaSizeCodeEntry {
  WORD paperCode;
  LONG row;
};

inline constexpr LONG kMediaSizeRows = 28;
inline constexpr LONG kCustomMediaSizeIndex = 29;

namespace mediasize_detail {
constexpr MediaSizeEntry Row(DWORD displayId, DWORD privateFlag, LPCWSTR name, LONG width, LONG height, DWORD offered,
                             DWORD printable) {
  return {displayId, privateFlag, name, width, height, width - 8467, height - 8467, 4233, 4233, offered, printable};
}
}  // namespace mediasize_detail

inline constexpr MediaSizeEntry kMediaSizeTable[kMediaSizeRows] = {
    mediasize_detail::Row(10153, 0, u"ISOA4", 210000, 297000, 1, 1),
    mediasize_detail::Row(10150, 0, u"NorthAmericaLetter", 215900, 279400, 1, 1),
    mediasize_detail::Row(10151, 0, u"NorthAmericaLegal", 215900, 355600, 1, 1),
    mediasize_detail::Row(10152, 0, u"NorthAmericaExecutive", 184150, 266700, 1, 1),
    mediasize_detail::Row(10154, 0, u"ISOA5", 148000, 210000, 1, 1),
    mediasize_detail::Row(10393, 0, u"ISOA6", 105000, 148000, 1, 1),
    mediasize_detail::Row(10155, 0, u"ISOB5Envelope", 176000, 250000, 1, 1),
    mediasize_detail::Row(10188, 1, u"ISOB6", 125000, 176000, 1, 1),
    mediasize_detail::Row(10180, 0, u"JISB5", 182000, 257000, 1, 1),
    mediasize_detail::Row(10156, 0, u"NorthAmericaNumber10Envelope", 104775, 241300, 1, 1),
    mediasize_detail::Row(10157, 0, u"ISODLEnvelope", 110000, 220000, 1, 1),
    mediasize_detail::Row(10158, 0, u"ISOC5Envelope", 162000, 229000, 1, 1),
    mediasize_detail::Row(10159, 0, u"NorthAmericaMonarchEnvelope", 98425, 190500, 1, 1),
    mediasize_detail::Row(10160, 1, u"OrganizerJ", 69850, 127000, 1, 1),
    mediasize_detail::Row(10161, 1, u"OrganizerK", 95250, 171450, 1, 1),
    mediasize_detail::Row(10162, 1, u"OrganizerL", 139700, 215900, 1, 1),
    mediasize_detail::Row(10163, 1, u"OrganizerM", 215900, 279400, 1, 1),
    mediasize_detail::Row(10164, 1, u"3x5", 76200, 127000, 1, 1),
    mediasize_detail::Row(10165, 1, u"A4Long", 210000, 405000, 1, 1),
    mediasize_detail::Row(10167, 0, u"OtherMetricFolio", 215900, 330200, 1, 1),
    mediasize_detail::Row(20021, 1, u"DLLongEdge", 220000, 110000, 1, 1),
    mediasize_detail::Row(10449, 0, u"JapanHagakiPostcard", 100000, 148000, 1, 1),
    mediasize_detail::Row(10189, 0, u"ISOA3", 297000, 420000, 1, 0),
    mediasize_detail::Row(10193, 0, u"JISB4", 257000, 364000, 1, 0),
    mediasize_detail::Row(10190, 0, u"NorthAmericaTabloid", 279400, 431800, 1, 0),
    mediasize_detail::Row(10453, 0, u"JapanChou3Envelope", 120000, 235000, 1, 1),
    mediasize_detail::Row(0, 0, u"JISB6", 128000, 182000, 0, 1),
    mediasize_detail::Row(10451, 0, u"JapanYou4Envelope", 105000, 235000, 1, 1),
};

// One pair per row, then the terminator {0, 28}; lookups run to the terminator.
inline constexpr MediaSizeCodeEntry kMediaSizeCodes[kMediaSizeRows + 1] = {
    {9, 0},    {1, 1},   {5, 2},   {7, 3},   {11, 4},   {70, 5},   {34, 6},   {264, 7},  {13, 8},  {20, 9},
    {27, 10},  {28, 11}, {37, 12}, {257, 13}, {258, 14}, {259, 15}, {260, 16}, {261, 17}, {262, 18}, {14, 19},
    {263, 20}, {43, 21}, {8, 22},  {12, 23},  {3, 24},   {73, 25},  {88, 26},  {91, 27},  {0, 28},
};

// Orientation indices and their rows.
enum : LONG {
  kOrientationLandscape = 0,
  kOrientationPortrait = 1,
  kOrientationReverseLandscape = 2,
  kOrientationReversePortrait = 3
};
inline constexpr OptionEntry kOrientationTable[4] = {
    {1, u"Landscape", 10515},
    {1, u"Portrait", 10514},
    {0, u"ReverseLandscape", 0},
    {0, u"ReversePortrait", 0},
};

inline constexpr IntParameterDef kCustomMediaWidthDef = {"PageMediaSizeMediaSizeWidth", 0, 215900, 69900, 215900, 1,
                                                         "microns"};
inline constexpr IntParameterDef kCustomMediaHeightDef = {"PageMediaSizeMediaSizeHeight", 0, 279400, 116000, 406400,
                                                          1, "microns"};

// The paper size and orientation of a page; lengths in microns.
struct PTMediaSizeSettings {
  LONG sizeIndex = 1;  // media-size row, or kCustomMediaSizeIndex
  BSTR optionName;     // owned; the option name without prefix
  LONG privateFlag = 0;  // 1 when the option name is the maker's
  LONG mediaWidth = 215900;  // portrait size
  LONG mediaHeight = 279400;
  LONG orientedWidth = 215900;  // the size as oriented (ImageableSizeWidth / -Height)
  LONG orientedHeight = 279400;
  LONG originX = 4233;  // top-left corner of the imageable area
  LONG originY = 4233;
  LONG imageableWidth = 207433;  // extent of the imageable area
  LONG imageableHeight = 270933;
  LONG orientation = kOrientationPortrait;
  LONG customUnit = 0;  // 1 inch, 0 mm: the unit a custom size was entered in

  // Throws CXDException(E_OUTOFMEMORY) when the name cannot be allocated.
  PTMediaSizeSettings();
  PTMediaSizeSettings(const PTMediaSizeSettings& other);
  PTMediaSizeSettings& operator=(const PTMediaSizeSettings& other);
  ~PTMediaSizeSettings();

  // An offered row (E_FAIL, unchanged, for any other), then the area.
  HRESULT Select(LONG row);
  // The first row whose option name is exactly the text, then Select; E_FAIL
  // when none matches.
  HRESULT SelectByName(LPCWSTR name);
  // A custom size: negative values become the defaults, then each is limited
  // to its parameter's range; S_PT_CONFLICT_RESOLVED when a value had to
  // change, else S_OK.
  HRESULT SetCustomSize(LONG width, LONG height);
  // An orientation index 0-3 (E_FAIL for another), then the area.
  HRESULT SetOrientation(LONG orientation);
  // The oriented size, origin and imageable extent from the size and the
  // orientation.
  void ComputeImageableArea();

  bool IsCustom() const { return sizeIndex == kCustomMediaSizeIndex; }

 private:
  void CopyValues(const PTMediaSizeSettings& other);
};
