// The workflow records of quarlo.runtime.workflow.contracts as C++ structs, shared by the workflow
// modules: the definition records (nodes, edges, workflows with their dictionary form) and the run
// records. Every field is a Python object stored unchanged (NodeOutput's output and metadata made on first read):
// the records check and convert nothing,
// so inputs, variables, channel values and outputs stay the caller's own Python values.
//
// Concurrency: the py::object members need the GIL to be read, copied or dropped.
#pragma once

#include <memory>
#include <string>
#include <utility>

#include "bridge/bridge.hpp"
#include "bridge/record_fields.hpp"
#include "bridge/sliced_drop.hpp"

namespace qo::mod::runtime::workflow::contracts {
namespace py = pybind11;

enum class WorkflowStatus { kCreated, kQueued, kRunning, kWaiting, kPaused, kCheckpointed, kCompleted, kFailed,
                            kCancelled, kArchived };
enum class NodeStatus { kPending, kRunning, kCompleted, kFailed, kSkipped, kWaiting, kRetrying };

struct NodeDefinition {
  py::object name, node_type, config, timeout, retry_policy, compensation, dependencies, max_visits, metadata;
};

struct EdgeDefinition {
  py::object source, target, edge_type, condition, config, metadata;
};

// What the engine derives from a definition and keeps on the record between runs (its node table).
// The record gives the collector the objects it holds.
class DefinitionCache {
 public:
  virtual ~DefinitionCache() = default;
  virtual int Traverse(visitproc visit, void* arg) const = 0;
};

// The slot of a definition record that holds its cache. A copy of the record starts without one:
// two records never share a cache, so the collector sees each object it holds through one record.
class DefinitionCacheSlot {
 public:
  DefinitionCacheSlot() = default;
  DefinitionCacheSlot(const DefinitionCacheSlot&) {}
  DefinitionCacheSlot& operator=(const DefinitionCacheSlot&) {
    value_.reset();
    return *this;
  }
  DefinitionCacheSlot(DefinitionCacheSlot&& o) noexcept : value_(std::move(o.value_)) {}
  DefinitionCacheSlot& operator=(DefinitionCacheSlot&& o) noexcept {
    value_ = std::move(o.value_);
    return *this;
  }

  const std::shared_ptr<DefinitionCache>& get() const { return value_; }
  void set(std::shared_ptr<DefinitionCache> value) { value_ = std::move(value); }
  void reset() { value_.reset(); }
  int Traverse(visitproc visit, void* arg) const { return value_ ? value_->Traverse(visit, arg) : 0; }

 private:
  std::shared_ptr<DefinitionCache> value_;
};

struct WorkflowDefinition {
  py::object name, version, description, nodes, edges, input_schema, output_schema, variables, tags, category,
      enabled, max_concurrency, channels, channel_defaults, max_total_visits, metadata;
  // The engine's node table of this definition; checked against the fields above before each use.
  mutable DefinitionCacheSlot cache;

  int TraverseHidden(visitproc visit, void* arg) const { return cache.Traverse(visit, arg); }
  void ClearHidden() { cache.reset(); }
};

// `details` is made on first read: the engine's failure records leave it empty.
struct WorkflowError {
  py::object code, message, node_name;
  qo::py::LazyDict details;
};

struct WorkflowRequest {
  py::object workflow_name, workflow_version, input, user_id, session_id, tenant_id, timeout, checkpoint_interval,
      metadata;
};

// Its maps are made on first read (a context built for a run that sets up its own costs no empty
// dicts); C++ code reads them through ContextMap.
struct WorkflowContext {
  py::object workflow_id, workflow_name, input;
  qo::py::LazyDict variables, channels, node_outputs;
  py::object user_id, session_id, tenant_id;
  qo::py::LazyDict extensions;
};

// One per node run. Its output and metadata dicts are made on first read, so an output of texts and
// numbers (a failure, a node that returns a plain value) stays out of the cyclic collector.
struct NodeOutput {
  py::object node_name, success;
  qo::py::LazyDict output;
  py::object error, duration_ms, waiting;
  qo::py::LazyDict metadata;
};

struct NodeState {
  py::object node_name, status, output, started_at, completed_at, retry_count, error;
};

struct NodeUsage {
  py::object tokens, cost, duration_ms;
};

// `node_usage` is made on first read: the engine leaves it empty.
struct WorkflowUsage {
  py::object total_nodes_executed, total_duration_ms, total_tokens, total_cost;
  qo::py::LazyDict node_usage;
};

struct WorkflowResult {
  py::object workflow_name, workflow_version, output, status, nodes_executed, nodes_succeeded, nodes_failed,
      nodes_skipped, total_duration_ms, usage, cost, checkpoint_id, error;
  qo::py::LazyDict metadata;  // most callers never read it: made on first read

  void LetGoOfLargeFields() noexcept { qo::py::DropInStepsIfLarge(output); }
};

struct WorkflowChunk {
  py::object event_type, workflow_id, node_name, status, node_status, output, error, timestamp;
};

// A long run's maps (outputs of many nodes, their states and visits) are the caller's large
// containers: let go with the record, they are taken apart in steps.
struct WorkflowInstance {
  py::object workflow_id, workflow_name, workflow_version, status, input, output, node_states, channels, visits,
      context, checkpoint_id, created_at, updated_at, completed_at, error, metadata;

  void LetGoOfLargeFields() noexcept {
    qo::py::DropInStepsIfLarge(input);
    qo::py::DropInStepsIfLarge(output);
    qo::py::DropInStepsIfLarge(node_states);
    qo::py::DropInStepsIfLarge(channels);
    qo::py::DropInStepsIfLarge(visits);
    qo::py::DropInStepsIfLarge(metadata);
  }
};

struct WorkflowDescriptor {
  py::object name, version, description, tags, category, enabled, node_count, created_at, updated_at;
};

// The C++ record behind `obj` when obj's type is exactly the bound class, else null (no error set).
// For hot paths; callers fall back to attribute reads for anything else.
const NodeDefinition* AsNode(py::handle obj);
const EdgeDefinition* AsEdge(py::handle obj);
const WorkflowDefinition* AsWorkflow(py::handle obj);
const NodeOutput* AsNodeOutput(py::handle obj);
// A node output's `output`: the record's own value (its dict made and kept when none was made yet,
// so every reader sees the same object), by attribute for anything but the exact bound class.
py::object OutputOf(py::handle node_output);
const WorkflowContext* AsContext(py::handle obj);
// The run records the engine fills in place: null for anything but the exact bound class.
WorkflowContext* MutableContext(py::handle obj);

// The maps of a WorkflowContext.
enum class ContextMap { kVariables, kChannels, kNodeOutputs, kExtensions };
// A map of the context to read: the record's own value, or null while the exact record has not made
// it (it reads as an empty dict, and stays unmade); by attribute for anything but the exact bound
// class.
py::object PeekContextMap(py::handle context, ContextMap which);
// A map of the context to write into: the record's dict, made and kept when none was made yet (so
// every reader sees the write); by attribute for anything but the exact bound class.
py::object ContextMapForWrite(py::handle context, ContextMap which);
NodeState* AsNodeState(py::handle obj);

// A new WorkflowDescriptor.
py::object MakeDescriptor(const WorkflowDescriptor& d);

// The text value of a status: a member's `value`, or the object itself when it has none.
py::object StatusText(py::handle status);

// Refuses a NaN where a duration of the workflow area enters (a time-out, a delay, an interval):
// ValueError "<what> must be <accepted>, not <repr>" when `value` is a float, or any other value but
// an int that float() reads (text, a number type of its own), whose value is NaN. Every other value
// passes: its use says what is wrong with it.
void RefuseNan(py::handle value, const std::string& what, const char* accepted);
// Whether RefuseNan refuses `value`: for a caller whose `what` costs something to build (the repr of
// a name), built only when there is something to refuse.
bool IsNanDuration(py::handle value);

// The durations of a node: its `timeout` and the delays and factor of its `retry_policy` (when that
// is a dict), refused by RefuseNan; `owner` names the node in the message, as "NodeDefinition" or
// "node 'a'".
void CheckNodeDurations(py::handle timeout, py::handle retry_policy, const std::string& owner);

// What each duration of a node takes, as its refusal says it.
inline constexpr const char* kTimeoutAccepted =
    "a number of seconds (0 or less times out at once) or None (no time-out)";
inline constexpr const char* kDelayAccepted = "a number of milliseconds";
inline constexpr const char* kFactorAccepted = "a number";
// What a run's time-out takes.
inline constexpr const char* kRunTimeoutAccepted = "a number of seconds (0, less or None: no limit)";

}  // namespace qo::mod::runtime::workflow::contracts

QO_PY_ENUM(qo::mod::runtime::workflow::contracts::WorkflowStatus);
QO_PY_ENUM(qo::mod::runtime::workflow::contracts::NodeStatus);
