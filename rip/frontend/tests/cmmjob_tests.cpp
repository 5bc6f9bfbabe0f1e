// CMYK jobs through the colour modules on the whole road: page tickets select
// a module through the kit's handlers, the stand-in core converts each band
// through it, and the PWG Raster back end's pages are read back. One RIP per
// test process.
#include <gtest/gtest.h>
#include <lcms2.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "job_streams.h"
#include "ripjobtest.h"
#include "render/pwgread.h"
#include "settings.h"
#include "skinkit.h"
#include "testsupport/system_root.h"
#include "win32/settings.h"
#include "xpsrip.h"
#include "xpspipeline/xpsbuilder.h"

namespace {

namespace fs = std::filesystem;

// Checks how a page's print ticket picks the colour module, the profiles and the intent, and what
// that does to the printed CMYK. Two tests run the ticket handler directly as PostScript and read
// the page device back; the others build a small XPS job, print it and sample the centre of two
// colour patches on the raster pages. The samples are compared with lcms2's conversion of the same
// colours, or with plain arithmetic where no module is used. The monitor text is kept for warnings
// and for failure messages.
std::string feature(const std::string& name, const std::string& option) {
  return "<psf:Feature name=\"" + name + "\"><psf:Option name=\"" + option + "\"/></psf:Feature>";
}
// The value goes into the markup as it stands, so it must hold no characters that XML would need
// escaped.
std::string property(const std::string& name, const std::string& value) {
  return "<psf:Property name=\"" + name + "\"><psf:Value xsi:type=\"xsd:string\">" + value +
         "</psf:Value></psf:Property>";
}

struct Rgb {
  int r, g, b;
};
// Two patches on a page of one inch: at x 8 to 40 and 56 to 88, y 24 to 72.
const Rgb kPatches[2] = {{255, 0, 0}, {0x40, 0x80, 0xC0}};

XpsBuildPage page(const std::string& ticket) {
  XpsBuildPage p;
  // Exactly "#RRGGBB" and its terminator; the second patch gives "#4080C0".
  char fill[2][8];
  for (int i = 0; i < 2; ++i) std::snprintf(fill[i], sizeof fill[i], "#%02X%02X%02X", kPatches[i].r, kPatches[i].g, kPatches[i].b);
  // XPS units are 1/96 inch, so 96 by 96 is the one-inch page.
  p.markup = XpsPageMarkup(96, 96,
                           std::string("<Path Data=\"M 8,24 L 40,24 40,72 8,72 Z\" Fill=\"") + fill[0] +
                               "\"/><Path Data=\"M 56,24 L 88,24 88,72 56,72 Z\" Fill=\"" + fill[1] + "\"/>");
  if (!ticket.empty()) p.ticket = XpsTicket(ticket);
  return p;
}

// Read in binary, since profiles are not text. A file that cannot be opened gives an empty string
// and no error of its own.
std::string kitProfile(const std::string& name) {
  std::ifstream in(std::string(QV_KIT_PROFILE_DIR) + "/" + name, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// lcms2's conversion of a patch colour, as 8-bit ink amounts.
std::vector<int> lcmsCmyk(const std::string& destination, cmsUInt32Number intent, Rgb c) {
  // The source is the profile that the page device names by default, so only the destination and
  // the intent vary between callers.
  std::string source = kitProfile("iccprofiles/sRGB_IEC61966-2-1_withBPC.icc"), dest = kitProfile(destination);
  cmsHPROFILE chain[2] = {cmsOpenProfileFromMem(source.data(), static_cast<cmsUInt32Number>(source.size())),
                          cmsOpenProfileFromMem(dest.data(), static_cast<cmsUInt32Number>(dest.size()))};
  cmsHTRANSFORM t = cmsCreateMultiprofileTransform(chain, 2, TYPE_RGB_16, TYPE_CMYK_16, intent, cmsFLAGS_NOOPTIMIZE);
  // 257 spreads 8 bits exactly over 16: 255 becomes 65535 and 0x40 becomes 0x4040.
  cmsUInt16Number in[3] = {static_cast<cmsUInt16Number>(c.r * 257), static_cast<cmsUInt16Number>(c.g * 257),
                           static_cast<cmsUInt16Number>(c.b * 257)},
                  out[4];
  cmsDoTransform(t, in, out, 1);
  cmsDeleteTransform(t);
  cmsCloseProfile(chain[0]);
  cmsCloseProfile(chain[1]);
  std::vector<int> ink;
  // Back to 8 bits with rounding: 65535 gives 255, and 32896 gives 128.
  for (cmsUInt16Number v : out) ink.push_back(static_cast<int>(v * 255.0 / 65535.0 + 0.5));
  return ink;
}

// The conversion without a profile: black is what the strongest channel lacks, and it is taken out
// of the other three inks. Red gives 0, 255, 255, 0; the second patch, 64, 128, 192, gives k = 63
// and so 128, 64, 0, 63. Integers only, so pages can be compared with it exactly.
std::vector<int> fixedCmyk(Rgb c) {
  int k = 255 - std::max(c.r, std::max(c.g, c.b));
  return {255 - c.r - k, 255 - c.g - k, 255 - c.b - k, k};
}

// The CMYK of a page at a patch's centre (300 dpi: x 75 or 225, y 150).
std::vector<int> patch(const QvPwgPage& p, int which) {
  // The patches are centred at x 24 and 72 and y 48 in 1/96 inch; times 300/96 that is 75, 225 and
  // 150. The centre keeps clear of the edges.
  size_t x = which == 0 ? 75 : 225, y = 150;
  // Rows are stepped by the header's byte count, which may differ from the width times 4. The four
  // inks of a pixel lie side by side, so the page has to be CMYK with 8 bits per ink.
  const uint8_t* px = p.pixels.data() + y * p.header.cupsBytesPerLine + x * 4;
  return {px[0], px[1], px[2], px[3]};
}

// Allows a difference of one in each ink, because the page and the lcms2 value reach 8 bits by
// separate roundings.
void expectWithinAStep(const std::vector<int>& got, const std::vector<int>& want, const char* what) {
  // Ends only this function, and keeps the loop from reading past a shorter vector.
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i) EXPECT_LE(std::abs(got[i] - want[i]), 1) << what << " channel " << i;
}

class CmmJob : public RipJobTest<RASTER_STYLE_CMYK> {
 protected:
  // Prints the job: its result and its pages with their pixels.
  std::vector<QvPwgPage> print(const XpsBuildJob& job, int32_t& result) {
    // The process number keeps test processes that run at the same time from sharing files.
    std::string base = (fs::temp_directory_path() / ("qvcmmjob-" + std::to_string(getpid()))).string();
    std::string error;
    EXPECT_TRUE(WriteXpsPackage(base + ".xps", job, &error)) << error;
    InputStream in;
    {
      // The inner block closes the file before it is removed; the job itself reads from memory.
      std::ifstream f(base + ".xps", std::ios::binary);
      std::ostringstream bytes;
      bytes << f.rdbuf();
      in.data = bytes.str();
    }
    fs::remove(base + ".xps");
    OutputStream out;
    // Leaves only this job's text for the checks and messages that follow.
    monitor.clear();
    result = RunXPSJob(&in.record, &out.record, "job.xps", nullptr, nullptr, nullptr, 1, 0, u"KR-7300ZE series",
                       u"document", 7, 0);
    {
      // The block matters: the stream has to be closed, and so flushed, before the pages are read
      // from the file.
      std::ofstream f(base + ".pwg", std::ios::binary);
      f.write(out.data.data(), static_cast<std::streamsize>(out.data.size()));
    }
    std::vector<QvPwgPage> pages = QvReadPwgPages(base + ".pwg");
    fs::remove(base + ".pwg");
    return pages;
  }
};

TEST_F(CmmJob, TheKitsHandlersSetTheModuleProfilesAndIntent) {
  // Leaves the StartPage procedure on the stack with four operands above it; the case's ticket
  // dictionary becomes the fifth.
  const std::string start = "/ZrtXPSPrintTicket /ProcSet findresource /StartPage get [72 72] [0 0 72 72] [0 0 72 72] true ";
  // With the ticket there are six objects on the stack, so 6 -1 roll brings the procedure to the
  // top and exec runs it on the five operands. The rest prints three page device entries, one per
  // line.
  const std::string get = " 6 -1 roll exec currentpagedevice dup /AlternateCMM get == dup /DestinationColorProfile get "
                          "== /RenderingIntent get ==";
  // A value may be a name or a string, as the second and third cases show. In the fourth, QNAuto
  // leaves the intent to the other key, so AbsoluteColorimetric gives 3. The first and last cases
  // name no module of the kit and get an empty string, the default profile and intent 0.
  struct Case {
    std::string ticket;
    std::string output;
  } cases[] = {
      {"<< >>", "()\n(iccreg/ISOcoated.icc)\n0\n"},
      {"<< /PageZQColorManagement << /Value /ZQCMMExternal1 >> /PageICMRenderingIntent << /Value /BusinessGraphics >> >>",
       "/CMM_LittleCMS\n(iccreg/ISOcoated.icc)\n2\n"},
      {"<< /PageZQColorManagement << /Value (ZQCMMExternal2) >> /PageQNDestinationColorProfileDataFilename << /Value "
       "(iccreg/WCS51.icm) >> /PageQNRenderingIntent << /Value /QNRelativeColorimetric >> >>",
       "/CMM_ICM2\n(iccreg/WCS51.icm)\n1\n"},
      {"<< /PageZQColorManagement << /Value /ZQCMMCustom >> /PageZQDestinationColorProfile << /Value "
       "(iccprofiles/ECI_USWebCoatedSWOP.icc) >> /PageICMRenderingIntent << /Value /AbsoluteColorimetric >> "
       "/PageQNRenderingIntent << /Value /QNAuto >> >>",
       "/CMM_CCSExample\n(iccprofiles/ECI_USWebCoatedSWOP.icc)\n3\n"},
      {"<< /PageZQColorManagement << /Value /ZQCMMInternal >> >>", "()\n(iccreg/ISOcoated.icc)\n0\n"},
  };
  // The last case also shows that nothing carries over from the tickets before it: their profile
  // and intent are gone again.
  for (const Case& c : cases) EXPECT_EQ(runPostScript(start + c.ticket + get), c.output) << c.ticket;
}

TEST_F(CmmJob, ProfileNamesOutsideTheKitsFoldersLeaveTheDefaultWithAWarning) {
  const std::string start = "/ZrtXPSPrintTicket /ProcSet findresource /StartPage get [72 72] [0 0 72 72] [0 0 72 72] true ";
  // Covers steps upward, subfolders, device prefixes, a leading slash, a bare folder, other
  // folders and a file that does not exist. The doubled backslashes reach PostScript as two
  // characters, which its string syntax reads as one.
  for (const char* name : {"iccreg/../Sys/Start", "iccreg/sub/WCS51.icm", "%os%iccreg/WCS51.icm", "iccreg/missing.icm",
                           "Sys/Start", "iccreg/", "iccprofiles\\\\..\\\\Sys/Start", "/iccreg/WCS51.icm", "iccreg/..",
                           "procsets/ZrtZIP"}) {
    // The same name is tried as destination and as source in one ticket, so both keys are checked
    // by one run.
    std::string out = runPostScript(start + "<< /PageQNDestinationColorProfileDataFilename << /Value (" + name +
                                    ") >> /PageZQSourceColorProfile << /Value (" + name +
                                    ") >> >> 6 -1 roll exec currentpagedevice dup /DestinationColorProfile get == "
                                    "/SourceColorProfile get ==");
    EXPECT_NE(out.find("%%[ Warning: colour profile refused: "), std::string::npos) << name << ": " << out;
    // Both entries still hold their defaults, and the job went on far enough to print them.
    EXPECT_NE(out.find("(iccreg/ISOcoated.icc)\n(iccprofiles/sRGB_IEC61966-2-1_withBPC.icc)\n"), std::string::npos)
        << name << ": " << out;
  }
  // The provider's names select their profiles.
  for (const char* name : {"iccreg/WCS50.icm", "iccreg/WCS53.icm", "iccprofiles/sRGB_IEC61966-2-1_withBPC.icc"}) {
    std::string out = runPostScript(start + "<< /PageQNDestinationColorProfileDataFilename << /Value (" + name +
                                    ") >> >> 6 -1 roll exec currentpagedevice /DestinationColorProfile get ==");
    // Compares the whole output, so a warning beside the right name would fail too.
    EXPECT_EQ(out, "(" + std::string(name) + ")\n");
  }
}

TEST_F(CmmJob, APageThatAsksForTheLcms2ModuleIsConvertedThroughIt) {
  XpsBuildJob job;
  // Two pages that differ only in their ticket, in one job, so the choice has to be made anew for
  // each page.
  job.documents.push_back({"", {page(feature("qnpsk:PageZQColorManagement", "qnpsk:ZQCMMExternal1")),
                                page(feature("qnpsk:PageZQColorManagement", "qnpsk:ZQCMMNone"))}});
  int32_t result = 0;
  std::vector<QvPwgPage> pages = print(job, result);
  EXPECT_EQ(result, 1) << monitor;
  ASSERT_EQ(pages.size(), 2u) << monitor;
  // Checked before sampling, because patch reads four bytes per pixel.
  ASSERT_EQ(pages[0].header.cupsColorSpace, CUPS_CSPACE_CMYK);
  // The default ticket's intent is relative colorimetric.
  for (int i = 0; i < 2; ++i) {
    expectWithinAStep(patch(pages[0], i), lcmsCmyk("iccreg/ISOcoated.icc", INTENT_RELATIVE_COLORIMETRIC, kPatches[i]),
                      "module");
    // Exact, unlike the module's page, since this path has no rounding.
    EXPECT_EQ(patch(pages[1], i), fixedCmyk(kPatches[i]));
  }
  // Without this, a module that was never used could go unnoticed if both conversions happened to
  // agree.
  EXPECT_NE(patch(pages[0], 0), patch(pages[1], 0));
}

TEST_F(CmmJob, TheProvidersWcsTicketConvertsThroughTheColourSystemModule) {
  XpsBuildJob job;
  // Uses the property form of the ticket, where the other jobs here use features, and names a
  // destination profile other than the default.
  job.documents.push_back({"", {page(property("qnpsk:PageZQColorManagement", "ZQCMMExternal2") +
                                     property("qnpsk:PageQNDestinationColorProfileDataFilename", "iccreg/WCS51.icm"))}});
  int32_t result = 0;
  std::vector<QvPwgPage> pages = print(job, result);
  EXPECT_EQ(result, 1) << monitor;
  ASSERT_EQ(pages.size(), 1u) << monitor;
  for (int i = 0; i < 2; ++i)
    expectWithinAStep(patch(pages[0], i), lcmsCmyk("iccreg/WCS51.icm", INTENT_RELATIVE_COLORIMETRIC, kPatches[i]),
                      "WCS51");
  // Makes sure that the named profile was used: the default one gives other inks for the same red.
  EXPECT_NE(patch(pages[0], 0), lcmsCmyk("iccreg/ISOcoated.icc", INTENT_RELATIVE_COLORIMETRIC, kPatches[0]));
}

TEST_F(CmmJob, TheExampleModuleLeavesThePageToTheCoreAndTheJobGoesOn) {
  XpsBuildJob job;
  // The second page asks for no module and serves as the reference for the first.
  job.documents.push_back({"", {page(feature("qnpsk:PageZQColorManagement", "qnpsk:ZQCMMCustom")),
                                page(feature("qnpsk:PageZQColorManagement", "qnpsk:ZQCMMNone"))}});
  int32_t result = 0;
  std::vector<QvPwgPage> pages = print(job, result);
  EXPECT_EQ(result, 1) << monitor;
  ASSERT_EQ(pages.size(), 2u) << monitor;
  // Every pixel, not just the patches: the page falls back to the same conversion as one without a
  // module.
  EXPECT_EQ(pages[0].pixels, pages[1].pixels);
  // The fallback is reported on the monitor and does not fail the job, whose result is still 1.
  EXPECT_NE(monitor.find("CMM_CCSExample gives no RGB to CMYK transform"), std::string::npos) << monitor;
}

}  // namespace
