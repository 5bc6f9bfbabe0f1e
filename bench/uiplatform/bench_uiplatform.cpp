// Benchmark of the window manager, headless, on the virtual clock: a dialog
// template of 60 controls (labels, edits, check boxes, radio buttons,
// drop-down lists of 8 items, list boxes of 20, scroll bars, push buttons).
// Prints
//   ms dialog-open-paint: <n>   CreateDialogIndirectParamW with WM_INITDIALOG
//       filling the lists, then shown and painted to pixels (at most 20)
//   ms repaint: <n>             RedrawWindow of all of it, painted (at most 8)
// each the median of its runs, and for each target "met" or "missed".
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "benchutil.h"
#include "gdi/display.h"
#include "testsupport/system_root.h"
#include "user/dlgbuild.h"
#include "user/testing.h"
#include "win32/settings.h"

namespace {

using B = QvDialogBuilder;
using Clock = std::chrono::steady_clock;
using qvbench::Number;

constexpr int kRows = 10;  // six controls a row

// The template: ten rows of a label, an edit, a check box, a radio button,
// a drop-down list and either a list box, a scroll bar or a push button.
B Template() {
  B b(u"Sixty Controls", 0, 0, 420, 16 + kRows * 22);
  for (int row = 0; row < kRows; ++row) {
    const short y = static_cast<short>(6 + row * 22);
    const WORD id = static_cast<WORD>(1000 + row * 10);
    b.Add(B::kStatic, static_cast<DWORD>(-1), 6, y + 2, 40, 8, SS_LEFT, u"&Label " + std::u16string(1, u'A' + row));
    b.Add(B::kEdit, id + 1, 50, y, 60, 12, ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP, u"Some text");
    b.Add(B::kButton, id + 2, 116, y, 60, 10, BS_AUTOCHECKBOX | WS_TABSTOP, u"Check");
    b.Add(B::kButton, id + 3, 180, y, 60, 10, BS_AUTORADIOBUTTON | (row % 2 ? 0 : WS_GROUP), u"Radio");
    b.Add(B::kComboBox, id + 4, 244, y, 70, 80, CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP);
    switch (row % 3) {
      case 0: b.Add(B::kListBox, id + 5, 320, y, 90, 20, LBS_NOTIFY | WS_VSCROLL | WS_BORDER | WS_TABSTOP); break;
      case 1: b.Add(B::kScrollBar, id + 5, 320, y, 90, 10, SBS_HORZ); break;
      default: b.Add(B::kButton, id + 5, 320, y, 90, 14, BS_PUSHBUTTON | WS_TABSTOP, u"&Push"); break;
    }
  }
  return b;
}

INT_PTR CALLBACK Proc(HWND dlg, UINT msg, WPARAM, LPARAM) {
  if (msg != WM_INITDIALOG) return FALSE;
  for (int row = 0; row < kRows; ++row) {
    const int id = 1000 + row * 10;
    for (int i = 0; i < 8; ++i)
      SendDlgItemMessageW(dlg, id + 4, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>((u"Choice " + std::u16string(1, u'1' + i)).c_str()));
    SendDlgItemMessageW(dlg, id + 4, CB_SETCURSEL, static_cast<WPARAM>(row % 8), 0);
    CheckDlgButton(dlg, id + 2, row % 2 ? BST_CHECKED : BST_UNCHECKED);
    if (row % 3 == 0)
      for (int i = 0; i < 20; ++i)
        SendDlgItemMessageW(dlg, id + 5, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>((u"Item " + std::u16string(1, u'a' + i)).c_str()));
    if (row % 3 == 1) {
      SetScrollRange(GetDlgItem(dlg, id + 5), SB_CTL, 0, 100, FALSE);
      SetScrollPos(GetDlgItem(dlg, id + 5), SB_CTL, 30, FALSE);
    }
  }
  return TRUE;
}

// The median seconds of `work` over at least `minRuns` runs and about
// `seconds`, after one run to warm up; `prepare` runs untimed before each.
double Median(const std::function<void()>& prepare, const std::function<void()>& work, int minRuns,
              double seconds = 0.5) {
  prepare();
  work();
  std::vector<double> runs;
  double total = 0;
  while (static_cast<int>(runs.size()) < minRuns || total < seconds) {
    prepare();
    const auto start = Clock::now();
    work();
    const double s = std::chrono::duration<double>(Clock::now() - start).count();
    runs.push_back(s);
    total += s;
  }
  std::sort(runs.begin(), runs.end());
  return runs[runs.size() / 2];
}

qvbench::Targets g_targets;

void Report(const std::string& label, double value, double limit) { g_targets.Report(label, value, limit); }

// Whether the dialog's pixels are painted: its controls drew, and a
// check box's box is on the surface.
bool Painted(HWND dlg) {
  HWND check = GetDlgItem(dlg, 1012);
  return !QvUiDisplayList(dlg, true).empty() && QvUiPixel(check, 5, 5) == GetSysColor(COLOR_WINDOW);
}

}  // namespace

int main() {
  QvScopedSystemRoot root;
  QvSetSetting("QV_PRESENT", "0");
  QvSetSetting("QV_TICKS", "1000000");
  QvUiReset();
  B b = Template();
  const std::vector<uint8_t> bytes = b.Bytes();
  auto open = [&] {
    HWND dlg = CreateDialogIndirectParamW(nullptr, reinterpret_cast<LPCDLGTEMPLATEW>(bytes.data()), nullptr, Proc, 0);
    ShowWindow(dlg, SW_SHOW);
    QvUiPump();
    return dlg;
  };

  HWND dlg = open();
  int controls = 0;
  for (HWND c = GetWindow(dlg, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) ++controls;
  if (controls != 6 * kRows || !Painted(dlg)) {
    std::fprintf(stderr, "bench_uiplatform: the dialog has %d controls or is not painted\n", controls);
    return 1;
  }
  DestroyWindow(dlg);
  dlg = nullptr;
  const double openPaint = Median([&] {
                                    if (dlg) DestroyWindow(dlg);
                                    QvUiPump();
                                    QvClearAllDisplayLists();
                                  },
                                  [&] { dlg = open(); }, 30);
  Report("ms dialog-open-paint", openPaint * 1000, 20);

  auto redraw = [&] {
    RedrawWindow(dlg, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
    QvUiPump();
  };
  QvClearAllDisplayLists();
  redraw();
  if (!Painted(dlg)) {
    std::fprintf(stderr, "bench_uiplatform: a repaint leaves the dialog unpainted\n");
    return 1;
  }
  const double repaint = Median([] {}, redraw, 50);
  Report("ms repaint", repaint * 1000, 8);
  DestroyWindow(dlg);
  QvUiReset();
  g_targets.PrintTargets();
  return 0;
}
