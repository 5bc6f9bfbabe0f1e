// The setters that apply to every later job, and the settings they write.
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "settings.h"
#include "pfile.h"
#include "xpsrip.h"

namespace {

// The settings are globals that later tests change and don't restore, so these values hold only
// until the first setter runs. gtest runs the tests of a suite in the order they are written, and
// this one has to stay first.
TEST(Settings, DefaultsAtLoad) {
  EXPECT_EQ(outputMethod, OUTPUT_METHOD_TIFF);
  EXPECT_EQ(rasterStyle, RASTER_STYLE_CMYK);
  EXPECT_EQ(defaultResolution, 100.0);
  EXPECT_TRUE(printTicketSupport);
  EXPECT_FALSE(printTicketsInOutput);
  EXPECT_EQ(signatureValid, 1);
  EXPECT_EQ(ticketProviderOfJob, nullptr);
  EXPECT_STREQ(pfileKXFolderSetting(), "");
}

TEST(Settings, OutputMethodAndRasterStyleRanges) {
  EXPECT_EQ(SetOutputMethod(3), 1);
  EXPECT_EQ(outputMethod, 3u);
  EXPECT_EQ(SetOutputMethod(4), 0);
  EXPECT_EQ(outputMethod, 3u);
  EXPECT_EQ(SetRasterStyle(1), 1);
  EXPECT_EQ(SetRasterStyle(2), 0);
  EXPECT_EQ(rasterStyle, 1u);
}

TEST(Settings, ResolutionLimitFollowsTheRasterStyleOfTheCall) {
  // Both styles take 72 and up; style 0 goes to 2000 and style 1 to 1200. So 1500 is accepted in
  // the first row and refused once the style is 1.
  struct Case {
    uint32_t style;
    double dpi;
    int32_t result;
  } cases[] = {
      {0, 1500.0, 1}, {0, 72.0, 1}, {0, 2000.0, 1}, {0, 71.9, 0}, {0, 2000.5, 0},
      {1, 1500.0, 0}, {1, 1200.0, 1}, {1, 72.0, 1},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(SetRasterStyle(c.style), 1);
    // Read after the style is set, so a refused row is compared with what was in force just before
    // its own call.
    double before = defaultResolution;
    EXPECT_EQ(SetDefaultResolution(c.dpi), c.result) << c.style << " " << c.dpi;
    EXPECT_EQ(defaultResolution, c.result ? c.dpi : before);
  }
  // NaN compares false with any bound, so a check that only looks for values too low or too high
  // would let it in.
  EXPECT_EQ(SetDefaultResolution(std::numeric_limits<double>::quiet_NaN()), 0);
}

TEST(Settings, PrintTicketModes) {
  EXPECT_EQ(SetXPSPrintTicketSupport(2), 1);
  EXPECT_TRUE(printTicketSupport);
  EXPECT_TRUE(printTicketsInOutput);
  EXPECT_EQ(SetXPSPrintTicketSupport(0), 1);  // leaves PrintTickets in the output on
  EXPECT_FALSE(printTicketSupport);
  EXPECT_TRUE(printTicketsInOutput);
  EXPECT_EQ(SetXPSPrintTicketSupport(3), 0);
  EXPECT_EQ(SetXPSPrintTicketSupport(-1), 0);
  EXPECT_FALSE(printTicketSupport);
  // Mode 1 turns the output of PrintTickets off again, which mode 0 did not.
  EXPECT_EQ(SetXPSPrintTicketSupport(1), 1);
  EXPECT_TRUE(printTicketSupport);
  EXPECT_FALSE(printTicketsInOutput);
}

TEST(Settings, KitFolderNeedsAClosingBackslashAndAtMost255Characters) {
  EXPECT_EQ(SetKXDir("C:\\kit\\"), 1);
  EXPECT_STREQ(pfileKXFolderSetting(), "C:\\kit\\");
  // 254 letters and the backslash make 255 characters, the longest folder taken; the one refused
  // below has 256.
  std::string longest(254, 'a');
  longest += '\\';
  EXPECT_EQ(SetKXDir(longest.c_str()), 1);
  EXPECT_EQ(std::string(pfileKXFolderSetting()), longest);
  for (const char* bad : {static_cast<const char*>(""), "C:\\kit", static_cast<const char*>(nullptr)})
    EXPECT_EQ(SetKXDir(bad), 0);
  std::string tooLong(255, 'a');
  tooLong += '\\';
  EXPECT_EQ(SetKXDir(tooLong.c_str()), 0);
  EXPECT_EQ(std::string(pfileKXFolderSetting()), longest);  // refusals leave the setting
}

}  // namespace
