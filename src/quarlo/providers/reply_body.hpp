// The body of a provider's 2xx reply as Python values (not a Python module of its own), for every
// adapter: the value json.loads gives for the bytes, read by the JSON reader's fast branch, a long
// body a piece at a time between passes of the event loop, so no reply holds the loop in one step.
// What that branch leaves (a text that is not JSON, nesting past the reader's limit)
// goes to the general reader, which answers as json.loads does and names the fault: JSONDecodeError
// naming the URL the body came from, or RecursionError.
//
// The one rule for bytes that are not UTF-8, in a reply as in a streamed line: they raise
// quarlo.errors.provider.ProviderDecodeError (a UnicodeDecodeError) with the bytes and the position
// and reason Python's strict UTF-8 decoder gives; nothing is replaced.
//
// Concurrency: event-loop thread with the GIL (the blocking form: any thread holding the GIL).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "bridge/bridge.hpp"

namespace qo::mod::providers {
namespace py = pybind11;

// True when a body of `size` bytes is read in one step (well under a millisecond): ReadReplyBodyNow,
// without a coroutine of its own; a longer one is read by ReadReplyBody.
bool ReadsInOneStep(std::size_t size);

// A stream's bytes that would be decoded this many at once or more (a long line, or many lines
// that came together) are decoded on a worker thread: the stream decoders read about a hundred
// megabytes a second, so what stays on the loop is well under a millisecond.
inline constexpr std::size_t kStreamBytesOnLoop = 64 * 1024;

// The value of `body`, the reply of `url` (its credentials are masked where it is named).
// REQUIRES: in a coroutine on the running loop.
qo::py::Task<> ReadReplyBody(std::string body, std::string url);

// The same, read in one step: for a short body, and for the blocking forms, which hold their thread
// anyway.
py::object ReadReplyBodyNow(std::string_view body, const std::string& url);

// Raises ProviderDecodeError for `data` whose first byte that is not UTF-8 is at `start`, with the
// end and reason of Python's strict decoder.
[[noreturn]] void RaiseNotUtf8(std::string_view data, std::size_t start);

}  // namespace qo::mod::providers
