// The front end's memory pool: sized blocks from one pool on the core's
// arena, with an optional zero fill and an optional end of the process when
// memory runs out.
#include "mem.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "memtree.h"
#include "ripassert.h"
#include "win32/memory.h"

namespace {

const char kSource[] = "mem";

mps_arena_t skin_arena = nullptr;
mps_pool_t skin_pool = nullptr;
bool fMemInitialised = false;

[[noreturn]] void memExit(const char* reason) {
  std::fprintf(stderr, "exit RIP (%s)\n", reason);
  std::fflush(stderr);
  std::exit(1);
}

}  // namespace

// 33 per cent of physical memory in whole megabytes: 8192 MB gives 2703. 0 means that the size
// could not be found.
uint32_t memDefaultSizeMB() {
  MEMORYSTATUSEX status;
  std::memset(&status, 0, sizeof status);
  // Windows requires the structure's length to be set before the call.
  status.dwLength = sizeof status;
  if (!GlobalMemoryStatusEx(&status)) return 0;
  DWORDLONG mb = status.ullTotalPhys / 1048576;
  if (mb == 0) return 0;
  return static_cast<uint32_t>(static_cast<double>(mb) / 100.0 * 33.0);
}

// Returns the size in bytes after the default and the cap; 2703 MB is cut to 1945 MB. The arena is
// created with kMemArenaLimit whatever that size is. Once a pool exists, the request comes back
// unchanged.
size_t memInit(size_t requested) {
  if (skin_pool) return requested;
  size_t size = requested;
  if (size == 0) {
    size = static_cast<size_t>(memDefaultSizeMB()) * 1048576;
    if (size == 0) size = kMemFallbackSize;
  }
  if (size > kMemArenaLimit) size = kMemArenaLimit;
  if (mps_arena_create(&skin_arena, mps_arena_class_vmnz(), kMemArenaLimit) != MPS_RES_OK)
    memExit("Could not create memory arena");
  if (mps_pool_create(&skin_pool, skin_arena, mps_class_mvff(), 65536, 32, 8, 1, 1, 1) != MPS_RES_OK)
    memExit("Could not create skin memory pool.");
  fMemInitialised = true;
  return size;
}

void memFinish(int32_t abort) {
  if (!skin_pool) return;
  // The pool lives in the arena, so it has to go first.
  mps_pool_destroy(skin_pool);
  skin_pool = nullptr;
  if (abort) mps_arena_abort(skin_arena);
  else mps_arena_destroy(skin_arena);
  skin_arena = nullptr;
  fMemInitialised = false;
}

mps_arena_t memArena() { return skin_arena; }

void* memAlloc(size_t length, int32_t zero, int32_t exitOnFailure) {
  RIP_ASSERT_AT(kSource, 148, fMemInitialised, "fMemInitialised");
  void* block = nullptr;
  // The upper bound keeps length plus header within the 32-bit size word. A zero length counts as
  // a failure, and so ends the process when exitOnFailure is set.
  if (length != 0 && length <= 0xFFFFFFFFu - kMemHeaderSize &&
      mps_alloc(&block, skin_pool, length + kMemHeaderSize) == MPS_RES_OK) {
    auto* header = static_cast<uint32_t*>(block);
    // A request for 40 bytes stores 48 here and returns the address 8 bytes further on.
    header[0] = static_cast<uint32_t>(length + kMemHeaderSize);
    header[1] = 0;
    char* bytes = static_cast<char*>(block) + kMemHeaderSize;
    if (zero) std::memset(bytes, 0, length);
    return bytes;
  }
  if (exitOnFailure) {
    mps_pool_destroy(skin_pool);
    mps_arena_abort(skin_arena);
    skin_pool = nullptr;
    skin_arena = nullptr;
    fMemInitialised = false;
    memExit("Out of memory.");
  }
  return nullptr;
}

void memFree(void* pointer) {
  RIP_ASSERT_AT(kSource, 179, fMemInitialised, "fMemInitialised");
  if (!pointer) return;
  auto* header = reinterpret_cast<uint32_t*>(static_cast<char*>(pointer) - kMemHeaderSize);
  // mps_free needs the size given at allocation, so the header's total is read back before it is
  // cleared.
  uint32_t size = header[0];
  RIP_ASSERT_AT(kSource, 188, size != 0, "size != 0");
  header[0] = 0;
  mps_free(skin_pool, header, size);
}

// The caller releases the copy with memFree; null comes back for null text or when the pool is out
// of room.
char* memStrDup(const char* text) {
  if (!text) return nullptr;
  size_t n = std::strlen(text) + 1;
  auto* copy = static_cast<char*>(memAlloc(n, 0, 0));
  if (copy) std::memcpy(copy, text, n);
  return copy;
}

// The file's size and compressed form are kept, since treeInflateFile rebuilds the plain buffer
// from them.
void memFreeOwned(MemTreeFile* file) {
  if (!file) return;
  if (file->ownsData && file->data) memFree(file->data);
  file->data = nullptr;
  file->ownsData = 0;
  file->capacity = 0;
}
