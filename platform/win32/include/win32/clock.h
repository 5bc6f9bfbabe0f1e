// Time and clocks. Each follows a setting so that tests can fix it:
//   QV_CLOCK  the UTC time "YYYY-MM-DD HH:MM:SS[.mmm]" (fixed; default: the real clock)
//   QV_UTC_OFFSET  minutes east of UTC for local time (default: the system's zone)
//   QV_TICKS  a fixed millisecond tick count (default: the time since boot)
// With a fixed value, Sleep advances it (see Sleep in win32/sync.h).
#pragma once

#include "win32/base.h"

#pragma GCC visibility push(default)

struct TIME_ZONE_INFORMATION {
  LONG Bias;
  WCHAR StandardName[32];
  SYSTEMTIME StandardDate;
  LONG StandardBias;
  WCHAR DaylightName[32];
  SYSTEMTIME DaylightDate;
  LONG DaylightBias;
};
using LPTIME_ZONE_INFORMATION = TIME_ZONE_INFORMATION*;
#define TIME_ZONE_ID_UNKNOWN 0

extern "C" {
void WINAPI GetSystemTime(LPSYSTEMTIME time);
void WINAPI GetLocalTime(LPSYSTEMTIME time);
void WINAPI GetSystemTimeAsFileTime(LPFILETIME time);
BOOL WINAPI FileTimeToSystemTime(const FILETIME* fileTime, LPSYSTEMTIME systemTime);
BOOL WINAPI SystemTimeToFileTime(const SYSTEMTIME* systemTime, LPFILETIME fileTime);
BOOL WINAPI FileTimeToLocalFileTime(const FILETIME* fileTime, LPFILETIME localFileTime);
BOOL WINAPI LocalFileTimeToFileTime(const FILETIME* localFileTime, LPFILETIME fileTime);
BOOL WINAPI SystemTimeToTzSpecificLocalTime(const TIME_ZONE_INFORMATION* zone, const SYSTEMTIME* universal,
                                            LPSYSTEMTIME local);
DWORD WINAPI GetTimeZoneInformation(LPTIME_ZONE_INFORMATION zone);
LONG WINAPI CompareFileTime(const FILETIME* a, const FILETIME* b);
DWORD WINAPI GetTickCount();
ULONGLONG WINAPI GetTickCount64();
// 10 MHz: a fixed tick count gives ticks × 10000.
BOOL WINAPI QueryPerformanceCounter(LARGE_INTEGER* count);
BOOL WINAPI QueryPerformanceFrequency(LARGE_INTEGER* frequency);
}

// 100-ns units since 1601-01-01 as one number.
ULONGLONG QvFileTimeToUInt64(const FILETIME& time);
FILETIME QvUInt64ToFileTime(ULONGLONG value);
// The current UTC time in 100-ns units since 1601 (after the settings).
ULONGLONG QvNow();

#pragma GCC visibility pop
