// PrintTicket to PostScript: the entries of each kind of node, the level
// filter, the three start texts and the null-ticket text.
#include <gtest/gtest.h>

#include <string>

#include "commalocale.h"
#include "pttest.h"
#include "pttexts.h"

namespace {

using pttest::feature;
using pttest::parse;
using pttest::ticket;

// Tickets written as XML are parsed, turned into PostScript text and compared with exact strings,
// so spacing and order of the output count. The table tests share one path: a body is wrapped into
// a ticket, parsed, and its nodes below the root are written for one level. The start texts and
// the null-ticket text come back as C strings that must be handed to memFree, which a small helper
// does after copying them. Number and escape helpers are checked directly, once under a locale
// with a decimal comma. The allocator is set up before each test.
class Texts : public testing::Test {
 protected:
  void SetUp() override { memInit(16 << 20); }
  // The entries of a ticket body for a level.
  static std::string entries(const std::string& body, int32_t level) {
    // A rejected ticket is reported together with the parser's message and the body, and the run
    // goes on, so the other cases of a table are still checked.
    pttest::Parsed p = parse(ticket(body));
    EXPECT_TRUE(p.accepted) << (p.error.message ? p.error.message : "") << "\n" << body;
    std::string out;
    // Writing starts at the root's first child, so the root itself adds nothing to the result.
    if (p.ticket) ptNodesToPostScript(out, p.ticket->root.firstChild, level);
    ptTicketRelease(p.ticket);
    return out;
  }
  // Copies the text before freeing it. A null pointer becomes "(null)", because building a
  // std::string from null is undefined and this way the comparison simply fails.
  static std::string take(char* text) {
    std::string s = text ? text : "(null)";
    memFree(text);
    return s;
  }
};

// The value goes in as raw XML, so a caller can pass a typed Value as well as a ParameterRef.
std::string scored(const std::string& name, const std::string& value) {
  return "<psf:ScoredProperty name=\"" + name + "\">" + value + "</psf:ScoredProperty>";
}

TEST_F(Texts, EntriesOfEachKindOfNode) {
  const std::string color =
      "<psf:Feature name=\"psk:PageOutputColor\"><psf:Option name=\"psk:Color\">" +
      scored("psk:DeviceBitsPerPixel", "<psf:Value xsi:type=\"xs:integer\">8</psf:Value>") +
      scored("psk:DriverBitsPerPixel", "<psf:Value xsi:type=\"xs:integer\">32</psf:Value>") +
      "</psf:Option></psf:Feature>";
  struct Case {
    const char* what;
    std::string body;
    const char* expected;
  } cases[] = {
      {"option with scored properties", color,
       "/PageOutputColor <</Value /Color /DeviceBitsPerPixel <</Value 8>>/DriverBitsPerPixel <</Value 32>>>>"},
      {"integer parameter", pttest::integerParameter("psk:PageCopies", 1), "/PageCopies <</Value 1>>"},
      {"escaped string",
       "<psf:Feature name=\"psk:PageX\"><psf:Option name=\"psk:O\">" +
           scored("psk:S", "<psf:Value xsi:type=\"xs:string\">a(b)c\\d</psf:Value>") + "</psf:Option></psf:Feature>",
       "/PageX <</Value /O /S <</Value (a\\(b\\)c\\\\d)>>>>"},
      {"decimal", "<psf:ParameterInit name=\"psk:PageScale\"><psf:Value xsi:type=\"xs:decimal\">0.5</psf:Value>"
                  "</psf:ParameterInit>",
       "/PageScale <</Value 0.5>>"},
      {"QName-only scored property",
       "<psf:Feature name=\"psk:PageY\"><psf:Option name=\"psk:O\">" +
           scored("psk:Q", "<psf:Value xsi:type=\"xs:QName\">psk:Thing</psf:Value>") + "</psf:Option></psf:Feature>",
       "/PageY <</Value /O /Q <<>>>>"},
      {"unnamed option writes only its children",
       "<psf:Feature name=\"psk:PageZ\"><psf:Option>" +
           scored("psk:W", "<psf:Value xsi:type=\"xs:integer\">7</psf:Value>") + "</psf:Option></psf:Feature>",
       "/PageZ <</W <</Value 7>>>>"},
      {"reference to a parameter anywhere in the ticket",
       "<psf:Feature name=\"psk:PageMediaSize\"><psf:Option name=\"psk:Custom\">" +
           scored("psk:MediaSizeWidth", "<psf:ParameterRef name=\"psk:PageWidth\"/>") + "</psf:Option></psf:Feature>" +
           pttest::integerParameter("psk:PageWidth", 215900),
       "/PageMediaSize <</Value /Custom /MediaSizeWidth <</Value 215900>>>>/PageWidth <</Value 215900>>"},
      {"missing reference writes nothing, its siblings stay",
       "<psf:Feature name=\"psk:PageMediaSize\"><psf:Option name=\"psk:Custom\">" +
           scored("psk:MediaSizeWidth", "<psf:ParameterRef name=\"psk:Nowhere\"/>") +
           scored("psk:MediaSizeHeight", "<psf:Value xsi:type=\"xs:integer\">2</psf:Value>") +
           "</psf:Option></psf:Feature>",
       "/PageMediaSize <</Value /Custom /MediaSizeWidth <<>>/MediaSizeHeight <</Value 2>>>>"},
      {"references inside a referenced value write nothing",
       "<psf:ParameterInit name=\"psk:PageA\"><psf:Value>x<psf:ParameterRef name=\"psk:PageA\">"
       "<psf:ParameterRef name=\"psk:PageA\"/></psf:ParameterRef></psf:Value></psf:ParameterInit>",
       "/PageA <</Value (x)/Value (x)>>"},
  };
  // The top-level names in these bodies all start with "psk:Page", so the page level lets them
  // through. A new case with a Job or Document name would come out empty here.
  for (const Case& c : cases) EXPECT_EQ(entries(c.body, PT_LEVEL_PAGE), c.expected) << c.what;
}

// The filter looks at the start of a top-level name. Binding and Stack carry no scope and appear
// at each level, and JobInner stays even at page level because it is nested inside Stack.
TEST_F(Texts, EachLevelWritesItsOwnAndTheUnscopedNodes) {
  std::string body = pttest::integerParameter("psk:JobCopiesAllDocuments", 2) +
                     pttest::integerParameter("psk:DocumentCopiesAllPages", 3) +
                     pttest::integerParameter("psk:PageCopies", 4) + feature("psk:Binding", "psk:Left") +
                     "<psf:Feature name=\"psk:Stack\"><psf:Option name=\"psk:A\">"
                     "<psf:Property name=\"psk:JobInner\"><psf:Value>i</psf:Value></psf:Property>"
                     "</psf:Option></psf:Feature>";
  // The index is the level number: 0 for job, 1 for document, 2 for page.
  const char* expected[] = {
      "/JobCopiesAllDocuments <</Value 2>>/Binding <</Value /Left >>/Stack <</Value /A /JobInner <</Value (i)>>>>",
      "/DocumentCopiesAllPages <</Value 3>>/Binding <</Value /Left >>/Stack <</Value /A /JobInner <</Value (i)>>>>",
      "/PageCopies <</Value 4>>/Binding <</Value /Left >>/Stack <</Value /A /JobInner <</Value (i)>>>>",
  };
  for (int32_t level = 0; level < 3; ++level) EXPECT_EQ(entries(body, level), expected[level]) << level;
}

// One ticket holds an entry of each scope, so every start text also shows that it leaves out the
// entries of the other two.
TEST_F(Texts, StartTextsFrameTheEntries) {
  pttest::Parsed p = parse(ticket(pttest::integerParameter("psk:JobCopiesAllDocuments", 3) +
                                  feature("psk:DocumentDuplex", "psk:TwoSidedLongEdge") +
                                  feature("psk:PageOutputColor", "psk:Monochrome")));
  ASSERT_TRUE(p.accepted);
  EXPECT_EQ(take(ptStartJobText(p.ticket)),
            "/ZrtXPSPrintTicket /ProcSet findresource /StartJob get <</JobCopiesAllDocuments <</Value 3>>>> exch exec\n");
  EXPECT_EQ(take(ptStartDocumentText(p.ticket)),
            "/ZrtXPSPrintTicket /ProcSet findresource /StartDocument get <</DocumentDuplex <</Value "
            "/TwoSidedLongEdge >>>> exch exec\n");
  // 18.5 keeps its fraction while whole doubles such as 612 are written without a point.
  const double size[] = {612, 792}, bleed[] = {0, 0, 612, 792}, content[] = {18.5, 18, 575, 756};
  // The procedure lies under five operands: three arrays, the boolean and the dictionary. "6 -1
  // roll" brings it to the top for exec; job and document have a single operand, so exch is enough
  // there.
  EXPECT_EQ(take(ptStartPageText(size, bleed, content, 0, &p.ticket->root)),
            "/ZrtXPSPrintTicket /ProcSet findresource /StartPage get [612 792] [0 0 612 792] [18.5 18 575 756] "
            "false <</PageOutputColor <</Value /Monochrome >>>>\n6 -1 roll exec\n");
  // Without a node to write, the dictionary is still there but empty, which keeps the operand
  // count at five.
  EXPECT_EQ(take(ptStartPageText(size, bleed, content, 1, nullptr)),
            "/ZrtXPSPrintTicket /ProcSet findresource /StartPage get [612 792] [0 0 612 792] [18.5 18 575 756] "
            "true <<>>\n6 -1 roll exec\n");
  // The page text above reads the ticket's root, so the release has to come after it.
  ptTicketRelease(p.ticket);
  // The message is a PostScript string printed by "=", and "stop" then ends the running program.
  EXPECT_EQ(take(ptNullTicketText()),
            "(%%[ Error: Cannot process an invalid \\(NULL\\) PrintTicket. ]%%) =\nstop\n");
}

// With a decimal comma, C formatting would turn 0.5 into "0,5", which PostScript does not read as
// a number. Both the ticket entries and the plain arrays are checked.
TEST_F(Texts, NumbersWriteAPointUnderACommaLocale) {
  ASSERT_TRUE(testlocale::useCommaLocale()) << "no comma locale: run scripts/install-deps";
  EXPECT_EQ(entries("<psf:ParameterInit name=\"psk:PageScale\"><psf:Value xsi:type=\"xs:decimal\">0.5</psf:Value>"
                    "</psf:ParameterInit>",
                    PT_LEVEL_PAGE),
            "/PageScale <</Value 0.5>>");
  const double values[] = {0.5, -1.25, 1e21, 300};
  EXPECT_EQ(ptNumberArray(values, 4), "[0.5 -1.25 1e+21 300]");
  // The locale belongs to the whole process, so it is put back for the tests that follow.
  testlocale::useCLocale();
}

TEST_F(Texts, NumberArraysAndEscapes) {
  // Converts 96ths of an inch to points: 816 × 72 / 96 is 612 and 1056 × 72 / 96 is 792.
  const double page[] = {816 * 72.0 / 96, 1056 * 72.0 / 96};
  EXPECT_EQ(ptNumberArray(page, 2), "[612 792]");
  // Six significant digits are kept, so 123456789 is rounded to 1.23457e+08.
  const double odd[] = {1.0 / 3, 123456789};
  EXPECT_EQ(ptNumberArray(odd, 2), "[0.333333 1.23457e+08]");
  // A count of zero gives just the brackets, although the array has elements.
  EXPECT_EQ(ptNumberArray(odd, 0), "[]");
  EXPECT_EQ(ptEscapeString("a(b)c\\d"), "a\\(b\\)c\\\\d");
  EXPECT_EQ(ptEscapeString(""), "");
}

}  // namespace
