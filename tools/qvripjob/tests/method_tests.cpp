// The output methods through qvripjob: a job printed as TIFF files, or as
// an XPS package of TIFF pages, gives each page's pixels exactly as the raw
// method's printer data hold them.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <tiffio.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "render/pwgread.h"
#include "testsupport/shell.h"
#include "testsupport/system_root.h"

namespace fs = std::filesystem;

namespace {

struct Ran {
  int code = -1;
  std::string err;
};

// Runs qvripjob through the shell with the arguments; its standard error is kept.
Ran ripjob(const std::vector<std::string>& args) {
  std::string err = fs::temp_directory_path() / ("qvmethod-err-" + std::to_string(getpid()));
  std::string command = Quote(std::string(QV_ROAD_BUILD_DIR) + "/tools/qvripjob");
  for (const std::string& a : args) command += " " + Quote(a);
  int status = std::system((command + " 2>" + Quote(err)).c_str());
  Ran r;
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.err = Slurp(err);
  fs::remove(err);
  return r;
}

// A TIFF file's RGB pixels and resolution; empty when it does not read.
struct TiffPage {
  uint32_t width = 0, height = 0;
  float xdpi = 0;
  std::vector<uint8_t> rgb;
};

TiffPage readTiff(const std::string& path) {
  TiffPage p;
  TIFF* t = TIFFOpen(path.c_str(), "r");
  if (!t) return p;
  TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &p.width);
  TIFFGetField(t, TIFFTAG_IMAGELENGTH, &p.height);
  TIFFGetField(t, TIFFTAG_XRESOLUTION, &p.xdpi);
  p.rgb.resize(static_cast<size_t>(p.width) * 3 * p.height);
  for (uint32_t y = 0; y < p.height; ++y)
    if (TIFFReadScanline(t, p.rgb.data() + static_cast<size_t>(y) * p.width * 3, y, 0) != 1) p.rgb.clear();
  TIFFClose(t);
  return p;
}

class Methods : public testing::Test {
 protected:
  void SetUp() override {
    root = std::make_unique<QvScopedSystemRoot>();
    jobs = root->Root() + "/c/jobs";
    fs::create_directories(jobs);
    in = jobs + "/mixed.xps";
    fs::copy_file(std::string(QV_ROAD_BUILD_DIR) + "/samples/jobs/mixed.xps", in);
  }
  std::unique_ptr<QvScopedSystemRoot> root;
  std::string jobs, in;
};

TEST_F(Methods, TiffFilesHoldThePagesOfThePrinterData) {
  Ran raw = ripjob({in, "-o", jobs + "/raw.pwg", "--form", "path"});
  ASSERT_EQ(raw.code, 0) << raw.err;
  std::vector<QvPwgPage> pages = QvReadPwgPages(jobs + "/raw.pwg");
  ASSERT_GT(pages.size(), 1u);

  // Beside the input with the path form, and the stream empty.
  Ran tiff = ripjob({in, "-o", jobs + "/tiff.out", "--form", "path", "--method", "tiff"});
  ASSERT_EQ(tiff.code, 0) << tiff.err;
  EXPECT_EQ(fs::file_size(jobs + "/tiff.out"), 0u);
  for (size_t i = 0; i < pages.size(); ++i) {
    SCOPED_TRACE("page " + std::to_string(i + 1));
    TiffPage t = readTiff(in + "-" + std::to_string(i + 1) + ".raw");
    EXPECT_EQ(t.width, pages[i].header.cupsWidth);
    EXPECT_EQ(t.height, pages[i].header.cupsHeight);
    EXPECT_EQ(t.xdpi, 300.0f);
    EXPECT_TRUE(t.rgb == pages[i].pixels) << "the pixels differ";
  }
  EXPECT_FALSE(fs::exists(in + "-" + std::to_string(pages.size() + 1) + ".raw"));

  // A job name without a folder puts them in the current folder, C:\.
  Ran stream = ripjob({in, "-o", jobs + "/stream.out", "--method", "tiff"});
  ASSERT_EQ(stream.code, 0) << stream.err;
  EXPECT_TRUE(readTiff(root->Root() + "/c/mixed.xps-1.raw").rgb == pages[0].pixels);
}

// The names of an archive's entries, in order; empty when unzip finds a fault.
std::string EntryNames(const std::string& path) {
  std::string list = fs::temp_directory_path() / ("qvmethod-list-" + std::to_string(getpid()));
  if (std::system(("unzip -tqq " + Quote(path) + " >/dev/null 2>&1 && unzip -Z1 " + Quote(path) + " >" +
                   Quote(list))
                      .c_str()) != 0)
    return "";
  std::string names = Slurp(list);
  fs::remove(list);
  return names;
}

TEST_F(Methods, XpsPackagesPrintBackAsThePagesThatWentIn) {
  Ran raw = ripjob({in, "-o", jobs + "/raw.pwg", "--form", "path"});
  ASSERT_EQ(raw.code, 0) << raw.err;
  // In the first page's folder under its name, the stream empty; or on the stream.
  Ran folder = ripjob({in, "-o", jobs + "/folder.out", "--form", "path", "--method", "xps"});
  ASSERT_EQ(folder.code, 0) << folder.err;
  EXPECT_EQ(fs::file_size(jobs + "/folder.out"), 0u);
  fs::rename(in + "-1.raw", jobs + "/folder.xps");
  EXPECT_FALSE(fs::exists(in + "-2.raw"));
  Ran stream = ripjob({in, "-o", jobs + "/stream.xps", "--form", "path", "--method", "xpspipe"});
  ASSERT_EQ(stream.code, 0) << stream.err;
  std::string names = EntryNames(jobs + "/folder.xps");
  EXPECT_NE(names.find("FixedPage_0.xaml\n_rels/FixedPage_0.xaml.rels\n0.tif\n"), std::string::npos) << names;
  EXPECT_EQ(EntryNames(jobs + "/stream.xps"), names);
  // A job name without a folder puts the package in the current folder, C:\.
  Ran current = ripjob({in, "-o", jobs + "/current.out", "--method", "xps"});
  ASSERT_EQ(current.code, 0) << current.err;
  EXPECT_EQ(EntryNames(root->Root() + "/c/mixed.xps-1.raw"), names);

  // The pipeline's package reader reads both; printed again they are the pages.
  for (const char* package : {"folder.xps", "stream.xps"}) {
    SCOPED_TRACE(package);
    for (const char* form : {"path", "managed"}) {
      std::string out = jobs + "/" + package + "." + form + ".pwg";
      Ran again = ripjob({jobs + "/" + package, "-o", out, "--form", form});
      ASSERT_EQ(again.code, 0) << again.err;
      EXPECT_EQ(Slurp(out), Slurp(jobs + "/raw.pwg")) << form;
    }
  }
}

TEST_F(Methods, APageThatCannotBeWrittenFailsTheJob) {
  // The first page's file is read-only: the job fails instead of ending
  // with nothing written.
  std::string first = in + "-1.raw";
  std::ofstream(first) << "kept";
  fs::permissions(first, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  Ran r = ripjob({in, "-o", jobs + "/out", "--form", "path", "--method", "tiff"});
  EXPECT_EQ(r.code, 1) << r.err;
  EXPECT_NE(r.err.find("Failed to open raster file: "), std::string::npos) << r.err;
  EXPECT_EQ(Slurp(first), "kept");
}

}  // namespace
