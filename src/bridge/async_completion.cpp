// The way back to the event loop for work done on other threads (worker jobs, HTTP exchanges): loop
// futures made with PrepareCompletion and resolved with PostCompletion, through the loop's wake
// channel (an eventfd the loop watches) or, for a loop without one, the completion thread.
//
// Concurrency: PostCompletion from any thread without the GIL; the rest on the loop thread with it.
#include "bridge/async.hpp"
#include "bridge/gil.hpp"

#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "bridge/async_parts.hpp"
#include "bridge/imports.hpp"
#include "bridge/refs.hpp"
#include "lib/base/fork_hooks.hpp"
#include "lib/base/per_process.hpp"

namespace qo::py {

namespace {

// Set at the very end of the finalisation of the interpreter that imported the package (a Py_AtExit
// function); never cleared.
std::atomic<bool> g_interpreter_ended{false};
std::atomic<bool> g_end_watched{false};

// How many threads are between BeginGilTake and EndGilTake. Apart from the flag, which every
// IsFinalizing reads.
alignas(64) std::atomic<int> g_gil_takes{0};

// The longest the end waits for the takes under way: each is ended within a switch interval of the
// finalisation (the GIL's wait looks at it that often), so this is only a bound against a take the
// interpreter never ends.
constexpr auto kTakesEndWithin = std::chrono::seconds(2);

// Runs in Py_FinalizeEx after the interpreter's states were freed, before it returns. The flag's store
// and a take's count, each followed by a read of the other (both sequentially consistent), let no take
// slip past: either the take sees the flag and is refused, or this sees the take and waits for it.
void MarkInterpreterEnded() {
  g_interpreter_ended.store(true, std::memory_order_seq_cst);
  const auto until = std::chrono::steady_clock::now() + kTakesEndWithin;
  while (g_gil_takes.load(std::memory_order_seq_cst) != 0 && std::chrono::steady_clock::now() < until) {
    timespec pause{0, 100'000};
    nanosleep(&pause, nullptr);
  }
}

}  // namespace

namespace internal {
namespace {
// Set while the thread's take is counted: a thread the finalising interpreter ends inside its take
// stops before the take returns (at the unwind's first frame, or where its guard catches it).
__thread bool taking_gil = false;
}  // namespace

bool BeginGilTake() noexcept {
  g_gil_takes.fetch_add(1, std::memory_order_seq_cst);
  if (!g_interpreter_ended.load(std::memory_order_seq_cst)) {
    taking_gil = true;
    return true;
  }
  g_gil_takes.fetch_sub(1, std::memory_order_release);
  return false;
}

void EndGilTake() noexcept {
  taking_gil = false;
  g_gil_takes.fetch_sub(1, std::memory_order_release);
}

void EndGilTakeOnStop() noexcept {
  if (taking_gil) EndGilTake();
}
}  // namespace internal

bool IsFinalizing() {
  if (g_interpreter_ended.load(std::memory_order_acquire)) return true;
#if PY_VERSION_HEX >= 0x030D0000
  return Py_IsFinalizing();
#else
  return _Py_IsFinalizing();
#endif
}

void OneInterpreterAProcess() {
  if (g_interpreter_ended.load(std::memory_order_acquire)) {
    throw py::import_error(
        "quarlo can be imported in one interpreter a process, and the interpreter that imported it in this "
        "process has ended (Py_FinalizeEx): its threads and objects stay with that one, so it cannot start "
        "again in another; run each interpreter in a process of its own");
  }
  // Once, at the first import (a retry after a failed import in the same interpreter finds it set).
  if (!g_end_watched.exchange(true)) Py_AtExit(MarkInterpreterEnded);
}

namespace {

// The one path from other threads back to the loop: finished worker jobs and HTTP exchanges post
// their completion here, and whoever drains the queue takes the GIL once per batch and schedules each
// future's resolution with call_soon_threadsafe. A worker of the pool that finishes a job drains the
// queue itself when nobody else is draining it (one thread wake-up fewer per job than a hand-off to
// the completion thread, which matters for point reads and writes of a few tens of microseconds);
// other posters (the HTTP client's I/O thread, which must never wait for the GIL) wake the
// completion thread. At most one thread drains at a time, so at most one worker waits for the GIL.
class Completer {
 public:
  // Lives as long as the process (its thread is detached); a child made by fork() gets its own.
  static Completer& Get() { return qo::PerProcess<Completer>(); }

  void Post(LoopCompletion c) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      queue_.push_back(c);
    }
    cv_.notify_one();
  }

  // Posts from a worker of the pool, which drains the queue itself unless another thread is at it.
  void PostAndDrain(LoopCompletion c) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      queue_.push_back(c);
      if (draining_) return;  // the drainer takes it with its next batch
      draining_ = true;
    }
    Drain();
  }

  static PyObject* g_resolve;

 private:
  friend Completer& qo::PerProcess<Completer>();
  Completer() {
    std::thread([this] { Run(); }).detach();
  }

  void Run() {
    for (;;) {
      {
        std::unique_lock<std::mutex> lock(mu_);
        cv_.wait(lock, [this] { return !queue_.empty() && !draining_; });
        draining_ = true;
      }
      Drain();
    }
  }

  // REQUIRES: draining_ set by this thread. Resolves batches until the queue is empty, then clears
  // draining_ (under the lock, so that a post after that point finds nobody draining).
  void Drain() {
    std::vector<LoopCompletion> batch;
    for (;;) {
      {
        std::lock_guard<std::mutex> lock(mu_);
        if (queue_.empty()) {
          draining_ = false;
          return;
        }
        batch.assign(queue_.begin(), queue_.end());
        queue_.clear();
      }
      Resolve(batch);
      batch.clear();
    }
  }

  static void Resolve(std::vector<LoopCompletion>& batch) {
    if (!Py_IsInitialized() || IsFinalizing()) return;  // the references leak: nobody waits any more, and touching Python now is unsafe
    // A thread state for this batch only: one kept on the thread from use to use would outlive the
    // interpreter's finalization, which frees every other thread's state and leaves a later
    // PyGILState_Ensure on this thread reading freed memory.
    PyGILState_STATE gil = internal::EnsureGilOrStop();
    for (LoopCompletion& c : batch) {
      PyObject* r = PyObject_CallMethod(c.loop, "call_soon_threadsafe", "OO", g_resolve, c.future);
      if (r == nullptr) PyErr_Clear();  // the loop is closed: nobody waits any more
      Py_XDECREF(r);
      Py_DECREF(c.future);
      Py_DECREF(c.loop);
    }
    PyGILState_Release(gil);
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<LoopCompletion> queue_;
  bool draining_ = false;  // a thread is resolving batches
};

PyObject* Completer::g_resolve = nullptr;

// Wake channels: the cheap way back to a loop that can watch a file descriptor. Each such loop gets
// one eventfd, watched with loop.add_reader, and a queue of finished completions. A poster (any
// thread, no GIL) appends to the queue and signals the eventfd only when the queue was empty, so one
// loop wake resolves every completion that finished meanwhile, and the poster never waits for the
// GIL: the loop thread resolves the futures itself when it next polls. A loop that cannot watch a
// descriptor (add_reader missing or refused) is marked as having no channel and keeps the
// completion thread's path, as does a completion posted after its loop's channel was closed.
//
// A channel holds no reference to its loop; a weak reference closes it when the loop is freed, and
// a channel whose loop is closed (no longer polled) is closed when the next channel is made, its
// pending completions released. A child made by fork() starts with no channels.
struct LoopChannel {
  int fd = -1;
  std::mutex mu;
  std::vector<LoopCompletion> pending;  // guarded by mu
  bool signalled = false;               // guarded by mu: the eventfd holds an unread signal
  bool closed = false;                  // guarded by mu
  PyObject* watcher = nullptr;          // the weak reference to the loop; GIL
};

// Loop -> its channel; a loop without one has a channel closed from the start.
using ChannelMap = std::unordered_map<PyObject*, std::shared_ptr<LoopChannel>>;
std::mutex* g_channels_mu = new std::mutex;  // leaked, as every process-wide singleton here
ChannelMap* g_channels = new ChannelMap;
PyObject* g_known_loop = nullptr;  // GIL: the loop of the last PrepareCompletion, known to the map
uint64_t g_known_epoch = 0, g_channel_epoch = 0;  // GIL: g_known_loop is valid while they agree

void ForgetChannelsAfterFork() {
  // The parent's channels belong to its loops and its eventfds: the child leaves them alone.
  g_channels_mu = new std::mutex;
  g_channels = new ChannelMap;
  g_known_loop = nullptr;
  // The child has the forking thread alone, and it holds the GIL: the parent's takes under way are
  // not the child's to wait for at its end.
  g_gil_takes.store(0, std::memory_order_relaxed);
}

// REQUIRES: the GIL. Closes the channel and releases the completions it still holds; later posts
// take the completion thread's path.
void CloseChannel(LoopChannel& ch) {
  std::vector<LoopCompletion> left;
  {
    std::lock_guard<std::mutex> lock(ch.mu);
    ch.closed = true;
    left.swap(ch.pending);
    if (ch.fd >= 0) close(ch.fd);
    ch.fd = -1;
  }
  for (LoopCompletion& c : left) DropCompletion(c);
}

// Any thread, no GIL. False when the completion's loop has no open channel.
bool PostToChannel(LoopCompletion c) {
  std::shared_ptr<LoopChannel> ch;
  {
    std::lock_guard<std::mutex> lock(*g_channels_mu);
    auto it = g_channels->find(c.loop);
    if (it == g_channels->end()) return false;
    ch = it->second;
  }
  std::lock_guard<std::mutex> lock(ch->mu);
  if (ch->closed) return false;
  ch->pending.push_back(c);
  if (!ch->signalled) {
    ch->signalled = true;
    const uint64_t one = 1;
    ssize_t n = write(ch->fd, &one, sizeof one);
    (void)n;  // an eventfd counter cannot overflow from single signals
  }
  return true;
}

// The loop's reader: on the loop thread, with the GIL. Resolves every completion queued so far.
PyObject* DrainChannel(PyObject* capsule, PyObject*) {
  auto* ch = static_cast<std::shared_ptr<LoopChannel>*>(PyCapsule_GetPointer(capsule, nullptr))->get();
  std::vector<LoopCompletion> batch;
  {
    std::lock_guard<std::mutex> lock(ch->mu);
    if (ch->fd >= 0) {
      uint64_t count = 0;
      ssize_t n = read(ch->fd, &count, sizeof count);  // clears the signal (EAGAIN when there is none)
      (void)n;
    }
    batch.swap(ch->pending);
    ch->signalled = false;
  }
  for (std::size_t i = 0; i < batch.size(); ++i) {
    PyObject* r = internal::CompleteFuture(nullptr, batch[i].future);
    if (r == nullptr) PyErr_WriteUnraisable(batch[i].future);
    Py_XDECREF(r);
    DropCompletion(batch[i]);
  }
  // A loop that awaits short worker jobs one after another lets the GIL go only while each runs.
  LetWaitingThreadsIn();
  Py_RETURN_NONE;
}

// The weak reference's callback: the loop is being freed (nothing can be pending: each completion
// holds its loop). The entry goes, and with it the weak reference (as a WeakValueDictionary's
// entries go from their own callbacks).
PyObject* LoopFreed(PyObject* key, PyObject*) {
  std::shared_ptr<LoopChannel> ch;
  {
    std::lock_guard<std::mutex> lock(*g_channels_mu);
    auto it = g_channels->find(static_cast<PyObject*>(PyLong_AsVoidPtr(key)));
    if (it != g_channels->end()) {
      ch = std::move(it->second);
      g_channels->erase(it);
    }
  }
  ++g_channel_epoch;
  if (ch) {
    CloseChannel(*ch);
    Py_CLEAR(ch->watcher);
  }
  Py_RETURN_NONE;
}

PyMethodDef kDrainDef = {"_drain_completions", DrainChannel, METH_NOARGS, nullptr};
PyMethodDef kLoopFreedDef = {"_loop_freed", LoopFreed, METH_O, nullptr};

void DeleteChannelCapsule(PyObject* capsule) {
  delete static_cast<std::shared_ptr<LoopChannel>*>(PyCapsule_GetPointer(capsule, nullptr));
}

// REQUIRES: the GIL. Closes the channels of closed loops: nothing polls them any more. Every loop in
// the map is alive (its weak reference removes it when it is freed); each is held while it is asked,
// since a loop's own is_closed may run any code.
void SweepClosedLoops() {
  std::vector<std::pair<py::object, std::shared_ptr<LoopChannel>>> open;
  {
    std::lock_guard<std::mutex> lock(*g_channels_mu);
    for (auto& [loop, ch] : *g_channels) {
      if (!ch->closed) open.emplace_back(py::reinterpret_borrow<py::object>(loop), ch);
    }
  }
  for (auto& [loop, ch] : open) {
    PyObject* is_closed = PyObject_CallMethod(loop.ptr(), "is_closed", nullptr);
    int closed = is_closed == nullptr ? -1 : PyObject_IsTrue(is_closed);
    Py_XDECREF(is_closed);
    if (closed < 0) {
      if (!PyErr_ExceptionMatches(PyExc_Exception)) throw py::error_already_set();
      PyErr_Clear();
    }
    if (closed != 1) continue;
    {
      std::lock_guard<std::mutex> lock(*g_channels_mu);
      auto it = g_channels->find(loop.ptr());
      if (it == g_channels->end() || it->second != ch) continue;
      g_channels->erase(it);
    }
    ++g_channel_epoch;
    CloseChannel(*ch);
    Py_CLEAR(ch->watcher);
  }
}

// REQUIRES: the GIL; `loop` not in the map. Gives the loop a channel, or an entry marking it as
// having none (closed from the start). A loop that takes no weak reference gets no entry: its
// completions take the completion thread's path.
void OpenChannel(PyObject* loop) {
  SweepClosedLoops();
  auto ch = std::make_shared<LoopChannel>();
  PyObject* key = PyLong_FromVoidPtr(loop);
  if (key == nullptr) throw py::error_already_set();
  PyObject* on_freed = PyCFunction_New(&kLoopFreedDef, key);
  Py_DECREF(key);
  if (on_freed == nullptr) throw py::error_already_set();
  ch->watcher = PyWeakref_NewRef(loop, on_freed);
  Py_DECREF(on_freed);
  if (ch->watcher == nullptr) {
    if (!PyErr_ExceptionMatches(PyExc_Exception)) throw py::error_already_set();
    PyErr_Clear();
    return;
  }
  bool ok = false;
  ch->fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (ch->fd >= 0) {
    PyObject* capsule = PyCapsule_New(new std::shared_ptr<LoopChannel>(ch), nullptr, DeleteChannelCapsule);
    PyObject* reader = capsule == nullptr ? nullptr : PyCFunction_New(&kDrainDef, capsule);
    Py_XDECREF(capsule);
    PyObject* fd = reader == nullptr ? nullptr : PyLong_FromLong(ch->fd);
    PyObject* r = fd == nullptr ? nullptr : PyObject_CallMethod(loop, "add_reader", "OO", fd, reader);
    Py_XDECREF(fd);
    Py_XDECREF(reader);
    ok = r != nullptr;
    Py_XDECREF(r);
  }
  if (!ok) {
    // Not a reason to fail the caller: the completion thread serves this loop instead. An
    // interrupt still passes.
    if (PyErr_Occurred()) {
      if (!PyErr_ExceptionMatches(PyExc_Exception)) {
        Py_CLEAR(ch->watcher);
        CloseChannel(*ch);
        throw py::error_already_set();
      }
      PyErr_Clear();
    }
    CloseChannel(*ch);
  }
  std::lock_guard<std::mutex> lock(*g_channels_mu);
  (*g_channels)[loop] = std::move(ch);
}

// REQUIRES: the GIL. Makes sure the running loop `loop` is known to the map.
void EnsureChannel(PyObject* loop) {
  if (loop == g_known_loop && g_known_epoch == g_channel_epoch) return;
  bool known;
  {
    std::lock_guard<std::mutex> lock(*g_channels_mu);
    known = g_channels->count(loop) != 0;
  }
  if (!known) OpenChannel(loop);
  g_known_loop = loop;
  g_known_epoch = g_channel_epoch;
}

}  // namespace

// Sets the future's result on the loop thread, unless it is done already (the caller was cancelled).
PyObject* internal::CompleteFuture(PyObject*, PyObject* fut) {
  static PyObject* const kDone = Name("done");
  static PyObject* const kSetResult = Name("set_result");
  PyObject* done = PyObject_CallMethodNoArgs(fut, kDone);
  if (done == nullptr) return nullptr;
  int is_done = PyObject_IsTrue(done);
  Py_DECREF(done);
  if (is_done < 0) return nullptr;
  if (!is_done) {
    PyObject* r = PyObject_CallMethodOneArg(fut, kSetResult, Py_None);
    if (r == nullptr) return nullptr;
    Py_DECREF(r);
  }
  Py_RETURN_NONE;
}

namespace {

PyMethodDef kCompleteDef = {"_complete_future", internal::CompleteFuture, METH_O, nullptr};

}  // namespace

void internal::PostFromWorker(LoopCompletion done) {
  if (!PostToChannel(done)) Completer::Get().PostAndDrain(done);
}

LoopCompletion PrepareCompletion(py::object* future) {
  py::object loop = internal::RunningLoop();
  EnsureChannel(loop.ptr());
  static PyObject* const kCreateFuture = Name("create_future");
  *future = Steal(PyObject_CallMethodNoArgs(loop.ptr(), kCreateFuture));
  if (!*future) throw py::error_already_set();
  return LoopCompletion{loop.release().ptr(), py::object(*future).release().ptr()};
}

void PostCompletion(LoopCompletion completion) {
  if (!PostToChannel(completion)) Completer::Get().Post(completion);
}

void DropCompletion(LoopCompletion completion) {
  Py_DECREF(completion.future);
  Py_DECREF(completion.loop);
}

py::object internal::RunningLoop() {
  PyObject* get_running_loop = qo::py::Once([&] { return ImportAttr("asyncio", "get_running_loop"); }).ptr();
  return Steal(PyObject_CallNoArgs(get_running_loop));
}

void internal::InitCompletions() {
  Completer::g_resolve = PyCFunction_New(&kCompleteDef, nullptr);
  if (Completer::g_resolve == nullptr) throw py::error_already_set();
  qo::fork::Install(qo::fork::Stage::kCompletions, {.child = ForgetChannelsAfterFork});
}

}  // namespace qo::py
