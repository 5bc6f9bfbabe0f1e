// Benchmark of the Custom Setting dialog over a system root of its own: with
// all six values of the row set, one line step of the Saturation scroll bar
// until the sample is drawn again (the grid built and adjusted, every colour
// of the picture mapped, and the sample's StretchDIBits), for the library's
// 24-bit picture (320 x 240) and its picture of 256 colours. Prints
//   ms custom-setting-step-24bit: <n>   (at most 20)
//   ms custom-setting-step-8bit: <n>    (at most 20)
// each the median of the steps, and for each target "met" or "missed".
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "benchutil.h"
#include "custom_colour.h"
#include "pages/toolkit.h"
#include "testsupport/system_root.h"
#include "user/testing.h"
#include "win32/modules.h"
#include "win32/settings.h"
#include "win32/strings.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kSteps = 41;
constexpr int kWidth = 320, kHeight = 240;

HMODULE LoadBuilt(const QvScopedSystemRoot& root, const char* name) {
  std::ifstream in(std::string(QV_MODULES_DIR) + "/" + name, std::ios::binary);
  if (!in.good()) return nullptr;
  const std::u16string path = u"C:\\drv\\" + QvUtf8ToUtf16(name);
  root.WriteRootFile(path, std::string(std::istreambuf_iterator<char>(in), {}));
  return LoadLibraryW(path.c_str());
}

// The median milliseconds of a line step of Saturation on the picture; -1
// when the dialog or the sample cannot be had.
double StepMs(HMODULE res, HMODULE font, WORD picture, int expectedBits) {
  auto* c = new UiContext{};
  c->hResStrings = c->hResDialogs = res;
  c->hFontModule = font;
  c->bUserDefault = 1;
  PRIVDEVMODE& p = c->DevMode.priv;
  p.ColorModeSetting = 2;
  p.ColorTableIndex = 0;
  const SHORT values[6] = {6, -4, 5, -3, 4, 7};
  std::copy(values, values + 6, p.ColorAdjustRows[0]);
  double median = -1;
  HWND dlg = nullptr;
  if (InitColorLibrary(c, picture) >= 0)
    dlg = CreateDialogParamW(res, MAKEINTRESOURCEW(kCustomSettingTemplate), nullptr, CustomSetting,
                             reinterpret_cast<LPARAM>(c));
  HWND sample = dlg != nullptr ? GetDlgItem(dlg, 5001) : nullptr;
  if (sample != nullptr) {
    // The sample at the picture's own size.
    MoveWindow(sample, 4, 4, kWidth, kHeight, FALSE);
    StartColorPreview(c, kWidth, kHeight, 2);
    ShowWindow(dlg, SW_SHOW);
    QvUiPump();
    QvUiPixel(sample, 1, 1);
    BITMAPINFOHEADER h{};
    DWORD size = 0;
    HWND bar = GetDlgItem(dlg, 5022);
    if (GetColorPreviewData(c, &h, nullptr, &size) == 0 && h.biWidth == kWidth && h.biHeight == kHeight &&
        h.biBitCount == expectedBits && bar != nullptr) {
      std::vector<double> ms;
      for (int i = 0; i < kSteps; ++i) {
        const Clock::time_point start = Clock::now();
        SendMessageW(dlg, WM_HSCROLL, MAKEWPARAM(i % 2 == 0 ? SB_LINERIGHT : SB_LINELEFT, 0),
                     reinterpret_cast<LPARAM>(bar));
        QvUiPixel(sample, kWidth / 2, kHeight / 2);
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
      }
      std::sort(ms.begin(), ms.end());
      median = ms[ms.size() / 2];
    }
  }
  if (dlg != nullptr) DestroyWindow(dlg);
  ExitColorLibrary(c);
  delete c;
  return median;
}

}  // namespace

int main() {
  QvScopedSystemRoot root;
  QvSetSetting("QV_PRESENT", "0");
  HMODULE res = LoadBuilt(root, "qvuires.DLL"), font = LoadBuilt(root, "qvuifont.DLL");
  if (res == nullptr || font == nullptr) {
    std::fprintf(stderr, "bench_customsetting: the built qvuires.DLL and qvuifont.DLL are needed\n");
    return 1;
  }
  SetCurrentResourceLibrary(res);
  qvbench::Targets targets;
  const double colour = StepMs(res, font, 0, 24), palette = StepMs(res, font, 1, 8);
  if (colour < 0 || palette < 0) {
    std::fprintf(stderr, "bench_customsetting: the dialog or its sample could not be had\n");
    return 1;
  }
  targets.Report("ms custom-setting-step-24bit", colour, 20);
  targets.Report("ms custom-setting-step-8bit", palette, 20);
  targets.PrintTargets();
  QvUiReset();
  SetCurrentResourceLibrary(nullptr);
  FreeLibrary(font);
  FreeLibrary(res);
  return 0;
}
