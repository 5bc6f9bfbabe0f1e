// Validation through the provider and the cross-feature pass; each row is
// an edit of the provider's ticket of the base DEVMODE.
#include "core/adminrecord.h"
#include "provider/conflicts.h"
#include "provider_fixture.h"
#include "win32/strings.h"

namespace {

using namespace providertest;

// The braces are placeholders for namespace prefixes: what is written here as {k} and {m} is
// looked up later as psk and qnpsk. The caller gives the prefix in both names. The inner text
// lands inside the Option, so a feature nested beside the option cannot be made through it.
std::u16string Feature(const std::u16string& name, const std::u16string& option, const std::u16string& inner = u"") {
  return u"<{f}:Feature name=\"" + name + u"\"><{f}:Option name=\"" + option + u"\">" + inner +
         u"</{f}:Option></{f}:Feature>";
}
// The value goes in as given, without escaping, and the type is named without its prefix. Integer
// suits sizes and counts; Binding passes string for its True.
std::u16string Scored(const std::u16string& name, const std::u16string& value, const char16_t* type = u"integer") {
  return u"<{f}:ScoredProperty name=\"" + name + u"\"><{f}:Value {i}:type=\"{d}:" + type + u"\">" + value +
         u"</{f}:Value></{f}:ScoredProperty>";
}
// Unlike Feature, this puts the {m} prefix on by itself, so callers pass the bare name.
std::u16string MakerProperty(const std::u16string& name, const std::u16string& value) {
  return u"<{f}:Property name=\"{m}:" + name + u"\"><{f}:Value {i}:type=\"{d}:string\">" + value +
         u"</{f}:Value></{f}:Property>";
}
// XPath compares @name as plain text, so the prefix must be spelled as the finished ticket spells
// it, not as a placeholder. The path starts at the root and misses nested features of the same
// name.
std::u16string FeaturePath(const std::u16string& name) { return u"/psf:PrintTicket/psf:Feature[@name='" + name + u"']"; }
std::u16string PropertyPath(const std::u16string& name) {
  return u"/psf:PrintTicket/psf:Property[@name='qnpsk:" + name + u"']";
}
// The page count sits inside an unnamed Option, while direction and border are features of their
// own beside that Option. The border name takes the maker's prefix here, so SolidLine is read back
// as qnpsk:SolidLine.
std::u16string NUp(const std::u16string& pages, const std::u16string& border) {
  return u"<{f}:Feature name=\"{k}:JobNUpAllDocumentsContiguously\"><{f}:Option>" + Scored(u"{k}:PagesPerSheet", pages) +
         u"</{f}:Option>" + Feature(u"{k}:PresentationDirection", u"{k}:RightBottom") +
         Feature(u"{m}:BorderLine", u"{m}:" + border) + u"</{f}:Feature>";
}
// DependOnDuplex is fixed at True, which ties the control to the duplex setting. The control
// argument is thus the starting value that the pass may have to change.
std::u16string Binding(const std::u16string& option, const std::u16string& control = u"Off") {
  return u"<{f}:Feature name=\"{k}:JobBindAllDocuments\"><{f}:Option name=\"{k}:" + option + u"\">" +
         Scored(u"{m}:DependOnDuplex", u"True", u"string") + u"</{f}:Option>" +
         MakerProperty(u"BindingOptionControl", control) + u"</{f}:Feature>";
}

// One() gives a Value's text with a leading "=" and an Option by its bare name, hence the "=" in
// the expected strings.
const char16_t kSrgb[] = u"=iccprofiles/sRGB_IEC61966-2-1_withBPC.icc";
const char16_t kProfile[] = u"/psf:PrintTicket/psf:Property[@name='qnpsk:PageQNDestinationColorProfileDataFilename']/psf:Value";

struct Check {
  std::u16string xpath;
  std::u16string value;  // One() of the xpath: "" for nothing there
};
struct Row {
  const char* name;
  // XPaths of what to take out of the base ticket before the new XML goes in, so that a replaced
  // feature does not appear twice. An empty list keeps everything.
  std::vector<std::u16string> remove;
  std::u16string add;
  std::vector<Check> checks;
  HRESULT code;  // of the pass; validation gives S_PT_CONFLICT_RESOLVED for it, else S_PT_NO_CONFLICT
  bool wcs = false;  // printer data "WCS" 1
};

class ProviderValidationTest : public ProviderTest {
 protected:
  // Builds a new ticket at each call, so repairs made to one ticket do not reach the next case.
  CComPtr<IXMLDOMDocument2> BaseTicket() { return ToTicket(Base()); }
  void AllowWcs() { SetPrinterDword(u"WCS", 1); }
  void CheckAll(IXMLDOMDocument2* ticket, const std::vector<Check>& checks) {
    // EXPECT rather than ASSERT lets the remaining paths of a failing row be reported too, each
    // with its XPath.
    for (const Check& c : checks) EXPECT_EQ(One(ticket, c.xpath), c.value) << QvUtf16ToUtf8(c.xpath);
  }
};

// The provider's ticket of a DEVMODE is one that every handler and the pass
// accept unchanged.
TEST_F(ProviderValidationTest, TheProvidersOwnTicketHasNoConflict) {
  // The order matters: AllowWcs is not undone within the loop, so the run without WCS has to come
  // first.
  for (bool wcs : {false, true}) {
    if (wcs) AllowWcs();
    auto ticket = BaseTicket();
    EXPECT_EQ(provider->ValidatePrintTicket(ticket), S_PT_NO_CONFLICT) << wcs;
    EXPECT_EQ(ResolveTicketConflicts(kMakerKeywordsNamespace, printer, ticket), S_OK) << wcs;
  }
  EXPECT_EQ(ResolveTicketConflicts(kMakerKeywordsNamespace, printer, nullptr), E_POINTER);
}

// Each case is validated twice. The first run must report a conflict and leave the expected
// values; the second must find nothing more, which shows that the repair is itself acceptable to
// every handler.
TEST_F(ProviderValidationTest, HandlersResolveTheirFeatures) {
  const std::u16string output = FeaturePath(u"psk:PageOutputColor");
  const std::u16string collate = FeaturePath(u"psk:DocumentCollate");
  const std::u16string copies = u"/psf:PrintTicket/psf:ParameterInit[@name='psk:JobCopiesAllDocuments']";
  // The same Grayscale edit ends as Color without a lock and as Monochrome under the colour lock.
  // The case with no edit at all still conflicts, because the base ticket says Color even while
  // colour is locked. Under the copies lock 3 copies become 1, and the removed collation returns
  // as Uncollated with its field Supported. JobCollateAllDocuments is deleted rather than
  // corrected.
  struct Case {
    const char* name;
    // Lock bits for the administrator's record; 0 runs the case unlocked.
    BYTE lock;
    std::vector<std::u16string> remove;
    std::u16string add;
    std::vector<Check> checks;
  } cases[] = {
      {"grayscale", 0, {output}, Feature(u"{k}:PageOutputColor", u"{k}:Grayscale"), {{output + u"/psf:Option", u"psk:Color"}}},
      {"grayscale under the colour lock", kAdminLockColor, {output}, Feature(u"{k}:PageOutputColor", u"{k}:Grayscale"),
       {{output + u"/psf:Option", u"psk:Monochrome"}}},
      {"colour under the colour lock", kAdminLockColor, {}, u"", {{output + u"/psf:Option", u"psk:Monochrome"}}},
      {"the maker's Monochrome", 0, {output}, Feature(u"{k}:PageOutputColor", u"{m}:Monochrome"),
       {{output + u"/psf:Option", u"psk:Color"}}},
      {"3 copies and no collation under the copies lock", kAdminLockCopies,
       {collate, copies, PropertyPath(u"CollateData")},
       u"<{f}:ParameterInit name=\"{k}:JobCopiesAllDocuments\"><{f}:Value {i}:type=\"{d}:integer\">3</{f}:Value>"
       u"</{f}:ParameterInit>",
       {{copies + u"/psf:Value", u"=1"},
        {collate + u"/psf:Option", u"psk:Uncollated"},
        {PropertyPath(u"CollateData") + u"/psf:Property[@name='qnpsk:CollateField']/psf:Value", u"=Supported"}}},
      {"JobCollateAllDocuments", 0, {}, Feature(u"{k}:JobCollateAllDocuments", u"{k}:Collated"),
       {{FeaturePath(u"psk:JobCollateAllDocuments"), u""}}},
      {"WCS where it is not allowed", 0,
       {FeaturePath(u"qnpsk:PageColorMode"), PropertyPath(u"PageZQColorManagement")},
       Feature(u"{m}:PageColorMode", u"{m}:WCS") + MakerProperty(u"PageZQColorManagement", u"ZQCMMExternal2"),
       {{FeaturePath(u"qnpsk:PageColorMode") + u"/psf:Option", u"qnpsk:Normal"},
        {PropertyPath(u"PageZQColorManagement") + u"/psf:Value", u"=ZQCMMInternal"},
        {kProfile, kSrgb}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.lock != 0) Lock(c.lock);
    auto ticket = Edited(BaseTicket(), c.remove, c.add);
    EXPECT_EQ(provider->ValidatePrintTicket(ticket), S_PT_CONFLICT_RESOLVED);
    CheckAll(ticket, c.checks);
    EXPECT_EQ(provider->ValidatePrintTicket(ticket), S_PT_NO_CONFLICT);
    // The lock outlives the case, so it is cleared for the next one. The checks above do not
    // return early on failure, so this line is still reached.
    if (c.lock != 0) Lock(0);
  }
}

// Each row combines settings of different features: paper size with scaling, booklet or poster
// with N-up, binding with duplex, and colour mode with quality, gray and profile. Rows expecting
// S_OK mark the edge of a rule, such as a 2-up booklet beside a 4-up one.
TEST_F(ProviderValidationTest, TheCrossFeaturePass) {
  const std::u16string size = FeaturePath(u"psk:PageMediaSize");
  const std::u16string scaling = FeaturePath(u"psk:PageScaling");
  const std::u16string nup = FeaturePath(u"psk:JobNUpAllDocumentsContiguously");
  const std::u16string pages = nup + u"/psf:Option/psf:ScoredProperty/psf:Value";
  const std::u16string border = nup + u"/psf:Feature[@name='qnpsk:BorderLine']/psf:Option";
  const std::u16string binding = FeaturePath(u"psk:JobBindAllDocuments");
  const std::u16string control = binding + u"/psf:Property[@name='qnpsk:BindingOptionControl']/psf:Value";
  const std::u16string duplex = FeaturePath(u"psk:JobDuplexAllDocumentsContiguously");
  const std::u16string poster = FeaturePath(u"psk:PagePoster");
  const std::u16string posterTicket =
      u"<{f}:Feature name=\"{k}:PagePoster\"><{f}:Option>" + Scored(u"{k}:SheetsPerPage", u"4") + u"</{f}:Option></{f}:Feature>";
  const std::u16string quality = FeaturePath(u"psk:PageOutputQuality");
  const std::u16string gray = FeaturePath(u"qnpsk:PageImproveGrayColor");
  const std::u16string mode = FeaturePath(u"qnpsk:PageColorMode");
  const std::u16string destination = PropertyPath(u"PageQNDestinationColorProfileDataFilename");
  // The base ticket's destination profile is not removed, so the pass has to replace it and every
  // such row reports a conflict. High quality adds 1 and improved gray adds 2 to WCS50: High with
  // On gives WCS53, Normal with On gives WCS52.
  auto wcsRow = [&](const char* name, const char16_t* q, const char16_t* g, const char16_t* profile) {
    return Row{name, {mode, quality, gray},
               Feature(u"{m}:PageColorMode", u"{m}:WCS") + Feature(u"{k}:PageOutputQuality", q) +
                   Feature(u"{m}:PageImproveGrayColor", g),
               {{kProfile, profile}}, S_PT_CONFLICT_RESOLVED, true};
  };
  // A3, JIS B4 and Tabloid need FitToPaper, and the JIS B4 row shows that a missing PageScaling is
  // filled in just as None is replaced. The custom size of 200 by 250 mm, given in microns, keeps
  // None. A 4-up booklet drops to 2 pages and loses its border, while one already at 2 keeps its
  // SolidLine. A 4-sheet poster is removed beside 2-up but stays when the base's N-up is
  // untouched.
  const Row rows[] = {
      {"A3 without scaling", {size}, Feature(u"{k}:PageMediaSize", u"{k}:ISOA3"),
       {{scaling + u"/psf:Option", u"qnpsk:FitToPaper"}}, S_PT_CONFLICT_RESOLVED},
      {"JIS B4 without scaling", {size, scaling}, Feature(u"{k}:PageMediaSize", u"{k}:JISB4"),
       {{scaling + u"/psf:Option", u"qnpsk:FitToPaper"}}, S_PT_CONFLICT_RESOLVED},
      {"Tabloid without scaling", {size}, Feature(u"{k}:PageMediaSize", u"{k}:NorthAmericaTabloid"),
       {{scaling + u"/psf:Option", u"qnpsk:FitToPaper"}}, S_PT_CONFLICT_RESOLVED},
      {"A3 fitted to the paper", {size, scaling},
       Feature(u"{k}:PageMediaSize", u"{k}:ISOA3") + Feature(u"{k}:PageScaling", u"{m}:FitToPaper"),
       {{scaling + u"/psf:Option", u"qnpsk:FitToPaper"}}, S_OK},
      {"a custom size", {size},
       Feature(u"{k}:PageMediaSize", u"{k}:CustomMediaSize",
               Scored(u"{k}:MediaSizeWidth", u"200000") + Scored(u"{k}:MediaSizeHeight", u"250000")),
       {{scaling + u"/psf:Option", u"psk:None"}}, S_OK},
      {"a 4-up booklet", {binding, nup}, Binding(u"Booklet") + NUp(u"4", u"SolidLine"),
       {{pages, u"=2"}, {border, u"qnpsk:None"}}, S_PT_CONFLICT_RESOLVED},
      {"a 2-up booklet", {binding, nup}, Binding(u"BookletReverseFlip") + NUp(u"2", u"SolidLine"),
       {{pages, u"=2"}, {border, u"qnpsk:SolidLine"}}, S_OK},
      {"2-up with a 4-sheet poster", {nup}, NUp(u"2", u"None") + posterTicket, {{poster, u""}},
       S_PT_CONFLICT_RESOLVED},
      {"1-up with a 4-sheet poster", {}, posterTicket,
       {{poster + u"/psf:Option/psf:ScoredProperty/psf:Value", u"=4"}}, S_OK},
      // The binding control follows the duplex setting without a mark.
      {"DependOnDuplex, one-sided", {binding}, Binding(u"BindLeft", u"On"), {{control, u"=Off"}}, S_OK},
      {"DependOnDuplex, two-sided", {binding, duplex},
       Binding(u"BindLeft") + Feature(u"{k}:JobDuplexAllDocumentsContiguously", u"{k}:TwoSidedLongEdge"),
       {{control, u"=On"}}, S_OK},
      wcsRow("WCS, high quality, improved gray", u"{k}:High", u"{m}:On", u"=iccreg/WCS53.icm"),
      wcsRow("WCS, high quality", u"{k}:High", u"{m}:Off", u"=iccreg/WCS51.icm"),
      wcsRow("WCS, improved gray", u"{k}:Normal", u"{m}:On", u"=iccreg/WCS52.icm"),
      wcsRow("WCS", u"{k}:Normal", u"{m}:Off", u"=iccreg/WCS50.icm"),
      {"a WCS profile without WCS", {destination}, MakerProperty(u"PageQNDestinationColorProfileDataFilename",
                                                                 u"iccreg/WCS53.icm"),
       {{kProfile, kSrgb}}, S_PT_CONFLICT_RESOLVED},
      // The profile name is never taken from the ticket.
      {"a profile outside the folders", {destination},
       MakerProperty(u"PageQNDestinationColorProfileDataFilename", u"../../etc/passwd"), {{kProfile, kSrgb}},
       S_PT_CONFLICT_RESOLVED},
      {"an absolute profile path with WCS", {mode, destination},
       Feature(u"{m}:PageColorMode", u"{m}:WCS") +
           MakerProperty(u"PageQNDestinationColorProfileDataFilename", u"/etc/passwd"),
       {{kProfile, u"=iccreg/WCS50.icm"}}, S_PT_CONFLICT_RESOLVED, true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // Written for every row, including the 0, so that a WCS row does not leave the permission on
    // for the next.
    SetPrinterDword(u"WCS", r.wcs ? 1 : 0);
    auto base = BaseTicket();
    auto passed = Edited(base, r.remove, r.add);
    // Here the pass runs alone, without the handlers, so the code and the repairs are its own.
    EXPECT_EQ(ResolveTicketConflicts(kMakerKeywordsNamespace, printer, passed), r.code);
    CheckAll(passed, r.checks);
    // A second pass over the repaired ticket must change nothing, so no repair may set off another
    // rule.
    EXPECT_EQ(ResolveTicketConflicts(kMakerKeywordsNamespace, printer, passed), S_OK);

    // Edited again from the base instead of reusing the first ticket, which is already repaired
    // and would report no conflict.
    auto validated = Edited(base, r.remove, r.add);
    EXPECT_EQ(provider->ValidatePrintTicket(validated), r.code == S_OK ? S_PT_NO_CONFLICT : S_PT_CONFLICT_RESOLVED);
    CheckAll(validated, r.checks);
    // After the provider has validated the ticket, the pass on its own must find nothing left to
    // resolve.
    EXPECT_EQ(ResolveTicketConflicts(kMakerKeywordsNamespace, printer, validated), S_OK);
  }
}

}  // namespace
