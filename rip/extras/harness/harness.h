// The job runner of a console program: harnessMain parses a command line,
// starts the RIP (with the halftone modules registered) and runs each file
// named on the command line as one RIP job, printing the RIP's monitor
// output on standard output. Its own messages go to standard error. Files
// are Windows paths ("/" in them becomes "\"; an argument that starts with
// "-" or "/" is an option). The library exports none of it.
#pragma once

#include <cstddef>
#include <cstdint>

// The process's exit code: 0 when every file was run as a job, 1 otherwise.
// Usage errors end the process with 1 (after the usage text), -l alone with 0.
int harnessMain(int argc, char** argv);

// Starts the RIP, runs every file left on the command line and the quit
// job: true when every file was run as a job.
bool harnessRunFiles(const char* configuration);
// Takes the next file argument as the current input file name ("/" turned
// into "\" in a copy), opening its job log with -L: false when none is
// left. An argument longer than 255 characters is not taken: it is
// reported, counts as failed and the one after it is taken.
bool harnessNextFile();
// The monitor callback: text into the line buffer, written out at each line
// feed and whenever 1024 bytes wait. A leading UTF-8 byte-order mark goes.
void harnessMonitor(int32_t length, const char* text);
// Writes the buffered text to the job log (-L), the single log (-X) and
// standard output, and empties the buffer.
void harnessFlushMonitorLine();
// Opens the current input file's job log (its name + ".log") for appending.
void harnessOpenJobLog();
// Sends the job name (the RIP file name's last component) as job data.
bool harnessSetJobName(const char* ripFileName);
// The poll function of every job: never interrupts.
int32_t harnessPollJob(void* context, struct RasterDesc* description);
// -l: the output types, then the kit's configurations as the core lists them.
bool harnessListConfigurations();
// Appends ";" and the folder to PATH; failures end the process with 1.
void harnessExtendPath(const char* folder);

// Setters with the options' effects, for a program that parses no command
// line; each refuses (false) what its option could not take.
bool harnessSetNameFormat(const char* format);   // -f
bool harnessSetOutputType(const char* type);     // -o; "None" also switches output off
bool harnessSetFileName(const char* name);       // the current input file name, below 256 characters
void harnessUseRamCache();                       // %jobtmp% stays unmounted
// "X:\" for drive 0..25 when it is fixed, remote or optical, else empty;
// false above 25.
bool harnessDriveRoot(int32_t drive, char out[4]);
void harnessNoop();
bool harnessAlwaysTrue();
// Seconds since 1970 by the platform's clock.
int64_t harnessTime();

// Both halftone modules registered with the core, htm4x4 first: false at
// the first refusal.
bool registerHTMs();
