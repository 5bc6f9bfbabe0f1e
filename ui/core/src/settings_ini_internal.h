// Helpers shared by the files of the default-settings INI.
#pragma once

#include <string>
#include <vector>

#include "core/devmode.h"
#include "win32/base.h"

namespace qvini {

bool HasFile(LPCWSTR file);
// The whole value of a present key (false when absent or without a file).
bool ReadValue(LPCWSTR section, LPCWSTR key, LPCWSTR file, std::u16string* value);
// Key and section names, read whole.
std::vector<std::u16string> KeyNames(LPCWSTR section, LPCWSTR file);
std::vector<std::u16string> SectionNames(LPCWSTR file);
bool HasSection(LPCWSTR section, LPCWSTR file);
// A section's "key=value" lines (each terminated), read whole; false when the
// section does not exist.
bool ReadSection(LPCWSTR section, LPCWSTR file, std::u16string* lines);
void WriteValue(LPCWSTR section, LPCWSTR key, const std::u16string& value, LPCWSTR file);
std::u16string ListField(const std::u16string& value, int n);
// The lock bit counts only while the lock is valid (bit 7).
bool Locked(const PRIVDEVMODE* p, BYTE bit);
std::u16string Format(LPCWSTR format, ...);

}  // namespace qvini
