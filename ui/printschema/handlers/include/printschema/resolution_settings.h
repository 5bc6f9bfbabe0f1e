// Print resolution and output quality: the settings record of the features
// PageResolution and PageOutputQuality.
#pragma once

#include "printschema/records.h"

inline constexpr char16_t kResolutionFeatureName[] = u"PageResolution";
inline constexpr char16_t kResolutionXName[] = u"ResolutionX";
inline constexpr char16_t kResolutionYName[] = u"ResolutionY";
inline constexpr char16_t kOutputQualityFeatureName[] = u"PageOutputQuality";

struct ResolutionEntry {
  DWORD offered;
  LONG x, y;  // dpi
  DWORD displayId;
};
inline constexpr ResolutionEntry kResolutionTable[] = {{1, 600, 600, 0}, {0, 300, 300, 0}};

struct OutputQualityEntry {
  DWORD offered;
  DWORD displayId;
  LPCWSTR name;
};
inline constexpr OutputQualityEntry kOutputQualityTable[] = {
    {1, 10621, u"Normal"}, {1, 10622, u"High"}, {0, 0, u"Automatic"}, {0, 0, u"Draft"},
    {0, 0, u"Fax"},        {0, 0, u"Photographic"}, {0, 0, u"Text"},
};

struct PTResolutionSettings {
  LONG x = 600;
  LONG y = 600;
  LONG index = 0;    // kResolutionTable row
  LONG quality = 0;  // kOutputQualityTable row: 0 Normal, 1 High

  // x and y from the row (0 or 1).
  void Select(LONG row);
  // The first offered row of both values, else E_FAIL (unchanged).
  HRESULT SelectByResolution(LONG resolutionX, LONG resolutionY);
  // 0 to 6, else E_FAIL.
  HRESULT SetQuality(LONG row);
};
