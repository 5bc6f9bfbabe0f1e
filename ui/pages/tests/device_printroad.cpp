// The header and footer printed: the driver package installed into a fresh
// system root, the Header-Footer Print panel and dialog set by qvprefs
// playing a user's script, and qvprint printing a sample of several pages
// with previews.
#include <gtest/gtest.h>
#include <png.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "testsupport/system_root.h"
#include "win32/strings.h"

namespace {

namespace fs = std::filesystem;

// Single quotes keep the shell from expanding anything inside, such as a space or a backslash. The
// text itself must not contain a single quote.
std::string Quote(const std::string& s) { return "'" + s + "'"; }

struct Picture {
  unsigned width = 0, height = 0;
  std::vector<uint8_t> rgb;
  // Dark pixels in the box of fractions [x0, x1) x [y0, y1) of the page.
  int Dark(double x0, double y0, double x1, double y1) const {
    int n = 0;
    for (unsigned y = static_cast<unsigned>(y0 * height); y < static_cast<unsigned>(y1 * height); ++y)
      for (unsigned x = static_cast<unsigned>(x0 * width); x < static_cast<unsigned>(x1 * width); ++x) {
        const uint8_t* p = &rgb[(static_cast<size_t>(y) * width + x) * 3];
        n += p[0] < 0x60 && p[1] < 0x60 && p[2] < 0x60 ? 1 : 0;
      }
    return n;
  }
};

// Any failure gives an empty Picture with width 0, which the caller has to test before it trusts a
// count: Dark finds nothing in an empty picture.
Picture ReadPng(const std::string& path) {
  Picture pic;
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return pic;
  // The format is set between the two read calls, because the buffer size and the conversion both
  // depend on it.
  image.format = PNG_FORMAT_RGB;
  pic.rgb.resize(PNG_IMAGE_SIZE(image));
  // A row stride of 0 means rows packed without padding, which is what the index in Dark relies
  // on.
  if (!png_image_finish_read(&image, nullptr, pic.rgb.data(), 0, nullptr)) return Picture{};
  pic.width = image.width;
  pic.height = image.height;
  return pic;
}

class DeviceRoad : public QvSystemRootTest {
 protected:
  // Runs a program against this test's system root and returns its exit code, or -1 when the
  // command did not end normally. Its error output replaces C:\err each time, so the failure
  // messages show the latest run.
  int Run(const std::string& program, const std::vector<std::string>& args) const {
    std::string line = "env QV_ROOT=" + Quote(Root()) + " QV_ADMIN=1 " + Quote(program);
    for (const auto& a : args) line += " " + Quote(a);
    line += " >/dev/null 2>" + Quote(RealPath(u"C:\\err"));
    const int status = std::system(line.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
};

// Three programs run one after the other and share nothing but the system root, so the print can
// show the line only if the settings were really saved in the printer.
TEST_F(DeviceRoad, HeaderAndFooterWithDateTimeAndACustomIdPrintAtTheBottomRightOfEveryPage) {
  ASSERT_EQ(Run(QVSPOOL_BIN, {"add-printer", "--port", "LPT1:", "--package", QV_PACKAGE_DIR}), 0)
      << ReadRootFile(u"C:\\err");
  WriteRootFile(u"C:\\script.txt",
                "tab Advanced\nclick 2004\nselect 2107 \"Header-Footer Print\"\nclick 2199\nclick 2200\n"
                "select 5081 \"4/16/2001\"\nselect 5083 \"19:49\"\nselect 5102 \"Custom\"\ntype 5104 QV-ROAD-7\n"
                "click 5087\nclick 5089\nok\nok\n");
  ASSERT_EQ(Run(QVPREFS_BIN, {"--printer", "KR-7300ZE series", "--script", RealPath(u"C:\\script.txt")}), 0)
      << ReadRootFile(u"C:\\err");
  const std::string previews = RealPath(u"C:\\") + "/previews";
  ASSERT_EQ(Run(QVPRINT_BIN, {"--printer", "KR-7300ZE series", "--preview", previews, QV_SAMPLES_DIR "/layout.xps", "-o",
                              RealPath(u"C:\\out.pwg")}),
            0)
      << ReadRootFile(u"C:\\err");
  int pages = 0;
  // The number of pages is not known beforehand; the loop ends at the first missing preview,
  // counting from page-0001.png.
  for (int page = 1;; ++page) {
    char name[32];
    std::snprintf(name, sizeof name, "/page-%04d.png", page);
    if (!fs::exists(previews + name)) break;
    ++pages;
    const Picture pic = ReadPng(previews + name);
    ASSERT_GT(pic.width, 0u) << page;
    // The line sits in the last band of the page, right of the middle.
    EXPECT_GT(pic.Dark(0.6, 0.96, 0.99, 0.995), 50) << page;
    // The left of the same band and the top right corner must be empty, which shows that the dark
    // pixels counted above are the line and not the sample's own content.
    EXPECT_EQ(pic.Dark(0.0, 0.96, 0.35, 0.995), 0) << page;
    EXPECT_EQ(pic.Dark(0.6, 0.0, 0.99, 0.04), 0) << page;
    if (page == 1) {
      fs::create_directories(std::string(std::getenv("QV_BUILD_DIR")) + "/screenshots");
      fs::copy_file(previews + name, std::string(std::getenv("QV_BUILD_DIR")) + "/screenshots/device_road_header_footer.png",
                    fs::copy_options::overwrite_existing);
    }
  }
  // Guards the loop too: with no preview at all it would have checked nothing and passed.
  EXPECT_GT(pages, 1);
}

}  // namespace
