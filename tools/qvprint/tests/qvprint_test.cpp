// qvprint end to end: the real driver package installed into a fresh system
// root, each test running the program on it.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "testsupport/system_root.h"
#include "xpspipeline/xpsbuilder.h"

namespace {

namespace fs = std::filesystem;

std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

class QvPrintTest : public QvSystemRootTest {
 protected:
  void SetUp() override {
    QvSystemRootTest::SetUp();
    dir_ = RealPath(u"C:\\");
    ASSERT_EQ(Run(QVSPOOL_BIN, {"add-printer", "--package", QV_PACKAGE_DIR}), 0) << ReadRootFile(u"C:\\err");
    XpsBuildJob job;
    XpsBuildDocument d;
    d.pages = {{XpsPageMarkup(816, 1056, "<Path Data=\"M 0,0 L 10,10\" Stroke=\"#FF000000\"/>"), "", {}, 0}};
    job.documents = {d};
    std::string error;
    ASSERT_TRUE(WriteXpsPackage((dir_ / "job.xps").string(), job, &error)) << error;
  }
  // Runs a program on this root; its standard error goes to C:\err.
  int Run(const std::string& program, const std::vector<std::string>& args) {
    std::string line = "env QV_ROOT=" + Quote(Root()) + " QV_ADMIN=1 " + Quote(program);
    for (const auto& a : args) line += " " + Quote(a);
    line += " >/dev/null 2>" + Quote((dir_ / "err").string());
    int status = std::system(line.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // Nothing named like the output is left in its folder.
  bool NoOutput() const {
    for (const auto& e : fs::directory_iterator(dir_))
      if (e.path().filename().string().rfind("out.xps", 0) == 0) return false;
    return true;
  }
  fs::path dir_;
};

TEST_F(QvPrintTest, FailuresGiveAMessageAnExitCodeAndNoOutput) {
  std::ofstream(dir_ / "damaged.xps") << "PK\x03\x04 this is no package";
  const std::string job = (dir_ / "job.xps").string(), out = (dir_ / "out.xps").string();
  const struct {
    std::vector<std::string> args;
    int code;
    const char* message;
  } cases[] = {
      {{"--printer", "KR-7300ZE series", job}, 2, "usage"},
      {{job, "-o", out}, 2, "usage"},
      {{"--printer", "KR-7300ZE series", "--bogus", job, "-o", out}, 2, "usage"},
      {{"--printer", "KR-7300ZE series", (dir_ / "missing.xps").string(), "-o", out}, 1, "cannot read"},
      {{"--printer", "KR-7300ZE series", (dir_ / "damaged.xps").string(), "-o", out}, 1, "package"},
      {{"--printer", "No such printer", job, "-o", out}, 1, "no printer named \"No such printer\""},
      {{"--printer", "KR-7300ZE series", "--ticket", (dir_ / "missing.xml").string(), job, "-o", out}, 1,
       "cannot read the ticket"},
  };
  for (const auto& c : cases) {
    int code = Run(QVPRINT_BIN, c.args);
    std::string err = ReadRootFile(u"C:\\err");
    EXPECT_EQ(code, c.code) << c.message << ": " << err;
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
    EXPECT_TRUE(NoOutput()) << c.message;
  }
}

}  // namespace
