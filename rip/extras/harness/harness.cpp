// The command-line job harness: options, the RIP's start with the halftone
// modules, one job per file, the monitor's lines and logs, and the quit job.
#include "harness.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cmm.h"
#include "extrasettings.h"
#include "htm.h"
#include "jobrunner.h"
#include "mem.h"
#include "pagebuffer.h"
#include "pfile.h"
#include "pipeline.h"
#include "rasterout.h"
#include "settings.h"
#include "skindevs.h"
#include "skinkit.h"
#include "win32/clock.h"
#include "win32/files.h"
#include "win32/strings.h"
#include "win32/system.h"
#include "xpsrip.h"

namespace {

const char kSource[] = "harness";

// The text is a format for fprintf: the two %s take the program's name, and each %% prints as one
// percent sign.
const char kUsage[] =
    "Usage:\n"
    " %s [-v error-report-level] [ -c configuration-name ] [ -m working-size ] [ -o output-type ] [ -L ] [ -X ] "
    "[ -p #renderers] [ -d | -e ][ -u printer-name ][ -f filename-format ] file1 file2 ...\n"
    " %s -l\n"
    "\t-l\tLists available output configurations\n"
    "\t-v\tSystem error report level: \n"
    "\t\t0: no report;\n"
    "\t\t1: report errors except 'File/Path Not Found';\n"
    "\t\t2: report all errors.\n"
    "\t-o\tOverrides any value of /PageBufferType in the pagedevice\n"
    "\t-L\tLog monitor output for each job to a log file in the same directory.\n"
    "\t-X\tCopies all monitor output to a single logfile.\n"
    "\t-d\tDisable XPS Print Ticket handling.\n"
    "\t-e\tAdd unused XPS Print Ticket details to output (for XPS output only).\n"
    "\t-u\tUse a specific printer for WinPrint output.\n"
    "\t-f\tGenerates filenames from the input jobname, filename, page and\n"
    "\t\tseparation names and numbers. Literal characters are copied to\n"
    "\t\tthe filename, formats preceded by %% are expanded. Formats\n"
    "\t\tavailable are:\n"
    "\t\t%%n\tThe separation number\n"
    "\t\t%%N\tThe separation number, if more than one separation was generated\n"
    "\t\t%%s\tThe separation name\n"
    "\t\t%%S\tThe separation name, if one channel was mapped to the sheet\n"
    "\t\t%%p\tThe page number\n"
    "\t\t%%d\tThe document number\n"
    "\t\t%%j\tThe job name\n"
    "\t\t%%J\tThe job name, or the input file name if the job name is empty\n"
    "\t\t%%f\tThe file input name\n"
    "\t\t%%%%\tAn explicit percent (%%) character\n"
    "\t\t%%?xy\tIf format y expands to a non-empty string, insert\n"
    "\t\t\tprefix character x and then the expansion of y\n"
    "\t\t%%<xy\tExpand format y, removing all characters to the first\n"
    "\t\t\toccurrence of 'x'. An empty string is returned if x was not found\n"
    "\t\t%%<<xy\tExpand format y, removing all characters to the last\n"
    "\t\t\toccurrence of 'x'. An empty string is returned if x was not found\n"
    "\t\t%%>xy\tExpand format y, removing all characters from the first\n"
    "\t\t\toccurrence of 'x'. The whole expansion is returned if x was not found\n"
    "\t\t%%>>xy\tExpand format y, removing all characters from the last\n"
    "\t\t\toccurrence of 'x'. The whole expansion is returned if x was not found\n"
    "\n";

// The dup keeps a second copy of the device name. If devstatus finds the device, its 8 values are
// popped and setdevparams uses the copy; otherwise the copy is popped, so the stack ends as it
// began.
const char kJobConfiguration[] =
    "(%progress%) dup devstatus { 8 { pop } repeat << /JobTiming true >> setdevparams }{ pop }ifelse\n";
const char kQuitText[] = "$printerdict /superstop dup put systemdict begin quit";
// The prefix %os%/TestConfig/ has 16 characters, and the procedure cuts it off: for a name of 19
// characters it takes the 3 from position 16. It prints two spaces, then the rest and a line end.
const char kListText[] =
    "(%os%/TestConfig/*) {dup length 16 dup 3 1 roll sub getinterval (  ) print = } 100 string filenameforall";
constexpr int32_t kPiece = 4096;
constexpr size_t kLineSize = 1024;
// Windows allows an environment variable 32767 characters, and one more is needed for the null.
constexpr size_t kPathSize = 32768;

// ---- State ------------------------------------------------------------------------

size_t workingSize = 0;
char** fileArguments = nullptr;  // the file list of the command line
// nextFile is the index of the first argument not yet taken and moves on for skipped ones too.
int fileCount = 0, nextFile = 0;
int skippedFiles = 0;            // arguments too long to be run
// It goes back to false when a log cannot be opened, so the remaining jobs run without logs.
bool jobLogs = false;            // -L
PfileHandle* jobLog = nullptr;
PfileHandle* singleLog = nullptr;  // -X
char line[kLineSize];
size_t lineLength = 0;
// pageBufferTypeOverride points into this string, so it has to last as long as the program.
std::string overrideType;        // -o, without a leading "/"
const char* program = "";

// ---- Small helpers ---------------------------------------------------------------------

const char* leafOf(const char* path) {
  const char* leaf = path;
  for (const char* p = path; *p; ++p)
    if (*p == '\\' || *p == '/') leaf = p + 1;
  return leaf;
}

[[noreturn]] void usage() {
  std::fprintf(stderr, kUsage, program, program);
  memFinish(0);
  std::exit(1);
}

// The pool goes once the core has quit and its thread has finished with it.
void finish() {
  if (joinRIPThread()) memFinish(0);
}

[[noreturn]] void failPath() {
  memFinish(0);
  std::exit(1);
}

// Callers must come here before they print or call anything else, since another system call can
// replace the last error.
void reportLastError(int32_t line) { pfileReportError(GetLastError(), line, kSource, 1); }

// Opens a host file for appending: null after a system error report.
PfileHandle* openForAppending(const char* path) {
  int32_t error = 0;
  PfileHandle* handle = pfileOpen(DEV_OPEN_WRITE | DEV_OPEN_CREATE, path, &error);
  if (!handle) return nullptr;
  // An offset of 0 from the end (mode 2) puts the first write behind what the file already holds.
  // DEV_OPEN_TRUNCATE is left out for the same reason.
  Zr32x2 end{0, 0};
  if (!pfileSeek(&end, handle, 2, &error)) {
    pfileClose(handle, &error);
    return nullptr;
  }
  return handle;
}

// A null log is simply passed over, so callers need not ask whether -L or -X was given. A failed
// write does not disturb the job.
void writeLog(PfileHandle* log, const char* text, size_t length) {
  int32_t error = 0;
  if (log) pfileWrite(log, text, static_cast<int32_t>(length), &error);
}

// The handle is taken by reference and set to null, so closing twice does nothing the second time.
void closeLog(PfileHandle*& log) {
  int32_t error = 0;
  if (log) pfileClose(log, &error);
  log = nullptr;
}

bool sendText(const std::string& text) { return sendJobData(text.data(), static_cast<int32_t>(text.size())); }

// A 64-bit product, saturated.
size_t megabytes(long value) {
  if (value <= 0) return 0;
  auto mb = static_cast<unsigned long long>(value);
  // Where size_t has 32 bits the limit is 4095 MB, and 4096 gives SIZE_MAX instead of wrapping to
  // 0.
  if (mb > SIZE_MAX / 1048576u) return SIZE_MAX;
  return static_cast<size_t>(mb * 1048576u);
}

// A copy of an ANSI name in a UTF-16 field of 256 units, cut and terminated.
void copyWide(char16_t (&field)[256], const char* text) {
  field[0] = 0;
  if (!text || !*text) return;
  // The first call only measures, and its count includes the terminating null, which is why size()
  // - 1 is the length of the text. At most 255 units are copied, so the last one is always free
  // for the null.
  int n = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
  if (n <= 0) return;
  std::u16string wide(static_cast<size_t>(n), u'\0');
  MultiByteToWideChar(CP_ACP, 0, text, -1, wide.data(), n);
  size_t count = std::min<size_t>(wide.size() - 1, 255);
  std::memcpy(field, wide.data(), count * sizeof(char16_t));
  field[count] = 0;
  field[255] = 0;
}

// ---- The job's printer data: the input's name + ".pwg" -------------------------------------

struct PrinterData {
  // The file is opened by the first write that has data, so a job without printer data leaves none
  // behind. Once failed is set it stays set until finishPrinterData reads it.
  std::string path;
  PfileHandle* file = nullptr;
  int64_t written = 0;
  bool failed = false;
};

// Closing the stream leaves the file open, because finishPrinterData closes it and decides whether
// it is kept.
int32_t outputClose(void*) { return 0; }
int32_t outputSeek(void*, int64_t*, int32_t) { return 0; }
// The answer is the number of bytes written or -1. A short write counts as a failure, as the file
// would have a gap in its data.
int32_t outputWrite(void* context, void* buffer, int32_t length) {
  auto* out = static_cast<PrinterData*>(context);
  if (length < 0) return -1;
  if (length == 0) return 0;
  int32_t error = 0;
  if (!out->file) {
    out->file = pfileOpen(DEV_OPEN_WRITE | DEV_OPEN_CREATE | DEV_OPEN_TRUNCATE, out->path.c_str(), &error);
    if (!out->file) {
      out->failed = true;
      return -1;
    }
  }
  int32_t n = pfileWrite(out->file, buffer, length, &error);
  if (n != length) {
    out->failed = true;
    return -1;
  }
  out->written += n;
  return n;
}

// Keeps the file only when the job succeeded and wrote something.
void finishPrinterData(PrinterData& out, bool succeeded) {
  int32_t error = 0;
  if (out.file) pfileClose(out.file, &error);
  // This is noted before the pointer is cleared. A file that could not be opened was not made
  // here, so it is not deleted.
  bool made = out.file != nullptr;
  out.file = nullptr;
  // The delete comes after the close, since Windows refuses to remove a file with an open handle
  // or puts the removal off.
  if (made && (!succeeded || out.failed || out.written == 0)) DeleteFileA(out.path.c_str());
}

// ---- One file ---------------------------------------------------------------------------

enum class Outcome { kRun, kFailed, kStop };

// Sends the file's content: a package or PDF by its RIP file name, anything
// else as data in pieces.
Outcome sendFile(PfileHandle* file, const char* name) {
  char buffer[kPiece];
  int32_t error = 0;
  // The first piece serves twice: its opening bytes tell the kind of file, and for plain data it
  // is also the first piece sent.
  int32_t n = pfileRead(file, buffer, kPiece, &error);
  if (n < 0) {
    std::fprintf(stderr, "Failed to read from file %s\n", name);
    return Outcome::kFailed;
  }
  char ripName[kPfilePathSize];
  // An empty file gets no job name and sends nothing, yet it counts as run.
  bool named = n > 0 && pfileToRIPPath(name, ripName, sizeof ripName);
  if (named) harnessSetJobName(ripName);
  bool zip = n > 4 && std::memcmp(buffer, "PK\3\4", 4) == 0;
  bool pdf = n >= 4 && std::memcmp(buffer, "%PDF", 4) == 0;
  if (zip || pdf) {
    // The RIP opens a package or PDF itself by name, so without a RIP name nothing can be sent.
    // Plain data is read here and does without one.
    if (!named) {
      std::fprintf(stderr, "Failed to make PostScript version of filename %s\n", name);
      return Outcome::kStop;
    }
    std::string file = psStringText(ripName);
    // A package runs only if analyseZIP accepts it; otherwise a message is printed. For a PDF,
    // stopped catches an error so that the file is closed first, and stop then raises the error
    // again.
    std::string text =
        zip ? "(" + file +
                  ") dup null /ZrtZIP /ProcSet findresource /analyseZIP get exec 3 1 roll pop pop {   /ZrtZIP "
                  "/ProcSet findresource /runZIP get exec }{   (ZIP archive invalid or does not contain interpretable "
                  "content.\n) print } ifelse"
            : "(" + file + ") (r) file dup /PdfFile exch def << >> { pdfexec } stopped PdfFile closefile { stop } if ";
    if (!sendText(text)) {
      std::fprintf(stderr, "RIP refused data for job %s\n", name);
      return Outcome::kStop;
    }
    return Outcome::kRun;
  }
  while (n > 0) {
    if (!sendJobData(buffer, n)) {
      std::fprintf(stderr, "RIP refused data for job %s\n", name);
      // Refused data fails this file only, whereas a refused command for a package or PDF above
      // stops the whole run.
      return Outcome::kFailed;
    }
    n = pfileRead(file, buffer, kPiece, &error);
    if (n < 0) {
      std::fprintf(stderr, "Failed to read from file %s\n", name);
      return Outcome::kFailed;
    }
  }
  return Outcome::kRun;
}

// Runs the current input file as one job.
Outcome runFile(const std::string& configuration) {
  const char* name = currentInputFileName();
  int32_t error = 0;
  PfileHandle* file = pfileOpen(DEV_OPEN_READ, name, &error);
  if (!file) {
    std::fprintf(stderr, "Failed to open file %s\n", name);
    return Outcome::kFailed;
  }
  // The job's record for the back end, and its printer data beside the input.
  RIPJobContext context{};
  // The context and the printer data are locals that the running job reaches through pointers, so
  // this function must not return before the job has ended.
  context.settings.size = static_cast<int32_t>(sizeof(BackendJobSettings));
  copyWide(context.settings.printerName, winPrintPrinterName());
  copyWide(context.settings.documentName, name);
  context.settings.jobId = 0;
  PrinterData out;
  // The ending is added, not exchanged: a.ps gives a.ps.pwg.
  out.path = std::string(name) + ".pwg";
  XPSRIPStream stream{outputClose, outputSeek, outputWrite, &out};
  std::memcpy(jobFileName, name, std::strlen(name) + 1);
  // These are globals, so the ticket provider and device mode of the job before must be cleared
  // here.
  ticketProviderOfJob = nullptr;
  devmodeLength = 0;
  pageBufferStartJob();
  // The output stream has to be in place before the job begins. If that fails, beginJob is not
  // called at all, and nothing is unregistered later.
  bool bound = registerOutputStream(&stream) != 0;

  Outcome outcome = Outcome::kRun;
  if (!bound || !beginJob(kJobConfiguration, static_cast<int32_t>(sizeof kJobConfiguration - 1), harnessPollJob,
                          rasterCallback, &context)) {
    std::fprintf(stderr, "Failed to start job %s\n", name);
    outcome = Outcome::kStop;
    // A job the core gave up at once still ends, so that the quit job can begin.
    if (appState() == APP_JOB_BEGUN) endJob();
  } else {
    // The configuration goes ahead of the file's data so that its settings are in force when the
    // file is interpreted.
    if (!configuration.empty() && !sendText(configuration)) {
      std::fprintf(stderr, "Failed to submit configuration details.\n");
      outcome = Outcome::kStop;
    }
    if (outcome == Outcome::kRun) outcome = sendFile(file, name);
    pfileClose(file, &error);
    file = nullptr;
    // A job that began always ends, so that the next one (or the quit job)
    // can begin.
    if (!endJob()) {
      // The message is printed only if nothing failed before, as an earlier failure has already
      // printed its own.
      if (outcome == Outcome::kRun) std::fprintf(stderr, "Failed to finish job %s\n", name);
      outcome = Outcome::kStop;
    }
  }
  if (file) pfileClose(file, &error);
  if (bound) unregisterPipelineStream("/output", KxFindDevice("pipeline"));
  // The stream is unregistered first, so no write can come in once the file has been closed and
  // perhaps deleted.
  finishPrinterData(out, outcome == Outcome::kRun);
  return outcome;
}

void quitJob() {
  // No endJob follows: the text makes the interpreter quit, and finish() later waits for the RIP's
  // thread.
  beginJob(kQuitText, static_cast<int32_t>(sizeof kQuitText - 1), nullptr, rasterCallback, nullptr);
}

// Starts the RIP with the colour and halftone modules, the host's drives
// and the XPS output's %zipout%.
bool startHarnessRIP() {
  if (!startRIP(workingSize, harnessMonitor)) return false;
  // The chain stops at the first step that fails, and all the steps need the RIP started above.
  return registerCMMs() && registerHTMs() && mountHostDrives() && mountZipOut();
}

}  // namespace

// ---- The monitor -------------------------------------------------------------------------

void harnessFlushMonitorLine() {
  // With nothing gathered this does nothing, so it can be called at any end of work to bring out a
  // last line without a line end.
  if (lineLength == 0) return;
  writeLog(jobLog, line, lineLength);
  writeLog(singleLog, line, lineLength);
  std::fwrite(line, 1, lineLength, stdout);
  std::fflush(stdout);
  lineLength = 0;
}

void harnessMonitor(int32_t length, const char* text) {
  if (!text || length <= 0) return;
  // A UTF-8 byte order mark at the start of a text is dropped, so that it does not end up inside a
  // line.
  if (length > 2 && std::memcmp(text, "\xEF\xBB\xBF", 3) == 0) {
    text += 3;
    length -= 3;
  }
  for (int32_t i = 0; i < length; ++i) {
    // Text is gathered across calls: "Page" followed by " 1\n" comes out as one line. A line
    // longer than 1024 bytes is written in pieces, so the buffer never overflows.
    line[lineLength++] = text[i];
    if (text[i] == '\n' || lineLength == kLineSize) harnessFlushMonitorLine();
  }
}

void harnessOpenJobLog() {
  // The log of the job before stays open until here, so late monitor text still reaches it.
  closeLog(jobLog);
  const char* name = currentInputFileName();
  // Five bytes hold ".log" and the null.
  size_t length = std::strlen(name) + 5;
  auto* path = static_cast<char*>(memAlloc(length, 0, 0));
  if (!path) {
    std::fprintf(stderr, "Out of memory when trying to open log for file %s. Logging is turned off.\n", name);
    jobLogs = false;
    return;
  }
  std::snprintf(path, length, "%s.log", name);
  jobLog = openForAppending(path);
  if (!jobLog) {
    // The system error is reported before the message is printed, while it is still the last one.
    reportLastError(__LINE__);
    std::fprintf(stderr, "Failed to open log file %s. Logging is turned off.\n", path);
    jobLogs = false;
  }
  memFree(path);
}

// ---- Files and jobs --------------------------------------------------------------------------

bool harnessNextFile() {
  while (nextFile < fileCount) {
    const char* argument = fileArguments[nextFile++];
    std::string name = argument;
    std::replace(name.begin(), name.end(), '/', '\\');
    // A name that is too long is counted and passed over, and the loop goes on to the next
    // argument. The message shows the argument as it was typed.
    if (!harnessSetFileName(name.c_str())) {
      std::fprintf(stderr, "File name too long (at most 255 characters): %s\n", argument);
      skippedFiles++;
      continue;
    }
    if (jobLogs) harnessOpenJobLog();
    return true;
  }
  return false;
}

bool harnessSetJobName(const char* ripFileName) {
  const char* leaf = ripFileLeafName(ripFileName);
  // A name without a leaf is used whole, so the job name is not left empty.
  if (!leaf || !*leaf) leaf = ripFileName;
  return sendText("<< /JobName (" + psStringText(leaf) + ") >> setuserparams\n");
}

int32_t harnessPollJob(void*, RasterDesc*) { return 0; }

bool harnessRunFiles(const char* configuration) {
  std::string text;
  if (configuration) {
    // Built in a pool block as the core's texts are.
    std::string name = psStringText(configuration);
    // The fixed text takes 23 characters and the null one more, so 32 leaves room to spare.
    size_t length = name.size() + 32;
    auto* block = static_cast<char*>(memAlloc(length, 0, 0));
    if (!block) return false;
    // The name a gives "(%os%/TestConfig/a) run ". The space at the end keeps run apart from the
    // data that follows in the same job.
    std::snprintf(block, length, "(%%os%%/TestConfig/%s) run ", name.c_str());
    text = block;
    memFree(block);
  }
  if (!startHarnessRIP()) return false;
  bool all = true;
  while (true) {
    // Comparing the count before and after also catches skipped names at the end of the list,
    // where no further file is found.
    int skipped = skippedFiles;
    bool more = harnessNextFile();
    if (skippedFiles != skipped) all = false;
    if (!more) break;
    Outcome outcome = runFile(text);
    // A failed file makes the result false but the next one is still tried; kStop leaves the loop
    // as well.
    if (outcome != Outcome::kRun) all = false;
    if (outcome == Outcome::kStop) break;
  }
  // The quit job is sent even after a stop, because finish() waits for the RIP's thread to end.
  quitJob();
  return all;
}

bool harnessListConfigurations() {
  std::fprintf(stderr, "\nAvailable PageBufferType values:\n");
  std::fprintf(stderr, "  /TIFF\n");
  std::fprintf(stderr, "  /None\n");
  std::fprintf(stderr, "  /XPS\n");
  std::fprintf(stderr, "  /WINPRINT\n");
  if (!startRIP(workingSize, harnessMonitor)) {
    std::fprintf(stderr, "Failed to start RIP. \n");
    return false;
  }
  std::fprintf(stderr, "Available configurations: \n");
  bool ok = true;
  if (!beginJob(kListText, static_cast<int32_t>(sizeof kListText - 1), nullptr, nullptr, nullptr)) {
    std::fprintf(stderr, "Failed to list setups. \n");
    ok = false;
  }
  // A begin that failed can still leave a job open, so the state decides whether it has to be
  // ended, not the result of beginJob.
  if (appState() == APP_JOB_BEGUN || appState() == APP_JOB_DATA) {
    if (!endJob()) {
      std::fprintf(stderr, "Failed to end the job. \n");
      ok = false;
    }
  }
  harnessFlushMonitorLine();
  quitJob();
  return ok;
}

void harnessExtendPath(const char* folder) {
  std::string path(kPathSize, '\0');
  DWORD n = GetEnvironmentVariableA("PATH", path.data(), static_cast<DWORD>(kPathSize));
  // Zero means that there is no value to extend, and a count of the buffer's size or more means
  // that the value did not fit.
  if (n == 0 || n >= kPathSize) {
    reportLastError(__LINE__);
    std::fprintf(stderr, "Failed to obtain current PATH environment variable\n");
    failPath();
  }
  // The string was filled with nulls to its full size; without the cut the folder would be added
  // behind them and be lost to c_str().
  path.resize(n);
  // The 1 is for the semicolon, and the limit leaves room for the null.
  if (path.size() + 1 + std::strlen(folder) > kPathSize - 1) {
    std::fprintf(stderr, "Adding %s to PATH makes the string too long\n", folder);
    failPath();
  }
  path += ";";
  path += folder;
  if (!SetEnvironmentVariableA("PATH", path.c_str())) {
    reportLastError(__LINE__);
    std::fprintf(stderr, "Failed to extend PATH environment variable with %s\n", folder);
    failPath();
  }
}

// ---- Setters and small operations ----------------------------------------------------------------

bool harnessSetNameFormat(const char* format) {
  if (!format) return false;
  rasterFileNameFormat = format;
  return true;
}

bool harnessSetOutputType(const char* type) {
  if (!type) return false;
  // Both /TIFF and TIFF are stored as TIFF. The pointer is taken again after the assignment
  // because the string may have moved its characters.
  overrideType = type[0] == '/' ? type + 1 : type;
  pageBufferTypeOverride = overrideType.c_str();
  pageBufferOutputSwitchedOff = overrideType == "None";
  return true;
}

bool harnessSetFileName(const char* name) { return setCurrentInputFileName(name); }

void harnessUseRamCache() {
  jobTmpSwitchedOff = true;
  std::fprintf(stderr, "Warning: RAM space is being used for temporary caches on this run.\n");
}

bool harnessDriveRoot(int32_t drive, char out[4]) {
  // Drive 0 is A and 25 is Z. Only a number outside this range gives false; a drive of another
  // type, such as a removable one, gives true with an empty text.
  if (drive < 0 || drive > 25) return false;
  char root[4] = {static_cast<char>('A' + drive), ':', '\\', '\0'};
  UINT type = GetDriveTypeA(root);
  if (type == DRIVE_FIXED || type == DRIVE_REMOTE || type == DRIVE_CDROM)
    std::memcpy(out, root, sizeof root);
  else
    out[0] = '\0';
  return true;
}

void harnessNoop() {}

bool harnessAlwaysTrue() { return true; }

int64_t harnessTime() {
  constexpr ULONGLONG kEpoch = 116444736000000000ULL;  // 1970-01-01 in 100-ns units since 1601
  ULONGLONG now = QvNow();
  // One second has 10,000,000 units of 100 ns. Times before 1970 give 0, since the unsigned
  // subtraction would wrap.
  return now < kEpoch ? 0 : static_cast<int64_t>((now - kEpoch) / 10000000ULL);
}

bool registerHTMs() {
  if (KxRegisterHTM(htm4x4GetApi()) != 0) return false;
  return KxRegisterHTM(htm8mlGetApi()) == 0;
}

// ---- The command line ------------------------------------------------------------------------------

int harnessMain(int argc, char** argv) {
  program = argc > 0 && argv[0] ? leafOf(argv[0]) : "";
  auto isOption = [](const char* a) { return a[0] == '-' || a[0] == '/'; };

  // First pass: the working size and the report level.
  bool sized = false, levelled = false;
  size_t requested = 0;
  // The size is needed by memInit, which must run before the second pass, where -l already starts
  // the RIP.
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    if (!isOption(a) || (a[1] != 'm' && a[1] != 'v')) continue;
    char letter = a[1];
    if (a[2] != '\0' || i + 1 >= argc) usage();
    const char* value = argv[++i];
    if (letter == 'm') {
      if (sized) usage();
      sized = true;
      long mb = std::atol(value);
      // atol gives 0 for a text that is not a number, so such a value is refused here too.
      if (mb < 4) {
        std::fprintf(stderr, "Specified working size %dMB is too low.\n", static_cast<int>(mb));
        usage();
      }
      requested = megabytes(mb);
    } else {
      if (levelled) usage();
      levelled = true;
      long level = std::strtol(value, nullptr, 0);
      if (level < 0 || level > 2 || !setErrorReportLevel(static_cast<int32_t>(level))) usage();
    }
  }

  workingSize = memInit(requested);
  // The figure shown is what memInit settled on, not the 0 that was passed for a missing -m.
  if (!sized)
    std::fprintf(stderr, "No specified memory limit. Limiting to %dMB.\n", static_cast<int>(workingSize / 1048576));

  // Second pass: every option up to the first file.
  bool configured = false;
  const char* configuration = nullptr;
  int i = 1;
  for (; i < argc && isOption(argv[i]); ++i) {
    const char* a = argv[i];
    // An option is exactly one letter, and its value is the next argument, so -m64 is refused.
    if (a[1] == '\0' || a[2] != '\0') usage();
    // Taking a value moves i on, and the loop's own step then passes it. An option at the very end
    // has no value and leads to the usage text.
    auto value = [&]() -> const char* {
      if (i + 1 >= argc) usage();
      return argv[++i];
    };
    switch (a[1]) {
      case 'm':
      // The first pass has used these values already; here they are only stepped over, or 64 in
      // "-m 64" would be taken for the first file.
      case 'v': value(); break;
      case 'c':
        if (configured) usage();
        configured = true;
        configuration = value();
        break;
      case 'o': harnessSetOutputType(value()); break;
      case 'L': jobLogs = true; break;
      case 'X': {
        char folder[kPfilePathSize];
        if (!pfileFindKXFolder(folder)) {
          std::fprintf(stderr, "Failed to get KX directory for logfile\n");
          usage();
        }
        std::string path = std::string(folder) + "LE_LGFLE";
        // A second -X closes the log opened by the first before it opens the file again.
        closeLog(singleLog);
        singleLog = path.size() < kPfilePathSize ? openForAppending(path.c_str()) : nullptr;
        if (!singleLog) {
          std::fprintf(stderr, "Failed to open logfile\n");
          usage();
        }
        break;
      }
      case 'p': {
        long renderers = std::strtol(value(), nullptr, 0);
        // The number is kept between 1 and INT32_MAX, so -p 0 or a text that is not a number gives
        // one renderer.
        setRenderThreads(renderers < 1 ? 1 : renderers > INT32_MAX ? INT32_MAX : static_cast<int32_t>(renderers));
        break;
      }
      case 'd': SetXPSPrintTicketSupport(0); break;
      case 'e': SetXPSPrintTicketSupport(2); break;
      case 'u': setWinPrintPrinterName(value()); break;
      case 'f': harnessSetNameFormat(value()); break;
      case 'l':
        // The count of 2 is the program and -l itself, so -l cannot be combined with other options
        // or files.
        if (argc != 2) usage();
        harnessListConfigurations();
        harnessFlushMonitorLine();
        closeLog(singleLog);
        finish();
        std::exit(0);
      default: usage();
    }
  }
  if (i >= argc) usage();
  // The list points into argv, which lasts for the whole run, so nothing is copied.
  fileArguments = argv + i;
  fileCount = argc - i;
  nextFile = 0;

  bool all = harnessRunFiles(configuration);
  // The last unfinished line must be written before the logs close, as it goes to them too.
  harnessFlushMonitorLine();
  closeLog(jobLog);
  closeLog(singleLog);
  finish();
  // The exit code is 0 only if every file ran and no name was skipped.
  return all ? 0 : 1;
}
