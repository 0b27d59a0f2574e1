// The process-wide worker pool that shares out one large pass (cosine scoring of many rows, vector
// screens, blended ranking, keyword fits, duplicate plans, enrichment): started on first use
// and kept for the life of the process, so that a query creates no thread.
//
// Concurrency: callable from any thread, any number at once; each call waits for its own parts.
// The function runs on the caller and on up to kMaxRanges - 1 helper threads at once (one fewer
// than the processor's cores), on disjoint ranges. A call made from inside a part (on a helper)
// runs on its caller alone, so parts never wait on the pool they occupy. No Python.
//
// Helpers asleep when a pass starts are woken in a relay: the caller wakes two itself, and each
// helper woken wakes up to two more on its way to its part, so that the caller's own part starts at
// once instead of after a few hundred microseconds of wake-ups.
//
// After Ready, a helper that was woken or finished a job stays up for a fraction of a millisecond
// looking for the next one before it sleeps: the passes of one query follow each other closely and
// would each pay the helpers' wake-up. While up it yields its core to any other thread that wants
// it. Without Ready, helpers sleep as soon as the queue is empty.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

namespace qo::parallel {

// The most parts ForRanges cuts a range into (callers that keep state per part size it so).
constexpr std::size_t kMaxRanges = 16;

// Runs fn(begin, end) over the parts of [0, n): on up to kMaxRanges threads (the caller and pooled
// helpers) when `work` (about the number of values read) is large, else fn(0, n) on the caller.
// The number of parts grows with `work`, about one per 1Mi values, up to the pool's size.
// Returns when every part is done; an exception of a part is rethrown on the caller (the first).
void ForRanges(std::size_t n, std::size_t work, const std::function<void(std::size_t, std::size_t)>& fn);

// Runs fn(k) for every k in [0, n), each index once, on up to `threads` threads (the caller and
// pooled helpers; never more than the pool holds), the indexes handed out one at a time in
// ascending order as threads come free (for items of uneven cost). Returns when all are done; the
// first exception is rethrown on the caller, and no index is started after it.
void ForEachIndex(std::size_t n, std::size_t threads, const std::function<void(std::size_t)>& fn);

// Tells the pool that a pass of about `work` values (as ForRanges counts them) is about to start on
// this thread: the sleeping helpers it would use are woken now and stay up for a short while, so
// that the pass finds them running instead of paying their wake-up (tens to hundreds of
// microseconds after a pause). For a caller with a short step of its own before a large pass (a
// store's checks before a ranking). Does nothing for a pass that would run on the caller alone.
void Ready(std::size_t work);

// The threads a pass can run on: the pooled helpers plus the caller.
std::size_t PoolThreads();

// Hands `job` to the pool and returns at once, without waiting for it: it runs once, later, on a
// pooled helper, never on the caller, and is destroyed there after it ran (what it owns is freed on
// the helper too). For work that must leave the caller's thread, such as freeing a large structure.
// On a machine with one core the pool has no helper for passes; the first job posted then starts
// one for posted jobs. `job` must not throw. Any thread, a helper's included; no Python.
void Post(std::function<void()> job);

// Frees `owned` (C++ data that holds no Python object: a call's own large table, whose many
// allocations take milliseconds to free) on a pooled helper: it is moved into a posted job, which is
// its only holder. Where no job can be made (no memory), what is left is freed on the caller. Any
// thread; no Python.
template <class T>
void FreeOnPool(T&& owned) noexcept {
  static_assert(!std::is_lvalue_reference_v<T>, "FreeOnPool takes what it frees: pass std::move(value)");
  try {
    auto kept = std::make_shared<T>(std::move(owned));
    Post([kept = std::move(kept)]() mutable { kept.reset(); });
  } catch (...) {
    // No memory for the job: what is left is freed here.
  }
}

}  // namespace qo::parallel
