// quarlo.organization.delegation.in_memory: InMemoryDelegationEngine: checks a delegation's depth,
// runs the strategy it names as a task of its own (so `cancel` can stop it), runs each agent through
// the agent runtime with the target's load raised for the run and its statistics recorded in the
// agent registry, keeps every request and result by id and announces each delegation as events.
//
// Concurrency: event loop thread, GIL held. With the built-in registry, each load adjustment and
// each statistics update is a read and a write in C++ with nothing awaited between them, so
// concurrent delegations to one agent lose no write.
#include <algorithm>

#include "bridge/names.hpp"
#include "bridge/numbers.hpp"
#include "bridge/new_instance.hpp"
#include "lib/telemetry/clock.hpp"
#include "quarlo/organization/delegation/strategies/strategy.hpp"
#include "quarlo/organization/registry/in_memory.hpp"
#include "quarlo/organization/strategies.hpp"
#include "quarlo/organization/types/enums.hpp"
#include "quarlo/organization/types/models.hpp"
#include "quarlo/runtime/agent/contracts.hpp"

namespace qo::mod::organization::delegation {
namespace {

using qo::mod::organization::AgentDescriptor;
using qo::mod::organization::DelegationRequest;
using qo::mod::organization::DelegationResult;
using qo::mod::organization::DelegationStatus;
namespace reg = qo::mod::organization::registry;
namespace contracts = qo::mod::runtime::agent::contracts;

// A descriptor's load and statistics, as its record holds them: an int for the counts, a number for
// the averages (a bool or a text is refused, naming the field).
std::int64_t LoadOf(py::handle value) { return qo::py::ReadCount(value, "AgentDescriptor current_load", qo::py::kNoFloor); }

constexpr double kEmaAlpha = 0.2;

// State shared by all coroutines of one engine, the three run dicts being keyed by delegation id.
// `requests` gains an entry once a strategy is about to start, `tasks` holds one only while
// Delegate waits for that strategy, and `results` keeps the last outcome. The binding lists each
// Python member for the garbage collector, so a Python member added here belongs in that list too.
struct Engine {
  py::object runtime, registry, events;
  std::int64_t max_depth = 5;
  py::dict strategies, results, requests, tasks;
};

// Gives a reference into the Python object, valid only while that object lives. The coroutines
// below therefore take the engine as a by-value `py::object`, which their frame keeps alive across
// every suspension.
Engine& State(py::handle self) { return qo::py::Self<Engine>(self); }

py::object StatusOf(DelegationStatus s) { return qo::py::ToPython(s); }

// Builds the result record from C++ values and wraps it as a Python instance. A missing `error`
// becomes None, so a completed result and one with an error text have the same fields.
py::object NewResult(py::handle delegation_id, DelegationStatus status, py::dict output, std::optional<std::string> error,
                     double duration_ms) {
  DelegationResult r;
  r.delegation_id = py::reinterpret_borrow<py::object>(delegation_id);
  r.status = StatusOf(status);
  r.output = std::move(output);
  r.error = error ? py::object(qo::py::FromUtf8(*error)) : py::object(py::none());
  r.duration_ms = py::float_(duration_ms);
  return qo::py::NewInstance(std::move(r));
}

// Replaces any earlier result under the same id. The object given back is the one stored, so a
// status that Escalate or Cancel sets later also shows in the result a caller already holds.
py::object Store(Engine& e, py::handle request, py::object result) {
  e.results[RequestId(request)] = result;
  return result;
}

// Does nothing without an emitter. The entries of `data` are copied after the id, so a
// "delegation_id" key in `data` would win over the argument. An exception from the emitter goes on
// to the caller: raised at "started", it ends the delegation before its strategy runs.
qo::py::Task<void> Emit(py::object events, const char* action, py::object delegation_id, py::dict data) {
  if (events.is_none()) co_return;
  py::dict payload;
  payload["delegation_id"] = delegation_id;
  for (auto [k, v] : data) payload[k] = v;
  py::object awaitable = events.attr("emit")(py::str(std::string("organization.delegation.") + action), payload);
  co_await qo::py::MaybeAwait(std::move(awaitable));
}

// ---- the registry, in C++ when it is the built-in one --------------------------------------------

qo::py::Task<py::object> RegistryGet(py::object registry, py::object agent_id, py::object tenant) {
  // The built-in registry is asked directly in C++, with no Python awaitable made; any other
  // registry has to offer an awaitable `get` that takes `tenant` by keyword.
  if (reg::Registry* r = reg::ExactRegistry(registry)) co_return reg::Get(*r, agent_id, tenant);
  py::object awaitable = registry.attr("get")(agent_id, py::arg("tenant") = tenant);
  py::object descriptor = co_await qo::py::Await(std::move(awaitable));
  co_return descriptor;
}

// Follows the same split as RegistryGet: applied on the spot for the built-in registry, awaited
// through the Python `update` method for another one.
qo::py::Task<void> RegistryUpdate(py::object registry, py::object agent_id, py::dict updates, py::object tenant) {
  if (reg::Registry* r = reg::ExactRegistry(registry)) {
    reg::Update(*r, agent_id, updates, tenant);
    co_return;
  }
  py::object awaitable = registry.attr("update")(agent_id, updates, py::arg("tenant") = tenant);
  co_await qo::py::Await(std::move(awaitable));
}

// Finds the name the runtime is asked to execute, giving None when the registry has no such agent.
// The config's "loop" entry comes first, then an agent type of "chat" or "react", then "chat". An
// agent of type "planner" with no loop set thus runs as "chat". Without a registry the target id
// itself is the name.
qo::py::Task<py::object> ResolveAgent(py::object registry, py::object target, py::object tenant) {
  if (registry.is_none()) co_return target;
  py::object descriptor = co_await RegistryGet(registry, target, tenant);
  if (descriptor.is_none()) co_return py::none();
  py::object config, agent_type;
  if (const auto* d = qo::mod::organization::Exact<AgentDescriptor>(descriptor)) {
    config = d->config.Peek();
    agent_type = d->agent_type;
  } else {
    config = qo::py::Attr(descriptor, "config");
    agent_type = qo::py::Attr(descriptor, "agent_type");
  }
  py::object loop = Lookup(config, "loop", py::none());
  // The truth test lets an empty loop entry fall through to the agent type, just as a missing one
  // does.
  if (!loop.is_none() && qo::py::Truthy(loop)) co_return py::str(loop);
  // The type check has to come first: PyUnicode_CompareWithASCIIString may only be given a str
  // object.
  if (PyUnicode_Check(agent_type.ptr()) && (PyUnicode_CompareWithASCIIString(agent_type.ptr(), "chat") == 0 ||
                                            PyUnicode_CompareWithASCIIString(agent_type.ptr(), "react") == 0)) {
    co_return agent_type;
  }
  co_return py::str("chat");
}

// Adds `delta` to the agent's load, never going below zero: a load of 2 with +1 becomes 3, a load
// of 0 with -1 stays 0. RunOne calls it in pairs, +1 before the run and -1 after it. No registry,
// or an agent the registry doesn't know, makes it a no-op.
qo::py::Task<void> AdjustLoad(py::object registry, py::object agent_id, std::int64_t delta, py::object tenant) {
  if (registry.is_none()) co_return;
  if (reg::Registry* r = reg::ExactRegistry(registry)) {
    // Read and write back with nothing awaited between them.
    py::object descriptor = reg::Get(*r, agent_id, tenant);
    if (descriptor.is_none()) co_return;
    if (auto* d = qo::mod::organization::Exact<AgentDescriptor>(descriptor)) {
      // No Update call follows on this path: the assignment to the record's own field is the whole
      // write.
      d->current_load = py::int_(std::max<std::int64_t>(0, qo::py::AddCounts(LoadOf(d->current_load), delta)));
      co_return;
    }
    // A descriptor that is not exactly the C++ record is read by attribute and written through the
    // registry's update, with the same clamping.
    py::dict updates;
    updates["current_load"] = py::int_(std::max<std::int64_t>(0, qo::py::AddCounts(LoadOf(qo::py::Attr(descriptor, "current_load")), delta)));
    reg::Update(*r, agent_id, updates, tenant);
    co_return;
  }
  py::object descriptor = co_await RegistryGet(registry, agent_id, tenant);
  if (descriptor.is_none()) co_return;
  py::dict updates;
  updates["current_load"] =
      py::int_(std::max<std::int64_t>(0, qo::py::AddCounts(LoadOf(qo::py::Attr(descriptor, "current_load")), delta)));
  co_await RegistryUpdate(registry, agent_id, updates, tenant);
}

// The three statistics after one more run, computed in full before anything is written. The direct
// field write and the update dict both start from it, so they can't disagree on the arithmetic.
struct Stats {
  double latency, success;
  std::int64_t usage;
};

// Example: an average of 100 ms, a success rate of 1.0 and 4 uses, followed by a failed run of 200
// ms, give 0.8 * 100 + 0.2 * 200 = 120 ms, 0.8 and 5 uses. The first run has no special case: from
// an average of 0, a run of 200 ms gives 40 ms.
Stats NextStats(double avg_latency, double success_rate, std::int64_t usage_count, double duration_ms, bool completed) {
  const double keep = 1.0 - kEmaAlpha;
  return {keep * avg_latency + kEmaAlpha * duration_ms, keep * success_rate + kEmaAlpha * (completed ? 1.0 : 0.0),
          qo::py::AddCounts(usage_count, 1)};
}

// Reads the old values by attribute, for descriptors that are not exactly the C++ record. All
// three are read before any write, so a value that is refused leaves the statistics as they were.
Stats StatsOf(py::handle descriptor, double duration_ms, bool completed) {
  return NextStats(qo::py::ReadNumber(qo::py::Attr(descriptor, "avg_latency_ms"), "AgentDescriptor avg_latency_ms"),
                   qo::py::ReadNumber(qo::py::Attr(descriptor, "success_rate"), "AgentDescriptor success_rate"),
                   qo::py::ReadCount(qo::py::Attr(descriptor, "usage_count"), "AgentDescriptor usage_count", qo::py::kNoFloor),
                   duration_ms, completed);
}

// The keys have to be the descriptor's field names, since the dict goes to the registry's update
// as it is.
py::dict StatsUpdates(const Stats& s) {
  py::dict updates;
  updates["avg_latency_ms"] = py::float_(s.latency);
  updates["success_rate"] = py::float_(s.success);
  updates["usage_count"] = py::int_(s.usage);
  return updates;
}

// Folds one finished run into the agent's statistics, by the same three routes as AdjustLoad: a
// direct field write, the built-in registry's update, or an awaited get and update. RunOne reaches
// it only when the runtime returned a result, so a run that raised or was cancelled changes
// neither the averages nor the usage count.
qo::py::Task<void> Record(py::object registry, py::object agent_id, double duration_ms, bool completed, py::object tenant) {
  if (registry.is_none()) co_return;
  if (reg::Registry* r = reg::ExactRegistry(registry)) {
    py::object descriptor = reg::Get(*r, agent_id, tenant);
    if (descriptor.is_none()) co_return;
    if (auto* d = qo::mod::organization::Exact<AgentDescriptor>(descriptor)) {
      Stats s = NextStats(qo::py::ReadNumber(d->avg_latency_ms, "AgentDescriptor avg_latency_ms"),
                          qo::py::ReadNumber(d->success_rate, "AgentDescriptor success_rate"),
                          qo::py::ReadCount(d->usage_count, "AgentDescriptor usage_count", qo::py::kNoFloor), duration_ms,
                          completed);
      d->avg_latency_ms = py::float_(s.latency);
      d->success_rate = py::float_(s.success);
      d->usage_count = py::int_(s.usage);
      co_return;
    }
    reg::Update(*r, agent_id, StatsUpdates(StatsOf(descriptor, duration_ms, completed)), tenant);
    co_return;
  }
  py::object descriptor = co_await RegistryGet(registry, agent_id, tenant);
  if (descriptor.is_none()) co_return;
  co_await RegistryUpdate(registry, agent_id, StatsUpdates(StatsOf(descriptor, duration_ms, completed)), tenant);
}

// ---- one agent run ---------------------------------------------------------------------------------

py::object AgentInput(py::handle task_input) {
  // An "input" entry decides the text: a str goes through unchanged, even an empty one, and
  // another value through str(), so {"input": 5} gives "5". When the entry is missing or None, the
  // whole task input is sent as JSON text.
  py::object entry = Lookup(task_input, "input", py::none());
  if (entry.is_none()) return qo::py::FromUtf8(qo::py::DumpJson(task_input));
  if (PyUnicode_Check(entry.ptr())) return entry;
  return py::str(entry);
}

// Turns a usage object into a plain dict, from the C++ record when there is one and by attribute
// otherwise. Both branches must produce the same nine keys: a counter added to only one of them
// would make the output depend on the kind of usage object.
py::dict UsageMap(py::handle usage) {
  if (const contracts::AgentUsage* u = contracts::UsagePtr(usage)) {
    py::dict out;
    out["total_input_tokens"] = u->total_input_tokens;
    out["total_output_tokens"] = u->total_output_tokens;
    out["total_tokens"] = u->total_tokens;
    out["chat_tokens"] = u->chat_tokens;
    out["embedding_tokens"] = u->embedding_tokens;
    out["tool_calls_count"] = u->tool_calls_count;
    out["tool_calls_duration_ms"] = u->tool_calls_duration_ms;
    out["total_duration_ms"] = u->total_duration_ms;
    out["llm_duration_ms"] = u->llm_duration_ms;
    return out;
  }
  static const char* const kFields[] = {"total_input_tokens", "total_output_tokens", "total_tokens",
                                        "chat_tokens",        "embedding_tokens",    "tool_calls_count",
                                        "tool_calls_duration_ms", "total_duration_ms", "llm_duration_ms"};
  py::dict out;
  for (const char* field : kFields) out[field] = qo::py::Attr(usage, qo::py::Name(field));
  return out;
}

// Runs the request's target once and turns the agent's answer into a DelegationResult. A missing
// runtime or an unknown target gives a FAILED result, while an exception from the runtime is
// passed on once the load is back down. Storing results and emitting events are left to Delegate,
// so a strategy may call this many times for one delegation.
qo::py::Task<py::object> RunOne(py::object engine, py::object request) {
  Engine& e = State(engine);
  py::object delegation_id = RequestId(request);
  if (e.runtime.is_none()) co_return FailedResult(delegation_id, "no agent runtime configured");
  py::object runtime = e.runtime, registry = e.registry;
  py::object metadata = RequestMetadata(request);
  py::object tenant = Lookup(metadata, "tenant", py::none());
  py::object target = qo::py::Attr(request, "target_agent_id");
  py::object loop_name = co_await ResolveAgent(registry, target, tenant);
  // Checked before the load is touched, so an unknown target needs no matching decrement.
  if (loop_name.is_none()) co_return FailedResult(delegation_id, "unknown target agent: " + qo::py::Str(target));
  py::object input = AgentInput(qo::py::Attr(request, "task_input"));
  qo::py::Imported(qo::py::ImportName::kAgentRequest);  // the agent contracts are bound from here on
  contracts::AgentRequest fields;
  // The runtime gets the resolved loop name, while the registry calls below keep using the target
  // id.
  fields.name = loop_name;
  fields.input = input;
  fields.conversation_id = Lookup(metadata, "conversation_id", py::none());
  fields.user_id = py::none();
  fields.session_id = py::none();
  // Defaults to 10 iterations. The value is read before the load goes up, so one that is refused
  // leaves the load alone.
  fields.max_iterations =
      py::int_(*qo::py::ReadCount(Lookup(metadata, "max_iterations", py::int_(10)), "delegation metadata \"max_iterations\"",
                                  qo::py::kNoFloor, qo::py::kAsInt));
  fields.timeout = qo::py::Attr(request, "timeout");
  fields.stream = py::bool_(false);
  fields.metadata = py::none();
  py::object agent_request = qo::py::NewInstance(std::move(fields));

  // The clock starts before the load goes up and is read after it comes down, so the recorded
  // duration includes both registry steps as well as the run itself.
  const double start = qo::telemetry::MonotonicSeconds();
  co_await AdjustLoad(registry, target, +1, tenant);
  py::object result;
  // The exception is kept here because C++ allows no co_await inside a catch handler, and lowering
  // the load has to be awaited.
  std::exception_ptr failure;
  try {
    py::object awaitable = runtime.attr("execute")(agent_request);
    result = co_await qo::py::Await(std::move(awaitable));
  } catch (...) {
    failure = ::qo::py::CurrentError();  // cancellation included: the load comes down first
  }
  co_await AdjustLoad(registry, target, -1, tenant);
  // Must stay after the decrement, or a failed or cancelled run would leave the agent's load
  // raised for good.
  if (failure) std::rethrow_exception(failure);
  const double duration_ms = (qo::telemetry::MonotonicSeconds() - start) * 1000.0;
  py::handle completed_status = qo::py::Once([&] {
    return py::object(qo::py::Imported(qo::py::ImportName::kAgentStatus).attr("COMPLETED"));
  });
  py::object status = qo::py::Attr(result, "status");
  const bool completed = qo::py::Equal(status, completed_status);
  co_await Record(registry, target, duration_ms, completed, tenant);
  // The agent's output is handed over whatever its status; iterations, cost and usage are read
  // only from a completed result.
  py::dict output;
  output["output"] = qo::py::Attr(result, "output");
  if (completed) {
    output["iterations"] = qo::py::Attr(result, "iterations");
    output["cost"] = qo::py::Attr(result, "cost");
    output["usage"] = UsageMap(qo::py::Attr(result, "usage"));
    co_return NewResult(delegation_id, DelegationStatus::kCompleted, output, std::nullopt, duration_ms);
  }
  // An enum status is shown by its `value`, anything without that attribute by its own text, so
  // the error reads like "agent status: failed".
  py::object text = qo::py::AttrOr(status, "value", status);
  co_return NewResult(delegation_id, DelegationStatus::kFailed, output, "agent status: " + qo::py::Str(text), duration_ms);
}

// What the built-in strategies use to run agents: Start gives a Python awaitable, Run a C++ task
// to co_await. Both go straight to RunOne and not through the Python attribute `_run`, which is
// what the other strategies receive. It holds a reference to the engine, so the engine outlives
// any strategy still using it.
class EngineExecutor final : public Executor {
 public:
  explicit EngineExecutor(py::object engine) : engine_(std::move(engine)) {}
  py::object Start(py::object request) override { return RunOne(engine_, std::move(request)).ToPython("_run"); }
  qo::py::Task<py::object> Run(py::object request) override { return RunOne(engine_, std::move(request)); }

 private:
  py::object engine_;
};

// ---- delegation ------------------------------------------------------------------------------------

// True when the task running this coroutine has a cancellation request of its own pending.
bool OwnTaskCancelled() {
  // Waiting on a strategy's task raises CancelledError both when `cancel` stopped that task and
  // when the caller's own task was cancelled. Only in the second case does the current task count
  // a cancellation request. With no current task, or one without `cancelling`, the answer is
  // false.
  py::object task = qo::py::Imported(qo::py::ImportName::kAsyncioCurrentTask)();
  if (task.is_none()) return false;
  py::object cancelling = qo::py::AttrOr(task, "cancelling", py::none());
  if (cancelling.is_none()) return false;
  return py::cast<std::int64_t>(cancelling()) > 0;  // own number: the task's count of cancellation requests
}

// Carries a request from check to stored result: depth, strategy lookup, "started" event, strategy
// task, final event, store. A request refused for its depth or strategy name gets a stored FAILED
// result but no event and no entry in `requests`, so a later retry doesn't find it unless an
// earlier run under that id was accepted.
qo::py::Task<py::object> Delegate(py::object self, py::object request) {
  // An OrganizationRequest is the organization manager's; this engine reads a DelegationRequest's.
  qo::py::RequireInstance(request, qo::py::Imported(qo::py::ImportName::kDelegationRequest), "request");
  Engine& e = State(self);
  py::object delegation_id = RequestId(request);
  py::object metadata = RequestMetadata(request);
  const long long depth = *qo::py::ReadCount(Lookup(metadata, "delegation_depth", py::int_(0)),
                                             "delegation metadata \"delegation_depth\"", qo::py::kNoFloor, qo::py::kAsInt);
  // With a limit of 5, depths 0 to 4 run and depth 5 is refused. This is what ends a chain of
  // agents delegating to one another, provided each step passes on a higher "delegation_depth".
  if (depth >= e.max_depth) {
    co_return Store(e, request,
                    FailedResult(delegation_id, "max delegation depth exceeded (" + std::to_string(e.max_depth) + ")"));
  }
  // A Python error still pending at this point is raised here, before further Python calls are
  // made with it set.
  if (PyErr_Occurred()) throw py::error_already_set();
  // Taking the text of the value means a name that isn't a str is still looked up, by its str()
  // form.
  py::object name = py::str(Lookup(metadata, "strategy", py::str("single")));
  py::object strategy = qo::py::DictItem(e.strategies, name);
  if (!strategy) co_return Store(e, request, FailedResult(delegation_id, "unknown delegation strategy: " + qo::py::Str(name)));

  py::dict started;
  started["strategy"] = name;
  co_await Emit(e.events, "started", delegation_id, started);
  // Remembered only after the "started" event went out; RetryDelegation looks here for the request
  // to run again.
  e.requests[delegation_id] = request;

  StrategyKind kind;
  py::object task;
  // Either way the strategy ends up as something with `done` and `cancel`, which Cancel relies on.
  // A built-in kind is a C++ coroutine and is scheduled with create_task. Another strategy may
  // return any awaitable, so ensure_future is used: it wraps a coroutine in a task and gives back
  // a future unchanged.
  if (BuiltinKind(strategy, &kind)) {
    py::object coroutine = ExecuteStrategy(kind, request, std::make_shared<EngineExecutor>(self)).ToPython("execute");
    py::object loop = qo::py::Imported(qo::py::ImportName::kAsyncioGetRunningLoop)();
    task = loop.attr("create_task")(coroutine);
  } else {
    py::object awaitable = strategy.attr("execute")(request, self.attr("_run"));
    task = qo::py::Imported(qo::py::ImportName::kAsyncioEnsureFuture)(awaitable);
  }
  // Nothing is awaited between making the task and filing it, so `cancel` can find it from the
  // moment this coroutine suspends.
  e.tasks[delegation_id] = task;

  py::object result;
  std::exception_ptr failure;
  bool cancelled = false, caller_cancelled = false;
  try {
    result = co_await qo::py::Await(task);
  } catch (py::error_already_set& err) {
    // Cancellation is told apart from other errors because it becomes a result below. Whose
    // cancellation it was is settled here and acted on only after that result is stored.
    if (err.matches(qo::py::CancelledError())) {
      cancelled = true;
      caller_cancelled = OwnTaskCancelled();
    }
    failure = ::qo::py::CurrentError();
  } catch (...) {
    failure = ::qo::py::CurrentError();
  }
  // The entry goes however the wait ended (only this run's: a later run under the id keeps its own).
  py::object current = qo::py::DictItem(e.tasks, delegation_id);
  if (current && current.is(task)) PyDict_DelItem(e.tasks.ptr(), delegation_id.ptr());
  // Any other exception leaves here, with no final event and no new stored result. The request
  // stays remembered, so it can still be retried.
  if (failure && !cancelled) std::rethrow_exception(failure);
  // A cancelled delegation has no measured time, so its duration is given as 0.
  if (cancelled) result = NewResult(delegation_id, DelegationStatus::kCancelled, py::dict(), "delegation cancelled", 0.0);

  // Whatever id the strategy's result carries is replaced by the id of this request, so the result
  // agrees with the key it is stored under and with the event.
  py::setattr(result, "delegation_id", delegation_id);
  py::object status = qo::py::Attr(result, "status");
  py::dict finished;
  finished["status"] = status;
  // Only COMPLETED is announced as "completed". Every other status, CANCELLED included, goes out
  // as "failed", and the payload's "status" tells them apart.
  const char* action = qo::py::Equal(status, StatusOf(DelegationStatus::kCompleted)) ? "completed" : "failed";
  co_await Emit(e.events, action, delegation_id, finished);
  Store(e, request, result);
  // A caller's own cancellation is not swallowed: the cancelled result is stored and announced, and the
  // cancellation goes on to the caller.
  if (caller_cancelled) std::rethrow_exception(failure);
  co_return result;
}

// Changes the stored result in place, so its output and duration survive and only status and error
// are replaced. An unknown id gets a fresh result, whose PENDING status is overwritten at once. A
// strategy still running under the id is not stopped, and its own result takes the entry's place
// when it finishes.
qo::py::Task<py::object> Escalate(py::object self, py::object delegation_id, py::object reason) {
  Engine& e = State(self);
  py::object result = qo::py::DictItem(e.results, delegation_id);
  if (!result) result = NewResult(delegation_id, DelegationStatus::kPending, py::dict(), std::nullopt, 0.0);
  py::setattr(result, "status", StatusOf(DelegationStatus::kEscalated));
  py::setattr(result, "error", reason);
  e.results[delegation_id] = result;
  py::dict data;
  data["reason"] = reason;
  co_await Emit(e.events, "escalated", delegation_id, data);
  co_return result;
}

// Sends the remembered request through Delegate from the top, so depth check, events and storing
// all happen again and the new result replaces the old one. The FAILED result for an unknown id is
// returned without being stored.
qo::py::Task<py::object> RetryDelegation(py::object self, py::object delegation_id) {
  Engine& e = State(self);
  py::object request = qo::py::DictItem(e.requests, delegation_id);
  if (!request) co_return FailedResult(delegation_id, "unknown delegation");
  py::object result = co_await Delegate(self, request);
  co_return result;
}

// Only asks the task to stop: the waiting Delegate then sees the CancelledError and stores and
// announces the CANCELLED result itself. A result already stored under the id is relabelled right
// away, whatever its status was. An id with neither task nor result is left alone, without an
// error.
void Cancel(Engine& e, py::object delegation_id) {
  py::object task = qo::py::DictItem(e.tasks, delegation_id);
  if (task && !qo::py::Truthy(task.attr("done")())) task.attr("cancel")();
  py::object result = qo::py::DictItem(e.results, delegation_id);
  if (result) py::setattr(result, "status", StatusOf(DelegationStatus::kCancelled));
}

// The table used when the constructor gets no strategies. Its keys are the names that a request's
// "strategy" metadata may give, and it has to answer to "single", the name Delegate falls back on.
py::dict DefaultStrategies() {
  using qo::py::ImportName;
  return StrategyTable({ImportName::kDelegationSingleStrategy, ImportName::kDelegationRetryStrategy,
                        ImportName::kDelegationSequentialStrategy, ImportName::kDelegationParallelStrategy,
                        ImportName::kDelegationConditionalStrategy});
}

}  // namespace
}  // namespace qo::mod::organization::delegation

namespace qo::modules {

// Exposes Engine as the Python class, with thin lambdas that move their arguments into the
// coroutines above so that each coroutine owns what it uses. The underscore properties show the
// live state.
void BindOrganizationDelegationInMemory(py::module_& m) {
  namespace organization_delegation = qo::mod::organization::delegation;
  using organization_delegation::Engine;
  m.doc() = "InMemoryDelegationEngine: runs delegation requests on the organization's agents.";
  // Both modules are imported before the class is made, so the record and registry types the
  // engine works with are bound by the time it runs.
  qo::py::ImportModule("quarlo.organization.types.models");
  qo::py::ImportModule("quarlo.organization.registry.in_memory");
  py::class_<Engine> cls(
      m, "InMemoryDelegationEngine",
      "Runs a DelegationRequest on its target agents through the agent runtime: refuses a \"delegation_depth\" at "
      "or above max_depth, runs the strategy named by \"strategy\" (default \"single\") as a task of its own, "
      "raises each target's load in the registry for its run and records its latency, success rate and usage "
      "count, stores every request and result by delegation id for escalate, retry and cancel, and emits "
      "\"organization.delegation.*\" events. Failures of the work come back as FAILED or CANCELLED results.",
      qo::py::GcMembers<Engine, &Engine::runtime, &Engine::registry, &Engine::events, &Engine::strategies,
                        &Engine::results, &Engine::requests, &Engine::tasks>());
  cls.def(py::init([](py::object runtime, py::object registry, py::object events, py::object max_depth,
                      py::object strategies) {
            Engine e;
            e.runtime = runtime;
            e.registry = registry;
            e.events = events;
            e.max_depth = qo::py::ReadCount(max_depth, "max_depth", qo::py::kNoFloor);  // past 64 bits, no depth reaches it
            // None or an empty dict selects the five defaults. A dict that is given replaces them
            // entirely and is kept by reference, so entries the caller adds later can be used too.
            // The borrow converts nothing, so the argument is expected to be a dict.
            e.strategies = strategies.is_none() || !qo::py::Truthy(strategies)
                               ? organization_delegation::DefaultStrategies()
                               : py::reinterpret_borrow<py::dict>(strategies);
            return e;
          }),
          py::arg("agent_runtime") = py::none(), py::arg("registry") = py::none(), py::arg("events") = py::none(),
          py::arg("max_depth") = 5, py::arg("strategies") = py::none());
  qo::py::DefAsync(cls, "delegate",
                   qo::py::MakeFast("delegate", [](py::object self, py::object request) {
                     return organization_delegation::Delegate(std::move(self), std::move(request));
                   }),
                   "self, request", "Carries out one delegation and gives its DelegationResult.");
  qo::py::DefAsync(cls, "escalate",
                   qo::py::MakeFast("escalate", [](py::object self, py::object id, py::object reason) {
                     return organization_delegation::Escalate(std::move(self), std::move(id), std::move(reason));
                   }),
                   "self, delegation_id, reason",
                   "Marks the stored result (a new one for an unknown id) ESCALATED with the reason as its error.");
  qo::py::DefAsync(cls, "retry",
                   qo::py::MakeFast("retry", [](py::object self, py::object id) {
                     return organization_delegation::RetryDelegation(std::move(self), std::move(id));
                   }),
                   "self, delegation_id",
                   "Delegates the remembered request again under its id; FAILED \"unknown delegation\" when none is "
                   "remembered.");
  qo::py::DefAsyncImmediate(cls, "cancel", qo::py::MakeFast("cancel", &organization_delegation::Cancel), "self, delegation_id",
                            "Cancels the delegation's running strategy, and marks its stored result CANCELLED.");
  // Delegate hands this bound method to strategies that aren't built in, as their way to run one
  // agent.
  qo::py::DefAsync(cls, "_run",
                   qo::py::MakeFast("_run", [](py::object self, py::object request) {
                     return organization_delegation::RunOne(std::move(self), std::move(request));
                   }),
                   "self, request", "Runs one agent (the request's target) and gives its DelegationResult.");
  qo::py::DefFunction(cls, "_store",
                      qo::py::MakeFast("_store", [](py::object self, py::object request, py::object result) {
                        return organization_delegation::Store(organization_delegation::State(self), request, result);
                      }),
                      "self, request, result", "Stores the result under the request's delegation id; gives it back.");
  // The member pointer is captured and the engine is read at each access, so one lambda serves all
  // three fields and shows their current value.
  auto prop = [&](const char* name, py::object Engine::*member, const char* doc) {
    qo::py::DefPlainProperty(
        cls, name, py::cpp_function([member](py::object self) { return organization_delegation::State(self).*member; }),
        doc);
  };
  prop("_runtime", &Engine::runtime, "The agent runtime, or None.");
  prop("_registry", &Engine::registry, "The agent registry, or None.");
  prop("_events", &Engine::events, "The event emitter, or None.");
  qo::py::DefPlainProperty(
      cls, "_max_depth",
      py::cpp_function([](py::object self) { return organization_delegation::State(self).max_depth; }),
      "The delegation depth limit.");
  // Converting to `py::object` adds a reference and copies nothing: Python gets the engine's own
  // dict, and a change made there is a change to the engine.
  auto dict_prop = [&](const char* name, py::dict Engine::*member, const char* doc) {
    qo::py::DefPlainProperty(
        cls, name,
        py::cpp_function([member](py::object self) { return py::object(organization_delegation::State(self).*member); }),
        doc);
  };
  dict_prop("_strategies", &Engine::strategies, "Strategy name -> strategy.");
  dict_prop("_results", &Engine::results, "Delegation id -> its last result.");
  dict_prop("_requests", &Engine::requests, "Delegation id -> the request whose strategy was started.");
  dict_prop("_tasks", &Engine::tasks, "Delegation id -> the task running its strategy.");
  m.attr("_EMA_ALPHA") = py::float_(organization_delegation::kEmaAlpha);
  // `register` is how a Python abstract base class accepts a class that doesn't inherit from it;
  // isinstance checks against the engine interface then hold for this class.
  qo::py::Imported(qo::py::ImportName::kDelegationEngine).attr("register")(cls);
  m.attr("__all__") = py::list(py::make_tuple("InMemoryDelegationEngine"));
}

}  // namespace qo::modules
