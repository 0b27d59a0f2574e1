// Clocks of the telemetry records: the UTC wall clock broken into civil fields, and a monotonic
// clock for measuring durations.
//
// Concurrency: stateless; callable from any thread.
#pragma once

#include <cstdint>

namespace qo::telemetry {

// A UTC wall-clock reading, microsecond resolution.
struct CivilTime {
  int year;
  int month;   // 1..12
  int day;     // 1..31
  int hour;
  int minute;
  int second;
  int microsecond;
};

// Microseconds since the Unix epoch, from the system wall clock.
int64_t NowUnixMicros();

// Breaks a count of microseconds since the Unix epoch into UTC civil fields.
CivilTime CivilFromUnixMicros(int64_t micros);

// Seconds on the monotonic clock (the clock Python's time.monotonic reads).
double MonotonicSeconds();

}  // namespace qo::telemetry
