// The band store through its own calls: slots and indexes, compression
// levels, the flush past 512 KB with its one index write, the disk layout
// with bands re-stored in place, damaged disk files, and the disk file on a
// RAM mount. The store is one per process: each test runs in its own.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "bandstore.h"
#include "mem.h"
#include "pagebuffer.h"
#include "ripcore/scripted.h"
#include "scripted_server.h"
#include "skindevs.h"

namespace {

// ---- A file device in memory that logs what reaches it -------------------------------

struct DiskFile {
  std::string bytes;
};
struct DiskOpen {
  std::string name;
  size_t position = 0;
};
std::map<std::string, DiskFile> diskFiles;
std::map<int32_t, DiskOpen> diskOpens;
std::vector<std::string> diskLog;  // "open NAME FLAGS", "write POSITION LENGTH", "close", "delete NAME"
int32_t diskError = 0, nextDescriptor = 1;

int32_t diskLastError(KxDevice*) { return diskError; }
int32_t diskInit(KxDevice*) { return 0; }
int32_t diskOpen(KxDevice*, const char* name, int32_t flags) {
  diskLog.push_back("open " + std::string(name) + " " + std::to_string(flags));
  if (!diskFiles.count(name) && !(flags & DEV_OPEN_CREATE)) return diskError = DEVERR_UNAVAILABLE, -1;
  diskFiles[name];
  diskOpens[nextDescriptor] = {name, 0};
  return nextDescriptor++;
}
int32_t diskRead(KxDevice*, int32_t d, uint8_t* buffer, int32_t length) {
  if (!diskOpens.count(d)) return diskError = DEVERR_NOT_ALLOWED, -1;
  DiskOpen& o = diskOpens[d];
  const std::string& bytes = diskFiles[o.name].bytes;
  size_t n = o.position >= bytes.size() ? 0 : std::min(bytes.size() - o.position, static_cast<size_t>(length));
  std::memcpy(buffer, bytes.data() + o.position, n);
  o.position += n;
  return static_cast<int32_t>(n);
}
int32_t diskWrite(KxDevice*, int32_t d, const uint8_t* buffer, int32_t length) {
  if (!diskOpens.count(d)) return diskError = DEVERR_NOT_ALLOWED, -1;
  DiskOpen& o = diskOpens[d];
  diskLog.push_back("write " + std::to_string(o.position) + " " + std::to_string(length));
  std::string& bytes = diskFiles[o.name].bytes;
  if (bytes.size() < o.position + length) bytes.resize(o.position + length);
  std::memcpy(bytes.data() + o.position, buffer, static_cast<size_t>(length));
  o.position += static_cast<size_t>(length);
  return length;
}
int32_t diskClose(KxDevice*, int32_t d) {
  diskLog.push_back("close");
  return diskOpens.erase(d) ? 0 : (diskError = DEVERR_NOT_ALLOWED, -1);
}
int32_t diskSeek(KxDevice*, int32_t d, Zr32x2* position, int32_t origin) {
  if (!diskOpens.count(d) || origin != 0) return diskError = DEVERR_NOT_ALLOWED, 0;
  diskOpens[d].position = position->low;
  return 1;
}
int32_t diskBytes(KxDevice*, int32_t d, Zr32x2* count, int32_t reason) {
  if (!diskOpens.count(d) || reason != DEV_BYTES_EXTENT) return diskError = DEVERR_NOT_ALLOWED, 0;
  *count = {static_cast<uint32_t>(diskFiles[diskOpens[d].name].bytes.size()), 0};
  return 1;
}
int32_t diskStatus(KxDevice*, const char* name, KxFileStatus* status) {
  if (!diskFiles.count(name)) return diskError = DEVERR_UNAVAILABLE, -1;
  status->size = {static_cast<uint32_t>(diskFiles[name].bytes.size()), 0};
  return 0;
}
int32_t diskDelete(KxDevice*, const char* name) {
  diskLog.push_back("delete " + std::string(name));
  return diskFiles.erase(name) ? 0 : (diskError = DEVERR_UNAVAILABLE, -1);
}

KxDeviceType diskType = {
    0x7e57, 0, 0, 0, nullptr, diskLastError, diskInit, diskOpen, diskRead, diskWrite, diskClose, diskClose, diskSeek,
    diskBytes, diskStatus, nullptr, nullptr, nullptr, nullptr, diskDelete, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr,
};

uint32_t le32(const std::string& bytes, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(bytes[at + static_cast<size_t>(i)]);
  return v;
}

std::vector<uint8_t> noise(size_t size, uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<uint8_t> bytes(size);
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
  return bytes;
}

class BandStore : public testing::Test {
 protected:
  void SetUp() override {
    memInit(16 << 20);
    core.types = {&page_buffer_device_type, &ram_device_type, &diskType};
    pagebuffer = core.mount("pagebuffer", PAGE_BUFFER_DEVICE_NUMBER);
    ASSERT_NE(pagebuffer, nullptr);
    desc.bandsPerPage = 4;
    desc.numSeparations = 2;
    desc.separation = 1;
  }
  void TearDown() override {
    bandStoreClear();
    core.dismount(KxFindDevice("jobtmp"));
    core.dismount(KxFindDevice("tmp"));
    core.dismount(pagebuffer);
  }
  // Puts and gets at a separation and band of the page.
  bool put(int32_t separation, int32_t band, const std::vector<uint8_t>& bytes) {
    desc.separation = separation;
    desc.currentBand = band;
    return bandStorePut(&desc, bytes.data(), static_cast<int32_t>(bytes.size()));
  }
  bool get(int32_t separation, int32_t band, std::vector<uint8_t>& bytes) {
    desc.separation = separation;
    desc.currentBand = band;
    return bandStoreGet(&desc, bytes.data(), static_cast<int32_t>(bytes.size()));
  }
  std::vector<uint8_t> got(int32_t separation, int32_t band, size_t size) {
    std::vector<uint8_t> bytes(size, 0x5a);
    EXPECT_TRUE(get(separation, band, bytes)) << separation << " " << band;
    return bytes;
  }
  static uLongf compressedSize(const std::vector<uint8_t>& bytes, int level) {
    std::vector<uint8_t> out(compressBound(bytes.size()));
    uLongf n = out.size();
    compress2(out.data(), &n, bytes.data(), bytes.size(), level);
    return n;
  }

  kxscript::Core core;
  KxDevice* pagebuffer = nullptr;
  RasterDesc desc{};
};

TEST_F(BandStore, SlotsHoldTheLastCopyOfEachBand) {
  std::vector<uint8_t> band(1000);
  EXPECT_FALSE(put(1, 0, band));  // no cache yet
  EXPECT_FALSE(get(1, 0, band));
  struct {
    int32_t bands, separations;
    bool ok;
  } prepares[] = {{0, 2, false}, {4, 0, false}, {-1, 1, false}, {4, 2, true}};
  for (auto& c : prepares) {
    RasterDesc d{};
    d.bandsPerPage = c.bands;
    d.numSeparations = c.separations;
    EXPECT_EQ(bandStorePrepare(&d, nullptr), c.ok) << c.bands << " " << c.separations;
  }
  EXPECT_EQ(bandStoreState().slots, 8);
  EXPECT_STREQ(bandStoreState().fileName, "PGB/Partial Paint");

  // A band never stored reads as zeros; one stored twice keeps the second copy
  // and counts once.
  EXPECT_EQ(got(2, 3, 16), std::vector<uint8_t>(16, 0));
  std::vector<uint8_t> first(1000, 1), second = noise(1000, 7);
  ASSERT_TRUE(put(2, 1, first));
  ASSERT_TRUE(put(2, 1, second));
  EXPECT_EQ(got(2, 1, 1000), second);
  EXPECT_EQ(bandStoreState().inMemory, 1);
  EXPECT_EQ(bandStoreState().memoryBytes, static_cast<int64_t>(compressedSize(second, 1)));
  std::vector<uint8_t> tooSmall(999);
  EXPECT_FALSE(get(2, 1, tooSmall));  // the band does not fit the room

  // Indexes outside the slots: Separation 0, a separation past the cache's,
  // a band past the page, and a later page with more bands than the cache's.
  struct {
    int32_t separation, band, bandsPerPage;
  } outside[] = {{0, 0, 4}, {3, 0, 4}, {2, 4, 4}, {1, -1, 4}, {1, 9, 10}};
  for (auto& c : outside) {
    desc.bandsPerPage = c.bandsPerPage;
    EXPECT_FALSE(put(c.separation, c.band, band)) << c.separation << " " << c.band;
    EXPECT_FALSE(get(c.separation, c.band, band)) << c.separation << " " << c.band;
  }
  desc.bandsPerPage = 10;
  EXPECT_TRUE(bandStorePrepare(&desc, "Other"));  // the cache stays, so does the name
  EXPECT_EQ(bandStoreState().slots, 8);
  EXPECT_STREQ(bandStoreState().fileName, "PGB/Partial Paint");

  bandStoreClear();
  EXPECT_FALSE(bandStoreState().cache);
  EXPECT_FALSE(get(2, 1, band));
}

TEST_F(BandStore, FlushesOnceWithOneIndexWriteAndRewritesSmallerBandsInPlace) {
  ASSERT_NE(core.mount("jobtmp", diskType.device_number), nullptr);
  desc.bandsPerPage = 8;
  desc.numSeparations = 1;
  ASSERT_TRUE(bandStorePrepare(&desc, "page"));
  const std::string name = "PGB/page";
  const uint32_t indexBytes = 8 * 8;
  std::vector<std::vector<uint8_t>> bands;
  for (uint32_t b = 0; b < 3; ++b) bands.push_back(noise(200000, b));
  std::vector<uint32_t> sizes;
  for (auto& b : bands) sizes.push_back(static_cast<uint32_t>(compressedSize(b, 1)));

  // 200 KB and 400 KB stay in memory; the third band passes 512 KB.
  ASSERT_TRUE(put(1, 0, bands[0]));
  ASSERT_TRUE(put(1, 1, bands[1]));
  EXPECT_TRUE(diskLog.empty());
  ASSERT_TRUE(put(1, 2, bands[2]));
  EXPECT_EQ(diskLog, (std::vector<std::string>{
                         "open " + name + " 20", "write 0 64", "write " + std::to_string(indexBytes + 1) + " " +
                         std::to_string(sizes[0]), "write " + std::to_string(indexBytes + 1 + sizes[0]) + " " +
                         std::to_string(sizes[1]), "write " + std::to_string(indexBytes + 1 + sizes[0] + sizes[1]) +
                         " " + std::to_string(sizes[2]), "close"}));
  EXPECT_EQ(bandStoreState().memoryBytes, 0);
  EXPECT_EQ(bandStoreState().onDisk, 3);
  EXPECT_STREQ(bandStoreState().deviceName, "jobtmp");
  const std::string& file = diskFiles[name].bytes;
  for (uint32_t b = 0; b < 3; ++b) {
    EXPECT_EQ(le32(file, b * 8), indexBytes + 1 + (b > 0 ? sizes[0] : 0) + (b > 1 ? sizes[1] : 0)) << b;
    EXPECT_EQ(le32(file, b * 8 + 4), sizes[b]) << b;
  }
  EXPECT_EQ(le32(file, 3 * 8), 0u);
  for (uint32_t b = 0; b < 3; ++b) EXPECT_EQ(got(1, static_cast<int32_t>(b), 200000), bands[b]) << b;

  // A smaller band 0 goes back to its old place on the next flush, while the
  // append position advances past it for the bands after.
  std::vector<uint8_t> small(200000, 9);
  uint32_t smallSize = static_cast<uint32_t>(compressedSize(small, 1));
  size_t extent = file.size();
  ASSERT_TRUE(put(1, 0, small));
  for (int32_t b = 3; b < 6; ++b) bands.push_back(noise(200000, static_cast<uint32_t>(b)));
  diskLog.clear();
  for (int32_t b = 3; b < 6; ++b) ASSERT_TRUE(put(1, b, bands[static_cast<size_t>(b)]));
  ASSERT_EQ(diskLog.size(), 7u);  // open, one index write, four bands, close
  EXPECT_EQ(diskLog[0], "open " + name + " 4");
  EXPECT_EQ(diskLog[1], "write 0 64");
  EXPECT_EQ(le32(file, 0), indexBytes + 1);
  EXPECT_EQ(le32(file, 4), smallSize);
  EXPECT_EQ(le32(file, 3 * 8), extent + smallSize);
  bands[0] = small;
  for (int32_t b = 0; b < 6; ++b) EXPECT_EQ(got(1, b, 200000), bands[static_cast<size_t>(b)]) << b;
  EXPECT_EQ(got(1, 7, 8), std::vector<uint8_t>(8, 0));

  // A damaged or missing disk file fails the read; the process goes on.
  diskFiles[name].bytes[le32(file, 8) + 2] ^= 0x55;
  std::vector<uint8_t> room(200000);
  EXPECT_FALSE(get(1, 1, room));
  diskFiles.erase(name);
  EXPECT_FALSE(get(1, 2, room));
}

TEST_F(BandStore, TheCompressionLevelFollowsFavorSpeedOverCompression) {
  ASSERT_NE(core.mount("jobtmp", diskType.device_number), nullptr);
  desc.numSeparations = 1;
  ASSERT_TRUE(bandStorePrepare(&desc, "levels"));
  // The second byte of a zlib stream names its level: 0x01 fastest, 0x9c default.
  struct {
    bool favor;
    uint8_t flag;
  } cases[] = {{true, 0x01}, {false, 0x9c}};
  for (auto& c : cases) {
    ASSERT_EQ(server::setBool(pagebuffer, "FavorSpeedOverCompression", c.favor), PARAM_DONE);
    std::vector<uint8_t> band = noise(600000, 3);
    ASSERT_TRUE(put(1, 0, band));  // past 512 KB at once
    const std::string& file = diskFiles["PGB/levels"].bytes;
    ASSERT_GT(file.size(), le32(file, 0) + 2);
    EXPECT_EQ(static_cast<uint8_t>(file[le32(file, 0) + 1]), c.flag) << c.favor;
    EXPECT_EQ(got(1, 0, band.size()), band);
  }
}

TEST_F(BandStore, TheDiskFileLivesOnTheFirstMountFoundAndSurvivesRewritesOnRam) {
  KxDevice* tmp = core.mount("tmp", RAM_DEVICE_NUMBER);
  ASSERT_NE(tmp, nullptr);
  ASSERT_EQ(server::setString(tmp, "Prefix", "tmp/tmp"), PARAM_DONE);
  desc.numSeparations = 1;
  ASSERT_TRUE(bandStorePrepare(&desc, ""));
  std::vector<uint8_t> b0 = noise(200000, 1), b1 = noise(200000, 2), b2 = noise(200000, 3);
  ASSERT_TRUE(put(1, 0, b0));
  ASSERT_TRUE(put(1, 1, b1));
  ASSERT_TRUE(put(1, 2, b2));
  EXPECT_STREQ(bandStoreState().deviceName, "tmp");
  KxFileStatus status{};
  ASSERT_EQ(tmp->type->dev_file_status(tmp, "PGB/Partial Paint", &status), 0);

  // Band 1 comes back smaller and is written in place, last, in the middle of
  // the file; band 0 comes back larger and goes to the end. The RAM device
  // cuts a file at its position when it closes: nothing after band 1 is lost.
  std::vector<uint8_t> small(200000, 4), large = noise(600000, 5);
  ASSERT_TRUE(put(1, 1, small));
  ASSERT_TRUE(put(1, 0, large));
  EXPECT_EQ(bandStoreState().onDisk, 3);
  EXPECT_EQ(got(1, 0, large.size()), large);
  EXPECT_EQ(got(1, 1, small.size()), small);
  EXPECT_EQ(got(1, 2, b2.size()), b2);

  // A new cache deletes the file an earlier one left.
  bandStoreClear();
  ASSERT_TRUE(bandStorePrepare(&desc, nullptr));
  EXPECT_EQ(tmp->type->dev_file_status(tmp, "PGB/Partial Paint", &status), -1);
}

}  // namespace
