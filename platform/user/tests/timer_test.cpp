// Timers on the tick count, and the virtual clock of QV_TICKS.
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "user/ui_test.h"
#include "user/winuser.h"
#include "win32/clock.h"
#include "win32/sync.h"
#include "win32/system.h"
#include "win32/clock.h"

namespace {

// Shared by a test and the window procedure: the test sets the two settings before it starts the
// timer, and the procedure fills `at`. A zero switches a setting off: `at` holds at least one
// entry when stopAfter is compared, so 0 never posts a quit.
struct TimerLog {
  std::vector<DWORD> at;  // tick counts of the WM_TIMERs
  int stopAfter = 0;
  UINT secondInterval = 0;
};
// Set at the end of SetUp and cleared first in TearDown, so a WM_TIMER outside that span goes to
// DefWindowProcW and not into the log.
TimerLog* g_timers = nullptr;

LRESULT CALLBACK TimerWindow(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_TIMER && g_timers && wp == 7) {
    g_timers->at.push_back(GetTickCount());
    // The first one restarts the same timer at its second interval.
    if (g_timers->at.size() == 1 && g_timers->secondInterval) SetTimer(hwnd, 7, g_timers->secondInterval, nullptr);
    // The timer is killed before the quit is posted, so no further tick follows the counted ones;
    // WM_QUIT then makes GetMessageW return 0, which ends Loop.
    if (static_cast<int>(g_timers->at.size()) == g_timers->stopAfter) {
      KillTimer(hwnd, 7);
      PostQuitMessage(0);
    }
    return 0;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

class TimerTest : public QvUiTest {
 protected:
  void SetUp() override {
    QvUiTest::SetUp();
    WNDCLASSW wc{};
    wc.lpfnWndProc = TimerWindow;
    wc.lpszClassName = u"QvTimerTestWindow";
    RegisterClassW(&wc);
    hwnd_ = CreateWindowExW(0, u"QvTimerTestWindow", u"timers", WS_OVERLAPPED, 0, 0, 100, 100, nullptr, nullptr,
                            nullptr, nullptr);
    ASSERT_NE(hwnd_, nullptr);
    g_timers = &log_;
  }
  void TearDown() override {
    g_timers = nullptr;
    QvUiTest::TearDown();
    // The tests leave hwnd_ open, and a class cannot be unregistered while a window uses it, so
    // this comes after the base teardown.
    UnregisterClassW(u"QvTimerTestWindow", nullptr);
  }
  // A message loop until WM_QUIT.
  static void Loop() {
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }
  // The first gap counts from `start`, each later one from the tick before it: start 1000 with
  // ticks 1400 and 1450 gives 400, 50. DWORD subtraction stays right when the tick count wraps.
  std::vector<DWORD> Gaps(DWORD start) const {
    std::vector<DWORD> out;
    for (DWORD t : log_.at) {
      out.push_back(t - start);
      start = t;
    }
    return out;
  }

  HWND hwnd_ = nullptr;
  TimerLog log_;
};

TEST_F(TimerTest, FirstInterval400ThenRestartedAt50) {
  log_.stopAfter = 5;
  log_.secondInterval = 50;
  const DWORD start = GetTickCount();
  ASSERT_EQ(SetTimer(hwnd_, 7, 400, nullptr), 7u);
  Loop();
  EXPECT_EQ(Gaps(start), (std::vector<DWORD>{400, 50, 50, 50, 50}));
}

TEST_F(TimerTest, LongWaitOnTheVirtualClockTakesLittleRealTime) {
  log_.stopAfter = 240;
  const DWORD start = GetTickCount();
  const auto real = std::chrono::steady_clock::now();
  SetTimer(hwnd_, 7, 500, nullptr);
  Loop();
  const auto took = std::chrono::steady_clock::now() - real;
  ASSERT_EQ(log_.at.size(), 240u);
  // 240 ticks of 500 ms are 120000 ms, two minutes on the tick count, while the steady clock must
  // show under a second.
  EXPECT_EQ(log_.at.back() - start, 240u * 500u);
  EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(took).count(), 1000);
}

TEST_F(TimerTest, NothingAfterKillTimerAndOnePendingPerTimer) {
  SetTimer(hwnd_, 7, 100, nullptr);
  // A loop that falls behind sees one WM_TIMER, not one per interval missed.
  Sleep(1000);
  QvUiPump();
  MSG msg;
  int timers = 0;
  while (PeekMessageW(&msg, hwnd_, WM_TIMER, WM_TIMER, PM_REMOVE)) {
    ++timers;
    DispatchMessageW(&msg);
  }
  // Ten intervals of 100 ms went by in the Sleep. Both counts being 1 also shows that QvUiPump
  // left the WM_TIMER for this loop to fetch.
  EXPECT_EQ(timers, 1);
  EXPECT_EQ(log_.at.size(), 1u);
  EXPECT_TRUE(KillTimer(hwnd_, 7));
  QvUiAdvanceClock(10000);
  EXPECT_EQ(log_.at.size(), 1u);
  EXPECT_FALSE(KillTimer(hwnd_, 7));
}

TEST_F(TimerTest, PostedMessagesComeBeforeDueTimers) {
  SetTimer(hwnd_, 7, 100, nullptr);
  // The timer is already due when the message is posted, so the order seen below comes from
  // priority and not from age.
  Sleep(200);
  PostMessageW(hwnd_, WM_USER + 5, 0, 0);
  MSG msg;
  ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.message, static_cast<UINT>(WM_USER + 5));
  ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.message, static_cast<UINT>(WM_TIMER));
  KillTimer(hwnd_, 7);
}

}  // namespace
