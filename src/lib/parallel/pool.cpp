#include "lib/parallel/pool.hpp"

#include "lib/base/per_process.hpp"
#include "lib/parallel/starter.hpp"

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

// How many times a readied helper looks for a job (after being woken, and after each job while the
// readied passes last) before it sleeps. Each
// look yields the core (about a microsecond when no other thread wants it), so that is about 0.3 ms:
// long enough to bridge the gaps between the passes of one query (and a query's own steps before
// its first pass), short enough that an idle pool costs nothing a moment later. Counted in looks,
// not read off a clock, so a busy machine (where a yield lets others run) spends no more of its
// time on the looking, and a test's stopped clock cannot keep a helper up.
constexpr int kLooksBeforeSleep = 400;
// Sleeping helpers the caller of a pass wakes itself; each helper it wakes wakes as many more, until
// the pass has the helpers it asked for. Waking a thread costs its waker tens of microseconds (more
// on a busy or virtual machine): the caller of a pass over the whole pool would otherwise spend a
// few hundred of them waking helpers one by one before its own part starts.
constexpr std::size_t kWakesEach = 2;

class Pool {
 public:
  // Leaked on purpose: the helpers live as long as the process and are never joined. A child made
  // by fork() gets a pool of its own: the parent's helpers are not there to drain its queue, and
  // its lock may have been held by one of them at the fork.
  static Pool& Get() { return qo::PerProcess<Pool>(); }

  std::size_t helpers() const { return threads_; }

  // Queues `count` runs of `job` under one lock and wakes as many sleeping helpers as the helpers
  // already up do not cover.
  void Post(std::size_t count, const std::function<void()>& job) {
    std::size_t wake;
    {
      std::lock_guard<std::mutex> lock(mu_);
      for (std::size_t i = 0; i < count; ++i) queue_.push_back(job);
      queued_.store(queue_.size(), std::memory_order_release);
      const std::size_t up = awake_.load(std::memory_order_acquire) + calls_;
      wake = Relay(std::min(count > up ? count - up : 0, sleepers_));
    }
    for (std::size_t i = 0; i < wake; ++i) cv_.notify_one();
  }

  // Queues one run of `job`, moved in, so that the queue holds its only copy; on a pool without
  // helpers, first starts the one that runs such jobs, so that the job never waits for none.
  void PostOne(std::function<void()>&& job) {
    bool wake;
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (threads_ == 0 && !spare_) {
        spare_ = true;
        std::thread([this] { Work(); }).detach();
      }
      queue_.push_back(std::move(job));
      queued_.store(queue_.size(), std::memory_order_release);
      const std::size_t up = awake_.load(std::memory_order_acquire) + calls_;
      wake = up < queue_.size() && sleepers_ > 0;
    }
    if (wake) cv_.notify_one();
  }

  // Wakes sleeping helpers until `count` are up (or all are), to look for work for a while, and has
  // helpers look for the next job after each one until they find none for a while.
  void Wake(std::size_t count) {
    linger_.store(true, std::memory_order_relaxed);
    std::size_t wake;
    {
      std::lock_guard<std::mutex> lock(mu_);
      const std::size_t up = awake_.load(std::memory_order_acquire) + calls_;
      const std::size_t wanted = std::min(count > up ? count - up : 0, sleepers_);
      calls_ += wanted;
      wake = Relay(wanted);
    }
    for (std::size_t i = 0; i < wake; ++i) cv_.notify_one();
  }

 private:
  friend Pool& qo::PerProcess<Pool>();
  Pool() {
    unsigned hw = std::max(1u, std::thread::hardware_concurrency());
    threads_ = std::min<std::size_t>(kMaxRanges, hw) - 1;
    // The first helper starts the others (the pool's first user may be a step of the host's event
    // loop: a job posted to let go of a long line); until they are up a pass's caller runs it with
    // those there are.
    // (Start says false only after a Join, which a pool of detached threads never has.)
    if (threads_ > 0) static_cast<void>(starter_.Start(threads_, [this] { Work(); }));
  }

 public:
  // Returns once the helpers the first one starts are up (or no more could be had): a pass's caller
  // leaves the pool whole, so a count of the process's threads after a pass is the pool's.
  void AwaitStarted() { starter_.AwaitStarted(); }

 private:

  // Of `wanted` helpers to wake, the ones the waker wakes itself (returned), the rest left to the
  // helpers it wakes (under mu_).
  std::size_t Relay(std::size_t wanted) {
    const std::size_t now = std::min(wanted, kWakesEach);
    relay_ = std::min(relay_ + (wanted - now), sleepers_);
    return now;
  }

  // Takes the next job while the queue has one (under mu_).
  bool TakeLocked(std::function<void()>* job) {
    if (queue_.empty()) return false;
    *job = std::move(queue_.front());
    queue_.pop_front();
    queued_.store(queue_.size(), std::memory_order_release);
    return true;
  }

  // Looks for a job kLooksBeforeSleep times, yielding the core after each look.
  bool TakeWhileUp(std::function<void()>* job) {
    for (int look = 0; look < kLooksBeforeSleep; ++look) {
      if (queued_.load(std::memory_order_acquire) > 0) {
        std::lock_guard<std::mutex> lock(mu_);
        if (TakeLocked(job)) return true;
      }
      std::this_thread::yield();
    }
    return false;
  }

  void Work() {
    on_helper = true;
    std::function<void()> job;
    bool look = false;  // whether to look for a job a while before sleeping
    for (;;) {
      bool found = false;
      std::size_t wake = 0;  // helpers this one wakes on the way out of its sleep
      if (look) {
        // Up: counted in awake_, so that a post wakes no sleeper for the job this helper will take.
        awake_.fetch_add(1, std::memory_order_acq_rel);
        found = TakeWhileUp(&job);
        awake_.fetch_sub(1, std::memory_order_acq_rel);
        // No job for a while: the passes that were readied are over.
        if (!found) linger_.store(false, std::memory_order_relaxed);
      }
      if (!found) {
        std::unique_lock<std::mutex> lock(mu_);
        // A job posted while this helper was leaving is taken at once; otherwise it sleeps until a
        // job comes or it is called up.
        if (!TakeLocked(&job)) {
          ++sleepers_;
          cv_.wait(lock, [this] { return !queue_.empty() || calls_ > 0; });
          --sleepers_;
          // Any helper that wakes answers one call: it is up, with or without a job.
          if (calls_ > 0) --calls_;
          // And passes the wake-ups still owed on, before it takes a job of its own.
          wake = std::min({relay_, kWakesEach, sleepers_});
          relay_ = std::min(relay_ - wake, sleepers_ - wake);
          found = TakeLocked(&job);
        } else {
          found = true;
        }
      }
      for (std::size_t i = 0; i < wake; ++i) cv_.notify_one();
      if (!found) {
        look = true;  // readied: up for a while looking for the pass
        continue;
      }
      job();
      job = nullptr;
      look = linger_.load(std::memory_order_relaxed);
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  std::atomic<std::size_t> queued_{0};  // queue_.size(), for helpers that look without the lock
  std::atomic<std::size_t> awake_{0};   // helpers up and looking for a job
  std::size_t sleepers_ = 0;            // helpers waiting on cv_ (under mu_)
  std::size_t calls_ = 0;               // wake-ups Wake asked for and no helper took yet (under mu_)
  std::size_t relay_ = 0;               // wake-ups asked for that woken helpers are to make (under mu_)
  // Set by Wake: helpers look for the next job after each one (the passes of a readied caller follow
  // each other closely); cleared by the first helper that found none for a while. Passes no caller
  // readied keep the plain hand-off: their helpers sleep as soon as the queue is empty.
  std::atomic<bool> linger_{false};
  std::size_t threads_ = 0;
  ThreadStarter starter_{ThreadStarter::Threads::kDetached};
  bool spare_ = false;  // PostOne started its helper on a pool that has none for passes (under mu_)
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
  lock.unlock();
  pool.AwaitStarted();
  if (own) std::rethrow_exception(own);
  if (join->error) std::rethrow_exception(join->error);
}

}  // namespace

std::size_t PoolThreads() { return Pool::Get().helpers() + 1; }

void Post(std::function<void()> job) { Pool::Get().PostOne(std::move(job)); }

namespace {

// The parts ForRanges cuts a pass of `work` values over `n` items into.
std::size_t PartsFor(Pool& pool, std::size_t n, std::size_t work) {
  return std::min({n, pool.helpers() + 1, std::max<std::size_t>(2, work / kWorkPerPart)});
}

}  // namespace

void Ready(std::size_t work) {
  if (work < kParallelWork || on_helper) return;
  Pool& pool = Pool::Get();
  pool.Wake(PartsFor(pool, work, work) - 1);
}

void ForRanges(std::size_t n, std::size_t work, const std::function<void(std::size_t, std::size_t)>& fn) {
  Pool* pool = work >= kParallelWork && !on_helper ? &Pool::Get() : nullptr;
  std::size_t parts = 1;
  if (pool != nullptr) parts = PartsFor(*pool, n, work);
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
