// Benchmark of the Basic page over a system root of its own with the model's
// driver on a port the back end prints to (so that every N-up is offered)
// and its bitmap library. Prints
//   ms basic-change: <n>   a user's choice in Multiple Page (2 in 1 and 4 in
//       1 in turn) until the layout preview is recomposed and the page
//       repainted to pixels (at most 16)
//   ms basic-paint: <n>    page 101 painted whole, its controls and pictures
//       included (at most 16)
// each the mean of the runs, and for each target "met" or "missed". The root
// is removed at the end.
#include <cstdio>
#include <string>

#include "benchutil.h"
#include "compstui/compstui.h"
#include "core/uicontext.h"
#include "pages/sheet.h"
#include "spooler/winspool.h"
#include "uibench.h"
#include "user/dlgbuild.h"
#include "win32/modules.h"

namespace {

constexpr char16_t kModel[] = u"KR-7300ZE series";
constexpr char16_t kBitmaps[] = u"C:\\Windows\\System32\\spool\\drivers\\W32X86\\3\\qvuibmp.DLL";

qvbench::Targets g_targets;

INT_PTR CALLBACK HostProc(HWND, UINT msg, WPARAM, LPARAM) { return msg == WM_INITDIALOG; }

int Bench(const QvScopedSystemRoot& root) {
  if (!qvbench::InstallModelSheets(root, "bench_basicpage", {"KR-7300ZE series"})) return 1;
  HANDLE printer = nullptr;
  PRINTER_DEFAULTSW defaults{nullptr, nullptr, PRINTER_ALL_ACCESS};
  if (!OpenPrinterW(kModel, &printer, &defaults)) return 1;
  UiContext* c = CreateUiContext(printer, nullptr, FALSE);
  if (c == nullptr) return 1;
  c->bPermission = 1;
  c->hResStrings = c->hResDialogs = g_hResourceModule;
  c->hBitmapModule = LoadLibraryW(kBitmaps);
  if (c->hBitmapModule == nullptr) {
    std::fprintf(stderr, "bench_basicpage: no bitmap library\n");
    return 1;
  }

  QvDialogBuilder b(u"Basic", 0, 0, 356, 266, WS_POPUP | WS_CAPTION | DS_SETFONT);
  HWND host = CreateDialogIndirectParamW(nullptr, b.Template(), nullptr, HostProc, 0);
  PROPSHEETPAGEW psp{};
  psp.dwSize = sizeof psp;
  psp.lParam = reinterpret_cast<LPARAM>(c);
  HWND page = CreateDialogParamW(g_hResourceModule, MAKEINTRESOURCEW(101), host, BasicPageDlgProc,
                                 reinterpret_cast<LPARAM>(&psp));
  if (host == nullptr || page == nullptr) {
    std::fprintf(stderr, "bench_basicpage: the page did not open\n");
    return 1;
  }
  ShowWindow(host, SW_SHOW);
  ShowWindow(page, SW_SHOW);
  NMHDR active{host, 0, static_cast<UINT>(PSN_SETACTIVE)};
  SendMessageW(page, WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&active));
  QvUiPump();

  HWND nup = GetDlgItem(page, 1009), preview = GetDlgItem(page, 1000);
  LONG next = 2;
  const double change = qvbench::TimedRuns(
      [&] {
        QvUiSelectData(nup, next);
        QvUiPump();
        QvUiPixel(preview, 40, 40);
        next = next == 2 ? 4 : 2;
      },
      50);
  if (c->DevMode.priv.MultiPage != 2 && c->DevMode.priv.MultiPage != 4) {
    std::fprintf(stderr, "bench_basicpage: the N-up choice did not reach the page\n");
    return 1;
  }
  g_targets.Report("ms basic-change", change * 1000, 16);

  const double paint = qvbench::TimedRuns(
      [&] {
        RedrawWindow(page, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
        QvUiPixel(page, 10, 10);
      },
      50);
  g_targets.Report("ms basic-paint", paint * 1000, 16);
  g_targets.PrintTargets();

  DestroyWindow(host);
  ClosePrinter(printer);
  return 0;
}

}  // namespace

int main() {
  QvScopedSystemRoot root;
  qvbench::StartHeadlessUi();
  return Bench(root);
}
