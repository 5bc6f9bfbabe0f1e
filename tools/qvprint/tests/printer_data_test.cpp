// What the job's settings make of the printer data, through qvprint (and
// qvripjob for a CMYK job) on the installed printer, read back with libcups:
// colour or grey pages, copies and collation in the page headers.
#include <cups/raster.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "prntvpt/prntvpt.h"
#include "render/pwgread.h"
#include "spooler/winspool.h"
#include "testsupport/shell.h"
#include "testsupport/streams.h"
#include "testsupport/system_root.h"
#include "win32/windows.h"
#include "xpspipeline/xpsbuilder.h"

namespace {

namespace fs = std::filesystem;

constexpr char16_t kPrinter[] = u"KR-7300ZE series";

// Colours of every kind, each in a field of its own.
const std::string kColours =
    "<Path Data=\"M 96,96 L 400,96 L 400,400 L 96,400 Z\" Fill=\"#FFE02010\"/>"
    "<Path Data=\"M 420,96 L 720,96 L 720,400 L 420,400 Z\" Fill=\"#FF10C040\"/>"
    "<Path Data=\"M 96,420 L 400,420 L 400,720 L 96,720 Z\" Fill=\"#FF2040F0\"/>"
    "<Path Data=\"M 420,420 L 720,420 L 720,720 L 420,720 Z\" Fill=\"#FF808080\"/>"
    "<Path Data=\"M 96,800 L 720,960\" Stroke=\"#FF000000\" StrokeThickness=\"8\"/>";

std::string Feature(const std::string& name, const std::string& option) {
  return "<psf:Feature name=\"psk:" + name + "\"><psf:Option name=\"psk:" + option + "\"/></psf:Feature>";
}
std::string Copies(int n) {
  return "<psf:ParameterInit name=\"psk:JobCopiesAllDocuments\"><psf:Value xsi:type=\"xsd:integer\">" +
         std::to_string(n) + "</psf:Value></psf:ParameterInit>";
}

class PrintedPagesTest : public QvSystemRootTest {
 protected:
  void SetUp() override {
    QvSystemRootTest::SetUp();
    dir_ = RealPath(u"C:\\");
    ASSERT_EQ(Run(QVSPOOL_BIN, {"add-printer", "--package", QV_PACKAGE_DIR}), 0) << err_;
  }
  std::string Path(const std::string& name) const { return (dir_ / name).string(); }
  // A program on this root, as the administrator; its standard error is kept.
  int Run(const std::string& program, const std::vector<std::string>& args) {
    std::string line = "env QV_ROOT=" + Quote(Root()) + " QV_ADMIN=1 " + Quote(program);
    for (const auto& a : args) line += " " + Quote(a);
    int status = std::system((line + " >/dev/null 2>" + Quote(Path("err"))).c_str());
    err_ = Slurp(Path("err"));
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  std::string WriteFile(const std::string& name, const std::string& bytes) const {
    std::ofstream(Path(name), std::ios::binary) << bytes;
    return Path(name);
  }
  // One Letter page of colours, with the page ticket given.
  std::string WriteJob(const std::string& name, const std::string& pageTicket = "") const {
    XpsBuildJob job;
    XpsBuildDocument d;
    d.pages = {{XpsPageMarkup(816, 1056, kColours), pageTicket, {}, 0}};
    job.documents = {d};
    std::string error;
    EXPECT_TRUE(WriteXpsPackage(Path(name), job, &error)) << error;
    return Path(name);
  }
  // The printer's default DEVMODE made from a ticket by its provider.
  void SetPrinterDefault(const std::string& ticket) {
    HPTPROVIDER provider = nullptr;
    ASSERT_EQ(PTOpenProvider(kPrinter, 1, &provider), S_OK);
    CComPtr<IStream> stream = StreamOf(ticket);
    ULONG size = 0;
    DEVMODEW* devmode = nullptr;
    ASSERT_TRUE(SUCCEEDED(PTConvertPrintTicketToDevMode(provider, stream, kPrinterDefaultDevmode, kPTJobScope, &size,
                                                        &devmode, nullptr)));
    HANDLE printer = nullptr;
    PRINTER_DEFAULTSW all{nullptr, nullptr, PRINTER_ALL_ACCESS};
    ASSERT_TRUE(OpenPrinterW(const_cast<LPWSTR>(kPrinter), &printer, &all));
    PRINTER_INFO_8W info{devmode};
    EXPECT_TRUE(SetPrinterW(printer, 8, reinterpret_cast<LPBYTE>(&info), 0));
    ClosePrinter(printer);
    PTReleaseMemory(devmode);
    PTCloseProvider(provider);
  }
  fs::path dir_;
  std::string err_;
};

// The luminance of an sRGB pixel with the Rec. 709 weights, rounded (half
// up, in whole numbers: a tie must not fall to a rounding error).
int Luminance(const uint8_t* rgb) { return (2126 * rgb[0] + 7152 * rgb[1] + 722 * rgb[2] + 5000) / 10000; }

TEST_F(PrintedPagesTest, ColourCopiesAndCollationReachThePageHeaders) {
  const std::string job = WriteJob("job.xps"), monoJob = WriteJob("mono.xps", XpsTicket(Feature("PageOutputColor", "Monochrome")));
  const std::string mono = WriteFile("mono.xml", XpsTicket(Feature("PageOutputColor", "Monochrome")));
  const std::string collated = WriteFile("collated.xml", XpsTicket(Feature("DocumentCollate", "Collated") + Copies(3)));
  const std::string uncollated =
      WriteFile("uncollated.xml", XpsTicket(Feature("DocumentCollate", "Uncollated") + Copies(3)));
  const std::string qvprint = QVPRINT_BIN, qvripjob = QVRIPJOB_BIN, out = Path("out.pwg");
  ASSERT_EQ(Run(qvprint, {"--printer", "KR-7300ZE series", job, "-o", Path("colour.pwg")}), 0) << err_;
  std::vector<QvPwgPage> colour = QvReadPwgPages(Path("colour.pwg"));
  ASSERT_EQ(colour.size(), 1u);
  ASSERT_EQ(colour[0].header.cupsColorSpace, CUPS_CSPACE_SRGB);

  const struct Row {
    const char* name;
    std::function<void()> setup;
    std::string program;
    std::vector<std::string> args;
    cups_cspace_t space;
    unsigned colours, copies;
    bool collate;
    bool reference = false;  // the colour pages the grey ones of the next rows are compared with
  } rows[] = {
      {"the ticket asks for monochrome", nullptr, qvprint, {"--ticket", mono, job}, CUPS_CSPACE_SW, 1, 1, false},
      {"the page's own ticket asks for monochrome", nullptr, qvprint, {monoJob}, CUPS_CSPACE_SW, 1, 1, false},
      {"3 copies collated", nullptr, qvprint, {"--ticket", collated, job}, CUPS_CSPACE_SRGB, 3, 3, true},
      {"3 copies uncollated", nullptr, qvprint, {"--ticket", uncollated, job}, CUPS_CSPACE_SRGB, 3, 3, false},
      {"a CMYK job asking for monochrome stays CMYK", nullptr, qvripjob, {"--cmyk", monoJob}, CUPS_CSPACE_CMYK, 4,
       1, false},
      // Last: the printer's own setting, through its provider, in colour (the
      // reference of the rows after it) and then without.
      {"the printer's DEVMODE is set to colour",
       [&] { SetPrinterDefault(XpsTicket(Feature("PageOutputColor", "Color"))); }, qvprint, {job},
       CUPS_CSPACE_SRGB, 3, 1, false, true},
      {"the printer's DEVMODE is set to monochrome",
       [&] { SetPrinterDefault(XpsTicket(Feature("PageOutputColor", "Monochrome"))); }, qvprint, {job},
       CUPS_CSPACE_SW, 1, 1, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    if (r.setup) r.setup();
    std::vector<std::string> args = r.args;
    if (r.program == qvprint) args.insert(args.begin(), {"--printer", "KR-7300ZE series"});
    args.insert(args.end(), {"-o", out});
    ASSERT_EQ(Run(r.program, args), 0) << err_;
    const std::vector<QvPwgPage> pages = QvReadPwgPages(out);
    ASSERT_EQ(pages.size(), 1u);
    const cups_page_header2_t& h = pages[0].header;
    EXPECT_EQ(h.cupsColorSpace, r.space);
    EXPECT_EQ(h.cupsNumColors, r.colours);
    EXPECT_EQ(h.cupsBitsPerColor, 8u);
    EXPECT_EQ(h.cupsBitsPerPixel, 8 * r.colours);
    EXPECT_EQ(h.NumCopies, r.copies);
    EXPECT_EQ(h.Collate != 0, r.collate);
    if (r.reference) colour = pages;
    if (r.space != CUPS_CSPACE_SW) continue;
    // Grey: each pixel the luminance of the colour job's.
    const cups_page_header2_t& c = colour[0].header;
    ASSERT_EQ(h.cupsWidth, c.cupsWidth);
    ASSERT_EQ(h.cupsHeight, c.cupsHeight);
    EXPECT_EQ(h.cupsBytesPerLine, h.cupsWidth);
    EXPECT_EQ(h.PageSize[0], c.PageSize[0]);
    EXPECT_EQ(h.HWResolution[0], c.HWResolution[0]);
    size_t differ = 0, shades = 0;
    std::vector<bool> seen(256);
    for (size_t i = 0; i < pages[0].pixels.size(); ++i) {
      int grey = pages[0].pixels[i];
      differ += grey != Luminance(&colour[0].pixels[3 * i]);
      if (!seen[grey]) ++shades, seen[grey] = true;
    }
    EXPECT_EQ(differ, 0u);
    EXPECT_GE(shades, 5u);  // the four fields and the white page
  }
}

}  // namespace
