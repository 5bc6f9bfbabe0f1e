/*
 * Checks BSTR allocation, length, reallocation and freeing, and the CComBSTR wrapper built on
 * them. The tests look at the memory itself: a 4-byte length in front of the text, counted in
 * bytes, and a zero terminator behind it. The later tests free and allocate many strings of varied
 * sizes, and across threads, to show that neither earlier contents nor the allocating thread
 * affects a string.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "com/com.h"

namespace {

// memcpy reads the prefix without treating character memory as a uint32_t object.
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
  // The length is passed explicitly, as a scan for the terminator would stop after "a".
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
  // 3 bytes / 2 bytes per character rounds down to 1.
  EXPECT_EQ(SysStringLen(b), 1u);
  EXPECT_EQ(std::memcmp(b, "xyz", 3), 0);
  EXPECT_EQ(reinterpret_cast<const char*>(b)[3], 0);
  EXPECT_EQ(b[2], 0);
  SysFreeString(b);

  BSTR zeros = SysAllocStringLen(nullptr, 4);
  ASSERT_NE(zeros, nullptr);
  // The bound includes index 4, the terminator.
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
  // The new text lies inside the string being replaced, so it must be copied before the old block
  // is freed.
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
  // Appending a string to itself reads from the buffer that is being grown: "abcd" must become
  // "abcdabcd".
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

// Freed short strings hand their blocks on to later strings of about their
// size: each later string has its own length, text and zero terminator,
// whatever the block held before.
TEST(Bstr, ReusedBlocksHoldOnlyTheNewString) {
  for (int round = 0; round < 3; ++round) {
    std::vector<BSTR> strings;
    for (UINT n = 0; n < 140; ++n) {
      // The fill is a nonzero letter, so anything left over in a reused block would show up in the
      // zero checks below.
      std::u16string text(n, static_cast<char16_t>(u'a' + n % 26));
      strings.push_back(SysAllocStringLen(text.data(), n));
    }
    for (BSTR s : strings) SysFreeString(s);
    for (UINT n = 0; n < 140; ++n) {
      BSTR zeros = SysAllocStringLen(nullptr, n);
      ASSERT_NE(zeros, nullptr);
      // The prefix counts bytes, two for each character.
      EXPECT_EQ(PrefixOf(zeros), 2 * n);
      for (UINT i = 0; i <= n; ++i) ASSERT_EQ(zeros[i], 0) << n;
      // n % 37 runs through byte counts 0 to 36, odd and even; two zero bytes must follow the text
      // in either case.
      BSTR odd = SysAllocStringByteLen("xyzxyzxyzxyzxyzxyzxyzxyzxyzxyzxyzxyz", n % 37);
      ASSERT_NE(odd, nullptr);
      EXPECT_EQ(SysStringByteLen(odd), n % 37);
      EXPECT_EQ(reinterpret_cast<const char*>(odd)[n % 37], 0);
      EXPECT_EQ(reinterpret_cast<const char*>(odd)[n % 37 + 1], 0);
      SysFreeString(odd);
      SysFreeString(zeros);
    }
  }
}

// A string lives on after the thread that made it, and any thread may free
// it.
TEST(Bstr, StringsOutliveTheirThreadAndAreFreedAnywhere) {
  std::vector<BSTR> made;
  std::thread maker([&] {
    // Lengths cycle from 0 to 89, so the strings cover many block sizes; the same i % 90 rebuilds
    // the expected text after the join.
    for (int i = 0; i < 200; ++i) made.push_back(SysAllocString(std::u16string(i % 90, u'm').c_str()));
    for (int i = 0; i < 50; ++i) SysFreeString(SysAllocString(u"kept by the maker"));
  });
  maker.join();
  for (size_t i = 0; i < made.size(); ++i) EXPECT_EQ(std::u16string(made[i]), std::u16string(i % 90, u'm'));
  std::thread freer([&] {
    // This thread frees the even entries and the main thread the odd ones, so no string is freed
    // twice.
    for (size_t i = 0; i < made.size(); i += 2) SysFreeString(made[i]);
  });
  freer.join();
  for (size_t i = 1; i < made.size(); i += 2) SysFreeString(made[i]);
}

}  // namespace
