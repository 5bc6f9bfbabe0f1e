// Test support: the settings fixture with the model's printer installed and
// the built resource library bound as the module's, so that display strings
// load as they do in the driver.
#pragma once

#include "core/module.h"
#include "settings_fixture.h"
#include "win32/modules.h"

class ResourceLibraryTest : public SettingsTest {
 protected:
  void SetUp() override {
    SettingsTest::SetUp();
    AddModelPrinter();
    saved_ = g_hResourceModule;
    g_hResourceModule = LoadBuiltResourceLibrary();
    ASSERT_NE(g_hResourceModule, nullptr);
  }
  void TearDown() override {
    if (g_hResourceModule != saved_) FreeLibrary(g_hResourceModule);
    g_hResourceModule = saved_;
    SettingsTest::TearDown();
  }
  HMODULE saved_ = nullptr;
};
