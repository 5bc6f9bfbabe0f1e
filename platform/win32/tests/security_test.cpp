// Security descriptors: the text form and the self-relative binary form.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "testsupport/system_root.h"
#include "win32/windows.h"

namespace {

// The binary form of a text, or empty with the error in *error.
std::vector<BYTE> Binary(const std::u16string& text, DWORD* error = nullptr) {
  // The text is first turned into a descriptor in memory, then packed by MakeSelfRelativeSD. The
  // first result is allocated by the call and has to be released with LocalFree.
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(text.c_str(), SDDL_REVISION_1, &sd, nullptr)) {
    if (error) *error = GetLastError();
    return {};
  }
  DWORD size = 0;
  // With no buffer the call is meant to fail and report the size needed. Any error other than a
  // short buffer means that the descriptor has no binary form, and goes to the caller.
  EXPECT_FALSE(MakeSelfRelativeSD(sd, nullptr, &size));
  std::vector<BYTE> bytes;
  if (GetLastError() == ERROR_INSUFFICIENT_BUFFER) {
    bytes.resize(size);
    EXPECT_TRUE(MakeSelfRelativeSD(sd, bytes.data(), &size));
  } else if (error) {
    *error = GetLastError();
  }
  LocalFree(sd);
  return bytes;
}

// Turns a binary descriptor back into text. The default asks for owner, group, DACL and SACL
// together; a refused descriptor gives a marker that matches none of the expected texts.
std::u16string Text(const void* descriptor, SECURITY_INFORMATION what = 0xF) {
  LPWSTR text = nullptr;
  if (!ConvertSecurityDescriptorToStringSecurityDescriptorW(const_cast<void*>(descriptor), SDDL_REVISION_1, what,
                                                            &text, nullptr))
    return u"(invalid)";
  std::u16string s(text);
  LocalFree(text);
  return s;
}

TEST(SecurityDescriptors, TheCOMPermissionsTake144BytesAndReadBack) {
  const std::u16string launch = u"O:BAG:BAD:(A;;0x1f;;;SY)(A;;0xb;;;LS)(A;;0x1f;;;BA)(A;;0x1f;;;IU)";
  const std::u16string access = u"O:BAG:BAD:(A;;0x3;;;LS)(A;;0x7;;;PS)(A;;0x3;;;SY)(A;;0x7;;;BA)";
  for (const auto& text : {launch, access}) {
    // The 144 bytes are a header of 20, two Administrators SIDs of 16 and an ACL of 92: 8 for its
    // own header, three entries of 20 and one of 24, whose Administrators SID is 4 bytes longer.
    std::vector<BYTE> b = Binary(text);
    ASSERT_EQ(b.size(), 144u) << QvUtf16ToUtf8(text);
    EXPECT_EQ(GetSecurityDescriptorLength(b.data()), 144u);
    EXPECT_TRUE(IsValidSecurityDescriptor(b.data()));
    EXPECT_EQ(Text(b.data()), text);
    EXPECT_EQ(Text(b.data(), OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION), u"O:BAG:BA");
  }
  // The header, the owner (the local Administrators group) and the first ACE
  // byte for byte.
  std::vector<BYTE> b = Binary(launch);
  // Revision 1, control flags 0x8004 for self-relative with a DACL, then the offsets of owner
  // (20), group (36), SACL (0, none) and DACL (52).
  const BYTE header[] = {1, 0, 0x04, 0x80, 20, 0, 0, 0, 36, 0, 0, 0, 0, 0, 0, 0, 52, 0, 0, 0};
  EXPECT_EQ(std::memcmp(b.data(), header, sizeof header), 0);
  // Revision 1 with two sub-authorities below authority 5: 32 and 544, the latter stored as 0x20,
  // 2. Owner and group are the same SID, so it is compared at both offsets.
  const BYTE admins[] = {1, 2, 0, 0, 0, 0, 0, 5, 32, 0, 0, 0, 0x20, 2, 0, 0};
  EXPECT_EQ(std::memcmp(b.data() + 20, admins, sizeof admins), 0);
  EXPECT_EQ(std::memcmp(b.data() + 36, admins, sizeof admins), 0);
  // The ACL header gives 92 bytes and 4 entries; the first entry takes 20 bytes, with mask 0x1f
  // and the SID S-1-5-18.
  const BYTE acl[] = {2, 0, 92, 0, 4, 0, 0, 0, 0, 0, 20, 0, 0x1f, 0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 5, 18, 0, 0, 0};
  EXPECT_EQ(std::memcmp(b.data() + 52, acl, sizeof acl), 0);
}

TEST(SecurityDescriptors, ConversionsOfTheBinaryForm) {
  // Named file and registry rights come back as the hex mask they stand for, FA as 0x1f01ff, while
  // the generic GW stays a generic bit. A SID with a short name comes back under it.
  const struct {
    const char16_t* text;
    const char16_t* back;  // the text read back
  } cases[] = {
      {u"D:(A;OICI;FA;;;BA)(A;;FR;;;AU)", u"D:(A;OICI;0x1f01ff;;;BA)(A;;0x120089;;;AU)"},
      {u"O:SYD:P(D;;GW;;;WD)(A;IOID;0x1301bf;;;S-1-5-21-1-2-3-1001)",
       u"O:SYD:P(D;;0x40000000;;;WD)(A;IOID;0x1301bf;;;S-1-5-21-1-2-3-1001)"},
      {u"G:BUD:AIS:(AU;SAFA;KA;;;WD)", u"G:BUD:AIS:(AU;SAFA;0xf003f;;;WD)"},
      {u"D:", u"D:"},
      {u"O:S-1-5-18", u"O:SY"},
  };
  for (const auto& c : cases) {
    std::vector<BYTE> b = Binary(c.text);
    ASSERT_FALSE(b.empty()) << QvUtf16ToUtf8(c.text);
    EXPECT_EQ(Text(b.data()), c.back) << QvUtf16ToUtf8(c.text);
    EXPECT_EQ(GetSecurityDescriptorLength(b.data()), b.size());
  }
  // What the binary form cannot hold, and a descriptor that is binary already.
  DWORD error = 0;
  EXPECT_TRUE(Binary(u"D:(A;;FA;;;DA)", &error).empty());
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_INVALID_SECURITY_DESCR));
  std::vector<BYTE> b = Binary(u"D:(A;;FA;;;BA)");
  // There is room to spare, so the failure can only come from the format and not from a short
  // buffer.
  DWORD size = 1000;
  std::vector<BYTE> again(1000);
  EXPECT_FALSE(MakeSelfRelativeSD(b.data(), again.data(), &size));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BAD_DESCRIPTOR_FORMAT));
}

TEST(SecurityDescriptors, AMalformedBinaryDescriptorIsRefused) {
  // This one has 64 bytes: header, owner at 20, ACL at 36 and its only entry at 44. The damaged
  // positions follow from that; size - 18 is 46, the entry's size field.
  const std::vector<BYTE> good = Binary(u"O:BAD:(A;;0x1f;;;SY)");
  ASSERT_FALSE(good.empty());
  const struct {
    size_t at;
    BYTE value;
  } damages[] = {
      {4, 200},                // the owner beyond the descriptor
      {21, 40},                // a SID with 40 sub-authorities
      {good.size() - 18, 60},  // the ACE's size beyond its ACL
      {good.size() - 28, 7},   // an ACL of another revision
  };
  // The undamaged bytes must pass first, or the refusals below would prove nothing.
  EXPECT_TRUE(QvValidSelfRelativeDescriptor(good.data(), static_cast<DWORD>(good.size())));
  for (const auto& d : damages) {
    // A fresh copy for each case keeps it to a single wrong byte.
    std::vector<BYTE> bad = good;
    bad[d.at] = d.value;
    EXPECT_FALSE(QvValidSelfRelativeDescriptor(bad.data(), static_cast<DWORD>(bad.size()))) << d.at;
  }
  // A value cut short of its last ACE.
  EXPECT_FALSE(QvValidSelfRelativeDescriptor(good.data(), static_cast<DWORD>(good.size() - 1)));
  // One byte less than the fixed header of 20.
  EXPECT_FALSE(QvValidSelfRelativeDescriptor(good.data(), 19));
}

class SecurityFiles : public QvSystemRootTest {};

TEST_F(SecurityFiles, AFileTakesTheBinaryForm) {
  WriteRootFile(u"C:\\data\\a.ini", "x");
  // The file rights are given by name here and read back as numbers, so the text compared below
  // differs from this one.
  std::vector<BYTE> b = Binary(u"D:(A;;FA;;;BA)(A;;FA;;;SY)(A;;0x1301bf;;;AU)");
  ASSERT_TRUE(SetFileSecurityW(u"C:\\data\\a.ini", DACL_SECURITY_INFORMATION, b.data()));
  BYTE stored[256];
  DWORD needed = 0;
  // Asks for the DACL only, the one part that was set. Its three entries make a descriptor of 92
  // bytes, well within the buffer.
  ASSERT_TRUE(GetFileSecurityW(u"C:\\data\\a.ini", DACL_SECURITY_INFORMATION, stored, sizeof stored, &needed));
  EXPECT_EQ(Text(stored), u"D:(A;;0x1f01ff;;;BA)(A;;0x1f01ff;;;SY)(A;;0x1301bf;;;AU)");
}

}  // namespace
