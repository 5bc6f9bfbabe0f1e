// Benchmark of the Advanced page's first activation over a system root of
// its own: the model's driver with 30 printers and a working watermark INI
// of 200 watermarks, every printer with its keys, the template merged
// already. Prints
//   ms advanced-first-activation: <n>   WM_INITDIALOG of template 102, the
//       first PSN_SETACTIVE and the page painted (at most 200)
// and for each target "met" or "missed". The root is removed at the end.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "advanced_internal.h"
#include "benchutil.h"
#include "uibench.h"
#include "compstui/compstui.h"
#include "core/desc.h"
#include "core/forms.h"
#include "core/module.h"
#include "core/uicontext.h"
#include "core/watermark_ini.h"
#include "pages/controls.h"
#include "pages/sheet.h"
#include "pages/toolkit.h"
#include "pages/watermark.h"
#include "spooler/winspool.h"
#include "testsupport/system_root.h"
#include "user/dlgbuild.h"
#include "user/testing.h"
#include "win32/settings.h"
#include "win32/strings.h"
#include "win32/windows.h"

namespace {

using Clock = std::chrono::steady_clock;

// Builds the printers and the INI once, then opens and destroys the same page 21 times against one
// UiContext. Bench installs printers under the names NameOfPrinter gives, writes the text from
// WatermarkIni to the path the library reports, and only then creates the context, so the data is
// on disk before a page can read it. The same names head the INI's printer sections, which ties
// the two together. The context's device list is saved before the loop and put back for each page;
// Bench resets nothing else between runs.
constexpr char16_t kModel[] = u"KR-7300ZE series";
constexpr int kPrinterCount = 30, kMarks = 200, kRuns = 20;

// Printer 0 bears the model name itself because Bench opens kModel; the others are numbered, such
// as "Advanced bench printer 7".
std::string NameOfPrinter(int i) {
  return i == 0 ? QvUtf16ToUtf8(kModel) : "Advanced bench printer " + std::to_string(i);
}

// 200 watermarks with their sections, then each printer's current and page
// watermarks.
std::string WatermarkIni() {
  // Three strings grow side by side because each watermark adds a line to the list and also a
  // section of its own.
  std::string list = "[:qnwatermark:]\n", sections, printers;
  for (int i = 0; i < kMarks; ++i) {
    // Counting from 1000 keeps the titles equally long, from Stamp 1000 to Stamp 1199.
    const std::string title = "Stamp " + std::to_string(1000 + i);
    list += std::to_string(i) + "=" + title + "\n";
    // The values cycle so that neighbours differ: watermark 70 gets size 46, colour 22 and angle
    // 330.
    sections += "[" + title + "]\nStrings=" + title + "\nFont=Arial\nSize=" + std::to_string(36 + i % 60) +
                "\nStyle=0\nColor=" + std::to_string(i % 48) + "\nAngle=" + std::to_string((i * 15) % 360) +
                "\nx=0\ny=0\nAutoCenter=1\nScale=100\n";
  }
  for (int p = 0; p < kPrinterCount; ++p) {
    // Printers refer to watermarks by their index in the list, and the modulus keeps it below
    // kMarks: printer 19 gets 209 % 200 = 9 as Current and 74 as Other.
    printers.append("[").append(NameOfPrinter(p)).append("]\nCurrent=").append(std::to_string((p * 11) % kMarks));
    printers.append("\nOther=").append(std::to_string((p * 3 + 17) % kMarks)).append("\n");
    for (int page = 1; page <= 4; ++page)
      printers += std::to_string(page) + "=" + std::to_string((p + page * 37) % kMarks) + "\n";
  }
  return list + sections + printers;
}

// TRUE for WM_INITDIALOG lets the dialog manager set the focus; FALSE for other messages leaves
// them to its default handling.
INT_PTR CALLBACK HostProc(HWND, UINT msg, WPARAM, LPARAM) { return msg == WM_INITDIALOG; }

void Activate(HWND host, HWND page) {
  // Property sheet notification codes are negative, hence the cast for the unsigned code field.
  NMHDR n{host, 0, static_cast<UINT>(PSN_SETACTIVE)};
  SendMessageW(page, WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&n));
}

int Bench(const QvScopedSystemRoot& root) {
  std::vector<std::string> names;
  for (int p = 0; p < kPrinterCount; ++p) names.push_back(NameOfPrinter(p));
  // This also sets g_hResourceModule, which the context and the page template below depend on.
  if (!qvbench::InstallModelSheets(root, "bench_advanced", names)) return 1;

  HANDLE printer = nullptr;
  PRINTER_DEFAULTSW defaults{nullptr, nullptr, PRINTER_ALL_ACCESS};
  if (!OpenPrinterW(kModel, &printer, &defaults)) return 1;
  WCHAR ini[MAX_PATH] = {}, master[MAX_PATH] = {};
  GetWatermarkIniPath(ini);
  GetWatermarkTemplatePath(printer, master);
  qvbench::PlaceRootFile(root, ini, WatermarkIni());
  qvbench::PlaceRootFile(root, master, "");

  UiContext* c = CreateUiContext(printer, nullptr, FALSE);
  if (c == nullptr) return 1;
  c->bPermission = 1;
  c->hResStrings = c->hResDialogs = g_hResourceModule;
  c->DevMode.priv.WMark |= 1;
  const DWORD devices = c->cDeviceList;
  DWORD list[32];
  std::copy(c->DeviceList, c->DeviceList + 32, list);

  QvDialogBuilder b(u"Advanced", 0, 0, 356, 266, WS_POPUP | WS_CAPTION | DS_SETFONT);
  HWND host = CreateDialogIndirectParamW(nullptr, b.Template(), nullptr, HostProc, 0);
  ShowWindow(host, SW_SHOW);
  PROPSHEETPAGEW psp{};
  psp.dwSize = sizeof psp;
  // The page is created without a real sheet, so this structure is passed as the WM_INITDIALOG
  // parameter and carries the context in its lParam.
  psp.lParam = reinterpret_cast<LPARAM>(c);

  double total = 0, first = 0;
  // Run 0 is the cold one and is reported apart, without a target. Runs 1 to 20 make up the mean,
  // so the total is divided by kRuns although the loop runs 21 times.
  for (int run = 0; run <= kRuns; ++run) {
    // Every page starts from the sheet's device list.
    c->cDeviceList = devices;
    std::copy(list, list + 32, c->DeviceList);
    const auto start = Clock::now();
    HWND page = CreateDialogParamW(g_hResourceModule, MAKEINTRESOURCEW(102), host, AdvancedPageDlgProc,
                                   reinterpret_cast<LPARAM>(&psp));
    if (page == nullptr) {
      std::fprintf(stderr, "bench_advanced: the page does not open\n");
      return 1;
    }
    ShowWindow(page, SW_SHOW);
    Activate(host, page);
    // Painting would otherwise wait for the message queue, so it is forced and the queue pumped
    // before the clock is read.
    UpdateWindow(host);
    QvUiPump();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (run == 0) {
      first = seconds;
      if (SendDlgItemMessageW(page, kIdWmList, LB_GETCOUNT, 0, 0) != kMarks)
        std::fprintf(stderr, "bench_advanced: the watermark list does not hold the 200 watermarks\n");
    } else {
      total += seconds;
    }
    // Teardown falls outside the timed span, and the next run finds no earlier page on the host.
    DestroyWindow(page);
    QvUiPump();
  }
  std::printf("ms advanced-first-activation-cold: %s\n", qvbench::Number(first * 1000, 3).c_str());
  qvbench::Targets targets;
  targets.Report("ms advanced-first-activation", total / kRuns * 1000, 200);

  qvbench::EndPageBench(host, c, printer);
  targets.PrintTargets();
  return 0;
}

}  // namespace

int main() {
  // Declared before the call to Bench, so the root outlives everything that Bench opens in it.
  QvScopedSystemRoot root;
  qvbench::StartHeadlessUi();
  return Bench(root);
}
