// A C locale whose decimal separator is a comma (scripts/install-deps makes
// one), for tests of the number texts.
#pragma once

#include <clocale>

namespace testlocale {

// Switches LC_NUMERIC to a comma locale; false when none is installed.
inline bool useCommaLocale() {
  for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8"})
    if (std::setlocale(LC_NUMERIC, name) && *std::localeconv()->decimal_point == ',') return true;
  return false;
}

inline void useCLocale() { std::setlocale(LC_NUMERIC, "C"); }

}  // namespace testlocale
