// C++20 coroutines on the host's asyncio loop.
//
// Every asynchronous operation is a coroutine returning Task<T>. Turned into a Python object (by
// returning it from a bound function, or with ToPython), a Task is a coroutine in Python's sense:
// `await`, asyncio.create_task, gather, wait_for and asyncio.timeout all accept it. Inside C++:
//   co_await other_task;             // direct, no Python involved
//   co_await Await(obj);             // any Python awaitable, with the semantics of `yield from`
//   co_await ToThread(fn);           // blocking work on a worker thread, GIL released
//   co_await CallMaybeAsync(fn, a);  // call a plain or async callable, await the result if needed
// AsyncGenerator<T> is the same for async iterators: `co_yield` an item, exposed with the whole
// async-generator protocol (__aiter__, __anext__, asend, athrow, aclose). An exception the consumer
// delivers with athrow() is thrown out of the `co_yield` where the generator stopped (as
// pybind11::error_already_set holding that very exception object), so RAII and catch blocks see it
// just as a Python async generator's `yield` would; a value sent with asend() is what `co_yield`
// produces (None for __anext__). aclose() throws GeneratorExit at that `co_yield` the same way, so
// the generator's cleanup may co_await (cancel a producer task and wait for it: catch, leave the
// handler, await, rethrow, since C++ forbids co_await inside a handler); the awaitable aclose()
// returns completes only once the frame has finished. A generator that co_yields again after
// GeneratorExit makes aclose() raise RuntimeError("async generator ignored GeneratorExit").
//
// Concurrency: coroutines run on the event loop thread with the GIL held, inside the step of the
// asyncio task that awaits them (so contextvars read from C++ see that task's context). They
// suspend only on a Python awaitable. ToThread runs its function on the bridge's worker pool without
// the GIL; that function must not touch Python objects and must own everything it uses (capture by
// value): when the awaiting task is cancelled, the coroutine unwinds while the job runs on, and the
// job's result is dropped.
//
// Cancellation arrives as asyncio.CancelledError thrown at the co_await where the coroutine waits;
// it is a pybind11::error_already_set. Let it propagate (catch blocks that turn errors into data
// call RethrowUnlessOrdinary() first).
//
// g++ 12: keep `co_await X` as a whole statement or initializer (`auto r = co_await ToThread(f);`).
// Inside a larger expression (`std::tie(a, b) = co_await ToThread(f);`) that compiler has been seen
// to destroy the awaiter's temporaries twice. Temporaries with non-trivial copies (a lambda that
// captures a string, a std::string argument) must not be created inside a co_await operand: name
// them first. ToThread enforces this for its function. A conditional expression whose arms make an
// object of class type (`c ? obj : py::none()`, `c ? A() : B()`) must not appear anywhere in a
// statement holding co_await or co_yield: g++ 12 evaluates both arms there and destroys the chosen
// one twice (a py::object loses a reference it never took). Declare the value on a statement of its
// own and pass the named variable (std::move it).
//
// Parameters: a coroutine's frame keeps its parameters, and a Task starts only when awaited or
// handed to Python, after the caller's statement has ended. So a Python object a coroutine is given
// is taken by value as py::object (or one of its subclasses), never as py::handle, PyObject* or a
// reference: those forms do not compile (see FrameParameter below).
//
// Garbage collection: a coroutine frame is invisible to Python's collector. When a frame holds
// Python objects that may refer back to the coroutine object (a cycle), pass them to ToPython as
// `roots` and give the coroutine only `Rooted` handles to them: the coroutine object owns and
// traverses its roots.
//
// Where each part is defined (the templates are here; what they call is in these files):
//   async.cpp             InitAsync: the setup at import, each part's Init in turn (async_parts.hpp)
//   async_coroutine.cpp   the Driver that steps a frame (async_driver.hpp); PyAwaiter's Begin and
//                         await_resume (Await, MaybeAwait, CallMaybeAsync); YieldAwaiter's
//                         await_resume; IsAwaitable; internal::MakeCoroutine and the coroutine type
//                         behind Task::ToPython
//   async_generator.cpp   internal::MakeAsyncGenerator and the async generator type behind
//                         AsyncGenerator::ToPython: __anext__, asend, athrow and aclose
//   async_frames.cpp      PromiseBase's operator new and delete: the per-thread frame pool
//   async_completion.cpp  LoopCompletion's road back to the loop: PrepareCompletion, PostCompletion,
//                         DropCompletion (the loop's wake channel or the completion thread);
//                         IsFinalizing and the GIL takes (gil.hpp), OneInterpreterAProcess; internal::RunningLoop
//   async_workers.cpp     the two worker pools behind ThreadAwaiter (ToThread, ToThreadCancellable;
//                         ToUserThread and CallOnWorker on the pool for user code):
//                         internal::SubmitJob, internal::CurrentJobFlag, internal::JobsRun;
//                         CallOnWorker
//   async_sleep.cpp       Sleep, and the test clock: InstallTestClock, RemoveTestClock,
//                         AdvanceTestClock, PendingSleeps
//   async_slice.cpp       LoopSlicer::Pass and the thread's slice clock
//   async_asyncio.cpp     Gather, WaitFor, AsyncLock
//   async_shims.cpp       MakeAsyncShim, DefAsync and DefFunction over a Python implementation (the
//                         C++-callable forms below wrap them), and the shim table AwaitMethod reads
//   async_close.cpp       what async_close.hpp declares: AsyncIteration and the closes of the async
//                         iterators a coroutine leaves unfinished, which aclose() awaits
//   async_deadline.cpp    what async_deadline.hpp declares: TaskDeadline, a time limit on an
//                         asyncio task, and the one loop timer per loop that serves every limit
#pragma once

#include <pybind11/pybind11.h>

#if defined(__GLIBCXX__)
#include <cxxabi.h>
#endif

#include <atomic>
#include <chrono>
#include <coroutine>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "bridge/check.hpp"
#include "bridge/error.hpp"
#include "bridge/function.hpp"
#include "bridge/gil.hpp"

namespace qo::py {
namespace py = pybind11;

class Driver;
class PyAwaiter;

namespace internal {

// State every coroutine promise of the bridge shares. The Driver reads it without knowing T.
struct PromiseBase {
  std::coroutine_handle<> continuation;  // the awaiting C++ coroutine, if any
  std::exception_ptr error;
  Driver* driver = nullptr;  // the Python-facing driver stepping the root of this chain
  bool yielded = false;      // an AsyncGenerator stopped at co_yield

  // Frames come from a small per-thread pool: coroutines are created and destroyed at a high rate.
  static void* operator new(std::size_t size);
  static void operator delete(void* p, std::size_t size) noexcept;
};

struct FinalAwaiter {
  bool await_ready() const noexcept { return false; }
  template <class P>
  std::coroutine_handle<> await_suspend(std::coroutine_handle<P> h) const noexcept {
    std::coroutine_handle<> next = h.promise().continuation;
    return next ? next : std::noop_coroutine();
  }
  void await_resume() const noexcept {}
};

template <class T>
struct ValuePromise : PromiseBase {
  std::optional<T> value;
  template <class U>
  void return_value(U&& v) {
    value.emplace(std::forward<U>(v));
  }
  // A coroutine that runs off its end without co_return has no value (the language leaves that
  // undefined): report it as an error to whoever awaits it instead of reading an empty optional.
  T Take() {
    if (!value) throw std::logic_error("a C++ coroutine finished without returning a value");
    return std::move(*value);
  }
};

template <>
struct ValuePromise<void> : PromiseBase {
  void return_void() noexcept {}
  void Take() {}
};

// State of an AsyncGenerator's promise the Driver reads without knowing T: the value sent by
// asend() and the exception delivered by athrow() for the co_yield being resumed.
struct GeneratorPromiseBase : PromiseBase {
  py::object sent;
  py::object thrown;
};

// What `co_yield` produces: the value sent with asend() (None after __anext__), or the exception
// delivered with athrow(), thrown at the co_yield.
struct YieldAwaiter {
  GeneratorPromiseBase* promise;
  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<>) const noexcept {}
  py::object await_resume() const;
};

template <class T, class = void>
struct IsComplete : std::false_type {};
template <class T>
struct IsComplete<T, std::void_t<decltype(sizeof(T))>> : std::true_type {};

// A coroutine parameter type the frame would hold without owning a Python object: refused, with the
// reason, when a coroutine of the bridge is declared with it (std::coroutine_traits below).
template <class P>
struct FrameParameter {
  using Bare = std::remove_cvref_t<P>;
  // (A lambda's closure, the implicit first parameter of a lambda coroutine, is still incomplete here.)
  static constexpr bool kPythonReference =
      std::conjunction_v<std::is_reference<P>, IsComplete<Bare>, std::is_base_of<py::handle, Bare>>;
  static_assert(!std::is_same_v<Bare, py::handle>,
                "a coroutine parameter must own its Python object: take py::object by value, not py::handle "
                "(an object the coroutine object owns as a root is passed as qo::py::Rooted)");
  static_assert(!std::is_same_v<Bare, PyObject*>,
                "a coroutine parameter must own its Python object: take py::object by value, not PyObject*");
  static_assert(!kPythonReference,
                "a coroutine parameter must own its Python object: take py::object by value, not by reference "
                "(the frame outlives the caller's statement)");
  static constexpr bool kOwned = true;
};

// Converts the finished root's value to a new Python reference; null with a Python error set on
// failure. Needs the GIL.
using TakeFn = PyObject* (*)(PromiseBase*);

template <class T>
PyObject* TakeAsPython(PromiseBase* base) {
  try {
    auto* p = static_cast<ValuePromise<T>*>(base);
    if constexpr (std::is_void_v<T>) {
      return Py_NewRef(Py_None);
    } else if constexpr (std::is_base_of_v<py::handle, T>) {
      T v = p->Take();
      return v ? v.release().ptr() : Py_NewRef(Py_None);
    } else {
      return py::cast(p->Take()).release().ptr();
    }
  } catch (...) {
    SetPythonError(::qo::py::CurrentError());
    return nullptr;
  }
}

// Makes a Python coroutine object driving `frame`, which it owns from now on.
py::object MakeCoroutine(std::coroutine_handle<> frame, PromiseBase* promise, TakeFn take,
                         const char* name, py::tuple roots);
py::object MakeAsyncGenerator(std::coroutine_handle<> frame, PromiseBase* promise, TakeFn take_item,
                              const char* name, py::tuple roots);

}  // namespace internal

// A Python object a coroutine uses without owning it, because the coroutine object owns it as one of
// the `roots` given to ToPython (owned by the frame, it would close a cycle the collector cannot
// see). The one borrowed form a coroutine parameter may take.
class Rooted {
 public:
  explicit Rooted(py::handle obj) noexcept : obj_(obj) {}
  py::handle get() const noexcept { return obj_; }

 private:
  py::handle obj_;
};

// A lazily started coroutine producing a T. Move-only; owns its frame until awaited or handed to
// Python.
template <class T = py::object>
class [[nodiscard]] Task {
 public:
  struct promise_type : internal::ValuePromise<T> {
    Task get_return_object() noexcept { return Task(Handle::from_promise(*this)); }
    std::suspend_always initial_suspend() const noexcept { return {}; }
    internal::FinalAwaiter final_suspend() const noexcept { return {}; }
    void unhandled_exception() noexcept { this->error = ::qo::py::CurrentError(); }
  };
  using Handle = std::coroutine_handle<promise_type>;
  using value_type = T;

  Task() = default;
  Task(Task&& o) noexcept : h_(std::exchange(o.h_, {})) {}
  Task& operator=(Task&& o) noexcept {
    if (this != &o) {
      Reset();
      h_ = std::exchange(o.h_, {});
    }
    return *this;
  }
  Task(const Task&) = delete;
  Task& operator=(const Task&) = delete;
  ~Task() { Reset(); }

  bool valid() const noexcept { return static_cast<bool>(h_); }

  // co_await task: runs it by symmetric transfer and resumes the awaiting coroutine at its end.
  bool await_ready() const noexcept { return false; }
  template <class P>
  std::coroutine_handle<> await_suspend(std::coroutine_handle<P> parent) noexcept {
    auto& p = h_.promise();
    p.continuation = parent;
    p.driver = parent.promise().driver;
    return h_;
  }
  T await_resume() {
    auto& p = h_.promise();
    if (p.error) std::rethrow_exception(p.error);
    return p.Take();
  }

  // Hands the frame to a Python coroutine object. `name` must outlive the object (a literal).
  py::object ToPython(const char* name = nullptr, py::tuple roots = py::tuple()) && {
    Handle h = std::exchange(h_, {});
    QO_CHECK(h);
    return internal::MakeCoroutine(h, &h.promise(), &internal::TakeAsPython<T>, name, std::move(roots));
  }

 private:
  explicit Task(Handle h) : h_(h) {}
  void Reset() noexcept {
    if (h_) std::exchange(h_, {}).destroy();
  }
  Handle h_;
};

// An asynchronous generator: `co_yield` items of type T. Exposed to Python as an async iterator.
template <class T = py::object>
class [[nodiscard]] AsyncGenerator {
 public:
  struct promise_type : internal::GeneratorPromiseBase {
    std::optional<T> current;
    AsyncGenerator get_return_object() noexcept { return AsyncGenerator(Handle::from_promise(*this)); }
    std::suspend_always initial_suspend() const noexcept { return {}; }
    internal::FinalAwaiter final_suspend() const noexcept { return {}; }
    void unhandled_exception() noexcept { error = ::qo::py::CurrentError(); }
    void return_void() noexcept {}
    template <class U>
    internal::YieldAwaiter yield_value(U&& v) {
      current.emplace(std::forward<U>(v));
      yielded = true;
      return internal::YieldAwaiter{this};
    }
  };
  using Handle = std::coroutine_handle<promise_type>;

  AsyncGenerator(AsyncGenerator&& o) noexcept : h_(std::exchange(o.h_, {})) {}
  AsyncGenerator(const AsyncGenerator&) = delete;
  ~AsyncGenerator() {
    if (h_) h_.destroy();
  }

  py::object ToPython(const char* name = nullptr, py::tuple roots = py::tuple()) && {
    Handle h = std::exchange(h_, {});
    QO_CHECK(h);
    return internal::MakeAsyncGenerator(h, &h.promise(), &TakeItem, name, std::move(roots));
  }

 private:
  explicit AsyncGenerator(Handle h) : h_(h) {}
  static PyObject* TakeItem(internal::PromiseBase* base) {
    try {
      auto* p = static_cast<promise_type*>(base);
      T item = std::move(*p->current);
      p->current.reset();
      if constexpr (std::is_base_of_v<py::handle, T>) {
        return item ? item.release().ptr() : Py_NewRef(Py_None);
      } else {
        return py::cast(std::move(item)).release().ptr();
      }
    } catch (...) {
      SetPythonError(::qo::py::CurrentError());
      return nullptr;
    }
  }
  Handle h_;
};

// Awaits a Python awaitable from a bridge coroutine. Produces its result, or throws its exception
// (the same exception object, traceback kept) as pybind11::error_already_set.
class [[nodiscard]] PyAwaiter {
 public:
  explicit PyAwaiter(py::object awaitable) : awaitable_(std::move(awaitable)) {}
  // An awaiter that is already complete with `value` (no suspension).
  static PyAwaiter Ready(py::object value) {
    PyAwaiter a{py::object()};
    a.value_ = std::move(value);
    a.ready_ = true;
    return a;
  }

  bool await_ready() const noexcept { return ready_; }
  // Takes the awaitable's first step at once, as `yield from` does: the frame suspends only when
  // that step yields (a future to wait on, or None for a pass of the loop), and goes on without a
  // round trip through its driver when the awaitable finishes on it.
  template <class P>
  bool await_suspend(std::coroutine_handle<P> h) {
    Driver* driver = h.promise().driver;
    QO_CHECK(driver != nullptr);
    return Begin(driver, h);
  }
  py::object await_resume();

 private:
  friend class Driver;
  // False when the awaitable finished on its first step (its outcome is in value_ or error_).
  bool Begin(Driver* driver, std::coroutine_handle<> h);

  py::object awaitable_;
  py::object value_;
  py::object error_;  // exception instance
  std::coroutine_handle<> handle_;
  bool ready_ = false;
};

// `co_await Await(obj)`: await any Python awaitable.
inline PyAwaiter Await(py::object awaitable) { return PyAwaiter(std::move(awaitable)); }

// True when `obj` can be awaited (a coroutine, or a type with __await__).
bool IsAwaitable(py::handle obj);

// Called first at import. The package lives in one interpreter a process: its threads and the
// Python objects it keeps belong to the interpreter that imported it. An import in an interpreter
// started after that one ended (Py_FinalizeEx, then Py_Initialize again) is refused with an
// ImportError that says so, before anything of the package runs. Marks the end of the interpreter
// it lets in, for IsFinalizing (gil.hpp). REQUIRES: the GIL.
void OneInterpreterAProcess();

// `co_await MaybeAwait(result)`: awaits `result` when it is awaitable, else produces it at once.
inline PyAwaiter MaybeAwait(py::object result) {
  if (IsAwaitable(result)) return PyAwaiter(std::move(result));
  return PyAwaiter::Ready(std::move(result));
}

// `co_await CallMaybeAsync(fn, args...)`: calls a plain or async callable, awaiting its result
// when that is awaitable.
template <class... Args>
PyAwaiter CallMaybeAsync(py::handle fn, Args&&... args) {
  return MaybeAwait(fn(std::forward<Args>(args)...));
}

// A loop future that another thread resolves: the one way back to the event loop for work done
// elsewhere (worker jobs, HTTP exchanges on the HTTP client's I/O thread). It holds a reference to
// the loop and to the future, which PostCompletion hands over (or DropCompletion releases).
struct LoopCompletion {
  PyObject* loop = nullptr;
  PyObject* future = nullptr;
};

// Makes a future on the running loop, stored in `*future`, and its completion.
// REQUIRES: the GIL and a running loop.
LoopCompletion PrepareCompletion(py::object* future);

// Resolves the completion's future with None on its loop, unless it is done by then (its waiter
// was cancelled). Any thread, no GIL needed: the bridge's completion thread takes the GIL once per
// batch of completions. Skipped during interpreter finalisation.
void PostCompletion(LoopCompletion completion);

// Releases a completion that will never be posted. REQUIRES: the GIL.
void DropCompletion(LoopCompletion completion);

namespace internal {

// The running event loop (RuntimeError when there is none).
py::object RunningLoop();

// The two pools a job may run on: the bridge's fixed pool (the package's own C++ work: stores,
// searches, parsing), and the pool for Python code a user hands in, which grows while every one of
// its threads is busy, so a user's blocking call never holds a store's worker and a call that waits
// for another call of the same kind still finds a thread.
enum class JobPool { kBridge, kUserCode };

// Runs `job` on `pool`, then posts `done`.
void SubmitJob(std::function<void()> job, LoopCompletion done, JobPool pool = JobPool::kBridge);

// The pool for user code now: its threads, those idle, and its cap (tests read it).
std::tuple<int, int, int> UserCodeThreads();

// How many jobs the worker pool has run in this process (for tests that show a step went to a
// worker).
std::uint64_t JobsRun();

template <class R>
struct JobState {
  std::conditional_t<std::is_void_v<R>, bool, std::optional<R>> value{};
  std::exception_ptr error;
  // Set when nobody waits for the job any more (the awaiting coroutine was cancelled or destroyed).
  std::atomic<bool> abandoned{false};
};

// The abandoned flag of the job the calling worker thread runs (null outside a job).
const std::atomic<bool>*& CurrentJobFlag();

// Marks the calling worker thread as running the job whose flag is `flag`, for its lifetime.
class CurrentJob {
 public:
  explicit CurrentJob(const std::atomic<bool>* flag) : saved_(CurrentJobFlag()) { CurrentJobFlag() = flag; }
  ~CurrentJob() { CurrentJobFlag() = saved_; }
  CurrentJob(const CurrentJob&) = delete;
  CurrentJob& operator=(const CurrentJob&) = delete;

 private:
  const std::atomic<bool>* saved_;
};

}  // namespace internal

// Thrown on a worker thread by ThrowIfAbandoned; nobody receives it.
struct JobAbandoned {};

// On a worker thread running a ToThreadCancellable job: true once the coroutine awaiting the job was
// cancelled or destroyed, so its result would be dropped (always false in a ToThread job). A job that waited for a lock checks this after
// taking it, and gives up at once rather than doing work nobody waits for.
inline bool IsJobAbandoned() {
  const std::atomic<bool>* flag = internal::CurrentJobFlag();
  return flag != nullptr && flag->load(std::memory_order_acquire);
}
inline void ThrowIfAbandoned() {
  if (IsJobAbandoned()) throw JobAbandoned{};
}

// `co_await ToThread(fn)`: runs fn() on a worker thread with the GIL released. Produces fn's result
// or rethrows its exception (a C++ exception, translated like any other at the boundary). A
// cancelled caller stops waiting; fn still runs to its end and its result is dropped (writes).
// `co_await ToUserThread(fn)`: the same as ToThread (once queued the job runs, whoever stops
// waiting), on the pool for user code (see CallOnWorker), for a C++ job that takes the GIL to call
// Python code a user handed in (a user's callback run inside a store's transaction, say), so that
// code never holds one of the bridge's workers. The job takes the GIL itself.
// `co_await ToThreadCancellable(fn)`: the same, except that fn never runs when the awaiting
// coroutine is cancelled (or destroyed) before a worker thread starts it, as with asyncio.to_thread,
// and that fn can see IsJobAbandoned() while it runs (reads, searches).
// REQUIRES: fn touches no Python object and owns what it uses.
template <class F>
class [[nodiscard]] ThreadAwaiter {
 public:
  using R = std::invoke_result_t<F&>;
  // The function goes to the heap at once: the awaiter then holds only pointers, so it stays valid
  // even where g++ 12 relocates awaiter temporaries bitwise.
  explicit ThreadAwaiter(F fn, bool cancellable = false, internal::JobPool pool = internal::JobPool::kBridge)
      : fn_(std::make_unique<F>(std::move(fn))), cancellable_(cancellable), pool_(pool) {}
  ~ThreadAwaiter() {
    if (state_) state_->abandoned.store(true, std::memory_order_release);
  }
  ThreadAwaiter(ThreadAwaiter&&) = default;

  bool await_ready() const noexcept { return false; }
  template <class P>
  bool await_suspend(std::coroutine_handle<P> h) {
    py::object future;
    LoopCompletion done = PrepareCompletion(&future);
    state_ = std::make_shared<internal::JobState<R>>();
    std::shared_ptr<F> fn(std::move(fn_));
    internal::SubmitJob(
        [fn, state = state_, cancellable = cancellable_]() {
          if (cancellable && state->abandoned.load(std::memory_order_acquire)) return;  // cancelled while queued
          internal::CurrentJob current(cancellable ? &state->abandoned : nullptr);
          try {
            if constexpr (std::is_void_v<R>) {
              (*fn)();
              state->value = true;
            } else {
              state->value.emplace((*fn)());
            }
#if defined(__GLIBCXX__)
          } catch (const abi::__forced_unwind&) {
            // The thread is being ended (a worker that takes the GIL while the interpreter
            // finalises is ended by Python): the unwind must go on, or the C library aborts.
            throw;
#endif
          } catch (...) {
            state->error = ::qo::py::CurrentError();
          }
        },
        done, pool_);
    inner_ = std::make_unique<PyAwaiter>(std::move(future));
    return inner_->await_suspend(h);
  }
  R await_resume() {
    try {
      inner_->await_resume();  // throws when the wait was cancelled
    } catch (...) {
      state_->abandoned.store(true, std::memory_order_release);
      throw;
    }
    if (state_->error) std::rethrow_exception(state_->error);
    if constexpr (!std::is_void_v<R>) return std::move(*state_->value);
  }

 private:
  std::unique_ptr<F> fn_;
  bool cancellable_ = false;
  internal::JobPool pool_ = internal::JobPool::kBridge;
  std::shared_ptr<internal::JobState<R>> state_;
  std::unique_ptr<PyAwaiter> inner_;
};

// Takes a named function object, which it copies: `auto job = [..] {..}; co_await ToThread(job);`.
// A lambda written inside the co_await operand is refused at compile time: g++ 12 relocates such a
// temporary bitwise within the coroutine frame, which corrupts captures like std::string.
template <class F>
ThreadAwaiter<std::remove_const_t<F>> ToThread(F& fn) {
  return ThreadAwaiter<std::remove_const_t<F>>(std::remove_const_t<F>(fn));
}
template <class F, std::enable_if_t<!std::is_lvalue_reference_v<F>, int> = 0>
void ToThread(F&& fn) = delete;
template <class F>
ThreadAwaiter<std::remove_const_t<F>> ToThreadCancellable(F& fn) {
  return ThreadAwaiter<std::remove_const_t<F>>(std::remove_const_t<F>(fn), true);
}
template <class F, std::enable_if_t<!std::is_lvalue_reference_v<F>, int> = 0>
void ToThreadCancellable(F&& fn) = delete;
template <class F>
ThreadAwaiter<std::remove_const_t<F>> ToUserThread(F& fn) {
  return ThreadAwaiter<std::remove_const_t<F>>(std::remove_const_t<F>(fn), false, internal::JobPool::kUserCode);
}
template <class F, std::enable_if_t<!std::is_lvalue_reference_v<F>, int> = 0>
void ToUserThread(F&& fn) = delete;

// `co_await CallOnWorker(fn, args)`: calls the Python callable fn(*args) for Python code that blocks
// (a user's replaced provider step, a user's or a third-party model or client), where Python's
// asyncio.to_thread would: on a thread of the pool for user code, never on the bridge's pool, so a
// user's slow code cannot hold up the package's stores; in a copy of the awaiting task's context.
// That pool starts a thread whenever every one of its threads is busy (up to a generous cap; idle
// threads retire), so a call whose code waits for another CallOnWorker call (a step that calls
// another provider and waits for it) never waits for a thread its own caller holds. The call takes
// the GIL on its thread; it produces fn's result or rethrows its exception object. A call whose
// awaiting task is cancelled (or whose coroutine is destroyed) before its thread has started it is
// dropped: fn never runs. Once started it runs on to its end and its result is dropped.
Task<py::object> CallOnWorker(py::object fn, py::tuple args = py::tuple());

// asyncio helpers, awaited with co_await. Sleep waits on the clock of lib/telemetry/clock.hpp:
// while a test clock is installed (InstallTestClock) it ends when that clock reaches its end.
PyAwaiter Sleep(double seconds);

// Keeps a long loop over Python objects from holding the event loop: `co_await slicer.Pass()` after
// each unit of work gives the loop one pass (asyncio.sleep(0)) once the loop's current pass has run
// for more than 1.5 ms (so that with the unit in hand a step stays within about 2 ms), and is ready
// at once otherwise. Every slicer of a thread reads one slice
// clock (the package's monotonic clock, so a test's manual clock drives it): once the slice is
// spent, every sliced loop on the thread, in whichever call or task, steps aside at its next unit
// until the loop has begun a new pass, so a burst of concurrent calls cannot add up to one long
// pass of ready steps. A pass may come early, never late.
class LoopSlicer {
 public:
  LoopSlicer() = default;
  PyAwaiter Pass();

 private:
  unsigned count_ = 0;
};
PyAwaiter Gather(const std::vector<py::object>& awaitables, bool return_exceptions = false);
PyAwaiter WaitFor(py::object awaitable, std::optional<double> timeout_seconds);

// asyncio.Lock / asyncio.Semaphore, held by C++ objects. Acquire with `co_await lock.Acquire()`,
// then release with `lock.Release()` (or hold a LockGuard for the scope).
class AsyncLock {
 public:
  AsyncLock();
  explicit AsyncLock(int semaphore_value);  // an asyncio.Semaphore
  PyAwaiter Acquire() const;
  void Release() const;
  const py::object& object() const { return obj_; }

 private:
  py::object obj_;
};

// Releases an acquired AsyncLock when the scope ends.
class LockGuard {
 public:
  explicit LockGuard(const AsyncLock& lock) : lock_(&lock) {}
  LockGuard(const LockGuard&) = delete;
  ~LockGuard() { lock_->Release(); }

 private:
  const AsyncLock* lock_;
};

// Makes a real `async def` function named `name` whose parameters are `params` (Python syntax,
// annotations are kept as text), which awaits impl(...) with every parameter passed on by position
// in declaration order, a *args parameter unpacked with * and a **kwargs parameter with ** (so an
// impl for such parameters is a pybind11 function taking py::args / py::kwargs, not a fast builtin).
// inspect's iscoroutinefunction and signature, argument errors and the "never awaited" warning then
// behave as for Python code. With `await_result` false the body returns impl(...) itself (for
// operations that never suspend: no C++ coroutine is made). With `cls` given, the function becomes a
// method of that class; otherwise it is stored in module `scope`.
py::object MakeAsyncShim(py::handle impl, const char* name, const char* qualname, const char* module,
                         const char* params, const char* doc, bool await_result = true);
void DefAsync(py::handle scope, const char* name, py::handle impl, const char* params, const char* doc = nullptr);

// The same as a plain `def`: a real Python function with the parameters `params` whose body returns
// impl(...) with every parameter passed on. For callables whose signature pybind11 cannot state
// (an __init__ users override, parameters read by shape), or a function users decorate or inspect.
py::object DefFunction(py::handle scope, const char* name, py::handle impl, const char* params,
                       const char* doc = nullptr);

// The same with a C++ callable: the implementation is a fast positional builtin (see function.hpp).
template <class F, std::enable_if_t<!std::is_base_of_v<py::handle, std::decay_t<F>>, int> = 0>
py::object DefFunction(py::handle scope, const char* name, F&& fn, const char* params, const char* doc = nullptr) {
  return DefFunction(scope, name, MakeFast(name, std::forward<F>(fn)), params, doc);
}

// The same with a C++ callable (function pointer, member function pointer or lambda) returning a
// Task: the implementation is a fast positional builtin (see function.hpp).
template <class F, std::enable_if_t<!std::is_base_of_v<py::handle, std::decay_t<F>>, int> = 0>
void DefAsync(py::handle scope, const char* name, F&& fn, const char* params, const char* doc = nullptr) {
  DefAsync(scope, name, MakeFast(name, std::forward<F>(fn)), params, doc);
}

// Test clock: installs the manual clock of lib/telemetry/clock.hpp, so that Sleep waits until
// AdvanceTestClock moves that clock past its end, or, with `auto_advance`, moves the clock by its
// length at once and yields one loop pass. RemoveTestClock goes back to real time and wakes every
// sleeper still waiting. PendingSleeps lists the seconds left to each waiting Sleep, soonest first.
// REQUIRES: the GIL (from tests only).
void InstallTestClock(bool auto_advance);
void RemoveTestClock();
void AdvanceTestClock(double seconds);
std::vector<double> PendingSleeps();

// Sets up the coroutine types, the worker pool and the shim helper. Called once at import.
void InitAsync(py::module_& top);

}  // namespace qo::py

// The promise types of the bridge's coroutines, chosen from the declared parameter types (references
// included) so that a parameter the frame would not own fails to compile.
template <class T, class... Args>
struct std::coroutine_traits<qo::py::Task<T>, Args...> {
  static_assert((qo::py::internal::FrameParameter<Args>::kOwned && ...));
  using promise_type = typename qo::py::Task<T>::promise_type;
};

template <class T, class... Args>
struct std::coroutine_traits<qo::py::AsyncGenerator<T>, Args...> {
  static_assert((qo::py::internal::FrameParameter<Args>::kOwned && ...));
  using promise_type = typename qo::py::AsyncGenerator<T>::promise_type;
};

// Bound functions may return Task<T> / AsyncGenerator<T> directly: they become Python coroutine /
// async-iterator objects.
namespace pybind11::detail {

// Return-only casters: a Task or AsyncGenerator cannot be passed from Python to C++.
template <class T>
struct type_caster<qo::py::Task<T>> {
  static constexpr auto name = const_name("Coroutine");
  static handle cast(qo::py::Task<T>&& src, return_value_policy, handle) {
    return std::move(src).ToPython().release();
  }
};

template <class T>
struct type_caster<qo::py::AsyncGenerator<T>> {
  static constexpr auto name = const_name("AsyncIterator");
  static handle cast(qo::py::AsyncGenerator<T>&& src, return_value_policy, handle) {
    return std::move(src).ToPython().release();
  }
};

}  // namespace pybind11::detail
