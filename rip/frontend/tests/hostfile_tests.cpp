// The host file-system device through its slots, on a fresh system root:
// its edge cases, the next-read length, parameters, the depth-first listing,
// an interrupted listing, and names that would leave the prefix.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "mem.h"
#include "ripcore/scripted.h"
#include "skindevs.h"
#include "testmount.h"
#include "testsupport/system_root.h"
#include "win32/files.h"

namespace {

// The fixture mounts the host file device on a system root and wraps the slots in short helpers.
// The Prefix parameter decides where device names land: with "%C%/jobs/", the name "sub/a.txt" is
// C:\jobs\sub\a.txt. dev_open returns a descriptor that reads, writes and seeks use until
// dev_close ends it, and a listing handle goes from dev_list_start through dev_list_next to
// dev_list_end. After a failed call, mount->error() tells the reason, so it has to be read before
// the next slot call.
class HostFile : public QvSystemRootTest {
 protected:
  // The base class sets up first and is torn down last, so the device exists only while its root
  // does.
  void SetUp() override {
    QvSystemRootTest::SetUp();
    memInit(16 << 20);
    mount = std::make_unique<TestMount>(&host_file_device_type);
  }
  void TearDown() override {
    mount->t()->dev_dismount(mount->d());
    mount.reset();
    // The scripted core's answer is not part of the mount, so it is put back here; otherwise an
    // interrupting answer could reach the next test's listings.
    kxscript::setOftenCoreAnswer(0);
    QvSystemRootTest::TearDown();
  }
  int32_t setPrefix(const std::string& value) {
    KxDeviceParam p = stringParam("Prefix", value);
    return mount->t()->dev_set_param(mount->d(), &p);
  }
  int32_t open(const char* name, int32_t flags) { return mount->t()->dev_open(mount->d(), name, flags); }
  std::string readAll(int32_t d) {
    std::string out;
    uint8_t buffer[64];
    // A failed read ends the loop just as the end of the file does, so callers must compare the
    // text to notice an error.
    for (int32_t n; (n = mount->t()->dev_read(mount->d(), d, buffer, sizeof buffer)) > 0;)
      out.append(reinterpret_cast<char*>(buffer), static_cast<size_t>(n));
    return out;
  }
  // Every name a listing returns, in order; -1 in `result` when it failed.
  std::vector<std::string> list(const char* pattern, int32_t* result = nullptr) {
    std::vector<std::string> names;
    void* handle = mount->t()->dev_list_start(mount->d(), pattern);
    if (result) *result = 0;
    // No handle leaves result at 0, so a listing that could not start looks like an empty one;
    // tests that care call dev_list_start themselves.
    if (!handle) return names;
    KxDeviceListEntry entry{};
    int32_t r;
    // dev_list_next gets the handle's address and may change it, so dev_list_end must be given the
    // value left after the loop.
    while ((r = mount->t()->dev_list_next(mount->d(), &handle, pattern, &entry)) == 1)
      names.emplace_back(entry.name, static_cast<size_t>(entry.name_length));
    if (result) *result = r;
    EXPECT_EQ(mount->t()->dev_list_end(mount->d(), handle), 0);
    return names;
  }
  // This collects paths, not contents: a file that was truncated or overwritten gives the same
  // set.
  std::set<std::string> rootEntries() {
    std::set<std::string> names;
    for (const auto& e : std::filesystem::recursive_directory_iterator(Root())) names.insert(e.path().string());
    return names;
  }
  std::unique_ptr<TestMount> mount;
};

TEST_F(HostFile, EdgeCases) {
  // The file exists so that the append row fails because of its flags and not because of a missing
  // name.
  WriteFile(u"C:\\data.txt", std::string(100, 'd'));
  ASSERT_EQ(setPrefix("%C%"), PARAM_DONE);
  // One percent sign and 255 letters make 256 characters, the longest prefix the device accepts;
  // p257 is one too long.
  std::string p256 = "%" + std::string(255, 'p'), p257 = p256 + "q";
  KxDeviceParam number = named("Prefix");
  number.type = PARAM_INTEGER;
  KxDevice* dev = mount->d();
  KxDeviceType* t = mount->t();
  uint8_t byte = 0;
  Zr32x2 position{};
  // The rows run in order on one mount. An expected error of 0 after a failing row also shows that
  // the call resets the error, as "another name" does after the wrong type. Failure has no single
  // value: read, write and close return -1, while seek and bytes return 0. The prefix of 256 must
  // stay last, because it replaces the "%C%" that the file rows work under.
  struct Row {
    const char* what;
    std::function<int32_t()> call;
    int32_t result, error;
  } rows[] = {
      {"prefix of 257", [&] { return setPrefix(p257); }, PARAM_OUT_OF_RANGE, 2},
      {"empty prefix", [&] { return setPrefix(""); }, PARAM_OUT_OF_RANGE, 2},
      {"prefix without %", [&] { return setPrefix("C/x"); }, PARAM_OUT_OF_RANGE, 2},
      {"prefix of another type", [&] { return t->dev_set_param(dev, &number); }, PARAM_WRONG_TYPE, 2},
      {"another name", [&] { KxDeviceParam x = stringParam("Prefixx", "%C%"); return t->dev_set_param(dev, &x); },
       PARAM_UNKNOWN, 0},
      {"append", [&] { return open("data.txt", DEV_OPEN_WRITE | DEV_OPEN_APPEND); }, -1, 1},
      {"missing without create", [&] { return open("none.txt", DEV_OPEN_READ); }, -1, 4},
      {"delete missing", [&] { return t->dev_delete(dev, "none.txt"); }, -1, 4},
      {"rename missing", [&] { return t->dev_rename(dev, "none.txt", "other.txt"); }, -1, 4},
      {"listing of a missing folder", [&] { return t->dev_list_start(dev, "nofolder/*") ? 1 : 0; }, 0, 0},
      {"listing pattern past 256",
       [&] { return t->dev_list_start(dev, (std::string(300, 'x') + "/*").c_str()) ? 1 : 0; }, 0, 3},
      {"read of no record", [&] { return t->dev_read(dev, 0, &byte, 1); }, -1, 1},
      {"write of no record", [&] { return t->dev_write(dev, 12345, &byte, 1); }, -1, 1},
      {"close of no record", [&] { return t->dev_close(dev, 0); }, -1, 1},
      {"seek of no record", [&] { return t->dev_seek(dev, 0, &position, 0); }, 0, 1},
      {"bytes of no record", [&] { return t->dev_bytes(dev, 0, &position, 1); }, 0, 1},
      {"next-read length of no record", [&] { return t->dev_ioctl(dev, 0, 0, 16); }, -1, 1},
      {"ioctl 1", [&] { return t->dev_ioctl(dev, 0, 1, 0); }, -1, 2},
      {"another ioctl", [&] { return t->dev_ioctl(dev, 0, 7, 0); }, 0, 0},
      {"buffer size", [&] { return t->dev_buffer_size(dev); }, -1, 2},
      {"prefix of 256", [&] { return setPrefix(p256); }, PARAM_DONE, 0},
  };
  // The calls are made here and not while the table is built, so each error is read right after
  // its own call.
  for (const Row& r : rows) {
    EXPECT_EQ(r.call(), r.result) << r.what;
    EXPECT_EQ(mount->error(), r.error) << r.what;
  }
  KxDeviceParam get = named("Prefix");
  ASSERT_EQ(t->dev_get_param(dev, &get), PARAM_DONE);
  // Reading back gives one character less than was set: the percent sign and 254 letters.
  EXPECT_EQ(std::string(get.value.string, static_cast<size_t>(get.length)), p256.substr(0, 255));
}

TEST_F(HostFile, FilesThroughTheSlots) {
  ASSERT_EQ(setPrefix("%C%/jobs/"), PARAM_DONE);
  // The test has made neither jobs nor sub, so this open has to create the folders as well as the
  // file.
  int32_t d = open("sub/a.txt", DEV_OPEN_WRITE | DEV_OPEN_CREATE | DEV_OPEN_TRUNCATE);
  ASSERT_GT(d, 0);
  EXPECT_EQ(mount->t()->dev_write(mount->d(), d, reinterpret_cast<const uint8_t*>("hello world"), 11), 11);
  EXPECT_EQ(mount->t()->dev_close(mount->d(), d), 0);
  EXPECT_EQ(ReadFile(u"C:\\jobs\\sub\\a.txt"), "hello world");

  KxFileStatus status{};
  ASSERT_EQ(mount->t()->dev_file_status(mount->d(), "sub/a.txt", &status), 0);
  EXPECT_EQ(status.size.low, 11u);
  d = open("sub/a.txt", DEV_OPEN_READ);
  ASSERT_GT(d, 0);
  // The low half comes first, so this is offset 6, just past "hello ". Of the 11 bytes 5 remain,
  // which is what dev_bytes must report.
  Zr32x2 position{6, 0};
  EXPECT_EQ(mount->t()->dev_seek(mount->d(), d, &position, 0), 1);
  Zr32x2 count{};
  EXPECT_EQ(mount->t()->dev_bytes(mount->d(), d, &count, 0), 1);
  EXPECT_EQ(count.low, 5u);
  uint8_t buffer[64];
  EXPECT_EQ(mount->t()->dev_read(mount->d(), d, buffer, -1), -1);  // refused before the host is asked
  EXPECT_EQ(mount->error(), DEVERR_NOT_ALLOWED);
  EXPECT_EQ(mount->t()->dev_write(mount->d(), d, buffer, -1), -1);
  EXPECT_EQ(mount->error(), DEVERR_NOT_ALLOWED);
  // The refused calls with length -1 have not moved the position, so the rest is still "world".
  EXPECT_EQ(readAll(d), "world");
  EXPECT_EQ(mount->t()->dev_close(mount->d(), d), 0);
  EXPECT_EQ(mount->t()->dev_close(mount->d(), d), -1);  // closed: no record any more

  EXPECT_EQ(mount->t()->dev_rename(mount->d(), "sub/a.txt", "sub/b.txt"), 0);
  WriteFile(u"C:\\jobs\\sub\\c.txt", "c");
  EXPECT_EQ(mount->t()->dev_rename(mount->d(), "sub/b.txt", "sub/c.txt"), -1);  // never replaces
  EXPECT_EQ(mount->error(), DEVERR_FAILED);
  // The delete succeeds because the refused rename left the source under its old name.
  EXPECT_EQ(mount->t()->dev_delete(mount->d(), "sub/b.txt"), 0);
  EXPECT_FALSE(std::filesystem::exists(RealPath(u"C:\\jobs\\sub\\b.txt")));
}

// The reads use up the 100 bytes exactly: 16 under the first next-read length, 64 at the core's
// own length, 8 into the small buffer, and the last 12 although 64 are asked for.
TEST_F(HostFile, NextReadLengthBoundsOneRead) {
  WriteFile(u"C:\\f.bin", std::string(100, 'x'));
  ASSERT_EQ(setPrefix("%C%"), PARAM_DONE);
  int32_t d = open("f.bin", DEV_OPEN_READ);
  ASSERT_GT(d, 0);
  uint8_t buffer[64];
  EXPECT_EQ(mount->t()->dev_ioctl(mount->d(), d, 0, 16), 0);
  EXPECT_EQ(mount->t()->dev_read(mount->d(), d, buffer, 64), 16);
  EXPECT_EQ(mount->t()->dev_read(mount->d(), d, buffer, 64), 64);  // the core's length again
  // A next-read length beyond the core's buffer reads only what the buffer holds.
  std::vector<uint8_t> small(8 + 16, 0xEE);
  // 20 bytes of the file are left at this point. A read that followed the 50 would put all 20 into
  // small, which has room for 24, so the mistake would show in small[8] without writing outside
  // the vector.
  EXPECT_EQ(mount->t()->dev_ioctl(mount->d(), d, 0, 50), 0);
  EXPECT_EQ(mount->t()->dev_read(mount->d(), d, small.data(), 8), 8);
  EXPECT_EQ(small[8], 0xEE);
  EXPECT_EQ(mount->t()->dev_read(mount->d(), d, buffer, 64), 12);
  EXPECT_EQ(mount->t()->dev_close(mount->d(), d), 0);
}

TEST_F(HostFile, ParametersAndTheirEnumeration) {
  ASSERT_EQ(setPrefix("%C%/x/"), PARAM_DONE);
  EXPECT_EQ(mount->t()->dev_param_start(mount->d()), 2);
  std::vector<std::string> seen;
  for (;;) {
    // A zeroed record has no name and therefore asks for the next parameter.
    KxDeviceParam p{};
    if (mount->t()->dev_get_param(mount->d(), &p) != PARAM_DONE) break;
    EXPECT_EQ(p.type, PARAM_STRING);
    // The device returns name and value with lengths, so the strings are built from those and not
    // from a terminator.
    seen.push_back(std::string(p.name, static_cast<size_t>(p.name_length)) + "=" +
                   std::string(p.value.string, static_cast<size_t>(p.length)));
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"Prefix=%C%/x/", "Type=FileSystem"}));
  // The enumeration has run to its end by now, and a lookup by name still works.
  KxDeviceParam byName = named("Type");
  ASSERT_EQ(mount->t()->dev_get_param(mount->d(), &byName), PARAM_DONE);
  EXPECT_EQ(std::string(byName.value.string, static_cast<size_t>(byName.length)), "FileSystem");
  // One letter too many finds nothing.
  KxDeviceParam unknown = named("Types");
  EXPECT_EQ(mount->t()->dev_get_param(mount->d(), &unknown), PARAM_UNKNOWN);
  KxDeviceStatus status{};
  EXPECT_EQ(mount->t()->dev_status(mount->d(), &status), 0);
  EXPECT_EQ(status.block_size, 1024);
}

TEST_F(HostFile, ListingWalksDepthFirstWithEscapedNames) {
  for (const char16_t* f : {u"C:\\sub\\a.ps", u"C:\\sub\\deep\\b.ps", u"C:\\sub\\50%.ps", u"C:\\sub\\z.txt",
                            u"C:\\sub\\deep\\more\\c.ps", u"C:\\top.ps"})
    WriteFile(f, "x");
  ASSERT_EQ(setPrefix("%C%"), PARAM_DONE);
  int32_t result = 0;
  EXPECT_EQ(list("sub/*.ps", &result),
            (std::vector<std::string>{"sub/50\\%.ps", "sub/a.ps", "sub/deep/b.ps", "sub/deep/more/c.ps"}));
  EXPECT_EQ(result, 0);
  EXPECT_EQ(list("sub/a*"), std::vector<std::string>{"sub/a.ps"});  // a literal head
  EXPECT_EQ(list("*.txt"), std::vector<std::string>{"sub/z.txt"});
  // A prefix that ends in a name part puts it in front of every pattern.
  ASSERT_EQ(setPrefix("%C%sub/d"), PARAM_DONE);
  EXPECT_EQ(list("eep/*"), (std::vector<std::string>{"eep/b.ps", "eep/more/c.ps"}));
  ASSERT_EQ(setPrefix("%C%sub/"), PARAM_DONE);
  EXPECT_EQ(list("deep/*.ps"), (std::vector<std::string>{"deep/b.ps", "deep/more/c.ps"}));
}

TEST_F(HostFile, AListingStopsWhenTheCoreAsks) {
  WriteFile(u"C:\\l\\a.ps", "x");
  ASSERT_EQ(setPrefix("%C%"), PARAM_DONE);
  void* handle = mount->t()->dev_list_start(mount->d(), "l/*");
  ASSERT_NE(handle, nullptr);
  // With this answer from the scripted core, the next step of the listing has to give up.
  kxscript::setOftenCoreAnswer(-1);
  KxDeviceListEntry entry{};
  EXPECT_EQ(mount->t()->dev_list_next(mount->d(), &handle, "l/*", &entry), -1);
  EXPECT_EQ(mount->error(), DEVERR_INTERRUPTED);
  kxscript::setOftenCoreAnswer(0);
  // The interruption leaves the handle usable and loses no entry: the folder holds one file, and
  // the same handle still returns a name. The handle also still has to be ended.
  EXPECT_EQ(mount->t()->dev_list_next(mount->d(), &handle, "l/*", &entry), 1);
  EXPECT_EQ(mount->t()->dev_list_end(mount->d(), handle), 0);
}

TEST_F(HostFile, NamesNeverLeaveThePrefix) {
  WriteFile(u"C:\\victim.txt", "keep");
  WriteFile(u"C:\\jobs\\inside.txt", "in");
  ASSERT_EQ(setPrefix("%C%/jobs/"), PARAM_DONE);
  // The snapshot is taken after both files are written, so the comparison at the end shows
  // anything the refused calls created, removed or renamed.
  std::set<std::string> before = rootEntries();
  std::string longName(300, 'n');  // does not fit: refused, never cut
  // Two backslashes in these literals are one for the device, which sees a\/..\/..\/victim.txt and
  // ..\\victim.txt. The list thus covers the step upwards with plain slashes, with escaped
  // separators and with a space between the dots.
  const char* escapes[] = {"../victim.txt", "a/../../victim.txt", "a\\/..\\/..\\/victim.txt", "..\\\\victim.txt",
                           "sub/. ./x", longName.c_str()};
  KxDevice* dev = mount->d();
  KxDeviceType* t = mount->t();
  for (const char* name : escapes) {
    KxFileStatus status{};
    EXPECT_EQ(open(name, DEV_OPEN_WRITE | DEV_OPEN_CREATE | DEV_OPEN_TRUNCATE), -1) << name;
    EXPECT_EQ(mount->error(), DEVERR_UNAVAILABLE) << name;
    EXPECT_EQ(open(name, DEV_OPEN_READ), -1) << name;
    EXPECT_EQ(t->dev_file_status(dev, name, &status), -1) << name;
    EXPECT_EQ(mount->error(), DEVERR_UNAVAILABLE) << name;
    EXPECT_EQ(t->dev_delete(dev, name), -1) << name;
    EXPECT_EQ(mount->error(), DEVERR_UNAVAILABLE) << name;
    // Rename takes two names, so the bad one is tried as the target and then as the source.
    // inside.txt exists, so the first refusal cannot come from a missing source.
    EXPECT_EQ(t->dev_rename(dev, "inside.txt", name), -1) << name;
    EXPECT_EQ(mount->error(), DEVERR_UNAVAILABLE) << name;
    EXPECT_EQ(t->dev_rename(dev, name, "taken.txt"), -1) << name;
  }
  // The null handle comes with DEVERR_UNAVAILABLE here, whereas a folder that is merely missing
  // gives null with error 0, as the table in EdgeCases expects.
  EXPECT_EQ(t->dev_list_start(dev, "../*"), nullptr);
  EXPECT_EQ(mount->error(), DEVERR_UNAVAILABLE);
  EXPECT_EQ(t->dev_list_start(dev, "a/../../*"), nullptr);
  EXPECT_EQ(rootEntries(), before);
  // The contents need their own check, because an open with DEV_OPEN_TRUNCATE could empty a file
  // without changing the set of paths.
  EXPECT_EQ(ReadFile(u"C:\\victim.txt"), "keep");
  EXPECT_EQ(ReadFile(u"C:\\jobs\\inside.txt"), "in");

  // Dots inside a name are fine.
  for (const char* name : {"a..b", "...x"}) {
    int32_t d = open(name, DEV_OPEN_WRITE | DEV_OPEN_CREATE);
    EXPECT_GT(d, 0) << name;
    EXPECT_EQ(t->dev_close(dev, d), 0);
  }
  EXPECT_TRUE(std::filesystem::exists(RealPath(u"C:\\jobs\\a..b")));
  EXPECT_TRUE(std::filesystem::exists(RealPath(u"C:\\jobs\\...x")));
}

TEST_F(HostFile, NamesWithoutAPrefixStayInTheCurrentFolder) {
  WriteFile(u"C:\\victim.txt", "keep");
  std::filesystem::create_directories(RealPath(u"C:\\work"));
  // No prefix is set in this test, so names resolve against the process's current folder, one
  // level below the victim file.
  ASSERT_TRUE(SetCurrentDirectoryW(u"C:\\work"));
  // Without a prefix in front, a drive letter or a leading backslash would make the name absolute,
  // so these have to be refused as well as the steps upwards.
  for (const char* name : {"C:/victim.txt", "\\\\victim.txt", "..\\\\victim.txt", "../victim.txt"}) {
    EXPECT_EQ(open(name, DEV_OPEN_WRITE | DEV_OPEN_CREATE | DEV_OPEN_TRUNCATE), -1) << name;
    EXPECT_EQ(mount->error(), DEVERR_UNAVAILABLE) << name;
    EXPECT_EQ(mount->t()->dev_delete(mount->d(), name), -1) << name;
  }
  EXPECT_EQ(ReadFile(u"C:\\victim.txt"), "keep");
  // A plain name still works, which shows that the refusals above came from the names and not from
  // the missing prefix.
  int32_t d = open("here.txt", DEV_OPEN_WRITE | DEV_OPEN_CREATE);
  ASSERT_GT(d, 0);
  EXPECT_EQ(mount->t()->dev_close(mount->d(), d), 0);
  EXPECT_TRUE(std::filesystem::exists(RealPath(u"C:\\work\\here.txt")));
}

}  // namespace
