// %zipgen%'s archive on a target device that keeps its files in memory: the
// archive read back with minizip, its pieces, refusals and abandoned archives.
#include <gtest/gtest.h>
#include <unistd.h>
#include <unzip.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "corebase.h"

namespace {

// ---- a target device of files in memory ----------------------------------------------

struct Target {
  // Keyed by the name as tOpen receives it, so "%mem%out.zip" is looked up here as "out.zip".
  std::map<std::string, std::string> files;
  // Empty means no file is open; tOpen, tWrite and tClose all rely on this to tell whether
  // descriptor 3 is live.
  std::string openName;
  std::vector<size_t> pieces;  // the size of every write
  // SIZE_MAX leaves files unlimited. The limit is on a file's total size, not on a single write.
  size_t failAfter = SIZE_MAX;  // bytes a file takes before writes fail
  bool closed = false;
};
Target target;

int32_t tNone(KxDevice*) { return 0; }
// Holds one open file at a time and answers with the fixed descriptor 3. A second open before
// tClose fails, as does a name starting with "missing/", which gives the tests a target that
// cannot be opened.
int32_t tOpen(KxDevice*, const char* name, int32_t flags) {
  if (!target.openName.empty() || std::string(name).find("missing/") == 0) return -1;
  target.openName = name;
  if (flags & KX_OPEN_TRUNCATE) target.files[name].clear();
  target.closed = false;
  return 3;
}
int32_t tWrite(KxDevice*, int32_t d, const uint8_t* data, int32_t n) {
  if (d != 3 || target.openName.empty()) return -1;
  std::string& f = target.files[target.openName];
  // A write that would cross the limit is refused whole, so the file keeps its earlier bytes and
  // no piece is recorded.
  if (f.size() + static_cast<size_t>(n) > target.failAfter) return -1;
  f.append(reinterpret_cast<const char*>(data), static_cast<size_t>(n));
  target.pieces.push_back(static_cast<size_t>(n));
  return n;
}
int32_t tClose(KxDevice*, int32_t d) {
  if (d != 3 || target.openName.empty()) return -1;
  target.openName.clear();
  target.closed = true;
  return 0;
}
int32_t tDelete(KxDevice*, const char* name) { return target.files.erase(name) ? 0 : -1; }

// Filled by position, so the order must follow KxDeviceType's fields. tClose stands in two
// neighbouring slots, so either way of ending a file clears openName and sets closed.
KxDeviceType memoryType = {
    0x7e570009, 1, 0, 0, nullptr, tNone, tNone, tOpen, nullptr, tWrite, tClose, tClose, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, tDelete, nullptr, nullptr, nullptr, nullptr, tNone, nullptr, nullptr, tNone,
};

// ---- the fixture ------------------------------------------------------------------------

class ZipGenArchive : public testing::Test {
 protected:
  void SetUp() override {
    // The target is a global that outlives each test, so files, pieces and failAfter must be reset
    // here.
    target = Target{};
    kxcore::addCoreDeviceType(&memoryType);
    kxcore::addCoreDeviceType(kxcore::zipgenDeviceType());
    mount("mem", &memoryType);
    zipgen = mount("zipgen", kxcore::zipgenDeviceType());
  }
  void TearDown() override { kxcore::removeAllMounts(); }

  KxDevice* mount(const char* name, KxDeviceType* type) {
    kxcore::Mount* m = kxcore::addMount(name);
    EXPECT_GE(kxcore::setMountType(m, type), 0);
    m->enabled = true;
    return &m->device;
  }
  int32_t setString(const char* name, const std::string& value) {
    KxDeviceParam p{name, static_cast<int32_t>(std::strlen(name)), PARAM_STRING, {}, 0};
    // The parameter borrows the characters of value, which stay alive for the length of the call.
    // An empty value gives length 0, which is how the tests end an archive.
    p.value.string = value.c_str();
    p.length = static_cast<int32_t>(value.size());
    return zipgen->type->dev_set_param(zipgen, &p);
  }
  int32_t setBufferSize(int32_t size) {
    // 10 is the length of "BufferSize".
    KxDeviceParam p{"BufferSize", 10, PARAM_INTEGER, {}, 0};
    p.value.integer = size;
    return zipgen->type->dev_set_param(zipgen, &p);
  }
  // Writes an entry: its open, write and close all succeed.
  bool entry(const std::string& name, const std::string& bytes) {
    int32_t d = zipgen->type->dev_open(zipgen, name.c_str(), KX_OPEN_WRITE | KX_OPEN_CREATE | KX_OPEN_TRUNCATE);
    if (d < 0) return false;
    bool written = zipgen->type->dev_write(zipgen, d, reinterpret_cast<const uint8_t*>(bytes.data()),
                                           static_cast<int32_t>(bytes.size())) == static_cast<int32_t>(bytes.size());
    // The close comes before the test of written, so a short write still closes the entry; the
    // other order would skip the close and leave the entry open for the next dev_open to trip
    // over.
    return zipgen->type->dev_close(zipgen, d) == 0 && written;
  }
  // The entries of an archive held by the target, read with minizip.
  std::map<std::string, std::string> entries(const std::string& file) {
    std::string path = std::filesystem::temp_directory_path() / ("qvzipgen-" + std::to_string(getpid()) + ".zip");
    // The temporary stream is destroyed at the end of this statement, which flushes the file
    // before minizip opens it.
    std::ofstream(path, std::ios::binary) << target.files[file];
    std::map<std::string, std::string> out;
    unzFile z = unzOpen64(path.c_str());
    // If minizip cannot open the file, z is null and the loop is skipped, so the caller gets an
    // empty map.
    for (int r = z ? unzGoToFirstFile(z) : UNZ_END_OF_LIST_OF_FILE; r == UNZ_OK; r = unzGoToNextFile(z)) {
      char name[256];
      unz_file_info64 info{};
      unzGetCurrentFileInfo64(z, &info, name, sizeof name, nullptr, 0, nullptr, 0);
      std::string data(info.uncompressed_size, '\0');
      EXPECT_EQ(info.compression_method, 8u) << name;  // deflated
      EXPECT_EQ(unzOpenCurrentFile(z), UNZ_OK);
      EXPECT_EQ(unzReadCurrentFile(z, data.data(), static_cast<unsigned>(data.size())), static_cast<int>(data.size()));
      // minizip compares the CRC at close, and only once the entry has been read to its end, so
      // the full read above has to come first.
      EXPECT_EQ(unzCloseCurrentFile(z), UNZ_OK) << "CRC of " << name;
      out[name] = data;
    }
    if (z) unzClose(z);
    std::remove(path.c_str());
    return out;
  }
  KxDevice* zipgen = nullptr;
};

TEST_F(ZipGenArchive, EntriesOneAtATimeInPiecesOfTheBufferSize) {
  ASSERT_EQ(setBufferSize(1000), PARAM_DONE);
  ASSERT_EQ(setString("ArchiveName", "%mem%out.zip"), PARAM_DONE);
  std::string big(5000, 'x');  // bytes that do not compress
  uint32_t x = 12345;
  // The low bits of such a generator repeat quickly, so the byte is taken from bits 23 to 30. The
  // first step gives x = 3554416254, shifted 423, kept as 0xA7.
  for (char& c : big) c = static_cast<char>((x = x * 1103515245u + 12345u) >> 23);

  // The leading slash is not part of the stored name: the archive is expected to list
  // "fonts/f.odotf".
  int32_t d = zipgen->type->dev_open(zipgen, "/fonts/f.odotf", KX_OPEN_WRITE | KX_OPEN_CREATE);
  ASSERT_GE(d, 0);
  EXPECT_EQ(zipgen->type->dev_open(zipgen, "second", KX_OPEN_WRITE | KX_OPEN_CREATE), -1);  // one at a time
  EXPECT_EQ(zipgen->type->dev_write(zipgen, d, reinterpret_cast<const uint8_t*>(big.data()), 5000), 5000);
  EXPECT_EQ(zipgen->type->dev_close(zipgen, d), 0);
  EXPECT_TRUE(entry("dropped.xml", "gone"));
  EXPECT_TRUE(entry("a.xml", "first"));
  EXPECT_TRUE(entry("a.xml", "again"));  // the name again takes the earlier one's place
  // Deletes an entry already closed into the open archive; the listing below must not show it.
  EXPECT_EQ(zipgen->type->dev_delete(zipgen, "dropped.xml"), 0);
  // The store is not the archive's while one is open.
  EXPECT_EQ(zipgen->type->dev_open(zipgen, "a.xml", KX_OPEN_READ), -1);

  // An empty name finishes the archive and closes the target, so the file can be read back only
  // after this.
  EXPECT_EQ(setString("ArchiveName", ""), PARAM_DONE);
  EXPECT_TRUE(target.closed);
  EXPECT_EQ(entries("out.zip"), (std::map<std::string, std::string>{{"fonts/f.odotf", big}, {"a.xml", "again"}}));
  // With a single piece the loop below would check nothing. The 5000 bytes that do not compress
  // guarantee several pieces of 1000.
  ASSERT_GT(target.pieces.size(), 1u);
  for (size_t i = 0; i + 1 < target.pieces.size(); ++i) EXPECT_EQ(target.pieces[i], 1000u) << "piece " << i;
  EXPECT_LE(target.pieces.back(), 1000u);
  // Nothing is open now: an end without an archive is refused.
  EXPECT_EQ(setString("ArchiveName", ""), PARAM_OUT_OF_RANGE);
}

TEST_F(ZipGenArchive, TargetsThatCannotBeOpenedOrWrittenAnswerNotDone) {
  EXPECT_EQ(setString("ArchiveName", "%nodevice%out.zip"), PARAM_OUT_OF_RANGE);
  EXPECT_EQ(setString("ArchiveName", "%mem%missing/out.zip"), PARAM_OUT_OF_RANGE);
  EXPECT_EQ(setString("ArchiveName", "no device part"), PARAM_OUT_OF_RANGE);
  EXPECT_EQ(zipgen->type->dev_open(zipgen, "x", KX_OPEN_WRITE | KX_OPEN_CREATE), 0);  // the store takes it

  // A target that stops taking bytes: the end is refused and nothing is left.
  target.failAfter = 100;
  // The zip records alone pass the limit: 30 + 5 for the local header and name, 46 + 5 for the
  // directory entry and 22 for the end record make 108 bytes. The entry itself still fits, so the
  // failure shows at the end.
  ASSERT_EQ(setString("ArchiveName", "%mem%short.zip"), PARAM_DONE);
  EXPECT_TRUE(entry("a.xml", std::string(300, 'a')));
  EXPECT_NE(setString("ArchiveName", ""), PARAM_DONE);
  // count is used because indexing the map would create the file being looked for.
  EXPECT_EQ(target.files.count("short.zip"), 0u);
}

TEST_F(ZipGenArchive, AnArchiveLeftOpenIsAbandonedByTheNextOneAndByTheJobsEnd) {
  ASSERT_EQ(setString("ArchiveName", "%mem%first.zip"), PARAM_DONE);
  EXPECT_TRUE(entry("a.xml", "a"));
  // tOpen refuses while a file is open, so success here also shows that first.zip was closed
  // before second.zip was opened.
  ASSERT_EQ(setString("ArchiveName", "%mem%second.zip"), PARAM_DONE);
  EXPECT_EQ(target.files.count("first.zip"), 0u);
  int32_t d = zipgen->type->dev_open(zipgen, "b.xml", KX_OPEN_WRITE | KX_OPEN_CREATE);
  ASSERT_GE(d, 0);
  // The job ends with both the archive and its entry b.xml still open.
  kxcore::zipgenEndJob();
  EXPECT_TRUE(target.files.empty());
  // Opening second.zip set closed back to false, so true here comes from closing that file and not
  // first.zip.
  EXPECT_TRUE(target.closed);
  EXPECT_EQ(zipgen->type->dev_write(zipgen, d, reinterpret_cast<const uint8_t*>("b"), 1), -1);  // the entry went too
}

}  // namespace
