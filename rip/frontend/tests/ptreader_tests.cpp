// The PrintTicket reader: what it builds, each error it gives (code,
// message, line and column), the page-details record, and the merge of a
// level's ticket onto the level above.
#include <gtest/gtest.h>

#include <string>

#include "commalocale.h"
#include "pttest.h"

namespace {

using pttest::describe;
using pttest::feature;
using pttest::parse;
using pttest::ticket;

// The reader works on state that belongs to no object: one parser, one current ticket and one
// page-details record, shared by all tests. pttest::parse hands the ticket over and clears the
// reader's, so a test releases what it was given, and one that calls ptParserStart itself must
// also drop the current ticket.
class Reader : public testing::Test {
 protected:
  void SetUp() override { memInit(16 << 20); }
};

// Features inside one another, with no line breaks, so the column of each start tag can be
// computed. An opening tag takes 27 characters up to F9 and 28 from F10 to F99.
std::string nested(int depth) {
  std::string open, close;
  for (int i = 0; i < depth; ++i) {
    open += "<psf:Feature name=\"psk:F" + std::to_string(i) + "\">";
    close = "</psf:Feature>" + close;
  }
  return open + close;
}

// An empty type leaves the attribute out, which makes the value a string. The Value tag starts at
// column 32 and untyped text at 43; with xs:integer or xs:decimal the text starts at 65, with
// xs:QName at 63. The expected error columns rest on these numbers.
std::string value(const std::string& type, const std::string& text) {
  std::string attribute = type.empty() ? "" : " xsi:type=\"" + type + "\"";
  return "<psf:ParameterInit name=\"psk:P\"><psf:Value" + attribute + ">" + text + "</psf:Value></psf:ParameterInit>";
}

std::string details(const std::string& attributes) {
  return std::string("<pd:PageDetails xmlns:pd=\"") + kxPageDetailsNamespace + "\">\n<pd:Page " + attributes +
         "/>\n</pd:PageDetails>";
}

TEST_F(Reader, BuildsTheTreeInDocumentOrder) {
  // Puts every kind of node and value into one ticket: nested and unnamed options, a parameter
  // reference, string, integer, decimal and qualified-name values, a name without prefix, one that
  // starts with a digit and one with a non-ASCII letter.
  std::string body =
      feature("psk:JobDuplexAllDocumentsContiguously", "psk:TwoSidedLongEdge") +
      "<psf:Feature name=\"psk:PageMediaSize\"><psf:Option name=\"psk:ISOA4\">"
      "<psf:ScoredProperty name=\"psk:MediaSizeWidth\"><psf:ParameterRef name=\"psk:W\"/></psf:ScoredProperty>"
      "<psf:ScoredProperty name=\"psk:Kind\"><psf:Value xsi:type=\"xs:QName\">psk:Cut</psf:Value></psf:ScoredProperty>"
      "</psf:Option></psf:Feature>"
      "<psf:Property name=\"psk:PageDeviceName\"><psf:Value>  42 </psf:Value></psf:Property>"
      "<psf:ParameterInit name=\"psk:A\"><psf:Value xsi:type=\"xs:integer\"> 42 </psf:Value></psf:ParameterInit>"
      "<psf:ParameterInit name=\"psk:B\"><psf:Value xsi:type=\"xs:decimal\">0.25</psf:Value></psf:ParameterInit>"
      "<psf:Feature name=\"Plain\"><psf:Option><psf:Attribute name=\"x\"/></psf:Option></psf:Feature>"
      "<psf:Feature name=\"psk:3x5\"><psf:Option name=\"psk:\xC3\x84rger\"/></psf:Feature>";
  // In the notation of describe, k: stands for the keywords namespace. The untyped value keeps its
  // blanks, '  42 ', while the integer loses them and reads 42.
  const char expected[] =
      "F k:JobDuplexAllDocumentsContiguously(O k:TwoSidedLongEdge) "
      "F k:PageMediaSize(O k:ISOA4(S k:MediaSizeWidth(R k:W) S k:Kind(V=k:Cut))) "
      "P k:PageDeviceName(V='  42 ') I k:A(V=42) I k:B(V=0.25) F Plain(O) F k:3x5(O k:\xC3\x84rger)";
  std::string text = ticket(body);
  // Whole, and in pieces of one byte: the same tree.
  for (size_t chunk : {size_t{0}, size_t{1}, size_t{7}}) {
    // A chunk of 0 passes the whole text at once. Pieces of one byte cut through tags, values and
    // the two bytes of the letter in the last option's name, so the reader must carry its state
    // from one call to the next.
    pttest::Parsed p = parse(text, chunk);
    EXPECT_TRUE(p.accepted) << chunk;
    EXPECT_FALSE(p.error.pending);
    EXPECT_EQ(describe(p.ticket), expected) << chunk;
    ASSERT_NE(p.ticket, nullptr);
    EXPECT_TRUE(ptTicketAtRoot(p.ticket));
    // The unprefixed name has no namespace; an Option may be unnamed.
    PtNode* plain = ptTicketFeature(p.ticket, "Plain");
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(plain->name->ns, nullptr);
    EXPECT_EQ(plain->firstChild->name, nullptr);
    // Each parse gives the test a reference of its own, to be released once per pass.
    ptTicketRelease(p.ticket);
  }
}

TEST_F(Reader, AcceptsItsLimitsAndOldVersions) {
  // The limits are met exactly here: 63 features inside the PrintTicket make 64 levels. One level
  // or one byte more is refused in ErrorsGiveCodeMessageLineAndColumn. Versions below 1 are
  // accepted, 2 is not.
  struct Case {
    const char* what;
    std::string text;
  } cases[] = {
      {"64 levels", ticket(nested(63))},
      {"16384 bytes of value", ticket(value("", std::string(16384, 'v')))},
      {"version 0", "<psf:PrintTicket xmlns:psf=\"" + std::string(pttest::kFramework) + "\" version=\"0\"/>"},
      {"version -1", "<psf:PrintTicket xmlns:psf=\"" + std::string(pttest::kFramework) + "\" version=\"-1\"/>"},
      {"int32 extremes", ticket(value("xs:integer", "-2147483648") + value("xs:integer", "2147483647"))},
  };
  for (const Case& c : cases) {
    // Pieces of 4096 bytes make the 16384-byte value arrive in at least four calls, so the limit
    // is checked on the collected text and not on one piece.
    pttest::Parsed p = parse(c.text, 4096);
    EXPECT_TRUE(p.accepted) << c.what << ": " << (p.error.message ? p.error.message : "");
    ptTicketRelease(p.ticket);
  }
}

TEST_F(Reader, APrintTicketInsideAValueStartsTheTicketAgain) {
  std::string inner = "<psf:PrintTicket version=\"1\">" + feature("psk:PageB", "psk:X") + "</psf:PrintTicket>";
  // The inner PrintTicket opens while a Value is still collecting text. The outer parameter must
  // not appear in the result, and the end tags that follow the inner ticket must still be
  // accepted.
  pttest::Parsed p = parse(ticket("<psf:ParameterInit name=\"psk:A\"><psf:Value>text" + inner +
                                  "more</psf:Value></psf:ParameterInit>"));
  ASSERT_TRUE(p.accepted) << (p.error.message ? p.error.message : "");
  // The inner ticket is the one read; the outer Value's text goes nowhere.
  EXPECT_EQ(describe(p.ticket), "F k:PageB(O k:X)");
  // Neither "text" nor "more" may end up as a value on the new root.
  EXPECT_EQ(p.ticket->root.valueType, PT_NO_VALUE);
  ptTicketRelease(p.ticket);
}

// Lines count from 1 and columns from 0. An error in an element stands at its start tag. An error
// in the content of a Value stands at its end tag, when the text is complete: "abc" starts at
// column 65 and is reported at 68. The full buffer is noticed earlier, while the text comes in,
// and stands at the start of the text, 43.
TEST_F(Reader, ErrorsGiveCodeMessageLineAndColumn) {
  const std::string fw = pttest::kFramework;
  struct Case {
    std::string text;
    // In these rows 3 goes with a well-formed thing that is not recognised (version, type,
    // element, namespace), 4 with an exceeded limit, and 2 with the rest, including errors of the
    // XML itself.
    int32_t code;
    const char* message;
    // For the stack overflow the position is the tag of F63: 10 × 27 + 53 × 28 = 1754 characters
    // of F0 to F62 come before it.
    int32_t line, column;
  } cases[] = {
      {"<psf:PrintTicket xmlns:psf=\"" + fw + "\"/>", 2, "PrintTicket version attribute missing.", 1, 0},
      {"<psf:PrintTicket xmlns:psf=\"" + fw + "\" version=\"1.0\"/>", 2,
       "PrintTicket version attribute not an integer.", 1, 0},
      {"<psf:PrintTicket xmlns:psf=\"" + fw + "\" version=\"2\"/>", 3,
       "PrintTicket version attribute value not recognised.", 1, 0},
      {ticket("<psf:Feature/>"), 2, "Feature name attribute missing.", 2, 0},
      {ticket("<psf:Feature name=\"psk:\"/>"), 2, "Feature name attribute is not a qualified name.", 2, 0},
      {ticket(" <psf:Option name=\" \"/>"), 2, "Option name attribute is not a qualified name.", 2, 1},
      {ticket("<psf:ScoredProperty/>"), 2, "ScoredProperty name attribute missing.", 2, 0},
      {ticket("<psf:ScoredProperty name=\"a)\"/>"), 2, "ScoredProperty name attribute is not a qualified name.", 2, 0},
      {ticket("<psf:Property/>"), 2, "Property name attribute missing.", 2, 0},
      {ticket("<psf:Property name=\"psk:a{b\"/>"), 2, "Property name attribute is not a qualified name.", 2, 0},
      {ticket("<psf:ParameterInit/>"), 2, "ParameterInit name attribute missing.", 2, 0},
      {ticket("<psf:ParameterInit name=\"k:a/b\"/>"), 2, "ParameterInit name attribute is not a qualified name.", 2, 0},
      {ticket("<psf:ParameterRef/>"), 2, "ParameterRef name attribute missing.", 2, 0},
      {ticket("<psf:ParameterRef name=\"\"/>"), 2, "ParameterRef name attribute is not a qualified name.", 2, 0},
      {ticket(value("xs:float", "1")), 3, "Value type attribute not recognised.", 2, 32},
      {ticket(value("xs:", "1")), 2, "Value type attribute is not a qualified name.", 2, 32},
      {ticket(value("xs:integer", "abc")), 2, "Value data is not an integer.", 2, 68},
      {ticket(value("xs:integer", "2147483648")), 2, "Value data is not an integer.", 2, 75},
      {ticket(value("xs:integer", "-2147483649")), 2, "Value data is not an integer.", 2, 76},
      {ticket(value("xs:decimal", "x")), 2, "Value data is not a decimal.", 2, 66},
      {ticket(value("xs:decimal", "inf")), 2, "Value data is not a decimal.", 2, 68},
      {ticket(value("xs:decimal", "nan")), 2, "Value data is not a decimal.", 2, 68},
      {ticket(value("xs:decimal", "1e999")), 2, "Value data is not a decimal.", 2, 70},
      {ticket(value("xs:QName", "psk:")), 2, "Value data is not a qualified name.", 2, 67},
      {ticket(value("xs:QName", "psk:a]b")), 2, "Value data is not a qualified name.", 2, 70},
      {ticket("<psf:Bogus/>"), 3, "Unrecognised element.", 2, 0},
      {ticket("<o:Feature xmlns:o=\"urn:other\" name=\"psk:A\"/>"), 3, "Unrecognised namespace.", 2, 0},
      {ticket("<Feature name=\"psk:A\"/>"), 3, "Unrecognised namespace.", 2, 0},
      {ticket(nested(64)), 4, "Element stack overflow.", 2, 10 * 27 + 53 * 28},  // the 65th level,
      {ticket(value("", std::string(16385, 'v'))), 4, "Value character data buffer full.", 2, 43},
      {ticket("<psf:Feature name=\"psk:A\"></psf:Option>"), 2, "mismatched tag", 2, 28},
      {"<psf:Feature xmlns:psf=\"" + fw + "\" name=\"psk:A\"/>", 2, "Feature outside a PrintTicket.", 1, 0},
      {details("Size=\"816\""), 2, "Page Size attribute value not valid.", 2, 0},
      {details("Size=\"816,1056 \""), 2, "Page Size attribute value not valid.", 2, 0},
      {details("Size=\"inf,1056\""), 2, "Page Size attribute value not valid.", 2, 0},
      {details("Size=\"816,1056\" BleedBox=\"0,0,816\""), 2, "Page BleedBox attribute value not valid.", 2, 0},
      {details("ContentBox=\"0,0,1,1,\" BleedBox=\"0;0;1;1\""), 2, "Page BleedBox attribute value not valid.", 2, 0},
      {details("ContentBox=\"0,0,nan,1\""), 2, "Page ContentBox attribute value not valid.", 2, 0},
  };
  for (const Case& c : cases) {
    // Passes the text whole, so each error comes from a single ptParseChunk call.
    pttest::Parsed p = parse(c.text);
    EXPECT_FALSE(p.accepted) << c.message;
    EXPECT_TRUE(p.error.pending) << c.message;
    EXPECT_EQ(p.error.code, c.code) << c.message;
    EXPECT_STREQ(p.error.message, c.message);
    // The length leaves out the terminating zero.
    EXPECT_EQ(p.error.messageLength, static_cast<int32_t>(std::strlen(c.message))) << c.message;
    EXPECT_EQ(p.error.line, c.line) << c.message;
    EXPECT_EQ(p.error.column, c.column) << c.message;
    ptTicketRelease(p.ticket);
  }
}

// Blanks before a name are skipped and the first blank after it ends it, so "psk:Trail more" gives
// Trail. Letters outside ASCII are accepted, but the multiplication sign U+00D7 is not a name
// character.
TEST_F(Reader, LocalNamesMustBeNameCharacters) {
  struct Case {
    // Put into the XML as it stands, so a&lt;b reaches the reader as a<b.
    const char* name;
    const char* local;  // null: refused
  } cases[] = {
      {"psk:3x5", "3x5"},          {"  psk:Lead", "Lead"},      {"psk:Trail more", "Trail"},
      {"NoColon", "NoColon"},      {"psk:a.b-c_d", "a.b-c_d"},  {"psk:\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9"},
      {"psk:x(y)print", nullptr},  {"psk:a/b", nullptr},        {"psk:a%b", nullptr},
      {"psk:a&lt;b", nullptr},     {"psk:a[b", nullptr},        {"psk:a:b", nullptr},
      {"psk:a\\b", nullptr},       {"psk:", nullptr},           {"psk:\xC3\x97", nullptr},  // U+00D7
  };
  for (const Case& c : cases) {
    pttest::Parsed p = parse(ticket(std::string("<psf:Feature name=\"") + c.name + "\"/>"));
    EXPECT_EQ(p.accepted, c.local != nullptr) << c.name;
    if (c.local) {
      // The search goes by the exact local name, so finding the node shows that prefix, blanks and
      // trailing words were cut off.
      PtNode* f = ptTicketFeature(p.ticket, c.local);
      ASSERT_NE(f, nullptr) << c.name;
    }
    ptTicketRelease(p.ticket);
  }
}

TEST_F(Reader, NamesTakeTheNamespaceOfTheirPrefixWhereTheyStand) {
  // The first feature redeclares psk on its own tag, and that must already hold for its own name
  // attribute. The second comes after that scope has ended and gets the outer meaning back. The
  // prefix none is declared nowhere.
  std::string body =
      "<psf:Feature name=\"psk:A\" xmlns:psk=\"urn:inner\"><psf:Option name=\"psk:B\"/></psf:Feature>"
      "<psf:Feature name=\"psk:C\"><psf:Option name=\"none:D\"/></psf:Feature>";
  pttest::Parsed p = parse(ticket(body));
  ASSERT_TRUE(p.accepted);
  // An undeclared prefix is no error: the option keeps its local name D and has no namespace.
  EXPECT_EQ(describe(p.ticket), "F {urn:inner}A(O {urn:inner}B) F k:C(O D)");
  ptTicketRelease(p.ticket);
}

TEST_F(Reader, PageDetailsKeepWhatARecordLeavesOut) {
  pttest::Parsed p = parse(details("Size=\"816,1056\" BleedBox=\"-1,-2,818,1060\" ContentBox=\"10,20,796,1016.5\""));
  ASSERT_TRUE(p.accepted);
  // A reference to the reader's one record, so the parses below show through it without a new
  // call.
  const PtPageDetails& d = ptPageDetails();
  EXPECT_EQ(d.size[0], 816);
  EXPECT_EQ(d.size[1], 1056);
  EXPECT_EQ(d.bleedBox[0], -1);
  EXPECT_EQ(d.bleedBox[3], 1060);
  EXPECT_EQ(d.contentBox[3], 1016.5);
  p = parse(details("Size=\"100,200\""));
  ASSERT_TRUE(p.accepted);
  EXPECT_EQ(d.size[0], 100);
  // The second record gives only Size, so the bleed box is still that of the first.
  EXPECT_EQ(d.bleedBox[2], 818);
  // A bad box leaves the earlier values.
  p = parse(details("Size=\"1,2\" ContentBox=\"1,2,3\""));
  EXPECT_FALSE(p.accepted);
  // Attributes take effect one by one: Size was stored before the box failed, so a refused record
  // can still have changed part of the details.
  EXPECT_EQ(d.size[0], 1);
  // Three numbers don't make a box, and none of them is stored: the value is still 796 from the
  // first record.
  EXPECT_EQ(d.contentBox[2], 796);
}

// C library functions such as strtod take the decimal point from the locale. Under a comma locale
// they would read "0.5" as 0, so the reader has to parse independently of it.
TEST_F(Reader, NumbersReadAPointUnderACommaLocale) {
  ASSERT_TRUE(testlocale::useCommaLocale()) << "no comma locale: run scripts/install-deps";
  pttest::Parsed p = parse(ticket(value("xs:decimal", "0.5")) + "");
  ASSERT_TRUE(p.accepted);
  PtNode* init = ptTicketParameterInit(p.ticket, "P");
  ASSERT_NE(init, nullptr);
  // The parameter's first child is its Value node, which carries the number.
  EXPECT_EQ(init->firstChild->value.decimal, 0.5);
  ptTicketRelease(p.ticket);
  // A comma stops a number.
  p = parse(ticket(value("xs:decimal", "1,5")));
  ASSERT_TRUE(p.accepted);
  // The digits before the comma are taken and the rest is ignored. Only text with no usable
  // number, such as "x", is refused.
  EXPECT_EQ(ptTicketParameterInit(p.ticket, "P")->firstChild->value.decimal, 1.0);
  ptTicketRelease(p.ticket);
  // Here the comma separates two numbers while the point belongs to the first, so both roles must
  // hold at once.
  p = parse(details("Size=\"816.5,1056\""));
  EXPECT_TRUE(p.accepted);
  EXPECT_EQ(ptPageDetails().size[0], 816.5);
  // The locale is process-wide and would otherwise stay in force for the tests that follow.
  testlocale::useCLocale();
}

TEST_F(Reader, ChunkWithoutALiveParserFails) {
  // Makes sure no parser is alive, whatever ran before. A chunk is then refused with 0, both here
  // and after a parser was started and ended again.
  ptParserEnd();
  EXPECT_EQ(ptParseChunk("<x/>", 4), 0);
  ASSERT_TRUE(ptParserStart());
  ptParserEnd();
  EXPECT_EQ(ptParseChunk("<x/>", 4), 0);
}

// ---- The merge -----------------------------------------------------------------

TEST_F(Reader, MergeOntoTheLevelAbove) {
  // Declared on both tickets: k2 is a second prefix for the keywords URI and o belongs to another
  // URI. Nodes must match by URI and local name, never by prefix.
  const std::string other = " xmlns:k2=\"" + std::string(pttest::kKeywords) + "\" xmlns:o=\"urn:other\"";
  struct Case {
    const char* what;
    std::string parent;    // body of the parent ticket
    const char* captured;  // body of the captured ticket; null: none written
    // A ticket can set names scoped to its own level or a lower one: a document's ticket may set a
    // Page feature, but a page's ticket can't change a Job one. Names without a scope prefix are
    // taken from the parent only.
    int32_t level;
    // A replaced node keeps the parent's place and a new one goes to the end, so the order counts
    // here as well as the content.
    const char* merged;
  } cases[] = {
      {"a page's job feature leaves the job's", pttest::integerParameter("psk:JobCopiesAllDocuments", 1),
       "<psf:ParameterInit name=\"psk:JobCopiesAllDocuments\"><psf:Value xsi:type=\"xs:integer\">3</psf:Value>"
       "</psf:ParameterInit>",
       PT_LEVEL_PAGE, "I k:JobCopiesAllDocuments(V=1)"},
      {"a new page feature comes after the inherited ones",
       feature("psk:PageOutputColor", "psk:Color") + feature("psk:JobStaple", "psk:None"),
       "<psf:Feature name=\"psk:PageNew\"><psf:Option name=\"psk:On\"/></psf:Feature>"
       "<psf:Feature name=\"psk:PageOutputColor\"><psf:Option name=\"psk:Monochrome\"/></psf:Feature>",
       PT_LEVEL_PAGE, "F k:PageOutputColor(O k:Monochrome) F k:JobStaple(O k:None) F k:PageNew(O k:On)"},
      {"a document's PageMediaSize replaces the job's in its place",
       feature("psk:PageMediaSize", "psk:NorthAmericaLetter") + feature("psk:DocumentX", "psk:A"),
       "<psf:Feature name=\"psk:PageMediaSize\"><psf:Option name=\"psk:ISOA4\"/></psf:Feature>",
       PT_LEVEL_DOCUMENT, "F k:PageMediaSize(O k:ISOA4) F k:DocumentX(O k:A)"},
      {"an unscoped name is only inherited", feature("psk:Stapling", "psk:A"),
       "<psf:Feature name=\"psk:Stapling\"><psf:Option name=\"psk:B\"/></psf:Feature>"
       "<psf:Feature name=\"psk:Binding\"><psf:Option name=\"psk:C\"/></psf:Feature>",
       PT_LEVEL_JOB, "F k:Stapling(O k:A)"},
      {"the same URI under another prefix replaces, another URI does not",
       feature("psk:PageMediaSize", "psk:Letter") + feature("psk:PageOrientation", "psk:Portrait"),
       "<psf:Feature name=\"k2:PageMediaSize\"><psf:Option name=\"k2:ISOA4\"/></psf:Feature>"
       "<psf:Feature name=\"o:PageOrientation\"><psf:Option name=\"o:Landscape\"/></psf:Feature>",
       PT_LEVEL_PAGE,
       "F k:PageMediaSize(O k:ISOA4) F k:PageOrientation(O k:Portrait) "
       "F {urn:other}PageOrientation(O {urn:other}Landscape)"},
      {"a root Property has a scope, deeper ones are copied with their parent",
       "<psf:Property name=\"psk:JobName\"><psf:Value>a</psf:Value></psf:Property>",
       "<psf:Property name=\"psk:JobName\"><psf:Value>b</psf:Value></psf:Property>", PT_LEVEL_JOB,
       "P k:JobName(V='b')"},
  };
  for (const Case& c : cases) {
    pttest::Parsed parent = parse(ticket(c.parent, other));
    ASSERT_TRUE(parent.accepted) << c.what;
    // Checks that the body parses; this ticket is never merged, because parse has already taken it
    // away from the reader.
    pttest::Parsed captured = parse(ticket(c.captured, other));
    ASSERT_TRUE(captured.accepted) << c.what;
    // The merge takes the reader's current ticket as the captured one.
    ASSERT_TRUE(ptParserStart());
    std::string text = ticket(c.captured, other);
    // Parsed without pttest::parse, which would release the current ticket before ptTicketMerge
    // could use it.
    ASSERT_EQ(ptParseChunk(text.data(), static_cast<int32_t>(text.size())), 1);
    ptParserEnd();
    PtTicket* merged = nullptr;
    ASSERT_TRUE(ptTicketMerge(&merged, parent.ticket, c.level)) << c.what;
    EXPECT_EQ(describe(merged), c.merged) << c.what;
    EXPECT_NE(merged, parent.ticket);
    // The merge built a ticket of its own and holds no reference to the parent, so the two can be
    // released in either order.
    EXPECT_EQ(parent.ticket->refCount, 1);
    // Drops the reader's own reference, so that the next row starts without a current ticket.
    ptReleaseCurrentTicket();
    ptTicketRelease(merged);
    ptTicketRelease(parent.ticket);
    ptTicketRelease(captured.ticket);
  }
}

TEST_F(Reader, MergeWithoutACapturedTicketSharesTheParent) {
  pttest::Parsed parent = parse(ticket(feature("psk:PageMediaSize", "psk:ISOA4")));
  // The precondition of this case: parse has left the reader empty, as when a level writes no
  // ticket.
  ASSERT_EQ(ptCurrentTicket(), nullptr);
  PtTicket* merged = nullptr;
  ASSERT_TRUE(ptTicketMerge(&merged, parent.ticket, PT_LEVEL_PAGE));
  EXPECT_EQ(merged, parent.ticket);
  // No copy is made. The result is the parent with one more reference, so it takes two releases
  // and must not be changed through either pointer.
  EXPECT_EQ(parent.ticket->refCount, 2);
  ptTicketRelease(merged);
  ptTicketRelease(parent.ticket);

  // A missing parent counts as an empty ticket.
  std::string text = ticket(feature("psk:PageMediaSize", "psk:ISOA4") + feature("psk:JobX", "psk:Y"));
  ASSERT_TRUE(ptParserStart());
  ASSERT_EQ(ptParseChunk(text.data(), static_cast<int32_t>(text.size())), 1);
  ptParserEnd();
  ASSERT_TRUE(ptTicketMerge(&merged, nullptr, PT_LEVEL_DOCUMENT));
  // Only the Page feature is kept. JobX is refused at document level even though there is no
  // parent value it could override.
  EXPECT_EQ(describe(merged), "F k:PageMediaSize(O k:ISOA4)");
  ptTicketRelease(merged);
  ptReleaseCurrentTicket();
}

TEST_F(Reader, ScopesAndSearch) {
  // Has one name for each scope and several that only look scoped: "Jo" is shorter than the prefix
  // Job, JobInner sits under an option without a name, and JobQ sits under a named property.
  std::string body = feature("psk:JobA", "psk:X") + feature("psk:DocumentB", "psk:X") +
                     feature("psk:PageC", "psk:X") + feature("psk:Jo", "psk:X") +
                     "<psf:Feature name=\"psk:PageD\"><psf:Option><psf:Property name=\"psk:JobInner\">"
                     "<psf:Value>v</psf:Value></psf:Property></psf:Option></psf:Feature>"
                     "<psf:Property name=\"psk:PageP\"><psf:Property name=\"psk:JobQ\"><psf:Value>w</psf:Value>"
                     "</psf:Property></psf:Property>" +
                     pttest::integerParameter("psk:DocumentCopiesAllPages", 2);
  pttest::Parsed p = parse(ticket(body));
  ASSERT_TRUE(p.accepted);
  struct Case {
    const PtNode* node;
    // 0 is Job, 1 Document, 2 Page and -1 no scope. The prefix of the name counts only when no
    // named node stands between it and the root: JobInner passes because its Option has no name
    // and gets 0, while JobQ below PageP gets -1.
    int32_t scope;
  } cases[] = {
      {ptTicketFeature(p.ticket, "JobA"), 0},
      {ptTicketFeature(p.ticket, "DocumentB"), 1},
      {ptTicketFeature(p.ticket, "PageC"), 2},
      {ptTicketFeature(p.ticket, "Jo"), -1},
      {ptTicketFeature(p.ticket, "PageC")->firstChild, -1},  // an Option
      {ptFindNode(&p.ticket->root, PT_PROPERTY, "JobInner", true), 0},  // its Option has no name
      {ptFindNode(&p.ticket->root, PT_PROPERTY, "PageP", false), 2},
      {ptFindNode(&p.ticket->root, PT_PROPERTY, "JobQ", true), -1},
      {ptTicketParameterInit(p.ticket, "DocumentCopiesAllPages"), 1},
  };
  for (const Case& c : cases) {
    // Ends the test when a lookup found nothing, before ptNodeScope gets the pointer.
    ASSERT_NE(c.node, nullptr);
    EXPECT_EQ(ptNodeScope(c.node), c.scope) << c.node->name->local;
  }
  // The last argument selects a search below the direct children. JobInner lies deeper, so without
  // it the result is null, although the same name was found above.
  EXPECT_EQ(ptFindNode(&p.ticket->root, PT_PROPERTY, "JobInner", false), nullptr);
  EXPECT_EQ(ptFindParameterInit(&p.ticket->root, "Missing"), nullptr);
  ptTicketRelease(p.ticket);
}

}  // namespace
