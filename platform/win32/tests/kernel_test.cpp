// Heaps, global memory, critical sections, waitable objects and threads.
#include <gtest/gtest.h>

#include <sanitizer/lsan_interface.h>

#include "win32/windows.h"

namespace {

TEST(Heap, DestroyFreesEveryBlock) {
  // Leak checking would report blocks that the heap failed to free.
  HANDLE heap = HeapCreate(0, 0, 0);
  ASSERT_NE(heap, nullptr);
  // These blocks are never freed one by one; only HeapDestroy can release them.
  for (int i = 0; i < 100; ++i) ASSERT_NE(HeapAlloc(heap, 0, 1000 + i), nullptr);
  auto* zero = static_cast<unsigned char*>(HeapAlloc(heap, HEAP_ZERO_MEMORY, 64));
  ASSERT_NE(zero, nullptr);
  for (int i = 0; i < 64; ++i) ASSERT_EQ(zero[i], 0);
  EXPECT_EQ(HeapSize(heap, 0, zero), 64u);
  // The flag zeroes the bytes that were added, 64 to 127. The block may move, so from here on only
  // the new pointer is used.
  auto* grown = static_cast<unsigned char*>(HeapReAlloc(heap, HEAP_ZERO_MEMORY, zero, 128));
  ASSERT_NE(grown, nullptr);
  EXPECT_EQ(grown[127], 0);
  EXPECT_EQ(HeapSize(heap, 0, grown), 128u);
  EXPECT_TRUE(HeapFree(heap, 0, grown));
  EXPECT_TRUE(HeapFree(heap, 0, nullptr));
  // A block of another heap is refused.
  void* other = HeapAlloc(GetProcessHeap(), 0, 8);
  // The refusal must leave the block intact, because its own heap frees it on the next line.
  EXPECT_FALSE(HeapFree(heap, 0, other));
  EXPECT_TRUE(HeapFree(GetProcessHeap(), 0, other));
  // This block also stays allocated until HeapDestroy.
  void* mine = HeapAlloc(heap, 0, 8);
  EXPECT_FALSE(HeapFree(GetProcessHeap(), 0, mine));
  EXPECT_FALSE(HeapValidate(GetProcessHeap(), 0, mine));
  // HeapSize reports failure as the largest SIZE_T value, since 0 could be a real size.
  EXPECT_EQ(HeapSize(GetProcessHeap(), 0, mine), SIZE_T(-1));
  EXPECT_TRUE(HeapDestroy(heap));
  // The handle is dead after the first call, and the process heap can't be destroyed at all.
  EXPECT_FALSE(HeapDestroy(heap));
  EXPECT_FALSE(HeapDestroy(GetProcessHeap()));
#if defined(__SANITIZE_ADDRESS__)
  // Runs only in builds with the address sanitizer. It comes after HeapDestroy, as the blocks are
  // still allocated before that; 0 means that no leak was found.
  EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0);
#endif
}

TEST(GlobalMemory, FixedMoveableAndLocks) {
  HGLOBAL fixed = GlobalAlloc(GPTR, 16);
  ASSERT_NE(fixed, nullptr);
  EXPECT_EQ(GlobalLock(fixed), fixed);  // a fixed block is its own handle
  EXPECT_EQ(static_cast<unsigned char*>(fixed)[15], 0);
  EXPECT_EQ(GlobalSize(fixed), 16u);
  EXPECT_EQ(GlobalHandle(fixed), fixed);
  EXPECT_EQ(GlobalFree(fixed), nullptr);

  // For a moveable block the handle is not the address. GlobalLock returns the address and raises
  // the lock count, and GlobalHandle leads back from the address to the handle.
  HGLOBAL moveable = GlobalAlloc(GHND, 8);
  ASSERT_NE(moveable, nullptr);
  void* p = GlobalLock(moveable);
  ASSERT_NE(p, nullptr);
  EXPECT_NE(p, moveable);
  EXPECT_EQ(GlobalHandle(p), moveable);
  // The low byte holds the lock count, 1 after the single lock.
  EXPECT_EQ(GlobalFlags(moveable) & 0xFF, 1u);
  EXPECT_EQ(GlobalLock(moveable), p);
  // The second lock made the count 2. This unlock brings it to 1 and returns true, because the
  // block is still locked.
  EXPECT_TRUE(GlobalUnlock(moveable));
  // The next unlock returns false although it worked, and only NO_ERROR tells that from a failure.
  // The value 99 shows that the call itself sets the error.
  SetLastError(99);
  EXPECT_FALSE(GlobalUnlock(moveable));  // count reached 0
  EXPECT_EQ(GetLastError(), DWORD(NO_ERROR));
  // The block is unlocked, so it may move while its handle stays the same. The address p must not
  // be used afterwards; the block is locked again to reach it.
  HGLOBAL same = GlobalReAlloc(moveable, 4096, GMEM_MOVEABLE | GMEM_ZEROINIT);
  EXPECT_EQ(same, moveable);
  EXPECT_EQ(GlobalSize(moveable), 4096u);
  EXPECT_EQ(static_cast<unsigned char*>(GlobalLock(moveable))[4095], 0);
  GlobalUnlock(moveable);
  EXPECT_EQ(GlobalFree(moveable), nullptr);
  HLOCAL local = LocalAlloc(LPTR, 32);
  EXPECT_EQ(LocalSize(local), 32u);
  EXPECT_EQ(LocalFree(local), nullptr);
}

TEST(Sync, CriticalSectionIsRecursive) {
  CRITICAL_SECTION cs;
  InitializeCriticalSection(&cs);
  EnterCriticalSection(&cs);
  // The owning thread may enter again. Each entry needs its own leave, hence the two calls further
  // down.
  EXPECT_TRUE(TryEnterCriticalSection(&cs));
  EXPECT_EQ(cs.RecursionCount, 2);
  // The field starts as TRUE, so FALSE at the end proves that the other thread ran and was turned
  // away.
  struct Arg {
    CRITICAL_SECTION* cs;
    BOOL entered;
  } arg{&cs, TRUE};
  HANDLE t = CreateThread(nullptr, 0, [](LPVOID p) -> DWORD {
    auto* a = static_cast<Arg*>(p);
    a->entered = TryEnterCriticalSection(a->cs);
    return 0;
  }, &arg, 0, nullptr);
  // The thread uses arg and cs on this stack, so they must outlive it.
  WaitForSingleObject(t, INFINITE);
  CloseHandle(t);
  EXPECT_FALSE(arg.entered);
  LeaveCriticalSection(&cs);
  LeaveCriticalSection(&cs);
  DeleteCriticalSection(&cs);
  LONG count = 0;
  EXPECT_EQ(InterlockedIncrement(&count), 1);
  // Exchange calls return the old value, while increment and decrement return the new one. The
  // count goes from 1 to 5, then to 9, then to 8.
  EXPECT_EQ(InterlockedCompareExchange(&count, 5, 1), 1);
  EXPECT_EQ(InterlockedExchange(&count, 9), 5);
  EXPECT_EQ(InterlockedDecrement(&count), 8);
}

TEST(Sync, EventsSemaphoresAndWaits) {
  HANDLE manual = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE automatic = CreateEventW(nullptr, FALSE, TRUE, nullptr);
  EXPECT_EQ(WaitForSingleObject(manual, 0), DWORD(WAIT_TIMEOUT));
  EXPECT_EQ(WaitForSingleObject(automatic, 0), DWORD(WAIT_OBJECT_0));
  EXPECT_EQ(WaitForSingleObject(automatic, 10), DWORD(WAIT_TIMEOUT));  // reset by the wait
  SetEvent(manual);
  EXPECT_EQ(WaitForSingleObject(manual, 0), DWORD(WAIT_OBJECT_0));
  EXPECT_EQ(WaitForSingleObject(manual, 0), DWORD(WAIT_OBJECT_0));  // stays set
  ResetEvent(manual);
  HANDLE both[2] = {manual, automatic};
  SetEvent(automatic);
  // The result gives the index of the object that ended the wait, here 1. The wait also resets the
  // automatic event, so it has to be set again for the next step.
  EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 0), DWORD(WAIT_OBJECT_0 + 1));
  SetEvent(automatic);
  // Waiting for both fails because the manual event is not set. The failed wait must not consume
  // the automatic event: the next wait succeeds after only the manual one has been set.
  EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, 0), DWORD(WAIT_TIMEOUT));
  SetEvent(manual);
  EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, 0), DWORD(WAIT_OBJECT_0));
  HANDLE sem = CreateSemaphoreW(nullptr, 1, 2, nullptr);
  EXPECT_EQ(WaitForSingleObject(sem, 0), DWORD(WAIT_OBJECT_0));
  EXPECT_EQ(WaitForSingleObject(sem, 0), DWORD(WAIT_TIMEOUT));
  LONG previous = -1;
  // The count rises from 0 to its maximum of 2. One more release would exceed it and is refused.
  EXPECT_TRUE(ReleaseSemaphore(sem, 2, &previous));
  EXPECT_EQ(previous, 0);
  EXPECT_FALSE(ReleaseSemaphore(sem, 1, nullptr));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_TOO_MANY_POSTS));
  // Named objects are shared.
  HANDLE named = CreateEventW(nullptr, TRUE, FALSE, u"QvTestEvent");
  // The name differs only in case and still opens the same object. The call succeeds, and just the
  // last error tells that the event was there already.
  HANDLE again = CreateEventW(nullptr, TRUE, FALSE, u"qvtestevent");
  EXPECT_EQ(GetLastError(), DWORD(ERROR_ALREADY_EXISTS));
  SetEvent(again);
  EXPECT_EQ(WaitForSingleObject(named, 0), DWORD(WAIT_OBJECT_0));
  for (HANDLE h : {manual, automatic, sem, named, again}) EXPECT_TRUE(CloseHandle(h));
  EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_FAILED);
}

TEST(Sync, ThreadsHandOverThroughSemaphores) {
  // Two threads that never run together, as the RIP hand-off does.
  struct Shared {
    // Both semaphores start at 0, so each side sleeps until the other releases it. That order also
    // protects steps, which is a plain int.
    HANDLE toWorker, toCaller;
    int steps = 0;
  } s{CreateSemaphoreW(nullptr, 0, 1, nullptr), CreateSemaphoreW(nullptr, 0, 1, nullptr)};
  DWORD id = 0;
  HANDLE worker = CreateThread(nullptr, 0, [](LPVOID p) -> DWORD {
    auto* s = static_cast<Shared*>(p);
    for (int i = 0; i < 3; ++i) {
      WaitForSingleObject(s->toWorker, INFINITE);
      ++s->steps;
      ReleaseSemaphore(s->toCaller, 1, nullptr);
    }
    return 42;
  }, &s, CREATE_SUSPENDED, &id);
  ASSERT_NE(worker, nullptr);
  EXPECT_NE(id, GetCurrentThreadId());
  EXPECT_EQ(GetThreadId(worker), id);
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeThread(worker, &code));
  EXPECT_EQ(code, DWORD(STILL_ACTIVE));
  // The result is the suspend count before the call. Until then the thread can't have run, which
  // makes the STILL_ACTIVE check above certain.
  EXPECT_EQ(ResumeThread(worker), 1u);
  for (int i = 1; i <= 3; ++i) {
    ReleaseSemaphore(s.toWorker, 1, nullptr);
    WaitForSingleObject(s.toCaller, INFINITE);
    EXPECT_EQ(s.steps, i);
  }
  EXPECT_EQ(WaitForSingleObject(worker, 5000), DWORD(WAIT_OBJECT_0));
  EXPECT_TRUE(GetExitCodeThread(worker, &code));
  EXPECT_EQ(code, 42u);
  for (HANDLE h : {worker, s.toWorker, s.toCaller}) CloseHandle(h);
}

TEST(Sync, WaitsOnOtherThreadsWakeForTheObjectsTheyWaitFor) {
  // Asleep before the signals come: one thread on an event or a semaphore,
  // one on a mutex the caller owns, while a semaphore nobody waits for is
  // taken and released as a lock.
  struct Shared {
    // The event starts unset, the semaphore at 0 and the mutex owned by this thread, so both
    // threads have to sleep. The lock starts at 1, which means free.
    HANDLE event, semaphore, mutex, lock;
    DWORD any = 0, owned = 0;
  } s{CreateEventW(nullptr, FALSE, FALSE, nullptr), CreateSemaphoreW(nullptr, 0, 1, nullptr),
      CreateMutexW(nullptr, TRUE, nullptr), CreateSemaphoreW(nullptr, 1, 1, nullptr)};
  HANDLE any = CreateThread(nullptr, 0, [](LPVOID p) -> DWORD {
    auto* s = static_cast<Shared*>(p);
    HANDLE both[2] = {s->event, s->semaphore};
    // The time limit turns a missed wake-up into a failed check instead of a test that hangs.
    s->any = WaitForMultipleObjects(2, both, FALSE, 10000);
    return 0;
  }, &s, 0, nullptr);
  HANDLE owner = CreateThread(nullptr, 0, [](LPVOID p) -> DWORD {
    auto* s = static_cast<Shared*>(p);
    s->owned = WaitForSingleObject(s->mutex, 10000);
    if (s->owned == WAIT_OBJECT_0) ReleaseMutex(s->mutex);
    return 0;
  }, &s, 0, nullptr);
  // Gives both threads time to fall asleep before the first signal.
  Sleep(50);
  for (int i = 0; i < 100; ++i) {
    EXPECT_EQ(WaitForSingleObject(s.lock, 0), DWORD(WAIT_OBJECT_0));
    EXPECT_TRUE(ReleaseSemaphore(s.lock, 1, nullptr));
  }
  // Each signal alone ends its own wait.
  EXPECT_TRUE(ReleaseSemaphore(s.semaphore, 1, nullptr));
  // This thread must end while the mutex is still held, which shows that the semaphore alone woke
  // it.
  EXPECT_EQ(WaitForSingleObject(any, 5000), DWORD(WAIT_OBJECT_0));
  // Only the owner can release a mutex, so this has to happen on the thread that created it.
  EXPECT_TRUE(ReleaseMutex(s.mutex));
  EXPECT_EQ(WaitForSingleObject(owner, 5000), DWORD(WAIT_OBJECT_0));
  // Index 1 is the semaphore; the event is never set. The fields are read only after the threads
  // have ended.
  EXPECT_EQ(s.any, DWORD(WAIT_OBJECT_0 + 1));
  EXPECT_EQ(s.owned, DWORD(WAIT_OBJECT_0));
  for (HANDLE h : {any, owner, s.event, s.semaphore, s.mutex, s.lock}) CloseHandle(h);
}

TEST(Sync, LastErrorIsPerThread) {
  SetLastError(5);
  HANDLE t = CreateThread(nullptr, 0, [](LPVOID) -> DWORD {
    // A new thread starts with error 0 and not with the caller's 5. The value travels back as the
    // exit code, and the 7 set here must not reach the caller.
    DWORD seen = GetLastError();
    SetLastError(7);
    return seen;
  }, nullptr, 0, nullptr);
  WaitForSingleObject(t, INFINITE);
  // Starts at 1, so the expected 0 must come from the thread.
  DWORD code = 1;
  GetExitCodeThread(t, &code);
  CloseHandle(t);
  EXPECT_EQ(code, 0u);
  EXPECT_EQ(GetLastError(), 5u);
}

}  // namespace
