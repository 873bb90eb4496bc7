/*
 * Reads the realtime clock and converts seconds since the epoch into calendar fields, in the local
 * zone or in UTC; the Now variants keep the current millisecond, while LocalTime and UtcTime pass
 * zero.
 */
#include "platform/clock.h"

#include <time.h>

namespace qlx::platform {
namespace {

// tm counts years from 1900 and months from 0, so year 124 and month 2 become 2024 and 3; weekday
// keeps tm's 0 for Sunday.
CalendarTime FromTm(const tm& parts, int millisecond) {
  CalendarTime result;
  result.year = parts.tm_year + 1900;
  result.month = parts.tm_mon + 1;
  result.day = parts.tm_mday;
  result.hour = parts.tm_hour;
  result.minute = parts.tm_min;
  result.second = parts.tm_sec;
  result.millisecond = millisecond;
  result.weekday = parts.tm_wday;
  return result;
}

// localtime_r reads the zone database once; localtime() would stat
// /etc/localtime on every call.
CalendarTime Convert(int64_t seconds, int millisecond, bool local) {
  time_t value = static_cast<time_t>(seconds);
  tm parts{};
  // A failed conversion yields a default CalendarTime rather than partly filled fields.
  if (!(local ? localtime_r(&value, &parts) : gmtime_r(&value, &parts))) return CalendarTime();
  return FromTm(parts, millisecond);
}

timespec Now() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return now;
}

}  // namespace

int64_t NowSeconds() { return static_cast<int64_t>(Now().tv_sec); }

int64_t NowMilliseconds() {
  timespec now = Now();
  // Nanoseconds are truncated, so 1 s plus 999999999 ns gives 1999 ms.
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

CalendarTime LocalTime(int64_t seconds) { return Convert(seconds, 0, true); }
CalendarTime UtcTime(int64_t seconds) { return Convert(seconds, 0, false); }

CalendarTime LocalNow() {
  timespec now = Now();
  return Convert(now.tv_sec, static_cast<int>(now.tv_nsec / 1000000), true);
}

CalendarTime UtcNow() {
  timespec now = Now();
  return Convert(now.tv_sec, static_cast<int>(now.tv_nsec / 1000000), false);
}

}  // namespace qlx::platform
