// The RIP thread and the job hand-off between the application thread and the
// RIP thread, and the core's callbacks.
#include "skinkit.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "mem.h"
#include "ripassert.h"
#include "skindevs.h"
#include "win32/sync.h"

namespace {

// Runs the core on its own thread and passes control between it and the application thread. The
// application calls startRIP once, then for each job beginJob, sendJobData as often as needed, and
// endJob; each of these job calls puts text on offer and blocks until the RIP side switches back.
// The RIP side takes the text through readConfigText and readJobData, which switch back when they
// need a new job or more data. The two state variables record how far each side has come and
// decide which calls are accepted.
const char kSource[] = "skinkit";

// Hand-off state: written only by the thread that currently runs.
int32_t app_state = APP_NOT_STARTED;
int32_t rip_state = RIP_NOT_STARTED;
const char* offer_text = nullptr;
// Above 0 is text still to be read, 0 makes readJobData ask for another piece, and -1 marks the
// end of the job.
int32_t offer_length = 0;
bool job_failed = false;
JobPollFn job_poll = nullptr;
RasterCallbackFn job_raster = nullptr;
void* job_context = nullptr;
SkinMonitorFn monitor_callback = nullptr;
int32_t error_report_level = 0;
SkinSemaphore app_blocking_sema = nullptr;
SkinSemaphore rip_blocking_sema = nullptr;
size_t working_size = 0;
int32_t render_threads = 1;
HANDLE rip_thread = nullptr;
// Set by the RIP thread when KxDllStart has returned.
std::atomic<bool> rip_ended{false};

void clearJobCallbacks() {
  job_poll = nullptr;
  job_raster = nullptr;
  job_context = nullptr;
}

DWORD WINAPI ripThreadMain(LPVOID) {
  // The arena record and the parameter list can live on this stack because KxDllStart returns only
  // when the core has quit.
  rip_arena_params arena{kMemArenaLimit, working_size, 0, 0, memArena()};
  const rip_start_param params[] = {
      {START_TAG_ARENA, &arena},
      {START_TAG_DEVICE_TYPES, skin_device_types},
      {START_TAG_RENDER_THREADS, reinterpret_cast<const void*>(static_cast<intptr_t>(render_threads))},
      {START_TAG_THREAD_LIBRARY, "pthreads.dll"},
      {START_TAG_END, nullptr},
  };
  KxDllStart(params, &rip_callbacks);
  // The core has quit: nothing will hand control back any more, so release
  // the waiting side and let every later call fail.
  rip_ended = true;
  // The flag is set before this release, so the thread woken here already sees that the core has
  // ended.
  if (app_blocking_sema) skinSemaphoreRelease(app_blocking_sema);
  return 0;
}

// Ends the job from the application side.
bool finishJob() {
  app_state = APP_JOB_ENDED;
  offer_text = nullptr;
  // With 0 here, readJobData would switch back for more data; -1 makes it report the end.
  offer_length = -1;
  switchToRIP();
  // Cleared only after the switch, because the RIP side may still deliver bands or poll while it
  // finishes the job.
  clearJobCallbacks();
  return !job_failed;
}

// Hands out the next piece of the text on offer, at most `maximum` bytes.
void handOut(int32_t maximum, const char** text, int32_t* length) {
  int32_t n = maximum < offer_length ? maximum : offer_length;
  // A negative maximum or the end mark -1 hands out nothing, so the pointer never moves backwards.
  if (n < 0) n = 0;
  *text = offer_text;
  *length = n;
  // With 10 bytes on offer and a maximum of 4, three calls hand out 4, 4 and 2 bytes.
  offer_text += n;
  offer_length -= n;
}

}  // namespace

// ---- Semaphores ---------------------------------------------------------------

SkinSemaphore skinSemaphoreCreate(int32_t initialCount) {
  return CreateSemaphoreW(nullptr, initialCount, 0x7fffffff, nullptr);
}

bool skinSemaphoreRelease(SkinSemaphore semaphore) {
  return semaphore && ReleaseSemaphore(semaphore, 1, nullptr);
}

bool skinSemaphoreWait(SkinSemaphore semaphore) {
  return semaphore && WaitForSingleObject(semaphore, INFINITE) == WAIT_OBJECT_0;
}

void skinSemaphoreClose(SkinSemaphore semaphore) {
  if (semaphore) CloseHandle(semaphore);
}

void skinNothing() {}

int32_t skinReportThreadFailure() {
  std::fprintf(stderr, "Failed to create thread: %d\n", errno);
  return 0;
}

// ---- Both sides -------------------------------------------------------------------

void switchToRIP() {
  RIP_ASSERT(kSource, app_blocking_sema != nullptr, "app_blocking_sema != NULL");
  RIP_ASSERT(kSource, rip_blocking_sema != nullptr, "rip_blocking_sema != NULL");
  // Release comes before the wait. If the other side answers before this thread waits, the
  // semaphore's count keeps that release, so it is not lost.
  skinSemaphoreRelease(rip_blocking_sema);
  skinSemaphoreWait(app_blocking_sema);
}

void switchToApp() {
  RIP_ASSERT(kSource, app_blocking_sema != nullptr, "app_blocking_sema != NULL");
  RIP_ASSERT(kSource, rip_blocking_sema != nullptr, "rip_blocking_sema != NULL");
  skinSemaphoreRelease(app_blocking_sema);
  skinSemaphoreWait(rip_blocking_sema);
}

void closeRIPSemaphores() {
  if (app_blocking_sema) skinSemaphoreClose(app_blocking_sema);
  app_blocking_sema = nullptr;
  if (rip_blocking_sema) skinSemaphoreClose(rip_blocking_sema);
  rip_blocking_sema = nullptr;
}

int32_t setErrorReportLevel(int32_t level) {
  // A level outside 0 to 2 leaves the old one in force.
  if (level < 0 || level > 2) return 0;
  error_report_level = level;
  return 1;
}

int32_t getErrorReportLevel() { return error_report_level; }
bool ripHasEnded() { return rip_ended; }

bool joinRIPThread() {
  if (!rip_thread) return true;
  if (!rip_ended) return false;
  WaitForSingleObject(rip_thread, INFINITE);
  CloseHandle(rip_thread);
  // Cleared so that a second call returns true without touching the closed handle.
  rip_thread = nullptr;
  return true;
}
int32_t appState() { return app_state; }
int32_t ripState() { return rip_state; }
void setJobFailed(bool failed) { job_failed = failed; }
bool jobFailed() { return job_failed; }

// ---- Application side ---------------------------------------------------------------

void setRenderThreads(int32_t count) { render_threads = count < 1 ? 1 : count; }

bool startRIP(size_t workingSize, SkinMonitorFn monitor) {
  // Only the first call gets past this test, since app_state does not return to APP_NOT_STARTED.
  if (app_state != APP_NOT_STARTED) return false;
  app_state = APP_STARTED;
  rip_state = RIP_STARTED;
  monitor_callback = monitor;
  app_blocking_sema = skinSemaphoreCreate(0);
  rip_blocking_sema = app_blocking_sema ? skinSemaphoreCreate(0) : nullptr;
  if (!app_blocking_sema || !rip_blocking_sema) {
    std::fprintf(stderr, "Failed to create semaphore, errno=%d\n", errno);
    closeRIPSemaphores();
    return false;
  }
  // Must be set before the thread is created, because ripThreadMain reads it at once. The same
  // holds for setRenderThreads, which has no effect on a running core.
  working_size = workingSize;
  // Cleared so that the failure message cannot show an error left by an earlier call.
  errno = 0;
  HANDLE thread = CreateThread(nullptr, 0, ripThreadMain, nullptr, 0, nullptr);
  if (!thread) {
    skinReportThreadFailure();
    closeRIPSemaphores();
    return false;
  }
  rip_thread = thread;
  // The RIP thread runs until the core first asks for a job (or quits).
  skinSemaphoreWait(app_blocking_sema);
  return app_blocking_sema != nullptr && !rip_ended;
}

bool beginJob(const char* text, int32_t length, JobPollFn poll, RasterCallbackFn raster, void* context) {
  if (rip_ended) return false;
  if (app_state != APP_STARTED && app_state != APP_JOB_ENDED) return false;
  offer_text = text;
  // Null text means a job without configuration: readConfigText then returns 0 at once and the job
  // goes on to its data.
  offer_length = text ? length : 0;
  job_failed = false;
  app_state = APP_JOB_BEGUN;
  // Set before the switch, since the RIP side can already call them during it.
  job_poll = poll;
  job_raster = raster;
  job_context = context;
  switchToRIP();
  // Control is back here once the RIP side wants job data, has abandoned the job or has ended.
  bool begun = rip_state != RIP_JOB_ABANDONED && !job_failed;
  // A job that has been handed over and then fails is ended here, so that
  // the RIP side is never left waiting for an end that no caller sends.
  if (!begun && !rip_ended) finishJob();
  if (rip_ended) clearJobCallbacks();
  return begun;
}

bool sendJobData(const char* text, int32_t length) {
  if (rip_ended) return false;
  if (app_state != APP_JOB_BEGUN && app_state != APP_JOB_DATA) return false;
  app_state = APP_JOB_DATA;
  offer_text = text;
  // An empty piece counts as 0, not as the end of the job: readJobData simply asks again.
  offer_length = text && length > 0 ? length : 0;
  switchToRIP();
  if (rip_ended) clearJobCallbacks();
  // Unlike beginJob, this does not end a failed job; the caller still has to call endJob.
  return rip_state != RIP_JOB_ABANDONED && !job_failed;
}

bool endJob() {
  if (rip_ended) return false;
  // After a failed beginJob that ended the job itself, the state is already APP_JOB_ENDED and this
  // returns false.
  if (app_state != APP_JOB_BEGUN && app_state != APP_JOB_DATA) return false;
  return finishJob();
}

// ---- RIP side -------------------------------------------------------------------------

int32_t readConfigText(int32_t maximum, const char** text, int32_t* length) {
  switch (rip_state) {
    case RIP_STARTED:
    case RIP_END_OF_DATA:
      rip_state = RIP_WAITING_FOR_JOB;
      // Returns when the application side has put the next job's text on offer.
      switchToApp();
      if (app_state != APP_JOB_BEGUN) return 0;
      break;
    case RIP_READING_DATA:
      // The core asks for the next configuration before the job's data ended.
      rip_state = RIP_JOB_ABANDONED;
      switchToApp();
      // The application answers an abandoned job by ending it. The length is then -1, so this call
      // reports no configuration and the next readJobData reports the end of the data.
      if (app_state != APP_JOB_ENDED) return 0;
      break;
    case RIP_READING_CONFIG:
      break;
    default:
      return 0;
  }
  if (offer_length <= 0) {
    // The 0 that ends the configuration also moves the state on, so asking for configuration again
    // before the data's end counts as abandoning the job.
    rip_state = RIP_READING_DATA;
    return 0;
  }
  handOut(maximum, text, length);
  rip_state = RIP_READING_CONFIG;
  return 1;
}

int32_t readJobData(int32_t maximum, const char** text, int32_t* length) {
  // Reading data may begin before the configuration is used up; the rest of that text is then
  // handed out as job data.
  if (rip_state != RIP_READING_CONFIG && rip_state != RIP_READING_DATA) return 0;
  rip_state = RIP_READING_DATA;
  // A loop rather than a single test, because the application may send empty pieces.
  while (offer_length == 0) {
    switchToApp();
    if (app_state != APP_JOB_DATA && app_state != APP_JOB_ENDED) return 0;
  }
  if (offer_length < 0) {
    rip_state = RIP_END_OF_DATA;
    return 0;
  }
  handOut(maximum, text, length);
  return 1;
}

int32_t relayRaster(uint8_t* band, RasterDesc* description) {
  // Bands are accepted only after the configuration has been read and before the next job is asked
  // for.
  if (rip_state != RIP_READING_DATA && rip_state != RIP_END_OF_DATA) return 0;
  // A job without a raster callback drops its bands and counts as success.
  if (!job_raster) return 1;
  return job_raster(job_context, description, band);
}

int32_t pollJob(RasterDesc* description) {
  return job_poll ? job_poll(job_context, description) : 0;
}

void skinMonitor(int32_t length, const char* text) {
  if (monitor_callback && length > 0) monitor_callback(length, text);
}

// ---- Callbacks of the core ------------------------------------------------------------

void ripExit(int32_t status, const char* text) {
  closeRIPSemaphores();
  memFinish(status != 0);
  if (status && text) std::fprintf(stderr, "exit RIP (%s)\n", text);
  std::fflush(stderr);
  // Ends the whole process, not only the RIP thread.
  std::exit(status);
}

void ripReboot() { std::fprintf(stderr, "RIP reboot called\n"); }

// Prints and returns to the core, whereas ripAssertFailed aborts the process.
void ripAssert(const char* file, int32_t line, const char* text) {
  std::fprintf(stderr, "Assert failed in file %s at line %ld: %s\n", file ? file : "", static_cast<long>(line),
               text ? text : "");
}

void ripTrace(const char* file, int32_t line, const char* format, va_list args) {
  std::fprintf(stderr, "%s(%ld): ", file ? file : "", static_cast<long>(line));
  if (format) std::vfprintf(stderr, format, args);
  std::fputc('\n', stderr);
}

void ripMonitor(const char* text) {
  if (text && *text) skinMonitor(static_cast<int32_t>(std::strlen(text)), text);
}

const KxSkinCallbacks rip_callbacks = {ripExit, ripReboot, ripAssert, ripTrace, ripMonitor};

void ripAssertFailed(const char* source, long line, const char* text) {
  std::fprintf(stderr, "Assert failed in file %s at line %ld: %s\n", source, line, text);
  std::fflush(stderr);
  std::abort();
}
