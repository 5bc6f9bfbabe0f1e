// Jobs through the hand-off with the stand-in core: start, mount jobs, empty
// jobs, failing jobs, PostScript errors, an abandoned job and quit. One RIP
// per test process.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "mem.h"
#include "ripcore/password.h"
#include "skindevs.h"
#include "skinkit.h"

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
  for (const char* name : {"console", "config", "Calendar", "zipgen"}) {
    KxDevice* dev = KxFindDevice(name);
    ASSERT_NE(dev, nullptr) << name;
  }
  EXPECT_EQ(KxFindDevice("console")->type, &console_device_type);
  EXPECT_EQ(KxFindDevice("socket"), nullptr);  // a type not in the list is passed over
  EXPECT_EQ(monitor, "");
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
  EXPECT_TRUE(runJob(mountText("%Clock3%", CALENDAR_DEVICE_NUMBER, kxDevicePassword() + 1)));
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
  EXPECT_TRUE(runJob("(before) print nosuchoperator (after) print\n"));
  EXPECT_NE(monitor.find("before%%[ Error: undefined; OffendingCommand: nosuchoperator ]%%"), std::string::npos)
      << monitor;
  EXPECT_EQ(monitor.find("after"), std::string::npos);
  monitor.clear();
  EXPECT_TRUE(runJob("(fine) print\n"));
  EXPECT_EQ(monitor, "fine");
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

}  // namespace
