// The PC file layer on a fresh system root: the error mappings, RIP names,
// opening, seeking, sizes, listings, folder creation, reports and the folders.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>

#include "mem.h"
#include "pfile.h"
#include "ripcore/scripted.h"
#include "skindevs.h"
#include "skinkit.h"
#include "testsupport/system_root.h"
#include "win32/crt.h"
#include "win32/files.h"
#include "win32/settings.h"

namespace {

// Exercises the PC file layer against a fresh system root, where Windows paths are mapped to host
// folders. Pure tests check the error tables and the conversion between RIP names and OS paths;
// the fixture tests go on to real files, opened, sought and listed through handles, with errors
// returned through an out parameter. Reports are caught by a monitor callback that appends to
// monitorText, so tests clear it before each check. The module and KX folders are found once per
// process, so their settings must be in place before the first request.
class Pfile : public QvSystemRootTest {
 protected:
  // The base SetUp makes the system root and has to be called by hand, since this override
  // replaces it.
  void SetUp() override {
    QvSystemRootTest::SetUp();
    memInit(16 << 20);
  }
  // Writes a file through the layer; false when any step fails.
  static bool Put(const char* path, const std::string& text) {
    int32_t error = 0;
    PfileHandle* h = pfileOpen(DEV_OPEN_WRITE | DEV_OPEN_CREATE | DEV_OPEN_TRUNCATE, path, &error);
    if (!h) return false;
    // The result is kept instead of returned at once, so that the handle is closed after a short
    // write as well.
    bool ok = pfileWrite(h, text.data(), static_cast<int32_t>(text.size()), &error) == static_cast<int32_t>(text.size());
    // The close stands first in the condition: with ok in front, a failed write would skip it and
    // leak the handle.
    return pfileClose(h, &error) == 0 && ok;
  }
  bool Exists(const std::u16string& path) const { return std::filesystem::exists(RealPath(path)); }
};

// Global because the callback is a plain function and gets no context argument.
std::string monitorText;
// Takes exactly length bytes and does not rely on a terminator. Reports accumulate until a test
// clears the string.
void onMonitor(int32_t length, const char* text) { monitorText.append(text, static_cast<size_t>(length)); }

// Reports reach the monitor callback given at start; a core that returns at
// once leaves the callback in place.
void catchReports(int32_t level) {
  // The script must be in place before startRIP, which runs it.
  kxscript::setScript([](kxscript::Core&) { return 0; });
  startRIP(1 << 20, onMonitor);
  ASSERT_EQ(setErrorReportLevel(level), 1);
  // Drops anything written during the start, so tests see their own reports only.
  monitorText.clear();
}

TEST(PfileMapping, Win32ErrorsToPfileCodes) {
  struct Row {
    uint32_t win32;
    // Several Win32 codes share one pfile code. Codes without a mapping end as PFILE_FAILED, and
    // so does ERROR_SUCCESS, so the function is meant for use after a failure and not as a test
    // for one. ERROR_OUTOFMEMORY is not treated like ERROR_NOT_ENOUGH_MEMORY.
    int32_t pfile;
  } rows[] = {
      {ERROR_INVALID_FUNCTION, PFILE_BAD_ARGUMENT},     {ERROR_INVALID_HANDLE, PFILE_BAD_ARGUMENT},
      {ERROR_INVALID_ACCESS, PFILE_BAD_ARGUMENT},       {ERROR_INVALID_DATA, PFILE_BAD_ARGUMENT},
      {ERROR_INVALID_PARAMETER, PFILE_BAD_ARGUMENT},    {ERROR_FILE_NOT_FOUND, PFILE_NOT_FOUND},
      {ERROR_PATH_NOT_FOUND, PFILE_NOT_FOUND},          {ERROR_INVALID_DRIVE, PFILE_NOT_FOUND},
      {ERROR_BAD_NETPATH, PFILE_NOT_FOUND},             {ERROR_BAD_NET_NAME, PFILE_NOT_FOUND},
      {ERROR_BAD_PATHNAME, PFILE_NOT_FOUND},            {ERROR_TOO_MANY_OPEN_FILES, PFILE_TOO_MANY_FILES},
      {ERROR_ACCESS_DENIED, PFILE_ACCESS_DENIED},       {ERROR_NETWORK_ACCESS_DENIED, PFILE_ACCESS_DENIED},
      {ERROR_CANNOT_MAKE, PFILE_ACCESS_DENIED},         {ERROR_NOT_ENOUGH_MEMORY, PFILE_NO_MEMORY},
      {ERROR_CURRENT_DIRECTORY, PFILE_NOT_POSSIBLE},    {ERROR_SEEK_ON_DEVICE, PFILE_NOT_POSSIBLE},
      {ERROR_DIR_NOT_EMPTY, PFILE_NOT_POSSIBLE},        {ERROR_SHARING_VIOLATION, PFILE_LOCKED},
      {ERROR_LOCK_VIOLATION, PFILE_LOCKED},             {ERROR_DRIVE_LOCKED, PFILE_LOCKED},
      {ERROR_NOT_SUPPORTED, PFILE_UNSUPPORTED},         {ERROR_FILE_EXISTS, PFILE_EXISTS},
      {ERROR_ALREADY_EXISTS, PFILE_EXISTS},             {ERROR_DISK_FULL, PFILE_DISK_FULL},
      {ERROR_INVALID_NAME, PFILE_BAD_NAME},             {ERROR_NEGATIVE_SEEK, PFILE_OUT_OF_RANGE},
      {ERROR_OUTOFMEMORY, PFILE_FAILED},                {ERROR_SUCCESS, PFILE_FAILED},
      {ERROR_NO_MORE_FILES, PFILE_FAILED},
  };
  for (const Row& r : rows) EXPECT_EQ(pfileMapError(r.win32), r.pfile) << r.win32;
}

TEST(PfileMapping, RuntimeErrorsToPfileCodes) {
  struct Row {
    int32_t runtime;
    // The CRT_ constants carry the Microsoft runtime's numbering, in which 39 is ENOLCK. That is
    // why the bare 39 in the last row expects the same result as CRT_ENOLCK.
    int32_t pfile;
  } rows[] = {
      {CRT_EPERM, PFILE_ACCESS_DENIED},   {CRT_EACCES, PFILE_ACCESS_DENIED},  {CRT_EROFS, PFILE_ACCESS_DENIED},
      {CRT_ENOENT, PFILE_NOT_FOUND},      {CRT_EIO, PFILE_IO_ERROR},          {CRT_EBADF, PFILE_BAD_ARGUMENT},
      {CRT_EFAULT, PFILE_BAD_ARGUMENT},   {CRT_EINVAL, PFILE_BAD_ARGUMENT},   {CRT_EAGAIN, PFILE_NOT_POSSIBLE},
      {CRT_EXDEV, PFILE_NOT_POSSIBLE},    {CRT_EISDIR, PFILE_NOT_POSSIBLE},   {CRT_EDEADLK, PFILE_NOT_POSSIBLE},
      {CRT_ENOTEMPTY, PFILE_NOT_POSSIBLE}, {CRT_ENOMEM, PFILE_NO_MEMORY},     {CRT_EBUSY, PFILE_LOCKED},
      {CRT_EEXIST, PFILE_EXISTS},         {CRT_ENOTDIR, PFILE_NOT_DIRECTORY}, {CRT_ENFILE, PFILE_TOO_MANY_FILES},
      {CRT_EMFILE, PFILE_TOO_MANY_FILES}, {CRT_EMLINK, PFILE_TOO_MANY_FILES}, {CRT_ENOLCK, PFILE_TOO_MANY_FILES},
      {CRT_ENOSPC, PFILE_DISK_FULL},      {CRT_ENAMETOOLONG, PFILE_NAME_TOO_LONG},
      // The runtime's numbers, not the host's: 35 (the host's EDEADLK) and
      // 39 (the host's ENOTEMPTY) mean something else here.
      {35, PFILE_FAILED},                 {39, PFILE_TOO_MANY_FILES},         {0, PFILE_FAILED},
  };
  for (const Row& r : rows) EXPECT_EQ(pfileMapErrno(r.runtime), r.pfile) << r.runtime;
}

TEST(RipNames, ConversionsAndLeafNames) {
  char out[kPfilePathSize];
  struct ToRip {
    const char* os;
    // The drive letter is upper-cased into the device name, while the case of the rest is kept.
    // For a network path, server and share together become the device.
    const char* rip;
  } toRip[] = {
      {"x:\\Jobs\\In\\a.xps", "%X%/Jobs/In/a.xps"},
      {"x:\\x\\y.ps", "%X%/x/y.ps"},
      {"\\\\srv\\pub\\f", "%srv/pub%/f"},
  };
  for (const ToRip& c : toRip) {
    ASSERT_TRUE(pfileToRIPPath(c.os, out, sizeof out)) << c.os;
    EXPECT_STREQ(out, c.rip);
  }
  struct ToOs {
    const char* prefix;
    const char* name;
    // Runs of slashes collapse to one separator and a trailing one is kept: %x% with //a///b/
    // gives X:\a\b\. A backslash in a RIP name escapes the next character, so a\/b is one
    // component holding a real slash. The device %/% adds no root and leaves the path relative.
    const char* os;
  } toOs[] = {
      {"%X%", "jobs/a.ps", "X:\\jobs\\a.ps"},
      {"%Y%/spool/jobtmp/", "x", "Y:\\spool\\jobtmp\\x"},
      {"%X%", "a\\/b", "X:\\a/b"},
      {"%/%", "x/y", "x\\y"},
      {"%srv/pub%", "f", "\\\\srv\\pub\\f"},
      {"%x%", "//a///b/", "X:\\a\\b\\"},
      {"%X%dir/", "", "X:\\dir\\"},
      {"%X%sub/", "/", "X:\\sub\\"},
      {"", "50\\%.ps", "50%.ps"},
  };
  for (const ToOs& c : toOs) {
    // The function appends to what the buffer holds, so it has to be emptied on each turn. The
    // return value counts the appended characters only.
    out[0] = '\0';
    EXPECT_EQ(ripNameToOSPath(c.prefix, c.name, out, sizeof out), static_cast<int32_t>(std::strlen(c.os)))
        << c.prefix << " " << c.name;
    EXPECT_STREQ(out, c.os);
  }
  struct Drive {
    const char* os;
    const char* device;
    // What is left at the cursor after the device is split off. In the third row the server a%b
    // and the share c/d hold characters special to RIP names, so they come out escaped. A relative
    // path gives %/% and does not move the cursor.
    const char* rest;
  } drives[] = {
      {"d:\\x", "%D%", "x"},
      {"\\\\srv\\pub\\f", "%srv/pub%", "f"},
      {"\\\\a%b\\c/d\\e", "%a\\%b/c\\/d%", "e"},
      {"relative", "%/%", "relative"},
  };
  for (const Drive& d : drives) {
    const char* cursor = d.os;
    out[0] = '\0';
    EXPECT_EQ(ripDriveDeviceName(&cursor, out, sizeof out), static_cast<int32_t>(std::strlen(d.device))) << d.os;
    EXPECT_STREQ(out, d.device);
    EXPECT_STREQ(cursor, d.rest);
  }
  const char* whole = "%X%";
  // Compares pointers: a bare device has no separator to cut at, so the name itself comes back.
  EXPECT_EQ(ripFileLeafName(whole), whole);
  EXPECT_STREQ(ripFileLeafName("%X%dir/f.ps"), "f.ps");
  EXPECT_STREQ(ripFileLeafName("%X%f.ps"), "f.ps");
  EXPECT_STREQ(ripFileLeafName("%Y%/spool/jobtmp/"), "");
  // An escaped slash is part of the name and does not start a new leaf.
  EXPECT_STREQ(ripFileLeafName("a\\/b"), "a\\/b");
  EXPECT_STREQ(osLeafName("C:\\a\\b.ps"), "b.ps");
  EXPECT_STREQ(osLeafName("b.ps"), "b.ps");
}

TEST(RipNames, ResultsThatDoNotFitAreRefusedNotCut) {
  char small[8] = "C:";
  // The buffer holds 8 bytes: 2 for C:, 6 for the name and 1 for the terminator make 9. One letter
  // fewer, as below, fits exactly.
  EXPECT_EQ(ripNameToOSPath("", "abcdef", small, sizeof small), -1);
  EXPECT_STREQ(small, "C:");  // left as it was
  EXPECT_EQ(ripNameToOSPath("", "abcde", small, sizeof small), 5);
  EXPECT_STREQ(small, "C:abcde");
  std::string longName(300, 'a');
  char out[kPfilePathSize] = "";
  EXPECT_EQ(ripNameToOSPath("%X%", longName.c_str(), out, sizeof out), -1);
  EXPECT_FALSE(pfileToRIPPath(("C:\\" + longName).c_str(), out, sizeof out));
  const char* cursor = "\\\\server\\share\\x";
  char tiny[6] = "";
  // The device %server/share% needs 14 characters and a terminator, far more than 6 bytes.
  EXPECT_EQ(ripDriveDeviceName(&cursor, tiny, sizeof tiny), -1);
  EXPECT_STREQ(cursor, "\\\\server\\share\\x");  // the cursor stays
}

TEST(RipNames, NamesStayBelowTheirPrefix) {
  struct Case {
    const char* prefix;
    const char* name;
    // The verdict does not rest on net depth: sub/./../..x would end at the prefix, yet it is
    // refused for its .. component. Escaped separators and dots mixed with spaces do not hide such
    // a component. Dots within a longer name, as in a..b or ...x, are fine. A colon is refused,
    // since on Windows it can name a drive or a file stream.
    bool below;
  } cases[] = {
      {"%X%", "../x", false},
      {"%X%/jobs/", "a/../../x", false},
      {"%X%/jobs/", "a\\/..\\/..\\/x", false},
      {"%X%/jobs/", "..\\\\x", false},
      {"", "C:/x", false},
      {"", "\\\\x", false},  // a leading separator where the prefix gives no root
      {"%X%/jobs/", ". ./x", false},
      {"%X%/jobs/", "a/.. /x", false},
      {"%X%/jobs/", "f:stream", false},
      {"%X%/jobs/", "a..b", true},
      {"%X%/jobs/", "...x", true},
      {"%X%/jobs/", "sub/./../..x", false},
      {"%X%/jobs/", "sub/f.ps", true},
      {"%X%", "\\\\x", true},  // below a root a doubled separator stays on the drive
      {"", "x/y", true},
  };
  for (const Case& c : cases) EXPECT_EQ(ripNameStaysBelowPrefix(c.prefix, c.name), c.below) << c.prefix << " " << c.name;
  std::string deep(250, 'd');
  EXPECT_FALSE(ripNameStaysBelowPrefix("%X%/jobs/", deep.c_str()));  // does not fit the path buffer
}

TEST_F(Pfile, RelativePathsAndTheCurrentFolder) {
  char out[kPfilePathSize];
  ASSERT_TRUE(pfileCurrentFolder(out));
  EXPECT_STREQ(out, "C:\\");  // one backslash
  // Drive Y is the folder y in the system root, so the folder can be made from the host side.
  std::filesystem::create_directories(Root() + "/y/work");
  ASSERT_TRUE(SetCurrentDirectoryW(u"y:\\work"));
  ASSERT_TRUE(pfileCurrentFolder(out));
  // The drive letter comes back in upper case and the folder with a closing backslash, ready for a
  // file name to be added.
  EXPECT_STREQ(out, "Y:\\work\\");
  // A plain relative path is resolved against the current folder; one with a leading backslash, as
  // below, takes only the current drive.
  ASSERT_TRUE(pfileToRIPPath("sub\\z", out, sizeof out));
  EXPECT_STREQ(out, "%Y%/work/sub/z");
  ASSERT_TRUE(pfileToRIPPath("\\z", out, sizeof out));
  EXPECT_STREQ(out, "%Y%/z");
}

TEST_F(Pfile, OpenModesAndFolderCreation) {
  int32_t error = 0;
  // Append combined with read is refused before any folder is made, which the check on C:\app
  // confirms.
  EXPECT_EQ(pfileOpen(DEV_OPEN_APPEND | DEV_OPEN_READ | DEV_OPEN_CREATE, "C:\\app\\x.txt", &error), nullptr);
  EXPECT_EQ(error, PFILE_ACCESS_DENIED);
  EXPECT_FALSE(Exists(u"C:\\app"));
  // Create alone names no access, neither read, write nor append, so the flags themselves are the
  // error.
  EXPECT_EQ(pfileOpen(DEV_OPEN_CREATE, "C:\\x.txt", &error), nullptr);
  EXPECT_EQ(error, PFILE_BAD_ARGUMENT);
  EXPECT_EQ(pfileOpen(DEV_OPEN_READ, "C:\\missing.txt", &error), nullptr);
  EXPECT_EQ(error, PFILE_NOT_FOUND);

  ASSERT_TRUE(CreateDirectoryA("C:\\a", nullptr));
  ASSERT_TRUE(Put("C:\\a\\b\\c.txt", "abc"));  // makes C:\a\b, then the file
  EXPECT_EQ(ReadFile(u"C:\\a\\b\\c.txt"), "abc");
  // Opening without truncate keeps the content; truncate alone needs the file.
  PfileHandle* h = pfileOpen(DEV_OPEN_READ_WRITE, "C:\\a\\b\\c.txt", &error);
  ASSERT_NE(h, nullptr);
  char buffer[8] = {};
  // A read returns what is there: 3 bytes, though 8 were asked for.
  EXPECT_EQ(pfileRead(h, buffer, sizeof buffer, &error), 3);
  // Negative counts fail with -1 but leave the handle usable; it still closes with 0.
  EXPECT_EQ(pfileRead(h, buffer, -1, &error), -1);
  EXPECT_EQ(error, PFILE_BAD_ARGUMENT);
  EXPECT_EQ(pfileWrite(h, buffer, -1, &error), -1);
  EXPECT_EQ(pfileClose(h, &error), 0);
  EXPECT_EQ(pfileOpen(DEV_OPEN_WRITE | DEV_OPEN_TRUNCATE, "C:\\a\\none.txt", &error), nullptr);
  EXPECT_EQ(error, PFILE_NOT_FOUND);

  // A path the layer's buffers cannot hold is refused.
  std::string longPath = "C:\\" + std::string(260, 'l');
  EXPECT_EQ(pfileOpen(DEV_OPEN_READ, longPath.c_str(), &error), nullptr);
  EXPECT_EQ(error, PFILE_NAME_TOO_LONG);
}

TEST_F(Pfile, CreatingFoldersStartsAfterTheRoot) {
  EXPECT_TRUE(pfileCreateDirectories("C:\\x\\y\\z.txt"));
  EXPECT_TRUE(Exists(u"C:\\x\\y"));
  EXPECT_FALSE(Exists(u"C:\\x\\y\\z.txt"));  // the last component is the file's name
  EXPECT_FALSE(pfileCreateDirectories("C:\\x\\y\\z.txt"));  // nothing left to make
  // On a network share the walk starts below \\server\share\.
  std::filesystem::create_directories(Root() + "/unc/srv/pub");
  EXPECT_TRUE(pfileCreateDirectories("\\\\srv\\pub\\d1\\d2\\f"));
  EXPECT_TRUE(std::filesystem::is_directory(Root() + "/unc/srv/pub/d1/d2"));
  // The same walk taken through pfileOpen: n1 and n2 are missing, so they are made before the file
  // is created.
  ASSERT_TRUE(Put("\\\\srv\\pub\\n1\\n2\\f.txt", "net"));
  EXPECT_EQ(ReadFile(u"\\\\srv\\pub\\n1\\n2\\f.txt"), "net");
}

TEST_F(Pfile, SeeksAndSizesStayWithin32Bits) {
  ASSERT_TRUE(Put("C:\\f.bin", "0123456789"));
  int32_t error = 0;
  PfileHandle* h = pfileOpen(DEV_OPEN_READ, "C:\\f.bin", &error);
  ASSERT_NE(h, nullptr);
  Zr32x2 pos{4, 0};
  // The position goes in as an offset and comes back as the new absolute position.
  ASSERT_TRUE(pfileSeek(&pos, h, 0, &error));
  EXPECT_EQ(pos.low, 4u);
  struct Bad {
    // high:low is a signed 64-bit value. In the third row 0xFFFFFFF0 with -1 is -16, and 10 - 16
    // lies before the start of the file.
    Zr32x2 position;
    int32_t origin;
    int32_t error;
  } bad[] = {
      {{0, 1}, 0, PFILE_OUT_OF_RANGE},           // 2^32
      {{0xFFFFFFFFu, -1}, 0, PFILE_OUT_OF_RANGE},  // -1 from the start
      {{0xFFFFFFF0u, -1}, 2, PFILE_OUT_OF_RANGE},  // before the start, from the end
      {{0, 0}, 3, PFILE_BAD_ARGUMENT},
  };
  for (const Bad& b : bad) {
    Zr32x2 p = b.position;
    // Reset so that each refusal has to set its own code and cannot pass on the previous one.
    error = 0;
    EXPECT_FALSE(pfileSeek(&p, h, b.origin, &error));
    EXPECT_EQ(error, b.error);
  }
  Zr32x2 count{};
  // Flavour 0 counts the bytes from the position to the end, 10 - 4 = 6. Flavour 1, used further
  // down, gives the whole size of 10 even with the position at the end.
  ASSERT_TRUE(pfileBytes(&count, h, 0, &error));
  EXPECT_EQ(count.low, 6u);  // the position was kept at 4
  pos = Zr32x2{0, 0};
  ASSERT_TRUE(pfileSeek(&pos, h, 2, &error));
  EXPECT_EQ(pos.low, 10u);
  ASSERT_TRUE(pfileBytes(&count, h, 0, &error));
  EXPECT_EQ(count.low, 0u);
  ASSERT_TRUE(pfileBytes(&count, h, 1, &error));
  EXPECT_EQ(count.low, 10u);
  EXPECT_EQ(pfileClose(h, &error), 0);

  // A file past 2^31 - 1 bytes: sizes and positions are refused, never cut.
  WriteFile(u"C:\\big.bin", "");
  // Extends the file to 3221225472 bytes without writing them. The LL matters, as 3 << 30
  // overflows a 32-bit int.
  ASSERT_EQ(truncate(RealPath(u"C:\\big.bin").c_str(), 3LL << 30), 0);
  h = pfileOpen(DEV_OPEN_READ, "C:\\big.bin", &error);
  ASSERT_NE(h, nullptr);
  EXPECT_FALSE(pfileBytes(&count, h, 1, &error));
  EXPECT_EQ(error, PFILE_OUT_OF_RANGE);
  // 0x7FFFFFF0 is 2147483632 and still fits. Another 0x100 would give 2147483888, past 2147483647,
  // although the file itself is longer than that.
  pos = Zr32x2{0x7FFFFFF0u, 0};
  ASSERT_TRUE(pfileSeek(&pos, h, 0, &error));
  pos = Zr32x2{0x100, 0};
  error = 0;
  EXPECT_FALSE(pfileSeek(&pos, h, 1, &error));
  EXPECT_EQ(error, PFILE_OUT_OF_RANGE);
  pos = Zr32x2{0, 0};
  ASSERT_TRUE(pfileSeek(&pos, h, 1, &error));
  EXPECT_EQ(pos.low, 0x7FFFFFF0u);  // where it was
  EXPECT_EQ(pfileClose(h, &error), 0);
  KxFileStatus status{};
  // The status call applies the same limit to the size instead of returning its low half.
  EXPECT_EQ(pfileStat("C:\\big.bin", &status, &error), -1);
  EXPECT_EQ(error, PFILE_OUT_OF_RANGE);
}

TEST_F(Pfile, FileStatus) {
  ASSERT_TRUE(Put("C:\\s.txt", "12345"));
  // The first entry is the access time and the second the modification time, in seconds since the
  // Unix epoch. They differ so that swapped fields would show.
  struct timespec times[2] = {{1000000, 0}, {2000000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, RealPath(u"C:\\s.txt").c_str(), times, 0), 0);
  KxFileStatus status{};
  status.kept = 77;
  int32_t error = 0;
  // The file was written as s.txt; the lookup ignores case in both drive and name.
  ASSERT_EQ(pfileStat("c:\\S.TXT", &status, &error), 0);
  EXPECT_EQ(status.size.low, 5u);
  EXPECT_EQ(status.size.high, 0);
  EXPECT_EQ(status.accessed, 1000000u);
  EXPECT_EQ(status.modified, 2000000u);
  EXPECT_EQ(status.kept, 77u);  // left as the caller had it
  // A missing folder gives the same code as a missing file.
  EXPECT_EQ(pfileStat("C:\\none\\s.txt", &status, &error), -1);
  EXPECT_EQ(error, PFILE_NOT_FOUND);
}

TEST_F(Pfile, ListingsReturnEachEntryOnce) {
  for (const char* f : {"C:\\l\\a.txt", "C:\\l\\b.ps", "C:\\l\\sub\\c.txt"}) ASSERT_TRUE(Put(f, "x"));
  // Starts at a value other than PFILE_OK, so that the check after the loop proves something was
  // written.
  int32_t error = -1;
  PfileListing* listing = pfileFindFirst("C:\\l", &error);
  ASSERT_NE(listing, nullptr);
  // A multiset keeps repeats, so an entry returned twice would fail the comparison. The expected
  // names also show that . and .. are left out, and that the contents of sub are not listed.
  std::multiset<std::string> names;
  std::set<std::string> folders;
  char name[kPfilePathSize];
  bool isFolder = false;
  while (pfileFindNext(listing, name, &isFolder, &error)) {
    names.insert(name);
    if (isFolder) folders.insert(name);
  }
  // pfileFindNext returns false both at the end and on an error; PFILE_OK tells that the listing
  // really was complete.
  EXPECT_EQ(error, PFILE_OK);
  EXPECT_EQ(names, (std::multiset<std::string>{"a.txt", "b.ps", "sub"}));
  EXPECT_EQ(folders, std::set<std::string>{"sub"});
  // Success is nonzero here, the opposite of pfileClose, which returns 0.
  EXPECT_NE(pfileFindClose(listing, &error), 0);

  EXPECT_EQ(pfileFindFirst("C:\\nothere", &error), nullptr);
  EXPECT_EQ(error, PFILE_NOT_FOUND);
  // 3 + 251 = 254 characters: refused for its length, where the missing folder above is reported
  // as not found.
  std::string deep = "C:\\" + std::string(251, 'd');
  EXPECT_EQ(pfileFindFirst(deep.c_str(), &error), nullptr);
  EXPECT_EQ(error, PFILE_NAME_TOO_LONG);
}

TEST_F(Pfile, ReportsFollowTheLevel) {
  // Level 0 reports nothing, level 1 leaves out file or path not found, and level 2 includes them.
  // The steps below go through the levels in that order.
  catchReports(0);
  pfileReportError(ERROR_ACCESS_DENIED, 42, "pfile", 1);
  EXPECT_EQ(monitorText, "");

  ASSERT_EQ(setErrorReportLevel(1), 1);
  pfileReportError(ERROR_FILE_NOT_FOUND, 42, "pfile", 1);
  pfileReportError(ERROR_PATH_NOT_FOUND, 42, "pfile", 1);
  EXPECT_EQ(monitorText, "");
  pfileReportError(ERROR_ACCESS_DENIED, 42, "pfile", 1);
  EXPECT_EQ(monitorText, "System Error(5) at line 42 of file pfile: Access is denied.\r\n");

  ASSERT_EQ(setErrorReportLevel(2), 1);
  struct Case {
    uint32_t code;
    int32_t systemFlag;
    // A known code ends with the system's message, which brings its own \r\n; an unknown one ends
    // in a period and \n. A system flag of 0 changes the label to Socket Error, and code 0 writes
    // nothing at all.
    const char* text;
  } cases[] = {
      {ERROR_FILE_NOT_FOUND, 1, "System Error(2) at line 42 of file pfile: The system cannot find the file specified.\r\n"},
      {9999, 1, "System Error(9999) at line 42 of file pfile.\n"},
      {10054, 0, "Socket Error(10054) at line 42 of file pfile.\n"},
      {0, 1, ""},
  };
  for (const Case& c : cases) {
    monitorText.clear();
    pfileReportError(c.code, 42, "pfile", c.systemFlag);
    EXPECT_EQ(monitorText, c.text) << c.code;
  }
  monitorText.clear();
  // With a name this long the report is dropped as a whole and not cut, for both kinds of error.
  std::string longName(960, 'f');
  pfileReportError(9999, 1, longName.c_str(), 1);
  pfileReportError(10054, 1, longName.c_str(), 0);
  EXPECT_EQ(monitorText, "");

  // A failed open of a missing file reports the host's error at level 2 only.
  int32_t error = 0;
  monitorText.clear();
  EXPECT_EQ(pfileOpen(DEV_OPEN_READ, "C:\\missing.txt", &error), nullptr);
  // rfind with position 0 matches only at the start of the text. The line number is left open
  // because it moves with the layer's source.
  EXPECT_EQ(monitorText.rfind("System Error(2) at line ", 0), 0u) << monitorText;
  EXPECT_NE(monitorText.find(" of file pfile: The system cannot find the file specified.\r\n"), std::string::npos);
  ASSERT_EQ(setErrorReportLevel(1), 1);
  monitorText.clear();
  EXPECT_EQ(pfileOpen(DEV_OPEN_READ, "C:\\missing.txt", &error), nullptr);
  EXPECT_EQ(monitorText, "");
  // Every folder exists and the open still fails: one report, no second try.
  ASSERT_EQ(setErrorReportLevel(2), 1);
  ASSERT_TRUE(CreateDirectoryA("C:\\dir", nullptr));
  EXPECT_EQ(pfileOpen(DEV_OPEN_WRITE | DEV_OPEN_CREATE, "C:\\dir", &error), nullptr);
  EXPECT_EQ(error, PFILE_ACCESS_DENIED);
  // One report at position 0 and none from position 1 on means exactly one. This relies on
  // monitorText still being empty from the check above.
  EXPECT_EQ(monitorText.find("System Error(5)"), 0u) << monitorText;
  EXPECT_EQ(monitorText.find("System Error", 1), std::string::npos) << monitorText;
}

TEST_F(Pfile, ModuleFolder) {
  // Must precede the first request in the process, since that one fixes the answer. The test
  // therefore needs a process in which no other test has asked for the module folder.
  QvSetSetting("QV_MODULE_PATH", "c:\\Apps\\Bin\\prog.exe");
  char out[kPfilePathSize];
  ASSERT_TRUE(pfileModuleFolder(out));
  EXPECT_STREQ(out, "C:\\Apps\\Bin\\");
  QvSetSetting("QV_MODULE_PATH", "c:\\Other\\prog.exe");
  // The buffer still holds the same text from the first call, and the new setting must not alter
  // it.
  ASSERT_TRUE(pfileModuleFolder(out));
  EXPECT_STREQ(out, "C:\\Apps\\Bin\\");  // found once, for the process
}

// The KX folder candidates, in order; each process finds one (the result is
// kept), so each case creates its candidate and every later one.
class KxFolder : public QvSystemRootTest, public testing::WithParamInterface<int> {};

TEST_P(KxFolder, FirstCandidateThatListsWins) {
  memInit(16 << 20);
  const char16_t* candidates[] = {
      u"C:\\work\\run\\KX", u"C:\\work\\lib\\KX", u"C:\\lib\\KX", u"C:\\apps\\bin\\deep\\KX",
      u"C:\\apps\\all-all\\all\\KX",
  };
  // Row for row the same folders as above, but as the search spells them: the .. steps are left in
  // the result, so C:\work\lib\KX comes back as C:\work\run\..\lib\KX\. The last two derive from
  // the program's folder C:\apps\bin\deep\; two levels up from it is C:\apps\.
  const char* expected[] = {
      "C:\\work\\run\\KX\\", "C:\\work\\run\\..\\lib\\KX\\", "C:\\work\\run\\..\\..\\lib\\KX\\",
      "C:\\apps\\bin\\deep\\KX\\", "C:\\apps\\all-all\\all\\KX\\",
  };
  // The folder has to exist before it can become the current one, from which the first three
  // candidates are built.
  std::filesystem::create_directories(RealPath(u"C:\\work\\run"));
  ASSERT_TRUE(SetCurrentDirectoryW(u"C:\\work\\run"));
  QvSetSetting("QV_MODULE_PATH", "C:\\apps\\bin\\deep\\prog.exe");
  int first = GetParam();
  // The marker file creates the folder along with it and gives the listing an entry. With first =
  // 2, candidates 2, 3 and 4 exist and number 2 must win.
  for (int i = first; i < 5; ++i) WriteFile(std::u16string(candidates[i]) + u"\\marker", "");
  char out[kPfilePathSize] = "";
  // One past the last candidate: the loop above made nothing, so the search has to fail.
  if (first == 5) {
    EXPECT_FALSE(pfileFindKXFolder(out));
    return;
  }
  ASSERT_TRUE(pfileFindKXFolder(out));
  EXPECT_STREQ(out, expected[first]);
}

// The end of Range is exclusive: 0 to 4 pick a candidate and 5 is the case with none.
INSTANTIATE_TEST_SUITE_P(Candidates, KxFolder, testing::Range(0, 6));

TEST_F(Pfile, KxFolderBelowAShallowProgramFolder) {
  // Two levels above C:\apps\bin\ would be the root: the first folder below
  // it stands in.
  QvSetSetting("QV_MODULE_PATH", "C:\\apps\\bin\\prog.exe");
  // Only the last candidate exists, so the search has to pass over the nearer ones to reach it.
  WriteFile(u"C:\\apps\\all-all\\all\\KX\\marker", "");
  char out[kPfilePathSize] = "";
  ASSERT_TRUE(pfileFindKXFolder(out));
  EXPECT_STREQ(out, "C:\\apps\\all-all\\all\\KX\\");
}

}  // namespace
