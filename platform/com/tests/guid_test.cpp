/*
 * Tests GUID parsing, formatting and creation. One sample is parsed at compile time, written to
 * text and read back through both the CLSID and IID functions; malformed texts must fail in each
 * function's own way.
 */
#include <gtest/gtest.h>

#include "com/com.h"

namespace {

constexpr GUID kSample = QvGuid("{888E642C-2E5B-4A36-8068-BAB987648669}");

TEST(Guid, TextRoundTrip) {
  static_assert(kSample.Data1 == 0x888E642C && kSample.Data2 == 0x2E5B && kSample.Data3 == 0x4A36);
  static_assert(kSample.Data4[0] == 0x80 && kSample.Data4[7] == 0x69);
  // 38 characters for the braces, digits and hyphens, plus the terminator; a buffer of 38 is
  // therefore too small and yields 0.
  OLECHAR text[39];
  ASSERT_EQ(StringFromGUID2(kSample, text, 39), 39);
  EXPECT_EQ(std::u16string(text), u"{888E642C-2E5B-4A36-8068-BAB987648669}");
  EXPECT_EQ(StringFromGUID2(kSample, text, 38), 0);

  GUID back{};
  ASSERT_EQ(CLSIDFromString(u"{888e642c-2e5b-4a36-8068-bab987648669}", &back), S_OK);
  EXPECT_EQ(back, kSample);

  LPOLESTR owned = nullptr;
  ASSERT_EQ(StringFromCLSID(kSample, &owned), S_OK);
  IID iid{};
  ASSERT_EQ(IIDFromString(owned, &iid), S_OK);
  EXPECT_EQ(iid, kSample);
  CoTaskMemFree(owned);
}

TEST(Guid, MalformedTextsAreRefused) {
  const char16_t* bad[] = {
      u"888E642C-2E5B-4A36-8068-BAB987648669",     // no braces
      u"{888E642C-2E5B-4A36-8068-BAB98764866}",    // short
      u"{888E642C-2E5B-4A36-8068-BAB9876486690}",  // long
      u"{888E642C+2E5B-4A36-8068-BAB987648669}",   // separator
      u"{888E642G-2E5B-4A36-8068-BAB987648669}",   // digit
      u"",
  };
  for (const char16_t* text : bad) {
    // Starting from a real value proves that a failed parse resets it to GUID_NULL.
    GUID g = kSample;
    EXPECT_EQ(CLSIDFromString(text, &g), CO_E_CLASSSTRING);
    EXPECT_EQ(g, GUID_NULL);
    EXPECT_EQ(IIDFromString(text, &g), E_INVALIDARG);
  }
}

}  // namespace

namespace {

TEST(Guid, CreatedGuidsAreVersionFourAndDiffer) {
  GUID a{}, b{};
  ASSERT_EQ(CoCreateGuid(&a), S_OK);
  ASSERT_EQ(CoCreateGuid(&b), S_OK);
  EXPECT_NE(a, b);
  // The top four bits of Data3 hold the version, and the top two bits of Data4[0] must be binary
  // 10.
  EXPECT_EQ(a.Data3 >> 12, 4);
  EXPECT_EQ(a.Data4[0] & 0xC0, 0x80);
  EXPECT_EQ(CoCreateGuid(nullptr), E_INVALIDARG);
}

}  // namespace
