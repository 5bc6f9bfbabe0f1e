// The checked resource readers (see readers.h).
#include "readers.h"

#include <cstring>

#include "gdi/display.h"
#include "gdi/wingdi.h"

namespace qvuser {
namespace {

// Turns the binary form of dialog templates, menu templates, group directories and cursor or icon
// images into plain structures. The first three pull their fields in order through a Reader, which
// checks each read against the bytes left and stays failed after the first overrun.
// ReadCursorImage works out offsets itself and checks them before it touches pixels. Each public
// function resets its output first and may leave it partly filled when it returns false, so the
// result is usable only after true.
constexpr size_t kMaxText = 32767;
constexpr size_t kMaxItems = 4096;
// The top level is depth 0 and depth 16 is still accepted, so 17 nested levels can be read; the
// limit bounds the recursion.
constexpr int kMaxMenuDepth = 16;

// A bounded little-endian reader.
class Reader {
 public:
  // The bytes are borrowed, not copied, and must outlive the reader.
  Reader(const void* data, size_t size) : p_(static_cast<const uint8_t*>(data)), size_(size) {}
  bool ok() const { return ok_; }
  size_t pos() const { return pos_; }
  bool Word(WORD* v) { return Take(v, 2); }
  bool Dword(DWORD* v) { return Take(v, 4); }
  bool Short(short* v) { return Take(v, 2); }
  bool Byte(BYTE* v) { return Take(v, 1); }
  bool Skip(size_t n) {
    // Comparing with the bytes left avoids a sum that could wrap. The subtraction cannot go below
    // zero because `pos_` never passes `size_`.
    if (!ok_ || n > size_ - pos_) return ok_ = false;
    pos_ += n;
    return true;
  }
  bool Align(size_t a) {
    // Rounds up relative to the start of the data, not to a memory address: with a = 4, position
    // 13 becomes 16 and 16 stays 16.
    size_t to = (pos_ + a - 1) / a * a;
    if (to > size_) {
      // A template may end without the padding of its last item.
      pos_ = size_;
      return true;
    }
    pos_ = to;
    return true;
  }
  bool Text(std::u16string* out) {
    out->clear();
    for (;;) {
      WORD c;
      if (!Word(&c)) return false;
      if (c == 0) return true;
      // The limit is tested before the append, so 32767 units followed by the terminator pass and
      // one more unit fails.
      if (out->size() >= kMaxText) return ok_ = false;
      out->push_back(static_cast<char16_t>(c));
    }
  }
  bool NameOrOrdinal(SzOrOrd* out) {
    WORD first;
    if (!Word(&first)) return false;
    // A zero word means that nothing is given, and `out` keeps the state in which the caller
    // passed it.
    if (first == 0) return true;
    // 0xFFFF announces a number in the next word; any other value is already the first character
    // of a string.
    if (first == 0xFFFF) {
      WORD id;
      if (!Word(&id)) return false;
      out->id = id;
      return true;
    }
    out->text.push_back(static_cast<char16_t>(first));
    std::u16string rest;
    if (!Text(&rest)) return false;
    out->text += rest;
    // Text did not count the first character, so its longest result plus that one, 32768 units,
    // has to be refused here.
    return out->text.size() <= kMaxText || (ok_ = false);
  }
  bool Bytes(size_t n, std::vector<uint8_t>* out) {
    if (!ok_ || n > size_ - pos_) return ok_ = false;
    out->assign(p_ + pos_, p_ + pos_ + n);
    pos_ += n;
    return true;
  }

 private:
  bool Take(void* v, size_t n) {
    if (!ok_ || n > size_ - pos_) return ok_ = false;
    // Copying avoids an unaligned access, since a field may lie at an odd offset.
    std::memcpy(v, p_ + pos_, n);
    pos_ += n;
    return true;
  }
  const uint8_t* p_;
  size_t size_;
  size_t pos_ = 0;
  bool ok_ = true;
};

bool ReadMenuItems(Reader& r, int depth, std::vector<MenuTemplateItem>* out) {
  if (depth > kMaxMenuDepth) return false;
  for (size_t n = 0; n < kMaxItems; ++n) {
    WORD flags;
    if (!r.Word(&flags)) return false;
    MenuTemplateItem item;
    item.flags = flags & ~MF_END;
    // A popup carries no id word; its text follows the flags directly.
    if (!(flags & MF_POPUP)) {
      WORD id;
      if (!r.Word(&id)) return false;
      item.id = id;
    }
    if (!r.Text(&item.text)) return false;
    if (item.text.empty() && !(flags & MF_POPUP) && item.id == 0) item.flags |= MF_SEPARATOR;
    // A popup's own items follow its text, before the next item of this level, so they must be
    // consumed here to keep the position right.
    if ((flags & MF_POPUP) && !ReadMenuItems(r, depth + 1, &item.popup)) return false;
    out->push_back(std::move(item));
    // Tests the raw flags, because MF_END was stripped from the stored ones.
    if (flags & MF_END) return true;
  }
  // A level that reaches the item limit without an MF_END item is refused.
  return false;
}

}  // namespace

bool ReadDialogTemplate(const void* data, size_t size, DialogTemplate* out) {
  *out = DialogTemplate{};
  if (!data) return false;
  Reader r(data, size);
  WORD version = 0, signature = 0;
  if (!r.Word(&version) || !r.Word(&signature)) return false;
  // The extended form is recognised by this pair of words. In the classic form the same four bytes
  // are the style.
  out->ex = version == 1 && signature == 0xFFFF;
  WORD count = 0;
  if (out->ex) {
    if (!r.Dword(&out->helpId) || !r.Dword(&out->exStyle) || !r.Dword(&out->style)) return false;
  } else {
    // The classic form has no header, so reading starts again at the first byte.
    Reader head(data, size);
    if (!head.Dword(&out->style) || !head.Dword(&out->exStyle)) return false;
    r = head;
  }
  if (!r.Word(&count) || !r.Short(&out->x) || !r.Short(&out->y) || !r.Short(&out->cx) || !r.Short(&out->cy))
    return false;
  if (count > kMaxItems) return false;
  if (!r.NameOrOrdinal(&out->menu) || !r.NameOrOrdinal(&out->cls) || !r.Text(&out->title)) return false;
  // The font fields exist only when this style bit is set; reading them without it would shift all
  // that follows.
  if (out->style & DS_SETFONT) {
    out->hasFont = true;
    if (!r.Word(&out->pointSize)) return false;
    if (out->ex && (!r.Word(&out->weight) || !r.Byte(&out->italic) || !r.Byte(&out->charset))) return false;
    if (!r.Text(&out->face)) return false;
  }
  for (WORD i = 0; i < count; ++i) {
    // Items start on a DWORD boundary. If padding runs past the end, the position stops there and
    // the next read fails.
    r.Align(4);
    DialogItem item;
    if (out->ex) {
      if (!r.Dword(&item.helpId) || !r.Dword(&item.exStyle) || !r.Dword(&item.style)) return false;
      if (!r.Short(&item.x) || !r.Short(&item.y) || !r.Short(&item.cx) || !r.Short(&item.cy) || !r.Dword(&item.id))
        return false;
    } else {
      WORD id;
      if (!r.Dword(&item.style) || !r.Dword(&item.exStyle)) return false;
      if (!r.Short(&item.x) || !r.Short(&item.y) || !r.Short(&item.cx) || !r.Short(&item.cy) || !r.Word(&id))
        return false;
      item.id = id;
    }
    if (!r.NameOrOrdinal(&item.cls) || !r.NameOrOrdinal(&item.title)) return false;
    if (!item.cls.present()) return false;
    WORD extra;
    if (!r.Word(&extra)) return false;
    // A count of 6 means 6 data bytes in the extended form but 4 in the classic one, where 2 of
    // the 6 are the count itself.
    if (extra) {
      // The creation data; DLGTEMPLATE counts the size word itself.
      size_t n = out->ex ? extra : (extra >= 2 ? extra - 2u : 0u);
      if (!r.Bytes(n, &item.data)) return false;
    }
    out->items.push_back(std::move(item));
  }
  return r.ok();
}

bool ReadMenuTemplate(const void* data, size_t size, std::vector<MenuTemplateItem>* out) {
  out->clear();
  if (!data) return false;
  Reader r(data, size);
  WORD version, offset;
  if (!r.Word(&version) || !r.Word(&offset)) return false;
  if (version != 0) return false;  // the extended form is not read
  // The offset counts from the end of these two words: an offset of 4 puts the first item at byte
  // 8.
  if (!r.Skip(offset)) return false;
  return ReadMenuItems(r, 0, out);
}

bool ReadGroupDirectory(const void* data, size_t size, bool cursor, std::vector<GroupEntry>* out) {
  out->clear();
  if (!data) return false;
  Reader r(data, size);
  WORD reserved, type, count;
  if (!r.Word(&reserved) || !r.Word(&type) || !r.Word(&count)) return false;
  // The type word must agree with what the caller asked for, 1 for icons and 2 for cursors,
  // because the entries are laid out differently.
  if (reserved != 0 || type != (cursor ? 2 : 1) || count == 0 || count > 256) return false;
  for (WORD i = 0; i < count; ++i) {
    GroupEntry e;
    if (cursor) {
      WORD w, h, planes, bits, id;
      DWORD bytes;
      if (!r.Word(&w) || !r.Word(&h) || !r.Word(&planes) || !r.Word(&bits) || !r.Dword(&bytes) || !r.Word(&id))
        return false;
      // A cursor entry gives the height of image and mask together, so 64 means a cursor 32 high.
      e = GroupEntry{w, h / 2, bits, id};
    } else {
      BYTE w, h, colors, reservedByte;
      WORD planes, bits, id;
      DWORD bytes;
      if (!r.Byte(&w) || !r.Byte(&h) || !r.Byte(&colors) || !r.Byte(&reservedByte) || !r.Word(&planes) ||
          !r.Word(&bits) || !r.Dword(&bytes) || !r.Word(&id))
        return false;
      // One byte cannot hold 256, so 0 stands for it.
      e = GroupEntry{w ? w : 256, h ? h : 256, bits, id};
    }
    out->push_back(e);
  }
  return true;
}

bool ReadCursorImage(const void* data, size_t size, bool cursor, CursorImage* out) {
  *out = CursorImage{};
  if (!data) return false;
  const uint8_t* p = static_cast<const uint8_t*>(data);
  size_t at = 0;
  if (cursor) {
    if (size < 4) return false;
    WORD hx, hy;
    std::memcpy(&hx, p, 2);
    std::memcpy(&hy, p + 2, 2);
    out->hotspot = POINT{hx, hy};
    at = 4;
  }
  // `at` is 4 only after the size was found to be at least 4, so the subtraction cannot wrap.
  if (size - at < sizeof(BITMAPINFOHEADER)) return false;
  BITMAPINFOHEADER h;
  std::memcpy(&h, p + at, sizeof h);
  if (h.biSize != sizeof(BITMAPINFOHEADER) || h.biWidth <= 0 || h.biWidth > 256 || h.biHeight <= 0 ||
      h.biHeight > 512 || (h.biHeight % 2) != 0 || h.biCompression != BI_RGB)
    return false;
  const int width = h.biWidth, height = h.biHeight / 2;
  // The colour image alone: the same header with half the height.
  std::vector<uint8_t> image(p + at, p + size);
  BITMAPINFOHEADER half = h;
  half.biHeight = height;
  // The old byte count may include the mask; zero is allowed for BI_RGB and leaves the size to be
  // derived.
  half.biSizeImage = 0;
  std::memcpy(image.data(), &half, sizeof half);
  // Up to 8 bits per pixel there is a colour table, full-sized when biClrUsed is 0: 16 entries at
  // 4 bits. Deeper images are taken to have none.
  size_t entries = h.biBitCount <= 8 ? (h.biClrUsed ? h.biClrUsed : (size_t(1) << h.biBitCount)) : 0;
  if (entries > 256) return false;
  // Rows are padded to 32 bits: 32 pixels at 4 bits are 128 bits, or 16 bytes, and the one-bit
  // mask row takes 4.
  const size_t colorStride = ((static_cast<size_t>(width) * h.biBitCount + 31) / 32) * 4;
  const size_t maskStride = ((static_cast<size_t>(width) + 31) / 32) * 4;
  const size_t colorOffset = sizeof h + entries * 4;
  const size_t maskOffset = colorOffset + colorStride * height;
  // A 32 by 32 image at 4 bits has its colours at 40 + 64 = 104, its mask at 104 + 512 = 616 and
  // needs 744 bytes. The mask loop below relies on this check.
  if (maskOffset + maskStride * height > image.size()) return false;
  HBITMAP color = QvBitmapFromPackedDib(image.data(), maskOffset, false);
  if (!color) return false;
  int w = 0, hh = 0;
  const uint32_t* px = QvBitmapPixels(color, &w, &hh);
  // The loop indexes `px` by the header's width and height, so the bitmap must have just these
  // dimensions.
  if (!px || w != width || hh != height) {
    DeleteObject(color);
    return false;
  }
  out->width = width;
  out->height = height;
  out->argb.resize(static_cast<size_t>(width) * height);
  for (int y = 0; y < height; ++y) {
    // Rows run bottom-up.
    const uint8_t* mask = image.data() + maskOffset + maskStride * static_cast<size_t>(height - 1 - y);
    for (int x = 0; x < width; ++x) {
      // The leftmost pixel is the highest bit: x = 10 is in byte 1, shifted down by 5.
      bool transparent = (mask[x / 8] >> (7 - x % 8)) & 1;
      uint32_t c = px[static_cast<size_t>(y) * width + x];
      out->argb[static_cast<size_t>(y) * width + x] = transparent ? 0 : (0xFF000000u | c);
    }
  }
  DeleteObject(color);
  return true;
}

}  // namespace qvuser
