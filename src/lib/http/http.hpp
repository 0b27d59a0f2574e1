// An HTTP client on libcurl.
//
// A Client keeps a small pool of transfer handles; each handle keeps its own connection cache, so
// requests made one after another through one Client reuse their connection. Send() performs one
// whole exchange on the calling thread. SendAsync() performs one on the process's HTTP I/O thread
// (one thread and one libcurl multi handle drive every asynchronous transfer) and reports its
// outcome through a callback; OpenAsync() starts one there and hands back an AsyncStream whose body
// is read piece by piece as it arrives, for event streams. The time-out bounds connecting and every
// wait for data, not the whole exchange.
// A status outside 2xx is an Error of kind kStatus carrying the status, reason phrase, headers and
// the error body. URLs inside errors have their secrets removed (RedactUrl); credentials the request
// carried (authorization and key headers, credential query parameters; values of 8 characters or
// more) that the server echoes in the error body or reason are replaced by "***".
//
// Pinning: when `resolve` holds entries and no proxy is set, the transfer connects only to the
// addresses those entries name; a connection to any other address is refused before it is made.
//
// Cancellation: a Request may carry an AbortSignal. Aborting it (from any thread) ends the transfers
// that carry it at once with an Error of kind kOther ("the HTTP transfer was cancelled"), and ends
// back-off waits made through AbortSignal::Sleep. AbortOnExit aborts a signal when it goes out of
// scope, so a coroutine that holds one stops its transfer when it is cancelled or abandoned.
//
// Headers: a name or value holding CR, LF or NUL, or a name that is not an HTTP token, is refused
// with an Error of kind kBadUrl before anything is sent.
//
// Concurrency: a Client may be used from any number of threads at once; each call takes its own
// handle from the pool. An AsyncStream has one reader at a time (any thread). No call touches
// Python.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/base/error.hpp"

namespace qo::http {

using Headers = std::vector<std::pair<std::string, std::string>>;

// A flag another thread raises to stop transfers and back-off waits. Shared between the thread that
// waits for the work and the worker that does it.
class AbortSignal {
 public:
  // Ends every transfer carrying this signal, now or later, and every Sleep on it.
  void Abort();
  bool aborted() const { return aborted_.load(std::memory_order_acquire); }
  // Waits `seconds` unless the signal is aborted first. Returns true when the wait ran its length.
  bool Sleep(double seconds);

 private:
  friend class Transfer;
  void Attach(void* multi);
  void Detach(void* multi);

  std::atomic<bool> aborted_{false};
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<void*> multis_;
};

// Aborts its signal when destroyed unless Release() was called: keep one beside the wait for a
// transfer (a coroutine frame, a scope) so that leaving the wait early stops the transfer.
class AbortOnExit {
 public:
  explicit AbortOnExit(std::shared_ptr<AbortSignal> signal) : signal_(std::move(signal)) {}
  ~AbortOnExit() {
    if (signal_) signal_->Abort();
  }
  AbortOnExit(const AbortOnExit&) = delete;
  AbortOnExit& operator=(const AbortOnExit&) = delete;
  void Release() { signal_.reset(); }

 private:
  std::shared_ptr<AbortSignal> signal_;
};

// Throws Error of kind kBadUrl when a header name is not an HTTP token or a name or value holds CR,
// LF or NUL. The message names the header.
void CheckHeader(std::string_view name, std::string_view value);

struct Request {
  std::string method = "GET";
  std::string url;
  Headers headers;
  std::string body;
  double timeout_seconds = 60.0;  // connecting and each wait for data; <= 0, NaN or >= 1e9 (inf) mean no limit
  bool follow_redirects = false;
  size_t max_body_bytes = 0;  // 0: no limit
  // "host:port:address[,address...]" entries: the connection goes to these addresses only (an
  // address the caller has checked), never to a fresh lookup of the name.
  std::vector<std::string> resolve;
  std::string proxy;  // proxy URL; empty: none
  std::shared_ptr<AbortSignal> abort;  // optional: aborting it ends the transfer
};

struct Response {
  long status = 0;
  std::string reason;
  Headers headers;
  std::string body;
  std::string url;  // the URL answered (after redirects when followed)

  // The first header of that name (case-insensitive), or empty.
  std::string_view Header(std::string_view name) const;
};

enum class ErrorKind {
  kStatus,    // the server answered with a status outside 2xx
  kResolve,   // the host name could not be resolved
  kConnect,   // no connection could be made
  kTimeout,   // connecting or waiting for data took longer than the time-out
  kTls,       // TLS handshake or certificate failure
  kReceive,   // the connection broke while the answer was read
  kSend,      // the connection broke while the request was sent
  kBadUrl,    // the URL is malformed or its scheme unsupported
  kTooLarge,  // the body exceeded max_body_bytes
  kOther,
};

const char* ErrorKindName(ErrorKind kind);

class Error : public qo::Error {
 public:
  Error(ErrorKind kind, std::string message, std::string url, long status = 0, std::string reason = {},
        Headers headers = {}, std::string body = {});

  ErrorKind kind() const { return kind_; }
  long status() const { return status_; }
  const std::string& reason() const { return reason_; }
  const std::string& url() const { return url_; }  // secrets removed
  const Headers& headers() const { return headers_; }
  const std::string& body() const { return body_; }

 private:
  ErrorKind kind_;
  std::string url_;
  long status_;
  std::string reason_;
  Headers headers_;
  std::string body_;
};

// `url` with the password of its user information and the values of query parameters that usually
// hold credentials (key, api_key, token, access_token, secret, password, signature, ...) replaced
// by "***".
std::string RedactUrl(std::string_view url);

// The standard reason phrase of an HTTP status, or "" when it has none.
const char* StandardReason(long status);

class AsyncStream;
class HandlePool;

// What SendAsync hands its callback: the response, or the error (exactly one is set).
struct AsyncOutcome {
  std::optional<Response> response;
  std::optional<Error> error;
};
using AsyncDone = std::function<void(AsyncOutcome)>;

class Client {
 public:
  Client();
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Performs the whole exchange. Throws Error; a non-2xx answer is an Error of kind kStatus with
  // its body read.
  Response Send(const Request& request);

  // Performs the whole exchange like Send, without blocking: the transfer runs on the process's
  // HTTP I/O thread (one thread drives every asynchronous transfer through one libcurl multi
  // handle) and `done` is called once, on that thread, with the outcome. `done` must be quick and
  // must not block. A request refused before it starts (a bad header, an aborted signal) calls
  // `done` at once on the calling thread.
  void SendAsync(const Request& request, AsyncDone done);

  // Starts `request` on the HTTP I/O thread and returns its stream at once, without waiting. The
  // body is kept for the reader in a buffer of about `buffer_bytes` (at most one network read more):
  // while it is full the transfer is paused, and it resumes when the reader takes what is there, so
  // a reader that lags holds the server back instead of growing the process. A non-2xx answer is
  // read whole and becomes the stream's error (kind kStatus, credentials masked). Destroying or
  // closing the stream ends its transfer at once, as does aborting the request's signal.
  std::unique_ptr<AsyncStream> OpenAsync(const Request& request, size_t buffer_bytes = kStreamBufferBytes);

  static constexpr size_t kStreamBufferBytes = 256 * 1024;

 private:
  std::shared_ptr<HandlePool> pool_;
};

class StreamBuffer;

// The body of a response read while it arrives; its transfer runs on the HTTP I/O thread. The
// reader polls without blocking (HeadersReady, TryRead) and asks to be woken when there is news
// (Arm); a synchronous reader uses the blocking forms (WaitForHeaders, Read) instead.
class AsyncStream {
 public:
  ~AsyncStream();  // ends the transfer when it still runs
  AsyncStream(const AsyncStream&) = delete;
  AsyncStream& operator=(const AsyncStream&) = delete;

  // True once the status line and headers of a 2xx answer have come. Throws Error when the exchange
  // failed first (kStatus with the whole error body for a non-2xx answer). Never blocks.
  bool HeadersReady();
  // The answer's status, reason and headers; valid once HeadersReady() returned true.
  long status() const;
  const std::string& reason() const;
  const Headers& headers() const;

  enum class Poll {
    kData,     // bytes were appended to `out`
    kPending,  // nothing has come since the last read
    kEnd,      // the body ended cleanly and everything was read
  };
  // Appends the body bytes that have come to `out`. Throws Error once everything that came before a
  // failure has been read (a broken connection, a time-out, an abort). Never blocks.
  Poll TryRead(std::string& out);

  // Stores `wake` to be called once, on the I/O thread, at the stream's next news for its reader:
  // headers HeadersReady has not reported yet, body bytes, or the end. Returns false, without
  // storing it, when there is news already. `wake` must be quick and must not block; a later Arm
  // replaces an earlier one that has not fired.
  bool Arm(std::function<void()> wake);

  // Blocking forms, for synchronous readers: WaitForNews returns once Arm would return false;
  // WaitForHeaders returns once HeadersReady() would return true (or throws its error); Read
  // appends at least one byte to `out` and returns true, or returns false at the end of the body
  // (or throws its error).
  void WaitForNews();
  void WaitForHeaders();
  bool Read(std::string& out);

  // Ends the transfer now (from any thread); the reader then meets the cancellation error.
  void Close();

 private:
  friend class Client;
  explicit AsyncStream(std::shared_ptr<StreamBuffer> buffer);
  std::shared_ptr<StreamBuffer> buffer_;
};

}  // namespace qo::http
