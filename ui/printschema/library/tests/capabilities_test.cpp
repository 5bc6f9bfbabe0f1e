/*
 * Tests what CXDPrintCapabilities writes into and reads from a capabilities document. The writing
 * tests build an element with the fixture's wrapper, append it to the root and compare its markup
 * as text, so the order of the properties counts. The reading test takes the imageable size from
 * documents with two sets of prefixes and with a part left out. The last test loads display names
 * from a resource module, a setting that outlives the call and is therefore cleared at the end.
 */
#include "printschema/accessors.h"
#include "test_util.h"
#include "win32/modules.h"
#include "win32/strings.h"

namespace {

using namespace pstest;

// A PrintCapabilities root as the provider starts it.
std::u16string CapabilitiesRoot() {
  return Fill(u"<?xml version=\"1.0\" encoding=\"UTF-8\"?><psf:PrintCapabilities xmlns:psf=\"{F}\" xmlns:xsi=\"{I}\" "
              u"xmlns:xsd=\"{D}\" version=\"1\" xmlns:qnpsk=\"{M}\" xmlns:psk=\"{K}\"/>",
              {{u"F", kPrintSchemaFrameworkNamespace}, {u"K", kPrintSchemaKeywordsNamespace},
               {u"I", kXmlSchemaInstanceNamespace}, {u"D", kXmlSchemaNamespace}, {u"M", kMakerKeywordsNamespace}});
}

// Gives each test a fresh document and a wrapper on it. Builders return detached elements, so a
// test passes them through Placed before comparing.
class Capabilities : public ::testing::Test {
 protected:
  Capabilities() : doc(LoadDoc(CapabilitiesRoot())), caps(kMakerKeywordsNamespace, doc) {}
  // The element's markup once it is in the document.
  std::u16string Placed(IXMLDOMElement* element) {
    CComPtr<IXMLDOMNode> root;
    EXPECT_EQ(caps.SelectRoot(&root), S_OK);
    // Under the root the element finds its prefixes declared, so the markup compared below holds
    // no xmlns attributes.
    EXPECT_EQ(root->appendChild(element, nullptr), S_OK);
    return XmlOf(element);
  }
  // Must stay declared before caps, whose construction uses it: members are initialised in the
  // order of declaration.
  CComPtr<IXMLDOMDocument2> doc;
  CXDPrintCapabilities caps;
};

std::u16string Prop(const char16_t* name, const char16_t* type, const char16_t* text) {
  // Fits properties whose own name is in the framework namespace and whose Value has a text.
  // Display names carry a psk name and an empty Value is serialised as a single tag, so the tests
  // spell those out.
  return std::u16string(u"<psf:Property name=\"psf:") + name + u"\"><psf:Value xsi:type=\"xsd:" + type + u"\">" +
         text + u"</psf:Value></psf:Property>";
}

TEST_F(Capabilities, IntegerParameterDefinition) {
  // Read against the expected markup, the numbers are the default 100, the minimum 25, the maximum
  // 400 and the step 1. The 0 after the name selects the keywords prefix psk, where the string
  // definition below has 1 and gets qnpsk. The maximum is written before the minimum.
  const IntParameterDef scale{"PageScalingScale", 0, 100, 25, 400, 1, "Percent"};
  CComPtr<IXMLDOMElement> def;
  ASSERT_EQ(caps.AddIntParameterDef(scale, nullptr, &def), S_OK);
  EXPECT_EQ(Placed(def), u"<psf:ParameterDef name=\"psk:PageScalingScale\">" +
                             Prop(u"DataType", u"QName", u"xsd:integer") + Prop(u"DefaultValue", u"string", u"100") +
                             Prop(u"MaxValue", u"integer", u"400") + Prop(u"MinValue", u"integer", u"25") +
                             Prop(u"Mandatory", u"QName", u"psk:Conditional") +
                             Prop(u"UnitType", u"string", u"Percent") + Prop(u"Multiple", u"integer", u"1") +
                             u"</psf:ParameterDef>");

  CComPtr<IXMLDOMElement> noStep;
  // The step is the 0 before "minutes", and a step of 0 leaves the Multiple property out.
  ASSERT_EQ(caps.AddIntParameterDef("JobSleepTimeManualTime", TRUE, u"Minutes", 5, 0, 240, 0, "minutes", &noStep),
            S_OK);
  std::u16string xml = Placed(noStep);
  EXPECT_EQ(xml.find(u"Multiple"), std::u16string::npos);
  // Searching backwards from position 0 can match only at the start, so this tests how the markup
  // begins.
  EXPECT_EQ(xml.rfind(u"<psf:ParameterDef name=\"qnpsk:JobSleepTimeManualTime\">", 0), 0u);
  // The display name comes last.
  std::u16string display =
      u"<psf:Property name=\"psk:DisplayName\"><psf:Value xsi:type=\"xsd:string\">Minutes</psf:Value></psf:Property>";
  // The closing tag </psf:ParameterDef> is 19 characters long, so the piece compared starts
  // exactly where the display name property should.
  EXPECT_EQ(xml.substr(xml.size() - display.size() - 19), display + u"</psf:ParameterDef>");
}

TEST_F(Capabilities, StringParameterDefinition) {
  const StringParameterDef name{"PageHeaderFooterCustomName", 1, "", 0, 31, "Characters"};
  CComPtr<IXMLDOMElement> def;
  // An empty display name writes no DisplayName property, just as the null one does for the
  // integer definition.
  ASSERT_EQ(caps.AddStringParameterDef(name, u"", &def), S_OK);
  // The empty default still gets its DefaultValue property, with a Value that has a type and no
  // text. A minimum length of 0 is written as well and not treated as absent.
  EXPECT_EQ(Placed(def), u"<psf:ParameterDef name=\"qnpsk:PageHeaderFooterCustomName\">" +
                             Prop(u"DataType", u"QName", u"xsd:string") + u"<psf:Property name=\"psf:DefaultValue\">"
                             u"<psf:Value xsi:type=\"xsd:string\"/></psf:Property>" +
                             Prop(u"MaxLength", u"integer", u"31") + Prop(u"MinLength", u"integer", u"0") +
                             Prop(u"Mandatory", u"QName", u"psk:Conditional") +
                             Prop(u"UnitType", u"string", u"Characters") + u"</psf:ParameterDef>");
}

TEST_F(Capabilities, PickOneFeaturesAndReferences) {
  CComPtr<IXMLDOMElement> maker, standard, ref, privateRef;
  ASSERT_EQ(caps.AddPickOneFeature(TRUE, u"JobSleepTime", nullptr, &maker), S_OK);
  // A maker feature's selection type is still the keywords PickOne.
  EXPECT_EQ(Placed(maker), u"<psf:Feature name=\"qnpsk:JobSleepTime\">" +
                               Prop(u"SelectionType", u"QName", u"psk:PickOne") + u"</psf:Feature>");
  // The form without a flag takes the keywords prefix, and its display name is written ahead of
  // the selection type.
  ASSERT_EQ(caps.AddPickOneFeature(u"PageOrientation", u"Orientation", &standard), S_OK);
  EXPECT_EQ(Placed(standard),
            u"<psf:Feature name=\"psk:PageOrientation\"><psf:Property name=\"psk:DisplayName\"><psf:Value "
            u"xsi:type=\"xsd:string\">Orientation</psf:Value></psf:Property>" +
                Prop(u"SelectionType", u"QName", u"psk:PickOne") + u"</psf:Feature>");
  // The name may be given as narrow or as wide text; the flag alone decides between psk and qnpsk.
  ASSERT_EQ(caps.AddParameterRef("PageMediaSizeMediaSizeWidth", FALSE, &ref), S_OK);
  ASSERT_EQ(caps.AddParameterRef(u"JobSleepTimeManualTime", TRUE, &privateRef), S_OK);
  EXPECT_EQ(Placed(ref), u"<psf:ParameterRef name=\"psk:PageMediaSizeMediaSizeWidth\"/>");
  EXPECT_EQ(Placed(privateRef), u"<psf:ParameterRef name=\"qnpsk:JobSleepTimeManualTime\"/>");
  // A feature must have a name, so the empty one is refused.
  EXPECT_EQ(caps.AddPickOneFeature(u"", nullptr, &ref), E_INVALIDARG);
}

// PageImageableSize as the provider writes it (the area first, then the
// oriented size), under the given prefixes; without the area when asked.
std::u16string ImageableCapabilities(const Spelling& s, bool area) {
  std::u16string value = u"<{f}:Value {i}:type=\"{d}:integer\">";
  // Works on the template text: the names in braces stay as they are until Fill replaces them for
  // the whole document at the end.
  auto prop = [&](const char16_t* name, const char16_t* v) {
    return u"<{f}:Property name=\"{k}:" + std::u16string(name) + u"\">" + value + v + u"</{f}:Value></{f}:Property>";
  };
  std::u16string body = u"<{f}:Property name=\"{k}:PageImageableSize\">";
  if (area)
    body += u"<{f}:Property name=\"{k}:ImageableArea\">" + prop(u"OriginWidth", u"4233") + prop(u"OriginHeight", u"4233") +
            prop(u"ExtentWidth", u"201533") + prop(u"ExtentHeight", u"288533") + u"</{f}:Property>";
  body += prop(u"ImageableSizeWidth", u"210000") + prop(u"ImageableSizeHeight", u"297000") + u"</{f}:Property>";
  return Fill(u"<{f}:PrintCapabilities xmlns:{f}=\"{F}\" xmlns:{i}=\"{I}\" xmlns:{d}=\"{D}\" xmlns:{k}=\"{K}\" "
              u"version=\"1\">" + body + u"</{f}:PrintCapabilities>",
              {{u"f", s.f}, {u"k", s.k}, {u"i", s.i}, {u"d", s.d}, {u"F", kPrintSchemaFrameworkNamespace},
               {u"K", kPrintSchemaKeywordsNamespace}, {u"I", kXmlSchemaInstanceNamespace}, {u"D", kXmlSchemaNamespace}});
}

TEST(ImageableSize, ReadFromTheNestedProperties) {
  // The same numbers must come out under both sets of prefixes, which fails if the lookup relies
  // on the usual prefix texts.
  for (const Spelling* s : {&kUsual, &kOther}) {
    auto doc = LoadDoc(ImageableCapabilities(*s, true));
    CXDPrintCapabilities caps(kMakerKeywordsNamespace, doc);
    LONG v[6] = {-1, -1, -1, -1, -1, -1};
    ASSERT_EQ(caps.GetImageableSize(&v[0], &v[1], &v[2], &v[3], &v[4], &v[5]), S_OK) << QvUtf16ToUtf8(s->f);
    // The outs are the size, then the origin, then the extent, with width before height in each
    // pair. The -1 put in beforehand shows up any out that was not written.
    EXPECT_EQ(std::vector<LONG>(v, v + 6), (std::vector<LONG>{210000, 297000, 4233, 4233, 201533, 288533}));
  }
  // Without ImageableArea: the size is read, the area's outs stay.
  auto doc = LoadDoc(ImageableCapabilities(kUsual, false));
  CXDPrintCapabilities caps(kMakerKeywordsNamespace, doc);
  LONG v[6] = {-1, -1, -1, -1, -1, -1};
  // The call fails as a whole, yet the two sizes it found before the missing area have been
  // stored. Callers can't take a failure to mean that nothing was written.
  EXPECT_EQ(caps.GetImageableSize(&v[0], &v[1], &v[2], &v[3], &v[4], &v[5]), E_NOT_FOUND);
  EXPECT_EQ(std::vector<LONG>(v, v + 6), (std::vector<LONG>{210000, 297000, -1, -1, -1, -1}));
  // Any null out, before anything is read.
  for (int i = 0; i < 6; ++i) {
    // The array is built anew in each round, so exactly one of the six pointers is null.
    LONG* outs[6] = {&v[0], &v[1], &v[2], &v[3], &v[4], &v[5]};
    outs[i] = nullptr;
    EXPECT_EQ(caps.GetImageableSize(outs[0], outs[1], outs[2], outs[3], outs[4], outs[5]), E_POINTER) << i;
  }
}

TEST(DisplayNames, LoadedFromTheHostsModule) {
  XDSetResourceModule(nullptr);
  CXDString text;
  EXPECT_EQ(std::u16string(CXDPrintCapabilities::LoadDisplayName(text, 10514, TRUE)), u"");  // no module: empty

  // A null name gives the module of the running program, so the texts below come from the test
  // program's own string resources.
  XDSetResourceModule(GetModuleHandleW(nullptr));
  // Stripping takes the mnemonic mark out of "Por&trait", but the text of 20 keeps ampersands that
  // stand between spaces. The ids 0 and 999 give an empty text.
  const struct {
    UINT id;
    BOOL strip;
    const char16_t* text;
  } cases[] = {
      {10514, TRUE, u"Portrait"},
      {10514, FALSE, u"Por&trait"},
      {10515, TRUE, u"Landscape"},
      {20, TRUE, u"Lineone & two & three"},
      {0, TRUE, u""},
      {999, FALSE, u""},
  };
  for (const auto& c : cases) {
    // Starting from "old" shows that an id without a text empties the string and does not leave it
    // as it was.
    CXDString out(u"old");
    EXPECT_EQ(std::u16string(CXDPrintCapabilities::LoadDisplayName(out, c.id, c.strip)), c.text) << c.id;
  }
  // The module is set for the library, not for one object, so it is taken back for the tests that
  // follow.
  XDSetResourceModule(nullptr);
}

}  // namespace
