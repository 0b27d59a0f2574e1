// The table of the HTTP transfer helper (libquarlo-http.so): libcurl and the libraries it pulls in
// (TLS, HTTP/2, IDN, compression, Kerberos, ...) are mapped on the first exchange, not at import.
// The Client and AsyncStream of http.hpp are the public entry; this header is shared by them and by
// the helper alone.
//
// Both sides compile http.cpp (errors, header checks, the abort signal) and the StreamBuffer below,
// so a signal or a stream buffer may be touched from either side; the one call either needs from
// libcurl (waking a multi handle) is WakeMulti, defined once per side.
//
// Concurrency: as in http.hpp. The table's entries may be called from any thread; none touches
// Python.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "lib/dynlib/helper.hpp"
#include "lib/http/http.hpp"

namespace qo::http::internal {

inline constexpr const char* kHelperFile = "libquarlo-http.so";
inline constexpr const char* kHelperEntry = "qo_http_transfers";

// Wakes the thread waiting in curl_multi_poll on `multi` (a CURLM*). In the extension it goes through
// the helper's table, which is open whenever a multi handle exists.
void WakeMulti(void* multi);

// Whether a query parameter of that name usually holds a credential.
bool IsSecretParam(std::string_view name);

// A failure the helper reports instead of throwing: an HTTP error, a failed allocation, or another
// exception's text.
struct Failure {
  std::optional<Error> error;
  bool out_of_memory = false;
  std::string message;
};

struct CurlTable {
  static constexpr std::uint32_t kAbi = 1;
  dynlib::TableHeader header;
  // A new pool of transfer handles (its connection caches), or null when out of memory.
  void* (*new_pool)() noexcept;
  // Drops the caller's hold on a pool; transfers still running keep it alive until they end.
  void (*free_pool)(void* pool) noexcept;
  // Client::Send: false with `failure` set on an error.
  bool (*send)(void* pool, const Request& request, Response* out, Failure* failure) noexcept;
  // Client::SendAsync: takes `*done` and calls it once with the outcome. False, without calling it,
  // only when the transfer could not be made at all (`failure` says why).
  bool (*send_async)(void* pool, const Request& request, AsyncDone* done, Failure* failure) noexcept;
  // Client::OpenAsync: starts `request` into `buffer` (whose End reports a refused request). False
  // only as for send_async.
  bool (*open_async)(void* pool, const Request& request, const std::shared_ptr<StreamBuffer>* buffer,
                     Failure* failure) noexcept;
  void (*wake)(void* multi) noexcept;
};

}  // namespace qo::http::internal

namespace qo::http {

// The body of a streamed response between the I/O thread (which fills it) and its reader.
class StreamBuffer {
 public:
  explicit StreamBuffer(size_t limit) : limit_(limit == 0 ? 1 : limit), abort_(std::make_shared<AbortSignal>()) {}

  const std::shared_ptr<AbortSignal>& abort() const { return abort_; }

  // The I/O loop's multi handle, woken when a read makes room for a paused transfer. Set before the
  // transfer starts.
  void SetLoop(void* multi) {
    std::lock_guard<std::mutex> lock(mu_);
    loop_multi_ = multi;
  }

  // I/O thread: the final answer is 2xx and its headers are complete.
  void PublishHeaders(long status, const std::string& reason, const Headers& headers) {
    std::unique_lock<std::mutex> lock(mu_);
    if (headers_ready_) return;
    status_ = status;
    reason_ = reason;
    headers_ = headers;
    headers_ready_ = true;
    Signal(lock);
  }

  // I/O thread: keeps `n` bytes unless the buffer is full; false asks the transfer to pause.
  bool Offer(const char* data, size_t n) {
    std::unique_lock<std::mutex> lock(mu_);
    if (buffer_.size() >= limit_) {
      resume_on_read_ = true;
      return false;
    }
    buffer_.append(data, n);
    Signal(lock);
    return true;
  }

  // I/O thread: whether a paused transfer may go on.
  bool HasRoom() {
    std::lock_guard<std::mutex> lock(mu_);
    return buffer_.size() < limit_;
  }

  // The transfer is over (or never started); `outcome.error` is its failure, if any.
  void End(const AsyncOutcome& outcome) {
    std::unique_lock<std::mutex> lock(mu_);
    if (ended_) return;
    ended_ = true;
    if (outcome.error) {
      error_ = outcome.error;
    } else if (!headers_ready_ && outcome.response) {
      status_ = outcome.response->status;
      reason_ = outcome.response->reason;
      headers_ = outcome.response->headers;
      headers_ready_ = true;
    }
    Signal(lock);
  }

  bool HeadersReady() {
    std::lock_guard<std::mutex> lock(mu_);
    if (headers_ready_) {
      headers_seen_ = true;
      return true;
    }
    if (ended_) throw Failure();
    return false;
  }

  AsyncStream::Poll TryRead(std::string& out) {
    void* wake_loop = nullptr;
    AsyncStream::Poll poll = AsyncStream::Poll::kPending;
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (!buffer_.empty()) {
        if (out.empty()) {
          out.swap(buffer_);
        } else {
          out.append(buffer_);
          buffer_.clear();
        }
        if (buffer_.capacity() > limit_) std::string().swap(buffer_);
        if (std::exchange(resume_on_read_, false)) wake_loop = loop_multi_;
        poll = AsyncStream::Poll::kData;
      } else if (ended_) {
        if (error_) throw *error_;
        poll = AsyncStream::Poll::kEnd;
      }
    }
    if (wake_loop != nullptr) internal::WakeMulti(wake_loop);
    return poll;
  }

  bool Arm(std::function<void()> wake) {
    std::lock_guard<std::mutex> lock(mu_);
    if (HasNews()) return false;
    waker_ = std::move(wake);
    return true;
  }

  void WaitForNews() {
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait(lock, [this] { return HasNews(); });
  }

  bool ended() {
    std::lock_guard<std::mutex> lock(mu_);
    return ended_;
  }

  long status() const { return status_; }
  const std::string& reason() const { return reason_; }
  const Headers& headers() const { return headers_; }

 private:
  bool HasNews() const { return (headers_ready_ && !headers_seen_) || !buffer_.empty() || ended_; }

  Error Failure() const {
    if (error_) return *error_;
    return Error(ErrorKind::kReceive, "the HTTP exchange ended without an answer", "");
  }

  // Wakes the reader: the blocking one through the condition, the asynchronous one through its
  // waker (called after the lock is released).
  void Signal(std::unique_lock<std::mutex>& lock) {
    std::function<void()> wake = std::move(waker_);
    waker_ = nullptr;
    cv_.notify_all();
    lock.unlock();
    if (wake) wake();
  }

  const size_t limit_;
  void* loop_multi_ = nullptr;
  const std::shared_ptr<AbortSignal> abort_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::string buffer_;
  bool resume_on_read_ = false;
  bool headers_ready_ = false;
  bool headers_seen_ = false;
  bool ended_ = false;
  long status_ = 0;
  std::string reason_;
  Headers headers_;
  std::optional<Error> error_;
  std::function<void()> waker_;
};

}  // namespace qo::http
