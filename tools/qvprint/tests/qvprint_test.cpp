// qvprint end to end: the real driver package installed into a fresh system
// root, each test running the program on it.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "testsupport/shell.h"
#include "testsupport/system_root.h"
#include "xpspipeline/xpsbuilder.h"

namespace {

namespace fs = std::filesystem;

const std::string kPage = XpsPageMarkup(816, 1056, "<Path Data=\"M 0,0 L 10,10\" Stroke=\"#FF000000\"/>");
const std::string kMirror =
    "<psf:Feature name=\"psk:PageMirrorImage\"><psf:Option name=\"psk:MirrorImageWidth\"/></psf:Feature>";
// The mirror stage's flip of a whole page (whose width the scaling stage
// before it gives as the paper's).
const std::string kFlipped = "<Canvas RenderTransform=\"-1,0,0,1,";

// The pages of a package, in order.
std::vector<std::string> Pages(const fs::path& package) {
  std::vector<std::pair<std::string, std::string>> entries;
  std::string error;
  EXPECT_TRUE(ReadZipEntries(package.string(), &entries, &error)) << error;
  std::vector<std::string> pages;
  for (const auto& [name, bytes] : entries)
    if (name.size() > 6 && name.substr(name.size() - 6) == ".fpage") pages.push_back(bytes);
  return pages;
}

class QvPrintTest : public QvSystemRootTest {
 protected:
  void SetUp() override {
    QvSystemRootTest::SetUp();
    dir_ = RealPath(u"C:\\");
    ASSERT_EQ(Run(QVSPOOL_BIN, {"add-printer", "--package", QV_PACKAGE_DIR}), 0) << ReadRootFile(u"C:\\err");
    XpsBuildJob job;
    XpsBuildDocument d;
    d.pages = {{kPage, XpsTicket(kMirror), {}, 0}, {kPage, "", {}, 0}};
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
  std::ofstream(dir_ / "bad.xml") << "<psf:PrintTicket";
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
      {{"--printer", "KR-7300ZE series", "--ticket", (dir_ / "bad.xml").string(), job, "-o", out}, 1,
       "the ticket does not merge"},
  };
  for (const auto& c : cases) {
    int code = Run(QVPRINT_BIN, c.args);
    std::string err = ReadRootFile(u"C:\\err");
    EXPECT_EQ(code, c.code) << c.message << ": " << err;
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
    EXPECT_TRUE(NoOutput()) << c.message;
  }
}

TEST_F(QvPrintTest, PagesGoThroughTheMirrorFilterAsTheirTicketsAsk) {
  const std::string job = (dir_ / "job.xps").string(), out = (dir_ / "out.xps").string();
  ASSERT_EQ(Run(QVPRINT_BIN, {"--printer", "KR-7300ZE series", job, "-o", out}), 0) << ReadRootFile(u"C:\\err");
  EXPECT_NE(ReadRootFile(u"C:\\err").find("documents 1, pages 2"), std::string::npos) << ReadRootFile(u"C:\\err");
  std::vector<std::string> pages = Pages(out);
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_NE(pages[0].find(kFlipped), std::string::npos) << pages[0];
  EXPECT_EQ(pages[1].find(kFlipped), std::string::npos) << pages[1];
  EXPECT_FALSE(fs::exists(out + ".partial"));

  // The caller's ticket is merged over the user's: every page is flipped.
  std::ofstream(dir_ / "mirror.xml") << XpsTicket(kMirror);
  ASSERT_EQ(Run(QVPRINT_BIN, {"--printer", "KR-7300ZE series", "--ticket", (dir_ / "mirror.xml").string(), job,
                              "-o", out}),
            0)
      << ReadRootFile(u"C:\\err");
  pages = Pages(out);
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_NE(pages[1].find(kFlipped), std::string::npos) << pages[1];
}

TEST_F(QvPrintTest, ScalingFromTheUsersTicketIsMarkedDoneOnTheJob) {
  // A job whose parts carry no tickets: the scaling the user's ticket asks
  // for (the printer's default is a fit of the content) is done by the
  // scaling stage, and the job's ticket part says so for every later stage.
  XpsBuildJob plain;
  XpsBuildDocument d;
  d.pages = {{kPage, "", {}, 0}, {kPage, "", {}, 0}};
  plain.documents = {d};
  std::string error;
  ASSERT_TRUE(WriteXpsPackage((dir_ / "plain.xps").string(), plain, &error)) << error;
  const std::string job = (dir_ / "plain.xps").string(), out = (dir_ / "out.xps").string();
  auto ticketParts = [&](const std::string& infix) {
    std::vector<std::pair<std::string, std::string>> entries, found;
    EXPECT_TRUE(ReadZipEntries(out, &entries, &error)) << error;
    for (const auto& e : entries)
      if (e.first.rfind("PT_" + infix, 0) == 0) found.push_back(e);
    return found;
  };
  ASSERT_EQ(Run(QVPRINT_BIN, {"--printer", "KR-7300ZE series", job, "-o", out}), 0) << ReadRootFile(u"C:\\err");
  auto marked = ticketParts("SC_JOB_");
  ASSERT_EQ(marked.size(), 1u);
  const std::string& ticket = marked[0].second;
  size_t scaling = ticket.find("name=\"psk:PageScaling\"");
  ASSERT_NE(scaling, std::string::npos) << ticket;
  EXPECT_EQ(ticket.find("<psf:Option name=\"psk:None\"/>", scaling), ticket.find("<psf:Option", scaling)) << ticket;
  EXPECT_EQ(ticketParts("SC").size(), 1u);  // none for the documents or pages

  // A user's ticket that asks for no scaling: no ticket part at all.
  std::ofstream(dir_ / "none.xml") << XpsTicket(
      "<psf:Feature name=\"psk:PageScaling\"><psf:Option name=\"psk:None\"/></psf:Feature>");
  ASSERT_EQ(Run(QVPRINT_BIN, {"--printer", "KR-7300ZE series", "--ticket", (dir_ / "none.xml").string(), job, "-o", out}),
            0)
      << ReadRootFile(u"C:\\err");
  EXPECT_TRUE(ticketParts("SC").empty());
}

}  // namespace
