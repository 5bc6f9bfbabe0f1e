// Benchmark of the readback exchange over a system root of its own with the
// model's printer and the readback tool installed (qvspool add-printer and
// install-tools); it prints
//   ms readback-round-trip: <n>   the option readback's request (the atom,
//       the readback INI, the launch of the real qvtool.EXE) until the tool
//       has answered and deleted the atom (at most 250, so that the first
//       500 ms tick after the request finds the answer)
// the median of the runs, and whether the target is met. The root is
// removed at the end.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "benchutil.h"
#include "uibench.h"
#include "core/desc.h"
#include "core/uicontext.h"
#include "readback.h"
#include "spooler/winspool.h"
#include "testsupport/system_root.h"
#include "user/dlgbuild.h"
#include "user/testing.h"
#include "win32/windows.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr char16_t kModel[] = u"KR-7300ZE series";
constexpr int kRuns = 9;

double Ms(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double, std::milli>(b - a).count(); }

INT_PTR CALLBACK Asker(HWND, UINT msg, WPARAM, LPARAM) { return msg == WM_INITDIALOG; }

// One round trip; a negative figure when the tool did not answer in time.
double RoundTrip(UiContext* c, HWND asker) {
  if (!StartReadback(c, asker, ReadbackRequest::kOptions)) return -1;
  const Clock::time_point start = Clock::now();
  LONG result = 0;
  if (ReadbackTick(c, asker, &result) != ReadbackStatus::kWaiting) return -1;
  while (GlobalFindAtomW(kReadbackAtomName) != 0) {
    if (Clock::now() - start > std::chrono::seconds(10)) return -1;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  const double ms = Ms(start, Clock::now());
  const ReadbackStatus end = ReadbackTick(c, asker, &result);
  return end == ReadbackStatus::kEnded && result == 1 ? ms : -1;
}

}  // namespace

int main() {
  QvScopedSystemRoot root;
  setenv("QV_ROOT", root.Root().c_str(), 1);
  const std::string spool = std::string("env QV_ADMIN=1 '") + QVSPOOL_BIN + "' ";
  if (std::system((spool + "add-printer --package '" QV_PACKAGE_DIR "' >/dev/null 2>&1").c_str()) != 0 ||
      std::system((spool + "install-tools >/dev/null 2>&1").c_str()) != 0) {
    std::fprintf(stderr, "bench_readback: the printer or the readback tool cannot be installed\n");
    return 1;
  }
  QvSetSetting("QV_PRESENT", "0");
  std::u16string name = kModel;
  HANDLE printer = nullptr;
  if (!OpenPrinterW(name.data(), &printer, nullptr)) return 1;
  UiContext* c = CreateUiContext(printer, nullptr, FALSE);
  if (c == nullptr) {
    std::fprintf(stderr, "bench_readback: no context for the printer\n");
    return 1;
  }
  QvDialogBuilder b(u"Asker", 0, 0, 100, 60, WS_POPUP | WS_CAPTION | DS_SETFONT);
  HWND asker = CreateDialogIndirectParamW(nullptr, b.Template(), nullptr, Asker, 0);
  std::vector<double> runs;
  RoundTrip(c, asker);  // the first start pays for the file caches
  for (int i = 0; i < kRuns; ++i) {
    const double ms = RoundTrip(c, asker);
    if (ms < 0) {
      std::fprintf(stderr, "bench_readback: the tool did not answer\n");
      return 1;
    }
    runs.push_back(ms);
  }
  std::sort(runs.begin(), runs.end());
  qvbench::Targets targets;
  targets.Report("ms readback-round-trip", runs[runs.size() / 2], 250);
  targets.PrintTargets();
  qvbench::EndPageBench(asker, c, printer);
  return 0;
}
