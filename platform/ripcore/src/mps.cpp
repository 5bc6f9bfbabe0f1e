// The memory-pool interface of the core: arenas with a commit limit and
// first-fit pools of sized blocks. Blocks come from the C heap, each with a
// hidden header that links it into its pool, so that destroying a pool
// releases every block still in it. Allocation and release are safe from
// several threads (one lock per pool; the arena's count is atomic).
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <new>
#include <vector>

#include "ripcore/kxcore.h"

// Classes are told apart by address alone: the create functions accept only the one object that
// the matching getter returns.
struct mps_arena_class_s { int tag; };
struct mps_class_s { int tag; };

namespace {

mps_arena_class_s vmnzClass{1};
mps_class_s mvffClass{2};

// The alignment makes the header's size a multiple of 16, so the caller's block right behind it is
// aligned as well as the header. This is what lets mps_pool_create accept alignments up to 16.
struct alignas(16) BlockHeader {
  BlockHeader* prev;
  BlockHeader* next;
  // The caller's size, without the header; the arena's count goes up and down by exactly this.
  size_t size;
  mps_pool_t pool;
};

[[noreturn]] void mpsFatal(const char* text) {
  std::fprintf(stderr, "memory pool: %s\n", text);
  std::abort();
}

}  // namespace

struct mps_arena_s {
  size_t limit = 0;
  // Sum of the block sizes in all pools of the arena; headers are not counted against the limit.
  std::atomic<size_t> committed{0};
  std::mutex lock;
  std::vector<mps_pool_t> pools;
};

struct mps_pool_s {
  mps_arena_t arena = nullptr;
  std::mutex lock;
  BlockHeader* head = nullptr;
};

namespace {

// Empties the pool but keeps it usable. Needs the arena alive, since each block's size is given
// back to its count.
void releaseBlocks(mps_pool_t pool) {
  std::lock_guard<std::mutex> guard(pool->lock);
  BlockHeader* b = pool->head;
  while (b) {
    // Read before the free, after which the header is gone.
    BlockHeader* next = b->next;
    pool->arena->committed.fetch_sub(b->size);
    std::free(b);
    b = next;
  }
  pool->head = nullptr;
}

}  // namespace

KX_EXPORT mps_arena_class_t mps_arena_class_vmnz() { return &vmnzClass; }
KX_EXPORT mps_class_t mps_class_mvff() { return &mvffClass; }

KX_EXPORT mps_res_t mps_arena_create(mps_arena_t* arena, mps_arena_class_t cls, size_t limit) {
  if (!arena || cls != &vmnzClass || limit == 0) return MPS_RES_PARAM;
  auto* a = new (std::nothrow) mps_arena_s;
  if (!a) return MPS_RES_MEMORY;
  a->limit = limit;
  *arena = a;
  return MPS_RES_OK;
}

// The extension and average sizes are only checked for zero; blocks come from malloc one by one.
// The alignment must be a power of two: 8 & 7 is 0 and passes, 12 & 11 is 8 and is refused.
KX_EXPORT mps_res_t mps_pool_create(mps_pool_t* pool, mps_arena_t arena, mps_class_t cls,
                                    size_t extend_by, size_t average_size, size_t alignment,
                                    int32_t, int32_t, int32_t) {
  if (!pool || !arena || cls != &mvffClass || extend_by == 0 || average_size == 0 ||
      alignment == 0 || (alignment & (alignment - 1)) != 0 || alignment > 16)
    return MPS_RES_PARAM;
  auto* p = new (std::nothrow) mps_pool_s;
  if (!p) return MPS_RES_MEMORY;
  p->arena = arena;
  {
    std::lock_guard<std::mutex> guard(arena->lock);
    arena->pools.push_back(p);
  }
  *pool = p;
  return MPS_RES_OK;
}

KX_EXPORT mps_res_t mps_alloc(void** block, mps_pool_t pool, size_t size) {
  if (!block || !pool || size == 0) return MPS_RES_PARAM;
  mps_arena_t arena = pool->arena;
  // Reserves first and checks afterwards, so two threads cannot both claim the same remaining
  // room. With a limit of 100 and 80 in use, a request for 30 makes 110, is taken back and leaves
  // 80.
  size_t before = arena->committed.fetch_add(size);
  // The second test catches a sum that wraps past the largest size_t and would look small.
  if (before + size > arena->limit || before + size < before) {
    arena->committed.fetch_sub(size);
    return MPS_RES_COMMIT_LIMIT;
  }
  auto* b = static_cast<BlockHeader*>(std::malloc(sizeof(BlockHeader) + size));
  if (!b) {
    arena->committed.fetch_sub(size);
    return MPS_RES_MEMORY;
  }
  b->size = size;
  b->pool = pool;
  b->prev = nullptr;
  {
    std::lock_guard<std::mutex> guard(pool->lock);
    // New blocks go in at the head, so prev stays null for the first block; mps_free relies on
    // that.
    b->next = pool->head;
    if (pool->head) pool->head->prev = b;
    pool->head = b;
  }
  *block = b + 1;
  return MPS_RES_OK;
}

// The size must equal the one given to mps_alloc; a mismatch, or another pool's block, ends the
// process. A null block is ignored.
KX_EXPORT void mps_free(mps_pool_t pool, void* block, size_t size) {
  if (!pool || !block) return;
  // The header lies directly before the address that mps_alloc handed out.
  BlockHeader* b = static_cast<BlockHeader*>(block) - 1;
  if (b->pool != pool) mpsFatal("block released to a pool it does not belong to");
  if (b->size != size) mpsFatal("block released with a size other than its own");
  {
    std::lock_guard<std::mutex> guard(pool->lock);
    // A block without a predecessor is the head, so the pool's head moves on instead.
    if (b->prev) b->prev->next = b->next; else pool->head = b->next;
    if (b->next) b->next->prev = b->prev;
  }
  b->pool = nullptr;
  pool->arena->committed.fetch_sub(size);
  std::free(b);
}

KX_EXPORT void mps_pool_destroy(mps_pool_t pool) {
  if (!pool) return;
  // Must come before the delete: it uses the pool's lock and list, and the pool's pointer to its
  // arena.
  releaseBlocks(pool);
  mps_arena_t arena = pool->arena;
  {
    std::lock_guard<std::mutex> guard(arena->lock);
    for (auto it = arena->pools.begin(); it != arena->pools.end(); ++it)
      if (*it == pool) { arena->pools.erase(it); break; }
  }
  delete pool;
}

// Every pool must have been destroyed first, else the process ends; mps_arena_abort is the way to
// drop an arena with its pools.
KX_EXPORT void mps_arena_destroy(mps_arena_t arena) {
  if (!arena) return;
  if (!arena->pools.empty()) mpsFatal("arena destroyed while pools remain");
  delete arena;
}

KX_EXPORT void mps_arena_abort(mps_arena_t arena) {
  if (!arena) return;
  // Without checks: whatever pools remain go with the arena.
  std::vector<mps_pool_t> pools;
  {
    std::lock_guard<std::mutex> guard(arena->lock);
    // Takes the whole list in one step, so the pools are released without holding the arena's
    // lock.
    pools.swap(arena->pools);
  }
  for (mps_pool_t p : pools) {
    releaseBlocks(p);
    delete p;
  }
  delete arena;
}
