// The font-file tables the embedded fonts need: the table directory, the
// members of a TrueType collection and their full names, one member taken
// out as a font of its own, the line metrics, and the glyph of a character
// beyond the basic multilingual plane. Every count, offset and length is
// checked against its table and the file: damaged data gives "not there",
// never a read outside it.
#pragma once

#include <cstddef>
#include <vector>

#include "win32/base.h"

// A table tag from its four letters, as the table directory holds it.
constexpr DWORD XDFontTag(char a, char b, char c, char d) {
  return static_cast<DWORD>(static_cast<BYTE>(a)) << 24 | static_cast<DWORD>(static_cast<BYTE>(b)) << 16 |
         static_cast<DWORD>(static_cast<BYTE>(c)) << 8 | static_cast<BYTE>(d);
}

struct XDFontTableRecord {
  DWORD tag = 0, checksum = 0, offset = 0, length = 0;
};

// The records of the table directory at `base`; false when the directory
// or one of its tables does not lie within the data.
bool XDReadTableDirectory(const BYTE* data, size_t size, size_t base, std::vector<XDFontTableRecord>* records);
// The first record of a tag in the (sound) directory at `base`.
bool XDFindFontTable(const BYTE* data, size_t size, size_t base, DWORD tag, XDFontTableRecord* record);

// The table-directory offsets of a collection's members ("ttcf" header);
// false when the header, its count or an offset lies outside the data.
bool XDReadCollection(const BYTE* data, size_t size, std::vector<DWORD>* directories);
// Whether the font at `base` has a full name (name id 4, platform 3,
// encoding 1) equal to the text; records past their table or of odd length
// match nothing.
bool XDFontHasFullName(const BYTE* data, size_t size, size_t base, const WCHAR* name, size_t length);
// The member at `base` as a font of its own: its offset table, its records
// with their new offsets, its tables one after another without padding. The
// size (12 + 16 n + the table lengths) is computed before anything is
// copied; E_FAIL when the directory does not fit, or the tables together are
// longer than the collection (records repeating one table).
HRESULT XDExtractCollectionFont(const BYTE* data, size_t size, size_t base, std::vector<BYTE>* font);

// The member of a collection whose full name is the face name (a leading
// "@" of the face name ignored), taken out as a font of its own; the first
// of them when several match. E_FAIL when the collection cannot be walked,
// no member matches or the match cannot be taken out.
HRESULT XDTakeCollectionMember(const BYTE* data, size_t size, const WCHAR* faceName, std::vector<BYTE>* font);

// Underline and strike-out in ems.
struct XDLineMetrics {
  float underlinePosition = -0.28125f;
  float underlineThickness = 0.0625f;
  float strikeOutPosition = 0.052083336f;
  float strikeOutSize = 0.0625f;
};
// From "head" (units per em), "post" and "OS/2" of the font at the start of
// the data; the defaults unless all three are there, long enough and the
// units per em are not 0.
XDLineMetrics XDReadLineMetrics(const BYTE* data, size_t size);

// The glyph of a code point in the first format-12 subtable of "cmap",
// found by walking the subtables from the first encoding record's; false
// when there is none, the code point is in no group, or a length or group
// count does not fit the table.
bool XDFindGlyphFormat12(const BYTE* data, size_t size, DWORD codePoint, DWORD* glyph);
