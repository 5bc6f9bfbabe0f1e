// The road of a job: every sample by every form through qvripjob at 300 dpi,
// read back with libcups; pages, resolution, size, media and colour space
// match the package, every pixel equals libgxps rendering the page directly,
// and the six forms give the same bytes. CMYK and 600 dpi once; damaged
// packages end without output.
#include <cairo.h>
#include <cups/cups.h>
#include <cups/raster.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <libgxps/gxps.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "render/pwgread.h"
#include "testsupport/system_root.h"
#include "xpspipeline/xpsbuilder.h"

namespace fs = std::filesystem;

// libgxps's own small leaks (see lsan.supp) in this process's direct renderings.
extern "C" const char* __lsan_default_suppressions() { return "leak:libgxps.so\nleak:g_malloc\n"; }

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
    // libgxps's own small leaks are not the system's.
    std::string lsan = std::string(std::getenv("LSAN_OPTIONS") ? std::getenv("LSAN_OPTIONS") : "") +
                       ":suppressions=" QV_ROAD_SUPPRESSIONS;
    setenv("LSAN_OPTIONS", lsan.c_str(), 1);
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

struct Direct {
  int width, height;
  double widthIn96, heightIn96;
  std::vector<uint8_t> rgb;
};

// Every page as libgxps renders it straight into a white RGB24 surface.
std::vector<Direct> renderDirect(const std::string& path, double dpi) {
  std::vector<Direct> pages;
  GFile* file = g_file_new_for_path(path.c_str());
  GError* error = nullptr;
  GXPSFile* xps = gxps_file_new(file, &error);
  for (guint d = 0; xps && d < gxps_file_get_n_documents(xps); ++d) {
    GXPSDocument* doc = gxps_file_get_document(xps, d, &error);
    for (guint i = 0; doc && i < gxps_document_get_n_pages(doc); ++i) {
      GXPSPage* page = gxps_document_get_page(doc, i, &error);
      Direct out{};
      gxps_page_get_size(page, &out.widthIn96, &out.heightIn96);
      out.width = static_cast<int>(std::lround(out.widthIn96 * dpi / 96));
      out.height = static_cast<int>(std::lround(out.heightIn96 * dpi / 96));
      cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, out.width, out.height);
      cairo_t* cr = cairo_create(s);
      cairo_set_source_rgb(cr, 1, 1, 1);
      cairo_paint(cr);
      cairo_scale(cr, dpi / 96, dpi / 96);
      gxps_page_render(page, cr, &error);
      cairo_destroy(cr);
      cairo_surface_flush(s);
      const unsigned char* data = cairo_image_surface_get_data(s);
      int stride = cairo_image_surface_get_stride(s);
      for (int y = 0; y < out.height; ++y)
        for (int x = 0; x < out.width; ++x) {
          uint32_t px;
          std::memcpy(&px, data + y * stride + 4 * x, 4);
          out.rgb.push_back(static_cast<uint8_t>(px >> 16));
          out.rgb.push_back(static_cast<uint8_t>(px >> 8));
          out.rgb.push_back(static_cast<uint8_t>(px));
        }
      cairo_surface_destroy(s);
      g_object_unref(page);
      pages.push_back(std::move(out));
    }
    if (doc) g_object_unref(doc);
  }
  if (xps) g_object_unref(xps);
  g_object_unref(file);
  if (error) g_error_free(error);
  return pages;
}

// The page's header and pixels against the direct rendering.
void expectPage(const Page& got, const Direct& want, double dpi, bool cmyk) {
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
  EXPECT_EQ(h.Duplex, CUPS_FALSE);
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

TEST_P(Road, EveryFormPrintsTheSamplesPagesAsLibgxpsRendersThem) {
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
        expectPage(pages[i], direct[i], 300, false);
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
                         testing::Values("text", "vector", "image", "mixed", "fonts", "brushes", "images", "opacity",
                                         "visual", "resources", "sizes", "many"));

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

// A page of noise: its bands do not compress, so the band store flushes to
// its disk file while the page is painted in passes.
TEST_F(RoadOnce, APageOfNoisePrintsTheSameInPasses) {
  cairo_surface_t* noise = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 1000, 1300);
  unsigned char* data = cairo_image_surface_get_data(noise);
  uint32_t seed = 7;
  for (int i = 0; i < cairo_image_surface_get_stride(noise) * 1300; ++i)
    data[i] = static_cast<unsigned char>((seed = seed * 1103515245u + 12345u) >> 16);
  cairo_surface_mark_dirty(noise);
  std::string png;
  cairo_surface_write_to_png_stream(
      noise,
      [](void* closure, const unsigned char* bytes, unsigned int length) {
        static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(bytes), length);
        return CAIRO_STATUS_SUCCESS;
      },
      &png);
  cairo_surface_destroy(noise);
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
    }
  }
}

}  // namespace
