// The exported API through the scripted core: the texts the core gets for
// every start, job form and setting, the stream probe, job names, ticket
// providers, the stop. One RIP per test process.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "job_streams.h"
#include "mem.h"
#include "rasterout.h"
#include "ripcore/password.h"
#include "scripted_server.h"
#include "settings.h"
#include "skindevs.h"
#include "skinkit.h"
#include "testsupport/system_root.h"
#include "win32/settings.h"
#include "xpsrip.h"

namespace {

// Drives the exported calls against a scripted core that records the text pieces and config of
// each job, then compares them with texts rebuilt here. The helpers below build the expected
// PostScript, and the fixture installs the scripted core before a test starts the RIP. Starting
// the RIP already sends mount jobs, so tests that count or index jobs have to allow for those.
// Hooks set with onJob look into a job as it arrives, write to a device or make it fail. Text for
// the caller's monitor collects in the global below.
std::string monitor;
void onMonitor(int32_t length, const char* text) { monitor.append(text, static_cast<size_t>(length)); }

// The number is asked for at run time, so the expected text follows whatever the device layer
// returns. The indent is a parameter because the entry sits at different depths: 6 in the start
// mounts, 4 in the package devices, 2 in the SetJobTmpDir text.
std::string pw(int spaces) {
  return std::string(static_cast<size_t>(spaces), ' ') + "/Password " + std::to_string(kxDevicePassword()) + "\n";
}

// The first piece of a print job. The resolution is passed as text because its formatting is under
// test too: 100.0 must arrive as "100" and 72.5 as "72.5", the same on both axes.
std::string setup(const char* type, const char* dpi, const char* space, const char* buffer, bool interpolate) {
  std::string t = std::string("<<\n  /PageBufferType ") + type + "\n  /HWResolution [ " + dpi + " " + dpi +
                  " ]\n>> setpagedevice\nstatusdict /RefRIPDefaultSettings <<\n  /ColorSpace " + space +
                  "\n>> put\n(%zipgen%) <<\n  /BufferSize " + buffer + "\n>> setdevparams\n";
  if (interpolate) t += "<<\n/InterpolateAllImages /DefaultTrue\n/InterpolateAllMasks /DefaultTrue\n>> setuserparams\n";
  return t;
}

// The devstatus test guards the mount, so a drive that is already mounted is left as it is.
std::string driveMount(const char* drive) {
  return std::string(" mark (") + drive + ") dup devstatus not {\n    dup devmount pop\n    <<\n" + pw(6) +
         "      /DeviceType -65527\n      /Prefix 6 index\n      /SearchOrder -1\n      /Enable true\n"
         "    >> setdevparams\n  } if\n  cleartomark\n\n";
}

// Runs the ZIP directly from the named file, without a copy. The name is inserted as it stands, so
// a caller has to pass parentheses already escaped.
std::string inPlace(const std::string& file) {
  return "(%zipgen%) << /Streamed true >> setdevparams (" + file +
         ") dup null /ZrtZIP /ProcSet findresource /analyseZIP get exec 3 1 roll pop pop "
         "{ /ZrtZIP /ProcSet findresource /runZIP get exec } if";
}

// The old package is unmounted before the new one is opened, because the device name is the same
// for each job of its kind. An empty prefix leaves the /Prefix entry out, as the managed package
// expects.
std::string package(const char* device, const char* type, const std::string& prefix) {
  std::string d = device;
  return "(%zipgen%) << /Streamed true >> setdevparams\n/unmountPackage {\n  mark (" + d +
         ") devstatus {\n    cleartomark\n    (" + d + ") devdismount\n  } {\n    pop\n  } ifelse\n} bind def\n"
         "/openPackage {\n  (" + d + ") dup devmount pop\n  <<\n    /DeviceType " + type + "\n" + pw(4) +
         "    /Enable true\n" + (prefix.empty() ? "" : "    /Prefix (" + prefix + ")\n") +
         "  >> setdevparams\n} bind def\n/doXPS {\n  (" + d +
         "/_rels/.rels) (r) file << >> xmlexec\n} bind def\nunmountPackage\nopenPackage\ndoXPS\n";
}

class Api : public QvSystemRootTest {
 protected:
  void SetUp() override {
    QvSystemRootTest::SetUp();
    // The expected %jobtmp% prefix derives from this path: the file name is dropped, jobtmp/ is
    // added and the parentheses are escaped, giving %C%/Program Files/QV \(x86\)/jobtmp/.
    QvSetSetting("QV_MODULE_PATH", "C:\\Program Files\\QV (x86)\\host.exe");
    monitor.clear();
    server::install();
  }
  // Fills in the arguments that most cases leave alone. The 1 before the flags is the signature
  // flag, which JobNamesAndTicketProviders passes as 0 in a call of its own.
  static int32_t run(XPSRIPStream* in, XPSRIPStream* out, const char* name, int32_t flags = 0,
                     XPSRIPTicketProvider* tickets = nullptr, int32_t interpolate = 0) {
    return RunXPSJob(in, out, name, tickets, nullptr, nullptr, 1, flags, u"printer", u"document", 7, interpolate);
  }
};

TEST_F(Api, WhatTheCoreGets) {
  // This directory makes drive D exist, so the start mounts it as well. AFailedMountEndsTheStart
  // does not create it and sees only drive C before %zipout%.
  std::filesystem::create_directories(Root() + "/d");
  ASSERT_EQ(StartXPSRIP(16, onMonitor, nullptr), 1);

  InputStream in;
  in.data = "PK package bytes";
  OutputStream out;
  struct Setting {
    uint32_t method, style;
    double dpi;
    int32_t interpolate;
  } settings[] = {{0, 0, 100.0, 0}, {1, 1, 300.0, 0}, {2, 0, 1500.0, 0}, {3, 1, 72.5, 1}};
  // The calls from here on must keep the order of the rows in table_, since jobs are compared by
  // index. Methods 0 to 3 are expected as TIFF, XPS, XPSPIPE and RAW, and styles 0 and 1 as CMYK
  // and RGB.
  for (const Setting& s : settings) {
    ASSERT_EQ(SetOutputMethod(s.method), 1);
    ASSERT_EQ(SetRasterStyle(s.style), 1);
    ASSERT_EQ(SetDefaultResolution(s.dpi), 1);
    EXPECT_EQ(run(&in.record, &out.record, "job", 0, nullptr, s.interpolate), 1);
  }
  EXPECT_EQ(run(&in.record, &out.record, "job", XPSRIP_STREAM_FORWARD_ONLY), 1);
  // The flags are 0 again, so the stream itself has to tell that it cannot seek. That leads to the
  // spool copy, where the forward-only flag led to the %XPSStream% device.
  in.canSeek = false;
  EXPECT_EQ(run(&in.record, &out.record, "job"), 1);
  // Without an input stream the job name is the path of the file to run. Unescaped, its first
  // parenthesis would close the PostScript string and quit would run as an operator.
  EXPECT_EQ(run(nullptr, &out.record, "C:\\jobs\\a) quit (b.xps"), 1);
  EXPECT_EQ(RunXPSJobUnpacked(nullptr, &out.record, "unpacked", "C:\\unpacked\\one ) paren\\", nullptr, nullptr,
                              nullptr, 1, 0, u"p", u"d", 1, 0),
            1);
  // With both a stream and a folder the folder is printed: the input is only opened and closed
  // ahead of the package text.
  EXPECT_EQ(RunXPSJobUnpacked(&in.record, &out.record, "unpacked", "C:\\unpacked\\", nullptr, nullptr, nullptr, 1, 0,
                              u"p", u"d", 1, 0),
            1);
  // This one call accounts for two rows, the package job and a separate job that dismounts
  // %XPSManaged% afterwards.
  EXPECT_EQ(RunXPSManagedPackage(nullptr, nullptr, &out.record, "managed", nullptr, nullptr, nullptr, 1, u"p", u"d",
                                 1, 0),
            1);
  XPSRIPFunctions table{};
  ASSERT_EQ(GetXPSRIP(&table), &table);
  EXPECT_EQ(table.SetJobTmpDir("C:\\spool\\tmp (2)\\"), 1);

  // Method, style and resolution stay as the last loop pass set them, so the later jobs expect
  // RAW, RGB and 72.5. Interpolation is an argument of each job and is off again.
  const std::string raw = setup("/RAW", "72.5", "/RGB", "16384", false);
  // Copies the input to a file that can seek, then runs the ZIP from there. The loop writes each
  // piece before it tests the result of readstring, so the short last piece is not lost.
  const std::string spool =
      "(%zipgen%) << /Streamed true >> setdevparams /inputFile (%pipeline%/input) (r) file def "
      "/outputFile (%os%/tmp/spool.zip) (w) file def /buffer 16384 string def "
      "{ inputFile buffer readstring exch outputFile 1 index writestring pop not { exit } if } loop "
      "inputFile closefile outputFile closefile (%os%/tmp/spool.zip) null /ZrtZIP /ProcSet findresource "
      "/analyseZIP get exec 3 1 roll pop pop { /ZrtZIP /ProcSet findresource /runZIP get exec } if";
  const std::string forward =
      "/unmountZIP {\n  mark (%XPSStream%) devstatus {\n    cleartomark\n    (%XPSStream%) devdismount\n  } {\n"
      "    pop\n  } ifelse\n} bind def\n/openZIP {\n  (%XPSStream%) dup devmount pop\n  <<\n    /DeviceType 26\n" +
      pw(4) +
      "    /Enable true\n    /CheckCRC32 true\n    /OpenPackage true\n  >> setdevparams\n  (%XPSStream%)\n  <<\n"
      "    /DataSource ((%pipeline%/input) (r) file)\n  >> setdevparams\n} bind def\n/doXPS {\n"
      "  (%XPSStream%_rels/.rels) (r) file xmlexec\n} bind def\nunmountZIP\nopenZIP\ndoXPS\n";
  // The pieces are the texts a job fed to the core, in order; config is text handed over apart
  // from them, which only the quit row uses.
  struct Row {
    const char* what;
    std::vector<std::string> pieces;
    std::string config;
  } table_[] = {
      {"drive C", {driveMount("%C%")}},
      {"drive D", {driveMount("%D%")}},
      {"zipout",
       {" mark {  (%zipout%) dup devstatus not {\n    dup devmount pop\n    <<\n" + pw(6) +
        "      /DeviceType -65527\n      /Enable true\n    >> setdevparams\n  } if\n } stopped cleartomark\n\n"}},
      {"jobtmp",
       {" mark {  (%jobtmp%) dup devstatus not {\n    dup devmount pop\n    <<\n" + pw(6) +
        "      /DeviceType -65527\n      /Prefix (%C%/Program Files/QV \\(x86\\)/jobtmp/)\n    >> setdevparams\n"
        "  } if\n } stopped cleartomark\n\n"}},
      {"TIFF CMYK", {setup("/TIFF", "100", "/CMYK", "16384", false), inPlace("%pipeline%/input")}},
      {"XPS RGB", {setup("/XPS", "300", "/RGB", "16384", false), inPlace("%pipeline%/input")}},
      {"XPSPIPE", {setup("/XPSPIPE", "1500", "/CMYK", "524288", false), inPlace("%pipeline%/input")}},
      {"RAW interpolate", {setup("/RAW", "72.5", "/RGB", "16384", true), inPlace("%pipeline%/input")}},
      {"forward only", {raw, forward}},
      {"cannot seek", {raw, spool}},
      {"path", {raw, inPlace("%C%/jobs/a\\) quit \\(b.xps")}},
      {"unpacked", {raw, package("%XPSRoot%", "-65527", "%C%/unpacked/one \\) paren/")}},
      {"unpacked with input",
       {raw, "(%pipeline%/input) (r) file closefile\n" + package("%XPSRoot%", "-65527", "%C%/unpacked/")}},
      {"managed", {raw, package("%XPSManaged%", "16#ffff000c", "")}},
      {"managed dismount",
       {"  mark (%XPSManaged%) devstatus {\n    cleartomark\n    (%XPSManaged%) devdismount\n  } {\n    pop\n"
        "  } ifelse\n"}},
      {"SetJobTmpDir",
       {"mark (%jobtmp%) devstatus\n{ cleartomark (%jobtmp%) devdismount } { pop } ifelse\n"
        "(%jobtmp%) dup devmount pop\n<<\n" + pw(2) +
        "  /DeviceType -65527\n  /Prefix (%C%/spool/tmp \\(2\\)/) dup (Setting jobtmp space to) == ==\n"
        ">> setdevparams\n"}},
      {"quit", {}, "$printerdict /superstop dup put systemdict begin quit"},
  };
  EXPECT_EQ(table.StopXPSRIP(), 1);  // the quit text reaches the core, which ends
  EXPECT_TRUE(ripHasEnded());

  const auto& jobs = server::jobs();
  // This must stop the test on a mismatch, because the loop below indexes table_ by the number of
  // recorded jobs.
  ASSERT_EQ(jobs.size(), std::size(table_));
  for (size_t i = 0; i < jobs.size(); ++i) {
    EXPECT_EQ(jobs[i].config, table_[i].config) << table_[i].what;
    EXPECT_EQ(jobs[i].pieces, table_[i].pieces) << table_[i].what;
  }
  // Row 14 is the managed dismount; its length is pinned apart from the comparison above.
  EXPECT_EQ(table_[14].pieces[0].size(), 106u);
  // After the stop the API refuses work: a further job and a second stop both return 0.
  EXPECT_EQ(run(&in.record, &out.record, "job"), 0);
  EXPECT_EQ(StopXPSRIP(), 0);
}

TEST_F(Api, TheSeekableProbeAsksThePositionFirstAndReturnsToIt) {
  ASSERT_EQ(StartXPSRIP(16, onMonitor, nullptr), 1);
  // The mount jobs of the start are already recorded, so the jobs of this test are indexed from
  // here.
  size_t before = server::jobs().size();
  InputStream in;
  in.data = "0123456789";
  in.position = 4;  // the caller has read a little already
  EXPECT_EQ(run(&in.record, nullptr, "job"), 1);
  // Each entry is offset/origin: ask the current position, go to the end, then return to 4 counted
  // from the start.
  EXPECT_EQ(in.seeks, (std::vector<std::string>{"0/1", "0/2", "4/0"}));
  EXPECT_EQ(in.position, 4);

  // A stream that cannot find its end is copied from where it is.
  InputStream noEnd;
  noEnd.failEndSeek = true;
  EXPECT_EQ(run(&noEnd.record, nullptr, "job"), 1);
  // One that cannot return is refused before the core sees it.
  InputStream noReturn;
  noReturn.failReturnSeek = true;
  EXPECT_EQ(run(&noReturn.record, nullptr, "job"), 0);
  // Forward-only input is never seeked.
  InputStream forward;
  EXPECT_EQ(run(&forward.record, nullptr, "job", XPSRIP_STREAM_FORWARD_ONLY), 1);
  EXPECT_TRUE(forward.seeks.empty());

  const auto& jobs = server::jobs();
  // Four runs but three jobs, as the refused stream adds none. In each job piece 0 is the page
  // setup and piece 1 the text that reads the input.
  ASSERT_EQ(jobs.size(), before + 3);
  EXPECT_NE(jobs[before].pieces[1].find("(%pipeline%/input) dup null"), std::string::npos);
  EXPECT_NE(jobs[before + 1].pieces[1].find("(%os%/tmp/spool.zip) (w) file"), std::string::npos);
  EXPECT_NE(jobs[before + 2].pieces[1].find("/DataSource"), std::string::npos);
}

TEST_F(Api, JobNamesAndTicketProviders) {
  // The core sees the job's ticket provider and its job file name.
  std::vector<XPSRIPTicketProvider*> seen;
  std::vector<std::string> names;
  // The hook records both values while the job is in the core, because the provider is null again
  // once the call returns.
  server::onJob([&](kxscript::Core&, server::Job&) {
    seen.push_back(ticketProviderOfJob);
    names.emplace_back(jobFileName);
  });
  ASSERT_EQ(StartXPSRIP(16, onMonitor, nullptr), 1);
  // The hook was set before the start and has also seen the mount jobs, so their entries are
  // dropped.
  seen.clear();
  names.clear();
  XPSRIPTicketProvider tickets{};
  InputStream in;
  // A name of 255 characters is the longest accepted; 256 characters and the empty name are
  // refused.
  std::string longest(255, 'n'), tooLong(256, 'n');
  struct Case {
    const char* name;
    XPSRIPTicketProvider* tickets;
    int32_t result;
  } cases[] = {
      {longest.c_str(), &tickets, 1}, {tooLong.c_str(), &tickets, 0}, {"", &tickets, 0}, {"plain", nullptr, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(run(&in.record, nullptr, c.name, 0, c.tickets), c.result) << std::strlen(c.name);
    EXPECT_EQ(ticketProviderOfJob, nullptr);  // cleared on every return
  }
  // Only the two accepted cases reach the core, so the refused ones leave no entry here.
  EXPECT_EQ(seen, (std::vector<XPSRIPTicketProvider*>{&tickets, nullptr}));
  EXPECT_EQ(names, (std::vector<std::string>{longest, "plain"}));
  // A refused job releases its binding: the next job binds again.
  EXPECT_EQ(run(&in.record, nullptr, "again"), 1);

  // The signature flag stays after the job that set it.
  EXPECT_EQ(RunXPSJob(&in.record, nullptr, "unsigned", nullptr, nullptr, nullptr, 0, 0, u"p", u"d", 1, 0), 1);
  EXPECT_EQ(signatureValid, 0);
}

TEST_F(Api, StartOnceWithTheMemoryIn64Bits) {
  ASSERT_EQ(StartXPSRIP(4096, onMonitor, nullptr), 1);  // 4 GiB: cut to the arena's limit, not wrapped to 0
  // 4096 MB is 4096 * 2^20 = 2^32, which 32 bits would turn into 0. The expected limit is 1945
  // MiB.
  EXPECT_EQ(server::workingSize(), 0x79900000u);
  const char* format = "%p.raw";
  EXPECT_EQ(StartXPSRIP(16, nullptr, format), 0);
  EXPECT_EQ(monitorProc, nullptr);  // the second call still replaced them
  EXPECT_EQ(rasterFileNameFormat, format);
}

TEST_F(Api, MonitorTextReachesTheCaller) {
  server::onJob([](kxscript::Core&, server::Job& job) {
    // Only the text of SetJobTmpDir below contains "talk", through its folder name. The mount jobs
    // return here, so the monitor receives the message exactly once.
    if (job.data().find("talk") == std::string::npos) return;
    KxDevice* console = server::device("console");
    const char text[] = "%%[ Page: 1 ]%%";
    // The length 15 leaves out the terminating null, which would otherwise end up in the monitor
    // text.
    console->type->dev_write(console, 1, reinterpret_cast<const uint8_t*>(text), 15);
  });
  ASSERT_EQ(StartXPSRIP(16, onMonitor, nullptr), 1);
  EXPECT_EQ(SetJobTmpDir("C:\\talk\\"), 1);
  EXPECT_EQ(monitor, "%%[ Page: 1 ]%%");
  std::string tooLong = "C:\\" + std::string(300, 'x') + "\\";
  EXPECT_EQ(SetJobTmpDir(tooLong.c_str()), 0);  // no RIP name: nothing reaches the core
}

TEST_F(Api, DrivesServeReadingOnly) {
  WriteRootFile(u"C:\\data\\in.txt", "hello");
  ASSERT_EQ(StartXPSRIP(16, onMonitor, nullptr), 1);
  KxDevice* c = KxFindDevice("C");
  ASSERT_NE(c, nullptr);
  KxDeviceType* t = c->type;
  int32_t d = t->dev_open(c, "data/in.txt", DEV_OPEN_READ);
  ASSERT_GE(d, 0);
  uint8_t text[8] = {};
  // The file holds 5 bytes, so a request for 8 returns the shorter count and no error.
  EXPECT_EQ(t->dev_read(c, d, text, 8), 5);
  EXPECT_EQ(t->dev_write(c, d, text, 5), -1);
  EXPECT_EQ(t->dev_last_error(c), DEVERR_FAILED);
  EXPECT_EQ(t->dev_close(c, d), 0);
  struct Case {
    const char* name;
    int32_t flags;
  } opens[] = {
      {"data/in.txt", DEV_OPEN_WRITE},
      {"data/in.txt", DEV_OPEN_READ_WRITE},
      {"data/in.txt", DEV_OPEN_READ | DEV_OPEN_TRUNCATE},
      {"data/in.txt", DEV_OPEN_READ | DEV_OPEN_APPEND},
      {"data/new.txt", DEV_OPEN_READ | DEV_OPEN_CREATE},
      {"new/deep/x.txt", DEV_OPEN_WRITE | DEV_OPEN_CREATE},
  };
  // Read access alone is not enough to be let in: truncate, append or create next to it is refused
  // as well.
  for (const Case& o : opens) {
    EXPECT_EQ(t->dev_open(c, o.name, o.flags), -1) << o.name << " " << o.flags;
    EXPECT_EQ(t->dev_last_error(c), DEVERR_FAILED);
  }
  EXPECT_EQ(t->dev_rename(c, "data/in.txt", "data/moved.txt"), -1);
  EXPECT_EQ(t->dev_last_error(c), DEVERR_FAILED);
  EXPECT_EQ(t->dev_delete(c, "data/in.txt"), -1);
  EXPECT_EQ(t->dev_last_error(c), DEVERR_FAILED);
  EXPECT_EQ(ReadRootFile(u"C:\\data\\in.txt"), "hello");
  // A refused open must leave nothing behind, neither the new file nor the parent folders of
  // new/deep/x.txt.
  EXPECT_FALSE(std::filesystem::exists(RealPath(u"C:\\data\\new.txt")));
  EXPECT_FALSE(std::filesystem::exists(RealPath(u"C:\\new")));
}

TEST_F(Api, AFailedMountEndsTheStart) {
  server::onJob([](kxscript::Core&, server::Job& job) {
    // The text for drive C does not contain this name, so the first mount succeeds and the second
    // one fails.
    if (job.data().find("%zipout%") != std::string::npos) server::failJob();
  });
  EXPECT_EQ(StartXPSRIP(16, onMonitor, nullptr), 0);
  EXPECT_EQ(server::jobs().size(), 2u);  // drive C, then %zipout%; no %jobtmp%
}

}  // namespace
