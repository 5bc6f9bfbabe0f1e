// Several pages per sheet: the settings record of the feature
// JobNUpAllDocumentsContiguously (pages per sheet, with the sub-features
// PresentationDirection and the maker's BorderLine) and its names.
#pragma once

#include "printschema/records.h"

struct PTNUpSettings {
  LONG scope = -1;            // 0 job level, 1 document level, -1 none
  LONG pagesPerSheet = 0;     // 1, 2, 4, 9, 16 or 25; 0 no N-up
  LONG direction = 0;         // kNUpDirectionNames index
  LONG borderLine = 0;        // kNUpBorderNames index
  LONG sheetOrientation = 0;  // kNUpSheetOrientationNames index; never read or written
};

inline constexpr char16_t kNUpFeatureName[] = u"JobNUpAllDocumentsContiguously";
inline constexpr char16_t kDocumentNUpFeatureName[] = u"DocumentNUp";
inline constexpr char16_t kNUpPagesPerSheetName[] = u"PagesPerSheet";
inline constexpr char16_t kNUpDirectionFeatureName[] = u"PresentationDirection";
inline constexpr char16_t kNUpBorderFeatureName[] = u"BorderLine";
inline constexpr char16_t kNUpSheetOrientationName[] = u"SheetOrientation";
inline constexpr UINT kNUpDisplayId = 10511;
inline constexpr UINT kNUpDirectionDisplayId = 1039;
inline constexpr UINT kNUpBorderDisplayId = 1010;

struct NUpPagesEntry {
  DWORD offered;
  DWORD displayId;  // rows 3 to 5: a format for the pages value
  LONG pages;
};
inline constexpr NUpPagesEntry kNUpPagesTable[] = {
    {1, 10250, 1}, {1, 10251, 2}, {1, 10252, 4}, {1, 10293, 9}, {1, 10293, 16}, {1, 10293, 25},
};
inline constexpr LPCWSTR kNUpDirectionNames[] = {u"RightBottom", u"BottomRight", u"LeftBottom", u"BottomLeft"};
inline constexpr LPCWSTR kNUpBorderNames[] = {u"None", u"SolidLine", u"BreakLine"};
inline constexpr LPCWSTR kNUpSheetOrientationNames[] = {u"None", u"OptimizedPortrait", u"OptimizedLandscape",
                                                        u"Portrait", u"Landscape"};
