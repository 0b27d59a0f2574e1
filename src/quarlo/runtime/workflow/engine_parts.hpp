// The parts of the workflow engine (quarlo.runtime.workflow.engine) that its files share: the
// engine's and the run control's fields, reading and making the workflow records a run touches
// (run_records.cpp), the steps of one node (node_steps.cpp), edge routing (routing.cpp) and the
// working state of one run (its slots and ready queue), which the run loop (run_loop.cpp) drives.
// Only the engine's own files include this header; other modules use engine.hpp.
//
// Concurrency: event loop thread, GIL held.
#pragma once

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include "bridge/bridge.hpp"
#include "quarlo/runtime/workflow/contracts.hpp"
#include "quarlo/runtime/workflow/edges.hpp"
#include "quarlo/runtime/workflow/engine.hpp"
#include "quarlo/runtime/workflow/plan.hpp"

namespace qo::mod::runtime::workflow::engine::internal {
namespace py = pybind11;
namespace contracts = qo::mod::runtime::workflow::contracts;
namespace plan = qo::mod::runtime::workflow::plan;
using qo::py::Borrow;
using qo::py::Steal;
using qo::py::Task;
using qo::py::Truthy;

struct Engine {
  py::object executors;        // node type -> executor; possibly the caller's own map
  py::object routers;          // edge type -> router; possibly the caller's own map
  py::object max_concurrency;  // int or None, unchecked
};

struct Control {
  py::object resume;  // asyncio.Event: set while the run may go on
  bool cancelled = false;
};

inline Engine& Of(py::handle self) { return qo::py::Self<Engine>(self); }

// ---- a user's engine class (engine.cpp) -----------------------------------------------------

// The engine's own steps that a run calls through Python: the bound methods of a user's subclass
// (or of attributes set on the engine) that replace what the compiled steps would do; null where
// the compiled step stands for the method. Read once at the start of a run.
struct Overrides {
  py::object run_node;        // self._run_node, when _run_node, execute_node or _attempt is replaced
  py::object route_edge;      // self.route_edge
  py::object eligible;        // self._eligible
  py::object resolve_writes;  // self._resolve_writes
};
Overrides OverridesOf(py::handle self);
// self.execute_node when it is replaced, else null.
py::object ExecuteNodeOverride(py::handle self);
// self._attempt when it is replaced, else null.
py::object AttemptOverride(py::handle self);

// ---- reading records ------------------------------------------------------------------------

// A field of a workflow record: from the C++ record for the exact bound class, else by attribute.
template <class T>
py::object Field(py::handle obj, const T* rec, py::object T::*member, const char* name) {
  if (rec != nullptr) return rec->*member;
  return qo::py::Attr(obj, name);
}

inline py::object NodeField(py::handle n, py::object contracts::NodeDefinition::*m, const char* name) {
  return Field(n, contracts::AsNode(n), m, name);
}
inline py::object EdgeField(py::handle e, py::object contracts::EdgeDefinition::*m, const char* name) {
  return Field(e, contracts::AsEdge(e), m, name);
}
inline py::object WorkflowField(py::handle w, py::object contracts::WorkflowDefinition::*m, const char* name) {
  return Field(w, contracts::AsWorkflow(w), m, name);
}
inline py::object OutField(py::handle o, py::object contracts::NodeOutput::*m, const char* name) {
  return Field(o, contracts::AsNodeOutput(o), m, name);
}
inline py::object CtxField(py::handle x, py::object contracts::WorkflowContext::*m, const char* name) {
  return Field(x, contracts::AsContext(x), m, name);
}
// An output's metadata to read (a record's unmade dict reads as a new empty one, left unmade).
inline py::object OutMetadata(py::handle o) {
  if (const contracts::NodeOutput* rec = contracts::AsNodeOutput(o)) return rec->metadata.Peek();
  return qo::py::Attr(o, "metadata");
}

// The status a node's run ends with: COMPLETED on success, WAITING when it waits, FAILED otherwise.
inline contracts::NodeStatus EndStatus(py::handle output) {
  if (Truthy(OutField(output, &contracts::NodeOutput::success, "success"))) return contracts::NodeStatus::kCompleted;
  if (Truthy(OutField(output, &contracts::NodeOutput::waiting, "waiting"))) return contracts::NodeStatus::kWaiting;
  return contracts::NodeStatus::kFailed;
}

// ---- making records (run_records.cpp) -------------------------------------------------------

// The enumeration members of a run status and of a node status, looked up once and kept (the
// members live as long as their class, the process).
py::object Status(contracts::WorkflowStatus s);
py::object NodeStatusOf(contracts::NodeStatus s);
// 0.0, made once: floats are immutable, and results carry several.
py::object ZeroFloat();
double Now();

// A chunk stamped with `timestamp` (a float read when the caller built it); `event_type` is an
// interned name. Null handles stand for None.
py::object MakeChunkAt(PyObject* event_type, py::handle workflow_id, py::handle node_name, py::handle node_status,
                       py::handle output, py::handle error, py::handle timestamp);
// A chunk stamped now.
py::object MakeChunk(const char* event_type, py::handle workflow_id, py::handle node_name, py::handle status,
                     py::handle node_status, py::handle output, py::handle error);
py::object MakeChunkFrom(py::handle event_type, py::handle workflow_id, py::handle node_name, py::handle status);
// `duration_ms` is a float object, which the result may share.
py::object MakeUsage(Py_ssize_t executed, py::handle duration_ms);
py::object MakeError(const char* code, py::handle message);

struct Counts {
  Py_ssize_t executed = 0, succeeded = 0, failed = 0, skipped = 0;
};

// The result's metadata holds the run's workflow id, and the list of waiting nodes when some wait.
py::object MakeResult(py::handle definition, py::object output, contracts::WorkflowStatus status, const Counts& n,
                      py::handle duration_ms, py::object usage, py::object error, py::handle workflow_id,
                      py::handle waiting_nodes = py::handle());

// A failed NodeOutput for the node called `name`.
py::object FailNamed(py::handle name, py::handle message);

// The awaitable of one event delivery: on_event(chunk), or nothing without a callback.
qo::py::PyAwaiter Emit(py::handle on_event, py::handle chunk);

// The message text of an exception object: str(exc).
py::object MessageOf(py::handle exc);

// The exception object of the error being handled; rethrows it unless it is ordinary. A Python
// error is read without restoring it, so that the very error can still be rethrown.
// REQUIRES: called inside a catch handler.
py::object OrdinaryErrorOrRethrow();

// ---- one node (node_steps.cpp) --------------------------------------------------------------

// Where one node stands in a run: its status, and its output (null while it has none).
struct NodeRun {
  contracts::NodeStatus status;
  py::object output;

  explicit NodeRun(contracts::NodeStatus s) : status(s) {}
};

// The steps of one node's run, without a coroutine of their own: the executor looked up by node
// type, its validation, then its execution (the executor awaited directly for a node of one attempt
// without a time-out; otherwise the attempts under the node's time-out and retry policy, which have
// a coroutine of their own). Whoever runs a node drives them between its own awaits:
//
//   for (bool more = steps.Advance(py::object()); more;) {
//     py::object got;
//     try {
//       got = co_await steps.Awaitable();
//     } catch (...) {
//       more = steps.Raised();
//       continue;
//     }
//     more = steps.Advance(std::move(got));
//   }
//
// and then reads Output() and EndStatus(). The run loop drives a batch of one node in its own frame
// this way; execute_node, _run_node and each node of a larger batch go through RunSteps.
// Between them the steps hold the node's objects borrowed from the driving frame.
class NodeSteps {
 public:
  // How errors of the lookup, the validation and the attempts end: execute_node lets them reach its
  // caller; the run loop and _run_node turn each ordinary one into the node's failed output. An
  // ordinary error of a single attempt's executor is the node's failed output either way;
  // cancellation always passes.
  enum class Errors { kReachCaller, kFailNode };

  // `executors` is the engine's node type -> executor map, `name` the node's name (null: read from
  // the node), `attempt` the engine's replaced _attempt, called for every attempt (null: the
  // compiled attempt). REQUIRES: the six objects outlive the steps (the driving frame holds them).
  NodeSteps(py::handle executors, py::handle node, py::handle name, py::handle context, py::handle on_event,
            Errors errors, py::handle attempt = py::handle())
      : executors_(executors),
        node_(node),
        context_(context),
        on_event_(on_event),
        attempt_(attempt),
        name_(name ? Borrow(name.ptr()) : py::object()),
        errors_(errors) {}

  // Takes what the last awaitable gave (nothing at the start) and takes the steps up to the next
  // await: true when Awaitable() is to be awaited next, false once the node's output is made.
  bool Advance(py::object got);
  // The same after the last awaitable (or a step) raised. REQUIRES: called inside a catch handler.
  bool Raised();
  qo::py::PyAwaiter Awaitable();

  py::object& Output() { return output_; }
  // The message of an error that became the node's failed output (kFailNode), else null.
  const py::object& ErrorText() const { return error_text_; }
  // The status the node ends with. REQUIRES: Advance or Raised returned false.
  contracts::NodeStatus End() const { return error_text_ ? contracts::NodeStatus::kFailed : EndStatus(output_); }

 private:
  enum class Stage { kLookup, kValidate, kExecute, kAttempts, kFinish, kDone };
  bool Steps(py::object got);
  bool Finish();

  py::handle executors_, node_, context_, on_event_, attempt_;
  py::object name_;
  Errors errors_;
  Stage stage_ = Stage::kLookup;
  const contracts::NodeDefinition* rec_ = nullptr;  // the node's C++ record, read once (null: by attribute)
  bool count_retries_ = false;  // one attempt under a retry policy: the output's metadata says 0 retries
  py::object executor_, pending_, output_, error_text_;  // pending_: the awaitable of the stage
};

// Runs a node's steps (NodeSteps of these arguments) in a coroutine of its own, which holds them,
// and records its end in `into` (when set) or in `state` (a NodeState the caller handed in, when
// set); the node's output.
Task<py::object> RunSteps(py::object executors, py::object node, py::object name, py::object context,
                          py::object on_event, NodeSteps::Errors errors, std::shared_ptr<NodeRun> into,
                          py::object state, py::object attempt = py::object());

// engine.execute_node(node, context, on_event): errors of the lookup and validation reach the caller.
Task<py::object> ExecuteNodeImpl(py::object self, py::object node, py::object context, py::object on_event);
// engine._run_node(node, context, node_states, on_event).
Task<py::object> RunNode(py::object self, py::object node, py::object context, py::object node_states,
                         py::object on_event);
// One run of the executor under the node's time-out; an ordinary error or the time-out becomes the
// node's failed output. Attempt is its binding, engine._attempt(executor, node, context).
Task<py::object> AttemptOnce(py::object executor, py::object node, py::object context);
Task<py::object> Attempt(py::object self, py::object executor, py::object node, py::object context);
// (resolved writes, None), or (None, failed NodeOutput) when writes is not a dict or holds an
// unresolvable reference.
py::tuple ResolveWrites(py::handle name, py::handle writes, py::handle context);

// ---- the working state of one run -----------------------------------------------------------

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

// The slots and the ready queue (a ring) with the batch taken off it, allocated once per run.
// Through an edge a slot waits in the queue at most once, so the declared nodes and the slots
// together usually bound the queue; a name declared twice (queued once per declaration) can take it
// further, and the ring then grows.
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

// ---- edges (routing.cpp) --------------------------------------------------------------------

// engine.route_edge(edge, node_output, context).
Task<py::object> RouteEdge(py::object self, py::object edge, py::object node_output, py::object context);
// engine._eligible: the target is a node of the graph, not queued, and below its max_visits.
bool Eligible(py::handle target, py::handle nodes_by_name, py::handle visits, py::handle queued);

// What one run routes its edges with: the engine's replaced route_edge and _eligible (null: the
// compiled steps), and the built-in decision of each router the run has met, found once per router.
class Routing {
 public:
  Routing(py::object route_edge, py::object eligible)
      : route_edge_(std::move(route_edge)), eligible_(std::move(eligible)) {}

  const py::object& route_edge() const { return route_edge_; }
  const py::object& eligible() const { return eligible_; }
  // The run's nodes_by_name for a replaced _eligible: name -> node, made on its first call.
  py::handle NodesByName(const plan::Table& table);
  // edges::BuiltinOf(router), asked once per router object in a run (the run holds the router, so
  // its address stays its own). The class's part of the answer is cached beyond the run.
  edges::Builtin KindOf(const py::object& router);

 private:
  py::object route_edge_, eligible_, nodes_by_name_;
  // The routers met so far: the first few in place (a run meets one to three), more beyond.
  static constexpr size_t kInPlace = 3;
  std::pair<py::object, edges::Builtin> first_kinds_[kInPlace];
  size_t first_count_ = 0;
  std::vector<std::pair<py::object, edges::Builtin>> more_kinds_;
};

// Routes the outgoing edges of `slot` from `*at` on while their routers decide without a
// coroutine, queueing each fired edge's eligible target; returns the awaitable that decides the
// edge at `*at` (its router's evaluate, or the replaced route_edge, already called), or null once
// every edge is routed. `visits` is the run's own dict.
py::object RouteWhileFast(py::handle self, const plan::Table& table, int slot, size_t* at, py::handle output,
                          py::handle context, py::handle visits, RunSlots& ready, Routing& routing, bool* fired_any);
// Routing of a node's outgoing edges goes on here from the edge at `at`, whose decision `pending`
// must be awaited (RouteWhileFast stopped there); true when some edge fired, counting `fired_any`
// so far. `table`, `ready` and `routing` belong to the awaiting run.
Task<bool> RouteAwaiting(py::object self, const plan::Table& table, int slot, size_t at, py::object pending,
                         py::object output, py::object context, py::object visits, RunSlots& ready, Routing& routing,
                         bool fired_any);

// ---- the run loop (run_loop.cpp) ------------------------------------------------------------

// engine.execute_workflow(definition, context, control, resume_from, resume_visits, on_event).
Task<py::object> ExecuteWorkflowImpl(py::object self, py::object definition, py::object context, py::object control,
                                     py::object resume_from, py::object resume_visits, py::object on_event);
// The control's wait_if_paused (no suspension while it is running).
qo::py::PyAwaiter WaitIfPaused(py::handle control);

}  // namespace qo::mod::runtime::workflow::engine::internal
