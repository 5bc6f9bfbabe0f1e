// Toner save, enhanced black and improved gray: the settings record of the
// maker's features PageImproveGrayColor, PageEnhanceBlackPrinting and
// JobTonerSaveMode, three on/off switches.
#pragma once

#include "printschema/records.h"

// The switches' option table: the row index is the switch value.
inline constexpr OptionEntry kTonerSwitchTable[] = {{1, u"Off", 10030}, {1, u"On", 10044}};

// The three features in their order, with their display-string ids.
enum : int { kImproveGray = 0, kEnhanceBlack, kTonerSave, kTonerFeatureCount };
struct TonerFeatureEntry {
  LPCWSTR name;
  DWORD displayId;
};
inline constexpr TonerFeatureEntry kTonerFeatures[kTonerFeatureCount] = {
    {u"PageImproveGrayColor", 10624}, {u"PageEnhanceBlackPrinting", 10625}, {u"JobTonerSaveMode", 10529}};

struct PTTonerSaveSettings {
  DWORD value[kTonerFeatureCount] = {0, 0, 0};  // improve gray, enhance black, toner save: 0 Off, 1 On

  // A row of the switch table (E_FAIL above it, unchanged).
  HRESULT Set(int feature, DWORD row);
  DWORD ImproveGray() const { return value[kImproveGray]; }
};
