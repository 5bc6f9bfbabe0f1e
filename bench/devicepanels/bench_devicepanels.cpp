// Benchmark of the device-function panels over a system root of its own
// with the model's printer. Prints
//   ms macro-list-1000: <n>       ReadMacroList over a readback INI of 100
//       "IDLIST" keys of 10 IDs and 200 names of held macros, nothing to
//       tidy (at most 50)
//   ms device-panel-switch: <n>   one selection in list 2107 with its paint,
//       the mean over each of the 17 panels in turn (at most 16)
// and for each target "met" or "missed". The root is removed at the end.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "advanced_internal.h"
#include "benchutil.h"
#include "uibench.h"
#include "core/desc.h"
#include "core/module.h"
#include "core/uicontext.h"
#include "core/usersettings.h"
#include "device_panels.h"
#include "pages/controls.h"
#include "pages/sheet.h"
#include "pages/toolkit.h"
#include "spooler/winspool.h"
#include "testsupport/system_root.h"
#include "user/dlgbuild.h"
#include "user/testing.h"
#include "win32/memory.h"
#include "win32/modules.h"
#include "win32/registry.h"
#include "win32/settings.h"
#include "win32/strings.h"

namespace {

using Clock = std::chrono::steady_clock;
using qvbench::Number;

// Times two separate pieces of work over one printer, one UiContext and one host window. Bench
// first writes the text from ReadbackIni and times the reading of it into the macro dialog, then
// destroys that dialog, rewrites the context's device list and flags, and times panel switches on
// the Advanced page. Each half checks the list counts it expects, so a figure is reported only if
// the work was really done on full lists. The targets gather in g_targets and are printed after
// the teardown.
constexpr char16_t kModel[] = u"KR-7300ZE series";
// Ends in a backslash so that a file name can be appended directly.
constexpr char16_t kDriverDir[] = u"C:\\Windows\\System32\\spool\\drivers\\W32X86\\3\\";

// Gives the mean seconds per run, leaving out a first warm-up run. The loop goes on until both
// limits are reached: with minRuns 10, work of 100 ms stops after 10 runs although 0.5 s had
// passed at about 5, while work of 1 ms goes on for about 500.
double Timed(const std::function<void()>& work, int minRuns, double seconds = 0.5) {
  work();
  double total = 0;
  int runs = 0;
  while (runs < minRuns || total < seconds) {
    const auto start = Clock::now();
    work();
    total += std::chrono::duration<double>(Clock::now() - start).count();
    ++runs;
  }
  return total / runs;
}

// Only WM_INITDIALOG counts as handled; the dialog manager deals with the rest.
INT_PTR CALLBACK HostProc(HWND, UINT msg, WPARAM, LPARAM) { return msg == WM_INITDIALOG; }

HWND Host() {
  QvDialogBuilder b(u"Host", 0, 0, 356, 266, WS_POPUP | WS_CAPTION | DS_SETFONT);
  HWND w = CreateDialogIndirectParamW(nullptr, b.Template(), nullptr, HostProc, 0);
  if (w != nullptr) ShowWindow(w, SW_SHOW);
  return w;
}

// 1000 IDs in 100 keys and names for 200 of them.
std::string ReadbackIni() {
  std::string text = "[XLMACROS]\n";
  for (int k = 0; k < 100; ++k) {
    text += "IDLIST" + std::to_string(k) + "=";
    // The IDs run on without gaps or duplicates: key 0 holds 1 to 10 and key 99 holds 991 to 1000.
    for (int i = 0; i < 10; ++i) text += (i ? "," : "") + std::to_string(k * 10 + i + 1);
    text += "\n";
  }
  text += "[MACROCONFIG]\n";
  // Every fifth ID gets a name, from 1 to 996, so each name belongs to an ID listed above.
  for (int n = 0; n < 200; ++n) text += std::to_string(n * 5 + 1) + "=Macro name " + std::to_string(n) + "\n";
  return text;
}

qvbench::Targets g_targets;

int Bench(const QvScopedSystemRoot& root) {
  // No name is passed here, yet the printer is opened as kModel below, so the tool has to name it
  // after the model.
  const std::string command = "QV_ROOT='" + root.Root() + "' QV_ADMIN=1 '" QVSPOOL_BIN "' add-printer --port LPT1: --package '" QV_PACKAGE_DIR "' >/dev/null";
  if (std::system(command.c_str()) != 0) {
    std::fprintf(stderr, "bench_devicepanels: the printer cannot be installed\n");
    return 1;
  }
  g_hResourceModule = LoadLibraryW((std::u16string(kDriverDir) + u"qvuires.DLL").c_str());
  if (g_hResourceModule == nullptr) {
    std::fprintf(stderr, "bench_devicepanels: no resource library\n");
    return 1;
  }
  SetCurrentResourceLibrary(g_hResourceModule);
  // The address of a static is a unique, non-null value that stays valid until the process ends,
  // which is enough for it to stand in as a module handle.
  static char anchor;
  RegisterMicroScrollClass(reinterpret_cast<HMODULE>(&anchor));
  HANDLE printer = nullptr;
  PRINTER_DEFAULTSW defaults{nullptr, nullptr, PRINTER_ALL_ACCESS};
  if (!OpenPrinterW(kModel, &printer, &defaults)) return 1;

  // The readback INI in the user's settings folder.
  HKEY key = nullptr;
  RegCreateKeyExW(HKEY_CURRENT_USER, kUserSettingsKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
  static constexpr WCHAR kVersion[] = u"1.10";
  // The size is in bytes and takes in the terminating null, as REG_SZ data should: 5 characters,
  // 10 bytes.
  RegSetValueExW(key, u"ViZidu", 0, REG_SZ, reinterpret_cast<const BYTE*>(kVersion), sizeof kVersion);
  RegCloseKey(key);
  WCHAR ini[MAX_PATH] = {};
  GetReadbackIniPath(printer, ini);
  // Written before the macro dialog exists, so its first reading already finds the full INI.
  root.WriteRootFile(ini, ReadbackIni());

  UiContext* c = CreateUiContext(printer, nullptr, FALSE);
  if (c == nullptr) return 1;
  c->bPermission = 1;
  c->bUserDefault = 1;
  c->hResStrings = c->hResDialogs = g_hResourceModule;
  // Each tab position maps to the kind of the same number, so the click on kIdTabFirst + 4 further
  // down reaches kind 4, the last of the five tabs.
  for (BYTE i = 0; i < 7; ++i) c->TabKinds[i] = i;
  c->TabCount = 5;

  HWND host = Host();
  HWND macro = CreateDialogParamW(g_hResourceModule, MAKEINTRESOURCEW(125), host, MacroSettingDlgProc,
                                  reinterpret_cast<LPARAM>(c));
  if (macro == nullptr) return 1;
  const double list = Timed([&] { ReadMacroList(macro, c); }, 10);
  // Checked after at least 11 readings, so an exact 1000 also shows that entries do not pile up
  // from one call to the next. The second list holds one entry more than the 200 names.
  if (SendDlgItemMessageW(macro, 5078, CB_GETCOUNT, 0, 0) != 1000 ||
      SendDlgItemMessageW(macro, 5081, CB_GETCOUNT, 0, 0) != 201) {
    std::fprintf(stderr, "bench_devicepanels: the macro lists are not full\n");
    return 1;
  }
  g_targets.Report("ms macro-list-1000", list * 1000, 50);
  DestroyWindow(macro);

  // The page with all 17 panels.
  static constexpr DWORD kNumbers[] = {0, 1, 2, 3, 4, 5, 6, 8, 9, 10, 11, 12};
  // Replaces the device list the context was created with. The 12 numbers and the 5 flag bits set
  // below add up to the 17 panels checked for later.
  c->cDeviceList = 0;
  for (DWORD n : kNumbers) c->DeviceList[c->cDeviceList++] = n;
  c->DevMode.priv.DeviceFunctionFlags |= (1u << 16) | (1u << 17) | (1u << 18) | (1u << 30) | (1u << 31);
  PROPSHEETPAGEW psp{};
  psp.dwSize = sizeof psp;
  psp.lParam = reinterpret_cast<LPARAM>(c);
  HWND page = CreateDialogParamW(g_hResourceModule, MAKEINTRESOURCEW(102), host, AdvancedPageDlgProc,
                                 reinterpret_cast<LPARAM>(&psp));
  if (page == nullptr) return 1;
  ShowWindow(page, SW_SHOW);
  // The panel list is counted only after this click has brought up the last tab.
  QvUiClick(GetDlgItem(page, kIdTabFirst + 4));
  const int panels = static_cast<int>(SendDlgItemMessageW(page, kIdDevList, LB_GETCOUNT, 0, 0));
  if (panels != 17) {
    std::fprintf(stderr, "bench_devicepanels: %d panels in the list\n", panels);
    return 1;
  }
  int next = 0;
  const double sweep = Timed(
      [&] {
        for (int i = 0; i < panels; ++i) {
          // Advancing before selecting makes the first switch go to panel 1 and the last of the
          // sweep wrap round to 0, so each step changes the selection.
          next = (next + 1) % panels;
          SendDlgItemMessageW(page, kIdDevList, LB_SETCURSEL, static_cast<WPARAM>(next), 0);
          // LB_SETCURSEL does not notify the parent, so the LBN_SELCHANGE that a user's click
          // would cause is sent by hand; without it the page would not be told of the new
          // selection.
          SendMessageW(page, WM_COMMAND, MAKEWPARAM(kIdDevList, LBN_SELCHANGE),
                       reinterpret_cast<LPARAM>(GetDlgItem(page, kIdDevList)));
          UpdateWindow(host);
          QvUiPump();
        }
      },
      5);
  // One timed run covers all the panels, so its mean is divided by their number: a sweep of 0.17 s
  // gives 10 ms.
  g_targets.Report("ms device-panel-switch", sweep * 1000 / panels, 16);

  // Destroying the host takes the page with it, before the context that the page was given is
  // released.
  qvbench::EndPageBench(host, c, printer);
  g_targets.PrintTargets();
  return 0;
}

}  // namespace

int main() {
  // The root comes first because Bench needs it to install the printer and must be finished with
  // it before it is destroyed.
  QvScopedSystemRoot root;
  qvbench::StartHeadlessUi();
  return Bench(root);
}
