// Mirror and reverse print: the settings record of the feature
// PageMirrorImage and of the maker's PageReverseImage.
#pragma once

#include "printschema/records.h"

inline constexpr char16_t kMirrorFeatureName[] = u"PageMirrorImage";
inline constexpr char16_t kReverseFeatureName[] = u"PageReverseImage";
inline constexpr UINT kMirrorDisplayId = 10628;
inline constexpr UINT kReverseDisplayId = 10629;

inline constexpr OptionEntry kMirrorTable[] = {
    {1, u"MirrorImageWidth", 10628}, {0, u"MirrorImageHeight", 10628}, {1, u"None", 10366}};
inline constexpr OptionEntry kReverseTable[] = {{1, u"Off", 10030}, {1, u"On", 10044}};

struct PTMirrorSettings {
  DWORD mirror = 2;   // kMirrorTable row: 0 MirrorImageWidth, 1 MirrorImageHeight, 2 None
  DWORD reverse = 0;  // kReverseTable row: 0 Off, 1 On

  // By index: E_FAIL above the table, the field unchanged.
  HRESULT SetMirror(DWORD index);
  HRESULT SetReverse(DWORD index);
  // The first offered row of that exact name, else E_FAIL (unchanged).
  HRESULT SetMirrorByName(LPCWSTR name);
  HRESULT SetReverseByName(LPCWSTR name);
};
