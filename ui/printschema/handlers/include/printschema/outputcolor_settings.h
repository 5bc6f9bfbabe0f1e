// Output colour: the settings record of the feature PageOutputColor (with
// its bit depths) and the maker's PageOutputColorData / AutoMode.
#pragma once

#include "com/atlbase.h"
#include "printschema/records.h"

inline constexpr char16_t kOutputColorFeatureName[] = u"PageOutputColor";
inline constexpr char16_t kDeviceBitsPerPixelName[] = u"DeviceBitsPerPixel";
inline constexpr char16_t kDriverBitsPerPixelName[] = u"DriverBitsPerPixel";
inline constexpr char16_t kOutputColorDataName[] = u"PageOutputColorData";
inline constexpr char16_t kAutoModeName[] = u"AutoMode";
inline constexpr LPCWSTR kAutoModeValues[] = {u"Off", u"On"};
inline constexpr UINT kOutputColorDisplayId = 10585;  // "Colo&r/Mono"

struct OutputColorEntry {
  DWORD offered;
  LPCWSTR name;
  DWORD displayId;
  DWORD privateNamespace;
  LONG deviceBitsPerPixel;
  LONG driverBitsPerPixel;
};
enum : DWORD { kOutputColor = 0, kOutputGrayscale, kOutputMonochrome };
inline constexpr OutputColorEntry kOutputColorTable[] = {
    {1, u"Color", 10580, 0, 24, 24},        {0, u"Grayscale", 10581, 0, 8, 8},
    {1, u"Monochrome", 10581, 0, 1, 24},    {0, u"BlackCyan", 10582, 1, 24, 24},
    {0, u"BlackMagenta", 10583, 1, 24, 24}, {0, u"BlackYellow", 10584, 1, 24, 24},
};

struct PTOutputColorSettings {
  DWORD index = 0;          // kOutputColorTable row
  CComBSTR name;            // the row's option name
  DWORD deviceBitsPerPixel = 0;
  DWORD driverBitsPerPixel = 0;
  DWORD privateFlag = 0;    // 1: the option is the maker's
  DWORD automatic = 1;      // 1: the colour choice is automatic

  // Color, automatic.
  PTOutputColorSettings();
  // A row (E_FAIL above the table, unchanged; E_OUTOFMEMORY when the name
  // cannot be copied); automatic becomes 0 for every row but Color.
  HRESULT Select(DWORD row);
};
