// Test support for the Support page and its dialogs: a UiContext on the
// model's printer with the built resource library, and the tests' own
// library (version templates, a month name, the "SCH" language code and a
// page template with the web-update button).
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "pages/support.h"
#include "pages_fixture.h"
#include "win32/memory.h"

class SupportTest : public PagesTest {
 protected:
  void SetUp() override {
    PagesTest::SetUp();
    c_ = CreateUiContext(printer_, nullptr, FALSE);
    ASSERT_NE(c_, nullptr);
    c_->hResStrings = g_hResourceModule;
    c_->hResDialogs = g_hResourceModule;
    c_->bPermission = 1;
  }
  void TearDown() override {
    if (test_library_ != nullptr) FreeLibrary(test_library_);
    if (c_ != nullptr) {
      for (HGLOBAL& h : c_->ListBuffers) FreeLockedGlobal(&h);
      ReleaseDeviceDescription(c_->pDesc);
      HeapDestroy(c_->hHeap);
    }
    PagesTest::TearDown();
  }
  HMODULE TestLibrary() {
    if (test_library_ == nullptr) {
      const char* build = std::getenv("QV_BUILD_DIR");
      std::ifstream in(std::string(build != nullptr ? build : ".") + "/modules/qvsupporttest.DLL", std::ios::binary);
      WriteRootFile(u"C:\\drv\\qvsupporttest.DLL", std::string(std::istreambuf_iterator<char>(in), {}));
      test_library_ = LoadLibraryW(u"C:\\drv\\qvsupporttest.DLL");
      EXPECT_NE(test_library_, nullptr);
    }
    return test_library_;
  }
  static std::string ScreenshotFolder() {
    const char* build = std::getenv("QV_BUILD_DIR");
    const std::string folder = std::string(build != nullptr ? build : ".") + "/screenshots";
    std::filesystem::create_directories(folder);
    return folder;
  }
  UiContext* c_ = nullptr;
  HMODULE test_library_ = nullptr;
};
