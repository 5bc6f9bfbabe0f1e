// A job server for the scripted core: it mounts the front end's devices as
// the boot file would (and each drive its mount text names), records each
// job's configuration text and job data,
// and lets a test act as the core during a job (on the RIP thread, after the
// job's data has ended). The quit text ends it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ripcore/scripted.h"

namespace server {

struct Job {
  std::string config;               // the configuration text, without the trailer
  std::vector<std::string> pieces;  // the job data, one piece per hand-over
  std::string data() const;
};

// Written on the RIP thread; read on the test's thread between jobs.
std::vector<Job>& jobs();

using Hook = std::function<void(kxscript::Core&, Job&)>;
void onJob(Hook hook);
// Makes the next KxDllStart serve jobs.
void install();
// The working size and the renderer threads the front end handed over at start.
size_t workingSize();
intptr_t renderThreads();

// Helpers for hooks.
KxDevice* device(const char* name);
// Sets ConfigJobFailed, as the core does when a job's data ends in an error.
void failJob();
int32_t setInt(KxDevice* dev, const char* name, int32_t value);
int32_t setBool(KxDevice* dev, const char* name, bool value);
int32_t setReal(KxDevice* dev, const char* name, float value);
int32_t setString(KxDevice* dev, const char* name, const std::string& value);

// A page as the core renders it into %pagebuffer%.
struct Page {
  int32_t width = 8, height = 64, bandHeight = 64;  // one band of 1536 bytes
  int32_t channels = 3, depth = 8, style = 2;
  int32_t pageNumber = 1;
  bool negative = false;
  uint8_t fill = 0x11;
  bool printPage = true;     // false: the page is painted in passes
  int32_t separation = 0;    // above 0: Separation and NumSeparations 1
};
struct PageResult {
  int32_t open = 0;                    // the descriptor, or -1
  std::vector<int32_t> writes;         // each band's result
  std::vector<int32_t> tickles;        // each band's tickle result, when tickled
  int32_t close = 0;
};
// Sets the page's parameters and opens it: the descriptor, or -1.
int32_t openPage(const Page& page);
// The bytes of a page's band: a ramp that starts at fill + index.
std::vector<uint8_t> bandBytes(const Page& page, int32_t index);
// Seeks to a band (unless told not to) and writes it.
int32_t writeBand(int32_t d, const Page& page, int32_t index, bool seek = true);
int32_t bandsOf(const Page& page);
// Opens, seeks and writes every band (the last padded), tickling after each
// band when asked, and closes; stops at the first failed band or tickle and
// aborts the page then.
PageResult renderPage(const Page& page, bool tickle = false);
// Ends the job's pages: PageNumber 0.
int32_t endPages();

}  // namespace server
