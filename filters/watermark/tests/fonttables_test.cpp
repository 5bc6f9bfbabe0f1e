// The font-table code on small fonts built here, sound and damaged. Every
// input sits in a buffer of its exact size, so that the sanitizers see a
// read past it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../../../platform/gdi/tests/fontbuilder.h"
#include "watermark/fonttables.h"

namespace {

using namespace fontbuilder;

// Builds small sfnt fonts table by table and checks three jobs of the font code: reading line
// metrics, finding a glyph in a format-12 cmap, and taking one member out of a collection. Small
// builders make the raw table bytes, and TestFont joins them with a name table into one file.
// Metrics, Glyph and Take then hand a copy of that file to the code under test. Damaged inputs
// change a field or cut the bytes, and must give default metrics, false or E_FAIL.
std::string Zeros(size_t n) { return std::string(n, '\0'); }

std::string Head(uint16_t unitsPerEm) {
  std::string t = Zeros(54);
  Set16(t, 18, unitsPerEm);
  return t;
}
// The underline position sits at 8 and its thickness at 10, both 16-bit. The cast keeps the two's
// complement bits of -217 (0xFF27). Post(11) ends inside the thickness.
std::string Post(size_t length = 32) {
  std::string t = Zeros(32);
  Set16(t, 8, static_cast<uint16_t>(-217));
  Set16(t, 10, 150);
  return t.substr(0, length);
}
// The strikeout size is at 26 and its position at 28, so Os2(29) holds the whole size but only
// half of the position.
std::string Os2(size_t length = 96) {
  std::string t = Zeros(96);
  Set16(t, 26, 102);
  Set16(t, 28, 530);
  return t.substr(0, length);
}

// A cmap whose first encoding record names a format-4 subtable, followed
// by a format-12 one mapping U+1F600..U+1F64F to glyphs 100...
struct Cmap {
  // The header (4 bytes) and two encoding records (8 each) put the first subtable at 20. Build
  // fixes the second record's offset at 20 + 32 = 52, so changing this field or format4Length
  // leaves the format-12 subtable intact where that record says.
  uint32_t firstOffset = 20;
  uint16_t format4Length = 32;
  uint32_t format12Length = 16 + 12;
  uint32_t groups = 1;
  uint32_t startGlyph = 100;
  std::string Build() const {
    std::string t;
    Put16(t, 0);
    Put16(t, 2);
    Put16(t, 3), Put16(t, 1), Put32(t, firstOffset);
    Put16(t, 3), Put16(t, 10), Put32(t, 20 + 32);
    std::string f4 = Zeros(32);
    Set16(f4, 0, 4);
    Set16(f4, 2, format4Length);
    t += f4;
    Put16(t, 12);
    Put16(t, 0);
    Put32(t, format12Length);
    Put32(t, 0);
    Put32(t, groups);
    Put32(t, 0x1F600), Put32(t, 0x1F64F), Put32(t, startGlyph);
    return t;
  }
};

std::string TestFont(const std::u16string& name, const std::string& head = Head(2048), const std::string& post = Post(),
                     const std::string& os2 = Os2(), const std::string& cmap = Cmap().Build()) {
  std::vector<Table> tables = {{"OS/2", os2}, {"cmap", cmap}, {"head", head}, {"name", NameTable(name)}};
  // An empty post means no directory entry at all, not an entry of length 0.
  if (!post.empty()) tables.push_back({"post", post});
  return Font(tables);
}

// A std::string has a readable terminator after its last byte, which would hide a read one past
// the end; the vector has none.
std::vector<BYTE> Bytes(const std::string& s) { return std::vector<BYTE>(s.begin(), s.end()); }

XDLineMetrics Metrics(const std::string& font) {
  std::vector<BYTE> b = Bytes(font);
  return XDReadLineMetrics(b.data(), b.size());
}

bool Glyph(const std::string& font, DWORD codePoint, DWORD* glyph) {
  std::vector<BYTE> b = Bytes(font);
  return XDFindGlyphFormat12(b.data(), b.size(), codePoint, glyph);
}

HRESULT Take(const std::string& collection, const char16_t* face, std::vector<BYTE>* font) {
  std::vector<BYTE> b = Bytes(collection);
  return XDTakeCollectionMember(b.data(), b.size(), face, font);
}

void ExpectDefaults(const XDLineMetrics& m, const char* what) {
  XDLineMetrics d;
  EXPECT_EQ(m.underlinePosition, d.underlinePosition) << what;
  EXPECT_EQ(m.underlineThickness, d.underlineThickness) << what;
  EXPECT_EQ(m.strikeOutPosition, d.strikeOutPosition) << what;
  EXPECT_EQ(m.strikeOutSize, d.strikeOutSize) << what;
}

TEST(FontTables, LineMetrics) {
  XDLineMetrics m = Metrics(TestFont(u"A"));
  EXPECT_FLOAT_EQ(m.underlinePosition, -217 / 2048.0f);
  EXPECT_FLOAT_EQ(m.underlineThickness, 150 / 2048.0f);
  EXPECT_FLOAT_EQ(m.strikeOutSize, 102 / 2048.0f);
  EXPECT_FLOAT_EQ(m.strikeOutPosition, 530 / 2048.0f);
  // Any of the three missing or short, or no units per em: all four defaults.
  ExpectDefaults(Metrics(TestFont(u"A", Head(2048), Post(11))), "post of 11 bytes");
  ExpectDefaults(Metrics(TestFont(u"A", Head(2048), "")), "no post");
  // unitsPerEm takes bytes 18 and 19, so 19 bytes hold only its first half.
  ExpectDefaults(Metrics(TestFont(u"A", Head(2048).substr(0, 19))), "head of 19 bytes");
  ExpectDefaults(Metrics(TestFont(u"A", Head(2048), Post(), Os2(29))), "OS/2 of 29 bytes");
  ExpectDefaults(Metrics(TestFont(u"A", Head(0))), "0 units per em");
  // A table past the end of the data; a directory longer than the data.
  std::string font = TestFont(u"A");
  ExpectDefaults(Metrics(font.substr(0, font.size() - 8)), "cut short");
  // The directory of five tables takes 12 + 5 * 16 = 92 bytes; 40 hold one whole record and part
  // of the second.
  ExpectDefaults(Metrics(font.substr(0, 40)), "directory cut");
  ExpectDefaults(Metrics(""), "empty");
}

TEST(FontTables, GlyphsOfFormat12) {
  DWORD glyph = 0;
  EXPECT_TRUE(Glyph(TestFont(u"A"), 0x1F600, &glyph));
  EXPECT_EQ(glyph, 100u);
  EXPECT_TRUE(Glyph(TestFont(u"A"), 0x1F64F, &glyph));
  EXPECT_EQ(glyph, 100u + 0x4F);
  EXPECT_FALSE(Glyph(TestFont(u"A"), 0x1F650, &glyph));
  struct Case {
    const char* what;
    Cmap cmap;
  } damaged[] = {
      {"group count past the table", [] { Cmap c; c.groups = 0x10000000; c.format12Length = 0xFFFFFFF0; return c; }()},
      {"group count past the subtable", [] { Cmap c; c.groups = 2; return c; }()},
      {"subtable length past the table", [] { Cmap c; c.format12Length = 1000; return c; }()},
      {"first subtable past the table", [] { Cmap c; c.firstOffset = 5000; return c; }()},
      {"skip length past the table", [] { Cmap c; c.format4Length = 60000; return c; }()},
      {"skip length 0, long length past the table", [] { Cmap c; c.format4Length = 0; return c; }()},
      {"glyph beyond 16 bits", [] { Cmap c; c.startGlyph = 0xFFF0; return c; }()},
  };
  // 0x1F610 is 16 into the group, so an undamaged cmap gives glyph 116. With startGlyph 0xFFF0 the
  // sum is 0x10000, one more than 16 bits can hold.
  for (const Case& c : damaged)
    EXPECT_FALSE(Glyph(TestFont(u"A", Head(2048), Post(), Os2(), c.cmap.Build()), 0x1F610, &glyph)) << c.what;
  // A cmap record past the file.
  std::string font = TestFont(u"A");
  EXPECT_FALSE(Glyph(font.substr(0, font.size() - 4), 0x1F600, &glyph));
}

// The offset of member i's directory in a collection.
uint32_t MemberOffset(const std::string& ttc, int i) { return Get32(ttc, 12 + 4 * i); }

TEST(FontTables, CollectionMembersByFullName) {
  std::string one = TestFont(u"One"), two = TestFont(u"Two");
  std::string ttc = Collection({one, two});
  std::vector<BYTE> font;
  ASSERT_EQ(Take(ttc, u"Two", &font), S_OK);
  // The extracted member: its tables unchanged, one after another.
  std::string out(font.begin(), font.end());
  std::vector<Table> got = Tables(out), want = Tables(two);
  ASSERT_EQ(got.size(), want.size());
  size_t end = 12 + 16 * got.size();
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].tag, want[i].tag);
    EXPECT_EQ(got[i].data, want[i].data);
    // A record is tag, checksum, offset, length. The offset must count from the start of the new
    // file, with no padding between tables.
    EXPECT_EQ(Get32(out, 12 + 16 * i + 8), end);
    end += got[i].data.size();
  }
  EXPECT_EQ(out.size(), end);
  // A leading @, which GDI uses for the vertical form of a face, does not count in the match.
  EXPECT_EQ(Take(ttc, u"@One", &font), S_OK);
  EXPECT_TRUE(XDFontHasFullName(font.data(), font.size(), 0, u"One", 3));
  EXPECT_EQ(Take(ttc, u"Three", &font), E_FAIL);
  EXPECT_EQ(Take(ttc, u"Tw", &font), E_FAIL);
  // The vector still held member One from the earlier call; a failure must empty it.
  EXPECT_TRUE(font.empty());
  EXPECT_EQ(Take(one, u"One", &font), E_FAIL);  // not a collection
}

TEST(FontTables, DamagedCollectionsCannotBeWalked) {
  std::string ttc = Collection({TestFont(u"One"), TestFont(u"Two")});
  std::vector<BYTE> font;
  // A count of 0x40000000 times 4 bytes per offset is 2^32, which wraps to 0 in 32-bit arithmetic.
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"count past the file", [&] { std::string s = ttc; Set32(s, 8, 0x40000000); return s; }()},
      {"member offset past the file", [&] { std::string s = ttc; Set32(s, 16, 0x7FFFFFF0); return s; }()},
      {"a table past the end", [&] {
         std::string s = ttc;
         uint32_t dir = MemberOffset(s, 1);
         // Past the 12-byte header lies the first record. Its table now starts 4 bytes before the
         // end, so the start is inside the file but the length runs out of it.
         Set32(s, dir + 12 + 8, static_cast<uint32_t>(s.size()) - 4);  // the first table's offset
         return s;
       }()},
      {"directory past the end", [&] { return ttc.substr(0, MemberOffset(ttc, 1) + 20); }()},
      {"header only", ttc.substr(0, 10)},
  };
  for (const Case& c : cases) EXPECT_EQ(Take(c.bytes, u"Two", &font), E_FAIL) << c.what;

  // Records repeating one large table: their lengths add up to far more
  // than the collection, and nothing that size is made.
  std::string big = "ttcf";
  Put32(big, 0x00010000);
  Put32(big, 1);
  Put32(big, 16);
  const uint16_t n = 4000;
  std::string dir;
  Put32(dir, 0x00010000), Put16(dir, n), Put16(dir, 0), Put16(dir, 0), Put16(dir, 0);
  size_t tableAt = 16 + 12 + 16 * n;
  std::string name = NameTable(u"Big");
  for (uint16_t i = 0; i < n; ++i) {
    dir += i == 0 ? "name" : "glyf";
    Put32(dir, 0);
    Put32(dir, static_cast<uint32_t>(tableAt));
    // Each record fits in the file by itself; only the sum, 3999 * 60000 or about 240 million
    // bytes, is out of proportion to a file of little over 124,000. The name record is first and
    // real, so the face can be matched.
    Put32(dir, i == 0 ? static_cast<uint32_t>(name.size()) : 60000);
  }
  big += dir + name + Zeros(60000);
  EXPECT_EQ(Take(big, u"Big", &font), E_FAIL);
  EXPECT_TRUE(font.empty());
}

TEST(FontTables, DamagedNameRecordsMatchNothing) {
  // One record of the full name, edited in place.
  std::string table = NameTable(u"Two");
  const size_t record = 6 + 12 * 2;  // the third record: name id 4
  ASSERT_EQ(Get16(table, record + 6), 4);
  auto collection = [&](const std::string& name) {
    std::vector<Table> tables = Tables(TestFont(u"Two"));
    *Find(tables, "name") = name;
    return Collection({Font(tables)});
  };
  std::vector<BYTE> font;
  // The untouched table goes through the same rebuild first, so the failures below come from the
  // edits.
  ASSERT_EQ(Take(collection(table), u"Two", &font), S_OK);
  std::string odd = table;
  // Offset 8 of a name record is the string's length in bytes. "Two" takes 6 in UTF-16, and 5 cuts
  // its last character in half.
  Set16(odd, record + 8, 5);
  EXPECT_EQ(Take(collection(odd), u"Two", &font), E_FAIL) << "odd length";
  std::string past = table;
  Set16(past, record + 10, 60000);
  EXPECT_EQ(Take(collection(past), u"Two", &font), E_FAIL) << "string past its table";
  std::string count = table;
  // 3000 records of 12 bytes would need 36000.
  Set16(count, 2, 3000);
  EXPECT_EQ(Take(collection(count), u"Two", &font), E_FAIL) << "records past the table";
  EXPECT_EQ(Take(collection(table.substr(0, 5)), u"Two", &font), E_FAIL) << "table of 5 bytes";
}

}  // namespace
