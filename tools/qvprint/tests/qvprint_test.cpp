// qvprint end to end: the real driver package installed into a fresh system
// root, each test running the program on it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <set>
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

// A folder outside the root that every account writes in, removed with the
// object.
struct Scratch {
  fs::path path;
  Scratch() {
    char tmpl[] = "/tmp/qvprint-XXXXXX";
    if (mkdtemp(tmpl)) path = tmpl;
    chmod(tmpl, 0777);
  }
  ~Scratch() {
    std::error_code ec;
    for (const auto& e : fs::recursive_directory_iterator(path, ec))
      if (e.is_directory()) fs::permissions(e.path(), fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path, ec);
  }
};

// A package's entries, with the numbers that differ from job to job (the
// ticket parts' names carry a count of their own) made one.
std::string Normalised(const fs::path& package) {
  std::vector<std::pair<std::string, std::string>> entries;
  std::string error;
  if (!ReadZipEntries(package.string(), &entries, &error)) return "unreadable: " + error;
  std::string all;
  for (const auto& [name, bytes] : entries) all += name + "\n" + bytes + "\n";
  std::string out;
  for (size_t i = 0; i < all.size();) {
    size_t j = i;
    while (j < all.size() && all[j] >= '0' && all[j] <= '9') ++j;
    if (j - i >= 6) {
      out += '#';
      i = j;
    } else {
      out += all[i++];
    }
  }
  return out;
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
    return RunLine(Command(program, args) + " >/dev/null 2>" + Quote((dir_ / "err").string()));
  }
  // The command line of a program on this root, as the administrator or, with
  // `other`, as an ordinary account whose identity follows from its uid.
  std::string Command(const std::string& program, const std::vector<std::string>& args, bool other = false) const {
    std::string line = other ? "setpriv --reuid=65534 --regid=65534 --clear-groups env -u QV_ADMIN -u QV_USER QV_ROOT=" +
                                   Quote(Root()) + " "
                             : "env QV_ROOT=" + Quote(Root()) + " QV_ADMIN=1 ";
    line += Quote(program);
    for (const auto& a : args) line += " " + Quote(a);
    return line;
  }
  static int RunLine(const std::string& line) {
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
      {{"--printer", "KR-7300ZE series", "--bogus", job, "-o", out}, 2, "unknown option --bogus"},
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
  // Not on a terminal: a line per document and one with the totals.
  std::string err = ReadRootFile(u"C:\\err");
  EXPECT_NE(err.find("qvprint: document 1: 2 pages\n"), std::string::npos) << err;
  EXPECT_NE(err.find(": 1 document, 2 pages\n"), std::string::npos) << err;
  ASSERT_EQ(Run(QVPRINT_BIN, {"--quiet", "--printer", "KR-7300ZE series", job, "-o", out}), 0);
  EXPECT_EQ(ReadRootFile(u"C:\\err"), "");
  // On a terminal: one line rewritten in place, then the totals.
  if (RunLine("command -v script >/dev/null") == 0) {
    ASSERT_EQ(RunLine("script -qec " + Quote(Command(QVPRINT_BIN, {"--printer", "KR-7300ZE series", job, "-o", out})) +
                      " /dev/null >" + Quote((dir_ / "err").string())),
              0);
    err = ReadRootFile(u"C:\\err");
    EXPECT_NE(err.find("\rqvprint: documents 1, pages 1\rqvprint: documents 1, pages 2"), std::string::npos) << err;
    EXPECT_EQ(err.find("document 1:"), std::string::npos) << err;
    EXPECT_NE(err.find(": 1 document, 2 pages"), std::string::npos) << err;
  }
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

// Where the printer data goes: each case prints the job to an OUT of its kind
// and checks what it finds afterwards.
TEST_F(QvPrintTest, TheOutputIsWrittenAsItsKindAsks) {
  const std::string job = (dir_ / "job.xps").string();
  Scratch folder;
  const fs::path& scratch = folder.path;
  const fs::path reference = scratch / "reference.xps";
  ASSERT_EQ(Run(QVPRINT_BIN, {"--printer", "KR-7300ZE series", job, "-o", reference.string()}), 0)
      << ReadRootFile(u"C:\\err");
  const std::string expected = Normalised(reference);
  ASSERT_EQ(Pages(reference).size(), 2u);
  const bool root = geteuid() == 0;
  auto print = [&](const std::string& out, const std::string& redirect = "", bool other = false) {
    return RunLine(Command(QVPRINT_BIN, {"--printer", "KR-7300ZE series", job, "-o", out}, other) + redirect + " 2>" +
                   Quote((scratch / "err").string()));
  };
  // Nothing but the given names is left in a folder.
  auto only = [](const fs::path& folder, std::set<std::string> names) {
    std::set<std::string> found;
    for (const auto& e : fs::directory_iterator(folder)) found.insert(e.path().filename().string());
    return found == names;
  };

  const struct Case {
    const char* name;
    std::function<int()> run;
    const char* error;  // null: the job prints
    std::function<void()> check;
  } cases[] = {
      {"a new file", [&] { return print((scratch / "new.xps").string()); }, nullptr,
       [&] {
         EXPECT_TRUE(Normalised(scratch / "new.xps") == expected);
         struct stat st;
         ASSERT_EQ(stat((scratch / "new.xps").c_str(), &st), 0);
         mode_t mask = umask(0);
         umask(mask);
         EXPECT_EQ(st.st_mode & 0777, 0666u & ~mask);  // the usual mode, not the temporary file's
       }},
      {"an existing file",
       [&] {
         std::ofstream(scratch / "old.xps") << "old";
         chmod((scratch / "old.xps").c_str(), 0640);
         return print((scratch / "old.xps").string());
       },
       nullptr,
       [&] {
         EXPECT_TRUE(Normalised(scratch / "old.xps") == expected);
         struct stat st;
         ASSERT_EQ(stat((scratch / "old.xps").c_str(), &st), 0);
         EXPECT_EQ(st.st_mode & 0777, 0640u);
       }},
      {"a symbolic link",
       [&] {
         fs::create_directories(scratch / "sub");
         std::ofstream(scratch / "sub" / "target.xps") << "old";
         fs::create_symlink("sub/target.xps", scratch / "link.xps");
         return print((scratch / "link.xps").string());
       },
       nullptr,
       [&] {
         EXPECT_TRUE(fs::is_symlink(scratch / "link.xps"));
         EXPECT_TRUE(Normalised(scratch / "sub" / "target.xps") == expected);
         EXPECT_TRUE(only(scratch / "sub", {"target.xps"}));
       }},
      {"a FIFO read by another process",
       [&] {
         EXPECT_EQ(mkfifo((scratch / "fifo").c_str(), 0666), 0);
         auto reader = std::async(std::launch::async, [&] {
           return RunLine("timeout 120 cat " + Quote((scratch / "fifo").string()) + " >" + Quote((scratch / "read").string()));
         });
         int code = print((scratch / "fifo").string());
         EXPECT_EQ(reader.get(), 0);
         return code;
       },
       nullptr,
       [&] {
         EXPECT_TRUE(Normalised(scratch / "read") == expected);
         EXPECT_EQ(fs::status(scratch / "fifo").type(), fs::file_type::fifo);
       }},
      {"standard output", [&] { return print("-", " >" + Quote((scratch / "stdout").string())); }, nullptr,
       [&] { EXPECT_TRUE(Normalised(scratch / "stdout") == expected); }},
      {"a missing folder", [&] { return print((scratch / "none" / "out.xps").string()); }, "does not exist",
       [&] { EXPECT_FALSE(fs::exists(scratch / "none")); }},
      {"a folder without write permission",
       [&] {
         fs::create_directories(scratch / "ro");
         std::ofstream(scratch / "ro" / "out.xps") << "old";
         chmod((scratch / "ro").c_str(), 0555);
         chmod(Root().c_str(), 0755);  // the other account reads the root
         return print((scratch / "ro" / "out.xps").string(), "", root);
       },
       "Permission denied",
       [&] {
         EXPECT_EQ(Slurp(scratch / "ro" / "out.xps"), "old");
         EXPECT_TRUE(only(scratch / "ro", {"out.xps"}));
       }},
      {"a device that is full", [&] { return print("/dev/full"); }, "No space left on device",
       [&] { EXPECT_EQ(fs::status("/dev/full").type(), fs::file_type::character); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int code = c.run();
    std::string err = Slurp(scratch / "err");
    if (!c.error) {
      EXPECT_EQ(code, 0) << err;
    } else {
      EXPECT_EQ(code, 1) << err;
      EXPECT_NE(err.find(c.error), std::string::npos) << err;
      // A place that cannot be written fails before the job's first page.
      if (std::string(c.error) != "No space left on device") {
        EXPECT_EQ(err.find("document"), std::string::npos) << err;
      }
    }
    c.check();
    for (const auto& e : fs::recursive_directory_iterator(scratch))
      EXPECT_EQ(e.path().string().find(".partial"), std::string::npos) << e.path();
  }

  // A file system that fills up: the cause is named, the old OUT stays and
  // no temporary file is left (in a small file system of its own).
  if (!root) return;
  fs::create_directories(scratch / "small");
  std::ofstream(scratch / "small-old") << "old";
  std::string small = Quote((scratch / "small").string());
  std::string line = "unshare -m sh -c " +
                     Quote("mount -t tmpfs -o size=64k tmpfs " + small + " || exit 99; cp " +
                           Quote((scratch / "small-old").string()) + " " + small + "/out.xps; head -c 1m /dev/zero >" +
                           small + "/fill 2>/dev/null; " +
                           Command(QVPRINT_BIN, {"--printer", "KR-7300ZE series", job, "-o",
                                                 (scratch / "small" / "out.xps").string()}) +
                           " 2>" + Quote((scratch / "err").string()) + "; code=$?; ls -A " + small + " >" +
                           Quote((scratch / "listing").string()) + "; cat " + small + "/out.xps >" +
                           Quote((scratch / "after").string()) + "; exit $code");
  int code = RunLine(line);
  if (code == 99) GTEST_SKIP() << "no tmpfs can be mounted here";
  EXPECT_EQ(code, 1) << Slurp(scratch / "err");
  EXPECT_NE(Slurp(scratch / "err").find("No space left on device"), std::string::npos) << Slurp(scratch / "err");
  EXPECT_EQ(Slurp(scratch / "listing"), "fill\nout.xps\n");
  EXPECT_EQ(Slurp(scratch / "after"), "old");
}

TEST_F(QvPrintTest, AJobFromStandardInputPrintsAsTheFileDoes) {
  const std::string job = (dir_ / "job.xps").string();
  const std::string fromFile = (dir_ / "file.xps").string(), fromInput = (dir_ / "input.xps").string();
  ASSERT_EQ(Run(QVPRINT_BIN, {"--printer", "KR-7300ZE series", job, "-o", fromFile}), 0) << ReadRootFile(u"C:\\err");
  ASSERT_EQ(RunLine(Command(QVPRINT_BIN, {"--printer", "KR-7300ZE series", "-", "-o", fromInput}) + " <" + Quote(job) +
                    " 2>" + Quote((dir_ / "err").string())),
            0)
      << ReadRootFile(u"C:\\err");
  EXPECT_TRUE(Normalised(fromInput) == Normalised(fromFile));
  EXPECT_EQ(Pages(fromInput).size(), 2u);
  // What is no package is refused as from a file.
  EXPECT_EQ(RunLine(Command(QVPRINT_BIN, {"--printer", "KR-7300ZE series", "-", "-o", fromInput}) +
                    " </dev/null 2>" + Quote((dir_ / "err").string())),
            1);
  EXPECT_NE(ReadRootFile(u"C:\\err").find("(0x"), std::string::npos) << ReadRootFile(u"C:\\err");
}

// A printer that root installed is every local account's to print on, as a
// shared printer is; its settings stay the administrator's.
TEST_F(QvPrintTest, AnotherAccountPrintsOnAPrinterRootInstalled) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as a second account";
  chmod(Root().c_str(), 0755);
  Scratch folder;
  const fs::path& scratch = folder.path;
  const std::string out = Quote((scratch / "out").string()), err = Quote((scratch / "err").string());
  auto as = [&](const std::string& program, const std::vector<std::string>& args) {
    return RunLine(Command(program, args, true) + " >" + out + " 2>" + err);
  };
  ASSERT_EQ(as(QVSPOOL_BIN, {"list"}), 0) << Slurp(scratch / "err");
  EXPECT_EQ(Slurp(scratch / "out"), "KR-7300ZE series\n");
  ASSERT_EQ(as(QVPT_BIN, {"capabilities", "--printer", "KR-7300ZE series"}), 0) << Slurp(scratch / "err");
  EXPECT_NE(Slurp(scratch / "out").find("PrintCapabilities"), std::string::npos);
  const fs::path printed = scratch / "printed.xps";
  ASSERT_EQ(as(QVPRINT_BIN, {"--printer", "KR-7300ZE series", (dir_ / "job.xps").string(), "-o", printed.string()}), 0)
      << Slurp(scratch / "err");
  EXPECT_EQ(Pages(printed).size(), 2u);
  EXPECT_EQ(as(QVSPOOL_BIN, {"set", "--name", "KR-7300ZE series", "ACC", "dword", "1"}), 1);
  EXPECT_NE(Slurp(scratch / "err").find("access denied"), std::string::npos) << Slurp(scratch / "err");
}

}  // namespace
