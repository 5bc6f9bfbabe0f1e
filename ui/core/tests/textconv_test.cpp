// Bounded text conversions and the path helpers.
#include "core/textconv.h"

#include <gtest/gtest.h>

#include <string>

#include "win32/settings.h"

namespace {

// Checks conversions between narrow and wide strings and the two file name helpers, comparing
// output buffers with exact expected text. The buffer tests fill the target with a marker
// character first where a write past the capacity has to show. A capacity counts the terminator,
// so 32 leaves room for 31 letters and a null at index 31.
TEST(TextConv, AnsiToWideStopsAtTheCapacity) {
  const std::string forty(40, 'a');
  WCHAR out[40];
  std::fill(std::begin(out), std::end(out), u'#');
  AnsiToWide(out, forty.c_str(), 32);
  EXPECT_EQ(std::u16string(out), std::u16string(31, u'a'));
  EXPECT_EQ(out[32], u'#');  // nothing past the capacity

  // Code page 1252: 0xE9 is e acute, 0x80 the euro sign.
  AnsiToWide(out, "\xE9\x80", 40);
  EXPECT_EQ(std::u16string(out), u"\u00E9\u20AC");
  AnsiToWide(out, nullptr, 40);
  EXPECT_EQ(out[0], 0);
}

// A count of zero or less leaves no room even for a terminator, so the buffer must come back
// untouched.
TEST(TextConv, NoCapacityWritesNothing) {
  WCHAR wide[4] = {u'x', u'x', u'x', u'x'};
  char narrow[4] = {'x', 'x', 'x', 'x'};
  for (int count : {0, -1}) {
    EXPECT_EQ(AnsiToWide(wide, "text", count), wide);
    EXPECT_EQ(WideToAnsi(narrow, u"text", count), narrow);
    EXPECT_EQ(wide[0], u'x');
    EXPECT_EQ(narrow[0], 'x');
  }
}

TEST(TextConv, WideToAnsiKeepsWholeCharacters) {
  char out[8];
  WideToAnsi(out, u"Letter size", 7);
  EXPECT_STREQ(out, "Letter");
  WideToAnsi(out, u"\u00E9\u4E00", 8);  // a character 1252 lacks becomes '?'
  EXPECT_STREQ(out, "\xE9?");

  // The code page setting outlives this test unless it is cleared at the end. Keep the checks in
  // between as EXPECT: a failing ASSERT would return before the reset.
  QvSetSetting("QV_ANSI_CODEPAGE", "65001");
  WideToAnsi(out, u"ab\u00E9\u00E9", 5);  // a + b + two bytes; the second e acute does not fit
  EXPECT_STREQ(out, "ab\xC3\xA9");
  WideToAnsi(out, u"abc\u00E9", 5);  // its two bytes would not fit whole
  EXPECT_STREQ(out, "abc");
  QvSetSetting("QV_ANSI_CODEPAGE", nullptr);
}

TEST(TextConv, CopyWideZeroFillClearsTheRest) {
  WCHAR out[6] = {u'x', u'x', u'x', u'x', u'x', u'x'};
  CopyWideZeroFill(out, u"abcdefgh", 4);
  // The explicit length 4 makes the comparison include the terminator at index 3.
  EXPECT_EQ(std::u16string(out, 4), std::u16string(u"abc\0", 4));
  EXPECT_EQ(out[4], u'x');
  CopyWideZeroFill(out, u"a", 6);
  EXPECT_EQ(std::u16string(out, 6), std::u16string(u"a\0\0\0\0\0", 6));
}

TEST(TextConv, FileNameParts) {
  EXPECT_EQ(std::u16string(FileNamePart(u"C:\\a\\b.DAT")), u"b.DAT");
  EXPECT_EQ(std::u16string(FileNamePart(u"b.DAT")), u"b.DAT");
  EXPECT_EQ(std::u16string(FileNamePart(u"C:\\a\\")), u"");

  struct Case { const char16_t* name; BOOL bare; };
  const Case cases[] = {
      {u"qvdat73e.DAT", TRUE}, {u"a..b.DAT", TRUE},  {u"", FALSE},        {u"..", FALSE},
      {u".", FALSE},           {u"...", FALSE},     {u"..\\x.DAT", FALSE}, {u"sub\\x.DAT", FALSE},
      {u"a/b", FALSE},         {u"C:x.DAT", FALSE}, {u"\\\\srv\\x", FALSE},
  };
  for (const Case& c : cases) {
    // The name is narrowed unit by unit for the failure message, which works because the table
    // holds ASCII only.
    EXPECT_EQ(IsBareFileName(c.name), c.bare) << std::string(c.name, c.name + std::char_traits<char16_t>::length(c.name));
  }
  EXPECT_FALSE(IsBareFileName(nullptr));
}

}  // namespace
