// Named memory-backed file mappings, their views, and global atoms.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "testsupport/system_root.h"
#include "win32/windows.h"

namespace {

// Checks that mappings of one name share their bytes, which calls are refused and with what error,
// and how global atoms are counted, matched and stored. Valid mappings come from this helper,
// which passes no file and puts the size in the low half; calls that need another file handle or a
// high half go to CreateFileMappingW directly. The last error is part of the result, so it is read
// right after the call under test. Names live on while something holds them, so the order of
// closing, unmapping and deleting decides what a later lookup finds.
HANDLE Create(const char16_t* name, DWORD size, DWORD protect = PAGE_READWRITE) {
  return CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, protect, 0, size, name);
}

TEST(FileMappings, ANamedMappingIsSharedWithinTheProcess) {
  HANDLE a = Create(u"1c2dPORT", 10);
  ASSERT_NE(a, nullptr);
  // Creating and finding a mapping both return a handle. The last error alone tells them apart, so
  // a fresh one must set it to success.
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
  auto* view = static_cast<BYTE*>(MapViewOfFile(a, FILE_MAP_ALL_ACCESS, 0, 0, 0));
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view[0] | view[9], 0);  // zero-filled
  // Nine characters and the terminator fill the ten bytes exactly.
  std::memcpy(view, "handed on", 10);

  // The same name (in any case) gives the same bytes, whatever size is asked.
  HANDLE b = Create(u"1C2Dport", 4000);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  HANDLE c = OpenFileMappingW(FILE_MAP_READ, FALSE, u"1c2dPORT");
  ASSERT_NE(c, nullptr);
  auto* other = static_cast<const char*>(MapViewOfFile(c, FILE_MAP_READ, 0, 0, 0));
  ASSERT_NE(other, nullptr);
  // The addresses differ, so the equal text below comes from shared memory and not from one view
  // handed out twice.
  EXPECT_NE(static_cast<const void*>(other), static_cast<void*>(view));
  EXPECT_STREQ(other, "handed on");

  // A view spans whole pages: its region is its size rounded up to a page.
  MEMORY_BASIC_INFORMATION info{};
  // The query starts three bytes into the view, yet must report the start of the region.
  ASSERT_EQ(VirtualQuery(view + 3, &info, sizeof info), sizeof info);
  EXPECT_EQ(info.AllocationBase, view);
  EXPECT_EQ(info.BaseAddress, view);
  EXPECT_EQ(info.RegionSize, static_cast<SIZE_T>(sysconf(_SC_PAGESIZE)));
  EXPECT_EQ(info.Type, static_cast<DWORD>(MEM_MAPPED));

  // The mapping lives while a handle or a view is open.
  CloseHandle(a);
  CloseHandle(b);
  CloseHandle(c);
  EXPECT_STREQ(other, "handed on");
  // With all three handles closed, the two views alone keep the name. A new mapping would report
  // success here instead.
  HANDLE again = Create(u"1c2dPORT", 10);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  CloseHandle(again);
  // These two calls drop the last holders, after which the name can no longer be opened.
  EXPECT_TRUE(UnmapViewOfFile(view));
  EXPECT_TRUE(UnmapViewOfFile(other));
  EXPECT_EQ(OpenFileMappingW(FILE_MAP_READ, FALSE, u"1c2dPORT"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(VirtualQuery(view, &info, sizeof info), 0u);
}

TEST(FileMappings, RefusalsAndTheCreator) {
  // Each row spoils one argument: the file handle, the protection, then the size.
  const struct {
    HANDLE file;
    DWORD protect, size;
    DWORD error;
  } refused[] = {
      {reinterpret_cast<HANDLE>(0x1234), PAGE_READWRITE, 10, ERROR_NOT_SUPPORTED},
      {INVALID_HANDLE_VALUE, PAGE_NOACCESS, 10, ERROR_INVALID_PARAMETER},
      {INVALID_HANDLE_VALUE, PAGE_READWRITE, 0, ERROR_INVALID_PARAMETER},
  };
  for (const auto& r : refused) {
    EXPECT_EQ(CreateFileMappingW(r.file, nullptr, r.protect, 0, r.size, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), r.error);
  }
  // A high half of 1 asks for 4 GiB, which fails for lack of memory and not as a bad parameter.
  EXPECT_EQ(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 1, 0, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY));

  // Another kind of object of the name.
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, u"taken");
  // Events and mappings share one set of names, so the event has to stay open until both calls are
  // made.
  EXPECT_EQ(Create(u"taken", 10), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_EQ(OpenFileMappingW(FILE_MAP_READ, FALSE, u"taken"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  CloseHandle(event);

  HANDLE readOnly = Create(nullptr, 100, PAGE_READONLY);
  ASSERT_NE(readOnly, nullptr);
  EXPECT_EQ(MapViewOfFile(readOnly, FILE_MAP_WRITE, 0, 0, 0), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  // One byte more than the mapping's 100 is an access error, while an offset beyond its end is a
  // parameter error.
  EXPECT_EQ(MapViewOfFile(readOnly, FILE_MAP_READ, 0, 0, 101), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_EQ(MapViewOfFile(readOnly, FILE_MAP_READ, 0, 4096, 0), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(MapViewOfFile(event, FILE_MAP_READ, 0, 0, 0), nullptr);
  EXPECT_FALSE(UnmapViewOfFile(&event));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_ADDRESS));

  // The creator is the user, or the local system while the thread acts as it.
  std::u16string creator;
  ASSERT_TRUE(QvFileMappingCreator(readOnly, &creator));
  EXPECT_EQ(creator, QvUserName());
  QvBeginActingAsSystem();
  // The creator is fixed when the mapping is made: it is asked for only after the acting has ended
  // and is still the system.
  HANDLE bySystem = Create(nullptr, 10);
  QvEndActingAsSystem();
  ASSERT_TRUE(QvFileMappingCreator(bySystem, &creator));
  EXPECT_EQ(creator, u"SYSTEM");
  HANDLE notAMapping = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  EXPECT_FALSE(QvFileMappingCreator(notAMapping, &creator));
  for (HANDLE h : {readOnly, bySystem, notAMapping}) CloseHandle(h);
}

TEST(GlobalAtoms, NamesAreCountedAndFoundWithoutRegardToCase) {
  const char16_t* name = u"QNSTSWIN-POPUPONPRINT KR-7300ZE series";
  EXPECT_EQ(GlobalFindAtomW(name), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  ATOM a = GlobalAddAtomW(name);
  // Atoms for names start at MAXINTATOM; the numbers below it are integer atoms.
  ASSERT_GE(a, MAXINTATOM);
  // Another spelling of the name gives the same atom and raises its count to two.
  EXPECT_EQ(GlobalAddAtomW(u"qnstswin-popuponprint KR-7300ZE SERIES"), a);
  EXPECT_EQ(GlobalFindAtomW(name), a);
  WCHAR text[64];
  EXPECT_EQ(GlobalGetAtomNameW(a, text, 64), std::u16string(name).size());
  EXPECT_EQ(std::u16string(text), name);
  // Room for six characters holds five and the terminator.
  EXPECT_EQ(GlobalGetAtomNameW(a, text, 6), 5u);
  EXPECT_EQ(std::u16string(text), u"QNSTS");
  // Two adds, two deletes.
  EXPECT_EQ(GlobalDeleteAtom(a), 0);
  EXPECT_EQ(GlobalFindAtomW(name), a);
  EXPECT_EQ(GlobalDeleteAtom(a), 0);
  EXPECT_EQ(GlobalFindAtomW(name), 0);
  // A delete returns 0 when it succeeds and the atom itself when there is nothing left to delete.
  EXPECT_EQ(GlobalDeleteAtom(a), a);

  // Integer atoms and bad names.
  EXPECT_EQ(GlobalAddAtomW(u"#42"), 42);
  EXPECT_EQ(GlobalFindAtomW(u"#42"), 42);
  EXPECT_EQ(GlobalGetAtomNameW(42, text, 64), 3u);
  EXPECT_EQ(std::u16string(text), u"#42");
  // In turn: no name, a number one past the highest integer atom (49151), a stray letter, and no
  // digits.
  for (const char16_t* bad : {u"", u"#49152", u"#4x", u"#"}) {
    EXPECT_EQ(GlobalAddAtomW(bad), 0) << QvUtf16ToUtf8(bad);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  }
  // A name may have 255 characters; 256 are refused.
  EXPECT_EQ(GlobalAddAtomW(std::u16string(256, u'a').c_str()), 0);
  EXPECT_NE(GlobalAddAtomW(std::u16string(255, u'a').c_str()), 0);
}

class RootAtoms : public QvSystemRootTest {};

// The table is a file every user's processes write: what does not parse is
// dropped, what does stays usable.
TEST_F(RootAtoms, ADamagedTableKeepsItsGoodLines) {
  const std::string table = Root() + "/.locks/atoms";
  ATOM a = GlobalAddAtomW(u"qvatom_h7");
  ASSERT_GE(a, MAXINTATOM);
  FILE* f = std::fopen(table.c_str(), "a");
  ASSERT_NE(f, nullptr);
  // 0071 is the code of "q", so finding "q" below would mean that one of these lines had been
  // accepted. The last entry is far longer than a name may be.
  std::fputs("zz 1 0071\nc001 0 0071\n12 1 0071\nc002 1 00\nc003 1 ", f);
  std::fputs((std::string(5000, '7') + "\n\x01\xff garbage\n").c_str(), f);
  std::fclose(f);
  EXPECT_EQ(GlobalFindAtomW(u"QVATOM_H7"), a);
  EXPECT_EQ(GlobalFindAtomW(u"q"), 0);
  const ATOM b = GlobalAddAtomW(u"another");
  EXPECT_GE(b, MAXINTATOM);
  EXPECT_NE(b, a);
  // Its count was one, so a single delete frees the name while the other atom stays.
  EXPECT_EQ(GlobalDeleteAtom(a), 0);
  EXPECT_EQ(GlobalFindAtomW(u"qvatom_h7"), 0);
  EXPECT_EQ(GlobalFindAtomW(u"another"), b);
}

}  // namespace
