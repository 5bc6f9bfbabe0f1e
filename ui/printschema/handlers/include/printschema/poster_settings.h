// Poster printing: one page spread over n x n sheets. The settings record is
// one integer, the sheets per page (0 or 1: no poster; else 4, 9, 16 or 25).
#pragma once

#include "printschema/records.h"

inline constexpr char16_t kPosterFeatureName[] = u"PagePoster";
inline constexpr char16_t kPosterSheetsPerPageName[] = u"SheetsPerPage";
inline constexpr UINT kPosterDisplayId = 10511;

struct PosterEntry {
  DWORD offered;
  DWORD displayId;  // rows 1 to 4: a format taking the side twice
  DWORD reserved;   // always 0
  LONG side;        // n; the row stands for n x n sheets
};
inline constexpr PosterEntry kPosterTable[] = {
    {1, 10250, 0, 1}, {1, 10253, 0, 2}, {1, 10253, 0, 3}, {1, 10253, 0, 4}, {1, 10253, 0, 5},
};
