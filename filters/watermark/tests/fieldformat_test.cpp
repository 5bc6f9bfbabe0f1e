/*
 * Checks XDFormatFields, which fills printf-like patterns from a typed argument list and refuses a
 * pattern when a conversion is not supported or does not fit its argument.
 */
#include <gtest/gtest.h>

#include "watermark/fieldformat.h"
#include "win32/strings.h"

namespace {

// The output starts with old text, so a refused pattern must clear it and not merely leave it
// alone.
std::string Format(const char16_t* pattern, const std::vector<XDField>& args, bool* ok = nullptr) {
  std::u16string out = u"left over";
  bool done = XDFormatFields(pattern, args, &out);
  if (ok) *ok = done;
  return QvUtf16ToUtf8(out);
}

// Widths count the sign: -3 in %04d gives -003. For %u, -1 wraps to 4294967295.
TEST(FieldFormat, TheSamplePatterns) {
  using F = XDField;
  std::vector<XDField> date = {F::Text(u"Mon"), F::Number(16), F::Text(u"Apr"), F::Number(2001)};
  EXPECT_EQ(Format(u"%s,%ld %s %ld", date), "Mon,16 Apr 2001");
  EXPECT_EQ(Format(u"%ld:%02ld:%02ld %s", {F::Number(7), F::Number(9), F::Number(3), F::Text(u"PM")}), "7:09:03 PM");
  EXPECT_EQ(Format(u"%d%%|%4d|%-4u|%04d|%s", {F::Number(5), F::Number(42), F::Number(7), F::Number(-3), F::Text(u"x")}),
            "5%|  42|7   |-003|x");
  EXPECT_EQ(Format(u"%u", {F::Number(-1)}), "4294967295");
  EXPECT_EQ(Format(u"no conversions", {}), "no conversions");
}

// Covers missing arguments, wrong types, oversized widths and unknown conversions. Extra arguments
// are no reason for refusal.
TEST(FieldFormat, AnythingElseIsTheWrongKindAndGivesNothing) {
  using F = XDField;
  const std::vector<XDField> texts = {F::Text(u"a"), F::Text(u"b"), F::Text(u"c"), F::Text(u"d")};
  const std::vector<XDField> one = {F::Number(1)};
  struct Case {
    const char16_t* pattern;
    std::vector<XDField> args;
  } cases[] = {
      {u"%s%s%s%s%n", texts}, {u"%999999d", one}, {u"%*d", one},   {u"%1$s", texts}, {u"%s", one},
      {u"%d", {F::Text(u"a")}}, {u"%d %d", one}, {u"%x", one},     {u"%.2d", one},   {u"%100d", one},
      {u"%ls", texts},          {u"%", one},     {u"%-", one},     {u"%c", one},
  };
  for (const Case& c : cases) {
    bool ok = true;
    EXPECT_EQ(Format(c.pattern, c.args, &ok), "") << QvUtf16ToUtf8(c.pattern);
    EXPECT_FALSE(ok);
  }
}

}  // namespace
