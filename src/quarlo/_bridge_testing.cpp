// quarlo._bridge_testing: small coroutines that exercise the async bridge from Python tests and
// benchmarks. Not part of the public surface.
// Built outside the precompiled header (one copy for each extension): the makers come first.
#include "bridge/entry_makers.hpp"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bridge/async_deadline.hpp"
#include "bridge/bridge.hpp"
#include "bridge/entry_marks.hpp"
#include "bridge/gil.hpp"
#include "bridge/json_tape.hpp"
#include "bridge/load_trace.hpp"
#include "bridge/names.hpp"
#include "bridge/overrides.hpp"
#include "bridge/record_fields.hpp"
#include "bridge/record_untrack.hpp"
#include "bridge/record_view.hpp"
#include "bridge/retry.hpp"
#include "bridge/shim.hpp"
#include "lib/base/stepped_map.hpp"
#include "lib/sqlite/sqlite.hpp"
#include "lib/telemetry/clock.hpp"
#include "lib/telemetry/ids.hpp"
#include "lib/telemetry/wait.hpp"
#include "lib/vector/packed.hpp"

namespace qo::mod::_bridge_testing {
enum class Color { kRed, kGreen };
enum class Mode { kFast, kSafe };
}  // namespace qo::mod::_bridge_testing
QO_PY_ENUM(qo::mod::_bridge_testing::Color);
QO_PY_ENUM(qo::mod::_bridge_testing::Mode);

namespace qo::modules {
}  // namespace qo::modules

namespace qo::mod::_bridge_testing {
namespace py = pybind11;
namespace testing = ::qo::mod::_bridge_testing;
namespace {

using qo::py::AsyncGenerator;
using qo::py::Await;
using qo::py::Task;

Task<> Ping() { co_return py::none(); }

// The override tests take literal names; a test's few names are kept for the process instead.
const char* KeptName(const std::string& name) {
  static auto* kept = new std::vector<std::string>();
  for (const std::string& k : *kept) {
    if (k == name) return k.c_str();
  }
  if (kept->size() >= 64) qo::py::RaiseBuiltin(PyExc_ValueError, "too many names");
  kept->reserve(64);  // never reallocated, so the pointers handed out stay valid
  kept->push_back(name);
  return kept->back().c_str();
}

std::vector<const char*> KeptNames(const std::vector<std::string>& interface) {
  if (interface.size() > 3) qo::py::RaiseBuiltin(PyExc_ValueError, "interface: at most 3 names");
  std::vector<const char*> names;
  for (const std::string& n : interface) names.push_back(KeptName(n));
  names.resize(3, nullptr);
  return names;
}

bool OptionalOperationFitsForTest(py::handle obj, const std::string& optional, const std::vector<std::string>& interface) {
  const std::vector<const char*> n = KeptNames(interface);
  const char* op = KeptName(optional);
  switch (interface.size()) {
    case 0: return qo::py::OptionalOperationFits(obj, op, {});
    case 1: return qo::py::OptionalOperationFits(obj, op, {n[0]});
    case 2: return qo::py::OptionalOperationFits(obj, op, {n[0], n[1]});
    default: return qo::py::OptionalOperationFits(obj, op, {n[0], n[1], n[2]});
  }
}

bool KeepsOperationsForTest(py::handle obj, py::handle base, const std::vector<std::string>& interface) {
  if (!PyType_Check(base.ptr())) qo::py::RaiseBuiltin(PyExc_TypeError, "base: expected a class");
  auto* type = reinterpret_cast<PyTypeObject*>(base.ptr());
  const std::vector<const char*> n = KeptNames(interface);
  switch (interface.size()) {
    case 0: return qo::py::KeepsOperations(obj, type, {});
    case 1: return qo::py::KeepsOperations(obj, type, {n[0]});
    case 2: return qo::py::KeepsOperations(obj, type, {n[0], n[1]});
    default: return qo::py::KeepsOperations(obj, type, {n[0], n[1], n[2]});
  }
}


// Runs off its end when `finish` is false (a mistake the compiler does not catch): awaiting it must
// raise, not read a value that was never made.
Task<> MaybeReturns(bool finish) {
  if (finish) co_return py::none();
}

Task<> AwaitMaybeReturns(bool finish) { co_return co_await MaybeReturns(finish); }

Task<int> AddLater(int a, int b, int ms) {
  auto job = [a, b, ms] {
    ::qo::telemetry::SleepSeconds(ms / 1000.0);
    return a + b;
  };
  int sum = co_await qo::py::ToThread(job);
  co_return sum;
}

// Awaits `awaitable` under a TaskDeadline of `seconds` on the calling task: "timed out" when the limit
// cancelled it (that cancellation taken back), else what it gave.
Task<> UnderDeadline(py::object awaitable, double seconds) {
  py::handle current_task = qo::py::Imported(qo::py::ImportName::kAsyncioCurrentTask);
  py::object task = current_task();
  // own number: the task's cancellation count
  long long cancelling = task.attr("cancelling")().cast<long long>();
  qo::py::TaskDeadline deadline;
  deadline.Start(task, seconds);
  std::exception_ptr failure;
  py::object result;
  try {
    result = co_await qo::py::Await(std::move(awaitable));
  } catch (...) {
    failure = ::qo::py::CurrentError();
  }
  deadline.Stop();
  // own number: the task's cancellation count
  if (deadline.fired() && task.attr("uncancel")().cast<long long>() <= cancelling && failure) {
    co_return py::str("timed out");
  }
  if (failure) std::rethrow_exception(failure);
  co_return result;
}

// Worker jobs that ran, and worker jobs that saw themselves abandoned after their wait.
std::atomic<int> g_jobs_started{0};
std::atomic<int> g_jobs_abandoned{0};

// Sleeps `ms` on a worker thread, counting the jobs that started; then reports whether the caller
// had gone meanwhile.
Task<int> CountedSleep(int ms) {
  auto job = [ms] {
    g_jobs_started.fetch_add(1);
    ::qo::telemetry::SleepSeconds(ms / 1000.0);
    if (qo::py::IsJobAbandoned()) g_jobs_abandoned.fetch_add(1);
    return ms;
  };
  int r = co_await qo::py::ToThreadCancellable(job);
  co_return r;
}

Task<void> FailLater() {
  auto job = []() -> int { throw std::invalid_argument("bad input"); };
  co_await qo::py::ToThread(job);
}

// Monotonic start and end of a blocking job, in seconds.
Task<std::pair<double, double>> TimedBlock(int ms) {
  auto job = [ms] {
    double start = ::qo::telemetry::MonotonicSeconds();
    ::qo::telemetry::SleepSeconds(ms / 1000.0);
    return std::make_pair(start, ::qo::telemetry::MonotonicSeconds());
  };
  auto times = co_await qo::py::ToThread(job);
  co_return times;
}

Task<> CallAsync(py::object fn, py::object arg) { co_return co_await Await(fn(arg)); }

std::atomic<bool> g_workers_held{false};

// Holds every thread of the bridge's worker pool (at most 32) in a job of its own while `awaitable`
// runs, so a job submitted meanwhile waits in the queue behind them.
Task<> HoldWorkersWhile(py::object awaitable) {
  struct Release {
    ~Release() { g_workers_held.store(false); }
  } release;
  g_workers_held.store(true);
  for (int i = 0; i < 64; ++i) {
    py::object unused;
    qo::py::LoopCompletion done = qo::py::PrepareCompletion(&unused);
    qo::py::internal::SubmitJob(
        [] {
          while (g_workers_held.load()) ::qo::telemetry::SleepSeconds(0.001);
        },
        done);
  }
  co_return co_await Await(awaitable);
}

std::atomic<bool> g_inside_sqlite{false};

// A worker inside an SQLite statement's row callback when a fork comes: the callback waits (up to
// 30 s) until a fork waits at SQLite's gate, then takes the lock `take` names ("vector pool": it
// makes a vector array; "ids": it makes an id; anything else: none) and returns. The result: whether
// the fork came while the callback waited. sqlite_holder_inside() says when the callback runs.
Task<> HoldInsideSqlite(std::string take) {
  g_inside_sqlite.store(false);
  auto job = [take] {
    qo::sqlite::Connection c(":memory:");
    bool saw_fork = false;
    c.ForEach("SELECT 1", {}, [&](const std::vector<qo::sqlite::Value>&) {
      g_inside_sqlite.store(true);
      const double until = ::qo::telemetry::MonotonicSeconds() + 30;
      while (!qo::sqlite::internal::ForkUnderWay() && ::qo::telemetry::MonotonicSeconds() < until) {
        std::this_thread::yield();
      }
      saw_fork = qo::sqlite::internal::ForkUnderWay();
      if (take == "vector pool") {
        qo::vector::NewPacked(8);
      } else if (take == "ids") {
        qo::telemetry::NewUuid4();
      }
    });
    return saw_fork;
  };
  const bool saw_fork = co_await qo::py::ToThread(job);
  co_return py::bool_(saw_fork);
}

// The JSON reader's fast branch over `text`: (True, value), or (False, None) for a text it leaves to
// the general reader. `how` is "fast" (at once), "sliced" (a piece at a time, over the bytes) or
// "buffer" (the same over a copy held in C++).
Task<> ReadJson(py::bytes text, std::string how, bool skip_byte_order_mark, bool raise_value_errors) {
  qo::py::JsonReadOptions options;
  options.skip_byte_order_mark = skip_byte_order_mark;
  options.raise_value_errors = raise_value_errors;
  std::optional<py::object> value;
  if (how == "fast") {
    value = qo::py::ReadJsonFast(std::string_view(text), options);
  } else if (how == "sliced") {
    value = co_await qo::py::ReadJsonSliced(text, options);
  } else {
    value = co_await qo::py::ReadJsonSliced(std::make_shared<const std::string>(std::string_view(text)), options);
  }
  if (!value) co_return py::make_tuple(false, py::none());
  co_return py::make_tuple(true, *value);
}

Task<> CallMaybeAsync(py::object fn, py::args args) { co_return co_await qo::py::CallMaybeAsync(fn, *args); }

Task<> Inner(py::object fn) {
  py::object r = co_await Await(fn());
  co_return py::make_tuple("inner", r);
}

Task<> Outer(py::object fn) {
  py::object r = co_await Inner(fn);
  co_return py::make_tuple("outer", r);
}

// Awaits fn() and records in `log` what C++ saw when the await ended with an error.
Task<> Guarded(py::object fn, py::list log, bool swallow) {
  try {
    py::object r = co_await Await(fn());
    log.append("cpp: returned");
    co_return r;
  } catch (py::error_already_set& e) {
    log.append(e.matches(qo::py::CancelledError())  ? "cpp: saw CancelledError"
               : e.matches(PyExc_GeneratorExit) ? "cpp: saw GeneratorExit"
                                                : "cpp: saw other error");
    if (!swallow) throw;
  }
  co_return py::make_tuple(1, 2);
}

// Catches "ordinary" errors only: cancellation passes through.
Task<> CatchOrdinary(py::object fn) {
  try {
    co_return co_await Await(fn());
  } catch (...) {
    qo::py::RethrowUnlessOrdinary();
  }
  co_return py::str("caught");
}

// Worker functions that own strings and vectors, and locals inside a try block across a suspension.
Task<std::string> EchoOnWorker(std::string text, int repeat) {
  std::vector<std::string> parts(static_cast<std::size_t>(repeat), text);
  auto job = [parts, text] {
    std::string out;
    for (const auto& p : parts) out += p;
    return out + "/" + text;
  };
  std::string joined = co_await qo::py::ToThread(job);
  co_return joined;
}

Task<std::string> Shout(std::string text, std::vector<std::string> more) {
  co_await qo::py::Sleep(0);
  for (const auto& m : more) text += m;
  co_return text + "!";
}

// Passes strings and vectors to another coroutine inside the co_await operand.
Task<std::string> CallWithStrings(std::string text) {
  std::string local = text + " and a longer tail that does not fit in a small buffer";
  std::vector<std::string> more{"x", local};
  std::string a = co_await Shout(text, more);
  std::vector<std::string> ys(1, "y");
  std::string b = co_await Shout(std::string("short"), ys);
  co_return a + "|" + b;
}

Task<> TryLocals(py::object fn) {
  try {
    std::string before = "held across the await";
    std::vector<int> numbers{1, 2, 3};
    py::object r = co_await Await(fn());
    co_return py::make_tuple(r, before, numbers.size());
  } catch (py::error_already_set& e) {
    std::string note = "caught";
    if (!qo::py::IsOrdinary(e)) throw;
    co_return py::str(note);
  }
}

Task<> ReturnTuple() { co_return py::make_tuple(1, 2); }

Task<> ThrowCpp() {
  throw std::runtime_error("from C++");
  co_return py::none();
}

Task<> ReadContextVar(py::object var) {
  co_await qo::py::Sleep(0);
  PyObject* value = nullptr;
  if (PyContextVar_Get(var.ptr(), nullptr, &value) < 0) throw py::error_already_set();
  if (value == nullptr) co_return py::none();
  co_return py::reinterpret_steal<py::object>(value);
}

Task<> WaitForPython(py::object fn, double timeout) {
  co_return co_await qo::py::WaitFor(fn(), timeout);
}

Task<> GatherPings(int n) {
  std::vector<py::object> tasks;
  for (int i = 0; i < n; ++i) tasks.push_back(Ping().ToPython("ping"));
  py::object results = co_await qo::py::Gather(tasks);
  co_return py::int_(py::len(results));
}

// A long loop of `n` units on the loop thread, each calling on_unit(i) and then giving the loop
// its pass when the thread's slice is spent.
Task<> SlicedWalk(int n, py::object on_unit) {
  qo::py::LoopSlicer slicer;
  for (int i = 0; i < n; ++i) {
    on_unit(i);
    co_await slicer.Pass();
  }
  co_return py::none();
}

// Awaits fn(), keeping `holder` only as a borrowed root (for the GC cycle test).
Task<> HoldWhile(qo::py::Rooted holder, py::object fn) {
  (void)holder;
  co_return co_await Await(fn());
}

AsyncGenerator<int> Countdown(int n, py::object fn) {
  for (int i = n; i > 0; --i) {
    if (!fn.is_none()) co_await Await(fn());
    co_yield i;
  }
}

// Yields 0..n-1 and logs what each co_yield produced: the value sent with asend(), or the
// ValueError delivered with athrow() (other errors end the generator); `fn` is awaited after each.
AsyncGenerator<> Echo(int n, py::list log, py::object fn) {
  for (int i = 0; i < n; ++i) {
    try {
      py::object sent = co_yield py::int_(i);
      log.append(sent);
    } catch (py::error_already_set& e) {
      if (!e.matches(PyExc_ValueError)) throw;
      log.append(e.value());
    }
    if (!fn.is_none()) co_await Await(fn());
  }
}

// Yields 0..n-1. When the consumer stops it at a co_yield (aclose, athrow), logs the exception's
// type name, awaits `cleanup()` and logs "cleanup done" before it finishes, as the `finally` of a
// Python async generator would; with `yield_again` it then yields once more. C++ forbids co_await
// inside a handler, so the cleanup runs after the catch block.
AsyncGenerator<> Closing(int n, py::list log, py::object cleanup, bool yield_again) {
  std::exception_ptr stopped;
  try {
    for (int i = 0; i < n; ++i) co_yield py::int_(i);
  } catch (py::error_already_set& e) {
    log.append(e.type().attr("__name__"));
    stopped = ::qo::py::CurrentError();
  }
  co_await Await(cleanup());
  log.append("cleanup done");
  if (yield_again) co_yield py::str("again");
  if (stopped) std::rethrow_exception(stopped);
}

// Several C++ coroutines incrementing a counter under one semaphore; reports the peak holders.
Task<int> UnderSemaphore(qo::py::AsyncLock* sem, int* active, int* peak) {
  co_await sem->Acquire();
  qo::py::LockGuard guard(*sem);
  ++*active;
  if (*active > *peak) *peak = *active;
  co_await qo::py::Sleep(0.005);
  --*active;
  co_return *peak;
}

Task<int> SemaphorePeak(int tasks, int limit) {
  qo::py::AsyncLock sem(limit);
  int active = 0, peak = 0;
  std::vector<py::object> coros;
  for (int i = 0; i < tasks; ++i) coros.push_back(UnderSemaphore(&sem, &active, &peak).ToPython());
  co_await qo::py::Gather(coros);
  co_return peak;
}

Task<> Shimmed(py::object a, py::object b, py::object c) { co_return py::make_tuple(a, b, c); }

struct Sample {
  std::string name;
  int count = 0;
  double ratio = 0;
  py::dict meta;
  py::list items;
  std::optional<std::string> note;
  std::vector<std::string> tags;
  py::object extra;
};

struct Point {
  int x = 0;
  int y = 0;
};

// Fields that hold their value in a cheaper form until read, beside plain ones.
struct Shelf {
  py::object label;
  qo::py::LazyDict meta;
  qo::py::LazyList items;
  qo::py::VectorField vector;
  py::object note;
};

// One view per (class, field names), kept for the process as the modules keep theirs.
const qo::py::RecordView& ViewOf(py::handle cls, const std::vector<std::string>& names) {
  static auto* views = new std::map<std::pair<PyObject*, std::vector<std::string>>, qo::py::RecordView*>();
  auto key = std::make_pair(cls.ptr(), names);
  auto found = views->find(key);
  if (found != views->end()) return *found->second;
  std::vector<const char*> fields;
  for (const std::string& n : names) fields.push_back(n.c_str());
  auto* view = new qo::py::RecordView(cls, std::move(fields));
  views->emplace(std::move(key), view);
  return *view;
}

// Every field of `obj` through the view: by Get, by Borrow or through a FieldReader.
py::tuple ViewRead(py::object cls, std::vector<std::string> names, py::object obj, const std::string& how) {
  const qo::py::RecordView& view = ViewOf(cls, names);
  py::tuple out(names.size());
  qo::py::FieldReader reader(view, obj);
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (how == "get") {
      out[i] = view.Get(obj, i);
    } else if (how == "borrow") {
      py::object keep;
      out[i] = py::reinterpret_borrow<py::object>(view.Borrow(obj, i, keep));
    } else if (how == "reader") {
      out[i] = py::reinterpret_borrow<py::object>(reader[i]);
    } else {
      qo::py::RaiseBuiltin(PyExc_ValueError, "how must be 'get', 'borrow' or 'reader', got " + qo::py::Repr(py::str(how)));
    }
  }
  return out;
}

using testing::Color;
using testing::Mode;

// The retry driver over a scripted attempt. `attempt(n)` gives "ok", "final" or "retry" (awaited
// when it is awaitable); "retry" asks for another attempt. Waits go through `sleep(seconds)` when it
// is given (None: asyncio sleeps). Returns (the last outcome or None, [(attempt, wait), ...] of the
// retries announced).
qo::py::retry::Policy ScriptedPolicy(long attempts, std::vector<double> waits, double base, double cap) {
  qo::py::retry::Policy policy;
  policy.attempts = attempts;
  policy.backoff = waits.empty() ? qo::py::retry::Backoff::Doubling(base, cap) : qo::py::retry::Backoff::Listed(waits);
  return policy;
}

qo::py::retry::Verdict ScriptedVerdict(const py::object& outcome, long) {
  return py::str(outcome).equal(py::str("retry")) ? qo::py::retry::Verdict::kRetry : qo::py::retry::Verdict::kDone;
}

Task<> RetryRun(long attempts, std::vector<double> waits, double base, double cap, py::object attempt, py::object sleep) {
  qo::py::retry::Policy policy = ScriptedPolicy(attempts, std::move(waits), base, cap);
  if (!sleep.is_none()) policy.sleep = [sleep](double seconds) { return sleep(seconds); };
  std::function<Task<py::object>(long)> step = [attempt](long n) -> Task<py::object> {
    py::object got = co_await qo::py::MaybeAwait(attempt(n));
    co_return got;
  };
  auto announced = std::make_shared<py::list>();
  qo::py::retry::OnRetry<py::object> on_retry = [announced](const py::object&, long n, double wait) {
    announced->append(py::make_tuple(n, wait));
  };
  auto run = qo::py::retry::Run<py::object>(std::move(policy), std::move(step), &ScriptedVerdict, std::move(on_retry));
  std::optional<py::object> last = co_await std::move(run);
  co_return py::make_tuple(last ? *last : py::object(py::none()), *announced);
}

// The blocking driver over a scripted plain `attempt`; the waits are recorded in place of sleeping.
py::tuple RetryRunBlocking(long attempts, std::vector<double> waits, double base, double cap, py::object attempt) {
  qo::py::retry::Policy policy = ScriptedPolicy(attempts, std::move(waits), base, cap);
  std::vector<double> slept;
  policy.block_sleep = [&slept](double seconds) {
    slept.push_back(seconds);
    return true;
  };
  std::function<py::object(long)> step = [&](long n) { return py::object(attempt(n)); };
  std::optional<py::object> last = qo::py::retry::RunBlocking<py::object>(policy, step, &ScriptedVerdict);
  return py::make_tuple(last ? *last : py::object(py::none()), py::cast(slept));
}

// First uses of values made once and kept, one of each kind of initialiser (an import, an attribute
// of one, a call), for the tests that start them from many threads at once. Each is kept for its
// argument, made as qo::py::Once makes its one value: under the GIL with no C++ guard held, the first
// to finish published and a later copy dropped.
template <class Make>
py::object MadeOnceFor(py::handle table, py::handle key, Make make) {
  if (PyObject* kept = PyDict_GetItemWithError(table.ptr(), key.ptr())) return py::reinterpret_borrow<py::object>(kept);
  if (PyErr_Occurred()) throw py::error_already_set();
  // Python code may run here and hand the GIL over: nothing is held but the GIL.
  py::object made = py::reinterpret_borrow<py::object>(make());
  PyObject* kept = PyDict_SetDefault(table.ptr(), key.ptr(), made.ptr());
  if (kept == nullptr) throw py::error_already_set();
  return py::reinterpret_borrow<py::object>(kept);  // another thread's copy came first: `made` is dropped
}

py::object FirstImport(const std::string& module) {
  py::handle table = qo::py::Once([] { return py::dict(); });
  return MadeOnceFor(table, py::str(module), [&] { return qo::py::ImportModule(module.c_str()); });
}

py::object FirstAttr(const std::string& module, const std::string& attr) {
  py::handle table = qo::py::Once([] { return py::dict(); });
  return MadeOnceFor(table, py::make_tuple(module, attr),
                     [&] { return qo::py::AttrPath(qo::py::ImportModule(module.c_str()), attr); });
}

py::object FirstCall(py::object fn) {
  py::handle table = qo::py::Once([] { return py::dict(); });
  return MadeOnceFor(table, fn, [&] { return fn(); });
}

}  // namespace
}  // namespace qo::mod::_bridge_testing

namespace qo::modules {

void BindBridgeTesting(py::module_& m) {
  using namespace ::qo::mod::_bridge_testing;
  m.def("ping", &Ping);
  m.def("gil_offers", [] { return qo::py::GilOfferCounts(); });
  m.def("steps_ended_for_ready_work", [] { return qo::py::StepsEndedForReadyWork(); });
  // The stepped tables' growths so far and the most entries any one insertion moved.
  m.def("stepped_table_counts", [] {
    const qo::SteppedTableCounts& c = qo::SteppedCounts();
    return py::make_tuple(c.growths.load(std::memory_order_relaxed), c.most_moved.load(std::memory_order_relaxed));
  });
  m.def("first_import", &FirstImport, py::arg("module"));
  m.def("host_imports_inside_loads", [] { return qo::py::HostImportsInsideLoads(); });
  m.def("trace_loads", &qo::py::TraceLoads, py::arg("on"));
  m.def("traced_loads", &qo::py::TracedLoads);
  m.def("first_attr", &FirstAttr, py::arg("module"), py::arg("attr"));
  m.def("first_call", &FirstCall, py::arg("fn"));
  m.def("maybe_returns", &MaybeReturns);
  m.def("await_maybe_returns", &AwaitMaybeReturns);
  m.def("retry_run", &RetryRun, py::arg("attempts"), py::arg("waits"), py::arg("base"), py::arg("cap"),
        py::arg("attempt"), py::arg("sleep") = py::none());
  m.def("retry_run_blocking", &RetryRunBlocking, py::arg("attempts"), py::arg("waits"), py::arg("base"),
        py::arg("cap"), py::arg("attempt"));
  m.def(
      "shim_params_agree",
      [](const std::string& params, bool text_annotations) {
        return qo::py::CheckShimParams(params.c_str(), text_annotations);
      },
      py::arg("params"), py::arg("text_annotations"));
  m.def("shim_disagreements", [] { return qo::py::ShimDisagreements(); });
  m.def(
      "shim_signature", [](const std::string& params) { return qo::py::ShimSignature(params.c_str()); },
      py::arg("params"));
  m.def(
      "make_shim",
      [](py::handle impl, const std::string& params, bool is_async, bool await_call, bool keywords_by_name,
         bool kwargs_as_dict, bool eager_annotations, py::object globals) {
        qo::py::ShimForm form;
        form.is_async = is_async;
        form.body = await_call ? qo::py::ShimForm::Body::kAwait
                               : (impl.is_none() ? qo::py::ShimForm::Body::kNone : qo::py::ShimForm::Body::kCall);
        form.keywords_by_name = keywords_by_name;
        form.kwargs_as_dict = kwargs_as_dict;
        form.eager_annotations = eager_annotations;
        return qo::py::MakeShim(impl, "f", "f", "m", params.c_str(), py::none(), form,
                                globals.is_none() ? py::handle() : py::handle(globals));
      },
      py::arg("impl"), py::arg("params"), py::arg("is_async") = false, py::arg("await_call") = false,
      py::arg("keywords_by_name") = false, py::arg("kwargs_as_dict") = false, py::arg("eager_annotations") = false,
      py::arg("globals") = py::none());
  m.def(
      "dump_json",
      [](py::handle value, int indent, bool sort_keys, bool ensure_ascii, py::object fallback, bool use_str) {
        qo::py::JsonOptions options;
        options.indent = indent;
        options.sort_keys = sort_keys;
        options.ensure_ascii = ensure_ascii;
        if (!fallback.is_none()) options.fallback = fallback;
        if (use_str) options.unrepresentable = qo::py::Unrepresentable::kUseStr;
        return qo::py::DumpJsonStr(value, options);
      },
      py::arg("value"), py::arg("indent") = -1, py::arg("sort_keys") = false, py::kw_only(),
      py::arg("ensure_ascii") = true, py::arg("default") = py::none(), py::arg("use_str") = false);
  m.def("optional_operation_fits", &OptionalOperationFitsForTest, py::arg("obj"), py::arg("optional"),
        py::arg("interface"));
  m.def("keeps_operations", &KeepsOperationsForTest, py::arg("obj"), py::arg("base"), py::arg("interface"));
  m.def(
      "remember_own_namespace",
      [](py::handle cls) {
        if (!PyType_Check(cls.ptr())) qo::py::RaiseBuiltin(PyExc_TypeError, "cls: expected a class");
        qo::py::RememberOwnNamespace(reinterpret_cast<PyTypeObject*>(cls.ptr()));
      },
      py::arg("cls"));
  m.def(
      "holds_own_namespace",
      [](py::handle cls) {
        if (!PyType_Check(cls.ptr())) qo::py::RaiseBuiltin(PyExc_TypeError, "cls: expected a class");
        return qo::py::HoldsOwnNamespace(reinterpret_cast<PyTypeObject*>(cls.ptr()));
      },
      py::arg("cls"));
  m.def("changed_own_namespaces", &qo::py::ChangedOwnNamespaces);
  m.def("loads_json", [](py::bytes text) { return qo::py::LoadsJson(std::string_view(text)); }, py::arg("text"));
  m.def(
      "warn", [](py::handle category, py::handle text, int stacklevel) { qo::py::Warn(category, text, stacklevel); },
      py::arg("category"), py::arg("text"), py::arg("stacklevel") = 1);
  m.def(
      "warn_utf8", [](py::handle category, py::bytes text, int stacklevel) {
        qo::py::Warn(category, std::string_view(text), stacklevel);
      },
      py::arg("category"), py::arg("text"), py::arg("stacklevel") = 1);
  m.def("loads_json_object", [](py::handle doc) { return qo::py::LoadsJson(doc); }, py::arg("doc"));
  m.def("hold_inside_sqlite", &HoldInsideSqlite, py::arg("take"));
  m.def("sqlite_holder_inside", [] { return g_inside_sqlite.load(); });
  m.def("fork_waits_timed_out", [] { return qo::sqlite::internal::ForkWaitsTimedOut(); });
  m.def("worker_jobs_run", [] { return qo::py::internal::JobsRun(); });
  m.def("read_json", &ReadJson, py::arg("text"), py::arg("how") = "fast", py::arg("skip_byte_order_mark") = false,
        py::arg("raise_value_errors") = false);
  m.def(
      "parse_json",
      [](py::bytes text) -> py::object {
        qo::Json parsed = qo::py::ParseJson(std::string_view(text));
        if (parsed.is_discarded()) return py::none();
        return qo::py::FromJson(parsed);
      },
      py::arg("text"));
  qo::py::DefFast(m, "ping_fast", &Ping, "ping(), bound as a fast positional builtin.");
  qo::py::DefFast(m, "call_async_fast", &CallAsync);
  m.def("add_later", &AddLater, py::arg("a"), py::arg("b"), py::arg("ms") = 10);
  m.def("fail_later", &FailLater);
  m.def("counted_sleep", &CountedSleep, py::arg("ms"));
  m.def("job_counts", [] { return py::make_tuple(g_jobs_started.load(), g_jobs_abandoned.load()); });
  m.def("timed_block", &TimedBlock, py::arg("ms"));
  m.def("hold_workers_while", &HoldWorkersWhile, py::arg("awaitable"));
  m.def("call_async", &CallAsync);
  m.def("call_maybe_async", &CallMaybeAsync);
  m.def("outer", &Outer);
  m.def("guarded", &Guarded, py::arg("fn"), py::arg("log"), py::arg("swallow") = false);
  m.def("catch_ordinary", &CatchOrdinary);
  m.def("return_tuple", &ReturnTuple);
  m.def("echo_on_worker", &EchoOnWorker);
  m.def("try_locals", &TryLocals);
  m.def("call_with_strings", &CallWithStrings);
  m.def("throw_cpp", &ThrowCpp);
  m.def("read_contextvar", &ReadContextVar);
  m.def("wait_for_python", &WaitForPython);
  m.def("gather_pings", &GatherPings);
  m.def("sliced_walk", &SlicedWalk);
  m.def("hold_while", [](py::object holder, py::object fn) {
    return HoldWhile(qo::py::Rooted(holder), fn).ToPython("hold_while", py::make_tuple(holder));
  });
  m.def("countdown", [](int n, py::object fn) { return Countdown(n, fn).ToPython("countdown", py::make_tuple(fn)); },
        py::arg("n"), py::arg("fn") = py::none());
  m.def(
      "echo",
      [](int n, py::list log, py::object fn) { return Echo(n, log, fn).ToPython("echo", py::make_tuple(log, fn)); },
      py::arg("n"), py::arg("log"), py::arg("fn") = py::none());
  m.def(
      "closing",
      [](int n, py::list log, py::object cleanup, bool yield_again) {
        return Closing(n, log, cleanup, yield_again).ToPython("closing", py::make_tuple(log, cleanup));
      },
      py::arg("n"), py::arg("log"), py::arg("cleanup"), py::arg("yield_again") = false);
  m.def("semaphore_peak", &SemaphorePeak);
  m.def("call_on_worker", [](py::object fn, py::args args) { return qo::py::CallOnWorker(fn, args); });
  m.def("user_code_threads", [] {
    auto [threads, idle, cap] = qo::py::internal::UserCodeThreads();
    py::dict out;
    out["threads"] = threads;
    out["idle"] = idle;
    out["cap"] = cap;
    return out;
  });
  m.def("under_deadline", &UnderDeadline, py::arg("awaitable"), py::arg("seconds"));
  m.def("sleep", [](double seconds) -> Task<> {
    co_await qo::py::Sleep(seconds);
    co_return py::none();
  });
  // The test clock (tests/conftest.py's `clock` fixture).
  m.def("install_test_clock", &qo::py::InstallTestClock, py::arg("auto_advance") = false);
  m.def("remove_test_clock", &qo::py::RemoveTestClock);
  m.def("advance_test_clock", &qo::py::AdvanceTestClock, py::arg("seconds"));
  // mark = [last unit, count]: when a unit is marked (not None), clears the mark, counts one and
  // moves the test clock. No Python code runs in it, so a thread that calls it cannot be made to let
  // the GIL go between the move and whatever the caller does next (the eval loop hands the GIL over
  // only between bytecodes). `unit` is the index a sliced walk passes its callback, unused.
  m.def(
      "advance_test_clock_once",
      [](py::list mark, double seconds, py::handle unit) {
        (void)unit;
        if (py::len(mark) != 2) qo::py::RaiseBuiltin(PyExc_ValueError, "advance_test_clock_once: mark must be [unit, count]");
        if (mark[0].is_none()) return false;
        mark[0] = py::none();
        // own number: the count this helper keeps in the mark
        mark[1] = py::int_(mark[1].cast<long long>() + 1);
        qo::py::AdvanceTestClock(seconds);
        return true;
      },
      py::arg("mark"), py::arg("seconds"), py::arg("unit") = py::none());
  m.def("pending_sleeps", &qo::py::PendingSleeps);
  m.def("monotonic", &::qo::telemetry::MonotonicSeconds);
  m.def("import_table_rows", &qo::py::ImportTableRows);
  m.def("wall_micros", &::qo::telemetry::NowUnixMicros);

  qo::py::Record<Sample>(m, "Sample", "A record with one field of each kind.")
      .field("name", &Sample::name)
      .field("count", &Sample::count, 1)
      .field("ratio", &Sample::ratio, 0.5)
      .field("meta", &Sample::meta, qo::py::kNewDict)
      .field("items", &Sample::items, qo::py::kNewList)
      .field("note", &Sample::note, qo::py::kNone)
      .field("tags", &Sample::tags, qo::py::kNewList)
      .field("extra", &Sample::extra, qo::py::kNone);
  qo::py::Record<Point>(m, "Point").frozen().field("x", &Point::x).field("y", &Point::y, 0);
  // Records made from C++ values, as the modules make the records they hand out.
  m.def("sample_from_cpp", [](std::string name, std::vector<std::string> tags, py::object extra) {
    return qo::py::NewInstance(Sample{std::move(name), 1, 0.5, py::dict(), py::list(), std::nullopt,
                                      std::move(tags), std::move(extra)});
  });
  m.def("sample_count", [](const Sample& s) { return s.count; });
  qo::py::Record<Shelf>(m, "Shelf", "A record with fields made on first read.")
      .untracked_while_atomic()
      .field("label", &Shelf::label)
      .field("meta", &Shelf::meta, qo::py::kNewDict)
      .field("items", &Shelf::items, qo::py::kNewList)
      .field("vector", &Shelf::vector, qo::py::kNone)
      .field("note", &Shelf::note, qo::py::kNone);
  m.def("untrack_if_owned_atomic", &qo::py::UntrackIfOwnedAtomic, py::arg("record"), py::arg("decoded") = false);
  m.def("record_referents", &qo::py::RecordReferents, py::arg("record"));
  // As a store hands a record a dict it decoded: the record's own from then on.
  m.def("shelf_adopt_meta", [](py::handle shelf, py::dict meta) {
    qo::py::Self<Shelf>(shelf).meta.Adopt(meta);
    qo::py::TrackIfReferring(shelf);
  });
  m.def("view_read", &testing::ViewRead, py::arg("cls"), py::arg("names"), py::arg("obj"), py::arg("how"));
  m.def("view_direct", [](py::object cls, std::vector<std::string> names) {
    return testing::ViewOf(cls, names).direct();
  });
  m.def("view_set", [](py::object cls, std::vector<std::string> names, py::object obj, std::size_t i,
                       py::object value) {
    const qo::py::RecordView& view = testing::ViewOf(cls, names);
    if (i >= names.size()) qo::py::RaiseBuiltin(PyExc_IndexError, "field index " + std::to_string(i) + " out of range");
    view.Set(obj, i, value);
  });

  qo::py::Enum<Color>(m, "Color", {{Color::kRed, "RED", "red"}, {Color::kGreen, "GREEN", "green"}});
  qo::py::Enum<Mode>(m, "Mode", {{Mode::kFast, "FAST", "fast"}, {Mode::kSafe, "SAFE", "safe"}},
                     qo::py::EnumKind::kPlain);
  m.def("next_color", [](Color c) { return c == Color::kRed ? Color::kGreen : Color::kRed; });
  m.def("mode_name", [](Mode mode) { return mode == Mode::kFast ? "fast" : "safe"; });
  qo::py::DefAsync(m, "shimmed", &Shimmed, "a: int, b: int = 2, *, c: str = 'x'",
                   "Returns its arguments as a tuple.");
  m.def("unmarked_entries", [](py::handle obj) { return qo::py::UnmarkedEntries(obj.ptr()); }, py::arg("obj"),
        "Each way in from Python reachable from `obj` that does not mark its thread first, as 'where: what'.");
  m.def("entries_made_now", [] {
    // Made while the package runs, long after the module's import: each marks through its maker.
    static PyMethodDef raw = {"raw_entry", [](PyObject*, PyObject*) -> PyObject* { Py_RETURN_NONE; }, METH_NOARGS,
                              nullptr};
    static PyType_Slot slots[] = {
        {Py_tp_repr, reinterpret_cast<void*>(+[](PyObject*) -> PyObject* { return PyUnicode_FromString("made"); })},
        {0, nullptr}};
    static PyType_Spec spec = {"quarlo._bridge_testing.MadeNow", 0, 0, Py_TPFLAGS_DEFAULT, slots};
    py::object fresh = py::cpp_function([] { return 1; });
    py::object builtin = qo::py::Steal(PyCFunction_New(&raw, nullptr));
    py::object cls = qo::py::Steal(PyType_FromSpec(&spec));
    return py::make_tuple(fresh, builtin, cls);
  }, "A pybind11 function, a builtin of a raw method table and a class of a type spec, made at the call.");
  m.def("entry_changed_after_making", [] {
    // A builtin whose method table entry is replaced after it was made, as kit code that changed a
    // slot past its maker would: nothing marks the new entry, and the walk of the tests must say so.
    static PyMethodDef changed = {"changed_entry", [](PyObject*, PyObject*) -> PyObject* { Py_RETURN_NONE; },
                                  METH_NOARGS, nullptr};
    py::object builtin = qo::py::Steal(PyCFunction_New(&changed, nullptr));
    changed.ml_meth = [](PyObject*, PyObject*) -> PyObject* { Py_RETURN_TRUE; };
    return builtin;
  }, "A builtin whose method table entry was replaced after it was made, which does not mark.");
  m.def("trampoline_tables", [] {
    py::list out;
    for (const auto& table : qo::py::TrampolineTables()) {
      out.append(py::make_tuple(table.signature, table.used, table.size, table.refused));
    }
    return out;
  }, "(signature, used, size, refused) of each table of trampolines that marks the extension's entries.");
  // Leaks planted for the leak walk's own tests, one of each kind it must see: native memory
  // allocated and never freed, a reference taken and never given back, and a native buffer kept
  // for the process that grows a few bytes a call.
  m.def(
      "leak_malloc",
      [](std::size_t n) {
        // Written, so the pages are touched, and kept in a slot that the next call overwrites, so
        // the allocation cannot be elided and the one before is lost.
        static std::atomic<void*> last{nullptr};
        void* p = std::malloc(n);
        if (p != nullptr) std::memset(p, 0x5a, n);
        last.store(p, std::memory_order_relaxed);
      },
      py::arg("n"));
  m.def("leak_ref", [](py::handle obj) { obj.inc_ref(); }, py::arg("obj"));
  m.def(
      "grow_heap",
      [](std::size_t n) {
        // A deque grows in fixed blocks, a few bytes a call on average, never by doubling.
        static auto* kept = new std::deque<unsigned char>();
        kept->insert(kept->end(), n, 0);
        return kept->size();
      },
      py::arg("n"));
  m.def("set_gil_stay_out", &qo::py::SetGilStayOutForTesting, py::arg("seconds"),
        "The calling thread's offers of the GIL count as taken behind busy threads of the package, and its "
        "next stays out `seconds` past its pause.");
}

}  // namespace qo::modules
