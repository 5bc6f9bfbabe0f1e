// PrintTickets on the road to a recording back end, through the stand-in
// core: what the tickets set reaches the raster description, and the
// DEVMODE of a ticket provider over the installed printer's PrintTicket
// services reaches every band, while a job without a provider sends none.
// One RIP per test process.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "job_streams.h"
#include "recording_backend.h"
#include "servicesprovider.h"
#include "settings.h"
#include "testsupport/shell.h"
#include "testsupport/system_root.h"
#include "win32/settings.h"
#include "xpsrip.h"
#include "xpspipeline/xpsbuilder.h"

namespace {

namespace fs = std::filesystem;

// The monitor callback takes no context, so its text has to land in a variable at namespace scope.
std::string monitor;
// The text is taken by its length and not up to a terminator.
void onMonitor(int32_t length, const char* text) { monitor.append(text, static_cast<size_t>(length)); }

// The page is 816 by 1056 units of 1/96 inch, or 612 by 792 points, and holds one triangle in
// opaque blue, as XPS puts alpha first in an eight-digit colour.
XpsBuildPage page(const std::string& ticket = "") {
  XpsBuildPage p;
  p.markup = XpsPageMarkup(816, 1056, "<Path Data=\"M 96,96 L 400,96 400,400 Z\" Fill=\"#FF0000FF\"/>");
  if (!ticket.empty()) p.ticket = XpsTicket(ticket);
  return p;
}

class TicketRoad : public QvSystemRootTest {
 protected:
  void SetUp() override {
    // The base class goes first, because the settings and the printer installed below belong to
    // the root it prepares.
    QvSystemRootTest::SetUp();
    QvSetSetting("QV_MODULE_PATH", "C:\\Program Files\\QV (x86)\\host.exe");
    QvSetSetting("QV_ADMIN", "1");
    std::string command = std::string(QVSPOOL_BIN) + " add-printer --package " + Quote(QV_PACKAGE_BUILD_DIR) +
                          " >/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);
    ASSERT_EQ(StartXPSRIP(64, onMonitor, nullptr), 1);
    // The default of 100 dpi is low on purpose for the checks: a job whose ticket sets 600 dpi is
    // then easy to tell apart.
    ASSERT_TRUE(SetOutputMethod(OUTPUT_METHOD_RAW) && SetRasterStyle(RASTER_STYLE_RGB) && SetDefaultResolution(100));
    // Drops the start-up messages, so that a failure shows only what the jobs said.
    monitor.clear();
  }

  // The job's bands as the back end got them.
  std::vector<recording::Call> print(const XpsBuildJob& job, XPSRIPTicketProvider* provider = nullptr) {
    std::string path = Root() + "/job.xps", error;
    EXPECT_TRUE(WriteXpsPackage(path, job, &error)) << error;
    InputStream in;
    in.data = Slurp(path);
    OutputStream out;
    // The recording is shared by all jobs of the process; without this the bands of an earlier job
    // would be counted again.
    recording::calls().clear();
    EXPECT_EQ(RunXPSJob(&in.record, &out.record, "job.xps", provider, nullptr, nullptr, 1, 0, u"KR-7300ZE series",
                        u"document", 3, 0),
              1)
        << monitor;
    std::vector<recording::Call> bands;
    // The back end records its other calls too; those with ordinal 3 carry the bands.
    for (const recording::Call& c : recording::calls())
      if (c.ordinal == 3) bands.push_back(c);
    return bands;
  }
};

// The description's strings are fixed fields, so the length is bounded at 256 in case a value
// fills its field without a terminator.
std::string text(const char* field) { return std::string(field, strnlen(field, 256)); }

// The colour ticket is on the first page only, while staple and copies are on the job. The first
// band belongs to page one and the last to page two, so comparing them shows which values end with
// the page.
TEST_F(TicketRoad, TicketsReachTheRasterDescription) {
  XpsBuildJob job;
  std::string mono = "<psf:Feature name=\"psk:PageOutputColor\"><psf:Option name=\"psk:Monochrome\">"
                     "<psf:ScoredProperty name=\"psk:DeviceBitsPerPixel\"><psf:Value xsi:type=\"xsd:integer\">8"
                     "</psf:Value></psf:ScoredProperty></psf:Option></psf:Feature>";
  job.jobTicket = XpsTicket("<psf:Feature name=\"psk:JobStapleAllDocuments\"><psf:Option name=\"psk:StapleTopLeft\"/>"
                            "</psf:Feature><psf:ParameterInit name=\"psk:JobCopiesAllDocuments\"><psf:Value "
                            "xsi:type=\"xsd:integer\">2</psf:Value></psf:ParameterInit>");
  job.documents.push_back({"", {page(mono), page()}});
  std::vector<recording::Call> bands = print(job);
  ASSERT_FALSE(bands.empty());
  const RasterDesc& first = bands.front().desc;
  const RasterDesc& last = bands.back().desc;
  EXPECT_EQ(text(first.ptfPageOutputColor), "Monochrome");
  // Comes from the DeviceBitsPerPixel property inside the Monochrome option, not from the raster
  // style chosen in SetUp.
  EXPECT_EQ(first.ptfOutputDeviceBPP, 8);
  EXPECT_EQ(text(last.ptfPageOutputColor), "Color");  // the other page keeps the default
  EXPECT_EQ(text(first.ptfJobStapleAllDocuments), "StapleTopLeft");
  EXPECT_EQ(first.ptfJobCopiesAllDocuments, 2);
  // Neither quality nor media type is named in these tickets, so the defaults must fill both.
  EXPECT_EQ(text(first.ptfOutputQuality), "Normal");
  EXPECT_EQ(text(first.ptfMediaType), "Plain");
}

// Two runs of the same job, first with the provider and then without, show that a DEVMODE does not
// stay behind for the next job.
TEST_F(TicketRoad, TheProvidersDevmodeGoesWithEveryBandOfItsJobOnly) {
  ptprovider::ServicesProvider provider;
  XpsBuildJob job;
  job.jobTicket = XpsTicket("<psf:Feature name=\"psk:PageMediaSize\"><psf:Option name=\"psk:ISOA4\"/></psf:Feature>");
  job.documents.push_back({"", {page()}});
  std::vector<recording::Call> bands = print(job, &provider.record);
  EXPECT_EQ(provider.failure, S_OK);
  ASSERT_FALSE(bands.empty());
  for (const recording::Call& c : bands) {
    // Asserted before the copy, because the copy reads a full DEVMODEW from these bytes. The
    // structure is shorter than 4004 bytes, so only its leading part is looked at.
    ASSERT_EQ(c.devmode.size(), 4004u);
    DEVMODEW dm;
    std::memcpy(&dm, c.devmode.data(), sizeof dm);
    EXPECT_EQ(dm.dmPaperSize, DMPAPER_A4);
  }
  // ISOA4 also sizes the page, at the 600 dpi of the printer's tickets.
  EXPECT_EQ(bands.front().desc.imageWidth, 4961);
  // A4 is 595.276 points wide, and at 600 dpi that makes 4961 pixels. The default of 100 dpi from
  // SetUp would give 827.
  EXPECT_EQ(bands.front().desc.xResolution, 600);
  std::vector<recording::Call> after = print(job);
  ASSERT_FALSE(after.empty());
  for (const recording::Call& c : after) EXPECT_TRUE(c.devmode.empty());
}

}  // namespace
