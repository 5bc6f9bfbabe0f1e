// The RIP thread and the job hand-off: the caller's thread (the application
// side) and the RIP thread take turns through two semaphores, so that exactly
// one of them runs at a time.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ripcore/kxcore.h"

struct RasterDesc;

// Returns non-zero to interrupt the job.
using JobPollFn = int32_t (*)(void* context, RasterDesc* description);
// Called with each band, and with no band at the end of the job; 0 on failure.
using RasterCallbackFn = int32_t (*)(void* context, RasterDesc* description, uint8_t* band);
using SkinMonitorFn = void (*)(int32_t length, const char* text);

// Application states.
enum : int32_t {
  APP_NOT_STARTED = 1,
  APP_STARTED = 2,
  APP_JOB_BEGUN = 3,
  APP_JOB_DATA = 4,
  APP_JOB_ENDED = 5,
};

// RIP states.
enum : int32_t {
  RIP_NOT_STARTED = 1,
  RIP_STARTED = 2,
  RIP_WAITING_FOR_JOB = 3,
  RIP_READING_CONFIG = 4,
  RIP_READING_DATA = 5,
  RIP_JOB_ABANDONED = 6,
  RIP_END_OF_DATA = 7,
};

// Application side.
bool startRIP(size_t workingSize, SkinMonitorFn monitor);
// The renderer threads the core is asked for at start (1; values below 1
// count as 1).
void setRenderThreads(int32_t count);
bool beginJob(const char* text, int32_t length, JobPollFn poll, RasterCallbackFn raster, void* context);
bool sendJobData(const char* text, int32_t length);
bool endJob();

// RIP side.
int32_t readConfigText(int32_t maximum, const char** text, int32_t* length);
int32_t readJobData(int32_t maximum, const char** text, int32_t* length);
int32_t relayRaster(uint8_t* band, RasterDesc* description);
// The job's poll function with its context; 0 when the job has none.
int32_t pollJob(RasterDesc* description);
// Passes text to the monitor callback given at start, when there is one.
void skinMonitor(int32_t length, const char* text);
// The job failure flag (the configuration device's ConfigJobFailed).
void setJobFailed(bool failed);
bool jobFailed();

// Both sides.
void switchToRIP();
void switchToApp();
void closeRIPSemaphores();
int32_t setErrorReportLevel(int32_t level);
int32_t getErrorReportLevel();
// True once KxDllStart has returned: every later hand-off call fails.
bool ripHasEnded();
// Waits for the RIP thread to finish once KxDllStart has returned. True when
// no RIP thread runs any more (joined now, or never started); false while
// the core still runs.
bool joinRIPThread();
int32_t appState();
int32_t ripState();

// The core's callbacks, in the order of KxSkinCallbacks.
[[noreturn]] void ripExit(int32_t status, const char* text);
void ripReboot();
void ripAssert(const char* file, int32_t line, const char* text);
void ripTrace(const char* file, int32_t line, const char* format, va_list args);
void ripMonitor(const char* text);
extern const KxSkinCallbacks rip_callbacks;

// The semaphore operations as small functions of their own.
// Unnamed platform semaphores with the maximum count 0x7fffffff.
using SkinSemaphore = void*;
SkinSemaphore skinSemaphoreCreate(int32_t initialCount);
bool skinSemaphoreRelease(SkinSemaphore semaphore);
bool skinSemaphoreWait(SkinSemaphore semaphore);
void skinSemaphoreClose(SkinSemaphore semaphore);

// Holds a semaphore (waited on without time-out) for a scope.
class SkinSemaphoreHold {
 public:
  explicit SkinSemaphoreHold(SkinSemaphore semaphore) : semaphore_(semaphore) { skinSemaphoreWait(semaphore_); }
  ~SkinSemaphoreHold() { skinSemaphoreRelease(semaphore_); }
  SkinSemaphoreHold(const SkinSemaphoreHold&) = delete;
  SkinSemaphoreHold& operator=(const SkinSemaphoreHold&) = delete;

 private:
  SkinSemaphore semaphore_;
};
void skinNothing();
int32_t skinReportThreadFailure();
