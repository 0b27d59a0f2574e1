#include "lib/memory/workers.hpp"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace qo::memory {

namespace {

// Below this many values a pass runs on the caller alone: a hand-off costs more than it saves.
constexpr std::size_t kParallelWork = std::size_t{1} << 20;
constexpr std::size_t kMaxThreads = kMaxRanges;

// Set on the pool's helpers: a pass started inside a part runs there alone.
thread_local bool on_helper = false;

class Pool {
 public:
  static Pool& Get() {
    // Leaked on purpose: the helpers live as long as the process and are never joined.
    static Pool* pool = new Pool();
    return *pool;
  }

  std::size_t helpers() const { return threads_; }

  void Post(std::function<void()> job) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      queue_.push_back(std::move(job));
    }
    cv_.notify_one();
  }

 private:
  Pool() {
    unsigned hw = std::max(1u, std::thread::hardware_concurrency());
    threads_ = std::min<std::size_t>(kMaxThreads, hw) - 1;
    for (std::size_t i = 0; i < threads_; ++i) std::thread([this] { Work(); }).detach();
  }

  void Work() {
    on_helper = true;
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock<std::mutex> lock(mu_);
        cv_.wait(lock, [this] { return !queue_.empty(); });
        job = std::move(queue_.front());
        queue_.pop_front();
      }
      job();
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  std::size_t threads_ = 0;
};

// What the caller waits on: the parts still running and the first error.
struct Join {
  std::mutex mu;
  std::condition_variable cv;
  std::size_t pending = 0;
  std::exception_ptr error;
  void Done(std::exception_ptr e) {
    std::lock_guard<std::mutex> lock(mu);
    if (e && !error) error = e;
    if (--pending == 0) cv.notify_all();
  }
};

}  // namespace

void ForRanges(std::size_t n, std::size_t work, const std::function<void(std::size_t, std::size_t)>& fn) {
  Pool* pool = work >= kParallelWork && !on_helper ? &Pool::Get() : nullptr;
  const std::size_t parts = pool == nullptr ? 1 : std::min(n, pool->helpers() + 1);
  if (parts <= 1) {
    fn(0, n);
    return;
  }
  const std::size_t chunk = (n + parts - 1) / parts;
  // Shared with the parts, so that none touches it after the caller returned.
  auto join = std::make_shared<Join>();
  for (std::size_t t = 1; t < parts; ++t) {
    const std::size_t b = t * chunk, e = std::min(n, b + chunk);
    if (b >= e) break;
    {
      std::lock_guard<std::mutex> lock(join->mu);
      ++join->pending;
    }
    pool->Post([&fn, join, b, e] {
      std::exception_ptr error;
      try {
        fn(b, e);
      } catch (...) {
        error = std::current_exception();
      }
      join->Done(error);
    });
  }
  std::exception_ptr own;
  try {
    fn(0, std::min(n, chunk));
  } catch (...) {
    own = std::current_exception();
  }
  std::unique_lock<std::mutex> lock(join->mu);
  join->cv.wait(lock, [&] { return join->pending == 0; });
  if (own) std::rethrow_exception(own);
  if (join->error) std::rethrow_exception(join->error);
}

}  // namespace qo::memory
