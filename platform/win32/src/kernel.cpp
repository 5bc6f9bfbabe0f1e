// Last error, the handle table, waitable objects, threads, critical sections,
// thread-local slots.
#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <new>
#include <unordered_map>
#include <vector>

#include "internal.h"
#include "win32/kobject.h"
#include "win32/strings.h"
#include "win32/sync.h"

namespace {

// Keeps the process-wide table that turns handles into shared kernel objects and builds events,
// semaphores, mutexes and threads on it. Object state is guarded by one wait mutex, and sleepers
// share one condition variable: a wait tests its objects under that mutex and sleeps, and a
// release or set changes state under it and then wakes the sleepers. The handle table and the name
// map have locks of their own. Critical sections and thread-local slots stand apart from the
// handles. Failures are reported through the per-thread last error held here.
thread_local DWORD t_lastError = 0;

// Each entry is one reference to its object, so two handles to one object are two entries. Values
// run 0x1000, 0x1004, 0x1008 and so on and are not handed out again after a close, so a stale
// handle does not come to mean a newer object.
struct HandleTable {
  std::mutex lock;
  std::unordered_map<uintptr_t, std::shared_ptr<QvKernelObject>> objects;
  uintptr_t next = 0x1000;
};
HandleTable& Table() {
  // Allocated and not freed, so threads still running while the process exits can go on using it.
  // The wait mutex, the condition variable and the name map are kept the same way.
  static HandleTable* table = new HandleTable;
  return *table;
}

std::mutex& WaitMutex() {
  static std::mutex* m = new std::mutex;
  return *m;
}
// Shared by the waiters of every object, which is why wake-ups use notify_all: notify_one could
// pick a thread waiting for something else and leave the right one asleep.
std::condition_variable& WaitCv() {
  static std::condition_variable* cv = new std::condition_variable;
  return *cv;
}

// Pseudo-handles that are not in the handle table. Code that accepts them has to compare for them
// before a lookup, since the lookup finds nothing.
HANDLE const kCurrentProcess = reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1));
HANDLE const kCurrentThread = reinterpret_cast<HANDLE>(static_cast<intptr_t>(-2));

// ---- named objects (this process) ----
std::mutex g_namesLock;
// Weak references: a name does not keep its object alive. Once the last strong reference is gone
// the entry fails to lock and the name counts as free. Guarded by g_namesLock.
std::map<std::u16string, std::weak_ptr<QvKernelObject>>& Names() {
  static auto* names = new std::map<std::u16string, std::weak_ptr<QvKernelObject>>;
  return *names;
}

// state_ is read and written under the wait mutex once the event is shared.
class Event : public QvKernelObject {
 public:
  Event(bool manual, bool state) : manual_(manual), state_(state) {}
  bool Waitable() const override { return true; }
  bool Signaled() override { return state_; }
  DWORD Acquire() override {
    // An auto-reset event lets one wait through per set; a manual one stays signaled until
    // ResetEvent.
    if (!manual_) state_ = false;
    return WAIT_OBJECT_0;
  }
  void Set(bool v) { state_ = v; }

 private:
  bool manual_;
  bool state_;
};

class Semaphore : public QvKernelObject {
 public:
  Semaphore(LONG count, LONG maximum) : count_(count), maximum_(maximum) {}
  bool Waitable() const override { return true; }
  bool Signaled() override { return count_ > 0; }
  // Must follow a true Signaled() under the same hold of the wait mutex, or the count could fall
  // below zero.
  DWORD Acquire() override {
    --count_;
    return WAIT_OBJECT_0;
  }
  bool Release(LONG n, LONG* previous) {
    // Subtracting from the maximum avoids the overflow that count_ + n could have. With a maximum
    // of 5 and a count of 4, releasing 2 gives 4 > 3 and is refused, with the count and *previous
    // untouched.
    if (n <= 0 || count_ > maximum_ - n) return false;
    if (previous) *previous = count_;
    count_ += n;
    return true;
  }

 private:
  LONG count_;
  LONG maximum_;
};

// A recursive lock owned by a thread id, with 0 for no owner. The owner finds it signaled again,
// so a second wait by the same thread returns at once; two waits then need two releases before
// another thread can get it.
class Mutex : public QvKernelObject {
 public:
  bool Waitable() const override { return true; }
  bool Signaled() override { return owner_ == 0 || owner_ == GetCurrentThreadId(); }
  DWORD Acquire() override {
    owner_ = GetCurrentThreadId();
    ++recursion_;
    return WAIT_OBJECT_0;
  }
  bool Release() {
    if (owner_ != GetCurrentThreadId() || recursion_ == 0) return false;
    if (--recursion_ == 0) owner_ = 0;
    return true;
  }

 private:
  DWORD owner_ = 0;
  LONG recursion_ = 0;
};

// The state of one thread, shared by its creator, its handles and the running thread itself. The
// flags, the id and the exit code are written under the wait mutex; start and parameter are set
// before the thread exists and do not change.
class Thread : public QvKernelObject {
 public:
  bool Waitable() const override { return true; }
  bool Signaled() override { return done; }
  LPTHREAD_START_ROUTINE start = nullptr;
  LPVOID parameter = nullptr;
  DWORD id = 0;
  bool started = false;  // the id is known
  bool suspended = false;
  bool done = false;
  DWORD exitCode = STILL_ACTIVE;
  std::shared_ptr<Thread> self;  // keeps the object alive while the thread runs
};

thread_local Thread* t_thread = nullptr;

// Adapts a typed factory to CreateNamedObject and supplies the dynamic_cast test that tells
// whether an object already holding the name is of kind T.
template <class T>
HANDLE CreateNamed(LPCWSTR name, const std::function<std::shared_ptr<T>()>& make) {
  return qv::CreateNamedObject(
      name, [&] { return std::shared_ptr<QvKernelObject>(make()); },
      [](const QvKernelObject& o) { return dynamic_cast<const T*>(&o) != nullptr; });
}

// Announces its id first and only then waits out a suspension. CreateThread blocks until started
// is set, so the other order would hang it for a thread created suspended.
void* ThreadMain(void* arg) {
  Thread* thread = static_cast<Thread*>(arg);
  t_thread = thread;
  {
    std::unique_lock<std::mutex> lock(WaitMutex());
    thread->id = GetCurrentThreadId();
    thread->started = true;
    WaitCv().notify_all();
    WaitCv().wait(lock, [&] { return !thread->suspended; });
  }
  struct Finish {
    Thread* thread;
    DWORD code = 0;
    ~Finish() {
      // Takes over the thread's reference to itself. It is declared outside the locked block, so
      // if it is the last reference the Thread is destroyed after the wait mutex is released.
      std::shared_ptr<Thread> keep;
      {
        std::lock_guard<std::mutex> lock(WaitMutex());
        thread->exitCode = code;
        thread->done = true;
        keep.swap(thread->self);
        WaitCv().notify_all();
      }
    }
  } finish{thread};
  finish.code = thread->start(thread->parameter);
  return nullptr;
}

}  // namespace

namespace qv {

// The names lock is held from the lookup to the insertion, so two threads creating the same name
// end up with one object. The lock is not recursive, so `make` must not create or open named
// objects itself.
HANDLE CreateNamedObject(LPCWSTR name, const std::function<std::shared_ptr<QvKernelObject>()>& make,
                         bool (*isKind)(const QvKernelObject&)) {
  if (!name || !*name) {
    std::shared_ptr<QvKernelObject> object = make();
    if (!object) return nullptr;
    SetLastError(ERROR_SUCCESS);
    return QvInsertHandle(std::move(object));
  }
  std::lock_guard<std::mutex> guard(g_namesLock);
  std::u16string key = qv::UpperName(name);
  auto& names = Names();
  auto it = names.find(key);
  if (it != names.end()) {
    // Locking the weak reference either yields a live object and keeps it alive for the new
    // handle, or shows that the entry has expired; an expired one is overwritten below.
    if (auto existing = it->second.lock()) {
      if (!isKind(*existing)) return qv::Fail<HANDLE>(ERROR_INVALID_HANDLE, nullptr);
      HANDLE h = QvInsertHandle(existing);
      // Success with a warning: the handle is valid, and this code is how callers such as
      // CreateMutexW learn that the object is not new.
      SetLastError(ERROR_ALREADY_EXISTS);
      return h;
    }
  }
  std::shared_ptr<QvKernelObject> object = make();
  if (!object) return nullptr;  // make set the last error
  names[key] = object;
  SetLastError(ERROR_SUCCESS);
  return QvInsertHandle(std::move(object));
}

// Unlike creation, a null name is an error here. An empty one is merely not found, because objects
// created with an empty name are not entered in the map.
HANDLE OpenNamedObject(LPCWSTR name, bool (*isKind)(const QvKernelObject&)) {
  if (!name) return qv::Fail<HANDLE>(ERROR_INVALID_PARAMETER, nullptr);
  std::lock_guard<std::mutex> guard(g_namesLock);
  auto it = Names().find(qv::UpperName(name));
  std::shared_ptr<QvKernelObject> object = it == Names().end() ? nullptr : it->second.lock();
  if (!object) return qv::Fail<HANDLE>(ERROR_FILE_NOT_FOUND, nullptr);
  if (!isKind(*object)) return qv::Fail<HANDLE>(ERROR_INVALID_HANDLE, nullptr);
  return QvInsertHandle(std::move(object));
}

}  // namespace qv

// ---- kernel objects ----
QvKernelObject::~QvKernelObject() = default;

HANDLE QvInsertHandle(std::shared_ptr<QvKernelObject> object) {
  if (!object) return nullptr;
  HandleTable& t = Table();
  std::lock_guard<std::mutex> guard(t.lock);
  uintptr_t value = t.next;
  t.next += 4;
  t.objects.emplace(value, std::move(object));
  return reinterpret_cast<HANDLE>(value);
}

// Returns a strong reference, so the object outlives a CloseHandle made by another thread while
// the caller is still using it.
std::shared_ptr<QvKernelObject> QvLookupHandle(HANDLE handle) {
  HandleTable& t = Table();
  std::lock_guard<std::mutex> guard(t.lock);
  auto it = t.objects.find(reinterpret_cast<uintptr_t>(handle));
  return it == t.objects.end() ? nullptr : it->second;
}

std::mutex& QvWaitLock() { return WaitMutex(); }
void QvNotifyWaiters() { WaitCv().notify_all(); }

extern "C" {

DWORD WINAPI GetLastError() { return t_lastError; }
void WINAPI SetLastError(DWORD error) { t_lastError = error; }

BOOL WINAPI CloseHandle(HANDLE handle) {
  std::shared_ptr<QvKernelObject> object;
  {
    HandleTable& t = Table();
    std::lock_guard<std::mutex> guard(t.lock);
    auto it = t.objects.find(reinterpret_cast<uintptr_t>(handle));
    if (it == t.objects.end()) return qv::Fail(ERROR_INVALID_HANDLE, FALSE);
    // Moved out of the table so that Closed() and a possible destructor run after the table lock
    // is released; that lock is not recursive, and either of them would deadlock if it touched a
    // handle.
    object = std::move(it->second);
    t.objects.erase(it);
  }
  object->Closed();
  return TRUE;
}

// Works within this process only: both process arguments must be the GetCurrentProcess
// pseudo-handle. The new handle has its own value but shares the object and its state. A source
// that is a pseudo-handle is not in the table and fails as invalid.
BOOL WINAPI DuplicateHandle(HANDLE sourceProcess, HANDLE source, HANDLE targetProcess, LPHANDLE target,
                            DWORD access, BOOL inherit, DWORD options) {
  if (sourceProcess != kCurrentProcess || targetProcess != kCurrentProcess || !target)
    return qv::Fail(ERROR_INVALID_PARAMETER, FALSE);
  auto object = QvLookupHandle(source);
  if (!object) return qv::Fail(ERROR_INVALID_HANDLE, FALSE);
  *target = QvInsertHandle(object);
  if (options & DUPLICATE_CLOSE_SOURCE) CloseHandle(source);
  return TRUE;
}

HANDLE WINAPI CreateEventW(LPSECURITY_ATTRIBUTES, BOOL manualReset, BOOL initialState, LPCWSTR name) {
  return CreateNamed<Event>(name, [&] { return std::make_shared<Event>(manualReset, initialState); });
}

HANDLE WINAPI OpenEventW(DWORD, BOOL, LPCWSTR name) {
  return qv::OpenNamedObject(name, [](const QvKernelObject& o) { return dynamic_cast<const Event*>(&o) != nullptr; });
}

static BOOL SetEventState(HANDLE event, bool state) {
  auto e = QvLookupHandleAs<Event>(event);
  if (!e) return qv::Fail(ERROR_INVALID_HANDLE, FALSE);
  bool wake;
  {
    std::lock_guard<std::mutex> lock(WaitMutex());
    e->Set(state);
    // Waiters raise `waits` under this same lock before they sleep. A count of zero therefore
    // means nobody needs waking: a thread arriving later tests the state before it sleeps.
    wake = state && e->waits > 0;
  }
  if (wake) WaitCv().notify_all();
  return TRUE;
}
BOOL WINAPI SetEvent(HANDLE event) { return SetEventState(event, true); }
BOOL WINAPI ResetEvent(HANDLE event) { return SetEventState(event, false); }

HANDLE WINAPI CreateSemaphoreW(LPSECURITY_ATTRIBUTES, LONG initialCount, LONG maximumCount, LPCWSTR name) {
  if (maximumCount <= 0 || initialCount < 0 || initialCount > maximumCount)
    return qv::Fail<HANDLE>(ERROR_INVALID_PARAMETER, nullptr);
  return CreateNamed<Semaphore>(name, [&] { return std::make_shared<Semaphore>(initialCount, maximumCount); });
}

BOOL WINAPI ReleaseSemaphore(HANDLE semaphore, LONG releaseCount, LPLONG previousCount) {
  auto s = QvLookupHandleAs<Semaphore>(semaphore);
  if (!s) return qv::Fail(ERROR_INVALID_HANDLE, FALSE);
  bool wake;
  {
    std::lock_guard<std::mutex> lock(WaitMutex());
    if (!s->Release(releaseCount, previousCount))
      return qv::Fail(releaseCount <= 0 ? ERROR_INVALID_PARAMETER : ERROR_TOO_MANY_POSTS, FALSE);
    wake = s->waits > 0;
  }
  // A semaphore taken as a lock is mostly released with nobody waiting.
  if (wake) WaitCv().notify_all();
  return TRUE;
}

HANDLE WINAPI CreateMutexW(LPSECURITY_ATTRIBUTES, BOOL initialOwner, LPCWSTR name) {
  HANDLE h = CreateNamed<Mutex>(name, [] { return std::make_shared<Mutex>(); });
  // Initial ownership applies only to a mutex made by this call, so an existing one is left as it
  // is. The last error is put back after the wait so the caller sees the outcome of the creation.
  if (h && initialOwner && GetLastError() != ERROR_ALREADY_EXISTS) {
    DWORD saved = GetLastError();
    WaitForSingleObject(h, 0);
    SetLastError(saved);
  }
  return h;
}

BOOL WINAPI ReleaseMutex(HANDLE mutex) {
  auto m = QvLookupHandleAs<Mutex>(mutex);
  if (!m) return qv::Fail(ERROR_INVALID_HANDLE, FALSE);
  bool wake;
  {
    std::lock_guard<std::mutex> lock(WaitMutex());
    if (!m->Release()) return qv::Fail(ERROR_NOT_OWNER, FALSE);
    wake = m->waits > 0;
  }
  if (wake) WaitCv().notify_all();
  return TRUE;
}

// Resolves the handles to strong references first, then loops under the wait mutex: test, acquire
// if satisfied, otherwise sleep and test again. Closing a handle during the wait does not destroy
// its object.
DWORD WINAPI WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds) {
  if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || !handles) return qv::Fail(ERROR_INVALID_PARAMETER, WAIT_FAILED);
  std::vector<std::shared_ptr<QvKernelObject>> objects;
  DWORD poll = 0;
  for (DWORD i = 0; i < count; ++i) {
    auto o = QvLookupHandle(handles[i]);
    if (!o || !o->Waitable()) return qv::Fail(ERROR_INVALID_HANDLE, WAIT_FAILED);
    DWORD p = o->PollMilliseconds();
    // The shortest non-zero interval wins: objects asking for 50 and 20 ms make the loop look
    // again every 20 ms, even without a notification.
    if (p && (!poll || p < poll)) poll = p;
    objects.push_back(std::move(o));
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  std::unique_lock<std::mutex> lock(WaitMutex());
  // Counted on its objects from the first sleep to the return, under the lock.
  struct Counted {
    std::vector<std::shared_ptr<QvKernelObject>>& objects;
    bool on = false;
    void Start() {
      if (on) return;
      on = true;
      for (auto& o : objects) ++o->waits;
    }
    ~Counted() {
      if (on)
        for (auto& o : objects) --o->waits;
    }
  } counted{objects};
  for (;;) {
    if (waitAll) {
      bool all = true;
      // Nothing is acquired until all are signaled within one hold of the lock, so a wait that
      // times out has taken none of them.
      for (auto& o : objects) all = all && o->Signaled();
      if (all) {
        DWORD result = WAIT_OBJECT_0;
        for (auto& o : objects)
          if (o->Acquire() == WAIT_ABANDONED) result = WAIT_ABANDONED;
        return result;
      }
    } else {
      for (DWORD i = 0; i < count; ++i)
        if (objects[i]->Signaled()) return objects[i]->Acquire() + i;
    }
    // Checked after the test above, so a timeout of 0 still takes an object that is ready and
    // never sleeps.
    if (milliseconds == 0) return WAIT_TIMEOUT;
    auto now = std::chrono::steady_clock::now();
    if (milliseconds != INFINITE && now >= deadline) return WAIT_TIMEOUT;
    // An infinite wait sleeps in slices of an hour and loops; its computed deadline is not used.
    auto until = milliseconds == INFINITE ? now + std::chrono::hours(1) : deadline;
    if (poll) until = std::min(until, now + std::chrono::milliseconds(poll));
    counted.Start();
    WaitCv().wait_until(lock, until);
  }
}

DWORD WINAPI WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
  return WaitForMultipleObjects(1, &handle, FALSE, milliseconds);
}

HANDLE WINAPI CreateThread(LPSECURITY_ATTRIBUTES, SIZE_T stackSize, LPTHREAD_START_ROUTINE start, LPVOID parameter,
                           DWORD flags, LPDWORD threadId) {
  if (!start) return qv::Fail<HANDLE>(ERROR_INVALID_PARAMETER, nullptr);
  auto thread = std::make_shared<Thread>();
  thread->start = start;
  thread->parameter = parameter;
  thread->suspended = (flags & CREATE_SUSPENDED) != 0;
  // A deliberate reference cycle: the new thread gets only a raw pointer, and this keeps the
  // object alive even if the creator closes its handle early. The thread's end breaks it, or the
  // failure path below.
  thread->self = thread;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  if (stackSize) {
    // At least 256 KiB, rounded up to a multiple of 64 KiB: a request of 4096 gives 262144, and
    // one of 300000 gives 327680.
    size_t size = std::max<size_t>(stackSize, 256 * 1024);
    pthread_attr_setstacksize(&attr, (size + 0xFFFF) & ~size_t(0xFFFF));
  }
  pthread_t id;
  int rc = pthread_create(&id, &attr, ThreadMain, thread.get());
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    thread->self.reset();
    return qv::Fail<HANDLE>(ERROR_NOT_ENOUGH_MEMORY, nullptr);
  }
  {
    std::unique_lock<std::mutex> lock(WaitMutex());
    // Once this returns the id is final, which is why *threadId can be filled in and GetThreadId
    // can read it without the lock.
    WaitCv().wait(lock, [&] { return thread->started; });
  }
  if (threadId) *threadId = thread->id;
  return QvInsertHandle(thread);
}

// Suspension is a flag rather than a nesting count, so the previous count returned is 0 or 1 and
// one call is enough to let the thread run.
DWORD WINAPI ResumeThread(HANDLE handle) {
  auto thread = QvLookupHandleAs<Thread>(handle);
  if (!thread) return qv::Fail(ERROR_INVALID_HANDLE, DWORD(-1));
  std::lock_guard<std::mutex> lock(WaitMutex());
  DWORD previous = thread->suspended ? 1 : 0;
  thread->suspended = false;
  WaitCv().notify_all();
  return previous;
}

BOOL WINAPI GetExitCodeThread(HANDLE handle, LPDWORD exitCode) {
  auto thread = QvLookupHandleAs<Thread>(handle);
  if (!thread || !exitCode) return qv::Fail(ERROR_INVALID_HANDLE, FALSE);
  std::lock_guard<std::mutex> lock(WaitMutex());
  *exitCode = thread->done ? thread->exitCode : STILL_ACTIVE;
  return TRUE;
}

void WINAPI ExitThread(DWORD exitCode) {
  if (t_thread) {
    std::lock_guard<std::mutex> lock(WaitMutex());
    t_thread->exitCode = exitCode;
  }
  pthread_exit(nullptr);
}

DWORD WINAPI GetThreadId(HANDLE handle) {
  if (handle == kCurrentThread) return GetCurrentThreadId();
  auto thread = QvLookupHandleAs<Thread>(handle);
  if (!thread) return qv::Fail(ERROR_INVALID_HANDLE, DWORD(0));
  return thread->id;
}

HANDLE WINAPI GetCurrentThread() { return kCurrentThread; }
HANDLE WINAPI GetCurrentProcess() { return kCurrentProcess; }
namespace {
// The thread's and the process's ids, asked of the system once; the child of
// a fork asks again.
thread_local DWORD t_threadId = 0;
std::atomic<DWORD> g_processId{0};
// Runs in the child of a fork, whose only thread is the copy of the one that forked, so clearing
// this thread's cached id is enough.
void ForgetIdsInChild() {
  t_threadId = 0;
  g_processId.store(0);
}
void WatchForks() {
  // A static initializer runs once even with several threads, so the handler is registered a
  // single time. Both id functions call this before caching anything.
  static const bool watching = pthread_atfork(nullptr, nullptr, ForgetIdsInChild) == 0;
  (void)watching;
}
}  // namespace

DWORD WINAPI GetCurrentThreadId() {
  if (!t_threadId) {
    WatchForks();
    t_threadId = static_cast<DWORD>(syscall(SYS_gettid));
  }
  return t_threadId;
}

DWORD WINAPI GetCurrentProcessId() {
  DWORD id = g_processId.load(std::memory_order_relaxed);
  if (!id) {
    WatchForks();
    id = static_cast<DWORD>(getpid());
    // Relaxed order is enough: threads racing here store the same number, and no other data
    // depends on it.
    g_processId.store(id, std::memory_order_relaxed);
  }
  return id;
}

void WINAPI Sleep(DWORD milliseconds) {
  // With fixed clocks no real time passes; the yield gives other threads a chance to run, so a
  // loop that sleeps does not hog the processor.
  if (qv::AdvanceFixedClocks(milliseconds)) {
    sched_yield();
    return;
  }
  if (milliseconds == INFINITE) {
    for (;;) pause();
  }
  timespec ts{static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000000L};
  // A signal can interrupt the sleep; the time left is written back to ts and the loop sleeps on
  // for just that. For example, 1500 ms starts as 1 s and 500000000 ns.
  while (nanosleep(&ts, &ts) != 0) {
  }
}

DWORD WINAPI SleepEx(DWORD milliseconds, BOOL) {
  Sleep(milliseconds);
  return 0;
}

BOOL WINAPI SwitchToThread() { return sched_yield() == 0; }

// ---- critical sections ----
static_assert(sizeof(std::recursive_mutex) <= sizeof(CRITICAL_SECTION::Storage));
// The mutex is built by placement new inside the raw storage, hence the launder. It exists only
// between InitializeCriticalSection and DeleteCriticalSection.
static std::recursive_mutex* SectionLock(LPCRITICAL_SECTION s) {
  return std::launder(reinterpret_cast<std::recursive_mutex*>(s->Storage));
}

void WINAPI InitializeCriticalSection(LPCRITICAL_SECTION section) {
  new (section->Storage) std::recursive_mutex;
  section->RecursionCount = 0;
  section->OwningThread = 0;
  section->SpinCount = 0;
}
BOOL WINAPI InitializeCriticalSectionAndSpinCount(LPCRITICAL_SECTION section, DWORD spinCount) {
  InitializeCriticalSection(section);
  section->SpinCount = spinCount;
  return TRUE;
}
void WINAPI EnterCriticalSection(LPCRITICAL_SECTION section) {
  SectionLock(section)->lock();
  // The bookkeeping fields are changed only while the lock is held, here and in
  // TryEnterCriticalSection.
  section->OwningThread = GetCurrentThreadId();
  ++section->RecursionCount;
}
BOOL WINAPI TryEnterCriticalSection(LPCRITICAL_SECTION section) {
  if (!SectionLock(section)->try_lock()) return FALSE;
  section->OwningThread = GetCurrentThreadId();
  ++section->RecursionCount;
  return TRUE;
}
void WINAPI LeaveCriticalSection(LPCRITICAL_SECTION section) {
  // Has to come before the unlock; afterwards another thread may already have entered, and this
  // would wipe out its ownership.
  if (--section->RecursionCount == 0) section->OwningThread = 0;
  SectionLock(section)->unlock();
}
void WINAPI DeleteCriticalSection(LPCRITICAL_SECTION section) {
  SectionLock(section)->~recursive_mutex();
  std::memset(section, 0, sizeof(*section));
}

// ---- thread-local slots ----
static constexpr DWORD kTlsSlots = 1088;
// Guards g_tlsUsed, the process-wide record of taken slots. The values in t_tls belong to one
// thread each and need no lock.
static std::mutex g_tlsLock;
static bool g_tlsUsed[kTlsSlots];
static thread_local LPVOID t_tls[kTlsSlots];

DWORD WINAPI TlsAlloc() {
  std::lock_guard<std::mutex> guard(g_tlsLock);
  for (DWORD i = 0; i < kTlsSlots; ++i)
    if (!g_tlsUsed[i]) {
      g_tlsUsed[i] = true;
      t_tls[i] = nullptr;
      return i;
    }
  return qv::Fail(ERROR_NOT_ENOUGH_MEMORY, TLS_OUT_OF_INDEXES);
}
BOOL WINAPI TlsFree(DWORD index) {
  std::lock_guard<std::mutex> guard(g_tlsLock);
  if (index >= kTlsSlots || !g_tlsUsed[index]) return qv::Fail(ERROR_INVALID_PARAMETER, FALSE);
  g_tlsUsed[index] = false;
  return TRUE;
}
LPVOID WINAPI TlsGetValue(DWORD index) {
  if (index >= kTlsSlots) return qv::Fail<LPVOID>(ERROR_INVALID_PARAMETER, nullptr);
  // Null is also a legitimate stored value, so success is recorded explicitly for callers that
  // check the last error to tell it from a bad index.
  SetLastError(ERROR_SUCCESS);
  return t_tls[index];
}
BOOL WINAPI TlsSetValue(DWORD index, LPVOID value) {
  if (index >= kTlsSlots) return qv::Fail(ERROR_INVALID_PARAMETER, FALSE);
  t_tls[index] = value;
  return TRUE;
}

}  // extern "C"
