// The formatter and the string helpers built on it.
#include <gtest/gtest.h>

#include <cmath>

#include "win32/windows.h"

namespace {

// Lets the expected column be written as plain narrow text; the formatter's results are UTF-16, so
// the text is converted before comparing.
std::u16string W(const char* s) { return QvUtf8ToUtf16(s); }

TEST(Format, WideConversions) {
  struct Case {
    std::u16string got;
    const char* want;
  };
  // The results are computed while the table is built, and the loop only compares. In a wide
  // format %s takes wide text and %S narrow. With "h" a number is cut to 16 bits: 70000 - 65536 =
  // 4464.
  const Case cases[] = {
      {QvFormatStringW(u"%d|%i|%u", -5, 42, 3000000000u), "-5|42|3000000000"},
      {QvFormatStringW(u"%5d|%-5d|%05d|%+d|% d", 42, 42, -42, 7, 7), "   42|42   |-0042|+7| 7"},
      {QvFormatStringW(u"%x|%X|%#x|%08X|%o", 255, 255, 255, 0xBEEFu, 8), "ff|FF|0xff|0000BEEF|10"},
      {QvFormatStringW(u"%.3d|%.0d|%3.2d", 5, 0, 1), "005|| 01"},
      // "l" stays 32-bit: a LONG argument is read as 32 bits.
      {QvFormatStringW(u"%ld|%lu|%lx", LONG(-1), ULONG(4000000000u), ULONG(0xFFFFFFFF)), "-1|4000000000|ffffffff"},
      {QvFormatStringW(u"%I64d|%lld|%I64X", -9000000000LL, 9000000000LL, 0x1234567890ULL),
       "-9000000000|9000000000|1234567890"},
      {QvFormatStringW(u"%hd|%hu", 70000, 70000), "4464|4464"},
      {QvFormatStringW(u"%s|%ws|%ls|%S|%hs", u"wide", u"ws", u"ls", "narrow", "hs"), "wide|ws|ls|narrow|hs"},
      {QvFormatStringW(u"[%6s][%-6s][%.2s][%06s]", u"ab", u"ab", u"abcdef", u"ab"), "[    ab][ab    ][ab][0000ab]"},
      {QvFormatStringW(u"%s|%S", static_cast<const char16_t*>(nullptr), static_cast<const char*>(nullptr)),
       "(null)|(null)"},
      {QvFormatStringW(u"%c%c%C|%3c", u'A', 0x20AC, 'z', u'x'), "A\u20ACz|  x"},
      {QvFormatStringW(u"%f|%.2f|%.0f|%8.3f|%-8.1f|%08.2f", 1.5, 2.345, 2.5, 3.14159, -1.25, -3.5),
       "1.500000|2.35|2|   3.142|-1.2    |-0003.50"},
      {QvFormatStringW(u"%e|%.2E|%g|%g|%g", 12345.678, 0.000123, 0.0001, 1e20, 100.0),
       "1.234568e+04|1.23E-04|0.0001|1e+20|100"},
      {QvFormatStringW(u"%f|%f", INFINITY, -INFINITY), "inf|-inf"},
      {QvFormatStringW(u"%*d|%-*d|%.*f", 4, 1, 3, 2, 2, 1.0), "   1|2  |1.00"},
      {QvFormatStringW(u"100%%"), "100%"},
      {QvFormatStringW(u"%p", reinterpret_cast<void*>(0xABCDEF)), "0000000000ABCDEF"},
      // Narrow text passes through the ANSI code page (1252: 0x80 is the euro sign).
      {QvFormatStringW(u"%S", "\x80"), "\u20AC"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, W(c.want)) << c.want;
}

TEST(Format, NarrowConversions) {
  // In a narrow format the roles turn round: %s takes narrow text and %S wide. The wide euro sign
  // becomes the single byte 0x80. 2.25 lies exactly between two results and is rounded to the even
  // digit, 2.2.
  EXPECT_EQ(QvFormatStringA("%s|%S|%ls|%ws|%d|%05.1f", "n", u"w", u"l", u"\u20AC", -3, 2.25), "n|w|l|\x80|-3|002.2");
  char buffer[8];
  EXPECT_EQ(wsprintfA(buffer, "%03u", 7u), 3);
  EXPECT_STREQ(buffer, "007");
}

TEST(Format, MeasuringTruncationAndBadFormats) {
  // Holds five characters and the terminator, so "12345" is the longest text that fits.
  WCHAR buffer[6];
  // Measuring: no buffer.
  EXPECT_EQ(_scwprintf(u"%s-%d", u"abc", 12345), 9);
  va_list none{};
  (void)none;
  // StringCchPrintfW cuts, terminates and reports.
  EXPECT_EQ(StringCchPrintfW(buffer, 6, u"%d", 123456789), STRSAFE_E_INSUFFICIENT_BUFFER);
  EXPECT_EQ(std::u16string(buffer), u"12345");
  EXPECT_EQ(StringCchPrintfW(buffer, 6, u"%d", 12345), S_OK);
  // A size of 0 leaves no room even for a terminator, so it is an invalid argument and not a
  // truncation.
  EXPECT_EQ(StringCchPrintfW(buffer, 0, u"x"), STRSAFE_E_INVALID_PARAMETER);
  // _snwprintf: -1 and no terminator when the text does not fit; exact fit has none either.
  WCHAR raw[4] = {u'#', u'#', u'#', u'#'};
  EXPECT_EQ(_snwprintf(raw, 3, u"%s", u"abcd"), -1);
  // The fourth cell lies beyond the count of 3 and must keep its mark.
  EXPECT_EQ(raw[3], u'#');
  EXPECT_EQ(_snwprintf(raw, 3, u"%s", u"abc"), 3);
  EXPECT_EQ(raw[3], u'#');
  // Two characters leave room within the count of 4, so this time a terminator is written and the
  // buffer can be read as a string.
  EXPECT_EQ(_snwprintf(raw, 4, u"%s", u"ab"), 2);
  EXPECT_EQ(std::u16string(raw), u"ab");
  // swprintf with a count: -1 when cut, buffer terminated.
  EXPECT_EQ(swprintf(buffer, 3, u"%d", 1234), -1);
  // The count of 3 includes the terminator, so two digits remain.
  EXPECT_EQ(std::u16string(buffer), u"12");
  EXPECT_EQ(swprintf(buffer, u"%d", 42), 2);
  // %n and unknown conversions are refused.
  int n = 0;
  // %n would write through its argument instead of producing text.
  EXPECT_EQ(StringCchPrintfW(buffer, 6, u"%n", &n), STRSAFE_E_INVALID_PARAMETER);
  EXPECT_EQ(_scwprintf(u"%y"), -1);
}

TEST(Format, WsprintfLimitsTo1024Characters) {
  std::u16string big(2000, u'x');
  // Larger than the limit of 1024 characters plus terminator, so the cut comes from wsprintfW
  // itself, which is given no buffer size.
  std::u16string out(1100, u'#');
  EXPECT_EQ(wsprintfW(out.data(), u"%s", big.c_str()), 1024);
  EXPECT_EQ(out[1023], u'x');
  EXPECT_EQ(out[1024], 0);
}

TEST(StrSafe, CopyCatLength) {
  WCHAR b[5];
  EXPECT_EQ(StringCchCopyW(b, 5, u"abcd"), S_OK);
  // The four characters and the terminator already fill the buffer, so nothing of the added text
  // fits and the old text stays.
  EXPECT_EQ(StringCchCatW(b, 5, u"e"), STRSAFE_E_INSUFFICIENT_BUFFER);
  EXPECT_EQ(std::u16string(b), u"abcd");
  EXPECT_EQ(StringCchCopyW(b, 5, u"abcdefgh"), STRSAFE_E_INSUFFICIENT_BUFFER);
  EXPECT_EQ(std::u16string(b), u"abcd");
  EXPECT_EQ(HRESULT(0x8007007A), STRSAFE_E_INSUFFICIENT_BUFFER);
  size_t len = 99;
  EXPECT_EQ(StringCchLengthW(u"abc", 4, &len), S_OK);
  EXPECT_EQ(len, 3u);
  // The limit includes the terminator: "abc" needs 4. With 3 no terminator is found, and the
  // length is set to 0 instead of keeping an old value.
  EXPECT_EQ(StringCchLengthW(u"abc", 3, &len), STRSAFE_E_INVALID_PARAMETER);
  EXPECT_EQ(len, 0u);
  EXPECT_EQ(StringCchLengthW(nullptr, 3, &len), STRSAFE_E_INVALID_PARAMETER);
  WCHAR unterminated[3] = {u'a', u'b', u'c'};
  // Without a terminator inside the buffer there is no end to append to, so the call is refused.
  EXPECT_EQ(StringCchCatW(unterminated, 3, u"x"), STRSAFE_E_INVALID_PARAMETER);
}

}  // namespace
