// qviccprofiles <folder>: writes the kit's ICC profiles under the folder, each
// at its path in the resource folder (iccprofiles/..., iccreg/...).
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "iccmake.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: qviccprofiles <folder>\n");
    return 2;
  }
  namespace fs = std::filesystem;
  for (const qvicc::KitProfile& p : qvicc::kitProfiles()) {
    std::vector<uint8_t> bytes = qvicc::makeKitProfile(p);
    fs::path out = fs::path(argv[1]) / p.path;
    std::error_code ec;
    fs::create_directories(out.parent_path(), ec);
    std::ofstream f(out, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (bytes.empty() || !f) {
      std::fprintf(stderr, "qviccprofiles: %s cannot be made\n", p.path);
      return 1;
    }
  }
  return 0;
}
