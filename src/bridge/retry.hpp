// The one retry driver: runs an attempt until it succeeds, its failure is final, or the attempts are
// used up, waiting between attempts by a schedule given as data.
//
// A caller supplies
//   - a Policy: how many attempts at most (counting the first), the wait schedule (Backoff), an
//     optional abort signal that ends the run with no further attempt, and how a wait is made;
//   - the attempt, which produces an outcome R (success or failure, carried as a value; an exception
//     it throws ends the run and reaches the caller unchanged);
//   - the classifier, which says of each outcome whether it is done (a success, or a failure that is
//     final) or worth another attempt;
//   - optionally on_retry, called with the failed outcome, its attempt number (from 0) and the wait
//     before the next attempt is made (where a caller logs its retry warning).
// The driver returns the last outcome (std::nullopt when no attempt was made: fewer than one
// attempt allowed); the caller turns a failure into its own error.
//
// Run() is the asynchronous form: waits are asyncio sleeps (or the policy's own sleep), so a
// cancelled caller stops waiting at once and no thread is held. Between two attempts the loop always
// gets at least one pass (a wait of 0 is asyncio.sleep(0)), never before the first. RunBlocking() is the blocking form
// for the blocking entry points: waits sleep on the calling thread with the GIL released, clamped as
// lib/telemetry/wait.hpp clamps (an infinite wait waits), and end early when the abort signal is
// raised or, for a caller holding the GIL, when a signal handler raises (Ctrl-C).
//
// Concurrency: Run() on the event-loop thread with the GIL; RunBlocking() on any thread, holding the
// GIL or not (it releases it only to wait when held).
#pragma once

#include <pybind11/pybind11.h>

#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "bridge/async.hpp"
#include "lib/http/http.hpp"

namespace qo::py::retry {
namespace py = pybind11;

// The wait after a failed attempt, by attempt number (from 0).
struct Backoff {
  std::vector<double> waits;  // an explicit schedule, its last wait repeating; takes precedence
  double base = 1.0;          // else base * 2^attempt ...
  double cap = std::numeric_limits<double>::infinity();  // ... at most cap
  std::function<double(long attempt)> computed;          // a schedule computed per wait (jitter, a policy object)

  // base, 2 base, 4 base, ... capped at `cap`.
  static Backoff Doubling(double base, double cap = std::numeric_limits<double>::infinity());
  // The waits given, the last repeating; Doubling(1) when empty.
  static Backoff Listed(std::vector<double> waits);
  // fn(attempt), asked after each failed attempt that is followed by another.
  static Backoff Computed(std::function<double(long attempt)> fn);

  double Wait(long attempt) const;
};

struct Policy {
  long attempts = 1;  // attempts at most, counting the first
  Backoff backoff;
  // Raised (another thread, or a guard of the caller): no attempt after the current one.
  std::shared_ptr<qo::http::AbortSignal> abort;
  // Run(): makes the wait instead of asyncio.sleep; returns an awaitable to await, or None when the
  // wait needs no awaiting (recorded by a test, say).
  std::function<py::object(double seconds)> sleep;
  // RunBlocking(): makes the wait instead of the default (the abort signal's Sleep or a plain
  // sleep, the GIL released); false when the wait was aborted.
  std::function<bool(double seconds)> block_sleep;
};

enum class Verdict {
  kDone,   // hand this outcome to the caller: a success, or a failure that is final
  kRetry,  // a failure worth another attempt, when one is left
};

template <class R>
using Classifier = std::function<Verdict(const R& outcome, long attempt)>;
template <class R>
using OnRetry = std::function<void(const R& outcome, long attempt, double wait)>;

namespace internal {
// Waits `seconds` on the calling thread (the GIL released when held); false when `abort` ended it.
bool BlockingWait(const Policy& policy, double seconds);
}  // namespace internal

// The asynchronous driver. `attempt(n)` makes attempt n (from 0).
template <class R>
Task<std::optional<R>> Run(Policy policy, std::function<Task<R>(long attempt)> attempt, Classifier<R> classify,
                           OnRetry<R> on_retry = {}) {
  // Locals that live across a co_await are declared outside the loop (see async.hpp).
  std::optional<R> outcome;
  double wait = 0;
  py::object waiting;
  for (long n = 0; n < policy.attempts; ++n) {
    if (n > 0) {
      // Every wait is a pass of the loop, whatever its length: a wait of 0 or less is asyncio.sleep(0),
      // and a caller's own sleep that may not suspend (none to await, or a wait that is no wait) is
      // followed by one, so an operation that fails at once on every attempt still lets other tasks
      // run, and a time-out around the run still fires.
      if (policy.sleep) {
        waiting = policy.sleep(wait);
        const bool awaited = !waiting.is_none();
        if (awaited) co_await Await(std::move(waiting));
        if (!awaited || !(wait > 0)) co_await Sleep(0);
      } else {
        if (wait < 0) wait = 0;  // NaN stays, for Sleep to refuse
        co_await Sleep(wait);
      }
      if (policy.abort && policy.abort->aborted()) break;
    }
    Task<R> step = attempt(n);
    R got = co_await std::move(step);
    outcome = std::move(got);
    if (classify(*outcome, n) == Verdict::kDone || n + 1 >= policy.attempts) break;
    wait = policy.backoff.Wait(n);
    if (on_retry) on_retry(*outcome, n, wait);
  }
  co_return outcome;
}

// The blocking driver. `attempt(n)` makes attempt n (from 0) on the calling thread.
template <class R>
std::optional<R> RunBlocking(const Policy& policy, const std::function<R(long attempt)>& attempt,
                             const Classifier<R>& classify, const OnRetry<R>& on_retry = {}) {
  std::optional<R> outcome;
  double wait = 0;
  for (long n = 0; n < policy.attempts; ++n) {
    if (n > 0 && !internal::BlockingWait(policy, wait)) break;
    outcome = attempt(n);
    if (classify(*outcome, n) == Verdict::kDone || n + 1 >= policy.attempts) break;
    wait = policy.backoff.Wait(n);
    if (on_retry) on_retry(*outcome, n, wait);
  }
  return outcome;
}

}  // namespace qo::py::retry
