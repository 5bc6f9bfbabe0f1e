// The header/footer line: the settings record of the maker's feature
// PageHeaderFooter (with its nested DateFormat, TimeFormat, IDPrint,
// PositionX, PositionY and Background), its font and colour parameters and
// its font-name and character-set properties. A date or time format is a
// printf-style pattern (StringFormat) and the field letters that fill it
// (DataFormat), from the resource library's three-part strings or from the
// built-in table.
#pragma once

#include "com/atlbase.h"
#include "printschema/records.h"

inline constexpr char16_t kHeaderFooterFeatureName[] = u"PageHeaderFooter";
inline constexpr char16_t kDateFormatName[] = u"DateFormat";
inline constexpr char16_t kTimeFormatName[] = u"TimeFormat";
inline constexpr char16_t kIDPrintName[] = u"IDPrint";
inline constexpr char16_t kHeaderFooterPositionXName[] = u"PositionX";
inline constexpr char16_t kHeaderFooterPositionYName[] = u"PositionY";
inline constexpr char16_t kBackgroundName[] = u"Background";
inline constexpr char16_t kStringFormatName[] = u"StringFormat";
inline constexpr char16_t kDataFormatName[] = u"DataFormat";
inline constexpr char16_t kHeaderFooterFontNameName[] = u"PageHeaderFooterFontName";
inline constexpr char16_t kHeaderFooterCharSetName[] = u"PageHeaderFooterFontCharSet";

inline constexpr OptionEntry kHeaderFooterTable[] = {{1, u"Off", 10520}, {1, u"On", 10519}};
enum : DWORD { kIDPrintUserName = 0, kIDPrintCustom, kIDPrintNone };
inline constexpr OptionEntry kIDPrintTable[] = {{1, u"UserName", 10587}, {1, u"Custom", 10588}, {1, u"None", 10589}};
inline constexpr OptionEntry kHeaderFooterPositionXTable[] = {{1, u"Left", 0}, {1, u"Center", 0}, {1, u"Right", 0}};
inline constexpr OptionEntry kHeaderFooterPositionYTable[] = {{1, u"Top", 0}, {1, u"Bottom", 0}};
inline constexpr OptionEntry kBackgroundTable[] = {{1, u"Transparent", 0}, {1, u"Opaque", 0}};

// Date types 0-6 (Type1-Type7) and 7 None; time types 0-7 (Type1-Type8) and
// 8 None.
inline constexpr DWORD kDateTypeNone = 7;
inline constexpr DWORD kTimeTypeNone = 8;
inline constexpr LPCWSTR kDateTypeNames[] = {u"Type1", u"Type2", u"Type3", u"Type4",
                                             u"Type5", u"Type6", u"Type7", u"None"};
inline constexpr LPCWSTR kTimeTypeNames[] = {u"Type1", u"Type2", u"Type3", u"Type4", u"Type5",
                                             u"Type6", u"Type7", u"Type8", u"None"};
// The resource library's three-part strings (display text, StringFormat and
// DataFormat, separated by line feeds) of the first date and time types.
inline constexpr UINT kResourceDateFormatId = 10651;
inline constexpr UINT kResourceTimeFormatId = 10701;

// The built-in formats, used without the resource library's string 10651.
struct HeaderFooterFormat {
  LPCWSTR stringFormat;
  LPCWSTR dataFormat;
  UINT sampleId;  // display text of the option
};
inline constexpr HeaderFooterFormat kBuiltInDateFormats[] = {{u"%s,%ld %s %ld", u"wdMy", 10570},
                                                             {u"%s,%ld/%ld/%ld", u"wmdy", 10571},
                                                             {u"%ld %s %ld", u"dMy", 10572},
                                                             {u"%ld/%ld/%ld", u"mdy", 10573}};
inline constexpr HeaderFooterFormat kBuiltInTimeFormats[] = {{u"%ld:%02ld:%02ld", u"hms", 10575},
                                                             {u"%ld:%02ld", u"hm", 10576},
                                                             {u"%ld:%02ld:%02ld %s", u"Hmsa", 10577},
                                                             {u"%ld:%02ld %s", u"Hma", 10578}};
inline constexpr UINT kDateNoneDisplayId = 10574;
inline constexpr UINT kTimeNoneDisplayId = 10579;

// The integer parameters in their order, then the custom name.
enum : size_t { kHFItalicDef = 0, kHFBoldDef, kHFUnderlineDef, kHFStrikeOutDef, kHFSizeDef, kHFColorDef,
                kHFBackgroundColorDef };
inline constexpr IntParameterDef kHeaderFooterParameters[] = {
    {"PageHeaderFooterFontItalicStyle", 1, 0, 0, 1, 1, "boolean"},
    {"PageHeaderFooterFontBoldStyle", 1, 0, 0, 1, 1, "boolean"},
    {"PageHeaderFooterFontUnderLine", 1, 0, 0, 1, 1, "boolean"},
    {"PageHeaderFooterFontStruckOut", 1, 0, 0, 1, 1, "boolean"},
    {"PageHeaderFooterFontSize", 1, 11, 4, 12, 1, "Points"},
    {"PageHeaderFooterFontColor", 1, 0, 0, 0xFFFFFF, 1, "sRGB"},
    {"PageHeaderFooterBackgroundColor", 1, 0xFFFFFF, 0, 0xFFFFFF, 1, "sRGB"},
};
inline constexpr StringParameterDef kHeaderFooterCustomNameParameter = {"PageHeaderFooterCustomName", 1, "", 0, 31,
                                                                        "Characters"};

struct PTHeaderFooterSettings {
  DWORD PageHeaderFooter = 0;      // kHeaderFooterTable row
  DWORD DateType = kDateTypeNone;  // kDateTypeNames index
  DWORD TimeType = kTimeTypeNone;  // kTimeTypeNames index
  DWORD IDPrint = kIDPrintNone;    // kIDPrintTable row
  DWORD PositionX = 2;             // Right
  DWORD PositionY = 1;             // Bottom
  DWORD Background = 0;            // Transparent
  CComBSTR DateStringFormat, DateDataFormat, TimeStringFormat, TimeDataFormat;
  DWORD FontItalic = 0, FontBold = 0, FontUnderline = 0, FontStrikeOut = 0;
  DWORD FontSize = 11;              // points
  DWORD FontColor = 0;              // 0xRRGGBB
  DWORD BackgroundColor = 0xFFFFFF;  // 0xRRGGBB
  CComBSTR CustomName;
  CComBSTR FontName;  // "Arial"
  BYTE FontCharSet = 1;

  // FontName "Arial"; throws CXDException(E_OUTOFMEMORY) when it cannot be made.
  PTHeaderFooterSettings();

  // The first type of that exact name with its two texts (empty texts for
  // None), else E_FAIL (unchanged); E_OUTOFMEMORY when a text cannot be copied.
  HRESULT SetDateType(LPCWSTR name, LPCWSTR stringFormat, LPCWSTR dataFormat);
  HRESULT SetTimeType(LPCWSTR name, LPCWSTR stringFormat, LPCWSTR dataFormat);
  // The first row of that exact name, else E_FAIL (unchanged).
  HRESULT SetPageHeaderFooterByName(LPCWSTR name);
  HRESULT SetIDPrintByName(LPCWSTR name);
  HRESULT SetPositionXByName(LPCWSTR name);
  HRESULT SetPositionYByName(LPCWSTR name);
  HRESULT SetBackgroundByName(LPCWSTR name);
};
