// The process's two clocks: the UTC wall clock (with its reading broken into civil fields) and the
// monotonic clock for durations, deadlines and expiry. Every part of the package reads time here.
//
// Tests may install a manual clock: both readings then stand still until AdvanceManualClock moves
// them (the bridge's asyncio sleep follows the same clock, see bridge/async.hpp).
//
// Concurrency: callable from any thread. The manual clock is process-wide; install and remove it
// from one thread while nothing else measures time.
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

// Seconds since the Unix epoch (with fractions), from the system wall clock.
double NowUnixSeconds();

// Breaks a count of microseconds since the Unix epoch into UTC civil fields.
CivilTime CivilFromUnixMicros(int64_t micros);

// Seconds on the monotonic clock (the clock Python's time.monotonic reads).
double MonotonicSeconds();

// Milliseconds on the monotonic clock since `start`, a MonotonicSeconds() reading.
inline double ElapsedMs(double start) { return (MonotonicSeconds() - start) * 1000.0; }

// Replaces both clocks by a manual one that starts at the current readings and moves only when
// AdvanceManualClock is called. Installing it again keeps the current manual readings.
void InstallManualClock();

// Goes back to the system clocks.
void RemoveManualClock();

// True while a manual clock is installed.
bool ManualClockInstalled();

// Moves both manual readings forward by `seconds` (ignored when not positive or no manual clock).
void AdvanceManualClock(double seconds);

// While one lives on a thread, that thread reads the system clocks even when a manual clock is
// installed: for work that needs the clock to move on its own, such as telling a default read from
// the clock from a constant one when a class is bound (a manual clock would hold that wait forever).
class SystemClockScope {
 public:
  SystemClockScope();
  ~SystemClockScope();
  SystemClockScope(const SystemClockScope&) = delete;
  SystemClockScope& operator=(const SystemClockScope&) = delete;

 private:
  bool outer_;
};

}  // namespace qo::telemetry
