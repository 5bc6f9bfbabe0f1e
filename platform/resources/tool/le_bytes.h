// Little-endian bytes as the platform's resource layouts hold them, for the
// build's resource tools (qvrc, the bitmap drawer).
#pragma once

#include <cstdint>
#include <string>

struct QvLeBytes {
  std::string data;
  void Byte(uint32_t v) { data.push_back(static_cast<char>(v & 0xFF)); }
  void Word(uint32_t v) {
    Byte(v);
    Byte(v >> 8);
  }
  void Dword(uint32_t v) {
    Word(v & 0xFFFF);
    Word(v >> 16);
  }
  // UTF-16 units and a terminator.
  void Text(const std::u16string& s) {
    for (char16_t c : s) Word(c);
    Word(0);
  }
  void Pad4() {
    while (data.size() % 4) data.push_back(0);
  }
};
