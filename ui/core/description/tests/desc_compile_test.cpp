// Statements, the parse object and the packed image.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "desc_test_util.h"

namespace {

// Compiles a text statement by statement and records what the dispatcher
// answered for each, then packs and loads the image.
struct Dispatched {
  // One entry for each statement read, in text order, so codes[4] belongs to the fifth statement.
  // Ignored statements also give 0, which is why the tests check the image as well.
  std::vector<int> codes;
  DescImage image;
};

// Does by hand what a normal compile does in one call, because only the dispatcher's answers tell
// a rejected statement from an ignored one.
Dispatched Dispatch(const std::string& text) {
  Dispatched out;
  // An empty text gives a parser with its defaults set and no statements read.
  DESCPARSER* parser = BuildDeviceDescriptionFromText(u"C:\\drv\\TEST.PPD", "", 0);
  DESCSTATEMENT* st = CreateStatement();
  DescReader reader;
  // The reader keeps the text's checksum in the parser's header, from where it reaches the image.
  DescReaderInit(&reader, text.data(), text.size(), &parser->header.textCrc);
  for (;;) {
    int rc = ReadStatement(st, &reader);
    // The end of the text and a read error both stop the loop; statements dispatched up to then
    // are still packed.
    if (rc != DESC_OK) break;
    out.codes.push_back(DispatchDescriptionKeyword(parser, st));
  }
  FreeStatement(st);
  out.image.reset(PackDescriptionImage(parser));
  // The fix-up works in place on the packed image and must come before lookups by predefined
  // number, since a packed image has those slots empty.
  EXPECT_TRUE(out.image && DescFixupImage(out.image.get(), out.image->imageSize));
  return out;
}

const DESCFEATURE* Feature(const DEVICEDESC* d, const char* name) {
  return DescFindNode(d, DescFirstFeature(d), name, nullptr);
}

// Searches only the options of the named feature, so equal option names under different features
// stay apart.
const DESCOPTION* Option(const DEVICEDESC* d, const char* feature, const char* option) {
  return DescFindNode(d, DescFirstOption(d, Feature(d, feature)), option, nullptr);
}

// The cast holds because PageSize options are stored as DESCPAGESIZE, which begins with a
// DESCOPTION. It must not be used for options of other features.
const DESCPAGESIZE* Paper(const DEVICEDESC* d, const char* option) {
  const DESCOPTION* o = Option(d, "PageSize", option);
  return o ? reinterpret_cast<const DESCPAGESIZE*>(o) : nullptr;
}

// Follows the image's own chain, so the result shows the order chosen by the packer, which can
// differ from the order in the text.
std::vector<std::string> FeatureNames(const DEVICEDESC* d) {
  std::vector<std::string> names;
  for (const DESCFEATURE* f = DescFirstFeature(d); f; f = DescNextFeature(d, f)) names.push_back(Str(d, f->keyword));
  return names;
}

TEST(DescStatements, OpenUiOfDuplexIsIgnoredButItsOptionsCount) {
  Dispatched r = Dispatch(
      "*OpenUI *Duplex/Two sided: Boolean\n"
      "*Duplex DuplexNoTumble/Long Edge: \"dup\"\n"
      "*CloseUI: *Duplex\n");
  const DESCFEATURE* f = Feature(r.image.get(), "Duplex");
  ASSERT_TRUE(f);
  EXPECT_EQ(f->index, DESC_DUPLEX);
  EXPECT_EQ(f->uiType, 1);  // the predefined type, not the ignored Boolean
  // The translation "Two sided" was dropped together with the OpenUI statement that carried it.
  EXPECT_EQ(f->translation, 0u);
  EXPECT_EQ(Str(r.image.get(), Option(r.image.get(), "Duplex", "DuplexNoTumble")->translation), "Long Edge");
  EXPECT_EQ(DescPredefinedFeature(r.image.get(), DESC_DUPLEX), f);
}

TEST(DescStatements, FirstStringWinsAndRepeatableRowsAccumulate) {
  Dispatched r = Dispatch(
      "*PageSize A4: \"first\"\n"
      "*PageSize A4/A4 paper: \"second\"\n"
      "*NickName: \"one\"\n"
      "*NickName: \"two\"\n"
      "*Protocols: PJL\n"
      "*Protocols: TBCP SIC Unknown\n"
      "*FileVersion: \"1.03\"\n"
      "*FreeVM: \"-5\"\n");
  const DEVICEDESC* d = r.image.get();
  const DESCOPTION* a4 = Option(d, "PageSize", "A4");
  // Each string of an option is settled separately: the second A4 statement loses its invocation
  // but still supplies the missing translation.
  EXPECT_EQ(Str(d, a4->invocation), "first");
  EXPECT_EQ(Str(d, a4->translation), "A4 paper");  // filled in because it had none
  EXPECT_EQ(Str(d, d->nickName), "one");
  // Bits from both Protocols lines are combined, and the unknown name adds none.
  EXPECT_EQ(d->protocols, 1 | 4 | 8);
  // Versions are kept in 1/256 steps, rounded: 1 * 256 + 0.03 * 256 = 256 + 7.68, giving 264.
  EXPECT_EQ(d->fileVersion, 264u);
  // The negative amount is not taken; 102400 is also what a text without FreeVM gives.
  EXPECT_EQ(d->freeVM, 102400u);
}

TEST(DescStatements, ImageableAreaNeedsFourNumbers) {
  Dispatched r = Dispatch(
      "*PaperDimension A4: \"595 842\"\n"
      "*ImageableArea A4: \"12 12 583 829\"\n"
      "*PaperDimension B5: \"499 709\"\n"
      "*ImageableArea B5: \"12 12 487\"\n"
      "*PaperDimension A5: \"420 595\"\n"
      "*ImageableArea A5: \"10 11 400 580 7 9\"\n");
  EXPECT_EQ(r.codes, (std::vector<int>{0, 0, 0, DESC_REJECTED, 0, 0}));
  const DEVICEDESC* d = r.image.get();
  const DESCPAGESIZE* a4 = Paper(d, "A4");
  // Lengths are points times 256, so 12 becomes 3072. This area lies inside the 595 by 842 paper,
  // so packing leaves it alone.
  EXPECT_EQ(std::vector<uint32_t>(a4->area, a4->area + 6),
            (std::vector<uint32_t>{12 * 256, 12 * 256, 583 * 256, 829 * 256, 0, 0}));
  const DESCPAGESIZE* b5 = Paper(d, "B5");
  ASSERT_TRUE(b5);  // the option exists although its area was rejected
  // With its own area rejected, B5 gets the paper height, 709, as top edge from the packer.
  EXPECT_EQ(b5->area[3], 709u * 256);
  const DESCPAGESIZE* a5 = Paper(d, "A5");
  // The fifth and sixth numbers are optional; A4 above gives four and has zeros here.
  EXPECT_EQ(a5->area[4], 7u * 256);
  EXPECT_EQ(a5->area[5], 9u * 256);
}

TEST(DescStatements, CustomPageParameters) {
  Dispatched r = Dispatch(
      "*ParamCustomPageSize Width: 1 points 216 612\n"
      "*ParamCustomPageSize Height: 2 points 216 x\n"
      "*ParamCustomPageSize WidthOffset: 9 points 0 0\n"
      "*ParamCustomPageSize HeightOffset: 4 unknown 0 0\n"
      "*ParamCustomPageSize Bogus: 5 int 0 0\n"
      "*ParamCustomPageSize Orientation: 5 int 0 99999999\n"
      "*CustomPageSize True: \"code\"\n");
  // Height fails on its maximum "x", WidthOffset on the order 9, and Orientation on a maximum that
  // overflows a signed 32-bit value once multiplied by 256. The unknown type and the unknown
  // parameter name are passed over with 0.
  EXPECT_EQ(r.codes, (std::vector<int>{0, DESC_REJECTED, DESC_REJECTED, 0, 0, DESC_REJECTED, 0}));
  const DEVICEDESC* d = r.image.get();
  EXPECT_EQ(d->customParams[0].order, 1u);
  EXPECT_EQ(d->customParams[0].type, 2);
  // 216 * 256, and 612 * 256 for the maximum below.
  EXPECT_EQ(d->customParams[0].minimum, 55296);
  EXPECT_EQ(d->customParams[0].maximum, 156672);
  // Order 0 marks a parameter that was not given. A rejected statement stores no order, and
  // neither does HeightOffset, although it was answered with 0.
  for (int i = 1; i < 5; ++i) EXPECT_EQ(d->customParams[i].order, 0u) << i;
  // Offered, but cleared by the packer since no maximum media size was given.
  EXPECT_EQ(d->customPageSizeOffered, 0u);
  EXPECT_EQ(Str(d, d->customPageSize), "code");
}

TEST(DescStatements, UiGroupsAndDefaults) {
  Dispatched r = Dispatch(
      "*DefaultColorModel: Gray\n"  // outside its group: ignored
      "*OpenUI *ColorModel/Colour Model: PickMany\n"
      "*DefaultColorModel: CMYK\n"
      "*ColorModel Gray/Grey: \"g\"\n"
      "*ColorModel CMYK: \"c\"\n"
      "*CloseUI: *ColorModel\n"
      "*ColorModel RGB: \"r\"\n"  // after the group: an unknown keyword
      "*CloseUI: *Unknown\n"
      "*CloseUI: *PageSize\n"
      "*JCLOpenUI *JCLMode: PickOne\n"
      "*JCLMode Fast: \"<41>\"\n"
      "*JCLCloseUI: *JCLMode\n");
  // Closing a group that is not open is rejected for an unknown name, but ignored for PageSize,
  // whose groups are not tracked because it is predefined.
  EXPECT_EQ(r.codes, (std::vector<int>{0, 0, 0, 0, 0, 0, 0, DESC_REJECTED, 0, 0, 0, 0}));
  const DEVICEDESC* d = r.image.get();
  const DESCFEATURE* model = Feature(d, "ColorModel");
  ASSERT_TRUE(model);
  EXPECT_EQ(model->index, DESC_CUSTOM);
  EXPECT_EQ(model->uiType, 2);
  EXPECT_EQ(Str(d, model->translation), "Colour Model");
  // Gray and CMYK; RGB came after the group was closed, when ColorModel was no longer a known
  // keyword.
  EXPECT_EQ(DescOptionCount(d, model), 2);
  // CMYK is the second option, hence index 1. The default is named before either option exists, so
  // the name has to be kept and resolved later.
  EXPECT_EQ(model->defaultOption, 1u);
  const DESCFEATURE* jcl = Feature(d, "JCLMode");
  EXPECT_EQ(jcl->flags, DESC_FEATURE_JCL);
  // The hexadecimal part in angle brackets is decoded: 41 is the code of "A".
  EXPECT_EQ(Str(d, Option(d, "JCLMode", "Fast")->invocation), "A");
  EXPECT_EQ(Str(d, Option(d, "ColorModel", "Gray")->invocation), "g");
}

TEST(DescStatements, InstallableOptionsMakePrinterStickyFeatures) {
  Dispatched r = Dispatch(
      "*OpenUI *Doc1: PickOne\n*Doc1 A: \"\"\n*CloseUI: *Doc1\n"
      "*OpenGroup: InstallableOptions/Options\n"
      "*OpenGroup: InstallableOptions\n"
      "*OpenUI *Unit: Boolean\n*Unit True: \"\"\n*Unit False: \"\"\n*CloseUI: *Unit\n"
      "*CloseGroup: InstallableOptions\n"
      "*CloseGroup: InstallableOptions\n"
      "*OpenGroup: General\n"
      "*OpenUI *Doc2: PickOne\n*Doc2 B: \"\"\n*CloseUI: *Doc2\n"
      "*InstalledMemory 64MB: \"64\"\n");
  EXPECT_EQ(r.codes[4], DESC_REJECTED);   // second opening
  EXPECT_EQ(r.codes[10], DESC_REJECTED);  // second closing
  const DEVICEDESC* d = r.image.get();
  // Doc2 is read after Unit but listed before it, because document features come first in the
  // image and printer features follow. InstalledMemory creates VMOption as a printer feature even
  // outside the InstallableOptions group.
  EXPECT_EQ(FeatureNames(d), (std::vector<std::string>{"Doc1", "Doc2", "Unit", "VMOption"}));
  EXPECT_EQ(d->documentFeatureCount, 2);
  EXPECT_EQ(d->printerFeatureCount, 2);
  // classIndex counts within the feature's own class, so Doc2 is 1 after Doc1, and Unit starts
  // again at 0.
  EXPECT_EQ(Feature(d, "Doc2")->classIndex, 1);
  EXPECT_EQ(Feature(d, "Unit")->classIndex, 0);
  EXPECT_EQ(Feature(d, "VMOption")->classIndex, 1);
  // Memory is stored as the plain number, without the factor 256 used for lengths.
  EXPECT_EQ(reinterpret_cast<const DESCVMOPTION*>(Option(d, "VMOption", "64MB"))->vm, 64u);
}

TEST(DescStatements, KeywordShapesAndSingleUseRows) {
  Dispatched r = Dispatch(
      "*NickName A: \"needs no option\"\n"
      "*PageSize: \"needs an option\"\n"
      "*ExitServer: plain\n"
      "*ColorDevice: \"quoted\"\n"
      "*ColorDevice: ^Sym\n"
      "*?Query: anything\n"
      "*UnknownKeyword: x\n"
      "*LanguageVersion: Japanese\n"
      "*LanguageEncoding: WindowsANSI\n"
      "*LanguageVersion: German\n"
      "*TTRasterizer: Type42 extra\n"
      "*PrintPSError: Maybe\n"
      "*LanguageLevel: \"x3\"\n"
      "*Extensions: DPS CMYK\n"
      "*HWMargins: 1 2 3\n"
      "*HWMargins: 1 2 3 4\n");
  // The first five break the form their keyword demands: an unwanted option, a missing option, a
  // missing quote, an unwanted quote and a symbol. Queries, unknown keywords, repeats and unknown
  // values such as Maybe are ignored with 0. LanguageLevel without a leading digit and HWMargins
  // with three numbers are rejected.
  EXPECT_EQ(r.codes, (std::vector<int>{3, 3, 3, 3, 3, 0, 0, 0, 0, 0, 0, 0, 3, 0, 3, 0}));
  const DEVICEDESC* d = r.image.get();
  // LanguageEncoding sets the field; the second LanguageVersion is a repeat and ignored.
  EXPECT_EQ(d->language, 4);
  EXPECT_EQ(d->ttRasterizer, 2);
  EXPECT_EQ(d->printPSError, 0u);
  // The rejected "x3" leaves the default level.
  EXPECT_EQ(d->languageLevel, 1u);
  EXPECT_EQ(d->extensions, 3);
  // The rejected first HWMargins does not use up the keyword, so the complete second one still
  // counts.
  EXPECT_EQ(d->hwMarginsGiven, 1u);
  EXPECT_EQ(d->hwMargins[3], 4u * 256);
}

TEST(DescStatements, LastStatementWithoutLineEndIsNotDispatched) {
  DescImage d = CompileText("*NickName: \"model\"\n*FileVersion: \"2.0\"");
  ASSERT_TRUE(d);
  EXPECT_EQ(Str(d.get(), d->nickName), "model");
  // A statement is complete only at its line end. Had this one been read, the version would be 2 *
  // 256 = 512.
  EXPECT_EQ(d->fileVersion, 0u);
}

TEST(DescStatements, FontsFromTheBuiltinTable) {
  DescImage d = CompileText(
      "*Font Arial: Standard \"(001.001)\" Standard ROM\n"
      "*Font NoSuchFont: Standard\n"
      "*Font Arial: again\n"
      "*Font OCR-B: Special\n");
  ASSERT_TRUE(d);
  std::vector<std::pair<std::string, int>> fonts;
  // Fonts form a chain of offsets within the image; offset 0 gives null and ends the walk.
  for (auto* f = DescAt<DESCFONT>(d.get(), d->fonts); f; f = DescAt<DESCFONT>(d.get(), f->next))
    fonts.emplace_back(Str(d.get(), f->name) + "=" + Str(d.get(), f->value), f->number);
  // The number comes from the built-in table, not from the position in the text. A name missing
  // from the table is dropped, and the second Arial does not replace the first.
  EXPECT_EQ(fonts, (std::vector<std::pair<std::string, int>>{{"Arial=Standard \"(001.001)\" Standard ROM", 1},
                                                             {"OCR-B=Special", 68}}));
}

// ---- Packing --------------------------------------------------------------------------------------

TEST(DescPack, EmptyDescription) {
  // The text holds only a comment, so the values below are the defaults that a description gets
  // without any statement.
  DescImage d = CompileText("*% nothing\n");
  ASSERT_TRUE(d);
  EXPECT_EQ(d->features, 0u);
  EXPECT_EQ(d->fonts, 0u);
  EXPECT_EQ(d->freeVM, 102400u);
  EXPECT_EQ(d->formatVersion, 3);
  EXPECT_EQ(d->dataFilePath, 368u);
  EXPECT_EQ(d->languageLevel, 1u);
  EXPECT_EQ(d->suggestedWaitTimeout, 240u);
  EXPECT_EQ(d->screenAngle, 11520u);
  EXPECT_EQ(d->screenFreq, 15360u);
  auto* order = DescAt<DESCBLOCK>(d.get(), d->orderDependencies);
  auto* constraints = DescAt<DESCBLOCK>(d.get(), d->uiConstraints);
  // Both tables exist even without entries, so readers need no test for a missing one. Each begins
  // with a 4-byte head holding the count and the size of an entry.
  ASSERT_TRUE(order && constraints);
  EXPECT_EQ(order->count, 0);
  EXPECT_EQ(order->entrySize, 12);
  EXPECT_EQ(constraints->count, 0);
  EXPECT_EQ(constraints->entrySize, 8);
  EXPECT_EQ(d->uiConstraints, d->orderDependencies + 4);
  // With no entries, the constraints' head is the last thing in the image.
  EXPECT_EQ(d->imageSize, d->uiConstraints + 4);
}

TEST(DescPack, ResolutionDefault) {
  const char* options = "*Resolution 300dpi: \"a\"\n*Resolution 600dpi: \"b\"\n";
  struct Case {
    std::string extra;
    // For Resolution, defaultOption holds the dots per inch and not an option index as it does for
    // other features.
    uint32_t dpi;
  } cases[] = {{"", 300}, {"*DefaultResolution: 600dpi\n", 600}, {"*DefaultResolution: Auto\n", 300},
               {"*DefaultJCLResolution: 600dpi\n", 600}};
  for (const Case& c : cases) {
    DescImage d = CompileText(options + c.extra);
    // Without a default, or with one such as Auto that matches no option, the first option's 300
    // is taken. The JCL form of the default counts like the plain one.
    EXPECT_EQ(DescPredefinedFeature(d.get(), DESC_RESOLUTION)->defaultOption, c.dpi) << c.extra;
  }
  DescImage first = CompileText("*Resolution 1200x600dpi: \"a\"\n");
  // When the two directions differ, the first number is used.
  EXPECT_EQ(DescDefaultResolution(first.get()), 1200);
}

TEST(DescPack, PaperNormalisation) {
  DescImage d = CompileText(
      "*PaperDimension NoArea: \"100 200\"\n"
      "*ImageableArea NoSize: \"1 2 3 4\"\n"
      "*PaperDimension Big: \"100 200\"\n*ImageableArea Big: \"10 10 150 250 120 210\"\n"
      "*PaperDimension Bad: \"100 200\"\n*ImageableArea Bad: \"50 20 40 180\"\n"
      "*PaperDimension Half: \"100 0\"\n");
  const DEVICEDESC* img = d.get();
  auto area = [&](const char* name) {
    const DESCPAGESIZE* p = Paper(img, name);
    // Everything is divided by 256 so that the expected values can be read in points: width,
    // height, then the six area values.
    std::vector<uint32_t> v{p->width / 256, p->height / 256};
    for (uint32_t a : p->area) v.push_back(a / 256);
    return v;
  };
  // With no area given, the top edge is set to the paper height.
  EXPECT_EQ(area("NoArea"), (std::vector<uint32_t>{100, 200, 0, 0, 0, 200, 0, 0}));
  // Without paper dimensions an area has nothing to be measured against and is cleared.
  EXPECT_EQ(area("NoSize"), (std::vector<uint32_t>{0, 0, 0, 0, 0, 0, 0, 0}));
  // Edges beyond the paper are cut back to it, 150 to 100 and 250 to 200. The extra pair 120 and
  // 210 also exceeds the paper and becomes 0.
  EXPECT_EQ(area("Big"), (std::vector<uint32_t>{100, 200, 10, 10, 100, 200, 0, 0}));
  // The left edge 50 lies beyond the right edge 40, so left and bottom return to 0 and top to the
  // full height, while the right edge keeps its 40.
  EXPECT_EQ(area("Bad"), (std::vector<uint32_t>{100, 200, 0, 0, 40, 200, 0, 0}));
  // A paper with one side 0 counts as having no size, so the other side is cleared as well.
  EXPECT_EQ(area("Half"), (std::vector<uint32_t>{0, 0, 0, 0, 0, 0, 0, 0}));
  // The landscape area of a paper without ImageableAreaL is normalised too.
  EXPECT_EQ(Paper(img, "NoArea")->areaL[3], 200u * 256);
}

TEST(DescPack, RequiresPageRegionAllAndTrays) {
  DescImage both = CompileText(
      "*InputSlot Upper: \"u\"\n*RequiresPageRegion Lower: False\n"
      "*RequiresPageRegion All: False\n*RequiresPageRegion All: True\n");
  for (const DESCOPTION* o = DescFirstOption(both.get(), DescPredefinedFeature(both.get(), DESC_INPUTSLOT)); o;
       o = DescNextOption(both.get(), o))
    EXPECT_EQ(reinterpret_cast<const DESCINPUTSLOT*>(o)->requiresPageRegion, 1u);
  DescImage none = CompileText("*InputSlot Upper: \"u\"\n*RequiresPageRegion Lower: True\n");
  // A tray without any RequiresPageRegion statement is set to 1. Lower, in the next line, exists
  // only through such a statement.
  EXPECT_EQ(reinterpret_cast<const DESCINPUTSLOT*>(Option(none.get(), "InputSlot", "Upper"))->requiresPageRegion, 1u);
  EXPECT_EQ(reinterpret_cast<const DESCINPUTSLOT*>(Option(none.get(), "InputSlot", "Lower"))->requiresPageRegion, 1u);
}

TEST(DescPack, OrderDependenciesAndConstraintsResolveNames) {
  DescImage d = CompileText(
      "*MediaType Plain: \"0\"\n*MediaType Thick: \"1\"\n*Duplex None: \"\"\n*Duplex DuplexTumble: \"\"\n"
      "*OrderDependency: 10.5 DocumentSetup *MediaType Thick\n"
      "*OrderDependency: 20 Nowhere *Duplex\n"
      "*OrderDependency: 30 AnySetup *Missing\n"
      "*OrderDependency: bad AnySetup *Duplex\n"
      "*OrderDependency: 8388608 AnySetup *Duplex\n"  // does not fit the signed order field
      "*UIConstraints: *MediaType Thick *Duplex\n"
      "*UIConstraints: *Duplex DuplexTumble *MediaType Thick\n"
      "*UIConstraints: *MediaType Heavy *Duplex\n"
      "*UIConstraints: *MediaType\n");
  const DEVICEDESC* img = d.get();
  auto* order = DescAt<DESCBLOCK>(img, img->orderDependencies);
  // "bad" is no number, and 8388608 * 256 is 2^31, one more than a signed 32-bit field holds, so
  // both statements are dropped.
  ASSERT_EQ(order->count, 3);
  // Entries start behind the block's 4-byte head.
  auto* e = DescAt<DESCORDERDEP>(img, img->orderDependencies + 4);
  // Features and options are stored as indexes: MediaType is 0 and Duplex 1, and Thick is option 1
  // of MediaType.
  EXPECT_EQ(e[0].feature, 0);
  EXPECT_EQ(e[0].option, 1);
  EXPECT_EQ(e[0].order, 10 * 256 + 128);
  EXPECT_EQ(e[0].section, 4);
  EXPECT_EQ(e[1].feature, 1);
  // 255 stands for a statement that names no option.
  EXPECT_EQ(e[1].option, 255);
  // An unknown section name does not drop the entry; it is stored with 32.
  EXPECT_EQ(e[1].section, 32);
  // An unknown feature keeps its entry but is marked -1, so code that uses the table has to skip
  // such entries.
  EXPECT_EQ(e[2].feature, -1);
  auto* c = DescAt<DESCBLOCK>(img, img->uiConstraints);
  // The statement that names just one feature is dropped; the other three are kept.
  ASSERT_EQ(c->count, 3);
  auto* k = DescAt<DESCCONSTRAINT>(img, img->uiConstraints + 4);
  EXPECT_EQ((std::vector<int>{k[0].feature1, k[0].option1, k[0].feature2, k[0].option2}),
            (std::vector<int>{0, 1, 1, 255}));
  EXPECT_EQ((std::vector<int>{k[1].feature1, k[1].option1, k[1].feature2, k[1].option2}),
            (std::vector<int>{1, 1, 0, 1}));
  // MediaType exists, but its option Heavy does not, and that alone makes the reference
  // unresolved.
  EXPECT_EQ(k[2].feature1, -1);
}

TEST(DescPack, GroupLimitsAreRefused) {
  auto features = [](int n, bool installable) {
    std::string text = installable ? "*OpenGroup: InstallableOptions\n" : "";
    // The groups are left open on purpose of brevity; an OpenUI is enough to create a feature. The
    // names must differ, because a repeated name would not add another one.
    for (int i = 0; i < n; ++i) text += "*OpenUI *F" + std::to_string(i) + ": PickOne\n";
    return text;
  };
  EXPECT_TRUE(PackText(features(64, false)));
  EXPECT_FALSE(PackText(features(65, false)));
  EXPECT_TRUE(PackText(features(64, true)));
  // The limit of 64 holds for printer features just as for document features, and exceeding it
  // refuses the whole description.
  EXPECT_FALSE(PackText(features(65, true)));
  auto options = [](int n) {
    std::string text;
    for (int i = 0; i < n; ++i) text += "*MediaType M" + std::to_string(i) + ": \"" + std::to_string(i) + "\"\n";
    return text;
  };
  EXPECT_TRUE(PackText(options(254)));
  // A feature takes at most 254 options.
  EXPECT_FALSE(PackText(options(255)));
}

// ---- The model's description -------------------------------------------------------------------------

TEST(DescModel, HeaderFieldsAndCrc) {
  std::string text = ModelDescriptionText();
  ASSERT_FALSE(text.empty());
  const std::u16string path = u"C:\\Windows\\System32\\spool\\drivers\\W32X86\\3\\QV7300ZE.PPD";
  DescImage d = CompileText(text, path);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->formatVersion, 3);
  // The checksum covers the raw text from first to last byte, comments and line ends included.
  EXPECT_EQ(d->textCrc, DescCrc(text.data(), text.size()));
  EXPECT_EQ(std::u16string(DescDataFilePath(d.get())), path);
  EXPECT_EQ(Str(d.get(), d->nickName), "KR-7300ZE series");
  EXPECT_GT(d->fileVersion, 0u);
  // 0.10 * 256 is 25.6, rounded to 26.
  EXPECT_EQ(d->fileVersion, 256u + 26);  // "1.10"
  EXPECT_EQ(d->languageLevel, 3u);
  EXPECT_EQ(d->language, 1);
  EXPECT_EQ(d->protocols, 1 | 4);
  EXPECT_EQ(d->colorDevice, 1u);
  EXPECT_EQ(d->printerCaps, 0x8000u);
  EXPECT_EQ(d->customPageSizeOffered, 1u);
  EXPECT_EQ(d->maxMediaHeight, 1152u * 256);
  EXPECT_EQ(d->defaultFontSetting, 1u);
  EXPECT_EQ(Str(d.get(), d->jclBegin).substr(0, 9), "\x1b%-12345X");
  EXPECT_NE(d->sleepMode, 0u);
  EXPECT_NE(d->memorySize, 0u);
  // The stored counts must agree with the length of the chain, as both describe the same list.
  EXPECT_EQ(d->documentFeatureCount + d->printerFeatureCount, static_cast<int>(FeatureNames(d.get()).size()));
  int fonts = 0;
  for (auto* f = DescAt<DESCFONT>(d.get(), d->fonts); f; f = DescAt<DESCFONT>(d.get(), f->next)) ++fonts;
  EXPECT_EQ(fonts, 72);
  EXPECT_GT(DescAt<DESCBLOCK>(d.get(), d->uiConstraints)->count, 0);
  EXPECT_GT(DescAt<DESCBLOCK>(d.get(), d->orderDependencies)->count, 0);
  // Every constraint and order dependency of the model names real features and options.
  auto* c = DescAt<DESCBLOCK>(d.get(), d->uiConstraints);
  // Steps over the 4-byte head and 8 bytes for each constraint; order dependencies below take 12
  // each. A -1 would mean a name that was not found.
  for (unsigned i = 0; i < c->count; ++i)
    EXPECT_NE(DescAt<DESCCONSTRAINT>(d.get(), d->uiConstraints + 4 + 8 * i)->feature1, -1) << i;
  auto* o = DescAt<DESCBLOCK>(d.get(), d->orderDependencies);
  for (unsigned i = 0; i < o->count; ++i)
    EXPECT_NE(DescAt<DESCORDERDEP>(d.get(), d->orderDependencies + 4 + 12 * i)->feature, -1) << i;
}

TEST(DescModel, TwoCompilesGiveTheSameBytes) {
  std::string text = ModelDescriptionText();
  DescImage a = PackText(text), b = PackText(text);
  ASSERT_TRUE(a && b);
  ASSERT_EQ(a->imageSize, b->imageSize);
  // Whole images are compared, so unused bytes must be the same in every compile too; the cache
  // test relies on this when it compares a file with a separately packed image.
  EXPECT_EQ(std::memcmp(a.get(), b.get(), a->imageSize), 0);
  // The stored image carries no predefined slots; the loaded one does.
  for (uint32_t slot : a->predefined) EXPECT_EQ(slot, 0u);
}

TEST(DescModel, CompilesOnTwoThreadsAtOnce) {
  // The seen marks belong to each compile: two compiles at the same time, and
  // one after another, read the same statements.
  std::string text = ModelDescriptionText();
  DescImage a, b;
  // Each thread writes its own image and both only read the text, so the threads share nothing
  // that changes. Both are joined before the results are used.
  std::thread t1([&] { a = PackText(text); });
  std::thread t2([&] { b = PackText(text); });
  t1.join();
  t2.join();
  DescImage c = PackText(text);
  ASSERT_TRUE(a && b && c);
  ASSERT_EQ(a->imageSize, b->imageSize);
  EXPECT_EQ(std::memcmp(a.get(), b.get(), a->imageSize), 0);
  EXPECT_EQ(std::memcmp(a.get(), c.get(), a->imageSize), 0);
}

TEST(DescModel, PapersMatchTheirWindowsNumbers) {
  DescImage d = CompileText(ModelDescriptionText());
  const DEVICEDESC* img = d.get();
  const DESCFEATURE* paper = DescPredefinedFeature(img, DESC_PAPER);
  const DESCFEATURE* size = DescPredefinedFeature(img, DESC_PAGESIZE);
  // Must hold before the loop, which moves through both lists but checks only the paper list for
  // its end.
  ASSERT_EQ(DescOptionCount(img, paper), DescOptionCount(img, size));
  const DESCOPTION* s = DescFirstOption(img, size);
  for (const DESCOPTION* p = DescFirstOption(img, paper); p; p = DescNextOption(img, p), s = DescNextOption(img, s)) {
    std::string keyword = Str(img, p->keyword);
    EXPECT_EQ(keyword, Str(img, s->keyword));  // walked in step
    auto* ps = reinterpret_cast<const DESCPAGESIZE*>(s);
    EXPECT_NE(ps->head.invocation, 0u) << keyword;
    EXPECT_NE(ps->pageRegion, 0u) << keyword;
    // The User entry is left out because it need not have a fixed size or margin.
    if (keyword != "User") {
      EXPECT_GT(ps->width, 0u) << keyword;
      EXPECT_EQ(ps->area[0], 12u * 256) << keyword;
    }
  }
  const char* bins[] = {"AutoSelect", "Upper", "Lower", "MPTray", "ManualFeed"};
  int i = 0;
  for (const DESCOPTION* o = DescFirstOption(img, DescPredefinedFeature(img, DESC_INPUTSLOT)); o;
       o = DescNextOption(img, o), ++i)
    EXPECT_EQ(Str(img, o->keyword), bins[i]);
}

TEST(DescModel, OverlongKeywordAndMalformedStatements) {
  std::string text = ModelDescriptionText();
  // An overlong keyword refuses the whole text even at its very end, unlike the malformed
  // statements below, which are dropped one by one.
  EXPECT_FALSE(PackText(text + "*" + std::string(41, 'K') + ": x\r\n"));
  // Malformed statements are left out; the rest compiles.
  DescImage d = CompileText("*PageSize A4 \"no colon\"\r\n*Resolution: \"no option\"\r\n*PaperDimension A4: \"1 x\"\r\n" + text);
  ASSERT_TRUE(d);
  EXPECT_EQ(Str(d.get(), d->nickName), "KR-7300ZE series");
  // Numbers are not first-wins: the model's own PaperDimension for A4 counts.
  EXPECT_EQ(Paper(d.get(), "A4")->width, 595u * 256 + 72);
}

}  // namespace
