// Benchmark of the watermark editor over a system root of its own: the
// model's driver with 30 printers, a working watermark INI of 200 watermarks
// (each printer with "Current", four page keys and "Other") and a template of
// 50 titles of which 10 are new. Prints
//   ratio watermark-tab-open/ini-write: <n>   InitWatermarkPanel with the
//       merge, over one WritePrivateProfileStringW on that INI (at most 30)
//   ms watermark-tab-open-merged: <n>          the same with nothing new (at most 50)
//   ratio watermark-delete/ini-write: <n>      deleting watermark 100, the
//       template's 25th, with the renumbering (at most 45)
//   ms preview-drag-text: <n>                  one mouse move of a drag in dialog
//   ms preview-drag-bitmap: <n>                124, painted (a 3000 x 2000 24-bit
//       bitmap for the second; at most 16 each)
//   ratio bmp-load-24bit/file-read: <n>        LoadBmpFile of 4000 x 3000 24 bits
//       over ReadFileChunked of the file (at most 2)
//   ms bmp-load-rle8: <n>                      LoadBmpFile of 2000 x 2000 RLE8 (at most 60)
// and for each target "met" or "missed". The root is removed at the end.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "benchutil.h"
#include "uibench.h"
#include "bmp_fixture.h"
#include "core/desc.h"
#include "core/forms.h"
#include "core/module.h"
#include "core/uicontext.h"
#include "core/watermark_ini.h"
#include "gdi/display.h"
#include "pages/controls.h"
#include "pages/toolkit.h"
#include "pages/watermark.h"
#include "spooler/winspool.h"
#include "testsupport/system_root.h"
#include "user/dlgbuild.h"
#include "user/testing.h"
#include "win32/memory.h"
#include "win32/settings.h"
#include "win32/strings.h"
#include "win32/windows.h"

namespace {

using Clock = std::chrono::steady_clock;
using qvbench::Number;

constexpr char16_t kModel[] = u"KR-7300ZE series";
constexpr int kPrinters = 30, kWatermarks = 200, kMasterTitles = 50, kNewTitles = 10;

// The mean seconds of a run of work (after one run to warm up), over at
// least minRuns runs and about the seconds given; prepare runs untimed
// before each.
double Timed(const std::function<void()>& prepare, const std::function<void()>& work, int minRuns,
             double seconds = 0.5) {
  prepare();
  work();
  double total = 0;
  int runs = 0;
  while (runs < minRuns || total < seconds) {
    prepare();
    const auto start = Clock::now();
    work();
    total += std::chrono::duration<double>(Clock::now() - start).count();
    ++runs;
  }
  return total / runs;
}

std::string Title(int i) {
  char text[16];
  std::snprintf(text, sizeof text, "Mark %03d", i);
  return text;
}
std::string PrinterName(int i) {
  if (i == 0) return QvUtf16ToUtf8(kModel);
  char text[32];
  std::snprintf(text, sizeof text, "Bench printer %02d", i);
  return text;
}
std::string Section(const std::string& title, int i) {
  return "[" + title + "]\nStrings=" + title + "\nFont=Arial\nSize=" + std::to_string(48 + i % 50) +
         "\nStyle=1\nColor=40\nAngle=" + std::to_string(i % 360) + "\nx=0\ny=0\nAutoCenter=1\nScale=100\n";
}

// The working INI: 200 watermarks and every printer's keys.
std::string WorkingIni() {
  std::string text = "[:qnwatermark:]\n";
  for (int i = 0; i < kWatermarks; ++i) text += std::to_string(i) + "=" + Title(i) + "\n";
  for (int i = 0; i < kWatermarks; ++i) text += Section(Title(i), i);
  for (int p = 0; p < kPrinters; ++p) {
    text.append("[").append(PrinterName(p)).append("]\nCurrent=").append(std::to_string((p * 7) % kWatermarks));
    text += "\n";
    for (int k = 1; k <= 4; ++k) text += std::to_string(k) + "=" + std::to_string((p * 13 + k * 41) % kWatermarks) + "\n";
    text += "Other=" + std::to_string((p * 29 + 150) % kWatermarks) + "\n";
  }
  return text;
}

// The template: 40 titles of the working file (Mark 076 to Mark 115, Mark
// 100 25th) and 10 new ones.
std::string MasterIni() {
  std::string text = "[:qnwatermark:]\n", sections;
  for (int i = 0; i < kMasterTitles; ++i) {
    const std::string title = i < kMasterTitles - kNewTitles ? Title(76 + i) : "New " + std::to_string(i);
    text += std::to_string(i) + "=" + title + "\n";
    sections += Section(title, i);
  }
  return text + sections;
}

INT_PTR CALLBACK PanelProc(HWND, UINT msg, WPARAM, LPARAM) { return msg == WM_INITDIALOG; }

// A window with the tab's lists and buttons.
HWND Panel() {
  QvDialogBuilder b(u"Panel", 0, 0, 300, 200, WS_POPUP | WS_CAPTION | DS_SETFONT);
  b.Add(QvDialogBuilder::kButton, kIdWmUse, 5, 5, 80, 10, BS_AUTOCHECKBOX);
  b.Add(QvDialogBuilder::kListBox, kIdWmList, 5, 20, 80, 60, LBS_NOTIFY | WS_BORDER);
  b.Add(QvDialogBuilder::kComboBox, kIdWmTitleCombo, 90, 5, 80, 80, CBS_DROPDOWNLIST);
  b.Add(QvDialogBuilder::kListBox, kIdWmPageList, 5, 85, 80, 60, LBS_NOTIFY | LBS_USETABSTOPS | WS_BORDER);
  b.Add(QvDialogBuilder::kComboBox, kIdWmPageCombo, 90, 85, 80, 80, CBS_DROPDOWN);
  b.Add(QvDialogBuilder::kButton, kIdWmEdit, 180, 5, 40, 14, BS_PUSHBUTTON, u"Edit");
  b.Add(QvDialogBuilder::kButton, kIdWmDelete, 180, 25, 40, 14, BS_PUSHBUTTON, u"Delete");
  b.Add(QvDialogBuilder::kButton, kIdWmNew, 180, 45, 40, 14, BS_PUSHBUTTON, u"New");
  b.Add(QvDialogBuilder::kButton, kIdWmTransparent, 180, 65, 80, 10, BS_AUTOCHECKBOX);
  b.Add(QvDialogBuilder::kButton, kIdWmOutline, 180, 80, 80, 10, BS_AUTOCHECKBOX);
  HWND w = CreateDialogIndirectParamW(nullptr, b.Template(), nullptr, PanelProc, 0);
  if (w != nullptr) ShowWindow(w, SW_SHOW);
  return w;
}

qvbench::Targets g_targets;

void Report(const std::string& label, double value, double limit) { g_targets.Report(label, value, limit); }

// One drag in dialog 124 over the loaded watermark: the seconds per mouse
// move, painted. With a bitmap path the watermark becomes that bitmap first.
double DragSeconds(HWND panel, UiContext* c, const std::u16string& bitmap) {
  double perMove = 0;
  QvUiOnModal(QvModalKind::kDialog, u"#124", [&](HWND dlg) {
    if (!bitmap.empty()) {
      QvUiClick(GetDlgItem(dlg, kIdWsBitmap));
      SetDlgItemTextW(dlg, kIdWsFile, bitmap.c_str());
      OpenWatermarkBitmap(bitmap.c_str(), c, nullptr, dlg);
      InvalidateWatermarkPreview(dlg, nullptr);
    }
    if (IsDlgButtonChecked(dlg, kIdWsCentred) == BST_CHECKED) QvUiClick(GetDlgItem(dlg, kIdWsCentred));
    QvUiPump();
    RECT r = c->WatermarkLastRect;
    MapWindowPoints(GetDlgItem(dlg, kIdWmPreview), dlg, reinterpret_cast<POINT*>(&r), 2);
    const int x0 = (r.left + r.right) / 2, y0 = (r.top + r.bottom) / 2;
    QvUiMouseDown(dlg, x0, y0);
    // A move must move the watermark and paint the preview again.
    const HWND preview = GetDlgItem(dlg, kIdWmPreview);
    QvClearDisplayList(preview);
    QvUiMouseMove(dlg, x0 + 5, y0 + 5);
    QvUiPump();
    if (!c->bWatermarkDragging || QvDisplayList(preview).empty() || c->DevMode.priv.JobBlock.WatermarkX != 5)
      std::fprintf(stderr, "bench_watermark: the drag moves nothing\n");
    int moves = 0;
    perMove = Timed([] {},
                    [&] {
                      ++moves;
                      QvUiMouseMove(dlg, x0 + (moves % 20) - 10, y0 + (moves % 14) - 7);
                      QvUiPump();
                    },
                    100);
    QvUiMouseUp(dlg, x0, y0);
    QvUiOnModal(QvModalKind::kMessageBox, u"", [](HWND box) { QvUiClick(GetDlgItem(box, IDNO)); });
    QvUiClick(GetDlgItem(dlg, IDCANCEL));
  });
  DialogBoxFromTemplateId(panel, kWatermarkSettingDialog, WatermarkSettingDlgProc, c);
  return perMove;
}

std::string Rle8Picture(int size) {
  // Each row: runs of 25 pixels in four colours, an absolute stretch of 20
  // pixels, the end of the line; the end of the bitmap after the last row.
  std::string bits;
  for (int y = 0; y < size; ++y) {
    int x = 0;
    while (x + 45 <= size) {
      bits += static_cast<char>(25);
      bits += static_cast<char>((x / 25 + y / 50) % 4);
      bits += static_cast<char>(0);
      bits += static_cast<char>(20);
      for (int i = 0; i < 20; ++i) bits += static_cast<char>((x + i + y) % 4);
      x += 45;
    }
    if (x < size) {
      bits += static_cast<char>(size - x);
      bits += static_cast<char>(1);
    }
    bits += std::string("\0\0", 2);
  }
  bits += std::string("\0\1", 2);
  bmptest::Bmp b;
  b.width = size;
  b.height = size;
  b.bits = 8;
  b.compression = BI_RLE8;
  b.table = {0x000000, 0xFF0000, 0x00FF00, 0x0000FF};
  b.clrUsed = 4;
  b.pixels = bits;
  return bmptest::Serialize(b);
}

HANDLE OpenRead(const char16_t* path) {
  return CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
}

// The seconds LoadBmpFile takes for the file.
double LoadSeconds(const char16_t* path) {
  return Timed([] {},
               [&] {
                 HANDLE f = OpenRead(path);
                 DWORD colors = 0;
                 HGLOBAL dib = LoadBmpFile(f, &colors);
                 CloseHandle(f);
                 if (dib == nullptr) std::fprintf(stderr, "bench_watermark: %s did not load\n", QvUtf16ToUtf8(path).c_str());
                 GlobalFree(dib);
               },
               10);
}

int Bench(const QvScopedSystemRoot& root) {
  std::vector<std::string> names;
  for (int p = 0; p < kPrinters; ++p) names.push_back(PrinterName(p));
  if (!qvbench::InstallModelSheets(root, "bench_watermark", names)) return 1;

  HANDLE printer = nullptr;
  PRINTER_DEFAULTSW defaults{nullptr, nullptr, PRINTER_ALL_ACCESS};
  if (!OpenPrinterW(kModel, &printer, &defaults)) return 1;
  WCHAR ini[MAX_PATH] = {}, master[MAX_PATH] = {};
  GetWatermarkIniPath(ini);
  GetWatermarkTemplatePath(printer, master);
  const std::string working = WorkingIni(), templ = MasterIni();
  qvbench::PlaceRootFile(root, ini, working);
  qvbench::PlaceRootFile(root, master, templ);

  UiContext* c = CreateUiContext(printer, nullptr, FALSE);
  if (c == nullptr) return 1;
  c->bPermission = 1;
  c->DevMode.priv.WMark |= 1;
  HWND panel = Panel();
  const std::string section = PrinterName(0);
  const std::u16string section16 = QvUtf8ToUtf16(section);

  // One write of a key of that INI.
  int flip = 0;
  const double write = Timed([] {},
                             [&] {
                               WritePrivateProfileStringW(section16.c_str(), u"Current", (++flip & 1) ? u"8" : u"7",
                                                          ini);
                             },
                             50);
  std::printf("ms ini-write: %s\n", Number(write * 1000, 3).c_str());

  // Opening the tab: the merge adds the 10 new titles.
  const double open = Timed([&] { qvbench::PlaceRootFile(root, ini, working); }, [&] { InitWatermarkPanel(panel, c); }, 10);
  if (SendDlgItemMessageW(panel, kIdWmList, LB_GETCOUNT, 0, 0) != kWatermarks + kNewTitles) {
    std::fprintf(stderr, "bench_watermark: the merge did not add the new titles\n");
    return 1;
  }
  std::printf("ms watermark-tab-open: %s\n", Number(open * 1000, 3).c_str());
  Report("ratio watermark-tab-open/ini-write", open / write, 30);

  // Opening it again: nothing new.
  qvbench::PlaceRootFile(root, ini, working);
  InitWatermarkPanel(panel, c);
  const std::string merged = root.ReadRootFile(ini);
  const double reopen = Timed([] {}, [&] { InitWatermarkPanel(panel, c); }, 20);
  Report("ms watermark-tab-open-merged", reopen * 1000, 50);

  // Deleting watermark 100 (the template's 25th), the question answered Yes.
  const double remove = Timed(
      [&] {
        qvbench::PlaceRootFile(root, ini, merged);
        qvbench::PlaceRootFile(root, master, templ);
        LoadWatermark(panel, c, TRUE);
        SendDlgItemMessageW(panel, kIdWmList, LB_SETCURSEL, 100, 0);
        c->WatermarkSelection = 100;
        QvUiOnModal(QvModalKind::kMessageBox, u"", [](HWND box) { QvUiClick(GetDlgItem(box, IDYES)); });
      },
      [&] { DeleteWatermark(panel, c, &c->DevMode.priv); }, 10);
  if (SendDlgItemMessageW(panel, kIdWmList, LB_GETCOUNT, 0, 0) != kWatermarks + kNewTitles - 1) {
    std::fprintf(stderr, "bench_watermark: the watermark was not deleted\n");
    return 1;
  }
  std::printf("ms watermark-delete: %s\n", Number(remove * 1000, 3).c_str());
  Report("ratio watermark-delete/ini-write", remove / write, 45);

  // Dragging in dialog 124: a turned text, then a 3000 x 2000 bitmap.
  qvbench::PlaceRootFile(root, ini,
        "[:qnwatermark:]\n0=Text\n[Text]\nStrings=QVMARK\nFont=Arial\nSize=72\nStyle=1\nColor=40\nAngle=45\n"
        "AutoCenter=0\n[" +
            section + "]\nCurrent=0\n");
  qvbench::PlaceRootFile(root, master, "");
  InitWatermarkPanel(panel, c);
  Report("ms preview-drag-text", DragSeconds(panel, c, u"") * 1000, 16);
  bmptest::Bmp big = bmptest::Picture24(3000, 2000, [](int x, int y) { return (x / 100 + y / 100) % 2 ? 0x2060C0u : 0xF0C020u; });
  big.xPelsPerMeter = big.yPelsPerMeter = 11811;
  root.WriteRootFile(u"C:\\pictures\\big.bmp", bmptest::Serialize(big));
  InitWatermarkPanel(panel, c);
  Report("ms preview-drag-bitmap", DragSeconds(panel, c, u"C:\\pictures\\big.bmp") * 1000, 16);

  // The loader: 4000 x 3000 24 bits against reading the file, and RLE8.
  const bmptest::Bmp huge = bmptest::Picture24(4000, 3000, [](int x, int y) { return static_cast<uint32_t>(x * 7 + y * 13); });
  const std::string hugeFile = bmptest::Serialize(huge);
  root.WriteRootFile(u"C:\\pictures\\huge.bmp", hugeFile);
  // The file read into a new block of its size, as any reader of the whole
  // file must hold it, and into one block used again (memory already
  // touched; printed for comparison).
  std::vector<char> reused(hugeFile.size());
  const auto readInto = [&](char* buffer) {
    HANDLE f = OpenRead(u"C:\\pictures\\huge.bmp");
    ReadFileChunked(f, buffer, hugeFile.size());
    CloseHandle(f);
  };
  const double read = Timed([] {},
                            [&] {
                              HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, hugeFile.size());
                              readInto(static_cast<char*>(GlobalLock(block)));
                              GlobalUnlock(block);
                              GlobalFree(block);
                            },
                            10);
  const double readReused = Timed([] {}, [&] { readInto(reused.data()); }, 10);
  const double load = LoadSeconds(u"C:\\pictures\\huge.bmp");
  std::printf("ms file-read: %s\nms file-read-reused-buffer: %s\nms bmp-load-24bit: %s\n",
              Number(read * 1000, 3).c_str(), Number(readReused * 1000, 3).c_str(), Number(load * 1000, 3).c_str());
  Report("ratio bmp-load-24bit/file-read", load / read, 2);
  root.WriteRootFile(u"C:\\pictures\\rle8.bmp", Rle8Picture(2000));
  const double rle = LoadSeconds(u"C:\\pictures\\rle8.bmp");
  Report("ms bmp-load-rle8", rle * 1000, 60);

  qvbench::EndPageBench(panel, c, printer);
  g_targets.PrintTargets();
  return 0;
}

}  // namespace

int main() {
  QvScopedSystemRoot root;
  QvSetSetting("QV_COUNTRY", "49");
  qvbench::StartHeadlessUi();
  return Bench(root);
}
