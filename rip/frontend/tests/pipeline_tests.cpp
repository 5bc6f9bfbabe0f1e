// %pipeline%: bindings, opens by direction, forwarding to the caller's
// streams and the descriptor checks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mem.h"
#include "pipeline.h"
#include "ripcore/scripted.h"
#include "skindevs.h"

namespace {

// A caller's stream over a string, recording its calls.
struct FakeStream {
  // Only its length matters: seek measures from the end of it, and readWrite never copies any of
  // it.
  std::string data;
  int64_t position = 0;
  bool failSeek = false, failIo = false, failClose = false;
  std::vector<std::string> calls;
  // The last member is the context handed to each callback. It points back at this object, so a
  // copied FakeStream would still log its calls in the original.
  XPSRIPStream record{close, seek, readWrite, this};

  static int32_t close(void* c) {
    auto* s = static_cast<FakeStream*>(c);
    s->calls.push_back("close");
    return s->failClose ? -1 : 0;
  }
  // The offset comes in through position and the new absolute position goes out through it.
  // Success is 1 and failure 0, unlike close and readWrite, which fail with -1. The call is logged
  // before the failure check, so refused seeks show in calls too.
  static int32_t seek(void* c, int64_t* position, int32_t origin) {
    auto* s = static_cast<FakeStream*>(c);
    s->calls.push_back("seek " + std::to_string(*position) + " " + std::to_string(origin));
    if (s->failSeek) return 0;
    // Origin 0 is the start and 1 the current position; any other value counts as the end. With
    // ten bytes of data, offset 0 and origin 2 give 10.
    int64_t base = origin == 0 ? 0 : origin == 1 ? s->position : static_cast<int64_t>(s->data.size());
    s->position = base + *position;
    *position = s->position;
    return 1;
  }
  // Reports the whole length as done without touching the buffer or the position, so the tests can
  // check what is forwarded and returned, but not the bytes.
  static int32_t readWrite(void* c, void* buffer, int32_t length) {
    auto* s = static_cast<FakeStream*>(c);
    s->calls.push_back("io " + std::to_string(length));
    if (s->failIo) return -1;
    return length;
  }
};

// Mounts a fresh %pipeline% device for each test and calls it through the function pointers of its
// type. Bindings are made in the test bodies, since registering needs the mounted device.
class Pipeline : public testing::Test {
 protected:
  void SetUp() override {
    memInit(1 << 20);
    // Set before the mount, which is given just a name and a number and has to find the device
    // type in this list.
    core.types = {&pipeline_device_type};
    dev = core.mount("pipeline", PIPELINE_DEVICE_NUMBER);
    // A fatal failure here leaves SetUp before dev is dereferenced, and the test body is then
    // skipped.
    ASSERT_NE(dev, nullptr);
    t = dev->type;
  }
  void TearDown() override { core.dismount(dev); }
  int32_t error() { return t->dev_last_error(dev); }

  kxscript::Core core;
  KxDevice* dev = nullptr;
  KxDeviceType* t = nullptr;
  // Members and not locals of a test, so the bound records still exist when TearDown dismounts the
  // device.
  FakeStream in, out;
};

TEST_F(Pipeline, OpensOnlyInTheBoundDirection) {
  ASSERT_EQ(registerInputStream(&in.record), 1);
  ASSERT_EQ(registerOutputStream(&out.record), 1);
  struct Case {
    const char* name;
    int32_t flags;
    bool opens;
  } cases[] = {
      {"/input", DEV_OPEN_WRITE, false},      {"/output", DEV_OPEN_READ, false},
      {"/other", DEV_OPEN_READ, false},       {"/Input", DEV_OPEN_READ, false},  // names are case-sensitive
      {"/input", DEV_OPEN_READ, true},        {"/output", DEV_OPEN_WRITE | DEV_OPEN_CREATE, true},
  };
  // The refused opens come first, so their -1 is due to the name or the direction and not to a
  // stream that is already open. The last two rows leave both streams open for the checks below.
  for (const Case& c : cases) {
    int32_t d = t->dev_open(dev, c.name, c.flags);
    if (c.opens) {
      EXPECT_GT(d, 0) << c.name;
      EXPECT_EQ(error(), DEVERR_NONE);
    } else {
      EXPECT_EQ(d, -1) << c.name << " " << c.flags;
      // A wrong direction and an unknown name give the same error.
      EXPECT_EQ(error(), DEVERR_UNAVAILABLE);
    }
  }
  // Already open; after a close the same binding opens again.
  EXPECT_EQ(t->dev_open(dev, "/input", DEV_OPEN_READ), -1);
  EXPECT_EQ(t->dev_close(dev, 1), 0);
  // The descriptor belongs to the binding: the first one registered gets 1 again.
  EXPECT_EQ(t->dev_open(dev, "/input", DEV_OPEN_READ), 1);
  // Opening makes no call on the caller's stream; the one close is all it has seen after two
  // successful opens.
  EXPECT_EQ(in.calls, (std::vector<std::string>{"close"}));
}

TEST_F(Pipeline, ForwardsToTheStreams) {
  in.data = "0123456789";
  ASSERT_EQ(registerInputStream(&in.record), 1);
  ASSERT_EQ(registerOutputStream(&out.record), 1);
  int32_t r = t->dev_open(dev, "/input", DEV_OPEN_READ);
  int32_t w = t->dev_open(dev, "/output", DEV_OPEN_WRITE);
  uint8_t buffer[16] = {};
  EXPECT_EQ(t->dev_read(dev, r, buffer, 7), 7);
  EXPECT_EQ(t->dev_write(dev, w, buffer, 5), 5);
  // Each stream serves its own direction only.
  EXPECT_EQ(t->dev_write(dev, r, buffer, 5), -1);
  // Here the name was fine and the operation is refused, hence NOT_ALLOWED and not the UNAVAILABLE
  // of a refused open.
  EXPECT_EQ(error(), DEVERR_NOT_ALLOWED);
  EXPECT_EQ(t->dev_read(dev, w, buffer, 5), -1);

  Zr32x2 pos{4, 0};
  EXPECT_EQ(t->dev_seek(dev, r, &pos, 0), 1);
  EXPECT_EQ(pos.low, 4u);
  // The refusal comes from the device itself: FakeStream would have taken 3 as the end and
  // returned 1.
  EXPECT_EQ(t->dev_seek(dev, r, &pos, 3), 0);  // an unknown origin
  EXPECT_EQ(error(), DEVERR_NOT_ALLOWED);

  // The extent: remember, seek to the end, come back.
  Zr32x2 count{9, 9};
  // Drops the earlier read and seek from the log, so that it holds just the calls made by
  // dev_bytes.
  in.calls.clear();
  EXPECT_EQ(t->dev_bytes(dev, r, &count, DEV_BYTES_EXTENT), 1);
  EXPECT_EQ(count.low, 10u);
  EXPECT_EQ(in.position, 4);
  // The first seek asks for the current position, 4, the second finds the end, 10, and the third
  // goes back to 4. A stream that can't seek therefore has no extent.
  EXPECT_EQ(in.calls, (std::vector<std::string>{"seek 0 1", "seek 0 2", "seek 4 0"}));
  // Nothing is reported as available, whatever is waiting.
  count = {9, 9};
  EXPECT_EQ(t->dev_bytes(dev, r, &count, DEV_BYTES_AVAILABLE), 1);
  EXPECT_EQ(count.low, 0u);

  in.failSeek = in.failIo = in.failClose = true;
  EXPECT_EQ(t->dev_bytes(dev, r, &count, DEV_BYTES_EXTENT), 0);
  EXPECT_EQ(error(), DEVERR_NOT_ALLOWED);
  EXPECT_EQ(t->dev_seek(dev, r, &pos, 0), 0);
  EXPECT_EQ(t->dev_read(dev, r, buffer, 1), -1);
  EXPECT_EQ(error(), DEVERR_NOT_ALLOWED);
  EXPECT_EQ(t->dev_close(dev, r), -1);
  EXPECT_EQ(t->dev_open(dev, "/input", DEV_OPEN_READ), -1);  // still open after the failed close
}

TEST_F(Pipeline, DescriptorChecks) {
  ASSERT_EQ(registerInputStream(&in.record), 1);
  uint8_t buffer[4];
  Zr32x2 pos{};
  // 0 and -1 lie below the range, 11 is above the ten slots and 2 has no binding.
  for (int32_t d : {0, -1, 11, 2, 1}) {  // 1 is bound but not open
    EXPECT_EQ(t->dev_read(dev, d, buffer, 4), -1) << d;
    EXPECT_EQ(error(), DEVERR_NOT_ALLOWED);
    EXPECT_EQ(t->dev_close(dev, d), -1) << d;
    // A failed seek gives 0, where read and close give -1.
    EXPECT_EQ(t->dev_seek(dev, d, &pos, 0), 0) << d;
  }
  // A bad descriptor is stopped in the device, before any callback runs.
  EXPECT_TRUE(in.calls.empty());
  // The device offers no status, deletion, buffer size or parameters, even for a name that is
  // bound.
  EXPECT_EQ(t->dev_file_status(dev, "/input", nullptr), -1);
  EXPECT_EQ(t->dev_delete(dev, "/input"), -1);
  EXPECT_EQ(t->dev_buffer_size(dev), -1);
  EXPECT_EQ(t->dev_set_param(dev, nullptr), PARAM_UNKNOWN);
}

TEST_F(Pipeline, TenBindingsAtMost) {
  std::vector<std::string> names;
  for (int i = 0; i < 10; ++i) names.push_back("/s" + std::to_string(i));
  // One record may be bound under several names; it is the names that fill the ten slots.
  for (const std::string& n : names) EXPECT_EQ(registerPipelineStream(&in.record, n.c_str(), PIPELINE_MODE_INPUT), 1);
  EXPECT_EQ(registerPipelineStream(&in.record, "/eleventh", PIPELINE_MODE_INPUT), 0);
  EXPECT_EQ(registerPipelineStream(nullptr, "/x", PIPELINE_MODE_INPUT), 0);
  unregisterPipelineStream("/unbound", dev);  // does nothing
  unregisterPipelineStream("/s3", dev);
  EXPECT_EQ(t->dev_open(dev, "/s3", DEV_OPEN_READ), -1);
  EXPECT_EQ(registerPipelineStream(&in.record, "/eleventh", PIPELINE_MODE_INPUT), 1);
  // Slots are filled in order and descriptors count from 1, so /s0 had 1 and /s3 had 4, which the
  // new name takes over.
  EXPECT_EQ(t->dev_open(dev, "/eleventh", DEV_OPEN_READ), 4);  // the freed slot
}

TEST(PipelineUnmounted, BindingNeedsTheDevice) {
  memInit(1 << 20);
  FakeStream s;
  // The pool is up but no device is mounted, so there is nowhere to keep the binding.
  EXPECT_EQ(registerInputStream(&s.record), 0);
}

}  // namespace
