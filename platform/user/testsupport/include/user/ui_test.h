// The fixture of user-interface tests.
//
//   class MyDialogTest : public QvUiTest {};
//   TEST_F(MyDialogTest, Works) { QvUiOnModal(...); DialogBoxParamW(...); }
//
// SetUp: a fresh system root (QvSystemRootTest: the built-in modules such
// as "comdlg32.dll" load from its system folder, the common dialogs see its
// files), nothing is presented (QV_PRESENT 0), the clock is virtual
// (QV_TICKS fixed at 1000000), every window, script and record is gone. A failure the platform reports (an
// unanswered modal, a script acting on a window that is not there) fails the
// test with its message, unless the test catches it with CatchUiFailures.
// TearDown: scripts left unrun fail the test; then everything is reset.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "testsupport/system_root.h"
#include "user/testing.h"

class QvUiTest : public QvSystemRootTest {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Runs `body` and returns the failures the platform reported meanwhile
  // (they do not fail the test).
  std::vector<std::string> CatchUiFailures(const std::function<void()>& body);

 private:
  bool catching_ = false;
  std::vector<std::string> caught_;
};

// The same set-up for code that is not a fixture (a test program's main).
void QvUiTestEnvironment();
