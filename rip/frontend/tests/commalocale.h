// A C locale whose decimal separator is a comma, for tests of the number
// texts: an installed German locale where there is one, else a locale of
// just that separator compiled with localedef into a folder of the test's own.
#pragma once

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

namespace testlocale {

// Switches LC_NUMERIC to a comma locale; false when none can be had.
inline bool useCommaLocale() {
  for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8"})
    if (std::setlocale(LC_NUMERIC, name) && *std::localeconv()->decimal_point == ',') return true;
  namespace fs = std::filesystem;
  fs::path folder = fs::temp_directory_path() / ("qv-comma-locale-" + std::to_string(getpid()));
  fs::create_directories(folder);
  fs::path source = folder / "comma.src";
  {
    std::ofstream out(source);
    out << "comment_char %\nescape_char /\nLC_NUMERIC\ndecimal_point \",\"\nthousands_sep \".\"\n"
           "grouping 3;3\nEND LC_NUMERIC\n";
  }
  std::string command = "localedef -c -i '" + source.string() + "' -f ANSI_X3.4-1968 '" +
                        (folder / "qvcomma").string() + "' >/dev/null 2>&1";
  (void)std::system(command.c_str());
  setenv("LOCPATH", folder.c_str(), 1);
  bool ok = std::setlocale(LC_NUMERIC, "qvcomma") && *std::localeconv()->decimal_point == ',';
  std::error_code ignored;
  fs::remove_all(folder, ignored);
  return ok;
}

inline void useCLocale() { std::setlocale(LC_NUMERIC, "C"); }

}  // namespace testlocale
