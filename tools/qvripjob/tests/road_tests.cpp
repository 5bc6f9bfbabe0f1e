// The road of a job: every sample by every form through qvripjob at 300 dpi,
// read back with libcups; pages, resolution, size, media and colour space
// match the package, every pixel equals MuPDF drawing the page by itself,
// and the six forms give the same bytes. CMYK and 600 dpi once; damaged
// packages end without output.
#include <cups/cups.h>
#include <cups/raster.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <png.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "render/pwgread.h"
#include "testsupport/system_root.h"
#include "xpspipeline/xpsbuilder.h"
#include "xpsrender.h"

namespace fs = std::filesystem;

namespace {

std::string buildDir() { return QV_ROAD_BUILD_DIR; }

struct Ran {
  int code = -1;
  std::string err;
};

// Runs qvripjob with the arguments; standard error is kept.
Ran ripjob(const std::vector<std::string>& args) {
  std::string errPath = fs::temp_directory_path() / ("qvroad-err-" + std::to_string(getpid()));
  pid_t pid = fork();
  if (pid == 0) {
    std::vector<std::string> all = {buildDir() + "/tools/qvripjob"};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    int fd = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, 2);
    execv(argv[0], argv.data());
    _exit(127);
  }
  Ran r;
  int status = 0;
  waitpid(pid, &status, 0);
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  std::ifstream f(errPath);
  r.err.assign(std::istreambuf_iterator<char>(f), {});
  fs::remove(errPath);
  return r;
}

std::string readFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

using Page = QvPwgPage;

std::vector<Page> readPwg(const std::string& path) { return QvReadPwgPages(path); }

using Direct = RenderedPage;

// Every page as MuPDF draws it by itself at the resolution.
std::vector<Direct> renderDirect(const std::string& path, double dpi) {
  std::vector<Direct> pages;
  std::string error;
  XpsRenderOptions options;
  options.dpi = dpi;
  EXPECT_TRUE(RenderXpsPages(path, &pages, &error, options)) << path << ": " << error;
  return pages;
}

// The page's header and pixels against the direct rendering.
void expectPage(const Page& got, const Direct& want, double dpi, bool cmyk, bool duplex = false) {
  const cups_page_header2_t& h = got.header;
  EXPECT_EQ(h.HWResolution[0], static_cast<unsigned>(dpi));
  EXPECT_EQ(h.HWResolution[1], static_cast<unsigned>(dpi));
  EXPECT_EQ(h.cupsWidth, static_cast<unsigned>(want.width));
  EXPECT_EQ(h.cupsHeight, static_cast<unsigned>(want.height));
  EXPECT_EQ(h.PageSize[0], static_cast<unsigned>(std::lround(want.width * 72.0 / dpi)));
  EXPECT_EQ(h.PageSize[1], static_cast<unsigned>(std::lround(want.height * 72.0 / dpi)));
  pwg_media_t* media = pwgMediaForSize(static_cast<int>(std::lround(want.width * 2540.0 / dpi)),
                                       static_cast<int>(std::lround(want.height * 2540.0 / dpi)));
  ASSERT_NE(media, nullptr);
  EXPECT_STREQ(h.cupsPageSizeName, media->pwg);
  EXPECT_EQ(h.cupsColorSpace, cmyk ? CUPS_CSPACE_CMYK : CUPS_CSPACE_SRGB);
  EXPECT_EQ(h.cupsBitsPerColor, 8u);
  EXPECT_EQ(h.NumCopies, 1u);
  EXPECT_EQ(h.Duplex, duplex ? CUPS_TRUE : CUPS_FALSE);
  std::vector<uint8_t> expected;
  if (!cmyk) {
    expected = want.rgb;
  } else {
    for (size_t i = 0; i < want.rgb.size(); i += 3) {
      int r = want.rgb[i], g = want.rgb[i + 1], b = want.rgb[i + 2];
      int k = 255 - std::max({r, g, b});
      for (int v : {255 - r - k, 255 - g - k, 255 - b - k, k}) expected.push_back(static_cast<uint8_t>(v));
    }
  }
  EXPECT_TRUE(got.pixels == expected) << "the pixels differ";
}

class Road : public testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    root = std::make_unique<QvScopedSystemRoot>();
    jobs = root->Root() + "/c/jobs";
    fs::create_directories(jobs);
  }
  std::string sample(const std::string& name) {
    std::string target = jobs + "/" + name;
    fs::copy_file(buildDir() + "/samples/jobs/" + name, target, fs::copy_options::overwrite_existing);
    return target;
  }
  // The printer data of a job painted in the given number of passes.
  std::string inPasses(const std::string& in, int passes) {
    std::string out = jobs + "/passes-" + std::to_string(passes) + ".pwg";
    setenv("QV_RIPCORE_PASSES", std::to_string(passes).c_str(), 1);
    Ran r = ripjob({in, "-o", out});
    unsetenv("QV_RIPCORE_PASSES");
    EXPECT_EQ(r.code, 0) << r.err;
    return readFile(out);
  }
  std::unique_ptr<QvScopedSystemRoot> root;
  std::string jobs;
};

TEST_P(Road, EveryFormPrintsTheSamplesPagesAsMupdfDrawsThem) {
  std::string in = sample(std::string(GetParam()) + ".xps");
  std::vector<Direct> direct = renderDirect(in, 300);
  ASSERT_FALSE(direct.empty());
  std::string first;
  for (const char* form : {"seekable", "forward", "stream", "path", "unpacked", "managed"}) {
    SCOPED_TRACE(form);
    std::string out = jobs + "/" + form + ".pwg";
    Ran r = ripjob({in, "-o", out, "--form", form});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err.find("Error"), std::string::npos) << r.err;
    std::string bytes = readFile(out);
    if (first.empty()) {
      first = bytes;
      std::vector<Page> pages = readPwg(out);
      ASSERT_EQ(pages.size(), direct.size());
      for (size_t i = 0; i < pages.size(); ++i) {
        SCOPED_TRACE("page " + std::to_string(i + 1));
        // The booklet's job ticket asks for duplex.
        expectPage(pages[i], direct[i], 300, false, std::string(GetParam()) == "booklet");
      }
      EXPECT_NE(r.err.find("%%[ Page: " + std::to_string(pages.size()) + " ]%%"), std::string::npos) << r.err;
    } else {
      EXPECT_TRUE(bytes == first) << "the bytes differ from the seekable form's";
    }
  }
  // Painted in three passes through the band store, the printer data are the same.
  EXPECT_TRUE(inPasses(in, 3) == first) << "the bytes differ when the page is painted in passes";
}

INSTANTIATE_TEST_SUITE_P(Samples, Road,
                         testing::Values("text", "vector", "image", "mixed", "booklet", "layout", "watermark", "fonts",
                                         "brushes", "images", "opacity", "visual", "resources", "sizes", "many",
                                         "features"));

class RoadOnce : public Road {};

TEST_F(RoadOnce, CmykFollowsTheFixedConversionAnd600DpiKeepsEveryPixel) {
  std::string in = sample("brushes.xps");
  Ran r = ripjob({in, "-o", jobs + "/cmyk.pwg", "--cmyk", "--png", jobs + "/png"});
  ASSERT_EQ(r.code, 0) << r.err;
  std::vector<Page> pages = readPwg(jobs + "/cmyk.pwg");
  std::vector<Direct> direct = renderDirect(in, 300);
  ASSERT_EQ(pages.size(), 1u);
  expectPage(pages[0], direct[0], 300, true);
  EXPECT_TRUE(fs::exists(jobs + "/png/page-0001.png"));

  in = sample("text.xps");
  r = ripjob({in, "-o", jobs + "/600.pwg", "--resolution", "600"});
  ASSERT_EQ(r.code, 0) << r.err;
  pages = readPwg(jobs + "/600.pwg");
  direct = renderDirect(in, 600);
  ASSERT_EQ(pages.size(), 1u);
  expectPage(pages[0], direct[0], 600, false);
}

// How a FixedPage meets its medium: a landscape A4 page with a mark in its
// top-left corner, and a portrait one, each with a page ticket. The printed
// page has the medium's size (A4 from the ticket, else the FixedPage's own)
// and is MuPDF's drawing of the page turned onto it as its orientation asks;
// painted in passes it gives the same bytes.
TEST_F(RoadOnce, APageIsTurnedOntoItsMediumAsItsTicketAsks) {
  auto feature = [](const std::string& name, const std::string& option) {
    return "<psf:Feature name=\"psk:" + name + "\"><psf:Option name=\"psk:" + option + "\"/></psf:Feature>";
  };
  const double kW = 793.76, kH = 1122.56;  // A4 in 1/96 inch
  auto page = [&](bool landscape) {
    const double w = landscape ? kH : kW, h = landscape ? kW : kH;
    char body[512];
    std::snprintf(body, sizeof body,
                  "<Path Data=\"M 0,0 L %g,0 L %g,%g L 0,%g Z\" Fill=\"#FFDEEBF7\"/>"
                  "<Path Data=\"M 20,20 L 220,20 L 220,120 L 20,120 Z\" Fill=\"#FFC00000\"/>"
                  "<Path Data=\"M %g,%g L %g,%g\" Stroke=\"#FF1F4E79\" StrokeThickness=\"12\"/>",
                  w, w, h, h, w - 300, h - 60, w - 40, h - 60);
    return XpsPageMarkup(w, h, body);
  };
  const struct Row {
    const char* what;
    bool landscape;
    std::string ticket;
    int turn;       // degrees clockwise
    bool a4Medium;  // else the FixedPage's own size
  } rows[] = {
      {"landscape, no ticket", true, "", 0, false},
      {"landscape, A4 Landscape", true, feature("PageMediaSize", "ISOA4") + feature("PageOrientation", "Landscape"),
       270, true},
      {"landscape, A4 ReverseLandscape", true,
       feature("PageMediaSize", "ISOA4") + feature("PageOrientation", "ReverseLandscape"), 90, true},
      {"landscape, A4 Portrait", true, feature("PageMediaSize", "ISOA4") + feature("PageOrientation", "Portrait"), 0,
       true},
      {"landscape, Landscape without a medium", true, feature("PageOrientation", "Landscape"), 0, false},
      {"portrait, A4 ReversePortrait", false,
       feature("PageMediaSize", "ISOA4") + feature("PageOrientation", "ReversePortrait"), 180, true},
      {"portrait, A4 Landscape", false, feature("PageMediaSize", "ISOA4") + feature("PageOrientation", "Landscape"), 0,
       true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    XpsBuildJob job;
    XpsBuildPage p;
    p.markup = page(row.landscape);
    if (!row.ticket.empty()) p.ticket = XpsTicket(row.ticket);
    job.documents = {{"", {p}}};
    std::string in = jobs + "/turn.xps", error;
    ASSERT_TRUE(WriteXpsPackage(in, job, &error)) << error;
    std::string once = inPasses(in, 1);
    std::vector<Page> pages = readPwg(jobs + "/passes-1.pwg");
    ASSERT_EQ(pages.size(), 1u);
    XpsRenderOptions options;
    options.dpi = 300;
    options.turn = row.turn;
    if (row.a4Medium) {
      options.mediumWidth = 595.276 * 96 / 72;  // as the ticket's PageMediaSize gives it
      options.mediumHeight = 841.89 * 96 / 72;
    }
    std::vector<Direct> direct;
    ASSERT_TRUE(RenderXpsPages(in, &direct, &error, options)) << error;
    ASSERT_EQ(direct.size(), 1u);
    const cups_page_header2_t& h = pages[0].header;
    EXPECT_EQ(h.cupsWidth, static_cast<unsigned>(direct[0].width));
    EXPECT_EQ(h.cupsHeight, static_cast<unsigned>(direct[0].height));
    if (row.a4Medium) {
      EXPECT_EQ(h.cupsWidth, 2480u);  // A4 portrait, whatever the page
      EXPECT_EQ(h.cupsHeight, 3508u);
    }
    EXPECT_TRUE(pages[0].pixels == direct[0].rgb) << "the pixels differ";
    EXPECT_TRUE(inPasses(in, 3) == once) << "the bytes differ when the page is painted in passes";
  }
}

// A page of noise: its bands do not compress, so the band store flushes to
// its disk file while the page is painted in passes.
TEST_F(RoadOnce, APageOfNoisePrintsTheSameInPasses) {
  std::vector<unsigned char> noise(1000 * 1300 * 3);
  uint32_t seed = 7;
  for (unsigned char& c : noise) c = static_cast<unsigned char>((seed = seed * 1103515245u + 12345u) >> 16);
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = 1000;
  image.height = 1300;
  image.format = PNG_FORMAT_RGB;
  png_alloc_size_t size = 0;
  ASSERT_TRUE(png_image_write_get_memory_size(image, size, 0, noise.data(), 0, nullptr));
  std::string png(size, '\0');
  ASSERT_TRUE(png_image_write_to_memory(&image, png.data(), &size, 0, noise.data(), 0, nullptr));
  png.resize(size);
  XpsBuildJob job;
  job.resources = {{"/Resources/noise.png", "image/png", png, false, ""}};
  XpsBuildPage page;
  page.markup = XpsPageMarkup(816, 1056,
                              "<Path Data=\"M 0,0 L 816,0 816,1056 0,1056 Z\"><Path.Fill><ImageBrush "
                              "ImageSource=\"/Resources/noise.png\" Viewbox=\"0,0,1000,1300\" ViewboxUnits=\"Absolute\" "
                              "Viewport=\"0,0,816,1056\" ViewportUnits=\"Absolute\"/></Path.Fill></Path>");
  page.resources = {"/Resources/noise.png"};
  job.documents = {{"", {page}}};
  std::string in = jobs + "/noise.xps", error;
  ASSERT_TRUE(WriteXpsPackage(in, job, &error)) << error;
  std::string once = inPasses(in, 1);
  ASSERT_FALSE(once.empty());
  EXPECT_TRUE(inPasses(in, 3) == once) << "the bytes differ when the page is painted in passes";
  EXPECT_TRUE(inPasses(in, 9) == once);  // outside 2 to 8: one pass
}

// The feature sample's pages as printed at 96 dpi (one pixel per 1/96 inch):
// each probe lies where the page shows its feature only when it is drawn
// (inside an arc, in a hole of an EvenOdd fill, on a mirrored tile, past
// the point where a mask turns clear), so that a renderer that leaves the
// feature out fails here.
TEST_F(RoadOnce, TheFeaturePagesShowEveryFeature) {
  std::string in = sample("features.xps");
  Ran r = ripjob({in, "-o", jobs + "/features.pwg", "--resolution", "96"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err.find("drawn only in part"), std::string::npos) << r.err;
  std::vector<Page> pages = readPwg(jobs + "/features.pwg");
  ASSERT_EQ(pages.size(), 8u);
  const struct Probe {
    int page, x, y;
    uint32_t rgb;
    const char* what;
  } probes[] = {
      {1, 296, 200, 0xC00000, "inside the ellipse of two arcs"},
      {1, 98, 584, 0x1F4E79, "on the first dash of the dashed ellipse"},
      {1, 110, 563, 0xFFFFFF, "in the first gap of the dashed ellipse"},
      {1, 620, 480, 0x70AD47, "inside the loop of one large arc"},
      {1, 136, 830, 0x2E75B6, "in an arc bulging up from the wavy edge"},
      {1, 216, 890, 0xFFFFFF, "in an arc bulging down into the wavy shape"},
      {2, 246, 280, 0xFE00CB, "in the scRGB fill"},
      {2, 570, 280, 0x8080FE, "in the half-transparent scRGB fill"},
      {2, 96, 560, 0x00BB00, "on the scRGB stroke"},
      {3, 236, 300, 0xFFFFFF, "at the sphere's gradient origin"},
      {3, 100, 556, 0x00B04F, "past the sphere's radius"},
      {3, 408, 800, 0xFFC000, "at the rings' centre"},
      {3, 474, 800, 0xF0B10F, "where the rings' gradient starts again"},
      {4, 276, 180, 0xC00000, "on the corner of the tile flipped in X"},
      {4, 216, 180, 0xDEEBF7, "where an unflipped tile would have its corner"},
      {4, 116, 580, 0xC00000, "on the corner of the tile flipped in Y"},
      {4, 116, 520, 0xDEEBF7, "where a tile unflipped in Y would have its corner"},
      {4, 276, 820, 0xC00000, "on the corner of the tile flipped in X and Y"},
      {5, 246, 310, 0xFFFFFF, "in the hole of the EvenOdd squares"},
      {5, 120, 310, 0x1F4E79, "on the ring of the EvenOdd squares"},
      {5, 570, 320, 0xFFFFFF, "in the middle of the EvenOdd star"},
      {5, 570, 180, 0xC00000, "on a point of the star"},
      {5, 408, 750, 0xFFFFFF, "in the hole of the EvenOdd clip"},
      {5, 150, 750, 0x70AD47, "inside the EvenOdd clip"},
      {6, 200, 460, 0xFFC000, "on the visual's first bar"},
      {6, 408, 460, 0x00B0F0, "on the visual's second bar"},
      {6, 616, 460, 0x7030A0, "on the visual's third bar"},
      {7, 100, 310, 0x204F7A, "where the linear mask is opaque"},
      {7, 408, 310, 0x8FA7BC, "where the linear mask is half clear"},
      {7, 716, 310, 0xFEFEFE, "where the linear mask is clear"},
      {7, 408, 750, 0xFFFFFF, "in the clear middle of the radial mask"},
      {7, 100, 976, 0xC00000, "in the opaque corner of the radial mask"},
      {8, 242, 226, 0x0C12F3, "on a tile's top left (blue)"},
      {8, 286, 226, 0xF81207, "on a tile's top right (red)"},
      {8, 242, 254, 0x0CF4F3, "on a tile's bottom left (cyan)"},
      {8, 286, 254, 0xF8F407, "on a tile's bottom right (yellow)"},
  };
  for (const Probe& p : probes) {
    const Page& page = pages[static_cast<size_t>(p.page - 1)];
    ASSERT_EQ(page.header.cupsWidth, 816u);
    const uint8_t* px = &page.pixels[static_cast<size_t>(p.y) * page.header.cupsBytesPerLine + 3u * p.x];
    const int want[3] = {static_cast<int>(p.rgb >> 16), static_cast<int>(p.rgb >> 8 & 0xff),
                         static_cast<int>(p.rgb & 0xff)};
    // Within 40 of each channel: near enough for another rasteriser's
    // rounding, far from a page without the feature.
    for (int c = 0; c < 3; ++c)
      EXPECT_NEAR(px[c], want[c], 40) << "page " << p.page << ", " << p.what << " (" << p.x << ", " << p.y << ")";
  }
}

TEST_F(RoadOnce, PreviewsShowEveryPage) {
  std::string in = sample("sizes.xps");
  Ran r = ripjob({in, "-o", jobs + "/sizes.pwg", "--png", jobs + "/png", "--form", "path"});
  ASSERT_EQ(r.code, 0) << r.err;
  for (const char* name : {"page-0001.png", "page-0002.png", "page-0003.png", "page-0004.png"})
    EXPECT_TRUE(fs::exists(jobs + "/png/" + name)) << name;
  EXPECT_FALSE(fs::exists(jobs + "/png/page-0005.png"));
}

TEST_F(RoadOnce, DamagedPackagesEndWithoutOutput) {
  std::string good = sample("vector.xps");
  std::string bytes = readFile(good);
  std::vector<std::pair<std::string, std::string>> entries;
  std::string error;
  ASSERT_TRUE(ReadZipEntries(good, &entries, &error));
  std::vector<std::pair<std::string, std::string>> noPage;
  for (auto& e : entries)
    if (e.first != "Documents/1/Pages/3.fpage") noPage.push_back(e);
  ASSERT_TRUE(WriteZipEntries(jobs + "/nopage.xps", noPage, &error));
  std::string crc = bytes;
  crc[bytes.rfind(std::string("PK\x01\x02", 4)) + 16] ^= 0x33;
  struct Case {
    const char* what;
    std::string bytes;
    const char* reason;
  } cases[] = {
      {"not a ZIP", "plain text", "no end record"},
      {"cut end record", bytes.substr(0, bytes.size() - 10), "no end record"},
      {"CRC error", crc, "CRC-32 error"},
      {"missing page", readFile(jobs + "/nopage.xps"), "missing page: /Documents/1/Pages/3.fpage"},
  };
  for (const Case& c : cases) {
    for (const char* form : {"seekable", "forward", "stream", "path", "unpacked", "managed"}) {
      SCOPED_TRACE(std::string(c.what) + ", " + form);
      std::ofstream(jobs + "/bad.xps", std::ios::binary) << c.bytes;
      std::string out = jobs + "/bad.pwg";
      Ran r = ripjob({jobs + "/bad.xps", "-o", out, "--form", form, "--png", jobs + "/badpng"});
      // Unpacked, a damaged package is the unzipper's to refuse, or leaves a
      // folder without the part that the job asks for.
      bool unpacked = std::strcmp(form, "unpacked") == 0;
      EXPECT_EQ(r.code, unpacked && r.code == 2 ? 2 : 1) << r.err;
      // Handed over part by part, a package the host cannot read never
      // reaches the RIP.
      if (std::strcmp(form, "managed") == 0 && r.err.find("XPS package refused: ") == std::string::npos) {
        EXPECT_NE(r.err.find("cannot read " + jobs + "/bad.xps as a package"), std::string::npos) << r.err;
      } else if (!unpacked) {
        EXPECT_EQ(r.err.find("XPS package refused: "), 0u) << r.err;
        EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
      }
      EXPECT_FALSE(fs::exists(out));
      EXPECT_FALSE(fs::exists(out + ".partial"));
      EXPECT_FALSE(fs::exists(jobs + "/badpng"));
      EXPECT_EQ(r.err.find("%pipeline%"), std::string::npos) << r.err;  // the input is named as given
    }
  }
}

// An input that cannot be read and an output that cannot be written fail
// the job with the reason, as the other tools do; bad arguments alone are
// usage errors.
TEST_F(RoadOnce, TheToolSaysWhyAJobCannotRun) {
  const std::string in = sample("vector.xps");
  fs::create_directories(jobs + "/folder.xps");
  const struct {
    std::vector<std::string> args;
    int code;
    std::string message;
  } cases[] = {
      {{jobs + "/missing.xps", "-o", jobs + "/out.pwg"}, 1,
       "qvripjob: cannot read " + jobs + "/missing.xps: No such file or directory"},
      {{jobs + "/folder.xps", "-o", jobs + "/out.pwg"}, 1, "it is a folder"},
      {{in, "-o", jobs + "/none/out.pwg"}, 1, "qvripjob: cannot write " + jobs + "/none/out.pwg: No such file or directory"},
      {{in}, 2, "usage: qvripjob"},
      {{in, "-o", jobs + "/out.pwg", "--form", "bogus"}, 2, "unknown form bogus"},
  };
  for (const auto& c : cases) {
    Ran r = ripjob(c.args);
    EXPECT_EQ(r.code, c.code) << c.message << ": " << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(jobs + "/out.pwg"));
  }
  // The core refuses a file that is no package by the input's name.
  std::ofstream(jobs + "/text.xps") << "plain text";
  Ran r = ripjob({jobs + "/text.xps", "-o", jobs + "/out.pwg"});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find(jobs + "/text.xps"), std::string::npos) << r.err;
}

}  // namespace
