// Page scaling: the settings record of the feature PageScaling (fit to a
// paper size, a free percentage with offsets, or a standard fit mode) with
// its alignment and fit-to paper size, and the group's names, tables and
// parameters.
#pragma once

#include "printschema/mediasize_settings.h"
#include "printschema/records.h"

inline constexpr char16_t kScalingFeatureName[] = u"PageScaling";
inline constexpr char16_t kScalingOffsetWidthName[] = u"OffsetWidth";
inline constexpr char16_t kScalingOffsetHeightName[] = u"OffsetHeight";
inline constexpr char16_t kScalingScaleName[] = u"Scale";
inline constexpr char16_t kScalingAlignmentFeatureName[] = u"ScaleOffsetAlignment";
inline constexpr char16_t kFitMediaSizeFeatureName[] = u"FitMediaSize";
inline constexpr char16_t kFitMediaSizeWidthName[] = u"FitMediaSizeWidth";
inline constexpr char16_t kFitMediaSizeHeightName[] = u"FitMediaSizeHeight";
inline constexpr UINT kScalingDisplayId = 10542;  // "Scaling"

struct ScalingEntry {
  DWORD displayId;
  DWORD privateNamespace;
  LPCWSTR name;
};
enum : LONG {
  kScalingNone = 0,
  kScalingFitToPaper,
  kScalingCustomSquare,
  kScalingFitBleedToImageable,
  kScalingFitContentToImageable,
  kScalingFitMediaToImageable,
  kScalingFitMediaToMedia
};
inline constexpr ScalingEntry kScalingTable[] = {
    {0, 0, u"None"},
    {10543, 1, u"FitToPaper"},
    {0, 0, u"CustomSquare"},
    {0, 0, u"FitApplicationBleedSizeToPageImageableSize"},
    {0, 0, u"FitApplicationContentSizeToPageImageableSize"},
    {0, 0, u"FitApplicationMediaSizeToPageImageableSize"},
    {0, 0, u"FitApplicationMediaSizeToPageMediaSize"},
};
inline constexpr LPCWSTR kScalingAlignmentNames[] = {u"BottomCenter", u"BottomLeft",  u"BottomRight",
                                                     u"Center",       u"LeftCenter",  u"RightCenter",
                                                     u"TopCenter",    u"TopLeft",     u"TopRight"};

// PageScalingOffsetWidth, PageScalingOffsetHeight, PageScalingScale and the
// maker's PageScalingFitMediaSizeWidth and -Height, in this order.
enum : size_t { kScalingOffsetWidthDef = 0, kScalingOffsetHeightDef, kScalingScaleDef, kScalingFitWidthDef,
                kScalingFitHeightDef };
inline constexpr IntParameterDef kScalingParameters[] = {
    {"PageScalingOffsetWidth", 0, 4233, -14224000, 3556000, 1, "Percent"},
    {"PageScalingOffsetHeight", 0, 4233, -14224000, 3556000, 1, "Percent"},
    {"PageScalingScale", 0, 100, 25, 400, 1, "Percent"},
    {"PageScalingFitMediaSizeWidth", 1, 215900, 148000, 215900, 1, "microns"},
    {"PageScalingFitMediaSizeHeight", 1, 279400, 210000, 355600, 1, "microns"},
};

struct PTScalingSettings {
  LONG mode = kScalingNone;  // kScalingTable row
  LONG scale = 100;          // percent
  LONG offsetWidth = 3000;   // passed through unchanged
  LONG offsetHeight = 3000;
  LONG alignment = 3;        // kScalingAlignmentNames index (Center)
  PTMediaSizeSettings fitMediaSize;  // the paper size to fit to

  // The first row of exactly that name, else E_FAIL (unchanged).
  HRESULT SelectModeByName(LPCWSTR name);
  HRESULT SelectAlignmentByName(LPCWSTR name);
};
