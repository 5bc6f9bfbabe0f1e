// The command-line job harness through the scripted core and its job
// server: the command line's exits (in child processes), what the core gets
// for each file, the job's printer data, the monitor's lines and logs, and
// the halftone registration.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "harness.h"
#include "htm.h"
#include "recording_backend.h"
#include "ripcore/scripted.h"
#include "scripted_server.h"
#include "settings.h"
#include "skinkit.h"
#include "testsupport/system_root.h"
#include "win32/settings.h"
#include "win32/system.h"

using ::testing::EndsWith;
using ::testing::ExitedWithCode;

namespace {

// When the device answers, devstatus leaves eight values and true above the duplicated name; the
// eight pops bring that name back for setdevparams. Otherwise the second branch drops it. The jobs
// are compared with this text byte for byte.
const char kJobConfiguration[] =
    "(%progress%) dup devstatus { 8 { pop } repeat << /JobTiming true >> setdevparams }{ pop }ifelse\n";
const char kQuit[] = "$printerdict /superstop dup put systemdict begin quit";

// Binary mode keeps the line ends as they are stored, because the text is compared byte for byte
// with what the child process writes.
std::string usageText() {
  std::ifstream f(QV_HARNESS_GOLDEN "/usage.txt", std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

// The name goes in as given, so the caller escapes its parentheses with backslashes. The line feed
// inside the message is part of the expected bytes.
std::string zipCommand(const std::string& ripName) {
  return "(" + ripName +
         ") dup null /ZrtZIP /ProcSet findresource /analyseZIP get exec 3 1 roll pop pop {   /ZrtZIP /ProcSet "
         "findresource /runZIP get exec }{   (ZIP archive invalid or does not contain interpretable content.\n) "
         "print } ifelse";
}

// The leaf must already be escaped for a PostScript string. The closing line feed belongs to the
// piece, which matters where a test joins this text with the data after it.
std::string jobName(const std::string& leaf) { return "<< /JobName (" + leaf + ") >> setuserparams\n"; }

// Runs the harness with the arguments after the program's name.
int run(std::vector<std::string> args) {
  static std::vector<std::string> kept;  // the harness keeps pointers into its arguments
  kept = {"C:\\tools\\qvriprun"};
  kept.insert(kept.end(), args.begin(), args.end());
  static std::vector<char*> argv;
  argv.clear();
  // The pointers are taken only once kept has its final size, since a growing vector could move
  // its strings. The next run overwrites these strings, so check settings that may point into them
  // before it.
  for (auto& a : kept) argv.push_back(a.data());
  argv.push_back(nullptr);
  return harnessMain(static_cast<int>(kept.size()), argv.data());
}

class Harness : public QvSystemRootTest {
 protected:
  void SetUp() override {
    QvSystemRootTest::SetUp();
    server::install();
    // The job list belongs to the server and not to the fixture, so jobs of an earlier test would
    // otherwise still be in it.
    server::jobs().clear();
  }
};

// ---- Exits --------------------------------------------------------------------------

TEST_F(Harness, UsageErrorsEndTheProcess) {
  std::string usage = usageText();
  // A missing golden file would give an empty text, and EndsWith would then accept every output
  // below; this assertion stops the test first.
  ASSERT_THAT(usage, ::testing::StartsWith("Usage:\n qvriprun [-v error-report-level]"));
  // Each EXPECT_EXIT statement runs in a child process and its matcher sees that child's standard
  // error. Eq shows that a missing file argument brings the usage text and nothing before it.
  EXPECT_EXIT(run({"-m", "8"}), ExitedWithCode(1), ::testing::Eq(usage));
  EXPECT_EXIT(run({"-m", "3", "C:\\a.ps"}), ExitedWithCode(1),
              ::testing::Eq("Specified working size 3MB is too low.\n" + usage));
  // Among these are a first case without -m, options given twice or without their value, -l
  // together with a file, and no arguments at all.
  const std::vector<std::vector<std::string>> refused = {
      {"-v", "3", "C:\\a.ps"},  {"-v"},           {"-m", "8", "-c"},      {"-m", "8", "-m", "9", "C:\\a.ps"},
      {"-c", "A", "-c", "B", "C:\\a.ps"}, {"-q", "C:\\a.ps"}, {"-Lx", "C:\\a.ps"}, {"-l", "C:\\a.ps"},
      {"-mm", "8", "C:\\a.ps"},  {"/vv", "1"},    {},
  };
  for (const auto& args : refused) {
    std::string line;
    for (const auto& a : args) line += a + " ";
    SCOPED_TRACE(line);
    // EndsWith leaves room for a message of the case's own before the usage text.
    EXPECT_EXIT(run(args), ExitedWithCode(1), EndsWith(usage));
  }
}

TEST_F(Harness, ListingAloneEndsWithZero) {
  EXPECT_EXIT(run({"-l"}), ExitedWithCode(0),
              ::testing::HasSubstr("\nAvailable PageBufferType values:\n  /TIFF\n  /None\n  /XPS\n  /WINPRINT\n"
                                   "Available configurations: \n"));
}

TEST_F(Harness, PathFailuresEndTheProcess) {
  EXPECT_EXIT(
      {
        SetEnvironmentVariableA("PATH", nullptr);
        harnessExtendPath("C:\\lib");
      },
      ExitedWithCode(1), ::testing::Eq("Failed to obtain current PATH environment variable\n"));
  // 32760 characters, the separator and the folder's nine make 32770, more than the 32767 that
  // Windows allows an environment variable.
  EXPECT_EXIT(
      {
        SetEnvironmentVariableA("PATH", std::string(32760, 'x').c_str());
        harnessExtendPath("C:\\libs\\x");
      },
      ExitedWithCode(1), ::testing::Eq("Adding C:\\libs\\x to PATH makes the string too long\n"));
  // The changes above stayed in the child processes, so this process sets a PATH of its own before
  // the case that succeeds.
  SetEnvironmentVariableA("PATH", "C:\\bin");
  harnessExtendPath("C:\\lib");
  char path[64] = "";
  GetEnvironmentVariableA("PATH", path, sizeof path);
  EXPECT_STREQ(path, "C:\\bin;C:\\lib");
}

// ---- What the core gets -------------------------------------------------------------------

TEST_F(Harness, EachFileIsOneJob) {
  // The length is given because the signature is followed by more data: this file has 104 bytes.
  // The file named four holds the signature alone and is expected to go out as plain data.
  std::string zip = std::string("PK\3\4", 4) + std::string(100, 'z');
  // 10000 bytes need three pieces: 4096, 4096 and the remaining 1808.
  std::string big(10000, 'b');
  WriteFile(u"C:\\jobs\\a) quit (b.xps", zip);
  WriteFile(u"C:\\jobs\\three", "abc");
  WriteFile(u"C:\\jobs\\big.ps", big);
  WriteFile(u"C:\\jobs\\doc.pdf", "%PDF-1.7 body");
  WriteFile(u"C:\\jobs\\four", std::string("PK\3\4", 4));
  ASSERT_EQ(run({"-m", "8", "-p", "0", "-c", "Odd)Name", "C:/jobs/a) quit (b.xps", "C:\\jobs\\three",
                 "C:/jobs/big.ps", "C:/jobs/doc.pdf", "C:/jobs/four"}),
            0);
  const std::string config = "(%os%/TestConfig/Odd\\)Name) run ";
  // Each row holds one job's pieces in order: the configuration's run command, the job name, then
  // the content. The archive and the PDF are named in a command for the RIP to open, while the
  // other files are sent as bytes.
  const std::vector<std::vector<std::string>> want = {
      {config, jobName("a\\) quit \\(b.xps"), zipCommand("%C%/jobs/a\\) quit \\(b.xps")},
      {config, jobName("three"), "abc"},
      {config, jobName("big.ps"), big.substr(0, 4096), big.substr(4096, 4096), big.substr(8192)},
      {config, jobName("doc.pdf"),
       "(%C%/jobs/doc.pdf) (r) file dup /PdfFile exch def << >> { pdfexec } stopped PdfFile closefile { stop } if "},
      {config, jobName("four"), std::string("PK\3\4", 4)},
  };
  // The mount jobs of the drives come first; then the files, then the quit job.
  const auto& jobs = server::jobs();
  ASSERT_GE(jobs.size(), want.size() + 1);
  // The number of mount jobs depends on the drives, so the file jobs are found by counting back
  // from the quit job.
  size_t first = jobs.size() - want.size() - 1;
  for (size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(jobs[first + i].config, kJobConfiguration);
    EXPECT_EQ(jobs[first + i].pieces, want[i]);
  }
  EXPECT_EQ(jobs.back().config, kQuit);
  EXPECT_EQ(std::string(kQuit).size(), 53u);
  // The run asked for -p 0, which is expected to end up as one thread.
  EXPECT_EQ(server::renderThreads(), 1);
  EXPECT_EQ(server::workingSize(), 8u * 1048576u);
}

// Each run is a process's one: the RIP starts once per process.
TEST_F(Harness, OptionsReachTheirSettings) {
  WriteFile(u"C:\\three", "abc");
  ASSERT_EQ(run({"-m", "4096", "-v", "0x2", "-p", "3", "-d", "-o", "/TIFF", "-f", "%f.%p", "C:\\three"}), 0);
  // The result is 1945 MB (0x799 times 1048576). The 4096 MB asked for are 2 to the power 32
  // bytes, one more than 32 bits can hold.
  EXPECT_EQ(server::workingSize(), 0x79900000u);  // 4096 MB, cut as the pool cuts every size
  EXPECT_EQ(getErrorReportLevel(), 2);
  EXPECT_EQ(server::renderThreads(), 3);
  EXPECT_FALSE(printTicketSupport);
  // The slash in front of the type on the command line is not part of the setting.
  EXPECT_STREQ(pageBufferTypeOverride, "TIFF");
  EXPECT_STREQ(rasterFileNameFormat, "%f.%p");
  EXPECT_STREQ(jobFileName, "C:\\three");
}

TEST_F(Harness, FilesThatCannotRunAreSkipped) {
  WriteFile(u"C:\\three", "abc");
  // With the drive prefix the name has 303 characters, well over the limit of 255.
  std::string longName = "C:\\" + std::string(300, 'n');
  testing::internal::CaptureStderr();
  // The result is 1 although the last file runs: one failed file is enough, and it does not keep
  // later ones from their turn.
  EXPECT_EQ(run({"-m", "8", "C:\\missing", longName, "C:\\three"}), 1);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_THAT(err, ::testing::HasSubstr("Failed to open file C:\\missing\n"));
  EXPECT_THAT(err, ::testing::HasSubstr("File name too long (at most 255 characters): " + longName + "\n"));
  const auto& jobs = server::jobs();
  ASSERT_GE(jobs.size(), 2u);
  EXPECT_EQ(jobs[jobs.size() - 2].pieces, (std::vector<std::string>{jobName("three"), "abc"}));
  EXPECT_EQ(jobs.back().config, kQuit);
}

TEST_F(Harness, AFailedEndStopsTheRunButNotTheQuitJob) {
  WriteFile(u"C:\\one", "111");
  WriteFile(u"C:\\two", "222");
  // The data is the job name and the content joined, without the configuration, so only the first
  // file's job matches and fails.
  server::onJob([](kxscript::Core&, server::Job& job) {
    if (job.data() == jobName("one") + "111") server::failJob();
  });
  testing::internal::CaptureStderr();
  EXPECT_EQ(run({"-m", "8", "C:\\one", "C:\\two"}), 1);
  EXPECT_THAT(testing::internal::GetCapturedStderr(), ::testing::HasSubstr("Failed to finish job C:\\one\n"));
  const auto& jobs = server::jobs();
  ASSERT_GE(jobs.size(), 2u);
  // The job just before the quit job is still the first file's, which shows that the second was
  // never started.
  EXPECT_EQ(jobs[jobs.size() - 2].pieces, (std::vector<std::string>{jobName("one"), "111"}));
  EXPECT_EQ(jobs.back().config, kQuit);
  // The handler is held by the server, so it is removed here before another test's jobs can reach
  // it.
  server::onJob(nullptr);
}

// ---- The job's printer data --------------------------------------------------------------------

// Each job renders one page when its data names "page".
void renderOnPage(kxscript::Core&, server::Job& job) {
  // Mount jobs and the quit job come through here as well and must draw nothing.
  if (job.data().find("page") == std::string::npos) return;
  server::Page page;
  server::renderPage(page);
  server::endPages();
  // The failure comes after the page has been rendered, so the back end has already been called
  // for a job whose output must not be kept.
  if (job.data().find("fail") != std::string::npos) server::failJob();
}

TEST_F(Harness, PrinterDataGoesBesideTheInput) {
  WriteFile(u"C:\\jobs\\a.ps", "page");
  WriteFile(u"C:\\jobs\\b.ps", "nothing");
  WriteFile(u"C:\\jobs\\c.ps", "page, then fail");
  server::onJob(renderOnPage);
  recording::calls().clear();
  // The failing file stands last, so the two before it are handled whatever a failure does to the
  // rest of the run.
  EXPECT_EQ(run({"-m", "8", "-u", "Office Printer", "C:\\jobs\\a.ps", "C:\\jobs\\b.ps", "C:\\jobs\\c.ps"}), 1);
  // The sequence 1 3 4 appears once for a.ps and once for c.ps; b.ps draws no page and adds no
  // call.
  EXPECT_EQ(recording::ordinals(), "1 3 4 1 3 4");
  ASSERT_FALSE(recording::calls().empty());
  const BackendJobSettings& s = recording::calls()[0].settings;
  EXPECT_EQ(s.size, 1032);
  EXPECT_EQ(std::u16string(s.printerName), u"Office Printer");
  EXPECT_EQ(std::u16string(s.documentName), u"C:\\jobs\\a.ps");
  EXPECT_EQ(s.jobId, 0);
  EXPECT_FALSE(ReadFile(u"C:\\jobs\\a.ps.pwg").empty());
  EXPECT_TRUE(ReadFile(u"C:\\jobs\\b.ps.pwg").empty());  // nothing written: no file
  EXPECT_TRUE(ReadFile(u"C:\\jobs\\c.ps.pwg").empty());  // the job failed: none kept
  server::onJob(nullptr);
}

TEST_F(Harness, OutputSwitchedOffWritesNothing) {
  WriteFile(u"C:\\jobs\\a.ps", "page");
  server::onJob(renderOnPage);
  recording::calls().clear();
  EXPECT_EQ(run({"-m", "8", "-e", "-o", "None", "C:\\jobs\\a.ps"}), 0);
  // The page is still rendered, but no call reaches the back end, and the job counts as
  // successful.
  EXPECT_EQ(recording::ordinals(), "");
  EXPECT_TRUE(ReadFile(u"C:\\jobs\\a.ps.pwg").empty());
  EXPECT_TRUE(printTicketSupport);
  EXPECT_TRUE(printTicketsInOutput);
  EXPECT_STREQ(pageBufferTypeOverride, "None");
  server::onJob(nullptr);
}

// ---- The monitor ----------------------------------------------------------------------------------

TEST(HarnessMonitor, LinesOfAtMost1024Bytes) {
  testing::internal::CaptureStdout();
  std::string long1500(1500, 'a');
  harnessMonitor(static_cast<int32_t>(long1500.size()), long1500.data());
  // The first 1024 bytes go out without a line feed; the other 476 stay in the buffer, which lives
  // on between calls, until the feed below.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), std::string(1024, 'a'));
  testing::internal::CaptureStdout();
  harnessMonitor(1, "\n");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), std::string(476, 'a') + "\n");
  testing::internal::CaptureStdout();
  // Nine bytes: three of the mark, five letters and the line feed. Ending on a feed also leaves
  // the buffer empty for later tests.
  harnessMonitor(9, "\xEF\xBB\xBFhello\n");
  harnessMonitor(3, "two");
  harnessMonitor(1, "\n");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "hello\ntwo\n");
}

TEST_F(Harness, LogsGetTheMonitorsLines) {
  WriteFile(u"C:\\jobs\\a.ps", "abc");
  // The single log is read back from this folder, so a file placed there makes sure that the
  // folder exists.
  WriteFile(u"C:\\KX\\keep", "");
  server::onJob([](kxscript::Core& core, server::Job& job) {
    if (job.data().find("abc") != std::string::npos) {
      core.callbacks->ripMonitor("first line\nsecond ");
      // The second line arrives in two calls, so the logs must get it joined, just as standard
      // output does.
      core.callbacks->ripMonitor("line\n");
    }
  });
  testing::internal::CaptureStdout();
  EXPECT_EQ(run({"-m", "8", "-L", "-X", "C:\\jobs\\a.ps"}), 0);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "first line\nsecond line\n");
  EXPECT_EQ(ReadFile(u"C:\\jobs\\a.ps.log"), out);
  EXPECT_EQ(ReadFile(u"C:\\KX\\LE_LGFLE"), out);
  server::onJob(nullptr);
}

TEST_F(Harness, SmallOperations) {
  char root[4] = "x";
  EXPECT_TRUE(harnessDriveRoot(2, root));
  EXPECT_STREQ(root, "C:\\");
  // Drive 1 is B:, which has no root to report here. That is still a success with an empty string;
  // only a number past 25 fails.
  EXPECT_TRUE(harnessDriveRoot(1, root));
  EXPECT_STREQ(root, "");
  EXPECT_FALSE(harnessDriveRoot(26, root));
  QvSetSetting("QV_CLOCK", "2024-01-02 03:04:05");
  // The clock setting is taken as UTC: 1704153600 for the start of 2 January 2024, plus 11045
  // seconds for 03:04:05.
  EXPECT_EQ(harnessTime(), 1704164645);
  QvSetSetting("QV_CLOCK", "");
  EXPECT_TRUE(harnessAlwaysTrue());
  EXPECT_FALSE(harnessSetOutputType(nullptr));
  EXPECT_FALSE(harnessSetNameFormat(nullptr));
  EXPECT_FALSE(harnessSetFileName(std::string(256, 'n').c_str()));
  EXPECT_TRUE(harnessSetFileName(std::string(255, 'n').c_str()));
}

// ---- The halftone registration ------------------------------------------------------------------------

TEST(RegisterHTMs, BothModulesWithTheCoresMemory) {
  kxscript::refuseHtm("htm4x4");
  // A refusal of the first module ends the registration before the second is offered, so the list
  // stays empty.
  EXPECT_FALSE(registerHTMs());
  EXPECT_TRUE(kxscript::registeredHtms().empty());
  kxscript::refuseHtm("htm8ml");
  EXPECT_FALSE(registerHTMs());
  // The first module stays registered when the second is refused; nothing is rolled back.
  ASSERT_EQ(kxscript::registeredHtms().size(), 1u);
  kxscript::refuseHtm("");
  EXPECT_TRUE(registerHTMs());
  auto list = kxscript::registeredHtms();
  // There are two entries and not three, although htm4x4 was already accepted in the attempt
  // before.
  ASSERT_EQ(list.size(), 2u);
  EXPECT_STREQ(list[0]->name, "htm4x4");
  EXPECT_STREQ(list[1]->name, "htm8ml");
  for (KxHtmApi* api : list) {
    ASSERT_NE(api->memory_api, nullptr);
    EXPECT_NE(api->memory_api->instance_data, nullptr);
  }
}

}  // namespace
