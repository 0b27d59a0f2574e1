// How a pool of long-lived threads starts: off the thread that first needs it. Starting a thread is
// tens of microseconds or more on a busy machine, and a pool's first user may be a step of the host's
// event loop (a job submitted from a coroutine, a posted job that lets go of a long line). So the
// caller starts one thread; that thread starts the others, one after another, and then does the
// pool's work like any of them. Until they are all up the pool works with those there are.
// AwaitStarted returns once they are (or no more could be had, or Join came first): a pool whose
// first caller waits on it before it returns leaves the pool whole, so a count of the process's
// threads after that call is the pool's.
//
// The bridge's worker pool (joined at exit) and the process-wide pool of lib/parallel/pool.hpp
// (detached, living as long as the process) start this way.
//
// Concurrency: Start once, under whatever serialises the owner's first use; started, AwaitStarted
// and Join from any thread, any number at once (Join never from one of the pool's threads). No
// Python.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace qo::parallel {

class ThreadStarter {
 public:
  enum class Threads {
    kJoined,    // kept, and joined by Join
    kDetached,  // detached as they start; they live as long as the process
  };

  explicit ThreadStarter(Threads kind) : joined_(kind == Threads::kJoined) {}
  ThreadStarter(const ThreadStarter&) = delete;
  ThreadStarter& operator=(const ThreadStarter&) = delete;

  // Starts `count` threads that each run `work`: the first one here, which starts the other
  // count - 1 before it runs `work` itself. Returns true once the first is running. A thread the
  // system refuses (std::system_error) ends the starting: the pool works with those it has. Throws
  // std::system_error when not even the first can be started (nothing is started then, and Start may
  // be called again). Returns false, starting nothing, once Join has begun: the owner runs the work
  // some other way (started() stays false, and AwaitStarted returns at once).
  // REQUIRES: Start has not succeeded before; `count` > 0.
  [[nodiscard]] bool Start(std::size_t count, std::function<void()> work);

  // Whether Start has succeeded.
  bool started() const { return started_.load(std::memory_order_acquire); }

  // Returns once the first thread has started the others, or gave up; at once when no start is
  // under way.
  void AwaitStarted();

  // No thread is started from now on, and every thread started is joined: the owner has first told
  // them to return from `work`. REQUIRES: Threads::kJoined; not called from one of the threads.
  void Join();

 private:
  // Starts one thread running `body` (under mu_); false once Join has begun.
  bool Launch(std::function<void()> body);
  // On the first thread: starts `count` more, then ends the start.
  void StartOthers(std::size_t count);
  // Ends the start (whoever waits in AwaitStarted returns).
  void EndStart();

  const bool joined_;
  std::function<void()> work_;  // set before the first thread starts, read-only after
  std::mutex mu_;
  std::condition_variable started_cv_;  // signalled when the start is over (under mu_)
  std::vector<std::thread> threads_;    // the joined threads started (under mu_)
  bool joining_ = false;                // Join has begun (under mu_)
  std::atomic<bool> starting_{false};   // the first thread is starting the others
  std::atomic<bool> started_{false};
};

}  // namespace qo::parallel
