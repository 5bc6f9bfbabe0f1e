// qvprint end to end: the real driver package installed into a fresh system
// root, each test running the program on it; its output is the printer data
// of the RIP stage, read back with libcups.
#include <cups/raster.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "spooler/winspool.h"
#include "testsupport/shell.h"
#include "testsupport/system_root.h"
#include "xpspipeline/xpsbuilder.h"

namespace {

namespace fs = std::filesystem;

// Ink near the top left corner only.
const std::string kPage =
    XpsPageMarkup(816, 1056, "<Path Data=\"M 40,40 L 200,60\" Stroke=\"#FF000000\" StrokeThickness=\"8\"/>");
const std::string kMirror =
    "<psf:Feature name=\"psk:PageMirrorImage\"><psf:Option name=\"psk:MirrorImageWidth\"/></psf:Feature>";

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
    std::string line = "env QV_ROOT=" + Quote(Root()) + " QV_ADMIN=1 " + env + " " + Quote(program);
    for (const auto& a : args) line += " " + Quote(a);
    line += " >/dev/null 2>" + Quote((dir_ / "err").string());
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
      {{"--printer", "KR-7300ZE series", "--bogus", job, "-o", out}, 2, "usage"},
      {{"--printer", "KR-7300ZE series", (dir_ / "missing.xps").string(), "-o", out}, 1, "cannot read"},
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
  EXPECT_NE(ReadRootFile(u"C:\\err").find("documents 1, pages 2"), std::string::npos) << ReadRootFile(u"C:\\err");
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
  // The back end fails: neither printer data nor previews.
  EXPECT_EQ(RunWith("QV_RENDER_FAIL=band", QVPRINT_BIN,
                    {"--printer", "KR-7300ZE series", "--preview", (dir_ / "failed").string(), job, "-o", out}),
            1);
  EXPECT_FALSE(fs::exists(out));
  EXPECT_FALSE(fs::exists(dir_ / "failed" / "page-0001.png"));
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

}  // namespace
