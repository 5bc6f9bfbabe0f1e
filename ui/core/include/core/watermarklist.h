// The watermark INI's list of titles, and the section reader it is built on:
// shared by the driver core's settings import and the PrintSchema library's
// watermark reader (compiled into the filters too).
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "win32/base.h"

// The file name of the watermark INI as the provider and the filters open it:
// bare, so that the profile functions take it from the Windows folder.
inline constexpr char16_t kWatermarkIniName[] = u"qvwmark.INI";
inline constexpr char16_t kWatermarkListSection[] = u":qnwatermark:";

// A section's "key=value" lines in file order, each key and value as
// GetPrivateProfileStringW gives it (blanks around them and one pair of
// matching quotes around the value removed; a line without "=" is a key
// with an empty value). One read of the section, whatever its size; empty
// for a missing file or section.
using IniLines = std::vector<std::pair<std::u16string, std::u16string>>;
IniLines ReadIniSectionLines(LPCWSTR section, LPCWSTR file);
// The value of the first line whose key is the key (letter case aside), or
// null.
const std::u16string* FindIniValue(const IniLines& lines, LPCWSTR key);

// Sets the value of the first line of the key (letter case aside), or
// appends "key=value" when there is none.
void SetIniLine(IniLines* lines, LPCWSTR key, const std::u16string& value);
// Replaces the section with the lines, in one write of the file (an empty
// list leaves the section empty).
BOOL WriteIniSectionLines(LPCWSTR section, const IniLines& lines, LPCWSTR file);

// The titles of the ":qnwatermark:" list in order: the values of the keys
// "0", "1", "2", ... up to the first key that is missing or empty.
std::vector<std::u16string> WatermarkListTitles(const IniLines& list);
std::vector<std::u16string> ReadWatermarkList(LPCWSTR file);
