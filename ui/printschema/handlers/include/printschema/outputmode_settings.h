// Special output mode: a print job that is a service job of the printer.
// The settings record is one integer, an index of kSpecialOutputModeNames
// (0: an ordinary job), carried by the maker's property
// SpecialOutputModeData / SpecialOutputMode.
#pragma once

#include "printschema/records.h"

inline constexpr char16_t kSpecialOutputModeDataName[] = u"SpecialOutputModeData";
inline constexpr char16_t kSpecialOutputModeName[] = u"SpecialOutputMode";
inline constexpr LPCWSTR kSpecialOutputModeNames[] = {u"None", u"PrintSettings", u"QueryModel", u"QueryOption",
                                                      u"QueryCalibration"};
