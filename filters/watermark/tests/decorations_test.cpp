/*
 * Turns watermark settings into decoration values, XPS markup and rewritten pages, and checks each
 * stage by itself. CXDDecorationSettings answers for one page number what is drawn, where and how.
 * CXDTextWatermark is built from those settings and must write its resources before it can build
 * markup. The page handler and the page copier then place ready markup around a page's content;
 * FixedDecoration feeds them known strings, so these tests need no font. The handler's output also
 * serves as the expected value for the copier.
 */
#include <gtest/gtest.h>

#include "support.h"
#include "testsupport/system_root.h"

namespace {

// The kind is 1 for text, 2 for an image file and 0 for nothing to draw. The same text can give
// either 1 or 0 depending on the page: with kWatermarkFromSecondPage, page 1 yields 0 and page 2
// yields 1.
TEST(DecorationSettings, KindByPageAndContent) {
  // The print value 7 is none of the named choices used here and yields kind 0, not a watermark on
  // every page.
  struct Case {
    DWORD print;
    LONG page;
    const char16_t *text, *file;
    LONG kind;
  } cases[] = {
      {kWatermarkAllPages, 1, u"A", u"", 1},       {kWatermarkAllPages, 7, u"A", u"", 1},
      {kWatermarkFirstPageOnly, 1, u"A", u"", 1},  {kWatermarkFirstPageOnly, 2, u"A", u"", 0},
      {kWatermarkFromSecondPage, 1, u"A", u"", 0}, {kWatermarkFromSecondPage, 2, u"A", u"", 1},
      {kWatermarkCustom, 5, u"A", u"", 1},         {7, 1, u"A", u"", 0},
      {kWatermarkAllPages, 1, u"A", u"x.bmp", 1},  // text and file: a text watermark
      {kWatermarkAllPages, 1, u"", u"x.bmp", 2},   {kWatermarkAllPages, 1, u"", u"", 0},
  };
  for (const Case& c : cases) {
    PTWatermarkSettings w = TextWatermark(c.text);
    w.PrintWatermark = c.print;
    w.Filename = c.file;
    // Starts at a value that no case expects, so a call that leaves the variable alone fails the
    // comparison below.
    LONG kind = -1;
    // Having nothing to draw is no error: S_OK comes back with kind 0 as well.
    EXPECT_EQ(CXDDecorationSettings(c.page, w).GetKind(&kind), S_OK);
    EXPECT_EQ(kind, c.kind) << c.print << " page " << c.page;
  }
  // The PageWatermark switch outranks the rest: the text is still set and the page is the first,
  // yet nothing is drawn.
  PTWatermarkSettings off = TextWatermark(u"A");
  off.PageWatermark = kWatermarkOff;
  LONG kind = -1;
  CXDDecorationSettings(1, off).GetKind(&kind);
  EXPECT_EQ(kind, 0);
}

TEST(DecorationSettings, PlaceOpacityAndTexts) {
  // Positions are percentages of half the page, counted from its centre, with y growing upwards.
  // On 816 x 1056, x = 408 * (1 + X / 100) and y = 528 * (1 - Y / 100): (100, 100) gives (816, 0),
  // the top right corner, and (0, -100) gives (408, 1056), the middle of the bottom edge.
  struct Place {
    LONG x, y;
    float cx, cy;
  } places[] = {{0, 0, 408, 528}, {100, 100, 816, 0}, {0, -100, 408, 1056}, {-100, 0, 0, 528}};
  for (const Place& p : places) {
    PTWatermarkSettings w = TextWatermark(u"A");
    w.PostionX = p.x;
    w.PostionY = p.y;
    float x = -1, y = -1;
    CXDDecorationSettings(1, w).GetPosition(816, 1056, &x, &y);
    EXPECT_FLOAT_EQ(x, p.cx);
    EXPECT_FLOAT_EQ(y, p.cy);
  }
  // Only transparent text without an outline, or a transparent image, reports 0.50. Transparent
  // outline text reports 1.00 because its half opacity is put on the Canvas around all its runs,
  // not on each run. An image ignores the outline switch, as the last row shows.
  struct Look {
    DWORD transparent, outline;
    const char16_t* file;
    const char* opacity;
    LONG outlined;
  } looks[] = {{kWatermarkSwitchOn, kWatermarkSwitchOff, u"", "0.50", 0},
               {kWatermarkSwitchOn, kWatermarkSwitchOn, u"", "1.00", 1},
               {kWatermarkSwitchOff, kWatermarkSwitchOff, u"", "1.00", 0},
               {kWatermarkSwitchOn, kWatermarkSwitchOn, u"x.bmp", "0.50", 0}};  // an image
  for (const Look& l : looks) {
    // A text would win over the file, so the image row has to leave it empty.
    PTWatermarkSettings w = TextWatermark(l.file[0] ? u"" : u"A");
    w.Filename = l.file;
    w.Transparent = l.transparent;
    w.OutlineTxt = l.outline;
    CXDDecorationSettings s(1, w);
    // Declared inside the loop so that each getter writes into an empty string.
    CComBSTR opacity;
    LONG outline = -1;
    s.GetOpacityText(&opacity);
    s.IsOutline(&outline);
    EXPECT_EQ(Utf8(opacity), l.opacity);
    EXPECT_EQ(outline, l.outlined);
  }
  PTWatermarkSettings w = TextWatermark(u"A");
  w.FontColor = 0x1FF0010;  // only 24 bits are a colour
  // Points become units of 1/96 inch: 72 * 96 / 72 = 96, the em size expected below.
  w.FontSize = 72;
  w.FontBoldStyle = 1;
  w.FontItalicStyle = 1;
  // The character set is the low byte of SubData, so 0x31A2 must give 0xA2 and the 0x31 above it
  // must not leak in.
  w.SubData = 0x31A2;
  CXDDecorationSettings s(1, w);
  CComBSTR fill, em, simulations;
  BYTE charset = 0;
  s.GetFillText(&fill);
  s.GetEmSizeText(&em);
  s.GetStyleSimulations(&simulations);
  s.GetCharSet(&charset);
  EXPECT_EQ(Utf8(fill), "#FF0010");
  EXPECT_EQ(Utf8(em), "96");
  EXPECT_EQ(Utf8(simulations), "BoldItalicSimulation");
  EXPECT_EQ(charset, 0xA2);
}

// A surrogate without its partner is no character and cannot be written as well-formed UTF-8 or
// XML. Each one is replaced by itself, so the number of UTF-16 units stays the same, while a
// proper pair passes unchanged.
TEST(DecorationSettings, SurrogatesOutsidePairsBecomeReplacementCharacters) {
  struct Case {
    std::u16string in, out;
  } cases[] = {
      {u"ab\U0001F600", u"ab\U0001F600"},
      {std::u16string(u"ab") + char16_t(0xD83D), u"ab\uFFFD"},
      {std::u16string(1, char16_t(0xD83D)) + u"x", u"\uFFFDx"},
      {std::u16string(u"a") + char16_t(0xDE00) + u"b", u"a\uFFFDb"},
      {std::u16string(1, char16_t(0xDE00)) + char16_t(0xD83D), u"\uFFFD\uFFFD"},  // low before high
  };
  for (const Case& c : cases) {
    PTWatermarkSettings w = TextWatermark(c.in.c_str());
    CComBSTR text;
    EXPECT_EQ(CXDDecorationSettings(1, w).GetText(&text), S_OK);
    EXPECT_EQ(std::u16string(text.m_str, text.Length()), c.out);
  }
}

// Fixture for text watermarks that write a real font part into a package below the test's system
// root. Each call of Markup builds a new package and a new watermark, so a test can change the
// settings and call it again.
class TextWatermarkTest : public QvSystemRootTest {
 protected:
  // The watermark's markup on an 816 x 1056 page: in front, and behind when
  // it stands behind the content.
  std::pair<std::string, std::string> Markup(const PTWatermarkSettings& w) {
    PageFixture fixture(RealPath(u"C:\\") + "page.xps");
    CXDTextWatermark mark(CXDDecorationSettings(1, w));
    // The markup has to name the font part, which exists only after WriteResources. Building too
    // early must report E_PENDING, and the same object must still succeed once the part is there.
    EXPECT_EQ(mark.BuildMarkup(816, 1056, 0, 0, 0, 0), E_PENDING);  // no font part yet
    EXPECT_EQ(mark.WriteResources(&fixture.writer, fixture.page, &fixture.map), S_OK);
    EXPECT_EQ(mark.BuildMarkup(816, 1056, 0, 0, 0, 0), S_OK);
    CComBSTR front, behind;
    EXPECT_EQ(mark.GetMarkup(&front, 0), S_OK);
    // Without a layer behind the content, the second string of the result stays empty, which the
    // tests check.
    if (mark.IsBehind()) {
      EXPECT_EQ(mark.GetMarkup(&behind, 1), S_OK);
    }
    return {Utf8(front), Utf8(behind)};
  }
};

// The matrix is cos, -sin, sin, cos of the angle, followed by the place of the centre. At 45
// degrees a step to the right becomes (0.707, -0.707), and since y grows downwards on the page,
// the text rises to the right.
TEST_F(TextWatermarkTest, TurnedAboutItsCentreAtItsPlace) {
  PTWatermarkSettings w = TextWatermark(u"Draft");
  auto [front, behind] = Markup(w);
  EXPECT_NE(front.find("RenderTransform=\"0.707107,-0.707107,0.707107,0.707107,408.00,528.00\""), std::string::npos)
      << front;
  EXPECT_EQ(behind, "");
  // Without a turn the matrix is the identity, and only the offset is left to show the place.
  w.Angle = 0;
  w.PostionX = 100;
  w.PostionY = 100;
  EXPECT_NE(Markup(w).first.find("RenderTransform=\"1.000000,0.000000,0.000000,1.000000,816.00,0.00\""),
            std::string::npos);
  w.PostionX = 0;
  w.PostionY = -100;
  EXPECT_NE(Markup(w).first.find(",408.00,1056.00\""), std::string::npos);
}

// With a single run, the opacity can stand on the Glyphs element itself, and the Canvas around it
// carries none.
TEST_F(TextWatermarkTest, TransparentFilledTextIsOneHalfOpaqueRunInFront) {
  PTWatermarkSettings w = TextWatermark(u"Draft");
  w.Transparent = kWatermarkSwitchOn;
  w.FontColor = 0xFF0000;
  auto [front, behind] = Markup(w);
  EXPECT_EQ(Count(front, "<Glyphs "), 1u);
  EXPECT_NE(front.find("<Canvas><Glyphs Fill=\"#FF0000\" Opacity=\"0.50\" RenderTransform=\""), std::string::npos)
      << front;
  EXPECT_NE(front.find("FontRenderingEmSize=\"96\" StyleSimulations=\"None\" OriginX=\""), std::string::npos);
  EXPECT_NE(front.find("UnicodeString=\"Draft\"/></Canvas>"), std::string::npos);
  EXPECT_EQ(behind, "");
}

// An outline is made of eight runs in the font's colour, shifted around the middle, and a white
// one painted last over them. Half opacity on each run would let the overlapping copies show
// through one another. The runs therefore stay opaque, and the front copy is faded as a whole by
// its Canvas, with an opaque copy behind the content.
TEST_F(TextWatermarkTest, TransparentOutlineTextIsNineRunsBehindAndInFront) {
  PTWatermarkSettings w = TextWatermark(u"Draft");
  w.Transparent = kWatermarkSwitchOn;
  w.OutlineTxt = kWatermarkSwitchOn;
  w.FontColor = 0x0000FF;
  auto [front, behind] = Markup(w);
  EXPECT_EQ(Count(behind, "<Glyphs "), 9u);
  EXPECT_EQ(Count(behind, "Fill=\"#0000FF\""), 8u);
  EXPECT_EQ(Count(behind, "Opacity=\"1.00\""), 9u);
  // The last run of all is also the first white one, so there is exactly one white run and it is
  // painted on top.
  EXPECT_EQ(behind.rfind("<Glyphs Fill="), behind.find("<Glyphs Fill=\"#ffffff\""));  // the ninth is white
  EXPECT_EQ(behind.find("<Canvas>"), 0u);
  EXPECT_EQ(front.find("<Canvas Opacity=\"0.5\">"), 0u) << front;
  // The two layers may differ only in the opening Canvas tag, so both are compared from its
  // closing bracket onwards.
  EXPECT_EQ(front.substr(front.find('>')), behind.substr(behind.find('>')));
  // The eight around the middle run, each one unit away.
  std::string x0 = behind.substr(behind.rfind("OriginX=\"") + 9);
  // The search from the end found the ninth run, the unshifted one. Its origin is the reference
  // for the other eight.
  x0 = x0.substr(0, x0.find('"'));
  double middle = std::stod(x0);
  // One run lies straight to the right. The two right-hand diagonals, up and down, share the x
  // offset cos 45 = 0.707. With a middle of 100.00, that is 101.00 once and 100.71 twice.
  EXPECT_EQ(Count(behind, "OriginX=\"" + QvUtf16ToUtf8(QvFormatStringW(u"%.2f", middle + 1)) + "\""), 1u);
  EXPECT_EQ(Count(behind, "OriginX=\"" + QvUtf16ToUtf8(QvFormatStringW(u"%.2f", middle + 0.707)) + "\""), 2u);
  // Outline text that is opaque stands in front only.
  w.Transparent = kWatermarkSwitchOff;
  // Opaque outline text needs the same nine runs, but no fading and hence no second layer.
  auto [opaque, none] = Markup(w);
  EXPECT_EQ(Count(opaque, "<Glyphs "), 9u);
  EXPECT_EQ(opaque.find("<Canvas>"), 0u);
  EXPECT_EQ(none, "");
}

// In XPS markup an attribute value that starts with a brace is read as a markup extension. A
// leading {} marks it as plain text.
TEST_F(TextWatermarkTest, ATextBeginningWithABraceIsEscaped) {
  auto [front, behind] = Markup(TextWatermark(u"{draft}"));
  EXPECT_NE(front.find("UnicodeString=\"{}{draft}\""), std::string::npos) << front;
}

// The constructor itself refuses settings whose kind is not text. Here the kind is 2, an image,
// and the exception carries E_INVALIDARG.
TEST(TextWatermark, OnlyATextWatermarkIsOne) {
  PTWatermarkSettings w = TextWatermark(u"");
  w.Filename = u"x.bmp";
  try {
    CXDTextWatermark mark{CXDDecorationSettings(1, w)};
    // Reached only when the constructor did not throw.
    FAIL();
  } catch (const CXDException& e) {
    EXPECT_EQ(e.GetHResult(), E_INVALIDARG);
  }
}

// A decoration with fixed markup, for the page handler.
class FixedDecoration : public CXDPageDecoration {
 public:
  // The two strings are kept as pointers, so they must outlive the object; the tests pass
  // literals. A failing build value lets a test see how callers react to a decoration that cannot
  // be built.
  FixedDecoration(const char16_t* front, const char16_t* behind, HRESULT build = S_OK)
      : CXDPageDecoration(CXDDecorationSettings()), m_frontText(front), m_behindText(behind), m_build(build) {}
  // Records the page size that the caller read from the FixedPage element, so a test can check it
  // afterwards.
  HRESULT BuildMarkup(float w, float h, float, float, float, float) override {
    width = w, height = h;
    return m_build;
  }
  HRESULT WriteResources(IXpsDocumentConsumer*, IFixedPage*, CXDPartNameMap*) override { return S_OK; }
  // Hands out a new BSTR on every call, which the caller has to free.
  HRESULT GetMarkup(BSTR* markup, LONG behind) override {
    *markup = SysAllocString(behind ? m_behindText : m_frontText);
    return S_OK;
  }
  // An empty string for the layer behind means that there is no such layer.
  LONG IsBehind() override { return m_behindText[0] ? 1 : 0; }
  // Stay 0 until BuildMarkup has been called.
  float width = 0, height = 0;

 private:
  const char16_t* m_frontText;
  const char16_t* m_behindText;
  HRESULT m_build;
};

// The expected pages start with this declaration, even where the input has none.
const std::string kDecl = "<?xml version=\"1.0\" encoding=\"utf-8\"?>";

// In a FixedPage the resources have to come before any content, so markup cannot be put ahead of
// them. When a page has resources, they move with the content into a Canvas of their own, and the
// decoration can then stand before that Canvas.
TEST(WatermarkPageHandler, DecorationsBehindAndInFront) {
  FixedDecoration mark(u"<Front/>", u"<Behind/>"), line(u"<Line/>", u"");
  // Without resources: the behind markup first, then the content, then the
  // watermark's front and the header/footer; empty elements stay empty.
  EXPECT_EQ(RewritePage(u"<FixedPage Width=\"816\" Height=\"1056\"><Path Data=\"M 0,0\"/><Canvas></Canvas>"
                        u"</FixedPage>",
                        &mark, &line),
            kDecl + "<FixedPage Width=\"816\" Height=\"1056\"><Behind/><Path Data=\"M 0,0\"/><Canvas/><Front/>"
                    "<Line/></FixedPage>");
  EXPECT_FLOAT_EQ(mark.width, 816);
  EXPECT_FLOAT_EQ(line.height, 1056);
  // With resources: one Canvas around them and the content, closed before
  // the front markup.
  EXPECT_EQ(RewritePage(u"<FixedPage Width=\"10\" Height=\"20\"><FixedPage.Resources><ResourceDictionary/>"
                        u"</FixedPage.Resources><Glyphs UnicodeString=\"a&amp;b\"/></FixedPage>",
                        &mark),
            kDecl + "<FixedPage Width=\"10\" Height=\"20\"><Behind/><Canvas><Canvas.Resources><ResourceDictionary/>"
                    "</Canvas.Resources><Glyphs UnicodeString=\"a&amp;b\"/></Canvas><Front/></FixedPage>");
  // Nothing to place: the page as it was (a self-closing page gets an end tag).
  EXPECT_EQ(RewritePage(u"<FixedPage Width=\"1\"/>", nullptr), kDecl + "<FixedPage Width=\"1\"></FixedPage>");
}

// A page inside a page is no XPS, but the markup must stay balanced: only
// the outermost page is decorated and gets the Canvas around its resources.
TEST(WatermarkPageHandler, ANestedPageIsNotDecorated) {
  // The inner page keeps its FixedPage.Resources under that name, and its end tag must not close
  // the Canvas or bring out the front markup a second time.
  FixedDecoration mark(u"<Front/>", u"<Behind/>");
  EXPECT_EQ(RewritePage(u"<FixedPage Width=\"10\" Height=\"20\"><FixedPage.Resources><ResourceDictionary/>"
                        u"</FixedPage.Resources><FixedPage Width=\"1\"><FixedPage.Resources/><Path/></FixedPage>"
                        u"<Path/></FixedPage>",
                        &mark),
            kDecl + "<FixedPage Width=\"10\" Height=\"20\"><Behind/><Canvas><Canvas.Resources><ResourceDictionary/>"
                    "</Canvas.Resources><FixedPage Width=\"1\"><FixedPage.Resources/><Path/></FixedPage><Path/>"
                    "</Canvas><Front/></FixedPage>");
}

// The copy without the parser writes what the handler writes through it,
// byte for byte, for every page it takes, and leaves to the parser every
// page it does not know to be plain and well formed.
TEST(WatermarkPageCopier, WritesWhatTheHandlerWrites) {
  struct Case {
    const char* markup;
    // Tells whether the copier does the page itself (S_OK) or hands it back with S_FALSE.
    bool taken;
  };
  // Some rows turn on single bytes: \xC3 alone is a UTF-8 sequence cut short, and \xED\xA0\x80 is
  // an encoded surrogate, which UTF-8 forbids. A height of 2e1 must be read as the number 20.
  const Case cases[] = {
      {"<FixedPage Width=\"816\" Height=\"1056\" xmlns=\"http://schemas.microsoft.com/xps/2005/06\" "
       "xml:lang=\"en-US\"><Path Data=\"M 48,48 L 768,48 Z\" Stroke=\"#FF000000\"/><Canvas></Canvas></FixedPage>",
       true},
      // A mark, a declaration, blanks between elements and inside tags,
      // single quotes, bare characters the writer escapes, entities.
      {"\xEF\xBB\xBF<?xml version='1.0' encoding='UTF-8' standalone=\"yes\" ?>\r\n<FixedPage\tWidth = '10.5' "
       "Height=\"2e1\">\n  <Glyphs UnicodeString='say \"a&gt;b\" &amp; &lt;c&apos;&quot;' Name=\"x>y'z\" />\n"
       "  <Canvas ></Canvas >\n</FixedPage>\n",
       true},
      // Resources of the page and of a page inside it.
      {"<FixedPage Width=\"10\" Height=\"20\"><FixedPage.Resources><ResourceDictionary/></FixedPage.Resources>"
       "<FixedPage Width=\"1\"><FixedPage.Resources/><Path/></FixedPage><Path/></FixedPage>",
       true},
      {"<FixedPage Width=\"1\"/>", true},
      {"<Canvas><Path/></Canvas>", true},  // no page: nothing placed
      // Characters beyond ASCII in values and text; text is dropped.
      {"<FixedPage Width=\"5\"><Glyphs UnicodeString=\"\xC3\xA9\xE6\x97\xA5\xF0\x9F\x98\x80\"/>text \xC3\xA9 "
       "> ok</FixedPage>",
       true},
      // Left to the parser: constructs the copy does not take...
      {"<!-- c --><FixedPage/>", false},
      {"<FixedPage><?pi x?></FixedPage>", false},
      {"<FixedPage><![CDATA[x]]></FixedPage>", false},
      {"<FixedPage Name=\"&#65;\"/>", false},
      {"<FixedPage Name=\"a\tb\"/>", false},
      {"<FixedPage>a &amp; b</FixedPage>", false},
      {"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><FixedPage Name=\"\xE9\"/>", false},
      {"<!DOCTYPE FixedPage><FixedPage/>", false},
      {"<F\xC3\xA9/>", false},
      // ...and markup the parser refuses.
      {"<FixedPage Width=\"1\" Width=\"2\"/>", false},
      {"<FixedPage><Path></Canvas></FixedPage>", false},
      {"<FixedPage><Path/>", false},
      {"<FixedPage/>text", false},
      {"<FixedPage/><FixedPage/>", false},
      {"<FixedPage Name=\"\xC3\"/>", false},
      {"<FixedPage Name=\"\xED\xA0\x80\"/>", false},
      {"<FixedPage Name=\"a<b\"/>", false},
      {"<FixedPage Name=\"&nbsp;\"/>", false},
      {"<FixedPage>]]></FixedPage>", false},
      {"<FixedPage A=\"1\"B=\"2\"/>", false},
      {"<FixedPage Name=\"1\"", false},
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.markup);
    // Each path gets its own pair of decorations, so the sizes recorded by one cannot stand in for
    // the other's. The accented letter in the line checks that decoration markup is converted to
    // UTF-8 alike in both.
    FixedDecoration mark(u"<Front/>", u"<Behind/>"), line(u"<Line \u00E9/>", u"");
    FixedDecoration copiedMark(u"<Front/>", u"<Behind/>"), copiedLine(u"<Line \u00E9/>", u"");
    const float area[4] = {0, 0, 0, 0};
    CXDWatermarkPageCopier copier(&copiedMark, &copiedLine, area);
    std::string copied;
    HRESULT hr = copier.Copy(c.markup, &copied);
    EXPECT_EQ(hr, c.taken ? S_OK : S_FALSE);
    HRESULT parsed = S_OK;
    std::string expected = RewritePageBytes(c.markup, &mark, &line, &parsed);
    // For a page that is left to the parser only the return value counts, as some of these pages
    // parse well and others are refused.
    if (!c.taken) continue;
    EXPECT_EQ(parsed, S_OK);
    EXPECT_EQ(copied, expected);
    EXPECT_FLOAT_EQ(copiedMark.width, mark.width);
    EXPECT_FLOAT_EQ(copiedLine.height, line.height);
  }
}

// The decoration's own error must come back. S_FALSE would mean that the parser should try the
// page instead.
TEST(WatermarkPageCopier, AFailingDecorationStopsThePage) {
  FixedDecoration broken(u"<Front/>", u"<Behind/>", E_PENDING);
  const float area[4] = {};
  CXDWatermarkPageCopier copier(&broken, nullptr, area);
  std::string out;
  EXPECT_EQ(copier.Copy("<FixedPage><Path/></FixedPage>", &out), E_PENDING);
}

// The build fails before anything of the decoration is written, so its markup must not appear in
// the output.
TEST(WatermarkPageHandler, AFailingDecorationStopsThePage) {
  FixedDecoration broken(u"<Front/>", u"<Behind/>", E_PENDING);
  HRESULT hr = S_OK;
  std::string out = RewritePage(u"<FixedPage><Path/></FixedPage>", &broken, nullptr, &hr);
  EXPECT_EQ(hr, E_PENDING);
  EXPECT_EQ(out.find("Behind"), std::string::npos);
  RecordingStream stream;
  float area[4] = {};
  // The handler cannot be constructed without an output stream or without an area; each is left
  // out once.
  EXPECT_THROW(CXDWatermarkPageHandler(nullptr, nullptr, nullptr, area), CXDException);
  EXPECT_THROW(CXDWatermarkPageHandler(&stream, nullptr, nullptr, nullptr), CXDException);
}

}  // namespace
