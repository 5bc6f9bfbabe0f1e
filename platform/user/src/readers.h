// Checked readers of the resources USER loads from modules: dialog templates
// (DLGTEMPLATE and DLGTEMPLATEEX), menu templates, and cursor and icon
// directories with their images. Each reads only inside the bytes it is
// given; anything cut or inconsistent fails the whole resource.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "user/winuser.h"
#include "win32/base.h"

namespace qvuser {

// A name or number of a template: `id` is set when it is a number.
struct SzOrOrd {
  WORD id = 0;
  std::u16string text;
  bool present() const { return id != 0 || !text.empty(); }
};

struct DialogItem {
  DWORD style = 0, exStyle = 0, helpId = 0;
  short x = 0, y = 0, cx = 0, cy = 0;
  DWORD id = 0;
  SzOrOrd cls, title;
  std::vector<uint8_t> data;  // creation data
};

struct DialogTemplate {
  bool ex = false;
  DWORD style = 0, exStyle = 0, helpId = 0;
  short x = 0, y = 0, cx = 0, cy = 0;
  SzOrOrd menu, cls;
  std::u16string title;
  bool hasFont = false;
  WORD pointSize = 0, weight = 0;
  BYTE italic = 0, charset = 0;
  std::u16string face;
  std::vector<DialogItem> items;
};

// `size` is the resource's size; kUnknownSize for a template in memory
// whose size the caller does not know (read as far as it says).
constexpr size_t kUnknownSize = 1u << 20;
bool ReadDialogTemplate(const void* data, size_t size, DialogTemplate* out);

struct MenuTemplateItem {
  UINT flags = 0;  // MF_ bits of the item (MF_POPUP, MF_GRAYED, ...)
  UINT id = 0;
  std::u16string text;
  std::vector<MenuTemplateItem> popup;
};
bool ReadMenuTemplate(const void* data, size_t size, std::vector<MenuTemplateItem>* out);

// A group directory (RT_GROUP_CURSOR / RT_GROUP_ICON): its images' sizes and
// resource ids.
struct GroupEntry {
  int width = 0, height = 0, bitCount = 0;
  WORD id = 0;
};
bool ReadGroupDirectory(const void* data, size_t size, bool cursor, std::vector<GroupEntry>* out);

// An image (RT_CURSOR with its hot spot first, or RT_ICON): a DIB of twice
// the height, the colour image over the one-bit AND mask. `argb` holds
// 0xAARRGGBB with alpha 0 where the mask is set.
struct CursorImage {
  int width = 0, height = 0;
  POINT hotspot{};
  std::vector<uint32_t> argb;
};
bool ReadCursorImage(const void* data, size_t size, bool cursor, CursorImage* out);

}  // namespace qvuser
