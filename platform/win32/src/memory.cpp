// Heaps (each block carries a header that links it into its heap, so that
// destroying a heap frees what is left in it; the process heap, which is
// never destroyed, links nothing and takes no lock), global and local memory.
#include "win32/memory.h"

#include <malloc.h>
#include <sys/sysinfo.h>

#include <cstdlib>
#include <mutex>
#include <unordered_set>

#include "internal.h"
#include "win32/settings.h"

namespace {

// Implements the Win32 heap, global and local memory calls on top of malloc. HeapAlloc puts a
// Block in front of the bytes it returns, and calls on an existing block run ToHeap, Hold and
// ToBlock in that order to find the heap, lock it and check the pointer. The Global calls sit on
// the process heap and tell a moveable handle from a plain pointer by looking it up in a set under
// g_globalLock; the Local calls forward to them. The end reports system memory, clears memory and
// tunes malloc.
constexpr uint32_t kBlockMagic = 0x4B4C4248;  // "HBLK"
constexpr uint32_t kFreedMagic = 0x44455246;

struct Heap;

// The caller's pointer is the address just past this header, so its size must stay a multiple of
// 16 for the returned memory to keep malloc's alignment. On a 64-bit build the fields take 40
// bytes and alignas rounds them up to 48.
struct alignas(16) Block {
  uint32_t magic;
  uint32_t reserved;
  Heap* heap;
  Block* prev;
  Block* next;
  size_t size;
};
static_assert(sizeof(Block) % 16 == 0);

struct Heap {
  std::mutex lock;
  Block* first = nullptr;
  bool links = true;  // false for the process heap
};

std::mutex g_heapsLock;
std::unordered_set<Heap*>& Heaps() {
  static auto* heaps = new std::unordered_set<Heap*>;
  return *heaps;
}

Heap* ProcessHeap() {
  // A function static is initialised once even when threads race here. links is cleared before the
  // heap is published and does not change afterwards, which is why Hold can read it without a
  // lock.
  static Heap* heap = [] {
    Heap* h = new Heap;
    h->links = false;
    std::lock_guard<std::mutex> guard(g_heapsLock);
    Heaps().insert(h);
    return h;
  }();
  return heap;
}

Heap* ToHeap(HANDLE handle) {
  Heap* heap = static_cast<Heap*>(handle);
  if (heap == ProcessHeap()) return heap;
  std::lock_guard<std::mutex> guard(g_heapsLock);
  return Heaps().count(heap) ? heap : nullptr;
}

// The alignment test turns away pointers HeapAlloc cannot have returned before the header in front
// of them is read. A block of another heap fails on b->heap, so it is not unlinked from the wrong
// list. Callers hold the heap's lock where it uses one.
Block* ToBlock(Heap* heap, LPCVOID memory) {
  if (!memory || (reinterpret_cast<uintptr_t>(memory) & 15)) return nullptr;
  Block* b = reinterpret_cast<Block*>(const_cast<char*>(static_cast<const char*>(memory)) - sizeof(Block));
  if (b->magic != kBlockMagic || b->heap != heap) return nullptr;
  return b;
}

// The heap's lock while it links blocks: none for the process heap.
std::unique_lock<std::mutex> Hold(Heap* heap) {
  return heap->links ? std::unique_lock<std::mutex>(heap->lock) : std::unique_lock<std::mutex>();
}

void Link(Heap* heap, Block* b) {
  b->heap = heap;
  b->prev = nullptr;
  b->next = nullptr;
  if (!heap->links) return;
  b->next = heap->first;
  if (heap->first) heap->first->prev = b;
  heap->first = b;
}

void Unlink(Heap* heap, Block* b) {
  if (!heap->links) return;
  // The first block has a null prev, so removing it moves first instead. With A before B in the
  // list, removing A sets first to B and B's prev to null.
  if (b->prev) b->prev->next = b->next;
  else heap->first = b->next;
  if (b->next) b->next->prev = b->prev;
}

}  // namespace

extern "C" {

HANDLE WINAPI HeapCreate(DWORD, SIZE_T, SIZE_T) {
  Heap* h = new Heap;
  std::lock_guard<std::mutex> guard(g_heapsLock);
  Heaps().insert(h);
  return h;
}

BOOL WINAPI HeapDestroy(HANDLE handle) {
  Heap* heap = ToHeap(handle);
  // The process heap is refused because it keeps no list, so its blocks could not be found to free
  // them.
  if (!heap || heap == ProcessHeap()) return qv::Fail(ERROR_INVALID_HANDLE, FALSE);
  {
    std::lock_guard<std::mutex> guard(g_heapsLock);
    // The handle leaves the set before the blocks go, so that ToHeap refuses it from here on.
    Heaps().erase(heap);
  }
  for (Block* b = heap->first; b;) {
    Block* next = b->next;
    b->magic = kFreedMagic;
    std::free(b);
    b = next;
  }
  delete heap;
  return TRUE;
}

HANDLE WINAPI GetProcessHeap() { return ProcessHeap(); }

LPVOID WINAPI HeapAlloc(HANDLE handle, DWORD flags, SIZE_T bytes) {
  Heap* heap = ToHeap(handle);
  if (!heap) return qv::Fail<LPVOID>(ERROR_INVALID_HANDLE, nullptr);
  // Keeps sizeof(Block) + bytes from wrapping round, which would give a tiny allocation with a
  // huge recorded size.
  if (bytes > (SIZE_MAX >> 1)) return qv::Fail<LPVOID>(ERROR_NOT_ENOUGH_MEMORY, nullptr);
  void* raw = (flags & HEAP_ZERO_MEMORY) ? std::calloc(1, sizeof(Block) + bytes) : std::malloc(sizeof(Block) + bytes);
  if (!raw) return qv::Fail<LPVOID>(ERROR_NOT_ENOUGH_MEMORY, nullptr);
  Block* b = static_cast<Block*>(raw);
  b->magic = kBlockMagic;
  b->size = bytes;
  auto guard = Hold(heap);
  Link(heap, b);
  return b + 1;
}

LPVOID WINAPI HeapReAlloc(HANDLE handle, DWORD flags, LPVOID memory, SIZE_T bytes) {
  Heap* heap = ToHeap(handle);
  if (!heap) return qv::Fail<LPVOID>(ERROR_INVALID_HANDLE, nullptr);
  auto guard = Hold(heap);
  Block* b = ToBlock(heap, memory);
  if (!b) return qv::Fail<LPVOID>(ERROR_INVALID_PARAMETER, nullptr);
  size_t old = b->size;
  if (flags & HEAP_REALLOC_IN_PLACE_ONLY) {
    // In place, a block can shrink but not grow past its recorded size, and room given up is
    // forgotten: after 100 bytes shrink to 40, a request for 60 fails here.
    if (bytes > old) return qv::Fail<LPVOID>(ERROR_NOT_ENOUGH_MEMORY, nullptr);
    b->size = bytes;
    return memory;
  }
  if (bytes > (SIZE_MAX >> 1)) return qv::Fail<LPVOID>(ERROR_NOT_ENOUGH_MEMORY, nullptr);
  // realloc may move the block, which would leave its neighbours or first pointing at the old
  // address, so it is taken off the list beforehand.
  Unlink(heap, b);
  Block* nb = static_cast<Block*>(std::realloc(b, sizeof(Block) + bytes));
  if (!nb) {
    // A failed realloc leaves the old block as it was, so it goes back on the list and the
    // caller's pointer stays valid.
    Link(heap, b);
    return qv::Fail<LPVOID>(ERROR_NOT_ENOUGH_MEMORY, nullptr);
  }
  nb->size = bytes;
  Link(heap, nb);
  // realloc does not clear what it adds. Growing from 10 to 30 bytes zeroes the 20 bytes from
  // offset 10.
  if ((flags & HEAP_ZERO_MEMORY) && bytes > old) std::memset(reinterpret_cast<char*>(nb + 1) + old, 0, bytes - old);
  return nb + 1;
}

BOOL WINAPI HeapFree(HANDLE handle, DWORD, LPVOID memory) {
  if (!memory) return TRUE;
  Heap* heap = ToHeap(handle);
  if (!heap) return qv::Fail(ERROR_INVALID_HANDLE, FALSE);
  auto guard = Hold(heap);
  Block* b = ToBlock(heap, memory);
  if (!b) return qv::Fail(ERROR_INVALID_PARAMETER, FALSE);
  Unlink(heap, b);
  b->magic = kFreedMagic;
  std::free(b);
  return TRUE;
}

SIZE_T WINAPI HeapSize(HANDLE handle, DWORD, LPCVOID memory) {
  Heap* heap = ToHeap(handle);
  // Failure is -1 because 0 is a real size: HeapAlloc accepts a request for zero bytes.
  if (!heap) return qv::Fail(ERROR_INVALID_HANDLE, SIZE_T(-1));
  auto guard = Hold(heap);
  Block* b = ToBlock(heap, memory);
  return b ? b->size : qv::Fail(ERROR_INVALID_PARAMETER, SIZE_T(-1));
}

BOOL WINAPI HeapValidate(HANDLE handle, DWORD, LPCVOID memory) {
  Heap* heap = ToHeap(handle);
  if (!heap) return FALSE;
  // A null pointer asks about the heap as a whole, and a known handle is enough for that; the
  // blocks are not walked.
  if (!memory) return TRUE;
  auto guard = Hold(heap);
  return ToBlock(heap, memory) != nullptr;
}

}  // extern "C"

// ---- global and local memory ----
// Fixed blocks come from the process heap and are their own handle. A
// moveable handle is a small record holding the block and its lock count.
namespace {

struct Moveable {
  void* memory;  // process-heap block; null for a zero-sized block
  SIZE_T size;
  UINT lockCount;
  UINT flags;
};

std::mutex g_globalLock;
std::unordered_set<Moveable*>& MoveableHandles() {
  static auto* set = new std::unordered_set<Moveable*>;
  return *set;
}

// Looks the address up before anything reads through it, so a fixed block's pointer gives null.
// Call it with g_globalLock held, and keep the lock while the record is used.
Moveable* AsMoveable(HGLOBAL h) {
  auto* m = static_cast<Moveable*>(h);
  return MoveableHandles().count(m) ? m : nullptr;
}

}  // namespace

extern "C" {

HGLOBAL WINAPI GlobalAlloc(UINT flags, SIZE_T bytes) {
  DWORD heapFlags = (flags & GMEM_ZEROINIT) ? HEAP_ZERO_MEMORY : 0;
  if (!(flags & GMEM_MOVEABLE)) return HeapAlloc(ProcessHeap(), heapFlags, bytes ? bytes : 1);
  void* memory = nullptr;
  if (bytes) {
    memory = HeapAlloc(ProcessHeap(), heapFlags, bytes);
    if (!memory) return nullptr;
  }
  std::lock_guard<std::mutex> guard(g_globalLock);
  auto* m = new Moveable{memory, bytes, 0, flags};
  MoveableHandles().insert(m);
  return m;
}

HGLOBAL WINAPI GlobalFree(HGLOBAL h) {
  if (!h) return nullptr;
  {
    std::lock_guard<std::mutex> guard(g_globalLock);
    if (Moveable* m = AsMoveable(h)) {
      MoveableHandles().erase(m);
      HeapFree(ProcessHeap(), 0, m->memory);
      delete m;
      return nullptr;
    }
  }
  return HeapFree(ProcessHeap(), 0, h) ? nullptr : h;
}

LPVOID WINAPI GlobalLock(HGLOBAL h) {
  if (!h) return qv::Fail<LPVOID>(ERROR_INVALID_HANDLE, nullptr);
  {
    std::lock_guard<std::mutex> guard(g_globalLock);
    if (Moveable* m = AsMoveable(h)) {
      if (!m->memory) return qv::Fail<LPVOID>(ERROR_DISCARDED, nullptr);
      // The count stops at 255, the largest value GlobalFlags can return in its low byte.
      if (m->lockCount < 0xFF) ++m->lockCount;
      return m->memory;
    }
  }
  return HeapValidate(ProcessHeap(), 0, h) ? h : qv::Fail<LPVOID>(ERROR_INVALID_HANDLE, nullptr);
}

BOOL WINAPI GlobalUnlock(HGLOBAL h) {
  std::lock_guard<std::mutex> guard(g_globalLock);
  if (Moveable* m = AsMoveable(h)) {
    if (m->lockCount == 0) return qv::Fail(ERROR_NOT_LOCKED, FALSE);
    // Reaching zero also returns FALSE, and NO_ERROR tells it from ERROR_NOT_LOCKED. After two
    // locks, the first unlock returns TRUE and the second FALSE.
    if (--m->lockCount == 0) return qv::Fail(NO_ERROR, FALSE);
    return TRUE;
  }
  return qv::Fail(NO_ERROR, FALSE);  // fixed blocks are never locked
}

SIZE_T WINAPI GlobalSize(HGLOBAL h) {
  {
    std::lock_guard<std::mutex> guard(g_globalLock);
    if (Moveable* m = AsMoveable(h)) return m->size;
  }
  SIZE_T size = h ? HeapSize(ProcessHeap(), 0, h) : SIZE_T(-1);
  return size == SIZE_T(-1) ? qv::Fail(ERROR_INVALID_HANDLE, SIZE_T(0)) : size;
}

HGLOBAL WINAPI GlobalHandle(LPCVOID memory) {
  if (!memory) return qv::Fail<HGLOBAL>(ERROR_INVALID_HANDLE, nullptr);
  std::lock_guard<std::mutex> guard(g_globalLock);
  // A moveable handle's memory is a process-heap block too, so this search must come before
  // HeapValidate, which would accept the same pointer as a fixed block.
  for (Moveable* m : MoveableHandles())
    if (m->memory == memory) return m;
  if (HeapValidate(ProcessHeap(), 0, memory)) return const_cast<LPVOID>(memory);
  return qv::Fail<HGLOBAL>(ERROR_INVALID_HANDLE, nullptr);
}

UINT WINAPI GlobalFlags(HGLOBAL h) {
  std::lock_guard<std::mutex> guard(g_globalLock);
  if (Moveable* m = AsMoveable(h)) return m->lockCount & 0xFF;
  return HeapValidate(ProcessHeap(), 0, h) ? 0 : GMEM_INVALID_HANDLE;
}

HGLOBAL WINAPI GlobalReAlloc(HGLOBAL h, SIZE_T bytes, UINT flags) {
  DWORD heapFlags = (flags & GMEM_ZEROINIT) ? HEAP_ZERO_MEMORY : 0;
  {
    std::lock_guard<std::mutex> guard(g_globalLock);
    if (Moveable* m = AsMoveable(h)) {
      if (flags & GMEM_MODIFY) return h;
      if (bytes == 0) {
        HeapFree(ProcessHeap(), 0, m->memory);
        // The record outlives its block, so the handle stays valid and a later call with a size
        // allocates again through the HeapAlloc branch below.
        m->memory = nullptr;
        m->size = 0;
        return h;
      }
      void* memory = m->memory ? HeapReAlloc(ProcessHeap(), heapFlags, m->memory, bytes)
                               : HeapAlloc(ProcessHeap(), heapFlags, bytes);
      if (!memory) return nullptr;
      m->memory = memory;
      m->size = bytes;
      return h;
    }
  }
  // The null test is needed because HeapValidate returns TRUE for a null pointer.
  if (!HeapValidate(ProcessHeap(), 0, h) || !h) return qv::Fail<HGLOBAL>(ERROR_INVALID_HANDLE, nullptr);
  if (flags & GMEM_MODIFY) return h;
  // A fixed block moves only when the caller allows it.
  DWORD inPlace = (flags & GMEM_MOVEABLE) ? 0 : HEAP_REALLOC_IN_PLACE_ONLY;
  return HeapReAlloc(ProcessHeap(), heapFlags | inPlace, h, bytes ? bytes : 1);
}

// Both families share one implementation, so a handle from one works in the other. The flags pass
// straight through because the LMEM_ and GMEM_ bits tested there have the same values.
HLOCAL WINAPI LocalAlloc(UINT flags, SIZE_T bytes) { return GlobalAlloc(flags, bytes); }
HLOCAL WINAPI LocalReAlloc(HLOCAL h, SIZE_T bytes, UINT flags) { return GlobalReAlloc(h, bytes, flags); }
HLOCAL WINAPI LocalFree(HLOCAL h) { return GlobalFree(h); }
LPVOID WINAPI LocalLock(HLOCAL h) { return GlobalLock(h); }
BOOL WINAPI LocalUnlock(HLOCAL h) { return GlobalUnlock(h); }
SIZE_T WINAPI LocalSize(HLOCAL h) { return GlobalSize(h); }
HLOCAL WINAPI LocalHandle(LPCVOID memory) { return GlobalHandle(memory); }

BOOL WINAPI GlobalMemoryStatusEx(LPMEMORYSTATUSEX status) {
  if (!status || status->dwLength != sizeof(MEMORYSTATUSEX)) return qv::Fail(ERROR_INVALID_PARAMETER, FALSE);
  struct sysinfo info {};
  sysinfo(&info);
  unsigned long long unit = info.mem_unit ? info.mem_unit : 1;
  unsigned long long total = info.totalram * unit, avail = (info.freeram + info.bufferram) * unit;
  long long fixed = QvGetSettingInt("QV_MEMORY", 0);
  if (fixed > 0) {
    total = static_cast<unsigned long long>(fixed);
    avail = total / 2;
  }
  if (avail > total) avail = total;
  // total can be zero when sysinfo fails, as info starts zeroed, and the test avoids dividing by
  // it. With QV_MEMORY at 1000, avail is 500 and the load is 100 - 50000 / 1000 = 50.
  status->dwMemoryLoad = total ? DWORD(100 - avail * 100 / total) : 0;
  status->ullTotalPhys = total;
  status->ullAvailPhys = avail;
  status->ullTotalPageFile = fixed > 0 ? total : total + info.totalswap * unit;
  // With the setting, the page file is what it gives alone (no swap added).
  status->ullAvailPageFile = fixed > 0 ? avail : avail + info.freeswap * unit;
  status->ullTotalVirtual = 0x7FFFFFFE0000ull;
  status->ullAvailVirtual = 0x7FFFFFFE0000ull;
  status->ullAvailExtendedVirtual = 0;
  return TRUE;
}

}  // extern "C"

// Writes through a volatile pointer so that the compiler keeps the stores even where the memory is
// not read again before it is freed.
void QvSecureZero(void* p, size_t n) {
  volatile unsigned char* v = static_cast<volatile unsigned char*>(p);
  while (n--) *v++ = 0;
}

// Setting these values also stops glibc from raising its mmap threshold by itself as mapped blocks
// are freed, so the sizes stay as given.
void QvKeepFreedMemory() {
  // Free memory at the top of a heap is kept up to 64 MiB, a heap grows by
  // 16 MiB at a time, and only blocks of 4 MiB or more are mapped on their
  // own (and unmapped when freed).
  mallopt(M_TRIM_THRESHOLD, 64 << 20);
  mallopt(M_TOP_PAD, 16 << 20);
  mallopt(M_MMAP_THRESHOLD, 4 << 20);
}
