// A test fixture over the whole RIP of a test process: the RIP is started
// once per process (in the raster style the fixture names, raw output at 300
// dpi) over a fresh system root, and PostScript can run as a job's data,
// giving what the monitor printed.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "settings.h"
#include "skinkit.h"
#include "testsupport/system_root.h"
#include "win32/settings.h"
#include "xpsrip.h"

inline std::string monitor;
inline void onMonitor(int32_t length, const char* text) { monitor.append(text, static_cast<size_t>(length)); }

template <int32_t RasterStyle>
class RipJobTest : public QvSystemRootTest {
 protected:
  void SetUp() override {
    QvSystemRootTest::SetUp();
    QvSetSetting("QV_MODULE_PATH", "C:\\Program Files\\QV (x86)\\host.exe");
    monitor.clear();
    static bool started = [] {
      if (!StartXPSRIP(64, onMonitor, nullptr)) return false;
      return SetOutputMethod(OUTPUT_METHOD_RAW) && SetRasterStyle(RasterStyle) && SetDefaultResolution(300);
    }();
    ASSERT_TRUE(started);
  }

  // Runs PostScript as a job's data; its output.
  static std::string runPostScript(const std::string& text) {
    monitor.clear();
    EXPECT_TRUE(beginJob("", 0, nullptr, nullptr, nullptr));
    EXPECT_TRUE(sendJobData(text.data(), static_cast<int32_t>(text.size())));
    endJob();
    return monitor;
  }
};
