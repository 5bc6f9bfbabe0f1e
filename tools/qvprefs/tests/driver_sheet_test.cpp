// The printer's own sheets: the real driver package installed into a fresh
// system root, its configuration module reached through the spooler's
// DocumentPropertiesW in this process and through qvprefs, and what OK
// stores printed by qvprint.
#include <cups/raster.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "spooler/winddiui.h"
#include "spooler/winspool.h"
#include "testsupport/shell.h"
#include "testsupport/system_root.h"
#include "win32/registry.h"
#include "win32/windows.h"
#include "xpspipeline/xpsbuilder.h"

namespace {

namespace fs = std::filesystem;

constexpr const char16_t* kPrinter = u"KR-7300ZE series";

class DriverSheetTest : public QvSystemRootTest {
 protected:
  void SetUp() override {
    QvSystemRootTest::SetUp();
    dir_ = RealPath(u"C:\\");
    ASSERT_EQ(Run(QVSPOOL_BIN, {"add-printer", "--package", QV_PACKAGE_DIR}), 0) << Slurp(dir_ / "err");
  }
  // A program on this root with `input` on standard input; its output in
  // C:\out and C:\err.
  int Run(const std::string& program, const std::vector<std::string>& args, const std::string& input = "",
          const std::string& env = "QV_ADMIN=1") {
    std::ofstream(dir_ / "in") << input;
    std::string line = "env -u DISPLAY -u WAYLAND_DISPLAY QV_ROOT=" + Quote(Root()) + " " + env + " " + Quote(program);
    for (const auto& a : args) line += " " + Quote(a);
    line += " <" + Quote((dir_ / "in").string()) + " >" + Quote((dir_ / "out").string()) + " 2>" +
            Quote((dir_ / "err").string());
    int status = std::system(line.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  std::string Out() const { return Slurp(dir_ / "out"); }
  std::string Err() const { return Slurp(dir_ / "err"); }
  // The user's own stored DEVMODE (level 9), empty while the user has none.
  static std::string UsersOwn() {
    std::vector<BYTE> data(8192);
    DWORD size = DWORD(data.size());
    if (RegGetValueW(HKEY_CURRENT_USER, u"Printers\\DevModePerUser", kPrinter, RRF_RT_REG_BINARY, nullptr, data.data(),
                     &size) != ERROR_SUCCESS)
      return "";
    return std::string(reinterpret_cast<char*>(data.data()), size);
  }
  // Prints a job of four pages, without a job ticket, with a plain qvprint;
  // its sheets' duplex flags.
  std::vector<bool> PrintedDuplex() {
    XpsBuildJob job;
    XpsBuildDocument d;
    d.pages.assign(
        4, {XpsPageMarkup(816, 1056, "<Path Data=\"M 40,40 L 200,60\" Stroke=\"#FF000000\" StrokeThickness=\"8\"/>"),
            "", {}, 0});
    job.documents = {d};
    std::string error;
    EXPECT_TRUE(WriteXpsPackage((dir_ / "job.xps").string(), job, &error)) << error;
    const std::string out = (dir_ / "out.pwg").string();
    EXPECT_EQ(Run(QVPRINT_BIN, {"--printer", "KR-7300ZE series", (dir_ / "job.xps").string(), "-o", out}), 0) << Err();
    std::vector<bool> sheets;
    int fd = open(out.c_str(), O_RDONLY);
    cups_raster_t* r = fd >= 0 ? cupsRasterOpen(fd, CUPS_RASTER_READ) : nullptr;
    cups_page_header2_t h;
    while (r && cupsRasterReadHeader2(r, &h)) {
      sheets.push_back(h.Duplex);
      std::vector<unsigned char> line(h.cupsBytesPerLine);
      for (unsigned y = 0; y < h.cupsHeight; ++y) cupsRasterReadPixels(r, line.data(), h.cupsBytesPerLine);
    }
    if (r) cupsRasterClose(r);
    if (fd >= 0) close(fd);
    return sheets;
  }
  fs::path dir_;
};

// The no-UI path of the driver's document properties through the spooler.
TEST_F(DriverSheetTest, DocumentPropertiesWithoutAPromptAnswersAndMerges) {
  HANDLE printer = nullptr;
  ASSERT_TRUE(OpenPrinterW(const_cast<LPWSTR>(kPrinter), &printer, nullptr));
  std::u16string name = kPrinter;
  EXPECT_EQ(DocumentPropertiesW(nullptr, printer, name.data(), nullptr, nullptr, 0), 4004);
  EXPECT_EQ(DocumentPropertiesW(nullptr, printer, name.data(), nullptr, nullptr, DM_OUT_BUFFER), 4004);
  std::vector<uint64_t> in(4004 / 8 + 1), out(4004 / 8 + 1);
  auto* dmIn = reinterpret_cast<DEVMODEW*>(in.data());
  auto* dmOut = reinterpret_cast<DEVMODEW*>(out.data());
  ASSERT_EQ(DocumentPropertiesW(nullptr, printer, name.data(), dmIn, nullptr, DM_OUT_BUFFER), 1);
  EXPECT_EQ(dmIn->dmSize + dmIn->dmDriverExtra, 4004);
  dmIn->dmCopies = 5;
  dmIn->dmFields |= DM_COPIES;
  ASSERT_EQ(DocumentPropertiesW(nullptr, printer, name.data(), dmOut, dmIn, DM_IN_BUFFER | DM_OUT_BUFFER), 1);
  EXPECT_EQ(dmOut->dmCopies, 5);
  EXPECT_EQ(dmOut->dmSize + dmOut->dmDriverExtra, 4004);
  // An application's DEVMODE with a smaller private part gets it back as it
  // was, with its version.
  std::vector<uint64_t> small(in);
  auto* dmSmall = reinterpret_cast<DEVMODEW*>(small.data());
  dmSmall->dmDriverExtra = 64;
  dmSmall->dmDriverVersion = 0x0123;
  auto* priv = reinterpret_cast<BYTE*>(dmSmall) + dmSmall->dmSize;
  for (int i = 0; i < 64; ++i) priv[i] = BYTE(i + 1);
  std::fill(out.begin(), out.end(), 0);
  ASSERT_EQ(DocumentPropertiesW(nullptr, printer, name.data(), dmOut, dmSmall, DM_IN_BUFFER | DM_OUT_BUFFER), 1);
  EXPECT_EQ(dmOut->dmDriverExtra, 64);
  EXPECT_EQ(dmOut->dmDriverVersion, 0x0123);
  EXPECT_EQ(std::memcmp(reinterpret_cast<BYTE*>(dmOut) + dmOut->dmSize, priv, 64), 0);
  ClosePrinter(printer);
}

// The sheet's controls are found by their labels as by their ids; Cancel
// stores nothing.
TEST_F(DriverSheetTest, QvprefsListsTheSheetAndActsByLabels) {
  // A port the back end prints to: the driver then collates, and the Basic
  // page shows Collate (enabled above one copy).
  ASSERT_EQ(Run(QVSPOOL_BIN, {"set-port", "--name", "KR-7300ZE series", "--port", "C:\\port.prn"}), 0) << Err();
  ASSERT_EQ(Run(QVPREFS_BIN, {"--printer", "KR-7300ZE series", "--list"}), 0) << Err();
  const std::string list = Out();
  for (const char* line : {"page 1 \"Basic\"\n", "  1016  edit  \"Copies\"", "  1014  radio button  \"Landscape\"",
                           "  1009  combo box  \"Multiple Page\"", "page 2 \"Advanced\"\n", "page 3 \"Support\"\n"})
    EXPECT_NE(list.find(line), std::string::npos) << line << "\n" << list;
  EXPECT_EQ(list.find("page 4"), std::string::npos) << list;

  const std::string byLabel =
      "tab Basic\ntype \"Copies\" 3\nclick \"Collate\"\nexpect \"collate\" checked\nexpect 1016 3\ncancel\n";
  const std::string byId = "tab 1\ntype 1016 3\nclick 1018\nexpect 1018 checked\nexpect \"Copies\" 3\ncancel\n";
  for (const std::string& script : {byLabel, byId}) {
    ASSERT_EQ(Run(QVPREFS_BIN, {"--printer", "KR-7300ZE series", "--script", "-"}, script), 0) << script << Err();
    EXPECT_NE(Out().find("nothing was stored"), std::string::npos) << Out();
    EXPECT_EQ(UsersOwn(), "");
  }
}

// What OK stores is what the next plain qvprint job prints with: an
// application's DEVMODE with duplex and two pages a sheet, opened and
// confirmed, gives duplex PWG sheets of two pages each.
TEST_F(DriverSheetTest, OkStoresTheSettingsTheNextJobPrintsWith) {
  std::ofstream(dir_ / "t.xml") << XpsTicket(
      "<psf:Feature name=\"psk:JobDuplexAllDocumentsContiguously\"><psf:Option name=\"psk:TwoSidedLongEdge\"/>"
      "</psf:Feature><psf:Feature name=\"psk:JobNUpAllDocumentsContiguously\"><psf:Option>"
      "<psf:ScoredProperty name=\"psk:PagesPerSheet\"><psf:Value xsi:type=\"xsd:integer\">2</psf:Value>"
      "</psf:ScoredProperty></psf:Option></psf:Feature>");
  const std::string dm = (dir_ / "app.dm").string(), shots = (dir_ / "shots").string();
  ASSERT_EQ(Run(QVPT_BIN, {"to-devmode", "--printer", "KR-7300ZE series", "--ticket", (dir_ / "t.xml").string(), "-o", dm}),
            0)
      << Err();
  ASSERT_EQ(Run(QVPREFS_BIN, {"--printer", "KR-7300ZE series", "--devmode", dm, "--script", "-", "--screenshot", shots},
                "ok\n"),
            0)
      << Err();
  EXPECT_NE(Out().find("stored your printing preferences"), std::string::npos) << Out();
  EXPECT_EQ(UsersOwn().size(), 4004u);
  EXPECT_TRUE(fs::exists(fs::path(shots) / "01-Basic.png"));

  EXPECT_EQ(PrintedDuplex(), (std::vector<bool>{true, true}));
}

// A user's choice on the sheet: the Advanced page's duplex tab, its "Duplex"
// checked, then OK; the next plain job prints on both sides.
TEST_F(DriverSheetTest, DuplexChosenOnTheSheetPrintsOnBothSides) {
  EXPECT_EQ(PrintedDuplex(), (std::vector<bool>(4, false)));
  ASSERT_EQ(Run(QVPREFS_BIN, {"--printer", "KR-7300ZE series", "--script", "-"},
                "tab Advanced\nclick 2001\nclick \"Duplex\"\nexpect \"Duplex\" checked\nok\n"),
            0)
      << Err();
  EXPECT_NE(Out().find("stored your printing preferences"), std::string::npos) << Out();
  EXPECT_EQ(PrintedDuplex(), (std::vector<bool>(4, true)));
}

// A user who shows the Advanced page with Ctrl+Tab and presses Enter has
// pressed OK, however long the page has run: its initialisation leaves the
// focus on nothing hidden.
TEST_F(DriverSheetTest, EnterOnTheAdvancedPagePressesOk) {
  ASSERT_EQ(Run(QVPREFS_BIN, {"--printer", "KR-7300ZE series", "--script", "-"}, "key Ctrl+Tab\nwait 100\nkey Enter\n"),
            0)
      << Err();
  EXPECT_NE(Out().find("stored your printing preferences"), std::string::npos) << Out();
}

// The device sheet: an administrator's OK writes the installed options; the
// sheet is read-only for anyone else, whose OK writes nothing.
TEST_F(DriverSheetTest, ThePrinterPropertiesAreWrittenOnlyByAnAdministrator) {
  auto ram = [] {
    HANDLE h = nullptr;
    DWORD v = 0, type = 0, size = 0;
    if (!OpenPrinterW(const_cast<LPWSTR>(kPrinter), &h, nullptr)) return false;
    bool there = GetPrinterDataW(h, const_cast<LPWSTR>(u"RAMDISK"), &type, reinterpret_cast<LPBYTE>(&v), 4, &size) ==
                 ERROR_SUCCESS;
    ClosePrinter(h);
    return there;
  };
  ASSERT_FALSE(ram());
  ASSERT_EQ(Run(QVPREFS_BIN, {"--printer", "KR-7300ZE series", "--device", "--script", "-"}, "ok\n", "QV_ADMIN=0"), 0)
      << Err();
  EXPECT_NE(Out().find("read-only for you: nothing was stored"), std::string::npos) << Out();
  EXPECT_FALSE(ram());
  ASSERT_EQ(Run(QVPREFS_BIN, {"--printer", "KR-7300ZE series", "--device", "--script", "-"}, "ok\n"), 0) << Err();
  EXPECT_NE(Out().find("stored the printer properties"), std::string::npos) << Out();
  EXPECT_TRUE(ram());
}

}  // namespace
