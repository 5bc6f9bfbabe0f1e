// INI profile functions.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "testsupport/system_root.h"
#include "win32/windows.h"

namespace {

// Checks how INI files are found, parsed, cached and rewritten through the profile functions. The
// fixture writes one sample file into the Windows folder, which is where a bare file name is
// looked up, and the tests read it through Get or call the functions directly. Writes are checked
// both by reading the value back and by comparing the file's bytes, since line ends, encoding,
// order and untouched entries matter as well. Expected counts and byte positions depend on the
// sample text, so changing it means recalculating them.
class Profile : public QvSystemRootTest {
 protected:
  void SetUp() override {
    QvSystemRootTest::SetUp();
    WriteRootFile(u"C:\\Windows\\qvtest.ini",
              "; comment\r\n"
              "[Main]\r\n"
              "  Name = Some Value  \r\n"
              "Quoted=\"  padded  \"\r\n"
              "Hex=0x1F\r\n"
              "Neg=-12abc\r\n"
              "Text=abc\r\n"
              "Empty=\r\n"
              "\r\n"
              "[Second]\r\n"
              "Key=2\r\n");
  }
  // Returns exactly as many characters as the call reports, so the terminators inside a list are
  // kept. The buffer is filled with '#' beforehand, so a count that is too large shows up in the
  // result.
  std::u16string Get(const char16_t* section, const char16_t* key, const char16_t* fallback = u"dflt",
                     DWORD size = 64, const char16_t* file = u"qvtest.ini", DWORD* result = nullptr) {
    std::u16string buffer(size + 1, u'#');
    DWORD n = GetPrivateProfileStringW(section, key, fallback, buffer.data(), size, file);
    if (result) *result = n;
    return std::u16string(buffer.data(), n);
  }
};

TEST_F(Profile, ReadingValues) {
  struct Case {
    const char16_t* section;
    const char16_t* key;
    const char16_t* want;
  } cases[] = {
      {u"main", u"NAME", u"Some Value"},   // case-insensitive names, blanks trimmed
      {u"Main", u"Quoted", u"  padded  "},  // one pair of quotes removed
      {u"Main", u"Missing", u"dflt"},       // missing key: the default
      {u"Nowhere", u"Name", u"dflt"},       // missing section
      {u"Main", u"Empty", u""},
      {u"SECOND", u"key", u"2"},
  };
  // The label on failure is the key's first three characters, so a key in this table needs at
  // least three.
  for (const auto& c : cases) EXPECT_EQ(Get(c.section, c.key), c.want) << std::string(c.key, c.key + 3);
  // A missing file gives the default, as does a bare name in the Windows folder only.
  EXPECT_EQ(Get(u"Main", u"Name", u"dflt", 64, u"nofile.ini"), u"dflt");
  // A full path works like the bare name, and the file name's case does not matter.
  EXPECT_EQ(Get(u"Main", u"Name", u"dflt", 64, u"C:\\Windows\\QVTEST.INI"), u"Some Value");
  EXPECT_EQ(Get(u"Main", u"Name", u"dflt", 64, u"C:\\qvtest.ini"), u"dflt");
  EXPECT_EQ(Get(u"Main", u"Name", nullptr), u"Some Value");
  // A null default counts as an empty one.
  EXPECT_EQ(Get(u"Main", u"Missing", nullptr), u"");
}

TEST_F(Profile, TruncationAndLists) {
  DWORD n = 0;
  // Five characters of room hold four and the terminator.
  EXPECT_EQ(Get(u"Main", u"Name", u"", 5, u"qvtest.ini", &n), u"Some");
  EXPECT_EQ(n, 4u);  // size-1 characters
  // The default is cut in the same way as a value from the file.
  EXPECT_EQ(Get(u"Main", u"Missing", u"default", 4, u"qvtest.ini", &n), u"def");
  // Null key: the section's keys; null section: the section names; double zero.
  EXPECT_EQ(Get(u"Main", nullptr, u"", 128), std::u16string(u"Name\0Quoted\0Hex\0Neg\0Text\0Empty\0", 31));
  EXPECT_EQ(Get(nullptr, nullptr, u"", 128), std::u16string(u"Main\0Second\0", 12));
  WCHAR names[16];
  EXPECT_EQ(GetPrivateProfileSectionNamesW(names, 16, u"qvtest.ini"), 12u);
  // A cut list ends in two terminators and returns size-2.
  std::u16string cut(10, u'#');
  // Of the ten characters, eight hold "Name", its terminator and "Quo"; the last two are
  // terminators.
  EXPECT_EQ(GetPrivateProfileStringW(u"Main", nullptr, u"", cut.data(), 10, u"qvtest.ini"), 8u);
  EXPECT_EQ(cut, std::u16string(u"Name\0Quo\0\0", 10));
  WCHAR section[64];
  // "Key=2" and its terminator make six; the seventh character checked is the one that ends the
  // list.
  EXPECT_EQ(GetPrivateProfileSectionW(u"second", section, 64, u"qvtest.ini"), 6u);
  EXPECT_EQ(std::u16string(section, 7), std::u16string(u"Key=2\0", 7));
}

TEST_F(Profile, Integers) {
  // Hexadecimal is understood, so 0x1F is 31, and reading stops at the first character that is no
  // digit, so -12abc is -12. Text without digits gives 0 and not the default, which is used only
  // for an empty or missing value.
  struct Case {
    const char16_t* key;
    INT fallback;
    UINT want;
  } cases[] = {
      {u"Hex", 0, 31}, {u"Neg", 0, UINT(-12)}, {u"Text", 5, 0}, {u"Empty", 9, 9}, {u"Missing", 7, 7},
  };
  for (const auto& c : cases) EXPECT_EQ(GetPrivateProfileIntW(u"Main", c.key, c.fallback, u"qvtest.ini"), c.want);
  EXPECT_EQ(GetPrivateProfileIntW(u"Second", u"Key", 0, u"nofile.ini"), 0u);
}

TEST_F(Profile, WritingKeepsTheRestAndDeletes) {
  // The section's heading and the key keep the file's spelling, while the blanks around the entry
  // go.
  ASSERT_TRUE(WritePrivateProfileStringW(u"MAIN", u"name", u"New", u"qvtest.ini"));  // the entry is reused
  ASSERT_TRUE(WritePrivateProfileStringW(u"Main", u"Added", u"1", u"qvtest.ini"));
  ASSERT_TRUE(WritePrivateProfileStringW(u"Main", u"Hex", nullptr, u"qvtest.ini"));  // null value: delete
  ASSERT_TRUE(WritePrivateProfileStringW(u"Second", nullptr, nullptr, u"qvtest.ini"));  // null key: delete section
  ASSERT_TRUE(WritePrivateProfileStringW(u"Third", u"K", u"v", u"qvtest.ini"));
  // The new key stands after the section's last entry and before the blank line, and a new section
  // goes to the end.
  EXPECT_EQ(ReadRootFile(u"C:\\Windows\\qvtest.ini"),
            "; comment\r\n[Main]\r\nName=New\r\nQuoted=\"  padded  \"\r\nNeg=-12abc\r\nText=abc\r\nEmpty=\r\n"
            "Added=1\r\n\r\n[Third]\r\nK=v\r\n");
  // A new file is created (ANSI); deleting from a missing file creates nothing.
  ASSERT_TRUE(WritePrivateProfileStringW(u"S", u"K", u"\u00E9\u20AC\u4E00", u"new.ini"));
  EXPECT_EQ(ReadRootFile(u"C:\\Windows\\new.ini"), "[S]\r\nK=\xE9\x80?\r\n");
  // Deleting what is not there counts as success.
  ASSERT_TRUE(WritePrivateProfileStringW(u"S", u"K", nullptr, u"none.ini"));
  EXPECT_EQ(GetFileAttributesW(u"C:\\Windows\\none.ini"), INVALID_FILE_ATTRIBUTES);
  // A missing folder is an error.
  EXPECT_FALSE(WritePrivateProfileStringW(u"S", u"K", u"v", u"C:\\NoFolder\\x.ini"));
}

TEST_F(Profile, SectionsReplaceWhole) {
  // The literal's own terminator is the second zero that ends the list.
  ASSERT_TRUE(WritePrivateProfileSectionW(u"second", u"A=1\0B=2\0", u"qvtest.ini"));
  WCHAR keys[32];
  EXPECT_EQ(GetPrivateProfileStringW(u"Second", nullptr, u"", keys, 32, u"qvtest.ini"), 4u);
  EXPECT_EQ(std::u16string(keys, 5), std::u16string(u"A\0B\0", 5));
  // Null data removes the section, so the lookup falls back to the default.
  ASSERT_TRUE(WritePrivateProfileSectionW(u"Second", nullptr, u"qvtest.ini"));
  EXPECT_EQ(Get(u"Second", u"A"), u"dflt");
}

TEST_F(Profile, TheDriverFolderTakesWritesFromAdministratorsOnly) {
  const char16_t* file = u"C:\\Windows\\System32\\spool\\drivers\\W32X86\\3\\model.ini";
  WriteRootFile(file, "[A]\r\nK=1\r\n");
  QvSetSetting("QV_ADMIN", "0");
  SetLastError(0);
  EXPECT_FALSE(WritePrivateProfileStringW(u"A", u"K", u"2", file));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_FALSE(WritePrivateProfileSectionW(u"A", u"K=3\0", file));
  EXPECT_EQ(Get(u"A", u"K", u"", 64, file), u"1");  // reading is never refused
  // The same user may still write in the Windows folder, so the refusal depends on the folder and
  // not on the user alone.
  EXPECT_TRUE(WritePrivateProfileStringW(u"A", u"K", u"4", u"qvtest.ini"));
  // Without the setting the process counts as an administrator again.
  QvSetSetting("QV_ADMIN", nullptr);
  EXPECT_TRUE(WritePrivateProfileStringW(u"A", u"K", u"5", file));
  EXPECT_EQ(Get(u"A", u"K", u"", 64, file), u"5");
}

TEST_F(Profile, EncodingsAreReadAndKept) {
  // UTF-16LE with BOM, UTF-8 with and without BOM, ANSI.
  std::string utf16 = "\xFF\xFE";
  // These characters fit in one byte, so a zero after each makes it UTF-16LE.
  for (char c : std::string("[s]\r\nk=\xE9\r\n")) utf16 += {c, '\0'};
  utf16[utf16.size() - 6] = char(0xE9);
  WriteRootFile(u"C:\\Windows\\u16.ini", utf16);
  WriteRootFile(u"C:\\Windows\\u8.ini", "[s]\nk=\xC3\xA9\n");
  WriteRootFile(u"C:\\Windows\\u8bom.ini", "\xEF\xBB\xBF[s]\nk=\xC3\xA9\n");
  // A lone E9 is not valid UTF-8, which is what marks this file as ANSI.
  WriteRootFile(u"C:\\Windows\\ansi.ini", "[s]\nk=\xE9\n");
  for (const char16_t* file : {u"u16.ini", u"u8.ini", u"u8bom.ini", u"ansi.ini"}) {
    EXPECT_EQ(Get(u"s", u"k", u"", 64, file), u"\u00E9");
    // The euro sign has a different form in each encoding, so its bytes below show which one the
    // write used.
    ASSERT_TRUE(WritePrivateProfileStringW(u"s", u"n", u"\u20AC", file));
    EXPECT_EQ(Get(u"s", u"n", u"", 64, file), u"\u20AC");
  }
  // Rewriting turns the bare line feeds into CR LF while the encoding stays.
  EXPECT_EQ(ReadRootFile(u"C:\\Windows\\u8.ini"), "[s]\r\nk=\xC3\xA9\r\nn=\xE2\x82\xAC\r\n");
  EXPECT_EQ(ReadRootFile(u"C:\\Windows\\u8bom.ini").substr(0, 3), "\xEF\xBB\xBF");
  // The length is given because the expected bytes contain a zero, which would end a plain literal
  // early.
  EXPECT_EQ(ReadRootFile(u"C:\\Windows\\u16.ini").substr(0, 4), std::string("\xFF\xFE[\0", 4));
  EXPECT_EQ(ReadRootFile(u"C:\\Windows\\ansi.ini"), "[s]\r\nk=\xE9\r\nn=\x80\r\n");
}

TEST_F(Profile, AWriteKeepsTheFilesAccessListAndAttributes) {
  WriteRootFile(u"C:\\Windows\\kept.ini", "[s]\nk=1\n");
  PSECURITY_DESCRIPTOR sd = nullptr;
  ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(u"D:(A;;FA;;;BA)(A;;0x1301bf;;;AU)", SDDL_REVISION_1,
                                                                   &sd, nullptr));
  ASSERT_TRUE(SetFileSecurityW(u"C:\\Windows\\kept.ini", DACL_SECURITY_INFORMATION, sd));
  // The conversion allocates the descriptor, and LocalFree is the matching release. The same goes
  // for the text below.
  LocalFree(sd);
  ASSERT_TRUE(SetFileAttributesW(u"C:\\Windows\\kept.ini", FILE_ATTRIBUTE_HIDDEN));
  ASSERT_TRUE(WritePrivateProfileStringW(u"s", u"n", u"2", u"kept.ini"));
  BYTE stored[256];
  DWORD needed = 0;
  ASSERT_TRUE(GetFileSecurityW(u"C:\\Windows\\kept.ini", DACL_SECURITY_INFORMATION, stored, sizeof stored, &needed));
  LPWSTR text = nullptr;
  ASSERT_TRUE(ConvertSecurityDescriptorToStringSecurityDescriptorW(stored, SDDL_REVISION_1, DACL_SECURITY_INFORMATION,
                                                                   &text, nullptr));
  EXPECT_EQ(std::u16string(text), u"D:(A;;FA;;;BA)(A;;0x1301bf;;;AU)");
  LocalFree(text);
  // The comparison is exact: the write must neither lose the hidden flag nor add another.
  EXPECT_EQ(GetFileAttributesW(u"C:\\Windows\\kept.ini"), static_cast<DWORD>(FILE_ATTRIBUTE_HIDDEN));
  EXPECT_EQ(Get(u"s", u"n", u"", 64, u"kept.ini"), u"2");
}

// A parsed copy serves while the file's inode, size and modification time
// stay. A copy parsed within 0.1 s of that time is not reused (an in-place
// rewrite in one clock tick keeps all three), nor one parsed before this
// process wrote an INI file.
TEST_F(Profile, ParsedCopiesFollowTheFile) {
  const std::string real = RealPath(u"C:\\Windows\\qvtest.ini");
  const std::string text = ReadRootFile(u"C:\\Windows\\qvtest.ini");
  // The lambda below overwrites the third byte from the end, so that byte has to be the value's
  // digit.
  ASSERT_EQ(text.substr(text.size() - 3), "2\r\n");
  // The same size in place, then the given modification time.
  auto rewrite = [&](char key, struct timespec modified) {
    std::string bytes = text;
    bytes[bytes.size() - 3] = key;
    int fd = open(real.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pwrite(fd, bytes.data(), bytes.size(), 0), ssize_t(bytes.size()));
    close(fd);
    const struct timespec times[2] = {modified, modified};
    ASSERT_EQ(utimensat(AT_FDCWD, real.c_str(), times, 0), 0);
  };
  struct stat st;
  ASSERT_EQ(stat(real.c_str(), &st), 0);
  const struct timespec now = st.st_mtim;
  EXPECT_EQ(Get(u"Second", u"Key"), u"2");
  rewrite('3', now);  // just written: not reused
  EXPECT_EQ(Get(u"Second", u"Key"), u"3");

  // Ten seconds back is well outside the 0.1 s window, so a copy parsed from now on may be reused.
  const struct timespec old = {now.tv_sec - 10, now.tv_nsec};
  rewrite('4', old);
  EXPECT_EQ(Get(u"Second", u"Key"), u"4");
  rewrite('5', old);  // nothing the copy can see changed
  // The file holds 5, but the inode, size and time match the copy, so the old 4 is the expected
  // answer.
  EXPECT_EQ(Get(u"second", u"KEY"), u"4");
  // Flipping the lowest bit changes the time by one nanosecond and keeps it in the valid range.
  rewrite('5', {old.tv_sec, old.tv_nsec ^ 1});  // a nanosecond apart
  EXPECT_EQ(Get(u"Second", u"Key"), u"5");
  // The time is the same as before, so the copy would still serve; the write to an unrelated INI
  // file is what makes it stale.
  rewrite('6', {old.tv_sec, old.tv_nsec ^ 1});
  ASSERT_TRUE(WritePrivateProfileStringW(u"S", u"K", u"v", u"other.ini"));
  EXPECT_EQ(Get(u"Second", u"Key"), u"6");

  // A write's own result is read back; another writer's change right after
  // it, in the same tick and of the same size, is seen too.
  ASSERT_TRUE(WritePrivateProfileStringW(u"Second", u"Key", u"2", u"qvtest.ini"));
  EXPECT_EQ(Get(u"Second", u"Key"), u"2");
  // The file must match the original byte for byte, which also keeps the digit where the lambda
  // expects it.
  ASSERT_EQ(ReadRootFile(u"C:\\Windows\\qvtest.ini"), text);
  ASSERT_EQ(stat(real.c_str(), &st), 0);
  // The change takes over the write's own time, so the time cannot give it away. It is seen
  // because the copy is too fresh to be reused.
  rewrite('7', st.st_mtim);
  EXPECT_EQ(Get(u"Second", u"Key"), u"7");
}

TEST_F(Profile, TheFirstSectionAndKeyOfANameCount) {
  WriteRootFile(u"C:\\Windows\\twice.ini", "[A]\nk=1\nK=2\n[B]\nk=3\n[a]\nk=4\nj=5\n");
  EXPECT_EQ(Get(u"a", u"k", u"", 64, u"twice.ini"), u"1");
  // Sections of the same name are not merged: "j" stands only in the second one and is not found.
  EXPECT_EQ(Get(u"A", u"j", u"none", 64, u"twice.ini"), u"none");
  EXPECT_EQ(Get(u"b", u"K", u"", 64, u"twice.ini"), u"3");
  WCHAR names[32];
  // The list of names still shows the repeated section, in file order and with its own spelling.
  EXPECT_EQ(GetPrivateProfileSectionNamesW(names, 32, u"twice.ini"), 6u);
  EXPECT_EQ(std::u16string(names, 7), std::u16string(u"A\0B\0a\0\0", 7));
}

}  // namespace
