// Raster file names from their format.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "rasterout.h"
#include "settings.h"

namespace {

// Builds raster file names from format strings and compares them with the expected text, a null
// name standing for a format that must be refused. One test runs a table of directives over a
// prepared page, then changes the same description in place for the single-separation cases. The
// other fills the output to its last byte. Both depend on the global jobFileName, so each sets it
// first.
struct Page {
  RasterDesc desc{};
  RasterDescExtension ext{};
  RasterColorant first{};
};

void prepare(Page& p) {
  p.desc.pageNumber = 7;
  p.desc.documentNumber = 2;
  p.desc.separation = 2;
  p.desc.numSeparations = 4;
  p.desc.numChannels = 1;
  std::strcpy(p.first.name, "Cyan");
  p.ext.colorants = &p.first;
  std::strcpy(jobFileName, "a.b.c");
}

TEST(RasterFileName, Directives) {
  // The description and its extension must be adjacent, as the pool gives them.
  struct Both {
    RasterDesc desc;
    RasterDescExtension ext;
  } both{};
  static_assert(offsetof(Both, ext) == sizeof(RasterDesc));
  Page p;
  prepare(p);
  both.desc = p.desc;
  // The copied extension still points at p.first, so p must outlive the calls, and renaming
  // p.first below changes what d yields.
  both.ext = p.ext;
  const RasterDesc* d = &both.desc;
  struct Case {
    const char* format;
    const char* name;  // null: the build fails
  } cases[] = {
      {"%f-%p%?-N%?-S.raw", "a.b.c-7-2-Cyan.raw"},
      {"%<.f", "a"}, {"%<<.f", "a.b"}, {"%>.f", "b.c"}, {"%>>.f", "c"},
      {"%<xf", ""}, {"%>xf", "a.b.c"},
      {"%%%d%n", "%22"}, {"%s|%S", "Cyan|Cyan"}, {"%J|%j|", "a.b.c||"},
      {"%?-p", "-7"}, {"%?-j", ""}, {"%?_<.f", "_a"},
      {"%q", nullptr}, {"abc%", nullptr}, {"%?", nullptr}, {"%<.", nullptr},
  };
  char out[256];
  for (const Case& c : cases) {
    bool ok = rasterFileNameFrom(c.format, d, out);
    EXPECT_EQ(ok, c.name != nullptr) << c.format;
    if (ok && c.name) {
      EXPECT_STREQ(out, c.name) << c.format;
    }
  }
  // One separation: %?-N gives nothing; Gray and Composite are left out by %S.
  both.desc.numSeparations = 1;
  // While the job name was unset, %J gave the file name and %j nothing; now both give job.
  std::strcpy(both.desc.jobName, "job");
  std::strcpy(p.first.name, "Gray");
  ASSERT_TRUE(rasterFileNameFrom("%f-%p%?-N%?-S.raw", d, out));
  EXPECT_STREQ(out, "a.b.c-7.raw");
  ASSERT_TRUE(rasterFileNameFrom("%s.%J.%j", d, out));
  EXPECT_STREQ(out, "Gray.job.job");
  both.desc.numChannels = 3;
  ASSERT_TRUE(rasterFileNameFrom("[%s]", d, out));
  EXPECT_STREQ(out, "[]");
}

TEST(RasterFileName, MustFitWithItsTerminator) {
  struct Both {
    RasterDesc desc;
    RasterDescExtension ext;
  } both{};
  both.desc.pageNumber = 1;
  char out[256];
  std::string name(255, 'n');
  // Copies 255 characters and their terminator, the most a 256-byte output can hold.
  std::memcpy(jobFileName, name.c_str(), 256);
  ASSERT_TRUE(rasterFileNameFrom("%f", &both.desc, out));
  EXPECT_EQ(std::strlen(out), 255u);
  EXPECT_FALSE(rasterFileNameFrom("%f.", &both.desc, out));
  EXPECT_FALSE(rasterFileNameFrom("%f%p", &both.desc, out));
  // 254 characters leave room for the one digit of page 1; a second %p would leave none for the
  // terminator.
  name.assign(254, 'n');
  std::memcpy(jobFileName, name.c_str(), 255);
  EXPECT_TRUE(rasterFileNameFrom("%f%p", &both.desc, out));
  EXPECT_FALSE(rasterFileNameFrom("%f%p%p", &both.desc, out));
}

}  // namespace
