// Paper sources: the settings record of the feature PageInputBin (the first
// or only source) and of the maker's JobInput2ndBin (the other pages).
#pragma once

#include "com/atlbase.h"
#include "printschema/records.h"

inline constexpr char16_t kInputBinFeatureName[] = u"PageInputBin";
inline constexpr char16_t kSecondInputBinFeatureName[] = u"JobInput2ndBin";
inline constexpr UINT kInputBinDisplayId = 10522;
inline constexpr UINT kSecondInputBinDisplayId = 10524;

struct InputBinEntry {
  DWORD asFirst;   // allowed as PageInputBin
  DWORD asSecond;  // allowed as JobInput2ndBin
  LPCWSTR name;
  DWORD displayId;
  DWORD privateNamespace;
};
enum : DWORD { kBinAutoSelect = 0, kBinSameTray, kBinTray1, kBinTray2, kBinTray3, kBinTray4, kBinManual, kBinMPTray };
inline constexpr InputBinEntry kInputBinTable[] = {
    {1, 0, u"AutoSelect", 10391, 0}, {0, 1, u"SameTray", 10390, 1}, {1, 1, u"Tray1", 10372, 1},
    {1, 1, u"Tray2", 10373, 1},      {0, 0, u"Tray3", 10374, 1},    {0, 0, u"Tray4", 10375, 1},
    {1, 1, u"Manual", 10392, 0},     {1, 1, u"MPTray", 10376, 1},
};

// Paper-source codes (dmDefaultSource) and the options they stand for.
struct InputBinCodeEntry {
  SHORT code;
  DWORD first;   // option of PageInputBin
  DWORD second;  // option of JobInput2ndBin
};
inline constexpr InputBinCodeEntry kInputBinCodes[] = {
    {7, kBinAutoSelect, kBinSameTray}, {1, kBinTray1, kBinTray1}, {2, kBinTray2, kBinTray2},
    {4, kBinManual, kBinManual},       {258, kBinMPTray, kBinMPTray},
};

struct PTInputBinSettings {
  DWORD option[2];     // 0 PageInputBin, 1 JobInput2ndBin: kInputBinTable rows
  CComBSTR name[2];    // the rows' option names
  DWORD maker[2];      // 1: the option is in the maker's namespace

  // AutoSelect and SameTray.
  PTInputBinSettings();
  // E_FAIL for an entry above 1, an option above 7 or one the entry does not
  // allow (unchanged); E_OUTOFMEMORY when the name cannot be copied.
  HRESULT SetBin(DWORD entry, DWORD row);
};
