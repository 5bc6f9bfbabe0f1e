// Queries over a loaded image: the model's features, defaults and conflicts,
// and the rules of each query on small descriptions.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "desc_test_util.h"

namespace {

// Gives the zero-based place of a feature in the whole list, document features first and printer
// features after them. It stays -1 if the search sets nothing, so a name must exist in the model
// before the result is used as an array index.
int FeaturePosition(const DEVICEDESC* d, const char* name) {
  int position = -1;
  DescFindNode(d, DescFirstFeature(d), name, &position);
  return position;
}

// Finds the feature by name first, then searches that feature's own option list. The result counts
// from zero within that feature, which is the form the selection arrays store.
int OptionPosition(const DEVICEDESC* d, const char* feature, const char* option) {
  int position = -1;
  DescFindNode(d, DescFirstOption(d, DescFindNode(d, DescFirstFeature(d), feature, nullptr)), option, &position);
  return position;
}

class DescModelQueries : public ::testing::Test {
 protected:
  // A failed assertion here makes googletest skip the test body, so the tests can use d without
  // checking it.
  void SetUp() override {
    image_ = CompileText(ModelDescriptionText());
    ASSERT_TRUE(image_);
    d = image_.get();
  }
  DescImage image_;
  // Points into image_, which owns the memory, and is valid only as long as the fixture lives.
  const DEVICEDESC* d = nullptr;
};

TEST_F(DescModelQueries, Defaults) {
  // 600 can only come from the model, because a description without resolutions gives 300. Several
  // values below, such as bin 7 or color 2, equal the result for an absent feature, so they do not
  // tell the two apart.
  EXPECT_EQ(DescDefaultResolution(d), 600);
  EXPECT_TRUE(DescFindResolution(d, 300));
  EXPECT_FALSE(DescFindResolution(d, 1200));
  EXPECT_TRUE(DescHasDuplex(d));
  EXPECT_EQ(DescDefaultBin(d), 7);
  EXPECT_EQ(DescDefaultMediaType(d), 0);
  EXPECT_EQ(DescDefaultMultiplePage(d), 1);
  EXPECT_EQ(DescDefaultTonerSave(d), 0);
  EXPECT_EQ(DescDefaultPageProtect(d), 255);
  EXPECT_EQ(DescDefaultHrc(d), 0);
  EXPECT_EQ(DescDefaultCapt(d), 129);
  EXPECT_EQ(DescDefaultColor(d), 2);
  EXPECT_EQ(DescDefaultDocType(d), 0);
  EXPECT_EQ(DescDefaultUseDf(d), 1);
  EXPECT_EQ(DescDefaultTtMode(d), 0);
  EXPECT_EQ(DescDefaultCompression(d), 3);
  EXPECT_EQ(DescDefaultGMode(d), 0);
  EXPECT_EQ(DescListValue(d, 2), 15);
  // The media codes of the media types, in the option order.
  const DESCFEATURE* media = DescPredefinedFeature(d, DESC_MEDIATYPE);
  std::vector<int> codes;
  for (int i = 0; i < DescOptionCount(d, media); ++i) codes.push_back(DescOptionValue(d, media, i));
  // Code 3 is not used, so from there on position and code differ: position 3 has code 4 and
  // position 10 has code 11.
  EXPECT_EQ(codes, (std::vector<int>{0, 1, 2, 4, 5, 6, 7, 8, 9, 10, 11}));
  // A position past the last option gives 0, which is also the code of the first option, so the
  // result alone does not show that the position was bad.
  EXPECT_EQ(DescOptionValue(d, media, 99), 0);
  // The first memory choice is what jobs get without installed options.
  const DESCFEATURE* vm = DescPredefinedFeature(d, DESC_VMOPTION);
  // The record type behind an option depends on its feature, so this cast holds only for options
  // of the memory feature. 67108864 is 64 * 1024 * 1024.
  EXPECT_EQ(reinterpret_cast<const DESCVMOPTION*>(DescFirstOption(d, vm))->vm, 67108864u);
}

TEST_F(DescModelQueries, SelectionsAndConflicts) {
  // One byte per feature, holding the position of its selected option. Each group has its own
  // array, with room for the 64 features that the image tests give as a group's limit.
  uint8_t docs[64], printers[64];
  int documents = DescStoreDocumentSelections(d, docs);
  EXPECT_EQ(documents, d->documentFeatureCount);
  // 255 is not an option position. Resolution is stored this way although the model has a default
  // resolution of 600.
  EXPECT_EQ(docs[FeaturePosition(d, "Resolution")], 255);
  EXPECT_EQ(docs[FeaturePosition(d, "ManualFeed")], OptionPosition(d, "ManualFeed", "False"));
  EXPECT_EQ(DescStorePrinterSelections(d, printers), d->printerFeatureCount);
  // The printer array starts again at zero, so the number of document features is taken off. With
  // 20 document features, list position 22 would be printers[2].
  int unit = FeaturePosition(d, "DuplexUnit") - documents;
  int tray = FeaturePosition(d, "OptionalTray") - documents;
  EXPECT_EQ(printers[unit], OptionPosition(d, "DuplexUnit", "True"));
  EXPECT_EQ(printers[tray], OptionPosition(d, "OptionalTray", "False"));

  int duplex = FeaturePosition(d, "Duplex");
  int longEdge = OptionPosition(d, "Duplex", "DuplexNoTumble");
  // The option to be tested is passed in and not stored in docs first; the two arrays supply the
  // selections it is checked against. Zero means no conflict.
  EXPECT_EQ(DescFindConflict(d, printers, docs, duplex, longEdge), 0u);
  // Without the duplex unit, two-sided printing conflicts; "None" never does.
  printers[unit] = static_cast<uint8_t>(OptionPosition(d, "DuplexUnit", "False"));
  uint32_t c = DescFindConflict(d, printers, docs, duplex, longEdge);
  // The result names the other side of the conflict: its option in the low byte, its position in
  // the whole list in the next byte, and bit 16 set for a printer feature. Position 20 with option
  // 1 gives 0x11401. The flag also keeps a conflict with position 0, option 0 from looking like
  // "no conflict".
  EXPECT_EQ(c, (static_cast<uint32_t>(documents + unit) | 0x100u) << 8 | printers[unit]);
  EXPECT_EQ(DescFindConflict(d, printers, docs, duplex, OptionPosition(d, "Duplex", "None")), 0u);
  // 255 stands for no selection and therefore conflicts with nothing, even while the duplex unit
  // is still missing.
  EXPECT_EQ(DescFindConflict(d, printers, docs, duplex, 255), 0u);
  // A document-sticky conflict: envelopes are printed one-sided.
  printers[unit] = static_cast<uint8_t>(OptionPosition(d, "DuplexUnit", "True"));
  int media = FeaturePosition(d, "MediaType");
  docs[media] = static_cast<uint8_t>(OptionPosition(d, "MediaType", "Envelopes"));
  // A document feature is reported with bit 17 in place of bit 16, and its position needs no
  // offset because document features come first.
  EXPECT_EQ(DescFindConflict(d, printers, docs, duplex, longEdge), (static_cast<uint32_t>(media) | 0x200u) << 8 | docs[media]);
  // The lower tray needs its unit.
  int slot = FeaturePosition(d, "InputSlot");
  // OptionalTray is still at its default, False, which was checked above. Upper passes with the
  // same selections, so the conflict belongs to the Lower option alone.
  EXPECT_NE(DescFindConflict(d, printers, docs, slot, OptionPosition(d, "InputSlot", "Lower")), 0u);
  EXPECT_EQ(DescFindConflict(d, printers, docs, slot, OptionPosition(d, "InputSlot", "Upper")), 0u);
}

TEST_F(DescModelQueries, PaperLookups) {
  const DESCFEATURE* size = DescPredefinedFeature(d, DESC_PAGESIZE);
  int position = -1;
  // Forms are found by translation first, then by keyword.
  EXPECT_TRUE(DescFindOption(d, DescFirstOption(d, size), "Envelope #10", &position));
  EXPECT_EQ(position, OptionPosition(d, "PageSize", "Com10"));
  EXPECT_TRUE(DescFindOption(d, DescFirstOption(d, size), "Com10", &position));
  EXPECT_FALSE(DescFindOption(d, DescFirstOption(d, size), "Statement", &position));
  // The search before this one left a valid position behind, so -1 shows that a failed search
  // resets it.
  EXPECT_EQ(position, -1);
  auto* letter = reinterpret_cast<const DESCPAGESIZE*>(DescFindNode(d, DescFirstOption(d, size), "Letter", nullptr));
  // Letter is 8.5 inches wide, and 8.5 * 25400 microns is 215900.
  EXPECT_EQ(FixedPointToMicrons(letter->width), 215900);
}

// ---- Rules of the queries -------------------------------------------------------------------------

TEST(DescQueries, ListItems) {
  struct Case {
    const char* text;
    uint16_t n;
    // Results keep only the low 16 bits: 70000 becomes 70000 - 65536 = 4464, and -1 becomes 65535.
    uint16_t value;
  } cases[] = {
      {"5,10,15,30", 0, 5}, {"5,10,15,30", 2, 15}, {"5,10,15,30", 7, 30}, {"30", 0, 1},     {",5", 0, 0},
      {",5", 1, 5},        {"1 2,,3", 2, 0},      {"", 0, 1},           {nullptr, 0, 1}, {"70000,-1", 0, 4464},
      {"1,-1", 1, 65535},  {"9999999999999999999,2", 0, static_cast<uint16_t>(9999999999999999999ull & 0xffff)},
      {"1,2,3,4,5,6,7,8,9,10,11,12,13", 2, 3},  // 29 characters
      {"1,2,3,4,5,6,7,8,9,10,11,12,134", 2, 1},  // 30 characters
      {"5, 10", 1, 0},  {"5, 10", 2, 10},    {"5,,10", 1, 0}, {"5,,10", 2, 10},
  };
  for (const Case& c : cases) EXPECT_EQ(DescListItem(c.text, c.n), c.value) << (c.text ? c.text : "null") << " " << c.n;
}

TEST(DescQueries, AbsentFeaturesGiveTheirDefaults) {
  // Only a nickname is set, so each query below has to fall back to its built-in value.
  DescImage image = CompileText("*NickName: \"bare\"\n");
  const DEVICEDESC* d = image.get();
  EXPECT_EQ(DescDefaultResolution(d), 300);
  // The default of 300 is a fallback, not an entry: looking up the same resolution still fails.
  EXPECT_FALSE(DescFindResolution(d, 300));
  EXPECT_FALSE(DescHasDuplex(d));
  EXPECT_EQ(DescDefaultBin(d), 7);
  EXPECT_EQ(DescDefaultPageProtect(d), 255);
  EXPECT_EQ(DescDefaultCapt(d), 129);
  EXPECT_EQ(DescDefaultColor(d), 2);
  EXPECT_EQ(DescDefaultUseDf(d), 1);
  EXPECT_EQ(DescDefaultCompression(d), 3);
  EXPECT_EQ(DescListValue(d, 2), 1);
  // A null feature is accepted by these three, so the result of a feature lookup can be passed on
  // without a check.
  EXPECT_EQ(DescOptionValue(d, nullptr, 0), 0);
  EXPECT_EQ(DescOptionCount(d, nullptr), 0);
  EXPECT_EQ(DescFirstOption(d, nullptr), nullptr);
}

TEST(DescQueries, DefaultsOfOptionsThatDoNotMatch) {
  // Here the features exist but their defaults or options do not fit: a default that names no CAPT
  // option, a slot keyword the bin table does not know, and a Duplex feature that has no option at
  // all.
  DescImage image = CompileText(
      "*CAPT Fast: \"7\"\n*CAPT Slow: \"9\"\n*DefaultCAPT: Nothing\n"
      "*InputSlot Lower: \"l\"\n*InputSlot Feeder9: \"f\"\n*DefaultInputSlot: Feeder9\n"
      "*Duplex: \"no option\"\n*OpenUI *Duplex: PickOne\n");
  const DEVICEDESC* d = image.get();
  EXPECT_EQ(DescDefaultCapt(d), 7);  // a default naming no option gives the first option
  EXPECT_EQ(DescDefaultBin(d), 1);   // a keyword outside the bin table
  EXPECT_FALSE(DescHasDuplex(d));
  DescImage slotless = CompileText("*DefaultInputSlot: Upper\n");
  // Without any slot option the bin is 7, while an existing slot with an unknown keyword gives 1
  // above.
  EXPECT_EQ(DescDefaultBin(slotless.get()), 7);
}

TEST(DescQueries, BinKeywords) {
  // The comparison is exact, including case, so "manualfeed" counts as unknown. Unknown keywords
  // and the empty one give 1, the same as Upper and Feeder1.
  const std::pair<const char*, int> cases[] = {{"AutoSelect", 7}, {"Upper", 1},     {"Lower", 2},     {"Feeder", 1},
                                               {"Feeder1", 1},    {"Feeder2", 2},   {"Dual", 7},      {"MPTray", 258},
                                               {"ManualFeed", 4}, {"manualfeed", 1}, {"Tray3", 1},     {"", 1}};
  for (const auto& [keyword, bin] : cases) EXPECT_EQ(BinKeywordToDmBin(keyword), bin) << keyword;
}

TEST(DescQueries, FixedPointConversions) {
  // Fixed-point lengths are 1/256 of a point: 612 points are 612 / 72 = 8.5 inches, or 215900
  // microns.
  EXPECT_EQ(FixedPointToMicrons(612 * 256), 215900);
  // The exact result is about 152390.55, so the fraction is dropped.
  EXPECT_EQ(MicronsToFixedPoint(210000), 152390);
  // About -725.67 becomes -725, which shows that the cut goes toward zero and not down.
  EXPECT_EQ(MicronsToFixedPoint(-1000), -725);
  EXPECT_EQ(DescDuplexOptionName(3), std::string("DuplexTumble"));
  EXPECT_EQ(DescDuplexOptionName(2), std::string("DuplexNoTumble"));
  EXPECT_EQ(DescDuplexOptionName(1), std::string("None"));
}

// "Thick" is the translation of the first option and the keyword of the second. The first one must
// win.
TEST(DescQueries, FindOptionPrefersAnEarlierTranslation) {
  DescImage image = CompileText("*MediaType Plain/Thick: \"0\"\n*MediaType Thick/Heavy: \"1\"\n");
  const DEVICEDESC* d = image.get();
  int position = -1;
  const DESCOPTION* o = DescFindOption(d, DescFirstOption(d, DescPredefinedFeature(d, DESC_MEDIATYPE)), "Thick", &position);
  EXPECT_EQ(position, 0);
  EXPECT_EQ(Str(d, o->keyword), "Plain");
}

TEST(DescQueries, FeatureOptionPositions) {
  // Gives feature 0 two options and feature 1 a single one, None; the positions below rely on this
  // order.
  DescImage image = CompileText("*MediaType Plain: \"0\"\n*MediaType Thick: \"1\"\n*Duplex None: \"\"\n");
  const DEVICEDESC* d = image.get();
  const DESCFEATURE* f;
  const DESCOPTION* o;
  EXPECT_TRUE(DescGetFeatureOption(d, 0, 1, &f, &o));
  EXPECT_EQ(Str(d, o->keyword), "Thick");
  EXPECT_FALSE(DescGetFeatureOption(d, -1, 0, &f, &o));
  EXPECT_TRUE(!f && !o);
  // With option 255 the feature is cleared too, although feature 0 exists. An ordinary position
  // past the end, as in the 1, 1 call below, keeps the feature and clears only the option.
  EXPECT_FALSE(DescGetFeatureOption(d, 0, 255, &f, &o));
  EXPECT_TRUE(!f && !o);
  EXPECT_FALSE(DescGetFeatureOption(d, 1, 1, &f, &o));
  EXPECT_TRUE(f && !o);
  EXPECT_FALSE(DescGetFeatureOption(d, 5, 0, &f, &o));
  EXPECT_TRUE(!f && !o);
  EXPECT_FALSE(DescIsOptionOff(d, 0, 0));
  EXPECT_TRUE(DescIsOptionOff(d, 1, 0));
  // There are two features, so position 2 is just past the end of the list.
  EXPECT_EQ(DescNthNode(d, DescFirstFeature(d), 2), nullptr);
}

TEST(DescQueries, ConstraintsAreDirectionalAndSkipOffOptions) {
  // Duplex is feature 0 and Collate feature 1. A constraint without an option covers each option
  // that is not off. The second one names an option Collate does not have and must match nothing;
  // read as "any Collate option", it would break the last check below.
  DescImage image = CompileText(
      "*Duplex None: \"\"\n*Duplex DuplexTumble: \"\"\n"
      "*Collate True: \"\"\n*Collate False: \"\"\n"
      "*UIConstraints: *Duplex *Collate True\n"
      "*UIConstraints: *Collate Missing *Duplex\n");
  const DEVICEDESC* d = image.get();
  // Any Duplex option but None, together with Collate True.
  EXPECT_TRUE(DescIsConstrained(d, 0, 1, 1, 0));
  EXPECT_FALSE(DescIsConstrained(d, 0, 0, 1, 0));
  EXPECT_FALSE(DescIsConstrained(d, 0, 1, 1, 1));
  EXPECT_FALSE(DescIsConstrained(d, 1, 0, 0, 1));  // not the other way round
}

TEST(DescQueries, PrinterSelectionsResolveTheirConflicts) {
  // Features opened in this group belong to the printer features, the ones
  // DescStorePrinterSelections stores and counts.
  const std::string group = "*OpenGroup: InstallableOptions\n";
  // The second feature's default conflicts with the first; it moves to a free option.
  DescImage moved = CompileText(group +
                                "*OpenUI *A: PickOne\n*A X: \"\"\n*A Y: \"\"\n*CloseUI: *A\n"
                                "*OpenUI *B: PickOne\n*B P: \"\"\n*B Q: \"\"\n*CloseUI: *B\n"
                                "*UIConstraints: *A X *B P\n");
  uint8_t p[64];
  EXPECT_EQ(DescStorePrinterSelections(moved.get(), p), 2);
  // A keeps X at position 0. B would start at P, which conflicts with X, and so ends at Q,
  // position 1.
  EXPECT_EQ(p[0], 0);
  EXPECT_EQ(p[1], 1);
  // With no free option the conflicting feature gives way instead.
  DescImage yielded = CompileText(group +
                                  "*OpenUI *A: PickOne\n*A X: \"\"\n*A Y: \"\"\n*CloseUI: *A\n"
                                  "*OpenUI *B: PickOne\n*B P: \"\"\n*CloseUI: *B\n"
                                  "*UIConstraints: *A X *B P\n");
  EXPECT_EQ(DescStorePrinterSelections(yielded.get(), p), 2);
  // B has only P and cannot move, so A goes from X to Y and P stays selected.
  EXPECT_EQ(p[0], 1);
  EXPECT_EQ(p[1], 0);
  // Without conflicts the defaults stay.
  DescImage plain = CompileText(group + "*OpenUI *A: PickOne\n*DefaultA: Y\n*A X: \"\"\n*A Y: \"\"\n*CloseUI: *A\n");
  EXPECT_EQ(DescStorePrinterSelections(plain.get(), p), 1);
  // Y is the second option, so position 1 can only come from the *DefaultA line.
  EXPECT_EQ(p[0], 1);
}

}  // namespace
