// The display names of DMPAPER codes in the tray list and the settings
// summary: a string id of the resource library per code.
#pragma once

#include "win32/base.h"

inline constexpr UINT kStrPaperUndefined = 10396;  // code -4: the tray takes any paper
inline constexpr UINT kStrPaperUnknown = 10397;
// The name's string id; 10397 "unknown" for a code without a name.
UINT PaperCodeToNameId(int paperCode);
