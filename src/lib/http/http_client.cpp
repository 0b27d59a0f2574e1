// The extension's side of the HTTP client: Client and AsyncStream over the transfer helper's table
// (curl_helper.hpp). The helper is opened by the first exchange: Send opens it on the calling
// thread (a worker); SendAsync and OpenAsync are called on the event loop's thread, which must not
// wait for the dynamic loader, so until the helper is open they hand the request to a thread of
// their own that opens it first. A helper that cannot be opened fails the exchange with an Error of
// kind kOther carrying the loader's message (the file, the reason, "reinstall quarlo"): callers
// handle it as any failed exchange, and the next exchange tries to open it again.
#include <atomic>
#include <exception>
#include <mutex>
#include <new>
#include <thread>
#include <utility>

#include "lib/http/curl_helper.hpp"
#include "lib/http/http.hpp"

namespace qo::http {

namespace {

std::atomic<const internal::CurlTable*> g_table{nullptr};

// The open helper's table, or null before the first exchange opened it.
const internal::CurlTable* Opened() { return g_table.load(std::memory_order_acquire); }

// Opens the helper once; throws dynlib::LoadError (and tries again on the next call) when it cannot.
const internal::CurlTable& Open() {
  if (const internal::CurlTable* table = Opened()) return *table;
  static std::mutex mu;
  std::lock_guard<std::mutex> lock(mu);
  if (const internal::CurlTable* table = Opened()) return *table;
  const internal::CurlTable& table =
      dynlib::Helper<internal::CurlTable>(internal::kHelperFile, internal::kHelperEntry, "its HTTP client");
  g_table.store(&table, std::memory_order_release);
  return table;
}

// Open(), with a helper that cannot be opened reported as the exchange's error.
const internal::CurlTable& OpenFor(const Request& request) {
  try {
    return Open();
  } catch (const dynlib::LoadError& e) {
    throw Error(ErrorKind::kOther, e.what(), request.url);
  }
}

[[noreturn]] void Throw(internal::Failure& failure, const Request& request) {
  if (failure.error) throw Error(std::move(*failure.error));
  if (failure.out_of_memory) throw std::bad_alloc();
  throw Error(ErrorKind::kOther, failure.message, request.url);
}

// Runs `start` (which needs the open table) on a thread of its own once the helper is open, or
// calls `refuse` there with the error when it cannot be.
template <class Start, class Refuse>
void AfterOpening(Start start, Refuse refuse) {
  std::thread([start = std::move(start), refuse = std::move(refuse)]() mutable {
    const internal::CurlTable* table = nullptr;
    std::string why;
    try {
      table = &Open();
    } catch (const std::exception& e) {
      why = e.what();
    }
    if (table != nullptr) {
      start(*table);
    } else {
      refuse(std::move(why));
    }
  }).detach();
}

AsyncOutcome Refusal(std::string why, const Request& request) {
  AsyncOutcome outcome;
  outcome.error = Error(ErrorKind::kOther, std::move(why), request.url);
  return outcome;
}

}  // namespace

namespace internal {

// Only a transfer attaches a multi handle to a signal, and only the open helper makes transfers.
void WakeMulti(void* multi) { Opened()->wake(multi); }

}  // namespace internal

// The helper's pool of transfer handles for one Client, made on its first exchange.
class HandlePool {
 public:
  HandlePool() = default;
  ~HandlePool() {
    if (pool_ != nullptr) Opened()->free_pool(pool_);
  }
  HandlePool(const HandlePool&) = delete;
  HandlePool& operator=(const HandlePool&) = delete;

  void* Get(const internal::CurlTable& table) {
    std::lock_guard<std::mutex> lock(mu_);
    if (pool_ == nullptr) {
      pool_ = table.new_pool();
      if (pool_ == nullptr) throw std::bad_alloc();
    }
    return pool_;
  }

 private:
  std::mutex mu_;
  void* pool_ = nullptr;
};

Client::Client() : pool_(std::make_shared<HandlePool>()) {}
Client::~Client() = default;

Response Client::Send(const Request& request) {
  const internal::CurlTable& table = OpenFor(request);
  void* pool = pool_->Get(table);
  Response response;
  internal::Failure failure;
  if (!table.send(pool, request, &response, &failure)) Throw(failure, request);
  return response;
}

void Client::SendAsync(const Request& request, AsyncDone done) {
  auto start = [pool = pool_](const internal::CurlTable& table, const Request& request, AsyncDone& done) {
    internal::Failure failure;
    if (!table.send_async(pool->Get(table), request, &done, &failure)) Throw(failure, request);
  };
  if (const internal::CurlTable* table = Opened()) {
    start(*table, request, done);
    return;
  }
  auto shared = std::make_shared<std::pair<Request, AsyncDone>>(request, std::move(done));
  AfterOpening(
      [start, shared](const internal::CurlTable& table) {
        try {
          start(table, shared->first, shared->second);
        } catch (...) {
          // Out of memory before the transfer was made: the caller still hears of it once.
          if (shared->second) shared->second(Refusal("out of memory starting the HTTP transfer", shared->first));
        }
      },
      [shared](std::string why) { shared->second(Refusal(std::move(why), shared->first)); });
}

std::unique_ptr<AsyncStream> Client::OpenAsync(const Request& request, size_t buffer_bytes) {
  auto buffer = std::make_shared<StreamBuffer>(buffer_bytes);
  std::unique_ptr<AsyncStream> stream(new AsyncStream(buffer));
  auto start = [pool = pool_, buffer](const internal::CurlTable& table, const Request& request) {
    internal::Failure failure;
    if (!table.open_async(pool->Get(table), request, &buffer, &failure)) Throw(failure, request);
  };
  if (const internal::CurlTable* table = Opened()) {
    start(*table, request);
    return stream;
  }
  AfterOpening(
      [start, buffer, request](const internal::CurlTable& table) {
        try {
          start(table, request);
        } catch (...) {
          buffer->End(Refusal("out of memory starting the HTTP transfer", request));
        }
      },
      [buffer, request](std::string why) { buffer->End(Refusal(std::move(why), request)); });
  return stream;
}

AsyncStream::AsyncStream(std::shared_ptr<StreamBuffer> buffer) : buffer_(std::move(buffer)) {}
AsyncStream::~AsyncStream() { Close(); }
long AsyncStream::status() const { return buffer_->status(); }
const std::string& AsyncStream::reason() const { return buffer_->reason(); }
const Headers& AsyncStream::headers() const { return buffer_->headers(); }
bool AsyncStream::HeadersReady() { return buffer_->HeadersReady(); }
AsyncStream::Poll AsyncStream::TryRead(std::string& out) { return buffer_->TryRead(out); }
bool AsyncStream::Arm(std::function<void()> wake) { return buffer_->Arm(std::move(wake)); }
void AsyncStream::WaitForNews() { buffer_->WaitForNews(); }

void AsyncStream::Close() {
  if (!buffer_->ended()) buffer_->abort()->Abort();
}

void AsyncStream::WaitForHeaders() {
  while (!HeadersReady()) WaitForNews();
}

bool AsyncStream::Read(std::string& out) {
  for (;;) {
    switch (TryRead(out)) {
      case Poll::kData:
        return true;
      case Poll::kEnd:
        return false;
      case Poll::kPending:
        break;
    }
    WaitForNews();
  }
}

}  // namespace qo::http
