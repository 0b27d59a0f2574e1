// The bodies of the seven collaboration strategies and of `done` (no module of its own: each
// strategy's module binds its class from here, and quarlo.swarm.collaboration.strategies.result
// binds `done`).
#include "quarlo/swarm/collaboration/strategies/strategy.hpp"
#include "lib/base/stepped_map.hpp"

#include <climits>
#include <cmath>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bridge/abc.hpp"
#include "bridge/async.hpp"
#include "bridge/eager_step.hpp"
#include "bridge/instance.hpp"
#include "bridge/names.hpp"
#include "bridge/overrides.hpp"

namespace qo::mod::swarm::collaboration::strategies {
namespace {

// The most rounds a blackboard or swarm run may ask for through its request's "max_rounds": a value
// taken from request metadata must not be able to hold the event loop in a round loop without end.
constexpr long long kMaxRounds = 10000;

// Implements the strategies that spread a task over participants, and binds each as a stateless
// Python class. BindCollaborationStrategy picks a BindOne instance, whose `execute` goes through
// Execute to one coroutine per strategy. Those coroutines build (participant, input) pairs, start
// them with Start, await them together in RunStep and match ids with outputs through Pair; the
// blackboard strategy awaits one call at a time instead. Each ends in Done, which reports
// "completed" and leaves the real verdict to the engine. State that passes between rounds or
// levels lives in the coroutine, except the blackboard, which lives in the session.
const char* NameOf(CollabKind kind) {
  switch (kind) {
    case CollabKind::kPeerToPeer: return "peer_to_peer";
    case CollabKind::kHubAndSpoke: return "hub_and_spoke";
    case CollabKind::kHierarchical: return "hierarchical";
    case CollabKind::kFederated: return "federated";
    case CollabKind::kMarketplace: return "marketplace";
    case CollabKind::kBlackboard: return "blackboard";
    case CollabKind::kSwarm: return "swarm";
  }
  return "";
}


// A new dict holding the task's entries in order, then `key` = `value` (an entry of that name keeps
// its place and takes the value).
py::dict With(py::handle task, const char* key, py::handle value) {
  // The copy is shallow: the caller's task keeps its own keys, but nested values are shared with
  // it.
  py::dict out = qo::py::DictCopy(task);
  out[qo::py::Name(key)] = value;
  return out;
}

// Calls the executor for every (participant, task input) pair, in order, without awaiting: the
// awaitables of one step. When a call raises, those already made are closed (they never ran) and
// the error propagates.
std::vector<py::object> Start(py::handle executor, const std::vector<std::pair<py::object, py::object>>& calls) {
  std::vector<py::object> out;
  out.reserve(calls.size());
  try {
    // When the executor is the engine's own scoped one, CallScoped is called directly and the trip
    // through Python's call protocol is saved. Any other callable takes the vectorcall below, and
    // no run id or tenant is added for it here.
    const ScopedExecutor* scoped = qo::py::AsUnpatched<ScopedExecutor>(executor);
    for (const auto& [participant, input] : calls) {
      if (scoped != nullptr) {
        out.push_back(CallScoped(*scoped, participant, input));
        continue;
      }
      PyObject* args[] = {participant.ptr(), input.ptr()};
      out.push_back(qo::py::Steal(PyObject_Vectorcall(executor.ptr(), args, 2, nullptr)));
    }
  } catch (py::error_already_set&) {
    for (py::object& made : out) {
      // Only real coroutines are closed; another kind of awaitable, such as a future, may already
      // be running and is left alone.
      if (PyCoro_CheckExact(made.ptr())) {
        PyObject* closed = PyObject_CallMethod(made.ptr(), "close", nullptr);
        // An error from closing is discarded so that the caller sees the one that stopped the
        // calls.
        if (closed == nullptr) PyErr_Clear();
        Py_XDECREF(closed);
      }
    }
    throw;
  }
  return out;
}

// Pairs ids with outputs position by position into a new dict: a repeated id keeps its first place
// and its last output.
py::dict Pair(const py::list& ids, const py::list& outputs) {
  // The length comes from `ids`, so `outputs` must be at least as long. Ids ["a", "b", "a"] with
  // outputs [1, 2, 3] give {"a": 3, "b": 2}.
  py::dict out;
  const Py_ssize_t n = PyList_GET_SIZE(ids.ptr());
  for (Py_ssize_t i = 0; i < n; ++i) out[ids[i]] = outputs[i];
  return out;
}

// Being marked as not returning, it lets the branches of MaxRounds end in it without setting a
// count.
[[noreturn]] void BadRounds(py::handle value) {
  qo::py::RaiseBuiltin(PyExc_ValueError,
                       "max_rounds must be a whole number (an int, a finite real number or a text holding a whole "
                       "decimal number), got " + qo::py::Repr(value));
}

// Accepts "12", "+12" and "-3"; refuses "", "-", "1.0" and "1_000". The last matters because
// Python's own integer parser allows underscores.
bool IsWholeDecimal(const std::string& s) {
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  if (i == s.size()) return false;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
  }
  return true;
}

// The request's "max_rounds" (3 when absent) as a round count; 0 or less means no round.
long long MaxRounds(py::handle request) {
  py::object v = qo::py::MappingItem(qo::py::Attr(request, "metadata"), "max_rounds");
  // Only an absent key gives the default. A key that is present with the value None matches no
  // branch below and is refused by BadRounds.
  if (!v) return 3;
  PyObject* p = v.ptr();
  long long n = 0;
  py::object whole;
  if (PyBool_Check(p)) {
    n = p == Py_True ? 1 : 0;
  } else if (PyLong_Check(p)) {
    whole = v;
  } else if (PyFloat_Check(p)) {
    const double d = PyFloat_AS_DOUBLE(p);
    if (!std::isfinite(d)) BadRounds(v);
    const double t = std::trunc(d);
    // Converting a double outside the range of long long is undefined in C++, so large values are
    // replaced by the extremes before the cast. Fractions are cut towards zero: 2.9 gives 2 rounds
    // and -0.5 gives 0.
    n = t > 1e18 ? LLONG_MAX : t < -1e18 ? LLONG_MIN : static_cast<long long>(t);
  } else if (PyUnicode_Check(p)) {
    // Surrounding white space is allowed, so " 5 " reads as 5. The error message still shows the
    // text as it was given.
    py::object stripped = v.attr("strip")();
    std::string text = qo::py::Utf8(stripped);
    if (!IsWholeDecimal(text)) BadRounds(v);
    whole = qo::py::Steal(PyLong_FromString(text.c_str(), nullptr, 10));
  } else {
    BadRounds(v);
  }
  if (whole) {
    int overflow = 0;
    n = PyLong_AsLongLongAndOverflow(whole.ptr(), &overflow);  // own number: an int read above
    if (n == -1 && PyErr_Occurred()) throw py::error_already_set();
    // An integer beyond 64 bits is moved to the nearest extreme: 10**30 then fails the limit
    // below, and -10**30 simply means no round.
    if (overflow != 0) n = overflow > 0 ? LLONG_MAX : LLONG_MIN;
  }
  // Only the upper side is checked: 10000 passes and 10001 raises. Negative counts are returned as
  // they are, since the callers' loops then run zero times.
  if (n > kMaxRounds) {
    qo::py::RaiseBuiltin(PyExc_ValueError, "max_rounds=" + qo::py::ShownRepr(v) + " is above the limit of " +
                                               std::to_string(kMaxRounds) + " rounds per collaboration");
  }
  return n;
}

// Accepts "1", ".5", "5." and "1e-3"; refuses "", ".", "1e", "0x1", "nan" and "inf". Digits are
// counted over both sides of the point, so one side may be empty but not both.
bool IsDecimal(const std::string& s) {
  std::size_t i = 0, digits = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
  }
  if (digits == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t exp = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++exp;
    if (exp == 0) return false;
  }
  // Anything left over after the number, such as the "x" in "1x", makes the text invalid.
  return i == s.size();
}

// A bid's "confidence" as a number: 0.5 when absent.
double Confidence(py::handle bid, py::handle participant) {
  // A bid that is not a dict is treated like one without the key, so such a participant still
  // takes part with 0.5.
  py::object v = PyDict_Check(bid.ptr()) ? qo::py::MappingItem(bid, "confidence") : py::object();
  if (!v) return 0.5;
  PyObject* p = v.ptr();
  double d = 0.0;
  if (PyBool_Check(p)) {
    d = p == Py_True ? 1.0 : 0.0;
  } else if (PyLong_Check(p)) {
    d = PyLong_AsDouble(p);  // own number: an int's real value
    // An integer too large for a double raises here and ends the run's strategy; the test for -1.0
    // alone would also catch a genuine confidence of -1.
    if (d == -1.0 && PyErr_Occurred()) throw py::error_already_set();
  } else if (PyFloat_Check(p)) {
    d = PyFloat_AS_DOUBLE(p);
  } else if (PyUnicode_Check(p)) {
    std::string text = qo::py::Utf8(v.attr("strip")());
    if (!IsDecimal(text)) {
      qo::py::RaiseBuiltin(PyExc_ValueError, "the bid of participant " + qo::py::Repr(participant) +
                                                 " has confidence " + qo::py::Repr(v) +
                                                 ": a text confidence must hold a decimal number");
    }
    // This conversion does not depend on the locale. With no overflow exception given, a text such
    // as "1e999" becomes infinity, which can still be ranked.
    d = PyOS_string_to_double(text.c_str(), nullptr, nullptr);
    if (d == -1.0 && PyErr_Occurred()) throw py::error_already_set();
  } else {
    qo::py::RaiseBuiltin(PyExc_TypeError, "the bid of participant " + qo::py::Repr(participant) +
                                              " has confidence " + qo::py::Repr(v) +
                                              ": expected a number or a text holding a decimal number");
  }
  // Every comparison with nan is false, so a nan that came first could not be beaten and one that
  // came later could not win; the winner would depend on the order of participants.
  if (std::isnan(d)) {
    qo::py::RaiseBuiltin(PyExc_ValueError, "the bid of participant " + qo::py::Repr(participant) +
                                               " has confidence nan, which cannot be ranked");
  }
  return d;
}

using Calls = std::vector<std::pair<py::object, py::object>>;
using qo::py::Steal;

// Closes coroutines that never took a step, so that they raise no "never awaited" warning.
void CloseUnstarted(std::vector<py::object>& calls, size_t from) {
  // Starts at `from` because the calls before it have already taken a step and belong to a task or
  // have ended. An error while closing is cleared, so the remaining calls are closed as well.
  for (size_t i = from; i < calls.size(); ++i) {
    PyObject* closed = PyObject_CallMethodNoArgs(calls[i].ptr(), qo::py::Name("close"));
    if (closed == nullptr) PyErr_Clear();
    Py_XDECREF(closed);
  }
}

// Marks a dropped call's failure as retrieved once it ends (as asyncio.gather does for the calls
// after its first failure), so that the loop logs no "exception was never retrieved".
void DropOutcome(py::handle task) {
  // The callback keeps no data of its own, so one function object is built on first use and shared
  // by all tasks.
  PyObject* const retrieve = qo::py::Once([] {
    py::cpp_function fn([](py::object done) {
      // Reading the outcome's error is what marks it retrieved.
      if (qo::py::Truthy(Steal(PyObject_CallMethodNoArgs(done.ptr(), qo::py::Name("cancelled"))))) return;
      // On a cancelled task `exception()` would itself raise, which is why `cancelled()` is asked
      // first.
      Steal(PyObject_CallMethodNoArgs(done.ptr(), qo::py::Name("exception")));
    });
    return fn;
  }).ptr();
  Steal(PyObject_CallMethodOneArg(task.ptr(), qo::py::Name("add_done_callback"), retrieve));
}

// Awaits one step's calls together with asyncio.gather's outcome, without a task for a call that
// ends without waiting: each coroutine takes its first step at once, in call order and in a copy
// of the caller's context (as a task of its own would); those that wait go on as tasks in that same
// context, gathered. The first failure propagates once every call has started, the step's other
// calls running on to their end with their outcomes dropped; cancelling the wait cancels the calls
// still waiting. Awaitables other than coroutines go through asyncio.gather itself. The calls start
// on the slice clock, so a step of many calls that never wait still gives the event loop its passes.
qo::py::Task<py::object> RunStep(std::vector<py::object> calls) {
  // asyncio.gather awaits one awaitable handed twice once, both places taking its result: an
  // executor that answers two participants with one coroutine goes through gather itself.
  bool coroutines = true;
  // Holds the coroutine addresses seen so far; a failed insert reveals the same coroutine handed
  // in twice. The pointers stay valid because `calls` owns the objects.
  qo::SteppedSet<PyObject*> distinct;
  distinct.reserve(calls.size());
  for (const py::object& call : calls) {
    coroutines = coroutines && PyCoro_CheckExact(call.ptr()) && distinct.insert(call.ptr()).second;
  }
  if (!coroutines) {
    py::object gathered = co_await qo::py::Gather(calls);
    co_return gathered;
  }
  // One slicer per thread, so the time slice is counted across steps and runs and does not begin
  // anew with each small step.
  thread_local qo::py::LoopSlicer slicer [[gnu::tls_model("initial-exec")]];
  py::list outputs = Steal<py::list>(PyList_New(static_cast<Py_ssize_t>(calls.size())));
  // PyList_New leaves its slots null. They are filled with None because the list outlives several
  // suspensions, and a call that fails leaves its slot unset.
  for (size_t i = 0; i < calls.size(); ++i) {
    PyList_SET_ITEM(outputs.ptr(), static_cast<Py_ssize_t>(i), Py_NewRef(Py_None));
  }
  // Two parallel lists: the result of waiting[k] belongs in outputs[waiting_at[k]]. If calls 0 and
  // 2 of three must wait, waiting_at is {0, 2} and call 1 has already filled its slot.
  std::vector<py::object> waiting;
  std::vector<size_t> waiting_at;
  std::optional<py::error_already_set> failure;
  // Declared outside the try block because the handler needs it. When Pass throws, the call at
  // this index has already taken its first step, so the handler closes calls only from the next
  // index on.
  size_t started = 0;
  try {
    for (; started < calls.size(); ++started) {
      // Each call gets its own copy of the context, so a context variable set by one participant
      // is not seen by the next or by the caller.
      py::object context = Steal(PyContext_CopyCurrent());
      if (PyContext_Enter(context.ptr()) < 0) throw py::error_already_set();
      PyObject* produced = nullptr;
      // Runs the coroutine up to its first suspension or its end. `produced` is then the return
      // value, the object it waits for, or null after an error.
      const PySendResult step = PyIter_Send(calls[started].ptr(), Py_None, &produced);
      std::optional<py::error_already_set> raised;
      // The exception is taken off the interpreter before the context is left, so that
      // PyContext_Exit does not run with an error pending.
      if (step == PYGEN_ERROR) raised.emplace();
      if (PyContext_Exit(context.ptr()) < 0) throw py::error_already_set();
      if (step == PYGEN_RETURN) {
        // PyList_SetItem takes over the reference to `produced` and releases the None that was
        // there.
        PyList_SetItem(outputs.ptr(), static_cast<Py_ssize_t>(started), produced);
      } else if (step == PYGEN_NEXT) {
        // The first step is already spent, so the object the coroutine yielded goes along with it;
        // a plain new task would resume without waiting for that object.
        waiting.push_back(qo::py::ContinueInTask(calls[started], Steal(produced), context, "participant"));
        waiting_at.push_back(started);
      } else if (!failure) {
        // Only the first failure in call order is kept and the loop goes on. If call 0 returns,
        // call 1 raises and call 2 waits, call 2 still runs on as a task and the step reports the
        // error of call 1.
        failure = std::move(raised);
      }
      // Gives the event loop a chance to run between calls; this is also a point where
      // cancellation can arrive.
      co_await slicer.Pass();
    }
  } catch (...) {
    // Cancelled (or failed) while starting: the calls never started are closed, those waiting
    // are cancelled with the run.
    CloseUnstarted(calls, started + 1);
    for (const py::object& task : waiting) {
      // The callback is attached before the cancel request, so the outcome is dropped whether the
      // task obeys or ends with an error.
      DropOutcome(task);
      task.attr("cancel")();
    }
    throw;
  }
  if (failure) {
    // These tasks are not cancelled: participants already at work finish, and only their outcomes
    // are ignored.
    for (const py::object& task : waiting) DropOutcome(task);
    // restore() puts the saved exception back as Python's current error, and the new
    // error_already_set picks it up from there.
    failure->restore();
    throw py::error_already_set();
  }
  // A single waiting task is awaited directly, which saves the extra future that gathering would
  // create.
  if (waiting.size() == 1) {
    py::object out = co_await qo::py::Await(waiting[0]);
    PyList_SetItem(outputs.ptr(), static_cast<Py_ssize_t>(waiting_at[0]), out.release().ptr());
  } else if (!waiting.empty()) {
    py::object gathered = co_await qo::py::Gather(waiting);
    for (size_t k = 0; k < waiting_at.size(); ++k) {
      // The gathered list owns its items, so a new reference is made for PyList_SetItem to take
      // over.
      PyList_SetItem(outputs.ptr(), static_cast<Py_ssize_t>(waiting_at[k]),
                     Py_NewRef(PyList_GET_ITEM(gathered.ptr(), static_cast<Py_ssize_t>(k))));
    }
  }
  co_return outputs;
}

// Runs one step: every call started, all awaited together; outputs in call order.
#define QO_GATHER(outputs, executor, calls)                         \
  py::list outputs;                                                 \
  {                                                                 \
    std::vector<py::object> awaitables_ = Start(executor, calls);   \
    if (!awaitables_.empty()) {                                     \
      py::object gathered_ = co_await RunStep(std::move(awaitables_));  \
      outputs = py::reinterpret_borrow<py::list>(gathered_);        \
    }                                                               \
  }

// All participants get the same task object. The ids are read from the request again once the
// outputs are there, and the output is keyed by that second reading.
qo::py::Task<py::object> PeerToPeer(py::object request, py::object executor) {
  py::list ids = qo::py::ListCopy(qo::py::Attr(request, "participants"));
  py::object task = qo::py::Attr(request, "task");
  Calls calls;
  for (py::handle id : ids) calls.emplace_back(py::reinterpret_borrow<py::object>(id), task);
  QO_GATHER(outputs, executor, calls)
  py::list again = qo::py::ListCopy(qo::py::Attr(request, "participants"));
  // Pair matches by position and takes its length from the ids, so a list that grew during the run
  // would read beyond the outputs. The check compares lengths only.
  if (py::len(again) != py::len(outputs)) {
    qo::py::RaiseBuiltin(PyExc_ValueError, "the participant list changed while the participants ran: " +
                                               std::to_string(py::len(again)) + " participants for " +
                                               std::to_string(py::len(outputs)) + " outputs");
  }
  py::dict output;
  output["contributions"] = Pair(again, outputs);
  co_return Done(request, output, py::none());
}

// Runs in two steps, since the hub needs the finished spoke outputs. With participants [a, b, c]
// and no "hub" in the metadata, b and c run together and a then receives {b: ..., c: ...} under
// "spoke_outputs".
qo::py::Task<py::object> HubAndSpoke(py::object request, py::object executor) {
  py::list ids = qo::py::ListCopy(qo::py::Attr(request, "participants"));
  if (py::len(ids) == 0) {
    py::dict output;
    output["hub"] = py::dict();
    output["spokes"] = py::dict();
    co_return Done(request, output, py::none());
  }
  py::object hub = qo::py::MappingItem(qo::py::Attr(request, "metadata"), "hub");
  // A missing, None or empty hub falls back to the first participant. A hub named in the metadata
  // need not be a participant; every participant is then a spoke.
  if (!hub || hub.is_none() || (PyUnicode_Check(hub.ptr()) && PyUnicode_GET_LENGTH(hub.ptr()) == 0)) hub = ids[0];
  py::object task = qo::py::Attr(request, "task");
  py::list spokes;
  Calls calls;
  for (py::handle id : ids) {
    // Compared by Python equality, so each repeated entry of the hub's id is left out as well.
    if (qo::py::Equal(id, hub)) continue;
    spokes.append(id);
    calls.emplace_back(py::reinterpret_borrow<py::object>(id), task);
  }
  QO_GATHER(outputs, executor, calls)
  py::dict spoke_map = Pair(spokes, outputs);
  py::dict hub_input = With(task, "spoke_outputs", spoke_map);
  py::object hub_call = executor(hub, hub_input);
  py::object hub_output = co_await qo::py::Await(std::move(hub_call));
  py::dict output;
  output["hub"] = hub_output;
  output["spokes"] = spoke_map;
  co_return Done(request, output, py::none());
}

// Each level runs as one step and waits for the level before it. Levels [[c, d], [b], [a]] run c
// and d first with empty "children", then b with their outputs, then a with b's output; the root
// is {a: ...}.
qo::py::Task<py::object> Hierarchical(py::object request, py::object executor) {
  py::object given = qo::py::MappingItem(qo::py::Attr(request, "metadata"), "levels");
  // "levels" counts when it is present and not empty: none, or a sequence (of any kind) without
  // levels, runs the participants as one level.
  py::list levels;
  if (given && !given.is_none()) levels = qo::py::ListCopy(given);
  // Guarantees at least one level, which the lookup of the last tier at the end depends on.
  if (PyList_GET_SIZE(levels.ptr()) == 0) levels.append(qo::py::ListCopy(qo::py::Attr(request, "participants")));
  py::object task = qo::py::Attr(request, "task");
  py::dict children;
  py::list tiers;
  for (py::handle level : levels) {
    py::list ids = qo::py::ListCopy(level);
    // Built once per level and shared by all its calls; only the outputs of the level directly
    // below are passed on, not those further down.
    py::dict level_input = With(task, "children", children);
    Calls calls;
    for (py::handle id : ids) calls.emplace_back(py::reinterpret_borrow<py::object>(id), level_input);
    QO_GATHER(outputs, executor, calls)
    children = Pair(ids, outputs);
    // `children` is bound to a new dict for every level and not changed in place, so the tiers
    // stored earlier keep their own contents.
    tiers.append(children);
  }
  py::dict output;
  output["root"] = tiers[py::len(tiers) - 1];
  output["tiers"] = tiers;
  co_return Done(request, output, py::none());
}

// Partition keys its result by the request's participants, and the list is read again without a
// suspension in between, so every id finds its entry. The same copy of the ids serves to pair the
// outputs later.
qo::py::Task<py::object> Federated(py::object request, py::object executor) {
  py::dict assignments = Partition(request);
  py::list ids = qo::py::ListCopy(qo::py::Attr(request, "participants"));
  Calls calls;
  for (py::handle id : ids) calls.emplace_back(py::reinterpret_borrow<py::object>(id), assignments[id]);
  QO_GATHER(outputs, executor, calls)
  py::dict output;
  output["partitions"] = Pair(ids, outputs);
  co_return Done(request, output, py::none());
}

// Two phases: all participants answer a bid request, then the winner alone gets the real task. The
// winner is therefore called twice, and its first answer serves only to read the confidence.
qo::py::Task<py::object> Marketplace(py::object request, py::object executor) {
  py::list ids = qo::py::ListCopy(qo::py::Attr(request, "participants"));
  // Without participants there is no one to call, so an empty winner is reported instead of
  // calling the executor.
  if (py::len(ids) == 0) {
    py::dict output;
    output["winner"] = py::str("");
    output["output"] = py::dict();
    output["bids"] = py::dict();
    co_return Done(request, output, py::none());
  }
  py::object task = qo::py::Attr(request, "task");
  py::dict bid_input = With(task, "phase", py::str("bid"));
  Calls calls;
  for (py::handle id : ids) calls.emplace_back(py::reinterpret_borrow<py::object>(id), bid_input);
  QO_GATHER(bids, executor, calls)
  py::dict scores;
  const Py_ssize_t n = py::len(ids);
  // Scores are stored as plain floats, whatever form the bid used. A repeated id keeps the score
  // of its last bid.
  for (Py_ssize_t i = 0; i < n; ++i) scores[ids[i]] = py::float_(Confidence(bids[i], ids[i]));
  py::object winner;
  double best = 0.0;
  for (auto [id, score] : scores) {
    const double c = PyFloat_AS_DOUBLE(score.ptr());
    // The first score is taken without comparing it to the initial 0.0, so bids that are all
    // negative still produce a winner.
    bool better = !winner || c > best;
    if (!better && c == best) {
      // Ids are compared only on a tie, so ids that cannot be ordered raise only then. Scores
      // {"b": 0.9, "a": 0.9, "c": 0.4} make "a" the winner: it ties with "b" and sorts before it.
      int less = PyObject_RichCompareBool(id.ptr(), winner.ptr(), Py_LT);
      if (less < 0) throw py::error_already_set();
      better = less == 1;
    }
    if (better) {
      winner = py::reinterpret_borrow<py::object>(id);
      best = c;
    }
  }
  // Passes the original task, not `bid_input`, so the missing "phase" entry tells the participant
  // that this is the real work.
  py::object task_call = executor(winner, task);
  py::object answer = co_await qo::py::Await(std::move(task_call));
  py::dict output;
  output["winner"] = winner;
  output["output"] = answer;
  output["bids"] = scores;
  co_return Done(request, output, py::none());
}

// Participants run strictly one after another, because each must see the entries written before
// its turn. That is why the turns do not go through RunStep.
qo::py::Task<py::object> Blackboard(py::object request, py::object executor, py::object session) {
  py::object shared = qo::py::Attr(session, "shared_context");
  py::object board = qo::py::MappingItem(shared, "blackboard");
  // A board already present in the session is continued, and a new one is stored there at once, so
  // whoever holds the session can follow it while the run goes on.
  if (!board) {
    board = py::list();
    shared[qo::py::Name("blackboard")] = board;
  }
  const long long rounds = MaxRounds(request);
  py::object task = qo::py::Attr(request, "task");
  bool finished = false;
  for (long long round = 0; round < rounds && !finished; ++round) {
    // The participants are read anew for each round, so a change to the request's list takes
    // effect in the next round and not in the middle of one.
    py::list ids = qo::py::ListCopy(qo::py::Attr(request, "participants"));
    for (py::handle id : ids) {
      // Each participant gets a copy of the board, so it cannot alter the shared list, and entries
      // added later do not show up in its input.
      py::dict input = With(task, "blackboard", qo::py::ListCopy(board));
      std::vector<py::object> turn = Start(executor, {{py::reinterpret_borrow<py::object>(id), input}});
      py::object out = co_await qo::py::Await(std::move(turn[0]));
      py::dict entry;
      entry[qo::py::Name("participant")] = id;
      // Rounds are numbered from 0, so the default of three rounds gives 0, 1 and 2.
      entry[qo::py::Name("round")] = py::int_(round);
      entry[qo::py::Name("output")] = out;
      // An exact list is appended to directly; any other board found in the session is asked
      // through its own `append` method.
      if (PyList_CheckExact(board.ptr())) {
        if (PyList_Append(board.ptr(), entry.ptr()) < 0) throw py::error_already_set();
      } else {
        board.attr("append")(entry);
      }
      py::object flag = PyDict_Check(out.ptr()) ? qo::py::MappingItem(out, "done") : py::object();
      // The entry is already on the board at this point, so the final answer is kept. The break
      // skips the remaining turns of this round, and `finished` stops the outer loop.
      if (flag && qo::py::Truthy(flag)) {
        finished = true;
        break;
      }
    }
  }
  py::dict output;
  output["blackboard"] = board;
  // False when the rounds ran out, and also when the round count was 0 or less and no one was
  // called.
  output["converged"] = py::bool_(finished);
  co_return Done(request, output, py::none());
}

// Within a round all participants run together and see only the round before, not each other. In
// round 0 "shared" is empty; in round 1 it maps each participant to its output of round 0.
qo::py::Task<py::object> Swarm(py::object request, py::object executor) {
  const long long rounds = MaxRounds(request);
  py::object task = qo::py::Attr(request, "task");
  py::dict shared;
  py::list history;
  for (long long round = 0; round < rounds; ++round) {
    py::dict round_input = With(task, "shared", shared);
    py::list ids = qo::py::ListCopy(qo::py::Attr(request, "participants"));
    Calls calls;
    for (py::handle id : ids) calls.emplace_back(py::reinterpret_borrow<py::object>(id), round_input);
    QO_GATHER(outputs, executor, calls)
    shared = Pair(ids, outputs);
    // Pair returned a new dict for this round, so the history holds separate snapshots and not one
    // dict that keeps changing.
    history.append(shared);
  }
  py::dict output;
  output["rounds"] = history;
  // With no rounds there is no last entry, so the final result is an empty dict.
  output["final"] = py::len(history) > 0 ? py::object(history[py::len(history) - 1]) : py::object(py::dict());
  co_return Done(request, output, py::none());
}

#undef QO_GATHER

// Not a coroutine itself: it only passes on the task of the chosen strategy. Only the blackboard
// strategy receives the session.
qo::py::Task<py::object> Execute(CollabKind kind, py::object request, py::object executor, py::object session) {
  switch (kind) {
    case CollabKind::kPeerToPeer: return PeerToPeer(std::move(request), std::move(executor));
    case CollabKind::kHubAndSpoke: return HubAndSpoke(std::move(request), std::move(executor));
    case CollabKind::kHierarchical: return Hierarchical(std::move(request), std::move(executor));
    case CollabKind::kFederated: return Federated(std::move(request), std::move(executor));
    case CollabKind::kMarketplace: return Marketplace(std::move(request), std::move(executor));
    case CollabKind::kBlackboard: return Blackboard(std::move(request), std::move(executor), std::move(session));
    case CollabKind::kSwarm: return Swarm(std::move(request), std::move(executor));
  }
  return PeerToPeer(std::move(request), std::move(executor));
}

// An empty type for each kind. pybind11 allows a C++ type to be registered as a class only once,
// so the strategies cannot share one type.
template <CollabKind K>
struct StateOf {};

template <CollabKind K>
void BindOne(py::module_& m, const char* class_name, const char* doc) {
  using T = StateOf<K>;
  py::class_<T> cls(m, class_name, doc);
  cls.def(py::init([] { return T{}; }));
  qo::py::PythonInit(cls, "", "A stateless strategy; one instance serves any number of runs.");
  std::string name = NameOf(K);
  // The lambda holds its own copy of the name, since it outlives this function.
  qo::py::DefPlainProperty(cls, "name", py::cpp_function([name](py::object) { return name; }),
                           "The strategy's name, a value of CollaborationStrategyType.");
  qo::py::DefAsync(cls, "execute",
                   qo::py::MakeFast("execute",
                                    [](py::object, py::object request, py::object executor, py::object session) {
                                      return Execute(K, std::move(request), std::move(executor), std::move(session));
                                    }),
                   "self, request, executor, session",
                   "Runs the request's participants through the executor and returns the result `done` builds "
                   "(status \"completed\"; the engine settles the final status). Executor failures propagate.");
}

}  // namespace

// One participant call of a run: a copy of the task input with the run id and the tenant, handed to
// the engine's executor, whose awaitable is returned as it is (awaiting it awaits the executor).
py::object CallScoped(const ScopedExecutor& s, py::handle participant, py::handle task_input) {
  // The strategies hand one input object to several participants; the copy keeps the added keys
  // out of it and out of the request's task.
  py::dict payload = qo::py::DictCopy(task_input);
  // Written after the copy, so entries of these names in the task are replaced by the values of
  // the run.
  payload[qo::py::Name("_swarm_run_id")] = s.run_id;
  payload[qo::py::Name("_swarm_tenant")] = s.tenant;
  PyObject* args[] = {participant.ptr(), payload.ptr()};
  PyObject* r = PyObject_Vectorcall(s.executor.ptr(), args, 2, nullptr);
  if (r == nullptr) throw py::error_already_set();
  py::object out = py::reinterpret_steal<py::object>(r);
  // Checked at the call and not when awaiting, so the message can name the participant. Start then
  // closes the coroutines it had already made for the same step.
  if (!qo::py::IsAwaitable(out)) {
    qo::py::RaiseBuiltin(PyExc_TypeError, std::string("the participant executor returned ") + Py_TYPE(r)->tp_name +
                                              " for participant " + qo::py::Repr(participant) +
                                              "; it must be asynchronous (an awaitable giving a dict)");
  }
  return out;
}

// A plain string is returned as it is. A subclass of str, such as a string enum member, goes
// through str(), so its own text form decides.
py::str StrategyText(py::handle strategy) {
  if (PyUnicode_CheckExact(strategy.ptr())) return py::reinterpret_borrow<py::str>(strategy);
  return Steal<py::str>(PyObject_Str(strategy.ptr()));
}

// Builds a new result without looking into the output. None as status means "completed", which the
// strategies here pass every time.
py::object Done(py::handle request, py::handle output, py::handle status) {
  py::dict metadata;
  metadata["strategy"] = StrategyText(qo::py::Attr(request, "strategy"));
  py::object given = status.is_none() ? py::object(py::str("completed")) : py::reinterpret_borrow<py::object>(status);
  return qo::py::Imported(qo::py::ImportName::kCollaborationResult)(
      qo::py::Attr(request, "request_id"), given, output, qo::py::Attr(request, "participants"), metadata);
}

// Decides each participant's input by the first rule that applies: explicit partitions, then dealt
// items, then the whole task. It makes no calls and leaves the request unchanged.
py::dict Partition(py::handle request) {
  py::list ids = qo::py::ListCopy(qo::py::Attr(request, "participants"));
  py::object task = qo::py::Attr(request, "task");
  py::dict out;
  py::object explicit_map = qo::py::MappingItem(qo::py::Attr(request, "metadata"), "partitions");
  // A "partitions" value that is not a dict is ignored, and the next rule is tried.
  if (explicit_map && PyDict_Check(explicit_map.ptr())) {
    for (py::handle id : ids) {
      PyObject* v = PyDict_GetItemWithError(explicit_map.ptr(), id.ptr());
      if (v == nullptr && PyErr_Occurred()) throw py::error_already_set();
      // A participant without an explicit partition gets the full task, so every id has an entry
      // in the result.
      out[id] = v != nullptr ? py::reinterpret_borrow<py::object>(v) : task;
    }
    return out;
  }
  py::object items = qo::py::MappingItem(task, "items");
  const Py_ssize_t n = py::len(ids);
  // Only a real list is dealt out. The test for participants also guards the remainder below
  // against a division by zero.
  if (items && PyList_Check(items.ptr()) && n > 0) {
    std::vector<py::list> shares(static_cast<std::size_t>(n));
    py::list all = qo::py::ListCopy(items);
    const Py_ssize_t count = py::len(all);
    // Item i goes to participant i % n: five items for two participants give shares of items 0, 2,
    // 4 and of items 1, 3. With more participants than items, the later ones get an empty list.
    for (Py_ssize_t i = 0; i < count; ++i) shares[static_cast<std::size_t>(i % n)].append(all[i]);
    for (Py_ssize_t i = 0; i < n; ++i) out[ids[i]] = With(task, "items", shares[static_cast<std::size_t>(i)]);
    return out;
  }
  for (py::handle id : ids) out[id] = task;
  return out;
}

// Turns the runtime kind into a template argument, because BindOne needs a separate C++ type for
// each strategy.
void BindCollaborationStrategy(py::module_& m, CollabKind kind, const char* class_name) {
  // Indexed by the numeric value of the kind, so the entries must stay in the order of the
  // CollabKind enumerators.
  static const char* const kDocs[] = {
      "Peer to peer: every participant works on the same task at once; the output maps each participant to its "
      "contribution ({\"contributions\": {id: dict}}).",
      "Hub and spoke: the spokes work on the task at once, then the hub (metadata \"hub\", else the first "
      "participant) works on it with their outputs under \"spoke_outputs\" ({\"hub\": dict, \"spokes\": {id: dict}}).",
      "Hierarchical: levels of participants (metadata \"levels\", else one level) run bottom up, each level at "
      "once with the outputs of the level below under \"children\" ({\"root\": {...}, \"tiers\": [...]}).",
      "Federated: every participant works at once on its own partition (metadata \"partitions\", else the task's "
      "\"items\" dealt round robin, else the whole task) ({\"partitions\": {id: dict}}).",
      "Marketplace: every participant bids at once (task with \"phase\": \"bid\"); the most confident bidder (ties: "
      "the smallest id) carries out the task ({\"winner\": id, \"output\": dict, \"bids\": {id: confidence}}).",
      "Blackboard: participants take turns, one at a time, for up to metadata \"max_rounds\" rounds (default 3; at "
      "most 10,000, a larger value raises ValueError before any call), each seeing the board so far under "
      "\"blackboard\"; an output with a truthy \"done\" ends the run ({\"blackboard\": [...], \"converged\": bool}).",
      "Swarm: every participant works at once for metadata \"max_rounds\" rounds (default 3; at most 10,000, a "
      "larger value raises ValueError before any call), each round seeing the previous round's contributions under "
      "\"shared\" ({\"rounds\": [...], \"final\": {id: dict}})."};
  const char* doc = kDocs[static_cast<int>(kind)];
  switch (kind) {
    case CollabKind::kPeerToPeer: return BindOne<CollabKind::kPeerToPeer>(m, class_name, doc);
    case CollabKind::kHubAndSpoke: return BindOne<CollabKind::kHubAndSpoke>(m, class_name, doc);
    case CollabKind::kHierarchical: return BindOne<CollabKind::kHierarchical>(m, class_name, doc);
    case CollabKind::kFederated: return BindOne<CollabKind::kFederated>(m, class_name, doc);
    case CollabKind::kMarketplace: return BindOne<CollabKind::kMarketplace>(m, class_name, doc);
    case CollabKind::kBlackboard: return BindOne<CollabKind::kBlackboard>(m, class_name, doc);
    case CollabKind::kSwarm: return BindOne<CollabKind::kSwarm>(m, class_name, doc);
  }
}

}  // namespace qo::mod::swarm::collaboration::strategies
