// Paths of the resource and colour-settings libraries beside the module.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/module.h"

namespace {

struct PathCase {
  const char16_t* modulePath;
  DWORD capacity;       // the buffer is allocated with exactly this many characters
  const char16_t* res;  // expected result, or null when it must not fit
  const char16_t* font;
};

const PathCase kCases[] = {
    {u"C:\\Windows\\System32\\spool\\drivers\\W32X86\\3\\qvui.dll", MAX_PATH,
     u"C:\\Windows\\System32\\spool\\drivers\\W32X86\\3\\qvuires.DLL",
     u"C:\\Windows\\System32\\spool\\drivers\\W32X86\\3\\qvuifont.DLL"},
    // No backslash, or one only at the first character: the bare names.
    {u"qvui.dll", MAX_PATH, u"qvuires.DLL", u"qvuifont.DLL"},
    {u"\\qvui.dll", MAX_PATH, u"qvuires.DLL", u"qvuifont.DLL"},
    {u"", MAX_PATH, u"qvuires.DLL", u"qvuifont.DLL"},
    // A trailing backslash keeps the whole path as the folder.
    {u"C:\\d\\", MAX_PATH, u"C:\\d\\qvuires.DLL", u"C:\\d\\qvuifont.DLL"},
    // Folder (5) + name (11 or 12) + terminator: exactly 17 fits the first only.
    {u"C:\\d\\qvui.dll", 17, u"C:\\d\\qvuires.DLL", nullptr},
    {u"C:\\d\\qvui.dll", 16, nullptr, nullptr},
    // The bare name needs its terminator too.
    {u"qvui.dll", 12, u"qvuires.DLL", nullptr},
    {u"qvui.dll", 11, nullptr, nullptr},
};

std::u16string BuildInBuffer(BOOL (*build)(LPWSTR, DWORD), const PathCase& c, BOOL* ok) {
  std::unique_ptr<WCHAR[]> buf(new WCHAR[c.capacity]);
  std::u16string in(c.modulePath);
  // The path fills the buffer as far as it goes; a path as long as the
  // capacity is not terminated inside it.
  for (DWORD i = 0; i < c.capacity; ++i) buf[i] = i < in.size() ? in[i] : 0;
  *ok = build(buf.get(), c.capacity);
  std::u16string out;
  for (DWORD i = 0; i < c.capacity && buf[i] != 0; ++i) out += buf[i];
  return out;
}

TEST(LibraryPath, BesideTheModuleWithinTheCapacity) {
  for (const PathCase& c : kCases) {
    for (int which = 0; which < 2; ++which) {
      const char16_t* want = which == 0 ? c.res : c.font;
      BOOL ok = FALSE;
      std::u16string got = BuildInBuffer(which == 0 ? BuildResourceLibraryPath : BuildFontLibraryPath, c, &ok);
      std::string label(c.modulePath, c.modulePath + std::char_traits<char16_t>::length(c.modulePath));
      label += " cap " + std::to_string(c.capacity) + (which == 0 ? " res" : " font");
      if (want == nullptr) {
        EXPECT_FALSE(ok) << label;
        EXPECT_EQ(got, u"") << label;
      } else {
        EXPECT_TRUE(ok) << label;
        EXPECT_EQ(got, want) << label;
      }
    }
  }
}

TEST(LibraryPath, UnterminatedPathAtFullCapacity) {
  // 259 characters and no terminator in the 259-character buffer: the search
  // for the end stops at the capacity.
  std::u16string p = u"C:\\" + std::u16string(247, u'a') + u"\\q.dll";  // 3 + 247 + 6 = 256
  p += u"xyz";                                                         // 259
  ASSERT_EQ(p.size(), 259u);
  std::unique_ptr<WCHAR[]> buf(new WCHAR[259]);
  for (size_t i = 0; i < 259; ++i) buf[i] = p[i];
  // Folder 251 + 11 + 1 = 263 > 259: refused.
  EXPECT_FALSE(BuildResourceLibraryPath(buf.get(), 259));
  EXPECT_EQ(buf[0], 0);
  EXPECT_FALSE(BuildResourceLibraryPath(nullptr, 10));
  WCHAR one = u'x';
  EXPECT_FALSE(BuildResourceLibraryPath(&one, 0));
  EXPECT_EQ(one, u'x');
}

}  // namespace
