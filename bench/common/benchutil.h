// Small helpers the benchmark programs share: locale-free figures and the
// resident set.
#pragma once

#include <charconv>
#include <cstdlib>
#include <fstream>
#include <string>

namespace qvbench {

// The value with the digits after the point, whatever the locale.
inline std::string Number(double value, int digits) {
  char text[64];
  auto result = std::to_chars(text, text + sizeof(text), value, std::chars_format::fixed, digits);
  return std::string(text, result.ptr);
}

// This process's resident set, in kilobytes.
inline long ResidentKilobytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  return 0;
}

}  // namespace qvbench
