// The colour-management group: the settings record PTColorSettings of the
// features PageColorManagement, the maker's PageColorMode and
// PageQNRenderingIntent, and of the maker's properties that carry the
// colour adjustments, the calibration data, the output table logging, the
// WCS mask, the colour-management module and the destination profile.
#pragma once

#include "com/atlbase.h"
#include "printschema/records.h"

// Gives the colour settings their names in the ticket and one record, PTColorSettings, to hold
// them between the ticket and the private DEVMODE. Choices are kept as row numbers of the option
// tables, and the setters accept a number only if the table has that row. Table order, enum values
// and stored numbers therefore have to change together. The record's two arrays are sized by the
// same constants as their name tables, so a name and its data share an index.
inline constexpr char16_t kColorManagementFeatureName[] = u"PageColorManagement";
inline constexpr char16_t kColorModeFeatureName[] = u"PageColorMode";
inline constexpr char16_t kPhotoIntentFeatureName[] = u"PagePhotoPrintingIntent";
inline constexpr char16_t kIcmIntentFeatureName[] = u"PageICMRenderingIntent";
inline constexpr char16_t kQNIntentFeatureName[] = u"PageQNRenderingIntent";
inline constexpr char16_t kColorModeDataName[] = u"PageColorModeData";
inline constexpr char16_t kCalibrationDataName[] = u"JobColorCalibrationData";
inline constexpr char16_t kUseCalibrationName[] = u"UseCalibrationData";
inline constexpr char16_t kColorSettingDataName[] = u"JobColorSettingData";
inline constexpr char16_t kOutputLutLogName[] = u"OutputLutLogData";
inline constexpr char16_t kMaskWcsName[] = u"PageMaskWCS";
inline constexpr char16_t kZQColorManagementName[] = u"PageZQColorManagement";
inline constexpr char16_t kDestinationProfileName[] = u"PageQNDestinationColorProfileDataFilename";
inline constexpr char16_t kDefaultIntentName[] = u"PageQNDefaultRenderingIntent";
inline constexpr UINT kColorModeDisplayId = 10590;  // "Color Mode"

// Values are row numbers of kColorManagementTable. Its last two rows, Device and System, have no
// name here and carry 0 in their first field, unlike the rows named.
enum : DWORD { kColorManagementDriver = 0, kColorManagementNone = 1 };
// Values are row numbers of kColorModeTable: 2, for example, is the row "WCS". Inserting a row in
// the middle would shift the meaning of those after it.
enum : DWORD { kColorModeNormal = 0, kColorModeVividText = 1, kColorModeWcs = 2, kColorModeNone = 3 };
inline constexpr OptionEntry kColorManagementTable[] = {
    {1, u"Driver", 0}, {1, u"None", 0}, {0, u"Device", 0}, {0, u"System", 0}};
inline constexpr OptionEntry kColorModeTable[] = {
    {1, u"Normal", 10591}, {1, u"VividText", 10594}, {1, u"WCS", 10616}, {1, u"None", 10595}};
inline constexpr OptionEntry kPhotoIntentTable[] = {
    {1, u"None", 0}, {0, u"PhotoBest", 0}, {0, u"PhotoDraft", 0}, {0, u"PhotoStandard", 0}};
inline constexpr OptionEntry kIcmIntentTable[] = {
    {1, u"Photographs", 0}, {0, u"AbsoluteColorimetric", 0}, {0, u"RelativeColorimetric", 0},
    {0, u"BusinessGraphics", 0}};
// PTColorSettings::intent is a row number here, so its default 0 means "QNAuto".
inline constexpr OptionEntry kQNIntentTable[] = {
    {1, u"QNAuto", 0}, {1, u"QNPhotographs", 0}, {1, u"QNRelativeColorimetric", 0}, {1, u"QNBusinessGraphics", 0},
    {1, u"QNAbsoluteColorimetric", 0}};

inline constexpr int kColorRecords = 6;
inline constexpr int kColorRecordFields = 6;
inline constexpr int kCalibrationRecords = 16;
inline constexpr int kCalibrationFields = 11;
// Name i belongs to records[i]: two normal rows, two fine rows, then monochrome normal and fine.
inline constexpr LPCWSTR kColorRecordNames[kColorRecords] = {
    u"ColorNormalMatchMonitor", u"ColorNormalVividText", u"ColorFineMatchMonitor",
    u"ColorFineVividText",      u"MonochromeNormal",     u"MonochromeFine"};
// The index is 8 for a "Def" row, plus 4 for Normal, plus 0 to 3 for cyan, magenta, yellow, black.
// CalibrationDataDefNormalYellow is 8 + 4 + 2 = 14.
inline constexpr LPCWSTR kCalibrationNames[kCalibrationRecords] = {
    u"CalibrationDataFineCyan",      u"CalibrationDataFineMagenta",      u"CalibrationDataFineYellow",
    u"CalibrationDataFineBlack",     u"CalibrationDataNormalCyan",       u"CalibrationDataNormalMagenta",
    u"CalibrationDataNormalYellow",  u"CalibrationDataNormalBlack",      u"CalibrationDataDefFineCyan",
    u"CalibrationDataDefFineMagenta", u"CalibrationDataDefFineYellow",   u"CalibrationDataDefFineBlack",
    u"CalibrationDataDefNormalCyan", u"CalibrationDataDefNormalMagenta", u"CalibrationDataDefNormalYellow",
    u"CalibrationDataDefNormalBlack"};
// Indexed by 0 or 1; a larger value would read past the end, as in the two tables below.
inline constexpr LPCWSTR kSwitchValues[] = {u"Off", u"On"};
inline constexpr LPCWSTR kOutputLutLogValues[] = {u"Disable", u"Enable"};
inline constexpr LPCWSTR kZQColorManagementValues[] = {u"ZQCMMInternal", u"ZQCMMExternal2"};

// The destination profiles: the sRGB one, and the WCS ones by high quality
// (bit 1) and improved gray (bit 0).
inline constexpr char16_t kSrgbProfileName[] = u"iccprofiles/sRGB_IEC61966-2-1_withBPC.icc";
// The order follows the two bits, not the file numbers, so it must not be sorted.
inline constexpr LPCWSTR kWcsProfileNames[] = {u"iccreg/WCS50.icm", u"iccreg/WCS52.icm", u"iccreg/WCS51.icm",
                                               u"iccreg/WCS53.icm"};
// High quality alone gives index 2, WCS51.icm; improved gray alone gives 1, WCS52.icm; both give
// 3, WCS53.icm.
inline constexpr LPCWSTR WcsProfileName(bool highQuality, bool improveGray) {
  return kWcsProfileNames[(highQuality ? 2 : 0) + (improveGray ? 1 : 0)];
}
inline constexpr char16_t kPerceptualIntentName[] = u"Perceptual";

// A default-constructed record means Driver, Normal and QNAuto, with zero adjustments and
// calibration off.
struct PTColorSettings {
  DWORD management = kColorManagementDriver;  // kColorManagementTable row
  DWORD mode = kColorModeNormal;               // kColorModeTable row
  DWORD reserved[2] = {0, 0};                  // never mapped
  DWORD intent = 0;                            // kQNIntentTable row
  SHORT records[kColorRecords][kColorRecordFields] = {};       // user colour adjustments
  DWORD useCalibration = 0;
  // 16 rows of 11 bytes, 176 in all, in the order of kCalibrationNames.
  BYTE calibration[kCalibrationRecords][kCalibrationFields] = {};
  BYTE outputLutLog = 0;
  BYTE maskWcs = 0;
  DWORD externalCmm = 0;     // kZQColorManagementValues index
  // CComBSTR owns its string and frees it, so the record must not be cleared or copied with memset
  // or memcpy.
  CComBSTR destinationProfile;  // null: empty
  CComBSTR defaultIntent;

  // By index: E_FAIL above the table (unchanged).
  HRESULT SetManagement(DWORD row);
  // Rows 0 to 3 exist; 4 returns E_FAIL and mode keeps its value.
  HRESULT SetMode(DWORD row);
  // This table has five rows, so 4 is still accepted and 5 is the first to fail.
  HRESULT SetIntent(DWORD row);
};
