#include "lib/parallel/pool.hpp"

#include "lib/base/per_process.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace qo::parallel {

namespace {

// Below this many values a pass runs on the caller alone: waking helpers costs more than it saves
// (on a busy machine a helper may take tens of microseconds to start). Above it, one part per this
// many values (about 0.1 ms of work), up to the pool's size.
constexpr std::size_t kParallelWork = std::size_t{1} << 20;
constexpr std::size_t kWorkPerPart = std::size_t{1} << 20;

// Set on the pool's helpers: a pass started inside a part runs there alone.
thread_local bool on_helper = false;

class Pool {
 public:
  // Leaked on purpose: the helpers live as long as the process and are never joined. A child made
  // by fork() gets a pool of its own: the parent's helpers are not there to drain its queue, and
  // its lock may have been held by one of them at the fork.
  static Pool& Get() { return qo::PerProcess<Pool>(); }

  std::size_t helpers() const { return threads_; }

  // Queues `count` runs of `job` under one lock and wakes as many sleeping helpers.
  void Post(std::size_t count, const std::function<void()>& job) {
    std::size_t wake;
    {
      std::lock_guard<std::mutex> lock(mu_);
      for (std::size_t i = 0; i < count; ++i) queue_.push_back(job);
      wake = std::min(count, sleepers_);
    }
    for (std::size_t i = 0; i < wake; ++i) cv_.notify_one();
  }

 private:
  friend Pool& qo::PerProcess<Pool>();
  Pool() {
    unsigned hw = std::max(1u, std::thread::hardware_concurrency());
    threads_ = std::min<std::size_t>(kMaxRanges, hw) - 1;
    for (std::size_t i = 0; i < threads_; ++i) std::thread([this] { Work(); }).detach();
  }

  void Work() {
    on_helper = true;
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock<std::mutex> lock(mu_);
        if (queue_.empty()) {
          ++sleepers_;
          cv_.wait(lock, [this] { return !queue_.empty(); });
          --sleepers_;
        }
        job = std::move(queue_.front());
        queue_.pop_front();
      }
      job();
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  std::size_t sleepers_ = 0;            // helpers waiting on cv_ (under mu_)
  std::size_t threads_ = 0;
};

// What the caller and the helpers' jobs share: the jobs running `part` now and the first error. A
// job that starts after the caller closed the pass (every part was claimed) does nothing, so the
// caller never waits for a helper that has not woken yet.
struct Join {
  std::mutex mu;
  std::condition_variable cv;
  std::size_t active = 0;
  bool closed = false;
  std::exception_ptr error;
};

// Runs `part` on the caller and on up to `extra` helpers as they come free, and returns when the
// caller's run and every helper run that started are done; the first error (the caller's own
// first) is rethrown. `part` claims its own work, so runs that find none left return at once.
void RunShared(Pool& pool, std::size_t extra, const std::function<void()>& part) {
  // Shared with the helpers' jobs, so that none touches it after the caller returned.
  auto join = std::make_shared<Join>();
  pool.Post(extra, [&part, join] {
    {
      std::lock_guard<std::mutex> lock(join->mu);
      if (join->closed) return;  // `part` may be gone: never touched
      ++join->active;
    }
    std::exception_ptr error;
    try {
      part();
    } catch (...) {
      error = std::current_exception();
    }
    std::lock_guard<std::mutex> lock(join->mu);
    if (error && !join->error) join->error = error;
    if (--join->active == 0 && join->closed) join->cv.notify_all();
  });
  std::exception_ptr own;
  try {
    part();
  } catch (...) {
    own = std::current_exception();
  }
  std::unique_lock<std::mutex> lock(join->mu);
  join->closed = true;
  join->cv.wait(lock, [&] { return join->active == 0; });
  if (own) std::rethrow_exception(own);
  if (join->error) std::rethrow_exception(join->error);
}

}  // namespace

std::size_t PoolThreads() { return Pool::Get().helpers() + 1; }

void ForRanges(std::size_t n, std::size_t work, const std::function<void(std::size_t, std::size_t)>& fn) {
  Pool* pool = work >= kParallelWork && !on_helper ? &Pool::Get() : nullptr;
  std::size_t parts = 1;
  if (pool != nullptr) parts = std::min({n, pool->helpers() + 1, std::max<std::size_t>(2, work / kWorkPerPart)});
  if (parts <= 1) {
    fn(0, n);
    return;
  }
  const std::size_t chunk = (n + parts - 1) / parts;
  parts = (n + chunk - 1) / chunk;  // every part non-empty
  // Parts are claimed in order, the caller's first: each thread takes the next unclaimed part.
  std::atomic<std::size_t> next{0};
  RunShared(*pool, parts - 1, [&] {
    for (std::size_t t = next.fetch_add(1); t < parts; t = next.fetch_add(1)) {
      const std::size_t b = t * chunk;
      fn(b, std::min(n, b + chunk));
    }
  });
}

void ForEachIndex(std::size_t n, std::size_t threads, const std::function<void(std::size_t)>& fn) {
  Pool* pool = threads > 1 && n > 1 && !on_helper ? &Pool::Get() : nullptr;
  const std::size_t extra = pool == nullptr ? 0 : std::min({threads, n, pool->helpers() + 1}) - 1;
  if (extra == 0) {
    for (std::size_t k = 0; k < n; ++k) fn(k);
    return;
  }
  std::atomic<std::size_t> next{0};
  std::atomic<bool> stop{false};
  RunShared(*pool, extra, [&] {
    try {
      for (std::size_t k = next.fetch_add(1); k < n && !stop.load(std::memory_order_relaxed);
           k = next.fetch_add(1)) {
        fn(k);
      }
    } catch (...) {
      stop = true;
      throw;
    }
  });
}

}  // namespace qo::parallel
