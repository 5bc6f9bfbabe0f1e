#include <gtest/gtest.h>

#include <cstring>

#include "com/com.h"

namespace {

uint32_t PrefixOf(BSTR s) {
  uint32_t n;
  std::memcpy(&n, reinterpret_cast<const char*>(s) - 4, 4);
  return n;
}

TEST(Bstr, LayoutIsByteLengthTextAndTerminator) {
  BSTR s = SysAllocString(u"abc");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(PrefixOf(s), 6u);
  EXPECT_EQ(SysStringLen(s), 3u);
  EXPECT_EQ(SysStringByteLen(s), 6u);
  EXPECT_EQ(std::u16string(s), u"abc");
  EXPECT_EQ(s[3], 0);
  SysFreeString(s);
}

TEST(Bstr, LengthsCountEmbeddedZerosAndOddBytes) {
  BSTR s = SysAllocStringLen(u"a\0b", 3);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(SysStringLen(s), 3u);
  EXPECT_EQ(s[1], 0);
  EXPECT_EQ(s[2], u'b');
  EXPECT_EQ(s[3], 0);
  SysFreeString(s);

  // Three bytes: one and a half characters, the half padded by a zero
  // character.
  BSTR b = SysAllocStringByteLen("xyz", 3);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(SysStringByteLen(b), 3u);
  EXPECT_EQ(SysStringLen(b), 1u);
  EXPECT_EQ(std::memcmp(b, "xyz", 3), 0);
  EXPECT_EQ(reinterpret_cast<const char*>(b)[3], 0);
  EXPECT_EQ(b[2], 0);
  SysFreeString(b);

  BSTR zeros = SysAllocStringLen(nullptr, 4);
  ASSERT_NE(zeros, nullptr);
  for (int i = 0; i <= 4; ++i) EXPECT_EQ(zeros[i], 0);
  SysFreeString(zeros);
}

TEST(Bstr, NullIsTheEmptyString) {
  EXPECT_EQ(SysAllocString(nullptr), nullptr);
  EXPECT_EQ(SysStringLen(nullptr), 0u);
  EXPECT_EQ(SysStringByteLen(nullptr), 0u);
  SysFreeString(nullptr);
}

TEST(Bstr, ReAllocMayCopyFromItsOwnText) {
  BSTR s = SysAllocString(u"hello world");
  ASSERT_TRUE(SysReAllocString(&s, s + 6));
  EXPECT_EQ(std::u16string(s), u"world");
  ASSERT_TRUE(SysReAllocStringLen(&s, s, 3));
  EXPECT_EQ(std::u16string(s, SysStringLen(s)), u"wor");
  EXPECT_FALSE(SysReAllocString(nullptr, u"x"));
  SysFreeString(s);
}

TEST(Bstr, CComBstrOwnsCopiesAndAppends) {
  CComBSTR a(u"ab");
  CComBSTR b = a;
  EXPECT_NE(a.m_str, b.m_str);
  EXPECT_TRUE(a == b);
  b.Append(u"cd");
  b += b;
  EXPECT_TRUE(b == u"abcdabcd");
  EXPECT_EQ(b.Length(), 8u);
  CComBSTR empty;
  EXPECT_TRUE(empty == CComBSTR(u""));
  BSTR out = nullptr;
  ASSERT_EQ(a.CopyTo(&out), S_OK);
  EXPECT_EQ(std::u16string(out), u"ab");
  SysFreeString(out);
  a = a.m_str;  // its own text: unchanged
  EXPECT_TRUE(a == u"ab");
}

}  // namespace
