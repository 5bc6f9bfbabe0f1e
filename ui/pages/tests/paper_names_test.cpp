// The names of the tray list's papers, as the resource library gives them.
#include <gtest/gtest.h>

#include <string>

#include "pages/paper_names.h"
#include "pages_fixture.h"
#include "win32/strings.h"

namespace {

// Follows a paper code on its way to a name: PaperCodeToNameId turns it into a string id, and
// LoadResString reads that string from the library PagesTest::SetUp made current. The class adds
// no state, so the base set-up alone makes the strings loadable.
class PaperNames : public PagesTest {};

TEST_F(PaperNames, EachCodeNamesItsPaper) {
  struct Case {
    int code;
    const char16_t* name;
  };
  // Codes without a paper, such as -1, 0 and 265, must still give an id that loads.
  const Case cases[] = {
      {1, u"Letter"},        {9, u"A4"},           {3, u"Ledger"},        {5, u"Legal"},
      {8, u"A3"},            {11, u"A5"},          {12, u"JIS B4"},       {13, u"JIS B5"},
      {34, u"B5"},           {7, u"Executive"},    {28, u"C5"},           {20, u"Com-10"},
      {27, u"DL"},           {37, u"Monarch"},     {256, u"User Defined"}, {43, u"Postcard"},
      {70, u"A6"},           {264, u"B6"},         {257, u"Organizer J"}, {260, u"Organizer M"},
      {261, u"3 x 5"},       {262, u"A4 Long"},    {14, u"Folio"},        {263, u"DL Long Edge"},
      {-4, u"undefined"},    {-1, u"unknown"},     {0, u"unknown"},       {265, u"unknown"},
  };
  for (const Case& c : cases) {
    // Cleared for each case, so a failed load cannot compare equal through the previous name.
    WCHAR text[64] = {};
    EXPECT_GT(LoadResString(PaperCodeToNameId(c.code), text, 64), 0) << c.code;
    EXPECT_EQ(std::u16string(text), c.name) << c.code;
  }
  // The two envelopes whose names only the resource library gives.
  EXPECT_EQ(PaperCodeToNameId(91), 10451u);
  EXPECT_EQ(PaperCodeToNameId(73), 10453u);
}

}  // namespace
