// The HTTP exchanges of the Anthropic and Gemini adapters (not a Python module of its own): one JSON
// POST with status retries and back-off, and an event stream opened with the same retries and
// decoded into text pieces as its body arrives.
//
// The asynchronous forms hold no thread while they wait: every transfer runs on the HTTP client's
// I/O thread (one libcurl multi handle for the process), back-off waits are asyncio sleeps, a
// reply's body is read once the exchange is over (reply_body.hpp: a long one a piece at a time
// between passes of the loop), and a stream's body is decoded on the event loop a batch at a time
// (a long line on a worker thread).
// Cancelling the awaiting task (or
// closing the stream) aborts the transfer at once and sends no further attempt. The blocking forms
// wait on the calling thread with the GIL released. Retry warnings go to the adapter's logger
// before the wait they announce. A status error that is final (not retryable, or the last attempt)
// is raised as quarlo.http.HTTPError with the server's error body appended to its reason after
// "\nResponse: ", its cause the error as received.
//
// Concurrency: event-loop thread with the GIL; the I/O thread and the blocking forms' waits touch
// no Python object.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bridge/bridge.hpp"
#include "lib/http/http.hpp"
#include "lib/json/json.hpp"
#include "lib/llm/vendor_wire.hpp"

namespace qo::mod::providers::vendor {
namespace py = pybind11;

struct RetryPolicy {
  long attempts = 3;                 // requests at most, counting the first
  bool retry_529 = false;            // 529 (overloaded) is retryable as well as 429, 500, 502, 503, 504
  std::vector<double> waits;         // back-off schedule, the last repeating; empty: 2^n seconds
  std::function<double(long)> wait_of;  // when set, the wait after attempt n, asked each time (with the GIL)
  bool whole_seconds = false;        // the warning shows the wait with %d (else %.1f)
  const char* logger = "";
  const char* warning = "";          // format with the status, attempt, attempts and the wait

  bool Retryable(long status) const;
  double Wait(long attempt) const;   // the wait after the failed attempt `attempt` (from 0)
};

// A 2xx answer: its body, read as JSON once the exchange is over (reply_body.hpp).
struct Reply {
  std::string body;
  std::string url;
};

// The end of a run of attempts: a reply, or the failure that ends the run (a status error that is
// final, or a failure below HTTP, which is never retried here).
struct Outcome {
  std::optional<Reply> reply;
  std::optional<qo::http::Error> error;
};

// POSTs `request` with the status retries of `policy`. Failures come back as values.
qo::py::Task<Outcome> PostJson(std::shared_ptr<qo::http::Client> client, std::shared_ptr<const qo::http::Request> request,
                               RetryPolicy policy);

// The same exchange, blocking the calling thread: the GIL is released while a request is sent and
// while a back-off wait sleeps.
Outcome PostJsonBlocking(const std::shared_ptr<qo::http::Client>& client, const qo::http::Request& request,
                         const RetryPolicy& policy);

// Raises the Python error for a failure: a status error rebuilt with its body in the reason, any
// other failure as the HTTP client's error.
[[noreturn]] void RaiseFailure(const qo::http::Error& error);

// A back-off wait in whole seconds, as a retry warning's %d shows it: a Python int, exact for the
// waits past 64 bits that a long run of doubling waits reaches; an infinite wait shows as the
// largest double's whole seconds.
py::object WholeSeconds(double wait);

// The answer as a Python value, as json.loads gives it (reply_body.hpp): read a piece at a time
// between passes of the loop, or in one step for the blocking forms.
qo::py::Task<> DecodeReply(Reply reply);
py::object DecodedValue(const Reply& reply);

struct StreamSetup {
  std::shared_ptr<qo::http::Client> client;
  std::shared_ptr<const qo::http::Request> request;
  RetryPolicy policy;
};

// The text pieces of an event stream of `format`. At the first pull `setup` runs (on the event
// loop: it builds the request, and its errors reach the consumer there), then the response is
// opened with the retries of the policy. Payloads that are not JSON are logged as "Skipping
// malformed SSE data line: %r" and skipped.
qo::py::AsyncGenerator<> StreamText(std::function<StreamSetup()> setup, qo::llm::VendorStreamFormat format);

// The blocking form of StreamText: a Python iterator whose next() reads on the calling thread (the
// GIL released while it waits for the network). Nothing is sent before the first next(); the
// response is opened then, with the retries of the policy, and closed when the body ends, on an
// error, or when the iterator is released.
py::object BlockingStreamText(StreamSetup setup, qo::llm::VendorStreamFormat format);

// The one rule every adapter applies to an attempt count when it is built: a count as
// qo::py::ReadCount reads one (a float, text or a bool refused naming it), and ValueError "<name>
// must be at least 1" for one below 1 (no request could be sent).
void CheckAttemptCount(py::handle value, const char* name);

// The Python error for a wire error of an answer (TypeError or ValueError with its message).
[[noreturn]] void RaiseWireError(const qo::llm::WireError& error);

// Helpers for the message-mapping loops, which run once per message: dict members set under
// interned names (qo::py::Name), attributes read with qo::py::AttrOr.

// Refuses what is not a list of messages (a str, bytes or dict) with a TypeError naming what is
// accepted; and one element that is not a message (a dict, a str, an object without `content`).
void CheckMessages(py::handle messages);
void CheckMessage(py::handle message, std::size_t index);

// d[name] = value with an interned name.
inline void Set(py::handle d, PyObject* name, py::handle value) {
  if (PyDict_SetItem(d.ptr(), name, value.ptr()) != 0) throw py::error_already_set();
}

// The role of a message as a str: the attribute `role` ("user" when absent), an enumeration member
// giving its value, anything else its str().
py::object RoleOf(py::handle message);

// True when the str `s` equals the ASCII text `text`.
inline bool Is(py::handle s, const char* text) { return PyUnicode_CompareWithASCIIString(s.ptr(), text) == 0; }

// A setting an adapter's typed state holds; RuntimeError naming `what` when the collector has
// cleared the state (a call on an object that is being collected).
py::object Held(const py::object& setting, const char* what);

// The HTTP client kept in an adapter's state: made on first use, so its connections are reused.
std::shared_ptr<qo::http::Client> SharedClient(std::shared_ptr<qo::http::Client>& slot);

}  // namespace qo::mod::providers::vendor
