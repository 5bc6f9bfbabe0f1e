// The resource image: the data-module file format, also embedded into code
// modules as the ELF section "qvrsrc". platform/resources/README.md describes
// the layout. This file has no platform dependencies: the resource compiler
// (a host tool) compiles it too.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qvres {

inline constexpr char kMagic[8] = {'Q', 'V', 'R', 'S', 'R', 'C', '0', '1'};
inline constexpr const char* kSectionName = "qvrsrc";
inline constexpr uint32_t kStringType = 6;  // RT_STRING

// A type or a name: a number (1-65535) or an upper-case text.
struct Key {
  uint32_t id = 0;
  std::u16string name;
  bool operator==(const Key& o) const { return id == o.id && name == o.name; }
};

struct Resource {
  Key type;
  Key name;
  std::string data;
};

// Builds an image (resources sorted by type and name).
std::string Write(std::vector<Resource> resources);

// A parsed entry; `data` points into the image.
struct Entry {
  Key type;
  Key name;
  const unsigned char* data = nullptr;
  uint32_t size = 0;
};

// Parses an image; false (with a message) for anything malformed.
bool Parse(const std::string& image, std::vector<Entry>* entries, std::string* error);

// The string-table blocks of a set of strings (block n holds ids 16(n-1) to
// 16(n-1)+15, each as a 16-bit length and the UTF-16LE units).
std::vector<Resource> StringBlocks(const std::vector<std::pair<uint32_t, std::u16string>>& strings);

// Finds the section "qvrsrc" in an ELF64 file's bytes; false when absent.
bool FindElfSection(const std::string& file, std::string* section);

}  // namespace qvres
