// Awaiting an HTTP exchange without a worker thread: the transfer runs on the HTTP client's I/O
// thread (qo::http::Client::SendAsync, one libcurl multi handle for the process) and the coroutine
// waits on an asyncio future that the bridge's completion thread resolves (qo::py::PostCompletion).
//
//   auto sent = std::make_shared<qo::http::AsyncOutcome>();
//   co_await qo::mod::http::StartSend(client, request, sent);
//   // *sent holds the response or the error
//
// Streamed answers (qo::http::Client::OpenAsync) are read the same way: poll the stream without
// blocking, and when it has nothing new await WaitStream, which resumes at its next news (headers,
// body bytes, or its end):
//
//   auto stream = client->OpenAsync(request);
//   while (!stream->HeadersReady()) co_await qo::mod::http::WaitStream(*stream);
//
// Cancellation: give the request an AbortSignal and keep an AbortOnExit beside the co_await; a
// cancelled wait then aborts the transfer at once. A stream's transfer also ends when the stream
// is destroyed.
//
// Concurrency: StartSend needs the GIL and a running event loop.
#pragma once

#include <memory>

#include "bridge/bridge.hpp"
#include "lib/http/http.hpp"

namespace qo::mod::http {
namespace py = pybind11;

// Starts `request` and returns the awaiter of its completion; `*outcome` is filled before the
// awaiter resumes.
qo::py::PyAwaiter StartSend(const std::shared_ptr<qo::http::Client>& client, const qo::http::Request& request,
                            std::shared_ptr<qo::http::AsyncOutcome> outcome);

// The awaiter of `stream`'s next news for its reader; complete at once when it has news already.
qo::py::PyAwaiter WaitStream(qo::http::AsyncStream& stream);

}  // namespace qo::mod::http
