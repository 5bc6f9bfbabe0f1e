// Binding side, booklet and binding offset: the settings record of the
// feature JobBindAllDocuments (with its gutter parameter, the maker's
// DependOnDuplex, BindingOptionControl, BindingGutterControl and BindingUnit).
#pragma once

#include "printschema/records.h"

struct PTBindingSettings {
  LONG scope = -1;           // 0 JobBindAllDocuments, 1 DocumentBinding, -1 none
  LONG option = 1;           // kBindingTable row
  LONG gutter = 0;           // microns
  LONG gutterControl = 0;    // BindingGutterControl: 0 Off, 1 On
  LONG unit = 0;             // BindingUnit: 0 microns, 1 inches
  LONG flipType = 0;         // the DEVMODE's duplex flip type, carried through
  LONG dependOnDuplex = 1;   // DependOnDuplex: 0 "False", 1 "True"
  LONG optionControl = 1;    // BindingOptionControl: 0 "Off", 1 "On"
};

inline constexpr char16_t kBindingFeatureName[] = u"JobBindAllDocuments";
inline constexpr char16_t kDocumentBindingFeatureName[] = u"DocumentBinding";
inline constexpr char16_t kBindingGutterName[] = u"BindingGutter";
inline constexpr char16_t kBindingGutterSuffix[] = u"Gutter";
inline constexpr char16_t kDependOnDuplexName[] = u"DependOnDuplex";
inline constexpr char16_t kBindingOptionControlName[] = u"BindingOptionControl";
inline constexpr char16_t kBindingGutterControlName[] = u"BindingGutterControl";
inline constexpr char16_t kBindingUnitName[] = u"BindingUnit";
inline constexpr LPCWSTR kBindingBoolNames[] = {u"False", u"True"};
inline constexpr LPCWSTR kBindingSwitchNames[] = {u"Off", u"On"};
inline constexpr LPCWSTR kBindingUnitNames[] = {u"microns", u"inches"};

struct BindingEntry {
  DWORD offered;
  LPCWSTR name;
  DWORD displayId;
  DWORD privateNamespace;
  DWORD needsDuplex;  // the DependOnDuplex text offered: 1 "True"
};
enum : LONG { kBindBottom = 0, kBindLeft, kBindRight, kBindTop, kBindBooklet, kBindBookletReverseFlip };
inline constexpr BindingEntry kBindingTable[] = {
    {1, u"BindBottom", 0, 0, 1}, {1, u"BindLeft", 0, 0, 1}, {1, u"BindRight", 0, 0, 1},
    {1, u"BindTop", 0, 0, 1},    {1, u"Booklet", 0, 0, 1},  {1, u"BookletReverseFlip", 0, 1, 1},
};
inline constexpr bool IsBookletBinding(LONG option) { return option == kBindBooklet || option == kBindBookletReverseFlip; }

// The gutter parameters (JobBindAllDocumentsGutter, DocumentBindingGutter).
inline constexpr IntParameterDef kBindingGutterParameters[] = {
    {"JobBindAllDocumentsGutter", 0, 0, 0, 203200, 1, "microns"},
    {"DocumentBindingGutter", 0, 0, 0, 203200, 1, "microns"},
};
