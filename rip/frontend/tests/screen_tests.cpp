// %screen%: screens set as parameters and committed by opening the device,
// and the page buffer taking the list into a run-length page.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "mem.h"
#include "ripcore/scripted.h"
#include "scripted_server.h"
#include "screens.h"
#include "skindevs.h"

namespace {

class Screen : public testing::Test {
 protected:
  void SetUp() override {
    memInit(4 << 20);
    core.types = {&screen_device_type, &page_buffer_device_type};
    dev = core.mount("screen", SCREEN_DEVICE_NUMBER);
    ASSERT_NE(dev, nullptr);
  }
  void TearDown() override {
    screenFreeList(screenTakeList(nullptr));
    core.dismount(dev);
  }
  int32_t setReal(const char* name, float value) { return server::setReal(dev, name, value); }
  // Sets the four figures a commit needs.
  void figures(int32_t index, int32_t colorant) {
    ASSERT_EQ(server::setInt(dev, "ScreenIndex", index), PARAM_DONE);
    ASSERT_EQ(setReal("ScreenFrequency", 141.0f), PARAM_DONE);
    ASSERT_EQ(setReal("ScreenAngle", 45.0f), PARAM_DONE);
    ASSERT_EQ(server::setInt(dev, "ScreenColorant", colorant), PARAM_DONE);
  }
  int32_t commit(int32_t flags = DEV_OPEN_WRITE) { return dev->type->dev_open(dev, "", flags); }
  int32_t error() { return dev->type->dev_last_error(dev); }

  kxscript::Core core;
  KxDevice* dev = nullptr;
};

TEST_F(Screen, CommitsNeedTheirFiguresSetForEachScreen) {
  // The parameter named "Screen" is the first row that begins with it.
  EXPECT_EQ(server::setInt(dev, "Screen", 7), PARAM_DONE);
  ASSERT_EQ(setReal("ScreenFrequency", 100.0f), PARAM_DONE);
  ASSERT_EQ(setReal("ScreenAngle", 15.0f), PARAM_DONE);
  EXPECT_EQ(commit(), -1);  // no ScreenColorant
  EXPECT_EQ(error(), DEVERR_NOT_ALLOWED);
  struct {
    const char* name;
    int32_t value, result;
  } sets[] = {{"ScreenColorant", -1, PARAM_OUT_OF_RANGE}, {"ScreenId", 3, PARAM_DONE},
              {"ScreenWidth", 1, PARAM_UNKNOWN},          {"ScreenFrequency", 1, PARAM_WRONG_TYPE}};
  for (auto& s : sets) EXPECT_EQ(server::setInt(dev, s.name, s.value), s.result) << s.name;
  EXPECT_EQ(server::setString(dev, "ScreenSpotName", std::string(32, 'x')), PARAM_OUT_OF_RANGE);
  ASSERT_EQ(server::setString(dev, "ScreenSpotName", "Round"), PARAM_DONE);
  ASSERT_EQ(server::setInt(dev, "ScreenColorant", 2), PARAM_DONE);
  EXPECT_EQ(commit(), 1);
  EXPECT_EQ(commit(DEV_OPEN_READ), -1);  // while open only a write open commits
  EXPECT_EQ(commit(), 1);
  EXPECT_EQ(dev->type->dev_close(dev, 1), 0);
  EXPECT_EQ(dev->type->dev_close(dev, 1), -1);
  // After a close the figures must be set again; the spot name stays.
  EXPECT_EQ(commit(), -1);
  figures(9, 0);
  EXPECT_EQ(commit(), 1);
  EXPECT_EQ(dev->type->dev_abort(dev, 1), 0);

  int32_t count = 0;
  RasterScreen* list = screenTakeList(&count);
  ASSERT_EQ(count, 3);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->screenIndex, 9);  // the newest first
  EXPECT_STREQ(list->spotName, "Round");
  EXPECT_EQ(list->screenColorant, 0);
  EXPECT_EQ(list->screenId, 3);  // a close clears the marks, not the values
  const RasterScreen* first = list->next->next;
  EXPECT_EQ(first->screenIndex, 7);
  EXPECT_FLOAT_EQ(first->screenFrequency, 100.0f);
  EXPECT_FLOAT_EQ(first->screenAngle, 15.0f);
  EXPECT_EQ(first->screenId, 3);
  EXPECT_EQ(first->next, nullptr);
  screenFreeList(list);
  EXPECT_EQ(screenTakeList(&count), nullptr);
  EXPECT_EQ(count, 0);

  KxDeviceParam p{};
  EXPECT_EQ(dev->type->dev_get_param(dev, &p), PARAM_UNKNOWN);  // parameters cannot be read back
  EXPECT_EQ(dev->type->dev_read(dev, 1, nullptr, 0), -1);
  EXPECT_EQ(dev->type->dev_write(dev, 1, nullptr, 0), 0);
}

TEST_F(Screen, ARunLengthPageTakesTheList) {
  KxDevice* pb = core.mount("pagebuffer", PAGE_BUFFER_DEVICE_NUMBER);
  ASSERT_NE(pb, nullptr);
  for (int32_t i = 0; i < 2; ++i) {
    figures(i, i);
    ASSERT_EQ(commit(), 1);
    ASSERT_EQ(dev->type->dev_close(dev, 1), 0);
  }
  const char* ints[] = {"ImageWidth", "ImageHeight", "BandWidth", "BandHeight"};
  for (const char* name : ints) ASSERT_EQ(server::setInt(pb, name, 64), PARAM_DONE);
  ASSERT_EQ(server::setBool(pb, "PrintPage", true), PARAM_DONE);
  ASSERT_EQ(server::setBool(pb, "RunLength", true), PARAM_DONE);
  int32_t d = pb->type->dev_open(pb, "", DEV_OPEN_WRITE);
  ASSERT_GT(d, 0);
  int32_t count = -1;
  EXPECT_EQ(screenTakeList(&count), nullptr);  // the page holds them now
  EXPECT_EQ(count, 0);
  EXPECT_EQ(pb->type->dev_close(pb, d), 0);  // and frees them
  // A page without run length leaves the list with the device.
  figures(5, 1);
  ASSERT_EQ(commit(), 1);
  ASSERT_EQ(server::setBool(pb, "RunLength", false), PARAM_DONE);
  d = pb->type->dev_open(pb, "", DEV_OPEN_WRITE);
  ASSERT_GT(d, 0);
  EXPECT_EQ(pb->type->dev_close(pb, d), 0);
  RasterScreen* list = screenTakeList(&count);
  EXPECT_EQ(count, 1);
  screenFreeList(list);
  core.dismount(pb);
}

}  // namespace
