// Kernel objects behind HANDLE values, for platform areas that add handle
// kinds of their own (processes, pipes, ...). A handle is a small number in the
// process's handle table; CloseHandle drops the table's reference.
//
// Waitable objects: every state change happens under QvWaitLock() and is
// followed by QvNotifyWaiters(); WaitForSingleObject/WaitForMultipleObjects
// call Signaled() and, for the object that satisfies the wait, Acquire(),
// both under the lock. An object whose state changes without notice (a child
// process) returns a poll interval and is checked at that rate.
#pragma once

#include <memory>
#include <mutex>

#include "win32/base.h"

#pragma GCC visibility push(default)

class QvKernelObject {
 public:
  virtual ~QvKernelObject();
  virtual bool Waitable() const { return false; }
  virtual bool Signaled() { return false; }
  // Takes the signal (auto-reset events reset, semaphores count down, mutexes
  // become owned). Returns WAIT_OBJECT_0 or WAIT_ABANDONED.
  virtual DWORD Acquire() { return WAIT_OBJECT_0; }
  virtual DWORD PollMilliseconds() const { return 0; }
  // Called by CloseHandle when the table's entry goes (the object itself lives
  // on while others hold it).
  virtual void Closed() {}

  // The waits under way on the object, under QvWaitLock(): a change of state
  // of an object that nobody waits for need wake no thread.
  unsigned waits = 0;
};

HANDLE QvInsertHandle(std::shared_ptr<QvKernelObject> object);
std::shared_ptr<QvKernelObject> QvLookupHandle(HANDLE handle);
template <class T>
std::shared_ptr<T> QvLookupHandleAs(HANDLE handle) {
  return std::dynamic_pointer_cast<T>(QvLookupHandle(handle));
}
std::mutex& QvWaitLock();
void QvNotifyWaiters();

#pragma GCC visibility pop
