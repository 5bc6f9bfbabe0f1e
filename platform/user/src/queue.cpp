// The message queue: posted messages (from any thread), the raw input of the
// presenter and the tests, paint messages and timers on the tick count, with
// the virtual clock when QV_TICKS is fixed.
#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>

#include "win32/clock.h"
#include "win32/settings.h"
#include "win32/sync.h"
#include "wm.h"

namespace qvuser {

// Hands the program its next message from several sources, tried in a fixed order by
// NextMessageFiltered: posted messages, the quit flag, raw input, painting, then due timers.
// GetMessageW alternates that scan with WaitForWork until something matches, while PeekMessageW
// scans once. Posting appends under the queue's lock and signals `wake`. A message then goes
// through Pump or the program's own loop to DispatchMessageW, which calls a timer callback or the
// window procedure. Scans and waits share the single Queue behind Q(), and a wait promises no
// message, so a scan has to follow it.
void CollectGraveyard();
bool PresenterActive();
bool PresenterWait(ULONGLONG timeoutMs);  // false when no event came

namespace {

// `due` is an absolute time on the clock of Now(), and `interval` is at least 10 because SetTimer
// clamps it.
struct Timer {
  HWND hwnd;
  UINT_PTR id;
  UINT interval;
  ULONGLONG due;
  TIMERPROC proc;
};

// `lock` covers `posted`, `quit` and `quitCode`. The input and timer lists are used without it, so
// they must stay on one thread.
struct Queue {
  std::mutex lock;
  std::condition_variable wake;
  std::deque<MSG> posted;
  // A flag rather than a queued entry, so that WM_QUIT comes after the posted messages, whenever
  // quitting was asked for.
  bool quit = false;
  int quitCode = 0;
  std::deque<InputEvent> input;  // the user-interface thread's only
  std::vector<Timer> timers;
  UINT_PTR nextTimerId = 0x7F00;
  DWORD lastTime = 0;
  DWORD lastPos = 0;
};

Queue& Q() {
  // Allocated once and not destroyed at exit, so that a thread still posting during shutdown finds
  // a live queue.
  static Queue* q = new Queue;
  return *q;
}

bool Matches(const MSG& m, HWND hwnd, UINT lo, UINT hi) {
  // A window filter also accepts messages for the window's descendants; a null filter accepts any
  // window.
  if (hwnd && m.hwnd != hwnd && !IsChild(hwnd, m.hwnd)) return false;
  if (lo == 0 && hi == 0) return true;
  return m.message >= lo && m.message <= hi;
}

void Stamp(MSG* m) {
  m->time = GetTickCount();
  POINT p = CursorPos();
  m->pt = p;
  Q().lastTime = m->time;
  // The WORD casts keep the low 16 bits, so a negative coordinate survives as two's complement: x
  // = -5 is stored as 0xFFFB and reads back as -5 when taken as signed.
  Q().lastPos = static_cast<DWORD>(MAKELONG(static_cast<WORD>(p.x), static_cast<WORD>(p.y)));
}

// The earliest timer that is due, or null.
Timer* DueTimer(HWND filter) {
  // The result points into the timer vector, so it holds only until a timer is added or removed.
  Timer* best = nullptr;
  const ULONGLONG now = Now();
  for (Timer& t : Q().timers) {
    if (t.due > now) continue;
    if (filter && t.hwnd != filter && !IsChild(filter, t.hwnd)) continue;
    // The strict comparison lets the timer that stands earlier in the list win when two are due at
    // the same time.
    if (!best || t.due < best->due) best = &t;
  }
  return best;
}

}  // namespace

ULONGLONG Now() { return GetTickCount64(); }

bool VirtualClock() { return !QvGetSetting("QV_TICKS").empty(); }

void QueueInput(const InputEvent& e) { Q().input.push_back(e); }

bool HasTimers() { return !Q().timers.empty(); }

ULONGLONG NextTimerDue() {
  // All bits set means that there is no timer; WaitForWork tests for this value before it computes
  // a wait.
  ULONGLONG due = ~0ULL;
  for (const Timer& t : Q().timers) due = std::min(due, t.due);
  return due;
}

// Timers are not counted here, so WaitMessage goes on to WaitForWork, which waits for the next
// one.
bool HasPendingWork() {
  {
    std::lock_guard<std::mutex> g(Q().lock);
    if (!Q().posted.empty() || Q().quit) return true;
  }
  return !Q().input.empty() || NextToPaint() != nullptr;
}

void RemoveWindowMessages(HWND hwnd) {
  std::lock_guard<std::mutex> g(Q().lock);
  auto& p = Q().posted;
  p.erase(std::remove_if(p.begin(), p.end(), [&](const MSG& m) { return m.hwnd == hwnd; }), p.end());
}

void KillWindowTimers(HWND hwnd) {
  auto& t = Q().timers;
  t.erase(std::remove_if(t.begin(), t.end(), [&](const Timer& x) { return x.hwnd == hwnd; }), t.end());
}

static bool NextMessageFiltered(MSG* msg, HWND hwnd, UINT lo, UINT hi, bool remove, bool timers) {
  CollectGraveyard();
  Queue& q = Q();
  {
    std::lock_guard<std::mutex> g(q.lock);
    for (auto it = q.posted.begin(); it != q.posted.end();) {
      // Messages whose window has been destroyed are dropped during the scan, even by a peek.
      // Those with a null window are thread messages and stay.
      if (it->hwnd && !Get(it->hwnd)) {
        it = q.posted.erase(it);
        continue;
      }
      if (Matches(*it, hwnd, lo, hi)) {
        *msg = *it;
        if (remove) q.posted.erase(it);
        return true;
      }
      ++it;
    }
    // WM_QUIT is given only to a caller without a message range, so a loop that filters by number
    // leaves the flag set for an outer loop.
    if (q.quit && (lo == 0 && hi == 0)) {
      *msg = MSG{nullptr, WM_QUIT, static_cast<WPARAM>(q.quitCode), 0, GetTickCount(), CursorPos()};
      if (remove) q.quit = false;
      return true;
    }
  }
  while (!q.input.empty() && (lo == 0 || lo <= WM_MOUSELAST)) {
    InputEvent e = q.input.front();
    // The event leaves the input list before it is cooked, and cooking may yield no message. A
    // finished message that is not taken is therefore stored as posted instead of being cooked a
    // second time.
    q.input.pop_front();
    MSG m{};
    if (!CookInput(e, &m)) continue;
    Stamp(&m);
    if (!remove || !Matches(m, hwnd, lo, hi)) {
      // Not taken now: it waits at the front of the posted messages.
      std::lock_guard<std::mutex> g(q.lock);
      q.posted.push_front(m);
      if (!Matches(m, hwnd, lo, hi)) return false;
    }
    *msg = m;
    return true;
  }
  // WM_PAINT is made up on demand and is stored nowhere. It comes back as long as NextToPaint
  // names the window, whatever `remove` says.
  if (lo == 0 || (lo <= WM_PAINT && hi >= WM_PAINT)) {
    if (Window* w = NextToPaint()) {
      if (!hwnd || w->handle == hwnd || IsChild(hwnd, w->handle)) {
        *msg = MSG{w->handle, WM_PAINT, 0, 0, 0, {}};
        Stamp(msg);
        return true;
      }
    }
  }
  if (timers && (lo == 0 || (lo <= WM_TIMER && hi >= WM_TIMER))) {
    if (Timer* t = DueTimer(hwnd)) {
      *msg = MSG{t->hwnd, WM_TIMER, t->id, reinterpret_cast<LPARAM>(t->proc), 0, {}};
      Stamp(msg);
      // The next due time counts from now, not from the old one, so a late timer does not fire in
      // a burst. With an interval of 50 and a due time of 1000, a fetch at 1180 gives one message
      // and a new due time of 1230.
      if (remove) t->due = Now() + std::max<UINT>(t->interval, 1);
      return true;
    }
  }
  return false;
}

bool NextMessage(MSG* msg, bool remove) { return NextMessageFiltered(msg, nullptr, 0, 0, remove, true); }

// Returns false only when no timer is set, no presenter is active, nothing posted is found and the
// caller forbids blocking. True means scan again, not that a message is there.
bool WaitForWork(bool mayBlock) {
  Queue& q = Q();
  const ULONGLONG due = NextTimerDue();
  if (PresenterActive()) {
    ULONGLONG now = Now();
    // Without a timer this asks for 50 ms, with one due in 20 ms for 20, and with an overdue one
    // for 0. The cap matters because a post signals `wake`, which this branch does not wait on.
    ULONGLONG wait = due == ~0ULL ? 50 : (due > now ? std::min<ULONGLONG>(due - now, 50) : 0);
    PresenterWait(wait);
    if (VirtualClock() && due != ~0ULL && Now() < due) Sleep(static_cast<DWORD>(due - Now()));
    return true;
  }
  if (VirtualClock()) {
    if (due != ~0ULL) {
      ULONGLONG now = Now();
      // The cap keeps the 64-bit difference within what Sleep's DWORD can carry.
      if (due > now) Sleep(static_cast<DWORD>(std::min<ULONGLONG>(due - now, 0x7FFFFFFF)));
      return true;
    }
    if (!mayBlock) return false;
    std::unique_lock<std::mutex> g(q.lock);
    q.wake.wait(g, [&] { return !q.posted.empty() || q.quit; });
    return true;
  }
  std::unique_lock<std::mutex> g(q.lock);
  // Tested under the lock, because another thread may have posted since the caller's scan and its
  // signal would already be gone.
  if (!q.posted.empty() || q.quit) return true;
  if (due != ~0ULL) {
    ULONGLONG now = Now();
    // An early or spurious wake-up does no harm to GetMessageW, which scans again and returns here
    // if nothing matched.
    if (due > now) q.wake.wait_for(g, std::chrono::milliseconds(due - now));
    return true;
  }
  if (!mayBlock) return false;
  q.wake.wait(g, [&] { return !q.posted.empty() || q.quit; });
  return true;
}

void Pump(const MSG& msg) {
  if (ModalFilter(msg)) return;
  if (msg.message >= WM_KEYFIRST && msg.message <= WM_KEYLAST) {
    if (Window* w = Get(msg.hwnd)) {
      // The dialog manager's keys for the dialog holding the window (the
      // outermost one, so that a page's keys reach its sheet).
      Window* dlg = nullptr;
      // The walk goes on to the top and overwrites `dlg` at each dialog, so the last one found is
      // the outermost.
      for (Window* p = w; p && p != Desktop(); p = p->parent)
        if (IsDialog(p)) dlg = p;
      if (dlg) {
        MSG copy = msg;
        if (IsDialogMessageW(dlg->handle, &copy)) return;
      }
    }
  }
  TranslateMessage(&msg);
  DispatchMessageW(&msg);
}

// Timers are left out, so no timer callback runs from inside this call.
void PumpPending() {
  MSG msg;
  int guard = 0;
  while (NextMessageFiltered(&msg, nullptr, 0, 0, true, false)) {
    if (msg.message == WM_QUIT) {
      // Taking WM_QUIT cleared the flag; setting it again lets the program's own loop see it too.
      PostQuitMessage(static_cast<int>(msg.wParam));
      return;
    }
    Pump(msg);
    if (++guard > 100000) break;  // a window that keeps posting to itself
  }
}

}  // namespace qvuser

using namespace qvuser;

extern "C" {

BOOL WINAPI PostMessageW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
  if (hWnd == reinterpret_cast<HWND>(0xFFFF)) {  // HWND_BROADCAST: to every top-level window
    // The recursion runs before the lock is taken, since a std::mutex must not be locked twice by
    // one thread.
    for (Window* t : TopLevels()) PostMessageW(t->handle, Msg, wParam, lParam);
    return TRUE;
  }
  Queue& q = Q();
  {
    std::lock_guard<std::mutex> g(q.lock);
    // The handle is not checked here; if its window is gone by the time of the scan, the message
    // is dropped there.
    q.posted.push_back(MSG{hWnd, Msg, wParam, lParam, GetTickCount(), {}});
  }
  q.wake.notify_all();
  return TRUE;
}

BOOL WINAPI PostThreadMessageW(DWORD, UINT Msg, WPARAM wParam, LPARAM lParam) {
  return PostMessageW(nullptr, Msg, wParam, lParam);
}

void WINAPI PostQuitMessage(int nExitCode) {
  Queue& q = Q();
  {
    std::lock_guard<std::mutex> g(q.lock);
    q.quit = true;
    // A second call before WM_QUIT is taken replaces the exit code, and one message results.
    q.quitCode = nExitCode;
  }
  q.wake.notify_all();
}

BOOL WINAPI PeekMessageW(LPMSG lpMsg, HWND hWnd, UINT lo, UINT hi, UINT remove) {
  if (!lpMsg) return FALSE;
  if (NextMessageFiltered(lpMsg, hWnd, lo, hi, (remove & PM_REMOVE) != 0, true)) return TRUE;
  // A program that polls lets the virtual clock and the presenter move on.
  if (PresenterActive()) PresenterWait(0);
  return FALSE;
}

BOOL WINAPI GetMessageW(LPMSG lpMsg, HWND hWnd, UINT lo, UINT hi) {
  if (!lpMsg) return -1;
  for (;;) {
    if (NextMessageFiltered(lpMsg, hWnd, lo, hi, true, true)) return lpMsg->message != WM_QUIT;
    WaitForWork(true);
  }
}

BOOL WINAPI WaitMessage() {
  if (HasPendingWork()) return TRUE;
  WaitForWork(true);
  return TRUE;
}

LRESULT WINAPI DispatchMessageW(const MSG* lpMsg) {
  if (!lpMsg) return 0;
  // The repeat timer of a pressed scroll bar is consumed here, before the window procedure could
  // see it.
  if (HandleScrollTimer(*lpMsg)) return 0;
  if (lpMsg->message == WM_TIMER && lpMsg->lParam) {
    auto proc = reinterpret_cast<TIMERPROC>(lpMsg->lParam);
    proc(lpMsg->hwnd, WM_TIMER, lpMsg->wParam, lpMsg->time);
    return 0;
  }
  Window* w = Get(lpMsg->hwnd);
  if (!w) return 0;
  // The handler may destroy the window, so `w` must be looked up again before it is used after
  // this call.
  LRESULT r = Send(w, lpMsg->message, lpMsg->wParam, lpMsg->lParam);
  if (lpMsg->message == WM_PAINT) {
    // A window that painted nothing is validated, so that it is not asked
    // again and again.
    if ((w = Get(lpMsg->hwnd)) && !w->update.Empty()) {
      w->update.Clear();
      w->erase = false;
    }
  }
  return r;
}

DWORD WINAPI GetMessageTime() { return Q().lastTime; }
DWORD WINAPI GetMessagePos() { return Q().lastPos; }
BOOL WINAPI InSendMessage() { return FALSE; }
BOOL WINAPI MessageBeep(UINT) { return TRUE; }

UINT_PTR WINAPI SetTimer(HWND hWnd, UINT_PTR nIDEvent, UINT uElapse, TIMERPROC lpTimerFunc) {
  if (hWnd && !GetOrFail(hWnd)) return 0;
  Queue& q = Q();
  uElapse = std::clamp<UINT>(uElapse, 10, 0x7FFFFFFF);
  // A timer without a window gets a fresh id and the caller's id is ignored; the first one is
  // 0x7F01.
  if (!hWnd) nIDEvent = ++q.nextTimerId;
  for (Timer& t : q.timers)
    if (t.hwnd == hWnd && t.id == nIDEvent) {
      t.interval = uElapse;
      t.due = Now() + uElapse;
      t.proc = lpTimerFunc;
      // Zero means failure, so a window timer with id 0 reports 1. It is still stored under 0, and
      // KillTimer needs that 0.
      return hWnd ? (nIDEvent ? nIDEvent : 1) : nIDEvent;
    }
  q.timers.push_back(Timer{hWnd, nIDEvent, uElapse, Now() + uElapse, lpTimerFunc});
  return hWnd ? (nIDEvent ? nIDEvent : 1) : nIDEvent;
}

BOOL WINAPI KillTimer(HWND hWnd, UINT_PTR uIDEvent) {
  auto& t = Q().timers;
  auto it = std::find_if(t.begin(), t.end(), [&](const Timer& x) { return x.hwnd == hWnd && x.id == uIDEvent; });
  if (it == t.end()) return FALSE;
  t.erase(it);
  // A WM_TIMER already taken from the queue is not dispatched again.
  std::lock_guard<std::mutex> g(Q().lock);
  auto& p = Q().posted;
  p.erase(std::remove_if(p.begin(), p.end(),
                         [&](const MSG& m) { return m.message == WM_TIMER && m.hwnd == hWnd && m.wParam == uIDEvent; }),
          p.end());
  return TRUE;
}

}  // extern "C"
