// The bridge's two worker pools, each job's completion posted back to its loop: the fixed pool the
// package's own C++ jobs run on (ToThread, ToThreadCancellable), and the pool for Python code a user
// hands in (CallOnWorker, ToUserThread), which grows while all its threads are busy and lets idle
// threads retire. Also the abandoned flag of the job a worker runs, and the Python call a worker
// makes for CallOnWorker, in a copy of the awaiting task's context.
//
// At exit the bridge's pool is joined, and the join waits only for the jobs its workers run at that
// moment: from then on a job goes to a thread of the pool for user code (detached, as its threads
// are), so that daemon threads still submitting jobs cannot keep the exit from ending, and a store
// call made later in the exit (a user's atexit handler that saves its state) still runs. Once the
// interpreter finalises, a job fails at once with a RuntimeError that says so.
//
// Concurrency: Submit on the loop thread with the GIL; jobs on the pools' threads without it (a
// CallOnWorker job takes it for its call).
#include "bridge/async.hpp"
#include "bridge/gil.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "bridge/async_parts.hpp"
#include "bridge/error.hpp"
#include "bridge/imports.hpp"
#include "lib/base/fork_hooks.hpp"
#include "lib/parallel/starter.hpp"

namespace qo::py {

namespace {

struct PoolJob {
  std::function<void()> work;
  LoopCompletion done;
};

std::atomic<std::uint64_t> g_jobs_run{0};  // jobs the pool has run

// The pool wakes the worker that went idle last (a stack of idle workers, each with its own
// condition variable): a stream of short jobs (point reads and writes) keeps landing on one warm
// thread, rather than rotating over every worker with each wake-up (cold caches, and a file system
// that sees syncs from many threads and waits to batch them).
//
// Its workers start on the first job, off the submitting thread (qo::parallel::ThreadStarter: the
// first job of a process is submitted from a step of the loop), and a job's completion is posted
// only once they are all up, so the first job's awaiter resumes with the pool whole.
class WorkerPool {
 public:
  // Queues the job for a worker; false, leaving `job` as it was, once Shutdown has begun.
  bool Submit(PoolJob& job) {
    Idle* wake = nullptr;
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (stopping_) return false;
      if (!starter_.started() && !starter_.Start(Size(), [this] { Work(); })) return false;  // joined
      queue_.push_back(std::move(job));
      if (!idle_.empty()) {
        wake = idle_.back();
        idle_.pop_back();
        wake->woken = true;
      }
    }
    if (wake != nullptr) wake->cv.notify_one();
    return true;
  }

  // Takes no more jobs and wakes the idle workers to leave; returns the jobs still queued, which no
  // worker started, and says in `busy` whether a worker still runs a job (or posts its completion,
  // which may take the GIL). Called at exit, then Join.
  std::deque<PoolJob> Stop(bool& busy) {
    std::deque<PoolJob> left;
    std::lock_guard<std::mutex> lock(mu_);
    stopping_ = true;
    left.swap(queue_);
    for (Idle* w : idle_) {
      w->woken = true;
      w->cv.notify_one();
    }
    idle_.clear();
    busy = running_ > 0;
    return left;
  }

  // Joins the workers once each has finished the job it runs now: with the GIL released when Stop
  // found one busy; otherwise the workers only leave, touching no Python.
  void Join() { starter_.Join(); }

 private:
  struct Idle {
    std::condition_variable cv;
    bool woken = false;
  };

  // One worker per core, at least 4 and at most 32.
  static std::size_t Size() { return std::clamp(std::thread::hardware_concurrency(), 4u, 32u); }

  void Work() {
    Idle self;
    bool ran = false;
    for (;;) {
      PoolJob job;
      {
        std::unique_lock<std::mutex> lock(mu_);
        if (ran) --running_;  // its job ran and its completion is posted
        ran = false;
        while (queue_.empty() && !stopping_) {
          self.woken = false;
          idle_.push_back(&self);
          self.cv.wait(lock, [&] { return self.woken; });
        }
        if (stopping_) return;  // what is queued is Stop's
        job = std::move(queue_.front());
        queue_.pop_front();
        ++running_;
        ran = true;
      }
      job.work();  // no GIL, no lock held
      job.work = nullptr;
      g_jobs_run.fetch_add(1, std::memory_order_relaxed);
      starter_.AwaitStarted();
      internal::PostFromWorker(job.done);
    }
  }

  std::mutex mu_;
  std::deque<PoolJob> queue_;
  std::vector<Idle*> idle_;  // idle workers, the last to go idle on top
  int running_ = 0;          // workers between taking a job and posting its completion
  bool stopping_ = false;
  qo::parallel::ThreadStarter starter_{qo::parallel::ThreadStarter::Threads::kJoined};
};

// The pool for user code. Python's own default executor has a fixed size, so a blocking call that
// waits for another call on the same executor (a provider step that calls another provider) waits
// forever once every thread holds such a call; this pool starts a thread instead whenever no thread
// is free, up to kMaxThreads, and a thread idle for kIdleRetire leaves. Its threads are detached:
// at exit the idle ones are woken to leave, and one still inside a user's call is left to end as a
// daemon thread would (a job that reaches Python during finalisation does nothing). A thread that
// cannot be started leaves the job queued for a thread that exists; with none, Submit throws. After
// Shutdown it goes on taking jobs, each on a thread started for it (up to kMaxThreads).
class UserCodePool {
 public:
  static constexpr int kMaxThreads = 256;
  static constexpr std::chrono::seconds kIdleRetire{30};

  // Queues the job (moved from `job`). Throws std::system_error, giving the job back in `job`, when
  // no thread is there to run it and none could be started.
  void Submit(PoolJob& job) {
    Idle* wake = nullptr;
    bool start = false;
    const PyObject* const future = job.done.future;  // its mark in the queue
    {
      std::lock_guard<std::mutex> lock(mu_);
      queue_.push_back(std::move(job));
      if (!idle_.empty()) {  // the thread that went idle last, as the bridge's pool does
        wake = idle_.back();
        idle_.pop_back();
        wake->woken = true;
      } else if (threads_ < kMaxThreads) {
        ++threads_;
        start = true;
      }
    }
    if (wake != nullptr) wake->cv.notify_one();
    if (!start) return;
    try {
      std::thread([this] { Work(); }).detach();
    } catch (const std::system_error&) {
      std::lock_guard<std::mutex> lock(mu_);
      --threads_;
      if (threads_ == 0) {  // no thread will ever take it: given back (others may have queued since)
        auto it = std::find_if(queue_.begin(), queue_.end(), [&](const PoolJob& j) { return j.done.future == future; });
        if (it != queue_.end()) {
          job = std::move(*it);
          queue_.erase(it);
          throw;
        }
      }
    }
  }

  // Wakes the idle threads, which leave; busy ones leave after their job. Called at exit.
  void Shutdown() {
    std::lock_guard<std::mutex> lock(mu_);
    stopping_ = true;
    for (Idle* w : idle_) {
      w->woken = true;
      w->cv.notify_one();
    }
    idle_.clear();
  }

  // threads, idle threads, the cap (for tests).
  std::tuple<int, int, int> Counts() {
    std::lock_guard<std::mutex> lock(mu_);
    return {threads_, static_cast<int>(idle_.size()), kMaxThreads};
  }

 private:
  struct Idle {
    std::condition_variable cv;
    bool woken = false;
  };

  void Work() {
    Idle self;
    std::unique_lock<std::mutex> lock(mu_);
    for (;;) {
      while (queue_.empty() && !stopping_) {
        self.woken = false;
        idle_.push_back(&self);
        if (!self.cv.wait_for(lock, kIdleRetire, [&] { return self.woken; })) {
          idle_.erase(std::find(idle_.begin(), idle_.end(), &self));  // nobody woke it: retire
          if (queue_.empty()) {
            --threads_;
            return;
          }
        }
      }
      if (queue_.empty()) {  // stopping
        --threads_;
        return;
      }
      PoolJob job = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      job.work();  // takes the GIL for its Python call; no lock held
      job.work = nullptr;
      internal::PostFromWorker(job.done);
      lock.lock();
    }
  }

  std::mutex mu_;
  std::deque<PoolJob> queue_;
  std::vector<Idle*> idle_;  // threads waiting for a job, the last to go idle on top
  int threads_ = 0;          // started and not yet left
  bool stopping_ = false;
};

// Runs a job on the calling thread and posts its completion. No GIL.
void RunHere(PoolJob& job) {
  job.work();
  job.work = nullptr;
  internal::PostFromWorker(job.done);
}

WorkerPool* g_pool = nullptr;
UserCodePool* g_user_pool = nullptr;

// A child made by fork() has none of the parent's workers (nor, perhaps, a free pool lock, if a
// worker held it at the fork): it starts pools of its own on its first jobs. The parent's pools are
// left unreleased: their thread handles were never joined, and destroying them ends the process.
void RenewPoolsAfterFork() {
  g_pool = new WorkerPool();
  g_user_pool = new UserCodePool();
}

// A Python call made on a worker thread: owned references, released with the GIL held.
class WorkerCall {
 public:
  WorkerCall(py::object fn, py::tuple args) {
    py::handle copy_context = qo::py::Once([&] { return ImportAttr("contextvars", "copy_context"); });
    py::object context = copy_context();
    py::tuple call_args(args.size() + 1);
    call_args[0] = std::move(fn);
    for (std::size_t i = 0; i < args.size(); ++i) call_args[i + 1] = args[i];
    run_ = py::object(context.attr("run")).release().ptr();
    args_ = call_args.release().ptr();
  }
  WorkerCall(const WorkerCall&) = delete;
  WorkerCall& operator=(const WorkerCall&) = delete;

  ~WorkerCall() {
    if (run_ == nullptr && args_ == nullptr && result_ == nullptr && error_ == nullptr) return;
    if (!Py_IsInitialized() || IsFinalizing()) return;  // leak: touching Python now is unsafe
    PyGILState_STATE gil = internal::EnsureGilOrStop();
    Py_CLEAR(run_);
    Py_CLEAR(args_);
    Py_CLEAR(result_);
    Py_CLEAR(error_);
    PyGILState_Release(gil);
  }

  // On the worker thread, without the GIL. A call whose caller was cancelled while this thread
  // waited for the GIL is not made either. Once made, the user's code runs as on any thread of its
  // own: the job's abandoned flag is not its state, so the package's calls it makes (a store's read,
  // say) run to their end instead of giving up for a caller that is not theirs.
  void Run() {
    if (!Py_IsInitialized() || IsFinalizing()) return;
    PyGILState_STATE gil = internal::EnsureGilOrStop();
    if (!IsJobAbandoned()) {
      internal::CurrentJob outside_the_job(nullptr);
      result_ = PyObject_Call(run_, args_, nullptr);
      if (result_ == nullptr) error_ = FetchException().release().ptr();
    }
    Py_CLEAR(run_);
    Py_CLEAR(args_);
    PyGILState_Release(gil);
  }

  // On the loop thread, with the GIL.
  py::object Take() {
    if (error_ != nullptr) {
      py::object error = py::reinterpret_steal<py::object>(std::exchange(error_, nullptr));
      ThrowException(error);
    }
    if (result_ == nullptr) RaiseBuiltin(PyExc_RuntimeError, "the worker call did not run");
    return py::reinterpret_steal<py::object>(std::exchange(result_, nullptr));
  }

 private:
  PyObject* run_ = nullptr;
  PyObject* args_ = nullptr;
  PyObject* result_ = nullptr;
  PyObject* error_ = nullptr;
};

}  // namespace

const std::atomic<bool>*& internal::CurrentJobFlag() {
  static thread_local const std::atomic<bool>* flag = nullptr;
  return flag;
}

void internal::SubmitJob(std::function<void()> job, LoopCompletion done, JobPool pool) {
  PoolJob pooled{std::move(job), done};
  if (pool == JobPool::kUserCode) {
    g_user_pool->Submit(pooled);
    return;
  }
  if (g_pool->Submit(pooled)) return;
  // The bridge's pool is joined: the interpreter is ending. Until it finalises, the job runs on a
  // thread of the pool for user code, which nobody joins.
  if (!IsFinalizing()) {
    try {
      g_user_pool->Submit(pooled);
      return;
    } catch (const std::system_error&) {
      // no thread to be had: the job fails below
    }
  }
  DropCompletion(done);
  RaiseBuiltin(PyExc_RuntimeError, "the interpreter is ending: the package's worker threads take no more jobs");
}

std::tuple<int, int, int> internal::UserCodeThreads() { return g_user_pool->Counts(); }

std::uint64_t internal::JobsRun() { return g_jobs_run.load(std::memory_order_relaxed); }

Task<py::object> CallOnWorker(py::object fn, py::tuple args) {
  auto call = std::make_shared<WorkerCall>(std::move(fn), std::move(args));
  auto job = [call] { call->Run(); };
  // Cancellable: a call whose caller is cancelled before a thread starts it is never made.
  co_await ThreadAwaiter<decltype(job)>(job, true, internal::JobPool::kUserCode);
  co_return call->Take();
}

void internal::InitWorkers() {
  g_pool = new WorkerPool();  // leaked, as the next one: workers may still finish during exit
  g_user_pool = new UserCodePool();
  qo::fork::Install(qo::fork::Stage::kWorkers, {.child = RenewPoolsAfterFork});
  // The GIL is let go only where a thread may need it: beside daemon threads that pass it among
  // themselves, each time it is taken back can wait for hundreds of milliseconds. The pools' locks are
  // held only to queue or take jobs, by threads that do not wait for the GIL meanwhile.
  ImportModule("atexit").attr("register")(py::cpp_function([] {
    internal::StopBusyThreadsAtTheEnd();
    g_user_pool->Shutdown();
    bool busy = false;
    std::deque<PoolJob> left = g_pool->Stop(busy);
    if (busy) {
      ReleasedGil released;  // a worker that finishes its job may take it to post the completion
      g_pool->Join();
    } else {
      g_pool->Join();
    }
    // The jobs queued for a worker that never started them run as those submitted from now on do.
    for (PoolJob& job : left) {
      try {
        g_user_pool->Submit(job);
      } catch (const std::system_error&) {
        ReleasedGil released;
        RunHere(job);  // no thread to be had for it: run here, rather than leave its waiter waiting
      }
    }
  }));
}

}  // namespace qo::py
