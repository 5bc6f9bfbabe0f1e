// The platform's settings: named text values that stand in for the machine's
// configuration (system root, user identity, locale, clocks, ...). Each one
// starts from the environment variable of the same name, so child processes
// inherit them, and tests change them at run time. platform/win32/README.md
// lists every setting.
#pragma once

#include <string>

#include "win32/base.h"

#pragma GCC visibility push(default)

// The value of a setting; empty when it is not set.
std::string QvGetSetting(const char* name);
// Sets a setting for this process and its future children (the environment
// variable is updated too). A null or empty value clears it (back to the
// default behaviour).
void QvSetSetting(const char* name, const char* value);
inline void QvSetSetting(const char* name, const std::string& value) { QvSetSetting(name, value.c_str()); }
// A setting read as a number; `fallback` when it is empty or not a number.
long long QvGetSettingInt(const char* name, long long fallback);

#pragma GCC visibility pop
