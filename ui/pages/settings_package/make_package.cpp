// Builds the printer's settings-page package at build time: the entries of
// a list file, each deflated, in a ZIP archive whose local headers (version
// 20, flag 8) give no sizes and whose data descriptors follow the data, all
// dated 22 January 2007 11:38:28. Writes a C++ source that holds the archive
// whole as g_PrintSettingsPackage.
//
//   make_package <entries.txt> <output.cpp> [<archive copy>]
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "printschema/makerns.h"

namespace {

constexpr uint16_t kDosTime = (11 << 11) | (38 << 5) | (28 / 2);
constexpr uint16_t kDosDate = ((2007 - 1980) << 9) | (1 << 5) | 22;

void Put16(std::string& out, uint32_t v) {
  out += char(v & 0xFF);
  out += char((v >> 8) & 0xFF);
}
void Put32(std::string& out, uint32_t v) {
  Put16(out, v & 0xFFFF);
  Put16(out, v >> 16);
}

bool ReadFile(const std::string& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

bool Deflate(const std::string& in, std::string& out) {
  z_stream z{};
  if (deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return false;
  out.resize(deflateBound(&z, uLong(in.size())) + 16);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = uInt(in.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = uInt(out.size());
  const int rc = deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return rc == Z_STREAM_END;
}

struct Entry {
  std::string name, file;
  bool bom = false;
};

int Fail(const std::string& message) {
  std::fprintf(stderr, "make_package: %s\n", message.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return Fail("usage: make_package <entries.txt> <output.cpp> [<archive>]");
  const std::string list = argv[1];
  const std::string folder = list.substr(0, list.find_last_of('/') + 1);
  std::string text;
  if (!ReadFile(list, text)) return Fail("cannot read " + list);

  std::vector<Entry> entries;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line.empty() || line[0] == '#') continue;
    const size_t a = line.find('\t'), b = line.find('\t', a + 1);
    if (a == std::string::npos || b == std::string::npos) return Fail("bad line: " + line);
    const std::string kind = line.substr(b + 1);
    if (kind != "bom" && kind != "plain") return Fail("bad kind: " + line);
    entries.push_back({line.substr(0, a), line.substr(a + 1, b - a - 1), kind == "bom"});
  }
  if (entries.empty()) return Fail("no entries");

  const std::string ns = kMakerKeywordsNamespaceUtf8;
  std::string archive, directory;
  for (const Entry& e : entries) {
    std::string data;
    if (!ReadFile(folder + e.file, data)) return Fail("cannot read " + e.file);
    while (!data.empty() && (data.back() == '\n' || data.back() == '\r')) data.pop_back();
    for (size_t at; (at = data.find("@MAKER_NAMESPACE@")) != std::string::npos;) data.replace(at, 17, ns);
    if (e.bom) data.insert(0, "\xEF\xBB\xBF");
    std::string packed;
    if (!Deflate(data, packed)) return Fail("cannot deflate " + e.file);
    const uint32_t crc = crc32(0, reinterpret_cast<const Bytef*>(data.data()), uInt(data.size()));
    const uint32_t offset = uint32_t(archive.size());

    Put32(archive, 0x04034b50);
    Put16(archive, 20);
    Put16(archive, 8);
    Put16(archive, Z_DEFLATED);
    Put16(archive, kDosTime);
    Put16(archive, kDosDate);
    Put32(archive, 0);
    Put32(archive, 0);
    Put32(archive, 0);
    Put16(archive, uint32_t(e.name.size()));
    Put16(archive, 0);
    archive += e.name;
    archive += packed;
    Put32(archive, 0x08074b50);
    Put32(archive, crc);
    Put32(archive, uint32_t(packed.size()));
    Put32(archive, uint32_t(data.size()));

    Put32(directory, 0x02014b50);
    Put16(directory, 20);
    Put16(directory, 20);
    Put16(directory, 8);
    Put16(directory, Z_DEFLATED);
    Put16(directory, kDosTime);
    Put16(directory, kDosDate);
    Put32(directory, crc);
    Put32(directory, uint32_t(packed.size()));
    Put32(directory, uint32_t(data.size()));
    Put16(directory, uint32_t(e.name.size()));
    Put16(directory, 0);
    Put16(directory, 0);
    Put16(directory, 0);
    Put16(directory, 0);
    Put32(directory, 0);
    Put32(directory, offset);
    directory += e.name;
  }
  const uint32_t directoryOffset = uint32_t(archive.size());
  archive += directory;
  Put32(archive, 0x06054b50);
  Put16(archive, 0);
  Put16(archive, 0);
  Put16(archive, uint32_t(entries.size()));
  Put16(archive, uint32_t(entries.size()));
  Put32(archive, uint32_t(directory.size()));
  Put32(archive, directoryOffset);
  Put16(archive, 0);

  std::ostringstream cpp;
  cpp << "// Made at build time from ui/pages/settings_package: do not edit.\n"
         "#include <cstddef>\n\n"
         "extern const unsigned char g_PrintSettingsPackage[];\n"
         "extern const size_t g_PrintSettingsPackageSize;\n"
         "const unsigned char g_PrintSettingsPackage[] = {";
  for (size_t i = 0; i < archive.size(); ++i) {
    if (i % 16 == 0) cpp << "\n ";
    cpp << ' ' << unsigned(static_cast<unsigned char>(archive[i])) << ',';
  }
  cpp << "\n};\nconst size_t g_PrintSettingsPackageSize = " << archive.size() << ";\n";
  std::ofstream out(argv[2], std::ios::binary);
  out << cpp.str();
  if (!out) return Fail(std::string("cannot write ") + argv[2]);
  if (argc > 3) {
    std::ofstream copy(argv[3], std::ios::binary);
    copy << archive;
    if (!copy) return Fail(std::string("cannot write ") + argv[3]);
  }
  return 0;
}
