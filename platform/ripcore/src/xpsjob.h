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
// `walked`: the package is walked next, which takes the fonts' checked
// content from the archive.
void checkArchive(Package& package, const std::string& source, bool walked = true);
// Prints "XPS package refused: " with the reason and part and fails the job.
void refuse(kxps::Interp& in, const kxxps::Refusal& refusal);
// Sets the configuration device's ConfigJobFailed.
void failJob();
// Copies the rest of a file forward into a temporary file; a read error
// fails with the file's error.
void copyFile(kxps::Interp& in, kxps::File& source, FILE* out);

// The interpreter that runs jobs (for the core's devices that run text).
kxps::Interp* activeInterp();

// Copies an open device file to its end into a new stored entry of a ZIP
// file being written (minizip's zipFile), and into *keep when given. 1 when
// done, 0 when the ZIP could not take it, -1 when a read failed.
int copyIntoZip(KxDevice* dev, int32_t d, void* zip, const std::string& entry, std::string* keep);

// A package on the front end's managed-package device, whose listing holds
// only the structural parts: its parts are read by name into a temporary
// ZIP file, in the order of its relationships, and the file is checked.
// False when a part could not be had: the job is then refused, naming it.
bool gatherPackage(kxps::Interp& in, kxcore::Mount* mount, Package& package);

// Called by the job server at the end of every job: a job that opened a
// page ends at the page buffer (PageNumber 0), temporary files go.
void endJob(kxps::Interp& in);

// %XPSStream% (device type 26).
KxDeviceType* xpsStreamDeviceType();
// The package the stream device read for this job, or null.
Package* xpsStreamPackage();
void xpsStreamJobEnd();

}  // namespace kxjob
