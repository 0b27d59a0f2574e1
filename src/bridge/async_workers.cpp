// The bridge's worker pool: the threads ToThread and CallOnWorker run their jobs on, without the
// GIL, each job's completion posted back to its loop; the abandoned flag of the job a worker runs;
// and the Python call a worker makes for CallOnWorker, in a copy of the awaiting task's context.
//
// Concurrency: Submit on the loop thread with the GIL; jobs on the pool's threads without it.
#include "bridge/async.hpp"

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include <pthread.h>

#include "bridge/async_parts.hpp"
#include "bridge/error.hpp"
#include "bridge/imports.hpp"

namespace qo::py {

namespace {

struct PoolJob {
  std::function<void()> work;
  LoopCompletion done;
};

// The pool wakes the worker that went idle last (a stack of idle workers, each with its own
// condition variable): a stream of short jobs (point reads and writes) keeps landing on one warm
// thread, rather than rotating over every worker with each wake-up (cold caches, and a file system
// that sees syncs from many threads and waits to batch them).
class WorkerPool {
 public:
  void Submit(PoolJob job) {
    Idle* wake = nullptr;
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (threads_.empty()) Start();
      queue_.push_back(std::move(job));
      if (!idle_.empty()) {
        wake = idle_.back();
        idle_.pop_back();
        wake->woken = true;
      }
    }
    if (wake != nullptr) wake->cv.notify_one();
  }

  // Joins the workers. Called at exit with the GIL released.
  void Shutdown() {
    std::vector<std::thread> threads;
    {
      std::lock_guard<std::mutex> lock(mu_);
      stopping_ = true;
      threads.swap(threads_);
      for (Idle* w : idle_) {
        w->woken = true;
        w->cv.notify_one();
      }
      idle_.clear();
    }
    for (auto& t : threads) t.join();
  }

 private:
  struct Idle {
    std::condition_variable cv;
    bool woken = false;
  };

  void Start() {
    unsigned n = std::thread::hardware_concurrency();
    if (n < 4) n = 4;
    if (n > 32) n = 32;
    for (unsigned i = 0; i < n; ++i) threads_.emplace_back([this] { Work(); });
  }

  void Work() {
    Idle self;
    for (;;) {
      PoolJob job;
      {
        std::unique_lock<std::mutex> lock(mu_);
        while (queue_.empty() && !stopping_) {
          self.woken = false;
          idle_.push_back(&self);
          self.cv.wait(lock, [&] { return self.woken; });
        }
        if (queue_.empty()) return;  // stopping
        job = std::move(queue_.front());
        queue_.pop_front();
      }
      job.work();  // no GIL, no lock held
      job.work = nullptr;
      internal::PostFromWorker(job.done);
    }
  }

  std::mutex mu_;
  std::deque<PoolJob> queue_;
  std::vector<Idle*> idle_;  // idle workers, the last to go idle on top
  std::vector<std::thread> threads_;
  bool stopping_ = false;
};

WorkerPool* g_pool = nullptr;

// A child made by fork() has none of the parent's workers (nor, perhaps, a free pool lock, if a
// worker held it at the fork): it starts a pool of its own on its first job. The parent's pool is
// left unreleased: its thread handles were never joined, and destroying them ends the process.
void RenewPoolAfterFork() { g_pool = new WorkerPool(); }

// A Python call made on a worker thread: owned references, released with the GIL held.
class WorkerCall {
 public:
  WorkerCall(py::object fn, py::tuple args) {
    static py::handle copy_context = ImportAttr("contextvars", "copy_context");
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
    PyGILState_STATE gil = PyGILState_Ensure();
    Py_CLEAR(run_);
    Py_CLEAR(args_);
    Py_CLEAR(result_);
    Py_CLEAR(error_);
    PyGILState_Release(gil);
  }

  // On the worker thread, without the GIL.
  void Run() {
    if (!Py_IsInitialized() || IsFinalizing()) return;
    PyGILState_STATE gil = PyGILState_Ensure();
    result_ = PyObject_Call(run_, args_, nullptr);
    if (result_ == nullptr) error_ = FetchException().release().ptr();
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

void internal::SubmitJob(std::function<void()> job, LoopCompletion done) {
  g_pool->Submit(PoolJob{std::move(job), done});
}

Task<py::object> CallOnWorker(py::object fn, py::tuple args) {
  auto call = std::make_shared<WorkerCall>(std::move(fn), std::move(args));
  auto job = [call] { call->Run(); };
  co_await ToThread(job);
  co_return call->Take();
}

void internal::InitWorkers() {
  g_pool = new WorkerPool();  // leaked: workers may still finish during exit
  pthread_atfork(nullptr, nullptr, RenewPoolAfterFork);
  ImportModule("atexit").attr("register")(py::cpp_function([] {
    py::gil_scoped_release release;
    g_pool->Shutdown();
  }));
}

}  // namespace qo::py
