/*
 * Serves time from the system clocks, or from two stored readings while a manual clock is
 * installed. Each reading function first checks the process-wide flag and the thread's own
 * override, then picks its source. Installation seeds both stored readings before raising the
 * flag, and advancing moves them by the same span in their own units.
 */
#include "lib/telemetry/clock.hpp"

#include <time.h>

#include <atomic>
#include <cmath>

namespace qo::telemetry {
namespace {

// The manual clock: nanoseconds on the monotonic clock and microseconds since the epoch.
std::atomic<bool> g_manual{false};
std::atomic<int64_t> g_manual_mono_ns{0};
std::atomic<int64_t> g_manual_wall_us{0};
// Set on a thread inside a SystemClockScope. Initial-exec: one load off the thread pointer at each
// reading of the manual clock.
thread_local bool t_system [[gnu::tls_model("initial-exec")]] = false;

// The acquire load pairs with the release store that raises the flag, so a thread that sees true
// also sees the seeded readings.
bool Manual() { return g_manual.load(std::memory_order_acquire) && !t_system; }

int64_t SystemMonotonicNanos() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

int64_t SystemUnixMicros() {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

}  // namespace

int64_t NowUnixMicros() {
  if (Manual()) return g_manual_wall_us.load(std::memory_order_acquire);
  return SystemUnixMicros();
}

double NowUnixSeconds() { return static_cast<double>(NowUnixMicros()) * 1e-6; }

CivilTime CivilFromUnixMicros(int64_t micros) {
  int64_t secs = micros / 1000000;
  int64_t us = micros % 1000000;
  // Division truncates toward zero, so times before 1970 need a borrow: -1 gives 999999
  // microseconds of second -1, which is 1969-12-31 23:59:59.
  if (us < 0) {
    us += 1000000;
    secs -= 1;
  }
  // Days from civil, inverted (proleptic Gregorian calendar).
  int64_t days = secs / 86400;
  int64_t rem = secs % 86400;
  if (rem < 0) {
    rem += 86400;
    days -= 1;
  }
  // Counts days from 0000-03-01 instead of 1970-01-01; with years starting in March, the leap day
  // falls at the year's end.
  days += 719468;
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const int64_t doe = days - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Months are numbered from March = 0. For 1970-01-01, doy is 306 and mp is 10, giving day 1,
  // month 1, and the year goes up by one because January belongs to the March-based year before.
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t d = doy - (153 * mp + 2) / 5 + 1;
  const int64_t m = mp < 10 ? mp + 3 : mp - 9;
  const int64_t y = yoe + era * 400 + (m <= 2 ? 1 : 0);
  CivilTime t;
  t.year = static_cast<int>(y);
  t.month = static_cast<int>(m);
  t.day = static_cast<int>(d);
  t.hour = static_cast<int>(rem / 3600);
  t.minute = static_cast<int>((rem % 3600) / 60);
  t.second = static_cast<int>(rem % 60);
  t.microsecond = static_cast<int>(us);
  return t;
}

double MonotonicSeconds() {
  if (Manual()) {
    return static_cast<double>(g_manual_mono_ns.load(std::memory_order_acquire)) * 1e-9;
  }
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

void InstallManualClock() {
  if (g_manual.load(std::memory_order_acquire)) return;
  g_manual_mono_ns.store(SystemMonotonicNanos(), std::memory_order_release);
  g_manual_wall_us.store(SystemUnixMicros(), std::memory_order_release);
  g_manual.store(true, std::memory_order_release);
}

void RemoveManualClock() { g_manual.store(false, std::memory_order_release); }

// Ignores the thread override, so it stays true inside a SystemClockScope.
bool ManualClockInstalled() { return g_manual.load(std::memory_order_acquire); }

void AdvanceManualClock(double seconds) {
  // The negated test also turns away a NaN.
  if (!(seconds > 0) || !g_manual.load(std::memory_order_acquire)) return;
  g_manual_mono_ns.fetch_add(static_cast<int64_t>(std::llround(seconds * 1e9)), std::memory_order_acq_rel);
  g_manual_wall_us.fetch_add(static_cast<int64_t>(std::llround(seconds * 1e6)), std::memory_order_acq_rel);
}

// Saving the earlier value lets scopes nest: when an inner one ends, the thread stays on the
// system clocks until the outer one ends.
SystemClockScope::SystemClockScope() : outer_(t_system) { t_system = true; }

SystemClockScope::~SystemClockScope() { t_system = outer_; }

}  // namespace qo::telemetry
