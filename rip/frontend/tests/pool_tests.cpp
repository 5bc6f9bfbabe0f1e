// The memory pool and the integer hash map.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "mem.h"
#include "skinkit.h"
#include "win32/settings.h"

namespace {

// QV_MEMORY gives the physical memory in bytes. The result is 33 hundredths of it, cut to whole
// megabytes, so 3000 MB gives 990 and not 1000.
TEST(MemDefaultSize, IsAThirdOfThePhysicalMemory) {
  struct Case {
    const char* memory;
    uint32_t mb;
  } cases[] = {
      {"3145728000", 990},    // 3000 MB
      {"1073741824", 337},    // 1024 MB: 10.24 × 33 = 337.92
      {"1048576", 0},         // 1 MB: 0.33 is cut to 0
  };
  for (const Case& c : cases) {
    QvSetSetting("QV_MEMORY", c.memory);
    EXPECT_EQ(memDefaultSizeMB(), c.mb) << c.memory;
  }
  QvSetSetting("QV_MEMORY", "");
}

TEST(MemInit, DefaultSizeFromThePhysicalMemory) {
  QvSetSetting("QV_MEMORY", "3145728000");
  // A size of 0 asks for the default. The result is in bytes, while memDefaultSizeMB counts
  // megabytes.
  EXPECT_EQ(memInit(0), 990u * 1048576);
  // A second call finds the pool and hands the request back.
  EXPECT_EQ(memInit(12345), 12345u);
  // Ends the pool, or the next memInit would find it and merely return its argument.
  memFinish(0);
}

TEST(MemInit, FallsBackTo80MBWhenTheDefaultIsZero) {
  QvSetSetting("QV_MEMORY", "1048576");
  // 0x5000000 is 80 × 1048576. With 1 MB of memory the default is cut to 0, which can't serve as a
  // pool size.
  EXPECT_EQ(memInit(0), 0x5000000u);
  memFinish(0);
}

TEST(MemInit, CapsTheWorkingSize) {
  // The cast comes before the shift because 3 << 30 doesn't fit an int. The request of 3072 MB is
  // cut to 0x79900000, which is 1945 MB.
  EXPECT_EQ(memInit(size_t(3) << 30), 0x79900000u);
  memFinish(1);
}

TEST(MemAlloc, BlocksCarryTheirSizeAndCanBeZeroed) {
  memInit(1 << 20);
  auto* p = static_cast<unsigned char*>(memAlloc(100, 1, 0));
  ASSERT_NE(p, nullptr);
  // Eight bytes of header stand before the block, and their first word holds the total: 100 + 8 =
  // 108.
  EXPECT_EQ(reinterpret_cast<uint32_t*>(p - 8)[0], 108u);
  for (int i = 0; i < 100; ++i) ASSERT_EQ(p[i], 0);
  memFree(p);
  // Freeing null is allowed, but only while the pool is up, as the death test below shows.
  memFree(nullptr);
  char* s = memStrDup("device");
  ASSERT_NE(s, nullptr);
  EXPECT_STREQ(s, "device");
  memFree(s);
  memFinish(0);
}

TEST(MemAlloc, RefusesZeroOverflowAndWhatTheArenaCannotHold) {
  memInit(1 << 20);
  EXPECT_EQ(memAlloc(0, 0, 0), nullptr);
  // 0xFFFFFFF8 plus the 8 header bytes is exactly 2^32, which would wrap to a total of 0.
  EXPECT_EQ(memAlloc(0xFFFFFFF8u, 0, 0), nullptr);  // total with the header overflows 32 bits
  EXPECT_EQ(memAlloc(0x79900000, 0, 0), nullptr);   // beyond the arena's limit
  void* p = memAlloc(16, 0, 0);                      // the pool still works
  EXPECT_NE(p, nullptr);
  memFree(p);
  memFinish(0);
}

TEST(MemAllocDeathTest, EndsTheProcessWhenAskedAndOutOfMemory) {
  // The threadsafe style runs the test again in a new process up to the death statement, so the
  // child makes its own pool with the memInit below.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  memInit(1 << 20);
  // A size of 0 is the simplest allocation that fails. The last argument turns the null result of
  // the test above into an exit with status 1.
  EXPECT_EXIT(memAlloc(0, 0, 1), testing::ExitedWithCode(1), "exit RIP \\(Out of memory\\.\\)");
  memFinish(0);
}

TEST(MemAllocDeathTest, UseBeforeTheStartIsAnAssertion) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // There is deliberately no memInit here, so a pool left behind by an earlier test in the same
  // process would spoil this one. The expected text includes the line number in the message, so a
  // change of that number fails the test as well.
  EXPECT_DEATH(memAlloc(8, 0, 0), "Assert failed in file mem at line 148: fMemInitialised");
  EXPECT_DEATH(memFree(nullptr), "Assert failed in file mem at line 179: fMemInitialised");
}

// Each thread fills its blocks with its own byte and checks them before freeing. Two live blocks
// that overlap, or a write into a neighbour's block, show up as a foreign byte.
TEST(MemAlloc, IsSafeFromSeveralThreads) {
  memInit(64 << 20);
  constexpr int kThreads = 8, kRounds = 2000;
  std::vector<std::thread> threads;
  std::atomic<int> corrupt{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &corrupt] {
      std::vector<std::pair<unsigned char*, size_t>> live;
      for (int i = 0; i < kRounds; ++i) {
        // Sizes run from 1 to 700 in a fixed, scattered order that differs between threads: thread
        // 0 at round 1 asks for 1 + 7919 % 700 = 220 bytes.
        size_t n = 1 + (static_cast<size_t>(i * 7919 + t * 104729) % 700);
        auto* p = static_cast<unsigned char*>(memAlloc(n, 0, 0));
        // A refused allocation counts as an error too: at most 8 × 33 blocks of 700 bytes, about
        // 185 KB, are live in a 64 MB pool.
        if (!p) { corrupt++; continue; }
        // The marks are 1 to 8, so no thread writes 0 and no two threads write the same byte.
        std::memset(p, t + 1, n);
        live.emplace_back(p, n);
        // Keeps the last 32 blocks alive and frees the oldest first, so that blocks of several
        // threads and sizes lie mixed in the pool.
        if (live.size() > 32) {
          auto [q, m] = live.front();
          for (size_t k = 0; k < m; ++k)
            if (q[k] != t + 1) { corrupt++; break; }
          memFree(q);
          live.erase(live.begin());
        }
      }
      for (auto [q, m] : live) memFree(q);
    });
  }
  // All threads must be done before the count is read and the pool is ended.
  for (auto& th : threads) th.join();
  EXPECT_EQ(corrupt.load(), 0);
  memFinish(0);
}

TEST(RipExitDeathTest, EndsTheProcessWithItsStatus) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  memInit(1 << 20);
  EXPECT_EXIT(ripExit(3, "core failure"), testing::ExitedWithCode(3), "exit RIP \\(core failure\\)");
  EXPECT_EXIT(ripExit(0, "quiet"), testing::ExitedWithCode(0), "");
  memFinish(0);
}

class IntHashMapTest : public testing::Test {
 protected:
  void SetUp() override { memInit(1 << 20); }
  void TearDown() override { memFinish(0); }
};

// The map grows on the put that brings the count up to the threshold, not on the one after it.
// Both thresholds are three quarters of the capacity, cut to a whole number: 10 gives 7 and 43
// gives 32.
TEST_F(IntHashMapTest, GrowsAtItsThreshold) {
  IntHashMap* map = intHashMapNew();
  ASSERT_NE(map, nullptr);
  EXPECT_EQ(map->capacity, 10);
  EXPECT_EQ(map->threshold, 7);
  for (int32_t k = 0; k < 6; ++k) ASSERT_EQ(intHashMapPut(map, k * 3, k + 100), 1);
  EXPECT_EQ(map->capacity, 10);
  ASSERT_EQ(intHashMapPut(map, 99, 1), 1);  // the 7th key
  EXPECT_EQ(map->capacity, 43);
  EXPECT_EQ(map->threshold, 32);
  // These 24 keys bring the count from 7 to 31, one short of the threshold.
  for (int32_t k = 7; k < 31; ++k) ASSERT_EQ(intHashMapPut(map, 1000 + k, k), 1);
  EXPECT_EQ(map->capacity, 43);
  ASSERT_EQ(intHashMapPut(map, 5000, 5), 1);  // the 32nd key
  EXPECT_EQ(map->capacity, 87);
  // The keys have been through two growths by now and must still be found, since their slots
  // depend on the capacity.
  for (int32_t k = 0; k < 6; ++k) EXPECT_EQ(intHashMapGet(map, k * 3), k + 100);
  for (int32_t k = 7; k < 31; ++k) EXPECT_EQ(intHashMapGet(map, 1000 + k), k);
  intHashMapFree(map);
}

TEST_F(IntHashMapTest, ProbesDownwardAndKeepsKeysFindableAfterRemoval) {
  IntHashMap* map = intHashMapNew();
  ASSERT_EQ(intHashMapPut(map, 5, 50), 1);
  // With a capacity of 10, both 5 and 15 leave the remainder 5. The second key finds its slot
  // taken and moves one down.
  ASSERT_EQ(intHashMapPut(map, 15, 150), 1);  // same home slot 5: lands in slot 4
  EXPECT_EQ(map->keys[5], 5);
  EXPECT_EQ(map->keys[4], 15);
  ASSERT_EQ(intHashMapPut(map, 15, 151), 1);  // replaces
  EXPECT_EQ(map->count, 2);
  EXPECT_EQ(intHashMapRemove(map, 5), 1);
  // The search for 15 starts at slot 5, which the removal has just vacated, and must still get to
  // the key.
  EXPECT_EQ(intHashMapGet(map, 15), 151);
  // A missing key reads as 0, so a stored 0 can't be told from no entry by intHashMapGet alone.
  EXPECT_EQ(intHashMapGet(map, 5), 0);
  EXPECT_EQ(intHashMapRemove(map, 5), 0);
  EXPECT_EQ(map->count, 2);  // removal leaves the count
  intHashMapFree(map);
}

TEST_F(IntHashMapTest, RefusesTheEmptyKeyAndBadLoadFactors) {
  IntHashMap* map = intHashMapNew();
  // -1 can't be used as a key; the put reports 0 and the count stays as it was.
  EXPECT_EQ(intHashMapPut(map, -1, 7), 0);
  EXPECT_EQ(map->count, 0);
  EXPECT_EQ(intHashMapGet(map, -1), 0);
  intHashMapFree(map);
  // A load factor must be above 0 and at most 1; outside that range no map is made.
  EXPECT_EQ(intHashMapNewWithLoad(0.0f), nullptr);
  EXPECT_EQ(intHashMapNewWithLoad(1.5f), nullptr);
  IntHashMap* full = intHashMapNewWithLoad(1.0f);
  ASSERT_NE(full, nullptr);
  // At a load of 1 all ten slots could fill up, and the search for an absent key would have no
  // empty slot to stop at. Growing at 9 keeps one free.
  EXPECT_EQ(full->threshold, 9);  // 10 is lowered to 9
  intHashMapFree(full);
}

}  // namespace
