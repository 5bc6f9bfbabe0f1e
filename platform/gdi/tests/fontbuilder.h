// Font files for tests: installed fonts read whole, taken apart into their
// tables, renamed (a name table of their own) and packed into a collection.
// Only for sound input: the tables of an installed font.
#pragma once

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace fontbuilder {

inline constexpr char kDejaVuSans[] = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
inline constexpr char kLiberationSans[] = "/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf";
inline constexpr char kLiberationSerif[] = "/usr/share/fonts/truetype/liberation2/LiberationSerif-Regular.ttf";

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline uint32_t Get32(const std::string& s, size_t at) {
  return static_cast<uint32_t>(static_cast<uint8_t>(s[at])) << 24 |
         static_cast<uint32_t>(static_cast<uint8_t>(s[at + 1])) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(s[at + 2])) << 8 | static_cast<uint8_t>(s[at + 3]);
}
inline uint16_t Get16(const std::string& s, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(s[at]) << 8 | static_cast<uint8_t>(s[at + 1]));
}
inline void Put32(std::string& s, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) s.push_back(static_cast<char>(v >> shift));
}
inline void Put16(std::string& s, uint16_t v) {
  s.push_back(static_cast<char>(v >> 8));
  s.push_back(static_cast<char>(v));
}
inline void Set32(std::string& s, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>(v >> (24 - 8 * i));
}
inline void Set16(std::string& s, size_t at, uint16_t v) {
  s[at] = static_cast<char>(v >> 8);
  s[at + 1] = static_cast<char>(v);
}

struct Table {
  std::string tag;
  std::string data;
};

// The tables of a font (or of the font whose directory starts at base).
inline std::vector<Table> Tables(const std::string& font, size_t base = 0) {
  std::vector<Table> tables;
  uint16_t n = Get16(font, base + 4);
  for (uint16_t i = 0; i < n; ++i) {
    size_t r = base + 12 + 16u * i;
    tables.push_back({font.substr(r, 4), font.substr(Get32(font, r + 8), Get32(font, r + 12))});
  }
  return tables;
}

inline std::string* Find(std::vector<Table>& tables, const char* tag) {
  for (Table& t : tables)
    if (t.tag == tag) return &t.data;
  return nullptr;
}

// The table directory (offsets from `start`) and the tables, each padded to
// four bytes.
inline std::string Directory(const std::vector<Table>& tables, size_t start, std::string* body) {
  std::string dir;
  Put32(dir, 0x00010000);
  Put16(dir, static_cast<uint16_t>(tables.size()));
  uint16_t power = 1, log = 0;
  while (power * 2 <= tables.size()) power *= 2, ++log;
  Put16(dir, static_cast<uint16_t>(power * 16));
  Put16(dir, log);
  Put16(dir, static_cast<uint16_t>(tables.size() * 16 - power * 16));
  size_t offset = start + 12 + 16 * tables.size();
  for (const Table& t : tables) {
    dir += t.tag;
    Put32(dir, 0);  // checksums are not checked by any reader here
    Put32(dir, static_cast<uint32_t>(offset + body->size()));
    Put32(dir, static_cast<uint32_t>(t.data.size()));
    *body += t.data;
    while (body->size() % 4) body->push_back('\0');
  }
  return dir;
}

inline std::string Font(const std::vector<Table>& tables) {
  std::string body;
  std::string dir = Directory(tables, 0, &body);
  return dir + body;
}

// A name table of platform 3, encoding 1, English, with the family (1),
// subfamily "Regular" (2), full name (4) and PostScript name (6).
inline std::string NameTable(const std::u16string& family) {
  std::u16string postscript;
  for (char16_t c : family)
    if (c != u' ') postscript += c;
  struct Record {
    uint16_t id;
    std::u16string text;
  } records[] = {{1, family}, {2, u"Regular"}, {4, family}, {6, postscript}};
  std::string strings, table;
  Put16(table, 0);
  Put16(table, 4);
  Put16(table, static_cast<uint16_t>(6 + 12 * 4));
  for (const Record& r : records) {
    Put16(table, 3);
    Put16(table, 1);
    Put16(table, 0x409);
    Put16(table, r.id);
    Put16(table, static_cast<uint16_t>(r.text.size() * 2));
    Put16(table, static_cast<uint16_t>(strings.size()));
    for (char16_t c : r.text) Put16(strings, c);
  }
  return table + strings;
}

// The font with a name table naming it `family` (also its full name).
inline std::string Renamed(const std::string& font, const std::u16string& family) {
  std::vector<Table> tables = Tables(font);
  *Find(tables, "name") = NameTable(family);
  return Font(tables);
}

// A collection of whole fonts, each with its own tables.
inline std::string Collection(const std::vector<std::string>& fonts) {
  std::string header = "ttcf";
  Put32(header, 0x00010000);
  Put32(header, static_cast<uint32_t>(fonts.size()));
  size_t at = 12 + 4 * fonts.size();
  std::string rest;
  for (const std::string& font : fonts) {
    Put32(header, static_cast<uint32_t>(at + rest.size()));
    std::vector<Table> tables = Tables(font);
    std::string body;
    size_t start = at + rest.size();
    std::string dir = Directory(tables, start, &body);
    rest += dir + body;
  }
  return header + rest;
}

}  // namespace fontbuilder
