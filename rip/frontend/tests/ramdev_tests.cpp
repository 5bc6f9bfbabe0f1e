// The RAM device on the embedded folder (as %os% and %tmp%) and the combined
// device over a RAM part and a host folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "mem.h"
#include "memtree.h"
#include "ripcore/password.h"
#include "skindevs.h"
#include "testmount.h"
#include "testsupport/system_root.h"

namespace {

// Slots of one mount, as the core calls them.
struct Files {
  // Only a reference: the mount has to outlive this object.
  TestMount& m;
  int32_t open(const char* name, int32_t flags) { return m.t()->dev_open(m.d(), name, flags); }
  // Creates or empties the file first. The close runs even after a short write, so no descriptor
  // stays open, and success needs both the full count and a clean close.
  bool write(const char* name, const std::string& text) {
    int32_t d = open(name, DEV_OPEN_WRITE | DEV_OPEN_CREATE | DEV_OPEN_TRUNCATE);
    if (d < 0) return false;
    bool ok = m.t()->dev_write(m.d(), d, reinterpret_cast<const uint8_t*>(text.data()),
                               static_cast<int32_t>(text.size())) == static_cast<int32_t>(text.size());
    return m.t()->dev_close(m.d(), d) == 0 && ok;
  }
  // A failed open gives "<missing>", which keeps an absent file apart from an empty one.
  std::string read(const char* name) {
    int32_t d = open(name, DEV_OPEN_READ);
    if (d < 0) return "<missing>";
    std::string out;
    uint8_t buffer[1024];
    // Longer files take several rounds of 1024 bytes. Zero and negative results both end the loop,
    // so a read error shows up as shortened text.
    for (int32_t n; (n = m.t()->dev_read(m.d(), d, buffer, sizeof buffer)) > 0;)
      out.append(reinterpret_cast<char*>(buffer), static_cast<size_t>(n));
    m.t()->dev_close(m.d(), d);
    return out;
  }
  // A null handle, as for a prefix folder that does not exist, gives an empty list.
  std::vector<std::string> list(const char* pattern) {
    std::vector<std::string> names;
    void* handle = m.t()->dev_list_start(m.d(), pattern);
    if (!handle) return names;
    KxDeviceListEntry entry{};
    // The handle is passed by address because the call may change it, and the end call below uses
    // its latest value. Names are taken by length, not by a terminator.
    while (m.t()->dev_list_next(m.d(), &handle, pattern, &entry) == 1)
      names.emplace_back(entry.name, static_cast<size_t>(entry.name_length));
    m.t()->dev_list_end(m.d(), handle);
    return names;
  }
  int32_t setPrefix(const std::string& value) {
    KxDeviceParam p = stringParam("Prefix", value);
    return m.t()->dev_set_param(m.d(), &p);
  }
  int32_t status(const char* name, KxFileStatus* s) { return m.t()->dev_file_status(m.d(), name, s); }
};

// Two mounts of the same device type share one embedded tree, so what is written through one can
// be checked through the other under its full path.
class Ram : public testing::Test {
 protected:
  void SetUp() override { memInit(64 << 20); }
  TestMount os{&ram_device_type, "os"};
  TestMount tmp{&ram_device_type, "tmp"};
  Files osFiles{os};
  Files tmpFiles{tmp};
};

// Binary mode keeps line ends as they are on disk. A file that cannot be opened gives an empty
// string.
std::string sourceFile(const std::string& relative) {
  std::ifstream in(std::string(QV_KX_OEM_DIR) + "/" + relative, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST_F(Ram, OsSeesTheEmbeddedFolder) {
  std::set<std::string> top;
  // The listing reaches into sub-folders, so each name is cut at its first slash and the set
  // merges the repeats. A top-level file has no slash and is kept whole.
  for (const std::string& name : osFiles.list("*")) top.insert(name.substr(0, name.find('/')));
  EXPECT_EQ(top.size(), 20u);
  for (const char* entry : {"Sys", "Usr", "Page Features", "Unicode", "version", "vssver.scc"})
    EXPECT_EQ(top.count(entry), 1u) << entry;

  // Looks at the tree behind the device. The same node is checked again after the read to see that
  // the expanded data is gone.
  MemTreeNode* node = treeFind("Sys/ExtraDevices", embeddedFolderRoot(), nullptr, nullptr);
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(node->file->data, nullptr);  // compressed at rest
  std::string expected = sourceFile("Sys/ExtraDevices");
  std::string key = "@QV_RIP_DEVICE_PASSWORD@";
  // The embedded text holds the password's decimal digits where the source has the key. Digits
  // never contain the key, so the loop ends once every occurrence is replaced.
  for (size_t at; (at = expected.find(key)) != std::string::npos;)
    expected.replace(at, key.size(), std::to_string(kxDevicePassword()));
  std::string text = osFiles.read("Sys/ExtraDevices");
  EXPECT_EQ(text, expected);
  size_t last = 0;
  for (const char* mount : {"(%console%)", "(%config%)", "(%pagebuffer%)", "(%tmp%)", "(%Calendar%)",
                            "(%pipeline%)", "(%socket%)", "(%zipgen%)", "(%progress%)"}) {
    // Each mount must stand after the one before it in the list, so this checks their order as
    // well as their presence.
    size_t at = text.find(mount);
    ASSERT_NE(at, std::string::npos) << mount;
    EXPECT_GT(at, last) << mount;
    last = at;
  }
  EXPECT_NE(text.find("/DeviceType 0\n  /Prefix (tmp/tmp)"), std::string::npos);
  EXPECT_EQ(text.find("@"), std::string::npos);
  EXPECT_EQ(node->file->data, nullptr);  // dropped back at the last close
  EXPECT_EQ(osFiles.read("Sys/Start"), "\r\n\r\n\r\n");
}

// The steps run in order and build on each other: the prefix and the file "foo" made by the first
// step are used by later ones. Moving or removing a step changes what the next ones find.
TEST_F(Ram, EdgeCases) {
  KxFileStatus status{};
  // Has the right name but the wrong type, so it gets past the name check and is refused for its
  // type.
  KxDeviceParam number = named("Prefix");
  number.type = PARAM_INTEGER;
  Zr32x2 position{};
  struct Step {
    const char* what;
    std::function<void()> check;
  } steps[] = {
      {"tmp/tmp makes its folders on the first write open",
       [&] {
         ASSERT_EQ(tmpFiles.setPrefix("tmp/tmp"), PARAM_DONE);
         ASSERT_TRUE(tmpFiles.write("foo", "f"));
         // The prefix is put before the name, so the other mount, which has none, sees the file at
         // tmp/tmp/foo.
         EXPECT_EQ(osFiles.read("tmp/tmp/foo"), "f");
         ASSERT_EQ(tmpFiles.setPrefix("tmp/tmp/"), PARAM_DONE);
         EXPECT_EQ(tmpFiles.read("foo"), "f");  // no doubled slash
         EXPECT_EQ(tmpFiles.list("*"), std::vector<std::string>{"foo"});
       }},
      {"file status of a file and of a folder",
       [&] {
         EXPECT_EQ(osFiles.status("Sys/Start", &status), 0);
         EXPECT_EQ(status.size.low, 6u);
         // A folder gives -1 without setting an error. The size was 6 from the call before, so the
         // zero below shows that the status is cleared.
         EXPECT_EQ(osFiles.status("Sys", &status), -1);
         EXPECT_EQ(os.error(), DEVERR_NONE);
         EXPECT_EQ(status.size.low, 0u);
       }},
      {"an empty Prefix leaves the old one",
       [&] {
         EXPECT_EQ(tmpFiles.setPrefix(""), PARAM_DONE);
         EXPECT_EQ(tmpFiles.read("foo"), "f");
       }},
      {"Prefix rules",
       [&] {
         EXPECT_EQ(tmpFiles.setPrefix(std::string(257, 'p')), PARAM_OUT_OF_RANGE);
         EXPECT_EQ(tmp.error(), DEVERR_NOT_ALLOWED);
         EXPECT_EQ(tmp.t()->dev_set_param(tmp.d(), &number), PARAM_WRONG_TYPE);
         // "Prefixes" begins with a known name, so comparing only the first letters would wrongly
         // accept it.
         KxDeviceParam other = stringParam("Prefixes", "x");
         EXPECT_EQ(tmp.t()->dev_set_param(tmp.d(), &other), PARAM_UNKNOWN);
         // Two parameters are announced; the reads then step through them and the third finds none
         // left.
         EXPECT_EQ(tmp.t()->dev_param_start(tmp.d()), 2);
         KxDeviceParam first{}, second{}, third{};
         EXPECT_EQ(tmp.t()->dev_get_param(tmp.d(), &first), PARAM_DONE);
         EXPECT_EQ(std::string(first.value.string, static_cast<size_t>(first.length)), "FileSystem");
         EXPECT_EQ(tmp.t()->dev_get_param(tmp.d(), &second), PARAM_DONE);
         // Still the value of the first step: neither the empty string nor the refused calls
         // replaced it.
         EXPECT_EQ(std::string(second.value.string, static_cast<size_t>(second.length)), "tmp/tmp/");
         EXPECT_EQ(tmp.t()->dev_get_param(tmp.d(), &third), PARAM_UNKNOWN);
       }},
      {"listings match names below sub-folders, with a leading slash when asked",
       [&] {
         std::vector<std::string> ps = osFiles.list("Usr/XPSPTExtensions/*.ps");
         std::set<std::string> names(ps.begin(), ps.end());
         EXPECT_EQ(names.count("Usr/XPSPTExtensions/duplex.ps"), 1u);
         // The star also matches across a slash, so files of the inactive sub-folder are part of
         // the 21.
         EXPECT_EQ(names.count("Usr/XPSPTExtensions/inactive/N-Up.ps"), 1u);
         EXPECT_EQ(names.size(), 21u);
         std::vector<std::string> sys = osFiles.list("/Sys/*");
         ASSERT_FALSE(sys.empty());
         for (const std::string& n : sys) EXPECT_EQ(n.rfind("/Sys/", 0), 0u) << n;
       }},
      {"a prefix folder that does not exist",
       [&] {
         // Setting the prefix succeeds even though the folder is absent; the failures come when it
         // is used.
         ASSERT_EQ(tmpFiles.setPrefix("no/such"), PARAM_DONE);
         EXPECT_EQ(tmp.t()->dev_list_start(tmp.d(), "*"), nullptr);
         EXPECT_EQ(tmp.t()->dev_delete(tmp.d(), "foo"), -1);
         EXPECT_EQ(tmp.error(), DEVERR_UNAVAILABLE);
         EXPECT_EQ(tmp.t()->dev_rename(tmp.d(), "foo", "bar"), -1);
         EXPECT_EQ(tmp.error(), DEVERR_UNAVAILABLE);
         // Puts the prefix back, since the next steps work on tmp/tmp/foo.
         ASSERT_EQ(tmpFiles.setPrefix("tmp/tmp"), PARAM_DONE);
       }},
      {"opens and their slots",
       [&] {
         int32_t w = tmpFiles.open("foo", DEV_OPEN_WRITE | DEV_OPEN_APPEND);
         ASSERT_GT(w, 0);
         uint8_t b[4] = {'1', '2', '3', '4'};
         // The file was opened for writing only, so reading through this descriptor is refused.
         EXPECT_EQ(tmp.t()->dev_read(tmp.d(), w, b, 1), -1);
         EXPECT_EQ(tmp.error(), DEVERR_FAILED);
         EXPECT_EQ(tmp.t()->dev_write(tmp.d(), w, b, -1), -1);
         EXPECT_EQ(tmp.error(), DEVERR_LIMIT);
         EXPECT_EQ(tmp.t()->dev_write(tmp.d(), w, b, 4), 4);
         EXPECT_EQ(tmp.t()->dev_bytes(tmp.d(), w, &position, 1), 1);
         // The "f" of the first step plus the four appended bytes.
         EXPECT_EQ(position.low, 5u);
         EXPECT_EQ(tmp.t()->dev_bytes(tmp.d(), w, &position, 2), 0);
         EXPECT_EQ(tmp.error(), DEVERR_NOT_ALLOWED);
         // The seek takes its offset from this variable and writes the new position back, so the 5
         // left by the call above must go. Offset 0 from the end of five bytes gives 4, not 5.
         position = Zr32x2{0, 0};
         EXPECT_EQ(tmp.t()->dev_seek(tmp.d(), w, &position, 2), 1);
         EXPECT_EQ(position.low, 4u);  // the last byte
         EXPECT_EQ(tmp.t()->dev_close(tmp.d(), w), 0);
         // The first close freed the slot, so the descriptor is no longer valid.
         EXPECT_EQ(tmp.t()->dev_close(tmp.d(), w), -1);
         EXPECT_EQ(tmp.t()->dev_read(tmp.d(), 0, b, 1), -1);
         EXPECT_EQ(tmpFiles.read("foo"), "f1234");
         EXPECT_EQ(tmpFiles.open("none", DEV_OPEN_READ), -1);
         EXPECT_EQ(tmp.error(), DEVERR_UNAVAILABLE);
         EXPECT_EQ(tmp.t()->dev_buffer_size(tmp.d()), -1);
         EXPECT_EQ(tmp.error(), DEVERR_NOT_ALLOWED);
         KxDeviceStatus deviceStatus{};
         EXPECT_EQ(tmp.t()->dev_status(tmp.d(), &deviceStatus), 0);
         EXPECT_EQ(deviceStatus.block_size, 1024);
       }},
      {"rename and delete work below the prefix",
       [&] {
         EXPECT_EQ(tmp.t()->dev_rename(tmp.d(), "foo", "bar"), 0);
         EXPECT_EQ(osFiles.read("tmp/tmp/bar"), "f1234");
         EXPECT_EQ(tmp.t()->dev_delete(tmp.d(), "bar"), 0);
         EXPECT_EQ(tmpFiles.read("bar"), "<missing>");
       }},
  };
  // A failed ASSERT leaves only the lambda it stands in, so the later steps still run; the trace
  // names the step.
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    s.check();
  }
}

// One thread reads embedded files, which are expanded for reading, while the other creates,
// changes and deletes files in the same tree.
TEST_F(Ram, OsReadsWhileTmpChangesOnAnotherThread) {
  ASSERT_EQ(tmpFiles.setPrefix("tmp/tmp"), PARAM_DONE);
  const char* names[] = {"Sys/ExtraDevices", "Sys/Bootlist", "procsets/ZrtZIP", "version", "Sys/Start"};
  std::vector<std::string> expected;
  // Read before the thread starts, so the expected texts come from an undisturbed tree.
  for (const char* n : names) expected.push_back(osFiles.read(n));
  int mismatches = 0;
  std::thread reader([&] {
    for (int round = 0; round < 300; ++round)
      for (size_t i = 0; i < std::size(names); ++i)
        if (osFiles.read(names[i]) != expected[i]) ++mismatches;
  });
  int failures = 0;
  for (int round = 0; round < 300; ++round) {
    // Seven names are reused while the length grows from 100 to 3987 bytes, so files are rewritten
    // with new sizes and the longer ones need several reads.
    std::string name = "scratch" + std::to_string(round % 7);
    std::string text(100 + round * 13, static_cast<char>('a' + round % 26));
    if (!tmpFiles.write(name.c_str(), text) || tmpFiles.read(name.c_str()) != text) ++failures;
    // Every third round deletes its file, so a later round has to create it again: round 3 removes
    // scratch3 and round 10 makes it anew.
    if (round % 3 == 0 && tmp.t()->dev_delete(tmp.d(), name.c_str()) != 0) ++failures;
  }
  // The reader's counter is a plain int, so it may be looked at only after the join.
  reader.join();
  EXPECT_EQ(mismatches, 0);
  EXPECT_EQ(failures, 0);
}

class Combined : public QvSystemRootTest {
 protected:
  void SetUp() override {
    QvSystemRootTest::SetUp();
    memInit(64 << 20);
    mount = std::make_unique<TestMount>(&combined_device_type, "both");
    // Holds a reference to the mount, so it is made after it and released before it in TearDown.
    files = std::make_unique<Files>(Files{*mount});
    ASSERT_EQ(files->setPrefix("%C%/data/"), PARAM_DONE);
  }
  void TearDown() override {
    // The dismount needs the live mount, and the host folder below it goes last, with the base
    // class.
    EXPECT_EQ(mount->t()->dev_dismount(mount->d()), 0);
    files.reset();
    mount.reset();
    QvSystemRootTest::TearDown();
  }
  std::unique_ptr<TestMount> mount;
  std::unique_ptr<Files> files;
};

TEST_F(Combined, WritesLandInRamAndReadsPreferIt) {
  WriteFile(u"C:\\data\\disk.txt", "from disk");
  WriteFile(u"C:\\data\\both.txt", "disk copy");
  EXPECT_EQ(files->read("disk.txt"), "from disk");  // only on disk: read there
  ASSERT_TRUE(files->write("both.txt", "ram copy"));
  EXPECT_EQ(files->read("both.txt"), "ram copy");
  EXPECT_EQ(ReadFile(u"C:\\data\\both.txt"), "disk copy");  // the disk is never written

  int32_t d = files->open("disk.txt", DEV_OPEN_WRITE | DEV_OPEN_APPEND);  // copied into RAM first
  ASSERT_GT(d, 0);
  EXPECT_EQ(mount->t()->dev_write(mount->d(), d, reinterpret_cast<const uint8_t*>("!"), 1), 1);
  EXPECT_EQ(mount->t()->dev_close(mount->d(), d), 0);
  EXPECT_EQ(files->read("disk.txt"), "from disk!");
  EXPECT_EQ(ReadFile(u"C:\\data\\disk.txt"), "from disk");

  EXPECT_EQ(mount->t()->dev_delete(mount->d(), "disk.txt"), -1);  // a name the disk has
  EXPECT_EQ(mount->error(), DEVERR_FAILED);
  // The name has a RAM copy by now, but the disk has it too, which is enough to refuse the rename.
  // The file made next exists only in RAM and can be renamed.
  EXPECT_EQ(mount->t()->dev_rename(mount->d(), "both.txt", "x.txt"), -1);
  EXPECT_EQ(mount->error(), DEVERR_FAILED);
  ASSERT_TRUE(files->write("ram.txt", "r"));
  EXPECT_EQ(mount->t()->dev_rename(mount->d(), "ram.txt", "ram2.txt"), 0);
  EXPECT_EQ(files->read("ram2.txt"), "r");

  std::vector<std::string> names = files->list("*.txt");
  // A multiset keeps repeats, so a name held by both parts, such as both.txt, would show if it
  // were listed twice.
  std::multiset<std::string> seen(names.begin(), names.end());
  EXPECT_EQ(seen, (std::multiset<std::string>{"both.txt", "disk.txt", "ram2.txt"}));
  KxFileStatus status{};
  EXPECT_EQ(mount->t()->dev_file_status(mount->d(), "disk.txt", &status), 0);
  // "from disk" has nine bytes and the appended "!" makes ten.
  EXPECT_EQ(status.size.low, 10u);  // the RAM copy
}

// Opening for writing without truncation has to copy the disk's content into RAM first, and here
// that copy fails.
TEST_F(Combined, AFailedCopyLeavesNoRamFileBehind) {
  // A folder on disk passes the file status but cannot be read.
  std::filesystem::create_directories(RealPath(u"C:\\data\\folder.txt"));
  EXPECT_EQ(files->open("folder.txt", DEV_OPEN_WRITE), -1);
  EXPECT_EQ(mount->error(), DEVERR_FAILED);
  // No partial RAM copy hides the disk's entry: a read still goes to the disk.
  EXPECT_EQ(treeFind("%C%/data/folder.txt", embeddedFolderRoot(), nullptr, nullptr), nullptr);
  EXPECT_EQ(files->read("folder.txt"), "<missing>");
}

}  // namespace
