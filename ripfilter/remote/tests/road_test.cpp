// The installed printer's RIP stage, which loads qvfremote: jobs run in this
// process or, while this process's qvfrip is busy, in filter hosts started
// as local servers; a host that dies fails only its own job.
#include <dirent.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "installed_printer.h"
#include "user_ticket.h"
#include "win32/modules.h"
#include "win32/settings.h"
#include "win32/windows.h"

namespace {

namespace fs = std::filesystem;

const CLSID kStreamClass = QvGuid("{5485828F-EA09-4D89-8015-120600F9DB70}");
const CLSID kPackageClass = QvGuid("{A88B6C55-EDD0-45F0-88C3-47CD82FF6B98}");
const HRESULT kDisconnected = static_cast<HRESULT>(0x80010108);

std::string Bytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

// A file under /proc of a process that may end while it is read: its read
// fails then, and the process counts as gone (empty text).
std::string ProcFile(const std::string& path) {
  std::string text;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char buffer[4096];
  for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) != 0;) {
    if (n < 0) {
      if (errno == EINTR) continue;
      text.clear();
      break;
    }
    text.append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  return text;
}

// The filter hosts the process started that still run (by default this one).
std::vector<pid_t> Hosts(pid_t parent = getpid()) {
  std::vector<pid_t> hosts;
  DIR* proc = opendir("/proc");
  while (dirent* e = proc ? readdir(proc) : nullptr) {
    pid_t pid = static_cast<pid_t>(std::atoi(e->d_name));
    if (pid <= 0) continue;
    std::string stat = ProcFile("/proc/" + std::string(e->d_name) + "/stat");
    size_t close = stat.rfind(')');
    if (close == std::string::npos || stat.find("(qvriphost.EXE)") == std::string::npos) continue;
    if (std::atoi(stat.c_str() + close + 4) == parent && stat[close + 2] != 'Z') hosts.push_back(pid);
  }
  if (proc) closedir(proc);
  return hosts;
}

// Whether the process still runs (a zombie no longer does).
bool Runs(pid_t pid) {
  std::string stat = ProcFile("/proc/" + std::to_string(pid) + "/stat");
  size_t close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

// The bytes the process has read so far, sockets included: a host reads the
// job it runs from its connection, an idle host reads nothing.
long long BytesRead(pid_t pid) {
  std::string io = ProcFile("/proc/" + std::to_string(pid) + "/io");
  size_t at = io.find("rchar: ");
  return at == std::string::npos ? -1 : std::atoll(io.c_str() + at + 7);
}

class RemoteRoadTest : public InstalledPrinterTest {
 protected:
  void SetUp() override {
    InstalledPrinterTest::SetUp();
    dir_ = RealPath(u"C:\\");
    // The pipeline's program lies in the system folder.
    QvSetSetting("QV_MODULE_PATH", "C:\\Windows\\System32\\qvprint.exe");
    std::u16string config, message;
    std::vector<QvPipelineFilter> all;
    ASSERT_EQ(QvFindPipelineConfig(printer_, &config, &message), S_OK);
    ASSERT_EQ(QvReadPipelineConfig(config.c_str(), &all, &message), S_OK);
    folder_ = config.substr(0, config.rfind(u'\\'));
    ASSERT_EQ(all.back().clsid, kStreamClass);
    ASSERT_EQ(all.back().library, u"qvfremote.so");
    rip_ = all.back();
    ticket_ = PrinterUserTicket(printer_, kPrinter);
  }
  std::string Path(const std::string& name) const { return (fs::path(dir_) / name).string(); }

  QvPipelineFilter Stage(REFCLSID clsid) const {
    QvPipelineFilter stage = rip_;
    stage.clsid = clsid;
    if (clsid == kPackageClass) stage.input = IID_IXpsDocumentProvider;
    return stage;
  }

  std::string WriteJob(const std::string& name, size_t pages) {
    XpsBuildJob job;
    XpsBuildDocument d;
    for (size_t i = 0; i < pages; ++i)
      d.pages.push_back({XpsPageMarkup(816, 1056,
                                       "<Path Data=\"M 96,96 L 700,96 L 700,500 L 96,500 Z\" Fill=\"#FF2060C0\"/>"),
                         "", {}, 0});
    job.documents = {d};
    std::string error;
    EXPECT_TRUE(WriteXpsPackage(Path(name), job, &error)) << error;
    return Path(name);
  }

  HRESULT Run(const QvPipelineFilter& stage, const std::string& in, const std::string& out,
              std::u16string* message, const char16_t* printer = kPrinter) {
    CComPtr<IPrintPipelinePropertyBag> bag;
    CComPtr<IPrintWriteStream> output;
    HRESULT hr = QvCreatePropertyBag(&bag);
    if (SUCCEEDED(hr)) hr = QvFillJobProperties(bag, printer, 3, printer_, ticket_, nullptr);
    if (SUCCEEDED(hr)) hr = QvCreateFileWriteStream(out, &output);
    if (FAILED(hr)) return hr;
    QvPipelineJob job{in, output, bag, nullptr, folder_};
    return QvRunPipeline(job, {stage}, message);
  }

  // A filter of this process's qvfrip kept alive: qvfremote finds it busy
  // and runs the next jobs in hosts.
  void HoldInProcessFilter() {
    HMODULE rip = LoadLibraryW((folder_ + u"\\qvfrip.so").c_str());
    ASSERT_NE(rip, nullptr);
    auto entry = reinterpret_cast<HRESULT (*)(REFCLSID, REFIID, void**)>(GetProcAddress(rip, "DllGetClassObject"));
    ASSERT_NE(entry, nullptr);
    ASSERT_EQ(entry(kStreamClass, IID_IPrintPipelineFilter, reinterpret_cast<void**>(&held_)), S_OK);
  }

  // Installs printers "KR-7300ZE series 2" to "... N"; gives all N names,
  // the fixture's printer first.
  std::vector<std::string> Printers(int n) {
    std::vector<std::string> printers = {"KR-7300ZE series"};
    for (int i = 2; i <= n; ++i) {
      printers.push_back("KR-7300ZE series " + std::to_string(i));
      std::string line = "env QV_ROOT=" + Quote(Root()) + " QV_ADMIN=1 " + Quote(QVSPOOL_BIN) +
                         " add-printer --name " + Quote(printers.back()) + " --package " + Quote(QV_PACKAGE_DIR) +
                         " >/dev/null 2>&1";
      EXPECT_EQ(std::system(line.c_str()), 0);
    }
    return printers;
  }

  std::string dir_, ticket_;
  std::u16string folder_;
  QvPipelineFilter rip_;
  CComPtr<IPrintPipelineFilter> held_;
};

// The same job gives the same printer data in this process and through a
// host, for both classes; a host runs as this process's child.
TEST_F(RemoteRoadTest, TheSamePrinterDataInProcessAndThroughAHost) {
  const std::string job = WriteJob("job.xps", 2);
  std::u16string message;
  for (const CLSID& clsid : {kStreamClass, kPackageClass}) {
    ASSERT_EQ(Run(Stage(clsid), job, Path("local.pwg"), &message), S_OK) << QvUtf16ToUtf8(message);
    EXPECT_TRUE(Hosts().empty());
  }
  const std::string local = Bytes(Path("local.pwg"));
  ASSERT_GT(local.size(), 1000u);
  HoldInProcessFilter();
  for (const CLSID& clsid : {kStreamClass, kPackageClass}) {
    ASSERT_EQ(Run(Stage(clsid), job, Path("hosted.pwg"), &message), S_OK) << QvUtf16ToUtf8(message);
    EXPECT_TRUE(local == Bytes(Path("hosted.pwg")));
    EXPECT_EQ(Hosts().size(), 1u);  // one printer, one host for both jobs
  }
}

// A host killed mid-job fails that job soon with the channel's error; the
// printer's next job prints on a new host.
TEST_F(RemoteRoadTest, AKilledHostFailsItsJobAndIsReplaced) {
  const std::string small = WriteJob("small.xps", 1), large = WriteJob("large.xps", 40);
  std::u16string message;
  HoldInProcessFilter();
  ASSERT_EQ(Run(Stage(kStreamClass), small, Path("first.pwg"), &message), S_OK) << QvUtf16ToUtf8(message);
  std::vector<pid_t> hosts = Hosts();
  ASSERT_EQ(hosts.size(), 1u);
  HRESULT result = S_OK;
  std::thread job([&] {
    std::u16string m;
    result = Run(Stage(kStreamClass), large, Path("killed.pwg"), &m);
  });
  // Once printer data flows, the host dies.
  for (int i = 0; i < 600 && (!fs::exists(Path("killed.pwg")) || fs::file_size(Path("killed.pwg")) == 0); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  kill(hosts[0], SIGKILL);
  auto killed = std::chrono::steady_clock::now();
  job.join();
  EXPECT_LT(std::chrono::steady_clock::now() - killed, std::chrono::seconds(5));
  EXPECT_EQ(result, kDisconnected);
  ASSERT_EQ(Run(Stage(kStreamClass), small, Path("second.pwg"), &message), S_OK) << QvUtf16ToUtf8(message);
  std::vector<pid_t> now = Hosts();
  ASSERT_EQ(now.size(), 1u);
  EXPECT_NE(now[0], hosts[0]);
  EXPECT_TRUE(Bytes(Path("first.pwg")) == Bytes(Path("second.pwg")));
}

// qvprint --jobs: five jobs at once for five printers (the in-process filter
// and four hosts) print what one job alone prints; bad lines are usage errors.
TEST_F(RemoteRoadTest, QvprintRunsJobsAtOnceThroughHosts) {
  const std::string job = WriteJob("job.xps", 2);
  const std::vector<std::string> printers = Printers(5);
  std::ofstream lines(Path("jobs.txt"));
  for (size_t i = 0; i < printers.size(); ++i)
    lines << printers[i] << "\t" << job << "\t" << Path("out" + std::to_string(i) + ".pwg") << "\n";
  lines << printers[0] << "\t-\t" << Path("x.pwg") << "\n";
  lines << printers[0] << "\t" << job << "\t" << Path("x.pwg") << "\t--preview\t" << Path("pv") << "\n";
  lines << "Nobody's printer\t" << job << "\t" << Path("x.pwg") << "\n";
  lines.close();
  const std::string qvprint = "env QV_ROOT=" + Quote(Root()) + " QV_ADMIN=1 " + Quote(QVPRINT_BIN);
  // One job alone, then the lines.
  ASSERT_EQ(std::system((qvprint + " --printer " + Quote(printers[4]) + " " + Quote(job) + " -o " +
                         Quote(Path("alone.pwg")) + " 2>/dev/null").c_str()),
            0);
  int status = std::system((qvprint + " --jobs - <" + Quote(Path("jobs.txt")) + " >" + Quote(Path("results")) +
                            " 2>/dev/null").c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 2);
  const std::string results = Bytes(Path("results"));
  for (int n = 1; n <= 5; ++n)
    EXPECT_NE(results.find("job " + std::to_string(n) + ": printed, 2 pages\n"), std::string::npos) << results;
  EXPECT_NE(results.find("job 6: failed: usage"), std::string::npos) << results;
  EXPECT_NE(results.find("job 7: failed: usage"), std::string::npos) << results;
  EXPECT_NE(results.find("job 8: failed: there is no printer"), std::string::npos) << results;
  const std::string alone = Bytes(Path("alone.pwg"));
  for (size_t i = 0; i < printers.size(); ++i) EXPECT_TRUE(alone == Bytes(Path("out" + std::to_string(i) + ".pwg"))) << i;
}

// While this process's filter is busy, six printers in turn get hosts 0 to
// 4, then host 0 again; the third printer's second job goes to host 2 again.
TEST_F(RemoteRoadTest, PrintersTakeTheFiveHostsInTurn) {
  const std::string job = WriteJob("job.xps", 1);
  const std::vector<std::string> printers = Printers(6);
  HoldInProcessFilter();
  std::u16string message;
  std::vector<pid_t> slots;  // the hosts in the order they started
  auto print = [&](const std::string& printer) {
    std::vector<long long> before;
    for (pid_t host : slots) before.push_back(BytesRead(host));
    const std::u16string name = QvUtf8ToUtf16(printer);
    EXPECT_EQ(Run(Stage(kStreamClass), job, Path("out.pwg"), &message, name.c_str()), S_OK) << QvUtf16ToUtf8(message);
    for (pid_t host : Hosts())
      if (std::find(slots.begin(), slots.end(), host) == slots.end()) {
        slots.push_back(host);  // a new host ran it
        return static_cast<int>(slots.size()) - 1;
      }
    // No new host: the one that read the job ran it.
    int busiest = -1;
    long long most = 0;
    for (size_t i = 0; i < slots.size(); ++i)
      if (BytesRead(slots[i]) - before[i] > most) most = BytesRead(slots[i]) - before[i], busiest = static_cast<int>(i);
    return busiest;
  };
  for (int i = 0; i < 5; ++i) EXPECT_EQ(print(printers[i]), i);
  ASSERT_EQ(slots.size(), 5u);
  if (BytesRead(slots[0]) < 0) GTEST_SKIP() << "the hosts' read counts are not readable here";
  EXPECT_EQ(print(printers[5]), 0);
  EXPECT_EQ(print(printers[2]), 2);
  EXPECT_EQ(Hosts().size(), 5u);
}

// Killing the pipeline process ends its hosts within 5 s.
TEST_F(RemoteRoadTest, KillingThePipelineProcessEndsItsHosts) {
  const std::string job = WriteJob("large.xps", 40);
  const std::vector<std::string> printers = Printers(2);
  int lines[2];
  ASSERT_EQ(pipe(lines), 0);
  pid_t qvprint = fork();
  ASSERT_GE(qvprint, 0);
  if (qvprint == 0) {
    dup2(lines[0], 0);
    close(lines[0]);
    close(lines[1]);
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    setenv("QV_ROOT", Root().c_str(), 1);
    setenv("QV_ADMIN", "1", 1);
    execl(QVPRINT_BIN, QVPRINT_BIN, "--jobs", "-", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(lines[0]);
  // Two long jobs: the first holds qvprint's own filter, the second a host.
  std::string text;
  for (size_t i = 0; i < printers.size(); ++i)
    text += printers[i] + "\t" + job + "\t" + Path("out" + std::to_string(i) + ".pwg") + "\n";
  ASSERT_EQ(write(lines[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
  std::vector<pid_t> hosts;
  for (int i = 0; i < 600 && hosts.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    hosts = Hosts(qvprint);
  }
  ASSERT_EQ(hosts.size(), 1u);
  kill(qvprint, SIGKILL);
  auto killed = std::chrono::steady_clock::now();
  waitpid(qvprint, nullptr, 0);
  close(lines[1]);
  while (Runs(hosts[0]) && std::chrono::steady_clock::now() - killed < std::chrono::seconds(10))
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(Runs(hosts[0]));
  EXPECT_LT(std::chrono::steady_clock::now() - killed, std::chrono::seconds(5));
}

}  // namespace
