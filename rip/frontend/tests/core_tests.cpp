// Jobs through the hand-off with the stand-in core: start, mount jobs, empty
// jobs, failing jobs, PostScript errors, an abandoned job and quit. One RIP
// per test process.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <set>
#include <string>

#include "mem.h"
#include "memtree.h"
#include "pfile.h"
#include "ripcore/password.h"
#include "skindevs.h"
#include "skinkit.h"
#include "testsupport/system_root.h"
#include "win32/files.h"
#include "win32/settings.h"
#include "xpsrip.h"

namespace {

std::string monitor;
void onMonitor(int32_t length, const char* text) { monitor.append(text, static_cast<size_t>(length)); }

const char kQuit[] = "$printerdict /superstop dup put systemdict begin quit";

// The drive-mount text of the job runner with another device type.
std::string mountText(const std::string& name, int32_t type, int32_t password) {
  return " mark (" + name + ") dup devstatus not {\n    dup devmount pop\n    <<\n      /Password " +
         std::to_string(password) + "\n      /DeviceType " + std::to_string(type) +
         "\n      /Prefix 6 index\n      /SearchOrder -1\n      /Enable true\n    >> setdevparams\n  } if\n"
         "  cleartomark\n\n";
}

bool begin(const std::string& config) {
  return beginJob(config.data(), static_cast<int32_t>(config.size()), nullptr, nullptr, nullptr);
}
bool send(const std::string& data) { return sendJobData(data.data(), static_cast<int32_t>(data.size())); }

// A job without configuration text: begin, hand over the text, end.
bool runJob(const std::string& data) {
  if (!begin("")) return false;
  bool sent = send(data);
  return endJob() && sent;
}

class StandInCore : public testing::Test {
 protected:
  void SetUp() override {
    monitor.clear();
    size_t size = memInit(16 << 20);
    ASSERT_TRUE(startRIP(size, onMonitor));
  }
};

TEST_F(StandInCore, StartMountsTheDevicesOfTheList) {
  EXPECT_EQ(ripState(), RIP_WAITING_FOR_JOB);
  for (const char* name : {"console", "config", "pagebuffer", "Calendar", "pipeline", "zipgen", "socket", "progress"}) {
    KxDevice* dev = KxFindDevice(name);
    ASSERT_NE(dev, nullptr) << name;
  }
  EXPECT_EQ(KxFindDevice("console")->type, &console_device_type);
  EXPECT_EQ(KxFindDevice("socket")->type, &socket_device_type);
  EXPECT_EQ(KxFindDevice("progress")->type, &progress_device_type);
  EXPECT_EQ(KxFindDevice("screen"), nullptr);  // no text mounts the screen device
  // The core boots from the embedded folder through %os%; %tmp% is a RAM mount too.
  for (const char* name : {"os", "tmp"}) {
    KxDevice* dev = KxFindDevice(name);
    ASSERT_NE(dev, nullptr) << name;
    EXPECT_EQ(dev->type, &ram_device_type) << name;
  }
  KxDeviceParam prefix{};
  prefix.name = "Prefix";
  prefix.name_length = 6;
  KxDevice* tmp = KxFindDevice("tmp");
  ASSERT_EQ(tmp->type->dev_get_param(tmp, &prefix), PARAM_DONE);
  EXPECT_EQ(std::string(prefix.value.string, static_cast<size_t>(prefix.length)), "tmp/tmp");
  EXPECT_EQ(monitor, "");
}

TEST_F(StandInCore, JobsWriteAndReadBackAMegabyteInTmpAndOs) {
  EXPECT_TRUE(runJob(
      "/s 16384 string def 0 1 16383 { s exch dup 255 and put } for\n"
      "/fill { (w) file /f exch def 64 { f s writestring } repeat f closefile } def\n"
      "(%tmp%big) fill (%os%/tmp/spool.zip) fill\n"
      "/t 16384 string def\n"
      "/check { (r) file /h exch def /n 0 def /ok true def\n"
      "  { h t readstring exch dup length dup n add /n exch def\n"
      "    0 gt { s ne { /ok false def } if } { pop } ifelse not { exit } if } loop\n"
      "  h closefile n == ok == } def\n"
      "(%tmp%big) check (%os%/tmp/spool.zip) check (%os%tmp/tmp/big) check\n"));
  EXPECT_EQ(monitor, "1048576\ntrue\n1048576\ntrue\n1048576\ntrue\n");
  KxDevice* os = KxFindDevice("os");
  int32_t d = os->type->dev_open(os, "tmp/spool.zip", KX_OPEN_READ);
  ASSERT_GE(d, 0);
  Zr32x2 size{};
  ASSERT_EQ(os->type->dev_bytes(os, d, &size, 1), 1);
  EXPECT_EQ(size.low, 1048576u);
  std::string chunk(16384, '\0');
  ASSERT_EQ(os->type->dev_read(os, d, reinterpret_cast<uint8_t*>(chunk.data()), 16384), 16384);
  for (size_t i = 0; i < chunk.size(); ++i) ASSERT_EQ(static_cast<unsigned char>(chunk[i]), i & 255) << i;
  os->type->dev_close(os, d);
}

TEST_F(StandInCore, MountJobMountsOnceAndChecksThePassword) {
  std::string text = mountText("%Clock2%", CALENDAR_DEVICE_NUMBER, kxDevicePassword());
  EXPECT_TRUE(runJob(text));
  KxDevice* dev = KxFindDevice("Clock2");
  ASSERT_NE(dev, nullptr);
  EXPECT_EQ(dev->type->device_number, CALENDAR_DEVICE_NUMBER);
  EXPECT_TRUE(runJob(text));  // mounted already: passed over
  EXPECT_EQ(KxFindDevice("Clock2"), dev);
  EXPECT_TRUE(runJob("(%Clock2%) devstatus { 8 { pop } repeat (mounted) print } { (absent) print } ifelse\n"));
  EXPECT_EQ(monitor, "mounted");

  monitor.clear();
  // The error ends the job's data: the job fails.
  EXPECT_FALSE(runJob(mountText("%Clock3%", CALENDAR_DEVICE_NUMBER, kxDevicePassword() + 1)));
  EXPECT_EQ(KxFindDevice("Clock3"), nullptr);
  EXPECT_NE(monitor.find("invalidaccess"), std::string::npos) << monitor;
}

TEST_F(StandInCore, EmptyJob) {
  EXPECT_TRUE(begin(""));
  EXPECT_TRUE(endJob());
  EXPECT_TRUE(begin(""));
  EXPECT_TRUE(endJob());
  EXPECT_EQ(monitor, "");
}

TEST_F(StandInCore, JobDataArrivesInPiecesAndPrintsToTheMonitor) {
  ASSERT_TRUE(begin(""));
  EXPECT_TRUE(send("(he"));
  EXPECT_TRUE(send("llo) print 2 3 add =="));
  EXPECT_TRUE(send(" (done) print\n"));
  EXPECT_TRUE(endJob());
  EXPECT_EQ(monitor, "hello5\ndone");
}

TEST_F(StandInCore, ConfigJobFailedReachesTheJobsResult) {
  // Set by the configuration text: the job does not begin, and is ended.
  EXPECT_FALSE(begin("(%config%) << /ConfigJobFailed true >> setdevparams"));
  EXPECT_TRUE(runJob("(next) print\n"));
  // Set by the job's data: the end of the job reports it.
  ASSERT_TRUE(begin(""));
  EXPECT_FALSE(send("(%config%) << /ConfigJobFailed true >> setdevparams\n"));
  EXPECT_FALSE(endJob());
  EXPECT_TRUE(runJob("(again) print\n"));
  EXPECT_EQ(monitor, "nextagain");
}

TEST_F(StandInCore, PostScriptErrorGoesToTheMonitor) {
  EXPECT_FALSE(runJob("(before) print nosuchoperator (after) print\n"));  // the error fails the job
  EXPECT_NE(monitor.find("before%%[ Error: undefined; OffendingCommand: nosuchoperator ]%%"), std::string::npos)
      << monitor;
  EXPECT_EQ(monitor.find("after"), std::string::npos);
  monitor.clear();
  EXPECT_TRUE(runJob("(fine) print\n"));
  EXPECT_EQ(monitor, "fine");
}

// A job that stops after a stopped context caught an error fails with it;
// one that handled the error and goes on does not (a PDF file's job stops
// once pdfexec, which the core lacks, is caught).
TEST_F(StandInCore, AStopAfterACaughtErrorFailsTheJob) {
  EXPECT_FALSE(runJob("{ pdfexec } stopped { stop } if (after) print\n"));
  EXPECT_EQ(monitor, "%%[ Error: undefined; OffendingCommand: pdfexec ]%%\n");
  monitor.clear();
  EXPECT_TRUE(runJob("{ nosuch } stopped pop pop (handled) print\n"));
  EXPECT_TRUE(runJob("{ stop } stopped pop (quiet) print stop\n"));
  EXPECT_EQ(monitor, "handledquiet");
}

TEST_F(StandInCore, ErrorInTheConfigurationAbandonsTheJob) {
  // The core fails the configuration and asks for the next one before the
  // job's data has ended: the job is abandoned and ended by beginJob.
  EXPECT_FALSE(begin("1 nosuchoperator"));
  EXPECT_NE(monitor.find("OffendingCommand: nosuchoperator"), std::string::npos) << monitor;
  EXPECT_EQ(appState(), APP_JOB_ENDED);
  monitor.clear();
  EXPECT_TRUE(runJob("(ok) print\n"));
  EXPECT_EQ(monitor, "ok");
}

TEST_F(StandInCore, TrailerEmptiesTheZipStoreOfTheLastJob) {
  EXPECT_TRUE(runJob("(%zipgen%a) (w) file dup (xyz) writestring closefile\n"
                     "(%zipgen%*) { print } 100 string filenameforall\n"));
  EXPECT_EQ(monitor, "%zipgen%a");
  monitor.clear();
  EXPECT_TRUE(runJob("(%zipgen%*) { print } 100 string filenameforall (end) print\n"));
  EXPECT_EQ(monitor, "end");
}

TEST_F(StandInCore, QuitReturnsFromTheCore) {
  ASSERT_EQ(std::strlen(kQuit), 53u);
  EXPECT_TRUE(runJob("(%Calendar%) devstatus { 8 { pop } repeat (up) print } if\n"));
  EXPECT_TRUE(begin(kQuit));  // the hand-over comes back after the quit text
  EXPECT_TRUE(ripHasEnded());
  EXPECT_EQ(KxFindDevice("console"), nullptr);  // the core has dismounted its devices
  EXPECT_FALSE(begin(""));
  EXPECT_FALSE(endJob());
  EXPECT_EQ(monitor, "up");
  memFinish(0);
}

// Host folders through the job runner's mount texts, on a fresh system root.
class StandInCoreOnARoot : public testing::Test {
 protected:
  void SetUp() override {
    root = std::make_unique<QvScopedSystemRoot>();
    monitor.clear();
    size_t size = memInit(16 << 20);
    ASSERT_TRUE(startRIP(size, onMonitor));
  }
  std::unique_ptr<QvScopedSystemRoot> root;
};

std::string setJobTmpDirText(const std::string& ripPath) {
  return "mark (%jobtmp%) devstatus\n{ cleartomark (%jobtmp%) devdismount } { pop } ifelse\n"
         "(%jobtmp%) dup devmount pop\n<<\n  /Password " +
         std::to_string(kxDevicePassword()) + "\n  /DeviceType -65527\n  /Prefix (" + ripPath +
         ") dup (Setting jobtmp space to) == ==\n>> setdevparams\n";
}

std::set<std::string> entriesBelow(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& e : std::filesystem::recursive_directory_iterator(folder)) names.insert(e.path().string());
  return names;
}

TEST_F(StandInCoreOnARoot, AJobMountsAHostFolderAndWorksThere) {
  root->WriteRootFile(u"C:\\jobs\\keep.txt", "keep");
  char ripPath[kPfilePathSize];
  ASSERT_TRUE(pfileToRIPPath("C:\\jobs\\", ripPath, sizeof ripPath));
  ASSERT_STREQ(ripPath, "%C%/jobs/");
  EXPECT_TRUE(runJob(setJobTmpDirText(ripPath)));
  EXPECT_EQ(monitor, "(Setting jobtmp space to)\n(%C%/jobs/)\n");
  ASSERT_NE(KxFindDevice("jobtmp"), nullptr);
  EXPECT_EQ(KxFindDevice("jobtmp")->type, &host_file_device_type);
  monitor.clear();
  EXPECT_TRUE(runJob("(%jobtmp%sub/a.txt) (w) file dup (hello) writestring closefile\n"
                     "(%jobtmp%*.txt) { print (;) print } 100 string filenameforall\n"));
  EXPECT_EQ(root->ReadRootFile(u"C:\\jobs\\sub\\a.txt"), "hello");
  std::string listed = monitor;
  EXPECT_NE(listed.find("%jobtmp%sub/a.txt;"), std::string::npos) << listed;
  EXPECT_NE(listed.find("%jobtmp%keep.txt;"), std::string::npos) << listed;
  EXPECT_TRUE(runJob("(%jobtmp%sub/a.txt) deletefile\n"));
  EXPECT_FALSE(std::filesystem::exists(root->RealPath(u"C:\\jobs\\sub\\a.txt")));
}

TEST_F(StandInCoreOnARoot, NamesThatLeaveTheFolderAreUndefined) {
  root->WriteRootFile(u"C:\\victim.txt", "keep");
  root->WriteRootFile(u"C:\\jobs\\keep.txt", "keep");
  std::filesystem::create_directories(root->RealPath(u"C:\\work"));
  ASSERT_TRUE(SetCurrentDirectoryW(u"C:\\work"));
  EXPECT_TRUE(runJob(setJobTmpDirText("%C%/jobs/")));
  // %zipout% has no prefix: its names are relative to the current folder.
  EXPECT_TRUE(runJob(" mark {  (%zipout%) dup devstatus not {\n    dup devmount pop\n    <<\n      /Password " +
                     std::to_string(kxDevicePassword()) +
                     "\n      /DeviceType -65527\n      /Enable true\n    >> setdevparams\n  } if\n } stopped "
                     "cleartomark\n\n"));
  std::set<std::string> before = entriesBelow(root->Root());
  const char* jobs[] = {
      "(%jobtmp%../victim.txt) (w) file",
      "(%jobtmp%a/../../victim.txt) (w) file",
      "(%jobtmp%a\\\\/..\\\\/..\\\\/victim.txt) (w) file",
      "(%jobtmp%..\\\\\\\\victim.txt) (w) file",
      "(%jobtmp%../victim.txt) (r) file",
      "(%jobtmp%../victim.txt) deletefile",
      "(%zipout%C:/victim.txt) (w) file",
      "(%zipout%../victim.txt) deletefile",
  };
  for (const char* job : jobs) {
    monitor.clear();
    EXPECT_FALSE(runJob(std::string(job) + "\n"));  // the error ends the job's data: the job fails
    EXPECT_NE(monitor.find("%%[ Error: undefinedfilename;"), std::string::npos) << job << ": " << monitor;
  }
  monitor.clear();
  EXPECT_TRUE(runJob("(%jobtmp%../*) { print } 100 string filenameforall (done) print\n"));
  EXPECT_EQ(monitor, "done");  // nothing outside is listed
  EXPECT_EQ(entriesBelow(root->Root()), before);
  EXPECT_EQ(root->ReadRootFile(u"C:\\victim.txt"), "keep");
  // Dots inside names are no escape.
  EXPECT_TRUE(runJob("(%jobtmp%a..b) (w) file closefile (%jobtmp%...x) (w) file closefile\n"));
  EXPECT_TRUE(std::filesystem::exists(root->RealPath(u"C:\\jobs\\a..b")));
  EXPECT_TRUE(std::filesystem::exists(root->RealPath(u"C:\\jobs\\...x")));
}

// Through the exports: the start mounts the drives for reading only, and
// folders whose names need escapes in PostScript strings reach the core as
// they are.
TEST(StartedRip, DrivesAreReadOnlyAndFoldersKeepTheirNames) {
  QvScopedSystemRoot root;
  QvSetSetting("QV_MODULE_PATH", "C:\\QV (1)\\host.exe");
  root.WriteRootFile(u"C:\\data\\in.txt", "hello");
  monitor.clear();
  ASSERT_EQ(StartXPSRIP(16, onMonitor, nullptr), 1);
  EXPECT_EQ(monitor, "");
  EXPECT_TRUE(runJob("(%C%/data/in.txt) (r) file dup 5 string readstring pop print closefile\n"
                     "{ (%C%/data/new.txt) (w) file } stopped { (;write refused) print } if\n"
                     "{ (%C%/data/in.txt) deletefile } stopped { (;delete refused) print } if\n"
                     "(%jobtmp%scratch) (w) file dup (x) writestring closefile\n"));
  EXPECT_EQ(monitor.substr(0, 5), "hello");
  EXPECT_NE(monitor.find(";write refused"), std::string::npos) << monitor;
  EXPECT_NE(monitor.find(";delete refused"), std::string::npos) << monitor;
  EXPECT_EQ(root.ReadRootFile(u"C:\\data\\in.txt"), "hello");
  EXPECT_FALSE(std::filesystem::exists(root.RealPath(u"C:\\data\\new.txt")));
  EXPECT_EQ(root.ReadRootFile(u"C:\\QV (1)\\jobtmp\\scratch"), "x");

  XPSRIPFunctions table{};
  GetXPSRIP(&table);
  monitor.clear();
  EXPECT_EQ(table.SetJobTmpDir("C:\\a) quit (b\\"), 1);
  EXPECT_EQ(monitor, "(Setting jobtmp space to)\n(%C%/a\\) quit \\(b/)\n");
  EXPECT_TRUE(runJob("(%jobtmp%y) (w) file dup (y) writestring closefile\n"));
  EXPECT_EQ(root.ReadRootFile(u"C:\\a) quit (b\\y"), "y");
  EXPECT_EQ(StopXPSRIP(), 1);
}

// The core booted on its own, with a device list and callbacks of the test.
std::string bootMonitor;
void onBootMonitor(const char* text) { bootMonitor += text; }
void noExit(int32_t, const char*) {}
void noReboot() {}
void noAssert(const char*, int32_t, const char*) {}
void noTrace(const char*, int32_t, const char*, va_list) {}

int32_t bootWith(KxDeviceType** types) {
  memInit(16 << 20);
  rip_arena_params arena{kMemArenaLimit, 16 << 20, 0, 0, memArena()};
  const rip_start_param params[] = {
      {START_TAG_ARENA, &arena}, {START_TAG_DEVICE_TYPES, types}, {START_TAG_END, nullptr}};
  const KxSkinCallbacks callbacks = {noExit, noReboot, noAssert, noTrace, onBootMonitor};
  bootMonitor.clear();
  return KxDllStart(params, &callbacks);
}

TEST(StandInCoreBoot, WithoutTheRamTypeItSaysSoAndStops) {
  KxDeviceType* types[] = {&console_device_type, &config_device_type, nullptr};
  EXPECT_EQ(bootWith(types), 1);
  EXPECT_EQ(bootMonitor, "%%[ Fatal: no RAM device type to boot from ]%%\n");
  EXPECT_EQ(KxFindDevice("os"), nullptr);
}

TEST(StandInCoreBoot, WithoutABootFileItSaysSoAndStops) {
  memInit(16 << 20);
  int32_t error = 0;
  ASSERT_EQ(treeDelete(embeddedFolderRoot(), "Sys/ExtraDevices", &error), 0);
  EXPECT_EQ(bootWith(skin_device_types), 1);
  EXPECT_EQ(bootMonitor, "%%[ Fatal: no boot file %os%Sys/ExtraDevices ]%%\n");
  EXPECT_EQ(KxFindDevice("os"), nullptr);  // everything mounted is dismounted again
}

TEST(StandInCoreBoot, WithoutTheBootListItSaysSoAndStops) {
  memInit(16 << 20);
  int32_t error = 0;
  ASSERT_EQ(treeDelete(embeddedFolderRoot(), "Sys/Bootlist", &error), 0);
  EXPECT_EQ(bootWith(skin_device_types), 1);
  EXPECT_EQ(bootMonitor, "%%[ Fatal: no boot list %os%Sys/Bootlist ]%%\n");
}

}  // namespace
