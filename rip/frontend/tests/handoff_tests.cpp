// The job hand-off, driven by the scripted test core: the script serves jobs
// as the core's job loop does, through the configuration and console devices.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "mem.h"
#include "ripcore/scripted.h"
#include "settings.h"
#include "skindevs.h"
#include "skinkit.h"

namespace {

// Exactly one side runs at a time: each side counts itself in while it works
// and out while it waits in the hand-off.
std::atomic<int> running{0};
std::atomic<int> overlaps{0};
void enter() {
  if (running.fetch_add(1) != 0) overlaps++;
  std::this_thread::sleep_for(std::chrono::microseconds(200));
}
void leave() { running.fetch_sub(1); }
template <typename F>
auto handoff(F f) {
  leave();
  auto r = f();
  enter();
  return r;
}

const std::string kTrailer =
    "(%zipgen%*) { deletefile } 100 string filenameforall\n"
    "(%xpspt%) dup devstatus { 8 { pop } repeat << /Enable true >> setdevparams }{ pop }ifelse\n"
    "(%console%) dup (r) file exch (w) file true\n";

struct Served {
  std::string firstRead;  // the first piece read from %config%
  std::string config;     // the whole configuration file
  std::string data;       // the job data
  int dataReads = 0;
  int32_t position = -1;  // console position after the data
  int32_t poll = -1, raster = -1;
};

struct Options {
  int32_t firstConfigRead = 1024;  // the size of the first configuration read
  int32_t dataChunk = 7;
};

// Written on the RIP thread while the application thread waits.
std::vector<Served> served;
int32_t shortReadResult = 0, shortReadError = 0;
std::string monitorText;

void onMonitor(int32_t length, const char* text) { monitorText.append(text, static_cast<size_t>(length)); }

void setFlag(KxDevice* config) {
  KxDeviceParam p{};
  p.name = "ConfigJobFailed";
  p.name_length = 15;
  p.type = PARAM_BOOLEAN;
  p.value.integer = 1;
  config->type->dev_set_param(config, &p);
}

int32_t readOnce(KxDevice* dev, int32_t d, std::string& out, int32_t size) {
  std::string buffer(static_cast<size_t>(size), '\0');
  leave();
  int32_t n = dev->type->dev_read(dev, d, reinterpret_cast<uint8_t*>(buffer.data()), size);
  enter();
  if (n > 0) out.assign(buffer.data(), static_cast<size_t>(n));
  return n;
}

// The job loop of a core. The configuration text picks what the job does:
// "quit" returns, "fail" sets ConfigJobFailed before the data, "fail-late"
// after it, "abandon" asks for the next configuration after one piece of
// data, "raster" calls the job's poll function and raster callback.
int32_t serve(kxscript::Core& core, Options options) {
  enter();
  KxDevice* config = core.mount("config", CONFIG_DEVICE_NUMBER);
  KxDevice* console = core.mount("console", CONSOLE_DEVICE_NUMBER);
  if (!config || !console) {
    leave();
    return 1;
  }
  for (int job = 0;; ++job) {
    Served s;
    int32_t d = config->type->dev_open(config, "", DEV_OPEN_READ);
    std::string piece;
    int32_t first = job == 0 ? options.firstConfigRead : 1024;
    int32_t n = readOnce(config, d, piece, first);
    if (n < 0) {
      // A read too short for the trailer: close, open again, read again.
      shortReadResult = n;
      shortReadError = config->type->dev_last_error(config);
      config->type->dev_close(config, d);
      d = config->type->dev_open(config, "", DEV_OPEN_READ);
      n = readOnce(config, d, piece, 1024);
    }
    while (n > 0) {
      if (s.firstRead.empty()) s.firstRead = piece;
      s.config += piece;
      n = readOnce(config, d, piece, 1024);
    }
    config->type->dev_close(config, d);
    std::string text = s.config.substr(0, s.config.find("(%zipgen%*)"));
    if (text == "quit") {
      leave();
      return 0;
    }
    if (text == "fail") setFlag(config);
    int32_t in = console->type->dev_open(console, "", DEV_OPEN_READ);
    int32_t out = console->type->dev_open(console, "", DEV_OPEN_WRITE);
    if (text == "raster") {
      s.poll = pollJob(nullptr);
      s.raster = relayRaster(nullptr, nullptr);
    }
    if (text == "talk") {
      const char hello[] = "alpha says hi";
      console->type->dev_write(console, out, reinterpret_cast<const uint8_t*>(hello), 13);
    }
    while (readOnce(console, in, piece, options.dataChunk) > 0) {
      s.data += piece;
      s.dataReads++;
      if (text == "abandon") break;
    }
    Zr32x2 pos{};
    if (console->type->dev_seek(console, in, &pos, 1) == 1) s.position = static_cast<int32_t>(pos.low);
    if (text == "fail-late") setFlag(config);
    served.push_back(s);
  }
}

class Handoff : public testing::Test {
 protected:
  void SetUp() override {
    memInit(8 << 20);
    enter();
  }
  void TearDown() override {
    EXPECT_EQ(overlaps.load(), 0) << "both threads ran at the same time";
    leave();
  }
  bool start(Options options = Options()) {
    kxscript::setScript([options](kxscript::Core& core) { return serve(core, options); });
    return handoff([] { return startRIP(1 << 20, onMonitor); });
  }
  static bool begin(const std::string& text, JobPollFn poll = nullptr, RasterCallbackFn raster = nullptr,
                    void* context = nullptr) {
    return handoff([&] { return beginJob(text.data(), static_cast<int32_t>(text.size()), poll, raster, context); });
  }
  static bool send(const std::string& text) {
    return handoff([&] { return sendJobData(text.data(), static_cast<int32_t>(text.size())); });
  }
  static bool end() { return handoff([] { return endJob(); }); }
};

TEST_F(Handoff, JobsTakeTurnsWithTheRipThread) {
  ASSERT_TRUE(start());
  EXPECT_EQ(ripState(), RIP_WAITING_FOR_JOB);

  ASSERT_TRUE(begin("talk"));
  EXPECT_TRUE(send("0123456789abcdefghij"));  // 20 bytes: three reads of at most 7
  int32_t before = ripState();
  EXPECT_FALSE(begin("again"));  // refused while the job is open, without a switch
  EXPECT_EQ(appState(), APP_JOB_DATA);
  EXPECT_EQ(ripState(), before);
  EXPECT_TRUE(send(""));  // a length of 0 never ends a job
  EXPECT_TRUE(send("tail"));
  EXPECT_TRUE(end());

  ASSERT_TRUE(begin(""));  // an empty configuration text
  EXPECT_TRUE(end());

  ASSERT_EQ(served.size(), 2u);
  EXPECT_EQ(served[0].config, "talk" + kTrailer);
  EXPECT_EQ(served[0].data, "0123456789abcdefghijtail");
  EXPECT_EQ(served[0].dataReads, 4);
  EXPECT_EQ(served[0].position, 24);
  EXPECT_EQ(served[1].firstRead, kTrailer);  // the first read returns the whole trailer
  EXPECT_EQ(served[1].data, "");
  EXPECT_EQ(monitorText, "alpha says hi");
}

TEST_F(Handoff, TrailerFollowsThePrintTicketSetting) {
  printTicketSupport = false;
  ASSERT_TRUE(start());
  ASSERT_TRUE(begin("x"));
  EXPECT_TRUE(end());
  ASSERT_EQ(served.size(), 1u);
  EXPECT_NE(served[0].config.find("<< /Enable false >>"), std::string::npos);
}

TEST_F(Handoff, AbandonedJobStillEnds) {
  ASSERT_TRUE(start());
  ASSERT_TRUE(begin("abandon"));
  EXPECT_FALSE(send("first piece"));  // the core asked for the next configuration
  EXPECT_TRUE(end());
  ASSERT_TRUE(begin("beta"));
  EXPECT_TRUE(send("x"));
  EXPECT_TRUE(end());
  ASSERT_EQ(served.size(), 3u);
  EXPECT_EQ(served[0].data, "first p");
  EXPECT_EQ(served[1].config, kTrailer);  // the abandoned job's rest: no text, no data
  EXPECT_EQ(served[1].data, "");
  EXPECT_EQ(served[2].data, "x");
}

TEST_F(Handoff, FailedBeginEndsTheJobItself) {
  ASSERT_TRUE(start());
  EXPECT_FALSE(begin("fail"));
  EXPECT_EQ(appState(), APP_JOB_ENDED);
  EXPECT_FALSE(end());  // nothing left to end
  ASSERT_TRUE(begin("beta"));
  EXPECT_TRUE(send("y"));
  EXPECT_TRUE(end());

  ASSERT_TRUE(begin("fail-late"));
  EXPECT_TRUE(send("z"));
  EXPECT_FALSE(end());  // the failure reaches the end of the job
  ASSERT_TRUE(begin("gamma"));
  EXPECT_TRUE(end());
  ASSERT_EQ(served.size(), 4u);
  EXPECT_EQ(served[1].data, "y");
  EXPECT_EQ(served[2].data, "z");
}

TEST_F(Handoff, ShortTrailerReadLeavesTheJobRunning) {
  Options options;
  options.firstConfigRead = static_cast<int32_t>(kTrailer.size()) - 1;
  ASSERT_TRUE(start(options));
  ASSERT_TRUE(begin(""));
  EXPECT_EQ(shortReadResult, -1);
  EXPECT_EQ(shortReadError, DEVERR_LIMIT);
  EXPECT_TRUE(send("data"));
  EXPECT_TRUE(end());
  ASSERT_EQ(served.size(), 1u);
  EXPECT_EQ(served[0].config, kTrailer);
  EXPECT_EQ(served[0].data, "data");
}

TEST_F(Handoff, CoreReturningAtOnceEndsTheStart) {
  kxscript::setScript([](kxscript::Core&) { return 0; });
  EXPECT_FALSE(handoff([] { return startRIP(1 << 20, onMonitor); }));
  EXPECT_TRUE(ripHasEnded());
  EXPECT_FALSE(begin("x"));
  EXPECT_FALSE(send("x"));
  EXPECT_FALSE(end());
}

TEST_F(Handoff, QuitEndsTheRip) {
  ASSERT_TRUE(start());
  ASSERT_TRUE(begin("one"));
  EXPECT_TRUE(end());
  EXPECT_TRUE(begin("quit"));  // the hand-over comes back although the core has quit
  EXPECT_TRUE(ripHasEnded());
  EXPECT_FALSE(begin("two"));
  EXPECT_FALSE(send("x"));
  EXPECT_FALSE(end());
  EXPECT_FALSE(handoff([] { return startRIP(1 << 20, onMonitor); }));  // one start per process
}

int pollCalls = 0, rasterCalls = 0;
int32_t countPoll(void* context, RasterDesc*) {
  ++pollCalls;
  return *static_cast<int32_t*>(context);
}
int32_t countRaster(void*, RasterDesc*, uint8_t*) {
  ++rasterCalls;
  return 9;
}

TEST_F(Handoff, JobCallbacksEndWithTheJob) {
  ASSERT_TRUE(start());
  EXPECT_EQ(relayRaster(nullptr, nullptr), 0);  // no job's data is being read
  int32_t answer = 7;
  ASSERT_TRUE(begin("raster", countPoll, countRaster, &answer));
  EXPECT_TRUE(end());
  // Between jobs nothing of the last job is called.
  EXPECT_EQ(pollJob(nullptr), 0);
  EXPECT_EQ(relayRaster(nullptr, nullptr), 0);
  ASSERT_TRUE(begin("raster"));
  EXPECT_TRUE(end());
  ASSERT_EQ(served.size(), 2u);
  EXPECT_EQ(served[0].poll, 7);
  EXPECT_EQ(served[0].raster, 9);
  EXPECT_EQ(served[1].poll, 0);
  EXPECT_EQ(served[1].raster, 1);  // a job without a raster callback
  EXPECT_EQ(pollCalls, 1);
  EXPECT_EQ(rasterCalls, 1);
}

}  // namespace
