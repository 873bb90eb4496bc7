/*
 * Turns counts of seconds since 1970 into the system's FILETIME ticks so that the system can split
 * them into calendar parts, in UTC or in the local zone. The "now" functions read the system clock
 * directly instead. A failed conversion gives a default CalendarTime.
 */
#include "platform/clock.h"

#include "platform/win32/file_time.h"
#include "platform/win32/windows_api.h"

namespace qlx::platform {
namespace {

using win32::kUnixEpochInFileTime;

FILETIME FileTimeOfSeconds(int64_t seconds) {
  // FILETIME counts 100-nanosecond ticks, so one second is 10,000,000 ticks, shifted by the epoch
  // offset; seconds 0 gives exactly kUnixEpochInFileTime.
  const uint64_t ticks = static_cast<uint64_t>(seconds * 10000000LL + kUnixEpochInFileTime);
  FILETIME time;
  time.dwLowDateTime = static_cast<DWORD>(ticks);
  time.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
  return time;
}

CalendarTime FromSystemTime(const SYSTEMTIME& parts, bool withMilliseconds) {
  CalendarTime result;
  result.year = parts.wYear;
  result.month = parts.wMonth;
  result.day = parts.wDay;
  result.hour = parts.wHour;
  result.minute = parts.wMinute;
  result.second = parts.wSecond;
  // Only the "now" functions pass true; a time built from whole seconds has no milliseconds to
  // report.
  result.millisecond = withMilliseconds ? parts.wMilliseconds : 0;
  result.weekday = parts.wDayOfWeek;
  return result;
}

int64_t NowMicroseconds() {
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  return win32::MicrosecondsSince1970(now);
}

}  // namespace

// Integer division truncates, so 1,999,999 microseconds reads as 1 second.
int64_t NowSeconds() { return NowMicroseconds() / 1000000; }

int64_t NowMilliseconds() { return NowMicroseconds() / 1000; }

CalendarTime UtcTime(int64_t seconds) {
  const FILETIME time = FileTimeOfSeconds(seconds);
  SYSTEMTIME parts;
  if (!FileTimeToSystemTime(&time, &parts)) return CalendarTime();
  return FromSystemTime(parts, false);
}

CalendarTime LocalTime(int64_t seconds) {
  const FILETIME time = FileTimeOfSeconds(seconds);
  SYSTEMTIME utc, local;
  if (!FileTimeToSystemTime(&time, &utc) ||
      !SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local)) {
    return CalendarTime();
  }
  return FromSystemTime(local, false);
}

CalendarTime LocalNow() {
  SYSTEMTIME parts;
  GetLocalTime(&parts);
  return FromSystemTime(parts, true);
}

CalendarTime UtcNow() {
  SYSTEMTIME parts;
  GetSystemTime(&parts);
  return FromSystemTime(parts, true);
}

}  // namespace qlx::platform
