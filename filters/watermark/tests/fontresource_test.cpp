/*
 * Checks the font resource made for a text watermark against FreeType's independent reading of the
 * same bytes. Each test passes a text and face name through CXDDecorationSettings into a
 * CXDFontResource, then queries its data, line metrics, advances or glyph lookup, or expects
 * construction to throw. Tests that need a special font build it table by table and write it to
 * the fixture's Windows Fonts folder first, because the resource finds its face by name while it
 * is being constructed.
 */
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_SFNT_NAMES_H
#include FT_TRUETYPE_TABLES_H
#include <gtest/gtest.h>

#include <cctype>


#include "../../../platform/gdi/tests/fontbuilder.h"
#include "support.h"
#include "testsupport/system_root.h"

namespace {

using namespace fontbuilder;

class FontResourceTest : public QvSystemRootTest {};

PTWatermarkSettings Text(const std::u16string& text, const char16_t* face = u"Arial") {
  PTWatermarkSettings w = TextWatermark(text.c_str());
  w.FontName = face;
  // 30 points at 96 dpi: 30 * 96 / 72 = 40.
  w.FontSize = 30;  // 40 pixels
  return w;
}

// FreeType's reading of font bytes: full name, glyph count, line metrics.
struct FtReading {
  bool ok = false;
  std::string fullName;
  long glyphs = 0;
  float underline = 0, thickness = 0, strikeOut = 0, strikeSize = 0;
  // FreeType reads the caller's buffer in place, so the face is opened, read and closed while the
  // bytes are still alive. If they don't open as a font, ok stays false and the other fields keep
  // their zero or empty defaults.
  explicit FtReading(const std::vector<BYTE>& bytes) {
    FT_Library lib;
    FT_Init_FreeType(&lib);
    FT_Face face;
    if (FT_New_Memory_Face(lib, bytes.data(), static_cast<FT_Long>(bytes.size()), 0, &face) == 0) {
      ok = true;
      glyphs = face->num_glyphs;
      for (FT_UInt i = 0; i < FT_Get_Sfnt_Name_Count(face); ++i) {
        FT_SfntName n;
        // Platform 3 is Windows and name id 4 is the full name. With several matches, the last one
        // wins.
        if (FT_Get_Sfnt_Name(face, i, &n) == 0 && n.platform_id == 3 && n.name_id == 4) {
          fullName.clear();
          // Windows names are big-endian UTF-16, so the odd offsets hold the low bytes. That is
          // enough only for ASCII names like the ones used here.
          for (FT_UInt k = 1; k < n.string_len; k += 2) fullName.push_back(static_cast<char>(n.string[k]));
        }
      }
      auto* post = static_cast<TT_Postscript*>(FT_Get_Sfnt_Table(face, FT_SFNT_POST));
      auto* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
      // Held as a float so that the divisions below keep their fractions; 150 / 2048 in integers
      // would be 0.
      float em = face->units_per_EM;
      if (post && os2) {
        underline = post->underlinePosition / em;
        thickness = post->underlineThickness / em;
        strikeOut = os2->yStrikeoutPosition / em;
        strikeSize = os2->yStrikeoutSize / em;
      }
      FT_Done_Face(face);
    }
    FT_Done_FreeType(lib);
  }
};

TEST_F(FontResourceTest, TheRegularFaceIsEmbeddedWhole) {
  LONG widths[2] = {};
  for (bool bold : {false, true}) {
    PTWatermarkSettings w = Text(u"Draft");
    w.FontBoldStyle = bold;
    CXDFontResource font{CXDDecorationSettings(1, w)};
    // Arial is Liberation Sans here; bold is simulated in the glyph runs, so
    // the data are the regular face's file.
    EXPECT_EQ(std::string(font.FontData().begin(), font.FontData().end()), fontbuilder::ReadFile(kLiberationSans));
    FtReading ft(font.FontData());
    float u, t, p, s;
    font.GetLineMetrics(&u, &t, &p, &s);
    EXPECT_FLOAT_EQ(u, ft.underline);
    EXPECT_FLOAT_EQ(t, ft.thickness);
    EXPECT_FLOAT_EQ(p, ft.strikeOut);
    EXPECT_FLOAT_EQ(s, ft.strikeSize);
    // The measurements are the styled font's: bold is wider.
    LONG width = 0, height = 0, sum = 0;
    font.GetTextExtent(&width, &height);
    // The advances must add up to the whole extent, so no kerning or extra spacing may enter
    // either figure.
    for (size_t i = 0; i < font.CharacterCount(); ++i) {
      LONG a = 0;
      font.GetAdvance(i, &a);
      sum += a;
    }
    EXPECT_EQ(font.CharacterCount(), 5u);
    EXPECT_EQ(width, sum);
    widths[bold] = width;
    CComBSTR key, name;
    font.GetKey(&key);
    font.GetPartName(&name);
    EXPECT_EQ(Utf8(key), "Arial");
    std::string pattern = "/XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX.odttf", text = Utf8(name);
    // Must stop the test on a mismatch, since the loop indexes the pattern by positions in the
    // text.
    ASSERT_EQ(text.size(), pattern.size());
    for (size_t i = 0; i < text.size(); ++i)
      EXPECT_TRUE(pattern[i] == 'X' ? std::isxdigit(static_cast<unsigned char>(text[i])) && !std::islower(text[i])
                                    : text[i] == pattern[i])
          << text;
  }
  EXPECT_GT(widths[1], widths[0]);
}

TEST_F(FontResourceTest, CharactersAndSurrogates) {
  // Returns one advance per character, not per UTF-16 unit. It also asks for the index just past
  // the end; starting from -1 shows that the 0 is really written.
  auto advances = [](const std::u16string& text) {
    CXDFontResource font{CXDDecorationSettings(1, Text(text, u"DejaVu Sans"))};
    std::vector<LONG> a(font.CharacterCount());
    for (size_t i = 0; i < a.size(); ++i) font.GetAdvance(i, &a[i]);
    LONG past = -1;
    font.GetAdvance(a.size(), &past);
    EXPECT_EQ(past, 0);
    return a;
  };
  std::vector<LONG> pair = advances(u"ab\U0001F600"), replaced = advances(u"ab\uFFFD");
  ASSERT_EQ(pair.size(), 3u);  // one less than the four units
  // A different advance shows the pair was drawn with its own glyph and not with the replacement
  // character's.
  EXPECT_NE(pair[2], replaced[2]);
  // Surrogates outside a pair are each one U+FFFD.
  EXPECT_EQ(advances(std::u16string(u"ab") + char16_t(0xD83D)), replaced);
  // The x after the lone high half must survive as a character of its own.
  EXPECT_EQ(advances(std::u16string(1, char16_t(0xD83D)) + u"x"), advances(u"\uFFFDx"));
  EXPECT_EQ(advances(std::u16string(1, char16_t(0xDE00))), advances(u"\uFFFD"));
  // Glyphs beyond the basic plane come from the font's format-12 map; a
  // lone surrogate is no character there.
  CXDFontResource font{CXDDecorationSettings(1, Text(u"x", u"DejaVu Sans"))};
  DWORD glyph = 0;
  const char16_t smile[] = u"\U0001F600";
  // The length counts UTF-16 units: 2 covers D83D DE00, while 1 leaves only the high half, or the
  // low half when starting at smile + 1.
  EXPECT_TRUE(font.FindGlyphIndex(smile, 2, &glyph));
  EXPECT_GT(glyph, 0u);
  EXPECT_FALSE(font.FindGlyphIndex(smile, 1, &glyph));
  EXPECT_FALSE(font.FindGlyphIndex(smile + 1, 1, &glyph));
}

TEST_F(FontResourceTest, ACollectionMemberComesOutAsAFontOfItsOwn) {
  std::string serif = fontbuilder::ReadFile(kLiberationSerif);
  WriteRootFile(u"C:\\Windows\\Fonts\\pair.ttc", Collection({Renamed(fontbuilder::ReadFile(kDejaVuSans), u"QvTest One"),
                                                             Renamed(serif, u"QvTest Two")}));
  std::vector<BYTE> plain(serif.begin(), serif.end());
  // The wanted face is the second member, so taking the first would show in the name. A leading @
  // is GDI's mark for the vertical variant and must lead to the same member.
  for (const char16_t* face : {u"QvTest Two", u"@QvTest Two"}) {
    CXDFontResource font{CXDDecorationSettings(1, Text(u"Serif", face))};
    FtReading ft(font.FontData());
    ASSERT_TRUE(ft.ok);
    EXPECT_EQ(ft.fullName, "QvTest Two");
    EXPECT_EQ(ft.glyphs, FtReading(plain).glyphs);
  }
}

TEST_F(FontResourceTest, ASubstituteInACollectionWithoutTheFaceNameFails) {
  // The family is "QvOdd", but no member's full name is.
  std::vector<Table> tables = Tables(Renamed(fontbuilder::ReadFile(kDejaVuSans), u"QvOdd"));
  std::string name = NameTable(u"QvOdd");
  // A name table has a 6-byte header and 12-byte records with the name id at offset 6, so this
  // writes at 6 + 24 + 6 = 36, in the third record.
  Set16(name, 6 + 12 * 2 + 6, 5);  // the full name becomes a name of id 5
  *Find(tables, "name") = name;
  WriteRootFile(u"C:\\Windows\\Fonts\\odd.ttc", Collection({Font(tables)}));
  try {
    CXDFontResource font{CXDDecorationSettings(1, Text(u"x", u"QvOdd"))};
    FAIL() << "made a font";
  } catch (const CXDException& e) {
    EXPECT_EQ(e.GetHResult(), E_FAIL);
  }
}

TEST_F(FontResourceTest, AShortPostTableGivesTheDefaultLineMetrics) {
  std::vector<Table> tables = Tables(Renamed(fontbuilder::ReadFile(kLiberationSans), u"QvShortPost"));
  // In a post table the underline position takes bytes 8 and 9 and the thickness bytes 10 and 11,
  // so 10 bytes keep the first and lose the second.
  std::string* post = Find(tables, "post");
  *post = post->substr(0, 10);
  WriteRootFile(u"C:\\Windows\\Fonts\\short.ttf", Font(tables));
  CXDFontResource font{CXDDecorationSettings(1, Text(u"x", u"QvShortPost"))};
  // Makes sure the shortened font itself was picked; a substitute's metrics would prove nothing.
  ASSERT_EQ(FtReading(font.FontData()).fullName, "QvShortPost");
  float u, t, p, s;
  font.GetLineMetrics(&u, &t, &p, &s);
  EXPECT_FLOAT_EQ(u, -0.28125f);
  EXPECT_FLOAT_EQ(t, 0.0625f);
  EXPECT_FLOAT_EQ(p, 0.052083336f);
  EXPECT_FLOAT_EQ(s, 0.0625f);
}

// GDI's LOGFONT has room for 32 units including the terminator, so 26 letters and 6 digits are one
// too many, while 31 characters just fit. The second construction has no assertion because an
// exception there fails the test by itself.
TEST_F(FontResourceTest, AFaceNameOf32CharactersIsRefused) {
  EXPECT_THROW(CXDFontResource font{CXDDecorationSettings(1, Text(u"x", u"ABCDEFGHIJKLMNOPQRSTUVWXYZ012345"))},
               CXDException);
  CXDFontResource ok{CXDDecorationSettings(1, Text(u"x", u"ABCDEFGHIJKLMNOPQRSTUVWXYZ01234"))};
}

}  // namespace
