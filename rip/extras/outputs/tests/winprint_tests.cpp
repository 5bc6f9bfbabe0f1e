// The Windows-printer output on printers of a fresh system root, through
// the raster callback's hooks: the sheets that reach the printer's port,
// read back with libcups, and the lines the output logs.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include "extrasettings.h"
#include "mem.h"
#include "pages.h"
#include "rasterout.h"
#include "render/pwgread.h"
#include "spooler/winspool_ansi.h"
#include "testsupport/system_root.h"
#include "win32/settings.h"
#include "win32/strings.h"

namespace fs = std::filesystem;

namespace {

// The form of the sheets: 2 x 1.5 inches; margins of 0.1 inch left and
// right, 0.2 inch at the top and 0.15 inch at the bottom.
constexpr LONG kSheetWidth = 50800, kSheetHeight = 38100;
// FORM_INFO_1W counts in thousandths of a millimetre, 25400 to the inch, and gives edge positions,
// not margin widths. At 600 dpi these are 60, 120, 1140 and 810 pixels, the bounds ExpectSheet
// uses.
constexpr RECTL kImageable{2540, 5080, 50800 - 2540, 38100 - 3810};

// Each test starts with two printers on one driver: "Sheets", whose DEVMODE names the form above,
// and "Bare", which has none. The port of each is a file, so a job shows by the file it leaves.
class WinPrint : public QvSystemRootTest {
 protected:
  void SetUp() override {
    QvSystemRootTest::SetUp();
    memInit(16 << 20);
    QvSetSetting("QV_ADMIN", "1");
    std::u16string dir = u"C:\\Windows\\System32\\spool\\drivers\\W32X86\\3\\";
    fs::create_directories(RealPath(dir));
    fs::copy_file(QV_EMPTY_MODULE, RealPath(dir + u"empty.so"));
    std::u16string name = u"Empty Driver", env = u"Windows NT x86", config = dir + u"empty.so";
    DRIVER_INFO_3W driver{};
    driver.cVersion = 3;
    driver.pName = name.data();
    driver.pEnvironment = env.data();
    driver.pDriverPath = driver.pConfigFile = driver.pDataFile = config.data();
    ASSERT_TRUE(AddPrinterDriverW(nullptr, 3, reinterpret_cast<LPBYTE>(&driver))) << GetLastError();
    fs::create_directories(RealPath(u"C:\\out"));

    DEVMODEW dm{};
    dm.dmSize = sizeof dm;
    dm.dmSpecVersion = 0x0401;
    dm.dmFields = DM_PRINTQUALITY | DM_YRESOLUTION | DM_FORMNAME;
    dm.dmPrintQuality = dm.dmYResolution = 600;
    std::u16string form = u"Margins";
    // copy() adds no terminator; the zeroed DEVMODE supplies it, and the length leaves room for
    // it.
    form.copy(dm.dmFormName, CCHFORMNAME - 1);
    // AddFormW needs a printer handle, so the printer comes first and its DEVMODE names a form
    // that does not exist yet.
    HANDLE sheets = Add(u"Sheets", u"C:\\out\\sheets.pwg", &dm);
    ASSERT_NE(sheets, nullptr);
    FORM_INFO_1W margins{FORM_USER, form.data(), {kSheetWidth, kSheetHeight}, kImageable};
    ASSERT_TRUE(AddFormW(sheets, 1, reinterpret_cast<LPBYTE>(&margins))) << GetLastError();
    ClosePrinter(sheets);
    ClosePrinter(Add(u"Bare", u"C:\\out\\bare.pwg", nullptr));
    setWinPrintPrinterName("Sheets");
    setCurrentInputFileName("C:\\jobs\\sample.xps");
    ASSERT_TRUE(rasterOutputFor("WINPRINT", &hooks));
  }
  void TearDown() override {
    setWinPrintPrinterName("");
    setCurrentInputFileName("");
    QvSystemRootTest::TearDown();
  }
  // The structure takes pointers to writable text, so the names are copied into local strings that
  // live until the call returns. The caller closes the handle.
  static HANDLE Add(const char16_t* name, const char16_t* port, DEVMODEW* dm) {
    std::u16string n = name, d = u"Empty Driver", p = port;
    PRINTER_INFO_2W info{};
    info.pPrinterName = n.data();
    info.pDriverName = d.data();
    info.pPortName = p.data();
    info.pDevMode = dm;
    return AddPrinterW(nullptr, 2, reinterpret_cast<LPBYTE>(&info));
  }

  // The pages as one job, in bands as the page buffer delivers them: false
  // when a page did not open. What the output logged goes to `log`.
  bool Job(std::vector<TestPage>& pages, std::string* log = nullptr) {
    // Each capture must end in GetCapturedStdout, so a refused page leaves the loop with break and
    // not with a return.
    testing::internal::CaptureStdout();
    void* output = nullptr;
    bool opened = true;
    for (TestPage& page : pages) {
      // The same `output` goes to each page's open, which makes the pages one job. The sheets go
      // to the printer's port, not to the name given here.
      if (hooks.open_page(page.desc(), "ignored", &output) != 0) {
        opened = false;
        break;
      }
      for (int32_t b = 0; b < page.bandCount(); ++b) {
        std::vector<uint8_t> band = page.band(b);
        EXPECT_EQ(hooks.write_band(output, band.data(), page.bandLines(b), page.lineBytes(), 0, 0), 0);
      }
      EXPECT_EQ(hooks.close_page(&output, 0), 0);
    }
    // This runs after a refused page too, and has to succeed then as well.
    EXPECT_EQ(hooks.end_job(&output), 0);
    std::string out = testing::internal::GetCapturedStdout();
    if (log) *log = out;
    return opened;
  }

  RasterOutputHooks hooks{};
};

// A page the size of the form, 2 x 1.5 inches: 600 x 450 pixels at 300 dpi, 1200 x 900 at 600.
TestPage Page(int32_t dpi, uint32_t seed) {
  TestPage p = MakePage(2 * dpi, 3 * dpi / 2, 8, 3, "DeviceRGB", 1, 64, seed);
  p.desc()->xResolution = p.desc()->yResolution = dpi;
  return p;
}

// Sheet pixel (X, Y) is page pixel (X / sx, Y / sy) inside the printable
// area, white everywhere else.
void ExpectSheet(const QvPwgPage& sheet, TestPage& page) {
  ASSERT_EQ(sheet.header.cupsWidth, 1200u);
  ASSERT_EQ(sheet.header.cupsHeight, 900u);
  EXPECT_EQ(sheet.header.HWResolution[0], 600u);
  EXPECT_EQ(sheet.header.cupsColorSpace, CUPS_CSPACE_SRGB);
  const RasterDesc& d = *page.desc();
  // These are whole factors, so the resolution must divide 600: 300 dpi gives 2, 600 gives 1.
  int sx = static_cast<int>(600 / d.xResolution), sy = static_cast<int>(600 / d.yResolution);
  int wrong = 0;
  for (int y = 0; y < 900; ++y)
    for (int x = 0; x < 1200; ++x) {
      const uint8_t* got = sheet.pixels.data() + (static_cast<size_t>(y) * 1200 + x) * 3;
      uint8_t want[3] = {0xFF, 0xFF, 0xFF};
      int px = x / sx, py = y / sy;
      // Page and sheet share their top left corner, so the margins hide page pixels and do not
      // move them: on a 300 dpi page, sheet pixel (60, 120) shows page pixel (30, 60).
      if (x >= 60 && x < 1140 && y >= 120 && y < 810 && px < d.imageWidth && py < d.imageHeight)
        std::memcpy(want, page.planes[0].data() + static_cast<size_t>(py) * page.rowBytes + 3 * px, 3);
      if (std::memcmp(got, want, 3) != 0 && ++wrong < 5) ADD_FAILURE() << "sheet pixel " << x << ", " << y;
    }
  EXPECT_EQ(wrong, 0);
}

// The 300 dpi page comes first and gives the job's logged figures and the scaling warning; the 600
// dpi page matches the printer and adds no line.
TEST_F(WinPrint, PagesFillTheSheetInsideItsPrintableArea) {
  std::vector<TestPage> pages;
  pages.push_back(Page(300, 1));
  pages.push_back(Page(600, 2));
  std::string log;
  ASSERT_TRUE(Job(pages, &log));
  EXPECT_EQ(log,
            "Printer resolution: 600 x 600 dpi\n"
            "Printer page margin: 60 x 120 pixels\n"
            "Printable area: 1080 x 660 pixels (1.80 x 1.10 inches)\n"
            "Job dimensions: 600 x 450 pixels\n"
            "Warning: Printer resolution does not match page resolution (600 x 600 vs 300 x 300).\n"
            "         Scaling raster to compensate.\n");
  // One job of two sheets: the port holds both after one header.
  std::vector<QvPwgPage> sheets = QvReadPwgPages(RealPath(u"C:\\out\\sheets.pwg"));
  ASSERT_EQ(sheets.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    ExpectSheet(sheets[i], pages[i]);
  }
}

// Each row must be refused with exactly its log and no file at either port. A good page printed
// right after it shows that the refusal does not block the next job.
TEST_F(WinPrint, PagesItCannotPrintAndPrintersThatDoNotOpenMakeNoJob) {
  // The row without a default printer has to stay first: the loop makes "Sheets" the default after
  // each refusal, and from then on an empty name finds it.
  struct Refused {
    const char* what;
    std::function<void(TestPage&)> change;
    const char* log;
  } refused[] = {
      {"no default printer", [](TestPage&) { setWinPrintPrinterName(""); },
       "Error 2 : Unable to determine the default Windows printer\n"},
      {"CMYK", [](TestPage& p) { p = MakePage(40, 40, 8, 4, "DeviceCMYK", 1, 64); },
       "Error: Only RGB output devices are supported.\n"},
      {"16 bits", [](TestPage& p) { p = MakePage(40, 40, 16, 3, "DeviceRGB", 1, 64); },
       "Error: Only 8-bit pixel-interleaved RGB pages are supported.\n"},
      {"planar", [](TestPage& p) { p = MakePage(40, 40, 8, 3, "DeviceRGB", 3, 64); },
       "Error: Only 8-bit pixel-interleaved RGB pages are supported.\n"},
      {"an unknown printer", [](TestPage&) { setWinPrintPrinterName("Nowhere"); },
       "Error 1801 : Unable to open the Windows printer\n"},
      {"a printer without DEVMODE", [](TestPage&) { setWinPrintPrinterName("Bare"); },
       "Bare : This printer has not been installed correctly, and cannot be used.\n"},
  };
  for (const Refused& r : refused) {
    SCOPED_TRACE(r.what);
    std::vector<TestPage> pages;
    pages.push_back(Page(300, 3));
    r.change(pages[0]);
    std::string log;
    EXPECT_FALSE(Job(pages, &log));
    EXPECT_EQ(log, r.log);
    EXPECT_FALSE(fs::exists(RealPath(u"C:\\out\\sheets.pwg")));
    EXPECT_FALSE(fs::exists(RealPath(u"C:\\out\\bare.pwg")));
    // A good page prints after it, on the default printer once there is one.
    setWinPrintPrinterName("");
    ASSERT_TRUE(SetDefaultPrinterW(u"Sheets"));
    std::vector<TestPage> good;
    good.push_back(Page(600, 4));
    ASSERT_TRUE(Job(good));
    std::vector<QvPwgPage> sheets = QvReadPwgPages(RealPath(u"C:\\out\\sheets.pwg"));
    ASSERT_EQ(sheets.size(), 1u);
    // `refused` is the address of the first row, so the pixels are compared once; the later rows
    // check the sheet count and width.
    if (&r == refused) ExpectSheet(sheets[0], good[0]);
    EXPECT_EQ(sheets[0].header.cupsWidth, 1200u);
    // The next row expects no file at the port and "Sheets" as the printer name, so both are put
    // back.
    fs::remove(RealPath(u"C:\\out\\sheets.pwg"));
    setWinPrintPrinterName("Sheets");
  }
}

TEST_F(WinPrint, TheAnsiPrinterCallsConvertTheirTexts) {
  HANDLE h = nullptr;
  ASSERT_TRUE(OpenPrinterA("Sheets", &h, nullptr));
  DWORD need = 0;
  EXPECT_FALSE(GetPrinterA(h, 2, nullptr, 0, &need));
  // Words of 8 bytes align the structure's pointers, and the size is rounded up: 100 bytes would
  // take 13 words.
  std::vector<uint64_t> buffer((need + 7) / 8);
  ASSERT_TRUE(GetPrinterA(h, 2, reinterpret_cast<LPBYTE>(buffer.data()), need, &need));
  auto* info = reinterpret_cast<PRINTER_INFO_2A*>(buffer.data());
  EXPECT_STREQ(info->pPrinterName, "Sheets");
  EXPECT_STREQ(info->pPortName, "C:\\out\\sheets.pwg");
  ASSERT_NE(info->pDevMode, nullptr);
  EXPECT_EQ(info->pDevMode->dmSize, sizeof(DEVMODEA));
  EXPECT_STREQ(reinterpret_cast<const char*>(info->pDevMode->dmFormName), "Margins");
  EXPECT_EQ(info->pDevMode->dmYResolution, 600);
  ClosePrinter(h);

  char name[8];
  DWORD size = sizeof name;
  EXPECT_FALSE(GetDefaultPrinterA(name, &size));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_FALSE(SetDefaultPrinterW(u"Nowhere"));
  ASSERT_TRUE(SetDefaultPrinterW(u"Sheets"));
  // "Sheets" takes 7 bytes with its terminator. One byte less fails and writes 7 to size, which
  // the next call then passes as its buffer size.
  size = 6;
  EXPECT_FALSE(GetDefaultPrinterA(name, &size));
  EXPECT_EQ(size, 7u);
  EXPECT_TRUE(GetDefaultPrinterA(name, &size));
  EXPECT_STREQ(name, "Sheets");
}

}  // namespace
