/*
 * Tests the document wrapper CXDPrintTicketDoc and its capabilities sibling against documents
 * loaded from text. The first tests cover prefixes, reading, writing, removing and number parsing
 * on plain documents. The later ones repeat such work inside a CXDReadOnlyDocument scope, which
 * lets wrappers on the same document share an element index, the root's declarations and the names
 * written so far. There the plain searches serve as the yardstick: the scope may change how an
 * answer is found, but not the answer. The last test covers the text set on its own.
 */
#include "printschema/accessors.h"
#include "test_util.h"

namespace {

using namespace pstest;

// The parameter is a set of prefixes, so each test here runs once for every set listed at the
// instantiation below.
class Spellings : public ::testing::TestWithParam<Spelling> {};

// A ticket that uses other prefixes for the same namespaces reads the same.
TEST_P(Spellings, ReadsFeaturesOptionsPropertiesAndParameters) {
  const Spelling& s = GetParam();
  auto doc = LoadDoc(Ticket(s));
  CXDPrintTicketDoc t(kMakerKeywordsNamespace, FALSE, doc);
  // The prefixes are handed out with their colon, ready to be put in front of a keyword.
  EXPECT_EQ(Str(t.PsfPrefix()), s.f + u":");
  EXPECT_EQ(Str(t.PskPrefix()), s.k + u":");
  EXPECT_EQ(Str(t.MakerPrefix()), s.m + u":");
  EXPECT_EQ(Str(t.XsiPrefix()), s.i + u":");
  EXPECT_EQ(Str(t.XsdPrefix()), s.d + u":");

  CComBSTR option;
  // 7 is neither TRUE nor FALSE, so the later checks fail if the flag is not written.
  BOOL maker = 7;
  EXPECT_EQ(t.GetOptionName(FALSE, u"PageMediaSize", &option.m_str, &maker), S_OK);
  EXPECT_EQ(Str(option), u"ISOA4");
  EXPECT_EQ(maker, FALSE);
  EXPECT_EQ(t.GetOptionName(FALSE, u"DocumentCollate", &option.m_str), S_OK);  // from its OptionName
  EXPECT_EQ(Str(option), u"Collated");
  EXPECT_EQ(t.GetOptionName(TRUE, u"JobSleepTime", &option.m_str, &maker), S_OK);
  EXPECT_EQ(Str(option), u"Manual");
  EXPECT_EQ(maker, TRUE);
  // The first flag belongs to the outer feature and the second to the inner one: a maker's
  // sub-feature can sit in a keywords feature, and the flag that comes back describes the option.
  EXPECT_EQ(t.GetSubFeatureOptionName(FALSE, u"JobNUpAllDocumentsContiguously", TRUE, u"BorderLine",
                                      &option.m_str, &maker),
            S_OK);
  EXPECT_EQ(Str(option), u"SolidLine");
  EXPECT_EQ(maker, TRUE);
  EXPECT_EQ(t.GetSubFeatureOptionName(FALSE, u"JobNUpAllDocumentsContiguously", FALSE, u"PresentationDirection",
                                      &option.m_str),
            S_OK);
  EXPECT_EQ(Str(option), u"RightBottom");
  // The unnamed N-up option has no name: a sub-feature read takes names only.
  EXPECT_EQ(t.GetOptionName(FALSE, u"Missing", &option.m_str), E_NOT_FOUND);

  LONG value = 0;
  EXPECT_EQ(t.GetScoredPropertyValue(u"PageMediaSize", u"MediaSizeHeight", &value), S_OK);
  EXPECT_EQ(value, 297000);
  // The property holds no value of its own. Its ParameterRef names a ParameterInit, and 5000 is
  // read from there.
  EXPECT_EQ(t.GetScoredPropertyValue(u"JobBindAllDocuments", u"BindingGutter", &value), S_OK);  // its ParameterRef
  EXPECT_EQ(value, 5000);
  EXPECT_EQ(t.GetScoredPropertyValue(u"PageMediaSize", u"Nothing", &value), E_NOT_FOUND);

  // Queries can also be built by hand and passed as text. NewQuery starts one for this document,
  // and the caller supplies the prefix of the names.
  CXDXPathQuery q = t.NewQuery();
  ASSERT_EQ(q.AddParameterInit(t.KeywordPrefix(FALSE), u"JobCopiesAllDocuments"), S_OK);
  EXPECT_EQ(t.GetNodeInt(q.Text(), &value), S_OK);
  EXPECT_EQ(value, 2);
  CXDXPathQuery p = t.NewQuery();
  ASSERT_EQ(p.AddProperty(t.MakerPrefix(), u"CustomUnitType"), S_OK);
  CComBSTR text;
  EXPECT_EQ(t.GetNodeText(p.Text(), &text.m_str), S_OK);
  EXPECT_EQ(Str(text), u"mm");

  CComPtr<IXMLDOMNode> feature;
  EXPECT_EQ(t.FeatureExists(u"JobBindAllDocuments", &feature), S_OK);
  EXPECT_NE(feature, nullptr);
  EXPECT_EQ(t.FeatureExists(u"JobSleepTime"), E_NOT_FOUND);  // a maker feature is not a keywords one
}

// Writes use the document's own prefixes and read back the same.
TEST_P(Spellings, WritesAndRemovesWithTheDocumentsPrefixes) {
  const Spelling& s = GetParam();
  auto doc = LoadDoc(Ticket(s));
  CXDPrintTicketDoc t(kMakerKeywordsNamespace, FALSE, doc);
  CComPtr<IXMLDOMNode> root;
  ASSERT_EQ(t.SelectRoot(&root), S_OK);

  // RemoveFeature returns S_FALSE although the ticket holds this feature. The code is the same
  // when there is nothing to remove, so it can't tell the two cases apart; FeatureExists can.
  EXPECT_EQ(t.RemoveFeature(FALSE, u"PageMediaSize"), S_FALSE);
  CComPtr<IXMLDOMElement> feature, option, width, ref, init;
  ASSERT_EQ(t.SetFeatureOption(u"PageMediaSize", u"CustomMediaSize", &feature, &option), S_OK);
  // One call makes both halves of a parameter: the reference, which goes into the scored property,
  // and the init with the value, which goes under the root. Both come back detached, and the value
  // is found again only when both have been placed.
  ASSERT_EQ(t.CreateParameterInit(FALSE, u"PageMediaSizeMediaSizeWidth", 100000, &ref, &init), S_OK);
  ASSERT_EQ(t.CreateScoredPropertyWithChild(FALSE, u"MediaSizeWidth", ref, &width), S_OK);
  ASSERT_EQ(option->appendChild(width, nullptr), S_OK);
  ASSERT_EQ(root->appendChild(feature, nullptr), S_OK);
  ASSERT_EQ(root->appendChild(init, nullptr), S_OK);
  CComPtr<IXMLDOMElement> data, unit;
  ASSERT_EQ(t.CreateProperty(TRUE, u"Extra", &data), S_OK);
  ASSERT_EQ(t.CreatePropertyWithValue(TRUE, u"Count", 42, &unit), S_OK);
  ASSERT_EQ(data->appendChild(unit, nullptr), S_OK);
  ASSERT_EQ(root->appendChild(data, nullptr), S_OK);

  std::u16string xml = XmlOf(feature);
  std::u16string f = s.f + u":", k = s.k + u":";
  // The option is already inside the feature that SetFeatureOption returned, so it was never
  // appended by the test. The prefixes are those of the document, and the placed element needs no
  // declarations of its own.
  EXPECT_EQ(xml, u"<" + f + u"Feature name=\"" + k + u"PageMediaSize\"><" + f + u"Option name=\"" + k +
                     u"CustomMediaSize\"><" + f + u"ScoredProperty name=\"" + k + u"MediaSizeWidth\"><" + f +
                     u"ParameterRef name=\"" + k + u"PageMediaSizeMediaSizeWidth\"/></" + f + u"ScoredProperty></" +
                     f + u"Option></" + f + u"Feature>");
  // The number form of CreatePropertyWithValue writes the integer type by itself.
  EXPECT_EQ(XmlOf(unit), u"<" + f + u"Property name=\"" + s.m + u":Count\"><" + f + u"Value " + s.i + u":type=\"" +
                             s.d + u":integer\">42</" + f + u"Value></" + f + u"Property>");

  // Reloaded from its serialised form, the ticket reads what was written.
  CComBSTR all;
  ASSERT_EQ(doc->get_xml(&all), S_OK);
  // A second document made from the serialised text has no tie to the first wrapper, so what it
  // reads must have been in the markup.
  auto again = LoadDoc(Str(all));
  CXDPrintTicketDoc r(kMakerKeywordsNamespace, FALSE, again);
  CComBSTR name;
  EXPECT_EQ(r.GetOptionName(FALSE, u"PageMediaSize", &name.m_str), S_OK);
  EXPECT_EQ(Str(name), u"CustomMediaSize");
  LONG value = 0;
  EXPECT_EQ(r.GetScoredPropertyValue(u"PageMediaSize", u"MediaSizeWidth", &value), S_OK);
  EXPECT_EQ(value, 100000);
  // Count lies inside Extra and not directly under the root, and is still found. Unlike
  // RemoveFeature, this call tells a removal, S_OK, from a name that is not there, S_FALSE.
  EXPECT_EQ(r.RemoveProperty(u"Count"), S_OK);
  EXPECT_EQ(r.RemoveProperty(u"Count"), S_FALSE);
  EXPECT_EQ(r.RemoveParameterInit(FALSE, u"PageMediaSizeMediaSizeWidth"), S_OK);
  // The scored property is still in place, but its reference now points to nothing, which reads as
  // not found.
  EXPECT_EQ(r.GetScoredPropertyValue(u"PageMediaSize", u"MediaSizeWidth", &value), E_NOT_FOUND);
}

INSTANTIATE_TEST_SUITE_P(Prefixes, Spellings, ::testing::Values(kUsual, kOther));

// Declares the framework namespace alone and leaves the names without prefixes, for tests on what
// a wrapper does when the keywords and maker namespaces are missing.
const char16_t kBareTemplate[] =
    u"<{f}:PrintTicket xmlns:{f}=\"{F}\" version=\"1\">"
    u"<{f}:Feature name=\"PageMediaSize\"><{f}:Option name=\"ISOA4\"/></{f}:Feature>"
    u"<{f}:Feature name=\"JobSleepTime\"><{f}:Option name=\"Manual\"/></{f}:Feature>"
    u"</{f}:PrintTicket>";

TEST(PrintSchemaDoc, DeclaresMissingNamespacesWhenAsked) {
  auto doc = LoadDoc(Fill(kBareTemplate, {{u"f", u"psf"}, {u"F", kPrintSchemaFrameworkNamespace}}));
  CComPtr<IXMLDOMElement> root;
  ASSERT_EQ(doc->get_documentElement(&root), S_OK);
  // Takes the first name that would be generated, so the wrapper has to pass over it.
  ASSERT_EQ(root->setAttribute(CComBSTR(u"xmlns:ns0001"), CComVariant(u"urn:taken")), S_OK);
  {
    // With FALSE a wrapper leaves the root alone and reports a null prefix for a namespace that is
    // not declared.
    CXDPrintTicketDoc off(kMakerKeywordsNamespace, FALSE, doc);
    EXPECT_EQ(off.MakerPrefix(), nullptr);
    EXPECT_EQ(off.PskPrefix(), nullptr);
  }
  CXDPrintTicketDoc on(kMakerKeywordsNamespace, TRUE, doc);
  // The three well-known namespaces get their usual prefixes, while the maker's has no preferred
  // one here and gets a generated name.
  EXPECT_EQ(Str(on.PskPrefix()), u"psk:");
  EXPECT_EQ(Str(on.XsiPrefix()), u"xsi:");
  EXPECT_EQ(Str(on.XsdPrefix()), u"xsd:");
  EXPECT_EQ(Str(on.MakerPrefix()), u"ns0002:");  // ns0001 is taken
  CComVariant v;
  // Reading the attribute from the root shows that the declaration went into the document and is
  // not just known to the wrapper.
  ASSERT_EQ(root->getAttribute(CComBSTR(u"xmlns:ns0002"), &v), S_OK);
  EXPECT_EQ(Str(v.bstrVal), kMakerKeywordsNamespace);
  // A second wrapper finds what the first declared.
  CXDPrintTicketDoc later(kMakerKeywordsNamespace, FALSE, doc);
  EXPECT_EQ(Str(later.MakerPrefix()), u"ns0002:");
}

// A preferred prefix already bound to another URI is not rebound: the
// document's own meaning of that prefix stays.
TEST(PrintSchemaDoc, PreferredPrefixInUseIsNotRebound) {
  auto doc = LoadDoc(std::u16string(u"<psf:PrintTicket xmlns:psf=\"") + kPrintSchemaFrameworkNamespace +
                     u"\" xmlns:psk=\"urn:something-else\"/>");
  CXDPrintTicketDoc t(kMakerKeywordsNamespace, TRUE, doc);
  // With psk taken, the keywords namespace gets the first generated prefix and the maker's the
  // next one, so one run of numbers serves both.
  EXPECT_EQ(Str(t.PskPrefix()), u"ns0001:");
  EXPECT_EQ(Str(t.MakerPrefix()), u"ns0002:");
  CComPtr<IXMLDOMElement> root;
  doc->get_documentElement(&root);
  CComVariant v;
  root->getAttribute(CComBSTR(u"xmlns:psk"), &v);
  EXPECT_EQ(Str(v.bstrVal), u"urn:something-else");
}

// Without the maker's namespace nothing counts as the maker's: an unprefixed
// keyword is no maker keyword.
TEST(PrintSchemaDoc, NoMakerNamespaceMeansNoMakerItems) {
  auto doc = LoadDoc(Fill(kBareTemplate, {{u"f", u"psf"}, {u"F", kPrintSchemaFrameworkNamespace}}));
  CXDPrintTicketDoc t(kMakerKeywordsNamespace, FALSE, doc);
  CComBSTR option;
  BOOL maker = 7;
  // The keywords form with an empty prefix matches unprefixed names.
  EXPECT_EQ(t.GetOptionName(FALSE, u"PageMediaSize", &option.m_str, &maker), S_OK);
  EXPECT_EQ(Str(option), u"ISOA4");
  EXPECT_EQ(maker, FALSE);
  // The template does hold a JobSleepTime feature, but without a prefix. If a missing maker prefix
  // were treated as an empty one, this read would find it and the removal below would delete it.
  EXPECT_EQ(t.GetOptionName(TRUE, u"JobSleepTime", &option.m_str, &maker), E_NOT_FOUND);
  EXPECT_EQ(t.GetSubFeatureOptionName(TRUE, u"JobSleepTime", FALSE, u"X", &option.m_str), E_NOT_FOUND);
  EXPECT_EQ(t.RemoveFeature(TRUE, u"JobSleepTime"), S_FALSE);
  EXPECT_EQ(t.RemoveProperty(u"JobSleepTime"), S_FALSE);
  EXPECT_EQ(t.RemoveParameterInit(TRUE, u"JobSleepTime"), S_FALSE);
  // Both features are still there, so none of the removals above matched an unprefixed name.
  EXPECT_EQ(Selected(doc, (std::u16string(u"//psf:Feature")).c_str()).size(), 2u);
  BSTR name = SysAllocString(u"ISOA4");
  // A name without a prefix is a success that changes nothing, and the flag is still written.
  EXPECT_EQ(t.StripKeywordPrefix(&name, &maker), S_OK);
  EXPECT_EQ(std::u16string(name), u"ISOA4");
  EXPECT_EQ(maker, FALSE);
  SysFreeString(name);
}

TEST(PrintSchemaDoc, StripKeywordPrefix) {
  auto doc = LoadDoc(Ticket(kOther));
  CXDPrintTicketDoc t(kMakerKeywordsNamespace, FALSE, doc);
  // The document binds k to the keywords namespace and m to the maker's. An unknown prefix stays,
  // since it may carry a meaning of its own, and a prefix with nothing behind it leaves an empty
  // text.
  const struct {
    const char16_t* in;
    bool askMaker;
    const char16_t* out;
    BOOL maker;
  } cases[] = {
      {u"k:ISOA4", true, u"ISOA4", FALSE}, {u"m:Manual", true, u"Manual", TRUE},
      {u"m:Manual", false, u"m:Manual", FALSE},  // without the flag a maker name keeps its prefix
      {u"x:Other", true, u"x:Other", FALSE},     {u"k:", true, u"", FALSE},
  };
  for (const auto& c : cases) {
    BSTR text = SysAllocString(c.in);
    BOOL maker = 7;
    // The BSTR is passed by address and may be replaced, so the variable is read and freed only
    // after the call.
    ASSERT_EQ(t.StripKeywordPrefix(&text, c.askMaker ? &maker : nullptr), S_OK);
    EXPECT_EQ(std::u16string(text), c.out);
    if (c.askMaker) {
      EXPECT_EQ(maker, c.maker);
    }
    SysFreeString(text);
  }
  BSTR empty = SysAllocString(u"");
  EXPECT_EQ(t.StripKeywordPrefix(&empty), E_INVALIDARG);
  SysFreeString(empty);
  EXPECT_EQ(t.StripKeywordPrefix(nullptr), E_POINTER);
}

// Malformed input is a clear failure, never a crash.
TEST(PrintSchemaDoc, ConstructionFailures) {
  // The four documents fail alike, with E_FAIL, though the wrapper is told to declare what is
  // missing: the framework namespace must already be bound to a prefix and the root must be of the
  // right kind.
  const char16_t* tickets[] = {
      u"<PrintTicket xmlns=\"{F}\" version=\"1\"/>",                   // framework only as default namespace
      u"<psf:PrintTicket xmlns:psf=\"urn:wrong\"/>",                   // no framework namespace
      u"<psf:PrintCapabilities xmlns:psf=\"{F}\"/>",                   // not a ticket
      u"<psf:PrintTicket xmlns:psf=\"{F}\"><psf:Feature name=\"a\">",  // does not parse: an empty document
  };
  for (const char16_t* text : tickets) {
    auto doc = LoadDoc(Fill(text, {{u"F", kPrintSchemaFrameworkNamespace}}));
    EXPECT_EQ(Thrown([&] { CXDPrintTicketDoc t(kMakerKeywordsNamespace, TRUE, doc); }), E_FAIL);
  }
  // A missing document has a code of its own, E_PENDING, and a missing maker namespace gives
  // E_INVALIDARG.
  EXPECT_EQ(Thrown([&] { CXDPrintTicketDoc t(kMakerKeywordsNamespace, TRUE, nullptr); }), E_PENDING);
  EXPECT_EQ(Thrown([&] { CXDPrintTicket t(kMakerKeywordsNamespace, nullptr); }), E_PENDING);
  auto ticket = LoadDoc(Ticket(kUsual));
  EXPECT_EQ(Thrown([&] { CXDPrintTicketDoc t(nullptr, TRUE, ticket); }), E_INVALIDARG);
}

TEST(PrintSchemaDoc, RemoveFeatureTakesItsParameterInits) {
  // Two features of the same name refer to the parameters A and B, with another feature between
  // them. C belongs to neither and stands between A and B, so taking neighbours along by position
  // would show.
  const char16_t kTemplate[] =
      u"<psf:PrintTicket xmlns:psf=\"{F}\" xmlns:psk=\"{K}\">"
      u"<psf:Feature name=\"psk:JobBindAllDocuments\"><psf:Option name=\"psk:BindLeft\">"
      u"<psf:ScoredProperty name=\"psk:BindingGutter\"><psf:ParameterRef name=\"psk:A\"/></psf:ScoredProperty>"
      u"</psf:Option></psf:Feature>"
      u"<psf:Feature name=\"psk:Other\"><psf:Option name=\"psk:X\"/></psf:Feature>"
      u"<psf:Feature name=\"psk:JobBindAllDocuments\"><psf:Option name=\"psk:BindTop\">"
      u"<psf:ScoredProperty name=\"psk:BindingGutter\"><psf:ParameterRef name=\"psk:B\"/></psf:ScoredProperty>"
      u"</psf:Option></psf:Feature>"
      u"<psf:ParameterInit name=\"psk:A\"><psf:Value>1</psf:Value></psf:ParameterInit>"
      u"<psf:ParameterInit name=\"psk:C\"><psf:Value>3</psf:Value></psf:ParameterInit>"
      u"<psf:ParameterInit name=\"psk:B\"><psf:Value>2</psf:Value></psf:ParameterInit>"
      u"</psf:PrintTicket>";
  auto doc = LoadDoc(Fill(kTemplate, {{u"F", kPrintSchemaFrameworkNamespace}, {u"K", kPrintSchemaKeywordsNamespace}}));
  CXDPrintTicketDoc t(kMakerKeywordsNamespace, FALSE, doc);
  EXPECT_EQ(t.RemoveFeature(FALSE, u"JobBindAllDocuments"), S_FALSE);
  // Both features are gone together with the inits they referred to. Other stays, and so does C,
  // which nothing refers to.
  EXPECT_EQ(Selected(doc, u"/psf:PrintTicket/*"), (std::vector<std::u16string>{u"psk:Other", u"psk:C"}));
  EXPECT_EQ(t.RemoveFeature(FALSE, u"JobBindAllDocuments"), S_FALSE);  // none was there
  EXPECT_EQ(t.RemoveFeature(FALSE, u""), E_INVALIDARG);
}

// With an index built in a scope that follows the changes, a removal is
// worked out from the index: it takes what the searches take, also features
// nested in a feature or in a parameter that goes with another.
TEST(PrintSchemaDoc, RemoveFeatureFromTheIndexTakesWhatTheSearchesTake) {
  // The outer feature refers to A and the feature nested in it to D. The first init of A holds a
  // further feature of the same name, and that one refers to B. So one removal has to take A in
  // both copies, D, B and the last feature, and leave Other and C.
  const char16_t kTemplate[] =
      u"<psf:PrintTicket xmlns:psf=\"{F}\" xmlns:psk=\"{K}\">"
      u"<psf:Feature name=\"psk:JobBindAllDocuments\"><psf:Option name=\"psk:BindLeft\">"
      u"<psf:ScoredProperty name=\"psk:BindingGutter\"><psf:ParameterRef name=\"psk:A\"/></psf:ScoredProperty>"
      u"<psf:Feature name=\"psk:JobBindAllDocuments\"><psf:Option><psf:ScoredProperty name=\"psk:G\">"
      u"<psf:ParameterRef name=\"psk:D\"/></psf:ScoredProperty></psf:Option></psf:Feature>"
      u"</psf:Option></psf:Feature>"
      u"<psf:Feature name=\"psk:Other\"><psf:Option name=\"psk:X\"/></psf:Feature>"
      u"<psf:ParameterInit name=\"psk:A\"><psf:Feature name=\"psk:JobBindAllDocuments\"><psf:Option>"
      u"<psf:ScoredProperty name=\"psk:G\"><psf:ParameterRef name=\"psk:B\"/></psf:ScoredProperty>"
      u"</psf:Option></psf:Feature></psf:ParameterInit>"
      u"<psf:ParameterInit name=\"psk:C\"><psf:Value>3</psf:Value></psf:ParameterInit>"
      u"<psf:ParameterInit name=\"psk:B\"><psf:Value>2</psf:Value></psf:ParameterInit>"
      u"<psf:ParameterInit name=\"psk:D\"><psf:Value>4</psf:Value></psf:ParameterInit>"
      u"<psf:ParameterInit name=\"psk:A\"><psf:Value>1</psf:Value></psf:ParameterInit>"
      u"<psf:Feature name=\"psk:JobBindAllDocuments\"><psf:Option name=\"psk:BindTop\"/></psf:Feature>"
      u"</psf:PrintTicket>";
  const std::u16string xml =
      Fill(kTemplate, {{u"F", kPrintSchemaFrameworkNamespace}, {u"K", kPrintSchemaKeywordsNamespace}});
  // Filled by the first round, which works by searches, and compared in the second. The order
  // false, true of the loop is therefore needed.
  std::u16string searched;
  for (bool indexed : {false, true}) {
    SCOPED_TRACE(indexed ? "from the index" : "by searches");
    auto doc = LoadDoc(xml);
    // A scope over the root alone has no index of its own accord; FollowChanges on the next line
    // is what allows one, so the first round is left to search.
    CXDReadOnlyDocument scope(doc, CXDReadOnlyDocument::kRoot);
    if (indexed) scope.FollowChanges();
    CXDPrintTicketDoc t(kMakerKeywordsNamespace, FALSE, doc);
    if (indexed) {
      // Without an index the second round would search as well and prove nothing, so the test
      // stops here.
      ASSERT_NE(scope.Index(), nullptr);
    }
    EXPECT_EQ(t.RemoveFeature(FALSE, u"JobBindAllDocuments"), S_FALSE);
    EXPECT_EQ(Selected(doc, u"/psf:PrintTicket/*"), (std::vector<std::u16string>{u"psk:Other", u"psk:C"}));
    if (indexed) {
      // Compares the whole document, not just the children of the root listed above.
      EXPECT_EQ(XmlOf(doc), searched);
    } else {
      searched = XmlOf(doc);
    }
    // The second call works on a document without the feature, and must cope with an index that
    // the first removal made out of date.
    EXPECT_EQ(t.RemoveFeature(FALSE, u"JobBindAllDocuments"), S_FALSE);
  }
}

TEST(PrintSchemaDoc, ValuesThroughParameterReferences) {
  const char16_t kTemplate[] =
      u"<psf:PrintTicket xmlns:psf=\"{F}\" xmlns:psk=\"{K}\">"
      u"<psf:Feature name=\"psk:F\"><psf:Option>"
      u"<psf:ScoredProperty name=\"psk:Missing\"><psf:ParameterRef name=\"psk:Nowhere\"/></psf:ScoredProperty>"
      u"<psf:ScoredProperty name=\"psk:Found\"><psf:ParameterRef name=\"psk:P\"/></psf:ScoredProperty>"
      u"<psf:ScoredProperty name=\"psk:Empty\"/>"
      u"</psf:Option></psf:Feature>"
      u"<psf:ParameterInit name=\"psk:Q\"><psf:Value>1</psf:Value></psf:ParameterInit>"
      u"<psf:ParameterInit name=\"psk:P\"><psf:Value> 17 </psf:Value></psf:ParameterInit>"
      u"</psf:PrintTicket>";
  auto doc = LoadDoc(Fill(kTemplate, {{u"F", kPrintSchemaFrameworkNamespace}, {u"K", kPrintSchemaKeywordsNamespace}}));
  CXDPrintTicketDoc t(kMakerKeywordsNamespace, FALSE, doc);
  auto query = [&](LPCWSTR sp) {
    CXDXPathQuery q = t.NewQuery();
    q.AddFeature(u"psk:", u"F");
    q.AddScoredProperty(u"psk:", sp);
    // The query dies with the lambda and Text points into it, so the text is copied out.
    return std::u16string(q.Text());
  };
  CComBSTR text;
  // The scored property exists but its reference leads nowhere. GetValueText reports that as
  // S_FALSE, no value, while GetNodeText calls it not found; an empty scored property counts as no
  // value too.
  EXPECT_EQ(t.GetValueText(query(u"Missing").c_str(), &text.m_str), S_FALSE);
  EXPECT_EQ(t.GetNodeText(query(u"Missing").c_str(), &text.m_str), E_NOT_FOUND);
  EXPECT_EQ(t.GetValueText(query(u"Empty").c_str(), &text.m_str), S_FALSE);
  EXPECT_EQ(t.GetValueText(query(u"Found").c_str(), &text.m_str), S_OK);
  // The spaces around the number in the Value are not part of the text read.
  EXPECT_EQ(Str(text), u"17");
  EXPECT_EQ(t.GetValueText(u"", &text.m_str), E_INVALIDARG);
}

// Numbers from ticket text: decimal, lenient at the end, but never wrapped.
TEST(PrintSchemaDoc, NumbersFromTicketText) {
  // Leading spaces and a sign are accepted and reading stops at the first character that is no
  // digit, so "  -12mm" is -12. A text without digits gives 0 with S_OK. Numbers are refused from
  // one step beyond the 32-bit limits on, and the 99 shows that the out value then stays
  // untouched.
  const struct {
    const char16_t* text;
    HRESULT hr;
    LONG value;
  } cases[] = {
      {u"42", S_OK, 42},
      {u"  -12mm", S_OK, -12},
      {u"+7", S_OK, 7},
      {u"abc", S_OK, 0},
      {u"", S_OK, 0},
      {u"2147483647", S_OK, INT32_MAX},
      {u"-2147483648", S_OK, INT32_MIN},
      {u"2147483648", XD_E_NUMBER_OVERFLOW, 99},
      {u"-2147483649", XD_E_NUMBER_OVERFLOW, 99},
      {u"99999999999999999999999", XD_E_NUMBER_OVERFLOW, 99},
  };
  for (const auto& c : cases) {
    auto doc = LoadDoc(Fill(u"<psf:PrintTicket xmlns:psf=\"{F}\" xmlns:psk=\"{K}\"><psf:Feature name=\"psk:F\">"
                            u"<psf:Option><psf:ScoredProperty name=\"psk:S\"><psf:Value>{V}</psf:Value>"
                            u"</psf:ScoredProperty></psf:Option></psf:Feature></psf:PrintTicket>",
                            {{u"F", kPrintSchemaFrameworkNamespace}, {u"K", kPrintSchemaKeywordsNamespace},
                             {u"V", c.text}}));
    CXDPrintTicketDoc t(kMakerKeywordsNamespace, FALSE, doc);
    LONG value = 99;
    EXPECT_EQ(t.GetScoredPropertyValue(u"F", u"S", &value), c.hr) << std::string(c.text, c.text + 3);
    EXPECT_EQ(value, c.value);
    // Asks for the scored property anywhere in the document, without its feature, to check that
    // GetNodeInt treats the numbers as GetScoredPropertyValue does.
    CXDXPathQuery q = t.NewQuery();
    q.AddScoredProperty(u"psk:", u"S");
    value = 99;
    EXPECT_EQ(t.GetNodeInt(q.Text(), &value), c.hr);
    EXPECT_EQ(value, c.value);
  }
}

// Appended to the root, a built element shows its markup without the
// declarations the root already makes.
std::u16string Appended(CXDPrintSchemaDoc& doc, IXMLDOMElement* element) {
  CComPtr<IXMLDOMNode> root;
  EXPECT_EQ(doc.SelectRoot(&root), S_OK);
  EXPECT_EQ(root->appendChild(element, nullptr), S_OK);
  return XmlOf(element);
}

TEST(PrintSchemaDoc, OptionsAreConstrainedOnlyInCapabilities) {
  auto ticketDoc = LoadDoc(Ticket(kUsual));
  CXDPrintTicketDoc ticket(kMakerKeywordsNamespace, FALSE, ticketDoc);
  CComPtr<IXMLDOMElement> option;
  // A constraint is passed here too, but a ticket's options do not carry one, so it leaves no
  // trace in the markup. The empty display name writes nothing either.
  ASSERT_EQ(ticket.CreateOption(FALSE, u"OneSided", u"", CXDPrintSchemaDoc::kConstraintAdminSettings, &option), S_OK);
  // Detached, it carries the declaration it needs.
  EXPECT_EQ(XmlOf(option), std::u16string(u"<psf:Option xmlns:psf=\"") + kPrintSchemaFrameworkNamespace +
                               u"\" name=\"psk:OneSided\"/>");
  EXPECT_EQ(Appended(ticket, option), u"<psf:Option name=\"psk:OneSided\"/>");

  auto capsDoc = LoadDoc(Fill(u"<p:PrintCapabilities xmlns:p=\"{F}\" xmlns:k=\"{K}\" xmlns:x=\"{I}\" xmlns:d=\"{D}\"/>",
                              {{u"F", kPrintSchemaFrameworkNamespace}, {u"K", kPrintSchemaKeywordsNamespace},
                               {u"I", kXmlSchemaInstanceNamespace}, {u"D", kXmlSchemaNamespace}}));
  // The prefixes p, k, x and d are unusual on purpose, so that fixed prefix texts would show in
  // the markup.
  CXDPrintCapabilitiesDoc caps(kMakerKeywordsNamespace, TRUE, capsDoc);
  EXPECT_TRUE(caps.IsCapabilities());
  CComPtr<IXMLDOMElement> constrained, unnamed;
  ASSERT_EQ(caps.CreateOption(FALSE, u"OneSided", u"One sided", CXDPrintSchemaDoc::kConstraintAdminSettings,
                              &constrained),
            S_OK);
  EXPECT_EQ(Appended(caps, constrained),
            u"<p:Option name=\"k:OneSided\" constrained=\"k:AdminSettings\"><p:Property name=\"k:DisplayName\">"
            u"<p:Value x:type=\"d:string\">One sided</p:Value></p:Property></p:Option>");
  // An empty name makes an option without a name attribute, whereas a feature must have a name.
  // The constraint is written even when it is None.
  ASSERT_EQ(caps.CreateOption(FALSE, u"", nullptr, CXDPrintSchemaDoc::kConstraintNone, &unnamed), S_OK);
  EXPECT_EQ(Appended(caps, unnamed), u"<p:Option constrained=\"k:None\"/>");
  // 4 is outside the constraints the call accepts.
  EXPECT_EQ(caps.CreateOption(FALSE, u"X", nullptr, 4, &unnamed), E_INVALIDARG);
}

TEST(PrintSchemaDoc, BuilderAndSelectionArguments) {
  auto doc = LoadDoc(Ticket(kUsual));
  CXDPrintTicketDoc t(kMakerKeywordsNamespace, FALSE, doc);
  CComPtr<IXMLDOMNodeList> list;
  CComPtr<IXMLDOMNode> node;
  // An empty query is refused by both calls, but with different codes, which callers that compare
  // results have to know.
  EXPECT_EQ(t.SelectNodes(u"", &list), E_FAIL);
  EXPECT_EQ(t.SelectSingleNode(u"", &node), E_INVALIDARG);
  EXPECT_EQ(t.SelectSingleNode(u"//psf:Feature", nullptr), E_POINTER);
  // A query that selects nothing is an answer, E_NOT_FOUND, and not an invalid argument.
  EXPECT_EQ(t.NodeExists(u"//psf:Nothing"), E_NOT_FOUND);
  EXPECT_EQ(t.NodeExists(u"//psf:Feature"), S_OK);
  CComPtr<IXMLDOMElement> e;
  EXPECT_EQ(t.CreateScoredPropertyWithValue(FALSE, u"S", u"", &e), E_INVALIDARG);  // a scored property needs a text
  EXPECT_EQ(t.CreatePropertyWithValue(FALSE, u"P", u"string", u"", &e), S_OK);       // a property may be empty
  EXPECT_EQ(t.CreateScoredPropertyWithChild(FALSE, u"S", nullptr, &e), E_POINTER);
  EXPECT_EQ(t.CreateFeature(FALSE, u"", nullptr, &e), E_INVALIDARG);
  EXPECT_EQ(t.CreateElement(u"x", nullptr, &e), E_INVALIDARG);
  // An out pointer that holds an element is released and replaced.
  CComPtr<IXMLDOMElement> held;
  ASSERT_EQ(t.CreateProperty(FALSE, u"First", &held), S_OK);
  // Detach hands the reference over to raw, so the call below gets an out pointer that is not
  // null. The call releases that element and stores the new one, and Attach takes it over without
  // counting a further reference.
  IXMLDOMElement* raw = held.Detach();
  ASSERT_EQ(t.CreateProperty(FALSE, u"Second", &raw), S_OK);
  held.Attach(raw);
  EXPECT_EQ(Appended(t, held), u"<psf:Property name=\"psk:Second\"/>");
  // A feature with a display name.
  ASSERT_EQ(t.CreateFeature(TRUE, u"Mine", u"Mine & yours", &e), S_OK);
  EXPECT_EQ(Appended(t, e), u"<psf:Feature name=\"qnpsk:Mine\"><psf:Property name=\"psk:DisplayName\"><psf:Value "
                      u"xsi:type=\"xsd:string\">Mine &amp; yours</psf:Value></psf:Property></psf:Feature>");
}

}  // namespace

namespace {

// Reads of every shape the element index answers, each as one text: the
// result code and what was read.
std::vector<std::u16string> IndexedReads(IXMLDOMDocument2* doc) {
  CXDPrintTicketDoc t(kMakerKeywordsNamespace, FALSE, doc);
  std::vector<std::u16string> out;
  // The text is read after the call (a BSTR argument would be taken before).
  auto put = [&](HRESULT hr, const CComBSTR& text) {
    char16_t code[16];
    // Writes the result code as eight hexadecimal digits, highest first: the shifts run from 28
    // down to 0, so S_FALSE becomes "00000001". Two runs then differ as texts when any code
    // differs.
    for (int i = 0; i < 8; ++i) code[i] = u"0123456789ABCDEF"[(static_cast<unsigned>(hr) >> (28 - 4 * i)) & 15];
    code[8] = 0;
    out.push_back(std::u16string(code) + u" " + Str(text));
  };
  for (LPCWSTR feature :
       {u"PageMediaSize", u"DocumentCollate", u"Twice", u"Nested", u"Late", u"Inner", u"Valued", u"Missing"}) {
    // Each feature gets a fresh text and a flag of 7, so nothing left by the read before can hide
    // a difference.
    CComBSTR option;
    BOOL maker = 7;
    put(t.GetOptionName(FALSE, feature, &option.m_str, &maker), option);
    // Adds the flag to the entry just written, because put takes only the code and the text.
    out.back() += maker == TRUE ? u" maker" : u"";
    put(t.FeatureExists(feature), CComBSTR());
  }
  CComBSTR option;
  put(t.GetOptionName(TRUE, u"JobSleepTime", &option.m_str), option);
  put(t.GetSubFeatureOptionName(FALSE, u"JobNUpAllDocumentsContiguously", TRUE, u"BorderLine", &option.m_str), option);
  put(t.GetSubFeatureOptionName(FALSE, u"Nested", FALSE, u"Nested", &option.m_str), option);
  // Covers a direct value, a value through a reference, three references that lead to no value and
  // a property that does not exist.
  for (auto [feature, scored] : {std::pair{u"PageMediaSize", u"MediaSizeHeight"}, {u"JobBindAllDocuments", u"BindingGutter"},
                                 {u"Refs", u"NoName"}, {u"Refs", u"NoValue"}, {u"Refs", u"Nowhere"}, {u"PageMediaSize", u"No"}}) {
    CComBSTR text;
    put(t.GetScoredPropertyValue(feature, scored, &text.m_str), text);
  }
  CXDXPathQuery p = t.NewQuery();
  // Two steps make a nested query: CustomUnitType somewhere inside PageMediaSizeData.
  p.AddProperty(t.MakerPrefix(), u"PageMediaSizeData");
  p.AddProperty(t.MakerPrefix(), u"CustomUnitType");
  CComBSTR text;
  // The query object is passed and not its text, so the index can answer from the steps without a
  // text being written.
  put(t.GetNodeText(p, &text.m_str), text);
  put(t.NodeExists(p), CComBSTR());
  CXDXPathQuery init = t.NewQuery();
  init.AddParameterInit(t.PskPrefix(), u"JobCopiesAllDocuments");
  put(t.GetValueText(init, &text.m_str), text);
  return out;
}

}  // namespace

// Inside a read-only scope the reads are answered from the element index
// and give what the document's XPath gives, document order included: a
// nested feature of the same name whose option comes first, a first feature
// without an option, features below a foreign element, a foreign element of
// a framework name, references without a name or to a parameter without a
// value, an option's Value that carries a name, and a ticket of many names.
TEST(PrintSchemaDoc, ReadOnlyScopeReadsWhatTheQueriesSelect) {
  // The names match those IndexedReads asks for. Nothing here states which option is right for
  // each: the searches made before the scope opens give the expected answers, and the index must
  // agree with them.
  const char16_t kTricky[] =
      u"<psf:PrintTicket xmlns:psf=\"{F}\" xmlns:psk=\"{K}\" xmlns:x=\"urn:x\">"
      u"<psf:Feature name=\"psk:Nested\"><psf:Feature name=\"psk:Nested\"><psf:Option name=\"psk:Inside\"/>"
      u"</psf:Feature><psf:Option name=\"psk:Outside\"/></psf:Feature>"
      u"<psf:Feature name=\"psk:Late\"><psf:ScoredProperty name=\"psk:OptionName\"/></psf:Feature>"
      u"<psf:Feature name=\"psk:Late\"><psf:ScoredProperty name=\"psk:OptionName\"><psf:Value>psk:Second</psf:Value>"
      u"</psf:ScoredProperty><psf:Option name=\"psk:Third\"/></psf:Feature>"
      u"<x:Feature name=\"psk:Twice\"><psf:Option name=\"psk:Foreign\"/></x:Feature>"
      u"<psf:Feature name=\"psk:Twice\"><psf:Option>psk:Text</psf:Option></psf:Feature>"
      u"<x:Wrap><psf:Feature name=\"psk:Inner\"><psf:Option name=\"psk:Wrapped\"/></psf:Feature></x:Wrap>"
      u"<psf:Feature name=\"psk:Refs\"><psf:Option>"
      u"<psf:ScoredProperty name=\"psk:NoName\"><psf:ParameterRef/></psf:ScoredProperty>"
      u"<psf:ScoredProperty name=\"psk:NoValue\"><psf:ParameterRef name=\"psk:Bare\"/></psf:ScoredProperty>"
      u"<psf:ScoredProperty name=\"psk:Nowhere\"><psf:ParameterRef name=\"psk:Gone\"/></psf:ScoredProperty>"
      u"</psf:Option></psf:Feature>"
      u"<psf:ParameterInit/><psf:ParameterInit name=\"psk:Bare\"/>"
      u"<psf:Feature name=\"psk:Valued\"><psf:ScoredProperty name=\"psk:OptionName\">"
      u"<psf:Value name=\"psk:FromName\">psk:FromText</psf:Value></psf:ScoredProperty></psf:Feature>"
      u"</psf:PrintTicket>";
  // Many names, each twice, after the usual ones: the index's name table
  // grows while it is filled.
  std::u16string many = Ticket(kUsual);
  std::u16string filler;
  for (int i = 0; i < 150; ++i) {
    // Two letters make 150 different names, the first running fastest: 0 gives "aa", 25 gives "za"
    // and 27 gives "bb".
    std::u16string n = u"psk:F" + std::u16string(1, static_cast<char16_t>(u'a' + i % 26)) +
                       std::u16string(1, static_cast<char16_t>(u'a' + i / 26));
    filler += u"<psf:Feature name=\"" + n + u"\"><psf:Option name=\"" + n + u"\"/></psf:Feature>";
  }
  // The last "</" starts the root's closing tag, so the features land inside the root. The filler
  // goes in twice to give each name a second feature.
  many.insert(many.rfind(u"</"), filler + filler);
  for (const std::u16string& xml :
       {Ticket(kUsual), Ticket(kOther),
        Fill(kTricky, {{u"F", kPrintSchemaFrameworkNamespace}, {u"K", kPrintSchemaKeywordsNamespace}}), many}) {
    auto doc = LoadDoc(xml);
    // This must run before the scope is made, so that the answers come from searches.
    std::vector<std::u16string> searched = IndexedReads(doc);
    CXDReadOnlyDocument scope(doc);
    EXPECT_EQ(IndexedReads(doc), searched);
    // Shows that the index was there at the end, so the equality above was not reached by
    // searching twice.
    EXPECT_NE(scope.Index(), nullptr);
  }
}

// A removal through a wrapper inside the scope drops the index: the next read
// sees the document as it is.
TEST(PrintSchemaDoc, ReadOnlyScopeSeesRemovalsThroughTheWrapper) {
  auto doc = LoadDoc(Ticket(kUsual));
  CXDReadOnlyDocument scope(doc);
  CXDPrintTicketDoc t(kMakerKeywordsNamespace, FALSE, doc);
  // A first read inside the scope, so that there is shared state which the removal has to make
  // invalid. Without it the test could pass on a fresh look at the document.
  EXPECT_EQ(t.FeatureExists(u"PageMediaSize"), S_OK);
  EXPECT_EQ(t.RemoveFeature(FALSE, u"PageMediaSize"), S_FALSE);
  // The return code of the removal doesn't show whether something went, so this read is the real
  // check. The read after it makes sure that other features are still found.
  EXPECT_EQ(t.FeatureExists(u"PageMediaSize"), E_NOT_FOUND);
  CComBSTR option;
  EXPECT_EQ(t.GetOptionName(FALSE, u"DocumentCollate", &option.m_str), S_OK);
  EXPECT_EQ(Str(option), u"Collated");
}

// The wrappers of one scope share the root's declarations until one of them
// declares a namespace: the wrappers made after it see the declaration.
TEST(PrintSchemaDoc, ReadOnlyScopeSharesRootDeclarationsUntilOneIsMade) {
  auto doc = LoadDoc(Fill(kBareTemplate, {{u"f", u"psf"}, {u"F", kPrintSchemaFrameworkNamespace}}));
  CXDReadOnlyDocument scope(doc);
  CXDPrintTicketDoc first(kMakerKeywordsNamespace, FALSE, doc);
  // The second wrapper takes the declarations the first one found, including the fact that the
  // maker's namespace is missing.
  CXDPrintTicketDoc again(kMakerKeywordsNamespace, FALSE, doc);
  EXPECT_EQ(Str(again.PsfPrefix()), u"psf:");
  EXPECT_FALSE(again.HasMakerPrefix());
  CXDPrintTicketDoc declaring(kMakerKeywordsNamespace, TRUE, doc);
  EXPECT_TRUE(declaring.HasMakerPrefix());
  CXDPrintTicketDoc after(kMakerKeywordsNamespace, FALSE, doc);
  // If the shared declarations were kept after the change, this wrapper would find no maker
  // prefix, as the second one did.
  EXPECT_EQ(Str(after.MakerPrefix()), Str(declaring.MakerPrefix()));
  EXPECT_EQ(Str(after.PskPrefix()), u"psk:");
}

namespace {

// Appends what the build made to the document's root.
void AppendToRoot(CXDPrintSchemaDoc& doc, IXMLDOMElement* element) {
  // The ASSERT macros return from the function they stand in and need it to be void, so this is a
  // helper apart from Appended. A failure ends the helper, and the calling test goes on.
  CComPtr<IXMLDOMNode> root;
  ASSERT_EQ(doc.SelectRoot(&root), S_OK);
  ASSERT_EQ(root->appendChild(element, nullptr), S_OK);
}

}  // namespace

// In a ticket that held nothing when the names began to be tracked, what one
// wrapper wrote is still found and removed by another (two handlers writing
// related features), copies of earlier items included; a name never written
// is answered at once.
TEST(PrintSchemaDoc, TrackedNamesStillRemoveWhatWasWritten) {
  // The root holds a space and a comment. Tracking still starts, as the S_OK below shows, so it is
  // elements that count and not other nodes.
  auto doc = LoadDoc(
      Fill(u"<psf:PrintTicket xmlns:psf=\"{F}\" xmlns:psk=\"{K}\" xmlns:xsi=\"{I}\" xmlns:xsd=\"{D}\" "
           u"xmlns:qnpsk=\"{M}\" version=\"1\"> <!-- c --></psf:PrintTicket>",
           {{u"F", kPrintSchemaFrameworkNamespace},
            {u"K", kPrintSchemaKeywordsNamespace},
            {u"I", kXmlSchemaInstanceNamespace},
            {u"D", kXmlSchemaNamespace},
            {u"M", kMakerKeywordsNamespace}}));
  CXDReadOnlyDocument scope(doc, CXDReadOnlyDocument::kRoot);
  CXDPrintTicketDoc writer(kMakerKeywordsNamespace, FALSE, doc);
  // A template made before the tracking began gives its name to later copies.
  CComPtr<IXMLDOMElement> early;
  ASSERT_EQ(writer.CreatePropertyWithValue(TRUE, u"Data", u"string", u"a", &early), S_OK);
  early.Release();
  // The same property is built twice before the tracking starts, so the third one below can be
  // made from a kept template.
  ASSERT_EQ(writer.CreatePropertyWithValue(TRUE, u"Data", u"string", u"b", &early), S_OK);
  // From here on, removals may be answered from the noted names. That works only because the
  // ticket was empty: an element already there would not be among them.
  ASSERT_EQ(scope.TrackWrittenNames(), S_OK);

  CComPtr<IXMLDOMElement> feature, option, ref, init, copy;
  // Builds go through one wrapper and removals through another, so the names must be noted for the
  // scope and not for the wrapper.
  ASSERT_EQ(writer.SetFeatureOption(u"JobDuplexAllDocumentsContiguously", u"OneSided", &feature, &option), S_OK);
  ASSERT_EQ(writer.CreateParameterInit(FALSE, u"Width", 1, &ref, &init), S_OK);
  AppendToRoot(writer, feature);
  AppendToRoot(writer, init);
  // If copying from a template left the name unnoted, the removal of Data below would report
  // S_FALSE and leave the property in the ticket.
  ASSERT_EQ(writer.CreatePropertyWithValue(TRUE, u"Data", u"string", u"c", &copy), S_OK);
  AppendToRoot(writer, copy);

  CXDPrintTicketDoc other(kMakerKeywordsNamespace, FALSE, doc);
  EXPECT_EQ(other.RemoveFeature(FALSE, u"JobDuplexAllDocumentsContiguously"), S_FALSE);
  // Needed because RemoveFeature answers S_FALSE either way.
  EXPECT_EQ(other.FeatureExists(u"JobDuplexAllDocumentsContiguously"), E_NOT_FOUND);
  EXPECT_EQ(other.RemoveParameterInit(FALSE, u"Width"), S_OK);
  // The name is still one that was written, but its element is gone, so a noted name alone must
  // not count as a removal.
  EXPECT_EQ(other.RemoveParameterInit(FALSE, u"Width"), S_FALSE);
  EXPECT_EQ(other.RemoveProperty(u"Data"), S_OK);
  EXPECT_EQ(other.RemoveProperty(u"Data"), S_FALSE);
  // Neither this name nor the next was ever written, so both get the answer for nothing to remove.
  EXPECT_EQ(other.RemoveFeature(FALSE, u"PageMediaSize"), S_FALSE);
  EXPECT_EQ(other.RemoveProperty(u"Never"), S_FALSE);
  // An empty root proves that the removals took what was written and that nothing was left behind.
  EXPECT_EQ(Selected(doc, u"//psf:PrintTicket/*"), std::vector<std::u16string>{});
}

// A ticket that already holds features is not tracked: its removals search.
TEST(PrintSchemaDoc, TrackedNamesNeedAnEmptyTicket) {
  auto doc = LoadDoc(Ticket(kUsual));
  CXDReadOnlyDocument scope(doc, CXDReadOnlyDocument::kRoot);
  // S_FALSE means that tracking did not start. The scope stays usable, and the reads and removals
  // below behave as they do without it.
  EXPECT_EQ(scope.TrackWrittenNames(), S_FALSE);
  CXDPrintTicketDoc t(kMakerKeywordsNamespace, FALSE, doc);
  EXPECT_EQ(t.FeatureExists(u"PageMediaSize"), S_OK);
  EXPECT_EQ(t.RemoveFeature(FALSE, u"PageMediaSize"), S_FALSE);
  EXPECT_EQ(t.FeatureExists(u"PageMediaSize"), E_NOT_FOUND);
  // This property came with the ticket and no wrapper wrote it, so an answer from written names
  // would miss it.
  EXPECT_EQ(t.RemoveProperty(u"CustomUnitType"), S_OK);
}

// A scope that follows the changes answers from an index also over the root
// alone, and builds it again after each change the wrappers make: what a
// wrapper built and appended is read back, what it removed is gone.
TEST(PrintSchemaDoc, ScopeFollowingChangesReadsWhatTheWrappersWrote) {
  auto doc = LoadDoc(Ticket(kUsual));
  CXDReadOnlyDocument scope(doc, CXDReadOnlyDocument::kRoot);
  // Over the root alone there is no index until FollowChanges is called, since the document is
  // expected to change under the scope.
  EXPECT_EQ(scope.Index(), nullptr);
  scope.FollowChanges();
  CXDPrintTicketDoc t(kMakerKeywordsNamespace, FALSE, doc);
  // Looks for the feature before it is written, so an index that lacks it exists when the write
  // comes.
  EXPECT_EQ(t.FeatureExists(u"PageOutputColor"), E_NOT_FOUND);
  EXPECT_NE(scope.Index(), nullptr);
  CComPtr<IXMLDOMElement> feature, option;
  ASSERT_EQ(t.SetFeatureOption(u"PageOutputColor", u"Monochrome", &feature, &option), S_OK);
  // The append goes straight to the document's node and not through a method of the wrapper, yet
  // the next read has to find the new feature.
  AppendToRoot(t, feature);
  CComBSTR name;
  EXPECT_EQ(t.GetOptionName(FALSE, u"PageOutputColor", &name.m_str), S_OK);
  EXPECT_EQ(Str(name), u"Monochrome");
  EXPECT_EQ(t.RemoveFeature(FALSE, u"PageMediaSize"), S_FALSE);
  EXPECT_EQ(t.FeatureExists(u"PageMediaSize"), E_NOT_FOUND);
  // A removal makes the index out of date but doesn't end its use: the read before this line has
  // built it again.
  EXPECT_NE(scope.Index(), nullptr);
}

// The set behind the names and keys the wrappers note: each text once,
// texts that only share a beginning apart, the empty text a text of its
// own, all of them kept while the table grows.
TEST(PrintSchemaDoc, TextSetKeepsEachTextOnce) {
  CXDTextSet set;
  // A new set doesn't hold the empty text, so an unused slot must not be taken for it.
  EXPECT_FALSE(set.Contains(u""));
  EXPECT_TRUE(set.Insert(u""));
  EXPECT_FALSE(set.Insert(u""));
  std::vector<std::u16string> texts;
  // Joins up to six x with a letter that moves on every seventh text: 9 gives two x and B, so
  // "ns0001:NamexxB". The 300 texts are different, share a long beginning and are enough to make
  // the table grow.
  for (int i = 0; i < 300; ++i) texts.push_back(u"ns0001:Name" + std::u16string(static_cast<size_t>(i % 7), u'x') +
                                                std::u16string(1, static_cast<char16_t>(u'A' + i / 7)));
  for (const std::u16string& t : texts) EXPECT_TRUE(set.Insert(t)) << std::string(t.begin(), t.end());
  for (const std::u16string& t : texts) {
    // Runs after the last insertion, so texts that went in before the table grew are looked for in
    // the grown one.
    EXPECT_TRUE(set.Contains(t));
    EXPECT_FALSE(set.Insert(t));
    // Same length and same beginning, with another last character, so comparing a part of the text
    // would not be enough.
    EXPECT_FALSE(set.Contains(t.substr(0, t.size() - 1) + u"?"));
  }
  // The beginning common to the texts was not inserted itself, so it must not be found.
  EXPECT_FALSE(set.Contains(u"ns0001:Name"));
  // After Clear the old texts are gone and the set can be filled again, with an insertion counting
  // as new.
  set.Clear();
  EXPECT_FALSE(set.Contains(texts.front()));
  EXPECT_TRUE(set.Insert(texts.front()));
}
