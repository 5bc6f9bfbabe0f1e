// CXDCodeMap: the lookup lists some handlers fill in their constructors,
// pairs of {option index, DEVMODE code}. A lookup takes the first pair that
// matches and falls back to the map's default when none does.
#pragma once

#include <initializer_list>
#include <utility>
#include <vector>

#include "win32/base.h"

class CXDCodeMap {
 public:
  CXDCodeMap(std::initializer_list<std::pair<LONG, LONG>> pairs, LONG defaultCode, LONG defaultOption)
      : m_pairs(pairs), m_defaultCode(defaultCode), m_defaultOption(defaultOption) {}

  LONG CodeFor(LONG option) const {
    for (const auto& [o, c] : m_pairs)
      if (o == option) return c;
    return m_defaultCode;
  }
  LONG OptionFor(LONG code) const {
    for (const auto& [o, c] : m_pairs)
      if (c == code) return o;
    return m_defaultOption;
  }
  bool HasCode(LONG code) const {
    for (const auto& pair : m_pairs)
      if (pair.second == code) return true;
    return false;
  }
  bool HasOption(LONG option) const {
    for (const auto& pair : m_pairs)
      if (pair.first == option) return true;
    return false;
  }

 private:
  std::vector<std::pair<LONG, LONG>> m_pairs;
  LONG m_defaultCode;
  LONG m_defaultOption;
};
