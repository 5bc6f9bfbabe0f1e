// Number text with a point whatever the runtime library's locale.
#include <gtest/gtest.h>

#include <clocale>
#include <string>

#include "mem.h"
#include "strutils.h"

namespace {

// A locale whose decimal separator is a comma (scripts/install-deps makes it).
bool useCommaLocale() {
  // The first name the system knows decides, and its separator is checked; later names are not
  // tried.
  for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8"})
    if (std::setlocale(LC_ALL, name)) return std::localeconv()->decimal_point[0] == ',';
  return false;
}

// The parameter picks the locale: true runs the same checks under a decimal comma.
class NumberText : public testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    memInit(1 << 20);
    if (GetParam()) {
      ASSERT_TRUE(useCommaLocale()) << "no comma locale: run scripts/install-deps";
    }
  }
  // The locale belongs to the whole process, so a comma left set would reach the tests that
  // follow.
  void TearDown() override { std::setlocale(LC_ALL, "C"); }
};

TEST_P(NumberText, WritesAndReadsAPoint) {
  char buffer[32];
  struct Out {
    double value;
    const char* text;
  } outs[] = {{300.0, "300"}, {0.5, "0.5"}, {-1.25e-7, "-1.25e-07"}, {1e300, "1e+300"}, {72.0, "72"}};
  for (const Out& o : outs) EXPECT_STREQ(doubleToText(buffer, o.value), o.text) << o.value;
  EXPECT_EQ(doubleToText(nullptr, 1.0), nullptr);

  struct In {
    const char* text;
    double value;
    // Characters consumed, leading spaces included: two spaces and "2.25" make 6. "3,5" stops at
    // the comma after 1 in either locale, and "x" consumes nothing.
    size_t used;
  } ins[] = {{"1.5", 1.5, 3}, {"  2.25 rest", 2.25, 6}, {"3,5", 3.0, 1}, {"x", 0.0, 0}, {"-0.125e2]", -12.5, 8}};
  for (const In& i : ins) {
    char* end = nullptr;
    EXPECT_EQ(textToDouble(i.text, &end), i.value) << i.text;
    EXPECT_EQ(static_cast<size_t>(end - i.text), i.used) << i.text;
  }
}

INSTANTIATE_TEST_SUITE_P(Locales, NumberText, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) { return info.param ? "Comma" : "Point"; });

}  // namespace
