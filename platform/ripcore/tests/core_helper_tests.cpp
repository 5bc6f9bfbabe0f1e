// The core's small helpers and its pools.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>

#include "ripcore/kxcore.h"

namespace {

TEST(KxPatternMatch, Wildcards) {
  struct Case {
    const char* pattern;
    const char* name;
    int32_t match;
  } cases[] = {
      {"*", "", 1},           {"*", "a/b.ps", 1},        {"*.ps", "x.ps", 1},
      {"*.ps", "x.pdf", 0},   {"Usr/*.ps", "Usr/a/b.ps", 1}, {"?", "", 0},
      {"a?c", "abc", 1},      {"a\\*c", "a*c", 1},        {"a\\*c", "abc", 0},
      {"abc", "abcd", 0},     {"*a*b", "xaxb", 1},        {"", "", 1},
  };
  for (const Case& c : cases) EXPECT_EQ(KxPatternMatch(c.pattern, c.name), c.match) << c.pattern << " " << c.name;
}

// The result counts the characters stored, without the terminator. snprintf would give the full
// length instead: ten digits into 8 bytes give 7 here, not 10.
TEST(Kxncopyf, CountsOnlyWhatFits) {
  char buffer[8];
  EXPECT_EQ(kxncopyf(buffer, sizeof buffer, "%d-%s", 42, "ab"), 5);
  EXPECT_STREQ(buffer, "42-ab");
  EXPECT_EQ(kxncopyf(buffer, sizeof buffer, "%s", "0123456789"), 7);
  EXPECT_STREQ(buffer, "0123456");
  EXPECT_EQ(kxncopyf(buffer, 0, "%s", "x"), 0);
}

TEST(Zr32x2ToInt32, FitsOnlyIn32Bits) {
  int32_t out = 0;
  Zr32x2 small{5, 0};
  EXPECT_EQ(Zr32x2ToInt32(&small, &out), 1);
  EXPECT_EQ(out, 5);
  // The low word comes first, then the signed high word. Both words of -1 have every bit set,
  // while 0x80000000 with a high word of 0 is 2^31, one above INT32_MAX.
  Zr32x2 negative{0xFFFFFFFFu, -1};
  EXPECT_EQ(Zr32x2ToInt32(&negative, &out), 1);
  EXPECT_EQ(out, -1);
  Zr32x2 big{0, 1};  // 2^32
  EXPECT_EQ(Zr32x2ToInt32(&big, &out), 0);
  Zr32x2 justOver{0x80000000u, 0};
  EXPECT_EQ(Zr32x2ToInt32(&justOver, &out), 0);
}

TEST(CorePools, CommitLimitAndDestroyReleasesEverything) {
  mps_arena_t arena;
  ASSERT_EQ(mps_arena_create(&arena, mps_arena_class_vmnz(), 4096), MPS_RES_OK);
  mps_pool_t pool;
  EXPECT_EQ(mps_pool_create(&pool, arena, mps_class_mvff(), 65536, 32, 3, 1, 1, 1), MPS_RES_PARAM);
  ASSERT_EQ(mps_pool_create(&pool, arena, mps_class_mvff(), 65536, 32, 8, 1, 1, 1), MPS_RES_OK);
  void* a;
  void* b;
  ASSERT_EQ(mps_alloc(&a, pool, 3000), MPS_RES_OK);
  // The 3000 bytes still held and these 2000 would pass the arena's 4096; once the first block is
  // freed, 2000 and then 100 fit.
  EXPECT_EQ(mps_alloc(&b, pool, 2000), MPS_RES_COMMIT_LIMIT);
  mps_free(pool, a, 3000);
  ASSERT_EQ(mps_alloc(&b, pool, 2000), MPS_RES_OK);  // freed room is usable again
  ASSERT_EQ(mps_alloc(&a, pool, 100), MPS_RES_OK);
  mps_pool_destroy(pool);  // releases both blocks
  mps_arena_destroy(arena);
}

TEST(CorePoolsDeathTest, ReleasingWithTheWrongSizeIsCaught) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  mps_arena_t arena;
  mps_pool_t pool;
  ASSERT_EQ(mps_arena_create(&arena, mps_arena_class_vmnz(), 1 << 20), MPS_RES_OK);
  ASSERT_EQ(mps_pool_create(&pool, arena, mps_class_mvff(), 65536, 32, 8, 1, 1, 1), MPS_RES_OK);
  void* a;
  ASSERT_EQ(mps_alloc(&a, pool, 64), MPS_RES_OK);
  EXPECT_DEATH(mps_free(pool, a, 32), "size other than its own");
  // The wrong release ran in the death test's child process, so in this process the block is still
  // allocated and the pool still exists when the arena is given up.
  mps_arena_abort(arena);
}

TEST(ModuleRegistration, RecordsNeedAVersionAndANameAndGetTheMemoryInterface) {
  KxHtmApi bad{};
  EXPECT_NE(KxRegisterHTM(&bad), 0);
  EXPECT_NE(KxRegisterHTM(nullptr), 0);
  KxHtmApi htm{};
  htm.version = 1;
  htm.name = "htmtest";
  htm.htm_select = [](const void*, const void*, void*, void*) -> int32_t { return 0; };
  htm.htm_render_band = [](void*) -> int32_t { return 1; };
  EXPECT_EQ(KxRegisterHTM(&htm), 0);
  // The record was zero-initialised, so a non-null pointer here was set by the registration.
  ASSERT_NE(htm.memory_api, nullptr);
  void* block = htm.memory_api->alloc(htm.memory_api->instance_data, 16);
  ASSERT_NE(block, nullptr);
  htm.memory_api->free(htm.memory_api->instance_data, block);
  KxCmmApi cmm{};
  cmm.version = 1;
  cmm.name = "CMM_Test";
  EXPECT_NE(KxRegisterCMM(&cmm), 0);  // no init slot
  cmm.cmm_init = [](int32_t*) -> int32_t { return 1; };
  EXPECT_EQ(KxRegisterCMM(&cmm), 0);
  EXPECT_NE(cmm.memory_api, nullptr);
}

}  // namespace
