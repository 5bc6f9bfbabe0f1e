// Small helpers the benchmark programs share: locale-free figures, the
// resident set, figures reported against their targets, and a timed run.
#pragma once

#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace qvbench {

// The value with the digits after the point, whatever the locale.
inline std::string Number(double value, int digits) {
  char text[64];
  auto result = std::to_chars(text, text + sizeof(text), value, std::chars_format::fixed, digits);
  return std::string(text, result.ptr);
}

// This process's resident set, in kilobytes.
inline long ResidentKilobytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  return 0;
}

// Figures with an upper limit: Report prints "<label>: <value>" at once and
// keeps the target; PrintTargets prints "target <label> at most <limit>: met"
// (or "missed") for each, at the end.
class Targets {
 public:
  void Report(const std::string& label, double value, double limit) {
    std::printf("%s: %s\n", label.c_str(), Number(value, 3).c_str());
    std::fflush(stdout);
    targets_.push_back({label + " at most " + Number(limit, 0), value <= limit});
  }
  void PrintTargets() const {
    for (const Target& t : targets_) std::printf("target %s: %s\n", t.line.c_str(), t.met ? "met" : "missed");
  }

 private:
  struct Target {
    std::string line;
    bool met;
  };
  std::vector<Target> targets_;
};

// The mean seconds of a run of work (after one run to warm up), over at
// least minRuns runs and about the seconds given.
inline double TimedRuns(const std::function<void()>& work, int minRuns, double seconds = 0.5) {
  work();
  double total = 0;
  int runs = 0;
  while (runs < minRuns || total < seconds) {
    const auto start = std::chrono::steady_clock::now();
    work();
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ++runs;
  }
  return total / runs;
}

}  // namespace qvbench
