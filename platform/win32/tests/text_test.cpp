// Code pages, case mapping and comparisons.
#include <gtest/gtest.h>

#include "testsupport/system_root.h"
#include "win32/windows.h"

namespace {

// Checks conversion between UTF-16 and byte code pages, then case mapping, comparison and the
// small string helpers. The tests call the platform functions directly, with no fixture, so the
// code page test clears the setting it changes itself. Each failing conversion is followed at once
// by its GetLastError check, before another call can replace the code.
TEST(CodePages, AnsiIs1252WithQuestionMarks) {
  const char16_t text[] = u"A\u00E9\u20AC\u4E00";  // é and € map, the CJK character does not
  char out[16] = {};
  BOOL used = FALSE;
  int n = WideCharToMultiByte(CP_ACP, 0, text, -1, out, sizeof out, nullptr, &used);
  EXPECT_EQ(n, 5);  // with the terminator
  EXPECT_STREQ(out, "A\xE9\x80?");
  EXPECT_TRUE(used);
  // A null buffer of size 0 only measures: the explicit length 3 gives 3, with no terminator
  // counted. The call must also reset used, still TRUE from the conversion above.
  EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, u"abc", 3, nullptr, 0, nullptr, &used), 3);
  EXPECT_FALSE(used);
  EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, u"abc", 3, out, 2, nullptr, nullptr), 0);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
  WCHAR wide[8] = {};
  // An explicit length writes no terminator; the zero-filled array supplies the one the next line
  // needs.
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "\x80\x9F\xFF", 3, wide, 8), 3);
  EXPECT_EQ(std::u16string(wide), u"\u20AC\u0178\u00FF");
  EXPECT_EQ(GetACP(), 1252u);
  // The code page is a setting.
  QvSetSetting("QV_ANSI_CODEPAGE", "20127");
  EXPECT_EQ(GetACP(), 20127u);
  // US-ASCII has no é, so the caller's "*" is written in place of the usual question mark.
  EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, u"\u00E9", 1, out, 4, "*", &used), 1);
  EXPECT_EQ(out[0], '*');
  QvSetSetting("QV_ANSI_CODEPAGE", "");
}

TEST(CodePages, Utf8) {
  const char16_t text[] = u"\u00E9\u20AC\U0001F600";
  char out[16];
  int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, out, sizeof out, nullptr, nullptr);
  // 2 bytes for é, 3 for €, 4 for the emoji and 1 for the terminator make 10; back in UTF-16 the
  // emoji is a surrogate pair, hence 5 units.
  EXPECT_EQ(n, 10);
  EXPECT_STREQ(out, "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
  WCHAR back[8];
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, out, -1, back, 8), 5);
  EXPECT_EQ(std::u16string(back), text);
  // Invalid input: U+FFFD, or a failure when asked; a default character is refused.
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "a\xFF" "b", 3, back, 8), 3);
  EXPECT_EQ(back[1], 0xFFFD);
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, "a\xC3", 2, back, 8), 0);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_NO_UNICODE_TRANSLATION));
  BOOL used;
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"a", 1, out, 4, nullptr, &used), 0);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
  const char16_t lone[] = {u'a', 0xD800, u'b'};
  // The unpaired surrogate becomes the three bytes of U+FFFD: 1 + 3 + 1 = 5.
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, lone, 3, out, 16, nullptr, nullptr), 5);
  EXPECT_EQ(std::string(out, 5), "a\xEF\xBF\xBD" "b");
}

TEST(Strings, CaseAndComparison) {
  WCHAR s[] = u"Gr\u00FC\u00DFe \u0436 abc";
  CharUpperW(s);
  EXPECT_EQ(std::u16string(s), u"GR\u00DC\u00DFE \u0416 ABC");
  CharLowerW(s);
  EXPECT_EQ(std::u16string(s), u"gr\u00FC\u00DFe \u0436 abc");
  // A pointer value that fits in 16 bits is taken as a single character, and the result comes back
  // the same way.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(CharUpperW(reinterpret_cast<LPWSTR>(uintptr_t(u'q')))), uintptr_t(u'Q'));
  EXPECT_EQ(lstrcmpiW(u"ABC", u"abc"), 0);
  EXPECT_LT(lstrcmpiW(u"abc", u"ABD"), 0);
  EXPECT_LT(lstrcmpW(u"abc", u"ABC"), 0);  // lower case first when only case differs
  EXPECT_LT(lstrcmpW(u"ABC", u"abd"), 0);  // otherwise letters decide, not case
  EXPECT_EQ(CompareStringW(0, NORM_IGNORECASE, u"Hello", -1, u"HELLO", 5), CSTR_EQUAL);
  EXPECT_EQ(CompareStringW(0, 0, u"a", 1, u"b", 1), CSTR_LESS_THAN);
  WCHAR buffer[4];
  // The count includes the terminator, so 4 leaves room for three characters.
  lstrcpynW(buffer, u"abcdef", 4);
  EXPECT_EQ(std::u16string(buffer), u"abc");
  EXPECT_EQ(lstrlenW(u"four"), 4);
  EXPECT_EQ(lstrlenW(nullptr), 0);
  WCHAR joined[16] = u"ab";
  lstrcatW(joined, u"cd");
  EXPECT_EQ(std::u16string(joined), u"abcd");
}

}  // namespace
