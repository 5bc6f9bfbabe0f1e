// The layout filter's markup, compared as exact texts.
#include <gtest/gtest.h>

#include "../../framework/tests/fakes.h"
#include "../../framework/tests/parse_markup.h"
#include "../../mirror/tests/recording_stream.h"
#include "layout/sheetmarkup.h"
#include "layout_job.h"

namespace {

// Comes first in whole pages, both sheets and pages rewritten in place. Cells must not contain it,
// because they are nested inside a sheet.
const std::string kDecl = "<?xml version=\"1.0\" encoding=\"utf-8\"?>";
const std::string kHeader = kDecl +
                            "<FixedPage Width=\"1122.53\" Height=\"793.71\" xml:lang=\"en-US\" "
                            "xmlns=\"http://schemas.microsoft.com/xps/2005/06\">";
// The sizes are in micrometres: 297000 * 96 / 25400 is 1122.52 and 210000 gives 793.70. The texts
// in kHeader are about a hundredth larger, and the comparison is exact, so a change of rounding
// shows up here.
const XDImageableArea kLandscapeA4{297000, 210000, 4233, 4233, 288533, 201533};

HRESULT ParseText(const std::u16string& markup, ISAXContentHandler* handler) {
  return ParseMarkup(QvUtf16ToUtf8(markup), handler);
}

// Stays in UTF-16 so that it compares with u"" literals. The part must have a name, since the
// string is built straight from the pointer.
std::u16string UriOf(IPartBase* part) {
  CComBSTR uri;
  part->GetUri(&uri);
  return std::u16string(uri);
}

// The two points are opposite corners of the clip. The cell handler writes them out; the page
// handler's clip comes from the page's Width and Height instead, so its tests leave them at zero.
CXDMatrixTransform Transform(const Gdiplus::Matrix& m, Gdiplus::PointF a = {}, Gdiplus::PointF b = {}) {
  CXDMatrixTransform t;
  t.SetMatrix(m);
  t.SetClipRect(a, b);
  return t;
}

// A page through the cell handler (for the page of that name).
std::string Cell(const std::u16string& page, CXDPageTransform* transform,
                 const std::u16string& name = u"/Documents/1/Pages/1.fpage") {
  // The stream lives on the stack and has to outlast the handler, which is given its address. The
  // handler is reference counted, hence Release and not delete.
  RecordingStream out;
  auto* handler = new CXDLayoutCellHandler(&out, transform, name);
  EXPECT_EQ(ParseText(page, handler), S_OK);
  handler->Release();
  return out.bytes;
}

// A page can be expected to fail: the width "1e999" is beyond the range of a double and must stop
// the parse with E_INVALIDARG.
std::string InPlace(const std::u16string& page, CXDPageTransform* transform, HRESULT expected = S_OK) {
  RecordingStream out;
  auto* handler = new CXDLayoutPageHandler(&out, transform);
  EXPECT_EQ(ParseText(page, handler), expected);
  handler->Release();
  return out.bytes;
}

const std::u16string kPage =
    u"<FixedPage Width=\"816\" Height=\"1056\" xmlns=\"http://schemas.microsoft.com/xps/2005/06\" "
    u"xml:lang=\"en-US\"><Path Data=\"M 0,0 L 1,1\"/></FixedPage>";

// Follows a sheet through its required order: WriteSheetPage opens it and leaves a stream in the
// pending sheet, the cells write to that stream one after another, and WriteSheetBorders ends the
// page. The part is read after that last step, when its text is complete.
TEST(SheetMarkup, SheetsOfCellsWithAndWithoutGutter) {
  RecordingWriter writer;
  // Scales by half and moves by (10,20). The clip corners (1,2) and (3,4) are spelled out as a
  // four-point outline, starting at the first corner and going along x.
  CXDMatrixTransform cell = Transform(Gdiplus::Matrix(0.5f, 0, 0, 0.5f, 10, 20), {1, 2}, {3, 4});
  const std::string cellText =
      "<Canvas RenderTransform=\"0.500000,0.000000,0.000000,0.500000,10.000,20.000\" "
      "Clip=\"M 1.00,2.00 L 3.00,2.00 L 3.00,4.00 L 1.00,4.00 Z\"><Path Data=\"M 0,0 L 1,1\"/></Canvas>";
  // An identity offset adds nothing around the cells. A shift of 18.898 wraps them in an outer
  // Canvas, rounded to "18.90", which must be closed before the page. The space in "L 0, 793.71"
  // is part of the expected text.
  struct Case {
    Gdiplus::Matrix offset;
    std::string start, end;
  } cases[] = {
      {Gdiplus::Matrix(), "", "</FixedPage>"},
      {Gdiplus::Matrix(1, 0, 0, 1, 18.898f, 0),
       "<Canvas RenderTransform=\"1.00,0.00,0.00,1.00,18.90,0.00\" "
       "Clip=\"M 0,0 L 1122.53,0 L 1122.53,793.71 L 0, 793.71 Z\">",
       "</Canvas></FixedPage>"},
  };
  LONG counter = 7;
  for (const Case& c : cases) {
    CXDPendingSheet sheet;
    ASSERT_EQ(WriteSheetPage(&writer, kLandscapeA4, c.offset, &sheet, &counter), S_OK);
    ASSERT_TRUE(sheet.Pending());
    // The same page goes in twice, so its Canvas must appear twice, back to back.
    for (int i = 0; i < 2; ++i) {
      auto* handler = new CXDLayoutCellHandler(sheet.stream, &cell, u"/Documents/1/Pages/1.fpage");
      ASSERT_EQ(ParseText(kPage, handler), S_OK);
      handler->Release();
    }
    ASSERT_EQ(WriteSheetBorders(&writer, sheet), S_OK);
    EXPECT_EQ(ReadPart(sheet.part), kHeader + c.start + cellText + cellText + c.end);
  }
  EXPECT_EQ(counter, 9);  // "/LO_NUpPage_7.xml" and "/LO_NUpPage_8.xml"
  // A blank page: the header and the end tag.
  CComPtr<IFixedPage> blank;
  // Blank pages draw on the same counter as sheets, so this one takes number 9, left by sheets 7
  // and 8.
  ASSERT_EQ(WriteEmptyPage(&writer, kLandscapeA4, &blank, &counter), S_OK);
  EXPECT_EQ(ReadPart(blank), kHeader + "</FixedPage>");
  EXPECT_EQ(UriOf(blank), u"/LO_Empty_9.xml");
  CComPtr<IFixedPage> unwritten;
  // Without a writer, both functions that open a page report E_PENDING. WriteSheetBorders reports
  // E_POINTER instead, even though nothing is pending, so the writer is checked first.
  EXPECT_EQ(WriteEmptyPage(nullptr, kLandscapeA4, &unwritten, &counter), E_PENDING);
  CXDPendingSheet none;
  EXPECT_EQ(WriteSheetPage(nullptr, kLandscapeA4, Gdiplus::Matrix(), &none, &counter), E_PENDING);
  EXPECT_EQ(WriteSheetBorders(nullptr, none), E_POINTER);
  EXPECT_EQ(WriteSheetBorders(&writer, none), S_OK);  // nothing pending
}

// Style 1 gives a solid line, while style 2 adds a dash array with the dash length used for both
// stroke and gap: 6.387482 becomes "6.39 6.39".
TEST(SheetMarkup, BorderLines) {
  RecordingWriter writer;
  LONG counter = 1;
  for (LONG style : {1, 2}) {
    CXDPendingSheet sheet;
    ASSERT_EQ(WriteSheetPage(&writer, kLandscapeA4, Gdiplus::Matrix(), &sheet, &counter), S_OK);
    // The border has to be filled in before WriteSheetBorders, which turns it into markup just
    // ahead of the end tag.
    sheet.border.style = style;
    sheet.border.thickness = 0.302366f;
    sheet.border.dash = 6.387482f;
    // A horizontal line holds x, y and the end x, giving "M 10.00,20.00 H 30.00". A vertical one
    // holds x, y and the end y. Both kinds share one Path, horizontals first.
    sheet.border.horizontal = {{10, 20, 30}};
    sheet.border.vertical = {{40, 50, 60}};
    ASSERT_EQ(WriteSheetBorders(&writer, sheet), S_OK);
    std::string path = style == 1 ? "<Path Stroke=\"#000000\" StrokeThickness=\"0.30\" "
                                  : "<Path Stroke=\"#000000\" StrokeDashArray=\"6.39 6.39\" StrokeThickness=\"0.30\" ";
    EXPECT_EQ(ReadPart(sheet.part), kHeader + path + "Data=\"M 10.00,20.00 H 30.00 M 40.00,50.00 V 60.00 \" />" +
                                       "</FixedPage>");
  }
}

TEST(CellHandler, APageBecomesOneCanvas) {
  CXDMatrixTransform identity = Transform(Gdiplus::Matrix(), {0, 0}, {10, 20});
  // Left without its closing bracket, because a prefixed namespace declaration may follow the Clip
  // as one more attribute. The prefix has to survive, since x:Key inside the resources depends on
  // it.
  const std::string canvas =
      "<Canvas RenderTransform=\"1.000000,0.000000,0.000000,1.000000,0.000,0.000\" "
      "Clip=\"M 0.00,0.00 L 10.00,0.00 L 10.00,20.00 L 0.00,20.00 Z\"";
  struct Case {
    const char16_t* page;
    std::string cell;
  } cases[] = {
      // The default namespace and xml:lang go, a prefixed declaration stays;
      // the resources become the Canvas's; empty elements close at once.
      {u"<FixedPage xmlns=\"http://schemas.microsoft.com/xps/2005/06\" xml:lang=\"en-US\" Width=\"10\" Height=\"20\" "
       u"xmlns:x=\"http://schemas.microsoft.com/xps/2005/06/resourcedictionary-key\"><FixedPage.Resources>"
       u"<ResourceDictionary><SolidColorBrush x:Key=\"b\" Color=\"#FF000000\"/></ResourceDictionary>"
       u"</FixedPage.Resources><Canvas><Path Data=\"M 0,0\"/></Canvas></FixedPage>",
       canvas + " xmlns:x=\"http://schemas.microsoft.com/xps/2005/06/resourcedictionary-key\"><Canvas.Resources>"
                "<ResourceDictionary><SolidColorBrush x:Key=\"b\" Color=\"#FF000000\"/></ResourceDictionary>"
                "</Canvas.Resources><Canvas><Path Data=\"M 0,0\"/></Canvas></Canvas>"},
      // Values are escaped again.
      {u"<FixedPage><Glyphs UnicodeString=\"a&lt;b&amp;c\" Name=\"x&amp;&quot;y\"/></FixedPage>",
       canvas + "><Glyphs UnicodeString=\"a&lt;b&amp;c\" Name=\"x&amp;&quot;y\"/></Canvas>"},
      {u"<FixedPage/>", canvas + "></Canvas>"},
  };
  for (const Case& c : cases) EXPECT_EQ(Cell(c.page, &identity), c.cell) << QvUtf16ToUtf8(c.page);
}

// A cell ends up in a sheet part with a different location from its page, so relative names would
// lead elsewhere. They are made absolute from the page's folder, /Documents/1/Pages:
// "../Resources/f.odttf" drops Pages and becomes /Documents/1/Resources/f.odttf. That folder is
// three levels deep, so four climbs go past the root.
TEST(CellHandler, PartNamesAreResolvedAgainstThePage) {
  CXDMatrixTransform identity = Transform(Gdiplus::Matrix(), {0, 0}, {10, 20});
  const std::string canvas =
      "<Canvas RenderTransform=\"1.000000,0.000000,0.000000,1.000000,0.000,0.000\" "
      "Clip=\"M 0.00,0.00 L 10.00,0.00 L 10.00,20.00 L 0.00,20.00 Z\">";
  struct Case {
    const char16_t* element;
    const char* cell;
  } cases[] = {
      {u"<Glyphs FontUri=\"../Resources/f.odttf\"/>", "<Glyphs FontUri=\"/Documents/1/Resources/f.odttf\"/>"},
      {u"<Glyphs FontUri=\"/Resources/f.odttf\"/>", "<Glyphs FontUri=\"/Resources/f.odttf\"/>"},
      {u"<Glyphs FontUri=\"./f.odttf#1\"/>", "<Glyphs FontUri=\"/Documents/1/Pages/f.odttf#1\"/>"},
      {u"<ImageBrush ImageSource=\"../Resources/i.png\"/>", "<ImageBrush ImageSource=\"/Documents/1/Resources/i.png\"/>"},
      {u"<ImageBrush ImageSource=\"{ColorConvertedBitmap ../Resources/i.tif ../Resources/p.icc}\"/>",
       "<ImageBrush ImageSource=\"{ColorConvertedBitmap /Documents/1/Resources/i.tif /Documents/1/Resources/p.icc}\"/>"},
      {u"<ResourceDictionary Source=\"../Resources/d.dict\"/>",
       "<ResourceDictionary Source=\"/Documents/1/Resources/d.dict\"/>"},
      {u"<Path Fill=\"ContextColor ../p.icc 1,0.5,0.2,0.1,0\"/>",
       "<Path Fill=\"ContextColor /Documents/1/p.icc 1,0.5,0.2,0.1,0\"/>"},
      // Names the page does not resolve stay: a scheme, and a climb past the root.
      {u"<Glyphs FontUri=\"pack://x/f.odttf\"/>", "<Glyphs FontUri=\"pack://x/f.odttf\"/>"},
      {u"<Glyphs FontUri=\"../../../../f.odttf\"/>", "<Glyphs FontUri=\"../../../../f.odttf\"/>"},
      // Other attributes are not names.
      {u"<Canvas Name=\"../x\"/>", "<Canvas Name=\"../x\"/>"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Cell(u"<FixedPage>" + std::u16string(c.element) + u"</FixedPage>", &identity),
              canvas + c.cell + "</Canvas>")
        << c.cell;
}

// The page stays a page of its own here, so its attributes, including the default namespace, are
// kept and the relative FontUri is left alone. Its resources still move to the Canvas that now
// wraps the content.
TEST(PageHandler, APageKeepsItsElementAndGetsOneCanvas) {
  CXDMatrixTransform gutter = Transform(Gdiplus::Matrix(1, 0, 0, 1, 18.898f, 0));
  // Factors have six decimals and offsets three, so the shift reads 18.898 here where a sheet's
  // gutter has 18.90.
  const std::string canvas =
      "<Canvas RenderTransform=\"1.000000,0.000000,0.000000,1.000000,18.898,0.000\" "
      "Clip=\"M 0,0 L 816.00,0 L 816.00,1056.00 L 0, 1056.00 Z\">";
  EXPECT_EQ(InPlace(u"<FixedPage Width=\"816\" Height=\"1056\" xmlns=\"http://schemas.microsoft.com/xps/2005/06\" "
                    u"xml:lang=\"en-US\"><FixedPage.Resources><ResourceDictionary/></FixedPage.Resources>"
                    u"<Glyphs FontUri=\"../Resources/f.odttf\" UnicodeString=\"&lt;&amp;\"/></FixedPage>",
                    &gutter),
            kDecl + "<FixedPage Width=\"816\" Height=\"1056\" xmlns=\"http://schemas.microsoft.com/xps/2005/06\" "
                    "xml:lang=\"en-US\">" +
                canvas +
                "<Canvas.Resources><ResourceDictionary/></Canvas.Resources>"
                "<Glyphs FontUri=\"../Resources/f.odttf\" UnicodeString=\"&lt;&amp;\"/></Canvas></FixedPage>");
  // An empty page element has to be opened up, because the Canvas is written even when there is no
  // content.
  EXPECT_EQ(InPlace(u"<FixedPage Width=\"816\" Height=\"1056\"/>", &gutter),
            kDecl + "<FixedPage Width=\"816\" Height=\"1056\">" + canvas + "</Canvas></FixedPage>");
  // A page size that is no number fails the page.
  InPlace(u"<FixedPage Width=\"1e999\" Height=\"10\"/>", &gutter, E_INVALIDARG);
}

TEST(PageHandler, HandlersRefuseMissingStreamsAndTransforms) {
  CXDMatrixTransform t;
  RecordingStream out;
  // The constructors report bad arguments by throwing, so this turns the exception into its
  // HRESULT. S_OK means that nothing was thrown. Both returns must have the same type for the
  // lambda to compile.
  auto code = [](auto make) {
    try {
      make();
    } catch (const CXDException& e) {
      return e.GetHResult();
    }
    return S_OK;
  };
  // The two handlers use different codes for the same mistake: E_PENDING for a cell, E_POINTER for
  // a page rewritten in place. Each argument is left out in turn with the other one valid.
  EXPECT_EQ(code([&] { CXDLayoutCellHandler h(nullptr, &t, u"/p"); }), E_PENDING);
  EXPECT_EQ(code([&] { CXDLayoutCellHandler h(&out, nullptr, u"/p"); }), E_PENDING);
  EXPECT_EQ(code([&] { CXDLayoutPageHandler h(nullptr, &t); }), E_POINTER);
  EXPECT_EQ(code([&] { CXDLayoutPageHandler h(&out, nullptr); }), E_POINTER);
}

}  // namespace
