// testdialog [--script FILE] [--screenshot FILE]: runs the test dialog (see
// testdialog.h), then prints "result N" and each control's state. Without a
// script and without a display the dialog is cancelled once shown. Exit
// status 0; 1 when a line of the script could not act or the platform
// reported a failure; 2 for a bad command line or script.
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

#include "testdialog.h"
#include "testsupport/system_root.h"
#include "user/testing.h"
#include "win32/modules.h"
#include "win32/settings.h"

namespace {

int Usage() {
  std::fprintf(stderr, "usage: testdialog [--script FILE] [--screenshot FILE]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string scriptPath, screenshot;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if ((arg == "--script" || arg == "--screenshot") && i + 1 < argc)
      (arg == "--script" ? scriptPath : screenshot) = argv[++i];
    else
      return Usage();
  }
  std::vector<TestStep> steps;
  if (!scriptPath.empty()) {
    std::ifstream in(scriptPath);
    if (!in) {
      std::fprintf(stderr, "testdialog: cannot read %s\n", scriptPath.c_str());
      return 2;
    }
    std::string error;
    if (!ParseTestScript(in, &steps, &error)) {
      std::fprintf(stderr, "testdialog: %s: %s\n", scriptPath.c_str(), error.c_str());
      return 2;
    }
  }
  // A system root of its own unless one is given (the common dialogs list
  // its files).
  std::unique_ptr<QvScopedSystemRoot> root;
  if (QvGetSetting("QV_ROOT").empty()) root = std::make_unique<QvScopedSystemRoot>();
  int failures = 0;
  QvUiSetFailureHandler([&](const std::string& message) {
    std::fprintf(stderr, "testdialog: %s\n", message.c_str());
    ++failures;
  });
  TestDialogRun run = RunTestDialog(GetModuleHandleW(nullptr), steps, screenshot);
  std::printf("result %lld\n", static_cast<long long>(run.result));
  for (const std::string& line : run.states) std::printf("%s\n", line.c_str());
  for (const std::string& e : run.errors) std::fprintf(stderr, "testdialog: %s\n", e.c_str());
  std::fflush(stdout);
  QvUiSetFailureHandler(nullptr);
  QvUiReset();
  return failures || !run.errors.empty() ? 1 : 0;
}
