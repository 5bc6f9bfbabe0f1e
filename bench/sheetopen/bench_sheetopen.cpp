// Benchmark of the printing preferences over a system root of its own with
// the model's driver, its description cache already made. Each run is a
// fresh process (this program again, with --run), as an application that
// opens the printing preferences is; it prints
//   ms document-sheet-open: <n>   DocumentPropertiesW with DM_IN_PROMPT on the
//       user's DEVMODE until the Basic page is painted to pixels: the
//       configuration module loaded, INIT with the option tree and the paper
//       correction, the Basic page's WM_INITDIALOG and first paint (at most 200)
//   ms ok-to-stored: <n>          OK pressed until the result is stored as the
//       user's DEVMODE, level 9 (at most 50)
// each the median of the runs, and for each target "met" or "missed". The
// root is removed at the end.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "benchutil.h"
#include "compstui/compstui.h"
#include "spooler/winddiui.h"
#include "spooler/winspool.h"
#include "testsupport/system_root.h"
#include "user/testing.h"
#include "win32/settings.h"
#include "win32/windows.h"

namespace {

using Clock = std::chrono::steady_clock;
using qvbench::Number;

constexpr char16_t kModel[] = u"KR-7300ZE series";
constexpr int kRuns = 7;

double Ms(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double, std::milli>(b - a).count(); }

// One run in this process: opens the sheet, then presses OK. Prints the two
// figures on one line; false when the sheet did not open or store.
bool RunOnce() {
  QvSetSetting("QV_PRESENT", "0");
  std::u16string name = kModel;
  HANDLE printer = nullptr;
  if (!OpenPrinterW(name.data(), &printer, nullptr)) return false;
  DWORD needed = 0;
  GetPrinterW(printer, 9, nullptr, 0, &needed);
  std::vector<uint64_t> info(needed / 8 + 1), out(4096 / 8 + 1);
  if (!needed || !GetPrinterW(printer, 9, reinterpret_cast<LPBYTE>(info.data()), needed, &needed)) return false;
  DEVMODEW* in = reinterpret_cast<PRINTER_INFO_9W*>(info.data())->pDevMode;
  auto* dm = reinterpret_cast<DEVMODEW*>(out.data());
  Clock::time_point start, shown, ok;
  QvUiOnModal(QvModalKind::kSheet, u"", [&](HWND sheet) {
    // The first page to pixels.
    std::vector<HWND> pages = QvSheetPages(sheet);
    if (!pages.empty() && pages[0]) QvUiPixel(pages[0], 10, 10);
    shown = Clock::now();
    for (HWND c = GetWindow(sheet, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT))
      if (GetDlgCtrlID(c) == IDOK) {
        ok = Clock::now();
        QvUiClick(c);
        break;
      }
  });
  start = Clock::now();
  LONG result = DocumentPropertiesW(nullptr, printer, name.data(), dm, in,
                                    DM_IN_BUFFER | DM_IN_PROMPT | DM_OUT_BUFFER | DM_USER_DEFAULT);
  PRINTER_INFO_9W stored{dm};
  bool done = result == IDOK && SetPrinterW(printer, 9, reinterpret_cast<LPBYTE>(&stored), 0);
  Clock::time_point end = Clock::now();
  ClosePrinter(printer);
  if (!done) return false;
  std::printf("%s %s\n", Number(Ms(start, shown), 3).c_str(), Number(Ms(ok, end), 3).c_str());
  return true;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// A fresh process of this program on the root; its two figures.
bool Child(const char* self, double* open, double* stored) {
  int pipes[2];
  if (pipe(pipes) != 0) return false;
  pid_t pid = fork();
  if (pid == 0) {
    dup2(pipes[1], STDOUT_FILENO);
    close(pipes[0]);
    close(pipes[1]);
    execl(self, self, "--run", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(pipes[1]);
  std::string text;
  char buffer[256];
  for (ssize_t n; (n = read(pipes[0], buffer, sizeof buffer)) > 0;) text.append(buffer, size_t(n));
  close(pipes[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 && std::sscanf(text.c_str(), "%lf %lf", open, stored) == 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string(argv[1]) == "--run") return RunOnce() ? 0 : 1;
  QvScopedSystemRoot root;
  setenv("QV_ROOT", root.Root().c_str(), 1);
  std::string install = std::string("env QV_ADMIN=1 '") + QVSPOOL_BIN + "' add-printer --package '" QV_PACKAGE_DIR
                        "' >/dev/null 2>&1";
  if (std::system(install.c_str()) != 0) {
    std::fprintf(stderr, "bench_sheetopen: the printer cannot be installed\n");
    return 1;
  }
  // The first run makes the description cache; it is not counted.
  double open = 0, stored = 0;
  if (!Child(argv[0], &open, &stored)) {
    std::fprintf(stderr, "bench_sheetopen: the printing preferences did not open and store\n");
    return 1;
  }
  std::vector<double> opens, stores;
  for (int i = 0; i < kRuns; ++i) {
    if (!Child(argv[0], &open, &stored)) {
      std::fprintf(stderr, "bench_sheetopen: a run failed\n");
      return 1;
    }
    opens.push_back(open);
    stores.push_back(stored);
  }
  const double o = Median(opens), s = Median(stores);
  std::printf("ms document-sheet-open: %s\n", Number(o, 3).c_str());
  std::printf("ms ok-to-stored: %s\n", Number(s, 3).c_str());
  std::printf("target ms document-sheet-open at most 200: %s\n", o <= 200 ? "met" : "missed");
  std::printf("target ms ok-to-stored at most 50: %s\n", s <= 50 ? "met" : "missed");
  return 0;
}
