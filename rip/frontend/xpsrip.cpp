// The exports: settings for every later job, the start (pool, RIP thread,
// drive and folder mounts), the three job forms through one job runner,
// the job-temporary folder, and the stop.
#include "xpsrip.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "cmm.h"
#include "hostfile.h"
#include "jobrunner.h"
#include "mem.h"
#include "pagebuffer.h"
#include "pfile.h"
#include "pipeline.h"
#include "rasterout.h"
#include "ripcore/password.h"
#include "settings.h"
#include "skindevs.h"
#include "skinkit.h"
#include "strutils.h"
#include "win32/files.h"

namespace {

// StopXPSRIP hands this to beginJob as the opening text, with its length taken from the array less
// one, so the closing NUL stays out. Putting systemdict on top of the dictionary stack makes quit
// resolve there first.
const char kQuitText[] = "$printerdict /superstop dup put systemdict begin quit";
// Held as decimal text because it is spliced into the PostScript of the mounts as their DeviceType
// value.
const std::string kHostFileType = std::to_string(HOST_FILE_DEVICE_NUMBER);

// The line that gives the core's device password, indented.
std::string passwordLine(int spaces) {
  return std::string(static_cast<size_t>(spaces), ' ') + "/Password " + std::to_string(kxDevicePassword()) + "\n";
}

// Indexed by the output method in setupText, so the order must follow the OUTPUT_METHOD_ values,
// and a new method needs its entry here.
const char* const kPageBufferTypes[] = {"/TIFF", "/XPS", "/XPSPIPE", "/RAW"};

// The RIP name of an OS path, escaped for a PostScript string; false when
// the path has no RIP name.
bool ripPathText(const char* osPath, std::string& text) {
  char name[kPfilePathSize];
  // A null path is refused before the conversion, and text stays untouched on failure.
  if (!osPath || !pfileToRIPPath(osPath, name, sizeof name)) return false;
  text = psStringText(name);
  return true;
}

// Copies at most 255 units and ends the field with a zero: a name of 300 units keeps its first
// 255, and a null name gives an empty field.
void copyName(char16_t (&field)[256], LPCWSTR name) {
  size_t n = 0;
  if (name)
    while (n < 255 && name[n]) {
      field[n] = name[n];
      ++n;
    }
  field[n] = 0;
  field[255] = 0;
}

bool sendText(const std::string& text) { return sendJobData(text.data(), static_cast<int32_t>(text.size())); }

// Ends a job that began: the end's result, or false when a hand-over failed.
bool finishJob(bool handedOver) {
  // The end is run before the results are combined; written as one condition after handedOver, it
  // would be skipped for a failed hand-over and the job would stay open.
  bool ended = endJob();
  return handedOver && ended;
}

// Takes the body of a PostScript string, so a host path must already be escaped by ripPathText.
// After analyseZIP, "3 1 roll pop pop" turns a b c into c: the topmost result alone decides
// whether runZIP is run.
std::string zipText(const std::string& file) {
  return "(%zipgen%) << /Streamed true >> setdevparams (" + file +
         ") dup null /ZrtZIP /ProcSet findresource /analyseZIP get exec 3 1 roll pop pop "
         "{ /ZrtZIP /ProcSet findresource /runZIP get exec } if";
}

// Defines three procedures, then runs them in order: drop a device left by an earlier job, mount
// it anew, start at the package's root relationships. In unmountZIP, cleartomark clears whatever
// devstatus reported for a mounted device; for an unmounted one, pop removes the bare mark. The
// stack is level either way.
std::string forwardOnlyText() {
  return "/unmountZIP {\n  mark (%XPSStream%) devstatus {\n    cleartomark\n    (%XPSStream%) devdismount\n  } {\n"
         "    pop\n  } ifelse\n} bind def\n/openZIP {\n  (%XPSStream%) dup devmount pop\n  <<\n    /DeviceType 26\n" +
         passwordLine(4) +
         "    /Enable true\n    /CheckCRC32 true\n    /OpenPackage true\n  >> setdevparams\n  (%XPSStream%)\n  <<\n"
         "    /DataSource ((%pipeline%/input) (r) file)\n  >> setdevparams\n} bind def\n/doXPS {\n"
         "  (%XPSStream%_rels/.rels) (r) file xmlexec\n} bind def\nunmountZIP\nopenZIP\ndoXPS\n";
}

// Copies the input to a temporary file in pieces of 16384 bytes and runs the ZIP from there. Each
// piece is written before the end-of-file flag is tested, so a short last piece is kept: 40000
// bytes go as 16384, 16384 and 7232. Both files are closed before the copy is opened again, so
// that buffered output has reached it.
std::string spoolCopyText() {
  return "(%zipgen%) << /Streamed true >> setdevparams /inputFile (%pipeline%/input) (r) file def "
         "/outputFile (%os%/tmp/spool.zip) (w) file def /buffer 16384 string def "
         "{ inputFile buffer readstring exch outputFile 1 index writestring pop not { exit } if } loop "
         "inputFile closefile outputFile closefile (%os%/tmp/spool.zip) null /ZrtZIP /ProcSet findresource "
         "/analyseZIP get exec 3 1 roll pop pop { /ZrtZIP /ProcSet findresource /runZIP get exec } if";
}

// The package text of a folder (%XPSRoot%) or of the managed package.
std::string packageText(const char* device, const std::string& mount, bool withPrefix, const std::string& prefix) {
  // The mount value is inserted as a bare PostScript number, so decimal text and radix text such
  // as 16#ffff000c both serve. The procedures follow the unmount, open, run order of
  // forwardOnlyText.
  std::string d = device;
  std::string text = "(%zipgen%) << /Streamed true >> setdevparams\n/unmountPackage {\n  mark (" + d +
                     ") devstatus {\n    cleartomark\n    (" + d +
                     ") devdismount\n  } {\n    pop\n  } ifelse\n} bind def\n/openPackage {\n  (" + d +
                     ") dup devmount pop\n  <<\n    /DeviceType " + mount + "\n" + passwordLine(4) +
                     "    /Enable true\n";
  // The prefix stands inside a PostScript string and must come escaped; the managed package has no
  // folder and leaves the key out.
  if (withPrefix) text += "    /Prefix (" + prefix + ")\n";
  text += "  >> setdevparams\n} bind def\n/doXPS {\n  (" + d +
          "/_rels/.rels) (r) file << >> xmlexec\n} bind def\nunmountPackage\nopenPackage\ndoXPS\n";
  return text;
}

// Same stack handling as unmountPackage, but as plain statements, because it runs in a job of its
// own where that procedure need not be defined.
const char kManagedDismount[] =
    "  mark (%XPSManaged%) devstatus {\n    cleartomark\n    (%XPSManaged%) devdismount\n  } {\n    pop\n  } ifelse\n";

// Probes whether the input can seek: the position is asked first, then the
// end, then the stream returns to where it was. 1 seekable, 0 not, -1 when
// the return failed (the stream is no longer where the job must start).
int32_t probeSeekable(XPSRIPStream* input) {
  if (!input->seek) return 0;
  int64_t here = 0;
  // Offset 0 from origin 1, the current position, moves nothing and reports the position in here.
  if (!input->seek(input->context, &here, 1)) return 0;
  // The end position itself is not used; reaching it is the test.
  int64_t end = 0;
  if (!input->seek(input->context, &end, 2)) return 0;
  int64_t back = here;
  if (!input->seek(input->context, &back, 0)) return -1;
  return 1;
}

// Runs a job that carries only job data, with the raster callback.
int32_t runTextJob(const std::string& text) {
  // A job that did not begin must not be ended, hence the return before finishJob.
  if (!beginJob(nullptr, 0, nullptr, rasterCallback, nullptr)) return 0;
  bool sent = sendText(text);
  return finishJob(sent) ? 1 : 0;
}

}  // namespace

// ---- The job runner ---------------------------------------------------------------

std::string psStringText(const char* text) {
  // Escapes the backslash and both parentheses, which have a meaning inside a PostScript string:
  // C:\a(b) becomes C:\\a\(b\). A null text gives an empty string.
  std::string out;
  for (const char* p = text; p && *p; ++p) {
    if (*p == '\\' || *p == '(' || *p == ')') out += '\\';
    out += *p;
  }
  return out;
}

// Built from the current settings and sent ahead of the job's own text, so a changed setting takes
// effect with the next job and the page device is set before any page is drawn.
std::string setupText(int32_t interpolate) {
  char dpi[32];
  doubleToText(dpi, defaultResolution);
  // Keeps the index inside kPageBufferTypes: a value past the last method falls back to TIFF.
  uint32_t method = outputMethod <= OUTPUT_METHOD_RAW ? outputMethod : OUTPUT_METHOD_TIFF;
  std::string text = std::string("<<\n  /PageBufferType ") + kPageBufferTypes[method] + "\n  /HWResolution [ " + dpi +
                     " " + dpi + " ]\n>> setpagedevice\nstatusdict /RefRIPDefaultSettings <<\n  /ColorSpace " +
                     (rasterStyle == RASTER_STYLE_CMYK ? "/CMYK" : "/RGB") +
                     "\n>> put\n(%zipgen%) <<\n  /BufferSize " +
                     (method == OUTPUT_METHOD_XPSPIPE ? "524288" : "16384") + "\n>> setdevparams\n";
  // Zero adds nothing here, so the interpolation parameters keep the values the core already has.
  if (interpolate)
    text += "<<\n/InterpolateAllImages /DefaultTrue\n/InterpolateAllMasks /DefaultTrue\n>> setuserparams\n";
  return text;
}

// Stands between the core and the caller's monitor, so a null monitor drops the text instead of
// being called.
void forwardMonitorText(int32_t length, const char* text) {
  if (monitorProc) monitorProc(length, text);
}

// Called while the job runs, with the context that executeXPSJob gave to beginJob. Without an
// abort callback the answer is 0, so the job goes on.
int32_t pollJobAbort(void* context, RasterDesc*) {
  auto* job = static_cast<RIPJobContext*>(context);
  return job && job->abort ? job->abort(job->abortContext) : 0;
}

// Common path of the three job forms: reset the per-job state, bind the caller's streams, send
// setup and job text, then unbind. A failure at any step gives 0 but still passes through the
// clean-up at the end.
int32_t executeXPSJob(LPCWSTR printer, LPCWSTR document, XPSRIPStream* input, XPSRIPStream* output,
                      const char* jobName, XPSRIPTicketProvider* tickets, XPSRIPAbortFn abort, void* abortContext,
                      int32_t signature, const std::string& jobText, int32_t jobId, int32_t interpolate) {
  // Lives on this stack frame while callbacks hold its address, so the job must have ended before
  // this function returns.
  RIPJobContext context{};
  context.abort = abort;
  context.abortContext = abortContext;
  context.handle = 0;
  context.settings.size = static_cast<int32_t>(sizeof(BackendJobSettings));
  copyName(context.settings.printerName, printer);
  copyName(context.settings.documentName, document);
  context.settings.jobId = jobId;
  std::string setup = setupText(interpolate);

  // Every job has its own ticket provider, null when none; a DEVMODE of an
  // earlier job is never sent with this one's bands, nor the settings its
  // tickets gave the page buffer.
  ticketProviderOfJob = tickets;
  signatureValid = signature;
  devmodeLength = 0;
  std::memset(devmode_buffer, 0, sizeof devmode_buffer);
  pageBufferStartJob();

  int32_t result = 0;
  // The count stops at 256, which stands for "too long". Lengths 1 to 255 pass and leave room for
  // the NUL; a null, empty or longer name fails the job before any stream is bound.
  size_t nameLength = jobName ? strnlen(jobName, 256) : 0;
  bool boundInput = false, boundOutput = false;
  if (nameLength >= 1 && nameLength <= 255) {
    std::memcpy(jobFileName, jobName, nameLength);
    jobFileName[nameLength] = '\0';
    bool bound = true;
    // The two flags record what was really registered, since the output is not tried after a
    // failed input and the clean-up must undo just those.
    if (input) bound = boundInput = registerInputStream(input) != 0;
    if (bound && output) bound = boundOutput = registerOutputStream(output) != 0;
    if (bound && beginJob("", 0, pollJobAbort, rasterCallback, &context)) {
      // The setup goes first, and the job text is not sent if it was refused; finishJob ends the
      // job in both cases.
      bool sent = sendText(setup) && sendText(jobText);
      result = finishJob(sent) ? 1 : 0;
    }
  }
  KxDevice* pipe = KxFindDevice("pipeline");
  if (boundInput) unregisterPipelineStream("/input", pipe);
  if (boundOutput) unregisterPipelineStream("/output", pipe);
  // The provider belongs to the caller and may be gone after the return, so no pointer to it is
  // kept.
  ticketProviderOfJob = nullptr;
  return result;
}

// Runs start-up text as a job without abort or raster callbacks, since it draws no page.
int32_t runMountJob(const std::string& text) {
  if (!beginJob(nullptr, 0, nullptr, nullptr, nullptr)) {
    std::fprintf(stderr, "Failed to job to mount drives\n");
    return 0;
  }
  // Accepted data is not enough: a core that has left the data state while reading the text also
  // counts as a refusal.
  bool sent = sendText(text) && appState() == APP_JOB_DATA;
  if (!sent) std::fprintf(stderr, "RIP refused job to mount drives\n");
  // The job is ended even after a refusal; the second message is held back then, so one failure is
  // reported once.
  if (!endJob()) {
    if (sent) std::fprintf(stderr, "Failed to finish job to mount drives\n");
    return 0;
  }
  return sent ? 1 : 0;
}

int32_t mountZipOut() {
  // An already mounted device is left as it is. An error in the PostScript is caught by stopped,
  // and cleartomark then clears the stack down to the mark.
  return runMountJob(" mark {  (%zipout%) dup devstatus not {\n    dup devmount pop\n    <<\n" + passwordLine(6) +
                     "      /DeviceType " + kHostFileType +
                     "\n      /Enable true\n    >> setdevparams\n  } if\n } stopped cleartomark\n\n");
}

// Runs one job for each fixed, remote or CD drive from A to Z; the first that fails stops the
// start.
int32_t mountHostDrives() {
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    char root[4] = {letter, ':', '\\', '\0'};
    UINT type = GetDriveTypeA(root);
    if (type != DRIVE_FIXED && type != DRIVE_REMOTE && type != DRIVE_CDROM) continue;
    char device[kPfilePathSize] = "";
    // The conversion takes the address of the cursor, so root itself is not handed over for
    // change.
    const char* cursor = root;
    if (ripDriveDeviceName(&cursor, device, sizeof device) < 0) return 0;
    // "6 index" fetches the device name as the prefix. Above it lie the dictionary mark, /Password
    // and its value, /DeviceType and its value, and /Prefix at index 0, which puts the name at 6.
    // Another key and value ahead of /Prefix would make it 8.
    std::string text = " mark (" + std::string(device) + ") dup devstatus not {\n    dup devmount pop\n    <<\n" +
                       passwordLine(6) + "      /DeviceType " + kHostFileType +
                       "\n      /Prefix 6 index\n      /SearchOrder -1\n      /Enable true\n    >> setdevparams\n"
                       "  } if\n  cleartomark\n\n";
    if (!runMountJob(text)) return 0;
    // The core's text mounts the drive for every change; it serves reading only.
    std::string mount(device + 1, std::strlen(device) - 2);
    // Device lookups use the name without percent signs, so %C% of length 3 becomes the one
    // character C. The lookup must follow the mount job, which creates the device.
    hostFileMarkReadOnly(KxFindDevice(mount.c_str()));
  }
  return 1;
}

// ---- Exports ---------------------------------------------------------------------------

QV_EXPORT int32_t StartXPSRIP(uint32_t memoryMB, XPSRIPMonitorProc monitor, const char* format) {
  // Widened before the multiplication: 4096 MB is 4294967296 bytes, one more than 32 bits can
  // hold. The pool comes first because its working size is given to startRIP.
  size_t working = memInit(static_cast<size_t>(memoryMB) * 1048576u);
  // A null format keeps the file name format already in force.
  if (format) rasterFileNameFormat = format;
  // Set before the RIP starts, so that its start-up messages reach the caller.
  monitorProc = monitor;
  // The order matters from here: the mounts are themselves jobs and need a running RIP.
  if (!startRIP(working, forwardMonitorText)) return 0;
  if (!registerCMMs()) return 0;
  if (!mountHostDrives()) return 0;
  if (!mountZipOut()) return 0;
  if (jobTmpSwitchedOff) return 1;  // temporary caches stay in RAM
  char folder[kPfilePathSize];
  std::string prefix;
  // The 7 are the letters of jobtmp and its backslash; an equal length is refused too, as the NUL
  // needs one more byte.
  if (!pfileModuleFolder(folder) || std::strlen(folder) + 7 >= sizeof folder) return 0;
  std::strcat(folder, "jobtmp\\");
  if (!ripPathText(folder, prefix)) return 0;
  // Mounts the folder if %jobtmp% is not there yet; SetJobTmpDir is the way to move an existing
  // mount.
  std::string jobtmp = " mark {  (%jobtmp%) dup devstatus not {\n    dup devmount pop\n    <<\n" + passwordLine(6) +
                       "      /DeviceType " + kHostFileType + "\n      /Prefix (" + prefix +
                       ")\n    >> setdevparams\n  } if\n } stopped cleartomark\n\n";
  return runMountJob(jobtmp);
}

QV_EXPORT int32_t StopXPSRIP() {
  // The quit text travels with the start of the job, and no endJob follows. The thread is joined
  // even when the job was refused, but success needs both.
  bool quit = beginJob(kQuitText, static_cast<int32_t>(sizeof kQuitText - 1), nullptr, rasterCallback, nullptr);
  // The pool goes only once the RIP thread has finished with it.
  if (!joinRIPThread()) return 0;
  memFinish(quit ? 0 : 1);
  return quit ? 1 : 0;
}

// Picks the PostScript by how the package can be read, then leaves the run to executeXPSJob.
QV_EXPORT int32_t RunXPSJob(XPSRIPStream* input, XPSRIPStream* output, const char* jobName,
                            XPSRIPTicketProvider* tickets, XPSRIPAbortFn abort, void* abortContext,
                            int32_t signature, int32_t streamFlags, LPCWSTR printer, LPCWSTR document,
                            int32_t jobId, int32_t interpolate) {
  std::string text;
  if (!input) {
    std::string file;
    // Without an input stream the job name is also the path of the package file, so it must have a
    // RIP name as well as fit the name limit of executeXPSJob.
    if (!ripPathText(jobName, file)) return 0;
    text = zipText(file);
  } else if (streamFlags & XPSRIP_STREAM_FORWARD_ONLY) {
    // Tested as a bit, so other flags may be set beside it; such an input is never probed, since a
    // seek would be the wrong call on it.
    text = forwardOnlyText();
  } else {
    int32_t seekable = probeSeekable(input);
    if (seekable < 0) return 0;
    // A seekable input is read in place; any other is first copied to a temporary file.
    text = seekable ? zipText("%pipeline%/input") : spoolCopyText();
  }
  return executeXPSJob(printer, document, input, output, jobName, tickets, abort, abortContext, signature, text,
                       jobId, interpolate);
}

QV_EXPORT int32_t RunXPSJobUnpacked(XPSRIPStream* input, XPSRIPStream* output, const char* jobName,
                                    const char* folder, XPSRIPTicketProvider* tickets, XPSRIPAbortFn abort,
                                    void* abortContext, int32_t signature, int32_t, LPCWSTR printer,
                                    LPCWSTR document, int32_t jobId, int32_t interpolate) {
  std::string prefix;
  if (!ripPathText(folder, prefix)) return 0;
  // The pages come from the folder, so an input given as well is just opened and closed, without
  // being read.
  std::string text = input ? "(%pipeline%/input) (r) file closefile\n" : "";
  text += packageText("%XPSRoot%", kHostFileType, true, prefix);
  return executeXPSJob(printer, document, input, output, jobName, tickets, abort, abortContext, signature, text,
                       jobId, interpolate);
}

QV_EXPORT int32_t RunXPSManagedPackage(XPSRIPPackage* package, XPSRIPPartProvider* parts, XPSRIPStream* output,
                                       const char* jobName, XPSRIPTicketProvider* tickets, XPSRIPAbortFn abort,
                                       void* abortContext, int32_t signature, LPCWSTR printer,
                                       LPCWSTR document, int32_t jobId, int32_t interpolate) {
  // The package must be set before the job that mounts its device and stays set through the
  // dismount job, so the host's records must remain valid until this function returns.
  setManagedPackage(package, parts);
  int32_t result = executeXPSJob(printer, document, nullptr, output, jobName, tickets, abort, abortContext, signature,
                                 packageText("%XPSManaged%", "16#ffff000c", false, ""), jobId, interpolate);
  // A second job dismounts the device; its result does not count.
  beginJob("", 0, nullptr, rasterCallback, nullptr);
  // The state is asked instead of the result of beginJob, so that a job which is open gets its
  // text and its end.
  if (appState() == APP_JOB_BEGUN || appState() == APP_JOB_DATA) {
    sendJobData(kManagedDismount, static_cast<int32_t>(sizeof kManagedDismount - 1));
    endJob();
  }
  setManagedPackage(nullptr, nullptr);
  return result;
}

// Drops any present mount first, so the new folder takes effect even if %jobtmp% is mounted. The
// dup leaves one copy of the prefix as the dictionary value, while the two == print the message
// and then the other copy.
int32_t SetJobTmpDir(const char* folder) {
  std::string prefix;
  if (!ripPathText(folder, prefix)) return 0;
  return runTextJob("mark (%jobtmp%) devstatus\n{ cleartomark (%jobtmp%) devdismount } { pop } ifelse\n"
                    "(%jobtmp%) dup devmount pop\n<<\n" +
                    passwordLine(2) + "  /DeviceType " + kHostFileType + "\n  /Prefix (" + prefix +
                    ") dup (Setting jobtmp space to) == ==\n>> setdevparams\n");
}

QV_EXPORT XPSRIPFunctions* GetXPSRIP(XPSRIPFunctions* table) {
  // Each member is assigned by name; one added to XPSRIPFunctions needs its line here, or it keeps
  // whatever the caller's memory held.
  if (!table) return nullptr;
  table->SetKXDir = SetKXDir;
  table->StartXPSRIP = StartXPSRIP;
  table->SetOutputMethod = SetOutputMethod;
  table->SetRasterStyle = SetRasterStyle;
  table->SetDefaultResolution = SetDefaultResolution;
  table->SetXPSPrintTicketSupport = SetXPSPrintTicketSupport;
  table->RunXPSJob = RunXPSJob;
  table->RunXPSJobUnpacked = RunXPSJobUnpacked;
  table->RunXPSManagedPackage = RunXPSManagedPackage;
  table->SetJobTmpDir = SetJobTmpDir;
  table->StopXPSRIP = StopXPSRIP;
  return table;
}

QV_EXPORT BOOL DllInitFn(HINSTANCE, DWORD, LPVOID) { return TRUE; }

QV_EXPORT int32_t SetOutputMethod(uint32_t method) {
  // A refused value leaves the former setting in place.
  if (method > OUTPUT_METHOD_RAW) return 0;
  outputMethod = method;
  return 1;
}

QV_EXPORT int32_t SetRasterStyle(uint32_t style) {
  // Set the style before the resolution, because the resolution is checked against the style when
  // it is set and not again here.
  if (style > RASTER_STYLE_RGB) return 0;
  rasterStyle = style;
  return 1;
}

// The limit follows the raster style at the time of the call.
QV_EXPORT int32_t SetDefaultResolution(double dpi) {
  // Written as a negated range so that NaN, which fails every comparison, is refused too; 72 and
  // the limit itself are accepted.
  if (!(dpi >= 72.0 && dpi <= resolutionLimit(rasterStyle))) return 0;
  defaultResolution = dpi;
  return 1;
}

QV_EXPORT int32_t SetKXDir(const char* folder) { return pfileSetKXFolder(folder) ? 1 : 0; }

QV_EXPORT int32_t SetXPSPrintTicketSupport(int32_t mode) {
  // Mode 0 switches tickets off and leaves printTicketsInOutput as it was; modes 1 and 2 set both
  // flags, and an unknown mode changes neither.
  switch (mode) {
    case 0:
      printTicketSupport = false;
      return 1;
    case 1:
      printTicketSupport = true;
      printTicketsInOutput = false;
      return 1;
    case 2:
      printTicketSupport = true;
      printTicketsInOutput = true;
      return 1;
    default:
      return 0;
  }
}
