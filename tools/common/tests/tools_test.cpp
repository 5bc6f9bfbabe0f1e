// What every tool does the same way: its help and version, an unknown
// option, and a QV_ROOT that is not set or names no system root.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "testsupport/shell.h"

namespace {

namespace fs = std::filesystem;

// What one run left behind: its exit code, or -1 when the shell did not exit normally, and both
// streams as read back from files.
struct Result {
  int code;
  std::string out, err;
};

class ToolsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X's, so the template has to be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/qvtools-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    // With an error_code a failed removal is ignored instead of throwing out of the teardown.
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  // Runs a tool with QV_ROOT set to `root` (unset when null).
  Result Run(const std::string& program, const std::vector<std::string>& args, const char* root) {
    // env drops an inherited QV_ROOT first and then takes the assignment, so a null root is truly
    // unset whatever the calling shell exports.
    std::string line = "env -u QV_ROOT ";
    if (root) line += "QV_ROOT=" + Quote(root) + " ";
    line += Quote(program);
    for (const auto& a : args) line += " " + Quote(a);
    // Every run writes over the same two files, which is why their contents are copied into the
    // Result before returning.
    line += " >" + Quote((dir_ / "out").string()) + " 2>" + Quote((dir_ / "err").string());
    int status = std::system(line.c_str());
    // std::system gives a wait status and not the exit code, so the code has to be taken out of it
    // before it is compared with 1 or 2.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, Slurp(dir_ / "out"), Slurp(dir_ / "err")};
  }
  fs::path dir_;
};

struct Tool {
  const char* name;
  std::string program;
  // A command that needs the system root.
  std::vector<std::string> work;
};

// The output path lies in the test's own folder, where a test can see whether a refused print job
// made it. No test here makes job.xps.
std::vector<Tool> Tools(const fs::path& dir) {
  std::string out = (dir / "printed.xps").string();
  return {
      {"qvspool", QVSPOOL_BIN, {"list"}},
      {"qvpt", QVPT_BIN, {"capabilities", "--printer", "KR-7300ZE series"}},
      {"qvprint", QVPRINT_BIN, {"--printer", "KR-7300ZE series", "job.xps", "-o", out}},
  };
}

TEST_F(ToolsTest, HelpVersionAndUnknownOptions) {
  for (const Tool& t : Tools(dir_)) {
    SCOPED_TRACE(t.name);
    Result r = Run(t.program, {"--help"}, nullptr);
    EXPECT_EQ(r.code, 0);
    for (const char* part : {"usage: ", "QV_ROOT", "exit codes", "--help", "--version"})
      EXPECT_NE(r.out.find(part), std::string::npos) << part << "\n" << r.out;
    EXPECT_EQ(r.out.find(std::string("usage: ") + t.name), 0u) << r.out;

    r = Run(t.program, {"--version"}, nullptr);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, std::string(t.name) + " " + QV_VERSION + "\n");

    // The command is complete but for the unknown option, and QV_ROOT is unset: code 2 instead of
    // 1 shows that arguments are judged before the root.
    std::vector<std::string> args = t.work;
    args.push_back("--frobnicate");
    r = Run(t.program, args, nullptr);
    EXPECT_EQ(r.code, 2);
    // rfind from position 0 can match only at the start, so this tests a prefix and leaves the
    // rest of the usage line open.
    EXPECT_EQ(r.err.rfind(std::string(t.name) + ": unknown option --frobnicate\nusage: " + t.name + " ", 0), 0u)
        << r.err;
  }
}

TEST_F(ToolsTest, TheRipToolAnswersHelpVersionAndUnknownOptionsToo) {
  Result r = Run(QVRIPJOB_BIN, {"--help"}, nullptr);
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out.find("usage: qvripjob"), 0u) << r.out;
  EXPECT_NE(r.out.find("exit codes"), std::string::npos) << r.out;
  r = Run(QVRIPJOB_BIN, {"--version"}, nullptr);
  EXPECT_EQ(r.out, std::string("qvripjob ") + QV_VERSION + "\n");
  r = Run(QVRIPJOB_BIN, {"in.xps", "--frobnicate"}, nullptr);
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.err.rfind("qvripjob: unknown option --frobnicate\nusage: qvripjob ", 0), 0u) << r.err;
}

TEST_F(ToolsTest, ARootThatIsNotSetOrNamesNoRootIsRefusedAndNothingIsMade) {
  // Two missing levels: a tool that made even the parent folder would be caught by the check on
  // "mistyped" below.
  const fs::path missing = dir_ / "mistyped" / "root";
  fs::create_directories(dir_ / "plain");
  for (const Tool& t : Tools(dir_)) {
    SCOPED_TRACE(t.name);
    Result r = Run(t.program, t.work, nullptr);
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("QV_ROOT is not set"), std::string::npos) << r.err;
    // One root does not exist and the other is an empty folder; the second must be refused too,
    // and stay empty.
    for (const fs::path& root : {missing, dir_ / "plain"}) {
      r = Run(t.program, t.work, root.c_str());
      EXPECT_EQ(r.code, 1);
      EXPECT_NE(r.err.find(root.string() + ", which is no system root"), std::string::npos) << r.err;
    }
    EXPECT_FALSE(fs::exists(dir_ / "mistyped"));
    EXPECT_TRUE(fs::is_empty(dir_ / "plain"));
    EXPECT_FALSE(fs::exists(dir_ / "printed.xps"));
  }
  // qvspool add-printer names a missing setting too.
  Result r = Run(QVSPOOL_BIN, {"add-printer"}, nullptr);
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("QV_ROOT is not set"), std::string::npos) << r.err;
}

}  // namespace
