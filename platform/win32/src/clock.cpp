// System time, local time, tick counts and the performance counter, each
// fixed by a setting when tests ask for it.
#include "win32/clock.h"

#include <time.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>

#include "internal.h"
#include "win32/settings.h"

namespace {

// Turns the system clocks, or fixed values from QV_CLOCK and QV_TICKS, into Win32 times and
// counts. Wall time flows from QvNow as 100-ns units since 1601, and the exported functions split
// it into calendar fields or shift it by the UTC offset. Tick counts come from the monotonic clock
// instead. Both fixed clocks share one advance in milliseconds, which AdvanceFixedClocks raises
// and a change of either setting resets.
constexpr ULONGLONG kUnixEpoch = 116444736000000000ull;  // 1970-01-01 in 100-ns units since 1601
constexpr ULONGLONG kTicksPerMs = 10000;

// What Sleep added to the fixed clocks since their setting last changed.
std::mutex g_advanceLock;
std::string g_advanceClockSetting, g_advanceTickSetting;
ULONGLONG g_advanceMs = 0;

// Needs the current pair of settings on each call, because a difference in either one starts the
// advance again at 0: after 50 ms of advance, a new QV_CLOCK also takes the 50 ms off the fixed
// ticks.
ULONGLONG AdvanceFor(const std::string& clock, const std::string& ticks) {
  std::lock_guard<std::mutex> guard(g_advanceLock);
  if (clock != g_advanceClockSetting || ticks != g_advanceTickSetting) {
    g_advanceClockSetting = clock;
    g_advanceTickSetting = ticks;
    g_advanceMs = 0;
  }
  return g_advanceMs;
}

bool DaysFromCivil(int y, int m, int d, long long* days) {
  if (m < 1 || m > 12 || d < 1 || d > 31) return false;
  // Years are counted from March, so January and February belong to the year before and a leap day
  // falls at its end.
  y -= m <= 2;
  long long era = (y >= 0 ? y : y - 399) / 400;
  unsigned yoe = unsigned(y - era * 400);
  unsigned doy = (153 * unsigned(m + (m > 2 ? -3 : 9)) + 2) / 5 + unsigned(d) - 1;
  // For 1970-01-01 the year becomes 1969, so era is 4, yoe 369, doy 306 and doe 135080; 4 * 146097
  // + 135080 is 719468, and subtracting that constant gives day 0.
  unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  *days = era * 146097 + doe - 719468;  // days since 1970-01-01
  return true;
}

// Parses "YYYY-MM-DD[ T]HH:MM:SS[.mmm]" (UTC) into 100-ns units since 1601.
bool ParseClock(const std::string& text, ULONGLONG* value) {
  int y, mo, d, h = 0, mi = 0, s = 0, ms = 0;
  char sep = ' ';
  // Three fields are enough, so a date alone means midnight. The separator can be any character,
  // and the last field is read as a whole number of milliseconds: ".050" is 50.
  int n = std::sscanf(text.c_str(), "%d-%d-%d%c%d:%d:%d.%d", &y, &mo, &d, &sep, &h, &mi, &s, &ms);
  if (n < 3 || y < 1601 || h > 23 || mi > 59 || s > 59 || ms > 999 || ms < 0) return false;
  long long days;
  if (!DaysFromCivil(y, mo, d, &days)) return false;
  // Signed, because dates before 1970 give negative seconds; 1601-01-01 gives -11644473600, which
  // the epoch constant brings back to 0.
  long long seconds = days * 86400 + h * 3600 + mi * 60 + s;
  *value = ULONGLONG(static_cast<long long>(kUnixEpoch) + seconds * 10000000LL + ms * 10000LL);
  return true;
}

bool IsLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// Minutes east of UTC for a UTC time (100-ns units since 1601).
long long UtcOffsetMinutes(ULONGLONG utc) {
  std::string fixed = QvGetSetting("QV_UTC_OFFSET");
  if (!fixed.empty()) return QvGetSettingInt("QV_UTC_OFFSET", 0);
  time_t t = time_t((static_cast<long long>(utc) - static_cast<long long>(kUnixEpoch)) / 10000000LL);
  struct tm local {};
  // The offset is looked up for the given moment, so it includes daylight saving time if that
  // applied then.
  localtime_r(&t, &local);
  return local.tm_gmtoff / 60;
}

}  // namespace

namespace qv {
bool AdvanceFixedClocks(DWORD ms) {
  std::string clock = QvGetSetting("QV_CLOCK"), ticks = QvGetSetting("QV_TICKS");
  if (clock.empty() && ticks.empty()) return false;
  // Called for its reset, so that the addition does not build on an advance from older settings.
  // It takes the same non-recursive mutex, so it must finish before the guard below is created.
  AdvanceFor(clock, ticks);
  std::lock_guard<std::mutex> guard(g_advanceLock);
  g_advanceMs += ms;
  return true;
}
}  // namespace qv

ULONGLONG QvFileTimeToUInt64(const FILETIME& t) { return (ULONGLONG(t.dwHighDateTime) << 32) | t.dwLowDateTime; }
FILETIME QvUInt64ToFileTime(ULONGLONG v) { return FILETIME{DWORD(v), DWORD(v >> 32)}; }

ULONGLONG QvNow() {
  std::string clock = QvGetSetting("QV_CLOCK");
  ULONGLONG fixed;
  // A setting that does not parse falls through to the real clock.
  if (!clock.empty() && ParseClock(clock, &fixed))
    return fixed + AdvanceFor(clock, QvGetSetting("QV_TICKS")) * kTicksPerMs;
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return kUnixEpoch + ULONGLONG(ts.tv_sec) * 10000000ull + ULONGLONG(ts.tv_nsec) / 100;
}

extern "C" {

BOOL WINAPI FileTimeToSystemTime(const FILETIME* fileTime, LPSYSTEMTIME st) {
  if (!fileTime || !st) return qv::Fail(ERROR_INVALID_PARAMETER, FALSE);
  ULONGLONG v = QvFileTimeToUInt64(*fileTime);
  // Refusing values with the top bit set keeps the signed arithmetic below non-negative.
  if (v >= 0x8000000000000000ull) return qv::Fail(ERROR_INVALID_PARAMETER, FALSE);
  long long totalMs = static_cast<long long>(v / kTicksPerMs);
  long long days = totalMs / 86400000LL;
  long long msOfDay = totalMs % 86400000LL;
  st->wDayOfWeek = WORD((days + 1) % 7);  // 1601-01-01 was a Monday
  // Civil date from days since 1601-01-01.
  long long z = days - 134774 + 719468;  // to days since 0000-03-01
  long long era = z / 146097;
  unsigned doe = unsigned(z - era * 146097);
  // Removes the leap days from the day count before dividing by 365. For time 0, z is 584694, so
  // era is 4, doe 306, yoe 0, doy 306 and mp 10, which gives day 1 of month 1.
  unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  long long y = static_cast<long long>(yoe) + era * 400;
  unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  unsigned mp = (5 * doy + 2) / 153;
  unsigned d = doy - (153 * mp + 2) / 5 + 1;
  unsigned m = mp < 10 ? mp + 3 : mp - 9;
  // January and February move on to the next calendar year, undoing the count from March: 1600
  // becomes 1601 in the example above.
  st->wYear = WORD(y + (m <= 2));
  st->wMonth = WORD(m);
  st->wDay = WORD(d);
  st->wHour = WORD(msOfDay / 3600000);
  st->wMinute = WORD(msOfDay / 60000 % 60);
  st->wSecond = WORD(msOfDay / 1000 % 60);
  st->wMilliseconds = WORD(msOfDay % 1000);
  return TRUE;
}

BOOL WINAPI SystemTimeToFileTime(const SYSTEMTIME* st, LPFILETIME fileTime) {
  if (!st || !fileTime) return qv::Fail(ERROR_INVALID_PARAMETER, FALSE);
  static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month is checked before it indexes kDays, so the order of these tests matters. wDayOfWeek
  // is not read.
  if (st->wYear < 1601 || st->wYear > 30827 || st->wMonth < 1 || st->wMonth > 12 || st->wDay < 1 ||
      st->wDay > kDays[st->wMonth - 1] + (st->wMonth == 2 && IsLeap(st->wYear)) || st->wHour > 23 ||
      st->wMinute > 59 || st->wSecond > 59 || st->wMilliseconds > 999)
    return qv::Fail(ERROR_INVALID_PARAMETER, FALSE);
  long long days = 0;
  DaysFromCivil(st->wYear, st->wMonth, st->wDay, &days);
  long long ms = ((days * 24 + st->wHour) * 60 + st->wMinute) * 60000LL + st->wSecond * 1000LL + st->wMilliseconds;
  *fileTime = QvUInt64ToFileTime(ULONGLONG(static_cast<long long>(kUnixEpoch) + ms * 10000LL));
  return TRUE;
}

void WINAPI GetSystemTimeAsFileTime(LPFILETIME time) {
  if (time) *time = QvUInt64ToFileTime(QvNow());
}

void WINAPI GetSystemTime(LPSYSTEMTIME time) {
  FILETIME ft = QvUInt64ToFileTime(QvNow());
  FileTimeToSystemTime(&ft, time);
}

BOOL WINAPI FileTimeToLocalFileTime(const FILETIME* fileTime, LPFILETIME localFileTime) {
  if (!fileTime || !localFileTime) return qv::Fail(ERROR_INVALID_PARAMETER, FALSE);
  ULONGLONG v = QvFileTimeToUInt64(*fileTime);
  // One minute is 600,000,000 units of 100 ns, so an offset of 60 adds 36,000,000,000.
  long long offset = UtcOffsetMinutes(v) * 600000000LL;
  *localFileTime = QvUInt64ToFileTime(ULONGLONG(static_cast<long long>(v) + offset));
  return TRUE;
}

BOOL WINAPI LocalFileTimeToFileTime(const FILETIME* localFileTime, LPFILETIME fileTime) {
  if (!localFileTime || !fileTime) return qv::Fail(ERROR_INVALID_PARAMETER, FALSE);
  ULONGLONG v = QvFileTimeToUInt64(*localFileTime);
  long long offset = UtcOffsetMinutes(v) * 600000000LL;
  *fileTime = QvUInt64ToFileTime(ULONGLONG(static_cast<long long>(v) - offset));
  return TRUE;
}

void WINAPI GetLocalTime(LPSYSTEMTIME time) {
  FILETIME utc = QvUInt64ToFileTime(QvNow()), local;
  FileTimeToLocalFileTime(&utc, &local);
  FileTimeToSystemTime(&local, time);
}

DWORD WINAPI GetTimeZoneInformation(LPTIME_ZONE_INFORMATION zone) {
  if (!zone) return qv::Fail(ERROR_INVALID_PARAMETER, DWORD(0xFFFFFFFF));
  std::memset(zone, 0, sizeof(*zone));
  // Bias is what must be added to local time to reach UTC, hence the opposite sign: 120 minutes
  // east gives -120. The offset of the present moment is used, and the daylight fields stay zero.
  zone->Bias = LONG(-UtcOffsetMinutes(QvNow()));
  return TIME_ZONE_ID_UNKNOWN;
}

BOOL WINAPI SystemTimeToTzSpecificLocalTime(const TIME_ZONE_INFORMATION* zone, const SYSTEMTIME* universal,
                                            LPSYSTEMTIME local) {
  FILETIME ft;
  if (!universal || !local || !SystemTimeToFileTime(universal, &ft)) return qv::Fail(ERROR_INVALID_PARAMETER, FALSE);
  ULONGLONG v = QvFileTimeToUInt64(ft);
  // Only Bias is taken from the zone: 300 gives -300, a local time five hours behind UTC.
  long long bias = zone ? -zone->Bias : UtcOffsetMinutes(v);
  FILETIME out = QvUInt64ToFileTime(ULONGLONG(static_cast<long long>(v) + bias * 600000000LL));
  return FileTimeToSystemTime(&out, local);
}

LONG WINAPI CompareFileTime(const FILETIME* a, const FILETIME* b) {
  // Both pointers must be valid, as they are read without a check.
  ULONGLONG x = QvFileTimeToUInt64(*a), y = QvFileTimeToUInt64(*b);
  return x < y ? -1 : x > y ? 1 : 0;
}

ULONGLONG WINAPI GetTickCount64() {
  std::string ticks = QvGetSetting("QV_TICKS");
  if (!ticks.empty())
    return ULONGLONG(QvGetSettingInt("QV_TICKS", 0)) + AdvanceFor(QvGetSetting("QV_CLOCK"), ticks);
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ULONGLONG(ts.tv_sec) * 1000 + ULONGLONG(ts.tv_nsec) / 1000000;
}

// Keeps the low 32 bits, so the count wraps to 0 after 4,294,967,296 ms, about 49.7 days.
DWORD WINAPI GetTickCount() { return DWORD(GetTickCount64()); }

BOOL WINAPI QueryPerformanceFrequency(LARGE_INTEGER* frequency) {
  if (!frequency) return qv::Fail(ERROR_INVALID_PARAMETER, FALSE);
  // Must agree with QueryPerformanceCounter, which counts 100-ns units in both its fixed and its
  // real branch.
  frequency->QuadPart = 10000000;
  return TRUE;
}

BOOL WINAPI QueryPerformanceCounter(LARGE_INTEGER* count) {
  if (!count) return qv::Fail(ERROR_INVALID_PARAMETER, FALSE);
  if (!QvGetSetting("QV_TICKS").empty()) {
    // Derived from the fixed tick count, so the two move together: 5 ms of advance adds 50,000
    // counts.
    count->QuadPart = LONGLONG(GetTickCount64() * kTicksPerMs);
    return TRUE;
  }
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  count->QuadPart = LONGLONG(ts.tv_sec) * 10000000LL + ts.tv_nsec / 100;
  return TRUE;
}

}  // extern "C"
