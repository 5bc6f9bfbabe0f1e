// bench_riphost: five jobs at once in one pipeline process (qvprint --jobs)
// through the installed configuration, each a generated job of 6 Letter
// pages with the per-user ticket asking PageResolution 300. pool-5 prints on
// five printers, so the in-process RIP filter takes one job and four filter
// hosts the others; pool-1 (the floor) on one printer, so the in-process
// filter takes one job and one host the rest, one after another. Each pool
// has its own process and is timed after two rounds that start its hosts (a
// printer whose job took the in-process filter in the first round gets its
// host in a later one), over seven rounds, of which the median counts; the
// two pools take their rounds in turn, so that both see the machine as it is
// at the time (one round alone varies by a tenth on a busy machine).
//
//   bench_riphost [QVPRINT]
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "benchjob.h"

namespace fs = std::filesystem;
using namespace qvbench;

namespace {

const char kResolution300[] =
    "<psf:Feature name=\"psk:PageResolution\"><psf:Option>"
    "<psf:ScoredProperty name=\"psk:ResolutionX\"><psf:Value xsi:type=\"xsd:integer\">300</psf:Value>"
    "</psf:ScoredProperty><psf:ScoredProperty name=\"psk:ResolutionY\"><psf:Value xsi:type=\"xsd:integer\">300"
    "</psf:Value></psf:ScoredProperty></psf:Option></psf:Feature>";

constexpr int kJobs = 5;
constexpr int kPages = 6;
constexpr int kRounds = 7;

// One qvprint --jobs process fed round by round through a pipe.
class JobsProcess {
 public:
  explicit JobsProcess(const std::string& qvprint) {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      int devnull = open("/dev/null", O_WRONLY);
      if (devnull >= 0) dup2(devnull, 2);
      close(in[1]);
      close(out[0]);
      execl(qvprint.c_str(), qvprint.c_str(), "--jobs", "-", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    to_ = fdopen(in[1], "w");
    from_ = fdopen(out[0], "r");
  }
  ~JobsProcess() {
    if (to_) fclose(to_);
    if (from_) fclose(from_);
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
  }
  // Starts the lines' jobs and waits for their results; the seconds, or a
  // negative number when a job failed.
  double Round(const std::vector<std::string>& lines) {
    if (!to_ || !from_) return -1;
    auto start = std::chrono::steady_clock::now();
    for (const std::string& line : lines) std::fprintf(to_, "%s\n", line.c_str());
    std::fflush(to_);
    bool ok = true;
    char text[4096];
    for (size_t i = 0; i < lines.size(); ++i) {
      if (!std::fgets(text, sizeof text, from_)) return -1;
      if (!std::strstr(text, ": printed, 6 pages")) {
        std::fprintf(stderr, "bench_riphost: %s", text);
        ok = false;
      }
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return ok ? seconds : -1;
  }

 private:
  pid_t pid_ = -1;
  FILE* to_ = nullptr;
  FILE* from_ = nullptr;
};

}  // namespace

int main(int argc, char** argv) {
  BenchSystem system("bench_riphost", argc, argv);
  if (!system.ready()) return 1;
  signal(SIGPIPE, SIG_IGN);
  std::vector<std::string> printers;
  for (int i = 1; i <= kJobs; ++i) {
    printers.push_back(i == 1 ? "KR-7300ZE series" : "KR-7300ZE series " + std::to_string(i));
    if (!system.AddPrinter(printers.back())) {
      std::fprintf(stderr, "bench_riphost: the printers cannot be installed\n");
      return 1;
    }
  }
  std::string job = system.Path("job.xps"), ticket = system.Path("ticket.xml");
  std::ofstream(ticket) << XpsTicket(kResolution300);
  if (!WriteJob(job, kPages, system.font, system.png)) return 1;
  auto lines = [&](int printerCount) {
    std::vector<std::string> out;
    for (int i = 0; i < kJobs; ++i)
      out.push_back(printers[i % printerCount] + "\t" + job + "\t" + system.Path("out" + std::to_string(i) + ".pwg") +
                    "\t--ticket\t" + ticket);
    return out;
  };
  const int pools[2] = {kJobs, 1};
  JobsProcess pool5(system.qvprint), pool1(system.qvprint);
  JobsProcess* processes[2] = {&pool5, &pool1};
  std::vector<double> rounds[2];
  bool ok = true;
  for (int warm = 0; warm < 2; ++warm)  // starts the hosts
    for (int p = 0; ok && p < 2; ++p) ok = processes[p]->Round(lines(pools[p])) >= 0;
  for (int r = 0; ok && r < kRounds; ++r) {
    for (int p = 0; ok && p < 2; ++p) {
      double t = processes[p]->Round(lines(pools[p]));
      ok = t >= 0;
      rounds[p].push_back(t);
    }
  }
  if (!ok) {
    std::fprintf(stderr, "bench_riphost: a job failed (%s)\n", system.qvprint.c_str());
    return 1;
  }
  double seconds[2];
  for (int p = 0; p < 2; ++p) {
    std::sort(rounds[p].begin(), rounds[p].end());
    seconds[p] = rounds[p][kRounds / 2];
  }
  cpu_set_t set;
  CPU_ZERO(&set);
  int cores = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
  const double pages = kJobs * kPages;
  std::printf("pool-5, %d jobs of %d pages at 300 dpi on 5 printers: %.2f s (median of %d rounds), %.2f pages/s\n", kJobs,
              kPages, seconds[0], kRounds, pages / seconds[0]);
  std::printf("pool-1, %d jobs of %d pages at 300 dpi on 1 printer: %.2f s (median of %d rounds), %.2f pages/s\n", kJobs,
              kPages, seconds[1], kRounds, pages / seconds[1]);
  std::printf("cores: %d\n", cores);
  std::printf("ratio pool-5/pool-1 throughput: %.2f\n", seconds[1] / seconds[0]);
  return 0;
}
