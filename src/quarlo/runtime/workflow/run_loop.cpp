// The run loop of the workflow engine: one run of a definition from its entry nodes to its end.
// Ready nodes run in batches (all of a batch at once: each node starts in batch order and runs until
// it first waits, as asyncio's eager tasks do, and the nodes that wait are gathered; results are
// taken in batch order), each finished node's output is routed along its outgoing edges so that
// further nodes become ready, visit counts end loops, and the run reports its progress as
// WorkflowChunk events to the caller's asynchronous callback. Node failures and rejected definitions
// come back as data; errors of callbacks, routers and reducers reach the caller, and cancellation
// always passes through. A run walks its definition through the node table kept on the definition
// (plan.hpp): slots and edge indexes, with no name maps built per run.
//
// The loop takes its compiled steps for the engine's own methods. An engine whose class (a user's
// subclass) replaces _run_node, execute_node or _attempt has every node run through its _run_node,
// handed the run's node states as NodeState records; one that replaces route_edge, _eligible or
// _resolve_writes has those asked for every edge, fired edge and channel write. Which steps are
// replaced is read once at the start of a run.
//
// Concurrency: event loop thread, GIL held. A run keeps its state in its own frame; an engine is
// shared by every run on it.
#include <algorithm>
#include <limits>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "bridge/numbers.hpp"
#include "bridge/eager_step.hpp"
#include "bridge/names.hpp"
#include "quarlo/runtime/workflow/channels.hpp"
#include "quarlo/runtime/workflow/engine_parts.hpp"
#include "bridge/overrides.hpp"

namespace qo::mod::runtime::workflow::engine::internal {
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
      rejected.short_text = Steal(PyUnicode_FromFormat("node '%S' declares dependencies", name.ptr()));
      // The message holds an em dash, which PyUnicode_FromFormat's ASCII format cannot carry.
      py::object head = Steal(PyUnicode_FromFormat("node '%S' declares dependencies; ordering is edge-driven ",
                                                   name.ptr()));
      rejected.long_text = Steal(PyUnicode_Concat(
          head.ptr(), qo::py::FromUtf8("\xe2\x80\x94 declare EdgeDefinition(source=..., target=...) instead").ptr()));
      return rejected;
    }
  }
  py::object bad = channels::ValidateReducers(reducers);
  if (!bad.is_none()) {
    rejected.code = py::str("UNKNOWN_REDUCER");
    rejected.short_text = Steal(PyUnicode_FromFormat("channel reducer %R is not registered", bad.ptr()));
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
    py::setattr(context, py::handle(qo::py::Name(name)), copy);
  }
}

// The context's defaults filled in, then the definition's node table.
std::shared_ptr<const plan::Table> PrepareRun(py::handle context, py::handle definition, const py::list& nodes,
                                              py::handle edges) {
  FillContextDefault(context, &contracts::WorkflowContext::channels, "channels", definition,
                     &contracts::WorkflowDefinition::channel_defaults, "channel_defaults");
  FillContextDefault(context, &contracts::WorkflowContext::variables, "variables", definition,
                     &contracts::WorkflowDefinition::variables, "variables");
  return plan::TableOf(definition, nodes, edges);
}

// A new NodeState for the node called `name`. Null handles stand for None.
py::object NewState(py::handle name, contracts::NodeStatus status, py::handle output,
                    py::handle started_at = py::handle()) {
  contracts::NodeState state;
  state.node_name = Borrow(name.ptr());
  state.status = NodeStatusOf(status);
  state.output = output ? Borrow(output.ptr()) : py::object(py::none());
  state.started_at = started_at ? Borrow(started_at.ptr()) : py::object(py::none());
  state.completed_at = py::none();
  state.retry_count = py::int_(0);
  state.error = py::none();
  return qo::py::NewInstance(std::move(state));
}

// The status a node state holds, as the run counts it: a member of NodeStatus or what equals one
// (its text); anything else counts as still running, which puts nothing in the run's output.
contracts::NodeStatus StatusOfState(py::handle status) {
  using contracts::NodeStatus;
  constexpr NodeStatus kAll[] = {NodeStatus::kPending, NodeStatus::kRunning, NodeStatus::kCompleted,
                                 NodeStatus::kFailed,  NodeStatus::kSkipped, NodeStatus::kWaiting,
                                 NodeStatus::kRetrying};
  for (NodeStatus s : kAll) {
    if (status.ptr() == NodeStatusOf(s).ptr()) return s;
  }
  for (NodeStatus s : kAll) {
    if (qo::py::Equal(status, NodeStatusOf(s))) return s;
  }
  return NodeStatus::kRunning;
}

// One node of a batch through the engine's replaced _run_node: the call, then its awaitable awaited.
Task<py::object> RunNodeThrough(py::object run_node, py::object node, py::object context, py::object node_states,
                                py::object on_event) {
  PyObject* args[] = {node.ptr(), context.ptr(), node_states.ptr(), on_event.ptr()};
  py::object pending = Steal(PyObject_Vectorcall(run_node.ptr(), args, 4, nullptr));
  py::object output = co_await qo::py::Await(std::move(pending));
  co_return output;
}

bool IsCancelled(py::handle control) {
  if (qo::py::IsUnpatched<Control>(control)) return qo::py::Self<Control>(control).cancelled;
  return Truthy(qo::py::Attr(control, "cancelled"));
}

bool Less(py::handle a, py::handle b) {
  int r = PyObject_RichCompareBool(a.ptr(), b.ptr(), Py_LT);
  if (r < 0) throw py::error_already_set();
  return r == 1;
}

// The size of the next batch off the front of the queue: all of it, at most `limit` when that is
// positive, and at most `remaining` visits when set.
size_t BatchSizeOf(size_t queued, py::handle limit, py::handle remaining) {
  // int(value), held within what a count holds: a bound past it bounds nothing a queue can hold.
  long long take = static_cast<long long>(queued);
  if (!limit.is_none() && Less(py::int_(0), limit)) {
    take = std::min(take, *qo::py::ReadCount(limit, "max_concurrency", qo::py::kNoFloor, qo::py::kAsInt));
  }
  // What the visits' cap leaves (max_total_visits less the visits made).
  if (remaining) take = std::min(take, *qo::py::ReadCount(remaining, "max_total_visits", qo::py::kNoFloor, qo::py::kAsInt));
  return static_cast<size_t>(std::max<long long>(take, 0));
}

// What taking a node's output led to: the event to deliver (null: none), whether the node waits,
// and its output (a failed one when its channel writes could not be resolved).
struct Taken {
  py::object chunk, output, failure_text;
  bool success = false, waiting = false;
};

// One run of execute_workflow: its state and the steps of its loop that take no await. The
// coroutine ExecuteWorkflowImpl drives it, awaiting the events, the nodes and the routers between
// these steps; batch positions `i` index the batch now running.
class WorkflowRun {
 public:
  WorkflowRun(py::object self, py::object definition, py::object context, py::object on_event,
              const py::list& nodes, py::handle edges, py::object reducers, py::object workflow_id, double start,
              Overrides overrides)
      : self_(std::move(self)),
        definition_(std::move(definition)),
        context_(std::move(context)),
        on_event_(std::move(on_event)),
        reducers_(std::move(reducers)),
        workflow_id_(std::move(workflow_id)),
        start_(start),
        held_(PrepareRun(context_, definition_, nodes, edges)),
        table_(*held_),
        slots_(table_.nodes.size(), table_.declared.size()),
        listening_(!on_event_.is_none()),
        executors_(Of(self_).executors),
        engine_limit_(Of(self_).max_concurrency),
        run_node_(std::move(overrides.run_node)),
        resolve_writes_(std::move(overrides.resolve_writes)),
        routing_(std::move(overrides.route_edge), std::move(overrides.eligible)) {
    // A replaced _run_node is handed the run's node states as NodeState records, name -> state.
    if (run_node_) node_states_ = py::dict();
    node_outputs_ = contracts::ContextMapForWrite(context_, contracts::ContextMap::kNodeOutputs);
    qo::py::SetItem(contracts::ContextMapForWrite(context_, contracts::ContextMap::kExtensions),
                    qo::py::Name("_visits"), visits_);
    const contracts::WorkflowDefinition* rec = contracts::AsWorkflow(definition_);
    max_total_ = Field(definition_, rec, &contracts::WorkflowDefinition::max_total_visits, "max_total_visits");
    def_limit_ = Field(definition_, rec, &contracts::WorkflowDefinition::max_concurrency, "max_concurrency");
  }

  const plan::Table& table() const { return table_; }
  RunSlots& slots() { return slots_; }
  Routing& routing() { return routing_; }
  const py::dict& visits() const { return visits_; }
  double ElapsedMs() const { return (Now() - start_) * 1000.0; }

  // The nodes of `resume_from` (name -> output) that the definition has, as completed: their
  // output, state and visit count (from `resume_visits`, else 1) restored; then the entry nodes (no
  // edge leads to them, no resume restored them) queued in declaration order. The names of the
  // restored nodes, sorted (null when none): their edges fire first, in that order.
  py::object Restore(py::handle resume_from, py::handle resume_visits);
  // The slot and output of a restored node, for its edges.
  int RestoredSlot(py::handle name, py::object* output) const {
    *output = qo::py::MappingItem(node_outputs_, name);
    if (!*output) *output = py::none();
    return table_.Slot(name);
  }

  void Cancel() { cancelled_ = true; }
  // Under max_total_visits, the visits left in `*remaining`; once they are spent, the message of
  // the run's failure.
  py::object VisitBudgetSpent(py::object* remaining);
  // The "workflow.failed" event and the result of a run that spent its visits.
  py::object BudgetChunk(py::handle msg) const {
    return MakeChunk("workflow.failed", workflow_id_, py::handle(), Status(contracts::WorkflowStatus::kFailed),
                     py::handle(), py::handle(), msg);
  }
  py::object BudgetResult(py::handle msg) const;

  // The next batch off the queue; its size.
  size_t TakeBatch(py::handle remaining) {
    py::handle limit = (!def_limit_.is_none() && Truthy(def_limit_)) ? def_limit_ : engine_limit_;
    slots_.TakeBatch(BatchSizeOf(slots_.QueueSize(), limit, remaining));
    return slots_.BatchSize();
  }
  // The node at `i` is running: its "node.started" event (null without a callback).
  py::object Started(size_t i);
  // The steps of the node at `i`, and its end taken from them (the batch of one, run in the loop's
  // own frame); the node's output.
  NodeSteps Steps(size_t i) const {
    const plan::Node& node = NodeAt(i);
    return NodeSteps(executors_, node.record, node.name, context_, on_event_, NodeSteps::Errors::kFailNode);
  }
  py::object Took(size_t i, NodeSteps& steps) {
    NodeRun& state = slots_[slots_.BatchAt(i)].state;
    state.status = steps.End();
    state.output = steps.Output();
    return std::move(steps.Output());
  }
  // The node runs of an engine whose _run_node (or what it runs) is replaced: the engine's own
  // _run_node called for the node at `i` (its awaitable), or for each node of the batch (each a
  // coroutine starting with that call); the ends taken from the node states once all are done.
  bool RunsNodesThrough() const { return static_cast<bool>(run_node_); }
  py::object CallRunNode(size_t i) const {
    const plan::Node& node = NodeAt(i);
    PyObject* args[] = {node.record.ptr(), context_.ptr(), node_states_.ptr(), on_event_.ptr()};
    return Steal(PyObject_Vectorcall(run_node_.ptr(), args, 4, nullptr));
  }
  std::vector<py::object> RunNodeCalls() const;
  void TookFromStates();
  // A batch of several: the node runs, each recording its end in its entry of `states`, and the
  // ends taken from them once all are done. A node run holds its state by shared ownership: when
  // the run is cancelled mid-batch, a run that is still unwinding may write to it after this frame
  // is gone.
  std::vector<py::object> BatchRuns(std::vector<std::shared_ptr<NodeRun>>& states) const;
  void TookBatch(std::vector<std::shared_ptr<NodeRun>>& states) {
    for (size_t i = 0; i < states.size(); ++i) {
      NodeRun& state = slots_[slots_.BatchAt(i)].state;
      state.status = states[i]->status;
      state.output = std::move(states[i]->output);
    }
  }

  // Takes the output of the node at `i` into the run: its output and visit recorded, its channel
  // writes applied on success, its event made.
  Taken Take(size_t i, py::object output);
  // Routes the node's edges that decide at once, from `*at` on (see RouteWhileFast).
  py::object RouteFastEdges(size_t i, py::handle output, size_t* at, bool* fired_any) {
    return RouteWhileFast(self_, table_, slots_.BatchAt(i), at, output, context_, visits_, slots_, routing_,
                          fired_any);
  }
  // A failure of the node at `i` that no edge handled fails the run.
  void Routed(size_t i, const Taken& taken, bool fired_any) {
    if (taken.success || fired_any) return;
    unhandled_failure_ = true;
    if (!first_unhandled_) {
      first_unhandled_ = Borrow(NodeAt(i).name.ptr());
      first_unhandled_error_ = taken.failure_text;
    }
  }

  // The run's end: the nodes that never ran settled, its status decided; its last event (null
  // without a callback).
  py::object End();
  py::object Result();

 private:
  const plan::Node& NodeAt(size_t i) const { return table_.nodes[static_cast<size_t>(slots_.BatchAt(i))]; }
  // The output map of the run: name -> output map of every COMPLETED node state that has an output,
  // in the order of the states.
  py::dict CompletedOutputs() const;
  // The channel writes of a successful node's config["writes"], resolved against the context; null
  // when there are none. A write that cannot be resolved turns the node's output into the failed one
  // ResolveWrites (or the engine's replaced _resolve_writes) gives, in `output`, the run's outputs
  // and the node's state (FAILED then), and sets `*failed`. REQUIRES: the node's output is a success.
  py::object NodeWrites(const plan::Node& node, NodeRun& state, py::object& output, bool* failed);

  py::object self_, definition_, context_, on_event_, reducers_, workflow_id_;
  double start_;
  std::shared_ptr<const plan::Table> held_;
  const plan::Table& table_;
  RunSlots slots_;
  bool listening_;
  py::object executors_, engine_limit_;  // the engine's node type -> executor map and batch size
  py::object run_node_, resolve_writes_;  // the engine's replaced steps (null: the compiled ones)
  Routing routing_;
  py::object node_states_;  // name -> NodeState, kept only for a replaced _run_node
  py::dict visits_;
  py::object node_outputs_, max_total_, def_limit_;
  Counts n_;
  py::object waiting_nodes_;  // the list of waiting nodes, made when the first one waits
  bool unhandled_failure_ = false, cancelled_ = false;
  py::object first_unhandled_, first_unhandled_error_;  // the first failed node no edge handled
  contracts::WorkflowStatus final_status_ = contracts::WorkflowStatus::kCompleted;
};

py::object WorkflowRun::Restore(py::handle resume_from, py::handle resume_visits) {
  if (!resume_from.is_none() && Truthy(resume_from)) {
    const bool have_visits = !resume_visits.is_none() && Truthy(resume_visits);
    for (py::handle item : qo::py::Attr(resume_from, "items")()) {
      py::object name = Borrow(PyTuple_GET_ITEM(item.ptr(), 0));
      const int slot = table_.Slot(name);
      if (slot < 0) continue;
      contracts::NodeOutput out;
      out.node_name = name;
      out.success = py::bool_(true);
      out.output = qo::py::DictCopy(PyTuple_GET_ITEM(item.ptr(), 1));
      out.error = py::none();
      out.duration_ms = py::float_(0.0);
      out.waiting = py::bool_(false);
      py::object node_output = qo::py::NewInstance(std::move(out));
      slots_.SetState(slot, contracts::NodeStatus::kCompleted).output = node_output;
      if (node_states_) {
        qo::py::SetItem(node_states_, name, NewState(name, contracts::NodeStatus::kCompleted, node_output));
      }
      qo::py::SetItem(node_outputs_, name, node_output);
      slots_[slot].executed = true;
      py::object count;
      if (have_visits) count = qo::py::MappingItem(resume_visits, name);
      qo::py::SetItem(visits_, name, count ? count : py::object(py::int_(1)));
    }
  }
  for (int slot : table_.declared) {
    if (table_.nodes[static_cast<size_t>(slot)].has_incoming || slots_[slot].executed) continue;
    slots_.Push(slot);
  }
  if (slots_.StateCount() == 0) return py::object();
  py::list restored;
  for (size_t slot = 0; slot < table_.nodes.size(); ++slot) {
    if (slots_[static_cast<int>(slot)].executed) restored.append(table_.nodes[slot].name);
  }
  if (PyList_Sort(restored.ptr()) < 0) throw py::error_already_set();
  return restored;
}

py::object WorkflowRun::VisitBudgetSpent(py::object* remaining) {
  if (max_total_.is_none()) return py::object();
  py::object total = py::int_(0);
  for (py::handle v : visits_.attr("values")()) total = Steal(PyNumber_Add(total.ptr(), v.ptr()));
  if (!Less(total, max_total_)) {
    return Steal(PyUnicode_FromFormat("workflow exceeded max_total_visits=%S", max_total_.ptr()));
  }
  *remaining = Steal(PyNumber_Subtract(max_total_.ptr(), total.ptr()));
  return py::object();
}

py::object WorkflowRun::BudgetResult(py::handle msg) const {
  Counts m = n_;
  m.executed = static_cast<Py_ssize_t>(slots_.ran_count);
  m.skipped = 0;
  for (int slot : table_.declared) {
    if (!slots_[slot].executed) ++m.skipped;
  }
  return MakeResult(definition_, CompletedOutputs(), contracts::WorkflowStatus::kFailed, m, py::float_(ElapsedMs()),
                    MakeUsage(m.executed, ZeroFloat()), MakeError("MAX_VISITS_EXCEEDED", msg), workflow_id_);
}

py::object WorkflowRun::Started(size_t i) {
  static PyObject* const kStarted = qo::py::Name("node.started");
  const int slot = slots_.BatchAt(i);
  slots_.SetState(slot, contracts::NodeStatus::kRunning);
  py::handle name = table_.nodes[static_cast<size_t>(slot)].name;
  py::object now;
  if (node_states_) {
    now = py::float_(Now());
    qo::py::SetItem(node_states_, name, NewState(name, contracts::NodeStatus::kRunning, py::none(), now));
  }
  if (!listening_) return py::object();
  return MakeChunkAt(kStarted, workflow_id_, name, NodeStatusOf(contracts::NodeStatus::kRunning), py::handle(),
                     py::handle(), now ? now : py::object(py::float_(Now())));
}

std::vector<py::object> WorkflowRun::BatchRuns(std::vector<std::shared_ptr<NodeRun>>& states) const {
  const size_t batch_size = slots_.BatchSize();
  std::vector<py::object> runs;
  states.reserve(batch_size);
  runs.reserve(batch_size);
  for (size_t i = 0; i < batch_size; ++i) {
    states.push_back(std::make_shared<NodeRun>(contracts::NodeStatus::kRunning));
    const plan::Node& node = NodeAt(i);
    runs.push_back(RunSteps(executors_, Borrow(node.record.ptr()), Borrow(node.name.ptr()), context_, on_event_,
                            NodeSteps::Errors::kFailNode, states.back(), py::object())
                       .ToPython("_run_node"));
  }
  return runs;
}

std::vector<py::object> WorkflowRun::RunNodeCalls() const {
  const size_t batch_size = slots_.BatchSize();
  std::vector<py::object> runs;
  runs.reserve(batch_size);
  for (size_t i = 0; i < batch_size; ++i) {
    const plan::Node& node = NodeAt(i);
    runs.push_back(RunNodeThrough(run_node_, Borrow(node.record.ptr()), context_, node_states_, on_event_)
                       .ToPython("_run_node"));
  }
  return runs;
}

void WorkflowRun::TookFromStates() {
  for (size_t i = 0; i < slots_.BatchSize(); ++i) {
    py::object entry = qo::py::MappingItem(node_states_, NodeAt(i).name);
    NodeRun& state = slots_[slots_.BatchAt(i)].state;
    if (!entry) {
      state.status = contracts::NodeStatus::kRunning;
      state.output = py::object();
      continue;
    }
    state.status = StatusOfState(qo::py::Attr(entry, "status"));
    state.output = qo::py::Attr(entry, "output");
  }
}

Taken WorkflowRun::Take(size_t i, py::object output) {
  static PyObject* const kCompleted = qo::py::Name("node.completed");
  static PyObject* const kFailed = qo::py::Name("node.failed");
  static PyObject* const one = qo::py::Steal(PyLong_FromLong(1)).release().ptr();
  const int slot = slots_.BatchAt(i);
  const plan::Node& node = table_.nodes[static_cast<size_t>(slot)];
  Slot& at = slots_[slot];
  py::handle name = node.name;
  qo::py::SetItem(node_outputs_, name, output);
  at.executed = true;
  if (!at.ran) {
    at.ran = true;
    ++slots_.ran_count;
  }
  PyObject* count = PyDict_GetItemWithError(visits_.ptr(), name.ptr());
  if (count == nullptr && PyErr_Occurred()) throw py::error_already_set();
  qo::py::SetItem(visits_, name, count != nullptr ? Steal(PyNumber_Add(count, one)) : Borrow(one));
  at.queued = false;
  Taken taken;
  taken.success = Truthy(OutField(output, &contracts::NodeOutput::success, "success"));
  py::object resolved;
  if (taken.success) {
    // A write that cannot be resolved failed the node.
    bool failed = false;
    resolved = NodeWrites(node, at.state, output, &failed);
    if (failed) taken.success = false;
  }
  if (taken.success) {
    ++n_.succeeded;
    // The writes are in the channels before "node.completed" is delivered, so that the checkpoint
    // the runtime saves for this node holds them: resuming from it keeps them.
    if (resolved && PyDict_Check(resolved.ptr()) && PyDict_GET_SIZE(resolved.ptr()) > 0) {
      channels::ApplyWrites(contracts::ContextMapForWrite(context_, contracts::ContextMap::kChannels), resolved,
                            reducers_);
    }
    if (listening_) {
      taken.chunk = MakeChunkAt(kCompleted, workflow_id_, name, NodeStatusOf(contracts::NodeStatus::kCompleted),
                                contracts::OutputOf(output), py::handle(), py::float_(Now()));
    }
  } else if (Truthy(OutField(output, &contracts::NodeOutput::waiting, "waiting"))) {
    taken.waiting = true;
    if (!waiting_nodes_) waiting_nodes_ = py::list();
    if (PyList_Append(waiting_nodes_.ptr(), name.ptr()) < 0) throw py::error_already_set();
  } else {
    ++n_.failed;
    taken.failure_text = OutField(output, &contracts::NodeOutput::error, "error");
    if (taken.failure_text.is_none() || !Truthy(taken.failure_text)) {
      taken.failure_text = Steal(PyUnicode_FromFormat("node '%S' failed", name.ptr()));
    }
    if (listening_) {
      taken.chunk = MakeChunkAt(kFailed, workflow_id_, name, NodeStatusOf(contracts::NodeStatus::kFailed),
                                py::handle(), taken.failure_text, py::float_(Now()));
    }
  }
  taken.output = std::move(output);
  return taken;
}

py::object WorkflowRun::NodeWrites(const plan::Node& node, NodeRun& state, py::object& output, bool* failed) {
  py::object config = NodeField(node.record, &contracts::NodeDefinition::config, "config");
  if (config.is_none()) return py::object();
  if (PyDict_CheckExact(config.ptr()) && PyDict_GET_SIZE(config.ptr()) == 0) return py::object();
  py::object writes = qo::py::MappingItem(config, "writes");
  if (!writes) return py::object();
  py::object resolved, failure;
  if (resolve_writes_) {
    PyObject* args[] = {node.name.ptr(), writes.ptr(), context_.ptr()};
    py::object pair = Steal(PyObject_Vectorcall(resolve_writes_.ptr(), args, 3, nullptr));
    resolved = Steal(PySequence_GetItem(pair.ptr(), 0));
    failure = Steal(PySequence_GetItem(pair.ptr(), 1));
  } else {
    py::tuple pair = ResolveWrites(node.name, writes, context_);
    resolved = pair[0];
    failure = pair[1];
  }
  if (failure.is_none()) return resolved;
  *failed = true;
  output = failure;
  qo::py::SetItem(node_outputs_, node.name, output);
  state.status = contracts::NodeStatus::kFailed;
  state.output = output;
  if (node_states_) {
    py::object entry = qo::py::MappingItem(node_states_, node.name);
    if (entry) {
      py::setattr(entry, py::handle(qo::py::Name("status")), NodeStatusOf(contracts::NodeStatus::kFailed));
      py::setattr(entry, py::handle(qo::py::Name("output")), output);
      py::setattr(entry, py::handle(qo::py::Name("error")), OutField(output, &contracts::NodeOutput::error, "error"));
    }
  }
  return py::object();
}

py::dict WorkflowRun::CompletedOutputs() const {
  py::dict output;
  for (size_t i = 0; i < slots_.StateCount(); ++i) {
    const int slot = slots_.StateAt(i);
    const NodeRun& state = slots_[slot].state;
    if (state.status != contracts::NodeStatus::kCompleted || !state.output || state.output.is_none()) continue;
    qo::py::SetItem(output, table_.nodes[static_cast<size_t>(slot)].name, contracts::OutputOf(state.output));
  }
  return output;
}

py::object WorkflowRun::End() {
  const bool is_waiting = static_cast<bool>(waiting_nodes_) && !cancelled_;
  for (int slot : table_.declared) {
    if (slots_[slot].executed) continue;
    if (is_waiting) {
      slots_.SetState(slot, contracts::NodeStatus::kPending);
    } else {
      ++n_.skipped;
      slots_.SetState(slot, contracts::NodeStatus::kSkipped);
    }
  }
  static PyObject* const kRunCancelled = qo::py::Name("workflow.cancelled");
  static PyObject* const kRunWaiting = qo::py::Name("workflow.waiting");
  static PyObject* const kRunFailed = qo::py::Name("workflow.failed");
  static PyObject* const kRunCompleted = qo::py::Name("workflow.completed");
  PyObject* event_type = kRunCompleted;
  if (cancelled_) {
    final_status_ = contracts::WorkflowStatus::kCancelled;
    event_type = kRunCancelled;
  } else if (is_waiting) {
    final_status_ = contracts::WorkflowStatus::kWaiting;
    event_type = kRunWaiting;
  } else if (unhandled_failure_) {
    final_status_ = contracts::WorkflowStatus::kFailed;
    event_type = kRunFailed;
  }
  if (!listening_) return py::object();
  py::object first_waiting =
      waiting_nodes_ ? Borrow(PyList_GET_ITEM(waiting_nodes_.ptr(), 0)) : py::object(py::none());
  return MakeChunkFrom(Borrow(event_type), workflow_id_, first_waiting, Status(final_status_));
}

py::object WorkflowRun::Result() {
  py::dict output = CompletedOutputs();
  n_.executed = static_cast<Py_ssize_t>(slots_.ran_count);
  py::object duration = py::float_(ElapsedMs());
  // A run that failed says why: the first node failure that no edge handled.
  py::object error;
  if (final_status_ == contracts::WorkflowStatus::kFailed && first_unhandled_) {
    error = MakeError("NODE_FAILED", first_unhandled_error_);
    py::setattr(error, py::handle(qo::py::Name("node_name")), first_unhandled_);
  }
  return MakeResult(definition_, output, final_status_, n_, duration, MakeUsage(n_.executed, duration), error,
                    workflow_id_, waiting_nodes_);
}

// The restored nodes' edges, fired in name order before the first batch.
Task<py::object> RouteRestored(WorkflowRun& run, py::object self, py::object context, py::object restored) {
  for (py::handle name : restored) {
    py::object output;
    const int slot = run.RestoredSlot(name, &output);
    size_t at = 0;
    bool fired_any = false;
    py::object pending = RouteWhileFast(self, run.table(), slot, &at, output, context, run.visits(), run.slots(),
                                        run.routing(), &fired_any);
    if (pending) {
      co_await RouteAwaiting(self, run.table(), slot, at, std::move(pending), output, context, run.visits(),
                             run.slots(), run.routing(), fired_any);
    }
    co_await SlicePass();
  }
  co_return py::none();
}

}  // namespace

qo::py::PyAwaiter WaitIfPaused(py::handle control) {
  if (qo::py::IsUnpatched<Control>(control)) {
    Control& c = qo::py::Self<Control>(control);
    static PyObject* is_set = qo::py::Name("is_set");
    py::object set = Steal(PyObject_CallMethodNoArgs(c.resume.ptr(), is_set));
    if (set.ptr() == Py_True) return qo::py::PyAwaiter::Ready(py::none());
    return qo::py::PyAwaiter(Steal(PyObject_CallMethodNoArgs(c.resume.ptr(), qo::py::Name("wait"))));
  }
  return qo::py::PyAwaiter(Steal(PyObject_CallMethodNoArgs(control.ptr(), qo::py::Name("wait_if_paused"))));
}

Task<py::object> ExecuteWorkflowImpl(py::object self, py::object definition, py::object context, py::object control,
                                     py::object resume_from, py::object resume_visits, py::object on_event) {
  const double start = Now();
  py::object workflow_id = CtxField(context, &contracts::WorkflowContext::workflow_id, "workflow_id");
  const contracts::WorkflowDefinition* rec = contracts::AsWorkflow(definition);
  py::object nodes_field = Field(definition, rec, &contracts::WorkflowDefinition::nodes, "nodes");
  py::object edges_field = Field(definition, rec, &contracts::WorkflowDefinition::edges, "edges");
  // The definition's own lists when they are lists (the node table checks they are unchanged),
  // else lists taken of them once.
  py::list nodes = PyList_CheckExact(nodes_field.ptr()) ? py::list(Borrow(nodes_field.ptr()))
                                                        : py::list(Steal(PySequence_List(nodes_field.ptr())));
  py::object edges = PyList_CheckExact(edges_field.ptr()) ? edges_field
                                                          : py::object(Steal(PySequence_List(edges_field.ptr())));
  py::object reducers = Field(definition, rec, &contracts::WorkflowDefinition::channels, "channels");

  // Validation: nothing in the context is touched before both checks pass.
  if (Rejection rejected = CheckDefinition(nodes, reducers); rejected.code) {
    py::object chunk =
        MakeChunk("workflow.failed", workflow_id, py::handle(), Status(contracts::WorkflowStatus::kFailed),
                  py::handle(), py::handle(), rejected.short_text);
    co_await Emit(on_event, chunk);
    Counts n;
    n.skipped = PyList_GET_SIZE(nodes.ptr());
    co_return MakeResult(definition, py::dict(), contracts::WorkflowStatus::kFailed, n,
                         py::float_((Now() - start) * 1000.0), MakeUsage(0, ZeroFloat()),
                         MakeError(rejected.code.cast<std::string>().c_str(), rejected.long_text), workflow_id);
  }

  WorkflowRun run(self, definition, context, on_event, nodes, edges, reducers, workflow_id, start, OverridesOf(self));
  py::object restored = run.Restore(resume_from, resume_visits);
  if (restored) co_await RouteRestored(run, self, context, std::move(restored));

  bool just_passed = false;  // the last unit ended with the slicer's check: no work since
  std::vector<py::object> outputs;  // of a batch, in batch order; kept from batch to batch
  while (!run.slots().QueueEmpty()) {
    if (!just_passed) co_await SlicePass();
    just_passed = false;
    if (!control.is_none()) {
      co_await WaitIfPaused(control);
      if (IsCancelled(control)) {
        run.Cancel();
        break;
      }
    }
    py::object remaining;
    if (py::object spent = run.VisitBudgetSpent(&remaining)) {
      py::object chunk = run.BudgetChunk(spent);
      co_await Emit(on_event, chunk);
      co_return run.BudgetResult(spent);
    }
    const size_t batch_size = run.TakeBatch(remaining);
    for (size_t i = 0; i < batch_size; ++i) {
      py::object chunk = run.Started(i);
      if (chunk) co_await Emit(on_event, chunk);
    }
    outputs.resize(batch_size);
    if (run.RunsNodesThrough()) {
      // The engine's class replaced how a node runs: its own _run_node for every node of the batch.
      if (batch_size == 1) {
        py::object output = co_await qo::py::Await(run.CallRunNode(0));
        outputs[0] = std::move(output);
      } else {
        auto all = RunAll(run.RunNodeCalls());
        outputs = co_await std::move(all);
      }
      run.TookFromStates();
    } else if (batch_size == 1) {
      // A batch of one runs in this frame: the node's steps driven here, without a coroutine of
      // their own down to the executor's awaits.
      NodeSteps steps = run.Steps(0);
      for (bool more = steps.Advance(py::object()); more;) {
        py::object got;
        try {
          got = co_await steps.Awaitable();
        } catch (...) {
          more = steps.Raised();
          continue;
        }
        more = steps.Advance(std::move(got));
      }
      outputs[0] = run.Took(0, steps);
    } else {
      std::vector<std::shared_ptr<NodeRun>> states;
      auto all = RunAll(run.BatchRuns(states));
      outputs = co_await std::move(all);
      run.TookBatch(states);
    }

    for (size_t i = 0; i < batch_size; ++i) {
      Taken taken = run.Take(i, std::move(outputs[i]));
      if (taken.chunk) co_await Emit(on_event, taken.chunk);
      if (!taken.waiting) {
        // Routers that decide at once are asked here; a coroutine is made only for one to await.
        bool fired_any = false;
        size_t at = 0;
        py::object pending = run.RouteFastEdges(i, taken.output, &at, &fired_any);
        if (pending) {
          fired_any = co_await RouteAwaiting(self, run.table(), run.slots().BatchAt(i), at, std::move(pending),
                                             taken.output, context, run.visits(), run.slots(), run.routing(),
                                             fired_any);
        }
        run.Routed(i, taken, fired_any);
      }
      co_await SlicePass();
      just_passed = true;
    }
  }

  py::object chunk = run.End();
  if (chunk) co_await Emit(on_event, chunk);
  co_return run.Result();
}

}  // namespace qo::mod::runtime::workflow::engine::internal

namespace qo::mod::runtime::workflow::engine {

qo::py::PyAwaiter SlicePass() {
  thread_local qo::py::LoopSlicer slicer [[gnu::tls_model("initial-exec")]];
  return slicer.Pass();
}

qo::py::Task<std::vector<py::object>> RunAll(std::vector<py::object> runs) {
  std::vector<py::object> outputs(runs.size());
  std::vector<py::object> waiting_runs;
  std::vector<size_t> waiting_at;
  std::exception_ptr started_error;
  for (size_t i = 0; i < runs.size(); ++i) {
    // Each run takes its steps in a copy of the caller's context, as a task of its own would, so
    // that a context variable one node sets reaches neither its siblings nor the caller.
    py::object run_context = internal::Steal(PyContext_CopyCurrent());
    if (PyContext_Enter(run_context.ptr()) < 0) throw py::error_already_set();
    PyObject* produced = nullptr;
    PySendResult step = PyIter_Send(runs[i].ptr(), Py_None, &produced);
    std::optional<py::error_already_set> raised;
    if (step == PYGEN_ERROR) raised.emplace();
    if (PyContext_Exit(run_context.ptr()) < 0) throw py::error_already_set();
    if (step == PYGEN_RETURN) {
      outputs[i] = internal::Steal(produced);
    } else if (step == PYGEN_NEXT) {
      waiting_runs.push_back(qo::py::ContinueInTask(runs[i], internal::Steal(produced), run_context, "run"));
      waiting_at.push_back(i);
    } else {
      started_error = std::make_exception_ptr(std::move(*raised));
      break;
    }
  }
  if (started_error) {
    // Runs already waiting finish as tasks of their own, as under gather; the error goes on.
    py::handle ensure_future = qo::py::Imported(qo::py::ImportName::kAsyncioEnsureFuture);
    for (const py::object& run : waiting_runs) ensure_future(run);
    std::rethrow_exception(started_error);
  }
  if (waiting_runs.size() == 1) {
    py::object out = co_await qo::py::Await(waiting_runs[0]);
    outputs[waiting_at[0]] = std::move(out);
  } else if (!waiting_runs.empty()) {
    py::object results = co_await qo::py::Gather(waiting_runs);
    size_t k = 0;
    for (py::handle out : results) outputs[waiting_at[k++]] = internal::Borrow(out.ptr());
  }
  co_return outputs;
}

}  // namespace qo::mod::runtime::workflow::engine
