// The core's XPS jobs: the page device, the package forms, the checked
// temporary copy of each package, page rendering and the bands handed to
// %pagebuffer%.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "interp.h"
#include "xpswalk.h"
#include "zipread.h"

namespace kxjob {

// A package copied into a temporary file and checked.
struct Package {
  std::string path;                      // the temporary file
  std::unique_ptr<kxzip::Archive> archive;
  bool ok = false;
  kxxps::Refusal refusal;
};

// A new temporary file, removed at the job's end; its stream is open for
// writing. Null on failure.
FILE* createTempFile(std::string& path);
// Opens and checks the archive of a package whose temporary file is written.
void checkArchive(Package& package, const std::string& source);
// Prints "XPS package refused: " with the reason and part and fails the job.
void refuse(kxps::Interp& in, const kxxps::Refusal& refusal);
// Sets the configuration device's ConfigJobFailed.
void failJob();
// Copies the rest of a file forward into a temporary file; a read error
// fails with the file's error.
void copyFile(kxps::Interp& in, kxps::File& source, FILE* out);

// The interpreter that runs jobs (for the core's devices that run text).
kxps::Interp* activeInterp();

// Called by the job server at the end of every job: a job that opened a
// page ends at the page buffer (PageNumber 0), temporary files go.
void endJob(kxps::Interp& in);

// %XPSStream% (device type 26).
KxDeviceType* xpsStreamDeviceType();
// The package the stream device read for this job, or null.
Package* xpsStreamPackage();
void xpsStreamJobEnd();

}  // namespace kxjob
