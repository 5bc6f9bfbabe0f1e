// Fuzz target: the readers of the resources USER loads from modules. The
// first byte chooses the reader (dialog template, menu template, cursor or
// icon directory, cursor or icon image, packed bitmap); the rest is the
// resource, copied so that the sanitizers see its exact end. What a reader
// accepts must hold together.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "../src/readers.h"
#include "gdi/display.h"
#include "gdi/wingdi.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  std::vector<uint8_t> bytes(data + 1, data + size);
  const uint8_t* p = bytes.empty() ? nullptr : bytes.data();
  switch (data[0] % 7) {
    case 0: {
      qvuser::DialogTemplate t;
      if (qvuser::ReadDialogTemplate(p, bytes.size(), &t))
        for (const auto& item : t.items)
          if (!item.cls.present()) __builtin_trap();
      break;
    }
    case 1: {
      std::vector<qvuser::MenuTemplateItem> items;
      qvuser::ReadMenuTemplate(p, bytes.size(), &items);
      break;
    }
    case 2:
    case 3: {
      std::vector<qvuser::GroupEntry> entries;
      if (qvuser::ReadGroupDirectory(p, bytes.size(), data[0] % 7 == 2, &entries) && entries.empty()) __builtin_trap();
      break;
    }
    case 4:
    case 5: {
      qvuser::CursorImage image;
      if (qvuser::ReadCursorImage(p, bytes.size(), data[0] % 7 == 4, &image) &&
          image.argb.size() != static_cast<size_t>(image.width) * image.height)
        __builtin_trap();
      break;
    }
    case 6:
      if (HBITMAP b = QvBitmapFromPackedDib(p, bytes.size(), false)) DeleteObject(b);
      break;
  }
  return 0;
}
