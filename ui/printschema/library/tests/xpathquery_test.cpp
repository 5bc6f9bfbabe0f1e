/*
 * Builds queries step by step with CXDXPathQuery and checks both the exact text and the nodes it
 * selects in a loaded ticket. Each Add call appends one step to the query or returns a failure
 * code, and Text, GetQuery and Expression read the result. The other tests cover which names and
 * prefixes are accepted, what a refused step leaves behind, long queries and copies. Selecting
 * needs the document's SelectionNamespaces property to declare the same framework prefix that the
 * query was constructed with.
 */
#include <functional>

#include "printschema/xpathquery.h"
#include "test_util.h"

namespace {

using namespace pstest;

// One row of the table: build adds the steps and returns the first failure or the last step's
// result, text is the exact query expected, and selects lists what that query must find in the
// ticket, empty when nothing matches.
struct QueryCase {
  const char* what;
  std::function<HRESULT(CXDXPathQuery&)> build;
  const char16_t* text;
  std::vector<std::u16string> selects;
};

TEST(XPathQuery, QueriesAsTheySelect) {
  auto doc = LoadDoc(Ticket(kUsual));
  // MSXML resolves a prefix in an XPath expression through this property, not through the
  // declarations inside the document, so without it the psf: steps could not be evaluated.
  ASSERT_EQ(doc->setProperty(CComBSTR(u"SelectionNamespaces"),
                             CComVariant((std::u16string(u"xmlns:psf='") + kPrintSchemaFrameworkNamespace + u"'").c_str())),
            S_OK);
  // Named steps are joined with //, so a nested element is found at whatever depth it lies, while
  // an option is joined with / and must be a direct child. An option can be a psf:Option element
  // or the psf:Value of an OptionName property, so AddOptionValue produces a union. The operator |
  // joins complete expressions, which is why the whole path stands on both sides, two features
  // long in the nested case.
  const QueryCase cases[] = {
      {"feature", [](auto& q) { return q.AddFeature(u"psk:", u"PageMediaSize"); },
       u"//psf:Feature[@name = \"psk:PageMediaSize\"]", {u"psk:PageMediaSize"}},
      {"scored property of a feature",
       [](auto& q) {
         HRESULT hr = q.AddFeature(u"psk:", u"PageMediaSize");
         return SUCCEEDED(hr) ? q.AddScoredProperty(u"psk:", u"MediaSizeWidth") : hr;
       },
       u"//psf:Feature[@name = \"psk:PageMediaSize\"]//psf:ScoredProperty[@name = \"psk:MediaSizeWidth\"]",
       {u"psk:MediaSizeWidth"}},
      {"option element",
       [](auto& q) {
         HRESULT hr = q.AddFeature(u"psk:", u"PageMediaSize");
         return SUCCEEDED(hr) ? q.AddOptionValue(u"psk:") : hr;
       },
       u"//psf:Feature[@name = \"psk:PageMediaSize\"]/psf:Option | //psf:Feature[@name = \"psk:PageMediaSize\"]"
       u"/psf:ScoredProperty[@name = \"psk:OptionName\"]/psf:Value",
       {u"psk:ISOA4"}},
      {"option given as OptionName",
       [](auto& q) {
         HRESULT hr = q.AddFeature(u"psk:", u"DocumentCollate");
         return SUCCEEDED(hr) ? q.AddOptionValue(u"psk:") : hr;
       },
       u"//psf:Feature[@name = \"psk:DocumentCollate\"]/psf:Option | //psf:Feature[@name = \"psk:DocumentCollate\"]"
       u"/psf:ScoredProperty[@name = \"psk:OptionName\"]/psf:Value",
       {u"=psk:Collated"}},
      {"nested maker feature's option",
       [](auto& q) {
         HRESULT hr = q.AddFeature(u"psk:", u"JobNUpAllDocumentsContiguously");
         if (SUCCEEDED(hr)) hr = q.AddFeature(u"qnpsk:", u"BorderLine");
         return SUCCEEDED(hr) ? q.AddOptionValue(u"psk:") : hr;
       },
       u"//psf:Feature[@name = \"psk:JobNUpAllDocumentsContiguously\"]//psf:Feature[@name = \"qnpsk:BorderLine\"]"
       u"/psf:Option | //psf:Feature[@name = \"psk:JobNUpAllDocumentsContiguously\"]//psf:Feature[@name = "
       u"\"qnpsk:BorderLine\"]/psf:ScoredProperty[@name = \"psk:OptionName\"]/psf:Value",
       {u"qnpsk:SolidLine"}},
      {"parameter initialiser", [](auto& q) { return q.AddParameterInit(u"psk:", u"JobCopiesAllDocuments"); },
       u"//psf:ParameterInit[@name = \"psk:JobCopiesAllDocuments\"]", {u"psk:JobCopiesAllDocuments"}},
      {"maker property inside a property",
       [](auto& q) {
         HRESULT hr = q.AddProperty(u"qnpsk:", u"PageMediaSizeData");
         return SUCCEEDED(hr) ? q.AddProperty(u"qnpsk:", u"CustomUnitType") : hr;
       },
       u"//psf:Property[@name = \"qnpsk:PageMediaSizeData\"]//psf:Property[@name = \"qnpsk:CustomUnitType\"]",
       {u"qnpsk:CustomUnitType"}},
      {"option value on an empty query: the root level only", [](auto& q) { return q.AddOptionValue(u"psk:"); },
       u"/psf:Option | /psf:ScoredProperty[@name = \"psk:OptionName\"]/psf:Value", {}},
      {"cleared, then one step",
       [](auto& q) {
         // The result can be ignored because Clear drops this step, and the expected text holds
         // only the one added afterwards.
         q.AddFeature(u"psk:", u"PageMediaSize");
         q.Clear();
         return q.AddFeature(u"qnpsk:", u"JobSleepTime");
       },
       u"//psf:Feature[@name = \"qnpsk:JobSleepTime\"]", {u"qnpsk:JobSleepTime"}},
      {"empty keyword prefix", [](auto& q) { return q.AddFeature(u"", u"PageMediaSize"); },
       u"//psf:Feature[@name = \"PageMediaSize\"]", {}},
  };
  for (const QueryCase& c : cases) {
    SCOPED_TRACE(c.what);
    CXDXPathQuery q(u"psf:");
    ASSERT_EQ(c.build(q), S_OK);
    CComBSTR text;
    ASSERT_EQ(q.GetQuery(&text), S_OK);
    EXPECT_EQ(Str(text), c.text);
    EXPECT_EQ(Selected(doc, text), c.selects);
    // The descendant form the documents evaluate selects the same nodes.
    EXPECT_EQ(Selected(doc, q.Expression()), c.selects);
  }
}

TEST(XPathQuery, EmptyKeywordPrefixMatchesUnprefixedNames) {
  // The ticket binds the framework namespace to f: and writes its name attributes without a
  // prefix, so the query needs f: for the elements and nothing before the keywords.
  auto doc = LoadDoc(std::u16string(u"<f:PrintTicket xmlns:f=\"") + kPrintSchemaFrameworkNamespace +
                     u"\"><f:Feature name=\"PageMediaSize\"><f:Option name=\"ISOA4\"/></f:Feature></f:PrintTicket>");
  doc->setProperty(CComBSTR(u"SelectionNamespaces"),
                   CComVariant((std::u16string(u"xmlns:f='") + kPrintSchemaFrameworkNamespace + u"'").c_str()));
  CXDXPathQuery q(u"f:");
  // A null keyword prefix is accepted and adds nothing before the name.
  ASSERT_EQ(q.AddFeature(nullptr, u"PageMediaSize"), S_OK);
  ASSERT_EQ(q.AddOptionValue(nullptr), S_OK);
  EXPECT_EQ(Selected(doc, q.Text()), std::vector<std::u16string>{u"ISOA4"});
}

// Names that are not QNames and malformed framework prefixes are refused, so
// no text can change what a query selects.
TEST(XPathQuery, RefusesWhatIsNotAName) {
  // The first entry would close the quoted literal and add a branch selecting other nodes if it
  // were copied into the query. A second colon is refused whether it comes from the prefix, as in
  // a:b: with C, or from the name, as in x:y:z.
  const struct {
    const char16_t* prefix;
    const char16_t* name;
  } badNames[] = {
      {u"psk:", u"A\"] | //*[@name=\""}, {u"psk:", u"A B"}, {u"psk:", u""}, {u"psk:", u"1st"},
      {u"a:b:", u"C"}, {u"psk:", u"A/B"}, {u"psk:", u"A]"}, {u"", u"x:y:z"},
  };
  for (const auto& b : badNames) {
    CXDXPathQuery q(u"psf:");
    EXPECT_EQ(q.AddFeature(b.prefix, b.name), E_INVALIDARG) << std::string(b.name, b.name + 3);
    EXPECT_EQ(q.AddScoredProperty(b.prefix, b.name), E_INVALIDARG);
    EXPECT_EQ(q.AddProperty(b.prefix, b.name), E_INVALIDARG);
    EXPECT_EQ(q.AddParameterInit(b.prefix, b.name), E_INVALIDARG);
    // All four refused calls ran on the same object, and none of them left any text behind.
    EXPECT_EQ(std::u16string(q.Text()), u"");
  }
  CXDXPathQuery unicode(u"psf:");
  // Letters outside ASCII are accepted, as are a digit, a dot and a hyphen after the first
  // character.
  EXPECT_EQ(unicode.AddFeature(u"psk:", u"Gr\u00F6\u00DFe_1.x-y"), S_OK);

  // Each prefix breaks one rule: no closing colon, a space, a leading digit, nothing before the
  // colon, a quote and bracket. The constructor accepts them silently, and the error appears when
  // a step is added.
  for (const char16_t* psf : {u"psf", u"p f:", u"1p:", u":", u"a\"]:"}) {
    CXDXPathQuery q(psf);
    EXPECT_EQ(q.AddFeature(u"psk:", u"A"), E_INVALIDARG);
    EXPECT_EQ(q.AddOptionValue(u"psk:"), E_INVALIDARG);
    EXPECT_EQ(q.AddProperty(u"psk:", u"A"), E_INVALIDARG);
  }
  CXDXPathQuery q(u"psf:");
  // The keyword prefix is checked here too, because it is written inside the quoted OptionName
  // literal.
  EXPECT_EQ(q.AddOptionValue(u"psk\"]"), E_INVALIDARG);

  // Without a framework prefix.
  for (const char16_t* none : {static_cast<const char16_t*>(nullptr), u""}) {
    // A missing framework prefix differs from a malformed one: features, scored properties and
    // options fail with E_FAIL, but properties and parameter initialisers return S_OK and add
    // nothing. A caller cannot tell from S_OK alone that a step was added.
    CXDXPathQuery n(none);
    EXPECT_EQ(n.AddFeature(u"psk:", u"A"), E_FAIL);
    EXPECT_EQ(n.AddScoredProperty(u"psk:", u"A"), E_FAIL);
    EXPECT_EQ(n.AddOptionValue(u"psk:"), E_FAIL);
    EXPECT_EQ(n.AddProperty(u"psk:", u"A"), S_OK);
    EXPECT_EQ(n.AddParameterInit(u"psk:", u"A"), S_OK);
    EXPECT_EQ(std::u16string(n.Text()), u"");
  }
}

// Every ASCII character against the XML name rule: letters and "_" start a
// name; digits, "-" and "." may only follow.
TEST(XPathQuery, AsciiNameCharacters) {
  for (char16_t c = 1; c < 0x80; ++c) {
    bool letter = (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || c == u'_';
    bool follows = letter || (c >= u'0' && c <= u'9') || c == u'-' || c == u'.';
    // Neither array has a terminator, so the length must be passed. Each character is tried alone
    // and after a valid first letter: "-" fails alone but passes in "a-", and ":" fails both ways.
    const char16_t alone[] = {c};
    const char16_t second[] = {u'a', c};
    EXPECT_EQ(XDIsNCName(alone, 1), letter) << static_cast<int>(c);
    EXPECT_EQ(XDIsNCName(second, 2), follows) << static_cast<int>(c);
  }
}

// A refused step leaves the query as it was, and a query longer than the
// object holds on its own still reads back whole.
TEST(XPathQuery, RefusedStepsAndLongQueries) {
  CXDXPathQuery q(u"psf:");
  ASSERT_EQ(q.AddFeature(u"psk:", u"A"), S_OK);
  // The step after this refusal must attach directly to the feature, with no partial text between
  // them.
  EXPECT_EQ(q.AddScoredProperty(u"psk:", u"not a name"), E_INVALIDARG);
  ASSERT_EQ(q.AddScoredProperty(u"psk:", u"B"), S_OK);
  EXPECT_EQ(std::u16string(q.Text()), u"//psf:Feature[@name = \"psk:A\"]//psf:ScoredProperty[@name = \"psk:B\"]");

  CXDXPathQuery longer(u"psf:");
  std::u16string expected;
  // The names grow by one x per step, so the steps run from 36 to 75 characters and the whole
  // query reaches 2,220.
  for (int i = 0; i < 40; ++i) {
    std::u16string name = u"Feature" + std::u16string(static_cast<size_t>(i), u'x');
    ASSERT_EQ(longer.AddFeature(u"psk:", name.c_str()), S_OK);
    expected += u"//psf:Feature[@name = \"psk:" + name + u"\"]";
  }
  EXPECT_EQ(std::u16string(longer.Text()), expected);
  // The copy must carry the complete long text, not just the part that fits in the object itself.
  CXDXPathQuery copy(longer);
  EXPECT_EQ(std::u16string(copy.Text()), expected);
}

TEST(XPathQuery, CopyAndGetQuery) {
  CXDXPathQuery q(u"psf:");
  ASSERT_EQ(q.AddFeature(u"psk:", u"A"), S_OK);
  CXDXPathQuery copy(q);
  // Extending the copy must leave the source alone, so the two may not share their text.
  ASSERT_EQ(copy.AddScoredProperty(u"psk:", u"B"), S_OK);
  EXPECT_EQ(std::u16string(q.Text()), u"//psf:Feature[@name = \"psk:A\"]");
  // The variable must hold null or a BSTR the caller owns, since GetQuery frees the old value
  // before it stores the new one; an uninitialised pointer would be freed as well.
  BSTR held = SysAllocString(u"old");  // freed by GetQuery
  ASSERT_EQ(copy.GetQuery(&held), S_OK);
  EXPECT_EQ(std::u16string(held), u"//psf:Feature[@name = \"psk:A\"]//psf:ScoredProperty[@name = \"psk:B\"]");
  SysFreeString(held);
  EXPECT_EQ(q.GetQuery(nullptr), E_POINTER);
}

}  // namespace
