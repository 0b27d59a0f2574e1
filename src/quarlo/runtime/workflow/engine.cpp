// quarlo.runtime.workflow.engine: the workflow engine and the run control.
//
// WorkflowEngine runs one workflow definition from its entry nodes to its end: ready nodes run in
// batches (all of a batch at once: each node starts in batch order and runs until it first waits,
// as asyncio's eager tasks do, and the nodes that wait are gathered; results are taken in batch
// order), each finished node's output is routed along its outgoing edges so that further nodes
// become ready, visit counts end loops, and the run reports its progress as WorkflowChunk events to
// the caller's asynchronous callback. One node runs through its executor (found by node type) after the
// executor's validation, under the node's time-out (asyncio.wait_for, so an expiry cancels the
// executor), retried with exponential back-off (asyncio.sleep) while it fails. Node failures and
// rejected definitions come back as data; errors of callbacks, routers and reducers reach the
// caller, and cancellation always passes through. A run walks its definition through the node table
// kept on the definition (plan.hpp): slots and edge indexes, with no name maps built per run.
//
// WorkflowControl carries the pause, resume and cancel signals of one run: an asyncio.Event that is
// set while the run may go on, and the cancelled flag. The run loop consults it between batches.
//
// Concurrency: event loop thread, GIL held. An engine keeps nothing of a run: several runs (nested
// map and sub-workflow runs too) go on at once on one engine and share only its three fields.
#include "quarlo/runtime/workflow/engine.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "bridge/eager_step.hpp"
#include "bridge/retry.hpp"
#include "bridge/names.hpp"
#include "lib/telemetry/clock.hpp"
#include "quarlo/runtime/workflow/channels.hpp"
#include "quarlo/runtime/workflow/contracts.hpp"
#include "quarlo/runtime/workflow/edges.hpp"
#include "quarlo/runtime/workflow/nodes/common.hpp"
#include "quarlo/runtime/workflow/plan.hpp"

namespace qo::mod::runtime::workflow::engine {

namespace {

namespace contracts = qo::mod::runtime::workflow::contracts;
namespace common = qo::mod::runtime::workflow::nodes::common;
namespace edges = qo::mod::runtime::workflow::edges;
namespace plan = qo::mod::runtime::workflow::plan;
using qo::py::Task;

struct Engine {
  py::object executors;        // node type -> executor; possibly the caller's own map
  py::object routers;          // edge type -> router; possibly the caller's own map
  py::object max_concurrency;  // int or None, unchecked
};

struct Control {
  py::object resume;  // asyncio.Event: set while the run may go on
  bool cancelled = false;
};

using qo::py::Steal;

using qo::py::Borrow;

double Now() { return qo::telemetry::NowUnixSeconds(); }

using qo::py::Truthy;

// A field of a workflow record: from the C++ record for the exact bound class, else by attribute.
template <class T>
py::object Field(py::handle obj, const T* rec, py::object T::*member, const char* name) {
  if (rec != nullptr) return rec->*member;
  return qo::py::Attr(obj, name);
}

py::object NodeField(py::handle n, py::object contracts::NodeDefinition::*m, const char* name) {
  return Field(n, contracts::AsNode(n), m, name);
}
py::object EdgeField(py::handle e, py::object contracts::EdgeDefinition::*m, const char* name) {
  return Field(e, contracts::AsEdge(e), m, name);
}
py::object WorkflowField(py::handle w, py::object contracts::WorkflowDefinition::*m, const char* name) {
  return Field(w, contracts::AsWorkflow(w), m, name);
}
py::object OutField(py::handle o, py::object contracts::NodeOutput::*m, const char* name) {
  return Field(o, contracts::AsNodeOutput(o), m, name);
}
// An output's metadata to read (a record's unmade dict reads as a new empty one, left unmade).
py::object OutMetadata(py::handle o) {
  if (const contracts::NodeOutput* rec = contracts::AsNodeOutput(o)) return rec->metadata.Peek();
  return qo::py::Attr(o, "metadata");
}
py::object CtxField(py::handle x, py::object contracts::WorkflowContext::*m, const char* name) {
  return Field(x, contracts::AsContext(x), m, name);
}

void SetAttr(py::handle obj, const char* name, py::handle value) {
  if (PyObject_SetAttr(obj.ptr(), qo::py::Name(name), value.ptr()) < 0) throw py::error_already_set();
}

using qo::py::MappingItem;

// The C++ record of a node state the engine made itself (the exact bound class), so that the run
// loop writes and reads its fields without a descriptor call; null for anything else, which is
// written by attribute.
contracts::NodeState* StateRecord(py::handle state) { return contracts::AsNodeState(state); }

void SetStateField(py::handle state, contracts::NodeState* rec, py::object contracts::NodeState::*member,
                   const char* name, py::object value) {
  if (rec != nullptr) {
    // A record left untracked while it held only atomic values must be seen by the collector once
    // it holds a container, as the field's own setter sees to.
    const bool container = PyObject_IS_GC(value.ptr());
    rec->*member = std::move(value);
    if (container) qo::py::TrackAgain(state);
  } else {
    SetAttr(state, name, value);
  }
}

void SetItem(py::handle mapping, py::handle key, py::handle value) {
  int rc = PyDict_Check(mapping.ptr()) ? PyDict_SetItem(mapping.ptr(), key.ptr(), value.ptr())
                                       : PyObject_SetItem(mapping.ptr(), key.ptr(), value.ptr());
  if (rc < 0) throw py::error_already_set();
}

using qo::py::Contains;

py::object Format(const char* fmt, py::handle a) { return Steal(PyUnicode_FromFormat(fmt, a.ptr())); }

// The enumeration member of a run status, looked up once and kept (the members live as long as
// their class, the process).
py::object Status(contracts::WorkflowStatus s) {
  static PyObject* members[static_cast<int>(contracts::WorkflowStatus::kArchived) + 1] = {};
  PyObject*& member = members[static_cast<int>(s)];
  if (member == nullptr) member = qo::py::ToPython(s).release().ptr();
  return Borrow(member);
}

// 0.0, made once: floats are immutable, and results carry several.
py::object ZeroFloat() {
  static PyObject* const zero = PyFloat_FromDouble(0.0);
  return Borrow(zero);
}

// The enumeration member of a node status; the members live as long as their class (the process),
// so each is looked up once and kept.
py::object NodeStatusOf(contracts::NodeStatus s) {
  static PyObject* members[static_cast<int>(contracts::NodeStatus::kRetrying) + 1] = {};
  PyObject*& member = members[static_cast<int>(s)];
  if (member == nullptr) member = qo::py::ToPython(s).release().ptr();
  return Borrow(member);
}

// A chunk stamped with `timestamp` (a float read when the caller built it); `event_type` is an
// interned name.
py::object MakeChunkAt(PyObject* event_type, py::handle workflow_id, py::handle node_name, py::handle node_status,
                       py::handle output, py::handle error, py::handle timestamp) {
  contracts::WorkflowChunk ch;
  ch.event_type = Borrow(event_type);
  ch.workflow_id = Borrow(workflow_id.ptr());
  ch.node_name = Borrow(node_name ? node_name.ptr() : Py_None);
  ch.status = py::none();
  ch.node_status = Borrow(node_status ? node_status.ptr() : Py_None);
  ch.output = Borrow(output ? output.ptr() : Py_None);
  ch.error = Borrow(error ? error.ptr() : Py_None);
  ch.timestamp = Borrow(timestamp.ptr());
  return qo::py::NewInstance(std::move(ch));
}

py::object MakeChunk(const char* event_type, py::handle workflow_id, py::handle node_name, py::handle status,
                     py::handle node_status, py::handle output, py::handle error) {
  contracts::WorkflowChunk ch;
  ch.event_type = Borrow(qo::py::Name(event_type));
  ch.workflow_id = Borrow(workflow_id.ptr());
  ch.node_name = Borrow(node_name ? node_name.ptr() : Py_None);
  ch.status = Borrow(status ? status.ptr() : Py_None);
  ch.node_status = Borrow(node_status ? node_status.ptr() : Py_None);
  ch.output = Borrow(output ? output.ptr() : Py_None);
  ch.error = Borrow(error ? error.ptr() : Py_None);
  ch.timestamp = py::float_(Now());
  return qo::py::NewInstance(std::move(ch));
}

py::object MakeChunkFrom(py::handle event_type, py::handle workflow_id, py::handle node_name, py::handle status) {
  contracts::WorkflowChunk ch;
  ch.event_type = Borrow(event_type.ptr());
  ch.workflow_id = Borrow(workflow_id.ptr());
  ch.node_name = Borrow(node_name ? node_name.ptr() : Py_None);
  ch.status = Borrow(status.ptr());
  ch.node_status = py::none();
  ch.output = py::none();
  ch.error = py::none();
  ch.timestamp = py::float_(Now());
  return qo::py::NewInstance(std::move(ch));
}

// `duration_ms` is a float object, which the result may share.
py::object MakeUsage(Py_ssize_t executed, py::handle duration_ms) {
  contracts::WorkflowUsage u;
  u.total_nodes_executed = py::int_(executed);
  u.total_duration_ms = Borrow(duration_ms.ptr());
  u.total_tokens = py::int_(0);
  u.total_cost = ZeroFloat();  // node_usage: made on first read
  return qo::py::NewInstance(std::move(u));
}

py::object MakeError(const char* code, py::handle message) {
  contracts::WorkflowError e;
  e.code = py::str(code);
  e.message = Borrow(message.ptr());
  e.node_name = py::none();  // details: made on first read
  return qo::py::NewInstance(std::move(e));
}

struct Counts {
  Py_ssize_t executed = 0, succeeded = 0, failed = 0, skipped = 0;
};

// The result's metadata holds the run's workflow id, and the list of waiting nodes when some wait.
py::object MakeResult(py::handle definition, py::object output, contracts::WorkflowStatus status, const Counts& n,
                      py::handle duration_ms, py::object usage, py::object error, py::handle workflow_id,
                      py::handle waiting_nodes = py::handle()) {
  contracts::WorkflowResult r;
  r.workflow_name = WorkflowField(definition, &contracts::WorkflowDefinition::name, "name");
  r.workflow_version = WorkflowField(definition, &contracts::WorkflowDefinition::version, "version");
  r.output = std::move(output);
  r.status = Status(status);
  r.nodes_executed = py::int_(n.executed);
  r.nodes_succeeded = py::int_(n.succeeded);
  r.nodes_failed = py::int_(n.failed);
  r.nodes_skipped = py::int_(n.skipped);
  r.total_duration_ms = Borrow(duration_ms.ptr());
  r.usage = std::move(usage);
  r.cost = ZeroFloat();
  r.checkpoint_id = py::none();
  r.error = error ? std::move(error) : py::object(py::none());
  static PyObject* const kWorkflowId = qo::py::Name("workflow_id");
  static PyObject* const kWaitingNodes = qo::py::Name("waiting_nodes");
  PyObject* const items[] = {kWorkflowId, workflow_id.ptr(), kWaitingNodes, waiting_nodes.ptr()};
  r.metadata.AdoptItems(std::span<PyObject* const>(items, waiting_nodes ? 4 : 2));
  return qo::py::NewInstance(std::move(r));
}

// A failed NodeOutput for the node called `name`.
py::object FailNamed(py::handle name, py::handle message) {
  contracts::NodeOutput out;
  out.node_name = Borrow(name.ptr());
  out.success = py::bool_(false);  // its empty output made on first read
  out.error = Borrow(message.ptr());
  out.duration_ms = py::float_(0.0);
  out.waiting = py::bool_(false);
  return qo::py::NewInstance(std::move(out));
}

// The awaitable of one event delivery: on_event(chunk), or nothing without a callback.
qo::py::PyAwaiter Emit(py::handle on_event, py::handle chunk) {
  if (on_event.is_none()) return qo::py::PyAwaiter::Ready(py::none());
  return qo::py::PyAwaiter(Steal(PyObject_CallOneArg(on_event.ptr(), chunk.ptr())));
}

// The message text of an exception object: str(exc).
py::object MessageOf(py::handle exc) { return Steal(PyObject_Str(exc.ptr())); }

// The exception object of the error being handled; rethrows it unless it is ordinary. A Python
// error is read without restoring it, so that the very error can still be rethrown.
py::object OrdinaryErrorOrRethrow() {
  try {
    throw;
  } catch (py::error_already_set& e) {
    if (!qo::py::IsOrdinary(e)) throw;
    return e.value();
  } catch (...) {
    return qo::py::ExceptionObject(std::current_exception());
  }
}

Engine& Of(py::handle self) { return qo::py::Self<Engine>(self); }

// ---- edges ----------------------------------------------------------------------------------

// The decision for an edge whose type has no router or one of the default success and failure
// routers, made without a coroutine; null when the edge's router must be awaited.
py::object RouteFast(py::handle self, py::handle edge, py::handle node_output, py::handle context,
                     py::object* router_out) {
  py::object router =
      MappingItem(Of(self).routers, EdgeField(edge, &contracts::EdgeDefinition::edge_type, "edge_type"));
  if (!router) return OutField(node_output, &contracts::NodeOutput::success, "success");
  PyObject* type = reinterpret_cast<PyObject*>(Py_TYPE(router.ptr()));
  if (type == qo::py::Imported(qo::py::ImportName::kWorkflowSuccessEdge).ptr())
    return OutField(node_output, &contracts::NodeOutput::success, "success");
  if (type == qo::py::Imported(qo::py::ImportName::kWorkflowFailureEdge).ptr())
    return py::bool_(!Truthy(OutField(node_output, &contracts::NodeOutput::success, "success")));
  // The built-in condition router decides at once too: asked directly, without its coroutine.
  if (edges::IsBuiltinCondition(router)) return edges::ConditionFires(edge, node_output, context);
  *router_out = std::move(router);
  return py::object();
}

Task<py::object> RouteEdge(py::object self, py::object edge, py::object node_output, py::object context) {
  py::object router;
  py::object decided = RouteFast(self, edge, node_output, context, &router);
  if (decided) co_return decided;
  PyObject* args[] = {router.ptr(), edge.ptr(), node_output.ptr(), context.ptr()};
  py::object pending = Steal(PyObject_VectorcallMethod(qo::py::Name("evaluate"), args,
                                                        4 | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr));
  py::object fires = co_await qo::py::Await(std::move(pending));
  co_return fires;
}

bool Eligible(py::handle target, py::handle nodes_by_name, py::handle visits, py::handle queued) {
  py::object node = MappingItem(nodes_by_name, target);
  if (!node) return false;
  if (Contains(queued, target)) return false;
  py::object count = MappingItem(visits, target);
  if (!count) count = py::int_(0);
  py::object max_visits = NodeField(node, &contracts::NodeDefinition::max_visits, "max_visits");
  int lt = PyObject_RichCompareBool(count.ptr(), max_visits.ptr(), Py_LT);
  if (lt < 0) throw py::error_already_set();
  return lt == 1;
}

// Where one node stands in a run. The run's node states stay inside the call (only the context and
// the result leave it) and the loop reads back nothing of them but a node's status and output (for
// the output map), so they are plain structs rather than records.
struct NodeRun {
  contracts::NodeStatus status;
  py::object output;  // null while the node has none

  explicit NodeRun(contracts::NodeStatus s) : status(s) {}
};

// Everything a run keeps per node slot: the node's state, what it has done, and its entry in the
// order in which slots first got a state.
struct Slot {
  NodeRun state{contracts::NodeStatus::kPending};
  bool has_state = false;  // `state` was set in this run
  bool executed = false;   // ran in this call or was restored
  bool ran = false;        // ran in this call
  bool queued = false;     // in the ready queue or in the batch now running
  int order = 0;           // entry of the state order
};

// The working state of one run: the slots, and the ready queue (a ring) with the batch taken off it,
// allocated once per run. Through an edge a slot waits in the queue at most once, so the declared
// nodes and the slots together usually bound the queue; a name declared twice (queued once per
// declaration) can take it further, and the ring then grows.
class RunSlots {
 public:
  RunSlots(size_t slots, size_t declared)
      : slots_(new Slot[slots]), capacity_(slots + declared + 1), ring_(new int[capacity_]), batch_(new int[capacity_]) {}

  Slot& operator[](int slot) { return slots_[static_cast<size_t>(slot)]; }
  const Slot& operator[](int slot) const { return slots_[static_cast<size_t>(slot)]; }

  // The ready queue.
  bool QueueEmpty() const { return queue_size_ == 0; }
  size_t QueueSize() const { return queue_size_; }
  void Push(int slot) {
    if (queue_size_ == capacity_) Grow();
    (*this)[slot].queued = true;
    ring_[(queue_head_ + queue_size_) % capacity_] = slot;
    ++queue_size_;
  }

  // The batch: the first `take` slots off the queue.
  void TakeBatch(size_t take) {
    batch_size_ = take;
    for (size_t i = 0; i < take; ++i) {
      batch_[i] = ring_[queue_head_];
      queue_head_ = (queue_head_ + 1) % capacity_;
      --queue_size_;
    }
  }
  size_t BatchSize() const { return batch_size_; }
  int BatchAt(size_t i) const { return batch_[i]; }

  // A fresh state for `slot` (replacing any from an earlier visit).
  NodeRun& SetState(int slot, contracts::NodeStatus status) {
    Slot& at = (*this)[slot];
    if (!at.has_state) {
      at.has_state = true;
      slots_[order_size_++].order = slot;
    }
    at.state.status = status;
    at.state.output = py::object();
    return at.state;
  }
  size_t StateCount() const { return order_size_; }
  int StateAt(size_t i) const { return slots_[i].order; }

  size_t ran_count = 0;

 private:
  void Grow() {
    const size_t capacity = 2 * capacity_;
    std::unique_ptr<int[]> ring(new int[capacity]), batch(new int[capacity]);
    for (size_t i = 0; i < queue_size_; ++i) ring[i] = ring_[(queue_head_ + i) % capacity_];
    std::copy(batch_.get(), batch_.get() + batch_size_, batch.get());
    ring_ = std::move(ring);
    batch_ = std::move(batch);
    capacity_ = capacity;
    queue_head_ = 0;
  }

  std::unique_ptr<Slot[]> slots_;
  size_t capacity_;  // of the queue and of the batch
  std::unique_ptr<int[]> ring_, batch_;
  size_t queue_head_ = 0, queue_size_ = 0, batch_size_ = 0, order_size_ = 0;
};

// The same rule as Eligible for a target slot of the run's table (-1: no such node); `visits` is the
// run's own dict.
bool EligibleSlot(const plan::Table& table, int target, py::handle visits, const RunSlots& run) {
  if (target < 0 || run[target].queued) return false;
  const plan::Node& node = table.nodes[static_cast<size_t>(target)];
  PyObject* count = PyDict_GetItemWithError(visits.ptr(), node.name.ptr());
  if (count == nullptr && PyErr_Occurred()) throw py::error_already_set();
  py::object max_visits = NodeField(node.record, &contracts::NodeDefinition::max_visits, "max_visits");
  static PyObject* const zero = PyLong_FromLong(0);
  int lt = PyObject_RichCompareBool(count != nullptr ? count : zero, max_visits.ptr(), Py_LT);
  if (lt < 0) throw py::error_already_set();
  return lt == 1;
}

// Queues the target of the fired edge `j` when it is eligible.
void Fire(const plan::Table& table, int j, py::handle visits, RunSlots& run) {
  const int target = table.edges[static_cast<size_t>(j)].target;
  if (EligibleSlot(table, target, visits, run)) run.Push(target);
}

// Routes the outgoing edges of `slot` from `*at` on while their routers decide without a
// coroutine; returns the router to await for the edge at `*at`, or null once every edge is routed.
py::object RouteWhileFast(py::handle self, const plan::Table& table, int slot, size_t* at, py::handle output,
                          py::handle context, py::handle visits, RunSlots& ready, bool* fired_any) {
  const std::vector<int>& out = table.nodes[static_cast<size_t>(slot)].out;
  for (; *at < out.size(); ++*at) {
    py::handle edge = table.edges[static_cast<size_t>(out[*at])].record;
    py::object router;
    py::object fires = RouteFast(self, edge, output, context, &router);
    if (!fires) return router;
    if (!Truthy(fires)) continue;
    *fired_any = true;
    Fire(table, out[*at], visits, ready);
  }
  return py::object();
}

// Routing of a node's outgoing edges goes on here from the edge at `at`, whose router must be
// awaited (RouteWhileFast stopped there); true when some edge fired, counting `fired_any` so far.
// `table` and `ready` belong to the awaiting run.
Task<bool> RouteAwaiting(py::object self, const plan::Table& table, int slot, size_t at, py::object router,
                         py::object output, py::object context, py::object visits, RunSlots& ready, bool fired_any) {
  static PyObject* const evaluate = qo::py::Name("evaluate");
  const std::vector<int>& out = table.nodes[static_cast<size_t>(slot)].out;
  while (router) {
    py::object edge = Borrow(table.edges[static_cast<size_t>(out[at])].record.ptr());
    PyObject* args[] = {router.ptr(), edge.ptr(), output.ptr(), context.ptr()};
    py::object pending =
        Steal(PyObject_VectorcallMethod(evaluate, args, 4 | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr));
    py::object fires = co_await qo::py::Await(std::move(pending));
    if (Truthy(fires)) {
      fired_any = true;
      Fire(table, out[at], visits, ready);
    }
    ++at;
    router = RouteWhileFast(self, table, slot, &at, output, context, visits, ready, &fired_any);
  }
  co_return fired_any;
}

// The output map of a run: name -> output map of every COMPLETED node state that has an output,
// in the order of the states.
py::dict CompletedOutputs(const plan::Table& table, const RunSlots& run) {
  py::dict output;
  for (size_t i = 0; i < run.StateCount(); ++i) {
    const int slot = run.StateAt(i);
    const NodeRun& state = run[slot].state;
    if (state.status != contracts::NodeStatus::kCompleted || !state.output || state.output.is_none()) continue;
    SetItem(output, table.nodes[static_cast<size_t>(slot)].name,
            contracts::OutputOf(state.output));
  }
  return output;
}

// ---- node execution -------------------------------------------------------------------------

py::tuple ResolveWrites(py::handle name, py::handle writes, py::handle context) {
  if (!PyDict_Check(writes.ptr())) {
    py::object msg =
        Steal(PyUnicode_FromFormat("config['writes'] must be a dict, got %s", Py_TYPE(writes.ptr())->tp_name));
    return py::make_tuple(py::none(), FailNamed(name, msg));
  }
  try {
    py::object resolved = common::Resolve(writes, context);
    return py::make_tuple(resolved, py::none());
  } catch (py::error_already_set& e) {
    if (!e.matches(PyExc_KeyError)) throw;
    py::object exc = e.value();
    py::object ref = MessageOf(exc);
    py::object msg =
        Steal(PyUnicode_FromFormat("node '%S' writes has unresolvable reference %U", name.ptr(), ref.ptr()));
    return py::make_tuple(py::none(), FailNamed(name, msg));
  }
}

struct RetryState {
  py::object chunk;  // the "node.retrying" event of the failed output about to be retried
  long last = 0;     // the number of the last attempt made, from 0
};

Task<py::object> EmitThenSleep(py::object on_event, py::object chunk, double seconds) {
  co_await Emit(on_event, chunk);
  if (seconds > 0) co_await qo::py::Sleep(seconds);
  co_return py::none();
}

// The retry policy of a node, read and converted as int() and float() do.
struct Policy {
  bool present = false;
  Py_ssize_t max_retries = 0;
  double initial_delay_ms = 0.0;
  double multiplier = 2.0;
  double max_delay_ms = 5000.0;
};

Policy ReadPolicy(py::handle policy) {
  Policy p;
  if (policy.is_none() || !Truthy(policy)) return p;
  p.present = true;
  py::object get = qo::py::Attr(policy, "get");
  auto read_float = [&](const char* key, double fallback) {
    py::object v = get(key, py::float_(fallback));
    py::object f = Steal(PyNumber_Float(v.ptr()));
    return PyFloat_AsDouble(f.ptr());
  };
  py::object retries = Steal(PyNumber_Long(get("max_retries", py::int_(0)).ptr()));
  p.max_retries = PyLong_AsSsize_t(retries.ptr());
  if (p.max_retries == -1 && PyErr_Occurred()) throw py::error_already_set();
  p.initial_delay_ms = read_float("initial_delay_ms", 0.0);
  p.multiplier = read_float("multiplier", 2.0);
  p.max_delay_ms = read_float("max_delay_ms", 5000.0);
  return p;
}

Task<py::object> Attempt(py::object self, py::object executor, py::object node, py::object context) {
  (void)self;
  py::object timeout = NodeField(node, &contracts::NodeDefinition::timeout, "timeout");
  py::object output;
  py::object failure;
  try {
    PyObject* args[] = {executor.ptr(), node.ptr(), context.ptr()};
    py::object pending = Steal(PyObject_VectorcallMethod(qo::py::Name("execute"), args,
                                                          3 | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr));
    if (timeout.is_none()) {
      output = co_await qo::py::Await(std::move(pending));
    } else {
      py::object seconds = Steal(PyNumber_Float(timeout.ptr()));
      output = co_await qo::py::WaitFor(std::move(pending), PyFloat_AsDouble(seconds.ptr()));
    }
  } catch (...) {
    py::object exc = OrdinaryErrorOrRethrow();
    py::object name = NodeField(node, &contracts::NodeDefinition::name, "name");
    if (PyErr_GivenExceptionMatches(exc.ptr(), qo::py::TimeoutError().ptr())) {
      failure =
          FailNamed(name, Steal(PyUnicode_FromFormat("node '%S' timed out after %Ss", name.ptr(), timeout.ptr())));
    } else {
      failure = FailNamed(name, MessageOf(exc));
    }
  }
  if (failure) co_return failure;
  co_return output;
}

// The executor of the node's type, or null.
py::object ExecutorFor(py::handle self, py::handle node, py::object* node_type) {
  *node_type = NodeField(node, &contracts::NodeDefinition::node_type, "node_type");
  return MappingItem(Of(self).executors, *node_type);
}

py::object NoExecutor(py::handle name, py::handle node_type) {
  return FailNamed(name, Format("no executor registered for node_type '%S'", node_type));
}

py::object Invalid(py::handle name) { return FailNamed(name, Format("invalid configuration for node '%S'", name)); }

// The awaitable of executor.validate(node).
qo::py::PyAwaiter Validate(py::handle executor, py::handle node) {
  static PyObject* const validate = qo::py::Name("validate");
  return qo::py::PyAwaiter(Steal(PyObject_CallMethodOneArg(executor.ptr(), validate, node.ptr())));
}

// The awaitable of executor.execute(node, context).
qo::py::PyAwaiter Execute(py::handle executor, py::handle node, py::handle context) {
  static PyObject* const execute = qo::py::Name("execute");
  PyObject* args[] = {executor.ptr(), node.ptr(), context.ptr()};
  return qo::py::PyAwaiter(
      Steal(PyObject_VectorcallMethod(execute, args, 3 | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr)));
}

// A node that runs as one attempt with no time-out and no retry policy: the executor is awaited
// directly, with nothing to set up around it.
bool RunsPlain(py::handle node) {
  py::object policy = NodeField(node, &contracts::NodeDefinition::retry_policy, "retry_policy");
  return policy.is_none() && NodeField(node, &contracts::NodeDefinition::timeout, "timeout").is_none();
}

// Execution of a node whose executor validated it: the attempts under its retry policy and time-out.
Task<py::object> ExecuteValidated(py::object self, py::object executor, py::object node, py::object context,
                                  py::object on_event) {
  py::object name = NodeField(node, &contracts::NodeDefinition::name, "name");
  const Policy policy = ReadPolicy(NodeField(node, &contracts::NodeDefinition::retry_policy, "retry_policy"));

  if (policy.max_retries <= 0) {
    // One attempt: no retry driver to set up, and without a time-out no wait_for either.
    py::object output;
    if (NodeField(node, &contracts::NodeDefinition::timeout, "timeout").is_none()) {
      try {
        output = co_await Execute(executor, node, context);
      } catch (...) {
        py::object exc = OrdinaryErrorOrRethrow();
        output = FailNamed(name, MessageOf(exc));
      }
    } else {
      output = co_await Attempt(self, executor, node, context);
    }
    if (policy.present && !Truthy(OutField(output, &contracts::NodeOutput::waiting, "waiting"))) {
      SetItem(qo::py::Attr(output, "metadata"), qo::py::Name("retries"), py::int_(0));
    }
    co_return output;
  }
  // Retries go through the bridge's retry driver: its wait step publishes "node.retrying" for the
  // failed output and then sleeps the back-off (nothing for a delay of 0 or less).
  auto retry = std::make_shared<RetryState>();
  qo::py::retry::Policy driver;
  driver.attempts = 1 + std::max<long>(0, static_cast<long>(policy.max_retries));
  driver.backoff = qo::py::retry::Backoff::Computed([policy](long n) {
    return std::min(policy.initial_delay_ms * std::pow(policy.multiplier, static_cast<double>(n)),
                    policy.max_delay_ms) /
           1000.0;
  });
  driver.sleep = [retry, on_event](double seconds) -> py::object {
    return EmitThenSleep(on_event, retry->chunk, seconds).ToPython("node_retry_wait");
  };
  py::object workflow_id = CtxField(context, &contracts::WorkflowContext::workflow_id, "workflow_id");
  std::function<Task<py::object>(long)> attempt = [self, executor, node, context, retry](long n) {
    retry->last = n;
    return Attempt(self, executor, node, context);
  };
  qo::py::retry::Classifier<py::object> classify = [](const py::object& out, long) {
    return Truthy(OutField(out, &contracts::NodeOutput::success, "success")) ||
                   Truthy(OutField(out, &contracts::NodeOutput::waiting, "waiting"))
               ? qo::py::retry::Verdict::kDone
               : qo::py::retry::Verdict::kRetry;
  };
  qo::py::retry::OnRetry<py::object> on_retry = [retry, name, workflow_id](const py::object& out, long, double) {
    py::object error = OutField(out, &contracts::NodeOutput::error, "error");
    if (error.is_none() || !Truthy(error)) error = Format("node '%S' failed", name);
    retry->chunk = MakeChunk("node.retrying", workflow_id, name, py::handle(),
                             NodeStatusOf(contracts::NodeStatus::kRetrying), py::handle(), error);
  };
  auto run = qo::py::retry::Run<py::object>(std::move(driver), std::move(attempt), std::move(classify),
                                            std::move(on_retry));
  std::optional<py::object> last = co_await std::move(run);
  py::object output = last ? std::move(*last) : py::object(py::none());
  const long retries_used = retry->last;
  if (policy.present && !Truthy(OutField(output, &contracts::NodeOutput::waiting, "waiting"))) {
    SetItem(qo::py::Attr(output, "metadata"), qo::py::Name("retries"), py::int_(retries_used));
  }
  co_return output;
}

Task<py::object> ExecuteNodeImpl(py::object self, py::object node, py::object context, py::object on_event) {
  py::object node_type;
  py::object executor = ExecutorFor(self, node, &node_type);
  py::object name = NodeField(node, &contracts::NodeDefinition::name, "name");
  if (!executor) co_return NoExecutor(name, node_type);
  py::object valid = co_await Validate(executor, node);
  if (!Truthy(valid)) co_return Invalid(name);
  py::object output = co_await ExecuteValidated(std::move(self), std::move(executor), std::move(node),
                                                std::move(context), std::move(on_event));
  co_return output;
}

// The status a node's run ends with: COMPLETED on success, WAITING when it waits, FAILED otherwise.
contracts::NodeStatus EndStatus(py::handle output) {
  if (Truthy(OutField(output, &contracts::NodeOutput::success, "success"))) return contracts::NodeStatus::kCompleted;
  if (Truthy(OutField(output, &contracts::NodeOutput::waiting, "waiting"))) return contracts::NodeStatus::kWaiting;
  return contracts::NodeStatus::kFailed;
}

// Runs one node and records its end in the run's own state `run` or, when that is null, in `state`,
// a NodeState the caller handed in.
Task<py::object> RunNodeInto(py::object self, py::object node, py::object name, std::shared_ptr<NodeRun> run,
                             py::object state, py::object context, py::object on_event) {
  static PyObject* const retries_key = qo::py::Name("retries");
  py::object output;
  py::object error_text;
  try {
    output = co_await ExecuteNodeImpl(self, node, context, on_event);
  } catch (...) {
    py::object exc = OrdinaryErrorOrRethrow();
    error_text = MessageOf(exc);
    output = FailNamed(name, error_text);
  }
  const contracts::NodeStatus status = error_text ? contracts::NodeStatus::kFailed : EndStatus(output);
  if (run) {
    run->status = status;
    run->output = output;
    co_return output;
  }
  contracts::NodeState* rec = StateRecord(state);
  if (error_text) SetStateField(state, rec, &contracts::NodeState::error, "error", error_text);
  SetStateField(state, rec, &contracts::NodeState::status, "status", NodeStatusOf(status));
  SetStateField(state, rec, &contracts::NodeState::output, "output", output);
  SetStateField(state, rec, &contracts::NodeState::completed_at, "completed_at", py::float_(Now()));
  py::object retries = MappingItem(OutMetadata(output), retries_key);
  SetStateField(state, rec, &contracts::NodeState::retry_count, "retry_count",
                retries ? Steal(PyNumber_Long(retries.ptr())) : py::object(py::int_(0)));
  co_return output;
}

Task<py::object> RunNode(py::object self, py::object node, py::object context, py::object node_states,
                         py::object on_event) {
  py::object name = NodeField(node, &contracts::NodeDefinition::name, "name");
  py::object state = Steal(PyObject_GetItem(node_states.ptr(), name.ptr()));
  py::object output = co_await RunNodeInto(std::move(self), std::move(node), std::move(name), nullptr,
                                           std::move(state), std::move(context), std::move(on_event));
  co_return output;
}

// ---- the run loop ---------------------------------------------------------------------------

// The control's wait_if_paused (no suspension while it is running) and its cancelled flag.
qo::py::PyAwaiter WaitIfPaused(py::handle control) {
  if (qo::py::IsExactly<Control>(control)) {
    Control& c = qo::py::Self<Control>(control);
    static PyObject* is_set = qo::py::Name("is_set");
    py::object set = Steal(PyObject_CallMethodNoArgs(c.resume.ptr(), is_set));
    if (set.ptr() == Py_True) return qo::py::PyAwaiter::Ready(py::none());
    return qo::py::PyAwaiter(Steal(PyObject_CallMethodNoArgs(c.resume.ptr(), qo::py::Name("wait"))));
  }
  return qo::py::PyAwaiter(Steal(PyObject_CallMethodNoArgs(control.ptr(), qo::py::Name("wait_if_paused"))));
}

bool IsCancelled(py::handle control) {
  if (qo::py::IsExactly<Control>(control)) return qo::py::Self<Control>(control).cancelled;
  return Truthy(qo::py::Attr(control, "cancelled"));
}

py::object SumVisits(py::handle visits) {
  py::object total = py::int_(0);
  for (py::handle v : py::reinterpret_borrow<py::dict>(visits).attr("values")()) {
    total = Steal(PyNumber_Add(total.ptr(), v.ptr()));
  }
  return total;
}

bool Less(py::handle a, py::handle b) {
  int r = PyObject_RichCompareBool(a.ptr(), b.ptr(), Py_LT);
  if (r < 0) throw py::error_already_set();
  return r == 1;
}

}  // namespace

Task<std::vector<py::object>> RunAll(std::vector<py::object> runs) {
  std::vector<py::object> outputs(runs.size());
  std::vector<py::object> waiting_runs;
  std::vector<size_t> waiting_at;
  std::exception_ptr started_error;
  for (size_t i = 0; i < runs.size(); ++i) {
    // Each run takes its steps in a copy of the caller's context, as a task of its own would, so
    // that a context variable one node sets reaches neither its siblings nor the caller.
    py::object run_context = Steal(PyContext_CopyCurrent());
    if (PyContext_Enter(run_context.ptr()) < 0) throw py::error_already_set();
    PyObject* produced = nullptr;
    PySendResult step = PyIter_Send(runs[i].ptr(), Py_None, &produced);
    std::optional<py::error_already_set> raised;
    if (step == PYGEN_ERROR) raised.emplace();
    if (PyContext_Exit(run_context.ptr()) < 0) throw py::error_already_set();
    if (step == PYGEN_RETURN) {
      outputs[i] = Steal(produced);
    } else if (step == PYGEN_NEXT) {
      static py::handle get_loop = qo::py::Imported(qo::py::ImportName::kAsyncioGetRunningLoop);
      py::object rest = qo::py::ContinueAsTask(runs[i], Steal(produced)).ToPython("run");
      waiting_runs.push_back(Steal(PyObject_Call(get_loop().attr("create_task").ptr(), py::make_tuple(rest).ptr(),
                                                 py::dict(py::arg("context") = run_context).ptr())));
      waiting_at.push_back(i);
    } else {
      started_error = std::make_exception_ptr(std::move(*raised));
      break;
    }
  }
  if (started_error) {
    // Runs already waiting finish as tasks of their own, as under gather; the error goes on.
    static py::handle ensure_future = qo::py::Imported(qo::py::ImportName::kAsyncioEnsureFuture);
    for (const py::object& run : waiting_runs) ensure_future(run);
    std::rethrow_exception(started_error);
  }
  if (waiting_runs.size() == 1) {
    py::object out = co_await qo::py::Await(waiting_runs[0]);
    outputs[waiting_at[0]] = std::move(out);
  } else if (!waiting_runs.empty()) {
    py::object results = co_await qo::py::Gather(waiting_runs);
    size_t k = 0;
    for (py::handle out : results) outputs[waiting_at[k++]] = Borrow(out.ptr());
  }
  co_return outputs;
}

namespace {

// Why a definition is refused before anything runs: a node declaring dependencies (ordering is
// edge-driven) or a channel reducer nobody registered. No code: the definition is accepted.
struct Rejection {
  py::object code, short_text, long_text;
};

// `nodes` is a list the caller holds for the whole check.
Rejection CheckDefinition(const py::list& nodes, py::handle reducers) {
  Rejection rejected;
  // By index, re-reading the size: a node's dependencies may be any object, whose truth test could
  // change the list.
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(nodes.ptr()); ++i) {
    py::object node = Borrow(PyList_GET_ITEM(nodes.ptr(), i));
    py::object deps = NodeField(node, &contracts::NodeDefinition::dependencies, "dependencies");
    const bool declared = PyList_CheckExact(deps.ptr()) ? PyList_GET_SIZE(deps.ptr()) > 0
                                                        : !deps.is_none() && Truthy(deps);
    if (declared) {
      py::object name = NodeField(node, &contracts::NodeDefinition::name, "name");
      rejected.code = py::str("UNSUPPORTED_DEPENDENCIES");
      rejected.short_text = Format("node '%S' declares dependencies", name);
      // The message holds an em dash, which PyUnicode_FromFormat's ASCII format cannot carry.
      rejected.long_text = Steal(PyUnicode_Concat(
          Format("node '%S' declares dependencies; ordering is edge-driven ", name).ptr(),
          qo::py::FromUtf8("\xe2\x80\x94 declare EdgeDefinition(source=..., target=...) instead").ptr()));
      return rejected;
    }
  }
  py::object bad = channels::ValidateReducers(reducers);
  if (!bad.is_none()) {
    rejected.code = py::str("UNKNOWN_REDUCER");
    rejected.short_text = Format("channel reducer %R is not registered", bad);
    rejected.long_text = rejected.short_text;
  }
  return rejected;
}

// Empty channels and variables of the context start from the definition's defaults (copies). A map
// the exact record never made stays unmade while the default is empty: reading it then makes a new
// empty dict, which is what a copy of the default would be, and no one can hold the one it replaces.
void FillContextDefault(py::handle context, qo::py::LazyDict contracts::WorkflowContext::*member, const char* name,
                        py::handle definition, py::object contracts::WorkflowDefinition::*source,
                        const char* source_name) {
  contracts::WorkflowContext* rec = contracts::MutableContext(context);
  py::object current = rec != nullptr ? (rec->*member).Stored() : qo::py::Attr(context, name);
  if (current && !current.is_none() && Truthy(current)) return;
  py::object defaults = WorkflowField(definition, source, source_name);
  if (rec != nullptr && !current && PyDict_CheckExact(defaults.ptr()) && PyDict_GET_SIZE(defaults.ptr()) == 0) {
    return;
  }
  py::dict copy = qo::py::DictCopy(defaults);
  if (rec != nullptr) {
    (rec->*member).Set(copy);
    qo::py::TrackAgain(context);
  } else {
    SetAttr(context, name, copy);
  }
}

void FillContextDefaults(py::handle context, py::handle definition) {
  FillContextDefault(context, &contracts::WorkflowContext::channels, "channels", definition,
                     &contracts::WorkflowDefinition::channel_defaults, "channel_defaults");
  FillContextDefault(context, &contracts::WorkflowContext::variables, "variables", definition,
                     &contracts::WorkflowDefinition::variables, "variables");
}

// The nodes of `resume_from` (name -> output) that the definition has, as completed: their output,
// state and visit count (from `resume_visits`, else 1) restored.
void RestoreCompleted(py::handle resume_from, py::handle resume_visits, const plan::Table& table, RunSlots& run,
                      py::handle node_outputs, py::dict& visits) {
  if (resume_from.is_none() || !Truthy(resume_from)) return;
  const bool have_visits = !resume_visits.is_none() && Truthy(resume_visits);
  for (py::handle item : qo::py::Attr(resume_from, "items")()) {
    py::object name = Borrow(PyTuple_GET_ITEM(item.ptr(), 0));
    const int slot = table.Slot(name);
    if (slot < 0) continue;
    contracts::NodeOutput out;
    out.node_name = name;
    out.success = py::bool_(true);
    out.output = qo::py::DictCopy(PyTuple_GET_ITEM(item.ptr(), 1));
    out.error = py::none();
    out.duration_ms = py::float_(0.0);
    out.waiting = py::bool_(false);
    py::object restored = qo::py::NewInstance(std::move(out));
    run.SetState(slot, contracts::NodeStatus::kCompleted).output = restored;
    SetItem(node_outputs, name, restored);
    run[slot].executed = true;
    py::object count;
    if (have_visits) count = MappingItem(resume_visits, name);
    visits[name] = count ? count : py::object(py::int_(1));
  }
}

// The nodes no edge leads to and no resume restored, in declaration order.
void QueueEntryNodes(const plan::Table& table, RunSlots& run) {
  for (int slot : table.declared) {
    if (table.nodes[static_cast<size_t>(slot)].has_incoming || run[slot].executed) continue;
    run.Push(slot);
  }
}

// The size of the next batch off the front of the queue: all of it, at most `limit` when that is
// positive, and at most `remaining` visits when set.
size_t BatchSize(size_t queued, py::handle limit, py::handle remaining) {
  Py_ssize_t take = static_cast<Py_ssize_t>(queued);
  if (!limit.is_none() && Less(py::int_(0), limit)) {
    Py_ssize_t cap = PyLong_AsSsize_t(Steal(PyNumber_Long(limit.ptr())).ptr());
    if (cap == -1 && PyErr_Occurred()) throw py::error_already_set();
    take = std::min(take, cap);
  }
  if (remaining) {
    Py_ssize_t rem = PyLong_AsSsize_t(Steal(PyNumber_Long(remaining.ptr())).ptr());
    if (rem == -1 && PyErr_Occurred()) throw py::error_already_set();
    take = std::min(take, rem);
  }
  return static_cast<size_t>(std::max<Py_ssize_t>(take, 0));
}

// The channel writes of a successful node's config["writes"], resolved against the context; null
// when there are none. A write that cannot be resolved turns the node's output into the failed one
// ResolveWrites gives, in `output`, the run's outputs and the node's state.
py::object NodeWrites(py::handle node, py::handle name, py::handle context, py::handle node_outputs,
                      NodeRun& state, py::object& output) {
  if (!Truthy(OutField(output, &contracts::NodeOutput::success, "success"))) return py::object();
  py::object config = NodeField(node, &contracts::NodeDefinition::config, "config");
  if (config.is_none()) return py::object();
  if (PyDict_CheckExact(config.ptr()) && PyDict_GET_SIZE(config.ptr()) == 0) return py::object();
  py::object writes = MappingItem(config, "writes");
  if (!writes) return py::object();
  py::tuple pair = ResolveWrites(name, writes, context);
  if (pair[1].is_none()) return pair[0];
  output = pair[1];
  SetItem(node_outputs, name, output);
  state.status = contracts::NodeStatus::kFailed;
  state.output = output;
  return py::object();
}

// The number of declared nodes that never ran.
Py_ssize_t CountUnexecuted(const plan::Table& table, const RunSlots& run) {
  Py_ssize_t count = 0;
  for (int slot : table.declared) {
    if (!run[slot].executed) ++count;
  }
  return count;
}

// The states of the nodes that never ran: pending while the run waits, skipped (and counted) else.
void SettleUnexecuted(const plan::Table& table, bool is_waiting, RunSlots& run, Counts& n) {
  for (size_t i = 0; i < table.declared.size(); ++i) {
    const int slot = table.declared[i];
    if (run[slot].executed) continue;
    if (is_waiting) {
      run.SetState(slot, contracts::NodeStatus::kPending);
    } else {
      ++n.skipped;
      run.SetState(slot, contracts::NodeStatus::kSkipped);
    }
  }
}

Task<py::object> ExecuteWorkflowImpl(py::object self, py::object definition, py::object context, py::object control,
                                     py::object resume_from, py::object resume_visits, py::object on_event) {
  const double start = Now();
  auto elapsed_ms = [start] { return (Now() - start) * 1000.0; };
  py::object workflow_id = CtxField(context, &contracts::WorkflowContext::workflow_id, "workflow_id");
  py::object nodes_field = WorkflowField(definition, &contracts::WorkflowDefinition::nodes, "nodes");
  py::object edges_field = WorkflowField(definition, &contracts::WorkflowDefinition::edges, "edges");
  // The definition's own lists when they are lists (the node table checks they are unchanged),
  // else lists taken of them once.
  py::list nodes = PyList_CheckExact(nodes_field.ptr()) ? py::list(Borrow(nodes_field.ptr()))
                                                        : py::list(Steal(PySequence_List(nodes_field.ptr())));
  py::object edges = PyList_CheckExact(edges_field.ptr()) ? edges_field
                                                          : py::object(Steal(PySequence_List(edges_field.ptr())));
  py::object reducers = WorkflowField(definition, &contracts::WorkflowDefinition::channels, "channels");

  // Validation: nothing in the context is touched before both checks pass.
  if (Rejection rejected = CheckDefinition(nodes, reducers); rejected.code) {
    const Py_ssize_t declared = PyList_GET_SIZE(nodes.ptr());
    py::object chunk =
        MakeChunk("workflow.failed", workflow_id, py::handle(), Status(contracts::WorkflowStatus::kFailed),
                  py::handle(), py::handle(), rejected.short_text);
    co_await Emit(on_event, chunk);
    Counts n;
    n.skipped = declared;
    co_return MakeResult(definition, py::dict(), contracts::WorkflowStatus::kFailed, n, py::float_(elapsed_ms()),
                         MakeUsage(0, ZeroFloat()),
                         MakeError(rejected.code.cast<std::string>().c_str(), rejected.long_text), workflow_id);
  }

  // Set-up: the context's defaults, the node table, the nodes a resume restores.
  FillContextDefaults(context, definition);
  const std::shared_ptr<const plan::Table> held = plan::TableOf(definition, nodes, edges);
  const plan::Table& table = *held;
  const size_t slots = table.nodes.size();
  RunSlots run(slots, table.declared.size());
  py::dict visits;
  py::object node_outputs = contracts::ContextMapForWrite(context, contracts::ContextMap::kNodeOutputs);
  SetItem(contracts::ContextMapForWrite(context, contracts::ContextMap::kExtensions), qo::py::Name("_visits"),
          visits);
  RestoreCompleted(resume_from, resume_visits, table, run, node_outputs, visits);
  QueueEntryNodes(table, run);
  const bool listening = !on_event.is_none();

  // The restored nodes' edges fire first, in name order.
  if (run.StateCount() > 0) {
    py::list restored;
    for (size_t slot = 0; slot < slots; ++slot) {
      if (run[static_cast<int>(slot)].executed) restored.append(table.nodes[slot].name);
    }
    if (PyList_Sort(restored.ptr()) < 0) throw py::error_already_set();
    for (py::handle name : restored) {
      const int slot = table.Slot(name);
      py::object output = MappingItem(node_outputs, name);
      if (!output) output = py::none();
      size_t at = 0;
      bool fired_any = false;
      py::object router = RouteWhileFast(self, table, slot, &at, output, context, visits, run, &fired_any);
      if (router) {
        co_await RouteAwaiting(self, table, slot, at, std::move(router), output, context, visits, run, fired_any);
      }
      co_await SlicePass();
    }
  }

  Counts n;
  py::object waiting_nodes;  // the list of waiting nodes, made when the first one waits
  bool unhandled_failure = false;
  py::object first_unhandled, first_unhandled_error;  // the first failed node no edge handled
  bool was_cancelled = false;
  py::object max_total =
      WorkflowField(definition, &contracts::WorkflowDefinition::max_total_visits, "max_total_visits");
  py::object def_limit = WorkflowField(definition, &contracts::WorkflowDefinition::max_concurrency, "max_concurrency");
  py::object engine_limit = Of(self).max_concurrency;
  py::object running = NodeStatusOf(contracts::NodeStatus::kRunning);
  static PyObject* const kStarted = qo::py::Name("node.started");
  static PyObject* const kCompleted = qo::py::Name("node.completed");
  static PyObject* const kFailed = qo::py::Name("node.failed");

  bool just_passed = false;  // the last unit ended with the slicer's check: no work since
  // The outputs of a batch, in batch order; kept from batch to batch.
  std::vector<py::object> outputs;
  while (!run.QueueEmpty()) {
    if (!just_passed) co_await SlicePass();
    just_passed = false;
    if (!control.is_none()) {
      co_await WaitIfPaused(control);
      if (IsCancelled(control)) {
        was_cancelled = true;
        break;
      }
    }
    py::object remaining;
    if (!max_total.is_none()) {
      py::object total = SumVisits(visits);
      if (!Less(total, max_total)) {
        py::object msg = Format("workflow exceeded max_total_visits=%S", max_total);
        py::object chunk = MakeChunk("workflow.failed", workflow_id, py::handle(),
                                     Status(contracts::WorkflowStatus::kFailed), py::handle(), py::handle(), msg);
        co_await Emit(on_event, chunk);
        Counts m = n;
        m.executed = static_cast<Py_ssize_t>(run.ran_count);
        m.skipped = CountUnexecuted(table, run);
        co_return MakeResult(definition, CompletedOutputs(table, run), contracts::WorkflowStatus::kFailed, m,
                             py::float_(elapsed_ms()), MakeUsage(m.executed, ZeroFloat()),
                             MakeError("MAX_VISITS_EXCEEDED", msg), workflow_id);
      }
      remaining = Steal(PyNumber_Subtract(max_total.ptr(), total.ptr()));
    }
    py::object limit = (!def_limit.is_none() && Truthy(def_limit)) ? def_limit : engine_limit;
    run.TakeBatch(BatchSize(run.QueueSize(), limit, remaining));
    const size_t batch_size = run.BatchSize();
    for (size_t i = 0; i < batch_size; ++i) {
      const int slot = run.BatchAt(i);
      run.SetState(slot, contracts::NodeStatus::kRunning);
      if (listening) {
        py::object chunk = MakeChunkAt(kStarted, workflow_id, table.nodes[static_cast<size_t>(slot)].name, running,
                                       py::handle(), py::handle(), py::float_(Now()));
        co_await Emit(on_event, chunk);
      }
    }
    outputs.resize(batch_size);
    if (batch_size == 1) {
      // A batch of one runs inside this coroutine: the steps of execute_node and _run_node without
      // coroutines of their own, down to the executor's awaits (the general path for a node with
      // a retry policy or a time-out).
      const int slot = run.BatchAt(0);
      const plan::Node& node = table.nodes[static_cast<size_t>(slot)];
      py::object output;
      bool raised = false;
      try {
        py::object node_type;
        py::object executor = ExecutorFor(self, node.record, &node_type);
        if (!executor) {
          output = NoExecutor(node.name, node_type);
        } else {
          py::object valid = co_await Validate(executor, node.record);
          if (!Truthy(valid)) {
            output = Invalid(node.name);
          } else if (RunsPlain(node.record)) {
            try {
              output = co_await Execute(executor, node.record, context);
            } catch (...) {
              output = FailNamed(node.name, MessageOf(OrdinaryErrorOrRethrow()));
            }
          } else {
            output = co_await ExecuteValidated(self, std::move(executor), Borrow(node.record.ptr()), context, on_event);
          }
        }
      } catch (...) {
        output = FailNamed(node.name, MessageOf(OrdinaryErrorOrRethrow()));
        raised = true;
      }
      NodeRun& state = run[slot].state;
      state.status = raised ? contracts::NodeStatus::kFailed : EndStatus(output);
      state.output = output;
      outputs[0] = std::move(output);
    } else {
      // The nodes start in batch order, each running until it first waits (as asyncio's eager
      // tasks do); only those that wait become tasks, gathered. Outputs stay in batch order. A node
      // task holds its state by shared ownership: when the run is cancelled mid-batch, a task that
      // is still unwinding may write to it after this frame is gone.
      std::vector<std::shared_ptr<NodeRun>> states;
      std::vector<py::object> runs;
      states.reserve(batch_size);
      runs.reserve(batch_size);
      for (size_t i = 0; i < batch_size; ++i) {
        const plan::Node& node = table.nodes[static_cast<size_t>(run.BatchAt(i))];
        states.push_back(std::make_shared<NodeRun>(contracts::NodeStatus::kRunning));
        runs.push_back(RunNodeInto(self, Borrow(node.record.ptr()), Borrow(node.name.ptr()), states.back(),
                                   py::object(), context, on_event)
                           .ToPython("_run_node"));
      }
      auto all = RunAll(std::move(runs));
      outputs = co_await std::move(all);
      for (size_t i = 0; i < batch_size; ++i) {
        NodeRun& state = run[run.BatchAt(i)].state;
        state.status = states[i]->status;
        state.output = std::move(states[i]->output);
      }
    }

    for (size_t i = 0; i < batch_size; ++i) {
      const int slot = run.BatchAt(i);
      const plan::Node& node = table.nodes[static_cast<size_t>(slot)];
      Slot& at = run[slot];
      py::handle name = node.name;
      py::object output = std::move(outputs[i]);
      SetItem(node_outputs, name, output);
      at.executed = true;
      if (!at.ran) {
        at.ran = true;
        ++run.ran_count;
      }
      PyObject* count = PyDict_GetItemWithError(visits.ptr(), name.ptr());
      if (count == nullptr && PyErr_Occurred()) throw py::error_already_set();
      static PyObject* const one = PyLong_FromLong(1);
      SetItem(visits, name, count != nullptr ? Steal(PyNumber_Add(count, one)) : Borrow(one));
      at.queued = false;
      py::object resolved = NodeWrites(node.record, name, context, node_outputs, at.state, output);
      const bool success = Truthy(OutField(output, &contracts::NodeOutput::success, "success"));
      py::object failure_text;
      if (success) {
        ++n.succeeded;
        // The writes are in the channels before "node.completed" is delivered, so that the
        // checkpoint the runtime saves for this node holds them: resuming from it keeps them.
        if (resolved && PyDict_Check(resolved.ptr()) && PyDict_GET_SIZE(resolved.ptr()) > 0) {
          channels::ApplyWrites(contracts::ContextMapForWrite(context, contracts::ContextMap::kChannels), resolved,
                                reducers);
        }
        if (listening) {
          py::object chunk = MakeChunkAt(kCompleted, workflow_id, name, NodeStatusOf(contracts::NodeStatus::kCompleted),
                                         contracts::OutputOf(output), py::handle(), py::float_(Now()));
          co_await Emit(on_event, chunk);
        }
      } else if (Truthy(OutField(output, &contracts::NodeOutput::waiting, "waiting"))) {
        if (!waiting_nodes) waiting_nodes = py::list();
        if (PyList_Append(waiting_nodes.ptr(), name.ptr()) < 0) throw py::error_already_set();
        co_await SlicePass();
        just_passed = true;
        continue;
      } else {
        ++n.failed;
        failure_text = OutField(output, &contracts::NodeOutput::error, "error");
        if (failure_text.is_none() || !Truthy(failure_text)) failure_text = Format("node '%S' failed", name);
        if (listening) {
          py::object chunk = MakeChunkAt(kFailed, workflow_id, name, NodeStatusOf(contracts::NodeStatus::kFailed),
                                         py::handle(), failure_text, py::float_(Now()));
          co_await Emit(on_event, chunk);
        }
      }
      bool fired_any = false;
      if (!node.out.empty()) {
        // Routers that decide at once are asked here; a coroutine is made only for one to await.
        size_t at_edge = 0;
        py::object router = RouteWhileFast(self, table, slot, &at_edge, output, context, visits, run, &fired_any);
        if (router) {
          fired_any = co_await RouteAwaiting(self, table, slot, at_edge, std::move(router), output, context, visits,
                                             run, fired_any);
        }
      }
      if (!success && !fired_any) {
        unhandled_failure = true;
        if (!first_unhandled) {
          first_unhandled = Borrow(name.ptr());
          first_unhandled_error = failure_text;
        }
      }
      co_await SlicePass();
      just_passed = true;
    }
  }

  // End.
  const bool any_waiting = static_cast<bool>(waiting_nodes);
  const bool is_waiting = any_waiting && !was_cancelled;
  SettleUnexecuted(table, is_waiting, run, n);
  contracts::WorkflowStatus final_status = was_cancelled       ? contracts::WorkflowStatus::kCancelled
                                   : is_waiting        ? contracts::WorkflowStatus::kWaiting
                                   : unhandled_failure ? contracts::WorkflowStatus::kFailed
                                                       : contracts::WorkflowStatus::kCompleted;
  py::object status = Status(final_status);
  static PyObject* const kRunCancelled = qo::py::Name("workflow.cancelled");
  static PyObject* const kRunWaiting = qo::py::Name("workflow.waiting");
  static PyObject* const kRunFailed = qo::py::Name("workflow.failed");
  static PyObject* const kRunCompleted = qo::py::Name("workflow.completed");
  py::object event_type = Borrow(was_cancelled       ? kRunCancelled
                                 : is_waiting        ? kRunWaiting
                                 : unhandled_failure ? kRunFailed
                                                     : kRunCompleted);
  py::object first_waiting = any_waiting ? Borrow(PyList_GET_ITEM(waiting_nodes.ptr(), 0)) : py::object(py::none());
  if (listening) {
    py::object chunk = MakeChunkFrom(event_type, workflow_id, first_waiting, status);
    co_await Emit(on_event, chunk);
  }

  py::dict output = CompletedOutputs(table, run);
  n.executed = static_cast<Py_ssize_t>(run.ran_count);
  py::object duration = py::float_(elapsed_ms());
  // A run that failed says why: the first node failure that no edge handled.
  py::object error;
  if (final_status == contracts::WorkflowStatus::kFailed && first_unhandled) {
    error = MakeError("NODE_FAILED", first_unhandled_error);
    SetAttr(error, "node_name", first_unhandled);
  }
  co_return MakeResult(definition, output, final_status, n, duration, MakeUsage(n.executed, duration), error,
                       workflow_id, waiting_nodes);
}

// ---- bindings -------------------------------------------------------------------------------

Task<py::object> EmitTask(py::object on_event, py::object chunk) {
  co_await Emit(on_event, chunk);
  co_return py::none();
}

Task<py::object> ControlWait(py::object self) {
  co_await WaitIfPaused(self);
  co_return py::none();
}

py::object MakeStatic(py::handle cls, const char* name, py::handle impl, const char* params, const char* doc) {
  qo::py::QualifiedName qn = qo::py::NameIn(cls, name);
  py::object fn = qo::py::MakeEagerFunction(impl, name, qn.qualname.c_str(), qn.module.c_str(), params, doc);
  py::object wrapped = Steal(PyStaticMethod_New(fn.ptr()));
  py::setattr(cls, name, wrapped);
  return wrapped;
}

}  // namespace

qo::py::PyAwaiter SlicePass() {
  thread_local qo::py::LoopSlicer slicer;
  return slicer.Pass();
}

bool IsEngine(py::handle obj) { return qo::py::IsExactly<Engine>(obj); }

Task<py::object> ExecuteWorkflow(py::object engine, py::object definition, py::object context, py::object control,
                                 py::object resume_from, py::object resume_visits, py::object on_event) {
  return ExecuteWorkflowImpl(std::move(engine), std::move(definition), std::move(context), std::move(control),
                             std::move(resume_from), std::move(resume_visits), std::move(on_event));
}

Task<py::object> ExecuteNode(py::object engine, py::object node, py::object context, py::object on_event) {
  return ExecuteNodeImpl(std::move(engine), std::move(node), std::move(context), std::move(on_event));
}

py::object Executors(py::handle engine) {
  if (IsEngine(engine)) return Of(engine).executors;
  return qo::py::Attr(engine, "_node_executors");
}

}  // namespace qo::mod::runtime::workflow::engine

namespace qo::modules {

void BindRuntimeWorkflowEngine(py::module_& m) {
  namespace en = qo::mod::runtime::workflow::engine;
  m.doc() = "The workflow engine (batched run loop, node execution with retries and time-outs, edge routing) and "
            "the run control that pauses, resumes and cancels one run.";
  py::module_::import("quarlo.runtime.workflow.contracts");
  py::module_::import("quarlo.runtime.workflow.channels");
  py::module_::import("quarlo.runtime.workflow.state_machine");
  py::module_::import("quarlo.runtime.workflow.nodes.common");
  py::module_::import("quarlo.runtime.workflow.edges");

  py::object chunk_cls = py::reinterpret_borrow<py::object>(qo::py::Imported(qo::py::ImportName::kWorkflowChunk));
  py::object awaitable_none = qo::py::Imported(qo::py::ImportName::kTypingAwaitable)[py::none()];
  py::list params;
  params.append(chunk_cls);
  m.attr("EventCallback") =
      qo::py::Imported(qo::py::ImportName::kTypingCallable)[py::make_tuple(params, awaitable_none)];

  qo::py::DefAsync(m, "_emit", &en::EmitTask, "on_event, chunk",
                   "Hands the chunk to the callback and awaits it; does nothing when the callback is None. Errors of "
                   "the callback propagate (TypeError when it returns nothing awaitable).");

  // WorkflowControl.
  py::class_<en::Control> control(m, "WorkflowControl",
                                  "The pause, resume and cancel handle of one run; the run consults it between "
                                  "batches.",
                                  qo::py::GcMembers<en::Control, &en::Control::resume>());
  control.def(py::init([] {
    en::Control c;
    c.resume = qo::py::Imported(qo::py::ImportName::kAsyncioEvent)();
    c.resume.attr("set")();
    c.cancelled = false;
    return c;
  }));
  qo::py::DefPlainProperty(
      control, "_resume", [](py::object self) { return qo::py::Self<en::Control>(self).resume; },
      "The asyncio.Event that is set while the run may go on.");
  control.def_property(
      "cancelled", [](en::Control& c) { return c.cancelled; }, [](en::Control& c, bool v) { c.cancelled = v; },
      "True once the run is to stop; nothing sets it back.");
  control.def_property_readonly(
      "paused", [](en::Control& c) { return !qo::py::Truthy(c.resume.attr("is_set")()); },
      "True while the run is to wait (its flag is clear).");
  control.def(
      "pause", [](en::Control& c) { c.resume.attr("clear")(); }, "Holds the run at its next consultation.");
  control.def(
      "resume", [](en::Control& c) { c.resume.attr("set")(); }, "Lets the run go on; releases every waiter.");
  control.def(
      "cancel",
      [](en::Control& c) {
        c.cancelled = true;
        c.resume.attr("set")();
      },
      "Marks the run cancelled and releases a paused run so that it sees it.");
  qo::py::DefAsync(control, "wait_if_paused", &en::ControlWait, "self",
                   "Returns at once while the run may go on, else when it is resumed or cancelled.");

  // WorkflowEngine.
  py::class_<en::Engine> engine(
      m, "WorkflowEngine",
      "Runs workflow graphs: ready nodes in batches, finished nodes routed along their "
      "edges, with visit limits, retries, time-outs and run events.",
      qo::py::GcMembers<en::Engine, &en::Engine::executors, &en::Engine::routers, &en::Engine::max_concurrency>());
  engine.def(py::init([](py::object node_executors, py::object edge_routers, py::object max_concurrency) {
               en::Engine e;
               e.executors = (!node_executors.is_none() && qo::py::Truthy(node_executors)) ? node_executors
                                                                                            : py::object(py::dict());
               if (edge_routers.is_none()) {
                 using qo::py::ImportName;
                 py::dict routers;
                 for (ImportName cls : {ImportName::kWorkflowSuccessEdge, ImportName::kWorkflowFailureEdge,
                                        ImportName::kWorkflowConditionEdge}) {
                   py::object router = qo::py::Imported(cls)();
                   routers[qo::py::Attr(router, "type")] = router;
                 }
                 e.routers = routers;
               } else {
                 e.routers = edge_routers;
               }
               e.max_concurrency = max_concurrency;
               return e;
             }),
             py::arg("node_executors") = py::none(), py::arg("edge_routers") = py::none(),
             py::arg("max_concurrency") = py::none());
  engine.def_property_readonly(
      "_node_executors", [](en::Engine& e) { return e.executors; }, "Node type -> executor (shared, not copied).");
  engine.def_property_readonly(
      "_edge_routers", [](en::Engine& e) { return e.routers; }, "Edge type -> router (shared, not copied).");
  engine.def_property_readonly(
      "_max_concurrency", [](en::Engine& e) { return e.max_concurrency; },
      "The engine-wide batch size when a definition sets none; None, 0 or negative: no cap.");

  qo::py::DefAsync(engine, "execute_workflow", &en::ExecuteWorkflowImpl,
                   "self, definition, context, control=None, resume_from=None, resume_visits=None, on_event=None",
                   "Runs the definition in the context from its entry nodes to its end and returns the "
                   "WorkflowResult. Rejected definitions, node failures and the visit budget are reported in the "
                   "result; errors of the callback, routers and reducers propagate.");
  en::MakeStatic(engine, "_eligible",
                 qo::py::MakeFast("_eligible",
                                  [](py::handle t, py::handle n, py::handle v, py::handle q) {
                                    return en::Eligible(t, n, v, q);
                                  }),
                 "target, nodes_by_name, visits, queued",
                 "True when the target is a node of the graph, not queued, and below its max_visits.");
  en::MakeStatic(engine, "_resolve_writes",
                 qo::py::MakeFast("_resolve_writes",
                                  [](py::handle n, py::handle w, py::handle c) {
                                    return py::object(en::ResolveWrites(n, w, c));
                                  }),
                 "name, writes, context",
                 "(resolved writes, None), or (None, failed NodeOutput) when writes is not a dict or holds an "
                 "unresolvable reference.");
  qo::py::DefAsync(engine, "_run_node", &en::RunNode, "self, node, context, node_states, on_event",
                   "Runs one node and records its end state in node_states; never raises for a node's ordinary "
                   "error.");
  qo::py::DefAsync(engine, "execute_node", &en::ExecuteNodeImpl, "self, node, context, on_event=None",
                   "Runs one node through its executor: validation, time-out and retries with back-off; its "
                   "NodeOutput.");
  qo::py::DefAsync(engine, "_attempt", &en::Attempt, "self, executor, node, context",
                   "One run of the executor under the node's time-out; errors become a failed NodeOutput.");
  engine.def(
      "register_executor",
      [](en::Engine& e, py::object executor) {
        py::object executors = e.executors;
        en::SetItem(executors, qo::py::Attr(executor, "node_type"), executor);
      },
      py::arg("executor"), "Stores the executor under its node_type, replacing one stored there.");
  qo::py::DefAsync(engine, "route_edge", &en::RouteEdge, "self, edge, node_output, context",
                   "Whether the edge fires for the node output: its router's answer, or the output's success when "
                   "the edge type has no router.");
  m.attr("__all__") = py::list(py::make_tuple("WorkflowEngine", "WorkflowControl", "EventCallback"));
}

}  // namespace qo::modules
