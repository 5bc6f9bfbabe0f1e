// Fuzz target: font data through the table code of the embedded fonts, as a
// collection (member search by full name, extraction) and as a font (line
// metrics, glyphs of format 12). The data sit in a buffer of their exact
// size; an extracted member must come out as a font whose directory reads.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "watermark/fonttables.h"

namespace {

void ReadFont(const std::vector<BYTE>& font) {
  XDReadLineMetrics(font.data(), font.size());
  DWORD glyph = 0;
  for (DWORD c : {0x20u, 0x1F600u, 0x10FFFFu}) XDFindGlyphFormat12(font.data(), font.size(), c, &glyph);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<BYTE> bytes(data, data + size);
  ReadFont(bytes);
  std::vector<DWORD> members;
  if (XDReadCollection(bytes.data(), bytes.size(), &members)) {
    for (DWORD base : members) {
      XDFontHasFullName(bytes.data(), bytes.size(), base, u"Two", 3);
      std::vector<BYTE> font;
      if (SUCCEEDED(XDExtractCollectionFont(bytes.data(), bytes.size(), base, &font))) {
        std::vector<XDFontTableRecord> records;
        if (!XDReadTableDirectory(font.data(), font.size(), 0, &records)) __builtin_trap();
        ReadFont(font);
      }
    }
    std::vector<BYTE> font;
    XDTakeCollectionMember(bytes.data(), bytes.size(), u"@Two", &font);
  }
  return 0;
}
