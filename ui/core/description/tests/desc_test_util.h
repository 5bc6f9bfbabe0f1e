// Helpers shared by the description tests: compiling a text held in memory
// into a loaded image, and reading the model's description text.
#pragma once

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "description/desc_compile.h"

struct DescImageDeleter {
  void operator()(DEVICEDESC* d) const { DescFreeImage(d); }
};
using DescImage = std::unique_ptr<DEVICEDESC, DescImageDeleter>;

// The packed image of a text (not fixed up), or none when the compile fails.
inline DescImage PackText(const std::string& text, const std::u16string& path = u"C:\\drv\\TEST.PPD") {
  DESCPARSER* parser = BuildDeviceDescriptionFromText(path.c_str(), text.data(), text.size());
  if (!parser) return nullptr;
  return DescImage(PackDescriptionImage(parser));
}

// The loaded image of a text, or none.
inline DescImage CompileText(const std::string& text, const std::u16string& path = u"C:\\drv\\TEST.PPD") {
  DescImage image = PackText(text, path);
  if (image && !DescFixupImage(image.get(), image->imageSize)) return nullptr;
  return image;
}

// The source tree: QV_SOURCE_DIR, else four folders above this file's own.
inline std::string SourceDir() {
  if (const char* src = std::getenv("QV_SOURCE_DIR")) return src;
  std::string here = __FILE__;
  for (int i = 0; i < 5 && here.find('/') != std::string::npos; ++i) here.erase(here.rfind('/'));
  return here;
}

inline std::string ModelDescriptionText() {
  std::string path = SourceDir() + "/install/QV7300ZE.PPD";
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline std::string Str(const DEVICEDESC* d, uint32_t offset) {
  const char* s = DescText(d, offset);
  return s ? s : "<none>";
}
