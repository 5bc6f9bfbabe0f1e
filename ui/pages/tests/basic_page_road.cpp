// The Basic page on the user's road: the driver package installed with a
// duplex unit on a port the back end prints to, each setting made by a
// qvprefs script that names the page's controls by their labels, the stored
// DEVMODE read back, and a plain qvprint job printed with what was stored,
// its previews kept.
#include <cups/raster.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "core/devmode.h"
#include "spooler/winspool.h"
#include "testsupport/shell.h"
#include "testsupport/system_root.h"
#include "win32/registry.h"
#include "xpspipeline/xpsbuilder.h"

namespace {

namespace fs = std::filesystem;

constexpr const char16_t* kPrinter = u"KR-7300ZE series";

// One page of the printed raster as its header describes it. With duplex on, an entry is one side,
// so two entries make one sheet of paper.
struct Sheet {
  bool duplex;
  unsigned width, height;
};

// Runs the real command-line tools against a private system root. The tools and the test share
// that root's registry, so what qvprefs stores can be read back here and is used by the next
// qvprint.
class BasicPageRoad : public QvSystemRootTest {
 protected:
  void SetUp() override {
    QvSystemRootTest::SetUp();
    dir_ = RealPath(u"C:\\");
    // The package has to be installed before the duplex unit can be set, since that value belongs
    // to the printer created here.
    ASSERT_EQ(Run(QVSPOOL_BIN, {"add-printer", "--package", QV_PACKAGE_DIR, "--port", "C:\\port.prn"}), 0) << Err();
    // The duplex unit installed.
    ASSERT_EQ(Run(QVSPOOL_BIN, {"set", "--name", "KR-7300ZE series", "ACC", "dword", "4"}), 0) << Err();
  }
  // Runs a tool through the shell and returns its exit code, or -1 if it did not exit normally.
  // Arguments are quoted because names such as the printer's contain blanks. The display variables
  // are removed so that the tool runs without a desktop.
  int Run(const std::string& program, const std::vector<std::string>& args, const std::string& input = "") {
    // Written even when empty, so that the tool reads an end of file and not the standard input of
    // the test, and never the script of an earlier run.
    std::ofstream(dir_ / "in") << input;
    std::string line = "env -u DISPLAY -u WAYLAND_DISPLAY QV_ROOT=" + Quote(Root()) + " QV_ADMIN=1 " + Quote(program);
    for (const auto& a : args) line += " " + Quote(a);
    line += " <" + Quote((dir_ / "in").string()) + " >" + Quote((dir_ / "out").string()) + " 2>" +
            Quote((dir_ / "err").string());
    const int status = std::system(line.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // Joins both streams of the last run; the files are overwritten by the next one.
  std::string Err() const { return Slurp(dir_ / "out") + Slurp(dir_ / "err"); }

  // The script played on the printing preferences, then OK; the DEVMODE
  // stored for the user.
  std::vector<BYTE> Prefs(const std::string& script, const std::string& shots = "") {
    std::vector<std::string> args = {"--printer", "KR-7300ZE series", "--script", "-"};
    if (!shots.empty()) args.insert(args.end(), {"--screenshot", shots});
    // The script is framed by the tab choice and a closing ok, so a caller's script must end with
    // a newline or its last command would run into the ok.
    EXPECT_EQ(Run(QVPREFS_BIN, args, "tab Basic\n" + script + "ok\n"), 0) << script << Err();
    std::vector<BYTE> data(8192);
    // The size goes in as the capacity and comes back as the stored length. A failed read sets it
    // to 0, so the caller gets an empty vector and must check its size before casting.
    DWORD size = DWORD(data.size());
    if (RegGetValueW(HKEY_CURRENT_USER, u"Printers\\DevModePerUser", kPrinter, RRF_RT_REG_BINARY, nullptr,
                     data.data(), &size) != ERROR_SUCCESS)
      size = 0;
    data.resize(size);
    return data;
  }
  // Drops the stored settings so that the next script starts from the printer's defaults. A
  // missing key means there is nothing to forget.
  void ForgetPrefs() {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, u"Printers\\DevModePerUser", 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) return;
    RegDeleteValueW(key, kPrinter);
    RegCloseKey(key);
  }

  // Four numbered pages printed with a plain qvprint; the sheets' sides,
  // their previews kept in the build's screenshots folder as NAME-N.png.
  std::vector<Sheet> Print(const std::string& name) {
    XpsBuildJob job;
    XpsBuildDocument d;
    for (int i = 1; i <= 4; ++i) {
      // Page i carries i bars, which tells the pages apart in the previews. The bars are 60 wide
      // and 120 apart, so the last one on page 4 runs from 460 to 520, well within the page width
      // of 816.
      std::string marks;
      for (int k = 0; k < i; ++k)
        marks += "<Path Data=\"M " + std::to_string(100 + 120 * k) + ",120 L " + std::to_string(160 + 120 * k) +
                 ",120 L " + std::to_string(160 + 120 * k) + ",600 L " + std::to_string(100 + 120 * k) +
                 ",600 Z\" Fill=\"#FF2040C0\"/>";
      d.pages.push_back({XpsPageMarkup(816, 1056, marks +
                                                       "<Path Data=\"M 20,20 L 796,20 L 796,1036 L 20,1036 Z\" "
                                                       "Stroke=\"#FF000000\" StrokeThickness=\"6\"/>"),
                         "", {}, 0});
    }
    job.documents = {d};
    std::string error;
    EXPECT_TRUE(WriteXpsPackage((dir_ / "job.xps").string(), job, &error)) << error;
    const std::string out = (dir_ / "out.pwg").string(), previews = (dir_ / ("previews-" + name)).string();
    EXPECT_EQ(Run(QVPRINT_BIN, {"--printer", "KR-7300ZE series", "--preview", previews, (dir_ / "job.xps").string(),
                                "-o", out}),
              0)
        << Err();
    const char* build = std::getenv("QV_BUILD_DIR");
    // The pictures are kept only when the build folder is known and previews were written; the
    // checks do not depend on them.
    if (build != nullptr && fs::exists(previews)) {
      const fs::path shots = fs::path(build) / "screenshots";
      fs::create_directories(shots);
      for (const auto& e : fs::directory_iterator(previews))
        fs::copy_file(e.path(), shots / ("basic_road_" + name + "-" + e.path().filename().string()),
                      fs::copy_options::overwrite_existing);
    }
    std::vector<Sheet> sheets;
    // If the file cannot be opened, the reader stays null and the result is empty, so the caller's
    // count check fails.
    const int fd = open(out.c_str(), O_RDONLY);
    cups_raster_t* r = fd >= 0 ? cupsRasterOpen(fd, CUPS_RASTER_READ) : nullptr;
    cups_page_header2_t h;
    while (r != nullptr && cupsRasterReadHeader2(r, &h)) {
      sheets.push_back({h.Duplex != 0, h.cupsWidth, h.cupsHeight});
      std::vector<unsigned char> line(h.cupsBytesPerLine);
      // The pixels are not used, but every line has to be read because the next header follows
      // them in the stream.
      for (unsigned y = 0; y < h.cupsHeight; ++y) cupsRasterReadPixels(r, line.data(), h.cupsBytesPerLine);
    }
    if (r != nullptr) cupsRasterClose(r);
    // cupsRasterClose leaves the descriptor open, so it is closed separately.
    if (fd >= 0) close(fd);
    return sheets;
  }

  fs::path dir_;
};

const DEVMODEW& Public(const std::vector<BYTE>& dm) { return *reinterpret_cast<const DEVMODEW*>(dm.data()); }
// The private part begins where the public one ends, at the stored dmSize rather than at a
// compiled size. The buffer must already be known to hold both parts.
const PRIVDEVMODE& Private(const std::vector<BYTE>& dm) {
  return *reinterpret_cast<const PRIVDEVMODE*>(dm.data() + Public(dm).dmSize);
}

}  // namespace

// One row a user's action on the page by its labels, and the fields the
// stored DEVMODE then holds.
TEST_F(BasicPageRoad, EverySettingOfThePageReachesTheStoredDevMode) {
  struct Row {
    const char* script;
    std::function<void(const DEVMODEW&, const PRIVDEVMODE&)> check;
  };
  // The scripts use the labels on the page. Some stored forms are not obvious: a poster of 2x2
  // pages is kept as -4, and a booklet chosen after 4 in 1 keeps the 4 in BkMultiPage while
  // MultiPage becomes 2.
  const Row rows[] = {
      {"select \"Paper Size\" Letter\n",
       [](const DEVMODEW& d, const PRIVDEVMODE& p) {
         EXPECT_EQ(d.dmPaperSize, 1);
         EXPECT_EQ(p.paper_NT, 1);
       }},
      {"select \"Multiple Page\" \"2 in 1\"\nselect \"Page Order\" \"Right to Left\"\nselect \"Border Line\" Dashed\n",
       [](const DEVMODEW&, const PRIVDEVMODE& p) {
         EXPECT_EQ(p.MultiPage, 2);
         EXPECT_EQ(p.JobBlock.PageOrder, 2);
         EXPECT_EQ(p.JobBlock.MultiLine, 2);
       }},
      {"select \"Multiple Page\" \"1 in 2x2 pages\"\n",
       [](const DEVMODEW&, const PRIVDEVMODE& p) { EXPECT_EQ(p.MultiPage, -4); }},
      {"select \"Multiple Page\" \"4 in 1\"\nselect \"Page Order\" \"Down, then Left\"\n",
       [](const DEVMODEW&, const PRIVDEVMODE& p) {
         EXPECT_EQ(p.MultiPage, 4);
         EXPECT_EQ(p.JobBlock.PageOrder, 3);
       }},
      {"click \"Landscape\"\n", [](const DEVMODEW& d, const PRIVDEVMODE&) { EXPECT_EQ(d.dmOrientation, 2); }},
      {"type \"Copies\" 3\nclick \"Collate\"\n",
       [](const DEVMODEW& d, const PRIVDEVMODE& p) {
         EXPECT_EQ(d.dmCopies, 3);
         EXPECT_EQ(d.dmCollate, 1);
         EXPECT_EQ(p.JobBlock.JobCollate, 1);
       }},
      {"select \"Media Type\" #2\n", [](const DEVMODEW&, const PRIVDEVMODE& p) { EXPECT_NE(p.MediaType, 0); }},
      {"select \"Color/Mono\" Mono\n", [](const DEVMODEW&, const PRIVDEVMODE& p) { EXPECT_EQ(p.ColorModeSetting, 1); }},
      {"select \"First Page\" #2\nselect \"Other Pages\" #3\n",
       [](const DEVMODEW& d, const PRIVDEVMODE& p) {
         EXPECT_NE(d.dmDefaultSource, 7);
         EXPECT_EQ(p.tray, d.dmDefaultSource);
         EXPECT_NE(p.AnotherTray, 7);
         EXPECT_EQ(p.TraySeparateMode, p.AnotherTray != p.tray ? 1 : 0);
       }},
      {"select \"Duplex/Booklet\" Duplex\n",
       [](const DEVMODEW& d, const PRIVDEVMODE& p) {
         EXPECT_EQ(p.MDuplex & 0x100, 0x100);
         EXPECT_NE(d.dmDuplex, DMDUP_SIMPLEX);
       }},
      {"select \"Multiple Page\" \"4 in 1\"\nselect \"Duplex/Booklet\" Booklet\n",
       [](const DEVMODEW&, const PRIVDEVMODE& p) {
         EXPECT_EQ(p.Booklet, 1);
         EXPECT_EQ(p.MultiPage, 2);
         EXPECT_EQ(p.BkMultiPage, 4u);
         EXPECT_EQ(p.AnotherTray, 7);
       }},
      {"select \"Multiple Page\" \"4 in 1\"\ntype \"Copies\" 5\nclick \"Default\"\n",
       [](const DEVMODEW& d, const PRIVDEVMODE& p) {
         EXPECT_EQ(p.MultiPage, 1);
         EXPECT_EQ(d.dmCopies, 1);
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.script);
    // Settings of the row before would otherwise be loaded into the page and could satisfy or
    // spoil this row's check.
    ForgetPrefs();
    const std::vector<BYTE> dm = Prefs(row.script);
    // Guards the casts below, and also catches a failed read, which Prefs reports as an empty
    // vector.
    ASSERT_GE(dm.size(), sizeof(DEVMODEW) + sizeof(PRIVDEVMODE));
    row.check(Public(dm), Private(dm));
  }
}

// What the page stores prints: 2 in 1 on two sheets, duplex on both sides,
// a booklet of one sheet printed on both sides.
TEST_F(BasicPageRoad, TwoUpDuplexAndBookletPrintAsChosen) {
  // Printed before any preferences are stored, as the baseline: four pages give four single-sided
  // entries, whose orientation the 2 in 1 sheets must share.
  const std::vector<Sheet> plain = Print("plain");
  ASSERT_EQ(plain.size(), 4u);
  EXPECT_FALSE(plain[0].duplex);
  const bool portrait = plain[0].height > plain[0].width;

  std::string shots;
  if (const char* build = std::getenv("QV_BUILD_DIR")) shots = std::string(build) + "/screenshots/basic_road_prefs";
  Prefs("select \"Multiple Page\" \"2 in 1\"\nscreenshot basic-2up\n", shots);
  const std::vector<Sheet> twoUp = Print("2up");
  // Four pages at two to a sheet make two entries.
  ASSERT_EQ(twoUp.size(), 2u);
  EXPECT_EQ(twoUp[0].height > twoUp[0].width, portrait) << "the sheet keeps its paper";

  // Without this the 2 in 1 setting would carry over and the duplex job would have two entries
  // instead of four.
  ForgetPrefs();
  Prefs("select \"Duplex/Booklet\" Duplex\n");
  const std::vector<Sheet> duplex = Print("duplex");
  // Duplex does not reduce the number of entries: four pages are four sides, each marked as
  // duplex.
  ASSERT_EQ(duplex.size(), 4u);
  for (const Sheet& s : duplex) EXPECT_TRUE(s.duplex);

  ForgetPrefs();
  Prefs("select \"Duplex/Booklet\" Booklet\nscreenshot basic-booklet\n", shots);
  const std::vector<Sheet> booklet = Print("booklet");
  // The booklet puts two pages on a side, so four pages fill two sides, which are the front and
  // back of one sheet.
  ASSERT_EQ(booklet.size(), 2u);
  for (const Sheet& s : booklet) EXPECT_TRUE(s.duplex);
}
