// The road of qvriprun: a sample job through the harness, the stand-in core
// and the back end into the input's ".pwg", read back with libcups and
// compared with what qvripjob prints for the same sample; names that are
// PostScript's delimiters, output switched off, a CMYK configuration and a
// missing system root.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <tiffio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "render/pwgread.h"
#include "testsupport/system_root.h"
#include "win32/files.h"

namespace fs = std::filesystem;

namespace {

std::string buildDir() { return QV_ROAD_BUILD_DIR; }

// The code stays -1 when the tool did not end by exiting, as when a signal killed it, so a crash
// matches neither the 0 nor the 1 that the tests expect.
struct Ran {
  int code = -1;
  std::string out, err;
};

// A file that does not open gives an empty string, the same as an empty file.
std::string readFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

// Runs a tool of the build with the arguments; its outputs are kept.
Ran tool(const std::string& name, const std::vector<std::string>& args, bool withRoot = true) {
  // Built before the fork so that child and parent name the same two files; the process id keeps
  // test processes running at the same time apart.
  std::string base = fs::temp_directory_path() / ("qvriprun-road-" + std::to_string(getpid()));
  pid_t pid = fork();
  if (pid == 0) {
    // The argv pointers below point into these strings, so the list must be complete before they
    // are taken and must live until execv.
    std::vector<std::string> all = {buildDir() + "/tools/" + name};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    // Added after the caller's own options, with a colon between. This runs after the fork, so the
    // test process keeps its environment unchanged.
    std::string lsan = std::string(std::getenv("LSAN_OPTIONS") ? std::getenv("LSAN_OPTIONS") : "") +
                       ":suppressions=" QV_ROAD_SUPPRESSIONS;
    setenv("LSAN_OPTIONS", lsan.c_str(), 1);
    if (!withRoot) unsetenv("QV_ROOT");
    // The redirections survive execv. Output goes to files, not pipes, so the parent can wait for
    // the exit first and read afterwards without a full pipe blocking the tool.
    dup2(open((base + ".out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 1);
    dup2(open((base + ".err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 2);
    execv(argv[0], argv.data());
    // Reached only when execv fails. _exit skips the exit handlers and stream buffers copied from
    // the test process, which would otherwise run or be flushed twice.
    _exit(127);
  }
  Ran r;
  int status = 0;
  waitpid(pid, &status, 0);
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.out = readFile(base + ".out");
  r.err = readFile(base + ".err");
  fs::remove(base + ".out");
  fs::remove(base + ".err");
  return r;
}

// Gives each test a fresh system root with a jobs folder. The same folder has two names: qvriprun
// is given C:/jobs, while the checks and qvripjob use the host path in jobs.
class RipRun : public testing::Test {
 protected:
  void SetUp() override {
    root = std::make_unique<QvScopedSystemRoot>();
    ASSERT_TRUE(QvCreateSystemRoot());
    jobs = root->Root() + "/c/jobs";
    fs::create_directories(jobs);
  }
  // Copies the build's sample into the jobs folder under the name given in as and returns its host
  // path; a test passes the same name under C:/jobs to qvriprun.
  std::string sample(const std::string& name, const std::string& as) {
    std::string target = jobs + "/" + as;
    fs::copy_file(buildDir() + "/samples/jobs/" + name, target, fs::copy_options::overwrite_existing);
    return target;
  }
  // The pages qvripjob prints for the sample at 300 dpi.
  std::vector<QvPwgPage> reference(const std::string& in, bool cmyk) {
    // Each call overwrites this one file, but its pages are read into memory before returning. The
    // name differs from the input's ".pwg", so checks on that file are not disturbed.
    std::string out = jobs + "/reference.pwg";
    std::vector<std::string> args = {in, "-o", out};
    if (cmyk) args.push_back("--cmyk");
    Ran r = tool("qvripjob", args);
    EXPECT_EQ(r.code, 0) << r.err;
    return QvReadPwgPages(out);
  }
  void expectSamePages(const std::vector<QvPwgPage>& got, const std::vector<QvPwgPage>& want) {
    ASSERT_EQ(got.size(), want.size());
    // Without this, two empty lists would pass with nothing compared.
    ASSERT_FALSE(want.empty());
    for (size_t i = 0; i < want.size(); ++i) {
      SCOPED_TRACE("page " + std::to_string(i + 1));
      EXPECT_EQ(got[i].header.cupsWidth, want[i].header.cupsWidth);
      EXPECT_EQ(got[i].header.cupsHeight, want[i].header.cupsHeight);
      EXPECT_EQ(got[i].header.HWResolution[0], 300u);
      EXPECT_EQ(got[i].header.cupsColorSpace, want[i].header.cupsColorSpace);
      EXPECT_TRUE(got[i].pixels == want[i].pixels) << "the pixels differ";
    }
  }
  std::unique_ptr<QvScopedSystemRoot> root;
  std::string jobs;
};

TEST_F(RipRun, PrintsAsQvripjobDoes) {
  std::string in = sample("vector.xps", "vector.xps");
  Ran r = tool("qvriprun", {"C:/jobs/vector.xps"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("%%[ Page: 1 ]%%"), std::string::npos) << r.out;
  std::vector<QvPwgPage> got = QvReadPwgPages(in + ".pwg");
  expectSamePages(got, reference(in, false));
  EXPECT_EQ(got[0].header.cupsColorSpace, CUPS_CSPACE_SRGB);
}

TEST_F(RipRun, NamesWithPostScriptsDelimitersPrint) {
  std::string in = sample("vector.xps", "a) quit (b.xps");
  // Put unescaped into a PostScript string, the first parenthesis would close it and quit would
  // run as an operator. execv passes the name as one argument, so no shell quoting is involved.
  Ran r = tool("qvriprun", {"C:/jobs/a) quit (b.xps"});
  ASSERT_EQ(r.code, 0) << r.err;
  expectSamePages(QvReadPwgPages(in + ".pwg"), reference(in, false));
}

TEST_F(RipRun, OutputSwitchedOffRendersThePages) {
  std::string in = sample("vector.xps", "vector.xps");
  Ran r = tool("qvriprun", {"-o", "None", "C:\\jobs\\vector.xps"});
  ASSERT_EQ(r.code, 0) << r.err;
  size_t pages = reference(in, false).size();
  for (size_t p = 1; p <= pages; ++p)
    EXPECT_NE(r.out.find("%%[ Page: " + std::to_string(p) + " ]%%\n"), std::string::npos) << r.out;
  EXPECT_FALSE(fs::exists(in + ".pwg"));
}

// The pixels of a TIFF page, line after line.
std::vector<uint8_t> tiffPixels(const std::string& path, uint32_t* width, uint32_t* height) {
  // Returned empty, with width and height untouched, when the file does not open.
  std::vector<uint8_t> pixels;
  TIFF* t = TIFFOpen(path.c_str(), "r");
  if (!t) return pixels;
  TIFFGetField(t, TIFFTAG_IMAGEWIDTH, width);
  TIFFGetField(t, TIFFTAG_IMAGELENGTH, height);
  // The line size comes from the file, so a TIFF with another number of samples per pixel gives a
  // buffer of another length and fails the comparison.
  tsize_t line = TIFFScanlineSize(t);
  pixels.resize(static_cast<size_t>(line) * *height);
  for (uint32_t y = 0; y < *height; ++y) TIFFReadScanline(t, pixels.data() + static_cast<size_t>(y) * line, y);
  TIFFClose(t);
  return pixels;
}

TEST_F(RipRun, TiffWritesOneFilePerPageBesideTheInput) {
  std::string in = sample("vector.xps", "vector.xps");
  Ran r = tool("qvriprun", {"-o", "/TIFF", "C:/jobs/vector.xps"});
  ASSERT_EQ(r.code, 0) << r.err;
  const std::string warning = "Warning: PageBufferType RAW overridden with TIFF.\n";
  size_t at = r.err.find(warning);
  EXPECT_NE(at, std::string::npos) << r.err;
  // If the warning is missing, at is npos and at + 1 wraps to 0; the search then covers the whole
  // text and still finds nothing, so only the check above fails.
  EXPECT_EQ(r.err.find(warning, at + 1), std::string::npos) << "warned more than once";
  EXPECT_FALSE(fs::exists(in + ".pwg"));
  std::vector<QvPwgPage> want = reference(in, false);
  for (size_t p = 0; p < want.size(); ++p) {
    SCOPED_TRACE("page " + std::to_string(p + 1));
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> got = tiffPixels(jobs + "/vector.xps-" + std::to_string(p + 1) + ".raw", &width, &height);
    EXPECT_EQ(width, want[p].header.cupsWidth);
    EXPECT_EQ(height, want[p].header.cupsHeight);
    EXPECT_TRUE(got == want[p].pixels) << "the pixels differ";
  }
  EXPECT_FALSE(fs::exists(jobs + "/vector.xps-" + std::to_string(want.size() + 1) + ".raw"));
}

TEST_F(RipRun, XpsMakesOnePackageThatPrintsBack) {
  std::string in = sample("vector.xps", "vector.xps");
  // With -e the pages carry their PrintTicket lines in the summary font.
  Ran r = tool("qvriprun", {"-o", "/XPS", "-e", "C:/jobs/vector.xps"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_FALSE(fs::exists(in + ".pwg"));
  std::string package = jobs + "/vector.xps-1.raw";
  EXPECT_EQ(std::system(("unzip -tqq '" + package + "' >/dev/null").c_str()), 0);
  std::string list = jobs + "/entries.txt";
  ASSERT_EQ(std::system(("unzip -Z1 '" + package + "' >'" + list + "'").c_str()), 0);
  std::string entries = readFile(list);
  EXPECT_NE(entries.find("0.tif\n"), std::string::npos) << entries;
  EXPECT_NE(entries.find(".odotf\n"), std::string::npos) << entries;
  EXPECT_FALSE(fs::exists(jobs + "/vector.xps-2.raw"));
  // Printed again, the pages hold the job's pixels but for the red lines.
  fs::rename(package, jobs + "/package.xps");
  std::vector<QvPwgPage> want = reference(in, false), got = reference(jobs + "/package.xps", false);
  ASSERT_EQ(got.size(), want.size());
  for (size_t p = 0; p < want.size(); ++p) {
    SCOPED_TRACE("page " + std::to_string(p + 1));
    ASSERT_EQ(got[p].pixels.size(), want[p].pixels.size());
    size_t differ = 0, red = 0;
    for (size_t i = 0; i + 2 < want[p].pixels.size(); i += 3) {
      // Pixels equal in all three channels are skipped, so the two counters cover changed pixels
      // only.
      if (std::equal(&got[p].pixels[i], &got[p].pixels[i + 3], &want[p].pixels[i])) continue;
      ++differ;
      // Counts a pixel as red when its red exceeds twice the green plus 16 and twice the blue plus
      // 16: (200, 40, 40) counts since 200 > 96, while (60, 30, 30) does not since 60 < 76.
      red += got[p].pixels[i] > 2 * got[p].pixels[i + 1] + 16 && got[p].pixels[i] > 2 * got[p].pixels[i + 2] + 16;
    }
    EXPECT_GT(differ, 0u);
    // More than half is asked, not all, because smoothed glyph edges blend with the page: (255,
    // 200, 200) differs from white but fails the red test.
    EXPECT_GT(red, differ / 2) << "pixels other than the summary's changed";
  }
}

TEST_F(RipRun, AConfigurationGivesCmykPages) {
  std::string in = sample("vector.xps", "vector.xps");
  Ran r = tool("qvriprun", {"-c", "CMYKComposite300dpi", "C:/jobs/vector.xps"});
  ASSERT_EQ(r.code, 0) << r.err;
  std::vector<QvPwgPage> got = QvReadPwgPages(in + ".pwg");
  expectSamePages(got, reference(in, true));
  EXPECT_EQ(got[0].header.cupsColorSpace, CUPS_CSPACE_CMYK);
}

// The core reads no PDF: the job fails and the run stops there.
TEST_F(RipRun, APdfJobFails) {
  // A printable job placed after the PDF: its missing ".pwg" at the end shows that the run did not
  // go on to it.
  std::string in = sample("vector.xps", "vector.xps");
  std::ofstream(jobs + "/doc.pdf") << "%PDF-1.7\n%stand-in\n";
  Ran r = tool("qvriprun", {"C:/jobs/doc.pdf", "C:/jobs/vector.xps"});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.out.find("%%[ Error: undefined; OffendingCommand: pdfexec ]%%"), std::string::npos) << r.out;
  EXPECT_FALSE(fs::exists(jobs + "/doc.pdf.pwg"));
  EXPECT_FALSE(fs::exists(in + ".pwg"));
}

TEST_F(RipRun, NeedsASystemRoot) {
  // No sample is copied, because main checks the system root before it hands the arguments to the
  // harness.
  Ran r = tool("qvriprun", {"C:/jobs/vector.xps"}, false);
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("QV_ROOT is not set"), std::string::npos) << r.err;
}

}  // namespace
