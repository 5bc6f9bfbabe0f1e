/*
 * Tests the GDI text calls by measuring and reading the same font two ways and comparing the
 * answers. Selected creates a context with a font in it, and GetFontData hands back the bytes of
 * the font GDI chose. FtFont opens those bytes in FreeType, whose unscaled widths, rounded per
 * character, are the expected values. Tests that need a face no installed file has build one with
 * fontbuilder and write it into the test's font folder before selecting it.
 */
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_ADVANCES_H
#include FT_SFNT_NAMES_H
#include FT_TRUETYPE_TABLES_H
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fontbuilder.h"
#include "gdi/wingdi.h"
#include "testsupport/system_root.h"
#include "win32/strings.h"
#include "win32/sync.h"

namespace {

using namespace fontbuilder;

// A display context with one font selected; frees both.
class Selected {
 public:
  // Callers pass a negative height, which asks GDI for an em size in pixels rather than a cell
  // height, so -20 means 20 ppem in the FtFont calculations. The face is cut to LF_FACESIZE - 1
  // units; since lf starts zeroed and copy() adds no terminator, the last unit stays as the
  // terminating null.
  Selected(const std::u16string& face, LONG height, LONG weight = FW_NORMAL, BYTE italic = 0) {
    dc_ = CreateDCW(u"DISPLAY", nullptr, nullptr, nullptr);
    LOGFONTW lf{};
    lf.lfHeight = height;
    lf.lfWeight = weight;
    lf.lfItalic = italic;
    lf.lfOutPrecision = OUT_TT_ONLY_PRECIS;
    face.copy(lf.lfFaceName, LF_FACESIZE - 1);
    font_ = CreateFontIndirectW(&lf);
    previous_ = SelectObject(dc_, font_);
  }
  // The old font goes back first, because a font should not be deleted while a context still has
  // it selected.
  ~Selected() {
    SelectObject(dc_, previous_);
    DeleteObject(font_);
    DeleteDC(dc_);
  }
  HDC dc() const { return dc_; }
  HGDIOBJ previous() const { return previous_; }
  // Asks for the size with a null buffer, then reads exactly that many bytes. Table 0 means the
  // font file rather than one table. A refusal comes back as the text "error", which a test can
  // compare with directly.
  std::string Data(DWORD table = 0) const {
    DWORD n = GetFontData(dc_, table, 0, nullptr, 0);
    if (n == GDI_ERROR) return "error";
    std::string bytes(n, '\0');
    EXPECT_EQ(GetFontData(dc_, table, 0, bytes.data(), n), n);
    return bytes;
  }
  // The size starts at -1, so a call that fails to fill it cannot pass for the zero width of an
  // empty text.
  SIZE Extent(const std::u16string& text) const {
    SIZE s{-1, -1};
    EXPECT_TRUE(GetTextExtentPoint32W(dc_, text.data(), static_cast<int>(text.size()), &s));
    return s;
  }

 private:
  HDC dc_;
  HFONT font_;
  HGDIOBJ previous_;
};

// FreeType's view of font bytes: the numbers GDI's metrics must agree with.
class FtFont {
 public:
  // FreeType does not copy a memory font, so the face reads from bytes_ for as long as it lives.
  // Keeping a copy here lets callers pass a temporary such as s.Data().
  explicit FtFont(const std::string& bytes, int index = 0) : bytes_(bytes) {
    FT_Init_FreeType(&lib_);
    ok_ = FT_New_Memory_Face(lib_, reinterpret_cast<const FT_Byte*>(bytes_.data()),
                             static_cast<FT_Long>(bytes_.size()), index, &face_) == 0;
  }
  ~FtFont() {
    if (ok_) FT_Done_Face(face_);
    FT_Done_FreeType(lib_);
  }
  bool ok() const { return ok_; }
  FT_Face face() const { return face_; }
  // Scales font units to pixels, rounding halves up for values that are not negative: 1600 units
  // at 15 ppem and 2048 per em is 11.72, computed as (48000 + 2048) / 4096 = 12. The long long
  // operand keeps the product from overflowing.
  static LONG Round(long long units, LONG ppem, LONG upem) { return static_cast<LONG>((units * ppem * 2 + upem) / (2 * upem)); }
  // FT_LOAD_NO_SCALE yields the advance in font units, free of hinting. A character the font lacks
  // maps to glyph 0, so its result is the missing glyph's width.
  LONG Advance(char32_t c, LONG ppem) const {
    FT_Fixed a = 0;
    FT_Get_Advance(face_, FT_Get_Char_Index(face_, c), FT_LOAD_NO_SCALE, &a);
    return Round(a, ppem, face_->units_per_EM);
  }
  std::string FullName() const {
    for (FT_UInt i = 0; i < FT_Get_Sfnt_Name_Count(face_); ++i) {
      FT_SfntName n;
      if (FT_Get_Sfnt_Name(face_, i, &n) != 0 || n.platform_id != 3 || n.name_id != 4) continue;
      std::string s;
      for (FT_UInt k = 1; k < n.string_len; k += 2) s.push_back(static_cast<char>(n.string[k]));
      return s;
    }
    return "";
  }

 private:
  std::string bytes_;
  FT_Library lib_ = nullptr;
  FT_Face face_ = nullptr;
  bool ok_ = false;
};

class GdiTest : public QvSystemRootTest {};

TEST_F(GdiTest, DisplayContext) {
  HDC dc = CreateDCW(u"display", nullptr, nullptr, nullptr);
  ASSERT_NE(dc, nullptr);
  EXPECT_EQ(GetDeviceCaps(dc, LOGPIXELSY), 96);
  EXPECT_EQ(GetDeviceCaps(dc, LOGPIXELSX), 96);
  EXPECT_TRUE(DeleteDC(dc));
  EXPECT_FALSE(DeleteDC(dc));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_EQ(CreateDCW(u"WINSPOOL", nullptr, nullptr, nullptr), nullptr);
  EXPECT_EQ(CreateDCW(nullptr, nullptr, nullptr, nullptr), nullptr);

  // A fresh context holds the stock font; it comes back and is never deleted.
  Selected s(u"Arial", -20);
  ASSERT_NE(s.previous(), nullptr);
  // Deleting a stock object reports success but must leave it usable, which the next two
  // selections prove: the second returns the handle the first put in.
  EXPECT_TRUE(DeleteObject(s.previous()));
  HGDIOBJ mine = SelectObject(s.dc(), s.previous());
  EXPECT_EQ(SelectObject(s.dc(), s.previous()), s.previous());
  // Puts the test's own font back, so that the destructor of s finds the state it expects.
  SelectObject(s.dc(), mine);
  EXPECT_EQ(SelectObject(s.dc(), reinterpret_cast<HGDIOBJ>(0x7777)), nullptr);
  EXPECT_FALSE(DeleteObject(reinterpret_cast<HGDIOBJ>(0x7777)));
}

TEST_F(GdiTest, FacesAreMatchedByNameWeightAndSlant) {
  struct Case {
    const char16_t* face;
    LONG weight;
    BYTE italic;
    const char* family;
    const char* style;
  } cases[] = {
      {u"Arial", FW_NORMAL, 0, "Liberation Sans", "Regular"},  // the metric-compatible substitute
      {u"@Arial", FW_NORMAL, 0, "Liberation Sans", "Regular"},
      {u"Arial", FW_BOLD, 0, "Liberation Sans", "Bold"},
      {u"Arial", FW_NORMAL, 1, "Liberation Sans", "Italic"},
      {u"dejavu sans", FW_NORMAL, 0, "DejaVu Sans", "Book"},
      {u"DejaVu Sans", FW_BOLD, 0, "DejaVu Sans", "Bold"},
  };
  for (const Case& c : cases) {
    Selected s(c.face, -24, c.weight, c.italic);
    // The names inside the returned file show which font was really picked, whatever face was
    // asked for.
    FtFont ft(s.Data());
    ASSERT_TRUE(ft.ok()) << QvUtf16ToUtf8(c.face);
    EXPECT_STREQ(ft.face()->family_name, c.family) << QvUtf16ToUtf8(c.face);
    EXPECT_STREQ(ft.face()->style_name, c.style) << QvUtf16ToUtf8(c.face);
  }
  // A face that is not installed still makes a font: a substitute.
  Selected none(u"No Such Face 42", -24);
  EXPECT_TRUE(FtFont(none.Data()).ok());
}

TEST_F(GdiTest, MetricsAgreeWithFreeType) {
  const std::u16string text = u"Watermark Ag";
  for (LONG ppem : {15, 40, 96}) {
    for (const char16_t* face : {u"Arial", u"DejaVu Sans"}) {
      Selected s(face, -ppem);
      std::string bytes = s.Data();
      FtFont ft(bytes);
      ASSERT_TRUE(ft.ok());
      LONG upem = ft.face()->units_per_EM;
      auto* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(ft.face(), FT_SFNT_OS2));
      ASSERT_NE(os2, nullptr);
      TEXTMETRICW tm{};
      ASSERT_TRUE(GetTextMetricsW(s.dc(), &tm));
      EXPECT_EQ(tm.tmAscent, FtFont::Round(os2->usWinAscent, ppem, upem));
      EXPECT_EQ(tm.tmDescent, FtFont::Round(os2->usWinDescent, ppem, upem));
      // Height is the sum of two rounded values, not a rounded sum: fractions of .4 and .4 both
      // round down, though together they would round up.
      EXPECT_EQ(tm.tmHeight, tm.tmAscent + tm.tmDescent);
      LONG sum = 0;
      // Each advance is rounded before adding, so the expected width is a sum of whole pixels.
      for (char16_t c : text) sum += ft.Advance(c, ppem);
      SIZE e = s.Extent(text);
      EXPECT_EQ(e.cx, sum) << QvUtf16ToUtf8(face) << " " << ppem;
      EXPECT_EQ(e.cy, tm.tmHeight);
      EXPECT_EQ(s.Extent(u"").cx, 0);
    }
  }
}

TEST_F(GdiTest, ASurrogatePairIsOneCharacter) {
  Selected s(u"DejaVu Sans", -30);
  FtFont ft(s.Data());
  // U+1F600, which DejaVu Sans has.
  ASSERT_NE(FT_Get_Char_Index(ft.face(), 0x1F600), 0u);
  // The text holds two UTF-16 units, but the width must be one advance, not two.
  EXPECT_EQ(s.Extent(u"\U0001F600").cx, ft.Advance(0x1F600, 30));
  // A lone surrogate is measured as the character it is (the missing glyph).
  EXPECT_EQ(s.Extent(std::u16string(1, u'\xD835')).cx, ft.Advance(0xD835, 30));
}

TEST_F(GdiTest, ASimulatedBoldIsOnePixelWiderPerCharacter) {
  // Liberation Sans has a bold face; a renamed copy alone in the root has not.
  WriteRootFile(u"C:\\Windows\\Fonts\\plain.ttf", Renamed(fontbuilder::ReadFile(kLiberationSans), u"QvPlain"));
  Selected regular(u"QvPlain", -20), bold(u"QvPlain", -20, FW_BOLD);
  // Both fonts come from the same file, so the widths differ only by the simulation: three
  // characters, three pixels.
  EXPECT_EQ(bold.Extent(u"abc").cx, regular.Extent(u"abc").cx + 3);
  TEXTMETRICW tm{};
  ASSERT_TRUE(GetTextMetricsW(bold.dc(), &tm));
  EXPECT_EQ(tm.tmWeight, FW_BOLD);
}

TEST_F(GdiTest, FontDataOfFilesAndCollections) {
  std::string one = Renamed(fontbuilder::ReadFile(kDejaVuSans), u"QvTest One");
  std::string two = Renamed(fontbuilder::ReadFile(kLiberationSerif), u"QvTest Two");
  std::string ttc = Collection({one, two});
  {
    // Before the collection is there: a substitute, not in a collection.
    Selected s(u"QvTest Two", -20);
    EXPECT_EQ(s.Data(QvFontTableTag('t', 't', 'c', 'f')), "error");
    EXPECT_NE(s.Data(), ttc);
  }
  // Written after a font of this name was already resolved to a substitute, so the next Selected
  // also checks that a newly added file is noticed.
  WriteRootFile(u"C:\\Windows\\Fonts\\pair.TTC", ttc);
  Selected s(u"QvTest Two", -20);
  EXPECT_EQ(s.Data(QvFontTableTag('t', 't', 'c', 'f')), ttc);
  EXPECT_EQ(s.Data(0), ttc);
  // Index 1 is the second font given to Collection, the one named "QvTest Two".
  FtFont member(ttc, 1);
  ASSERT_TRUE(member.ok());
  EXPECT_EQ(s.Extent(u"Serif").cx, [&] {
    LONG sum = 0;
    for (char16_t c : std::u16string(u"Serif")) sum += member.Advance(c, 20);
    return sum;
  }());
  // One table of the face, pieces from an offset, and offsets past the end.
  std::string head = s.Data(QvFontTableTag('h', 'e', 'a', 'd'));
  // A head table is 54 bytes long. Directory pads it to 56 in the file, so this also checks that
  // the padding is not returned.
  EXPECT_EQ(head.size(), 54u);
  char piece[4];
  EXPECT_EQ(GetFontData(s.dc(), 0, 4, piece, sizeof piece), 4u);
  EXPECT_EQ(std::string(piece, 4), ttc.substr(4, 4));
  // Only two bytes remain at this offset, so a request for four is cut short and returns 2;
  // starting beyond the end, as in the next call, is an error.
  EXPECT_EQ(GetFontData(s.dc(), 0, static_cast<DWORD>(ttc.size()) - 2, piece, sizeof piece), 2u);
  EXPECT_EQ(GetFontData(s.dc(), 0, static_cast<DWORD>(ttc.size()) + 1, nullptr, 0), GDI_ERROR);
  EXPECT_EQ(GetFontData(s.dc(), QvFontTableTag('z', 'z', 'z', 'z'), 0, nullptr, 0), GDI_ERROR);
  // An unknown context.
  EXPECT_EQ(GetFontData(reinterpret_cast<HDC>(0x9999), 0, 0, nullptr, 0), GDI_ERROR);
}

}  // namespace
