// Two-sided printing: the settings record of the feature
// JobDuplexAllDocumentsContiguously (with its DuplexMode) and of the maker's
// DuplexProperty / TraySeparationSuspendedOnFirstPaper.
#pragma once

#include "printschema/records.h"

struct PTDuplexSettings {
  LONG scope = -1;                     // 0 job, 1 document, -1 none
  LONG option = 0;                     // kDuplexTable row
  LONG mode = 0;                       // 0 none, 1 automatic, 2 manual
  LONG traySeparationSuspended = 0;    // 1: TraySeparationSuspendedOnFirstPaper
};

inline constexpr char16_t kDuplexFeatureName[] = u"JobDuplexAllDocumentsContiguously";
inline constexpr char16_t kDocumentDuplexFeatureName[] = u"DocumentDuplex";
inline constexpr char16_t kDuplexModeName[] = u"DuplexMode";
inline constexpr char16_t kDuplexPropertyName[] = u"DuplexProperty";
inline constexpr char16_t kTraySeparationSuspendedName[] = u"TraySeparationSuspendedOnFirstPaper";

struct DuplexEntry {
  DWORD offered;
  LPCWSTR name;
  DWORD displayId;
  DWORD privateNamespace;
  LONG mode;  // 0 none, 1 automatic, 2 manual
};
inline constexpr DuplexEntry kDuplexTable[] = {
    {1, u"OneSided", 0, 0, 0},          {1, u"TwoSidedShortEdge", 0, 0, 1}, {1, u"TwoSidedShortEdge", 0, 0, 2},
    {1, u"TwoSidedLongEdge", 0, 0, 1},  {1, u"TwoSidedLongEdge", 0, 0, 2},
};
// Indexed by mode (0 has no name).
inline constexpr LPCWSTR kDuplexModeNames[] = {nullptr, u"Automatic", u"Manual"};

// Short-edge rows 1 and 2, long-edge rows 3 and 4.
inline constexpr bool IsShortEdgeDuplex(LONG option) { return option == 1 || option == 2; }
inline constexpr bool IsLongEdgeDuplex(LONG option) { return option == 3 || option == 4; }
