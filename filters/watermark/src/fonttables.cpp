// Font-file tables, read with every count, offset and length checked.
#include "watermark/fonttables.h"

#include <cstdint>
#include <cstring>
#include <new>
#include <string>

namespace {

// Big-endian numbers; the caller has checked that they lie in the data.
DWORD U32(const BYTE* p) {
  // Without the casts, a first byte of 0x80 or more would be shifted into the sign bit of an int.
  return static_cast<DWORD>(p[0]) << 24 | static_cast<DWORD>(p[1]) << 16 | static_cast<DWORD>(p[2]) << 8 | p[3];
}
WORD U16(const BYTE* p) { return static_cast<WORD>(p[0] << 8 | p[1]); }
// The cast restores the sign: FF38 reads as -200.
SHORT S16(const BYTE* p) { return static_cast<SHORT>(U16(p)); }
void Put32(BYTE* p, DWORD v) {
  p[0] = static_cast<BYTE>(v >> 24);
  p[1] = static_cast<BYTE>(v >> 16);
  p[2] = static_cast<BYTE>(v >> 8);
  p[3] = static_cast<BYTE>(v);
}

// Whether [offset, offset + length) lies within size bytes.
bool Within(uint64_t offset, uint64_t length, uint64_t size) { return offset <= size && length <= size - offset; }

}  // namespace

// The directory is a 12-byte header at base and 16 bytes per table, so two tables need 44 bytes.
// Table offsets count from the start of data, not from base, as members of a collection require.
// One record out of bounds empties the list and fails the whole read.
bool XDReadTableDirectory(const BYTE* data, size_t size, size_t base, std::vector<XDFontTableRecord>* records) {
  records->clear();
  if (!data || !Within(base, 12, size)) return false;
  WORD n = U16(data + base + 4);
  if (!Within(base + 12, 16ull * n, size)) return false;
  records->reserve(n);
  for (WORD i = 0; i < n; ++i) {
    const BYTE* r = data + base + 12 + 16u * i;
    XDFontTableRecord record{U32(r), U32(r + 4), U32(r + 8), U32(r + 12)};
    if (!Within(record.offset, record.length, size)) {
      records->clear();
      return false;
    }
    records->push_back(record);
  }
  return true;
}

// The whole directory must be valid, so a bad record of another table also fails the search. If a
// tag occurs twice the first wins; on false, record is left alone.
bool XDFindFontTable(const BYTE* data, size_t size, size_t base, DWORD tag, XDFontTableRecord* record) {
  std::vector<XDFontTableRecord> records;
  if (!XDReadTableDirectory(data, size, base, &records)) return false;
  for (const XDFontTableRecord& r : records)
    if (r.tag == tag) {
      *record = r;
      return true;
    }
  return false;
}

bool XDReadCollection(const BYTE* data, size_t size, std::vector<DWORD>* directories) {
  directories->clear();
  if (!data || size < 12 || std::memcmp(data, "ttcf", 4) != 0) return false;
  DWORD count = U32(data + 8);
  // Checked before the reserve, so a false count cannot ask for more entries than the data could
  // hold.
  if (!Within(12, 4ull * count, size)) return false;
  directories->reserve(count);
  for (DWORD i = 0; i < count; ++i) {
    DWORD offset = U32(data + 12 + 4ull * i);
    // Only the member's 12-byte header is checked here; XDReadTableDirectory checks the rest when
    // the member is used.
    if (!Within(offset, 12, size)) {
      directories->clear();
      return false;
    }
    directories->push_back(offset);
  }
  return true;
}

// The comparison is exact, case included, and length counts UTF-16 units, not bytes.
bool XDFontHasFullName(const BYTE* data, size_t size, size_t base, const WCHAR* name, size_t length) {
  XDFontTableRecord table;
  if (!XDFindFontTable(data, size, base, XDFontTag('n', 'a', 'm', 'e'), &table) || table.length < 6) return false;
  const BYTE* t = data + table.offset;
  WORD count = U16(t + 2);
  WORD strings = U16(t + 4);
  if (!Within(6, 12ull * count, table.length)) return false;
  for (WORD i = 0; i < count; ++i) {
    const BYTE* r = t + 6 + 12u * i;
    // Platform 3, encoding 1 and name 4 mean a Windows Unicode full name. The language is not
    // tested, so a name in any language can match.
    if (U16(r) != 3 || U16(r + 2) != 1 || U16(r + 6) != 4) continue;
    WORD bytes = U16(r + 8);
    uint64_t start = static_cast<uint64_t>(strings) + U16(r + 10);
    // An unusable record is passed over, since a later one may still match.
    if (bytes % 2 != 0 || !Within(start, bytes, table.length)) continue;
    if (bytes / 2 != length) continue;
    const BYTE* s = t + start;
    bool equal = true;
    for (size_t k = 0; k < length && equal; ++k) equal = U16(s + 2 * k) == name[k];
    if (equal) return true;
  }
  return false;
}

// Builds a standalone font: the directory first, then the tables packed in directory order with
// new offsets. Tables of 100 and 60 bytes start at 44 and 144, for a total of 204.
HRESULT XDExtractCollectionFont(const BYTE* data, size_t size, size_t base, std::vector<BYTE>* font) {
  font->clear();
  std::vector<XDFontTableRecord> records;
  if (!XDReadTableDirectory(data, size, base, &records)) return E_FAIL;
  uint64_t total = 12 + 16ull * records.size();
  uint64_t tables = 0;
  for (const XDFontTableRecord& r : records) {
    tables += r.length;
    // The tables of one member are distinct parts of the collection; more
    // than the whole of it repeats some, and no font needs that.
    if (tables > size) return E_FAIL;
  }
  total += tables;
  // Directory offsets are 32-bit, and so is the running position below.
  if (total > 0xFFFFFFFFull) return E_FAIL;
  try {
    font->resize(static_cast<size_t>(total));
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  BYTE* out = font->data();
  // The header can be copied as it is because the number of tables does not change.
  std::memcpy(out, data + base, 12);
  DWORD at = static_cast<DWORD>(12 + 16 * records.size());
  for (size_t i = 0; i < records.size(); ++i) {
    const XDFontTableRecord& r = records[i];
    BYTE* record = out + 12 + 16 * i;
    std::memcpy(record, data + base + 12 + 16 * i, 8);  // tag and checksum, unchanged
    Put32(record + 8, at);
    Put32(record + 12, r.length);
    if (r.length) std::memcpy(out + at, data + r.offset, r.length);
    at += r.length;
  }
  return S_OK;
}

HRESULT XDTakeCollectionMember(const BYTE* data, size_t size, const WCHAR* faceName, std::vector<BYTE>* font) {
  font->clear();
  if (!faceName) return E_POINTER;
  // GDI marks the vertical variant of a face with a leading @, which is not part of the name in
  // the font.
  if (faceName[0] == u'@') ++faceName;
  size_t length = std::char_traits<char16_t>::length(faceName);
  std::vector<DWORD> directories;
  if (!XDReadCollection(data, size, &directories)) return E_FAIL;
  // The first member with the name decides: if its extraction fails, that error is returned and no
  // later member is tried.
  for (DWORD base : directories)
    if (XDFontHasFullName(data, size, base, faceName, length)) return XDExtractCollectionFont(data, size, base, font);
  return E_FAIL;
}

// Expects a single font at offset 0, such as XDTakeCollectionMember produces. The results are
// fractions of the em: -200 in an em of 2000 gives -0.1. If one of the three tables is missing or
// too short, all the metrics keep their defaults.
XDLineMetrics XDReadLineMetrics(const BYTE* data, size_t size) {
  XDLineMetrics metrics;
  XDFontTableRecord head, post, os2;
  if (!XDFindFontTable(data, size, 0, XDFontTag('h', 'e', 'a', 'd'), &head) || head.length <= 19 ||
      !XDFindFontTable(data, size, 0, XDFontTag('p', 'o', 's', 't'), &post) || post.length <= 11 ||
      !XDFindFontTable(data, size, 0, XDFontTag('O', 'S', '/', '2'), &os2) || os2.length <= 29)
    return metrics;
  float em = U16(data + head.offset + 18);
  if (em == 0) return metrics;  // no unit to divide by
  metrics.underlinePosition = S16(data + post.offset + 8) / em;
  metrics.underlineThickness = S16(data + post.offset + 10) / em;
  metrics.strikeOutSize = S16(data + os2.offset + 26) / em;
  metrics.strikeOutPosition = S16(data + os2.offset + 28) / em;
  return metrics;
}

// Looks only in the first format 12 subtable it meets. The walk starts at the first encoding
// record's subtable and moves on by each subtable's length; the offsets in the other encoding
// records are not read. On false, glyph is left alone.
bool XDFindGlyphFormat12(const BYTE* data, size_t size, DWORD codePoint, DWORD* glyph) {
  XDFontTableRecord cmap;
  if (!XDFindFontTable(data, size, 0, XDFontTag('c', 'm', 'a', 'p'), &cmap) || cmap.length < 12) return false;
  const BYTE* t = data + cmap.offset;
  const uint64_t length = cmap.length;
  WORD subtables = U16(t + 2);
  uint64_t at = U32(t + 8);  // the first encoding record's subtable
  for (WORD i = 0; i < subtables; ++i) {
    if (!Within(at, 4, length)) return false;
    const BYTE* s = t + at;
    WORD format = U16(s);
    if (format == 12) {
      if (!Within(at, 16, length)) return false;
      uint64_t own = U32(s + 4);
      DWORD groups = U32(s + 12);
      // The groups must fit both the subtable's own length and the table.
      if (own < 16 || !Within(at, own, length) || 12ull * groups > own - 16) return false;
      for (DWORD g = 0; g < groups; ++g) {
        const BYTE* r = s + 16 + 12ull * g;
        DWORD start = U32(r), end = U32(r + 4), first = U32(r + 8);
        if (codePoint < start || codePoint > end) continue;
        // A group maps consecutive code points to consecutive glyphs: with start 0x1F600 and first
        // 500, 0x1F603 gives 503. The 64-bit sum cannot wrap, so the range check below sees the
        // true value.
        uint64_t index = static_cast<uint64_t>(first) + (codePoint - start);
        if (index > 0xFFFF) return false;  // glyph indices are 16-bit
        *glyph = static_cast<DWORD>(index);
        return true;
      }
      return false;
    }
    uint64_t skip = U16(s + 2);
    // Older formats keep a 16-bit length at byte 2. Where that is 0, as in format 10, the length
    // is the 32-bit number at byte 4, which needs 8 readable bytes.
    if (skip == 0) {
      if (!Within(at, 8, length)) return false;
      skip = U32(s + 4);
    }
    if (skip < 4) return false;  // no subtable is that short: the walk would not move on
    at += skip;
  }
  return false;
}
