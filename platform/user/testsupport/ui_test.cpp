/*
 * Routes reported interface failures to a handler that either collects them in caught_ or fails
 * the running test, between a set-up and a tear-down that both reset the interface.
 */
#include "user/ui_test.h"

#include "win32/settings.h"

void QvUiTestEnvironment() {
  QvSetSetting("QV_PRESENT", "0");
  QvSetSetting("QV_TICKS", "1000000");
  QvUiReset();
}

void QvUiTest::SetUp() {
  QvSystemRootTest::SetUp();
  QvUiTestEnvironment();
  QvUiSetFailureHandler([this](const std::string& message) {
    if (catching_)
      caught_.push_back(message);
    else
      ADD_FAILURE() << "user interface: " << message;
  });
}

void QvUiTest::TearDown() {
  if (size_t left = QvUiPendingScripts()) ADD_FAILURE() << left << " modal script(s) never ran";
  QvUiReset();
  // The handler holds this fixture's address, so it must go before the fixture is destroyed.
  QvUiSetFailureHandler(nullptr);
  QvSystemRootTest::TearDown();
}

std::vector<std::string> QvUiTest::CatchUiFailures(const std::function<void()>& body) {
  catching_ = true;
  caught_.clear();
  body();
  catching_ = false;
  std::vector<std::string> out;
  out.swap(caught_);
  return out;
}
