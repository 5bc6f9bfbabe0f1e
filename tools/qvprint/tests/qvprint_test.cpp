// qvprint end to end: the real driver package installed into a fresh system
// root, each test running the program on it; its output is the printer data
// of the RIP stage, read back with libcups.
#include <cups/raster.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <set>
#include <string>
#include <vector>

#include "spooler/winspool.h"
#include "testsupport/ipp_printer.h"
#include "testsupport/shell.h"
#include "testsupport/system_root.h"
#include "xpspipeline/xpsbuilder.h"

namespace {

namespace fs = std::filesystem;

// Ink near the top left corner only.
const std::string kPage =
    XpsPageMarkup(816, 1056, "<Path Data=\"M 40,40 L 200,60\" Stroke=\"#FF000000\" StrokeThickness=\"8\"/>");
// A job that takes well over 5 seconds: its pages painted in 8 passes.
constexpr int kLongJobPages = 5;
const std::string kMirror =
    "<psf:Feature name=\"psk:PageMirrorImage\"><psf:Option name=\"psk:MirrorImageWidth\"/></psf:Feature>";

// A folder outside the root that every account writes in, removed with the
// object.
struct Scratch {
  fs::path path;
  Scratch() {
    char tmpl[] = "/tmp/qvprint-XXXXXX";
    if (mkdtemp(tmpl)) path = tmpl;
    chmod(tmpl, 0777);
  }
  ~Scratch() {
    std::error_code ec;
    for (const auto& e : fs::recursive_directory_iterator(path, ec))
      if (e.is_directory()) fs::permissions(e.path(), fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path, ec);
  }
};

class QvPrintTest : public QvSystemRootTest {
 protected:
  void SetUp() override {
    QvSystemRootTest::SetUp();
    dir_ = RealPath(u"C:\\");
    ASSERT_EQ(Run(QVSPOOL_BIN, {"add-printer", "--package", QV_PACKAGE_DIR}), 0) << ReadRootFile(u"C:\\err");
    XpsBuildJob job;
    XpsBuildDocument d;
    d.pages = {{kPage, XpsTicket(kMirror), {}, 0}, {kPage, "", {}, 0}};
    job.documents = {d};
    std::string error;
    ASSERT_TRUE(WriteXpsPackage((dir_ / "job.xps").string(), job, &error)) << error;
  }
  // Runs a program on this root; its standard error goes to C:\err.
  // `env` holds further settings, NAME=VALUE separated by blanks.
  int Run(const std::string& program, const std::vector<std::string>& args, const std::string& env = "") {
    return RunWith(env, program, args);
  }
  int RunWith(const std::string& env, const std::string& program, const std::vector<std::string>& args) {
    return RunLine(Command(program, args, false, env) + " >/dev/null 2>" + Quote((dir_ / "err").string()));
  }
  // The command line of a program on this root, as the administrator or, with
  // `other`, as an ordinary account whose identity follows from its uid.
  std::string Command(const std::string& program, const std::vector<std::string>& args, bool other = false,
                      const std::string& env = "") const {
    std::string line = other ? "setpriv --reuid=65534 --regid=65534 --clear-groups env -u QV_ADMIN -u QV_USER QV_ROOT=" +
                                   Quote(Root()) + " "
                             : "env QV_ROOT=" + Quote(Root()) + " QV_ADMIN=1 ";
    line += env + " " + Quote(program);
    for (const auto& a : args) line += " " + Quote(a);
    return line;
  }
  static int RunLine(const std::string& line) {
    int status = std::system(line.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // Nothing named like the output is left in its folder.
  bool NoOutput() const {
    for (const auto& e : fs::directory_iterator(dir_))
      if (e.path().filename().string().rfind("out.xps", 0) == 0) return false;
    return true;
  }
  fs::path dir_;
};

TEST_F(QvPrintTest, FailuresGiveAMessageAnExitCodeAndNoOutput) {
  std::ofstream(dir_ / "damaged.xps") << "PK\x03\x04 this is no package";
  std::ofstream(dir_ / "bad.xml") << "<psf:PrintTicket";
  const std::string job = (dir_ / "job.xps").string(), out = (dir_ / "out.xps").string();
  const struct {
    std::vector<std::string> args;
    int code;
    const char* message;
  } cases[] = {
      {{"--printer", "KR-7300ZE series", job}, 2, "usage"},
      {{job, "-o", out}, 2, "usage"},
      {{"--printer", "KR-7300ZE series", "--bogus", job, "-o", out}, 2, "unknown option --bogus"},
      {{"--printer", "KR-7300ZE series", (dir_ / "missing.xps").string(), "-o", out}, 1,
       "missing.xps: No such file or directory"},
      {{"--printer", "KR-7300ZE series", dir_.string(), "-o", out}, 1, "it is a folder"},
      {{"--printer", "KR-7300ZE series", (dir_ / "damaged.xps").string(), "-o", out}, 1, "package"},
      {{"--printer", "No such printer", job, "-o", out}, 1, "no printer named \"No such printer\""},
      {{"--printer", "KR-7300ZE series", "--ticket", (dir_ / "missing.xml").string(), job, "-o", out}, 1,
       "cannot read the ticket"},
      {{"--printer", "KR-7300ZE series", "--ticket", (dir_ / "bad.xml").string(), job, "-o", out}, 1,
       "the ticket does not merge"},
      {{"--printer", "KR-7300ZE series", "--job-ticket", (dir_ / "missing.xml").string(), job, "-o", out}, 1,
       "cannot read the job ticket"},
      {{"--printer", "KR-7300ZE series", "--job-ticket", (dir_ / "bad.xml").string(), job, "-o", out}, 1,
       "the job ticket does not merge"},
  };
  for (const auto& c : cases) {
    int code = Run(QVPRINT_BIN, c.args);
    std::string err = ReadRootFile(u"C:\\err");
    EXPECT_EQ(code, c.code) << c.message << ": " << err;
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
    EXPECT_TRUE(NoOutput()) << c.message;
  }
}

// Where the page's ink lies in the printer data: in the left or the right
// half of its top tenth.
struct Ink {
  bool left = false, right = false;
};
std::vector<Ink> InkOf(const std::string& pwg, std::vector<cups_page_header2_t>* headers = nullptr) {
  std::vector<Ink> pages;
  int fd = open(pwg.c_str(), O_RDONLY);
  cups_raster_t* r = fd >= 0 ? cupsRasterOpen(fd, CUPS_RASTER_READ) : nullptr;
  cups_page_header2_t h;
  while (r && cupsRasterReadHeader2(r, &h)) {
    if (headers) headers->push_back(h);
    Ink ink;
    std::vector<unsigned char> line(h.cupsBytesPerLine);
    for (unsigned y = 0; y < h.cupsHeight; ++y) {
      cupsRasterReadPixels(r, line.data(), h.cupsBytesPerLine);
      if (y > h.cupsHeight / 10) continue;
      for (unsigned x = 0; x < h.cupsWidth; ++x)
        if (line[3 * x] < 128) (x < h.cupsWidth / 2 ? ink.left : ink.right) = true;
    }
    pages.push_back(ink);
  }
  if (r) cupsRasterClose(r);
  if (fd >= 0) close(fd);
  return pages;
}

TEST_F(QvPrintTest, PagesGoThroughTheMirrorFilterAsTheirTicketsAsk) {
  const std::string job = (dir_ / "job.xps").string(), out = (dir_ / "out.pwg").string();
  ASSERT_EQ(Run(QVPRINT_BIN, {"--printer", "KR-7300ZE series", job, "-o", out}), 0) << ReadRootFile(u"C:\\err");
  // Not on a terminal: a line per document and one with the totals.
  std::string err = ReadRootFile(u"C:\\err");
  EXPECT_NE(err.find("qvprint: document 1: 2 pages\n"), std::string::npos) << err;
  EXPECT_NE(err.find(": documents 1, pages 2\n"), std::string::npos) << err;
  ASSERT_EQ(Run(QVPRINT_BIN, {"--quiet", "--printer", "KR-7300ZE series", job, "-o", out}), 0);
  EXPECT_EQ(ReadRootFile(u"C:\\err"), "");
  // On a terminal: one line rewritten in place, then the totals.
  if (RunLine("command -v script >/dev/null") == 0) {
    ASSERT_EQ(RunLine("script -qec " + Quote(Command(QVPRINT_BIN, {"--printer", "KR-7300ZE series", job, "-o", out})) +
                      " /dev/null >" + Quote((dir_ / "err").string())),
              0);
    err = ReadRootFile(u"C:\\err");
    EXPECT_NE(err.find("\rqvprint: documents 1, pages 1\rqvprint: documents 1, pages 2"), std::string::npos) << err;
    EXPECT_EQ(err.find("document 1:"), std::string::npos) << err;
    EXPECT_NE(err.find(": documents 1, pages 2"), std::string::npos) << err;
  }
  // The printer data: page 1's ticket flips it, page 2 is as drawn.
  std::vector<Ink> pages = InkOf(out);
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_TRUE(pages[0].right && !pages[0].left);
  EXPECT_TRUE(pages[1].left && !pages[1].right);
  EXPECT_FALSE(fs::exists(out + ".partial"));

  // The caller's ticket is merged over the user's: every page is flipped.
  std::ofstream(dir_ / "mirror.xml") << XpsTicket(kMirror);
  ASSERT_EQ(Run(QVPRINT_BIN, {"--printer", "KR-7300ZE series", "--ticket", (dir_ / "mirror.xml").string(), job,
                              "-o", out}),
            0)
      << ReadRootFile(u"C:\\err");
  pages = InkOf(out);
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_TRUE(pages[1].right && !pages[1].left);
}

TEST_F(QvPrintTest, TheUsersTicketReachesThePrinterData) {
  // The user's ticket (the printer's default: Letter at 600 dpi) sizes the
  // pages; a ticket given with the job changes what it names.
  const std::string job = (dir_ / "job.xps").string(), out = (dir_ / "out.pwg").string();
  std::vector<cups_page_header2_t> headers;
  ASSERT_EQ(Run(QVPRINT_BIN, {"--printer", "KR-7300ZE series", job, "-o", out}), 0) << ReadRootFile(u"C:\\err");
  InkOf(out, &headers);
  ASSERT_EQ(headers.size(), 2u);
  EXPECT_EQ(headers[1].PageSize[0], 612u);
  EXPECT_EQ(headers[1].HWResolution[0], 600u);
  std::ofstream(dir_ / "a4.xml") << XpsTicket(
      "<psf:Feature name=\"psk:PageMediaSize\"><psf:Option name=\"psk:ISOA4\"/></psf:Feature>");
  ASSERT_EQ(Run(QVPRINT_BIN, {"--printer", "KR-7300ZE series", "--ticket", (dir_ / "a4.xml").string(), job, "-o", out}),
            0)
      << ReadRootFile(u"C:\\err");
  headers.clear();
  InkOf(out, &headers);
  ASSERT_EQ(headers.size(), 2u);
  EXPECT_NEAR(headers[1].PageSize[0], 595, 1);
  EXPECT_NEAR(headers[1].PageSize[1], 842, 1);
}

// Previews: one PNG per printed page; a preview folder that cannot be
// written fails before the job, and a failed job leaves no previews.
TEST_F(QvPrintTest, PreviewsOfThePrintedPages) {
  const std::string job = (dir_ / "job.xps").string(), out = (dir_ / "out.pwg").string();
  ASSERT_EQ(Run(QVPRINT_BIN, {"--printer", "KR-7300ZE series", "--preview", (dir_ / "pv").string(), job, "-o", out}), 0)
      << ReadRootFile(u"C:\\err");
  EXPECT_TRUE(fs::is_regular_file(dir_ / "pv" / "page-0001.png"));
  EXPECT_TRUE(fs::is_regular_file(dir_ / "pv" / "page-0002.png"));
  EXPECT_FALSE(fs::exists(dir_ / "pv" / "page-0003.png"));
  fs::remove(out);
  std::ofstream(dir_ / "file") << "x";
  EXPECT_EQ(Run(QVPRINT_BIN, {"--printer", "KR-7300ZE series", "--preview", (dir_ / "file").string(), job, "-o", out}), 1);
  EXPECT_NE(ReadRootFile(u"C:\\err").find("cannot write the previews"), std::string::npos);
  EXPECT_FALSE(fs::exists(out));
  // The back end fails: neither printer data nor previews, nor the folders
  // the job made for them; a folder that was there stays.
  EXPECT_EQ(RunWith("QV_RENDER_FAIL=band", QVPRINT_BIN,
                    {"--printer", "KR-7300ZE series", "--preview", (dir_ / "failed" / "pages").string(), job, "-o", out}),
            1);
  EXPECT_FALSE(fs::exists(out));
  EXPECT_FALSE(fs::exists(dir_ / "failed"));
  EXPECT_EQ(Run(QVPRINT_BIN, {"--printer", "KR-7300ZE series", "--preview", (dir_ / "pv").string(),
                              (dir_ / "missing.xps").string(), "-o", out}),
            1);
  EXPECT_TRUE(fs::is_regular_file(dir_ / "pv" / "page-0001.png"));  // an earlier job's
}

// A printer on an IPP port gets the printer data, as -o would have written
// it, over plain IPP and over TLS; a printer that refuses the job or cannot
// be reached fails it with its message, soon, and leaves no previews.
TEST_F(QvPrintTest, AnIppPrinterGetsThePrinterData) {
  QvIppPrinter printer;
  std::string error;
  ASSERT_TRUE(printer.Start(&error)) << error;
  const std::string job = (dir_ / "job.xps").string(), out = (dir_ / "out.pwg").string();
  auto setPort = [&](const std::string& port) {
    return Run(QVSPOOL_BIN, {"set-port", "--name", "KR-7300ZE series", "--port", port});
  };
  EXPECT_EQ(setPort("ipps://alice:secret@localhost/ipp/print"), 1);  // a password kept and shown in the clear
  EXPECT_NE(ReadRootFile(u"C:\\err").find("without a user name or password"), std::string::npos);
  ASSERT_EQ(setPort(printer.Uri()), 0) << ReadRootFile(u"C:\\err");
  // -o still writes a file, and nothing goes to the printer.
  ASSERT_EQ(Run(QVPRINT_BIN, {"--printer", "KR-7300ZE series", job, "-o", out}), 0) << ReadRootFile(u"C:\\err");
  EXPECT_TRUE(printer.Documents().empty());
  ASSERT_EQ(InkOf(out).size(), 2u);

  const std::string pv = (dir_ / "pv").string();
  ASSERT_EQ(Run(QVPRINT_BIN, {"--printer", "KR-7300ZE series", "--preview", pv, job}), 0)
      << ReadRootFile(u"C:\\err") << printer.Log();
  std::string err = ReadRootFile(u"C:\\err");
  EXPECT_NE(err.find("printed to " + printer.Uri() + " as the printer's job "), std::string::npos) << err;
  ASSERT_EQ(printer.Documents().size(), 1u);
  EXPECT_TRUE(Slurp(printer.Documents()[0]) == Slurp(out));
  EXPECT_TRUE(fs::is_regular_file(dir_ / "pv" / "page-0002.png"));

  ASSERT_EQ(setPort(printer.Uri("ipps")), 0) << ReadRootFile(u"C:\\err");
  ASSERT_EQ(Run(QVPRINT_BIN, {"--printer", "KR-7300ZE series", job}), 0) << ReadRootFile(u"C:\\err") << printer.Log();
  ASSERT_EQ(printer.Documents().size(), 2u);
  EXPECT_TRUE(Slurp(printer.Documents()[1]) == Slurp(out));

  // Refusals and a printer out of reach, soon (the job without previews,
  // which take longer to write than the job to print). With strict client
  // settings, a certificate that names another host is not trusted.
  const struct {
    std::string port, env, message;
    bool previews;
  } failures[] = {
      {printer.Uri("ipps", "127.0.0.1"), "CUPS_VALIDATECERTS=Yes", "is not trusted; the job was not sent", false},
      {"ipp://localhost:" + std::to_string(printer.Port()) + "/ipp/none", "", "refused the job: ", true},
      {"ipp://127.0.0.1:1/ipp/print", "", "cannot reach the printer at ipp://127.0.0.1:1/ipp/print", false},
  };
  for (const auto& f : failures) {
    SCOPED_TRACE(f.port);
    ASSERT_EQ(setPort(f.port), 0) << ReadRootFile(u"C:\\err");
    std::vector<std::string> args = {"--printer", "KR-7300ZE series", job};
    if (f.previews) args.insert(args.end(), {"--preview", (dir_ / "made" / "pv").string()});
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Run(QVPRINT_BIN, args, f.env), 1);
    if (!f.previews) {
      EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    }
    err = ReadRootFile(u"C:\\err");
    EXPECT_NE(err.find(f.message), std::string::npos) << err;
    EXPECT_FALSE(fs::exists(dir_ / "made"));
  }
  EXPECT_EQ(printer.Documents().size(), 2u);
  // A printer whose port is no IPP printer needs -o.
  ASSERT_EQ(setPort("FILE:"), 0);
  EXPECT_EQ(Run(QVPRINT_BIN, {"--printer", "KR-7300ZE series", job}), 2);
  EXPECT_NE(ReadRootFile(u"C:\\err").find("is no IPP printer"), std::string::npos) << ReadRootFile(u"C:\\err");
}

// Into a pipe, a long document tells the pages done at least every 5
// seconds, not only at its end.
TEST_F(QvPrintTest, ALongJobTellsItsProgressIntoAPipe) {
  XpsBuildJob job;
  XpsBuildDocument d;
  for (int i = 0; i < kLongJobPages; ++i) d.pages.push_back({kPage, "", {}, 0});
  job.documents = {d};
  std::string error;
  ASSERT_TRUE(WriteXpsPackage((dir_ / "long.xps").string(), job, &error)) << error;
  const std::string line = Command(QVPRINT_BIN,
                                   {"--printer", "KR-7300ZE series", (dir_ / "long.xps").string(), "-o",
                                    (dir_ / "long.pwg").string()},
                                   false, "QV_RIPCORE_PASSES=8") +
                           " 2>&1 >/dev/null";
  FILE* pipe = popen(line.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  using Clock = std::chrono::steady_clock;
  const Clock::time_point start = Clock::now();
  Clock::time_point last = start;
  Clock::duration longest{};
  std::string said;
  char text[512];
  while (std::fgets(text, sizeof text, pipe)) {
    said += text;
    // The first line may wait for the program's start as well.
    if (last != start) longest = std::max(longest, Clock::now() - last);
    last = Clock::now();
  }
  EXPECT_EQ(pclose(pipe), 0) << said;
  const auto whole = Clock::now() - start;
  EXPECT_LT(longest, std::chrono::milliseconds(6500)) << said;
  if (whole > std::chrono::seconds(8)) {
    EXPECT_NE(said.find("pages so far"), std::string::npos) << said;
  }
  EXPECT_NE(said.find("document 1: " + std::to_string(kLongJobPages) + " pages"), std::string::npos) << said;
}

// The job's own ticket reaches the layout filter: 2-up prints the four
// pages on two sheets of the ticket's A4.
TEST_F(QvPrintTest, AJobTicketLaysThePagesOut) {
  const std::string out = (dir_ / "out.pwg").string();
  ASSERT_EQ(Run(QVPRINT_BIN, {"--printer", "KR-7300ZE series", "--job-ticket", QV_TICKETS_DIR "/nup2.xml",
                              QV_SAMPLES_DIR "/layout.xps", "-o", out}),
            0)
      << ReadRootFile(u"C:\\err");
  std::vector<cups_page_header2_t> headers;
  InkOf(out, &headers);
  ASSERT_EQ(headers.size(), 2u);
  for (const auto& h : headers) {
    EXPECT_NEAR(h.PageSize[0], 595, 1);
    EXPECT_NEAR(h.PageSize[1], 842, 1);
  }
}

// The user's printing preferences (the level-9 DEVMODE) made from a ticket.
bool SetUserDevMode(const std::string& devmodeFile) {
  std::ifstream in(devmodeFile, std::ios::binary);
  std::vector<BYTE> dm((std::istreambuf_iterator<char>(in)), {});
  HANDLE printer = nullptr;
  if (dm.empty() || !OpenPrinterW(const_cast<LPWSTR>(u"KR-7300ZE series"), &printer, nullptr)) return false;
  PRINTER_INFO_9W info{reinterpret_cast<DEVMODEW*>(dm.data())};
  BOOL ok = SetPrinterW(printer, 9, reinterpret_cast<LPBYTE>(&info), 0);
  ClosePrinter(printer);
  return ok;
}

// A package without a job ticket of its own prints with the user's settings
// as its job ticket: the N-up and duplex of the printing preferences reach
// the printer data. A package's own job ticket is kept, and --job-ticket
// wins over both.
TEST_F(QvPrintTest, ThePrintingPreferencesGoWithAJobThatCarriesNoTicket) {
  std::ofstream(dir_ / "nup2duplex.xml") << XpsTicket(
      "<psf:Feature name=\"psk:PageMediaSize\"><psf:Option name=\"psk:ISOA4\"/></psf:Feature>"
      "<psf:Feature name=\"psk:JobDuplexAllDocumentsContiguously\"><psf:Option name=\"psk:TwoSidedLongEdge\"/>"
      "</psf:Feature>"
      "<psf:Feature name=\"psk:JobNUpAllDocumentsContiguously\"><psf:Option>"
      "<psf:ScoredProperty name=\"psk:PagesPerSheet\"><psf:Value xsi:type=\"xsd:integer\">2</psf:Value>"
      "</psf:ScoredProperty></psf:Option></psf:Feature>");
  const std::string dm = (dir_ / "user.dm").string(), out = (dir_ / "out.pwg").string();
  ASSERT_EQ(Run(QVPT_BIN, {"to-devmode", "--printer", "KR-7300ZE series", "--ticket", (dir_ / "nup2duplex.xml").string(),
                           "-o", dm}),
            0)
      << ReadRootFile(u"C:\\err");
  ASSERT_TRUE(SetUserDevMode(dm));

  // Four pages without a job ticket, two on a sheet, printed on both sides.
  XpsBuildJob four;
  XpsBuildDocument pages;
  pages.pages.assign(4, {kPage, "", {}, 0});
  four.documents = {pages};
  std::string error;
  ASSERT_TRUE(WriteXpsPackage((dir_ / "four.xps").string(), four, &error)) << error;
  ASSERT_EQ(Run(QVPRINT_BIN, {"--printer", "KR-7300ZE series", "--preview", (dir_ / "pv").string(),
                              (dir_ / "four.xps").string(), "-o", out}),
            0)
      << ReadRootFile(u"C:\\err");
  std::vector<cups_page_header2_t> headers;
  InkOf(out, &headers);
  ASSERT_EQ(headers.size(), 2u);
  for (const auto& h : headers) {
    EXPECT_TRUE(h.Duplex);
    EXPECT_NEAR(h.PageSize[0], 595, 1);
  }
  EXPECT_TRUE(fs::exists(dir_ / "pv" / "page-0002.png"));

  // The package's own job ticket (one page a sheet) is kept.
  XpsBuildJob own;
  XpsBuildDocument d;
  d.pages = {{kPage, "", {}, 0}, {kPage, "", {}, 0}};
  own.documents = {d};
  own.jobTicket = XpsTicket(
      "<psf:Feature name=\"psk:JobNUpAllDocumentsContiguously\"><psf:Option>"
      "<psf:ScoredProperty name=\"psk:PagesPerSheet\"><psf:Value xsi:type=\"xsd:integer\">1</psf:Value>"
      "</psf:ScoredProperty></psf:Option></psf:Feature>");
  ASSERT_TRUE(WriteXpsPackage((dir_ / "own.xps").string(), own, &error)) << error;
  ASSERT_EQ(Run(QVPRINT_BIN, {"--printer", "KR-7300ZE series", (dir_ / "own.xps").string(), "-o", out}), 0)
      << ReadRootFile(u"C:\\err");
  headers.clear();
  InkOf(out, &headers);
  EXPECT_EQ(headers.size(), 2u);

  // --job-ticket wins over the user's settings.
  std::ofstream(dir_ / "a4.xml") << XpsTicket(
      "<psf:Feature name=\"psk:PageMediaSize\"><psf:Option name=\"psk:ISOA4\"/></psf:Feature>");
  ASSERT_EQ(Run(QVPRINT_BIN, {"--printer", "KR-7300ZE series", "--job-ticket", (dir_ / "a4.xml").string(),
                              (dir_ / "four.xps").string(), "-o", out}),
            0)
      << ReadRootFile(u"C:\\err");
  headers.clear();
  InkOf(out, &headers);
  EXPECT_EQ(headers.size(), 4u);
}

// The printer's job-interval record, as the document event leaves it.
std::vector<BYTE> JobIntervals() {
  HANDLE printer = nullptr;
  if (!OpenPrinterW(const_cast<LPWSTR>(u"KR-7300ZE series"), &printer, nullptr)) return {};
  std::vector<BYTE> data(4096);
  DWORD type = 0, size = 0;
  if (GetPrinterDataW(printer, u"JIT", &type, data.data(), DWORD(data.size()), &size) != ERROR_SUCCESS) size = 0;
  ClosePrinter(printer);
  data.resize(size);
  return data;
}

TEST_F(QvPrintTest, JobsLeaveTheTimeBetweenThemOnThePort) {
  const std::string job = (dir_ / "job.xps").string(), out = (dir_ / "out.xps").string();
  const std::vector<std::string> args = {"--printer", "KR-7300ZE series", job, "-o", out};
  ASSERT_EQ(Run(QVPRINT_BIN, args, "QV_CLOCK='2026-12-16 12:00:00'"), 0) << ReadRootFile(u"C:\\err");
  ASSERT_EQ(Run(QVPRINT_BIN, args, "QV_CLOCK='2026-12-16 12:05:00'"), 0) << ReadRootFile(u"C:\\err");
  const std::vector<BYTE> record = JobIntervals();
  ASSERT_EQ(record.size(), 4u + 136u);
  DWORD count = 0, pending = 0, held = 0, first = 0;
  std::memcpy(&count, record.data(), 4);
  std::memcpy(&pending, record.data() + 4 + 32, 4);
  std::memcpy(&held, record.data() + 4 + 52, 4);
  std::memcpy(&first, record.data() + 4 + 56, 4);
  EXPECT_EQ(count, 1u);
  EXPECT_STREQ(reinterpret_cast<const char*>(record.data() + 4), "FILE:");
  EXPECT_EQ(pending, 0u);
  EXPECT_EQ(held, 1u);
  EXPECT_EQ(first, 300u);
  // A user who may not change the printer prints all the same; the record
  // stays as it was.
  ASSERT_EQ(Run(QVPRINT_BIN, args, "QV_CLOCK='2026-12-16 12:09:00' QV_ADMIN=0"), 0) << ReadRootFile(u"C:\\err");
  EXPECT_EQ(JobIntervals(), record);
}

// Where the printer data goes: each case prints the job to an OUT of its kind
// and checks what it finds afterwards.
TEST_F(QvPrintTest, TheOutputIsWrittenAsItsKindAsks) {
  const std::string job = (dir_ / "job.xps").string();
  Scratch folder;
  const fs::path& scratch = folder.path;
  const fs::path reference = scratch / "reference.pwg";
  ASSERT_EQ(Run(QVPRINT_BIN, {"--printer", "KR-7300ZE series", job, "-o", reference.string()}), 0)
      << ReadRootFile(u"C:\\err");
  const std::string expected = Slurp(reference);
  ASSERT_EQ(InkOf(reference.string()).size(), 2u);
  const bool root = geteuid() == 0;
  auto print = [&](const std::string& out, const std::string& redirect = "", bool other = false) {
    return RunLine(Command(QVPRINT_BIN, {"--printer", "KR-7300ZE series", job, "-o", out}, other) + redirect + " 2>" +
                   Quote((scratch / "err").string()));
  };
  // Nothing but the given names is left in a folder.
  auto only = [](const fs::path& folder, std::set<std::string> names) {
    std::set<std::string> found;
    for (const auto& e : fs::directory_iterator(folder)) found.insert(e.path().filename().string());
    return found == names;
  };

  const struct Case {
    const char* name;
    std::function<int()> run;
    const char* error;  // null: the job prints
    std::function<void()> check;
  } cases[] = {
      {"a new file", [&] { return print((scratch / "new.pwg").string()); }, nullptr,
       [&] {
         EXPECT_TRUE(Slurp(scratch / "new.pwg") == expected);
         struct stat st;
         ASSERT_EQ(stat((scratch / "new.pwg").c_str(), &st), 0);
         mode_t mask = umask(0);
         umask(mask);
         EXPECT_EQ(st.st_mode & 0777, 0666u & ~mask);  // the usual mode, not the temporary file's
       }},
      {"an existing file",
       [&] {
         std::ofstream(scratch / "old.pwg") << "old";
         chmod((scratch / "old.pwg").c_str(), 0640);
         return print((scratch / "old.pwg").string());
       },
       nullptr,
       [&] {
         EXPECT_TRUE(Slurp(scratch / "old.pwg") == expected);
         struct stat st;
         ASSERT_EQ(stat((scratch / "old.pwg").c_str(), &st), 0);
         EXPECT_EQ(st.st_mode & 0777, 0640u);
       }},
      {"a symbolic link",
       [&] {
         fs::create_directories(scratch / "sub");
         std::ofstream(scratch / "sub" / "target.pwg") << "old";
         fs::create_symlink("sub/target.pwg", scratch / "link.pwg");
         return print((scratch / "link.pwg").string());
       },
       nullptr,
       [&] {
         EXPECT_TRUE(fs::is_symlink(scratch / "link.pwg"));
         EXPECT_TRUE(Slurp(scratch / "sub" / "target.pwg") == expected);
         EXPECT_TRUE(only(scratch / "sub", {"target.pwg"}));
       }},
      {"a FIFO read by another process",
       [&] {
         EXPECT_EQ(mkfifo((scratch / "fifo").c_str(), 0666), 0);
         auto reader = std::async(std::launch::async, [&] {
           return RunLine("timeout 120 cat " + Quote((scratch / "fifo").string()) + " >" + Quote((scratch / "read").string()));
         });
         int code = print((scratch / "fifo").string());
         EXPECT_EQ(reader.get(), 0);
         return code;
       },
       nullptr,
       [&] {
         EXPECT_TRUE(Slurp(scratch / "read") == expected);
         EXPECT_EQ(fs::status(scratch / "fifo").type(), fs::file_type::fifo);
       }},
      {"standard output", [&] { return print("-", " >" + Quote((scratch / "stdout").string())); }, nullptr,
       [&] { EXPECT_TRUE(Slurp(scratch / "stdout") == expected); }},
      {"a missing folder", [&] { return print((scratch / "none" / "out.xps").string()); }, "does not exist",
       [&] { EXPECT_FALSE(fs::exists(scratch / "none")); }},
      {"a folder without write permission",
       [&] {
         fs::create_directories(scratch / "ro");
         std::ofstream(scratch / "ro" / "out.xps") << "old";
         chmod((scratch / "ro").c_str(), 0555);
         chmod(Root().c_str(), 0755);  // the other account reads the root
         return print((scratch / "ro" / "out.xps").string(), "", root);
       },
       "Permission denied",
       [&] {
         EXPECT_EQ(Slurp(scratch / "ro" / "out.xps"), "old");
         EXPECT_TRUE(only(scratch / "ro", {"out.xps"}));
       }},
      {"a device that is full", [&] { return print("/dev/full"); }, "No space left on device",
       [&] { EXPECT_EQ(fs::status("/dev/full").type(), fs::file_type::character); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int code = c.run();
    std::string err = Slurp(scratch / "err");
    if (!c.error) {
      EXPECT_EQ(code, 0) << err;
    } else {
      EXPECT_EQ(code, 1) << err;
      EXPECT_NE(err.find(c.error), std::string::npos) << err;
      // A place that cannot be written fails before the job's first page.
      if (std::string(c.error) != "No space left on device") {
        EXPECT_EQ(err.find("document"), std::string::npos) << err;
      }
    }
    c.check();
    for (const auto& e : fs::recursive_directory_iterator(scratch))
      EXPECT_EQ(e.path().string().find(".partial"), std::string::npos) << e.path();
  }

  // A file system that fills up: the cause is named, the old OUT stays and
  // no temporary file is left (in a small file system of its own).
  if (!root) return;
  fs::create_directories(scratch / "small");
  std::ofstream(scratch / "small-old") << "old";
  std::string small = Quote((scratch / "small").string());
  std::string line = "unshare -m sh -c " +
                     Quote("mount -t tmpfs -o size=64k tmpfs " + small + " || exit 99; cp " +
                           Quote((scratch / "small-old").string()) + " " + small + "/out.xps; head -c 1m /dev/zero >" +
                           small + "/fill 2>/dev/null; " +
                           Command(QVPRINT_BIN, {"--printer", "KR-7300ZE series", job, "-o",
                                                 (scratch / "small" / "out.xps").string()}) +
                           " 2>" + Quote((scratch / "err").string()) + "; code=$?; ls -A " + small + " >" +
                           Quote((scratch / "listing").string()) + "; cat " + small + "/out.xps >" +
                           Quote((scratch / "after").string()) + "; exit $code");
  int code = RunLine(line);
  if (code == 99) GTEST_SKIP() << "no tmpfs can be mounted here";
  EXPECT_EQ(code, 1) << Slurp(scratch / "err");
  EXPECT_NE(Slurp(scratch / "err").find("No space left on device"), std::string::npos) << Slurp(scratch / "err");
  EXPECT_EQ(Slurp(scratch / "listing"), "fill\nout.xps\n");
  EXPECT_EQ(Slurp(scratch / "after"), "old");
}

TEST_F(QvPrintTest, AJobFromStandardInputPrintsAsTheFileDoes) {
  const std::string job = (dir_ / "job.xps").string();
  const std::string fromFile = (dir_ / "file.pwg").string(), fromInput = (dir_ / "input.pwg").string();
  ASSERT_EQ(Run(QVPRINT_BIN, {"--printer", "KR-7300ZE series", job, "-o", fromFile}), 0) << ReadRootFile(u"C:\\err");
  ASSERT_EQ(RunLine(Command(QVPRINT_BIN, {"--printer", "KR-7300ZE series", "-", "-o", fromInput}) + " <" + Quote(job) +
                    " 2>" + Quote((dir_ / "err").string())),
            0)
      << ReadRootFile(u"C:\\err");
  EXPECT_TRUE(Slurp(fromInput) == Slurp(fromFile));
  EXPECT_EQ(InkOf(fromInput).size(), 2u);
  // What is no package is refused as from a file.
  EXPECT_EQ(RunLine(Command(QVPRINT_BIN, {"--printer", "KR-7300ZE series", "-", "-o", fromInput}) +
                    " </dev/null 2>" + Quote((dir_ / "err").string())),
            1);
  EXPECT_NE(ReadRootFile(u"C:\\err").find("(0x"), std::string::npos) << ReadRootFile(u"C:\\err");
}

// A printer that root installed is every local account's to print on, as a
// shared printer is; its settings stay the administrator's.
TEST_F(QvPrintTest, AnotherAccountPrintsOnAPrinterRootInstalled) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as a second account";
  chmod(Root().c_str(), 0755);
  Scratch folder;
  const fs::path& scratch = folder.path;
  const std::string out = Quote((scratch / "out").string()), err = Quote((scratch / "err").string());
  auto as = [&](const std::string& program, const std::vector<std::string>& args) {
    return RunLine(Command(program, args, true) + " >" + out + " 2>" + err);
  };
  ASSERT_EQ(as(QVSPOOL_BIN, {"list"}), 0) << Slurp(scratch / "err");
  EXPECT_EQ(Slurp(scratch / "out"), "KR-7300ZE series\n");
  ASSERT_EQ(as(QVPT_BIN, {"capabilities", "--printer", "KR-7300ZE series"}), 0) << Slurp(scratch / "err");
  EXPECT_NE(Slurp(scratch / "out").find("PrintCapabilities"), std::string::npos);
  const fs::path printed = scratch / "printed.pwg";
  ASSERT_EQ(as(QVPRINT_BIN, {"--printer", "KR-7300ZE series", (dir_ / "job.xps").string(), "-o", printed.string()}), 0)
      << Slurp(scratch / "err");
  EXPECT_EQ(InkOf(printed.string()).size(), 2u);
  EXPECT_EQ(as(QVSPOOL_BIN, {"set", "--name", "KR-7300ZE series", "ACC", "dword", "1"}), 1);
  EXPECT_NE(Slurp(scratch / "err").find("access denied"), std::string::npos) << Slurp(scratch / "err");
}

}  // namespace

// A refused job says why in the words of what refused it: the RIP's own
// line when the RIP refuses the package, and that the package is damaged,
// which part and why, before the filter that found it.
TEST_F(QvPrintTest, ARefusedJobSaysWhyBeforeWhereItStopped) {
  const std::string font = "/Resources/Font.ttf";
  const std::string glyphs = "<Glyphs FontUri=\"" + font +
                             "\" FontRenderingEmSize=\"20\" OriginX=\"40\" OriginY=\"80\" "
                             "UnicodeString=\"A\" Fill=\"#FF000000\"/>";
  XpsBuildJob notAFont;
  notAFont.resources = {{font, "application/vnd.ms-opentype", std::string(100, 'x'), false, ""}};
  notAFont.documents = {{"", {{XpsPageMarkup(816, 1056, glyphs), "", {font}, 0}}}};
  XpsBuildJob missing;
  missing.documents = {{"", {{XpsPageMarkup(816, 1056, glyphs), "", {font}, 0}}}};
  const struct {
    const char* name;
    const XpsBuildJob* job;
    const char* first;   // the message starts so
    const char* then;    // and names this after it
  } cases[] = {
      {"notafont.xps", &notAFont, "qvprint: XPS package refused: not a font: /Resources/Font.ttf", "RIP filter"},
      {"missing.xps", &missing,
       "qvprint: the job's package is damaged: the page /Documents/1/Pages/1.fpage names a missing resource "
       "/Resources/Font.ttf",
       "(found by the filter \""},
  };
  for (const auto& c : cases) {
    std::string error;
    ASSERT_TRUE(WriteXpsPackage((dir_ / c.name).string(), *c.job, &error)) << error;
    EXPECT_EQ(Run(QVPRINT_BIN, {"--printer", "KR-7300ZE series", (dir_ / c.name).string(), "-o",
                                (dir_ / "out.xps").string()}),
              1)
        << c.name;
    std::string err = ReadRootFile(u"C:\\err");
    EXPECT_EQ(err.rfind(c.first, 0), 0u) << err;
    EXPECT_NE(err.find(c.then, std::strlen(c.first)), std::string::npos) << err;
    EXPECT_TRUE(NoOutput()) << c.name;
  }
}
