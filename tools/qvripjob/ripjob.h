// The job runner of qvripjob: one XPS file through the RIP front end's
// function table into a PWG Raster file, and PNG previews read back from it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct RipJobOptions {
  std::string input, output;
  double resolution = 300;
  bool cmyk = false;
  std::string form = "seekable";  // seekable, forward, stream, path, unpacked, managed
  std::string pngFolder;          // empty: no previews
  uint32_t method = 3;            // SetOutputMethod: 0 tiff, 3 raw
};

struct XPSRIPFunctions;
// Loads qvrip.so (the setting QV_QVRIP, else beside the program's folder,
// else in the build tree of the tests) and fills the table through its
// GetXPSRIP. False with a message.
bool LoadRipFunctions(XPSRIPFunctions* table, std::string* error);

// Parses the command line; false with a message.
bool ParseRipJobOptions(const std::vector<std::string>& args, RipJobOptions* options, std::string* error);

// Runs the job. The output file is written only when the job returned 1;
// the monitor text goes to `monitor` (standard error when null). Returns the
// process's exit code: 0 printed, 1 the job failed (an input that cannot be
// read and an output that cannot be written among them), 2 a usage or
// set-up error.
int RunRipJob(const RipJobOptions& options, void (*monitor)(int32_t, const char*), std::string* message);

// Writes each page of a PWG Raster file as <folder>/page-0001.png, ...
// (CMYK pages converted to RGB for viewing, grey pages kept grey). The number
// of pages, or -1.
int WritePngPreviews(const std::string& pwgPath, const std::string& folder, std::string* error);
