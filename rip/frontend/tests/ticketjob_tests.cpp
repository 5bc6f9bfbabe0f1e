// PrintTickets on the whole road: XPS jobs with job, document and page
// tickets through the stand-in core, the kit's procedure set and the PWG
// Raster back end, read back with libcups's raster reader. One RIP per test
// process.
#include <cups/raster.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "job_streams.h"
#include "ripjobtest.h"
#include "mem.h"
#include "pttest.h"
#include "settings.h"
#include "skinkit.h"
#include "testsupport/system_root.h"
#include "win32/settings.h"
#include "xpsrip.h"
#include "xpspipeline/xpsbuilder.h"

namespace {

namespace fs = std::filesystem;

// Builds a ScoredProperty with an integer value. The fragment declares no namespaces and escapes
// nothing, so it is valid only under a ticket root that binds psf, xsi and xsd, and the name must
// bring its own prefix, as in psk:ResolutionX.
std::string integer(const std::string& name, int value) {
  return "<psf:ScoredProperty name=\"" + name + "\"><psf:Value xsi:type=\"xsd:integer\">" + std::to_string(value) +
         "</psf:Value></psf:ScoredProperty>";
}
// The text of inside goes within the Option, so properties passed there describe that option, as
// the width and height do for ISOA4. With the default empty string the option stands alone.
std::string feature(const std::string& name, const std::string& option, const std::string& inside = "") {
  return "<psf:Feature name=\"" + name + "\"><psf:Option name=\"" + option + "\">" + inside +
         "</psf:Option></psf:Feature>";
}
// A ParameterInit is a sibling of the features, so callers append it to the ticket's body and do
// not pass it as the inside of a feature.
std::string parameter(const std::string& name, int value) {
  return "<psf:ParameterInit name=\"" + name + "\"><psf:Value xsi:type=\"xsd:integer\">" + std::to_string(value) +
         "</psf:Value></psf:ParameterInit>";
}
// Sizes are in microns: 210000 / 25400 * 72 is 595.276 points wide, and 297000 gives 841.89 points
// high.
const std::string kA4 =
    feature("psk:PageMediaSize", "psk:ISOA4", integer("psk:MediaSizeWidth", 210000) + integer("psk:MediaSizeHeight", 297000));
// Carries no width or height, so the 420 points the tests expect must come from the option's name
// alone.
const std::string kA5 = feature("psk:PageMediaSize", "psk:ISOA5");

// XPS measures in 1/96 inch, so the default 816 by 1056 is 612 by 792 points, the size a page has
// when no ticket changes it. An empty ticket leaves the page's ticket member untouched.
XpsBuildPage page(double width = 816, double height = 1056, const std::string& ticket = "") {
  XpsBuildPage p;
  p.markup = XpsPageMarkup(width, height,
                           "<Path Data=\"M 96,96 L 400,96 400,400 96,400 Z\" Fill=\"#FF0000\"/>");
  if (!ticket.empty()) p.ticket = XpsTicket(ticket);
  return p;
}

// The result starts at -1 because the tests expect 0 for a stopped job and 1 for a printed one, so
// neither can pass by default.
struct Printed {
  int32_t result = -1;
  std::vector<cups_page_header2_t> pages;
};

class TicketJob : public RipJobTest<RASTER_STYLE_RGB> {
 protected:
  // Prints the job; its pages' headers as the raster reader gives them.
  Printed print(const XpsBuildJob& job, XPSRIPTicketProvider* provider = nullptr, int32_t signature = 1) {
    // Runs the full round trip: package to disk, disk to memory, job to memory, raster to disk,
    // headers back. It returns a value, so it can use only EXPECT macros; the callers assert the
    // page count before they index pages.
    Printed printed;
    // The process id keeps test processes that run side by side from sharing a file. Within one
    // process each call writes the same name again and removes it afterwards.
    std::string path = (fs::temp_directory_path() / ("qvticketjob-" + std::to_string(getpid()) + ".xps")).string();
    std::string error;
    EXPECT_TRUE(WriteXpsPackage(path, job, &error)) << error;
    InputStream in;
    {
      // The whole package goes into memory and the file is removed before the job runs, so the RIP
      // reads from the stream record alone. If the file cannot be opened, the input stays empty.
      FILE* f = std::fopen(path.c_str(), "rb");
      char buffer[65536];
      for (size_t n; f && (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) in.data.append(buffer, n);
      if (f) std::fclose(f);
    }
    fs::remove(path);
    OutputStream out;
    // The signature argument tells the RIP whether the job's signature was found valid: 1 for
    // valid, 0 for not. SignaturePolicy depends on it being passed through unchanged.
    printed.result = RunXPSJob(&in.record, &out.record, "job.xps", provider, nullptr, nullptr, signature, 0,
                               u"KR-7300ZE series", u"document", 7, 0);
    // The libcups reader works on a file descriptor, so the bytes held in memory have to go
    // through a file first.
    std::string pwg = (fs::temp_directory_path() / ("qvticketjob-" + std::to_string(getpid()) + ".pwg")).string();
    FILE* f = std::fopen(pwg.c_str(), "wb");
    std::fwrite(out.data.data(), 1, out.data.size(), f);
    std::fclose(f);
    int fd = open(pwg.c_str(), O_RDONLY);
    // Opening fails when the output holds no raster sync word, as with an empty stream. The pages
    // then stay empty, which is what the tests of refused jobs look for.
    cups_raster_t* raster = cupsRasterOpen(fd, CUPS_RASTER_READ);
    cups_page_header2_t header;
    while (raster && cupsRasterReadHeader2(raster, &header)) {
      printed.pages.push_back(header);
      std::vector<unsigned char> line(header.cupsBytesPerLine);
      // The reader has no index of pages: the next header follows the last row of this one, so
      // each row must be read even though its pixels are dropped.
      for (unsigned y = 0; y < header.cupsHeight; ++y) cupsRasterReadPixels(raster, line.data(), header.cupsBytesPerLine);
    }
    if (raster) cupsRasterClose(raster);
    // Closing the raster stream leaves its descriptor open, so that is closed separately.
    close(fd);
    fs::remove(pwg);
    return printed;
  }
};

// One job ticket sets size, duplex, copies and resolution together, and the page has no ticket of
// its own, so each value in the header must have come down from the job level.
TEST_F(TicketJob, JobTicketSizesResolvesDuplexesAndCopies) {
  XpsBuildJob job;
  job.jobTicket = XpsTicket(kA4 + feature("psk:JobDuplexAllDocumentsContiguously", "psk:TwoSidedLongEdge") +
                            parameter("psk:JobCopiesAllDocuments", 3) +
                            feature("psk:PageResolution", "psk:Other",
                                    integer("psk:ResolutionX", 600) + integer("psk:ResolutionY", 600)));
  job.documents.push_back({"", {page()}});
  Printed p = print(job);
  EXPECT_EQ(p.result, 1) << monitor;
  // Copies are a number in the header and not repeated pages, so three copies of one page still
  // give a single header.
  ASSERT_EQ(p.pages.size(), 1u) << monitor;
  for (const cups_page_header2_t& h : p.pages) {
    // The header's PageSize is in whole points: 595.276 becomes 595 and 841.89 becomes 842.
    EXPECT_EQ(h.PageSize[0], 595u);
    EXPECT_EQ(h.PageSize[1], 842u);
    EXPECT_EQ(h.HWResolution[0], 600u);
    EXPECT_EQ(h.cupsWidth, 4961u);  // 595.276 points at 600 dpi
    // Long-edge binding is duplex without tumble; the short edge would set both.
    EXPECT_EQ(h.Duplex, CUPS_TRUE);
    EXPECT_EQ(h.Tumble, CUPS_FALSE);
    EXPECT_EQ(h.NumCopies, 3u);
  }
}

// The second document has no ticket, so its pages return to their own 612 points and do not
// inherit the A4 of the first. The plain page after the A5 one shows that a page ticket ends with
// its page.
TEST_F(TicketJob, DocumentAndPageTicketsChangeOnlyTheirOwnPages) {
  XpsBuildJob job;
  job.documents.push_back({XpsTicket(kA4), {page(), page()}});
  job.documents.push_back({"", {page(), page(816, 1056, kA5), page()}});
  Printed p = print(job);
  EXPECT_EQ(p.result, 1) << monitor;
  ASSERT_EQ(p.pages.size(), 5u) << monitor;
  // In order: two pages at A4's 595, a plain page at 816 * 72 / 96 = 612, the A5 page at 419.528
  // rounded to 420, then 612 again.
  const unsigned widths[] = {595, 595, 612, 420, 612};
  for (size_t i = 0; i < 5; ++i) EXPECT_EQ(p.pages[i].PageSize[0], widths[i]) << i;
  // No ticket here names a resolution, copies or duplex, so these are the values a job has without
  // them.
  EXPECT_EQ(p.pages[0].HWResolution[0], 300u);
  EXPECT_EQ(p.pages[0].NumCopies, 1u);
  EXPECT_EQ(p.pages[0].Duplex, CUPS_FALSE);
}

// The same job runs twice, first with tickets honoured and then with support off. The first run
// proves that the ticket works, so the plain values of the second can only come from the switch.
TEST_F(TicketJob, TicketSupportOffPrintsThePagesAsTheyAre) {
  XpsBuildJob job;
  job.jobTicket = XpsTicket(kA4 + parameter("psk:JobCopiesAllDocuments", 2) +
                            feature("psk:JobDuplexAllDocumentsContiguously", "psk:TwoSidedLongEdge"));
  job.documents.push_back({"", {page()}});
  // What a ticketed job before it set stays with that job.
  Printed before = print(job);
  ASSERT_EQ(before.pages.size(), 1u) << monitor;
  EXPECT_EQ(before.pages[0].NumCopies, 2u);
  ASSERT_EQ(SetXPSPrintTicketSupport(0), 1);
  Printed p = print(job);
  EXPECT_EQ(p.result, 1) << monitor;
  ASSERT_EQ(p.pages.size(), 1u);
  // 612 is the page's own width; had the A4 ticket been read, it would be 595.
  EXPECT_EQ(p.pages[0].PageSize[0], 612u);
  EXPECT_EQ(p.pages[0].NumCopies, 1u);
  EXPECT_EQ(p.pages[0].Duplex, CUPS_FALSE);
  // Turned on again so that a later job would use its tickets.
  ASSERT_EQ(SetXPSPrintTicketSupport(1), 1);
}

// Three jobs cross the ticket's policy with the signature's state: strict and invalid, strict and
// valid, default and invalid. Only the first is refused.
TEST_F(TicketJob, SignaturePolicy) {
  XpsBuildJob job;
  job.jobTicket = XpsTicket(feature("psk:JobDigitalSignatureProcessing", "psk:PrintOnlyValidSignatures"));
  job.documents.push_back({"", {page()}});
  Printed refused = print(job, nullptr, 0);
  EXPECT_EQ(refused.result, 0);
  EXPECT_TRUE(refused.pages.empty());
  EXPECT_NE(monitor.find("digital signature is not valid; the job is not printed"), std::string::npos) << monitor;
  // Cleared so that the messages shown and searched below belong to the next job alone.
  monitor.clear();
  Printed valid = print(job, nullptr, 1);
  EXPECT_EQ(valid.result, 1) << monitor;
  EXPECT_EQ(valid.pages.size(), 1u);
  // The default ticket prints invalid signatures, with a warning.
  monitor.clear();
  job.jobTicket.clear();
  Printed warned = print(job, nullptr, 0);
  EXPECT_EQ(warned.result, 1) << monitor;
  EXPECT_EQ(warned.pages.size(), 1u);
  EXPECT_NE(monitor.find("Warning: The job's digital signature is not valid."), std::string::npos) << monitor;
}

TEST_F(TicketJob, AProviderWithoutAMergedTicketStopsTheJobWithTheNullTicketMessage) {
  // The provider captures the job's ticket but gives no merged one back.
  pttest::MemoryStream capture;
  // The stream takes the ticket that the RIP writes out through beginCapture.
  capture.writing = true;
  // The braces zero the whole record, so the callbacks not set below are null.
  XPSRIPTicketProvider provider{};
  provider.context = &capture;
  // The callbacks are plain function pointers, so these lambdas capture nothing and get the stream
  // back from the context pointer.
  provider.beginCapture = [](void* c) { return &static_cast<pttest::MemoryStream*>(c)->stream; };
  provider.fetchTicket = [](void*, XPSRIPStream*, int32_t) -> XPSRIPStream* { return nullptr; };
  XpsBuildJob job;
  job.documents.push_back({"", {page()}});
  Printed p = print(job, &provider);
  EXPECT_EQ(p.result, 0);
  // The job's own ticket is the one that fails, before the first page, so no raster comes out.
  EXPECT_TRUE(p.pages.empty());
  EXPECT_NE(monitor.find("%%[ Error: Cannot process an invalid (NULL) PrintTicket. ]%%"), std::string::npos)
      << monitor;
}

// Parentheses are not allowed in an XML qualified name, so the second page's ticket is refused.
// The first page has already gone out by then, hence one page together with a result of 0.
TEST_F(TicketJob, RefusedTicketStopsTheJobWithTheReadersError) {
  XpsBuildJob job;
  job.documents.push_back({"", {page(), page(816, 1056, "<psf:Feature name=\"psk:x(y)print\"/>"), page()}});
  Printed p = print(job);
  EXPECT_EQ(p.result, 0);
  EXPECT_EQ(p.pages.size(), 1u);
  // The message is searched in two pieces so that the column number between them is not fixed by
  // the test.
  EXPECT_NE(monitor.find("%%[ Error: PrintTicket not valid (error 2 at line 1, column "), std::string::npos) << monitor;
  EXPECT_NE(monitor.find("Feature name attribute is not a qualified name. ]%%"), std::string::npos) << monitor;
  // The next job prints.
  monitor.clear();
  // Removing the page with the bad ticket leaves two plain pages, and both must print: the failed
  // job may not leave its error behind.
  job.documents[0].pages.erase(job.documents[0].pages.begin() + 1);
  EXPECT_EQ(print(job).pages.size(), 2u) << monitor;
}

// Modules is an array of dictionaries. The script prints the array's length first and then the
// keys of each dictionary, each followed by a space.
TEST_F(TicketJob, TheKitLoadsItsActiveModulesOnce) {
  std::string out = runPostScript(
      "/ZrtXPSPrintTicket /ProcSet findresource begin LoadModules Modules length == "
      "Modules { { pop 64 string cvs print ( ) print } forall } forall end");
  EXPECT_EQ(out.substr(0, 3), "18\n") << out;
  // The count line is cut off and a space put in front, so that the first name also stands between
  // two spaces and the search below matches whole names only.
  out = " " + out.substr(3);
  for (const char* keyword : {"PageCopies", "JobCopyCount", "JobDuplexAllDocumentsContiguously", "PageOutputColor",
                              "PageInputBin", "JobDigitalSignatureProcessing", "JobSystemErrorReportLevel",
                              "JobXPSPTEmulation", "PageMediaSize", "PageZQColorManagement"})
    EXPECT_NE(out.find(std::string(" ") + keyword + " "), std::string::npos) << keyword << ": " << out;
  // Searched without spaces, so these may not appear even as part of a longer name.
  for (const char* inactive : {"JobNUpAllDocumentsContiguously", "PageQNDefaultRenderingIntent", "PageRotate"})
    EXPECT_EQ(out.find(inactive), std::string::npos) << inactive;
}

TEST_F(TicketJob, EntriesSetThePageDeviceKeysOfTheirRows) {
  // Leaves the procedure on the stack. Each case then pushes one dictionary, and exch exec runs
  // the procedure with that dictionary as its operand.
  const std::string start = "/ZrtXPSPrintTicket /ProcSet findresource /StartJob get ";
  const std::string document = "/ZrtXPSPrintTicket /ProcSet findresource /StartDocument get ";
  // StartPage takes five operands: three arrays, a boolean and the ticket dictionary. The
  // procedure lies beneath them, so the cases use 6 -1 roll to bring it to the top before exec.
  const std::string page = "/ZrtXPSPrintTicket /ProcSet findresource /StartPage get [612 792] [0 0 612 792] "
                           "[0 0 612 792] true ";
  // The cases share one interpreter and their order matters: the last expects the MediaPosition of
  // 2 that the first has set. In the custom size case 50800 microns are two inches, so the height
  // reads 144.0; the case after it, with an empty dictionary, must be back at 612.0.
  struct Case {
    std::string text;
    const char* output;
  } cases[] = {
      {start + "<< /JobInputBin << /Value /Tray2 >> >> exch exec currentpagedevice /MediaPosition get ==", "2\n"},
      {start + "<< /JobDuplexAllDocumentsContiguously << /Value /TwoSidedShortEdge >> >> exch exec "
               "currentpagedevice dup /Duplex get == /Tumble get ==",
       "true\ntrue\n"},
      {start + "<< /JobXPSPTEmulation << /Value /ON >> >> exch exec currentpagedevice /XPSPTEmulation get ==",
       "true\n"},
      // A document's own duplex wins over the job's; the next document without
      // one follows the job again.
      {start + "<< /JobDuplexAllDocumentsContiguously << /Value /OneSided >> >> exch exec " + document +
           "<< /DocumentDuplex << /Value /TwoSidedShortEdge >> >> exch exec currentpagedevice dup /Duplex get == "
           "/Tumble get == " +
           document + "<< >> exch exec currentpagedevice /Duplex get ==",
       "true\ntrue\nfalse\n"},
      {page + "<< /PageMediaSize << /Value /ISOA5 >> >> 6 -1 roll exec currentpagedevice /PageSize get 0 get ==",
       "419.528\n"},
      {page + "<< /PageMediaSize << /Value /Custom /MediaSizeWidth << /Value 25400 >> /MediaSizeHeight << /Value "
              "50800 >> >> >> 6 -1 roll exec currentpagedevice /PageSize get 1 get ==",
       "144.0\n"},
      {page + "<< >> 6 -1 roll exec currentpagedevice /PageSize get 0 get ==", "612.0\n"},
      {page + "<< /PageResolution << /Value /R /ResolutionX << /Value 600 >> /ResolutionY << /Value 1200 >> >> >> "
              "6 -1 roll exec currentpagedevice /HWResolution get 1 get ==",
       "1200.0\n"},
      // OFF turns the modules off for the job: the bin stays the one above.
      {start + "<< /JobXPSPTProcessing << /Value /OFF >> /JobInputBin << /Value /Tray3 >> >> exch exec "
               "currentpagedevice /MediaPosition get ==",
       "2\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(runPostScript(c.text), c.output) << c.text;
}

}  // namespace
