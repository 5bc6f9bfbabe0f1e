/*
 * Builds and reads a flat little-endian image of resources keyed by type and name. Write sorts its
 * input, lays down a header, an entry table, the key texts and then the data, and patches the
 * table as each offset becomes known. Parse walks the same layout back and returns entries that
 * point into the image string, so that string must outlive them unchanged. StringBlocks turns
 * loose strings into resources that Write can take, and FindElfSection copies an embedded image's
 * bytes out of an ELF file.
 */
#include "resource_image.h"

#include <algorithm>
#include <cstring>
#include <map>

namespace qvres {

namespace {

void Put32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(char((v >> (8 * i)) & 0xFF));
}
void Set32(std::string& out, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + size_t(i)] = char((v >> (8 * i)) & 0xFF);
}
uint32_t Get32(const std::string& s, size_t at) {
  uint32_t v = 0;
  // The cast to unsigned char stops sign extension: a byte 0x80 held in a signed char would
  // otherwise set all the higher bits too.
  for (int i = 0; i < 4; ++i) v |= uint32_t(static_cast<unsigned char>(s[at + size_t(i)])) << (8 * i);
  return v;
}
uint64_t Get(const std::string& s, size_t at, int bytes) {
  uint64_t v = 0;
  for (int i = 0; i < bytes; ++i) v |= uint64_t(static_cast<unsigned char>(s[at + size_t(i)])) << (8 * i);
  return v;
}

bool KeyLess(const Key& a, const Key& b) {
  // Named keys first (in text order), then numbers, as the platform orders them.
  if (a.id == 0 && b.id == 0) return a.name < b.name;
  if (a.id == 0 || b.id == 0) return a.id == 0;
  return a.id < b.id;
}

constexpr size_t kHeaderSize = 16;
constexpr size_t kEntrySize = 24;

}  // namespace

std::string Write(std::vector<Resource> resources) {
  // The sort is stable, so resources with equal type and name are all kept, in the order the
  // caller gave them.
  std::stable_sort(resources.begin(), resources.end(), [](const Resource& a, const Resource& b) {
    if (!(a.type == b.type)) return KeyLess(a.type, b.type);
    return KeyLess(a.name, b.name);
  });
  std::string out(kMagic, sizeof kMagic);
  Put32(out, uint32_t(resources.size()));
  Put32(out, 0);
  size_t table = out.size();
  // The table is reserved as zeros because its offsets are known only once names and data are
  // appended behind it. Two entries take bytes 16 to 63, so whatever follows starts at 64.
  out.resize(table + resources.size() * kEntrySize, '\0');
  auto putName = [&](const std::u16string& name) {
    uint32_t at = uint32_t(out.size());
    for (char16_t c : name) {
      out.push_back(char(c & 0xFF));
      out.push_back(char(c >> 8));
    }
    out.append(2, '\0');
    return at;
  };
  for (size_t i = 0; i < resources.size(); ++i) {
    const Resource& r = resources[i];
    size_t e = table + i * kEntrySize;
    Set32(out, e, r.type.id);
    // putName can grow the string and move its storage, so the table is addressed by index and
    // never through a saved pointer.
    Set32(out, e + 4, r.type.id ? 0 : putName(r.type.name));
    Set32(out, e + 8, r.name.id);
    Set32(out, e + 12, r.name.id ? 0 : putName(r.name.name));
  }
  for (size_t i = 0; i < resources.size(); ++i) {
    while (out.size() % 4) out.push_back('\0');
    size_t e = table + i * kEntrySize;
    Set32(out, e + 16, uint32_t(out.size()));
    Set32(out, e + 20, uint32_t(resources[i].data.size()));
    out += resources[i].data;
  }
  return out;
}

bool Parse(const std::string& image, std::vector<Entry>* entries, std::string* error) {
  auto fail = [&](const char* message) {
    if (error) *error = message;
    entries->clear();
    return false;
  };
  if (image.size() < kHeaderSize || std::memcmp(image.data(), kMagic, sizeof kMagic) != 0)
    return fail("not a resource image");
  if (image.size() > 0x7FFFFFFF) return fail("resource image too large");
  uint32_t count = Get32(image, 8);
  // Dividing instead of multiplying keeps a huge count from overflowing. A 64-byte image has room
  // for (64 - 16) / 24 = 2 entries.
  if (count > (image.size() - kHeaderSize) / kEntrySize) return fail("entry table runs past the end");
  auto readName = [&](uint32_t at, std::u16string* name) {
    if (at < kHeaderSize || at >= image.size()) return false;
    for (size_t p = at; p + 1 < image.size(); p += 2) {
      char16_t c = char16_t(static_cast<unsigned char>(image[p]) | (static_cast<unsigned char>(image[p + 1]) << 8));
      // A text must have at least one unit and end in a zero unit inside the image; reaching the
      // end first is a failure.
      if (!c) return !name->empty();
      name->push_back(c);
    }
    return false;
  };
  entries->clear();
  for (uint32_t i = 0; i < count; ++i) {
    size_t e = kHeaderSize + size_t(i) * kEntrySize;
    Entry entry;
    entry.type.id = Get32(image, e);
    entry.name.id = Get32(image, e + 8);
    if (entry.type.id > 0xFFFF || entry.name.id > 0xFFFF) return fail("resource id above 65535");
    if (!entry.type.id && !readName(Get32(image, e + 4), &entry.type.name)) return fail("bad type name");
    if (!entry.name.id && !readName(Get32(image, e + 12), &entry.name.name)) return fail("bad resource name");
    uint32_t offset = Get32(image, e + 16), size = Get32(image, e + 20);
    // The size is compared with what is left after the offset, since offset + size could wrap in
    // 32 bits. Offset 80 in a 100-byte image allows at most 20 bytes.
    if (offset > image.size() || size > image.size() - offset) return fail("resource data runs past the end");
    // Strings and records are read in place, so their data must keep the
    // 4-byte boundary the image promises.
    if (offset % 4) return fail("resource data not on a 4-byte boundary");
    entry.data = reinterpret_cast<const unsigned char*>(image.data()) + offset;
    entry.size = size;
    entries->push_back(entry);
  }
  return true;
}

std::vector<Resource> StringBlocks(const std::vector<std::pair<uint32_t, std::u16string>>& strings) {
  std::map<uint32_t, std::vector<std::u16string>> blocks;
  for (const auto& [id, text] : strings) {
    // Id 37 lands in block 37 / 16 + 1 = 3, slot 37 % 16 = 5. Unused slots stay empty and are
    // written as a zero length, which keeps later slots in position; a repeated id keeps the last
    // text.
    auto& block = blocks[id / 16 + 1];
    block.resize(16);
    block[id % 16] = text;
  }
  std::vector<Resource> out;
  for (const auto& [number, block] : blocks) {
    Resource r;
    r.type.id = kStringType;
    r.name.id = number;
    for (const auto& text : block) {
      size_t n = std::min<size_t>(text.size(), 0xFFFF);
      r.data.push_back(char(n & 0xFF));
      r.data.push_back(char(n >> 8));
      for (size_t k = 0; k < n; ++k) {
        r.data.push_back(char(text[k] & 0xFF));
        r.data.push_back(char(text[k] >> 8));
      }
    }
    out.push_back(std::move(r));
  }
  return out;
}

bool FindElfSection(const std::string& f, std::string* section) {
  // Requires a full 64-byte header, the 64-bit class (2) and little-endian data (1), so the fixed
  // offsets read below are in range.
  if (f.size() < 64 || f.compare(0, 4, "\x7f" "ELF") != 0 || f[4] != 2 || f[5] != 1) return false;
  uint64_t shoff = Get(f, 0x28, 8);
  uint64_t shentsize = Get(f, 0x3A, 2), shnum = Get(f, 0x3C, 2), shstrndx = Get(f, 0x3E, 2);
  // Bounds the whole section header table once, so header(i) needs no further check for i below
  // shnum. An empty table fails too, as shstrndx cannot be below zero.
  if (shentsize < 64 || shoff > f.size() || shnum > (f.size() - shoff) / shentsize || shstrndx >= shnum) return false;
  auto header = [&](uint64_t i) { return size_t(shoff + i * shentsize); };
  uint64_t strOffset = Get(f, header(shstrndx) + 0x18, 8), strSize = Get(f, header(shstrndx) + 0x20, 8);
  if (strOffset > f.size() || strSize > f.size() - strOffset) return false;
  size_t nameLength = std::strlen(kSectionName);
  for (uint64_t i = 0; i < shnum; ++i) {
    size_t h = header(i);
    uint64_t name = Get(f, h, 4);
    if (name + nameLength + 1 > strSize) continue;
    // The comparison includes the terminating zero, so a section whose name merely begins with the
    // wanted one does not match.
    if (f.compare(size_t(strOffset + name), nameLength + 1, std::string(kSectionName, nameLength + 1)) != 0) continue;
    uint64_t offset = Get(f, h + 0x18, 8), size = Get(f, h + 0x20, 8);
    // A NOBITS section has no bytes in the file to copy. The first section with the right name
    // decides the result; the search does not go on after a bad one.
    if (Get(f, h + 4, 4) == 8 /* SHT_NOBITS */ || offset > f.size() || size > f.size() - offset) return false;
    section->assign(f, size_t(offset), size_t(size));
    return true;
  }
  return false;
}

}  // namespace qvres
