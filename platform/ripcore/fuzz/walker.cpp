// The package walker on any bytes: the ZIP checks, then the walk from the
// root relationships to the page list at 300 dpi, must end without a fault;
// MuPDF then draws the first pages of what the walker accepts, small.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "xpsdraw.h"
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
  if (!archive.open(path, reason, where)) return 0;
  std::vector<kxxps::WalkedPage> pages;
  kxxps::Refusal refusal;
  bool walked = kxxps::walkPackage(archive, 300, 300, pages, refusal);
  std::string bytes;
  for (const auto& [key, part] : archive.parts()) archive.read(part, bytes, 1u << 20);
  if (!walked) return 0;
  kxdraw::Document document;
  std::string error;
  if (!document.open(path, error)) return 0;
  constexpr double kDpi = 12;
  std::vector<unsigned char> pixels;
  for (int i = 0; i < document.pageCount() && i < 4 && static_cast<size_t>(i) < pages.size(); ++i) {
    kxdraw::Surface surface;
    surface.width = static_cast<int>(kxxps::pagePixels(pages[static_cast<size_t>(i)].width, kDpi));
    surface.height = static_cast<int>(kxxps::pagePixels(pages[static_cast<size_t>(i)].height, kDpi));
    if (i % 2 == 1) std::swap(surface.width, surface.height);
    if (surface.width <= 0 || surface.height <= 0) continue;
    surface.stride = static_cast<size_t>(surface.width) * 3;
    pixels.assign(surface.stride * static_cast<size_t>(surface.height), 0xff);
    surface.pixels = pixels.data();
    bool unreadable = false;
    std::vector<std::string> warnings;
    const kxxps::WalkedPage& page = pages[static_cast<size_t>(i)];
    document.draw(i, surface, {kDpi, kDpi, i % 4 * 90, page.width, page.height}, error, unreadable, warnings);
  }
  return 0;
}
