// The package walker on any bytes: the ZIP checks, then the walk from the
// root relationships to the page list at 300 dpi, must end without a fault.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "xpswalk.h"
#include "zipread.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = "/tmp/qv-fuzz-walker-" + std::to_string(getpid()) + ".zip";
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);
  kxzip::Archive archive;
  std::string reason, where;
  if (archive.open(path, reason, where)) {
    std::vector<kxxps::WalkedPage> pages;
    kxxps::Refusal refusal;
    kxxps::walkPackage(archive, 300, 300, pages, refusal);
    std::string bytes;
    for (const auto& [key, part] : archive.parts()) archive.read(part, bytes, 1u << 20);
  }
  return 0;
}
