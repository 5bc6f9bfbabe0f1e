// Test support for the pages: the settings fixture (the model's printer
// installed, the built resource library bound as the module's and as the
// current one) with the user interface set up as QvUiTest does.
#pragma once

#include "pages/toolkit.h"
#include "resource_fixture.h"
#include "user/testing.h"
#include "user/ui_test.h"

class PagesTest : public ResourceLibraryTest {
 protected:
  void SetUp() override {
    ResourceLibraryTest::SetUp();
    QvUiTestEnvironment();
    QvUiSetFailureHandler([](const std::string& message) { ADD_FAILURE() << "user interface: " << message; });
    SetCurrentResourceLibrary(g_hResourceModule);
  }
  void TearDown() override {
    if (size_t left = QvUiPendingScripts()) ADD_FAILURE() << left << " modal script(s) never ran";
    QvUiReset();
    QvUiSetFailureHandler(nullptr);
    SetCurrentResourceLibrary(nullptr);
    ResourceLibraryTest::TearDown();
  }
};
