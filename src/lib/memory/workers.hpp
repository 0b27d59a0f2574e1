// The helper threads that share out one large scoring pass (cosine scoring of many rows, vector
// search, blended ranking): a process-wide pool started on first use and kept for the life of the
// process, so that a query creates no thread.
//
// Concurrency: callable from any thread, any number at once; each call waits for its own parts.
// The function runs on the caller and on up to seven helper threads at once, on disjoint ranges.
// A call made from inside a part (on a helper) runs on its caller alone, so parts never wait on
// the pool they occupy. No Python.
#pragma once

#include <cstddef>
#include <functional>

namespace qo::memory {

// The most parts ForRanges cuts a range into (callers that keep state per part size it so).
constexpr std::size_t kMaxRanges = 8;

// Runs fn(begin, end) over the parts of [0, n): on up to eight threads (the caller and pooled
// helpers) when `work` (about the number of values read) is large, else fn(0, n) on the caller.
// Returns when every part is done; an exception of a part is rethrown on the caller (the first).
void ForRanges(std::size_t n, std::size_t work, const std::function<void(std::size_t, std::size_t)>& fn);

}  // namespace qo::memory
