// qvriprun [options] file1 file2 ...: runs each file through the RIP as one
// job with the command-line job harness (its usage text is the help), the
// RIP's monitor output on standard output. Files are Windows paths of the
// system root that QV_ROOT names.
#include "harness.h"
#include "tool.h"

int main(int argc, char** argv) {
  if (!qvtool::CheckSystemRoot("qvriprun")) return qvtool::kFailed;
  return harnessMain(argc, argv);
}
