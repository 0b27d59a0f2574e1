// The workflow records the engine makes for a run: its events (WorkflowChunk), its result, usage
// and error, a node's failed output, and the status members they carry; and the engine's handling
// of the errors it turns into data.
//
// Concurrency: event loop thread, GIL held.
#include <span>
#include <utility>

#include "lib/telemetry/clock.hpp"
#include "quarlo/runtime/workflow/engine_parts.hpp"

namespace qo::mod::runtime::workflow::engine::internal {

double Now() { return qo::telemetry::NowUnixSeconds(); }

// Each status is converted once and then served from a table indexed by the enum's integer value,
// so kArchived has to stay the highest value: a later enumerator would index past the end.
py::object Status(contracts::WorkflowStatus s) {
  static PyObject* members[static_cast<int>(contracts::WorkflowStatus::kArchived) + 1] = {};
  PyObject*& member = members[static_cast<int>(s)];
  // release() gives the reference up to the table, which holds it for the life of the process. If
  // the conversion throws, the slot stays null and the next call tries again.
  if (member == nullptr) member = qo::py::ToPython(s).release().ptr();
  return Borrow(member);
}

// Cached in the same way as Status; here kRetrying has to remain the highest value.
py::object NodeStatusOf(contracts::NodeStatus s) {
  static PyObject* members[static_cast<int>(contracts::NodeStatus::kRetrying) + 1] = {};
  PyObject*& member = members[static_cast<int>(s)];
  if (member == nullptr) member = qo::py::ToPython(s).release().ptr();
  return Borrow(member);
}

// One float object serves every caller, which works because Python floats are immutable.
py::object ZeroFloat() {
  static PyObject* const zero = qo::py::Steal(PyFloat_FromDouble(0.0)).release().ptr();
  return Borrow(zero);
}

namespace {

// The event's object, its value built in place: a chunk is a record class (record_storage.hpp), so
// the value moves once, into the object.
py::object NewChunk(contracts::WorkflowChunk&& ch) {
  return qo::py::internal::RecordStorage<contracts::WorkflowChunk>::New(std::move(ch));
}

}  // namespace

// For callers that already hold the event type and the time as Python objects, so several events
// can carry one timestamp. event_type, workflow_id and timestamp must not be null; a null handle
// for any other argument becomes None.
py::object MakeChunkAt(PyObject* event_type, py::handle workflow_id, py::handle node_name, py::handle node_status,
                       py::handle output, py::handle error, py::handle timestamp) {
  contracts::WorkflowChunk ch;
  ch.event_type = Borrow(event_type);
  ch.workflow_id = Borrow(workflow_id.ptr());
  ch.node_name = Borrow(node_name ? node_name.ptr() : Py_None);
  // These events report on a node, if anything, so the run's own status is left None.
  ch.status = py::none();
  ch.node_status = Borrow(node_status ? node_status.ptr() : Py_None);
  ch.output = Borrow(output ? output.ptr() : Py_None);
  ch.error = Borrow(error ? error.ptr() : Py_None);
  ch.timestamp = Borrow(timestamp.ptr());
  return NewChunk(std::move(ch));
}

// Takes the event type as C text and stamps the event with the time of this call. Only workflow_id
// has to be non-null.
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
  return NewChunk(std::move(ch));
}

// For events about the run as a whole: the status is required, and the node status, output and
// error are None.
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
  return NewChunk(std::move(ch));
}

// Only the node count and the duration come from the caller; tokens and cost are zero whatever the
// nodes used.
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

// Takes over output, usage and error, and shares the other objects with the caller. A null error
// is stored as None, and a null waiting_nodes leaves that key out of the metadata.
py::object MakeResult(py::handle definition, py::object output, contracts::WorkflowStatus status, const Counts& n,
                      py::handle duration_ms, py::object usage, py::object error, py::handle workflow_id,
                      py::handle waiting_nodes) {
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
  // Keys and values alternate. Without waiting nodes the fourth slot is null, and the span of
  // length 2 stops before that pair, leaving just workflow_id.
  PyObject* const items[] = {kWorkflowId, workflow_id.ptr(), kWaitingNodes, waiting_nodes.ptr()};
  r.metadata.AdoptItems(std::span<PyObject* const>(items, waiting_nodes ? 4 : 2));
  return qo::py::NewInstance(std::move(r));
}

// A failure with no measured run time: the duration is 0.0 and the node does not count as waiting.
py::object FailNamed(py::handle name, py::handle message) {
  contracts::NodeOutput out;
  out.node_name = Borrow(name.ptr());
  out.success = py::bool_(false);  // its empty output made on first read
  out.error = Borrow(message.ptr());
  out.duration_ms = py::float_(0.0);
  out.waiting = py::bool_(false);
  return qo::py::NewInstance(std::move(out));
}

// The handler is called here, before the caller awaits. For an async def handler that only creates
// the coroutine; its body runs once the result is awaited.
qo::py::PyAwaiter Emit(py::handle on_event, py::handle chunk) {
  if (on_event.is_none()) return qo::py::PyAwaiter::Ready(py::none());
  return qo::py::PyAwaiter(Steal(PyObject_CallOneArg(on_event.ptr(), chunk.ptr())));
}

py::object MessageOf(py::handle exc) { return Steal(PyObject_Str(exc.ptr())); }

// Call it only from inside a catch block: the bare throw re-raises the exception being handled,
// and with none in flight it would end the process.
py::object OrdinaryErrorOrRethrow() {
  try {
    throw;
  } catch (py::error_already_set& e) {
    // This throw leaves the function with the original Python error; the catch-all below belongs
    // to the same try and does not intercept it.
    if (!qo::py::IsOrdinary(e)) throw;
    return e.value();
  } catch (...) {
    // Exceptions of other C++ types become Python exception objects too, so the caller handles one
    // kind of value.
    return qo::py::ExceptionObject(::qo::py::CurrentError());
  }
}

}  // namespace qo::mod::runtime::workflow::engine::internal
