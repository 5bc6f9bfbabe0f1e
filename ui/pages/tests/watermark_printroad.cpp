// The watermark editor's watermarks printed: the driver package installed
// into a fresh system root, a text and a bitmap watermark made in dialog 124
// over the watermark tab, the sheet's DEVMODE stored as the user's printing
// preferences, and qvprint printing a bundled sample with previews.
#include <gtest/gtest.h>
#include <png.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bmp_fixture.h"
#include "core/desc.h"
#include "core/module.h"
#include "core/watermarklist.h"
#include "spooler/winspool.h"
#include "testsupport/system_root.h"
#include "user/commdlg.h"
#include "user/ui_test.h"
#include "watermark_tab_window.h"
#include "win32/memory.h"
#include "win32/modules.h"
#include "win32/profile.h"
#include "win32/settings.h"
#include "win32/strings.h"

namespace {

namespace fs = std::filesystem;

constexpr const char16_t* kPrinter = u"KR-7300ZE series";
constexpr const char16_t* kIni = u"C:\\Windows\\qvwmark.INI";
constexpr const char16_t* kCopies = u"C:\\ProgramData\\Quendel\\ZidUzi\\Watermark\\";

std::string Quote(const std::string& s) { return "'" + s + "'"; }

struct Picture {
  unsigned width = 0, height = 0;
  std::vector<uint8_t> rgb;
  // The pixels of a box about (fx, fy) of the page (fractions of its size),
  // `half` of the width wide each way, whose colour passes the test.
  template <typename F>
  int Count(double fx, double fy, double half, F test) const {
    const int cx = static_cast<int>(fx * width), cy = static_cast<int>(fy * height);
    const int r = static_cast<int>(half * width);
    int n = 0;
    for (int y = cy - r; y <= cy + r; ++y)
      for (int x = cx - r; x <= cx + r; ++x) {
        if (x < 0 || y < 0 || x >= static_cast<int>(width) || y >= static_cast<int>(height)) continue;
        const uint8_t* p = &rgb[(static_cast<size_t>(y) * width + x) * 3];
        n += test(p[0], p[1], p[2]) ? 1 : 0;
      }
    return n;
  }
};

Picture ReadPng(const std::string& path) {
  Picture pic;
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return pic;
  image.format = PNG_FORMAT_RGB;
  pic.rgb.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, pic.rgb.data(), 0, nullptr)) return Picture{};
  pic.width = image.width;
  pic.height = image.height;
  return pic;
}

bool Grey(uint8_t r, uint8_t g, uint8_t b) {
  return std::abs(r - g) < 16 && std::abs(g - b) < 16 && r > 0x50 && r < 0xD8;
}

class WatermarkPrintRoad : public QvSystemRootTest {
 protected:
  void SetUp() override {
    QvSystemRootTest::SetUp();
    ASSERT_EQ(Run(QVSPOOL_BIN, {"add-printer", "--package", QV_PACKAGE_DIR}), 0) << ReadRootFile(u"C:\\err");
    PRINTER_DEFAULTSW defaults{nullptr, nullptr, PRINTER_ALL_ACCESS};
    ASSERT_TRUE(OpenPrinterW(kPrinter, &printer_, &defaults));
    // The built resource library as the module's and the current one.
    const char* build = std::getenv("QV_BUILD_DIR");
    ASSERT_NE(build, nullptr);
    std::ifstream in(std::string(build) + "/modules/qvuires.DLL", std::ios::binary);
    ASSERT_TRUE(in.good());
    WriteRootFile(u"C:\\drv\\qvuires.DLL", std::string(std::istreambuf_iterator<char>(in), {}));
    saved_ = g_hResourceModule;
    g_hResourceModule = LoadLibraryW(u"C:\\drv\\qvuires.DLL");
    ASSERT_NE(g_hResourceModule, nullptr);
    QvUiTestEnvironment();
    QvUiSetFailureHandler([](const std::string& message) { ADD_FAILURE() << "user interface: " << message; });
    SetCurrentResourceLibrary(g_hResourceModule);
    static char anchor;
    RegisterMicroScrollClass(reinterpret_cast<HMODULE>(&anchor));
    c_ = CreateUiContext(printer_, nullptr, FALSE);
    ASSERT_NE(c_, nullptr);
    c_->bPermission = 1;
  }
  void TearDown() override {
    window_.Close();
    if (size_t left = QvUiPendingScripts()) ADD_FAILURE() << left << " modal script(s) never ran";
    QvUiReset();
    QvUiSetFailureHandler(nullptr);
    SetCurrentResourceLibrary(nullptr);
    if (c_ != nullptr) {
      FreeWatermarkBuffers(c_);
      ReleaseDeviceDescription(c_->pDesc);
      HeapDestroy(c_->hHeap);
    }
    if (g_hResourceModule != saved_) FreeLibrary(g_hResourceModule);
    g_hResourceModule = saved_;
    if (printer_ != nullptr) ClosePrinter(printer_);
    QvSystemRootTest::TearDown();
  }

  // A program run on this root as the administrator; its standard error
  // goes to C:\err.
  int Run(const std::string& program, const std::vector<std::string>& args) const {
    std::string line = "env QV_ROOT=" + Quote(Root()) + " QV_ADMIN=1 " + Quote(program);
    for (const auto& a : args) line += " " + Quote(a);
    line += " >/dev/null 2>" + Quote(RealPath(u"C:\\err"));
    const int status = std::system(line.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  static std::u16string Ini(const std::u16string& section, const char16_t* key) {
    WCHAR value[1024] = {};
    GetPrivateProfileStringW(section.c_str(), key, u"(missing)", value, 1024, kIni);
    return value;
  }

  // Dialog 124 from the tab's New button, the script acting in it.
  template <typename F>
  void NewWatermark(F script) {
    QvUiOnModal(QvModalKind::kDialog, u"#124", [script](HWND dlg) { script(dlg); });
    QvUiClick(GetDlgItem(tab_, kIdWmNew));
  }
  static void SetText(HWND dlg, int id, const std::u16string& text) {
    SetFocus(GetDlgItem(dlg, kIdWsTitle));
    SetDlgItemTextW(dlg, id, text.c_str());
    QvUiPump();
  }

  // The sheet's OK: its DEVMODE becomes the user's (level 9), and the
  // watermark it names is returned.
  std::u16string StoreAsTheUsers() {
    std::vector<BYTE> dm = WatermarkTabWindow::SheetResult(c_, printer_, kPrinter);
    PRINTER_INFO_9W info{reinterpret_cast<DEVMODEW*>(dm.data())};
    EXPECT_TRUE(SetPrinterW(printer_, 9, reinterpret_cast<LPBYTE>(&info), 0)) << GetLastError();
    const auto* priv = reinterpret_cast<const PRIVDEVMODE*>(dm.data() + info.pDevMode->dmSize);
    EXPECT_EQ(priv->WMark & 1, 1u);
    return priv->WatermarkName;
  }

  // qvprint prints the bundled text sample with previews into `folder`;
  // the first page's preview.
  Picture Print(const std::string& folder) {
    const std::string previews = RealPath(u"C:\\") + "/" + folder;
    EXPECT_EQ(Run(QVPRINT_BIN, {"--printer", QvUtf16ToUtf8(kPrinter), "--preview", previews,
                                QV_SAMPLES_DIR "/text.xps", "-o", RealPath(u"C:\\out.pwg")}),
              0)
        << ReadRootFile(u"C:\\err");
    fs::create_directories(std::string(std::getenv("QV_BUILD_DIR")) + "/screenshots");
    fs::copy_file(previews + "/page-0001.png",
                  std::string(std::getenv("QV_BUILD_DIR")) + "/screenshots/watermark_road_" + folder + ".png",
                  fs::copy_options::overwrite_existing);
    return ReadPng(previews + "/page-0001.png");
  }

  HANDLE printer_ = nullptr;
  HMODULE saved_ = nullptr;
  UiContext* c_ = nullptr;
  WatermarkTabWindow window_;
  HWND tab_ = nullptr;
};

TEST_F(WatermarkPrintRoad, TextAndBitmapWatermarksPrint) {
  // The 300 x 150 picture: its left half red, its right half blue.
  const bmptest::Bmp bmp = bmptest::Picture24(300, 150, [](int x, int) { return x < 150 ? 0xE00000u : 0x0000E0u; });
  WriteRootFile(u"C:\\pictures\\mark.bmp", bmptest::Serialize(bmp));
  tab_ = window_.Open(c_);
  ASSERT_NE(tab_, nullptr);
  if (IsDlgButtonChecked(tab_, kIdWmUse) != BST_CHECKED) QvUiClick(GetDlgItem(tab_, kIdWmUse));
  ASSERT_EQ(c_->DevMode.priv.WMark & 1, 1u);

  // The text watermark: "QVMARK", 45 degrees, Bold, the new watermark's grey.
  NewWatermark([](HWND dlg) {
    SetText(dlg, kIdWsTitle, u"Road text");
    SetText(dlg, kIdWsTextEdit, u"QVMARK");
    SetText(dlg, kIdWsAngle, u"45 °");
    QvUiSelect(GetDlgItem(dlg, kIdWsStyle), u"Bold");
    QvUiClick(GetDlgItem(dlg, IDOK));
  });
  EXPECT_EQ(Ini(u"Road text", u"Strings"), u"QVMARK");
  EXPECT_EQ(Ini(u"Road text", u"Angle"), u"45");
  EXPECT_EQ(Ini(u"Road text", u"Style"), u"2");  // Bold
  EXPECT_EQ(StoreAsTheUsers(), u"Road text");
  const Picture text = Print("text");
  ASSERT_GT(text.width, 0u);
  // The text's grey covers part of the page's centre and nothing far off
  // the diagonal.
  EXPECT_GT(text.Count(0.5, 0.5, 0.03, Grey), 0);
  EXPECT_EQ(text.Count(0.15, 0.85, 0.03, Grey), 0);

  // The bitmap watermark from its copy in the watermark folder: the
  // picture the user chose is gone when the job prints.
  QvUiOnModal(QvModalKind::kCommonDialog, u"Open", [](HWND open) {
    SetDlgItemTextW(open, QV_OFN_NAME, u"C:\\pictures\\mark.bmp");
    QvUiClick(GetDlgItem(open, IDOK));
  });
  NewWatermark([](HWND dlg) {
    SetText(dlg, kIdWsTitle, u"Road picture");
    QvUiClick(GetDlgItem(dlg, kIdWsBitmap));
    QvUiClick(GetDlgItem(dlg, kIdWsBrowse));
    QvUiClick(GetDlgItem(dlg, IDOK));
  });
  EXPECT_EQ(Ini(u"Road picture", u"File"), u"C:\\pictures\\mark.bmp");
  const std::u16string copy = Ini(u"Road picture", u"TmpFile");
  EXPECT_EQ(copy.rfind(kCopies, 0), 0u) << QvUtf16ToUtf8(copy);
  EXPECT_EQ(ReadRootFile(copy), bmptest::Serialize(bmp));
  fs::remove(RealPath(u"C:\\pictures\\mark.bmp"));
  EXPECT_EQ(StoreAsTheUsers(), u"Road picture");
  const Picture picture = Print("bitmap");
  ASSERT_GT(picture.width, 0u);
  // Printed lighter than the picture, as watermarks are.
  auto red = [](int r, int g, int b) { return r > g + 60 && r > b + 60; };
  auto blue = [](int r, int g, int b) { return b > r + 60 && b > g + 60; };
  EXPECT_GT(picture.Count(0.45, 0.5, 0.02, red), 0);
  EXPECT_GT(picture.Count(0.55, 0.5, 0.02, blue), 0);
  EXPECT_EQ(picture.Count(0.55, 0.5, 0.02, red), 0);
  EXPECT_EQ(picture.Count(0.15, 0.85, 0.03, red), 0);
}

}  // namespace
